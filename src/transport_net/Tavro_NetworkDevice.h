// A counter behind its network module. Commands go to the module as short
// TCP requests on its command port (1024), one request and one reply each
// (Tavro_NetworkProtocol.h); the counter's data come back on a connection
// that the module opens to this device's own data server.
//
// Open: ping the module, start the data server on every local IPv4 address,
// send CONNECT (at most 4 rounds) and wait for the module to connect back;
// in tools mode clear the buffer and enter the tools context. Close: ping,
// leave the tools context, DISCONN (at most 4 times), wait for the data
// connection to go, stop the server; when the module does not answer the
// ping, the owed DISCONN is recorded in the process-wide missing-disconnect
// list (MissingDisconnectList.h) and sent with a later refused CONNECT.
//
// Threads: OpenPort, ClosePort, DeviceWrite and the settings run on the
// caller's thread (the source's guard keeps them apart). The data server
// runs an accept thread and one thread per connection, which call
// ServerConnect, ServerExecute and ServerDisconnect; ServerExecute decodes
// the stream under FReceiveLock (Tavro_NetworkDeviceReceive.cpp). Reads, the
// receive time-out and its recovery run on the report thread
// (Tavro_NetworkDeviceRecovery.cpp). TestDataConnected and the ESP module's
// hard-feature read run on owned workers. Shared texts and the server and connection pointers sit
// behind FNetLock (a leaf lock: never held while calling the network, the
// server or a log); flags are atomics. The command client has a lock of its
// own; a DISCONN that finds it busy uses a temporary client. The server is
// stopped and joined by the owner's thread; a stop requested from a
// connection thread is handed to a retire thread, so that a handler never
// joins its own thread.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "device/Tavro_BaseDevice.h"
#include "foundation/TCPThread.h"
#include "transport_net/Tavro_NetworkDeviceStrangers.h"
#include "transport_net/Tavro_NetworkProtocol.h"
#include "transport_net/TcpListener.h"
#include "transport_net/TcpSocket.h"

namespace zrv {

// Waits and time-outs of the device; tests shorten them.
struct TTavro_NetworkTimings {
  int PingTimeoutMs = 1500;
  // The module sits on the local network and answered the ping just before:
  // a connect that takes longer has failed (the system's own limit is about
  // two minutes, on the report thread).
  int ConnectTimeoutMs = 5000;
  int ConnectReplyMs = 500;  // CONNECT
  int ReplyMs = 10000;       // DISCONN, TRYBABY, CMD
  int DataConnectionWaitRounds = 50;
  int DataConnectionWaitStepMs = 100;
  int DataReadTimeoutMs = 1000;  // one read on the data connection
  // Behind address translation: a connection that has not shown the
  // module's data this long after it came is closed (by the Clock).
  int CandidateTimeoutMs = 5000;
};

// Does the module answer? Output gets what the check printed (ping's output
// or the reason of a failure).
using TReachabilityCheck = std::function<bool(const std::string& ip, int timeoutMs, std::string& output)>;

// Outcome of the last TRYBABY exchange; State 0 idle, 1 running, 2 done.
struct TTavro_TryOutcome {
  uint8_t State = 0;
  bool Result = false;
  Tavro_Result Code = Tavro_No_Err;
  std::string Text;
};

class TTavro_NetworkDevice : public TTavro_BaseDevice {
 public:
  static constexpr uint16_t kCommandPort = kNetworkModuleCommandPort;
  // Connections the data server serves at once, in all and from one
  // address. When all are taken, a newcomer from an address that holds
  // fewer than the busiest one (or from the module's own address) takes
  // the place of the busiest address's oldest candidate.
  static constexpr size_t kMaxServerConnections = 8;
  static constexpr size_t kMaxServerConnectionsPerPeer = 4;

  // ip: the module's IPv4 address; hostName: the name it was given by, or
  // empty.
  TTavro_NetworkDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
                       const std::string& ip, const std::string& hostName);
  ~TTavro_NetworkDevice() override;

  std::string ToString() const override;
  std::string GetHost() const override { return FHost; }
  std::string GetIP() const override { return FIP; }
  int32_t GetSerialNumberValue() override;
  // The device never closes by itself: a lost data connection is reported
  // through its error code (43).
  bool CheckDeviceClosed() override { return false; }
  bool ClosePort() override;
  bool OpenPort(std::string& errorText) override;
  // One device command as a CMD request; a busy module is asked up to 4
  // times.
  bool DeviceWrite(const std::string& data) override;
  // Reads: when the receive buffer is empty, the receive time-out check and
  // its recovery (RecoverFromTCPError) run on the caller's (report) thread.
  std::string DeviceRead(uint8_t count) override;
  std::string PeekData(uint32_t count) override;
  bool PeekChar(uint8_t& ch) override;
  bool ConfirmPeekedData(uint32_t count) override;
  std::string ToolsRead(uint8_t count) override;

