// The strip chart on Qt's offscreen platform: pixels of its kept image
// (frame, margin, grid, sweep column, clipped points, a NaN gap, columns
// cleared across the wrap, persistence columns, messages) and its life cycle
// (redraw requests, axes, interval).
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "views/Tavro_Colors.h"
#include "views/Tavro_Plot.h"

namespace zrv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kBlack = 0x000000;
constexpr int32_t kWhite = 0xFFFFFF;
constexpr int32_t kRed = 0x0000FF;
constexpr int32_t kBlue = 0xFF0000;

QRgb Rgb(int32_t color) {
  return ToQColor(color).rgb();
}

class PlotWidgetTest : public ::testing::Test {
 protected:
  PlotWidgetTest() {
    w.OnDrawMeasurement = [this](TTavro_Plot* sender) { redraws += sender == &w ? 1 : 100; };
  }
  // Shown, as in a window: a resize reaches the chart at once.
  void Show(int width, int height, int32_t step = 0) {
    w.SetWidthStep(step);
    w.resize(width, height);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.HasImage());
    ASSERT_EQ(w.GetImage().size(), QSize(width, height));
  }
  QRgb Px(int x, int y) const { return w.GetImage().pixel(x, y); }
  // Pixels of the right axis's label column that are neither white nor grid.
  int RightLabelInk() const {
    int ink = 0;
    const int right = w.Frame().FrameRight - 8;
    for (int y = 12; y <= 20; ++y) {
      for (int x = right - 40; x < right; ++x) {
        const QRgb p = Px(x, y);
        ink += p != Rgb(kWhite) && p != Rgb(TTavro_Plot::kSilver) ? 1 : 0;
      }
    }
    return ink;
  }
  // Rows of a column that hold colour.
  std::vector<int> RowsOf(int x, int32_t color) const {
    std::vector<int> rows;
    for (int y = 0; y < w.GetImage().height(); ++y) {
      if (Px(x, y) == Rgb(color)) rows.push_back(y);
    }
    return rows;
  }

  TTavro_Plot w;
  int redraws = 0;
};

TEST_F(PlotWidgetTest, FrameMarginAndGrid) {
  Show(600, 400, 256);
  const TPlotFrame& f = w.Frame();
  EXPECT_EQ(f, (TPlotFrame{370, 185, 516, 592}));
  EXPECT_EQ(w.GetPointCount(), 512);
  for (int y = 8; y <= 370; ++y) {
    EXPECT_EQ(Px(4, y), Rgb(kBlack)) << y;
    EXPECT_EQ(Px(592, y), Rgb(kBlack)) << y;
  }
  for (int x = 60; x <= 592; ++x) EXPECT_EQ(Px(x, 370), Rgb(kBlack)) << x;
  for (int x = 60; x < 516; ++x) EXPECT_EQ(Px(x, 8), Rgb(kBlack)) << x;
  // The unused columns 516..591 are a silver margin, top row included.
  for (int x = 516; x <= 591; ++x) {
    EXPECT_EQ(Px(x, 8), Rgb(TTavro_Plot::kSilver)) << x;
    EXPECT_EQ(Px(x, 150), Rgb(TTavro_Plot::kSilver)) << x;
    EXPECT_EQ(Px(x, 369), Rgb(TTavro_Plot::kSilver)) << x;
  }
  EXPECT_EQ(Px(515, 150), Rgb(kWhite));
  // Dotted grid: columns at 104, 204, ..., rows at 85, 185, 285.
  EXPECT_EQ(Px(104, 9), Rgb(TTavro_Plot::kSilver));
  EXPECT_EQ(Px(104, 10), Rgb(kWhite));
  EXPECT_EQ(Px(504, 101), Rgb(TTavro_Plot::kSilver));
  for (int y : {85, 185, 285}) {
    EXPECT_EQ(Px(301, y), Rgb(TTavro_Plot::kSilver)) << y;
    EXPECT_EQ(Px(302, y), Rgb(kWhite)) << y;
  }
  EXPECT_EQ(Px(301, 235), Rgb(kWhite));
  // The whole chart was drawn once and the owner asked to draw its data.
  EXPECT_EQ(redraws, 1);
  EXPECT_GT(w.YInfo(1).LabelWidth, 0);
}

