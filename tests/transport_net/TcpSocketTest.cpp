/*
 * Drives one TCP client socket against a raw loopback peer that sends, closes or stays idle
 * exactly when the test says. The fixture connects the pair first; a case then feeds bytes from
 * the peer and checks what the reads return, what stays buffered between calls and which code
 * reports the end. Calls give 0 on success, otherwise a system error number or one of the socket's
 * own codes. Reads meant to succeed get 5000 ms, reads meant to time out at most 10 ms.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "transport_net/TcpSocket.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv {
namespace {

using test::RawLoopbackServer;

// A client connected to a raw loopback peer that the test drives by hand.
class TcpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.Port(), 0);
    // Connect can finish before Accept runs, because the kernel completes the handshake for a
    // listening socket; one thread can therefore do both.
    ASSERT_EQ(client.Connect("127.0.0.1", server.Port(), 5000), 0);
    ASSERT_TRUE(server.Accept());
  }
  RawLoopbackServer server;
  TcpSocket client;
};

TEST_F(TcpSocketTest, KnowsBothEndsOfTheConnection) {
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(client.PeerAddress().Ip, "127.0.0.1");
  EXPECT_EQ(client.PeerAddress().Port, server.Port());
  EXPECT_EQ(client.LocalAddress().Ip, "127.0.0.1");
  EXPECT_NE(client.LocalAddress().Port, 0);
  // A second Connect on an open connection fails with EISCONN.
  EXPECT_EQ(client.Connect("127.0.0.1", server.Port(), 5000), EISCONN);
}

TEST_F(TcpSocketTest, LinesEndAtLfAndDropOnlyTheCrBeforeIt) {
  ASSERT_TRUE(server.Send("one\r\ntwo\nthree\rx\n\r\n\nlast"));
  const char* expected[] = {"one", "two", "three\rx", "", ""};
  for (const char* want : expected) {
    std::string line;
    ASSERT_EQ(client.ReadLine(line, 5000), 0);
    EXPECT_EQ(line, want);
  }
  // The old content shows that a timed-out read empties the output; "last" has no LF yet, so it
  // must not be handed out.
  std::string line = "stale";
  EXPECT_EQ(client.ReadLine(line, 10), TcpSocket::kErrTimeout);
  EXPECT_EQ(line, "");
  // The unterminated rest was kept and completes with the next bytes.
  ASSERT_TRUE(server.Send(" line\r\n"));
  ASSERT_EQ(client.ReadLine(line, 5000), 0);
  EXPECT_EQ(line, "last line");
}

TEST_F(TcpSocketTest, LineArrivingByteByByteIsWhole) {
  std::thread writer([this] {
    for (char c : std::string("split across writes\r\n")) server.Send(std::string(1, c));
  });
  std::string line;
  // EXPECT, not ASSERT: leaving the test here with the writer unjoined would terminate the
  // program.
  EXPECT_EQ(client.ReadLine(line, 5000), 0);
  writer.join();
  EXPECT_EQ(line, "split across writes");
}

TEST_F(TcpSocketTest, OverlongLineIsDroppedAndTheStreamGoesOn) {
  client.SetMaxLineLength(16);
  ASSERT_TRUE(server.Send(std::string(40, 'x') + "\r\nnext\r\n"));
  std::string line;
  EXPECT_EQ(client.ReadLine(line, 5000), TcpSocket::kErrLineTooLong);
  ASSERT_EQ(client.ReadLine(line, 5000), 0);
  EXPECT_EQ(line, "next");
  // The same when the line end comes only later.
  ASSERT_TRUE(server.Send(std::string(40, 'y')));
  // The limit of 16 is reported before any line end came. The later "yyy" still belongs to the
  // dropped line, so the next read skips it and returns "after".
  EXPECT_EQ(client.ReadLine(line, 5000), TcpSocket::kErrLineTooLong);
  ASSERT_TRUE(server.Send("yyy\r\nafter\r\n"));
  ASSERT_EQ(client.ReadLine(line, 5000), 0);
  EXPECT_EQ(line, "after");
}

TEST_F(TcpSocketTest, ReadBytesTakesExactlyTheCountAndKeepsAPartialOne) {
  // The explicit length keeps the zero byte, which would otherwise end the string.
  ASSERT_TRUE(server.Send(std::string("\x01\x02\x03\x00\x05", 5)));
  std::string data;
  ASSERT_EQ(client.ReadBytes(data, 3, 5000), 0);
  EXPECT_EQ(data, "\x01\x02\x03");
  data.clear();
  // Three of the five bytes are gone, so only 0x00 and 0x05 are there for a request of four; both
  // stay buffered.
  EXPECT_EQ(client.ReadBytes(data, 4, 10), TcpSocket::kErrTimeout);
  EXPECT_EQ(data, "");
  EXPECT_EQ(client.BufferedBytes(), 2u);
  ASSERT_TRUE(server.Send("AB"));
  ASSERT_EQ(client.ReadBytes(data, 4, 5000), 0);
  // The literal is split because a hex escape swallows all hex digits after it, and A and B are
  // hex digits.
  EXPECT_EQ(data, std::string("\x00\x05"
                              "AB",
                              4));
}

TEST_F(TcpSocketTest, ReadAvailableTakesWhatIsThereUpToTheMaximum) {
  std::string data;
  EXPECT_EQ(client.ReadAvailable(data, 10, 0), TcpSocket::kErrTimeout);
  ASSERT_TRUE(server.Send("abcdef"));
  ASSERT_EQ(client.ReadAvailable(data, 4, 5000), 0);
  EXPECT_EQ(data, "abcd");
  ASSERT_EQ(client.ReadAvailable(data, 100, 5000), 0);
  // The second read appends "ef" to the "abcd" already in the string.
  EXPECT_EQ(data, "abcdef");
}

TEST_F(TcpSocketTest, PeerCloseIsReportedAfterTheLastData) {
  ASSERT_TRUE(server.Send("bye\r\n"));
  server.ClosePeer();
  std::string line;
  ASSERT_EQ(client.ReadLine(line, 5000), 0);
  EXPECT_EQ(line, "bye");
  EXPECT_EQ(client.ReadLine(line, 5000), TcpSocket::kErrClosedGracefully);
  EXPECT_FALSE(client.Connected());
  EXPECT_TRUE(TcpSocket::IsClosedCode(client.ReadLine(line, 5000)));
}

TEST_F(TcpSocketTest, ShutdownWakesAReaderThatWaitsWithoutLimit) {
  int rc = 0;
  std::thread reader([&] {
    std::string line;
    rc = client.ReadLine(line, -1);
  });
  // The reader may or may not be inside poll() yet: either way it must end.
  client.Shutdown();
  // The reader writes rc without a lock, so it may be read only after the join.
  reader.join();
  EXPECT_EQ(rc, TcpSocket::kErrNotConnected);
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(server.Receive(), "");  // the peer sees the end of the stream
  EXPECT_EQ(client.WriteLine("late"), TcpSocket::kErrNotConnected);
}

TEST_F(TcpSocketTest, WritesLinesWithCrLf) {
  ASSERT_EQ(client.WriteLine("AUTH=x"), 0);
  ASSERT_EQ(client.Write(std::string("\x00\xFF", 2)), 0);
  // Ten bytes: six of text, CR LF, and the two raw bytes, to which Write adds no line end.
  EXPECT_EQ(server.ReceiveExactly(10), std::string("AUTH=x\r\n\x00\xFF", 10));
}

TEST_F(TcpSocketTest, WriteToAPeerThatTakesNothingEndsAtTheSendTimeout) {
  ASSERT_EQ(client.SetSendTimeout(20), 0);
  // Far more than the loopback socket buffers hold.
  const std::string block(32 * 1024 * 1024, 'z');
  EXPECT_EQ(client.Write(block), EAGAIN);
  // Part of the block may already have gone out, so a timed-out write ends the connection.
  EXPECT_FALSE(client.Connected());
}

TEST_F(TcpSocketTest, CanConnectAgainAfterClose) {
  client.Close();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.LocalAddress().Ip, "");
  ASSERT_EQ(client.Connect("localhost", server.Port(), 5000), 0);
  // The reconnect is a new connection on the same listener and needs its own Accept.
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(server.Send("again\n"));
  std::string line;
  ASSERT_EQ(client.ReadLine(line, 5000), 0);
  EXPECT_EQ(line, "again");
}

TEST(TcpSocketConnect, FailuresAreErrorNumbersOrOwnCodes) {
  // A bound socket that does not listen refuses connections.
  RawLoopbackServer closed;
  closed.CloseListener();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Binding to port 0 lets the kernel choose, so the port must be asked for. The descriptor stays
  // open during the Connect, which keeps the port taken.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
  TcpSocket s;
  EXPECT_EQ(s.Connect("127.0.0.1", ntohs(at.sin_port), 5000), ECONNREFUSED);
  ::close(fd);
  EXPECT_FALSE(s.Connected());
  // The top-level name "invalid" is reserved and never resolves in public DNS.
  EXPECT_EQ(s.Connect("no-such-host.invalid", 1, 5000), TcpSocket::kErrHostNotFound);
  EXPECT_EQ(s.SetSendTimeout(500), TcpSocket::kErrNotConnected);
  std::string line;
  EXPECT_EQ(s.ReadLine(line, 0), TcpSocket::kErrNotConnected);
}

TEST(TcpSocketErrorText, OwnCodesAndErrorNumbers) {
  EXPECT_EQ(TcpSocket::ErrorText(TcpSocket::kErrClosedGracefully), "Connection Closed Gracefully.");
  EXPECT_EQ(TcpSocket::ErrorText(TcpSocket::kErrTimeout), "Read timed out.");
  EXPECT_EQ(TcpSocket::ErrorText(ECONNREFUSED), "Connection refused");
  EXPECT_TRUE(TcpSocket::IsClosedCode(TcpSocket::kErrNotConnected));
  // A reset is an error of its own, not counted as a closed connection.
  EXPECT_FALSE(TcpSocket::IsClosedCode(ECONNRESET));
}

}  // namespace
}  // namespace zrv
