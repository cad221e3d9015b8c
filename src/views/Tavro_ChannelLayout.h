// Arithmetic of the channel selector grid, free of the GUI: which channel a
// cell shows, how many columns and rows the cells take, the edge of a square
// cell, the label font size, and which cell a pixel falls into.
//
// The control has a 1-pixel border: its client area is the outer size less
// kChannelGridFrame in each direction, and cell (col, row) starts at
// (1 + col x edge, 1 + row x edge).
#pragma once

#include <cstdint>

namespace zrv {

enum TTavro_ChannelOrientation : int32_t {
  coFixed = 0,       // columns and rows as set; one of them follows the channel count
  coHorizontal = 1,  // one row, or two when one does not fit
  coVertical = 2,    // one column, or two when one does not fit
};

constexpr int32_t kMinChannelCellSize = 15;
constexpr int32_t kChannelGridFrame = 2;  // outer size minus client size

// Number of channels 1..maxChannels whose bit (channel - 1) is set in mask.
int32_t CountVisibleChannels(uint32_t mask, int32_t maxChannels);

// The channel of a cell: the p-th visible channel of 1..maxChannels, p being
// the cell's position in row order (horizontal) or column order. Cells past
// the last visible channel give a number above maxChannels (an empty cell).
int32_t CellToChannel(int32_t col, int32_t row, int32_t cols, int32_t rows, bool horizontal, uint32_t mask,
                      int32_t maxChannels);

// Edge of a square cell for cols x rows cells on a control of the given outer
// size; in the two line modes as if all cells stood in one line. At least 15.
int32_t GridCalculateCellSize(TTavro_ChannelOrientation orientation, int32_t outerWidth, int32_t outerHeight,
                              int32_t cols, int32_t rows);

struct TChannelGridDim {
  int32_t Cols = 1;
  int32_t Rows = 1;
  bool Horizontal = true;
  bool operator==(const TChannelGridDim&) const = default;
};

// Columns and rows for visibleCount cells: coFixed keeps the columns (row
// order) or the rows (column order) and fits the other count; the line modes
// take one line and fall back to two when one line of cells does not fit
// into the client area. Counts are at least 1.
TChannelGridDim GridCalculateColsRows(TTavro_ChannelOrientation orientation, TChannelGridDim current,
                                      int32_t visibleCount, int32_t outerWidth, int32_t outerHeight);

// Label font size for a cell edge: 7 for the smallest cells; otherwise a
// size of 7 or less becomes 8 and a larger one stays.
int32_t FitChannelFontSize(int32_t cellSize, int32_t fontSize);

// Font size of the persistence mark: half the label size, rounded half to
// even, at least 1.
int32_t PersistFontSize(int32_t fontSize);

// Cell under a pixel of the control, or false outside every cell.
bool CellAtPixel(int32_t x, int32_t y, int32_t cellSize, int32_t cols, int32_t rows, int32_t& col,
                 int32_t& row);

// Plain rectangle (left, top inclusive; right, bottom exclusive).
struct TGridRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool operator==(const TGridRect&) const = default;
};

TGridRect CellRect(int32_t col, int32_t row, int32_t cellSize);

// What stays of a cell for fill and label after its 1-pixel grid line: the
// left and top edges move in by one (only the top with one column, only the
// left with one row).
TGridRect ReducedCellRect(const TGridRect& cell, int32_t cols, int32_t rows);

// The persistence box: the lower right third of the reduced cell.
TGridRect PersistBoxRect(const TGridRect& reduced);

}  // namespace zrv
