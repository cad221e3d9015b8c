// The TCP server's limits over loopback: the idle time-out of request
// connections counts only whole requests, request connections and data
// clients are capped per requesting address and in all, and overlong time
// patterns are refused.
#include <gtest/gtest.h>

#include <memory>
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

TEST(TcpServerIdle, EmptyLinesDoNotKeepARequestConnectionOpen) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TestLog log;
  TempFolder root;
  TTavro_TcpServer server(log.Id());
  server.SetStoreRoot(root.Path());
  ASSERT_TRUE(server.StartServer(0));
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