  // ---- Settings (before OpenPort) ----
  // Takes the port once; a second, different port is refused and logged.
  void SetServerPort(uint16_t port);
  uint16_t GetServerPort() const { return FServerPort.load(); }
  // The address the module is to connect back to (address translation);
  // refused once the server IP is known.
  void SetServerIPforPeer(const std::string& ip);
  void SetServerIP(const std::string& ip);
  std::string GetServerIP() const;
  std::string GetServerIPforPeer() const;
  // ServerIP + ":" + ServerPort, "0.0.0.0:" + port while the IP is unknown.
  std::string GetServerAddress() const;
  // The 7 address bytes of the requests; empty while no IP is known.
  std::string GetServerAddressBytes() const;
  const std::string& GetDeviceName() const { return FDeviceName; }

  // ---- Reachability ----
  bool CheckIP(const std::string& ip);
  std::string GetPingOutput() const;

  // ---- Request builders ----
  virtual void BuildConnectRequest(const std::string& word, std::string& bytes, std::string& logText);
  virtual void BuildBlockRequest(uint32_t first, uint32_t second, bool useBLO, std::string& bytes,
                                 std::string& logText);
  virtual void BuildCommandRequest(const std::string& command, std::string& bytes, std::string& logText);

  // ---- Request exchanges (true on success; else the device's error) ----
  bool StartData();
  bool StopData();
  // Keeps its outcome in its own fields (GetTryOutcome).
  void TestDataConnected();
  // Runs TestDataConnected on the device's worker; false while one runs
  // (its outcome's state reads 1).
  bool StartTestDataConnected();
  TTavro_TryOutcome GetTryOutcome() const;
  // Back to idle once a finished outcome has been evaluated.
  void ResetTryState();
  bool ReadHardFeature();
  bool SendServerCmd(const std::string& command);

  // Test aid: drops the data connection as a broken network would.
  void TestCloseDataConnection();

  // ---- Data connection (the data server's connection thread) ----
  // One read's bytes: joined to the rest of the last read, the peer type
  // found once, then cut into blocks (Coldfire) or reports (ESP).
  void ProcessReceived(std::string data);
  void CheckPeer(std::string_view data);
  // Writes data in hexadecimal, one line per device frame (ending 0xBF).
  void LogStreamFrames(int32_t loggerId, std::string_view data);

  // ---- Receive time-out and recovery (report thread) ----
  // No data for 10 s and nothing left unprocessed.
  bool ReceiveTimeExceeded();
  // True when the caller is to go on waiting.
  bool RecoverFromTCPError();
  // The daily reconnect of Coldfire modules.
  void CheckReconnect();

  // ---- State read by the recovery and by tests ----
  bool GetDeviceDisconnectNeccessary() const { return FDeviceDisconnectNeccessary.load(); }
  std::string GetMissingDisconnect() const;
  bool GetPingNeeded() const { return FPingNeeded.load(); }
  bool GetClosing() const { return FClosing.load(); }
  bool ServerActive() const;
  bool DataConnected() const;
  // Behind address translation: connections that have not yet shown to be
  // the module's.
  size_t GetCandidateCount() const;
  // Connections of the data server that have ended, those closed at once at
  // its limits included.
  size_t GetEndedConnectionCount() const;
  uint64_t GetOpenTick() const { return FOpenTick.load(); }
  void SetPreviousUserID(uint8_t id) { FPreviousUserID.store(id); }
  uint8_t GetPreviousUserID() const { return FPreviousUserID.load(); }
  uint8_t GetErrorFlags() const { return FErrorFlags.load(); }
  int32_t GetInterruptionCount() const { return FInterruptionCount.load(); }
  int64_t GetUnprocessedBytes() const { return FUnprocessedBytes.load(); }
  bool GetFirstReceive() const { return FFirstReceive.load(); }
  bool GetAfterReconnect() const { return FAfterReconnect.load(); }
  bool GetAfterRequestedReconnect() const { return FAfterRequestedReconnect.load(); }
  bool GetIgnoreDataUntilStreamInterrupted() const { return IgnoreDataUntilStreamInterrupted.load(); }
  bool GetWaitConnectedUsers() const { return FWaitConnectedUsers.load(); }
  bool GetWaitHardFeature() const { return FWaitHardFeature.load(); }
  bool GetIgnoreFirstVersionCmd() const { return FIgnoreFirstVersionCmd.load(); }
  // Monotonic ms of the last data taken; kNoDataTime before any.
  int64_t GetLastDataTimeMs() const { return FLastDataTimeMs.load(); }
  static constexpr int64_t kNoDataTime = INT64_MIN;
  static constexpr int64_t kReceiveTimeoutMs = 10000;
  static constexpr uint64_t kDailyReconnectMs = 86400000;

