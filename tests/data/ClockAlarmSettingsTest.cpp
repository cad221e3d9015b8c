// Clock alarms in the settings file: exact texts, round trips, malformed
// values and the per-field keys of files of format version 1 and lower.
#include <gtest/gtest.h>

#include <string>

#include "data/ClockAlarm.h"
#include "foundation/App_Settings.h"
#include "foundation/Clock.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv {
namespace {

// Checks how the 24 clock alarm definitions and their common settings are stored and read back.
// From format version 2 on, a definition is one text of frequency, tolerance, alarm and reference
// alarm under this prefix; versions 0 and 1 use one key per field. Saving writes the combined form
// and raises the version to at least 2, which steers the next read to it. Reading also derives
// Active and RefCount and restarts the evaluation done by CheckValues. Most tests work on a store
// in memory, and the last one follows a save into a real file.
const std::string P = "Session_0_";

class ClockAlarmSettings : public ::testing::Test {
 protected:
  // A store as a settings file of the given format version leaves it.
  void Version(int32_t version) { store.WriteInteger("INI_Version", version); }
  std::string Value(const std::string& key) {
    EXPECT_TRUE(store.HasKey(key)) << key;
    return store.ReadString(key, "<missing>");
  }

  TAppSettings store;
  TClockAlarmDefs defs;
};

// Items 1 and 24 are reference alarms, so a read of these values must count two. The other items
// keep 10000000 and 0.001. The fraction .25 and the tiny 0.00001 exercise the number format, the
// latter being written as 1E-5.
void FillExample(TClockAlarmDefs& d) {
  d.GetItem(1).Freq = 5'000'000.25;
  d.GetItem(1).RefAlarm = true;
  d.GetItem(7).Eps = 0.01;
  d.GetItem(7).Alarm = true;
  d.GetItem(24).Freq = 100e6;
  d.GetItem(24).Eps = 0.00001;
  d.GetItem(24).Alarm = d.GetItem(24).RefAlarm = true;
  d.Repeat = 7;
  d.Idle = 12;
  d.LogAlarm = true;
}

TEST_F(ClockAlarmSettings, SaveWritesTheExactTextsAndRaisesTheVersion) {
  Version(1);
  FillExample(defs);
  defs.SaveSettings(store, P);
  EXPECT_EQ(Value(P + "Alarm_Def1"), "5000000.25, 0.001, False, True");
  EXPECT_EQ(Value(P + "Alarm_Def2"), "10000000, 0.001, False, False");
  EXPECT_EQ(Value(P + "Alarm_Def7"), "10000000, 0.01, True, False");
  EXPECT_EQ(Value(P + "Alarm_Def24"), "100000000, 1E-5, True, True");
  EXPECT_FALSE(store.HasKey(P + "Alarm_Def25"));
  EXPECT_EQ(Value(P + "Alarm_Repeat"), "7");
  EXPECT_EQ(Value(P + "Alarm_Idle"), "12");
  EXPECT_EQ(Value(P + "Alarm_LogAlarm"), "True");
  // The version is raised from 1 to 2 but never lowered: the store below stays at 7.
  EXPECT_EQ(store.IniVersion(), 2);
  EXPECT_EQ(store.UpdateCount(), 0);

  TAppSettings newer;
  newer.WriteInteger("INI_Version", 7);
  defs.SaveSettings(newer, P);
  EXPECT_EQ(newer.IniVersion(), 7);
}

TEST_F(ClockAlarmSettings, RoundTripsInBothDecimalSeparators) {
  for (const char sep : {'.', ','}) {
    SCOPED_TRACE(sep);
    TAppSettings file;
    TFormatSettings fs = file.FormatSettings();
    fs.DecimalSeparator = sep;
    // The thousand separator is swapped too, so that the two characters never coincide.
    fs.ThousandSeparator = sep == '.' ? ',' : '.';
    file.SetFormatSettings(fs);
    file.WriteInteger("INI_Version", 2);
    TClockAlarmDefs saved;
    FillExample(saved);
    saved.SaveSettings(file, P);
    if (sep == ',') {
      // Parts are divided by a comma and a space, so the bare comma in 5000000,25 can only be a
      // decimal separator.
      EXPECT_EQ(file.ReadString(P + "Alarm_Def1", ""), "5000000,25, 0,001, False, True");
    }

    TClockAlarmDefs read;
    read.ReadSettings(file, P);
    EXPECT_TRUE(read.IsEqual(saved));
    EXPECT_EQ(read.RefCount, 2);
    // An item is active when either flag is set: item 1 through RefAlarm, item 7 through Alarm,
    // item 2 through neither.
    EXPECT_TRUE(read.GetItem(1).Active);
    EXPECT_TRUE(read.GetItem(7).Active);
    EXPECT_FALSE(read.GetItem(2).Active);
  }
}

TEST_F(ClockAlarmSettings, MissingKeysReadTheDefaultsAndAreWrittenBack) {
  Version(2);
  // The values differ from the defaults beforehand, so equality after reading proves that missing
  // keys reset them rather than leave them alone.
  FillExample(defs);
  defs.ReadSettings(store, P);
  EXPECT_TRUE(defs.IsEqual(TClockAlarmDefs()));
  EXPECT_EQ(defs.RefCount, 0);
  for (int n = 1; n <= 24; ++n) {
    EXPECT_EQ(Value(P + "Alarm_Def" + std::to_string(n)), "10000000, 0.001, False, False");
  }
  EXPECT_EQ(Value(P + "Alarm_Repeat"), "5");
  EXPECT_EQ(Value(P + "Alarm_Idle"), "5");
  EXPECT_EQ(Value(P + "Alarm_LogAlarm"), "False");
  EXPECT_FALSE(store.HasKey(P + "Alarm_Def1_Freq"));
}

struct DefCase {
  const char* text;
  double freq;
  double eps;
  bool alarm;
  bool refAlarm;
};

// What the item held before reading.
constexpr double kPrevFreq = 1.5;
// Both values differ from the defaults 10000000 and 0.001, so the cases can tell a kept value from
// a defaulted one.
constexpr double kPrevEps = 2.5;

TEST_F(ClockAlarmSettings, ReadsEachDefinitionTextAsFarAsItParses) {
  // Either decimal separator is accepted, whatever the store's own format. Blanks around numbers
  // and a fifth part are ignored, but a flag is set only by the exact text True, so "true" and
  // "TRUE" read as false. "5000000,0.01,True,True" has no comma with a space, counts as one part
  // and gives the defaults.
  const DefCase cases[] = {
      {"10000000, 0.01, True, False", 1e7, 0.01, true, false},
      {"10000000,5, 0.01, False, True", 10000000.5, 0.01, false, true},
      {"10000000.5, 0,01, False, True", 10000000.5, 0.01, false, true},
      {"1E7, 1E-5, true, TRUE", 1e7, 1e-5, false, false},
      {" 5000000 , 0.5 , True, True, more", 5e6, 0.5, true, true},
      // too few parts: the defaults
      {"5000000, 0.01, True", 1e7, 0.001, false, false},
      {"", 1e7, 0.001, false, false},
      {"5000000,0.01,True,True", 1e7, 0.001, false, false},
      // a part that is no number ends the item; the rest keeps what it held
      {"abc, 0.01, False, False", kPrevFreq, kPrevEps, true, true},
      {"5000000, x, False, False", 5e6, kPrevEps, true, true},
      {"NAN, 0.01, False, False", kPrevFreq, kPrevEps, true, true},
  };
  Version(2);
  for (const DefCase& c : cases) {
    SCOPED_TRACE(c.text);
    store.WriteString(P + "Alarm_Def7", c.text);
    // The reference is used again after reading, so ReadSettings has to update the items in place.
    // With "5000000, x, False, False" the frequency is already stored when the tolerance fails,
    // leaving the item half new and half old.
    TClockAlarmItem& item = defs.GetItem(7);
    item.Freq = kPrevFreq;
    item.Eps = kPrevEps;
    item.Alarm = item.RefAlarm = true;
    defs.ReadSettings(store, P);
    EXPECT_DOUBLE_EQ(item.Freq, c.freq);
    EXPECT_DOUBLE_EQ(item.Eps, c.eps);
    EXPECT_EQ(item.Alarm, c.alarm);
    EXPECT_EQ(item.RefAlarm, c.refAlarm);
    // Active follows the flags the item ends up with, even when they were kept from before.
    EXPECT_EQ(item.Active, c.alarm || c.refAlarm);
    EXPECT_EQ(Value(P + "Alarm_Def7"), c.text);  // a present value is never rewritten by reading
  }
}

TEST_F(ClockAlarmSettings, BadIntegersReadTheDefaults) {
  Version(2);
  store.WriteString(P + "Alarm_Repeat", "many");
  // An empty value is present but no integer, so it gives the default 5 just as "many" does.
  store.WriteString(P + "Alarm_Idle", "");
  defs.Repeat = defs.Idle = 1;
  defs.ReadSettings(store, P);
  EXPECT_EQ(defs.Repeat, 5);
  EXPECT_EQ(defs.Idle, 5);
}

TEST_F(ClockAlarmSettings, OldFilesKeepEveryFieldUnderItsOwnKey) {
  for (const int32_t version : {0, 1}) {
    SCOPED_TRACE(version);
    TAppSettings old;
    old.WriteInteger("INI_Version", version);
    old.WriteString(P + "Alarm_Def3_Freq", "5000000,5");
    old.WriteString(P + "Alarm_Def3_Eps", "0.5");
    old.WriteString(P + "Alarm_Def3_Alarm", "True");
    old.WriteString(P + "Alarm_Def3_RefAlarm", "True");
    // Here a bad frequency affects only itself: the alarm flag of item 4 is still read, whereas in
    // the combined text the rest of the item would be skipped.
    old.WriteString(P + "Alarm_Def4_Freq", "fast");
    old.WriteString(P + "Alarm_Def4_Alarm", "True");
    old.WriteString(P + "Alarm_Def5_RefAlarm", "True");
    old.WriteString(P + "Alarm_Repeat", "3");
    TClockAlarmDefs read;
    read.GetItem(4).Freq = kPrevFreq;
    read.ReadSettings(old, P);

    const TClockAlarmItem& three = read.GetItem(3);
    EXPECT_EQ(three.Freq, 5000000.5);
    EXPECT_EQ(three.Eps, 0.5);
    EXPECT_TRUE(three.Alarm && three.RefAlarm && three.Active);
    EXPECT_EQ(read.GetItem(4).Freq, kPrevFreq);  // no number: kept
    EXPECT_TRUE(read.GetItem(4).Alarm);
    EXPECT_EQ(read.GetItem(5).Freq, 1e7);
    // Items 3 and 5 are the two references; item 4 has only the plain alarm.
    EXPECT_EQ(read.RefCount, 2);
    EXPECT_EQ(read.Repeat, 3);
    // Missing old keys are written back, the new key is not asked for.
    EXPECT_EQ(old.ReadString(P + "Alarm_Def1_Freq", ""), "10000000");
    EXPECT_EQ(old.ReadString(P + "Alarm_Def1_Eps", ""), "0.001");
    EXPECT_EQ(old.ReadString(P + "Alarm_Def1_Alarm", ""), "False");
    EXPECT_FALSE(old.HasKey(P + "Alarm_Def1"));
  }
}

// Saving converts an old file; reading again before the file is written
// must find the saved definitions, not the stale per-field keys.
TEST_F(ClockAlarmSettings, SavedOldFileReadsBackTheNewFormat) {
  Version(1);
  store.WriteString(P + "Alarm_Def3_Alarm", "True");
  defs.ReadSettings(store, P);
  EXPECT_TRUE(defs.GetItem(3).Alarm);
  defs.GetItem(3).Alarm = false;
  defs.GetItem(3).Freq = 5e6;
  // The stale Alarm_Def3_Alarm=True is harmless only because saving raises the version to 2. If it
  // stayed at 1, the next read would switch the alarm on again.
  defs.SaveSettings(store, P);

  TClockAlarmDefs read;
  read.ReadSettings(store, P);
  EXPECT_FALSE(read.GetItem(3).Alarm);
  EXPECT_EQ(read.GetItem(3).Freq, 5e6);
}

TEST_F(ClockAlarmSettings, ReadingResetsTheEvaluationAndKeepsTheChannelTable) {
  Version(2);
  store.WriteString(P + "Alarm_Def2", "10000000, 0.001, True, True");
  store.WriteString(P + "Alarm_Def3", "10000000, 0.001, False, True");
  // With a repeat of 1 a single deviating call is enough to warn.
  store.WriteString(P + "Alarm_Repeat", "1");
  ManualClock clock;
  // Declared after the clock it uses, so it is destroyed first.
  ScopedClock scoped(clock);
  defs.GetItem(2).Name = "GPS";
  defs.GetItem(2).Color = 0x123456;
  defs.ReadSettings(store, P);
  std::string w, ok;
  // The list starts with channel 1, so channels 2 and 3 are at twice their nominal frequency.
  // Channel 3 has no plain alarm and is not named, but with it both references are off, which adds
  // the reference warning.
  defs.CheckValues({1e7, 2e7, 2e7}, w, ok);
  EXPECT_EQ(w, "Frequency warning on channel 2 -> Reference clock warning");
  EXPECT_TRUE(defs.GetItem(2).Warning);

  defs.ReadSettings(store, P);
  EXPECT_FALSE(defs.GetItem(2).Warning);
  EXPECT_TRUE(defs.GetItem(2).OkState);
  EXPECT_EQ(defs.GetItem(2).DeviationCount, 0);
  EXPECT_FALSE(defs.RefWarning);
  EXPECT_EQ(defs.RefCount, 2);
  // Name and colour are not part of the stored definition, so reading must leave them as they
  // were.
  EXPECT_EQ(defs.GetItem(2).Name, "GPS");
  EXPECT_EQ(defs.GetItem(2).Color, 0x123456);
  // The same message comes again because the evaluation starts over after a read.
  defs.CheckValues({1e7, 2e7, 2e7}, w, ok);
  EXPECT_EQ(w, "Frequency warning on channel 2 -> Reference clock warning");
}

TEST(ClockAlarmSettingsFile, SaveReachesTheFileWithTheRaisedVersion) {
  testing::TempFolder dir;
  const std::string name = dir.File("ZRV_App.ini");
  testing::WriteText(name, "INI_Version=1\n");
  TAppSettings file;
  file.LoadFromFile(name);
  // With automatic saving on, SaveSettings alone has to bring the values to the file; nothing else
  // writes it before the text is read.
  file.SetAutoSaveSettings(true);
  TClockAlarmDefs defs;
  defs.GetItem(24).Alarm = true;
  defs.SaveSettings(file, P);
  const std::string text = testing::ReadText(name);
  // The line break in the search text makes sure that the value ends there, so a version such as
  // 20 would not match.
  EXPECT_NE(text.find("INI_Version=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find(P + "Alarm_Def24=10000000, 0.001, True, False\n"), std::string::npos) << text;
  EXPECT_NE(text.find(P + "Alarm_LogAlarm=False\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zrv
