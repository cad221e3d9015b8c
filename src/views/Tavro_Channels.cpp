/*
 * Shows the channel selector as a Qt widget: state and click rules come from FSelection, geometry
 * from the free layout functions, and this code connects both to painting and the mouse. A resize
 * runs BoxResize, which in the line modes refits columns and rows, then derives the cell edge and
 * the label font. SetCellSize goes the other way and sets the widget size from the edge.
 * FResizeLock keeps these two paths apart and ends the recursion between BoxResize and
 * GridCalculateColsRows. Painting draws the whole grid into FImage first; a click needs press and
 * release on the same cell.
 */
#include "views/Tavro_Channels.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/ZRV_DebugConf.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

constexpr int32_t kSelectionFrame = 4;
constexpr TColor kGridLine = 0xFFFFFF;

QRect ToQRect(const TGridRect& r) {
  return QRect(r.Left, r.Top, r.Width(), r.Height());
}

// A frame of the given width inside rect.
void FillFrame(QPainter& painter, const QRect& rect, int width, const QColor& color) {
  // The thickness is capped at the shorter side so that no strip leaves rect. QRect::bottom() is
  // the last row inside, hence the + 1 below: top 0, height 20 and w = 4 fill rows 16 to 19.
  const int w = std::min({width, rect.width(), rect.height()});
  if (w <= 0) return;
  painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), w), color);
  painter.fillRect(QRect(rect.left(), rect.bottom() - w + 1, rect.width(), w), color);
  painter.fillRect(QRect(rect.left(), rect.top(), w, rect.height()), color);
  painter.fillRect(QRect(rect.right() - w + 1, rect.top(), w, rect.height()), color);
}

// Where a label starts so that it stands centred in rect (x clamped to the
// left edge when asked).
QPoint LabelOrigin(const QFontMetrics& metrics, const QString& text, const QRect& rect, bool clampLeft) {
  int dx = (rect.width() - metrics.horizontalAdvance(text)) / 2;
  // A text of 20 pixels in a cell of 15 gives dx = -2; clamped to 0, the label keeps its beginning
  // and runs out on the right only.
  if (clampLeft) dx = std::max(0, dx);
  const int dy = (rect.height() - metrics.height()) / 2;
  // drawText with a point expects the baseline, hence the ascent.
  return QPoint(rect.left() + dx, rect.top() + dy + metrics.ascent());
}

}  // namespace

TTavro_Channels::TTavro_Channels(QWidget* owner) : QWidget(owner) {
  FSelection.Repaint = [this] { update(); };
  FSelection.Beep = [] { QApplication::beep(); };
  FSelection.OnChannelEnabled = [this](int32_t c, bool v) {
    if (OnChannelEnabled) OnChannelEnabled(this, c, v);
  };
  FSelection.OnChannelSelected = [this](int32_t c, bool v) {
    if (OnChannelSelected) OnChannelSelected(this, c, v);
  };
  FSelection.OnPersistEnabled = [this](int32_t c, bool v) {
    if (OnPersistEnabled) OnPersistEnabled(this, c, v);
  };
  // paintEvent covers the whole widget with the image, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FCellSize = 0;  // so that the first SetCellSize lays out
  SetCellSize(kMinChannelCellSize);
}

TTavro_Channels::~TTavro_Channels() = default;

void TTavro_Channels::SetCellSize(int32_t value) {
  value = std::max(value, kMinChannelCellSize);
  FCellSize = value;
  ApplyGridSize();
  FitChannelFontSize();
  update();
}

int32_t TTavro_Channels::ChannelFontSize() const {
  return font().pointSize();
}

void TTavro_Channels::SetChannelFontSize(int32_t size) {
  QFont f = font();
  f.setPointSize(std::max(size, 1));
  setFont(f);
  update();
}

// Only coFixed keeps the flag; the line modes set it back to their own direction in the
// recalculation.
void TTavro_Channels::SetHorizontal(bool value) {
  if (value == FDim.Horizontal) return;
  FDim.Horizontal = value;
  GridCalculateColsRows();
}

