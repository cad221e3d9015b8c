// A LabJack T4 as a sensor device: up to eight analog input voltages (AIN0
// to AIN7) read through the LJM library in one call per measurement interval.
//
// Open: the identifier chooses the LJM arguments: "DemoSensor" opens LJM's
// demonstration device (any type, any connection, identifier "-2"); an IPv4
// address a T4 over Ethernet; anything else (a serial number, a name) a T4
// over USB. The device holds the loaded library from open to close, so the
// library cannot be unloaded under a running sensor thread.
//
// Read failures are logged with LJM's text and the error address; the reading
// is lost and the next GetReport reports the failure once (Tavro_System_Err),
// so the session shows one message for a run of failures. Readings already
// buffered wait until a read has succeeded again.
//
// Threads: reads on the sensor thread; open and close on the main thread (close
// also on the report thread after a lost device). FConnectionLock serialises
// open and close and is held while the thread is joined, so LJM_Close never
// meets a read in progress; the sensor thread never takes it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sessions/LabJack_Library.h"
#include "sessions/ZRV_SensorDevice.h"

namespace zrv {

class TLabJack_Device : public TZRV_BaseSensorDevice {
 public:
  static constexpr int32_t kChannelCount = 8;
  static constexpr int32_t kDeviceTypeAny = 0;
  static constexpr int32_t kDeviceTypeT4 = 4;
  static constexpr int32_t kConnectionAny = 0;
  static constexpr int32_t kConnectionUSB = 1;
  static constexpr int32_t kConnectionEthernet = 3;
  static constexpr int32_t kTypeFloat32 = 3;
  static constexpr const char* kDemoIdentifier = "DemoSensor";
  static constexpr const char* kLJMDemoIdentifier = "-2";
  // The LJM address map's AIN0 to AIN7.
  static constexpr std::array<int32_t, kChannelCount> kAddresses = {0, 2, 4, 6, 8, 10, 12, 14};

  // The LJM arguments for an identifier.
  struct TOpenArguments {
    int32_t DeviceType;
    int32_t ConnectionType;
    std::string Identifier;
  };
  static TOpenArguments OpenArguments(const std::string& identifier);

  explicit TLabJack_Device(std::shared_ptr<TZRVSettings> settings);
  ~TLabJack_Device() override;

  void UpdateTemperatureUnit() override {}
  // The error text, empty on success: "Open LabJack device failed: " + LJM's
  // text, or "Open " + param + " failed: " + why (the library not loaded).
  std::string OpenConnection(const std::string& param) override;
  // Stops the thread, then LJM_Close. Nothing while not open.
  void CloseConnection() override;
  void GenerateData() override;
  // Tavro_System_Err once per failed read; nothing while the last read
  // failed; otherwise one reading.
  uint8_t GetReport(std::vector<double>& values) override;

  int32_t GetHandle() const { return FHandle.load(); }
  std::string GetIdentifier() const;

 private:
  std::mutex FConnectionLock;  // open and close; held while joining the thread
  std::atomic<int32_t> FHandle{-1};
  std::shared_ptr<TLabJackLibrary> FLibrary;  // from open to close
  std::atomic<bool> FReadFailureUnreported{false};
  mutable std::mutex FIdentifierLock;
  std::string FIdentifier;
  const std::array<int32_t, kChannelCount> FTypes = {kTypeFloat32, kTypeFloat32, kTypeFloat32, kTypeFloat32,
                                                     kTypeFloat32, kTypeFloat32, kTypeFloat32, kTypeFloat32};
};

}  // namespace zrv
