/*
 * Edits a private copy of the per-channel frequency records in a table. InitSession copies the
 * session's records into FSettings, then fills and sizes the grid; from then on a click or a
 * finished edit changes FSettings at once, and the cell is rewritten from the stored value. Code
 * that writes cells raises FFilling, because the grid's change signal fires for the program's
 * writes as well as for typing. OkClick checks a copy of the record and takes it over only without
 * a fault, and GetFHRSettings goes by the result the dialog closed with.
 */
#include "dialogs/FHR_SettingsForm.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/ChannelSettingsInput.h"
#include "dialogs/DialogCommon.h"
#include "dialogs/KeyFilterEditor.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/ZRV_Sessions.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

// TColor keeps blue in the high byte and red in the low one: 0x20A5DA is red DA, green A5, blue
// 20. The QColor constants below take red first.
constexpr TColor kGoldenrod = 0x20A5DA;
const QColor kLightGrey(0xD3, 0xD3, 0xD3);
const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kGrey(0x80, 0x80, 0x80);

// Falls back to the defaults while no settings object exists. These settings go into the record;
// the grid's texts use DisplayFormatSettings instead.
TFormatSettings LogFormatSettings() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsLog() : DefaultFormatSettings();
}

}  // namespace

TFormFHR::TFormFHR(QWidget* parent) : QDialog(parent) {
  setWindowTitle("FHR Settings");
  auto* layout = ColumnWithColorStrip(this, FColorPanel);
  SetPanelColor(FColorPanel, kGoldenrod);

  FGrid = new QTableWidget(0, 4, this);
  FGrid->setHorizontalHeaderLabels({"Ch", "Nominal Frequency [Hz]", "LO Frequency [Hz]", "Factor"});
  SetupChannelGrid(FGrid, kRowHeight, kRowHeight);
  // The designed widths fit a small font only: a frequency of nine digits
  // with twelve decimals must be readable in the font the grid really has.
  const QFontMetrics metrics(FGrid->font());
  // Room beside the text: the style's focus margin plus one pixel on both sides, and 4 in reserve.
  // A focus margin of 2 gives 2 * (2 + 1) + 4 = 10.
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FGrid) + 1) + 4;
  // The larger value wins, so a small font keeps the width preset in the header and a large one
  // widens the column.
  FFrequencyWidth = std::max(FFrequencyWidth, metrics.horizontalAdvance("000,000,000.000000000000") + margin);
  FFactorWidth = std::max(FFactorWidth, metrics.horizontalAdvance("00,000.000000000000") + margin);
  FGrid->setColumnWidth(colCh, 20);
  FGrid->setColumnWidth(colF1, FFrequencyWidth);
  FGrid->setColumnWidth(colF2, FFrequencyWidth);
  FGrid->setColumnWidth(colFactor, FFactorWidth);
  MakeGridEditable(FGrid);
  // The format is fetched anew for each key, so a changed decimal separator counts at once. The
  // grid is the delegate's parent because a Qt view does not take ownership of its delegate.
  FGrid->setItemDelegate(new TKeyFilterDelegate(
      {colF1, colF2}, [](char key) { return FHRKeyFilter(key, DisplayFormatSettings()); }, FGrid));
  layout->addWidget(FGrid, 1);

  FBottomPanel = new QWidget(this);
  FBottomPanel->setFixedHeight(41);
  auto* bottom = new QHBoxLayout(FBottomPanel);
  auto* legend = new QLabel("High Resolution", FBottomPanel);
  legend->setFixedWidth(125);
  legend->setAlignment(Qt::AlignCenter);
  SetPanelColor(legend, kGoldenrod);
  bottom->addWidget(legend);
  AddOkCancel(bottom, FBottomPanel, FOk, FCancel);
  layout->addWidget(FBottomPanel);

  // Not wired to accept directly: OkClick calls it itself once the check has passed.
  connect(FOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FGrid, &QTableWidget::cellClicked, this, [this](int row, int column) {
    if (column == colCh) ChannelCellClick(row + 1);
  });
  // Fires for any changed item, also for those the program writes, hence the FFilling test. Number
  // and factor cells are never input.
  connect(FGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (FFilling || (item->column() != colF1 && item->column() != colF2)) return;
    GridEditEnd(item->row() + 1, item->column());
  });
}

