// Reading and saving a session's keys under "Session_N_": defaults written
// back, factor rows, horizontal scale, interval, the legacy "Debug_Log", and
// values out of range.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/ZRV_Common.h"
#include "sessions/SessionTestSupport.h"

namespace zrv {
namespace {

using testing::TTestSession;

// Checks that a session reads its keys under its prefix, replaces unusable values with defaults,
// writes the result back, and saves so that a new session can restore it. The table-driven test
// loads one ini text per case, compares the session's values and then the stored keys. The later
// tests cover what a table cannot show well: kept error texts, removal of virtual channel keys and
// a round trip through the file. Zeros builds the expected tail of a factor row, one "0;" per
// unused factor, so two given factors need Zeros(22) to make 24.
std::string Zeros(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "0;";
  return text;
}

// The cases below fill this by position, so a field moved or inserted here shifts the values in
// every one of them.
struct TReadCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string ini;  // file text before reading (keys as written, prefix included)
  // Changes the default debug level when none is stored: 1 without it, 2 with it.
  bool expert;
  int32_t debugLog;
  int32_t intervalMs;
  int32_t shortScale;
  int32_t longScale;
  int32_t connectionType;
  TColor color;
  // Need not be complete: only the keys listed are compared, and an empty list leaves the check to
  // the session's values. "<missing>" stands for a key that is not there.
  std::vector<std::pair<std::string, std::string>> keys;  // stored afterwards
};

class SessionReadSettingsTest : public testing::SessionSettingsTest,
                                public ::testing::WithParamInterface<TReadCase> {};

TEST_P(SessionReadSettingsTest, ReadsAndWritesBack) {
  const TReadCase& c = GetParam();
  auto settings = LoadSettings(c.ini, c.expert);
  auto record = std::make_shared<testing::TSessionRecord>();
  TTestSession session(logId, 0, settings, record);
  // All the checks below depend on this one call; no setter runs after it, so any key that changed
  // was written by the reading itself.
  session.ReadSettings("Session_0_");

  EXPECT_EQ(session.GetKeyPrefix(), "Session_0_");
  // With INI_Version=6 the level comes from the unprefixed Debug_Log, where False gives 1 and True
  // gives 2. With version 7 the session's own key is read: True still gives 2, and the
  // out-of-range 9 falls back to 1.
  EXPECT_EQ(session.GetDebugLog(), c.debugLog);
  // 0, -5 and "fast" all end as 1000, while a stored 100 is kept.
  EXPECT_EQ(session.GetIntervalMs(), c.intervalMs);
  // Holds for every case, even when the file had no usable interval and the default was taken.
  EXPECT_TRUE(session.IntervalFromIni());
  // The two halves of the scale are judged separately: "7;-3" keeps 7 and turns only the second
  // into 1, and "5" alone gives 5 and 1.
  EXPECT_EQ(session.GetScaleFactor(hsShort), c.shortScale);
  EXPECT_EQ(session.GetScaleFactor(hsLong), c.longScale);
  // 42 is out of range and becomes -1; a stored 1 is kept.
  EXPECT_EQ(session.GetConnectionType(), c.connectionType);
  // The ini holds the colour as a decimal number, so 0xFFFF00 is written back as 16776960. "blue"
  // is no number and gives that same default.
  EXPECT_EQ(session.GetColor(), c.color);
  // Reading reports the debug mode exactly once, and with the corrected level, not the text from
  // the file.
  EXPECT_EQ(record->DebugModes, std::vector<int32_t>{c.debugLog});
  for (const auto& [key, value] : c.keys) EXPECT_EQ(Value(*settings, key), value) << key;
}

// A full row in the stored form, each number followed by a semicolon. With "25;26;" appended it
// must come back unchanged, so factors past the 24th are dropped.
const std::string kRow24 = "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;";

// After the name come the ini text, expert flag, debug level, interval, short and long scale,
// connection type, colour and stored keys. BadFactorParts shows the rule for factors: in
// "x;2,5;;NAN" the text, the empty part and the NaN each become 0 in their own place, while the
// decimal comma is accepted and stored as 2.5; Zeros(20) fills the rest. A bad part thus never
// shifts the factors after it. In LegacyDebugLogFalse the level is read from the old key and no
// prefixed key is created.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionReadSettingsTest,
    ::testing::Values(
        TReadCase{"EmptyFile",
                  "",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_Debug_Log", "1"},
                   {"Session_0_Debug_Report", "True"},
                   {"Session_0_Debug_LowLevel", "True"},
                   {"Session_0_OpenString", ""},
                   {"Session_0_ConnectionType", "-1"},
                   {"Session_0_Color", "16776960"},
                   {"Session_0_FriendlyName", ""},
                   {"Session_0_V_Description", ""},
                   {"Session_0_V_1_Factors", Zeros(24)},
                   {"Session_0_V_24_Factors", Zeros(24)},
                   {"Session_0_HorizontalScale", "1;1"},
                   {"Session_0_Interval", "1000"},
                   {"Session_0_Ids", ""},
                   {"Session_0_V_Names", ""}}},
        TReadCase{"ExpertDefaults", "", true, 2, 1000, 1, 1, -1, 0xFFFF00, {{"Session_0_Debug_Log", "2"}}},
        TReadCase{"FewerFactors",
                  "Session_0_V_3_Factors=1.5;-2\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_V_3_Factors", "1.5;-2;" + Zeros(22)}}},
        TReadCase{"MoreFactors",
                  "Session_0_V_2_Factors=" + kRow24 + "25;26;\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_V_2_Factors", kRow24}}},
        TReadCase{"BadFactorParts",
                  "Session_0_V_1_Factors=x;2,5;;NAN\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_V_1_Factors", "0;2.5;0;0;" + Zeros(20)}}},
        TReadCase{"BadHorizontalScale",
                  "Session_0_HorizontalScale=abc;0\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_HorizontalScale", "1;1"}}},
        TReadCase{"ShortScaleOnly",
                  "Session_0_HorizontalScale=5\n",
                  false,
                  1,
                  1000,
                  5,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_HorizontalScale", "5;1"}}},
        TReadCase{"NegativeLongScale",
                  "Session_0_HorizontalScale=7;-3\n",
                  false,
                  1,
                  1000,
                  7,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_HorizontalScale", "7;1"}}},
        TReadCase{
            "StoredScales", "Session_0_HorizontalScale=10;600\n", false, 1, 1000, 10, 600, -1, 0xFFFF00, {}},
        TReadCase{"IntervalZero",
                  "Session_0_Interval=0\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_Interval", "1000"}}},
        TReadCase{"IntervalNegative",
                  "Session_0_Interval=-5\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_Interval", "1000"}}},
        TReadCase{"IntervalText",
                  "Session_0_Interval=fast\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_Interval", "1000"}}},
        TReadCase{"StoredInterval", "Session_0_Interval=100\n", false, 1, 100, 1, 1, -1, 0xFFFF00, {}},
        TReadCase{"LegacyDebugLogFalse",
                  "INI_Version=6\nDebug_Log=False\n",
                  true,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_Debug_Log", "<missing>"}}},
        TReadCase{
            "LegacyDebugLogTrue", "INI_Version=6\nDebug_Log=True\n", false, 2, 1000, 1, 1, -1, 0xFFFF00, {}},
        TReadCase{"LegacyDebugLogMissingExpert",
                  "INI_Version=6\n",
                  true,
                  2,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Debug_Log", "True"}}},
        TReadCase{"DebugLogAsBoolInNewFile",
                  "INI_Version=7\nSession_0_Debug_Log=True\n",
                  false,
                  2,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {}},
        TReadCase{"DebugLogOutOfRange",
                  "INI_Version=7\nSession_0_Debug_Log=9\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {}},
        TReadCase{"ConnectionTypeOutOfRange",
                  "Session_0_ConnectionType=42\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_ConnectionType", "-1"}}},
        TReadCase{"StoredOpenParams",
                  "Session_0_ConnectionType=1\nSession_0_Color=255\nSession_0_OpenString=/dev/ttyS0\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  1,
                  255,
                  {}},
        TReadCase{"ColorNotANumber",
                  "Session_0_Color=blue\n",
                  false,
                  1,
                  1000,
                  1,
                  1,
                  -1,
                  0xFFFF00,
                  {{"Session_0_Color", "16776960"}}}),
    [](const ::testing::TestParamInfo<TReadCase>& info) { return std::string(info.param.name); });

