/*
 * Stores sensor readings by channel and passes them on to the session's alarm check and the
 * multi-sampler. AddValues writes at the current write index without moving it; AdvanceIndex then
 * reads that slot back, publishes it and lets the base class step on only at the end. GetValues
 * and GetLastValues copy values out under the same lock, so a reader sees a whole reading or none
 * of it.
 */
#include "data/ZRV_SensorDM.h"

#include <algorithm>

#include "data/MultiSamplerLink.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {

TZRV_SensorDM::TZRV_SensorDM(int32_t logId, int32_t sessionIndex, bool isCopy)
    : TDataManagement(logId, sessionIndex, isCopy, "TZRV_SensorDM", TDeferCreate{}) {
  LogLine(".Create");
  // Called from this body, so the rings and the newest values are already initialised when it
  // runs.
  BaseCreate();
}

TZRV_SensorDM::~TZRV_SensorDM() = default;

TFormatSettings TZRV_SensorDM::LogFormat() {
  const auto settings = GetZRVSettings();
  return settings ? settings->FormatSettingsLog() : DefaultFormatSettings();
}

std::string TZRV_SensorDM::ValueString(const std::vector<double>& values, const TFormatSettings& fs) {
  std::string text;
  text.reserve(values.size() * kFieldWidth);
  for (double v : values) {
    const std::string field = FloatToStrFixed(v, 5, 2, fs);
    // A text of 5 characters gets 21 blanks in front. The test also keeps the unsigned subtraction
    // from wrapping for a text longer than 26, which goes in uncut.
    if (field.size() < kFieldWidth) text.append(kFieldWidth - field.size(), ' ');
    text += field;
  }
  return text;
}

void TZRV_SensorDM::SetAlarmOwner(ISensorAlarmOwner* owner) {
  std::lock_guard lock(FOwnerLock);
  FOwner = owner;
}

void TZRV_SensorDM::AddValues(const std::vector<double>& values, uint16_t headerWord, double arrivalUtcMs) {
  auto guard = Guard();
  FArrivalUtcMs = arrivalUtcMs;
  // The header first: a changed header empties the store, and the reading
  // that brought it must be the first entry afterwards, not wiped with the
  // old ones.
  if (BaseSetHeader(headerWord)) {
    MultiSamplerLink()->UpdateSession(GetSessionIndex(), GetSessIsCopy(), seMeasurementChanged, "");
  }
  if (values.empty()) return;
  std::size_t n = values.size();
  if (n > static_cast<std::size_t>(kMaxChannels)) {
    LogErrorLine(".AddValues " + std::to_string(n) + " values, only 24 kept");
    n = kMaxChannels;
  }
  // Read only after the header step, because a reset of the store may move the write index.
  const auto w = static_cast<std::size_t>(GetWriteIndex(hsNone));
  for (std::size_t i = 0; i < n; ++i) {
    FRings[i][w] = values[i];
    FNewest[i] = values[i];
  }
  const int32_t old = GetChannelCount();
  // The count has to be set before AdvanceIndex, which publishes that many channels. Going from 0
  // to 8 channels, say, posts no event.
  if (BaseSetChannelCount(static_cast<int32_t>(n)) && old > 0) {
    MultiSamplerLink()->UpdateSession(GetSessionIndex(), GetSessIsCopy(), seHeaderChanged, "");
  }
  AdvanceIndex(hsNone);
}

void TZRV_SensorDM::AdvanceIndex(THorizontalScale kind) {
  if (kind != hsNone) {
    TDataManagement::AdvanceIndex(kind);
    return;
  }
  // AddValues calls in with its guard held, so the same thread must be able to take this lock
  // twice.
  auto guard = Guard();
  const auto n = static_cast<std::size_t>(GetChannelCount());
  const auto w = static_cast<std::size_t>(GetWriteIndex(hsNone));
  std::vector<double> written(n);
  std::vector<double> newest(n);
  for (std::size_t i = 0; i < n; ++i) {
    written[i] = FRings[i][w];
    newest[i] = FNewest[i];
  }
  const std::string text = ValueString(written, LogFormat());

  // Both outlive FOwnerLock, because the multi-sampler is called after its release. Without an
  // owner they stay empty and false, and the reading is still passed on.
  std::string alarm;
  bool addLog = false;
  {
    std::lock_guard lock(FOwnerLock);
    if (FOwner != nullptr) {
      alarm = FOwner->CheckAlarm(newest);
      if (!alarm.empty()) {
        FOwner->AddAlarmWarning(kAlarmWarningCode, alarm);
        addLog = FOwner->AlarmAddLog();
      }
    }
  }
  const auto link = MultiSamplerLink();
  link->SetSessionArrival(GetSessionIndex(), GetSessIsCopy(), FArrivalUtcMs);
  link->AddString(GetSessionIndex(), GetSessIsCopy(), text, -1);
  if (addLog) link->BaseAddWarning(GetSessionIndex(), GetSessIsCopy(), alarm);
  TDataManagement::AdvanceIndex(kind);
}

std::vector<double> TZRV_SensorDM::GetValues(int32_t channel, int32_t startIndex, int32_t count) const {
  if (channel < 1 || channel > kMaxChannels || count <= 0) return {};
  if (startIndex < 0 || startIndex >= kRingSize) return {};
  auto guard = std::unique_lock(FLock);
  const int32_t held = GetRingCount(hsNone);
  const int32_t oldest = GetRingStart(hsNone);
  // With the oldest value at 2000, start index 10 lies 58 places on in the ring of 2048: valid
  // with 100 values held, empty with 50.
  if (held <= 0 || WrapIndex(startIndex, -oldest) >= held) return {};
  const int32_t newestIndex = WrapIndex(GetWriteIndex(hsNone), -1);
  const auto& ring = FRings[static_cast<std::size_t>(channel - 1)];
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(count));
  int32_t index = startIndex;
  for (int32_t k = 0; k < count; ++k) {
    out.push_back(ring[static_cast<std::size_t>(index)]);
    // Three values asked for from the newest on give it three times but only two log lines.
    if (k + 1 == count) break;
    // The newest value repeats: past it lie the oldest values (full ring) or
    // none at all.
    if (index != newestIndex) {
      index = WrapIndex(index, 1);
    } else {
      LogLine(".GetValues last index=" + std::to_string(index) + " -> keep it");
    }
  }
  return out;
}

std::vector<double> TZRV_SensorDM::GetLastValues() const {
  auto guard = std::unique_lock(FLock);
  const auto n = static_cast<std::size_t>(std::clamp(GetChannelCount(), 0, kMaxChannels));
  return std::vector<double>(FNewest.begin(), FNewest.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace zrv
