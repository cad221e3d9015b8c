// End to end: a "DemoData" counter session on the real source API and the
// simulator (paced cycle by cycle, so simulated milliseconds cost no wall
// time), polled by the report thread at 1 ms with 24 channels. Every report
// goes through the evaluation into the QMJ store, the Allan deviation grows
// tau by tau, the sampler strings of every report reach the multi-sampler
// interface and the log lines reach the source's local server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "data/Tavro_DataManagement.h"
#include "foundation/CircularBuffer.h"
#include "foundation/Clock.h"
#include "sessions/CounterSessionReportTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/SimulatedSourceTestSupport.h"
#include "sessions/ZRV_ReportThread.h"

namespace zrv::testing {
namespace {

// Keeps the device ms and the arrival of every sample's strings.
class MsSamplerLink : public TNullMultiSamplerLink {
 public:
  void SetSessionArrival(int32_t, bool, double arrivalUtcMs) override {
    std::lock_guard lock(FLock);
    FArrival = arrivalUtcMs;
  }
  void BaseAddStrings(int32_t, bool, const TMultiSamplerStrings& strings, int64_t deviceMs) override {
    std::lock_guard lock(FLock);
    FArrivals.push_back(std::exchange(FArrival, NAN));
    FMs.push_back(deviceMs);
    FLastStrings = strings;
    FCount.store(static_cast<int64_t>(FMs.size()));
  }
  void BaseAddComment(int32_t, bool, const std::string& text) override {
    std::lock_guard lock(FLock);
    FComments.push_back(text);
  }
  void SessionReadEnded(int32_t, bool) override {
    std::lock_guard lock(FLock);
    FReadEnds.push_back(static_cast<int64_t>(FMs.size()));
  }
  // The number of samples handed on at each end of a read.
  std::vector<int64_t> ReadEnds() const {
    std::lock_guard lock(FLock);
    return FReadEnds;
  }
  std::vector<std::string> Comments() const {
    std::lock_guard lock(FLock);
    return FComments;
  }
  int64_t Count() const { return FCount.load(); }
  std::vector<int64_t> Ms() const {
    std::lock_guard lock(FLock);
    return FMs;
  }
  TMultiSamplerStrings LastStrings() const {
    std::lock_guard lock(FLock);
    return FLastStrings;
  }
  std::vector<double> Arrivals() const {
    std::lock_guard lock(FLock);
    return FArrivals;
  }

 private:
  mutable std::mutex FLock;
  double FArrival = NAN;
  std::vector<double> FArrivals;
  std::vector<int64_t> FMs;
  std::vector<int64_t> FReadEnds;
  std::vector<std::string> FComments;
  TMultiSamplerStrings FLastStrings;
  std::atomic<int64_t> FCount{0};
};

// A local server that counts the log lines it is handed.
class CountingServer : public ITavro_LocalServer {
 public:
  explicit CountingServer(std::shared_ptr<std::atomic<int64_t>> lines) : FLines(std::move(lines)) {}
  void SetStorageEnabled(bool) override {}
  bool StartServer(uint16_t) override { return true; }
  bool StopServer() override { return true; }
  std::string ErrorText() const override { return {}; }
  uint16_t Port() const override { return 5555; }
  void SetLowLevelLog(bool) override {}
  void TakeLogData(const std::string&, int32_t, double) override { FLines->fetch_add(1); }
  void TakeDllData(const std::string&) override {}
  void SetOnAppData(TTavro_AppDataHandler, void*) override {}
  std::string GetAppData() override { return {}; }

