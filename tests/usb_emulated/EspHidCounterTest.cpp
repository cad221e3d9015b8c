// ESP and HID counters emulated on the bus, through the real libusb backend:
// the ESP session logs in, is bound to its user id and gets its QMJ2 frames
// and hard-feature word, a second ESP session gets its own frames, and the
// source API turns the frames into report lines; the HID counter's reports
// arrive by interrupt transfers and its commands go out as SET_REPORT control
// transfers. Both kinds are pulled and plugged again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "usb_emulated/EmulatedTestSupport.h"

namespace zrv::emulated {
namespace {

class EspCounter : public EmulatedFixture {
 protected:
  void SetUp() override { bus.Plug(counter, false); }
  std::unique_ptr<TTavro_UsbDevice> User(uint8_t requested) {
    auto d = std::make_unique<TTavro_UsbDevice>(log.Id(), 1, nullptr, false, CdcInfo(kEspCdcIds, "0007"));
    d->SetUserID(requested);
    return d;
  }
  std::shared_ptr<EmulatedEspCounter> counter = std::make_shared<EmulatedEspCounter>("0007");
};

TEST_F(EspCounter, SessionLogsInReceivesItsFramesAndLearnsItsHardFeature) {
  counter->SetHardFeature(0x07654321u);
  auto d = User(255);
  std::string error;
  ASSERT_TRUE(d->OpenPort(error)) << error;
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1}; }));
  counter->SendMeasurement(1, 4);
  const std::string expected = counter->SentTo(1);  // the version message and the measurement
  ASSERT_TRUE(Eventually([&] { return d->GetReceiveBufferAmount() >= expected.size(); }));
  EXPECT_EQ(Received(*d), expected);
  EXPECT_EQ(d->GetCFUserID(), 1);
  EXPECT_EQ(d->GetLoginState(), TavroLogin::registered);

  // The hard-feature word, asked for after the login's answer.
  ASSERT_TRUE(Eventually([&] { return d->GetHardFeature32() == 0x07654321u; }));
  EXPECT_TRUE(d->ClosePort());
  EXPECT_TRUE(UsbThreadList().Empty());
}

TEST_F(EspCounter, TwoSessionsGetTheirOwnFrames) {
  auto a = User(1);
  auto b = User(2);
  std::string error;
  ASSERT_TRUE(a->OpenPort(error)) << error;
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1}; }));
  counter->SendMeasurement(1, 2);
  ASSERT_TRUE(Eventually([&] { return a->GetCFUserID() == 1 && a->GetReceiveBufferAmount() > 0; }));
  ASSERT_TRUE(b->OpenPort(error)) << error;
  EXPECT_EQ(b->GetCdcThread(), a->GetCdcThread());
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1, 2}; }));
  counter->SendMeasurement(2, 3);
  counter->SendMeasurement(1, 2);
  ASSERT_TRUE(Eventually([&] { return b->GetReceiveBufferAmount() >= counter->SentTo(2).size(); }));
  ASSERT_TRUE(Eventually([&] { return a->GetReceiveBufferAmount() >= counter->SentTo(1).size(); }));
  EXPECT_EQ(Received(*b), counter->SentTo(2));
  EXPECT_EQ(Received(*a), counter->SentTo(1));
  EXPECT_EQ(b->GetCFUserID(), 2);
  EXPECT_TRUE(a->ClosePort());
  EXPECT_TRUE(b->ClosePort());
  EXPECT_TRUE(UsbThreadList().Empty());
}

TEST_F(EspCounter, FromEnumerationThroughTheSourceApiToReportLines) {
  SourceApiScope api;
  int32_t id = -1;
  ASSERT_TRUE(SourceApiScope::OpenTheOnlyUsbCounter(id));
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1}; }));
  counter->SendMeasurement(1, 2);
  // The login's version message, then the measurement with its two values.
  const auto lines = SourceApiScope::LinesUntil(
      id, [](const std::vector<std::string>& l) { return !l.empty() && l.back().starts_with("0500;"); });
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines.front().starts_with("7001VERSION")) << lines.front();
  EXPECT_TRUE(lines.back().starts_with("0500;")) << lines.back();
  EXPECT_EQ(std::count(lines.back().begin(), lines.back().end(), ';'), 2) << lines.back();
  EXPECT_EQ(Multi_GetUserID(id), 1);
  Multi_CloseConnection(id);
  EXPECT_TRUE(UsbThreadList().Empty());
}

