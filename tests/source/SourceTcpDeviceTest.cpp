// A "TCP:" source fed by another instance's TCP server in the same process:
// report lines come out of the source as the serving source delivered them,
// the kept 7901 / 7902 lines first; closing sends DISCONN; commands are
// refused; the serving side's end closes the source after the silence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "source/SourceTestSupport.h"
#include "transport_net/StoreDataRecord.h"
#include "transport_net/Tavro_TcpServer.h"
#include "transport_net/TcpReceiverTestSupport.h"

namespace zrv::testing {
namespace {

class SourceTcpDevice : public SourceFixture {
 protected:
  SourceTcpDevice() {
    RegisterTransportDevices(host.Registry);
    server.SetStoreRoot(storeRoot.Path().string());
  }
  void SetUp() override {
    SourceFixture::SetUp();
    ASSERT_TRUE(server.StartServer(0));
  }
  ~SourceTcpDevice() override { source.reset(); }

  // The next report lines, waiting up to the bound for count of them.
  std::vector<std::string> Lines(size_t count) {
    std::vector<std::string> lines;
    test::WaitUntil([&] {
      std::string line;
      int64_t ms = -1;
      const Tavro_Result r = source->GetReport(line, ms);
      if (r == Tavro_No_Err && !line.empty()) lines.push_back(line);
      return lines.size() >= count;
    });
    return lines;
  }

  ScopedReceiverTimings timings{LoopbackTimings()};
  TempFolder storeRoot;
  TTavro_TcpServer server{-1};
};

TEST_F(SourceTcpDevice, ReportLinesOfAnotherInstanceComeOutOfTheSource) {
  server.TakeDllData("7901;kept version");
  server.TakeDllData("7902;kept fhr");
  ASSERT_EQ(Open("TCP:127.0.0.1:" + std::to_string(server.Port())), Tavro_No_Err) << source->GetErrorText();
  EXPECT_EQ(server.ClientCount(), 1u);
  server.TakeDllData("8000;1;2;3");
  server.TakeDllData("4001");  // an FPGA phase report in byte form, without phases
  server.TakeDllData("7F21: Read error on Network. Data lost!");
  EXPECT_EQ(Lines(5), (std::vector<std::string>{"7901;kept version", "7902;kept fhr", "8000;1;2;3", "4000",
                                                "7F21: Read error on Network. Data lost!"}));
  source->CloseConnection();
  EXPECT_TRUE(test::WaitUntil([&] { return server.ClientCount() == 0; }));
  EXPECT_TRUE(Logged("TcpReceiver.StopData successful"));
}

TEST_F(SourceTcpDevice, QuietFeedIsCheckedAndTheServingSidesEndClosesTheDevice) {
  TTavro_TcpReceiverTimings t = LoopbackTimings();
  t.ReceiveTimeoutMs = 50;
  ScopedReceiverTimings quick(t);
  ASSERT_EQ(Open("TCP:127.0.0.1:" + std::to_string(server.Port())), Tavro_No_Err) << source->GetErrorText();
  std::string line;
  int64_t ms = -1;
  // No lines for a while: the serving side still knows the receiver.
  ASSERT_TRUE(test::WaitUntil([&] {
    EXPECT_EQ(source->GetReport(line, ms), Tavro_No_Err);
    return Logged("##### RecoverFromTCPError END, Verbindung besteht noch #####");
  }));
  EXPECT_TRUE(Logged("TRYBABY 127.0.0.1:"));

  ASSERT_TRUE(server.StopServer());
  Tavro_Result seen = Tavro_No_Err;
  ASSERT_TRUE(test::WaitUntil([&] {
    const Tavro_Result r = source->GetReport(line, ms);
    if (r != Tavro_No_Err) {
      seen = r;
      EXPECT_EQ(line, "TCP-Server has closed");
    }
    return Logged("TTavro_TcpDevice.CheckDeviceClosed: close connection");
  }));
  EXPECT_EQ(seen, Tavro_Err_ServerDown);
}

TEST_F(SourceTcpDevice, ArchiveSourceAsksForTheStoredHour) {
  const std::string text =
      "ARCHIVE:127.0.0.1:" + std::to_string(server.Port()) + " 20250101_090000;20250101_100000";
  EXPECT_EQ(Open(text), Tavro_Err_RequestDenied);
  EXPECT_EQ(source->GetErrorText().rfind("Request ARCHIVE 127.0.0.1:", 0), 0u) << source->GetErrorText();
  EXPECT_TRUE(source->GetErrorText().ends_with(" 20250101_090000 failed: ERR no archive data"))
      << source->GetErrorText();

  const std::string folder = server.StorePath() + "MeasuringData_Archive/";
  std::filesystem::create_directories(folder);
  const double hour = EncodeDateTime({2025, 1, 1, 9, 0, 0, 0});
  std::ofstream(folder + "20250101_090000.dat", std::ios::binary)
      << EncodeStoreRecord({hour, hour + 1.0 / 1440, "\x02m0"});
  ASSERT_EQ(Open(text), Tavro_No_Err) << source->GetErrorText();
  EXPECT_EQ(server.ClientCount(), 1u);
  source->CloseConnection();
  EXPECT_TRUE(test::WaitUntil([&] { return server.ClientCount() == 0; }));
}

}  // namespace
}  // namespace zrv::testing
