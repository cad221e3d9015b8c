/*
 * Shows Allan deviation values as a text grid with one row per enabled channel and one column per
 * enabled tau. UpdateDisplay drives it: it reads the channel count and last tau from FTavroData,
 * rebuilds rows and outdated columns, fills in the values and fits the font. FColumnEnabled holds
 * the choice of taus and FTauColumn the grid column of each, so SetColumnCount must run after a
 * change of the choice and before values are written. Header clicks and a new interval only set
 * FCaptionsDirty, which the next UpdateDisplay acts on. Settings keep the mode and the column
 * choice.
 */
#include "views/TextAllanWin.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "data/Tavro_DataManagement.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/ZRV_Sessions.h"
#include "views/AllanWinBase.h"
#include "views/Tavro_Channels.h"
#include "views/TextGrid.h"

namespace zrv {

namespace {

constexpr int32_t kFirstFontSize = 8;  // the grid font, height -11

std::string DebugNameOf(int32_t index) {
  return "TTextAllanChild[" + std::to_string(index) + "]";
}

TSiblingLookRules AllanLook() {
  TSiblingLookRules rules;
  rules.IdPad = 0.1;
  rules.ZeroCentered = true;
  return rules;
}

TFormatSettings DisplayFormat() {
  // Built anew on each call, so every fill asks for the current decimal separator.
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = DisplayDecimalSeparator();
  return fs;
}

}  // namespace

TTextAllanChild::TTextAllanChild(int32_t index, std::shared_ptr<TSessionItem> session,
                                 TChildEvent onChildEvent)
    : TTextGridChild(index, std::move(session), std::move(onChildEvent), DebugNameOf(index),
                     TLayout{36, true}) {
  // Keeps the position the base class chose and sets only the size.
  setGeometry(geometry().x(), geometry().y(), 385, 200);
  setWindowTitle(QStringLiteral("TextAllanChild"));
  KindName = "Text: Allan Deviation";
  // The tau-to-column table must exist before the grid callbacks below are used, because
  // PrepareCell looks up taus through it.
  FTauColumn = AllanTauColumns(FColumnEnabled);
  FModel.FontSize = kFirstFontSize;
  FModel.CaptionFontSize = kFirstFontSize;
  FDataGrid->PrepareCell = [this](TCellLookInput& in) { PrepareCell(in); };
  FDataGrid->CellLook = [](const TCellLookInput& in) { return SiblingCellLook(in, AllanLook()); };
  FDataGrid->HintText = [this](int32_t col, int32_t row) {
    // Only the fixed column below the caption row has hints. A row without a channel gives 0 and
    // therefore an empty hint.
    if (col != 0 || row <= 0) return std::string();
    const int32_t k = RowToChannel(row);
    return k > 0 ? FTavroChannels->ChannelData().GetName(k) : std::string();
  };
  TextDebug(".CreateChild " + (GetSession() ? GetSession()->GetFriendlyName() : std::string()));
  BindStores();
  LayOut();
}

// ---- Form events ----

void TTextAllanChild::FormCreate() {
  TextDebug(".FormCreate");
  TMDIChild::FormCreate();
  // The columns are set up before the fit, which needs their number and sample widths.
  // SetColumnCount also marks the grid as needing a resize, so the DoSizeChanged that follows has
  // work to do.
  FModel.SetCell(0, 0, "+");
  SetFirstCells();
  SetColumnCount();
  DoSizeChanged();
}

void TTextAllanChild::FormClose() {
  TextDebug(".FormClose");
  // Gives up this window's hold on the data before the base class closes. UpdateDisplay,
  // UpdateCaption and UpdateSession test the pointer, so a late call finds it empty.
  FTavroData.reset();
  TMDIChild::FormClose();
}

// ---- Kind, interval, captions ----

void TTextAllanChild::SetAllanMode(uint8_t mode) {
  // An invalid or unchanged mode returns here, so it neither writes a setting nor renews the
  // caption.
  if (!ValidAllanMode(mode) || mode == FAllanMode) return;
  FAllanMode = mode;
  zrv::Debug(dbgAllanChild, DebugName + ".SetAllanMode " + AllanModeName(mode));
  if (const auto settings = PrefixSettings()) settings->WriteInteger(SettingsPrefix + "AllanMode", mode);
  UpdateCaption();
}

void TTextAllanChild::SetIntervalMs(int32_t intervalMs) {
  FIntervalMs = intervalMs;
  // The tau captions are computed from the interval. They are only marked here; the next
  // UpdateDisplay rebuilds the columns and clears the mark.
  FCaptionsDirty = true;
}

std::string TTextAllanChild::GetTauCaption(int32_t index) const {
  return AllanTauCaption(index, FIntervalMs, DisplayDecimalSeparator());
}

// Reverse lookup in FTauColumn. With taus 1, 4 and 7 shown in columns 1 to 3, column 2 gives 4;
// the fixed column and columns without a tau give 0.
int32_t TTextAllanChild::GetColumnTau(int32_t col) const {
  if (col <= 0) return 0;
  for (int32_t j = 1; j <= kAllanTauColumns; ++j) {
    if (FTauColumn[static_cast<std::size_t>(j - 1)] == col) return j;
  }
  return 0;
}

void TTextAllanChild::UpdateCaption() {
  KindName = "Text: " + AllanKindLabel(FAllanMode);
  TMDIChild::UpdateCaption();
  const std::string hint =
      FTavroData ? FTavroData->GetAllanModeHint(static_cast<TMeasureType>(FAllanMode)) : "";
  // The last hint is remembered so that the cell is written and the grid redrawn only when it
  // changes. An emptied hint leaves the old text in cell (1, 1) until FillValues writes a value
  // over it.
  if (hint != FAllanModeError) {
    FAllanModeError = hint;
    if (!hint.empty()) FModel.SetCell(1, 1, hint);
    zrv::Debug(dbgAllanChild, DebugName + ".UpdateCaption AllanModeError=" + hint);
    GridChanged();
  }
  zrv::Debug(dbgAllanChild, DebugName + ".UpdateCaption " + Caption());
}

// ---- Rows and columns ----

void TTextAllanChild::SetChannelEnabled(int32_t channel, bool enabled) {
  FTavroChannels->SetChannelEnabled(channel, enabled);
}

void TTextAllanChild::SetChannelCount(int32_t count) {
  // A count outside 1 to kChannels leaves the rows as they are, so a source that reports 0
  // channels does not empty the grid.
  if (count < 1 || count > TTavro_ChannelData::kChannels) return;
  if (BuildRows(count, false)) {
    TextDebug(".SetChannelCount RowCount " + std::to_string(FModel.RowCount()));
    std::string rows;
    for (int32_t k = 1; k <= TTavro_ChannelData::kChannels; ++k) {
      rows += std::to_string(FModel.ChannelRow[static_cast<std::size_t>(k)]) + " ";
    }
    TextDebug(".SetChannelCount RowIndex " + rows);
  }
}

void TTextAllanChild::SetColumnCount() {
  TextDebug(".SetColumnCount");
  const auto shown = static_cast<int32_t>(std::count(FColumnEnabled.begin(), FColumnEnabled.end(), true));
  // Every column starts again at nine characters; FillValues raises this when a longer value
  // appears. Resetting it lets columns shrink after a rebuild.
  FColumnChars.fill(9);
  FModel.SetColCount(shown + 1);
  FModel.ResizeNeeded = true;
  TextDebug(".SetColumnCount=" + std::to_string(FModel.ColCount()));
  // The corner keeps a "-" through the rebuild; any other content becomes "+".
  FModel.SetCell(0, 0, FModel.Cell(0, 0) == "-" ? "-" : "+");
  FTauColumn = AllanTauColumns(FColumnEnabled);
  const ITextMeasurer& m = FDataGrid->Measurer();
  for (int32_t j = 1; j <= kAllanTauColumns; ++j) {
    const int32_t c = FTauColumn[static_cast<std::size_t>(j - 1)];
    // Column 0 in the table marks a hidden tau, and writing its caption would overwrite the grid's
    // fixed column.
    if (c == 0) continue;
    const std::string caption = GetTauCaption(j);
    FModel.SetCell(c, 0, caption);
    // A starting width from the caption alone, with 3 pixels to spare; the next fit sets the width
    // from the value samples.
    const int32_t width = m.TextWidth(caption, FModel.FontSize) + 3;
    FModel.SetColWidth(c, width);
    TextDebug(".SetColumnCount[" + std::to_string(j) + "->" + std::to_string(c) + "]: " + caption +
              ", ColWidth=" + std::to_string(width));
  }
  FCaptionsDirty = false;
  GridChanged();
}

void TTextAllanChild::DoSizeChanged() {
  FitWhenNeeded([this] {
    TAllanFitInput in;
    FillFitFrame(in);
    for (int32_t j = 1; j <= kAllanTauColumns; ++j) {
      if (FColumnEnabled[static_cast<std::size_t>(j - 1)]) {
        // The sample is one character longer than the longest value so far, to leave some room:
        // nine characters are measured as ten zeros.
        in.Samples.emplace_back(static_cast<std::size_t>(FColumnChars[static_cast<std::size_t>(j - 1)] + 1),
                                '0');
      }
    }
    const TAllanFitResult fit = FitAllanFont(in, FDataGrid->Measurer());
    if (fit.Corrected) TextDebugError(".DoSizeChanged Font korrigieren Size=" + std::to_string(fit.FontSize));
    FModel.FontSize = fit.FontSize;
    FModel.CaptionFontSize = fit.FontSize;  // the caption row uses the grid font
    for (int32_t r = 1; r < FModel.RowCount(); ++r) FModel.SetRowHeight(r, fit.RowHeight);
    FModel.SetColWidth(0, fit.FixedColWidth);
    // The fit returns one width per sample, and samples exist only for enabled taus. So i advances
    // separately from j: with taus 1, 4 and 7 enabled they take widths 0, 1 and 2.
    std::size_t i = 0;
    for (int32_t j = 1; j <= kAllanTauColumns; ++j) {
      const int32_t c = FTauColumn[static_cast<std::size_t>(j - 1)];
      if (!FColumnEnabled[static_cast<std::size_t>(j - 1)] || c == 0 || i >= fit.ColumnWidths.size())
        continue;
      SetFittedColWidth(".DoSizeChanged Col=", c, fit.ColumnWidths[i++], fit.Extra);
    }
    FModel.SetRowHeight(0, fit.FixedColWidth);
    TextDebug(".DoSizeChanged FontSize=" + std::to_string(fit.FontSize));
  });
}

void TTextAllanChild::SaveColumnEnabled() {
  WriteColumnsKey(AllanColumnsKeyText(FColumnEnabled));
}

std::vector<bool> TTextAllanChild::GetColumns() {
  return std::vector<bool>(FColumnEnabled.begin(), FColumnEnabled.end());
}

void TTextAllanChild::SetColumns(const std::vector<bool>& flags) {
  // A list that is too short switches the remaining taus off, and surplus flags are ignored.
  for (std::size_t i = 0; i < FColumnEnabled.size(); ++i) FColumnEnabled[i] = i < flags.size() && flags[i];
  SaveColumnEnabled();
  // The order matters: the rebuild renews FTauColumn from the new flags and asks for a resize, and
  // DoSizeChanged then fits exactly those columns.
  SetColumnCount();
  UpdateCaption();
  DoSizeChanged();
}

void TTextAllanChild::DataGridHeaderClick(bool isColumn, int32_t index) {
  // Turns the header index into a cell: column headers lie in row 0, row headers in column 0, and
  // index 0 of either is the corner.
  const int32_t col = isColumn ? index : 0;
  const int32_t row = isColumn ? 0 : index;
  if (col == 0 && row == 0) {
    if (ViewTextAction) ViewTextAction(this);
  } else if (row == 0) {
    // FTauColumn stays as it is until the next UpdateDisplay, so a second click before that still
    // finds the tau that the screen shows in that column. If HideAllanTau returns false, only the
    // beep follows.
    if (HideAllanTau(FColumnEnabled, GetColumnTau(col))) {
      FCaptionsDirty = true;
    } else if (Beep) {
      Beep();
    }
    SaveColumnEnabled();
  } else if (col == 0) {
    // Hiding a row disables the channel in FTavroChannels, where FillValues looks it up. A row
    // without a channel is ignored.
    if (const int32_t k = RowToChannel(row); k > 0) FTavroChannels->SetChannelEnabled(k, false);
  }
  if (FCaptionsDirty) UpdateCaption();
}

// ---- Source ----

void TTextAllanChild::BindStores() {
  FTavroData = Base(1).TavroData;
}

void TTextAllanChild::UpdateSession(int32_t base) {
  const TBaseInfo& b = Base(1);
  if (!BeginSessionUpdate(base, b.TavroSession != nullptr,
                          ".UpdateSession: not a Tavro_Session -> close text window")) {
    return;
  }
  // Without a session there is nothing to show yet, and the window stays open unchanged. The two
  // tests after this one close it instead.
  if (!b.Session) return;
  if (b.CounterSession && b.CounterSession->IsVKPOnly()) {
    CloseLater(".UpdateSession: VKP only -> close QMJ window");
    return;
  }
  if (VirtualChannels && b.Session->GetVirtualChannelCount() == 0) {
    CloseLater(".UpdateSession: no more virtual channels -> close text window");
    return;
  }
  ShowSession(*b.Session, ".UpdateSession:  ");
  UpdateCaption();
  RefreshRowColors();
  // The rows are built after the session is shown and the colours are renewed, and only if the
  // data store is bound.
  if (FTavroData) SetChannelCount(FTavroData->GetChannelCount());
  GridChanged();
}

// ---- Display ----

void TTextAllanChild::UpdateDisplay() {
  const TBaseInfo& b = Base(1);
  if (b.Removed || !FTavroData || !b.Session) return;
  const auto kind = static_cast<TMeasureType>(FAllanMode);
  int32_t n = 0;
  try {
    n = VirtualChannels ? b.Session->GetVirtualChannelCount() : FTavroData->GetChannelCount();
    TransmittedChannels = n;
    const int32_t lastTau = FTavroData->GetAllanLastTau(kind);
    // PrepareCell greys cells by FLastTau, so a moved limit needs a redraw even when no cell text
    // changes.
    if (lastTau != FLastTau) GridChanged();  // the grey cells move
    FLastTau = lastTau;
    TextDebug(".UpdateDisplay TransmittedChannels " + std::to_string(n) +
              ", FLastTau=" + std::to_string(FLastTau));
    // Rows and columns must be right before FillValues runs, since it writes by row number and
    // through FTauColumn.
    SetChannelCount(n);
    if (FCaptionsDirty) {
      SetColumnCount();
      DoSizeChanged();
    }
  } catch (const std::exception& e) {
    DebugException(DebugName + ".UpdateDisplay RowCount/ColumnsCount failed", e);
    // Logged here and passed on, so the caller learns of it and no values are written into a
    // half-built grid.
    throw;
  }
  FillValues(n);
  // A second fit, because FillValues may have found a text longer than its column allows and asked
  // for a resize.
  DoSizeChanged();
  if (FModel.TakeChanged()) GridChanged();
}

void TTextAllanChild::FillValues(int32_t n) {
  const auto kind = static_cast<TMeasureType>(FAllanMode);
  const TFormatSettings fs = DisplayFormat();
  int32_t r = 0;
  for (int32_t k = 1; k <= n; ++k) {
    if (!FTavroChannels->GetChannelEnabled(k)) continue;
    // Rows count enabled channels only: with channels 1 and 3 enabled, channel 3 is written to row
    // 2. This has to match the rows built by SetChannelCount.
    ++r;
    try {
      const TDoubleArray values = FTavroData->GetAllanRawValues(kind, k);
      // An empty array ends the whole fill and not just this row; the rows below keep their text.
      if (values.empty()) return;
      TextDebug(".UpdateDisplay row/Channel " + std::to_string(k));
      for (int32_t j = 1; j <= kAllanTauColumns; ++j) {
        const auto s = static_cast<std::size_t>(j - 1);
        if (!FColumnEnabled[s]) continue;
        try {
          // The source may deliver fewer values than there are taus; the cells beyond them are
          // blanked so that no old value stays.
          const std::string text = s < values.size() ? AllanValueText(values[s], fs) : std::string();
          FModel.SetCell(FTauColumn[s], r, text);
          // The width only grows during a fill, which keeps columns from jumping with every value.
          // A text of 11 characters raises 9 to 11, and the next fit measures twelve zeros.
          if (static_cast<int32_t>(text.size()) > FColumnChars[s]) {
            FColumnChars[s] = static_cast<int32_t>(text.size());
            FModel.ResizeNeeded = true;
          }
        } catch (const std::exception& e) {
          DebugException(DebugName + ".UpdateDisplay row/Channel " + std::to_string(k) + ", column " +
                             std::to_string(j) + " failed",
                         e);
          throw;
        }
      }
    } catch (const std::exception& e) {
      DebugException(DebugName + ".UpdateDisplay row/Channel " + std::to_string(k) + " failed", e);
      // Redraws what was written before the failure, then passes the exception on. A failing
      // column is logged twice, once with its column and once with its row.
      GridChanged();
      throw;
    }
  }
}

// ---- Painting ----

void TTextAllanChild::PrepareCell(TCellLookInput& in) {
  PrepareColors(in);
  in.CaptionFontSize = in.FontSize;
  // A tau beyond the last one with values is grey, whatever stands in it.
  in.TypeUnavailable = in.Row > 0 && in.Col > 0 && GetColumnTau(in.Col) > ColumnToTauIndex(FLastTau);
}

// ---- Settings ----

void TTextAllanChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!ReadBaseSettings(settings, prefix)) return;
  // The current mode is the default, so a missing key changes nothing, and an invalid stored
  // number is dropped.
  const int32_t mode = settings->ReadInteger(prefix + "AllanMode", FAllanMode);
  if (ValidAllanMode(mode)) SetAllanMode(static_cast<uint8_t>(mode));
  // The default key sets every third flag, starting with the first: 1, 4, 7 and so on up to 19.
  // The flags are assigned directly, so the rebuild and the fit must follow.
  FColumnEnabled = ParseAllanColumnsKey(settings->ReadString(prefix + "Columns", "1001001001001001001"));
  SetColumnCount();
  DoSizeChanged();
}

void TTextAllanChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  SaveSettingsWith(settings, prefix, [&] {
    settings->WriteInteger(prefix + "AllanMode", FAllanMode);
    // Uses the same path as a header click or SetColumns, so the column key is written in one form
    // everywhere.
    SaveColumnEnabled();
  });
}

}  // namespace zrv
