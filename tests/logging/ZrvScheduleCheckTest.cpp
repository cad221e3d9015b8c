// The check of the random schedules on small hand-made log files: what it
// must accept and each fault it must name with its invariant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/ZrvReference.h"
#include "logging/ZrvSamplerTestSupport.h"
#include "logging/ZrvScheduleCheck.h"

namespace zrv::testing::schedule {
namespace {

// "250324 1200ss.zzz" for ms after noon (below an hour).
std::string Time(int64_t ms) {
  const int64_t s = ms / 1000;
  char text[64];
  std::snprintf(text, sizeof text, "250324 12%02lld%02lld.%03lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60), static_cast<long long>(ms % 1000));
  return text;
}
std::string Value(int32_t source, int64_t trueMs) {
  return " 1" + Fields(22, {std::to_string(ValueOf(source, trueMs))});
}
std::string Placeholder() {
  return " - " + std::string(21, '-');
}
// A data line at instant t written at t: A's value, then the given columns.
std::string Data(int64_t t, const std::string& others = "", int64_t writtenMs = -1) {
  return Time(writtenMs < 0 ? t : writtenMs) + Value(0, t) + others;
}
std::string Comment(int64_t writtenMs, const std::string& text) {
  return Time(writtenMs) + "# # " + text + " #";
}

struct TCase {
  const char* Name;
  std::vector<std::string> Lines;
  std::vector<std::string> Messages;
  std::string Expected;  // invariants named, in order
  bool FileTrouble = false;
  bool MustWrite = false;
};

TEST(ZrvScheduleCheck, NamesEachFaultWithItsInvariant) {
  const std::string cleared = "Source A: 1 reports cleared before the log wrote them";
  const TCase cases[] = {
      {"every instant, aligned",
       {"#Filename:  x", Data(0, Value(1, 0)), Data(1000, Value(1, 1000)), Data(2000, Value(1, 2000))},
       {},
       ""},
      {"B without its report: placeholders",
       {Data(0, Value(1, 0)), Data(1000, Placeholder()), Data(2000, Value(1, 2000))},
       {},
       ""},
      {"an instant missing, nothing said", {Data(0), Data(2000)}, {}, "a"},
      {"an instant missing, announced in file and message list",
       {Data(0), Comment(1500, cleared), Data(2000)},
       {"0 E31:" + cleared},
       ""},
      {"an amount only in the file", {Data(0), Comment(1500, cleared), Data(2000)}, {}, "a"},
      {"more announced than missing",
       {Data(0), Comment(500, cleared), Data(1000), Data(2000)},
       {cleared},
       "a"},
      {"another source's amount covers nothing",
       {Data(0), Comment(1500, "Source B: 1 measurements lost (receive buffer overflow)"), Data(2000)},
       {"Source B: 1 measurements lost (receive buffer overflow)"},
       "a"},
      {"the log's own lost lines count",
       {Data(0), Comment(1500, "Log resumed, 1 lines lost"), Data(2000)},
       {"Log resumed, 1 lines lost: x"},
       ""},
      {"an instant written twice", {Data(0), Data(1000), Data(1000), Data(2000)}, {}, "a"},
      {"a line without the main source's value",
       {Data(0), Time(1000) + Placeholder() + Value(1, 1000), Data(1000), Data(2000)},
       {},
       "a"},
      {"B's value of another instant", {Data(0, Value(1, 0)), Data(1000, Value(1, 0))}, {}, "b"},
      {"C (2 s) beside A: its last value at or before the instant",
       {Data(0, Value(2, 0)), Data(1000, Value(2, 0)), Data(2000, Value(2, 2000))},
       {},
       ""},
      {"C's value from after the instant", {Data(0, Value(2, 0)), Data(1000, Value(2, 2000))}, {}, "b"},
      {"D's clock ticks 250 ms off A's grid: its last instant before the line",
       {Data(0, Placeholder()), Data(1000, Value(3, 750))},
       {},
       ""},
      {"D's value of an earlier instant than its last before the line",
       {Data(0, Placeholder()), Data(1000, Value(3, 250))},
       {},
       "b"},
      {"E (200 ms) has no measurement at 0.5 s: its last before it",
       {Data(0, Value(4, 0)), Data(1000, Value(4, 1000))},
       {},
       ""},
      {"a line cut short", {Data(0), Data(1000).substr(0, 30), Data(2000)}, {}, "aa"},
      {"a failed file loses an instant silently", {Data(0), Data(2000)}, {}, "e", true},
      {"no line once every source delivers again", {Data(0), Data(1000), Data(2000)}, {}, "d", false, true},
      {"the first line comes too late",
       {Data(0), Data(1000), Data(2000), Data(3000, "", 3000), Data(4000, "", 20000)},
       {},
       "d",
       false,
       true},
      {"the first line within the bound",
       {Data(0), Data(1000), Data(2000), Data(3000), Data(4000, "", 13900)},
       {},
       "",
       false,
       true},
  };
  std::vector<TTruthSource> sources = {{1000, {0, 1000, 2000, 3000, 4000}, {}},
                                       {1000, {0, 1000, 2000, 3000, 4000}, {}},
                                       {2000, {0, 2000, 4000}, {}},
                                       {500, {250, 750, 1250, 1750}, {250, 250, 250, 250}},
                                       {200, {0, 200, 400, 600, 800, 1000}, {}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogTruth log;
    log.Name = "log";
    log.Lives.push_back({0, c.Lines.size(), 0, c.FileTrouble});
    log.MustWrite = c.MustWrite;
    log.SettleFromMs = 4000;
    std::vector<TViolation> found;
    TLogChecker(sources, c.Messages).Check(log, c.Lines, found);
    std::string named;
    std::string texts;
    for (const TViolation& v : found) {
      named += v.Invariant;
      texts += v.Text + "; ";
    }
    EXPECT_EQ(named, c.Expected) << texts;
  }
}

TEST(ZrvScheduleCheck, ReadsTheLogsAmountTexts) {
  struct TText {
    const char* Text;
    char Source;
    int64_t Count;
  };
  const TText texts[] = {
      {"Source A: 12 measurements lost (receive buffer overflow)", 'A', 12},
      {"Source B: 3 reports cleared before the log wrote them", 'B', 3},
      {"Source A: 2 reports dropped from the full log queue", 'A', 2},
      {"Source C: device time started again at 0 ms, 4 reports of the old time dropped", 'C', 4},
      {"Log resumed, 3235 lines lost", 0, 3235},
  };
  for (const TText& t : texts) {
    SCOPED_TRACE(t.Text);
    const std::optional<TAmount> amount = AmountOf(t.Text);
    ASSERT_TRUE(amount.has_value());
    EXPECT_EQ(amount->Source, t.Source);
    EXPECT_EQ(amount->Count, t.Count);
  }
  EXPECT_FALSE(AmountOf("Source B: device time started again at 0 ms").has_value());
  EXPECT_TRUE(IsWaitTold(
      "0 I91:Log waits for the time alignment of its sources (Source B delivers no reports): /x/l.txt",
      "/x/l.txt"));
  EXPECT_FALSE(IsWaitTold("0 I91:Log waits for the time alignment of its sources (x): /x/m.txt", "/x/l.txt"));
  EXPECT_TRUE(IsWaitEndTold("0 I91:Log writes again after waiting for its sources: /x/l.txt", "/x/l.txt"));
  EXPECT_FALSE(AmountOf("Source A: log queue full, its oldest reports are dropped").has_value());
}

}  // namespace
}  // namespace zrv::testing::schedule

namespace zrv::testing::schedule {
namespace {

// The reference model on a small hand-made record: A, B, C at 1 s, log
// A,B,C (and a second log A,B); B's report of 3 s is lost, A's of 5 s is
// cleared, and the log is switched off while it waits for C with A's 6 s
// and 7 s queued.
class ZrvReferenceModel : public ::testing::Test {
 protected:
  using TWhat = THappening::TWhat;
  void SetUp() override {
    record.Sources = {{1000, {}}, {1000, {}}, {1000, {}}};
    record.LogFiles = {"/logs/log0/", "/logs/log1/"};
    Add(0, TWhat::LogOn, -1, 0, {0, 1, 2});
    Add(0, TWhat::LogOn, -1, 1, {0, 1});
    for (int64_t t = 0; t <= 7000; t += 1000) {
      for (int32_t s = 0; s < 3; ++s) {
        record.Sources[static_cast<std::size_t>(s)].TrueMs.push_back(t);
        if (s == 1 && t == 3000) continue;                   // lost
        if (s == 2 && t >= 6000) continue;                   // C lags
        if (s == 2 && t == 5000) Add(t, TWhat::Cleared, 0);  // A's 5 s waits for C
        Add(t, TWhat::Report, s, -1, {}, t);
      }
    }
    Add(7500, TWhat::LogOff, -1, 0);
    expected = ExpectedLogs(record);
  }
  // A report of clock 0 whose device ms are its true ms.
  void Add(int64_t at, TWhat what, int32_t source, int32_t log = -1, std::vector<int32_t> sources = {},
           int64_t trueMs = 0) {
    THappening h;
    h.AtMs = h.ArrivalMs = at;
    h.What = what;
    h.Source = source;
    h.Log = log;
    h.DeviceMs = h.TrueMs = trueMs;
    h.Sources = std::move(sources);
    record.Happenings.push_back(h);
  }

