// The configuration worker end to end over a serial line: the real serial
// device with its ESP thread on a pty pair whose far end is an ESP counter
// that answers stored-value reads from its table and keeps what is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "ConfigThreadTestSupport.h"
#include "fakes/PtyPeer.h"
#include "transport_local/SerialDeviceTestSupport.h"
#include "transport_local/Tavro_SerialDevice.h"

namespace zrv {
namespace {

using testing::HandOverRecorder;

// Real time, but every sleep of the worker lasts at most 2 ms: its time-outs
// keep their order of magnitude (a 5 s poll still takes hundreds of looks),
// and the 5 s rest after a serial restart does not stall the test.
class BriefClock final : public Clock {
 public:
  int64_t MonotonicUs() const override { return real_.MonotonicUs() + skipped_.load(); }
  int64_t WallUs() const override { return real_.WallUs(); }
  double LocalNow() const override { return real_.LocalNow(); }
  void SleepMs(int64_t ms) override {
    const int64_t slept = std::min<int64_t>(ms, 2);
    real_.SleepMs(slept);
    skipped_ += (ms - slept) * 1000;
  }

 private:
  SystemClock real_;
  std::atomic<int64_t> skipped_{0};
};

// The worker's counter as the source routines give it, over the serial
// device itself. The restart notice is the reset the peer received (in the
// program the session learns it from the counter's reports).
class SerialCounter final : public IConfigCounter {
 public:
  SerialCounter(TTavro_SerialDevice& dev, EspPeer& peer) : dev_(dev), peer_(peer) {}
  TMultiResultCode SendCommand(std::string& buffer) override {
    if (dev_.IsConnected() && dev_.DeviceWrite(buffer)) return mrOk;
    buffer = "No connection, Command ignored";
    return mrFailed;
  }
  int32_t ReadToolsData(uint8_t count, std::string& data) override {
    if (!dev_.IsConnected()) {
      data = "No connection";
      return -mrNotConnected;
    }
    data = dev_.ReadToolsBuffer(count);
    return static_cast<int32_t>(data.size());
  }
  TMultiResultCode GetToolsData(std::string& data) override {
    if (!dev_.IsConnected()) {
      data = "No connection";
      return mrNotConnected;
    }
    data = dev_.GetToolsData();
    return mrOk;
  }
  TMultiResultCode OpenConnection(std::string& buffer, bool toolsMode) override {
    opens_.push_back(toolsMode);
    dev_.SetContextTool(toolsMode);
    std::string errorText;
    if (!dev_.OpenPort(errorText)) {
      buffer = errorText;
      return mrFailed;
    }
    if (WaitReady(toolsMode)) return mrOk;
    buffer = "no ESP counter";
    return mrFailed;
  }
  // The peer is found and, outside tools mode, the device's own
  // hard-feature read is answered.
  bool WaitReady(bool toolsMode) {
    return PollUntil([&] { return dev_.GetPeerType() == TTavro_PeerType::ESP; },
                     [&] { dev_.DeviceRead(0); }) &&
           PollUntil([&] {
             return dev_.GetCmdResponse() == TTavro_CommandKind::none &&
                    (toolsMode || dev_.GetHardFeature32() != 0);
           });
  }
  void CloseConnection() override { dev_.ClosePort(); }
  int32_t GetPendingCommands() override { return dev_.GetPendingCmdsCount(); }
  bool TakeTransferInterrupted() override { return peer_.WaitCommand("\x85Q", 0); }
  void SetFirmwareVersionNumber(int32_t v) override { dev_.SetFirmwareVersionNumber(v); }
  std::vector<bool> Opens() const { return opens_; }

 private:
  TTavro_SerialDevice& dev_;
  EspPeer& peer_;
  std::vector<bool> opens_;
};

class ConfigSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer.SetLink(folder.PortPath());
    for (uint8_t n = 0; n <= 10; ++n) peer.SetStoredInteger(n, 0x11111111u * n);
    peer.SetStoredInteger(2, 0x0A01A8C0);  // 192.168.1.10
    peer.SetStoredInteger(5, 0x00000049);  // QMJ, serial, static IP
    peer.SetStoredText(0, "qmj2-lab");
    peer.SetStoredText(1, "t1");
  }
  TConfigSeams Seams() {
    TConfigSeams s = recorder.Seams();
    s.TimeSource = &clock;
    return s;
  }

