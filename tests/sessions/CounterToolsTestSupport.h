// A fake counter behind the recording source API for the tools requests of
// the counter session and the device-information worker: a scripted answer
// to the next command, handed out piece by piece (one piece per read, an
// empty piece meaning "nothing yet"), stale bytes waiting before a command,
// scripted results of the FHR transmission and the device requests, and an
// optional gate that holds every tools read until the test opens it.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "sessions/CounterSessionTestSupport.h"

namespace zrv::testing {

class ToolsCounterApi : public RecordingCounterApi {
 public:
  explicit ToolsCounterApi(std::shared_ptr<TEventLog> log) : RecordingCounterApi(log), log_(std::move(log)) {}

  // What the device answers to the next command.
  void ScriptAnswer(std::deque<std::string> pieces) {
    std::lock_guard lock(mutex_);
    next_ = std::move(pieces);
  }
  void SetStale(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    stale_ = bytes;
  }
  // Reads fail with this (negative) code from now on; 0: they do not.
  void SetReadError(int32_t code) {
    std::lock_guard lock(mutex_);
    readError_ = code;
  }
  // Tools reads wait until OpenGate (a gate closed once stays closed until opened).
  void CloseGate() {
    std::lock_guard lock(mutex_);
    gateClosed_ = true;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mutex_);
      gateClosed_ = false;
    }
    gate_.notify_all();
  }
  // Waits until a tools read is waiting at the closed gate.
  void WaitForReader() {
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [this] { return waiting_ > 0; });
  }
  int32_t Reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  TMultiResultCode Multi_SendCommand(int32_t id, std::string& buffer) override {
    const TMultiResultCode result = RecordingCounterApi::Multi_SendCommand(id, buffer);
    if (result == mrOk) {
      std::lock_guard lock(mutex_);
      pending_ = std::move(next_);
      next_.clear();
    }
    return result;
  }
  int32_t Multi_ReadToolsData(int32_t, uint8_t maxLen, std::string& data) override {
    std::unique_lock lock(mutex_);
    ++reads_;
    ++waiting_;
    gate_.notify_all();
    gate_.wait(lock, [this] { return !gateClosed_; });
    --waiting_;
    data.clear();
    if (readError_ != 0) {
      data = "No connection";
      return readError_;
    }
    if (pending_.empty()) return 0;
    std::string piece = std::move(pending_.front());
    pending_.pop_front();
    if (piece.size() > maxLen) {
      pending_.push_front(piece.substr(maxLen));
      piece.resize(maxLen);
    }
    data = piece;
    return static_cast<int32_t>(piece.size());
  }
  TMultiResultCode Multi_GetToolsData(int32_t, std::string& data) override {
    std::lock_guard lock(mutex_);
    data = std::exchange(stale_, std::string());
    log_->Add("GetToolsData " + StrToHex(data));
    return GetToolsResult;
  }
  TMultiResultCode Multi_SetFHRDataString(int32_t, const std::string& text) override {
    log_->Add("SetFHRDataString " + text);
    return FHRResult;
  }
  TMultiResultCode Multi_RequestConnectedUser(int32_t) override {
    log_->Add("RequestConnectedUser");
    return RequestResult;
  }
  TMultiResultCode Multi_ResetDevice(int32_t) override {
    log_->Add("ResetDevice");
    return RequestResult;
  }
  TMultiResultCode Multi_SimulateDataLoss(int32_t) override {
    log_->Add("SimulateDataLoss");
    return mrOk;
  }
  void Multi_GetStatistics(TTavro_Statistics& statistics, int32_t) override {
    statistics.Clear();
    statistics.ReSyncs = 3;
  }

  TMultiResultCode GetToolsResult = mrOk;
  TMultiResultCode FHRResult = mrOk;
  TMultiResultCode RequestResult = mrOk;

 private:
  std::shared_ptr<TEventLog> log_;
  std::mutex mutex_;
  std::condition_variable gate_;
  std::deque<std::string> next_;
  std::deque<std::string> pending_;
  std::string stale_;
  int32_t readError_ = 0;
  bool gateClosed_ = false;
  int32_t waiting_ = 0;
  int32_t reads_ = 0;
};

// The counter-session fixture with the tools API in place of the recording one.
class CounterToolsTest : public CounterSessionTest {
 protected:
  CounterToolsTest() { counterApi = toolsApi; }

  std::shared_ptr<TTestCounterSession> MakeSharedCounter(const std::string& openString = "QMJ-USB 1",
                                                         uint32_t index = 1) {
    auto session = std::make_shared<TTestCounterSession>(logId, index, settings, counterApi, events);
    session->SetKeyPrefixValue("Session_" + std::to_string(index) + "_");
    session->SetOpenParams(openString, ctUSB, 0xFFFF00, "");
    events->Take();
    return session;
  }

  std::shared_ptr<ToolsCounterApi> toolsApi = std::make_shared<ToolsCounterApi>(events);
};

}  // namespace zrv::testing