  // The model's lines as the engine would write them, the time column at
  // when each is due, and its messages as the program raises them.
  static std::vector<std::string> FileOf(const TExpectedLog& log) {
    std::vector<std::string> lines = {"#Filename: x"};
    for (const TExpectedLine& l : log.Lines) lines.push_back(Time(l.ReadyMs) + l.Text);
    return lines;
  }
  static std::vector<std::string> MessagesOf(const TExpectedLog& log) {
    std::vector<std::string> out;
    for (std::string m : log.Messages) {
      m.pop_back();  // the file's name
      out.push_back("0 " + m + "log0.txt");
    }
    return out;
  }

  TRecord record;
  std::vector<TExpectedLog> expected;
};

TEST_F(ZrvReferenceModel, ComputesEachColumnAndAmount) {
  const std::vector<std::string> texts = [&] {
    std::vector<std::string> t;
    for (const TExpectedLine& l : expected[0].Lines) t.push_back(l.Text);
    return t;
  }();
  const std::vector<std::string> want = {
      ValueColumn(0, 0) + ValueColumn(1, 0) + ValueColumn(2, 0),
      ValueColumn(0, 1000) + ValueColumn(1, 1000) + ValueColumn(2, 1000),
      ValueColumn(0, 2000) + ValueColumn(1, 2000) + ValueColumn(2, 2000),
      ValueColumn(0, 3000) + PlaceholderColumn() + ValueColumn(2, 3000),
      ValueColumn(0, 4000) + ValueColumn(1, 4000) + ValueColumn(2, 4000),
      CommentColumn(ClearedText(0, 1)),
      // Switched off while it waits for C: what it held is written.
      ValueColumn(0, 6000) + ValueColumn(1, 6000) + PlaceholderColumn(),
      ValueColumn(0, 7000) + ValueColumn(1, 7000) + PlaceholderColumn(),
  };
  EXPECT_EQ(texts, want);
  EXPECT_EQ(expected[0].Messages, std::vector<std::string>{"E31:" + ClearedText(0, 1) + ": /logs/log0/*"});
  EXPECT_EQ(CompareWithModel(expected[0], FileOf(expected[0]), MessagesOf(expected[0]), "/logs/log0/", 10000),
            "");
}

// Six wrong logs, each a fault the old invariants let pass: the comparison
// names each.
TEST_F(ZrvReferenceModel, FindsEachHandMadeWrongLog) {
  const std::vector<std::string> right = FileOf(expected[0]);
  const std::vector<std::string> messages = MessagesOf(expected[0]);
  const auto with = [&](std::size_t line, const std::string& text) {
    std::vector<std::string> file = right;
    file[line] = file[line].substr(0, 17) + text;
    return file;
  };
  struct TWrong {
    const char* What;
    std::vector<std::string> File;
    std::vector<std::string> Messages;
  };
  std::vector<std::string> moved = right;  // the amount two lines after its gap
  std::swap(moved[6], moved[7]);
  std::swap(moved[7], moved[8]);
  std::vector<std::string> shortened = right;  // the stretch's last two instants
  shortened.resize(shortened.size() - 2);
  const TWrong wrong[] = {
      {"a placeholder where B had a value",
       with(2, ValueColumn(0, 1000) + PlaceholderColumn() + ValueColumn(2, 1000)), messages},
      {"B's column holding C's value",
       with(2, ValueColumn(0, 1000) + ValueColumn(2, 1000) + ValueColumn(2, 1000)), messages},
      {"a column missing", with(2, ValueColumn(0, 1000) + ValueColumn(1, 1000)), messages},
      {"an amount two lines away from its gap", moved, messages},
      {"an amount whose message names another log's file",
       right,
       {"0 E31:" + ClearedText(0, 1) + ": /logs/log1/"}},
      {"two instants missing after a stretch's last line", shortened, messages},
  };
  for (const TWrong& w : wrong) {
    SCOPED_TRACE(w.What);
    std::vector<std::string> all = w.Messages;
    EXPECT_NE(CompareWithModel(expected[0], w.File, all, "/logs/log0/", 10000), "");
  }
  // The right one passes, also beside the other log's messages.
  std::vector<std::string> both = messages;
  both.push_back("0 E31:" + ClearedText(0, 1) + ": /logs/log1/");
  EXPECT_EQ(CompareWithModel(expected[0], right, both, "/logs/log0/", 10000), "");
}

// A record of sources at 1 s and one log (log 0) of the sources given.
class ZrvReferenceModelRecord : public ::testing::Test {
 protected:
  using TWhat = THappening::TWhat;
  void Sources(std::size_t n) {
    record.Sources.assign(n, {1000, {}});
    record.LogFiles = {"/logs/log0/"};
  }
  // log: the log an event of a log is of (log 0 when switched on).
  void Add(int64_t at, TWhat what, int32_t source, int64_t deviceMs = 0, int64_t trueMs = 0,
           std::vector<int32_t> sources = {}, int32_t log = -1) {
    THappening h;
    h.AtMs = h.ArrivalMs = at;
    h.What = what;
    h.Source = source;
    h.Log = what == TWhat::LogOn ? 0 : log;
    h.DeviceMs = deviceMs;
    h.TrueMs = trueMs;
    h.Sources = std::move(sources);
    record.Happenings.push_back(h);
  }
  // Source s measured at trueMs (its device ms) and the program got it then.
  void Measured(int32_t s, int64_t trueMs, int64_t deviceMs) {
    record.Sources[static_cast<std::size_t>(s)].TrueMs.push_back(trueMs);
    Add(trueMs, TWhat::Report, s, deviceMs, trueMs);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    const std::vector<TExpectedLog> logs = ExpectedLogs(record);
    for (const TExpectedLine& l : logs[0].Lines) texts.push_back(l.Text);
    return texts;
  }
  TRecord record;
};

// B falls silent after 2 s and is removed at 5.5 s; A's clock lies 20 ms
// after B's grid (within the stamps' slack): the lines that waited for B
// are written at the removal with placeholders for it.
TEST_F(ZrvReferenceModelRecord, LinesThatWaitedForALeavingSourceOffTheGridAreWritten) {
  Sources(2);
  Add(0, TWhat::LogOn, -1, 0, 0, {0, 1});
  for (int64_t k = 0; k <= 5; ++k) {
    if (k <= 2) Measured(1, 1000 * k, 1000 * k);
    Measured(0, 20 + 1000 * k, 1000 * k);
  }
  for (int64_t k = 3; k <= 5; ++k) record.Sources[1].TrueMs.push_back(1000 * k);  // never delivered
  Add(5500, TWhat::SourceRemoved, 1);
  std::vector<std::string> want;  // from the common start, 1 s
  for (int64_t k = 1; k <= 5; ++k)
    want.push_back(ValueColumn(0, 20 + 1000 * k) + (k <= 2 ? ValueColumn(1, 1000 * k) : PlaceholderColumn()));
  EXPECT_EQ(Texts(), want);
}

// A delivers up to 3 s and nothing after; closed at 6.5 s: the instants of
// 4, 5 and 6 s are counted, as the program cannot tell a device that
// measured nothing from reports still in its transport.
TEST_F(ZrvReferenceModelRecord, AClosedClockCountsTheInstantsAfterItsNewestReport) {
  Sources(1);
  Add(0, TWhat::LogOn, -1, 0, 0, {0});
  for (int64_t k = 0; k <= 3; ++k) Measured(0, 1000 * k, 1000 * k);
  Add(6500, TWhat::Closed, 0);
  std::vector<std::string> want;
  for (int64_t k = 0; k <= 3; ++k) want.push_back(ValueColumn(0, 1000 * k));
  want.push_back(CommentColumn(ClearedText(0, 3)));
  EXPECT_EQ(Texts(), want);
}

// A restarts without event at 2.5 s and again at 3 s: the clock of 2.5 s
// has one report, so it is none (its device ms 0 a repeat of the first
// clock's). Its report sent again at 6.5 s is that repeat again, not a
// late report of the clock of 3 s.
TEST_F(ZrvReferenceModelRecord, AReportOfAClockOfOneReportSentAgainIsARepeat) {
  Sources(1);
  Add(0, TWhat::LogOn, -1, 0, 0, {0});
  const auto report = [&](int32_t clock, int64_t deviceMs, int64_t trueMs, int64_t arrivalMs) {
    Add(trueMs, TWhat::Report, 0, deviceMs, trueMs);
    record.Happenings.back().Clock = clock;
    record.Happenings.back().AtMs = record.Happenings.back().ArrivalMs = arrivalMs;
  };
  for (int64_t k = 0; k <= 2; ++k) {
    record.Sources[0].TrueMs.push_back(1000 * k);
    report(0, 1000 * k, 1000 * k, 1000 * k);
  }
  report(1, 0, 2500, 2500);  // measured, but no clock: not in the truth
  for (int64_t k = 0; k <= 3; ++k) {
    record.Sources[0].TrueMs.push_back(3000 + 1000 * k);
    report(2, 1000 * k, 3000 + 1000 * k, 3000 + 1000 * k);
  }
  report(1, 0, 2500, 6500);
  record.Sources[0].TrueMs.push_back(7000);
  report(2, 4000, 7000, 7000);
  for (const std::string& text : Texts()) EXPECT_EQ(text.find("late"), std::string::npos) << text;
}

// A and B at 0.5 s, queues of 200 reports; B gets new settings at 4 s, its
// start handed over, and its transport sends B's last four reports of the
// old clock again before the new clock's first (4.02 s); B closes at 5 s and
// opens again at 10 s. The copies' stamps put them on the old clock: they
// begin no clock, and the new clock's two reads pair B's values of 4.02 s
// and 4.52 s with A's instants (taken for its first report, a copy left the
// clock unsettled until the close cleared B's values).
TEST_F(ZrvReferenceModelRecord, TheOldClocksReportsSentAgainBeforeAToldClocksFirstAreNoneOfIt) {
  Sources(2);
  for (auto& source : record.Sources) source.IntervalMs = 500;
  record.QueueReports = 200;
  Add(0, TWhat::LogOn, -1, 0, 0, {0, 1});
  const auto report = [&](int32_t clock, int64_t deviceMs, int64_t trueMs, int64_t arrivalMs, bool ends) {
    Add(trueMs, TWhat::Report, 1, deviceMs, trueMs);
    record.Happenings.back().Clock = clock;
    record.Happenings.back().AtMs = record.Happenings.back().ArrivalMs = arrivalMs;
    if (ends) Add(arrivalMs, TWhat::ReadEnded, 1);
  };
  for (int64_t ms = 0; ms <= 3500; ms += 500) {
    Measured(0, ms, ms);
    record.Sources[1].TrueMs.push_back(ms);
    report(0, ms, ms, ms, true);
  }
  Add(4000, TWhat::NewSettings, 1);
  Measured(0, 4000, 4000);
  for (int64_t ms = 2000; ms <= 3500; ms += 500) {
    report(0, ms, ms, 4000, ms == 3500);
    if (ms == 2000) record.Happenings.back().HandedAnchorMs = 4020;  // the new clock's start, handed over
  }
  for (int64_t ms = 0; ms <= 500; ms += 500) {
    if (ms > 0) Measured(0, 4000 + ms, 4000 + ms);
    record.Sources[1].TrueMs.push_back(4020 + ms);
    report(1, ms, 4020 + ms, 4020 + ms, true);
  }
  Add(5000, TWhat::Closed, 1);
  for (int64_t ms = 5000; ms <= 9500; ms += 500) Measured(0, ms, ms);
  for (int64_t ms = 0; ms <= 2000; ms += 500) {  // re-opened at 10 s
    Measured(0, 10000 + ms, 10000 + ms);
    record.Sources[1].TrueMs.push_back(10000 + ms);
    report(2, ms, 10000 + ms, 10000 + ms, true);
  }
  const std::vector<std::string> texts = Texts();
  for (int64_t ms = 0; ms <= 500; ms += 500) {
    const std::string line = ValueColumn(0, 4000 + ms) + ValueColumn(1, 4020 + ms);
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << ms;
  }
}

// A (2 s) restarts without event at 8.2 s and again at 10.2 s: the clock of
// 8.2 s has one report, so it is none. Its transport sends that report again
// at 10 s behind the first clock's reports: still one report of that clock,
// so no line holds it; the clock of 10.2 s goes on.
TEST_F(ZrvReferenceModelRecord, AClockOfOneReportSentAgainAmongTheOldClocksReportsStaysNone) {
  Sources(1);
  record.Sources[0].IntervalMs = 2000;
  Add(0, TWhat::LogOn, -1, 0, 0, {0});
  const auto report = [&](int32_t clock, int64_t deviceMs, int64_t trueMs, int64_t arrivalMs) {
    Add(trueMs, TWhat::Report, 0, deviceMs, trueMs);
    record.Happenings.back().Clock = clock;
    record.Happenings.back().AtMs = record.Happenings.back().ArrivalMs = arrivalMs;
  };
  const auto readEnded = [&](int64_t atMs) {
    Add(atMs, TWhat::ReadEnded, 0);
    record.Happenings.back().AtMs = atMs;
  };
  for (int64_t k = 0; k <= 4; ++k) {
    record.Sources[0].TrueMs.push_back(2000 * k);
    report(0, 2000 * k, 2000 * k, 2000 * k);
    readEnded(2000 * k);
  }
  record.Sources[0].TrueMs.push_back(8200);
  report(1, 0, 8200, 8200);
  readEnded(8200);
  for (int64_t k = 0; k <= 4; ++k) report(0, 2000 * k, 2000 * k, 10000);
  report(1, 0, 8200, 10000);
  readEnded(10000);
  for (int64_t k = 0; k <= 3; ++k) {
    record.Sources[0].TrueMs.push_back(10200 + 2000 * k);
    report(2, 2000 * k, 10200 + 2000 * k, 10200 + 2000 * k);
    readEnded(10200 + 2000 * k);
  }
  const std::vector<std::string> texts = Texts();
  for (const std::string& text : texts) EXPECT_EQ(text.find("8200"), std::string::npos) << text;
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("16200") != std::string::npos; }));
}

// A's log: the disk fills at 2.5 s, a comment's write fails at 2.6 s, the
// definition is set again at 2.8 s, the line of 3 s is lost and the disk has
// room from 3.5 s: one outage, told once, resumed with its one lost line.
TEST_F(ZrvReferenceModelRecord, AnOutageSpanningAStretchEndIsToldOnce) {
  Sources(1);
  Add(0, TWhat::LogOn, -1, 0, 0, {0});
  for (int64_t k = 0; k <= 2; ++k) Measured(0, 1000 * k, 1000 * k);
  Add(2500, TWhat::DiskFull, -1, 0, 0, {}, 0);
  Add(2600, TWhat::Lost, 0);
  record.Happenings.back().Count = 1;
  Add(2800, TWhat::LogReplaced, -1, 0, 0, {}, 0);
  Measured(0, 3000, 3000);
  Add(3500, TWhat::DiskRoom, -1, 0, 0, {}, 0);
  Measured(0, 4000, 4000);
  const std::vector<TExpectedLog> logs = ExpectedLogs(record);
  EXPECT_EQ(logs[0].Messages,
            (std::vector<std::string>{"E92:Log closed (*): /logs/log0/*", "W92:" + ResumedText(1) + ": *"}));
}

// A and B at 1 s, B's grid 30 ms before A's instants; B restarts without
// event exactly at 4 s. Where its new clock's first report reaches the
// program after A's report of 4 s, the line of 4 s holds B's value of 3.97 s
// as it came; where it came first (held until the next reports tell what it
// is), a placeholder.
TEST_F(ZrvReferenceModelRecord, ARestartExactlyAtAnInstantPairsTheValueThatCameBeforeIt) {
  for (const bool newClockFirst : {false, true}) {
    SCOPED_TRACE(newClockFirst ? "the new clock's first report came first" : "A's report came first");
    record = TRecord();
    Sources(2);
    Add(0, TWhat::LogOn, -1, 0, 0, {0, 1});
    const auto b = [&](int32_t clock, int64_t deviceMs, int64_t trueMs) {
      Measured(1, trueMs, deviceMs);
      record.Happenings.back().Clock = clock;
    };
    for (int64_t k = 0; k <= 7; ++k) {
      if (k == 4 && newClockFirst) b(1, 0, 4000);
      Measured(0, 1000 * k, 1000 * k);
      if (k == 4 && !newClockFirst) b(1, 0, 4000);
      if (k < 4) b(0, 1000 * k, 970 + 1000 * k);
      if (k > 4) b(1, 1000 * (k - 4), 1000 * k);
    }
    const std::vector<std::string> texts = Texts();
    const std::string want =
        ValueColumn(0, 4000) + (newClockFirst ? PlaceholderColumn() : ValueColumn(1, 3970));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), want), 1) << ::testing::PrintToString(texts);
  }
}

