/*
 * Reads and sets the nice value of the calling thread through its kernel thread id.
 * RaiseThreadPriority reads the value back after either outcome, so Nice reports what is in force.
 */
#include "foundation/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrv {
namespace {

id_t CallingThread() {
  return static_cast<id_t>(::gettid());
}

}  // namespace

int32_t ThreadNice() {
  // -1 is also a valid nice value, so only errno, cleared first, tells a failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, CallingThread());
  return errno == 0 ? nice : 0;
}

TPriorityResult RaiseThreadPriority(int32_t nice) {
  TPriorityResult result;
  try {
    if (::setpriority(PRIO_PROCESS, CallingThread(), nice) == 0) {
      result.State = TPriorityState::Raised;
      result.Text = "raised to nice " + std::to_string(nice);
    } else {
      const int error = errno;
      result.State = TPriorityState::Refused;
      result.Text = std::string("normal, raising refused: ") + std::strerror(error);
    }
  } catch (...) {
    // Only the text can fail; the state stands.
  }
  result.Nice = ThreadNice();
  return result;
}

}  // namespace zrv
