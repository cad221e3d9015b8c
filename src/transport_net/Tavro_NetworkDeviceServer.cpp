// The data server of the network-module device: the listener on which the
// module opens its data connection, the handlers of that connection, and,
// behind address translation, the candidates among which the module's
// connection is found (Tavro_NetworkDeviceStrangers.h), with the places
// they give way and the bounded lines about those not taken.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/MissingDisconnectList.h"
#include "transport_net/Tavro_NetworkDevice.h"
#include "transport_net/Tavro_NetworkDeviceStrangers.h"

namespace zrv {

namespace {

// The device whose data-server handler runs on this thread, if any: a stop
// of the server from there must not join the thread it runs on.
thread_local const TTavro_NetworkDevice* t_handlerOf = nullptr;

std::string NoLineBreaks(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

bool TTavro_NetworkDevice::StartServer() {
  JoinRetired();
  {
    const std::lock_guard lock(FNetLock);
    if (FServer) return true;
  }
  LogInfo(FLogId, FLogPrefix + ".StartServer");
  std::unique_ptr<TcpListener> server;
  try {
    TTcpListenerHandlers handlers;
    handlers.OnConnect = [this](const TcpConnectionPtr& c) {
      t_handlerOf = this;
      ServerConnect(c);
    };
    handlers.OnExecute = [this](const TcpConnectionPtr& c) {
      t_handlerOf = this;
      ServerExecute(c);
    };
    handlers.OnDisconnect = [this](const TcpConnectionPtr& c) {
      t_handlerOf = this;
      ServerDisconnect(c);
      ++FEndedConnections;
    };
    handlers.OnException = [this](const TcpConnectionPtr&, const std::string& what) {
      LogError(FLogId, FLogPrefix + ".ServerExecute failed: " + what);
    };
    handlers.OnRefused = [this](const std::string& text) {
      LogError(FLogId, FLogPrefix + ".ServerConnect: " + text);
    };
    handlers.OnRefusedFrom = [this](const std::string& peer, const std::string& text) {
      NoteStranger(peer, TTavro_StrangerLog::TKind::Refused, ".ServerConnect: " + text);
    };
    handlers.OnAccepted = [this](const TcpConnectionPtr& c, const std::string& peer) { Arrived(c, peer); };
    handlers.OnFull = [this](const std::string& peer) { return GiveWayTo(peer); };
    // Only the module connects here (and, behind address translation, any
    // host that may be it): a few connections are plenty, more are refused
    // at once or take the place of a candidate of a busier address.
    server = std::make_unique<TcpListener>(
        std::move(handlers), TTcpListenerLimits{kMaxServerConnections, kMaxServerConnectionsPerPeer});
  } catch (const std::exception& e) {
    const std::string text = NoLineBreaks(e.what());
    SetError(Tavro_Err_CreateServerFailed, text);
    LogError(FLogId, FLogPrefix + ".StartServer.create failed: " + text);
    return false;
  }
  LogInfo(FLogId, FLogPrefix + ".StartServer.activate");
  const int rc = server->Start("0.0.0.0", FServerPort.load());
  if (rc != 0) {
    const std::string text = NoLineBreaks(TcpSocket::ErrorText(rc));
    SetError(Tavro_Err_StartServerFailed, text);
    LogError(FLogId, FLogPrefix + ".StartServer.activate failed: " + text);
    return false;
  }
  const uint16_t port = server->Port();
  if (FServerPort.load() == 0) FServerPort.store(port);
  {
    const std::lock_guard lock(FNetLock);
    FServer = std::move(server);
  }
  LogInfo(FLogId, fmt::format("{} Server started on port: {} = 0x{:04X}", FLogPrefix, port, port));
  return true;
}

bool TTavro_NetworkDevice::StopServer() {
  if (t_handlerOf == this) {
    StopServerFromHandler();
    return true;
  }
  JoinRetired();
  {
    const std::lock_guard lock(FNetLock);
    if (!FServer || !FServer->Active()) return true;
  }
  LogInfo(FLogId, FLogPrefix + ".StopServer");
  bool result = true;
  const bool disconnectOwed = FDeviceDisconnectNeccessary.load() || DataConnected();
  StopData();
  if (disconnectOwed) {
    const TTavro_NetworkTimings t = Timings();
    for (int n = 1; n <= 20 && DataConnected(); ++n) {
      LogInfo(FLogId, fmt::format("{}.StopServer: {}. Sleep 10 ms", FLogPrefix, n));
      GetClock().SleepMs(std::min(10, t.DataConnectionWaitStepMs));
    }
  }
  std::unique_ptr<TcpListener> server;
  {
    const std::lock_guard lock(FNetLock);
    server = std::move(FServer);
  }
  if (server) {
    const size_t count = server->ConnectionCount();
    if (count > 0)
      LogError(FLogId,
               fmt::format("{}.StopServer: Server has still connections({}) -> clear it", FLogPrefix, count));
    // Stop shuts every connection down and joins its thread; their
    // disconnect handlers see the stop and take it as expected.
    FStoppingServer.store(true);
    try {
      server->Stop();
    } catch (const std::exception& e) {
      const std::string text = NoLineBreaks(e.what());
      SetError(Tavro_Err_StopServerFailed, text);
      LogError(FLogId, FLogPrefix + ".StopServer failed:" + text);
      result = false;
    }
    FEndedConnections += server->RefusedCount();
    server.reset();
    FStoppingServer.store(false);
  }
  {
    const std::lock_guard lock(FNetLock);
    FDeviceDataConnection.reset();
    FCandidates.clear();
    FArrivals.clear();
    // Every connection's end has run: none is left to be told apart.
    if (server) FRefusedConnections.clear();
  }
  EndStrangerSpells();
  // No data connection is left whose loss could be expected: a stale flag
  // would hide the next unexpected loss.
  FClosing.store(false);
  LogInfo(FLogId, FLogPrefix + ".StopServer: Server stopped: " + GetServerAddress());
  return result;
}

void TTavro_NetworkDevice::StopServerFromHandler() {
  std::unique_ptr<TcpListener> server;
  {
    const std::lock_guard lock(FNetLock);
    server = std::move(FServer);
    FDeviceDataConnection.reset();
    FCandidates.clear();
    FArrivals.clear();
  }
  if (!server) return;
  FEndedConnections += server->RefusedCount();
  LogInfo(FLogId, FLogPrefix + ".StopServer (from the data connection's thread)");
  const std::lock_guard lock(FThreadsLock);
  // A retire thread stops an earlier server, never the one this thread
  // belongs to, so joining it here cannot wait for this thread.
  if (FRetireThread.joinable()) FRetireThread.join();
  FRetireThread = std::thread([s = std::move(server)]() mutable {
    try {
      s->Stop();
    } catch (...) {
    }
    s.reset();
  });
}

size_t TTavro_NetworkDevice::GetCandidateCount() const {
  const std::lock_guard lock(FNetLock);
  return FCandidates.size();
}

size_t TTavro_NetworkDevice::GetEndedConnectionCount() const {
  const std::lock_guard lock(FNetLock);
  return FEndedConnections.load() + (FServer ? FServer->RefusedCount() : 0);
}

void TTavro_NetworkDevice::JoinRetired() {
  if (t_handlerOf == this) return;
  const std::lock_guard lock(FThreadsLock);
  if (FRetireThread.joinable()) FRetireThread.join();
}

void TTavro_NetworkDevice::RefuseConnection(const TcpConnectionPtr& connection, const std::string& peerIp,
                                            const std::string& why) {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(FNetLock);
    // In one step, so that it can give way all the time until it ends.
    FRefusedConnections.emplace(connection.get(), TRefused{connection});
    FArrivals.erase(connection.get());
    FCandidates.erase(connection.get());
    if (FDeviceDataConnection == connection) FDeviceDataConnection = OtherCandidateLocked(connection.get());
    FStrangerLog.Note(peerIp, TTavro_StrangerLog::TKind::Refused,
                      ".ServerConnect: refused connection from " + peerIp + ", " + why,
                      GetClock().MonotonicMs(), lines);
  }
  // Told before its end: whoever sees the connection end finds the reason
  // in the log.
  for (const std::string& line : lines) LogError(FLogId, line);
  connection->Shutdown();
}

void TTavro_NetworkDevice::NoteStranger(const std::string& peerIp, TTavro_StrangerLog::TKind kind,
                                        const std::string& line) {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(FNetLock);
    FStrangerLog.Note(peerIp, kind, line, GetClock().MonotonicMs(), lines);
  }
  for (const std::string& l : lines) LogError(FLogId, l);
}

void TTavro_NetworkDevice::EndStrangerSpells() {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(FNetLock);
    FStrangerLog.EndAll(lines);
  }
  for (const std::string& l : lines) LogError(FLogId, l);
}

