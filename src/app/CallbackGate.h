// The gate through which sessions, the multi-sampler and the report thread
// reach the main window. The main window closes it when its destruction
// begins: a callback that comes later (a session freed late, a worker thread
// still reporting) finds it closed and does nothing, and Close waits for the
// callbacks that are running on other threads. Any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace zrv {

class TCallbackGate {
 public:
  // Runs work unless the gate is closed; false when it was. Callbacks nest
  // (one callback's work calls another of the same window): the inner ones
  // run under the outer one's hold, since a second shared lock of the same
  // mutex on one thread is undefined.
  template <class Work>
  bool Run(Work&& work) {
    std::shared_lock<std::shared_mutex> lock;
    if (!HeldHere()) lock = std::shared_lock(FLock);
    if (!FOpen.load()) return false;
    const THold hold(this);
    std::forward<Work>(work)();
    return true;
  }

  // Closes the gate; from here on Run does nothing. Waits for the callbacks
  // of other threads still inside; a callback of the calling thread itself
  // (the window ended from inside one) only closes it.
  void Close() {
    if (HeldHere()) {
      FOpen.store(false);
      return;
    }
    std::unique_lock lock(FLock, std::try_to_lock);
    if (!lock.owns_lock()) {
      if (FOnWait) FOnWait();
      lock.lock();
    }
    FOpen.store(false);
  }

  bool IsOpen() const { return FOpen.load(); }

  // Tests: called when Close finds callbacks running, before it waits for
  // them. Set before the gate is shared.
  void SetWaitHook(std::function<void()> hook) { FOnWait = std::move(hook); }

 private:
  // The gates whose callbacks the calling thread is inside, innermost first
  // (a chain through the callbacks' stack frames).
  struct THold {
    explicit THold(const TCallbackGate* gate) : Gate(gate), Outer(Innermost()) { Innermost() = this; }
    ~THold() { Innermost() = Outer; }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;
    const TCallbackGate* const Gate;
    THold* const Outer;
  };
  static THold*& Innermost() {
    thread_local THold* innermost = nullptr;
    return innermost;
  }
  bool HeldHere() const {
    for (const THold* hold = Innermost(); hold != nullptr; hold = hold->Outer)
      if (hold->Gate == this) return true;
    return false;
  }

  std::shared_mutex FLock;
  std::atomic<bool> FOpen{true};
  std::function<void()> FOnWait;
};

// Wraps a callback of the main window so that it runs through gate; the
// wrapper keeps the gate alive, so it may outlive the window.
template <class Callback>
auto Gated(std::shared_ptr<TCallbackGate> gate, Callback callback) {
  return [gate = std::move(gate), callback = std::move(callback)](auto&&... args) {
    gate->Run([&] { callback(std::forward<decltype(args)>(args)...); });
  };
}

// As Gated, for a gate that only its owner's thread closes (the main window
// closes its gate as its destruction begins). On that thread a callback
// passes by the open flag alone: Close cannot run while it runs. So the
// owner's callbacks, which take the stores' guards and the multi-sampler's
// lock, never hold the gate, and the gate stays after those locks in the
// lock order (other threads enter it holding them). Any thread.
template <class Callback>
auto GatedOnOwnerThread(std::shared_ptr<TCallbackGate> gate, std::thread::id owner, Callback callback) {
  return [gate = std::move(gate), owner, callback = std::move(callback)](auto&&... args) {
    if (std::this_thread::get_id() == owner) {
      if (gate->IsOpen()) callback(std::forward<decltype(args)>(args)...);
      return;
    }
    gate->Run([&] { callback(std::forward<decltype(args)>(args)...); });
  };
}

}  // namespace zrv
