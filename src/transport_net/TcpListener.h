// A listening IPv4 socket with one thread per accepted connection, the
// server side of the network-module device's data server, the TCP server's
// request port and the TCP receiver's data endpoint.
//
// Per connection the listener calls OnConnect once, then OnExecute again and
// again while the connection stands, then OnDisconnect once, all on the
// connection's own thread. A handler ends its connection by calling
// Shutdown() on it (or by throwing: the exception is caught at the thread's
// top, handed to OnException and the connection is closed). Handlers get the
// connection as a shared pointer and may keep it beyond the handler, for
// example to shut it down from another thread; the descriptor is closed
// when the last holder lets go.
//
// Threads: Start and Stop come from the owner's thread. Stop shuts down the
// listening socket and every connection, then joins the accept thread and
// every connection thread; a handler that blocks in a read of its own
// connection is woken by that. Stop must not be called from a handler (a
// thread cannot join itself); handlers must not wait on anything that Stop
// does not end. Finished connection threads are joined by the accept thread
// as it goes, so a long-running listener keeps no dead threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "transport_net/TcpSocket.h"

namespace zrv {

using TcpConnectionPtr = std::shared_ptr<TcpSocket>;
using TTcpConnectionHandler = std::function<void(const TcpConnectionPtr&)>;

struct TTcpListenerHandlers {
  TTcpConnectionHandler OnConnect;
  TTcpConnectionHandler OnExecute;
  TTcpConnectionHandler OnDisconnect;
  // A handler threw; the text is the exception's message.
  std::function<void(const TcpConnectionPtr&, const std::string& what)> OnException;
};

class TcpListener {
 public:
  explicit TcpListener(TTcpListenerHandlers handlers);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds bindIp:port (port 0: the system chooses; Port() then tells which)
  // and starts accepting. 0 or an error number (EADDRINUSE, ...); EISCONN
  // while listening already.
  int Start(const std::string& bindIp, uint16_t port);
  // Stops accepting, shuts every connection down and joins all threads.
  // Nothing while not listening.
  void Stop();
  bool Active() const { return active_.load(); }
  // The bound port while listening, else the last one.
  uint16_t Port() const { return port_.load(); }
  // Connections whose threads have not ended yet.
  size_t ConnectionCount() const;

 private:
  struct Connection {
    TcpConnectionPtr Socket;
    std::thread Thread;
    std::atomic<bool> Done{false};
  };

  void AcceptLoop();
  void RunConnection(Connection& c);
  // Joins and forgets connection threads that have ended.
  void Reap();
  void Wake();

  const TTcpListenerHandlers handlers_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd: stop request or an ended connection
  std::atomic<bool> active_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint16_t> port_{0};
  mutable std::mutex mutex_;  // guards connections_
  std::list<Connection> connections_;
  std::thread acceptThread_;
};

}  // namespace zrv
