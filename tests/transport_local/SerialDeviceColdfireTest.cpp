// The serial device over a real pty pair: opening, a Coldfire counter that
// echoes and acknowledges, the no-data watchdog, and a line that hangs up
// and comes back.
#include <gtest/gtest.h>

#include "SerialDeviceTestSupport.h"
#include "foundation/Clock.h"
#include "transport_local/Tavro_SerialDevice.h"

namespace zrv {
namespace {

// Drives TTavro_SerialDevice over a pseudo-terminal whose far end is played by a scripted peer.
// The fixture links the port path to the peer; opening the device sends the two-byte open command,
// the peer answers with an echo and a queued frame, and the first read detects the peer type.
// Later tests cover writes, open errors, the report about a silent line, and the closing and
// reopening of a lost one. Where time matters a ManualClock is stepped by hand, so the limits of
// one second and 500 ms pass without real waiting.
const std::string kOpen("\x01\xBE", 2);
const std::string kNoData =
    "Serial device does not send measurement data: Please check measurement hardware and baud rate settings!";

class SerialColdfireTest : public ::testing::Test {
 protected:
  // The link has to exist before OpenPort; constructing dev only stores the path.
  void SetUp() override { peer.SetLink(folder.PortPath()); }

  // Opens, lets the counter answer with the echo and its first frame, and
  // reads the first byte (which detects the peer).
  void OpenAndDetect() {
    std::string errorText;
    ASSERT_TRUE(dev.OpenPort(errorText)) << errorText;
    ASSERT_TRUE(peer.WaitReceived(2));
    // One echo byte plus the frame, so 1 + 4 = 5 bytes for the default frame. Waiting for all of
    // them keeps the next read from depending on how fast the peer is.
    ASSERT_TRUE(peer.WaitPending(1 + frame.size()));
    // The first byte handed out is already the frame's 03, so the echo in front of it was dropped.
    ASSERT_EQ(dev.DeviceRead(1), frame.substr(0, 1));
    ASSERT_EQ(dev.GetPeerType(), TTavro_PeerType::Coldfire);
  }

