// Arithmetic of the Allan plot by tables: plot area and tau x, grid rows of a
// scale, the auto range's hysteresis, manual scale and scale type, value to
// pixel, decade and tau labels, which small labels fit, and the strokes of
// curves and envelopes with their clamping to the plot.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "views/Tavro_AllanPlotLayout.h"

namespace zrv {
namespace {

constexpr int32_t kUnsetMin = kPowerMinUnset;
constexpr int32_t kUnsetMax = kPowerMaxUnset;

// A 689 x 450 plot: area (60, 40) .. (654, 400), 99 pixels per tau decade.
TAllanPlotModel Model(int32_t width = 689, int32_t height = 450) {
  TAllanPlotModel m;
  m.SetSize(width, height);
  return m;
}

// Auto scale of powerMin..powerMax through one redraw.
void ApplyAuto(TAllanPlotModel& m, int32_t lastTau, int32_t powerMin, int32_t powerMax) {
  m.BeginMinMax();
  m.SetMinMax(lastTau, powerMin, powerMax);
  m.EndMinMax();
}

TEST(AllanPlotLayout, TauLadder) {
  const double expected[kAllanTauCount] = {1,   2,   5,   10,  20,  50,  100, 200, 500, 1e3,
                                           2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6};
  for (int32_t i = 0; i < kAllanTauCount; ++i) EXPECT_EQ(AllanTau(i), expected[i]) << i;
  EXPECT_EQ(AllanTau(-1), 0);
  EXPECT_EQ(AllanTau(19), 0);
}

TEST(AllanPlotLayout, AreaAndTauPositions) {
  struct Case {
    int32_t width, height;
    TAllanArea area;
  };
  const Case cases[] = {
      {689, 450, {40, 400, 60, 654}},  // plot width 594: 99 per decade
      {690, 450, {40, 400, 60, 660}}, {695, 451, {40, 401, 60, 660}},
      {90, 100, {40, 50, 60, 60}},  // no width
      {80, 100, {40, 50, 60, 54}},  // (80 - 90) div 6 is -1: a plot width below 0
      {40, 60, {40, 10, 60, 12}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AllanPlotArea(c.width, c.height), c.area) << c.width << "x" << c.height;

  const auto x = AllanXPixels(AllanPlotArea(689, 450));
  const int32_t expected[kAllanTauCount] = {60,  90,  129, 159, 189, 228, 258, 288, 327, 357,
                                            387, 426, 456, 486, 525, 555, 585, 624, 654};
  for (int32_t i = 0; i < kAllanTauCount; ++i) EXPECT_EQ(x[i], expected[i]) << i;
  // No width: every point on the left edge.
  for (const int32_t v : AllanXPixels(AllanPlotArea(90, 100))) EXPECT_EQ(v, 60);
}

TEST(AllanPlotLayout, GridRowsOfAScale) {
  TAllanPlotModel m = Model();
  ApplyAuto(m, 3, -12, -8);
  EXPECT_EQ(m.Active(), (TAllanScale{4, 90, -12, -8}));
  EXPECT_EQ(m.YPixels(),
            (std::vector<int32_t>{400, 373, 337, 310, 283, 247, 220, 193, 157, 130, 103, 67, 40}));
  EXPECT_EQ(m.ValueY(-10), 220);
  EXPECT_EQ(m.ValueY(-12), 400);
  EXPECT_EQ(m.ValueY(-8), 40);
  EXPECT_EQ(m.ValueY(-9.5), 175);

  // 361 rows for 4 decades: 90 each, the top line one pixel below the top.
  TAllanPlotModel odd = Model(689, 451);
  ApplyAuto(odd, 3, -12, -8);
  EXPECT_EQ(odd.Active().PixelPerDekade, 90);
  EXPECT_EQ(odd.YPixels().front(), 401);
  EXPECT_EQ(odd.YPixels().back(), 41);

  // A plot lower than its decades: every row on the bottom edge.
  TAllanPlotModel low = Model(689, 93);  // 3 rows
  ApplyAuto(low, 0, -12, -8);
  EXPECT_EQ(low.Active().PixelPerDekade, 0);
  for (const int32_t y : low.YPixels()) EXPECT_EQ(y, 43);
  EXPECT_EQ(low.ValueY(-9), 43);

  // A control too low for any plot: no negative pixels per decade.
  TAllanPlotModel none = Model(689, 60);
  ApplyAuto(none, 0, -12, -8);
  EXPECT_EQ(none.Active().PixelPerDekade, 0);
}

TEST(AllanPlotLayout, DecadeCounts) {
  struct Case {
    int32_t powerMin, powerMax, decades;
  };
  const Case cases[] = {
      {-12, -8, 4},
      {-1, 0, 1},
      {-8, -8, 0},
      {-8, -12, 0},  // reversed: empty, never negative
      {kUnsetMin, -8, 0},
      {-12, kUnsetMax, 0},
      {kUnsetMin, kUnsetMax, 0},
      {std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max() - 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AllanDecades(c.powerMin, c.powerMax), c.decades) << c.powerMin << ".." << c.powerMax;
}

TEST(AllanPlotLayout, AutoRangeHysteresis) {
  struct Case {
    int32_t powerMin, powerMax;  // the next redraw needs
    int32_t activeMin, activeMax;
    bool changed;
  };
  // The plot stands at -12..-8.
  const Case cases[] = {
      {-12, -8, -12, -8, false},  // the same
      {-11, -9, -12, -8, false},  // one decade in at each end
      {-11, -8, -12, -8, false},  {-12, -9, -12, -8, false},
      {-10, -8, -10, -8, true},                              // two decades empty at the bottom
      {-12, -10, -12, -10, true},                            // and at the top
      {-13, -8, -13, -8, true},                              // grows at once
      {-12, -7, -12, -7, true},   {-11, -7, -11, -7, true},  // grows at one end, narrows at the other
      {-14, -10, -14, -10, true},
  };
  for (const Case& c : cases) {
    TAllanPlotModel m = Model();
    ApplyAuto(m, 5, -12, -8);
    m.BeginMinMax();
    m.SetMinMax(5, c.powerMin, c.powerMax);
    EXPECT_EQ(m.EndMinMax(), c.changed) << c.powerMin << ".." << c.powerMax;
    EXPECT_EQ(m.Active().PowerMin, c.activeMin) << c.powerMin << ".." << c.powerMax;
    EXPECT_EQ(m.Active().PowerMax, c.activeMax) << c.powerMin << ".." << c.powerMax;
    EXPECT_EQ(m.YPixels().size(), 3u * (c.activeMax - c.activeMin) + 1);
  }
}

TEST(AllanPlotLayout, AutoRangeOverChannels) {
  TAllanPlotModel m = Model();
  // The range of every channel widens the auto record.
  m.BeginMinMax();
  m.SetMinMax(4, -11, -9);
  m.SetMinMax(6, -13, -10);
  EXPECT_TRUE(m.EndMinMax());
  EXPECT_EQ(m.Active().PowerMin, -13);
  EXPECT_EQ(m.Active().PowerMax, -9);
  EXPECT_EQ(m.LastTau(), 6);

  // No channel with a range: the scale stays.
  m.BeginMinMax();
  EXPECT_FALSE(m.EndMinMax());
  EXPECT_EQ(m.Active().PowerMin, -13);

  // A channel without range empties the active scale: the others' range is
  // applied whole, without hysteresis.
  m.BeginMinMax();
  m.SetMinMax(6, -12, -9);
  m.SetMinMax(6, kUnsetMin, kUnsetMax);
  EXPECT_EQ(m.Active().AnzDekaden, 0);
  EXPECT_TRUE(m.EndMinMax());
  EXPECT_EQ(m.Active(), (TAllanScale{3, 120, -12, -9}));

  // Only channels without range: the plot has no scale and no grid rows.
  m.BeginMinMax();
  m.SetMinMax(-1, kUnsetMin, kUnsetMax);
  EXPECT_FALSE(m.EndMinMax());
  EXPECT_EQ(m.Active().AnzDekaden, 0);
  EXPECT_TRUE(m.YPixels().empty());
  EXPECT_EQ(m.LastTau(), -1);
}

TEST(AllanPlotLayout, ManualScaleAndScaleType) {
  TAllanPlotModel m = Model();
  ApplyAuto(m, 3, -12, -8);
  // Manual values wait while automatic is in force.
  m.SetManualScale(-15, -5);
  EXPECT_EQ(m.Manual(), (TAllanScale{10, 36, -15, -5}));
  EXPECT_EQ(m.Active().PowerMin, -12);
  EXPECT_TRUE(m.SetScaleType(stManual));
  EXPECT_FALSE(m.SetScaleType(stManual));
  EXPECT_EQ(m.Active(), (TAllanScale{10, 36, -15, -5}));
  EXPECT_EQ(m.YPixels().size(), 31u);
  // In manual mode the auto range changes nothing; a manual change is at once.
  ApplyAuto(m, 3, -20, 0);
  EXPECT_EQ(m.Active().PowerMin, -15);
  m.SetManualScale(-14, -6);
  EXPECT_EQ(m.Active(), (TAllanScale{8, 45, -14, -6}));
  // Back to automatic: the last auto range.
  EXPECT_TRUE(m.SetScaleType(stAuto));
  EXPECT_EQ(m.Active().PowerMin, -20);
  EXPECT_EQ(m.Active().PowerMax, 0);

  // Reversed or unset manual ranges are empty scales.
  const std::pair<int32_t, int32_t> empty[] = {{-5, -15}, {-8, -8}, {kUnsetMin, kUnsetMax}, {kUnsetMin, -3}};
  for (const auto& [lo, hi] : empty) {
    TAllanPlotModel e = Model();
    e.SetScaleType(stManual);
    e.SetManualScale(lo, hi);
    EXPECT_EQ(e.Manual().AnzDekaden, 0) << lo << ".." << hi;
    EXPECT_EQ(e.Manual().PixelPerDekade, 0);
    EXPECT_EQ(e.Active().AnzDekaden, 0);
    EXPECT_TRUE(e.YPixels().empty());
  }
}

TEST(AllanPlotLayout, ResetDrawAndResize) {
  TAllanPlotModel m = Model();
  ApplyAuto(m, 7, -12, -8);
  m.SetSize(689, 250);  // a new size keeps the scale, with new rows
  EXPECT_EQ(m.Active().PixelPerDekade, 40);
  EXPECT_EQ(m.YPixels().front(), 200);
  m.ResetDraw();
  EXPECT_EQ(m.LastTau(), -1);
  EXPECT_EQ(m.Active(), TAllanScale{});
  EXPECT_TRUE(m.YPixels().empty());
}

TEST(AllanPlotLayout, Labels) {
  const TFormatSettings dot;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(AllanDecadeLabel(-9, dot), "1.0E-9");
  EXPECT_EQ(AllanDecadeLabel(-12, dot), "1.0E-12");
  EXPECT_EQ(AllanDecadeLabel(0, dot), "1.0E+0");
  EXPECT_EQ(AllanDecadeLabel(3, comma), "1,0E+3");

  const auto ms = AllanTauLabels(1, dot);
  EXPECT_EQ(ms[0], "1.0E-3");
  EXPECT_EQ(ms[1], "2.0E-3");
  EXPECT_EQ(ms[2], "5.0E-3");
  EXPECT_EQ(ms[3], "1.0E-2");
  EXPECT_EQ(ms[18], "1.0E+3");
  const auto s = AllanTauLabels(1000, dot);
  EXPECT_EQ(s[0], "1.0E+0");
  EXPECT_EQ(s[18], "1.0E+6");
  EXPECT_EQ(AllanTauLabels(100, comma)[1], "2,0E-1");
}

TEST(AllanPlotLayout, SmallGridLabelsSkippedWhenCrowded) {
  // Rows bottom first; text 12 high (h = 6): a label is drawn when its top
  // lies more than 12 pixels above the last drawn label's top.
  struct Case {
    std::vector<int32_t> rows;
    std::vector<bool> shown;
  };
  const Case cases[] = {
      // 90 pixels per decade: every label fits.
      {{400, 373, 337, 310}, {false, true, true, false}},
      // 20 per decade: "2" lies 6 above the bottom (top 388 is not above
      // 400 - 12), "5" 14 above: drawn.
      {{400, 394, 386, 380, 374, 366, 360}, {false, false, true, false, false, true, false}},
      // Rows packed together: nothing fits.
      {{100, 99, 98, 97}, {false, false, false, false}},
      {{}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AllanMinorLabelsShown(c.rows, c.rows.empty() ? 0 : c.rows[0], 12), c.shown);
}

TEST(AllanPlotLayout, SmallTauLabelsSkippedWhenCrowded) {
  const auto x = AllanXPixels(AllanPlotArea(689, 450));
  std::array<int32_t, kAllanTauCount> narrow{};
  narrow.fill(20);
  std::array<int32_t, kAllanTauCount> wide{};
  wide.fill(40);
  const auto a = AllanTauLabelsShown(x, narrow);
  const auto b = AllanTauLabelsShown(x, wide);
  for (int32_t n = 0; n < kAllanTauCount; ++n) {
    if (n % 3 == 0) {
      EXPECT_FALSE(a[n]) << n;  // decade labels are drawn apart
      EXPECT_FALSE(b[n]) << n;
    } else {
      EXPECT_TRUE(a[n]) << n;  // 20 wide fit between every point
    }
  }
  // 40 wide: the "5" label (x 129, left 109) overlaps the "2" (x 90, right
  // end 110 + 3); the next decade's "2" (x 189, left 169) fits again.
  EXPECT_TRUE(b[1]);
  EXPECT_FALSE(b[2]);
  EXPECT_TRUE(b[4]);
  EXPECT_FALSE(b[5]);
}

TEST(AllanPlotLayout, CurveStrokes) {
  TAllanPlotModel m = Model();
  ApplyAuto(m, 3, -12, -8);
  const auto& x = m.XPixels();
  // Points at -10 (y 220), -11 (310), -9 (130), -12 (400).
  std::vector<double> values(19, 0.0);
  values[0] = -10;
  values[1] = -11;
  values[2] = -9;
  values[3] = -12;
  TAllanStrokes s = AllanCurveStrokes(m, values);
  EXPECT_EQ(s.Circles, (std::vector<TAllanPoint>{{x[0], 220}, {x[1], 310}, {x[2], 130}, {x[3], 400}}));
  EXPECT_EQ(s.Lines,
            (std::vector<TAllanLine>{
                {{x[0], 220}, {x[1], 310}}, {{x[1], 310}, {x[2], 130}}, {{x[2], 130}, {x[3], 400}}}));

  // A value of 0 (sigma 1) lies above the plot: no circle, the pen moves to
  // the top edge, and the next point is joined to that edge point; a value
  // below the plot moves it to the bottom edge.
  values = std::vector<double>(19, 0.0);
  values[0] = -10;
  values[1] = 0;
  values[2] = -11;
  values[3] = -20;
  s = AllanCurveStrokes(m, values);
  EXPECT_EQ(s.Circles, (std::vector<TAllanPoint>{{x[0], 220}, {x[2], 310}}));
  EXPECT_EQ(s.Lines, (std::vector<TAllanLine>{{{x[1], 40}, {x[2], 310}}}));

  // A first value outside: the line starts at its edge.
  values[0] = 1;
  values[1] = -9;
  s = AllanCurveStrokes(m, values);
  EXPECT_EQ(s.Lines.front(), (TAllanLine{{x[0], 40}, {x[1], 130}}));

  // LastTau 0: one circle, no line.
  TAllanPlotModel one = Model();
  ApplyAuto(one, 0, -12, -8);
  s = AllanCurveStrokes(one, {-10});
  EXPECT_EQ(s.Circles.size(), 1u);
  EXPECT_TRUE(s.Lines.empty());

  // No scale or no LastTau: nothing; NaN is never drawn.
  TAllanPlotModel bare = Model();
  EXPECT_TRUE(AllanCurveStrokes(bare, {-10, -11}).Circles.empty());
  values = {-10, std::nan(""), -11};
  TAllanPlotModel three = Model();
  ApplyAuto(three, 2, -12, -8);
  s = AllanCurveStrokes(three, values);
  EXPECT_EQ(s.Circles.size(), 2u);
  // LastTau beyond the values given: only the values there are.
  TAllanPlotModel far = Model();
  ApplyAuto(far, 18, -12, -8);
  EXPECT_EQ(AllanCurveStrokes(far, {-10, -11}).Circles.size(), 2u);
}

TEST(AllanPlotLayout, EnvelopeLines) {
  TAllanPlotModel m = Model();
  ApplyAuto(m, 3, -12, -8);
  const auto& x = m.XPixels();
  auto entry = [](int32_t i, double lo, double hi) {
    TAllanPersistEntry e(i);
    e.Min = lo;
    e.Max = hi;
    return e;
  };
  std::vector<TAllanPersistEntry> entries = {entry(0, -11, -10), entry(1, -11.5, -9), entry(2, -13, -9)};
  const std::vector<TAllanLine> lines = AllanEnvelopeLines(m, entries);
  // Min curve: 310 -> 355, then -13 lies below the plot (pen to the bottom
  // edge, nothing drawn); max curve: 220 -> 130 -> 130.
  EXPECT_EQ(lines, (std::vector<TAllanLine>{
                       {{x[0], 310}, {x[1], 355}}, {{x[0], 220}, {x[1], 130}}, {{x[1], 130}, {x[2], 130}}}));
  // A first entry outside starts at the clamped edge.
  entries = {entry(0, -14, -7), entry(1, -11, -9)};
  EXPECT_EQ(AllanEnvelopeLines(m, entries),
            (std::vector<TAllanLine>{{{x[0], 400}, {x[1], 310}}, {{x[0], 40}, {x[1], 130}}}));
  EXPECT_TRUE(AllanEnvelopeLines(m, {}).empty());
  EXPECT_TRUE(AllanEnvelopeLines(m, {entry(0, -11, -10)}).empty());  // one point: no line
}

// The first decade's label moves right of the axis title "τ(s)" (ending at
// x 38 here); the others stay centred on their line.
TEST(AllanPlotLayout, TauLabelClearOfTheTitle) {
  EXPECT_EQ(AllanTauLabelLeft(60, 44, 38), 46);
  EXPECT_EQ(AllanTauLabelLeft(159, 44, 38), 137);
  EXPECT_EQ(AllanTauLabelLeft(60, 10, 38), 55);  // a narrow label centred already clear
}

}  // namespace
}  // namespace zrv
