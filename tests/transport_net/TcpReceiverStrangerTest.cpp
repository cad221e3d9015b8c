// Connections to the receiver's data endpoint that are not its data
// connection: closed when they have not authenticated within the
// authentication time-out (by the Clock), and only their first refused line
// logged, cut short; the data connection itself is never timed out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "transport_net/Tavro_TcpReceiver.h"
#include "transport_net/TcpReceiverTestSupport.h"
#include "transport_net/TcpTestLog.h"

namespace zrv::testing {
namespace {

class TcpReceiverStrangerTest : public ::testing::Test {
 protected:
  // A receiver opened on the scripted serving side, which connects back
  // only when connectBack is set.
  std::unique_ptr<TTavro_TcpReceiver> Open(bool connectBack,
                                           TTavro_TcpReceiverTimings t = LoopbackTimings()) {
    serving.SetScript([this, connectBack](const std::string& line) {
      if (connectBack && line.rfind("CONNECT ", 0) == 0) {
        data = serving.ConnectBack("127.0.0.1", EndpointPort(line), true);
      }
      return std::string("OK");
    });
    auto r = std::make_unique<TTavro_TcpReceiver>(log.Id(), "127.0.0.1", serving.Port(), sink.Callback());
    r->SetTimings(t);
    EXPECT_TRUE(r->OpenPort("", false, "", false, "")) << r->ErrorText();
    return r;
  }

  TestLog log;
  ReceiverSink sink;
  ScriptedServingSide serving;
  std::shared_ptr<RequestClient> data;
};

TEST_F(TcpReceiverStrangerTest, UnauthenticatedConnectionIsClosedAndItsFirstRefusedLineLoggedCutShort) {
  ManualClock clock;
  ScopedClock scoped(clock);
  auto r = Open(false);
  const struct {
    const char* From;
    std::string FirstLine;
    std::string Logged;     // what the log shows of the first line
    std::string NotLogged;  // what it must not show
  } cases[] = {
      // The serving host, but not the authentication line first.
      {"127.0.0.1", std::string(60000, 'x') + "\r\n",
       "not an AUTH-String=" + std::string(80, 'x') + "... (60000 bytes)", std::string(81, 'x')},
      // Another host.
      {"127.0.0.2", "8000;stranger\r\n", "TcpReceiver.CheckPeer FALSE, socket=Peer=127.0.0.2:", "stranger"},
  };
  for (const auto& k : cases) {
    auto stranger = std::make_shared<RequestClient>(k.From, r->DataPort());
    ASSERT_TRUE(stranger->Send(k.FirstLine));
    ASSERT_TRUE(test::WaitUntil([&] { return log.Contains(k.Logged); })) << k.From;
    // Before the time-out the lines are only dropped, unlogged.
    ASSERT_TRUE(stranger->Send("8000;second\r\n\r\n" + k.FirstLine));
    EXPECT_FALSE(stranger->ClosedByServer(50)) << k.From;
    clock.AdvanceMs(5000);
    ASSERT_TRUE(stranger->Send("8000;late\r\n"));
    EXPECT_TRUE(stranger->ClosedByServer()) << k.From;
    const std::string text = log.Text();
    EXPECT_EQ(Occurrences(text, k.Logged), 1u) << k.From;
    EXPECT_EQ(text.find(k.NotLogged), std::string::npos) << k.From;
    EXPECT_EQ(text.find("8000;second"), std::string::npos) << k.From;
    EXPECT_EQ(Occurrences(text, "no authentication within 5000 ms, close connection, Socket=Peer=" +
                                    std::string(k.From)),
              1u);
  }
  EXPECT_FALSE(r->HasDataConnection());
  EXPECT_TRUE(sink.Texts().empty());
}

TEST_F(TcpReceiverStrangerTest, StrangersAreClosedButTheDataConnectionIsNeverTimedOut) {
  ManualClock clock;
  ScopedClock scoped(clock);
  auto r = Open(true);
  ASSERT_TRUE(test::WaitUntil([&] { return r->HasDataConnection(); }));
  auto late = std::make_shared<RequestClient>("127.0.0.1", r->DataPort());
  ASSERT_TRUE(late->Send(TcpAuthLine() + "\r\n"));
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("NOT from TCP-Server"); }));
  clock.AdvanceMs(60000);
  ASSERT_TRUE(late->Send("8000;late\r\n"));
  EXPECT_TRUE(late->ClosedByServer());
  data->Send("8000;1\r\n");
  ASSERT_TRUE(sink.WaitCount(1));
  EXPECT_EQ(sink.Texts(), std::vector<std::string>{"8000;1"});
  EXPECT_TRUE(r->HasDataConnection());
  EXPECT_EQ(r->ErrorCode(), Tavro_No_Err);
}

TEST_F(TcpReceiverStrangerTest, SilentConnectionIsClosedAfterTheAuthenticationTimeOut) {
  TTavro_TcpReceiverTimings t = LoopbackTimings();
  t.AuthTimeoutMs = 50;
  auto r = Open(false, t);
  RequestClient silent("127.0.0.3", r->DataPort());
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_TRUE(
      test::WaitUntil([&] { return log.Contains("no authentication within 50 ms, close connection"); }));
  EXPECT_TRUE(
      test::WaitUntil([&] { return log.Contains("TcpReceiver.ServerDisconnect: NOT DataConnection"); }));
}

TEST_F(TcpReceiverStrangerTest, DataEndpointRefusesConnectionsBeyondItsLimits) {
  TTavro_TcpReceiverTimings t = LoopbackTimings();
  t.AuthTimeoutMs = 600000;  // the kept ones stay however slow the machine
  auto r = Open(false, t);
  std::vector<std::unique_ptr<RequestClient>> kept;
  for (size_t i = 0; i < TTavro_TcpReceiver::kMaxConnectionsPerPeer; ++i) {
    kept.push_back(std::make_unique<RequestClient>("127.0.0.4", r->DataPort()));
  }
  ASSERT_TRUE(
      test::WaitUntil([&] { return Occurrences(log.Text(), "ServerConnect: Peer=127.0.0.4:") == 4; }));
  EXPECT_TRUE(RequestClient("127.0.0.4", r->DataPort()).ClosedByServer());
  EXPECT_TRUE(test::WaitUntil([&] {
    return log.Contains(
        "TcpReceiver.ServerConnect: refused connection from 127.0.0.4: 4 connections from it "
        "open (limit)");
  }));
  for (auto& c : kept) EXPECT_FALSE(c->ClosedByServer(20));
}

}  // namespace
}  // namespace zrv::testing
