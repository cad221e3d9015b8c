#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "foundation/Clock.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_SimulThread.h"

namespace zrv {
namespace {

using simtest::ParseFrames;
using simtest::Tokens;
using Strings = std::vector<std::string>;

constexpr int32_t kLog = -1;

Strings Repeat(const Strings& part, int n) {
  Strings out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Strings TimeStamps(int from, int to) {
  Strings out;
  for (int i = from; i <= to; ++i) out.push_back("T" + std::to_string(i));
  return out;
}

Strings Cat(std::initializer_list<Strings> parts) {
  Strings out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A simulator thread on a frames object, run cycle by cycle. LRT and VKP are
// off unless a test turns them on.
class SimulatorThreadTest : public ::testing::Test {
 protected:
  SimulatorThreadTest()
      : Options(false, false),
        Frames(Interpreter, Collector.Sink(), 99),
        Pacer(std::make_shared<simtest::TStepPacer>()),
        Thread(Frames, kLog, Pacer) {}

  Strings Run(int cycles) {
    Pacer->Run(cycles);
    return Tokens(ParseFrames(Collector.Take()));
  }
  std::vector<simtest::TSimFrame> RunFrames(int cycles) {
    Pacer->Run(cycles);
    return ParseFrames(Collector.Take());
  }
  // To a state right after a data frame of the 1000 ms start (time stamp 10).
  void RunToFirstData() { ASSERT_EQ(Run(10), Cat({TimeStamps(1, 10), {"D0900/4"}})); }

  simtest::TScopedSimulatorOptions Options;
  TTavro_CommandInterpreter Interpreter{kLog};
  simtest::TFrameCollector Collector;
  TTavro_SimulFrames Frames;
  std::shared_ptr<simtest::TStepPacer> Pacer;
  TTavro_SimulThread Thread;
};

TEST_F(SimulatorThreadTest, FreshThreadSendsTimeStampsAndDataEveryTenth) {
  const TSimulThreadState s = Thread.GetState();
  EXPECT_EQ(s.Rate, 9);
  EXPECT_EQ(s.Interval, 1000u);
  EXPECT_EQ(s.Mode, 0);
  EXPECT_FALSE(s.PendingDo7020);

  EXPECT_EQ(Run(1), Strings{"T1"});
  EXPECT_EQ(Run(9), Cat({TimeStamps(2, 10), {"D0900/4"}}));
  EXPECT_EQ(Run(10), Cat({TimeStamps(11, 20), {"D0900/4"}}));
  const auto waits = Pacer->TakeWaits();
  EXPECT_TRUE(std::all_of(waits.begin(), waits.end(), [](uint32_t w) { return w == 100; }));
}

TEST_F(SimulatorThreadTest, LRTBeforeEachDataFrameAndVKPAfterTimeStampsEndingIn5) {
  simtest::TScopedSimulatorOptions both(true, true);
  EXPECT_EQ(Run(20), Cat({TimeStamps(1, 5),
                          {"VKP/4"},
                          TimeStamps(6, 10),
                          {"LRT", "D0900/4"},
                          TimeStamps(11, 15),
                          {"VKP/4"},
                          TimeStamps(16, 20),
                          {"LRT", "D0900/4"}}));
}

TEST_F(SimulatorThreadTest, SameRateAgainGivesA7020AfterTheNextDataFrame) {
  RunToFirstData();
  Thread.SetRate(9);
  EXPECT_EQ(Run(10), Cat({TimeStamps(11, 20), {"D0900/4", "H0900"}}));
  EXPECT_EQ(Run(10), Cat({TimeStamps(21, 30), {"D0900/4"}}));
}

TEST_F(SimulatorThreadTest, Rate100msTakesEffectAtTheNextDataFrame) {
  Run(3);
  Thread.SetRate(6);
  EXPECT_EQ(Thread.GetState().PendingInterval, 100u);
  EXPECT_EQ(Run(7), Cat({TimeStamps(4, 10), {"D0900/4", "H0600"}}));
  EXPECT_EQ(Run(3), (Strings{"T11", "D0600/4", "T12", "D0600/4", "T13", "D0600/4"}));
  EXPECT_EQ(Thread.GetState().Interval, 100u);
}

TEST_F(SimulatorThreadTest, LongerIntervalWaitsForItsGrid) {
  RunToFirstData();
  Thread.SetRate(6);
  Run(10);             // switched at time stamp 20
  Thread.SetRate(11);  // 5000 ms: due at the next multiple of 5 s, time stamp 50
  EXPECT_EQ(Run(3), (Strings{"T21", "D0600/4", "T22", "D0600/4", "T23", "D0600/4"}));
  Strings expected;
  for (int t = 24; t <= 50; ++t) expected.insert(expected.end(), {"T" + std::to_string(t), "D0600/4"});
  expected.push_back("H0B00");
  EXPECT_EQ(Run(27), expected);
  EXPECT_EQ(Run(50), Cat({TimeStamps(51, 100), {"D0B00/4"}}));
}

TEST_F(SimulatorThreadTest, OneMillisecondSendsAHundredDataFramesPerTimeStamp) {
  RunToFirstData();
  Thread.SetRate(0);
  EXPECT_EQ(Run(10), Cat({TimeStamps(11, 20), {"D0900/4", "H0000"}}));
  EXPECT_EQ(Thread.GetState().NextWaitMs, 1u);
  Pacer->TakeWaits();
  // The data frame sent with time stamp 20 is the first of its 100 ms: 99
  // cycles of 1 ms complete them, and the cycle after begins with time stamp 21.
  EXPECT_EQ(Run(99), Repeat({"D0000/4"}, 99));
  EXPECT_EQ(Run(1), (Strings{"T21", "D0000/4"}));
  EXPECT_EQ(
      Run(299),
      Cat({Repeat({"D0000/4"}, 99), {"T22"}, Repeat({"D0000/4"}, 100), {"T23"}, Repeat({"D0000/4"}, 100)}));
  const auto waits = Pacer->TakeWaits();
  EXPECT_TRUE(std::all_of(waits.begin(), waits.end(), [](uint32_t w) { return w == 1; }));
}

// A switch from 1 s to a short interval comes after the data frame of its
// time stamp; that frame is the first of the 100 ms, so every 100 ms hold
// 100 div I data frames and the time a reader counts from them never repeats.
TEST_F(SimulatorThreadTest, SwitchToAShortIntervalKeepsAHundredMillisecondsPerTimeStamp) {
  const std::pair<int, int> cases[] = {{0, 100}, {1, 50}, {3, 10}, {5, 2}};  // rate index, frames
  for (const auto& [rate, perTimestamp] : cases) {
    SCOPED_TRACE(rate);
    TTavro_CommandInterpreter interpreter{kLog};
    simtest::TFrameCollector collector;
    TTavro_SimulFrames frames(interpreter, collector.Sink(), 99);
    auto pacer = std::make_shared<simtest::TStepPacer>();
    TTavro_SimulThread thread(frames, kLog, pacer);
    pacer->Run(3);
    thread.SetRate(static_cast<uint8_t>(rate));
    pacer->Run(7 + 2 * perTimestamp);  // to time stamp 10, then 200 ms
    const Strings tokens = Tokens(ParseFrames(collector.Take()));
    // Data frames from time stamp 10 (the switch) to time stamp 11, and from 11 to 12.
    const auto at = [&](const std::string& t) { return std::find(tokens.begin(), tokens.end(), t); };
    ASSERT_NE(at("T12"), tokens.end());
    const auto data = [](auto from, auto to) {
      return std::count_if(from, to, [](const std::string& t) { return t[0] == 'D'; });
    };
    EXPECT_EQ(data(at("T10"), at("T11")), perTimestamp);
    EXPECT_EQ(data(at("T11"), at("T12")), perTimestamp);
  }
}

TEST_F(SimulatorThreadTest, ShortIntervalSwitchSkipsTheDataFrameOfItsCycle) {
  RunToFirstData();
  Thread.SetRate(3);  // 10 ms
  Run(10);            // switched after time stamp 20 and its data frame
  EXPECT_EQ(Run(9), Repeat({"D0300/4"}, 9));
  Thread.SetRate(5);  // 50 ms: due at the next time stamp (a multiple of 50 ms)
  EXPECT_EQ(Run(1), (Strings{"T21", "H0500"}));
  EXPECT_EQ(Thread.GetState().DataPerTimestamp, 2);
  EXPECT_EQ(Run(4), (Strings{"D0500/4", "D0500/4", "T22", "D0500/4", "D0500/4"}));
}

TEST_F(SimulatorThreadTest, ShortToLongIntervalKeepsTheGrid) {
  RunToFirstData();
  Thread.SetRate(5);  // 50 ms
  Run(10);            // switched after time stamp 20 and its data frame
  EXPECT_EQ(Run(3), (Strings{"D0500/4", "T21", "D0500/4", "D0500/4"}));
  Thread.SetRate(8);  // 500 ms: due at time stamp 25
  Strings expected;
  for (int t = 22; t <= 24; ++t)
    expected.insert(expected.end(), {"T" + std::to_string(t), "D0500/4", "D0500/4"});
  expected.insert(expected.end(), {"T25", "H0800"});
  EXPECT_EQ(Run(7), expected);
  EXPECT_EQ(Run(5), Cat({TimeStamps(26, 30), {"D0800/4"}}));
}

TEST_F(SimulatorThreadTest, ModeChangeAtTheNextDataFrame) {
  RunToFirstData();
  Thread.SetMode(2);
  auto frames = RunFrames(10);
  ASSERT_EQ(Tokens(frames), Cat({TimeStamps(11, 20), {"D0900/4", "H2900"}}));
  EXPECT_NEAR(frames[10].Doubles[0], 2.0e7, 1.0);  // still phases
  frames = RunFrames(10);
  ASSERT_EQ(Tokens(frames), Cat({TimeStamps(21, 30), {"D2900/4"}}));
  for (double v : frames[10].Doubles) EXPECT_NEAR(v, 10000.0, 1e-4);
}

TEST_F(SimulatorThreadTest, PhasesStartAgainAfterA7020) {
  RunToFirstData();
  Thread.SetMode(0);  // same mode: only the 0x7020 and a phase restart
  auto frames = RunFrames(20);
  ASSERT_EQ(Tokens(frames), Cat({TimeStamps(11, 20), {"D0900/4", "H0900"}, TimeStamps(21, 30), {"D0900/4"}}));
  EXPECT_NEAR(frames[10].Doubles[0], 2.0e7, 1.0);
  EXPECT_NEAR(frames[22].Doubles[0], 1.0e7, 1.0);
}

TEST_F(SimulatorThreadTest, ModeAfterRateKeepsTheNewInterval) {
  RunToFirstData();
  Thread.SetRate(6);
  Thread.SetMode(2);
  EXPECT_EQ(Run(10), Cat({TimeStamps(11, 20), {"D0900/4", "H2600"}}));
  EXPECT_EQ(Run(2), (Strings{"T21", "D2600/4", "T22", "D2600/4"}));
}

TEST_F(SimulatorThreadTest, LastModeCommandWins) {
  RunToFirstData();
  Thread.SetMode(2);
  Thread.SetMode(0);
  EXPECT_EQ(Run(10), Cat({TimeStamps(11, 20), {"D0900/4", "H0900"}}));
  EXPECT_EQ(Run(10), Cat({TimeStamps(21, 30), {"D0900/4"}}));
}

TEST_F(SimulatorThreadTest, LastRateCommandWins) {
  RunToFirstData();
  Thread.SetRate(6);
  Thread.SetRate(9);  // back to the rate in use before the switch
  EXPECT_EQ(Thread.GetState().PendingInterval, 0u);
  EXPECT_EQ(Run(10), Cat({TimeStamps(11, 20), {"D0900/4", "H0900"}}));
  EXPECT_EQ(Run(10), Cat({TimeStamps(21, 30), {"D0900/4"}}));
}

TEST_F(SimulatorThreadTest, InvalidRateIsIgnored) {
  Thread.SetRate(14);
  Thread.SetInterval(0);
  const TSimulThreadState s = Thread.GetState();
  EXPECT_EQ(s.Rate, 9);
  EXPECT_EQ(s.PendingRate, TTavro_SimulThread::kNoRate);
  EXPECT_FALSE(s.PendingDo7020);
}

TEST_F(SimulatorThreadTest, CommandsFromAnotherThreadLandBetweenCycles) {
  // Rates and modes changed while the thread runs; every frame stays whole and
  // every time stamp follows the one before.
  simtest::TScopedSimulatorOptions both(true, true);
  std::thread commander([this] {
    for (int i = 0; i < 200; ++i) {
      Thread.SetRate(static_cast<uint8_t>(i % 14));
      Thread.SetMode(static_cast<uint8_t>(i % 6));
      std::this_thread::yield();
    }
    Thread.SetRate(0);
  });
  std::string stream;
  for (int i = 0; i < 40; ++i) {
    Pacer->Run(50);
    stream += Collector.Take();
  }
  commander.join();
  uint32_t last = 0;
  for (const auto& f : ParseFrames(stream)) {
    if (f.Id != 0x7016 || f.Values) continue;
    EXPECT_EQ(simtest::ReadU32BE(f.Payload), last + 1);
    last = simtest::ReadU32BE(f.Payload);
  }
  EXPECT_GT(last, 10u);
}

// ---- Stopping and pacing ---------------------------------------------------------

TEST(SimulatorThreadStopTest, StopsAtOnceAtTheLongestInterval) {
  // The clock stands still, so the thread waits for ever unless the stop
  // request ends its wait.
  ManualClock clock;
  ScopedClock scoped(clock);
  TTavro_CommandInterpreter ip(kLog);
  simtest::TFrameCollector collector;
  TTavro_SimulFrames frames(ip, collector.Sink(), 1);
  TTavro_SimulThread thread(frames, kLog, std::make_shared<TTavro_ClockPacer>());
  thread.SetRate(13);
  thread.Terminate();
  EXPECT_EQ(collector.Take(), "");
  thread.Terminate();  // a second stop is harmless
}

// A clock pacer that tells which thread waits and whether its wait ended.
class WatchedPacer final : public TTavro_SimulPacer {
 public:
  void Begin() override { Inner.Begin(); }
  bool WaitNext(uint32_t ms, std::stop_token stop) override {
    Waiter.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    ++Entered;
    const bool due = Inner.WaitNext(ms, stop);
    ++Left;
    return due;
  }
  TTavro_ClockPacer Inner;
  std::atomic<pid_t> Waiter{0};
  std::atomic<int> Entered{0};
  std::atomic<int> Left{0};
};

TEST(SimulatorThreadStopTest, DestructorStopsAWaitingThread) {
  // The clock stands still: only the stop request can end the wait.
  ManualClock clock;
  ScopedClock scoped(clock);
  TTavro_CommandInterpreter ip(kLog);
  TTavro_SimulFrames frames(ip, nullptr, 1);
  auto pacer = std::make_shared<WatchedPacer>();
  auto thread = std::make_unique<TTavro_SimulThread>(frames, kLog, pacer);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pacer->Entered.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(pacer->Entered.load(), 1);
  const pid_t waiter = pacer->Waiter.load();

  auto destroyed = std::async(std::launch::async, [&thread] { thread.reset(); });
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the destructor did not return";
  EXPECT_EQ(pacer->Left.load(), 1);  // the wait ended without a cycle
  // The thread has ended: its kernel task is gone once it was joined.
  EXPECT_EQ(::syscall(SYS_tgkill, ::getpid(), waiter, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(SimulatorClockPacerTest, CyclesFallDueOnAFixedGrid) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TTavro_ClockPacer pacer;
  std::stop_source stopped;
  stopped.request_stop();  // a wait that would block answers false at once
  pacer.Begin();
  EXPECT_FALSE(pacer.WaitNext(100, stopped.get_token()));  // due at 100, now 0
  clock.AdvanceMs(100);
  pacer.Begin();  // a new grid from now (t = 0 below)
  clock.AdvanceMs(100);
  EXPECT_TRUE(pacer.WaitNext(100, stopped.get_token()));   // due at 100
  clock.AdvanceMs(150);                                    // t = 250
  EXPECT_TRUE(pacer.WaitNext(100, stopped.get_token()));   // due at 200: late, runs at once
  EXPECT_FALSE(pacer.WaitNext(100, stopped.get_token()));  // due at 300, not 350: the grid is kept
}

TEST(SimulatorClockPacerTest, ShortCyclesAreReleasedInBatches) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TTavro_ClockPacer pacer(0);
  std::stop_source stopped;
  stopped.request_stop();
  constexpr uint32_t kBatch = TTavro_ClockPacer::kBatchMs;
  pacer.Begin();
  // The first 1 ms cycle is not due: the wait would last until a batch is due.
  EXPECT_FALSE(pacer.WaitNext(1, stopped.get_token()));
  clock.AdvanceMs(kBatch);
  int released = 0;
  do {
    EXPECT_TRUE(pacer.WaitNext(1, stopped.get_token()));
    ++released;
  } while (pacer.NextDue(1) && released < 1000);
  EXPECT_EQ(released, static_cast<int>(kBatch));  // cycles 1 .. kBatch, each on its own grid point
  EXPECT_FALSE(pacer.WaitNext(1, stopped.get_token()));
  // Late 10 ms cycles run at once, and the thread is told which are due.
  clock.AdvanceMs(30);                                   // t = 55
  EXPECT_TRUE(pacer.WaitNext(10, stopped.get_token()));  // due at 35
  EXPECT_TRUE(pacer.NextDue(10));
  EXPECT_TRUE(pacer.WaitNext(10, stopped.get_token()));  // 45
  EXPECT_TRUE(pacer.NextDue(10));
  EXPECT_TRUE(pacer.WaitNext(10, stopped.get_token()));  // 55
  EXPECT_FALSE(pacer.NextDue(10));
  // Cycles of the batch span or longer are due one by one.
  clock.AdvanceMs(kBatch);                                   // t = 80
  EXPECT_TRUE(pacer.WaitNext(kBatch, stopped.get_token()));  // 80
  EXPECT_FALSE(pacer.NextDue(kBatch));
}

// A manual clock that counts its readings, so that a test knows when every
// pacer has looked at the time before the clock moves on.
class CountingClock final : public Clock {
 public:
  int64_t MonotonicUs() const override {
    ++reads;
    return inner.MonotonicUs();
  }
  int64_t WallUs() const override { return inner.WallUs(); }
  double LocalNow() const override { return inner.LocalNow(); }
  void SleepMs(int64_t ms) override { inner.AdvanceMs(ms); }
  void AdvanceMs(int64_t ms) { inner.AdvanceMs(ms); }
  mutable std::atomic<int> reads{0};

 private:
  ManualClock inner;
};

TEST(SimulatorClockPacerTest, SimulatorsOfOnePhaseReleaseTheirBatchesTogether) {
  CountingClock clock;  // its monotonic clock starts on a point of phase 0
  ScopedClock scoped(clock);
  std::stop_source stopped;
  stopped.request_stop();
  TTavro_ClockPacer first(0);
  TTavro_ClockPacer second(0);
  TTavro_ClockPacer other(1);  // its grid lies kBatchMs / kPhases later
  first.Begin();
  clock.AdvanceMs(7);
  second.Begin();
  other.Begin();
  while (first.WaitNext(1, stopped.get_token())) {
  }  // cycles 1 .. 7 of the first are due at once
  EXPECT_FALSE(second.WaitNext(1, stopped.get_token()));
  EXPECT_FALSE(other.WaitNext(1, stopped.get_token()));
  // The first two sleep until their grid's next point, 25 ms after the
  // start (each on a grid of its own they would sleep until 32 and 33 ms),
  // the other one until 30 ms.
  std::atomic<int> woken{0};
  std::atomic<bool> otherWoken{false};
  const int readsBefore = clock.reads.load();
  const auto wait = [](TTavro_ClockPacer& pacer, const std::function<void()>& done) {
    std::stop_source never;
    if (pacer.WaitNext(1, never.get_token())) done();
  };
  std::thread a([&] { wait(first, [&] { ++woken; }); });
  std::thread b([&] { wait(second, [&] { ++woken; }); });
  std::thread c([&] { wait(other, [&] { otherWoken = true; }); });
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  // Each pacer reads the clock twice (its due time, then its wait) before it
  // sleeps: a pacer that first looked after the step would find its cycle due.
  ASSERT_TRUE(waitFor([&] { return clock.reads.load() >= readsBefore + 6; }));
  clock.AdvanceMs(TTavro_ClockPacer::kBatchMs - 7);
  EXPECT_TRUE(waitFor([&] { return woken.load() == 2; })) << "both batches are due on the grid point";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(otherWoken.load()) << "the other phase released with the first";
  clock.AdvanceMs(TTavro_ClockPacer::kBatchMs / TTavro_ClockPacer::kPhases);
  EXPECT_TRUE(waitFor([&] { return otherWoken.load(); }));
  if (woken.load() < 2 || !otherWoken.load()) clock.AdvanceMs(1000);  // let a wrong wait end
  a.join();
  b.join();
  c.join();
}

TEST(SimulatorClockPacerTest, AfterAStallTheGridStartsAgain) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TTavro_ClockPacer pacer;
  std::stop_source stopped;
  stopped.request_stop();
  pacer.Begin();
  clock.AdvanceMs(5000);
  EXPECT_TRUE(pacer.WaitNext(1, stopped.get_token()));
  EXPECT_FALSE(pacer.WaitNext(1, stopped.get_token())) << "no burst of 5000 missed cycles";
  clock.AdvanceMs(1);
  EXPECT_TRUE(pacer.WaitNext(1, stopped.get_token()));
}

TEST(SimulatorClockPacerTest, StopEndsAWaitOnAStandingClock) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TTavro_ClockPacer pacer;
  pacer.Begin();
  std::stop_source stop;
  bool result = true;
  std::thread waiter([&] { result = pacer.WaitNext(100, stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace zrv
