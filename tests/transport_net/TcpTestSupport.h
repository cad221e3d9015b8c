// Loopback helpers for the socket-layer tests: a raw listening socket on
// 127.0.0.1 that the tests drive by hand, and a bounded wait on a condition.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace zrv::test {

// Polls pred until it holds or the bound passes. The bound only guards
// against a hang: a state that comes returns at once, and a machine under
// heavy load may take many seconds to reach it.
inline bool WaitUntil(const std::function<bool()>& pred, int boundMs = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A port on a loopback address that refuses connections: bound, never
// listening, and kept for the test's length, so that no server of a test
// running beside it (one on 0.0.0.0 takes every loopback address) can be
// given it and answer instead. (A port freed after a bind can be.)
class RefusingPort {
 public:
  explicit RefusingPort(const std::string& ip = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    socklen_t len = sizeof at;
    if (fd_ >= 0 && ::inet_pton(AF_INET, ip.c_str(), &at.sin_addr) == 1 &&
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) == 0) {
      port_ = ntohs(at.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A blocking listening socket on 127.0.0.1 with a system-chosen port.
class RawLoopbackServer {
 public:
  RawLoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) == 0) {
      port_ = ntohs(at.sin_port);
    }
  }
  ~RawLoopbackServer() {
    if (peer_ >= 0) ::close(peer_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawLoopbackServer(const RawLoopbackServer&) = delete;
  RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  // Takes the next pending connection as the peer (a client that connected
  // already is in the backlog, so this does not block then).
  bool Accept() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  bool Send(std::string_view bytes) const {
    return ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Up to max bytes, blocking until some come (empty at end of stream).
  std::string Receive(size_t max = 65536) const {
    std::string buf(max, '\0');
    const ssize_t n = ::recv(peer_, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  // Exactly n bytes (fewer only at end of stream).
  std::string ReceiveExactly(size_t n) const {
    std::string all;
    while (all.size() < n) {
      const std::string part = Receive(n - all.size());
      if (part.empty()) break;
      all += part;
    }
    return all;
  }
  void ClosePeer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }
  void CloseListener() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zrv::test
