/*
 * Pins down the exact texts for result codes, command kinds and wait results, then the behaviour
 * of TTavro_Event and of the tick functions. The event tests treat a set as a single flag that one
 * wait uses up, both on one thread and across threads. The tick tests install a ManualClock, so
 * elapsed time is exact and needs no sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/Clock.h"
#include "foundation/Tavro_CommonTypes.h"

namespace zrv {
namespace {

TEST(TavroResultTest, TextsFollowTheIdentifiers) {
  struct Case {
    int code;
    const char* text;
  };
  // Codes 0 and 1 share one text, and values outside the table, negative ones included, get the
  // fallback text.
  const Case cases[] = {
      {0, "Tavro_No_Err"},
      {1, "Tavro_No_Err"},
      {2, "Tavro_No_Err_Recovered"},
      {4, "Tavro_Err_BadFormat"},
      {11, "Tavro_WriteError"},
      {16, "Tavro_Err_Exception"},
      {24, "Tavro_FTDI_VCPError"},
      {36, "Tavro_Err_RequestTimeout"},
      {45, "Tavro_YDW_BufferToSmall"},
      {49, "Tavro_Err_NoWatch"},
      {50, "Tavro_Err_WatchErrorMsg"},
      {51, "kein Tavro_Result"},
      {255, "kein Tavro_Result"},
      {-1, "kein Tavro_Result"},
  };
  for (const auto& c : cases) EXPECT_EQ(TavroResultToStr(c.code), c.text) << c.code;
  EXPECT_EQ(TavroResultToStr(Tavro_Err_WatchErrorMsg), "Tavro_Err_WatchErrorMsg");
  EXPECT_EQ(sizeof(Tavro_Result), 1u);
}

TEST(TavroResultTest, EveryCodeHasItsOwnText) {
  // Starts at 2 because 0 and 1 have the same text; the inner loop starts at code + 1, so each
  // pair is compared once.
  for (int code = 2; code < kTavroResultCount; ++code) {
    for (int other = code + 1; other < kTavroResultCount; ++other)
      EXPECT_NE(TavroResultToStr(code), TavroResultToStr(other)) << code << " " << other;
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(TavroResultToStr(code).rfind("Tavro_", 0), 0u) << code;
  }
}

TEST(CommandKindTest, Texts) {
  const char* texts[] = {"none",    "interval",   "mode",  "scrambler",
                         "channel", "PhaseReset", "Login", "readNVS"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(CommandKindToStr(static_cast<TTavro_CommandKind>(i)), texts[i]);
  EXPECT_EQ(CommandKindToStr(static_cast<TTavro_CommandKind>(8)), "unknown 8");
  EXPECT_EQ(CommandKindToStr(static_cast<TTavro_CommandKind>(200)), "unknown 200");
}

TEST(WaitResultTest, Texts) {
  EXPECT_EQ(WaitResultToStr(TWaitResult::wrSignaled), "Signaled");
  EXPECT_EQ(WaitResultToStr(TWaitResult::wrTimeout), "Timeout");
  EXPECT_EQ(WaitResultToStr(TWaitResult::wrAbandoned), "Abandoned");
  EXPECT_EQ(WaitResultToStr(TWaitResult::wrError), "Error");
}

TEST(TavroEventTest, SetBeforeWaitIsKeptAndConsumedOnce) {
  TTavro_Event event(nullptr, true, false, "BaseReceiveEvent");
  EXPECT_EQ(event.Name(), "BaseReceiveEvent");
  event.SetEvent();
  event.SetEvent();  // sets do not count up
  EXPECT_EQ(event.WaitFor(1000), TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);  // auto-reset despite manualReset=true
}

TEST(TavroEventTest, StartsClearedWhateverTheInitialState) {
  TTavro_Event event(nullptr, true, true, "");
  // A zero timeout polls without blocking, so an event that started set would show up here as
  // wrSignaled.
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(TavroEventTest, ZeroWaitOnSetEventSignals) {
  TTavro_Event event;
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
}

TEST(TavroEventTest, ShortWaitWithoutSetTimesOut) {
  TTavro_Event event;
  EXPECT_EQ(event.WaitFor(20), TWaitResult::wrTimeout);
}

TEST(TavroEventTest, ResetClearsAPendingSet) {
  TTavro_Event event;
  event.SetEvent();
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(TavroEventTest, SetFromAnotherThreadWakesTheWaiter) {
  TTavro_Event event;
  // Shows only that the thread is running, not that it already waits. Either order passes, because
  // a set made before WaitFor is kept.
  std::atomic<bool> started{false};
  TWaitResult result = TWaitResult::wrError;
  std::thread waiter([&] {
    started = true;
    // The long limit turns a lost wake-up into a failed check instead of a test that hangs.
    result = event.WaitFor(60'000);
  });
  while (!started) std::this_thread::yield();
  event.SetEvent();
  // result is not atomic, so it may be read only after the join.
  waiter.join();
  EXPECT_EQ(result, TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(TavroEventTest, EachSetWakesAtMostOneOfTwoWaiters) {
  TTavro_Event event;
  std::atomic<int> done{0};
  std::atomic<int> signaled{0};
  auto wait = [&] {
    // Raised before done, and only on a real signal, so a timed-out waiter cannot pass for a woken
    // one.
    if (event.WaitFor(60'000) == TWaitResult::wrSignaled) ++signaled;
    ++done;
  };
  std::thread a(wait), b(wait);
  event.SetEvent();
  while (done < 1) std::this_thread::yield();
  // Gives a wrongly woken second waiter time to raise done before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(done, 1);  // the second waiter is still blocked
  // Must come after the first set has been consumed; two sets in a row would merge into one and
  // leave a waiter blocked until its timeout.
  event.SetEvent();
  a.join();
  b.join();
  EXPECT_EQ(signaled, 2);
}

TEST(TickTest, TicksFollowTheMonotonicClock) {
  // The second argument is in microseconds: 7,000,000 gives tick 7000.
  ManualClock clock(46000.5, 7'000'000);
  ScopedClock scope(clock);
  EXPECT_EQ(GetTickMs(), 7000u);
  const uint64_t start = GetTickMs();
  EXPECT_EQ(TicksSince(start), 0u);
  clock.AdvanceMs(250);
  EXPECT_EQ(TicksSince(start), 250u);
  clock.StepWallMs(-3'600'000);  // a wall-clock step changes nothing
  EXPECT_EQ(TicksSince(start), 250u);
}

TEST(TickTest, StartTickBeyondNowIsTakenAsA32BitWrap) {
  ManualClock clock(46000.5, 100'000);  // now = 100 ms
  ScopedClock scope(clock);
  // The start lies 16 ms before the 32-bit limit and now is 100 ms past it, so 116 ms have
  // elapsed.
  EXPECT_EQ(TicksSince(0xFFFFFFF0u), 0x10u + 100u);
  // This start needs more than 32 bits, so no wrap can explain it and the result is 0 rather than
  // a huge unsigned difference.
  EXPECT_EQ(TicksSince(0x200000000ULL), 0u);  // not a stored 32-bit tick
}

}  // namespace
}  // namespace zrv
