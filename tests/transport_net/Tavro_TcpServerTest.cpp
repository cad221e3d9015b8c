// The TCP server's request port over loopback: every request word with its
// answers, data connections back to the requester only, idle and oversized
// request connections, starting and stopping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "transport_net/Tavro_TcpServer.h"
#include "transport_net/TcpServerTestSupport.h"
#include "transport_net/TcpTestLog.h"

namespace zrv::testing {
namespace {

// A port for a start on a given port: below the range the system hands out
// for connections, so no parallel test's connection takes it meanwhile;
// prepare(port) runs before each try.
template <typename Prepare>
uint16_t StartOnFixedPort(TTavro_TcpServer& server, Prepare prepare) {
  // The 50 candidates differ from one another: steps of 131 span 49 * 131 = 6419, less than the
  // 10000 ports of the range. With process id 1234 the first tries are 28638 and 28769, and the
  // twelfth wraps round to 20079. The process id spreads parallel test processes over the range;
  // the loop covers a clash.
  for (int i = 0; i < 50; ++i) {
    const auto port = static_cast<uint16_t>(20000 + (::getpid() * 7 + i * 131) % 10000);
    prepare(port);
    if (server.StartServer(port)) return port;
  }
  return 0;
}

// Gives each test a running server on a port of its own, a log to search and a temporary store
// folder. The tests talk to it through real sockets from 127.0.0.x addresses, a range Linux treats
// as loopback, so one machine can play several hosts.
class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetStoreRoot(storeRoot.Path());
    // Port 0 lets the system choose a free port, so Port() has to be asked for the real one
    // afterwards. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_TRUE(server.StartServer(0));
    port = server.Port();
    ASSERT_NE(port, 0);
  }

  // The order matters: the server takes the log's id when it is built, and as members are
  // destroyed in reverse, it goes before the store folder and the log it writes to.
  TestLog log;
  TempFolder storeRoot;
  TTavro_TcpServer server{log.Id()};
  uint16_t port = 0;
};

TEST_F(TcpServerTest, EveryRequestGetsItsAnswer) {
  DataReceiver receiver("127.0.0.2");
  const std::string ep = receiver.Endpoint();
  RequestClient c("127.0.0.2", port);
  ASSERT_TRUE(c.Connected());
  // The rows run in this order on one connection and before the first successful CONNECT, so the
  // endpoint is still unknown to the server. Some differ in a single detail: port 70000 is above
  // 65535, and 20250101_1000 has four digits for the time where 20250101_100000 has six, which
  // turns a missing archive entry into a format error.
  const struct {
    std::string Request;
    std::string Answer;
  } before[] = {
      // At most two refused lines in a row: a third would close the connection.
      {"CONNEC " + ep, "ERR unknown request: CONNEC " + ep},
      {"CONNECT 127.0.0.2:70000", "ERR bad format (IP:Port): 127.0.0.2:70000"},
      {"TRYBABY " + ep, "Unknown client: " + ep},
      {"CONNECT 1.2.3:4", "ERR bad format (IP:Port): 1.2.3:4"},
      {"HELLOXX " + ep, "ERR request not supported: HELLOXX"},
      {"DISCONN " + ep, ""},
      {"APPDATA " + ep + " hello", "ERR: Unknown client: " + ep},
      {"GETDATA " + ep + " 20250101_100000", "ERR no archive data"},
      {"GETDATA " + ep + " 20250101_1000", "ERR bad format (StartTime): 20250101_1000"},
      {"ARCHIVE " + ep + " 20250101_100000", "ERR no archive data"},
      {"CONNECT " + ep + " MODE=USERLOG1", "ERR mode not available: MODE=USERLOG1"},
      {"CONNECT " + ep + " UTC-Time=hh:nn ss extra", "ERR mode not available: UTC-Time=hh:nn ss extra"},
  };
  for (const auto& r : before) EXPECT_EQ(c.Ask(r.Request), r.Answer) << r.Request;
  EXPECT_EQ(receiver.ConnectionCount(), 0u);

  // An empty line gets no answer; the next request does.
  ASSERT_TRUE(c.Send("\r\n"));
  EXPECT_EQ(c.Ask("CONNECT " + ep), "OK");
  // Polled because the OK on the request connection does not say whether the receiver has read the
  // AUTH line on the data connection yet.
  EXPECT_TRUE(test::WaitUntil([&] { return receiver.Get(0).Auth == "AUTH=Zq7-Lmw-Noder"; }));
  EXPECT_EQ(c.Ask("TRYBABY " + ep), "OK");
  EXPECT_EQ(c.Ask("APPDATA " + ep + " two words"), "OK");
  EXPECT_EQ(server.GetAppData(), "two words");
  // Reading takes the text away, so a second call comes back empty.
  EXPECT_EQ(server.GetAppData(), "");
  EXPECT_EQ(c.Ask("GETDATA " + ep + " 20250101_100000"), "ERR no archive data");
  EXPECT_EQ(c.Ask("DISCONN " + ep), "OK");
  EXPECT_TRUE(receiver.WaitEnded(0));
  EXPECT_EQ(c.Ask("TRYBABY " + ep), "Unknown client: " + ep);
  EXPECT_EQ(server.ClientCount(), 0u);

  EXPECT_TRUE(log.Contains("TCP-Server.ServerConnect: Peer=127.0.0.2:"));
  EXPECT_TRUE(log.Contains("TCP-Server.ServerExecute: empty request, Timeout=False"));
  EXPECT_TRUE(log.Contains("TCP-Server.ServerExecute: request=CONNECT " + ep));
  EXPECT_TRUE(log.Contains("TCP-Server.ServerExecute: response=OK"));
  EXPECT_TRUE(
      log.Contains("TCP-Server.StartData: Client createdTcpDataClient: Peer=" + ep + ", Mode=all Reports"));
  EXPECT_TRUE(log.Contains("TCP-Server.StopData: TcpDataClient: Peer=" + ep));
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.DoGet: ERR no archive data, UTC="));
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.DoArchive: ERR no archive data"));
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.DoAppData: ERR: Unknown client: " + ep));
}

