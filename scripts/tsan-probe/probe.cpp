// Shapes of a hand-over between our threads where one side runs inside Qt,
// which is not instrumented. `run` builds this with ThreadSanitizer and
// checks, per case, how many races are reported with and without
// tests/tsan.supp:
//   timer-race        a std::thread writes, a timer's lambda reads: a race.
//   queued-handover   a worker writes, then posts a queued call that reads:
//                     ordered through the event loop's wake-up, no race.
//   queued-body-race  a queued call reads what another thread writes
//                     unordered: a race, although the call itself is sound.
//   direct-call-race  a call that invokeMethod runs at once on the calling
//                     thread reads what another thread writes: a race.
//   capture-dtor-race the last owner of a queued call's capture is the
//                     call; the capture's destructor, run when the main
//                     thread frees the call, writes what another thread
//                     writes: a race.
//   bytearray-copy-race a worker writes a buffer while the main thread
//                     copies it with QByteArray(buffer, n): a race whose
//                     Qt side is the memcpy that Qt calls, an interceptor
//                     that a called_from_lib entry for Qt would switch off.
//   qt-pool-fill      a large gradient fill, which Qt's painter splits over
//                     its global thread pool and waits for behind a futex:
//                     no race of ours, and none reported while the pool's
//                     threads are not recorded (src/app/QtThreadPoolUnderTsan.h).
//   handover-post-list a worker posts as THandOver does while the main
//                     thread posts its own events: Qt's posted-event list,
//                     under Qt's mutex, is no race, and none is reported
//                     while the post's accesses are not recorded.
//   handover-work-race the work a worker hands over reads what a third
//                     thread writes unordered: a race of ours, reported.
// Every case runs with the pool's threads unrecorded, as the tests do, so
// the races above show that this hides none of them.
// Relaxed atomics only make the accesses happen in a fixed order in real
// time; they order nothing for ThreadSanitizer, so a missing edge stays a
// race. Sleeps let the main thread reach its event loop's poll first: a
// queued call is then taken off after the wake-up, as in the program.
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLinearGradient>
#include <QObject>
#include <QPainter>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "app/QtThreadPoolUnderTsan.h"

