// Persistence of the instrument session: nominal-frequency keys as exact
// texts with either separator, global nominal frequencies, the shared device
// information, Allan settings, the stream level, nested update brackets and
// the round trip of every key of the class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "sessions/TavroSessionTestSupport.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TavroSessionTest;

// The stored text of a frequency of 0: 22 characters, right-aligned with eleven decimals, then the
// separator of the list and a space.
const std::string kZero = "         0.00000000000; ";

// Builds a full set of values from pairs of channel and frequency. Channels count from 1, so
// channel 5 lands in index 4; channels not named stay 0. A channel below 1 would give an index
// outside the array.
TChannelValues Frequencies(std::initializer_list<std::pair<int, double>> set) {
  TChannelValues values{};
  for (const auto& [channel, value] : set) values[static_cast<std::size_t>(channel - 1)] = value;
  return values;
}

TEST_F(TavroSessionTest, NominalFrequencyKeysAreExactTextsWithEitherSeparator) {
  for (const char separator : {'.', ','}) {
    SCOPED_TRACE(std::string(1, separator));
    auto settings = LoadSettings("");
    // Set before the session writes anything, because the texts in the file use this separator.
    settings->SetDecSepWin(separator);
    auto session = MakeSession(settings);
    session->ReadSettings("Session_1_");
    session->SetNominalFrequencies(Frequencies({{1, 10e6}, {2, 5e6}, {5, 1.5}}));

    std::string zero = kZero;
    // Index 10 is the place of the decimal point, after nine spaces and one digit.
    zero[10] = separator;
    // Ten characters stand before the separator: 10000000 gets two leading spaces and 5000000
    // three. The text is compared exactly, so a change of width or of the number of decimals fails
    // here.
    const std::string key1_4 = std::string("  10000000") + separator + "00000000000;    5000000" + separator +
                               "00000000000; " + zero + zero;
    const std::string key5_8 = std::string("         1") + separator + "50000000000; " + zero + zero + zero;
    // Each key holds four channels, so the 24 channels need six keys. They are in the settings
    // right after the call, without SaveSettings.
    EXPECT_EQ(Value(*settings, "Session_1_NomFreq1_4"), key1_4);
    EXPECT_EQ(Value(*settings, "Session_1_NomFreq5_8"), key5_8);
    EXPECT_EQ(Value(*settings, "Session_1_NomFreq21_24"), zero + zero + zero + zero);
    // The alarm definitions must follow the frequencies. Their items are addressed by channel
    // number, also from 1.
    EXPECT_EQ(session->GetClockAlarmDefs()->GetItem(2).Freq, 5e6);
    EXPECT_EQ(session->GetClockAlarmDefs()->GetItem(5).Freq, 1.5);

    // A session reading the file gets the same frequencies back.
    auto again = MakeSession(settings, 1);
    again->ReadSettings("Session_1_");
    // An exact comparison is possible because these values lose nothing in eleven decimals or in a
    // double.
    EXPECT_EQ(again->GetNominalFrequency(1), 10e6);
    EXPECT_EQ(again->GetNominalFrequency(2), 5e6);
    EXPECT_EQ(again->GetNominalFrequency(5), 1.5);
    EXPECT_EQ(again->GetNominalFrequency(6), 0.0);
    // Channels outside 1 to 24 give 0 instead of an access outside the array.
    EXPECT_EQ(again->GetNominalFrequency(0), 0.0);
    EXPECT_EQ(again->GetNominalFrequency(25), 0.0);
  }
}

TEST_F(TavroSessionTest, NominalFrequencyKeysReadPartByPart) {
  auto settings = LoadSettings(
      "Session_1_NomFreq1_4=  7.5; abc; ; 4,25\n"
      "Session_1_NomFreq5_8=1.25; 2,5\n"
      "Session_1_NomFreq9_12=1; 2; 3; 4; 5; 6\n");
  auto session = MakeSession(settings);
  session->ReadSettings("Session_1_");
  // A part that is empty or no number gives 0 but keeps its place, so 4,25 is still channel 4. A
  // short key leaves the rest of its channels at 0. The parts 5 and 6 of the third key are ignored
  // and do not run over into channel 13.
  const std::vector<double> expected = {7.5, 0, 0, 4.25, 1.25, 2.5, 0, 0, 1, 2, 3, 4, 0};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(session->GetNominalFrequency(static_cast<int32_t>(i + 1)), expected[i]) << "channel " << i + 1;
  }
  // The missing keys were written back empty.
  EXPECT_EQ(Value(*settings, "Session_1_NomFreq13_16"), "");
}

