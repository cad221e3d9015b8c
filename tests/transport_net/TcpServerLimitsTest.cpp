// The TCP server's limits over loopback: the idle time-out of request
// connections counts only valid requests, request connections and data
// clients are capped per requesting address and in all (a full request port
// lets the connection idle longest give way; full data-client places let a
// requester below its fair share in), and overlong time patterns are refused.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "transport_net/Tavro_TcpServer.h"
#include "transport_net/TcpServerTestSupport.h"
#include "transport_net/TcpTestLog.h"

namespace zrv::testing {
namespace {

class TcpServerLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetStoreRoot(storeRoot.Path());
    ASSERT_TRUE(server.StartServer(0));
    port = server.Port();
  }

  TestLog log;
  TempFolder storeRoot;
  TTavro_TcpServer server{log.Id()};
  uint16_t port = 0;
};

// A started server on a test clock, for the idle and eviction rules.
class TcpServerClocked : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetStoreRoot(root.Path());
    ASSERT_TRUE(server.StartServer(0));
  }
  ManualClock clock;
  ScopedClock scoped{clock};
  TestLog log;
  TempFolder root;
  TTavro_TcpServer server{log.Id()};

  static constexpr size_t kPerPeer = TTavro_TcpServer::kMaxRequestConnectionsPerPeer;
  static constexpr size_t kPeers = TTavro_TcpServer::kMaxRequestConnections / kPerPeer;
  // Every request place taken by 127.0.0.140.., each address at its limit;
  // each connection asked once, 10 ms apart, so the first is idle longest.
  void FillEveryRequestPlace(std::vector<std::unique_ptr<RequestClient>>& held) {
    for (size_t p = 0; p < kPeers; ++p) {
      const std::string ip = "127.0.0." + std::to_string(140 + p);
      for (size_t i = 0; i < kPerPeer; ++i) {
        held.push_back(std::make_unique<RequestClient>(ip, server.Port()));
        ASSERT_EQ(held.back()->Ask("TRYBABY " + ip + ":1"), "Unknown client: " + ip + ":1");
        clock.AdvanceMs(10);
      }
    }
  }
};
using TcpServerIdle = TcpServerClocked;
using TcpServerFull = TcpServerClocked;

TEST_F(TcpServerIdle, EmptyLinesDoNotKeepARequestConnectionOpen) {
  RequestClient c("127.0.0.30", server.Port());
  const std::string tryBaby = "TRYBABY 127.0.0.30:1";
  const std::string unknown = "Unknown client: 127.0.0.30:1";

  // Empty lines every 10 s: only the first of the spell is logged, and
  // none of them counts as activity.
  for (int i = 0; i < 2; ++i) {
    clock.AdvanceMs(10000);
    ASSERT_TRUE(c.Send("\r\n"));
  }
  // A whole request does count.
  EXPECT_EQ(c.Ask(tryBaby), unknown);
  for (int i = 0; i < 2; ++i) {
    clock.AdvanceMs(10000);
    ASSERT_TRUE(c.Send("\r\n"));
  }
  EXPECT_EQ(c.Ask(tryBaby), unknown);  // 20 s after the last request: still open
  EXPECT_EQ(Occurrences(log.Text(), "empty request, Timeout=False"), 2u);
  for (int i = 0; i < 3; ++i) {
    clock.AdvanceMs(10000);
    ASSERT_TRUE(c.Send("\r\n"));  // the third is 30 s after the last request
  }
  EXPECT_TRUE(c.ClosedByServer());
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("TCP-Server.ServerExecute: close connection ok"); }));
  EXPECT_EQ(Occurrences(log.Text(), "empty request, Timeout=True"), 1u);
  server.StopServer();
}