 private:
  std::shared_ptr<std::atomic<int64_t>> FLines;
};

class TDemoCounter : public TReportCounterSession {
 public:
  using TReportCounterSession::TReportCounterSession;
  ~TDemoCounter() override { BaseDestroy(); }
  void SetDemo(int32_t channelIndex, uint8_t mode, int32_t rate) {
    FDemoChannels.store(channelIndex);
    FDemoMode.store(mode);
    FDemoRate.store(rate);
  }
};

class CounterEndToEnd : public CounterReportTest {
 protected:
  void SetUp() override {
    (void)GetClock();
    CounterReportTest::SetUp();
    SetMultiSamplerLink(link);
    InstallSimulator(event, pacer, 11);
    // Keeps the simulator device at hand, to tell when its rate switch is done.
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, [creator = PacedSimulatorCreator(pacer, 11),
                                                                   this](const TSourceDeviceParams& p) {
      TSourceDeviceResult r = creator(p);
      device.store(dynamic_cast<TTavro_SimulDevice*>(r.Device.get()));
      return r;
    });
    SourceDeviceRegistry().SetLocalServerFactory(
        [lines = serverLines](int32_t) { return std::make_unique<CountingServer>(lines); });
  }
  void TearDown() override {
    if (thread) thread->Stop();
    thread.reset();
    SetSessionList(nullptr);
    if (session) session->CloseDevice(true);
    session.reset();
    device.store(nullptr);
    RemoveSimulator();
    SourceDeviceRegistry().SetLocalServerFactory({});
    CounterReportTest::TearDown();
  }

  // A bound against a hang, not a timing check.
  static constexpr std::chrono::seconds kBound{60};

  // Opens the demo counter (all 24 channels, phase, 1 ms), with its local
  // TCP server on port 5555 when asked, starts the report thread and runs the
  // simulator until its reports come at 1 ms (the commands take effect at
  // its next cycles).
  void OpenAt1ms(bool localServer = false) {
    session =
        std::make_shared<TDemoCounter>(logId, 0, settings, std::make_shared<TTavro_SourceApi>(), events);
    session->SetKeyPrefixValue("Session_0_");
    session->SetDemo(0, 0, 0);
    session->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
    if (localServer) {
      ASSERT_TRUE(session->SetLocalTcpServer(true, 5555));
    }
    ASSERT_EQ(session->OpenDevice(), "");
    auto list = std::make_shared<TSessionList>();
    list->Add(session);
    SetSessionList(list);
    thread = std::make_unique<TZRV_ReportThread>(&event);
    const std::shared_ptr<TQMJ_DataManagement> store = session->GetQMJData();
    auto running = [&] {
      return session->GetLastHeaderWord() == 0x0000 && store->GetChannelCount() == 24 && link->Count() > 0;
    };
    for (int cycle = 0; cycle < 2000 && !running(); ++cycle) pacer->Run(1);
    // The session's commands (channels, mode, rate) wait in the source's
    // command list until the report thread took the version answer, and
    // leave one per command step: a starved thread may not have sent them
    // within those cycles, and without further cycles the simulator never
    // switches. It runs on as long as its switch still needs cycles, but
    // never ahead of a thread that has commands left to send.
    int afterSwitch = 0;
    const int32_t multiID = session->GetMultiID();
    const auto step = [&] {
      if (running()) return true;
      TTavro_SimulDevice* simulator = device.load();
      if (simulator == nullptr || Multi_GetPendingCommands(multiID) > 0) return false;
      if (simulator->GetThreadState().Interval != 1) {
        pacer->Run(1);
      } else if (afterSwitch < 10) {
        // The first two reports of the new interval bring the header and the
        // first strings; a few more cost the receive buffer nothing.
        pacer->Run(1);
        ++afterSwitch;
      }
      return false;
    };
    ASSERT_TRUE(WaitBounded(step, kBound))
        << "header " << session->GetLastHeaderWord() << ", channels " << store->GetChannelCount()
        << ", pending commands " << Multi_GetPendingCommands(multiID);
  }
  // Runs n cycles, 100 at a time, each time until the thread took the reports.
  void RunRead(int n) {
    for (int done = 0; done < n; done += 100) {
      const int64_t before = link->Count();
      pacer->Run(100);
      ASSERT_TRUE(WaitBounded([&] { return link->Count() >= before + 100; }, kBound));
    }
  }

