// The value grid on Qt's offscreen platform: pixels of the painted grid
// (alarm text, unavailable column, id rectangle, FHR marker strip), and the
// window on a counter session: caption and default column, the "Columns"
// and legacy "Column_i" keys, clicks on fixed cells, rows that follow the
// channel selector, the marker of a high-resolution channel, and the window
// closing itself for a source it cannot show.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "views/Tavro_Channels.h"
#include "views/TextGrid.h"
#include "views/TextWin.h"
#include "views/TextWindowTestSupport.h"

namespace zrv {
namespace {

QColor Rgb(int r, int g, int b) {
  return QColor(r, g, b);
}

bool HasColor(const QImage& image, const QRect& rect, const QColor& color) {
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (image.pixelColor(x, y) == color) return true;
    }
  }
  return false;
}

// ---- The painted grid ----

class TextGridPixels : public ::testing::Test {
 protected:
  void SetUp() override {
    model.SetColCount(3);
    model.SetRowCount(3);
    model.FontSize = 10;
    model.CaptionFontSize = 8;
    for (int c = 0; c < 3; ++c) model.SetColWidth(c, c == 0 ? 24 : 100);
    for (int r = 0; r < 3; ++r) model.SetRowHeight(r, 20);
    model.SetCell(1, 0, "Frequency");
    model.SetCell(0, 1, "1");
    model.SetCell(1, 1, "A12345,5");
    model.SetCell(1, 2, " 12345,5");
    model.SetCell(2, 1, " 7");
    grid.resize(260, 90);
    grid.PrepareCell = [](TCellLookInput& in) {
      in.RowColor = 0x00FF00;  // green
      in.TypeUnavailable = in.Col == 2;
    };
    grid.show();
  }
  TTextGridModel model{"TTextChild[9]"};
  TTextGrid grid{model, nullptr};
};

TEST_F(TextGridPixels, CellsAndMarkerStrip) {
  grid.MarkerRow = [](int32_t row) { return row == 1; };
  const QImage& image = grid.Render();
  const QRect alarm = grid.CellRect(1, 1);
  const QRect plain = grid.CellRect(1, 2);
  ASSERT_FALSE(alarm.isEmpty());
  // The alarm value is drawn in red, right-aligned; the other one in black.
  EXPECT_TRUE(HasColor(image, alarm.adjusted(alarm.width() / 2, 0, 0, 0), Rgb(255, 0, 0)));
  EXPECT_FALSE(HasColor(image, plain, Rgb(255, 0, 0)));
  EXPECT_TRUE(HasColor(image, plain.adjusted(plain.width() / 2, 0, 0, 0), Rgb(0, 0, 0)));
  // The marker strip: the left 5 pixels of column 1, full height, only in row 1.
  const QColor marker = Rgb(218, 165, 32);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(image.pixelColor(alarm.left() + x, alarm.top()), marker) << x;
    EXPECT_EQ(image.pixelColor(alarm.left() + x, alarm.bottom()), marker) << x;
    EXPECT_EQ(image.pixelColor(plain.left() + x, plain.center().y()), Rgb(255, 255, 255)) << x;
  }
  EXPECT_EQ(image.pixelColor(alarm.left() + 5, alarm.top()), Rgb(255, 255, 255));
  // The 3-pixel margin right of a value.
  EXPECT_FALSE(HasColor(image, QRect(plain.right() - 2, plain.top(), 3, plain.height()), Rgb(0, 0, 0)));
  // Unavailable type: caption and values grey.
  const QRect grey = grid.CellRect(2, 1);
  EXPECT_EQ(image.pixelColor(grey.left() + 2, grey.top() + 2), Rgb(128, 128, 128));
  EXPECT_EQ(image.pixelColor(grid.CellRect(2, 0).topLeft()), Rgb(128, 128, 128));
  EXPECT_EQ(image.pixelColor(grid.CellRect(1, 0).topLeft()), Rgb(192, 192, 192));
  // Id cell: white around, the row colour inside (s = 4, inset 3).
  const QRect id = grid.CellRect(0, 1);
  EXPECT_EQ(image.pixelColor(id.topLeft()), Rgb(255, 255, 255));
  EXPECT_EQ(image.pixelColor(id.left() + 3, id.top() + 3), Rgb(0, 255, 0));
  EXPECT_EQ(image.pixelColor(id.right(), id.bottom()), Rgb(255, 255, 255));
  // Grid lines between the cells.
  EXPECT_EQ(image.pixelColor(alarm.right() + 1, alarm.top()), Rgb(128, 128, 128));
}

