// The counter session on the real source API with the built-in simulator:
// "DemoData" opened with and without the ClearBuffer option, the start-up
// and demo commands taken by the simulator, and its version report.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "sessions/CounterSessionTestSupport.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"

namespace zrv {
namespace {

using testing::TEventLog;
using Events = std::vector<std::string>;

// The real source API, with the commands recorded on their way.
class RecordingRealApi : public TTavro_SourceApi {
 public:
  explicit RecordingRealApi(std::shared_ptr<TEventLog> log) : log_(std::move(log)) {}
  TMultiResultCode Multi_SendCommand(int32_t id, std::string& buffer) override {
    log_->Add("Send " + StrToHex(buffer));
    return TTavro_SourceApi::Multi_SendCommand(id, buffer);
  }

 private:
  std::shared_ptr<TEventLog> log_;
};

class CounterSessionSourceTest : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    (void)GetClock();
    CounterSessionTest::SetUp();
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
  }
  void TearDown() override {
    Gathera_Finalize();
    CounterSessionTest::TearDown();
  }

  // Reads records until one with reportId arrives; false after 10 s.
  static bool WaitForReport(int32_t multiID, int32_t reportId, std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      TTavro_ReportStruct report;
      Multi_GetReportStruct(report, multiID);
      if (report.GetKind() == TTavro_ReportKind::None) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (report.GetReportId() == reportId) {
        text = report.GetMessageText();
        return true;
      }
    }
    return false;
  }
};

TEST_F(CounterSessionSourceTest, DemoDataOpensWithAndWithoutClearBuffer) {
  for (const bool clearBuffer : {false, true}) {
    SCOPED_TRACE(clearBuffer ? "ClearBuffer" : "plain");
    auto api = std::make_shared<RecordingRealApi>(events);
    auto session = std::make_unique<testing::TTestCounterSession>(logId, 0, settings, api, events);
    session->SetKeyPrefixValue("Session_0_");
    session->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
    session->SetClearBuffer(clearBuffer);
    events->Take();

    ASSERT_EQ(session->OpenDevice(), "");
    EXPECT_TRUE(session->IsOpened());
    EXPECT_FALSE(session->GetClearBuffer()) << "the simulator has no buffer to clear";
    EXPECT_FALSE(session->GetWaitBufferCleared());
    EXPECT_FALSE(session->GetWaitFHRData());
    EXPECT_TRUE(session->GetQMJData()->GetAddLogStrings());
    // Every command reached the simulator: no refusal among the messages.
    EXPECT_EQ(events->Take(), (Events{"I71:Connected to: DemoData", "Notify nil", "Send 01", "Send 34",
                                      "Send 41", "Send 29"}));
    std::string version;
    ASSERT_TRUE(WaitForReport(session->GetMultiID(), 0x7001, version));
    EXPECT_NE(version.find("Simulator"), std::string::npos) << version;

    session->CloseDevice(true);
    EXPECT_FALSE(session->IsOpened());
    session.reset();
    events->Take();
  }
}

}  // namespace
}  // namespace zrv
