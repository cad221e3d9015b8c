// Work that a worker thread hands to the main thread: a queue under a
// std::mutex, and one posted event that tells the main thread to run what
// waits, in the order handed over. Qt's own queued call
// (QMetaObject::invokeMethod) orders the same hand-over through its
// posted-event mutex, which ThreadSanitizer cannot see (Qt is not
// instrumented); through this queue it sees the edge, so a real race in the
// handed-over work stays visible and nothing needs hiding. src/ hands work
// over only this way (the test hand_over_only_through_THandOver checks it).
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
  using TWork = std::function<void()>;
  // Posts work from any thread, also after the owner has gone: then the
  // work is dropped. For workers that may outlive the owner.
  using TPoster = std::function<void(TWork work)>;

  // owner: the main-thread object the receiver is made a child of; its
  // destruction drops what still waits. Main thread.
  explicit THandOver(QObject* owner);
  THandOver(const THandOver&) = delete;
  THandOver& operator=(const THandOver&) = delete;

  // Any thread while this object lives.
  void Post(TWork work) const;
  // Any thread, any time (see TPoster).
  TPoster Poster() const;

 private:
  class TReceiver;
  struct TQueue {
    std::mutex Lock;
    std::vector<TWork> Items;
    TReceiver* Receiver = nullptr;  // null once the owner has gone
  };
  static void PostTo(TQueue& queue, TWork work);

  std::shared_ptr<TQueue> FQueue;
};

}  // namespace zrv
