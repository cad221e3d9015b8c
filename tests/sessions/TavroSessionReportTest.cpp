// Report reading and evaluation of the instrument session against a
// scripted source API: the reaction to every error record, message and data
// records, the data header with its messages, sync items and multi-sampler
// notice, and the mode queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sessions/TavroSessionTestSupport.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {
namespace {

using testing::TavroSessionTest;
using testing::TTestTavroSession;

TTavro_ReportStruct ErrorRecord(uint8_t code, const std::string& text) {
  TTavro_ReportStruct r;
  r.SetError(code, text);
  r.SetMs(-1);
  return r;
}

TTavro_ReportStruct DataRecord(uint16_t header, int64_t ms) {
  TTavro_ReportStruct r;
  // Value-initialised, so the slots after the first hold 0 and not leftover memory.
  TReportDoubles values{};
  values[0] = 10e6;
  r.SetDoubles(header, 1, values);
  r.SetMs(ms);
  return r;
}

TTavro_ReportStruct MessageRecord(uint16_t id, const std::string& text, int64_t ms = -1) {
  TTavro_ReportStruct r;
  r.SetMessage(id, text);
  r.SetMs(ms);
  return r;
}

// Sync items as "what/Code/aInt".
std::vector<std::string> TakeSyncItems(TSyncList& list) {
  std::vector<std::string> items;
  // This empties the list: TakeFirst removes each item and gives a false result at the end. A
  // second call therefore shows only what was added since the first.
  while (auto item = list.TakeFirst()) {
    items.push_back(std::to_string(item->what) + "/" + std::to_string(item->Code) + "/" +
                    std::to_string(item->aInt));
  }
  return items;
}

// Adds a sync list to the scripted source API and the event recorder of the base fixture. The list
// is installed after the base is set up and taken out before it is torn down.
class TavroReportTest : public TavroSessionTest {
 protected:
  void SetUp() override {
    TavroSessionTest::SetUp();
    SetSyncList(sync);
  }
  void TearDown() override {
    SetSyncList(nullptr);
    TavroSessionTest::TearDown();
  }

  // An opened session; the events of creating and opening are dropped.
  std::unique_ptr<TTestTavroSession> OpenedSession(const std::string& ini = "") {
    auto session = MakeSession(LoadSettings(ini));
    // The settings are read before the open parameters are set and the device is opened, so a test
    // can give the session stored values through the ini text.
    session->ReadSettings("Session_1_");
    session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
    EXPECT_EQ(session->OpenDevice(), "");
    // With both records emptied, the expected lists of a test hold only what the test itself
    // causes.
    events->Take();
    sync->Clear();
    return session;
  }

  // Scripts the records and lets the session read them all.
  void Feed(TTestTavroSession& session, const std::vector<TTavro_ReportStruct>& records) {
    // All records are queued first, then GetReport is called once for each. It must return true
    // for error records too, even when handling one closes the device.
    for (const auto& r : records) api->Reports.push_back(r);
    for (std::size_t k = 0; k < records.size(); ++k) EXPECT_TRUE(session.GetReport());
  }

