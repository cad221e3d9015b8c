// The Allan plot control on Qt's offscreen platform, checked by the pixels of
// its kept image: axes and grid, circles and lines of a curve and their
// clamping to the plot, dashed envelopes, the red error text, the JPEG file,
// and the owner's redraw request on a new picture.
#include <gtest/gtest.h>

#include <QPainter>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/SettingsTestSupport.h"
#include "views/Tavro_AllanPlot.h"
#include "views/Tavro_Colors.h"

namespace zrv {
namespace {

constexpr TColor kBlue = 0xFF0000;  // 0x00BBGGRR
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlack = 0x000000;

class AllanPlotWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    plot = std::make_unique<TTavro_AllanPlot>();
    plot->OnDrawMeasurement = [this](TTavro_AllanPlot*) { ++drawRequests; };
    plot->resize(689, 450);  // plot area (60, 40) .. (654, 400)
    plot->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
  }
  // One redraw on -12..powerMax (90 pixels per decade up to -8).
  static void RedrawOn(TTavro_AllanPlot& on, const std::vector<double>& values, int32_t lastTau,
                       const std::vector<TAllanPersistEntry>& envelope = {}, int32_t powerMax = -8) {
    on.BeginMinMax();
    on.SetMinMax(lastTau, -12, powerMax);
    on.EndMinMax();
    on.BeginDraw();
    if (!envelope.empty()) on.DrawPersist(envelope, kGreen);
    on.DrawMeasurement(values, kBlue);
    on.EndDraw();
  }
  void Redraw(const std::vector<double>& values, int32_t lastTau,
              const std::vector<TAllanPersistEntry>& envelope = {}) {
    RedrawOn(*plot, values, lastTau, envelope);
  }
  bool Is(int32_t x, int32_t y, TColor color) const {
    return plot->GetImage().pixel(x, y) == ToQColor(color).rgb();
  }
  int CountInRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, TColor color) const {
    int n = 0;
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) n += Is(x, y, color) ? 1 : 0;
    }
    return n;
  }
  int32_t X(int32_t i) const { return plot->Model().XPixels()[i]; }

  std::unique_ptr<TTavro_AllanPlot> plot;
  int drawRequests = 0;
};

TEST_F(AllanPlotWidget, EmptyAxesAndTheRedrawRequest) {
  EXPECT_GE(drawRequests, 1);  // the first picture asked the owner to draw
  EXPECT_EQ(plot->Model().Area(), (TAllanArea{40, 400, 60, 654}));
  // No scale: three plain lines.
  for (const int32_t y : {395, 40, 217}) EXPECT_TRUE(Is(300, y, kBlack)) << y;
  // Decade columns are solid and reach 5 pixels beyond the plot; the 2 and 5
  // columns are dotted silver inside it.
  EXPECT_TRUE(Is(X(3), 200, kBlack));
  EXPECT_TRUE(Is(X(3), 36, kBlack));
  EXPECT_GT(CountInRect(X(1), 40, X(1), 400, TTavro_AllanPlot::kSilver), 50);
  EXPECT_EQ(CountInRect(X(1), 30, X(1), 38, TTavro_AllanPlot::kSilver), 0);
  // Tau labels below the plot.
  EXPECT_GT(CountInRect(40, 415, 660, 435, kBlack), 0);

  const int before = drawRequests;
  plot->resize(600, 400);
  QCoreApplication::processEvents();
  EXPECT_GT(drawRequests, before);
  EXPECT_EQ(plot->GetImage().size(), QSize(600, 400));
}

TEST_F(AllanPlotWidget, GridOfAScale) {
  Redraw({-10}, 0);
  // Decade rows solid black, the 2 and 5 rows dotted silver.
  for (const int32_t y : {400, 310, 220, 130, 40}) EXPECT_TRUE(Is(300, y, kBlack)) << y;
  const int silver = CountInRect(61, 373, 653, 373, TTavro_AllanPlot::kSilver);
  EXPECT_GT(silver, 100);
  EXPECT_LT(silver, 500);
  // Decade labels at the left.
  EXPECT_GT(CountInRect(5, 300, 55, 320, kBlack), 0);
}