bool TTavro_NetworkDevice::ConfirmedLocked() const {
  return FDeviceDataConnection && FFedConnection == FDeviceDataConnection.get() &&
         FDeviceDataConnection->Connected();
}

void TTavro_NetworkDevice::Arrived(const TcpConnectionPtr& connection, const std::string& peerIp) {
  const std::lock_guard lock(FNetLock);
  // Connections whose thread never started leave nothing but expired entries.
  std::erase_if(FArrivals, [](const auto& a) { return a.second.Socket.expired(); });
  std::erase_if(FCandidates, [](const auto& c) { return c.second.Socket.expired(); });
  if (!FServerIPforPeer.empty() && (!ConfirmedLocked() || peerIp == FIP)) {
    FCandidates[connection.get()] =
        TCandidate{connection, peerIp, {}, GetClock().MonotonicMs(), ++FCandidatesCame};
  } else {
    FArrivals[connection.get()] = TArrival{connection, peerIp};
  }
}

TcpConnectionPtr TTavro_NetworkDevice::GiveWayTo(const std::string& peerIp) {
  std::vector<std::string> lines;
  TcpConnectionPtr victim;
  {
    const std::lock_guard lock(FNetLock);
    const int64_t now = GetClock().MonotonicMs();
    // A connection already refused is on its way out, and one that is about
    // to be refused (a stranger while the module's data flow, or any host
    // but the module without address translation) needs no place: either
    // gives way at once, if it still holds one (a shut-down one no longer
    // counts).
    for (auto& [socket, refused] : FRefusedConnections) {
      if (refused.GaveWay) continue;
      if (TcpConnectionPtr c = refused.Socket.lock(); c && c->Connected()) {
        refused.GaveWay = true;
        return c;
      }
    }
    for (auto it = FArrivals.begin(); it != FArrivals.end(); ++it) {
      if (it->second.PeerIp == FIP) continue;
      TcpConnectionPtr c = it->second.Socket.lock();
      if (!c || !c->Connected()) continue;
      const std::string gone = it->second.PeerIp;
      // Refused here, for ServerConnect finds it shut down.
      FRefusedConnections.emplace(it->first, TRefused{c, true});
      FArrivals.erase(it);
      FStrangerLog.Note(gone, TTavro_StrangerLog::TKind::Refused,
                        ".ServerConnect: refused connection from " + gone + ", " +
                            (FServerIPforPeer.empty() ? "expected " + FIP : "the data connection stands"),
                        now, lines);
      victim = std::move(c);
      break;
    }
    // Behind address translation: the busiest address's oldest candidate,
    // when that address holds more than the newcomer's; the module's own
    // address never waits for a stranger's (and never gives way to one).
    if (!victim && !FServerIPforPeer.empty()) {
      std::map<std::string, size_t> held;
      for (const auto& [socket, c] : FCandidates) ++held[c.PeerIp];
      const bool fromModule = peerIp == FIP;
      const size_t newcomerHolds = held[peerIp];
      const TCandidate* chosen = nullptr;
      const TcpSocket* chosenKey = nullptr;
      for (const auto& [socket, c] : FCandidates) {
        if (c.PeerIp == FIP) continue;
        const size_t n = held[c.PeerIp];
        if (!fromModule && n <= newcomerHolds) continue;
        if (chosen) {
          const size_t m = held[chosen->PeerIp];
          if (n < m || (n == m && c.Order >= chosen->Order)) continue;
        }
        TcpConnectionPtr live = c.Socket.lock();
        if (!live || !live->Connected()) continue;
        chosen = &c;
        chosenKey = socket;
        victim = std::move(live);
      }
      if (victim) {
        const std::string gone = chosen->PeerIp;
        FCandidates.erase(chosenKey);
        // Its end is told here, not when it comes.
        FRefusedConnections.emplace(chosenKey, TRefused{victim, true});
        if (FDeviceDataConnection == victim) FDeviceDataConnection = OtherCandidateLocked(chosenKey);
        FStrangerLog.Note(gone, TTavro_StrangerLog::TKind::Refused,
                          ".ServerConnect: connection from " + gone + " gave way to one from " + peerIp +
                              " (all places taken)",
                          now, lines);
      }
    }
  }
  for (const std::string& l : lines) LogError(FLogId, l);
  return victim;
}

