// Log lines of the stores that an operator reads in the logs: the creation
// lines of every store in order (each ends with its own reset), the sensor
// store's repeated-value lines, the sampler's sync-time lines whatever the
// debug switches, and the lines of a data line field that does not convert.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/QMJ_DataManagement.h"
#include "data/TavroChainTestSupport.h"
#include "data/VKP_DataManagement.h"
#include "data/YDW_DataManagement.h"
#include "data/ZRV_SensorDM.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/LogTestSupport.h"
#include "foundation/ZRV_DebugConf.h"

namespace zrv {
namespace {

using testing::ChainScope;

// The length is compared first, since the unsigned subtraction would wrap for a text shorter than
// the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The leading dot belongs to each ending, so ".Create" does not match ".TavroCreate" and every
// variant needs its own entry. A new kind of creation or reset line stays invisible to these tests
// until it is listed here.
bool CreationLine(const std::string& text) {
  for (const char* end : {".Create", ".Create END", ".TavroCreate", ".TavroCreate END", ".BaseCreate",
                          ".Reset", ".TavroReset", ".BaseReset"}) {
    if (EndsWith(text, end)) return true;
  }
  return false;
}

// Cuts everything before the first line that begins with a class name.
std::string TextOf(const std::string& line) {
  // Cuts at the first blank followed by a capital T and drops the blank. A line without one is
  // returned whole.
  const std::size_t at = line.find(" T");
  return at == std::string::npos ? line : line.substr(at + 1);
}

// Filters a log down to its creation and reset lines, in log order, without what precedes the
// class name.
std::vector<std::string> CreationLines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // The log ends its lines with a carriage return and a line feed, and getline removes just the
    // latter. With the former left on, no ending would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string text = TextOf(line);
    if (CreationLine(text)) out.push_back(text);
  }
  return out;
}

// The maker receives the log id so that the store writes into the file the test reads. The lines
// are compared as a whole, so a missing, additional or moved line fails the case.
struct TCreationCase {
  std::string name;
  std::function<std::shared_ptr<TDataManagement>(int32_t logId)> make;
  std::vector<std::string> lines;
};

class StoreCreation : public testing::LogFileTest, public ::testing::WithParamInterface<TCreationCase> {
 protected:
  StoreCreation() : LogFileTest("store.log") {}
};

TEST_P(StoreCreation, CreationLinesEndWithTheStoresOwnReset) {
  ChainScope scope;
  { auto store = GetParam().make(logId); }
  // Read after the store is gone; whatever it logs on its way out is dropped by the filter unless
  // it ends like a creation or reset line.
  std::vector<std::string> lines = CreationLines(Log());
  EXPECT_EQ(lines, GetParam().lines);
}

// Each name carries the index and copy flag that its maker passes below, so the two must be
// changed together.
const std::string kTavro = "TTavro_DataManagement[0/False]";
const std::string kQMJ = "TQMJ_DataManagement[1/False]";
const std::string kYDW = "TYDW_DataManagement[2/True]";
const std::string kVKP = "TVKP_DataManagement[3/False]";
const std::string kSensor = "TZRV_SensorDM[4/False]";

// Creation lines run from the derived class down to the base, and the reset lines follow in the
// same direction. In the counter family the whole reset falls before ".TavroCreate END", including
// the derived store's own. The raw data's reset shows up in the QMJ case because it has a matching
// ending too.
INSTANTIATE_TEST_SUITE_P(
    Stores, StoreCreation,
    ::testing::Values(
        TCreationCase{"Base",
                      [](int32_t id) { return std::make_shared<TDataManagement>(id, 5, false); },
                      {"TDataManagement[5/False].BaseCreate", "TDataManagement[5/False].BaseReset"}},
        TCreationCase{"Counter",
                      [](int32_t id) { return std::make_shared<TTavro_DataManagement>(id, 0, false); },
                      {kTavro + ".TavroCreate", kTavro + ".BaseCreate", kTavro + ".TavroReset",
                       kTavro + ".BaseReset", kTavro + ".TavroCreate END"}},
        TCreationCase{
            "QMJ",
            [](int32_t id) { return std::make_shared<TQMJ_DataManagement>(id, 1, false); },
            {kQMJ + ".Create", kQMJ + ".TavroCreate", kQMJ + ".BaseCreate", kQMJ + ".Reset",
             "TTavro_RawData.Reset", kQMJ + ".TavroReset", kQMJ + ".BaseReset", kQMJ + ".TavroCreate END"}},
        TCreationCase{"YDW",
                      [](int32_t id) { return std::make_shared<TYDW_DataManagement>(id, 2, true); },
                      {kYDW + ".Create", kYDW + ".TavroCreate", kYDW + ".BaseCreate", kYDW + ".TavroReset",
                       kYDW + ".BaseReset", kYDW + ".TavroCreate END", kYDW + ".Create END"}},
        TCreationCase{"VKP",
                      [](int32_t id) { return std::make_shared<TVKP_DataManagement>(id, 3, false); },
                      {kVKP + ".Create", kVKP + ".BaseCreate", kVKP + ".Reset", kVKP + ".BaseReset"}},
        TCreationCase{"Sensor",
                      [](int32_t id) { return std::make_shared<TZRV_SensorDM>(id, 4, false); },
                      {kSensor + ".Create", kSensor + ".BaseCreate", kSensor + ".BaseReset"}}),
    [](const ::testing::TestParamInfo<TCreationCase>& info) { return info.param.name; });

// ---- Sensor store: the newest value repeats ----

class SensorRepeatLines : public testing::LogFileTest {
 protected:
  SensorRepeatLines() : LogFileTest("sensor.log") {}
};