TEST_F(EspCounter, PulledAndPluggedAgainLogsInAgainAndGoesOn) {
  auto d = User(1);
  std::string error;
  ASSERT_TRUE(d->OpenPort(error)) << error;
  ASSERT_TRUE(Eventually([&] { return counter->Users() == std::set<int>{1}; }));
  counter->SendMeasurement(1, 2);
  ASSERT_TRUE(Eventually([&] { return d->GetReceiveBufferAmount() >= counter->SentTo(1).size(); }));
  Received(*d);
  d->SetReceivedSec(5);  // as the source does with the counter's time stamps

  bus.Unplug(counter);
  ASSERT_TRUE(Eventually([&] { return d->CheckDeviceClosed(); }));
  EXPECT_EQ(d->GetErrorCode(), Tavro_DeviceNotConnected);

  // Back: reopened, the session logs in as its user again and gets its frames.
  const auto logins = [&] {
    int n = 0;
    for (const std::string& c : counter->Commands()) n += static_cast<uint8_t>(c[0]) == 0xBE;
    return n;
  };
  EXPECT_EQ(logins(), 1);
  bus.Plug(counter, true);
  ASSERT_TRUE(Eventually([&] {
    d->CheckDeviceClosed();
    return logins() == 2;
  }));
  EXPECT_EQ(counter->Users(), std::set<int>{1});
  const size_t sent = counter->SentTo(1).size();
  counter->SendMeasurement(1, 3);
  const size_t more = counter->SentTo(1).size() - sent;
  ASSERT_TRUE(Eventually([&] { return d->GetReceiveBufferAmount() >= more; }));
  EXPECT_EQ(d->GetCFUserID(), 1);
  EXPECT_TRUE(d->ClosePort());
  EXPECT_TRUE(UsbThreadList().Empty());
}

class HidCounter : public EmulatedFixture {
 protected:
  void SetUp() override { bus.Plug(counter, false); }
  std::unique_ptr<TTavro_UsbDevice> Open(bool tool = false) {
    TTavro_UsbInfo info;
    info.ConnectionType = Tavro_HID;
    info.VendorId = kHidCounterIds.VendorId;
    info.ProductId = kHidCounterIds.ProductId;
    info.SerialNumber = "0042";
    info.Product = "Tavro HID";
    info.Manufacturer = "Tavro";
    auto d = std::make_unique<TTavro_UsbDevice>(log.Id(), 1, nullptr, false, info);
    d->SetContextTool(tool);
    std::string error;
    EXPECT_TRUE(d->OpenPort(error)) << error;
    return d;
  }
  static std::string Chunk(const std::string& bytes) { return bytes + std::string(128 - bytes.size(), '\0'); }

  std::shared_ptr<EmulatedHidCounter> counter = std::make_shared<EmulatedHidCounter>("0042");
};

TEST_F(HidCounter, ReportsComeByInterruptAndCommandsGoByControlTransfers) {
  auto d = Open();
  // The start command, as a SET_REPORT request.
  ASSERT_TRUE(Eventually([&] { return !counter->Commands().empty(); }));
  EXPECT_EQ(counter->Commands()[0], Chunk(Bytes({0x01, 0x01})));
  const auto controls = counter->Controls();
  ASSERT_FALSE(controls.empty());
  EXPECT_EQ(controls[0].RequestType, 0x21);
  EXPECT_EQ(controls[0].Request, 0x09);

  // Two reports, each two 64-byte interrupt transfers.
  counter->Send("abcde");
  counter->Send("fgh");
  ASSERT_TRUE(Eventually([&] { return d->ReceiveBuffer().GetAmount() >= 8; }));
  EXPECT_EQ(Received(*d), "abcdefgh");
  EXPECT_GE(counter->InTransfers(), 4);

  EXPECT_TRUE(d->DeviceWrite(Bytes({0x25})));
  ASSERT_TRUE(Eventually([&] { return counter->Commands().size() >= 2; }));
  EXPECT_EQ(counter->Commands()[1], Chunk(Bytes({0x01, 0x25})));

  EXPECT_TRUE(d->ClosePort());
  EXPECT_EQ(counter->Commands().back(), Chunk(Bytes({0x02, 0x85, 0x60})));
}