  std::shared_ptr<TSyncList> sync = std::make_shared<TSyncList>();
};

// ---- Error records ----

struct ErrorCase {
  const char* name;
  uint8_t code;
  std::string text;
  // State of the reference clock error set on the session before the record is fed.
  bool referenceClockError;
  TMultiResultCode reopen;  // answer to the reopen of a write error
  // Compared as a whole list, so order matters and an extra event fails the case.
  std::vector<std::string> events;
  bool openAfter;
};

// The events that end a case in which the session closes its device. The table appends them to the
// message that led to the closing.
const std::vector<std::string> kClosed = {"I71:Disconnect", "Close", "UpdateSession 1 False 12 ''",
                                          "Notify nil"};

// The first list is taken by value because it is extended and returned; the shared second list
// stays unchanged.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST_F(TavroReportTest, EveryErrorRecordHasItsMessageAndReaction) {
  // The rows ending in kClosed are the ones with openAfter false. For a write error or a lost
  // server the reopen comes before the message, since its result picks the number: E21 when the
  // session stays open, E22 when it closes. An interrupted transfer gives no message during a
  // reference clock error, but another error such as a bad frame still does. A record with an
  // empty text gives no message either.
  const std::vector<ErrorCase> cases = {
      {"NoError", Tavro_No_Err, "nothing", false, mrOk, {}, true},
      {"Recovered", Tavro_No_Err_Recovered, "link back", false, mrOk, {"I23:link back"}, true},
      {"CommandIgnored", Tavro_CmdIgnored, "Command FiFo full", false, mrOk, {"E76:Command FiFo full"}, true},
      // A write error reopens the device; when that works it stays open.
      {"WriteErrorReopened",
       Tavro_WriteError,
       "write failed",
       false,
       mrOk,
       {"Open DemoData", "I71:Connected to: DemoData", "E21:write failed"},
       true},
      {"WriteErrorReopenFails", Tavro_WriteError, "write failed", false, mrFailed,
       Then({"Open DemoData", "E22:write failed"}, kClosed), false},
      {"ServerDownReopened",
       Tavro_Err_ServerDown,
       "server down",
       false,
       mrOk,
       {"Open DemoData", "I71:Connected to: DemoData", "E21:server down"},
       true},
      {"ServerDownReopenFails", Tavro_Err_ServerDown, "server down", false, mrFailed,
       Then({"Open DemoData", "E22:server down"}, kClosed), false},
      {"NotConnected", Tavro_DeviceNotConnected, "unplugged", false, mrOk, {"E21:unplugged"}, true},
      {"HardwareFault", Tavro_HardwareFault, "fault", false, mrOk, Then({"E22:fault"}, kClosed), false},
      {"Exception", Tavro_Err_Exception, "boom", false, mrOk, {"E21:boom"}, true},
      {"EndOfFile", Tavro_Err_EndOfFile, "End of file", false, mrOk, Then({"I71:End of file"}, kClosed),
       false},
      {"Reconnected",
       Tavro_Err_Reconnected,
       "reconnected",
       true,
       mrOk,
       {"E31:reconnected", "UpdateSession 1 False 16 'reconnected'"},
       true},
      {"Disconnected", Tavro_Err_Disconnected, "gone", false, mrOk, Then({"E22:gone"}, kClosed), false},
      {"OtherCode", Tavro_Err_BadFormat, "bad frame", false, mrOk, {"E21:bad frame"}, true},
      {"InterruptedWithoutClockError",
       Tavro_Err_DataTransferInterrupted,
       "Data transfer interrupted 3 s",
       false,
       mrOk,
       {"E21:Data transfer interrupted 3 s"},
       true},
      {"InterruptedDuringClockError",
       Tavro_Err_DataTransferInterrupted,
       "Data transfer interrupted 3 s",
       true,
       mrOk,
       {},
       true},
      {"OtherDuringClockError", Tavro_Err_BadFormat, "bad frame", true, mrOk, {"E21:bad frame"}, true},
      {"EmptyText", Tavro_DeviceNotConnected, "", false, mrOk, {}, true},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, as a record may close the device or leave flags set.
    auto session = OpenedSession();
    session->SetReferenceClock(c.referenceClockError);
    // Scripted only after OpenedSession, whose own open has to succeed. The text "Port gone"
    // appears in no expected event: the message carries the text of the record, not that of the
    // failed reopen.
    api->OpenResult = c.reopen;
    api->OpenError = "Port gone";
    Feed(*session, {ErrorRecord(c.code, c.text)});
    EXPECT_EQ(events->Take(), c.events);
    EXPECT_EQ(session->IsOpened(), c.openAfter);
    EXPECT_EQ(session->GetLastReportId(), TTavro_SessionItem::kNoReportId) << "errors are not evaluated";
    // This case starts with the clock error set, so the check shows that the reconnect record
    // clears it.
    if (c.code == Tavro_Err_Reconnected) {
      EXPECT_FALSE(session->GetReferenceClockError());
    }
    // The interruption is remembered under the same condition under which its message appears.
    const bool interrupted = c.code == Tavro_Err_DataTransferInterrupted && !c.referenceClockError;
    EXPECT_EQ(session->TakeTransferInterrupted(), interrupted);
    // Back to success, or the next pass could not open its session.
    api->OpenResult = mrOk;
    // Destroyed before the events are emptied, so that nothing from its end is left in the
    // recorder for the next case.
    session.reset();
    events->Take();
  }
}

TEST_F(TavroReportTest, NoRecordMeansNoReport) {
  auto session = OpenedSession();
  // With no scripted record GetReport returns false at once and causes no event.
  EXPECT_FALSE(session->GetReport());
  EXPECT_EQ(events->Take(), std::vector<std::string>{});
}

