// The contract of a synchronised log (docs/ARCHITECTURE.md, "The contract
// of a synchronised log"), case by case at the scale each fault was found:
// two logs on one main source, edits of other logs during a wait, files that
// cannot be opened or written (a full disk for minutes), a late or repeated
// device time and a restart seen only in the data, a source off the grid,
// the losses of each log, the waiting indicator, a stale start handed over
// again after a re-open, sources that deliver late, reconnect or start their
// clocks again unseen, new measurement settings of a source that ran ten
// minutes, a main source slower than another one, and a log switched on
// after minutes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "logging/LogFilesTestSupport.h"
#include "logging/ZrvSamplerTestSupport.h"

namespace zrv::testing {
namespace {

constexpr uint32_t kFreq = 1u << 1;
constexpr auto kStd = TLogStringClass::Standard;

class ZrvSamplerContract : public ZrvTwoCountersTest {
 protected:
  // The first log's disk is full while `full` is set.
  void FullDiskWhile(const bool& full) {
    sampler->GetDefinition(0)->SetWriteFunc([&full](int fd, const char* data, std::size_t size) -> ssize_t {
      if (full) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size);
    });
  }
  // Counters A, B and C at 1 s, started at noon; logs "ab" (A main, B) and
  // "ac" (A main, C).
  void ThreeCountersTwoLogs(int32_t capacity = 100000) {
    clock.SetLocalNow(Noon());
    MakeSampler("", capacity);
    for (uint32_t serial : {1001u, 1002u, 1003u}) Counter(0x2900, 1, serial)->SetIntervalMs(1000);
    HandOver();
    AddLog({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "ab", true, false, true);
    AddLog({{0, kFreq, kStd, false, {1}}, {2, kFreq, kStd, false, {1}}}, "ac", true, false, true);
    for (int32_t i = 0; i < 3; ++i) sampler->SetSessionStartUTC(i, false, 0, Noon());
  }
  struct TLine {
    int64_t A = -1;  // -1: placeholders
    int64_t Other = -1;
  };
  std::vector<TLine> Data(const std::string& name = "log") const {
    static const std::regex data(R"(^\d{6} \d{6}\.\d{3} 1 +(\d+)(?: 1 +(\d+))?.*$)");
    std::vector<TLine> out;
    for (const std::string& l : Lines(name)) {
      std::smatch m;
      if (!std::regex_match(l, m, data)) continue;
      TLine line;
      line.A = std::stoll(m[1].str());
      if (m[2].matched) line.Other = std::stoll(m[2].str());
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> Comments(const std::string& name = "log") const {
    std::vector<std::string> out;
    for (const std::string& l : Lines(name))
      if (l.find("# # ") != std::string::npos) out.push_back(l.substr(l.find("# # ")));
    return out;
  }
  bool Told(const std::string& part) const {
    return std::any_of(sampler->Messages.begin(), sampler->Messages.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
  }
  // The main source's instants from fromMs to toMs, each once, in order.
  static void ExpectInstants(const std::vector<TLine>& lines, int64_t fromMs, int64_t toMs) {
    ASSERT_EQ(static_cast<int64_t>(lines.size()), (toMs - fromMs) / 1000 + 1);
    for (std::size_t k = 0; k < lines.size(); ++k)
      EXPECT_EQ(lines[k].A, fromMs + 1000 * static_cast<int64_t>(k)) << "line " << k;
  }
  // Instants missing between the lines.
  static int64_t Missing(const std::vector<TLine>& lines) {
    int64_t missing = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) missing += (lines[k].A - lines[k - 1].A) / 1000 - 1;
    return missing;
  }
  void Reset() {
    sampler.reset();
    sources.clear();
    std::filesystem::remove_all(dir.File("logs"));
  }
};

// Case 1: two logs on the same main source, every source delivering every
// report. Each log's record of A is its own: the report one log used and
// the other dropped holds neither back.
TEST_F(ZrvSamplerContract, TwoLogsOnOneMainSourceEachWriteEveryInstant) {
  ThreeCountersTwoLogs();
  for (int64_t ms = 0; ms <= 5000; ms += 1000) {
    clock.AdvanceMs(1000);
    for (int32_t i = 0; i < 3; ++i) Push(i, ms);
  }
  for (const char* name : {"ab", "ac"}) {
    SCOPED_TRACE(name);
    const std::vector<TLine> lines = Data(name);
    ExpectInstants(lines, 0, 5000);
    for (const TLine& l : lines) EXPECT_EQ(l.Other, l.A);
  }
  EXPECT_FALSE(sampler->IsLoggingWaiting());
}

// Case 2: while B is away (closed, its queued reports cleared), any edit of
// another log (added, switched off and on, changed, removed) leaves the
// log's continuation as it was: once B is back, A's instants of its absence
// are lines with placeholders for B.
TEST_F(ZrvSamplerContract, EditsOfOtherLogsDuringAWaitKeepTheLinesGoing) {
  enum class Edit { Add, SwitchOffAndOn, Change, Remove };
  for (Edit edit : {Edit::Add, Edit::SwitchOffAndOn, Edit::Change, Edit::Remove}) {
    SCOPED_TRACE(static_cast<int>(edit));
    TwoCounters();
    if (edit != Edit::Add) AddLog({{0, kFreq, kStd, false, {1}}}, "other");
    for (int64_t ms = 0; ms <= 3000; ms += 1000) {
      clock.AdvanceMs(1000);
      Push(0, ms);
      Push(1, ms);
    }
    sampler->UpdateSession(1, false, seClosed, "");
    for (int64_t ms = 4000; ms <= 8000; ms += 1000) {
      clock.AdvanceMs(1000);
      Push(0, ms);
      if (ms != 6000) continue;
      switch (edit) {
        case Edit::Add:
          AddLog({{0, kFreq, kStd, false, {1}}}, "other");
          break;
        case Edit::SwitchOffAndOn:
          sampler->BaseSetEnabled(1, false);
          sampler->BaseSetEnabled(1, true);
          break;
        case Edit::Change:
          sampler->BaseChangeDefinition(1, Definition({{0, kFreq, kStd, false, {1}}}, "changed"));
          break;
        case Edit::Remove:
          sampler->BaseRemoveDefinition(1);
          break;
      }
    }
    for (int64_t ms = 9000; ms <= 13000; ms += 1000) {
      clock.AdvanceMs(1000);
      Push(0, ms);
      Push(1, ms);
    }
    const std::vector<TLine> lines = Data();
    ExpectInstants(lines, 0, 13000);
    for (const TLine& l : lines) {
      if (l.A >= 4000 && l.A <= 8000) {
        EXPECT_EQ(l.Other, -1) << l.A;
      } else {
        EXPECT_EQ(l.Other, l.A);
      }
    }
    Reset();
  }
}

// Case 3: the log's next file cannot be opened three times in a row (its
// folder is a file now): the three lines are counted, and once a file opens
// again their amount stands in the file, right where they are missing, and
// in the message list.
TEST_F(ZrvSamplerContract, LinesOfFilesThatCannotBeOpenedAreCounted) {
  TwoCounters();
  for (int64_t ms = 0; ms <= 3000; ms += 1000) {
    Push(0, ms);
    Push(1, ms);
  }
  ASSERT_EQ(Files().size(), 1u);
  sampler->BaseAddWarning(0, false, "Source A warning");  // the file ends
  std::filesystem::rename(dir.File("logs"), dir.File("kept"));
  std::ofstream(dir.File("logs")) << "a file where the folder was";
  int failures = 0;
  for (int64_t ms = 4000; ms <= 6000; ms += 1000) {
    Push(0, ms);
    try {
      Push(1, ms);
    } catch (const ELogFileError&) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, 3);
  EXPECT_TRUE(Told("Log closed (Cannot open file "));
  std::filesystem::remove(dir.File("logs"));
  std::filesystem::rename(dir.File("kept"), dir.File("logs"));
  for (int64_t ms = 7000; ms <= 9000; ms += 1000) {
    Push(0, ms);
    Push(1, ms);
  }
  const std::vector<TLine> lines = Data();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3].A, 3000);
  EXPECT_EQ(lines[4].A, 7000);
  EXPECT_EQ(Missing(lines), 3);
  const std::vector<std::string> all = Lines();
  const auto resumed = std::find_if(all.begin(), all.end(), [](const std::string& l) {
    return l.find("# # Log resumed, 3 lines lost #") != std::string::npos;
  });
  ASSERT_NE(resumed, all.end());
  ASSERT_NE(resumed + 1, all.end());
  EXPECT_NE((resumed + 1)->find(Fields(22, {"7000"})), std::string::npos)
      << "right before the line after the gap";
  EXPECT_TRUE(Told("W92:Log resumed, 3 lines lost: "));
}

// Case 3, a full disk: ten minutes of a log of A and B at 1 s on a full
// disk, with B silent for 30 s and A's queued reports cleared meanwhile.
// Every instant is written once or counted in exactly one amount: the lines
// of the outage in "Log resumed, N lines lost" (each new file's header fails
// too), the cleared reports in their own amount, which reaches the file once
// writing works again instead of being counted as a lost line.
TEST_F(ZrvSamplerContract, AFullDiskForTenMinutesCountsEveryLineInExactlyOneAmount) {
  TwoCounters();
  bool full = false;
  FullDiskWhile(full);
  for (int64_t ms = 0; ms <= 700000; ms += 1000) {
    clock.AdvanceMs(1000);
    full = ms >= 60000 && ms < 660000;
    if (ms == 330000) sampler->UpdateSession(0, false, seDataCleared, "");
    Push(0, ms);
    if (ms < 300000 || ms >= 330000) Push(1, ms);
  }
  const std::vector<TLine> lines = Data();
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[59].A, 59000);
  EXPECT_EQ(lines[60].A, 660000);
  EXPECT_EQ(Missing(lines), 600);
  const std::vector<std::string> comments = Comments();
  EXPECT_EQ(std::count(comments.begin(), comments.end(), "# # Log resumed, 570 lines lost #"), 1);
  EXPECT_EQ(std::count(comments.begin(), comments.end(),
                       "# # Source A: 30 reports cleared before the log wrote them #"),
            1);
  EXPECT_TRUE(Told("W92:Log resumed, 570 lines lost: "));
  EXPECT_TRUE(Told("Source A: 30 reports cleared before the log wrote them"));
}

// A log switched off and on again during a full disk starts its lines
// anew: the next file's amount counts only the lines lost since, and the
// lines lost before are told in the message list when the lines start anew.
TEST_F(ZrvSamplerContract, ALogSwitchedOffAndOnDuringAFullDiskCountsItsNewLinesApart) {
  TwoCounters();
  bool full = false;
  FullDiskWhile(full);
  for (int64_t ms = 0; ms <= 60000; ms += 1000) {
    clock.AdvanceMs(1000);
    full = ms >= 10000 && ms < 40000;
    if (ms == 20000) sampler->BaseSetEnabled(0, false);
    if (ms == 25000) sampler->BaseSetEnabled(0, true);
    Push(0, ms);
    Push(1, ms);
  }
  EXPECT_TRUE(Told("Log closed (10 lines lost): "));
  const std::vector<TLine> lines = Data();
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[10].A, 40000);
  const std::vector<std::string> comments = Comments();
  EXPECT_EQ(std::count(comments.begin(), comments.end(), "# # Log resumed, 15 lines lost #"), 1);
  EXPECT_TRUE(Told("W92:Log resumed, 15 lines lost: "));
}

