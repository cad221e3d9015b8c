/*
 * Supplies the frame that text grid windows build on: a model, the grid that shows it, and a
 * channel selector whose enabled channels decide the rows. The constructor wires the grid's
 * callbacks to the window, so a click reaches DataGridHeaderClick and a cell gets its colours from
 * PrepareColors. Derived windows hand their own steps to helpers that fix the order around them,
 * such as FitWhenNeeded and SaveSettingsWith. BuildRows sets up the map from channels to rows that
 * the colours and the id clicks rely on, and GridChanged brings model changes to the screen.
 */
#include "views/TextGridChild.h"

#include <QApplication>
#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/App_Sessions.h"
#include "views/Tavro_Channels.h"
#include "views/TextGrid.h"

namespace zrv {

namespace {

constexpr int32_t kColorPanelHeight = 8;

}  // namespace

std::string ColorHex(TColor color) {
  static const char* digits = "0123456789ABCDEF";
  std::string text(8, '0');
  // Fills from the right, four bits a digit: 0x1A gives A at place 7, 1 at place 6 and zeros
  // before them, so "0000001A".
  for (int i = 7; i >= 0; --i, color >>= 4) text[static_cast<std::size_t>(i)] = digits[color & 0xF];
  return text;
}

char DisplayDecimalSeparator() {
  const auto settings = GetZRVSettings();
  return (settings ? settings->FormatSettingsWin() : DefaultFormatSettings()).DecimalSeparator;
}

TTextGridChild::TTextGridChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent,
                               const std::string& debugName, const TLayout& layout)
    : TMDIChild(index, std::move(session), std::move(onChildEvent), debugName),
      FModel(debugName),
      FLayout(layout) {
  FColorPanel = new QWidget(this);
  FDataGrid = new TTextGrid(FModel, this);
  FStrip = new QWidget(this);
  // Hidden explicitly, because LayOut and ToggleStrip go by the strip's isHidden.
  FStrip->hide();
  if (FLayout.StripIsBottomPanel) BottomPanel = FStrip;
  FTavroChannels = new TTavro_Channels(FStrip);
  FTavroChannels->SetOrientation(coHorizontal);
  FTavroChannels->SetCellSize(15);
  FTavroChannels->SetChannelFontSize(7);
  FTavroChannels->SetMouseClickAction(mcaToggleEnabled);
  FTavroChannels->SetMaxChannels(TTavro_ChannelData::kChannels);
  ColorPanels[0] = FColorPanel;
  ChannelSelectors[0] = FTavroChannels;
  Beep = [] { QApplication::beep(); };

  FDataGrid->PrepareCell = [this](TCellLookInput& in) { PrepareColors(in); };
  FDataGrid->OnHeaderClick = [this](bool isColumn, int32_t i) { DataGridHeaderClick(isColumn, i); };
  FDataGrid->PaintCells = [this] { return !Base(1).Removed; };

  FModel.Colors[0] = kGridFixedColor;
  // Starts with channel k's colour in row k; RefreshRowColors replaces this once the channels have
  // been given rows.
  for (int32_t k = 1; k <= TTavro_ChannelData::kChannels; ++k) {
    FModel.Colors[static_cast<std::size_t>(k)] = FTavroChannels->GetChannelColor(k);
  }
}

TTextGridChild::~TTextGridChild() {
  TextDebug(".FormDestroy");
}

void TTextGridChild::TextDebug(const std::string& text) const {
  zrv::Debug(dbgTextChild, DebugName + text);
}

void TTextGridChild::TextDebugError(const std::string& text) const {
  zrv::DebugError(dbgTextChild, DebugName + text);
}

void TTextGridChild::CloseLater(const std::string& why) {
  TextDebugError(why);
  CloseOnce();
}

void TTextGridChild::FormResize() {
  FModel.ResizeNeeded = true;
  TMDIChild::FormResize();
}

bool TTextGridChild::BeginSessionUpdate(int32_t base, bool shows, const std::string& why) {
  return BeginSourceUpdate(
      base, shows, [&] { CloseLater(why); }, [this] { BindStores(); });
}

void TTextGridChild::DebugSessionLine(const std::string& head, const TSessionItem& session) const {
  TextDebug(head + "Color=" + ColorHex(session.GetColor()) + ", Friendly=" + session.GetFriendlyName());
}

