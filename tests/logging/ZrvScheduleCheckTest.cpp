// The check of the random schedules on small hand-made log files: what it
// must accept and each fault it must name with its invariant.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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
