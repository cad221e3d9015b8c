/*
 * Feeds a three-column text grid (channel, value, unit) from the sensor store and device of base
 * 1. Session updates and display runs both go through SetChannelCount, which lets BuildRows settle
 * the rows and refills the units when that returns true. UpdateDisplay then writes the value
 * texts, and a text that widens the shared FWidths sets ResizeNeeded, so that DoSizeChanged refits
 * fonts and columns. Cell texts and sizes gather in FModel; GridChanged is the step that tells the
 * grid about them. FSensorStore is bound in BindStores and dropped in FormClose.
 */
#include "views/TextSensorWin.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "data/ZRV_SensorDM.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/ZRV_SensorDevice.h"
#include "sessions/ZRV_SensorSession.h"
#include "views/Tavro_Channels.h"
#include "views/TextGrid.h"
#include "views/TextSiblingRules.h"

namespace zrv {

namespace {

std::string DebugNameOf(int32_t index) {
  return "TTextSensorChild[" + std::to_string(index) + "]";
}

TSiblingLookRules SensorLook() {
  TSiblingLookRules rules;
  rules.IdFontOneLess = false;
  rules.CenteredCol = 2;  // the units
  return rules;
}

constexpr int32_t kTemperatureUnitBit = 4;

}  // namespace

TTextSensorChild::TTextSensorChild(int32_t index, std::shared_ptr<TSessionItem> session,
                                   TChildEvent onChildEvent)
    : TTextGridChild(index, std::move(session), std::move(onChildEvent), DebugNameOf(index),
                     TLayout{38, true}) {
  setGeometry(627, 85, 385, 213);
  setMinimumSize(220, 81);
  setWindowTitle(QStringLiteral("Sensor data"));
  KindName = "Text: Sensor";
  TextDebug(".CreateChild " + (GetSession() ? GetSession()->GetFriendlyName() : std::string()));
  // A virtual call in a constructor body resolves to the class being constructed, so this runs the
  // BindStores below; the base constructor could not have reached it.
  BindStores();
  FModel.SetColCount(3);
  FDataGrid->CellLook = [](const TCellLookInput& in) { return SiblingCellLook(in, SensorLook()); };
  FDataGrid->HintText = [this](int32_t col, int32_t row) {
    // Only the channel column has hints, and row 0 is the header. A row without a channel (k not
    // above 0) gives an empty hint.
    if (col != 0 || row <= 0) return std::string();
    const int32_t k = FModel.LowestRowChannel(row);
    return k > 0 ? FTavroChannels->ChannelData().GetName(k) : std::string();
  };
  LayOut();
}

// A missing sensor session or device gives an empty unit, so WriteUnits can run before either
// exists.
std::string TTextSensorChild::ChannelUnit(int32_t channel) const {
  const TSensorSessionItem* sensor = Base(1).SensorSession;
  const auto device = sensor ? sensor->GetDevice() : nullptr;
  return device ? device->GetChannelUnit(channel) : std::string();
}

// ---- Form events ----

void TTextSensorChild::FormCreate() {
  TextDebug(".FormCreate");
  TMDIChild::FormCreate();
  FModel.SetCell(0, 0, FStrip->isHidden() ? "+" : "-");
  FModel.SetCell(1, 0, "Value");
  FModel.SetCell(2, 0, "Unit");
  SetFirstCells();
  GridChanged();
}

void TTextSensorChild::FormClose() {
  TextDebug(".FormClose");
  // Once the store is released, UpdateDisplay returns at its null test, so a display run that
  // still arrives does nothing.
  FSensorStore.reset();
  TMDIChild::FormClose();
}

// ---- Rows ----

void TTextSensorChild::SetChannelEnabled(int32_t channel, bool enabled) {
  FTavroChannels->SetChannelEnabled(channel, enabled);
}

void TTextSensorChild::SetChannelCount(int32_t n) {
  if (!Base(1).SensorSession) return;
  // The device is asked for units only when BuildRows returns true, not on every display run.
  if (BuildRows(n, true)) WriteUnits();
}

void TTextSensorChild::WriteUnits() {
  for (int32_t k = 1; k <= TTavro_ChannelData::kChannels; ++k) {
    // ChannelRow is indexed by the channel number itself, from 1. Row 0 is the header, so a row of
    // 0 means that the channel has none.
    if (const int32_t r = FModel.ChannelRow[static_cast<std::size_t>(k)]; r > 0) {
      FModel.SetCell(2, r, ChannelUnit(k));
    }
  }
  GridChanged();
}

void TTextSensorChild::UpdateOptions(int32_t flags) {
  // A bit test, not a comparison: flags of 6 (4 + 2) pass, flags of 3 (2 + 1) return here.
  if ((flags & kTemperatureUnitBit) == 0 || !Base(1).SensorSession) return;
  WriteUnits();
}

void TTextSensorChild::DataGridHeaderClick(bool isColumn, int32_t index) {
  StripHeaderClick(isColumn, index);
}

// ---- Source ----

void TTextSensorChild::BindStores() {
  FSensorStore = Base(1).SensorData;
}

void TTextSensorChild::UpdateSession(int32_t base) {
  const TBaseInfo& b = Base(1);
  if (!BeginSessionUpdate(base, b.SensorSession != nullptr,
                          ".UpdateSession: not a Sensor -> close text window")) {
    return;
  }
  if (!b.SensorSession) return;
  ShowSession(*b.Session, ".UpdateSession(" + std::to_string(base) + "):  ");
  RefreshRowColors();
  if (FSensorStore) SetChannelCount(FSensorStore->GetChannelCount());
  GridChanged();
}

// ---- Display ----

void TTextSensorChild::UpdateDisplay() {
  if (Base(1).Removed || !FSensorStore) return;
  try {
    const int32_t n = FSensorStore->GetChannelCount();
    SetChannelCount(n);
    const std::vector<double> values = FSensorStore->GetLastValues();
    if (values.empty()) return;
    // Count and values come from two reads: a reading between them may have
    // changed the count, so only channels with a value are shown.
    const int32_t last = std::min(n, static_cast<int32_t>(values.size()));
    const char decSep = DisplayDecimalSeparator();
    // r counts enabled channels only: with channel 2 disabled, channel 3 is written to row 2.
    // WriteUnits takes its rows from FModel.ChannelRow instead, so both must number the rows alike
    // or values and units would part.
    int32_t r = 0;
    for (int32_t k = 1; k <= last; ++k) {
      if (!FTavroChannels->GetChannelEnabled(k)) continue;
      ++r;
      bool wider = false;
      const std::string text = SensorValueText(values[static_cast<std::size_t>(k - 1)], decSep, FWidths,
                                               FDataGrid->Measurer(), FModel.FontSize, wider);
      FModel.SetCell(1, r, text);
      // The flag only collects here. The fit runs once after the loop, when FWidths has seen every
      // value of this run.
      if (wider) FModel.ResizeNeeded = true;
    }
    DoSizeChanged();
  } catch (const std::exception& e) {
    DebugException(DebugName + ".UpdateDisplay failed", e);
    // Shows the texts written before the failure; the bare throw then passes on the original
    // exception with its type intact.
    GridChanged();
    throw;
  }
  if (FModel.TakeChanged()) GridChanged();
}

void TTextSensorChild::DoSizeChanged() {
  FitWhenNeeded([this] {
    TLineFitInput in;
    FillFitFrame(in);
    // Zeros stand in for the digits, so the fit depends on the widest text seen and not on the
    // current values: MaxChars of 6 measures "0000000" beside "Unit".
    in.Items = {std::string(static_cast<std::size_t>(FWidths.MaxChars + 1), '0'), "Unit"};
    in.Caption = "Value Unit";
    const TLineFitResult fit = FitLineFont(in, FDataGrid->Measurer());
    if (fit.Corrected) TextDebugError(".DoSizeChanged Font korrigieren Size=" + std::to_string(fit.FontSize));
    FModel.FontSize = fit.FontSize;
    // This loop also gives row 0 the data height. The caption height set at the end of the fit has
    // to come later, or it would be overwritten.
    for (int32_t r = 0; r < FModel.RowCount(); ++r) FModel.SetRowHeight(r, fit.RowHeight);
    FModel.SetColWidth(0, fit.FixedColWidth);
    // ColumnWidths starts with grid column 1, hence the c - 1. The second bound stops the loop if
    // the fit returned fewer widths than the grid has columns.
    for (int32_t c = 1; c < FModel.ColCount() && c <= static_cast<int32_t>(fit.ColumnWidths.size()); ++c) {
      SetFittedColWidth(".DoSizechanged Col=", c, fit.ColumnWidths[static_cast<std::size_t>(c - 1)],
                        fit.Extra);
    }
    FModel.CaptionFontSize = fit.CaptionFontSize;
    FModel.SetRowHeight(0, fit.CaptionRowHeight);
  });
}

// ---- Settings ----

void TTextSensorChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!ReadBaseSettings(settings, prefix)) return;
  // The strip may have been shown or hidden by the settings just read, so the corner sign is
  // derived from it again before the layout.
  FModel.SetCell(0, 0, FStrip->isHidden() ? "+" : "-");
  LayOut();
  DoSizeChanged();
}

}  // namespace zrv
