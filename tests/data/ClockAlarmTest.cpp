// Clock alarms: sample sequences on a manual clock, the deviation test used by
// the views, and copying between the session's set and a dialog's set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/ClockAlarm.h"
#include "foundation/Clock.h"

namespace zrv {
namespace {

// The deviating values lie 0.01 off nominal, ten times the default tolerance of 0.001, so rounding
// cannot decide a case. The cases at kNom + 0.001 and kNom - 0.001 cover the bound itself.
constexpr double kNom = 10'000'000.0;
constexpr double kHigh = kNom + 0.01;
constexpr double kLow = kNom - 0.01;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMinute = 60'000;

// Six channels at their nominal frequency except those given.
TDoubleArray V(const std::map<int, double>& set = {}, std::size_t count = 6) {
  TDoubleArray values(count, kNom);
  // Channels count from 1 and the array from 0, so channel 24 goes to element 23. The index is not
  // checked here: a channel must lie in 1..count, which is why the case for channel 24 passes a
  // count of 30.
  for (const auto& [channel, value] : set) values[static_cast<std::size_t>(channel - 1)] = value;
  return values;
}

// With ref but no alarm a channel is a pure witness: it counts towards the reference warning and
// raises no channel text of its own. With both false it is not watched at all.
struct ChannelDef {
  int32_t channel;
  bool alarm;
  bool ref;
};

// One sample given `times` times in a row, the clock moved by advanceMs
// before each; only the last one may report, and reports exactly these texts.
struct Step {
  int times;
  // Applied per sample, so a step moves the clock by times * advanceMs in total. The steps that
  // aim at an exact moment therefore use times = 1.
  int64_t advanceMs;
  TDoubleArray values;
  std::string warnings;
  std::string okTexts;
};

// The name becomes part of the test's name, so it must be unique in the table and consist of
// letters and digits. repeat counts samples, idle counts minutes.
struct AlarmCase {
  const char* name;
  std::vector<ChannelDef> defs;
  int32_t repeat;
  int32_t idle;
  std::vector<Step> steps;
};

// These strings stand before the table because its initializers copy them, and objects of one
// source file are initialized in the order of their definitions.
const std::string kWarn3 = "Frequency warning on channel 3";
const std::string kOk3 = "Frequency ok on channel 3";
// The reference warning needs at least two witnesses, all deviating the same way, and no watched
// channel deviating the other way. With 1 and 2 high and 5 low it stays silent; once 5 is back at
// nominal it comes on the fifth sample, together with the all-clear for 5.
const std::string kRefWarn = "Reference clock warning";
const std::string kRefOk = "Reference clock ok";

// With repeat 5, four deviating samples are silent and the fifth warns; the all-clear counts good
// samples the same way. Idle is the least time between two warnings, counted from the first one
// and not from its all-clear. In IdleCountsFromTheFirstWarning the warning comes at 0 ms and the
// all-clear at the same clock reading. Five more deviations at 0 ms stay silent, as does the
// sample at 299,999 ms, although the repeat count is long reached; the one at 300,000 ms warns.
const std::vector<AlarmCase> kAlarmCases = {
    {"RepeatCountingAndAllClear",
     {{3, true, false}},
     5,
     5,
     {{4, 0, V({{3, kHigh}}), "", ""},
      {1, 0, V({{3, kHigh}}), kWarn3, ""},
      {10, 0, V({{3, kHigh}}), "", ""},  // a standing warning is never repeated
      {4, 0, V(), "", ""},
      {1, 0, V(), "", kOk3},
      {10, 0, V(), "", ""}}},
    {"GoodSampleRestartsTheCount",
     {{3, true, false}},
     5,
     5,
     {{4, 0, V({{3, kHigh}}), "", ""},
      {1, 0, V(), "", ""},
      {4, 0, V({{3, kLow}}), "", ""},
      {1, 0, V({{3, kLow}}), kWarn3, ""},
      {4, 0, V(), "", ""},
      {1, 0, V({{3, kHigh}}), "", ""},  // a deviation restarts the all-clear count too
      {4, 0, V(), "", ""},
      {1, 0, V(), "", kOk3}}},
    {"ToleranceBoundIsInside",
     {{3, true, false}},
     5,
     5,
     {{10, 0, V({{3, kNom + 0.001}}), "", ""}, {10, 0, V({{3, kNom - 0.001}}), "", ""}}},
    {"IdleCountsFromTheFirstWarning",
     {{3, true, false}},
     5,
     5,
     {{5, 0, V({{3, kHigh}}), kWarn3, ""},
      {5, 0, V(), "", kOk3},
      {5, 0, V({{3, kHigh}}), "", ""},
      {1, 5 * kMinute - 1, V({{3, kHigh}}), "", ""},
      {1, 1, V({{3, kHigh}}), kWarn3, ""}}},
    {"TwoChannelsInOneSample",
     {{1, true, false}, {4, true, false}},
     5,
     5,
     {{5, 0, V({{1, kHigh}, {4, kLow}}), "Frequency warning on channel 1, 4", ""},
      {5, 0, V(), "", "Frequency ok on channel 1, 4"}}},
    {"ReferenceWithWitnessesThatAlsoAlarm",
     {{1, true, true}, {2, true, true}},
     5,
     5,
     {{4, 0, V({{1, kHigh}, {2, kHigh}}), "", ""},
      {1, 0, V({{1, kHigh}, {2, kHigh}}), "Frequency warning on channel 1, 2 -> Reference clock warning", ""},
      {4, 0, V(), "", ""},
      {1, 0, V(), "", "Frequency ok on channel 1, 2 -> Reference clock ok"}}},
    {"ReferenceWithPureWitnesses",
     {{1, false, true}, {2, false, true}},
     5,
     5,
     {{5, 0, V({{1, kLow}, {2, kLow}}), kRefWarn, ""}, {5, 0, V(), "", kRefOk}}},
    {"ChannelGoingTheOtherWayBlocksTheReference",
     {{1, false, true}, {2, false, true}, {5, true, false}},
     5,
     5,
     {{5, 0, V({{1, kHigh}, {2, kHigh}, {5, kLow}}), "Frequency warning on channel 5", ""},
      {10, 0, V({{1, kHigh}, {2, kHigh}, {5, kLow}}), "", ""},
      {4, 0, V({{1, kHigh}, {2, kHigh}}), "", ""},
      {1, 0, V({{1, kHigh}, {2, kHigh}}), kRefWarn, "Frequency ok on channel 5"}}},
    {"WitnessesDeviatingOppositeWays",
     {{1, false, true}, {2, false, true}},
     5,
     5,
     {{20, 0, V({{1, kHigh}, {2, kLow}}), "", ""}}},
    {"OneOfTwoWitnessesDeviating",
     {{1, false, true}, {2, false, true}},
     5,
     5,
     {{20, 0, V({{1, kHigh}}), "", ""}, {20, 0, V({{1, kHigh}, {2, kNaN}}), "", ""}}},
    {"SingleWitnessNeverTestsTheReference",
     {{1, true, true}},
     5,
     5,
     {{5, 0, V({{1, kHigh}}), "Frequency warning on channel 1", ""}, {20, 0, V({{1, kHigh}}), "", ""}}},
    {"NotANumberCountsAsGood",
     {{3, true, false}},
     5,
     5,
     {{4, 0, V({{3, kHigh}}), "", ""},
      {1, 0, V({{3, kNaN}}), "", ""},
      {5, 0, V({{3, kHigh}}), kWarn3, ""},
      {5, 0, V({{3, kNaN}}), "", kOk3}}},
    {"ZeroIsJudgedLikeAnyValue", {{3, true, false}}, 5, 5, {{5, 0, V({{3, 0.0}}), kWarn3, ""}}},
    {"UnwatchedChannelsStayQuiet",
     {{2, false, false}},
     5,
     5,
     {{20, 0, V({{1, kHigh}, {2, kHigh}, {3, kLow}}), "", ""}}},
    {"OnlyChannelsWithValuesAreEvaluated",
     {{6, true, false}, {24, true, false}},
     1,
     5,
     {{3, 0, V({}, 5), "", ""}, {1, 0, V({{24, kHigh}}, 30), "Frequency warning on channel 24", ""}}},
    // A count below 1 acts as 1: otherwise every sample would be an all-clear.
    {"RepeatBelowOneActsAsOne",
     {{3, true, false}},
     0,
     0,
     {{1, 0, V({{3, kHigh}}), kWarn3, ""},
      {5, 0, V({{3, kHigh}}), "", ""},
      {1, 0, V(), "", kOk3},
      {5, 0, V(), "", ""}}},
    // 50000 minutes are 3e9 ms, more than a 32-bit product holds.
    {"IdleBeyondThirtyTwoBitMilliseconds",
     {{3, true, false}},
     1,
     50'000,
     {{1, 0, V({{3, kHigh}}), kWarn3, ""},
      {1, 0, V(), "", kOk3},
      {1, 24 * 60 * kMinute, V({{3, kHigh}}), "", ""},
      {1, 50'000 * kMinute - 24 * 60 * kMinute - 1, V({{3, kHigh}}), "", ""},
      {1, 1, V({{3, kHigh}}), kWarn3, ""}}},
    // A 32-bit millisecond tick wraps after 49.7 days and would keep the gate shut.
    {"WarningAfterFiftyDays",
     {{3, true, false}},
     1,
     5,
     {{1, 0, V({{3, kHigh}}), kWarn3, ""},
      {1, 0, V(), "", kOk3},
      {1, (int64_t{1} << 32) - 1000, V({{3, kHigh}}), kWarn3, ""}}},
    {"ReferenceIdleGate",
     {{1, false, true}, {2, false, true}},
     1,
     5,
     {{1, 0, V({{1, kHigh}, {2, kHigh}}), kRefWarn, ""},
      {1, 0, V(), "", kRefOk},
      {1, 5 * kMinute - 1, V({{1, kLow}, {2, kLow}}), "", ""},
      {1, 1, V({{1, kLow}, {2, kLow}}), kRefWarn, ""}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AlarmCase. Failures then show the case name instead of a dump of the struct.
void PrintTo(const AlarmCase& c, std::ostream* os) {
  *os << c.name;
}

class ClockAlarmSequence : public ::testing::TestWithParam<AlarmCase> {
 protected:
  // The clock must be declared before the ScopedClock that refers to it: members are destroyed in
  // reverse order, so the scope ends while the clock still exists.
  ManualClock clock;
  ScopedClock scoped{clock};
  TClockAlarmDefs defs;
};

// A fresh fixture is built for each table entry, so no count or warning time carries over from one
// sequence to the next.
TEST_P(ClockAlarmSequence, ReportsExactlyTheExpectedTexts) {
  const AlarmCase& c = GetParam();
  // Definitions reach the session's set the way the dialog hands them over.
  TClockAlarmDefs edit;
  for (const ChannelDef& d : c.defs) {
    edit.GetItem(d.channel).Alarm = d.alarm;
    edit.GetItem(d.channel).RefAlarm = d.ref;
  }
  edit.Repeat = c.repeat;
  edit.Idle = c.idle;
  // Setting the flags is not enough for an evaluation: the copy also derives Active and RefCount
  // in the destination.
  edit.CopyTo(defs);

  for (std::size_t s = 0; s < c.steps.size(); ++s) {
    const Step& step = c.steps[s];
    for (int k = 0; k < step.times; ++k) {
      SCOPED_TRACE("step " + std::to_string(s) + ", sample " + std::to_string(k));
      // The clock moves before the sample is judged, so a step of 5 * kMinute - 1 followed by one
      // of 1 has its second sample exactly on the idle limit.
      clock.AdvanceMs(step.advanceMs);
      // CheckValues must overwrite both texts even when there is nothing to report; with empty
      // strings here, an output left untouched would go unnoticed.
      std::string warnings = "stale";
      std::string okTexts = "stale";
      defs.CheckValues(step.values, warnings, okTexts);
      // Earlier repetitions must report nothing, so a warning that comes on the fourth sample
      // instead of the fifth fails just like a missing one.
      const bool last = k == step.times - 1;
      EXPECT_EQ(warnings, last ? step.warnings : "");
      EXPECT_EQ(okTexts, last ? step.okTexts : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ClockAlarmSequence, ::testing::ValuesIn(kAlarmCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClockAlarmState, FlagsFollowWarningAndAllClear) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TClockAlarmDefs edit;
  TClockAlarmDefs defs;
  // Two witnesses are the minimum for the reference test; the default Repeat of 5 stays in force.
  for (int32_t c : {1, 2}) edit.GetItem(c).RefAlarm = edit.GetItem(c).Alarm = true;
  edit.CopyTo(defs);
  std::string w, ok;
  defs.CheckValues(V({{1, kHigh}, {2, kHigh}}), w, ok);
  // One deviating sample already ends the ok state, while the warning waits for the full count.
  // Between the two, both flags are false.
  EXPECT_FALSE(defs.GetItem(1).OkState);
  EXPECT_FALSE(defs.GetItem(1).Warning);
  EXPECT_FALSE(defs.RefOkState);
  // Four more samples make five in a row, which raises the channel warning and the reference
  // warning together.
  for (int k = 0; k < 4; ++k) defs.CheckValues(V({{1, kHigh}, {2, kHigh}}), w, ok);
  EXPECT_TRUE(defs.GetItem(1).Warning);
  EXPECT_EQ(defs.GetItem(1).WarningTick, clock.MonotonicMs());
  EXPECT_TRUE(defs.RefWarning);
  EXPECT_EQ(defs.RefWarningTick, clock.MonotonicMs());
  // Four good samples are counted but change no state; the fifth, below, clears the warning and
  // restores the ok state in one go.
  for (int k = 0; k < 4; ++k) defs.CheckValues(V(), w, ok);
  EXPECT_EQ(defs.GetItem(1).OkCount, 4);
  EXPECT_EQ(defs.RefOkCount, 4);
  EXPECT_FALSE(defs.GetItem(1).OkState);
  defs.CheckValues(V(), w, ok);
  EXPECT_TRUE(defs.GetItem(1).OkState);
  EXPECT_FALSE(defs.GetItem(1).Warning);
  EXPECT_TRUE(defs.RefOkState);
  EXPECT_FALSE(defs.RefWarning);
}

TEST(ClockAlarmCreate, DefaultsOfANewSet) {
  const TClockAlarmDefs defs;
  for (int32_t c = 1; c <= TClockAlarmDefs::kChannels; ++c) {
    const TClockAlarmItem& item = defs.GetItem(c);
    EXPECT_EQ(item.Channel, c);
    EXPECT_EQ(item.Freq, 10'000'000.0);
    EXPECT_EQ(item.Eps, 0.001);
    EXPECT_FALSE(item.Alarm || item.RefAlarm || item.Active || item.Warning);
    EXPECT_TRUE(item.OkState);
    // No tick means that no warning has been given yet, so the idle time cannot hold back the
    // first one, even at clock reading 0.
    EXPECT_FALSE(item.WarningTick.has_value());
  }
  EXPECT_EQ(defs.Repeat, 5);
  EXPECT_EQ(defs.Idle, 5);
  EXPECT_FALSE(defs.LogAlarm);
  EXPECT_EQ(defs.RefCount, 0);
  EXPECT_TRUE(defs.RefOkState);
  // The lookup is 1-based and throws outside 1..24, unlike IsDeviation, which answers false for
  // such channels.
  EXPECT_THROW(defs.GetItem(0), std::out_of_range);
  EXPECT_THROW(defs.GetItem(25), std::out_of_range);
}

struct DeviationCase {
  int32_t channel;
  double value;
  bool expected;
};

TEST(ClockAlarmIsDeviation, AnswersWithoutChangingState) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TClockAlarmDefs edit;
  TClockAlarmDefs defs;
  edit.GetItem(3).Alarm = true;
  edit.GetItem(4).RefAlarm = true;
  edit.CopyTo(defs);
  // Zero is no deviation here, although CheckValues judges 0.0 like any other value and warns on
  // it. NaN counts as good in both, and infinity deviates.
  const DeviationCase cases[] = {
      {3, kHigh, true},
      {3, kLow, true},
      {4, kLow, true},  // a witness is watched too
      {3, kNom, false},
      {3, kNom + 0.001, false},
      {3, 0.0, false},
      {3, kNaN, false},
      {3, std::numeric_limits<double>::infinity(), true},
      {5, kHigh, false},  // not watched
      {0, kHigh, false},
      {25, kHigh, false},
      {-1, kHigh, false},
  };
  for (const DeviationCase& c : cases) {
    // Five calls equal the default Repeat, so a query that counted its deviations would leave a
    // trace in the checks below.
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(defs.IsDeviation(c.channel, c.value), c.expected) << c.channel << " " << c.value;
    }
  }
  EXPECT_EQ(defs.GetItem(3).DeviationCount, 0);
  std::string w, ok;
  // Four samples stay below the count of five. A single deviation counted by the queries above
  // would turn the fourth into the fifth and put a warning into w.
  for (int k = 0; k < 4; ++k) defs.CheckValues(V({{3, kHigh}}), w, ok);
  EXPECT_EQ(w, "");
}

TEST(ClockAlarmCopy, CopiesDefinitionsAndTellsWhetherTheyDiffered) {
  using Edit = void (*)(TClockAlarmDefs&);
  // Each entry alters one field of a new set, so a field forgotten in the comparison or in the
  // copy fails under its own name. The Eps entry differs by 1e-10, which shows that the comparison
  // has no tolerance.
  const std::pair<const char*, Edit> edits[] = {
      {"Repeat", [](TClockAlarmDefs& d) { d.Repeat = 3; }},
      {"Idle", [](TClockAlarmDefs& d) { d.Idle = 10; }},
      {"LogAlarm", [](TClockAlarmDefs& d) { d.LogAlarm = true; }},
      {"Channel", [](TClockAlarmDefs& d) { d.GetItem(9).Channel = 0; }},
      {"Name", [](TClockAlarmDefs& d) { d.GetItem(9).Name = "Rb"; }},
      {"Color", [](TClockAlarmDefs& d) { d.GetItem(9).Color = 0xFF; }},
      {"Freq", [](TClockAlarmDefs& d) { d.GetItem(24).Freq = 5e6; }},
      {"Eps", [](TClockAlarmDefs& d) { d.GetItem(1).Eps = 0.0010000001; }},
      {"Alarm", [](TClockAlarmDefs& d) { d.GetItem(1).Alarm = true; }},
      {"RefAlarm", [](TClockAlarmDefs& d) { d.GetItem(1).RefAlarm = true; }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    TClockAlarmDefs source;
    TClockAlarmDefs dest;
    EXPECT_TRUE(source.IsEqual(dest));
    edit(source);
    EXPECT_FALSE(source.IsEqual(dest));
    EXPECT_FALSE(dest.IsEqual(source));
    EXPECT_TRUE(source.CopyTo(dest));
    EXPECT_TRUE(source.IsEqual(dest));
    EXPECT_FALSE(source.CopyTo(dest));
  }
}

TEST(ClockAlarmCopy, SetsActiveAndWitnessCountAndResetsEvaluation) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TClockAlarmDefs edit;
  TClockAlarmDefs defs;
  // Channel 1 has both roles, 2 is a pure witness and 3 an alarm channel: all three become Active,
  // but just 1 and 2 count in RefCount.
  edit.GetItem(1).Alarm = edit.GetItem(1).RefAlarm = true;
  edit.GetItem(2).RefAlarm = true;
  edit.GetItem(3).Alarm = true;
  edit.GetItem(3).Name = "Maser";
  edit.GetItem(3).Color = 0x00FF00;
  edit.Repeat = 1;
  edit.CopyTo(defs);
  EXPECT_TRUE(defs.GetItem(1).Active && defs.GetItem(2).Active && defs.GetItem(3).Active);
  EXPECT_FALSE(defs.GetItem(4).Active);
  EXPECT_EQ(defs.RefCount, 2);
  EXPECT_EQ(defs.GetItem(3).Name, "Maser");
  EXPECT_EQ(defs.GetItem(3).Color, 0x00FF00);

  std::string w, ok;
  // Channel 2 deviates too, yet the text names channel 1 alone, since 2 has no Alarm flag; it
  // still helps to raise the reference warning.
  defs.CheckValues(V({{1, kHigh}, {2, kHigh}}), w, ok);
  EXPECT_EQ(w, "Frequency warning on channel 1 -> Reference clock warning");
  // The same definitions again: nothing differed, yet the evaluation restarts,
  // so the next deviation warns at once without waiting for the idle time.
  EXPECT_FALSE(edit.CopyTo(defs));
  EXPECT_FALSE(defs.GetItem(1).Warning);
  EXPECT_TRUE(defs.GetItem(1).OkState);
  EXPECT_FALSE(defs.GetItem(1).WarningTick.has_value());
  EXPECT_FALSE(defs.RefWarning);
  EXPECT_TRUE(defs.RefOkState);
  defs.CheckValues(V({{1, kHigh}, {2, kHigh}}), w, ok);
  EXPECT_EQ(w, "Frequency warning on channel 1 -> Reference clock warning");

  // A set may be copied onto itself, which counts as no difference.
  EXPECT_FALSE(defs.CopyTo(defs));
  EXPECT_TRUE(defs.IsEqual(defs));
}

// The dialog hands its edit back on the main thread while the report thread
// evaluates the same set.
TEST(ClockAlarmThreads, CopyWhileEvaluating) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TClockAlarmDefs defs;
  TClockAlarmDefs edit;
  for (int32_t c = 1; c <= 3; ++c) edit.GetItem(c).Alarm = edit.GetItem(c).RefAlarm = true;
  edit.Repeat = 1;
  edit.CopyTo(defs);
  // The thread is declared after defs, which it uses by reference, so its joining destructor runs
  // before defs is destroyed.
  std::jthread report([&defs] {
    std::string w, ok;
    for (int k = 0; k < 2000; ++k) {
      defs.CheckValues(V({{1, kHigh}, {2, kHigh}, {3, k % 2 ? kHigh : kNom}}), w, ok);
      (void)defs.IsDeviation(1, kHigh);
    }
  });
  for (int k = 0; k < 500; ++k) {
    // The value differs from the previous round's, so the copies carry a real change. The
    // comparison may follow at once, since the report thread alters evaluation state but no
    // definitions.
    edit.Idle = k % 7;
    edit.CopyTo(defs);
    EXPECT_TRUE(defs.IsEqual(edit));
  }
  report.join();
  EXPECT_EQ(defs.RefCount, 3);
}

}  // namespace
}  // namespace zrv