  // ---- Seams ----
  void SetTimings(const TTavro_NetworkTimings& timings);
  // Null restores the system's ping.
  void SetReachabilityCheck(TReachabilityCheck check);

 protected:
  // Called again and again on the data connection's thread while it stands.
  virtual void ServerExecute(const TcpConnectionPtr& connection);
  // Consume all of data; an incomplete block or report goes to FRemainder.
  virtual void ServerExecute_CF(std::string data);
  virtual void ServerExecute_ESP(std::string data);

  void ServerConnect(const TcpConnectionPtr& connection);
  void ServerDisconnect(const TcpConnectionPtr& connection);
  bool StartServer();
  bool StopServer();

  int32_t StreamLogId() const { return FLogId < 0 ? -1 : FLogId + 1; }
  TcpConnectionPtr DataConnection() const;
  TTavro_NetworkTimings Timings() const;

  const std::string FLogPrefix = "TTavro_NetworkDevice";
  const std::string FHost;
  const std::string FIP;
  const uint16_t FCommandPort = kCommandPort;
  const std::string FDeviceName;

  std::atomic<uint16_t> FServerPort{0};
  std::atomic<bool> FClosing{false};
  std::atomic<bool> FDeviceDisconnectNeccessary{false};
  std::atomic<bool> FTestCloseDataConnection{false};
  std::atomic<bool> FPingNeeded{false};
  std::atomic<uint64_t> FOpenTick{0};
  // Monotonic ms; the receive time-out runs on it (kNoDataTime: none yet).
  std::atomic<int64_t> FLastDataTimeMs{kNoDataTime};
  std::atomic<uint8_t> FPreviousUserID{NoUserID};
  std::atomic<bool> FIgnoreFirstVersionCmd{false};

  // Receive side. FRemainder and FLastBlockHeader are used under
  // FReceiveLock (ProcessReceived).
  std::mutex FReceiveLock;  // one read is processed at a time
  std::string FRemainder;
  // A new data connection starts a new stream: the rest of the old one
  // must not be joined to its first bytes.
  std::atomic<bool> FNewDataConnection{false};
  std::string FLastBlockHeader;  // its 32 bytes: the same bytes, the same words
  std::atomic<int64_t> FUnprocessedBytes{0};
  std::atomic<bool> FFirstReceive{true};
  std::atomic<bool> FFormatErrorPending{false};
  std::atomic<bool> FWaitConnectedUsers{false};
  std::atomic<bool> FWaitHardFeature{false};
  std::atomic<bool> IgnoreDataUntilStreamInterrupted{false};
  std::atomic<bool> FAfterReconnect{false};
  std::atomic<bool> FAfterRequestedReconnect{false};
  // Bit 0 repeated block header, bit 1 a recovery step ran, bit 2 TRYBABY
  // answered "ok" without data since; cleared whenever data are taken.
  std::atomic<uint8_t> FErrorFlags{0};
  std::atomic<int32_t> FInterruptionCount{0};

 private:
  // Receive ring buffer writes with the overflow handling: clear (counting
  // an overflow), report code 7, write again.
  void WriteReceive(std::string_view bytes, bool streamLine);
  void InsertReceive(std::string_view frame, bool streamLine);
  void ReceiveOverflow(bool streamLine);
  void TakeDataNow();
  // After a base read that brought nothing; false when the caller is not to
  // wait (tools mode).
  bool NothingRead(const char* operation);
  void ResetInterruption();
  void StartHardFeatureWorker();
  void ConfirmCommandByMeasurement(uint16_t oldHeader, uint16_t header);
  bool TakeHardFeature(const std::string& payload);

