// "DemoData" from the connection string to decoded report lines: the
// factory opens the simulator, the report device cuts its frames, the
// decoders turn them into lines through the source, and commands sent
// through the source change what the simulator sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/Tavro_Report.h"
#include "device/Tavro_ReportDecoders.h"
#include "foundation/Clock.h"
#include "source/SourceTestSupport.h"
#include "transport_local/Tavro_Commands.h"
#include "transport_local/Tavro_SimulFrames.h"

namespace zrv::testing {
namespace {

// The simulator's frames and command interpreter on a device whose ticks
// the test drives, so that every frame is known.
class SteppedSimulator : public FakeDevice {
 public:
  explicit SteppedSimulator(const TSourceDeviceParams& p)
      : FakeDevice(Tavro_Simul, p.LogId, p.ReceiveEvent, p.ResetEventWhenEmpty, p.MultiID),
        FInterpreter(p.LogId),
        FFrames(
            FInterpreter, [this](std::string_view, const std::string& frame, bool) { Feed(frame); }, 7) {
    SetDemoData(true);
    FFrames.BuildFrames(FMode, FRate);
  }

  bool DeviceWrite(const std::string& data) override {
    FakeDevice::DeviceWrite(data);
    if (!FInterpreter.CheckCommand(data)) return true;
    uint8_t rate = 0;
    uint32_t intervalMs = 0;
    if (FInterpreter.TakeRateRequest(rate, intervalMs)) {
      FRate = rate;
      FIntervalMs = intervalMs;
      FFrames.Generate7020(FMode, FRate);
    }
    uint8_t mode = 0;
    if (FInterpreter.TakeModeRequest(mode)) {
      FMode = mode;
      FFrames.Generate7020(FMode, FRate);
    }
    return true;
  }

  // One time stamp and one measurement.
  void Tick() {
    FFrames.GenerateTimeStamp();
    FFrames.GenerateData(FMode, FRate, FIntervalMs);
  }

 private:
  TTavro_CommandInterpreter FInterpreter;
  TTavro_SimulFrames FFrames;
  uint8_t FMode = 0;
  uint8_t FRate = 9;
  uint32_t FIntervalMs = 1000;
};

class DemoDataEndToEnd : public SourceFixture {
 protected:
  void SetUp() override {
    SourceFixture::SetUp();
    host.Registry.Register(TSourceDeviceKind::Simulator, [this](const TSourceDeviceParams& p) {
      TSourceDeviceResult r;
      auto device = std::make_unique<SteppedSimulator>(p);
      simulator = device.get();
      r.Device = std::move(device);
      return r;
    });
  }

  // Every line the source delivers now, through the text path and the
  // simulator's decoder.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (int guard = 0; guard < 100; ++guard) {
      std::string s;
      const Tavro_Result code = source->ProcessString(s);
      EXPECT_EQ(code, Tavro_No_Err) << s;
      if (s.empty()) {
        // A command step may have run instead of a read: one more try.
        source->ProcessString(s);
        if (s.empty()) break;
      }
      std::string line;
      ProcessDemoReport(line, *source, s);
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  ManualClock clock;
  ScopedClock scoped{clock};
  SteppedSimulator* simulator = nullptr;
};

TEST_F(DemoDataEndToEnd, OpensDeliversLinesAndTakesCommands) {
  source->SetDecimalSeparator(',');
  ASSERT_EQ(Open("DemoData USERID=2"), Tavro_No_Err) << source->GetErrorText();
  EXPECT_EQ(source->GetConnectionType(), Tavro_Simul);
  EXPECT_EQ(source->GetConnectionUserID(), 255);

  for (int i = 0; i < 10; ++i) simulator->Tick();
  std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  // Ten measurements of four channels around 10 MHz, with the source's
  // decimal separator, and the tenth 100 ms time stamp as one second.
  int data = 0;
  for (const std::string& l : lines) {
    if (l.rfind("0900;", 0) != 0) continue;
    ++data;
    EXPECT_EQ(std::count(l.begin(), l.end(), ';'), 4) << l;
    EXPECT_NE(l.find(','), std::string::npos) << l;
  }
  EXPECT_EQ(data, 10);
  EXPECT_TRUE(Has(lines, "7015; 1")) << ::testing::PrintToString(lines);
  EXPECT_EQ(source->DecoderState().DataHeader, 0x0900u);
  EXPECT_TRUE(source->DecoderState().FirstTimestampReceived);

  // The version request and a new interval go through the source's gate to
  // the simulator, which answers in its stream.
  std::string version = "\x01";
  EXPECT_EQ(source->SendCommand(version), Tavro_No_Err) << version;
  Lines();
  simulator->Tick();
  lines = Lines();
  EXPECT_TRUE(Has(lines, "7001")) << ::testing::PrintToString(lines);
  EXPECT_NE(source->GetHardFeature(), 0);

  std::string interval(1, '\x26');  // 100 ms
  EXPECT_EQ(source->SendCommand(interval), Tavro_No_Err) << interval;
  Lines();
  simulator->Tick();
  lines = Lines();
  EXPECT_TRUE(Has(lines, "7020")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "0600;")) << ::testing::PrintToString(lines);
  EXPECT_EQ(source->DecoderState().DataHeader, 0x0600u);

  source->CloseConnection();
  EXPECT_FALSE(source->HasDevice());
  std::string cmd = "\x01";
  EXPECT_EQ(source->SendCommand(cmd), Tavro_CmdIgnored);
}

}  // namespace
}  // namespace zrv::testing
