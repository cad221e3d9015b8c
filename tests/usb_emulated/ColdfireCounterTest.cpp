// A Coldfire USB counter emulated on the bus, reached through the real libusb
// backend: found by its serial number, opened through the source API, its
// blocks read by the CDC thread and its reports decoded into report lines;
// two sessions sharing the counter; the counter pulled during transfers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/Tavro_Report.h"
#include "foundation/Tavro_Convert.h"
#include "usb_emulated/EmulatedTestSupport.h"

namespace zrv::emulated {
namespace {

const std::string kSerial = "0001_Lab";

class ColdfireCounter : public EmulatedFixture {
 protected:
  void SetUp() override { bus.Plug(counter, false); }

  // Polls the source until n report lines came (bounded).
  static std::vector<std::string> Lines(int32_t id, size_t n) {
    return SourceApiScope::LinesUntil(id, [n](const std::vector<std::string>& l) { return l.size() >= n; });
  }
  std::unique_ptr<TTavro_UsbDevice> User(uint8_t requested) {
    auto d =
        std::make_unique<TTavro_UsbDevice>(log.Id(), 1, nullptr, false, CdcInfo(kColdfireCdcIds, kSerial));
    d->SetUserID(requested);
    return d;
  }

  SourceApiScope api;
  std::shared_ptr<EmulatedColdfireCounter> counter = std::make_shared<EmulatedColdfireCounter>(kSerial);
};

TEST_F(ColdfireCounter, FromEnumerationThroughTheSourceApiToReportLines) {
  // Another counter on the bus: the name picks ours.
  auto hall = std::make_shared<EmulatedColdfireCounter>("0002_Hall");
  bus.Plug(hall, false);
  std::string list;
  EXPECT_EQ(Multi_EnumerateDevices(list, kEnumUsb), 0);
  EXPECT_NE(list.find("Lab"), std::string::npos) << list;
  EXPECT_NE(list.find("Hall"), std::string::npos) << list;

  const int32_t id = Multi_CreateSource();
  std::string buffer = "Lab";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk) << buffer;
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1}; }));  // the login
  EXPECT_TRUE(hall->Calls().empty());                                             // never claimed

  counter->Send(1, EmulatedColdfireCounter::Frame(CounterTenths(1)) +
                       EmulatedColdfireCounter::Frame(CounterSeconds(1)));
  EXPECT_EQ(Lines(id, 2), (std::vector<std::string>{"7000;", "7015; 1"}));
  EXPECT_EQ(Multi_GetUserID(id), 1);

  // A command through the API reaches the counter, which answers it.
  std::string command = "\x01";
  EXPECT_EQ(Multi_SendCommand(id, command), mrOk) << command;
  ASSERT_TRUE(Eventually([&] { return counter->VersionRequests() == 1; }));
  const std::vector<std::string> version = Lines(id, 1);
  ASSERT_EQ(version.size(), 1u);
  EXPECT_NE(version[0].find("VERSION Tavro 1.23 240101"), std::string::npos) << version[0];

  Multi_CloseConnection(id);
  EXPECT_TRUE(UsbThreadList().Empty());
  EXPECT_GT(counter->InTransfers(), 0);
}

TEST_F(ColdfireCounter, TwoSessionsShareTheCounter) {
  auto a = User(1);
  auto b = User(2);
  const std::string forA = EmulatedColdfireCounter::Frame(CounterSeconds(11));
  const std::string forB = EmulatedColdfireCounter::Frame(CounterSeconds(22));
  std::string error;
  ASSERT_TRUE(a->OpenPort(error)) << error;
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1}; }));
  counter->Send(1, forA);
  ASSERT_TRUE(Eventually([&] { return a->GetReceiveBufferAmount() >= forA.size(); }));
  ASSERT_TRUE(a->GetMultiUSB());

  ASSERT_TRUE(b->OpenPort(error)) << error;
  EXPECT_EQ(b->GetCdcThread(), a->GetCdcThread());
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1, 2}; }));
  counter->Send(2, forB);
  counter->Send(1, forA);
  ASSERT_TRUE(Eventually([&] { return b->GetReceiveBufferAmount() >= forB.size(); }));
  ASSERT_TRUE(Eventually([&] { return a->GetReceiveBufferAmount() >= 2 * forA.size(); }));
  TTavro_ReportDevice ra(a.get());
  TTavro_ReportDevice rb(b.get());
  const std::string bodyA = DecodeEscapedFrame(forA).Payload;
  const std::string bodyB = DecodeEscapedFrame(forB).Payload;
  EXPECT_EQ(Reports(ra), (std::vector<std::string>{bodyA, bodyA}));
  EXPECT_EQ(Reports(rb), std::vector<std::string>{bodyB});

  // The first leaves; the second keeps the counter.
  EXPECT_TRUE(a->ClosePort());
  counter->Send(2, forB);
  ASSERT_TRUE(Eventually([&] { return b->GetReceiveBufferAmount() >= forB.size(); }));
  EXPECT_EQ(Reports(rb), std::vector<std::string>{bodyB});
  EXPECT_TRUE(b->ClosePort());
  EXPECT_TRUE(UsbThreadList().Empty());
}

