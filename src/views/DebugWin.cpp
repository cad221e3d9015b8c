/*
 * Shows heartbeat lines as table rows and switches single columns between hexadecimal and decimal.
 * UpdateDisplay takes a text from the bound store and hands it to AddLine, which splits it through
 * ParseLine, appends a row and trims the oldest. FDecimalColumns is the state both paths share:
 * ParseLine reads it for new rows, and a header click flips a flag and rewrites the rows already
 * there, so the column keeps one number base. ReadSettings replaces the flags without rewriting
 * rows, so it belongs before the first row.
 */
#include "views/DebugWin.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <charconv>
#include <cstdio>

#include "data/QMJ_DataManagement.h"
#include "foundation/App_Settings.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/App_Sessions.h"
#include "views/WindowPlace.h"

namespace zrv {

namespace heartbeat {

namespace {

struct TColumnDef {
  const char* Caption;
  int32_t Width;
};

constexpr std::array<TColumnDef, kColumns> kColumnDefs{{{"DeviceMs", 85},
                                                        {"# Heartb.", 85},
                                                        {"# FPGA I.", 85},
                                                        {"# FPGA B.", 85},
                                                        {"# FPGA P.", 85},
                                                        {"WritePtr", 85},
                                                        {"ReadPtr", 85},
                                                        {"4 low", 65},
                                                        {"4 high", 65},
                                                        {"5 low", 65},
                                                        {"5 high", 65},
                                                        {"6 low", 65},
                                                        {"6 high", 65}}};

// The whole text must be one number that fits 32 bits: from_chars stops at the first foreign
// character, and ptr != end then rejects the text. In base 16 "FF" gives 255, while "0xFF" stops
// after the 0 and "100000000" is out of range, so both give nullopt.
std::optional<uint32_t> ParseUnsigned(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::string HexToDecimal(const std::string& text) {
  const std::optional<uint32_t> value = ParseUnsigned(text, 16);
  return value ? std::to_string(*value) : text;
}

// Pads to eight digits, so "255" becomes "000000FF". A cell that held "FF" therefore comes back
// from decimal as "000000FF": the same value, but a different text.
std::string DecimalToHex(const std::string& text) {
  const std::optional<uint32_t> value = ParseUnsigned(text, 10);
  if (!value) return text;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X", *value);
  return buffer;
}

// Fields beyond the last column are dropped, which also keeps the index inside decimal. With only
// the flag of column 1 set, "1200;0000000A;FF" gives "1200", "10" and "FF".
std::vector<std::string> ParseLine(const std::string& line, const std::array<bool, kColumns>& decimal) {
  std::vector<std::string> cells;
  if (line.empty()) return cells;
  std::vector<std::string> fields;
  SplitString(line, ";", fields);
  // When the split yields nothing, the line itself becomes the first cell. A line that is not
  // empty thus has a cell in column 0, which UpdateDisplay scrolls to.
  if (fields.empty()) fields.push_back(line);
  for (std::size_t i = 0; i < fields.size() && i < static_cast<std::size_t>(kColumns); ++i) {
    // The device time is never converted.
    cells.push_back(i > 0 && decimal[i] ? HexToDecimal(fields[i]) : fields[i]);
  }
  return cells;
}

std::string FormatText(const std::array<bool, kColumns>& decimal) {
  std::string text;
  for (bool d : decimal) text += d ? '1' : '0';
  return text;
}

// Starts with all columns hexadecimal, so an empty or short text leaves the rest that way; "01"
// sets only column 1. A character other than "1" counts as hexadecimal, and characters past the
// last column are ignored.
std::array<bool, kColumns> ParseFormat(const std::string& text) {
  std::array<bool, kColumns> decimal{};
  for (std::size_t i = 0; i < text.size() && i < decimal.size(); ++i) decimal[i] = text[i] == '1';
  return decimal;
}

std::string WidthsText(const std::vector<int32_t>& widths) {
  std::string text;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) text += ';';
    text += std::to_string(widths[i]);
  }
  return text;
}

// widths must come in filled with the present values, because its size limits the parse and a
// rejected part leaves its entry alone. From 85, 85, 65 the text "90;x" gives 90, 85, 65. Negative
// numbers and those above kStoredPlaceMax are rejected too.
void ParseWidths(const std::string& text, std::vector<int32_t>& widths) {
  std::vector<std::string> parts;
  SplitString(text, ";", parts);
  for (std::size_t i = 0; i < parts.size() && i < widths.size(); ++i) {
    int32_t width = 0;
    if (TryStrToInt32(parts[i], width) && width >= 0 && width <= kStoredPlaceMax) widths[i] = width;
  }
}

}  // namespace heartbeat

using namespace heartbeat;

TDebugChild::TDebugChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent)
    : TMDIChild(index, std::move(session), std::move(onChildEvent),
                "TDebugChild[" + std::to_string(index) + "]") {
  KindName = "Heartbeat";
  setWindowTitle(QStringLiteral("DebugChild"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FColorPanel = new QWidget(this);
  FColorPanel->setObjectName(QStringLiteral("ColorPanel"));
  FColorPanel->setFixedHeight(8);
  layout->addWidget(FColorPanel);

  FListView = new QTableWidget(0, kColumns, this);
  FListView->setObjectName(QStringLiteral("ListView"));
  QFont f = FListView->font();
  f.setFamily(QStringLiteral("Consolas"));
  f.setStyleHint(QFont::Monospace);
  FListView->setFont(f);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->verticalHeader()->setVisible(false);
  for (int32_t c = 0; c < kColumns; ++c) {
    auto* header = new QTableWidgetItem(QString::fromUtf8(kColumnDefs[c].Caption));
    header->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FListView->setHorizontalHeaderItem(c, header);
    FListView->setColumnWidth(c, kColumnDefs[c].Width);
  }
  QObject::connect(FListView->horizontalHeader(), &QHeaderView::sectionClicked, this,
                   [this](int column) { ListViewColumnClick(column); });
  layout->addWidget(FListView, 1);

  BottomPanel = new QWidget(this);
  BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
  auto* bottom = new QHBoxLayout(BottomPanel);
  bottom->setContentsMargins(4, 2, 4, 2);
  auto* label = new QLabel(QStringLiteral("Limit"), BottomPanel);
  label->setObjectName(QStringLiteral("LabelLimit"));
  bottom->addWidget(label);
  // The text has to agree with FLimit, which starts at kDefaultLimit; from then on SetLimit keeps
  // the two in step.
  FLimitInput = new QLineEdit(QStringLiteral("100"), BottomPanel);
  FLimitInput->setObjectName(QStringLiteral("LimitInput"));
  FLimitInput->setFixedWidth(60);
  FLimitInput->installEventFilter(this);
  bottom->addWidget(FLimitInput);
  auto* clear = new QPushButton(QStringLiteral("Clear"), BottomPanel);
  clear->setObjectName(QStringLiteral("ClearBtn"));
  QObject::connect(clear, &QPushButton::clicked, this, [this] { ClearBtnClick(); });
  bottom->addWidget(clear);
  FCbScrollDown = new QCheckBox(QStringLiteral("ScrollDown"), BottomPanel);
  FCbScrollDown->setObjectName(QStringLiteral("CbScrollDown"));
  FCbScrollDown->setChecked(true);
  bottom->addWidget(FCbScrollDown);
  bottom->addStretch(1);
  layout->addWidget(BottomPanel);
  ColorPanels[0] = FColorPanel;
}

void TDebugChild::FormCreate() {
  TMDIChild::FormCreate();
  const std::shared_ptr<TSessionItem> session = GetSession();
  Debug(".CreateChild " + (session ? session->GetFriendlyName() : std::string()));
}

// A short heartbeat line leaves the cells behind its last field without an item; they read as
// empty text, as does a position outside the table.
std::string TDebugChild::Cell(int32_t row, int32_t column) const {
  const QTableWidgetItem* item = FListView->item(row, column);
  return item ? item->text().toStdString() : std::string();
}

bool TDebugChild::AddLine(const std::string& line) {
  const std::vector<std::string> cells = ParseLine(line, FDecimalColumns);
  if (cells.empty()) return false;
  const int row = FListView->rowCount();
  FListView->insertRow(row);
  for (std::size_t c = 0; c < cells.size(); ++c) {
    auto* item = new QTableWidgetItem(QString::fromStdString(cells[c]));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FListView->setItem(row, static_cast<int>(c), item);
  }
  TrimToLimit();
  return true;
}

void TDebugChild::TrimToLimit() {
  // At least the newest row stays, whatever the limit.
  const int32_t keep = std::max<int32_t>(FLimit, 1);
  // Up to the limit, excess is zero or negative and the loop does not run. With a limit of 100 and
  // 101 rows it is 1, and row 0, the oldest, goes.
  const int excess = FListView->rowCount() - keep;
  for (int i = 0; i < excess; ++i) FListView->removeRow(0);
}

void TDebugChild::UpdateDisplay() {
  const TBaseInfo& base = Base(1);
  if (base.Removed || !base.QMJData) return;
  // For an empty text AddLine adds nothing, and the return leaves the scroll position alone on a
  // tick without a new report.
  if (!AddLine(base.QMJData->TakeDebugText())) return;
  if (FCbScrollDown->isChecked() && FListView->rowCount() > 0) {
    FListView->scrollToItem(FListView->item(FListView->rowCount() - 1, 0));
  }
}

void TDebugChild::ClearBtnClick() {
  FListView->setRowCount(0);
}

void TDebugChild::ListViewColumnClick(int32_t column) {
  if (column < 0 || column >= kColumns) return;
  // The flag flips before the loop, so its new value picks the direction of the conversion below.
  // Column 0 flips too and is saved with the rest, but its text stays, as ParseLine does not
  // convert the device time either.
  FDecimalColumns[column] = !FDecimalColumns[column];
  if (column == 0) return;
  for (int row = 0; row < FListView->rowCount(); ++row) {
    QTableWidgetItem* item = FListView->item(row, column);
    if (!item) continue;
    const std::string text = item->text().toStdString();
    item->setText(QString::fromStdString(FDecimalColumns[column] ? HexToDecimal(text) : DecimalToHex(text)));
  }
}

// Digits and Backspace pass to the edit. Enter applies the text, or puts the limit in force back
// when the text is no integer or is negative. Escape puts it back and is swallowed like the
// remaining keys, so typing alone changes no rows.
bool TDebugChild::LimitInputKeyPress(int key) {
  if (key == Qt::Key_Backspace || (key >= Qt::Key_0 && key <= Qt::Key_9)) return true;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    int32_t value = 0;
    if (TryStrToInt32(FLimitInput->text().toStdString(), value) && value >= 0) {
      SetLimit(value);
    } else {
      FLimitInput->setText(QString::number(FLimit));
    }
    return true;
  }
  if (key == Qt::Key_Escape) FLimitInput->setText(QString::number(FLimit));
  return false;
}

bool TDebugChild::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FLimitInput && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Editing keys (cursor, delete) pass as they do in any edit.
    const int code = key->key();
    if (code == Qt::Key_Left || code == Qt::Key_Right || code == Qt::Key_Delete || code == Qt::Key_Home ||
        code == Qt::Key_End || code == Qt::Key_Tab) {
      return false;
    }
    // A filter that returns true stops the event, the reverse of what LimitInputKeyPress reports,
    // hence the negation.
    return !LimitInputKeyPress(code);
  }
  return TMDIChild::eventFilter(watched, event);
}

