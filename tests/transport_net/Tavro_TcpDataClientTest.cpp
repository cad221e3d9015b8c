// A data client and its writer against loopback receivers: the
// authentication line, stamped lines, archive blocks, the end of a
// connection whose receiver stopped reading, and stopping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "transport_net/Tavro_TcpDataClient.h"
#include "transport_net/TcpServerTestSupport.h"
#include "transport_net/TcpTestLog.h"

namespace zrv::testing {
namespace {

// The manual clock stands still at 10:20:30, so each line carries the same first stamp. The second
// comes from the time handed to SendData: 10:20:29.125 through "ss.zzz" gives 29.125, and NAN
// gives six dashes, one for each character of the pattern, so the text behind keeps its column.
TEST(TcpDataClient, AuthenticationLineFirstAndUnstampedThenStampedLines) {
  ManualClock clock(EncodeDateTime({2025, 3, 4, 10, 20, 30, 0}));
  ScopedClock scoped(clock);
  TestLog log;
  DataReceiver receiver("127.0.0.1");
  TTcpDataClient client(log.Id(), "127.0.0.1", receiver.Port(), kTcpModeAllReports,
                        TTcpTimeOptions{true, "hh:nn:ss", true, "ss.zzz"});
  std::string answer;
  ASSERT_EQ(client.StartData(answer), Tavro_No_Err);
  EXPECT_EQ(answer, "OK");
  EXPECT_EQ(client.SendData("1000;1", NAN), Tavro_No_Err);
  EXPECT_EQ(client.SendData("log 1", EncodeDateTime({2025, 3, 4, 10, 20, 29, 125})), Tavro_No_Err);
  EXPECT_EQ(client.SendData("", NAN), Tavro_No_Err);  // prefixed, so not empty
  ASSERT_TRUE(receiver.WaitLines(0, 3));
  const DataReceiver::Connection got = receiver.Get(0);
  EXPECT_EQ(got.Auth, "AUTH=Zq7-Lmw-Noder");
  EXPECT_EQ(got.Lines, (std::vector<std::string>{"10:20:30  ------ 1000;1", "10:20:30  29.125 log 1",
                                                 "10:20:30  ------ "}));
  EXPECT_TRUE(log.Contains("TcpDataClient.StartData AUTH-String senden"));
  EXPECT_TRUE(log.Contains("TcpDataClient.StartData response=OK"));
  EXPECT_TRUE(
      log.Contains("TcpClientThread(127.0.0.1:" + std::to_string(receiver.Port()) + "): Execute START"));
}

TEST(TcpDataClient, EmptyLinesAreNotWritten) {
  TestLog log;
  DataReceiver receiver("127.0.0.1");
  // Empty time options add no prefix, so the empty text stays empty; with stamps the same call
  // does write a line.
  TTcpDataClient client(log.Id(), "127.0.0.1", receiver.Port(), kTcpModeAllReports, {});
  std::string answer;
  ASSERT_EQ(client.StartData(answer), Tavro_No_Err);
  client.SendData("", NAN);
  // Serves as a marker: lines keep their order, so once this one has arrived, an empty line
  // written before it would be in the list too.
  client.SendData("1000;2", NAN);
  ASSERT_TRUE(receiver.WaitLines(0, 1));
  EXPECT_EQ(receiver.Get(0).Lines, std::vector<std::string>{"1000;2"});
  EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("): no content"); }));
}

TEST(TcpDataClient, RefusedConnectionAnswersTheReason) {
  TestLog log;
  const test::RefusingPort closed("127.0.0.1");
  ASSERT_NE(closed.Port(), 0);
  TTcpDataClient client(log.Id(), "127.0.0.1", closed.Port(), kTcpModeAllReports, {});
  std::string answer;
  EXPECT_EQ(client.StartData(answer), Tavro_Err_ConnectFailed);
  // The answer puts a fixed lead before the reason, while ErrorText holds the reason alone.
  EXPECT_EQ(answer, "ERR Connect to data server failed: SocketError(111): Connection refused");
  EXPECT_EQ(client.ErrorText(), "SocketError(111): Connection refused");
  EXPECT_TRUE(log.Contains("SocketError=111 -> SocketError(111): Connection refused"));
  EXPECT_TRUE(log.Contains("TcpDataClient.StartData.Connect failed: SocketError(111): Connection refused"));
}

TEST(TcpDataClient, ArchiveRecordsGoOutAsBlocks) {
  TestLog log;
  DataReceiver receiver("127.0.0.1", true);
  TTcpDataClient client(log.Id(), "127.0.0.1", receiver.Port(), kTcpModeArchive, {});
  std::string answer;
  ASSERT_EQ(client.StartData(answer), Tavro_No_Err);
  // The length is given because the data is bytes: 03, a, b, c make 4. The literal is split behind
  // the escape, since a, b and c are hex digits and would otherwise be read as part of it.
  const TStoreDataRecord a{45000.25, 45000.26,
                           std::string("\x03"
                                       "abc",
                                       4)};
  // A record without data still goes out as a block with its two times, unlike an empty text line,
  // which is dropped.
  const TStoreDataRecord b{45000.5, 45000.51, std::string()};
  EXPECT_EQ(client.SendArchiv(a), Tavro_No_Err);
  EXPECT_EQ(client.SendArchiv(b), Tavro_No_Err);
  ASSERT_TRUE(receiver.WaitRecords(0, 2));
  const DataReceiver::Connection got = receiver.Get(0);
  EXPECT_EQ(got.Auth, "AUTH=Zq7-Lmw-Noder");
  ASSERT_EQ(got.Records.size(), 2u);
  EXPECT_EQ(got.Records[0].StartTime, a.StartTime);
  EXPECT_EQ(got.Records[0].EndTime, a.EndTime);
  EXPECT_EQ(got.Records[0].Data, a.Data);
  EXPECT_EQ(got.Records[1].Data, "");
}