// A at 1 s, B at 2 s; B restarts without event at 3 s and its new clock's
// first report comes late, at 9 s. The line of 3 s, written once the new
// clock is known (at 7 s), holds B's value of 2 s: the report of 3 s had not
// come, and the clock's later reports do not show it was measured.
TEST_F(ZrvReferenceModelRecord, ANewClocksFirstReportComingLateDoesNotDisplaceTheValueBeforeIt) {
  Sources(2);
  record.Sources[1].IntervalMs = 2000;
  Add(0, TWhat::LogOn, -1, 0, 0, {0, 1});
  const auto b = [&](int32_t clock, int64_t deviceMs, int64_t trueMs, int64_t arrivalMs) {
    record.Sources[1].TrueMs.push_back(trueMs);
    Add(arrivalMs, TWhat::Report, 1, deviceMs, trueMs);
    record.Happenings.back().Clock = clock;
  };
  for (int64_t k = 0; k <= 9; ++k) {
    Measured(0, 1000 * k, 1000 * k);
    if (k == 0 || k == 2) b(0, 1000 * k, 1000 * k, 1000 * k);
    if (k == 5 || k == 7) b(1, 1000 * k - 3000, 1000 * k, 1000 * k);
  }
  b(1, 0, 3000, 9000);
  std::sort(record.Sources[1].TrueMs.begin(), record.Sources[1].TrueMs.end());
  const std::vector<std::string> texts = Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), ValueColumn(0, 3000) + ValueColumn(1, 2000)), 1)
      << ::testing::PrintToString(texts);
}

}  // namespace
}  // namespace zrv::testing::schedule
