// The place rule of every top-level window: a table of client rectangles,
// frame margins, work areas and strips, and where each window ends up. Then
// the rule on Qt widgets with margins standing in for a window manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <climits>
#include <cstdlib>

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

// Stored places from a damaged settings file reach the rule unchecked only
// by mistake; the rule itself never wraps, whatever it is given.
TEST(PlaceInWorkAreaTest, ExtremeValuesStayInsideTheAreaWithoutWrapping) {
  const TPlaceRect extremes[] = {
      {INT32_MIN, INT32_MIN, 300, 200},
      {INT32_MAX, INT32_MAX, 300, 200},
      {INT32_MIN + 1, 100, INT32_MAX, 200},
      {100, INT32_MIN + 5, 300, INT32_MAX},
      {INT32_MAX - 1, INT32_MIN, INT32_MAX, INT32_MAX},
      {-2147483000, 100, 300, 200},
      {100, 100, INT32_MIN, -5},
  };
  const TFrameMargins margins[] = {kFrame, {INT32_MAX / 2, INT32_MAX / 2, 3, 3}};
  for (const TPlaceRect& client : extremes) {
    SCOPED_TRACE(::testing::Message()
                 << client.Left << "," << client.Top << " " << client.Width << "x" << client.Height);
    const TPlaceRect placed = PlaceInWorkArea(client, kFrame, kScreen, kStrip);
    const TPlaceRect frame = FrameOf(placed, kFrame);
    EXPECT_GE(frame.Left, kScreen.Left);
    EXPECT_GE(frame.Top, kStrip);
    EXPECT_LE(frame.Right(), kScreen.Right());
    EXPECT_LE(frame.Bottom(), kScreen.Bottom());
    EXPECT_GE(placed.Width, 1);
    EXPECT_GE(placed.Height, 1);
    // Absurd margins too: nothing wraps (UBSan would stop here), the size stays positive.
    for (const TFrameMargins& m : margins) EXPECT_GE(PlaceInWorkArea(client, m, kScreen, kStrip).Width, 1);
  }
}

TEST(PlaceInWorkAreaTest, StoredValuesOutOfAnyScreensRangeGiveWayToTheDefault) {
  struct TCase {
    int32_t Stored;
    int32_t Coordinate;  // what a stored Left or Top becomes (default 77)
    int32_t Size;        // what a stored Width or Height becomes (default 300)
  };
  const TCase cases[] = {
      {0, 0, 300},          {-400, -400, 300},      {1754, 1754, 1754}, {32767, 32767, 32767},
      {32768, 77, 300},     {-32768, -32768, 300},  {-32769, 77, 300},  {INT32_MIN, 77, 300},
      {INT32_MAX, 77, 300}, {-2147483000, 77, 300}, {1, 1, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    EXPECT_EQ(CheckedStoredCoordinate(c.Stored, 77), c.Coordinate);
    EXPECT_EQ(CheckedStoredSize(c.Stored, 300), c.Size);
  }
}

TEST_F(WindowKeeperTest, NoTitleBarStaysUnderTheIndicator) {
  // A frameless indicator below the strip's right end.
  const QRect indicator(area.x() + 300, StripBottom() + 30, 120, 24);
  SetPlaceObstacle([indicator] { return indicator; });
  QWidget window;
  // Its title bar's right end (where the buttons are) under the indicator.
  window.setGeometry(area.x() + 200, indicator.y() + 10 + kFrame.Top, 200, 150);
  EXPECT_TRUE(KeepInWorkArea(window));
  EXPECT_EQ(FrameRectOf(window).top(), indicator.bottom() + 1);
  EXPECT_EQ(window.x(), area.x() + 200) << "moved down only";
  EXPECT_FALSE(KeepInWorkArea(window));
  // A window whose title bar is clear of it (beside, or above it with only
  // its client area behind the indicator) stays.
  QWidget beside;
  beside.setGeometry(area.x() + 30, indicator.y() + kFrame.Top, 200, 150);
  EXPECT_FALSE(KeepInWorkArea(beside));
  QWidget above;
  above.setGeometry(area.x() + 250, StripBottom() + kFrame.Top, 200, 150);
  EXPECT_FALSE(KeepInWorkArea(above));
  SetPlaceObstacle(nullptr);
}

TEST_F(WindowKeeperTest, ADialogOfTheStripOpensCentredOnItBelowIt) {
  InstallDialogPlaces();
  strip.show();
  QDialog dialog(&strip);
  dialog.resize(300, 200);
  dialog.show();
  const QRect frame = FrameRectOf(dialog);
  EXPECT_TRUE(area.contains(frame));
  EXPECT_EQ(frame.top(), StripBottom());
  EXPECT_LE(std::abs(frame.center().x() - FrameRectOf(strip).center().x()), 1);
  dialog.hide();
  // Shown again after the strip moved: centred again.
  strip.move(strip.x() + 100, strip.y());
  dialog.show();
  EXPECT_LE(std::abs(FrameRectOf(dialog).center().x() - FrameRectOf(strip).center().x()), 1);
  // A place the caller chose is only kept in reach.
  dialog.hide();
  dialog.setGeometry(area.x() + 5 + kFrame.Left, area.y(), 300, 200);
  dialog.show();
  EXPECT_EQ(FrameRectOf(dialog).left(), area.x() + 5);
  EXPECT_EQ(FrameRectOf(dialog).top(), StripBottom());
}

TEST_F(WindowKeeperTest, AWindowThatStaysOnTopGivesWayWhileAModalWindowIsUp) {
  InstallDialogPlaces();
  QWidget popup(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  popup.show();
  ASSERT_NE(popup.windowHandle(), nullptr);
  const auto onTop = [&popup] { return (popup.windowHandle()->flags() & Qt::WindowStaysOnTopHint) != 0; };
  EXPECT_TRUE(onTop());
  QDialog question;
  question.setModal(true);
  question.show();
  EXPECT_FALSE(onTop()) << "under the modal window";
  // A popup shown while the question is up gives way at once.
  QWidget later(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  later.show();
  EXPECT_EQ(later.windowHandle()->flags() & Qt::WindowStaysOnTopHint, Qt::WindowFlags());
  question.hide();
  EXPECT_TRUE(onTop()) << "on top again";
  EXPECT_NE(later.windowHandle()->flags() & Qt::WindowStaysOnTopHint, Qt::WindowFlags());
  EXPECT_TRUE(popup.windowFlags() & Qt::WindowStaysOnTopHint) << "the widget's own flags untouched";
}

}  // namespace
}  // namespace zrv
