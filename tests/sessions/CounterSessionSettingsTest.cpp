// The counter session's own settings: defaults written back, round trips,
// out-of-range values, the signal names of the digital-input cards in the
// old per-signal and the current list format, the demo keys, Ref20MHz; and
// its direct requests: tools data, tools text, connected users, reset,
// statistics and a simulated data loss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sessions/CounterToolsTestSupport.h"

namespace zrv {
namespace {

using testing::CounterToolsTest;
using testing::TTestCounterSession;
using Events = std::vector<std::string>;

// The settings tests load a small INI text, let a session read it under this prefix, and compare
// both the getters and the values then stored in the same settings object. The prefix has to equal
// the session's own key prefix, because SaveLRTSignalNames and SetRef20MHz take none and still
// write to these keys. Later sessions made on the same settings show what was really saved. The
// tool request tests do not start from stored settings; they script toolsApi and check returned
// values, events and log text.
const std::string P = "Session_1_";

// The 32 names of a card as the list key holds them.
std::string NameList(int32_t count, const std::string& stem) {
  std::string list;
  // The last name is followed by a separator too: a count of 2 with the stem "In" gives "In0, In1,
  // ".
  for (int32_t b = 0; b < count; ++b) list += stem + std::to_string(b) + ", ";
  return list;
}

class CounterSessionSettings : public CounterToolsTest {
 protected:
  // The fixture's settings are replaced before the session is made, so that the session and the
  // later checks of stored values use the same object. Events of creation and reading are dropped,
  // so a test that needs those of ReadSettings has to read again itself.
  std::unique_ptr<TTestCounterSession> Read(const std::string& ini, bool expert = false,
                                            const std::string& openString = "QMJ-USB 1") {
    settings = LoadSettings(ini, expert);
    auto session = MakeCounter(openString);
    session->ReadSettings(P);
    events->Take();
    return session;
  }
};

// The INI text holds no key of the session, so each getter shows a default and each stored value
// was written by ReadSettings. The default of ReportStruct follows expert mode, hence the two
// passes.
TEST_F(CounterSessionSettings, DefaultsAreWrittenBack) {
  for (bool expert : {false, true}) {
    SCOPED_TRACE(expert ? "expert" : "operator");
    auto session = Read("INI_Version=7\n", expert);
    EXPECT_TRUE(session->GetClearBuffer());
    EXPECT_EQ(session->GetRawIntervalIndex(), -1);
    EXPECT_FALSE(session->GetRawAvg());
    EXPECT_FALSE(session->GetRef20MHz());
    EXPECT_EQ(session->GetReportStruct(), expert);
    EXPECT_EQ(session->GetUserID(), 255);
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"ClearBuffer", "True"},
        {"RawIntervalIndex", "-1"},
        {"RawAvg", "False"},
        {"Ref20MHz", "False"},
        {"ReportStruct", expert ? "True" : "False"},
        {"UserID", "255"},
        {"LRT1_SigNames", ""},
        {"LRT8_SigNames", ""},
        {"VVKP_Description", ""},
        {"UseDeviceCalibration", "False"}};
    for (const auto& [key, value] : keys) EXPECT_EQ(Value(*settings, P + key), value) << key;
    // No demo keys for a source that is no simulator.
    EXPECT_EQ(Value(*settings, P + "DemoChannels"), "<missing>");
    // Cards and signals are counted from 1, but the bit in a default name from 0: signal 1 of card
    // 3 is LRT3_Bit0.
    EXPECT_EQ(session->GetLRTSignalName(3, 1), "LRT3_Bit0");
    EXPECT_EQ(session->GetLRTSignalName(8, 32), "LRT8_Bit31");
  }
}

struct TRangeCase {
  std::string key;
  std::string stored;
  std::string writtenBack;
};

// The values sit at the edges: 13 is the last raw interval index kept and 14 falls back to -1,
// while user ID 256 falls back to 255. A rejected value is also replaced in the settings, so the
// wrong number does not stay stored.
TEST_F(CounterSessionSettings, OutOfRangeValuesTakeTheirDefault) {
  const std::vector<TRangeCase> cases = {
      {"RawIntervalIndex", "14", "-1"}, {"RawIntervalIndex", "-2", "-1"}, {"RawIntervalIndex", "13", "13"},
      {"UserID", "256", "255"},         {"UserID", "-1", "255"},          {"UserID", "7", "7"},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.stored);
    auto session = Read("INI_Version=7\n" + P + c.key + "=" + c.stored + "\n");
    EXPECT_EQ(Value(*settings, P + c.key), c.writtenBack);
    // Chooses the getter by key; a row with a key other than these two would be compared with the
    // raw interval index.
    const int32_t read = c.key == "UserID" ? session->GetUserID() : session->GetRawIntervalIndex();
    EXPECT_EQ(std::to_string(read), c.writtenBack);
  }
}

