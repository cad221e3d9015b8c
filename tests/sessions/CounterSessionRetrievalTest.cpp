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

Events Then(Events first, const Events& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// What a USB counter's close tells.
const Events kClosed = {"I71:Disconnect", "Close", "UpdateSession 1 False 12 ''", "Notify nil"};
// A reopen of USB1 that works; the record road names itself in the message.
Events Reopened(const std::string& road = "") {
  return {"Open USB1",     "DecimalSeparator .",
          "Keep7016 True", Info(71, "Connected to: USB1" + road),
          "Notify nil",    "Send 01"};
}
const Events kReopened = Reopened();
const Events kReopenedStruct = Reopened(" ReportStruct");

struct RetrievalCase {
  const char* name;
  int32_t code;  // the line road's result or the record's error code
  std::string text;
  bool referenceClockError = false;
  bool fileDevice = false;
  int32_t connectionType = ctUSB;
  TMultiResultCode reopen = mrOk;  // answer to a reopen
  Events events;
  bool openAfter = true;
  bool referenceClockErrorAfter = false;
};

void Check(const RetrievalCase& c, testing::TReportCounterSession& session, testing::TEventLog& events,
           bool returned) {
  EXPECT_TRUE(returned) << c.name;
  EXPECT_EQ(events.Take(), c.events) << c.name;
  EXPECT_EQ(session.IsOpened(), c.openAfter) << c.name;
  EXPECT_EQ(session.GetReferenceClockError(), c.referenceClockErrorAfter) << c.name;
}

TEST_F(CounterReportTest, EveryResultCodeOfTheLineRoadHasItsReaction) {
  const std::vector<RetrievalCase> cases = {
      {"failed", mrFailed, "read failed", false, false, ctUSB, mrOk, {Error(21, "read failed")}},
      {"failedDuringReferenceClockError",
       mrFailed,
       "read failed",
       true,
       false,
       ctUSB,
       mrOk,
       {Error(21, "read failed")},
       true,
       true},
      {"interruptedDuringReferenceClockError",
       mrFailed,
       "Data transfer interrupted",
       true,
       false,
       ctUSB,
       mrOk,
       {},
       true,
       true},
      {"failedWithoutText", mrFailed, "", false, false, ctUSB, mrOk, {}},
      {"writeErrorReopened", mrWriteError, "write failed", false, false, ctUSB, mrOk,
       Then(kReopened, {Error(21, "write failed")})},
      {"writeErrorReopenFails", mrWriteError, "write failed", false, false, ctUSB, mrFailed,
       Then({"Open USB1", Error(22, "write failed")}, kClosed), false},
      {"serverDownReopened", mrServerDown, "server down", false, false, ctUSB, mrOk,
       Then(kReopened, {Error(21, "server down")})},
      {"hardwareFault", mrHardwareFault, "fault", false, false, ctUSB, mrOk,
       Then({Error(22, "fault")}, kClosed), false},
      {"notConnectedFile", mrNotConnected, "End of file", false, true, ctUSB, mrOk,
       Then({Info(71, "End of file")}, kClosed), false},
      {"notConnectedUsb", mrNotConnected, "unplugged", false, false, ctUSB, mrOk, {Error(21, "unplugged")}},
      {"ignored",
       mrIgnored,
       "Command FiFo full",
       false,
       false,
       ctUSB,
       mrOk,
       {Error(76, "Command FiFo full")}},
      {"reconnected",
       mrReconnected,
       "reconnected",
       true,
       false,
       ctUSB,
       mrOk,
       {Error(31, "reconnected"), "UpdateSession 1 False 16 'reconnected'"}},
      {"recovered", mrRecovered, "link back", false, false, ctUSB, mrOk, {Info(23, "link back")}},
      {"exception", mrException, "boom", false, false, ctUSB, mrOk, {Error(21, "boom")}},
      {"two", 2, "x", false, false, ctUSB, mrOk, {}},
      {"bufferTooSmall", mrBufferTooSmall, "x", false, false, ctUSB, mrOk, {}},
      {"overflow", mrOverflow, "x", false, false, ctUSB, mrOk, {}},
      {"sourceNotFound", mrSourceNotFound, "x", false, false, ctUSB, mrOk, {}},
      {"notSupported", mrNotSupported, "x", false, false, ctUSB, mrOk, {}},
      {"negative", -1, "x", false, false, ctUSB, mrOk, {}},
  };
  for (const RetrievalCase& c : cases) {
    auto session = OpenedCounter();
    session->SetReferenceClockErrorValue(c.referenceClockError);
    reportApi->FileDevice = c.fileDevice;
    if (c.reopen != mrOk) reportApi->OpenAnswers.push_back({c.reopen, "no device"});
    reportApi->Lines.push_back({static_cast<TMultiResultCode>(c.code), c.text, -1});
    Check(c, *session, *events, session->GetReport());
    reportApi->Lines.clear();
    reportApi->OpenAnswers.clear();
    session->CloseDevice(true);
    events->Take();
  }
}

TEST_F(CounterReportTest, ANetworkDeviceThatIsGoneIsClosed) {
  auto session = OpenedCounter("192.168.7.9", ctNetwork);
  reportApi->Lines.push_back({mrNotConnected, "peer gone", -1});
  EXPECT_TRUE(session->GetReport());
  const Events events = this->events->Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), Error(22, "peer gone"));
  EXPECT_FALSE(session->IsOpened());
}

