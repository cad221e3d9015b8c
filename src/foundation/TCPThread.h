// One-shot worker: runs one blocking operation (a callback with a data
// pointer) on a thread of its own so that the caller's thread is not
// blocked; used for connection work of the TCP server, receiver and network
// device.
//
// The worker is an owned object: it starts when constructed and its
// destructor waits for the callback to end, so it never runs past its owner
// nor past the data it was given. The callback must therefore end by itself
// (its network calls have time-outs) and must not destroy its own worker.
// Every exception of the callback is caught and logged as a failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace zrv {

using TTCPThreadCallback = std::function<bool(void* data)>;

class TTCPThread {
 public:
  // Name becomes "TTCPThread" + name, the prefix of every log line.
  TTCPThread(int32_t logId, TTCPThreadCallback callback, void* data, const std::string& name);
  ~TTCPThread();
  TTCPThread(const TTCPThread&) = delete;
  TTCPThread& operator=(const TTCPThread&) = delete;

  const std::string& Name() const { return name_; }
  // The callback has returned (or thrown).
  bool Terminated() const { return terminated_.load(); }
  // Waits for the end of the callback; true when it reported success.
  bool WaitFor();

 private:
  void Execute();

  const std::string name_;
  const int32_t logId_;
  TTCPThreadCallback callback_;
  void* const data_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> succeeded_{false};
  std::thread thread_;  // last: starts once every other member exists
};

}  // namespace zrv
