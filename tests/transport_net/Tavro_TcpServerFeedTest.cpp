// What the TCP server hands to its clients: report lines fanned out while
// they come at 1 kHz, the kept 7901 / 7902 lines, log modes and their marks,
// a receiver that stops reading, archive replay and application data.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "transport_net/StoreDataRecord.h"
#include "transport_net/Tavro_TcpServer.h"
#include "transport_net/TcpServerTestSupport.h"
#include "transport_net/TcpTestLog.h"

namespace zrv::testing {
namespace {

// The largest send buffer the kernel gives a TCP socket; 8 MiB when it
// cannot be read.
size_t LargestSendBuffer() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  size_t low = 0;
  size_t usual = 0;
  size_t largest = 0;
  return in >> low >> usual >> largest ? largest : (8u << 20);
}

class TcpServerFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetStoreRoot(storeRoot.Path());
    ASSERT_TRUE(server.StartServer(0));
  }
  std::string Ask(const std::string& localIp, const std::string& request) {
    RequestClient c(localIp, server.Port());
    return c.Ask(request);
  }

  TestLog log;
  TempFolder storeRoot;
  TTavro_TcpServer server{log.Id()};
};

TEST_F(TcpServerFeedTest, LinesFedAtOneKilohertzReachEveryClientInOrder) {
  ManualClock clock(EncodeDateTime({2025, 6, 1, 8, 0, 0, 0}));
  ScopedClock scoped(clock);
  server.TakeLogData("first phase log", 0, NAN);
  DataReceiver plain("127.0.0.20");
  DataReceiver stamped("127.0.0.21");
  DataReceiver phaseLog("127.0.0.22");
  ASSERT_EQ(Ask("127.0.0.20", "CONNECT " + plain.Endpoint()), "OK");
  ASSERT_EQ(Ask("127.0.0.20", "CONNECT " + plain.Endpoint()), "OK");
  ASSERT_EQ(
      Ask("127.0.0.21", "CONNECT " + stamped.Endpoint() + " MODE=PHASELOG UTC-Time=hh:nn QMJ-Time=ss.zzz"),
      "OK");
  ASSERT_EQ(Ask("127.0.0.22", "CONNECT " + phaseLog.Endpoint() + " MODE=PHASELOG"), "OK");
  ASSERT_EQ(server.ClientCount(), 4u);

  // Reports and log lines as the report thread hands them over, paced at 1 kHz.
  constexpr int kLines = 300;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    server.TakeDllData("8000;" + std::to_string(i));
    server.TakeLogData("phase " + std::to_string(i), 0, EncodeDateTime({2025, 6, 1, 7, 59, 59, i}));
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
  }
  // The first report line changed the kind and cleared the phase mark; the
  // next phase log line set it again, and the log clients stayed.
  EXPECT_EQ(server.ReportKind(), 1);
  EXPECT_EQ(server.LogTypeMarks(), 0x01);
  for (size_t conn : {0u, 1u}) {
    ASSERT_TRUE(plain.WaitLines(conn, kLines)) << conn;
    const auto lines = plain.Get(conn).Lines;
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i], "8000;" + std::to_string(i));
  }
  ASSERT_TRUE(phaseLog.WaitLines(0, kLines));
  ASSERT_TRUE(stamped.WaitLines(0, kLines));
  const auto logLines = phaseLog.Get(0).Lines;
  const auto stampedLines = stamped.Get(0).Lines;
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(logLines[i], "phase " + std::to_string(i));
    ASSERT_EQ(stampedLines[i], fmt::format("08:00  59.{:03} phase {}", i, i));
  }
  EXPECT_EQ(plain.Get(0).Lines.size(), static_cast<size_t>(kLines)) << "no log line in the report clients";
}

