// The network-module device on a real data connection from a fake module on
// loopback: fragmented writes, the receive time-out and its recovery, the
// daily reconnect and the special commands. Time-outs are reached by moving
// a clock forward rather than by waiting for them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_net/FakeNetworkModule.h"
#include "transport_net/MissingDisconnectList.h"
#include "transport_net/NetworkDeviceTestSupport.h"
#include "transport_net/Tavro_NetworkDevice.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv {
namespace {

using test::FakeModuleReply;
using test::FakeNetworkModule;
using test::FastTimings;
using test::OffsetClock;
using test::SilentModuleTimings;
using test::WaitUntil;

std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string Block(const std::string& payload, uint32_t readPtr) {
  std::string area(64, '\0');
  area.replace(0, payload.size(), payload);
  return BE32(0xBFBFBFBF) + BE32(64) + BE32(static_cast<uint32_t>(payload.size())) + BE32(0) + BE32(0) +
         BE32(0x100) + BE32(readPtr) + BE32(0) + area;
}

std::string EspMeasurement(uint32_t ptr) {
  std::string s = "QMJ2";
  s += '\x23';
  s += '\x01';
  s += std::string(6, '\0');
  for (int i = 0; i < 4; ++i) s += static_cast<char>(ptr >> (8 * i));
  return s + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
}

class NetworkRecovery : public test::NetworkDeviceFixture {
 protected:
  void Open() {
    std::string error;
    ASSERT_TRUE(device->OpenPort(error)) << device->GetErrorText();
  }
  // The module delivers one block and the reader takes it: data have flowed.
  void DeliverAndRead(uint32_t readPtr) {
    const std::string frame("\x10\x11\x12\xBF", 4);
    ASSERT_TRUE(module->SendData(Block(frame, readPtr)));
    ASSERT_TRUE(WaitUntil([&] { return device->GetReceiveBufferAmount() == 4; }));
    EXPECT_EQ(device->DeviceRead(4), frame);
    // The next empty read of the data connection ends the processing.
    ASSERT_TRUE(WaitUntil([&] { return device->GetUnprocessedBytes() == 0; }));
  }
  // Silence past the receive time-out, then one read of the report thread.
  void SilenceAndRead() {
    clock.AdvanceMs(TTavro_NetworkDevice::kReceiveTimeoutMs + 1);
    EXPECT_EQ(device->DeviceRead(1), "");
  }
  bool WaitTryDone() {
    return WaitUntil([&] { return device->GetTryOutcome().State == 2; });
  }

