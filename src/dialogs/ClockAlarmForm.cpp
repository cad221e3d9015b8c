/*
 * Shows the clock warning settings of one session in an editable grid with a few inputs below it,
 * and keeps the changes in a private copy, FDefs. InitSession loads that copy and turns it into
 * cell texts; until it has run, the grid has no rows and the two counts hold sample digits. A
 * click on a flag cell changes FDefs at once through SelectCell, while typed frequencies, margins
 * and counts stay plain text until OkClick has them checked and stores them. Channels count from 1
 * and grid rows from 0, so channel n sits in row n - 1.
 */
#include "dialogs/ClockAlarmForm.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/ChannelSettingsInput.h"
#include "dialogs/DialogCommon.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/Tavro_Sessions.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

const char* YesNo(bool value) {
  return value ? "Yes" : "No";
}

}  // namespace

TFormClockAlarm::TFormClockAlarm(QWidget* parent)
    : QDialog(parent), FDefs(std::make_unique<TClockAlarmDefs>()) {
  setWindowTitle("Clock Warnings");
  auto* layout = ColumnWithColorStrip(this, FColorPanel);

  FGrid = new QTableWidget(0, 5, this);
  FGrid->setHorizontalHeaderLabels(
      {"Ch", "Nominal Frequency", "Margin", "Warning\nChannel", "Warning\nReference clock"});
  SetupChannelGrid(FGrid, kRowHeight, kTitleHeight);
  FGrid->setColumnWidth(colCh, kRowHeight);
  FGrid->setColumnWidth(colFreq, 118);
  FGrid->setColumnWidth(colMargin, 70);
  FGrid->setColumnWidth(colAlarm, 60);
  FGrid->setColumnWidth(colRefAlarm, 98);
  MakeGridEditable(FGrid);
  FGrid->setItemDelegateForColumn(colAlarm, new TYesNoCheckDelegate(FGrid));
  FGrid->setItemDelegateForColumn(colRefAlarm, new TYesNoCheckDelegate(FGrid));
  layout->addWidget(FGrid, 1);

  auto* group = new QGroupBox(this);
  FGroupBox = group;
  group->setFixedHeight(117);
  auto* inputs = new QGridLayout(group);
  FRepeatCountInput = new QLineEdit("8888", group);
  FIdleTimeInput = new QLineEdit("888", group);
  FRepeatCountInput->setMaximumWidth(60);
  FIdleTimeInput->setMaximumWidth(60);
  auto* line = new QFrame(group);
  line->setFrameShape(QFrame::HLine);
  FAddLog = new QCheckBox("Add warnings to log files", group);
  inputs->addWidget(new QLabel("Min. count before warning", group), 0, 0);
  inputs->addWidget(FRepeatCountInput, 0, 1);
  inputs->addWidget(new QLabel("Next warning after", group), 1, 0);
  inputs->addWidget(FIdleTimeInput, 1, 1);
  inputs->addWidget(new QLabel("minutes", group), 1, 2);
  inputs->addWidget(line, 2, 0, 1, 3);
  inputs->addWidget(FAddLog, 3, 0, 1, 3);
  layout->addWidget(group);

  FBottomPanel = new QWidget(this);
  FBottomPanel->setFixedHeight(42);
  auto* buttons = new QHBoxLayout(FBottomPanel);
  AddOkCancel(buttons, FBottomPanel, FOk, FCancel);
  layout->addWidget(FBottomPanel);

  connect(FOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FGrid, &QTableWidget::cellClicked, this,
          [this](int row, int column) { SelectCell(row + 1, column); });
  // Qt reports a cell entered without a pressed button just while mouse tracking is on, which is
  // why it is switched on below. Leaving the number column sets an empty tooltip, so that a
  // channel name does not stay over the other columns.
  connect(FGrid, &QTableWidget::cellEntered, this, [this](int row, int column) {
    FGrid->setToolTip(column == colCh ? ToQ(ChannelHint(row + 1)) : QString());
  });
  FGrid->setMouseTracking(true);
  resize(382, 526);
}

// Loads the session's definitions into FDefs and rebuilds the rows from them. A session without
// definitions leaves FDefs as it was, and one without a data store gets no rows. The number and
// flag cells are made with false and the two text cells with true, as the flags change by a click
// and not by typing.
void TFormClockAlarm::InitSession(TTavro_SessionItem& session) {
  setWindowTitle(ToQ(SourceCaption(session.GetLetter(), "Clock Warnings")));
  SetPanelColor(FColorPanel, session.GetColor());
  if (const std::shared_ptr<TClockAlarmDefs> defs = session.GetClockAlarmDefs()) defs->CopyTo(*FDefs);
  const std::shared_ptr<TDataManagement> store = session.GetDataManagement();
  // The clamp keeps n within 1..kChannels, the range that ChannelHint also accepts for GetItem,
  // whatever count the store reports.
  const int32_t count = store ? std::clamp(store->GetChannelCount(), 0, TClockAlarmDefs::kChannels) : 0;
  const TFormatSettings fs = DisplayFormatSettings();
  FGrid->clearContents();
  FGrid->setRowCount(count);
  for (int32_t n = 1; n <= count; ++n) {
    const TClockAlarmItem& item = FDefs->GetItem(n);
    FGrid->setItem(n - 1, colCh, ChannelNumberCell(n, static_cast<TColor>(item.Color)));
    FGrid->setItem(n - 1, colFreq, GridTextCell(AlarmFreqToText(item.Freq, fs), true));
    FGrid->setItem(n - 1, colMargin, GridTextCell(AlarmMarginToText(item.Eps, fs), true));
    FGrid->setItem(n - 1, colAlarm, GridTextCell(YesNo(item.Alarm), false));
    FGrid->setItem(n - 1, colRefAlarm, GridTextCell(YesNo(item.RefAlarm), false));
  }
  FRepeatCountInput->setText(QString::number(FDefs->Repeat));
  FIdleTimeInput->setText(QString::number(FDefs->Idle));
  FAddLog->setChecked(FDefs->LogAlarm);
  FitClockAlarmDialog();
}

