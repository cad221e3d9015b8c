/*
 * Wraps a non-blocking TCP socket in calls that wait with a time-out and return 0 or an error
 * code. The read methods take bytes from rbuf_ starting at rpos_, and call FillUntil, which pairs
 * WaitFor with Fill, when more are needed. Bytes beyond the current request stay buffered for the
 * next one, so line and byte reads can be mixed. The descriptor and the state flags are atomic, so
 * Shutdown can wake a waiting thread from another one. The read buffer has no lock, so reading,
 * Connect and Close must not overlap.
 */
#include "transport_net/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "transport_net/HostLookup.h"

namespace zrv {

namespace {

constexpr int64_t kNoDeadline = -1;
// Serves both as the size of one receive and as the threshold at which CompactBuffer drops
// consumed bytes.
constexpr size_t kRecvChunk = 65536;

// poll() waits in real time, so its deadlines read the kernel's monotonic
// clock rather than the program's clock seam (a test clock that stands
// still would never let a wait end).
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Turns a time-out into a fixed point in time, so repeated waits share one budget. A negative
// value waits without end; 0 allows a single look without waiting.
int64_t Deadline(int timeoutMs) {
  return timeoutMs < 0 ? kNoDeadline : NowMs() + timeoutMs;
}

// Milliseconds left for poll(); -1 without a deadline.
int Remaining(int64_t deadlineMs) {
  if (deadlineMs == kNoDeadline) return -1;
  const int64_t left = deadlineMs - NowMs();
  if (left <= 0) return 0;
  // poll takes an int, so a longer remainder is cut to its largest value.
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Adds O_NONBLOCK to the flags already set instead of replacing them.
bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

TSocketAddress ToAddress(const sockaddr_in& in) {
  char text[INET_ADDRSTRLEN] = {};
  TSocketAddress a;
  if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) a.Ip = text;
  a.Port = ntohs(in.sin_port);
  return a;
}

// Dotted numbers are taken directly, without a lookup. For a name only the first address found is
// used; the others are not tried.
int ResolveIPv4(const std::string& host, in_addr& out) {
  if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return 0;
  std::string error;
  const std::vector<std::string> list = ResolveHostIPv4(host, error);
  if (list.empty() || ::inet_pton(AF_INET, list.front().c_str(), &out) != 1) {
    return TcpSocket::kErrHostNotFound;
  }
  return 0;
}

}  // namespace

// Takes ownership of an accepted descriptor. A negative one leaves the object unconnected.
TcpSocket::TcpSocket(int fd) {
  if (fd < 0) return;
  SetNonBlocking(fd);
  // Small writes go out at once instead of being held back to be merged with later ones.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_.store(fd);
  connected_.store(true);
}

TcpSocket::~TcpSocket() {
  Close();
}

// Works on a local descriptor and publishes it only after success, so a failed attempt leaves the
// object closed. The time-out begins after the name lookup, which it does not cover.
int TcpSocket::Connect(const std::string& host, uint16_t port, int timeoutMs) {
  if (connected_.load()) return EISCONN;
  // Releases what an earlier, ended connection left behind: its descriptor and unread bytes.
  Close();
  in_addr address{};
  if (const int rc = ResolveIPv4(host, address); rc != 0) return rc;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  int rc = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    rc = errno;
    if (rc == EINPROGRESS) {
      const int64_t deadline = Deadline(timeoutMs);
      pollfd p{fd, POLLOUT, 0};
      for (;;) {
        // The remaining time is worked out anew on each round, so interrupting signals do not
        // prolong the wait.
        const int n = ::poll(&p, 1, Remaining(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          rc = errno;
        } else if (n == 0) {
          rc = ETIMEDOUT;
        } else {
          int soError = 0;
          socklen_t len = sizeof soError;
          // Writable only means the attempt is over. SO_ERROR holds its outcome: 0 when connected,
          // otherwise an error such as ECONNREFUSED.
          rc = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 ? soError : errno;
        }
        break;
      }
    }
  }
  if (rc != 0) {
    ::close(fd);
    return rc;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  rbuf_.clear();
  rpos_ = 0;
  discardLine_ = false;
  // Close may have set this for the old connection; left set, WaitFor would refuse to wait on the
  // new one.
  shutDownHere_.store(false);
  fd_.store(fd);
  connected_.store(true);
  // A send time-out chosen before connecting could only be remembered; here it reaches the new
  // descriptor.
  if (sendTimeoutMs_.load() >= 0) SetSendTimeout(sendTimeoutMs_.load());
  return 0;
}

// Leaves the descriptor open, so its number cannot be reused while another thread still polls it.
// The flags are set before the system call, so a thread woken by it already finds them.
void TcpSocket::Shutdown() {
  const int fd = fd_.load();
  if (fd < 0) return;
  shutDownHere_.store(true);
  connected_.store(false);
  ::shutdown(fd, SHUT_RDWR);
}

void TcpSocket::Close() {
  Shutdown();
  // The exchange hands the descriptor to one caller only, so it is closed once.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  rbuf_.clear();
  rpos_ = 0;
  discardLine_ = false;
}

// A result of 0 means it is worth trying the operation, not that data is there: a hang-up also
// gives 0, and the following recv or send finds out.
int TcpSocket::WaitFor(short events, int64_t deadlineMs) {
  const int fd = fd_.load();
  if (fd < 0 || shutDownHere_.load()) return kErrNotConnected;
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, Remaining(deadlineMs));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return kErrTimeout;
    // Checked again after the wait, because a Shutdown from another thread is often what ended it.
    if (shutDownHere_.load()) return kErrNotConnected;
    if (p.revents & POLLNVAL) return kErrNotConnected;
    // With POLLIN also set, the error is left for later so that bytes already received can still
    // be read.
    if ((p.revents & POLLERR) && !(p.revents & POLLIN)) {
      int soError = 0;
      socklen_t len = sizeof soError;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError != 0) {
        connected_.store(false);
        return soError;
      }
    }
    return 0;
  }
}