TEST_F(CounterSessionSettings, RoundTrip) {
  auto session = Read("INI_Version=7\n");
  session->SetClearBuffer(false);
  session->SetRef20MHz(true);
  session->SetUserIDValue(9);
  session->SetLRTSignalName(1, 1, "Pump");
  // A name must not contain the list separator, a comma and a blank, or it would be split in two
  // when read; the blank is dropped and "Door,left" is saved.
  session->SetLRTSignalName(8, 32, "Door, left");
  // The braces set all factors to 0, so the row is 1.5, 0, -1 and zeros, which the comparison
  // after reading relies on.
  TDataManagement::TFactorRow row{};
  row[0] = 1.5;
  row[2] = -1;
  session->SetVKPVirtualChannelFactors(1, row);
  session->SetVKPVirtualDescription("difference");
  session->SaveSettings(P);
  // Twelve characters cover "LRT8_Bit0" (9), the separator (2) and the first letter of the next
  // name.
  EXPECT_EQ(Value(*settings, P + "LRT8_SigNames").substr(0, 12), "LRT8_Bit0, L");
  EXPECT_NE(Value(*settings, P + "LRT8_SigNames").find("Door,left, "), std::string::npos);

  // A second session on the same settings has none of the values set above, so what it returns was
  // read from the stored keys.
  auto again = MakeCounter("QMJ-USB 1");
  again->ReadSettings(P);
  EXPECT_FALSE(again->GetClearBuffer());
  EXPECT_TRUE(again->GetRef20MHz());
  // Reading passes the option on to the session's QMJ store as well, not just to the session.
  EXPECT_TRUE(again->GetQMJData()->GetRef20MHz());
  EXPECT_EQ(again->GetUserID(), 9);
  EXPECT_EQ(again->GetLRTSignalName(1, 1), "Pump");
  EXPECT_EQ(again->GetLRTSignalName(1, 2), "LRT1_Bit1");
  EXPECT_EQ(again->GetLRTSignalName(8, 32), "Door,left");
  EXPECT_EQ(again->GetVKPVirtualChannelFactors(1), row);
  EXPECT_EQ(again->GetVKPVirtualCountRead(), 1);
  EXPECT_EQ(again->GetVKPVirtualDescription(), "difference");
  EXPECT_NE(Log().find(".ReadSettings VirtualVKPChannelCount=1"), std::string::npos);
}

// INI version 1 selects one key per signal. The key number counts from 1, so SigName5 replaces the
// default LRT2_Bit4 and signal 6 keeps LRT2_Bit5. Reading does not convert the keys; the list
// appears, and the version rises to at least 2, when the names are saved.
TEST_F(CounterSessionSettings, OldPerSignalKeysAreReadAndSavedAsLists) {
  auto session = Read("INI_Version=1\n" + P + "LRT2_SigName5=Valve\n");
  EXPECT_EQ(session->GetLRTSignalName(2, 5), "Valve");
  EXPECT_EQ(session->GetLRTSignalName(2, 6), "LRT2_Bit5");
  // Missing per-signal keys are written back with their default.
  EXPECT_EQ(Value(*settings, P + "LRT2_SigName6"), "LRT2_Bit5");
  EXPECT_EQ(Value(*settings, P + "LRT2_SigNames"), "<missing>");

  session->SaveLRTSignalNames();
  EXPECT_GE(settings->IniVersion(), 2);
  // The 53 characters are four default names with separators (4 x 11 = 44), "Valve, " (7) and the
  // first two letters of the next name.
  EXPECT_EQ(Value(*settings, P + "LRT2_SigNames").substr(0, 53),
            "LRT2_Bit0, LRT2_Bit1, LRT2_Bit2, LRT2_Bit3, Valve, LR");
}

// A short list is dropped as a whole: with 31 names, signal 1 is LRT1_Bit0 and not In0. The full
// list of card 2 is not affected by the bad one of card 1.
TEST_F(CounterSessionSettings, AListOfFewerThan32NamesGivesTheDefaults) {
  auto session = Read("INI_Version=7\n" + P + "LRT1_SigNames=" + NameList(31, "In") + "\n" + P +
                      "LRT2_SigNames=" + NameList(32, "Out") + "\n");
  EXPECT_EQ(session->GetLRTSignalName(1, 1), "LRT1_Bit0");
  EXPECT_EQ(session->GetLRTSignalName(1, 31), "LRT1_Bit30");
  EXPECT_EQ(session->GetLRTSignalName(2, 1), "Out0");
  EXPECT_EQ(session->GetLRTSignalName(2, 32), "Out31");
  // A card or signal number out of range gives an empty name instead of a default.
  EXPECT_EQ(session->GetLRTSignalName(0, 1), "");
  EXPECT_EQ(session->GetLRTSignalName(1, 33), "");
}

