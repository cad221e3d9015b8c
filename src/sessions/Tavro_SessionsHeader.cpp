// The data header (mode, rate, interval) and the device time: the date-time
// of the device's millisecond 0, shared by every session of one device
// through the device information of its serial number.
//
// All of it runs on the report thread, except UpdateOptions (main thread).
// Device times are int64 milliseconds throughout; a date-time that is not a
// finite day number of the years 1..9999 is never taken as a start.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "data/MultiSamplerLink.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "sessions/Tavro_Sessions.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {

namespace {

constexpr double kMsPerDay = 86400000.0;
constexpr double kFirstDay = -693593.0;  // 0001-01-01
constexpr double kLastDay = 2958466.0;   // 10000-01-01
constexpr int64_t kPlausibilityToleranceMs = 2000;
constexpr int32_t kRoundingFirmware = 110;  // firmware above it stamps on the interval grid
constexpr int32_t kOptionTimeZone = 0x20;

bool PlausibleDateTime(double dateTime) {
  return std::isfinite(dateTime) && dateTime >= kFirstDay && dateTime < kLastDay;
}

// Offset of the local zone from UTC in days at the moment utc (TDateTime).
double LocalOffsetDays(double utc) {
  const auto secs = static_cast<time_t>(std::floor(DateTimeToUnix(utc)));
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return 0.0;
  return static_cast<double>(local.tm_gmtoff) / 86400.0;
}

double UtcToLocal(double utc) {
  return PlausibleDateTime(utc) ? utc + LocalOffsetDays(utc) : NAN;
}

double LocalToUtc(double local) {
  if (!PlausibleDateTime(local)) return NAN;
  // The offset belongs to the UTC moment; one correction step finds it also
  // next to a change of daylight saving time.
  const double guess = local - LocalOffsetDays(local);
  return local - LocalOffsetDays(guess);
}

}  // namespace

// ---- Data header ----

uint8_t TTavro_SessionItem::HeaderMode() const {
  std::lock_guard lock(FStateLock);
  return FHeader && FHeader->ModeValid() ? FHeader->Mode() : kNoMode;
}

bool TTavro_SessionItem::IsAverageMode() {
  const uint8_t mode = HeaderMode();
  return mode == 1 || mode == 3 || mode == 5;
}

bool TTavro_SessionItem::HasFrequency() {
  const uint8_t mode = HeaderMode();
  return mode <= 3 || mode == 6;
}

bool TTavro_SessionItem::HasPhaseResidual() {
  const uint8_t mode = HeaderMode();
  return mode <= 1 || mode == 6;
}

bool TTavro_SessionItem::HasPhaseDifference() {
  const uint8_t mode = HeaderMode();
  return mode <= 1 || (mode >= 4 && mode <= 6);
}

