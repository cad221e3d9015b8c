// Sensor device base, its thread and the demo sensor.
#include <cmath>
#include <filesystem>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/SensorTestSupport.h"

namespace zrv::testing {
namespace {

// Drives a scripted sensor device, its record buffer, its timed thread and the saved channel
// ranges, then the demo sensor built on the same base. Each test works on a new device over the
// fixture's settings. Readings enter through Push or the device's own thread and leave oldest
// first through GetReport. Where a thread runs, hooks, clock and interval are set before
// OpenConnection, and the test waits for a condition before it closes the device and looks at the
// results.
class SensorDeviceTest : public SensorSessionTest {
 protected:
  std::unique_ptr<TScriptedSensorDevice> Make() { return std::make_unique<TScriptedSensorDevice>(settings); }
};

// ---- Commands ----

struct CommandCase {
  std::string command;
  uint8_t result;
  int32_t intervalMs;  // after the command
  bool intervalChanged;
  int32_t activeChannels;
  std::string errorText;
};

// The upper half of the byte picks the kind of command and the lower half its argument, with bit 7
// masked off first. So AD becomes 2D, ladder entry 13, which is 20000 ms, and B3 becomes 33, three
// channels. Entries 14 and 15 lie beyond the ladder and are refused. A command that is empty or
// longer than one byte is ignored without an error text.
TEST_F(SensorDeviceTest, CommandTable) {
  const std::vector<CommandCase> cases = {
      {"\x29", Tavro_No_Err, 1000, false, 6, ""},  // the start rate: no change
      {"\xA9", Tavro_No_Err, 1000, false, 6, ""},  // bit 7 ignored
      {"\x25", Tavro_No_Err, 50, true, 6, ""},
      {"\xAD", Tavro_No_Err, 20000, true, 6, ""},
      {"\x20", Tavro_No_Err, 1, true, 6, ""},
      {"\x2E", Tavro_CmdIgnored, 1000, false, 6, "Unknown command 2E"},
      {"\x2F", Tavro_CmdIgnored, 1000, false, 6, "Unknown command 2F"},
      {"\x32", Tavro_No_Err, 1000, false, 2, ""},
      {"\xB3", Tavro_No_Err, 1000, false, 3, ""},
      {std::string(1, '\x30'), Tavro_No_Err, 1000, false, 6, ""},  // 0: all channels
      {"\x3F", Tavro_No_Err, 1000, false, 6, ""},                  // above the maximum: all
      {"\x10", Tavro_CmdIgnored, 1000, false, 6, "Unknown command 10"},
      {"\x40", Tavro_CmdIgnored, 1000, false, 6, "Unknown command 40"},
      {"\x29\x01", Tavro_CmdIgnored, 1000, false, 6, ""},
      {"", Tavro_CmdIgnored, 1000, false, 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StrToHex(c.command));
    // A new device per row brings back 1000 ms, six channels and an empty error text, so no row
    // depends on the one before it.
    auto device = Make();
    EXPECT_EQ(device->SendCommand(c.command), c.result);
    EXPECT_EQ(device->GetIntervalMs(), c.intervalMs);
    EXPECT_EQ(device->TakeIntervalChanged(), c.intervalChanged);
    EXPECT_FALSE(device->TakeIntervalChanged());  // cleared when read
    EXPECT_EQ(device->GetActiveChannelCount(), c.activeChannels);
    EXPECT_EQ(device->GetErrorText(), c.errorText);
  }
}

TEST_F(SensorDeviceTest, SetIntervalTakesLadderEntriesOnly) {
  auto device = Make();
  // 3000 lies between two ladder entries and is not rounded. The header word holds the ladder
  // index in its high byte, so it stays at 0x0900 for entry 9 and becomes 0x0B00 for entry 11,
  // which is 5000 ms.
  EXPECT_FALSE(device->SetInterval(3000));
  EXPECT_EQ(device->GetHeaderWord(), 0x0900);
  EXPECT_TRUE(device->SetInterval(5000));
  EXPECT_EQ(device->GetHeaderWord(), 0x0B00);
  EXPECT_EQ(device->GetRateIndex(), 11);
  EXPECT_EQ(device->GetIntervalMs(), 5000);
  EXPECT_FALSE(device->TakeIntervalChanged());  // only commands announce a change
}

// ---- Ring-buffer records ----

TEST_F(SensorDeviceTest, RecordIsCountAndDoublesLittleEndian) {
  auto device = Make();
  device->Push({1.5, -2.25, 1e300});
  // A record is a 4-byte count followed by 8 bytes per value: 4 + 3 * 8 = 28.
  EXPECT_EQ(device->BufferedBytes(), 28u);
  // A reading without values is still a record and costs its 4-byte count, which takes the total
  // from 28 to 32.
  device->Push({});
  EXPECT_EQ(device->BufferedBytes(), 32u);
  device->Push(std::vector<double>(25, 1.0));  // more than 24 channels: dropped
  EXPECT_EQ(device->BufferedBytes(), 32u);

  std::vector<double> values;
  EXPECT_EQ(device->GetReport(values), Tavro_No_Err);
  EXPECT_EQ(values, (std::vector<double>{1.5, -2.25, 1e300}));
  // This reads the empty record, and the output vector must lose the three values of the previous
  // call. The next call finds no record at all, yet gives the same result code and the same empty
  // vector, so callers can't tell the two cases apart by them.
  EXPECT_EQ(device->GetReport(values), Tavro_No_Err);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(device->GetReport(values), Tavro_No_Err);  // nothing left
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(device->BufferedBytes(), 0u);
}

TEST_F(SensorDeviceTest, NaNSurvivesTheRecord) {
  auto device = Make();
  device->Push({NAN, 3.0});
  std::vector<double> values;
  device->GetReport(values);
  ASSERT_EQ(values.size(), 2u);
  // NaN never compares equal, not even to itself, so comparing whole vectors would fail here even
  // when the record is intact.
  EXPECT_TRUE(std::isnan(values[0]));
  EXPECT_EQ(values[1], 3.0);
}

// ---- Fixed-rate loop ----

TEST(SensorScheduleTest, OverrunSkipsMissedCycles) {
  TFixedRateSchedule schedule;
  EXPECT_EQ(schedule.Start(0, 1000), 1000u);
  // The due times stay on the grid 1000, 2000 and so on, whatever the cycle itself took: at 1010
  // the next due time is 2000, which leaves 990 ms.
  EXPECT_EQ(schedule.Next(1010, 1000), 990u);  // a short cycle keeps the grid
  EXPECT_EQ(schedule.NextDueMs(), 2000u);
  // The grid time 3000 has already passed at 4500, so the missed cycles are dropped rather than
  // run in a burst, and the new grid starts at 4500 + 1000 = 5500.
  EXPECT_EQ(schedule.Next(4500, 1000), 1000u);  // 2.5 intervals late: one interval from now
  EXPECT_EQ(schedule.NextDueMs(), 5500u);
  EXPECT_EQ(schedule.Next(5500, 1000), 1000u);  // exactly due
  // The last due time was 6500, so the new wait of 500 ms ends at 7000, and 400 ms of it remain at
  // 6600.
  EXPECT_EQ(schedule.Next(6600, 500), 400u);    // a new wait counts from the last due time
}

// Waits move the manual clock instead of passing real time, so the cycle times are exact and the
// test takes no seconds of its own.
TEST_F(SensorDeviceTest, ThreadRunsOnTheMonotonicClockAndSkipsOverruns) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TManualSleep sleep(clock, 4);
  auto device = Make();
  std::mutex m;
  std::vector<int64_t> cycleTimes;
  const int64_t start = clock.MonotonicMs();
  device->onGenerate = [&] {
    // The hook runs on the device thread, so the list is locked here. The test body reads it
    // without the lock only after CloseConnection has ended that thread.
    std::lock_guard lock(m);
    cycleTimes.push_back(clock.MonotonicMs() - start);
    if (cycleTimes.size() == 2) clock.AdvanceMs(2500);  // this cycle takes 2.5 intervals
  };
  // The wait function has to be in place before the device opens, since the thread starts waiting
  // at once.
  device->SetWaitFunction(sleep.Function());
  ASSERT_EQ(device->OpenConnection("x"), "");
  EXPECT_EQ(device->OpenConnection("x"), "Already open");
  ASSERT_TRUE(WaitUntil([&] { return sleep.Sleeps().size() == 5; }));
  device->CloseConnection();
  EXPECT_FALSE(device->IsRunning());
  // The second cycle starts at 2000 and takes 2500 ms, so it ends at 4500. The grid times 3000 and
  // 4000 are skipped and the next cycle comes one interval later, at 5500. Five waits give four
  // cycles because the thread waits before each cycle and is closed in the fifth wait.
  EXPECT_EQ(cycleTimes, (std::vector<int64_t>{1000, 2000, 5500, 6500}));
  EXPECT_EQ(sleep.Sleeps(), (std::vector<uint32_t>{1000, 1000, 1000, 1000, 1000}));
  // The device opens again after a close.
  EXPECT_EQ(device->OpenConnection("x"), "");
  device->CloseConnection();
}

TEST_F(SensorDeviceTest, StopEndsALongSleepAtOnce) {
  auto device = Make();
  ASSERT_TRUE(device->SetInterval(20000));
  ASSERT_EQ(device->OpenConnection("x"), "");
  device->CloseConnection();  // would hang for 20 s if the sleep did not end
  // Zero cycles show that the close broke off the first wait and did not let the cycle behind it
  // run.
  EXPECT_EQ(device->generated.load(), 0);
}

TEST_F(SensorDeviceTest, ExceptionEndsTheThreadAndIsKept) {
  auto device = Make();
  ASSERT_TRUE(device->SetInterval(1));
  // Set before the device opens, because the thread calls the hook as soon as its first wait of 1
  // ms is over.
  device->onGenerate = [] { throw std::runtime_error("bus fault"); };
  ASSERT_EQ(device->OpenConnection("x"), "");
  ASSERT_TRUE(WaitUntil([&] { return device->ThreadFailed(); }));
  EXPECT_FALSE(device->IsRunning());
  EXPECT_EQ(device->GetErrorText(), "Sensor thread stopped: bus fault");
  // The call that threw is counted, and no further cycle follows it.
  EXPECT_EQ(device->generated.load(), 1);
  device->CloseConnection();
}

// ---- Ranges ----

struct RangeCase {
  std::string text;
  bool parsed;
  // For text that does not parse this is the value from before the call, since a failed parse must
  // leave the range untouched.
  TSensorRangeInfo expected;
};

TEST(SensorRangeTest, ParsesEitherDecimalSeparator) {
  const TSensorRangeInfo before{-1.0, -2.0, true};
  // Parts are separated by a comma and a space, while a comma without a space belongs to the
  // number. So "12,5, 30, True" gives 12.5, 30 and True, but "1,2,3" is a single part and is
  // refused. The flag is case-sensitive: "true" parses, but reads as false.
  const std::vector<RangeCase> cases = {
      {"12,5, 30, True", true, {12.5, 30.0, true}},
      {"12.5, 30.0, True", true, {12.5, 30.0, true}},
      {"12.5, 30.0, true", true, {12.5, 30.0, false}},
      {"-3, 1E3, False", true, {-3.0, 1000.0, false}},
      {"12.5, 30.0", false, before},
      {"12.5, 30.0, True, x", false, before},
      {"abc, 30, True", false, before},
      {"1,2,3", false, before},
      {"", false, before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TSensorRangeInfo range = before;
    EXPECT_EQ(SensorRangeFromText(c.text, range), c.parsed);
    EXPECT_EQ(range.Min, c.expected.Min);
    EXPECT_EQ(range.Max, c.expected.Max);
    EXPECT_EQ(range.Enabled, c.expected.Enabled);
  }
}

TEST(SensorRangeTest, TextReadsBackUnderEitherSeparator) {
  // The format settings are shared by the whole process, so they are saved here and restored
  // before the test ends. Otherwise later tests would write decimal commas.
  const TFormatSettings saved = DefaultFormatSettings();
  EXPECT_EQ(SensorRangeToText({10.5, 30.0, true}), "10.5, 30, True");
  SetDefaultDecimalSeparator(',');
  const std::string text = SensorRangeToText({10.5, -0.25, false});
  EXPECT_EQ(text, "10,5, -0,25, False");
  TSensorRangeInfo range;
  EXPECT_TRUE(SensorRangeFromText(text, range));
  EXPECT_TRUE(SensorRangeFromText("12.75, 30, True", range));  // written with the other separator
  SetDefaultFormatSettings(saved);
  EXPECT_EQ(range.Min, 12.75);
}

TEST_F(SensorDeviceTest, RangesPersistUnderThePrefix) {
  settings->WriteString("Session_1_RangeInfo_2", "20, 25, True");
  auto device = Make();
  device->SetRangeInfo(3, {1, 2, true});  // no prefix yet: kept, not written
  EXPECT_FALSE(settings->HasKey("RangeInfo_3"));
  // Reading also sets the prefix under which later SetRangeInfo calls are written, which is why
  // channel 4 below reaches the settings and channel 3 above did not.
  device->ReadRangeInfo(*settings, "Session_1_");
  EXPECT_TRUE(device->GetRangeInfo(2).Enabled);
  EXPECT_EQ(device->GetRangeInfo(2).Max, 25.0);
  EXPECT_FALSE(device->GetRangeInfo(1).Enabled);
  device->SetRangeInfo(4, {-1.5, 3, true});
  EXPECT_EQ(Value(*settings, "Session_1_RangeInfo_4"), "-1.5, 3, True");
  device->SetRangeInfo(25, {1, 2, true});  // outside 1..24: ignored
  EXPECT_FALSE(device->GetRangeInfo(25).Enabled);
  // Channels that were never set are written too, as "0, 0, False", but only up to the device's
  // six channels.
  device->SaveRangeInfo(*settings, "Session_2_");
  EXPECT_EQ(Value(*settings, "Session_2_RangeInfo_6"), "0, 0, False");
  EXPECT_EQ(Value(*settings, "Session_2_RangeInfo_7"), "<missing>");  // up to the maximum channel count
}

TEST_F(SensorDeviceTest, DebugFileStaysInsideTheFolder) {
  auto device = Make();
  // The refused name leaves no log file name behind, so nothing can be written outside the Debug
  // folder through it.
  EXPECT_EQ(device->SetDebugFile(true, "../../x", false), "Invalid debug file name: ../../x");
  EXPECT_EQ(device->GetLogFileName(), "");
  EXPECT_EQ(device->SetDebugFile(true, "B", true), "");
  EXPECT_EQ(device->GetLogFileName(), dir.File("Debug") + "/Sensor_B.txt");
  EXPECT_EQ(device->SetDebugFile(false, "B", false), "");
}

// ---- Demo sensor ----

TEST_F(SensorDeviceTest, DemoSignalsAndChannels) {
  TZRV_DemoSensorDevice demo(settings, 7);
  EXPECT_EQ(demo.GetLogName(), "TZRV_DemoSensorDevice");
  EXPECT_EQ(demo.GetConnectionKind(), sckDemo);
  EXPECT_EQ(demo.GetMaxChannelCount(), 6);
  EXPECT_EQ(demo.GetSignalCount(), 3);
  const std::vector<std::string> names = {"Voltage",  "Voltage",     "Temperature",
                                          "Humidity", "Temperature", "Humidity"};
  for (int32_t c = 1; c <= 6; ++c) EXPECT_EQ(demo.GetChannelSignalName(c), names[c - 1]) << c;
  EXPECT_EQ(demo.GetChannelSignal(7), 0);
  EXPECT_EQ(demo.GetChannelSignal(0), 0);
  EXPECT_EQ(demo.GetChannelUnit(1), "V");
  // The unit is the UTF-8 degree sign and a C. The literal is split because C is a hex digit, and
  // the compiler would otherwise read it as part of the \xB0 escape.
  EXPECT_EQ(demo.GetChannelUnit(3),
            "\xC2\xB0"
            "C");
  EXPECT_EQ(demo.GetSignalInfo(9).Name, "Temperature");  // any other number: signal 1
  EXPECT_EQ(demo.GetSignalInfo(3).DisplayCentre, 11.0);
  EXPECT_EQ(demo.GetSignalName(4), "");
}

TEST_F(SensorDeviceTest, DemoValuesFromASeededGenerator) {
  TZRV_DemoSensorDevice demo(settings, 12345);
  // Two devices with the same seed must give equal readings step by step, so the values depend on
  // nothing but the seed and the number of readings.
  TZRV_DemoSensorDevice twin(settings, 12345);
  for (int reading = 1; reading <= 42; ++reading) {
    SCOPED_TRACE(reading);
    const auto v = demo.MakeReading();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v, twin.MakeReading());
    EXPECT_GE(v[0], 8.0);
    EXPECT_LT(v[0], 9.0);
    EXPECT_GE(v[2], 21.5);
    EXPECT_LT(v[2], 22.5);
    EXPECT_GE(v[3], 45.5);
    EXPECT_LT(v[3], 50.5);
    EXPECT_GE(v[4], 21.5);
    EXPECT_LT(v[4], 22.5);
    EXPECT_GE(v[5], 45.5);
    EXPECT_LT(v[5], 50.5);
    // Channel 2 is a sawtooth that rises by 0.5 per reading to 20.5 at reading 41 and starts again
    // at 0.5 with reading 42, which is why the loop runs to 42. Multiples of 0.5 are exact in
    // binary, so they can be compared for equality.
    EXPECT_EQ(v[1], reading <= 41 ? 0.5 * reading : 0.5);
  }
}

TEST_F(SensorDeviceTest, DemoChannelCountCommandKeepsTheSawtooth) {
  TZRV_DemoSensorDevice demo(settings, 1);
  ASSERT_EQ(demo.SendCommand("\x32"), Tavro_No_Err);
  EXPECT_EQ(demo.MakeReading().size(), 2u);
  ASSERT_EQ(demo.SendCommand("\x31"), Tavro_No_Err);
  EXPECT_EQ(demo.MakeReading().size(), 1u);  // the sawtooth advanced all the same
  ASSERT_EQ(demo.SendCommand("\x30"), Tavro_No_Err);
  // The third reading gives 3 * 0.5 = 1.5, although the second one left channel 2 out.
  EXPECT_EQ(demo.MakeReading()[1], 1.5);
}

TEST_F(SensorDeviceTest, DemoFollowsTheTemperatureUnit) {
  TZRV_DemoSensorDevice demo(settings, 3);
  settings->SetTempUnit(1);
  const auto v = demo.MakeReading();
  // The limits are the Celsius ones converted: 21.5 * 1.8 + 32 = 70.7 and 22.5 * 1.8 + 32 = 72.5.
  // Values follow the setting at once, while the unit text and the display centre change only with
  // UpdateTemperatureUnit.
  EXPECT_GE(v[2], 70.7);
  EXPECT_LT(v[2], 72.5);
  EXPECT_GE(v[4], 70.7);
  EXPECT_LT(v[4], 72.5);
  EXPECT_EQ(demo.GetChannelUnit(3),
            "\xC2\xB0"
            "C");  // until told
  demo.UpdateTemperatureUnit();
  EXPECT_EQ(demo.GetChannelUnit(3),
            "\xC2\xB0"
            "F");
  EXPECT_EQ(demo.GetSignalInfo(1).DisplayCentre, 70.0);
}

TEST_F(SensorDeviceTest, DemoThreadFillsTheRing) {
  TZRV_DemoSensorDevice demo(settings, 5);
  ASSERT_TRUE(demo.SetInterval(1));
  ASSERT_EQ(demo.OpenConnection("DemoSensor"), "");
  // One record of six channels takes 4 + 6 * 8 = 52 bytes, so this waits for two whole records.
  ASSERT_TRUE(WaitUntil([&] { return demo.BufferedBytes() >= 2 * 52; }));
  demo.CloseConnection();
  std::vector<double> values;
  EXPECT_EQ(demo.GetReport(values), Tavro_No_Err);
  ASSERT_EQ(values.size(), 6u);
  // The sawtooth starts at 0.5, so this is the first record the thread made and not the latest
  // one.
  EXPECT_EQ(values[1], 0.5);
}

}  // namespace
}  // namespace zrv::testing
