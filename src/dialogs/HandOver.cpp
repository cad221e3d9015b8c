#include "dialogs/HandOver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <exception>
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
    if (e->type() != kHandOverEvent) return QObject::event(e);
    std::vector<std::function<void()>> items;
    {
      const std::lock_guard lock(FQueue->Lock);
      items.swap(FQueue->Items);
    }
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
  bool first = false;
  {
    const std::lock_guard lock(FQueue->Lock);
    first = FQueue->Items.empty();
    FQueue->Items.push_back(std::move(work));
  }
  // One event for what waits: the receiver takes everything at once.
  if (first) QCoreApplication::postEvent(FReceiver, new QEvent(kHandOverEvent));
}

}  // namespace zrv
