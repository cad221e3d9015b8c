// The sensor thread with its fixed-rate schedule, and the text form of the
// alarm ranges.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <utility>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ZRV_SensorDevice.h"

namespace zrv {

// ---- Range text -------------------------------------------------------------------

std::string SensorRangeToText(const TSensorRangeInfo& range) {
  const TFormatSettings fs = DefaultFormatSettings();
  return FloatToStrGeneral(range.Min, fs) + ", " + FloatToStrGeneral(range.Max, fs) + ", " +
         BoolToStr(range.Enabled);
}

bool SensorRangeFromText(const std::string& text, TSensorRangeInfo& range) {
  std::vector<std::string> parts;
  SplitString(text, ", ", parts);
  if (parts.size() != 3) return false;
  // Files written with either decimal separator read back: a comma without a
  // blank after it is a decimal separator, not a field separator.
  const TFormatSettings fs = DefaultFormatSettings();
  TSensorRangeInfo parsed;
  if (!TryStrToFloat(ChangeDecimalSeparator(parts[0], fs.DecimalSeparator), parsed.Min, fs)) return false;
  if (!TryStrToFloat(ChangeDecimalSeparator(parts[1], fs.DecimalSeparator), parsed.Max, fs)) return false;
  parsed.Enabled = parts[2] == "True";
  range = parsed;
  return true;
}

// ---- Schedule ---------------------------------------------------------------------

uint64_t TFixedRateSchedule::Start(uint64_t nowMs, uint32_t waitMs) {
  FNext = nowMs + waitMs;
  return waitMs;
}

uint64_t TFixedRateSchedule::Next(uint64_t nowMs, uint32_t waitMs) {
  FNext += waitMs;
  if (nowMs > FNext) {
    // Overran: start the grid again instead of firing the missed cycles.
    FNext = nowMs + waitMs;
    return waitMs;
  }
  return FNext - nowMs;
}

TSensorWait DefaultSensorWait() {
  return [](uint32_t ms, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Only a stop request ends the wait early.
    wake.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
    return !stop.stop_requested();
  };
}

// ---- Thread -----------------------------------------------------------------------

TZRV_BaseSensorThread::TZRV_BaseSensorThread(TZRV_BaseSensorDevice& device, int32_t logId, uint32_t waitMs,
                                             TSensorWait wait)
    : FDevice(device), FLogId(logId), FWait(wait ? std::move(wait) : DefaultSensorWait()), FWaitMs(waitMs) {
  Log(".BaseCreate");
  FThread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

TZRV_BaseSensorThread::~TZRV_BaseSensorThread() {
  Stop();
}

void TZRV_BaseSensorThread::Log(const std::string& text) const {
  LogInfo(FLogId, FName + text);
}

void TZRV_BaseSensorThread::SetWaitMs(uint32_t ms) {
  if (FWaitMs.exchange(ms) != ms) Log(".SetWaitMs " + std::to_string(ms));
}

void TZRV_BaseSensorThread::Stop() {
  if (!FThread.joinable()) return;
  FThread.request_stop();
  FThread.join();
}

void TZRV_BaseSensorThread::Execute(std::stop_token stop) {
  // Nothing leaves the thread: a failed cycle ends it, and the device keeps
  // the reason for the session's next poll.
  try {
    Log(".Execute START");
    uint64_t sleepMs = FSchedule.Start(GetTickMs(), FWaitMs.load());
    while (!stop.stop_requested()) {
      if (sleepMs > 0 && !FWait(static_cast<uint32_t>(sleepMs), stop)) break;
      if (stop.stop_requested()) break;
      FDevice.GenerateData();
      sleepMs = FSchedule.Next(GetTickMs(), FWaitMs.load());
    }
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".Execute failed", e);
    FDevice.ThreadEndedOnException(e.what());
  } catch (...) {
    LogError(FLogId, FName + ".Execute failed: unknown exception");
    FDevice.ThreadEndedOnException("unknown exception");
  }
  Log(".Execute END");
}

}  // namespace zrv
