/*
 * Arithmetic for a grid of square channel cells; the functions keep no state, so a result depends
 * only on the arguments. Columns and rows come first, from the visible count and the outer size,
 * then the cell edge from those, and the rectangles and the hit test from the edge. Painting and
 * hit test must use the same edge and the same origin of 1, or a click lands on another cell than
 * the one painted.
 */
#include "views/Tavro_ChannelLayout.h"

#include <algorithm>
#include <cmath>

namespace zrv {

namespace {

constexpr int32_t kMaxChannels = 24;

// ceil(n / d) for a positive d, at least 1 so that no later division meets 0.
int32_t LinesFor(int32_t n, int32_t d) {
  return std::max<int32_t>(1, (n + d - 1) / d);
}

// For the callers here one line overflows only when the edge was raised to the 15 pixel minimum: 8
// columns on an outer width of 100 give 98 / 8 = 12, raised to 15, and 120 exceeds 98. The
// products are 64-bit so that they cannot overflow.
bool NeedsTwoLines(int32_t cellSize, int32_t cols, int32_t rows, int32_t outerWidth, int32_t outerHeight) {
  const int64_t clientWidth = outerWidth - kChannelGridFrame;
  const int64_t clientHeight = outerHeight - kChannelGridFrame;
  return clientWidth < int64_t{cellSize} * cols || clientHeight < int64_t{cellSize} * rows;
}

}  // namespace

int32_t CountVisibleChannels(uint32_t mask, int32_t maxChannels) {
  int32_t count = 0;
  for (int32_t n = 1; n <= std::min(maxChannels, kMaxChannels); ++n) {
    if (mask & (1u << (n - 1))) ++count;
  }
  return count;
}

int32_t CellToChannel(int32_t col, int32_t row, int32_t cols, int32_t rows, bool horizontal, uint32_t mask,
                      int32_t maxChannels) {
  const int32_t position = horizontal ? col + 1 + cols * row : row + 1 + rows * col;
  int32_t visible = 0;
  int32_t hidden = 0;
  // Each hidden channel passed on the way shifts the result by one: with only channel 2 hidden,
  // position 2 ends the loop after n = 3 with hidden = 1 and gives 3. When the visible channels
  // run out first, the sum lies above the last channel counted.
  for (int32_t n = 1; n <= std::min(maxChannels, kMaxChannels) && visible < position; ++n) {
    if (mask & (1u << (n - 1))) {
      ++visible;
    } else {
      ++hidden;
    }
  }
  return position + hidden;
}

int32_t GridCalculateCellSize(TTavro_ChannelOrientation orientation, int32_t outerWidth, int32_t outerHeight,
                              int32_t cols, int32_t rows) {
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  const int32_t w = outerWidth - kChannelGridFrame;
  const int32_t h = outerHeight - kChannelGridFrame;
  int32_t size = 0;
  switch (orientation) {
    case coHorizontal:
      // Dividing by the rows as well gives the width of one cell in a single line: 4 x 2 cells in
      // a client area 200 wide give 200 / 4 / 2 = 25, as 8 cells side by side would.
      size = std::min((w / cols) / rows, h / rows);
      break;
    case coVertical:
      size = std::min((h / rows) / cols, w / cols);
      break;
    default:
      size = std::min(w / cols, h / rows);
      break;
  }
  return std::max(size, kMinChannelCellSize);
}

TChannelGridDim GridCalculateColsRows(TTavro_ChannelOrientation orientation, TChannelGridDim current,
                                      int32_t visibleCount, int32_t outerWidth, int32_t outerHeight) {
  const int32_t n = std::max(visibleCount, 0);
  TChannelGridDim dim = current;
  dim.Cols = std::max(dim.Cols, 1);
  dim.Rows = std::max(dim.Rows, 1);
  switch (orientation) {
    case coHorizontal: {
      dim.Horizontal = true;
      dim.Cols = std::max(n, 1);
      dim.Rows = 1;
      const int32_t size = GridCalculateCellSize(orientation, outerWidth, outerHeight, dim.Cols, 1);
      if (NeedsTwoLines(size, dim.Cols, dim.Rows, outerWidth, outerHeight)) {
        dim.Rows = 2;
        dim.Cols = LinesFor(n, 2);
      }
      break;
    }
    case coVertical: {
      dim.Horizontal = false;
      dim.Rows = std::max(n, 1);
      dim.Cols = 1;
      const int32_t size = GridCalculateCellSize(orientation, outerWidth, outerHeight, 1, dim.Rows);
      if (NeedsTwoLines(size, dim.Cols, dim.Rows, outerWidth, outerHeight)) {
        dim.Cols = 2;
        dim.Rows = LinesFor(n, 2);
      }
      break;
    }
    default:
      if (dim.Horizontal) {
        dim.Rows = LinesFor(n, dim.Cols);
      } else {
        dim.Cols = LinesFor(n, dim.Rows);
      }
      break;
  }
  return dim;
}

int32_t FitChannelFontSize(int32_t cellSize, int32_t fontSize) {
  // A label shrunk to 7 comes back at 8 once the edge exceeds 15, whatever size it had before.
  if (cellSize <= kMinChannelCellSize) return 7;
  return fontSize <= 7 ? 8 : fontSize;
}

int32_t PersistFontSize(int32_t fontSize) {
  return std::max(1, static_cast<int32_t>(std::nearbyint(fontSize / 2.0)));
}

bool CellAtPixel(int32_t x, int32_t y, int32_t cellSize, int32_t cols, int32_t rows, int32_t& col,
                 int32_t& row) {
  col = -1;
  row = -1;
  // Pixel 0 is the border; without this test (0 - 1) / cellSize would truncate to 0 and count as
  // the first cell.
  if (cellSize <= 0 || x < 1 || y < 1) return false;
  const int32_t c = (x - 1) / cellSize;
  const int32_t r = (y - 1) / cellSize;
  if (c >= cols || r >= rows) return false;
  col = c;
  row = r;
  return true;
}

TGridRect CellRect(int32_t col, int32_t row, int32_t cellSize) {
  const int32_t left = 1 + col * cellSize;
  const int32_t top = 1 + row * cellSize;
  return {left, top, left + cellSize, top + cellSize};
}

TGridRect ReducedCellRect(const TGridRect& cell, int32_t cols, int32_t rows) {
  TGridRect reduced = cell;
  if (cols == 1) {
    reduced.Top += 1;
  } else if (rows == 1) {
    reduced.Left += 1;
  } else {
    reduced.Left += 1;
    reduced.Top += 1;
  }
  return reduced;
}

TGridRect PersistBoxRect(const TGridRect& reduced) {
  TGridRect box = reduced;
  box.Left += (reduced.Width() / 3) * 2;
  box.Top += (reduced.Height() / 3) * 2;
  return box;
}

}  // namespace zrv
