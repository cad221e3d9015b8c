// The progress records of one source and the drop rule: positions, what may
// leave a queue, and the shifts after a drop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "logging/MultiSamplerTestSupport.h"

namespace zrv::testing {
namespace {

constexpr auto kStd = TLogStringClass::Standard;

// NextDataIndex counts strings, ten to a report, and may lie between two reports; the result is
// the first string of a report. 25.0 is 2.5 reports and gives 20, 29.95 is 2.995 and gives 30.
// Exactly nine tenths, as in 29.0, still rounds down. -1 passes through as "no report".
TEST(MultiProtocolItem, DataIndexRoundsDownUnlessTheFractionExceedsNineTenths) {
  const std::pair<double, int32_t> cases[] = {{-1.0, -1}, {0.0, 0}, {25.0, 20}, {29.95, 30}, {29.0, 20},
                                              {9.5, 10},  {8.9, 0}, {19.0, 10}, {19.1, 20},  {100.0, 100}};
  for (const auto& [next, index] : cases) {
    TMultiProtocolItem item;
    item.NextDataIndex = next;
    EXPECT_EQ(item.GetDataIndex(), index) << next;
  }
}

// 0 is a valid device time, so NeededMs needs -1 to say that no time has been asked for.
TEST(MultiProtocolItem, ANewItemIsZeroButForItsMarkedFields) {
  const TMultiProtocolItem item;
  EXPECT_EQ(item.FDefIndex, 0);
  EXPECT_FALSE(item.Valid);
  EXPECT_EQ(item.NeededMs, -1);
  EXPECT_TRUE(std::isnan(item.StartUTC));
  EXPECT_EQ(item.NextDataIndex, 0.0);
  EXPECT_EQ(item.GetDataIndex(), 0);
  EXPECT_EQ(item.Done, 0.0);
  EXPECT_EQ(item.Needed, 0.0);
}

TEST(MultiProtocolItem, AlignedStartIsTheNextMultipleOfTheIntervalOfTheDay) {
  TMultiProtocolItem item;
  // Starts at a value that no case expects, to show that the call writes it even when there is no
  // start and the result is NaN.
  int64_t add = -5;
  EXPECT_TRUE(std::isnan(item.GetAlignedStart(1000, add)));
  EXPECT_EQ(add, 0);
  // Noon is a whole multiple of both 1000 and 200 ms of the day, so only the milliseconds added to
  // it decide the outcome.
  const double noon = EncodeDateTime({2025, 3, 24, 12, 0, 0, 0});
  struct Case {
    int ms;
    int64_t interval;
    int64_t add;
  };
  // 250 ms at an interval of 200 moves on to 400, so 150 is added; at 1000 it takes 750. A start
  // already on a multiple stays, and an interval of 0 aligns nothing.
  for (const Case& c : {Case{250, 1000, 750}, Case{0, 1000, 0}, Case{250, 200, 150}, Case{250, 0, 0}}) {
    item.SetStart(7, noon + c.ms / 86400000.0);
    const double aligned = item.GetAlignedStart(c.interval, add);
    EXPECT_EQ(add, c.add) << c.ms << "/" << c.interval;
    // Times are fractions of a day in a double and carry rounding errors, hence the comparison in
    // whole milliseconds.
    EXPECT_EQ(std::llround((aligned - noon) * 86400000.0), c.ms + c.add) << c.ms << "/" << c.interval;
  }
  EXPECT_FALSE(item.OffsetValid);
  EXPECT_EQ(TMultiProtocolItem().ToString(), "TMultiProtocolItem not valid");
}

class MultiSamplerSessionTest : public MultiSamplerTest {
 protected:
  // Builds the session record without an engine, so that tests drive its positions by hand. The
  // source always has index 1, which is the number in the session's name.
  std::unique_ptr<TMultiSamplerSession> Make(int32_t type = stCounter, int32_t capacity = 1000) {
    source = MakeSource(logId, 1, settings, type);
    return std::make_unique<TMultiSamplerSession>(logId, source, "", capacity);
  }
  // Type mask 6 has bits 1 and 2 set. The factor is how many reports of this source one line
  // needs, and may be a fraction or NaN.
  static TSimpleLogDefinition Simple(double factor, TLogStringClass c = kStd) {
    TSimpleLogDefinition s(1, 6u, false, c, TLogEnabledMatrix{});
    s.ReportFactor = factor;
    return s;
  }
  // Reports are a second apart and named from r0 on in every call, so after a second call only the
  // device times tell them apart.
  static void Queue(TMultiSamplerSession& s, int n, int64_t firstMs = 0) {
    for (int k = 0; k < n; ++k) s.AppendReport(kStd, Report("r" + std::to_string(k)), firstMs + k * 1000);
  }

