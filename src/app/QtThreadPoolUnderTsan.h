// Qt's global thread pool under ThreadSanitizer.
//
// Qt's raster painter splits a large fill (the gradient of a tall scroll bar,
// an image conversion) over QThreadPool::globalInstance() and waits for the
// parts on a QSemaphore; the pool takes its tasks off its queue under a
// QMutex. Both are futexes inside Qt, which is not instrumented, so
// ThreadSanitizer sees neither order and reports every such fill as races
// wholly inside Qt: a task made on the painting thread and deleted on a pool
// thread, the pixels written by two pool threads in turn, the pool threads'
// names, their wait conditions destroyed after they ended. A pool thread's
// frames are Qt's unexported functions, which a suppression can name only by
// library, and an entry by library hides our own races too (tests/tsan.supp).
//
// None of our code runs on those threads: src/ does not use Qt's thread pool
// (test no_work_on_qt_thread_pool). So under ThreadSanitizer the pool's
// threads are all started at once, kept for good, and their memory accesses
// are not recorded, up to their end; their synchronisation still is. In any
// other build this does nothing.
#pragma once

#include <QThreadPool>
#include <latch>
#include <memory>

#include "foundation/TsanUnrecorded.h"

namespace zrv {

// Call once, after the application object is made and before anything
// paints (the program's body and the app tests' main do).
inline void IgnoreQtThreadPoolUnderTsan() {
#if defined(__SANITIZE_THREAD__)
  // Until the thread ends: a thread-local object's destructor runs before
  // ThreadSanitizer's end of the thread, which stops the process when a
  // thread ends ignored.
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setExpiryTimeout(-1);
  // One task on each of the pool's threads: each waits until all run, so no
  // thread takes two and the pool starts every thread it may have, each
  // through pthread_create, which orders the task's making before it.
  const int count = pool->maxThreadCount();
  auto all = std::make_shared<std::latch>(count + 1);
  for (int i = 0; i < count; ++i) {
    pool->start([all] {
      thread_local const TTsanUnrecorded ignored;
      (void)ignored;
      all->arrive_and_wait();
    });
  }
  all->arrive_and_wait();
#endif
}

}  // namespace zrv