// Adds nothing to its base; it gives the tests without parameters a suite of their own.
class SessionSaveSettingsTest : public testing::SessionSettingsTest {};

TEST_F(SessionSaveSettingsTest, ReadingCountsVirtualChannelsAndCallsTheDebugSwitches) {
  // Rows 2 and 5 hold factors: two virtual channels (counted rows, not the
  // highest row).
  auto settings =
      LoadSettings("Session_0_V_2_Factors=0;1\nSession_0_V_5_Factors=2\nSession_0_Debug_Report=False\n");
  auto record = std::make_shared<testing::TSessionRecord>();
  TTestSession session(logId, 0, settings, record);
  session.ReadSettings("Session_0_");
  EXPECT_EQ(session.GetVirtualChannelCount(), 2);
  EXPECT_EQ(session.GetVirtualChannelData().Count, 2);
  // One call carries both switches: the report switch is False from the file, the low-level switch
  // has no key and takes its default, True.
  EXPECT_EQ(record->DebugFlagCalls, std::vector<std::string>{"False/True"});
  EXPECT_NE(Log().find("TSessionItem[0/False].BaseReadSettings VirtualChannelCount=2"), std::string::npos);
}

TEST_F(SessionSaveSettingsTest, DebugOpenErrorIsKeptForTheMainWindow) {
  auto settings = LoadSettings("");
  TTestSession session(logId, 0, settings);
  // Set before reading, because it is ReadSettings that opens the debug log and meets the error.
  // Reading still goes through, and the text is kept for later.
  session.debugError = "log folder missing";
  session.ReadSettings("Session_0_");
  EXPECT_EQ(session.GetDebugOpenError(), "log folder missing");
}