  std::shared_ptr<TTestSession> source;
};

TEST_F(MultiSamplerSessionTest, ItemsTakeTheFactorAndKeepTheLastReportOfSlowAndSensorSources) {
  auto s = Make();
  EXPECT_EQ(s->Name(), "TMultiSamplerSession[1/False]");
  s->AddProtocolItem(0, Simple(10));
  s->AddProtocolItem(1, Simple(0.5));
  // NaN stands for a factor not yet known.
  s->AddProtocolItem(2, Simple(NAN));
  EXPECT_EQ(s->GetProtocolCount(), 3);
  EXPECT_EQ(s->GetProtocolItem(0, kStd)->Needed, 10);
  EXPECT_FALSE(s->GetProtocolItem(0, kStd)->KeepLastReport);
  EXPECT_TRUE(s->GetProtocolItem(1, kStd)->KeepLastReport);
  EXPECT_EQ(s->GetProtocolItem(2, kStd)->Needed, 1) << "no factor yet: one report per line";
  // Added again (a rebuild): the same record; the reports it used stay used.
  s->GetProtocolItem(0, kStd)->Done = 3;
  s->AddProtocolItem(0, Simple(10));
  EXPECT_EQ(s->GetProtocolCount(), 3);
  EXPECT_EQ(s->GetProtocolItem(0, kStd)->Done, 3);

  // Here the factor is 1, so it is the kind of source, not a low factor, that makes the item keep
  // its last report.
  auto sensor = Make(stTCW122B);
  sensor->AddProtocolItem(0, Simple(1));
  EXPECT_TRUE(sensor->IsSensorSource());
  EXPECT_TRUE(sensor->GetProtocolItem(0, kStd)->KeepLastReport);
}

// A rebuild marks all items invalid, adds the ones still wanted again, and then UpdateHasLogCount
// removes the rest. Log 0 is not added again and goes; log 1 survives.
TEST_F(MultiSamplerSessionTest, InvalidItemsGoAndHasLogFollowsTheValidOnes) {
  auto s = Make();
  s->AddProtocolItem(0, Simple(1));
  s->AddProtocolItem(1, Simple(1, TLogStringClass::Virtual));
  s->SetProtocolsInvalid();
  s->AddProtocolItem(1, Simple(1, TLogStringClass::Virtual));
  s->UpdateHasLogCount();
  EXPECT_EQ(s->GetProtocolItem(0, kStd), nullptr);
  EXPECT_EQ(s->GetProtocolItemAt(0), nullptr) << "the entry stays, empty";
  // HasLog takes a bit number of the type mask: 6 covers 1 and 2 but not 0.
  EXPECT_TRUE(s->HasLog(1));
  EXPECT_TRUE(s->HasLog(2));
  EXPECT_FALSE(s->HasLog(0));
  EXPECT_FALSE(s->HasStringClass(kStd));
  EXPECT_TRUE(s->HasProtocolItem(1));
  s->RemoveProtocolItems(1);
  EXPECT_FALSE(s->HasProtocolItem(1));
}

TEST_F(MultiSamplerSessionTest, WhatMayLeaveAQueue) {
  struct Case {
    const char* name;
    double needed;
    double done;
    bool keepLast;
    int queued;
    int32_t ready;
  };
  // The result counts strings, ten per report. A kept report is held back from the total: with 3
  // done and 2 queued, only 1 may go, which gives 10. Without keeping, 5 done and 2 queued is
  // capped at 2, which gives 20. 9 done of 10 needed frees nothing.
  const Case cases[] = {
      {"still needed", 10, 9, false, 12, 0},          {"all consumed", 1, 1, false, 1, 10},
      {"ten consumed", 10, 10, false, 12, 100},       {"newest report kept", 1, 1, true, 1, 0},
      {"kept report used again", 0.5, 3, true, 1, 0}, {"older ones go, newest kept", 0.5, 3, true, 2, 10},
      {"never more than held", 1, 5, false, 2, 20},
  };
  for (const Case& c : cases) {
    auto s = Make();
    s->AddProtocolItem(0, Simple(c.needed));
    TMultiProtocolItem* item = s->GetProtocolItem(0, kStd);
    // Both fields are set after adding, since AddProtocolItem derives KeepLastReport from the
    // factor and the source.
    item->Done = c.done;
    item->KeepLastReport = c.keepLast;
    Queue(*s, c.queued);
    EXPECT_EQ(s->GetCountProtocolReady(kStd), c.ready) << c.name;
  }
  auto s = Make();
  // -1 differs from 0: 0 means that a reader exists but still needs everything queued.
  EXPECT_EQ(s->GetCountProtocolReady(kStd), -1) << "no item reads the class";
}

// A synchronised line never goes back in time: what lies before the report
// it used is finished with; the leading source's report goes too, another
// source's stays for the next line (a slower source serves it again).
TEST_F(MultiSamplerSessionTest, ASynchronisedItemFreesWhatLiesBeforeItsReport) {
  // Queued are 0, 1000, 2000 and 3000, and the line uses 2000. The leading source frees three
  // reports and keeps 3000; the other frees two and keeps 2000 at the front.
  for (const bool main : {true, false}) {
    auto s = Make();
    s->AddProtocolItem(0, Simple(1));
    TMultiProtocolItem* item = s->GetProtocolItem(0, kStd);
    item->TimeSynchroNeeded = true;
    item->SynchroLead = main;
    Queue(*s, 4);
    EXPECT_EQ(s->GetCountProtocolReady(kStd), 0) << "nothing before the first line";
    item->NeededMs = 2000;
    // Looking up comes before SetLogDone, because it settles which report the line used.
    ASSERT_EQ(s->GetNextDataIndex(0, kStd), 20);
    s->SetLogDone(0, kStd, 1);
    EXPECT_EQ(s->GetReportCount(kStd), main ? 1 : 2) << main;
    EXPECT_EQ(s->GetMsList(kStd)->front(), main ? 3000 : 2000) << main;
    EXPECT_TRUE(item->FirstLineDone);
    EXPECT_EQ(item->Done, 0) << "shifted with the drop";
  }
}

TEST_F(MultiSamplerSessionTest, TheSmallerConsumptionOfTwoLogsDecidesAndBothShift) {
  auto s = Make();
  s->AddProtocolItem(0, Simple(1));
  s->AddProtocolItem(1, Simple(1));
  Queue(*s, 3);
  TMultiProtocolItem* first = s->GetProtocolItem(0, kStd);
  TMultiProtocolItem* second = s->GetProtocolItem(1, kStd);
  // Set by hand in place of the engine: the device time each log looks for.
  first->NeededMs = 2000;
  second->NeededMs = 1000;
  ASSERT_EQ(s->GetNextDataIndex(1, kStd), 10);
  s->SetLogDone(1, kStd, 1);  // log 1 used the report of 1000; log 0 nothing yet
  EXPECT_EQ(s->GetReportCount(kStd), 3);
  ASSERT_EQ(s->GetNextDataIndex(0, kStd), 20);
  s->SetLogDone(0, kStd, 1);
  // Both consumed one report: the oldest goes and every position moves.
  EXPECT_EQ(s->GetReportCount(kStd), 2);
  EXPECT_EQ(*s->GetMsList(kStd), (TMultiSamplerSession::TMsList{1000, 2000}));
  // SetLogDone moves a position past the report used, and the drop moves it back by ten. Log 0
  // used r2 at 20, went to 30 and is at 20 again, just past the two reports left. Log 1 used r1 at
  // 10, went to 20 and is back at 10, where r2 now lies.
  EXPECT_EQ(first->NextDataIndex, 20);
  EXPECT_EQ(second->NextDataIndex, 10);
  EXPECT_EQ(first->Done, 0);
  EXPECT_EQ(second->Done, 0);
  EXPECT_EQ(s->GetStrings(kStd)->GetString(second->GetDataIndex()), "r2");
}

TEST_F(MultiSamplerSessionTest, AKeptReportUsedAgainAndAgainStaysWithItsDeviceTime) {
  auto s = Make();
  // Half a report per line: each report has to serve two lines or more, so the last one is kept.
  s->AddProtocolItem(0, Simple(0.5));
  Queue(*s, 1, 4000);
  TMultiProtocolItem* item = s->GetProtocolItem(0, kStd);
  item->NeededMs = 4000;
  // Consumption is recorded five times over one report. Neither the report nor its time may go,
  // and NeededMs must not move, or the next lookup would miss it.
  for (int line = 0; line < 5; ++line) {
    ASSERT_EQ(s->GetNextDataIndex(0, kStd), 0) << line;
    s->SetLogDone(0, kStd, 1);
    EXPECT_EQ(s->GetReportCount(kStd), 1) << line;
    EXPECT_EQ(s->GetMsList(kStd)->size(), 1u) << line;
    EXPECT_EQ(item->NeededMs, 4000) << line;
  }
  Queue(*s, 1, 5000);
  item->NeededMs = 5000;
  // The newer report sits behind the kept one, at string 10. Once it is used, the old one is no
  // longer the last and leaves with its device time.
  ASSERT_EQ(s->GetNextDataIndex(0, kStd), 10);
  s->SetLogDone(0, kStd, 1);
  EXPECT_EQ(*s->GetMsList(kStd), (TMultiSamplerSession::TMsList{5000}));
}

TEST_F(MultiSamplerSessionTest, ClearingEmptiesEveryQueueAndResetsTheProgress) {
  auto s = Make();
  s->AddProtocolItem(0, Simple(1));
  Queue(*s, 3);
  // No item reads this class, yet clearing has to empty its queue as well.
  s->AppendReport(TLogStringClass::Virtual, Report("v"), 0);
  TMultiProtocolItem* item = s->GetProtocolItem(0, kStd);
  item->NeededMs = 1000;
  item->Done = 1;
  s->ClearReportStrings();
  for (int c = 0; c < kLogStringClassCount; ++c) {
    EXPECT_EQ(s->GetReportCount(static_cast<TLogStringClass>(c)), 0);
    EXPECT_TRUE(s->GetMsList(static_cast<TLogStringClass>(c))->empty());
  }
  // Positions and counts refer to reports that are gone, so the item goes back to its state before
  // the first line.
  EXPECT_EQ(item->NeededMs, -1);
  EXPECT_EQ(item->Done, 0);
  // A class number outside the range gives null instead of reaching past the queues.
  EXPECT_EQ(s->GetStrings(static_cast<TLogStringClass>(9)), nullptr);
  EXPECT_EQ(s->GetMsList(static_cast<TLogStringClass>(9)), nullptr);
}

}  // namespace
}  // namespace zrv::testing