// ---- Message and data records ----

TEST_F(TavroReportTest, MessageRecordsAreOnlyLoggedAndDataRecordsGoToTheStore) {
  auto session = OpenedSession("LogTimeSourceQMJ=True\nLogTimeFormat=hh:nn:ss\n");
  session->SetDebugReport(true);
  Feed(*session, {MessageRecord(0x7001, "VERSION QMJ 1.0", 500)});
  EXPECT_EQ(events->Take(), std::vector<std::string>{});
  // The id and the time of a message record are taken over even though it causes no event.
  EXPECT_EQ(session->GetLastReportId(), 0x7001);
  EXPECT_EQ(session->GetDeviceMs(), 500);
  // NaN stands for a missing date. It is unequal even to itself, so it has to be tested with
  // isnan.
  EXPECT_TRUE(std::isnan(session->GetQMJDateTime())) << "no serial number: no date";

  Feed(*session, {DataRecord(0x2900, 600)});
  EXPECT_EQ(events->Take(), std::vector<std::string>{"Extract 2900 ms=600"})
      << "without a date the store gets no device time";
  EXPECT_EQ(session->GetLastHeaderWord(), 0x2900);
  const std::string log = Log();
  EXPECT_NE(log.find(".BaseReportAuswerten: 7001"), std::string::npos);
  EXPECT_NE(log.find(".SetQMJDateTimeStart unknown serial number"), std::string::npos);
}

// ---- Data header ----

TEST_F(TavroReportTest, FirstHeaderCorrectsTheIntervalFromTheSettingsWithoutMessages) {
  auto session = OpenedSession("Session_1_Interval=1000\n");
  // The interval of the file is provisional. This flag is true until the first header has replaced
  // it.
  EXPECT_TRUE(session->IntervalFromIni());
  Feed(*session, {DataRecord(0x2600, 100)});  // frequency, 100 ms
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"UpdateSession 1 False 3 ''", "Extract 2600 ms=100"}));
  // Items are what/Code/aInt: 7 is Mode with mode 2, and 6 is RateIndex with index 6 and 100 ms.
  // In 0x2600 the digit 2 gives the mode and the digit 6 the rate index.
  EXPECT_EQ(TakeSyncItems(*sync), (std::vector<std::string>{"7/2/0", "6/6/100"}));
  EXPECT_EQ(session->GetIntervalMs(), 100);
  EXPECT_EQ(Value(*session->GetSettings(), "Session_1_Interval"), "100");
  EXPECT_FALSE(session->IntervalFromIni());
  EXPECT_EQ(session->GetMode(), 2);
  EXPECT_EQ(session->GetRateIndex(), 6);

  // Later changes are announced; the same word again changes nothing.
  Feed(*session, {DataRecord(0x2600, 200), DataRecord(0x0600, 300), DataRecord(0x0900, 1300)});
  EXPECT_EQ(events->Take(),
            (std::vector<std::string>{"Extract 2600 ms=200", "I13:Mode setting changed to Phase",
                                      "Extract 0600 ms=300", "I13:Interval setting changed to 1s",
                                      "Extract 0900 ms=1300"}));
  // The repeated 0x2600 sends nothing. 0x0600 changes only the mode and 0x0900 only the rate, yet
  // each change sends both items. Only the info message is limited to the part that changed.
  EXPECT_EQ(TakeSyncItems(*sync), (std::vector<std::string>{"7/0/0", "6/6/100", "7/0/0", "6/9/1000"}));
  EXPECT_EQ(Value(*session->GetSettings(), "Session_1_Interval"), "1000");
}

TEST_F(TavroReportTest, AReopenTakesTheNextHeaderAsTheFirstAgain) {
  auto session = OpenedSession();
  Feed(*session, {DataRecord(0x2600, 100)});
  // Closing and opening again makes the session forget that it has seen a header. The step from
  // 0x2600 to 0x0900 changes both mode and interval, and without the reopen it would be announced
  // by two messages.
  session->CloseDevice(true);
  ASSERT_EQ(session->OpenDevice(), "");
  events->Take();
  Feed(*session, {DataRecord(0x0900, 100)});
  EXPECT_EQ(events->Take(), std::vector<std::string>{"Extract 0900 ms=100"}) << "no info messages";
  EXPECT_EQ(session->GetMode(), 0);
}

