// Report retrieval of recorded files: the replay is paced by the interval of
// each measurement with " WAIT_INTERVAL", slowly until the first time stamp
// without it, and a file that loops never leaves its first data-rate check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/SourceRetrievalTestSupport.h"
#include "transport_local/Tavro_FileDevices.h"

namespace zrv::testing {
namespace {

class SourceRetrievalReplay : public RetrievalFixture {
 protected:
  SourceRetrievalReplay() {
    for (int k = 0; k < kSourceDeviceKinds; ++k)
      host.Registry.Register(static_cast<TSourceDeviceKind>(k), nullptr);
    RegisterTransportDevices(host.Registry);
  }
  ~SourceRetrievalReplay() override { source.reset(); }

  std::string Recording(const std::vector<std::string>& lines) {
    std::string content;
    for (const std::string& l : lines) content += l + "\r\n";
    return folder.File("20240101_120000_A_Tavro_ReportData.txt", content);
  }
  TTavro_FileDeviceItem* Replay() {
    return dynamic_cast<TTavro_FileDeviceItem*>(source->GetActualDevice()->GetDevice());
  }
};

TEST_F(SourceRetrievalReplay, WaitIntervalPausesByTheIntervalOfEachMeasurement) {
  const std::string file = Recording({"7015; 1", "0300; 1.5; 2.5", "0300; 1.5; 2.5", "7015; 2"});
  ASSERT_EQ(Open(file + " WAIT_INTERVAL"), Tavro_No_Err) << source->GetErrorText();
  TTavro_FileDeviceItem* replay = Replay();
  ASSERT_NE(replay, nullptr);
  EXPECT_EQ(Line(), "7015; 1");
  EXPECT_EQ(replay->GetRemainingWaitMs(), 0u);
  EXPECT_EQ(Line(), "0300; 1.5; 2.5");
  EXPECT_EQ(replay->GetRemainingWaitMs(), 10u);
  // Nothing comes during the pause.
  EXPECT_EQ(Line(), "");
  clock.AdvanceMs(10);
  EXPECT_EQ(Line(), "0300; 1.5; 2.5");
  clock.AdvanceMs(10);
  EXPECT_EQ(Line(), "7015; 2");
  EXPECT_TRUE(Logged("FileDevice.SetWaitMs 10"));
}

TEST_F(SourceRetrievalReplay, WithoutWaitIntervalOnlyTheStartBeforeATimeStampIsSlow) {
  const std::string file = Recording({"0900; 1.5", "0900; 1.5", "7015; 1", "0900; 1.5", "0900; 1.5"});
  ASSERT_EQ(Open(file), Tavro_No_Err) << source->GetErrorText();
  TTavro_FileDeviceItem* replay = Replay();
  ASSERT_NE(replay, nullptr);
  EXPECT_EQ(Line(), "0900; 1.5");
  EXPECT_EQ(replay->GetRemainingWaitMs(), 200u);
  EXPECT_EQ(Line(), "");
  clock.AdvanceMs(200);
  EXPECT_EQ(Line(), "0900; 1.5");
  clock.AdvanceMs(200);
  EXPECT_EQ(Line(), "7015; 1");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"0900; 1.5", "0900; 1.5", "File " + file + " EOF reached"}));

  // The record path paces the same way.
  ASSERT_EQ(Open(file), Tavro_No_Err) << source->GetErrorText();
  EXPECT_EQ(Record().GetReportId(), 0x0900);
  EXPECT_EQ(Replay()->GetRemainingWaitMs(), 200u);
}

TEST_F(SourceRetrievalReplay, ALoopingFileKeepsItsFirstCheck) {
  // 1 s data with a missing measurement at every second stamp.
  const std::string file = Recording({"0900; 1.5", "7015; 1", "7015; 2", "0900; 1.5", "7015; 3"});
  ASSERT_EQ(Open(file + " LOOP_FOR_EVER"), Tavro_No_Err) << source->GetErrorText();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) {
      clock.AdvanceMs(200);
      EXPECT_FALSE(Line().starts_with("7F22")) << round;
    }
  }
  EXPECT_TRUE(source->GetFirstCheckFlag());
  EXPECT_TRUE(Logged("CheckDataPerSecondCounter: FileData with LoopForEver -> NO reset"));

  // The same file played once reports it.
  ASSERT_EQ(Open(file), Tavro_No_Err) << source->GetErrorText();
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i) {
    clock.AdvanceMs(200);
    lines.push_back(Line());
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "7F22: Measurement missing: expected 1, found 0"),
            lines.end())
      << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace zrv::testing