TEST_F(ColdfireCounter, PulledDuringTransfersAndReopenedWhenItReturns) {
  auto d = User(1);
  std::string error;
  ASSERT_TRUE(d->OpenPort(error)) << error;
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1}; }));
  counter->Send(1, EmulatedColdfireCounter::Frame(CounterTenths(5)));
  ASSERT_TRUE(Eventually([&] { return d->GetReceiveBufferAmount() > 0; }));
  d->SetReceivedSec(5);  // as the source does with the counter's time stamps

  // The plug is pulled while the thread reads: its transfers fail, the
  // "remove" uevent goes out, and the device is found gone.
  bus.Unplug(counter);
  ASSERT_TRUE(Eventually([&] { return d->CheckDeviceClosed(); }));
  EXPECT_EQ(d->GetErrorCode(), Tavro_DeviceNotConnected);
  EXPECT_TRUE(d->GetRecoverNeeded());
  ASSERT_TRUE(Eventually([&] { return !d->IsDevicePresent(); }));

  // Back on the bus (at a new address): the next check reopens it.
  bus.Plug(counter, true);
  ASSERT_TRUE(Eventually([&] { return d->IsDevicePresent(); }));
  ASSERT_TRUE(Eventually([&] {
    d->CheckDeviceClosed();
    return d->GetPortOpened() && !d->GetRecoverNeeded();
  }));
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& c : counter->Commands())
      if (c.size() >= 2 && static_cast<uint8_t>(c[0]) == 0x85 && c[1] == 'r') return true;
    return false;
  }));
  EXPECT_TRUE(d->ClosePort());
  EXPECT_TRUE(UsbThreadList().Empty());
}

TEST_F(ColdfireCounter, SourceKeepsAnUnpluggedCounterAndGoesOnWhenItReturns) {
  const int32_t id = Multi_CreateSource();
  std::string buffer = "Lab";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk) << buffer;
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1}; }));
  counter->Send(1, EmulatedColdfireCounter::Frame(CounterTenths(1)) +
                       EmulatedColdfireCounter::Frame(CounterSeconds(1)));
  ASSERT_EQ(Lines(id, 2).size(), 2u);

  // Pulled: retrieval tells the operator, and the source stays open.
  bus.Unplug(counter);
  EXPECT_EQ(
      SourceApiScope::NextFailureAfterUnplug(id),
      std::make_pair(mrNotConnected, std::string("No connection to USB device. Please check connector")));

  // Back: the device reopens itself, asks the counter to go on, and the
  // counter's reports reach the same source again.
  bus.Plug(counter, true);
  std::vector<std::string> seen;  // what retrieval said meanwhile, for a failure's message
  ASSERT_TRUE(Eventually([&] {
    int64_t ms = -1;
    std::string t;
    const TMultiResultCode rc = Multi_GetReportEx(id, t, ms);
    if (seen.size() < 20 && (!t.empty() || rc != mrOk)) seen.push_back(std::to_string(rc) + ":" + t);
    for (const std::string& c : counter->Commands())
      if (c.size() >= 2 && static_cast<uint8_t>(c[0]) == 0x85 && c[1] == 'r') return true;
    return false;
  })) << ::testing::PrintToString(seen);
  counter->Send(1, EmulatedColdfireCounter::Frame(CounterSeconds(2)));
  int recovered = 0;
  const auto lines = SourceApiScope::LinesUntil(
      id, [](const std::vector<std::string>& l) { return !l.empty() && l.back() == "7015; 2"; }, &recovered);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "7015; 2");
  // That block also confirmed the reconnection: the operator is told once
  // that the transmission recovered. The notice waits until no report is
  // pending, so it comes before the report or after it, as retrieval meets
  // the reading thread.
  if (recovered == 0)
    EXPECT_EQ(SourceApiScope::NextFailure(id),
              std::make_pair(mrRecovered, std::string("Data transmission recovered")));
  else
    EXPECT_EQ(recovered, 1);

  Multi_CloseConnection(id);
  EXPECT_TRUE(UsbThreadList().Empty());
}

}  // namespace
}  // namespace zrv::emulated
