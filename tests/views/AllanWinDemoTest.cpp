// End to end: a "DemoData" counter session on the real source API and the
// simulator (paced step by step), polled by the report thread; its counter
// store grows the Allan deviation tau by tau, and an Allan window on that
// session redraws on each new tau and shows points at the first taus.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/Tavro_DataManagement.h"
#include "device/Tavro_Header.h"
#include "foundation/Clock.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"
#include "views/AllanWin.h"
#include "views/SimulatorDemoSupport.h"
#include "views/Tavro_AllanPlot.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"

namespace zrv::testing {
namespace {

class AllanWinDemo : public SimulatorDemoTest {
 protected:
  void SetUp() override { SetUpDemo(7); }
  void TearDown() override {
    view.reset();
    SimulatorDemoTest::TearDown();
  }

  std::unique_ptr<TAllanChild> view;
};

TEST_F(AllanWinDemo, TheWindowShowsEachNewTau) {
  MakeDemoSession();
  ASSERT_EQ(OpenDemoSession(), "");
  // The mode and interval the session told the simulator at the open. No
  // report was read yet, so the headers the simulator sends cannot have
  // changed them.
  const uint8_t mode = session->GetDemoMode();
  const int32_t rate = session->GetDemoRate();

  view.reset(TMDIChild::CreateChild<TAllanChild>(1, session, nullptr));
  view->resize(760, 520);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  const std::shared_ptr<TTavro_DataManagement> store = view->Base(1).TavroData;
  ASSERT_TRUE(store);
  thread = std::make_unique<TZRV_ReportThread>(&event);

  // The commands queue behind the version request, so the simulator runs a
  // few cycles in its start mode first; the new header it sends once it
  // takes them restarts the store, and its Allan deviation, from nothing.
  // Watch the taus grow only after that restart.
  ASSERT_TRUE(RunUntil([&] {
    const TTavroHeader header = store->GetHeader();
    return header.ModeValid() && header.Mode() == mode && header.RateValid() && header.RateIndex() == rate;
  })) << "the simulator never took mode "
      << int{mode} << ", rate " << rate;
  // The store learns the header just before it restarts: once no poll of the
  // session is under way the restart is done.
  thread->RemoveSession(session.get());
  thread->RemoveSession(nullptr);

  // The store's taus grow one after another; the window redraws for each.
  std::vector<int32_t> tausSeen;
  auto shownTaus = [&] {
    view->UpdateDisplay();
    const std::string counts = view->TauCountString();
    return static_cast<int32_t>(std::count(counts.begin(), counts.end(), ' '));
  };
  for (int32_t want = 0; want <= 2; ++want) {
    // The report thread feeds the store while we look: wait until the window
    // shows the tau, not only until the store has it, and keep what it showed.
    int32_t shown = 0;
    ASSERT_TRUE(RunUntil([&] {
      if (store->GetAllanLastTau(TMeasureType::Freq) < want) return false;
      shown = shownTaus();
      return shown >= want + 1;
    })) << "tau "
        << want;
    tausSeen.push_back(shown);
  }
  thread->Stop();
  EXPECT_GE(tausSeen.front(), 1);
  EXPECT_GE(tausSeen.back(), 3);
  for (std::size_t i = 1; i < tausSeen.size(); ++i) EXPECT_GE(tausSeen[i], tausSeen[i - 1]);

  // Points at the third tau: circles in the channels' colours in the plot.
  // (Any channel's: with random data a later channel's circle may cover the
  // first one's.)
  const TTavro_AllanPlot& plot = *view->Grafik();
  ASSERT_GT(plot.Model().Active().AnzDekaden, 0);
  EXPECT_GE(plot.Model().LastTau(), 2);
  std::vector<QRgb> colors;
  for (int32_t c = 1; c <= 24; ++c) colors.push_back(ToQColor(view->Channels()->GetChannelColor(c)).rgb());
  const auto& x = plot.Model().XPixels();
  int near = 0;
  for (int32_t y = plot.Model().Area().Top; y <= plot.Model().Area().Bottom; ++y) {
    for (int32_t dx = -3; dx <= 3; ++dx) {
      const QRgb pixel = plot.GetImage().pixel(x[2] + dx, y);
      near += std::find(colors.begin(), colors.end(), pixel) != colors.end() ? 1 : 0;
    }
  }
  EXPECT_GT(near, 0);
  EXPECT_NE(plot.StartText(), "");
}

}  // namespace
}  // namespace zrv::testing
