// The stream checks of report retrieval: measurements counted against time
// stamps at the rate the measurement interval demands (fast and slow
// intervals, time stamps in seconds and in tenths), the first check after a
// reset, intervals without a table entry, data dropped after a restart of
// the device's data, and packed reports delivered slice by slice.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/Format.h"
#include "source/SourceRetrievalTestSupport.h"

namespace zrv::testing {
namespace {

class SourceRetrievalChecks : public RetrievalFixture {
 protected:
  // Coldfire data reports of a header and 0x7015 time stamps, on the line path.
  void Data(FakeDevice& d, uint16_t header, int n) {
    for (int i = 0; i < n; ++i) FeedColdfire(d, ColdfireData(header, 2));
  }
  void Stamp(FakeDevice& d, uint32_t t) { FeedColdfire(d, Report(0x7015, BE32(t))); }
  // The data-rate texts among the lines now waiting.
  std::vector<std::string> RateTexts() {
    std::vector<std::string> texts;
    for (const std::string& l : Lines())
      if (l.starts_with("7F22")) texts.push_back(l);
    return texts;
  }
  // As many records as asked, the empty ones left out.
  std::vector<TTavro_ReportStruct> Polled(int polls) {
    std::vector<TTavro_ReportStruct> records;
    for (int i = 0; i < polls; ++i)
      if (TTavro_ReportStruct r = Record(); r.GetKind() != TTavro_ReportKind::None) records.push_back(r);
    return records;
  }
  std::vector<std::string> RecordRateTexts() {
    std::vector<std::string> texts;
    // Time stamps off a whole second give empty records: poll past them.
    for (const TTavro_ReportStruct& r : Polled(60))
      if (r.GetReportId() == 0x7F22) texts.push_back(r.GetDataString());
    return texts;
  }
};

TEST_F(SourceRetrievalChecks, FastIntervalCountsMeasurementsPerSecond) {
  // 10 ms: 100 measurements between two time stamps of seconds.
  struct Case {
    int Measurements;
    std::vector<std::string> Texts;
  };
  const Case cases[] = {
      {100, {}},
      {99, {"7F22: Measurement missing: expected 100, found 99"}},
      {101, {"7F22: Timestamp missing: expected 100, found 101"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Measurements);
    FakeDevice& d = GiveColdfire();
    source->ResetPhaseData();
    // The first second after a reset is partial: its check is only logged.
    Data(d, 0x0300, 3);
    Stamp(d, 1);
    EXPECT_EQ(RateTexts(), std::vector<std::string>{});
    Data(d, 0x0300, c.Measurements);
    Stamp(d, 2);
    EXPECT_EQ(RateTexts(), c.Texts);
  }
  EXPECT_TRUE(Logged("CheckDataPerSecondCounter ignore error message"));
  EXPECT_TRUE(Logged("TSourceItem[1].GetReport - Fehlermeldung aufbewahren: 7F22: Measurement missing"));
  EXPECT_TRUE(Logged("ERROR: CheckDataPerSecondCounter failed: Timestamp missing: expected 100, found 101"));
}

TEST_F(SourceRetrievalChecks, SlowIntervalCountsTimeStampsPerMeasurement) {
  // 2 s with time stamps of seconds; a measurement comes just before the
  // stamp of its second.
  FakeDevice& d = GiveColdfire();
  Data(d, 0x0A00, 1);
  Stamp(d, 1);
  Stamp(d, 2);
  Data(d, 0x0A00, 1);
  Stamp(d, 3);
  EXPECT_EQ(RateTexts(), std::vector<std::string>{});
  // Too early: counted at the first stamp.
  Data(d, 0x0A00, 1);
  Stamp(d, 4);
  EXPECT_EQ(RateTexts(), std::vector<std::string>{"7F22: Timestamp missing: 1 measurements found after 1s"});
  // None by the second stamp.
  Stamp(d, 5);
  Stamp(d, 6);
  EXPECT_EQ(RateTexts(), std::vector<std::string>{"7F22: Measurement missing: expected 1, found 0 after 2s"});
  // Back in step.
  Stamp(d, 7);
  Data(d, 0x0A00, 1);
  Stamp(d, 8);
  EXPECT_EQ(RateTexts(), std::vector<std::string>{});
}

TEST_F(SourceRetrievalChecks, TenthsOfASecondOnTheRecordPath) {
  // 500 ms from the simulator, a time stamp every 100 ms.
  FakeDevice& d = Give(Tavro_Simul);
  uint32_t t = 0;
  auto stamps = [&](int n) {
    for (int i = 0; i < n; ++i) d.Feed(DemoMessage(0x7016, BE32(++t)));
  };
  d.Feed(DemoValues(0x0800, 2));
  stamps(1);
  EXPECT_EQ(RecordRateTexts(), std::vector<std::string>{});
  stamps(2);
  d.Feed(DemoValues(0x0800, 2));
  stamps(1);
  EXPECT_EQ(RecordRateTexts(),
            std::vector<std::string>{"Timestamp missing: 1 measurements, found after 300ms"});
  EXPECT_TRUE(
      Logged("TSourceItem[1].GetReportStruct 7016 - Fehlerreport 7F22 aufbewahren: Timestamp missing"));
  EXPECT_TRUE(Logged("ERROR: TSourceItem[1].CheckDataPerSecondCounter failed: Timestamp missing"));
  stamps(5);
  EXPECT_EQ(RecordRateTexts(),
            std::vector<std::string>{"Measurement missing: expected 1, found 0 after 500ms"});

  // 5 s, announced by a header change that resets the checks: twelve
  // stamps are a decimal number of seconds.
  d.Feed(DemoMessage(0x7020, B({0x0B, 0x00})));
  d.Feed(DemoValues(0x0B00, 2));
  stamps(12);
  d.Feed(DemoValues(0x0B00, 2));
  stamps(1);
  const std::string after = FloatToStrGeneral(1.2) + "s";
  EXPECT_EQ(RecordRateTexts(),
            std::vector<std::string>{"Timestamp missing: 1 measurements, found after " + after});
}

TEST_F(SourceRetrievalChecks, TenthsStampsOnWholeSecondsBecomeSecondStamps) {
  FakeDevice& d = Give(Tavro_Simul);
  d.Feed(DemoMessage(0x7016, BE32(1230)));
  d.Feed(DemoMessage(0x7016, BE32(1234)));
  d.Feed(DemoMessage(0x7016, BE32(1240)));
  std::vector<TTavro_ReportStruct> records = Polled(4);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].GetReportId(), 0x7015);
  EXPECT_EQ(records[0].GetTimestamp(), 123);
  EXPECT_EQ(records[1].GetTimestamp(), 124);

