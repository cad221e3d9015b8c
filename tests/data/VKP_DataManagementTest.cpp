// The VKP store: "7900;" lines of 14-character fields (widths, invalid
// values, too long, fields that are no number), the record twin, the
// calibration in use and the device calibration, the smoothed difference to
// input 1, averages, sampler strings to the multi-sampler and the local
// server, virtual channels, readers, and the two locks under concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "data/TavroChainTestSupport.h"
#include "data/VKP_DataManagement.h"

namespace zrv {
namespace {

using testing::ChainScope;
using testing::DoubleReport;
using Texts = std::vector<std::string>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One value field: right-aligned in 13 characters.
std::string Field(const std::string& value) {
  return std::string(13 - value.size(), ' ') + value;
}

// A report line of the values; the last field without its ";" unless
// closed is set.
std::string Line(const Texts& values, bool closed = true) {
  std::string line = "7900;";
  for (std::size_t i = 0; i < values.size(); ++i) {
    line += Field(values[i]);
    if (closed || i + 1 < values.size()) line += ";";
  }
  return line;
}

std::string Column(const std::string& text) {
  return std::string(15 - text.size(), ' ') + text;
}

TChannelValues Calibration(std::initializer_list<double> values) {
  TChannelValues result{};
  std::size_t i = 0;
  for (double v : values) result[i++] = v;
  return result;
}

class VKPStore : public TVKP_DataManagement {
 public:
  explicit VKPStore(int32_t sessionIndex = 2) : TVKP_DataManagement(-1, sessionIndex, false) {
    SetSourceId(0);
    SetOnError([this](int32_t code, int32_t, const std::string& text) {
      Errors.push_back(std::to_string(code) + ":" + text);
    });
    SetOnReset([this](int32_t code, TDataManagement*) { Resets.push_back(code); });
  }
  // The window texts of type 0 of every channel.
  Texts Values(int32_t type = vtInterval) {
    Texts texts;
    for (int32_t c = 1; c <= GetChannelCount(); ++c) texts.push_back(GetValueString(type, c));
    return texts;
  }
  Texts Errors;
  std::vector<int32_t> Resets;
};

class VKPStoreTest : public ::testing::Test {
 protected:
  ChainScope scope;
  VKPStore store;
};

// ---- Lines ----

struct LineCase {
  const char* name;
  std::string line;
  char logSep;
  bool result;
  Texts values;  // window texts of type 0
  Texts errors;
};

TEST(VKPStoreLines, FieldsWidthsInvalidValuesAndLength) {
  Texts many;
  for (int i = 1; i <= 25; ++i) many.push_back(std::to_string(i) + ".5");
  Texts first24;
  for (int i = 1; i <= 24; ++i) first24.push_back(std::to_string(i) + ".50");
  const std::vector<LineCase> cases = {
      {"closedFields", Line({"100.000", "105.500", "98.250"}), '.', true, {"100.00", "105.50", "98.25"}, {}},
      {"lastFieldOpen",
       Line({"100.000", "105.500", "98.250"}, false),
       '.',
       true,
       {"100.00", "105.50", "98.25"},
       {}},
      {"invalidValues",
       Line({"100", "-9.99", "-20.5", "-9.98"}),
       '.',
       true,
       {"100.00", "---", "---", "-9.98"},
       {}},
      {"logComma", Line({"100,5", "7.25"}), ',', true, {"100.50", "7.25"}, {}},
      {"tooLong", Line(many), '.', true, first24, {"31:VKP data too long! Truncated to 336 Bytes!"}},
      {"noNumber", Line({"100", "1O2.5"}), '.', false, {}, {}},
      {"blankField", Line({"100", ""}), '.', false, {}, {}},
      {"noValues", "7900;", '.', true, {}, {}},
      {"cutLine", "79", '.', true, {}, {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChainScope scope(c.logSep);
    VKPStore store;
    EXPECT_EQ(store.ExtractData(c.line, 77), c.result);
    EXPECT_EQ(store.Values(), c.values);
    EXPECT_EQ(store.Errors, c.errors);
    // A refused line leaves the store as it was.
    EXPECT_EQ(store.GetRingCount(hsNone), c.result ? 1 : 0);
    EXPECT_EQ(store.GetDeviceMs(), 77);
  }
}

TEST_F(VKPStoreTest, RecordTwinTakesTheDoublesWithoutTouchingTheDeviceTime) {
  store.ExtractData(Line({"1"}), 500);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(store.ExtractDataStruct(DoubleReport(0x7900, 900, {100.0, 101.25, kNaN, inf, -9.99})));
  EXPECT_EQ(store.Values(), (Texts{"100.00", "101.25", "---", "---", "---"}));
  EXPECT_EQ(store.GetDeviceMs(), 500);

  std::vector<double> many(26, 5.0);
  EXPECT_TRUE(store.ExtractDataStruct(DoubleReport(0x7900, 900, many)));
  EXPECT_EQ(store.GetChannelCount(), 24);

  TTavro_ReportStruct message;
  message.SetMessage(0x7900, "text");
  EXPECT_TRUE(store.ExtractDataStruct(message));
  EXPECT_EQ(store.GetChannelCount(), 0);
}

// ---- Calibration and the smoothed difference ----

TEST_F(VKPStoreTest, CalibrationIsSubtractedAndTheRawDifferenceSmoothed) {
  EXPECT_TRUE(store.SetCalibrationData(Calibration({0, 10})));
  store.ExtractData(Line({"100", "110"}), 1);
  EXPECT_EQ(store.Values(), (Texts{"100.00", "100.00"}));
  EXPECT_EQ(store.GetValueString(1, 2), "0.00");
  EXPECT_DOUBLE_EQ(store.GetSmoothedValue(2), 10.0);  // uncalibrated difference to input 1
  EXPECT_EQ(store.GetSmoothedValue(1), 0.0);

  store.ExtractData(Line({"100", "140"}), 2);
  EXPECT_DOUBLE_EQ(store.GetSmoothedValue(2), 10.0 - (10.0 - 40.0) / 30.0);

  // No valid input 1: nothing to follow, the smoothed value stays.
  store.ExtractData(Line({"-9.99", "150"}), 3);
  EXPECT_DOUBLE_EQ(store.GetSmoothedValue(2), 11.0);
  EXPECT_EQ(store.GetValueString(1, 2), "---");
  // An invalid input leaves its smoothed value as it was.
  store.ExtractData(Line({"100", "-9.99"}), 4);
  EXPECT_DOUBLE_EQ(store.GetSmoothedValue(2), 11.0);
  EXPECT_EQ(store.GetSmoothedValue(0), 0.0);
  EXPECT_EQ(store.GetSmoothedValue(25), 0.0);
}

TEST_F(VKPStoreTest, SetCalibrationDataResetsOnlyOnARealChange) {
  store.ExtractData(Line({"100", "110"}), 1);
  // Input 1 is the reference: its calibration stays 0.
  EXPECT_FALSE(store.SetCalibrationData(Calibration({5})));
  EXPECT_FALSE(store.SetCalibrationData(Calibration({0, kNaN})));  // no number: 0
  EXPECT_EQ(store.GetRingCount(hsNone), 1);
  EXPECT_TRUE(store.Resets.empty());

  EXPECT_TRUE(store.SetCalibrationData(Calibration({5, 0, 2.5})));
  EXPECT_EQ(store.GetCalibrationData(), Calibration({0, 0, 2.5}));
  // The log header reads the same values without CalibrationLock.
  EXPECT_EQ(store.GetCalibrationSnapshot(), Calibration({0, 0, 2.5}));
  EXPECT_EQ(store.GetRingCount(hsNone), 0);
  EXPECT_EQ(store.GetChannelCount(), 0);
  EXPECT_EQ(store.Resets, std::vector<int32_t>{3});
}

TEST_F(VKPStoreTest, AddCalibrationTakesTheDeviceValues) {
  EXPECT_FALSE(store.GetDeviceCalibrationReceived());
  EXPECT_TRUE(store.AddCalibration("7901;5;1.5;abc; 2 "));
  EXPECT_TRUE(store.GetDeviceCalibrationReceived());
  EXPECT_EQ(store.GetDeviceCalibrationData(), Calibration({0, 1.5, 0, 2}));
  EXPECT_FALSE(store.AddCalibration("7901;0;1.5;0;2"));
  // More values than inputs: inputs 2..24 only.
  std::string text = "7901";
  for (int i = 0; i <= 26; ++i) text += ";" + std::to_string(i);
  EXPECT_TRUE(store.AddCalibration(text));
  const TChannelValues device = store.GetDeviceCalibrationData();
  EXPECT_EQ(device[0], 0.0);
  EXPECT_EQ(device[1], 1.0);
  EXPECT_EQ(device[23], 23.0);
  // The device calibration is not the one in use.
  EXPECT_EQ(store.GetCalibrationData(), TChannelValues{});
}

// ---- Strings to the multi-sampler and the local server ----

TEST_F(VKPStoreTest, SampleStringsGoToTheSamplerAndTheServer) {
  store.SetDeviceTime("12:00:00", 45000.5);
  store.ExtractData(Line({"100"}), 10);  // strings still off
  EXPECT_TRUE(scope.Entries("BaseAddStrings").empty());
  EXPECT_TRUE(scope.Entries("server").empty());

  store.SetAddLogStrings(true);
  EXPECT_TRUE(store.ExtractData(Line({"100", "105.5", "-9.99"}), 1234));
  const std::string s1 = Column("100.00") + Column("105.50") + Column("-9.99");
  const std::string s2 = Column("0.00") + Column("5.50") + Column("-9.99");
  ASSERT_EQ(scope.sampler->Strings.size(), 1u);
  const TMultiSamplerStrings& strings = scope.sampler->Strings[0];
  EXPECT_EQ(strings[0], s1);
  EXPECT_EQ(strings[1], s2);
  EXPECT_EQ(strings[9], "12:00:00");
  for (int i = 2; i < 9; ++i) EXPECT_EQ(strings[static_cast<std::size_t>(i)], "");
  EXPECT_EQ(scope.sampler->DeviceMs, std::vector<int64_t>{1234});
  EXPECT_EQ(scope.Entries("server"),
            (Texts{"server 3 t=45000.500000 " + s1, "server 4 t=45000.500000 " + s2}));
  EXPECT_EQ(store.GetServerLine(), s1);
  EXPECT_TRUE(scope.sampler->VirtualStrings.empty());
  // The record twin gives the sampler its own device time.
  store.ExtractDataStruct(DoubleReport(0x7900, 2000, {100.0, 105.5, -9.99}));
  EXPECT_EQ(scope.sampler->DeviceMs, (std::vector<int64_t>{1234, 2000}));
  EXPECT_EQ(store.GetDeviceMs(), 1234);
  // 1 -> 3 inputs is a change from a non-zero count (0 -> 1 was none).
  EXPECT_EQ(scope.Entries("UpdateSession"), (Texts{"UpdateSession 2/main 10 "}));
}

// A sample hands the multi-sampler the time its report was read from the
// device right before its strings.
TEST_F(VKPStoreTest, ASampleHandsItsArrivalBeforeItsStrings) {
  store.SetAddLogStrings(true);
  store.SetReportArrival(3974400001234.0);
  ASSERT_TRUE(store.ExtractData(Line({"100"}), 1234));
  const Texts calls = scope.journal->Entries();
  const auto arrival = std::find(calls.begin(), calls.end(), "SetSessionArrival 2/main 3974400001234");
  ASSERT_NE(arrival, calls.end()) << ::testing::PrintToString(calls);
  ASSERT_NE(std::next(arrival), calls.end());
  EXPECT_EQ(*std::next(arrival), "BaseAddStrings 2/main ms=1234");
}

TEST_F(VKPStoreTest, ADifferenceToAnInvalidInputOneIsInvalid) {
  store.SetAddLogStrings(true);
  store.ExtractData(Line({"-9.99", "105.5"}), 1);
  EXPECT_EQ(scope.sampler->Strings[0][1], Column("-9.99") + Column("-9.99"));
  EXPECT_EQ(store.Values(TVKP_DataManagement::vtDifference), (Texts{"---", "---"}));
}

TEST_F(VKPStoreTest, AFailingSamplerNeverStopsTheSample) {
  store.SetAddLogStrings(true);
  scope.sampler->Throw = true;
  EXPECT_TRUE(store.ExtractData(Line({"100", "101"}), 1));
  EXPECT_EQ(store.GetRingCount(hsNone), 1);
  EXPECT_EQ(scope.Entries("server").size(), 2u);
}

// ---- Virtual channels ----

TEST_F(VKPStoreTest, VirtualChannelsFollowTheFactorRule) {
  TDataManagement::TFactorRow row{};
  row[1] = 1.0;
  row[2] = -1.0;
  store.SetVirtualChannelFactors(1, row);
  store.SetAddLogStrings(true);
  store.ExtractData(Line({"100", "105.5", "-9.99"}), 1);
  ASSERT_EQ(scope.sampler->VirtualStrings.size(), 1u);
  EXPECT_EQ(scope.sampler->VirtualStrings[0][0], std::string(15, ' '));
  EXPECT_EQ(store.GetVirtualValueString(0, 1), "---");

  store.ExtractData(Line({"100", "105.5", "100"}), 2);
  EXPECT_EQ(scope.sampler->VirtualStrings[1][0], Column("5.50"));
  EXPECT_EQ(store.GetVirtualValueString(0, 1), "5.50");
  EXPECT_EQ(store.GetVirtualValueString(1, 1), "5.50");
  EXPECT_EQ(store.GetVirtualValueString(0, 2), "");  // beyond the virtual count
  EXPECT_EQ(store.GetVirtualValueString(4, 1), "");

  TDoubleArray values;
  store.GetLastValues(values, true);
  EXPECT_EQ(values, TDoubleArray{5.5});
  store.GetValues(values, true, 1, 0, 2);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_TRUE(std::isnan(values[0]));
  EXPECT_DOUBLE_EQ(values[1], 5.5);
}

// ---- Averages ----

TEST(VKPStoreAverages, AveragesGiveTextsOfWidth26UntilTheNextLine) {
  ChainScope comma(',');
  VKPStore store;
  store.ExtractData(Line({"1", "2"}), 1);
  const double sums[] = {10.0, 20.0, 30.0};
  store.AddShort(sums, 4);
  store.AddLong(std::span<const double>(sums, 1), 2);
  const std::string pad(21, ' ');
  EXPECT_EQ(store.GenerateSamplerStringShortAvg(), pad + "2,500" + pad + "5,000");
  // Input 2 has no long average: its column stays blank.
  EXPECT_EQ(store.GenerateSamplerStringLongAvg(), pad + "5,000" + std::string(26, ' '));
  EXPECT_EQ(store.GetValueString(2, 2), "5.00");
  EXPECT_EQ(store.GetValueString(3, 2), "---");
  TDoubleArray values;
  store.GetLastShortAvgValues(values, false);
  EXPECT_EQ(values, (TDoubleArray{2.5, 5.0}));
  EXPECT_EQ(store.GetRingCount(hsShort), 1);

  store.AddShort(sums, 0);  // no count: refused
  EXPECT_EQ(store.GetRingCount(hsShort), 1);

  store.ExtractData(Line({"1", "2"}), 2);
  EXPECT_EQ(store.GenerateSamplerStringShortAvg(), "");
  EXPECT_EQ(store.GenerateSamplerStringLongAvg(), "");
}

// ---- Readers, captions, buffer events ----

TEST_F(VKPStoreTest, ReadersRefuseBadArgumentsAndMarkInvalidValues) {
  store.ExtractData(Line({"100", "103"}), 1);
  store.ExtractData(Line({"100", "-9.99"}), 2);
  TDoubleArray values{1.0};
  store.GetValues(values, false, 2, 0, 2);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_DOUBLE_EQ(values[0], 3.0);
  EXPECT_TRUE(std::isnan(values[1]));
  // Wrapping at the end of the ring.
  store.GetValues(values, false, 2, 2047, 2);
  EXPECT_EQ(values, (TDoubleArray{0.0, 3.0}));
  const std::vector<std::pair<int32_t, int32_t>> refused = {{0, 2}, {25, 2}, {1, 0}, {1, 2049}};
  for (auto [channel, count] : refused) {
    store.GetValues(values, false, channel, 0, count);
    EXPECT_TRUE(values.empty());
  }
  EXPECT_EQ(store.GetValueString(0, 0), "");
  EXPECT_EQ(store.GetValueString(0, 3), "");
  EXPECT_EQ(store.GetValueString(7, 1), "");
}

TEST_F(VKPStoreTest, CaptionsAndAvailabilityFollowTheInputs) {
  const Texts captions = {"Time Interval [ns]", "Time Interval Difference [ns]",
                          "Time Interval Diff. Short Average [ns]", "Time Interval Diff. Long Average [ns]",
                          ""};
  for (int32_t type = 0; type < 5; ++type) EXPECT_EQ(store.GetCaption(type), captions[type]);
  const std::vector<std::vector<bool>> available = {
      {false, false, false, false}, {true, false, false, false}, {true, true, true, true}};
  for (int32_t channels = 0; channels <= 2; ++channels) {
    store.BaseSetChannelCount(channels);
    for (int32_t type = 0; type < 4; ++type) {
      EXPECT_EQ(store.IsValueTypeAvailable(type), available[channels][type]) << channels << " " << type;
    }
    EXPECT_FALSE(store.IsValueTypeAvailable(4));
  }
}

TEST_F(VKPStoreTest, BufferClearedResetsAndTellsTheSamplerOfLostLines) {
  store.ExtractData(Line({"100"}), 1);
  store.BufferCleared(0x7022);
  EXPECT_EQ(store.GetChannelCount(), 0);
  EXPECT_TRUE(scope.Entries("UpdateSession").empty());
  store.ExtractData(Line({"100"}), 2);
  store.BufferCleared(0x7F23);
  EXPECT_EQ(store.GetRingCount(hsNone), 0);
  EXPECT_EQ(scope.Entries("UpdateSession"),
            (Texts{"UpdateSession 2/main 5 Source C One or more lines lost due to receive buffer overflow"}));
  EXPECT_EQ(store.Resets, (std::vector<int32_t>{3, 3}));
}

// ---- Locks ----

// A calibration change between the extraction's copy of the calibration and
// its store lock: the sample must not land in the reset store with the old
// calibration. (The test thread holds the store lock so that the change
// passes the waiting extraction; whatever the interleaving, the stored value
// is calibrated with the new values.)
TEST_F(VKPStoreTest, ASampleAfterACalibrationChangeUsesTheNewCalibration) {
  std::atomic<bool> started{false};
  std::thread extraction;
  {
    auto guard = store.Guard();
    extraction = std::thread([&] {
      started.store(true);
      store.ExtractData(Line({"100", "150"}), 1);
    });
    while (!started.load()) std::this_thread::yield();
    // Gives the extraction time to take its copy and wait for the lock; the
    // result does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(store.SetCalibrationData(Calibration({0, 50})));
  }
  extraction.join();
  EXPECT_EQ(store.Values(), (Texts{"100.00", "100.00"}));
}

// Extraction, calibration reports and averages on one thread, calibration
// changes on another and view reads with the store lock held on a third:
// no deadlock, and under the TSan build (-DZRV_TSAN=ON) no lock-order
// inversion between the calibration lock and the store lock.
TEST_F(VKPStoreTest, CalibrationLockComesBeforeTheStoreLock) {
  store.SetAddLogStrings(true);
  TDataManagement::TFactorRow row{};
  row[0] = 1.0;
  store.SetVirtualChannelFactors(1, row);
  std::atomic<bool> stop{false};
  std::thread report([&] {
    const double sums[] = {1.0, 2.0};
    for (int i = 0; i < 300; ++i) {
      store.ExtractData(Line({"100", std::to_string(100 + i % 7)}), i);
      if (i % 10 == 0) store.AddCalibration("7901;0;" + std::to_string(i % 3));
      if (i % 5 == 0) store.AddShort(sums, 2);
    }
    stop.store(true);
  });
  std::thread view([&] {
    TDoubleArray values;
    while (!stop.load()) {
      store.Lock();
      store.GetValues(values, false, 2, 0, 16);
      store.GetLastValues(values, true);
      (void)store.GetValueString(1, 2);
      (void)store.GetDeviceCalibrationData();
      store.Unlock();
    }
  });
  int changes = 0;
  while (!stop.load()) {
    store.SetCalibrationData(Calibration({0, static_cast<double>(changes % 4)}));
    (void)store.GetCalibrationData();
    ++changes;
  }
  report.join();
  view.join();
  EXPECT_GT(changes, 0);
}

}  // namespace
}  // namespace zrv