// The main source removed during a full disk ends the stretch: its lost
// lines are told once (E92 with their number); the next stretch's file,
// once the disk has room, is a plain open, not "Log resumed, 0 lines lost".
TEST_F(ZrvSamplerContract, AStretchEndedDuringAFullDiskTellsItsLossOnce) {
  TwoCounters();
  bool full = false;
  FullDiskWhile(full);
  for (int64_t ms = 0; ms <= 30000; ms += 1000) {
    clock.AdvanceMs(1000);
    full = ms >= 10000 && ms < 15000;
    if (ms < 15000) Push(0, ms);
    Push(1, ms);
    if (ms == 14000) sampler->RemoveSession(0);
  }
  EXPECT_TRUE(Told("E92:Log closed (5 lines lost): ")) << ::testing::PrintToString(sampler->Messages);
  EXPECT_FALSE(Told("Log resumed")) << ::testing::PrintToString(sampler->Messages);
  EXPECT_FALSE(Data().empty());
}

// Case 4: one late or repeated device time of B is dropped, not taken for a
// restart: every line holds B's value of the line's own instant. A restart
// seen only in B's data (its time falls by more than a few intervals) is
// anchored on B's own time, not on when the report thread got to it.
TEST_F(ZrvSamplerContract, ALateReportIsNoRestartAndARestartIsAnchoredOnTheDevicesTime) {
  TwoCounters();
  // Each report read one second after its instant, A's device ms from noon.
  for (int64_t ms = 0; ms <= 5000; ms += 1000) {
    clock.AdvanceMs(1000);
    Push(0, ms);
    Push(1, ms);
  }
  Push(1, 4000);  // once more
  for (int64_t ms = 6000; ms <= 12000; ms += 1000) {
    clock.AdvanceMs(1000);
    Push(0, ms);
    Push(1, ms);
  }
  std::vector<TLine> lines = Data();
  ExpectInstants(lines, 0, 12000);
  for (const TLine& l : lines) EXPECT_EQ(l.Other, l.A);
  EXPECT_FALSE(Told("device time started again"));

  // B's clock starts again after 12000 without any event: its first report
  // is A's 13000.
  for (int64_t ms = 13000; ms <= 20000; ms += 1000) {
    clock.AdvanceMs(1000);
    Push(0, ms);
    Push(1, ms - 13000);
  }
  lines = Data();
  ExpectInstants(lines, 0, 20000);
  for (std::size_t k = 13; k < lines.size(); ++k) EXPECT_EQ(lines[k].Other, lines[k].A - 13000) << k;
  EXPECT_EQ(Comments(), std::vector<std::string>{"# # Source B: device time started again at 0 ms #"});
}

