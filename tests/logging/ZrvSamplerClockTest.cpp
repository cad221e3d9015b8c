// The clock of each source as a two-counter log sees it, at the operator's
// scale (counters at 1 s, minutes of device time), every report stamped with
// the instant it was truly measured and read: a block of reports a
// transport delivers again, a single late report, a start the session
// derives again late, a device that restarts without any event (right
// after its start, or after a silence), many late reports while the log
// waits, and a Re-Open of the main source read late.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "logging/ZrvSamplerTestSupport.h"

namespace zrv::testing {
namespace {

constexpr double kDayMs = 86400000.0;

class ZrvSamplerClock : public ZrvTwoCountersTest {
 protected:
  // The manual clock at noon + atMs (never backwards).
  void At(int64_t atMs) {
    const int64_t now = static_cast<int64_t>(std::llround((clock.LocalNow() - Noon()) * kDayMs));
    if (atMs > now) clock.AdvanceMs(atMs - now);
  }
  void Reset() {
    sampler.reset();
    sources.clear();
    std::filesystem::remove_all(dir.File("logs"));
  }
  // Source s's report of device ms ms, read at noon + readMs.
  void Read(int32_t s, int64_t ms, int64_t readMs) {
    At(readMs);
    sampler->SetSessionArrival(s, false, Noon() * kDayMs + static_cast<double>(readMs));
    Push(s, ms);
  }
  bool Said(const std::string& part) const {
    const auto has = [&](const std::string& m) { return m.find(part) != std::string::npos; };
    const std::vector<std::string> comments = Comments();
    return std::any_of(sampler->Messages.begin(), sampler->Messages.end(), has) ||
           std::any_of(comments.begin(), comments.end(), has);
  }
  // Lines whose B value is not B's report of the line's true instant
  // (bOffsetMs: B's device ms at A's device ms 0 of the line's clock).
  static int64_t Shifted(const std::vector<TLine>& lines, int64_t fromA, int64_t bOffsetMs) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const TLine& l) { return l.A >= fromA && l.B != -1 && l.B != l.A + bOffsetMs; });
  }
  // Every instant of A from the log's first line (the common start: the
  // first whole second after both anchors) to toMs, each once, but those
  // in skipped.
  static void ExpectInstants(const std::vector<TLine>& lines, int64_t toMs, std::vector<int64_t> skipped = {},
                             int64_t firstAtMost = 1000) {
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.front().A, firstAtMost);
    int64_t expected = lines.front().A;
    for (const TLine& l : lines) {
      while (std::find(skipped.begin(), skipped.end(), expected) != skipped.end()) expected += 1000;
      ASSERT_EQ(l.A, expected);
      expected += 1000;
    }
    EXPECT_EQ(lines.back().A, toMs);
  }
  // The amounts of the texts that hold part ("Source A: N reports ...").
  int64_t Amounts(const std::string& part) const {
    static const std::regex amount(R"(Source [A-Z]: (\d+) )");
    int64_t sum = 0;
    for (const std::string& c : Comments()) {
      std::smatch m;
      if (c.find(part) != std::string::npos && std::regex_search(c, m, amount)) sum += std::stoll(m[1].str());
    }
    return sum;
  }
};

// Point 1 of the issue: a block of 1 to 20 reports of B (or of A, the main
// source) delivered again on a clock that went on. Every line holds B's
// value of its own instant, every instant of A once, and nothing says the
// device time started again. Before: a block of five or more said "Source
// B: device time started again at 5000 ms" and 16 of 26 lines held B's
// value of an instant 5 s earlier; of A, five instants were written twice.
TEST_F(ZrvSamplerClock, AReDeliveredBlockIsRepeatsWhateverItsSize) {
  for (int32_t again : {1, 0}) {
    for (int64_t block : {1, 3, 5, 10, 20}) {
      SCOPED_TRACE(::testing::Message() << "source " << again << " block " << block);
      TwoCounters();
      for (int64_t ms = 0; ms <= 20000; ms += 1000) {
        Read(0, ms, ms + 3);
        Read(1, ms, ms + 7);
      }
      for (int64_t ms = 20000 - (block - 1) * 1000; ms <= 20000; ms += 1000) Read(again, ms, 20400);
      for (int64_t ms = 21000; ms <= 180000; ms += 1000) {
        Read(0, ms, ms + 3);
        Read(1, ms, ms + 7);
      }
      const std::vector<TLine> lines = Data();
      ExpectInstants(lines, 180000);
      for (const TLine& l : lines) EXPECT_EQ(l.B, l.A) << "line of " << l.A;
      EXPECT_FALSE(Said("started again"));
      EXPECT_FALSE(Said("late"));
      EXPECT_EQ(Files().size(), 1u);
      Reset();
    }
  }
}