TEST_F(PlotWidgetTest, SmallStepShrinksTheFrame) {
  Show(600, 400, 20);
  EXPECT_EQ(w.GetPointCount(), 580);
  for (int y = 8; y <= 370; ++y) EXPECT_EQ(Px(584, y), Rgb(kBlack)) << y;
  EXPECT_EQ(Px(590, 150), Rgb(kWhite));
}

TEST_F(PlotWidgetTest, TimeScaleBelowTheFrame) {
  Show(320, 250);
  // Text below the frame around each division; white between.
  int dark = 0;
  for (int y = 221; y < 250; ++y) {
    for (int x = 90; x < 120; ++x) dark += Px(x, y) != Rgb(kWhite) ? 1 : 0;
  }
  EXPECT_GT(dark, 0);
  w.SetIntervalMs(-5);
  EXPECT_EQ(w.IntervalMs(), 1);
  w.SetIntervalMs(0);
  EXPECT_EQ(w.IntervalMs(), 0);
}

TEST_F(PlotWidgetTest, SweepColumnStaysInsideTheFrame) {
  Show(320, 250);
  w.SetSweepX(10 + 312);                                     // a running column: wraps to image column 14
  EXPECT_EQ(RowsOf(14, TTavro_Plot::kPurple).size(), 211u);  // rows 9..219
  EXPECT_EQ(Px(14, 9), Rgb(TTavro_Plot::kPurple));
  EXPECT_EQ(Px(14, 219), Rgb(TTavro_Plot::kPurple));
  EXPECT_EQ(Px(14, 220), Rgb(kBlack));
}

TEST_F(PlotWidgetTest, PointsBeyondTheFrameLieOnTheChannelRows) {
  Show(320, 250);
  w.DrawValues(1, {1e6}, 50, 3, kRed);
  w.DrawValues(1, {-1e6}, 51, 3, kRed);
  EXPECT_EQ(Px(54, 11), Rgb(kRed));
  EXPECT_EQ(Px(55, 217), Rgb(kRed));
  // Nothing on or outside the frame lines.
  for (int x : {54, 55}) {
    for (int y : RowsOf(x, kRed)) {
      EXPECT_GT(y, 8);
      EXPECT_LT(y, 220);
    }
  }
  EXPECT_EQ(w.YInfo(1).LastY[3], 217);
}

TEST_F(PlotWidgetTest, NaNLeavesAGap) {
  Show(320, 250);
  w.DrawValues(1, {20, kNaN, 20}, 110, 2, kBlue);
  EXPECT_EQ(RowsOf(114, kBlue), std::vector<int>{90});
  EXPECT_TRUE(RowsOf(115, kBlue).empty());
  EXPECT_EQ(RowsOf(116, kBlue), std::vector<int>{90});
  // The next value continues from the last drawn point.
  w.DrawValues(1, {30}, 113, 2, kBlue);
  EXPECT_EQ(Px(117, 80), Rgb(kBlue));
  EXPECT_EQ(Px(116, 89), Rgb(kBlue));
}

TEST_F(PlotWidgetTest, LineWrapsAndLabelsAreRewritten) {
  Show(320, 250);
  const int32_t columns = w.GetPointCount();
  ASSERT_EQ(columns, 312);
  w.DrawValues(1, {10, 10, 10, 10}, columns - 2, 1, kRed);
  EXPECT_EQ(RowsOf(314, kRed), std::vector<int>{100});
  EXPECT_EQ(RowsOf(315, kRed), std::vector<int>{100});
  EXPECT_EQ(RowsOf(4, kRed), std::vector<int>{100});
  // The right frame line and the columns between are untouched.
  EXPECT_EQ(Px(316, 100), Rgb(kBlack));
  for (int x = 6; x < 314; ++x) EXPECT_TRUE(RowsOf(x, kRed).empty()) << x;
}

