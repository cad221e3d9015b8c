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
//
// Limits: a listener serves at most MaxConnections connections at once, at
// most MaxPerPeer of them from one peer address; a connection that was shut
// down (its thread is ending) no longer counts. A connection beyond either
// is accepted and closed at once, without a thread, so a flood of
// connections costs neither threads nor memory. Where the owner names a
// connection that may give way (OnFull), a new connection beyond
// MaxConnections (not beyond MaxPerPeer) takes its place instead. OnRefused tells the owner
// in one text (the first refusal after an accepted connection only, so a
// flood writes no flood of log lines), or, where set, OnRefusedFrom every
// time with the peer's address. A connection whose thread cannot be
// created is closed the same way and told to OnRefused every time.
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
  // A connection was closed at once (a limit, no thread); on the accept thread.
  std::function<void(const std::string& text)> OnRefused;
  // Where set, every connection closed at a limit is told here with its
  // peer's address (the owner bounds its lines); OnRefused then only hears
  // of connections that got no thread.
  std::function<void(const std::string& peer, const std::string& text)> OnRefusedFrom;
  // A connection was accepted and gets a thread: on the accept thread,
  // before its OnConnect (which may then find it shut down by OnFull).
  std::function<void(const TcpConnectionPtr& connection, const std::string& peer)> OnAccepted;
  // All places are taken: an open connection that gives way to a new one
  // from peer, or none. On the accept thread; the listener shuts it down.
  std::function<TcpConnectionPtr(const std::string& peer)> OnFull;
  // The connection OnFull named was shut down for a new one from peer; on
  // the accept thread. nth counts the give-ways of a spell, which ends when
  // a connection is admitted with a place to spare; OnGiveWaySpellEnded
  // then tells how many it had (only when more than one).
  std::function<void(const TcpConnectionPtr& victim, const std::string& peer, size_t nth)> OnGaveWay;
  std::function<void(size_t count)> OnGiveWaySpellEnded;
};

struct TTcpListenerLimits {
  size_t MaxConnections = 64;
  size_t MaxPerPeer = 16;
};

// Starts the thread of one connection (a seam: tests make it fail as an
// exhausted system would, with std::system_error).
using TTcpThreadStarter = std::function<std::thread(std::function<void()> body)>;

class TcpListener {
 public:
  explicit TcpListener(TTcpListenerHandlers handlers, TTcpListenerLimits limits = {},
                       TTcpThreadStarter threadStarter = {});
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
  // Connections closed at once (limits, no thread) since the listener was made.
  size_t RefusedCount() const { return refused_.load(); }

 private:
  struct Connection {
    TcpConnectionPtr Socket;
    uint32_t Peer = 0;  // IPv4 address, network order
    std::thread Thread;
    std::atomic<bool> Done{false};
    bool GaveWay = false;  // shut down for a new connection (guarded by mutex_)
  };

  void AcceptLoop();
  // Takes one accepted descriptor: a thread for it, or closed at once.
  void Admit(int fd, uint32_t peer);
  // Connections that hold a place, in all and (fromPeer) from peer.
  size_t OpenCount(uint32_t peer, size_t& fromPeer) const;
  // Closes a descriptor beyond a limit; tells the first refusal after an
  // accepted connection.
  void Refuse(int fd, uint32_t peer, const std::string& text);
  // Asks the owner for a connection that gives way to one from peer; true
  // when one was shut down (and told to OnGaveWay).
  bool MakeRoom(uint32_t peer);
  // A connection was admitted with a place to spare: a spell of give-ways ends.
  void EndGiveWaySpell();
  void Tell(const std::string& text);
  void RunConnection(Connection& c);
  // Joins and forgets connection threads that have ended.
  void Reap();
  void Wake();

  const TTcpListenerHandlers handlers_;
  const TTcpListenerLimits limits_;
  const TTcpThreadStarter threadStarter_;
  std::atomic<size_t> refused_{0};
  bool refusing_ = false;  // accept thread: a refusal was told since the last accept
  size_t givingWay_ = 0;   // accept thread: give-ways since the last admission with room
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
