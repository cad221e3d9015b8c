// The sensor data store: rings, value strings, header changes, alarm hand-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "data/ZRV_SensorDM.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {
namespace {

// Puts the different callbacks into one list in the order they arrive, so a test can check which
// came first. The leading letter tells them apart: A for arrival, S for a value string, W for a
// warning, U for a session update.
class RecordingLink : public TNullMultiSamplerLink {
 public:
  // Only a stamped reading is recorded ("A" and the UTC ms).
  void SetSessionArrival(int32_t, bool, double arrivalUtcMs) override {
    // A non-finite time leaves no entry, which is why readings added without a time show up as
    // their string alone. Rounding to an integer keeps decimals out of the text.
    if (std::isfinite(arrivalUtcMs)) calls.push_back("A" + std::to_string(std::llround(arrivalUtcMs)));
  }
  void AddString(int32_t index, bool copy, const std::string& text, int64_t deviceMs) override {
    // Index 2, no copy, device time -1 and text "x" give "S2 -1 [x]"; a copy store would give "S2c
    // -1 [x]".
    calls.push_back("S" + std::to_string(index) + (copy ? "c" : "") + " " + std::to_string(deviceMs) + " [" +
                    text + "]");
  }
  void BaseAddWarning(int32_t, bool, const std::string& text) override { calls.push_back("W " + text); }
  void UpdateSession(int32_t, bool, int32_t event, const std::string& text) override {
    calls.push_back("U" + std::to_string(event) + text);
  }
  std::vector<std::string> calls;
};

class FakeAlarmOwner : public ISensorAlarmOwner {
 public:
  // Records the values it was asked about and returns the canned answer. An empty answer stands
  // for no alarm.
  std::string CheckAlarm(const std::vector<double>& values) override {
    checked.push_back(values);
    return answer;
  }
  bool AlarmAddLog() const override { return addLog; }
  void AddAlarmWarning(int32_t code, const std::string& text) override {
    warnings.push_back(std::to_string(code) + ":" + text);
  }
  std::string answer;
  bool addLog = false;
  std::vector<std::vector<double>> checked;
  std::vector<std::string> warnings;
};

// Right-aligns to the field width of 26, so "23.50" gets 21 leading spaces. The text may not be
// longer than 26 characters, because the subtraction is unsigned.
std::string Field(const std::string& text) {
  return std::string(26 - text.size(), ' ') + text;
}

class SensorDMTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMultiSamplerLink(link); }
  // Both globals are cleared for every test, though few install settings; a decimal comma left
  // behind would change the strings that later tests expect.
  void TearDown() override {
    SetMultiSamplerLink(nullptr);
    SetZRVSettings(nullptr);
  }
  // Hands over the entries and leaves the list empty, so each call shows just what happened since
  // the one before.
  std::vector<std::string> Take() { return std::exchange(link->calls, {}); }

  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  TZRV_SensorDM store{-1, 2, false};
};

// A reading reaches the logs with the time its sensor thread stored it,
// handed over right before its value string.
TEST_F(SensorDMTest, AReadingHandsItsArrivalBeforeItsString) {
  store.AddValues({23.5}, 0x0900, 3974400000500.0);
  const std::vector<std::string> calls = Take();
  // Searched for rather than expected at a fixed place: what matters is that the value string is
  // its direct successor.
  const auto arrival = std::find(calls.begin(), calls.end(), "A3974400000500");
  ASSERT_NE(arrival, calls.end()) << ::testing::PrintToString(calls);
  ASSERT_NE(std::next(arrival), calls.end());
  // A search from the end limited to position 0 is a starts-with test; the values themselves do
  // not matter here.
  EXPECT_EQ(std::next(arrival)->rfind("S2 -1 [", 0), 0u) << *std::next(arrival);
}

TEST_F(SensorDMTest, ValueStringHasFieldsOf26) {
  store.AddValues({23.5, 1.2, 100, 12.25, 0, -3}, 0x0900);
  const auto calls = Take();
  ASSERT_EQ(calls.size(), 1u);  // the first reading: no header or count event
  const std::string expected =
      Field("23.50") + Field("1.20") + Field("100.00") + Field("12.25") + Field("0.00") + Field("-3.00");
  // Six fields of 26 characters each, with no separator between them.
  EXPECT_EQ(expected.size(), 156u);
  EXPECT_EQ(calls[0], "S2 -1 [" + expected + "]");
  EXPECT_EQ(store.GetChannelCount(), 6);
  EXPECT_EQ(store.GetLastValues(), (std::vector<double>{23.5, 1.2, 100, 12.25, 0, -3}));
}

