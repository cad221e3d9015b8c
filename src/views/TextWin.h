// The value grid window of a counter source: the newest value of every shown
// channel as text, one row per channel, one column per chosen value type
// (slot 1..6 = value type 0..5 of the counter store: phase, difference to
// channel 1, absolute frequency, relative frequency offset, difference to
// channel n-1, residual). The main window's display timer calls
// UpdateDisplay; the grid's state and rules are Qt-free (TextGridModel.h,
// TextGridRules.h). The window's channel table is its hidden channel
// selector. Background of a channel's value cells (GetBackgroundColor),
// grid, model and selector as in TTextGridChild. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/TextGridChild.h"

namespace zrv {

class TTextChild : public TTextGridChild {
 public:
  TTextChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);

  // Only the absolute-frequency column.
  static std::vector<bool> GetDefaultColumns();

  // The main window's "New Text Window..." action, run with this window as
  // sender from the "+" corner.
  std::function<void(TMDIChild* sender)> ViewTextAction;

  // ---- Overrides ----
  void SetVirtualChannels(bool on) override;
  void DataReset() override;
  std::vector<bool> GetColumns() override;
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

  // ---- Operations of the window ----
  void SetChannelEnabled(int32_t channel, bool enabled);
  void SetChannelCount(int32_t n);
  void SetColumnCount();
  std::string GetColumnCaption(int32_t slot);
  int32_t ColumnToType(int32_t col) const { return FModel.ColumnToType(col); }
  void SaveColumnEnabled();
  void DoSizeChanged();
  // A click on the only shown column's caption beeps (Beep).
  void DataGridHeaderClick(bool isColumn, int32_t index) override;

 private:
  // The counter store of base 1 as grid values; null without one.
  std::unique_ptr<ITextGridValues> CaptionValues() const;
  // "Text: " and the captions of the shown columns, as the caption shows them.
  std::string CaptionKindName() const;
  std::unique_ptr<ITextGridValues> DisplayValues() const;
  // Cell painting: colours and availability, the marker strip, the hint.
  void PrepareCell(TCellLookInput& in);
  bool IsFHRRow(int32_t row) const;
  std::string HintOf(int32_t col, int32_t row) const;
};

}  // namespace zrv
