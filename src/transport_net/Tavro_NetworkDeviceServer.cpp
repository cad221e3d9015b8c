// The data server of the network-module device: the listener on which the
// module opens its data connection, and the handlers of that connection.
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
    };
    handlers.OnException = [this](const TcpConnectionPtr&, const std::string& what) {
      LogError(FLogId, FLogPrefix + ".ServerExecute failed: " + what);
    };
    handlers.OnRefused = [this](const std::string& text) {
      LogError(FLogId, FLogPrefix + ".ServerConnect: " + text);
    };
    // Only the module connects here (and, behind address translation, its
    // stand-ins): a few connections are plenty, more are refused at once.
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
    server.reset();
    FStoppingServer.store(false);
  }
  {
    const std::lock_guard lock(FNetLock);
    FDeviceDataConnection.reset();
    FCandidates.clear();
  }
  EndRefusalSpell();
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
  }
  if (!server) return;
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

void TTavro_NetworkDevice::JoinRetired() {
  if (t_handlerOf == this) return;
  const std::lock_guard lock(FThreadsLock);
  if (FRetireThread.joinable()) FRetireThread.join();
}

bool TTavro_NetworkDevice::DataConnectionFed() const {
  const std::lock_guard lock(FNetLock);
  return FDeviceDataConnection && FFedConnection == FDeviceDataConnection.get();
}

void TTavro_NetworkDevice::RefuseConnection(const TcpConnectionPtr& connection, const std::string& peerIp,
                                            const std::string& why) {
  std::vector<std::pair<std::string, size_t>> ended;
  size_t count = 0;
  {
    const int64_t now = GetClock().MonotonicMs();
    const std::lock_guard lock(FNetLock);
    FRefusedConnections.insert(connection.get());
    FCandidates.erase(connection.get());
    // Spells end after a quiet time, and the oldest gives way when too many
    // addresses take turns: the map stays small, and each address still
    // writes one line per spell however they alternate.
    for (auto it = FRefusalSpells.begin(); it != FRefusalSpells.end();) {
      if (now - it->second.LastMs > kRefusalSpellMs) {
        ended.emplace_back(it->first, it->second.Count);
        it = FRefusalSpells.erase(it);
      } else {
        ++it;
      }
    }
    if (!FRefusalSpells.contains(peerIp) && FRefusalSpells.size() >= kMaxRefusalSpells) {
      auto oldest = FRefusalSpells.begin();
      for (auto it = FRefusalSpells.begin(); it != FRefusalSpells.end(); ++it)
        if (it->second.LastMs < oldest->second.LastMs) oldest = it;
      ended.emplace_back(oldest->first, oldest->second.Count);
      FRefusalSpells.erase(oldest);
    }
    TRefusalSpell& spell = FRefusalSpells[peerIp];
    count = ++spell.Count;
    spell.LastMs = now;
  }
  connection->Shutdown();
  for (const auto& [peer, n] : ended) {
    if (n > 1)
      LogError(FLogId,
               fmt::format("{}.ServerConnect: refused {} connections from {} in all", FLogPrefix, n, peer));
  }
  if (count == 1) {
    LogError(FLogId, FLogPrefix + ".ServerConnect: refused connection from " + peerIp + ", " + why);
  } else if (count % 1000 == 0) {
    LogError(FLogId, fmt::format("{}.ServerConnect: refused {} connections from {} so far", FLogPrefix, count,
                                 peerIp));
  }
}