void TTextGridChild::ShowSession(const TSessionItem& session, const std::string& head) {
  ClearValuesIfUnconnected(session);
  DebugSessionLine(head, session);
  // The class name keeps this call from dispatching to a derived UpdateSession, which runs
  // ShowSession as one of its steps and would come back here.
  TMDIChild::UpdateSession(1);
}

bool TTextGridChild::ReadBaseSettings(const std::shared_ptr<TAppSettings>& settings,
                                      const std::string& prefix) {
  if (!settings) return false;
  TMDIChild::ReadSettings(settings, prefix);
  TextDebug(".ReadSettings");
  return true;
}

void TTextGridChild::SaveSettingsWith(const std::shared_ptr<TAppSettings>& settings,
                                      const std::string& prefix, const std::function<void()>& own) {
  if (!settings) return;
  // Lives until the method returns, so the base's keys and those own writes fall under one update,
  // also when own throws.
  TAppSettingsUpdate update(*settings);
  TMDIChild::SaveSettings(settings, prefix);
  TextDebug(".SaveSettings");
  own();
}

std::shared_ptr<TAppSettings> TTextGridChild::PrefixSettings() const {
  std::shared_ptr<TAppSettings> settings = FSettings ? FSettings : GetZRVSettings();
  return SettingsPrefix.empty() ? nullptr : settings;
}

void TTextGridChild::WriteColumnsKey(const std::string& text, int32_t iniVersion) {
  TextDebug(".SaveColumnEnabled");
  const std::shared_ptr<TAppSettings> settings = PrefixSettings();
  if (!settings) return;
  if (iniVersion > 0) settings->RaiseIniVersion(iniVersion);
  settings->WriteString(SettingsPrefix + "Columns", text);
}

void TTextGridChild::ValueColumnHeaderClick(bool isColumn, int32_t index,
                                            const std::function<void(TMDIChild*)>& viewText,
                                            const std::function<void()>& save) {
  // One of the two is 0 either way: (true, 3) is the caption of column 3, (false, 2) the id of row
  // 2, and index 0 the corner for both.
  const int32_t col = isColumn ? index : 0;
  const int32_t row = isColumn ? 0 : index;
  if (col == 0 && row == 0) {
    if (viewText) viewText(this);
  } else if (row == 0) {
    // HideColumn returns false when it refuses; save runs in that case too.
    if (!FModel.HideColumn(col) && Beep) Beep();
    save();
  } else if (col == 0) {
    DisableRowChannel(row);
  }
  if (FModel.ColumnsChanged) UpdateCaption();
}

void TTextGridChild::FitWhenNeeded(const std::function<void()>& fit) {
  if (!FModel.ResizeNeeded) return;
  try {
    fit();
    // Cleared only after fit has succeeded; if it throws, the flag stays set and the next call
    // tries again.
    FModel.ResizeNeeded = false;
    GridChanged();
  } catch (const std::exception& e) {
    DebugException(DebugName + ".DoSizeChanged failed", e);
    throw;
  }
}

void TTextGridChild::FillFitFrame(TGridFitFrame& in) const {
  in.ClientWidth = FDataGrid->ClientWidth();
  in.ScrollBarShown = FDataGrid->ScrollBarShown();
  in.GridLineWidth = TTextGrid::kGridLineWidth;
  in.ColumnCount = FModel.ColCount();
  in.FontSize = FModel.FontSize;
}

void TTextGridChild::SetFittedColWidth(const std::string& head, int32_t col, int32_t width, int32_t extra) {
  // The width already contains extra: 62 with 2 extra logs alt=60, neu=62. Only the log depends on
  // extra.
  if (extra > 0) {
    TextDebug(head + std::to_string(col) + ", ColWidth alt=" + std::to_string(width - extra) +
              ", neu=" + std::to_string(width));
  }
  FModel.SetColWidth(col, width);
}

// The strip takes room from the grid only while shown: at height 300 with a strip of 36 the grid
// gets 256, or 292 when it is hidden. The strip is placed even while hidden, and the selector's
// coordinates are relative to it.
void TTextGridChild::LayOut() {
  const int32_t strip = FStrip->isHidden() ? 0 : FLayout.StripHeight;
  FColorPanel->setGeometry(0, 0, width(), kColorPanelHeight);
  FDataGrid->setGeometry(0, kColorPanelHeight, width(), std::max(height() - kColorPanelHeight - strip, 0));
  FStrip->setGeometry(0, height() - FLayout.StripHeight, width(), FLayout.StripHeight);
  FTavroChannels->setGeometry(0, 0, width(), FLayout.StripHeight);
}

