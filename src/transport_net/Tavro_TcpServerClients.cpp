// TCP server: the request handlers that start, find and stop data clients,
// with the limits on their number, and the archive replay.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <typeinfo>
#include <utility>

#include "foundation/LogUnit.h"
#include "transport_net/Tavro_TcpServer.h"

namespace zrv {

// ---------------------------------------------------------------------------
// Request handlers

void TTavro_TcpServer::SetClientLimits(size_t perPeer, size_t total) {
  // New limits act on the next reservation. Clients that already stand are kept, even when their
  // number is now above the limit.
  std::lock_guard lock(clientsLock_);
  maxClientsPerPeer_ = perPeer;
  maxClients_ = total;
}

namespace {

// Clients of each host, started ones only.
std::map<std::string, size_t> ClientsPerHost(const std::vector<std::shared_ptr<TTcpDataClient>>& clients) {
  // Works on clients_ itself, so the caller must hold clientsLock_.
  std::map<std::string, size_t> count;
  for (const auto& c : clients) ++count[c->Host()];
  return count;
}

}  // namespace

// Success leaves an entry in starting_ that the caller must take out again, whether or not the
// client comes to stand. StartData does this after the connect attempt, which runs without the
// lock.
std::string TTavro_TcpServer::ReserveClient(const std::string& host, bool& overLimit) {
  overLimit = false;
  size_t ofHost = 0;
  for (const TClientPtr& c : clients_) ofHost += c->Host() == host ? 1 : 0;
  // Clients still connecting count too. Otherwise several parallel requests from one address could
  // each see a free place and together pass the limit.
  for (const std::string& h : starting_) ofHost += h == host ? 1 : 0;
  if (ofHost >= maxClientsPerPeer_) {
    return fmt::format("too many data clients of {} (limit {})", host, maxClientsPerPeer_);
  }
  if (clients_.size() + starting_.size() >= maxClients_) {
    // Full: a requester below the fair share of the address holding the most
    // still gets a place, which that address gives up once this client stands.
    size_t most = 0;
    for (const auto& [other, n] : ClientsPerHost(clients_))
      if (other != host) most = std::max(most, n);
    // The +1 stands for the new client: the other address must still hold more than the requester
    // would then have. With 32 places held by four addresses at 8 each, a fifth address with none
    // passes (1 < 8). If no other address holds more than one, it is refused (1 >= 1).
    if (ofHost + 1 >= most) return fmt::format("too many data clients (limit {})", maxClients_);
    overLimit = true;
  }
  starting_.push_back(host);
  return {};
}

// Counts afresh instead of relying on what ReserveClient saw, because clients may have come or
// gone while the new one was connecting. The caller must stop the returned client after releasing
// clientsLock_.
TTavro_TcpServer::TClientPtr TTavro_TcpServer::TakeClientGivingWay(const std::string& host) {
  const std::map<std::string, size_t> count = ClientsPerHost(clients_);
  const auto own = count.find(host);
  const size_t ofHost = own == count.end() ? 0 : own->second;
  std::string most;
  size_t mostCount = 0;
  for (const auto& [other, n] : count) {
    // The strict comparison settles a tie in favour of the address that comes first in the map's
    // string order.
    if (other != host && n > mostCount) {
      most = other;
      mostCount = n;
    }
  }
  // The new client is not in clients_ yet, hence the +1. With 3 clients for host, another address
  // must hold at least 5, so after the swap both have 4 and the exchange cannot simply be
  // reversed.
  if (mostCount <= ofHost + 1) return nullptr;
  // StartData appends at the end, so searching backwards finds the newest client first.
  for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
    if ((*it)->Host() != most) continue;
    TClientPtr client = std::move(*it);
    // base() of a reverse iterator points one element behind it, so the iterator is advanced first
    // to erase the very element just moved from.
    clients_.erase(std::next(it).base());
    return client;
  }
  return nullptr;
}

