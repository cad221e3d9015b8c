// The log decimal-separator action on a running log: a "DemoData" counter
// session on the real source API and simulator, polled by the report thread,
// hands its measurement lines to a multi-sampler writing a log file; after
// the main window's "OptionDecSepLogComma" the log's next lines carry the
// comma, in a new file (a log file keeps one number format).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "data/MultiSamplerLink.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "logging/DemoCounterTestSupport.h"
#include "logging/MultiSamplerTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/SimulatedSourceTestSupport.h"
#include "sessions/TavroSessionTestSupport.h"
#include "sessions/ZRV_ReportThread.h"

namespace zrv::testing {
namespace {

class DecimalSeparatorLogTest : public MultiSamplerTestBase {
 protected:
  void SetUp() override {
    (void)GetClock();
    MultiSamplerTestBase::SetUp();
    debug = InstallMainGlobals(settings, dir, boxes);
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    InstallSimulator(event, pacer, 5);
  }
  void TearDown() override {
    if (thread) thread->Stop();
    thread.reset();
    if (session) session->CloseDevice(true);
    form.reset();
    SetSessionList(nullptr);
    SetMultiSamplerLink(nullptr);
    session.reset();
    RemoveSimulator();
    SetLogDiskFreePercentFunc(nullptr);
    SetMessageBoxes(nullptr);
    SetDebugConf(nullptr);
    SetZRVSettings(nullptr);
    MultiSamplerTestBase::TearDown();
  }

  FakeUsbBackend bus;
  ScopedUsbBackend scope{bus};
  TNonInteractiveMessageBoxes boxes;
  std::shared_ptr<TDebugConf> debug;
  std::unique_ptr<TMainForm> form;
  TTavro_Event event{"ReceiveEvent"};
  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
  std::shared_ptr<TEventLog> events = std::make_shared<TEventLog>();
  std::shared_ptr<TDemoCounterSession> session;
  std::unique_ptr<TZRV_ReportThread> thread;
};

TEST_F(DecimalSeparatorLogTest, TheLogSeparatorActionChangesTheNextLinesOfARunningLog) {
  form = std::make_unique<TMainForm>(TMainFormStart{GetExeFileName(), {}, {}});
  form->FormCreate();

  session = std::make_shared<TDemoCounterSession>(logId, 0, settings, nullptr, events);
  session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
  ASSERT_EQ(session->OpenDevice(), "");
  zrv::SessionList()->Put(0, session);

  auto sampler = InstallCountingSampler({session});
  thread = std::make_unique<TZRV_ReportThread>(&event);

  constexpr int kSeconds = 4;
  pacer->Run(10 * kSeconds);
  ASSERT_TRUE(WaitBounded([&] { return Lines().size() >= static_cast<std::size_t>(kSeconds); }))
      << sampler->LinesBuilt.load() << " lines, " << session->Measurements.load() << " reports";
  // The reports of the paced seconds are all in: no line of them is pending.
  ASSERT_TRUE(WaitBounded([&] { return sampler->LinesBuilt.load() == session->Measurements.load(); }));
  const std::size_t before = Lines().size();

  form->OptionDecSepExecute("OptionDecSepLogComma");
  EXPECT_EQ(settings->FormatSettingsLog().DecimalSeparator, ',');

  pacer->Run(10 * kSeconds);
  // The first line in the new format ends the file and starts the next one:
  // no line is lost.
  ASSERT_TRUE(WaitBounded([&] { return Lines().size() >= before + kSeconds; }))
      << ::testing::PrintToString(Lines());
  thread->Stop();

  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  const std::vector<std::string> first = FileLines(files[0]);
  const std::vector<std::string> second = FileLines(files[1]);
  EXPECT_EQ(first.size(), before);
  EXPECT_GE(second.size(), static_cast<std::size_t>(kSeconds));
  for (const std::string& line : first) {
    EXPECT_NE(line.find('.'), std::string::npos) << line;
    EXPECT_EQ(line.find(','), std::string::npos) << line;
  }
  for (const std::string& line : second) {
    EXPECT_NE(line.find(','), std::string::npos) << line;
    EXPECT_EQ(line.find('.'), std::string::npos) << line;
  }
  EXPECT_NE(std::find(sampler->Notes.begin(), sampler->Notes.end(),
                      "closed " + files[0] + " (Floating point format changed)"),
            sampler->Notes.end())
      << ::testing::PrintToString(sampler->Notes);
}

}  // namespace
}  // namespace zrv::testing
