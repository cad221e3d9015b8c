// A thin RAII layer over one IPv4 stream socket: the blocking client of the
// network-module device, the TCP server's data clients and the receiver's
// request connections, and each accepted connection of a TcpListener.
//
// Every wait is bounded by poll(): a time-out below 0 waits without limit,
// 0 takes only what is there already. A wait without limit still ends when
// another thread calls Shutdown(), which is how owners stop a thread that
// blocks in a read. The wait is the kernel's, so time-outs count real
// milliseconds (tests use short ones, never seconds).
//
// Results are codes: 0 for success, the operating system's error number
// (ECONNREFUSED, ETIMEDOUT, ...), or one of the codes below.
//
// Threads: one thread may read while another writes, and Shutdown() may be
// called from any thread at any time. Connect, Close and the destructor must
// not race any other call; owners that hand a connection to other threads
// keep it in a shared pointer (TcpListener does) so that the descriptor is
// never closed under a reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zrv {

struct TSocketAddress {
  std::string Ip;  // dotted decimal; empty when unknown
  uint16_t Port = 0;
};

class TcpSocket {
 public:
  static constexpr int kErrTimeout = 10060;           // nothing (or too little) came within the time-out
  static constexpr int kErrNotConnected = 10057;      // the socket is closed or was shut down
  static constexpr int kErrClosedGracefully = 10101;  // the peer closed the connection
  static constexpr int kErrLineTooLong = 10102;       // no line end within the line limit
  static constexpr int kErrHostNotFound = 11001;      // the host name does not resolve
  static constexpr size_t kDefaultMaxLineLength = 65536;

  TcpSocket() = default;
  // Adopts a connected descriptor (an accepted connection).
  explicit TcpSocket(int fd);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Connects to host (IPv4 text or a name) and port within timeoutMs
  // (ETIMEDOUT when the peer does not answer in time; below 0 the system's
  // own connect time-out applies, and Shutdown does not cut a connect
  // short). Fails with EISCONN while connected; a closed or shut-down socket
  // can connect again.
  int Connect(const std::string& host, uint16_t port, int timeoutMs);
  // True from a successful connect until Shutdown, Close, the peer's close
  // or a failed read or write.
  bool Connected() const { return connected_.load(); }
  // Ends the connection both ways and wakes every thread that waits in a
  // read or write on it; the descriptor stays open until Close.
  void Shutdown();
  // Shutdown and release of the descriptor; buffered input is dropped.
  void Close();

  // One line: the bytes up to LF, without it and without a CR before it.
  // kErrTimeout when no whole line came in time (line empty; what came is
  // kept for the next read), kErrClosedGracefully when the peer closed (an
  // unterminated rest is dropped), kErrLineTooLong when maxLineLength bytes
  // came without LF (they are dropped, so the stream goes on after the next
  // LF).
  int ReadLine(std::string& line, int timeoutMs = -1);
  // Exactly count bytes appended to data. kErrTimeout when fewer came in
  // time: nothing is appended and what came is kept for the next read.
  int ReadBytes(std::string& data, size_t count, int timeoutMs = -1);
  // Waits up to timeoutMs for input, then appends what is there, at most
  // maxCount bytes (kErrTimeout when nothing came).
  int ReadAvailable(std::string& data, size_t maxCount, int timeoutMs);
  // Bytes received and not yet taken by a read.
  size_t BufferedBytes() const { return rbuf_.size() - rpos_; }

  // All of data, or an error. A write waits at most the send time-out for
  // room in the socket's queue (EAGAIN when it runs out).
  int Write(std::string_view data);
  // text + CR LF in one write.
  int WriteLine(std::string_view text);
  // Longest wait of a write (SO_SNDTIMEO as well); below 0: no limit.
  int SetSendTimeout(int ms);
  void SetMaxLineLength(size_t bytes) { maxLine_ = bytes == 0 ? kDefaultMaxLineLength : bytes; }

  // Addresses of the connected socket (getsockname / getpeername); empty
  // when not connected.
  TSocketAddress LocalAddress() const;
  TSocketAddress PeerAddress() const;
  int Handle() const { return fd_.load(); }

  // The operating system's message for an error number, or this layer's
  // own text.
  static std::string ErrorText(int code);
  // The peer closed, or the socket was closed or shut down here.
  static bool IsClosedCode(int code) { return code == kErrClosedGracefully || code == kErrNotConnected; }

 private:
  // Waits until the descriptor is ready for events or the deadline passes;
  // 0, kErrTimeout, kErrNotConnected or an error number.
  int WaitFor(short events, int64_t deadlineMs);
  // Appends what one recv gives to rbuf_; 0, kErrClosedGracefully or errno.
  int Fill();
  // Waits for more input and takes it.
  int FillUntil(int64_t deadlineMs);
  void CompactBuffer();

  std::atomic<int> fd_{-1};
  std::atomic<bool> connected_{false};
  std::atomic<bool> shutDownHere_{false};
  bool discardLine_ = false;  // a too long line is being skipped up to its LF
  std::atomic<int> sendTimeoutMs_{-1};
  size_t maxLine_ = kDefaultMaxLineLength;
  std::mutex writeMutex_;  // one write at a time, so lines never interleave
  std::string rbuf_;       // reader's thread only
  size_t rpos_ = 0;
};

}  // namespace zrv
