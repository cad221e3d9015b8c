#include "data/ClockAlarm.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "foundation/App_Settings.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

constexpr int64_t kMsPerMinute = 60'000;

// Counters of consecutive samples stop at the top instead of overflowing: a
// channel that deviates for good at 1 kHz would pass 2^31 in 25 days.
void CountUp(int32_t& counter) {
  if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

// A new warning waits for the idle time after the previous one. 64-bit
// monotonic milliseconds, so the gate never sticks after a counter wrap.
bool IdlePassed(const std::optional<int64_t>& lastTick, int64_t now, int64_t idleMs) {
  return !lastTick || now - *lastTick >= idleMs;
}

void AppendChannel(std::string& text, const char* head, int32_t channel) {
  text += text.empty() ? head : ", ";
  text += std::to_string(channel);
}

void AppendReference(std::string& text, const char* what) {
  if (!text.empty()) text += " -> ";
  text += what;
}

// ---- settings ---------------------------------------------------------------

std::string DefKey(const std::string& prefix, int32_t channel) {
  return prefix + "Alarm_Def" + std::to_string(channel);
}

// "Freq, Eps, Alarm, RefAlarm", the numbers in the settings file's float format.
std::string DefinitionText(double freq, double eps, bool alarm, bool refAlarm, const TFormatSettings& fs) {
  return FloatToStrGeneral(freq, fs) + ", " + FloatToStrGeneral(eps, fs) + ", " + BoolToStr(alarm) + ", " +
         BoolToStr(refAlarm);
}

// Either '.' or ',' is taken as the decimal separator.
bool ParseNumber(const std::string& text, double& value) {
  TFormatSettings dot;
  dot.DecimalSeparator = '.';
  dot.ThousandSeparator = '\0';
  return TryStrToFloat(ChangeDecimalSeparator(text, '.'), value, dot);
}

// Too few parts give the defaults; a part that is no number ends the parsing,
// the fields after it keeping what they held.
void ParseDefinition(const std::string& text, TClockAlarmItem& item) {
  std::vector<std::string> parts;
  SplitString(text, ", ", parts);
  if (parts.size() < 4) {
    item.Freq = TClockAlarmItem::kDefaultFreq;
    item.Eps = TClockAlarmItem::kDefaultEps;
    item.Alarm = false;
    item.RefAlarm = false;
    return;
  }
  if (!ParseNumber(parts[0], item.Freq)) return;
  if (!ParseNumber(parts[1], item.Eps)) return;
  item.Alarm = parts[2] == "True";
  item.RefAlarm = parts[3] == "True";
}

// Files of format version 1 and lower kept each field under a key of its own.
void ReadOldDefinition(TAppSettings& settings, const std::string& key, TClockAlarmItem& item) {
  try {
    item.Freq = settings.ReadFloat(key + "_Freq", TClockAlarmItem::kDefaultFreq);
  } catch (const ESettingsConvertError&) {
    // A value that is no number keeps the field as it was.
  }
  try {
    item.Eps = settings.ReadFloat(key + "_Eps", TClockAlarmItem::kDefaultEps);
  } catch (const ESettingsConvertError&) {
  }
  item.Alarm = settings.ReadBool(key + "_Alarm", false);
  item.RefAlarm = settings.ReadBool(key + "_RefAlarm", false);
}

int32_t ReadIntegerOr(TAppSettings& settings, const std::string& name, int32_t def) {
  try {
    return settings.ReadInteger(name, def);
  } catch (const ESettingsConvertError&) {
    return def;
  }
}

// Closes the bracket also when a write throws.
class UpdateBracket {
 public:
  explicit UpdateBracket(TAppSettings& settings) : settings_(settings) { settings_.BeginUpdate(); }
  ~UpdateBracket() { settings_.EndUpdate(); }
  UpdateBracket(const UpdateBracket&) = delete;
  UpdateBracket& operator=(const UpdateBracket&) = delete;

 private:
  TAppSettings& settings_;
};

}  // namespace

void TClockAlarmItem::ResetState() {
  DeviationCount = 0;
  OkCount = 0;
  WarningTick.reset();
  Warning = false;
  OkState = true;
}

TClockAlarmDefs::TClockAlarmDefs() {
  for (int32_t i = 0; i < kChannels; ++i) items_[static_cast<std::size_t>(i)].Channel = i + 1;
}

