// The simulator's generator thread: sends a time stamp every 100 ms of
// simulated time and a data frame per measurement interval, and lets a new
// interval or mode take effect only on the simulated-time grid of the
// interval, announced by a 0x7020 frame.
//
// At an interval I below 100 ms each cycle lasts I ms and sends one data frame,
// with a time stamp every 100 div I cycles; at 100 ms or more each cycle lasts
// 100 ms and sends a time stamp, with a data frame every I div 100 cycles.
// Simulated time is the time-stamp count x 100 ms.
//
// Below the pacer's batch span (TTavro_ClockPacer::kBatchMs) the cycles that
// fall due together run one after another and their frames are handed over
// (handOver) once, before the thread sleeps: the receive buffer gets one
// write, and its reader one wake-up, per batch instead of per frame. Every
// frame keeps its place on the simulated-time grid, so its device time and
// bytes are those of a cycle-by-cycle run.
//
// Threads: the commands (SetRate, SetMode) come from the thread that writes to
// the device, the cycles run on the owned std::jthread. One lock guards the
// interval, mode, rate, their pending values and the counters; the thread
// holds it for a whole cycle, so a setting lands between cycles. Lock order:
// this lock, then the frames' lock. Terminate stops the thread at once, even
// in the middle of a wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "transport_local/Tavro_SimulFrames.h"

namespace zrv {

// Paces the cycles of a simulator thread.
class TTavro_SimulPacer {
 public:
  virtual ~TTavro_SimulPacer() = default;
  // A thread starts: its first cycle is due one wait from now.
  virtual void Begin() = 0;
  // Waits until ms after the previous cycle fell due. True when the next cycle
  // is due, false when stop was requested before that (the cycle then does
  // not count).
  virtual bool WaitNext(uint32_t ms, std::stop_token stop) = 0;
  // Whether the cycle ms after the last one is due already, so that the
  // thread runs it without sleeping and keeps the frames for one hand-over.
  // By default never: the frames of every cycle are handed over at once.
  virtual bool NextDue(uint32_t /*ms*/) { return false; }
};

// Cycles fall due on a fixed grid of the monotonic clock (Clock.h), so that the
// work of a cycle does not slow the pace; a cycle that is late runs at once.
// After a stall of more than a second the grid starts again from now rather
// than sending the missed cycles in one burst. Cycles shorter than kBatchMs
// are released in batches: a wait lasts until the next point of a kBatchMs
// grid on the monotonic clock, and the cycles due by then run at once (the
// device time of each frame stays on its grid; only its hand-over waits,
// less than kBatchMs). The simulators share kPhases such grids, kBatchMs /
// kPhases apart, taken in turn: the report thread wakes at most kPhases times
// per kBatchMs for all of them, and never has every simulator's batch to
// take at once.
class TTavro_ClockPacer final : public TTavro_SimulPacer {
 public:
  static constexpr int64_t kMaxLagUs = 1'000'000;
  static constexpr uint32_t kBatchMs = 25;
  static constexpr int kPhases = 5;

  // phase 0 .. kPhases - 1; by default the next one in turn.
  explicit TTavro_ClockPacer(int phase = NextPhase());
  static int NextPhase();

  void Begin() override;
  bool WaitNext(uint32_t ms, std::stop_token stop) override;
  bool NextDue(uint32_t ms) override;

 private:
  std::mutex FLock;
  std::condition_variable_any FWake;
  int64_t FDueUs = 0;
  const int64_t FPhaseUs;
};

// Snapshot of the thread's settings and counters. Pending values: 255, 0 and
// -1 mean none.
struct TSimulThreadState {
  bool Do7020 = false;
  bool PendingDo7020 = false;
  uint8_t Mode = 0;
  uint8_t PendingMode = 255;
  uint8_t Rate = 0;
  uint8_t PendingRate = 255;
  uint32_t Interval = 0;
  uint32_t PendingInterval = 0;
  int32_t DataPerTimestamp = 0;
  int32_t PendingDataPerTimestamp = -1;
  int32_t DataCounter = 0;
  int32_t TimestampPerData = 0;
  int32_t PendingTimestampPerData = -1;
  int32_t TimestampCounter = 0;
  bool FirstTimestamp = true;
  uint32_t NextWaitMs = 0;
};

class TTavro_SimulThread {
 public:
  static constexpr uint8_t kNoMode = 255;
  static constexpr uint8_t kNoRate = 255;
  static constexpr uint8_t kStartRate = 9;  // 1000 ms

  // Starts at once: rate 9, mode 0, the first cycle sends time stamp 1.
  // handOver (may be empty) is called on the thread after the cycles that
  // were due, before it sleeps, and when it ends.
  TTavro_SimulThread(TTavro_SimulFrames& frames, int32_t logId, std::shared_ptr<TTavro_SimulPacer> pacer,
                     std::function<void()> handOver = {});
  ~TTavro_SimulThread();
  TTavro_SimulThread(const TTavro_SimulThread&) = delete;
  TTavro_SimulThread& operator=(const TTavro_SimulThread&) = delete;

  // Ends the thread and waits for the running cycle to finish.
  void Terminate();

  void SetInterval(uint32_t ms);
  // Modes 0..5.
  void SetMode(uint8_t mode);
  // Rate index 0..13.
  void SetRate(uint8_t rate);

  TSimulThreadState GetState() const;
  void GetModeRate(uint8_t& mode, uint8_t& rate) const;

 private:
  void Execute(std::stop_token stop);
  void Cycle();
  void HandOver();
  bool SwitchDue() const;
  void Switch();
  void SetIntervalLocked(uint32_t ms);
  std::string StateText() const;

  TTavro_SimulFrames& FFrames;
  const int32_t FLogId;
  const std::shared_ptr<TTavro_SimulPacer> FPacer;
  const std::function<void()> FHandOver;

  mutable std::mutex FLock;  // guards FState
  TSimulThreadState FState;

  std::jthread FThread;  // last: started when everything above is ready
};

}  // namespace zrv
