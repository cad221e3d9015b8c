// The report thread: the one thread that fetches and evaluates the reports of
// all sessions. It clears the shared receive event, walks SessionList and
// asks every session that has a source for its reports (GetReport, by
// session type) until it has none left, at most kMaxReportsPerPoll in one
// go; a session cut off there gets the next walk at once. Then it sleeps on
// the receive event, which every receive ring buffer sets when bytes arrive:
// 1000 ms while no session is open, 10 ms while a counter other than a QMJ2
// is on a serial line (its line is read on this thread), else 100 ms. Since
// the event is cleared before the walk, bytes that arrive during it end the
// sleep at once; a walk with nothing new costs one wake-up per arrival, not
// one per report.
// Everything a session does with a report (stores, Allan deviation, alarms,
// multi-sampler, local server, sync items, messages) runs here.
//
// Removal guard. The main window brackets every removal or replacement of a
// session: RemoveSession(session), close and remove it, RemoveSession(nullptr)
// once the replacement is in place. RemoveSession(session) returns only when
// no poll of that session is under way, and from then on until the mark is
// cleared the thread neither polls the session nor takes a new reference to it
// from the list, so the main thread may close and free it. A session taken
// from the list outside such a bracket stays alive while it is polled (the
// list hands out shared references), but may then be freed on this thread.
// While the main thread waits in RemoveSession, the session's GetReport must
// not wait for the main thread (its callbacks queue, they never block).
//
// Failures: an exception from one session's poll is logged and the pass goes
// on with the next session. An exception elsewhere in the loop is logged each
// time and reported once per distinct text through OnMessage (message 51 for
// the main window's message list); the thread never shows anything itself,
// and after such a failure it waits before the next pass instead of spinning.
//
// Priority: falling seconds behind overflows every source's receive buffer,
// so the thread asks for kRaisedNice at its start. Where the system refuses
// (no CAP_SYS_NICE and an RLIMIT_NICE that does not reach it) it runs at the
// normal priority; the debug log and Priority() tell which. Threads started
// from this thread (a device closed after a fatal report error, a server
// stopped) start with its nice value.
//
// Stop (or the destructor) asks the thread to stop, wakes its wait at once
// (it sets the receive event) and joins it; a pass in progress ends after the
// session being polled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/Tavro_CommonTypes.h"
#include "foundation/ThreadPriority.h"
#include "sessions/App_Sessions.h"

namespace zrv {

// How the thread sleeps between passes: on event, for at most ms. The
// default waits on the event (TTavro_Event::WaitFor); tests put in one that
// records the choice.
using TReportWait = std::function<void(TTavro_Event& event, uint32_t ms)>;

class TZRV_ReportThread {
 public:
  static constexpr uint32_t kIdleWaitMs = 1000;  // no session open
  static constexpr uint32_t kSerialWaitMs = 10;  // a counter on a serial line
  static constexpr int32_t kDefaultIntervalMs = 100;
  // Reports taken from one session before the walk moves on (fairness).
  static constexpr int32_t kMaxReportsPerPoll = 100;
  // The nice value the thread asks for (Linux: per thread).
  static constexpr int32_t kRaisedNice = -10;

  // Event: the shared receive event (not owned), or nullptr for an event of
  // the thread's own ("BaseReceiveEvent"). onMessage receives loop failures
  // (may be empty); wait replaces the sleep (may be empty). The thread runs
  // as soon as the constructor returns.
  explicit TZRV_ReportThread(TTavro_Event* event, TSessionMessageEvent onMessage = {}, TReportWait wait = {});
  ~TZRV_ReportThread();
  TZRV_ReportThread(const TZRV_ReportThread&) = delete;
  TZRV_ReportThread& operator=(const TZRV_ReportThread&) = delete;

  // Asks the thread to stop and ends its wait; does not join.
  void Terminate();
  // Terminate, then waits for the thread's end. Idempotent.
  void Stop();
  bool Terminated() const { return FTerminated.load(); }

  // Recomputes the fast-poll flag from SessionList: set when a counter
  // session (type 0) that is not a QMJ2 is on a serial line (connection type
  // 1). Main thread, after the set of sessions changed.
  void CheckSerialConnections();
  bool FastPoll() const { return FFastPoll.load(); }
  // The thread's nice value once it has asked for kRaisedNice; kNiceUnknown
  // before.
  static constexpr int32_t kNiceUnknown = 100;
  int32_t Nice() const { return FNice.load(); }
  // What became of the request for kRaisedNice; Unasked until the thread
  // asked.
  TPriorityState Priority() const { return FPriority.load(); }
  // The thread's kernel id (for per-thread figures); 0 before it runs.
  int32_t Tid() const { return FTid.load(); }

  // Marks session as being removed (nullptr clears the mark); see above.
  // Called on the report thread itself (from a session's callback) it only
  // sets the mark.
  void RemoveSession(const TSessionItem* session);

  // One poll of session; false without a report and for the marked session.
  bool GetTavroReport(TSessionItem& session);
  bool GetSensorReport(TSessionItem& session);
  bool GetYDWReport(TSessionItem& session);

  TTavro_Event& ReportEvent() const { return *FReportEvent; }
  // The sleep after a pass: with no session open kIdleWaitMs, else with a
  // fast-poll line kSerialWaitMs, else the interval.
  static uint32_t SleepTimeMs(bool anyOpen, bool fastPoll, int32_t intervalMs);

 private:
  struct TPassResult {
    int32_t Count = 0;
    int32_t Delivered = 0;
    int32_t Open = 0;
    bool CutOff = false;  // a session still had reports at kMaxReportsPerPoll
  };

  void Execute();
  void Run();  // the loop of Execute
  // One walk over SessionList.
  TPassResult PollPass();
  // The polls of one session by its type until it has no report left
  // (exceptions caught and logged).
  void PollSession(TSessionItem& session, TPassResult& pass);
  bool PollOnce(TSessionItem& session);
  // The session's reports read so far are all taken.
  void ReadEnded(TSessionItem& session);
  bool GetReportNamed(TSessionItem& session, const char* operation);
  void LoopFailed(const std::string& cls, const std::string& message, const std::exception& e,
                  std::string& lastError);
  void Wait(uint32_t ms);
  void RaisePriority();

  const std::string FName = "TZRV_ReportThread";
  const TSessionMessageEvent FOnMessage;
  const TReportWait FWait;
  std::unique_ptr<TTavro_Event> FOwnedEvent;
  TTavro_Event* FReportEvent = nullptr;
  std::atomic<int32_t> FInterval{kDefaultIntervalMs};
  std::atomic<bool> FFastPoll{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<int32_t> FNice{kNiceUnknown};
  std::atomic<TPriorityState> FPriority{TPriorityState::Unasked};
  std::atomic<int32_t> FTid{0};

  // The removal guard: the mark and the session being polled, under FGuard.
  // FRemovedSession is also read without the lock (an atomic) between polls.
  std::mutex FGuard;
  std::condition_variable FPollDone;
  std::atomic<const TSessionItem*> FRemovedSession{nullptr};
  std::string FRemovedText;       // the marked session's text, for the skip line
  std::string FRemovedOperation;  // its poll operation, empty when never polled
  const TSessionItem* FPolling = nullptr;
  std::atomic<std::thread::id> FThreadId{};

  std::mutex FStopLock;  // serialises Stop's join
  std::thread FThread;   // last: started once everything above exists
};

}  // namespace zrv
