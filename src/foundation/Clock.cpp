#include "foundation/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace zrv {
namespace {

constexpr double kUnixEpochDateTime = 25569.0;  // 1970-01-01 as days since 1899-12-30
constexpr double kUsPerDay = 86400.0 * 1e6;

// Never destroyed: loggers and other process-wide objects read the clock in
// their own destructors at exit, whatever order the statics were built in.
SystemClock& TheSystemClock() {
  static SystemClock& clock = *new SystemClock;
  return clock;
}

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& GetClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : TheSystemClock();
}

void SetClock(Clock* clock) {
  g_clock.store(clock, std::memory_order_release);
}

int64_t SystemClock::MonotonicUs() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::WallUs() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::LocalNow() const {
  int64_t us = WallUs();
  time_t secs = static_cast<time_t>(us / 1000000);
  // Zone offsets change on whole seconds only: one conversion per second and
  // thread serves the many log lines of that second.
  thread_local time_t offsetSecs = -1;
  thread_local long offset = 0;
  if (secs != offsetSecs) {
    struct tm local {};
    localtime_r(&secs, &local);
    // tm_gmtoff folds the zone and daylight saving into one offset.
    offset = local.tm_gmtoff;
    offsetSecs = secs;
  }
  double localUs = static_cast<double>(us) + static_cast<double>(offset) * 1e6;
  return kUnixEpochDateTime + localUs / kUsPerDay;
}

void SystemClock::SleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double ManualClock::LocalNow() const {
  return kUnixEpochDateTime + static_cast<double>(wallUs_.load()) / kUsPerDay;
}

int64_t ManualClock::DateTimeToWallUs(double dateTime) {
  return static_cast<int64_t>(std::llround((dateTime - kUnixEpochDateTime) * kUsPerDay));
}

}  // namespace zrv