// Point 1: one report read four intervals late. B's 5000 after its 9000 is
// late: a placeholder at 5 s, nothing else moves; A's 5000 after its 9000 is
// one instant the log lost, told as such. Before: "device time started
// again at 5000 ms" and B's column 5 s off; of A four instants lost untold.
TEST_F(ZrvSamplerClock, ASingleLateReportIsALateReport) {
  for (int32_t late : {1, 0}) {
    SCOPED_TRACE(late);
    TwoCounters();
    for (int64_t ms = 0; ms <= 120000; ms += 1000) {
      if (ms != 5000 || late != 0) Read(0, ms, ms + 3);
      if (ms != 5000 || late != 1) Read(1, ms, ms + 7);
      if (ms == 9000) Read(late, 5000, 9500);
    }
    const std::vector<TLine> lines = Data();
    EXPECT_FALSE(Said("started again"));
    EXPECT_EQ(Shifted(lines, 0, 0), 0);
    if (late == 1) {
      ExpectInstants(lines, 120000);
      for (const TLine& l : lines) EXPECT_EQ(l.B, l.A == 5000 ? -1 : l.A) << "line of " << l.A;
      EXPECT_FALSE(Said("late"));
    } else {
      ExpectInstants(lines, 120000, {5000});
      EXPECT_EQ(Comments(),
                std::vector<std::string>{"# # Source A: 1 reports dropped as late (device time 5000 ms after "
                                         "9000 ms) #"});
    }
    Reset();
  }
}

// Point 2: B's session derives its start again while its clock goes on,
// late by 2.5 s (a loaded report thread); also A's. The clock keeps its
// anchor: every line holds B's value of its instant. Before: B's column
// moved 2-3 s for the rest of the run, without a word.
TEST_F(ZrvSamplerClock, AContinuingClockKeepsItsAnchorWhateverStartComes) {
  for (int32_t derived : {1, 0}) {
    SCOPED_TRACE(derived);
    TwoCounters();
    for (int64_t ms = 0; ms <= 300000; ms += 1000) {
      Read(0, ms, ms + 3);
      Read(1, ms, ms + 7);
      if (ms == 60000) sampler->SetSessionStartUTC(derived, false, 61000, Noon() + 63500 / kDayMs);
      if (ms == 90000) sampler->SetSessionStartUTC(derived, false, 90000, Noon() + 91200 / kDayMs);
    }
    const std::vector<TLine> lines = Data();
    ExpectInstants(lines, 300000);
    EXPECT_EQ(Shifted(lines, 0, 0), 0);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const TLine& l) { return l.B == -1; }), 0);
    EXPECT_FALSE(Said("started again"));
    Reset();
  }
}

