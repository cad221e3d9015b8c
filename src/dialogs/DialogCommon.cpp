/*
 * Collects helpers that dialogs call while they build their windows, fill their grids and check a
 * chosen folder. Most are free functions without state: they set up widgets handed in by the
 * caller or return new ones. The two delegates paint cells straight from the model's data, and the
 * colour box turns a mouse release into a column and row for its handler. Text on a channel colour
 * gets its contrast from the resolved colour, in the delegate and in ChannelNumberCell alike.
 */
#include "dialogs/DialogCommon.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_Settings.h"
#include "views/Tavro_ChannelLayout.h"
#include "views/Tavro_Colors.h"

namespace zrv {

TFormatSettings DisplayFormatSettings() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsWin() : DefaultFormatSettings();
}

std::string SourceCaption(char letter, const std::string& title) {
  return std::string("[") + letter + "] " + title;
}

// A plain child widget does not paint its own palette background, so without autoFillBackground
// the new colour would not show.
void SetPanelColor(QWidget* panel, TColor color) {
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  panel->setPalette(palette);
  panel->setAutoFillBackground(true);
  panel->update();
}

TColorBox::TColorBox(QWidget* owner) : TTavro_Channels(owner) {
  SetMouseClickAction(mcaNone);
}

bool TColorBox::CellAt(const QPoint& p, int32_t& col, int32_t& row) const {
  return CellAtPixel(p.x(), p.y(), CellSize(), ColCount(), RowCount(), col, row);
}

// The midpoint of the cell's edges, in whole pixels: Left 10 and Right 31 give x = 20.
QPoint TColorBox::CellCentre(int32_t col, int32_t row) const {
  const TGridRect r = CellRect(col, row, CellSize());
  return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

// The base class handles the release first, so its own mouse state is finished before the handler
// runs. A release outside the cells reports nothing.
void TColorBox::mouseReleaseEvent(QMouseEvent* event) {
  TTavro_Channels::mouseReleaseEvent(event);
  int32_t col = -1;
  int32_t row = -1;
  if (!OnSelectCell || !CellAt(event->position().toPoint(), col, row)) return;
  try {
    OnSelectCell(col, row);
  } catch (const std::exception&) {
    // A handler's failure never reaches Qt's event loop.
  }
}

TChannelSquareDelegate::TChannelSquareDelegate(TColorOfRow colorOfRow, QObject* parent)
    : QStyledItemDelegate(parent), FColorOfRow(std::move(colorOfRow)) {}

// Columns other than 0 are left to the standard delegate. The painter is shared with the view's
// other cells, so the changes to font and pen are enclosed in save and restore.
void TChannelSquareDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  if (index.column() != 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QRect cell = option.rect;
  painter->save();
  const QVariant background = index.data(Qt::BackgroundRole);
  painter->fillRect(cell, background.canConvert<QBrush>() ? background.value<QBrush>() : QBrush(Qt::white));
  // A cell 20 pixels high gets an inset of 4 and a side of 16; the square starts 3 pixels in and
  // is 15 wide. The lower limit of 1 matters for very low rows, where the integer division gives
  // 0.
  const int inset = std::max(1, cell.height() * 20 / 100);
  const int side = std::max(1, cell.height() - inset);
  const QRect square(cell.left() + inset / 2 + 1, cell.top() + inset / 2 + 1, side - 1, side - 1);
  const TColor color = FColorOfRow ? FColorOfRow(index.row()) : kClBtnFace;
  painter->fillRect(square, ToQColor(color));
  QFont font = option.font;
  // Qt reports a point size of -1 for a font set in pixels, so 9 points are assumed then.
  const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
  // 9 points become 6.75, rounded to 7. For tiny fonts rounding can give the old size back (2
  // gives 1.5, then 2); one point is taken off instead, but never below 1.
  qreal smaller = std::round(size * 0.75);
  if (smaller >= size) smaller = size - 1;
  font.setPointSizeF(std::max<qreal>(1.0, smaller));
  painter->setFont(font);
  painter->setPen(ToQColor(GetContrastTextColor(static_cast<int32_t>(ResolveColor(color)))));
  painter->drawText(square, Qt::AlignCenter | Qt::TextSingleLine, index.data().toString());
  painter->restore();
}

// The comparison is exact, so "yes" or an empty text draws an unchecked box. The option may come
// without a widget, in which case the application's style supplies size and drawing.
void TYesNoCheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  painter->fillRect(option.rect, Qt::white);
  QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
  QStyleOptionButton box;
  const int w = style->pixelMetric(QStyle::PM_IndicatorWidth);
  const int h = style->pixelMetric(QStyle::PM_IndicatorHeight);
  box.rect = QRect(option.rect.center().x() - w / 2, option.rect.center().y() - h / 2, w, h);
  box.state =
      QStyle::State_Enabled | (index.data().toString() == "Yes" ? QStyle::State_On : QStyle::State_Off);
  style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
}

