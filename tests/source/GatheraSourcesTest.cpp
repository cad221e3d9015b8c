// The source API's source list, options, connections, commands, tools data,
// device functions and text limits.
#include <fmt/format.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "source/GatheraTestSupport.h"
#include "transport_local/Tavro_SimulFrames.h"

namespace zrv::gathera_test {
namespace {

using gathera_detail::State;

// Find's result is dereferenced without a check, so pass only the number of an existing source. It
// lets the tests look at settings inside the source that they can't read through a Multi_ routine.
TSourceItem& SourceOf(int32_t multiID) {
  return *State().Find(multiID)->Source;
}

// ---------------------------------------------------------------------------
// Source list and options

using GatheraSourceListTest = GatheraFixture;

// The count includes source 0, so after two creations it is 3 while the highest number is 2.
TEST_F(GatheraSourceListTest, SourceZeroExistsAtStartAndNumbersFollowCreation) {
  EXPECT_EQ(Multi_SourceCount(), 1);
  EXPECT_EQ(Multi_CreateSource(), 1);
  EXPECT_EQ(Multi_CreateSource(), 2);
  EXPECT_EQ(Multi_SourceCount(), 3);
  // The number the source object holds must equal the one under which the state finds it.
  EXPECT_EQ(SourceOf(2).GetMultiID(), 2);
  EXPECT_EQ(Multi_GetLibraryVersion(), "21.2.4 26-06-03");

  // A new start begins again at source 0.
  Gathera_Finalize();
  EXPECT_EQ(Multi_SourceCount(), 1);
  EXPECT_EQ(Multi_CreateSource(), 1);
}

TEST_F(GatheraSourceListTest, ExpertModeReachesSourcesCreatedBeforeAndAfter) {
  const int32_t before = Multi_CreateSource();
  // An unrelated option number must leave the flag off, which shows that the later change comes
  // from kOptionExpertMode itself and not from just any call.
  Multi_SetOption(4712);
  EXPECT_FALSE(SourceOf(0).DecoderState().AllowMode6);
  EXPECT_FALSE(SourceOf(before).DecoderState().AllowMode6);

  Multi_SetOption(kOptionExpertMode);
  const int32_t after = Multi_CreateSource();
  // Source 0 and source 1 existed before the option was set and source 2 came after it, so the
  // option must be applied at once and also remembered. It must not switch on Opt7019 along with
  // it.
  for (int32_t id : {0, before, after}) {
    EXPECT_TRUE(SourceOf(id).DecoderState().AllowMode6) << id;
    EXPECT_FALSE(SourceOf(id).GetOpt7019()) << id;
  }
  Multi_SetOption(kOptionOpt7019);
  const int32_t last = Multi_CreateSource();
  for (int32_t id : {0, before, after, last}) EXPECT_TRUE(SourceOf(id).GetOpt7019()) << id;
}

// The event has to be set before Multi_CreateSource, because the test relies on the new source
// picking it up at creation and handing it to its device.
TEST_F(GatheraSourceListTest, SourcesGetTheReceiveEventSetBeforeTheirCreation) {
  TTavro_Event event("shared");
  Multi_SetReceiveEvent(&event, false);
  const int32_t id = Multi_CreateSource();
  std::string buffer = "DemoData";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk);
  // The device's buffer sets the shared event when bytes arrive.
  event.ResetEvent();
  ASSERT_TRUE(DeviceOf(id)->Feed("x"));
  // A wait of 0 ms only looks at the event, so Feed must have set it by the time it returns.
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  // The event is a local variable. The connection is closed first and the event is then withdrawn,
  // so that neither a device nor a later source refers to it after the test.
  Multi_CloseConnection(id);
  Multi_SetReceiveEvent(nullptr, true);
}

TEST_F(GatheraSourceListTest, ProcessWideSwitchesAndDeviceInformation) {
  // Different values for the two arguments would reveal a swap: the first reaches GetSimulateLRT,
  // the second GetSimulateVKP.
  Multi_SetSimulatorOptions(false, true);
  EXPECT_FALSE(GetSimulateLRT());
  EXPECT_TRUE(GetSimulateVKP());
  Multi_SetSimulatorOptions(true, true);
  EXPECT_TRUE(GetSimulateLRT());

  TTavro_DeviceInfo info;
  info.SetSerialNumber(90817);
  TavroDeviceInfoList().AddInfo(info);
  const std::optional<TTavro_DeviceInfo> found = Multi_GetDeviceInfo(90817);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->GetSerialNumber(), 90817);
  // The neighbouring number was not added by this test, so the lookup must match exactly and
  // answer with an empty optional.
  EXPECT_FALSE(Multi_GetDeviceInfo(90818).has_value());
}