  OffsetClock clock;
  ScopedClock scoped{clock};
};

TEST_F(NetworkRecovery, FragmentedWritesOfTheModuleArriveWhole) {
  Make(60);
  Open();
  const std::string a("\x10\x11\x12\xBF", 4);
  const std::string b("\x20\x21\xBF", 3);
  const std::string stream = std::string("\x01\x02\x03", 3) + Block(a, 4) + Block(b, 7) + Block(a, 11);
  for (size_t at = 0, step = 1; at < stream.size(); at += step, step = step * 3 + 1) {
    ASSERT_TRUE(module->SendData(stream.substr(at, step)));
    clock.SleepMs(5);
  }
  ASSERT_TRUE(WaitUntil([&] { return device->GetReceiveBufferAmount() == 11; }));
  EXPECT_EQ(device->DeviceRead(11), a + b + a);
  EXPECT_EQ(device->GetPeerType(), TTavro_PeerType::Coldfire);
  EXPECT_EQ(device->GetCFUserID(), 1);
  EXPECT_GE(device->GetStatistics().TotalBytes, static_cast<int64_t>(stream.size()));
}

TEST_F(NetworkRecovery, EspModuleIsAskedForItsHardFeature) {
  Make(61);
  Open();
  ASSERT_TRUE(module->SendData(EspMeasurement(0x100)));
  ASSERT_TRUE(WaitUntil([&] { return device->GetReceiveBufferAmount() == 24; }));
  EXPECT_EQ(device->GetPeerType(), TTavro_PeerType::ESP);
  EXPECT_TRUE(device->ReceiveBuffer().GetNoEOL());
  ASSERT_TRUE(WaitUntil([&] { return module->Words().size() == 2; }));
  EXPECT_EQ(StrToHex(module->Requests()[1].substr(16)), "0485456905") << "the hard-feature read";
  EXPECT_TRUE(device->GetWaitHardFeature());

  // The first version command is the module's own; the second goes out.
  EXPECT_TRUE(device->DeviceWrite("\x81"));
  EXPECT_EQ(module->Words().size(), 2u);
  EXPECT_TRUE(device->DeviceWrite("\x81"));
  EXPECT_EQ(module->Words().size(), 3u);
  // Settings wait for the measurement that confirms them.
  EXPECT_TRUE(device->DeviceWrite("\x23"));
  EXPECT_EQ(device->GetCmdResponse(), TTavro_CommandKind::interval);
  EXPECT_TRUE(device->DeviceWrite("^"));
  EXPECT_EQ(device->GetCmdResponse(), TTavro_CommandKind::scrambler);
  EXPECT_TRUE(device->DeviceWrite("\x31"));
  EXPECT_EQ(device->GetCmdResponse(), TTavro_CommandKind::channel);
  module->Script("CMD", {FakeModuleReply::Line("no")});
  EXPECT_FALSE(device->DeviceWrite(std::string("\x85\x45\x01", 3)));
  EXPECT_EQ(device->GetCmdResponse(), TTavro_CommandKind::channel) << "a refused read-NVS restores the wait";
  EXPECT_TRUE(device->DeviceWrite(std::string("\x85\x45\x01", 3)));
  EXPECT_EQ(device->GetCmdResponse(), TTavro_CommandKind::readNVS);
  // 0x05 drops the data connection instead of being sent.
  const size_t sent = module->Words().size();
  EXPECT_TRUE(device->DeviceWrite("\x05"));
  EXPECT_EQ(module->Words().size(), sent);
  ASSERT_TRUE(WaitUntil([&] { return !device->GetPortOpened(); }));
}

TEST_F(NetworkRecovery, StreamRestartingCommands) {
  Make(62);
  Open();
  // Accepted: the stream's stale rest is dropped until the module reports
  // a cleared buffer.
  device->ReceiveBuffer().WriteAnsi(std::string("\x01\xBF", 2));
  EXPECT_TRUE(device->DeviceWrite("\x80"));
  EXPECT_TRUE(device->GetIgnoreDataUntilStreamInterrupted());
  EXPECT_EQ(device->GetReceiveBufferAmount(), 0u);
  // The tools prefix and the frame bytes restart nothing.
  device->DeviceWrite(std::string("\x85\x10", 2));
  EXPECT_TRUE(device->GetIgnoreDataUntilStreamInterrupted());
  // Refused: the flag returns to what it was.
  module->Script("CMD", {FakeModuleReply::Line("no")});
  EXPECT_FALSE(device->DeviceWrite("\x81"));
  EXPECT_TRUE(device->GetIgnoreDataUntilStreamInterrupted());
  TTavro_NetworkDevice fresh(logs.Id(), 1, nullptr, false, ip, "");
  fresh.SetTimings(FastTimings());
  fresh.SetServerIP("127.0.0.1");
  module->Script("CMD", {FakeModuleReply::Line("no")});
  EXPECT_FALSE(fresh.DeviceWrite("\x81"));
  EXPECT_FALSE(fresh.GetIgnoreDataUntilStreamInterrupted());
  EXPECT_NE(logs.Text(0).find("(81) failed -> restore IgnoreDataUntilStreamInterrupted False"),
            std::string::npos);

  // The connected-users request waits for its 16 bytes.
  EXPECT_TRUE(device->DeviceWrite(std::string("\x85\x42\x01", 3)));
  EXPECT_TRUE(device->GetWaitConnectedUsers());
  // Lengths: 255 bytes go out, 256 fail at once.
  const size_t before = module->Words().size();
  EXPECT_TRUE(device->DeviceWrite(std::string(255, '\x21')));
  EXPECT_EQ(module->Words().size(), before + 1);
  EXPECT_FALSE(device->DeviceWrite(std::string(256, '\x21')));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_BadFormat);
  EXPECT_EQ(module->Words().size(), before + 1);
}