TEST_F(PlotWidgetTest, ClearingAcrossTheWrapRestoresTheFrame) {
  Show(600, 400, 256);
  w.DrawValues(1, std::vector<double>(512, 30), 0, 1, kRed);
  ASSERT_EQ(Px(4, 155), Rgb(kRed));
  ASSERT_EQ(Px(510, 155), Rgb(kRed));
  // 7 columns at the right end (509..515) and 13 at the left (4..16).
  w.ClearColumns(505, 20);
  EXPECT_EQ(Px(508, 155), Rgb(kRed));
  for (int x = 509; x <= 515; ++x) EXPECT_EQ(Px(x, 155), Rgb(kWhite)) << x;
  for (int x = 5; x <= 16; ++x) {
    if (x >= 8 && x <= w.YInfo(1).LabelWidth + 8) continue;  // labels may stand there
    EXPECT_EQ(Px(x, 155), Rgb(kWhite)) << x;
  }
  EXPECT_EQ(Px(17, 155), Rgb(kRed));
  for (int y = 8; y <= 370; ++y) EXPECT_EQ(Px(4, y), Rgb(kBlack)) << y;
  EXPECT_EQ(Px(510, 8), Rgb(kBlack));
  EXPECT_EQ(Px(510, 370), Rgb(kBlack));
  EXPECT_EQ(Px(520, 155), Rgb(TTavro_Plot::kSilver));
  // More columns than the chart has never reach into the margin.
  w.ClearColumns(100, 5000);
  EXPECT_EQ(Px(520, 155), Rgb(TTavro_Plot::kSilver));
  EXPECT_EQ(Px(300, 155), Rgb(kWhite));
}

// At the default size the outer rows' values are readable beside the unit
// titles, and a line drawn through the labels from the left edge leaves them
// readable (they are written again over it).
TEST_F(PlotWidgetTest, ValueLabelsStayReadable) {
  Show(320, 250);
  w.SetUnitText(1, "Hz");
  w.SetAxisColor(1, kBlue);
  w.SetUnitsPerDiv(1, 0.005);
  const int text = QFontMetrics(w.font()).height();
  const int top = AxisLabelTop(10, text, w.Frame());  // the row of +5 mHz
  const QRect label(8, top, w.YInfo(1).LabelWidth, text);
  ASSERT_GT(label.width(), 0);
  const QImage before = w.GetImage().copy(label);
  int ink = 0;
  int title = 0;
  for (int y = 0; y < before.height(); ++y) {
    for (int x = 0; x < before.width(); ++x) {
      ink += before.pixel(x, y) == Rgb(kBlack) ? 1 : 0;
      title += before.pixel(x, y) == Rgb(kBlue) ? 1 : 0;
    }
  }
  EXPECT_GT(ink, 0) << "the top row's value is not written";
  EXPECT_EQ(title, 0) << "a title covers the top row's value";
  const double offset = w.Frame().CenterY - (top + text / 2);
  w.DrawValues(1, std::vector<double>(200, offset), 0, 1, kRed);  // a first sweep, no wrap
  EXPECT_EQ(w.GetImage().copy(label), before);
}

// Lines drawn in a run write the labels they cover once, after the run: the
// picture is that of the same lines drawn one by one, for lines over the
// labels of either axis, across the wrap, with a gap, and in a run whose
// lines cover different labels.
TEST_F(PlotWidgetTest, LinesInARunGiveThePictureOfLinesOneByOne) {
  TTavro_Plot single;
  for (TTavro_Plot* p : {&w, &single}) {
    p->resize(400, 250);
    p->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p));
    p->SetTwoAxes(true);
    p->SetUnitText(1, "Hz");
    p->SetUnitsPerDiv(1, 0.005);
    p->SetUnitText(2, "ns");
    p->SetUnitsPerDiv(2, 2.5e-9);
  }
  const int32_t columns = w.GetPointCount();
  struct Line {
    int32_t axis;
    int64_t x;
    int32_t count;
  };
  const auto values = [](const Line& l, int32_t channel) {
    std::vector<double> v;
    for (int32_t i = 0; i < l.count; ++i)
      v.push_back(i == 7 && channel == 2 ? kNaN
                                         : 90 * std::sin(0.05 * static_cast<double>(l.x + i) + channel));
    return v;
  };
  const std::vector<std::vector<Line>> runs = {
      {{1, 0, 60}, {1, 0, 60}, {1, 0, 60}},                // over the left labels
      {{1, 100, 30}, {1, 100, 30}},                        // over none
      {{1, 0, 40}, {1, 150, 20}, {1, 0, 40}, {1, 0, 40}},  // over the labels, none, them again
      {{2, columns - 30, 60},
       {2, columns - 30, 60},
       {1, columns - 20, 10}},  // across the wrap, then the right
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    w.BeginLines();
    int32_t channel = 0;
    for (const Line& l : runs[r]) {
      ++channel;
      w.DrawValues(l.axis, values(l, channel), l.x, channel, 0x102030 * channel);
      single.DrawValues(l.axis, values(l, channel), l.x, channel, 0x102030 * channel);
    }
    w.EndLines();
    EXPECT_TRUE(w.GetImage() == single.GetImage());
  }
}

