// The data connection over loopback: what a serving side writes with the
// protocol helpers and the socket layer, a receiving side reads back.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "transport_net/StoreDataRecord.h"
#include "transport_net/Tavro_TcpProtocol.h"
#include "transport_net/TcpListener.h"
#include "transport_net/TcpSocket.h"
#include "transport_net/TcpTestSupport.h"

namespace zrv {
namespace {

// The receiving side's data endpoint: reads the authentication line, then
// either lines or archive blocks, and keeps what it read.
class DataEndpoint {
 public:
  // The handler is called again while the connection lasts, so one Execute call takes just one
  // item from the stream.
  explicit DataEndpoint(bool archive) : archive_(archive) {
    TTcpListenerHandlers h;
    h.OnExecute = [this](const TcpConnectionPtr& c) { Execute(*c); };
    listener_ = std::make_unique<TcpListener>(h);
  }
  // A result of 0 stands for a failed start, which is why the tests check the port before they
  // connect.
  uint16_t Start() { return listener_->Start("127.0.0.1", 0) == 0 ? listener_->Port() : 0; }
  // Stops once count items came (read after Stop, which joins the readers).
  bool StopAfter(int count) {
    // Lines and Records have no lock, so only the atomic counter is looked at while readers run.
    // If the wait runs out, the listener is still stopped and the result is false.
    const bool all = test::WaitUntil([&] { return received_.load() >= count; });
    listener_->Stop();
    return all;
  }
  std::vector<std::string> Lines;
  std::vector<TStoreDataRecord> Records;

 private:
  void Execute(TcpSocket& c) {
    // An archive endpoint also begins with a line; blocks are read only once the flag is cleared.
    if (waitingForAuth_ || !archive_) {
      std::string line;
      if (c.ReadLine(line, -1) != 0) return;
      if (waitingForAuth_) {
        // Any other line leaves the flag set and is dropped uncounted.
        waitingForAuth_ = line != TcpAuthLine();
        return;
      }
      Lines.push_back(line);
      ++received_;
      return;
    }
    std::string block;
    // The length sits in header bytes 16 to 19, lowest first: 2C 01 00 00 means 44 + 256 = 300
    // data bytes.
    if (c.ReadBytes(block, kStoreRecordHeaderSize, -1) != 0) return;
    // The header tells how many data bytes follow.
    const uint32_t length = static_cast<uint8_t>(block[16]) | static_cast<uint8_t>(block[17]) << 8 |
                            static_cast<uint8_t>(block[18]) << 16 | static_cast<uint32_t>(block[19]) << 24;
    // The data has to land behind the header in the same string, because the scan takes both
    // together. Length 0 is valid and leaves the header alone.
    if (c.ReadBytes(block, length, -1) != 0) return;
    TStoreDataRecord r;
    size_t consumed = 0;
    // A failed ASSERT only leaves this call; the record stays uncounted, so StopAfter misses it.
    ASSERT_EQ(ScanStoreRecord(block, r, consumed), TStoreRecordScan::Record);
    ASSERT_EQ(consumed, block.size());
    Records.push_back(r);
    ++received_;
  }
  const bool archive_;
  // One flag for the whole endpoint, not one per connection: it fits tests that connect once.
  bool waitingForAuth_ = true;
  std::atomic<int> received_{0};
  // Declared last and so destroyed first, while the fields its handler uses still exist.
  std::unique_ptr<TcpListener> listener_;
};

TEST(TcpDataConnection, LiveLinesArriveAfterTheAuthenticationLine) {
  DataEndpoint endpoint(false);
  const uint16_t port = endpoint.Start();
  ASSERT_NE(port, 0);
  TcpSocket serving;
  ASSERT_EQ(serving.Connect("127.0.0.1", port, 5000), 0);
  ASSERT_EQ(serving.SetSendTimeout(500), 0);
  const TTcpTimeOptions time{true, "hh:nn:ss", true, "ss.zzz"};
  const double utc = EncodeDateTime({2025, 1, 1, 10, 0, 1, 0});
  ASSERT_EQ(serving.WriteLine("not yet"), 0);  // dropped: no authentication yet
  ASSERT_EQ(serving.WriteLine(TcpAuthLine()), 0);
  ASSERT_EQ(serving.WriteLine(TcpDataLinePrefix(time, utc, NAN) + "2001;1.5"), 0);
  // 1.0 / 86400 is one second as a fraction of a day, so the second column shows 02.000 beside
  // 10:00:01.
  ASSERT_EQ(serving.WriteLine(TcpDataLinePrefix(time, utc, utc + 1.0 / 86400) + "log"), 0);
  serving.Close();
  ASSERT_TRUE(endpoint.StopAfter(2));
  EXPECT_EQ(endpoint.Lines, (std::vector<std::string>{"10:00:01  ------ 2001;1.5", "10:00:01  02.000 log"}));
}

TEST(TcpDataConnection, ArchiveBlocksAreStoreRecordsBackToBack) {
  DataEndpoint endpoint(true);
  const uint16_t port = endpoint.Start();
  ASSERT_NE(port, 0);
  TcpSocket serving;
  ASSERT_EQ(serving.Connect("127.0.0.1", port, 5000), 0);
  std::string lines;
  AppendStoreLine(lines, "\x70\x01report");
  AppendStoreLine(lines, std::string(255, 'x'));
  const std::vector<TStoreDataRecord> sent = {{45658.25, 45658.26, lines}, {45658.26, 45658.27, ""}};
  // The line and both blocks go out in one write, so the reader must split them by line end and
  // length, not by arrival.
  std::string bytes = TcpAuthLine() + "\r\n";
  for (const TStoreDataRecord& r : sent) bytes += EncodeStoreRecord(r);
  ASSERT_EQ(serving.Write(bytes), 0);
  serving.Close();
  ASSERT_TRUE(endpoint.StopAfter(2));
  ASSERT_EQ(endpoint.Records.size(), 2u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(endpoint.Records[i].StartTime, sent[i].StartTime);
    EXPECT_EQ(endpoint.Records[i].EndTime, sent[i].EndTime);
    EXPECT_EQ(endpoint.Records[i].Data, sent[i].Data);
  }
}

}  // namespace
}  // namespace zrv