  SerialTestFolder folder;
  EspPeer peer;
  TTavro_SerialDevice dev{folder.LogId(), 1, nullptr, false, folder.PortPath()};
  std::shared_ptr<SerialCounter> counter = std::make_shared<SerialCounter>(dev, peer);
  BriefClock clock;
  HandOverRecorder recorder;
  std::shared_ptr<TConfigUsbWait> usbWait = std::make_shared<TConfigUsbWait>();
};

TEST_F(ConfigSerialTest, ReadsTheStoredValuesOfAnESPCounter) {
  std::string buffer;
  ASSERT_EQ(counter->OpenConnection(buffer, false), mrOk) << buffer;
  TConfigJob job;
  job.Task = TConfigTask::tt_readConfig;
  job.IsESP = true;
  job.FirmwareVersion = 120;
  job.ConnectionType = kConfigCtSerial;
  job.Config.HasExtraWord = true;
  TConfigThread worker(job, counter, usbWait, recorder.HandOver(), Seams());
  worker.Start();
  worker.Join();
  ASSERT_EQ(worker.GetResult(), TConfigResult::NoErr) << ::testing::PrintToString(recorder.Log());
  const TTavro_FlashVariables c = recorder.Outcome().Config;
  EXPECT_TRUE(c.Valid);
  EXPECT_EQ(c.SerialNumber, 0u);
  EXPECT_EQ(c.ExtraWord, 0x11111111u);
  EXPECT_EQ(c.IPAddress.Text, "192.168.1.10");
  EXPECT_EQ(c.SubnetMask.Value, 0x33333333u);
  EXPECT_EQ(c.GetOptionsText(), "QMJ, serial, static IP");
  EXPECT_EQ(c.PPIWord, 0xAAAAAAAAu);
  EXPECT_EQ(c.Name, "qmj2-lab");
  EXPECT_EQ(c.StoredText1, "t1");
  dev.ClosePort();
}

TEST_F(ConfigSerialTest, WritesTheChangedValuesAndRestartsTheCounter) {
  TConfigJob job;
  job.Task = TConfigTask::tt_writeConfig;
  job.IsESP = true;
  job.FirmwareVersion = 120;
  job.ConnectionType = kConfigCtSerial;
  job.OpenString = folder.PortPath();
  job.DeviceVersionText = "QMJ2 V1.20";
  job.Config.Name = "qmj2-new";
  job.Config.IPAddress = TFlashAddress::FromText("10.0.0.7");
  job.Config.PPIWord = 0x000901F4;
  job.Config.Flags = 0x0004 | 0x0100 | 0x2000;
  TConfigThread worker(job, counter, usbWait, recorder.HandOver(), Seams());
  worker.Start();
  worker.Join();
  ASSERT_EQ(worker.GetResult(), TConfigResult::NoErr) << ::testing::PrintToString(recorder.Log());
  EXPECT_EQ(counter->Opens(), std::vector<bool>{true});  // tools mode on a serial line

  uint32_t value = 0;
  ASSERT_TRUE(peer.StoredInteger(2, value));
  EXPECT_EQ(value, 0x0700000Au);
  ASSERT_TRUE(peer.StoredInteger(10, value));
  EXPECT_EQ(value, 0x000901F4u);
  ASSERT_TRUE(peer.StoredInteger(3, value));
  EXPECT_EQ(value, 0x33333333u);  // not marked, not written
  EXPECT_EQ(peer.StoredText(0), "qmj2-new");

  // The writes in the order of the table, the reset last.
  std::vector<std::string> tools;
  for (const auto& cmd : peer.Commands())
    if (cmd.size() >= 2 && cmd[0] == '\x85' && (cmd[1] == '%' || cmd[1] == 'Q' || cmd[1] == 'P'))
      tools.push_back(StrToHex(cmd));
  EXPECT_EQ(tools, (std::vector<std::string>{"852569020A000007", "8525690AF4010900",
                                             "85257300" + StrToHex("qmj2-new"), "8551"}));
  EXPECT_TRUE(recorder.HasMessage("Message Configuration changed sucessfully"));
  // The serial wait closed the port after the restart.
  EXPECT_FALSE(dev.GetPortOpened());
}

}  // namespace
}  // namespace zrv
