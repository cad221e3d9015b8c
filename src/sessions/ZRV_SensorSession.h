// Sessions of environment sensors: TSensorSessionItem (session type 1: the
// demo sensor "DemoSensor" and the TCW122B-CM "TCW122B-CM: " + IPv4 address)
// and TLabJackSessionItem (type 2: "LabJack-T4: " + identifier). Unlike the
// instrument sessions a sensor session owns its device directly: OpenDevice
// creates it from the open string (prefixes compared with letter case), and
// every poll of the report thread (GetReport) takes one reading out of the
// device's ring buffer into the sensor store (TZRV_SensorDM), which runs the
// session's alarm check (CheckAlarm) and feeds the multi-sampler. The session
// keeps the warning settings (TSensorAlarm) and hands the per-channel alarm
// ranges to its device.
//
// Devices of their own units (SNMP, LabJack) are reached through a registry
// (RegisterSensorDevice) that the program fills at start-up; the demo sensor
// is there by default. An open string whose device class is not registered
// is refused with a message.
//
// Failures reach the operator once: a device that is lost (not connected, or
// its thread ended on an exception) closes the session with message 72; a
// run of failed readings gives message 21 once and its end message 23 once;
// single time-outs are only logged, a run of kTimeoutsBeforeReport is
// reported like a failure.
//
// Threads: GetReport, CheckAlarm and what they call run on the report thread;
// open, close, settings and commands on the main thread (CloseDevice also on
// the report thread after a lost device). The device is held by shared
// pointer behind FDeviceLock (a leaf lock), so a poll keeps the device it
// works with alive while the main thread reopens. FConnectionLock serialises
// OpenDevice and CloseDevice and is never taken by the sensor thread.
// FAlarmLock guards the warning settings, the per-channel counts and the time
// of the last warning. Lock order: FConnectionLock, the store's lock,
// FAlarmLock, then the device's own locks. No session lock is held while
// OnNotify runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/ZRV_SensorDM.h"
#include "sessions/App_Sessions.h"
#include "sessions/ZRV_SensorDevice.h"

namespace zrv {

// Warning settings of a sensor session; text form "3, 10, True".
struct TSensorAlarm {
  int32_t RepeatCount = 0;  // consecutive out-of-range readings before a warning
  int32_t IdleTime = 0;     // minutes before the next warning
  bool AddLog = false;      // warnings also go into the log files
};

std::string SensorAlarmToText(const TSensorAlarm& alarm);
// Exactly three parts split at ", " and two whole numbers, else false and
// alarm stays as it was. AddLog is "True" exactly.
bool SensorAlarmFromText(const std::string& text, TSensorAlarm& alarm);

// Message codes of the sensor sessions.
enum TSensorSessionMessage : int32_t {
  ssmIntervalChanged = 13,  // "I - Mode, Interval Settings Changed"
  ssmReadFailed = 21,       // "E - Reading Report Failed"
  ssmRunningAgain = 23,     // "I - Interrupted connection is running again"
  ssmSensorWarning = 42,    // "W - Sensor Supervisor Warning"
  ssmConnected = 71,        // "I - Connected, Disconnected"
  ssmConnectFailed = 72,    // "E - Connect Source Failed"
  ssmSendingCommand = 75,   // "I - Sending Command"
  ssmSendFailed = 76,       // "E - Send Command Failed"
};

// ---- Registry of sensor device classes ----
enum class TSensorDeviceClass : int32_t { Demo = 0, SNMP = 1, LabJack = 2 };
using TSensorDeviceFactory =
    std::function<std::shared_ptr<TZRV_BaseSensorDevice>(std::shared_ptr<TZRVSettings> settings)>;
// Installs the factory of a class (null restores the default: the demo
// sensor for Demo, none for the others). Main thread, at start-up (and tests).
void RegisterSensorDevice(TSensorDeviceClass cls, TSensorDeviceFactory factory);
// A new device of the class; null when none is registered.
std::shared_ptr<TZRV_BaseSensorDevice> CreateSensorDevice(TSensorDeviceClass cls,
                                                          std::shared_ptr<TZRVSettings> settings);

class TSensorSessionItem : public TSessionItem, public ISensorAlarmOwner {
 public:
  static constexpr const char* kDemoOpenString = "DemoSensor";
  static constexpr const char* kTCWPrefix = "TCW122B-CM: ";
  static constexpr const char* kLabJackPrefix = "LabJack-T4: ";
  static constexpr int32_t kTemperatureUnitOption = 4;
  static constexpr int32_t kTimeoutsBeforeReport = 3;

  TSensorSessionItem(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                     TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage);
  ~TSensorSessionItem() override;

