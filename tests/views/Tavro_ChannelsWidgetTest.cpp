// The channel selector control on Qt's offscreen platform: construction and
// layout, pixels of the rendered image (grid lines, fills, selection frames,
// the persistence box, the legend cell) and real mouse clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/SettingsTestSupport.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"

namespace zrv {
namespace {

// Runs the selector control in a shown window and checks it through getters, rendered pixels,
// simulated mouse input and settings keys. The fixture's control reports into one event list,
// which Take empties, and an event whose sender is another control gets a different text and so
// fails the comparison. Pixel tests usually call Big first for 30-pixel cells, take positions from
// layout functions such as CellRect, and compare the image with expected colours. The colour test
// at the end replaces a table shared by the whole process and has to put the default back.
QRgb Rgb(TColor color) {
  return ToQColor(color).rgb();
}

// Pixels of a region that differ from the fill (text, marks).
int Differing(const QImage& image, const QRect& area, QRgb fill) {
  int count = 0;
  // QRect's right and bottom are the last pixels inside the area, hence the <= in both loops:
  // QRect(1, 1, 29, 29) covers 1 to 29.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += image.pixel(x, y) != fill ? 1 : 0;
  }
  return count;
}

class ChannelsWidgetTest : public ::testing::Test {
 protected:
  ChannelsWidgetTest() {
    w.OnChannelEnabled = [this](TTavro_Channels* s, int32_t c, bool v) { Log(s, "enabled", c, v); };
    w.OnPersistEnabled = [this](TTavro_Channels* s, int32_t c, bool v) { Log(s, "persist", c, v); };
    w.OnChannelSelected = [this](TTavro_Channels* s, int32_t c, bool v) { Log(s, "selected", c, v); };
    w.OnDimChanged = [this](TTavro_Channels* s) { events.push_back(s == &w ? "dim" : "dim from elsewhere"); };
    w.SetBeep([this] { events.push_back("beep"); });
    // Shown, as in a window: a resize reaches the control at once.
    w.show();
    // A constructor cannot use the ASSERT macros, because they return from the function; a failure
    // here is recorded and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  }
  void Log(TTavro_Channels* sender, const char* what, int32_t c, bool v) {
    events.push_back((sender == &w ? std::string() : "elsewhere ") + what + " " + std::to_string(c) +
                     (v ? " on" : " off"));
  }
  std::vector<std::string> Take() { return std::exchange(events, {}); }
  // Cells of 30 pixels in the default 6 x 4 grid.
  void Big() {
    // The 2 extra pixels are the border, one on each side: (182 - 2) / 6 and (122 - 2) / 4 both
    // give 30.
    w.resize(6 * 30 + 2, 4 * 30 + 2);
    ASSERT_EQ(w.CellSize(), 30);
  }
  // Uses the cell size at the time of the call, so it stays right after a resize. With 30-pixel
  // cells, cell (1, 0) spans 31 to 61 by 1 to 31 and its centre is (46, 16).
  QPoint Centre(int32_t col, int32_t row) const { return ToQRectCentre(CellRect(col, row, w.CellSize())); }
  static QPoint ToQRectCentre(const TGridRect& r) {
    return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  }

  TTavro_Channels w;
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST_F(ChannelsWidgetTest, Construction) {
  EXPECT_EQ(w.ColCount(), 6);
  EXPECT_EQ(w.RowCount(), 4);
  EXPECT_EQ(w.CellSize(), 15);
  // 6 columns of 15 pixels plus the 2 border pixels; the height is 4 * 15 + 2 in the same way.
  EXPECT_EQ(w.width(), 92);
  EXPECT_EQ(w.height(), 62);
  EXPECT_EQ(w.VisibleCount(), 24);
  EXPECT_EQ(w.GetMaxChannels(), 24);
  EXPECT_EQ(w.Orientation(), coFixed);
  EXPECT_TRUE(w.Horizontal());
  EXPECT_EQ(w.MouseClickAction(), mcaToggleEnabled);
  EXPECT_EQ(w.SelectedColor1(), 0x0000FF);
  EXPECT_EQ(w.SelectedColor2(), 0x00FFFF);
  EXPECT_EQ(w.PersistText, "P");
  EXPECT_EQ(w.ChannelFontSize(), 7);
  EXPECT_EQ(w.CellToChannel(1, 0), 2);
  EXPECT_EQ(w.CellToChannel(0, 1), 7);
  EXPECT_EQ(w.GetCellChannelColor(1, 0), 0x00FF00);
  w.SetHorizontal(false);
  // Column order with 4 rows: the first column holds channels 1 to 4, so the second one starts
  // with 5.
  EXPECT_EQ(w.CellToChannel(1, 0), 5);
}

TEST_F(ChannelsWidgetTest, CellSizeAndLabelFont) {
  // Sizes below 15 are raised to 15.
  w.SetCellSize(10);
  EXPECT_EQ(w.CellSize(), 15);
  EXPECT_EQ(w.ChannelFontSize(), 7);
  w.SetChannelFontSize(6);
  // Changing the cell size fits the label font again: 6 is too small for a 20-pixel cell and
  // becomes 8, while the 10 set below already suits 21 pixels and is kept.
  w.SetCellSize(20);
  EXPECT_EQ(w.width(), 122);
  EXPECT_EQ(w.ChannelFontSize(), 8);
  w.SetChannelFontSize(10);
  w.SetCellSize(21);
  EXPECT_EQ(w.ChannelFontSize(), 10);
}

TEST_F(ChannelsWidgetTest, LineLayoutsFollowTheSize) {
  // In the fixed layout this resize alone raises no event; the single "dim" checked below comes
  // from the switch to coHorizontal, which gives 398 / 24 = 16 pixels in one line.
  w.resize(400, 40);
  w.SetOrientation(coHorizontal);
  EXPECT_EQ(w.ColCount(), 24);
  EXPECT_EQ(w.RowCount(), 1);
  EXPECT_EQ(w.CellSize(), 16);
  EXPECT_EQ(Take(), Events{"dim"});
  // One line would leave 298 / 24 = 12 pixels per cell, below the minimum of 15, so the channels
  // are split into two lines of 12.
  w.resize(300, 40);
  EXPECT_EQ(w.ColCount(), 12);
  EXPECT_EQ(w.RowCount(), 2);
  EXPECT_EQ(w.CellSize(), 15);
  EXPECT_EQ(Take(), Events{"dim"});

  w.resize(40, 400);
  w.SetOrientation(coVertical);
  // The vertical layout switches to column order by itself, so channels count downwards.
  EXPECT_FALSE(w.Horizontal());
  EXPECT_EQ(w.ColCount(), 1);
  EXPECT_EQ(w.RowCount(), 24);
  EXPECT_EQ(w.CellToChannel(0, 3), 4);
  w.SetMaxChannels(8);
  EXPECT_EQ(w.RowCount(), 8);
  EXPECT_EQ(w.CellSize(), 38);  // min((398 div 8) div 1, 38 div 1)
}

TEST_F(ChannelsWidgetTest, HidingAChannelKeepsTheFixedGridAndSizesToIt) {
  Big();
  // Clearing bit 0 hides channel 1 and the others move up one cell. 23 channels still need 4 rows
  // of 6, so the grid keeps its size and only the last cell becomes empty.
  w.SetVisibleMask(0xFFFFFFFE);
  EXPECT_EQ(w.VisibleCount(), 23);
  EXPECT_EQ(w.CellToChannel(0, 0), 2);
  EXPECT_EQ(w.RowCount(), 4);
  EXPECT_EQ(w.width(), 6 * 30 + 2);
  const QImage& image = w.Render();
  const TGridRect last = CellRect(5, 3, 30);
  // The offset of 3 steps over the grid line at the cell's left and top edge.
  EXPECT_EQ(image.pixel(last.Left + 3, last.Top + 3), Rgb(kEmptyCellFill));
  EXPECT_EQ(Differing(image, QRect(last.Left + 1, last.Top + 1, 29, 29), Rgb(kEmptyCellFill)), 0);  // no id
}

// A selector that keeps its size (as the selection dialogs use it) stays at
// its cells' size inside a layout that would squeeze it to its neighbours.
TEST(ChannelsKeepSize, ALayoutCannotSqueezeTheCells) {
  QWidget box;
  auto* layout = new QHBoxLayout(&box);
  // The box owns the selector as its parent and deletes it, so the test does not.
  auto* selector = new TTavro_Channels(&box);
  selector->SetKeepSize(true);
  selector->SetCellSize(36);
  layout->addWidget(selector);
  layout->addWidget(new QPushButton("All", &box));
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_EQ(selector->size(), QSize(6 * 36 + 2, 4 * 36 + 2));
  box.resize(100, 40);
  // Lets the layout react to the smaller box before the size is checked; otherwise the old size
  // could pass merely because nothing had run yet.
  QApplication::processEvents();
  EXPECT_EQ(selector->size(), QSize(6 * 36 + 2, 4 * 36 + 2));
  EXPECT_EQ(selector->CellSize(), 36);
  // Without keeping its size it follows its owner again.
  selector->SetKeepSize(false);
  // The size is checked straight after the resize, without processing events in between, so the 20
  // comes from the new size of 122 by 82.
  selector->resize(6 * 20 + 2, 4 * 20 + 2);
  EXPECT_EQ(selector->CellSize(), 20);
}

// With no channel left to show, every layout keeps at least one cell and
// nothing divides by zero.
TEST_F(ChannelsWidgetTest, NoVisibleChannel) {
  for (TTavro_ChannelOrientation o : {coHorizontal, coVertical, coFixed}) {
    w.SetOrientation(o);
    w.SetVisibleMask(0);
    EXPECT_EQ(w.VisibleCount(), 0);
    EXPECT_GE(w.ColCount(), 1);
    EXPECT_GE(w.RowCount(), 1);
    EXPECT_GE(w.CellSize(), 15);
    const QImage& image = w.Render();
    EXPECT_EQ(image.pixel(4, 4), Rgb(kEmptyCellFill));
    // The click lands in an empty cell and only has to return; the events of this loop are dropped
    // at its end.
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(4, 4));
    // Shows all channels again, so the next orientation also goes from a full grid to an empty
    // one.
    w.SetVisibleMask(0xFFFFFFFF);
  }
  Take();
}

TEST_F(ChannelsWidgetTest, AnOwnersExceptionEndsAtTheControl) {
  // The click arrives through Qt's event delivery, which is not made for exceptions passing
  // through it, so the control has to stop this one itself. The second click shows that it still
  // works afterwards.
  w.OnChannelEnabled = [](TTavro_Channels*, int32_t, bool) { throw std::runtime_error("owner failed"); };
  QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_FALSE(w.GetChannelEnabled(1));  // the change itself was made
  QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(w.GetChannelEnabled(1));
}

TEST_F(ChannelsWidgetTest, GridLinesFillsAndIds) {
  Big();
  w.SetChannelEnabled(2, false);
  const QImage& image = w.Render();
  const TGridRect one = CellRect(0, 0, 30);
  const TGridRect two = CellRect(1, 0, 30);
  const TGridRect eight = CellRect(1, 1, 30);
  EXPECT_EQ(image.pixel(one.Left, one.Top + 10), qRgb(255, 255, 255));  // grid line left and top
  EXPECT_EQ(image.pixel(one.Left + 10, one.Top), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(one.Left + 3, one.Top + 3), qRgb(0x3F, 0x3F, 0x3F));
  // Right and Bottom lie one past the cell, so its last pixel is at Right - 1. The line seen there
  // belongs to the next cell, which draws it at its own left edge.
  EXPECT_EQ(image.pixel(one.Right - 1, one.Bottom - 1), qRgb(0x3F, 0x3F, 0x3F));  // no line right or bottom
  EXPECT_EQ(image.pixel(two.Left + 3, two.Top + 3), Rgb(kDisabledCellFill));
  EXPECT_EQ(image.pixel(eight.Left + 3, eight.Top + 3), qRgb(0x00, 0x80, 0xFF));  // stored $FF8000
  // The id stands in the middle of the cell.
  const QRect middle(one.Left + 5, one.Top + 5, 20, 20);
  // Counts pixels that are not fill instead of comparing a glyph, so the check does not depend on
  // the font's exact shape. With mcaNone the ids disappear and the same area must be pure fill.
  EXPECT_GT(Differing(image, middle, qRgb(0x3F, 0x3F, 0x3F)), 5);
  w.SetMouseClickAction(mcaNone);
  EXPECT_EQ(Differing(w.Render(), middle, qRgb(0x3F, 0x3F, 0x3F)), 0);
}

TEST_F(ChannelsWidgetTest, SelectionFrameSwapsRedAndYellow) {
  Big();
  const TGridRect red = CellRect(2, 0, 30);   // channel 3, red
  const TGridRect blue = CellRect(3, 0, 30);  // channel 4, blue
  w.SetSelectedChannel(3);
  QImage image = w.Render();
  // 0 and 3 are the outermost and innermost pixel of the 4-pixel frame; the pixel at offset 4 is
  // fill again.
  for (int d : {0, 3}) {
    EXPECT_EQ(image.pixel(red.Left + d, red.Top + 15), qRgb(255, 255, 0)) << d;  // 4-pixel yellow frame
    EXPECT_EQ(image.pixel(red.Right - 1 - d, red.Top + 15), qRgb(255, 255, 0)) << d;
    EXPECT_EQ(image.pixel(red.Left + 15, red.Bottom - 1 - d), qRgb(255, 255, 0)) << d;
  }
  EXPECT_EQ(image.pixel(red.Left + 4, red.Top + 4), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(blue.Left, blue.Top + 15), qRgb(255, 255, 255));  // others keep their grid line

  w.SetSelectedColor1(0xFF0000);  // blue
  image = w.Render();
  EXPECT_EQ(image.pixel(red.Left + 1, red.Top + 15), qRgb(0, 0, 255));
  // Channel 4 has the same blue as the first selection colour, so its frame takes the second one,
  // yellow, and channel 3 goes back to plain fill.
  w.SetSelectedChannel(4);
  image = w.Render();
  EXPECT_EQ(image.pixel(blue.Left + 1, blue.Top + 15), qRgb(255, 255, 0));
  EXPECT_EQ(image.pixel(red.Left + 1, red.Top + 15), qRgb(255, 0, 0));
}

TEST_F(ChannelsWidgetTest, WholeSetFrame) {
  Big();
  w.SetSelectedChannel(-1);
  const QImage& image = w.Render();
  // Cells start at pixel 1 behind the border, so six of 30 end at pixel 180 of an image 182 wide.
  const int right = 6 * 30;   // last pixel of the last column
  const int bottom = 4 * 30;  // last pixel of the last row
  // y = 60 is the last pixel line of the second row, so the points on the left lie in channel 7.
  // The frame stays red on that orange fill, where a single selected cell would switch to yellow.
  for (const QPoint p :
       {QPoint(1, 60), QPoint(4, 60), QPoint(right, 60), QPoint(90, 1), QPoint(90, bottom)}) {
    EXPECT_EQ(image.pixel(p), qRgb(255, 0, 0)) << p.x() << "," << p.y();
  }
  EXPECT_NE(image.pixel(5, 60), qRgb(255, 0, 0));  // 4 pixels wide
  const TGridRect inner = CellRect(2, 1, 30);      // no cell has a frame of its own
  EXPECT_EQ(image.pixel(inner.Left, inner.Top + 15), qRgb(255, 255, 255));
  w.SetSelectedChannel(0);
  EXPECT_EQ(w.Render().pixel(4, 60), qRgb(0xFF, 0x80, 0x00));  // channel 7
}

TEST_F(ChannelsWidgetTest, PersistenceBox) {
  Big();
  w.SetMouseClickAction(mcaNone);  // no id in the way
  w.SetChannelPersist(2, true);
  const TGridRect cell = CellRect(1, 0, 30);
  // The box is placed inside the cell without its grid lines. Taking its position from the layout
  // functions leaves this test to check only the drawing; the green pixels just left of and above
  // the box prove where it starts.
  const TGridRect box = PersistBoxRect(ReducedCellRect(cell, 6, 4));
  const QImage& image = w.Render();
  EXPECT_EQ(image.pixel(box.Left, box.Top), qRgb(255, 255, 0));
  EXPECT_EQ(image.pixel(box.Right - 1, box.Bottom - 1), qRgb(255, 255, 0));
  EXPECT_EQ(image.pixel(box.Left - 1, box.Top), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(box.Left, box.Top - 1), qRgb(0, 255, 0));
  // The "P" in black inside the box.
  EXPECT_GT(Differing(image, QRect(box.Left, box.Top, box.Width(), box.Height()), qRgb(255, 255, 0)), 0);
  w.SetChannelEnabled(2, false);  // a disabled channel shows no mark
  EXPECT_EQ(w.Render().pixel(box.Left + 1, box.Top + 1), Rgb(kDisabledCellFill));
}

TEST_F(ChannelsWidgetTest, LegendCell) {
  QImage legend(60, 20, QImage::Format_RGB32);
  legend.fill(Qt::white);
  // Paints into the caller's image and only within the given rectangle: pixel 30, the first one to
  // its right, stays white.
  w.DrawChannelCell(2, QRect(0, 0, 30, 20), legend);
  EXPECT_EQ(legend.pixel(0, 0), qRgb(0, 255, 0));  // solid fill, no grid line
  EXPECT_EQ(legend.pixel(29, 19), qRgb(0, 255, 0));
  EXPECT_EQ(legend.pixel(30, 0), qRgb(255, 255, 255));
  EXPECT_GT(Differing(legend, QRect(5, 2, 20, 16), qRgb(0, 255, 0)), 0);  // the number

  w.SetSelectedColor1(0xFF0000);  // the legend keeps the fixed pair
  w.SetSelectedChannel(3);
  // The cell starts at x = 30, so its frame covers 30 to 33 and 34 is fill. The frame is yellow
  // although the first colour is now blue, because the legend does not follow that setting.
  w.DrawChannelCell(3, QRect(30, 0, 30, 20), legend);
  EXPECT_EQ(legend.pixel(30, 10), qRgb(255, 255, 0));
  EXPECT_EQ(legend.pixel(34, 10), qRgb(255, 0, 0));
}

TEST_F(ChannelsWidgetTest, MouseClicks) {
  Big();
  QTest::mouseClick(&w, Qt::LeftButton, {}, Centre(1, 0));
  EXPECT_FALSE(w.GetChannelEnabled(2));
  EXPECT_EQ(Take(), Events{"enabled 2 off"});

  // Pressed on one cell, released on another: no click.
  QTest::mousePress(&w, Qt::LeftButton, {}, Centre(2, 0));
  QTest::mouseRelease(&w, Qt::LeftButton, {}, Centre(3, 0));
  QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(0, 10));  // the border
  EXPECT_EQ(Take(), Events{});

