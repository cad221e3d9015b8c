// The place rule of every top-level window: a table of client rectangles,
// frame margins, work areas and strips, and where each window ends up. Then
// the rule on Qt widgets with margins standing in for a window manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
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
// Where a window at a default place goes when it would cover windows shown:
// the nearest corner where it covers none (the wanted one when free), else
// the one where it covers least; the room of a full-HD work area below a
// strip.
TEST(FreePlaceNearTest, TheNearestPlaceThatCoversNoneElseLeast) {
  const TPlaceRect room{0, 50, 1920, 1030};
  const TPlaceRect grid{0, 50, 400, 250};
  const TPlaceRect graph{400, 50, 650, 310};
  struct TCase {
    const char* Name;
    TPlaceRect Wanted;
    std::vector<TPlaceRect> Taken;
    TPlaceRect Expected;
  };
  const TCase cases[] = {
      {"free: stays", {1100, 400, 300, 200}, {grid, graph}, {1100, 400, 300, 200}},
      {"nothing shown: stays", {20, 70, 300, 200}, {}, {20, 70, 300, 200}},
      // 20 px right of the grid's place: below it is nearer than right of the graph.
      {"over the grid: below it", {20, 70, 380, 240}, {grid, graph}, {20, 300, 380, 240}},
      // Over the graph's left part: right of the grid's column is taken, below is free.
      {"over the graph: below it", {420, 70, 650, 310}, {grid, graph}, {420, 360, 650, 310}},
      {"beside the right edge of the room",
       {1800, 60, 300, 200},
       {{1700, 50, 220, 400}},
       {1400, 60, 300, 200}},
      // The room full but a strip of 100 px: the place that covers least.
      {"no free place: least covered",
       {0, 50, 960, 600},
       {{0, 50, 960, 930}, {960, 50, 960, 980}},
       {0, 480, 960, 600}},
      {"larger than the room: unchanged", {0, 0, 3000, 200}, {grid}, {0, 0, 3000, 200}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPlaceRect got = FreePlaceNear(c.Wanted, c.Taken, room);
    EXPECT_EQ(got, c.Expected) << got.Left << "," << got.Top << " " << got.Width << "x" << got.Height;
  }
}

TEST(FreePlaceNearTest, ExtremeValuesStayInTheRoomWithoutWrapping) {
  const TPlaceRect room{0, 50, 1920, 1030};
  const std::vector<TPlaceRect> taken{{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                      {INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX},
                                      {0, 50, 1920, 1030}};
  for (const TPlaceRect wanted :
       {TPlaceRect{INT32_MIN, INT32_MIN, 300, 200}, TPlaceRect{INT32_MAX, INT32_MAX, 300, 200},
        TPlaceRect{-40000, 40000, 1920, 1030}}) {
    const TPlaceRect got = FreePlaceNear(wanted, taken, room);
    EXPECT_GE(got.Left, room.Left);
    EXPECT_GE(got.Top, room.Top);
    EXPECT_LE(got.Right(), room.Right());
    EXPECT_LE(got.Bottom(), room.Bottom());
  }
}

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

// The first start asks for a connection before the main window is shown:
// the dialog opens centred below the strip's place as it will stand, not at
// the screen's corner.
TEST_F(WindowKeeperTest, ADialogOfTheStripOpensCentredOnItBeforeTheStripIsShown) {
  InstallDialogPlaces();
  strip.setGeometry(area.x() + 200, area.y() + 10, 600, 26);
  ASSERT_FALSE(strip.isVisible());
  QDialog dialog(&strip);
  dialog.resize(300, 200);
  dialog.show();
  EXPECT_EQ(FrameRectOf(dialog).top(), StripBottom());
  EXPECT_LE(std::abs(FrameRectOf(dialog).center().x() - FrameRectOf(strip).center().x()), 1);
}

// A box of nobody (a test mail's result) opened from a modal dialog stands
// centred over that dialog: the dialog's title bar stays in sight.
TEST_F(WindowKeeperTest, ABoxOpenedFromAModalDialogStandsOverItsMiddle) {
  InstallDialogPlaces();
  strip.show();
  QDialog dialog(&strip);
  dialog.setModal(true);
  dialog.resize(440, 320);
  dialog.show();
  ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
  // A message box sizes itself when it is shown.
  QMessageBox box(QMessageBox::Critical, "Configure Email Server", "Connection refused: 127.0.0.1:9",
                  QMessageBox::Ok);
  box.setModal(true);
  box.show();
  const QRect over = FrameRectOf(dialog);
  const QRect frame = FrameRectOf(box);
  EXPECT_LE(std::abs(frame.center().x() - over.center().x()), 1);
  EXPECT_LE(std::abs(frame.center().y() - over.center().y()), 1);
  const QRect titleBar(over.x(), over.y(), over.width(), kFrame.Top);
  EXPECT_FALSE(frame.intersects(titleBar));
  box.hide();
  dialog.hide();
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
