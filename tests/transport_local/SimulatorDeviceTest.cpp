/*
 * Drives a TTavro_SimulDevice from command to frame. DeviceWrite changes settings or leaves
 * requests for the device's thread, the thread writes frames into the receive buffer, and the
 * tests drain that buffer and compare the parsed frames as short tokens. Most tests install a step
 * pacer before OpenPort, so the thread advances only by the cycles asked for and the output is
 * exact. The stop tests leave the pacer out and let the thread wait by itself while the device is
 * closed or destroyed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "device/Tavro_PathFrames.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"

namespace zrv {
namespace {

using simtest::ParseFrames;
using simtest::Tokens;
using Strings = std::vector<std::string>;

constexpr int32_t kLog = -1;

// Takes the data itself, unlike a plain filler, so that a test can recognise the same bytes in the
// answer.
std::string FlashWrite(uint32_t address, const std::string& data) {
  return std::string("\x85\x23", 2) + IntToBEStr(address) + data;
}

// Everything the simulator has written so far, taken out of the receive buffer.
std::string Drain(TTavro_SimulDevice& device) {
  // Takes the amount present at the call, so the tests drain only after Pacer->Run has returned
  // and the cycles asked for are in the buffer.
  TCircularBuffer& buffer = device.ReceiveBuffer();
  std::string all;
  buffer.ReadAnsiString(all, buffer.GetAmount());
  return all;
}

// A simulator device whose thread runs cycle by cycle; LRT and VKP off unless
// a test turns them on.
class SimulatorDeviceTest : public ::testing::Test {
 protected:
  SimulatorDeviceTest() : Options(false, false), Pacer(std::make_shared<simtest::TStepPacer>()) {
    Device.SetPacer(Pacer);
    // A fixed seed keeps the generated values the same from run to run.
    Device.SetRandomSeed(5);
  }
  void Open() {
    // The text starts filled to show that a successful OpenPort empties it.
    std::string error = "x";
    ASSERT_TRUE(Device.OpenPort(error));
    EXPECT_EQ(error, "");
  }
  // Empties the buffer each time, so the tokens are those of these cycles only, provided nothing
  // was left undrained before.
  Strings Run(int cycles) {
    Pacer->Run(cycles);
    return Tokens(ParseFrames(Drain(Device)));
  }
  // Like Run, but keeps the parsed frames for tests that look at payloads, values or raw sizes.
  std::vector<simtest::TSimFrame> RunFrames(int cycles) {
    Pacer->Run(cycles);
    return ParseFrames(Drain(Device));
  }
  bool Write(const std::string& hex) { return Device.DeviceWrite(HexToStr(hex)); }

  // Declared before Device, so the options are in force when the device is built and are restored
  // only after it is destroyed.
  simtest::TScopedSimulatorOptions Options;
  TTavro_SimulDevice Device{kLog, 3, nullptr, true};
  std::shared_ptr<simtest::TStepPacer> Pacer;
};

TEST_F(SimulatorDeviceTest, CreatedClosedAsADemoDevice) {
  EXPECT_EQ(Device.GetConnectionType(), Tavro_Simul);
  EXPECT_TRUE(Device.GetDemoData());
  EXPECT_EQ(Device.GetChannelCount(), 4);
  EXPECT_EQ(Device.GetScrambler(), 0);
  EXPECT_FALSE(Device.GetPortOpened());
  EXPECT_FALSE(Device.HasThread());
  EXPECT_GT(Device.GetSerialNumberValue(), 0x10000000);
  TTavro_SimulDevice second(kLog, 4, nullptr, true);
  EXPECT_EQ(second.GetSerialNumberValue(), Device.GetSerialNumberValue() + 1);
}

TEST_F(SimulatorDeviceTest, ClosedDeviceRefusesCommands) {
  EXPECT_TRUE(Device.CheckDeviceClosed());
  EXPECT_EQ(Device.GetErrorCode(), Tavro_DeviceNotConnected);
  EXPECT_EQ(Device.GetErrorText(), "SimulDevice closed");
  // Cleared in between to show that DeviceWrite sets the error by itself and does not just leave
  // the one from CheckDeviceClosed.
  Device.ClearError();
  EXPECT_FALSE(Write("29"));
  EXPECT_EQ(Device.GetErrorCode(), Tavro_DeviceNotConnected);
  EXPECT_EQ(Device.GetErrorText(), "SimulDevice closed");
}

TEST_F(SimulatorDeviceTest, OpenDeviceRunsThroughItsReceiveBuffer) {
  const double before = Now();
  Open();
  EXPECT_GE(Device.GetStatistics().RunningSince, before) << "running since the open, not since 1899";
  EXPECT_TRUE(Device.GetPortOpened());
  EXPECT_FALSE(Device.CheckDeviceClosed());
  EXPECT_TRUE(Device.IsConnected());
  EXPECT_EQ(Run(1), Strings{"T1"});
  // Each cycle gives a time stamp here, and at the initial 1000 ms every tenth also gives a data
  // frame. In D0900/4 the digits after D are mode 0, rate code 9 and scrambler 0; the 4 is the
  // channel count.
  EXPECT_EQ(Run(9), (Strings{"T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9", "T10", "D0900/4"}));
  std::string error;
  EXPECT_TRUE(Device.OpenPort(error)) << "opening an open port does nothing";
  // The count goes on at 11, so the second OpenPort did not start a new thread.
  EXPECT_EQ(Run(1), Strings{"T11"});
}

TEST_F(SimulatorDeviceTest, EveryWriteSetsTheReceiveEvent) {
  TTavro_Event event("test");
  TTavro_SimulDevice device(kLog, 1, &event, true);
  auto pacer = std::make_shared<simtest::TStepPacer>();
  device.SetPacer(pacer);
  std::string error;
  ASSERT_TRUE(device.OpenPort(error));
  // Reset after opening, so that the signal seen below can only come from the cycle that follows.
  event.ResetEvent();
  pacer->Run(1);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  device.ClosePort();
}

TEST(SimulatorDeviceBatchTest, FramesHandedOverInBatchesAreTheBytesOfCycleByCycle) {
  simtest::TScopedSimulatorOptions options(true, true);
  // Both runs use the same seed, commands and cycle counts and differ only in batching, so any
  // difference in the bytes comes from the hand-over.
  const auto run = [](bool batching) {
    TTavro_Event event("test");
    TTavro_SimulDevice device(kLog, 1, &event, false);
    auto pacer = std::make_shared<simtest::TStepPacer>(batching);
    device.SetPacer(pacer);
    device.SetRandomSeed(7);
    std::string error;
    EXPECT_TRUE(device.OpenPort(error));
    std::string bytes;
    EXPECT_TRUE(device.DeviceWrite(HexToStr("30")));  // 1 ms
    EXPECT_TRUE(device.DeviceWrite(HexToStr("20")));  // 24 channels
    // Uneven portions let the hand-over end at different places in the stream. The event is reset
    // before each one, so every portion must signal by itself.
    for (const int cycles : {1, 10, 37, 100, 3}) {
      event.ResetEvent();
      pacer->Run(cycles);
      // The batch is in the buffer before the thread waits again, and told.
      EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
      bytes += Drain(device);
    }
    device.ClosePort();
    return bytes;
  };
  const std::string single = run(false);
  // Keeps the comparison below from passing on two nearly empty streams: 100 data frames of 24 * 8
  // + 7 = 199 bytes are 19900 bytes.
  EXPECT_GT(single.size(), 100u * (24 * 8 + 7));
  EXPECT_EQ(run(true), single);
}

struct RefusedCase {
  std::string CommandHex;
  std::string Text;
};

TEST_F(SimulatorDeviceTest, RefusedCommandsSetTheDeviceError) {
  Open();
  // The first two rows pass the interpreter and are turned down by the device itself; the others
  // are refused by the interpreter. Either way the caller sees the same error code on the device.
  const RefusedCase cases[] = {
      {"46", "Unsupported command mode raw data"},
      {"0A", "Unsupported command 0A"},
      {"4F", "Unknown command 4F"},
      {"5A", "Unsupported scrambler command 5A"},
      {"8540", "Unsupported command 8540"},
      {"3F30", "Unknown command 3F30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CommandHex);
    Device.ClearError();
    EXPECT_FALSE(Write(c.CommandHex));
    EXPECT_EQ(Device.GetErrorCode(), Tavro_CmdIgnored);
    EXPECT_EQ(Device.GetErrorText(), c.Text);
  }
  Device.ClearError();
  EXPECT_FALSE(Device.DeviceWrite(""));
  EXPECT_EQ(Device.GetErrorText(), "command missing");
  // Nothing of it reached the thread.
  const TSimulThreadState s = Device.GetThreadState();
  // kNoMode marks that no mode change is waiting, so the refused 46 was not passed on.
  EXPECT_EQ(s.PendingMode, TTavro_SimulThread::kNoMode);
  EXPECT_FALSE(s.PendingDo7020);
}

TEST_F(SimulatorDeviceTest, AcceptedSettingsReachThreadAndFrames) {
  Open();
  EXPECT_TRUE(Write("34"));
  EXPECT_EQ(Device.GetChannelCount(), 4);
  EXPECT_TRUE(Write("3F10"));
  EXPECT_EQ(Device.GetChannelCount(), 16);
  EXPECT_TRUE(Write("5F"));
  EXPECT_EQ(Device.GetScrambler(), 2);
  EXPECT_TRUE(Write("42"));
  // Channel count and scrambler show on the device at once, whereas mode and interval wait in the
  // thread until the next data frame is due.
  EXPECT_EQ(Device.GetThreadState().PendingMode, 2);
  EXPECT_TRUE(Write("26"));
  EXPECT_EQ(Device.GetThreadState().PendingInterval, 100u);
  EXPECT_TRUE(Write("00"));
  EXPECT_TRUE(Write("10000000"));
  EXPECT_TRUE(Write("6A"));
  EXPECT_EQ(Device.GetErrorCode(), Tavro_No_Err);

  // The tenth cycle brings the last data frame of the old settings and then a header frame for the
  // new ones: H2620 is mode 2, rate code 6, scrambler 2. From then on the interval is 100 ms, so
  // cycle 11 already carries data.
  const auto frames = RunFrames(10);
  ASSERT_EQ(Tokens(frames).back(), "H2620");
  const auto& data = frames[frames.size() - 2];
  EXPECT_EQ(simtest::Token(data), "D0920/16");  // the old mode and rate, the new scrambler
  EXPECT_EQ(data.Raw.size(), 16u * 8 + 7);
  EXPECT_EQ(Run(1), (Strings{"T11", "D2620/16"}));
}

TEST_F(SimulatorDeviceTest, AnswersComeWithTheNextDataFrame) {
  Open();
  // Stops halfway between two data frames, so that the answers can be seen to wait: T6 to T10 come
  // first.
  Run(5);
  std::string slice(128, '\0');
  // Gives 128 different bytes, 0x80 to 0xFF, so a shifted or shortened slice would be noticed.
  for (int i = 0; i < 128; ++i) slice[i] = static_cast<char>(0x80 + i);
  EXPECT_TRUE(Device.DeviceWrite(FlashWrite(0x7E080, slice)));
  EXPECT_TRUE(Write("01"));
  EXPECT_TRUE(Write("0F"));
  EXPECT_TRUE(Write("02"));
  const auto frames = RunFrames(5);
  // The answers do not follow the order of writing: the flash write was sent first, yet VER leads.
  ASSERT_EQ(Tokens(frames), (Strings{"T6", "T7", "T8", "T9", "T10", "VER", "RESYNC", "F1", "F2", "D0900/4"}));
  EXPECT_EQ(frames[8].Payload, slice);
  // Address 0x7E080 less 0x7E000 is offset 128, the second slice of 128 bytes.
  EXPECT_EQ(ReadSimulFlash(128, 128), slice);
}

TEST_F(SimulatorDeviceTest, ReopenKeepsSettingsAndCountsButStartsANewThread) {
  Open();
  ASSERT_TRUE(Write("3F0C"));
  ASSERT_TRUE(Write("5E"));
  ASSERT_TRUE(Write("26"));
  Run(12);  // switched to 100 ms at time stamp 10
  EXPECT_EQ(Device.GetThreadState().Interval, 100u);
  ASSERT_TRUE(Device.ClosePort());
  EXPECT_FALSE(Device.HasThread());
  EXPECT_FALSE(Device.GetPortOpened());
  EXPECT_TRUE(Device.ClosePort()) << "closing a closed port is harmless";

  // The new thread gets a pacer of its own, set before the port is opened again.
  auto pacer = std::make_shared<simtest::TStepPacer>();
  Device.SetPacer(pacer);
  Open();
  const TSimulThreadState s = Device.GetThreadState();
  // Rate and mode belong to the thread and start afresh at 1000 ms and mode 0, although 100 ms was
  // in force before closing. Channel count, scrambler and the time stamp count live on in the
  // device, hence T13 and D0910/12 below.
  EXPECT_EQ(s.Rate, 9);
  EXPECT_EQ(s.Mode, 0);
  EXPECT_TRUE(s.FirstTimestamp);
  pacer->Run(10);
  const auto frames = ParseFrames(Drain(Device));
  ASSERT_EQ(Tokens(frames),
            (Strings{"T13", "T14", "T15", "T16", "T17", "T18", "T19", "T20", "T21", "T22", "D0910/12"}));
  EXPECT_NEAR(frames.back().Doubles[0], 1.0e7, 1.0) << "phases start again at open";
}

TEST_F(SimulatorDeviceTest, FullReceiveBufferIsClearedAndTheReaderTold) {
  Open();
  ASSERT_TRUE(Write("30"));
  ASSERT_TRUE(Write("20"));
  Pacer->Run(10);  // now at 1 ms with 24 channels: 199 bytes per cycle
  // Starts from an empty buffer, so the number of cycles to the overflow follows from its size and
  // the bytes per cycle.
  Drain(Device);
  const uint32_t perCycle = 24 * 8 + 7;
  // Past the overflow and the next time stamp (one every 100 cycles).
  Pacer->Run(static_cast<int>(TTavro_BaseDevice::ReceiveBufferSize / perCycle) + 110);
  EXPECT_TRUE(Device.GetBufferCleared());
  // The reader learns of the loss as from every other device.
  EXPECT_EQ(Device.GetErrorCode(), Tavro_Err_ReceiveBufferOverflow);
  EXPECT_EQ(Device.GetErrorText(), "SimulDevice: Receive buffer overflow, buffer cleared");
  // What is left holds only whole frames and starts with a time stamp: the
  // data frames between the loss and it would get device times counted on
  // from before the loss.
  const Strings tokens = Tokens(ParseFrames(Drain(Device)));
  // Must hold before front() is used below.
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.front()[0], 'T') << tokens.front();
  // Data must flow again after the loss; a buffer holding only time stamps would not be enough.
  EXPECT_TRUE(std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return t[0] == 'D'; }));
}

TEST_F(SimulatorDeviceTest, TheReportDevicesScannerReadsEveryFrame) {
  // Every kind of frame, at several rates and modes, as the report device's
  // simulator scanner sees it: whole frames back to back, nothing skipped.
  simtest::TScopedSimulatorOptions both(true, true);
  Open();
  std::string stream;
  // The order matters, as each setting stays in force for those after it: after 20, for example,
  // the stream runs at 1 ms until 27 changes the rate.
  const char* settings[] = {"30", "01", "0F", "02", "0304", "20", "42", "3F11", "5E", "27", "44", "31", "2D"};
  for (const char* hex : settings) {
    ASSERT_TRUE(Write(hex)) << hex;
    // Long enough for answers that wait for a data frame, which at 1000 ms takes 10 cycles.
    // Draining after each setting keeps the buffer from overflowing: 250 cycles of 199 bytes are
    // under 50000 bytes.
    Pacer->Run(250);
    stream += Drain(Device);
  }
  // A view into stream, which must not change while the scan goes on.
  std::string_view rest = stream;
  std::map<uint16_t, int> ids;
  while (!rest.empty()) {
    const TDemoFrame f = ScanDemoFrame(rest);
    // Stops at the first position that is not a whole frame; the message gives the number of bytes
    // read before it.
    ASSERT_EQ(f.Status, TFrameScan::Frame) << "at " << stream.size() - rest.size();
    // Frames with values are counted together under 0, except 0x7900, which keeps its own id.
    ++ids[f.Values && f.ReportId != 0x7900 ? 0 : f.ReportId];
    rest.remove_prefix(f.Size);
  }
  for (uint16_t id : {0, 0x7900, 0x7016, 0x7020, 0x7001, 0x7F51, 0x7100, 0x7901, 0x7902})
    EXPECT_GT(ids[id], 0) << std::hex << id;
}

TEST(SimulatorDeviceLogTest, FramesAndCommandsAreLogged) {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "zrv_simlog_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // dir then holds the real name.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // The two loggers must be created one right after the other: the device is given only the first
  // id, and its stream lines are expected in the next.
  const int32_t log = CreateLogger();
  const int32_t stream = CreateLogger();
  ASSERT_EQ(stream, log + 1) << "the stream log is the next logger";
  LogSetFile(log, dir + "/sim.txt", false);
  LogSetFile(stream, dir + "/stream.txt", false);
  {
    // The inner block ends the device's life before the loggers are taken off their files and the
    // files are read.
    simtest::TScopedSimulatorOptions options(false, false);
    TTavro_SimulDevice device(log, 1, nullptr, true);
    device.SetLowLevelLog(true);
    auto pacer = std::make_shared<simtest::TStepPacer>();
    device.SetPacer(pacer);
    std::string error;
    ASSERT_TRUE(device.OpenPort(error));
    pacer->Run(1);
    EXPECT_TRUE(device.DeviceWrite("\x42"));
    EXPECT_FALSE(device.DeviceWrite("\x4F"));
    device.ClosePort();
  }
  LogSetFile(log, "", false);
  LogSetFile(stream, "", false);
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string main = read(dir + "/sim.txt");
  const std::string lines = read(dir + "/stream.txt");
  // Searched as parts of the text, so other lines and their order do not matter.
  for (const char* text :
       {"TTavro_SimulDevice.OpenPort", "TTavro_SimulThread.Execute: first timestamp",
        "TTavro_SimulDevice.GenerateTimeStamp FBFBFBFC70160400000001", "TTavro_SimulDevice.DeviceWrite 42",
        "{42}", "TTavro_SimulThread.SetMode: old=0 new=2",
        "TTavro_SimulDevice.DeviceWrite: Unknown command 4F", "TTavro_SimulDevice.ClosePort"})
    EXPECT_NE(main.find(text), std::string::npos) << text;
  EXPECT_NE(lines.find("7016; 1"), std::string::npos);
  EXPECT_NE(lines.find("{42}"), std::string::npos);
  fs::remove_all(dir);
}

TEST(SimulatorDeviceStopTest, ClosesAtOnceAtTheLongestInterval) {
  ManualClock clock;  // stands still: only the stop request ends the wait
  ScopedClock scoped(clock);
  simtest::TScopedSimulatorOptions options(false, false);
  // Declared after the clock, so the device is destroyed first and its thread cannot outlive the
  // clock it may wait on.
  TTavro_SimulDevice device(kLog, 1, nullptr, true);
  std::string error;
  ASSERT_TRUE(device.OpenPort(error));
  // 2D asks for 20000 ms, the longest interval in the rate table.
  ASSERT_TRUE(device.DeviceWrite("\x2D"));
  EXPECT_TRUE(device.ClosePort());
  EXPECT_FALSE(device.HasThread());
}

TEST(SimulatorDeviceStopTest, DestroyingAnOpenDeviceStopsItsThread) {
  simtest::TScopedSimulatorOptions options(false, false);
  auto device = std::make_unique<TTavro_SimulDevice>(kLog, 1, nullptr, true);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error));
  device.reset();
  // Nothing is left to query after the reset; that the destructor came back is the result.
  SUCCEED();
}

TEST(SimulatorDeviceStopTest, CommandsWhileClosingNeverReachAGoneThread) {
  simtest::TScopedSimulatorOptions options(false, false);
  TTavro_SimulDevice device(kLog, 1, nullptr, true);
  // Atomic because this thread sets it while the commander reads it.
  std::atomic<bool> done{false};
  std::thread commander([&] {
    const char rates[] = {0x20, 0x26, 0x29, 0x2D, 0x42, 0x40, 0x31};
    // The result is ignored, since a command may meet an open or a closed port depending on
    // timing. The 7 must match the number of entries in rates.
    for (int i = 0; !done; ++i) device.DeviceWrite(std::string(1, rates[i % 7]));
  });
  for (int i = 0; i < 50; ++i) {
    std::string error;
    device.OpenPort(error);
    device.ClosePort();
  }
  // Must come before join, or the commander would never leave its loop. The join in turn must come
  // before device goes out of scope, because the commander uses it by reference.
  done = true;
  commander.join();
  EXPECT_FALSE(device.HasThread());
}

}  // namespace
}  // namespace zrv