TEST_F(TextGridPixels, RowsThatDoNotFitScroll) {
  model.SetRowCount(12);
  grid.Changed();
  EXPECT_TRUE(grid.ScrollBarShown());
  EXPECT_LT(grid.ClientWidth(), grid.width());
  model.SetRowCount(2);
  grid.Changed();
  EXPECT_FALSE(grid.ScrollBarShown());
  EXPECT_EQ(grid.ClientWidth(), grid.width());
}

// Cells that look as before are not painted again: after a change of a
// text, a row colour, a marker or a column the image is the one a grid
// paints afresh.
TEST_F(TextGridPixels, AfterEveryChangeTheImageIsAFreshOne) {
  TColor rowColor = 0x00FF00;
  bool marker = false;
  grid.PrepareCell = [&](TCellLookInput& in) {
    in.RowColor = rowColor;
    in.TypeUnavailable = in.Col == 2;
  };
  grid.MarkerRow = [&](int32_t row) { return marker && row == 2; };
  grid.Render();
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"nothing", [] {}},
      {"a text", [&] { model.SetCell(1, 2, " 99999,9"); }},
      {"a row colour", [&] { rowColor = 0xFF0000; }},
      {"a marker", [&] { marker = true; }},
      {"the marker gone", [&] { marker = false; }},
      {"a wider column", [&] { model.SetColWidth(1, 120); }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step();
    TTextGrid fresh(model, nullptr);
    fresh.resize(grid.size());
    fresh.PrepareCell = grid.PrepareCell;
    fresh.MarkerRow = grid.MarkerRow;
    EXPECT_TRUE(grid.Render() == fresh.Render());
  }
}

// What the screen shows of the grid, and what a full paint of it shows.
QImage OnScreen(QWidget& w) {
  QCoreApplication::processEvents();
  return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}
