// The TCW122B-CM environment sensor over SNMP: two voltages, two temperatures
// and two humidities read with one SNMPv2c GET per measurement interval.
//
// Requests: community "ravelo", UDP port 161, a 5000 ms receive time-out and
// no retries, over net-snmp's single-session API (one session per device, no
// MIBs loaded). Before the first measurement the device asks for the sensor's
// temperature unit (…38783.3.15.0, at most two tries per cycle); a sensor
// that never answers it is "not connected", which closes the session. Each
// measurement asks for 3.7.0, 3.8.0, 3.9.0, 3.11.0, 3.10.0 and 3.12.0, which
// fill channels 1..6; a value is the answer's whole number / 10 (INTEGER,
// Gauge32 or an OCTET STRING holding a decimal number). Temperatures
// (channels 3 and 5) are converted when the sensor's unit (0 Celsius, any
// other Fahrenheit) differs from the program's.
//
// Failures are left in the status for the next GetReport, which reports each
// once: 36 for an unanswered measurement, 38 for an error answer or a value
// that is not a whole number (noSuchObject and noSuchInstance included), 12
// for a sensor that never answered the unit request.
//
// Threads: requests and decoding on the sensor thread; GetReport on the
// report thread; open and close on the main thread (close also on the report
// thread after a lost sensor). FConnectionLock serialises open and close and
// is held while the thread is joined; the sensor thread never takes it. The
// net-snmp session exists only while the thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sessions/ZRV_SensorDevice.h"

namespace zrv {

// The outcome of one SNMP GET.
struct TSnmpAnswer {
  enum TKind { akValues, akErrorStatus, akTimeout, akFailed };
  TKind Kind = akFailed;
  int64_t ErrorStatus = 0;          // akErrorStatus: the answer's error status
  uint32_t AnswerId = 0;            // request id of the answer, 0 without one
  std::vector<std::string> Values;  // akValues: each binding's value as text
  std::string Error;                // akFailed: why
};

// A whole decimal number (optional sign, at most 18 digits, nothing else);
// false otherwise.
bool SnmpValueToInt(const std::string& text, int64_t& value);

class TSNMP_Device : public TZRV_BaseSensorDevice {
 public:
  static constexpr int32_t kChannelCount = 6;
  static constexpr uint16_t kDefaultPort = 161;
  static constexpr uint32_t kDefaultTimeoutMs = 5000;
  static constexpr const char* kCommunity = "ravelo";

  explicit TSNMP_Device(std::shared_ptr<TZRVSettings> settings);
  ~TSNMP_Device() override;

  void UpdateTemperatureUnit() override;
  // Param: the sensor's IPv4 address. "Invalid IP address: " + Param for
  // anything else; no thread starts then.
  std::string OpenConnection(const std::string& param) override;
  void CloseConnection() override;
  void GenerateData() override;
  // 12 while the sensor is not connected (the thread is stopped); any other
  // failure once; otherwise one reading from the ring buffer.
  uint8_t GetReport(std::vector<double>& values) override;

  // The UDP port (taken at the next open) and the receive time-out (at the
  // next request); tests.
  void SetPort(uint16_t port) { FPort.store(port); }
  void SetTimeoutMs(uint32_t ms) { FTimeoutMs.store(ms); }
  std::string GetIP() const;
  // The sensor's unit: -1 unknown, lower after failed attempts, else as read.
  int32_t GetSensorTempUnit() const { return FTempUnit.load(); }
  uint32_t GetRequestId() const { return FRequestId.load(); }

 private:
  class TSession;

  void GetTempUnits();
  void Measure();

  std::mutex FConnectionLock;  // open and close; held while joining the thread
  std::string FIP;             // written only while the thread is stopped
  std::atomic<uint16_t> FPort{kDefaultPort};
  std::atomic<uint32_t> FTimeoutMs{kDefaultTimeoutMs};
  std::atomic<uint32_t> FRequestId{0};
  std::atomic<int32_t> FTempUnit{-1};
  std::unique_ptr<TSession> FSession;  // sensor thread while it runs

  mutable std::mutex FAnswerLock;
  std::vector<std::string> FLastValues;  // value texts of the last reading, for report debugging
};

}  // namespace zrv