void TTavro_SessionItem::SetDataHeader(uint16_t word, bool notify, bool /*fromHeaderReport*/) {
  bool hadHeader = false;
  TTavroHeader header;
  {
    std::lock_guard lock(FStateLock);
    hadHeader = FHeader.has_value();
    if (hadHeader) {
      FHeader->SetHeaderWord(word);
    } else {
      FHeader.emplace(word);
    }
    header = *FHeader;
  }
  // Every new header restarts the device's millisecond count.
  if (hadHeader) ResetQMJDateTime();

  if (!header.ModeValid()) AddError(12, 0, "Device reports invalid mode");
  if (!header.RateValid()) AddError(12, 0, "Device reports invalid interval");

  // Raw data (6) and no mode (7) are the counter session's business.
  const bool measuring = header.ModeValid() && header.Mode() < 6;
  if (measuring) {
    const uint8_t oldMode = FMode.exchange(header.Mode());
    Log(".SetDataHeader Mode: " + std::to_string(header.Mode()));
    AddSync(CSyncMode, header.Mode(), 0, this);
    if (notify && header.Mode() != oldMode) {
      AddInfo(13, 0, "Mode setting changed to " + header.GetModeText());
    }
  }
  if (measuring && header.RateValid()) {
    const int32_t oldRate = FRateIndex.exchange(header.RateIndex());
    const int32_t oldInterval = FIntervalMs.load();
    SetIntervalMs(header.IntervalMs());
    const int32_t interval = GetIntervalMs();
    if (interval != oldInterval && FIntervalFromIni.load()) {
      Log(".SetDataHeader correct interval from INI=" + std::to_string(oldInterval) + " -> " +
          std::to_string(interval));
      Log(".SetDataHeader -> SetQMJDateTime");
      UpdateQMJDateTime();
      Log(".SetDataHeader -> CSampler_MeasurementChanged");
      MultiSamplerLink()->UpdateSession(static_cast<int32_t>(GetIndex()), IsCopy(), seMeasurementChanged, "");
    }
    if (FIntervalFromIni.load()) {
      Log(".SetDataHeader reset FIntervalFromIni");
      FIntervalFromIni.store(false);
    }
    Log(".SetDataHeader RateIndex: " + std::to_string(header.RateIndex()) +
        ", FIntervalMs=" + std::to_string(interval));
    AddSync(CSyncRateIndex, header.RateIndex(), interval, this);
    if (notify && header.RateIndex() != oldRate) {
      AddInfo(13, 0, "Interval setting changed to " + header.GetRateText());
    }
  }
  FLastHeaderWord.store(header.HeaderWord() & 0x7FFF);
}

void TTavro_SessionItem::NotifyDataReset(int32_t code) {
  AddSync(CSyncDataReset, code, 0, this);
  MultiSamplerLink()->UpdateSession(static_cast<int32_t>(GetIndex()), IsCopy(), seDataCleared, "");
}

void TTavro_SessionItem::ChannelCountChanged(int32_t code, int32_t value) {
  AddSync(CSyncChannelCount, code, value, this);
}

// ---- Device time ----

std::string TTavro_SessionItem::QMJDateTimeToStr(double dateTime) const {
  if (!PlausibleDateTime(dateTime)) return "NaN";
  if (!FSettings) return FormatDateTime("YYMMDD HHNNSS.ZZZ", dateTime);
  return FormatDateTime(FSettings->LogTimeFormat(), dateTime, FSettings->FormatSettingsLog());
}

int64_t TTavro_SessionItem::RoundedDeviceMs(int64_t deviceMs) const {
  const int64_t interval = GetIntervalMs();
  if (interval <= 1 || FFirmwareVersion.load() <= kRoundingFirmware || deviceMs < 0) return deviceMs;
  return deviceMs / interval * interval;
}

void TTavro_SessionItem::ResetQMJDateTime() {
  Log(".ResetQMJDateTime");
  FPrevQMJDateTimeStartUTC.store(FQMJDateTimeStartUTC.load());
  FQMJDateTimeStart.store(NAN);
  FQMJDateTime.store(NAN);
  FQMJDateTimeStartUTC.store(NAN);
  FQMJDateTimeUTC.store(NAN);
  const uint32_t serial = GetSerialNumber();
  if (serial == 0xFFFFFFFFu) return;
  FApi->UpdateDeviceInfo(static_cast<int32_t>(serial), [](TTavro_DeviceInfo& info) {
    info.StartTime = NAN;
    info.StartUTC = NAN;
  });
}

void TTavro_SessionItem::ForgetQMJDateTimeStart(const std::string& why) {
  Log(".ForgetQMJDateTimeStart " + why);
  // Without a start there is nothing to forget, neither here nor in the
  // device information (and no serial number is asked for).
  if (!std::isnan(FQMJDateTimeStart.load()) || !std::isnan(FQMJDateTimeStartUTC.load())) ResetQMJDateTime();
  FPrevQMJDateTimeStartUTC.store(NAN);
  // The last device time belongs to the earlier run: no date is built from it.
  FDeviceMs.store(-1);
}

