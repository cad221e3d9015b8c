// A session that counts its polls and can deliver, throw or hold a poll, a
// scripted sleep for the report thread, and a fixture that installs the
// session list and a debug logger on a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"

namespace zrv::testing {

constexpr auto kBound = std::chrono::seconds(20);  // generous bound of every wait on a condition

// A latch the test opens once.
class TGate {
 public:
  void Open() {
    {
      std::lock_guard g(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool WaitOpen() {
    std::unique_lock g(m_);
    return cv_.wait_for(g, kBound, [this] { return open_; });
  }
  // True when opened within ms (a short negative check).
  bool WaitOpenFor(std::chrono::milliseconds ms) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, ms, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard g(m_);
    return open_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Order of polls over all sessions, as their letters.
class TPollLog {
 public:
  void Add(char letter) {
    std::lock_guard g(m_);
    text_ += letter;
  }
  std::string Text() {
    std::lock_guard g(m_);
    return text_;
  }

 private:
  std::mutex m_;
  std::string text_;
};

class TPollSession : public TSessionItem {
 public:
  TPollSession(uint32_t index, int32_t sessionType, bool opened = true, int32_t connectionType = 0,
               std::string openString = "SIMULATOR", std::shared_ptr<TPollLog> log = nullptr)
      : log_(std::move(log)) {
    BaseCreate(-1, index, nullptr);
    FSessionType.store(sessionType);
    FOpened.store(opened);
    SetOpenParamFields(openString, connectionType, kDefaultColor, "");
  }
  ~TPollSession() override {
    BaseDestroy();
    if (destroyedOn) *destroyedOn = std::this_thread::get_id();
  }

  bool GetReport() override {
    polls.fetch_add(1);
    if (log_) log_->Add(GetLetter());
    if (afterRemoval.load() && lateSink != nullptr) lateSink->fetch_add(1);
    if (entered) entered->Open();
    if (hold) hold->WaitOpen();
    if (onPoll) onPoll();
    if (throws.load()) throw std::runtime_error("evaluation failed");
    if (alwaysDeliver.load()) return true;
    int32_t left = pending.load();
    while (left > 0 && !pending.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
  }
  bool IsQMJ2() const override { return qmj2.load(); }
  std::string ToString() const override {
    if (onToString) onToString();
    return TSessionItem::ToString();
  }
  void SetConnection(int32_t connectionType) {
    SetOpenParamFields(GetOpenString(), connectionType, kDefaultColor, "");
  }

  std::shared_ptr<TDataManagement> CreateDatamanager() override {
    return std::make_shared<TDataManagement>(GetLogId(), static_cast<int32_t>(GetIndex()), IsCopy());
  }
  void SetChannelData(const TTavro_ChannelData& table) override { FChannelData = table; }
  void AddError(int32_t, int32_t, const std::string&) override {}
  void AddInfo(int32_t, int32_t, const std::string&) override {}
  void AddWarning(int32_t, int32_t, const std::string&) override {}
  void UpdateOptions(int32_t) override {}
  void SetCommand(const std::string&, const std::string&) override {}
  std::string Debug(int32_t) override { return {}; }
  void DebugFlags(bool, bool) override {}
  std::string OpenDevice() override {
    FOpened.store(true);
    return {};
  }
  void CloseDevice(bool) override { FOpened.store(false); }

  std::atomic<int32_t> polls{0};
  std::atomic<int32_t> pending{0};  // reports still to deliver
  std::atomic<bool> alwaysDeliver{false};
  std::atomic<bool> throws{false};
  std::atomic<bool> qmj2{false};
  std::atomic<bool> afterRemoval{false};     // set by the test once RemoveSession returned
  std::atomic<int32_t>* lateSink = nullptr;  // counts polls after that
  std::function<void()> onPoll;              // runs in every poll (set before the thread starts)
  TGate* entered = nullptr;                  // opened when a poll begins
  TGate* hold = nullptr;                     // a poll waits until it is opened
  std::function<void()> onToString;
  std::thread::id* destroyedOn = nullptr;

 private:
  std::shared_ptr<TPollLog> log_;
};

// The report thread's sleep, recorded. Each sleep runs the next scripted
// step (throw a text, or return at once); without a step it waits on the
// event, which the test or Stop sets.
class TSleepScript {
 public:
  TReportWait Waiter() {
    return [this](TTavro_Event& event, uint32_t ms) {
      std::string step;
      bool scripted = false;
      {
        std::lock_guard g(m_);
        sleeps_.push_back(ms);
        if (next_ < steps_.size()) {
          step = steps_[next_++];
          scripted = true;
        }
      }
      cv_.notify_all();
      if (scripted) {
        if (!step.empty()) throw std::runtime_error(step);
        return;
      }
      event.WaitFor(static_cast<uint32_t>(std::chrono::milliseconds(kBound).count()));
    };
  }
  // Steps of the next sleeps: a text is thrown, an empty text returns at once.
  void Script(std::vector<std::string> steps) {
    std::lock_guard g(m_);
    steps_ = std::move(steps);
    next_ = 0;
  }
  bool WaitSleeps(std::size_t n) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, kBound, [&] { return sleeps_.size() >= n; });
  }
  std::vector<uint32_t> Sleeps() {
    std::lock_guard g(m_);
    return sleeps_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<uint32_t> sleeps_;
  std::vector<std::string> steps_;
  std::size_t next_ = 0;
};

// One message handed to the main window.
struct TRecordedMessage {
  int32_t Source;
  int32_t Code;
  int32_t Param;
  std::string Text;
  int32_t Kind;
  bool FromThread;
};

class TMessageRecorder {
 public:
  TSessionMessageEvent Handler() {
    return [this](int32_t source, int32_t code, int32_t param, const std::string& text, int32_t kind,
                  bool fromThread) {
      std::lock_guard g(m_);
      messages_.push_back({source, code, param, text, kind, fromThread});
    };
  }
  std::vector<TRecordedMessage> Messages() {
    std::lock_guard g(m_);
    return messages_;
  }

 private:
  std::mutex m_;
  std::vector<TRecordedMessage> messages_;
};

// Installs a session list and a debug logger (all areas at their defaults,
// "ReportThread" and "Sync" on) on a temporary file.
class SessionsThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logId = CreateLogger();
    LogSetFile(logId, logName, false);
    auto conf = std::make_shared<TDebugConf>("");
    conf->ReadFlags();
    conf->SetLogId(logId);
    SetDebugConf(conf);
    list = std::make_shared<TSessionList>();
    SetSessionList(list);
  }
  void TearDown() override {
    SetSessionList(nullptr);
    SetDebugConf(nullptr);
    LogSetFile(logId, "", false);
  }
  // Closes the debug log and returns its text.
  std::string DebugLog() {
    LogSetFile(logId, "", false);
    return ReadText(logName);
  }
  std::shared_ptr<TPollSession> AddSession(int32_t sessionType, bool opened = true,
                                           int32_t connectionType = 0,
                                           const std::string& openString = "SIMULATOR") {
    auto session = std::make_shared<TPollSession>(static_cast<uint32_t>(list->Count()), sessionType, opened,
                                                  connectionType, openString, polls);
    list->Add(session);
    return session;
  }

  TempFolder dir;
  const std::string logName = dir.File("debug.log");
  int32_t logId = -1;
  std::shared_ptr<TSessionList> list;
  std::shared_ptr<TPollLog> polls = std::make_shared<TPollLog>();
};

}  // namespace zrv::testing
