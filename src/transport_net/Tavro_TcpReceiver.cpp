// The TCP receiver's life: open and close, its data server, and the request
// connections of the receiving side. The data connection's handlers are in
// Tavro_TcpReceiverData.cpp, the supervision in
// Tavro_TcpReceiverSupervision.cpp.
#include "transport_net/Tavro_TcpReceiver.h"

#include <fmt/format.h>

#include <climits>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/Tavro_TcpReceiverDetail.h"

namespace zrv {

namespace {

// Guards the defaults as a whole, so a reader never copies a half-replaced set.
std::mutex g_defaultsLock;
TTavro_TcpReceiverTimings g_defaults;

}  // namespace

TTavro_TcpReceiverTimings TcpReceiverDefaultTimings() {
  const std::lock_guard lock(g_defaultsLock);
  return g_defaults;
}

// Reaches only receivers created afterwards: each one copies the defaults in its constructor and
// is changed later through SetTimings.
void SetTcpReceiverDefaultTimings(const TTavro_TcpReceiverTimings& timings) {
  const std::lock_guard lock(g_defaultsLock);
  g_defaults = timings;
}

// Only stores settings and logs; no socket is opened before OpenPort or OpenArchive.
TTavro_TcpReceiver::TTavro_TcpReceiver(int32_t logId, std::string host, uint16_t port,
                                       TTcpReceiverCallback callback)
    : FLogId(logId),
      FHost(std::move(host)),
      FPort(port),
      FCallback(std::move(callback)),
      FFormatSettings(DefaultFormatSettings()),
      FLastDataMs(tcprx::kNoData),
      FTimings(TcpReceiverDefaultTimings()) {
  LogInfo(FLogId, fmt::format("TcpReceiver.CreateManagementClient, Peer={}:{}", FHost, FPort));
  LogInfo(FLogId, "Created TcpReceiver: " + Description());
}

TTavro_TcpReceiver::~TTavro_TcpReceiver() {
  // Set before anything is shut down, so that the end of the data connection is taken as intended
  // and not as a failure.
  FClosing.store(true);
  // Workers waiting on the serving side are cut short; their sockets fail
  // as closed and they end at once.
  {
    const std::lock_guard lock(FLock);
    // Flag and socket set change under the same lock that RunExchange uses to register its socket.
    // A request is therefore either in the set and shut down here, or it sees the flag and gives
    // up before connecting.
    FCancelRequests = true;
    for (TcpSocket* s : FRequestSockets) s->Shutdown();
  }
  // Runs without FLock held, because a request that is ending needs that lock to take its socket
  // out of the set.
  JoinWorkers();
  {
    const std::lock_guard lock(FLock);
    // Requests are allowed again because StopServer may still have to send a DISCONN through
    // RunExchange.
    FCancelRequests = false;
  }
  // An exception leaving the destructor would end the program, so it is logged instead. StopServer
  // has released FServerLock by the time the reset takes it.
  try {
    StopServer();
    const std::lock_guard lock(FServerLock);
    FServer.reset();
  } catch (const std::exception& e) {
    LogError(FLogId, std::string("TcpReceiver.Destroy failed: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// State

std::string TTavro_TcpReceiver::ErrorText() const {
  const std::lock_guard lock(FLock);
  return FErrorText;
}

bool TTavro_TcpReceiver::HasDataConnection() const {
  const std::lock_guard lock(FLock);
  return FDataConnection != nullptr;
}

std::string TTavro_TcpReceiver::LocalIP() const {
  const std::lock_guard lock(FLock);
  return FLocalIP;
}

std::string TTavro_TcpReceiver::DataEndpoint() const {
  // LocalIP takes FLock, so a caller that also needs the lock gets the endpoint first, as the line
  // builder in StartData does.
  return TcpDataEndpoint(LocalIP(), FDataPort.load());
}

std::string TTavro_TcpReceiver::StartText() const {
  const std::lock_guard lock(FLock);
  return FStartText;
}

void TTavro_TcpReceiver::SetTimings(const TTavro_TcpReceiverTimings& timings) {
  const std::lock_guard lock(FLock);
  FTimings = timings;
}

TTavro_TcpReceiverTimings TTavro_TcpReceiver::Timings() const {
  const std::lock_guard lock(FLock);
  return FTimings;
}

void TTavro_TcpReceiver::SetError(Tavro_Result code, const std::string& text) {
  const std::lock_guard lock(FLock);
  // Code and text are replaced in one locked step; ClearError uses the same path, so clearing
  // removes both.
  FErrorCode.store(code);
  FErrorText = text;
}

void TTavro_TcpReceiver::ClearError() {
  SetError(Tavro_No_Err, "");
}

void TTavro_TcpReceiver::NoteData() {
  // The monotonic clock keeps the age of the last data right when the system time is changed.
  FLastDataMs.store(GetClock().MonotonicMs());
}

std::string TTavro_TcpReceiver::Description() const {
  std::string text = fmt::format("Tavro_TcpReceiver: Peer={}:{}", FHost, FPort);
  if (FServerCreated.load())
    text += ", DataServer=" + DataEndpoint() + ", active=" + BoolToStr(FServerActive.load());
  if (FArchive.load()) text += ", ARCHIVE " + StartText();
  return text;
}

std::string TTavro_TcpReceiver::ToString() const {
  return Description();
}

void TTavro_TcpReceiver::SetDataPort(uint16_t port) {
  LogInfo(FLogId, fmt::format("TcpReceiver.SetDataPort: old={}, new={}", FDataPort.load(), port));
  // While open, the serving side knows this port as part of the endpoint, so a change is refused.
  // StartServer can still record the bound port here, since Open sets FOpened only after it has
  // run.
  if (FOpened.load()) {
    LogError(FLogId, "TcpReceiver: DataPort kann im laufenden Betrieb nicht geändert werden");
    return;
  }
  FDataPort.store(port);
}

std::string TTavro_TcpReceiver::SocketErrorText(int code) {
  // Not the same mapping as TcpSocketReason: code 110 has no short text here and comes out as
  // "TcpReceiver.SocketError(110): " with the message.
  if (code == 101) return "No connection to network";
  if (code == 113) return "No connection to TCP-Server";
  return fmt::format("TcpReceiver.SocketError({}): {}", code, TcpFailureReason(TcpSocket::ErrorText(code)));
}

// ---------------------------------------------------------------------------
// Open and close

bool TTavro_TcpReceiver::OpenPort(const std::string& mode, bool utcTime, const std::string& utcFormat,
                                  bool deviceTime, const std::string& deviceFormat) {
  // On an open receiver the new mode and patterns are ignored although the result is true; they
  // need a ClosePort first.
  if (FOpened.load()) return true;
  {
    const std::lock_guard lock(FLock);
    FMode = mode;
    FTime.UtcTime = utcTime;
    FTime.UtcFormat = utcFormat;
    FTime.DeviceTime = deviceTime;
    FTime.DeviceFormat = deviceFormat;
  }
  return Open();
}

bool TTavro_TcpReceiver::OpenArchive(TTavro_BaseDevice* device, double startTime, double endTime) {
  FDevice.store(device);
  if (FOpened.load()) return true;
  // The whole archive state is set before Open, because StartData reads FArchive to choose between
  // ARCHIVE and CONNECT and puts FStartText into the line.
  FArchive.store(true);
  FStartTime.store(startTime);
  FEndTime.store(endTime);
  FArchiveEnded.store(false);
  FGetPending.store(false);
  FFetchErrorCode.store(Tavro_No_Err);
  {
    const std::lock_guard lock(FLock);
    FStartText = DateTimeToArchiveTimeStr(startTime);
  }
  return Open();
}

bool TTavro_TcpReceiver::Open() {
  if (FOpened.load()) return true;
  LogInfo(FLogId, "### Open TcpReceiver " + Description() + " ###");
  FLastDataMs.store(tcprx::kNoData);
  // The server must listen before the request goes out, since the serving side connects back to
  // it. If the server does not start, no request is sent.
  bool result = StartServer() && StartData();
  // Also right when the server never started: StopServer returns at once without an active one.
  if (!result) StopServer();
  FOpened.store(result);
  if (result) {
    ClearError();
    LogInfo(FLogId, "### Opened TcpReceiver " + Description() + " ###");
  } else {
    LogError(FLogId, "### Failed Open TcpReceiver " + Description() + " ###");
  }
  return result;
}

bool TTavro_TcpReceiver::ClosePort() {
  if (!FOpened.load()) return true;
  LogInfo(FLogId, "### Close TcpReceiver " + Description() + " ###");
  // Must precede the DISCONN, because the serving side closes the data connection in response and
  // that end is expected.
  FClosing.store(true);
  if (StopData()) {
    // The serving side closes the data connection after DISCONN; a stop of
    // the server before that would look like its failure.
    // The end is told also when it came before the first wait.
    const TTavro_TcpReceiverTimings t = Timings();
    // The check comes before the wait, and once more after the last one. With 3 rounds of 100 ms
    // there are four checks and three sleeps, so at most about 300 ms of waiting; then the server
    // is stopped anyway.
    for (int n = 1;; ++n) {
      if (!HasDataConnection()) {
        LogInfo(FLogId, "### TcpReceiver.ClosePort: TCP-Server hat Datenverbindung geschlossen");
        break;
      }
      if (n > t.CloseWaitRounds) break;
      LogInfo(FLogId, fmt::format("### TcpReceiver.ClosePort: {}. Sleep {} ms", n, t.CloseWaitStepMs));
      GetClock().SleepMs(t.CloseWaitStepMs);
    }
  }
  // StopServer calls StopData again, which returns at once because the first call has cleared
  // FDataStarted.
  const bool result = StopServer();
  // The receiver counts as closed even if stopping the server failed; the result alone tells the
  // caller.
  FOpened.store(false);
  FLastDataMs.store(tcprx::kNoData);
  FClosing.store(false);
  return result;
}

// ---------------------------------------------------------------------------
// Data server

bool TTavro_TcpReceiver::StartServer() {
  const std::lock_guard lock(FServerLock);
  const uint16_t wanted = FDataPort.load();
  // A server bound to another port is replaced when a fixed port is wanted. Port 0 means any free
  // port and accepts the server as it is.
  if (FServer && wanted != 0 && FServer->Port() != 0 && FServer->Port() != wanted) {
    FServer->Stop();
    FServer.reset();
    FServerCreated.store(false);
  }
  if (!FServer) {
    LogInfo(FLogId, "TcpReceiver.CreateServer");
    try {
      TTcpListenerHandlers handlers;
      // The handlers hold a bare this pointer, so the server must be gone before the receiver's
      // members are; the destructor sees to that.
      handlers.OnConnect = [this](const TcpConnectionPtr& c) { ServerConnect(c); };
      handlers.OnExecute = [this](const TcpConnectionPtr& c) { ServerExecute(c); };
      handlers.OnDisconnect = [this](const TcpConnectionPtr& c) { ServerDisconnect(c); };
      handlers.OnException = [this](const TcpConnectionPtr& c, const std::string& what) {
        // A failure of one connection's handler ends that connection; the
        // data connection's end is reported by its disconnect.
        LogError(FLogId, "TcpReceiver.ServerExecute.Exception: " + tcprx::NoLineBreaks(what) +
                             ", Socket=" + tcprx::SocketDescription(*c));
      };
      handlers.OnRefused = [this](const std::string& text) {
        LogError(FLogId, "TcpReceiver.ServerConnect: " + text);
      };
      FServer = std::make_unique<TcpListener>(std::move(handlers),
                                              TTcpListenerLimits{kMaxConnections, kMaxConnectionsPerPeer});
      FServerCreated.store(true);
    } catch (const std::exception& e) {
      const std::string text = tcprx::NoLineBreaks(e.what());
      SetError(Tavro_Err_CreateServerFailed, text);
      LogError(FLogId, "TcpReceiver.CreateServer failed (" + tcprx::ClassName(e) + "): " + text);
      // Nothing is left half built: FServer stays empty, and the next open tries again.
      return false;
    }
  }
  if (FServer->Active()) return true;
  LogInfo(FLogId, "TcpReceiver.StartServer");
  const int rc = FServer->Start(Timings().DataBindIp, wanted);
  if (rc != 0) {
    const std::string text = tcprx::NoLineBreaks(TcpSocket::ErrorText(rc));
    SetError(Tavro_Err_StartServerFailed, text);
    LogError(FLogId, "TcpReceiver.StartServer failed (SocketError): " + text);
    return false;
  }
  FServerActive.store(true);
  const uint16_t bound = FServer->Port();
  // With port 0 the system picks the port. It is stored because DataEndpoint must name the real
  // one in the request, and a later open then asks for the same port again.
  if (bound != FDataPort.load()) SetDataPort(bound);
  LogInfo(FLogId, fmt::format("TcpReceiver.Server started on port: {} = 0x{:04X}", bound, bound));
  return true;
}

bool TTavro_TcpReceiver::StopServer() {
  const std::lock_guard lock(FServerLock);
  if (!FServer || !FServer->Active()) return true;
  LogInfo(FLogId, "TcpReceiver.StopServer");
  bool result = true;
  try {
    // DISCONN goes out while the server still runs, so the serving side can end the connection
    // from its end.
    StopData();
    // Shuts every connection down and joins its thread; with Closing set
    // the data connection's end is no failure.
    const bool wasClosing = FClosing.exchange(true);
    // Connection threads are joined while FServerLock is held, so no connection handler may wait
    // for that lock, or the stop would never finish.
    FServer->Stop();
    FClosing.store(wasClosing);
    FServerActive.store(false);
    FWaitingForAuth.store(false);
    LogInfo(FLogId, "TcpReceiver.StopServer: Server stopped: " + DataEndpoint());
  } catch (const std::exception& e) {
    const std::string text = tcprx::NoLineBreaks(e.what());
    SetError(Tavro_Err_StopServerFailed, text);
    LogError(FLogId, "TcpReceiver.StopServer failed (" + tcprx::ClassName(e) + "): " + text);
    result = false;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Requests

void TTavro_TcpReceiver::RunExchange(TExchange& ex) {
  // Runs one request over a connection of its own: connect, write a line, read one answer, shut
  // down. The result is left in ex and the receiver's error state is not touched; StartData and
  // StopData turn the outcome into their own errors.
  const TTavro_TcpReceiverTimings t = Timings();
  TcpSocket socket;
  {
    const std::lock_guard lock(FLock);
    if (FCancelRequests) {
      ex.Outcome = TExchange::TOutcome::Failed;
      ex.Text = "TcpReceiver is closing";
      return;
    }
    // The set holds the address of a local variable, so each exit from here on must call finish
    // first; otherwise the destructor could shut down a socket that no longer exists.
    FRequestSockets.insert(&socket);
  }
  auto finish = [&] {
    const std::lock_guard lock(FLock);
    FRequestSockets.erase(&socket);
  };
  const int rc = socket.Connect(FHost, FPort, t.ConnectTimeoutMs);
  if (rc != 0) {
    ex.Outcome = TExchange::TOutcome::ConnectFailed;
    ex.Code = rc;
    ex.Text = SocketErrorText(rc);
    LogError(FLogId, fmt::format("TcpReceiver.SocketError={} -> {}", rc, ex.Text));
    finish();
    return;
  }
  const std::string localIp = socket.LocalAddress().Ip;
  bool learnt = false;
  {
    const std::lock_guard lock(FLock);
    // StartData learns the address anew each time, as the route to the peer may have changed.
    // Other requests keep the known one, so that DISCONN names the same endpoint as the CONNECT or
    // ARCHIVE before it.
    if (ex.LearnLocalIp || FLocalIP.empty()) {
      learnt = FLocalIP != localIp || ex.LearnLocalIp;
      FLocalIP = localIp;
    }
  }
  if (learnt) LogInfo(FLogId, "TcpReceiver." + ex.Name + ": LocalIP=" + localIp);
  if (ex.BeforeWrite) ex.BeforeWrite();
  // The line is built only now because the endpoint in it needs the local address learnt above;
  // built earlier, a first request would name 0.0.0.0.
  ex.Line = ex.BuildLine();
  int wrc = socket.WriteLine(ex.Line);
  if (wrc == 0) {
    LogInfo(FLogId, ex.Line + "  -> Warte auf Antwort");
    wrc = socket.ReadLine(ex.Answer, t.AnswerTimeoutMs);
    if (wrc == TcpSocket::kErrTimeout) {
      // A timeout is turned into an empty answer without an error code, so it ends as Empty like a
      // blank answer line, and the callers report it as timed out.
      ex.Answer.clear();
      wrc = 0;
    }
  }
  if (wrc == 0) {
    LogInfo(FLogId, "Antwort=" + ex.Answer);
    // Only the exact text "OK" counts as success; any other non-empty line is a refusal and stays
    // in ex.Answer for the error text.
    if (ex.Answer == kTcpAnswerOk)
      ex.Outcome = TExchange::TOutcome::Ok;
    else if (ex.Answer.empty())
      ex.Outcome = TExchange::TOutcome::Empty;
    else
      ex.Outcome = TExchange::TOutcome::Denied;
  } else if (TcpSocket::IsClosedCode(wrc)) {
    ex.Outcome = TExchange::TOutcome::Closed;
    ex.Code = wrc;
  } else {
    ex.Outcome = TExchange::TOutcome::Failed;
    ex.Code = wrc;
    ex.Text = TcpFailureReason(TcpSocket::ErrorText(wrc));
  }
  socket.Shutdown();
  finish();
}

bool TTavro_TcpReceiver::StartData() {
  using O = TExchange::TOutcome;
  LogInfo(FLogId, fmt::format("TcpReceiver.StartData: Peer={}:{}", FHost, FPort));
  TExchange ex;
  ex.Name = "StartData";
  ex.LearnLocalIp = true;
  // The serving side connects back before it answers.
  ex.BeforeWrite = [this] {
    const std::lock_guard lock(FLock);
    // An earlier data connection is let go before the request line is written, so that
    // HasDataConnection can only report one belonging to this start.
    FDataConnection.reset();
    FWaitingForAuth.store(true);
  };
  const bool archive = FArchive.load();
  ex.BuildLine = [this, archive] {
    const std::string endpoint = DataEndpoint();
    const std::lock_guard lock(FLock);
    return archive ? TcpArchiveRequest(endpoint, FStartText) : TcpConnectRequest(endpoint, FMode, FTime);
  };
  RunExchange(ex);
  switch (ex.Outcome) {
    case O::Ok:
      // The answer counts as data before the start shows: a check that sees
      // the start also sees when data last came.
      NoteData();
      FDataStarted.store(true);
      LogInfo(FLogId, "TcpReceiver.StartData successful");
      return true;
    case O::ConnectFailed:
      SetError(Tavro_Err_ConnectFailed, ex.Text);
      LogError(FLogId, "TcpReceiver.StartData.Connect failed: " + ex.Text);
      break;
    case O::Denied:
      SetError(Tavro_Err_RequestDenied, "Request " + ex.Line + " failed: " + ex.Answer);
      break;
    case O::Empty:
      SetError(Tavro_Err_RequestTimeout, archive ? "ARCHIVE-Request timed out" : "CONNECT-Request timed out");
      break;
    case O::Closed:
      SetError(Tavro_Err_RequestFailed, "Start Data failed: TCP-Server closed connection");
      break;
    case O::Failed:
      SetError(Tavro_Err_RequestFailed, ex.Text);
      break;
  }
  // The connect failure has been logged in its own case; the other failures are logged here with
  // the text just set.
  if (ex.Outcome != O::ConnectFailed) LogError(FLogId, "TcpReceiver.StartData " + ErrorText());
  // Without an accepted request no data connection is expected any more. After "OK" the flag is
  // left alone.
  FWaitingForAuth.store(false);
  return false;
}

bool TTavro_TcpReceiver::StopData() {
  using O = TExchange::TOutcome;
  // Makes repeated calls harmless: a DISCONN is sent only once for each successful StartData.
  if (!FDataStarted.load()) return true;
  LogInfo(FLogId, fmt::format("TcpReceiver.StopData: Peer={}:{}", FHost, FPort));
  TExchange ex;
  ex.Name = "StopData";
  ex.BuildLine = [this] { return TcpDisconnRequest(DataEndpoint()); };
  RunExchange(ex);
  bool result = false;
  switch (ex.Outcome) {
    case O::Ok:
      LogInfo(FLogId, "TcpReceiver.StopData successful");
      result = true;
      break;
    case O::ConnectFailed:
      SetError(Tavro_Err_ConnectFailed, ex.Text);
      LogError(FLogId, "TcpReceiver.StopData.Connect failed");
      break;
    case O::Denied:
      SetError(Tavro_Err_RequestDenied, "Request " + ex.Line + " failed: " + ex.Answer);
      break;
    case O::Empty:
      SetError(Tavro_Err_RequestTimeout, "Request " + ex.Line + " timed out");
      break;
    case O::Closed:
      SetError(Tavro_Err_RequestFailed, "Stop Data failed: TCP-Server closed connection");
      break;
    case O::Failed:
      SetError(Tavro_Err_RequestFailed, ex.Text);
      break;
  }
  if (!result && ex.Outcome != O::ConnectFailed) LogError(FLogId, "TcpReceiver.StopData " + ErrorText());
  // Cleared whatever the outcome, so a failed DISCONN is not sent again; the caller learns of the
  // failure from the result, and ClosePort then skips its wait for the serving side.
  FDataStarted.store(false);
  LogInfo(FLogId, "TcpReceiver.StopData connection closed");
  return result;
}

}  // namespace zrv
