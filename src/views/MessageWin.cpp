/*
 * Shows the rows of a TMessageRowModel in a three-column table above a panel with two buttons. A
 * list given to UpdateDisplay goes through the model's Update into rows, and FillRows then copies
 * these into table cells. SetLimit refills the table at once, while a new kind mask takes effect
 * only with the next UpdateDisplay. The key prefix from ReadSettings or SaveSettings is kept, so
 * that a later change of the save file name can be stored at once.
 */
#include "views/MessageWin.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

// Set by the first window constructed and cleared only by that same window; a second one neither
// replaces nor clears it.
TMessageChild* g_instance = nullptr;

constexpr int32_t kBottomHeight = 36;
// The last column stretches to the window edge, so its width here is only a start value and the
// settings store just the first two.
constexpr int32_t kColumnWidths[3] = {20, 70, 603};

std::string DebugNameOf(int32_t index) {
  return "TMessageChild[" + std::to_string(index) + "]";
}

QTableWidgetItem* NewItem(const std::string& text) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

TMessageChild::TMessageChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent)
    : TMDIChild(index, std::move(session), std::move(onChildEvent), DebugNameOf(index)) {
  // Closing hides: the main window keeps the one message window.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QString::fromUtf8(kCaption));
  FListView = new QTableWidget(0, 3, this);
  FListView->setHorizontalHeaderLabels({QString(), QStringLiteral("Time"), QStringLiteral("Text")});
  FListView->verticalHeader()->hide();
  FListView->setShowGrid(true);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->setSelectionMode(QAbstractItemView::SingleSelection);
  FListView->horizontalHeader()->setSectionsClickable(false);
  FListView->horizontalHeader()->setStretchLastSection(true);
  FListView->horizontalHeader()->setMinimumSectionSize(1);  // the letter column is narrow
  FListView->setWordWrap(false);
  QPalette palette = FListView->palette();
  palette.setColor(QPalette::Base, Qt::white);
  FListView->setPalette(palette);
  for (int c = 0; c < 3; ++c) FListView->setColumnWidth(c, kColumnWidths[c]);
  BottomPanel = new QWidget(this);
  FBtnSave = new QPushButton(QStringLiteral("Save"), BottomPanel);
  FBtnClear = new QPushButton(QStringLiteral("Clear"), BottomPanel);
  if (g_instance == nullptr) g_instance = this;
  // Comes last because LayOut uses the table, the panel and both buttons.
  LayOut();
}

TMessageChild::~TMessageChild() {
  MessageDebug(".FormDestroy");
  if (g_instance == this) g_instance = nullptr;
}

TMessageChild* TMessageChild::Instance() {
  return g_instance;
}

void TMessageChild::MessageDebug(const std::string& text) const {
  zrv::Debug(dbgMessages, DebugName + text);
}

void TMessageChild::LayOut() {
  // isHidden is true only after an explicit hide, so the panel gets its space even before the
  // window is first shown. At height 200 the table gets 164; below 36 it gets 0 instead of a
  // negative height.
  const int32_t bottom = BottomPanel->isHidden() ? 0 : kBottomHeight;
  FListView->setGeometry(0, 0, width(), std::max(height() - bottom, 0));
  BottomPanel->setGeometry(0, height() - kBottomHeight, width(), kBottomHeight);
  FBtnSave->setGeometry(8, 6, 90, 24);
  FBtnClear->setGeometry(106, 6, 90, 24);
}

void TMessageChild::resizeEvent(QResizeEvent* event) {
  LayOut();
  TMDIChild::resizeEvent(event);
}

void TMessageChild::FormCreate() {
  zrv::Debug(dbgChildWin, DebugName + ".FormCreate Bounds=" + BoundsToStr(this));
  // Replaces the model's initial limit of 0, which means no limit, with 100 rows.
  SetLimit(TMessageRowModel::kDefaultLimit);
  FModel.KindMask = 7;
  TMDIChild::FormCreate();
}

void TMessageChild::FormClose() {
  TMDIChild::FormClose();
  hide();
}

void TMessageChild::SetLimit(int32_t value) {
  // Refused here as well as in the model, so that a negative value neither logs nor refills the
  // table.
  if (value < 0) return;
  MessageDebug(".SetLimit=" + std::to_string(value));
  FModel.SetLimit(value);
  FillRows();
}