// Sizes the grid to whole rows and the dialog to the sum of its four parts. Up to 12 rows are
// shown without a scroll bar: 8 rows give 32 + 25 * 8 + 2 = 234 pixels plus the frame. With 13
// rows, 13 + 1 exceeds 13, so 12 are shown and the scroll bar appears.
void TFormClockAlarm::FitClockAlarmDialog() {
  const int rows = FGrid->rowCount();
  const int shown = rows + 1 <= 13 ? rows : 12;
  FGrid->setVerticalScrollBarPolicy(rows > shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int gridHeight = kTitleHeight + kRowHeight * shown + 2 + 2 * FGrid->frameWidth();
  FGrid->setFixedHeight(gridHeight);
  const int wanted = FColorPanel->height() + gridHeight + FGroupBox->height() + FBottomPanel->height();
  if (height() != wanted) resize(width(), wanted);
}

int32_t TFormClockAlarm::ChannelCount() const {
  return FGrid->rowCount();
}

std::string TFormClockAlarm::CellText(int32_t channel, int32_t column) const {
  if (channel < 1 || channel > FGrid->rowCount()) return {};
  const QTableWidgetItem* item = FGrid->item(channel - 1, column);
  return item ? FromQ(item->text()) : std::string();
}

void TFormClockAlarm::SetCellText(int32_t channel, int32_t column, const std::string& text) {
  if (channel < 1 || channel > FGrid->rowCount()) return;
  if (QTableWidgetItem* item = FGrid->item(channel - 1, column)) item->setText(ToQ(text));
}

// The limit is kChannels and not the row count, so a channel without a row still has its name. The
// name is copied out while the lock is held.
std::string TFormClockAlarm::ChannelHint(int32_t channel) const {
  if (channel < 1 || channel > TClockAlarmDefs::kChannels) return {};
  const auto lock = FDefs->Lock();
  return FDefs->GetItem(channel).Name;
}

bool TFormClockAlarm::SelectCell(int32_t channel, int32_t column) {
  if (channel < 1 || channel > FGrid->rowCount()) return false;
  if (column != colAlarm && column != colRefAlarm) return true;
  bool value = false;
  {
    // The lock covers just the change of the item; the cell text is set after it is released.
    const auto lock = FDefs->Lock();
    TClockAlarmItem& item = FDefs->GetItem(channel);
    bool& flag = column == colAlarm ? item.Alarm : item.RefAlarm;
    flag = !flag;
    // Active follows the two flags: switching off Alarm while RefAlarm is off makes it false.
    // OkClick derives it the same way.
    item.Active = item.Alarm || item.RefAlarm;
    value = flag;
  }
  // OkClick reads the flags back from the cell texts, so the text has to follow the toggled flag
  // or "Ok" would undo the click.
  SetCellText(channel, column, YesNo(value));
  return false;
}

bool TFormClockAlarm::OkClick() {
  try {
    // Taking away the current item makes the view commit and close an open cell editor, so that a
    // text still being typed is in its cell before the cells are read.
    FGrid->setCurrentItem(nullptr);
    std::vector<TClockAlarmCells> rows;
    for (int32_t n = 1; n <= ChannelCount(); ++n) {
      rows.push_back(
          {CellText(n, colFreq), CellText(n, colMargin), CellText(n, colAlarm), CellText(n, colRefAlarm)});
    }
    const TClockAlarmInput input = CheckClockAlarmInput(
        rows, FromQ(FRepeatCountInput->text()), FromQ(FIdleTimeInput->text()), DisplayFormatSettings());
    {
      const auto lock = FDefs->Lock();
      // Rows holds what was accepted before the first fault, so a fault in row 3 still stores
      // channels 1 and 2 in the copy. The remaining items keep their values, as do Repeat and Idle
      // when their text gave no number.
      for (std::size_t i = 0; i < input.Rows.size(); ++i) {
        TClockAlarmItem& item = FDefs->GetItem(static_cast<int32_t>(i + 1));
        item.Freq = input.Rows[i].Freq;
        item.Eps = input.Rows[i].Eps;
        item.Alarm = input.Rows[i].Alarm;
        item.RefAlarm = input.Rows[i].RefAlarm;
        item.Active = item.Alarm || item.RefAlarm;
      }
      if (input.Repeat) FDefs->Repeat = *input.Repeat;
      if (input.Idle) FDefs->Idle = *input.Idle;
      FDefs->LogAlarm = FAddLog->isChecked();
    }
    // The error boxes come after the lock is released, so it is not held while the user reads
    // them. Returning before accept() keeps the dialog open.
    if (ShowErrorBoxes(*this, input.Errors)) return false;
    accept();
    return true;
  } catch (const std::exception& e) {
    DebugException("TFormClockAlarm.btnOkClick", e);
    return false;
  }
}

}  // namespace zrv
