// Two instances in one process on loopback: the own TCP server serves a
// source, and TCP-fed devices receive its report lines, log lines and
// stored archive through their receivers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "transport_net/Tavro_TcpDevice.h"
#include "transport_net/Tavro_TcpServer.h"
#include "transport_net/TcpReceiverTestSupport.h"
#include "transport_net/TcpTestLog.h"

namespace zrv::testing {
namespace {

// The form of a live line in the ring buffer: 0x01, the length in decimal, 0x02, then the line.
// For "8000;1;2.5" the length field is 10.
std::string Frame(const std::string& line) {
  return "\x01" + std::to_string(line.size()) + "\x02" + line;
}

// Each test gets a running server with its own store folder. The members are destroyed in reverse
// order, so the server goes before the folder and the log it was given, and the timings stay in
// force to the last.
class TcpDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetStoreRoot(storeRoot.Path());
    // Port 0 lets the system pick a free port, so tests do not collide; server.Port() tells which
    // one. A failure here skips the test body.
    ASSERT_TRUE(server.StartServer(0));
  }
  std::unique_ptr<TTavro_TcpDevice> Live() {
    return std::make_unique<TTavro_TcpDevice>(log.Id(), 1, nullptr, false, "127.0.0.1", server.Port());
  }
  // Everything in the device's ring buffer once it holds size bytes.
  static std::string TakeRing(TTavro_TcpDevice& d, size_t size) {
    TCircularBuffer& ring = d.ReceiveBuffer();
    EXPECT_TRUE(test::WaitUntil([&] { return ring.GetAmount() >= size; })) << ring.GetAmount();
    std::string all;
    ring.ReadAnsiString(all, ring.GetAmount());
    return all;
  }

  ScopedReceiverTimings timings{LoopbackTimings()};
  TestLog log;
  TempFolder storeRoot;
  TTavro_TcpServer server{log.Id()};
};

TEST_F(TcpDeviceTest, ReportLinesArriveFramedAfterTheKeptLines) {
  // Taken before a receiver is connected: the server keeps both lines and sends them ahead of the
  // live ones.
  server.TakeDllData("7901;kept version");
  server.TakeDllData("7902;kept fhr");
  auto device = Live();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  EXPECT_EQ(server.ClientCount(), 1u);
  EXPECT_TRUE(device->GetDirectCommands());
  const std::string line(25, '7');
  server.TakeDllData("8000;1;2.5");
  server.TakeDllData(line);
  // The last frame is spelt out by hand to check Frame itself: 25 sevens give the length 25. The
  // literal is split after 0x01, since the digits would be read as part of the hex escape.
  const std::string expected = Frame("7901;kept version") + Frame("7902;kept fhr") + Frame("8000;1;2.5") +
                               "\x01"
                               "25\x02" +
                               line;
  EXPECT_EQ(TakeRing(*device, expected.size()), expected);

  // Commands are never sent.
  EXPECT_FALSE(device->DeviceWrite("\x21"));
  EXPECT_TRUE(log.Contains("TcpDevice do not send cmd to TCP server: 21"));
  // Not even a refused login shows its token.
  EXPECT_FALSE(device->DeviceWrite(std::string("\x85\x12\xA1\xB2\xC3\xD4\xE5\xF6\x17\x28", 10)));
  // Of the 10 bytes the log shows the first two as 8512; the other eight become 16 asterisks.
  EXPECT_TRUE(log.Contains("TcpDevice do not send cmd to TCP server: 8512****************"));
  EXPECT_FALSE(log.Contains("A1B2C3"));

  // The serving side still knows the receiver; a close sends DISCONN.
  EXPECT_TRUE(device->Receiver().TestDataConnected());
  EXPECT_TRUE(device->ClosePort());
  EXPECT_TRUE(log.Contains("TcpReceiver.StopData successful"));
  EXPECT_TRUE(test::WaitUntil([&] { return server.ClientCount() == 0; }));
  EXPECT_EQ(device->GetErrorCode(), Tavro_No_Err);
}

TEST_F(TcpDeviceTest, RestartedServerNoLongerKnowsTheReceiver) {
  auto device = Live();
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  ASSERT_TRUE(test::WaitUntil([&] { return device->Receiver().HasDataConnection(); }));
  // The same port is used again, so that the TRYBABY request further down reaches the restarted
  // server, which has no record of this receiver and refuses it.
  const uint16_t port = server.Port();
  ASSERT_TRUE(server.StopServer());
  ASSERT_TRUE(server.StartServer(port));
  // The data connection's end reaches the device as its error.
  ASSERT_TRUE(test::WaitUntil([&] { return device->GetErrorCode() == Tavro_Err_ServerDown; }));
  EXPECT_EQ(device->GetErrorText(), "TCP-Server has closed");
  // The device logs the error just after it took it.
  EXPECT_TRUE(test::WaitUntil([&] {
    return log.Contains("TcpDevice.ReceiverCallBack (Tavro_Err_ServerDown): TCP-Server has closed");
  }));
  EXPECT_FALSE(device->Receiver().TestDataConnected());
  const std::string endpoint = device->Receiver().DataEndpoint();
  EXPECT_TRUE(test::WaitUntil(
      [&] { return log.Contains("Request TRYBABY " + endpoint + " failed: Unknown client: " + endpoint); }));
}