TEST_F(TavroSessionTest, GlobalNominalFrequenciesOnlyInExpertMode) {
  // Both sources are filled with different values, so the result shows which one was used.
  const std::string ini =
      "GlobalNomFrequ=True\nNomFreq1_4=5000000; 0; 0; 0; \nSession_1_NomFreq1_4=7; 7; 7; 7; \n";
  for (bool expert : {false, true}) {
    auto session = MakeSession(LoadSettings(ini, expert));
    session->ReadSettings("Session_1_");
    EXPECT_EQ(session->GetNominalFrequency(1), expert ? 5e6 : 7.0) << expert;
    // In expert mode channel 2 is 0 and not 7: the global set replaces that of the session as a
    // whole, and its zeros are not filled up from the session.
    EXPECT_EQ(session->GetNominalFrequency(2), expert ? 0.0 : 7.0) << expert;
  }
}

TEST_F(TavroSessionTest, NominalFrequenciesFollowTheSharedDeviceInformation) {
  auto session = MakeSession(LoadSettings(""));
  session->ReadSettings("Session_1_");

  // No device information: nothing changes.
  session->UpdateNominalFrequencies();
  EXPECT_EQ(session->GetNominalFrequency(1), 0.0);

  // The list is process-wide and keeps its entries: set all 24 values.
  TTavro_DeviceInfo info;
  info.SetSerialNumber(770101);
  TavroDeviceInfoList().AddInfo(info);
  TavroDeviceInfoList().Update(770101, [](TTavro_DeviceInfo& entry) {
    // All channels are cleared before two are set. A repeated run in the same process would
    // otherwise find the 5 MHz that this test leaves in channel 2.
    for (int n = 1; n <= 24; ++n) entry.SetNomFreq(n, 0.0);
    entry.SetNomFreq(1, 20e6);
    entry.SetNomFreq(3, 10e6);
  });
  // The serial number ties the session to the shared entry. Before it was set, the update above
  // found no device and left the session alone.
  session->Serial = 770101;

  // The device knows frequencies, the session none: the session takes them.
  session->UpdateNominalFrequencies();
  EXPECT_EQ(session->GetNominalFrequency(1), 20e6);
  EXPECT_EQ(session->GetNominalFrequency(3), 10e6);

  // A second session of the same device with its own input overwrites all
  // 24 values of the device, zeros included.
  auto other = MakeSession(LoadSettings(""), 2);
  other->ReadSettings("Session_2_");
  other->Serial = 770101;
  // One frequency other than 0 is enough to count as own input, and that turns the direction
  // round: the session now writes to the device. The 20 MHz and 10 MHz stored there become 0.
  other->SetNominalFrequency(2, 5e6);
  other->UpdateNominalFrequencies();
  const std::optional<TTavro_DeviceInfo> shared = Multi_GetDeviceInfo(770101);
  // Checked before the optional is dereferenced below; going on without an entry would be
  // undefined behaviour.
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->GetNomFreq(1), 0.0);
  EXPECT_EQ(shared->GetNomFreq(2), 5e6);
  EXPECT_EQ(shared->GetNomFreq(3), 0.0);
}

TEST_F(TavroSessionTest, AllanSettingsReadAndWritten) {
  std::string factors = "Session_1_AllanScaleFactors=2; x; 0,5";
  // Gives 30 parts, more than the 24 channels. From the fourth on each part equals its position,
  // so a shifted read shows at once: index 23 must hold 24.
  for (int k = 4; k <= 30; ++k) factors += "; " + std::to_string(k);
  auto settings = LoadSettings("Session_1_AllanDecay=12\n" + factors + "\n");
  auto session = MakeSession(settings);
  session->ReadSettings("Session_1_");
  EXPECT_EQ(session->GetAllanDecay(), 12);
  const TChannelValues read = session->GetAllanScaleFactors();
  EXPECT_EQ(read[0], 2.0);
  EXPECT_EQ(read[1], 1.0) << "a part that is no number keeps 1";
  EXPECT_EQ(read[2], 0.5);
  EXPECT_EQ(read[23], 24.0) << "parts beyond the 24th are ignored";

  TChannelValues next;
  // The array is declared without values, so it is filled before single entries are set; otherwise
  // leftover memory could end up in the settings.
  next.fill(1.0);
  next[0] = 1.5;
  session->SetAllanScaleFactors(next);
  EXPECT_EQ(Value(*settings, "Session_1_AllanScaleFactors"),
            "1.5; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1");
  // Empties the recorder, so the next check sees only what SetAllanDecay(12) causes. 12 is the
  // value read from the file.
  events->Take();
  session->SetAllanDecay(12);
  EXPECT_TRUE(events->Take().empty()) << "an unchanged decay is not set again";
  session->SetAllanDecay(3);
  // A new decay reaches the settings at once, without SaveSettings.
  EXPECT_EQ(Value(*settings, "Session_1_AllanDecay"), "3");
  EXPECT_EQ(session->GetAllanDecay(), 3);
}