TEST_F(NetworkRecovery, TwoOkProbesWithoutDataCloseAndReopen) {
  Make(63);
  Open();
  // The module drops the data connection as soon as it has read a DISCONN:
  // the device must expect that loss by then, or it takes it for a broken
  // link and sends a second DISCONN.
  std::atomic<int> disconnects{0};
  std::atomic<int> expected{0};
  module->OnRequest([&](const std::string& word) {
    if (word != "DISCONN") return;
    ++disconnects;
    if (device->GetClosing()) ++expected;
  });
  device->SetReceivedSec(1);
  DeliverAndRead(4);

  SilenceAndRead();  // first check: the probe starts
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_DataTransferInterrupted);
  EXPECT_EQ(device->GetErrorText(), "Network device: Data transfer interrupted. Please wait...");
  ASSERT_TRUE(WaitTryDone());
  SilenceAndRead();  // "ok": the link stands, wait once more
  EXPECT_EQ(device->GetErrorCode(), Tavro_No_Err);
  EXPECT_EQ(device->GetErrorFlags() & 0x04, 0x04);
  EXPECT_EQ(device->GetTryOutcome().State, 0);

  SilenceAndRead();  // still nothing: probe again
  ASSERT_TRUE(WaitTryDone());
  SilenceAndRead();  // "ok" again without data: close and reopen
  EXPECT_TRUE(device->GetPortOpened());
  EXPECT_TRUE(device->GetAfterReconnect());
  EXPECT_EQ(device->GetPreviousUserID(), 1);
  EXPECT_EQ(module->Words(),
            (std::vector<std::string>{"CONNECT", "TRYBABY", "TRYBABY", "DISCONN", "CONNECT"}))
      << logs.Text(0);
  EXPECT_EQ(disconnects.load(), 1);
  EXPECT_EQ(expected.load(), 1) << "the closing flag stood when the module read the DISCONN";
  // The next block continues the stream.
  ASSERT_TRUE(WaitUntil([&] { return module->DataConnected() && device->DataConnected(); }));
  DeliverAndRead(8);
  EXPECT_FALSE(device->GetAfterReconnect());
  EXPECT_NE(logs.Text(0).find("### CDC-Header-Block fits"), std::string::npos);
}

TEST_F(NetworkRecovery, ProbeOutcomesDecideBetweenWaitingAndReopening) {
  struct Case {
    const char* name;
    FakeModuleReply reply;
    bool unreachable;
    Tavro_Result code;  // what the evaluated probe leaves
    bool reopens;
  };
  const Case cases[] = {
      {"busy", FakeModuleReply::Line("fe"), false, Tavro_Err_RepeatRequest, false},
      {"silent", FakeModuleReply::Quiet(), false, Tavro_Err_RequestTimeout, false},
      {"closed", FakeModuleReply::Hangup(), false, Tavro_Err_RequestFailed, false},
      {"ping failed", FakeModuleReply::Line("ok"), true, Tavro_Err_PingFailed, false},
      {"refused", FakeModuleReply::Line("no"), false, Tavro_No_Err, true},
  };
  int n = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    Make(n++);
    if (HasFatalFailure()) return;  // no module, no device
    Open();
    device->SetReceivedSec(1);
    DeliverAndRead(4);
    if (c.code == Tavro_Err_RequestTimeout) device->SetTimings(SilentModuleTimings());
    module->Script("TRYBABY", {c.reply});
    reachable.store(!c.unreachable);
    SilenceAndRead();
    ASSERT_TRUE(WaitTryDone());
    reachable.store(true);
    SilenceAndRead();
    EXPECT_EQ(device->GetErrorCode(), c.code);
    if (c.reopens) {
      EXPECT_TRUE(device->GetAfterReconnect());
      // The data connection is dropped first; the close then sends no
      // DISCONN, as none stands.
      EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "TRYBABY", "CONNECT"}));
      continue;
    }
    EXPECT_EQ(device->GetInterruptionCount(), 1);
    EXPECT_EQ(device->GetErrorText(), "Network device: Data transfer interrupted (1). Please wait...");
    EXPECT_TRUE(device->GetPortOpened());
  }
}

