// The place rule of every top-level window: a table of client rectangles,
// frame margins, work areas and strips, and where each window ends up. Then
// the rule on Qt widgets with margins standing in for a window manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <climits>

#include "views/WindowKeeper.h"
#include "views/WindowPlace.h"

namespace zrv {
namespace {

constexpr TFrameMargins kFrame{1, 20, 1, 4};
constexpr TPlaceRect kScreen{0, 0, 1920, 1080};
constexpr int32_t kStrip = 50;  // a strip at the top, its frame included

struct TPlaceCase {
  const char* Name;
  TPlaceRect Client;
  TFrameMargins Margins;
  TPlaceRect Area;
  int32_t StripBottom;
  TPlaceRect Expected;
};

TEST(PlaceInWorkAreaTest, PutsTheWholeFrameInsideTheWorkAreaBelowTheStrip) {
  const TPlaceCase cases[] = {
      {"fits: unchanged", {100, 200, 300, 200}, kFrame, kScreen, kStrip, {100, 200, 300, 200}},
      {"client at the top: title bar below the strip",
       {67, 0, 900, 564},
       kFrame,
       kScreen,
       kStrip,
       {67, 70, 900, 564}},
      {"frame just touching the strip stays",
       {10, 70, 300, 200},
       kFrame,
       kScreen,
       kStrip,
       {10, 70, 300, 200}},
      {"no frame, no strip: the work area's top",
       {10, -30, 300, 200},
       {},
       kScreen,
       INT32_MIN,
       {10, 0, 300, 200}},
      {"off the left edge", {-50, 300, 300, 200}, kFrame, kScreen, kStrip, {1, 300, 300, 200}},
      {"past the right edge, border included",
       {1700, 300, 300, 200},
       kFrame,
       kScreen,
       kStrip,
       {1619, 300, 300, 200}},
      {"below the bottom", {100, 1000, 300, 200}, kFrame, kScreen, kStrip, {100, 876, 300, 200}},
      {"far off, as an old stored place",
       {5000, -5000, 300, 200},
       kFrame,
       kScreen,
       kStrip,
       {1619, 70, 300, 200}},
      {"wider and higher than the room: shrunk to it",
       {-10, 0, 2500, 1500},
       kFrame,
       kScreen,
       kStrip,
       {1, 70, 1918, 1006}},
      {"strip near the bottom: the work area's top holds",
       {100, 0, 300, 200},
       kFrame,
       kScreen,
       1000,
       {100, 20, 300, 200}},
      {"strip above the work area", {100, 0, 300, 200}, kFrame, {0, 40, 1920, 1040}, 30, {100, 60, 300, 200}},
      {"second monitor right of the first",
       {1900, 10, 300, 200},
       kFrame,
       {1920, 0, 1280, 1024},
       kStrip,
       {1921, 70, 300, 200}},
      {"work area below a panel",
       {0, 0, 300, 200},
       kFrame,
       {0, 32, 1920, 1048},
       INT32_MIN,
       {1, 52, 300, 200}},
  };
  for (const TPlaceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPlaceRect placed = PlaceInWorkArea(c.Client, c.Margins, c.Area, c.StripBottom);
    EXPECT_EQ(placed, c.Expected) << placed.Left << "," << placed.Top << " " << placed.Width << "x"
                                  << placed.Height;
    // The rule is a fixed point: a placed window stays where it is.
    EXPECT_EQ(PlaceInWorkArea(placed, c.Margins, c.Area, c.StripBottom), placed);
  }
}

TEST(PlaceInWorkAreaTest, FrameOfGrowsTheClientByTheMargins) {
  EXPECT_EQ(FrameOf({100, 70, 300, 200}, kFrame), (TPlaceRect{99, 50, 302, 224}));
}

// Qt's offscreen platform draws no frames: the assumed margins stand in.
class WindowKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OverrideFrameMargins(kFrame);
    strip.setGeometry(area.x() + 20, area.y() + 10, 400, 26);
    SetPlaceStrip(&strip);
  }
  void TearDown() override {
    SetPlaceStrip(nullptr);
    OverrideFrameMargins(std::nullopt);
  }
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget strip;
};

TEST_F(WindowKeeperTest, KeepsAWindowAndTheStripInTheWorkArea) {
  QWidget window;
  window.setGeometry(area.x(), area.y(), 200, 100);
  EXPECT_TRUE(KeepInWorkArea(window));
  const QRect frame = FrameRectOf(window);
  EXPECT_TRUE(area.contains(frame));
  EXPECT_EQ(frame.top(), StripBottom());
  EXPECT_EQ(StripBottom(), area.y() + 10 + 26 + kFrame.Bottom);
  EXPECT_FALSE(KeepInWorkArea(window)) << "a kept window stays";
  // The strip itself keeps only to the work area.
  strip.setGeometry(area.x() - 5, area.y(), 400, 26);
  EXPECT_TRUE(KeepInWorkArea(strip));
  EXPECT_EQ(strip.geometry().topLeft(), QPoint(area.x() + kFrame.Left, area.y() + kFrame.Top));
}

TEST_F(WindowKeeperTest, PlacesByTheFrameCornerAndKnowsFramelessWindows) {
  QWidget window;
  window.resize(200, 100);
  PlaceFrameAt(window, {area.x() + 100, area.y() + 200});
  EXPECT_EQ(FrameRectOf(window).topLeft(), QPoint(area.x() + 100, area.y() + 200));
  EXPECT_EQ(window.geometry().topLeft(), QPoint(area.x() + 101, area.y() + 220));
  QWidget frameless(nullptr, Qt::Window | Qt::FramelessWindowHint);
  EXPECT_EQ(FrameMarginsOf(frameless), TFrameMargins{});
}

TEST(WindowKeeperMarginsTest, AWindowNotFramedYetTakesTheAssumedMargins) {
  SetAssumedFrameMargins(kFrame);
  QWidget window;
  EXPECT_EQ(FrameMarginsOf(window), kFrame);
  SetAssumedFrameMargins({});
}

}  // namespace
}  // namespace zrv