TEST_F(TavroSessionTest, StreamLevelFromTheFileStaysInRange) {
  struct Case {
    const char* name;
    std::string ini;
    bool expert;
    // The event that must appear when the level is passed on while the settings are read.
    std::string call;
    int32_t mode;
  };
  // Levels run from 0 to 2, so 3 becomes 2 and -4 becomes 0. Without a key the expert setting
  // decides between 2 and 0. Level 1 differs from 2 only in the last flag of the call. In a file
  // with INI_Version=6 the level comes from a key without the session prefix, where True means 2.
  const std::vector<Case> cases = {
      {"defaultUser", "", false, "StreamLog False B False", 0},
      {"defaultExpert", "", true, "StreamLog True B False", 2},
      {"errorLog", "Session_1_Debug_Stream=1\n", false, "StreamLog True B True", 1},
      {"handEditedThree", "Session_1_Debug_Stream=3\n", false, "StreamLog True B False", 2},
      {"negative", "Session_1_Debug_Stream=-4\n", false, "StreamLog False B False", 0},
      {"legacyTrue", "INI_Version=6\nDebug_Stream=True\n", false, "StreamLog True B False", 2},
      {"legacyMissingUser", "INI_Version=6\n", false, "StreamLog False B False", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = LoadSettings(c.ini, c.expert);
    auto session = MakeSession(settings);
    events->Take();
    session->ReadSettings("Session_1_");
    const std::vector<std::string> e = events->Take();
    // Searched for and not compared as a whole list, so other calls made while reading do not
    // matter.
    EXPECT_NE(std::find(e.begin(), e.end(), c.call), e.end());
    EXPECT_EQ(session->GetDebugStream(), c.mode);
    // The corrected level replaces the stored one, so an out-of-range value does not survive the
    // first read.
    EXPECT_EQ(Value(*settings, "Session_1_Debug_Stream"), std::to_string(c.mode));
  }
}

TEST_F(TavroSessionTest, DebugLevelFromTheFileIsClamped) {
  struct Case {
    std::string stored;
    std::string call;
    int32_t mode;
  };
  // The level is limited to 0 to 2 as well: 3 and 9 become 2, -2 becomes 0. Level 1 goes out
  // through a different call than 0 and 2.
  for (const Case& c : {Case{"3", "DllLog True C", 2}, Case{"9", "DllLog True C", 2},
                        Case{"-2", "DllLog False C", 0}, Case{"1", "DllErrorLog True C", 1}}) {
    SCOPED_TRACE(c.stored);
    auto settings = LoadSettings("Session_2_Debug_Log=" + c.stored + "\n");
    auto session = MakeSession(settings, 2);
    events->Take();
    session->ReadSettings("Session_2_");
    const std::vector<std::string> e = events->Take();
    EXPECT_NE(std::find(e.begin(), e.end(), c.call), e.end());
    EXPECT_EQ(session->GetDebugLog(), c.mode);
    EXPECT_EQ(Value(*settings, "Session_2_Debug_Log"), std::to_string(c.mode));
  }
}

TEST_F(TavroSessionTest, UpdateBracketsNestAndSaveAtTheOutermostEnd) {
  auto settings = LoadSettings("");
  auto session = MakeSession(settings);
  session->ReadSettings("Session_1_");
  // With automatic saving on, the end of the outermost bracket writes the file, and that makes the
  // moment of saving visible to the test.
  settings->SetAutoSaveSettings(true);
  {
    session->BeginUpdate();
    session->BeginUpdate();
    // The brackets of the session are passed on to its store, which must return to depth 0 at the
    // end.
    EXPECT_EQ(session->Store().Depth, 2);
    session->SetAllanDecay(9);
    session->EndUpdate();
    EXPECT_EQ(session->GetUpdateCounter(), 1);
    // This reads the file on disk, since the settings object may already hold the new value.
    EXPECT_EQ(ReadText(iniName).find("Session_1_AllanDecay=9"), std::string::npos) << "saved too early";
    session->EndUpdate();
    EXPECT_NE(ReadText(iniName).find("Session_1_AllanDecay=9"), std::string::npos);
    EXPECT_EQ(session->Store().Depth, 0);
  }
  // An end without a begin closes nobody else's bracket.
  settings->BeginUpdate();
  session->EndUpdate();
  // The bracket opened directly on the settings is still open. If the session passed on its
  // surplus end, the count would be 0 and the other owner's changes would be saved too early.
  EXPECT_EQ(settings->UpdateCount(), 1);
  EXPECT_EQ(session->GetUpdateCounter(), 0);
  EXPECT_EQ(session->Store().Depth, 0);
  settings->EndUpdate();

  const std::string log = Log();
  const std::vector<std::string> lines = {".BeginUpdate Counter=1", ".BeginUpdate Counter=2",
                                          ".EndUpdate Counter=1", ".EndUpdate Counter=0"};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    // Each search starts at the previous hit, so the lines must appear in this order. The hit
    // itself is not skipped, which works because the four texts differ.
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line;
  }
}

