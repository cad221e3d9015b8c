// The TCP receiver against a scripted serving side on loopback: who may
// become the data connection, the answers to CONNECT and DISCONN, the
// conversion of live lines, and archive blocks handed on in chunks that fit
// the ring buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/Tavro_ReportDecoders.h"
#include "fakes/FakeDevice.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/StoreDataRecord.h"
#include "transport_net/Tavro_TcpDevice.h"
#include "transport_net/Tavro_TcpReceiver.h"
#include "transport_net/TcpReceiverTestSupport.h"
#include "transport_net/TcpTestLog.h"

namespace zrv::testing {
namespace {

const std::string kAuth = "AUTH=Zq7-Lmw-Noder\r\n";

class TcpReceiverTest : public ::testing::Test {
 protected:
  std::unique_ptr<TTavro_TcpReceiver> Make(const std::string& host, uint16_t port) {
    auto r = std::make_unique<TTavro_TcpReceiver>(log.Id(), host, port, sink.Callback());
    r->SetTimings(LoopbackTimings());
    return r;
  }
  bool Open(TTavro_TcpReceiver& r) { return r.OpenPort("", false, "", false, ""); }

  TestLog log;
  ReceiverSink sink;
  ScriptedServingSide serving;
};

TEST_F(TcpReceiverTest, OnlyTheFirstAuthenticatedConnectionFromTheServingHostDeliversData) {
  std::shared_ptr<RequestClient> stranger, unauthenticated, data;
  serving.SetScript([&](const std::string& line) {
    if (line.rfind("CONNECT ", 0) != 0) return std::string("OK");
    const uint16_t port = EndpointPort(line);
    // Another host with the right token, and a local peer that talks first.
    stranger = serving.ConnectBack("127.0.0.2", port, true);
    stranger->Send("8000;from elsewhere\r\n");
    unauthenticated = serving.ConnectBack("127.0.0.1", port, false);
    unauthenticated->Send("8000;too early\r\n");
    return std::string("OK");
  });
  auto r = Make("127.0.0.1", serving.Port());
  ASSERT_TRUE(Open(*r)) << r->ErrorText();
  EXPECT_TRUE(r->DataStarted());
  EXPECT_EQ(serving.Requests().front(), "CONNECT 127.0.0.1:" + std::to_string(r->DataPort()));
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("TcpReceiver.CheckPeer FALSE"); }));
  EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("not an AUTH-String=8000;too early"); }));
  EXPECT_FALSE(r->HasDataConnection());

  data = serving.ConnectBack("127.0.0.1", r->DataPort(), true);
  data->Send("8000;1\r\n");
  ASSERT_TRUE(sink.WaitCount(1));
  EXPECT_TRUE(r->HasDataConnection());

  // A later connection, even with the token, never takes over; its end
  // does not end the feed. Only its first refused line is logged.
  auto late = serving.ConnectBack("127.0.0.1", r->DataPort(), true);
  late->Send("8000;intruder\r\n");
  ASSERT_TRUE(test::WaitUntil(
      [&] { return log.Contains("NOT from TCP-Server") && log.Contains("data=AUTH=Zq7-Lmw-Noder"); }));
  for (auto* c : {&late, &stranger, &unauthenticated}) {
    serving.Drop(*c);
    c->reset();
  }
  ASSERT_TRUE(
      test::WaitUntil([&] { return log.Contains("TcpReceiver.ServerDisconnect: NOT DataConnection"); }));
  data->Send("8000;2\r\n");
  ASSERT_TRUE(sink.WaitCount(2));
  EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"8000;1", "8000;2"}));
  EXPECT_TRUE(r->DataStarted());
  EXPECT_EQ(r->ErrorCode(), Tavro_No_Err);

  // The data connection's end is the serving side's end.
  serving.DropConnections();
  data.reset();
  ASSERT_TRUE(sink.WaitCount(3));
  EXPECT_EQ(sink.Texts().back(), "");
  EXPECT_EQ(r->ErrorCode(), Tavro_Err_ServerDown);
  EXPECT_EQ(r->ErrorText(), "TCP-Server has closed");
  EXPECT_FALSE(r->DataStarted());
  serving.Stop();  // its threads run the script, which writes this test's locals
}

