// The counter session's data header: raw modes with the session's own
// interval and the application header for the QMJ store, the re-open of the
// logs when only the raw settings changed, PPI and scrambler texts, the
// pending phase-difference reset, the simulator's persisted mode and rate,
// and the raw interval index read from the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sessions/CounterSessionEventsTestSupport.h"

namespace zrv {
namespace {

using testing::CounterEventsTest;
using testing::Info;
using Events = std::vector<std::string>;

struct RawCase {
  const char* name;
  bool rawAvg;
  int32_t rawIntervalIndex;  // from the settings
  int32_t rateBefore;        // -1: no interval chosen yet
  uint16_t word;
  bool notify;
  bool fromHeaderReport;
  // Expected:
  int32_t rateIndex;
  int32_t intervalMs;
  uint16_t storeHeader;
  uint8_t mode;
  int32_t rawIndexAfter;
  Events messages;
};

TEST_F(CounterEventsTest, RawHeadersGiveTheSessionsIntervalAndApplicationHeader) {
  const std::vector<RawCase> cases = {
      // The first raw header takes the stored raw interval: 0x6900, 1 s.
      {"storedIndex", false, 9, -1, 0x6000, false, false, 9, 1000, 0x6900, 6, 9, {}},
      // Nothing stored: the device's rate index, which is then kept.
      {"deviceIndex", false, -1, -1, 0x6000, false, false, 0, 1, 0x6000, 6, 0, {}},
      // An interval chosen before stays; the device's 1 ms is not taken.
      {"keepsInterval", false, 3, 5, 0x6000, false, false, 5, 50, 0x6500, 6, 3, {}},
      {"rawAvgNotified",
       true,
       9,
       9,
       0x6000,
       true,
       false,
       9,
       1000,
       0x6900,
       7,
       9,
       {Info(13, "Mode setting changed to Raw Data Avg.")}},
      {"rawAvgSilent", true, 9, 9, 0x6000, false, false, 9, 1000, 0x6900, 7, 9, {}},
      {"rawNotified",
       false,
       9,
       9,
       0x6000,
       true,
       false,
       9,
       1000,
       0x6900,
       6,
       9,
       {Info(13, "Mode setting changed to Raw Data")}},
      // A measurement at 50 s has no raw interval: the stored one is taken.
      {"offTheLadder", false, 9, 14, 0x6000, false, false, 9, 1000, 0x6900, 6, 9, {}},
      // A raw header at another rate goes to the store as the device sent it.
      {"deviceRate", false, 9, 9, 0x6300, false, true, 9, 1000, 0x6300, 6, 9, {}},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = MakeEventCounter();
    session->SetRawAvgValue(c.rawAvg);
    session->SetRawIntervalIndexValue(c.rawIntervalIndex);
    session->SetRateIndexValue(c.rateBefore);
    if (c.rateBefore >= 0 && c.rateBefore <= 13)
      session->SetIntervalMs(TTavroSessionItem::kIntervalMs[c.rateBefore]);
    session->SetDataHeader(c.word, c.notify, c.fromHeaderReport);

    EXPECT_EQ(session->GetRateIndex(), c.rateIndex);
    EXPECT_EQ(session->GetIntervalMs(), c.intervalMs);
    EXPECT_EQ(session->GetQMJData()->GetHeaderWord(), c.storeHeader);
    EXPECT_EQ(session->GetMode(), c.mode);
    EXPECT_EQ(session->IsRawAvgMode(), c.mode == 7);
    EXPECT_EQ(session->GetQMJData()->GetRawMs(), c.intervalMs);
    EXPECT_EQ(session->GetQMJData()->GetRawAvg(), c.rawAvg);
    EXPECT_EQ(session->GetRawIntervalIndex(), c.rawIndexAfter);
    Events messages;
    for (const std::string& e : events->Take()) {
      if (e.rfind("I13:", 0) == 0 || e.rfind("E", 0) == 0 || e.rfind("W", 0) == 0) messages.push_back(e);
    }
    EXPECT_EQ(messages, c.messages);
    const Events items = sync.Take();
    EXPECT_NE(std::find(items.begin(), items.end(), "7 " + std::to_string(c.mode) + " 0"), items.end());
  }
}

TEST_F(CounterEventsTest, FirstRawIntervalIsPersisted) {
  auto session = MakeEventCounter();
  session->SetRawIntervalIndexValue(-1);
  session->SetDataHeader(0x6000, false, false);
  EXPECT_EQ(Value(*settings, "Session_1_RawIntervalIndex"), "0");
  EXPECT_EQ(sync.Take(), (Events{"7 6 0", "6 0 1", "20 0 0", "8 0 0"}));
}

TEST_F(CounterEventsTest, RawAvgSwitchWithTheSameHeaderReopensTheLogs) {
  auto session = MakeEventCounter();
  session->SetRawIntervalIndexValue(9);
  session->SetDataHeader(0x6000, false, false);
  ASSERT_EQ(session->GetQMJData()->GetHeaderWord(), 0x6900);
  events->Take();

  // "G" in raw mode: the device gets "F" again and answers the same header.
  session->SetRawAvgValue(true);
  session->SetDataHeader(0x6000, true, true);
  const Events happened = events->Take();
  EXPECT_EQ(std::count(happened.begin(), happened.end(), "UpdateSession 1 False 3 ''"), 1);
  EXPECT_EQ(session->GetMode(), 7);
  EXPECT_TRUE(session->GetQMJData()->GetRawAvg());

  // The same header again changes nothing more.
  session->SetDataHeader(0x6000, true, true);
  const Events again = events->Take();
  EXPECT_EQ(std::count(again.begin(), again.end(), "UpdateSession 1 False 3 ''"), 0);
  session.reset();
  EXPECT_NE(Log().find(".SetDataHeader RawMode changed -> re-open logfiles"), std::string::npos);
}

TEST_F(CounterEventsTest, PPIAndScramblerAreTextsAndSyncItemsOnEveryCall) {
  struct Case {
    uint16_t word;
    bool notify;
    std::string ppiText;
    std::string scramblerText;
    Events messages;
    Events sync;  // after mode and rate
  };
  const std::vector<Case> cases = {
      {0x0900, false, "default", "off", {}, {"20 0 0", "8 0 0"}},
      {0x0930, true, "default", "used", {Info(14, "Scrambler setting changed to used")}, {"20 0 0", "8 3 0"}},
      {0x0970,
       true,
       "control PPI",
       "used",
       {Info(15, "PPI setting changed to control PPI")},
       {"20 1 0", "8 3 0"}},
      {0x09D0, false, "used", "Auto", {}, {"20 3 0", "8 1 0"}},
      {0x09D0, true, "used", "Auto", {}, {"20 3 0", "8 1 0"}},
      {0x09A0,
       true,
       "----",
       "Trim",
       {Info(15, "PPI setting changed to ----"), Info(14, "Scrambler setting changed to Trim")},
       {"20 2 0", "8 2 0"}},
  };
  eventApi->SerialNumber = eventApi->KnownSerial;
  auto session = MakeEventCounter();
  session->GetSerialNumber();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.word));
    events->Take();
    session->SetDataHeader(c.word, c.notify, false);
    EXPECT_EQ(session->GetPPIText(), c.ppiText);
    EXPECT_EQ(session->GetScramblerText(), c.scramblerText);
    EXPECT_EQ(session->GetPPIState(), (c.word >> 6) & 3);
    EXPECT_EQ(session->GetScramblerState(), (c.word >> 4) & 3);
    Events messages;
    for (const std::string& e : events->Take()) {
      if (e.rfind("I1", 0) == 0) messages.push_back(e);
    }
    EXPECT_EQ(messages, c.messages);
    Events items = sync.Take();
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(Events(items.end() - 2, items.end()), c.sync);
  }
}

