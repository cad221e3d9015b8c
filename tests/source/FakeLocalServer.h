// A local TCP data server without sockets, for the tests of the source's
// feed: it records every call into a probe that outlives it, answers as
// the probe's settings say, and hands out the application data queued in the
// probe. Safe to call from several threads, as the real server must be.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "source/Tavro_LocalServer.h"

namespace zrv::testing {

struct FakeServerLogLine {
  std::string Text;
  int32_t LogType = 0;
  double Time = 0;
};

// What the tests set and read; shared by the test and every server made.
struct FakeServerProbe {
  mutable std::mutex Lock;
  // Settings.
  bool StartResult = true;
  bool StopResult = true;
  bool ThrowOnStart = false;
  std::string FailText = "bind failed";  // ErrorText after a failed start or stop
  uint16_t ChosenPort = 49152;           // the port a start with 0 gets
  // Records.
  int Created = 0;
  int Destroyed = 0;
  int32_t CreatedLogId = -1;
  std::vector<bool> StorageCalls;
  std::vector<bool> LowLevelLogCalls;
  std::vector<uint16_t> StartPorts;
  int Stops = 0;
  std::vector<std::string> DllLines;
  std::vector<FakeServerLogLine> LogLines;
  TTavro_AppDataHandler Handler;
  void* HandlerData = nullptr;
  int HandlerCalls = 0;
  std::deque<std::string> AppData;

  template <typename Fn>
  auto Read(Fn fn) const {
    std::lock_guard lock(Lock);
    return fn(*this);
  }
  template <typename Fn>
  void Change(Fn fn) {
    std::lock_guard lock(Lock);
    fn(*this);
  }
};

class FakeLocalServer final : public ITavro_LocalServer {
 public:
  FakeLocalServer(std::shared_ptr<FakeServerProbe> probe, int32_t logId) : FProbe(std::move(probe)) {
    FProbe->Change([logId](FakeServerProbe& p) {
      ++p.Created;
      p.CreatedLogId = logId;
    });
  }
  ~FakeLocalServer() override {
    FProbe->Change([](FakeServerProbe& p) { ++p.Destroyed; });
  }

  void SetStorageEnabled(bool enable) override {
    FProbe->Change([enable](FakeServerProbe& p) { p.StorageCalls.push_back(enable); });
  }
  bool StartServer(uint16_t port) override {
    std::lock_guard lock(FProbe->Lock);
    FProbe->StartPorts.push_back(port);
    if (FProbe->ThrowOnStart) throw std::runtime_error("socket exploded");
    if (!FProbe->StartResult) {
      FErrorText = FProbe->FailText;
      return false;
    }
    FPort = port == 0 ? FProbe->ChosenPort : port;
    return true;
  }
  bool StopServer() override {
    std::lock_guard lock(FProbe->Lock);
    ++FProbe->Stops;
    if (!FProbe->StopResult) {
      FErrorText = FProbe->FailText;
      return false;
    }
    return true;
  }
  std::string ErrorText() const override {
    std::lock_guard lock(FProbe->Lock);
    return FErrorText;
  }
  uint16_t Port() const override {
    std::lock_guard lock(FProbe->Lock);
    return FPort;
  }
  void SetLowLevelLog(bool on) override {
    FProbe->Change([on](FakeServerProbe& p) { p.LowLevelLogCalls.push_back(on); });
  }
  void TakeLogData(const std::string& text, int32_t logType, double time) override {
    FProbe->Change([&](FakeServerProbe& p) { p.LogLines.push_back({text, logType, time}); });
  }
  void TakeDllData(const std::string& line) override {
    FProbe->Change([&line](FakeServerProbe& p) { p.DllLines.push_back(line); });
  }
  void SetOnAppData(TTavro_AppDataHandler handler, void* data) override {
    FProbe->Change([&](FakeServerProbe& p) {
      p.Handler = std::move(handler);
      p.HandlerData = data;
      ++p.HandlerCalls;
    });
  }
  std::string GetAppData() override {
    std::lock_guard lock(FProbe->Lock);
    if (FProbe->AppData.empty()) return {};
    std::string text = std::move(FProbe->AppData.front());
    FProbe->AppData.pop_front();
    return text;
  }

 private:
  std::shared_ptr<FakeServerProbe> FProbe;
  std::string FErrorText;  // under the probe's lock
  uint16_t FPort = 0;      // under the probe's lock
};

// A factory of fake servers reporting to probe.
inline TLocalServerFactory FakeServerFactory(std::shared_ptr<FakeServerProbe> probe) {
  return [probe](int32_t logId) { return std::make_unique<FakeLocalServer>(probe, logId); };
}

}  // namespace zrv::testing