// Case 4, late: after ten minutes A's report of 600 s comes after that of
// 601 s. It is dropped; every log of A as main source, of one source or
// synchronised, loses that instant and says so in its file and the message
// list; a log of B as main source gets a placeholder for A there and says
// nothing.
TEST_F(ZrvSamplerContract, ALateReportIsToldInEveryLogThatLosesItsInstant) {
  MakeSampler("", 100000);
  for (uint32_t serial : {1001u, 1002u}) Counter(0x2900, 1, serial)->SetIntervalMs(1000);
  HandOver();
  AddLog({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "ab", true, false, true);
  AddLog({{0, kFreq, kStd, false, {1}}}, "a");
  AddLog({{1, kFreq, kStd, false, {1}}, {0, kFreq, kStd, false, {1}}}, "ba", true, false, true);
  for (int32_t i = 0; i < 2; ++i) sampler->SetSessionStartUTC(i, false, 0, Noon());
  constexpr int64_t kLateMs = 600000;
  for (int64_t ms = 0; ms <= kLateMs + 5000; ms += 1000) {
    clock.AdvanceMs(1000);
    if (ms != kLateMs) Push(0, ms);
    if (ms == kLateMs + 1000) Push(0, kLateMs);
    Push(1, ms);
  }
  const std::string text = "Source A: 1 reports dropped as late (device time 600000 ms after 601000 ms)";
  for (const char* name : {"ab", "a"}) {
    SCOPED_TRACE(name);
    const std::vector<TLine> lines = Data(name);
    ASSERT_EQ(lines.size(), 605u);
    EXPECT_EQ(lines.front().A, 0);
    EXPECT_EQ(lines.back().A, kLateMs + 5000);
    EXPECT_EQ(Missing(lines), 1);
    EXPECT_EQ(Comments(name), std::vector<std::string>{"# # " + text + " #"});
    EXPECT_TRUE(Told("E31:" + text + ": " + LogPath(name)));
  }
  const std::vector<TLine> ba = Data("ba");
  ASSERT_EQ(ba.size(), 606u);
  for (const TLine& l : ba) EXPECT_EQ(l.Other, l.A == kLateMs ? -1 : l.A) << l.A;
  EXPECT_TRUE(Comments("ba").empty());
  EXPECT_FALSE(Told(LogPath("ba")));
}

// A's report of 600 s comes three reports late, after the logs of A were
// switched off, set again or removed at 601.5 s: they wrote past its
// instant, so each tells it at the end of that stretch's file and in the
// message list, the log of A and B as the log of A alone.
TEST_F(ZrvSamplerContract, ALateReportThatComesAfterTheLogsStretchEndedIsToldAtTheEndOfItsFile) {
  enum class TEdit { Off, SetAgain, Removed };
  constexpr int64_t kLateMs = 600000;
  for (TEdit edit : {TEdit::Off, TEdit::SetAgain, TEdit::Removed}) {
    SCOPED_TRACE(static_cast<int>(edit));
    Reset();
    clock.SetLocalNow(Noon());
    MakeSampler("", 100000);
    for (uint32_t serial : {1001u, 1002u}) Counter(0x2900, 1, serial)->SetIntervalMs(1000);
    HandOver();
    const std::vector<TZrvSimple> ab = {{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}};
    const std::vector<TZrvSimple> a = {{0, kFreq, kStd, false, {1}}};
    const int32_t abLog = AddLog(ab, "ab", true, false, true);
    const int32_t aLog = AddLog(a, "a");
    for (int32_t i = 0; i < 2; ++i) sampler->SetSessionStartUTC(i, false, 0, Noon());
    for (int64_t ms = 0; ms <= kLateMs + 10000; ms += 1000) {
      clock.AdvanceMs(1000);
      if (ms != kLateMs) Push(0, ms);
      if (ms == kLateMs + 3000) Push(0, kLateMs);
      Push(1, ms);
      if (ms != kLateMs + 1000) continue;
      for (const auto& [index, simples, name] : {std::tuple{abLog, ab, "ab"}, std::tuple{aLog, a, "a"}}) {
        if (edit == TEdit::Off) sampler->BaseSetEnabled(index, false);
        if (edit == TEdit::Removed) sampler->BaseRemoveDefinition(index);
        if (edit == TEdit::SetAgain) {
          auto def = Definition(simples, name);
          def->DifferentDevices = simples.size() > 1;
          sampler->BaseChangeDefinition(index, std::move(def));
        }
      }
    }
    for (const char* name : {"ab", "a"}) {
      SCOPED_TRACE(name);
      const std::vector<std::string> files = Files(name);
      ASSERT_FALSE(files.empty());
      const std::vector<std::string> first = LogFileLines(dir.File("logs/" + files.front()));
      ASSERT_FALSE(first.empty());
      const std::string text = "Source A: 1 reports dropped as late (device time 600000 ms after ";
      EXPECT_NE(first.back().find("# # " + text), std::string::npos) << first.back();
      const std::vector<TLine> lines = Data(name);
      EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const TLine& l) { return l.A == kLateMs; }));
      EXPECT_GE(lines.size(), 600u);
      EXPECT_TRUE(Told("E31:" + text)) << name;
      EXPECT_TRUE(Told(LogPath(name)));
      const std::vector<std::string> comments = Comments(name);
      EXPECT_EQ(std::count_if(comments.begin(), comments.end(),
                              [&](const std::string& c) { return c.find(text) != std::string::npos; }),
                1);
    }
  }
}