TEST_F(CounterEventsTest, PhaseDifferenceResetWaitsForTheHeaderReport) {
  eventApi->SerialNumber = eventApi->KnownSerial;
  auto session = MakeEventCounter();
  session->GetSerialNumber();
  session->SetDataHeader(0x0900, false, false);
  session->SetPhaseDiffResetRequest(true);
  events->Take();
  sync.Take();

  // A data report with a new header does not carry out the reset.
  session->SetDataHeader(0x0A00, true, false);
  EXPECT_TRUE(session->GetPhaseDiffResetRequest());
  Events items = sync.Take();
  EXPECT_EQ(std::count(items.begin(), items.end(), "9 0 0"), 0);
  events->Take();

  // The device's 0x7020 confirms it.
  session->SetDataHeader(0x0A00, true, true);
  EXPECT_FALSE(session->GetPhaseDiffResetRequest());
  const Events happened = events->Take();
  EXPECT_NE(std::find(happened.begin(), happened.end(), Info(16, "Phase difference resetted")),
            happened.end());
  EXPECT_NE(std::find(happened.begin(), happened.end(), "PhaseDiffResetDone"), happened.end());
  items = sync.Take();
  EXPECT_EQ(std::count(items.begin(), items.end(), "9 0 0"), 1);

  // Without Notify only the log tells.
  session->SetPhaseDiffResetRequest(true);
  session->SetDataHeader(0x0A00, false, true);
  const Events silent = events->Take();
  EXPECT_EQ(std::find(silent.begin(), silent.end(), Info(16, "Phase difference resetted")), silent.end());
  session.reset();
  EXPECT_NE(Log().find(" Phase difference resetted"), std::string::npos);
}

