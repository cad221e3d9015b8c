// TCP server: start and stop and the request connections. The request
// handlers and the data clients are in Tavro_TcpServerClients.cpp, the feeds
// of the report thread in Tavro_TcpServerFeed.cpp.
#include "transport_net/Tavro_TcpServer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <typeinfo>
#include <utility>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"

namespace zrv {

namespace {

// Accepts request connections, reads one line per call from them and answers with one line.
// StartServer and StopServer run under startStopLock_ and own the listener, whose callbacks lead
// to ServerConnect, ServerExecute and ServerDisconnect. These keep the state of a connection
// between calls in requests_, under descLock_. ServerExecute hands a valid line on with a
// TRequestTarget, which ties it to the requesting host and leads to the archive store and the data
// clients. When the connections run out, GiveWay names the one idle longest, using the same table.
constexpr std::string_view kAnyAddress = "0.0.0.0";

std::string Describe(const TcpSocket& socket) {
  const TSocketAddress peer = socket.PeerAddress();
  const TSocketAddress local = socket.LocalAddress();
  return fmt::format("Peer={}:{}, Local={}:{}", peer.Ip, peer.Port, local.Ip, local.Port);
}

}  // namespace

// ---------------------------------------------------------------------------
// What one request connection's requests may reach. It knows the
// connection's peer, so data endpoints resolve against it: 0.0.0.0 names the
// peer, any other address than the peer's is refused for a connection back
// and finds no client.

class TTavro_TcpServer::TRequestTarget final : public ITcpRequestTarget {
 public:
  // ServerExecute makes a new target for each line, so a start time noted by an earlier request
  // does not carry over.
  TRequestTarget(TTavro_TcpServer& server, std::string peer) : server_(server), peer_(std::move(peer)) {}

  uint8_t LogTypeMarks() const override { return server_.logTypeMarks_.load(); }
  bool HasArchive() const override { return server_.Store() != nullptr; }
  bool ArchiveExists(double startTime) const override {
    // Noted even if there is no store or no such hour, because ServerExecute logs this time when a
    // GETDATA request finds no data. That is also why the member is mutable: the check itself is
    // const.
    start_ = startTime;
    // The shared copy keeps the store alive through the check, even if a stop swaps it out
    // meanwhile.
    const std::shared_ptr<TStoreDataClass> store = server_.Store();
    return store && store->ArchiveExists(startTime);
  }

  std::string Connect(const TTcpRequest& request, const TTcpConnectOptions& options) override {
    std::string host;
    if (!ConnectBackTo(request, host)) return RefuseForeign(request, "DoConnect");
    return server_.StartData(host, request.Port, options.Mode, options.Time);
  }

  std::string Archive(const TTcpRequest& request, double startTime) override {
    std::string host;
    if (!ConnectBackTo(request, host)) return RefuseForeign(request, "DoArchive");
    // The start time is only logged here. The hours are requested through GetData, which brings a
    // start time of its own.
    LogInfo(server_.logId_, "TTavro_TcpServer.DoArchive: start=" + DateTimeToStr(startTime));
    return server_.StartData(host, request.Port, kTcpModeArchive, TTcpTimeOptions{});
  }

  std::string GetData(const TTcpRequest& request, double startTime) override {
    // For an endpoint on another host the address is empty here, and the requester gets the same
    // answer as for an unknown client.
    const TClientPtr client = server_.FindClient(Own(request.Address), request.Port);
    if (!client) return TcpAnswerUnknownClientGet(request.Endpoint());
    return server_.DoGet(client, startTime);
  }

  std::string Disconnect(const TTcpRequest& request) override {
    return server_.DoDisconnect(Own(request.Address), request.Port);
  }

  bool HasClient(const std::string& address, uint16_t port) const override {
    return server_.HasClient(Own(address), port);
  }

