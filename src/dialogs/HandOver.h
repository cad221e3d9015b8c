// Work that a worker thread hands to the main thread: a queue under a
// std::mutex, and one posted event that tells the main thread to run what
// waits, in the order handed over. Qt's own queued call orders the same
// hand-over through its posted-event mutex, which ThreadSanitizer cannot
// see (Qt is not instrumented); through this queue it sees the edge, so a
// real race in the handed-over work stays visible and nothing needs hiding.
// Post: any thread; the work runs on the thread of the owner given.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace zrv {

class THandOver {
 public:
  // owner: the main-thread object the receiver is made a child of; its
  // destruction drops what still waits. Main thread.
  explicit THandOver(QObject* owner);
  THandOver(const THandOver&) = delete;
  THandOver& operator=(const THandOver&) = delete;

  // Any thread while the owner lives.
  void Post(std::function<void()> work);

 private:
  struct TQueue {
    std::mutex Lock;
    std::vector<std::function<void()>> Items;
  };
  class TReceiver;
  std::shared_ptr<TQueue> FQueue;
  TReceiver* FReceiver;  // a child of the owner
};

}  // namespace zrv
