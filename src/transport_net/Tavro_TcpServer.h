// The serving side of the own TCP data service for one source
// (docs/TCP_DATA_SERVICE.md): a listener on the request port answers one
// request line at a time, one data client (Tavro_TcpDataClient.h) per
// receiver gets the report lines, log lines or archive blocks it asked for,
// the data store (StoreData.h) keeps the raw reports for ARCHIVE and
// GETDATA, and application data that receivers send waits in a queue for
// the source.
//
// Threads:
// - StartServer, StopServer, SetStorageEnabled and destruction: the thread
//   that opens and closes the local server (serialised by the server).
// - One request thread per request connection (the listener's): the request
//   handlers, client creation and removal, archive replay, application data.
// - The report thread: TakeDllData, TakeLogData, StoreData, GetAppData. They
//   only queue (one short lock per client); no socket write and no
//   wait happens there.
// - One writer thread per data client does all writes on its connection.
// Locks, in the order they may be held: clientsLock_, then a client's queue
// lock. appDataLock_, handlerLock_, storeLock_, errorLock_ and descLock_
// stand alone. Clients are shared pointers: a request thread that works
// with a client outside the lock keeps it alive; clients are stopped and
// destroyed outside every lock.
//
// The server connects back only to the requester: a data endpoint must name
// the request connection's peer address (0.0.0.0 stands for it), so no
// requester can make the server push data to a third host.
//
// Limits: the request port serves at most kMaxRequestConnections request
// connections at once (kMaxRequestConnectionsPerPeer from one address;
// more are closed at once). A request connection that sends no valid
// request for the request time-out is closed: empty lines and unknown
// requests do not count, and kMaxUnknownRequestsInRow unknown requests in a
// row close it at once. When all places are taken, the request connection
// idle longest gives way to a new one (from an address below its own
// limit), so idle connections cannot lock requesters out. The server keeps
// at most kMaxClients data clients (kMaxClientsPerPeer for one requesting
// address). When all are taken, a requester with fewer clients than the
// address holding the most gets a place once its data connection stands:
// the newest client of that address gives way. So a few addresses cannot
// hold every place; CONNECT and ARCHIVE beyond that are refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Tavro_CommonTypes.h"
#include "transport_net/StoreData.h"
#include "transport_net/Tavro_TcpDataClient.h"
#include "transport_net/Tavro_TcpProtocol.h"
#include "transport_net/TcpListener.h"

namespace zrv {

// Handles an APPDATA text: data is the pointer given with the handler; the
// handler fills answer and returns true, or returns false to let the
// default handling (the queue) take the text.
using TTcpAppDataHandler = std::function<bool(void* data, const std::string& text, std::string& answer)>;

class TTavro_TcpServer {
 public:
  // Application-data texts the queue holds at most.
  static constexpr size_t kMaxAppData = 101;
  // Longest request line; a longer one closes its connection.
  static constexpr size_t kMaxRequestLineLength = 8192;
  // A request connection that sends no whole request for this long is closed.
  static constexpr int kDefaultRequestTimeoutMs = 30000;
  static constexpr size_t kMaxRequestConnections = 64;
  static constexpr size_t kMaxRequestConnectionsPerPeer = 16;
  static constexpr size_t kMaxClients = 32;
  static constexpr size_t kMaxClientsPerPeer = 8;
  // Unknown requests in a row that close a request connection.
  static constexpr int kMaxUnknownRequestsInRow = 3;

  explicit TTavro_TcpServer(int32_t logId);
  // Stops a running server first.
  ~TTavro_TcpServer();
  TTavro_TcpServer(const TTavro_TcpServer&) = delete;
  TTavro_TcpServer& operator=(const TTavro_TcpServer&) = delete;

  // Listens on port on all local IPv4 addresses (0: the system chooses; a
  // later 0 keeps the port in use) and opens the store under the store
  // root + port. A running server answers true; another non-zero port
  // restarts it (every client is dropped). False with ErrorCode 33 when it
  // cannot listen.
  bool StartServer(uint16_t port);
  // Stops listening (every request connection ends), stops every client
  // and closes the store. False (ErrorCode 34) when a client could not be
  // stopped cleanly; true when nothing was listening.
  bool StopServer();
  bool Listening() const;
  uint16_t Port() const { return port_.load(); }

  void SetStorageEnabled(bool on);
  // One raw report for the store, when one is open.
  void StoreData(const std::string& bytes);

  // A report line for every all-reports client (with the kept 7901 / 7902
  // lines ahead of it); failed clients are dropped after the pass.
  void TakeDllData(const std::string& line);
  // A log line of type 0..7 for the clients of that log mode.
  void TakeLogData(const std::string& text, int32_t logType, double time);

  // No handler restores the default (the queue).
  void SetOnAppData(TTcpAppDataHandler handler, void* data);
  // The oldest queued application-data text, taken out; empty when none.
  std::string GetAppData();

  // Also log every log line taken.
  void SetDebugLog(bool on) { debugLog_.store(on); }

  std::string ErrorText() const;
  Tavro_Result ErrorCode() const;

  // Root under which StartServer opens its store (default: DefaultStoreRoot()).
  void SetStoreRoot(std::string root);
  std::string StorePath() const;
  // Idle time-out of request connections (tests use short ones).
  void SetRequestTimeoutMs(int ms) { requestTimeoutMs_.store(ms); }
  // Runs on a request connection's thread as it ends, before the server
  // forgets it; tests hold ending connections there. Null: none.
  void SetRequestEndHook(std::function<void()> hook);
  // Connect time-out of new data clients.
  void SetConnectTimeoutMs(int ms) { connectTimeoutMs_.store(ms); }
  // Most data clients of one requesting address and in all (tests and
  // benchmarks; the defaults are kMaxClientsPerPeer and kMaxClients).
  void SetClientLimits(size_t perPeer, size_t total);

