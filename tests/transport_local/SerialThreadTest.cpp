// The serial thread of an ESP counter over a real pty pair, against a
// scripted counter that can damage a frame, put garbage into the stream,
// ignore resume requests and change its measurement header: recovery by
// resume address, the escalation of unanswered requests, commands held back
// until their answer, and command answers delivered as over USB.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SerialDeviceTestSupport.h"
#include "fakes/PtyPeer.h"
#include "foundation/Clock.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_local/Tavro_SerialDevice.h"
#include "transport_local/Tavro_SerialThread.h"

namespace zrv {
namespace {

constexpr uint32_t kHardFeature = 0xCAFE0042;
const std::string kUsers("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);

std::string BuildFrame(uint8_t type, uint16_t id, std::string_view values, uint32_t ptr, int scrambler) {
  TTavro_TransmitReport r;
  r.Magic = {'Q', 'M', 'J', '2'};
  r.Type = type;
  r.ValueCount = static_cast<uint8_t>((values.size() + 7) / 8);
  r.Id = id;
  // The scrambler in both frame layouts.
  r.Counter = static_cast<uint32_t>(scrambler & 3);
  r.Info = (ptr & 0x1FFFF) | static_cast<uint32_t>(scrambler & 3) << 18;
  std::copy(values.begin(), values.end(), r.Values.begin());
  unsigned sum = 0;
  for (char c : r.ToBytes()) sum += static_cast<uint8_t>(c);
  r.Info |= static_cast<uint32_t>((256 - sum % 256) % 256) << 24;
  return r.ToBytes();
}

bool IsResumeRequest(const std::string& cmd) {
  return cmd.size() == 6 && cmd[0] == '\x04' && cmd[1] == 's';
}

uint32_t ResumeAddress(const std::string& cmd) {
  uint32_t addr = 0;
  for (size_t i = 2; i < 6; ++i) addr = addr << 8 | static_cast<uint8_t>(cmd[i]);
  return addr;
}

// An ESP counter on the master side of the pty: streams measurement frames
// of two values once opened, answers the hard-feature and connected-users
// reads, resends from a requested position (unless told not to), and damages
// or prefixes the next frame on request.
class ScriptedEspPeer : public PtyPeer {
 public:
  explicit ScriptedEspPeer(uint32_t firstPtr) : nextPtr_(firstPtr) { Start(); }
  ~ScriptedEspPeer() override { Stop(); }

  void CorruptNext() {
    std::lock_guard lock(lock_);
    corruptNext_ = true;
  }
  void GarbageBeforeNext(std::string bytes) {
    std::lock_guard lock(lock_);
    garbage_ = std::move(bytes);
  }
  void SetAnswerResume(bool on) {
    std::lock_guard lock(lock_);
    answerResume_ = on;
  }
  void SetFrameType(uint8_t type, int scrambler = 0) {
    std::lock_guard lock(lock_);
    type_ = type;
    scrambler_ = scrambler;
  }
  // The position of the last frame that was damaged or prefixed.
  uint32_t FaultPtr() const {
    std::lock_guard lock(lock_);
    return faultPtr_;
  }
  uint32_t NextPtr() const {
    std::lock_guard lock(lock_);
    return nextPtr_;
  }
  std::vector<std::string> Commands() const {
    std::lock_guard lock(lock_);
    return commands_;
  }
  int ResumeRequests() const {
    std::lock_guard lock(lock_);
    return static_cast<int>(std::count_if(commands_.begin(), commands_.end(), IsResumeRequest));
  }
  bool WaitCommand(const std::string& cmd, int timeoutMs = kPeerWaitMs) const {
    return WaitUntil([&] { return std::find(commands_.begin(), commands_.end(), cmd) != commands_.end(); },
                     timeoutMs);
  }
  bool Received(const std::string& cmd) const {
    std::lock_guard lock(lock_);
    return std::find(commands_.begin(), commands_.end(), cmd) != commands_.end();
  }

 protected:
  void OnReceived(std::string_view bytes) override {
    pending_ += bytes;
    while (!pending_.empty() && pending_.size() >= 1u + static_cast<uint8_t>(pending_[0])) {
      const size_t len = static_cast<uint8_t>(pending_[0]);
      const std::string cmd = pending_.substr(1, len);
      pending_.erase(0, 1 + len);
      if (cmd.empty()) continue;
      commands_.push_back(cmd);
      if (static_cast<uint8_t>(cmd[0]) == 0xBE) {
        streaming_ = true;
      } else if (IsResumeRequest(cmd)) {
        if (answerResume_) nextPtr_ = ResumeAddress(cmd) & 0x1FFFF;
      } else if (cmd == std::string("\x85\x45\x69\x05", 4)) {
        const uint32_t w = kHardFeature;
        const char word[] = {4, static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(w >> 16),
                             static_cast<char>(w >> 24)};
        SendFrame('x', 0x0569, std::string_view(word, sizeof word), 0);
      } else if (cmd == std::string("\x85\x42\x01", 3)) {
        SendFrame('q', 0, std::string(1, 16) + kUsers, 0);
      }
    }
  }
  void OnTick() override {
    if (!streaming_ || ++ticks_ % 2 != 0) return;
    std::string fault;
    if (corruptNext_ || !garbage_.empty()) {
      faultPtr_ = nextPtr_;
      fault.swap(garbage_);
    }
    SendLocked(fault);
    SendFrame(type_, 0, std::string(16, '\x11'), scrambler_);
  }

 private:
  void SendFrame(uint8_t type, uint16_t id, std::string_view values, int scrambler) {
    std::string frame = BuildFrame(type, id, values, nextPtr_, scrambler);
    if (corruptNext_) {
      frame[20] = static_cast<char>(frame[20] ^ 0x40);
      corruptNext_ = false;
    }
    TTavro_TransmitReport r;
    r.ReadFrom(frame, false);
    nextPtr_ = r.NextBufferPtr17();
    SendLocked(frame);
  }

  std::string pending_;
  std::vector<std::string> commands_;
  bool streaming_ = false;
  bool answerResume_ = true;
  bool corruptNext_ = false;
  std::string garbage_;
  uint8_t type_ = 0x01;
  int scrambler_ = 0;
  uint32_t nextPtr_;
  uint32_t faultPtr_ = 0;
  int ticks_ = 0;
};

class SerialThreadTest : public ::testing::Test {
 protected:
  // The stream starts just before the 17-bit position wraps.
  explicit SerialThreadTest(uint32_t firstPtr = 0x1FF00) : peer(firstPtr) { peer.SetLink(folder.PortPath()); }

  void OpenAndDetect() {
    std::string errorText;
    ASSERT_TRUE(dev.OpenPort(errorText)) << errorText;
    ASSERT_TRUE(PollUntil([&] { return dev.GetPeerType() == TTavro_PeerType::ESP; }, [&] { Pump(); }));
    // The hard-feature read is answered before any test command is queued.
    ASSERT_TRUE(PollUntil([&] { return dev.GetHardFeature32() == kHardFeature; }, [&] { Pump(); }));
    ASSERT_TRUE(PollUntil([&] { return dev.GetCmdResponse() == TTavro_CommandKind::none; }, [&] { Pump(); }));
    // The stream is checked from here on, after the consumed answer.
    Pump();
    frames.clear();
  }

  // Takes the whole frames waiting in the receive buffer, as the report
  // thread does; with none there it checks the line, as the report thread's
  // read of an empty buffer does.
  void Pump() {
    if (dev.GetPeerType() != TTavro_PeerType::ESP) {
      dev.DeviceRead(0);
      return;
    }
    // The serial thread may empty the buffer at any moment (a line restart),
    // so nothing is taken from a count read before: each peek delivers all
    // the bytes asked for or none, and a frame leaves the buffer only when its
    // confirm finds the peeked bytes still there.
    // The buffer is peeked directly: the device's own peek waits for data
    // on a blocking line.
    TCircularBuffer& buffer = dev.ReceiveBuffer();
    bool first = true;
    for (;;) {
      std::string head;
      buffer.PeekAnsiString(head, 16);
      if (head.empty()) {
        if (first) dev.CheckDeviceClosed();
        return;
      }
      first = false;
      TTavro_TransmitReport r;
      ASSERT_TRUE(r.ReadFrom(head, true)) << StrToHex(head);
      std::string frame;
      buffer.PeekAnsiString(frame, static_cast<uint32_t>(r.GetSize()));
      if (frame.empty()) return;                                           // not all there yet
      if (frame.compare(0, 16, head) != 0) continue;                       // emptied and refilled in between
      if (!buffer.Confirm(static_cast<uint32_t>(frame.size()))) continue;  // emptied since the peek
      ASSERT_TRUE(r.ReadFrom(frame, false));
      frames.push_back(r);
    }
  }
  bool PumpUntil(const std::function<bool()>& done) {
    return PollUntil(done, [&] { Pump(); });
  }
  size_t MeasurementCount() const {
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.IsMeasurement(); }));
  }
  // Every delivered measurement frame follows the one before it: nothing lost,
  // nothing twice.
  void ExpectUnbrokenStream() const {
    const TTavro_TransmitReport* last = nullptr;
    for (const auto& f : frames) {
      if (!f.IsMeasurement()) continue;
      if (last) {
        ASSERT_EQ(f.GetBufferPtr17(), last->NextBufferPtr17()) << "after " << last->GetBufferPtr17();
      }
      last = &f;
    }
  }

