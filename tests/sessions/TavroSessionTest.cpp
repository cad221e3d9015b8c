// The instrument session against a scripted source API: creation order and
// channel names, the result mapping of commands, opening and closing, the
// diagnostic and recording switches and the local TCP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "sessions/TavroSessionTestSupport.h"

namespace zrv {
namespace {

using testing::TavroSessionTest;
using testing::TTestTavroSession;

// Compares whole strings, so a caller must give the event exactly as logged: "StopServer" matches,
// while a prefix such as "Stop" finds nothing.
bool Contains(const std::vector<std::string>& events, const std::string& e) {
  return std::find(events.begin(), events.end(), e) != events.end();
}

// Counts exact matches, for tests where a second occurrence would be as wrong as none. The cast
// brings the signed difference type of std::count down to int, so that it compares with a plain
// literal.
int Count(const std::vector<std::string>& events, const std::string& e) {
  return static_cast<int>(std::count(events.begin(), events.end(), e));
}

// All names are read right after construction, so the prefix must take effect during creation. An
// empty prefix leaves the built-in "Tavro_", and virtual channels put a "V" in front of the whole
// name.
TEST_F(TavroSessionTest, SourceComesBeforeStoreAndChannelsTakeThePrefix) {
  struct Case {
    std::string prefix;
    std::string channel3;
    std::string virtual3;
  };
  // Both passes write to one shared log. The session of the first pass is destroyed after its
  // Take, so the second pass also relies on an unopened session logging nothing when it goes;
  // otherwise events[0] would not be "CreateSource".
  for (const Case& c : {Case{"", "Tavro_B3", "VTavro_B3"}, Case{"QMJ_", "QMJ_B3", "VQMJ_B3"}}) {
    auto session = MakeSession(LoadSettings(""), 1, c.prefix);
    // The this-> is needed: the local vector hides the fixture's member of the same name, even
    // inside its own initialiser.
    const std::vector<std::string> events = this->events->Take();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "CreateSource");
    EXPECT_EQ(events[1], "CreateDatamanager");
    // 41 is the handle that the scripted Multi_CreateSource returns, so the session must keep the
    // answer of the API and not its own index.
    EXPECT_EQ(session->GetMultiID(), 41);
    EXPECT_EQ(session->GetChannelData().GetName(3), c.channel3);
    EXPECT_EQ(session->GetVirtualChannelData().GetName(3), c.virtual3);
    // Cuts the "3" off the expected name and appends "24": "Tavro_B3" becomes "Tavro_B24". The
    // number is therefore not padded to a fixed width.
    EXPECT_EQ(session->GetChannelData().GetName(24), c.channel3.substr(0, c.channel3.size() - 1) + "24");
    EXPECT_EQ(session->AsTavro_SessionItem(), session.get());
    EXPECT_FALSE(session->GetChecked());
    EXPECT_EQ(session->GetDeviceMs(), -1);
    ASSERT_TRUE(session->GetClockAlarmDefs());
  }
}

// ---- Commands ----

struct SendCase {
  const char* name;
  // Has no effect in the throwing case, because the scripted API throws before it looks at the
  // result.
  TMultiResultCode result;
  // The scripted API copies this into the command buffer only when the result is not mrOk.
  std::string errorText;
  bool throws;
  // Expected return value of the direct SendCommand call at the end of the loop, not of
  // SetCommand.
  bool sent;
  std::vector<std::string> messages;  // after the "Send" event
  bool openAfter;
};

// Each case sends twice: SetCommand shows which messages follow the API call, then SendCommand
// shows the plain true or false. A refusal leaves the device open; an exception from the API
// closes it, with the full closing sequence in the log.
TEST_F(TavroSessionTest, SendCommandMapsTheSourceApiAnswer) {
  const std::string longText = std::string(1500, 'x');
  // Error texts are cut in two ways: 1500 characters come back as 1023, and a text with an
  // embedded NUL ends before it. The length 8 passed for "cut\0here" keeps the NUL and the tail in
  // the string; without it the constructor itself would stop at "cut" and the case would prove
  // nothing.
  const std::vector<SendCase> cases = {
      {"accepted", mrOk, "", false, true, {"I75:Cmd Interval 1s"}, true},
      {"refused",
       mrIgnored,
       "No connection, Command ignored: 29",
       false,
       false,
       {"E76:No connection, Command ignored: 29"},
       true},
      {"refusedLongText", mrFailed, longText, false, false, {"E76:" + std::string(1023, 'x')}, true},
      {"refusedWithNul", mrFailed, std::string("cut\0here", 8), false, false, {"E76:cut"}, true},
      {"throws",
       mrOk,
       "",
       true,
       false,
       {"E77:Send Command Failed: (std::logic_error) queue broken", "I71:Disconnect", "Close",
        "UpdateSession 1 False 12 ''", "Notify nil"},
       false},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = MakeSession(LoadSettings(""));
    session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
    ASSERT_EQ(session->OpenDevice(), "");
    // Drops the events of creation and opening, so that the comparison below starts with the send.
    events->Take();
    api->SendResult = c.result;
    api->SendError = c.errorText;
    api->SendThrows = c.throws;
    session->SetCommand("\x29", "Interval 1s");
    // The API logs the raw command before it answers, so this entry comes first in every case,
    // even when the call then throws.
    std::vector<std::string> expected = {"Send \x29"};
    expected.insert(expected.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(events->Take(), expected);
    EXPECT_EQ(session->IsOpened(), c.openAfter);

    api->SendResult = c.result;
    // After the throwing case the session is already closed and the API still set to throw; the
    // second send must return false and not let an exception out.
    EXPECT_EQ(session->SendCommand("\x29"), c.sent);
    events->Take();
  }
}

// ---- Opening and closing ----

TEST_F(TavroSessionTest, OpenReportsConnectionOrReturnsTheSourceText) {
  // The failed open reports through its return value alone: the log holds the API call but no
  // message. The same session then opens without new parameters.
  auto session = MakeSession(LoadSettings(""));
  session->SetOpenParams("COM7:9600", 1, 0xFFFF00, "");
  events->Take();
  api->OpenResult = mrFailed;
  // 27 counts the 19 characters before the NUL, the NUL itself and the 7 after it, so the tail
  // really reaches the session, which must cut it off.
  api->OpenError = std::string("Port COM7 not found\0garbage", 27);
  EXPECT_EQ(session->OpenDevice(), "Port COM7 not found");
  EXPECT_FALSE(session->IsOpened());
  EXPECT_EQ(events->Take(), std::vector<std::string>{"Open COM7:9600"});

  api->OpenResult = mrOk;
  EXPECT_EQ(session->OpenDevice(), "");
  EXPECT_TRUE(session->IsOpened());
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"Open COM7:9600", "I71:Connected to: COM7:9600"}));
}