// Alignment of the first line: A at 2 s, B at 1 s; B's first report comes
// after its second. The log's first line is at A's instant of 2 s with B's
// value of 2 s (not of 1 s, where the span both have reports begins), and
// so is every line of the ten minutes after it.
TEST_F(ZrvSamplerContract, TheFirstLineTakesEverySourceAtTheMainSourcesInstant) {
  MakeSampler("", 100000);
  Counter(0x2900, 1, 1001)->SetIntervalMs(2000);
  Counter(0x2900, 1, 1002)->SetIntervalMs(1000);
  HandOver();
  AddLog({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "ab", true, false, true);
  for (int32_t i = 0; i < 2; ++i) sampler->SetSessionStartUTC(i, false, 0, Noon());
  Push(0, 0);
  for (int64_t ms = 1000; ms <= 600000; ms += 1000) {
    clock.AdvanceMs(1000);
    if (ms % 2000 == 0) Push(0, ms);
    Push(1, ms);
    if (ms == 1000) Push(1, 0);
  }
  const std::vector<TLine> lines = Data("ab");
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.front().A, 2000);
  for (const TLine& l : lines) EXPECT_EQ(l.Other, l.A) << l.A;
}

// Case 5: B's reports lie off the grid (half an interval beside A's) for a
// minute: the log waits no longer than its bound, then writes every instant
// of A with placeholders for B, and names B in the message list.
TEST_F(ZrvSamplerContract, ASourceOffTheGridIsLeftOutAfterTheBound) {
  TwoCounters();
  for (int64_t ms = 0; ms <= 60000; ms += 1000) {
    // Each report read at its instant: B's device ms are A's plus 500.
    clock.AdvanceMs(ms == 0 ? 0 : 500);
    Push(0, ms);
    clock.AdvanceMs(500);
    Push(1, ms + 500);
    const std::vector<TLine> lines = Data();
    if (ms >= 11000) {
      ASSERT_FALSE(lines.empty()) << "no line " << ms << " ms after the start";
      EXPECT_EQ(lines.back().A, ms);
    }
  }
  const std::vector<TLine> lines = Data();
  ASSERT_FALSE(lines.empty());
  ExpectInstants(lines, lines.front().A, 60000);
  EXPECT_LE(lines.front().A, 1000);
  for (const TLine& l : lines) EXPECT_EQ(l.Other, -1);
  EXPECT_TRUE(Told("W91:Log goes on without Source B (Source B has no report at device ms "));
}

// Case 6: A's queued reports go while "ab" has written up to 2 s and "ac"
// only its first line (C behind): cleared, dropped by a full queue, or
// taken by a restart of A's clock. Each log announces its own amount, in
// its file and in the message list, and (where A's time goes on) each
// log's amounts are its missing instants.
TEST_F(ZrvSamplerContract, EachLogAnnouncesOnlyItsOwnLosses) {
  enum class Loss { Cleared, FullQueue, Restart };
  struct Case {
    Loss loss;
    const char* amount;  // regex of the announced amount
    int64_t ab, ac;      // amounts of "ab" and "ac"
  };
  const Case cases[] = {
      {Loss::Cleared, R"(Source A: (\d+) reports cleared before the log wrote them)", 2, 4},
      {Loss::FullQueue, R"(Source A: (\d+) reports dropped from the full log queue)", 0, 2},
      {Loss::Restart, R"(Source A: device time started again at 0 ms, (\d+) reports of the old time dropped)",
       2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.loss));
    ThreeCountersTwoLogs(c.loss == Loss::FullQueue ? 40 : 100000);
    // Each report of A read at its instant.
    for (int64_t ms = 0; ms <= 4000; ms += 1000) {
      Push(0, ms);
      if (ms <= 2000) Push(1, ms);
      if (ms == 0) Push(2, ms);
      clock.AdvanceMs(1000);
    }
    ASSERT_EQ(Data("ab").size(), 3u);
    ASSERT_EQ(Data("ac").size(), 1u);
    int64_t resume = 5000;  // A's next device ms
    switch (c.loss) {
      case Loss::Cleared:
        sampler->UpdateSession(0, false, seDataCleared, "");
        break;
      case Loss::FullQueue:
        for (int64_t ms = 5000; ms <= 6000; ms += 1000) {
          Push(0, ms);  // drops A's 1000 and 2000
          clock.AdvanceMs(1000);
        }
        resume = 7000;
        break;
      case Loss::Restart:
        // A's device time starts again at 0 on its next instant.
        resume = 0;
        break;
    }
    const int64_t shift = c.loss == Loss::Restart ? 5000 : 0;  // B's and C's ms beside A's
    if (c.loss != Loss::Restart) {
      // B and C catch up on A's old instants (a restart took them).
      for (int64_t ms = 3000; ms < resume; ms += 1000) Push(1, ms);
      for (int64_t ms = 1000; ms < resume; ms += 1000) Push(2, ms);
    }
    int64_t together = resume;
    if (c.loss == Loss::Restart) {
      // A's new clock goes over device ms the old one delivered: it shows
      // once its reports came at the pace of time for three intervals,
      // before B and C deliver again (A's old instants 3000 and 4000 of
      // "ab" still waiting for B).
      for (int64_t ms = 0; ms <= 3000; ms += 1000) {
        Push(0, ms);
        clock.AdvanceMs(1000);
      }
      for (int64_t ms = 0; ms <= 3000; ms += 1000)
        for (int32_t i = 1; i < 3; ++i) Push(i, ms + shift);
      // Read so late after their gap that their clocks may have begun
      // behind it: their next reports, read at their instant, tell that
      // they did not.
      for (int32_t i = 1; i < 3; ++i) Push(i, 4000 + shift);
      together = 4000;
    }
    for (int64_t ms = together; ms <= resume + 3000; ms += 1000) {
      for (int32_t i = 0; i < 3; ++i) Push(i, i == 0 ? ms : ms + shift);
      clock.AdvanceMs(1000);
    }
    const std::regex amount(c.amount);
    for (const auto& [name, expected] : {std::pair{"ab", c.ab}, std::pair{"ac", c.ac}}) {
      SCOPED_TRACE(name);
      int64_t announced = 0;
      for (const std::string& comment : Comments(name)) {
        std::smatch m;
        if (std::regex_search(comment, m, amount)) announced += std::stoll(m[1].str());
      }
      EXPECT_EQ(announced, expected) << ::testing::PrintToString(Comments(name));
      const std::vector<TLine> lines = Data(name);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().A, resume + 3000);
      if (c.loss != Loss::Restart) {
        EXPECT_EQ(Missing(lines), expected);
      }
      // The message list carries the same amount, naming the log.
      const std::string suffix = ": " + LogPath(name);
      int64_t toldAmount = 0;
      for (const std::string& m : sampler->Messages) {
        std::smatch match;
        if (m.find("E31:") != std::string::npos && m.size() > suffix.size() &&
            m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            std::regex_search(m, match, amount))
          toldAmount += std::stoll(match[1].str());
      }
      EXPECT_EQ(toldAmount, expected);
    }
    Reset();
  }
}