// Updates the edit as well, since ReadSettings calls this without any typing, and trims at once:
// going from 100 to 20 drops the 80 oldest of 100 rows without waiting for the next report.
void TDebugChild::SetLimit(int32_t value) {
  FLimit = value;
  FLimitInput->setText(QString::number(value));
  TrimToLimit();
}

void TDebugChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  TMDIChild::ReadSettings(settings, prefix);
  Debug(".ReadSettings " + prefix);
  FDecimalColumns = ParseFormat(settings->ReadString(prefix + "ColumnFormat", ""));
  std::vector<int32_t> widths;
  // Starts from the widths on screen, so that parts missing from the stored text, or rejected by
  // ParseWidths, keep them.
  for (int32_t c = 0; c < kColumns; ++c) widths.push_back(FListView->columnWidth(c));
  ParseWidths(settings->ReadString(prefix + "ColumnWidth", ""), widths);
  for (int32_t c = 0; c < kColumns; ++c) FListView->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
  SetLimit(settings->ReadInteger(prefix + "Limit", kDefaultLimit));
  FCbScrollDown->setChecked(settings->ReadBool(prefix + "ScrollDown", true));
}

void TDebugChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  // Dereferences settings, so the null check has to come first. The object lives until the
  // function returns and spans the base class's writes and those below.
  TAppSettingsUpdate update(*settings);
  TMDIChild::SaveSettings(settings, prefix);
  Debug(".SaveSettings " + prefix);
  settings->WriteString(prefix + "ColumnFormat", FormatText(FDecimalColumns));
  std::vector<int32_t> widths;
  for (int32_t c = 0; c < kColumns; ++c) widths.push_back(FListView->columnWidth(c));
  settings->WriteString(prefix + "ColumnWidth", WidthsText(widths));
  settings->WriteInteger(prefix + "Limit", FLimit);
  settings->WriteBool(prefix + "ScrollDown", FCbScrollDown->isChecked());
}

}  // namespace zrv