// ---------------------------------------------------------------------------
// Invalid numbers: every routine answers -1 and the current count alike.

struct InvalidCase {
  // Used only in the failure trace, to name the table row.
  const char* routine;
  // Holds the expectations for one routine and is run once for each invalid number.
  std::function<void(int32_t id)> check;
};

// Routines with a text buffer put the not-found text there, actions return mrSourceNotFound, and
// plain queries return a neutral value of their own, such as 0, -1, 255 or false. A new routine
// that takes a source number needs a row here.
TEST_F(GatheraSourceListTest, InvalidNumbersGiveEachRoutinesDefault) {
  // The text depends on the number, for example "Source-ID -1 not found", so it is built anew on
  // each run of a check.
  auto notFound = [](int32_t id) { return SourceNotFoundText(id); };
  const std::vector<InvalidCase> cases = {
      {"OpenConnectionEx",
       [&](int32_t id) {
         // The buffer carries the connection string in and the error text out, so each check
         // starts with a fresh one.
         std::string b = "DemoData";
         EXPECT_EQ(Multi_OpenConnectionEx(id, b, false, false), mrSourceNotFound);
         EXPECT_EQ(b, notFound(id));
       }},
      {"OpenConnectionContextTool",
       [&](int32_t id) {
         std::string b = "DemoData";
         EXPECT_EQ(Multi_OpenConnectionContextTool(id, b, true), mrSourceNotFound);
         EXPECT_EQ(b, notFound(id));
       }},
      {"CloseConnection", [](int32_t id) { Multi_CloseConnection(id); }},
      {"SetServerIPforPeer",
       [&](int32_t id) {
         // The address is well formed, so the call can fail only because of the number.
         std::string b = "10.0.0.1";
         EXPECT_EQ(Multi_SetServerIPforPeer(id, b), mrSourceNotFound);
         EXPECT_EQ(b, notFound(id));
       }},
      {"GetActualDevice", [](int32_t id) { EXPECT_FALSE(Multi_GetActualDevice(id)); }},
      {"GetDllLogFileName", [&](int32_t id) { EXPECT_EQ(Multi_GetDllLogFileName(id), notFound(id)); }},
      {"DebugFlags", [](int32_t id) { EXPECT_EQ(Multi_DebugFlags(id, true, true), mrSourceNotFound); }},
      {"SetDllLogLimit", [](int32_t id) { EXPECT_EQ(Multi_SetDllLogLimit(id, 1, 1000), mrSourceNotFound); }},
      {"SetDecimalSeparator",
       [](int32_t id) { EXPECT_EQ(Multi_SetDecimalSeparator(id, ','), mrSourceNotFound); }},
      {"SetKeep7016Timestamps",
       [](int32_t id) { EXPECT_EQ(Multi_SetKeep7016Timestamps(id, true), mrSourceNotFound); }},
      {"GetServerPort", [](int32_t id) { EXPECT_EQ(Multi_GetServerPort(id), 0); }},
      {"GetServerAddress", [](int32_t id) { EXPECT_EQ(Multi_GetServerAddress(id), ""); }},
      {"GetUserID", [](int32_t id) { EXPECT_EQ(Multi_GetUserID(id), 255); }},
      {"IsFileDevice", [](int32_t id) { EXPECT_FALSE(Multi_IsFileDevice(id)); }},
      {"GetHardFeature", [](int32_t id) { EXPECT_EQ(Multi_GetHardFeature(id), 0); }},
      {"GetFirmwareVersion", [](int32_t id) { EXPECT_EQ(Multi_GetFirmwareVersion(id), -1); }},
      {"GetSerialNumber", [](int32_t id) { EXPECT_EQ(Multi_GetSerialNumber(id), -1); }},
      {"GetDeviceStartState", [](int32_t id) { EXPECT_EQ(Multi_GetDeviceStartState(id), 0); }},
      {"GetCalibFactor", [](int32_t id) { EXPECT_EQ(Multi_GetCalibFactor(id), 0); }},
      {"GetPendingCommands", [](int32_t id) { EXPECT_EQ(Multi_GetPendingCommands(id), 0); }},
      {"GetStatistics",
       [](int32_t id) {
         TTavro_Statistics s;
         // A stale value goes in to prove that the structure is reset even though no source was
         // found.
         s.TotalBytes = 99;
         Multi_GetStatistics(s, id);
         EXPECT_EQ(s.TotalBytes, 0);
         EXPECT_EQ(s.DeviceMs, -1);
       }},
      {"GetReportEx",
       [&](int32_t id) {
         std::string t = "old";
         // Both outputs start with marker values: the text must be replaced, while the time must
         // stay at -7.
         int64_t ms = -7;
         EXPECT_EQ(Multi_GetReportEx(id, t, ms), mrSourceNotFound);
         EXPECT_EQ(t, notFound(id));
         EXPECT_EQ(ms, -7);
       }},
      {"GetReportStruct",
       [&](int32_t id) {
         // This routine's result isn't looked at here; the caller learns of the failure from the
         // structure's kind, error number and text.
         TTavro_ReportStruct r;
         Multi_GetReportStruct(r, id);
         EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Error);
         EXPECT_EQ(r.Error, Tavro_Err_SourceNotFound);
         EXPECT_EQ(r.GetErrorText(), notFound(id));
       }},
      {"SendCommand",
       [&](int32_t id) {
         std::string b = "x";
         EXPECT_EQ(Multi_SendCommand(id, b), mrSourceNotFound);
         EXPECT_EQ(b, notFound(id));
       }},
      {"GetToolsData",
       [&](int32_t id) {
         std::string d;
         EXPECT_EQ(Multi_GetToolsData(id, d), mrSourceNotFound);
         EXPECT_EQ(d, notFound(id));
       }},
      {"ReadToolsData",
       [&](int32_t id) {
         std::string d;
         // The return value is a byte count on success, so failures are negative: -10 for an
         // unknown number, and -7 for a source without a connection.
         EXPECT_EQ(Multi_ReadToolsData(id, 4, d), -10);
         EXPECT_EQ(d, notFound(id));
       }},
      {"SetCalibrationDataString",
       [](int32_t id) { EXPECT_EQ(Multi_SetCalibrationDataString(id, "1;2"), mrSourceNotFound); }},
      {"CheckReadFHRData", [](int32_t id) { EXPECT_EQ(Multi_CheckReadFHRData(id), mrSourceNotFound); }},
      {"ReadFHRData", [](int32_t id) { EXPECT_EQ(Multi_ReadFHRData(id), mrSourceNotFound); }},
      {"SetFHRDataString", [](int32_t id) { EXPECT_EQ(Multi_SetFHRDataString(id, ""), mrSourceNotFound); }},
      {"RequestConnectedUser",
       [](int32_t id) { EXPECT_EQ(Multi_RequestConnectedUser(id), mrSourceNotFound); }},
      {"ResetDevice", [](int32_t id) { EXPECT_EQ(Multi_ResetDevice(id), mrSourceNotFound); }},
      {"SimulateDataLoss", [](int32_t id) { EXPECT_EQ(Multi_SimulateDataLoss(id), mrSourceNotFound); }},
  };
  Multi_CreateSource();
  // With sources 0 and 1 present the count is 2, so 2 is the first number past the end and catches
  // a bound check that is off by one. The two extremes catch arithmetic on the number before it is
  // checked.
  for (const int32_t id : {-1, Multi_SourceCount(), INT32_MIN, INT32_MAX}) {
    for (const InvalidCase& c : cases) {
      // A failure inside a lambda points only at its table row, so the trace adds the number that
      // was used.
      SCOPED_TRACE(std::string(c.routine) + "(" + std::to_string(id) + ")");
      c.check(id);
    }
  }
  // None of the calls may create a source as a side effect.
  EXPECT_EQ(Multi_SourceCount(), 2);
}