TEST_F(TcpServerTest, TwoConnectsMakeTwoClientsAndOneDisconnectStopsTheFirst) {
  DataReceiver receiver("127.0.0.3");
  RequestClient c("127.0.0.3", port);
  ASSERT_EQ(c.Ask("CONNECT " + receiver.Endpoint()), "OK");
  ASSERT_EQ(c.Ask("CONNECT " + receiver.Endpoint()), "OK");
  // The endpoint is no unique key: asking twice for the same one adds a second client, and a
  // DISCONN takes away one match, so the count goes from 2 to 1 and TRYBABY still finds the other.
  EXPECT_EQ(server.ClientCount(), 2u);
  ASSERT_TRUE(test::WaitUntil([&] { return receiver.ConnectionCount() == 2; }));
  EXPECT_EQ(c.Ask("DISCONN " + receiver.Endpoint()), "OK");
  EXPECT_EQ(server.ClientCount(), 1u);
  EXPECT_EQ(c.Ask("TRYBABY " + receiver.Endpoint()), "OK");
}

TEST_F(TcpServerTest, AnyAddressStandsForTheRequester) {
  DataReceiver receiver("127.0.0.4");
  const std::string any = "0.0.0.0:" + std::to_string(receiver.Port());
  RequestClient c("127.0.0.4", port);
  EXPECT_EQ(c.Ask("CONNECT " + any), "OK");
  EXPECT_TRUE(test::WaitUntil([&] { return receiver.Get(0).Auth == "AUTH=Zq7-Lmw-Noder"; }));
  EXPECT_TRUE(log.Contains("Client createdTcpDataClient: Peer=" + receiver.Endpoint()));
  EXPECT_EQ(c.Ask("TRYBABY " + any), "OK");
  EXPECT_EQ(c.Ask("TRYBABY " + receiver.Endpoint()), "OK");
  EXPECT_EQ(c.Ask("DISCONN " + any), "OK");
  EXPECT_EQ(server.ClientCount(), 0u);
}

