// An ESP USB counter end to end: the device object opened over the scripted
// bus makes its CDC service thread, whose ESP frame reader logs the session
// in, binds it to its user id, delivers its frames and takes the hard-feature
// word; a second session on the same counter gets its own frames.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport_local/UsbEspTestSupport.h"
#include "transport_local/UsbThreadTestSupport.h"

namespace zrv::usbtest {
namespace {

class EspEndToEnd : public UsbThreadFixture {
 protected:
  EspEndToEnd() { RegisterUsbCdcThread(); }
  ~EspEndToEnd() override {
    bus.Release();
    for (auto& d : users) d->ClosePort();
    UsbThreadList().SetFactory(nullptr);
  }

  TTavro_UsbDevice& EspUser(uint8_t requested) {
    TTavro_UsbDevice& u = User(requested);
    users.back() = std::make_unique<TTavro_UsbDevice>(LogOf(u).Id(), static_cast<int32_t>(users.size()),
                                                      nullptr, false, Info(kEspCdcIds));
    users.back()->SetUserID(requested);
    return *users.back();
  }
  void Frames(const std::string& bytes) { bus.Queue(*esp, bytes); }
  void Quiet() { bus.Queue(*esp, ""); }
  std::vector<std::string> EspWritten() const { return esp->BulkOut(); }

  template <typename Pred>
  static bool Await(Pred pred) {
    for (int i = 0; i < 10000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool AwaitWritten(const std::string& entry) {
    return Await([&] {
      for (const std::string& w : EspWritten())
        if (w == entry) return true;
      return false;
    });
  }

  std::shared_ptr<FakeUsbDevice> esp = bus.Bus.Add(FakeUsbDevice::Cdc(kEspCdcIds, serial));
  EspStream stream;
};

TEST_F(EspEndToEnd, SessionLogsInReceivesFramesAndLearnsItsHardFeature) {
  TTavro_UsbDevice& dev = EspUser(255);
  const std::string cleared = stream.Status(1, 0xFF);
  const std::string version = stream.Message(1, 0x7001, "VERSION");
  const std::string data = stream.Measurement(1, 0x05, 4);
  bus.Hold();
  Quiet();  // nobody left connected from before
  std::string error;
  ASSERT_TRUE(dev.OpenPort(error)) << error;
  auto thread = std::dynamic_pointer_cast<TTavro_UsbThread>(dev.GetCdcThread());
  ASSERT_TRUE(thread);
  // A command goes out between reads: a read that finds nothing lets the
  // login through. The counter answers it once it has it, in pieces.
  Quiet();
  ASSERT_TRUE(AwaitWritten(Bytes({0x01, 0xBE})));
  Frames(cleared + version.substr(0, 20));
  Frames(version.substr(20) + data);

  ASSERT_TRUE(Await([&] { return dev.GetReceiveBufferAmount() >= (version + data).size(); }));
  EXPECT_EQ(Received(dev), version + data);
  EXPECT_EQ(dev.GetCFUserID(), 1);
  EXPECT_EQ(dev.GetLoginState(), TavroLogin::registered);
  EXPECT_EQ(thread->Slot(1), &dev);

  // The hard-feature request waited for the login's answer.
  Quiet();
  ASSERT_TRUE(AwaitWritten(Bytes({0x04, 0x85, 0x45, 0x69, 0x05})));
  Frames(stream.Nvs(1, 'i', 5, Bytes({0x21, 0x43, 0x65, 0x07})));
  ASSERT_TRUE(Await([&] { return dev.GetHardFeature32() == 0x07654321u; }));

  bus.Release();
  EXPECT_TRUE(dev.ClosePort());
  thread.reset();
  EXPECT_TRUE(UsbThreadList().Empty());
}

TEST_F(EspEndToEnd, TwoSessionsOnOneCounterGetTheirOwnFrames) {
  TTavro_UsbDevice& a = EspUser(1);
  TTavro_UsbDevice& b = EspUser(2);
  bus.Hold();
  Quiet();
  const std::string loginA = stream.Status(1, 0xFF) + stream.Message(1, 0x7001, "VERSION");
  const std::string dataA = stream.Measurement(1);
  std::string error;
  ASSERT_TRUE(a.OpenPort(error)) << error;
  Quiet();
  ASSERT_TRUE(AwaitWritten(Bytes({0x02, 0xBE, 0x00})));  // a logs in as the user it asked for
  Frames(loginA + dataA);
  ASSERT_TRUE(Await([&] { return a.GetCFUserID() == 1 && a.GetReceiveBufferAmount() > 0; }));

  ASSERT_TRUE(b.OpenPort(error)) << error;
  EXPECT_EQ(b.GetCdcThread(), a.GetCdcThread());
  // Commands go out between reads, each after the short pause an ESP counter
  // needs: a few reads that find nothing let them through.
  for (int i = 0; i < 3; ++i) Quiet();
  ASSERT_TRUE(AwaitWritten(Bytes({0x02, 0xBE, 0x01})));  // and b as the one it asked for
  const std::string versionB = stream.Message(2, 0x7001, "VERSION");
  const std::string dataB = stream.Measurement(2);
  const std::string moreA = stream.Measurement(1);
  Frames(stream.Status(2, 0xFF) + versionB + dataB + moreA);
  ASSERT_TRUE(Await([&] { return b.GetReceiveBufferAmount() >= (versionB + dataB).size(); }));
  ASSERT_TRUE(Await([&] { return a.GetReceiveBufferAmount() >= (loginA + dataA + moreA).size() - 16; }));
  EXPECT_EQ(Received(b), versionB + dataB);
  EXPECT_EQ(b.GetCFUserID(), 2);
  EXPECT_EQ(Received(a), loginA.substr(16) + dataA + moreA);

  bus.Release();
  EXPECT_TRUE(a.ClosePort());
  EXPECT_TRUE(b.ClosePort());
  EXPECT_TRUE(UsbThreadList().Empty());
}

}  // namespace
}  // namespace zrv::usbtest
