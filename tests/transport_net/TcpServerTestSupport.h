// Loopback peers of the TCP server tests: a request client that speaks
// from a chosen 127.0.0.N address (the server sees it as the peer), a
// receiving side's data endpoint that records what arrives, and a receiver
// that never reads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "transport_net/StoreDataRecord.h"
#include "transport_net/Tavro_TcpProtocol.h"
#include "transport_net/TcpListener.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv::testing {

inline sockaddr_in LoopbackAddress(const std::string& ip, uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
  return at;
}

// One request connection from localIp to the server on 127.0.0.1.
class RequestClient {
 public:
  RequestClient(const std::string& localIp, uint16_t serverPort) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in from = LoopbackAddress(localIp, 0);
    const sockaddr_in to = LoopbackAddress("127.0.0.1", serverPort);
    connected_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~RequestClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RequestClient(const RequestClient&) = delete;
  RequestClient& operator=(const RequestClient&) = delete;

  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One line without its CR LF; "<none>" when none came within the bound or
  // the server closed.
  std::string ReadLine(int boundMs = 10000) {
    for (;;) {
      if (const size_t lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, boundMs) <= 0) return "<none>";
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "<none>";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::string Ask(const std::string& request) {
    if (!Send(request + "\r\n")) return "<not sent>";
    return ReadLine();
  }
  // True once the server closed the connection (within the bound).
  bool ClosedByServer(int boundMs = 10000) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, boundMs) <= 0) return false;
    char c = 0;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// The receiving side's data endpoint on ip:0: each connection's
// authentication line, then lines (or archive records), kept per connection.
class DataReceiver {
 public:
  struct Connection {
    std::string Auth;
    std::vector<std::string> Lines;
    std::vector<TStoreDataRecord> Records;
    bool Ended = false;
  };

  explicit DataReceiver(std::string ip, bool archive = false) : ip_(std::move(ip)), archive_(archive) {
    TTcpListenerHandlers h;
    h.OnConnect = [this](const TcpConnectionPtr& c) {
      std::lock_guard lock(mutex_);
      index_[c.get()] = connections_.size();
      connections_.emplace_back();
    };
    h.OnExecute = [this](const TcpConnectionPtr& c) { Execute(*c); };
    listener_ = std::make_unique<TcpListener>(h);
    port_ = listener_->Start(ip_, 0) == 0 ? listener_->Port() : 0;
  }
  ~DataReceiver() { listener_->Stop(); }

  uint16_t Port() const { return port_; }
  std::string Endpoint() const { return ip_ + ":" + std::to_string(port_); }
  size_t ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  Connection Get(size_t i) const {
    std::lock_guard lock(mutex_);
    return i < connections_.size() ? connections_[i] : Connection{};
  }
  bool WaitLines(size_t i, size_t count) const {
    return test::WaitUntil([&] { return Get(i).Lines.size() >= count; });
  }
  bool WaitRecords(size_t i, size_t count) const {
    return test::WaitUntil([&] { return Get(i).Records.size() >= count; });
  }
  bool WaitEnded(size_t i) const {
    return test::WaitUntil([&] { return Get(i).Ended; });
  }

 private:
  void Execute(TcpSocket& c) {
    size_t i = 0;
    bool authed = false;
    {
      std::lock_guard lock(mutex_);
      i = index_[&c];
      authed = !connections_[i].Auth.empty();
    }
    std::string line;
    if (!authed || !archive_) {
      if (c.ReadLine(line, -1) != 0) return End(i);
      std::lock_guard lock(mutex_);
      if (authed) {
        connections_[i].Lines.push_back(line);
      } else {
        connections_[i].Auth = line.empty() ? "<empty>" : line;
      }
      return;
    }
    std::string block;
    if (c.ReadBytes(block, kStoreRecordHeaderSize, -1) != 0) return End(i);
    const uint32_t length = static_cast<uint8_t>(block[16]) | static_cast<uint8_t>(block[17]) << 8 |
                            static_cast<uint8_t>(block[18]) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(block[19])) << 24;
    if (c.ReadBytes(block, length, -1) != 0) return End(i);
    TStoreDataRecord r;
    size_t consumed = 0;
    ScanStoreRecord(block, r, consumed);
    std::lock_guard lock(mutex_);
    connections_[i].Records.push_back(r);
  }
  void End(size_t i) {
    std::lock_guard lock(mutex_);
    connections_[i].Ended = true;
  }

  const std::string ip_;
  const bool archive_;
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
  std::map<const TcpSocket*, size_t> index_;
  std::unique_ptr<TcpListener> listener_;
  uint16_t port_ = 0;
};

// A receiver on ip:0 with a small receive buffer that accepts nothing and
// reads nothing: the kernel completes the connection and buffers a little,
// then the sender's writes stall.
class SilentReceiver {
 public:
  explicit SilentReceiver(const std::string& ip) : ip_(ip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in at = LoopbackAddress(ip, 0);
    socklen_t len = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) == 0) {
      port_ = ntohs(at.sin_port);
    }
  }
  ~SilentReceiver() {
    if (peer_ >= 0) ::close(peer_);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentReceiver(const SilentReceiver&) = delete;
  SilentReceiver& operator=(const SilentReceiver&) = delete;

  uint16_t Port() const { return port_; }
  std::string Endpoint() const { return ip_ + ":" + std::to_string(port_); }
  // Takes the pending connection, still without reading.
  bool Accept() {
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  // Everything up to the end of the stream (after Accept).
  std::string ReadToEnd() const {
    std::string all;
    char chunk[65536];
    for (;;) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return all + "<stalled>";
      const ssize_t n = ::recv(peer_, chunk, sizeof chunk, 0);
      if (n <= 0) return all;
      all.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  std::string ip_;
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zrv::testing