  std::string AppData(const TTcpRequest& request) override {
    std::string answer;
    // The answer stays empty both for an unknown client and when DoAppData returns nothing; the
    // two cases share the log line below.
    if (server_.HasClient(Own(request.Address), request.Port)) answer = server_.DoAppData(request.Data);
    if (answer.empty()) {
      LogError(server_.logId_,
               "TTavro_TcpServer.DoAppData: " + TcpAnswerUnknownClientAppData(request.Endpoint()));
    }
    return answer;
  }

  // The start time the last archive check looked at.
  double Start() const { return start_; }

 private:
  // The address the server knows a requester's clients by; empty for an
  // endpoint on another host.
  std::string Own(const std::string& address) const {
    if (peer_.empty()) return {};
    return address == kAnyAddress || address == peer_ ? peer_ : std::string();
  }
  bool ConnectBackTo(const TTcpRequest& request, std::string& host) const {
    // On failure host is left empty, so callers must test the result before they use it.
    host = Own(request.Address);
    return !host.empty();
  }
  std::string RefuseForeign(const TTcpRequest& request, const char* handler) {
    const std::string reason =
        "data server " + request.Address + " is not the requesting host " + (peer_.empty() ? "?" : peer_);
    const std::string answer = TcpAnswerConnectFailed(reason);
    // The reason is kept as the server's last error as well, while the requester gets it wrapped
    // in the answer.
    server_.SetError(Tavro_Err_ConnectFailed, reason);
    LogError(server_.logId_, std::string("TTavro_TcpServer.") + handler + ": " + answer);
    return answer;
  }

