// Shared by the network-module device's tests: the device's three loggers
// in files, and short waits and time-outs for loopback peers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/LogUnit.h"
#include "transport_net/Tavro_NetworkDevice.h"

namespace zrv::test {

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
  t.ConnectTimeoutMs = 2000;
  // Replies that come must not time out on a loaded machine; the few silent
  // cases pay this wait once each.
  t.ConnectReplyMs = 1500;
  t.ReplyMs = 1500;
  t.DataConnectionWaitRounds = 200;
  t.DataConnectionWaitStepMs = 10;
  t.DataReadTimeoutMs = 50;
  return t;
}

}  // namespace zrv::test