void TTextGridChild::resizeEvent(QResizeEvent* event) {
  LayOut();
  TMDIChild::resizeEvent(event);
}

void TTextGridChild::GridChanged() {
  FDataGrid->Changed();
}

bool TTextGridChild::BuildRows(int32_t n, bool numbersAsIds) {
  if (n < 1 || n > TTavro_ChannelData::kChannels) return false;
  // Comes before the model's step, which reads the selector's channel data.
  FTavroChannels->SetMaxChannels(n);
  if (!FModel.SetChannelCount(n, FTavroChannels->ChannelData())) return false;
  if (numbersAsIds) {
    // Row 0 means the channel is not shown. Where channels share a row, the highest number stays,
    // as k rises.
    for (int32_t k = 1; k <= TTavro_ChannelData::kChannels; ++k) {
      if (const int32_t r = FModel.ChannelRow[static_cast<std::size_t>(k)]; r > 0) {
        FModel.SetCell(0, r, std::to_string(k));
      }
    }
  }
  GridChanged();
  return true;
}

// Colours are kept by row, not by channel: with channel 5 in row 2, entry 2 gets channel 5's
// colour. The map must be built first. Entry 0, the fixed row's colour, is left alone.
void TTextGridChild::RefreshRowColors() {
  for (int32_t k = 1; k <= TTavro_ChannelData::kChannels; ++k) {
    if (const int32_t r = FModel.ChannelRow[static_cast<std::size_t>(k)]; r > 0) {
      FModel.Colors[static_cast<std::size_t>(r)] = FTavroChannels->GetChannelColor(k);
    }
  }
}

void TTextGridChild::ToggleStrip() {
  const bool show = FStrip->isHidden();
  FStrip->setVisible(show);
  FTavroChannels->setVisible(show);
  FModel.SetCell(0, 0, show ? "-" : "+");
  // After setVisible, since LayOut reads the strip's state, and before GridChanged, which needs
  // the grid's new height for the scroll bar.
  LayOut();
  GridChanged();
}

void TTextGridChild::DisableRowChannel(int32_t row) {
  // Changes the selector only; the row is not removed here. A row without a channel gives 0 and
  // nothing happens.
  if (const int32_t k = FModel.LowestRowChannel(row); k > 0) FTavroChannels->SetChannelEnabled(k, false);
}

void TTextGridChild::StripHeaderClick(bool isColumn, int32_t index) {
  const int32_t col = isColumn ? index : 0;
  const int32_t row = isColumn ? 0 : index;
  if (col == 0 && row == 0) {
    ToggleStrip();
  } else if (col == 0) {
    DisableRowChannel(row);
  }
}

std::string TTextGridChild::SetFirstCells(const std::string& prefix) {
  // Once the rows are built this cell holds a channel's id and must not be overwritten.
  if (!FModel.RowsInitialised) FModel.SetCell(0, 1, "1");
  const bool none = GetSession() && GetSession()->GetOpenString() == "none";
  std::string text = prefix + (none ? "no connection" : "no data");
  FModel.SetCell(1, 1, text);
  FModel.SetColWidth(0, std::max(TTextGridModel::kDefaultRowHeight, 18));
  return text;
}

void TTextGridChild::ClearValuesIfUnconnected(const TSessionItem& session, const std::string& prefix) {
  if (session.GetOpenString() != "none") return;
  TextDebug(".UpdateSession: no connection");
  FModel.ClearValues(prefix + "no connection");
}

TColor TTextGridChild::GetBackgroundColor(int32_t) {
  return kWhite;
}

void TTextGridChild::PrepareColors(TCellLookInput& in) {
  // A row without a channel passes 0, so overrides of GetBackgroundColor must accept it.
  in.ValueBackground = GetBackgroundColor(FModel.RowToChannel(in.Row));
  // Guards the index into Colors; for a row outside the range RowColor keeps the value it came
  // with.
  if (in.Row >= 0 && in.Row < TTextGridModel::kMaxRows) {
    in.RowColor = FModel.Colors[static_cast<std::size_t>(in.Row)];
  }
}

}  // namespace zrv
