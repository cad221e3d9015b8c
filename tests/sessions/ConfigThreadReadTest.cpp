// The configuration worker's reading tasks against a scripted counter on the
// test clock: the CF image, the ESP stored values (pipelined and one by one),
// the user list, and their failures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "ConfigThreadTestSupport.h"

namespace zrv {
namespace {

using testing::FakeConfigCounter;
using testing::HandOverRecorder;

// Runs worker jobs against a scripted counter and checks three things: the exact requests sent,
// the outcome handed over, and the messages and log lines recorded on the way. A test fills the
// counter with replies or failures, builds a job, and passes it to the fixture's run, which
// returns the outcome. The image builder here supplies both the scripted flash content and the
// expected bytes, so decoding and encoding are checked against each other. Tests that loop over
// cases replace the counter and reset the recorder each time, since both accumulate what happened.
std::string CFImage(bool extra) {
  TTavro_FlashVariables v;
  v.Name = "Lab";
  v.SerialNumber = 0x00123456;
  v.IPAddress = TFlashAddress::FromText("192.168.1.10");
  v.HardFeature = 5;
  v.HasExtraWord = extra;
  v.ExtraWord = 0x0BADCAFE;
  std::string image = v.ToImage();
  // Marker bytes go in after encoding, so they survive a round trip only if the decoder keeps this
  // range as read. Eight bytes replace eight, which leaves the image length unchanged.
  image.replace(40, 8, "raw40-47");
  return image;
}

class ConfigReadTest : public testing::ConfigThreadFixture {
 protected:
  // The worker must have finished, and the result handed to the recorder must match the one the
  // worker itself reports.
  void ExpectEnd(const TConfigThread& worker) override {
    EXPECT_EQ(worker.GetState(), TConfigState::Finished);
    EXPECT_EQ(recorder.Outcome().Result, worker.GetResult());
  }
  // Builds a configuration read by default; the user list tests overwrite Task afterwards.
  // HasExtraWord is an input here: it decides the requested image length, or whether ESP integer 1
  // is asked.
  TConfigJob Job(bool esp, int32_t firmware, bool extra, int32_t connection = kConfigCtUSB) {
    TConfigJob job;
    job.Task = TConfigTask::tt_readConfig;
    job.IsESP = esp;
    job.FirmwareVersion = firmware;
    job.ConnectionType = connection;
    job.Config.HasExtraWord = extra;
    return job;
  }
  // Gives each integer a value that reveals its index, for example 0x07070707 for 7, so a reply
  // stored in the wrong field shows up. Tests call this first and then erase or replace single
  // entries to create their special case.
  void ScriptESP() {
    for (uint8_t n = 0; n <= 10; ++n) counter->Integers[n] = 0x01010101u * n;
    // The first octet sits in the lowest byte: C0, A8, 01, 0A read from the low end give 192, 168,
    // 1, 10.
    counter->Integers[2] = 0x0A01A8C0;  // 192.168.1.10
    counter->Integers[4] = 0xFFFFFFFF;  // no gateway
    counter->Integers[5] = 0x29000041;
    // The explicit length of 13 keeps the zero byte and the four characters after it, which a
    // plain literal conversion would drop. The name must end at that zero.
    counter->Texts[0] = std::string("qmj2-lab\0junk", 13);
    counter->Texts[1] = "t1";
  }
};

TEST_F(ConfigReadTest, CFImageIsAskedByLengthAndDecoded) {
  // The request ends in the image length: 0x50 is 80 bytes with the extra word, 0x4C is 76 without
  // it. The two cases also differ in connection type, and the remaining bytes of the command stay
  // the same.
  struct Case {
    bool extra;
    int32_t connection;
    const char* command;
  } cases[] = {{true, kConfigCtUSB, "85400007F00050"}, {false, kConfigCtNetwork, "85400007F0004C"}};
  for (const auto& c : cases) {
    counter = std::make_shared<FakeConfigCounter>();
    counter->FlashImage = CFImage(c.extra);
    recorder.Reset();
    const TConfigOutcome out = Run(Job(false, 117, c.extra, c.connection));
    EXPECT_EQ(out.Result, TConfigResult::NoErr);
    EXPECT_EQ(counter->Sent(), std::vector<std::string>{c.command});
    EXPECT_TRUE(out.Config.Valid);
    EXPECT_EQ(out.Config.Name, "Lab");
    EXPECT_EQ(out.Config.SerialNumber, 0x00123456u);
    EXPECT_EQ(out.Config.IPAddress.Text, "192.168.1.10");
    EXPECT_EQ(out.Config.HasExtraWord, c.extra);
    // What was read is what goes back: bytes 40..47 and the extra word too.
    EXPECT_EQ(out.Config.ToImage(), CFImage(c.extra));
    EXPECT_EQ(recorder.Messages(), (std::vector<std::string>{"Start Reading configuration... /500",
                                                             "Message Reading configuration successful"}));
    EXPECT_TRUE(recorder.Logged("TFormConfigDevice.ReadFlashCF=" + StrToHex(CFImage(c.extra))));
  }
}

TEST_F(ConfigReadTest, ReadFailuresLeaveTheRecordInvalidAndSayWhy) {
  // Each row pairs one way of failing with its result, its closing message and a log line. Failing
  // looks end as ReadError with the same 5.0 elapsed as no reply at all, so a failed look does not
  // end the wait early.
  struct Case {
    const char* name;
    std::function<void(FakeConfigCounter&)> script;
    TConfigResult result;
    const char* message;
    const char* logged;
  } cases[] = {
      {"no reply", [](FakeConfigCounter&) {}, TConfigResult::Timeout, "Reading configuration failed: Timeout",
       "ERROR TFormConfigDevice.ReadFlashCF errCode=0, elapsedTicks=5.0"},
      {"failing looks", [](FakeConfigCounter& c) { c.ReadsFail = true; }, TConfigResult::ReadError,
       "Reading configuration failed: Read error",
       "ERROR TFormConfigDevice.ReadFlashCF errCode=-7, elapsedTicks=5.0"},
      {"refused send", [](FakeConfigCounter& c) { c.SendFails = [](const std::string&) { return true; }; },
       TConfigResult::WriteError, "Reading configuration failed: WriteError",
       "ERROR TFormConfigDevice.SendCommand failed: Command refused"},
      {"throwing send", [](FakeConfigCounter& c) { c.SendThrows = true; }, TConfigResult::LibraryException,
       "Reading configuration failed: LibraryException",
       "SendCommand failed: EXCEP(std::runtime_error) queue broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    counter = std::make_shared<FakeConfigCounter>();
    c.script(*counter);
    recorder.Reset();
    TConfigJob job = Job(false, 117, true);
    const TConfigOutcome out = Run(job);
    EXPECT_EQ(out.Result, c.result);
    EXPECT_FALSE(out.Config.Valid);
    // The flag from the job survives a failed read, while the serial number stays at all ones
    // instead of holding a partial value.
    EXPECT_TRUE(out.Config.HasExtraWord);
    EXPECT_EQ(out.Config.SerialNumber, 0xFFFFFFFFu);
    EXPECT_TRUE(recorder.HasMessage(std::string("Message ") + c.message));
    EXPECT_FALSE(recorder.HasMessage("Message Reading configuration successful"));
    EXPECT_TRUE(recorder.Logged(c.logged));
  }
}

TEST_F(ConfigReadTest, FailingLooksReachTheErrorLineOnce) {
  counter->ReadsFail = true;
  Run(Job(false, 117, false));
  const auto messages = recorder.Messages();
  // The wait looks for data repeatedly, yet the user must see the error just once, so the messages
  // are counted rather than searched.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Error Read failed: Device not connected"), 1);
  EXPECT_TRUE(recorder.Logged("ERROR TFormConfigDevice.ReadToolsData(76) failed: Device not connected"));
}

TEST_F(ConfigReadTest, ESPFrom109SendsEveryIntegerRequestBeforeReadingAReply) {
  for (const bool extra : {true, false}) {
    SCOPED_TRACE(extra);
    counter = std::make_shared<FakeConfigCounter>();
    ScriptESP();
    recorder.Reset();
    const TConfigOutcome out = Run(Job(true, 109, extra));
    ASSERT_EQ(out.Result, TConfigResult::NoErr);

    // The expected order puts all integer requests before the first Read, then alternates for the
    // two texts. Index 1 is skipped without the extra word, and the index is the last byte in hex,
    // so 10 appears as 0A.
    std::vector<std::string> want;
    for (int n = 0; n <= 10; ++n)
      if (n != 1 || extra) want.push_back(fmt::format("Send 854569{:02X}", n));
    want.push_back("Read");
    want.push_back("Send 85457300");
    want.push_back("Read");
    want.push_back("Send 85457301");
    want.push_back("Read");
    EXPECT_EQ(counter->EventsCopy(), want);

    const TTavro_FlashVariables& c = out.Config;
    EXPECT_TRUE(c.Valid);
    EXPECT_EQ(c.SerialNumber, 0u);
    // When integer 1 is not asked, the field keeps all ones, even though the counter has a value
    // scripted for it.
    EXPECT_EQ(c.ExtraWord, extra ? 0x01010101u : 0xFFFFFFFFu);
    EXPECT_EQ(c.IPAddress.Text, "192.168.1.10");
    EXPECT_EQ(c.SubnetMask.Value, 0x03030303u);
    // An address of all ones is shown as empty text.
    EXPECT_EQ(c.Gateway.Text, "");
    EXPECT_EQ(c.HardFeature32, 0x29000041u);
    // The narrower field takes the low part of the 32-bit value: 0x29000041 gives 0x41.
    EXPECT_EQ(c.HardFeature, 0x41);
    EXPECT_EQ(c.CANTxID, 0x06060606u);
    EXPECT_EQ(c.CANRxID, 0x07070707u);
    EXPECT_EQ(c.StoredValue8, 0x08080808u);
    EXPECT_EQ(c.BaudRate100, 0x09090909u);
    EXPECT_EQ(c.PPIWord, 0x0A0A0A0Au);
    EXPECT_EQ(c.Name, "qmj2-lab");
    EXPECT_EQ(c.StoredText1, "t1");
    // The announced total equals the number of values read: 11 integers and 2 texts make 13, or 12
    // without integer 1. The recorded steps must reach the same total.
    EXPECT_EQ(recorder.Messages().front(),
              std::string("Start Reading configuration... /") + (extra ? "13" : "12"));
    EXPECT_EQ(recorder.Steps(), extra ? 13 : 12);
    EXPECT_TRUE(recorder.Logged("TFormConfigDevice.ReadFlashESP Integer(5)=29000041"));
    EXPECT_TRUE(recorder.HasMessage("Message Reading configuration successful"));
  }
}

TEST_F(ConfigReadTest, ESPTextWithoutAnswerIsATimeoutNotASuccess) {
  ScriptESP();
  // Text 0 is still answered, so a name has arrived by the time text 1 times out; the outcome must
  // not contain it.
  counter->Texts.erase(1);
  const TConfigOutcome out = Run(Job(true, 114, false));
  EXPECT_EQ(out.Result, TConfigResult::Timeout);
  EXPECT_FALSE(out.Config.Valid);
  EXPECT_EQ(out.Config.Name, "");  // nothing half-read reaches the dialog
  EXPECT_EQ(recorder.Messages().back(), "Message Reading configuration failed: Timeout");
  EXPECT_FALSE(recorder.HasMessage("Message Reading configuration successful"));
}

TEST_F(ConfigReadTest, ESPIntegerWithoutAnswerEndsTheRead) {
  ScriptESP();
  counter->Integers.erase(7);
  const TConfigOutcome out = Run(Job(true, 114, false));
  EXPECT_EQ(out.Result, TConfigResult::Timeout);
  EXPECT_FALSE(out.Config.Valid);
  EXPECT_TRUE(recorder.Logged("ERROR TFormConfigDevice.ReadFlashESP errCode=0, elapsedTicks=5.0"));
  // No text is asked after the failed integer.
  for (const auto& s : counter->Sent()) EXPECT_NE(s.substr(0, 6), "854573");
}

TEST_F(ConfigReadTest, ESPBefore109ReadsOneValueAtATimeWithoutThePPIWord) {
  ScriptESP();
  // A text that starts with a zero byte counts as an empty name, and the read still succeeds.
  counter->Texts[0] = std::string("\0old", 4);
  const TConfigOutcome out = Run(Job(true, 108, false));
  ASSERT_EQ(out.Result, TConfigResult::NoErr);
  std::vector<std::string> want;
  // The loop stops at 9 because integer 10 is not requested below firmware 109. A value for it is
  // scripted all the same, so the zero checked in PPIWord shows that it was never fetched.
  for (int n = 0; n <= 9; ++n) {
    if (n == 1) continue;
    want.push_back(fmt::format("Send 854569{:02X}", n));
    want.push_back("Read");
  }
  want.insert(want.end(), {"Send 85457300", "Read", "Send 85457301", "Read"});
  EXPECT_EQ(counter->EventsCopy(), want);
  EXPECT_EQ(out.Config.PPIWord, 0u);
  EXPECT_EQ(out.Config.Name, "");
  EXPECT_TRUE(out.Config.Valid);
  EXPECT_TRUE(recorder.Logged("TConfigThread.ReadFlashESPAlt Reading nick name -> empty string"));
  EXPECT_EQ(recorder.Messages().front(), "Start Reading configuration... /11");
}

TEST_F(ConfigReadTest, ESPBefore109CutNameIsLogged) {
  ScriptESP();
  const TConfigOutcome out = Run(Job(true, 100, true));
  ASSERT_EQ(out.Result, TConfigResult::NoErr);
  EXPECT_EQ(out.Config.Name, "qmj2-lab");
  EXPECT_TRUE(recorder.Logged("TConfigThread.ReadFlashESPAlt Reading nick name 0 bytes deleted -> qmj2-lab"));
  EXPECT_EQ(out.Config.ExtraWord, 0x01010101u);
}

TEST_F(ConfigReadTest, UserListOf16Bytes) {
  // The length must be given, since the data begins with a zero byte. The reply is expected back
  // unchanged, all 16 bytes.
  const std::string users("\0\0\0\x02\0\0\0\0\0\0\0\0\0\0\0\0", 16);
  counter->Users = users;
  TConfigJob job = Job(false, 117, false);
  job.Task = TConfigTask::tt_getConected;
  const TConfigOutcome out = Run(job);
  EXPECT_EQ(out.Result, TConfigResult::NoErr);
  EXPECT_EQ(out.Task, TConfigTask::tt_getConected);
  EXPECT_EQ(out.UsersReply, users);
  EXPECT_EQ(counter->Sent(), std::vector<std::string>{"854201"});
  EXPECT_EQ(recorder.Messages(), (std::vector<std::string>{"Start Read user logins... /10",
                                                           "Message Read user logins successful"}));
}

TEST_F(ConfigReadTest, UserListTimesOutAfterOneSecond) {
  TConfigJob job = Job(true, 120, false);
  job.Task = TConfigTask::tt_getConected;
  const int64_t start = clock.MonotonicMs();
  const TConfigOutcome out = Run(job);
  EXPECT_EQ(out.Result, TConfigResult::Timeout);
  EXPECT_EQ(out.UsersReply, "");
  // Time is measured on the test clock, so the wait must last exactly 1000 ms, shorter than the
  // 5.0 logged for configuration reads.
  EXPECT_EQ(clock.MonotonicMs() - start, 1000);
  EXPECT_EQ(recorder.Messages().back(), "Message Reading user logins failed: Timeout");
  EXPECT_TRUE(recorder.Logged("ERROR TFormConfigDevice.ReadStatus errCode=0, elapsedTicks=1.000"));
}

TEST_F(ConfigReadTest, UserListSendFailureEndsWithoutMessage) {
  counter->SendFails = [](const std::string&) { return true; };
  TConfigJob job = Job(true, 120, false);
  job.Task = TConfigTask::tt_getConected;
  EXPECT_EQ(Run(job).Result, TConfigResult::WriteError);
  // Comparing the complete list proves that no closing message follows. A configuration read
  // differs here: its refused send does post a failure message.
  EXPECT_EQ(recorder.Messages(), std::vector<std::string>{"Start Read user logins... /10"});
}

TEST(ConfigNames, DisplayNamesOfTheEnumerations) {
  EXPECT_EQ(ConfigTaskToStr(TConfigTask::tt_getConected), "GetConnected");
  EXPECT_EQ(ConfigTaskToStr(static_cast<TConfigTask>(7)), "unknown 7");
  EXPECT_EQ(ConfigStateToStr(TConfigState::Finished), "Finished");
  // The position in this array is the numeric value of the result, so inserting or reordering
  // enumerators breaks the test. The value 10, just past the end, must give the unknown text with
  // its number.
  const char* results[] = {"NoErr",      "Error",   "NotSupported", "OpenError",     "ReadError",
                           "WriteError", "Timeout", "ResetFailed",  "HardwareFault", "LibraryException"};
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(ConfigResultToStr(static_cast<TConfigResult>(i)), results[i]);
  EXPECT_EQ(ConfigResultToStr(static_cast<TConfigResult>(10)), "unknown 10");
  EXPECT_EQ(WaitStateToStr(TWaitState::waitDetachedAttach), "waitDetachedAttach");
}

}  // namespace
}  // namespace zrv
