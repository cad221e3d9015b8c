// Report retrieval's message reports and device state: what each message
// report does on the record path (resets, re-sync, reference clock, users,
// version), the version and channel count on the line path, the report kept
// by the user check, and text lines of another instance turned into records.
#include <gtest/gtest.h>

#include <functional>

#include "source/SourceRetrievalTestSupport.h"

namespace zrv::testing {
namespace {

using SourceRetrievalRecords = RetrievalFixture;

// Each row feeds one message report to a fresh simulator device and reads it back with a single
// record call. Three things are then compared: whether the report reached the caller, whether the
// data checks were switched off, and which log text was written. The two 7FF2 rows share an id, so
// their different outcomes depend on the text alone: "Scrambler in use!" leaves the checks
// running, while "overrun" resets them.
TEST_F(SourceRetrievalRecords, MessageReportsActOnTheChecks) {
  struct Row {
    uint16_t Id;
    std::string Data;
    bool Delivered;
    bool Resets;
    const char* Log;
  };
  const std::string reset = " -> reset data/timestamp checks";
  const Row rows[] = {
      {0x7020, B({0x09, 0x00}), true, true, "TSourceItem[1]GetReportStruct: header changed -> reset"},
      {0x7021, "channels", false, false,
       "TSourceItem[1].GetReportStruct Do NOT report ChannelSelection data to app"},
      {0x7022, "", true, true, "TSourceItem[1].GetReportStruct: receive buffer cleared -> reset"},
      {0x7F21, "", true, true, "TSourceItem[1].GetReportStruct: 7F21 Data loss  -> reset"},
      {0x7F23, "", true, true, "TSourceItem[1].GetReportStruct: receive buffer cleared  -> reset"},
      {0x7F51, "", true, true, "TSourceItem[1].GetReportStruct: Re-Sync -> reset"},
      {0x7FF2, "Scrambler in use!", true, false, "TSourceItem[1].GetReportStruct: Scrambler in use"},
      {0x7FF2, "overrun", true, true, "TSourceItem[1].GetReportStruct: receive input data overrun -> reset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.Id) + " " + row.Data);
    FakeDevice& d = Give(Tavro_Simul);
    // Set before the feed so that a reset shows as a change to false; without it, rows that must
    // not reset could not be told from those that must.
    source->DecoderState().DataCheckActive = true;
    d.Feed(DemoMessage(row.Id, row.Data));
    const TTavro_ReportStruct r = Record();
    EXPECT_EQ(r.GetKind() != TTavro_ReportKind::None, row.Delivered) << r.ToDebugText();
    EXPECT_EQ(source->DecoderState().DataCheckActive, !row.Resets);
    EXPECT_TRUE(Logged(row.Log));
  }
  // Looked for once after the loop, so these two texts are not tied to a particular row.
  EXPECT_TRUE(Logged("TSourceItem.ReSync"));
  EXPECT_TRUE(Logged("TTavro_ReportDevice[1].ReSync"));
}

// ReSynced starts out false so that the 7900 report itself has to set it.
TEST_F(SourceRetrievalRecords, VKPAndFrequencyReportsTakeTheirDecimals) {
  FakeDevice& d = Give(Tavro_Simul);
  source->DecoderState().ReSynced = false;
  d.Feed(DemoValues(0x7900, 2));
  TTavro_ReportStruct r = Record();
  EXPECT_EQ(r.GetReportId(), 0x7900);
  EXPECT_EQ(r.GetDecimals()[0], 2);
  // Index 23 lies far beyond the two values requested, so the decimals must be filled in past the
  // values present.
  EXPECT_EQ(r.GetDecimals()[23], 2);
  EXPECT_TRUE(source->DecoderState().ReSynced);
  d.Feed(DemoMessage(0x7901, std::string(96, '\0')));
  r = Record();
  EXPECT_EQ(r.GetReportId(), 0x7901);
  EXPECT_EQ(r.GetDecimals()[5], 3);
}

TEST_F(SourceRetrievalRecords, ReferenceClockAndUsers) {
  FakeDevice& d = Give(Tavro_Simul, TTavro_PeerType::Unknown, 2);
  d.Feed(DemoMessage(0x7FF9, "Reference clock error"));
  EXPECT_EQ(Record().GetReportId(), 0x7FF9);
  EXPECT_TRUE(d.GetReferenceClockError());
  // A known header goes in first, so the reset below is visible. The value expected afterwards,
  // 0x10000, does not fit in 16 bits and therefore cannot equal a real report header.
  source->DecoderState().DataHeader = 0x0900;
  d.Feed(DemoMessage(0x7FF8, "Reference clock ok"));
  EXPECT_EQ(Record().GetReportId(), 0x7FF8);
  EXPECT_FALSE(d.GetReferenceClockError());
  // Clearing the error resets the phase data.
  EXPECT_EQ(source->DecoderState().DataHeader, 0x10000u);

  d.Feed(DemoMessage(0x7FFA, "Too many users"));
  // The source was given user ID 2, so the device's text is replaced by one naming that ID. The
  // second device is given no ID and its text passes unchanged.
  EXPECT_EQ(Record().GetMessageText(), "7FFA: UserID 2 already in use");
  FakeDevice& any = Give(Tavro_Simul);
  any.Feed(DemoMessage(0x7FFA, "Too many users"));
  EXPECT_EQ(Record().GetDataString(), "Too many users");
}

TEST_F(SourceRetrievalRecords, VersionReportNamesTheDeviceAndTheLibrary) {
  const std::string library = " / SW: " + std::string(kTestLibraryVersion);
  FakeDevice& d = Give(Tavro_Simul);
  d.Feed(DemoMessage(0x7001, "SIMUL version"));
  TTavro_ReportStruct r = Record();
  EXPECT_EQ(r.GetDataString(), "SIMUL version" + library);
  EXPECT_EQ(source->GetDeviceVersion(), "SIMUL version" + library);
  // The version also becomes the first header entry of both the source's log and its stream log.
  EXPECT_EQ(LogGetHeader(source->LogId())->at(0), "SIMUL version" + library);
  EXPECT_EQ(LogGetHeader(source->GetStreamLogId())->at(0), "SIMUL version" + library);

  // A Coldfire counter's text ends after its user number.
  FakeDevice& cf = GiveColdfire();
  FeedColdfire(cf, Report(0x7001, "QMJ Version 1.70 User1 and more"));
  EXPECT_EQ(Record().GetDataString(), "QMJ Version 1.70 User1" + library);
  // With no user number in the text there is nothing to cut, and the library part follows the
  // whole text.
  FeedColdfire(cf, Report(0x7001, "QMJ Version 1.71"));
  EXPECT_EQ(Record().GetDataString(), "QMJ Version 1.71" + library);

  // The line path keeps the line itself.
  FeedColdfire(cf, Report(0x7001, "QMJ Version 1.72 User2"));
  const std::string line = Line();
  ASSERT_TRUE(line.starts_with("7001"));
  // Here the stored version includes the 7001 prefix, whereas on the record path it equals the
  // data string without the id.
  EXPECT_EQ(source->GetDeviceVersion(), line);
  EXPECT_EQ(LogGetHeader(source->LogId())->at(0), line);
}

TEST_F(SourceRetrievalRecords, DataReportsGiveTheDeviceTimeAndChannelCount) {
  FakeDevice& cf = GiveColdfire();
  FeedColdfire(cf, Report(0x7015, BE32(7)));
  FeedColdfire(cf, ColdfireData(0x0900, 3));
  // The time stamp has to be read before the data: its 7 seconds are what put the device time of
  // the next line at 7000 ms or more.
  EXPECT_EQ(Line(), "7015; 7");
  const std::string line = Line();
  EXPECT_TRUE(line.starts_with("0900;")) << line;
  EXPECT_EQ(lastMs, source->GetActualDevice()->GetDeviceMs());
  EXPECT_GE(lastMs, 7000);
  EXPECT_EQ(cf.GetChannelCount(), 3);
  FeedColdfire(cf, ColdfireData(0x0900, 2));
  const TTavro_ReportStruct r = Record();
  EXPECT_EQ(r.GetValueCount(), 2);
  EXPECT_EQ(r.GetMs(), source->GetActualDevice()->GetDeviceMs());
  // The count follows the latest data report, down from 3 to 2 as well as up.
  EXPECT_EQ(cf.GetChannelCount(), 2);
  EXPECT_EQ(source->DecoderState().LastReportHeader, 0x0900u);
  // Other peers keep what they told.
  FakeDevice& esp = Give(Tavro_Simul);
  // Set to 4 while the report carries 2 values, so overwriting the count would show.
  esp.SetChannelCount(4);
  esp.Feed(DemoValues(0x0900, 2));
  EXPECT_EQ(Record().GetValueCount(), 2);
  EXPECT_EQ(esp.GetChannelCount(), 4);
}

TEST_F(SourceRetrievalRecords, TheReportKeptByTheUserCheckComesFirst) {
  // The record path delivers the kept record itself.
  FakeDevice& d = Give(Tavro_Simul);
  d.Feed(DemoValues(0x0900, 2));
  std::string text;
  ASSERT_EQ(source->CheckTooManyUsers(text), Tavro_No_Err) << text;
  ASSERT_TRUE(source->GetStructCheckPending());
  TTavro_ReportStruct r = Record();
  EXPECT_EQ(r.GetReportId(), 0x0900);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Double);
  // The kept record is handed out once; a second call finds nothing more.
  EXPECT_EQ(Record().GetKind(), TTavro_ReportKind::None);

  // The line path delivers its line and drops the kept record.
  FakeDevice& e = Give(Tavro_Simul);
  e.Feed(DemoValues(0x0900, 2));
  ASSERT_EQ(source->CheckTooManyUsers(text), Tavro_No_Err) << text;
  // Taken before the line call, because that call uses up what the check kept.
  const std::string pending = source->GetPendingLine();
  ASSERT_TRUE(pending.starts_with("0900;")) << pending;
  EXPECT_EQ(Line(), pending);
  EXPECT_FALSE(source->GetStructCheckPending());
  // A record left behind here would deliver the same report a second time.
  EXPECT_EQ(source->GetActualDevice()->SavedReportCount(), 0);
}

TEST_F(SourceRetrievalRecords, TextLinesOfAnotherInstanceBecomeRecords) {
  FakeDevice& d = Give(Tavro_TCP_Device);
  // The incoming lines use a point although the source is set to a comma, so turning them into
  // records must not depend on this setting.
  source->SetDecimalSeparator(',');
  d.Feed(TcpFrame("7015; 12"));
  d.Feed(TcpFrame("2900;  10000000.5; -2.25"));
  d.Feed(TcpFrame("7900;  1.5; 2.5"));
  d.Feed(TcpFrame("2900;  x; 1"));
  d.Feed(TcpFrame("XY"));
  const std::vector<TTavro_ReportStruct> records = Records();
  // Both bad lines count as records too: they arrive as errors in their place and do not stop the
  // lines around them.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].GetTimestamp(), 12);
  EXPECT_EQ(records[1].GetKind(), TTavro_ReportKind::Double);
  // Values under header 2900 are multiplied by 1000, so -2.25 becomes -2250, while 2.5 under 7900
  // stays 2.5. These inputs and products are exact in binary, which allows comparison without a
  // tolerance.
  EXPECT_EQ(records[1].GetDoubles()[0], 10000000.5 * 1000);
  EXPECT_EQ(records[1].GetDoubles()[1], -2.25 * 1000);
  EXPECT_TRUE(source->DecoderState().DataCheckActive);
  EXPECT_EQ(records[2].GetReportId(), 0x7900);
  EXPECT_EQ(records[2].GetDoubles()[1], 2.5);
  EXPECT_TRUE(source->DecoderState().ReSynced);
  // A value that is no number, and a line without a header.
  EXPECT_EQ(records[3].GetErrorCode(), Tavro_Err_BadFormat);
  EXPECT_EQ(records[4].GetErrorCode(), Tavro_Err_Exception);
  EXPECT_TRUE(records[4].GetErrorText().starts_with("GetReportString failed: EXCEP(std::invalid_argument) "))
      << records[4].GetErrorText();
  // The raw text is remembered even though converting it failed.
  EXPECT_EQ(source->GetLastReportText(), "XY");

  // On the line path the values take the source's decimal separator.
  d.Feed(TcpFrame("2900;  1.5; 2.5"));
  // Only the separator changes on this path; the factor of 1000 from the records is not applied.
  EXPECT_EQ(Line(), "2900;  1,5; 2,5");
}

}  // namespace
}  // namespace zrv::testing