void TMessageChild::SetSaveFileName(const std::string& name) {
  if (name == FSaveFileName) return;
  FSaveFileName = name;
  std::shared_ptr<TAppSettings> settings = FSettings;
  if (!settings) settings = GetZRVSettings();
  // Before a prefix is known the name is only held in memory; SaveSettings writes it later.
  if (settings && !FKeyPrefix.empty()) settings->WriteString(FKeyPrefix + "SaveFileName", FSaveFileName);
}

void TMessageChild::UpdateDisplay(const IMessageList* list) {
  if (list == nullptr) return;
  const bool bringUp = FModel.Update(*list);
  // The table is filled before the scroll, which needs the new last row to exist.
  FillRows();
  if (bringUp) {
    show();
    raise();
    ScrollToLast();
  }
}

void TMessageChild::FillRows() {
  const std::vector<TMessageRow>& rows = FModel.Rows();
  FListView->setUpdatesEnabled(false);
  // Shrinking the count drops the surplus rows with their items; setItem below takes ownership of
  // each new item and deletes the one it replaces.
  FListView->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const TMessageRow& row = rows[static_cast<std::size_t>(r)];
    auto* letter = NewItem(row.Letter);
    auto* time = NewItem(row.Time);
    auto* text = NewItem(row.Text);
    // Date rows keep the default colours and font in all three cells.
    if (!row.IsDate) {
      letter->setTextAlignment(Qt::AlignCenter);
      letter->setBackground(ToQColor(row.Colour));
      letter->setForeground(
          ToQColor(static_cast<TColor>(ContrastFontColor(static_cast<int32_t>(row.Colour)))));
      const QColor color = ToQColor(row.TextColor());
      time->setForeground(color);
      text->setForeground(color);
      if (row.Bold()) {
        QFont bold = FListView->font();
        bold.setBold(true);
        time->setFont(bold);
        text->setFont(bold);
      }
    }
    FListView->setItem(r, 0, letter);
    FListView->setItem(r, 1, time);
    FListView->setItem(r, 2, text);
  }
  FListView->setUpdatesEnabled(true);
}

void TMessageChild::ScrollToLast() {
  const int rows = FListView->rowCount();
  if (rows <= 0) return;
  FListView->scrollTo(FListView->model()->index(rows - 1, 0));
}

void TMessageChild::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  // Must be set before SetSaveFileName is called below, which stores the name under this prefix.
  FKeyPrefix = prefix;
  TMDIChild::ReadSettings(settings, prefix);
  const bool visible = settings->ReadBool(prefix + "Visible", true);
  MessageDebug(std::string(".ReadSettings Visible=") + BoolToStr(visible));
  setVisible(visible);
  SetSaveFileName(settings->ReadString(prefix + "SaveFileName", ""));
  settings->ReadBool(prefix + "AutoSave", false);  // kept in the file only
  std::vector<std::string> parts;
  SplitString(settings->ReadString(prefix + "Columns", ""), " ", parts);
  // Expects the form that SaveSettings writes, such as "20 70 ". With fewer than two parts both
  // columns keep their widths; a part that is no number or is negative leaves only its own column
  // unchanged.
  if (parts.size() > 1) {
    for (int c = 0; c < 2; ++c) {
      int32_t width = 0;
      if (TryStrToInt32(parts[static_cast<std::size_t>(c)], width) && width >= 0) {
        FListView->setColumnWidth(c, width);
      }
    }
  }
}

void TMessageChild::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  if (!settings) return;
  FKeyPrefix = prefix;
  // Lives to the end of the method and so spans the base class's writes too.
  TAppSettingsUpdate update(*settings);
  TMDIChild::SaveSettings(settings, prefix);
  // isVisible would be false while only a parent is hidden; isHidden reports the state of this
  // window itself.
  settings->WriteBool(prefix + "Visible", !isHidden());
  settings->WriteString(prefix + "SaveFileName", FSaveFileName);
  settings->WriteBool(prefix + "AutoSave", AutoSave());
  settings->WriteString(prefix + "Columns", std::to_string(FListView->columnWidth(0)) + " " +
                                                std::to_string(FListView->columnWidth(1)) + " ");
}

}  // namespace zrv