// A junk line every few seconds must not hold a request place: unknown
// requests are answered but leave the idle clock running, and a few in a
// row close the connection at once.
TEST_F(TcpServerIdle, UnknownRequestsDoNotKeepARequestConnectionOpen) {
  const std::string tryBaby = "TRYBABY 127.0.0.36:1";
  const std::string unknownClient = "Unknown client: 127.0.0.36:1";
  const std::string junk = "HELLO";
  const std::string junkAnswer = "ERR unknown request: HELLO";
  {
    RequestClient c("127.0.0.36", server.Port());
    EXPECT_EQ(c.Ask(tryBaby), unknownClient);
    clock.AdvanceMs(20000);
    EXPECT_EQ(c.Ask(junk), junkAnswer);
    clock.AdvanceMs(10000);  // 30 s after the last valid request
    // Closed: after answering this line, or before reading it when the
    // server's thread came back to the connection after the clock moved.
    const std::string last = c.Ask(junk);
    EXPECT_TRUE(last == junkAnswer || last == "<none>" || last == "<not sent>") << last;
    EXPECT_TRUE(last != junkAnswer || c.ClosedByServer());
  }
  ASSERT_TRUE(test::WaitUntil([&] {
    return log.Contains("TCP-Server.ServerExecute: no valid request for 30000 ms, close connection") ||
           log.Contains("TCP-Server.ServerExecute: empty request, Timeout=True");
  }));
  {
    RequestClient c("127.0.0.36", server.Port());
    for (int i = 0; i < TTavro_TcpServer::kMaxUnknownRequestsInRow - 1; ++i)
      EXPECT_EQ(c.Ask(junk), junkAnswer);
    EXPECT_EQ(c.Ask(tryBaby), unknownClient);  // a valid request starts the count anew
    for (int i = 0; i < TTavro_TcpServer::kMaxUnknownRequestsInRow - 1; ++i)
      EXPECT_EQ(c.Ask(junk), junkAnswer);
    EXPECT_EQ(c.Ask(tryBaby), unknownClient);
    for (int i = 0; i < TTavro_TcpServer::kMaxUnknownRequestsInRow; ++i) EXPECT_EQ(c.Ask(junk), junkAnswer);
    EXPECT_TRUE(c.ClosedByServer());
  }
  ASSERT_TRUE(test::WaitUntil([&] {
    return log.Contains("TCP-Server.ServerExecute: 3 unknown requests in a row, close connection");
  }));
  EXPECT_EQ(Occurrences(log.Text(), "unknown requests in a row"), 1u);
  server.StopServer();
}

// Four addresses hold every request place and send junk only; a requester
// from a fifth address still gets in, in the place of the connection idle
// longest, whatever junk it sent. A requester at its own address limit
// takes nobody's place.
TEST_F(TcpServerFull, TheRequestConnectionIdleLongestGivesWayToANewOne) {
  std::vector<std::unique_ptr<RequestClient>> held;
  FillEveryRequestPlace(held);
  if (HasFatalFailure()) return;
  // Junk does not make the first one look busy.
  ASSERT_EQ(held.front()->Ask("HELLO"), "ERR unknown request: HELLO");
  // At its own limit an address is refused and takes no place.
  EXPECT_TRUE(RequestClient("127.0.0.140", server.Port()).ClosedByServer());

  RequestClient newcomer("127.0.0.145", server.Port());
  EXPECT_EQ(newcomer.Ask("TRYBABY 127.0.0.145:1"), "Unknown client: 127.0.0.145:1");
  EXPECT_TRUE(held.front()->ClosedByServer());
  ASSERT_TRUE(test::WaitUntil([&] {
    return log.Contains(
               "TCP-Server.ServerConnect: all 64 request connections in use, the one idle longest (") &&
           log.Contains(") gives way to 127.0.0.145: Peer=127.0.0.140:");
  }));
  EXPECT_EQ(Occurrences(log.Text(), "gives way to"), 1u);
  for (size_t i = 1; i < held.size(); ++i) {
    const std::string ip = "127.0.0." + std::to_string(140 + i / kPerPeer);
    EXPECT_EQ(held[i]->Ask("TRYBABY " + ip + ":2"), "Unknown client: " + ip + ":2") << i;
  }
  server.StopServer();
}