  SerialTestFolder folder;
  ColdfirePeer peer;
  std::string frame = ColdfirePeer::Frame("\x70");  // 03 70 8D BF
  // Declared last because it takes its log id and path from folder; it is also destroyed first,
  // while folder and peer still exist.
  TTavro_SerialDevice dev{folder.LogId(), 1, nullptr, false, folder.PortPath()};
};

TEST_F(SerialColdfireTest, OpenWritesTheOpenCommandAndTheEchoIsDropped) {
  peer.QueueFrame(frame);
  OpenAndDetect();
  EXPECT_EQ(peer.Received(), kOpen);
  EXPECT_FALSE(dev.GetDirectCommands());
  // The rest of the frame is held and handed out first; a read of more
  // bytes than held takes what the port has on top (nothing here).
  EXPECT_EQ(dev.DeviceRead(10), frame.substr(1));
  // One byte was read on opening and three by the read above, so the four-byte frame is used up
  // and an empty string means no data.
  EXPECT_EQ(dev.DeviceRead(1), "");
}

TEST_F(SerialColdfireTest, AcknowledgementsAndCommandBytesReachTheCounter) {
  // The length is given because the payload contains zero bytes; without it the string would end
  // after 70 16.
  const std::string second = ColdfirePeer::Frame(std::string("\x70\x16\x00\x00\x00\x01", 6));
  peer.QueueFrame(frame);
  peer.QueueFrame(second);
  OpenAndDetect();
  // Takes the remaining three bytes of the first frame, so that whatever is read after the
  // acknowledgement belongs to the second.
  EXPECT_EQ(dev.DeviceRead(3), frame.substr(1));

  ASSERT_TRUE(dev.DeviceWrite("\xBF"));  // acknowledged: the counter sends its next frame
  ASSERT_TRUE(peer.WaitPending(second.size()));
  std::string got;
  // Single-byte reads show that bytes held back inside the device come out complete and in order.
  for (size_t i = 0; i < second.size(); ++i) got += dev.DeviceRead(1);
  EXPECT_EQ(got, second);

  ASSERT_TRUE(dev.DeviceWrite("\x23"));  // a command byte comes back as its echo
  ASSERT_TRUE(peer.WaitPending(1));
  EXPECT_EQ(dev.DeviceRead(1), "\x23");
  // Only the command byte is in here: the acknowledgement BF was not echoed.
  EXPECT_EQ(peer.Echoed(), "\x23");
  EXPECT_EQ(dev.GetErrorCode(), Tavro_No_Err);
}

TEST_F(SerialColdfireTest, ToStringNamesPathBaudAndOpenState) {
  EXPECT_EQ(dev.ToString(), "Tavro_Serial: , Path=" + folder.PortPath());
  std::string errorText;
  ASSERT_TRUE(dev.OpenPort(errorText));
  EXPECT_EQ(dev.ToString(), "Tavro_Serial: , Path=" + folder.PortPath() + ", PortIsOpened");

  // The baud rate appears in the text for this device but not for dev, which was built without
  // one.
  TTavro_SerialDevice slow(folder.LogId(), 2, nullptr, false, folder.PortPath(), 9600);
  // Both devices use the same path, so the first gives up the port before the second opens it.
  dev.ClosePort();
  ASSERT_TRUE(slow.OpenPort(errorText));
  EXPECT_EQ(slow.ToString(), "Tavro_Serial: , Path=" + folder.PortPath() + ", Baud=9600, PortIsOpened");
}

TEST_F(SerialColdfireTest, BlockingIOChangesTheReadTimeoutOfAnOpenPortAtOnce) {
  std::string errorText;
  ASSERT_TRUE(dev.OpenPort(errorText));
  EXPECT_EQ(dev.GetReadTimeout(), 0);
  // No reopening takes place between these calls, so the new timeout has to reach the port that is
  // already open.
  dev.SetBlockingIO(true);
  EXPECT_EQ(dev.GetReadTimeout(), 600);
  dev.SetBlockingIO(false);
  EXPECT_EQ(dev.GetReadTimeout(), 0);
}

TEST_F(SerialColdfireTest, SameDeviceMeansSamePath) {
  TTavro_SerialDevice same(folder.LogId(), 2, nullptr, false, folder.PortPath(), 9600);
  TTavro_SerialDevice other(folder.LogId(), 3, nullptr, false, "/dev/ttyS1");
  EXPECT_TRUE(dev.IsSameDevice(&dev));
  // Source id and baud rate differ, but only the path decides.
  EXPECT_TRUE(dev.IsSameDevice(&same));
  EXPECT_FALSE(dev.IsSameDevice(&other));
  // The path is taken over from the other device, the baud rate from the argument.
  auto copy = TTavro_SerialDevice::CreateFromDevice(folder.LogId(), 4, nullptr, false, other, 19200);
  EXPECT_EQ(copy->GetDevicePath(), "/dev/ttyS1");
  EXPECT_EQ(copy->GetBaud(), 19200u);
  EXPECT_EQ(copy->GetPortName(), "/dev/ttyS1");
}

TEST(SerialOpenFailureTest, APortThatCannotBeOpenedIsLoggedOnceUntilClearError) {
  SerialTestFolder folder;
  TTavro_SerialDevice dev(folder.LogId(), 1, nullptr, false, "/nonexistent/ttyUSB9");
  std::string errorText;
  EXPECT_FALSE(dev.OpenPort(errorText));
  EXPECT_EQ(errorText, "Error open Serial Device /nonexistent/ttyUSB9: (2)=No such file or directory");
  EXPECT_EQ(dev.GetErrorCode(), Tavro_System_Err);
  EXPECT_FALSE(dev.GetPortOpened());
  // A repeated failure still returns false but adds no log line, so polling a missing port does
  // not fill the log. ClearError lets the next failure be logged again, which takes the count from
  // 1 to 2.
  EXPECT_FALSE(dev.OpenPort(errorText));
  EXPECT_EQ(folder.LogCount("TTavro_SerialDevice.SerialOpen Error open Serial Device"), 1);
  dev.ClearError();
  EXPECT_FALSE(dev.OpenPort(errorText));
  EXPECT_EQ(folder.LogCount("TTavro_SerialDevice.SerialOpen Error open Serial Device"), 2);
}

// What was received before the line fell silent, and whether the watchdog should then raise its
// error. A ReceivedSec of 0 means that no time stamp is set.
struct WatchdogCase {
  const char* Name;
  int32_t Reports;
  int32_t ReceivedSec;
  bool Raised;
};

class SerialWatchdogTest : public SerialColdfireTest, public ::testing::WithParamInterface<WatchdogCase> {
 protected:
  ManualClock clock;
  // The base fixture has already constructed dev when the clock is swapped, but the port is opened
  // afterwards, so the times taken from then on come from the manual clock.
  ScopedClock scope{clock};
};

TEST_P(SerialWatchdogTest, ASilentLineIsReportedOnlyWithoutReportsAndTimeStamps) {
  peer.QueueFrame(frame);
  OpenAndDetect();
  // Empties the rest of the frame, so that the line is silent from here on.
  dev.DeviceRead(3);
  if (GetParam().ReceivedSec != 0) dev.SetReceivedSec(GetParam().ReceivedSec);
  for (int i = 0; i < GetParam().Reports; ++i) dev.IncReceivedFrames();

  EXPECT_FALSE(dev.CheckDeviceClosed());  // within the first second
  // Just past the limit of one second. Three counted reports or one time stamp are each enough to
  // keep the error away; only the case with neither raises it.
  clock.AdvanceMs(1001);
  EXPECT_EQ(dev.DeviceRead(1), "");
  EXPECT_EQ(dev.CheckDeviceClosed(), GetParam().Raised);
  if (GetParam().Raised) {
    EXPECT_EQ(dev.GetErrorCode(), Tavro_HardwareFault);
    EXPECT_EQ(dev.GetErrorText(), kNoData);
  } else {
    EXPECT_EQ(dev.GetErrorCode(), Tavro_No_Err);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialWatchdogTest,
                         ::testing::Values(WatchdogCase{"NothingParsed", 0, 0, true},
                                           WatchdogCase{"ReportsParsed", 3, 0, false},
                                           WatchdogCase{"TimeStampSeen", 0, 42, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SerialColdfireTest, AnUnknownSilentCounterIsReportedToo) {
  ManualClock clock;
  ScopedClock scope(clock);
  std::string errorText;
  ASSERT_TRUE(dev.OpenPort(errorText));
  EXPECT_EQ(dev.DeviceRead(1), "");
  // No frame was queued, so the type was never detected. The watchdog must work without it, or a
  // wrong baud rate would go unnoticed.
  EXPECT_EQ(dev.GetPeerType(), TTavro_PeerType::Unknown);
  clock.AdvanceMs(1001);
  EXPECT_TRUE(dev.CheckDeviceClosed());
  EXPECT_EQ(dev.GetErrorText(), kNoData);
}

TEST_F(SerialColdfireTest, AHangUpClosesThePortWhichIsReopenedWhenTheCounterIsBack) {
  ManualClock clock;
  ScopedClock scope(clock);
  peer.QueueFrame(frame);
  OpenAndDetect();
  dev.DeviceRead(3);

  peer.Hangup();
  EXPECT_EQ(dev.DeviceRead(1), "");  // the read fails with EIO
  EXPECT_TRUE(dev.IsPortClosed());
  EXPECT_TRUE(dev.GetRecoverNeeded());
  EXPECT_EQ(dev.GetErrorCode(), Tavro_Err_DataTransferInterrupted);
  EXPECT_EQ(dev.GetErrorText(), "Data transfer interrupted. Please check connection cable");

  // Unplugged: re-opening fails, the interruption stays the error.
  EXPECT_EQ(dev.DeviceRead(1), "");
  clock.AdvanceMs(500);
  // False although the port is closed: the result tells of the no-data error, and a lost line is
  // seen through IsPortClosed.
  EXPECT_FALSE(dev.CheckDeviceClosed());
  EXPECT_TRUE(dev.IsPortClosed());
  EXPECT_EQ(dev.GetErrorCode(), Tavro_Err_DataTransferInterrupted);

  peer.Replug();
  // The failed attempt at 500 ms started a new wait, so the returned counter is not tried yet. The
  // next attempt comes at 1000 ms and succeeds.
  EXPECT_EQ(dev.DeviceRead(1), "");  // waits 500 ms before the next attempt
  EXPECT_FALSE(dev.CheckDeviceClosed());
  EXPECT_TRUE(dev.IsPortClosed());
  clock.AdvanceMs(500);
  EXPECT_FALSE(dev.CheckDeviceClosed());
  EXPECT_FALSE(dev.IsPortClosed());

  peer.Send(frame);
  ASSERT_TRUE(peer.WaitPending(frame.size()));
  EXPECT_EQ(dev.DeviceRead(static_cast<uint8_t>(frame.size())), frame);
  EXPECT_FALSE(dev.GetRecoverNeeded());
  // After the reopening and a successful read the code is the recovered one and not Tavro_No_Err,
  // so a caller can tell that there was a gap in the data.
  EXPECT_EQ(dev.GetErrorCode(), Tavro_No_Err_Recovered);
  EXPECT_EQ(dev.GetErrorText(), "Data transmission recovered");
}

TEST_F(SerialColdfireTest, AWriteToAHungUpLineStartsTheRecovery) {
  peer.QueueFrame(frame);
  OpenAndDetect();
  peer.Hangup();
  // A failing write leads to the same state as a failing read: port closed, recovery needed,
  // transfer interrupted. The 5 in the log is EIO.
  EXPECT_FALSE(dev.DeviceWrite("\xBF"));
  EXPECT_TRUE(dev.IsPortClosed());
  EXPECT_TRUE(dev.GetRecoverNeeded());
  EXPECT_EQ(dev.GetErrorCode(), Tavro_Err_DataTransferInterrupted);
  EXPECT_NE(folder.Log().find("SerialWrite failed: (5)="), std::string::npos);
}

TEST(SerialTransmitTest, OutputThatNeverLeavesCountsAsAccessDeniedAndTheLineIsReopened) {
  SerialTestFolder folder;
  PtyPeer silent;  // never reads what the device writes
  silent.SetLink(folder.PortPath());
  ManualClock clock;
  ScopedClock scope(clock);
  TTavro_SerialDevice dev(folder.LogId(), 1, nullptr, false, folder.PortPath());
  std::string errorText;
  ASSERT_TRUE(dev.OpenPort(errorText));

  // 262144 bytes are more than the terminal buffers while nobody reads, so the write cannot
  // finish. It is logged as 13, which is EACCES.
  EXPECT_FALSE(dev.DeviceWrite(std::string(1 << 18, 'x')));
  EXPECT_NE(folder.Log().find("SerialWrite failed: (13)="), std::string::npos);
  EXPECT_TRUE(dev.IsPortClosed());
  EXPECT_EQ(dev.GetErrorCode(), Tavro_Err_DataTransferInterrupted);

  // A read straight after the failure does not reopen the port; the 500 ms wait applies here too.
  // The link still leads to a living terminal, so the first attempt after the wait succeeds.
  EXPECT_EQ(dev.DeviceRead(1), "");
  EXPECT_TRUE(dev.IsPortClosed());
  clock.AdvanceMs(500);
  EXPECT_FALSE(dev.CheckDeviceClosed());
  EXPECT_FALSE(dev.IsPortClosed());
}

}  // namespace
}  // namespace zrv