TEST_F(NetworkRecovery, InterruptionsAreCountedUntilDataCome) {
  Make(70);
  Open();
  device->SetReceivedSec(1);
  DeliverAndRead(4);
  for (int round = 1; round <= 4; ++round) {
    module->Script("TRYBABY", {FakeModuleReply::Line("fe")});
    SilenceAndRead();
    ASSERT_TRUE(WaitTryDone());
    SilenceAndRead();
    EXPECT_EQ(device->GetInterruptionCount(), round);
  }
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_RepeatRequest);
  EXPECT_EQ(device->GetErrorText(),
            "Network device: Data transfer interrupted (4). Please check device and network.");
  // Data end it.
  DeliverAndRead(8);
  EXPECT_EQ(device->GetInterruptionCount(), 0);
  EXPECT_EQ(device->GetErrorCode(), Tavro_No_Err);
  EXPECT_EQ(module->Words().size(), 5u) << "no reopen";
}

TEST_F(NetworkRecovery, SilenceWithoutTimeStampsIsAHardwareFault) {
  Make(71);
  Open();
  DeliverAndRead(4);
  SilenceAndRead();
  EXPECT_EQ(device->GetErrorCode(), Tavro_HardwareFault);
  EXPECT_EQ(device->GetErrorText(),
            "NetworkDevice does not send measurement data: Please check measurement hardware!");
  EXPECT_EQ(module->Words().size(), 1u) << "no probe";
}

TEST_F(NetworkRecovery, UnprocessedBytesHoldTheTimeOut) {
  TTavro_NetworkDevice device(logs.Id(), 1, nullptr, false, "127.0.0.250", "");
  device.AssignPeerType(TTavro_PeerType::Coldfire);
  device.ProcessReceived(Block("\x01\xBF", 4));
  clock.AdvanceMs(TTavro_NetworkDevice::kReceiveTimeoutMs + 1);
  device.ProcessReceived(Block("\x02\xBF", 8).substr(0, 40));  // half a block
  EXPECT_FALSE(device.ReceiveTimeExceeded());
  EXPECT_NE(logs.Text(0).find("ReceiveTimeExceeded BUT unprocessedBytes=40"), std::string::npos);
  device.ProcessReceived("");  // a read of nothing
  EXPECT_TRUE(device.ReceiveTimeExceeded());
}