TEST_F(AllanPlotWidget, CirclesAndLines) {
  // LastTau 0: one circle around (x0, 220), white inside, no line.
  Redraw({-10}, 0);
  EXPECT_TRUE(Is(X(0) + 3, 220, kBlue) || Is(X(0) + 2, 220, kBlue));
  EXPECT_TRUE(Is(X(0), 220, 0xFFFFFF));
  EXPECT_EQ(CountInRect(X(0) + 5, 41, 653, 399, kBlue), 0);

  // Four points joined by lines.
  Redraw({-10, -11, -9, -12}, 3);
  EXPECT_TRUE(Is(X(1), 310, kBlue));
  EXPECT_TRUE(Is((X(0) + X(1)) / 2, 265, kBlue));  // on the line from 220 to 310
  EXPECT_GT(CountInRect(X(2) - 3, 127, X(2) + 3, 133, kBlue), 4);
}

// The circles are written pixel by pixel: they are the ellipses Qt's painter
// draws, wherever they lie.
TEST_F(AllanPlotWidget, CirclesAreThePaintersEllipses) {
  const std::vector<double> values{-10, -10.37, -11.12, -9.41, -8.05, -11.99, -10.5};
  Redraw({}, 6);
  QImage expected = plot->GetImage().copy();
  const TAllanStrokes strokes = AllanCurveStrokes(plot->Model(), values);
  ASSERT_EQ(strokes.Circles.size(), values.size());
  {
    QPainter painter(&expected);
    QPen pen(ToQColor(kBlue));
    pen.setWidth(0);
    painter.setPen(pen);
    painter.setBrush(Qt::white);
    for (const TAllanPoint& p : strokes.Circles) painter.drawEllipse(QRect(p.X - 3, p.Y - 3, 6, 6));
    for (const TAllanLine& l : strokes.Lines) painter.drawLine(l.From.X, l.From.Y, l.To.X, l.To.Y);
  }
  Redraw(values, 6);
  EXPECT_TRUE(plot->GetImage() == expected);
}

TEST_F(AllanPlotWidget, PointsOutsideThePlotAreClamped) {
  // Tau 1 is sigma = 1 (above the plot): no circle there, the line to tau 2
  // starts at the top edge above tau 1.
  Redraw({-10, 0, -11}, 2);
  EXPECT_EQ(CountInRect(0, 0, 688, 39, kBlue), 0);
  EXPECT_EQ(CountInRect(X(1) - 3, 41, X(1) + 3, 46, kBlue) > 0, true);  // the line leaves the edge point
  EXPECT_TRUE(Is(X(2), 310, kBlue));
  // Nothing joins tau 0 to tau 1.
  EXPECT_EQ(CountInRect(X(0) + 4, 41, X(1) - 4, 210, kBlue), 0);
}

TEST_F(AllanPlotWidget, DashedEnvelope) {
  auto entry = [](int32_t i, double lo, double hi) {
    TAllanPersistEntry e(i);
    e.Min = lo;
    e.Max = hi;
    return e;
  };
  Redraw({-10, -10, -10, -10}, 3,
         {entry(0, -11, -9), entry(1, -11, -9), entry(2, -11, -9), entry(3, -11, -9)});
  // Min along y 310, max along y 130: dashes, so some pixels of the row are
  // green and some are not.
  for (const int32_t y : {310, 130}) {
    const int green = CountInRect(X(0), y, X(3), y, kGreen);
    EXPECT_GT(green, 20) << y;
    EXPECT_LT(green, X(3) - X(0) - 10) << y;
  }
  // The curve stays blue on top at 220.
  EXPECT_TRUE(Is((X(1) + X(2)) / 2, 220, kBlue));
}

TEST_F(AllanPlotWidget, ErrorText) {
  plot->DrawErrorText("No Frequency values");
  EXPECT_EQ(plot->ErrorText(), "No Frequency values");
  const auto red = [this] { return CountInRect(X(1) + 10, 150, 600, 250, TTavro_AllanPlot::kRed); };
  EXPECT_GT(red(), 0);
  // Every new picture shows it again, until cleared.
  Redraw({-10}, 0);
  EXPECT_GT(red(), 0);
  plot->ClearErrorText();
  Redraw({-10}, 0);
  EXPECT_EQ(red(), 0);
}