  SerialTestFolder folder;
  ScriptedEspPeer peer;
  TTavro_SerialDevice dev{folder.LogId(), 1, nullptr, false, folder.PortPath()};
  std::vector<TTavro_TransmitReport> frames;
};

TEST_F(SerialThreadTest, ADamagedFrameIsRequestedAgainAndTheStreamStaysWhole) {
  OpenAndDetect();
  ASSERT_TRUE(PumpUntil([&] { return MeasurementCount() >= 5; }));
  peer.CorruptNext();
  ASSERT_TRUE(PumpUntil([&] { return peer.ResumeRequests() == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return dev.GetErrorCode() == Tavro_No_Err_Recovered; }));
  EXPECT_EQ(dev.GetErrorText(), "Data transmission recovered");
  const size_t seen = MeasurementCount();
  ASSERT_TRUE(PumpUntil([&] { return MeasurementCount() >= seen + 40; }));  // across the wrap of the position

  const auto commands = peer.Commands();
  const auto request = std::find_if(commands.begin(), commands.end(), IsResumeRequest);
  ASSERT_NE(request, commands.end());
  EXPECT_EQ(ResumeAddress(*request), peer.FaultPtr());
  EXPECT_GE(folder.LogCount(".ESPRead CheckSum failed"), 1);
  EXPECT_GE(folder.LogCount(".ESPRead: resumption address reached"), 1);
  EXPECT_FALSE(dev.GetRecoverNeeded());
  ExpectUnbrokenStream();
  EXPECT_FALSE(dev.GetBufferCleared());
}