  source->SetKeep7016Timestamps(true);
  d.Feed(DemoMessage(0x7016, BE32(1234)));
  records = Polled(2);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].GetReportId(), 0x7016);
  EXPECT_EQ(records[0].GetTimestamp(), 1234);
}

TEST_F(SourceRetrievalChecks, EveryResetMakesTheNextCheckAFirstOne) {
  FakeDevice& d = GiveColdfire();
  Data(d, 0x0300, 1);
  Stamp(d, 1);
  Data(d, 0x0300, 50);
  Stamp(d, 2);
  EXPECT_EQ(RateTexts().size(), 1u);
  EXPECT_FALSE(source->GetFirstCheckFlag());
  // A header change resets the checks: the next partial second passes.
  FeedColdfire(d, Report(0x7020, B({0x03, 0x00})));
  Data(d, 0x0300, 50);
  Stamp(d, 3);
  EXPECT_EQ(RateTexts(), std::vector<std::string>{});
  Data(d, 0x0300, 100);
  Stamp(d, 4);
  EXPECT_EQ(RateTexts(), std::vector<std::string>{});
  // Time stamps before any data check nothing.
  source->ResetTimestampDataCounter();
  Stamp(d, 5);
  EXPECT_EQ(RateTexts(), std::vector<std::string>{});
  EXPECT_TRUE(
      Logged("TSourceItem[1].CheckDataPerSecondCounter NO data/timestamp checks: FirstDataReceived=False, "
             "FirstTimestampReceived=True, Header=7015"));
}