TClockAlarmItem& TClockAlarmDefs::GetItem(int32_t channel) {
  if (channel < 1 || channel > kChannels) {
    throw std::out_of_range("TClockAlarmDefs.GetItem: channel " + std::to_string(channel));
  }
  return items_[static_cast<std::size_t>(channel - 1)];
}

const TClockAlarmItem& TClockAlarmDefs::GetItem(int32_t channel) const {
  return const_cast<TClockAlarmDefs*>(this)->GetItem(channel);
}

void TClockAlarmDefs::ResetReferenceLocked() {
  RefCount = static_cast<int32_t>(
      std::count_if(items_.begin(), items_.end(), [](const TClockAlarmItem& item) { return item.RefAlarm; }));
  RefDeviationCount = 0;
  RefOkCount = 0;
  RefWarningTick.reset();
  RefWarning = false;
  RefOkState = true;
}

void TClockAlarmDefs::CheckValues(const TDoubleArray& values, std::string& warnings, std::string& okTexts) {
  warnings.clear();
  okTexts.clear();
  std::lock_guard lock(mutex_);
  const int64_t now = GetClock().MonotonicMs();
  const int64_t idleMs = int64_t{Idle} * kMsPerMinute;
  // A warning needs at least one deviating sample and an all-clear at least
  // one good one; below 1 every sample would raise an all-clear.
  const int32_t repeat = std::max(Repeat, 1);

  bool low = false;
  bool high = false;
  int32_t deviatingWitnesses = 0;
  const std::size_t count = std::min(values.size(), items_.size());
  for (std::size_t i = 0; i < count; ++i) {
    TClockAlarmItem& item = items_[i];
    if (!item.Active) continue;
    const int32_t channel = static_cast<int32_t>(i) + 1;
    const double v = values[i];
    const bool deviates = item.Deviates(v);
    if (deviates) {
      CountUp(item.DeviationCount);
      if (v < item.Freq - item.Eps) {
        low = true;
      } else {
        high = true;
      }
      if (item.RefAlarm) ++deviatingWitnesses;
      item.OkState = false;
      item.OkCount = 0;
    } else {
      item.DeviationCount = 0;
      if (item.Warning) CountUp(item.OkCount);
    }

    if (deviates && item.Alarm && !item.Warning && item.DeviationCount >= repeat &&
        IdlePassed(item.WarningTick, now, idleMs)) {
      AppendChannel(warnings, "Frequency warning on channel ", channel);
      item.Warning = true;
      item.WarningTick = now;
      item.OkCount = 0;
    } else if (item.OkCount >= repeat) {
      AppendChannel(okTexts, "Frequency ok on channel ", channel);
      item.OkState = true;
      item.Warning = false;
      item.OkCount = 0;
    }
  }

  if (RefCount < 2) return;
  // Every witness deviated, and no active channel went the other way.
  if (deviatingWitnesses >= RefCount && low != high) {
    CountUp(RefDeviationCount);
    RefOkState = false;
    RefOkCount = 0;
  } else {
    RefDeviationCount = 0;
    if (RefWarning) CountUp(RefOkCount);
  }
  if (RefDeviationCount >= repeat && !RefWarning && IdlePassed(RefWarningTick, now, idleMs)) {
    AppendReference(warnings, "Reference clock warning");
    RefWarning = true;
    RefWarningTick = now;
    RefOkCount = 0;
  } else if (RefOkCount >= repeat) {
    AppendReference(okTexts, "Reference clock ok");
    RefOkState = true;
    RefWarning = false;
    RefOkCount = 0;
  }
}

bool TClockAlarmDefs::IsDeviation(int32_t channel, double value) const {
  if (channel < 1 || channel > kChannels || value == 0.0) return false;
  std::lock_guard lock(mutex_);
  const TClockAlarmItem& item = items_[static_cast<std::size_t>(channel - 1)];
  return item.Active && item.Deviates(value);
}

bool TClockAlarmDefs::IsEqualLocked(const TClockAlarmDefs& other) const {
  if (Repeat != other.Repeat || Idle != other.Idle || LogAlarm != other.LogAlarm) return false;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TClockAlarmItem& a = items_[i];
    const TClockAlarmItem& b = other.items_[i];
    if (a.Channel != b.Channel || a.Name != b.Name || a.Color != b.Color || a.Freq != b.Freq ||
        a.Eps != b.Eps || a.Alarm != b.Alarm || a.RefAlarm != b.RefAlarm) {
      return false;
    }
  }
  return true;
}