TEST_F(NetworkRecovery, ResetCommandReportsThenReopens) {
  Make(73);
  Open();
  device->SetReceivedSec(1);
  DeliverAndRead(4);
  EXPECT_TRUE(device->DeviceWrite(std::string("\x85\x50", 2)));
  EXPECT_TRUE(device->GetResetCmdSent());
  // The next empty read of the data connection makes the time-out due now:
  // the state the read below acts on, not the log line written before it.
  ASSERT_TRUE(WaitUntil([&] {
    const int64_t last = device->GetLastDataTimeMs();
    return last != TTavro_NetworkDevice::kNoDataTime &&
           GetClock().MonotonicMs() - last > TTavro_NetworkDevice::kReceiveTimeoutMs &&
           device->GetUnprocessedBytes() == 0;
  }));
  EXPECT_NE(logs.Text(0).find("ServerExecute: device resetted"), std::string::npos);
  EXPECT_EQ(device->DeviceRead(1), "");
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_DeviceResetted);
  EXPECT_EQ(device->GetErrorText(), "Device Resetted");
  EXPECT_TRUE(device->GetPortOpened());
  EXPECT_EQ(device->DeviceRead(1), "");
  EXPECT_FALSE(device->GetResetCmdSent());
  EXPECT_TRUE(device->GetPortOpened());
  EXPECT_TRUE(device->GetAfterReconnect());
  EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "CMD", "CONNECT"}));
}

TEST_F(NetworkRecovery, LostDataConnectionIsReopened) {
  Make(74);
  Open();
  device->SetReceivedSec(1);
  device->SetCFUserID(2);
  DeliverAndRead(4);
  module->CloseData();
  ASSERT_TRUE(WaitUntil([&] { return !device->GetPortOpened(); }));
  SilenceAndRead();
  EXPECT_TRUE(device->GetPortOpened());
  EXPECT_EQ(device->GetErrorCode(), Tavro_No_Err);
  EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "DISCONN", "CONNECT"}));
}

TEST_F(NetworkRecovery, RestOfALostConnectionIsNotJoinedToTheNext) {
  Make(77);
  Open();
  device->SetReceivedSec(1);
  const std::string old("\x01\x02\x03\xBF", 4);
  ASSERT_TRUE(module->SendData(Block(old, 4).substr(0, 40)));
  ASSERT_TRUE(WaitUntil([&] { return logs.Text(0).find("too less data received") != std::string::npos; }));
  EXPECT_NE(logs.Text(0).find("ERROR: ### NetworkDevice: too less data received, Length=40"),
            std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return device->GetUnprocessedBytes() == 0; }));
  module->CloseData();
  ASSERT_TRUE(WaitUntil([&] { return !device->GetPortOpened(); }));
  SilenceAndRead();
  ASSERT_TRUE(device->GetPortOpened());
  ASSERT_TRUE(WaitUntil([&] { return module->DataConnected() && device->DataConnected(); }));
  const std::string fresh("\x10\x11\x12\xBF", 4);
  ASSERT_TRUE(module->SendData(Block(fresh, 4)));  // continues where the stream stood
  ASSERT_TRUE(WaitUntil([&] { return device->GetReceiveBufferAmount() >= 4; }));
  EXPECT_EQ(device->DeviceRead(4), fresh);
  EXPECT_NE(logs.Text(0).find("rest of the last one dropped (40 bytes)"), std::string::npos);
}

TEST_F(NetworkRecovery, DailyReconnectOfColdfireModulesOnly) {
  for (const TTavro_PeerType peer : {TTavro_PeerType::Coldfire, TTavro_PeerType::ESP}) {
    TearDown();
    Make(peer == TTavro_PeerType::Coldfire ? 75 : 76);
    Open();
    device->AssignPeerType(peer);
    clock.AdvanceMs(TTavro_NetworkDevice::kDailyReconnectMs - 1000);
    device->DeviceRead(1);
    EXPECT_EQ(module->Words().size(), 1u);
    clock.AdvanceMs(2000);
    device->DeviceRead(1);
    if (peer == TTavro_PeerType::Coldfire) {
      EXPECT_EQ(module->Words(), (std::vector<std::string>{"CONNECT", "DISCONN", "CONNECT"}));
      EXPECT_TRUE(device->GetPortOpened());
      EXPECT_TRUE(device->GetAfterRequestedReconnect());
      EXPECT_NE(logs.Text(0).find("CheckReconnect: more than one day elapsed"), std::string::npos);
    } else {
      EXPECT_EQ(module->Words().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace zrv
