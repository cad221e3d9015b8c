// The serial device with a scripted ESP counter on a real pty pair: peer
// detection, the serial thread with its command queue, a silent line, a
// hang-up with re-open, a device reset, and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "SerialDeviceTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_local/Tavro_SerialDevice.h"
#include "transport_local/Tavro_SerialThread.h"

namespace zrv {
namespace {

const std::string kReadHardFeature(
    "\x85"
    "Ei\x05",
    4);

class SerialEspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer.SetLink(folder.PortPath());
    peer.SetPreamble("abcd");
  }

  void OpenAndDetect() {
    std::string errorText;
    ASSERT_TRUE(dev.OpenPort(errorText)) << errorText;
    ASSERT_TRUE(peer.WaitPending(20));
    ASSERT_TRUE(
        PollUntil([&] { return dev.GetPeerType() == TTavro_PeerType::ESP; }, [&] { dev.DeviceRead(0); }));
  }
  // Frames are flowing once the stream position has moved.
  void WaitForFrames() {
    const uint32_t start = dev.GetRepeatAddr();
    ASSERT_TRUE(PollUntil([&] { return dev.GetRepeatAddr() != start; }, [&] { dev.DeviceRead(32); }));
  }
  bool PollError(Tavro_Result code) {
    return PollUntil([&] { return dev.GetErrorCode() == code; }, [&] { dev.DeviceRead(32); });
  }
  // Moves what the report stream holds to the end of stream, as a reader
  // would; an empty buffer still lets the device run its checks.
  void ReadStream() {
    const uint32_t n = std::min<uint32_t>(dev.ReceiveBuffer().GetAmount(), 255);
    stream += dev.DeviceRead(static_cast<uint8_t>(n));
  }
  // Takes the whole frames at the front of stream; false at bytes that do
  // not start one. Frames differ in size, so only their headers tell where
  // the next one begins.
  bool TakeFrames(std::vector<TTavro_TransmitReport>& frames) {
    for (;;) {
      const TESPScan scan = ESPScanFrame(stream);
      if (scan.Kind == TESPScanKind::NeedMore) return true;
      if (scan.Kind != TESPScanKind::Frame) return false;
      frames.emplace_back().ReadFrom(std::string_view(stream).substr(0, scan.Size), false);
      stream.erase(0, scan.Size);
    }
  }
  int Sent(const std::string& cmd) {
    auto c = peer.Commands();
    return static_cast<int>(std::count(c.begin(), c.end(), cmd));
  }

  SerialTestFolder folder;
  EspPeer peer;
  std::string stream;  // the report stream read so far and not yet taken as frames
  TTavro_SerialDevice dev{folder.LogId(), 1, nullptr, false, folder.PortPath()};
};

TEST_F(SerialEspTest, QMJ2AfterAPreambleMakesAnESPPeerWithItsThread) {
  OpenAndDetect();
  EXPECT_TRUE(dev.GetBlockingIO());
  EXPECT_EQ(dev.GetReadTimeout(), 600);
  EXPECT_TRUE(dev.HasSerialThread());
  EXPECT_TRUE(dev.GetDirectCommands());
  EXPECT_TRUE(dev.ReceiveBuffer().GetNoEOL());
  // The hard feature is read and its answer kept out of the report stream.
  EXPECT_TRUE(peer.WaitCommand(kReadHardFeature));
  EXPECT_TRUE(PollUntil([&] { return dev.GetHardFeature32() == EspPeer::kHardFeature; }));

  // The preamble was dropped before the first frame, which is delivered whole.
  std::string first;
  ASSERT_TRUE(PollUntil([&] { return !first.empty(); }, [&] { first = dev.DeviceRead(32); }));
  EXPECT_EQ(first.substr(0, 4), "QMJ2");
  EXPECT_EQ(first.substr(12, 3), std::string(3, '\0'));  // buffer position 0
  EXPECT_EQ(folder.LogCount("first receive"), 0);
  EXPECT_EQ(dev.GetErrorCode(), Tavro_No_Err);
  EXPECT_EQ(dev.GetCFUserID(), 1);
}