struct HeaderCase {
  const char* name;
  uint16_t word;
  std::vector<std::string> messages;
  uint8_t mode;  // after the header, starting from frequency (2) at 100 ms
  int32_t interval;
};

TEST_F(TavroReportTest, RawOrInvalidHeadersLeaveModeAndRateAlone) {
  // 0x6900 and 0x7900 carry the rate digit 9, which would mean 1000 ms, but the interval stays at
  // 100 because the mode digit rules the whole word out. In 0x0F00 the two halves are judged
  // separately: mode 0 is taken over, while the rate index 15 is refused.
  const std::vector<HeaderCase> cases = {
      {"RawData", 0x6900, {}, 2, 100},
      {"NoMode", 0x7900, {"E12:Device reports invalid mode"}, 2, 100},
      {"InvalidRate",
       0x0F00,
       {"E12:Device reports invalid interval", "I13:Mode setting changed to Phase"},
       0,
       100},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = OpenedSession();
    // Puts the session into frequency mode at 100 ms, so that a value left alone can be told from
    // one set to 0.
    session->SetDataHeader(0x2600, false, false);
    events->Take();
    session->SetDataHeader(c.word, true, false);
    EXPECT_EQ(events->Take(), c.messages);
    EXPECT_EQ(session->GetMode(), c.mode);
    EXPECT_EQ(session->GetIntervalMs(), c.interval);
    // The word is kept even when its content is refused. The mask leaves out the top bit; 0x6900 &
    // 0x7FFF is still 0x6900.
    EXPECT_EQ(session->GetLastHeaderWord(), c.word & 0x7FFF);
    session.reset();
    events->Take();
  }
}

TEST_F(TavroReportTest, ModeQueriesFollowTheHeader) {
  struct Case {
    uint16_t word;
    bool average, frequency, residual, difference;
  };
  // The rate digit stays 6 and the mode digit runs from 0 to 7. Odd modes are the average ones
  // except 7, which is no valid mode and answers false to all four queries.
  const std::vector<Case> cases = {
      {0x0600, false, true, true, true},   {0x1600, true, true, true, true},
      {0x2600, false, true, false, false}, {0x3600, true, true, false, false},
      {0x4600, false, false, false, true}, {0x5600, true, false, false, true},
      {0x6600, false, true, true, true},   {0x7600, false, false, false, false},
  };
  auto session = OpenedSession();
  // No header is not the same as mode 0: the word 0x0600 answers true to three of these queries.
  EXPECT_FALSE(session->HasFrequency() || session->HasPhaseResidual() || session->IsAverageMode() ||
               session->HasPhaseDifference())
      << "no header yet";
  // One session takes all the words in turn, so an answer kept from the previous header would show
  // up as a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    session->SetDataHeader(c.word, false, false);
    EXPECT_EQ(session->IsAverageMode(), c.average);
    EXPECT_EQ(session->HasFrequency(), c.frequency);
    EXPECT_EQ(session->HasPhaseResidual(), c.residual);
    EXPECT_EQ(session->HasPhaseDifference(), c.difference);
  }
}

TEST_F(TavroReportTest, DataResetAndChannelCountBecomeSyncItems) {
  auto session = OpenedSession();
  session->NotifyDataReset(5);
  session->ChannelCountChanged(1, 12);
  // The reset code 5 travels in Code with aInt 0. For the channel count, 1 goes into Code and 12
  // into aInt.
  EXPECT_EQ(TakeSyncItems(*sync), (std::vector<std::string>{"1/5/0", "3/1/12"}));
  EXPECT_EQ(events->Take(), std::vector<std::string>{"UpdateSession 1 False 4 ''"});
}

TEST_F(TavroReportTest, YdwSessionsShowTheSecondsOfTheirUnixTime) {
  auto session = OpenedSession();
  session->SetSessionType(stYDW);
  // The times are Unix milliseconds, too large for 32 bits. 1700000000 s leaves 80000 s after
  // whole days, which is 22:13:20 UTC; the extra 500 ms of the second record do not change the
  // text.
  Feed(*session, {DataRecord(0x2900, 1700000000000), DataRecord(0x2900, 1700000000500)});
  EXPECT_EQ(session->GetSecondsText(), "22:13:20");
}

}  // namespace
}  // namespace zrv
