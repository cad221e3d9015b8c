/*
 * Checks the working side of the device base class through FakeDevice: buffered reads, waiting,
 * command pacing, errors, statistics and the recording of received bytes. Feed and FeedTools put
 * bytes into the two buffers, and the read methods take them out in whole counts; in blocking mode
 * a short read checks the link once, waits on the receive event and tries again. The OnCheck hook
 * runs during that link check, which lets a test deliver bytes in the middle of a read without a
 * second thread. Blocking mode can be changed only on a closed port, so those tests close, set and
 * reopen. Timing tests install a ManualClock before the device is built and move it by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device/LogCapture.h"
#include "device/Tavro_BaseDevice.h"
#include "fakes/FakeDevice.h"
#include "foundation/Clock.h"

namespace zrv {
namespace {

// Lives in the unnamed namespace, so another test source can define the same helper without a
// clash at link time. Zero bytes are kept, as the length comes from the list.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// ---------------------------------------------------------------------------
// Construction

TEST(BaseDeviceCreate, StartValues) {
  // 255, -1 and 0xFFFF mean "not set yet" in fields where 0 could be a real value. Setters print
  // them as the old value on the first change, so altering one also alters log texts.
  FakeDevice dev;
  EXPECT_EQ(dev.GetUserID(), 255);
  EXPECT_EQ(dev.GetCFUserID(), 255);
  EXPECT_EQ(dev.GetSerialNumberValue(), -1);
  EXPECT_EQ(dev.GetPeerType(), TTavro_PeerType::Unknown);
  EXPECT_EQ(dev.GetQMJReportHeader(), 0xFFFF);
  EXPECT_EQ(dev.GetNewFormat(), 255);
  EXPECT_EQ(dev.GetFHRSlice(), -1);
  int32_t major = 0, minor = 0;
  dev.GetESPFirmwareVersion(major, minor);
  EXPECT_EQ(major, -1);
  EXPECT_EQ(minor, -1);
  EXPECT_EQ(dev.GetFirmwareVersionNumber(), 0);
  EXPECT_EQ(dev.GetReadTimeoutMs(), 200u);
  EXPECT_EQ(dev.GetErrorCode(), Tavro_No_Err);
  EXPECT_EQ(dev.GetCmdResponse(), TTavro_CommandKind::none);
  // No device time is known yet; the first UpdateRunningSince call replaces the -1.
  EXPECT_EQ(dev.GetStatistics().DeviceMs, -1);
  EXPECT_EQ(dev.GetSourceId(), 1);
  EXPECT_FALSE(dev.GetPortOpened());
}

struct BufferSizeCase {
  TTavro_ConnectionType type;
  uint32_t receiveSize;
};

class BaseDeviceBufferSize : public testing::TestWithParam<BufferSizeCase> {};

TEST_P(BaseDeviceBufferSize, ByConnectionType) {
  FakeDevice dev(GetParam().type);
  // The buffer is still empty, so its free space equals its size: 2097152 bytes (2 MiB) for the
  // network connection and 1048576 (1 MiB) for the others listed. The tools buffer has 4096 bytes
  // whatever the type.
  EXPECT_EQ(dev.ReceiveBuffer().GetFreeSpace(), GetParam().receiveSize);
  EXPECT_EQ(dev.ToolsBuffer().GetFreeSpace(), 4096u);
  EXPECT_EQ(dev.GetConnectionType(), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Types, BaseDeviceBufferSize,
                         testing::Values(BufferSizeCase{Tavro_Remote, 2097152},
                                         BufferSizeCase{Tavro_CDC, 1048576},
                                         BufferSizeCase{Tavro_Serial, 1048576},
                                         BufferSizeCase{Tavro_Simul, 1048576}));

TEST(BaseDeviceCreate, OwnEventWhenNoneIsGiven) {
  FakeDevice dev;
  ASSERT_NE(dev.GetReceiveEvent(), nullptr);
  EXPECT_TRUE(dev.GetOwnsReceiveEvent());
  // The receive buffer sets it.
  dev.Feed("x");
  // A timeout of 0 just polls the event. It must be signaled already, because the write into the
  // buffer sets it.
  EXPECT_EQ(dev.GetReceiveEvent()->WaitFor(0), TWaitResult::wrSignaled);
}

TEST(BaseDeviceCreate, SharedEventSurvivesTheDevice) {
  // Declared outside the block so that it outlives both devices; a device that was handed an event
  // doesn't own it.
  TTavro_Event shared(nullptr, true, false, "shared");
  {
    FakeDevice first(Tavro_CDC, -1, &shared);
    // Held by pointer so that it can be destroyed while the first device is still in use.
    auto second = std::make_unique<FakeDevice>(Tavro_Serial, -1, &shared);
    EXPECT_FALSE(second->GetOwnsReceiveEvent());
    EXPECT_EQ(second->GetReceiveEvent(), &shared);
    second.reset();
    // If the second device had freed the shared event, this write would set a dead object.
    first.Feed("x");
    EXPECT_EQ(shared.WaitFor(0), TWaitResult::wrSignaled);
  }
  shared.SetEvent();
  EXPECT_EQ(shared.WaitFor(0), TWaitResult::wrSignaled);
}

// ---------------------------------------------------------------------------
// Blocking and non-blocking reads

class BaseDeviceRead : public testing::Test {
 protected:
  // Tests start with an open port in non-blocking mode. The assertion stops a test whose port
  // didn't open, as its reads would prove nothing.
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(dev.OpenPort(err));
  }
  FakeDevice dev;
};

TEST_F(BaseDeviceRead, WholeCountOrNothing) {
  dev.Feed("0123456789AB");
  EXPECT_EQ(dev.DeviceRead(10), "0123456789");
  // Two bytes are left and three are asked for: the result is empty, not "AB", and the two bytes
  // stay for the next read.
  EXPECT_EQ(dev.DeviceRead(3), "");
  EXPECT_EQ(dev.GetReceiveBufferAmount(), 2u);
  EXPECT_EQ(dev.DeviceRead(2), "AB");
  EXPECT_EQ(dev.DeviceRead(0), "");
}

TEST_F(BaseDeviceRead, NonBlockingReturnsAtOnceAndKeepsTheBytes) {
  dev.Feed("123456");
  // Were the read to wait and retry, the bytes arriving during the check would complete it.
  dev.OnCheck = [this] { dev.Feed("7890"); };
  EXPECT_EQ(dev.DeviceRead(10), "");
  // The link check runs in non-blocking mode too, but the buffer isn't tried again afterwards.
  // That is why all 6 + 4 = 10 bytes are still there.
  EXPECT_EQ(dev.CheckCount, 1);
  EXPECT_EQ(dev.GetReceiveBufferAmount(), 10u);
}

TEST_F(BaseDeviceRead, BlockingWaitsOnceAndRetries) {
  // The port was opened by SetUp, and an open port ignores a change of the blocking mode.
  dev.ClosePort();
  dev.SetBlockingIO(true);
  std::string err;
  dev.OpenPort(err);
  ASSERT_TRUE(dev.GetBlockingIO());
  dev.Feed("123456");
  dev.OnCheck = [this] { dev.Feed("7890"); };
  // Six bytes are too few for ten, so the check runs and its hook adds four. That write sets the
  // event, the wait ends at once, and the second try finds all ten.
  EXPECT_EQ(dev.DeviceRead(10), "1234567890");
  EXPECT_EQ(dev.CheckCount, 1);
}

TEST_F(BaseDeviceRead, BlockingWithoutDataGivesNothingAfterTheWait) {
  dev.ClosePort();
  dev.SetBlockingIO(true);
  // Short, because this test really sits through the timeout.
  dev.SetReadTimeoutMs(20);
  std::string err;
  dev.OpenPort(err);
  dev.Feed("123");
  EXPECT_EQ(dev.DeviceRead(10), "");
  EXPECT_EQ(dev.CheckCount, 1);
  // The failed read must not use up the partial data; the peek below still sees '1' first.
  EXPECT_EQ(dev.GetReceiveBufferAmount(), 3u);
  uint8_t ch = 0;
  EXPECT_TRUE(dev.PeekChar(ch));
  EXPECT_EQ(ch, '1');
}

TEST_F(BaseDeviceRead, NoWaitOnceTheCheckFoundTheLinkDead) {
  dev.ClosePort();
  dev.SetBlockingIO(true);
  // With a minute as timeout, a wait that should have been skipped would make itself felt.
  dev.SetReadTimeoutMs(60000);
  std::string err;
  dev.OpenPort(err);
  dev.Feed("123456");
  dev.Gone = true;
  dev.OnCheck = [this] { dev.Feed("7890"); };
  // The hook completes the ten bytes, yet the result is empty: the check closed the port and set
  // the error, and the read gives up there without waiting or trying again.
  EXPECT_EQ(dev.DeviceRead(10), "");
  EXPECT_EQ(dev.GetErrorCode(), Tavro_DeviceNotConnected);
  EXPECT_FALSE(dev.GetPortOpened());
  // The unread bytes keep the device connected until they are read.
  EXPECT_TRUE(dev.IsConnected());
}

TEST_F(BaseDeviceRead, BlockingReadGetsBytesWrittenByAnotherThread) {
  dev.ClosePort();
  dev.SetBlockingIO(true);
  // Long enough that success comes from the other thread's write waking the reader, not from a
  // timeout.
  dev.SetReadTimeoutMs(60000);
  std::string err;
  dev.OpenPort(err);
  // Either order works: bytes written before the first read are found at once, later ones end the
  // wait through the event.
  std::thread writer([this] { dev.Feed("abcd"); });
  std::string got;
  while (got.empty()) got = dev.DeviceRead(4);
  // The thread uses the fixture's device, so it must have ended before the test returns and the
  // device is destroyed.
  writer.join();
  EXPECT_EQ(got, "abcd");
}

TEST_F(BaseDeviceRead, PeekDoesNotRemoveUntilConfirmed) {
  dev.Feed("hello");
  EXPECT_EQ(dev.PeekData(3), "hel");
  EXPECT_EQ(dev.PeekData(3), "hel");
  // One more than the five bytes available: a peek follows the same whole-count rule as a read.
  EXPECT_EQ(dev.PeekData(6), "");
  EXPECT_EQ(dev.PeekData(0), "");
  EXPECT_TRUE(dev.ConfirmPeekedData(3));
  uint8_t ch = 0;
  EXPECT_TRUE(dev.PeekChar(ch));
  EXPECT_EQ(ch, 'l');
  // After three bytes were confirmed, "lo" remains. Confirming three more is refused and removes
  // nothing, so confirming two still works.
  EXPECT_FALSE(dev.ConfirmPeekedData(3));
  EXPECT_TRUE(dev.ConfirmPeekedData(2));
  EXPECT_FALSE(dev.PeekChar(ch));
}

TEST_F(BaseDeviceRead, BlockingPeekCharWaitsLikeDeviceRead) {
  dev.ClosePort();
  dev.SetBlockingIO(true);
  std::string err;
  dev.OpenPort(err);
  // The buffer starts empty, so the character can come only from the check that happens inside
  // PeekChar.
  dev.OnCheck = [this] { dev.Feed("Z"); };
  uint8_t ch = 0;
  EXPECT_TRUE(dev.PeekChar(ch));
  EXPECT_EQ(ch, 'Z');
}

TEST_F(BaseDeviceRead, ToolsReadsNeverWaitNorCheck) {
  dev.ClosePort();
  dev.SetBlockingIO(true);
  dev.SetReadTimeoutMs(60000);
  std::string err;
  dev.OpenPort(err);
  dev.FeedTools("abc");
  // Four of three available bytes give nothing, although blocking mode is on with a long timeout.
  // Both tools reads return at once and leave the link check alone, hence the count of 0 at the
  // end.
  EXPECT_EQ(dev.ToolsRead(4), "");
  EXPECT_EQ(dev.ReadToolsBuffer(4), "");
  EXPECT_EQ(dev.ToolsRead(2), "ab");
  EXPECT_EQ(dev.ReadToolsBuffer(1), "c");
  EXPECT_EQ(dev.CheckCount, 0);
}

TEST_F(BaseDeviceRead, GetToolsDataTakesEverythingInPieces) {
  std::string block;
  // The values run through 0 to 255 twice and then on to 87, so zero bytes and bytes above 127
  // must come through unchanged.
  for (int i = 0; i < 600; ++i) block.push_back(static_cast<char>(i & 0xFF));
  dev.FeedTools(block);
  EXPECT_EQ(dev.GetToolsData(), block);
  EXPECT_EQ(dev.GetToolsData(), "");
}

TEST_F(BaseDeviceRead, BufferClearedIsTakenOnce) {
  dev.Feed("abc");
  dev.ReceiveBuffer().Clear();
  EXPECT_TRUE(dev.GetBufferCleared());
  // Reading the flag resets it. A caller that needs the answer twice has to keep it.
  EXPECT_FALSE(dev.GetBufferCleared());
}

TEST(BaseDevice, IsConnectedWhilePortOpenOrBytesLeft) {
  FakeDevice dev;
  EXPECT_FALSE(dev.IsConnected());
  dev.Feed("x");
  // The port is closed, but an unread byte still counts as connected, so a reader looping on
  // IsConnected doesn't lose the tail of the data.
  EXPECT_TRUE(dev.IsConnected());
  EXPECT_EQ(dev.DeviceRead(1), "x");
  EXPECT_FALSE(dev.IsConnected());
  std::string err;
  dev.OpenPort(err);
  EXPECT_TRUE(dev.IsConnected());
}

TEST(BaseDevice, BlockingModeChangesOnlyWhileClosed) {
  FakeDevice dev;
  std::string err;
  dev.OpenPort(err);
  dev.SetBlockingIO(true);
  // The change is dropped without an error, so callers have to close the port first.
  EXPECT_FALSE(dev.GetBlockingIO());
  dev.ClosePort();
  dev.SetBlockingIO(true);
  EXPECT_TRUE(dev.GetBlockingIO());
}

TEST(BaseDevice, WaitReceiveEvent) {
  LogCapture log;
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.SetReadTimeoutMs(10);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetReadTimeoutMs: 10\r\n"));
  // Nothing sets the event, so the call returns false once the 10 ms have passed.
  EXPECT_FALSE(dev.WaitReceiveEvent());
  dev.GetReceiveEvent()->SetEvent();
  EXPECT_TRUE(dev.WaitReceiveEvent());
}

TEST(BaseDevice, WaitSleepFollowsTheMonotonicClock) {
  ManualClock clock;
  ScopedClock scoped(clock);
  LogCapture log;
  FakeDevice dev(Tavro_CDC, log.Id());
  const int64_t before = clock.MonotonicMs();
  dev.WaitSleep(250);
  // The test never advances the clock itself, so the 250 ms must come about during WaitSleep,
  // measured on the installed clock.
  EXPECT_GE(clock.MonotonicMs() - before, 250);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.WaitSleep(250) finished"));
}

// ---------------------------------------------------------------------------
// Command pacing

class BaseDevicePacing : public testing::Test {
 protected:
  // Clock, its installation and the log precede the device, so the device reads the manual time
  // from its first call on and is destroyed before any of them.
  ManualClock clock;
  ScopedClock scoped{clock};
  LogCapture log;
  FakeDevice dev{Tavro_CDC, log.Id()};
};

TEST_F(BaseDevicePacing, DelayCountsDownThenColdfireWaitsForTheAnswer) {
  dev.AssignPeerType(TTavro_PeerType::Coldfire);
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 0);
  dev.SetDelayNextCmdMs(500);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetDelayNextCmdMs 500 Device=Tavro_CDC: fake\r\n"));
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 500);
  clock.AdvanceMs(200);
  // What is left is the delay minus the time passed: 500 - 200 = 300, and after 299 more it is 1.
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 300);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.GetDelayNextCmdMs=300 Device=Tavro_CDC: fake\r\n"));
  clock.AdvanceMs(299);
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 1);
  clock.AdvanceMs(1);
  // The 500 ms are over, but a Coldfire keeps answering 1 instead of 0 until its report arrives.
  // Even 100 seconds later it is still 1, so time alone never releases the next command.
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 1);
  clock.AdvanceMs(100000);
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 1);
  EXPECT_TRUE(
      log.Contains("TTavro_BaseDevice.GetDelayNextCmdMs report missing 1 Device=Tavro_CDC: fake\r\n"));
  // Setting 0 is the signal that the answer has come; it ends the waiting state and the getter
  // returns 0 again.
  dev.SetDelayNextCmdMs(0);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetDelayNextCmdms delay finished Device=Tavro_CDC: fake\r\n"));
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 0);
}

TEST_F(BaseDevicePacing, DelayPassedOnEspAnswersZero) {
  dev.AssignPeerType(TTavro_PeerType::ESP);
  dev.SetDelayNextCmdMs(500);
  clock.AdvanceMs(499);
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 1);
  clock.AdvanceMs(1);
  // An ESP needs no such release: at 499 ms one is left, at 500 ms the answer is 0.
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 0);
}

TEST_F(BaseDevicePacing, WallClockStepsDoNotMoveTheDelay) {
  dev.AssignPeerType(TTavro_PeerType::Coldfire);
  dev.SetDelayNextCmdMs(500);
  // One hour back, then two hours forward. The remaining delay stays 500 both times, since it is
  // measured on the monotonic clock; on wall time the first step would stretch it by an hour.
  clock.StepWallMs(-3600 * 1000);
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 500);
  clock.StepWallMs(+7200 * 1000);
  EXPECT_EQ(dev.GetDelayNextCmdMs(), 500);
}

TEST_F(BaseDevicePacing, LastCommandWithTickAndNvsId) {
  clock.AdvanceMs(1234);
  dev.SetLastCommand(Bytes({0x85, 'E', 'b', 7}));
  EXPECT_EQ(dev.GetLastCommand(), Bytes({0x85, 'E', 'b', 7}));
  // For the command 85 'E' 'b' the fourth byte is kept as the id. With 'i' as third byte the same
  // 7 is not an id, and the getter goes back to 255.
  EXPECT_EQ(dev.GetLastNVSId(), 7);
  // The manual clock has not moved since the command was set, so both ticks must be equal.
  EXPECT_EQ(dev.GetLastCommandTick(), GetTickMs());
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetLastCommand 85456207\r\n"));
  dev.SetLastCommand(Bytes({0x85, 'E', 'i', 7}));
  EXPECT_EQ(dev.GetLastNVSId(), 255);
  // No fourth byte: no id.
  dev.SetLastCommand(Bytes({0x85, 'E', 'b'}));
  EXPECT_EQ(dev.GetLastNVSId(), 255);
  dev.SetLastCommand(Bytes({0x29}));
  dev.SetLastCommand(Bytes({0x29}));
  // An identical command in direct succession is logged once.
  EXPECT_EQ(log.Count("TTavro_BaseDevice.SetLastCommand 29\r\n"), 1);
}

TEST_F(BaseDevicePacing, CommandResponseLogsChangesOnly) {
  dev.SetCmdResponse(TTavro_CommandKind::interval);
  dev.SetCmdResponse(TTavro_CommandKind::interval);
  EXPECT_EQ(dev.GetCmdResponse(), TTavro_CommandKind::interval);
  // Only the change to a new kind is logged, not its repetition.
  EXPECT_EQ(log.Count("TTavro_BaseDevice.SetCmdResponse interval\r\n"), 1);
}

struct CmdCase {
  std::string cmd;
  bool is7020;
  bool isChannel;
  bool isReadNvs;
};

class BaseDeviceClassifiers : public testing::TestWithParam<CmdCase> {};

TEST_P(BaseDeviceClassifiers, Table) {
  const CmdCase& c = GetParam();
  // The three classifiers are static and look at the command bytes alone, so no device is needed.
  // A row may be true for at most one of them in this table.
  EXPECT_EQ(TTavro_BaseDevice::Is7020Cmd(c.cmd), c.is7020);
  EXPECT_EQ(TTavro_BaseDevice::IsChannelCmd(c.cmd), c.isChannel);
  EXPECT_EQ(TTavro_BaseDevice::IsReadNVSCmd(c.cmd), c.isReadNvs);
}

// Bit 7 of the first byte is ignored for the first two columns: A0 counts as 20, 8A as 0A, BB as
// 3B. Length matters as well: 20 alone is a 7020 command but 20 01 is not, and 3F is a channel
// command with exactly one byte after it. The NVS column differs, since 85 'E' matches and 05 'E'
// does not. The rows 2F, 30, 3B, 3C, 5F and 60 mark the borders of the ranges.
INSTANTIATE_TEST_SUITE_P(
    Commands, BaseDeviceClassifiers,
    testing::Values(
        CmdCase{Bytes({0x0A}), true, false, false}, CmdCase{Bytes({0x20}), true, false, false},
        CmdCase{Bytes({0x2F}), true, false, false}, CmdCase{Bytes({0x40}), true, false, false},
        CmdCase{Bytes({0x5F}), true, false, false}, CmdCase{Bytes({0xA0}), true, false, false},
        CmdCase{Bytes({0x8A}), true, false, false}, CmdCase{Bytes({0x30}), false, true, false},
        CmdCase{Bytes({0x3B}), false, true, false}, CmdCase{Bytes({0xBB}), false, true, false},
        CmdCase{Bytes({0x3C}), false, false, false}, CmdCase{Bytes({0x60}), false, false, false},
        CmdCase{Bytes({0x20, 0x01}), false, false, false}, CmdCase{Bytes({0x3F, 0x02}), false, true, false},
        CmdCase{Bytes({0x3F}), false, false, false}, CmdCase{Bytes({0x3F, 1, 2}), false, false, false},
        CmdCase{Bytes({0x85, 'E', 'b', 1}), false, false, true},
        CmdCase{Bytes({0x85, 'G'}), false, false, true}, CmdCase{Bytes({0x85, 'F'}), false, false, false},
        CmdCase{Bytes({0x05, 'E'}), false, false, false}, CmdCase{"", false, false, false}));

TEST(BaseDevice, CommandToLogText) {
  EXPECT_EQ(TTavro_BaseDevice::CommandToLogText(Bytes({0x0a, 0xbe, 0x01})), "0ABE01");
  EXPECT_EQ(TTavro_BaseDevice::CommandToLogText(""), "");
  // The login token never reaches a log, with or without bit 7 of the first byte.
  EXPECT_EQ(TTavro_BaseDevice::CommandToLogText(Bytes({0x85, 0x12, 1, 2, 3, 4, 5, 6, 7, 8})),
            "8512****************");
  EXPECT_EQ(TTavro_BaseDevice::CommandToLogText(Bytes({0x05, 0x12, 0xAB, 0xCD})), "0512****");
  EXPECT_EQ(TTavro_BaseDevice::CommandToLogText(Bytes({0x85, 0x12})), "8512");
}

TEST(BaseDevice, LoginTokenIsMaskedInTheLastCommandLine) {
  LogCapture log;
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.SetLastCommand(Bytes({0x85, 0x12, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SetLastCommand 8512****************\r\n"));
  // Looks for the token's hex digits anywhere in the log, so a second line that printed them would
  // be noticed too.
  EXPECT_FALSE(log.Contains("1122334455667788"));
}

// ---------------------------------------------------------------------------
// Errors

TEST(BaseDeviceError, SystemErrorText) {
  FakeDevice dev;
  dev.SetSystemErrorText(6, "Error open Tavro device", "busy");
  TTavro_DeviceError e = dev.GetError();
  EXPECT_EQ(e.Code, Tavro_System_Err);
  EXPECT_EQ(e.SystemLastError, 6u);
  // The text is put together as context, code in brackets, then the system's message.
  EXPECT_EQ(e.Text, "Error open Tavro device: (6)=busy");
  dev.SetSystemError(2, "Open");
  // Here the message comes from the system and may differ by platform or language. The test
  // therefore checks that the text starts with the prefix (rfind at position 0) and that something
  // follows it.
  EXPECT_EQ(dev.GetErrorText().rfind("Open: (2)=", 0), 0u);
  EXPECT_GT(dev.GetErrorText().size(), std::string("Open: (2)=").size());
  dev.ClearError();
  e = dev.GetError();
  EXPECT_EQ(e.Code, Tavro_No_Err);
  EXPECT_EQ(e.SystemLastError, 0u);
  EXPECT_EQ(e.Text, "");
  dev.SetError(Tavro_Err_Reconnected, "Data lost! Device restarted");
  EXPECT_EQ(dev.GetErrorCode(), Tavro_Err_Reconnected);
  EXPECT_EQ(dev.GetErrorText(), "Data lost! Device restarted");
  // The base class has no data loss to simulate and answers with an error code.
  EXPECT_EQ(dev.SimulateDataLoss(), Tavro_DLL_internalError);
}

// ---------------------------------------------------------------------------
// Statistics

TEST(BaseDeviceStatistics, CountersAndFirstDeviceTime) {
  LogCapture log;
  FakeDevice dev(Tavro_CDC, log.Id());
  dev.AddReceivedBytes(100);
  dev.AddReceivedBytes(23);
  dev.AddReSync();
  dev.AddReSync();
  dev.AddTransmitBufferOverflow();
  dev.SetDeviceBufferAmount(77);
  dev.UpdateRunningSince(5000);
  // The first device time wins: DeviceMs is no longer -1, so 9000 is ignored and not logged.
  dev.UpdateRunningSince(9000);
  // These six bytes show up as the buffer's fill level but not in TotalBytes, which stays at 100 +
  // 23 = 123; counting is left to AddReceivedBytes.
  dev.Feed("abcdef");
  dev.IncReceivedFrames();
  dev.IncReceivedFrames();

  const TTavro_Statistics s = dev.GetStatistics();
  EXPECT_EQ(s.TotalBytes, 123);
  EXPECT_EQ(s.ReSyncs, 2);
  EXPECT_EQ(s.TransmitBuffer.Overflows, 1);
  EXPECT_EQ(s.TransmitBuffer.Amount, 77u);
  EXPECT_EQ(dev.GetDeviceBufferAmount(), 77u);
  EXPECT_EQ(s.DeviceMs, 5000);
  EXPECT_EQ(s.ReceiveBuffer.Amount, 6u);
  EXPECT_EQ(dev.GetReceivedFrames(), 2);
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.AddReSync, Count=2\r\n"));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.AddTransmitBufferOverflow, Count=1\r\n"));
  EXPECT_EQ(log.Count("TTavro_BaseDevice.UpdateRunningSince, ms="), 1);
}

// ---------------------------------------------------------------------------
// Recording of received bytes

class BaseDeviceRecording : public testing::Test {
 protected:
  // Binary mode keeps line ends and zero bytes as they are on disk. A file that can't be opened
  // yields an empty string.
  std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  LogCapture log;
};

TEST_F(BaseDeviceRecording, AppendsToTheFile) {
  const auto path = log.Dir() / "Tavro_BinaryData.bin";
  // The temporary stream closes at the end of this statement, so the three bytes are on disk
  // before the device opens the file.
  std::ofstream(path, std::ios::binary) << "old";
  FakeDevice dev(Tavro_CDC, log.Id());
  // Stopping without a running recording returns false and does no harm.
  EXPECT_FALSE(dev.StopSaveBinaryData());
  ASSERT_TRUE(dev.SaveBinaryData(path.string()));
  EXPECT_FALSE(dev.GetSaveRawData());
  EXPECT_TRUE(
      log.Contains("TTavro_BaseDevice.SaveBinaryData to " + path.string() + ", SaveRawData=False\r\n"));
  // The explicit length is needed because the data begins with a zero byte, which would otherwise
  // end the string.
  dev.WriteBinaryData(std::string("\x00\x01", 2));
  dev.WriteBinaryData("xyz", 2);
  EXPECT_TRUE(dev.StopSaveBinaryData());
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.StopSaveBinaryData\r\n"));
  dev.WriteBinaryData("lost");
  // Three old bytes, two binary ones and the first two of "xyz" make seven. "lost" came after the
  // stop and is missing.
  EXPECT_EQ(ReadFile(path), std::string("old\x00\x01xy", 7));
}

TEST_F(BaseDeviceRecording, RawNameAndSecondStart) {
  const auto first = log.Dir() / "first.bin";
  const auto raw = log.Dir() / "x_Raw.bin";
  FakeDevice dev(Tavro_Serial, log.Id());
  ASSERT_TRUE(dev.SaveBinaryData(first.string()));
  dev.WriteBinaryData("1");
  // A second start ends the first recording, so "2" goes to the new file alone. The raw flag
  // follows from the "_Raw" in the file name.
  ASSERT_TRUE(dev.SaveBinaryData(raw.string()));
  EXPECT_TRUE(dev.GetSaveRawData());
  dev.WriteBinaryData("2");
  dev.StopSaveBinaryData();
  EXPECT_EQ(ReadFile(first), "1");
  EXPECT_EQ(ReadFile(raw), "2");
}

TEST_F(BaseDeviceRecording, OnlyLiveTransportsRecord) {
  for (TTavro_ConnectionType type : {Tavro_BinFile, Tavro_TxtFile, Tavro_RawFile, Tavro_TCP_Device,
                                     Tavro_TCP_Archive, Tavro_Simul, Tavro_FPGAUSB, Tavro_ClosedLib}) {
    FakeDevice dev(type, log.Id());
    // A refused type must not even create the file, which the exists check after the loop
    // confirms.
    EXPECT_FALSE(dev.SaveBinaryData((log.Dir() / "no.bin").string())) << int(type);
  }
  EXPECT_FALSE(std::filesystem::exists(log.Dir() / "no.bin"));
  for (TTavro_ConnectionType type : {Tavro_Serial, Tavro_HID, Tavro_CDC, Tavro_Remote, Tavro_CAN_Redir}) {
    FakeDevice dev(type, log.Id());
    EXPECT_TRUE(dev.SaveBinaryData((log.Dir() / "yes.bin").string())) << int(type);
  }
}

TEST_F(BaseDeviceRecording, UnwritableFolderIsRefused) {
  FakeDevice dev(Tavro_CDC, log.Id());
  // The parent folder doesn't exist and isn't created. The attempt is logged all the same.
  EXPECT_FALSE(dev.SaveBinaryData((log.Dir() / "missing" / "x.bin").string()));
  EXPECT_TRUE(log.Contains("TTavro_BaseDevice.SaveBinaryData to "));
  dev.WriteBinaryData("x");  // nothing open: nothing happens
}

TEST_F(BaseDeviceRecording, PlantedLinkIsNotFollowed) {
  const auto victim = log.Dir() / "victim.txt";
  std::ofstream(victim, std::ios::binary) << "victim";
  const auto link = log.Dir() / "Tavro_BinaryData.bin";
  std::filesystem::create_symlink(victim, link);
  FakeDevice dev(Tavro_CDC, log.Id());
  // Following the link would append the received bytes to the file it points to. The start is
  // refused instead, and the later write finds no open file, so the target keeps its content.
  EXPECT_FALSE(dev.SaveBinaryData(link.string()));
  EXPECT_TRUE(log.Contains("(a symbolic link, not followed)")) << log.Text();
  dev.WriteBinaryData("x");
  EXPECT_EQ(ReadFile(victim), "victim");
}

// ---------------------------------------------------------------------------
// Name tables

TEST(BaseDeviceNames, ConnectionTypes) {
  // The position in this list is the numeric value of the connection type, so reordering the enum
  // breaks the test. The loop bound 13 has to grow with the list.
  const char* expected[] = {"Tavro_Serial",     "Tavro_HID",         "Tavro_CDC",     "Tavro_Remote",
                            "Tavro_BinFile",    "Tavro_TxtFile",     "Tavro_RawFile", "Tavro_CAN_Redir",
                            "Tavro_TCP_Device", "Tavro_TCP_Archive", "Tavro_Simul",   "Tavro_FPGAUSB",
                            "Tavro_FPGANet"};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(TavroConnectionTypeToStr(static_cast<uint8_t>(i)), expected[i]);
  // Values past the table are returned as decimal text, so a log still shows which number came in.
  EXPECT_EQ(TavroConnectionTypeToStr(13), "13");
  EXPECT_EQ(TavroConnectionTypeToStr(255), "255");
}

TEST(BaseDeviceNames, StartStates) {
  EXPECT_EQ(DeviceStartStateToStr(0), "unknown");
  EXPECT_EQ(DeviceStartStateToStr(1), "ColdStart");
  EXPECT_EQ(DeviceStartStateToStr(2), "WarmStart");
  // Unlike the connection types, an unknown start state gives an empty text and not its number.
  EXPECT_EQ(DeviceStartStateToStr(3), "");
}

TEST(BaseDeviceNames, ConnectionTests) {
  EXPECT_TRUE(FakeDevice(Tavro_Serial).IsSerial());
  // HID and CDC both count as USB, so code that needs one of them has to compare the connection
  // type itself.
  EXPECT_TRUE(FakeDevice(Tavro_HID).IsUSB());
  EXPECT_TRUE(FakeDevice(Tavro_CDC).IsUSB());
  EXPECT_FALSE(FakeDevice(Tavro_Remote).IsUSB());
  EXPECT_TRUE(FakeDevice(Tavro_Remote).IsRemote());
  EXPECT_TRUE(FakeDevice(Tavro_CAN_Redir).IsCAN());
  EXPECT_FALSE(FakeDevice(Tavro_CDC).IsSerial());
}

TEST(BaseDevice, BaseVersionsOfTheVirtualOperations) {
  FakeDevice dev;
  EXPECT_EQ(dev.GetHost(), "");
  EXPECT_EQ(dev.GetIP(), "");
  EXPECT_EQ(dev.GetPendingCmdsCount(), 0);
  FakeDevice other;
  EXPECT_TRUE(dev.IsSameDevice(&dev));
  // The base comparison is by object: another device built the same way is a different one, and
  // null is accepted and never matches.
  EXPECT_FALSE(dev.IsSameDevice(&other));
  EXPECT_FALSE(dev.IsSameDevice(nullptr));
  dev.SetReceivedSec(77);
  EXPECT_EQ(dev.GetReceivedSec(), 77);
  dev.SetReferenceClockError(true);
  EXPECT_TRUE(dev.GetReferenceClockError());
  // These two calls have no visible result in the base class; the test shows that they can be made
  // on a device that was never opened.
  dev.DeleteCommands();
  dev.ResetDevice();
}

}  // namespace
}  // namespace zrv