TEST_F(SessionSaveSettingsTest, UnreadableChannelColoursAreKeptAsSettingsError) {
  // One unreadable entry, "blue", is enough for the error, although the first colour and the
  // virtual colours can be read.
  auto settings = LoadSettings("INI_Version=1\nSession_0_Colors=255, blue\nSession_0_V_Colors=1, 2\n");
  TTestSession session(logId, 0, settings);
  session.ReadSettings("Session_0_");
  // The text names the session's prefix, not the single key.
  EXPECT_EQ(session.GetSettingsError(), "Invalid channel colour in Session_0_");
  // A second session on the same settings has no colour keys under its own prefix. It stays
  // without an error, so the error belongs to the session and not to the settings.
  TTestSession clean(logId, 1, settings);
  clean.ReadSettings("Session_1_");
  EXPECT_EQ(clean.GetSettingsError(), "");
}

TEST_F(SessionSaveSettingsTest, SavingWithoutVirtualChannelsRemovesEveryVKey) {
  // Session_10_ is there because its name starts like Session_1_. The removal has to match up to
  // "_V_", or it would take the other session's keys as well.
  auto settings =
      LoadSettings("Session_1_V_Description=old\nSession_1_V_Names=a, b, \nSession_10_V_Ids=1, \n");
  TTestSession session(logId, 1, settings);
  session.ReadSettings("Session_1_");
  // A description alone does not count as a virtual channel. With no row of factors it is not
  // saved, and its key goes with the others.
  session.SetVirtualDescription("still here?");
  session.SaveSettings("Session_1_");
  EXPECT_FALSE(settings->HasKeyWithPrefix("Session_1_V_"));
  EXPECT_TRUE(settings->HasKey("Session_10_V_Ids"));  // another session's keys stay
  // The session type has no V in its key and is written even though no virtual channel exists.
  EXPECT_EQ(Value(*settings, "Session_1_SessionType"), "0");
}

