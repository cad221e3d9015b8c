#include "transport_local/Tavro_SimulThread.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"

namespace zrv {
namespace {

constexpr uint32_t kTimestampMs = 100;  // simulated time between two time stamps

}  // namespace

// ---- TTavro_ClockPacer -------------------------------------------------------------

TTavro_ClockPacer::TTavro_ClockPacer(int phase)
    : FPhaseUs(int64_t{std::clamp(phase, 0, kPhases - 1)} * kBatchMs * 1000 / kPhases) {}

int TTavro_ClockPacer::NextPhase() {
  static std::atomic<int> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) % kPhases;
}

void TTavro_ClockPacer::Begin() {
  std::lock_guard lock(FLock);
  FDueUs = GetClock().MonotonicUs();
}

bool TTavro_ClockPacer::WaitNext(uint32_t ms, std::stop_token stop) {
  std::unique_lock lock(FLock);
  const int64_t previousDueUs = FDueUs;
  FDueUs += int64_t{ms} * 1000;
  const int64_t startUs = GetClock().MonotonicUs();
  if (startUs - FDueUs > kMaxLagUs) FDueUs = startUs;
  if (startUs >= FDueUs) return true;
  // Not due yet. Short cycles sleep until the next point of this pacer's
  // batch grid, and every cycle due by then goes out in one batch.
  constexpr int64_t kBatchUs = int64_t{kBatchMs} * 1000;
  const int64_t wakeUs =
      ms > 0 && ms < kBatchMs ? (FDueUs - FPhaseUs + kBatchUs - 1) / kBatchUs * kBatchUs + FPhaseUs : FDueUs;
  for (;;) {
    const int64_t nowUs = GetClock().MonotonicUs();
    if (nowUs >= wakeUs) return true;
    if (stop.stop_requested()) {
      FDueUs = previousDueUs;  // the cycle did not run
      return false;
    }
    // Woken early by a stop request; otherwise the clock is asked again, so a
    // test clock that stands still keeps the thread waiting.
    FWake.wait_for(lock, stop, std::chrono::microseconds(wakeUs - nowUs), [] { return false; });
  }
}

bool TTavro_ClockPacer::NextDue(uint32_t ms) {
  std::lock_guard lock(FLock);
  return GetClock().MonotonicUs() >= FDueUs + int64_t{ms} * 1000;
}

// ---- TTavro_SimulThread ------------------------------------------------------------

