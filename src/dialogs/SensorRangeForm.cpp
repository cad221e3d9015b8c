/*
 * Shows and edits the limits and warning flags of a sensor's channels, along with the source's
 * alarm settings. InitSession copies them from the session into FRanges and FAlarm and fills the
 * grid from there. Edits live only in the cells and inputs until OkClick has them checked and
 * writes the outcome back to both members. The getters then give the caller the values to pass on;
 * nothing here writes to the session.
 */
#include "dialogs/SensorRangeForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dialogs/DialogCommon.h"
#include "dialogs/DialogInput.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "views/Tavro_Colors.h"

namespace zrv {

TFormSensorRange::TFormSensorRange(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Sensor Warnings");
  auto* layout = ColumnWithColorStrip(this, FColorPanel);

  FGrid = new QTableWidget(0, 5, this);
  FGrid->setHorizontalHeaderLabels({"Ch", "Signal", "Min", "Max", "Warning"});
  SetupChannelGrid(FGrid, kRowHeight, kRowHeight);
  FGrid->setColumnWidth(colCh, kRowHeight);
  FGrid->setColumnWidth(colSignal, 110);
  FGrid->setColumnWidth(colMin, 50);
  FGrid->setColumnWidth(colMax, 50);
  FGrid->setColumnWidth(colWarning, 50);
  FGrid->horizontalHeader()->setStretchLastSection(true);
  FGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MakeGridEditable(FGrid);
  // The view does not take ownership of a column delegate, so the grid is made its parent to
  // delete it.
  FGrid->setItemDelegateForColumn(colWarning, new TYesNoCheckDelegate(FGrid));
  layout->addWidget(FGrid, 1);

  FBottomPanel = new QWidget(this);
  auto* bottom = new QGridLayout(FBottomPanel);
  FRepeatCountInput = new QLineEdit(FBottomPanel);
  FIdleTimeInput = new QLineEdit(FBottomPanel);
  FRepeatCountInput->setMaximumWidth(60);
  FIdleTimeInput->setMaximumWidth(60);
  FAddLog = new QCheckBox("Add warnings to log files", FBottomPanel);
  bottom->addWidget(new QLabel("Min. count before warning", FBottomPanel), 0, 0);
  bottom->addWidget(FRepeatCountInput, 0, 1);
  bottom->addWidget(new QLabel("Next warning after", FBottomPanel), 1, 0);
  bottom->addWidget(FIdleTimeInput, 1, 1);
  bottom->addWidget(new QLabel("minutes", FBottomPanel), 1, 2);
  bottom->addWidget(FAddLog, 2, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  AddOkCancel(buttons, FBottomPanel, FOk, FCancel);
  bottom->addLayout(buttons, 3, 0, 1, 3);
  layout->addWidget(FBottomPanel);

  // Ok goes through OkClick instead of straight to accept, so that refused input can keep the
  // dialog open.
  connect(FOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FGrid, &QTableWidget::cellClicked, this, [this](int row, int column) { CellClick(row, column); });
}

// Title and colour strip are set even for a session without a device; in that case the method
// stops there and leaves rows, ranges and alarm settings as they were.
void TFormSensorRange::InitSession(TSensorSessionItem& session) {
  const std::string caption = SourceCaption(session.GetLetter(), "Sensor Warnings");
  setWindowTitle(ToQ(caption));
  SetPanelColor(FColorPanel, session.GetColor());
  const std::shared_ptr<TZRV_BaseSensorDevice> device = session.GetDevice();
  if (!device) return;
  const int32_t count = std::clamp(device->GetActiveChannelCount(), 0, TTavro_ChannelData::kChannels);
  const TTavro_ChannelData channels = session.GetChannelData();
  FRanges.clear();
  for (int32_t n = 1; n <= count; ++n) {
    const TSensorRangeInfo range = device->GetRangeInfo(n);
    // Channel n is stored at index n - 1, the same as its grid row. CellClick, OkClick and
    // GetRangeInfo depend on this match.
    FRanges.push_back({channels.GetColor(n), range.Min, range.Max, range.Enabled});
  }
  const TFormatSettings fs = DisplayFormatSettings();
  FGrid->clearContents();
  FGrid->setRowCount(count);
  for (int32_t n = 1; n <= count; ++n) {
    const TSensorRangeRow& row = FRanges[static_cast<std::size_t>(n - 1)];
    const std::string unit = device->GetChannelUnit(n);
    FGrid->setItem(n - 1, colCh, ChannelNumberCell(n, row.Colour));
    FGrid->setItem(n - 1, colSignal, GridTextCell(device->GetChannelSignalName(n), false));
    // The unit is part of the cell text, so OkClick passes on text such as "5 V" and not a bare
    // number.
    FGrid->setItem(n - 1, colMin, GridTextCell(FloatToStrGeneral(row.Min, fs) + " " + unit, true));
    FGrid->setItem(n - 1, colMax, GridTextCell(FloatToStrGeneral(row.Max, fs) + " " + unit, true));
    FGrid->setItem(n - 1, colWarning, GridTextCell(row.Enabled ? "Yes" : "No", false));
  }
  const TSensorAlarm alarm = session.GetAlarmSettings();
  FAlarm = alarm;
  FRepeatCountInput->setText(QString::number(alarm.RepeatCount));
  FIdleTimeInput->setText(QString::number(alarm.IdleTime));
  FAddLog->setChecked(alarm.AddLog);
  FitHeight();
}

// The grid has no vertical scroll bar, so its height must hold every row: 8 channels need 8 * 24 =
// 192 pixels plus the header and both frame edges. The dialog keeps its width and is resized only
// when its height differs.
void TFormSensorRange::FitHeight() {
  const int gridHeight =
      FGrid->horizontalHeader()->height() + FGrid->rowCount() * kRowHeight + 2 * FGrid->frameWidth();
  FGrid->setFixedHeight(gridHeight);
  const int wanted = FColorPanel->height() + gridHeight + FBottomPanel->sizeHint().height();
  if (height() != wanted) resize(width(), wanted);
}

TSensorRangeInfo TFormSensorRange::GetRangeInfo(int32_t index) const {
  // Channels count from 1, so 1 reads FRanges[0]; 0 or anything above the count gives a default
  // range.
  if (index < 1 || index > GetRangeCount()) return {};
  const TSensorRangeRow& row = FRanges[static_cast<std::size_t>(index - 1)];
  return {row.Min, row.Max, row.Enabled};
}

// The log flag is read live from the check box, while the repeat count and idle time are those of
// the last InitSession or OkClick, not the text now in the inputs.
TSensorAlarm TFormSensorRange::GetAlarmSettings() const {
  TSensorAlarm alarm = FAlarm;
  alarm.AddLog = FAddLog->isChecked();
  return alarm;
}

// Only the cell text flips between "Yes" and "No"; FRanges keeps the old flag until OkClick.
// Clicks in other columns are ignored.
void TFormSensorRange::CellClick(int row, int column) {
  if (column != colWarning || row < 0 || row >= FGrid->rowCount()) return;
  QTableWidgetItem* item = FGrid->item(row, colWarning);
  if (item == nullptr) return;
  const bool enabled = item->text() != "Yes";
  item->setText(enabled ? "Yes" : "No");
}

bool TFormSensorRange::OkClick() {
  try {
    // A cell still being edited hands its text over first.
    FGrid->setCurrentItem(nullptr);
    std::vector<TSensorRangeCells> cells;
    std::vector<TSensorRangeValue> previous;
    // Bounded by both the grid and FRanges, since each row needs its cells and its stored range.
    for (int row = 0; row < FGrid->rowCount() && row < GetRangeCount(); ++row) {
      const auto text = [this, row](int column) {
        const QTableWidgetItem* item = FGrid->item(row, column);
        return item != nullptr ? FromQ(item->text()) : std::string();
      };
      cells.push_back({text(colMin), text(colMax), text(colWarning)});
      const TSensorRangeRow& r = FRanges[static_cast<std::size_t>(row)];
      previous.push_back({r.Min, r.Max, r.Enabled});
    }
    // The stored ranges and alarm numbers go in beside the typed texts, so the check has the
    // earlier values at hand.
    const TSensorRangeInput input =
        CheckSensorRanges(cells, previous, FromQ(FRepeatCountInput->text()), FromQ(FIdleTimeInput->text()),
                          FAlarm.RepeatCount, FAlarm.IdleTime, DisplayFormatSettings());
    // Relies on the check returning no more ranges than there were rows. The values are taken over
    // before errors are shown, so after a refused Ok they serve as the previous values of the next
    // attempt.
    for (std::size_t i = 0; i < input.Ranges.size(); ++i) {
      FRanges[i].Min = input.Ranges[i].Min;
      FRanges[i].Max = input.Ranges[i].Max;
      FRanges[i].Enabled = input.Ranges[i].Enabled;
    }
    FAlarm.RepeatCount = input.RepeatCount;
    FAlarm.IdleTime = input.IdleMinutes;
    // A reported error returns before accept(), so the dialog stays open for correction.
    if (ShowErrorBoxes(*this, input.Errors)) return false;
    accept();
    return true;
  } catch (const std::exception& e) {
    // An exception is logged and counts as not accepted, which also leaves the dialog open.
    DebugException("TFormSensorRange.OkClick", e);
    return false;
  }
}

}  // namespace zrv
