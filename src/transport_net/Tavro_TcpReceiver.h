// The receiving side of the own TCP data service (docs/TCP_DATA_SERVICE.md):
// a data server (the data endpoint) on which the serving instance connects
// back, short request connections for CONNECT, ARCHIVE, DISCONN, TRYBABY and
// GETDATA, and the supervision that notices a silent serving side. Every
// accepted line (live) or archive chunk goes to the owner's callback; an
// empty text tells the owner to look at ErrorCode and ErrorText.
//
// A connection becomes the data connection only by sending the
// authentication line first, from the serving host (or from 127.0.0.1 to
// 127.0.0.1), while a CONNECT or ARCHIVE waits for it; no later connection
// replaces it, and only its end ends the feed. Any other connection is
// closed once it has been open for AuthTimeoutMs (by the Clock), and only
// the first line refused on it is logged, cut short, so that a stranger can
// hold neither a thread for long nor the log. The data endpoint serves at
// most kMaxConnections connections, kMaxConnectionsPerPeer from one address.
//
// Threads:
// - Open, OpenArchive, ClosePort, CheckDataTransferInterrupted and
//   destruction: the owner's thread (the one that drives the source).
// - The data server's accept thread and one thread per data connection:
//   the handlers and the callback.
// - Two owned one-shot workers: the liveness check (TRYBABY) and the
//   archive fetch (GETDATA). Each request opens a socket of its own, so the
//   owner's DISCONN never shares a connection with a worker.
// FLock is a leaf lock over the texts and the data connection; it is never
// held while calling the network, the listener, the callback or a log.
// FWorkersLock guards the two workers. Every wait is bounded: connects and
// answers have time-outs, and destruction shuts the open request sockets
// down before it joins the workers and stops the data server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "foundation/TCPThread.h"
#include "foundation/Tavro_CommonTypes.h"
#include "transport_net/Tavro_TcpProtocol.h"
#include "transport_net/TcpListener.h"
#include "transport_net/TcpSocket.h"

namespace zrv {

class TTavro_BaseDevice;

// Waits, limits and the data endpoint's address; tests shorten the waits
// and bind to loopback.
struct TTavro_TcpReceiverTimings {
  std::string DataBindIp = "0.0.0.0";  // the data endpoint listens here
  int ConnectTimeoutMs = 5000;         // one request connection
  int AnswerTimeoutMs = 10000;         // one answer line
  int64_t ReceiveTimeoutMs = 10000;    // silence before a liveness check
  int CloseWaitRounds = 20;            // ClosePort waits for the serving side to close
  int CloseWaitStepMs = 10;
  int FlowWaitMs = 100;      // archive: wait for room in the ring buffer
  int AuthTimeoutMs = 5000;  // a connection that is not the data connection
};

// The timings new receivers start with; tests install their own.
TTavro_TcpReceiverTimings TcpReceiverDefaultTimings();
void SetTcpReceiverDefaultTimings(const TTavro_TcpReceiverTimings& timings);

using TTcpReceiverCallback = std::function<void(const std::string& text)>;

class TTavro_TcpReceiver {
 public:
  static constexpr size_t kArchiveChunk = 10240;
  static constexpr size_t kMaxConnections = 16;
  static constexpr size_t kMaxConnectionsPerPeer = 4;
  // Characters of a refused line that its log line shows.
  static constexpr size_t kRefusedLineShown = 80;

  TTavro_TcpReceiver(int32_t logId, std::string host, uint16_t port, TTcpReceiverCallback callback);
  // Stops the data server and joins the workers.
  ~TTavro_TcpReceiver();
  TTavro_TcpReceiver(const TTavro_TcpReceiver&) = delete;
  TTavro_TcpReceiver& operator=(const TTavro_TcpReceiver&) = delete;

  // Live data. mode: a MODE option ("MODE=PHASELOG" ...) or empty for all
  // reports. True at once when open.
  bool OpenPort(const std::string& mode, bool utcTime, const std::string& utcFormat, bool deviceTime,
                const std::string& deviceFormat);
  // Archive data from startTime to endTime (0: the first hour only); device
  // gives the free space of the ring buffer the chunks go to.
  bool OpenArchive(TTavro_BaseDevice* device, double startTime, double endTime);
  bool ClosePort();
  void SetDataPort(uint16_t port);
  std::string ToString() const;

  // ---- Supervision (owner's thread) ----
  // True when the feed has ended or failed for good: the owner closes.
  bool CheckDataTransferInterrupted();
  bool ReceiveTimeExceeded();
  bool RecoverFromTCPError();
  // Worker bodies, also callable directly.
  bool TestDataConnected();
  bool GetArchiveData();

  // ---- State ----
  Tavro_Result ErrorCode() const { return FErrorCode.load(); }
  std::string ErrorText() const;
  bool Opened() const { return FOpened.load(); }
  bool DataStarted() const { return FDataStarted.load(); }
  bool HasDataConnection() const;
  uint16_t DataPort() const { return FDataPort.load(); }
  std::string LocalIP() const;
  std::string DataEndpoint() const;
  uint32_t InterruptCount() const { return FInterruptCount.load(); }
  uint8_t TryState() const { return FTryState.load(); }
  bool GetPending() const { return FGetPending.load(); }
  std::string StartText() const;
  bool ArchiveEnded() const { return FArchiveEnded.load(); }
  void SetDebugLog(bool on) { FDebugLog.store(on); }
  // Waits for both workers to end (tests, and before a reopen).
  void JoinWorkers();
  // Runs on a worker's thread once its body has handed its outcome over,
  // before the thread ends, with the body's name ("TestDataConnected",
  // "GetArchiveData"); tests hold a worker there. Null: none.
  void SetWorkerEndHook(std::function<void(const std::string& worker)> hook);
  void SetTimings(const TTavro_TcpReceiverTimings& timings);
  TTavro_TcpReceiverTimings Timings() const;

