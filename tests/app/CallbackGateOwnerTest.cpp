// The main window's callbacks pass its gate without holding the gate's lock
// on the window's own thread: there they take the stores' guards and the
// multi-sampler's lock, which other threads hold when they enter the gate.
// Other threads still pass through the lock, so Close waits for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/CallbackGate.h"

namespace zrv {
namespace {

TEST(CallbackGateOwner, OnTheOwnerThreadACallbackHoldsNoLockOfTheGate) {
  auto gate = std::make_shared<TCallbackGate>();
  int calls = 0;
  bool closedWhileInside = false;
  auto callback = GatedOnOwnerThread(gate, std::this_thread::get_id(), [&] {
    ++calls;
    // A Close that must take the gate exclusively finishes while the
    // callback still runs: the callback holds nothing of the gate. (Were it
    // holding the lock shared, this Close would wait for the callback's
    // end; the bound only ends such a wait, it never decides a pass.)
    std::future<void> closer = std::async(std::launch::async, [&gate] { gate->Close(); });
    closedWhileInside = closer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  });
  callback();
  EXPECT_TRUE(closedWhileInside) << "the owner's callback held the gate's lock";
  callback();
  EXPECT_EQ(calls, 1) << "a closed gate lets no callback of the owner through";
}

TEST(CallbackGateOwner, OtherThreadsPassThroughTheGateAndCloseStopsThem) {
  auto gate = std::make_shared<TCallbackGate>();
  std::atomic<int> calls{0};
  auto callback = GatedOnOwnerThread(gate, std::this_thread::get_id(), [&] { ++calls; });
  std::thread before([&] { callback(); });
  before.join();
  EXPECT_EQ(calls.load(), 1);
  gate->Close();
  std::thread after([&] { callback(); });
  after.join();
  callback();
  EXPECT_EQ(calls.load(), 1) << "after Close no thread gets through";
}

}  // namespace
}  // namespace zrv