TEST_F(HidCounter, PulledWhileTheInterruptTransferWaitsIsNotConnected) {
  auto d = Open();
  counter->Send("abc");
  ASSERT_TRUE(Eventually([&] { return d->ReceiveBuffer().GetAmount() >= 3; }));
  d->SetReceivedSec(7);  // as the source does with the counter's time stamps

  // The interrupt transfer in flight comes back as "no device".
  bus.Unplug(counter);
  ASSERT_TRUE(Eventually([&] { return d->CheckDeviceClosed(); }));
  EXPECT_EQ(d->GetErrorCode(), Tavro_DeviceNotConnected);
  EXPECT_TRUE(d->ClosePort());
}

TEST_F(HidCounter, ToolModeWritesAndReadsReportsDirectly) {
  auto d = Open(true);
  EXPECT_EQ(counter->Commands(), std::vector<std::string>{Chunk(Bytes({0x02, 0x85, 0x10}))});

  // A long command is two output reports.
  std::string cmd;
  for (int i = 0; i < 200; ++i) cmd += static_cast<char>(i + 1);
  ASSERT_TRUE(d->DeviceWrite(cmd));
  auto sent = counter->Commands();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], std::string(1, static_cast<char>(200)) + cmd.substr(0, 127));
  EXPECT_EQ(sent[2], cmd.substr(127) + std::string(55, '\0'));

  // A stalled request is an error and is not sent again in front of the next.
  counter->RefuseNextCommand();
  EXPECT_FALSE(d->DeviceWrite(Bytes({0x21, 0x22})));
  EXPECT_NE(d->GetErrorText().find("HIDWriteReport"), std::string::npos) << d->GetErrorText();
  ASSERT_TRUE(d->DeviceWrite(Bytes({0x21})));
  EXPECT_EQ(counter->Commands().back(), Chunk(Bytes({0x01, 0x21})));

  counter->Send("abcde");
  counter->Send("fghijkl");
  counter->Send("mn");
  EXPECT_EQ(d->ToolsRead(10), "abcdefghij");  // the rest of the second report is dropped
  EXPECT_EQ(d->DeviceRead(5), "mn");

  EXPECT_TRUE(d->ClosePort());
  sent = counter->Commands();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], Chunk(Bytes({0x02, 0x85, 0x11})));
  EXPECT_EQ(sent.back(), Chunk(Bytes({0x02, 0x85, 0x60})));
}

TEST_F(HidCounter, SourceKeepsAnUnpluggedCounterAndGoesOnWhenItReturns) {
  SourceApiScope api;
  int32_t id = -1;
  ASSERT_TRUE(SourceApiScope::OpenTheOnlyUsbCounter(id));
  counter->Send(EmulatedColdfireCounter::Frame(CounterSeconds(1)));
  EXPECT_EQ(SourceApiScope::LinesUntil(id, [](const std::vector<std::string>& l) { return !l.empty(); }),
            std::vector<std::string>{"7015; 1"});

  bus.Unplug(counter);
  EXPECT_EQ(
      SourceApiScope::NextFailureAfterUnplug(id),
      std::make_pair(mrNotConnected, std::string("No connection to USB device. Please check connector")));

  // Back: reopened with its restart command, and the reports go on.
  const size_t before = counter->Commands().size();
  bus.Plug(counter, true);
  ASSERT_TRUE(Eventually([&] {
    std::string t;
    int64_t ms = -1;
    Multi_GetReportEx(id, t, ms);
    return counter->Commands().size() > before;
  }));
  counter->Send(EmulatedColdfireCounter::Frame(CounterSeconds(2)));
  const auto lines = SourceApiScope::LinesUntil(
      id, [](const std::vector<std::string>& l) { return !l.empty() && l.back() == "7015; 2"; });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "7015; 2");
  Multi_CloseConnection(id);
}

}  // namespace
}  // namespace zrv::emulated