void TTavro_Channels::SetKeepSize(bool value) {
  FKeepSize = value;
  if (value) {
    setFixedSize(size());
  } else {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
}

void TTavro_Channels::ApplyGridSize() {
  // An edge of 20 with 4 x 3 cells asks for 82 x 62 pixels, from which coFixed computes an edge of
  // 20 again.
  const QSize grid(FCellSize * FDim.Cols + kChannelGridFrame, FCellSize * FDim.Rows + kChannelGridFrame);
  // A resizeEvent delivered inside the call must not derive a new edge from the size being set
  // here.
  ++FResizeLock;
  // A fixed size also bounds resize(), so with FKeepSize the limits themselves have to move.
  if (FKeepSize)
    setFixedSize(grid);
  else
    resize(grid);
  --FResizeLock;
}

void TTavro_Channels::SetMaxChannels(int32_t value) {
  if (!FSelection.SetMaxChannels(value)) return;
  Relayout();
}

void TTavro_Channels::SetOrientation(TTavro_ChannelOrientation value) {
  if (value == FOrientation) return;
  FOrientation = value;
  GridCalculateColsRows();
}

void TTavro_Channels::SetVisibleMask(uint32_t mask) {
  if (!FSelection.SetVisibleMask(mask)) return;
  // Refits the cells to the present size first, unless the size is kept; ApplyGridSize then takes
  // the widget to the exact size of the grid.
  BoxResize();
  ApplyGridSize();
  update();
}

void TTavro_Channels::SetChannelData(const TTavro_ChannelData& data) {
  FSelection.SetChannelData(data);
  Relayout();
}

void TTavro_Channels::SetChannelDataAndFlags(const TTavro_ChannelData& data,
                                             const TTavro_ChannelData& flagSource) {
  FSelection.SetChannelDataAndFlags(data, flagSource);
}

void TTavro_Channels::Relayout() {
  if (FOrientation != coFixed) {
    GridCalculateColsRows();
  } else {
    update();
  }
}

void TTavro_Channels::ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  FSelection.ReadSettings(std::move(settings), prefix);
  GridCalculateColsRows();
  update();
}

void TTavro_Channels::SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  FSelection.SaveSettings(std::move(settings), prefix);
}

void TTavro_Channels::FitChannelFontSize() {
  QFont f = font();
  const int32_t size = zrv::FitChannelFontSize(FCellSize, f.pointSize());
  if (size != f.pointSize()) {
    f.setPointSize(size);
    setFont(f);
  }
}

// Stores the dimensions before BoxResize, which in a line mode calls back here under the lock.
// That inner call finds the same result and its own BoxResize returns at once, so OnDimChanged
// fires once. Reached from resizeEvent, the handler runs before BoxResize has set the new cell
// edge.
void TTavro_Channels::GridCalculateColsRows() {
  const TChannelGridDim dim =
      zrv::GridCalculateColsRows(FOrientation, FDim, VisibleCount(), width(), height());
  const bool changed = dim.Cols != FDim.Cols || dim.Rows != FDim.Rows;
  FDim = dim;
  BoxResize();
  if (changed && OnDimChanged) OnDimChanged(this);
}

void TTavro_Channels::BoxResize() {
  if (FResizeLock > 0 || FKeepSize) return;
  ++FResizeLock;
  if (FOrientation != coFixed) GridCalculateColsRows();
  FCellSize = GridCalculateCellSize(FDim.Cols, FDim.Rows);
  --FResizeLock;
  FitChannelFontSize();
  update();
}

int32_t TTavro_Channels::CellToChannel(int32_t col, int32_t row) const {
  return zrv::CellToChannel(col, row, FDim.Cols, FDim.Rows, FDim.Horizontal, VisibleMask(), GetMaxChannels());
}

int32_t TTavro_Channels::GridCalculateCellSize(int32_t cols, int32_t rows) const {
  return zrv::GridCalculateCellSize(FOrientation, width(), height(), cols, rows);
}

const QImage& TTavro_Channels::Render() {
  if (FImage.size() != size()) FImage = QImage(size(), QImage::Format_RGB32);
  FImage.fill(palette().color(QPalette::Window));
  QPainter painter(&FImage);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(0, 0, width() - 1, height() - 1);
  for (int32_t row = 0; row < FDim.Rows; ++row) {
    for (int32_t col = 0; col < FDim.Cols; ++col) DrawCell(painter, col, row);
  }
  // Drawn after the cells, which would cover it otherwise. Both QRect corners are inclusive, hence
  // Right - 1: 4 columns of 20 end at 81, so the frame reaches pixel 80.
  if (NoSelection()) {
    const TGridRect last = CellRect(FDim.Cols - 1, FDim.Rows - 1, FCellSize);
    FillFrame(painter, QRect(QPoint(1, 1), QPoint(last.Right - 1, last.Bottom - 1)), kSelectionFrame,
              ToQColor(kSelectedColor1Default));
  }
  return FImage;
}

