// A simulator pacer for benchmarks: the thread runs the cycles it is given
// without waiting between them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "transport_local/Tavro_SimulThread.h"

namespace zrv {

class TBurstPacer final : public TTavro_SimulPacer {
 public:
  void Begin() override {}
  bool WaitNext(uint32_t, std::stop_token stop) override {
    std::unique_lock lock(FLock);
    ++FEntered;
    FChanged.notify_all();
    FChanged.wait(lock, stop, [this] { return FStarted < FAllowed; });
    if (FStarted >= FAllowed) return false;
    ++FStarted;
    return true;
  }
  // Runs n cycles and returns when the thread waits for the next one.
  void Run(int n) {
    std::unique_lock lock(FLock);
    FAllowed += n;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FEntered > FAllowed; });
  }

 private:
  std::mutex FLock;
  std::condition_variable_any FChanged;
  int64_t FAllowed = 0, FStarted = 0, FEntered = 0;
};

}  // namespace zrv