int TcpSocket::Fill() {
  const int fd = fd_.load();
  if (fd < 0) return kErrNotConnected;
  char chunk[kRecvChunk];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      rbuf_.append(chunk, static_cast<size_t>(n));
      return 0;
    }
    // Zero bytes mean the end of the stream. It counts as a graceful close by the peer only when
    // this side did not shut down itself.
    if (n == 0) {
      connected_.store(false);
      return shutDownHere_.load() ? kErrNotConnected : kErrClosedGracefully;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return EAGAIN;
    const int rc = errno;
    connected_.store(false);
    return shutDownHere_.load() ? kErrNotConnected : rc;
  }
}

// Passes the same fixed deadline to each round, so wake-ups without data cannot stretch the
// time-out.
int TcpSocket::FillUntil(int64_t deadlineMs) {
  for (;;) {
    if (const int rc = WaitFor(POLLIN, deadlineMs); rc != 0) return rc;
    const int rc = Fill();
    if (rc != EAGAIN) return rc;
    // Woken without data (a spurious wake-up): wait again.
  }
}

// Erasing after each small read would move the remaining bytes every time, so it waits for more
// than 65536 consumed ones. With 100000 buffered and 70000 consumed, 30000 are moved to the front.
void TcpSocket::CompactBuffer() {
  if (rpos_ == rbuf_.size()) {
    rbuf_.clear();
    rpos_ = 0;
  } else if (rpos_ > kRecvChunk) {
    rbuf_.erase(0, rpos_);
    rpos_ = 0;
  }
}

// On a time-out the partial line stays buffered, and the next call goes on with it. An unfinished
// line at the end of the stream is not returned; the caller gets the error code.
int TcpSocket::ReadLine(std::string& line, int timeoutMs) {
  line.clear();
  const int64_t deadline = Deadline(timeoutMs);
  size_t scanFrom = rpos_;
  for (;;) {
    const size_t lf = rbuf_.find('\n', scanFrom);
    if (lf != std::string::npos && discardLine_) {
      // The end of a line that was too long: the stream goes on after it.
      discardLine_ = false;
      rpos_ = lf + 1;
      CompactBuffer();
      scanFrom = rpos_;
      continue;
    }
    if (lf != std::string::npos) {
      size_t end = lf;
      // Removes one carriage return at most, so both line endings give the same text.
      if (end > rpos_ && rbuf_[end - 1] == '\r') --end;
      const bool tooLong = end - rpos_ > maxLine_;
      if (!tooLong) line.assign(rbuf_, rpos_, end - rpos_);
      // A line over the limit is consumed too, so the next call begins with the line after it.
      rpos_ = lf + 1;
      CompactBuffer();
      return tooLong ? kErrLineTooLong : 0;
    }
    // The extra byte allows for a carriage return whose line feed has not arrived. With maxLine_
    // at 10, 11 unread bytes may still be a full line, 12 cannot.
    if (discardLine_ || rbuf_.size() - rpos_ > maxLine_ + 1) {
      rbuf_.clear();
      rpos_ = 0;
      // The error is returned once, at the moment the limit is passed. Later rounds drop the rest
      // silently until the line feed turns up, so memory stays bounded.
      if (!discardLine_) {
        discardLine_ = true;
        return kErrLineTooLong;
      }
    }
    // The bytes so far hold no line feed, so the next search starts at the new ones.
    scanFrom = rbuf_.size();
    if (const int rc = FillUntil(deadline); rc != 0) return rc;
  }
}