TEST_F(TavroSessionTest, OpenStringLongerThanTheExchangeBufferIsRefused) {
  auto session = MakeSession(LoadSettings(""));
  // "DemoData " takes 9 characters and the filler 1014, together 1023, the longest string
  // accepted. One more "u" below makes 1024 and is refused.
  const std::string fits = "DemoData " + std::string(1023 - 9, 'u');
  session->SetOpenParams(fits, 8, 0xFFFF00, "");
  EXPECT_EQ(session->OpenDevice(), "");
  session->CloseDevice(true);
  events->Take();

  session->SetOpenParams(fits + "u", 8, 0xFFFF00, "");
  // Changing the open string logs a notice of its own; it is taken here so that the empty log
  // below speaks for OpenDevice alone.
  events->Take();
  EXPECT_EQ(session->OpenDevice(), "Open string too long: 1024 characters, at most 1023");
  EXPECT_FALSE(session->IsOpened());
  EXPECT_TRUE(events->Take().empty()) << "the source API must not see it";
}

TEST_F(TavroSessionTest, CloseRunsOnceAndCountsAFailedCloseAsClosed) {
  auto session = MakeSession(LoadSettings(""));
  // The expected log holds just the two creation events, so this close must neither call the API
  // nor send a notice.
  session->CloseDevice(true);
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"CreateSource", "CreateDatamanager"}))
      << "a session never opened closes nothing";

  session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
  ASSERT_EQ(session->OpenDevice(), "");
  events->Take();
  // The scripted API logs "Close" and then throws. The session turns that into an E71 message and
  // still runs the rest of the closing sequence, so the second CloseDevice finds nothing open and
  // adds no event.
  api->CloseThrows = true;
  session->CloseDevice(true);
  session->CloseDevice(true);
  EXPECT_EQ(events->Take(),
            (std::vector<std::string>{"I71:Disconnect", "Close", "E71:Disconnect failed: port vanished",
                                      "UpdateSession 1 False 12 ''", "Notify nil"}));
  EXPECT_FALSE(session->IsOpened());
}