TEST_F(TcpDeviceTest, SerialNumbersCountUpForLiveDevicesOnly) {
  auto first = Live();
  auto second = Live();
  // Only the order is checked, as devices of earlier tests in this process may have moved the
  // counter on.
  EXPECT_GT(first->GetSerialNumberValue(), TTavro_TcpDevice::kSerialNumberBase);
  EXPECT_EQ(second->GetSerialNumberValue(), first->GetSerialNumberValue() + 1);
  auto archive = TTavro_TcpDevice::CreateArchive(log.Id(), 1, nullptr, false, 46000, 0, "127.0.0.1", 1);
  EXPECT_EQ(archive->GetSerialNumberValue(), -1);
  EXPECT_EQ(archive->ToString().rfind("Tavro_TCP_Archive: Receiver=Tavro_TcpReceiver: Peer=127.0.0.1:1", 0),
            0u)
      << archive->ToString();
  EXPECT_EQ(first->ToString().rfind("Tavro_TCP_Device: Receiver=", 0), 0u) << first->ToString();
}

TEST_F(TcpDeviceTest, LogModeIsRefusedUntilTheServerHasSuchLines) {
  ReceiverSink sink;
  TTavro_TcpReceiver r(log.Id(), "127.0.0.1", server.Port(), sink.Callback());
  EXPECT_FALSE(r.OpenPort("MODE=PHASELOG", false, "", false, ""));
  EXPECT_EQ(r.ErrorCode(), Tavro_Err_RequestDenied);
  EXPECT_EQ(r.ErrorText(), "Request CONNECT 127.0.0.1:" + std::to_string(r.DataPort()) +
                               " MODE=PHASELOG failed: ERR mode not available: MODE=PHASELOG");

  // One line of log type 0 makes the server offer PHASELOG. The line itself came before the
  // connect and is not sent later, so the sink never sees it.
  server.TakeLogData("first", 0, NAN);
  ASSERT_TRUE(r.OpenPort("MODE=PHASELOG", false, "", false, "")) << r.ErrorText();
  // Log lines are never taken for reports in byte form.
  server.TakeLogData("40010000", 0, NAN);
  // The log line of type 1 and the report do not belong to this mode. As "second" is sent after
  // them, its arrival shows that they were left out and not just late.
  server.TakeLogData("freq", 1, NAN);
  server.TakeDllData("8000;report");
  server.TakeLogData("second", 0, NAN);
  ASSERT_TRUE(sink.WaitCount(2));
  EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"40010000", "second"}));
}

TEST_F(TcpDeviceTest, ArchiveReplaysStoredHoursAcrossAMissingHourUpToTheEndTime) {
  {
    // The serving instance stores its reports; it was off from 10:00 to 11:00.
    ManualClock clock(EncodeDateTime({2025, 1, 1, 9, 10, 0, 0}));
    ScopedClock scoped(clock);
    server.SetStorageEnabled(true);
    // Sets the clock, then stores. A line that comes in a later minute still joins the running
    // record before that record is saved, so it is filed under the earlier minute: b2 arrives at
    // 11:45 but belongs to the 11:20 record, which starts before the end time 11:30 and is
    // therefore replayed.
    const auto at = [&](int h, int m, const std::string& line) {
      clock.SetLocalNow(EncodeDateTime({2025, 1, 1, h, m, 0, 0}));
      server.StoreData(line);
    };
    at(9, 10, "a1");
    at(9, 50, "a2");   // saves the 09:10 minute: a1, a2
    at(11, 20, "b1");  // saves the 09:50 minute (b1) and closes the 09:00 hour
    at(11, 45, "b2");  // the 11:20 record
    at(11, 46, "b3");  // the 11:45 record starts after the end time
    at(12, 1, "c1");   // closes the 11:00 hour
    server.SetStorageEnabled(false);
  }
  auto device =
      TTavro_TcpDevice::CreateArchive(log.Id(), 1, nullptr, false, EncodeDateTime({2025, 1, 1, 9, 0, 0, 0}),
                                      EncodeDateTime({2025, 1, 1, 11, 30, 0, 0}), "127.0.0.1", server.Port());
  std::string error;
  ASSERT_TRUE(device->OpenPort(error)) << error;
  std::string ring;
  // The ring is drained on each poll, so the parts add up in order while the receiver goes from
  // hour to hour.
  ASSERT_TRUE(test::WaitUntil([&] {
    std::string part;
    device->ReceiveBuffer().ReadAnsiString(part, device->ReceiveBuffer().GetAmount());
    ring += part;
    const bool closed = device->CheckDeviceClosed();
    device->Receiver().JoinWorkers();
    return closed;
  }));
  // Archive lines come with 0x02 in front and no length, unlike live ones. The literals are split
  // because a and b are hex digits.
  EXPECT_EQ(ring,
            "\x02"
            "a1\x02"
            "a2\x02"
            "b1\x02"
            "b2");
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_EndOfFile);
  EXPECT_EQ(device->GetErrorText(), "End of archive data");
  EXPECT_TRUE(log.Contains("Request GETDATA " + device->Receiver().DataEndpoint() +
                           " 20250101_100000 failed: ERR no archive data"));
  EXPECT_TRUE(log.Contains("TcpReceiver.GetArchiveData next time stamp=20250101_110000"));
  // With the end at 11:30 the receiver asks for the hours 09:00, 10:00 and 11:00, but not for
  // 12:00.
  EXPECT_FALSE(log.Contains("20250101_120000"));
  EXPECT_TRUE(test::WaitUntil([&] { return server.ClientCount() == 0; }));
}

}  // namespace
}  // namespace zrv::testing
