// FHR (high-resolution) settings of a counter: the device's report 0x7902
// taken into the QMJ store, the clock alarms and the nominal frequencies, the
// entries served to dialogs and windows, and changes sent to the device.
//
// The settings are replaced as a whole on the report thread and read on the
// main thread: FFHRLock guards them, and readers get copies.
#include <string>

#include "data/MultiSamplerLink.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {

namespace {

constexpr std::size_t kFHRReportPrefix = 6;  // "7902; "
constexpr int32_t kFHRChangedMessage = 101;

}  // namespace

void TTavroSessionItem::AddDeviceFHRData(const std::string& text) {
  Log(".AddDeviceFHRData: " + text);
  const std::string body = text.size() > kFHRReportPrefix ? text.substr(kFHRReportPrefix) : std::string();
  TFHRSettings parsed;
  parsed.FormatSettings = FSettings ? FSettings->FormatSettingsLog() : DefaultFormatSettings();
  if (!parsed.FromText(body)) {
    LogErr(".AddDeviceFHRData: failed " + parsed.ErrorText);
    ResetWaitFHRData();
    return;
  }
  const std::string written = parsed.ToText();
  if (written != body) Log(".AddDeviceFHRData: changed " + written);
  parsed.UpdateFactors();
  const bool changed = FQMJData && FQMJData->AddFHRData(parsed);
  {
    std::lock_guard lock(FFHRLock);
    FFHRSettings = parsed;
  }
  ResetWaitFHRData();

  if (FQMJData && GetClockAlarmDefs()) {
    const std::shared_ptr<TClockAlarmDefs> defs = GetClockAlarmDefs();
    for (int32_t n = 1; n <= kChannels; ++n) {
      const double nominal = FQMJData->GetNom_Frequ(n);
      if (nominal == 0) continue;
      const auto lock = defs->Lock();
      defs->GetItem(n).Freq = nominal;
    }
  }
  if (!changed) return;
  UpdateNominalFrequencies();
  AddSync(CSyncFHRData, 0, 0, this);
  if (FQMJData && FQMJData->GetAddLogStrings()) {
    MultiSamplerLink()->UpdateSession(static_cast<int32_t>(GetIndex()), IsCopy(), seFHRChanged, "");
  }
  if (FFHRSeen.exchange(true)) AddInfo(kFHRChangedMessage, 0, "FHR Data changed");
}

TFHRChannel TTavroSessionItem::GetFHRChannelSettings(int32_t channel) const {
  if (channel < 1 || channel > kChannels) return TFHRChannel{};
  std::lock_guard lock(FFHRLock);
  return FFHRSettings.Channel[static_cast<std::size_t>(channel - 1)];
}

TFHRSettings TTavroSessionItem::GetFHRSettings() const {
  std::lock_guard lock(FFHRLock);
  return FFHRSettings;
}

bool TTavroSessionItem::IsFHRSettingsChanged(const TFHRSettings& settings) const {
  std::lock_guard lock(FFHRLock);
  return !settings.IsEqual(FFHRSettings);
}

void TTavroSessionItem::SetFHRSettings(const TFHRSettings& settings) {
  const std::string text = settings.ToText();
  Log(".SetFHRSettings " + text);
  if (!IsFHRSettingsChanged(settings)) {
    Log(".SetFHRSettings no changes");
    return;
  }
  Log(".SetFHRSettings changed -> transmit to device=" + text);
  if (Api().Multi_SetFHRDataString(GetMultiID(), text) != mrOk) {
    LogErr(".SetFHRSettings transmit to device failed");
  }
}

void TTavroSessionItem::UpdateNominalFrequencies() {
  if (!FSerialNumberRead.load()) {
    Log(".UpdateNominalFrequencies: serial number unknown");
    return;
  }
  TTavro_SessionItem::UpdateNominalFrequencies();
}

}  // namespace zrv