// Whichever thread comes first does the whole close; the other must add neither a second API call
// nor a second notice.
TEST_F(TavroSessionTest, ClosesFromTwoThreadsCloseTheSourceOnce) {
  auto session = MakeSession(LoadSettings(""));
  session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
  // Repeated because a single round may happen to run the two closes one after the other. Each
  // round opens the session again, so a close must also leave it fit for reopening.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(session->OpenDevice(), "");
    events->Take();
    std::thread reportThread([&] { session->CloseDevice(true); });
    session->CloseDevice(true);
    // The join must come before Take, or events of the other thread could slip into the next
    // round.
    reportThread.join();
    const std::vector<std::string> e = events->Take();
    EXPECT_EQ(Count(e, "Close"), 1);
    EXPECT_EQ(Count(e, "Notify nil"), 1);
  }
}

// The connection type alone is not a visible change: it is stored without a notice.
TEST_F(TavroSessionTest, OpenParamsNotifyOnlyForVisibleChanges) {
  auto session = MakeSession(LoadSettings(""));
  session->SetOpenParams("DemoData", 8, 0xFFFF00, "Lab");
  EXPECT_EQ(events->Take().back(), "Notify self");
  struct Case {
    const char* name;
    std::string open;
    int32_t type;
    TColor color;
    std::string friendly;
    bool notified;
  };
  // The rows build on each other, each compared with the state the row before left. That is why
  // the type stays 4 after "typeOnly" and the new colour stays in the later rows; reordering them
  // changes what each one tests.
  for (const Case& c : {Case{"same", "DemoData", 8, 0xFFFF00, "Lab", false},
                        Case{"typeOnly", "DemoData", 4, 0xFFFF00, "Lab", false},
                        Case{"colour", "DemoData", 4, 0x00FF00, "Lab", true},
                        Case{"name", "DemoData", 4, 0x00FF00, "Bench", true},
                        Case{"openString", "COM1:9600", 4, 0x00FF00, "Bench", true}}) {
    session->SetOpenParams(c.open, c.type, c.color, c.friendly);
    EXPECT_EQ(Contains(events->Take(), "Notify self"), c.notified) << c.name;
  }
  // Proves that the type from the "typeOnly" row was taken although no notice went out.
  EXPECT_EQ(session->GetConnectionType(), 4);
}

// ---- Diagnostic and recording switches ----