// Case 7: the waiting indicator follows the logs' state: a waiting log that
// is switched off, changed or removed no longer counts.
TEST_F(ZrvSamplerContract, TheWaitingIndicatorFollowsALogSwitchedOffChangedOrRemoved) {
  enum class Edit { SwitchOff, Change, Remove };
  for (Edit edit : {Edit::SwitchOff, Edit::Change, Edit::Remove}) {
    SCOPED_TRACE(static_cast<int>(edit));
    TwoCounters();
    Push(0, 0);
    Push(1, 0);
    for (int64_t ms = 1000; ms <= 15000; ms += 1000) {
      clock.AdvanceMs(1000);
      Push(0, ms);
    }
    ASSERT_TRUE(sampler->IsLoggingWaiting());
    switch (edit) {
      case Edit::SwitchOff:
        sampler->BaseSetEnabled(0, false);
        break;
      case Edit::Change:
        sampler->BaseChangeDefinition(0, Definition({{0, kFreq, kStd, false, {1}}}, "log"));
        break;
      case Edit::Remove:
        sampler->BaseRemoveDefinition(0);
        break;
    }
    EXPECT_FALSE(sampler->IsLoggingWaiting());
    Reset();
  }
}

// A source removed from a log after ten minutes: A's instant that waited for
// B's next report is still written (with B's value of that instant), and the
// log left with A alone goes on with every instant; a late report of A is
// told there as in a log of several sources.
TEST_F(ZrvSamplerContract, ASourceRemovedAfterMinutesLeavesNoInstantOfTheLogBehind) {
  MakeSampler("", 100000);
  Counter(0x2900, 1, 1001)->SetIntervalMs(1000);
  Counter(0x2900, 1, 1002)->SetIntervalMs(2000);
  HandOver();
  AddLog({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "log", true, false, true);
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  sampler->SetSessionStartUTC(1, false, 0, Noon());
  constexpr int64_t kRunMs = 601000;  // A's instant that waits for B's next report
  // Each report read at its instant, as the starts handed over say.
  for (int64_t ms = 0; ms <= kRunMs; ms += 1000) {
    Push(0, ms);
    if (ms % 2000 == 0) Push(1, ms);
    clock.AdvanceMs(1000);
  }
  ASSERT_EQ(Data().size(), static_cast<std::size_t>(kRunMs / 1000)) << "A's last instant waits for B";
  sampler->RemoveSession(1);
  for (int64_t ms = kRunMs + 1000; ms <= kRunMs + 5000; ms += 1000) {
    Push(0, ms);
    clock.AdvanceMs(1000);
  }
  // A late report of A: 607 s comes before 606 s, which is dropped.
  clock.AdvanceMs(1000);
  Push(0, kRunMs + 6000 + 1000);
  Push(0, kRunMs + 6000);
  // The report after it tells that A's clock went on: 607 s was late.
  clock.AdvanceMs(1000);
  Push(0, kRunMs + 8000);
  const std::vector<TLine> lines = Data();
  ASSERT_EQ(static_cast<int64_t>(lines.size()), kRunMs / 1000 + 8);
  ExpectInstants(std::vector<TLine>(lines.begin(), lines.end() - 2), 0, kRunMs + 5000);
  EXPECT_EQ(lines[lines.size() - 2].A, kRunMs + 7000);
  EXPECT_EQ(lines.back().A, kRunMs + 8000);
  EXPECT_EQ(lines[kRunMs / 1000].Other, kRunMs - 1000) << "B's value of 601 s is the one of 600 s";
  for (std::size_t k = kRunMs / 1000 + 1; k < lines.size(); ++k) EXPECT_EQ(lines[k].Other, -1) << k;
  const std::string late = "Source A: 1 reports dropped as late (device time 607000 ms after 608000 ms)";
  const std::vector<std::string> comments = Comments();
  EXPECT_NE(std::find(comments.begin(), comments.end(), "# # " + late + " #"), comments.end());
  EXPECT_TRUE(Told(late + ": " + LogPath()));
}

// Re-opens, reconnects and silent or late-starting sources at the scale an
// operator meets them: every instant of the main source is written or
// announced in the log it belongs to, and each value stands beside the
// main source's instant it was measured at.
class ZrvSamplerSourceEvents : public ZrvSamplerContract {
 protected:
  // Counters A and B with these intervals, the log "ab" (A main, B).
  void Counters(int32_t intervalA, int32_t intervalB, int32_t capacity = 100000) {
    MakeSampler("", capacity);
    counterA = Counter(0x2900, 1, 1001);
    counterA->SetIntervalMs(intervalA);
    Counter(0x2900, 1, 1002)->SetIntervalMs(intervalB);
    HandOver();
    AddLog({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "ab", true, false, true);
  }
  static double At(int64_t ms) { return Noon() + static_cast<double>(ms) / 86400000.0; }
  // The amounts of A's instants announced in the log's file.
  int64_t AnnouncedOfA(const std::string& name) const {
    static const std::regex amount(R"(Source A: (\d+) (reports|measurements))");
    int64_t announced = 0;
    for (const std::string& comment : Comments(name)) {
      std::smatch m;
      if (std::regex_search(comment, m, amount)) announced += std::stoll(m[1].str());
    }
    return announced;
  }
  std::shared_ptr<TDatedTavroSession> counterA;
};

// B (1 s) measures on A's (2 s) clock, but its reports reach the program
// only from 19 s on (its connection came up late): from the log's first
// line on, B's value beside each of A's instants is B's measurement of that
// instant, not the one an interval before it.
TEST_F(ZrvSamplerSourceEvents, ASourceThatDeliversLaterStandsBesideTheMainSourcesInstants) {
  Counters(2000, 1000);
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  // Each report read at its instant.
  for (int64_t t = 0; t <= 600000; t += 1000) {
    if (t % 2000 == 0) Push(0, t);
    if (t == 19000) sampler->SetSessionStartUTC(1, false, 0, Noon());
    if (t >= 19000) Push(1, t);
    clock.AdvanceMs(1000);
  }
  const std::vector<TLine> lines = Data("ab");
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.front().A, 20000);
  EXPECT_EQ(lines.back().A, 600000);
  for (const TLine& l : lines) {
    if (l.A >= 20000) {
      EXPECT_EQ(l.Other, l.A) << "line of " << l.A;
    }
  }
}

// B reconnects after a minute and is away for ten: "ab" waits for it and
// A's full queue drops reports "ab" did not write (its own amount), but the
// log "a" of A alone wrote each of them at once and loses nothing.
TEST_F(ZrvSamplerSourceEvents, ALogOfItsOwnSourceLosesNothingWhileAnotherWaits) {
  Counters(1000, 1000, 1000);
  AddLog({{0, kFreq, kStd, false, {1}}}, "a");
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  sampler->SetSessionStartUTC(1, false, 0, Noon());
  for (int64_t t = 0; t <= 720000; t += 1000) {
    clock.AdvanceMs(1000);
    if (t == 60000) sampler->UpdateSession(1, false, seReconnected, "");
    if (t == 660000) sampler->SetSessionStartUTC(1, false, 0, At(660000));
    Push(0, t);
    if (t < 60000) Push(1, t);
    if (t >= 660000) Push(1, t - 660000);
  }
  const std::vector<TLine> own = Data("a");
  ExpectInstants(own, 0, 720000);
  EXPECT_EQ(AnnouncedOfA("a"), 0) << ::testing::PrintToString(Comments("a"));
  EXPECT_FALSE(Told("dropped from the full log queue: " + LogPath("a")));
  const std::vector<TLine> ab = Data("ab");
  ASSERT_FALSE(ab.empty());
  EXPECT_EQ(ab.back().A, 720000);
  EXPECT_GT(Missing(ab), 0);
  EXPECT_EQ(AnnouncedOfA("ab"), Missing(ab));
}

// A and B ran ten minutes and lose their connection; A is back first, on a
// new clock, and delivers 30 s while the log waits for B; then A's buffer
// is cleared. The cleared reports of A's new clock are instants the log
// goes on with: announced, not passed over.
TEST_F(ZrvSamplerSourceEvents, ReportsOfANewClockClearedBeforeItsFirstLineAreAnnounced) {
  Counters(1000, 1000);
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  sampler->SetSessionStartUTC(1, false, 0, Noon());
  for (int64_t t = 0; t < 600000; t += 1000) {
    clock.AdvanceMs(1000);
    Push(0, t);
    Push(1, t);
  }
  sampler->UpdateSession(0, false, seReconnected, "");
  sampler->UpdateSession(1, false, seReconnected, "");
  const std::size_t before = Data("ab").size();
  ASSERT_EQ(before, 600u);
  const int64_t startA = 605000;  // A's new clock, B's at 640 s
  for (int64_t t = startA; t <= 700000; t += 1000) {
    clock.AdvanceMs(1000);
    if (t == startA) sampler->SetSessionStartUTC(0, false, 0, At(startA));
    if (t == startA + 30000) sampler->UpdateSession(0, false, seDataCleared, "");
    Push(0, t - startA);
    if (t == 640000) sampler->SetSessionStartUTC(1, false, 0, At(640000));
    if (t >= 640000) Push(1, t - 640000);
  }
  const std::vector<TLine> lines = Data("ab");
  ASSERT_GT(lines.size(), before);
  const std::vector<TLine> fresh(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
  ExpectInstants(fresh, 30000, 700000 - startA);
  EXPECT_TRUE(Told("Source A: 30 reports cleared before the log wrote them: " + LogPath("ab")));
  EXPECT_EQ(AnnouncedOfA("ab"), 30) << ::testing::PrintToString(Comments("ab"));
  for (const TLine& l : fresh) {
    if (l.A + startA >= 640000) {
      EXPECT_EQ(l.Other, l.A + startA - 640000) << "line of " << l.A;
    }
  }
}

// A ran a minute; its clock starts again while its receive buffer
// overflows for 90 s, so it is back with device times above its newest
// report (nothing fell). The start its session determined tells the new
// clock: B's values stand beside A's new instants.
TEST_F(ZrvSamplerSourceEvents, AClockThatStartedAgainWhileReportsWereLostIsANewClock) {
  Counters(1000, 1000);
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  sampler->SetSessionStartUTC(1, false, 0, Noon());
  for (int64_t t = 0; t < 60000; t += 1000) {
    clock.AdvanceMs(1000);
    Push(0, t);
    Push(1, t);
  }
  counterA->SetDeviceStartUTC(At(60000));
  sampler->UpdateSession(0, false, seDataCleared, "");
  for (int64_t t = 60000; t <= 300000; t += 1000) {
    clock.AdvanceMs(1000);
    if (t >= 150000) Push(0, t - 60000);
    Push(1, t);
  }
  const std::vector<TLine> lines = Data("ab");
  ASSERT_GE(lines.size(), 60u);
  const std::vector<TLine> fresh(lines.begin() + 60, lines.end());
  ExpectInstants(fresh, 90000, 240000);
  for (const TLine& l : fresh) EXPECT_EQ(l.Other, l.A + 60000) << "line of " << l.A;
}

// After a re-open the session hands over the start of its first open, twice:
// the first marks the source's new clock (it starts at the hand-over), the
// second is stale and changes nothing. The log goes on at once, the source
// on its new clock beside the other, however long it ran before: B (the
// other source) after 456 s, A (the main source) after 40 s.
// A main source at 2 s (A) beside a counter at 1 s opened half a second
// later (B), for eleven minutes, the log switched off for five of them and on
// again between two of A's instants: every line holds B's last value at or
// before A's instant (B's device ms is A's less 1000), also the first line
// after the switch-on: neither a placeholder for a B that delivers nor B's
// value of an earlier instant.
TEST_F(ZrvSamplerContract, ALogSwitchedOnAfterMinutesHoldsTheOtherSourcesValueOfEachInstant) {
  MakeSampler("", 100000);
  Counter(0x2900, 1, 1001)->SetIntervalMs(2000);
  Counter(0x2900, 1, 1002)->SetIntervalMs(1000);
  HandOver();
  const int32_t log =
      AddLog({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "log", true, false, true);
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  sampler->SetSessionStartUTC(1, false, 0, Noon() + 500.0 / 86400000.0);
  std::size_t before = 0;
  for (int64_t t = 0; t <= 660000; t += 100) {
    if (t == 300000) {
      before = Data().size();
      sampler->BaseSetEnabled(log, false);
    }
    if (t == 601700) sampler->BaseSetEnabled(log, true);
    if (t % 2000 == 0) Push(0, t);
    if (t >= 500 && (t - 500) % 1000 == 0) Push(1, t - 500);
    clock.AdvanceMs(100);
  }
  const std::vector<TLine> lines = Data();
  ASSERT_GT(before, 100u);
  ASSERT_GT(lines.size(), before + 20);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].A % 2000, 0) << "line " << k;
    EXPECT_EQ(lines[k].Other, lines[k].A - 1000) << "line " << k;
  }
  // After the switch-on the lines go on at every instant of A.
  for (std::size_t k = before + 1; k < lines.size(); ++k) EXPECT_EQ(lines[k].A, lines[k - 1].A + 2000) << k;
}