void TTavro_SessionItem::SetQMJDateTimeStart() {
  Log(".SetQMJDateTimeStart FDeviceMs=" + std::to_string(FDeviceMs.load()));
  if (FDeviceMs.load() < 0) return;  // no device time yet
  const uint32_t serial = GetSerialNumber();
  if (serial == 0xFFFFFFFFu) {
    Log(".SetQMJDateTimeStart unknown serial number");
    return;
  }
  const auto serialNumber = static_cast<int32_t>(serial);
  const std::optional<TTavro_DeviceInfo> info = FApi->Multi_GetDeviceInfo(serialNumber);
  if (!info) {
    Log(".SetQMJDateTimeStart devInfo=nil");
    return;
  }
  const bool zoneSystem = FSettings && FSettings->LogTimeZoneSystem();
  double start = NAN;
  double startUTC = NAN;
  bool fromDeviceInfo = PlausibleDateTime(info->StartTime) && PlausibleDateTime(info->StartUTC);
  if (!fromDeviceInfo) {
    const int64_t deviceMs = RoundedDeviceMs(FDeviceMs.load());
    if (deviceMs != FDeviceMs.load()) {
      FDeviceMs.store(deviceMs);
      Log(".SetQMJDateTimeStart corrected FDeviceMs=" + std::to_string(deviceMs));
    }
    // Whole seconds: the start then lies on the second the clock read. The
    // clock is read where the report was read from the device (its arrival
    // stamp), not when this thread got to it: a report read late must not
    // move the start by its latency.
    const double seconds = static_cast<double>(deviceMs / 1000) / 86400.0;
    const double nowUTC = NowUTC();
    const double arrivalUTC = std::isfinite(FReportArrivalUtcMs) ? FReportArrivalUtcMs / kMsPerDay : nowUTC;
    const double clockUTC = arrivalUTC - seconds;
    double prevUTC = FPrevQMJDateTimeStartUTC.load();
    if (PlausibleDateTime(prevUTC) &&
        std::llround(std::fabs(clockUTC - prevUTC) * kMsPerDay) >= kPlausibilityToleranceMs) {
      // The device clock started again (or was set anew) meanwhile: the
      // previous start would date every report as of its earlier run.
      Log(".SetQMJDateTimeStart previous UTC " + QMJDateTimeToStr(prevUTC) +
          " does not fit FDeviceMs=" + std::to_string(deviceMs) + " -> new start");
      prevUTC = NAN;
      FPrevQMJDateTimeStartUTC.store(NAN);
    }
    if (!PlausibleDateTime(prevUTC)) {
      start = (zoneSystem ? arrivalUTC : arrivalUTC + (Now() - nowUTC)) - seconds;
      startUTC = clockUTC;
    } else {
      startUTC = prevUTC;
      Log(".SetQMJDateTimeStart keep previous UTC: " + QMJDateTimeToStr(prevUTC));
      start = zoneSystem ? prevUTC : UtcToLocal(prevUTC);
    }
    if (!PlausibleDateTime(start) || !PlausibleDateTime(startUTC)) {
      LogErr(".SetQMJDateTimeStart implausible start for FDeviceMs=" + std::to_string(deviceMs) +
             " -> ignored");
      return;
    }
    Log(".SetQMJDateTimeStart:" + std::string(" FQMJDateTimeStart=") + QMJDateTimeToStr(start) +
        " FQMJDateTimeStartUTC=" + QMJDateTimeToStr(startUTC));
    // Another session of the device may have set the start meanwhile: the
    // first one set stays, so that all sessions of the device agree.
    FApi->UpdateDeviceInfo(serialNumber, [&](TTavro_DeviceInfo& entry) {
      if (PlausibleDateTime(entry.StartTime) && PlausibleDateTime(entry.StartUTC)) {
        start = entry.StartTime;
        startUTC = entry.StartUTC;
        fromDeviceInfo = true;
      } else {
        entry.StartTime = start;
        entry.StartUTC = startUTC;
      }
    });
  } else {
    start = info->StartTime;
    startUTC = info->StartUTC;
  }
  FQMJDateTimeStart.store(start);
  FQMJDateTimeStartUTC.store(startUTC);
  if (fromDeviceInfo) {
    Log(".SetQMJDateTimeStart -> from DeviceInfo:" + std::string(" FQMJDateTimeStart=") +
        QMJDateTimeToStr(start) + " FQMJDateTimeStartUTC=" + QMJDateTimeToStr(startUTC));
    FQMJDateTimeCheckNeeded.store(false);
  }
  const int64_t deviceMs = FDeviceMs.load();
  const double days = static_cast<double>(deviceMs) / kMsPerDay;
  FQMJDateTime.store(start + days);
  FQMJDateTimeUTC.store(startUTC + days);
  Log(".SetQMJDateTimeStart: QMJDateTimeStart=" + QMJDateTimeToStr(start) +
      " QMJDateTime=" + QMJDateTimeToStr(FQMJDateTime.load()));
  if (FSettings) FSettings->WriteFloat(Key("QMJDateTimeStart"), start);
  if (FQMJDateTimeCheckNeeded.load()) QMJDateTimePlausibilityCheck();
  MultiSamplerLink()->SetSessionStartUTC(static_cast<int32_t>(GetIndex()), IsCopy(), deviceMs,
                                         FQMJDateTimeUTC.load());
}

