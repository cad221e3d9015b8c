// The VKP value window: the time-interval values of a counter source's VKP
// channels as text, one row per shown channel, one column per chosen VKP
// value type (slot 1..4 = type 0..3: interval, difference to input 1, its
// short and its long average). The texts are the store's, unaligned. The
// cell font fits the window width, capped by the largest size whose rows
// fit the window height.
//
// A counter source shows its VKP part in its copy: the window looks up the
// session that carries the VKP channels (the source itself when it is the
// copy or VKP-only, else its copy) on every use and keeps only the shared
// VKP store. Settings under the view's prefix: "Columns" ("1, 0, 1, 0, ").
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/TextGridChild.h"
#include "views/TextSiblingRules.h"

namespace zrv {

class TVKP_DataManagement;
class TTavroSessionItem;

class TVkpChild : public TTextGridChild {
 public:
  TVkpChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);

  // Slots 1 and 2.
  static std::vector<bool> GetDefaultColumns();

  std::function<void(TMDIChild* sender)> ViewTextAction;

  // ---- Overrides ----
  void SetVirtualChannels(bool on) override;
  void ChannelCount() override;
  std::vector<bool> GetColumns() override;
  bool IsVKPBase(int32_t base) override { return base == 1; }
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void SetColumns(const std::vector<bool>& flags) override;
  void UpdateCaption() override;
  void UpdateDisplay() override;
  void UpdateSession(int32_t base) override;
  void FormCreate() override;
  void FormResize() override;
  void FormChangeBounds() override;
  void FormClose() override;
  void DataGridHeaderClick(bool isColumn, int32_t index) override;

  // ---- Operations of the window ----
  void SetChannelEnabled(int32_t channel, bool enabled);
  void SetChannelCount(int32_t n);
  void SetColumnCount();
  std::string GetColumnCaption(int32_t slot);
  int32_t ColumnToType(int32_t col) const { return FModel.ColumnToType(col); }
  void SaveColumnEnabled();
  void CalculateMaxFontSize();
  void DoSizeChanged();
  int32_t MaxFontSize() const { return FMaxFontSize; }
  // The session that carries the VKP channels now; null without one.
  TTavroSessionItem* VKPSession() const;
  const std::shared_ptr<TVKP_DataManagement>& VKPStore() const { return FVKPStore; }

 protected:
  void BindStores() override;

 private:
  TVkpFlags Flags() const;
  void SetFlags(const TVkpFlags& flags);
  int32_t VisibleDataRows() const;

  std::shared_ptr<TVKP_DataManagement> FVKPStore;
  int32_t FMaxFontSize = -1;
};

}  // namespace zrv
