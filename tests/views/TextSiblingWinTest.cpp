// The Allan table, VKP value, raw data and sensor value windows on Qt's
// offscreen platform, bound to real sessions and stores: columns, captions
// and their keys, clicks on fixed cells, rows that follow the channel
// selector, the strip of the corner cell, units on a switch of the
// temperature unit, and pixels of the painted grids.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "data/QMJ_DataManagement.h"
#include "data/VKP_DataManagement.h"
#include "data/ZRV_SensorDM.h"
#include "sessions/ZRV_SensorDevice.h"
#include "sessions/ZRV_SensorSession.h"
#include "views/RawWin.h"
#include "views/Tavro_Channels.h"
#include "views/TextAllanWin.h"
#include "views/TextGrid.h"
#include "views/TextSensorWin.h"
#include "views/TextWindowTestSupport.h"
#include "views/VkpWin.h"

namespace zrv {
namespace {

// A "7900;" report line: each value right-aligned in 13 characters and ";".
std::string VkpLine(const std::vector<std::string>& values) {
  std::string line = "7900;";
  for (const std::string& v : values) line += std::string(13 - v.size(), ' ') + v + ";";
  return line;
}

class TextSiblingWin : public testing::TextWindowTest {};

// ---- Allan table ----

TEST_F(TextSiblingWin, AllanTableColumnsAndClicks) {
  std::unique_ptr<TTextAllanChild> w(Window<TTextAllanChild>(counter));
  EXPECT_EQ(w->GetDebugName(), "TTextAllanChild[1]");
  EXPECT_EQ(w->Model().Cell(0, 0), "+");
  EXPECT_EQ(w->Model().Cell(1, 1), "no data");
  EXPECT_EQ(w->Caption(), "[B] Text: ADEV[Freq]");
  // One tau per decade; the captions follow the interval at the next tick.
  EXPECT_EQ(w->Model().ColCount(), 8);
  w->SetIntervalMs(1000);
  w->UpdateDisplay();
  EXPECT_EQ(w->Model().Cell(1, 0), "1 s");
  EXPECT_EQ(w->Model().Cell(2, 0), "10 s");
  EXPECT_EQ(w->Model().Cell(7, 0), "1000000 s");
  EXPECT_EQ(w->Model().RowCount(), 5);
  EXPECT_EQ(w->GetTransmittedChannels(), 4);

  settings->WriteString("View_1_Columns", "111");
  settings->WriteInteger("View_1_AllanMode", 1);
  w->ReadSettings(settings, "View_1_");
  EXPECT_EQ(w->AllanMode(), 1);
  EXPECT_EQ(w->Caption(), "[B] Text: ADEV[PhaseRes]");
  EXPECT_EQ(w->Model().ColCount(), 4);
  EXPECT_EQ(w->Model().Cell(3, 0), "5 s");
  EXPECT_EQ(w->GetColumnTau(3), 3);
  w->SetAllanMode(2);
  EXPECT_EQ(Key("View_1_AllanMode"), "2");
  EXPECT_EQ(w->Caption(), "[B] Text: ADEV[PhaseDiff]");

  ExpectCornerRunsViewText(*w);

  // A caption hides its tau at the next tick; never the last one.
  w->DataGridHeaderClick(true, 1);
  EXPECT_EQ(Key("View_1_Columns"), "0110000000000000000");
  w->UpdateDisplay();
  EXPECT_EQ(w->Model().ColCount(), 3);
  EXPECT_EQ(w->Model().Cell(1, 0), "2 s");
  w->DataGridHeaderClick(true, 2);
  w->UpdateDisplay();
  w->DataGridHeaderClick(true, 1);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(Key("View_1_Columns"), "0100000000000000000");  // written again unchanged
  w->UpdateDisplay();
  EXPECT_EQ(w->Model().ColCount(), 2);

  // An id hides its channel: three rows at the next tick.
  const std::string id3 = w->Model().Cell(0, 3);
  w->DataGridHeaderClick(false, 2);
  w->UpdateDisplay();
  EXPECT_EQ(w->Model().RowCount(), 4);
  EXPECT_EQ(w->Model().Cell(0, 2), id3);
  EXPECT_EQ(w->RowToChannel(2), 3);

  // Values are painted whole (no prefix to drop); "0" is centred.
  TCellLookInput in;
  in.Col = 1;
  in.Row = 1;
  in.Rect = {0, 0, 80, 20};
  in.Text = "1.234E-09";
  EXPECT_EQ(w->DataGrid()->CellLook(in).Text, "1.234E-09");
  EXPECT_FALSE(w->DataGrid()->CellLook(in).Centered);
  in.Text = "0";
  EXPECT_TRUE(w->DataGrid()->CellLook(in).Centered);

  w->SetColumns({true, false, false, true});
  EXPECT_EQ(Key("View_1_Columns"), "1001000000000000000");
  EXPECT_EQ(w->GetColumns().size(), 19u);
  w->SaveSettings(settings, "View_1_");
  EXPECT_EQ(Key("View_1_AllanMode"), "2");
}

TEST_F(TextSiblingWin, AllanTableClosesForASourceItCannotShow) {
  QPointer<TTextAllanChild> w(Window<TTextAllanChild>(counter));
  w->SessionChanged(std::make_shared<testing::TTestSession>(logId, 1, settings));
  w->UpdateSession(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  counter->SetOpenParams("none", ctUSB, 0xFFFF00, "");
  std::unique_ptr<TTextAllanChild> off(Window<TTextAllanChild>(counter));
  EXPECT_EQ(off->Model().Cell(1, 1), "no connection");
}

// ---- VKP value window ----

TEST_F(TextSiblingWin, VkpWindowOnTheCopyOfACounter) {
  auto copy = TTavroSessionItem::CopyVKPPart(*counter);
  ASSERT_TRUE(counter->GetVKPData()->ExtractData(VkpLine({"123.4"}), 1));
  std::unique_ptr<TVkpChild> w(Window<TVkpChild>(counter, 2));
  EXPECT_EQ(w->VKPSession(), copy.get());
  EXPECT_EQ(w->VKPStore(), counter->GetVKPData());
  EXPECT_EQ(TVkpChild::GetDefaultColumns(), (std::vector<bool>{true, true, false, false}));

  // Nothing stored: the columns stay; the defaults for a new source.
  w->ReadSettings(settings, "View_2_");
  EXPECT_EQ(w->GetColumns(), (std::vector<bool>{true, true, true, true}));
  w->SetColumns(TVkpChild::GetDefaultColumns());
  EXPECT_EQ(Key("View_2_Columns"), "1, 1, 0, 0, ");
  // With one VKP channel the differences are unavailable.
  EXPECT_EQ(w->Model().Cell(1, 0), "Time Interval [ns]");
  EXPECT_EQ(w->Model().Cell(2, 0), "Time Interval Difference [ns] (-)");
  EXPECT_EQ(w->Caption(), "[B] Text: Time Interval [ns]  Time Interval Difference [ns] (-)  ");

  w->UpdateDisplay();
  EXPECT_EQ(w->GetTransmittedChannels(), 1);
  EXPECT_EQ(w->Model().RowCount(), 2);
  EXPECT_EQ(w->Model().Cell(1, 1), "123.40");  // the store's text, trimmed
  EXPECT_EQ(w->Model().Cell(2, 1), "0.00");

  // A caption click hides that column; the last one beeps.
  w->DataGridHeaderClick(true, 1);
  EXPECT_EQ(Key("View_2_Columns"), "0, 1, 0, 0, ");
  EXPECT_EQ(w->Model().ColCount(), 2);
  w->DataGridHeaderClick(true, 1);
  EXPECT_EQ(beeps, 1);
  ExpectCornerRunsViewText(*w);

  settings->WriteString("View_3_Columns", "0, 0, 1, ");
  std::unique_ptr<TVkpChild> read(Window<TVkpChild>(counter, 3));
  read->ReadSettings(settings, "View_3_");
  EXPECT_EQ(read->GetColumns(), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(read->Model().ColCount(), 2);
}

TEST_F(TextSiblingWin, VkpRowsStopAtTheGridsRows) {
  auto copy = TTavroSessionItem::CopyVKPPart(*counter);
  const auto store = counter->GetVKPData();
  store->BaseSetChannelCount(3);
  // Three virtual rows in the store, one in the channel table.
  TDataManagement::TFactorRow row{};
  row[0] = 1.0;
  for (int32_t v = 1; v <= 3; ++v) store->SetVirtualChannelFactors(v, row);
  TTavro_ChannelData table = copy->GetVKPVirtualChannelData();
  table.Count = 1;
  copy->SetVKPVirtualChannelData(table);
  std::unique_ptr<TVkpChild> w(Window<TVkpChild>(counter, 2));
  w->SetVirtualChannels(true);
  EXPECT_EQ(w->Model().RowCount(), 2);
  w->UpdateDisplay();
  EXPECT_EQ(w->GetTransmittedChannels(), 3);
  EXPECT_EQ(w->Model().RowCount(), 2);
  EXPECT_EQ(w->Model().ColCount(), 5);
}

TEST_F(TextSiblingWin, VkpWindowClosesForAQMJOnlySource) {
  counter->SetQMJOnlyValue(true);
  QPointer<TVkpChild> w(Window<TVkpChild>(counter));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  EXPECT_NE(Log().find("TVkpChild[1].UpdateSession: QMJ only -> close VKP window"), std::string::npos);
}

// ---- Raw data window ----

TEST_F(TextSiblingWin, RawWindowShowsTheRawLines) {
  const auto store = counter->GetQMJData();
  store->SetNewHeader(0x6000);
  ASSERT_TRUE(store->ExtractRawData("6000  1234 0010 2710  ABCD 0001 0002", 1));
  std::unique_ptr<TRawChild> w(Window<TRawChild>(counter));
  EXPECT_EQ(w->Caption(), "[B] Text: Raw Data");
  EXPECT_EQ(w->Model().Cell(1, 0), "T1   T2   T3");
  EXPECT_EQ(w->GetColumns(), std::vector<bool>{true});
  EXPECT_TRUE(QFontInfo(w->DataGrid()->GridFont(10)).fixedPitch());
  w->resize(420, 220);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  w->UpdateDisplay();
  const int32_t n = store->GetChannelCount();
  ASSERT_GE(n, 2);
  EXPECT_EQ(w->Model().Cell(0, 1), "1");
  EXPECT_EQ(w->Model().Cell(0, 2), "2");
  EXPECT_EQ(w->Model().Cell(1, 1), "1234 0010 2710");
  TCellLookInput in;
  in.Col = 1;
  in.Row = 1;
  in.Rect = {0, 0, 200, 20};
  in.Text = w->Model().Cell(1, 1);
  EXPECT_EQ(w->DataGrid()->CellLook(in).Text, "1234 0010 2710");
  // The one column ends at the grid's right edge.
  const QRect last = w->DataGrid()->CellRect(1, 1);
  EXPECT_EQ(last.right() + 3, w->DataGrid()->ClientWidth());

  // The corner shows and hides the channel selector.
  w->DataGridHeaderClick(true, 0);
  EXPECT_FALSE(w->Strip()->isHidden());
  EXPECT_EQ(w->Model().Cell(0, 0), "-");
  w->DataGridHeaderClick(true, 0);
  EXPECT_TRUE(w->Strip()->isHidden());
  EXPECT_EQ(w->Model().Cell(0, 0), "+");
  // Captions do nothing; a channel number disables its channel.
  w->DataGridHeaderClick(true, 1);
  EXPECT_EQ(w->Model().Cell(1, 0), "T1   T2   T3");
  w->DataGridHeaderClick(false, 1);
  w->UpdateDisplay();
  EXPECT_EQ(w->Model().Cell(0, 1), "2");
  EXPECT_EQ(w->Model().Cell(1, 1), "ABCD 0001 0002");

  counter->SetVKPOnlyValue(true);
  QPointer<TRawChild> vkp(Window<TRawChild>(counter, 2));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(vkp.isNull());
}

// ---- Sensor value window ----

class TextSensorWin : public TextSiblingWin {
 protected:
  void SetUp() override {
    TextSiblingWin::SetUp();
    // The demo sensor with a short sleep: a reading every millisecond.
    RegisterSensorDevice(TSensorDeviceClass::Demo, [](std::shared_ptr<TZRVSettings> s) {
      auto device = std::make_shared<TZRV_DemoSensorDevice>(std::move(s), 11);
      device->SetWaitFunction([](uint32_t, std::stop_token stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !stop.stop_requested();
      });
      return device;
    });
    sensor = std::make_shared<TSensorSessionItem>(
        logId, 2, settings, nullptr, [](int32_t, int32_t, int32_t, const std::string&, int32_t, bool) {});
    sensor->ReadSettings("Session_2_");
    sensor->SetOpenParams("DemoSensor", 8, 0x00FF00, "");
  }
  void TearDown() override {
    sensor->CloseDevice(true);
    sensor.reset();
    RegisterSensorDevice(TSensorDeviceClass::Demo, nullptr);
    TextSiblingWin::TearDown();
  }
  bool Poll() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sensor->GetReport()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::shared_ptr<TSensorSessionItem> sensor;
};

TEST_F(TextSensorWin, DemoSensorValuesAndUnits) {
  std::unique_ptr<TTextSensorChild> w(Window<TTextSensorChild>(sensor, 3));
  EXPECT_EQ(w->Caption(), "[C] Text: Sensor");
  EXPECT_EQ(w->Model().Cell(1, 0), "Value");
  EXPECT_EQ(w->Model().Cell(2, 0), "Unit");
  EXPECT_EQ(w->Model().Cell(1, 1), "no data");
  w->UpdateDisplay();  // no values yet: "no data" stays
  EXPECT_EQ(w->Model().Cell(1, 1), "no data");

  ASSERT_EQ(sensor->OpenDevice(), "");
  ASSERT_TRUE(Poll());
  w->resize(300, 260);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  w->UpdateDisplay();
  ASSERT_EQ(w->Model().RowCount(), 7);
  const std::regex twoDecimals(R"(-?\d+\.\d\d)");
  for (int32_t r = 1; r <= 6; ++r) {
    EXPECT_TRUE(std::regex_match(w->Model().Cell(1, r), twoDecimals)) << w->Model().Cell(1, r);
    EXPECT_EQ(w->Model().Cell(0, r), std::to_string(r));
  }
  // Channels 1 and 2 measure volts, 3 and 5 temperatures, 4 and 6 humidity.
  EXPECT_EQ(w->Model().Cell(2, 1), "V");
  EXPECT_EQ(w->Model().Cell(2, 3),
            "\xC2\xB0"
            "C");
  EXPECT_EQ(w->Model().Cell(2, 4), "%");

  // The temperature unit: the unit cells change at once.
  settings->SetTempUnit(1);
  sensor->UpdateOptions(4);
  w->UpdateOptions(4);
  EXPECT_EQ(w->Model().Cell(2, 3),
            "\xC2\xB0"
            "F");
  EXPECT_EQ(w->Model().Cell(2, 1), "V");

  // Units are centred: their pixels stay out of the cell's right quarter,
  // where a right-aligned text would end.
  const QImage& image = w->DataGrid()->Render();
  const QRect unit = w->DataGrid()->CellRect(2, 1);
  ASSERT_FALSE(unit.isEmpty());
  int32_t middle = 0;
  int32_t right = 0;
  for (int32_t y = unit.top(); y <= unit.bottom(); ++y) {
    for (int32_t x = unit.left(); x <= unit.right(); ++x) {
      if (image.pixelColor(x, y).value() >= 128) continue;
      if (x > unit.right() - unit.width() / 4) {
        ++right;
      } else if (x > unit.left() + unit.width() / 4) {
        ++middle;
      }
    }
  }
  EXPECT_GT(middle, 0);
  EXPECT_EQ(right, 0);

  // The corner shows and hides the selector strip.
  w->DataGridHeaderClick(true, 0);
  EXPECT_EQ(w->Model().Cell(0, 0), "-");
  EXPECT_FALSE(w->Strip()->isHidden());
  w->SaveSettings(settings, "View_3_");
  EXPECT_EQ(Key("View_3_BottomVis"), "True");
  w->DataGridHeaderClick(true, 0);
  EXPECT_EQ(w->Model().Cell(0, 0), "+");

  // A channel number disables its channel.
  w->DataGridHeaderClick(false, 1);
  w->UpdateDisplay();
  EXPECT_EQ(w->Model().RowCount(), 6);
  EXPECT_EQ(w->Model().Cell(0, 1), "2");
  EXPECT_EQ(w->Model().Cell(2, 1), "V");
}

TEST_F(TextSensorWin, ClosesForASourceThatIsNoSensor) {
  std::unique_ptr<TTextSensorChild> w(Window<TTextSensorChild>(sensor, 3));
  QPointer<TTextSensorChild> guard(w.release());
  guard->SessionChanged(std::make_shared<testing::TTestSession>(logId, 2, settings));
  guard->UpdateSession(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

}  // namespace
}  // namespace zrv