TcpConnectionPtr TTavro_NetworkDevice::OtherCandidateLocked(const TcpSocket* gone) const {
  for (const auto& [socket, candidate] : FCandidates) {
    if (socket == gone) continue;
    if (TcpConnectionPtr c = candidate.Socket.lock(); c && c->Connected()) return c;
  }
  return nullptr;
}

void TTavro_NetworkDevice::ServerConnect(const TcpConnectionPtr& connection) {
  size_t count = 0;
  bool hasServer = false;
  bool confirmed = false;
  std::string peerIP;
  {
    const std::lock_guard lock(FNetLock);
    hasServer = FServer != nullptr;
    if (hasServer) count = FServer->ConnectionCount();
    peerIP = FServerIPforPeer;
    confirmed = ConfirmedLocked();
    // It gave way before its thread came here: refused and told already.
    if (FRefusedConnections.contains(connection.get())) return;
  }
  if (!hasServer) {
    LogError(FLogId, FLogPrefix + ".ServerConnect: FServer schon freigegeben");
    connection->Shutdown();
    return;
  }
  const TSocketAddress peer = connection->PeerAddress();
  // Only the module may feed counter data.
  if (peerIP.empty() && peer.Ip != FIP) {
    RefuseConnection(connection, peer.Ip, "expected " + FIP);
    return;
  }
  if (!peerIP.empty()) {
    // Behind address translation the module's address is not known: any
    // host may be it, but not while the module's data flow on another
    // connection (it connects once per CONNECT), unless it comes from the
    // module's own address. Each stays a candidate, unlogged, until its
    // bytes show the module's stream; the newest stands in as the data
    // connection until then.
    if (confirmed && peer.Ip != FIP) {
      RefuseConnection(connection, peer.Ip, "the data connection stands");
      return;
    }
    const std::lock_guard lock(FNetLock);
    FArrivals.erase(connection.get());
    // It gave way already (its end follows, told when it gave way).
    if (FRefusedConnections.contains(connection.get()) || !connection->Connected()) return;
    if (!FCandidates.contains(connection.get()))
      FCandidates[connection.get()] =
          TCandidate{connection, peer.Ip, {}, GetClock().MonotonicMs(), ++FCandidatesCame};
    if (!FDeviceDataConnection || FFedConnection != FDeviceDataConnection.get() ||
        !FDeviceDataConnection->Connected()) {
      FDeviceDataConnection = connection;
      FFedConnection = nullptr;
    }
    return;
  }
  // The module's address: the newest connection wins.
  EndStrangerSpells();
  const TSocketAddress me = connection->LocalAddress();
  LogInfo(FLogId, fmt::format("{}.ServerConnect: Connections={}", FLogPrefix, count));
  LogInfo(FLogId, fmt::format("{}.ServerConnect: Peer={}:{}, Me={}:{}", FLogPrefix, peer.Ip, peer.Port, me.Ip,
                              me.Port));
  TcpConnectionPtr previous;
  {
    const std::lock_guard lock(FNetLock);
    FArrivals.erase(connection.get());
    if (FDeviceDataConnection && FDeviceDataConnection != connection) previous = FDeviceDataConnection;
    FDeviceDataConnection = connection;
    FFedConnection = nullptr;
  }
  FNewDataConnection.store(true);
  if (previous) {
    LogError(FLogId, FLogPrefix + ".ServerConnect: another DeviceDataConnection");
    // The old one must not feed the buffers too.
    previous->Shutdown();
  }
  LogInfo(FLogId,
          fmt::format("{}.ServerConnect: set ReadTimeout {}ms", FLogPrefix, Timings().DataReadTimeoutMs));
}

