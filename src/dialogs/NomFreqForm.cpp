/*
 * Edits one value per channel, up to 24, as nominal frequencies (mode 0) or calibration values
 * (mode 1). SetMode comes first, because InitSession chooses by mode what it loads from the
 * session into FRows before it builds the grid. After that the cell texts are the working copy:
 * typing, copying and Apply change only text, and OkClick checks it and writes it back to FRows,
 * where GetValues finds it. FFilling is on while code writes cells that need no normalising.
 * Dialog rows count from 1 like channels, table rows from 0.
 */
#include "dialogs/NomFreqForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "data/Tavro_DataManagement.h"
#include "dialogs/ChannelSettingsInput.h"
#include "dialogs/DialogCommon.h"
#include "dialogs/KeyFilterEditor.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/ZRV_Sessions.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

const QColor kLightGrey(0xD3, 0xD3, 0xD3);
// TColor keeps blue in the high byte: red DA, green A5, blue 20.
constexpr TColor kGoldenrod = 0x20A5DA;

// Column 1 marks a channel in high-resolution mode with a goldenrod bar at
// its left edge; column 2 draws the copy button (none where the text is
// empty), its arrow greyed while the column cannot be edited.
class TNomFreqDelegate : public TKeyFilterDelegate {
 public:
  // Both conditions come in as callbacks and are asked at each paint, so a changed mode or edit
  // state shows at the next repaint without a new delegate. The key filter covers the value column
  // only; '\0' stands for a refused key.
  TNomFreqDelegate(std::function<bool(int row)> isFHR, std::function<bool()> editable, QObject* parent)
      : TKeyFilterDelegate(
            {TFormNomFreq::colValue}, [](char key) { return NomFreqKeyAllowed(key) ? key : '\0'; }, parent),
        FIsFHR(std::move(isFHR)),
        FEditable(std::move(editable)) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() == TFormNomFreq::colCopy) {
      PaintButton(painter, option, index);
      return;
    }
    TKeyFilterDelegate::paint(painter, option, index);
    // The bar follows the base paint, which would otherwise cover it. Model rows start at 0, so
    // row 0 asks about channel 1.
    if (index.column() == TFormNomFreq::colValue && FIsFHR && FIsFHR(index.row() + 1)) {
      painter->fillRect(QRect(option.rect.left(), option.rect.top(), 5, option.rect.height()),
                        ToQColor(kGoldenrod));
    }
  }

 private:
  void PaintButton(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool editable = FEditable && FEditable();
    const QPalette& palette = option.palette;
    // The view uses one painter for many cells, so the pen set below must not leak into the next
    // one.
    painter->save();
    painter->fillRect(option.rect, editable ? QColor(Qt::white) : kLightGrey);
    const QString text = index.data().toString();
    if (!text.isEmpty()) {
      // The insets take 9 pixels off the width and 7 off the height: a cell of 36 by 30 gets a
      // button of 27 by 23.
      const QRect button = option.rect.adjusted(5, 4, -4, -3);
      painter->fillRect(button, palette.color(QPalette::Button));
      const QColor shadow = palette.color(QPalette::Dark);
      // QRect::right() is the last pixel inside the rectangle, so starting one before it with
      // width 2 covers exactly the button's last two columns. The bottom edge works the same way.
      painter->fillRect(QRect(button.right() - 1, button.top(), 2, button.height()), shadow);
      painter->fillRect(QRect(button.left(), button.bottom() - 1, button.width(), 2), shadow);
      painter->setPen(editable ? palette.color(QPalette::ButtonText) : shadow);
      painter->drawText(button.translated(-2, 0), Qt::AlignCenter, text);
    }
    painter->restore();
  }

  std::function<bool(int row)> FIsFHR;
  std::function<bool()> FEditable;
};

// The layout reparents the box to the panel, so hiding the panel hides the box too. The fixed
// height is what FitNomFreqDialog adds up for each panel in use.
QWidget* CheckPanel(QWidget* parent, QCheckBox* box) {
  auto* panel = new QWidget(parent);
  panel->setFixedHeight(33);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(8, 0, 8, 0);
  row->addWidget(box);
  row->addStretch();
  return panel;
}

}  // namespace

