#include "transport_net/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

namespace zrv {

TcpListener::TcpListener(TTcpListenerHandlers handlers) : handlers_(std::move(handlers)) {}

TcpListener::~TcpListener() {
  Stop();
}

int TcpListener::Start(const std::string& bindIp, uint16_t port) {
  if (active_.load()) return EISCONN;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  if (::inet_pton(AF_INET, bindIp.empty() ? "0.0.0.0" : bindIp.c_str(), &at.sin_addr) != 1) return EINVAL;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    const int rc = errno;
    ::close(fd);
    return rc;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int rc = errno;
    ::close(fd);
    return rc;
  }
  listenFd_ = fd;
  wakeFd_ = wake;
  port_.store(ntohs(bound.sin_port));
  stopping_.store(false);
  active_.store(true);
  acceptThread_ = std::thread(&TcpListener::AcceptLoop, this);
  return 0;
}

void TcpListener::Stop() {
  if (!acceptThread_.joinable()) return;
  stopping_.store(true);
  Wake();
  acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  active_.store(false);
  // No thread adds connections any more; end them all and wait for them.
  std::list<Connection> ending;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending.splice(ending.end(), connections_);
  }
  for (Connection& c : ending) c.Socket->Shutdown();
  for (Connection& c : ending) {
    if (c.Thread.joinable()) c.Thread.join();
  }
  ::close(wakeFd_);
  wakeFd_ = -1;
}

size_t TcpListener::ConnectionCount() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Connection& c : connections_) n += c.Done.load() ? 0 : 1;
  return n;
}

void TcpListener::Wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void TcpListener::Reap() {
  std::list<Connection> ended;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (it->Done.load()) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& c : ended) {
    if (c.Thread.joinable()) c.Thread.join();
  }
}

void TcpListener::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (p[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);
      Reap();
    }
    if (stopping_.load()) break;
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int rc = errno;
      if (rc == EAGAIN || rc == EWOULDBLOCK || rc == EINTR || rc == ECONNABORTED) continue;
      // Out of descriptors or memory: wait a little (or for Stop) instead of spinning.
      pollfd w{wakeFd_, POLLIN, 0};
      ::poll(&w, 1, 100);
      continue;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    Connection& c = connections_.emplace_back();
    c.Socket = std::make_shared<TcpSocket>(fd);
    c.Thread = std::thread(&TcpListener::RunConnection, this, std::ref(c));
  }
}

void TcpListener::RunConnection(Connection& c) {
  const TcpConnectionPtr socket = c.Socket;
  auto guarded = [&](const TTcpConnectionHandler& handler) {
    try {
      if (handler) handler(socket);
      return true;
    } catch (const std::exception& e) {
      try {
        if (handlers_.OnException) handlers_.OnException(socket, e.what());
      } catch (...) {
      }
    } catch (...) {
      try {
        if (handlers_.OnException) handlers_.OnException(socket, "unknown exception");
      } catch (...) {
      }
    }
    socket->Shutdown();
    return false;
  };
  if (guarded(handlers_.OnConnect) && handlers_.OnExecute) {
    while (!stopping_.load() && socket->Connected()) {
      if (!guarded(handlers_.OnExecute)) break;
    }
  }
  guarded(handlers_.OnDisconnect);
  socket->Shutdown();
  c.Done.store(true);
  Wake();
}

}  // namespace zrv
