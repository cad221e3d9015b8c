// The report device reads what the simulator writes: a frame stream from the
// simulator's own generators, fed to the report device split at every
// position, on the text and the record path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/LogCapture.h"
#include "device/Tavro_Report.h"
#include "fakes/FakeDevice.h"
#include "foundation/Clock.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Commands.h"
#include "transport_local/Tavro_SimulFrames.h"

namespace zrv {
namespace {

// Time stamps, measurement data, a version answer and a header change, as
// the simulator sends them.
std::string SimulatorStream(int32_t logId) {
  std::string stream;
  TTavro_CommandInterpreter interpreter(logId);
  TTavro_SimulFrames frames(
      interpreter, [&stream](std::string_view, const std::string& frame, bool) { stream += frame; }, 7);
  frames.BuildFrames(0, 9);
  frames.GenerateTimeStamp();
  frames.GenerateData(0, 9, 1000);
  EXPECT_TRUE(interpreter.CheckCommand("\x01"));
  frames.GenerateTimeStamp();
  frames.GenerateData(0, 9, 1000);
  frames.Generate7020(2, 9);
  frames.GenerateData(2, 9, 1000);
  return stream;
}

class SimulatorReportPath : public ::testing::Test {
 protected:
  void Make() {
    rd.reset();
    dev = std::make_unique<FakeDevice>(Tavro_Simul, log.Id());
    dev->SetDemoData(true);
    rd = std::make_unique<TTavro_ReportDevice>(dev.get());
  }

  ManualClock clock;
  ScopedClock scoped{clock};
  LogCapture log;
  LogCapture stream;
  std::unique_ptr<FakeDevice> dev;
  std::unique_ptr<TTavro_ReportDevice> rd;
};

TEST_F(SimulatorReportPath, EveryFrameArrivesOnBothPathsWhereverTheStreamIsCut) {
  const std::string bytes = SimulatorStream(log.Id());
  const std::vector<simtest::TSimFrame> frames = simtest::ParseFrames(bytes);
  ASSERT_GE(frames.size(), 6u);
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // Text path: report id and payload of every frame, in order.
    Make();
    std::vector<std::string> texts;
    for (const std::string& part : {bytes.substr(0, cut), bytes.substr(cut)}) {
      dev->Feed(part);
      for (int i = 0; i < 50; ++i) {
        std::string s;
        ASSERT_EQ(rd->GetReport(s), Tavro_No_Err) << s;
        if (s.empty()) break;
        texts.push_back(s);
      }
    }
    ASSERT_EQ(texts.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string id{static_cast<char>(frames[i].Id >> 8), static_cast<char>(frames[i].Id & 0xFF)};
      EXPECT_EQ(texts[i], id + frames[i].Payload) << i;
    }

    // Record path: kind, id and values of every frame.
    Make();
    std::vector<TTavro_ReportStruct> records;
    for (const std::string& part : {bytes.substr(0, cut), bytes.substr(cut)}) {
      dev->Feed(part);
      for (int i = 0; i < 50; ++i) {
        TTavro_ReportStruct r;
        rd->GetReportStruct(r);
        ASSERT_NE(r.GetKind(), TTavro_ReportKind::Error) << r.GetErrorText();
        if (r.GetKind() == TTavro_ReportKind::None) break;
        records.push_back(r);
      }
    }
    ASSERT_EQ(records.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(records[i].GetReportId(), frames[i].Id) << i;
      if (frames[i].Values) {
        ASSERT_EQ(records[i].GetKind(), TTavro_ReportKind::Double) << i;
        ASSERT_EQ(records[i].GetValueCount(), static_cast<int>(frames[i].Doubles.size())) << i;
        for (size_t k = 0; k < frames[i].Doubles.size(); ++k)
          EXPECT_EQ(records[i].GetDoubles()[k], frames[i].Doubles[k]) << i;
      } else {
        EXPECT_EQ(records[i].GetKind(), TTavro_ReportKind::Message) << i;
      }
    }
  }
  // The version answer set the feature word; the device time is the second
  // time stamp (200 ms) plus one interval for the second measurement after it.
  EXPECT_EQ(rd->GetHardFeature() & 0x4001, 0x4001);
  EXPECT_EQ(rd->GetDeviceMs(), 1200);
}

}  // namespace
}  // namespace zrv