TEST_F(SerialEspTest, ACounterThatStreamsFromTheFirstMomentIsRecognisedWithItsAnswers) {
  // No preamble and no wait for the open command: frames are on the line
  // before the port is open and keep coming at once.
  peer.SetPreamble("");
  peer.SetStreaming(true);
  ASSERT_TRUE(PollUntil([&] { return peer.FramesSent() > 0; }));
  std::string errorText;
  ASSERT_TRUE(dev.OpenPort(errorText)) << errorText;
  ASSERT_TRUE(
      PollUntil([&] { return dev.GetPeerType() == TTavro_PeerType::ESP; }, [&] { dev.DeviceRead(0); }));
  EXPECT_TRUE(dev.HasSerialThread());
  // The answer to the hard-feature read is found among the frames.
  EXPECT_TRUE(peer.WaitCommand(kReadHardFeature));
  EXPECT_TRUE(
      PollUntil([&] { return dev.GetHardFeature32() == EspPeer::kHardFeature; }, [&] { ReadStream(); }));
  // From its first byte on, the stream holds whole frames in line: the
  // version the counter answered the open command with, between measurements.
  std::vector<TTavro_TransmitReport> frames;
  bool whole = true;
  const auto versionThenMeasurement = [&] {
    whole = TakeFrames(frames);
    const auto version = std::find_if(frames.begin(), frames.end(), [](const TTavro_TransmitReport& r) {
      return r.IsMessage() && r.Id == 0x7001 && r.GetPayloadText() == EspPeer::kVersion;
    });
    return !whole || std::any_of(version, frames.end(),
                                 [](const TTavro_TransmitReport& r) { return r.IsMeasurement(); });
  };
  ASSERT_TRUE(PollUntil(versionThenMeasurement, [&] { ReadStream(); }));
  EXPECT_TRUE(whole) << "after " << frames.size() << " frames: " << StrToHex(stream.substr(0, 32));
  WaitForFrames();
  EXPECT_EQ(dev.GetErrorCode(), Tavro_No_Err) << dev.GetErrorText();
}

TEST_F(SerialEspTest, TheFirstVersionCommandIsDroppedAndTheNextIsQueued) {
  OpenAndDetect();
  EXPECT_TRUE(dev.DeviceWrite("\x81"));
  EXPECT_TRUE(dev.DeviceWrite("\x81"));
  ASSERT_TRUE(peer.WaitCommand("\x81"));
  EXPECT_EQ(Sent("\x81"), 1);
  EXPECT_EQ(Sent(kReadHardFeature), 1);
}

TEST_F(SerialEspTest, SilenceInterruptsTheTransferAndTheStreamRecovers) {
  OpenAndDetect();
  WaitForFrames();
  peer.SetStreaming(false);
  ASSERT_TRUE(PollError(Tavro_Err_DataTransferInterrupted));
  EXPECT_TRUE(dev.GetRecoverNeeded());
  EXPECT_FALSE(dev.IsPortClosed());

  peer.SetStreaming(true);
  ASSERT_TRUE(PollError(Tavro_No_Err_Recovered));
  EXPECT_EQ(dev.GetErrorText(), "Data transmission recovered");
  EXPECT_FALSE(dev.GetRecoverNeeded());
  EXPECT_TRUE(dev.HasSerialThread());
}

TEST_F(SerialEspTest, AHangUpEndsTheThreadAndTheLineIsReopenedWhenTheCounterIsBack) {
  OpenAndDetect();
  WaitForFrames();
  peer.Hangup();
  ASSERT_TRUE(PollUntil(
      [&] {
        return dev.GetErrorCode() == Tavro_Err_DataTransferInterrupted && dev.IsPortClosed() &&
               !dev.HasSerialThread();
      },
      [&] { dev.DeviceRead(32); }));

  peer.Replug();
  ASSERT_TRUE(PollError(Tavro_No_Err_Recovered));
  EXPECT_FALSE(dev.IsPortClosed());
  EXPECT_TRUE(dev.HasSerialThread());
  EXPECT_FALSE(dev.GetRecoverNeeded());
}

TEST_F(SerialEspTest, AResetIsReportedAndReadingRestartsWithTheUsersOpenCommand) {
  OpenAndDetect();
  WaitForFrames();
  // The stream position moves before the frame's user id is taken.
  ASSERT_TRUE(PollUntil([&] { return dev.GetCFUserID() == 1; }));
  ASSERT_TRUE(dev.DeviceWrite(std::string("\x85P", 2)));
  ASSERT_TRUE(PollError(Tavro_Err_DeviceResetted));
  EXPECT_EQ(dev.GetErrorText(), "Device resetted!");

  const std::string reopen("\xBE\x00", 2);  // 02 BE (user - 1)
  ASSERT_TRUE(PollUntil([&] { return Sent(reopen) == 1; }, [&] { dev.DeviceRead(32); }));
  ASSERT_TRUE(PollUntil([&] { return !dev.GetRecoverAfterReset(); }, [&] { dev.DeviceRead(32); }));
  EXPECT_TRUE(dev.HasSerialThread());
}

TEST_F(SerialEspTest, ClosingSendsTheStopCommandAndReopeningStartsTheThreadAgain) {
  OpenAndDetect();
  WaitForFrames();
  ASSERT_TRUE(dev.ClosePort());
  EXPECT_TRUE(peer.WaitCommand(std::string("\x85\x60", 2)));
  EXPECT_FALSE(dev.HasSerialThread());
  EXPECT_TRUE(dev.IsPortClosed());
  EXPECT_FALSE(dev.GetPortOpened());
  EXPECT_FALSE(dev.DeviceWrite("\x23"));  // no thread to take it

  std::string errorText;
  ASSERT_TRUE(dev.OpenPort(errorText)) << errorText;
  EXPECT_TRUE(dev.HasSerialThread());
  EXPECT_TRUE(PollUntil([&] { return Sent(std::string("\xBE", 1)) == 2; }));
  WaitForFrames();
}

