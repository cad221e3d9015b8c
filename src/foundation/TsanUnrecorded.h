// Under ThreadSanitizer: the memory accesses of this thread are not recorded
// while an object of this type lives (its synchronisation still is). For
// frames wholly inside an uninstrumented library whose locks the sanitizer
// cannot see; in any other build it does nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" {
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace zrv {

class TTsanUnrecorded {
 public:
#if defined(__SANITIZE_THREAD__)
  TTsanUnrecorded() {
    __tsan_ignore_thread_begin();
  }
  ~TTsanUnrecorded() {
    __tsan_ignore_thread_end();
  }
#else
  TTsanUnrecorded() = default;
  ~TTsanUnrecorded() = default;
#endif
  TTsanUnrecorded(const TTsanUnrecorded&) = delete;
  TTsanUnrecorded& operator=(const TTsanUnrecorded&) = delete;
};

}  // namespace zrv