// ---------------------------------------------------------------------------
// Connections

using GatheraConnectionTest = GatheraFixture;

TEST_F(GatheraConnectionTest, OpenLeavesTheBufferAndReopenFreesTheOldDeviceFirst) {
  const int32_t id = Multi_CreateSource();
  std::string buffer = "DemoData";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk);
  EXPECT_EQ(buffer, "DemoData");
  EXPECT_EQ(*Alive, 1);
  ASSERT_TRUE(Multi_GetActualDevice(id));

  int aliveAtCreation = -1;
  // LineDevice counts itself in its constructor and Prepare runs right after that. A value of 1
  // therefore means the old device was already destroyed, 2 would mean both existed at once, and
  // -1 that no device was created.
  Prepare = [&](LineDevice&) { aliveAtCreation = *Alive; };
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk);
  EXPECT_EQ(aliveAtCreation, 1);  // only the new one
  EXPECT_EQ(*Alive, 1);

  Multi_CloseConnection(id);
  // Closing must destroy the device, not merely disconnect it.
  EXPECT_EQ(*Alive, 0);
  EXPECT_FALSE(Multi_GetActualDevice(id));
}

TEST_F(GatheraConnectionTest, FailedOpensReturnTheirReasonAndLogIt) {
  TempDir root;
  // The empty folder keeps the serial ports of the machine running the test out of the search; the
  // fixture's TearDown sets the root back.
  SetSerialPortRoot(root.Path());  // no serial ports, no USB enumerator
  const int32_t id = Multi_CreateSource();
  // Log lines reach the file only from here on, so the capture must exist before the calls whose
  // lines are looked for.
  SourceLog log(id);

  // This string already fails while it is being split, so no search for devices takes place and
  // the reason quotes the whole input.
  std::string buffer = ":abc";
  EXPECT_EQ(Multi_OpenConnection(id, buffer, false), mrFailed);
  EXPECT_EQ(buffer, "Invalid connection string: :abc");
  EXPECT_TRUE(log.Contains("SplitConnectionString: Invalid connection string: :abc"));
  EXPECT_TRUE(log.Contains(fmt::format("Multi_OpenConnectionEx({}): Invalid connection string: :abc", id)));

  // Here the string is valid and its parts are logged, with an empty baud rate; it is the search
  // that finds nothing.
  buffer = "ttyNOTHERE USERID=2";
  EXPECT_EQ(Multi_OpenConnection(id, buffer, false), mrFailed);
  EXPECT_EQ(buffer, "No Tavro Devices found");
  EXPECT_TRUE(log.Contains("Multi_OpenConnection_i: UserID=2, Port=ttyNOTHERE, Baud="));
  EXPECT_TRUE(log.Contains("Multi_OpenConnection_i: No Tavro Devices found"));
  EXPECT_FALSE(Multi_GetActualDevice(id));

  // A failed open leaves the source closed, also when it was open before.
  buffer = "DemoData";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk);
  buffer = "tcp:host.example:1";
  EXPECT_EQ(Multi_OpenConnection(id, buffer, false), mrFailed);
  EXPECT_EQ(buffer, "Invalid TCP-Server address: tcp:host.example:1");
  // The old device is gone although the new string was refused for its address alone.
  EXPECT_EQ(*Alive, 0);
}

