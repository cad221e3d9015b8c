// The instrument session on the real source API with the transport devices
// of this build: a "DemoData" source (the built-in simulator) opened,
// commanded, closed and opened again; the source's diagnostic log in the
// session's folder; and the local TCP server, which this build cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "sessions/TavroSessionTestSupport.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"

namespace zrv {
namespace {

using testing::TEventLog;
using testing::TTestTavroSession;

class TavroSessionSourceTest : public testing::TavroSessionTest {
 protected:
  void SetUp() override {
    // Loggers write a last line through the clock at process end.
    (void)GetClock();
    TavroSessionTest::SetUp();
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
  }
  void TearDown() override {
    session.reset();
    Gathera_Finalize();
    TavroSessionTest::TearDown();
  }

  void MakeRealSession() {
    session = std::make_unique<TTestTavroSession>(logId, 2, LoadSettings(""), nullptr, events);
    events->Take();
  }

  std::unique_ptr<TTestTavroSession> session;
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

TEST_F(TavroSessionSourceTest, LocalServerOfThisBuildIsReportedAsNotAvailable) {
  MakeRealSession();
  EXPECT_TRUE(session->SetLocalTcpServer(true, 0));
  EXPECT_FALSE(session->GetChecked());
  EXPECT_EQ(events->Take(),
            (std::vector<std::string>{"StoreLocalServer False",
                                      "E81:Local TPC Server Error: TCP server not available in this build"}));
  EXPECT_TRUE(session->GetRunLocalTcpServer()) << "the wish stays for the next start";
}

}  // namespace
}  // namespace zrv
