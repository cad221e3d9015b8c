// Shared by the network-module device's tests: the device's three loggers
// in files, and short waits and time-outs for loopback peers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "transport_net/FakeNetworkModule.h"
#include "transport_net/MissingDisconnectList.h"
#include "transport_net/Tavro_NetworkDevice.h"

namespace zrv::test {

// Real time that can be moved forward: sleeps and socket waits stay real,
// the program's time-outs see the jump.
class OffsetClock final : public Clock {
 public:
  int64_t MonotonicUs() const override { return real_.MonotonicUs() + offsetUs_.load(); }
  int64_t WallUs() const override { return real_.WallUs() + offsetUs_.load(); }
  double LocalNow() const override {
    return real_.LocalNow() + static_cast<double>(offsetUs_.load()) / 86400e6;
  }
  void SleepMs(int64_t ms) override { real_.SleepMs(ms); }
  void AdvanceMs(int64_t ms) { offsetUs_ += ms * 1000; }

 private:
  SystemClock real_;
  std::atomic<int64_t> offsetUs_{0};
};

// Time that moves only when told, while sleeps stay real: waits that count
// rounds still give a peer time to come, and no time-out passes because the
// machine is slow.
class SteppedClock final : public Clock {
 public:
  int64_t MonotonicUs() const override { return clock_.MonotonicUs(); }
  int64_t WallUs() const override { return clock_.WallUs(); }
  double LocalNow() const override { return clock_.LocalNow(); }
  void SleepMs(int64_t ms) override { real_.SleepMs(ms); }
  void AdvanceMs(int64_t ms) { clock_.AdvanceMs(ms); }

 private:
  SystemClock real_;
  ManualClock clock_;
};

// The device's three loggers (own, stream, stream debug) in files.
class DeviceLogs {
 public:
  DeviceLogs() {
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    dir_ = std::filesystem::temp_directory_path() /
           ("zrv_netdev_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    for (int i = 0; i < 3; ++i) {
      const int32_t id = CreateLogger();
      if (i == 0) first_ = id;
      EXPECT_EQ(id, first_ + i) << "loggers must be consecutive";
      LogSetFile(id, (dir_ / ("log" + std::to_string(i))).string(), false);
    }
  }
  ~DeviceLogs() {
    for (int i = 0; i < 3; ++i) LogSetFile(first_ + i, "", false);
    SetLogDiskFreePercentFunc(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int32_t Id() const { return first_; }
  std::string Text(int which) const {
    std::ifstream in(dir_ / ("log" + std::to_string(which)), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string All() const { return Text(0) + Text(1) + Text(2); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  int32_t first_ = -1;
};

inline TTavro_NetworkTimings FastTimings() {
  TTavro_NetworkTimings t;
  // Replies and connections that come must never time out, however busy
  // the machine; the silent cases take SilentModuleTimings.
  t.ConnectTimeoutMs = 10000;
  t.ConnectReplyMs = 10000;
  t.ReplyMs = 10000;
  t.DataConnectionWaitRounds = 1000;
  t.DataConnectionWaitStepMs = 10;
  t.DataReadTimeoutMs = 50;
  return t;
}

// For a module that never replies: the time-out is the outcome the case
// shows, so a short one costs no certainty.
inline TTavro_NetworkTimings SilentModuleTimings() {
  TTavro_NetworkTimings t = FastTimings();
  t.ConnectReplyMs = 300;
  t.ReplyMs = 300;
  return t;
}

// A device of logger logs on a fake network module at a free loopback
// address 127.x.0.n (Make), with short timings and a reachability check the
// test switches.
class NetworkDeviceFixture : public ::testing::Test {
 protected:
  void Make(int n) {
    module = FakeNetworkModule::OnFreeAddress(n);
    ip = module->Ip();
    device = std::make_unique<TTavro_NetworkDevice>(logs.Id(), 1, nullptr, false, ip, "");
    device->SetTimings(FastTimings());
    device->SetReachabilityCheck([this](const std::string&, int, std::string& output) {
      output = reachable.load() ? "" : "Destination Host Unreachable";
      return reachable.load();
    });
    // Last: a module that cannot listen (every address tried was taken)
    // fails the case on a device that exists, rather than crashing it.
    ASSERT_TRUE(module->Listening()) << ip;
  }
  void TearDown() override {
    if (module) module->OnRequest(nullptr);  // the hooks may look at the device
    reachable.store(true);
    device.reset();
    module.reset();
    MissingDisconnectList().Clear();
  }

  DeviceLogs logs;
  std::string ip;
  std::atomic<bool> reachable{true};
  std::unique_ptr<FakeNetworkModule> module;
  std::unique_ptr<TTavro_NetworkDevice> device;
};

}  // namespace zrv::test