void TTavro_Channels::DrawCell(QPainter& painter, int32_t col, int32_t row) const {
  const int32_t channel = CellToChannel(col, row);
  const TChannelCellLook look = FSelection.CellLook(channel);
  const TGridRect cell = CellRect(col, row, FCellSize);
  const QRect reduced = ToQRect(ReducedCellRect(cell, FDim.Cols, FDim.Rows));
  if (look.Selected) {
    painter.fillRect(ToQRect(cell), ToQColor(look.Fill));
    FillFrame(painter, ToQRect(cell), kSelectionFrame, ToQColor(look.FrameColor));
  } else {
    // The white ground stays visible as the grid line where reduced leaves the left or top pixel
    // free.
    painter.fillRect(ToQRect(cell), ToQColor(kGridLine));
    painter.fillRect(reduced, ToQColor(look.Fill));
  }
  QFont f = font();
  f.setBold(look.Bold);
  if (look.ShowText) {
    const QString text = QString::fromStdString(look.Text);
    painter.setFont(f);
    painter.setPen(ToQColor(look.TextColor));
    painter.drawText(LabelOrigin(QFontMetrics(f), text, reduced, true), text);
  }
  if (look.PersistMark) {
    QRect box = ToQRect(PersistBoxRect(ReducedCellRect(cell, FDim.Cols, FDim.Rows)));
    painter.fillRect(box, ToQColor(kPersistBoxFill));
    f.setPointSize(PersistFontSize(f.pointSize()));
    painter.setFont(f);
    painter.setPen(ToQColor(look.PersistTextColor));
    box.setTop(box.top() + 1);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(PersistText));
  }
}

void TTavro_Channels::DrawChannelCell(int32_t channel, const QRect& rect, QImage& bitmap) const {
  const TChannelCellLook look = FSelection.LegendCellLook(channel);
  QPainter painter(&bitmap);
  painter.fillRect(rect, ToQColor(look.Fill));
  if (look.Selected) FillFrame(painter, rect, kSelectionFrame, ToQColor(look.FrameColor));
  if (look.ShowText) {
    QFont f = font();
    f.setBold(look.Bold);
    const QString text = QString::fromStdString(look.Text);
    painter.setFont(f);
    painter.setPen(ToQColor(look.TextColor));
    painter.drawText(LabelOrigin(QFontMetrics(f), text, rect, false), text);
  }
}

void TTavro_Channels::paintEvent(QPaintEvent*) {
  const QImage& image = Render();
  QPainter painter(this);
  painter.drawImage(0, 0, image);
}

void TTavro_Channels::resizeEvent(QResizeEvent*) {
  BoxResize();
}

void TTavro_Channels::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // A press outside every cell leaves -1 in both, which no release on a cell can match.
  CellAtPixel(p.x(), p.y(), FCellSize, FDim.Cols, FDim.Rows, DownCol, DownRow);
}

void TTavro_Channels::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  int32_t col = -1;
  int32_t row = -1;
  const bool onCell = CellAtPixel(p.x(), p.y(), FCellSize, FDim.Cols, FDim.Rows, col, row);
  // onCell is needed: when press and release both miss, -1 would equal -1 and pass as the same
  // cell.
  const bool sameCell = onCell && col == DownCol && row == DownRow;
  // Cleared before the click runs, so that a press serves one release at most, also when a handler
  // throws.
  DownCol = -1;
  DownRow = -1;
  if (!sameCell) return;
  // A click writes the flags and runs the owner's handlers: an exception
  // ends here, never in Qt's event loop.
  try {
    // A cell past the last visible channel gives a number that Click ignores.
    FSelection.Click(CellToChannel(col, row));
  } catch (const std::exception& e) {
    DebugException("TTavro_Channels.MouseUp", e);
  }
}

}  // namespace zrv