// Counts paints and those clipped to more than one rectangle.
class PaintRegions : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      if (static_cast<QPaintEvent*>(event)->region().rectCount() > 1) ++split;
    }
    return false;
  }
  int paints = 0;
  int split = 0;
};

// A present puts on the screen only what changed since the last one, as one
// rectangle (a paint clipped to several wakes Qt's paint threads): after
// every kind of drawing the screen shows the kept image.
TEST_F(PlotWidgetTest, TheScreenShowsTheImageAfterEveryPresent) {
  Show(400, 250);
  PaintRegions regions;
  w.installEventFilter(&regions);
  w.SetTwoAxes(true);
  const int32_t columns = w.GetPointCount();
  const auto onScreen = [this] {
    QCoreApplication::processEvents();
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const auto line = [](int32_t n, double level) {
    std::vector<double> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(level + 40 * std::sin(0.3 * i));
    return v;
  };
  TPersistArray persist(static_cast<std::size_t>(columns), TIntArray{-1, 0b1011});
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"columns cleared", [&] { w.ClearColumns(100, 50); }},
      {"a line", [&] { w.DrawValues(1, line(50, 10), 100, 1, kRed); }},
      {"a line over the labels", [&] { w.DrawValues(1, line(40, -30), 0, 2, kBlue); }},
      {"across the wrap", [&] { w.ClearColumns(columns - 20, 40); }},
      {"a line across the wrap", [&] { w.DrawValues(2, line(40, 0), columns - 20, 1, kRed); }},
      {"persistence", [&] { w.DrawPersist(1, persist, 30, 20, kBlue); }},
      {"persistence across the wrap", [&] { w.DrawPersist(2, persist, columns - 5, 10, kRed); }},
      {"the sweep", [&] { w.SetSweepX(200); }},
      {"a message", [&] { w.SetMessage(2, "No data for this mode"); }},
      {"a new scale", [&] { w.SetUnitsPerDiv(2, 0.5); }},
      {"a new interval", [&] { w.SetIntervalMs(250); }},
      {"new options", [&] { w.ApplyOptions(TFormatSettings{','}); }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step();
    w.Present();
    EXPECT_TRUE(onScreen() == w.GetImage());
  }
  EXPECT_GT(regions.paints, 0);
  EXPECT_EQ(regions.split, 0);
}

TEST_F(PlotWidgetTest, ClearedColumnsGetTheirGridBack) {
  Show(320, 250);
  w.DrawValues(1, std::vector<double>(312, 31), 0, 1, kRed);  // row 79, a row of grid dots
  ASSERT_EQ(Px(104, 79), Rgb(kRed));
  ASSERT_EQ(Px(204, 79), Rgb(kRed));
  w.ClearColumns(196, 20);  // image columns 200..219
  EXPECT_EQ(Px(204, 79), Rgb(TTavro_Plot::kSilver));
  EXPECT_EQ(Px(204, 80), Rgb(kWhite));
  EXPECT_EQ(Px(199, 79), Rgb(kRed));
  EXPECT_EQ(Px(220, 79), Rgb(kRed));
  // The grid of columns left alone does not dot over the line.
  EXPECT_EQ(Px(104, 79), Rgb(kRed));
  EXPECT_EQ(Px(304, 79), Rgb(kRed));
}