TEST_F(CounterReportTest, EveryErrorCodeOfTheRecordRoadHasItsReaction) {
  const std::vector<RetrievalCase> cases = {
      {"noError", Tavro_No_Err, "x", false, false, ctUSB, mrOk, {}},
      {"noErrorAscii", Tavro_No_Err_ASCII, "x", false, false, ctUSB, mrOk, {}},
      {"recovered", Tavro_No_Err_Recovered, "link back", false, false, ctUSB, mrOk, {Info(23, "link back")}},
      {"commandIgnored",
       Tavro_CmdIgnored,
       "Command FiFo full",
       false,
       false,
       ctUSB,
       mrOk,
       {Error(76, "Command FiFo full")}},
      {"writeErrorReopened", Tavro_WriteError, "write failed", false, false, ctUSB, mrOk,
       Then(kReopenedStruct, {Error(21, "write failed")})},
      {"writeErrorReopenFails", Tavro_WriteError, "write failed", false, false, ctUSB, mrFailed,
       Then({"Open USB1", Error(22, "write failed")}, kClosed), false},
      {"serverDownReopened", Tavro_Err_ServerDown, "server down", false, false, ctUSB, mrOk,
       Then(kReopenedStruct, {Error(21, "server down")})},
      {"notConnected",
       Tavro_DeviceNotConnected,
       "unplugged",
       false,
       false,
       ctUSB,
       mrOk,
       {Error(21, "unplugged")}},
      {"hardwareFault", Tavro_HardwareFault, "fault", false, false, ctUSB, mrOk,
       Then({Error(22, "fault")}, kClosed), false},
      {"exception", Tavro_Err_Exception, "boom", false, false, ctUSB, mrOk, {Error(21, "boom")}},
      {"endOfFile", Tavro_Err_EndOfFile, "End of file", false, false, ctUSB, mrOk,
       Then({Info(71, "End of file")}, kClosed), false},
      {"reconnected",
       Tavro_Err_Reconnected,
       "reconnected",
       true,
       false,
       ctUSB,
       mrOk,
       {Error(31, "reconnected"), "UpdateSession 1 False 16 'reconnected'"}},
      {"disconnected", Tavro_Err_Disconnected, "peer gone", false, false, ctUSB, mrOk,
       Then({Error(22, "peer gone")}, kClosed), false},
      {"other", Tavro_Err_RequestTimeout, "late", false, false, ctUSB, mrOk, {Error(21, "late")}},
      {"otherDuringReferenceClockError",
       Tavro_Err_RequestTimeout,
       "late",
       true,
       false,
       ctUSB,
       mrOk,
       {Error(21, "late")},
       true,
       true},
      {"interruptedDuringReferenceClockError",
       Tavro_Err_RequestTimeout,
       "Data transfer interrupted",
       true,
       false,
       ctUSB,
       mrOk,
       {},
       true,
       true},
  };
  settings->SetProfiMode(true);
  for (const RetrievalCase& c : cases) {
    auto session = OpenedCounter();
    session->SetReportStructValue(true);
    session->SetReferenceClockErrorValue(c.referenceClockError);
    if (c.reopen != mrOk) reportApi->OpenAnswers.push_back({c.reopen, "no device"});
    TTavro_ReportStruct record;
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
  reportApi->Lines.push_back({mrOk, "7F22: count failure", 5});

  // Option without expert mode: the line road.
  session->SetReportStructValue(true);
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(events->Take(), Events{testing::MessageText(0x7F22, "7F22: count failure", 1, true)});
  EXPECT_EQ(session->GetDeviceMs(), 5);
  EXPECT_FALSE(session->GetReport()) << "an empty line is no report";

  settings->SetProfiMode(true);
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(events->Take(), Events{Info(0x7021, "")});
  EXPECT_FALSE(session->GetReport()) << "a record of kind None is no report";
}

TEST_F(CounterReportTest, ALineIsReadUpToItsFirstNulAndAt1023Characters) {
  auto session = OpenedCounter();
  reportApi->Lines.push_back({mrOk, "7123: info" + std::string(1, '\0') + "rest", 7});
  reportApi->Lines.push_back({mrOk, "7123: " + std::string(2000, 'x'), 8});
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(events->Take(), Events{Info(0x7123, "7123: info")});
  EXPECT_TRUE(session->GetReport());
  const Events events = this->events->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Info(0x7123, "7123: " + std::string(1023 - 6, 'x')));
}

}  // namespace
}  // namespace zrv