TEST_F(TavroSessionTest, DebugModesSwitchTheSourceLog) {
  struct Case {
    int32_t mode;
    std::string error;
    std::vector<std::string> calls;
    // Mode expected afterwards, in the getter and in the settings. It equals the requested mode
    // except in the row with an error, where the earlier mode 1 stays.
    int32_t stored;
  };
  // The limit call comes first in every mode. Mode 0 switches the full log off, 1 turns on the
  // error log, 2 the full log, and 3 makes no further call but is still stored. The name "B" goes
  // with session index 1.
  const std::vector<Case> cases = {
      {0, "", {"DllLogLimit 2 0", "DllLog False B"}, 0},
      {1, "", {"DllLogLimit 2 0", "DllErrorLog True B"}, 1},
      {2, "", {"DllLogLimit 2 0", "DllLog True B"}, 2},
      {3, "", {"DllLogLimit 2 0"}, 3},
      {2, "Log file not created", {"DllLogLimit 2 0", "DllLog True B"}, 1},
  };
  auto settings = LoadSettings("");
  auto session = MakeSession(settings);
  // The argument is the key prefix for this session: later switches are saved under it, for
  // example as "Session_1_Debug_Log".
  session->ReadSettings("Session_1_");
  ASSERT_EQ(session->GetDebugLog(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Sets a known mode before each row, so that the refused switch to 2 has a 1 to fall back on.
    // LogError must be empty here, which the clear at the end of the loop ensures.
    session->Debug(1);
    events->Take();
    api->LogError = c.error;
    EXPECT_EQ(session->Debug(c.mode), c.error);
    EXPECT_EQ(events->Take(), c.calls);
    EXPECT_EQ(session->GetDebugLog(), c.stored);
    EXPECT_EQ(Value(*settings, "Session_1_Debug_Log"), std::to_string(c.stored));
    api->LogError.clear();
  }
}

// Each switch is tried with a refusing and an accepting API. Getter and saved setting may only
// move when the API accepts.
TEST_F(TavroSessionTest, RefusedSwitchesAreNotStored) {
  auto settings = LoadSettings("");
  auto session = MakeSession(settings);
  session->ReadSettings("Session_1_");

  api->FlagsResult = mrSourceNotFound;
  session->DebugFlags(false, false);
  EXPECT_TRUE(session->GetDebugReport());
  EXPECT_TRUE(session->GetDebugLowLevel());
  api->FlagsResult = mrOk;
  session->DebugFlags(false, true);
  EXPECT_FALSE(session->GetDebugReport());
  EXPECT_EQ(Value(*settings, "Session_1_Debug_Report"), "False");

  events->Take();
  session->SetDebugStream(1);
  EXPECT_EQ(events->Take(), std::vector<std::string>{"StreamLog True B True"});
  EXPECT_EQ(Value(*settings, "Session_1_Debug_Stream"), "1");
  // For the log calls a non-empty text is the refusal, unlike the flags and recordings, which
  // answer with a result code.
  api->LogError = "no folder";
  session->SetDebugStream(2);
  EXPECT_EQ(session->GetDebugStream(), 1);
  EXPECT_EQ(Value(*settings, "Session_1_Debug_Stream"), "1");
  api->LogError.clear();

  api->SaveResult = mrNotConnected;
  session->SetSaveBinaryData(true);
  session->SetSaveReportData(true);
  EXPECT_FALSE(session->GetSaveBinaryData());
  EXPECT_FALSE(session->GetSaveReportData());
  api->SaveResult = mrOk;
  session->SetSaveBinaryData(true);
  session->SetSaveReportData(true);
  EXPECT_TRUE(session->GetSaveBinaryData());
  EXPECT_TRUE(session->GetSaveReportData());
  api->SaveResult = mrNotConnected;
  session->SetSaveBinaryData(true);
  EXPECT_TRUE(session->GetSaveBinaryData()) << "a refused start keeps a running recording";
  // Stopping works while SaveResult still refuses, because the scripted stop calls do not use it.
  session->SetSaveBinaryData(false);
  session->SetSaveReportData(false);
  EXPECT_FALSE(session->GetSaveBinaryData());
  EXPECT_FALSE(session->GetSaveReportData());
  // Holds everything since the Take after the first stream switch, refused attempts included, so
  // the checks ask only whether an event occurred and not how often.
  const std::vector<std::string> e = events->Take();
  EXPECT_TRUE(Contains(e, "SaveBinary B"));
  EXPECT_TRUE(Contains(e, "StopBinary"));
  EXPECT_TRUE(Contains(e, "StopReport"));
}

TEST_F(TavroSessionTest, DebugPathKeepsTheFolderOnlyWhenTheSourceTookIt) {
  auto session = MakeSession(LoadSettings(""));
  EXPECT_EQ(session->SetDebugPath(dir.File("dbg")), "");
  EXPECT_EQ(session->GetDebugPath(), dir.File("dbg")) << "kept as given";
  api->PathError = "No write permission";
  EXPECT_EQ(session->SetDebugPath("/proc/none"), "No write permission");
  EXPECT_EQ(session->GetDebugPath(), dir.File("dbg"));
  // With the refusal cleared, only the length can reject the next path. It has 1 + 1100 = 1101
  // characters, and the empty log shows that it never reached the API.
  api->PathError.clear();
  events->Take();
  EXPECT_EQ(session->SetDebugPath("/" + std::string(1100, 'p')),
            "Path too long: 1101 characters, at most 1023");
  EXPECT_TRUE(events->Take().empty());
}

// ---- Local TCP server ----

TEST_F(TavroSessionTest, LocalServerStartsOnTheSystemsPortAndRefusesAPortChange) {
  auto settings = LoadSettings("");
  auto session = MakeSession(settings);
  session->ReadSettings("Session_1_");
  events->Take();

  // Port 0 leaves the choice to the API, which writes 50123 back. The session must keep and save
  // that number, not the 0 it was asked for.
  EXPECT_TRUE(session->SetLocalTcpServer(true, 0));
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"StartServer 0", "StoreLocalServer True",
                                                      "I82:Local TCP Server running on port 50123"}));
  EXPECT_TRUE(session->GetChecked());
  EXPECT_EQ(session->GetLocalTcpServerPort(), 50123);
  EXPECT_EQ(Value(*settings, "Session_1_RunLocalTcpServer"), "True");
  EXPECT_EQ(Value(*settings, "Session_1_LocalTcpServerPort"), "50123");

  // While the server runs, another port is refused without any effect on server, stored port or
  // settings.
  EXPECT_FALSE(session->SetLocalTcpServer(true, 4000));
  EXPECT_TRUE(events->Take().empty());
  EXPECT_EQ(session->GetLocalTcpServerPort(), 50123);
  EXPECT_TRUE(session->GetRunLocalTcpServer());
  EXPECT_EQ(Value(*settings, "Session_1_LocalTcpServerPort"), "50123");

  // Asking again for the running port succeeds but must not restart the server, hence the empty
  // log.
  EXPECT_TRUE(session->SetLocalTcpServer(true, 50123));
  EXPECT_TRUE(events->Take().empty());

  // Together with a stop, a new port is accepted and saved for a later start.
  EXPECT_TRUE(session->SetLocalTcpServer(false, 4000));
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"StopServer", "I82:Local TCP Server stopped",
                                                      "StoreLocalServer False"}));
  EXPECT_FALSE(session->GetChecked());
  EXPECT_EQ(Value(*settings, "Session_1_RunLocalTcpServer"), "False");
  EXPECT_EQ(Value(*settings, "Session_1_LocalTcpServerPort"), "4000");

  // Not running: a new port is just taken.
  EXPECT_TRUE(session->SetLocalTcpServer(false, 4001));
  EXPECT_EQ(Value(*settings, "Session_1_LocalTcpServerPort"), "4001");
  EXPECT_TRUE(events->Take().empty());
}