TEST_F(SerialEspTest, ClosingWhileTheThreadWaitsOnASilentLineIsSafe) {
  OpenAndDetect();
  peer.SetStreaming(false);
  ASSERT_TRUE(dev.ClosePort());
  EXPECT_FALSE(dev.HasSerialThread());
  std::string errorText;
  ASSERT_TRUE(dev.OpenPort(errorText)) << errorText;
  // Destroyed open, with its thread blocked in a read.
}

TEST_F(SerialEspTest, ADamagedFrameIsResentFromTheResumeAddress) {
  OpenAndDetect();
  ASSERT_TRUE(PollUntil([&] { return dev.GetHardFeature32() == EspPeer::kHardFeature; }));
  WaitForFrames();
  peer.DamageNextFrame();
  ASSERT_TRUE(PollError(Tavro_No_Err_Recovered));
  EXPECT_GE(folder.LogCount("ESPRead CheckSum failed"), 1);
  auto commands = peer.Commands();
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const std::string& c) {
    return c.size() == 6 && c.compare(0, 2, "\x04s") == 0;
  }));
  EXPECT_FALSE(dev.GetRecoverNeeded());
}

TEST_F(SerialEspTest, ALostAnswerDoesNotHoldTheResumeRequestBack) {
  peer.DamageNextAnswer();  // the answer to the hard-feature read, which the queue waits for
  OpenAndDetect();
  ASSERT_TRUE(PollError(Tavro_No_Err_Recovered));
  EXPECT_FALSE(dev.GetRecoverNeeded());
}

TEST_F(SerialEspTest, ASettingWaitsForTheMeasurementThatConfirmsIt) {
  OpenAndDetect();
  ASSERT_TRUE(PollUntil([&] { return dev.GetHardFeature32() == EspPeer::kHardFeature; }));
  ASSERT_TRUE(PollUntil([&] { return dev.GetCmdResponse() == TTavro_CommandKind::none; }));
  ASSERT_TRUE(dev.DeviceWrite("\x23"));  // interval 3
  ASSERT_TRUE(peer.WaitCommand("\x23"));
  ASSERT_TRUE(PollUntil([&] { return dev.GetCmdResponse() == TTavro_CommandKind::interval; }));
  ASSERT_TRUE(dev.DeviceWrite("\x31"));  // a channel command waits meanwhile
  WaitForFrames();
  WaitForFrames();
  EXPECT_EQ(Sent("\x31"), 0);
  EXPECT_EQ(dev.GetCmdResponse(), TTavro_CommandKind::interval);

  peer.SetMeasurementType(0x03);  // the header word now carries interval 3
  ASSERT_TRUE(peer.WaitCommand("\x31"));
  ASSERT_TRUE(PollUntil([&] { return dev.GetCmdResponse() == TTavro_CommandKind::none; }));
}

TEST_F(SerialEspTest, TheLoginTokenGoesOutButNeverToTheLog) {
  OpenAndDetect();
  const std::string login("\x85\x12\x13\x57\x9B\xDF\x24\x68\xAC\xE0", 10);
  ASSERT_TRUE(dev.DeviceWrite(login));
  ASSERT_TRUE(peer.WaitCommand(login));
  ASSERT_TRUE(PollUntil([&] { return folder.LogCount("CommandWritten: cmd=8512****************") == 1; }));
  EXPECT_EQ(folder.Log().find("13579BDF"), std::string::npos);
  EXPECT_EQ(folder.LogCount("SendNextCommand: 0A8512****************"), 1);
}

TEST_F(SerialEspTest, TheConnectedUsersAnswerGoesToTheToolsBufferAndAsA7030Message) {
  OpenAndDetect();
  ASSERT_TRUE(PollUntil(
      [&] { return dev.GetCmdResponse() == TTavro_CommandKind::none && dev.GetHardFeature32() != 0; }));
  ASSERT_TRUE(
      dev.DeviceWrite(std::string("\x85"
                                  "B\x01",
                                  3)));
  std::string tools;
  ASSERT_TRUE(PollUntil([&] { return tools.size() >= 16; }, [&] { tools += dev.GetToolsData(); }));
  EXPECT_EQ(tools, EspPeer::kConnectedUsers);

  // A message frame (after the version the counter sent on opening) with the
  // id 0x7030, little-endian.
  std::string stream;
  const std::string message = std::string("QMJ2p", 5);
  const auto hasUsersMessage = [&] {
    for (size_t at = stream.find(message); at != std::string::npos; at = stream.find(message, at + 1))
      if (stream.size() >= at + 8 && stream.substr(at + 6, 2) == std::string("\x30\x70", 2)) return true;
    return false;
  };
  EXPECT_TRUE(PollUntil(hasUsersMessage, [&] {
    uint32_t n = std::min<uint32_t>(dev.ReceiveBuffer().GetAmount(), 255);
    if (n > 0) stream += dev.DeviceRead(static_cast<uint8_t>(n));
  }));
}

}  // namespace
}  // namespace zrv