TFormNomFreq::TFormNomFreq(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Nominal Frequencies");
  auto* layout = ColumnWithColorStrip(this, FColorPanel);
  FAllDevices = new QCheckBox("Use definitions for all devices", this);
  FProfiPanel = CheckPanel(this, FAllDevices);
  FProfiPanel->hide();
  layout->addWidget(FProfiPanel);
  FUseDeviceCalib = new QCheckBox("Enable Calibration", this);
  FCalibPanel = CheckPanel(this, FUseDeviceCalib);
  layout->addWidget(FCalibPanel);

  FGrid = new QTableWidget(0, 4, this);
  SetupChannelGrid(FGrid, kRowHeight, kRowHeight);
  // The header emits sectionClicked only when its sections are clickable; a click on the arrow
  // heading copies all rows.
  FGrid->horizontalHeader()->setSectionsClickable(true);
  FGrid->setColumnWidth(colCh, kRowHeight);
  FGrid->setColumnWidth(colCopy, 36);
  MakeGridEditable(FGrid);
  FGrid->installEventFilter(this);
  // setItemDelegate does not take ownership, so the grid is also passed as the delegate's parent.
  // High resolution is marked in mode 0 only.
  FGrid->setItemDelegate(new TNomFreqDelegate([this](int row) { return FMode == 0 && IsFHRChannel(row); },
                                              [this] { return FEditable; }, FGrid));
  layout->addWidget(FGrid, 1);

  FBottomPanel = new QWidget(this);
  FBottomPanel->setFixedHeight(41);
  auto* bottom = new QHBoxLayout(FBottomPanel);
  FApply = new QPushButton(kApplyCaption, FBottomPanel);
  FApply->setFixedWidth(140);
  bottom->addWidget(FApply);
  AddOkCancel(bottom, FBottomPanel, FOk, FCancel);
  layout->addWidget(FBottomPanel);

  connect(FApply, &QPushButton::clicked, this, [this] { ApplyClick(); });
  connect(FOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Connected to clicked, not toggled, so setChecked from code does not run the handler;
  // InitSession calls it itself.
  connect(FUseDeviceCalib, &QCheckBox::clicked, this, [this] { UseDeviceCalibClick(); });
  connect(FGrid, &QTableWidget::cellClicked, this,
          [this](int row, int column) { SelectCell(row + 1, column); });
  connect(FGrid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (column == colCopy) CopyAllClick();
  });
  connect(FGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Copying and Apply write their text with FFilling off, so it is normalised here just like
    // typed text.
    if (FFilling || item->column() != colValue) return;
    NormaliseCell(item->row() + 1);
  });
  SetMode(0);
}

void TFormNomFreq::SetMode(int32_t mode) {
  // An unknown mode leaves FMode, title and columns as they are and only switches editing off.
  if (mode != 0 && mode != 1) {
    FUseDeviceCalib->setChecked(false);
    FWriteDevice = false;
    FEditable = false;
    return;
  }
  FMode = mode;
  const bool nominal = mode == 0;
  setWindowTitle(nominal ? "Nominal Frequencies" : "Calibration Values");
  FCalibPanel->setVisible(!nominal);
  FGrid->setHorizontalHeaderLabels({"Ch", nominal ? "Nominal Frequency [Hz]" : "Calibration [ns]",
                                    QString::fromUtf8("\u2190"),
                                    nominal ? "Current Frequency Avg. [Hz]" : "Current Offset [ns]"});
  const int valueWidth = nominal ? 174 : 118;
  FGrid->setColumnWidth(colValue, valueWidth);
  FGrid->setColumnWidth(colCurrent, valueWidth);
  // Mode 1 starts read-only; UseDeviceCalibClick decides later whether the device's values may be
  // edited.
  FEditable = nominal;
  resize(nominal ? 416 : 304, height());
}

