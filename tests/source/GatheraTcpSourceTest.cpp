// The source API over a "TCP:" source: another instance's TCP server in the
// same process serves report lines, the API hands them out by source
// number, and closing the connection sends DISCONN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/GatheraTestSupport.h"
#include "transport_net/Tavro_TcpDevice.h"
#include "transport_net/Tavro_TcpServer.h"
#include "transport_net/TcpReceiverTestSupport.h"

namespace zrv::gathera_test {
namespace {

using testing::LoopbackTimings;
using testing::ScopedReceiverTimings;

// Adds a real TCP device and a server in the same process to the base fixture, which supplies only
// the simulator kind.
class GatheraTcpSource : public GatheraFixture {
 protected:
  void SetUp() override {
    GatheraFixture::SetUp();
    SourceDeviceRegistry().Register(TSourceDeviceKind::TcpDevice, [](const TSourceDeviceParams& p) {
      TSourceDeviceResult result;
      result.Device = std::make_unique<TTavro_TcpDevice>(p.LogId, p.MultiID, p.ReceiveEvent,
                                                         p.ResetEventWhenEmpty, p.Host, p.Port);
      return result;
    });
    server.SetStoreRoot(storeRoot.Path());
    // Port 0 lets the system pick a free port, which the test then reads from server.Port().
    ASSERT_TRUE(server.StartServer(0));
  }
  void TearDown() override {
    // The base class finalizes the API first, so the sources are finished before the factory and,
    // later, the server go away.
    GatheraFixture::TearDown();
    SourceDeviceRegistry().Register(TSourceDeviceKind::TcpDevice, {});
  }

  ScopedReceiverTimings timings{LoopbackTimings()};
  TempDir storeRoot;
  // Declared last and so destroyed first, while its store folder still exists.
  TTavro_TcpServer server{-1};
};

TEST_F(GatheraTcpSource, ReportLinesOfAnotherInstanceThroughTheApi) {
  // Handed over before any client connects, yet it must arrive as the first line.
  server.TakeDllData("7901;kept version");
  const int32_t id = Multi_CreateSource();
  std::string buffer = "TCP:127.0.0.1:" + std::to_string(server.Port());
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk) << buffer;
  EXPECT_EQ(server.ClientCount(), 1u);
  EXPECT_GT(Multi_GetSerialNumber(id), TTavro_TcpDevice::kSerialNumberBase);
  server.TakeDllData("8000;1;2;3");
  server.TakeDllData("8000;4;5;6");
  std::vector<std::string> lines;
  ASSERT_TRUE(test::WaitUntil([&] {
    std::string text;
    int64_t ms = -1;
    // mrOk with an empty text means that nothing has arrived yet, so such polls are skipped.
    if (Multi_GetReportEx(id, text, ms) == mrOk && !text.empty()) lines.push_back(text);
    return lines.size() >= 3;
  }));
  EXPECT_EQ(lines, (std::vector<std::string>{"7901;kept version", "8000;1;2;3", "8000;4;5;6"}));
  Multi_CloseConnection(id);
  // The server notices the disconnect on its own time, hence the wait.
  EXPECT_TRUE(test::WaitUntil([&] { return server.ClientCount() == 0; }));
}

}  // namespace
}  // namespace zrv::gathera_test
