// Layout arithmetic of the channel selector: which channel a cell shows, the
// cell edge, columns and rows per layout mode, font sizes and pixel mapping.
#include <gtest/gtest.h>

#include "views/Tavro_ChannelLayout.h"

namespace zrv {
namespace {

constexpr uint32_t kAll = 0xFFFFFFFF;

TEST(ChannelLayout, CellToChannel) {
  const struct {
    int32_t col, row, cols, rows;
    bool horizontal;
    uint32_t mask;
    int32_t maxChannels, channel;
  } cases[] = {
      {1, 0, 6, 4, true, kAll, 24, 2},  // row order
      {0, 1, 6, 4, true, kAll, 24, 7},        {5, 3, 6, 4, true, kAll, 24, 24},
      {1, 0, 6, 4, false, kAll, 24, 5},                                        // column order, 4 rows
      {0, 0, 6, 4, true, 0xFFFFFFFE, 24, 2},                                   // channel 1 hidden
      {4, 3, 6, 4, true, 0xFFFFFFFE, 24, 24},                                  // the last visible channel
      {5, 3, 6, 4, true, 0xFFFFFFFE, 24, 25},                                  // past it: empty
      {1, 0, 6, 4, true, 0xFFFFFFF5, 24, 3},                                   // 2 and 4 hidden
      {2, 0, 6, 4, true, 0xFFFFFFF5, 24, 5},  {2, 1, 6, 4, true, kAll, 8, 9},  // beyond MaxChannels: empty
      {0, 0, 6, 4, true, 0, 24, 25},                                           // nothing visible
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CellToChannel(c.col, c.row, c.cols, c.rows, c.horizontal, c.mask, c.maxChannels), c.channel)
        << c.col << "," << c.row << " mask " << std::hex << c.mask;
  }
  EXPECT_EQ(CountVisibleChannels(kAll, 24), 24);
  EXPECT_EQ(CountVisibleChannels(0xFFFFFFFE, 24), 23);
  EXPECT_EQ(CountVisibleChannels(0xFFFFFFFE, 8), 7);
  EXPECT_EQ(CountVisibleChannels(kAll, 30), 24);
}

TEST(ChannelLayout, CellSize) {
  const struct {
    TTavro_ChannelOrientation orientation;
    int32_t width, height, cols, rows, size;
  } cases[] = {
      {coHorizontal, 400, 40, 24, 1, 16},  // min(398 div 24, 38)
      {coHorizontal, 300, 40, 24, 1, 15},  // 298 div 24 = 12, raised to 15
      {coHorizontal, 300, 40, 12, 2, 15},  // (298 div 12) div 2 = 12
      {coHorizontal, 602, 80, 12, 2, 25},  // as if in one line: (600 div 12) div 2
      {coVertical, 40, 400, 1, 24, 16},   {coVertical, 80, 602, 2, 12, 25}, {coFixed, 92, 62, 6, 4, 15},
      {coFixed, 182, 122, 6, 4, 30},      {coFixed, 182, 62, 6, 4, 15},  // the smaller edge wins
      {coFixed, 100, 100, 0, 0, 98},                                     // counts of 0 count as 1
      {coFixed, 0, 0, 6, 4, 15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GridCalculateCellSize(c.orientation, c.width, c.height, c.cols, c.rows), c.size)
        << c.orientation << " " << c.width << "x" << c.height;
  }
}

TEST(ChannelLayout, ColumnsAndRows) {
  const struct {
    TTavro_ChannelOrientation orientation;
    TChannelGridDim current;
    int32_t visible, width, height;
    TChannelGridDim expected;
  } cases[] = {
      {coHorizontal, {6, 4, true}, 24, 400, 40, {24, 1, true}},
      {coHorizontal, {6, 4, true}, 24, 300, 40, {12, 2, true}},
      {coHorizontal, {6, 4, false}, 23, 300, 40, {12, 2, true}},
      {coHorizontal, {6, 4, true}, 0, 300, 40, {1, 1, true}},
      {coVertical, {6, 4, true}, 24, 40, 400, {1, 24, false}},
      {coVertical, {6, 4, true}, 24, 40, 300, {2, 12, false}},
      {coFixed, {6, 4, true}, 23, 92, 62, {6, 4, true}},
      {coFixed, {6, 4, true}, 8, 92, 62, {6, 2, true}},
      {coFixed, {6, 4, false}, 10, 92, 62, {3, 4, false}},
      {coFixed, {6, 4, true}, 0, 92, 62, {6, 1, true}},  // never 0 rows
  };
  for (const auto& c : cases) {
    const TChannelGridDim dim = GridCalculateColsRows(c.orientation, c.current, c.visible, c.width, c.height);
    EXPECT_EQ(dim, c.expected) << c.orientation << " " << c.visible << " in " << c.width << "x" << c.height
                               << ": " << dim.Cols << "x" << dim.Rows;
  }
}

TEST(ChannelLayout, FontSizes) {
  EXPECT_EQ(FitChannelFontSize(15, 10), 7);
  EXPECT_EQ(FitChannelFontSize(20, 6), 8);
  EXPECT_EQ(FitChannelFontSize(20, 7), 8);
  EXPECT_EQ(FitChannelFontSize(20, 10), 10);
  // Half the label size, ties to even, never 0.
  const int32_t half[][2] = {{8, 4}, {9, 4}, {7, 4}, {11, 6}, {1, 1}, {0, 1}};
  for (const auto& h : half) EXPECT_EQ(PersistFontSize(h[0]), h[1]) << h[0];
}

TEST(ChannelLayout, PixelsAndRectangles) {
  int32_t col = 0;
  int32_t row = 0;
  EXPECT_FALSE(CellAtPixel(0, 5, 15, 6, 4, col, row));  // the border
  EXPECT_EQ(col, -1);
  EXPECT_TRUE(CellAtPixel(1, 1, 15, 6, 4, col, row));
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 0);
  EXPECT_TRUE(CellAtPixel(16, 31, 15, 6, 4, col, row));
  EXPECT_EQ(col, 1);
  EXPECT_EQ(row, 2);
  EXPECT_FALSE(CellAtPixel(91, 5, 15, 6, 4, col, row));  // right of the last column
  EXPECT_FALSE(CellAtPixel(5, 61, 15, 6, 4, col, row));

  const TGridRect cell = CellRect(1, 2, 30);
  EXPECT_EQ(cell, (TGridRect{31, 61, 61, 91}));
  EXPECT_EQ(ReducedCellRect(cell, 6, 4), (TGridRect{32, 62, 61, 91}));
  EXPECT_EQ(ReducedCellRect(cell, 1, 4), (TGridRect{31, 62, 61, 91}));   // one column: top only
  EXPECT_EQ(ReducedCellRect(cell, 24, 1), (TGridRect{32, 61, 61, 91}));  // one row: left only
  EXPECT_EQ(PersistBoxRect(TGridRect{32, 62, 61, 91}), (TGridRect{50, 80, 61, 91}));
}

}  // namespace
}  // namespace zrv