  w.SetMouseClickAction(mcaToggleEnabledPersist);
  // Channel 2 is still off from the first click of this test, so the three clicks switch it on,
  // mark it and switch it off, the last one with two events.
  for (int i = 0; i < 3; ++i) QTest::mouseClick(&w, Qt::LeftButton, {}, Centre(1, 0));
  EXPECT_EQ(Take(), (Events{"enabled 2 on", "persist 2 on", "persist 2 off", "enabled 2 off"}));

  w.SetVisibleMask(0xFFFFFFFE);
  w.SetMouseClickAction(mcaToggleEnabled);
  QTest::mouseClick(&w, Qt::LeftButton, {}, Centre(5, 3));  // the empty last cell
  EXPECT_EQ(Take(), Events{});
  QTest::mouseClick(&w, Qt::LeftButton, {}, Centre(4, 3));  // channel 24
  EXPECT_EQ(Take(), Events{"enabled 24 off"});

  w.SetForceOneEnabled(true);
  // Written directly into the table, so no events are logged and only channel 3 stays on; the
  // click on it must then be refused.
  for (int32_t n = 1; n <= 24; ++n) w.ChannelData().Enabled[static_cast<std::size_t>(n)] = n == 3;
  QTest::mouseClick(&w, Qt::LeftButton, {}, Centre(1, 0));  // channel 3 now sits in the second cell
  EXPECT_TRUE(w.GetChannelEnabled(3));
  EXPECT_EQ(Take(), Events{"beep"});
}

TEST_F(ChannelsWidgetTest, SettingsAndChannelData) {
  testing::TempFolder dir;
  auto settings = std::make_shared<TAppSettings>();
  // Nothing is written to this file beforehand, so the keys checked below come from SaveSettings.
  settings->LoadFromFile(dir.File("v.ini"));
  // In a single line the column count follows the number of channels, so a table with Count = 8
  // has to change the grid from 24 columns to 8, with just one event.
  w.resize(400, 40);
  w.SetOrientation(coHorizontal);
  Take();
  TTavro_ChannelData data;
  data.Init(ctkSensor);
  data.Count = 8;
  w.SetChannelData(data);
  EXPECT_EQ(w.GetMaxChannels(), 8);
  EXPECT_EQ(w.ColCount(), 8);  // relaid out
  EXPECT_EQ(w.GetChannelColor(1), data.GetColor(1));
  EXPECT_EQ(Take(), Events{"dim"});

  w.SaveSettings(settings, "View_1_Channel0_");
  EXPECT_EQ(settings->ReadString("View_1_Channel0_SelectedColor1", ""), "255");
  w.SetChannelEnabled(1, false);
  // Written at once because saving linked the control to the settings. All 24 flags are stored
  // although only 8 channels are in use.
  EXPECT_EQ(settings->ReadString("View_1_Channel0_", ""), "011111111111111111111111");

  // A second control reads from the same settings object in memory, which shows that what one
  // writes the other understands.
  TTavro_Channels other;
  other.ReadSettings(settings, "View_1_Channel0_");
  EXPECT_FALSE(other.GetChannelEnabled(1));
  EXPECT_TRUE(other.GetChannelEnabled(2));
}

TEST(QtSystemColors, PaletteColoursBecomeTheSystemColours) {
  QPalette palette;
  palette.setColor(QPalette::Button, QColor(0x30, 0x40, 0x50));
  palette.setColor(QPalette::Base, QColor(0x10, 0x20, 0x30));
  const TSystemColorTable table = SystemColorTableFromPalette(palette);
  // QColor takes red first, the table keeps red in the lowest byte: (0x30, 0x40, 0x50) becomes
  // 0x504030.
  EXPECT_EQ(table[15], 0x504030u);  // button face
  EXPECT_EQ(table[5], 0x302010u);   // window background
  SetSystemColorTable(table);
  EXPECT_EQ(ToQColor(kClBtnFace), QColor(0x30, 0x40, 0x50));
  TTavro_ChannelData data;
  data.Init(ctkChannels);
  data.SetColor(1, kClBtnFace);
  // The channel holds the system colour constant, which has to be resolved through the current
  // table before it is shaded.
  EXPECT_EQ(data.GetDarkColor(1), ShadeColor(0x504030, kDarkShade));
  // The table is shared by the whole process, so the default must be back before other tests
  // convert system colours; the same holds after InstallQtSystemColors below.
  SetSystemColorTable(DefaultSystemColorTable());

  InstallQtSystemColors();
  // QColor's comparison also looks at the colour model, so the palette colour is brought to RGB
  // first.
  EXPECT_EQ(ToQColor(kClBtnFace), QGuiApplication::palette().color(QPalette::Button).toRgb());
  SetSystemColorTable(DefaultSystemColorTable());
  EXPECT_EQ(FromQColor(QColor(1, 2, 3)), 0x030201);
}

}  // namespace
}  // namespace zrv