// An empty folder must stay empty: a slash added to it would turn "nothing picked" into the root
// directory.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

QRect WorkAreaOf(const QWidget* window) {
  const QScreen* screen = window ? window->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// The larger of real frame and allowance is taken off: a work area 1040 high with a frame of 31
// leaves 1000, with a frame of 52 it leaves 988.
int MaxClientHeight(const QWidget* window) {
  // A window not yet shown has no frame: allow for a usual title bar.
  constexpr int kTitleBar = 40;
  const int frame = window && window->isVisible() ? window->frameGeometry().height() - window->height() : 0;
  return WorkAreaOf(window).height() - std::max(frame, kTitleBar);
}

std::string WritableFolder(const std::string& picked) {
  const std::string folder = WithSlash(picked);
  if (folder.empty()) return {};
  try {
    std::error_code ec;
    // The result of create_directories is not used; the second is_directory call decides. If the
    // path names an ordinary file, creation fails and the function returns empty. A folder created
    // here stays even if it proves not writable.
    if (!std::filesystem::is_directory(folder, ec)) std::filesystem::create_directories(folder, ec);
    if (std::filesystem::is_directory(folder, ec) && DirectoryIsWritable(folder)) return folder;
  } catch (const std::exception&) {
  }
  return {};
}

QTableWidgetItem* GridTextCell(const std::string& text, bool editable) {
  auto* item = new QTableWidgetItem(ToQ(text));
  // The flags replace the item's defaults completely, so a cell that is not editable cannot be
  // selected either.
  Qt::ItemFlags flags = Qt::ItemIsEnabled;
  if (editable) flags |= Qt::ItemIsSelectable | Qt::ItemIsEditable;
  item->setFlags(flags);
  item->setBackground(Qt::white);
  item->setForeground(Qt::black);
  item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return item;
}

QTableWidgetItem* ChannelNumberCell(int32_t channel, TColor color) {
  auto* item = GridTextCell(std::to_string(channel), false);
  item->setBackground(ToQColor(color));
  item->setForeground(ToQColor(GetContrastTextColor(static_cast<int32_t>(ResolveColor(color)))));
  item->setTextAlignment(Qt::AlignCenter);
  return item;
}

// The boxes appear one after another in list order, so callers can use the result directly to stop
// accepting the input.
bool ShowErrorBoxes(const QWidget& dialog, const std::vector<std::string>& errors) {
  const std::string caption = FromQ(dialog.windowTitle());
  for (const std::string& error : errors) ShowErrorBox(error, caption);
  return !errors.empty();
}

// The layout is installed on the dialog itself, so the dialog must not have one yet. When spaced,
// the style's default spacing stays in force.
QVBoxLayout* ColumnWithColorStrip(QWidget* dialog, QWidget*& colorPanel, bool spaced) {
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!spaced) layout->setSpacing(0);
  colorPanel = new QWidget(dialog);
  colorPanel->setFixedHeight(8);
  layout->addWidget(colorPanel);
  return layout;
}

// No signals are connected here: the caller has to connect both buttons. The stretch added first
// pushes them to the right.
void AddOkCancel(QBoxLayout* row, QWidget* parent, QPushButton*& ok, QPushButton*& cancel) {
  ok = new QPushButton("Ok", parent);
  cancel = new QPushButton("Cancel", parent);
  ok->setDefault(true);
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
}

void SetupChannelGrid(QTableWidget* grid, int rowHeight, int headerHeight) {
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setDefaultSectionSize(rowHeight);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  if (headerHeight > 0) grid->horizontalHeader()->setFixedHeight(headerHeight);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// These triggers only say how editing starts. Whether a cell accepts it depends on its item flags,
// as set by GridTextCell.
void MakeGridEditable(QTableWidget* grid) {
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                        QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
}

}  // namespace zrv