TEST_F(SensorDMTest, ValueStringUsesTheLogSeparatorAndFivePlaces) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(TZRV_SensorDM::ValueString({12.25}, fs), Field("12,25"));
  EXPECT_EQ(TZRV_SensorDM::ValueString({12345.678}, fs), Field("12346,00"));  // five significant digits
  EXPECT_EQ(TZRV_SensorDM::ValueString({NAN}, fs), Field("NAN"));
  auto settings = std::make_shared<TZRVSettings>("");
  ASSERT_TRUE(settings->SetDecSepLog(','));
  // The store was built before these settings were installed, so the comma below shows that the
  // separator is not fixed at creation.
  SetZRVSettings(settings);
  store.AddValues({12.25}, 0x0900);
  EXPECT_EQ(Take().back(), "S2 -1 [" + Field("12,25") + "]");
}

TEST_F(SensorDMTest, FewerValuesLowerTheCountAndTellTheLogs) {
  store.AddValues({1, 2, 3}, 0x0900);
  store.AddValues({1, 2, 3}, 0x0900);
  Take();
  // The header stays the same and the count falls from 3 to 2. The logs must hear of it before the
  // shorter string arrives.
  store.AddValues({4, 5}, 0x0900);
  const auto calls = Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "U1");  // "Header changed"
  EXPECT_EQ(calls[1], "S2 -1 [" + Field("4.00") + Field("5.00") + "]");
  EXPECT_EQ(store.GetChannelCount(), 2);
}

TEST_F(SensorDMTest, ChangedHeaderResetsBeforeTheReadingIsStored) {
  int resets = 0;
  std::vector<int32_t> counts;
  // Counts header changes only: the first header of a new store must not raise it, so the test
  // ends at 1.
  store.SetOnReset([&](int32_t, TDataManagement*) { ++resets; });
  store.SetOnChannelCount([&](int32_t, int32_t value) { counts.push_back(value); });
  store.AddValues({1, 2}, 0x0900);
  store.AddValues({3, 4}, 0x0900);
  Take();
  store.AddValues({7, 8}, 0x0500);
  const auto calls = Take();
  EXPECT_EQ(resets, 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "U3");  // "Measurement settings changed"
  // The reading that brought the new header is logged and kept, not a stale
  // value of the old ring.
  EXPECT_EQ(calls[1], "S2 -1 [" + Field("7.00") + Field("8.00") + "]");
  // Two readings were in the ring, so a count of 1 shows that the reset ran before the new reading
  // was stored, not after it.
  EXPECT_EQ(store.GetRingCount(hsNone), 1);
  EXPECT_EQ(store.GetValues(1, 0, 1), std::vector<double>{7});
  EXPECT_EQ(store.GetLastValues(), (std::vector<double>{7, 8}));
  EXPECT_EQ(store.GetHeaderWord(), 0x0500);
  // 2 from the first reading, 0 from the reset, 2 again from the reading that brought the new
  // header. The second reading had an unchanged count and gave no notice.
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 0, 2}));
}

TEST_F(SensorDMTest, HeaderWithoutValues) {
  store.AddValues({1}, 0x0900);
  Take();
  // With a known header and no values there is nothing to store and nothing to log.
  store.AddValues({}, 0x0900);
  EXPECT_TRUE(Take().empty());
  // A changed header resets even without values: the event goes out, the ring and the last values
  // are emptied, and no value string follows.
  store.AddValues({}, 0x0D00);
  EXPECT_EQ(Take(), std::vector<std::string>{"U3"});
  EXPECT_EQ(store.GetRingCount(hsNone), 0);
  EXPECT_TRUE(store.GetLastValues().empty());
}

TEST_F(SensorDMTest, MoreThan24ValuesKeepTheFirst24) {
  std::vector<double> values(30);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  store.AddValues(values, 0x0900);
  EXPECT_EQ(store.GetChannelCount(), 24);
  // The values are 0 to 29, so the 24th and last one kept is 23.
  EXPECT_EQ(store.GetLastValues().back(), 23.0);
}

