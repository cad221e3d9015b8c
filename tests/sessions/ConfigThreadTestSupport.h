// Helpers of the configuration worker tests: a scripted counter behind the
// worker's IConfigCounter (a CF flash image, ESP stored values, a user list,
// replies that arrive after a delay on the test clock, failures on demand)
// that records every call, and a recorder of the hand-overs and log lines.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ConfigThread.h"

namespace zrv::testing {

// Plays the counter and the receiver of the hand-overs so that a configuration worker can run
// without hardware. SendCommand records a command and queues its reply with a due time; the two
// read methods first move due replies into one shared tools buffer and then take bytes from it.
// The recorder stores what the worker hands over, and the fixture joins both with a manual clock
// and runs the job on the test's own thread. The script fields are plain members that tests set
// without the lock, so they must be set before the worker starts.
class FakeConfigCounter : public IConfigCounter {
 public:
  // ---- Script ----
  std::string FlashImage;                             // answer of 85 40 (its first n bytes)
  // A number without an entry gets no reply at all, so the worker meets silence and not an error.
  std::map<uint8_t, uint32_t> Integers;               // answers of 85 'E' 'i' n
  // An entry with an empty text is silent too, because QueueReply drops empty replies.
  std::map<uint8_t, std::string> Texts;               // answers of 85 'E' 's' n
  std::string Users;                                  // answer of 85 'B' 01
  int64_t ReplyDelayMs = 20;                          // on the test clock, after the send
  bool ReadsFail = false;                             // every look into the tools buffer fails
  std::function<bool(const std::string&)> SendFails;  // command -> refuse
  bool SendThrows = false;
  TMultiResultCode OpenResult = mrOk;
  // Counts down by one per look: with 1 the first look still sees a pending command and the second
  // sees none.
  int32_t PendingAfterSend = 1;  // pending commands right after a send
  bool PendingStuck = false;
  // The transfer-interrupted notice comes this many looks after the reset
  // (negative: never).
  int InterruptedAfter = 3;

  // ---- Record ----
  std::vector<std::string> Events;  // "Send <hex>", "Read", "Open tools=<0|1>", "Close", "Firmware <n>"
  // Refused commands are in the list as well, since SendCommand records before it refuses.
  std::vector<std::string> Sent() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> out;
    for (const auto& e : Events)
      if (e.rfind("Send ", 0) == 0) out.push_back(e.substr(5));
    return out;
  }
  std::vector<std::string> EventsCopy() const {
    std::lock_guard lock(lock_);
    return Events;
  }

  // The buffer carries the command in and, on refusal, the error text out. SendFails runs with the
  // lock held, so it must not call back into this counter.
  TMultiResultCode SendCommand(std::string& buffer) override {
    std::lock_guard lock(lock_);
    Events.push_back("Send " + StrToHex(buffer));
    if (SendThrows) throw std::runtime_error("queue broken");
    if (SendFails && SendFails(buffer)) {
      buffer = "Command refused";
      return mrFailed;
    }
    // Set, not added: each accepted send starts the countdown afresh, while a refused one leaves
    // it as it was.
    pending_ = PendingAfterSend;
    QueueReply(buffer);
    return mrOk;
  }
  // All or nothing: with fewer than count bytes there, it returns 0 and leaves both the buffer and
  // data untouched, so the worker can look again later.
  int32_t ReadToolsData(uint8_t count, std::string& data) override {
    std::lock_guard lock(lock_);
    NoteRead();
    if (ReadsFail) {
      data = "No connection";
      // A negative result keeps a failure apart from 0, which means not enough bytes yet.
      return -7;
    }
    Deliver();
    if (tools_.size() < count) return 0;
    data = tools_.substr(0, count);
    tools_.erase(0, count);
    return count;
  }
  // Takes whatever has arrived and empties the buffer; with nothing due this is still mrOk, with
  // empty data.
  TMultiResultCode GetToolsData(std::string& data) override {
    std::lock_guard lock(lock_);
    NoteRead();
    if (ReadsFail) {
      data = "No connection";
      return mrNotConnected;
    }
    Deliver();
    data = tools_;
    tools_.clear();
    return mrOk;
  }
  TMultiResultCode OpenConnection(std::string& buffer, bool toolsMode) override {
    std::lock_guard lock(lock_);
    // Recorded before a failure overwrites the buffer, which comes in as the open string.
    Events.push_back(std::string("Open tools=") + (toolsMode ? "1" : "0") + " " + buffer);
    if (OpenResult != mrOk) buffer = "Port not found";
    return OpenResult;
  }
  void CloseConnection() override {
    std::lock_guard lock(lock_);
    Events.push_back("Close");
  }
  int32_t GetPendingCommands() override {
    std::lock_guard lock(lock_);
    const int32_t n = pending_;
    if (!PendingStuck && pending_ > 0) --pending_;
    return n;
  }
  // Looks before a reset command are not counted. With InterruptedAfter = 3, looks one to three
  // after it return false and the fourth returns true.
  bool TakeTransferInterrupted() override {
    std::lock_guard lock(lock_);
    if (!reset_ || InterruptedAfter < 0) return false;
    return ++interruptedLooks_ > InterruptedAfter;
  }
  void SetFirmwareVersionNumber(int32_t version) override {
    std::lock_guard lock(lock_);
    Events.push_back("Firmware " + std::to_string(version));
  }

