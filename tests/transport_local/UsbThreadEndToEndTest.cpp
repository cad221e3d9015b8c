// A Coldfire USB counter end to end: USB device objects opened over the
// scripted bus make their CDC service thread through the registered
// factory, the running thread reads the counter's blocks, and the report
// device cuts the reports out of each session's receive buffer; commands go
// the other way. Two sessions share one counter.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/Tavro_Report.h"
#include "transport_local/UsbThreadTestSupport.h"

namespace zrv::usbtest {
namespace {

class EndToEnd : public UsbThreadFixture {
 protected:
  EndToEnd() { RegisterUsbCdcThread(); }
  ~EndToEnd() override {
    bus.Release();
    for (auto& d : users) d->ClosePort();
    UsbThreadList().SetFactory(nullptr);
  }

  // Waits (in real time, bounded) until the running thread has put n bytes
  // into the session's buffer.
  static bool AwaitBytes(TTavro_UsbDevice& d, uint32_t n) {
    for (int i = 0; i < 10000; ++i) {
      if (d.GetReceiveBufferAmount() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The report a frame carries (report id and data).
  static std::string Body(const std::string& frame) { return DecodeEscapedFrame(frame).Payload; }
};

TEST_F(EndToEnd, ColdfireCounterDeliversReportsAndTakesCommands) {
  TTavro_UsbDevice& dev = User(255);
  const std::string stamp = Report(Bytes({0x70, 0x16, 0, 0, 0, 1}));
  const std::string data1 = Report(Bytes({0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
  const std::string data2 = Report(Bytes({0x09, 0x00, 9, 10, 11, 12, 13, 14, 15, 16}));
  const std::string data3 = Report(Bytes({0x09, 0x00, 17, 18, 19, 20, 21, 22, 23, 24}));
  bus.Hold();
  Silence();  // nobody left connected from before
  Send(DataBlock(1, stamp + data1));
  Send(DataBlock(1, data2));
  SendRaw(std::string(64, '\x5A'));  // a packet out of place
  Send(DataBlock(1, data3));
  std::string error;
  ASSERT_TRUE(dev.OpenPort(error)) << error;
  // The thread may have read all of it before the login was queued: a read
  // that finds nothing lets it go on to send.
  Silence();
  auto thread = std::dynamic_pointer_cast<TTavro_UsbThread>(dev.GetCdcThread());
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->Owner(), &dev);

  const std::string lost = BuildUsbFramesLostFrame();
  ASSERT_TRUE(AwaitBytes(dev, static_cast<uint32_t>((stamp + data1 + data2 + lost + data3).size())));
  TTavro_ReportDevice rd(&dev);
  EXPECT_EQ(Reports(rd),
            (std::vector<std::string>{Body(stamp), Body(data1), Body(data2), Body(lost), Body(data3)}));
  EXPECT_EQ(dev.GetCFUserID(), 1);
  EXPECT_EQ(dev.GetDeviceStartState(), DeviceStart_ColdStart);

  // The login went out first; a command from the report device follows.
  // OpenPort queues the login after starting the thread, which may have read
  // every block by then and wait, held, for more: one silent read lets it send.
  Silence();
  EXPECT_TRUE(AwaitWritten(Bytes({1, 0xBE})));
  EXPECT_EQ(rd.SendCommand(Bytes({0x01})), Tavro_No_Err);
  Silence();  // the thread's next read finds nothing and goes on to send
  EXPECT_TRUE(AwaitWritten(Bytes({1, 0x01})));
  const std::string version = Report(Bytes({0x70, 0x01}) + "VERSION Tavro 1.23 240101");
  Send(DataBlock(1, version));
  ASSERT_TRUE(AwaitBytes(dev, static_cast<uint32_t>(version.size())));
  EXPECT_EQ(Reports(rd), std::vector<std::string>{Body(version)});

  bus.Release();
  EXPECT_TRUE(dev.ClosePort());
  EXPECT_EQ(dev.GetCdcThread(), nullptr);
  thread.reset();
  EXPECT_TRUE(UsbThreadList().Empty());
}

TEST_F(EndToEnd, TwoSessionsShareOneCounter) {
  TTavro_UsbDevice& a = User(1);
  TTavro_UsbDevice& b = User(2);
  const std::string forA = Report(Bytes({0x09, 0x00, 1, 1, 1, 1, 1, 1, 1, 1}));
  const std::string forB = Report(Bytes({0x09, 0x00, 2, 2, 2, 2, 2, 2, 2, 2}));
  bus.Hold();
  Silence();
  Send(DataBlock(1, forA, 0x20));  // the counter serves several users
  std::string error;
  ASSERT_TRUE(a.OpenPort(error)) << error;
  Silence();
  ASSERT_TRUE(AwaitBytes(a, static_cast<uint32_t>(forA.size())));
  ASSERT_TRUE(a.GetMultiUSB());

  ASSERT_TRUE(b.OpenPort(error)) << error;
  Silence();
  EXPECT_EQ(b.GetCdcThread(), a.GetCdcThread());
  EXPECT_EQ(UsbThreadList().Count(), 1u);
  Send(DataBlock(2, forB, 0x20));
  Send(DataBlock(1, forA, 0x20));
  ASSERT_TRUE(AwaitBytes(b, static_cast<uint32_t>(forB.size())));
  ASSERT_TRUE(AwaitBytes(a, static_cast<uint32_t>(2 * forA.size())));
  TTavro_ReportDevice ra(&a);
  TTavro_ReportDevice rb(&b);
  EXPECT_EQ(Reports(ra), (std::vector<std::string>{Body(forA), Body(forA)}));
  EXPECT_EQ(Reports(rb), std::vector<std::string>{Body(forB)});
  // The second session logged in as the user it asked for.
  EXPECT_TRUE(AwaitWritten(Bytes({2, 0xBE, 1})));

  // The first session leaves; the second keeps the counter.
  auto thread = std::dynamic_pointer_cast<TTavro_UsbThread>(b.GetCdcThread());
  ASSERT_TRUE(thread);
  Silence();  // the thread sends a's stop
  EXPECT_TRUE(a.ClosePort());
  EXPECT_EQ(thread->Owner(), &b);
  EXPECT_FALSE(thread->Terminated());
  Send(DataBlock(2, forB, 0x20));
  ASSERT_TRUE(AwaitBytes(b, static_cast<uint32_t>(forB.size())));
  EXPECT_EQ(Reports(rb), std::vector<std::string>{Body(forB)});

  bus.Release();
  EXPECT_TRUE(b.ClosePort());
  thread.reset();
  EXPECT_TRUE(UsbThreadList().Empty());
}

}  // namespace
}  // namespace zrv::usbtest
