// End to end: a "DemoData" counter session on the real source API and the
// simulator (paced step by step), polled by the report thread. Its counter
// store grows the Allan deviation tau by tau; an Allan table shows the
// deviations and greys the taus without values. A VKP value window on the
// same session finds the session's VKP copy itself and shows the shared VKP
// store's texts (its lines are fed as the report evaluation hands them on).
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "data/Tavro_DataManagement.h"
#include "data/VKP_DataManagement.h"
#include "foundation/Clock.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"
#include "views/SimulatorDemoSupport.h"
#include "views/TextAllanWin.h"
#include "views/TextGrid.h"
#include "views/VkpWin.h"

namespace zrv::testing {
namespace {

class TextSiblingDemo : public SimulatorDemoTest {
 protected:
  void SetUp() override { SetUpDemo(5); }
  void TearDown() override {
    allan.reset();
    vkp.reset();
    SimulatorDemoTest::TearDown();
  }

  std::unique_ptr<TTextAllanChild> allan;
  std::unique_ptr<TVkpChild> vkp;
};

TEST_F(TextSiblingDemo, AllanTableAndVkpWindowShowTheDemoValues) {
  MakeDemoSession();
  copy = TTavroSessionItem::CopyVKPPart(*session);
  ASSERT_EQ(OpenDemoSession(), "");

  allan.reset(TMDIChild::CreateChild<TTextAllanChild>(1, session, nullptr));
  allan->SetIntervalMs(1000);
  allan->resize(700, 200);
  allan->show();
  vkp.reset(TMDIChild::CreateChild<TVkpChild>(2, session, nullptr));
  vkp->resize(500, 200);
  vkp->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(allan.get()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(vkp.get()));
  ASSERT_EQ(vkp->VKPSession(), copy.get());
  const std::shared_ptr<TTavro_DataManagement> store = allan->Base(1).TavroData;
  const std::shared_ptr<TVKP_DataManagement> vkpStore = vkp->VKPStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(vkpStore);
  thread = std::make_unique<TZRV_ReportThread>(&event);

  // The store starts its deviations anew when the demo's settings reach it
  // (a nominal frequency), which may come after the first tau: the check
  // holds once the store has one with the report thread stopped.
  ASSERT_TRUE(RunUntil([&] {
    if (store->GetAllanLastTau(TMeasureType::Freq) < 1) return false;
    thread->Stop();
    if (store->GetAllanLastTau(TMeasureType::Freq) >= 1) return true;
    thread = std::make_unique<TZRV_ReportThread>(&event);
    return false;
  }));

  // Allan: a deviation in the first tau column; taus without values grey.
  allan->UpdateDisplay();
  EXPECT_EQ(allan->Model().Cell(1, 0), "1 s");
  ASSERT_GE(allan->Model().RowCount(), 2);
  const std::regex exponent(R"(\d[.,]\d{3}E[+-]\d\d|0)");
  EXPECT_TRUE(std::regex_match(allan->Model().Cell(1, 1), exponent)) << allan->Model().Cell(1, 1);
  const int32_t lastTau = allan->LastTau();
  ASSERT_GE(lastTau, 1);
  ASSERT_LT(lastTau, 3);  // tau 4 (10 s, column 2) has no value yet
  const QImage& image = allan->DataGrid()->Render();
  const QRect first = allan->DataGrid()->CellRect(1, 1);
  const QRect second = allan->DataGrid()->CellRect(2, 1);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  EXPECT_EQ(image.pixelColor(first.left() + 1, first.top() + 1), QColor(255, 255, 255));
  EXPECT_EQ(image.pixelColor(second.left() + 1, second.top() + 1), QColor(128, 128, 128));

  // VKP: the store's texts of the time-interval values, unaligned.
  ASSERT_TRUE(vkpStore->ExtractData("7900;    3300012.5;   3300020.25;", 1));
  vkp->SetColumns(TVkpChild::GetDefaultColumns());
  vkp->UpdateDisplay();
  ASSERT_EQ(vkp->Model().RowCount(), 3);
  EXPECT_EQ(vkp->Model().Cell(1, 0), "Time Interval [ns]");
  EXPECT_EQ(vkp->Model().Cell(2, 0), "Time Interval Difference [ns]");
  EXPECT_EQ(vkp->Model().Cell(1, 1), "3300012.50");
  EXPECT_EQ(vkp->Model().Cell(1, 2), "3300020.25");
  EXPECT_EQ(vkp->Model().Cell(2, 2), "7.75");
}

}  // namespace
}  // namespace zrv::testing
