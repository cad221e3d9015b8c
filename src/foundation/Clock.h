// Time seam: every duration and time-out of the program reads the monotonic
// clock through here, and dates shown or stored read the wall clock through
// here, so that tests can drive both.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zrv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic microseconds since an arbitrary start; never steps.
  virtual int64_t MonotonicUs() const = 0;
  // Wall clock in microseconds since the Unix epoch (UTC).
  virtual int64_t WallUs() const = 0;
  // Local time of day as TDateTime (days since 1899-12-30, local zone).
  virtual double LocalNow() const = 0;
  // Sleeps (or, for a test clock, advances) by the given milliseconds.
  virtual void SleepMs(int64_t ms) = 0;

  int64_t MonotonicMs() const { return MonotonicUs() / 1000; }
};

// The process clock: the system clock unless a test installed another.
Clock& GetClock();
// Installs a clock for tests; nullptr restores the system clock. The caller
// keeps ownership and must restore before the clock dies.
void SetClock(Clock* clock);

// The real clock (steady_clock, system_clock, localtime_r).
class SystemClock final : public Clock {
 public:
  int64_t MonotonicUs() const override;
  int64_t WallUs() const override;
  double LocalNow() const override;
  void SleepMs(int64_t ms) override;
};

// A clock that moves only when told to; the local zone is taken as UTC.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double localNow = 46000.5, int64_t monotonicUs = 1'000'000)
      : mono_(monotonicUs), wallUs_(DateTimeToWallUs(localNow)) {}
  int64_t MonotonicUs() const override { return mono_.load(); }
  int64_t WallUs() const override { return wallUs_.load(); }
  double LocalNow() const override;
  void SleepMs(int64_t ms) override { AdvanceMs(ms); }

  // Moves both clocks forward.
  void AdvanceMs(int64_t ms) { AdvanceUs(ms * 1000); }
  void AdvanceUs(int64_t us) {
    mono_ += us;
    wallUs_ += us;
  }
  // Steps only the wall clock (as a clock correction or DST change would).
  void StepWallMs(int64_t ms) { wallUs_ += ms * 1000; }
  void SetLocalNow(double dateTime) { wallUs_ = DateTimeToWallUs(dateTime); }

 private:
  static int64_t DateTimeToWallUs(double dateTime);
  std::atomic<int64_t> mono_;
  std::atomic<int64_t> wallUs_;
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { SetClock(&clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace zrv
