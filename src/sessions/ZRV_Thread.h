// One-shot worker that reads one 32-bit word of a counter's configuration
// memory (the device's IP network mask, the only task there is) through the
// counter session's tools command and tools data, so that the
// device-information dialog never blocks the main thread for the up to five
// seconds a device may take to answer.
//
// Lifetime: the worker holds shared ownership of its session while it runs,
// so a session closed or removed meanwhile stays a valid object (its requests
// then fail and the worker ends with result 1 or 2). Whoever starts the
// worker owns it; its destructor ends the wait for the answer early, skips
// an OnDone not yet begun and joins the thread. The worker gives up its
// session before OnDone, and after OnDone touches nothing of itself, so
// OnDone may even destroy the worker (the thread is then detached and ends
// on its own).
//
// Threads: Execute and OnDone run on the worker thread; a receiver that
// updates windows hands that work to the main thread. The results are read
// under a lock of the worker and are final once GetState() is 2.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zrv {

class Clock;
class TTavroSessionItem;

// The clock (null: the process clock) drives the wait for a device's answer.
struct TSessionThreadTiming {
  Clock* clock = nullptr;
  int64_t timeoutMs = 5000;
  int64_t pollMs = 10;
};

class TTavroSessionThread {
 public:
  enum TTask : uint8_t { stReadIPMask = 0 };
  enum TResult : uint8_t { srOk = 0, srReadFailed = 1, srSendFailed = 2, srTimeout = 3 };
  enum TState : uint8_t { tsCreated = 0, tsRunning = 1, tsFinished = 2 };

  // Configuration addresses of the IP mask: an index on a QMJ2 counter, a
  // flash address on the others.
  static constexpr uint32_t kIPMaskIndexQMJ2 = 3;
  static constexpr uint32_t kIPMaskAddress = 0x7F038;
  static constexpr uint32_t kWordSize = 4;

  using TDoneEvent = std::function<void()>;

  using TTiming = TSessionThreadTiming;

  TTavroSessionThread(std::shared_ptr<TTavroSessionItem> session, uint8_t task, TDoneEvent onDone,
                      bool createSuspended = false, TTiming timing = {});
  ~TTavroSessionThread();
  TTavroSessionThread(const TTavroSessionThread&) = delete;
  TTavroSessionThread& operator=(const TTavroSessionThread&) = delete;

  // Starts a worker created suspended; nothing when it was started already.
  void Start();
  // Waits for the end of the thread (not from OnDone).
  void WaitFor();

  // "readIPMask" for task 0, empty otherwise.
  static std::string SessionTaskName(uint8_t task);
  // The text of a result; empty for 0.
  static std::string ResultText(uint8_t result);

  // Reads the word at address: sends the read command, then polls the tools
  // data every pollMs until the 4 bytes of the answer are together (they may
  // come in pieces) or timeoutMs have passed. A word $FFFFFFFF (unset memory)
  // reads as 0. Worker thread (or a test's own thread).
  uint8_t ReadCardinal(uint32_t address, uint32_t& value);

  uint8_t GetState() const { return FState.load(); }
  uint8_t GetTask() const { return FTask; }
  uint8_t GetResult() const;
  std::string GetErrorText() const;
  uint32_t GetValue() const;
  const std::string& GetName() const { return FName; }

 private:
  void Execute();
  void Log(const std::string& text) const;
  void LogErr(const std::string& text) const;

  std::string FName;
  int32_t FLogId = -1;
  std::atomic<uint8_t> FState{tsCreated};
  std::atomic<bool> FTerminated{false};  // the owner destroys the worker
  const uint8_t FTask;
  std::shared_ptr<TTavroSessionItem> FSession;  // worker thread only, once started
  TDoneEvent FOnDone;
  TTiming FTiming;
  mutable std::mutex FResultLock;  // leaf lock over the results
  uint8_t FResult = srOk;
  std::string FErrorText;
  uint32_t FValue = 0;
  std::mutex FStartLock;
  std::thread FThread;
};

}  // namespace zrv
