// The configuration worker's write task against a scripted counter: the
// refusals, the order of opening, login, values and reset, the change mask,
// the reset command, the waits for the device per connection, and a login
// token that never reaches a log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ConfigThreadTestSupport.h"

namespace zrv {
namespace {

using testing::FakeConfigCounter;
using testing::HandOverRecorder;

// Runs write jobs against the fake counter and compares the commands it recorded, the messages,
// the log and the result. Most tests use Run, which works through the job on the test's thread
// with a manual clock, so time-outs of a minute cost no real time. The USB tests instead feed
// detach and attach notices to usbWait, from a second thread or from the StartPhase hook, once the
// worker has begun to wait. Loops over cases put a new counter in place and reset the recorder,
// because events, the reset flag and the count of outcomes would otherwise carry over.
const std::string kToken("\x13\x57\x9B\xDF\x24\x68\xAC\xE0", 8);

class ConfigWriteTest : public testing::ConfigThreadFixture {
 protected:
  // Flags is not set here; tests that depend on the change mask set it themselves.
  TConfigJob Job(bool esp, int32_t connection, int32_t firmware = 120) {
    TConfigJob job;
    job.Task = TConfigTask::tt_writeConfig;
    job.IsESP = esp;
    job.ConnectionType = connection;
    job.FirmwareVersion = firmware;
    // The network string carries a port, while the ping tests expect the bare address
    // 192.168.1.10.
    job.OpenString = connection == kConfigCtNetwork ? "192.168.1.10:1024" : "/dev/ttyUSB0:115200";
    job.DeviceVersionText = "QMJ2 V1.20";
    job.Config.Name = "lab";
    job.Config.IPAddress = TFlashAddress::FromText("10.0.0.7");
    job.Config.SubnetMask = TFlashAddress::FromText("255.0.0.0");
    job.Config.Gateway = TFlashAddress::FromText("10.0.0.1");
    // The bytes differ at both ends, so a wrong byte order shows: on the wire this is 41 00 00 29.
    job.Config.HardFeature32 = 0x29000041;
    job.Config.CANTxID = 0x106;
    job.Config.CANRxID = 0x80000107;
    // 1152 is 0x480, which goes out as 80 04 00 00.
    job.Config.BaudRate100 = 1152;
    job.Config.PPIWord = 0x000901F4;
    job.Config.HardFeature = 0x41;
    return job;
  }
  // The events after the open and the firmware, up to the first close.
  std::vector<std::string> Sent() const { return counter->Sent(); }
};

// The second case is one firmware step below the limit named in its message: 116 against 1.17.
TEST_F(ConfigWriteTest, RefusalsComeBeforeAnythingIsSent) {
  struct Case {
    int32_t connection;
    int32_t firmware;
    const char* message;
  } cases[] = {
      {5, 120, "Writing configuration only possible with USB, serial or network connections"},
      {kConfigCtSerial, 116,
       "Writing configuration via serial connection needs Firmware version 1.17 or higher"},
  };
  for (const auto& c : cases) {
    counter = std::make_shared<FakeConfigCounter>();
    recorder.Reset();
    const TConfigOutcome out = Run(Job(true, c.connection, c.firmware));
    EXPECT_EQ(out.Result, TConfigResult::NotSupported);
    // Not even an open is recorded, so a refusal leaves the counter alone.
    EXPECT_TRUE(counter->EventsCopy().empty());
    EXPECT_EQ(recorder.Messages(), std::vector<std::string>{std::string("Message ") + c.message});
  }
}

TEST_F(ConfigWriteTest, AFailedOpenIsAnOpenError) {
  counter->OpenResult = mrFailed;
  const TConfigOutcome out = Run(Job(false, kConfigCtUSB));
  EXPECT_EQ(out.Result, TConfigResult::OpenError);
  // The end of the message is the text the counter put into the buffer in place of the open
  // string.
  EXPECT_TRUE(recorder.HasMessage("Message Open connection /dev/ttyUSB0:115200 failed: Port not found"));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ConfigWriteTest, ToolsModeFollowsGenerationAndConnection) {
  struct Case {
    bool esp;
    int32_t connection;
    const char* open;
  } cases[] = {{false, kConfigCtUSB, "Open tools=1"},
               {true, kConfigCtUSB, "Open tools=0"},
               {true, kConfigCtSerial, "Open tools=1"}};
  for (const auto& c : cases) {
    counter = std::make_shared<FakeConfigCounter>();
    // The failing open ends each job right there, so no case has to script a reset or a wait for
    // the device.
    counter->OpenResult = mrFailed;
    recorder.Reset();
    Run(Job(c.esp, c.connection));
    // Twelve characters reach just past the tools digit and cut off the open string.
    EXPECT_EQ(counter->EventsCopy().front().substr(0, 12), c.open);
  }
}

// The order of the writes is not the order of the mask bits. Bits 2 to 7 stand for the values of
// the same number, 0x0800 for value 9 and 0x2000 for value 10, while the name with 0x0100 goes
// last. The mask 0x29FC has nine bits set and gives nine writes.
TEST_F(ConfigWriteTest, ESPWritesOnlyTheMarkedValuesInTheirOrder) {
  struct Case {
    uint32_t mask;
    std::vector<std::string> writes;
  } cases[] = {
      {0x0000, {}},
      {0x0020 | 0x2000,
       {"85256905"
        "41000029",
        "8525690A"
        "F4010900"}},
      {0x29FC,
       {"85256902"
        "0A000007",
        "85256903"
        "FF000000",
        "85256904"
        "0A000001",
        "85256905"
        "41000029",
        "85256906"
        "06010000",
        "85256907"
        "07010080",
        "85256909"
        "80040000",
        "8525690A"
        "F4010900",
        "85257300" + StrToHex("lab")}},
  };
  for (const auto& c : cases) {
    counter = std::make_shared<FakeConfigCounter>();
    recorder.Reset();
    TConfigJob job = Job(true, kConfigCtSerial);
    job.Config.Flags = c.mask;
    const TConfigOutcome out = Run(job);
    EXPECT_EQ(out.Result, TConfigResult::NoErr) << fmt::format("{:04X}", c.mask);
    std::vector<std::string> want = c.writes;
    // The reset follows even when the mask is 0 and nothing was written.
    want.push_back("8551");
    EXPECT_EQ(Sent(), want) << fmt::format("{:04X}", c.mask);
    EXPECT_EQ(out.Config.Flags, 0u);  // cleared before the reset
    // The bound holds for mask 0 too, where the reset is the sole command, so the steps are not
    // counted per command sent.
    EXPECT_EQ(recorder.Steps() >= 10, true);
  }
}

TEST_F(ConfigWriteTest, AnEmptyHostNameIsWrittenAsOneZeroByte) {
  TConfigJob job = Job(true, kConfigCtSerial);
  job.Config.Name.clear();
  job.Config.Flags = 0x0100;
  Run(job);
  // 85 25 73 00 is the head of the name write and the last 00 is the value; without it the command
  // would carry no value at all.
  EXPECT_EQ(Sent().front(), "8525730000");
}

TEST_F(ConfigWriteTest, TheFirstRefusedWriteEndsTheSequenceAndClosesTheSource) {
  // Refuses the write whose fourth byte, the value number, is 4. The length test comes first
  // because shorter commands such as the two-byte reset have no such byte.
  counter->SendFails = [](const std::string& cmd) { return cmd.size() > 3 && cmd[3] == '\x04'; };
  TConfigJob job = Job(true, kConfigCtSerial);
  // 0x001C marks the values 2, 3 and 4, so the refusal hits the third write.
  job.Config.Flags = 0x001C;
  const TConfigOutcome out = Run(job);
  EXPECT_EQ(out.Result, TConfigResult::WriteError);
  // The refused write is listed because the counter records before it refuses. Nothing comes after
  // it, so no reset is sent on a half-written configuration.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"852569020A000007", "85256903FF000000", "852569040A000001"}));
  EXPECT_EQ(counter->EventsCopy().back(), "Close");
  EXPECT_TRUE(recorder.HasMessage("Message Writing configuration failed: WriteError"));
  EXPECT_TRUE(recorder.Logged("ERROR TFormConfigDevice.WriteFlashESP failed, result=WriteError"));
  EXPECT_FALSE(recorder.HasMessage("Message Configuration changed sucessfully"));
}

TEST_F(ConfigWriteTest, CFWritesTheWholeImageWhateverTheMask) {
  TConfigJob job = Job(false, kConfigCtSerial);
  job.Config.Flags = 0x0004;
  // Built from the same configuration as the job, so the test checks the command around the image
  // and not the layout inside it.
  const std::string image = job.Config.ToImage();
  const TConfigOutcome out = Run(job);
  EXPECT_EQ(out.Result, TConfigResult::NoErr);
  // A single address is marked, yet one command 85 22 carries the full image, followed by the
  // reset 85 50.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"8522" + StrToHex(image), "8550"}));
  EXPECT_TRUE(recorder.HasMessage("Start Writing configuration... /1"));
}

TEST_F(ConfigWriteTest, CFEmptyNicknameIsErasedFlash) {
  TConfigJob job = Job(false, kConfigCtSerial);
  job.Config.Name.clear();
  Run(job);
  // Skips the four digits of 85 22; the next 80 digits are the first 40 bytes of the image, here
  // all FF.
  EXPECT_EQ(Sent().front().substr(4, 80), std::string(80, 'F'));
}

// Each later row changes something about the first, the one that gets 85 51: an E1 in the version
// text, a firmware one step lower, or a CF counter. Each of these changes leads to 85 50.
TEST_F(ConfigWriteTest, ResetCommandByGenerationFirmwareAndVersionText) {
  struct Case {
    bool esp;
    int32_t firmware;
    const char* version;
    const char* reset;
  } cases[] = {{true, 114, "QMJ2 V1.14", "8551"},
               {true, 114, "QMJ2 E1 V1.14", "8550"},
               {true, 113, "QMJ2 V1.13", "8550"},
               {false, 120, "QMJ V120", "8550"}};
  for (const auto& c : cases) {
    counter = std::make_shared<FakeConfigCounter>();
    recorder.Reset();
    TConfigJob job = Job(c.esp, kConfigCtUSB, c.firmware);
    job.DeviceVersionText = c.version;
    // The hook below replaces the recorder's StartPhase, so this test records no Start messages.
    TConfigHandOver handOver = recorder.HandOver();
    // The device restarts at once: it leaves and comes back as the wait begins.
    handOver.StartPhase = [this](const std::string&, int32_t) {
      // The hook runs for each phase the worker announces; the notices belong to the one in which
      // the wait is already armed. Execute runs on this thread, so nobody else could deliver them.
      if (usbWait->GetState() != TWaitState::waitDetachAttach) return;
      usbWait->UsbDetached();
      usbWait->UsbAttached();
    };
    TConfigThread worker(job, counter, usbWait, handOver, recorder.Seams());
    worker.Execute();
    EXPECT_EQ(worker.GetResult(), TConfigResult::NoErr);
    EXPECT_EQ(Sent().back(), c.reset) << c.version;
  }
}

TEST_F(ConfigWriteTest, NetworkLoginGoesFirstAndNeverReachesALog) {
  TConfigJob job = Job(true, kConfigCtNetwork);
  job.LoginToken = kToken;
  job.Config.Flags = 0x0004;
  // Pings one and two are answered, three to five fail, and from the sixth on the device is back.
  // The count lives inside the lambda and lasts for the whole run.
  recorder.Pinger = [n = 0](const std::string&) mutable { return ++n < 3 || n > 5; };
  const TConfigOutcome out = Run(job);
  EXPECT_EQ(out.Result, TConfigResult::NoErr);
  const auto events = counter->EventsCopy();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "Open tools=1 192.168.1.10:1024");
  EXPECT_EQ(events[1], "Firmware 120");
  // The login follows the open and the firmware number directly, ahead of the first value.
  EXPECT_EQ(events[2], "Send 8512" + StrToHex(kToken));
  // The log keeps the two command bytes and puts dots in place of the token.
  EXPECT_TRUE(recorder.Logged("TFormConfigDevice.SendCommand: 8512..."));
  for (const auto& line : recorder.Log()) {
    EXPECT_EQ(line.find(StrToHex(kToken)), std::string::npos) << line;
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    // Four bytes are enough to fail, so a shortened dump of the command would be noticed as well.
    EXPECT_EQ(line.find(StrToHex(kToken.substr(0, 4))), std::string::npos) << line;
  }
  for (const auto& m : recorder.Messages()) EXPECT_EQ(m.find(StrToHex(kToken)), std::string::npos) << m;
}

TEST_F(ConfigWriteTest, AFailedLoginClosesTheSource) {
  // Matches the login alone, by its command byte 0x12.
  counter->SendFails = [](const std::string& cmd) { return cmd[1] == '\x12'; };
  TConfigJob job = Job(true, kConfigCtNetwork);
  job.LoginToken = kToken;
  const TConfigOutcome out = Run(job);
  EXPECT_EQ(out.Result, TConfigResult::WriteError);
  EXPECT_TRUE(recorder.HasMessage("Message Setting password failed"));
  // The one entry is the refused login itself; neither a value nor a reset follows it.
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(counter->EventsCopy().back(), "Close");
  // The failure path writes log lines of its own, so the token is looked for here too.
  for (const auto& line : recorder.Log()) EXPECT_EQ(line.find(StrToHex(kToken)), std::string::npos) << line;
}

TEST_F(ConfigWriteTest, CommandsThatNeverGoOutAreATimeout) {
  // The count stays at 1 however often the worker looks, so its wait for the queue to drain can
  // end by time alone. The 3000 ms pass on the manual clock.
  counter->PendingStuck = true;
  counter->PendingAfterSend = 1;
  TConfigJob job = Job(true, kConfigCtUSB);
  job.Config.Flags = 0x0004;
  const TConfigOutcome out = Run(job);
  EXPECT_EQ(out.Result, TConfigResult::Timeout);
  EXPECT_TRUE(recorder.Logged("ERROR TConfigThread.WaitCmdsSend: Timeout max timeout=3000ms"));
  EXPECT_TRUE(recorder.HasMessage("Message Writing configuration failed: Timeout"));
  EXPECT_FALSE(recorder.HasMessage("Message Writing configuration successful"));
  EXPECT_EQ(Sent().back(), "852569020A000007");  // no reset
  EXPECT_EQ(counter->EventsCopy().back(), "Close");
}

// The wait has 600 steps in 60 s, so 100 ms each. The notice comes with the fourth look, after
// three steps or 300 ms, and a rest of 5 s follows: 5300 ms in all. With a negative count it does
// not come and the full 60 s run out.
TEST_F(ConfigWriteTest, SerialWaitsForTheTransferInterruptedNotice) {
  struct Case {
    int after;
    TConfigResult result;
    int64_t minMs;
  } cases[] = {{3, TConfigResult::NoErr, 5300}, {-1, TConfigResult::ResetFailed, 60000}};
  for (const auto& c : cases) {
    counter = std::make_shared<FakeConfigCounter>();
    counter->InterruptedAfter = c.after;
    recorder.Reset();
    // The manual clock is not set back between cases, so the time is measured as a difference.
    const int64_t start = clock.MonotonicMs();
    const TConfigOutcome out = Run(Job(true, kConfigCtSerial));
    EXPECT_EQ(out.Result, c.result);
    EXPECT_GE(clock.MonotonicMs() - start, c.minMs);
    EXPECT_EQ(counter->EventsCopy().back(), "Close");
    EXPECT_TRUE(recorder.HasMessage("Start Waiting for device reset... /600"));
  }
  // Reset cleared the log before the second case, so this line comes from the one that ran out of
  // time.
  EXPECT_TRUE(recorder.Logged("ERROR TConfigThread.WaitDeviceReadySerial reset failed: PortIsOpened"));
}

TEST_F(ConfigWriteTest, ResetThatCannotBeSentFailsOffTheNetwork) {
  // Lets the image write through and refuses either reset command. On USB this is an error,
  // whereas the network test further down expects NoErr for a reset that could not be sent.
  counter->SendFails = [](const std::string& cmd) { return cmd[1] == 'P' || cmd[1] == 'Q'; };
  const TConfigOutcome out = Run(Job(false, kConfigCtUSB));
  EXPECT_EQ(out.Result, TConfigResult::WriteError);
  EXPECT_TRUE(recorder.HasMessage("Message Reset failed: WriteError"));
  EXPECT_EQ(counter->EventsCopy().back(), "Close");
}

// ---- USB: detach and attach come from another thread ----

TEST_F(ConfigWriteTest, USBDeviceThatLeavesAndComesBack) {
  // Here the worker runs on its own thread, because the notices must arrive while it is waiting.
  TConfigJob job = Job(true, kConfigCtUSB);
  TConfigSeams seams = recorder.Seams();
  seams.EventStepMs = 100;  // real time: the notices come long before the 60 s
  TConfigThread worker(job, counter, usbWait, recorder.HandOver(), seams);
  // The thread holds its notices back until the worker has armed the wait, so they cannot come too
  // early and be lost.
  std::thread hotplug([&] {
    while (usbWait->GetState() != TWaitState::waitDetachAttach) std::this_thread::yield();
    EXPECT_TRUE(usbWait->UsbDetached());
    EXPECT_FALSE(usbWait->UsbDetached());  // a second notice changes nothing
    EXPECT_TRUE(usbWait->UsbAttached());
  });
  worker.Start();
  worker.Join();
  // Joined before the test returns: the thread uses locals by reference, and destroying a joinable
  // std::thread ends the program.
  hotplug.join();
  EXPECT_EQ(worker.GetResult(), TConfigResult::NoErr);
  EXPECT_EQ(usbWait->GetState(), TWaitState::waitAttached);
  EXPECT_TRUE(recorder.HasMessage("Message ...announced"));
  EXPECT_TRUE(recorder.HasMessage("Message Configuration changed sucessfully"));
  EXPECT_TRUE(recorder.Logged("TConfigThread.WaitEvent: signaled, ms="));
  const auto events = counter->EventsCopy();
  EXPECT_EQ(events.back(), "Close");  // closed before the wait
}

// A device that does not leave counts as a failed reset; one that leaves and stays away counts as
// a time-out, with a message that it is being installed.
TEST_F(ConfigWriteTest, USBDeviceThatStaysOrDoesNotComeBack) {
  struct Case {
    bool detach;
    TConfigResult result;
    const char* message;
  } cases[] = {{false, TConfigResult::ResetFailed, nullptr},
               {true, TConfigResult::Timeout, "Message Device will be installed. This may take some time"}};
  for (const auto& c : cases) {
    counter = std::make_shared<FakeConfigCounter>();
    // The wait object keeps its state after a run, so the second case must not inherit that of the
    // first.
    usbWait = std::make_shared<TConfigUsbWait>();
    recorder.Reset();
    TConfigHandOver handOver = recorder.HandOver();
    // The detach notice arrives as the wait begins, so the short steps of the
    // test cannot run out before it.
    handOver.StartPhase = [&, start = handOver.StartPhase](const std::string& m, int32_t max) {
      // The capture copied the recorder's own callback before it was replaced, so the Start
      // messages checked below are still recorded.
      start(m, max);
      if (c.detach && usbWait->GetState() == TWaitState::waitDetachAttach) usbWait->UsbDetached();
    };
    TConfigThread worker(Job(false, kConfigCtUSB), counter, usbWait, handOver, recorder.Seams());
    worker.Start();
    worker.Join();
    EXPECT_EQ(worker.GetResult(), c.result);
    if (c.message) {
      EXPECT_TRUE(recorder.HasMessage(c.message));
    }
    EXPECT_TRUE(recorder.HasMessage("Start Waiting for device reset... /50"));
    EXPECT_TRUE(recorder.Logged("ERROR TFormConfigDevice.WaitEvent: Timeout"));
  }
}

// Without the stop the same wait would end in a time-out; the log line Abandoned tells the two
// apart.
TEST_F(ConfigWriteTest, StopEndsAUSBWaitAtOnce) {
  TConfigSeams seams = recorder.Seams();
  // Longer real steps keep the wait from running out before Stop is called.
  seams.EventStepMs = 100;
  TConfigThread worker(Job(true, kConfigCtUSB), counter, usbWait, recorder.HandOver(), seams);
  worker.Start();
  while (usbWait->GetState() != TWaitState::waitDetachAttach) std::this_thread::yield();
  // Called once the wait is armed, so the stop meets the USB wait and not an earlier part of the
  // job.
  worker.Stop();
  worker.Join();
  EXPECT_EQ(worker.GetResult(), TConfigResult::ResetFailed);
  EXPECT_TRUE(recorder.Logged("ERROR TConfigThread.WaitEvent: Abandoned"));
  // A stopped job still hands over its outcome, and does so once.
  EXPECT_EQ(recorder.Dones(), 1);
}

// ---- Network: pings through the injected pinger ----

TEST_F(ConfigWriteTest, NetworkWaitsForThePingToFailAndToComeBack) {
  TConfigJob job = Job(true, kConfigCtNetwork);
  job.LoginToken = kToken;
  int n = 0;
  // Pings one to three succeed, four to six fail and the seventh succeeds, which ends the wait.
  recorder.Pinger = [&](const std::string&) { return ++n < 4 || n > 6; };
  const TConfigOutcome out = Run(job);
  EXPECT_EQ(out.Result, TConfigResult::NoErr);
  // Seven pings in total, each to the address from the open string without its port.
  EXPECT_EQ(recorder.Pinged(), std::vector<std::string>(7, "192.168.1.10"));
  EXPECT_TRUE(recorder.HasMessage("Start Waiting for device IP 192.168.1.10... /30"));
  EXPECT_TRUE(recorder.HasMessage("Message ...resetted"));
  // The count is that of the three answered pings before the device went down.
  EXPECT_TRUE(recorder.Logged("ERROR TConfigThread.WaitDeviceReadyRemote Ping ok count=3"));
  // The source stays as the reset left it.
  EXPECT_NE(counter->EventsCopy().back(), "Close");
}

// A device that keeps answering is a failed reset if the reset went out. If it could not be sent,
// staying up is what must happen, and the job succeeds.
TEST_F(ConfigWriteTest, NetworkDeviceThatNeverGoesDown) {
  struct Case {
    bool resetSent;
    TConfigResult result;
  } cases[] = {{true, TConfigResult::ResetFailed}, {false, TConfigResult::NoErr}};
  for (const auto& c : cases) {
    counter = std::make_shared<FakeConfigCounter>();
    // This job is ESP with firmware 120, so its reset is the Q command and refusing that one is
    // enough.
    if (!c.resetSent) counter->SendFails = [](const std::string& cmd) { return cmd[1] == 'Q'; };
    recorder.Reset();
    recorder.Pinger = [](const std::string&) { return true; };
    TConfigJob job = Job(true, kConfigCtNetwork);
    job.LoginToken = kToken;
    const TConfigOutcome out = Run(job);
    EXPECT_EQ(out.Result, c.result);
    // Both cases use up the same 350 pings before the wait for the device to go down is given up.
    EXPECT_EQ(recorder.Pinged().size(), 350u);
  }
}

// The addresses to try come from the new host name. If that resolves to nothing, the new IP
// address is used, and if there is none either, the old address.
TEST_F(ConfigWriteTest, NetworkCandidatesFromTheNewHostName) {
  struct Case {
    std::vector<std::string> resolved;
    std::string newIP;
    std::vector<std::string> wantPinged;  // after the first (failed) ping
    std::string wantNewIP;
  } cases[] = {
      {{"10.0.0.8", "10.0.0.9"}, "", {"10.0.0.8", "10.0.0.9"}, "10.0.0.9"},
      {{}, "10.0.0.5", {"10.0.0.5"}, "10.0.0.5"},
      {{}, "", {"192.168.1.10"}, "192.168.1.10"},
  };
  for (const auto& c : cases) {
    counter = std::make_shared<FakeConfigCounter>();
    recorder.Reset();
    recorder.Resolver = [&](const std::string& host, std::string& err) {
      EXPECT_EQ(host, "qmj2-new");
      if (c.resolved.empty()) err = "no such host";
      return c.resolved;
    };
    // Down at the first ping; then 10.0.0.8 never answers, the others do.
    int pings = 0;
    recorder.Pinger = [&](const std::string& host) { return ++pings > 1 && host != "10.0.0.8"; };
    TConfigJob job = Job(true, kConfigCtNetwork);
    job.LoginToken = kToken;
    job.NewHostName = "qmj2-new";
    job.NewIPAddress = c.newIP;
    const TConfigOutcome out = Run(job);
    EXPECT_EQ(out.Result, TConfigResult::NoErr);
    // The outcome names the address that answered in the end, not simply the first one tried.
    EXPECT_EQ(out.NewIPAddress, c.wantNewIP);
    auto pinged = recorder.Pinged();
    ASSERT_FALSE(pinged.empty());
    // The first ping went to the old address and showed that the device was down; it is not one of
    // the candidates.
    pinged.erase(pinged.begin());
    // The first candidate of the first case never answers: 30 tries.
    std::vector<std::string> distinct;
    for (const auto& p : pinged)
      if (distinct.empty() || distinct.back() != p) distinct.push_back(p);
    EXPECT_EQ(distinct, c.wantPinged);
    if (c.resolved.empty()) {
      EXPECT_TRUE(recorder.Logged("GetIPFromHost(qmj2-new) failed: no such host"));
    }
  }
}

TEST_F(ConfigWriteTest, NetworkDeviceThatNeverComesBack) {
  int n = 0;
  // The first ping is answered and all later ones fail.
  recorder.Pinger = [&](const std::string&) { return ++n < 2; };
  TConfigJob job = Job(false, kConfigCtNetwork);
  job.LoginToken = kToken;
  const TConfigOutcome out = Run(job);
  EXPECT_EQ(out.Result, TConfigResult::ResetFailed);
  // Two pings to see the device go down, then 30 tries for it to come back.
  EXPECT_EQ(recorder.Pinged().size(), 2u + 30u);
  EXPECT_TRUE(recorder.Logged("ERROR TConfigThread.WaitDeviceReadyRemote reset failed: no ping success"));
  // The failed wait closes the source, while the successful one above leaves it open.
  EXPECT_EQ(counter->EventsCopy().back(), "Close");
}

}  // namespace
}  // namespace zrv