TEST_F(PlotWidgetTest, PersistenceColumns) {
  Show(320, 250);
  const int32_t top = w.Frame().CenterY - w.PersistCenter();
  // The first word that lies wholly inside the frame.
  int32_t k = 0;
  while (top + 32 * k <= 8) ++k;
  TIntArray column(k + 2, 0);
  column[k] = -1;
  column[k + 1] = 0b101;
  const int32_t row = top + 32 * k;
  TPersistArray data(3);
  data[2] = column;
  w.DrawPersist(1, data, 2, 5, kBlue);  // two columns asked for beyond the data
  std::vector<int> expected;
  for (int y = row; y < row + 32; ++y) expected.push_back(y);
  expected.push_back(row + 32);
  expected.push_back(row + 34);
  EXPECT_EQ(RowsOf(6, kBlue), expected);
  EXPECT_TRUE(RowsOf(7, kBlue).empty());
}

TEST_F(PlotWidgetTest, MessageAndExport) {
  Show(320, 250);
  w.SetMessage(1, "No data");
  int red = 0;
  for (int y = 95; y < 125; ++y) {
    for (int x = 30; x < 120; ++x) red += qRed(Px(x, y)) > 200 && qGreen(Px(x, y)) < 100 ? 1 : 0;
  }
  EXPECT_GT(red, 0);
  QImage bitmap(320, 300, QImage::Format_RGB32);
  bitmap.fill(Qt::green);
  w.PaintToImage(&bitmap, 50);
  EXPECT_EQ(bitmap.pixel(4, 49), QColor(Qt::green).rgb());
  EXPECT_EQ(bitmap.pixel(4, 58), Rgb(kBlack));
  w.PaintToImage(nullptr, 0);
}

TEST_F(PlotWidgetTest, RedrawsOnResizeAndAxesOnly) {
  Show(320, 250);
  ASSERT_EQ(redraws, 1);
  EXPECT_EQ(RightLabelInk(), 0);
  // A paint only shows the kept image.
  w.repaint();
  EXPECT_EQ(redraws, 1);
  w.SetTwoAxes(true);
  EXPECT_EQ(redraws, 2);
  w.SetTwoAxes(true);
  EXPECT_EQ(redraws, 2);
  // Scale, unit, colour, percent and absolute changes only relabel.
  w.SetUnitsPerDiv(2, 0.002);
  w.SetUnitText(2, "s");
  w.SetAxisColor(2, kRed);
  w.SetPercent(2, true);
  w.SetAbsolute(2, true, 1.5);
  EXPECT_EQ(redraws, 2);
  EXPECT_GT(RightLabelInk(), 0);  // the labels of axis 2 end left of the frame
  EXPECT_EQ(w.YInfo(2).Prefix, " m");
  EXPECT_TRUE(w.YInfo(2).Absolute);
  EXPECT_EQ(w.YInfo(2).CenterValue, 1.5);
  // Axes outside 1..2 are ignored.
  w.SetUnitsPerDiv(3, 5);
  w.SetUnitText(0, "x");
  w.DrawValues(3, {0}, 0, 1, kRed);
  w.DrawValues(1, {0}, 0, 27, kRed);
  w.resize(400, 300);
  EXPECT_EQ(redraws, 3);
  EXPECT_EQ(w.YInfo(1).LastY[1], -1);
}

TEST_F(PlotWidgetTest, OwnersExceptionStaysOutOfQt) {
  Show(320, 250);
  w.OnDrawMeasurement = [](TTavro_Plot*) { throw std::runtime_error("owner failed"); };
  w.resize(330, 260);  // the resize event reaches the chart at once
  EXPECT_EQ(w.GetImage().size(), QSize(330, 260));
}

TEST(PlotWithoutImage, DrawingDoesNothingUntilLaidOut) {
  TTavro_Plot w;  // never shown: no resize has reached it
  EXPECT_FALSE(w.HasImage());
  w.DrawValues(1, {0, 1, 2}, 0, 1, kRed);
  w.ClearColumns(0, 10);
  w.SetSweepX(3);
  w.DrawPersist(1, {{-1}}, 0, 1, kRed);
  w.Clear();
  EXPECT_FALSE(w.HasImage());
  EXPECT_EQ(w.YInfo(1).LastY[1], -1);
  // A message creates the image.
  w.SetMessage(1, "Waiting");
  EXPECT_TRUE(w.HasImage());
  EXPECT_EQ(w.GetImage().size(), QSize(320, 250));
}

}  // namespace
}  // namespace zrv