TEST_F(SerialThreadTest, GarbageBetweenFramesIsSkippedAndTheStreamResumes) {
  OpenAndDetect();
  ASSERT_TRUE(PumpUntil([&] { return MeasurementCount() >= 5; }));
  // Bytes only inserted: the frame after them is the one expected, and what
  // the counter resends on the request is not delivered twice.
  peer.GarbageBeforeNext(std::string("\x13garbage\x00QMJ", 12));
  ASSERT_TRUE(PumpUntil([&] { return peer.ResumeRequests() == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return dev.GetErrorCode() == Tavro_No_Err_Recovered; }));
  const size_t seen = MeasurementCount();
  ASSERT_TRUE(PumpUntil([&] { return MeasurementCount() >= seen + 10; }));
  EXPECT_GE(folder.LogCount("TransmitReport Magic missing"), 1);
  EXPECT_EQ(folder.LogCount("first receive"), 0);
  ExpectUnbrokenStream();
}

TEST_F(SerialThreadTest, AnIntervalCommandHoldsBackTheNextUntilTheHeaderShowsTheNewInterval) {
  OpenAndDetect();
  ASSERT_TRUE(dev.DeviceWrite("\x23"));
  ASSERT_TRUE(dev.DeviceWrite("\x24"));
  ASSERT_TRUE(peer.WaitCommand("\x23"));
  // The counter may see the command before the thread has noted what it waits for.
  ASSERT_TRUE(PumpUntil([&] { return dev.GetCmdResponse() == TTavro_CommandKind::interval; }));
  // Ten frames with interval code 1, all sent after the command, go by; the
  // next command still waits. The reader may still be behind the counter, so
  // the distance is signed on the 17-bit position.
  const uint32_t sentAfter = peer.NextPtr();
  ASSERT_TRUE(PumpUntil([&] {
    const uint32_t ahead = (dev.GetRepeatAddr() - sentAfter) & 0x1FFFF;
    return ahead < 0x10000 && ahead >= 10 * 8;
  }));
  EXPECT_FALSE(peer.Received("\x24"));
  EXPECT_EQ(dev.GetCmdResponse(), TTavro_CommandKind::interval);
  EXPECT_EQ(dev.GetPendingCmdsCount(), 1);

  peer.SetFrameType(0x03);
  ASSERT_TRUE(PumpUntil([&] { return peer.Received("\x24"); }));
  EXPECT_EQ(folder.LogCount(".ESPRead interval ok C=23 H=0300"), 1);
  EXPECT_EQ(dev.GetQMJReportHeader(), 0x0300);
}

TEST_F(SerialThreadTest, ADamagedAnswerDoesNotBlockTheResumeRequest) {
  OpenAndDetect();
  ASSERT_TRUE(dev.DeviceWrite("\x23"));
  ASSERT_TRUE(dev.DeviceWrite("\x24"));
  ASSERT_TRUE(peer.WaitCommand("\x23"));
  // The answer to the interval command is damaged: while the reader drops
  // frames no answer can come, yet the resume request goes out at once.
  peer.SetFrameType(0x03);
  peer.CorruptNext();
  ASSERT_TRUE(PumpUntil([&] { return peer.ResumeRequests() == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return peer.Received("\x24"); }));
  ExpectUnbrokenStream();
}