// The order matters: FChannels must be set before LoadFHRSettings, whose fill colours the number
// cells from it, and FitFHRDialog needs the channel count found there. Resetting the result keeps
// an earlier "Ok" from counting for this session.
void TFormFHR::InitSession(TTavroSessionItem& session) {
  setWindowTitle(
      ToQ(SourcePrefix(session.GetLetter(), session.GetFriendlyName()) + " QMJ High Resolution Channels"));
  setResult(QDialog::Rejected);
  FChannels = session.GetChannelData();
  LoadFHRSettings(session);
  FitFHRDialog();
}

void TFormFHR::LoadFHRSettings(TTavroSessionItem& session) {
  FSettings.Clear();
  FSettings.FormatSettings = LogFormatSettings();
  // All 24 records are read, whatever the counter's channel count, so those without a row still
  // travel through the dialog unchanged by it.
  for (int32_t n = 1; n <= 24; ++n)
    FSettings.Channel[static_cast<std::size_t>(n - 1)] = session.GetFHRChannelSettings(n);
  const std::shared_ptr<TQMJ_DataManagement> qmj = session.GetQMJData();
  // Without QMJ data the grid has no rows. The upper limit matches the 24 records loaded above.
  FChannelCount = std::clamp(qmj ? qmj->GetChannelCount() : 0, 0, 24);
  FillFHRGrid();
}

void TFormFHR::FillFHRGrid() {
  FFilling = true;
  const TFormatSettings fs = DisplayFormatSettings();
  FGrid->clearContents();
  FGrid->setRowCount(FChannelCount);
  for (int32_t n = 1; n <= FChannelCount; ++n) {
    const TFHRChannel& ch = FSettings.Channel[static_cast<std::size_t>(n - 1)];
    // F1 = 0 marks an unused channel: its three value cells stay blank, even if F2 holds a number.
    const bool empty = ch.F1 == 0;
    auto* number = new QTableWidgetItem(QString::number(n));
    FGrid->setItem(n - 1, colCh, number);
    for (int column : {colF1, colF2, colFactor}) {
      std::string text;
      if (!empty) {
        text = FHRValueToText(column == colF1   ? ch.F1
                              : column == colF2 ? ch.F2
                                                : static_cast<double>(ch.Factor),
                              fs);
      }
      auto* item = new QTableWidgetItem(ToQ(text));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // The factor is derived from F1 and F2, so its cell can be neither selected nor edited.
      if (column == colFactor) {
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(kLightGrey);
      } else {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        item->setBackground(Qt::white);
      }
      item->setForeground(Qt::black);
      FGrid->setItem(n - 1, column, item);
    }
    StyleChannelCell(n);
  }
  FFilling = false;
}

void TFormFHR::StyleChannelCell(int32_t channel) {
  QTableWidgetItem* item = Item(channel, colCh);
  if (!item) return;
  // The old state is restored, not simply cleared: FillFHRGrid calls this in the middle of its
  // loop, and a cleared flag would make the following rows count as typed input.
  const bool filling = FFilling;
  FFilling = true;
  item->setFlags(Qt::ItemIsEnabled);
  item->setTextAlignment(Qt::AlignCenter);
  if (FSettings.Channel[static_cast<std::size_t>(channel - 1)].Enabled) {
    const TColor color = FChannels.GetColor(channel);
    item->setBackground(ToQColor(color));
    item->setForeground(ToQColor(ContrastFontColor(static_cast<int32_t>(ResolveColor(color)))));
  } else {
    item->setBackground(kSilver);
    item->setForeground(kGrey);
  }
  FFilling = filling;
}

void TFormFHR::FitFHRDialog() {
  const bool scroll = FChannelCount > kMaxShownRows;
  const int shown = std::min(FChannelCount, kMaxShownRows);
  const int scrollWidth = scroll ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  FGrid->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  // Each row counts one pixel more than its height. With 16 channels, 12 are shown: 12 * 25 = 300,
  // plus header and frame.
  const int gridHeight =
      FGrid->horizontalHeader()->height() + shown * (kRowHeight + 1) + 2 * FGrid->frameWidth();
  FGrid->setFixedHeight(gridHeight);
  int columns = 2 * FGrid->frameWidth();
  for (int c = 0; c < FGrid->columnCount(); ++c) columns += FGrid->columnWidth(c);
  // With the preset widths the columns take 20 + 160 + 160 + 110 = 450, so with a frame of 1 on
  // either side (452) the minimum of 455 applies. The scroll bar is added on top, so it takes
  // nothing from the columns.
  const int wantedWidth = std::max(455, columns) + scrollWidth;
  const int wantedHeight = gridHeight + FColorPanel->height() + FBottomPanel->height();
  if (width() != wantedWidth || height() != wantedHeight) resize(wantedWidth, wantedHeight);
}

