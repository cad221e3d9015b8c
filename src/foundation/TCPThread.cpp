#include "foundation/TCPThread.h"

#include <exception>

#include "foundation/LogUnit.h"

namespace zrv {

TTCPThread::TTCPThread(int32_t logId, TTCPThreadCallback callback, void* data, const std::string& name)
    : name_("TTCPThread" + name), logId_(logId), callback_(std::move(callback)), data_(data) {
  LogInfo(logId_, name_ + ".Created");
  thread_ = std::thread(&TTCPThread::Execute, this);
}

TTCPThread::~TTCPThread() {
  if (thread_.joinable()) thread_.join();
}

bool TTCPThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
  return succeeded_.load();
}

void TTCPThread::Execute() {
  // Nothing may leave the thread's top: an escaping exception ends the program.
  try {
    LogInfo(logId_, name_ + ".Execute");
    bool ok = false;
    bool threw = true;
    try {
      ok = callback_ && callback_(data_);
      threw = false;
    } catch (const std::exception& e) {
      LogException(logId_, name_ + ".Execute failed", e);
    } catch (...) {
      LogError(logId_, name_ + ".Execute failed: unknown exception");
    }
    // Marked as soon as the callback is done: an owner that waits for it to
    // start the next one does not wait for these lines too.
    succeeded_.store(ok);
    terminated_.store(true);
    if (ok) {
      LogInfo(logId_, name_ + ".Execute -> ok");
    } else if (!threw) {
      LogError(logId_, name_ + ".Execute failed");
    }
    LogInfo(logId_, name_ + ".Execute END");
  } catch (...) {
    terminated_.store(true);
  }
}

}  // namespace zrv