void TTavro_SessionItem::UpdateQMJDateTime() {
  const double start = FQMJDateTimeStart.load();
  const double startUTC = FQMJDateTimeStartUTC.load();
  if (FDeviceMs.load() == -1 || std::isnan(start)) return;
  const int64_t deviceMs = RoundedDeviceMs(FDeviceMs.load());
  FDeviceMs.store(deviceMs);
  const double days = static_cast<double>(deviceMs) / kMsPerDay;
  FQMJDateTime.store(start + days);
  FQMJDateTimeUTC.store(startUTC + days);
  if (FQMJDateTimeCheckNeeded.load()) QMJDateTimePlausibilityCheck();
}

void TTavro_SessionItem::QMJDateTimePlausibilityCheck() {
  const double start = FQMJDateTimeStart.load();
  if (std::isnan(start)) return;
  const double stored = FQMJDateTimeStartIni.load();
  if (QMJDateTimeToStr(start) == QMJDateTimeToStr(stored)) {
    Log(".QMJDateTimePlausibilityCheck: ok");
  } else if (PlausibleDateTime(stored) &&
             std::llround(std::fabs(start - stored) * kMsPerDay) < kPlausibilityToleranceMs) {
    Log(".QMJDateTimePlausibilityCheck: mit Toleranz ok");
  } else {
    LogErr(".QMJDateTimePlausibilityCheck failed" + std::string(" DateTimeStart: INI=") +
           QMJDateTimeToStr(stored) + " jetzt=" + QMJDateTimeToStr(start));
    if (FSettings && FSettings->LogTimeSourceQMJ()) {
      LogErr(".QMJDateTimePlausibilityCheck Warning QMJ time recalculated");
      AddWarning(45, 0, "QMJ Time recalculated, plausibility check failed");
    }
  }
  FQMJDateTimeCheckNeeded.store(false);
}

void TTavro_SessionItem::UpdateOptions(int32_t flags) {
  if ((flags & kOptionTimeZone) == 0) return;
  const double old = FQMJDateTimeStart.load();
  if (std::isnan(old)) return;
  const bool zoneSystem = FSettings && FSettings->LogTimeZoneSystem();
  const double start = zoneSystem ? LocalToUtc(old) : UtcToLocal(old);
  if (!PlausibleDateTime(start)) return;
  FQMJDateTimeStart.store(start);
  // The report date-time follows its start at once, not only with the next report.
  const int64_t deviceMs = FDeviceMs.load();
  if (deviceMs != -1) FQMJDateTime.store(start + static_cast<double>(deviceMs) / kMsPerDay);
  Log(".UpdateOptions LogTimeZone:" + std::string(" old=") + QMJDateTimeToStr(old) +
      " new=" + QMJDateTimeToStr(start));
}

}  // namespace zrv
