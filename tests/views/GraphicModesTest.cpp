// The graphic window's arithmetic by tables: the mode table, the range
// steps with their exponent limits, pixel offsets, the stored channel scales
// and the sweep columns.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "views/GraphicModes.h"

namespace zrv {
namespace {

TEST(GraphicModes, Table) {
  struct Case {
    int32_t mode;
    TModeScale scale;
    const char* unit;
    const char* name;
    const char* nameAvg;
    const char* caption;
    const char* captionAvg;
  };
  // Modes 8 and 255 have no entry: they fall back to 1e-3 and empty texts instead of failing.
  // gmSensor has a name but neither unit nor caption.
  const Case cases[] = {
      {gmPhase,
       {1, -9},
       "s",
       "Phase Difference",
       "Phase Average Difference",
       "Phase Difference ( Δ Chan. 1)",
       "Phase Average Difference ( Δ Chan. 1)"},
      {gmFreqAbs,
       {1, -3},
       "Hz",
       "Absolute Frequency Offset",
       "Absolute Frequency Avg. Offset",
       "Absolute Frequency Offset",
       "Absolute Frequency Avg. Offset"},
      {gmFreqRel,
       {1, -9},
       "%",
       "Relative Frequency Offset",
       "Relative Frequency Avg. Offset",
       "Relative Frequency Offset",
       "Relative Frequency Avg. Offset"},
      {gmSensor, {2, -2}, "", "Sensor", "Sensor", "", ""},
      {gmPhaseTrim, {1, -9}, "s", "Phase Trim", "Phase Trim Average", "Phase Trim", "Phase Trim Average"},
      {gmVKPdiff,
       {1, -8},
       "s",
       "Interval Difference",
       "Interval Difference",
       "Time Interval Difference",
       "Time Interval Difference"},
      {gmPhaseTheo, {1, -9}, "s", "Phase", "Phase Average", "Phase Residual", "Phase Residual Average"},
      {gmPhasePredecessor,
       {1, -9},
       "s",
       "Phase Predecessor Difference",
       "Phase Average Predecessor Difference",
       "Phase Difference ( Δ Chan. n-1)",
       "Phase Average Difference ( Δ Chan. n-1)"},
      {8, {1, -3}, "", "", "", "", ""},
      {255, {1, -3}, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    // The messages below do not contain the mode, so the trace names the failing row.
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(GraphicModeDefaultScale(c.mode).Mantissa, c.scale.Mantissa);
    EXPECT_EQ(GraphicModeDefaultScale(c.mode).Exponent, c.scale.Exponent);
    EXPECT_EQ(GraphicModeUnit(c.mode), c.unit);
    EXPECT_EQ(GraphicModeName(c.mode, false), c.name);
    EXPECT_EQ(GraphicModeName(c.mode, true), c.nameAvg);
    EXPECT_EQ(GraphicModeCaption(c.mode, false), c.caption);
    EXPECT_EQ(GraphicModeCaption(c.mode, true), c.captionAvg);
  }
}

TEST(GraphicModes, DoRangeSteps) {
  struct Case {
    // diff moves the mantissa one place along 1-2-5, faktor moves the exponent by a whole decade.
    int32_t mode, m, e, diff, faktor;
    int32_t m2, e2;
  };
  // Stepping past either end of 1-2-5 carries into the exponent: 5e-9 up gives 1e-8. A step that
  // would leave the limits ends on the last value inside them, so a decade up from 1e8 lands on
  // 5e8.
  const Case cases[] = {
      // 1-2-5 up and down, decades.
      {gmPhase, 5, -9, 1, 0, 1, -8},
      {gmPhase, 1, -9, 1, 0, 2, -9},
      {gmPhase, 2, -9, 1, 0, 5, -9},
      {gmPhase, 1, -9, -1, 0, 5, -10},
      {gmPhase, 2, -9, -1, 0, 1, -9},
      {gmPhase, 5, -9, -1, 0, 2, -9},
      {gmPhase, 2, -9, 0, 1, 2, -8},
      {gmPhase, 2, -9, 0, -1, 2, -10},
      // At the lowest exponent the mantissa ends at 1.
      {gmPhase, 2, -15, 0, -1, 1, -15},
      {gmPhase, 1, -15, -1, 0, 1, -15},
      // At the highest it ends at 5.
      {gmPhase, 5, 8, 1, 0, 5, 8},
      {gmPhase, 1, 8, 0, 1, 5, 8},
      // gmFreqRel stops at 10^-1.
      {gmFreqRel, 5, -1, 1, 0, 5, -1},
      {gmFreqRel, 2, -1, 0, 1, 5, -1},
      {gmFreqRel, 2, -2, 0, 1, 2, -1},
      // gmSensor stops at 10^-3 below, gmVKPdiff at 10^-11.
      {gmSensor, 1, -3, -1, 0, 1, -3},
      {gmSensor, 5, -3, 0, -1, 1, -3},
      {gmVKPdiff, 1, -11, -1, 0, 1, -11},
      {gmVKPdiff, 1, -10, -1, 0, 5, -11},
      {gmPhaseTheo, 1, -15, -1, 0, 1, -15},
  };
  for (const Case& c : cases) {
    int32_t m = c.m, e = c.e;
    GraphicRangeStep(m, e, c.diff, c.faktor, GraphicRangeLimits(c.mode));
    EXPECT_EQ(m, c.m2) << c.mode << ": " << c.m << "e" << c.e << " " << c.diff << "/" << c.faktor;
    EXPECT_EQ(e, c.e2) << c.mode << ": " << c.m << "e" << c.e << " " << c.diff << "/" << c.faktor;
  }
  EXPECT_EQ(GraphicRangeLimits(gmSensor), (TRangeLimits{-3, 8}));
  EXPECT_EQ(GraphicRangeLimits(gmVKPdiff), (TRangeLimits{-11, 8}));
  EXPECT_EQ(GraphicRangeLimits(gmFreqRel), (TRangeLimits{-15, -1}));
  EXPECT_EQ(GraphicRangeLimits(gmFreqAbs), (TRangeLimits{-15, 8}));
}

TEST(GraphicModes, PixelOffsets) {
  TScaleInfo s;
  s.SetScale(1, -9);
  struct Case {
    int32_t mode;
    double v, center, centerLine;
    int32_t m, e;
    double rows;
  };
  // One division is 100 rows, and the unit of the value depends on the mode. gmPhaseTheo: 1500 -
  // 1000 = 500 ps is half of a 1 ns division, so 50 rows. gmSensor: 21.5 - 21.0 = 0.5 fills one
  // division of 5e-1, so 100 rows.
  const Case cases[] = {
      {gmFreqRel, 2e-9, 0, 0, 1, -9, 200},  // two divisions
      {gmPhase, 500, 0, 0, 1, -9, 50},      // 500 ps at 1 ns per division
      {gmPhasePredecessor, -250, 0, 0, 1, -9, -25},
      {gmPhaseTheo, 1500, 1000, 0, 1, -9, 50},
      {gmPhaseTrim, 2e3, 0, 0, 2, -9, 100},
      {gmVKPdiff, 20, 0, 0, 1, -8, 200},  // 20 ns at 10 ns per division
      {gmFreqAbs, 0.0105, 0.01, 0, 1, -3, 50},
      {gmSensor, 21.5, 99, 21.0, 5, -1, 100},  // around the centre line, not the centre
  };
  for (const Case& c : cases) {
    TScaleInfo sc;
    sc.SetScale(c.m, c.e);
    sc.Center = c.center;
    sc.CenterLine = c.centerLine;
    EXPECT_NEAR(GraphicPixelOffset(c.mode, c.v, sc), c.rows, 1e-9) << c.mode;
  }
  // Large phases keep sub-ps centres (extended precision).
  TScaleInfo big;
  // A division is 1 ps here, so half a picosecond above the centre is 50 rows. Converting 1e15 ps
  // to 1000 s in plain double before subtracting would leave steps of about 0.11 ps, or 11 rows,
  // far outside the tolerance.
  big.SetScale(1, -12);
  big.Center = 1e15;
  EXPECT_NEAR(GraphicPixelOffset(gmPhase, 1e15 + 0.5, big), 50, 1e-6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN marks a value that cannot be placed: a NaN input passes through, and a mode without a
  // conversion gives NaN even for a finite value. A 0 would look like a point on the centre.
  EXPECT_TRUE(std::isnan(GraphicPixelOffset(gmPhase, nan, s)));
  EXPECT_TRUE(std::isnan(GraphicPixelOffset(8, 1.0, s)));
}

// gmVKPdiff and gmPhaseTheo keep the requested scale, while gmPhase falls back to hsNone. So does
// an unknown scale such as 7 or -1, even in a mode that has scales.
TEST(GraphicModes, EffectiveHorizontalScale) {
  EXPECT_EQ(GraphicEffectiveHScale(gmVKPdiff, hsShort), hsShort);
  EXPECT_EQ(GraphicEffectiveHScale(gmPhaseTheo, hsLong), hsLong);
  EXPECT_EQ(GraphicEffectiveHScale(gmPhase, hsLong), hsNone);
  EXPECT_EQ(GraphicEffectiveHScale(gmVKPdiff, 7), hsNone);
  EXPECT_EQ(GraphicEffectiveHScale(gmVKPdiff, -1), hsNone);
}

TEST(GraphicModes, StoredScales) {
  TFormatSettings dot;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  struct Case {
    const char* text;
    const TFormatSettings* fs;
    TScaleParse parse;
    TStoredScale scale;
  };
  // Fewer than four fields is Short, a field that does not convert is Bad. The last field is a
  // whole number, so 1.5 is Bad; a fifth field is ignored. With the comma settings, "21,5" must
  // stay one field although fields are separated by commas too.
  const Case cases[] = {
      {"2, -6, 21.5, 1", &dot, TScaleParse::Full, {2, -6, 21.5, 1}},
      {"2, -6, 21,5, 1", &comma, TScaleParse::Full, {2, -6, 21.5, 1}},
      {"5, -9, 21.5, -3", &comma, TScaleParse::Full, {5, -9, 21.5, -3}},  // either separator reads
      {"1, -3, 0, 0, extra", &dot, TScaleParse::Full, {1, -3, 0, 0}},
      {"2, -6", &dot, TScaleParse::Short, {}},
      {"", &dot, TScaleParse::Short, {}},
      {"x, -6, 1.0, 0", &dot, TScaleParse::Bad, {}},
      {"2, -6, abc, 0", &dot, TScaleParse::Bad, {}},
      {"2, -6, 1.0, 1.5", &dot, TScaleParse::Bad, {}},
  };
  for (const Case& c : cases) {
    // The sevens differ from the expected values of each Full case, so a field left unwritten
    // shows up.
    TStoredScale s{7, 7, 7, 7};
    EXPECT_EQ(ParseScaleSetting(c.text, *c.fs, s), c.parse) << c.text;
    if (c.parse != TScaleParse::Full) continue;
    EXPECT_EQ(s.Mantissa, c.scale.Mantissa) << c.text;
    EXPECT_EQ(s.Exponent, c.scale.Exponent) << c.text;
    EXPECT_DOUBLE_EQ(s.AvgValue, c.scale.AvgValue) << c.text;
    EXPECT_EQ(s.OffsetDiv, c.scale.OffsetDiv) << c.text;
  }
  TScaleInfo s;
  s.SetScale(2, -6);
  s.AvgValue = 21.5;
  s.OffsetDiv = 1;
  EXPECT_EQ(FormatScaleSetting(s, dot), "2, -6, 21.5, 1");
  EXPECT_EQ(FormatScaleSetting(s, comma), "2, -6, 21,5, 1");
  TStoredScale back;
  EXPECT_EQ(ParseScaleSetting(FormatScaleSetting(s, dot), dot, back), TScaleParse::Full);
  EXPECT_DOUBLE_EQ(back.AvgValue, 21.5);

  const std::pair<int32_t, int32_t> clamps[] = {{-5, 0}, {0, 0}, {3, 3}, {24, 24}, {25, 24}, {100000, 24}};
  for (const auto& [in, out] : clamps) EXPECT_EQ(ClampRangeChannels(in), out) << in;
}

TEST(GraphicModes, SweepColumns) {
  struct Case {
    int32_t plotX, count, columns, next;
    bool wrapped;
  };
  // The next column is (plotX + count) modulo columns: 480 + 30 gives 10. Reaching the end exactly
  // counts as a wrap, so 499 + 1 gives 0, and 100 + 1200 passes the end twice but sets the same
  // single flag. Zero columns must not lead to a division.
  const Case cases[] = {
      {480, 30, 500, 10, true}, {0, 30, 500, 30, false},     {499, 1, 500, 0, true},
      {10, 0, 500, 10, false},  {100, 1200, 500, 300, true}, {5, 3, 0, 0, false},  // no columns
  };
  for (const Case& c : cases) {
    const TSweepStep s = AdvanceSweep(c.plotX, c.count, c.columns);
    EXPECT_EQ(s.PlotX, c.next) << c.plotX << "+" << c.count;
    EXPECT_EQ(s.Wrapped, c.wrapped) << c.plotX << "+" << c.count;
  }
  int32_t p1 = 600, p2 = 0;
  // One position beyond the new width is enough to move both to 80 percent of it: 0.8 x 400 = 320,
  // even for p2, which was at 0.
  EXPECT_TRUE(ShrinkSweep(p1, p2, 400));
  EXPECT_EQ(p1, 320);
  EXPECT_EQ(p2, 320);
  p1 = 300;
  p2 = 350;
  EXPECT_FALSE(ShrinkSweep(p1, p2, 400));
  EXPECT_EQ(p1, 300);
  p1 = 10;
  p2 = 403;
  EXPECT_TRUE(ShrinkSweep(p1, p2, 402));  // 321.6 -> 322
  EXPECT_EQ(p1, 322);
  p1 = 10;
  // p2 carries over from the call before; both positions lie beyond 5 columns, and 0.8 x 5 = 4.
  EXPECT_TRUE(ShrinkSweep(p1, p2, 5));
  EXPECT_EQ(p1, 4);
}

}  // namespace
}  // namespace zrv