TEST_F(TcpReceiverTest, LoopbackPeerIsAcceptedWhateverTheServingAddress) {
  // The serving side listens on 127.0.0.3; its data connection may come
  // from there, or from 127.0.0.1 to 127.0.0.1, but not from 127.0.0.2.
  struct Case {
    const char* from;
    bool accepted;
  };
  for (const Case c : {Case{"127.0.0.1", true}, Case{"127.0.0.3", true}, Case{"127.0.0.2", false}}) {
    ScriptedServingSide other("127.0.0.3");
    std::shared_ptr<RequestClient> back;
    other.SetScript([&](const std::string& line) {
      if (line.rfind("CONNECT ", 0) == 0) {
        back = other.ConnectBack(c.from, EndpointPort(line), true);
        back->Send("8000;hello\r\n");
      }
      return std::string("OK");
    });
    ReceiverSink own;
    TTavro_TcpReceiver r(log.Id(), "127.0.0.3", other.Port(), own.Callback());
    r.SetTimings(LoopbackTimings());
    ASSERT_TRUE(r.OpenPort("", false, "", false, "")) << c.from << ": " << r.ErrorText();
    if (c.accepted) {
      ASSERT_TRUE(own.WaitCount(1)) << c.from;
      EXPECT_EQ(own.Texts(), std::vector<std::string>{"8000;hello"});
    } else {
      ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("TCP-Server-IP=127.0.0.3"); })) << c.from;
      EXPECT_FALSE(r.HasDataConnection());
      EXPECT_TRUE(own.Texts().empty());
    }
    other.SetScript(nullptr);
    EXPECT_TRUE(r.ClosePort());
  }
}

TEST_F(TcpReceiverTest, AnswersToConnectSetTheErrorOfAFailedOpen) {
  struct Case {
    std::string answer;
    Tavro_Result code;
    std::string text;  // "{line}" stands for the request line
  };
  const std::vector<Case> cases = {
      {"ERR mode not available: x", Tavro_Err_RequestDenied,
       "Request {line} failed: ERR mode not available: x"},
      {"", Tavro_Err_RequestTimeout, "CONNECT-Request timed out"},
      {kSilent, Tavro_Err_RequestTimeout, "CONNECT-Request timed out"},
      {kClose, Tavro_Err_RequestFailed, "Start Data failed: TCP-Server closed connection"},
  };
  for (const Case& c : cases) {
    // The serving side's thread may still run the script after this loop
    // (an answer later than the time-out): it holds its own copy.
    serving.SetScript([answer = c.answer](const std::string&) { return answer; });
    auto r = Make("127.0.0.1", serving.Port());
    if (c.code == Tavro_Err_RequestTimeout) r->SetTimings(SilentPeerTimings());
    EXPECT_FALSE(Open(*r)) << c.answer;
    std::string text = c.text;
    if (const size_t at = text.find("{line}"); at != std::string::npos)
      text.replace(at, 6, "CONNECT 127.0.0.1:" + std::to_string(r->DataPort()));
    EXPECT_EQ(r->ErrorCode(), c.code) << c.answer;
    EXPECT_EQ(r->ErrorText(), text) << c.answer;
    EXPECT_FALSE(r->Opened());
    EXPECT_FALSE(r->DataStarted());
    EXPECT_TRUE(log.Contains("### Failed Open TcpReceiver "));
  }

  // Nobody listens on the request port.
  const test::RefusingPort closed("127.0.0.1");
  ASSERT_NE(closed.Port(), 0);
  auto r = Make("127.0.0.1", closed.Port());
  EXPECT_FALSE(Open(*r));
  EXPECT_EQ(r->ErrorCode(), Tavro_Err_ConnectFailed);
  EXPECT_EQ(r->ErrorText(), "TcpReceiver.SocketError(111): Connection refused");
  EXPECT_TRUE(log.Contains("TcpReceiver.StartData.Connect failed: TcpReceiver.SocketError(111)"));
}