void TTavro_NetworkDevice::EndRefusalSpell() {
  std::map<std::string, TRefusalSpell> ended;
  {
    const std::lock_guard lock(FNetLock);
    ended.swap(FRefusalSpells);
  }
  for (const auto& [peer, spell] : ended) {
    if (spell.Count > 1)
      LogError(FLogId, fmt::format("{}.ServerConnect: refused {} connections from {} in all", FLogPrefix,
                                   spell.Count, peer));
  }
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
  std::string peerIP;
  TcpConnectionPtr previous;
  TcpConnectionPtr current;
  {
    const std::lock_guard lock(FNetLock);
    hasServer = FServer != nullptr;
    if (hasServer) count = FServer->ConnectionCount();
    peerIP = FServerIPforPeer;
    current = FDeviceDataConnection;
  }
  if (!hasServer) {
    LogError(FLogId, FLogPrefix + ".ServerConnect: FServer schon freigegeben");
    connection->Shutdown();
    return;
  }
  const TSocketAddress peer = connection->PeerAddress();
  const TSocketAddress me = connection->LocalAddress();
  // Only the module may feed counter data. Behind address translation its
  // address is not known here: any peer may be it, but not while a data
  // connection that has brought data stands (the module connects once per
  // CONNECT; a newcomer then is someone else).
  if (peerIP.empty() && peer.Ip != FIP) {
    RefuseConnection(connection, peer.Ip, "expected " + FIP);
    return;
  }
  if (!peerIP.empty() && current && current != connection && current->Connected() && DataConnectionFed()) {
    RefuseConnection(connection, peer.Ip, "the data connection stands");
    return;
  }
  EndRefusalSpell();
  LogInfo(FLogId, fmt::format("{}.ServerConnect: Connections={}", FLogPrefix, count));
  LogInfo(FLogId, fmt::format("{}.ServerConnect: Peer={}:{}, Me={}:{}", FLogPrefix, peer.Ip, peer.Port, me.Ip,
                              me.Port));
  {
    const std::lock_guard lock(FNetLock);
    if (FDeviceDataConnection && FDeviceDataConnection != connection) previous = FDeviceDataConnection;
    FDeviceDataConnection = connection;
    FFedConnection = nullptr;
    // Behind address translation any host may have connected: each stays a
    // candidate until its first bytes show a block or report of the module.
    if (!peerIP.empty()) FCandidates[connection.get()] = TCandidate{connection, peer.Ip, {}};
  }
  FNewDataConnection.store(true);
  if (previous) {
    LogError(FLogId, FLogPrefix + ".ServerConnect: another DeviceDataConnection");
    // The newest connection wins; the old one must not feed the buffers too.
    // Behind address translation the old one may be the module's, which a
    // stranger must not push out: it stays a candidate.
    if (peerIP.empty()) previous->Shutdown();
  }
  LogInfo(FLogId,
          fmt::format("{}.ServerConnect: set ReadTimeout {}ms", FLogPrefix, Timings().DataReadTimeoutMs));
}

void TTavro_NetworkDevice::ServerDisconnect(const TcpConnectionPtr& connection) {
  bool hasServer = false;
  size_t count = 0;
  bool isData = false;
  bool peerMode = false;
  bool candidate = false;
  std::string candidatePeer;
  {
    const std::lock_guard lock(FNetLock);
    // A refused connection was told once when it came; its end says nothing new.
    if (FRefusedConnections.erase(connection.get()) != 0) return;
    if (const auto it = FCandidates.find(connection.get()); it != FCandidates.end()) {
      candidate = true;
      candidatePeer = it->second.PeerIp;
      FCandidates.erase(it);
    }
    hasServer = FServer != nullptr;
    if (hasServer) count = FServer->ConnectionCount();
    isData = FDeviceDataConnection == connection;
    peerMode = !FServerIPforPeer.empty();
  }
  if (!hasServer || FStoppingServer.load()) {
    if (!hasServer) LogError(FLogId, FLogPrefix + ".ServerDisconnect: FServer schon freigegeben");
    if (isData) {
      const std::lock_guard lock(FNetLock);
      if (FDeviceDataConnection == connection) FDeviceDataConnection.reset();
    }
    return;
  }
  if (count > 1) LogError(FLogId, fmt::format("{}.ServerDisconnect: Connections={}", FLogPrefix, count));
  if (peerMode && candidate && !FTestCloseDataConnection.load() && !FClosing.load()) {
    // Behind address translation any host may have connected; one that left
    // before its bytes showed the module's was not the module, and its end
    // must not end the server: the module's connection stands or is still
    // to come.
    LogError(FLogId, FLogPrefix + ".ServerDisconnect: connection from " + candidatePeer +
                         " closed before any data, not taken as the module's");
    const std::lock_guard lock(FNetLock);
    if (FDeviceDataConnection == connection) FDeviceDataConnection = OtherCandidateLocked(connection.get());
    return;
  }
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
