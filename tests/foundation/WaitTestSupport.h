// A bounded wait for what other threads do.
#pragma once

#include <chrono>
#include <thread>

namespace zrv::testing {

// Polls pred every millisecond until it holds; false once bound has passed.
// The bound only keeps a broken test from hanging: it is no timing check.
template <typename Pred>
bool WaitBounded(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zrv::testing