// Channels count from 1, rows from 0. Null for a channel without a row, which the callers test.
QTableWidgetItem* TFormFHR::Item(int32_t channel, int32_t column) const {
  if (channel < 1 || channel > FGrid->rowCount()) return nullptr;
  return FGrid->item(channel - 1, column);
}

std::string TFormFHR::CellText(int32_t channel, int32_t column) const {
  const QTableWidgetItem* item = Item(channel, column);
  return item ? FromQ(item->text()) : std::string();
}

void TFormFHR::SetCellText(int32_t channel, int32_t column, const std::string& text) {
  if (QTableWidgetItem* item = Item(channel, column)) item->setText(ToQ(text));
}

void TFormFHR::ChannelCellClick(int32_t channel) {
  if (channel < 1 || channel > FChannelCount) return;
  TFHRChannel& ch = FSettings.Channel[static_cast<std::size_t>(channel - 1)];
  ch.Enabled = !ch.Enabled;
  StyleChannelCell(channel);
  FGrid->viewport()->update();
}

char TFormFHR::KeyPress(char key) const {
  return FHRKeyFilter(key, DisplayFormatSettings());
}

bool TFormFHR::GridEditEnd(int32_t channel, int32_t column) {
  if (channel < 1 || channel > FChannelCount || (column != colF1 && column != colF2)) return false;
  const TFormatSettings fs = DisplayFormatSettings();
  const std::string text = CellText(channel, column);
  double value = 0.0;
  // Text that does not convert leaves the record untouched, so FSettings holds numbers that were
  // once accepted.
  if (!FHRTextToValue(text, fs, value)) {
    Debug(dbgUserInput, "TFormFHR.GridEditEnd channel=" + std::to_string(channel) +
                            ", col=" + std::to_string(column) + ": invalid input " + text);
    return false;
  }
  TFHRChannel& ch = FSettings.Channel[static_cast<std::size_t>(channel - 1)];
  (column == colF1 ? ch.F1 : ch.F2) = value;
  const bool filling = FFilling;
  FFilling = true;
  // Writes the value back in the display format, under FFilling, or this write would start another
  // GridEditEnd.
  SetCellText(channel, column, FHRValueToText(value, fs));
  // A factor needs both frequencies, so the cell stays blank until the second one is entered.
  if (ch.F1 == 0 || ch.F2 == 0) {
    SetCellText(channel, colFactor, "");
  } else {
    ch.CalcFactor();
    SetCellText(channel, colFactor, FHRValueToText(static_cast<double>(ch.Factor), fs));
  }
  FFilling = filling;
  Debug(dbgUserInput, "TFormFHR.GridEditEnd channel=" + std::to_string(channel) +
                          ", col=" + std::to_string(column) + ": " + CellText(channel, column));
  return true;
}

bool TFormFHR::OkClick() {
  try {
    // Leaving the current cell makes Qt commit an open editor, which runs GridEditEnd. This must
    // come before the copy below, or the number being typed would be missing from it.
    FGrid->setCurrentItem(nullptr);
    // The check gets a copy: on a fault FSettings stays as entered and the dialog stays open for
    // correction.
    TFHRSettings checked = FSettings;
    const std::string fault = CheckFHRSettings(checked);
    if (!fault.empty()) {
      DebugError(dbgUserInput, "TFormFHR.OkBtnClick failed " + fault);
      ShowInfoBox(fault, FromQ(windowTitle()));
      return false;
    }
    FSettings = checked;
    Debug(dbgUserInput, "TFormFHR.OkBtnClick " + FSettings.ToText());
    // Comes after the takeover, since accept ends the modal loop and the caller then reads
    // FSettings.
    accept();
    return true;
  } catch (const std::exception& e) {
    DebugException("TFormFHR.OkBtnClick", e);
    return false;
  }
}

void TFormFHR::GetFHRSettings(TFHRSettings& settings) const {
  settings = FSettings;
  if (result() != QDialog::Accepted) settings.Clear();
}

}  // namespace zrv
