// The data store of a sensor session: the readings of up to 24 sensor
// channels in rings of 2048 values (all written at the value ring's write
// index), the newest reading, and the sensor's measurement header. After every
// stored reading it hands the reading to the multi-sampler as one string of
// 26-character fields and runs the session's alarm check; a warning goes to
// the session (message 42) and, when the session's warnings go to the logs,
// into the logs of this source after the reading's string.
//
// The session is reached through ISensorAlarmOwner, which the session sets on
// its store and clears before it goes away (sessions sit above this layer).
//
// Threads: AddValues and AdvanceIndex run on the report thread (AddValues
// without values also on the main thread after a rate command); views call
// GetValues and GetLastValues on the main thread. The rings, the newest values
// and the header are used under the store's lock; the report thread holds it
// for a whole reading, alarm check and multi-sampler included (lock order: the
// store, the owner's lock, then the multi-sampler's). The owner is called
// under FOwnerLock, so clearing it waits for a check in progress.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "data/App_DataManagement.h"
#include "foundation/Format.h"

namespace zrv {

// What the sensor store asks of its session after every stored reading.
class ISensorAlarmOwner {
 public:
  virtual ~ISensorAlarmOwner() = default;
  // The warning text for the newest values of channels 1..n; empty for none.
  virtual std::string CheckAlarm(const std::vector<double>& values) = 0;
  // Whether warnings also go into the log files.
  virtual bool AlarmAddLog() const = 0;
  // Hands a warning to the operator (the session's AddWarning).
  virtual void AddAlarmWarning(int32_t code, const std::string& text) = 0;
};

class TZRV_SensorDM : public TDataManagement {
 public:
  static constexpr int32_t kAlarmWarningCode = 42;  // "W - Sensor Supervisor Warning"
  static constexpr std::size_t kFieldWidth = 26;

  TZRV_SensorDM(int32_t logId, int32_t sessionIndex, bool isCopy);
  ~TZRV_SensorDM() override;

  // Stores one reading (values of channels 1..n, at most 24) under the
  // header word. A changed header resets the store before the reading is
  // stored, so the reading survives the reset. Without values only the
  // header is taken (a rate command).
  // ArrivalUtcMs: when the sensor thread read it (UTC ms, NaN unknown).
  void AddValues(const std::vector<double>& values, uint16_t headerWord,
                 double arrivalUtcMs = std::numeric_limits<double>::quiet_NaN());
  // For hsNone: the value string to the multi-sampler, the alarm check, then
  // the base step.
  void AdvanceIndex(THorizontalScale kind) override;

  // Count values of channel 1..24 from ring index startIndex on; at the
  // newest value the rest repeats it. Empty for a channel outside 1..24, a
  // count of 0 or less, and a start index that holds no value.
  std::vector<double> GetValues(int32_t channel, int32_t startIndex, int32_t count) const;
  // The newest value of channels 1..channel count.
  std::vector<double> GetLastValues() const;

  // Null clears; waits for a check in progress.
  void SetAlarmOwner(ISensorAlarmOwner* owner);

  // The fields of values: each in fixed notation with two decimals and at
  // most five significant digits, right-aligned in 26 characters.
  static std::string ValueString(const std::vector<double>& values, const TFormatSettings& fs);

 private:
  // The log number format of the application settings (default without).
  static TFormatSettings LogFormat();

  std::array<std::array<double, kRingSize>, kMaxChannels> FRings{};  // under FLock
  std::array<double, kMaxChannels> FNewest{};                        // under FLock
  mutable std::mutex FOwnerLock;
  ISensorAlarmOwner* FOwner = nullptr;                              // under FOwnerLock
  double FArrivalUtcMs = std::numeric_limits<double>::quiet_NaN();  // of the reading being stored
};

}  // namespace zrv