class ZrvSamplerReopen : public ZrvSamplerContract {
 protected:
  struct Case {
    int32_t reopened;
    int64_t ranMs;
    // The new connection's header follows the hand-over and rebuilds the
    // log (its records' starts dropped), as the program's session does.
    bool headerAfterHandOver = false;
  };
  void Journey(const Case& c) {
    TwoCounters();
    for (int64_t ms = 0; ms <= c.ranMs; ms += 1000) {
      Push(0, ms);
      Push(1, ms);
    }
    const int32_t other = 1 - c.reopened;
    sampler->UpdateSession(c.reopened, false, seClosed, "");
    clock.AdvanceMs(c.ranMs + 1000);
    Push(other, c.ranMs + 1000);
    clock.AdvanceMs(1000);
    // The re-open: device ms 0 is now, A's and B's old clocks say
    // ranMs + 2000.
    const int64_t now = c.ranMs + 2000;
    sampler->SetSessionStartUTC(c.reopened, false, 0, Noon());
    if (c.headerAfterHandOver) sampler->UpdateSession(c.reopened, false, seMeasurementChanged, "");
    Push(0, c.reopened == 0 ? 0 : now);
    Push(1, c.reopened == 1 ? 0 : now);
    sampler->SetSessionStartUTC(c.reopened, false, 1000, Noon() + 1000.0 / 86400000.0);
    for (int64_t k = 1; k <= 12; ++k) {
      clock.AdvanceMs(1000);
      Push(0, c.reopened == 0 ? 1000 * k : now + 1000 * k);
      Push(1, c.reopened == 1 ? 1000 * k : now + 1000 * k);
    }
    const std::vector<TLine> lines = Data();
    if (c.reopened == 1) {
      // A's time goes on: every instant, B on its new clock from the re-open.
      ExpectInstants(lines, 0, now + 12000);
      for (std::size_t k = static_cast<std::size_t>(now / 1000); k < lines.size(); ++k)
        EXPECT_EQ(lines[k].Other, lines[k].A - now) << k;
    } else {
      // A's clock started again: its lines start anew at once, B beside A's
      // new device ms.
      ASSERT_GE(lines.size(), 13u);
      const std::vector<TLine> fresh(lines.end() - 13, lines.end());
      ExpectInstants(fresh, 0, 12000);
      for (const TLine& l : fresh) EXPECT_EQ(l.Other, l.A + now);
    }
    EXPECT_FALSE(sampler->IsLoggingWaiting());
  }
};

