/*
 * Paints the model's cells into a kept image and turns mouse input into owner callbacks. A paint
 * event takes the image from Render, which compares the present layout and the state of the cells
 * in view with those the image shows and repaints what differs. Painting and hit tests both take
 * their geometry from CellRect, so a click lands on the cell drawn there. After changing the model
 * the owner calls Changed, because the scroll bar's range is computed there and on a resize, not
 * while painting.
 */
#include "views/TextGrid.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <exception>

#include "foundation/ZRV_DebugConf.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

QColor Color(TColor c) {
  return ToQColor(c);
}

QRect ToQRect(const TCellRect& r) {
  return QRect(r.Left, r.Top, std::max(r.Width, 0), std::max(r.Height, 0));
}

}  // namespace

int32_t TQtTextMeasurer::TextWidth(const std::string& text, int32_t fontSize) const {
  QFont font = font_;
  font.setPointSize(std::max(fontSize, 1));
  return QFontMetrics(font).horizontalAdvance(QString::fromStdString(text));
}

TTextGrid::TTextGrid(TTextGridModel& model, QWidget* parent)
    : QWidget(parent), FModel(model), FMeasurer(GridFont(TTextGridModel::kDefaultFontSize)) {
  setMouseTracking(true);
  // The kept image covers the whole grid: nothing behind it is painted first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FScrollBar = new QScrollBar(Qt::Vertical, this);
  FScrollBar->hide();
  QObject::connect(FScrollBar, &QScrollBar::valueChanged, this, [this](int) { update(); });
  CellLook = [](const TCellLookInput& in) { return GridCellLook(in); };
}

void TTextGrid::SetFontFamily(const QString& family, QFont::StyleHint hint) {
  FFontFamily = family;
  FStyleHint = hint;
  // The measurer holds its own copy of the font, so it is made anew. The kept image needs no
  // reset: family and style hint are part of the layout that Render compares.
  FMeasurer = TQtTextMeasurer(GridFont(TTextGridModel::kDefaultFontSize));
  update();
}

QFont TTextGrid::GridFont(int32_t pointSize) const {
  QFont f(FFontFamily);
  f.setStyleHint(FStyleHint);
  f.setPointSize(std::max(pointSize, 1));
  return f;
}

bool TTextGrid::ScrollBarShown() const {
  // isHidden tells the bar's own state; isVisible would also be false while the window itself is
  // not shown.
  return !FScrollBar->isHidden();
}

int32_t TTextGrid::ClientWidth() const {
  return width() - (ScrollBarShown() ? FScrollBar->sizeHint().width() : 0);
}

// With the bar at 3, rows 1 to 3 are scrolled away and row 4 comes first below the fixed row.
int32_t TTextGrid::TopRow() const {
  return 1 + (ScrollBarShown() ? FScrollBar->value() : 0);
}

void TTextGrid::UpdateScrollBar() {
  // Rows below the fixed one that fit; the bar scrolls by whole rows.
  int32_t room = height() - FModel.RowHeight(0) - kGridLineWidth;
  int32_t fit = 0;
  // Counts from the last row upwards, so that the bar's end shows the last rows in full. Height
  // 100, all rows 20 high, five data rows: room starts at 79 and goes 58, 37, 16, -5, so 3 fit, 2
  // are hidden and the range is 0 to 2.
  for (int32_t r = FModel.RowCount() - 1; r >= 1; --r) {
    room -= FModel.RowHeight(r) + kGridLineWidth;
    if (room < 0) break;
    ++fit;
  }
  const int32_t hidden = FModel.RowCount() - 1 - fit;
  if (hidden > 0) {
    FScrollBar->setRange(0, hidden);
    FScrollBar->setGeometry(width() - FScrollBar->sizeHint().width(), 0, FScrollBar->sizeHint().width(),
                            height());
    FScrollBar->show();
  } else {
    FScrollBar->setValue(0);
    FScrollBar->hide();
  }
}

void TTextGrid::Changed() {
  UpdateScrollBar();
  // Only the cells: a repaint under the scroll bar would repaint the bar too,
  // on every display tick, although it shows the same (it repaints itself
  // when its range or value changes, and a bar that hides uncovers its strip).
  update(QRect(0, 0, ClientWidth(), height()));
}

