// One clock for a program under test and its "DemoData" simulators: the wall
// and monotonic clocks move only when the test advances them, and every
// simulator the registry builds meanwhile runs exactly the cycles that fall
// due on that clock. Minutes of device time then pass in the time the program
// needs to read them, and the starts the sessions take from the wall clock fit
// the device times of their simulators, as on a real machine.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "foundation/Clock.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/Tavro_Simulator.h"

namespace zrv::testing {

class TDeviceClock final : public Clock {
 public:
  explicit TDeviceClock(double localNow = 46000.5) : FClock(localNow) {}

  int64_t MonotonicUs() const override { return FClock.MonotonicUs(); }
  int64_t WallUs() const override { return FClock.WallUs(); }
  double LocalNow() const override { return FClock.LocalNow(); }
  // A thread that sleeps lets the time go on, as a test clock does; the
  // simulators follow it.
  void SleepMs(int64_t ms) override {
    AdvanceMs(ms);
    std::this_thread::yield();
  }

  void AdvanceMs(int64_t ms) {
    {
      std::lock_guard lock(FLock);
      FClock.AdvanceMs(ms);
    }
    FMoved.notify_all();
  }
  // Waits until the monotonic clock reached us; false when stop came first.
  bool WaitUntilUs(int64_t us, std::stop_token stop) {
    std::unique_lock lock(FLock);
    const auto waiting = FWaiting.insert(us);
    const bool due = FMoved.wait(lock, stop, [&] { return FClock.MonotonicUs() >= us; });
    FWaiting.erase(waiting);
    return due;
  }
  // Simulator threads on this clock: each counts from its start until its
  // device is gone.
  void ThreadBegins() {
    std::lock_guard lock(FLock);
    ++FThreads;
  }
  void ThreadEnds() {
    std::lock_guard lock(FLock);
    --FThreads;
  }
  // Simulator threads running on this clock.
  int Threads() {
    std::lock_guard lock(FLock);
    return FThreads;
  }
  // Every simulator thread ran the cycles due so far and waits for the clock.
  // A thread woken by the clock but not yet run counts as behind: its wait
  // is over although it is still in WaitUntilUs.
  bool SimulatorsCaughtUp() {
    std::lock_guard lock(FLock);
    const int64_t now = FClock.MonotonicUs();
    const auto ahead =
        std::count_if(FWaiting.begin(), FWaiting.end(), [now](int64_t us) { return us > now; });
    return ahead >= FThreads;
  }

 private:
  ManualClock FClock;
  std::mutex FLock;
  std::condition_variable_any FMoved;
  std::multiset<int64_t> FWaiting;  // the due times of the threads in WaitUntilUs
  int FThreads = 0;
};

// The cycles of one simulator thread on the device clock's grid: each is due
// its wait after the previous one, and the cycles due together go out in one
// hand-over, as under the program's own pacer.
class TDeviceClockPacer final : public TTavro_SimulPacer {
 public:
  explicit TDeviceClockPacer(TDeviceClock& clock) : FClock(clock) {}
  // The device goes with its pacer: a thread of it that ended counts no more.
  ~TDeviceClockPacer() override {
    if (FBegun) FClock.ThreadEnds();
  }
  void Begin() override {
    FDueUs = FClock.MonotonicUs();
    if (!FBegun) FClock.ThreadBegins();
    FBegun = true;
  }
  bool WaitNext(uint32_t ms, std::stop_token stop) override {
    const int64_t due = FDueUs + int64_t{ms} * 1000;
    if (!FClock.WaitUntilUs(due, stop)) return false;
    FDueUs = due;
    return true;
  }
  bool NextDue(uint32_t ms) override { return FClock.MonotonicUs() >= FDueUs + int64_t{ms} * 1000; }

 private:
  TDeviceClock& FClock;
  int64_t FDueUs = 0;  // simulator thread only
  bool FBegun = false;
};

// "DemoData" devices from now on run on clock (which must outlive them);
// undone by registering the program's devices again.
inline void RegisterDeviceClockSimulator(TDeviceClock& clock) {
  SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, [&clock](const TSourceDeviceParams& p) {
    TSourceDeviceResult r;
    auto device =
        std::make_unique<TTavro_SimulDevice>(p.LogId, p.MultiID, p.ReceiveEvent, p.ResetEventWhenEmpty);
    device->SetPacer(std::make_shared<TDeviceClockPacer>(clock));
    r.Device = std::move(device);
    return r;
  });
}

}  // namespace zrv::testing
