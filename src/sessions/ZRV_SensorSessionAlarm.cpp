// The sensor sessions' warning settings and alarm check, their persistence,
// and the registry of sensor device classes.
#include <array>
#include <utility>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ZRV_SensorSession.h"

namespace zrv {

namespace {

// Keeps the factories that sensor devices are created from, and decides when out-of-range readings
// become a warning. For each reading the alarm check compares the channels with the ranges held by
// the device, counts a run per channel and returns a text once a run is long enough and the idle
// time is over. FAlarmLock guards the runs, the settings and the time of the last warning. Loading
// and saving also pass the interval and the ranges between the settings and the device.
constexpr int64_t kMsPerMinute = 60000;

// A static inside a function is built on first use, so the registry can be used even while other
// source files are still initialising.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::array<TSensorDeviceFactory, 3>& Registry() {
  static std::array<TSensorDeviceFactory, 3> factories;
  return factories;
}

std::size_t Slot(TSensorDeviceClass cls) {
  return static_cast<std::size_t>(cls);
}

}  // namespace

// ---- Registry ----

void RegisterSensorDevice(TSensorDeviceClass cls, TSensorDeviceFactory factory) {
  // A negative class value turns into a huge slot number, so this one test refuses it too.
  if (Slot(cls) >= Registry().size()) return;
  std::lock_guard lock(RegistryLock());
  Registry()[Slot(cls)] = std::move(factory);
}

std::shared_ptr<TZRV_BaseSensorDevice> CreateSensorDevice(TSensorDeviceClass cls,
                                                          std::shared_ptr<TZRVSettings> settings) {
  if (Slot(cls) >= Registry().size()) return nullptr;
  // Copied under the lock and called after it is released, so a factory that uses the registry
  // itself does not block.
  TSensorDeviceFactory factory;
  {
    std::lock_guard lock(RegistryLock());
    factory = Registry()[Slot(cls)];
  }
  if (factory) return factory(std::move(settings));
  if (cls == TSensorDeviceClass::Demo) return std::make_shared<TZRV_DemoSensorDevice>(std::move(settings));
  return nullptr;
}

// ---- Alarm settings text ----

std::string SensorAlarmToText(const TSensorAlarm& alarm) {
  return std::to_string(alarm.RepeatCount) + ", " + std::to_string(alarm.IdleTime) + ", " +
         BoolToStr(alarm.AddLog);
}

bool SensorAlarmFromText(const std::string& text, TSensorAlarm& alarm) {
  std::vector<std::string> parts;
  SplitString(text, ", ", parts);
  if (parts.size() != 3) return false;
  // Filled separately, so a bad second number cannot leave alarm half changed.
  TSensorAlarm parsed;
  if (!TryStrToInt32(parts[0], parsed.RepeatCount) || !TryStrToInt32(parts[1], parsed.IdleTime)) return false;
  parsed.AddLog = parts[2] == "True";
  alarm = parsed;
  return true;
}

// ---- Alarm check (report thread) ----

std::string TSensorSessionItem::CheckAlarm(const std::vector<double>& values) {
  const auto device = GetDevice();
  if (!device) return {};
  const uint64_t now = GetTickMs();
  std::lock_guard lock(FAlarmLock);
  // Every channel of this reading is measured against the warning before it,
  // so two channels that go out together are told together.
  const uint64_t last = FLastWarningMs;
  // Widened to 64 bits first, as more than 35791 minutes would overflow 32. An IdleTime of 10
  // gives 600000: a reading 599999 ms after the warning is still idle, one at 600000 is not.
  const int64_t idleMs = int64_t{FAlarm.IdleTime} * kMsPerMinute;
  const bool idle = last != 0 && idleMs > 0 && static_cast<int64_t>(now - last) < idleMs;
  std::string text;
  for (std::size_t i = 0; i < values.size() && i < FOutOfRange.size(); ++i) {
    const auto channel = static_cast<int32_t>(i + 1);
    const TSensorRangeInfo range = device->GetRangeInfo(channel);
    if (!range.Enabled) continue;
    const double v = values[i];
    // Each channel keeps its own run: an in-range channel does not end the
    // run of another.
    if (!(v < range.Min || v > range.Max)) {
      FOutOfRange[i] = 0;
      continue;
    }
    ++FOutOfRange[i];
    // With a RepeatCount of 3 the first two readings stop here and the third goes on; 0 and 1 both
    // let the first one through.
    if (FAlarm.RepeatCount > FOutOfRange[i]) continue;
    // The run is kept, so a channel that stays out of range warns with the first reading after the
    // idle time.
    if (idle) continue;
    text += (text.empty() ? "Sensor warning on channel " : ", ") + std::to_string(channel) + ": " +
            FloatToNumberText(v);
    // The next warning of this channel needs a full run again.
    FOutOfRange[i] = 0;
  }
  // 0 means that no warning was given yet, so a tick of 0 is stored as 1.
  if (!text.empty()) FLastWarningMs = now == 0 ? 1 : now;
  return text;
}

bool TSensorSessionItem::AlarmAddLog() const {
  std::lock_guard lock(FAlarmLock);
  return FAlarm.AddLog;
}

void TSensorSessionItem::AddAlarmWarning(int32_t code, const std::string& text) {
  AddWarning(code, 0, text);
}

void TSensorSessionItem::SetAlarmSettings(const TSensorAlarm& alarm) {
  {
    std::lock_guard lock(FAlarmLock);
    FAlarm = alarm;
    FOutOfRange.fill(0);
    FLastWarningMs = 0;
  }
  if (FSettings) FSettings->WriteString(Key("Alarm"), SensorAlarmToText(alarm));
}

TSensorAlarm TSensorSessionItem::GetAlarmSettings() const {
  std::lock_guard lock(FAlarmLock);
  return FAlarm;
}

void TSensorSessionItem::SetRangeInfo(int32_t channel, const TSensorRangeInfo& range) {
  if (const auto device = GetDevice()) device->SetRangeInfo(channel, range);
}

// ---- Settings ----

void TSensorSessionItem::ReadSettings(const std::string& prefix) {
  Log(".ReadSettings");
  SetKeyPrefix(prefix);
  if (FSettings) {
    TSensorAlarm alarm = GetAlarmSettings();
    // Missing or malformed text leaves the current settings in force.
    if (SensorAlarmFromText(FSettings->ReadString(prefix + "Alarm", ""), alarm)) {
      std::lock_guard lock(FAlarmLock);
      FAlarm = alarm;
    }
  }
  TSessionItem::ReadSettings(prefix);
  const auto device = GetDevice();
  if (!device) return;
  device->SetInterval(FIntervalMs.load());
  if (FSettings) device->ReadRangeInfo(*FSettings, prefix);
}

void TSensorSessionItem::SaveSettings(const std::string& prefix) {
  if (!FSettings) return;
  TAppSettingsUpdate bracket(*FSettings);
  Log(".SaveSettings");
  const auto device = GetDevice();
  // Taken over before the base class saves, so that the session holds the interval the device
  // really uses.
  if (device) SetIntervalMs(device->GetIntervalMs());
  FSettings->WriteString(prefix + "Alarm", SensorAlarmToText(GetAlarmSettings()));
  TSessionItem::SaveSettings(prefix);
  if (device) device->SaveRangeInfo(*FSettings, prefix);
}

}  // namespace zrv
