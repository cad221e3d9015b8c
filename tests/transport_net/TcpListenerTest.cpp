/*
 * Drives a listener over loopback with real client sockets and checks how connections start, are
 * served, fail and end. A client's line reaches the execute handler on that connection's thread,
 * which echoes it, throws or shuts the connection, while counters and an event list record the
 * calls. Because handlers run beside the test, results are awaited with WaitUntil unless a reply
 * or Stop already guarantees them. The fixture starts its listener on a free port before each
 * test; the last two tests build their own handlers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport_net/TcpListener.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv {
namespace {

using test::WaitUntil;

// Records the handler calls of every connection; the execute handler echoes
// each line with a prefix, answers "boom" by throwing and "quit" by closing.
struct Recorder {
  // Guards events, which connection threads append to while the test reads; the counters are
  // atomic and need no lock.
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> connects{0}, disconnects{0};

  void Add(const std::string& e) {
    const std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  // Returns a copy, so the caller can compare it while handlers go on adding.
  std::vector<std::string> Events() {
    const std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

  // The handlers keep a pointer to this Recorder, so it must outlive the listener that gets them.
  TTcpListenerHandlers Handlers() {
    TTcpListenerHandlers h;
    h.OnConnect = [this](const TcpConnectionPtr& c) {
      EXPECT_EQ(c->LocalAddress().Ip, "127.0.0.1");
      ++connects;
    };
    h.OnExecute = [this](const TcpConnectionPtr& c) {
      std::string line;
      const int rc = c->ReadLine(line, -1);
      // A closed or failed read leaves no event; such an end shows only in disconnects.
      if (rc != 0) return;
      if (line == "boom") throw std::runtime_error("handler failed");
      if (line == "quit") {
        c->Shutdown();
        return;
      }
      // Recorded before the reply is sent, so a client holding its echo can rely on the event
      // being there.
      Add("line " + line);
      c->WriteLine("echo " + line);
    };
    h.OnDisconnect = [this](const TcpConnectionPtr&) { ++disconnects; };
    h.OnException = [this](const TcpConnectionPtr&, const std::string& what) { Add("exception " + what); };
    return h;
  }
};

class TcpListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(listener.Start("127.0.0.1", 0), 0);
    ASSERT_NE(listener.Port(), 0);
  }
  // A failed ASSERT in here returns from this helper only, and the calling test carries on.
  void Connect(TcpSocket& s) { ASSERT_EQ(s.Connect("127.0.0.1", listener.Port(), 5000), 0); }
  // Failure comes back as a text no echo can equal, so the caller's comparison fails readably.
  static std::string Ask(TcpSocket& s, const std::string& text) {
    std::string answer;
    if (s.WriteLine(text) != 0 || s.ReadLine(answer, 10000) != 0) return "<no answer>";
    return answer;
  }

  // Must stay above listener, whose initialiser calls rec.Handlers(); destruction runs the other
  // way round, so rec goes last.
  Recorder rec;
  TcpListener listener{rec.Handlers()};
};

TEST_F(TcpListenerTest, ServesEveryConnectionOnItsOwnThread) {
  TcpSocket a, b;
  Connect(a);
  Connect(b);
  // b is served while a's thread waits in its read.
  EXPECT_EQ(Ask(b, "from b"), "echo from b");
  EXPECT_EQ(Ask(a, "from a"), "echo from a");
  EXPECT_EQ(Ask(a, "again"), "echo again");
  // No wait is needed: both clients have had replies, and OnConnect runs before a connection's
  // first OnExecute.
  EXPECT_EQ(rec.connects.load(), 2);
  EXPECT_TRUE(WaitUntil([&] { return listener.ConnectionCount() == 2; }));
  a.Close();
  EXPECT_TRUE(WaitUntil([&] { return rec.disconnects.load() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return listener.ConnectionCount() == 1; }));
}

TEST_F(TcpListenerTest, HandlerThatShutsItsConnectionEndsIt) {
  TcpSocket a;
  Connect(a);
  ASSERT_TRUE(a.WriteLine("quit") == 0);
  std::string line;
  EXPECT_TRUE(TcpSocket::IsClosedCode(a.ReadLine(line, 10000)));
  EXPECT_TRUE(WaitUntil([&] { return rec.disconnects.load() == 1 && listener.ConnectionCount() == 0; }));
}

TEST_F(TcpListenerTest, ThrowingHandlerClosesOnlyItsConnection) {
  TcpSocket a, b;
  Connect(a);
  Connect(b);
  ASSERT_EQ(a.WriteLine("boom"), 0);
  std::string line;
  EXPECT_TRUE(TcpSocket::IsClosedCode(a.ReadLine(line, 10000)));
  // The event check below relies on OnException having run before OnDisconnect.
  EXPECT_TRUE(WaitUntil([&] { return rec.disconnects.load() == 1; }));
  EXPECT_EQ(rec.Events(), std::vector<std::string>{"exception handler failed"});
  EXPECT_EQ(Ask(b, "still here"), "echo still here");
}

TEST_F(TcpListenerTest, StopWakesBlockedHandlersAndJoinsThem) {
  TcpSocket a, b;
  Connect(a);
  Connect(b);
  // Connect can return before the listener's side has run OnConnect; without this wait, Stop might
  // come before both handlers are at work.
  EXPECT_TRUE(WaitUntil([&] { return rec.connects.load() == 2; }));
  listener.Stop();
  EXPECT_FALSE(listener.Active());
  // Checked without waiting, since Stop returns only after the connection threads have ended.
  EXPECT_EQ(rec.disconnects.load(), 2);
  EXPECT_EQ(listener.ConnectionCount(), 0u);
  std::string line;
  EXPECT_TRUE(TcpSocket::IsClosedCode(a.ReadLine(line, 10000)));
  EXPECT_TRUE(TcpSocket::IsClosedCode(b.ReadLine(line, 10000)));
  TcpSocket c;
  EXPECT_EQ(c.Connect("127.0.0.1", listener.Port(), 5000), ECONNREFUSED);
  listener.Stop();  // a second stop changes nothing
}

// Start reports errno values: EISCONN when already listening, EADDRINUSE for a port another
// listener holds, EINVAL for an address it cannot parse.
TEST_F(TcpListenerTest, PortRulesOfStart) {
  EXPECT_EQ(listener.Start("127.0.0.1", 0), EISCONN);
  TcpListener other{TTcpListenerHandlers{}};
  EXPECT_EQ(other.Start("127.0.0.1", listener.Port()), EADDRINUSE);
  EXPECT_EQ(other.Start("not an address", 0), EINVAL);
  // The same port can be taken again after a stop.
  const uint16_t port = listener.Port();
  listener.Stop();
  ASSERT_EQ(listener.Start("127.0.0.1", port), 0);
  EXPECT_EQ(listener.Port(), port);
  TcpSocket a;
  Connect(a);
  EXPECT_EQ(Ask(a, "back"), "echo back");
}

// OnConnect and OnExecute are both left empty here, yet OnDisconnect is still called once.
TEST(TcpListenerNoExecute, ConnectionWithoutExecuteHandlerIsClosedAfterConnect) {
  std::atomic<int> disconnects{0};
  TTcpListenerHandlers h;
  h.OnDisconnect = [&](const TcpConnectionPtr&) { ++disconnects; };
  TcpListener listener(h);
  ASSERT_EQ(listener.Start("127.0.0.1", 0), 0);
  TcpSocket a;
  ASSERT_EQ(a.Connect("127.0.0.1", listener.Port(), 5000), 0);
  std::string line;
  EXPECT_TRUE(TcpSocket::IsClosedCode(a.ReadLine(line, 10000)));
  EXPECT_TRUE(WaitUntil([&] { return disconnects.load() == 1; }));
}

TEST(TcpListenerKeptConnection, AConnectionKeptByAHandlerCanBeShutFromAnotherThread) {
  std::mutex mutex;
  TcpConnectionPtr kept;
  TTcpListenerHandlers h;
  h.OnConnect = [&](const TcpConnectionPtr& c) {
    // kept is set on the connection's thread and polled by the test, so both sides take the mutex.
    const std::lock_guard<std::mutex> lock(mutex);
    kept = c;
  };
  h.OnExecute = [](const TcpConnectionPtr& c) {
    std::string line;
    c->ReadLine(line, -1);
  };
  TcpListener listener(h);
  ASSERT_EQ(listener.Start("127.0.0.1", 0), 0);
  TcpSocket a;
  ASSERT_EQ(a.Connect("127.0.0.1", listener.Port(), 5000), 0);
  ASSERT_TRUE(WaitUntil([&] {
    const std::lock_guard<std::mutex> lock(mutex);
    return kept != nullptr;
  }));
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // The client's local port is the peer port on the listener's side, which proves that kept is
    // the other end of a.
    EXPECT_EQ(kept->PeerAddress().Port, a.LocalAddress().Port);
    // Shutting down from the test thread wakes the ReadLine that OnExecute is blocked in.
    kept->Shutdown();
  }
  std::string line;
  EXPECT_TRUE(TcpSocket::IsClosedCode(a.ReadLine(line, 10000)));
  // The count drops to 0 although kept still holds the connection, so a held pointer does not take
  // up a place.
  EXPECT_TRUE(WaitUntil([&] { return listener.ConnectionCount() == 0; }));
  listener.Stop();
  // The holder's copy outlives the listener's thread.
  EXPECT_FALSE(kept->Connected());
}

}  // namespace
}  // namespace zrv
