// Serial and USB counters through the factory and the registered devices: a
// Coldfire counter on a pty that refuses a second user or sends data first,
// and a USB counter enumerated without its serial number.
#include <gtest/gtest.h>

#include "fakes/PtyPeer.h"
#include "source/SourceTestSupport.h"
#include "transport_local/Tavro_SerialDevice.h"
#include "transport_local/Tavro_UsbDevice.h"

namespace zrv::testing {
namespace {

class SourceSerialUsb : public SourceFixture {
 protected:
  SourceSerialUsb() {
    for (int k = 0; k < kSourceDeviceKinds; ++k)
      host.Registry.Register(static_cast<TSourceDeviceKind>(k), nullptr);
    RegisterTransportDevices(host.Registry);
  }
  void SetUp() override {
    // The Coldfire line is read straight from the port, so the user check
    // waits on the shared event between its reads.
    MakeSource(&event);
    port = peer.SlavePath();
    host.Enumerate(port, std::make_unique<TTavro_SerialDevice>(-1, -1, nullptr, false, port));
  }
  void TearDown() override { source.reset(); }

  TTavro_Event event{"receive"};
  ColdfirePeer peer;
  std::string port;
};

TEST_F(SourceSerialUsb, CounterThatRefusesASecondUser) {
  peer.QueueFrame(ColdfirePeer::Frame(std::string("\x7F\xFA", 2) + "Too many users"));
  EXPECT_EQ(Open(port + ":115200 USERID=2"), Tavro_TooManyUser) << source->GetErrorText();
  EXPECT_EQ(source->GetErrorText(), "7FFA: UserID 2 already in use");
  EXPECT_FALSE(source->HasDevice());
  EXPECT_TRUE(Logged("TSourceItem[1].OpenConnection failed Tavro_TooManyUser"));
}

TEST_F(SourceSerialUsb, CounterThatSendsDataFirstOpens) {
  const std::string stamp("\x70\x16\x00\x00\x00\x01", 6);
  peer.QueueFrame(ColdfirePeer::Frame(stamp));
  ASSERT_EQ(Open(port), Tavro_No_Err) << source->GetErrorText();
  EXPECT_EQ(source->GetConnectionType(), Tavro_Serial);
  EXPECT_EQ(source->GetPendingText(), stamp);
  std::string s;
  EXPECT_EQ(source->ProcessString(s), Tavro_No_Err);
  EXPECT_EQ(s, stamp);
  source->CloseConnection();
  EXPECT_FALSE(source->HasDevice());
}

TEST_F(SourceSerialUsb, UsbCounterWithoutSerialNumber) {
  TTavro_UsbInfo info;
  info.ConnectionType = Tavro_CDC;
  info.Path = "usb:1-2";
  info.Product = "Tavro QMJ2";
  host.Enumerate("Tavro QMJ2", std::make_unique<TTavro_UsbDevice>(-1, -1, nullptr, false, info));
  EXPECT_EQ(Open("Tavro QMJ2"), Tavro_System_Err);
  EXPECT_EQ(source->GetErrorText(),
            "USB state of Tavro Device is invalid. Please re-power Tavro Device and try again");
  EXPECT_FALSE(source->HasDevice());
}

}  // namespace
}  // namespace zrv::testing
