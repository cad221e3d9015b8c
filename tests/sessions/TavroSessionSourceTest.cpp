// The instrument session on the real source API with the transport devices
// of this build: a "DemoData" source (the built-in simulator) opened,
// commanded, closed and opened again; the source's diagnostic log in the
// session's folder; and the local TCP server answering over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "sessions/TavroSessionTestSupport.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_net/TcpServerTestSupport.h"

namespace zrv {
namespace {

using testing::TEventLog;
using testing::TTestTavroSession;

class TavroSessionSourceTest : public testing::RealSourceApiTest<std::unique_ptr<TTestTavroSession>> {
 protected:
  void MakeRealSession() {
    session = std::make_unique<TTestTavroSession>(logId, 2, LoadSettings(""), nullptr, events);
    events->Take();
  }
};

TEST_F(TavroSessionSourceTest, DemoDataOpensTakesCommandsClosesAndOpensAgain) {
  MakeRealSession();
  EXPECT_EQ(session->GetMultiID(), Multi_SourceCount() - 1);
  session->SetOpenParams("DemoData", 8, 0xFFFF00, "");
  events->Take();

  ASSERT_EQ(session->OpenDevice(), "");
  EXPECT_TRUE(session->IsOpened());
  EXPECT_EQ(events->Take(), std::vector<std::string>{"I71:Connected to: DemoData"});
  EXPECT_TRUE(Multi_GetActualDevice(session->GetMultiID()));

  // The simulator takes an interval command; the API refuses an empty one
  // with its own text, and the device stays open.
  EXPECT_TRUE(session->SendCommand("\x29"));
  EXPECT_FALSE(session->SendCommand(""));
  EXPECT_EQ(events->Take(), std::vector<std::string>{"E76:Invalid command length = 0, valid: 1..127"});
  EXPECT_TRUE(session->IsOpened());

  session->CloseDevice(true);
  EXPECT_EQ(events->Take(),
            (std::vector<std::string>{"I71:Disconnect", "UpdateSession 2 False 12 ''", "Notify nil"}));
  EXPECT_FALSE(session->IsOpened());
  EXPECT_FALSE(Multi_GetActualDevice(session->GetMultiID()));

  ASSERT_EQ(session->OpenDevice(), "");
  EXPECT_TRUE(Multi_GetActualDevice(session->GetMultiID()));
  session->CloseDevice(true);
  EXPECT_FALSE(Multi_GetActualDevice(session->GetMultiID()));
}

TEST_F(TavroSessionSourceTest, AClosedSourceRefusesCommands) {
  MakeRealSession();
  EXPECT_FALSE(session->SendCommand("\x29"));
  const std::vector<std::string> e = events->Take();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].rfind("E76:", 0), 0u) << e[0];
  EXPECT_FALSE(session->IsOpened());
}

TEST_F(TavroSessionSourceTest, DiagnosticLogGoesIntoTheSessionsFolder) {
  MakeRealSession();
  const std::string folder = dir.File("debug");
  std::filesystem::create_directories(folder);
  ASSERT_EQ(session->SetDebugPath(folder), "");
  ASSERT_EQ(session->Debug(2), "");
  // A new file per switch: the name may carry the time of its start.
  const std::string file = Multi_GetDllLogFileName(session->GetMultiID());
  EXPECT_EQ(file.rfind(folder + "/Tavro_DLL_LOG_C", 0), 0u) << file;
  EXPECT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(session->Debug(0), "");
  EXPECT_EQ(session->GetDebugLog(), 0);
}

TEST_F(TavroSessionSourceTest, LocalServerRunsAndAnswersOverLoopback) {
  // The server's store root lies under HOME.
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", dir.Path().c_str(), 1);
  MakeRealSession();
  EXPECT_TRUE(session->SetLocalTcpServer(true, 0));
  EXPECT_TRUE(session->GetChecked());
  const uint16_t port = session->GetLocalTcpServerPort();
  EXPECT_NE(port, 0);
  EXPECT_EQ(events->Take(),
            (std::vector<std::string>{"StoreLocalServer True",
                                      "I82:Local TCP Server running on port " + std::to_string(port)}));
  {
    testing::RequestClient c("127.0.0.41", port);
    EXPECT_EQ(c.Ask("TRYBABY 127.0.0.41:1"), "Unknown client: 127.0.0.41:1");
  }
  session->StopLocalTcpServer();
  EXPECT_FALSE(session->GetChecked());
  EXPECT_TRUE(session->GetRunLocalTcpServer()) << "the wish stays for the next start";
  ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace zrv