 private:
  struct TReply {
    int64_t DueMs;
    std::string Bytes;
  };
  // Runs under the lock taken by SendCommand. The reply is formed at once from the script as it
  // stands and only its delivery is delayed.
  void QueueReply(const std::string& cmd) {
    if (cmd.size() < 2 || cmd[0] != '\x85') return;
    std::string reply;
    bool answer = true;
    if (cmd[1] == '@' && cmd.size() == 7) {
      // The last command byte is the wanted length. The cast keeps lengths above 127 from turning
      // negative, and substr cuts the answer short if the image is smaller.
      reply = FlashImage.substr(0, static_cast<uint8_t>(cmd[6]));
    } else if (cmd[1] == 'E' && cmd.size() == 4 && cmd[2] == 'i') {
      const auto it = Integers.find(static_cast<uint8_t>(cmd[3]));
      answer = it != Integers.end();
      // Low byte first: 0x0A01A8C0 is answered as C0 A8 01 0A.
      if (answer)
        for (int i = 0; i < 4; ++i) reply += static_cast<char>(it->second >> (8 * i));
    } else if (cmd[1] == 'E' && cmd.size() == 4 && cmd[2] == 's') {
      const auto it = Texts.find(static_cast<uint8_t>(cmd[3]));
      answer = it != Texts.end();
      if (answer) reply = it->second;
    } else if (cmd[1] == 'B') {
      reply = Users;
    } else {
      // The remaining commands get no reply; a reset also arms TakeTransferInterrupted. The flag
      // is not cleared again, so each new case needs a new counter.
      if (cmd[1] == 'P' || cmd[1] == 'Q') reset_ = true;
      answer = false;
    }
    if (answer && !reply.empty()) replies_.push_back({GetClock().MonotonicMs() + ReplyDelayMs, reply});
  }
  // The caller holds the lock. Replies leave in the order of the sends, so one that is not yet due
  // holds back those behind it.
  void Deliver() {
    while (!replies_.empty() && replies_.front().DueMs <= GetClock().MonotonicMs()) {
      tools_ += replies_.front().Bytes;
      replies_.erase(replies_.begin());
    }
  }
  // Joins looks in a row into one event, so the record does not depend on how often the worker
  // polls.
  void NoteRead() {
    if (Events.empty() || Events.back() != "Read") Events.push_back("Read");
  }

  mutable std::mutex lock_;
  std::vector<TReply> replies_;
  std::string tools_;
  int32_t pending_ = 0;
  bool reset_ = false;
  int interruptedLooks_ = 0;
};