TEST_F(TavroSessionTest, EveryKeyIsWrittenBackAndReadAgain) {
  // One port is above 65535 and the other is no number. Both are read as 0, and the table below
  // expects that 0 in the settings too.
  auto settings = LoadSettings("Session_1_LocalTcpServerPort=70000\nSession_1_TCPDataPort=x\n");
  auto session = MakeSession(settings);
  session->ReadSettings("Session_1_");
  // Without a stored start date there is nothing to check; the second session below has one and
  // returns true.
  EXPECT_FALSE(session->GetQMJDateTimeCheckNeeded());
  // State after reading alone: missing keys have been added with their defaults. The scale factors
  // are still empty here and become a full list only with SaveSettings.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"AllanDecay", "0"},
                                                        {"AllanScaleFactors", ""},
                                                        {"Debug_Stream", "0"},
                                                        {"QMJDateTimeStart", ""},
                                                        {"RunLocalTcpServer", "False"},
                                                        {"LocalTcpServerPort", "0"},
                                                        {"TCPDataPort", "0"},
                                                        {"Alarm_Repeat", "5"}}) {
    EXPECT_EQ(Value(*settings, "Session_1_" + key), value) << key;
  }

  session->SetHeaderWord(0x2700);  // frequency mode, 200 ms
  session->SetQMJDateTimeStartValue(45000.5);
  // Only the port is to be stored, so the server stays switched off.
  session->SetLocalTcpServer(false, 4711);
  session->SaveSettings("Session_1_");
  // The interval comes from the header word, not from a setter of its own.
  EXPECT_EQ(Value(*settings, "Session_1_Interval"), "200");
  EXPECT_EQ(Value(*settings, "Session_1_QMJDateTimeStart"), "45000.5");
  EXPECT_EQ(Value(*settings, "Session_1_AllanScaleFactors"),
            "1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1");
  // Saving writes the zeros out in full, while a key that was only found missing during reading is
  // stored empty.
  EXPECT_EQ(Value(*settings, "Session_1_NomFreq1_4"), kZero + kZero + kZero + kZero);

  // Reads through the same settings object, so it gets the values that SaveSettings has just put
  // there.
  auto again = MakeSession(settings, 1);
  again->ReadSettings("Session_1_");
  EXPECT_TRUE(again->GetQMJDateTimeCheckNeeded());
  EXPECT_EQ(again->GetQMJDateTimeStartIni(), 45000.5);
  EXPECT_EQ(again->GetLocalTcpServerPort(), 4711);
  EXPECT_FALSE(again->GetRunLocalTcpServer());
  EXPECT_FALSE(again->GetChecked()) << "reading starts no server";
  EXPECT_EQ(again->GetIntervalMs(), 200);
}

TEST_F(TavroSessionTest, ChannelTableNamesTheAlarmItems) {
  auto settings = LoadSettings("");
  auto session = MakeSession(settings);
  session->ReadSettings("Session_1_");
  // The alarm item already has the default name of its channel before anything is changed.
  EXPECT_EQ(session->GetClockAlarmDefs()->GetItem(4).Name, "Tavro_B4");
  EXPECT_EQ(session->GetClockAlarmDefs()->GetItem(4).Channel, 4);
  // This is a copy. The new name and colour have no effect on the session until SetChannelData
  // hands the table back.
  TTavro_ChannelData table = session->GetChannelData();
  table.SetName(4, "Maser");
  table.SetColor(4, 0x123456);
  session->SetChannelData(table);
  EXPECT_EQ(session->GetChannelData().GetName(4), "Maser");
  // SetChannelData also has to rename the alarm item and write the names key; otherwise alarms
  // would go on using the old name.
  EXPECT_EQ(session->GetClockAlarmDefs()->GetItem(4).Name, "Maser");
  EXPECT_NE(Value(*settings, "Session_1_Names").find("Maser"), std::string::npos);
}

}  // namespace
}  // namespace zrv