TEST_F(SensorDMTest, GetValuesRepeatsTheNewest) {
  for (int i = 1; i <= 10; ++i) store.AddValues({static_cast<double>(i)}, 0x0900);
  const int32_t w = store.GetWriteIndex(hsNone);
  // Ten readings fill indexes 0 to 9 and the write index is 10. Reading starts at index 8 with 9,
  // reaches the newest value 10 at index 9 and repeats it for the three places left.
  EXPECT_EQ(store.GetValues(1, w - 2, 5), (std::vector<double>{9, 10, 10, 10, 10}));
  EXPECT_EQ(store.GetValues(1, 0, 3), (std::vector<double>{1, 2, 3}));
  // Channels run from 1 to 24 and ring indexes from 0 to 2047. Outside these, or for a count of 0,
  // the result is empty instead of padded.
  EXPECT_TRUE(store.GetValues(0, 0, 3).empty());
  EXPECT_TRUE(store.GetValues(25, 0, 3).empty());
  EXPECT_TRUE(store.GetValues(1, 0, 0).empty());
  EXPECT_TRUE(store.GetValues(1, 10, 3).empty());  // holds no value yet
  EXPECT_TRUE(store.GetValues(1, -1, 3).empty());
  EXPECT_TRUE(store.GetValues(1, 2048, 3).empty());
}

TEST_F(SensorDMTest, GetValuesOnAFullRingNeverWrapsIntoTheOldest) {
  // Two more readings than the ring holds: 2049 and 2050 overwrite 1 and 2, so the oldest one left
  // is 3.
  for (int i = 1; i <= 2050; ++i) store.AddValues({static_cast<double>(i)}, 0x0900);
  ASSERT_EQ(store.GetRingCount(hsNone), 2048);
  // Stepping back goes through WrapIndex because the index before 0 is the last one of the ring.
  const int32_t newest = TDataManagement::WrapIndex(store.GetWriteIndex(hsNone), -1);
  // The slot after the newest holds the oldest value, 3. A read that runs past the newest must
  // repeat 2050 there.
  EXPECT_EQ(store.GetValues(1, TDataManagement::WrapIndex(newest, -1), 4),
            (std::vector<double>{2049, 2050, 2050, 2050}));
  EXPECT_EQ(store.GetValues(1, store.GetRingStart(hsNone), 2), (std::vector<double>{3, 4}));
}

TEST_F(SensorDMTest, AlarmGoesToTheOwnerAndToTheLogsWhenAsked) {
  FakeAlarmOwner owner;
  // The store outlives this local owner, so it has to be detached before the test ends.
  store.SetAlarmOwner(&owner);
  owner.answer = "Sensor warning on channel 2: 5.00";
  store.AddValues({1, 5}, 0x0900);
  ASSERT_EQ(owner.checked.size(), 1u);
  EXPECT_EQ(owner.checked[0], (std::vector<double>{1, 5}));
  EXPECT_EQ(owner.warnings, std::vector<std::string>{"42:Sensor warning on channel 2: 5.00"});
  auto calls = Take();
  ASSERT_EQ(calls.size(), 1u);  // AddLog off: the logs get the reading only
  EXPECT_EQ(calls[0].substr(0, 1), "S");

  // The flag decides about the logs alone; the owner got its warning without it as well.
  owner.addLog = true;
  store.AddValues({1, 6}, 0x0900);
  calls = Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].substr(0, 1), "S");  // the reading first, then its warning
  EXPECT_EQ(calls[1], "W Sensor warning on channel 2: 5.00");

  owner.answer.clear();
  store.AddValues({1, 1}, 0x0900);
  EXPECT_EQ(Take().size(), 1u);
  // Two warnings from the first two readings; the empty answer added none.
  EXPECT_EQ(owner.warnings.size(), 2u);

  store.SetAlarmOwner(nullptr);
  store.AddValues({1, 1}, 0x0900);
  // The detached owner is no longer asked, so the count stays at the three readings before.
  EXPECT_EQ(owner.checked.size(), 3u);
}

}  // namespace
}  // namespace zrv
