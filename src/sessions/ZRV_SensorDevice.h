// Sensor devices: the environment sensors (demo sensor, TCW122B-CM over SNMP,
// LabJack T4) that a sensor session owns directly, without the source API.
//
// TZRV_BaseSensorDevice is their common base. It owns a fixed-rate thread
// (TZRV_BaseSensorThread) that calls the concrete device's GenerateData once
// per measurement interval; a reading (one value per active channel) goes as
// one record into the device's receive ring buffer (AddReport), and the
// session's poll on the report thread takes readings out one at a time
// (GetReport). The base also keeps the per-channel alarm ranges, the table of
// measured signals and which signal each channel shows, the current rate as a
// measurement header word, a logger of its own and the one-byte command set
// of sensors (rate 0x20 | i, channel count 0x30 | n, bit 7 ignored).
//
// Ring record of one reading, little-endian: i32 n, then n f64 values; written
// with one call, so a record is wholly in the buffer or not at all.
//
// Construction and destruction: a subclass passes its log name, connection
// kind and the application settings to the base constructor and then sets its
// signals and channels. Every subclass calls BaseDestroy() first in its
// destructor: the thread calls GenerateData, an override, so it must have
// ended before the subclass's part goes away.
//
// Threads: GenerateData and AddReport run on the sensor thread; GetReport on
// the report thread; commands, settings, open and close on the main thread
// (CloseConnection also on the report thread when a device is lost). The
// ring buffer has its own lock; rate, header word, active channel count,
// flags and status are atomics; ranges, signals and the error text sit behind
// the leaf lock FInfoLock; the thread object behind FThreadLock, which is
// never held while the thread is joined.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "device/Tavro_Header.h"
#include "foundation/CircularBuffer.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {

// Alarm range of one channel; text form "10.5, 30, True".
struct TSensorRangeInfo {
  double Min = 0.0;
  double Max = 0.0;
  bool Enabled = false;
};

// Min and Max in the default float text (general form, default decimal
// separator), then "True" or "False", joined by ", ".
std::string SensorRangeToText(const TSensorRangeInfo& range);
// Exactly three parts split at ", " are required, else false and range stays
// as it was. Min and Max read with either '.' or ',' as decimal separator;
// Enabled is "True" exactly. A number that does not convert also leaves the
// range as it was.
bool SensorRangeFromText(const std::string& text, TSensorRangeInfo& range);

// One measured signal; the views' default scale step is mantissa x 10^exponent.
struct TSensorSignalInfo {
  std::string Name;
  std::string Unit;
  double DisplayCentre = 0.0;
  int32_t StepMantissa = 0;
  int32_t StepExponent = 0;
};

// Connection kinds; the session announces kind 1 as "Connecting to: ".
enum TSensorConnectionKind : int32_t { sckDemo = 0, sckSNMP = 1, sckLabJack = 2 };

// How the sensor thread sleeps: ms milliseconds, or less when stop is
// requested. True when the sleep ran its course, false when stopped. The
// default waits on a condition variable; tests put in one that advances a
// ManualClock.
using TSensorWait = std::function<bool(uint32_t ms, std::stop_token stop)>;
TSensorWait DefaultSensorWait();

// The due-time arithmetic of the fixed-rate loop, on monotonic milliseconds:
// cycles follow one another at the interval measured from the previous due
// time; a cycle that overran starts the grid again from now, so missed
// cycles are skipped and never caught up.
class TFixedRateSchedule {
 public:
  // The first cycle is due one wait after now; returns the first sleep.
  uint64_t Start(uint64_t nowMs, uint32_t waitMs);
  // After a cycle that ended at nowMs: the sleep before the next one.
  uint64_t Next(uint64_t nowMs, uint32_t waitMs);
  uint64_t NextDueMs() const { return FNext; }

 private:
  uint64_t FNext = 0;
};

class TZRV_BaseSensorDevice;

class TZRV_BaseSensorThread {
 public:
  static constexpr uint32_t kDefaultWaitMs = 1000;

  // Starts at once; its first reading follows one wait after the start.
  TZRV_BaseSensorThread(TZRV_BaseSensorDevice& device, int32_t logId, uint32_t waitMs, TSensorWait wait);
  ~TZRV_BaseSensorThread();
  TZRV_BaseSensorThread(const TZRV_BaseSensorThread&) = delete;
  TZRV_BaseSensorThread& operator=(const TZRV_BaseSensorThread&) = delete;

  // Takes effect at the next cycle.
  void SetWaitMs(uint32_t ms);
  uint32_t GetWaitMs() const { return FWaitMs.load(); }
  // Asks the thread to end; a sleep in progress ends at once.
  void Terminate() { FThread.request_stop(); }
  // Terminate, then waits for the end. Not from the thread itself.
  void Stop();

 private:
  void Execute(std::stop_token stop);
  void Log(const std::string& text) const;