TEST_F(CounterEventsTest, SimulatorKeepsItsModeAndRate) {
  auto session = MakeEventCounter("DemoData", ctDemoNone);
  session->SetDataHeader(0x2500, false, false);  // frequency, 50 ms
  EXPECT_EQ(session->GetDemoMode(), 2);
  EXPECT_EQ(session->GetDemoRate(), 5);
  EXPECT_EQ(Value(*settings, "Session_1_DemoMode"), "2");
  EXPECT_EQ(Value(*settings, "Session_1_DemoRate"), "5");
  // 50 s is no interval command the simulator could be sent.
  session->SetDataHeader(0x2102, false, false);
  EXPECT_EQ(session->GetDemoRate(), 5);
  // An invalid mode is not kept either.
  session->SetDataHeader(0x7500, false, false);
  EXPECT_EQ(session->GetDemoMode(), 2);

  // Another source writes no demo keys.
  auto other = MakeEventCounter("USB1", ctUSB);
  settings->WriteInteger("Session_1_DemoMode", 1);
  other->SetDataHeader(0x3500, false, false);
  EXPECT_EQ(Value(*settings, "Session_1_DemoMode"), "1");
}

TEST_F(CounterEventsTest, RawIntervalIndexOffTheLadderIsNotSet) {
  struct Case {
    std::string stored;
    int32_t index;
  };
  const std::vector<Case> cases = {{"99", -1}, {"-7", -1}, {"abc", -1}, {"5", 5}, {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    settings = LoadSettings(c.stored.empty() ? "" : "Session_1_RawIntervalIndex=" + c.stored + "\n");
    auto session = MakeEventCounter();
    session->ReadSettings("Session_1_");
    EXPECT_EQ(session->GetRawIntervalIndex(), c.index);
    EXPECT_EQ(Value(*settings, "Session_1_RawIntervalIndex"), std::to_string(c.index));
  }

  // A file with 99: the first raw header takes the device's rate index.
  settings = LoadSettings("Session_1_RawIntervalIndex=99\nSession_1_RawAvg=True\n");
  auto session = MakeEventCounter();
  session->ReadSettings("Session_1_");
  EXPECT_TRUE(session->GetRawAvg());
  session->SetDataHeader(0x6000, false, false);
  EXPECT_EQ(session->GetRateIndex(), 0);
  EXPECT_EQ(session->GetIntervalMs(), 1);
  EXPECT_EQ(session->GetQMJData()->GetHeaderWord(), 0x6000);
  EXPECT_EQ(session->GetMode(), 7);

  // An index that reaches the session otherwise is still held to the ladder.
  session->SetRateIndexValue(-1);
  session->SetRawIntervalIndexValue(99);
  session->SetDataHeader(0x6100, false, false);
  EXPECT_EQ(session->GetRateIndex(), 13);
  EXPECT_EQ(session->GetIntervalMs(), 20000);
  EXPECT_EQ(session->GetQMJData()->GetHeaderWord(), 0x6D00);
}

}  // namespace
}  // namespace zrv
