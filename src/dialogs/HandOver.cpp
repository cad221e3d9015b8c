#include "dialogs/HandOver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <exception>
#include <memory>
#include <utility>

#include "foundation/TsanUnrecorded.h"
#include "foundation/ZRV_DebugConf.h"

namespace zrv {

namespace {
const QEvent::Type kHandOverEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Qt guards a thread's posted-event list with its own mutex, which
// ThreadSanitizer cannot see: a worker's post and the main thread's own posts
// (a new widget's) show as races on that list, and the worker's side is
// often too old for its stack to be restored, so no suppression could name
// it. Under ThreadSanitizer the memory accesses inside Qt's postEvent are
// therefore not recorded on the posting thread: there Qt touches only its
// list and the event just made, never the work or its captures, and the
// receiver reads the event only after it took the queue's lock.
void PostToQtsEventList(QObject* receiver, QEvent* event) {
  const TTsanUnrecorded unrecorded;
  QCoreApplication::postEvent(receiver, event);
}
}  // namespace

class THandOver::TReceiver final : public QObject {
 public:
  TReceiver(QObject* owner, std::shared_ptr<TQueue> queue) : QObject(owner), FQueue(std::move(queue)) {
    const std::lock_guard lock(FQueue->Lock);
    FQueue->Receiver = this;
  }

  ~TReceiver() override {
    // No post reaches this object from here on; ~QObject drops the event
    // that may still wait, after this lock ordered it after its post.
    std::vector<TWork> dropped;
    const std::lock_guard lock(FQueue->Lock);
    FQueue->Receiver = nullptr;
    dropped.swap(FQueue->Items);
  }

  bool event(QEvent* e) override {
    std::vector<TWork> items;
    bool handOver = false;
    {
      // The lock first: the poster made the event before it let go of the
      // lock, so the event is read after it was made.
      const std::lock_guard lock(FQueue->Lock);
      handOver = e->type() == kHandOverEvent;
      if (handOver) items.swap(FQueue->Items);
    }
    if (!handOver) return QObject::event(e);
    // Exceptions never leave an event handler.
    for (const TWork& work : items) {
      try {
        work();
      } catch (const std::exception& ex) {
        DebugException("THandOver", ex);
      }
    }
    return true;
  }

 private:
  const std::shared_ptr<TQueue> FQueue;
};

THandOver::THandOver(QObject* owner) : FQueue(std::make_shared<TQueue>()) {
  new TReceiver(owner, FQueue);
}

void THandOver::Post(TWork work) const {
  PostTo(*FQueue, std::move(work));
}

THandOver::TPoster THandOver::Poster() const {
  return [queue = FQueue](TWork work) { PostTo(*queue, std::move(work)); };
}

void THandOver::PostTo(TQueue& queue, TWork work) {
  // Made before the lock is let go (see TReceiver::event).
  auto event = std::make_unique<QEvent>(kHandOverEvent);
  TWork dropped;
  {
    const std::lock_guard lock(queue.Lock);
    if (!queue.Receiver) {
      dropped = std::move(work);  // destroyed outside the lock
    } else {
      const bool first = queue.Items.empty();
      queue.Items.push_back(std::move(work));
      // One event for what waits: the receiver takes everything at once.
      // Posted under the lock, so the receiver cannot go in between.
      if (first) PostToQtsEventList(queue.Receiver, event.release());
    }
  }
}

}  // namespace zrv