TEST_F(CounterSessionSettings, DemoKeysOnlyForTheSimulator) {
  auto session = Read("INI_Version=7\n" + P + "DemoChannels=6\n" + P + "DemoMode=2\n" + P + "DemoRate=40\n" +
                          P + "DemoLRT=False\n",
                      false, "DemoData");
  EXPECT_EQ(session->GetDemoChannels(), 6);
  EXPECT_EQ(session->GetDemoMode(), 2);
  EXPECT_EQ(session->GetDemoRate(), 9);  // 40 is no rate index
  EXPECT_FALSE(session->GetDemoLRT());
  EXPECT_TRUE(session->GetDemoVKP());
  EXPECT_EQ(Value(*settings, P + "DemoVKP"), "True");
  const std::string log = Log();
  EXPECT_NE(log.find(".ReadSettings Demo: Channels=6 Mode=2 Rate=9 LRT=False VKP=True"), std::string::npos);

  // Read again to see the simulator options reach the API.
  auto again = MakeCounter("DemoData");
  events->Take();
  again->ReadSettings(P);
  const Events seen = events->Take();
  // Searched for rather than compared as a whole list, since ReadSettings may leave other events.
  // False comes from the stored DemoLRT, True from the default of DemoVKP written back by the
  // first read.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "SimulatorOptions False True"), seen.end());
}

TEST_F(CounterSessionSettings, Ref20MHzWritesOnlyChanges) {
  auto session = Read("INI_Version=7\n");
  // The marker is stored behind the session's back, so it survives only if the setter does not
  // write. Setting false, the current value, leaves it; setting true replaces it at once, without
  // SaveSettings.
  settings->WriteString(P + "Ref20MHz", "sentinel");
  session->SetRef20MHz(false);
  EXPECT_EQ(Value(*settings, P + "Ref20MHz"), "sentinel");
  EXPECT_FALSE(session->GetQMJData()->GetRef20MHz());
  session->SetRef20MHz(true);
  EXPECT_EQ(Value(*settings, P + "Ref20MHz"), "True");
  EXPECT_TRUE(session->GetQMJData()->GetRef20MHz());
}

// ---- Tool requests ----

TEST_F(CounterSessionSettings, ToolsDataAndStrings) {
  auto session = MakeCounter("QMJ-USB 1");
  // The length is given explicitly because the second byte is NUL and would end a plain literal.
  toolsApi->ScriptAnswer({std::string("\x01\x00", 2)});
  ASSERT_TRUE(session->SendCommandText("\x85"));
  std::string text;
  // A start value that none of the reads returns, so the check proves that the length is set by
  // the call.
  int32_t len = -99;
  session->ReadToolsData(text, 4, len);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(text, std::string("\x01\x00", 2));
  // The two bytes are used up, so this read gives length 0 and empties the text left by the one
  // before.
  session->ReadToolsData(text, 4, len);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(text, "");
  toolsApi->SetReadError(-7);
  // A negative length passes on the read error; the text is emptied and the failure logged.
  session->ReadToolsData(text, 4, len);
  EXPECT_EQ(len, -7);
  EXPECT_EQ(text, "");
  EXPECT_NE(Log().find(".ReadToolsData(4) failed: No connection"), std::string::npos);

  int32_t result = 0;
  toolsApi->SetStale("Version 1.2");
  session->ReadToolsString(text, result, len);
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(text, "Version 1.2");
  EXPECT_EQ(len, 11);
  toolsApi->GetToolsResult = mrNotConnected;
  toolsApi->SetStale("No connection");
  session->ReadToolsString(text, result, len);
  EXPECT_EQ(result, mrNotConnected);
  // On a failed result the text of the API is not handed out: "No connection" is waiting there,
  // yet the caller gets an empty string.
  EXPECT_EQ(text, "");
}

TEST_F(CounterSessionSettings, DeviceRequests) {
  auto session = MakeCounter("QMJ-USB 1");
  EXPECT_TRUE(session->RequestConnectedUser());
  EXPECT_TRUE(session->ResetDevice());
  toolsApi->RequestResult = mrNotConnected;
  EXPECT_FALSE(session->RequestConnectedUser());
  EXPECT_FALSE(session->ResetDevice());
  session->TestSimulateDataLoss();
  TTavro_Statistics statistics;
  session->GetStatistics(statistics);
  EXPECT_EQ(statistics.ReSyncs, 3);
  // Refused requests also reach the API, so both names appear twice; the refusal shows in the
  // return value and in the log, where mrNotConnected is written as 7.
  EXPECT_EQ(events->Take(), (Events{"RequestConnectedUser", "ResetDevice", "RequestConnectedUser",
                                    "ResetDevice", "SimulateDataLoss"}));
  const std::string log = Log();
  EXPECT_NE(log.find(".RequestConnectedUser failed=7"), std::string::npos);
  EXPECT_NE(log.find(".ResetDevice failed=7"), std::string::npos);
  EXPECT_NE(log.find(".TestSimulateDataLoss"), std::string::npos);
}

}  // namespace
}  // namespace zrv
