// The source object itself: creation and its logs, getters with and
// without a device, settings, the device requests and the raw text path.
#include <gtest/gtest.h>

#include "device/Tavro_Report.h"
#include "foundation/Format.h"
#include "source/SourceTestSupport.h"

namespace zrv::testing {
namespace {

// Adds one helper to the shared fixture: a test can put a device of a chosen connection type, peer
// and firmware into the source directly, without going through Open. The source owns the device
// afterwards. Treat the returned reference as valid only until the next Give or MakeSource.
class SourceObject : public SourceFixture {
 protected:
  // Hands the source an open fake device, as the factory would.
  FakeDevice& Give(TTavro_ConnectionType type, TTavro_PeerType peer = TTavro_PeerType::Unknown,
                   int32_t firmware = 0) {
    auto device = std::make_unique<FakeDevice>(type, source->LogId(), nullptr, true, 1);
    // Peer type and firmware are set before the device is handed over, because the source looks at
    // them when it takes the device. The caption of the stream log, for one, follows the peer
    // type.
    device->AssignPeerType(peer);
    device->SetFirmwareVersionNumber(firmware);
    std::string text;
    device->OpenPort(text);
    // The reference has to be taken here, since the move below leaves the local pointer empty.
    FakeDevice& ref = *device;
    source->SetActualDevice(std::move(device), true);
    return ref;
  }
};

TEST_F(SourceObject, CreationGivesConsecutiveLoggersAndTheirHeaders) {
  EXPECT_EQ(source->Name(), "TSourceItem[1]");
  EXPECT_EQ(source->GetMultiID(), 1);
  EXPECT_GE(source->LogId(), 0);
  // The two stream logs follow the source's own log without a gap, so the ids can be worked out
  // from the first one: with LogId 4 they would be 5 and 6.
  EXPECT_EQ(source->GetStreamLogId(), source->LogId() + 1);
  EXPECT_EQ(source->GetStreamDbgLogId(), source->LogId() + 2);
  // The header carries the version text literally, so a change of version has to be repeated here.
  // Both flags read False because a fresh source has neither log switched on.
  const std::string version = "Tavro-DLL Version: 21.2.4 26-06-03, ReportLog=False, LowLevelLog=False";
  EXPECT_EQ(LogGetHeader(source->LogId()), (std::vector<std::string>{version, ""}));
  // The stream log has one header line more than the source log. It stays empty until a device
  // with a known peer is given.
  EXPECT_EQ(LogGetHeader(source->GetStreamLogId()), (std::vector<std::string>{version, "", ""}));
  EXPECT_EQ(source->GetDeviceVersion(), "Device Version not received yet");
  EXPECT_EQ(source->GetDivisor7901(), 1000);
  // 0x10000 is one above the largest 16-bit value, so no four-digit header such as 0x3900 can
  // equal this start value.
  EXPECT_EQ(source->DecoderState().DataHeader, 0x10000u);
  EXPECT_EQ(source->DecoderState().LastReportHeader, 0x10000u);
  EXPECT_EQ(source->GetFormatSettings().DecimalSeparator, DefaultFormatSettings().DecimalSeparator);
  EXPECT_FALSE(source->GetOutputPath().empty());
  EXPECT_EQ(source->GetOutputPath().back(), '/');
  EXPECT_EQ(source->GetDllLogFileName(), (folder.Path() / "source.log").string());

  // The stream log's third header line names the block-header columns of the peer.
  Give(Tavro_CDC, TTavro_PeerType::Coldfire);
  // at(2) throws when the third line is missing, so a header that is too short fails the test
  // instead of being read out of bounds.
  EXPECT_EQ(LogGetHeader(source->GetStreamLogId())->at(2),
            "Magic     Size      ByteCount Offset    Flags     WritePtr  ReadPtr   Reserved");
  Give(Tavro_CDC, TTavro_PeerType::ESP);
  EXPECT_EQ(LogGetHeader(source->GetStreamLogId())->at(2),
            "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values");
  // A device without a known peer empties the line again. The caption of the previous device must
  // not stay behind.
  Give(Tavro_Remote);
  EXPECT_EQ(LogGetHeader(source->GetStreamLogId())->at(2), "");
}

TEST_F(SourceObject, DestroyingClosesTheDeviceAndTheLogs) {
  ASSERT_EQ(Open("DemoData"), Tavro_No_Err);
  FakeDevice* device = OpenDevice();
  // Starts at -1 so that a hook that was never called can be told from a device that was never
  // closed, which would give 0.
  int closes = -1;
  // The count is read inside the hook, while the device still exists. After the reset below the
  // pointer would dangle.
  host.RemovedHook = [&](const TTavro_BaseDevice*) { closes = device->CloseCount.load(); };
  // The id is copied first because the source can no longer be asked for it once it is destroyed.
  const int32_t logId = source->LogId();
  EXPECT_TRUE(LogIsOpen(logId));
  source.reset();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(creators.AliveDevices(), 0);
  EXPECT_FALSE(LogIsOpen(logId));
}

// Without a device the getters answer fixed neutral values: 255 for the connection type and the
// user ids, -1 for firmware, serial number and DeviceMs, and 0, false or empty text for the
// others. Callers recognise a missing device by these values, so changing one changes the
// interface.
TEST_F(SourceObject, GettersWithoutDevice) {
  EXPECT_EQ(source->GetHardFeature(), 0);
  EXPECT_EQ(source->GetFirmwareVersion(), -1);
  EXPECT_EQ(source->GetConnectionType(), 255);
  EXPECT_EQ(source->GetConnectionUserID(), 255);
  EXPECT_EQ(source->GetSerialNumberValue(), -1);
  EXPECT_EQ(source->GetDeviceStartState(), 0);
  EXPECT_EQ(source->GetServerPort(), 0);
  EXPECT_EQ(source->GetServerAddress(), "");
  EXPECT_EQ(source->GetStatistics().TotalBytes, 0);
  EXPECT_EQ(source->GetStatistics().DeviceMs, -1);
  EXPECT_FALSE(source->IsFileSource());
  EXPECT_EQ(source->GetPendingCommands(), 0);
  EXPECT_EQ(source->GetActualDevice(), nullptr);
  EXPECT_FALSE(source->HasDevice());
  EXPECT_EQ(source->PeerType(), 0);
  EXPECT_EQ(source->UserID(), 255);
  EXPECT_EQ(source->ReceivedSec(), 0);
  EXPECT_FALSE(source->IsVKPOnly());
  EXPECT_EQ(source->UsersToText(std::string(16, '\0')), "");
  std::string text;
  // The two tools calls report the missing device twice, by result code and by the text they put
  // into the argument.
  EXPECT_EQ(source->GetToolsData(text), Tavro_DeviceNotConnected);
  EXPECT_EQ(text, "No connection");
  EXPECT_EQ(source->ReadToolsData(4, text), Tavro_DeviceNotConnected);
  EXPECT_EQ(text, "No connection");
}

TEST_F(SourceObject, GettersReadTheDevice) {
  // The source reaches port and address through the registry, so the test installs two small
  // functions there instead of running a real network module.
  host.Registry.SetRemoteServerAccess(
      {[](const TTavro_BaseDevice&) -> uint16_t { return 6000; },
       [](const TTavro_BaseDevice&) -> std::string { return "192.168.1.2:6000"; }});
  FakeDevice& d = Give(Tavro_Remote, TTavro_PeerType::ESP, 112);
  d.SetHardFeature(0x2001);
  d.SetCFUserID(2);
  d.SetUserID(3);
  d.SetSerialNumberValue(4711);
  d.SetReceivedSec(99);
  EXPECT_EQ(source->GetHardFeature(), 0x2001);
  EXPECT_EQ(source->GetFirmwareVersion(), 112);
  EXPECT_EQ(source->GetConnectionType(), Tavro_Remote);
  EXPECT_EQ(source->GetConnectionUserID(), 2);
  EXPECT_EQ(source->UserID(), 3);
  EXPECT_EQ(source->GetSerialNumberValue(), 4711);
  EXPECT_EQ(source->GetServerPort(), 6000);
  EXPECT_EQ(source->GetServerAddress(), "192.168.1.2:6000");
  EXPECT_EQ(source->PeerType(), 2);
  EXPECT_EQ(source->ReceivedSec(), 99);
  EXPECT_FALSE(source->IsFileSource());

  // Only a network module has a data server.
  Give(Tavro_CDC);
  // The registry functions are still installed here. The 0 and the empty text therefore show that
  // the connection type decides whether they are used.
  EXPECT_EQ(source->GetServerPort(), 0);
  EXPECT_EQ(source->GetServerAddress(), "");
  Give(Tavro_TxtFile);
  EXPECT_TRUE(source->IsFileSource());

  FakeDevice& tools = Give(Tavro_CDC);
  tools.FeedTools("abc");
  std::string text;
  // With "abc" waiting, the first read of two takes "ab". The second also wants two but only "c"
  // is left, so it gives empty text without an error and leaves "c" in place. GetToolsData then
  // takes what remains, whatever its length.
  EXPECT_EQ(source->ReadToolsData(2, text), Tavro_No_Err);
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(source->ReadToolsData(2, text), Tavro_No_Err);
  EXPECT_EQ(text, "");
  EXPECT_EQ(source->GetToolsData(text), Tavro_No_Err);
  EXPECT_EQ(text, "c");
}

TEST_F(SourceObject, SettingsAreLoggedOnChangeAndCopiedIntoTheDevice) {
  FakeDevice& d = Give(Tavro_CDC);
  // The semicolon already parts the fields of a report line, so it is not accepted as decimal
  // separator and the old '.' stays.
  source->SetDecimalSeparator(';');
  EXPECT_EQ(source->GetFormatSettings().DecimalSeparator, '.');
  // Choosing the comma also moves the thousand separator to '.', so the two never coincide: 1234.5
  // would be written 1.234,5.
  source->SetDecimalSeparator(',');
  EXPECT_EQ(d.GetFormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(d.GetFormatSettings().ThousandSeparator, '.');
  EXPECT_EQ(source->DecoderState().FormatSettings.DecimalSeparator, ',');
  EXPECT_TRUE(Logged("TSourceItem[1].SetDecimalSeparator ,"));

  source->SetOpt7019(true);
  // The second call changes nothing and must not log again. The count of 1 below depends on it.
  source->SetOpt7019(true);
  EXPECT_TRUE(d.GetOpt7019());
  source->SetLowLevelLog(true);
  EXPECT_TRUE(d.GetLowLevelLog());
  source->SetReportLog(true);
  EXPECT_TRUE(source->GetActualDevice()->GetReportLog());
  source->SetIsVKPonly(true);
  // This setting reaches the device as a read timeout, not as a flag of the same name.
  EXPECT_EQ(d.GetReadTimeoutMs(), 1200u);
  const std::string log = LogText();
  auto count = [&log](const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("TSourceItem[1].SetOpt7019=True"), 1);
  EXPECT_EQ(count("TSourceItem[1].SetLowLevelLog=True"), 1);
  EXPECT_EQ(count("TSourceItem[1].SetReportLog=True"), 1);
  EXPECT_EQ(count("TSourceItem[1].SetIsVKPonly True"), 1);

  // A new device starts with what the source holds.
  FakeDevice& next = Give(Tavro_CDC);
  // Settings live in the source and are copied into each device it is given. A reconnect therefore
  // keeps them without the caller setting them again.
  EXPECT_EQ(next.GetFormatSettings().DecimalSeparator, ',');
  EXPECT_TRUE(next.GetOpt7019());
  EXPECT_TRUE(next.GetLowLevelLog());
}

TEST_F(SourceObject, ClearingTheReferenceClockErrorResetsThePhaseData) {
  FakeDevice& d = Give(Tavro_CDC);
  TDecoderState& state = source->DecoderState();
  source->SetReferenceClockError(true);
  EXPECT_TRUE(d.GetReferenceClockError());
  // The state is spoiled by hand after the error was set, so only the clearing call below can
  // bring back the start values. Setting and clearing both reach the device, but the checks ask
  // for the reset after clearing.
  state.DataHeader = 0x3900;
  state.WrapCount[5] = 7;
  state.FirstTimestampReceived = true;
  source->SetReferenceClockError(false);
  EXPECT_FALSE(d.GetReferenceClockError());
  EXPECT_EQ(state.DataHeader, 0x10000u);
  EXPECT_EQ(state.WrapCount[5], 0);
  EXPECT_FALSE(state.FirstTimestampReceived);
  EXPECT_TRUE(Logged("TSourceItem[1].ResetPhaseData -> reset data/timestamp checks"));
  EXPECT_TRUE(Logged("TSourceItem.ResetTimestampDataCounter"));
  source->ReSync();
  EXPECT_TRUE(Logged("TSourceItem.ReSync"));
}

// One row describes a device and what both requests must answer on it. The log texts leave out the
// "TSourceItem[1]" prefix, which the loop adds, and an empty resetLog means that no log line is
// checked.
struct RequestCase {
  std::optional<TTavro_ConnectionType> type;  // none: no device
  TTavro_PeerType peer;
  int32_t firmware;
  Tavro_Result connectedUser;
  std::string connectedUserLog;
  Tavro_Result reset;
  std::string resetLog;
};

TEST_F(SourceObject, DeviceRequestsRefusedOrSent) {
  using P = TTavro_PeerType;
  // The rows lie on both sides of the firmware limits: ESP 100 is refused and 101 accepted,
  // Coldfire 44 is refused and 45 accepted over Remote. The connection type comes first: FPGAUSB
  // refuses even ESP 120. ResetDevice has no such limit and still goes out for ESP 100.
  const RequestCase cases[] = {
      {{},
       P::Unknown,
       0,
       Tavro_DeviceNotFound,
       ".RequestConnectedUser: ActualDevice=nil",
       Tavro_DeviceNotFound,
       ".ResetDevice: ActualDevice=nil"},
      {Tavro_CAN_Redir, P::Coldfire, 60, Tavro_DLL_internalError, ".RequestConnectedUser: not supported CAN",
       Tavro_DLL_internalError, ".ResetDevice: not supported CAN"},
      {Tavro_Simul, P::Unknown, 0, Tavro_DLL_internalError, ".RequestConnectedUser: not supported Demo",
       Tavro_DLL_internalError, ".ResetDevice: not supported Demo"},
      {Tavro_FPGAUSB, P::ESP, 120, Tavro_DLL_internalError, ".RequestConnectedUser: not supported RawQMJ",
       Tavro_DLL_internalError, ".ResetDevice: not supported RawQMJ"},
      {Tavro_FPGANet, P::Coldfire, 60, Tavro_DLL_internalError, ".RequestConnectedUser: not supported RawQMJ",
       Tavro_DLL_internalError, ".ResetDevice: not supported RawQMJ"},
      {Tavro_CDC, P::ESP, 100, Tavro_DLL_internalError, ".RequestConnectedUser: not supported ESP FW <= 100",
       Tavro_No_Err, ".ResetDevice 8551"},
      {Tavro_CDC, P::ESP, 101, Tavro_No_Err, ".RequestConnectedUser", Tavro_No_Err, ".ResetDevice 8551"},
      {Tavro_CDC, P::Coldfire, 44, Tavro_DLL_internalError, ".RequestConnectedUser: not supported CF FW < 45",
       Tavro_No_Err, ".ResetDevice 8550"},
      {Tavro_Serial, P::Coldfire, 45, Tavro_DLL_internalError,
       ".RequestConnectedUser: not supported CF serial", Tavro_DLL_internalError,
       ".ResetDevice: not supported CF serial"},
      {Tavro_Remote, P::Coldfire, 45, Tavro_No_Err, ".RequestConnectedUser", Tavro_No_Err,
       ".ResetDevice 8550"},
      {Tavro_Remote, P::Unknown, 0, Tavro_No_Err, ".RequestConnectedUser", Tavro_DLL_internalError, ""},
  };
  for (const RequestCase& c : cases) {
    // Each row gets a fresh source, so that no device or pending command of the row before is
    // counted.
    MakeSource();
    FakeDevice* d = c.type ? &Give(*c.type, c.peer, c.firmware) : nullptr;
    EXPECT_EQ(source->RequestConnectedUser(), c.connectedUser) << c.connectedUserLog;
    EXPECT_TRUE(Logged("TSourceItem[1]" + c.connectedUserLog)) << c.connectedUserLog;
    EXPECT_EQ(source->ResetDevice(), c.reset) << c.resetLog;
    if (!c.resetLog.empty()) {
      EXPECT_TRUE(Logged("TSourceItem[1]" + c.resetLog)) << c.resetLog;
    }
    // An accepted command may still be pending or already written, so the two are added up. The
    // ESP 100 row expects 0 + 1 = 1, the ESP 101 row 1 + 1 = 2.
    int sent = 0;
    if (c.connectedUser == Tavro_No_Err) ++sent;
    if (c.reset == Tavro_No_Err) ++sent;
    if (d) {
      EXPECT_EQ(source->GetPendingCommands() + static_cast<int>(d->Writes().size()), sent) << c.resetLog;
    }
  }
}

TEST_F(SourceObject, RequestsToAClosedPortAreRefusedWithTheGateText) {
  FakeDevice& d = Give(Tavro_CDC, TTavro_PeerType::ESP, 112);
  // The device stays in the source with its port closed. That gives Tavro_CmdIgnored, where a
  // source without any device answers these requests with Tavro_DeviceNotFound.
  d.ClosePort();
  EXPECT_EQ(source->RequestConnectedUser(), Tavro_CmdIgnored);
  EXPECT_TRUE(Logged("TSourceItem[1].RequestConnectedUser failed: No connection, Command ignored: 854201"));
  EXPECT_EQ(source->ResetDevice(), Tavro_CmdIgnored);
  EXPECT_TRUE(Logged("TSourceItem[1].ResetDevice failed: No connection, Command ignored: 8551"));
  // The argument works both ways: it brings the command and comes back holding the refusal text.
  // The unprintable byte 0x01 appears there as the two digits 01.
  std::string cmd = "\x01";
  MakeSource();
  EXPECT_EQ(source->SendCommand(cmd), Tavro_CmdIgnored);
  EXPECT_EQ(cmd, "No connection, Command ignored: 01");
}

TEST_F(SourceObject, RepeatedErrorOfTheTextPathIsDeliveredOnce) {
  // A connection without a text parser answers the same error every time.
  Give(Tavro_CAN_Redir);
  std::string s;
  const Tavro_Result first = source->ProcessString(s);
  EXPECT_NE(first, Tavro_No_Err);
  EXPECT_FALSE(s.empty());
  // The error is remembered, so a caller that polls in a loop sees it once and afterwards gets
  // Tavro_No_Err with the text emptied.
  EXPECT_EQ(source->ProcessString(s), Tavro_No_Err);
  EXPECT_EQ(s, "");
  source->CloseConnection();
  EXPECT_EQ(source->ProcessString(s), Tavro_No_Err);
  EXPECT_EQ(s, "");
}

}  // namespace
}  // namespace zrv::testing