  TTavro_TcpServer& server_;
  const std::string peer_;
  // NaN until ArchiveExists has been asked, so a missing check cannot be taken for a real time.
  mutable double start_ = NAN;
};

// ---------------------------------------------------------------------------
// Life cycle

TTavro_TcpServer::TTavro_TcpServer(int32_t logId) : logId_(logId), storeRoot_(DefaultStoreRoot()) {
  LogInfo(logId_, "TTavro_TcpServer.Create");
}

TTavro_TcpServer::~TTavro_TcpServer() {
  LogInfo(logId_, "TTavro_TcpServer.Destroy");
  try {
    // Exceptions are caught around the whole stop because one leaving a destructor would end the
    // program.
    std::lock_guard lock(startStopLock_);
    StopServerLocked();
    // The listener's handlers hold a bare pointer to this object, so it has to go before the
    // members they use.
    listener_.reset();
  } catch (const std::exception& e) {
    LogException(logId_, "TTavro_TcpServer.Destroy failed", e);
  }
  // Takes the clients that StopServerLocked left behind, for instance because no listener was
  // active. They are released at the end of the scope, after clientsLock_ is free again.
  std::vector<TClientPtr> rest;
  {
    std::lock_guard lock(clientsLock_);
    rest.swap(clients_);
  }
}

// Waits for a start or stop in progress. It must not be called on a request thread: StopServer
// holds this lock while it waits for those threads to end.
bool TTavro_TcpServer::Listening() const {
  std::lock_guard lock(startStopLock_);
  return listener_ && listener_->Active();
}

void TTavro_TcpServer::SetStoreRoot(std::string root) {
  std::lock_guard lock(storeLock_);
  // Takes effect when StartServer next opens a store; one that is already open keeps its path.
  storeRoot_ = std::move(root);
}

std::string TTavro_TcpServer::StorePath() const {
  std::lock_guard lock(storeLock_);
  return storePath_;
}

// Hands out shared ownership, so a caller can go on using the store after StopServer has let go of
// it. The result is null while no store is open.
std::shared_ptr<TStoreDataClass> TTavro_TcpServer::Store() const {
  std::lock_guard lock(storeLock_);
  return store_;
}

void TTavro_TcpServer::SetError(Tavro_Result code, const std::string& text) {
  std::lock_guard lock(errorLock_);
  errorCode_ = code;
  errorText_ = text;
}

std::string TTavro_TcpServer::ErrorText() const {
  std::lock_guard lock(errorLock_);
  return errorText_;
}

Tavro_Result TTavro_TcpServer::ErrorCode() const {
  std::lock_guard lock(errorLock_);
  return errorCode_;
}

// Calling it again while the server is listening on the same port, or with port 0, changes nothing
// and returns true. Another port stops the server and builds a new listener: if it listens on
// 5000, StartServer(5001) moves it, while StartServer(0) leaves it. When it is stopped, port 0
// means the port held in port_.
bool TTavro_TcpServer::StartServer(uint16_t port) {
  std::lock_guard lock(startStopLock_);
  if (listener_ && port != 0 && port != port_.load()) {
    StopServerLocked();
    listener_.reset();
  }
  if (!listener_) {
    LogInfo(logId_, "TTavro_TcpServer.CreateServer");
    try {
      TTcpListenerHandlers handlers;
      handlers.OnConnect = [this](const TcpConnectionPtr& c) { ServerConnect(c); };
      handlers.OnExecute = [this](const TcpConnectionPtr& c) { ServerExecute(c); };
      handlers.OnDisconnect = [this](const TcpConnectionPtr& c) { ServerDisconnect(c); };
      handlers.OnException = [this](const TcpConnectionPtr& c, const std::string& what) {
        ServerException(c, what);
      };
      handlers.OnRefused = [this](const std::string& text) {
        LogError(logId_, "TCP-Server.ServerConnect: " + text);
      };
      // Called for a newcomer when there is no room; the connection returned is the one to end,
      // and null means that none can.
      handlers.OnFull = [this](const std::string& peer) { return GiveWay(peer); };
      handlers.OnGaveWay = [this](const TcpConnectionPtr& victim, const std::string& peer, size_t nth) {
        GaveWay(victim, peer, nth);
      };
      handlers.OnGiveWaySpellEnded = [this](size_t count) {
        LogError(logId_,
                 fmt::format("TCP-Server.ServerConnect: {} request connections gave way in all", count));
      };
      listener_ = std::make_unique<TcpListener>(
          std::move(handlers), TTcpListenerLimits{kMaxRequestConnections, kMaxRequestConnectionsPerPeer});
    } catch (const std::exception& e) {
      const std::string text = TcpFailureReason(e.what());
      SetError(Tavro_Err_CreateServerFailed, text);
      LogError(logId_,
               std::string("TTavro_TcpServer.CreateServer failed (") + typeid(e).name() + "): " + text);
      listener_.reset();
      return false;
    }
  }
  if (listener_->Active()) return true;
  if (port != 0) port_.store(port);
  LogInfo(logId_, fmt::format("TTavro_TcpServer.StartServer aPort={}", port_.load()));
  std::string failure;
  // Used when Start returns an error code; if it throws, the name of the exception type takes its
  // place.
  std::string failureClass = "ESocketError";
  try {
    if (const int rc = listener_->Start(std::string(kAnyAddress), port_.load()); rc != 0) {
      failure = TcpFailureReason(TcpSocket::ErrorText(rc));
    }
  } catch (const std::exception& e) {
    failure = TcpFailureReason(e.what());
    failureClass = typeid(e).name();
  }
  if (!failure.empty()) {
    SetError(Tavro_Err_StartServerFailed, failure);
    LogError(logId_, "TTavro_TcpServer.StartServer failed (" + failureClass + "): " + failure);
    return false;
  }
  // Read back from the listener because port 0 lets the system choose a free one. The store path
  // below needs the real number.
  port_.store(listener_->Port());
  LogInfo(logId_, fmt::format("TCP-Server started on port: {}", port_.load()));

  std::lock_guard storeLock(storeLock_);
  std::string path = storeRoot_;
  // A root of "data" or "data/" with port 5000 gives "data/5000/", so servers on different ports
  // keep separate archives under one root.
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  path += fmt::format("{}/", port_.load());
  storePath_ = path;
  try {
    store_ = std::make_shared<TStoreDataClass>(logId_, path);
    // Applies a setting made while no store was open, which SetStorageEnabled could only remember.
    store_->SetEnabled(storageEnabled_);
  } catch (const std::exception& e) {
    // The server runs on without an archive: HasArchive then answers false, StoreData drops its
    // bytes, and the start still counts as successful.
    store_.reset();
    LogException(logId_, "TCP-Server-Archiv failed on path " + path, e);
  }
  return true;
}

bool TTavro_TcpServer::StopServer() {
  std::lock_guard lock(startStopLock_);
  const bool ok = StopServerLocked();
  // After a failed stop the listener object is kept, and a later StartServer works with it instead
  // of building a new one.
  if (ok) listener_.reset();
  return ok;
}

// The caller must hold startStopLock_. With nothing listening there is nothing to stop, which
// counts as success.
bool TTavro_TcpServer::StopServerLocked() {
  if (!listener_ || !listener_->Active()) return true;
  bool ok = true;
  try {
    LogInfo(logId_, "TTavro_TcpServer.StopServer");
    // No request thread runs past this, so no client is added behind it.
    listener_->Stop();
    std::vector<TClientPtr> stopping;
    {
      std::lock_guard clientsLock(clientsLock_);
      // Swapped out so that StopData runs without clientsLock_; other threads see an empty list
      // from here on.
      stopping.swap(clients_);
    }
    // Goes from the last client to the first. A client that fails to stop turns the result to
    // false but does not keep the others from being stopped.
    for (auto it = stopping.rbegin(); it != stopping.rend(); ++it) {
      if (StopData(*it, ok) != kTcpAnswerOk) ok = false;
    }
    stopping.clear();
    LogInfo(logId_, fmt::format("TTavro_TcpServer.StopServer: Server stopped on port: {}", port_.load()));
    std::shared_ptr<TStoreDataClass> store;
    {
      std::lock_guard storeLock(storeLock_);
      // Moved to a local so that the store, if this was the last reference, is destroyed after
      // storeLock_ is released and not while other threads wait for it.
      store.swap(store_);
    }
  } catch (const std::exception& e) {
    const std::string text = TcpFailureReason(e.what());
    SetError(Tavro_Err_StopServerFailed, text);
    LogError(logId_, std::string("TTavro_TcpServer.StopServer failed (") + typeid(e).name() + "): " + text);
    return false;
  }
  if (!ok) {
    // Keeps the text recorded last and replaces the code, so the caller sees a failed stop
    // together with its cause.
    const std::string text = ErrorText();
    SetError(Tavro_Err_StopServerFailed, text);
    LogError(logId_, "TTavro_TcpServer.StopServer failed (EStopData): " + text);
  }
  return ok;
}

void TTavro_TcpServer::SetStorageEnabled(bool on) {
  std::lock_guard lock(storeLock_);
  if (on == storageEnabled_) return;
  LogInfo(logId_, std::string("TTavro_TcpServer.SetStorageEnabled ") + BoolToStr(on));
  // Remembered even when no store is open; StartServer passes it to the store it creates.
  storageEnabled_ = on;
  if (store_) store_->SetEnabled(on);
}

void TTavro_TcpServer::StoreData(const std::string& bytes) {
  std::lock_guard lock(storeLock_);
  // The lock is held during the write, so StopServerLocked cannot take the store away in the
  // middle of it. Without a store the bytes are dropped.
  if (store_) store_->AddData(bytes);
}

// ---------------------------------------------------------------------------
// Request connections (request threads)

void TTavro_TcpServer::ServerConnect(const TcpConnectionPtr& connection) {
  // Bounds what a peer can make the server collect for one line; a longer one comes back from
  // ReadLine as kErrLineTooLong.
  connection->SetMaxLineLength(kMaxRequestLineLength);
  // An answer that cannot be written within the time-out ends the connection.
  connection->SetSendTimeout(requestTimeoutMs_.load());
  const std::string description = Describe(*connection);
  {
    std::lock_guard lock(descLock_);
    TRequestConnection& r = requests_[connection.get()];
    // The key is the bare address of the connection, which a later one may get again, so whatever
    // is left of an older entry is cleared.
    r = TRequestConnection{};
    r.Description = description;
    // The idle clock starts with the connection, so a peer that never sends a request runs into
    // the time-out too.
    r.LastRequestMs = GetClock().MonotonicMs();
    r.Socket = connection;
  }
  LogInfo(logId_, "TCP-Server.ServerConnect: " + description);
}

void TTavro_TcpServer::SetRequestEndHook(std::function<void()> hook) {
  std::lock_guard lock(handlerLock_);
  requestEndHook_ = std::move(hook);
}

void TTavro_TcpServer::ServerDisconnect(const TcpConnectionPtr& connection) {
  std::function<void()> hook;
  {
    std::lock_guard lock(handlerLock_);
    hook = requestEndHook_;
  }
  // Runs on a copy without handlerLock_ held and before the entry is removed, so the connection is
  // still listed in requests_ while the hook runs.
  if (hook) hook();
  std::string description;
  {
    std::lock_guard lock(descLock_);
    if (auto it = requests_.find(connection.get()); it != requests_.end()) {
      description = std::move(it->second.Description);
      requests_.erase(it);
    }
  }
  // Empty when the connection had no entry, for example because it was removed before.
  if (description.empty()) {
    LogInfo(logId_, "TCP-Server.ServerDisconnect, Socket=nil");
  } else {
    LogInfo(logId_, "TCP-Server.ServerDisconnect: " + description);
  }
  connection->Shutdown();
}

void TTavro_TcpServer::ServerException(const TcpConnectionPtr& connection, const std::string& what) {
  const std::string text = "TCP-Server.ServerExecute.Exception(std::exception): " + TcpFailureReason(what) +
                           ", Socket=" + Describe(*connection);
  SetError(Tavro_Err_ReceiveServerFailed, text);
  LogError(logId_, text);
}

// Picks the connection whose last valid request lies furthest back, leaving out those that are
// busy, ending or no longer connected. With last requests at 1000, 2500 and 4000 and the first one
// busy, it takes 2500. If none qualifies, the result is null.
TcpConnectionPtr TTavro_TcpServer::GiveWay(const std::string&) {
  TcpConnectionPtr oldest;
  // Points into requests_ and is valid only while descLock_ is held.
  TRequestConnection* chosen = nullptr;
  {
    std::lock_guard lock(descLock_);
    for (auto& [socket, r] : requests_) {
      // One that gave way already is ending: naming it again would refuse
      // the newcomer although others could make room.
      if (r.Busy || r.GaveWay) continue;
      // The table does not own its connections, so one may be gone by now. The local copy keeps
      // the chosen one alive for the caller.
      TcpConnectionPtr c = r.Socket.lock();
      if (!c || !c->Connected() || (chosen && r.LastRequestMs >= chosen->LastRequestMs)) continue;
      oldest = std::move(c);
      chosen = &r;
    }
    if (chosen) {
      // Marked under the same lock as the search, so two newcomers at once cannot be given the
      // same connection.
      chosen->GaveWay = true;
      // Copied for the log line in GaveWay, since ServerDisconnect may have erased the entry by
      // then.
      givingWay_ = TGivingWay{oldest.get(), chosen->Description, chosen->LastRequestMs};
    }
  }
  return oldest;
}

void TTavro_TcpServer::GaveWay(const TcpConnectionPtr& victim, const std::string& peer, size_t nth) {
  // A host that keeps newcomers coming writes one line per spell, not one
  // per connection.
  if (nth == 1) {
    std::string description;
    // Stands if givingWay_ already describes another connection: the line then reports 0 ms or
    // little more and no description.
    int64_t since = GetClock().MonotonicMs();
    {
      std::lock_guard lock(descLock_);
      // Compares addresses only; the stored pointer is not followed, because nothing here keeps
      // its connection alive.
      if (givingWay_.Socket == victim.get()) {
        description = givingWay_.Description;
        since = givingWay_.SinceMs;
      }
    }
    LogError(logId_,
             fmt::format("TCP-Server.ServerConnect: all {} request connections in use, the one idle "
                         "longest ({} ms) gives way to {}: {}",
                         kMaxRequestConnections, GetClock().MonotonicMs() - since, peer, description));
  } else if (nth % 1000 == 0) {
    LogError(logId_, fmt::format("TCP-Server.ServerConnect: {} request connections gave way so far", nth));
  }
}

void TTavro_TcpServer::CloseUnknown(TcpSocket& connection, const std::string& why) {
  LogError(logId_, "TCP-Server.ServerExecute: " + why + ", close connection");
  connection.Shutdown();
}

void TTavro_TcpServer::CloseIdle(TcpSocket& connection) {
  LogError(logId_, "TCP-Server.ServerExecute: empty request, Timeout=True");
  LogError(logId_, "TCP-Server.ServerExecute: close connection");
  connection.Shutdown();
  LogInfo(logId_, "TCP-Server.ServerExecute: close connection ok");
}

// Handles one line and returns. What has to last until the next call, such as the time of the last
// request and the counters, is in requests_. The connection is shut down on a time-out, on a read
// or write error, on an overlong line and after too many unknown requests.
void TTavro_TcpServer::ServerExecute(const TcpConnectionPtr& connection) {
  TcpSocket& c = *connection;
  // Idle: one thread per silent connection would pile up, so a connection
  // without a whole request for the time-out is closed. Only requests count:
  // empty lines or a line trickling in byte by byte keep nothing open.
  const int timeoutMs = requestTimeoutMs_.load();
  int64_t lastRequestMs = GetClock().MonotonicMs();
  {
    std::lock_guard lock(descLock_);
    if (auto it = requests_.find(&c); it != requests_.end()) lastRequestMs = it->second.LastRequestMs;
  }
  auto idleFor = [&] { return GetClock().MonotonicMs() - lastRequestMs; };
  // The wait is what remains of the idle time, not a fresh time-out: with 30000 ms allowed and the
  // last request 12000 ms ago, this read gets 18000 ms. The value is at most timeoutMs and so fits
  // an int.
  const int64_t leftMs = timeoutMs - idleFor();
  if (leftMs <= 0) return CloseIdle(c);
  std::string line;
  const int rc = c.ReadLine(line, static_cast<int>(leftMs));
  if (rc == TcpSocket::kErrTimeout) return CloseIdle(c);
  if (rc == TcpSocket::kErrLineTooLong) {
    LogError(logId_, fmt::format("TCP-Server.ServerExecute: request longer than {} bytes, close connection",
                                 kMaxRequestLineLength));
    c.Shutdown();
    return;
  }
  // A peer that hangs up is a normal end: it is logged as information and leaves the server's last
  // error untouched, unlike the other codes below.
  if (TcpSocket::IsClosedCode(rc)) {
    LogInfo(logId_, "TCP-Server.ServerExecute ignore Exception " + TcpSocket::ErrorText(rc));
    c.Shutdown();
    return;
  }
  if (rc != 0) {
    const std::string text =
        "TCP-Server.ServerExecute.SocketException: " + TcpFailureReason(TcpSocket::ErrorText(rc));
    SetError(Tavro_Err_ReceiveServerFailed, text);
    LogError(logId_, text);
    c.Shutdown();
    return;
  }
  if (line.empty()) {
    if (idleFor() >= timeoutMs) return CloseIdle(c);
    bool logged = true;
    {
      std::lock_guard lock(descLock_);
      // The swap sets the flag and fetches its old value in one step. The first empty line gets
      // false and is logged, later ones get true and stay silent until a non-empty line clears the
      // flag.
      if (auto it = requests_.find(&c); it != requests_.end()) std::swap(logged, it->second.EmptyLogged);
    }
    // One line per idle spell: a stream of empty lines writes no stream of log lines.
    if (!logged) LogError(logId_, "TCP-Server.ServerExecute: empty request, Timeout=False");
    return;
  }
  // Only a valid request counts as activity: an unknown one leaves the idle
  // clock running, and a few in a row end the connection.
  TTcpRequest parsed;
  std::string refusal;
  // Parsed here because the idle clock and the unknown counter depend on the result. DoTcpRequest
  // is given the raw line again.
  const bool valid = ParseTcpRequest(line, parsed, refusal);
  int unknownInRow = 0;
  {
    std::lock_guard lock(descLock_);
    if (auto it = requests_.find(&c); it != requests_.end()) {
      if (valid) {
        it->second.LastRequestMs = GetClock().MonotonicMs();
        it->second.UnknownInRow = 0;
        // Keeps GiveWay from ending this connection while its request is being handled.
        it->second.Busy = true;
      } else {
        // Counts refused lines since the last valid one; a valid line sets it back to 0.
        unknownInRow = ++it->second.UnknownInRow;
      }
      it->second.EmptyLogged = false;
    }
  }

  LogInfo(logId_, "TCP-Server.ServerExecute: request=" + line);
  // Takes the address from the socket, not from the request, since the endpoint checks rest on it.
  TRequestTarget target(*this, c.PeerAddress().Ip);
  std::string answer;
  try {
    // A line that did not parse does not reach the handlers; the parser's refusal is sent as the
    // answer.
    answer = valid ? DoTcpRequest(line, target) : refusal;
  } catch (...) {
    // The mark has to go on this path too: if it stayed set, GiveWay would go on skipping the
    // connection. The exception itself is passed on unchanged.
    std::lock_guard lock(descLock_);
    if (auto it = requests_.find(&c); it != requests_.end()) it->second.Busy = false;
    throw;
  }
  {
    std::lock_guard lock(descLock_);
    if (auto it = requests_.find(&c); it != requests_.end()) it->second.Busy = false;
  }
  if (answer != kTcpAnswerOk) {
    if (line.starts_with("ARCHIVE ")) LogError(logId_, "TTavro_TcpServer.DoArchive: " + answer);
    if (line.starts_with("GETDATA ")) {
      std::string text = "TTavro_TcpServer.DoGet: " + answer;
      // The hour that the archive check looked at, as noted by ArchiveExists for this request.
      if (answer == kTcpAnswerNoArchiveData) text += ", UTC=" + DateTimeToStr(target.Start());
      LogError(logId_, text);
    }
  }
  LogInfo(logId_, "TCP-Server.ServerExecute: response=" + answer);
  if (const int wrc = c.WriteLine(answer); wrc != 0) {
    // A peer that left before reading its answer is no server error, so only other write failures
    // are recorded.
    if (TcpSocket::IsClosedCode(wrc)) {
      LogInfo(logId_, "TCP-Server.ServerExecute ignore Exception " + TcpSocket::ErrorText(wrc));
    } else {
      const std::string text =
          "TCP-Server.ServerExecute.SocketException: " + TcpFailureReason(TcpSocket::ErrorText(wrc));
      SetError(Tavro_Err_ReceiveServerFailed, text);
      LogError(logId_, text);
    }
    c.Shutdown();
    return;
  }
  if (valid) return;
  // Tested after the answer is written, so the requester still receives the refusal before the
  // connection ends.
  if (unknownInRow >= kMaxUnknownRequestsInRow) {
    CloseUnknown(c, fmt::format("{} unknown requests in a row", unknownInRow));
  } else if (idleFor() >= timeoutMs) {
    CloseUnknown(c, fmt::format("no valid request for {} ms", idleFor()));
  }
}

}  // namespace zrv