// Nobody can make the server push data to a third host, nor stop, probe or
// feed another host's client.
TEST_F(TcpServerTest, DataEndpointOfAnotherHostIsRefused) {
  DataReceiver victim("127.0.0.5");
  RequestClient attacker("127.0.0.6", port);
  const std::string refused =
      "ERR Connect to data server failed: data server 127.0.0.5 is not the requesting host 127.0.0.6";
  EXPECT_EQ(attacker.Ask("CONNECT " + victim.Endpoint()), refused);
  // The host check does not show here: with nothing in the store, ARCHIVE ends at the data lookup.
  // ArchiveToAnotherHostIsRefusedEvenWithData covers the other case.
  EXPECT_EQ(attacker.Ask("ARCHIVE " + victim.Endpoint() + " 20250101_100000"), "ERR no archive data");
  EXPECT_EQ(server.ClientCount(), 0u);
  EXPECT_EQ(victim.ConnectionCount(), 0u);
  EXPECT_EQ(server.ErrorCode(), Tavro_Err_ConnectFailed);
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.DoConnect: " + refused));

  RequestClient owner("127.0.0.5", port);
  ASSERT_EQ(owner.Ask("CONNECT " + victim.Endpoint()), "OK");
  // The owner's client exists now, but to another host it looks like an endpoint nobody
  // registered: the same answers as for an unknown client, down to the empty one for DISCONN. The
  // count of 1 and the owner's OK show it was left alone.
  EXPECT_EQ(attacker.Ask("TRYBABY " + victim.Endpoint()), "Unknown client: " + victim.Endpoint());
  EXPECT_EQ(attacker.Ask("DISCONN " + victim.Endpoint()), "");
  EXPECT_EQ(attacker.Ask("APPDATA " + victim.Endpoint() + " x"), "ERR: Unknown client: " + victim.Endpoint());
  EXPECT_EQ(server.ClientCount(), 1u);
  EXPECT_EQ(owner.Ask("TRYBABY " + victim.Endpoint()), "OK");
}

TEST_F(TcpServerTest, ArchiveToAnotherHostIsRefusedEvenWithData) {
  // ARCHIVE needs an entry named after the requested start time to get past its "no archive data"
  // answer; an empty file is enough to reach the host check.
  std::filesystem::create_directories(server.StorePath() + "MeasuringData_Archive");
  { std::ofstream(server.StorePath() + "MeasuringData_Archive/20250101_100000.dat"); }
  DataReceiver victim("127.0.0.7", true);
  RequestClient attacker("127.0.0.8", port);
  EXPECT_EQ(attacker.Ask("ARCHIVE " + victim.Endpoint() + " 20250101_100000"),
            "ERR Connect to data server failed: data server 127.0.0.7 is not the requesting host 127.0.0.8");
  EXPECT_EQ(victim.ConnectionCount(), 0u);
}

TEST_F(TcpServerTest, RefusedDataConnectionKeepsNoClient) {
  const test::RefusingPort closed("127.0.0.9");
  ASSERT_NE(closed.Port(), 0);
  RequestClient c("127.0.0.9", port);
  // 111 is Linux's ECONNREFUSED. The requester gets the text with a prefix, while ErrorText keeps
  // the socket's part alone.
  EXPECT_EQ(c.Ask("CONNECT 127.0.0.9:" + std::to_string(closed.Port())),
            "ERR Connect to data server failed: SocketError(111): Connection refused");
  EXPECT_EQ(server.ClientCount(), 0u);
  EXPECT_EQ(server.ErrorCode(), Tavro_Err_ConnectFailed);
  EXPECT_EQ(server.ErrorText(), "SocketError(111): Connection refused");
}

TEST_F(TcpServerTest, SilentRequestConnectionIsClosedAfterTheTimeout) {
  server.SetRequestTimeoutMs(50);
  RequestClient idle("127.0.0.10", port);
  ASSERT_TRUE(idle.Connected());
  EXPECT_TRUE(idle.ClosedByServer());
  // The client can see the close before the server has written its log entry, hence the wait.
  EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("TCP-Server.ServerExecute: close connection ok"); }));
  EXPECT_TRUE(log.Contains("TCP-Server.ServerExecute: empty request, Timeout=True"));
  EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("TCP-Server.ServerDisconnect: Peer=127.0.0.10:"); }));
}

