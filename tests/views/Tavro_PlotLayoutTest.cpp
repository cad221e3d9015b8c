// Arithmetic of the strip chart by tables: frame widths, grid division and
// rows, column wrap, SI prefixes, label texts, the row of a value, the
// strokes of a channel's line and the marks of a persistence column.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "views/Tavro_PlotLayout.h"

namespace zrv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PlotLayout, CalcPlotWidths) {
  struct Case {
    int32_t width, height, step;
    TPlotFrame frame;
    int32_t columns;
  };
  const Case cases[] = {
      // The default control: one division each way.
      {320, 250, 0, {220, 110, 316, 316}, 312},
      // A large step keeps the frame and leaves a margin 516..591.
      {600, 400, 256, {370, 185, 516, 592}, 512},
      // A small step shrinks the frame to the data columns.
      {600, 400, 20, {370, 185, 584, 584}, 580},
      // A remainder below 5 keeps the full frame width: 771 mod 256 = 3.
      {779, 250, 256, {220, 110, 772, 775}, 768},
      {264, 250, 256, {220, 110, 260, 260}, 256},
      // Ties of the zero line round to even: 221 x 0.5 = 110.5 gives 110.
      {320, 251, 0, {221, 110, 316, 316}, 312},
      {320, 253, 0, {223, 112, 316, 316}, 312},
      // Too small for a chart: nothing negative reaches the column count.
      {3, 10, 256, {-20, -10, 4, -1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + std::to_string(c.step));
    const TPlotFrame f = CalcPlotWidths(c.width, c.height, c.step);
    EXPECT_EQ(f.PlotBottom, c.frame.PlotBottom);
    EXPECT_EQ(f.CenterY, c.frame.CenterY);
    EXPECT_EQ(f.PointRight, c.frame.PointRight);
    EXPECT_EQ(f.FrameRight, c.frame.FrameRight);
    EXPECT_EQ(PlotColumns(f), c.columns);
  }
}

TEST(PlotLayout, GridDivisionAndRows) {
  EXPECT_EQ(GridDivision(110), (TGridDivision{1, 100, 1}));
  EXPECT_EQ(GridDivision(185), (TGridDivision{1, 100, 1}));
  EXPECT_EQ(GridDivision(250), (TGridDivision{2, 100, 1}));
  // Below one division: one row each way at 50 pixels.
  EXPECT_EQ(GridDivision(99), (TGridDivision{1, 50, 2}));
  EXPECT_EQ(GridDivision(0), (TGridDivision{1, 50, 2}));
  EXPECT_EQ(GridDivision(-7), (TGridDivision{1, 50, 2}));

  const TGridDivision d = GridDivision(110);
  EXPECT_EQ(GridRowY(110, 1, d), 10);
  EXPECT_EQ(GridRowY(110, 0, d), 110);
  EXPECT_EQ(GridRowY(110, -1, d), 210);
  const TGridDivision half = GridDivision(80);
  EXPECT_EQ(GridRowY(80, 1, half), 30);
  EXPECT_EQ(GridRowY(80, -1, half), 130);
}

// The value label of every grid row stays clear of the axis titles on the
// top and bottom frame lines and inside the chart, from the default size up.
TEST(PlotLayout, AxisLabelsClearOfTheTitles) {
  for (const int32_t height : {215, 250, 300, 421, 700, 1000}) {
    for (const int32_t text : {13, 16, 20}) {
      const TPlotFrame f = CalcPlotWidths(600, height, 0);
      const TGridDivision div = GridDivision(f.CenterY);
      const int32_t h = HalfTextHeight(text);
      const int32_t titleTop = kPlotTop - h;
      const int32_t titleBottom = f.PlotBottom - h;
      for (int32_t i = -div.N; i <= div.N; ++i) {
        const int32_t row = GridRowY(f.CenterY, i, div);
        const int32_t top = AxisLabelTop(row, text, f);
        const std::string where =
            std::to_string(height) + "/" + std::to_string(text) + " row " + std::to_string(i);
        EXPECT_GE(top, titleTop + text) << where;
        EXPECT_LE(top + text, titleBottom) << where;
        EXPECT_LE(std::abs(top + h - row), text) << where;  // still beside its row
      }
    }
  }
  // Rows away from the frame lines are centred on their row.
  const TPlotFrame f = CalcPlotWidths(600, 700, 0);
  EXPECT_EQ(AxisLabelTop(f.CenterY, 16, f), f.CenterY - 8);
}

TEST(PlotLayout, WrapColumn) {
  struct Case {
    int64_t x;
    int32_t columns, wrapped;
  };
  const Case cases[] = {
      {0, 512, 0},
      {511, 512, 511},
      {512, 512, 0},
      {1030, 512, 6},
      {int64_t{1} << 40, 512, 0},  // a long run wraps without counting down
      {-1, 512, 511},
      {5, 0, 0},
      {5, -3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapColumn(c.x, c.columns), c.wrapped) << c.x << " / " << c.columns;
}

TEST(PlotLayout, PlotPrefix) {
  struct Case {
    double value;
    bool percent;
    const char* prefix;
    double factor;
  };
  const Case cases[] = {
      {2e6, false, " M", 9.999999974752427e-7},
      {999999.9, false, " M", 9.999999974752427e-7},
      {1000, false, " k", 0.0010000000474974513},
      // The thresholds are extended-precision numbers: the double nearest to
      // 999.9 (or 0.999) lies just below them.
      {999.9, false, " ", 1},
      {999.9000001, false, " k", 0.0010000000474974513},
      {1, false, " ", 1},
      {0.999, false, " m", 1000},
      {0.9990001, false, " ", 1},
      {0.002, false, " m", 1000},
      {9.99e-4, false, " m", 1000},
      {5e-6, false, " \xC2\xB5", 1e6},
      {5e-8, false, " n", 1e9},
      {1e-12, false, " p", 1e12},
      {0, false, " p", 1e12},
      {kNaN, false, " p", 1e12},
      {2e6, true, " ", 1},
  };
  for (const Case& c : cases) {
    const TPlotPrefix p = PlotPrefix(c.value, c.percent);
    EXPECT_EQ(p.Prefix, c.prefix) << c.value;
    EXPECT_EQ(p.Factor, c.factor) << c.value;
  }
}

TEST(PlotLayout, LabelDecimals) {
  const TFormatSettings fs;
  EXPECT_EQ(LabelDecimals(0.1, 10.5, fs), 1);  // "0.1" has three characters
  EXPECT_EQ(LabelDecimals(0.002, 0, fs), 3);
  EXPECT_EQ(LabelDecimals(2, 10.25, fs), 2);  // from the centre value
  EXPECT_EQ(LabelDecimals(5, 21, fs), 0);
  // A scale of 0 ("0") or in exponent form stays within 0..18.
  EXPECT_EQ(LabelDecimals(0, 0, fs), 0);
  EXPECT_EQ(LabelDecimals(kNaN, 0, fs), 1);  // "NAN"
  EXPECT_GE(LabelDecimals(1e-30, 0, fs), 0);
}

// Axis with a scale set as the chart sets it.
TYInfo Axis(double unitsPerDiv, bool percent = false, bool absolute = false, double center = 0) {
  TYInfo y;
  y.UnitsPerDiv = unitsPerDiv;
  y.Percent = percent;
  y.Absolute = absolute;
  y.CenterValue = center;
  const TPlotPrefix p = PlotPrefix(unitsPerDiv, percent);
  y.Prefix = p.Prefix;
  y.PrefixFactor = p.Factor;
  y.Decimals = LabelDecimals(unitsPerDiv, center, TFormatSettings{});
  return y;
}

TEST(PlotLayout, AxisLabelTexts) {
  const TFormatSettings point;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  const TGridDivision one = GridDivision(110);
  const TGridDivision half = GridDivision(80);
  struct Case {
    const char* name;
    TYInfo axis;
    TGridDivision div;
    const TFormatSettings* fs;
    std::vector<std::string> rows;  // i = -N .. N
  };
  const Case cases[] = {
      {"milli", Axis(0.002), one, &point, {" -2", "0", " 2"}},
      {"nano", Axis(5e-8), one, &point, {" -50", "0", " 50"}},
      {"mega", Axis(2e6), one, &point, {" -2", "0", " 2"}},
      {"half division", Axis(0.002), half, &point, {" -1", "0", " 1"}},
      {"absolute", Axis(0.1, false, true, 10.5), one, &point, {" 10.4", " 10.5", " 10.6"}},
      {"absolute comma", Axis(0.1, false, true, 10.5), one, &comma, {" 10,4", " 10,5", " 10,6"}},
      {"absolute milli", Axis(0.002, false, true, 1), one, &point, {" 0.998", " 1.000", " 1.002"}},
      {"percent", Axis(2e-9, true), one, &point, {"-2E-09", "0", "2E-09"}},
      {"tiny", Axis(5e-13), one, &point, {"-5E-01", "0", "5E-01"}},
      {"huge", Axis(2e9), one, &point, {"-2E+03", "0", "2E+03"}},
      {"zero scale", Axis(0), one, &point, {"0", "0", "0"}},
      {"nan scale", Axis(kNaN), one, &point, {"NAN", "0", "NAN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows;
    for (int32_t i = -c.div.N; i <= c.div.N; ++i) rows.push_back(AxisLabelText(c.axis, i, c.div, *c.fs));
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(PlotLayout, AxisTitles) {
  TYInfo y = Axis(0.002);
  y.UnitText = "s";
  EXPECT_EQ(AxisTitleText(y), " ms");
  y.Absolute = true;
  EXPECT_EQ(AxisTitleText(y), "s");
}

TEST(PlotLayout, TimeLabels) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  struct Case {
    int32_t p, interval;
    const TFormatSettings fs;
    const char* text;
  };
  const Case cases[] = {
      {0, 1, {}, "0s"},        {100, 1, {}, "0.1s"},    {200, 1, {}, "0.2s"},
      {100, 1, comma, "0,1s"}, {300, 5, {}, "1.5s"},    {100, 1000, {}, "100s"},
      {0, 1000, {}, "0s"},     {200, 1000, {}, "200s"}, {100, 15, {}, "2s"},  // 1.5 rounds to even
      {300, 15, {}, "4s"},                                                    // 4.5 rounds to even
      {0, 0, {}, "0"},         {100, 0, {}, "100"},     {200, 0, {}, "200"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeLabelText(c.p, c.interval, c.fs), c.text) << c.p << "/" << c.interval;
}

TEST(PlotLayout, ValueToY) {
  const TPlotFrame f = CalcPlotWidths(320, 250, 0);  // PlotBottom 220, CenterY 110
  struct Case {
    double v;
    int32_t channel;
    bool valid;
    int32_t y;
  };
  const Case cases[] = {
      {0, 1, true, 110},    {50, 1, true, 60},      {-50, 1, true, 160},
      {2.5, 1, true, 108},  // ties to even
      {1e6, 3, true, 11},   {-1e6, 3, true, 217},   {102, 3, true, 11},
      {101.6, 3, true, 8},  {-110, 5, true, 220},   {-110.5, 5, true, 215},
      {kInf, 26, true, 34}, {-kInf, 26, true, 194}, {kNaN, 1, false, -1},
  };
  for (const Case& c : cases) {
    int32_t y = -1;
    EXPECT_EQ(ValueToY(c.v, c.channel, f, y), c.valid) << c.v;
    if (c.valid) {
      EXPECT_EQ(y, c.y) << c.v;
    }
  }
}

using Strokes = std::vector<TPlotStroke>;

TEST(PlotLayout, TraceContinuesTheLine) {
  const TPlotFrame f = CalcPlotWidths(320, 250, 0);
  int32_t lastY = -1;
  bool newLine = true;
  // A new line starts with a point.
  TTraceResult r = TraceValues({0, 10}, 50, 1, f, lastY, newLine);
  EXPECT_EQ(r.Strokes, (Strokes{{50, 110, 50, 110}, {50, 110, 51, 100}}));
  EXPECT_EQ(r.EndX, 52);
  EXPECT_FALSE(r.Wrapped);
  EXPECT_EQ(lastY, 100);
  EXPECT_FALSE(newLine);
  // The next call goes on from the remembered row.
  r = TraceValues({20}, 52, 1, f, lastY, newLine);
  EXPECT_EQ(r.Strokes, (Strokes{{51, 100, 52, 90}}));
  // Without a remembered row the line comes from the zero line.
  lastY = -1;
  r = TraceValues({20}, 60, 1, f, lastY, newLine);
  EXPECT_EQ(r.Strokes, (Strokes{{59, 110, 60, 90}}));
}

TEST(PlotLayout, TraceWrapsWithoutCrossing) {
  const TPlotFrame f = CalcPlotWidths(320, 250, 0);  // columns 4..315
  int32_t lastY = 100;
  bool newLine = false;
  const TTraceResult r = TraceValues({0, 10, 20, 30}, 314, 2, f, lastY, newLine);
  // 314, 315, then the left edge: no stroke across the chart.
  EXPECT_EQ(r.Strokes, (Strokes{{313, 100, 314, 110}, {314, 110, 315, 100}, {4, 90, 4, 90}, {4, 90, 5, 80}}));
  EXPECT_TRUE(r.Wrapped);
  EXPECT_EQ(r.EndX, 6);
  // A call that begins at the left edge starts there too.
  lastY = 50;
  const TTraceResult atEdge = TraceValues({0}, 4, 2, f, lastY, newLine);
  EXPECT_EQ(atEdge.Strokes, (Strokes{{4, 110, 4, 110}}));
  // A call that ends on the last column wraps its next column.
  const TTraceResult toEnd = TraceValues({0}, 315, 2, f, lastY, newLine);
  EXPECT_TRUE(toEnd.Wrapped);
  EXPECT_EQ(toEnd.EndX, 4);
}

TEST(PlotLayout, TraceLeavesAGapForNaN) {
  const TPlotFrame f = CalcPlotWidths(320, 250, 0);
  int32_t lastY = 110;
  bool newLine = false;
  const TTraceResult r = TraceValues({0, kNaN, kNaN, 10, 20}, 20, 1, f, lastY, newLine);
  EXPECT_EQ(r.Strokes, (Strokes{{19, 110, 20, 110}, {23, 100, 23, 100}, {23, 100, 24, 90}}));
  EXPECT_EQ(r.EndX, 25);
  EXPECT_EQ(lastY, 90);
  // A NaN at the end of a call: the next call starts a new line.
  TraceValues({kNaN}, 25, 1, f, lastY, newLine);
  EXPECT_TRUE(newLine);
  EXPECT_EQ(lastY, 90);
  const TTraceResult next = TraceValues({0}, 26, 1, f, lastY, newLine);
  EXPECT_EQ(next.Strokes, (Strokes{{26, 110, 26, 110}}));
}

using Spans = std::vector<TPersistSpan>;

TEST(PlotLayout, PersistColumnMarks) {
  struct Case {
    const char* name;
    std::vector<int32_t> column;
    int32_t top, plotBottom;
    Spans marks;
  };
  const Case cases[] = {
      {"all ones is one line", {0, -1}, 8, 220, {{40, 71}}},
      {"two bits are two pixels", {0, 0b101}, 8, 220, {{40, 40}, {42, 42}}},
      {"whole words join", {-1, -1, 1}, 40, 220, {{40, 103}, {104, 104}}},
      {"an empty word breaks the run", {-1, 0, -1}, 40, 220, {{40, 71}, {104, 135}}},
      {"a run ends at the frame", {-1, -1}, 200, 220, {{200, 219}}},
      {"bits below the frame are left out", {int32_t(0x80000001u)}, 200, 220, {{200, 200}}},
      {"stops at the bottom", {0, 1}, 200, 220, {}},
      {"above the frame only inside rows",
       {-1},
       -10,
       220,
       {{8, 8},
        {9, 9},
        {10, 10},
        {11, 11},
        {12, 12},
        {13, 13},
        {14, 14},
        {15, 15},
        {16, 16},
        {17, 17},
        {18, 18},
        {19, 19},
        {20, 20},
        {21, 21}}},
      {"far above is skipped", {-1, 1}, -60, 220, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PersistColumnMarks(c.column, c.top, c.plotBottom), c.marks);
  }
}

}  // namespace
}  // namespace zrv
