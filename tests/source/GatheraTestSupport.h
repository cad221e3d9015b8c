// Shared pieces of the source API tests: a fixture that starts the API
// afresh for every test with fake devices behind the connection strings it
// opens, a device that answers report lines, a logger capture for a source,
// and a forked child for tests that load the fake closed library.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "fakes/FakeDevice.h"
#include "fakes/FakeUsbBackend.h"
#include "fakes/RunInChild.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "source/Gathera.h"
#include "source/GatheraState.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/Tavro_LocalDevice.h"

namespace zrv::gathera_test {

// A device that answers every read with its next report line (as the replay
// of a text file does), and keeps answering with Repeat when it has none.
class LineDevice : public FakeDevice {
 public:
  LineDevice(TTavro_ConnectionType type, const TSourceDeviceParams& p,
             std::shared_ptr<std::atomic<int>> alive)
      : FakeDevice(type, p.LogId, p.ReceiveEvent, p.ResetEventWhenEmpty, p.MultiID), Alive(std::move(alive)) {
    ++*Alive;
  }
  ~LineDevice() override { --*Alive; }

  std::string DeviceRead(uint8_t count) override {
    if (OnRead) OnRead();
    std::lock_guard<std::mutex> lock(FLinesLock);
    if (!FLines.empty()) {
      std::string line = std::move(FLines.front());
      FLines.pop_front();
      return line;
    }
    if (!Repeat.empty()) return Repeat;
    return FakeDevice::DeviceRead(count);
  }
  void SetReferenceClockError(bool on) override {
    if (OnReferenceClock) OnReferenceClock(on);
    FakeDevice::SetReferenceClockError(on);
  }
  void PushLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(FLinesLock);
    FLines.push_back(line);
  }

  std::shared_ptr<std::atomic<int>> Alive;
  std::string Repeat;  // set before the device is shared
  // Runs on the reading thread at each read (set before the device is shared).
  std::function<void()> OnRead;
  // Runs when a report tells the reference clock's state (set before the device is shared).
  std::function<void(bool)> OnReferenceClock;

 private:
  std::mutex FLinesLock;
  std::deque<std::string> FLines;
};

// A temporary folder, removed again.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zrv_gathera_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The main log of a source, written into a temporary file.
class SourceLog {
 public:
  explicit SourceLog(int32_t multiID)
      : id_(gathera_detail::State().Find(multiID)->Source->LogId()), name_(dir_.File("source.log")) {
    LogSetFile(id_, name_, false);
  }
  ~SourceLog() { LogSetFile(id_, "", false); }
  SourceLog(const SourceLog&) = delete;
  SourceLog& operator=(const SourceLog&) = delete;
  std::string Text() const { return ReadFile(name_); }
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

 private:
  TempDir dir_;
  int32_t id_;
  std::string name_;
};

// The API started afresh for each test, on a scripted USB bus. "DemoData"
// opens a LineDevice of DemoType; Prepare runs on each new device before the
// source opens it.
class GatheraFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loggers write a last line through the clock at process end.
    (void)GetClock();
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    Gathera_Finalize();
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, [this](const TSourceDeviceParams& p) {
      auto device = std::make_unique<LineDevice>(DemoType, p, Alive);
      if (Prepare) Prepare(*device);
      TSourceDeviceResult result;
      result.Device = std::move(device);
      return result;
    });
  }
  void TearDown() override {
    Gathera_Finalize();
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, {});
    SetSerialPortRoot("");
    SetLogDiskFreePercentFunc(nullptr);
  }

  // A new source, opened on a LineDevice.
  int32_t OpenDemoSource() {
    const int32_t id = Multi_CreateSource();
    std::string buffer = "DemoData";
    EXPECT_EQ(Multi_OpenConnection(id, buffer, false), mrOk) << buffer;
    return id;
  }
  // The source's device; use it only while the source is not being closed.
  LineDevice* DeviceOf(int32_t multiID) {
    TActualDeviceAccess access = Multi_GetActualDevice(multiID);
    return access ? dynamic_cast<LineDevice*>(access->GetDevice()) : nullptr;
  }

  // Every enumeration sees this bus (empty unless a test adds counters).
  FakeUsbBackend UsbBus;
  ScopedUsbBackend UsbScope{UsbBus};
  TTavro_ConnectionType DemoType = Tavro_TxtFile;
  std::function<void(LineDevice&)> Prepare;
  std::shared_ptr<std::atomic<int>> Alive = std::make_shared<std::atomic<int>>(0);
};

// Folder of the complete fake closed library.
inline std::string FakeYdwFolder() {
  return ZRV_FAKE_YDW_DIR;
}

using testing::RunInChild;

}  // namespace zrv::gathera_test