// A Re-Open of the main source while its last reports are still in the
// transport: the close counts the instants its clock measured and the log
// never got; those reports, arriving after the close, are no lines (each
// instant is written or counted, never both).
TEST_F(ZrvSamplerContract, ReportsArrivingAfterTheCloseThatCountedThemAreNoLines) {
  TwoCounters();
  for (int64_t ms = 0; ms <= 10000; ms += 1000) {
    clock.SetLocalNow(Noon() + static_cast<double>(ms) / 86400000.0);
    Push(0, ms);
    Push(1, ms);
  }
  // A's 11-13 s are measured, still in its transport; B delivers them.
  for (int64_t ms = 11000; ms <= 13000; ms += 1000) {
    clock.SetLocalNow(Noon() + static_cast<double>(ms) / 86400000.0);
    Push(1, ms);
  }
  clock.SetLocalNow(Noon() + 13500.0 / 86400000.0);
  sampler->UpdateSession(0, false, seClosed, "");
  for (int64_t ms = 11000; ms <= 13000; ms += 1000) Push(0, ms);
  // Re-opened: A's new clock from 15 s on.
  clock.SetLocalNow(Noon() + 15000.0 / 86400000.0);
  sampler->SetSessionStartUTC(0, false, 0, Noon() + 15000.0 / 86400000.0);
  for (int64_t k = 0; k <= 5; ++k) {
    clock.SetLocalNow(Noon() + static_cast<double>(15000 + 1000 * k) / 86400000.0);
    Push(1, 15000 + 1000 * k);
    Push(0, 1000 * k);
  }
  int64_t written = 0;
  for (const TLine& l : Data()) written += l.A >= 11000 && l.A <= 13000 && l.Other == l.A ? 1 : 0;
  int64_t counted = 0;
  static const std::regex amount(R"(Source A: (\d+) reports cleared before the log wrote them)");
  for (const std::string& c : Comments()) {
    std::smatch m;
    if (std::regex_search(c, m, amount)) counted += std::stoll(m[1].str());
  }
  EXPECT_EQ(written + counted, 3) << written << " written, " << counted << " counted";
  EXPECT_EQ(counted, 3);
}