// Connections that gave way may take a while to end. A burst of newcomers
// from other addresses meanwhile each gets a place of its own, from the
// next connection idle longest: none is refused for one that gave way
// already, and the burst writes one line, not one per newcomer.
TEST_F(TcpServerFull, NewcomersWhileEarlierOnesAreStillEndingEachGetAPlace) {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  auto release = [&] {
    const std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  };
  // Every connection that ends is held there until the burst is over.
  server.SetRequestEndHook([&] {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return released; });
  });
  struct ReleaseAtEnd {
    std::function<void()> release;
    ~ReleaseAtEnd() { release(); }
  } releaseAtEnd{release};
  std::vector<std::unique_ptr<RequestClient>> held;
  FillEveryRequestPlace(held);
  if (HasFatalFailure()) return;
  constexpr size_t kBurst = 24;
  std::vector<std::unique_ptr<RequestClient>> newcomers;
  for (size_t i = 0; i < kBurst; ++i) {
    const std::string ip = "127.0.0." + std::to_string(150 + i % 4);
    newcomers.push_back(std::make_unique<RequestClient>(ip, server.Port()));
    EXPECT_EQ(newcomers.back()->Ask("TRYBABY " + ip + ":1"), "Unknown client: " + ip + ":1") << i;
    // The one idle longest of those still standing gave way.
    EXPECT_TRUE(held[i]->ClosedByServer()) << i;
  }
  const std::string log1 = log.Text();
  EXPECT_EQ(Occurrences(log1, "gives way to"), 1u) << log1;
  EXPECT_EQ(Occurrences(log1, "refused connection"), 0u) << log1;
  EXPECT_EQ(held[kBurst]->Ask("TRYBABY 127.0.0.141:2"), "Unknown client: 127.0.0.141:2");
  release();
  server.StopServer();
}

