// Clock alarms of one counter source. Each of the 24 channels may watch its
// frequency against a nominal value with a tolerance: a warning when the
// channel stays outside for Repeat samples in a row, an all-clear when it has
// been back inside for as many. A second test watches the reference itself:
// when every witness channel deviates the same way in the same sample, it is
// the reference that moved.
//
// The set only produces texts; its owner turns a non-empty Warnings into a
// message with code 41 (and, with LogAlarm, a warning line in the logs) and a
// non-empty OkTexts into a message with code 43.
//
// Threads: the counter's data store evaluates the set on the report thread
// while the main thread may copy a dialog's edit into it or read and save its
// settings, so every method takes the set's lock. Fields changed directly
// (through GetItem or the public fields) while another thread may evaluate
// are changed under Lock(); never call a method of the set while holding it.
// Lock order: a data store's lock, the set's lock, the settings store's lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/App_CommonTypes.h"

namespace zrv {

class TAppSettings;

struct TClockAlarmItem {
  static constexpr double kDefaultFreq = 10'000'000.0;
  static constexpr double kDefaultEps = 0.001;

  // Definition (the first seven fields): compared and copied by the set.
  int32_t Channel = 0;  // 1..24, kept in line with the source's channel table
  std::string Name;
  int32_t Color = 0;
  double Freq = kDefaultFreq;  // nominal frequency, Hz
  double Eps = kDefaultEps;    // tolerance on either side of Freq, Hz
  bool Alarm = false;          // frequency warnings for this channel
  bool RefAlarm = false;       // witness of the reference-clock test
  bool Active = false;         // Alarm or RefAlarm; only active channels are evaluated

  // Evaluation state, reset whenever the definition is read or copied.
  int32_t DeviationCount = 0;  // samples in a row outside the tolerance
  int32_t OkCount = 0;         // samples in a row inside while a warning stands
  // Monotonic milliseconds of this channel's last warning; none yet when empty.
  std::optional<int64_t> WarningTick;
  bool Warning = false;  // a frequency warning stands
  bool OkState = true;   // the channel is in its all-clear state

  void ResetState();
  // Outside Freq +- Eps; a value that is not a number never deviates.
  bool Deviates(double value) const { return value < Freq - Eps || value > Freq + Eps; }
};

class TClockAlarmDefs {
 public:
  static constexpr int32_t kChannels = 24;

  TClockAlarmDefs();
  TClockAlarmDefs(const TClockAlarmDefs&) = delete;
  TClockAlarmDefs& operator=(const TClockAlarmDefs&) = delete;

  // The item of a channel 1..24; throws std::out_of_range for any other.
  TClockAlarmItem& GetItem(int32_t channel);
  const TClockAlarmItem& GetItem(int32_t channel) const;

  // For direct changes of fields while another thread may evaluate the set.
  [[nodiscard]] std::unique_lock<std::mutex> Lock() const { return std::unique_lock(mutex_); }

  // Reads the 24 channel definitions and Repeat, Idle and LogAlarm under
  // Prefix; missing keys are written back with their defaults. Resets the
  // evaluation state.
  void ReadSettings(TAppSettings& settings, const std::string& prefix);
  // Writes everything under Prefix inside one update bracket and raises the
  // file's format version to at least 2.
  void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

  // Copies the definitions into dest and resets dest's evaluation state.
  // True when dest differed before the copy.
  bool CopyTo(TClockAlarmDefs& dest) const;
  bool IsEqual(const TClockAlarmDefs& other) const;

  // Evaluates one sample: values[i] is the newest frequency (Hz) of channel
  // i + 1 (entries past 24 are ignored). Warnings and okTexts are empty when
  // nothing is to be reported.
  void CheckValues(const TDoubleArray& values, std::string& warnings, std::string& okTexts);
  // True when channel is 1..24 and active and value is a number other than 0
  // outside Freq +- Eps. Changes no state.
  bool IsDeviation(int32_t channel, double value) const;

  // Definition of the whole set.
  int32_t Repeat = 5;     // samples in a row before a warning and before an all-clear
  int32_t Idle = 5;       // minutes between two warnings of one channel or of the reference
  bool LogAlarm = false;  // warnings also go into the log files

  // Reference-clock test; runs only with two or more witnesses.
  int32_t RefCount = 0;
  int32_t RefDeviationCount = 0;
  int32_t RefOkCount = 0;
  std::optional<int64_t> RefWarningTick;  // monotonic ms of the last reference warning
  bool RefWarning = false;
  bool RefOkState = true;

 private:
  bool IsEqualLocked(const TClockAlarmDefs& other) const;
  void ResetReferenceLocked();

  mutable std::mutex mutex_;
  std::array<TClockAlarmItem, kChannels> items_;
};

}  // namespace zrv