// A redraw that gives the picture shown paints nothing (the window redraws
// on every new Allan value, most of which move no curve by a pixel), one
// that moves curves repaints where they lie; every picture is the one a plot
// drawing it afresh shows, and the screen shows it.
TEST_F(AllanPlotWidget, OnlyAChangedPictureIsPainted) {
  struct Step {
    const char* what;
    std::vector<double> values;
    int32_t powerMax;
    std::string start;
    std::string error;
    bool painted;
  };
  const std::vector<double> three{-10.1, -11, -11.5};
  const Step steps[] = {
      {"first", {-10, -11}, -8, "A", "", true},
      {"the same", {-10, -11}, -8, "A", "", false},
      {"less than a pixel", {-10.004, -11}, -8, "A", "", false},
      {"a point moved", {-10.1, -11}, -8, "A", "", true},
      {"a new tau", three, -8, "A", "", true},
      {"a wider scale", three, -6, "A", "", true},
      {"the scale back", three, -8, "A", "", true},
      {"a new start", three, -8, "B", "", true},
      {"an error text", three, -8, "B", "No Frequency values", true},
      {"the same with the text", three, -8, "B", "No Frequency values", false},
      {"the text cleared", three, -8, "B", "", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.error != plot->ErrorText()) {
      if (s.error.empty()) {
        plot->ClearErrorText();
      } else {
        plot->DrawErrorText(s.error);
      }
    }
    const qint64 before = plot->GetImage().cacheKey();
    plot->SetStartText(s.start);
    const auto last = static_cast<int32_t>(s.values.size()) - 1;
    RedrawOn(*plot, s.values, last, {}, s.powerMax);
    EXPECT_EQ(plot->GetImage().cacheKey() != before, s.painted);
    QCoreApplication::processEvents();
    EXPECT_TRUE(plot->screen()->grabWindow(plot->winId()).toImage().convertToFormat(QImage::Format_RGB32) ==
                plot->GetImage())
        << "the screen shows the picture";

    TTavro_AllanPlot fresh;
    fresh.resize(plot->size());
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    if (!s.error.empty()) fresh.DrawErrorText(s.error);
    fresh.SetStartText(s.start);
    RedrawOn(fresh, s.values, last, {}, s.powerMax);
    EXPECT_TRUE(plot->GetImage() == fresh.GetImage());
  }
}

TEST_F(AllanPlotWidget, ResetPlotEmptiesScaleAndPicture) {
  Redraw({-10, -11}, 1);
  plot->ResetPlot();
  EXPECT_EQ(plot->Model().Active().AnzDekaden, 0);
  EXPECT_EQ(plot->Model().LastTau(), -1);
  // The empty plot: axes and the three plain lines, no curve.
  EXPECT_GT(CountInRect(60, 395, 654, 395, kBlack), 500) << "the bottom line of a plot without scale";
  EXPECT_EQ(CountInRect(0, 0, 688, 449, kBlue), 0);
  // Without a scale nothing is drawn.
  plot->BeginDraw();
  plot->DrawMeasurement({-10, -11}, kBlue);
  plot->EndDraw();
  EXPECT_EQ(CountInRect(0, 0, 688, 449, kBlue), 0);
}

// A data reset empties the automatic scale only: the operator's manual
// decades stay in force, so the next redraw draws the curves on them.
TEST_F(AllanPlotWidget, ResetPlotKeepsAManualScale) {
  plot->SetManualScale(-12, -8);
  plot->SetScaleType(stManual);
  plot->ResetPlot();
  EXPECT_EQ(plot->Model().Active(), plot->Model().Manual());
  EXPECT_EQ(plot->Model().LastTau(), -1);
  for (const int32_t y : {400, 310, 220, 130, 40}) EXPECT_TRUE(Is(300, y, kBlack)) << y;
  Redraw({-10, -11}, 1);
  EXPECT_TRUE(Is(X(0) + 3, 220, kBlue) || Is(X(0) + 2, 220, kBlue));
}

TEST_F(AllanPlotWidget, SaveToJpeg) {
  testing::TempFolder dir;
  Redraw({-10, -11}, 1);
  const std::string name = dir.File("plot.jpg");
  plot->SaveToJpeg(name);
  const QImage saved(QString::fromStdString(name));
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.size(), QSize(689, 450));
  EXPECT_THROW(plot->SaveToJpeg(dir.File("missing/plot.jpg")), std::runtime_error);
}

TEST_F(AllanPlotWidget, IntervalLabels) {
  EXPECT_EQ(plot->IntervalMs(), 1000);
  EXPECT_EQ(plot->TauLabels()[0], "1.0E+0");
  plot->SetIntervalMs(1);
  EXPECT_EQ(plot->TauLabels()[2], "5.0E-3");
  EXPECT_EQ(plot->TauLabels()[18], "1.0E+3");
}

}  // namespace
}  // namespace zrv