  struct TExchange;
  // One request on client: connect, write, read the reply as kind says;
  // fills ex. ConnectReply reads what arrives within the CONNECT time;
  // otherwise one line.
  void RunExchange(TcpSocket& client, TExchange& ex);
  // One command on client (made when missing, dropped when its connect
  // failed); operation names the request in the log lines.
  void RunCommandExchange(std::unique_ptr<TcpSocket>& client, const char* operation,
                          const std::string& command, TExchange& ex);
  void StopServerFromHandler();
  void JoinRetired();
  // Closes a connection that is not the module's and tells it through the
  // stranger log.
  void RefuseConnection(const TcpConnectionPtr& connection, const std::string& peerIp,
                        const std::string& why);
  // A connection not taken as the module's: its line, or only its count.
  void NoteStranger(const std::string& peerIp, TTavro_StrangerLog::TKind kind, const std::string& line);
  // Ends every spell of the stranger log (the module's connection was
  // taken, or the server stops), logging the counts.
  void EndStrangerSpells();
  // A connection was accepted (the accept thread): known from now on, so
  // that it can give way before its own thread has looked at it.
  void Arrived(const TcpConnectionPtr& connection, const std::string& peerIp);
  // All places are taken and a connection from peerIp comes: the one that
  // gives way to it, or none (the listener then refuses it).
  TcpConnectionPtr GiveWayTo(const std::string& peerIp);
  // The module's data flow on the data connection (FNetLock held).
  bool ConfirmedLocked() const;
  // Behind address translation: reads a connection that has not yet shown
  // to be the module's; its bytes make it the data connection or get it
  // refused, and so does its candidate time-out.
  void ExamineCandidate(const TcpConnectionPtr& connection);
  // The candidate has shown the module's data: it becomes the data
  // connection, the other candidates are closed.
  void TakeCandidate(const TcpConnectionPtr& connection, const std::string& peerIp, std::string received);
  // Bytes read on the data connection: counted, logged, decoded.
  void TakeReceived(const TcpConnectionPtr& connection, std::string data);
  // Another connection that may still be the module's, to stand in for a
  // candidate that went (FNetLock held); null when none is left.
  TcpConnectionPtr OtherCandidateLocked(const TcpSocket* gone) const;
  void AddMissingDisconnect(const std::string& context);
  bool WaitForDataConnection();
  void HandleRefusedConnect(char userChar, const std::string& raw, std::string& text);
  std::string UserCharForDisconnect() const;

  mutable std::mutex FNetLock;  // leaf: the fields below
  std::string FServerIP;
  std::string FServerIPforPeer;
  std::string FServerIPBytes;
  std::string FMissingDisconnect;
  std::string FPingOutput;
  std::unique_ptr<TcpListener> FServer;
  TcpConnectionPtr FDeviceDataConnection;
  // The data connection once bytes came on it; never dereferenced.
  const TcpSocket* FFedConnection = nullptr;
  // Connections closed as not the module's, or replaced: their ends say
  // nothing (each leaves the map at its end, before its socket can go), and
  // they give way to any newcomer while they end.
  struct TRefused {
    std::weak_ptr<TcpSocket> Socket;
    bool GaveWay = false;  // named to the listener already: no place of its own left
  };
  std::map<const TcpSocket*, TRefused> FRefusedConnections;
  TTavro_StrangerLog FStrangerLog{FLogPrefix};
  // Behind address translation: connections that have not yet shown to be
  // the module's, with the bytes they sent so far.
  struct TCandidate {
    std::weak_ptr<TcpSocket> Socket;
    std::string PeerIp;  // as it connected (a closed socket no longer tells)
    std::string Received;
    int64_t SinceMs = 0;  // monotonic: when it came
    uint64_t Order = 0;   // of coming: the oldest gives way first
  };
  std::map<const TcpSocket*, TCandidate> FCandidates;
  uint64_t FCandidatesCame = 0;
  // Accepted connections that ServerConnect is to refuse (or, without
  // address translation, to take), until it has.
  struct TArrival {
    std::weak_ptr<TcpSocket> Socket;
    std::string PeerIp;
  };
  std::map<const TcpSocket*, TArrival> FArrivals;
  TTavro_NetworkTimings FTimings;
  TReachabilityCheck FReachability;
  std::atomic<bool> FStoppingServer{false};
  std::atomic<size_t> FEndedConnections{0};  // of stopped servers, and ended handlers

  // Command client of StartData, StopData and SendServerCmd.
  std::mutex FCommandLock;
  std::unique_ptr<TcpSocket> FCommandClient;
  std::mutex FTryLock;
  std::unique_ptr<TcpSocket> FTryClient;
  std::mutex FHardFeatureLock;
  std::unique_ptr<TcpSocket> FHardFeatureClient;

  mutable std::mutex FTryStateLock;
  TTavro_TryOutcome FTry;

  std::mutex FThreadsLock;    // the two threads below
  std::thread FRetireThread;  // stops a server handed over by a handler
  std::unique_ptr<TTCPThread> FTryWorker;
  std::unique_ptr<TTCPThread> FHardFeatureWorker;
};

}  // namespace zrv
