// Arithmetic of the graphic window's second source and persistence
// envelope: the zoom mapping in both directions with its carried
// remainders, the common start, the mapping of read values to columns, the
// marking of persistence rows and the split of a draw at the sweep's wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "views/GraphicPersist.h"
#include "views/GraphicZoom.h"

namespace zrv {
namespace {

TZoomInput Input(int32_t i1, int32_t i2, int32_t d, int32_t new1, int32_t new2, bool follows = false) {
  TZoomInput in;
  in.I1 = i1;
  in.I2 = i2;
  in.Z = 100;
  in.D = d;
  in.New1 = new1;
  in.New2 = new2;
  in.SensorFollows = follows;
  return in;
}

std::vector<int32_t> Repeat(int32_t value, int32_t n) {
  return std::vector<int32_t>(static_cast<std::size_t>(n), value);
}

TEST(GraphicZoom, TablesOfOneTick) {
  struct Case {
    const char* name;
    TZoomInput in;
    int32_t read2, cols, span;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      // Ten faster second-source values per column: one column, ten read.
      {"1000/100", Input(1000, 100, 40, 1, 10), 10, 1, 1, {40}},
      // Each slower second-source value fills ten columns.
      {"100/1000", Input(100, 1000, 40, 10, 1), 1, 10, 1, Repeat(40, 10)},
      {"equal", Input(1000, 1000, 40, 3, 3), 3, 3, 3, {40, 41, 42}},
      // A sensor that delivered nothing repeats its last value.
      {"sensor silent", Input(1000, 1000, 50, 3, 0, true), 0, 3, 1, Repeat(49, 3)},
      // Entries across the ring's wrap: the span counts forward, not 2048.
      {"wrap", Input(1000, 1000, 2046, 4, 4), 4, 4, 4, {2046, 2047, 0, 1}},
      // An unknown interval maps nothing (instead of looping for ever).
      {"no interval", Input(0, 1000, 40, 3, 3), 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    TZoomState state;
    TZoomRing ring{};
    const TZoomResult r = CalcZoom(state, c.in, ring);
    EXPECT_EQ(r.Read2, c.read2) << c.name;
    EXPECT_EQ(r.Cols, c.cols) << c.name;
    EXPECT_EQ(r.ZoomValues, c.values) << c.name;
    if (!c.values.empty()) {
      EXPECT_EQ(r.Span, c.span) << c.name;
    }
    // The ring holds the columns from FirstZoomIndex on.
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(ring[100 + i], c.values[i]) << c.name;
  }
}

TEST(GraphicZoom, FasterSecondSourceShowsEveryTenthValueTickAfterTick) {
  TZoomState state;
  TZoomRing ring{};
  int32_t d = 0, z = 0;
  std::vector<int32_t> shown;
  for (int tick = 0; tick < 5; ++tick) {
    TZoomInput in = Input(1000, 100, d, 1, 10);
    in.Z = z;
    const TZoomResult r = CalcZoom(state, in, ring);
    ASSERT_EQ(r.Cols, 1);
    ASSERT_EQ(r.Read2, 10);
    shown.push_back(r.ZoomValues[0]);
    d += r.Read2;
    z += r.Cols;
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{0, 10, 20, 30, 40}));
  EXPECT_EQ(state.Rest, 0);
}

TEST(GraphicZoom, SlowerSecondSourceCarriesTheRestOfAnInterval) {
  TZoomState state;
  TZoomRing ring{};
  // Half a second-source interval in the first tick: five columns of value
  // 7, nothing consumed, 500 ms carried.
  TZoomResult r = CalcZoom(state, Input(100, 1000, 7, 5, 1), ring);
  EXPECT_EQ(r.ZoomValues, Repeat(7, 5));
  EXPECT_EQ(r.Read2, 0);
  EXPECT_EQ(state.Rest, 500);
  // The rest of its interval: five more columns of value 7, then it is consumed.
  r = CalcZoom(state, Input(100, 1000, 7, 5, 1), ring);
  EXPECT_EQ(r.ZoomValues, Repeat(7, 5));
  EXPECT_EQ(r.Read2, 1);
  EXPECT_EQ(state.Rest, 0);
  r = CalcZoom(state, Input(100, 1000, 8, 10, 1), ring);
  EXPECT_EQ(r.ZoomValues, Repeat(8, 10));
}

TEST(GraphicZoom, ResultValuesOnePerColumn) {
  const std::vector<double> read = {10, 11, 12};
  int32_t failed = 0;
  EXPECT_EQ(ZoomResultValues(read, 5, {5, 5, 6, 7}, failed), (std::vector<double>{10, 10, 11, 12}));
  EXPECT_EQ(failed, -1);
  // Across the ring's wrap.
  EXPECT_EQ(ZoomResultValues(read, 2047, {2047, 0, 1}, failed), (std::vector<double>{10, 11, 12}));
  // An index beyond the values read cuts the array there.
  EXPECT_EQ(ZoomResultValues(read, 5, {5, 8, 6}, failed), (std::vector<double>{10}));
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(ZoomResultValues({}, 5, {5}, failed).empty());
  EXPECT_EQ(failed, 0);
}

TEST(GraphicZoom, CommonStartTrimsTheLongerSource) {
  struct Case {
    const char* name;
    TCommonStartBase b1, b2;
    int32_t count1, dataX1, count2, dataX2;
  };
  const Case cases[] = {
      // 500 s against 200 s: the first loses its 300 oldest values.
      {"first longer", {false, 1000, 500, 100}, {false, 1000, 200, 7}, 200, 400, 200, 7},
      {"second longer", {false, 1000, 200, 7}, {false, 1000, 500, 2000}, 200, 7, 200, 252},
      {"both QMJ", {true, 1000, 500, 1}, {true, 1000, 200, 2}, 500, 1, 200, 2},
      // Only the first QMJ: the second ends within one of its intervals.
      {"first QMJ", {true, 1000, 100, 1}, {false, 100, 1500, 0}, 100, 1, 1000, 500},
      {"second QMJ", {false, 100, 1500, 0}, {true, 1000, 100, 1}, 1000, 500, 100, 1},
      {"intervals differ", {false, 1000, 10, 0}, {false, 100, 105, 0}, 10, 0, 100, 5},
      // A source whose interval is not known yet: nothing to compare.
      {"no interval", {false, 0, 10, 0}, {false, 1000, 5, 0}, 10, 0, 5, 0},
  };
  for (const Case& c : cases) {
    TCommonStartBase b1 = c.b1, b2 = c.b2;
    TrimCommonStart(b1, b2);
    EXPECT_EQ(b1.Count, c.count1) << c.name;
    EXPECT_EQ(b1.DataX, c.dataX1) << c.name;
    EXPECT_EQ(b2.Count, c.count2) << c.name;
    EXPECT_EQ(b2.DataX, c.dataX2) << c.name;
  }
}

// ---- Persistence ----

bool Marked(const TPersistInfo& p, int32_t channel, int32_t column, int32_t row) {
  const TPersistColumn& c = p.Buffers[static_cast<std::size_t>(channel)][static_cast<std::size_t>(column)];
  return (static_cast<uint32_t>(c[static_cast<std::size_t>(row / 32)]) >> (row % 32)) & 1u;
}

int32_t MarkedRows(const TPersistInfo& p, int32_t channel, int32_t column) {
  int32_t n = 0;
  for (const int32_t w : p.Buffers[static_cast<std::size_t>(channel)][static_cast<std::size_t>(column)])
    n += __builtin_popcount(static_cast<uint32_t>(w));
  return n;
}

TEST(GraphicPersist, RowsClampOffScalePointsOneRowApart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double v;
    int32_t channel, mitte, row;
  };
  const Case cases[] = {
      {900, 3, 600, 3},                                         // far above: row 3
      {-900, 3, 600, 1197},                                     // far below: row 2 x 600 - 3
      {900, 4, 600, 4},                                         // the next channel one row lower
      {80, 1, 600, 520},    {0.5, 1, 600, 600},                 // ties to even
      {1.5, 1, 600, 598},   {nan, 1, 600, -1},  {0, 3, 2, -1},  // a centre smaller than the channel number
  };
  for (const Case& c : cases)
    EXPECT_EQ(PersistRow(c.v, c.channel, c.mitte), c.row) << c.v << " " << c.channel;
}

TEST(GraphicPersist, MarkingRunsAndTheSecondPass) {
  TPersistInfo p;
  EXPECT_FALSE(p.HasBuffer(2));
  p.CreateBuffer(2, 10, 1200);
  ASSERT_TRUE(p.HasBuffer(2));
  EXPECT_EQ(p.Buffers[2][0].size(), 1200u / 32 + 1);
  // Row 520, then row 500: the second column holds the whole edge.
  PersistMarkValues(p, 2, {80, 100}, 0, 10, 600);
  EXPECT_TRUE(Marked(p, 2, 0, 520));
  EXPECT_EQ(MarkedRows(p, 2, 0), 1);
  EXPECT_EQ(MarkedRows(p, 2, 1), 21);
  EXPECT_TRUE(Marked(p, 2, 1, 500) && Marked(p, 2, 1, 520));
  EXPECT_FALSE(p.HasData[2]);  // the first pass over empty columns
  // A gap starts a new run; the sweep wraps onto marked columns.
  PersistMarkValues(p, 2, {std::numeric_limits<double>::quiet_NaN(), 0, 0}, 8, 10, 600);
  EXPECT_EQ(MarkedRows(p, 2, 8), 0);
  EXPECT_EQ(MarkedRows(p, 2, 9), 1);
  EXPECT_EQ(MarkedRows(p, 2, 0), 2);  // row 520 of the first pass and row 600
  EXPECT_TRUE(p.HasData[2]);
  // Clearing keeps the size and HasData.
  p.Clear(2);
  EXPECT_EQ(p.Buffers[2].size(), 10u);
  EXPECT_EQ(MarkedRows(p, 2, 1), 0);
  EXPECT_EQ(p.LastRow[2], -1);
  EXPECT_TRUE(p.HasData[2]);
}

TEST(GraphicPersist, ColumnsBeyondTheBufferAreSkipped) {
  TPersistInfo p;
  p.CreateBuffer(1, 5, 100);
  // A plot of 8 columns over a buffer of 5: columns 5 and 6 mark nothing.
  PersistMarkValues(p, 1, {0, 0, 0, 0}, 3, 8, 50);
  EXPECT_EQ(p.Buffers[1].size(), 5u);
  EXPECT_EQ(MarkedRows(p, 1, 3), 1);
  EXPECT_EQ(MarkedRows(p, 1, 4), 1);
  // Channels outside 1..24 have no buffer.
  p.CreateBuffer(25, 5, 100);
  PersistMark(p, 0, 0, 0);
  EXPECT_FALSE(p.HasBuffer(25));
}

TEST(GraphicPersist, DrawRangesSplitAtTheWrap) {
  using R = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(PersistDrawRanges(790, 20, 800), (R{{790, 10}, {0, 10}}));
  EXPECT_EQ(PersistDrawRanges(10, 5, 800), (R{{10, 5}}));
  EXPECT_EQ(PersistDrawRanges(790, 10, 800), (R{{790, 10}}));
  EXPECT_EQ(PersistDrawRanges(0, 900, 800), (R{{0, 800}}));
  EXPECT_EQ(PersistDrawRanges(790, 800, 800), (R{{790, 10}, {0, 790}}));
  EXPECT_TRUE(PersistDrawRanges(0, 5, 0).empty());
}

}  // namespace
}  // namespace zrv
