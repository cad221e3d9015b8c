// A counter's network module on loopback, for the network-module device's
// tests: listens on a loopback address of its own, port 1024 (see
// OnFreeAddress: another run of the tests may hold any one address), reads CONNECT, DISCONN, TRYBABY and CMD
// requests byte by byte as the module does, records them, answers from a script per request word and connects
// back to the data server named in a CONNECT after "ok". Every request connection is served on a thread of
// its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrv::test {

struct FakeModuleReply {
  enum Kind { Send, Silence, Close };
  Kind What = Send;
  std::string Bytes;        // Send: written as they are
  bool ConnectBack = true;  // CONNECT "ok": open the data connection

  static FakeModuleReply Line(const std::string& text) { return {Send, text + "\r\n", true}; }
  static FakeModuleReply Raw(const std::string& bytes) { return {Send, bytes, true}; }
  static FakeModuleReply Quiet() { return {Silence, "", false}; }
  static FakeModuleReply Hangup() { return {Close, "", false}; }
};

class FakeNetworkModule {
 public:
  // ip: a loopback address (127.x.y.z)
  explicit FakeNetworkModule(std::string ip, uint16_t port = 1024) : ip_(std::move(ip)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, ip_.c_str(), &at.sin_addr);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 16) == 0;
    if (listening_) thread_ = std::thread([this] { Run(); });
  }
  ~FakeNetworkModule() {
    stop_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : servers_) t.join();
    ::close(fd_);
    CloseData();
  }
  FakeNetworkModule(const FakeNetworkModule&) = delete;
  FakeNetworkModule& operator=(const FakeNetworkModule&) = delete;

  // A module on a loopback address whose port 1024 is free. hint (1..254)
  // keeps the tests of one run apart; the second octet, taken from the
  // process id and moved on after every failed bind, keeps runs apart that
  // go on at the same time (several checkouts, repeated runs, sockets a
  // killed run left behind).
  static std::unique_ptr<FakeNetworkModule> OnFreeAddress(int hint) {
    const unsigned start = static_cast<unsigned>(::getpid());
    std::unique_ptr<FakeNetworkModule> module;
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
      const unsigned second = 1 + (start + attempt * 37) % 250;
      module =
          std::make_unique<FakeNetworkModule>("127." + std::to_string(second) + ".0." + std::to_string(hint));
      if (module->Listening()) break;
    }
    return module;
  }

  bool Listening() const { return listening_; }
  const std::string& Ip() const { return ip_; }

  // Replies to the next requests of that word ("CONNECT", "DISCONN",
  // "TRYBABY", "CMD"), in order; when none is queued, "ok".
  void Script(const std::string& word, std::vector<FakeModuleReply> replies) {
    const std::lock_guard lock(mutex_);
    for (auto& r : replies) scripts_[word].push_back(std::move(r));
  }
  // Where to connect back instead of the address in the request (a peer
  // address behind address translation).
  void ConnectBackTo(const std::string& ip) {
    const std::lock_guard lock(mutex_);
    connectBackIp_ = ip;
  }
  // Called on the module's thread with each request's word once the module
  // has read the request, before it acts on it (null: none).
  void OnRequest(std::function<void(const std::string& word)> hook) {
    const std::lock_guard lock(mutex_);
    onRequest_ = std::move(hook);
  }
  // Every request's bytes, in order of arrival.
  std::vector<std::string> Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  // The request words in order ("CONNECT", "CMD", ...).
  std::vector<std::string> Words() const {
    std::vector<std::string> words;
    for (const std::string& r : Requests()) words.push_back(r.substr(0, r.rfind("CMD", 0) == 0 ? 3 : 7));
    return words;
  }
  bool DataConnected() const {
    const std::lock_guard lock(mutex_);
    return dataFd_ >= 0;
  }
  // Writes bytes on the data connection; false without one.
  bool SendData(const std::string& bytes) {
    const std::lock_guard lock(mutex_);
    if (dataFd_ < 0) return false;
    return ::send(dataFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The module drops its data connection (as a broken network would).
  void CloseData() {
    const std::lock_guard lock(mutex_);
    if (dataFd_ >= 0) ::close(dataFd_);
    dataFd_ = -1;
  }
  // Opens one more data connection from the module's address to ip:port.
  int ConnectFrom(const std::string& fromIp, const std::string& ip, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromIp.c_str(), &me.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

 private:
  // Exactly n bytes within 2 s, or fewer at the peer's close.
  static std::string ReadExactly(int fd, size_t n) {
    std::string data;
    while (data.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      char buf[512];
      const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - data.size()), 0);
      if (got <= 0) break;
      data.append(buf, static_cast<size_t>(got));
    }
    return data;
  }

  FakeModuleReply NextReply(const std::string& word) {
    const std::lock_guard lock(mutex_);
    auto& queue = scripts_[word];
    if (queue.empty()) return FakeModuleReply::Line("ok");
    FakeModuleReply r = std::move(queue.front());
    queue.pop_front();
    return r;
  }

  void Run() {
    while (!stop_.load()) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_.load()) return;
        continue;
      }
      // Each request on a thread of its own, as the module serves a
      // request while another one waits for its reply.
      servers_.emplace_back([this, c] {
        Serve(c);
        ::close(c);
      });
    }
  }

  // One request per connection: word (7 or 8 bytes), then its fixed part.
  void Serve(int c) {
    std::string request = ReadExactly(c, 7);
    if (request.size() < 7) return;
    std::string word = request;
    if (request == "CMD....") {
      request += ReadExactly(c, 1 + 7 + 1 + 1);
      if (request.size() < 17) return;
      request += ReadExactly(c, static_cast<uint8_t>(request[16]));
      word = "CMD";
    } else {
      request += ReadExactly(c, 1 + 7 + 2);
    }
    std::function<void(const std::string&)> hook;
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
      hook = onRequest_;
    }
    if (hook) hook(word);
    const FakeModuleReply reply = NextReply(word);
    if (reply.What == FakeModuleReply::Close) return;
    if (reply.What == FakeModuleReply::Silence) {
      // Hold the connection until the client gives up.
      char buf[16];
      pollfd p{c, POLLIN, 0};
      while (!stop_.load() && ::poll(&p, 1, 50) >= 0) {
        if (p.revents && ::recv(c, buf, sizeof buf, 0) <= 0) break;
      }
      return;
    }
    if (word == "DISCONN" && reply.Bytes == "ok\r\n") CloseData();
    ::send(c, reply.Bytes.data(), reply.Bytes.size(), MSG_NOSIGNAL);
    if (word == "CONNECT" && reply.Bytes == "ok\r\n" && reply.ConnectBack && request.size() >= 15) {
      const auto* a = reinterpret_cast<const uint8_t*>(request.data() + 8);
      std::string ip = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                       std::to_string(a[3]);
      const uint16_t port = static_cast<uint16_t>((a[5] << 8) | a[6]);
      // Connected under the lock: once the device has the connection, the
      // test's SendData and CloseData find it here too.
      const std::lock_guard lock(mutex_);
      if (!connectBackIp_.empty()) ip = connectBackIp_;
      const int data = ConnectFrom(ip_, ip, port);
      if (dataFd_ >= 0) ::close(dataFd_);
      dataFd_ = data;
    }
  }

  const std::string ip_;
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<FakeModuleReply>> scripts_;
  std::vector<std::string> requests_;
  std::function<void(const std::string&)> onRequest_;
  std::string connectBackIp_;
  int dataFd_ = -1;
  std::vector<std::thread> servers_;  // accept thread only
  std::thread thread_;
};

}  // namespace zrv::test