// Works in three steps: reserve a place under the lock, connect without it, then enter the client
// under the lock again. Fan-out and other requests go on while a slow endpoint is being connected.
std::string TTavro_TcpServer::StartData(const std::string& host, uint16_t port, uint8_t mode,
                                        const TTcpTimeOptions& time) {
  std::string refusal;
  bool overLimit = false;
  {
    std::lock_guard lock(clientsLock_);
    refusal = ReserveClient(host, overLimit);
  }
  if (!refusal.empty()) {
    SetError(Tavro_Err_ConnectFailed, refusal);
    const std::string answer = TcpAnswerConnectFailed(refusal);
    LogError(logId_, "TCP-Server.StartData: " + answer);
    return answer;
  }
  TClientPtr client;
  std::string answer;
  try {
    client = std::make_shared<TTcpDataClient>(logId_, host, port, mode, time);
    client->SetConnectTimeoutMs(connectTimeoutMs_.load());
    LogInfo(logId_, "TCP-Server.StartData: Client created" + client->ToString());
    if (const Tavro_Result result = client->StartData(answer); result != Tavro_No_Err) {
      SetError(result, client->ErrorText());
      // The answer was already filled by the client. The empty pointer tells the steps below that
      // no client stands, but the reservation must still be given back.
      client.reset();
    }
  } catch (const std::exception& e) {
    // No writer thread (the system is out of threads): no client, and the
    // requester learns why.
    const std::string reason = TcpFailureReason(e.what());
    SetError(Tavro_Err_ConnectFailed, reason);
    answer = TcpAnswerConnectFailed(reason);
    LogError(logId_, std::string("TCP-Server.StartData failed (") + typeid(e).name() + "): " + reason);
    client.reset();
  }
  TClientPtr givesWay;
  bool withdrawn = false;
  {
    std::lock_guard lock(clientsLock_);
    // Removes one entry, so parallel starts for the same host keep theirs. It comes before the
    // size check so that the new client does not count itself: with 32 standing clients the sum is
    // 32 and one must give way, but if one has left meanwhile it is 31 and nobody does.
    starting_.erase(std::find(starting_.begin(), starting_.end(), host));
    // Only a client that stands takes a place from another address; when
    // none can give way any more, the new one does not stay.
    if (client && overLimit && clients_.size() + starting_.size() >= maxClients_) {
      givesWay = TakeClientGivingWay(host);
      withdrawn = !givesWay;
    }
    if (client && !withdrawn) clients_.push_back(client);
  }
  if (withdrawn) {
    bool ok = true;
    // The client was not entered in clients_, so it has to be stopped here. Its stop answer is
    // dropped because the requester gets the refusal instead.
    StopData(client, ok);
    const std::string reason = fmt::format("too many data clients (limit {})", maxClients_);
    SetError(Tavro_Err_ConnectFailed, reason);
    answer = TcpAnswerConnectFailed(reason);
    LogError(logId_, "TCP-Server.StartData: " + answer);
  }
  if (givesWay) {
    LogError(logId_, fmt::format("TCP-Server.StartData: all {} places taken, data client{} gives way to a "
                                 "client of {}",
                                 maxClients_, givesWay->ToString(), host));
    bool ok = true;
    // Already out of clients_, so no new lines reach it through the fan-out. The requester still
    // gets the answer of its own client's start.
    StopData(givesWay, ok);
  }
  return answer;
}

std::string TTavro_TcpServer::StopData(const TClientPtr& client, bool& ok) {
  LogInfo(logId_, "TCP-Server.StopData: " + client->ToString());
  std::string answer;
  if (const Tavro_Result result = client->StopData(answer); result != Tavro_No_Err) {
    SetError(result, client->ErrorText());
    ok = false;
  }
  return answer;
}

TTavro_TcpServer::TClientPtr TTavro_TcpServer::FindClient(const std::string& host, uint16_t port) const {
  if (host.empty()) return nullptr;
  std::lock_guard lock(clientsLock_);
  for (const TClientPtr& c : clients_) {
    // The returned shared pointer keeps the client alive after the lock is released, even if
    // another thread removes it from the list.
    if (c->Port() == port && c->Host() == host) return c;
  }
  return nullptr;
}

bool TTavro_TcpServer::HasClient(const std::string& host, uint16_t port) const {
  return FindClient(host, port) != nullptr;
}

size_t TTavro_TcpServer::ClientCount() const {
  std::lock_guard lock(clientsLock_);
  return clients_.size();
}

std::string TTavro_TcpServer::DoDisconnect(const std::string& host, uint16_t port) {
  TClientPtr client;
  {
    std::lock_guard lock(clientsLock_);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if ((*it)->Port() == port && (*it)->Host() == host) {
        // Taken from the list under the lock, stopped outside it: a second disconnect for the same
        // endpoint no longer finds the client, and stopping does not hold up the report thread.
        client = std::move(*it);
        clients_.erase(it);
        break;
      }
    }
  }
  // An endpoint without client answers an empty line.
  if (!client) return {};
  bool ok = true;
  return StopData(client, ok);
}

std::string TTavro_TcpServer::DoGet(const TClientPtr& client, double start) {
  std::string reason;
  if (SendArchive(client, start, reason) != Tavro_No_Err) {
    // A reason is given when the hour file could not be read. After a failed send it is empty, and
    // the client's own error text is used.
    return TcpAnswerSendingArchiveFailed(reason.empty() ? client->ErrorText() : reason);
  }
  return std::string(kTcpAnswerOk);
}

Tavro_Result TTavro_TcpServer::SendArchive(const TClientPtr& client, double start, std::string& reason) {
  // This reference keeps the store object alive during the replay, even if the server lets go of
  // it meanwhile.
  const std::shared_ptr<TStoreDataClass> store = Store();
  if (!store) return Tavro_DLL_internalError;
  const std::string file = store->ArchiveFileName(start);
  size_t count = 0;
  std::vector<TStoreDataRecord> records;
  if (!store->Loader().CountRecords(file, count) ||
      !store->Loader().ReadRecords(file, records, static_cast<int>(count) - 1)) {
    // A cut or unreadable hour file is not replayed in part.
    reason = "Can't read archive file " + file;
    return Tavro_DLL_internalError;
  }
  for (TStoreDataRecord& record : records) {
    // A record that ends exactly at start is still sent. For a start of 10:20:00, one ending at
    // 10:19:59 is skipped. NaN compares false with everything, so it is tested separately: a
    // record without a usable end time, or a request without a start, is sent rather than skipped.
    if (std::isnan(record.EndTime) || std::isnan(start) || record.EndTime >= start) {
      // The first error ends the replay. Records handed over before it are not called back.
      if (const Tavro_Result r = client->SendArchiv(std::move(record)); r != Tavro_No_Err) {
        LogError(logId_, "TTavro_TcpServer.SendArchive break after error");
        return r;
      }
    } else {
      LogInfo(logId_, "TTavro_TcpServer.SendArchive ignore record " + TimeRangeText(record));
    }
  }
  return Tavro_No_Err;
}

}  // namespace zrv