// The receiver stops reading: a write runs into the send time-out. The
// writer ends there and shuts the connection down, so the receiver sees
// whole lines in order, at most one cut line, then the end of the stream,
// never a later line behind a cut one.
TEST(TcpDataClient, FirstFailedWriteEndsTheConnectionAndFailsForGood) {
  TestLog log;
  SilentReceiver receiver("127.0.0.1");
  TTcpDataClient client(log.Id(), "127.0.0.1", receiver.Port(), kTcpModeAllReports, {});
  std::string answer;
  ASSERT_EQ(client.StartData(answer), Tavro_No_Err);
  const std::string filler(16384, 'x');
  auto lineOf = [&](int i) { return std::to_string(i) + ";" + filler; };
  int sent = 0;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        if (client.SendData(lineOf(sent), NAN) == Tavro_WriteError) return true;
        ++sent;
        return false;
      },
      20000));
  EXPECT_TRUE(client.Failed());
  EXPECT_EQ(client.ErrorText(), "SocketError(11): Resource temporarily unavailable");
  // Final: whatever happens later.
  EXPECT_EQ(client.SendData("1000;1", NAN), Tavro_WriteError);
  EXPECT_EQ(client.SendArchiv(TStoreDataRecord{}), Tavro_WriteError);
  EXPECT_TRUE(test::WaitUntil([&] {
    return log.Contains(").WriteLn failed: SocketError(11): Resource temporarily unavailable, content=");
  }));
  EXPECT_TRUE(log.Contains("Send already terminated, ignore data=1000;1"));

  // The connection is accepted only now: the system had completed it and buffered what was sent,
  // so StartData could succeed with nobody reading.
  ASSERT_TRUE(receiver.Accept());
  const std::string stream = receiver.ReadToEnd();
  ASSERT_FALSE(stream.ends_with("<stalled>"));
  std::vector<std::string> pieces;
  size_t from = 0;
  // Cuts the stream at each line end. What is left behind the last one goes into cut, which is
  // empty if the stream stopped right after a whole line.
  for (size_t at = stream.find("\r\n"); at != std::string::npos; at = stream.find("\r\n", from)) {
    pieces.push_back(stream.substr(from, at - from));
    from = at + 2;
  }
  const std::string cut = stream.substr(from);
  ASSERT_GE(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], "AUTH=Zq7-Lmw-Noder");
  // Piece 0 is the authentication line, so piece i has to be data line i - 1; a gap or a swap
  // fails at the first wrong piece.
  for (size_t i = 1; i < pieces.size(); ++i) ASSERT_EQ(pieces[i], lineOf(static_cast<int>(i - 1))) << i;
  EXPECT_EQ(lineOf(static_cast<int>(pieces.size() - 1)).rfind(cut, 0), 0u) << "a cut line is the last";
  EXPECT_LT(pieces.size() - 1, static_cast<size_t>(sent) + 1);
}

TEST(TcpDataClient, StopWritesWhatWasQueuedThenEndsTheConnection) {
  TestLog log;
  DataReceiver receiver("127.0.0.1");
  TTcpDataClient client(log.Id(), "127.0.0.1", receiver.Port(), kTcpModeLogBase, {});
  std::string answer;
  ASSERT_EQ(client.StartData(answer), Tavro_No_Err);
  for (int i = 0; i < 100; ++i) client.SendData("line " + std::to_string(i), NAN);
  EXPECT_EQ(client.StopData(answer), Tavro_No_Err);
  EXPECT_EQ(answer, "OK");
  // The number of lines is final only when the connection has ended; read earlier, some could
  // still be on their way.
  ASSERT_TRUE(receiver.WaitEnded(0));
  const DataReceiver::Connection got = receiver.Get(0);
  ASSERT_EQ(got.Lines.size(), 100u);
  EXPECT_EQ(got.Lines.back(), "line 99");
  // Lines after the stop are dropped with a log line, not failed.
  EXPECT_EQ(client.SendData("late", NAN), Tavro_No_Err);
  // A stop is not a failure: after a write error SendData keeps answering Tavro_WriteError, here
  // it answers Tavro_No_Err. The log text is the same in both cases.
  EXPECT_FALSE(client.Failed());
  EXPECT_TRUE(log.Contains("Send already terminated, ignore data=late"));
  EXPECT_TRUE(log.Contains("TcpDataClient.StopData: stop thread"));
  EXPECT_TRUE(log.Contains("): Execute END"));
}

TEST(TcpDataClient, DescriptionNamesPeerAndMode) {
  const struct {
    uint8_t Mode;
    const char* Text;
  } cases[] = {
      {7, "TcpDataClient: Peer=127.0.0.9:4000, Mode=all Reports"},
      {16, "TcpDataClient: Peer=127.0.0.9:4000, Mode=PHASELOG"},
      {21, "TcpDataClient: Peer=127.0.0.9:4000, Mode=PHASEPREDECESSORLOG"},
      {23, "TcpDataClient: Peer=127.0.0.9:4000, Mode=USERLOG2"},
      {255, "TcpDataClient: Peer=127.0.0.9:4000, Mode=FF"},
  };
  for (const auto& c : cases) {
    // StartData is not called, so the description has to be complete from the constructor's
    // arguments alone. Mode 255 has no name and shows as its hex digits, FF.
    TTcpDataClient client(-1, "127.0.0.9", 4000, c.Mode, {});
    EXPECT_EQ(client.ToString(), c.Text);
  }
}

}  // namespace
}  // namespace zrv::testing