TEST_F(SerialThreadTest, ConnectedUsersAnswerReachesTheToolsBufferAndTheReportStream) {
  OpenAndDetect();
  ASSERT_TRUE(dev.DeviceWrite(std::string("\x85\x42\x01", 3)));
  std::string tools;
  ASSERT_TRUE(PumpUntil([&] {
    tools += dev.GetToolsData();
    return tools.size() >= kUsers.size();
  }));
  EXPECT_EQ(tools, kUsers);
  ASSERT_TRUE(PumpUntil([&] {
    return std::any_of(frames.begin(), frames.end(),
                       [](const auto& f) { return f.IsMessage() && f.Id == 0x7030; });
  }));
  const auto message = std::find_if(frames.begin(), frames.end(),
                                    [](const auto& f) { return f.IsMessage() && f.Id == 0x7030; });
  EXPECT_EQ(message->GetPayloadText(), kUsers);
  // The hard-feature answer (Opt7019 off) never reached the report stream.
  EXPECT_TRUE(std::none_of(frames.begin(), frames.end(), [](const auto& f) { return f.IsHardFeature(); }));
}

// The first measurement frames come only after the command, so it meets a
// header word that is not known yet.
class SerialThreadScramblerTest : public SerialThreadTest {};

TEST_F(SerialThreadScramblerTest, AScramblerCommandAfterOpeningIsMatchedByTheFirstFrameWithItsBits) {
  peer.SetFrameType('z');  // dummy frames only
  OpenAndDetect();
  ASSERT_EQ(dev.GetQMJReportHeader(), 0xFFFF);
  ASSERT_TRUE(dev.DeviceWrite("\x5E"));
  ASSERT_TRUE(peer.WaitCommand("\x5E"));
  // The counter may see the command before the thread has noted what it waits for.
  ASSERT_TRUE(PumpUntil([&] { return dev.GetCmdResponse() == TTavro_CommandKind::scrambler; }));
  peer.SetFrameType(0x01, 1);
  ASSERT_TRUE(PumpUntil([&] { return dev.GetCmdResponse() == TTavro_CommandKind::none; }));
  EXPECT_EQ(dev.GetQMJReportHeader(), 0x0110);
  EXPECT_EQ(folder.LogCount(".ESPRead scrambler ok old=FFFF, new=0110"), 1);
}

// A counter that never answers resume requests, on a clock the test moves.
class SerialThreadUnansweredTest : public SerialThreadTest {
 protected:
  // Moves the clock in small steps while the report side reads, until done.
  bool AdvanceUntil(const std::function<bool()>& done) {
    return PollUntil(done, [&] {
      clock.AdvanceMs(100);
      Pump();
    });
  }

  ManualClock clock;
  ScopedClock scoped{clock};
};

TEST_F(SerialThreadUnansweredTest, RequestsAreRepeatedThenTheLineRestartsThenTheStreamGoesOn) {
  OpenAndDetect();
  ASSERT_TRUE(PumpUntil([&] { return MeasurementCount() >= 5; }));
  peer.SetAnswerResume(false);
  peer.CorruptNext();
  ASSERT_TRUE(PumpUntil([&] { return peer.ResumeRequests() == 1; }));
  EXPECT_EQ(dev.GetErrorCode(), Tavro_Err_DataTransferInterrupted);
  // Frames delivered before the damaged one may still wait in the buffer.
  Pump();
  const size_t before = MeasurementCount();

  // Asked again after each wait, three times in all; then the line restarts.
  ASSERT_TRUE(AdvanceUntil([&] { return peer.ResumeRequests() == 2; }));
  ASSERT_TRUE(AdvanceUntil([&] { return peer.ResumeRequests() == 3; }));
  ASSERT_TRUE(AdvanceUntil([&] { return folder.LogCount("-> restart line") == 1; }));
  EXPECT_EQ(folder.LogCount("not reached after 3 requests -> restart line"), 1);
  EXPECT_EQ(MeasurementCount(), before);  // all dropped so far

  // The re-opened line asks again, three times, then takes the stream as it comes.
  ASSERT_TRUE(AdvanceUntil([&] { return peer.ResumeRequests() == 4 && dev.HasSerialThread(); }));
  ASSERT_TRUE(AdvanceUntil([&] { return dev.GetErrorCode() == Tavro_No_Err_Recovered; }));
  EXPECT_EQ(peer.ResumeRequests(), 6);
  EXPECT_EQ(folder.LogCount("not reached after 3 requests -> continue at"), 1);
  EXPECT_FALSE(dev.GetRecoverNeeded());
  EXPECT_TRUE(dev.GetBufferCleared());  // the lost span is told in the report stream
  ASSERT_TRUE(PumpUntil([&] { return MeasurementCount() >= before + 10; }));
  EXPECT_EQ(folder.LogCount("-> restart line"), 1);
}

}  // namespace
}  // namespace zrv