void TTavro_NetworkDevice::ServerDisconnect(const TcpConnectionPtr& connection) {
  bool hasServer = false;
  size_t count = 0;
  bool isData = false;
  bool candidate = false;
  std::string candidatePeer;
  size_t candidateBytes = 0;
  {
    const std::lock_guard lock(FNetLock);
    // A refused connection was told once when it came; its end says nothing new.
    FArrivals.erase(connection.get());
    if (FRefusedConnections.erase(connection.get()) != 0) return;
    if (const auto it = FCandidates.find(connection.get()); it != FCandidates.end()) {
      candidate = true;
      candidatePeer = it->second.PeerIp;
      candidateBytes = it->second.Received.size();
      FCandidates.erase(it);
      if (FDeviceDataConnection == connection) FDeviceDataConnection = OtherCandidateLocked(connection.get());
    }
    hasServer = FServer != nullptr;
    if (hasServer) count = FServer->ConnectionCount();
    isData = FDeviceDataConnection == connection;
  }
  if (!hasServer || FStoppingServer.load()) {
    if (!hasServer) LogError(FLogId, FLogPrefix + ".ServerDisconnect: FServer schon freigegeben");
    if (isData) {
      const std::lock_guard lock(FNetLock);
      if (FDeviceDataConnection == connection) FDeviceDataConnection.reset();
    }
    return;
  }
  if (candidate) {
    // Behind address translation any host may have connected; one that left
    // before its bytes showed the module's stream was not the module, and
    // its end ends nothing, nor does it take an expected loss (FClosing)
    // that belongs to the module's connection.
    NoteStranger(
        candidatePeer, TTavro_StrangerLog::TKind::Left,
        fmt::format(".ServerDisconnect: connection from {} closed before the module's data ({} bytes), "
                    "not taken as the module's",
                    candidatePeer, candidateBytes));
    return;
  }
  if (count > 1) LogError(FLogId, fmt::format("{}.ServerDisconnect: Connections={}", FLogPrefix, count));
  if (!isData) {
    LogError(FLogId, FLogPrefix + ".ServerDisconnect: not DeviceDataConnection!");
    return;
  }
  if (FTestCloseDataConnection.load()) {
    LogError(FLogId, FLogPrefix + ".ServerDisconnect after FTestCloseDataConnection");
    StopServer();
    SetErrorCode(Tavro_Err_Disconnected);
    SetPortOpened(false);
    LogError(FLogId, FLogPrefix + ".ServerDisconnect -> Tavro_Err_Disconnected");
  } else if (!FClosing.load()) {
    LogError(FLogId, FLogPrefix + ".ServerDisconnect: unexpected -> StopData");
    FDeviceDisconnectNeccessary.store(true);
    const bool disconnected = StopData();
    FDeviceDisconnectNeccessary.store(false);
    LogError(FLogId, FLogPrefix + ".ServerDisconnect: unexpected -> StopServer");
    StopServer();
    // Only a registration the module did not give up is owed: an entry for
    // one it confirmed would later take the slot of a live registration on
    // the same port. It is recorded before the device reads closed, so that
    // whoever sees it closed finds the entry.
    if (!disconnected) AddMissingDisconnect("ServerDisconnect");
    SetErrorCode(Tavro_Err_Disconnected);
    SetPortOpened(false);
  }
  {
    const std::lock_guard lock(FNetLock);
    if (FDeviceDataConnection == connection) FDeviceDataConnection.reset();
  }
  FClosing.store(false);
}