// The hand-overs and log lines of one worker, in order, from any thread.
class HandOverRecorder {
 public:
  // The callbacks keep a pointer to this recorder, which must outlive the worker that holds them.
  TConfigHandOver HandOver() {
    TConfigHandOver h;
    h.StartPhase = [this](const std::string& m, int32_t max) {
      Add("Start " + m + " /" + std::to_string(max));
    };
    h.Message = [this](const std::string& m) { Add("Message " + m); };
    // Steps are counted apart and leave no message, so exact comparisons of the messages are not
    // disturbed.
    h.Step = [this] {
      std::lock_guard lock(lock_);
      ++steps_;
    };
    h.ProgressReset = [this] { Add("ProgressReset"); };
    h.Error = [this](const std::string& t) { Add("Error " + t); };
    h.Done = [this](const TConfigOutcome& o) {
      std::lock_guard lock(lock_);
      outcome_ = o;
      ++dones_;
    };
    return h;
  }
  TConfigSeams Seams() {
    TConfigSeams s;
    s.Log = [this](bool error, const std::string& text) {
      std::lock_guard lock(lock_);
      log_.push_back((error ? "ERROR " : "") + text);
    };
    // The pinger runs with the lock held, so it must not call the recorder's own accessors.
    // Without one every host is silent.
    s.Ping = [this](const std::string& host, int, std::string& output) {
      std::lock_guard lock(lock_);
      pinged_.push_back(host);
      output = "ping output";
      return Pinger ? Pinger(host) : false;
    };
    // Unlike the pinger, the resolver is called without the lock and its hosts are not recorded.
    s.Resolve = [this](const std::string& host, std::string& errorText) {
      if (Resolver) return Resolver(host, errorText);
      errorText = "not found";
      return std::vector<std::string>{};
    };
    s.EventStepMs = 1;
    return s;
  }

  // Pinger and Resolver stay in place, so a test that loops over cases sets them again if they
  // hold state.
  void Reset() {
    std::lock_guard lock(lock_);
    messages_.clear();
    log_.clear();
    pinged_.clear();
    steps_ = 0;
    dones_ = 0;
    outcome_ = {};
  }

  std::function<bool(const std::string&)> Pinger;
  std::function<std::vector<std::string>(const std::string&, std::string&)> Resolver;

  std::vector<std::string> Messages() const {
    std::lock_guard lock(lock_);
    return messages_;
  }
  bool HasMessage(const std::string& m) const {
    std::lock_guard lock(lock_);
    for (const auto& x : messages_)
      if (x == m) return true;
    return false;
  }
  std::vector<std::string> Log() const {
    std::lock_guard lock(lock_);
    return log_;
  }
  // Matches a part of a line, where HasMessage wants the whole message.
  bool Logged(const std::string& part) const {
    std::lock_guard lock(lock_);
    for (const auto& x : log_)
      if (x.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Pinged() const {
    std::lock_guard lock(lock_);
    return pinged_;
  }
  int Steps() const {
    std::lock_guard lock(lock_);
    return steps_;
  }
  int Dones() const {
    std::lock_guard lock(lock_);
    return dones_;
  }
  TConfigOutcome Outcome() const {
    std::lock_guard lock(lock_);
    return outcome_;
  }

 private:
  // Takes the lock itself, so it must not be called where the lock is already held.
  void Add(const std::string& m) {
    std::lock_guard lock(lock_);
    messages_.push_back(m);
  }
  mutable std::mutex lock_;
  std::vector<std::string> messages_;
  std::vector<std::string> log_;
  std::vector<std::string> pinged_;
  int steps_ = 0;
  int dones_ = 0;
  TConfigOutcome outcome_;
};

// A configuration job run to its end on the fake counter, on a manual clock.
class ConfigThreadFixture : public ::testing::Test {
 protected:
  // The outcome, handed over once.
  TConfigOutcome Run(TConfigJob job) {
    TConfigThread worker(std::move(job), counter, usbWait, recorder.HandOver(), recorder.Seams());
    // Called directly instead of through Start, so the job is over when this returns and no second
    // thread touches the manual clock.
    worker.Execute();
    ExpectEnd(worker);
    // The count runs on between calls, so a test that calls Run again must Reset the recorder
    // first.
    EXPECT_EQ(recorder.Dones(), 1);
    return recorder.Outcome();
  }
  // What a fixture expects of the worker after its run.
  virtual void ExpectEnd(const TConfigThread&) {}

  // Must stand before the scoped clock, which refers to it: members are built in this order and
  // destroyed in reverse.
  ManualClock clock;
  ScopedClock scoped{clock};
  std::shared_ptr<FakeConfigCounter> counter = std::make_shared<FakeConfigCounter>();
  std::shared_ptr<TConfigUsbWait> usbWait = std::make_shared<TConfigUsbWait>();
  HandOverRecorder recorder;
};

}  // namespace zrv::testing