void TFormNomFreq::InitSession(TTavro_SessionItem& session) {
  // Only addresses are kept, and later calls such as IsFHRChannel and OkClick still use the
  // counter session, so the session must outlive the use of this dialog. FCounterSession may be
  // null: then no channel counts as high resolution and mode 1 has no VKP store.
  FSession = &session;
  FCounterSession = session.AsTavroSessionItem();
  // The VKP store always keeps input 1 as the reference at calibration 0.
  FRefChannelFixed = FCounterSession != nullptr;
  SetPanelColor(FColorPanel, session.GetColor());
  const std::string prefix = SourcePrefix(session.GetLetter(), session.GetFriendlyName());
  const TTavro_ChannelData channels = session.GetChannelData();
  const std::shared_ptr<TDataManagement> store = session.GetDataManagement();
  // The cast gives null for a missing store as well as for one of another type; the current
  // frequency then shows as 0.
  auto* counterStore = dynamic_cast<TTavro_DataManagement*>(store.get());
  const std::shared_ptr<TVKP_DataManagement> vkp = FCounterSession ? FCounterSession->GetVKPData() : nullptr;
  // All 24 rows are loaded even when fewer are shown, so GetValues also has data for the hidden
  // channels. FRows is indexed by channel number. Mode 1 sets only Current here; Value follows in
  // UseDeviceCalibClick.
  for (int32_t n = 1; n <= 24; ++n) {
    TNomFreqRow& row = FRows[static_cast<std::size_t>(n)];
    row.Channel = n;
    row.Color = channels.GetColor(n);
    if (FMode == 0) {
      row.Value = session.GetNominalFrequency(n);
      row.Current = counterStore ? counterStore->GetFrequGltt(n) : 0.0;
    } else {
      row.Current = vkp ? vkp->GetSmoothedValue(n) : 0.0;
      if (FCounterSession) FCounterSession->CheckCalibrationRange(row.Current);
    }
  }
  if (FMode == 0) {
    setWindowTitle(ToQ(prefix + " Nominal Frequencies"));
    FChannelCount = store ? store->GetChannelCount() : 0;
  } else {
    setWindowTitle(ToQ(prefix + " Calibration Values"));
    FChannelCount = vkp ? vkp->GetChannelCount() : 0;
    // Version 61 is the first that allows calibration to be edited; 60 leaves the column read-only
    // even with the box checked.
    FWriteDevice = session.GetFirmwareVersion() > 60;
  }
  // Counts of 0 (no store) and 30 both become 24, which also keeps the row loops within the 24
  // loaded channels.
  if (FChannelCount <= 0 || FChannelCount > 24) FChannelCount = 24;
  Debug(dbgUserInput, "TFormNomFreq.InitSession[" + std::to_string(session.GetIndex()) + "] Mode=" +
                          std::to_string(FMode) + ", ChannelCount=" + std::to_string(FChannelCount));
  FillGrid();
  if (FMode == 1) {
    // This has to follow FillGrid: the handler rewrites the text of existing cells, and
    // SetCellText ignores a cell that has no item.
    FUseDeviceCalib->setChecked(FCounterSession != nullptr && FCounterSession->GetUseDeviceCalibration());
    UseDeviceCalibClick();
  }
  // Table row 0 is channel 1, the reference, so the cursor starts on channel 2 instead.
  if (FMode == 1 && FGrid->currentRow() == 0) FGrid->setCurrentCell(1, colValue);
  FitNomFreqDialog();
}

void TFormNomFreq::FillGrid() {
  // Each setItem would otherwise trigger NormaliseCell on a row that is only half built.
  FFilling = true;
  const TFormatSettings fs = DisplayFormatSettings();
  FGrid->clearContents();
  FGrid->setRowCount(FChannelCount);
  for (int32_t r = 1; r <= FChannelCount; ++r) {
    const TNomFreqRow& row = FRows[static_cast<std::size_t>(r)];
    FGrid->setItem(r - 1, colCh, new QTableWidgetItem(QString::number(r)));
    FGrid->setItem(r - 1, colValue, new QTableWidgetItem(ToQ(NomFreqValueToText(row.Value, FMode, fs))));
    // The reference row gets an empty text, which makes the delegate leave out the copy button.
    FGrid->setItem(r - 1, colCopy,
                   new QTableWidgetItem(IsRefRow(r) ? QString() : QString::fromUtf8("\u2190")));
    FGrid->setItem(r - 1, colCurrent, new QTableWidgetItem(ToQ(NomFreqValueToText(row.Current, FMode, fs))));
    StyleRow(r);
  }
  FFilling = false;
}

