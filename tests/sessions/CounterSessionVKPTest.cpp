// The VKP parts of the counter session: the settings of the VKP virtual
// channels, the conversion of the old linear-combination keys into virtual
// channels, and the calibration (read command, applying values, the
// use-device flag, transmission through the source API, the range check).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "sessions/CounterSessionTestSupport.h"

namespace zrv {
namespace {

using testing::CounterSessionTest;
using testing::SyncRecorder;
using Events = std::vector<std::string>;
using Row = TSessionItem::TFactorRow;

// Channel keys are 1-based and the row is 0-based, so {{1, 1.0}, {2, -1.0}} fills row[0] and
// row[1]. Channels that are not named stay 0. A key must lie in 1..24, because key 0 would turn
// into a huge unsigned index.
Row MakeRow(std::map<int32_t, double> factors) {
  Row row{};
  for (auto [channel, factor] : factors) row[static_cast<std::size_t>(channel - 1)] = factor;
  return row;
}

// The factor text as the settings hold it: 24 numbers, each followed by ";".
std::string RowText(const Row& row) {
  std::string text;
  for (double factor : row) text += FloatToStrGeneral(factor) + ";";
  return text;
}

// Fills from index 0, which is input 1, and leaves the rest at 0. Values({0, 4}) therefore gives
// input 2 the value 4. The list must not be longer than the array, since the index is not checked.
TChannelValues Values(std::initializer_list<double> values) {
  TChannelValues result{};
  std::size_t i = 0;
  for (double v : values) result[i++] = v;
  return result;
}

// Events that are messages ("I151:...", "E95:...").
Events Messages(const Events& events) {
  Events out;
  for (const std::string& e : events) {
    // The digit after the letter is what separates "E95:..." from an ordinary event that happens
    // to start with one of these capitals. The size test has to come before the access to e[1],
    // and the cast keeps a negative char out of isdigit, where it would be undefined behaviour.
    if (e.size() > 1 && (e[0] == 'I' || e[0] == 'E' || e[0] == 'W') &&
        std::isdigit(static_cast<unsigned char>(e[1])))
      out.push_back(e);
  }
  return out;
}

Events Starting(const Events& events, const std::string& prefix) {
  Events out;
  for (const std::string& e : events) {
    // Starting the backward search at position 0 leaves only the match at the very beginning, so
    // this is a plain prefix test.
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

// ---- VKP virtual channels ----

TEST_F(CounterSessionTest, VKPFactorRowsAreReadFromTheSettings) {
  // Row 2 mixes a decimal comma, a part that is no number and one part too many. "abc" must leave
  // channel 2 at 0 without shifting the 2 that follows it, which stays on channel 3. The
  // Session_10 key shares its first characters with Session_1 and must not be picked up.
  settings = LoadSettings(
      "Session_1_VVKP_1_Factors=1;-1;\n"
      "Session_1_VVKP_2_Factors=0,5;abc;2;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;4;7;\n"
      "Session_1_VVKP_3_Factors=0;0;\n"
      "Session_10_VVKP_4_Factors=3;\n");
  auto session = MakeCounter();
  session->ReadVKPVirtualChannelFactors();
  // Row 3 is present in the settings but holds only zeros, so it does not count as a channel.
  EXPECT_EQ(session->GetVKPVirtualChannelCount(), 2);
  EXPECT_EQ(session->GetVKPVirtualChannelFactors(1), MakeRow({{1, 1.0}, {2, -1.0}}));
  Row second = MakeRow({{1, 0.5}, {3, 2.0}, {24, 4.0}});
  for (int32_t c = 4; c <= 23; ++c) second[static_cast<std::size_t>(c - 1)] = 1.0;
  EXPECT_EQ(session->GetVKPVirtualChannelFactors(2), second);  // the 25th part is ignored
  EXPECT_EQ(session->GetVKPVirtualChannelFactors(4), Row{});   // another session's key
  // The counter set is not touched.
  EXPECT_EQ(session->GetVirtualChannelCount(), 0);
}

TEST_F(CounterSessionTest, SavingTheVKPSetWritesTheRowsInUseOnly) {
  // Row 3 is a leftover that exists only in the settings, as the test itself sets just rows 1 and
  // 2. Saving has to delete it as well as write the other two.
  settings = LoadSettings(
      "Session_1_VVKP_3_Factors=0;5;\n"
      "Session_1_VVKP_Description=kept until nothing is left\n"
      "Session_10_VVKP_1_Factors=3;\n");
  auto session = MakeCounter();
  const Row first = MakeRow({{2, 1.0}, {3, -1.0}});
  const Row second = MakeRow({{1, 0.25}});
  session->SetVKPVirtualChannelFactors(1, first);
  session->SetVKPVirtualChannelFactors(2, second);
  session->SaveVKPVirtualChannels();
  EXPECT_EQ(Value(*settings, "Session_1_VVKP_1_Factors"), RowText(first));
  EXPECT_EQ(Value(*settings, "Session_1_VVKP_2_Factors"), RowText(second));
  // A row beyond the count would come back as a channel at the next start.
  EXPECT_EQ(Value(*settings, "Session_1_VVKP_3_Factors"), "<missing>");
  EXPECT_NE(Value(*settings, "Session_1_VVKP_Names"), "<missing>");

  // A row of zeros is a row not in use, so clearing both brings the count to 0. The next save then
  // removes the names and the description along with the factor keys.
  session->SetVKPVirtualChannelFactors(1, Row{});
  session->SetVKPVirtualChannelFactors(2, Row{});
  session->SaveVKPVirtualChannels();
  for (const char* key : {"Session_1_VVKP_1_Factors", "Session_1_VVKP_2_Factors", "Session_1_VVKP_Names",
                          "Session_1_VVKP_Description"}) {
    EXPECT_EQ(Value(*settings, key), "<missing>") << key;
  }
  // Cleaning up session 1 must match the whole prefix with its closing underscore, otherwise the
  // keys of session 10 would go too.
  EXPECT_EQ(Value(*settings, "Session_10_VVKP_1_Factors"), "3;");

  // Read back at the next start: no rows.
  auto again = MakeCounter();
  // The second session is built on the same settings object, so it sees exactly what the save left
  // behind.
  again->ReadVKPVirtualChannelFactors();
  EXPECT_EQ(again->GetVKPVirtualChannelCount(), 0);
}

// ---- Linear combinations ----

struct LinCombCase {
  const char* name;
  std::string ini;
  int32_t existing;  // counter virtual channels before the conversion
  // Expected return value. When it is false, the loop skips the checks of the stored factors and
  // of the channel count.
  bool result;
  int32_t first;  // out-parameters (-1: unchanged)
  int32_t second;
  // Keyed by the virtual channel number. The entry of "allZero" is compared with the session's
  // rows only and not with the settings.
  std::map<int32_t, Row> rows;  // rows expected afterwards
  std::map<int32_t, std::string> names;
  std::string description;
  Events messages;
};

TEST_F(CounterSessionTest, TransformLinCombConvertsOldKeysIntoVirtualChannels) {
  // An old key holds the factors of four inputs, and six such keys cover all 24. This text
  // supplies the five zero groups of combination 1, to which a case adds its own Mult1_4 line.
  const std::string zeros =
      "Session_1_LC1_Mult5_8=0 0 0 0 \nSession_1_LC1_Mult9_12=0 0 0 0 \nSession_1_LC1_Mult13_16=0 0 0 0 \n"
      "Session_1_LC1_Mult17_20=0 0 0 0 \nSession_1_LC1_Mult21_24=0 0 0 0 \n";
  // One message per call, even when both combinations are converted, as "afterTwoExisting" shows.
  const Events converted = {"I151:Linear combinations converted into virtual channels"};
  // In "afterTwoExisting" rows 1 and 2 are taken, so the combinations land on 3 and 4. The fourth
  // number of Mult21_24 belongs to input 24, and "2,5" reads as 2.5. In "notANumber" the x counts
  // as 0 but keeps its place, so the 3 goes to input 6; without a stored name the channel is
  // called "LC_A2". With 24 rows in use there is no room, and the call returns false without a
  // message.
  const std::vector<LinCombCase> cases = {
      {"firstOnly",
       "Session_1_LC_Names=Sum, Diff, \nSession_1_LC1_Mult1_4=1 -1 0 0 \n" + zeros,
       0,
       true,
       1,
       -1,
       {{1, MakeRow({{1, 1.0}, {2, -1.0}})}},
       {{1, "Sum"}},
       "Linear combination 1",
       converted},
      {"allZero", "Session_1_LC1_Mult1_4=0 0 0 0 \n" + zeros, 0, false, -1, -1, {{1, Row{}}}, {}, "", {}},
      {"afterTwoExisting",
       "Session_1_LC_Names=A, B, \nSession_1_LC1_Mult21_24=0 0 0 2,5\nSession_1_LC2_Mult1_4=0.5 0 0\n",
       2,
       true,
       3,
       4,
       {{3, MakeRow({{24, 2.5}})}, {4, MakeRow({{1, 0.5}})}},
       {{3, "A"}, {4, "B"}},
       "Linear combination 1/2",
       converted},
      {"notANumber",
       "Session_1_LC2_Mult5_8=x 3\n",
       0,
       true,
       -1,
       1,
       {{1, MakeRow({{6, 3.0}})}},
       {{1, "LC_A2"}},
       "Linear combination 2",
       converted},
      {"noFreeVirtualChannel", "Session_1_LC1_Mult1_4=1 0 0 0\n", 24, false, -1, -1, {}, {}, "", {}},
  };
  for (const LinCombCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings = LoadSettings(c.ini);
    auto session = MakeCounter();
    // Each occupied row gets a factor other than 0, because the conversion looks for rows that are
    // not in use.
    for (int32_t row = 1; row <= c.existing; ++row)
      session->SetVirtualChannelFactors(row, MakeRow({{row, 1.0}}));
    // No channel has the number -1, so a value still at -1 proves that the call left the parameter
    // alone.
    int32_t first = -1;
    int32_t second = -1;
    EXPECT_EQ(session->TransformLinComb(first, second), c.result);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    for (const auto& [row, factors] : c.rows) {
      EXPECT_EQ(session->GetVirtualChannelFactors(row), factors) << row;
      if (c.result) {
        EXPECT_EQ(Value(*settings, "Session_1_V_" + std::to_string(row) + "_Factors"), RowText(factors));
      }
    }
    for (const auto& [channel, name] : c.names) {
      EXPECT_EQ(session->GetVirtualChannelData().GetName(channel), name);
      EXPECT_EQ(session->GetVirtualChannelData().GetId(channel), "V" + std::to_string(channel));
    }
    if (c.result) {
      // New channels follow directly after the existing ones, so the higher number is also the new
      // count. An unconverted combination contributes -1 and drops out: max(-1, 1) is 1.
      EXPECT_EQ(session->GetVirtualChannelData().Count, std::max(c.first, c.second));
    }
    EXPECT_EQ(session->GetVirtualDescription(), c.description);
    // Take empties the recorder as it returns the events. Comparing the full list also proves that
    // the failing cases report nothing.
    EXPECT_EQ(Messages(events->Take()), c.messages);
  }
}

TEST_F(CounterSessionTest, TransformLinCombKeepsAnExistingDescription) {
  settings = LoadSettings("Session_1_LC1_Mult1_4=2 0 0 0 \n");
  auto session = MakeCounter();
  // The generated text "Linear combination 1" is only for an empty description. One that is
  // already set stays, and it is also the one written to the settings.
  session->SetVirtualDescription("mine");
  int32_t first = -1;
  int32_t second = -1;
  EXPECT_TRUE(session->TransformLinComb(first, second));
  EXPECT_EQ(session->GetVirtualDescription(), "mine");
  EXPECT_EQ(Value(*settings, "Session_1_V_Description"), "mine");
}

// ---- Calibration ----

TEST_F(CounterSessionTest, ReadDeviceCalibrationSendsTheCommandOfTheDevice) {
  auto session = MakeCounter("QMJ-USB 9");
  // The same session sends both commands. Only the QMJ2 flag changes between the calls, so the
  // flag alone selects which command goes out.
  session->ReadDeviceCalibration();
  session->SetQMJ2Value(true);
  session->ReadDeviceCalibration();
  EXPECT_EQ(Starting(events->Take(), "Send"), (Events{"Send 02", "Send 85456200"}));
}

struct RangeCase {
  double value;
  int32_t factor;
  bool ok;
  // The value is passed by reference. This is what it must hold after the call, and a rejected
  // value has to come back unchanged.
  double after;
};

TEST_F(CounterSessionTest, CheckCalibrationRangeFoldsAndScales) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Beyond 5e8 on either side the value is folded by 1e9, so 6e8 becomes -4e8, while exactly 5e8
  // stays. A magnitude of 1e9 is refused. The value times the factor is checked too: 2e6 x 1000 =
  // 2e9 passes, but 3e6 x 1000 = 3e9 and -2.2e6 x 1000 = -2.2e9 fail. Factor 0 lets 12.5 through
  // as it is.
  const std::vector<RangeCase> cases = {
      {6e8, 1, true, -4e8},          {-6e8, 1, true, 4e8},  {5e8, 1, true, 5e8},     {-5e8, 1, true, -5e8},
      {-1e9, 1, false, -1e9},        {1e9, 1, false, 1e9},  {3e6, 1000, false, 3e6}, {2e6, 1000, true, 2e6},
      {-2.2e6, 1000, false, -2.2e6}, {12.5, 0, true, 12.5}, {nan, 1, false, nan},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " x " + std::to_string(c.factor));
    counterApi->CalibFactor = c.factor;
    auto session = MakeCounter();
    double value = c.value;
    EXPECT_EQ(session->CheckCalibrationRange(value), c.ok);
    // NaN is not equal to itself, so EXPECT_EQ would fail even when the value was left alone.
    if (std::isnan(c.after)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(value, c.after);
    }
  }
  // The log covers all the cases of the loop. Values refused because of the scaled product appear
  // with that product as aInt, whereas the refusal of -1e9 leaves no such line.
  const std::string log = Log();
  EXPECT_NE(log.find(".CheckCalibrationRange out of range: 3000000, aInt=3000000000"), std::string::npos);
  EXPECT_NE(log.find(".CheckCalibrationRange out of range: -2200000, aInt=-2200000000"), std::string::npos);
  EXPECT_EQ(log.find("out of range: -1000000000"), std::string::npos);
}

struct TransmitCase {
  const char* name;
  TMultiResultCode result;
  bool throws;
  std::string message;
  // Expected use-device flag, for the session and for its copy alike.
  bool use;
};

TEST_F(CounterSessionTest, TransmittedCalibrationSwitchesToTheDeviceCalibration) {
  const TChannelValues values = Values({0, 1.5, -2.25, 123456.789});
  std::string text;
  // The separator stands between the numbers and not after the last one, unlike in RowText.
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ";" : "") + FormatFixed(values[i], 15, 3);
  // Three fields of 15 characters, each with its ";", make 48 characters.
  EXPECT_EQ(text.substr(0, 48), "          0.000;          1.500;         -2.250;");
  // Only an accepted transmission turns the flag on. Not supported has its own message with the
  // firmware value set below, and the other two failure codes share one text. In "throws" the
  // result code is mrOk, yet the exception decides and its text ends the message.
  const std::vector<TransmitCase> cases = {
      {"accepted", mrOk, false, "I75:Cmd Transmit calibration data", true},
      {"notSupported", mrNotSupported, false,
       "E95:Change Device Calibration not supported, Firmware-Version=61", false},
      {"refused", mrFailed, false, "E95:Change Device Calibration failed, format error", false},
      {"sourceGone", mrSourceNotFound, false, "E95:Change Device Calibration failed, format error", false},
      {"throws", mrOk, true, "E95:Change Device Calibration failed: device gone", false},
  };
  for (const TransmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs empty settings, or the "True" stored by the accepted case would still be
    // there when the later ones expect a missing key.
    settings = LoadSettings("");
    counterApi->CalibrationResult = c.result;
    counterApi->CalibrationThrows = c.throws;
    auto session = MakeCounter("QMJ-USB 9");
    session->SetFirmwareValue(61);
    // The copy exists before the change, so the check below shows that the new flag reaches a copy
    // already made.
    auto copy = TTavroSessionItem::CopyVKPPart(*session);
    // Drops the events of the setup, because the comparison below expects exactly two entries.
    events->Take();
    session->UserChangedDeviceCalibration(values);
    EXPECT_EQ(events->Take(), (Events{"Calibration " + text, c.message}));
    EXPECT_EQ(session->GetUseDeviceCalibration(), c.use);
    EXPECT_EQ(copy->GetUseDeviceCalibration(), c.use);
    // A failure writes nothing at all, not even "False", so a stored choice is not replaced.
    EXPECT_EQ(Value(*settings, "Session_1_UseDeviceCalibration"), c.use ? "True" : "<missing>");
    // The calibration in use waits for the device's next 0x7901 report.
    EXPECT_EQ(session->GetVKPData()->GetCalibrationData(), TChannelValues{});
  }
}

TEST_F(CounterSessionTest, AppliedCalibrationTellsTheMainWindowAndTheVKPLogs) {
  SyncRecorder sync;
  auto session = MakeCounter("QMJ-USB 9");
  auto store = session->GetVKPData();
  session->SetCalibrationData(Values({0, 4}));
  // Without value strings the multi-sampler is not told.
  EXPECT_EQ(sync.Take(), (Events{"13 0 0"}));
  EXPECT_TRUE(Starting(events->Take(), "UpdateSession").empty());
  EXPECT_EQ(store->GetCalibrationData(), Values({0, 4}));

  // From here on a change is also announced through UpdateSession and as message I96. The first
  // change above, made with the flag off, only produced the sync event.
  store->SetAddLogStrings(true);
  auto copy = TTavroSessionItem::CopyVKPPart(*session);
  events->Take();
  session->SetCalibrationData(Values({0, 5}));
  Events e = events->Take();
  // The copy shows the VKP part; the second change is reported.
  EXPECT_EQ(Starting(e, "UpdateSession"), (Events{"UpdateSession 1 True 14 ''"}));
  EXPECT_EQ(Messages(e), (Events{"I96:VKP calibration changed"}));
  EXPECT_EQ(sync.Take(), (Events{"13 0 0"}));

  session->SetCalibrationData(Values({3, 5}));  // input 1 stays 0: no change
  EXPECT_TRUE(sync.Take().empty());
  EXPECT_TRUE(Messages(events->Take()).empty());

  // With the copy gone, the same kind of change reports False in place of True; the rest of the
  // event stays the same.
  copy.reset();
  session->SetCalibrationData(Values({0, 6}));
  EXPECT_EQ(Starting(events->Take(), "UpdateSession"), (Events{"UpdateSession 1 False 14 ''"}));
}

TEST_F(CounterSessionTest, UseDeviceCalibrationAppliesTheDeviceValuesOnceKnown) {
  auto session = MakeCounter("QMJ-USB 9");
  auto store = session->GetVKPData();
  auto copy = TTavroSessionItem::CopyVKPPart(*session);
  // Starts from a value other than 0, so that the clearing by the next call can be seen.
  store->SetCalibrationData(Values({0, 9}));

  // Turning the flag off resets the calibration in use to zeros, switches the value strings on and
  // stores the choice.
  session->SetUseDeviceCalibration(false);
  EXPECT_EQ(store->GetCalibrationData(), TChannelValues{});
  EXPECT_TRUE(store->GetAddLogStrings());
  EXPECT_EQ(Value(*settings, "Session_1_UseDeviceCalibration"), "False");

  // The previous call left this on. It has to be off again for the check below to show that the
  // next call does not switch it on.
  store->SetAddLogStrings(false);
  session->SetUseDeviceCalibration(true);
  // No device calibration yet: the strings wait for the 0x7901 report.
  EXPECT_FALSE(store->GetAddLogStrings());
  EXPECT_TRUE(copy->GetUseDeviceCalibration());
  EXPECT_EQ(Value(*settings, "Session_1_UseDeviceCalibration"), "True");

  // The fields after 7901 are the values from input 1 upwards, so this text yields {0, 3, 4}.
  store->AddCalibration("7901;0;3;4");
  copy->SetUseDeviceCalibration(true);  // the copy writes under its main session's keys
  EXPECT_EQ(store->GetCalibrationData(), Values({0, 3, 4}));
  EXPECT_TRUE(store->GetAddLogStrings());
  // The way back works as well: a change made on the copy reaches the main session.
  copy->SetUseDeviceCalibration(false);
  EXPECT_FALSE(session->GetUseDeviceCalibration());
  EXPECT_EQ(Value(*settings, "Session_1_UseDeviceCalibration"), "False");
  EXPECT_EQ(Value(*settings, "UseDeviceCalibration"), "<missing>");
}

}  // namespace
}  // namespace zrv
