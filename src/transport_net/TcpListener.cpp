/*
 * Accepts IPv4 connections on one thread and runs the owner's handlers for each on a thread of its
 * own. AcceptLoop hands a new descriptor to Admit, which checks the limits, may have an older
 * connection give way, and then starts RunConnection. An ending thread sets Done and writes the
 * eventfd; that wakes the accept thread, which joins it in Reap. The connection list is shared
 * under mutex_, while the refusal and give-way state belongs to the accept thread alone. Owner
 * callbacks run outside mutex_ and their exceptions are caught, as one escaping would end the
 * program.
 */
#include "transport_net/TcpListener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

namespace zrv {

namespace {

// Takes the address in network order, as accept4 delivers it.
std::string AddressText(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &a, text, sizeof text) ? std::string(text) : std::string("?");
}

// Throws std::system_error when the system cannot create a thread; Admit turns that into a closed
// connection.
std::thread StartThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

}  // namespace

TcpListener::TcpListener(TTcpListenerHandlers handlers, TTcpListenerLimits limits,
                         TTcpThreadStarter threadStarter)
    : handlers_(std::move(handlers)),
      limits_(limits),
      threadStarter_(threadStarter ? std::move(threadStarter) : TTcpThreadStarter(StartThread)) {}

TcpListener::~TcpListener() {
  Stop();
}

// Each step that can fail comes before the members are set, apart from the thread start, which
// undoes them. A failed Start therefore leaves the listener ready for another try.
int TcpListener::Start(const std::string& bindIp, uint16_t port) {
  if (active_.load()) return EISCONN;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  // An empty bindIp listens on all interfaces. Only dotted numbers are parsed, so a host name
  // gives EINVAL.
  if (::inet_pton(AF_INET, bindIp.empty() ? "0.0.0.0" : bindIp.c_str(), &at.sin_addr) != 1) return EINVAL;
  // Non-blocking, because a connection can vanish between poll and accept4; a blocking accept
  // would then hang and miss the wake-up from Stop.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  // Lets a restarted listener bind its port while old connections are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    // Saved first, since close may overwrite errno.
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
  // Reset before the thread starts; left set by an earlier Stop, it would end AcceptLoop at once.
  stopping_.store(false);
  refusing_ = false;
  active_.store(true);
  try {
    acceptThread_ = std::thread(&TcpListener::AcceptLoop, this);
  } catch (const std::system_error& e) {
    active_.store(false);
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    // An exception with code 0 must not look like success, so EAGAIN stands in for it.
    return e.code().value() != 0 ? e.code().value() : EAGAIN;
  }
  return 0;
}

// Tests the thread rather than active_, so it also cleans up after an accept loop that ended by
// itself on a poll error.
void TcpListener::Stop() {
  if (!acceptThread_.joinable()) return;
  stopping_.store(true);
  Wake();
  // Joined before the list is taken over, so no Admit can add a connection that would be missed.
  acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  active_.store(false);
  // No thread adds connections any more; end them all and wait for them.
  std::list<Connection> ending;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Splicing moves the list nodes without copying, so the references held by running threads
    // stay valid. The joins then run without mutex_, which a handler calling ConnectionCount may
    // need in order to finish.
    ending.splice(ending.end(), connections_);
  }
  // All are shut down before the first join, so the threads end side by side rather than one after
  // another.
  for (Connection& c : ending) c.Socket->Shutdown();
  for (Connection& c : ending) {
    if (c.Thread.joinable()) c.Thread.join();
  }
  ::close(wakeFd_);
  // The eventfd outlives the joins because ending connection threads still write to it in Wake.
  wakeFd_ = -1;
}

// Counts a connection that is shut down but whose thread still runs, unlike OpenCount, so it can
// exceed the number of places taken.
size_t TcpListener::ConnectionCount() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Connection& c : connections_) n += c.Done.load() ? 0 : 1;
  return n;
}

// The eventfd adds up its writes, so several wakes before one read merge into one. A failed write
// on a full counter loses nothing, as the descriptor is readable then anyway.
void TcpListener::Wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void TcpListener::Reap() {
  std::list<Connection> ended;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Fetched before the splice, after which the node's successor would be one in the other
      // list.
      auto next = std::next(it);
      if (it->Done.load()) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  // Joined outside mutex_. Done is set near the thread's end, so each wait is short.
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
      // Reading sets the counter back to zero; without it poll would return immediately from then
      // on.
      uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);
      Reap();
    }
    if (stopping_.load()) break;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC);
    if (fd < 0) {
      const int rc = errno;
      if (rc == EAGAIN || rc == EWOULDBLOCK || rc == EINTR || rc == ECONNABORTED) continue;
      // Out of descriptors or memory: wait a little (or for Stop) instead of spinning.
      pollfd w{wakeFd_, POLLIN, 0};
      ::poll(&w, 1, 100);
      // The short wait leaves the eventfd unread, so a wake during it is still seen by the next
      // poll.
      continue;
    }
    Admit(fd, from.sin_addr.s_addr);
  }
}

// Works on a snapshot: connections can end on their own threads right after, so the true number
// may be lower but not higher, as only the accept thread adds.
size_t TcpListener::OpenCount(uint32_t peer, size_t& fromPeer) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  size_t open = 0;
  fromPeer = 0;
  for (const Connection& c : connections_) {
    // One shut down (by its handler, the peer or a give-way) is ending.
    if (c.Done.load() || c.GaveWay || !c.Socket->Connected()) continue;
    ++open;
    if (c.Peer == peer) ++fromPeer;
  }
  return open;
}