bool TClockAlarmDefs::IsEqual(const TClockAlarmDefs& other) const {
  if (&other == this) return true;
  std::scoped_lock lock(mutex_, other.mutex_);
  return IsEqualLocked(other);
}

bool TClockAlarmDefs::CopyTo(TClockAlarmDefs& dest) const {
  if (&dest == this) return false;
  std::scoped_lock lock(mutex_, dest.mutex_);
  const bool changed = !IsEqualLocked(dest);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TClockAlarmItem& from = items_[i];
    TClockAlarmItem& to = dest.items_[i];
    to.Channel = from.Channel;
    to.Name = from.Name;
    to.Color = from.Color;
    to.Freq = from.Freq;
    to.Eps = from.Eps;
    to.Alarm = from.Alarm;
    to.RefAlarm = from.RefAlarm;
    to.Active = from.Alarm || from.RefAlarm;
    to.ResetState();
  }
  dest.Repeat = Repeat;
  dest.Idle = Idle;
  dest.LogAlarm = LogAlarm;
  dest.ResetReferenceLocked();
  return changed;
}

void TClockAlarmDefs::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  // Read into a copy, so the report thread is never held up by the settings.
  std::array<TClockAlarmItem, kChannels> items;
  {
    std::lock_guard lock(mutex_);
    items = items_;
  }
  // A file whose version was raised by our own save but not yet written still
  // names the old version: the new key tells that the new format is there.
  const bool newFormat = settings.GetIniVersion() >= 2 || settings.HasKey(DefKey(prefix, 1));
  const TFormatSettings fs = settings.FormatSettings();
  const std::string defaultText =
      DefinitionText(TClockAlarmItem::kDefaultFreq, TClockAlarmItem::kDefaultEps, false, false, fs);
  for (int32_t n = 1; n <= kChannels; ++n) {
    TClockAlarmItem& item = items[static_cast<std::size_t>(n - 1)];
    if (newFormat) {
      ParseDefinition(settings.ReadString(DefKey(prefix, n), defaultText), item);
    } else {
      ReadOldDefinition(settings, DefKey(prefix, n), item);
    }
  }
  const int32_t repeat = ReadIntegerOr(settings, prefix + "Alarm_Repeat", 5);
  const int32_t idle = ReadIntegerOr(settings, prefix + "Alarm_Idle", 5);
  const bool logAlarm = settings.ReadBool(prefix + "Alarm_LogAlarm", false);

  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    TClockAlarmItem& to = items_[i];
    // The session may have renamed a channel meanwhile: take only what was read.
    to.Freq = items[i].Freq;
    to.Eps = items[i].Eps;
    to.Alarm = items[i].Alarm;
    to.RefAlarm = items[i].RefAlarm;
    to.Active = to.Alarm || to.RefAlarm;
    to.ResetState();
  }
  Repeat = repeat;
  Idle = idle;
  LogAlarm = logAlarm;
  ResetReferenceLocked();
}

void TClockAlarmDefs::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
  const TFormatSettings fs = settings.FormatSettings();
  std::vector<std::string> texts;
  int32_t repeat = 0;
  int32_t idle = 0;
  bool logAlarm = false;
  {
    // Only the texts are built under the lock: the save itself may write the file.
    std::lock_guard lock(mutex_);
    for (const TClockAlarmItem& item : items_) {
      texts.push_back(DefinitionText(item.Freq, item.Eps, item.Alarm, item.RefAlarm, fs));
    }
    repeat = Repeat;
    idle = Idle;
    logAlarm = LogAlarm;
  }
  UpdateBracket bracket(settings);
  // Take the file's version in first, so that raising never lowers it.
  settings.GetIniVersion();
  settings.RaiseIniVersion(2);
  for (int32_t n = 1; n <= kChannels; ++n) {
    settings.WriteString(DefKey(prefix, n), texts[static_cast<std::size_t>(n - 1)]);
  }
  settings.WriteInteger(prefix + "Alarm_Repeat", repeat);
  settings.WriteInteger(prefix + "Alarm_Idle", idle);
  settings.WriteBool(prefix + "Alarm_LogAlarm", logAlarm);
}

}  // namespace zrv
