// Supervision of the TCP receiver: the silence check on the monotonic clock,
// the liveness check (TRYBABY) and the hourly archive fetch (GETDATA) on
// owned one-shot workers, and the recovery that reopens the connection when
// the serving side no longer knows this receiver.
#include <fmt/format.h>

#include <vector>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/StoreDataTime.h"
#include "transport_net/Tavro_TcpReceiver.h"
#include "transport_net/Tavro_TcpReceiverDetail.h"

namespace zrv {

// Decides whether a data transfer is still alive and, during an archive replay, fetches one hour
// after another. CheckDataTransferInterrupted ties it together: it reports a failed fetch, starts
// a pending one, ends a finished replay and hands silence to RecoverFromTCPError. The requests run
// on worker threads, with one slot per kind, and pass their results back through atomics.
// FTryState goes from 0 (no check) over 1 (running) to 2 (outcome stored), and FGetPending asks
// for the next hour. The error texts lie under FLock, the worker slots under FWorkersLock.
bool TTavro_TcpReceiver::StartWorker(TRequest kind) {
  const std::lock_guard lock(FWorkersLock);
  std::unique_ptr<TTCPThread>& slot = kind == TRequest::Try ? FTryWorker : FGetWorker;
  // Destroying a worker joins its thread, so only those that have terminated are dropped here; a
  // running one would block this call with the lock held.
  std::erase_if(FRetiredWorkers, [](const std::unique_ptr<TTCPThread>& w) { return w->Terminated(); });
  if (slot && !slot->Terminated()) {
    // A liveness check is started only once the last one's outcome was
    // taken: that worker has nothing left to do but end its thread, however
    // late that comes. It must not hold the next check back, or the
    // supervision would wait for it for good.
    if (kind != TRequest::Try) return false;
    // Set aside instead of destroyed, because the join would wait here for a thread that is still
    // ending.
    FRetiredWorkers.push_back(std::move(slot));
  }
  // The slot is empty or holds a terminated worker by now, so this join does not wait for a
  // running request.
  slot.reset();
  if (kind == TRequest::Try) {
    slot = std::make_unique<TTCPThread>(
        FLogId,
        [this](void*) {
          const bool ok = TestDataConnected();
          // Comes after TestDataConnected has stored its outcome, so whoever the hook wakes can
          // already read FTryState 2.
          WorkerEnds("TestDataConnected");
          return ok;
        },
        nullptr, "TestDataConnected");
  } else {
    slot = std::make_unique<TTCPThread>(
        FLogId,
        [this](void*) {
          const bool ok = GetArchiveData();
          WorkerEnds("GetArchiveData");
          return ok;
        },
        nullptr, "GetArchiveData");
  }
  return true;
}

void TTavro_TcpReceiver::WorkerEnds(const std::string& worker) {
  std::function<void(const std::string&)> hook;
  {
    const std::lock_guard lock(FLock);
    // Copied under the lock and called outside it, so the hook may itself take FLock, for example
    // through SetWorkerEndHook, without a deadlock.
    hook = FWorkerEndHook;
  }
  if (hook) hook(worker);
}

void TTavro_TcpReceiver::SetWorkerEndHook(std::function<void(const std::string& worker)> hook) {
  const std::lock_guard lock(FLock);
  FWorkerEndHook = std::move(hook);
}

// Empties the slots under FWorkersLock and waits for the threads after the lock is released, when
// the locals go out of scope. StartWorker and the running checks are thus not held up by the join.
// It must not be called on a worker thread, which would then join itself.
void TTavro_TcpReceiver::JoinWorkers() {
  std::unique_ptr<TTCPThread> tryWorker;
  std::unique_ptr<TTCPThread> getWorker;
  std::vector<std::unique_ptr<TTCPThread>> retired;
  {
    const std::lock_guard lock(FWorkersLock);
    tryWorker = std::move(FTryWorker);
    getWorker = std::move(FGetWorker);
    retired = std::move(FRetiredWorkers);
  }
  // Destruction joins.
}

// Returns true when the transfer counts as interrupted or finished, with the reason left in the
// error state where one was set. The order matters: a fetch error comes before anything else, and
// a round that deals with a pending fetch returns before the silence check.
bool TTavro_TcpReceiver::CheckDataTransferInterrupted() {
  if (FDebugLog.load()) LogInfo(FLogId, "TTavro_TcpReceiver.CheckDataTransferInterrupted");
  // GetArchiveData stores the text before the code, so a code seen here already has its text.
  if (const Tavro_Result fetch = FFetchErrorCode.load(); fetch != Tavro_No_Err) {
    std::string text;
    {
      const std::lock_guard lock(FLock);
      text = FFetchErrorText;
    }
    SetError(fetch, text);
    return true;
  }
  // The exchange takes the request in one step, so one request starts one fetch; it is put back
  // below if the worker is still busy.
  if (FGetPending.exchange(false)) {
    bool running = false;
    {
      const std::lock_guard lock(FWorkersLock);
      running = FGetWorker && !FGetWorker->Terminated();
    }
    // The last fetch is still finishing: the next check starts this one.
    if (running)
      FGetPending.store(true);
    else
      StartWorker(TRequest::Get);
    return false;
  }
  if (FArchive.load() && FArchiveEnded.load()) {
    LogInfo(FLogId, "TcpReceiver all archive data received");
    SetError(Tavro_Err_EndOfFile, "End of archive data");
    return true;
  }
  // Silence before any data has started counts as an interruption at once. After the start the
  // recovery has its say first, and true is returned only if it gives up.
  if (ReceiveTimeExceeded()) return FDataStarted.load() ? !RecoverFromTCPError() : true;
  return false;
}

bool TTavro_TcpReceiver::ReceiveTimeExceeded() {
  const int64_t last = FLastDataMs.load();
  // Must come before the subtraction: kNoData is INT64_MIN, and subtracting it would overflow.
  // Without a time stamp there is no silence to measure.
  if (last == tcprx::kNoData) return false;
  // The limit itself still passes: with a time-out of 5000 ms and data last seen at 10000, the
  // clock must reach 15001.
  if (GetClock().MonotonicMs() - last <= Timings().ReceiveTimeoutMs) return false;
  LogInfo(FLogId, "### TcpReceiver: ReceiveTimeExceeded ###");
  return true;
}

// Takes one step of the FTryState sequence per call and leaves the TRY request to its worker. True
// means wait on or recovered; false means that reopening failed or that neither an answer nor data
// has come.
bool TTavro_TcpReceiver::RecoverFromTCPError() {
  LogInfo(FLogId, "##### RecoverFromTCPError #####");
  const uint8_t state = FTryState.load();
  if (state == 0) {
    // Only the first interruption sets this text. In later rounds the numbered message from the
    // failed attempt stays in place.
    if (FInterruptCount.load() == 0) {
      SetError(Tavro_Err_DataTransferInterrupted, "TcpReceiver data transfer interrupted. Please wait...");
      LogInfo(FLogId, "### TCP-Server antwortet nicht -> 1. TRY-Request ausführen");
    }
    // Marked before the worker starts: a worker that ends at once stores
    // its outcome (2) after this.
    FTryState.store(1);
    StartWorker(TRequest::Try);
    NoteData();
    return true;
  }
  if (state == 1) {
    bool running = false;
    {
      const std::lock_guard lock(FWorkersLock);
      running = FTryWorker && !FTryWorker->Terminated();
    }
    // The worker may have stored 2 and ended after the state was loaded above. The exchange then
    // fails, and the outcome is kept for the next check instead of being overwritten with 0.
    uint8_t expected = 1;
    // A worker that ended without an outcome (it failed) leaves nothing to
    // wait for: the next check starts a new one.
    if (!running && FTryState.compare_exchange_strong(expected, 0)) {
      LogError(FLogId, "##### RecoverFromTCPError END, TRY-Request ended without a result #####");
      return true;
    }
    NoteData();
    LogInfo(FLogId, "##### RecoverFromTCPError END, TryIsRunning #####");
    return true;
  }
  // The serving side still knows this receiver, so the silence only means that there was nothing
  // to send; the connection is kept.
  if (FTryOk.load()) {
    FInterruptCount.store(0);
    NoteData();
    ClearError();
    LogInfo(FLogId, "##### RecoverFromTCPError END, Verbindung besteht noch #####");
    FTryState.store(0);
    return true;
  }
  const Tavro_Result tryCode = FTryErrorCode.load();
  // These three codes stand for no usable answer. Of the codes TestDataConnected stores for a
  // failure, only Tavro_Err_RequestDenied gets past this test.
  if (tryCode != Tavro_Err_ConnectFailed && tryCode != Tavro_Err_RequestTimeout &&
      tryCode != Tavro_Err_RequestFailed) {
    // The serving side answered but no longer knows this receiver (it was
    // restarted): connect anew.
    FTryState.store(0);
    FDataStarted.store(false);
    TcpConnectionPtr connection;
    {
      const std::lock_guard lock(FLock);
      // Taken out under the lock but shut down after it, so FLock is not held during the socket
      // call.
      connection = std::move(FDataConnection);
      FDataConnection.reset();
    }
    if (connection && connection->Connected()) {
      LogInfo(FLogId, "#### RecoverFromTCPError: Disconnect DeviceDataConnection ####");
      connection->Shutdown();
    }
    LogInfo(FLogId, "### Close Device ");
    ClosePort();
    FInterruptCount.store(0);
    const bool reopened = Open();
    if (reopened) {
      LogInfo(FLogId, "##### RecoverFromTCPError: reopened  #####################");
      LogInfo(FLogId, "### Open Device ");
      ClearError();
    } else {
      SetError(FErrorCode.load(), "TCP-Server lost, connection closed!");
    }
    LogInfo(FLogId, "(" + TavroResultToStr(FErrorCode.load()) + ") " + ErrorText());
    LogInfo(FLogId, "##### RecoverFromTCPError END #####");
    return reopened;
  }
  // Asked again because data may have arrived since the caller's check; in that case the failed
  // TRY no longer matters and the error is cleared below.
  if (ReceiveTimeExceeded()) {
    // fetch_add returns the old value, so the first failure counts as 1. Counts 1 to 3 ask to
    // wait, and from 4 on the text points to device and network.
    const uint32_t count = FInterruptCount.fetch_add(1) + 1;
    const std::string text = fmt::format("TcpReceiver data transfer interrupted ({}). {}", count,
                                         count > 3 ? "Please check device and network." : "Please wait...");
    SetError(tryCode, text);
    LogInfo(FLogId, fmt::format("### TCP-Server antwortet nicht ({}) -> weiter warten ###", count));
    LogError(FLogId, "(" + TavroResultToStr(tryCode) + ") " + text);
    LogInfo(FLogId, "##### RecoverFromTCPError END #####");
    FTryState.store(0);
    return false;
  }
  FInterruptCount.store(0);
  ClearError();
  LogInfo(FLogId, "##### RecoverFromTCPError END, Messdaten empfangen #####");
  FTryState.store(0);
  return true;
}

bool TTavro_TcpReceiver::TestDataConnected() {
  using O = TExchange::TOutcome;
  FTryState.store(1);
  LogInfo(FLogId, fmt::format("TcpReceiver.TestDataConnected: Peer={}:{}", FHost, FPort));
  TExchange ex;
  ex.Name = "TestDataConnected";
  ex.BuildLine = [this] { return TcpTryBabyRequest(DataEndpoint()); };
  RunExchange(ex);
  bool result = false;
  Tavro_Result code = Tavro_No_Err;
  std::string text;
  switch (ex.Outcome) {
    case O::Ok:
      LogInfo(FLogId, "TcpReceiver.TestDataConnected successful");
      result = true;
      break;
    case O::ConnectFailed:
      code = Tavro_Err_ConnectFailed;
      text = ex.Text;
      LogError(FLogId, "TcpReceiver.TestDataConnected.Connect failed: " + text);
      break;
    case O::Denied:
      code = Tavro_Err_RequestDenied;
      text = "Request " + ex.Line + " failed: " + ex.Answer;
      break;
    case O::Empty:
      code = Tavro_Err_RequestTimeout;
      text = "Request " + ex.Line + " timed out";
      break;
    case O::Closed:
      code = Tavro_Err_RequestFailed;
      text = "Test Data Connected failed: TCP-Server closed connection";
      break;
    case O::Failed:
      code = Tavro_Err_RequestFailed;
      text = ex.Text;
      break;
  }
  if (ex.Outcome == O::Denied || ex.Outcome == O::Empty)
    LogError(FLogId, "TcpReceiver.TestDataConnected " + text);
  if (ex.Outcome == O::Closed || ex.Outcome == O::Failed)
    LogError(FLogId, "TcpReceiver.TestDataConnected failed (SocketError): " + text);
  LogInfo(FLogId, "TcpReceiver.TestDataConnected Disconnected");
  {
    const std::lock_guard lock(FLock);
    FTryErrorText = text;
  }
  FTryErrorCode.store(code);
  FTryOk.store(result);
  // Stored last: RecoverFromTCPError reads FTryOk and FTryErrorCode only after it has seen 2.
  FTryState.store(2);
  return result;
}

// Fetches one hour and, if the replay goes on, moves the start time forward and asks for the next
// fetch through FGetPending. The result tells only whether this request succeeded: a gap returns
// false although the replay continues.
bool TTavro_TcpReceiver::GetArchiveData() {
  using O = TExchange::TOutcome;
  LogInfo(FLogId, fmt::format("TcpReceiver.GetArchiveData: Peer={}:{}", FHost, FPort));
  TExchange ex;
  ex.Name = "GetArchiveData";
  ex.BuildLine = [this] { return TcpGetDataRequest(DataEndpoint(), StartText()); };
  RunExchange(ex);
  bool nextHour = false;
  Tavro_Result code = Tavro_No_Err;
  std::string text;
  switch (ex.Outcome) {
    case O::Ok:
      LogInfo(FLogId, "TcpReceiver.GetArchiveData successful");
      FErrorCode.store(Tavro_No_Err);
      nextHour = true;
      break;
    case O::Denied:
      text = "Request " + ex.Line + " failed: " + ex.Answer;
      LogError(FLogId, "TcpReceiver.GetArchiveData " + text);
      // An hour the serving side has no file for (it was not running then)
      // is a gap, not the end of the archive.
      if (ex.Answer == kTcpAnswerNoArchiveData)
        nextHour = true;
      else
        code = Tavro_Err_RequestDenied;
      break;
    case O::Empty:
      text = "GET-Request timed out";
      code = Tavro_Err_RequestTimeout;
      LogError(FLogId, "TcpReceiver.GetArchiveData " + text);
      break;
    case O::Closed:
      text = "GetArchiveData failed: TCP-Server closed connection";
      code = Tavro_Err_RequestFailed;
      LogError(FLogId, "TcpReceiver.GetArchiveData failed: " + text);
      break;
    case O::Failed:
      text = "GetArchiveData failed: " + ex.Text;
      code = Tavro_Err_RequestFailed;
      LogError(FLogId, "TcpReceiver.GetArchiveData failed: " + ex.Text);
      break;
    case O::ConnectFailed:
      text = ex.Text;
      code = Tavro_Err_ConnectFailed;
      LogError(FLogId, "TcpReceiver.GetArchiveData.Connect failed: " + text);
      break;
  }
  if (code != Tavro_No_Err) {
    // The replay cannot go on: the next check closes with this error.
    {
      const std::lock_guard lock(FLock);
      FFetchErrorText = text;
    }
    FFetchErrorCode.store(code);
    return false;
  }
  const double endTime = FEndTime.load();
  // Without an end time the start stays where it is and no further hour is requested.
  if (nextHour && endTime != 0 && !FArchiveEnded.load()) {
    const int64_t nextMs = StoreMs(StoreHourStart(FStartTime.load())) + kStoreHourMs;
    // The times are day counts, so milliseconds are divided by those of a day: 43,200,000 ms give
    // 0.5.
    const double next = static_cast<double>(nextMs) / 86'400'000.0;
    FStartTime.store(next);
    // The end is exclusive: if the next hour starts exactly at the end time, it is not fetched.
    if (next < endTime) {
      const std::string startText = DateTimeToArchiveTimeStr(next);
      {
        const std::lock_guard lock(FLock);
        FStartText = startText;
      }
      LogInfo(FLogId, "TcpReceiver.GetArchiveData next time stamp=" + startText);
      // Set after the new start text, so the worker started for it does not build its request from
      // the old hour. The end flag is read again because it may have changed since the test above.
      FGetPending.store(!FArchiveEnded.load());
    }
  }
  return ex.Outcome == O::Ok;
}

}  // namespace zrv