// Point 3: B restarts without any event (power-cycled: device ms 0 again)
// right after its start, within three intervals, four to ten intervals
// after it, and after silences of seconds. The new clock is anchored on
// when its reports were read: from its first lines on B holds its value of
// the line's instant. Before: B's new reports within three intervals of its
// start were dropped as repeats (B's column 3 s ahead for good), and after a
// silence the guess "one interval after the old clock's last report" put
// values of instants seconds apart in one line.
TEST_F(ZrvSamplerClock, ARestartWithoutEventIsAnchoredOnItsReports) {
  struct Case {
    int64_t ranMs;      // B's old clock ran this long
    int64_t silenceMs;  // B delivered nothing before its new clock
  };
  for (const Case& c : {Case{1000, 0}, Case{2000, 0}, Case{3000, 0}, Case{4000, 0}, Case{10000, 0},
                        Case{3000, 13600}, Case{60000, 4000}, Case{120000, 30000}}) {
    SCOPED_TRACE(::testing::Message() << "ran " << c.ranMs << " silence " << c.silenceMs);
    TwoCounters();
    const int64_t restart = c.ranMs + c.silenceMs;
    for (int64_t t = 0; t <= 241000; t += 100) {
      if (t % 1000 == 0 && t <= 240000) Read(0, t, t + 3);
      if (t < c.ranMs && t % 1000 == 0) Read(1, t, t + 7);
      if (t >= restart && (t - restart) % 1000 == 0) Read(1, t - restart, t + 7);
    }
    const std::vector<TLine> lines = Data();
    ExpectInstants(lines, 240000, {}, restart + 2000);
    // Never a value beside another instant's: B's last report at or before
    // the line's instant.
    for (const TLine& l : lines) {
      if (l.B == -1) continue;
      if (l.A < c.ranMs) {
        EXPECT_EQ(l.B, l.A) << "line of " << l.A;
      } else {
        EXPECT_EQ(l.B, (l.A - restart) / 1000 * 1000) << "line of " << l.A;
      }
    }
    // From a few intervals after the restart on, B is in every line.
    for (const TLine& l : lines) {
      if (l.A >= restart + 3000) {
        EXPECT_NE(l.B, -1) << "line of " << l.A;
      }
    }
    EXPECT_TRUE(Said("Source B: device time started again at 0 ms"));
    Reset();
  }
}

// B (2 s) restarts without event 11.5 s after A's start, after ten minutes
// of its old clock: the lines between its old clock's last report and its
// new clock's first instant hold its old clock's value (its last
// measurement before them), not placeholders; the new clock shows only at
// its second report, when its first is 2 s old.
TEST_F(ZrvSamplerClock, ALineBeforeAnotherSourcesNewClockKeepsItsOldValue) {
  TwoCounters();
  std::dynamic_pointer_cast<TDatedTavroSession>(sources[1])->SetIntervalMs(2000);
  constexpr int64_t kRan = 600000;           // B's old clock's last report
  constexpr int64_t kRestart = kRan + 1500;  // B's new clock's device ms 0
  for (int64_t t = 0; t <= kRan + 20000; t += 500) {
    if (t % 1000 == 0) Read(0, t, t + 3);
    if (t <= kRan && t % 2000 == 0) Read(1, t, t + 7);
    if (t >= kRestart && (t - kRestart) % 2000 == 0) Read(1, t - kRestart, t + 7);
  }
  const std::vector<TLine> lines = Data();
  ExpectInstants(lines, kRan + 19000);
  for (const TLine& l : lines) {
    if (l.A <= kRan + 1000) {
      EXPECT_EQ(l.B, l.A / 2000 * 2000) << "line of " << l.A;
    } else {
      EXPECT_EQ(l.B, (l.A - kRestart) / 2000 * 2000) << "line of " << l.A;
    }
  }
  EXPECT_TRUE(Said("Source B: device time started again at 0 ms"));
}

