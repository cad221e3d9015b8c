// Shared by the serial device tests: a device log in a temporary file, a
// temporary "/" for port discovery holding the peer's port as a USB serial
// adapter would appear (dev/ttyUSB0 with its by-path link), and polling.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/PtyPeer.h"
#include "foundation/LogUnit.h"
#include "transport_local/Tavro_LocalDevice.h"

namespace zrv {

class SerialTestFolder {
 public:
  SerialTestFolder() {
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    char tmpl[] = "/tmp/zrv_serialdev_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/dev/serial/by-path");
    std::filesystem::create_symlink("../../ttyUSB0",
                                    root_ + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    SetSerialPortRoot(root_);
    // Main log, stream log and stream debug log of one device.
    logId_ = CreateLogger();
    CreateLogger();
    CreateLogger();
    LogSetFile(logId_, root_ + "/device.log", false);
  }
  ~SerialTestFolder() {
    LogSetFile(logId_, "", false);
    SetSerialPortRoot("");
    SetLogDiskFreePercentFunc(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  SerialTestFolder(const SerialTestFolder&) = delete;
  SerialTestFolder& operator=(const SerialTestFolder&) = delete;

  // The port a peer appears as (a link that follows the peer when it is plugged in again).
  std::string PortPath() const { return root_ + "/dev/ttyUSB0"; }
  int32_t LogId() const { return logId_; }
  std::string Log() const {
    std::ifstream in(root_ + "/device.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  int LogCount(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }

 private:
  std::string root_;
  int32_t logId_ = -1;
};

// Calls step until done() holds; false after timeoutMs of real time.
inline bool PollUntil(
    const std::function<bool()>& done, const std::function<void()>& step = [] {},
    int timeoutMs = kPeerWaitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zrv
