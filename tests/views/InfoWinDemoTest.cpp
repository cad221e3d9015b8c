// End to end: an info window on a "DemoData" counter that runs on the real
// source API and the simulator (paced step by step). The operator picks an
// interval with the keyboard; the window executes the source's rate action,
// whose handler sends the command as the main window does; the simulator
// answers with a data header of the new interval, and the main window's sync
// dispatch confirms it in the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/CounterSessionTestSupport.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"
#include "views/InfoWin.h"
#include "views/SimulatorDemoSupport.h"

namespace zrv {
namespace {

class InfoWinDemoTest : public testing::PolledDemoTest<testing::CounterSessionTest> {
 protected:
  // Runs the simulator and evaluates the reports, as the report thread does,
  // until pred holds; a bound against a hang, not a timing check.
  template <class Pred>
  bool RunUntil(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pacer->Run(1);
      bool any = false;
      while (demo->GetReport()) any = true;
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST_F(InfoWinDemoTest, AnIntervalPickedByKeyReachesTheSimulatorAndIsConfirmed) {
  testing::SyncRecorder sync;
  demo = std::make_shared<testing::TTestCounterSession>(logId, 0, settings, nullptr, events);
  demo->SetKeyPrefixValue("Session_0_");
  demo->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "Bench");
  ASSERT_EQ(demo->OpenDevice(), "");
  auto w = TInfoChild::CreateChild(demo, false);
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  EXPECT_EQ(w->Caption(), "Info[A: Bench]");

  // The source menu's rate actions; their handler is TMainForm.DeviceRateExecute.
  QObject owner;
  std::array<QAction*, 14> rate{};
  std::vector<int32_t> sent;
  for (int32_t r = 0; r < 14; ++r) {
    rate[r] = new QAction(QString::number(r), &owner);
    rate[r]->setCheckable(true);
    QObject::connect(rate[r], &QAction::triggered, [&, r] {
      sent.push_back(r);
      demo->SetCommand(std::string(1, static_cast<char>(0x20 + r)), "Rate");
    });
    w->SetRateAction(r, rate[r]);
  }

  // The simulator starts at 1 s; the main window confirms what it reports.
  ASSERT_TRUE(RunUntil([&] { return demo->GetRateIndex() == 9; }));
  w->SetRateIndex(demo->GetRateIndex());
  EXPECT_EQ(w->ComboRate()->currentText().toStdString(), "   1s");
  EXPECT_TRUE(rate[9]->isChecked());

  // Three entries up: 100 ms.
  w->ComboRate()->setFocus();
  for (int i = 0; i < 3; ++i) QTest::keyClick(w->ComboRate(), Qt::Key_Up);
  EXPECT_EQ(sent, (std::vector<int32_t>{8, 7, 6}));
  EXPECT_TRUE(TInfoChild::IsPending(w->LabelRate()));
  ASSERT_TRUE(RunUntil([&] { return demo->GetRateIndex() == 6; }));
  EXPECT_EQ(demo->GetIntervalMs(), 100);
  bool syncSeen = false;
  for (const std::string& item : sync.Take())
    syncSeen |= item.rfind(std::to_string(CSyncRateIndex) + " ", 0) == 0;
  EXPECT_TRUE(syncSeen) << "the main window hears of the new interval";
  w->SetRateIndex(demo->GetRateIndex());
  EXPECT_FALSE(TInfoChild::IsPending(w->LabelRate()));
  EXPECT_EQ(w->ComboRate()->currentText().toStdString(), "100ms");
  EXPECT_TRUE(rate[6]->isChecked());

  // The new interval's header reset the store: its channels come back with
  // the next data report.
  ASSERT_TRUE(RunUntil([&] { return demo->GetQMJData()->GetChannelCount() == 4; }));
  w->UpdateStatusText();
  EXPECT_EQ(w->LabelStatus2()->text().toStdString().rfind("QMJ: 4", 0), 0u)
      << w->LabelStatus2()->text().toStdString();
}

}  // namespace
}  // namespace zrv