// B measures 10 ms before A's instants for two minutes, then its device
// restarts without event on A's instant of 120 s: the line of that instant
// waits for what B's report of device ms 0 is, and holds no value of B
// measured 10 ms before it (the new clock's report, or a placeholder while
// that report alone places nothing).
// B's new clock goes on at once, or after B was silent for 30 s (the log
// waits for it, as for any silent source).
TEST_F(ZrvSamplerClock, AReportThatMayBeginANewClockOnTheLinesInstantHoldsTheLine) {
  constexpr int64_t kRestart = 120000;
  constexpr int64_t kEnd = 180000;
  for (const int64_t silenceMs : {0, 30000}) {
    SCOPED_TRACE(::testing::Message()
                 << "B silent for " << silenceMs << " ms after its new clock's first report");
    TwoCounters();
    for (int64_t t = 0; t <= kEnd; t += 1000) {
      if (t == kRestart || t > kRestart + silenceMs) Read(1, t - kRestart, t + 1);
      Read(0, t, t + 3);
      if (t + 1000 <= kRestart) Read(1, t + 1000, t + 1000 - 10 + 7);
    }
    const std::vector<TLine> lines = Data();
    ExpectInstants(lines, kEnd);
    for (const TLine& l : lines) {
      if (l.A < kRestart) {
        EXPECT_EQ(l.B, l.A) << "line of " << l.A;
      } else if (l.A == kRestart) {
        // Not B's old clock's value of 119.99 s.
        EXPECT_TRUE(l.B == -1 || l.B == 0) << "line of " << l.A << ": " << l.B;
      } else if (l.A <= kRestart + silenceMs) {
        EXPECT_EQ(l.B, -1) << "line of " << l.A;
      } else {
        EXPECT_EQ(l.B, l.A - kRestart) << "line of " << l.A;
      }
    }
    EXPECT_TRUE(Said("Source B: device time started again at 0 ms"));
    Reset();
  }
}

// A log of A, B and C waits for C, silent after its first report, while B
// restarts without event every 4 s for minutes: the values of B's old
// clocks kept for the log's lines to come stay within a queue's worth.
TEST_F(ZrvSamplerClock, OldClocksValuesKeptForAWaitingLogStayBounded) {
  constexpr int32_t kQueueReports = 10;
  clock.SetLocalNow(Noon());
  MakeSampler("", kQueueReports * 10);
  for (uint32_t serial : {1001u, 1002u, 1003u}) Counter(0x2900, 1, serial)->SetIntervalMs(1000);
  HandOver();
  AddLog({{0, 1u << 1, TLogStringClass::Standard, false, {1}},
          {1, 1u << 1, TLogStringClass::Standard, false, {1}},
          {2, 1u << 1, TLogStringClass::Standard, false, {1}}},
         "log", true, false, true);
  for (int32_t s = 0; s < 3; ++s) sampler->SetSessionStartUTC(s, false, 0, Noon());
  Read(2, 0, 5);
  for (int64_t t = 0; t <= 240000; t += 1000) {
    Read(0, t, t + 3);
    Read(1, t % 4000, t + 7);
  }
  const TMultiSamplerSession* b = sampler->GetMultiSession(1, false);
  ASSERT_NE(b, nullptr);
  const TMultiProtocolItem* item = b->GetProtocolItem(0, TLogStringClass::Standard);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(Said("Source B: device time started again at 0 ms"));
  EXPECT_GT(item->OldClockValues.size(), 0u);
  EXPECT_LE(item->OldClockValues.size(), static_cast<std::size_t>(kQueueReports));
}

// Point 3 for the main source: A restarts without event after a silence of
// 13.6 s. Its new clock's instants become lines at once, B beside each at
// the same true instant.
TEST_F(ZrvSamplerClock, AMainRestartWithoutEventIsAnchoredOnItsReports) {
  TwoCounters();
  const int64_t restart = 73600;
  for (int64_t ms = 0; ms <= 240000; ms += 1000) {
    if (ms < 60000) Read(0, ms, ms + 3);
    Read(1, ms, ms + 7);
  }
  // A's new clock, read while B goes on (B's reports above were read in time).
  for (int64_t ms = 0; ms <= 240000 - restart; ms += 1000) Read(0, ms, restart + ms + 3);
  const std::vector<TLine> lines = Data();
  // The new clock's lines follow the old clock's last, every instant of it
  // once, B beside each at the same true instant.
  const auto fresh = std::adjacent_find(lines.begin(), lines.end(),
                                        [](const TLine& a, const TLine& b) { return b.A < a.A; });
  ASSERT_NE(fresh, lines.end());
  EXPECT_EQ(fresh->A, 59000);
  const std::vector<TLine> after(fresh + 1, lines.end());
  ExpectInstants(after, 166000, {}, 0);
  for (const TLine& l : after) EXPECT_EQ(l.B, l.A + 73000) << "line of " << l.A;
  EXPECT_TRUE(Said("Source A: device time started again at 0 ms"));
}

}  // namespace
}  // namespace zrv::testing
