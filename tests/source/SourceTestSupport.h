// Shared pieces of the source tests: a source API stand-in (enumerated
// devices, a registry, an API lock that the user check must give up while it
// waits), device creators that record what the factory asked for, and a
// fixture whose source logs into a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "fakes/FakeDevice.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "source/SourceDeviceRegistry.h"
#include "source/Tavro_Source.h"

namespace zrv::testing {

inline constexpr const char* kTestLibraryVersion = "21.2.4 26-06-03";

class FakeSourceHost : public ITavro_SourceHost {
 public:
  std::string LibraryVersion() override { return kTestLibraryVersion; }
  const TSourceDeviceRegistry& DeviceRegistry() override { return Registry; }
  TTavro_BaseDevice* FindEnumeratedDevice(const std::string& name, std::string& errorText) override {
    ++Lookups;
    if (Enumerated.empty()) {
      errorText = "No Tavro Devices found";
      return nullptr;
    }
    const auto it = Enumerated.find(name);
    if (it == Enumerated.end()) {
      errorText = "Tavro Device " + name + " not found";
      return nullptr;
    }
    return it->second.get();
  }
  void RemoveVanishedDevice(const TTavro_BaseDevice* device) override {
    if (RemovedHook) RemovedHook(device);
    Removed.push_back(device);
  }
  void RunOutsideApiLock(const std::function<void()>& wait) override {
    ++OutsideLockRuns;
    const bool held = ApiLockHeld;
    if (held) ApiLock.unlock();
    if (WhileUnlocked) WhileUnlocked();
    wait();
    if (held) ApiLock.lock();
  }

  // An enumerated device under the name the API lists it by.
  FakeDevice& Enumerate(const std::string& name, TTavro_ConnectionType type) {
    auto device = std::make_unique<FakeDevice>(type, -1, nullptr, false, -1);
    device->SetDevicePath(name);
    FakeDevice& ref = *device;
    Enumerated[name] = std::move(device);
    return ref;
  }
  void Enumerate(const std::string& name, std::unique_ptr<TTavro_BaseDevice> device) {
    Enumerated[name] = std::move(device);
  }

  TSourceDeviceRegistry Registry;
  std::map<std::string, std::unique_ptr<TTavro_BaseDevice>> Enumerated;
  std::vector<const TTavro_BaseDevice*> Removed;
  std::function<void(const TTavro_BaseDevice*)> RemovedHook;
  int Lookups = 0;
  // The API lock: a test that holds it sets ApiLockHeld.
  std::mutex ApiLock;
  bool ApiLockHeld = false;
  int OutsideLockRuns = 0;
  std::function<void()> WhileUnlocked;
};

// The connection type each kind's device reports.
inline TTavro_ConnectionType ConnectionTypeOf(TSourceDeviceKind kind) {
  switch (kind) {
    case TSourceDeviceKind::TcpDevice:
      return Tavro_TCP_Device;
    case TSourceDeviceKind::TcpArchive:
      return Tavro_TCP_Archive;
    case TSourceDeviceKind::Simulator:
      return Tavro_Simul;
    case TSourceDeviceKind::ClosedLibrary:
      return Tavro_ClosedLib;
    case TSourceDeviceKind::NetworkModule:
      return Tavro_Remote;
    case TSourceDeviceKind::Serial:
      return Tavro_Serial;
    case TSourceDeviceKind::Usb:
      return Tavro_CDC;
    case TSourceDeviceKind::File:
      break;
  }
  return Tavro_BinFile;
}

// A fake device that tells when it dies.
class TrackedDevice : public FakeDevice {
 public:
  TrackedDevice(TTavro_ConnectionType type, const TSourceDeviceParams& p, std::shared_ptr<int> alive)
      : FakeDevice(type, p.LogId, p.ReceiveEvent, p.ResetEventWhenEmpty, p.MultiID), Alive(std::move(alive)) {
    ++*Alive;
  }
  ~TrackedDevice() override { --*Alive; }
  std::shared_ptr<int> Alive;
};

struct CreatorCall {
  TSourceDeviceKind Kind;
  TSourceDeviceParams Params;
  FakeDevice* Device = nullptr;
};

// Creators of fake devices for the given kinds, recording every call.
class RecordingCreators {
 public:
  void RegisterAll(TSourceDeviceRegistry& registry) {
    for (int k = 0; k < kSourceDeviceKinds; ++k) Register(registry, static_cast<TSourceDeviceKind>(k));
  }
  void Register(TSourceDeviceRegistry& registry, TSourceDeviceKind kind) {
    registry.Register(kind, [this, kind](const TSourceDeviceParams& p) {
      TSourceDeviceResult result;
      auto device = std::make_unique<TrackedDevice>(ConnectionTypeOf(kind), p, Alive);
      if (Prepare) Prepare(kind, *device);
      Calls.push_back({kind, p, device.get()});
      result.Device = std::move(device);
      return result;
    });
  }
  const CreatorCall& Last() const { return Calls.back(); }
  int AliveDevices() const { return *Alive; }

  std::vector<CreatorCall> Calls;
  // Runs on each new device before the factory sees it.
  std::function<void(TSourceDeviceKind, FakeDevice&)> Prepare;
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
};

class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("zrv_source_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// A source whose main log goes to a file of a temporary folder.
class SourceFixture : public ::testing::Test {
 protected:
  SourceFixture() {
    // The loggers write a last line at process end through the clock: the
    // system clock must exist before the first logger does, even when a
    // test installs its own clock before creating the source.
    (void)GetClock();
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    creators.RegisterAll(host.Registry);
  }
  ~SourceFixture() override {
    source.reset();
    SetLogDiskFreePercentFunc(nullptr);
  }
  void SetUp() override { MakeSource(); }

  void MakeSource(TTavro_Event* event = nullptr) {
    source.reset();
    source = std::make_unique<TSourceItem>(1, event, true, host);
    LogSetExceptionFolder(source->LogId(), folder.Path().string());
    LogSetFile(source->LogId(), (folder.Path() / "source.log").string(), false);
  }
  std::string LogText() const {
    std::ifstream in(folder.Path() / "source.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  // Split and open as the source API does.
  Tavro_Result Open(const std::string& text, bool blockingIO = false, bool contextTool = false) {
    uint8_t userID = 0;
    std::string h, p;
    const Tavro_Result split = source->SplitConnectionString(text, userID, h, p);
    if (split != Tavro_No_Err) return split;
    source->CloseConnection();
    return source->OpenConnection(userID, h, p, blockingIO, contextTool);
  }
  // The device the source holds (the last one created), or null.
  FakeDevice* OpenDevice() const {
    return source->HasDevice() && !creators.Calls.empty() ? creators.Last().Device : nullptr;
  }

  TempFolder folder;
  FakeSourceHost host;
  RecordingCreators creators;
  std::unique_ptr<TSourceItem> source;
};

}  // namespace zrv::testing