TEST_F(GatheraConnectionTest, ServerAddressForPeerIsCheckedBeforeItIsKept) {
  const int32_t id = Multi_CreateSource();
  SourceLog log(id);
  const struct {
    std::string text;
    TMultiResultCode result;
    std::string kept;  // the source's address afterwards
  } cases[] = {
      {"192.168.1.20", mrOk, "192.168.1.20"},
      {" 10.0.0.1 ", mrOk, "10.0.0.1"},
      {"10.0.0", mrFailed, "10.0.0.1"},
      {"10.0.0.256", mrFailed, "10.0.0.1"},
      {"host.example", mrFailed, "10.0.0.1"},
      {"   ", mrFailed, "10.0.0.1"},
      {"", mrOk, ""},
  };
  for (const auto& c : cases) {
    // The call may overwrite its argument, and the original text is still needed for the
    // comparison.
    std::string buffer = c.text;
    EXPECT_EQ(Multi_SetServerIPforPeer(id, buffer), c.result) << c.text;
    EXPECT_EQ(SourceOf(id).GetServerIPforPeer(), c.kept) << c.text;
    if (c.result == mrOk)
      EXPECT_EQ(buffer, c.text);
    else
      EXPECT_EQ(buffer, "Invalid IP string: " + c.text);
  }
  EXPECT_TRUE(log.Contains(fmt::format("Multi_SetServerIPforPeer({}): Invalid IP string: 10.0.0", id)));
}