// Appends all count bytes or none. If 6 of 10 have come at the time-out, they stay buffered and
// data is unchanged.
int TcpSocket::ReadBytes(std::string& data, size_t count, int timeoutMs) {
  const int64_t deadline = Deadline(timeoutMs);
  while (rbuf_.size() - rpos_ < count) {
    if (const int rc = FillUntil(deadline); rc != 0) return rc;
  }
  data.append(rbuf_, rpos_, count);
  rpos_ += count;
  CompactBuffer();
  return 0;
}

// Waits only when nothing is buffered, then appends what is there. With 10 bytes buffered and
// maxCount 4, it gives 4 and keeps 6.
int TcpSocket::ReadAvailable(std::string& data, size_t maxCount, int timeoutMs) {
  if (maxCount == 0) return 0;
  if (rbuf_.size() == rpos_) {
    if (const int rc = FillUntil(Deadline(timeoutMs)); rc != 0) return rc;
  }
  const size_t n = std::min(maxCount, rbuf_.size() - rpos_);
  data.append(rbuf_, rpos_, n);
  rpos_ += n;
  CompactBuffer();
  return 0;
}

int TcpSocket::Write(std::string_view data) {
  // Held for the whole text, so writes from several threads do not mix. The time-out starts only
  // once the lock is obtained.
  const std::lock_guard<std::mutex> lock(writeMutex_);
  const int64_t deadline = Deadline(sendTimeoutMs_.load());
  while (!data.empty()) {
    const int fd = fd_.load();
    if (fd < 0 || !connected_.load()) return kErrNotConnected;
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE result; otherwise SIGPIPE would by default
    // end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Treats a send of zero bytes as an error, because repeating it could loop forever.
    int rc = n < 0 ? errno : EIO;
    if (rc == EAGAIN || rc == EWOULDBLOCK) {
      rc = WaitFor(POLLOUT, deadline);
      if (rc == 0) continue;
      // The receiver took nothing within the send time-out.
      if (rc == kErrTimeout) rc = EAGAIN;
    }
    // A line cut in the middle cannot be resumed: the connection is over.
    if (rc != kErrNotConnected) Shutdown();
    return rc;
  }
  return 0;
}

int TcpSocket::WriteLine(std::string_view text) {
  // Text and line end go out in one Write, so no other thread's bytes can come between them.
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  return Write(line);
}

int TcpSocket::SetSendTimeout(int ms) {
  // Remembered even without a connection, although the call then returns kErrNotConnected.
  // Negative values are all stored as -1, no time-out.
  sendTimeoutMs_.store(ms < 0 ? -1 : ms);
  const int fd = fd_.load();
  if (fd < 0) return kErrNotConnected;
  timeval tv{};
  if (ms > 0) {
    // 2500 ms becomes 2 s and 500000 µs.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

TSocketAddress TcpSocket::LocalAddress() const {
  sockaddr_in in{};
  socklen_t len = sizeof in;
  const int fd = fd_.load();
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len) != 0) return {};
  return ToAddress(in);
}

// Returns a default address when the system no longer knows the peer, so ask while the connection
// stands.
TSocketAddress TcpSocket::PeerAddress() const {
  sockaddr_in in{};
  socklen_t len = sizeof in;
  const int fd = fd_.load();
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&in), &len) != 0) return {};
  return ToAddress(in);
}

std::string TcpSocket::ErrorText(int code) {
  switch (code) {
    case 0:
      return "";
    case kErrTimeout:
      return "Read timed out.";
    case kErrNotConnected:
      return "Socket is not connected.";
    case kErrClosedGracefully:
      return "Connection Closed Gracefully.";
    case kErrLineTooLong:
      return "Max line length exceeded.";
    case kErrHostNotFound:
      return "Host not found.";
    default: {
      char buf[256] = {};
      // The GNU form returns a pointer that need not be buf, so the returned pointer is used and
      // not the buffer.
      return ::strerror_r(code, buf, sizeof buf);
    }
  }
}

}  // namespace zrv