  // ---- Overrides of TSessionItem ----
  // Colours and names of channels 1..24, saved under the key prefix.
  void SetChannelData(const TTavro_ChannelData& table) override;
  std::shared_ptr<TDataManagement> CreateDatamanager() override;
  // The device's interval while there is a device.
  int32_t GetIntervalMs() const override;
  void AddError(int32_t code, int32_t param, const std::string& text) override;
  void AddInfo(int32_t code, int32_t param, const std::string& text) override;
  void AddWarning(int32_t code, int32_t param, const std::string& text) override;
  // Bit 4: the temperature unit changed.
  void UpdateOptions(int32_t flags) override;
  // "Cmd " + text (message 75) when the device took the command.
  void SetCommand(const std::string& command, const std::string& text) override;
  // The device's log "Sensor_" + session letter + ".txt": 0 off, 1 error log,
  // 2 full log.
  std::string Debug(int32_t mode) override;
  void DebugFlags(bool report, bool lowLevel) override;
  void SetOpenParams(const std::string& openString, int32_t connectionType, TColor color,
                     const std::string& friendlyName) override;
  std::string OpenDevice() override;
  void CloseDevice(bool stopServer) override;
  bool GetReport() override;
  void ReadSettings(const std::string& prefix) override;
  void SaveSettings(const std::string& prefix) override;
  TSensorSessionItem* AsSensorSessionItem() override { return this; }

  // ---- ISensorAlarmOwner (the store, report thread) ----
  // Per channel of values (channel i + 1) with an enabled range: a reading
  // below Min or above Max (NaN is in range) counts up that channel's run; a
  // run of RepeatCount gives a warning unless one was given less than
  // IdleTime minutes before this reading. Text "Sensor warning on channel " +
  // n + ": " + value [+ ", " + n + ": " + value ...]; empty for none.
  std::string CheckAlarm(const std::vector<double>& values) override;
  bool AlarmAddLog() const override;
  void AddAlarmWarning(int32_t code, const std::string& text) override;

  // ---- Operations ----
  // True when the device took the command (message 76 otherwise).
  virtual bool SendCommand(const std::string& command);
  // Stores and saves the settings; the runs and the time of the last warning
  // start afresh. The sensor warnings dialog.
  void SetAlarmSettings(const TSensorAlarm& alarm);
  TSensorAlarm GetAlarmSettings() const;
  // The device's range of channel 1..24 (saved by the device).
  void SetRangeInfo(int32_t channel, const TSensorRangeInfo& range);
  // Closes the device, "Disconnect (missing QMJ)": no counter session is open.
  void SetTavromissing();

  bool NeedsCounter() const { return FNeedsCounter.load(); }
  bool CounterMissing() const { return FCounterMissing.load(); }
  std::shared_ptr<TZRV_BaseSensorDevice> GetDevice() const;
  std::shared_ptr<TZRV_SensorDM> GetSensorDM() const { return FSensorDM; }

 protected:
  // logName: a subclass's own log name.
  TSensorSessionItem(const std::string& logName, int32_t logId, uint32_t index,
                     std::shared_ptr<TZRVSettings> settings, TSessionNotifyEvent onNotify,
                     TSessionMessageEvent onMessage);

  // Prepares and opens device with param; on success it becomes the
  // session's device. The error text, empty on success. FConnectionLock held.
  std::string StartDevice(std::shared_ptr<TZRV_BaseSensorDevice> device, const std::string& param,
                          bool clearCounterMissing);
  // Stops and drops the current device. FConnectionLock held.
  void ReleaseDevice();
  // Refuses the open string (logged), the session stays closed.
  std::string OpenFailed(const std::string& openString, const std::string& error);

  std::mutex FConnectionLock;

 private:
  void Create(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
              TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage);
  void ReportAuswerten(TZRV_BaseSensorDevice& device, const std::vector<double>& values);
  void ThreadReport(const std::string& text);
  void NotifyDataReset(int32_t code);
  void ChannelCountChanged(int32_t code, int32_t value);
  // A failed reading: reported once per run of failures.
  void ReadingFailed(uint8_t code, const std::string& text);
  // A good reading: the end of a run of failures is reported once.
  void ReadingSucceeded();
  void DropDevice(const TZRV_BaseSensorDevice* device);

  TSessionNotifyEvent FOnNotify;
  TSessionMessageEvent FOnMessage;
  std::atomic<bool> FNeedsCounter{true};
  std::atomic<bool> FCounterMissing{false};
  std::atomic<bool> FDeviceLost{false};
  std::atomic<bool> FReadingFailed{false};
  int32_t FTimeouts = 0;  // report thread only

  mutable std::mutex FAlarmLock;
  TSensorAlarm FAlarm;
  std::array<int32_t, TDataManagement::kMaxChannels> FOutOfRange{};
  uint64_t FLastWarningMs = 0;  // 0: none yet

  std::shared_ptr<TZRV_SensorDM> FSensorDM;
  mutable std::mutex FDeviceLock;
  std::shared_ptr<TZRV_BaseSensorDevice> FDevice;
};

class TLabJackSessionItem : public TSensorSessionItem {
 public:
  TLabJackSessionItem(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                      TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage);
  ~TLabJackSessionItem() override;

  std::string OpenDevice() override;
};

}  // namespace zrv