void TTavro_NetworkDevice::ExamineCandidate(const TcpConnectionPtr& connection) {
  const TTavro_NetworkTimings t = Timings();
  std::string data;
  const int rc = connection->ReadAvailable(data, 65536, t.DataReadTimeoutMs);
  if (rc != 0 && rc != TcpSocket::kErrTimeout) {
    // Its end follows; it was never taken as the module's.
    if (!TcpSocket::IsClosedCode(rc)) connection->Shutdown();
    return;
  }
  TModuleStreamStart verdict = TModuleStreamStart::NeedMore;
  bool late = false;
  std::string peerIp;
  std::string received;
  {
    const std::lock_guard lock(FNetLock);
    const auto it = FCandidates.find(connection.get());
    if (it == FCandidates.end()) return;  // refused, gave way, or the server stopped meanwhile
    it->second.Received += data;
    verdict = ModuleStreamShown(it->second.Received, GetPeerType()).Verdict;
    late = GetClock().MonotonicMs() - it->second.SinceMs >= t.CandidateTimeoutMs;
    if (verdict == TModuleStreamStart::NeedMore && !late) return;
    peerIp = it->second.PeerIp;
    if (verdict == TModuleStreamStart::Module) received = std::move(it->second.Received);
  }
  if (verdict == TModuleStreamStart::Foreign) {
    RefuseConnection(connection, peerIp, "its data are not the module's");
  } else if (verdict == TModuleStreamStart::NeedMore) {
    RefuseConnection(connection, peerIp,
                     fmt::format("no module data within {} ms (candidate time-out)", t.CandidateTimeoutMs));
  } else {
    TakeCandidate(connection, peerIp, std::move(received));
  }
}

