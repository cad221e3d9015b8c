// Helpers of the sensor tests: a sensor device whose readings and result
// codes the test scripts, a sleep for the sensor thread that drives a
// ManualClock, a multi-sampler link that records the sensor calls, and a
// fixture with settings, debug folder, sync list and message recorder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "foundation/Clock.h"
#include "foundation/SettingsTestSupport.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/ZRV_SensorDevice.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sync.h"

namespace zrv::testing {

constexpr auto kSensorBound = std::chrono::seconds(20);  // bound of every wait on a condition

// Waits until pred holds (checked every millisecond), at most kSensorBound.
inline bool WaitUntil(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + kSensorBound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A sensor device of six channels whose GenerateData runs the test's hook and
// whose GetReport answers scripted codes (with an error text) before it reads
// the ring buffer.
class TScriptedSensorDevice : public TZRV_BaseSensorDevice {
 public:
  explicit TScriptedSensorDevice(std::shared_ptr<TZRVSettings> settings, int32_t kind = sckDemo)
      : TZRV_BaseSensorDevice("TScriptedSensorDevice", kind, std::move(settings)) {
    SetSignals({{"Voltage", "V", 11.0, 2, -1}});
    SetChannelSignals({1, 1, 1, 1, 1, 1});
    SetChannelCounts(6);
  }
  ~TScriptedSensorDevice() override { BaseDestroy(); }

  void UpdateTemperatureUnit() override { ++unitUpdates; }
  void GenerateData() override {
    generated.fetch_add(1);
    if (onGenerate) onGenerate();
  }
  uint8_t GetReport(std::vector<double>& values) override {
    {
      std::lock_guard lock(scriptLock);
      if (!codes.empty()) {
        const auto [code, text] = codes.front();
        codes.pop_front();
        values.clear();
        SetErrorText(text);
        return code;
      }
    }
    return TZRV_BaseSensorDevice::GetReport(values);
  }
  std::string OpenConnection(const std::string& param) override {
    openParam = param;
    if (!openError.empty()) return openError;
    return TZRV_BaseSensorDevice::OpenConnection(param);
  }

  void Push(const std::vector<double>& values) { AddReport(values); }
  void Script(uint8_t code, const std::string& text) {
    std::lock_guard lock(scriptLock);
    codes.emplace_back(code, text);
  }

  std::atomic<int32_t> generated{0};
  std::atomic<int32_t> unitUpdates{0};
  std::function<void()> onGenerate;  // set before the thread starts
  std::string openError;
  std::string openParam;

 private:
  std::mutex scriptLock;
  std::deque<std::pair<uint8_t, std::string>> codes;
};

// The sensor thread's sleep that never ends before the stop: the test calls
// GenerateData itself.
inline TSensorWait IdleWait() {
  return [](uint32_t, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return false;
  };
}

// The sensor thread's sleep on a ManualClock: each sleep is recorded and
// advances the clock; after `limit` sleeps the thread waits for its stop.
class TManualSleep {
 public:
  TManualSleep(ManualClock& clock, std::size_t limit) : clock_(clock), limit_(limit) {}
  TSensorWait Function() {
    return [this](uint32_t ms, std::stop_token stop) {
      {
        std::unique_lock lock(m_);
        sleeps_.push_back(ms);
        if (sleeps_.size() > limit_) {
          std::condition_variable_any cv;
          cv.wait(lock, stop, [] { return false; });
          return false;
        }
      }
      clock_.AdvanceMs(ms);
      return true;
    };
  }
  std::vector<uint32_t> Sleeps() {
    std::lock_guard lock(m_);
    return sleeps_;
  }

 private:
  ManualClock& clock_;
  const std::size_t limit_;
  std::mutex m_;
  std::vector<uint32_t> sleeps_;
};

// Records the sensor calls of the multi-sampler in order.
class TSensorSamplerLink : public TNullMultiSamplerLink {
 public:
  void AddString(int32_t index, bool, const std::string& text, int64_t deviceMs) override {
    Add("S" + std::to_string(index) + " " + std::to_string(deviceMs) + " [" + text + "]");
  }
  void BaseAddWarning(int32_t index, bool, const std::string& text) override {
    Add("W" + std::to_string(index) + " " + text);
  }
  void UpdateSession(int32_t index, bool, int32_t event, const std::string&) override {
    Add("U" + std::to_string(index) + " " + std::to_string(event));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(m_);
    return calls_;
  }
  std::size_t StringCount() {
    std::lock_guard lock(m_);
    std::size_t n = 0;
    for (const auto& c : calls_) n += c[0] == 'S' ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard lock(m_);
    calls_.clear();
  }

 private:
  void Add(const std::string& call) {
    std::lock_guard lock(m_);
    calls_.push_back(call);
  }
  std::mutex m_;
  std::vector<std::string> calls_;
};

// Settings on a temporary ini whose debug folder lies in the same temporary
// folder, a sync list, a recording link and the session's messages.
class SensorSessionTest : public SessionSettingsTest {
 protected:
  void SetUp() override {
    SessionSettingsTest::SetUp();
    settings = LoadSettings("DebugRootFolder=" + dir.File("Debug") + "/\n");
    SetZRVSettings(settings);
    SetMultiSamplerLink(link);
    SetSyncList(sync);
  }
  void TearDown() override {
    for (int c = 0; c < 3; ++c) RegisterSensorDevice(static_cast<TSensorDeviceClass>(c), nullptr);
    SetSyncList(nullptr);
    SetMultiSamplerLink(nullptr);
    SetZRVSettings(nullptr);
    SessionSettingsTest::TearDown();
  }

  TSessionMessageEvent Recorder() {
    return [this](int32_t, int32_t code, int32_t, const std::string& text, int32_t kind, bool) {
      std::lock_guard lock(messageLock);
      messages.push_back(std::string(1, "EWI"[kind]) + std::to_string(code) + ":" + text);
    };
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(messageLock);
    return messages;
  }
  std::vector<std::string> TakeMessages() {
    std::lock_guard lock(messageLock);
    return std::exchange(messages, {});
  }
  // A sensor session at index 0 with the open string, settings read.
  std::unique_ptr<TSensorSessionItem> MakeSession(const std::string& openString) {
    auto session = std::make_unique<TSensorSessionItem>(logId, 0, settings, nullptr, Recorder());
    session->ReadSettings("Session_0_");
    session->SetOpenParams(openString, 8, 0xFFFF00, "");
    return session;
  }
  // Registers a scripted device for cls; the last one made is kept in device.
  void UseScripted(TSensorDeviceClass cls, int32_t kind = sckDemo) {
    RegisterSensorDevice(cls, [this, kind](std::shared_ptr<TZRVSettings> s) {
      auto made = std::make_shared<TScriptedSensorDevice>(std::move(s), kind);
      device = made;
      return made;
    });
  }

  std::shared_ptr<TZRVSettings> settings;
  std::shared_ptr<TSensorSamplerLink> link = std::make_shared<TSensorSamplerLink>();
  std::shared_ptr<TSyncList> sync = std::make_shared<TSyncList>();
  std::shared_ptr<TScriptedSensorDevice> device;
  std::mutex messageLock;
  std::vector<std::string> messages;
};

}  // namespace zrv::testing