// Empty for a cell outside the model and for a data row scrolled off the top; a row below the
// window still gets its rectangle. With all rows 20 high and TopRow 3, row 4 starts at 21 + 21 =
// 42.
QRect TTextGrid::CellRect(int32_t col, int32_t row) const {
  if (col < 0 || row < 0 || col >= FModel.ColCount() || row >= FModel.RowCount()) return {};
  int32_t x = 0;
  for (int32_t c = 0; c < col; ++c) x += FModel.ColWidth(c) + kGridLineWidth;
  int32_t y = 0;
  if (row > 0) {
    if (row < TopRow()) return {};
    y = FModel.RowHeight(0) + kGridLineWidth;
    for (int32_t r = TopRow(); r < row; ++r) y += FModel.RowHeight(r) + kGridLineWidth;
  }
  return QRect(x, y, FModel.ColWidth(col), FModel.RowHeight(row));
}

bool TTextGrid::CellAt(const QPoint& p, int32_t& col, int32_t& row) const {
  for (int32_t r = 0; r < FModel.RowCount(); ++r) {
    for (int32_t c = 0; c < FModel.ColCount(); ++c) {
      if (CellRect(c, r).contains(p)) {
        col = c;
        row = r;
        return true;
      }
    }
  }
  return false;
}

// Collects what a cell would show without painting it, so Render can compare first. Look and
// marker fail separately: an exception in one is logged and leaves the other usable.
TTextGrid::TCellState TTextGrid::CellState(int32_t col, int32_t row, const QRect& rect, const QRect& clip) {
  TCellState s;
  s.Clip = clip;
  try {
    TCellLookInput in;
    in.Col = col;
    in.Row = row;
    in.Rect = {rect.x(), rect.y(), rect.width(), rect.height()};
    in.Text = FModel.Cell(col, row);
    in.FontSize = FModel.FontSize;
    in.CaptionFontSize = FModel.CaptionFontSize;
    if (PrepareCell) PrepareCell(in);
    s.Look = CellLook(in);
    s.HasLook = true;
  } catch (const std::exception& e) {
    DebugError(dbgTextChild, ".DataGridDrawCell ignore Exception " + ExceptionClassName(e) + " " + e.what());
  }
  // Also after a failure: the high-resolution marker of the row.
  bool markerKnown = false;
  try {
    s.Marker = col == 1 && row > 0 && MarkerRow && MarkerRow(row);
    markerKnown = true;
  } catch (const std::exception& e) {
    DebugError(dbgTextChild, ".DataGridDrawCell ignore Exception " + ExceptionClassName(e) + " " + e.what());
  }
  // A state with a failure does not count as already painted, so Render tries that cell again on
  // its next pass.
  s.Kept = s.HasLook && markerKnown;
  return s;
}

// Later steps cover earlier ones: whole cell, inner background, text, then the marker strip on
// top. Font and pen stay changed in the painter; the caller restores them.
void TTextGrid::DrawCell(QPainter& painter, const QRect& rect, const TCellState& s) {
  if (s.HasLook) {
    const TCellLook& look = s.Look;
    if (look.FillWhole) painter.fillRect(rect, Color(look.WholeColor));
    painter.fillRect(ToQRect(look.Rect), Color(look.Background));
    if (!look.Text.empty()) {
      painter.setFont(GridFont(look.FontSize));
      painter.setPen(Color(look.TextColor));
      const int flags =
          Qt::TextSingleLine | Qt::AlignVCenter | (look.Centered ? Qt::AlignHCenter : Qt::AlignRight);
      painter.drawText(ToQRect(look.TextRect), flags, QString::fromStdString(look.Text));
    }
  }
  if (s.Marker) {
    painter.fillRect(QRect(rect.x(), rect.y(), kMarkerStripWidth, rect.height()), Color(kFHRMarkerColor));
  }
}

// A difference in these values makes Render repaint everything. TopRow is included because
// scrolling shifts the data rows.
TTextGrid::TGridLayout TTextGrid::Layout(const QSize& size) const {
  TGridLayout l;
  l.Size = size;
  l.ClientWidth = ClientWidth();
  l.TopRow = TopRow();
  for (int32_t c = 0; c < FModel.ColCount(); ++c) l.ColWidths.push_back(FModel.ColWidth(c));
  for (int32_t r = 0; r < FModel.RowCount(); ++r) l.RowHeights.push_back(FModel.RowHeight(r));
  l.FontFamily = FFontFamily;
  l.StyleHint = FStyleHint;
  l.Window = palette().color(QPalette::Window).rgb();
  return l;
}