TEST_F(TavroSessionTest, LocalServerFailuresAreReportedAndCountAsStopped) {
  auto session = MakeSession(LoadSettings(""));
  events->Take();
  api->StartResult = mrFailed;
  api->ServerError = "Address already in use";
  // True here means that the request was taken, not that the server runs; GetChecked tells the
  // latter.
  EXPECT_TRUE(session->SetLocalTcpServer(true, 7000));
  EXPECT_FALSE(session->GetChecked());
  EXPECT_EQ(events->Take().back(), "E81:Local TPC Server Error: Address already in use");

  // ServerError still holds the old text, yet the start counts as good: the result code decides,
  // and the text matters only after a failure.
  api->StartResult = mrOk;
  session->StartLocalTcpServer();
  ASSERT_TRUE(session->GetChecked());
  events->Take();
  // Even when the API fails to stop the server, the session reports the error, tells the store
  // that it is off and makes no second attempt.
  api->StopResult = mrFailed;
  api->ServerError = "close failed";
  session->StopLocalTcpServer();
  EXPECT_FALSE(session->GetChecked());
  EXPECT_EQ(events->Take(),
            (std::vector<std::string>{"StopServer", "E81:Local TPC Server Error: close failed",
                                      "StoreLocalServer False"}));
  session->StopLocalTcpServer();
  EXPECT_TRUE(events->Take().empty()) << "nothing to stop";
}

TEST_F(TavroSessionTest, CloseStopsTheServerOnlyWhenAsked) {
  auto session = MakeSession(LoadSettings(""));
  session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
  // The order matters: the first pass leaves the server running, so in the second one
  // SetLocalTcpServer finds it on the same port and the close has a server to stop.
  for (bool stopServer : {false, true}) {
    ASSERT_EQ(session->OpenDevice(), "");
    session->SetLocalTcpServer(true, 7000);
    events->Take();
    session->CloseDevice(stopServer);
    EXPECT_EQ(Contains(events->Take(), "StopServer"), stopServer);
    EXPECT_EQ(session->GetChecked(), !stopServer);
  }
}

TEST_F(TavroSessionTest, DestructionStopsTheServerAndClosesTheDevice) {
  auto session = MakeSession(LoadSettings(""));
  session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
  ASSERT_EQ(session->OpenDevice(), "");
  session->SetLocalTcpServer(true, 7000);
  events->Take();
  // The log outlives the session because the fixture shares ownership of it, so events from the
  // destructor can still be read.
  session.reset();
  const std::vector<std::string> e = events->Take();
  EXPECT_EQ(Count(e, "StopServer"), 1);
  EXPECT_EQ(Count(e, "Close"), 1);
}

}  // namespace
}  // namespace zrv