TEST_F(ZrvSamplerReopen, AStaleStartHandedOverAgainIsNotTakenForANewOneOfB) {
  Journey({1, 456000});
}

TEST_F(ZrvSamplerReopen, AStaleStartHandedOverAgainIsNotTakenForANewOneOfA) {
  Journey({0, 40000});
}

TEST_F(ZrvSamplerReopen, AHeaderAfterTheHandOverKeepsTheNewClockOfB) {
  Journey({1, 456000, true});
}

TEST_F(ZrvSamplerReopen, AHeaderAfterTheHandOverKeepsTheNewClockOfA) {
  Journey({0, 40000, true});
}

// New measurement settings after ten minutes: the session reports a new
// header, the device time starts again at 0 and the new start is handed
// over. The log goes on at once with the new clock's first instant. New
// settings of A (the main source) while its report of 601 s waits for B's:
// that report is announced right after the last line, in the file and in the
// message list, and B stands beside A's new clock. New settings of B, its
// new clock half an interval off A's: placeholders until B delivers on its
// new clock, then B's value of each line's instant on that clock.
struct TNewSettingsCase {
  int32_t changed;
  int64_t newClockAtMs;  // true ms of the new clock's device ms 0
};

class ZrvSamplerNewSettings : public ZrvSamplerContract,
                              public ::testing::WithParamInterface<TNewSettingsCase> {};

TEST_P(ZrvSamplerNewSettings, TheLogGoesOnWithTheNewClock) {
  const TNewSettingsCase c = GetParam();
  constexpr int64_t kRanMs = 600000;
  TwoCounters();
  for (int64_t ms = 0; ms <= kRanMs; ms += 1000) {
    clock.SetLocalNow(Noon() + static_cast<double>(ms) / 86400000.0);
    Push(0, ms);
    Push(1, ms);
  }
  clock.SetLocalNow(Noon() + static_cast<double>(kRanMs + 1000) / 86400000.0);
  Push(0, kRanMs + 1000);  // A's report of 601 s waits for B's
  sampler->UpdateSession(c.changed, false, seMeasurementChanged, "");
  sampler->SetSessionStartUTC(c.changed, false, 0, Noon() + static_cast<double>(c.newClockAtMs) / 86400000.0);
  const int32_t other = 1 - c.changed;
  for (int64_t ms = kRanMs + 2000; ms <= kRanMs + 14000; ms += 1000) {
    clock.SetLocalNow(Noon() + static_cast<double>(ms) / 86400000.0);
    // The changed source's report of its new clock measured at or before ms.
    Push(c.changed, (ms - c.newClockAtMs) / 1000 * 1000);
    Push(other, ms);
  }
  const std::vector<TLine> lines = Data();
  ASSERT_GE(lines.size(), 601u + 13u);
  const std::vector<TLine> old(lines.begin(), lines.begin() + 601);
  ExpectInstants(old, 0, kRanMs);
  EXPECT_FALSE(sampler->IsLoggingWaiting());
  if (c.changed == 0) {
    // A's new clock from its first instant on, B beside it; A's report of
    // 601 s is announced where it is missing.
    const std::vector<TLine> fresh(lines.begin() + 601, lines.end());
    ExpectInstants(fresh, 0, 12000);
    for (const TLine& l : fresh) EXPECT_EQ(l.Other, l.A + c.newClockAtMs);
    const std::string cleared = "Source A: 1 reports cleared before the log wrote them";
    const std::vector<std::string> comments = Comments();
    EXPECT_NE(std::find(comments.begin(), comments.end(), "# # " + cleared + " #"), comments.end());
    EXPECT_TRUE(Told(cleared + ": " + LogPath()));
    const std::vector<std::string> all = Lines();
    const auto last = std::find_if(all.begin(), all.end(), [&](const std::string& l) {
      return l.find(std::to_string(kRanMs)) != std::string::npos;
    });
    ASSERT_NE(last, all.end());
    ASSERT_NE(std::next(last), all.end());
    EXPECT_NE(std::next(last)->find(cleared), std::string::npos) << *std::next(last);
  } else {
    // A's time goes on: every instant up to the last B has reached; B on its
    // new clock once it delivers.
    ExpectInstants(lines, 0, kRanMs + 13000);
    for (std::size_t k = 601; k < lines.size(); ++k) {
      const int64_t t = lines[k].A;
      if (t < c.newClockAtMs) {
        EXPECT_EQ(lines[k].Other, -1) << t;
      } else {
        EXPECT_EQ(lines[k].Other, (t - c.newClockAtMs) / 1000 * 1000) << t;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ZrvSamplerNewSettings,
                         ::testing::Values(TNewSettingsCase{0, 602000}, TNewSettingsCase{1, 601500}),
                         [](const ::testing::TestParamInfo<TNewSettingsCase>& info) {
                           return info.param.changed == 0 ? std::string("OfTheMainSource")
                                                          : std::string("OfAnotherSourceOffItsInstants");
                         });

}  // namespace
}  // namespace zrv::testing