  // Reads 100 reports and stops the thread once everything written so far
  // is read (and, once the thread stopped, handed on).
  void ReadAllThenStop() {
    ASSERT_NO_FATAL_FAILURE(RunRead(100));
    ASSERT_TRUE(WaitBounded([&] { return device.load()->GetReceiveBufferAmount() == 0; }, kBound));
    thread->Stop();
    thread.reset();
  }

  // At 1 ms: reads 200 reports, then lets the simulator run cycles with no
  // reader (its receive buffer fills or overflows), then reads on for 300.
  // before: the reports taken before the unread stretch.
  void OverrunThenReadOn(int cycles, std::size_t& before) {
    ASSERT_NO_FATAL_FAILURE(OpenAt1ms());
    ASSERT_NO_FATAL_FAILURE(RunRead(200));
    thread->Stop();
    thread.reset();
    before = static_cast<std::size_t>(link->Count());
    events->Take();
    pacer->Run(cycles);
    thread = std::make_unique<TZRV_ReportThread>(&event);
    ASSERT_TRUE(WaitBounded([&] { return link->Count() > static_cast<int64_t>(before); }, kBound));
    ASSERT_NO_FATAL_FAILURE(RunRead(300));
    thread->Stop();
  }

  TTavro_Event event{"ReceiveEvent"};
  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
  std::shared_ptr<MsSamplerLink> link = std::make_shared<MsSamplerLink>();
  std::shared_ptr<std::atomic<int64_t>> serverLines = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<TDemoCounter> session;
  std::unique_ptr<TZRV_ReportThread> thread;
  std::atomic<TTavro_SimulDevice*> device{nullptr};
};

TEST_F(CounterEndToEnd, ADemoCounterAt1msFillsItsStoresWithEveryReport) {
  ASSERT_NO_FATAL_FAILURE(OpenAt1ms(true));
  const std::shared_ptr<TQMJ_DataManagement> store = session->GetQMJData();

  // The first time stamp at 1 ms settles the device time of the switch.
  const int64_t switched = link->Count();
  pacer->Run(200);
  ASSERT_TRUE(WaitBounded([&] { return link->Count() >= switched + 200; }, kBound));

  // One more simulated second, 100 cycles at a time: each cycle is one report.
  const int64_t first = link->Count();
  constexpr int kReports = 1000;
  for (int done = 0; done < kReports; done += 100) {
    pacer->Run(100);
    ASSERT_TRUE(WaitBounded([&] { return link->Count() >= first + done + 100; }, kBound))
        << link->Count() - first << " of " << done + 100 << " reports";
  }
  thread->Stop();

  // No report lost: the samples follow one another at 1 ms.
  const std::vector<int64_t> ms = link->Ms();
  ASSERT_GE(ms.size(), static_cast<std::size_t>(first + kReports));
  int gaps = 0;
  for (std::size_t i = static_cast<std::size_t>(first) + 1; i < ms.size(); ++i) {
    if (ms[i] - ms[i - 1] != 1) {
      ++gaps;
      std::string around;
      for (std::size_t k = i - 3; k < i + 4 && k < ms.size(); ++k) around += std::to_string(ms[k]) + " ";
      ADD_FAILURE() << "gap at " << i << " of first " << first << ": " << around;
    }
  }
  EXPECT_EQ(gaps, 0) << "from ms " << ms[static_cast<std::size_t>(first)] << " to " << ms.back();
  EXPECT_EQ(store->GetDeviceMsAt(store->GetWriteIndex(hsNone) - 1), ms.back());
  EXPECT_FALSE(link->LastStrings()[0].empty());

  // The simulator's channels run at 10 MHz with 1 mHz of noise.
  for (int32_t channel = 1; channel <= 24; ++channel) {
    EXPECT_NEAR(store->GetFrequency(channel), 10e6, 0.01) << "channel " << channel;
  }
  // The Allan deviation of the frequencies has values for its first taus.
  ASSERT_GE(store->GetAllanLastTau(TMeasureType::Freq), 2);
  const TDoubleArray adev = store->GetAllanRawValues(TMeasureType::Freq, 1);
  ASSERT_GE(adev.size(), 3u);
  for (std::size_t tau = 0; tau < 3; ++tau) {
    EXPECT_TRUE(std::isfinite(adev[tau]) && adev[tau] > 0) << "tau " << tau << ": " << adev[tau];
  }
  EXPECT_GE(serverLines->load(), kReports) << "every sample's log lines reach the local server";
  EXPECT_FALSE(session->GetPLLError());
  EXPECT_NE(session->GetSecondsText(), "") << "the device seconds were taken";
  for (const std::string& e : events->Take()) EXPECT_NE(e.front(), 'E') << e;
  EXPECT_EQ(store->GetLostCount(), 0);
}

// From the switch to 1 ms on, every report has a device time of its own,
// 1 ms after the one before: the first 100 ms of the new interval hold one
// report per millisecond, so the first time stamp repeats no counted time.
TEST_F(CounterEndToEnd, DeviceTimesFollowOneAnotherFromTheSwitchOn) {
  ASSERT_NO_FATAL_FAILURE(OpenAt1ms());
  const std::size_t atSwitch = static_cast<std::size_t>(link->Count()) - 1;
  ASSERT_NO_FATAL_FAILURE(RunRead(300));
  thread->Stop();
  const std::vector<int64_t> ms = link->Ms();
  ASSERT_GE(ms.size(), atSwitch + 300);
  // (The store hands on no strings of the first report of the new header.)
  EXPECT_GT(ms[atSwitch + 1], ms[atSwitch]);
  for (std::size_t i = atSwitch + 2; i < ms.size(); ++i) {
    EXPECT_EQ(ms[i] - ms[i - 1], 1) << "report " << i - atSwitch << " after the switch, ms " << ms[i];
  }
}

// The report thread stops reading while the simulator writes 300 reports;
// it reads them afterwards. Each sample reaches the multi-sampler with the
// time its bytes came from the device, within the writing, never the time
// the late thread got to it.
TEST_F(CounterEndToEnd, EverySampleCarriesWhenItsBytesCameNotWhenTheyWereRead) {
  ASSERT_NO_FATAL_FAILURE(OpenAt1ms());
  ASSERT_NO_FATAL_FAILURE(ReadAllThenStop());
  const auto before = static_cast<std::size_t>(link->Count());
  const double writingFrom = NowUtcMs();
  pacer->Run(300);
  const double writingTo = NowUtcMs();
  thread = std::make_unique<TZRV_ReportThread>(&event);
  ASSERT_TRUE(WaitBounded([&] { return link->Count() >= static_cast<int64_t>(before + 300); }, kBound));
  thread->Stop();
  const std::vector<double> arrivals = link->Arrivals();
  ASSERT_GE(arrivals.size(), before + 300);
  for (std::size_t i = before; i < before + 300; ++i) {
    ASSERT_TRUE(std::isfinite(arrivals[i])) << "sample " << i - before << " not stamped";
    EXPECT_GE(arrivals[i], std::floor(writingFrom)) << "sample " << i - before;
    EXPECT_LE(arrivals[i], writingTo) << "sample " << i - before << " stamped when read";
  }
}

// The reports the thread reads late come in one drain: the logs learn that
// it took all it had once the last of them is in (a new clock's first
// report waits for the rest of its read).
TEST_F(CounterEndToEnd, TheLogsLearnWhenTheThreadTookAllItHadRead) {
  ASSERT_NO_FATAL_FAILURE(OpenAt1ms());
  ASSERT_NO_FATAL_FAILURE(ReadAllThenStop());
  const int64_t before = link->Count();
  pacer->Run(300);
  thread = std::make_unique<TZRV_ReportThread>(&event);
  const auto endedAfterAll = [&] {
    const std::vector<int64_t> ends = link->ReadEnds();
    return !ends.empty() && ends.back() >= before + 300;
  };
  ASSERT_TRUE(WaitBounded(endedAfterAll, kBound));
  thread->Stop();
  EXPECT_EQ(link->ReadEnds().back(), link->Count());
}

// The report thread stops reading while the simulator goes on: its receive
// buffer overflows and is cleared. The operator learns that the source lost
// data and, once the device time after the loss is known, how many
// measurements it lost (also as a comment line for the source's logs). The
// reports after the loss carry their right device times.
TEST_F(CounterEndToEnd, AReceiveBufferOverflowTellsHowManyMeasurementsWereLost) {
  // 1 MiB of receive buffer holds about 5270 frames of 24 channels.
  std::size_t before = 0;
  ASSERT_NO_FATAL_FAILURE(OverrunThenReadOn(6000, before));

  const std::vector<int64_t> ms = link->Ms();
  ASSERT_GT(ms.size(), before + 300);
  // Whatever was left in the buffer, one gap, then reports 1 ms apart.
  int64_t lost = 0;
  for (std::size_t i = before; i < ms.size(); ++i) {
    const int64_t step = ms[i] - ms[i - 1];
    ASSERT_GE(step, 1) << "device time repeats or falls at report " << i;
    if (step > 1) {
      EXPECT_EQ(lost, 0) << "a second gap at report " << i;
      lost = step - 1;
    }
  }
  ASSERT_GT(lost, 0);
  const std::string text = std::to_string(lost) + " measurements lost (receive buffer overflow)";
  const std::vector<std::string> messages = events->Take();
  auto told = [&](const std::string& m) {
    return std::find(messages.begin(), messages.end(), m) != messages.end();
  };
  EXPECT_TRUE(told("E31:Receive Buffer cleared after buffer overflow")) << ::testing::PrintToString(messages);
  EXPECT_TRUE(told("E31:" + text)) << ::testing::PrintToString(messages);
  EXPECT_EQ(link->Comments(), std::vector<std::string>{"Source A: " + text});
}

// The receive buffer overflows once, or fills twice with no report read in
// between: the amounts the source announces add up to exactly the
// measurements missing from its reports' device times.
class CounterLossAmounts : public CounterEndToEnd {
 protected:
  void ExpectAmountsAddUp(int cycles, int clears) {
    std::size_t before = 0;
    ASSERT_NO_FATAL_FAILURE(OverrunThenReadOn(cycles, before));

    const std::vector<int64_t> ms = link->Ms();
    int64_t missing = 0;
    for (std::size_t i = before; i < ms.size(); ++i) {
      ASSERT_GE(ms[i] - ms[i - 1], 1) << "device time repeats or falls at report " << i;
      missing += ms[i] - ms[i - 1] - 1;
    }
    int64_t announced = 0;
    for (const std::string& comment : link->Comments()) {
      const std::string prefix = "Source A: ";
      ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;
      announced += std::stoll(comment.substr(prefix.size()));
    }
    EXPECT_GT(missing, 0);
    EXPECT_EQ(announced, missing);
    const std::vector<std::string> messages = events->Take();
    EXPECT_GE(
        std::count(messages.begin(), messages.end(), "E31:Receive Buffer cleared after buffer overflow"),
        clears)
        << ::testing::PrintToString(messages);
  }
};

TEST_F(CounterLossAmounts, OneOverflow) {
  ExpectAmountsAddUp(6000, 1);
}

// 1 MiB of receive buffer holds about 5270 frames of 24 channels: this run
// fills it more than twice before the report thread reads again (the
// clearing is told once).
TEST_F(CounterLossAmounts, BufferFilledTwiceBeforeAnyDataIsRead) {
  ExpectAmountsAddUp(12000, 1);
}

}  // namespace
}  // namespace zrv::testing