void TFormNomFreq::StyleRow(int32_t r) {
  // Changing flags or colours also emits itemChanged, so the guard is needed here too. The former
  // state is restored rather than cleared because FillGrid and RewriteValues call this with the
  // guard already on.
  const bool filling = FFilling;
  FFilling = true;
  const TNomFreqRow& row = FRows[static_cast<std::size_t>(r)];
  if (QTableWidgetItem* ch = Item(r, colCh)) {
    ch->setFlags(Qt::ItemIsEnabled);
    ch->setBackground(ToQColor(row.Color));
    ch->setForeground(ToQColor(ContrastFontColor(static_cast<int32_t>(ResolveColor(row.Color)))));
    ch->setTextAlignment(Qt::AlignCenter);
  }
  const bool fhr = FMode == 0 && IsFHRChannel(r);
  if (QTableWidgetItem* value = Item(r, colValue)) {
    value->setFlags(CellEditable(r) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                    : Qt::ItemIsEnabled);
    value->setBackground(FEditable && !fhr ? QColor(Qt::white) : kLightGrey);
    value->setForeground(Qt::black);
    value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // High resolution on this channel: marked, and the device derives its frequency.
    value->setToolTip(fhr ? "High Resolution" : QString());
  }
  if (QTableWidgetItem* copy = Item(r, colCopy)) {
    copy->setFlags(Qt::ItemIsEnabled);
    copy->setBackground(FEditable ? QColor(Qt::white) : kLightGrey);
    copy->setTextAlignment(Qt::AlignCenter);
  }
  if (QTableWidgetItem* current = Item(r, colCurrent)) {
    current->setFlags(Qt::ItemIsEnabled);
    current->setBackground(kLightGrey);
    current->setForeground(Qt::black);
    current->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  FFilling = filling;
}

void TFormNomFreq::FitNomFreqDialog() {
  const bool scroll = FChannelCount > kMaxShownRows;
  const int shown = std::min(FChannelCount, kMaxShownRows);
  // The scroll bar widens the dialog instead of narrowing the columns: with a 17 pixel bar, mode 0
  // asks for 416 + 17 = 433 pixels.
  const int scrollWidth = scroll ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  FGrid->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  int panels = FColorPanel->height() + FBottomPanel->height();
  // isHidden reports an explicit hide, while isVisible would be false for every panel until the
  // dialog itself is shown.
  if (!FProfiPanel->isHidden()) panels += FProfiPanel->height();
  if (!FCalibPanel->isHidden()) panels += FCalibPanel->height();
  const int gridHeight = kRowHeight * shown + FGrid->horizontalHeader()->height() + 4;
  FGrid->setFixedHeight(gridHeight);
  const int wantedWidth = (FMode == 0 ? 416 : 304) + scrollWidth;
  const int wantedHeight = gridHeight + panels;
  if (width() != wantedWidth || height() != wantedHeight) resize(wantedWidth, wantedHeight);
}

QTableWidgetItem* TFormNomFreq::Item(int32_t row, int32_t column) const {
  // Null covers an invalid row as well as an empty cell. CellText turns it into an empty string
  // and SetCellText into no action, so callers need no range check of their own.
  if (row < 1 || row > FGrid->rowCount()) return nullptr;
  return FGrid->item(row - 1, column);
}

std::string TFormNomFreq::CellText(int32_t row, int32_t column) const {
  const QTableWidgetItem* item = Item(row, column);
  return item ? FromQ(item->text()) : std::string();
}

void TFormNomFreq::SetCellText(int32_t row, int32_t column, const std::string& text) {
  if (QTableWidgetItem* item = Item(row, column)) item->setText(ToQ(text));
}

bool TFormNomFreq::IsFHRChannel(int32_t channel) const {
  return FCounterSession != nullptr && FCounterSession->GetFHRChannelSettings(channel).Enabled;
}

bool TFormNomFreq::CellEditable(int32_t row) const {
  if (row < 1 || row > FChannelCount || !FEditable || IsRefRow(row)) return false;
  // High resolution locks a row in mode 0 only; calibration values of such a channel stay
  // editable.
  return !(FMode == 0 && IsFHRChannel(row));
}

double TFormNomFreq::GetValue(int32_t channel) const {
  if (channel < 1 || channel > 24) return 0.0;
  return FRows[static_cast<std::size_t>(channel)].Value;
}

void TFormNomFreq::GetValues(TChannelValues& values) const {
  // Channel 1 goes to element 0. Channels beyond the shown rows return what InitSession or
  // UseDeviceCalibClick loaded.
  for (int32_t n = 1; n <= 24; ++n) values[static_cast<std::size_t>(n - 1)] = GetValue(n);
}

bool TFormNomFreq::GetAllDevices() const {
  // A check mark behind a hidden panel does not count: SetAllDevices(true) has no effect here
  // until SetProfiMode(true).
  return !FProfiPanel->isHidden() && FMode == 0 && FAllDevices->isChecked();
}

void TFormNomFreq::SetAllDevices(bool value) {
  FAllDevices->setChecked(value);
}

void TFormNomFreq::SetProfiMode(bool value) {
  // Set this before InitSession, whose final FitNomFreqDialog includes the panel in the dialog's
  // height.
  FProfiPanel->setVisible(value);
}

bool TFormNomFreq::UseDeviceCalib() const {
  return FUseDeviceCalib->isChecked();
}

void TFormNomFreq::UseDeviceCalibClick() {
  if (FMode != 1) return;
  const std::shared_ptr<TVKP_DataManagement> vkp = FCounterSession ? FCounterSession->GetVKPData() : nullptr;
  if (vkp) {
    // Every click reloads the device's values, on or off, so entries typed before it are
    // discarded.
    const TChannelValues device = vkp->GetDeviceCalibrationData();
    for (int32_t n = 1; n <= 24; ++n)
      FRows[static_cast<std::size_t>(n)].Value = device[static_cast<std::size_t>(n - 1)];
  }
  // Four conditions must hold together: box checked, VKP store present, calibration received from
  // the device, and firmware new enough. RewriteValues comes after this because StyleRow reads
  // FEditable for flags and colours.
  FEditable = FUseDeviceCalib->isChecked() && vkp && vkp->GetDeviceCalibrationReceived() && FWriteDevice;
  Debug(dbgUserInput, std::string("TFormNomFreq.cbUseDeviceCalibClick Editable=") + BoolToStr(FEditable));
  RewriteValues();
}

void TFormNomFreq::RewriteValues() {
  FFilling = true;
  const TFormatSettings fs = DisplayFormatSettings();
  for (int32_t r = 1; r <= FChannelCount; ++r) {
    // Existing items get new text instead of being replaced, so the current cell survives, unlike
    // in FillGrid.
    SetCellText(r, colValue, NomFreqValueToText(FRows[static_cast<std::size_t>(r)].Value, FMode, fs));
    StyleRow(r);
  }
  FFilling = false;
}

bool TFormNomFreq::NormaliseCell(int32_t row) {
  const TFormatSettings fs = DisplayFormatSettings();
  double value = 0.0;
  const std::string text = CellText(row, colValue);
  // Unreadable text is logged and left in the cell, so the user can correct it and OkClick still
  // gets to check it.
  if (!NomFreqTextToValue(text, fs, value)) {
    Debug(dbgUserInput, "TFormNomFreq.GridKeyPress invalid input " + text);
    return false;
  }
  // An entry outside the range stays as typed: written back as "----" it
  // would read as 0 and pass "Ok" unnoticed.
  if (FMode == 0 && !NomFreqInRange(value)) return true;
  const bool filling = FFilling;
  // Writing the text emits itemChanged, which would call this method again for the same row.
  FFilling = true;
  SetCellText(row, colValue, NomFreqValueToText(value, FMode, fs));
  FFilling = filling;
  return true;
}

bool TFormNomFreq::SelectCell(int32_t row, int32_t column) {
  if (row < 1 || row > FChannelCount) return false;
  // This test precedes the copy branch, so a click on the arrow of a high-resolution channel
  // copies nothing in mode 0.
  if (FMode == 0 && IsFHRChannel(row)) return false;
  if (column == colCopy && FEditable && !IsRefRow(row)) {
    // Copies the displayed text, not the Current number, so the entry has just the digits on show.
    // The result is false because a click on the arrow never selects a cell for editing.
    SetCellText(row, colValue, CellText(row, colCurrent));
    return false;
  }
  return column == colValue && CellEditable(row);
}

void TFormNomFreq::CopyAllClick() {
  if (!FEditable) return;
  for (int32_t r = 1; r <= FChannelCount; ++r) {
    if (!IsRefRow(r)) SetCellText(r, colValue, CellText(r, colCurrent));
  }
}

void TFormNomFreq::CopyCurrentKey(int32_t row) {
  if (!FEditable || !CellEditable(row)) return;
  SetCellText(row, colValue, CellText(row, colCurrent));
  Debug(dbgUserInput, "TFormNomFreq.GridKeyDown Grid ge\xC3\xA4ndert: " + CellText(row, colValue));
}

// Spreads the value of the current row over the column, whichever column is current: with the
// cursor in row 3, its value goes to every other row except the reference and, in mode 0,
// high-resolution channels. Without a current cell currentRow() is -1, current becomes 0 and
// nothing happens.
void TFormNomFreq::ApplyClick() {
  const int32_t current = FGrid->currentRow() + 1;
  if (current < 1 || current > FChannelCount) return;
  const std::string text = CellText(current, colValue);
  for (int32_t r = 1; r <= FChannelCount; ++r) {
    if (FMode == 0 && IsFHRChannel(r)) continue;
    if (IsRefRow(r)) continue;
    SetCellText(r, colValue, text);
  }
}

bool TFormNomFreq::OkClick() {
  // An exception ends as a refused OK; Qt does not support one passing through its event loop.
  try {
    // A cell still being edited hands its text over first.
    if (QWidget* editor = FGrid->focusWidget(); editor && editor != FGrid) FGrid->setFocus();
    // This leaves no current cell, so after a refused OK the Apply button does nothing until a
    // cell is picked again.
    FGrid->setCurrentItem(nullptr);
    const TFormatSettings fs = DisplayFormatSettings();
    const auto checkCalibration = [this](double& value) {
      return FCounterSession != nullptr && FCounterSession->CheckCalibrationRange(value);
    };
    for (int32_t r = 1; r <= FChannelCount; ++r) {
      double value = 0.0;
      // Rows are checked from the top and the first error stops the loop. Each value is stored as
      // soon as its cell passes, so FRows already holds the rows above a refused one.
      const std::string error = CheckNomFreqCell(CellText(r, colValue), FMode, fs, checkCalibration, value);
      if (!error.empty()) {
        Debug(dbgUserInput, "TFormNomFreq.btnOkClick row " + std::to_string(r) + ": " + error);
        ShowErrorBox(error, FromQ(windowTitle()));
        return false;
      }
      FRows[static_cast<std::size_t>(r)].Value = value;
    }
    accept();
    return true;
  } catch (const std::exception& e) {
    DebugException("TFormNomFreq.btnOkClick", e);
    return false;
  }
}

bool TFormNomFreq::eventFilter(QObject* watched, QEvent* event) {
  // Keys reach the grid itself only while no cell editor is open.
  if (watched == FGrid && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const int row = FGrid->currentRow() + 1;
    // In the value column Left acts as the copy arrow. It is consumed even when the row is locked,
    // so the cursor does not move.
    if (key->key() == Qt::Key_Left && FGrid->currentColumn() == colValue) {
      CopyCurrentKey(row);
      return true;
    }
    if (key->key() == Qt::Key_Right) return true;
    // Restores the row from FRows, which means the loaded value or the last one OkClick stored.
    // Consuming the key also keeps QDialog from closing; with no current row it passes on and does
    // close the dialog.
    if (key->key() == Qt::Key_Escape && row >= 1) {
      SetCellText(row, colValue, NomFreqValueToText(GetValue(row), FMode, DisplayFormatSettings()));
      return true;
    }
    // Characters below 32, such as Enter, pass on to the grid. Printable ones that
    // NomFreqKeyAllowed refuses stop here, before the grid can react to them.
    if (!key->text().isEmpty() && key->text().at(0).unicode() >= 32 &&
        !NomFreqKeyAllowed(static_cast<char>(key->text().at(0).toLatin1()))) {
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zrv
