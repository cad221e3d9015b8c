// The Allan table window: the running Allan deviation of one counter source
// as numbers, one row per enabled channel, one column per chosen tau of the
// 1-2-5 ladder (one per decade by default), in one of the three kinds (0
// frequency, 1 phase residual, 2 phase difference). A click on a tau's
// caption hides it (never the last one: a beep), a click on a channel's id
// disables the channel, the "+" corner runs the main window's "New Text
// Window..." action. Cells of taus beyond the store's last tau with values
// are grey. The font fits the window width.
//
// The counter store computes the deviations on the report thread; the window
// reads them on the display tick (UpdateDisplay), each call under the
// store's lock. Settings under the view's prefix: "AllanMode", "Columns"
// (19 characters '1'/'0'). Rules free of Qt in TextSiblingRules.h. Main
// thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/TextGridChild.h"
#include "views/TextSiblingRules.h"

namespace zrv {

class TTavro_DataManagement;

class TTextAllanChild : public TTextGridChild {
 public:
  TTextAllanChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);

  // The main window's "New Text Window..." action, run with this window as
  // sender from the "+" corner.
  std::function<void(TMDIChild* sender)> ViewTextAction;

  // ---- Overrides ----
  std::vector<bool> GetColumns() override;
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void SetColumns(const std::vector<bool>& flags) override;
  void UpdateCaption() override;
  // Throws what the row and column steps threw, after the debug line.
  void UpdateDisplay() override;
  void UpdateSession(int32_t base) override;
  void FormCreate() override;
  void FormClose() override;
  void DataGridHeaderClick(bool isColumn, int32_t index) override;

  // ---- Own operations ----
  uint8_t AllanMode() const { return FAllanMode; }
  // Modes outside 0..2 are ignored.
  void SetAllanMode(uint8_t mode);
  void SetIntervalMs(int32_t intervalMs);
  void SetChannelEnabled(int32_t channel, bool enabled);
  void SetChannelCount(int32_t count);
  void SetColumnCount();
  void DoSizeChanged();
  void SaveColumnEnabled();
  // Caption of tau 1..19; empty outside.
  std::string GetTauCaption(int32_t index) const;
  // Tau j (1..19) shown in grid column col; 0 for none.
  int32_t GetColumnTau(int32_t col) const;
  // The 1-based tau number of a 0-based tau index.
  static int32_t ColumnToTauIndex(int32_t index) { return index + 1; }
  int32_t LastTau() const { return FLastTau; }
  const std::string& AllanModeError() const { return FAllanModeError; }

 protected:
  void BindStores() override;

 private:
  void FillValues(int32_t n);
  void PrepareCell(TCellLookInput& in);

  uint8_t FAllanMode = 0;
  std::string FAllanModeError;
  std::shared_ptr<TTavro_DataManagement> FTavroData;
  TTauFlags FColumnEnabled = DefaultAllanTauColumns();
  std::array<int32_t, kAllanTauColumns> FTauColumn{};
  int32_t FIntervalMs = 0;
  int32_t FLastTau = 0;
  bool FCaptionsDirty = false;
  std::array<int32_t, kAllanTauColumns> FColumnChars{};
};

}  // namespace zrv
