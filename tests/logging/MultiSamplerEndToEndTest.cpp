// A simulated source writes a log file: a "DemoData" counter session on the
// real source API and simulator, polled by the report thread, hands every
// measurement report to the installed multi-sampler (as the counter store
// does, here with a store's minimum: the report's device time and text), and
// the log holds one line per report without a gap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "logging/DemoCounterTestSupport.h"
#include "logging/MultiSamplerTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/SimulatedSourceTestSupport.h"
#include "sessions/TavroSessionTestSupport.h"
#include "sessions/ZRV_ReportThread.h"

namespace zrv::testing {
namespace {

class MultiSamplerEndToEnd : public MultiSamplerTestBase {
 protected:
  void SetUp() override {
    (void)GetClock();
    MultiSamplerTestBase::SetUp();
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    InstallSimulator(event, pacer, 5);
  }
  void TearDown() override {
    if (thread) thread->Stop();
    thread.reset();
    SetSessionList(nullptr);
    SetMultiSamplerLink(nullptr);
    if (session) session->CloseDevice(true);
    session.reset();
    RemoveSimulator();
    SetLogDiskFreePercentFunc(nullptr);
    MultiSamplerTestBase::TearDown();
  }

  TTavro_Event event{"ReceiveEvent"};
  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
  std::shared_ptr<TEventLog> events = std::make_shared<TEventLog>();
  std::shared_ptr<TDemoCounterSession> session;
  std::unique_ptr<TZRV_ReportThread> thread;
};

TEST_F(MultiSamplerEndToEnd, ADemoDataSessionWritesOneLinePerReportWithoutAGap) {
  session = std::make_shared<TDemoCounterSession>(logId, 0, settings, nullptr, events);
  // The log's lines start with the report's device time.
  session->Strings = [](const std::string& text, int64_t ms) {
    TMultiSamplerStrings strings;
    strings[0] = std::to_string(ms);
    strings[1] = text;
    return strings;
  };
  session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
  ASSERT_EQ(session->OpenDevice(), "");
  auto list = std::make_shared<TSessionList>();
  list->Add(session);
  SetSessionList(list);

  auto sampler = InstallCountingSampler({session});
  thread = std::make_unique<TZRV_ReportThread>(&event);

  // Eight seconds at 1 s: eight measurement reports.
  constexpr int kSeconds = 8;
  pacer->Run(10 * kSeconds);
  ASSERT_TRUE(WaitBounded([&] { return sampler->LinesBuilt.load() >= kSeconds; }))
      << sampler->LinesBuilt.load() << " lines, " << session->Measurements.load() << " reports";
  thread->Stop();

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(session->Measurements.load()));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSeconds));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(std::stoll(lines[i]) - std::stoll(lines[i - 1]), 1000) << lines[i - 1] << " -> " << lines[i];
  }
  EXPECT_EQ(sampler->GetMultiSession(0, false)->GetReportCount(TLogStringClass::Standard), 0);
  EXPECT_EQ(sampler->Notes.front(), "opened " + Files().front());
}

}  // namespace
}  // namespace zrv::testing