TEST_F(TcpServerFeedTest, KeptCalibrationAndFhrLinesReachEachClientOnce) {
  server.TakeDllData("7901;cal");
  server.TakeDllData("7902;fhr");
  EXPECT_TRUE(log.Contains("TcpServer.TakeDllData: bewahre 7901-Report 7901;cal"));
  EXPECT_TRUE(log.Contains("TcpServer.TakeDllData: bewahre 7902-Report 7902;fhr"));
  DataReceiver early("127.0.0.23");
  ASSERT_EQ(Ask("127.0.0.23", "CONNECT " + early.Endpoint()), "OK");
  server.TakeDllData("1000;1");
  server.TakeDllData("1000;2");
  ASSERT_TRUE(early.WaitLines(0, 4));

  DataReceiver late("127.0.0.24");
  ASSERT_EQ(Ask("127.0.0.24", "CONNECT " + late.Endpoint()), "OK");
  // The line is the kept 7901 line itself: sent once, and it counts.
  server.TakeDllData("7901;cal");
  server.TakeDllData("1000;3");
  ASSERT_TRUE(late.WaitLines(0, 3));
  ASSERT_TRUE(early.WaitLines(0, 6));
  EXPECT_EQ(early.Get(0).Lines,
            (std::vector<std::string>{"7901;cal", "7902;fhr", "1000;1", "1000;2", "7901;cal", "1000;3"}));
  EXPECT_EQ(late.Get(0).Lines, (std::vector<std::string>{"7902;fhr", "7901;cal", "1000;3"}));
  EXPECT_TRUE(
      log.Contains("TcpServer.TakeDllData: send 7901 to client TcpDataClient: Peer=" + early.Endpoint()));
}

TEST_F(TcpServerFeedTest, LogModesAreOfferedOnlyWhileTheirMarkStands) {
  DataReceiver r("127.0.0.25");
  const std::string connect = "CONNECT " + r.Endpoint() + " MODE=FREQLOG";
  EXPECT_EQ(Ask("127.0.0.25", connect), "ERR mode not available: MODE=FREQLOG");
  server.TakeLogData("f", 1, NAN);
  EXPECT_EQ(Ask("127.0.0.25", connect), "OK");
  // The first measurement line clears the marks of types 0..2, not the others.
  server.TakeLogData("v", 3, NAN);
  server.TakeDllData("2000;1");
  EXPECT_EQ(server.LogTypeMarks(), 0x08);
  EXPECT_EQ(Ask("127.0.0.25", connect), "ERR mode not available: MODE=FREQLOG");
  EXPECT_EQ(Ask("127.0.0.25", "CONNECT " + r.Endpoint() + " MODE=VKPLOG"), "OK");
  // Same kind again: nothing cleared; lines without a kind change nothing.
  server.TakeLogData("f", 1, NAN);
  server.TakeDllData("3000;1");
  server.TakeDllData("7F40; x");
  EXPECT_EQ(server.LogTypeMarks(), 0x0A);
  server.TakeDllData("C000;1");
  EXPECT_EQ(server.ReportKind(), 4);
  EXPECT_EQ(server.LogTypeMarks(), 0x08);

  server.TakeLogData("nobody", 8, NAN);
  server.TakeLogData("nobody", -1, NAN);
  server.TakeLogData("", 6, NAN);
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.TakeLogData logType(8) abgewiesen"));
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.TakeLogData logType(-1) abgewiesen"));
  EXPECT_EQ(Ask("127.0.0.25", "CONNECT " + r.Endpoint() + " MODE=USERLOG1"),
            "ERR mode not available: MODE=USERLOG1");
  EXPECT_FALSE(log.Contains("TTavro_TcpServer.TakeLogData(1): f"));
  server.SetDebugLog(true);
  server.TakeLogData("f2", 1, NAN);
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.TakeLogData(1): f2"));
}