void TTavro_NetworkDevice::TakeCandidate(const TcpConnectionPtr& connection, const std::string& peerIp,
                                         std::string received) {
  std::vector<TcpConnectionPtr> others;
  {
    const std::lock_guard lock(FNetLock);
    if (!FCandidates.erase(connection.get()) || !FServer) return;  // the server stopped meanwhile
    // A data connection that stood (a host that imitated the module
    // first, or the module's own connection of an earlier CONNECT) gives
    // way to this one from the module's address; its end says nothing.
    if (FDeviceDataConnection && FDeviceDataConnection != connection &&
        FFedConnection == FDeviceDataConnection.get()) {
      others.push_back(FDeviceDataConnection);
      FRefusedConnections.emplace(FDeviceDataConnection.get(), TRefused{FDeviceDataConnection});
    }
    FDeviceDataConnection = connection;
    FFedConnection = connection.get();
    // The other candidates are strangers (or the module's own connections
    // of an earlier CONNECT).
    for (auto& [socket, other] : FCandidates) {
      if (TcpConnectionPtr c = other.Socket.lock()) others.push_back(std::move(c));
      FRefusedConnections.emplace(socket, TRefused{other.Socket});
    }
    FCandidates.clear();
  }
  for (const TcpConnectionPtr& c : others) c->Shutdown();
  const TSocketAddress peer = connection->PeerAddress();
  const TSocketAddress me = connection->LocalAddress();
  LogInfo(FLogId,
          fmt::format("{}.ServerExecute: connection from {} brings the module's data{}", FLogPrefix, peerIp,
                      others.empty() ? std::string()
                                     : fmt::format(", {} other connection(s) closed", others.size())));
  LogInfo(FLogId, fmt::format("{}.ServerConnect: Peer={}:{}, Me={}:{}", FLogPrefix, peerIp, peer.Port, me.Ip,
                              me.Port));
  EndStrangerSpells();
  FNewDataConnection.store(true);
  if (FFirstReceive.load()) RestartRunningSince();
  TakeReceived(connection, std::move(received));
}

void TTavro_NetworkDevice::TestCloseDataConnection() {
  FTestCloseDataConnection.store(true);
  const TcpConnectionPtr c = DataConnection();
  if (!c) {
    LogError(FLogId, FLogPrefix + ".TestCloseDataConnection: no data connection");
  } else if (!c->Connected()) {
    LogError(FLogId, FLogPrefix + ".TestCloseDataConnection: data connection NOT connected");
  } else {
    LogError(FLogId, FLogPrefix + ".TestCloseDataConnection: disconnect data connection");
    c->Shutdown();
  }
}

}  // namespace zrv