  size_t ClientCount() const;
  uint8_t LogTypeMarks() const { return logTypeMarks_.load(); }
  uint8_t ReportKind() const { return reportKind_.load(); }

 private:
  class TRequestTarget;
  using TClientPtr = std::shared_ptr<TTcpDataClient>;
  // What the server keeps of an open request connection.
  struct TRequestConnection {
    std::string Description;
    int64_t LastRequestMs = 0;  // monotonic: connect or the last valid request
    bool EmptyLogged = false;   // an empty line since then was logged
    int UnknownInRow = 0;       // unknown requests since the last valid one
    bool Busy = false;          // a valid request is being handled
    bool GaveWay = false;       // named to give way: it is ending
    std::weak_ptr<TcpSocket> Socket;
  };

  // Listener handlers (request threads).
  void ServerConnect(const TcpConnectionPtr& connection);
  void ServerExecute(const TcpConnectionPtr& connection);
  void ServerDisconnect(const TcpConnectionPtr& connection);
  void ServerException(const TcpConnectionPtr& connection, const std::string& what);
  // The request connection idle longest, which gives way to a new one from
  // peer; none while every connection is handling a request or ending.
  TcpConnectionPtr GiveWay(const std::string& peer);
  // The listener shut victim down for peer: the first of a spell is logged,
  // the rest counted.
  void GaveWay(const TcpConnectionPtr& victim, const std::string& peer, size_t nth);

  // Request handlers; host is the data endpoint's address as connected to.
  std::string StartData(const std::string& host, uint16_t port, uint8_t mode, const TTcpTimeOptions& time);
  // Reserves a place for a new client of host (clientsLock_ held); empty,
  // or the reason why there is none. overLimit: the place is beyond
  // kMaxClients and another address's client gives way once this one stands.
  std::string ReserveClient(const std::string& host, bool& overLimit);
  // The newest client of the address holding the most clients, when that
  // is more than host then holds (clientsLock_ held); removed from clients_.
  TClientPtr TakeClientGivingWay(const std::string& host);
  // Closes an idle request connection.
  void CloseIdle(TcpSocket& connection);
  // Closes a request connection that sent unknown requests only.
  void CloseUnknown(TcpSocket& connection, const std::string& why);
  std::string StopData(const TClientPtr& client, bool& ok);
  std::string DoDisconnect(const std::string& host, uint16_t port);
  std::string DoGet(const TClientPtr& client, double start);
  std::string DoAppData(const std::string& text);
  bool DefaultAppData(const std::string& text, std::string& answer);
  // Queues the records of the start time's hour that end at or after it;
  // reason tells why the hour file could not be read.
  Tavro_Result SendArchive(const TClientPtr& client, double start, std::string& reason);

  TClientPtr FindClient(const std::string& host, uint16_t port) const;
  bool HasClient(const std::string& host, uint16_t port) const;
  std::shared_ptr<TStoreDataClass> Store() const;

  // Queues text to one client; false on failure (ErrorCode / ErrorText set).
  bool SendData(TTcpDataClient& client, const std::string& text, double time);
  // Removes the Failed clients (last to first) into dropped.
  void TakeFailed(std::vector<TClientPtr>& dropped, const char* logText);
  void SetError(Tavro_Result code, const std::string& text);
  bool StopServerLocked();

  const int32_t logId_;
  mutable std::mutex startStopLock_;  // StartServer, StopServer, SetStorageEnabled
  std::unique_ptr<TcpListener> listener_;
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> debugLog_{false};
  std::atomic<int> requestTimeoutMs_{kDefaultRequestTimeoutMs};
  std::atomic<int> connectTimeoutMs_{TTcpDataClient::kDefaultConnectTimeoutMs};

  mutable std::mutex clientsLock_;  // guards clients_, starting_, the limits, last7901_, last7902_
  std::vector<TClientPtr> clients_;
  std::vector<std::string> starting_;  // hosts of clients being started
  size_t maxClientsPerPeer_ = kMaxClientsPerPeer;
  size_t maxClients_ = kMaxClients;
  std::string last7901_;
  std::string last7902_;
  std::atomic<uint8_t> reportKind_{0};
  std::atomic<uint8_t> logTypeMarks_{0};

  std::mutex appDataLock_;
  std::deque<std::string> appData_;
  mutable std::mutex handlerLock_;  // also guards requestEndHook_
  TTcpAppDataHandler onAppData_;
  std::function<void()> requestEndHook_;
  // The connection GiveWay named last, as it was then (its thread may end
  // and drop it from requests_ before the listener tells that it gave way);
  // under descLock_.
  struct TGivingWay {
    const TcpSocket* Socket = nullptr;
    std::string Description;
    int64_t SinceMs = 0;
  };
  TGivingWay givingWay_;
  void* onAppDataData_ = nullptr;

  mutable std::mutex storeLock_;
  std::shared_ptr<TStoreDataClass> store_;
  bool storageEnabled_ = false;
  std::string storeRoot_;
  std::string storePath_;

  mutable std::mutex errorLock_;
  std::string errorText_;
  Tavro_Result errorCode_ = Tavro_No_Err;

  std::mutex descLock_;  // the open request connections
  std::map<const TcpSocket*, TRequestConnection> requests_;
};

}  // namespace zrv