  TZRV_BaseSensorDevice& FDevice;
  const int32_t FLogId;
  const TSensorWait FWait;
  const std::string FName = "TZRV_BaseSensorThread";
  std::atomic<uint32_t> FWaitMs{kDefaultWaitMs};
  TFixedRateSchedule FSchedule;  // thread only
  std::jthread FThread;          // last: started when everything above exists
};

class TZRV_BaseSensorDevice {
 public:
  static constexpr uint32_t kRingBufferSize = 524288;
  static constexpr int32_t kChannels = 24;
  static constexpr int32_t kMaxSignals = 5;
  static constexpr uint16_t kStartHeaderWord = 0x0900;  // mode 0, rate index 9 = 1000 ms
  static constexpr int32_t kRateCount = 14;
  static constexpr std::array<int32_t, kRateCount> kIntervalLadder = {
      1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

  virtual ~TZRV_BaseSensorDevice();
  TZRV_BaseSensorDevice(const TZRV_BaseSensorDevice&) = delete;
  TZRV_BaseSensorDevice& operator=(const TZRV_BaseSensorDevice&) = delete;

  // ---- Virtual operations ----
  virtual void SetDebugLowLevel(bool on) { FDebugLowLevel.store(on); }
  virtual void SetDebugReport(bool on) { FDebugReport.store(on); }
  // Unit text and display centre of the temperature signal from the
  // application's temperature unit.
  virtual void UpdateTemperatureUnit() = 0;
  // Starts the thread (BaseOpenConnection). The error text, empty on success;
  // "Already open" while the thread runs. Subclasses check Param and prepare
  // their transport first.
  virtual std::string OpenConnection(const std::string& param) { return BaseOpenConnection(param); }
  // Stops the thread and waits for its end (BaseCloseConnection).
  virtual void CloseConnection() { BaseCloseConnection(); }
  // One reading, on the sensor thread.
  virtual void GenerateData() = 0;
  // Result code; Values holds one reading or is empty when none is waiting.
  virtual uint8_t GetReport(std::vector<double>& values);
  // When the sensor thread stored the reading GetReport took last (UTC ms).
  double GetReportArrivalUtcMs() const { return FBuffer->GetReadArrivalUtcMs(); }
  // Result 0, or Tavro_CmdIgnored for an unknown command or another length.
  virtual uint8_t SendCommand(const std::string& command);
  virtual void ReadRangeInfo(TAppSettings& settings, const std::string& prefix);
  virtual void SaveRangeInfo(TAppSettings& settings, const std::string& prefix);

  // ---- Debugging ----
  // Stores a changed folder and makes it the logger's exception folder.
  void SetDebugFolder(const std::string& folder);
  std::string GetDebugFolder() const;
  void SetLogLimit(TLogLimitType type, uint32_t sizeBytes);
  // On: the logger writes to debug folder + "Sensor_" + name + ".txt" (error-log
  // mode when errorLog); otherwise the file is closed. The error text, empty on
  // success. A name that could leave the folder is refused.
  std::string SetDebugFile(bool on, const std::string& name, bool errorLog);
  std::string GetLogFileName() const;
  int32_t GetLogId() const { return FLogId; }
  bool GetDebugReport() const { return FDebugReport.load(); }
  bool GetDebugLowLevel() const { return FDebugLowLevel.load(); }

  // ---- Rate ----
  // A ladder entry: header word := index x 256, thread wait := the entry,
  // true. Anything else changes nothing: false.
  bool SetInterval(int32_t ms);
  void SetWaitMs(uint32_t ms);
  int32_t GetIntervalMs() const;
  int32_t GetRateIndex() const { return FRateIndex.load(); }
  uint16_t GetHeaderWord() const { return FHeaderWord.load(); }
  TTavroHeader GetHeader() const { return TTavroHeader(FHeaderWord.load()); }
  // The interval-changed flag, cleared.
  bool TakeIntervalChanged() { return FIntervalChanged.exchange(false); }

  // ---- Signals and ranges ----
  int32_t GetChannelSignal(int32_t channel) const;
  // Signal 1..5; any other number gives signal 1.
  TSensorSignalInfo GetSignalInfo(int32_t signal) const;
  std::string GetSignalName(int32_t signal) const;
  std::string GetChannelSignalName(int32_t channel) const;
  std::string GetChannelUnit(int32_t channel) const;
  int32_t GetSignalCount() const;
  // Disabled zero range outside 1..24.
  TSensorRangeInfo GetRangeInfo(int32_t channel) const;
  // Channel 1..24: stores the range and writes range prefix + "RangeInfo_" +
  // channel into the application settings. Others are ignored.
  void SetRangeInfo(int32_t channel, const TSensorRangeInfo& range);

  // ---- State ----
  int32_t GetConnectionKind() const { return FConnectionKind; }
  int32_t GetActiveChannelCount() const { return FActiveChannelCount.load(); }
  int32_t GetMaxChannelCount() const { return FMaxChannelCount; }
  std::string GetErrorText() const;
  std::string GetLogName() const { return FLogName; }
  bool IsRunning() const;
  // Set when the thread ended on an exception: the device then produces no
  // readings until it is opened again, and the error text says why.
  bool ThreadFailed() const { return FThreadFailed.load(); }
  uint32_t BufferedBytes() const { return FBuffer->GetAmount(); }
  TTavro_Event& ReceiveEvent() { return *FEvent; }

  // Replaces the thread's sleep (tests); takes effect at the next open.
  void SetWaitFunction(TSensorWait wait);

 protected:
  // logName: the subclass's own ("TZRV_BaseSensorDevice" when empty);
  // settings: the application settings (null: the installed ones).
  TZRV_BaseSensorDevice(const std::string& logName, int32_t connectionKind,
                        std::shared_ptr<TZRVSettings> settings);
  // Stops the thread; first call in every subclass's destructor. Idempotent.
  void BaseDestroy();
  std::string BaseOpenConnection(const std::string& param);
  void BaseCloseConnection();
  // Writes one reading into the ring buffer; a reading that does not fit, or
  // of more than 24 values, is dropped (the latter with an error line).
  void AddReport(const std::vector<double>& values);

  // Set by the subclass's constructor.
  void SetSignals(const std::vector<TSensorSignalInfo>& signals);
  void SetChannelSignals(const std::vector<int32_t>& signals);
  void SetChannelCounts(int32_t count);
  void SetSignalUnit(int32_t signal, const std::string& unit, double displayCentre);

  void SetErrorText(const std::string& text);
  void SetStatus(uint8_t status) { FStatus.store(status); }
  uint8_t GetStatus() const { return FStatus.load(); }
  // Status := 0 when it is still expected; false when it changed meanwhile.
  bool ClearStatusIf(uint8_t expected) { return FStatus.compare_exchange_strong(expected, Tavro_No_Err); }
  // The application's temperature unit: 0 Celsius, else Fahrenheit.
  int32_t TempUnit() const;
  std::string TempUnitText() const;

  void Log(const std::string& text) const { LogInfo(FLogId, FLogName + text); }
  void LogErr(const std::string& text) const { LogError(FLogId, FLogName + text); }

 private:
  friend class TZRV_BaseSensorThread;
  // Called by the thread when a cycle threw.
  void ThreadEndedOnException(const std::string& text);
  std::unique_ptr<TZRV_BaseSensorThread> TakeThread();

  const int32_t FLogId;
  const std::string FLogName;
  const int32_t FConnectionKind;
  const std::shared_ptr<TZRVSettings> FSettings;
  std::atomic<bool> FDebugLowLevel{false};
  std::atomic<bool> FDebugReport{false};
  std::unique_ptr<TTavro_Event> FEvent;
  std::unique_ptr<TCircularBuffer> FBuffer;
  std::atomic<uint8_t> FStatus{Tavro_No_Err};
  std::atomic<bool> FThreadFailed{false};
  std::atomic<uint16_t> FHeaderWord{kStartHeaderWord};
  std::atomic<int32_t> FRateIndex{9};
  std::atomic<bool> FIntervalChanged{false};
  std::atomic<int32_t> FActiveChannelCount{0};
  int32_t FMaxChannelCount = 0;  // set once by the subclass's constructor

  mutable std::mutex FInfoLock;  // leaf lock over the fields below
  std::string FDebugFolder;
  std::string FErrorText;
  std::string FRangePrefix;
  std::array<TSensorRangeInfo, kChannels> FRanges{};
  std::vector<TSensorSignalInfo> FSignals;
  std::array<int32_t, kChannels> FChannelSignals{};

  mutable std::mutex FThreadLock;  // guards FThread and FWaitFunction; never held while joining
  TSensorWait FWaitFunction;
  std::unique_ptr<TZRV_BaseSensorThread> FThread;
  std::atomic<bool> FDestroyed{false};
};

// The demo sensor: six channels like the TCW122B-CM (two voltages, two
// temperatures, two humidities) computed from a seeded generator and a
// sawtooth, so that sessions, views, alarms and logs work without hardware.
class TZRV_DemoSensorDevice : public TZRV_BaseSensorDevice {
 public:
  static constexpr int32_t kChannelCount = 6;

  // seed: of the uniform generator (tests pass a fixed one).
  explicit TZRV_DemoSensorDevice(std::shared_ptr<TZRVSettings> settings, uint64_t seed);
  explicit TZRV_DemoSensorDevice(std::shared_ptr<TZRVSettings> settings);
  ~TZRV_DemoSensorDevice() override;

  void UpdateTemperatureUnit() override;
  void GenerateData() override;
  // The reading GenerateData stores, without storing it.
  std::vector<double> MakeReading();

 private:
  // Uniform in [0, 1) from the top 53 bits, the same on every machine.
  double NextRandom();

  std::mutex FGenLock;  // the generator and the sawtooth
  std::mt19937_64 FEngine;
  double FSawtooth = 0.0;
};

}  // namespace zrv
