#include "sessions/ZRV_ReportThread.h"

#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "data/App_DataManagement.h"
#include "foundation/LogUnit.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionLists.h"
#include "source/Tavro_SourceDetail.h"

namespace zrv {
namespace {

constexpr int32_t kSerialConnection = 1;        // connection type of a serial line (connection dialog)
constexpr int32_t kInternalExceptionCode = 51;  // "E - Internal Exception Error"
const char* const kNoSource = "none";           // open string of a session without source

// The poll operation of a session type; null for the types never polled.
const char* PollOperation(int32_t sessionType) {
  switch (sessionType) {
    case stCounter:
      return "GetTavroReport";
    case stTCW122B:
    case stLabJack:
      return "GetSensorReport";
    case stYDW:
      return "GetYDWReport";
    default:
      return nullptr;
  }
}

}  // namespace

TZRV_ReportThread::TZRV_ReportThread(TTavro_Event* event, TSessionMessageEvent onMessage, TReportWait wait)
    : FOnMessage(std::move(onMessage)), FWait(std::move(wait)) {
  if (event != nullptr) {
    FReportEvent = event;
  } else {
    FOwnedEvent = std::make_unique<TTavro_Event>(nullptr, true, false, "BaseReceiveEvent");
    FReportEvent = FOwnedEvent.get();
  }
  CheckSerialConnections();
  Debug(dbgReportThread, FName + ".Created");
  FThread = std::thread([this] { Execute(); });
}

TZRV_ReportThread::~TZRV_ReportThread() {
  Debug(dbgReportThread, FName + ".Destroy");
  Stop();
}

void TZRV_ReportThread::Terminate() {
  FTerminated.store(true);
  // Wakes the wait at once; the thread checks the flag after it reset the
  // event, so this set cannot be lost.
  FReportEvent->SetEvent();
}

void TZRV_ReportThread::Stop() {
  Terminate();
  std::lock_guard guard(FStopLock);
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TZRV_ReportThread::CheckSerialConnections() {
  bool fast = false;
  if (const std::shared_ptr<TSessionList> list = SessionList()) {
    for (const std::shared_ptr<TSessionItem>& session : list->Items()) {
      if (!session || session->GetConnectionType() != kSerialConnection ||
          session->GetSessionType() != stCounter || session->IsQMJ2()) {
        continue;
      }
      fast = true;
      Debug(dbgReportThread, FName + ".CheckSerialConnections True");
    }
  }
  FFastPoll.store(fast);
}

void TZRV_ReportThread::RemoveSession(const TSessionItem* session) {
  std::string text = "NIL";
  std::string operation;
  if (session != nullptr) {
    text = session->ToString();
    const char* op = PollOperation(session->GetSessionType());
    if (op != nullptr && session->GetOpenString() != kNoSource) operation = op;
  }
  Debug(dbgReportThread, FName + ".RemoveSession " + text);
  std::unique_lock guard(FGuard);
  FRemovedSession.store(session);
  FRemovedText = std::move(text);
  FRemovedOperation = std::move(operation);
  // On the report thread the poll in progress is the caller's own.
  if (session != nullptr && std::this_thread::get_id() != FThreadId.load()) {
    FPollDone.wait(guard, [this, session] { return FPolling != session; });
  }
}

bool TZRV_ReportThread::GetTavroReport(TSessionItem& session) {
  return GetReportNamed(session, "GetTavroReport");
}

bool TZRV_ReportThread::GetSensorReport(TSessionItem& session) {
  return GetReportNamed(session, "GetSensorReport");
}

bool TZRV_ReportThread::GetYDWReport(TSessionItem& session) {
  return GetReportNamed(session, "GetYDWReport");
}

bool TZRV_ReportThread::GetReportNamed(TSessionItem& session, const char* operation) {
  if (&session == FRemovedSession.load()) {
    Debug(dbgReportThread, FName + "." + operation + ": session removed " + session.ToString());
    return false;
  }
  return session.GetReport();
}

uint32_t TZRV_ReportThread::SleepTimeMs(bool anyOpen, bool fastPoll, int32_t intervalMs) {
  if (!anyOpen) return kIdleWaitMs;
  if (fastPoll) return kSerialWaitMs;
  return intervalMs > 0 ? static_cast<uint32_t>(intervalMs) : 0;
}

void TZRV_ReportThread::RaisePriority() {
  const TPriorityResult result = RaiseThreadPriority(kRaisedNice);
  FNice.store(result.Nice);
  FPriority.store(result.State);
  Debug(dbgReportThread, FName + ".Execute priority " + result.Text);
}

void TZRV_ReportThread::Execute() {
  FThreadId.store(std::this_thread::get_id());
  FTid.store(static_cast<int32_t>(::gettid()));
  try {
    RaisePriority();
  } catch (...) {
    // The thread runs at the normal priority.
  }
  try {
    Run();
  } catch (...) {
    // Only the log lines around the loop can get here; nothing crosses the
    // thread's top.
  }
}

void TZRV_ReportThread::Run() {
  Debug(dbgReportThread, FName + ".Execute START");
  std::string lastError;
  while (!FTerminated.load()) {
    try {
      // Cleared before the walk: whatever arrives from now on ends the sleep.
      FReportEvent->ResetEvent();
      // A Terminate just before the reset lost its wake-up.
      if (FTerminated.load()) break;
      const TPassResult pass = PollPass();
      if (FTerminated.load()) break;
      if (pass.CutOff) continue;
      Wait(SleepTimeMs(pass.Open > 0, FFastPoll.load(), FInterval.load()));
    } catch (const std::exception& e) {
      LoopFailed(source_detail::ExceptionClassName(e), e.what(), e, lastError);
    } catch (...) {
      const std::runtime_error e("unknown exception");
      LoopFailed("unknown", e.what(), e, lastError);
    }
  }
  Debug(dbgReportThread, FName + ".Execute END");
}

TZRV_ReportThread::TPassResult TZRV_ReportThread::PollPass() {
  TPassResult pass;
  const std::shared_ptr<TSessionList> list = SessionList();
  if (!list) return pass;
  pass.Count = list->Count();
  for (int32_t position = 0; position < pass.Count && !FTerminated.load(); ++position) {
    std::shared_ptr<TSessionItem> session;
    {
      std::lock_guard guard(FGuard);
      // The marked session is skipped without taking a reference to it: once
      // RemoveSession returned, the main thread may free it at any moment.
      const TSessionItem* removed = FRemovedSession.load();
      if (removed != nullptr && list->IndexOf(removed) == position) {
        if (!FRemovedOperation.empty()) {
          Debug(dbgReportThread, FName + "." + FRemovedOperation + ": session removed " + FRemovedText);
        }
        continue;
      }
      session = list->Get(position);
      if (!session) continue;
      FPolling = session.get();
    }
    // Ends the poll for RemoveSession: our reference goes first, so a session
    // that RemoveSession waits for is still held by the list and is never
    // freed here.
    struct TPollEnd {
      TZRV_ReportThread& self;
      std::shared_ptr<TSessionItem>& session;
      ~TPollEnd() {
        session.reset();
        {
          std::lock_guard guard(self.FGuard);
          self.FPolling = nullptr;
        }
        self.FPollDone.notify_all();
      }
    } pollEnd{*this, session};
    PollSession(*session, pass);
  }
  return pass;
}

void TZRV_ReportThread::PollSession(TSessionItem& session, TPassResult& pass) {
  try {
    if (session.GetOpenString() == kNoSource) return;
    if (session.IsOpened()) ++pass.Open;
  } catch (const std::exception& e) {
    DebugException(FName + ".Get*Report failed", e);
    return;
  }
  // The info lines of one drain (a line or two per report) reach each log in
  // one write when the drain ends; errors and exceptions write them first.
  TLogBurst burst;
  for (int32_t n = 0; n < kMaxReportsPerPoll; ++n) {
    // A removal asked for from the session's own poll, or a stop, ends it.
    if (!PollOnce(session)) {
      // All it had read is in: the logs need not wait for more of that read.
      if (n > 0 && &session != FRemovedSession.load()) ReadEnded(session);
      return;
    }
    if (&session == FRemovedSession.load() || FTerminated.load()) return;
    ++pass.Delivered;
  }
  pass.CutOff = true;
}

void TZRV_ReportThread::ReadEnded(TSessionItem& session) {
  try {
    if (const std::shared_ptr<TDataManagement> store = session.GetDataManagement()) store->ReadEnded();
  } catch (const std::exception& e) {
    DebugException(FName + ".ReadEnded failed", e);
  }
}

bool TZRV_ReportThread::PollOnce(TSessionItem& session) {
  try {
    switch (session.GetSessionType()) {
      case stCounter:
        return GetTavroReport(session);
      case stTCW122B:
      case stLabJack:
        return GetSensorReport(session);
      case stYDW:
        return GetYDWReport(session);
      default:
        return false;  // raw QMJ data and unknown types have no reports
    }
  } catch (const std::exception& e) {
    if (&session == FRemovedSession.load()) {
      DebugException(FName + ".Execute session removed -> ignore Exception", e);
    } else {
      DebugException(FName + ".Get*Report failed", e);
    }
  } catch (...) {
    DebugException(FName + ".Get*Report failed", std::runtime_error("unknown exception"));
  }
  return false;
}

void TZRV_ReportThread::LoopFailed(const std::string& cls, const std::string& message,
                                   const std::exception& e, std::string& lastError) {
  try {
    std::string text = FName + ".Execute failed";
    DebugException(text, e);
    text += "(" + cls + "): " + message;
    if (text != lastError) {
      lastError = text;
      if (FOnMessage) FOnMessage(-1, kInternalExceptionCode, 0, text, smkError, true);
    }
  } catch (...) {
    // Reporting must not end the thread.
  }
  // A loop that keeps failing waits between its tries instead of spinning.
  if (FTerminated.load()) return;
  try {
    Wait(kIdleWaitMs);
  } catch (...) {
  }
}

void TZRV_ReportThread::Wait(uint32_t ms) {
  if (FWait) {
    FWait(*FReportEvent, ms);
  } else {
    FReportEvent->WaitFor(ms);
  }
}

}  // namespace zrv