namespace {

int g_value = 0;
std::atomic<bool> g_written{false};

void WaitWritten() {
  while (!g_written.load(std::memory_order_relaxed)) std::this_thread::yield();
}

void WriteUnordered() {
  g_value = 42;
  g_written.store(true, std::memory_order_relaxed);
}

void Idle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

struct TCapture {
  ~TCapture() { g_value = 7; }
};

int TimerRace(QCoreApplication& app) {
  std::thread writer(WriteUnordered);
  QTimer::singleShot(50, [] {
    WaitWritten();
    volatile int seen = g_value;
    (void)seen;
    QCoreApplication::quit();
  });
  const int rc = app.exec();
  writer.join();
  return rc;
}

int QueuedHandOver(QCoreApplication& app) {
  std::thread worker([&app] {
    Idle();
    g_value = 42;
    QMetaObject::invokeMethod(
        &app,
        [] {
          volatile int seen = g_value;
          (void)seen;
          QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  });
  const int rc = app.exec();
  worker.join();
  return rc;
}

int QueuedBodyRace(QCoreApplication& app) {
  std::thread writer(WriteUnordered);
  std::thread worker([&app] {
    Idle();
    QMetaObject::invokeMethod(
        &app,
        [] {
          WaitWritten();
          volatile int seen = g_value;
          (void)seen;
          QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  });
  const int rc = app.exec();
  worker.join();
  writer.join();
  return rc;
}

int DirectCallRace(QCoreApplication& app) {
  std::thread writer(WriteUnordered);
  WaitWritten();
  QMetaObject::invokeMethod(
      &app,
      [] {
        volatile int seen = g_value;
        (void)seen;
      },
      Qt::DirectConnection);
  writer.join();
  return 0;
}

int CaptureDestructorRace(QCoreApplication& app) {
  std::thread writer(WriteUnordered);
  std::thread worker([&app] {
    Idle();
    auto capture = std::make_shared<TCapture>();
    QMetaObject::invokeMethod(
        &app,
        [capture = std::move(capture)] {
          WaitWritten();
          QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  });
  const int rc = app.exec();
  worker.join();
  writer.join();
  return rc;
}

char g_buffer[256];

int ByteArrayCopyRace(QCoreApplication&) {
  std::thread writer([] {
    for (std::size_t i = 0; i < sizeof g_buffer; ++i) g_buffer[i] = static_cast<char>('a' + i % 26);
    g_written.store(true, std::memory_order_relaxed);
  });
  WaitWritten();
  const QByteArray copy(g_buffer, sizeof g_buffer);
  volatile char seen = copy.at(1);
  (void)seen;
  writer.join();
  return 0;
}

// Tall enough for Qt to split the fill, in sizes that vary so that a pool
// thread writes what another one wrote before.
int QtPoolFill(QCoreApplication&) {
  for (int round = 0; round < 100; ++round) {
    QImage image(300 + round % 7 * 50, 600 + round % 5 * 40, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), 0);
    gradient.setColorAt(0, Qt::red);
    gradient.setColorAt(1, Qt::blue);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    volatile QRgb seen = image.pixel(5, 300);
    (void)seen;
  }
  return 0;
}

}  // namespace

// THandOver's post (dialogs/HandOver.cpp): Qt's postEvent with its accesses
// not recorded on the posting thread.
extern "C" {
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}

namespace zrv {
namespace {
void PostToQtsEventList(QObject* receiver, QEvent* event) {
  __tsan_ignore_thread_begin();
  QCoreApplication::postEvent(receiver, event);
  __tsan_ignore_thread_end();
}
}  // namespace
}  // namespace zrv

namespace {

// As THandOver: the event is made before the lock and read by the receiver
// after it took the lock.
std::mutex g_lock;
struct TReceiver : QObject {
  bool event(QEvent* e) override {
    const std::lock_guard lock(g_lock);
    if (e->type() == QEvent::User) {
      WaitWritten();
      volatile int seen = g_value;
      (void)seen;
    }
    return QObject::event(e);
  }
};

void PostFromWorker(TReceiver& receiver, int count) {
  for (int i = 0; i < count; ++i) {
    auto* event = new QEvent(i + 1 < count ? QEvent::None : QEvent::User);
    const std::lock_guard lock(g_lock);
    zrv::PostToQtsEventList(&receiver, event);
  }
}

int HandOverPostList(QCoreApplication&) {
  g_written.store(true, std::memory_order_relaxed);
  TReceiver receiver;
  QObject own;
  std::thread worker([&receiver] { PostFromWorker(receiver, 3000); });
  for (int i = 0; i < 3000; ++i) {
    QCoreApplication::postEvent(&own, new QEvent(QEvent::None));
    if (i % 500 == 0) QCoreApplication::processEvents();
  }
  worker.join();
  QCoreApplication::processEvents();
  return 0;
}

int HandOverWorkRace(QCoreApplication&) {
  std::thread writer(WriteUnordered);
  TReceiver receiver;
  std::thread worker([&receiver] {
    Idle();
    PostFromWorker(receiver, 1);
  });
  worker.join();
  QCoreApplication::processEvents();
  writer.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zrv::IgnoreQtThreadPoolUnderTsan();
  const char* name = argc > 1 ? argv[1] : "";
  if (std::strcmp(name, "timer-race") == 0) return TimerRace(app);
  if (std::strcmp(name, "queued-handover") == 0) return QueuedHandOver(app);
  if (std::strcmp(name, "queued-body-race") == 0) return QueuedBodyRace(app);
  if (std::strcmp(name, "direct-call-race") == 0) return DirectCallRace(app);
  if (std::strcmp(name, "capture-dtor-race") == 0) return CaptureDestructorRace(app);
  if (std::strcmp(name, "bytearray-copy-race") == 0) return ByteArrayCopyRace(app);
  if (std::strcmp(name, "qt-pool-fill") == 0) return QtPoolFill(app);
  if (std::strcmp(name, "handover-post-list") == 0) return HandOverPostList(app);
  if (std::strcmp(name, "handover-work-race") == 0) return HandOverWorkRace(app);
  return 2;
}