TEST_F(SensorRepeatLines, EveryRepeatedStepButTheLastIsLogged) {
  ChainScope scope;
  // Lives outside the block because the expected line needs it after the store is gone.
  int32_t newest = 0;
  {
    TZRV_SensorDM store(logId, 0, false);
    for (int i = 1; i <= 10; ++i) store.AddValues({static_cast<double>(i)}, 0x0900);
    const int32_t w = store.GetWriteIndex(hsNone);
    newest = TDataManagement::WrapIndex(w, -1);
    // Four of the five values are read at the newest index. The three steps that stay there are
    // logged; after the last value no further step is taken.
    ASSERT_EQ(store.GetValues(1, w - 2, 5), (std::vector<double>{9, 10, 10, 10, 10}));
    // One value at the newest index needs no step, so it must add no line to the three.
    ASSERT_EQ(store.GetValues(1, w - 1, 1), (std::vector<double>{10}));
  }
  std::vector<std::string> kept;
  std::istringstream in(Log());
  std::string line;
  while (std::getline(in, line)) {
    // TextOf leaves the carriage return on, which is why the expected text ends with one.
    if (line.find("-> keep it") != std::string::npos) kept.push_back(TextOf(line));
  }
  // With ten readings from index 0 the newest index is 9.
  const std::string expected =
      "TZRV_SensorDM[0/False].GetValues last index=" + std::to_string(newest) + " -> keep it\r";
  EXPECT_EQ(kept, std::vector<std::string>(3, expected));
}

// ---- Lines on the debug logger, whatever its switches ----

class StoreDebugLines : public testing::LogFileTest {
 protected:
  StoreDebugLines() : LogFileTest("debug.log") {}
  // The base set-up comes first, because the debug configuration is then pointed at this test's
  // log.
  void SetUp() override {
    LogFileTest::SetUp();
    // Every switch off, the sampler's area among them.
    auto conf = std::make_shared<TDebugConf>("");
    conf->SetLogId(logId);
    // Secures the premise: with the sampler switch on, the lines would prove nothing about being
    // independent of it.
    ASSERT_FALSE(conf->IsEnabled(dbgSampler));
    SetDebugConf(conf);
  }
  // The configuration is global and would otherwise carry over into other tests.
  void TearDown() override { SetDebugConf(nullptr); }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
};

// Builds a data line as the store parses it: the header as four hex digits, then for each value a
// semicolon and the text right-aligned to 26. "1000.00000000000" has 16 characters and gets 10
// blanks.
std::string DataLine(uint16_t header, const std::vector<std::string>& values) {
  std::string line = IntToHexText(header, 4);
  for (const std::string& v : values) line += ";" + fmt::format("{:>26}", v);
  return line;
}

TEST_F(StoreDebugLines, SyncTimeOfTheSamplerStrings) {
  ChainScope scope;
  // The store has log id -1, so the line looked for can only come through the debug logger.
  TQMJ_DataManagement store(-1, 1, false);
  store.SetAddLogStrings(true);
  ASSERT_TRUE(store.ExtractData(DataLine(0x0900, {"1000.00000000000"}), 12000));
  ASSERT_TRUE(store.ExtractData(DataLine(0x0900, {"1001.00000000000"}), 13000));
  // The second line came at 13000 ms, and the sync time is printed in seconds.
  EXPECT_TRUE(Logged("TQMJ_DataManagement[1/False].AddSamplerStrings FSyncTime=13.0"));
}

TEST_F(StoreDebugLines, SyncTimeOfTheRawSamplerStrings) {
  ChainScope scope;
  TQMJ_DataManagement store(-1, 1, false);
  store.SetAddLogStrings(true);
  store.SetNewHeader(0x6000);
  // One channel's raw words follow the header, each as four hex digits. The time of 100 ms appears
  // below as 0.1 seconds.
  ASSERT_TRUE(store.ExtractRawData("6000" + fmt::format("  {:04X} {:04X} {:04X}", 0, 0, 0), 100));
  EXPECT_TRUE(Logged("TQMJ_DataManagement[1/False].AddSamplerStringsRawData FSyncTime=0.1"));
}

TEST_F(StoreDebugLines, AFieldThatDoesNotConvertIsNamedWithItsChannelAndMode) {
  ChainScope scope;
  const std::string store_log = dir.File("store.log");
  // The store gets a log of its own, so the test can tell which line goes there and which goes to
  // the debug logger.
  const int32_t storeLog = CreateLogger();
  LogSetFile(storeLog, store_log, false);
  {
    TQMJ_DataManagement store(storeLog, 1, false);
    // The first field converts and the second has an x among its digits. One bad field refuses the
    // whole line, so the good value is not stored either.
    EXPECT_FALSE(store.ExtractData(DataLine(0x0900, {"1000.00000000000", "1000.0000x000000"}), 1000));
    EXPECT_EQ(store.GetRingCount(hsNone), 0) << "nothing of the line is stored";
  }
  LogSetFile(storeLog, "", false);
  // The debug logger gets the failure; the field, its channel and the mode are in the store's own
  // log.
  EXPECT_TRUE(Logged("TQMJ_DataManagement[1/False].AddValueString failed"));
  const std::string log = testing::ReadText(store_log);
  // The field is logged with its padding, hence the 10 blanks, and Kanal=2 because it is the
  // second value of the line.
  EXPECT_NE(log.find("aValue=          1000.0000x000000, Kanal=2"), std::string::npos) << log;
  EXPECT_NE(log.find("TQMJ_DataManagement[1/False] ValueHeader.Mode=0"), std::string::npos) << log;
}

}  // namespace
}  // namespace zrv