TEST_F(GatheraConnectionTest, OptionsAndQueriesReachTheSourceAndItsDevice) {
  const int32_t id = OpenDemoSource();
  SourceLog log(id);
  EXPECT_EQ(Multi_DebugFlags(id, true, false), mrOk);
  EXPECT_TRUE(log.Contains(fmt::format("Multi_DebugFlags({}): ReportLog=True, LowLevelLog=False", id)));
  EXPECT_TRUE(SourceOf(id).GetReportLog());
  EXPECT_EQ(Multi_SetDecimalSeparator(id, ','), mrOk);
  EXPECT_EQ(SourceOf(id).GetFormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(Multi_SetKeep7016Timestamps(id, true), mrOk);
  EXPECT_TRUE(SourceOf(id).DecoderState().Keep7016Timestamps);
  EXPECT_EQ(Multi_SetDllLogLimit(id, 2, 4096), mrOk);
  // Only the second argument matters here: 2 is accepted, while 3 is ignored rather than reported
  // as a failure.
  EXPECT_EQ(Multi_SetDllLogLimit(id, 3, 4096), mrIgnored);

  LineDevice* device = DeviceOf(id);
  ASSERT_NE(device, nullptr);
  // The values are changed after the opening, so the queries below must ask the device and not
  // repeat something read when it was opened.
  device->SetHardFeature(0x4001);
  device->SetSerialNumberValue(1234567);
  device->SetFirmwareVersionNumber(66);
  device->SetCFUserID(3);
  EXPECT_EQ(Multi_GetHardFeature(id), 0x4001);
  EXPECT_EQ(Multi_GetSerialNumber(id), 1234567);
  EXPECT_EQ(Multi_GetFirmwareVersion(id), 66);
  EXPECT_EQ(Multi_GetUserID(id), 3);
  EXPECT_TRUE(Multi_IsFileDevice(id));  // a text-line replay device
  EXPECT_EQ(Multi_GetCalibFactor(id), 1000);
  // A device without a server gives the same 0 and empty text as an unknown source number, so
  // these answers alone don't tell the two cases apart.
  EXPECT_EQ(Multi_GetServerPort(id), 0);
  EXPECT_EQ(Multi_GetServerAddress(id), "");
  EXPECT_EQ(Multi_GetDllLogFileName(id), LogGetFileName(SourceOf(id).LogId()));

  Multi_CloseConnection(id);
  EXPECT_TRUE(log.Contains(fmt::format("Multi_CloseConnection({})", id)));
  // The source still exists after closing, yet the queries fall back to the defaults they give for
  // an unknown number.
  EXPECT_EQ(Multi_GetUserID(id), 255);
  EXPECT_EQ(Multi_GetFirmwareVersion(id), -1);
  EXPECT_FALSE(Multi_IsFileDevice(id));
}

TEST_F(GatheraConnectionTest, ADeviceFaultWhileFetchingComesBackAsAnAnswerAndFreesTheRequest) {
  // The callback runs on the reading thread, hence the atomic flag.
  std::atomic<bool> fail{true};
  Prepare = [&fail](LineDevice& device) {
    device.Repeat = "7015;1";
    device.OnRead = [&fail] {
      // The exchange lets only the first read throw. Later reads go on to return the Repeat line,
      // so the second poll can succeed.
      if (fail.exchange(false)) throw std::runtime_error("device fault");
    };
  };
  const int32_t id = OpenDemoSource();
  SourceLog log(id);
  std::string text;
  int64_t ms = -1;
  // The source turns a fault of its device into an answer of its own.
  EXPECT_EQ(Multi_GetReportEx(id, text, ms), mrException);
  EXPECT_EQ(text, "ProcessString failed: EXCEP(std::runtime_error) device fault");
  EXPECT_TRUE(log.Contains("GetReport ProcessString failed"));
  // The request was taken: the next poll is no "running yet".
  EXPECT_EQ(Multi_GetReportEx(id, text, ms), mrOk);
  EXPECT_EQ(text, "7015;1");
  // A request still marked as pending after the fault would have made the second poll log this
  // text.
  EXPECT_FALSE(log.Contains("is running yet"));
}

TEST_F(GatheraConnectionTest, AFaultBeyondTheDeviceReachesThePollerUnlessTheConnectionWasClosed) {
  // 1: the report fails; 2: the connection goes away, then the report fails.
  std::atomic<int> fault{0};
  // In case 2 the device is removed from within its own callback. Keeping it here stops it from
  // being destroyed while its member function and the running lambda are still on the stack.
  std::unique_ptr<TTavro_BaseDevice> dropped;
  // The lambda captures this by reference and reads it only in case 2, which is requested after
  // the source has its number.
  int32_t id = -1;
  Prepare = [&](LineDevice& device) {
    device.Repeat = "7FF9;1";
    device.OnReferenceClock = [&](bool) {
      // Taking the value and resetting it to 0 makes each fault happen once, so the following poll
      // is undisturbed.
      const int kind = fault.exchange(0);
      if (kind == 2) dropped = SourceOf(id).SetActualDevice(nullptr, false);
      if (kind != 0) throw std::runtime_error("lamp fault");
    };
  };
  id = OpenDemoSource();
  SourceLog log(id);
  std::string text;
  int64_t ms = -1;
  // Set only after the opening, so that the opening can't use up the fault.
  fault = 1;
  // The connection still exists when the report fails, so the exception is logged and passed on to
  // the caller.
  EXPECT_THROW(Multi_GetReportEx(id, text, ms), std::runtime_error);
  EXPECT_TRUE(log.Contains("Multi_GetReportEx Exception bei GetReport: i=1, count=1"));
  EXPECT_TRUE(log.Contains("EXCEP: std::runtime_error lamp fault"));
  // The request was taken: the next poll answers.
  EXPECT_EQ(Multi_GetReportEx(id, text, ms), mrOk);
  EXPECT_EQ(text, "7FF9;1");

  fault = 2;
  // The device was taken away before the throw, so the fault counts as a result of closing: it is
  // logged, and the poller sees an ordinary empty answer.
  EXPECT_EQ(Multi_GetReportEx(id, text, ms), mrOk);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(
      log.Contains("Multi_GetReportEx ignore exception(connection closed): std::runtime_error lamp fault"));
  // Proves that the callback really took the device out and the poll didn't stay empty for another
  // reason.
  ASSERT_NE(dropped, nullptr);
  EXPECT_FALSE(log.Contains("is running yet"));
}

// ---------------------------------------------------------------------------
// Commands

using GatheraCommandTest = GatheraFixture;

TEST_F(GatheraCommandTest, LengthsOutside1To127AreRefusedBeforeTheNumberIsLookedAt) {
  const int32_t id = OpenDemoSource();
  for (const size_t len : {size_t{0}, size_t{128}, size_t{500}}) {
    // The unknown number -1 gets the same length message as the open source, which shows that the
    // length is checked first.
    for (const int32_t target : {id, -1}) {
      std::string buffer(len, '\x20');
      EXPECT_EQ(Multi_SendCommand(target, buffer), mrIgnored) << len;
      EXPECT_EQ(buffer, fmt::format("Invalid command length = {}, valid: 1..127", len));
    }
  }
  for (const size_t len : {size_t{1}, size_t{127}}) {
    // A version request, and a flash write of the longest length.
    const std::string command = len == 1 ? std::string(1, '\x01') : "\x85\x22" + std::string(len - 2, '\x21');
    // The longer command is 2 leading bytes and 125 fill bytes, 127 in all. The call gets a copy
    // so that the original can be compared afterwards.
    std::string buffer = command;
    EXPECT_EQ(Multi_SendCommand(id, buffer), mrOk) << len;
    EXPECT_EQ(buffer, command);  // left as it was
  }
}

TEST_F(GatheraCommandTest, ARefusalComesBackWithTheSourcesText) {
  const int32_t id = Multi_CreateSource();
  for (const size_t len : {size_t{1}, size_t{127}}) {
    std::string buffer(len, '\x20');
    EXPECT_EQ(Multi_SendCommand(id, buffer), mrIgnored);
    // rfind with position 0 matches only at the start of the text. The 20 is the first command
    // byte in hex; what follows it for the longer command is left open.
    EXPECT_EQ(buffer.rfind("No connection, Command ignored: 20", 0), 0u) << buffer;
  }
}

// ---------------------------------------------------------------------------
// Tools data

using GatheraToolsTest = GatheraFixture;

TEST_F(GatheraToolsTest, ToolsDataNeedAConnectedDevice) {
  const int32_t id = Multi_CreateSource();
  std::string data;
  // Both routines give the same text but report the state differently, one as a result code and
  // the other as a negative count.
  EXPECT_EQ(Multi_GetToolsData(id, data), mrNotConnected);
  EXPECT_EQ(data, "No connection");
  EXPECT_EQ(Multi_ReadToolsData(id, 4, data), -7);
  EXPECT_EQ(data, "No connection");
}

TEST_F(GatheraToolsTest, ReadTakesExactlyMaxLenOrNothing) {
  const int32_t id = OpenDemoSource();
  ASSERT_TRUE(DeviceOf(id)->FeedTools("abcdef"));
  std::string data = "stale";
  // Only 6 bytes wait, so a request for 10 returns 0, clears the old text and takes nothing out.
  // The next read still starts at "a", and 2 bytes then remain for Multi_GetToolsData.
  EXPECT_EQ(Multi_ReadToolsData(id, 10, data), 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(Multi_ReadToolsData(id, 4, data), 4);
  EXPECT_EQ(data, "abcd");
  EXPECT_EQ(Multi_GetToolsData(id, data), mrOk);
  EXPECT_EQ(data, "ef");
  // Having nothing to fetch is no error: the result stays mrOk with empty data.
  EXPECT_EQ(Multi_GetToolsData(id, data), mrOk);
  EXPECT_EQ(data, "");
}

// ---------------------------------------------------------------------------
// The 1023-character limits of texts that callers copy into 1024-byte buffers.

using GatheraTextLimitTest = GatheraFixture;

TEST_F(GatheraTextLimitTest, ToolsDataBeyond1023BytesAreCutAndSaySo) {
  const int32_t id = OpenDemoSource();
  const struct {
    size_t waiting;
    TMultiResultCode result;
    size_t returned;
  } cases[] = {
      {1022, mrOk, 1022}, {1023, mrOk, 1023}, {1024, mrBufferTooSmall, 1023}, {1500, mrBufferTooSmall, 1023}};
  for (const auto& c : cases) {
    std::string bytes(c.waiting, '\0');
    // The period of 251 doesn't divide a power of two, so data shifted by such an amount would
    // show. The pattern also contains zero bytes, at 0 and 251 for example, so the length must not
    // be taken from a terminator.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(DeviceOf(id)->FeedTools(bytes));
    std::string data;
    EXPECT_EQ(Multi_GetToolsData(id, data), c.result) << c.waiting;
    // All rows share one device, so the bytes cut off must be dropped. Had the 1 byte left over
    // from 1024 stayed behind, the row with 1500 would begin with it and fail.
    EXPECT_EQ(data, bytes.substr(0, c.returned)) << c.waiting;
  }
}

TEST_F(GatheraTextLimitTest, ErrorTextsAreCutTo1023Characters) {
  const int32_t id = Multi_CreateSource();
  const std::string prefix = "Invalid connection string: ";
  // Fits exactly, then one character too many.
  for (const size_t total : {size_t{1023}, size_t{1024}, size_t{1500}}) {
    // The prefix has 27 characters, so for a total of 1023 the buffer is a colon and 995 times x,
    // and the message fits exactly.
    std::string buffer = ":" + std::string(total - prefix.size() - 1, 'x');
    // Worked out before the call, because the call replaces the buffer.
    const std::string expected = (prefix + buffer).substr(0, 1023);
    EXPECT_EQ(Multi_OpenConnection(id, buffer, false), mrFailed);
    EXPECT_EQ(buffer, expected) << total;
  }
  std::string ip(1500, '1');
  EXPECT_EQ(Multi_SetServerIPforPeer(id, ip), mrFailed);
  // The limit covers the whole message, so the prefix uses up part of the 1023 characters and the
  // quoted input loses its end.
  EXPECT_EQ(ip.size(), 1023u);
  EXPECT_EQ(ip.rfind("Invalid IP string: 111", 0), 0u);
}

TEST_F(GatheraTextLimitTest, ReportLinesBeyond1023CharactersAreCutWithResult6) {
  const int32_t id = OpenDemoSource();
  const struct {
    size_t length;
    TMultiResultCode result;
  } cases[] = {{1023, mrOk}, {1024, mrBufferTooSmall}, {1500, mrBufferTooSmall}};
  for (const auto& c : cases) {
    // "7F22;" takes 5 characters, so the line has exactly the wanted length.
    const std::string line = "7F22;" + std::string(c.length - 5, 'a');
    DeviceOf(id)->PushLine(line);
    std::string text;
    int64_t ms = -1;
    EXPECT_EQ(Multi_GetReportEx(id, text, ms), c.result) << c.length;
    // The rest of a cut line isn't delivered by the next poll: the following row must again start
    // with "7F22;".
    EXPECT_EQ(text, line.substr(0, 1023)) << c.length;
  }
}

// ---------------------------------------------------------------------------
// Device functions

using GatheraDeviceFunctionTest = GatheraFixture;

// The firmware rows sit on both sides of the limits: for Coldfire, 61 opens nothing, 62 only
// calibration and 67 all three; for ESP, 108 opens nothing and 109 all three. The simulator and
// serial rows pass the FHR check even with firmware -1.
TEST_F(GatheraDeviceFunctionTest, FeatureGatesFollowConnectionPeerAndFirmware) {
  constexpr int kReaches = -1;  // passes the gate: the device decides
  const struct {
    TTavro_ConnectionType type;
    TTavro_PeerType peer;
    int32_t firmware;
    // Plain int, so that a column can hold either a result code or kReaches.
    int calibration, checkFHR, setFHR;
  } cases[] = {
      {Tavro_Simul, TTavro_PeerType::Unknown, -1, mrNotSupported, mrOk, mrNotSupported},
      {Tavro_Serial, TTavro_PeerType::Unknown, -1, mrNotSupported, mrOk, kReaches},
      {Tavro_CDC, TTavro_PeerType::Coldfire, 61, mrNotSupported, mrNotSupported, mrNotSupported},
      {Tavro_CDC, TTavro_PeerType::Coldfire, 62, kReaches, mrNotSupported, mrNotSupported},
      {Tavro_CDC, TTavro_PeerType::Coldfire, 67, kReaches, mrOk, kReaches},
      {Tavro_CDC, TTavro_PeerType::ESP, 108, mrNotSupported, mrNotSupported, mrNotSupported},
      {Tavro_CDC, TTavro_PeerType::ESP, 109, kReaches, mrOk, kReaches},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("type {} peer {} firmware {}", static_cast<int>(c.type),
                             static_cast<int>(c.peer), c.firmware));
    // The fixture's factory reads DemoType and runs Prepare while the source is being opened, so
    // both must be set before OpenDemoSource.
    DemoType = c.type;
    Prepare = [&c](LineDevice& device) {
      device.AssignPeerType(c.peer);
      device.SetFirmwareVersionNumber(c.firmware);
    };
    const int32_t id = OpenDemoSource();
    auto check = [](TMultiResultCode got, int expected) {
      if (expected == kReaches) {
        // What the device answers past the gate isn't fixed here; only the two codes that would
        // mean it was never asked are excluded.
        EXPECT_NE(got, mrNotSupported);
        EXPECT_NE(got, mrSourceNotFound);
      } else {
        EXPECT_EQ(got, expected);
      }
    };
    check(Multi_SetCalibrationDataString(id, "1;2;3"), c.calibration);
    check(Multi_CheckReadFHRData(id), c.checkFHR);
    check(Multi_SetFHRDataString(id, ""), c.setFHR);
    Multi_CloseConnection(id);
    // The number is still valid, but these functions also use mrSourceNotFound when the source has
    // no device.
    EXPECT_EQ(Multi_CheckReadFHRData(id), mrSourceNotFound);
  }
}

TEST_F(GatheraDeviceFunctionTest, DeviceRequestsTranslateNotSupportedAndNoDevice) {
  const int32_t id = Multi_CreateSource();
  SourceLog log(id);
  // The source exists, so this code stands for the missing device.
  EXPECT_EQ(Multi_RequestConnectedUser(id), mrSourceNotFound);
  EXPECT_EQ(Multi_ResetDevice(id), mrSourceNotFound);
  EXPECT_EQ(Multi_SimulateDataLoss(id), mrSourceNotFound);
  EXPECT_TRUE(log.Contains("Multi_SimulateDataLoss: no device"));

  // The fixture's default type is a text file; the simulator type is chosen to get the refusals
  // below from a connected device.
  DemoType = Tavro_Simul;
  std::string buffer = "DemoData";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk);
  EXPECT_EQ(Multi_RequestConnectedUser(id), mrNotSupported);  // "not supported Demo"
  EXPECT_EQ(Multi_ResetDevice(id), mrNotSupported);
  EXPECT_EQ(Multi_SimulateDataLoss(id), mrNotSupported);  // the device has no such aid
}

}  // namespace
}  // namespace zrv::gathera_test
