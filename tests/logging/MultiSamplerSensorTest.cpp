// A sensor source beside a counter in one log: the sensor session's store
// pushes its strings (device time -1) through the installed link, the log
// uses the sensor's newest reading for every line of the counter and keeps
// it until a newer one arrives.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "logging/MultiSamplerTestSupport.h"
#include "sessions/SensorTestSupport.h"

namespace zrv::testing {
namespace {

class MultiSamplerSensorSource : public SensorSessionTest {
 protected:
  // The base fixture's SetUp has to be called by hand, because an override replaces it.
  void SetUp() override {
    SensorSessionTest::SetUp();
    UseScripted(TSensorDeviceClass::Demo);
  }

  // Collects the lines of all files in the log folder. The order in which a directory is listed is
  // unspecified, so the result is in order only while the log stays in one file. A missing folder
  // throws.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("logs"))) {
      const std::string text = ReadText(e.path().string());
      std::size_t start = 0;
      // A line counts only when CR LF ends it; the step of 2 skips that pair. "x\r\ny" gives x
      // alone.
      for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
      }
    }
    return lines;
  }
};

TEST_F(MultiSamplerSensorSource, TheSensorsNewestReadingStandsBesideEveryCounterReport) {
  std::shared_ptr<TSensorSessionItem> sensor = MakeSession("DemoSensor");
  ASSERT_EQ(sensor->OpenDevice(), "");
  // The counter has index 1 and the sensor is read as source 0, although the list below names the
  // counter first. Pushes and columns go by index, not by place in that list.
  auto counter = MakeSource(logId, 1, settings);
  auto sampler = std::make_shared<TTestSampler>(logId);
  sampler->BaseUpdateSessionList({counter, sensor});
  auto def = std::make_unique<TLogDefinition>();
  // The counter comes first, so it is the main column and its reports set the pace of the lines.
  for (int32_t index : {1, 0}) {
    def->AddSimple(std::make_unique<TSimpleLogDefinition>(index, 1u, false, TLogStringClass::Standard,
                                                          TLogEnabledMatrix{}));
  }
  def->FileName = dir.File("logs/mixed.txt");
  def->Enabled = true;
  sampler->BaseAddDefinition(std::move(def));
  EXPECT_NE(sensor->GetSamplerLogTypes(), 0u) << "the rebuild asked the sensor's store for strings";
  // Installed before the first reading, since the sensor's strings reach the sampler only through
  // this link.
  SetMultiSamplerLink(sampler);

  device->Push({20.25});
  ASSERT_TRUE(sensor->GetReport());
  sampler->BaseAddStrings(1, false, Report("a1"), 1000);
  // No new reading came in between, so this line has to use 20.25 again.
  sampler->BaseAddStrings(1, false, Report("a2"), 2000);
  device->Push({21.75});
  ASSERT_TRUE(sensor->GetReport());
  sampler->BaseAddStrings(1, false, Report("a3"), 3000);
  // Taken out again so that later tests do not push into this sampler.
  SetMultiSamplerLink(nullptr);

  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  // Finding the text at position 0 with a search limited to position 0 means that the line starts
  // with it.
  EXPECT_EQ(lines[0].rfind(" a1 ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("20.25"), std::string::npos) << lines[0];
  // Cutting three characters removes " a1" and " a2"; what remains is the sensor's column.
  EXPECT_EQ(lines[1].substr(3), lines[0].substr(3)) << "the same reading again";
  EXPECT_NE(lines[2].find("21.75"), std::string::npos) << lines[2];
  // 21.75 is kept for the next line, while 20.25 left once the newer reading was used.
  EXPECT_EQ(sampler->GetMultiSession(0, false)->GetReportCount(TLogStringClass::Standard), 1);
}

}  // namespace
}  // namespace zrv::testing