// The per-peer limit is tested first, so a peer at its own limit cannot push out others. With the
// default limits, a peer holding 16 is refused even when only 20 of 64 places are taken.
void TcpListener::Admit(int fd, uint32_t peer) {
  size_t fromPeer = 0;
  const size_t open = OpenCount(peer, fromPeer);
  if (fromPeer >= limits_.MaxPerPeer) {
    Refuse(fd, peer,
           fmt::format("refused connection from {}: {} connections from it open (limit)", AddressText(peer),
                       fromPeer));
    return;
  }
  if (open >= limits_.MaxConnections) {
    if (!MakeRoom(peer)) {
      Refuse(fd, peer,
             fmt::format("refused connection from {}: {} connections open (limit)", AddressText(peer), open));
      return;
    }
  } else {
    EndGiveWaySpell();
  }
  std::string failure;
  TcpConnectionPtr socket;
  try {
    socket = std::make_shared<TcpSocket>(fd);
  } catch (const std::exception& e) {
    // Without a TcpSocket nobody owns fd yet, so the last step of this method closes it directly.
    failure = e.what();
  }
  if (socket && handlers_.OnAccepted) {
    try {
      handlers_.OnAccepted(socket, AddressText(peer));
    } catch (...) {
    }
  }
  if (socket) {
    try {
      const std::lock_guard<std::mutex> lock(mutex_);
      // The entry must exist before the thread, which works on a reference to it; std::list keeps
      // that address fixed while others come and go.
      Connection& c = connections_.emplace_back();
      c.Socket = socket;
      c.Peer = peer;
      try {
        c.Thread = threadStarter_([this, &c] { RunConnection(c); });
        refusing_ = false;
        return;
      } catch (const std::exception& e) {
        failure = e.what();
      }
      // Still under the same lock, so the last entry is the one just added.
      connections_.pop_back();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // Counted and told before the peer can see the connection end.
  ++refused_;
  Tell(fmt::format("no thread for the connection from {} ({}), connection closed", AddressText(peer),
                   failure));
  if (socket) {
    socket->Shutdown();  // the descriptor goes with the socket
  } else {
    ::close(fd);
  }
}

// With OnRefusedFrom unset, five refusals in a row give one text but raise RefusedCount by five.
void TcpListener::Refuse(int fd, uint32_t peer, const std::string& text) {
  // Counted and told before the peer can see the close.
  ++refused_;
  if (handlers_.OnRefusedFrom) {
    try {
      handlers_.OnRefusedFrom(AddressText(peer), text);
    } catch (...) {
    }
  } else if (!refusing_) {
    refusing_ = true;
    Tell(text);
  }
  ::close(fd);
}

// Also returns true when a place came free by itself, without any connection giving way.
bool TcpListener::MakeRoom(uint32_t peer) {
  if (!handlers_.OnFull) return false;
  TcpConnectionPtr victim;
  // A connection named that no longer holds a place (it ended, or gave way
  // already) makes none: the owner is asked again, a bounded number of times.
  for (size_t asked = 0;; ++asked) {
    // Connections end on their own threads meanwhile: room may have come.
    size_t fromPeer = 0;
    if (OpenCount(peer, fromPeer) < limits_.MaxConnections) return true;
    // With MaxConnections at 64 the owner is asked at most 65 times, which bounds a handler that
    // keeps naming ended connections.
    if (asked > limits_.MaxConnections) return false;
    try {
      victim = handlers_.OnFull(AddressText(peer));
    } catch (...) {
      return false;
    }
    if (!victim) return OpenCount(peer, fromPeer) < limits_.MaxConnections;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const Connection& c) { return c.Socket == victim; });
    if (it == connections_.end() || it->Done.load() || it->GaveWay) continue;
    // Marked under the lock, so from here on OpenCount skips it and it cannot be chosen a second
    // time.
    it->GaveWay = true;
    break;
  }
  // Its thread ends as its read is woken; it no longer counts.
  victim->Shutdown();
  ++givingWay_;
  if (handlers_.OnGaveWay) {
    try {
      handlers_.OnGaveWay(victim, AddressText(peer), givingWay_);
    } catch (...) {
    }
  }
  return true;
}

void TcpListener::EndGiveWaySpell() {
  // The counter restarts even when nothing is told: a spell of 3 reports 3, a single give-way
  // stays silent.
  const size_t count = std::exchange(givingWay_, 0);
  if (count < 2 || !handlers_.OnGiveWaySpellEnded) return;
  try {
    handlers_.OnGiveWaySpellEnded(count);
  } catch (...) {
  }
}

void TcpListener::Tell(const std::string& text) {
  if (!handlers_.OnRefused) return;
  try {
    handlers_.OnRefused(text);
  } catch (...) {
  }
}

// The reference c stays valid throughout, because Reap and Stop destroy an entry only after
// joining its thread.
void TcpListener::RunConnection(Connection& c) {
  const TcpConnectionPtr socket = c.Socket;
  // Gives true when the handler returned or is not set. A throw is reported, shuts the socket down
  // and gives false, which ends the execute loop.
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
  // Runs even when OnConnect threw, so an owner's clean-up here must cope with a half-made set-up.
  guarded(handlers_.OnDisconnect);
  socket->Shutdown();
  // Set before Wake; the other way round, the accept thread could look too early, skip this entry
  // and sleep on.
  c.Done.store(true);
  Wake();
}

}  // namespace zrv
