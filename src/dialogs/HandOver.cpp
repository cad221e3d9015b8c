#include "dialogs/HandOver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <exception>
#include <memory>
#include <utility>

#include "foundation/ZRV_DebugConf.h"

namespace zrv {

namespace {
const QEvent::Type kHandOverEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

class THandOver::TReceiver final : public QObject {
 public:
  TReceiver(QObject* owner, std::shared_ptr<TQueue> queue) : QObject(owner), FQueue(std::move(queue)) {}

  bool event(QEvent* e) override {
    std::vector<std::function<void()>> items;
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
    for (const std::function<void()>& work : items) {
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

THandOver::THandOver(QObject* owner)
    : FQueue(std::make_shared<TQueue>()), FReceiver(new TReceiver(owner, FQueue)) {}

void THandOver::Post(std::function<void()> work) {
  // Made before the lock is let go (see TReceiver::event).
  auto event = std::make_unique<QEvent>(kHandOverEvent);
  bool first = false;
  {
    const std::lock_guard lock(FQueue->Lock);
    first = FQueue->Items.empty();
    FQueue->Items.push_back(std::move(work));
  }
  // One event for what waits: the receiver takes everything at once.
  if (first) QCoreApplication::postEvent(FReceiver, event.release());
}

}  // namespace zrv