TTavro_SimulThread::TTavro_SimulThread(TTavro_SimulFrames& frames, int32_t logId,
                                       std::shared_ptr<TTavro_SimulPacer> pacer,
                                       std::function<void()> handOver)
    : FFrames(frames), FLogId(logId), FPacer(std::move(pacer)), FHandOver(std::move(handOver)) {
  SetRate(kStartRate);
  FThread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

TTavro_SimulThread::~TTavro_SimulThread() {
  Terminate();
}

void TTavro_SimulThread::Terminate() {
  if (!FThread.joinable()) return;
  FThread.request_stop();
  FThread.join();
}

void TTavro_SimulThread::Execute(std::stop_token stop) {
  // The lines of a batch's frames reach the logs together with the batch
  // (the hand-over flushes them): one write per log and batch, not per frame.
  TLogBurst burst;
  // Nothing may leave the thread: a failed cycle is logged and the next one runs.
  try {
    FPacer->Begin();
  } catch (const std::exception& e) {
    LogException(FLogId, "TTavro_SimulThread.Execute failed", e);
    return;
  }
  while (!stop.stop_requested()) {
    uint32_t waitMs = 0;
    {
      std::lock_guard lock(FLock);
      waitMs = FState.NextWaitMs;
    }
    try {
      if (!FPacer->WaitNext(waitMs, stop) || stop.stop_requested()) break;
      {
        std::lock_guard lock(FLock);
        Cycle();
        waitMs = FState.NextWaitMs;
      }
      if (!FPacer->NextDue(waitMs)) HandOver();
    } catch (const std::exception& e) {
      LogException(FLogId, "TTavro_SimulThread.Execute failed", e);
    } catch (...) {
      LogError(FLogId, "TTavro_SimulThread.Execute failed: unknown exception");
    }
  }
  try {
    HandOver();
  } catch (...) {
    LogError(FLogId, "TTavro_SimulThread.Execute failed: hand-over at the end");
  }
}

void TTavro_SimulThread::HandOver() {
  if (FHandOver) FHandOver();
}

void TTavro_SimulThread::Cycle() {
  TSimulThreadState& s = FState;
  if (s.FirstTimestamp) {
    s.FirstTimestamp = false;
    LogInfo(FLogId, "TTavro_SimulThread.Execute: first timestamp");
    FFrames.GenerateTimeStamp();
    if (s.TimestampPerData > 0) ++s.TimestampCounter;
    return;
  }
  if (s.TimestampPerData <= 0) {
    // Below 100 ms: one data frame per cycle, a time stamp every 100 ms.
    bool switched = false;
    if (s.DataCounter >= s.DataPerTimestamp) {
      FFrames.GenerateTimeStamp();
      s.DataCounter = 0;
      if (SwitchDue()) {
        Switch();
        switched = true;
      }
    }
    if (!switched) {
      FFrames.GenerateData(s.Mode, s.Rate, s.Interval);
      ++s.DataCounter;
    }
    return;
  }
  // 100 ms or more: a time stamp per cycle, data with every (I div 100)-th.
  FFrames.GenerateTimeStamp();
  ++s.TimestampCounter;
  if (s.TimestampCounter >= s.TimestampPerData) {
    FFrames.GenerateData(s.Mode, s.Rate, s.Interval);
    s.TimestampCounter = 0;
    if (SwitchDue()) {
      Switch();
      // The data frame just sent lies on the time stamp: it is the first of
      // the new interval's 100 ms. Counted from 0, the 100 ms would hold one
      // frame too many and the next time stamp would repeat a counted time.
      if (s.TimestampPerData <= 0) s.DataCounter = 1;
    }
  }
}

bool TTavro_SimulThread::SwitchDue() const {
  if (!FState.PendingDo7020) return false;
  const uint32_t interval = FState.PendingInterval != 0 ? FState.PendingInterval : FState.Interval;
  if (interval == 0) return true;
  const uint64_t simulatedMs = uint64_t{FFrames.GetTimestampCount()} * kTimestampMs;
  return simulatedMs % interval == 0;
}

void TTavro_SimulThread::Switch() {
  TSimulThreadState& s = FState;
  LogInfo(FLogId, "TTavro_SimulThread.Execute: switchInterval");
  if (s.PendingTimestampPerData != -1) {
    s.TimestampPerData = s.PendingTimestampPerData;
    s.PendingTimestampPerData = -1;
  }
  if (s.PendingDataPerTimestamp != -1) {
    s.DataPerTimestamp = s.PendingDataPerTimestamp;
    s.PendingDataPerTimestamp = -1;
  }
  if (s.PendingInterval != 0) {
    s.Interval = s.PendingInterval;
    s.PendingInterval = 0;
  }
  if (s.PendingMode != kNoMode) {
    s.Mode = s.PendingMode;
    s.PendingMode = kNoMode;
  }
  if (s.PendingRate != kNoRate) {
    s.Rate = s.PendingRate;
    s.PendingRate = kNoRate;
  }
  s.NextWaitMs = std::min(s.Interval, kTimestampMs);
  s.Do7020 = s.PendingDo7020;
  s.PendingDo7020 = false;
  if (s.Do7020) {
    FFrames.Generate7020(s.Mode, s.Rate);
    s.Do7020 = false;
  }
  LogInfo(FLogId,
          fmt::format("TTavro_SimulThread.Execute: Interval/Rate={}/{}, new Interval/Rate={}/{}, Mode={} "
                      "new={}, Do7020={} new={}, {}",
                      s.Interval, s.Rate, s.PendingInterval, s.PendingRate, s.Mode, s.PendingMode,
                      BoolToStr(s.Do7020), BoolToStr(s.PendingDo7020), StateText()));
}

std::string TTavro_SimulThread::StateText() const {
  const TSimulThreadState& s = FState;
  return fmt::format(
      "TimestampPerData={} new={}, TimestampCounter={}, DataPerTimestamp={} new={}, DataCounter={}, "
      "FnextWaitMs={}",
      s.TimestampPerData, s.PendingTimestampPerData, s.TimestampCounter, s.DataPerTimestamp,
      s.PendingDataPerTimestamp, s.DataCounter, s.NextWaitMs);
}

void TTavro_SimulThread::SetInterval(uint32_t ms) {
  std::lock_guard lock(FLock);
  SetIntervalLocked(ms);
}

void TTavro_SimulThread::SetIntervalLocked(uint32_t ms) {
  TSimulThreadState& s = FState;
  LogInfo(FLogId, fmt::format("TTavro_SimulThread.SetInterval: {}", ms));
  if (ms == 0) {
    LogError(FLogId, "TTavro_SimulThread.SetInterval: interval 0 ignored");
    return;
  }
  const bool deferred = s.Interval > 0 && ms != s.Interval;
  s.PendingDo7020 = s.Interval > 0;
  s.PendingInterval = ms;
  if (ms < kTimestampMs) {
    s.PendingDataPerTimestamp = static_cast<int32_t>(kTimestampMs / ms);
    s.PendingTimestampPerData = 0;
  } else {
    s.PendingTimestampPerData = static_cast<int32_t>(ms / kTimestampMs);
    s.PendingDataPerTimestamp = 0;
  }
  if (!deferred) {
    s.TimestampPerData = s.PendingTimestampPerData;
    s.DataPerTimestamp = s.PendingDataPerTimestamp;
    s.Interval = ms;
    if (s.PendingRate != kNoRate) s.Rate = s.PendingRate;
    s.PendingTimestampPerData = -1;
    s.PendingDataPerTimestamp = -1;
    s.PendingInterval = 0;
    s.PendingRate = kNoRate;
    s.NextWaitMs = std::min(ms, kTimestampMs);
  }
  LogInfo(FLogId, fmt::format("TTavro_SimulThread.SetInterval: Interval={} new={}, Rate={} new={}, Do7020={} "
                              "new={}, {}",
                              s.Interval, s.PendingInterval, s.Rate, s.PendingRate, BoolToStr(s.Do7020),
                              BoolToStr(s.PendingDo7020), StateText()));
}

void TTavro_SimulThread::SetRate(uint8_t rate) {
  std::lock_guard lock(FLock);
  LogInfo(FLogId, fmt::format("TTavro_SimulThread.SetRate: {}", rate));
  const uint32_t ms = SimulRateToIntervalMs(rate);
  if (ms == 0) {
    LogError(FLogId, fmt::format("TTavro_SimulThread.SetRate: rate {} ignored", rate));
    return;
  }
  FState.PendingRate = rate;
  SetIntervalLocked(ms);
}

void TTavro_SimulThread::SetMode(uint8_t mode) {
  std::lock_guard lock(FLock);
  TSimulThreadState& s = FState;
  s.PendingDo7020 = true;
  if (mode != s.Mode) {
    // Keeps a pending interval's values: the switch takes every pending value.
    if (s.PendingTimestampPerData == -1) s.PendingTimestampPerData = s.TimestampPerData;
    if (s.PendingDataPerTimestamp == -1) s.PendingDataPerTimestamp = s.DataPerTimestamp;
    s.PendingMode = mode;
  } else {
    s.PendingMode = kNoMode;  // back to the mode in use: an earlier pending mode is void
  }
  LogInfo(FLogId, fmt::format("TTavro_SimulThread.SetMode: old={} new={}, Do7020={}, new Do7020={}", s.Mode,
                              s.PendingMode, BoolToStr(s.Do7020), BoolToStr(s.PendingDo7020)));
}

TSimulThreadState TTavro_SimulThread::GetState() const {
  std::lock_guard lock(FLock);
  return FState;
}

void TTavro_SimulThread::GetModeRate(uint8_t& mode, uint8_t& rate) const {
  std::lock_guard lock(FLock);
  mode = FState.Mode;
  rate = FState.Rate;
}

}  // namespace zrv
