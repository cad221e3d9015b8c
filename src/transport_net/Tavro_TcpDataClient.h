// One data client of the own TCP server: the outgoing data connection to a
// receiver's data endpoint (docs/TCP_DATA_SERVICE.md), the lines it asked
// for and how they are stamped, and the writer thread that does every write
// on that connection.
//
// Threads: the server's report thread and its request threads queue lines
// and records (SendData, SendArchiv); the writer (TClientThread) alone
// writes. Queueing costs one short lock, plus one event signal when the
// writer waits for work; a writer that has just written pauses 2 ms and
// takes what gathered meanwhile, so a steady flow of lines wakes nobody.
// The writer holds the lock only to take the queue over, never while it
// writes. The client owns
// its writer and joins it before the connection goes (StopData and the
// destructor), so the connection outlives the writer's last write.
//
// Time prefixes are formatted by the writer, not by the thread that queues:
// the feeding (report) thread only takes the UTC time, so its cost per line
// does not depend on how long or how many the clients' patterns are.
//
// The first failed or partial write ends the writer and shuts the connection
// down: a line cut in the middle cannot be followed by later lines without
// corrupting the stream. From then on every queueing answers
// Tavro_WriteError (11) and the client reports Failed, which makes the
// server drop it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "foundation/Tavro_CommonTypes.h"
#include "transport_net/StoreDataRecord.h"
#include "transport_net/Tavro_TcpProtocol.h"
#include "transport_net/TcpSocket.h"

namespace zrv {

// The writer of one data connection.
class TClientThread {
 public:
  // A line to be stamped with the writer's time prefixes: the UTC time it
  // was queued at and its own time (NaN: none).
  struct TStampedLine {
    std::string Text;
    double UtcNow = 0;
    double LineTime = 0;
  };
  // A text line (written with CR LF), a line to stamp first, or an archive
  // record (written as one archive block).
  using TEntry = std::variant<std::string, TStampedLine, TStoreDataRecord>;

  // Starts the thread at once (std::system_error when it cannot). The
  // connection is not owned; it must outlive the thread (Join). time: the
  // prefixes of stamped lines.
  TClientThread(int32_t logId, TcpSocket& connection, std::string name, TTcpTimeOptions time = {});
  // Stop and Join.
  ~TClientThread();
  TClientThread(const TClientThread&) = delete;
  TClientThread& operator=(const TClientThread&) = delete;

  // Queues one entry and wakes the writer; after Stop (or after the writer
  // ended) nothing is queued and a log line says so. Answers the State.
  Tavro_Result Send(std::string line);
  Tavro_Result Send(TStampedLine line);
  Tavro_Result Send(TStoreDataRecord record);
  // Marks the thread terminated and wakes it; it still writes everything
  // queued before (unless a write fails), then ends. Any thread.
  void Stop();
  // Waits for the thread to end (not from the writer itself).
  void Join();

  // 0, or Tavro_WriteError once a write failed; never reset.
  Tavro_Result State() const { return static_cast<Tavro_Result>(state_.load()); }
  std::string ErrorText() const;
  bool Terminated() const { return terminated_.load(); }
  const std::string& Name() const { return name_; }

  // How long the writer sleeps between looks at its terminated mark.
  static constexpr uint32_t kWakeMs = 1000;
  // Pause after a batch, in which further lines gather for the next one.
  static constexpr uint32_t kPaceMs = 2;
  // Largest write of consecutive text lines.
  static constexpr size_t kChunkBytes = 65536;

 private:
  void Execute();
  // Writes the entries in order; false (State, ErrorText and a log line
  // set) at the first failed write.
  bool WriteBatch(const std::vector<TEntry>& batch);
  bool WriteBytes(std::string_view bytes, const TEntry& first);
  void Fail(const std::string& reason);
  Tavro_Result Queue(TEntry entry);

  const int32_t logId_;
  TcpSocket& connection_;
  const std::string name_;
  const TTcpTimeOptions time_;
  std::atomic<uint8_t> state_{Tavro_No_Err};
  std::atomic<bool> terminated_{false};
  mutable std::mutex lock_;  // guards queue_ and errorText_
  std::vector<TEntry> queue_;
  bool idle_ = false;  // the writer found the queue empty and waits for the event
  std::string errorText_;
  TTavro_Event writeEvent_{"TcpClientThreadWriteEvent"};
  std::thread thread_;
};

class TTcpDataClient {
 public:
  // Without connect time-out the system's (minutes) would hold a request
  // thread and the server's stop; the receiver is on the requester's host.
  static constexpr int kDefaultConnectTimeoutMs = 5000;
  static constexpr int kSendTimeoutMs = 500;

  // Creates the connection object for host:port and starts the writer on it
  // (std::system_error when the writer's thread cannot be made).
  TTcpDataClient(int32_t logId, std::string host, uint16_t port, uint8_t mode, TTcpTimeOptions time);
  // Stops and joins the writer, then closes the connection.
  ~TTcpDataClient();
  TTcpDataClient(const TTcpDataClient&) = delete;
  TTcpDataClient& operator=(const TTcpDataClient&) = delete;

  void SetConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }

  // Connects, sets the send time-out and queues the authentication line
  // (without time prefix). 0 with "OK", else Tavro_Err_ConnectFailed or the
  // queueing's code with "ERR Connect to data server failed: " + reason.
  Tavro_Result StartData(std::string& answer);
  // Stops the writer (it writes what was queued), waits for it and closes
  // the connection: 0 with "OK".
  Tavro_Result StopData(std::string& answer);
  // Queues text to be stamped with the time prefixes (time: the line's own
  // date-time or NaN) by the writer. 0, Tavro_WriteError (the client is Failed) or
  // Tavro_Err_RequestFailed when it cannot be queued.
  Tavro_Result SendData(const std::string& text, double time);
  // Queues one archive record; codes as SendData.
  Tavro_Result SendArchiv(TStoreDataRecord record);

  // "TcpDataClient: Peer=" + host + ":" + port + ", Mode=" + mode name.
  std::string ToString() const;

  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  uint8_t Mode() const { return mode_; }
  bool Failed() const { return failed_.load(); }
  std::string ErrorText() const;

  // Whether the server's kept 7901 / 7902 line reached this client; used
  // by the server's feeding thread only.
  bool Sent7901 = false;
  bool Sent7902 = false;

 private:
  Tavro_Result Queued(Tavro_Result state);
  void SetErrorText(const std::string& text);
  // Reason of a socket result; socket errors are logged with their number.
  std::string SocketReason(int code) const;

  const int32_t logId_;
  const std::string host_;
  const uint16_t port_;
  const uint8_t mode_;
  const TTcpTimeOptions time_;
  int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  TcpSocket connection_;
  std::atomic<bool> failed_{false};
  mutable std::mutex errorLock_;
  std::string errorText_;
  TClientThread writer_;  // last: started after, and joined before, the rest goes
};

}  // namespace zrv
