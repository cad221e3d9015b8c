// The nice value of the calling thread (Linux keeps one per thread). A thread
// starts with the nice value of the thread that started it.
#pragma once

#include <cstdint>
#include <string>

namespace zrv {

enum class TPriorityState {
  Unasked,  // the thread has not asked yet
  Raised,   // it runs at the nice value it asked for
  Refused,  // the system refused (no CAP_SYS_NICE and an RLIMIT_NICE that does not reach it)
};

struct TPriorityResult {
  TPriorityState State = TPriorityState::Unasked;
  int32_t Nice = 0;  // the thread's nice value after the request
  std::string Text;  // "raised to nice N" or "normal, raising refused: <reason>"
};

// Asks the system to run the calling thread at nice; never throws.
TPriorityResult RaiseThreadPriority(int32_t nice);

// The nice value of the calling thread.
int32_t ThreadNice();

}  // namespace zrv