TEST_F(SessionSaveSettingsTest, RoundTripThroughTheFile) {
  {
    // The block ends the first session and its settings before the file is read again, so values
    // can pass to the second session only through the file.
    auto settings = LoadSettings("");
    TTestSession session(logId, 2, settings);
    session.ReadSettings("Session_2_");
    session.SetSessionType(stYDW);
    session.SetOpenParams("YDW:/10.0.0.7", 8, 0x00FF00, "Bench");
    session.SetScaleFactor(hsShort, 10);
    session.SetScaleFactor(hsLong, 100);
    session.SetIntervalMs(100);
    // The braces set all factors to 0, so only the two assigned below differ and the row is stored
    // with 22 zeros behind them.
    TSessionItem::TFactorRow row{};
    row[0] = 1.0;
    row[1] = -0.25;
    // Channel numbers start at 1 while the row's elements start at 0: row[1] is the second factor
    // of channel 1.
    session.SetVirtualChannelFactors(1, row);
    session.SetVirtualDescription("A1 - A2");
    // The table is fetched as a copy, so the new name has to be put back with the setter before
    // saving.
    TTavro_ChannelData virtualTable = session.GetVirtualChannelData();
    virtualTable.SetName(1, "Diff");
    session.SetVirtualChannelData(virtualTable);
    // 0 and false both differ from what an empty file gives, 1 and True, so finding them again
    // proves that they were stored.
    session.SetDebugLog(0);
    session.SetDebugReport(false);
    // This puts the values into the settings object; the Save call after it writes them to the
    // file.
    session.SaveSettings("Session_2_");
    // The test stops here on failure, as the checks after the reload would have no saved file to
    // read.
    ASSERT_TRUE(settings->Save());
  }
  // Opens the file under the fixture's name just as the first block left it.
  auto settings = std::make_shared<TZRVSettings>(iniName);
  TTestSession session(logId, 2, settings);
  session.ReadSettings("Session_2_");
  EXPECT_EQ(session.GetOpenString(), "YDW:/10.0.0.7");
  EXPECT_EQ(session.GetConnectionType(), 8);
  EXPECT_EQ(session.GetColor(), 0x00FF00);
  EXPECT_EQ(session.GetFriendlyName(), "Bench");
  EXPECT_EQ(session.GetScaleFactor(hsShort), 10);
  EXPECT_EQ(session.GetScaleFactor(hsLong), 100);
  EXPECT_EQ(session.GetIntervalMs(), 100);
  // The count is not set anywhere above; it follows from the one row that holds factors.
  EXPECT_EQ(session.GetVirtualChannelCount(), 1);
  EXPECT_EQ(session.GetVirtualChannelFactors(1)[1], -0.25);
  EXPECT_EQ(session.GetVirtualDescription(), "A1 - A2");
  EXPECT_EQ(session.GetVirtualChannelData().GetName(1), "Diff");
  EXPECT_EQ(session.GetDebugLog(), 0);
  EXPECT_FALSE(session.GetDebugReport());
  // The type is stored as its number, 4 for stYDW, so renumbering the enum would change the
  // meaning of existing files.
  EXPECT_EQ(Value(*settings, "Session_2_SessionType"), "4");
  // The factors come back as "1;-0.25;" and 22 zeros: whole numbers lose their decimal point, and
  // the row is always stored in full.
  EXPECT_EQ(Value(*settings, "Session_2_V_1_Factors"), "1;-0.25;" + Zeros(22));
}

TEST_F(SessionSaveSettingsTest, OpenParamsAreWrittenAndRedrawTheSymbol) {
  auto settings = LoadSettings("");
  TTestSession session(logId, 1, settings);
  session.ReadSettings("Session_1_");
  // Fetched before the change, so the checks below also show that the session alters this same
  // symbol and does not swap in a new one.
  const auto symbol = session.GetSymbol();
  const uint32_t version = symbol->Version();
  session.SetOpenParams("DemoData", 8, 0x000000, "Dark");
  EXPECT_EQ(Value(*settings, "Session_1_OpenString"), "DemoData");
  EXPECT_EQ(Value(*settings, "Session_1_Color"), "0");
  EXPECT_EQ(Value(*settings, "Session_1_FriendlyName"), "Dark");
  // Only an increase is required, which leaves open how many steps one call may take.
  EXPECT_GT(symbol->Version(), version);
  // Black is a real colour here although its value is 0; it must not be taken for "no colour" and
  // replaced by the default.
  EXPECT_EQ(symbol->Color(), 0);
  EXPECT_EQ(symbol->Letter(), 'B');
  // The letter's colour is worked out anew from the background, otherwise it could become
  // unreadable on the dark one.
  EXPECT_EQ(symbol->TextColor(), ContrastFontColor(0));
  // The log shows the colour as eight hex digits, while the settings above hold the same value as
  // decimal "0".
  EXPECT_NE(Log().find("TSessionItem[1/False].BaseSetOpenParams: OpenString=DemoData, ConnectionType=8, "
                       "Color=00000000, FriendlyName=Dark"),
            std::string::npos);
}

}  // namespace
}  // namespace zrv
