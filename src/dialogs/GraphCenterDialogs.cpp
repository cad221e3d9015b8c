/*
 * Runs two modal dialogs for centre values, each working on its own copy of the numbers. The
 * caller sets colour, caption and values, calls ShowModal and reads the outcome through the
 * getters. The counter dialog converts its whole table on OK and stays open if a cell fails; the
 * sensor dialog closes at once and converts its text only when the value is read, falling back to
 * the number it was given. The registry keeps one instance of each, so what one showing left
 * behind remains until it is set again.
 */
#include "dialogs/GraphCenterDialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>
#include <limits>

#include "dialogs/DialogCommon.h"
#include "dialogs/ViewSelection.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/App_Sessions.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

// Keeps the item's default flags, which allow editing, unlike the channel number cells.
QTableWidgetItem* ValueCell(const std::string& text) {
  auto* item = new QTableWidgetItem(ToQ(text));
  item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  item->setBackground(Qt::white);
  return item;
}

}  // namespace

// ---- Counter axes ----

TFormGraphCenterTavro::TFormGraphCenterTavro(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Center");
  auto* layout = ColumnWithColorStrip(this, FColorPanel);
  FGrid = new QTableWidget(0, 2, this);
  FGrid->setHorizontalHeaderLabels({"Ch", "Center Value"});
  SetupChannelGrid(FGrid, kRowHeight, kRowHeight);
  FGrid->setColumnWidth(0, kRowHeight);
  FGrid->setColumnWidth(1, 220);
  FGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The colour is looked up when the delegate asks, so a table handed over later by InitSession
  // takes effect without a new delegate. Row 0 is channel 1.
  FGrid->setItemDelegateForColumn(
      0, new TChannelSquareDelegate([this](int row) { return FChannelData.GetColor(row + 1); }, FGrid));
  layout->addWidget(FGrid, 1);
  FBottom1 = new QWidget(this);
  FBottom1->setFixedHeight(41);
  auto* b1 = new QHBoxLayout(FBottom1);
  FClear = new QPushButton("Clear", FBottom1);
  b1->addWidget(FClear);
  b1->addStretch();
  layout->addWidget(FBottom1);
  FBottom2 = new QWidget(this);
  FBottom2->setFixedHeight(42);
  auto* b2 = new QHBoxLayout(FBottom2);
  AddOkCancel(b2, FBottom2, FOk, FCancel);
  layout->addWidget(FBottom2);
  resize(244, 251);
  connect(FClear, &QPushButton::clicked, this, [this] { ClearBtnClick(); });
  // OkBtnClick only converts and reports; the dialog closes here, and only when it returned true.
  connect(FOk, &QPushButton::clicked, this, [this] {
    if (OkBtnClick()) accept();
  });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormGraphCenterTavro::SetCaption(const std::string& caption) {
  setWindowTitle(ToQ(caption));
}

void TFormGraphCenterTavro::InitSession(std::shared_ptr<TSessionItem> session,
                                        const TTavro_ChannelData& table) {
  // Without a session the strip takes the plain button colour.
  SetPanelColor(FColorPanel, session ? session->GetColor() : kClBtnFace);
  FChannelData = table;
  // The copy is kept for its colours; it drops the pointer to the settings of the table it came
  // from.
  FChannelData.Settings = nullptr;
}

// Sets FCount and FCenterValues together. The loops over the rows rely on both having the same
// length, so neither may change alone.
void TFormGraphCenterTavro::SetCenterValues(const std::vector<double>& values, int32_t format) {
  FCenterValues = values;
  FCount = static_cast<int32_t>(values.size());
  const TFormatSettings fs = DisplayFormatSettings();
  FGrid->clearContents();
  FGrid->setRowCount(FCount);
  for (int32_t i = 1; i <= FCount; ++i) {
    auto* ch = new QTableWidgetItem(QString::number(i));
    ch->setFlags(Qt::ItemIsEnabled);
    FGrid->setItem(i - 1, 0, ch);
    // The trailing space keeps the right-aligned digits off the cell's edge. Texts read back by
    // CellText still carry it unless the cell was retyped.
    FGrid->setItem(i - 1, 1,
                   ValueCell(FormatCenterValue(values[static_cast<std::size_t>(i - 1)], format, fs) + " "));
  }
  AdjustHeight();
}

// Gives 0 for a channel outside the list, and NaN for one whose cell was left as "NAN".
double TFormGraphCenterTavro::GetCenterValue(int32_t channel) {
  if (channel < 1 || channel > FCount) return 0.0;
  return FCenterValues[static_cast<std::size_t>(channel - 1)];
}

int32_t TFormGraphCenterTavro::ShowModal() {
  return exec() == QDialog::Accepted ? kModalOk : 0;
}

std::string TFormGraphCenterTavro::CellText(int32_t row) const {
  const QTableWidgetItem* item = FGrid->item(row - 1, 1);
  return item ? FromQ(item->text()) : std::string();
}

void TFormGraphCenterTavro::SetCellText(int32_t row, const std::string& text) {
  if (QTableWidgetItem* item = FGrid->item(row - 1, 1)) item->setText(ToQ(text));
}

// Changes the cells only. The stored values follow when OK converts the texts, so Cancel leaves
// them as they were.
void TFormGraphCenterTavro::ClearBtnClick() {
  for (int32_t i = 1; i <= FCount; ++i) SetCellText(i, "0");
}

bool TFormGraphCenterTavro::OkBtnClick() {
  // A cell still being edited counts with its typed text.
  if (QWidget* editor = FGrid->focusWidget(); editor != nullptr && editor != FGrid)
    FGrid->setCurrentItem(nullptr);
  const TFormatSettings fs = DisplayFormatSettings();
  for (int32_t i = 1; i <= FCount; ++i) {
    const std::string text = CellText(i);
    double v = 0.0;
    // A channel without a newest value is shown as "NAN"; left so, it keeps
    // its centre in the window instead of blocking OK for every channel.
    if (QString::fromStdString(text).trimmed().compare("NAN", Qt::CaseInsensitive) == 0) {
      // NaN is the sign for "no new centre" that GetCenterValue passes on to the caller.
      v = std::numeric_limits<double>::quiet_NaN();
    } else if (!ParseCenterValue(text, fs, v)) {
      ShowErrorBox(
          "'" + FromQ(QString::fromStdString(text).trimmed()) + "' is not a valid floating point value",
          FromQ(windowTitle()));
      return false;
    }
    // Values are stored row by row: if row 3 fails, rows 1 and 2 are already taken. The dialog is
    // still open then, and the next OK converts every row again.
    FCenterValues[static_cast<std::size_t>(i - 1)] = v;
  }
  return true;
}

void TFormGraphCenterTavro::AdjustHeight() {
  const auto line = [this](const char* head) {
    Debug(3, std::string("TFormGraphCenterTavro.AdjustHeight ") + head +
                 "Height=" + std::to_string(height()) + ", ClientHeight=" + std::to_string(height()) +
                 ", Grid=" + std::to_string(FGrid->height()) +
                 ", BottomPanel1.Top=" + std::to_string(FBottom1->y()));
  };
  line("");
  // One row more than there are channels, for the header, and 4 pixels in reserve. Four channels
  // need 5 * 24 + 4 = 124, plus the strip and the two panels of 41 and 42.
  const int target =
      (FCount + 1) * kRowHeight + 4 + FColorPanel->height() + FBottom1->height() + FBottom2->height();
  if (height() != target) resize(width(), target);
  line("END ");
}

// ---- Sensor axes ----

TFormGraphCenterSensor::TFormGraphCenterSensor(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Set center value");
  auto* layout = ColumnWithColorStrip(this, FColorPanel, true);
  FCaption = new QLabel(this);
  layout->addWidget(FCaption);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Center value: ", this), 0, 0);
  FEdit = new QLineEdit(this);
  grid->addWidget(FEdit, 0, 1, 1, 5);
  grid->addWidget(new QLabel("move Center:", this), 1, 0);
  FTrack = new QSlider(Qt::Horizontal, this);
  FTrack->setRange(kCenterOffsetMin, kCenterOffsetMax);
  FTrack->setPageStep(1);
  FTrack->setTickPosition(QSlider::TicksBelow);
  FTrack->setTickInterval(1);
  grid->addWidget(FTrack, 1, 1, 1, 5);
  const char* scale[] = {"-4", "down", "0", "up", "4"};
  // The five labels share columns 1 to 5 with the slider above, so the outer ones sit near its
  // ends.
  for (int i = 0; i < 5; ++i) grid->addWidget(new QLabel(scale[i], this), 2, 1 + i, Qt::AlignCenter);
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  AddOkCancel(buttons, this, FOk, FCancel);
  layout->addLayout(buttons);
  resize(295, 172);
  // Closes without checking the text; GetCenterValue deals with input that does not convert.
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormGraphCenterSensor::SetColor(int32_t color) {
  SetPanelColor(FColorPanel, static_cast<TColor>(color));
}

void TFormGraphCenterSensor::SetCaption(const std::string& caption) {
  FCaption->setText(ToQ(caption));
}

// Keeps the exact number beside its text, as the fallback for GetCenterValue. It also puts the
// slider back to 0, so SetOffset has to be called after this, not before.
void TFormGraphCenterSensor::SetCenterValue(double value) {
  FEdit->setText(ToQ(FloatToStrGeneral(value, DisplayFormatSettings())));
  FCenterValue = value;
  FTrack->setValue(0);
  FEdit->setFocus();
}

void TFormGraphCenterSensor::SetOffset(int32_t divisions) {
  // Limits the offset to the slider's range; with the -4..4 named in the header, 7 becomes 4.
  FTrack->setValue(ClampCenterOffset(divisions));
}

// Not a pure read: if the text does not convert, the field is rewritten with the value last set,
// and that value is returned.
double TFormGraphCenterSensor::GetCenterValue() {
  const TFormatSettings fs = DisplayFormatSettings();
  double v = 0.0;
  if (ParseCenterValue(FromQ(FEdit->text()), fs, v)) return v;
  FEdit->setText(ToQ(FloatToStrGeneral(FCenterValue, fs)));
  return FCenterValue;
}

int32_t TFormGraphCenterSensor::GetOffset() {
  return FTrack->value();
}

int32_t TFormGraphCenterSensor::ShowModal() {
  return exec() == QDialog::Accepted ? kModalOk : 0;
}

// ---- Registry ----

void InstallGraphCenterDialogs() {
  // The dialogs get no Qt parent, since the shared pointers own them and a parent would delete
  // them a second time. As widgets they need the application object to exist already.
  TGraphCenterDialogs& d = GraphCenterDialogs();
  d.Tavro = std::make_shared<TFormGraphCenterTavro>();
  d.Sensor = std::make_shared<TFormGraphCenterSensor>();
}

// Assigning an empty registry drops its pointers, which destroys each dialog that nobody else
// still holds.
void UninstallGraphCenterDialogs() {
  GraphCenterDialogs() = TGraphCenterDialogs{};
}

}  // namespace zrv