  // A live line as the data connection hands it on: without a mode, an
  // even-length hexadecimal text whose 4th character is "1" (not 7001 or
  // 7901) is an FPGA phase report in byte form and becomes its report line;
  // anything else passes unchanged.
  static std::string ConvertLiveLine(const std::string& line, bool modeSet, const TFormatSettings& fs);
  // "No connection to network" (101), "No connection to TCP-Server" (113),
  // else "TcpReceiver.SocketError(" + code + "): " + message.
  static std::string SocketErrorText(int code);

 private:
  struct TExchange;
  enum class TRequest : uint8_t { Start, Stop, Try, Get };

  bool Open();
  bool StartServer();
  bool StopServer();
  bool StartData();
  bool StopData();
  // One request on a socket of its own; fills ex (see the .cpp).
  void RunExchange(TExchange& ex);
  // Starts the worker of kind; false while the last one still runs its body.
  bool StartWorker(TRequest kind);
  void WorkerEnds(const std::string& worker);
  void NoteData();
  void SetError(Tavro_Result code, const std::string& text);
  void ClearError();
  std::string Description() const;

  // Data server handlers (connection threads).
  void ServerConnect(const TcpConnectionPtr& c);
  void ServerExecute(const TcpConnectionPtr& c);
  void ServerDisconnect(const TcpConnectionPtr& c);
  void ServerExecuteLine(const TcpConnectionPtr& c);
  void ServerExecuteArchive(const TcpConnectionPtr& c);
  // A failed read of a data connection: the peer closed, a socket error, or a line too long.
  void DataReadFailed(const TcpConnectionPtr& c, int rc, const std::string& where);
  bool PeerAccepted(const TcpSocket& c) const;
  // A connection that is not (yet) the data connection: how long it may
  // still wait for its authentication, and its end when that has run out.
  int64_t AuthLeftMs(const TcpSocket& c) const;
  void CloseUnauthenticated(const TcpConnectionPtr& c);
  // True for the first refused line of c (marks it).
  bool FirstRefusal(const TcpSocket& c);
  // Logs text as the error of a refused line, unless one was logged for c.
  void RefusedLine(const TcpSocket& c, const std::string& text);
  // A line from a connection that is not the data connection: true when it
  // authenticated it (it is the data connection now); else it is refused.
  bool RefuseOrAuthenticate(const TcpConnectionPtr& c, const std::string& line, bool taken);
  uint32_t FreeSpace() const;
  void Deliver(const std::string& text);

  const int32_t FLogId;
  const std::string FHost;
  const uint16_t FPort;
  const TTcpReceiverCallback FCallback;
  const TFormatSettings FFormatSettings;

  std::atomic<Tavro_Result> FErrorCode{Tavro_No_Err};
  std::atomic<bool> FDebugLog{false};
  std::atomic<bool> FOpened{false};
  std::atomic<bool> FClosing{false};
  std::atomic<bool> FServerCreated{false};
  std::atomic<bool> FServerActive{false};
  std::atomic<bool> FDataStarted{false};
  std::atomic<bool> FWaitingForAuth{false};
  std::atomic<bool> FArchive{false};
  std::atomic<double> FStartTime{0};
  std::atomic<double> FEndTime{0};
  std::atomic<bool> FArchiveEnded{false};
  std::atomic<bool> FGetPending{false};
  std::atomic<TTavro_BaseDevice*> FDevice{nullptr};
  std::atomic<uint16_t> FDataPort{0};
  std::atomic<int64_t> FLastDataMs;  // monotonic; kNoData before any
  std::atomic<uint32_t> FInterruptCount{0};
  std::atomic<uint8_t> FTryState{0};
  std::atomic<bool> FTryOk{false};
  std::atomic<Tavro_Result> FTryErrorCode{Tavro_No_Err};
  std::atomic<Tavro_Result> FFetchErrorCode{Tavro_No_Err};

  mutable std::mutex FLock;  // leaf: everything below up to FServer
  std::string FErrorText;
  std::string FTryErrorText;
  std::string FFetchErrorText;
  std::string FMode;
  TTcpTimeOptions FTime;
  std::string FStartText;
  std::string FLocalIP;
  TcpConnectionPtr FDataConnection;
  TTavro_TcpReceiverTimings FTimings;
  std::set<TcpSocket*> FRequestSockets;  // open request connections
  struct TStranger {
    int64_t SinceMs = 0;  // monotonic: connected
    bool Told = false;    // a refused line was logged
  };
  std::map<const TcpSocket*, TStranger> FStrangers;  // every connection of the data server
  bool FCancelRequests = false;                      // destruction: refuse new ones

  std::mutex FServerLock;  // the owner's thread: the listener's life
  std::unique_ptr<TcpListener> FServer;

  std::function<void(const std::string&)> FWorkerEndHook;  // under FLock

  std::mutex FWorkersLock;
  std::unique_ptr<TTCPThread> FTryWorker;
  std::unique_ptr<TTCPThread> FGetWorker;
  // Liveness workers that handed their outcome over and were replaced by a
  // new one before their threads ended; joined once they have.
  std::vector<std::unique_ptr<TTCPThread>> FRetiredWorkers;
};

}  // namespace zrv
