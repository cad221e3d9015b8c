// Two "DemoData" counters at 1 ms on the real source API and simulator, each
// paced cycle by cycle on a pacer of its own, write one log of different
// devices: from its first line on, every line carries its own device time
// and the values of that millisecond of both sources.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "logging/DemoCounterTestSupport.h"
#include "logging/ZrvSamplerTestSupport.h"
#include "sessions/SimulatedSourceTestSupport.h"

namespace zrv::testing {
namespace {

constexpr auto kStd = TLogStringClass::Standard;
constexpr uint32_t kFreq = 1u << 1;
constexpr std::size_t kWidth = 22;

class ZrvSamplerDemoLog : public ZrvSamplerTest {
 protected:
  void SetUp() override {
    ZrvSamplerTest::SetUp();
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    Gathera_Finalize();
    Multi_SetReceiveEvent(&event, false);
    // Each simulator on its own pacer, so that both run the same cycles.
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, [this](const TSourceDeviceParams& p) {
      auto creator = PacedSimulatorCreator(pacers.at(created++), 5);
      return creator(p);
    });
  }
  void TearDown() override {
    SetMultiSamplerLink(nullptr);
    for (auto& d : demos) d->CloseDevice(true);
    demos.clear();
    RemoveSimulator();
    SetLogDiskFreePercentFunc(nullptr);
    ZrvSamplerTest::TearDown();
  }
  // Runs n cycles of both simulators, the manual clock going on with the
  // time each cycle waited for (reports are stamped when they are read from
  // the device), and hands every report to the sampler.
  void Run(int n) {
    for (int k = 0; k < n; ++k) {
      for (auto& pacer : pacers) pacer->Run(1);
      const std::vector<uint32_t> waits = pacers.front()->TakeWaits();
      pacers.back()->TakeWaits();
      if (!waits.empty()) clock.AdvanceMs(waits.back());
    }
    for (auto& d : demos) {
      while (d->GetReport()) {
      }
    }
  }

  TTavro_Event event{"ReceiveEvent"};
  std::vector<std::shared_ptr<simtest::TStepPacer>> pacers{std::make_shared<simtest::TStepPacer>(),
                                                           std::make_shared<simtest::TStepPacer>()};
  std::size_t created = 0;
  std::vector<std::shared_ptr<TDemoCounterSession>> demos;
};

TEST_F(ZrvSamplerDemoLog, EveryLineCarriesItsOwnTimeFromTheFirstOn) {
  MakeSampler("", 100000);
  for (uint32_t i = 0; i < 2; ++i) {
    auto demo = std::make_shared<TDemoCounterSession>(logId, i, settings, nullptr, events);
    demo->Serial = 1001 + i;
    demo->SetIntervalMs(1);
    // The value field is the report's device time.
    demo->Strings = [](const std::string&, int64_t ms) {
      TMultiSamplerStrings s;
      s[0] = "1";
      s[1] = Fields(kWidth, {std::to_string(ms)});
      return s;
    };
    demo->DataPrefix = "0000;";  // phase at 1 ms
    demo->SetOpenParams("DemoData", 8, 0xFFFF00, "");
    demos.push_back(demo);
    sources.push_back(demo);
  }
  HandOver();
  AddLog({{0, kFreq, kStd, false, {1}}, {1, kFreq, kStd, false, {1}}}, "log", false, false, true);
  SetMultiSamplerLink(std::shared_ptr<IMultiSamplerLink>(sampler.get(), [](IMultiSamplerLink*) {}));
  for (auto& d : demos) {
    ASSERT_EQ(d->OpenDevice(), "");
    ASSERT_TRUE(d->SendCommand(std::string(1, '\x20')));  // 1 ms, from the next 1 s grid point
    sampler->SetSessionStartUTC(static_cast<int32_t>(d->GetIndex()), false, 0, Noon());
  }
  // 1 s at the start interval, then 300 ms at 1 ms, through three time
  // stamps. The log starts with the first report at 1 ms.
  Run(10);
  for (int k = 0; k < 3; ++k) Run(100);

  std::vector<int64_t> a, b;
  for (const std::string& line : Lines()) {
    const std::size_t first = line.find(" 1 ");
    ASSERT_NE(first, std::string::npos) << line;
    a.push_back(std::stoll(line.substr(first + 2, kWidth)));
    b.push_back(std::stoll(line.substr(first + 2 + kWidth + 2, kWidth)));
  }
  ASSERT_GE(a.size(), 290u) << ::testing::PrintToString(Lines()) << " queued "
                            << sampler->GetMultiSession(0, false)->GetReportCount(kStd) << "/"
                            << sampler->GetMultiSession(1, false)->GetReportCount(kStd);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i], a[i]) << "line " << i << ": the other source's value of another millisecond";
    if (i > 0) {
      EXPECT_EQ(a[i] - a[i - 1], 1) << "line " << i << " does not follow the line before";
    }
  }
}

}  // namespace
}  // namespace zrv::testing
