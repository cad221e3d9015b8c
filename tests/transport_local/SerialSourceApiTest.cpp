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

  SerialTestFolder folder;
  EspPeer peer;
};

TEST_F(SerialSourceApi, EspCounterOpensAndDeliversItsReports) {
  peer.SetPreamble("abcd");  // line noise ahead of the first frame
  std::string list;
  ASSERT_EQ(Multi_EnumerateDevices(list, kEnumSerial), 0);
  ASSERT_NE(list.find(folder.PortPath()), std::string::npos) << list;

  const int32_t id = Multi_CreateSource();
  std::string buffer = folder.PortPath();
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk) << buffer;
  const std::string readHardFeature{"\x85\x45\x69\x05", 4};
  EXPECT_TRUE(peer.WaitCommand(readHardFeature));  // the device's own, once it knows the peer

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

}  // namespace
}  // namespace zrv