QImage FullPaint(QWidget& w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// A change of the cells repaints the cells and not the scroll bar beside
// them, which looks the same (repainted on every display tick, the bar woke
// Qt's paint threads); the screen shows what a full paint shows, also where
// the bar goes and comes back.
TEST_F(TextGridPixels, AChangeRepaintsTheCellsNotTheScrollBar) {
  model.SetRowCount(12);
  grid.Changed();
  ASSERT_TRUE(grid.ScrollBarShown());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  auto* bar = grid.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  PaintCounter counter;
  bar->installEventFilter(&counter);
  EXPECT_EQ(OnScreen(grid), FullPaint(grid));
  counter.paints = 0;

  model.SetCell(1, 1, " 54321,5");
  grid.Changed();
  const QImage changed = OnScreen(grid);
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(changed, FullPaint(grid));

  model.SetRowCount(2);
  grid.Changed();
  ASSERT_FALSE(grid.ScrollBarShown());
  EXPECT_EQ(OnScreen(grid), FullPaint(grid)) << "the strip the bar leaves";
  model.SetRowCount(12);
  grid.Changed();
  ASSERT_TRUE(grid.ScrollBarShown());
  EXPECT_EQ(OnScreen(grid), FullPaint(grid)) << "the bar back";
}

// ---- The window ----

class TextWinTest : public testing::TextWindowTest {};

TEST_F(TextWinTest, NewSourceShowsTheAbsoluteFrequency) {
  counter->SetChannelId(1, "Ref");
  std::unique_ptr<TTextChild> w(Window<TTextChild>(counter));
  EXPECT_EQ(w->Model().Cell(0, 0), "+");
  EXPECT_EQ(w->Model().Cell(1, 1), " no data");
  // The store had its channels already: the rows show their ids at once.
  EXPECT_EQ(w->Model().Cell(0, 1), "Ref");
  EXPECT_EQ(w->GetDebugName(), "TTextChild[1]");
  EXPECT_EQ(TTextChild::GetDefaultColumns(), (std::vector<bool>{false, false, true, false, false, false}));
  w->ReadSettings(settings, "View_1_");
  w->SetColumns(TTextChild::GetDefaultColumns());
  EXPECT_EQ(w->Caption(), "[B] Text: Absolute Frequency [Hz] ");
  EXPECT_EQ(w->Model().ColCount(), 2);
  EXPECT_EQ(w->Model().Cell(1, 0), "Absolute Frequency [Hz] (-)");  // no data header yet
  EXPECT_EQ(Key("View_1_Columns"), "001000");
  EXPECT_GE(settings->IniVersion(), 5);
  w->UpdateDisplay();
  EXPECT_EQ(w->GetTransmittedChannels(), 4);
  EXPECT_EQ(w->Model().RowCount(), 5);
  EXPECT_EQ(w->Model().Cell(0, 2), w->TavroChannels()->ChannelData().GetId(2));
  // The mode confirmed later (as after a restart) renews caption and header.
  counter->GetQMJData()->SetNewHeader(0x1900);
  w->UpdateDisplay();
  EXPECT_EQ(w->Caption(), "[B] Text: Absolute Frequency Avg. [Hz] ");
  EXPECT_EQ(w->Model().Cell(1, 0).rfind("Absolute Frequency Avg. [Hz]", 0), 0u) << w->Model().Cell(1, 0);
}

TEST_F(TextWinTest, ColumnsKeys) {
  settings->WriteString("View_1_Columns", "101");
  std::unique_ptr<TTextChild> w(Window<TTextChild>(counter));
  w->ReadSettings(settings, "View_1_");
  EXPECT_EQ(w->GetColumns(), (std::vector<bool>{true, false, true, false, false, false}));
  EXPECT_EQ(w->Model().ColCount(), 3);
  EXPECT_EQ(w->Caption(), "[B] Text: Phase [Pd] Absolute Frequency [Hz] ");

  // Present but empty: no value column.
  settings->WriteString("View_2_Columns", "");
  std::unique_ptr<TTextChild> none(Window<TTextChild>(counter));
  none->ReadSettings(settings, "View_2_");
  EXPECT_EQ(none->Model().ColCount(), 1);

  // Files of version 4 and older keep one bool per slot; missing ones keep
  // the slot's flag.
  auto old = LoadSettings("INI_Version=4\nView_1_Column_1=False\nView_1_Column_4=False\n");
  std::unique_ptr<TTextChild> legacy(Window<TTextChild>(counter));
  legacy->ReadSettings(old, "View_1_");
  EXPECT_EQ(legacy->GetColumns(), (std::vector<bool>{false, true, true, false, true, true}));
  legacy->SaveSettings(old, "View_1_");
  EXPECT_EQ(Value(*old, "View_1_Columns"), "011011");
  EXPECT_GE(old->IniVersion(), 5);

  // Flags missing from the array hide their slots; a window never read or
  // saved writes no bare key.
  std::unique_ptr<TTextChild> fresh(Window<TTextChild>(counter));
  fresh->SetColumns({true, true});
  EXPECT_EQ(fresh->GetColumns(), (std::vector<bool>{true, true, false, false, false, false}));
  EXPECT_FALSE(settings->HasKey("Columns"));
}

TEST_F(TextWinTest, ClicksOnFixedCells) {
  std::unique_ptr<TTextChild> w(Window<TTextChild>(counter));
  w->ReadSettings(settings, "View_1_");
  w->SetColumns({false, false, true, true, false, false});
  ExpectCornerRunsViewText(*w);

  // The caption of column 1 (slot 3): hidden at once, saved.
  w->DataGridHeaderClick(true, 1);
  EXPECT_EQ(w->GetColumns(), (std::vector<bool>{false, false, false, true, false, false}));
  EXPECT_EQ(w->Model().ColCount(), 2);
  EXPECT_EQ(Key("View_1_Columns"), "000100");
  // The last shown column stays, with a beep.
  w->DataGridHeaderClick(true, 1);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(w->Model().ColCount(), 2);

  // With a title of its own the caption does not change: the column goes
  // at the next display update.
  w->SetColumns({true, true, false, false, false, false});
  w->SetTitle("Lab");
  w->DataGridHeaderClick(true, 2);
  EXPECT_EQ(w->Model().ColCount(), 3);
  EXPECT_EQ(Key("View_1_Columns"), "100000");
  w->UpdateDisplay();
  EXPECT_EQ(w->Model().ColCount(), 2);

  // An id cell disables its channel; its row goes at the next update and
  // the rows below move up.
  w->UpdateDisplay();
  ASSERT_EQ(w->Model().RowCount(), 5);
  const std::string id3 = w->Model().Cell(0, 3);
  w->DataGridHeaderClick(false, 2);
  EXPECT_FALSE(w->TavroChannels()->GetChannelEnabled(2));
  w->UpdateDisplay();
  EXPECT_EQ(w->Model().RowCount(), 4);
  EXPECT_EQ(w->Model().Cell(0, 2), id3);
  EXPECT_EQ(w->RowToChannel(2), 3);
  w->SetChannelEnabled(2, true);
  EXPECT_EQ(w->Model().RowCount(), 5);
}

TEST_F(TextWinTest, HighResolutionChannelsAreMarked) {
  // As the counter reports its settings: channel 3 high-resolution.
  std::string fhrLine = "7902; 0;0;0/0;0;0/10000000;9999000;1";
  for (int i = 4; i <= 24; ++i) fhrLine += "/0;0;0";
  counter->AddDeviceFHRData(fhrLine);
  counter->GetDataManagement()->BaseSetChannelCount(4);  // the new settings reset the store
  EXPECT_TRUE(counter->GetFHRChannelSettings(3).Enabled);
  EXPECT_FALSE(counter->GetFHRChannelSettings(25).Enabled);
  std::unique_ptr<TTextChild> w(Window<TTextChild>(counter));
  w->ReadSettings(settings, "View_1_");
  w->SetColumns(TTextChild::GetDefaultColumns());
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  w->UpdateDisplay();
  const QImage& image = w->DataGrid()->Render();
  const QColor marker(218, 165, 32);
  for (int32_t row = 1; row <= 4; ++row) {
    const QRect cell = w->DataGrid()->CellRect(1, row);
    ASSERT_FALSE(cell.isEmpty()) << row;
    EXPECT_EQ(image.pixelColor(cell.left() + 1, cell.center().y()) == marker, w->RowToChannel(row) == 3)
        << row;
  }
}

TEST_F(TextWinTest, ClosesForASourceItCannotShow) {
  // Replaced by a source that is no counter.
  QPointer<TTextChild> w(Window<TTextChild>(counter));
  auto plain = std::make_shared<testing::TTestSession>(logId, 1, settings);
  w->SessionChanged(plain);
  w->UpdateSession(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());

  // Virtual channels that went away.
  QPointer<TTextChild> v(Window<TTextChild>(counter));
  v->SetVirtualChannels(true);
  v->UpdateSession(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(v.isNull());

  // A source that carries only its time-interval part.
  counter->SetVKPOnlyValue(true);
  QPointer<TTextChild> vkp(Window<TTextChild>(counter));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(vkp.isNull());
  counter->SetVKPOnlyValue(false);

  // A source without channels yet shows the placeholder row.
  counter->GetDataManagement()->BaseSetChannelCount(0);
  std::unique_ptr<TTextChild> empty(Window<TTextChild>(counter));
  EXPECT_EQ(empty->Model().Cell(0, 1), "1");

  // Not connected: "no connection" in the first value cell.
  counter->SetOpenParams("none", ctUSB, 0xFFFF00, "");
  std::unique_ptr<TTextChild> off(Window<TTextChild>(counter));
  EXPECT_EQ(off->Model().Cell(1, 1), " no connection");
  const std::string log = Log();
  EXPECT_NE(log.find("TTextChild[1].UpdateSession: not a Tavro-Session -> close text window"),
            std::string::npos);
  EXPECT_NE(log.find("TTextChild[1].UpdateSession: no more virtual channels -> close text window"),
            std::string::npos);
  EXPECT_NE(log.find("TTextChild[1].UpdateSession: VKP only -> close QMJ window"), std::string::npos);
}

}  // namespace
}  // namespace zrv