// A receiver that stops reading: its writer runs into the send time-out,
// the client fails and is dropped with the next line of its mode; the
// report thread never waits for it, and the other clients go on.
TEST_F(TcpServerFeedTest, ReceiverThatStopsReadingIsDropped) {
  SilentReceiver stuck("127.0.0.26");
  DataReceiver fine("127.0.0.27");
  ASSERT_EQ(Ask("127.0.0.26", "CONNECT " + stuck.Endpoint()), "OK");
  ASSERT_EQ(Ask("127.0.0.27", "CONNECT " + fine.Endpoint()), "OK");
  // More than the kernel can hold for the stuck receiver (our socket's send
  // buffer at its largest; the receiver keeps its own small) goes out at
  // once, however slowly this runs; then its writer's send time-out fails
  // it, and the next feed drops it.
  const std::string filler(16384, 'y');
  const size_t enough = LargestSendBuffer() + (1u << 20);
  int fed = 0;
  for (size_t sent = 0; sent < enough && server.ClientCount() == 2; sent += filler.size())
    server.TakeDllData("1000;" + std::to_string(fed++) + filler);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        if (server.ClientCount() == 2) server.TakeDllData("1000;" + std::to_string(fed++));
        return server.ClientCount() == 1;
      },
      120000));
  EXPECT_TRUE(log.Contains("TcpServer.TakeDllData: lösche Client TcpDataClient: Peer=" + stuck.Endpoint()));
  EXPECT_TRUE(log.Contains("TcpServer.SendData meldet SocketError(11)"));
  EXPECT_EQ(Ask("127.0.0.26", "TRYBABY " + stuck.Endpoint()), "Unknown client: " + stuck.Endpoint());
  EXPECT_EQ(Ask("127.0.0.27", "TRYBABY " + fine.Endpoint()), "OK");
  ASSERT_TRUE(fine.WaitLines(0, static_cast<size_t>(fed)));
  EXPECT_EQ(fine.Get(0).Lines.back().substr(0, 5 + std::to_string(fed - 1).size()),
            "1000;" + std::to_string(fed - 1));
}

TEST_F(TcpServerFeedTest, ArchiveReplaysTheHourFromTheStartTime) {
  const double hour = EncodeDateTime({2025, 1, 1, 10, 0, 0, 0});
  const double minute = 1.0 / 1440;
  std::string file;
  std::vector<TStoreDataRecord> records;
  for (int m = 0; m < 4; ++m) {
    records.push_back(
        {hour + m * minute, hour + (m + 1) * minute, std::string("\x02") + "m" + std::to_string(m)});
    file += EncodeStoreRecord(records.back());
  }
  const std::string folder = server.StorePath() + "MeasuringData_Archive/";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "20250101_100000.dat", std::ios::binary) << file;

  DataReceiver r("127.0.0.28", true);
  EXPECT_EQ(Ask("127.0.0.28", "GETDATA " + r.Endpoint() + " 20250101_100000"),
            "ERR unknown client: " + r.Endpoint());
  ASSERT_EQ(Ask("127.0.0.28", "ARCHIVE " + r.Endpoint() + " 20250101_100000"), "OK");
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.DoArchive: start="));
  EXPECT_TRUE(log.Contains("Mode=FF"));
  // From 10:02:30: records ending before it are left out.
  ASSERT_EQ(Ask("127.0.0.28", "GETDATA " + r.Endpoint() + " 20250101_100230"), "OK");
  ASSERT_TRUE(r.WaitRecords(0, 2));
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.SendArchive ignore record "));
  ASSERT_EQ(Ask("127.0.0.28", "GETDATA " + r.Endpoint() + " 20250101_100000"), "OK");
  ASSERT_TRUE(r.WaitRecords(0, 6));
  const auto got = r.Get(0);
  EXPECT_EQ(got.Auth, "AUTH=Zq7-Lmw-Noder");
  const std::vector<std::string> expected = {"\x02m2", "\x02m3", "\x02m0", "\x02m1", "\x02m2", "\x02m3"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got.Records[i].Data, expected[i]) << i;
  EXPECT_EQ(got.Records[0].StartTime, records[2].StartTime);
  EXPECT_EQ(got.Records[0].EndTime, records[2].EndTime);

  // A cut hour file is not replayed at all.
  std::ofstream(folder + "20250101_110000.dat", std::ios::binary) << file.substr(0, file.size() - 1);
  EXPECT_EQ(Ask("127.0.0.28", "GETDATA " + r.Endpoint() + " 20250101_110000"),
            "ERR sending archive data failed: Can't read archive file " + folder + "20250101_110000.dat");
  EXPECT_EQ(Ask("127.0.0.28", "DISCONN " + r.Endpoint()), "OK");
}