TEST_F(TcpServerLimitsTest, RequestConnectionsAreCappedPerAddress) {
  std::vector<std::unique_ptr<RequestClient>> kept;
  for (size_t i = 0; i < TTavro_TcpServer::kMaxRequestConnectionsPerPeer; ++i) {
    kept.push_back(std::make_unique<RequestClient>("127.0.0.31", port));
    ASSERT_EQ(kept.back()->Ask("TRYBABY 127.0.0.31:1"), "Unknown client: 127.0.0.31:1") << i;
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(RequestClient("127.0.0.31", port).ClosedByServer());
  RequestClient other("127.0.0.32", port);
  EXPECT_EQ(other.Ask("TRYBABY 127.0.0.32:1"), "Unknown client: 127.0.0.32:1");
  EXPECT_TRUE(test::WaitUntil([&] {
    return log.Contains(
        "TCP-Server.ServerConnect: refused connection from 127.0.0.31: 16 connections from it "
        "open (limit)");
  }));
  EXPECT_EQ(Occurrences(log.Text(), "refused connection"), 1u);
  for (auto& c : kept) EXPECT_EQ(c->Ask("TRYBABY 127.0.0.31:2"), "Unknown client: 127.0.0.31:2");
}

TEST_F(TcpServerLimitsTest, DataClientsAreCappedPerAddressAndInAll) {
  server.SetClientLimits(2, 3);
  DataReceiver a("127.0.0.33");
  DataReceiver b("127.0.0.34");
  RequestClient ca("127.0.0.33", port);
  RequestClient cb("127.0.0.34", port);
  const std::string connectA = "CONNECT " + a.Endpoint();
  const std::string connectB = "CONNECT " + b.Endpoint();
  EXPECT_EQ(ca.Ask(connectA), "OK");
  EXPECT_EQ(ca.Ask(connectA + " UTC-Time=hh:nn"), "OK");
  EXPECT_EQ(ca.Ask(connectA),
            "ERR Connect to data server failed: too many data clients of 127.0.0.33 (limit 2)");
  EXPECT_EQ(cb.Ask(connectB), "OK");
  EXPECT_EQ(cb.Ask(connectB), "ERR Connect to data server failed: too many data clients (limit 3)");
  EXPECT_EQ(server.ClientCount(), 3u);
  EXPECT_EQ(server.ErrorCode(), Tavro_Err_ConnectFailed);
  // A refused CONNECT opened no data connection.
  EXPECT_TRUE(test::WaitUntil([&] { return a.ConnectionCount() == 2 && b.ConnectionCount() == 1; }));
  EXPECT_TRUE(log.Contains("TCP-Server.StartData: ERR Connect to data server failed: too many data clients"));

  // A DISCONN frees a place.
  EXPECT_EQ(ca.Ask("DISCONN " + a.Endpoint()), "OK");
  EXPECT_EQ(cb.Ask(connectB), "OK");
  EXPECT_EQ(server.ClientCount(), 3u);
}

// Two addresses hold every data-client place. A third address still gets
// one, given up by the address holding the most once the new client stands;
// a CONNECT that cannot connect back takes nobody's place, and nobody gets
// more than a fair share this way.
TEST_F(TcpServerLimitsTest, FullDataClientPlacesLetARequesterBelowItsFairShareIn) {
  server.SetClientLimits(3, 4);
  DataReceiver a("127.0.0.37");
  DataReceiver b("127.0.0.38");
  DataReceiver c("127.0.0.39");
  RequestClient ra("127.0.0.37", port);
  RequestClient rb("127.0.0.38", port);
  RequestClient rc("127.0.0.39", port);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ra.Ask("CONNECT " + a.Endpoint()), "OK");
  ASSERT_EQ(rb.Ask("CONNECT " + b.Endpoint()), "OK");
  ASSERT_EQ(server.ClientCount(), 4u);
  ASSERT_TRUE(test::WaitUntil([&] { return a.ConnectionCount() == 3 && b.ConnectionCount() == 1; }));

  // Nothing listens at this endpoint: no client, and no place taken.
  const test::RefusingPort refusing("127.0.0.39");
  ASSERT_NE(refusing.Port(), 0);
  const std::string nowhere = "127.0.0.39:" + std::to_string(refusing.Port());
  EXPECT_EQ(rc.Ask("CONNECT " + nowhere).rfind("ERR Connect to data server failed: ", 0), 0u);
  EXPECT_EQ(server.ClientCount(), 4u);

  EXPECT_EQ(rc.Ask("CONNECT " + c.Endpoint()), "OK");
  EXPECT_EQ(server.ClientCount(), 4u);
  // A client of the address holding the most gave way, and only one.
  const auto endedOfA = [&] {
    size_t n = 0;
    for (size_t i = 0; i < 3; ++i) n += a.Get(i).Ended ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(test::WaitUntil([&] { return endedOfA() == 1; }));
  EXPECT_TRUE(log.Contains("TCP-Server.StartData: all 4 places taken, data client"));
  EXPECT_TRUE(log.Contains("gives way to a client of 127.0.0.39"));

  // Now 2, 1, 1: nobody is below a fair share any more.
  const std::string refused = "ERR Connect to data server failed: too many data clients (limit 4)";
  EXPECT_EQ(rc.Ask("CONNECT " + c.Endpoint()), refused);
  EXPECT_EQ(rb.Ask("CONNECT " + b.Endpoint()), refused);
  EXPECT_EQ(ra.Ask("CONNECT " + a.Endpoint()), refused);
  EXPECT_EQ(server.ClientCount(), 4u);
  EXPECT_EQ(endedOfA(), 1u);
  EXPECT_FALSE(b.Get(0).Ended);
  EXPECT_FALSE(c.Get(0).Ended);
}

TEST_F(TcpServerLimitsTest, TimePatternsLongerThanADateFormatNeedsAreRefused) {
  DataReceiver receiver("127.0.0.35");
  RequestClient c("127.0.0.35", port);
  const std::string ep = receiver.Endpoint();
  const std::string longest(kTcpMaxTimePatternLength, 'h');
  const std::string tooLong = longest + "h";
  const struct {
    std::string Options;
    std::string Answer;
  } cases[] = {
      {"UTC-Time=" + tooLong, "ERR bad format (UTC-Time): pattern longer than 64 characters"},
      {"UTC-Time=" + std::string(8000, 'y'), "ERR bad format (UTC-Time): pattern longer than 64 characters"},
      // The token after the blank joins the pattern and counts with it.
      {"QMJ-Time=" + longest.substr(0, 60) + " zzzzz",
       "ERR bad format (QMJ-Time): pattern longer than 64 characters"},
      {"UTC-Time=hh QMJ-Time=" + tooLong, "ERR bad format (QMJ-Time): pattern longer than 64 characters"},
      {"QMJ-Time=" + longest.substr(0, 59) + " zzzz UTC-Time=" + longest, "OK"},
  };
  for (const auto& k : cases) EXPECT_EQ(c.Ask("CONNECT " + ep + " " + k.Options), k.Answer) << k.Options;
  EXPECT_EQ(server.ClientCount(), 1u);
  ASSERT_TRUE(test::WaitUntil([&] { return receiver.Get(0).Auth == "AUTH=Zq7-Lmw-Noder"; }));
  EXPECT_EQ(receiver.ConnectionCount(), 1u);
}

}  // namespace
}  // namespace zrv::testing
