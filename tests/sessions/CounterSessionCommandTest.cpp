// Commands of the counter session: the raw-data mode rules of SetCommand (the
// device only knows "F"; in raw mode the interval is the program's own
// averaging), the PPI flag, the bound of the tools buffer, and the store
// notices turned into sync items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sessions/CounterSessionTestSupport.h"

namespace zrv {
namespace {

using testing::CounterSessionTest;
using testing::SyncRecorder;
using Events = std::vector<std::string>;

// The top hex digit is the mode and the next one the rate index. Storing index 5 therefore turns
// 0x6000 into 0x6500 and leaves the mode at 6.
constexpr uint16_t kRawHeader1ms = 0x6000;  // mode 6, rate index 0
constexpr uint16_t kPhaseHeader = 0x0900;   // mode 0, rate index 9

// One SetCommand call with the state before it and everything it may cause. Both event lists are
// compared whole and in order, so an extra send or a swapped step fails the case too.
struct CommandCase {
  const char* name;
  int32_t connectionType;
  int32_t header;     // -1: no header yet
  // An interval command is 0x20 plus this index. On leaving raw mode the session sends the kept
  // index again: 5 gives "Send 25", while -1 means there is no rate to restore and only the mode
  // command goes out.
  int32_t rateIndex;  // FRateIndex before the command
  std::string command;
  std::string caption;
  TMultiResultCode sendResult;
  Events expected;  // API calls and messages
  Events sync;      // "what code aInt"
  // Stays at 1000 unless the command is an interval in raw mode. There the program averages by
  // itself, so the new value holds at once: 0x25 gives 50, 0x2D gives 20000.
  int32_t intervalMs;
  bool rawAvg;
};

TEST_F(CounterSessionTest, SetCommandFollowsTheRawModeRules) {
  // "Send" shows the bytes in hex, so "G" (0x47) appears as 46, the "F" that the device knows.
  // Entering raw mode from another mode adds 0x20, the 1 ms interval, but only after the mode
  // command succeeded; a session already in raw mode skips that step. 0x2E lies just past the last
  // interval command, so it goes to the device even in raw mode.
  const std::vector<CommandCase> cases = {
      {"plainInterval",
       ctUSB,
       kPhaseHeader,
       9,
       "\x25",
       "50ms",
       mrOk,
       {"Send 25", "I75:Cmd 50ms"},
       {},
       1000,
       false},
      {"noHeaderInterval", ctUSB, -1, -1, "\x25", "50ms", mrOk, {"Send 25", "I75:Cmd 50ms"}, {}, 1000, false},
      {"intoRawAvg",
       ctUSB,
       kPhaseHeader,
       9,
       "G",
       "Raw Avg",
       mrOk,
       {"Send 46", "I75:Cmd Raw Avg", "Send 20"},
       {},
       1000,
       true},
      {"intoRawFailed",
       ctUSB,
       kPhaseHeader,
       9,
       "F",
       "Raw",
       mrFailed,
       {"Send 46", "E76:refused"},
       {},
       1000,
       false},
      {"rawToRawAvgOnUsb",
       ctUSB,
       kRawHeader1ms,
       5,
       "G",
       "Raw Avg",
       mrOk,
       {"Send 46", "I75:Cmd Raw Avg"},
       {},
       1000,
       true},
      {"rawToRawAvgOnFile",
       ctFile,
       kRawHeader1ms,
       5,
       "G",
       "Raw Avg",
       mrOk,
       {"Send 46", "I75:Cmd Raw Avg"},
       {"7 7 0"},
       1000,
       true},
      {"rawIntervalStaysLocal",
       ctUSB,
       kRawHeader1ms,
       0,
       "\x25",
       "50ms",
       mrOk,
       {"I75:Cmd 50ms"},
       {"6 5 50"},
       50,
       false},
      {"rawInterval20s",
       ctUSB,
       kRawHeader1ms,
       0,
       "\x2D",
       "20s",
       mrOk,
       {"I75:Cmd 20s"},
       {"6 13 20000"},
       20000,
       false},
      {"rawNotAnInterval",
       ctUSB,
       kRawHeader1ms,
       0,
       "\x2E",
       "x",
       mrOk,
       {"Send 2E", "I75:Cmd x"},
       {},
       1000,
       false},
      {"modeLeavesRaw",
       ctUSB,
       kRawHeader1ms,
       5,
       "A",
       "Phase Avg",
       mrOk,
       {"Send 41", "I75:Cmd Phase Avg", "Send 25"},
       {},
       1000,
       false},
      {"modeLeavesRawWithoutRate",
       ctUSB,
       kRawHeader1ms,
       -1,
       "A",
       "Phase Avg",
       mrOk,
       {"Send 41", "I75:Cmd Phase Avg"},
       {},
       1000,
       false},
      {"modeOutsideRaw",
       ctUSB,
       kPhaseHeader,
       9,
       "A",
       "Phase Avg",
       mrOk,
       {"Send 41", "I75:Cmd Phase Avg"},
       {},
       1000,
       false},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRecorder sync;
    // The API object is shared by all cases, so the result is set anew each time; otherwise the
    // mrFailed of one case would carry over into the next.
    counterApi->SendResult = c.sendResult;
    counterApi->SendError = "refused";
    auto session = MakeCounter("QMJ-USB 9", c.connectionType);
    if (c.header >= 0) session->SetHeaderWord(static_cast<uint16_t>(c.header));
    session->SetRateIndexValue(c.rateIndex);
    // Drops whatever the setup above raised, so that only the items of the command itself are
    // compared below.
    sync.Take();

    session->SetCommand(c.command, c.caption);
    EXPECT_EQ(events->Take(), c.expected);
    EXPECT_EQ(sync.Take(), c.sync);
    EXPECT_EQ(session->GetIntervalMs(), c.intervalMs);
    EXPECT_EQ(session->GetRawAvg(), c.rawAvg);
  }
}

TEST_F(CounterSessionTest, RawIntervalGoesToTheStoreAndTheSettings) {
  SyncRecorder sync;
  auto session = MakeCounter("QMJ-USB 9");
  session->SetHeaderWord(kRawHeader1ms);
  session->SetCommand("G", "Raw Avg");  // already raw: the device gets "F"
  // 0x25 - 0x20 = 5 is the index expected below in the session and the settings, with 50 ms as its
  // interval.
  session->SetCommand("\x25", "50ms");
  EXPECT_EQ(session->GetRateIndex(), 5);
  EXPECT_EQ(session->GetRawIntervalIndex(), 5);
  EXPECT_EQ(Value(*settings, "Session_1_RawIntervalIndex"), "5");
  EXPECT_EQ(Value(*settings, "Session_1_RawAvg"), "True");
  EXPECT_EQ(Value(*settings, "Session_1_Interval"), "50");
  EXPECT_EQ(session->GetQMJData()->GetRawMs(), 50);
  EXPECT_TRUE(session->GetQMJData()->GetRawAvg());
  // The local interval is written into the rate digit of the store's header word, although the
  // device was never sent it.
  EXPECT_EQ(session->GetQMJData()->GetHeaderWord(), 0x6500);

  // Leaving raw mode: the mode, then the kept interval.
  events->Take();
  session->SetCommand("A", "Phase Avg");
  EXPECT_EQ(events->Take(), (Events{"Send 41", "I75:Cmd Phase Avg", "Send 25"}));
}

// For a file the session sets the mode itself, 7 for "G" and 6 for "F", and raises a sync item
// with the new mode as its code. On USB the same command raises none.
TEST_F(CounterSessionTest, ReplayedFileSwitchesItsOwnModeInRawMode) {
  SyncRecorder sync;
  auto session = MakeCounter("/data/rec.txt", ctFile);
  session->SetHeaderWord(kRawHeader1ms);
  session->SetCommand("G", "Raw Avg");
  EXPECT_EQ(session->GetMode(), 7);
  EXPECT_TRUE(session->IsRawAvgMode());
  session->SetCommand("F", "Raw");
  EXPECT_EQ(session->GetMode(), 6);
  EXPECT_FALSE(session->GetQMJData()->GetRawAvg());
  // Nothing is taken from the recorder beforehand, so this also shows that creating the session
  // and setting the header raise no items.
  EXPECT_EQ(sync.Take(), (Events{"7 7 0", "7 6 0"}));
}

TEST_F(CounterSessionTest, CommandAboveTheToolsBufferIsRefusedBeforeTheApi) {
  auto session = MakeCounter("QMJ-USB 9");
  // The refusal leaves the error message as the only event: no "Send" may appear beside it.
  EXPECT_FALSE(session->SendCommand(std::string(1024, 'A')));
  EXPECT_EQ(events->Take(), Events{"E76:Command too long: 1024 bytes, at most 1023"});
  // 1023 bytes reach the API, which decides (here: it takes it).
  EXPECT_TRUE(session->SendCommand(std::string(1023, 'A')));
  EXPECT_EQ(events->Take().size(), 1u);
}

// The flag needs both a QMJ2 and a successful send. The three sends cover success without a QMJ2,
// failure with one, and success with one; only the last sets it.
TEST_F(CounterSessionTest, PPICommandOfAQMJ2IsMarked) {
  auto session = MakeCounter("QMJ-USB 9");
  EXPECT_TRUE(session->SendCommand("\x60\x01"));
  EXPECT_FALSE(session->GetPPICommandSent());
  session->SetQMJ2Value(true);
  EXPECT_TRUE(session->IsQMJ2());
  counterApi->SendResult = mrFailed;
  EXPECT_FALSE(session->SendCommand("\x60\x01"));
  EXPECT_FALSE(session->GetPPICommandSent());
  counterApi->SendResult = mrOk;
  EXPECT_TRUE(session->SendCommand("\x60\x01"));
  EXPECT_TRUE(session->GetPPICommandSent());
}

TEST_F(CounterSessionTest, CommandClassification) {
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, bytes from 0x80 up become negative here, so the loop also catches a
    // range check that goes wrong on the sign.
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(TTavroSessionItem::IsIntervalCommand(one), b >= 0x20 && b <= 0x2D) << b;
    EXPECT_EQ(TTavroSessionItem::IsRawModeCommand(one), b == 'F' || b == 'G') << b;
  }
  // Only a string of exactly one byte counts as a command of either kind, even if each of its
  // bytes would qualify alone.
  EXPECT_FALSE(TTavroSessionItem::IsIntervalCommand("\x25\x25"));
  EXPECT_FALSE(TTavroSessionItem::IsRawModeCommand("FG"));
  EXPECT_FALSE(TTavroSessionItem::IsIntervalCommand(""));
}

// Each call on the session or its stores must raise exactly one sync item, in call order. For
// example, LRTCardsChanged(5, 3) gives "5 5 3", and a channel count of 6 set on the VKP store
// gives "4 2 6".
TEST_F(CounterSessionTest, StoreNoticesBecomeSyncItems) {
  SyncRecorder sync;
  auto session = MakeCounter("DemoData", ctDemoNone);
  events->Take();
  session->LRTCardsChanged(5, 3);
  EXPECT_EQ(session->GetLRTCards(), 3);
  session->SetVKPs(2, 4);
  EXPECT_EQ(session->GetVKPChannelCount(), 4);
  // The stores call them on their own.
  session->GetVKPData()->BaseSetChannelCount(6);
  EXPECT_EQ(session->GetVKPChannelCount(), 6);
  session->GetQMJData()->BaseSetChannelCount(7);
  EXPECT_EQ(session->GetDemoChannels(), 7) << "a demo source keeps its channel count";
  EXPECT_EQ(Value(*settings, "Session_1_DemoChannels"), "7");
  session->VKPDataReset(3, session->GetVKPData().get());
  session->NotifyDataReset(3);
  // The 3 set by hand above does not survive the reset notice.
  EXPECT_EQ(session->GetLRTCards(), 0) << "taken from the store";
  EXPECT_EQ(sync.Take(), (Events{"5 5 3", "4 2 4", "4 2 6", "3 2 7", "2 3 0", "1 3 0"}));
  EXPECT_EQ(events->Take(), (Events{"UpdateSession 1 False 11 ''", "UpdateSession 1 False 4 ''"}));
}

TEST_F(CounterSessionTest, ScaleFactorGoesToBothStoresWithoutSettings) {
  auto session = MakeCounter("QMJ-USB 9");
  session->SetScaleFactor(hsShort, 10);
  EXPECT_EQ(session->GetQMJData()->GetScaleFactor(hsShort), 10);
  EXPECT_EQ(session->GetVKPData()->GetScaleFactor(hsShort), 10);
  // The factor reaches both stores, but its key must stay absent from the settings.
  EXPECT_EQ(Value(*settings, "Session_1_HorizontalScale"), "<missing>");
}

TEST_F(CounterSessionTest, CalibFactorIsReadOnce) {
  auto session = MakeCounter("QMJ-USB 9");
  counterApi->CalibFactor = 1000;
  EXPECT_EQ(session->GetCalibFactor(), 1000);
  // A changed device value must not show: the session keeps the 1000 of its first read.
  counterApi->CalibFactor = 5;
  EXPECT_EQ(session->GetCalibFactor(), 1000);
  int asked = 0;
  // The comparison adds 1 for a match and 0 otherwise, so other events in the list do not disturb
  // the count.
  for (const std::string& e : events->Take()) asked += e == "GetCalibFactor";
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace zrv
