// Report retrieval of the counter session: every result code of the line
// road and every error code of the record road with its messages, reopen
// and close; the choice of the road; the bound of a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sessions/CounterSessionReportTestSupport.h"

namespace zrv {
namespace {

using testing::CounterReportTest;
using testing::Error;
using testing::Info;
using Events = std::vector<std::string>;

// These tests call GetReport once for each scripted answer and compare the events it leaves, the
// open state and the reference clock error flag with a table row. Answers for the line road are
// queued in reportApi->Lines, those for the record road in reportApi->Reports; the road taken
// depends on expert mode and the report-struct option together. The source API and the session
// write to one shared event log, so an expected list also fixes the order of API calls and
// messages. Longer expected lists are joined from the close and reopen sequences and the message
// of the case.
Events Then(Events first, const Events& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// What a USB counter's close tells.
const Events kClosed = {"I71:Disconnect", "Close", "UpdateSession 1 False 12 ''", "Notify nil"};
// A reopen of USB1 that works; the record road names itself in the message.
Events Reopened(const std::string& road = "") {
  // The order counts: the device is opened and given its two settings before the connection is
  // announced, and the first command goes out last. The road text is appended directly to the
  // message, so it has to bring its own leading blank.
  return {"Open USB1",     "DecimalSeparator .",
          "Keep7016 True", Info(71, "Connected to: USB1" + road),
          "Notify nil",    "Send 01"};
}
const Events kReopened = Reopened();
const Events kReopenedStruct = Reopened(" ReportStruct");

// The defaults describe a row that stays open, has no reference clock error and would reopen
// successfully; a row names just what differs. A row with empty events expects silence.
struct RetrievalCase {
  const char* name;
  // Kept as a plain integer so that a row can also hold numbers such as 2 and -1 and codes of
  // either road; the tests cast it to the type their road takes.
  int32_t code;  // the line road's result or the record's error code
  std::string text;
  bool referenceClockError = false;
  bool fileDevice = false;
  int32_t connectionType = ctUSB;
  // Scripted just when it is not mrOk, because the API answers mrOk by itself once its open
  // answers are used up.
  TMultiResultCode reopen = mrOk;  // answer to a reopen
  Events events;
  bool openAfter = true;
  bool referenceClockErrorAfter = false;
};

// GetReport is evaluated as an argument of this call, so its events are already in the log when
// the body starts. The checks are EXPECTs, so one bad row shows all its differences and the later
// rows still run.
void Check(const RetrievalCase& c, testing::TReportCounterSession& session, testing::TEventLog& events,
           bool returned) {
  // True is expected even for rows without events: a read that failed silently still counts as a
  // report, unlike an empty mrOk line.
  EXPECT_TRUE(returned) << c.name;
  EXPECT_EQ(events.Take(), c.events) << c.name;
  EXPECT_EQ(session.IsOpened(), c.openAfter) << c.name;
  EXPECT_EQ(session.GetReferenceClockError(), c.referenceClockErrorAfter) << c.name;
}

// In the rows, error 21 leaves the session open and error 22 goes with a close. Traced for
// writeErrorReopenFails: mrWriteError starts a reopen, "Open USB1" is logged, the open answers
// mrFailed, and error 22 carries the original "write failed" rather than the "no device" of the
// open; then the close events follow. During a reference clock error the text "Data transfer
// interrupted" is kept silent, while other texts are still told, and mrReconnected ends that error
// state.
TEST_F(CounterReportTest, EveryResultCodeOfTheLineRoadHasItsReaction) {
  const std::vector<RetrievalCase> cases = {
      {.name = "failed", .code = mrFailed, .text = "read failed", .events = {Error(21, "read failed")}},
      {.name = "failedDuringReferenceClockError",
       .code = mrFailed,
       .text = "read failed",
       .referenceClockError = true,
       .events = {Error(21, "read failed")},
       .referenceClockErrorAfter = true},
      {.name = "interruptedDuringReferenceClockError",
       .code = mrFailed,
       .text = "Data transfer interrupted",
       .referenceClockError = true,
       .events = {},
       .referenceClockErrorAfter = true},
      {.name = "failedWithoutText", .code = mrFailed, .text = "", .events = {}},
      {.name = "writeErrorReopened",
       .code = mrWriteError,
       .text = "write failed",
       .events = Then(kReopened, {Error(21, "write failed")})},
      {.name = "writeErrorReopenFails",
       .code = mrWriteError,
       .text = "write failed",
       .reopen = mrFailed,
       .events = Then({"Open USB1", Error(22, "write failed")}, kClosed),
       .openAfter = false},
      {.name = "serverDownReopened",
       .code = mrServerDown,
       .text = "server down",
       .events = Then(kReopened, {Error(21, "server down")})},
      {.name = "hardwareFault",
       .code = mrHardwareFault,
       .text = "fault",
       .events = Then({Error(22, "fault")}, kClosed),
       .openAfter = false},
      {.name = "notConnectedFile",
       .code = mrNotConnected,
       .text = "End of file",
       .fileDevice = true,
       .events = Then({Info(71, "End of file")}, kClosed),
       .openAfter = false},
      {.name = "notConnectedUsb",
       .code = mrNotConnected,
       .text = "unplugged",
       .events = {Error(21, "unplugged")}},
      {.name = "ignored",
       .code = mrIgnored,
       .text = "Command FiFo full",
       .events = {Error(76, "Command FiFo full")}},
      {.name = "reconnected",
       .code = mrReconnected,
       .text = "reconnected",
       .referenceClockError = true,
       .events = {Error(31, "reconnected"), "UpdateSession 1 False 16 'reconnected'"}},
      {.name = "recovered", .code = mrRecovered, .text = "link back", .events = {Info(23, "link back")}},
      {.name = "exception", .code = mrException, .text = "boom", .events = {Error(21, "boom")}},
      {.name = "two", .code = 2, .text = "x", .events = {}},
      {.name = "bufferTooSmall", .code = mrBufferTooSmall, .text = "x", .events = {}},
      {.name = "overflow", .code = mrOverflow, .text = "x", .events = {}},
      {.name = "sourceNotFound", .code = mrSourceNotFound, .text = "x", .events = {}},
      {.name = "notSupported", .code = mrNotSupported, .text = "x", .events = {}},
      {.name = "negative", .code = -1, .text = "x", .events = {}},
  };
  for (const RetrievalCase& c : cases) {
    // Each row gets a new session because a row may close it or change its flags, while the API,
    // settings and event log are shared by all rows.
    auto session = OpenedCounter();
    session->SetReferenceClockErrorValue(c.referenceClockError);
    // Assigned for each row, since the shared API would otherwise keep the value of the row
    // before. It decides between closing with an info and staying open with error 21 on
    // mrNotConnected.
    reportApi->FileDevice = c.fileDevice;
    // Queued after OpenedCounter, so that the first open succeeds and this answer is left for the
    // reopen.
    if (c.reopen != mrOk) reportApi->OpenAnswers.push_back({c.reopen, "no device"});
    // A time of -1 tells the scripted API to leave the caller's device time untouched.
    reportApi->Lines.push_back({static_cast<TMultiResultCode>(c.code), c.text, -1});
    Check(c, *session, *events, session->GetReport());
    // The API outlives the session, so an answer the row did not use up would otherwise be given
    // to the next row.
    reportApi->Lines.clear();
    reportApi->OpenAnswers.clear();
    session->CloseDevice(true);
    events->Take();
  }
}

// The same result code leaves a USB device open with error 21, as the table above shows; a network
// device gets error 22 and is closed.
TEST_F(CounterReportTest, ANetworkDeviceThatIsGoneIsClosed) {
  auto session = OpenedCounter("192.168.7.9", ctNetwork);
  reportApi->Lines.push_back({mrNotConnected, "peer gone", -1});
  EXPECT_TRUE(session->GetReport());
  // The local name hides the fixture's log already within its own initializer, so this-> is needed
  // to reach the member.
  const Events events = this->events->Take();
  // Stops the test here on an empty list, because front() of an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), Error(22, "peer gone"));
  EXPECT_FALSE(session->IsOpened());
}

// The reactions match those of the line road, but the codes are finer: the end of a file and a
// lost peer have codes of their own, so no row has to set the file-device answer or a network
// connection. A code without a reaction of its own, such as a request timeout, is told as error
// 21. The two no-error codes still count as a report, without events.
TEST_F(CounterReportTest, EveryErrorCodeOfTheRecordRoadHasItsReaction) {
  const std::vector<RetrievalCase> cases = {
      {.name = "noError", .code = Tavro_No_Err, .text = "x", .events = {}},
      {.name = "noErrorAscii", .code = Tavro_No_Err_ASCII, .text = "x", .events = {}},
      {.name = "recovered",
       .code = Tavro_No_Err_Recovered,
       .text = "link back",
       .events = {Info(23, "link back")}},
      {.name = "commandIgnored",
       .code = Tavro_CmdIgnored,
       .text = "Command FiFo full",
       .events = {Error(76, "Command FiFo full")}},
      {.name = "writeErrorReopened",
       .code = Tavro_WriteError,
       .text = "write failed",
       .events = Then(kReopenedStruct, {Error(21, "write failed")})},
      {.name = "writeErrorReopenFails",
       .code = Tavro_WriteError,
       .text = "write failed",
       .reopen = mrFailed,
       .events = Then({"Open USB1", Error(22, "write failed")}, kClosed),
       .openAfter = false},
      {.name = "serverDownReopened",
       .code = Tavro_Err_ServerDown,
       .text = "server down",
       .events = Then(kReopenedStruct, {Error(21, "server down")})},
      {.name = "notConnected",
       .code = Tavro_DeviceNotConnected,
       .text = "unplugged",
       .events = {Error(21, "unplugged")}},
      {.name = "hardwareFault",
       .code = Tavro_HardwareFault,
       .text = "fault",
       .events = Then({Error(22, "fault")}, kClosed),
       .openAfter = false},
      {.name = "exception", .code = Tavro_Err_Exception, .text = "boom", .events = {Error(21, "boom")}},
      {.name = "endOfFile",
       .code = Tavro_Err_EndOfFile,
       .text = "End of file",
       .events = Then({Info(71, "End of file")}, kClosed),
       .openAfter = false},
      {.name = "reconnected",
       .code = Tavro_Err_Reconnected,
       .text = "reconnected",
       .referenceClockError = true,
       .events = {Error(31, "reconnected"), "UpdateSession 1 False 16 'reconnected'"}},
      {.name = "disconnected",
       .code = Tavro_Err_Disconnected,
       .text = "peer gone",
       .events = Then({Error(22, "peer gone")}, kClosed),
       .openAfter = false},
      {.name = "other", .code = Tavro_Err_RequestTimeout, .text = "late", .events = {Error(21, "late")}},
      {.name = "otherDuringReferenceClockError",
       .code = Tavro_Err_RequestTimeout,
       .text = "late",
       .referenceClockError = true,
       .events = {Error(21, "late")},
       .referenceClockErrorAfter = true},
      {.name = "interruptedDuringReferenceClockError",
       .code = Tavro_Err_RequestTimeout,
       .text = "Data transfer interrupted",
       .referenceClockError = true,
       .events = {},
       .referenceClockErrorAfter = true},
  };
  // Without expert mode GetReport would take the line road, find no scripted line and return
  // false, and the rows would fail.
  settings->SetProfiMode(true);
  for (const RetrievalCase& c : cases) {
    auto session = OpenedCounter();
    session->SetReportStructValue(true);
    session->SetReferenceClockErrorValue(c.referenceClockError);
    if (c.reopen != mrOk) reportApi->OpenAnswers.push_back({c.reopen, "no device"});
    TTavro_ReportStruct record;
    // The record takes its error code as a byte, hence the narrowing cast.
    record.SetError(static_cast<uint8_t>(c.code), c.text);
    record.SetMs(-1);
    reportApi->Reports.push_back(record);
    Check(c, *session, *events, session->GetReport());
    reportApi->OpenAnswers.clear();
    session->CloseDevice(true);
    events->Take();
  }
}

TEST_F(CounterReportTest, TheRecordRoadNeedsExpertModeAndTheOption) {
  auto session = OpenedCounter();
  TTavro_ReportStruct record;
  record.SetMessage(0x7021, "");
  reportApi->Reports.push_back(record);
  // Both queues are filled before the first read, so the event that appears proves which road was
  // taken and the other answer stays waiting.
  reportApi->Lines.push_back({mrOk, "7F22: count failure", 5});

  // Option without expert mode: the line road.
  session->SetReportStructValue(true);
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(events->Take(), Events{testing::MessageText(0x7F22, "7F22: count failure", 1, true)});
  // The time scripted with the line, 5, reaches the session along with its text.
  EXPECT_EQ(session->GetDeviceMs(), 5);
  // The scripted lines are used up by now, so the API answers mrOk with an empty text.
  EXPECT_FALSE(session->GetReport()) << "an empty line is no report";

  settings->SetProfiMode(true);
  // The same open session changes roads at its next read, without a reopen, and finds the record
  // that has been waiting since the start.
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(events->Take(), Events{Info(0x7021, "")});
  EXPECT_FALSE(session->GetReport()) << "a record of kind None is no report";
}

TEST_F(CounterReportTest, ALineIsReadUpToItsFirstNulAndAt1023Characters) {
  auto session = OpenedCounter();
  // The NUL is added as a string of length 1, because inside the literal it would end the text and
  // "rest" would never get into the line.
  reportApi->Lines.push_back({mrOk, "7123: info" + std::string(1, '\0') + "rest", 7});
  reportApi->Lines.push_back({mrOk, "7123: " + std::string(2000, 'x'), 8});
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(events->Take(), Events{Info(0x7123, "7123: info")});
  EXPECT_TRUE(session->GetReport());
  const Events events = this->events->Take();
  ASSERT_EQ(events.size(), 1u);
  // The prefix "7123: " takes 6 of the 1023 characters, so 1017 of the 2000 x remain.
  EXPECT_EQ(events[0], Info(0x7123, "7123: " + std::string(1023 - 6, 'x')));
}

}  // namespace
}  // namespace zrv
