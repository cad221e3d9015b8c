// A log of two counters that must keep going: after a source was closed and
// opened again (its device time starting at 0 again), after a device time
// that starts again without any event, and after a source's queued reports
// were cleared. Every instant of the main source that arrived becomes a
// line (placeholders for a source without its report); the lines missing
// are exactly the main source's lost reports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "logging/ZrvSamplerTestSupport.h"

namespace zrv::testing {
namespace {

class ZrvSamplerContinuation : public ZrvTwoCountersTest {
 protected:
  // Both sources' reports of the same instants, as the devices deliver them,
  // each read at the instant it was measured (A's device ms from noon).
  void PushBoth(int64_t fromMs, int64_t toMs, int64_t offsetB = 0) {
    for (int64_t ms = fromMs; ms <= toMs; ms += 1000) {
      for (int32_t s : {0, 1}) {
        sampler->SetSessionArrival(s, false, Noon() * 86400000.0 + static_cast<double>(ms));
        Push(s, s == 0 ? ms : ms - offsetB);
      }
    }
  }
  bool Told(const std::string& part) const {
    return std::any_of(sampler->Messages.begin(), sampler->Messages.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
  }
  // Every line's A value is the one before plus 1000 (no line missing).
  static void ExpectEveryInstant(const std::vector<TLine>& lines, int64_t fromMs, int64_t toMs) {
    ASSERT_EQ(static_cast<int64_t>(lines.size()), (toMs - fromMs) / 1000 + 1);
    for (std::size_t k = 0; k < lines.size(); ++k)
      EXPECT_EQ(lines[k].A, fromMs + 1000 * static_cast<int64_t>(k)) << "line " << k;
  }
};

// The issue's journey: B is re-opened after running for a while; its device
// time starts at 0 again and the start it hands over still counts from its
// old clock (or, the other way, from the new one). The log ends its file
// with the reason, and as soon as B delivers again the log goes on: A's
// instants while B was away get placeholders for B, then both again, with
// B's new device times beside A's.
TEST_F(ZrvSamplerContinuation, AReopenedSourceWhoseTimeStartsAgainLetsTheLogGoOn) {
  for (bool newAnchor : {false, true}) {
    SCOPED_TRACE(newAnchor);
    TwoCounters();
    PushBoth(0, 49000);
    ASSERT_EQ(Data().size(), 50u);
    sampler->UpdateSession(1, false, seClosed, "");
    EXPECT_TRUE(Told("Log closed (Source B closed): "));
    for (int64_t ms = 50000; ms <= 52000; ms += 1000) Push(0, ms);
    clock.AdvanceMs(53000);
    // The session hands its start over before the first report of the new
    // clock.
    sampler->SetSessionStartUTC(1, false, 0, newAnchor ? At(12, 0, 53) : Noon());
    // Each report read when it was measured.
    Push(0, 53000);
    Push(1, 0);
    clock.AdvanceMs(1000);
    Push(0, 54000);
    Push(1, 1000);
    clock.AdvanceMs(1000);
    Push(0, 55000);
    Push(1, 2000);
    const std::vector<TLine> lines = Data();
    ExpectEveryInstant(lines, 0, 55000);
    for (std::size_t k = 50; k < 53 && k < lines.size(); ++k)
      EXPECT_EQ(lines[k].B, -1) << "placeholders while B was away";
    for (std::size_t k = 53; k < lines.size(); ++k) EXPECT_EQ(lines[k].B, lines[k].A - 53000);
    EXPECT_EQ(Files().size(), 2u) << "a new file after the close";
    const std::vector<std::string> comments = Comments();
    EXPECT_NE(
        std::find(comments.begin(), comments.end(), "# # Source B: device time started again at 0 ms #"),
        comments.end());
    EXPECT_FALSE(sampler->IsLoggingWaiting());
    sampler.reset();
    sources.clear();
    std::filesystem::remove_all(dir.File("logs"));
  }
}

// A device whose time starts again without any event of its source (a
// device restart): the log notes it and goes on at once.
TEST_F(ZrvSamplerContinuation, ADeviceTimeThatStartsAgainRealignsTheLog) {
  TwoCounters();
  PushBoth(0, 9000);
  clock.AdvanceMs(10000);
  // B's clock restarts: its time 0 is now A's 10000.
  PushBoth(10000, 14000, 10000);
  const std::vector<TLine> lines = Data();
  ExpectEveryInstant(lines, 0, 14000);
  for (std::size_t k = 10; k < lines.size(); ++k)
    EXPECT_EQ(lines[k].B, lines[k].A - 10000) << "B's new device time beside A's";
  EXPECT_EQ(Files().size(), 1u);
  EXPECT_EQ(Comments(), std::vector<std::string>{"# # Source B: device time started again at 0 ms #"});
}

// B's measurement settings change (a new header, its device time starts
// again): the log ends its file with the reason, finds B's new start, and
// its lines go on from the last one, with placeholders until B's new
// reports.
TEST_F(ZrvSamplerContinuation, AMeasurementChangeOfTheOtherSourceKeepsTheLinesGoing) {
  TwoCounters();
  PushBoth(0, 3000);
  sampler->UpdateSession(1, false, seMeasurementChanged, "");
  Push(0, 4000);
  Push(0, 5000);
  clock.AdvanceMs(6000);
  sampler->SetSessionStartUTC(1, false, 0, At(12, 0, 6));
  PushBoth(6000, 8000, 6000);
  const std::vector<TLine> lines = Data();
  ExpectEveryInstant(lines, 0, 8000);
  if (lines.size() == 9) {
    EXPECT_EQ(lines[4].B, -1);
    EXPECT_EQ(lines[5].B, -1);
    for (std::size_t k = 6; k < 9; ++k) EXPECT_EQ(lines[k].B, lines[k].A - 6000);
  }
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_TRUE(Told("Log closed (Source B Measurement settings changed): "));
}

// The main source's clock starts again: the log starts its lines anew at
// the common start of both sources.
TEST_F(ZrvSamplerContinuation, TheMainSourcesTimeStartingAgainStartsTheLinesAnew) {
  TwoCounters();
  PushBoth(0, 4000);
  clock.AdvanceMs(5000);
  // A's new clock starts at 5 s: each report read when it was measured.
  for (int64_t ms = 0; ms <= 3000; ms += 1000) {
    sampler->SetSessionArrival(0, false, Noon() * 86400000.0 + static_cast<double>(5000 + ms));
    Push(0, ms);
    sampler->SetSessionArrival(1, false, Noon() * 86400000.0 + static_cast<double>(5000 + ms));
    Push(1, 5000 + ms);
  }
  const std::vector<TLine> lines = Data();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[4].A, 4000);
  for (std::size_t k = 5; k < lines.size(); ++k) EXPECT_EQ(lines[k].B, lines[k].A + 5000);
}

// Overflow scenarios: every report of the main source that arrived is a
// line, with placeholders where the other source lost its report or its
// queued reports were cleared; the lines missing are exactly the main
// source's lost reports (the amount its session announces).
TEST_F(ZrvSamplerContinuation, LinesMissingAreExactlyTheMainSourcesLostReports) {
  struct Case {
    const char* name;
    std::vector<int64_t> lostA, lostB;  // reports never delivered (s)
    bool clearBBehindA;                 // B's queued reports cleared while A is behind
    bool twoGapsOfA;                    // A loses two stretches with no report between
  };
  const Case cases[] = {
      {"gap only in B", {}, {3, 4, 5}, false, false},
      {"gap only in A", {3, 4}, {}, false, false},
      {"gaps in both", {2, 3}, {3, 4, 5, 6}, false, false},
      {"B's queue cleared while A is behind", {}, {}, true, false},
      {"two losses of A in a row", {3, 4, 5, 6, 7}, {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoCounters();
    PushBoth(0, 1000);
    const auto lost = [](const std::vector<int64_t>& v, int64_t s) {
      return std::find(v.begin(), v.end(), s) != v.end();
    };
    if (c.clearBBehindA) {
      Push(1, 2000);
      Push(1, 3000);
      sampler->UpdateSession(1, false, seDataCleared, "");
      for (int64_t s = 2; s <= 3; ++s) Push(0, 1000 * s);
    }
    for (int64_t s = c.clearBBehindA ? 4 : 2; s <= 12; ++s) {
      if (!lost(c.lostA, s)) Push(0, 1000 * s);
      if (!lost(c.lostB, s)) Push(1, 1000 * s);
    }
    const std::vector<TLine> lines = Data();
    int64_t missing = 0;
    int64_t placeholders = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) missing += (lines[k].A - lines[k - 1].A) / 1000 - 1;
    for (const TLine& l : lines) {
      if (l.B == -1) {
        ++placeholders;
      } else {
        EXPECT_EQ(l.B, l.A);
      }
    }
    // Both sources' reports of the last instant arrived: it is written.
    EXPECT_EQ(lines.back().A, 12000);
    EXPECT_EQ(missing, static_cast<int64_t>(c.lostA.size()));
    int64_t expectedPlaceholders = c.clearBBehindA ? 2 : 0;
    for (int64_t s : c.lostB)
      if (!lost(c.lostA, s)) ++expectedPlaceholders;
    EXPECT_EQ(placeholders, expectedPlaceholders);
    sampler.reset();
    sources.clear();
    std::filesystem::remove_all(dir.File("logs"));
  }
}

// A receive buffer overflows while reports are still on their way to the
// log: the store's reset clears the source's queued reports, the file ends
// with the loss, and the session announces the measurements it lost after
// the last report it handed over. The amounts announced for the main source
// add up to exactly the lines missing from the log.
TEST_F(ZrvSamplerContinuation, AnOverflowsAnnouncedAmountsAreTheLinesMissing) {
  struct Case {
    const char* name;
    int64_t queuedA;  // A's reports handed over while B is behind (s)
    bool clearB;      // B's receive buffer overflows as well, its reports queued
    int64_t laterB;   // B resumes that many seconds after A
  };
  const Case cases[] = {
      {"nothing queued", 0, false, 0},
      {"A's reports queued while B is behind", 3, false, 0},
      {"both sources overflow, A's reports queued", 3, true, 0},
      {"both sources overflow, B's reports queued", 0, true, 0},
      // A's instants that B lost are lines with placeholders, not missing.
      {"both sources overflow, B resumes later", 3, true, 3},
  };
  static const std::regex amount(R"(Source A: (\d+) (?:measurements lost|reports cleared))");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoCounters();
    PushBoth(0, 2000);
    int64_t lastA = 2000, lastB = 2000;
    for (int64_t s = 1; s <= c.queuedA; ++s) Push(0, lastA += 1000);
    if (c.clearB)
      for (int s = 0; s < 2; ++s) Push(1, lastB += 1000);
    // What the sessions and stores tell the engine when the overflow is read.
    auto overflow = [&](int32_t source) {
      sampler->UpdateSession(source, false, seDataCleared, "");
      sampler->UpdateSession(source, false, seText,
                             std::string("Source ") + static_cast<char>('A' + source) +
                                 " One or more lines lost due to receive buffer overflow");
    };
    overflow(0);
    if (c.clearB) overflow(1);
    // Both resume at 10 s: the session counts from its last report handed over.
    const int64_t resume = 10000;
    sampler->BaseAddComment(
        0, false,
        fmt::format("Source A: {} measurements lost (receive buffer overflow)", (resume - lastA) / 1000 - 1));
    if (!c.clearB)
      for (int64_t ms = lastB + 1000; ms < resume; ms += 1000) Push(1, ms);
    for (int64_t ms = resume; ms <= 14000; ms += 1000) {
      Push(0, ms);
      if (ms >= resume + 1000 * c.laterB) Push(1, ms);
    }

    const std::vector<TLine> lines = Data();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().A, 0);
    EXPECT_EQ(lines.back().A, 14000);
    int64_t missing = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) missing += (lines[k].A - lines[k - 1].A) / 1000 - 1;
    int64_t announced = 0;
    for (const std::string& comment : Comments()) {
      std::smatch m;
      if (std::regex_search(comment, m, amount)) announced += std::stoll(m[1].str());
    }
    EXPECT_GT(missing, 0);
    EXPECT_EQ(announced, missing) << ::testing::PrintToString(Comments());
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [&](const TLine& l) { return l.A >= resume && l.B == -1; }),
        c.laterB);
    sampler.reset();
    sources.clear();
    std::filesystem::remove_all(dir.File("logs"));
  }
}

// While B delivers nothing the log writes no line; once that lasts, the
// operator learns that it waits and for which source, and the engine tells
// that it is not writing; B's next reports end the wait.
TEST_F(ZrvSamplerContinuation, ALongWaitForASourceIsToldAndEndsWithItsReports) {
  TwoCounters();
  PushBoth(0, 2000);
  sampler->UpdateSession(1, false, seClosed, "");
  for (int64_t ms = 3000; ms <= 14000; ms += 1000) {
    clock.AdvanceMs(1000);
    Push(0, ms);
  }
  EXPECT_TRUE(Told("I91:Log waits for the time alignment of its sources (Source B delivers no reports): " +
                   LogPath()));
  EXPECT_TRUE(sampler->IsLoggingWaiting());
  for (int64_t ms = 15000; ms <= 17000; ms += 1000) {
    clock.AdvanceMs(1000);
    PushBoth(ms, ms);
  }
  EXPECT_FALSE(sampler->IsLoggingWaiting());
  ExpectEveryInstant(Data(), 0, 17000);
}

}  // namespace
}  // namespace zrv::testing