TEST_F(SourceRetrievalChecks, IntervalsBeyondTheTablesAreNotChecked) {
  // Bit 1 adds 13 to the rate index: 10 + 13 has no expected counts.
  FakeDevice& d = GiveColdfire();
  for (uint32_t t = 1; t <= 4; ++t) {
    Data(d, 0x0A02, 3);
    Stamp(d, t);
  }
  EXPECT_EQ(RateTexts(), std::vector<std::string>{});
  EXPECT_TRUE(Logged("TSourceItem[1].CheckDataPerSecondCounter NO data/timestamp checks: rate index 23"));
  // No data report yet: no header to check against.
  FakeDevice& e = GiveColdfire();
  source->ResetPhaseData();
  source->DecoderState().DataCheckActive = true;
  Stamp(e, 1);
  EXPECT_EQ(RateTexts(), std::vector<std::string>{});
  EXPECT_TRUE(
      Logged("TSourceItem[1].CheckDataPerSecondCounter NO data/timestamp checks:  invalid DataHeader"));
}

TEST_F(SourceRetrievalChecks, PackedReportsComeSliceBySliceOnTheRecordPath) {
  FakeDevice& d = GiveColdfire();
  FeedColdfire(d, B({0xF2, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 8, 1, 2, 3, 4, 5, 6, 9}));
  FeedColdfire(d, ColdfireData(0x0900, 1));
  std::vector<std::string> lines = RecordLines();
  // The unpacked report after them is read as usual.
  ASSERT_EQ(lines.size(), 4u);
  lines.pop_back();
  EXPECT_EQ(lines,
            (std::vector<std::string>{"0900;         541089920.6279430", "0900;         541089920.6279449",
                                      "0900;         541089920.6279469"}));
  EXPECT_EQ(source->DecoderState().PackCount, 0);
  EXPECT_TRUE(source->DecoderState().PackedData.empty());
  // A packed report whose length does not divide gives only whole slices.
  FeedColdfire(d, B({0xF2, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 8, 1, 2, 3}));
  lines = RecordLines();
  EXPECT_LE(lines.size(), 3u);
  EXPECT_EQ(source->DecoderState().PackCount, 0);
}

TEST_F(SourceRetrievalChecks, DataSentAgainAfterARestartIsDropped) {
  // The device restarts its data after the buffer was cleared: the data of
  // the current second come again, announced by 0x7114 with that second.
  FakeDevice& d = GiveColdfire();
  FeedColdfire(d, Report(0x7015, BE32(5)));
  FeedColdfire(d, ColdfireData(0x0900, 1));
  FeedColdfire(d, ColdfireData(0x0900, 1));
  EXPECT_EQ(Polled(4).size(), 3u);
  EXPECT_EQ(source->DecoderState().DataPerSecondCounter, 2u);
  d.Feed("xyz");
  d.ReceiveBuffer().Clear();
  FeedColdfire(d, Report(0x7114, BE32(5)));
  // Packed: the first two slices are the ones sent before.
  FeedColdfire(d, B({0xF2, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 8, 1, 2, 3, 4, 5, 6, 9}));
  const std::vector<TTavro_ReportStruct> records = Polled(8);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].GetReportId(), 0x7022);
  EXPECT_EQ(records[1].ToReportLine(source->GetFormatSettings()), "0900;         541089920.6279469");
  EXPECT_EQ(source->DecoderState().IgnoreDataCounter, 0u);
  EXPECT_TRUE(Logged("TSourceItem[1].GetReportStruct START ignore Data"));
  EXPECT_TRUE(Logged("TSourceItem[1].GetReportStruct END ignore Data"));
  // Another second does not start it.
  FeedColdfire(d, Report(0x7115, BE32(6)));
  FeedColdfire(d, ColdfireData(0x0900, 1));
  EXPECT_EQ(Polled(3).size(), 1u);
}

}  // namespace
}  // namespace zrv::testing
