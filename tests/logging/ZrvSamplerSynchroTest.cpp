// Time synchronisation of logs of several counters: common interval, common
// start on the interval grid from midnight, offsets between device clocks,
// and the device ms each source's report must have for a line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CdcBlockHeader.h"
#include "logging/ZrvSamplerTestSupport.h"

namespace zrv::testing {
namespace {

constexpr uint16_t kFreq1s = 0x2900;
constexpr auto kStd = TLogStringClass::Standard;
constexpr uint32_t kFreq = 1u << 1;

class ZrvSamplerSynchro : public ZrvSamplerTest {
 protected:
  // Counters with these intervals (0: not known yet), one log of all of
  // them (frequency, channel 1), different devices.
  void Counters(const std::vector<int32_t>& intervals, bool differentDevices = true) {
    MakeSampler();
    std::vector<TZrvSimple> simples;
    for (int32_t interval : intervals) {
      auto c = Counter(kFreq1s, 1, 1000 + static_cast<uint32_t>(sources.size()));
      c->SetIntervalMs(interval);
      simples.push_back({static_cast<int32_t>(sources.size()) - 1, kFreq, kStd, false, {1}});
    }
    HandOver();
    AddLog(simples, "log", true, false, differentDevices);
  }
  TZRV_MultiSamplerDefinition& Log() { return sampler->Zrv(0); }
  TMultiSamplerSession& Source(int32_t i) { return *sampler->GetMultiSession(i, false); }
  TMultiProtocolItem& Record(int32_t i) { return *Source(i).GetProtocolItem(0, kStd); }
  // The instants each source must reach for the next line; -1: not checked.
  void ExpectNeeded(const char* name, int64_t neededA, int64_t neededB) {
    if (neededA != -1) {
      EXPECT_EQ(Record(0).NeededMs, neededA) << name;
    }
    if (neededB != -1) {
      EXPECT_EQ(Record(1).NeededMs, neededB) << name;
    }
  }
  // Queues reports of source i without writing lines.
  void Queue(int32_t i, const std::vector<int64_t>& ms) {
    for (int64_t m : ms) Source(i).AppendReport(kStd, TMultiSamplerStrings{}, m);
  }
  static int64_t MsOfDay(double dateTime) {
    return std::llround((dateTime - std::floor(dateTime)) * 86400000.0);
  }
};

TEST_F(ZrvSamplerSynchro, CommonIntervalIsTheDoubledLargestIntervalThatAllDivide) {
  struct Case {
    std::vector<int32_t> intervals;
    uint32_t common;
  };
  const Case cases[] = {
      {{200, 500}, 1000}, {{1000, 2000}, 2000}, {{100, 1000, 200}, 1000},
      {{20, 50}, 100},    {{1000, 1000}, 1000}, {{0, 1000}, 1000},
      {{0, 0}, 0},        {{300, 500}, 1500},   {{2000000, 5000}, 2000000},
      {{7, 86400000}, 0},
  };
  for (const Case& c : cases) {
    Counters(c.intervals);
    Log().CheckCommonInterval();
    EXPECT_EQ(Log().CommonInterval, c.common) << c.intervals[0] << "/" << c.intervals[1];
    sampler.reset();
    sources.clear();
  }
}

TEST_F(ZrvSamplerSynchro, CommonStartMovesEveryStartToTheLatestAlignedOne) {
  struct Case {
    const char* name;
    std::vector<int32_t> intervals;
    double startA, startB;
    int64_t msA, msB;  // device ms of the starts
    std::vector<int64_t> reportsA, reportsB;
    bool ready;              // answer once those reports are queued
    int64_t newMsA, newMsB;  // starts afterwards
    int64_t startOfDayMs;    // new start, ms of the day
  };
  const int64_t noon = 12 * 3600000;
  const int64_t big = int64_t{5} << 30;  // beyond 2^32 ms of device time
  const Case cases[] = {
      {"already aligned", {1000, 1000}, At(12, 0, 2), At(12, 0, 2), 0, 0, {}, {}, true, 0, 0, noon + 2000},
      {"to the later start",
       {1000, 1000},
       At(12, 0, 1),
       At(12, 0, 2),
       0,
       0,
       {0, 1000},
       {0},
       true,
       1000,
       0,
       noon + 2000},
      {"later one not reached yet",
       {1000, 1000},
       At(12, 0, 1),
       At(12, 0, 2),
       0,
       0,
       {0},
       {0},
       false,
       0,
       0,
       noon + 1000},
      {"aligned to the grid",
       {200, 500},
       At(12, 0, 0, 250),
       At(12, 0, 0, 800),
       0,
       0,
       {1000},
       {1000},
       true,
       750,
       200,
       noon + 1000},
      {"device ms beyond 2^32",
       {1000, 1000},
       At(12, 0, 0),
       At(12, 0, 3),
       big,
       7,
       {big + 3000},
       {7},
       true,
       big + 3000,
       7,
       noon + 3000},
  };
  for (const Case& c : cases) {
    Counters(c.intervals);
    sampler->SetSessionStartUTC(0, false, c.msA, c.startA);
    sampler->SetSessionStartUTC(1, false, c.msB, c.startB);
    Queue(0, c.reportsA);
    Queue(1, c.reportsB);
    EXPECT_EQ(Log().CheckCommonStart(), c.ready) << c.name;
    EXPECT_EQ(Log().CommonStartPending, !c.ready) << c.name;
    if (c.ready) {
      EXPECT_EQ(Record(0).StartMs, c.newMsA) << c.name;
      EXPECT_EQ(Record(1).StartMs, c.newMsB) << c.name;
      EXPECT_EQ(MsOfDay(Record(0).StartUTC), c.startOfDayMs) << c.name;
      EXPECT_EQ(MsOfDay(Record(1).StartUTC), c.startOfDayMs) << c.name;
    }
    sampler.reset();
    sources.clear();
  }
}

TEST_F(ZrvSamplerSynchro, CommonStartWaitsForStartsAndIntervals) {
  Counters({1000, 1000});
  EXPECT_FALSE(Log().CheckCommonStart()) << "no start known";
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  EXPECT_FALSE(Log().CheckCommonStart()) << "one start known";
  sampler->SetSessionStartUTC(1, false, 0, Noon());
  EXPECT_TRUE(Log().CheckCommonStart());
  EXPECT_EQ(Log().CommonStart, Noon());

  // No interval known yet: no grid, no division by zero; the log waits.
  Counters({0, 0});
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  sampler->SetSessionStartUTC(1, false, 0, Noon());
  EXPECT_FALSE(Log().CheckCommonStart());
  EXPECT_TRUE(Log().CommonStartPending);
}

// A log takes its sources' clocks from their reports (the instants they
// were read at), not from a start a session determined: A started at
// noon, B at 12:00:01, both read at their instants.
TEST_F(ZrvSamplerSynchro, ALogTakesItsSourcesClocksFromTheirReportsNotFromTheirSessionsStarts) {
  Counters({1000, 1000});
  std::dynamic_pointer_cast<TDatedTavroSession>(sources[0])->SetDeviceStartUTC(At(11, 0, 0));
  std::dynamic_pointer_cast<TDatedTavroSession>(sources[1])->SetDeviceStartUTC(At(11, 0, 0));
  EXPECT_FALSE(Log().CheckCommonStart()) << "no report yet";
  const auto read = [&](int32_t source, int64_t ms, double at) {
    sampler->SetSessionArrival(source, false, at * 86400000.0);
    sampler->BaseAddStrings(source, false, TMultiSamplerStrings{}, ms);
  };
  for (int64_t ms : {0, 1000, 2000}) read(0, ms, Noon() + static_cast<double>(ms) / 86400000.0);
  for (int64_t ms : {0, 1000}) read(1, ms, At(12, 0, 1) + static_cast<double>(ms) / 86400000.0);
  EXPECT_TRUE(Log().CheckCommonStart());
  // Both start at 12:00:01: device ms 1000 of the first, 0 of the second.
  EXPECT_EQ(Record(0).StartMs, 1000);
  EXPECT_EQ(Record(1).StartMs, 0);
  EXPECT_EQ(MsOfDay(Record(0).StartUTC), MsOfDay(At(12, 0, 1)));
  EXPECT_EQ(MsOfDay(Record(1).StartUTC), MsOfDay(At(12, 0, 1)));
}

// A log whose sources started far apart waits until the earlier one reaches
// the later start: the operator learns that it waits and why once the wait
// lasts, and no more than once.
TEST_F(ZrvSamplerSynchro, ALongWaitForTheCommonStartIsTold) {
  Counters({1000, 1000});
  sampler->SetSessionStartUTC(0, false, 0, Noon());
  sampler->SetSessionStartUTC(1, false, 0, At(12, 2, 30));
  Queue(0, {0, 1000});
  Queue(1, {0});
  EXPECT_FALSE(Log().CheckCommonStart());
  clock.AdvanceMs(TZRV_MultiSamplerDefinition::kWaitNoticeUs / 1000 - 1);
  EXPECT_FALSE(Log().CheckCommonStart());
  EXPECT_TRUE(sampler->Messages.empty());
  clock.AdvanceMs(1);
  EXPECT_FALSE(Log().CheckCommonStart());
  clock.AdvanceMs(60000);
  EXPECT_FALSE(Log().CheckCommonStart());
  EXPECT_EQ(sampler->Messages, std::vector<std::string>{
                                   "-2 I91:Log waits for the time alignment of its sources (Source A reaches "
                                   "the common start 12:02:30 in 149 s): " +
                                   LogPath()});
  Queue(0, {150000});
  EXPECT_TRUE(Log().CheckCommonStart());
}

TEST_F(ZrvSamplerSynchro, OneDeviceNeedsNoCommonStart) {
  // A counter and a sensor; a counter with standard and virtual entries and
  // its VKP part: one device clock each.
  MakeSampler();
  auto a = Counter(kFreq1s, 1);
  Sensor(10000, 2, "DemoSensor");
  auto copy = std::make_shared<TTestSession>(*a, std::make_shared<TSessionRecord>());
  sampler->BaseUpdateSessionList({a, copy, sources[1]});
  AddLog({{0, kFreq, kStd, false, {1}}, {1, 1u, kStd, false, {1}}}, "sensor");
  AddLog({{0, kFreq, kStd, false, {1}},
          {0, 1u << 11, TLogStringClass::Virtual, false, {1}},
          {0, 1u << 4, kStd, true, {1}}},
         "virtual");
  for (int32_t d : {0, 1}) {
    EXPECT_FALSE(sampler->GetDefinition(d)->TimeSynchroPending) << d;
    EXPECT_TRUE(sampler->Zrv(d).CheckCommonStart()) << d;
  }
  // Both write at once, without any start time.
  TMultiSamplerStrings s;
  s[0] = "1";
  s[1] = Fields(22, {"1.0"});
  sampler->AddString(1, false, Fields(26, {"21.5"}), -1);
  sampler->BaseAddStrings(0, true, TMultiSamplerStrings{}, 1000);
  sampler->BaseAddStrings(0, false, s, 1000);
  sampler->BaseAddStringsVirtual(0, false, s);
  EXPECT_EQ(Lines("sensor").size(), 23u);
  EXPECT_EQ(Lines("virtual").size(), 31u);
}

TEST_F(ZrvSamplerSynchro, OffsetsComeFromTheStarts) {
  Counters({1000, 1000, 1000});
  sampler->SetSessionStartUTC(0, false, 5000, Noon());
  sampler->SetSessionStartUTC(1, false, 7500, Noon());
  sampler->SetSessionStartUTC(2, false, int64_t{6} << 30, Noon());
  EXPECT_TRUE(Log().CheckOffset());
  EXPECT_EQ(Record(0).OffsetMs, 0);
  EXPECT_EQ(Record(1).OffsetMs, -2500);
  EXPECT_EQ(Record(2).OffsetMs, 5000 - (int64_t{6} << 30));
  EXPECT_TRUE(Log().HasAllOffsets());
  // A new start of one source makes the log check its offsets again.
  sampler->SetSessionStartUTC(1, false, 8500, Noon());
  EXPECT_FALSE(Log().HasAllOffsets());
}

TEST_F(ZrvSamplerSynchro, NeededMsOfEachSourceForTheNextLine) {
  struct Case {
    const char* name;
    std::vector<int32_t> intervals;
    int64_t startA;
    std::vector<int64_t> msA, msB;
    int64_t offsetB;
    bool ok;
    int64_t neededA, neededB;
  };
  const Case cases[] = {
      // firstMs 10 050: the main source from the next multiple, the other
      // at that instant (the last multiple at or before it), not at firstMs.
      {"off the grid", {100, 100}, 10050, {10000, 10100, 10200}, {10000, 10100}, 0, true, 10100, 10100},
      {"on the grid", {100, 100}, 0, {10000, 10100}, {10000, 10100}, 0, true, 10000, 10000},
      {"slower other source", {1000, 2000}, 0, {3000, 4000}, {12000, 14000}, -10000, true, 3000, 12000},
      {"other source behind", {1000, 1000}, 0, {3000}, {1000}, 0, false, -1, -1},
      {"other source without reports", {1000, 1000}, 0, {3000}, {}, 0, false, -1, -1},
      {"needed report missing", {1000, 2000}, 0, {3000, 4000}, {2500, 5000}, 0, false, -1, -1},
      {"interval not known", {1000, 0}, 0, {3000}, {3000}, 0, false, 3000, -1},
      {"device ms beyond 2^32",
       {1000, 1000},
       0,
       {5000000000},
       {7000},
       5000000000 - 7000,
       true,
       5000000000,
       7000},
  };
  for (const Case& c : cases) {
    Counters(c.intervals);
    ASSERT_TRUE(Log().TimeSynchroPending) << c.name;
    Record(0).SetStart(c.startA, Noon());
    Record(0).SetOffset(0);
    Record(1).SetOffset(c.offsetB);
    Queue(0, c.msA);
    Queue(1, c.msB);
    EXPECT_EQ(sampler->CheckTimeSynchro(Log()), c.ok) << c.name;
    ExpectNeeded(c.name, c.neededA, c.neededB);
    sampler.reset();
    sources.clear();
  }
}

TEST_F(ZrvSamplerSynchro, ACounterWithoutSerialNumberHoldsTheLogBack) {
  Counters({1000, 1000}, false);
  Queue(0, {1000});
  Queue(1, {1000});
  auto b = std::dynamic_pointer_cast<TDatedTavroSession>(sources[1]);
  b->Serial = 0xFFFFFFFFu;
  EXPECT_FALSE(sampler->CheckTimeSynchro(Log()));
  b->Serial = 0x1234;
  Record(1).SerialNumber = TMultiProtocolItem::kNoSerialNumber;
  EXPECT_TRUE(sampler->CheckTimeSynchro(Log()));
  EXPECT_EQ(Record(1).SerialNumber, 0x1234u) << "the record takes the serial number";
}

TEST_F(ZrvSamplerSynchro, RebuildsResetOrKeepTheStarts) {
  Counters({1000, 1000});
  auto copy = std::make_shared<TTestSession>(*sources[0], std::make_shared<TSessionRecord>());
  sampler->BaseUpdateSessionList({sources[0], copy, sources[1]});
  sampler->BaseAddDefinition(Definition(
      {{0, kFreq, kStd, false, {1}}, {0, 1u << 4, kStd, true, {1}}, {1, kFreq, kStd, false, {1}}}, "vkp"));
  auto start = [&] {
    sampler->SetSessionStartUTC(0, false, 0, Noon());
    sampler->SetSessionStartUTC(1, false, 0, Noon());
  };
  start();
  sampler->BaseLogDefinitionsChanged(true, -1, false);
  EXPECT_TRUE(Record(0).StartValid && Record(1).StartValid) << "keep timing";
  EXPECT_TRUE(Record(0).TimeSynchroNeeded && Record(1).TimeSynchroNeeded);
  EXPECT_EQ(Record(0).NeededMs, -1);

  sampler->BaseLogDefinitionsChanged(false, 0, false);
  EXPECT_FALSE(Record(0).StartValid) << "the source's start goes";
  EXPECT_TRUE(Record(1).StartValid) << "the other source's stays";

  start();
  sampler->BaseLogDefinitionsChanged(false, -1, false);
  EXPECT_FALSE(Record(0).StartValid || Record(1).StartValid) << "all starts go";

  // The VKP part follows its counter and is not marked.
  TMultiProtocolItem* vkp = sampler->GetMultiSession(0, true)->GetProtocolItem(1, kStd);
  ASSERT_NE(vkp, nullptr);
  EXPECT_FALSE(vkp->TimeSynchroNeeded);
  EXPECT_TRUE(sampler->GetDefinition(1)->TimeSynchroPending);
}

// A report missing between reports of the source's own grid is lost for
// good: the line goes ahead with placeholders for it (another source) or
// moves on to the next report (the main source). Reports around it off
// that grid are a queue shifted against the alignment: no gap, the log
// waits. Once lines are written, the next one is the instant after the last.
TEST_F(ZrvSamplerSynchro, ALostReportIsToldFromAQueueShiftedOffTheGrid) {
  struct Case {
    const char* name;
    std::vector<int64_t> msA, msB;
    int64_t lastLineMs;  // -1: before the first line
    bool ok;
    int64_t neededA, neededB;
    bool lostB;
  };
  const Case cases[] = {
      {"shifted queue, first line", {1000, 2000}, {500, 1500, 2500}, -1, false, 1000, -1, false},
      {"gap in the other source", {1000, 2000}, {0, 2000}, -1, true, 1000, 1000, true},
      {"report there", {1000, 2000}, {0, 1000, 2000}, -1, true, 1000, 1000, false},
      {"older reports of the other source cleared", {2000, 3000}, {3000}, 1000, true, 2000, 2000, true},
      {"the other source shifted after the last line", {2000, 3000}, {2500}, 1000, false, 2000, -1, false},
      {"the other source not there yet", {2000}, {1000}, 1000, false, -1, -1, false},
      {"main report lost", {1000, 3000}, {1000, 2000, 3000}, 1000, true, 3000, 3000, false},
      {"main queue shifted", {1000, 2500}, {1000, 2000, 3000}, 1000, false, -1, -1, false},
      {"next line", {1000, 2000, 3000}, {1000, 2000}, 1000, true, 2000, 2000, false},
  };
  for (const Case& c : cases) {
    Counters({1000, 1000});
    Record(0).SetStart(0, Noon());
    Record(0).SetOffset(0);
    Record(1).SetOffset(0);
    Log().State().GoesOnAfter(c.lastLineMs, sources[0].get());
    Queue(0, c.msA);
    Queue(1, c.msB);
    EXPECT_EQ(sampler->CheckTimeSynchro(Log()), c.ok) << c.name;
    ExpectNeeded(c.name, c.neededA, c.neededB);
    EXPECT_EQ(Record(1).NeededLost, c.lostB) << c.name;
    if (c.ok) {
      EXPECT_EQ(Log().State().NextLineMs(), c.neededA) << c.name << ": the line's instant";
    }
    sampler.reset();
    sources.clear();
  }
}

// Two devices whose ms differ by more than 2^32 write aligned lines.
TEST_F(ZrvSamplerSynchro, LinesOfDevicesBeyondFortyNineDays) {
  Counters({1000, 1000});
  const int64_t base = 4295000000;  // above 2^32
  sampler->SetSessionStartUTC(0, false, base, Noon());
  sampler->SetSessionStartUTC(1, false, 3000, At(12, 0, 1));
  auto push = [&](int32_t i, int64_t ms) {
    TMultiSamplerStrings s;
    s[0] = "1";
    s[1] = Fields(22, {std::to_string(ms)});
    sampler->BaseAddStrings(i, false, s, ms);
  };
  for (int k = 0; k < 4; ++k) {
    push(0, base + 1000 * k);
    push(1, 2000 + 1000 * k);
  }
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 22u + 3);
  for (int k = 0; k < 3; ++k) {
    // Main device's 12:00:01 + k is the other's device ms 3000 + 1000k.
    EXPECT_EQ(lines[22 + static_cast<std::size_t>(k)],
              "250324 120000.000 1" + Fields(22, {std::to_string(base + 1000 * (k + 1))}) + " 1" +
                  Fields(22, {std::to_string(3000 + 1000 * k)}));
  }
}

// A sensor as the log's first source: the first counter leads, and every
// instant still gets exactly one line.
TEST_F(ZrvSamplerSynchro, SensorFirstThenTwoCounters) {
  MakeSampler();
  Sensor(1000, 1, "DemoSensor");
  Counter(kFreq1s, 1, 1001);
  Counter(kFreq1s, 1, 1002);
  HandOver();
  AddLog({{0, 1u, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}, {2, kFreq, kStd, false, {1}}}, "log",
         false, false, true);
  sampler->SetSessionStartUTC(1, false, 0, Noon());
  sampler->SetSessionStartUTC(2, false, 5000, Noon());
  auto push = [&](int32_t i, int64_t ms) {
    TMultiSamplerStrings s;
    s[0] = "1";
    s[1] = Fields(22, {std::to_string(ms)});
    sampler->BaseAddStrings(i, false, s, ms);
  };
  for (int k = 0; k < 4; ++k) {
    sampler->AddString(0, false, Fields(26, {std::to_string(k)}), -1);
    push(1, 1000 * k);
    push(2, 5000 + 1000 * k);
  }
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(lines[static_cast<std::size_t>(k)], "250324 120000.000" + Fields(26, {std::to_string(k)}) +
                                                      " 1" + Fields(22, {std::to_string(1000 * k)}) + " 1" +
                                                      Fields(22, {std::to_string(5000 + 1000 * k)}));
  }
}

}  // namespace
}  // namespace zrv::testing