const QImage& TTextGrid::Render() {
  const QSize size(std::max(width(), 1), std::max(height(), 1));
  // The old image is returned only if it still fits; after a resize the cells are painted even
  // though PaintCells says no.
  if (PaintCells && !PaintCells() && FImage.size() == size) return FImage;
  TGridLayout layout = Layout(size);
  // With the same layout only cells that look different are painted again:
  // a cell paints nothing outside itself, and the lines between stay.
  const bool whole = FImage.size() != size || !(layout == FLayout);
  if (FImage.size() != size) FImage = QImage(size, QImage::Format_RGB32);
  const QColor window = palette().color(QPalette::Window);
  if (whole) {
    FImage.fill(window);
    FLayout = std::move(layout);
    // FCells gets its size only here. That is enough, because a change in the number of rows or
    // columns changes the layout's vectors and so leads here.
    FCells.assign(static_cast<std::size_t>(FModel.RowCount()) * static_cast<std::size_t>(FModel.ColCount()),
                  {});
  }
  QPainter painter(&FImage);
  const QColor lineColor(0x80, 0x80, 0x80);
  const int32_t clientWidth = ClientWidth();
  for (int32_t r = 0; r < FModel.RowCount(); ++r) {
    if (r > 0 && r < TopRow()) continue;
    for (int32_t c = 0; c < FModel.ColCount(); ++c) {
      const QRect cell = CellRect(c, r);
      if (cell.isEmpty() || cell.top() >= height() || cell.left() >= clientWidth) continue;
      const QRect clip = cell.intersected(QRect(0, 0, clientWidth, height()));
      TCellState state = CellState(c, r, cell, clip);
      TCellState& kept = FCells[static_cast<std::size_t>(r) * static_cast<std::size_t>(FModel.ColCount()) +
                                static_cast<std::size_t>(c)];
      if (!whole && state.Kept && state == kept) continue;
      // Wipes the old content first, since a cell without a look fills nothing itself. A whole
      // repaint has already filled the image.
      if (!whole) painter.fillRect(clip, window);
      painter.save();
      painter.setClipRect(clip);
      DrawCell(painter, cell, state);
      painter.restore();
      kept = std::move(state);
      // The lines lie one pixel outside the cell and its clip, so they come after restore. A cell
      // at x 0 with width 50 has right() 49; its line is at 50 and the next cell at 51.
      painter.fillRect(QRect(cell.right() + 1, cell.top(), kGridLineWidth, cell.height() + kGridLineWidth),
                       lineColor);
      painter.fillRect(QRect(cell.left(), cell.bottom() + 1, cell.width() + kGridLineWidth, kGridLineWidth),
                       lineColor);
    }
  }
  return FImage;
}

void TTextGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, Render());
}

void TTextGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateScrollBar();
}

void TTextGrid::mousePressEvent(QMouseEvent* event) {
  int32_t col = 0;
  int32_t row = 0;
  if (event->button() != Qt::LeftButton || !CellAt(event->position().toPoint(), col, row)) return;
  if (!OnHeaderClick) return;
  try {
    // The row is tested first, so the corner cell arrives as column 0. Value cells call nothing.
    if (row == 0) {
      OnHeaderClick(true, col);
    } else if (col == 0) {
      OnHeaderClick(false, row);
    }
  } catch (const std::exception& e) {
    DebugException(".DataGridHeaderClick", e);
  }
}

void TTextGrid::mouseMoveEvent(QMouseEvent* event) {
  int32_t col = -1;
  int32_t row = -1;
  std::string hint;
  if (CellAt(event->position().toPoint(), col, row) && HintText) hint = HintText(col, row);
  if (hint != FHint) {
    FHint = hint;
    QToolTip::hideText();  // the new text shows at once
  }
  setToolTip(QString::fromStdString(FHint));
}

void TTextGrid::wheelEvent(QWheelEvent* event) {
  if (!ScrollBarShown()) return;
  // One wheel notch is 120 units and moves one row; turning up is positive and lowers the value,
  // which setValue keeps in range.
  FScrollBar->setValue(FScrollBar->value() - event->angleDelta().y() / 120);
}

}  // namespace zrv