TEST_F(TcpServerTest, OverlongRequestLineClosesTheConnection) {
  RequestClient c("127.0.0.11", port);
  // The 21 characters in front push the line past the limit: 21 + 8192 = 8213.
  ASSERT_TRUE(c.Send("APPDATA 127.0.0.11:1 " + std::string(TTavro_TcpServer::kMaxRequestLineLength, 'x')));
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(
      test::WaitUntil([&] { return log.Contains("request longer than 8192 bytes, close connection"); }));
  // Others are served as before.
  RequestClient next("127.0.0.11", port);
  EXPECT_EQ(next.Ask("TRYBABY 127.0.0.11:1"), "Unknown client: 127.0.0.11:1");
}

TEST_F(TcpServerTest, StartStopAndRestart) {
  EXPECT_TRUE(server.Listening());
  EXPECT_EQ(server.StorePath(), storeRoot.Path() + "/" + std::to_string(port) + "/");
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.StartServer aPort=0"));
  EXPECT_TRUE(log.Contains("TCP-Server started on port: " + std::to_string(port)));
  // Running already: same port, nothing changes.
  EXPECT_TRUE(server.StartServer(0));
  EXPECT_TRUE(server.StartServer(port));
  EXPECT_EQ(server.Port(), port);

  DataReceiver receiver("127.0.0.12");
  {
    RequestClient c("127.0.0.12", port);
    ASSERT_EQ(c.Ask("CONNECT " + receiver.Endpoint()), "OK");
  }
  // Another port restarts the server and drops its clients.
  const uint16_t other = StartOnFixedPort(server, [](uint16_t) {});
  ASSERT_NE(other, 0);
  EXPECT_EQ(server.Port(), other);
  EXPECT_EQ(server.ClientCount(), 0u);
  EXPECT_TRUE(receiver.WaitEnded(0));
  RequestClient c("127.0.0.12", other);
  EXPECT_EQ(c.Ask("TRYBABY " + receiver.Endpoint()), "Unknown client: " + receiver.Endpoint());

  EXPECT_TRUE(server.StopServer());
  EXPECT_FALSE(server.Listening());
  EXPECT_TRUE(c.ClosedByServer());
  // StopServer can be repeated and counts as success when the server is down already.
  EXPECT_TRUE(server.StopServer()) << "nothing to stop";
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.StopServer: Server stopped on port: " + std::to_string(other)));
}

TEST_F(TcpServerTest, PortInUseFailsTheStart) {
  TTavro_TcpServer second(log.Id());
  second.SetStoreRoot(storeRoot.Path());
  EXPECT_FALSE(second.StartServer(port));
  EXPECT_EQ(second.ErrorCode(), Tavro_Err_StartServerFailed);
  EXPECT_EQ(second.ErrorText(), "Address already in use");
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.StartServer failed (ESocketError): Address already in use"));
  EXPECT_FALSE(second.Listening());
}

TEST_F(TcpServerTest, StoreHeldByAnotherProgramLeavesTheServerWithoutArchive) {
  TempFolder root;
  TTavro_TcpServer other(log.Id());
  other.SetStoreRoot(root.Path());
  std::string path;
  // The store folder carries the port in its name, so the foreign lock file can be put there only
  // once a port is picked; that is why prepare writes it. path is overwritten on each try and ends
  // up with the port that started.
  const uint16_t free = StartOnFixedPort(other, [&](uint16_t p) {
    path = root.Path() + "/" + std::to_string(p) + "/";
    std::filesystem::create_directories(path);
    std::ofstream(path + "Measuring Data Write Access is exclusive") << "/opt/other/program";
  });
  ASSERT_NE(free, 0);
  EXPECT_TRUE(log.Contains("TCP-Server-Archiv failed on path " + path));
  RequestClient c("127.0.0.13", free);
  // Not the same as "ERR no archive data": that is an open store without the entry, this is a
  // store that could not be opened. The start itself succeeds and requests are still answered.
  EXPECT_EQ(c.Ask("ARCHIVE 127.0.0.13:1 20250101_100000"), "ERR no archive");
  EXPECT_EQ(c.Ask("GETDATA 127.0.0.13:1 20250101_100000"), "ERR no archive");
}

}  // namespace
}  // namespace zrv::testing