TEST_F(TcpServerFeedTest, ApplicationDataQueueHoldsAHundredAndOneTexts) {
  DataReceiver r("127.0.0.29");
  RequestClient c("127.0.0.29", server.Port());
  ASSERT_EQ(c.Ask("CONNECT " + r.Endpoint()), "OK");
  for (int i = 0; i < 101; ++i) ASSERT_EQ(c.Ask("APPDATA " + r.Endpoint() + " t" + std::to_string(i)), "OK");
  EXPECT_EQ(c.Ask("APPDATA " + r.Endpoint() + " t101"), "ERR: Too many strings");
  EXPECT_EQ(server.GetAppData(), "t0");
  EXPECT_EQ(server.GetAppData(), "t1");
  EXPECT_EQ(c.Ask("APPDATA " + r.Endpoint() + " again"), "OK");
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.GetAppData t0"));
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.AddAppData t0"));

  // An own handler answers; one that declines leaves the text to the queue.
  std::vector<std::string> seen;
  int tag = 0;
  server.SetOnAppData(
      [&](void* data, const std::string& text, std::string& answer) {
        EXPECT_EQ(data, &tag);
        seen.push_back(text);
        if (text == "pass") return false;
        answer = "HANDLED " + text;
        return true;
      },
      &tag);
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.SetOnAppData user defined handling"));
  EXPECT_EQ(c.Ask("APPDATA " + r.Endpoint() + " mine"), "HANDLED mine");
  EXPECT_EQ(c.Ask("APPDATA " + r.Endpoint() + " pass"), "OK");
  EXPECT_EQ(c.Ask("APPDATA " + r.Endpoint() + " pass"), "ERR: Too many strings");
  EXPECT_EQ(seen, (std::vector<std::string>{"mine", "pass", "pass"}));
  server.SetOnAppData(nullptr, nullptr);
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.SetOnAppData default handling"));
}

TEST_F(TcpServerFeedTest, StoredReportsCanBeServedAsArchive) {
  ManualClock clock(EncodeDateTime({2025, 1, 1, 9, 59, 30, 0}));
  ScopedClock scoped(clock);
  server.SetStorageEnabled(true);
  EXPECT_TRUE(log.Contains("TTavro_TcpServer.SetStorageEnabled True"));
  server.StoreData("raw 1");
  clock.AdvanceMs(31000);  // 10:00:01: the 09:59 minute is saved and closes the 09:00 hour
  server.StoreData("raw 2");
  server.SetStorageEnabled(false);
  server.StoreData("ignored");

  DataReceiver r("127.0.0.30", true);
  ASSERT_EQ(Ask("127.0.0.30", "ARCHIVE " + r.Endpoint() + " 20250101_090000"), "OK");
  ASSERT_EQ(Ask("127.0.0.30", "GETDATA " + r.Endpoint() + " 20250101_090000"), "OK");
  ASSERT_TRUE(r.WaitRecords(0, 1));
  const auto got = r.Get(0);
  EXPECT_EQ(got.Records[0].StartTime, EncodeDateTime({2025, 1, 1, 9, 59, 30, 0}));
  EXPECT_EQ(got.Records[0].Data, "\x05raw 1\x05raw 2");
}

}  // namespace
}  // namespace zrv::testing
