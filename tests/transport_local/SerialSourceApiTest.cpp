// An ESP counter on a serial line through the source API, as the program
// reaches it: the port enumerated, opened with Multi_OpenConnection (the
// registered serial device finds its peer during the user check) and its
// reports polled, while a pty pair carries the counter's QMJ2 stream.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SerialDeviceTestSupport.h"
#include "foundation/Tavro_ReportStruct.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"

namespace zrv {
namespace {

class SerialSourceApi : public ::testing::Test {
 protected:
  void SetUp() override {
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
    peer.SetLink(folder.PortPath());
  }
  void TearDown() override {
    Gathera_Finalize();
    for (int k = 0; k < kSourceDeviceKinds; ++k)
      SourceDeviceRegistry().Register(static_cast<TSourceDeviceKind>(k), nullptr);
  }

  // Polls the source (real time, bounded) until n reports came or one failed.
  static std::vector<std::string> Reports(int32_t id, size_t n, std::string& failure) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
    while (lines.size() < n && std::chrono::steady_clock::now() < deadline) {
      std::string text;
      int64_t ms = -1;
      if (Multi_GetReportEx(id, text, ms) != mrOk) {
        failure = text;
        break;
      }
      if (text.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      else
        lines.push_back(text);
    }
    return lines;
  }

  // Opens the enumerated port through the API; the source's number.
  int32_t OpenEsp() {
    std::string list;
    EXPECT_EQ(Multi_EnumerateDevices(list, kEnumSerial), 0);
    EXPECT_NE(list.find(folder.PortPath()), std::string::npos) << list;
    const int32_t id = Multi_CreateSource();
    std::string buffer = folder.PortPath();
    EXPECT_EQ(Multi_OpenConnection(id, buffer, false), mrOk) << buffer;
    const std::string readHardFeature{"\x85\x45\x69\x05", 4};
    EXPECT_TRUE(peer.WaitCommand(readHardFeature));  // the device's own, once it knows the peer
    return id;
  }

  SerialTestFolder folder;
  EspPeer peer;
};

TEST_F(SerialSourceApi, EspCounterOpensAndDeliversItsReports) {
  peer.SetPreamble("abcd");  // line noise ahead of the first frame
  const int32_t id = OpenEsp();

  std::string failure;
  const std::vector<std::string> lines = Reports(id, 5, failure);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(lines.size(), 5u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("7001VERSION GPL3 / # 0001E240 User 1 / QMJ-1.14", 0), 0u) << lines.front();
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("0100;", 0), 0u) << lines[i];  // measurements, no error reports

  Multi_CloseConnection(id);
}

// The record retrieval, as the counter sessions poll: the report read during
// the open check is the first record, not lost to the text retrieval.
TEST_F(SerialSourceApi, EspCounterRecordsStartWithItsVersion) {
  const int32_t id = OpenEsp();
  std::vector<TTavro_ReportStruct> records;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  while (records.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    TTavro_ReportStruct report;
    Multi_GetReportStruct(report, id);
    if (report.GetKind() == TTavro_ReportKind::None)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
      records.push_back(report);
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].GetReportId(), 0x7001);
  EXPECT_EQ(records[0].GetMessageText().rfind("7001VERSION GPL3 / # 0001E240 User 1 / QMJ-1.14", 0), 0u)
      << records[0].GetMessageText();
  for (size_t i = 1; i < records.size(); ++i) {
    const TTavro_ReportKind kind = records[i].GetKind();
    EXPECT_TRUE(kind != TTavro_ReportKind::Error && kind != TTavro_ReportKind::Message)
        << records[i].ToDebugText();  // measurements
  }
  Multi_CloseConnection(id);
}

}  // namespace
}  // namespace zrv