TEST_F(TcpReceiverTest, CloseSendsDisconnAndKeepsTheDataPort) {
  std::shared_ptr<RequestClient> data;
  std::string disconnAnswer = "OK";
  serving.SetScript([&](const std::string& line) {
    if (line.rfind("CONNECT ", 0) == 0) data = serving.ConnectBack("127.0.0.1", EndpointPort(line), true);
    if (line.rfind("DISCONN ", 0) == 0) {
      serving.DropConnections();
      return disconnAnswer;
    }
    return std::string("OK");
  });
  auto r = Make("127.0.0.1", serving.Port());
  ASSERT_TRUE(Open(*r));
  const uint16_t port = r->DataPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(r->ToString(), "Tavro_TcpReceiver: Peer=127.0.0.1:" + std::to_string(serving.Port()) +
                               ", DataServer=127.0.0.1:" + std::to_string(port) + ", active=True");
  r->SetDataPort(port + 1);
  EXPECT_EQ(r->DataPort(), port);
  EXPECT_TRUE(log.Contains("TcpReceiver: DataPort kann im laufenden Betrieb nicht geändert werden"));
  ASSERT_TRUE(test::WaitUntil([&] { return r->HasDataConnection(); }));
  data.reset();

  EXPECT_TRUE(r->ClosePort());
  EXPECT_EQ(serving.Requests().back(), "DISCONN 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(r->ErrorCode(), Tavro_No_Err);
  // Our own close is no failure of the serving side.
  EXPECT_TRUE(sink.Texts().empty());
  EXPECT_FALSE(r->Opened());

  // Reopened on the same port; a DISCONN answered by an empty line.
  ASSERT_TRUE(Open(*r));
  EXPECT_EQ(r->DataPort(), port);
  disconnAnswer = "";
  r->SetTimings(SilentPeerTimings());
  EXPECT_TRUE(r->ClosePort());
  EXPECT_EQ(r->ErrorCode(), Tavro_Err_RequestTimeout);
  EXPECT_EQ(r->ErrorText(), "Request DISCONN 127.0.0.1:" + std::to_string(port) + " timed out");
  serving.Stop();  // a late request thread may still read disconnAnswer
}

TEST_F(TcpReceiverTest, CloseTellsADataConnectionClosedBeforeTheFirstWait) {
  serving.SetScript([&](const std::string& line) {
    if (line.rfind("CONNECT ", 0) == 0) serving.ConnectBack("127.0.0.1", EndpointPort(line), true);
    return std::string("OK");
  });
  auto r = Make("127.0.0.1", serving.Port());
  ASSERT_TRUE(Open(*r));
  ASSERT_TRUE(test::WaitUntil([&] { return r->HasDataConnection(); }));
  serving.DropConnections();
  ASSERT_TRUE(test::WaitUntil([&] { return !r->HasDataConnection(); }));
  EXPECT_TRUE(r->ClosePort());
  EXPECT_TRUE(log.Contains("### TcpReceiver.ClosePort: TCP-Server hat Datenverbindung geschlossen"));
  EXPECT_FALSE(log.Contains("### TcpReceiver.ClosePort: 1. Sleep"));
}

TEST(TcpReceiverLines, OnlyWholeHexadecimalTextsAreConvertedFromBytes) {
  const TFormatSettings fs = DefaultFormatSettings();
  // Header 0x4001 (bit 0 is cleared), one phase: 5 cycles and 0.25.
  std::string bytes = HexToStr("4001");
  const uint64_t cycles = 5;
  const double fraction = 0.25;
  char raw[16];
  std::memcpy(raw, &cycles, 8);
  std::memcpy(raw + 8, &fraction, 8);
  bytes.append(raw, 16);
  const std::string hex = StrToHex(bytes);
  std::string expected;
  ConvertFPGAPhaseReport(expected, bytes, 0x4000, fs);
  ASSERT_EQ(expected.rfind("4000;", 0), 0u);

  struct Case {
    std::string line;
    bool modeSet;
    std::string out;
  };
  const std::vector<Case> cases = {
      {hex, false, expected},
      {hex, true, hex},  // log lines are never converted
      {"7F21: Read error on Network. Data lost!", false, "7F21: Read error on Network. Data lost!"},
      {"7021; 1; 2", false, "7021; 1; 2"},
      {"7001AB", false, "7001AB"},
      {"7901ABCD", false, "7901ABCD"},
      {hex + "0", false, hex + "0"},  // odd length
      {"8001", false, "8000"},        // a header without phases
      {"800", false, "800"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TTavro_TcpReceiver::ConvertLiveLine(c.line, c.modeSet, fs), c.out) << c.line;
}

// Archive: the device's ring buffer takes the chunks.
class TcpArchiveReceiveTest : public TcpReceiverTest {
 protected:
  void SetUp() override {
    serving.SetScript([&](const std::string& line) {
      if (line.rfind("ARCHIVE ", 0) == 0) data = serving.ConnectBack("127.0.0.1", EndpointPort(line), true);
      return std::string("OK");
    });
    ScopedReceiverTimings scoped(LoopbackTimings());
    device = TTavro_TcpDevice::CreateArchive(log.Id(), 1, nullptr, false, start, start + 1.0 / 24,
                                             "127.0.0.1", serving.Port());
    std::string error;
    ASSERT_TRUE(device->OpenPort(error)) << error;
    ASSERT_TRUE(test::WaitUntil([&] { return device->Receiver().HasDataConnection(); }));
  }
  void TearDown() override {
    data.reset();
    device.reset();
  }
  void SendBlock(double blockStart, const std::string& bytes) {
    ASSERT_TRUE(data->Send(EncodeStoreRecord({blockStart, blockStart + 1.0 / 1440, bytes})));
  }
  // Everything in the ring buffer, taken out.
  std::string Drain() {
    std::string all;
    TCircularBuffer& ring = device->ReceiveBuffer();
    ring.ReadAnsiString(all, ring.GetAmount());
    return all;
  }
  int32_t Overflows() const {
    TTavro_BufferStatistics s;
    device->ReceiveBuffer().GetStatistics(s);
    return s.Overflows;
  }

  const double start = EncodeDateTime({2025, 1, 1, 10, 0, 0, 0});
  std::shared_ptr<RequestClient> data;
  std::unique_ptr<TTavro_TcpDevice> device;
};

TEST_F(TcpArchiveReceiveTest, ChunksWaitForRoomInTheRingBuffer) {
  TCircularBuffer& ring = device->ReceiveBuffer();
  // Room for 5000 bytes only: the block waits, chunk by chunk, for the reader.
  const std::string filler(ring.GetBufferSize() - 5000, 'f');
  ASSERT_TRUE(ring.WriteAnsi(filler));
  std::string block;
  for (int i = 0; i < 30000; ++i) block += static_cast<char>('a' + i % 26);
  SendBlock(start, block);
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("ServerExecuteArchive.Sleep(1), freeSpace=5000"); }));
  std::string got;
  while (got.size() < filler.size() + block.size()) {
    std::string part;
    ring.ReadAnsiString(part, std::min<uint32_t>(ring.GetAmount(), 7000));
    got += part;
    if (part.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, filler + block);
  EXPECT_EQ(Overflows(), 0);
  EXPECT_FALSE(log.Contains("len=10240, dataLen=19760, freeSpace=5000"));

  // A block that fits the free space comes in one chunk, however long.
  const std::string big(50000, 'b');
  SendBlock(start + 1.0 / 1440, big);
  ASSERT_TRUE(test::WaitUntil([&] { return ring.GetAmount() == big.size(); }));
  EXPECT_TRUE(log.Contains("len=50000, dataLen=0"));
  EXPECT_EQ(Drain(), big);
}

TEST_F(TcpArchiveReceiveTest, BlockAfterTheEndTimeEndsTheArchive) {
  SendBlock(start + 0.5 / 24, "\x02m1");
  SendBlock(start + 2.0 / 24, "\x02m2");  // starts after the end time: dropped
  SendBlock(start + 0.6 / 24, "\x02m3");  // what follows it is dropped too
  ASSERT_TRUE(test::WaitUntil([&] { return device->Receiver().ArchiveEnded(); }));
  EXPECT_EQ(Drain(), "\x02m1");
  // The first check fetches the first hour (GetPending from the
  // authentication); a later one reports the end.
  bool closed = false;
  ASSERT_TRUE(test::WaitUntil([&] {
    closed = device->CheckDeviceClosed();
    return closed;
  }));
  EXPECT_EQ(device->GetErrorCode(), Tavro_Err_EndOfFile);
  EXPECT_EQ(device->GetErrorText(), "End of archive data");
  EXPECT_FALSE(device->GetPortOpened());
  EXPECT_TRUE(log.Contains("TTavro_TcpDevice.CheckDeviceClosed: close connection"));
}

}  // namespace
}  // namespace zrv::testing
