// The device command actions of the main window: every action's bytes as
// the source API receives them from a scripted counter, the PPI and
// transmit-channel encodings, and a sensor source that ignores "Diff Reset".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"

namespace zrv::testing {
namespace {

// Each test triggers a cloned window action and reads what the scripted counter received from the
// event log. The window, the counter and the installed globals live for one test only, so nothing
// carries over to the next.
class MainDeviceCommandsTest : public CounterSessionTest {
 protected:
  void SetUp() override {
    (void)GetClock();
    CounterSessionTest::SetUp();
    debug = InstallMainGlobals(settings, dir, boxes);
    // The window is built after the settings, debug configuration and message boxes are installed,
    // and TearDown removes it before them, so its code does not run without them.
    main = CreateMainWithAppForms();
  }
  void TearDown() override {
    main.reset();
    ClearAppForms();
    counter.reset();
    SetMessageBoxes(nullptr);
    SetDebugConf(nullptr);
    SetZRVSettings(nullptr);
    CounterSessionTest::TearDown();
  }
  void AddCounter(int32_t index) {
    counter = MakeCounter("DemoData", ctDemoNone, static_cast<uint32_t>(index));
    // Listed under the same index that the actions are cloned with, which is how a triggered
    // action finds this session.
    SessionList()->Put(index, counter);
  }
  // The commands the API received since the last call.
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    for (const std::string& e : events->Take()) {
      // Other log entries are dropped and the five characters of the prefix cut off, so "Send 0A"
      // becomes "0A".
      if (e.rfind("Send ", 0) == 0) sent.push_back(e.substr(5));
    }
    return sent;
  }
  TTagAction* Action(const std::string& name, int32_t index) {
    TTagAction* action = main->Actions()->CloneAction(name, index);
    // ASSERT_NE needs a void function, so a missing action is only reported here and the caller
    // still gets the null pointer.
    EXPECT_NE(action, nullptr) << name;
    return action;
  }

  TNonInteractiveMessageBoxes boxes;
  std::shared_ptr<TDebugConf> debug;
  FakeUsbBackend bus;
  // Declared after the bus so that it is destroyed first and the backend is not left in place
  // without its bus.
  ScopedUsbBackend scope{bus};
  std::unique_ptr<TMainForm> main;
  std::shared_ptr<TTestCounterSession> counter;
};

TEST_F(MainDeviceCommandsTest, EveryActionSendsItsBytesToItsOwnSource) {
  AddCounter(2);
  struct Case {
    const char* name;
    const char* bytes;
  };
  const Case cases[] = {
      {"ActionClearTransmit", "80"},
      {"ActionGetVersion", "01"},
      {"ActionReCenter", "0A"},
      {"ActionSyncEnable", "0F"},
      {"ModePhase", "40"},
      {"ModePhaseAvg", "41"},
      {"ModeFrequency", "42"},
      {"ModeFrequAvg", "43"},
      {"ModePhaseDiff", "44"},
      {"ModePhaseDiffAvg", "45"},
      {"Rate1ms", "20"},
      {"Rate100ms", "26"},
      {"Rate1s", "29"},
      {"Rate20s", "2D"},
      {"ScramblerOff", "50"},
      {"ScramblerAuto", "5E"},
      {"ScramblerTrim", "5F"},
  };
  for (const Case& c : cases) {
    TTagAction* action = Action(c.name, 2);
    ASSERT_NE(action, nullptr);
    // The source index sits above the low eight bits of Tag: for source 2, Tag lies between 0x0200
    // and 0x02FF.
    EXPECT_EQ(action->Tag >> 8, 2) << c.name;
    action->trigger();
    // Comparing with a one-element list also fails on an extra command, and taking the log here
    // leaves it empty for the next case.
    EXPECT_EQ(Sent(), std::vector<std::string>{c.bytes}) << c.name;
  }
  EXPECT_TRUE(counter->GetPhaseDiffResetRequest()) << "Diff Reset waits for the device's confirmation";
  EXPECT_TRUE(Action("ActionSyncEnable", 2)->isChecked());
}

TEST_F(MainDeviceCommandsTest, RawModesGoThroughTheSessionsRawSwitch) {
  AddCounter(1);
  Action("ModeRawDataAvg", 1)->trigger();
  const std::vector<std::string> sent = Sent();
  ASSERT_FALSE(sent.empty());
  // The session turns $47 into the device's one raw mode and 1 ms.
  EXPECT_EQ(sent.front(), "46");
}

TEST_F(MainDeviceCommandsTest, PPIUncheckedSendsDefaults) {
  AddCounter(1);
  TTagAction* ppi = Action("PPIactive", 1);
  // setChecked() does not emit triggered(), so it only prepares the state. trigger() toggles first
  // and then calls the handler, which therefore sees the unchecked state.
  ppi->setChecked(true);
  ppi->trigger();  // checkable: unchecks itself
  ASSERT_FALSE(ppi->isChecked());
  EXPECT_EQ(Sent(), std::vector<std::string>{"60FFFFFFFF"});
}

TEST_F(MainDeviceCommandsTest, PPICheckedWithoutInfoWindowSendsNothing) {
  AddCounter(1);
  TTagAction* ppi = Action("PPIactive", 1);
  ppi->setChecked(false);
  ppi->trigger();
  ASSERT_TRUE(ppi->isChecked());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(MainDeviceCommandsTest, NoSessionNoCommand) {
  // No counter was added, so the actions exist but index 4 has no session behind it.
  Action("ActionGetVersion", 4)->trigger();
  Action("ActionReCenter", 4)->trigger();
  EXPECT_TRUE(Sent().empty());
}

TEST(DeviceCommandBytes, PPICommand) {
  struct Case {
    bool active;
    uint16_t interval;
    int16_t offset;
    const char* hex;
  };
  // After the byte 60 come interval and offset, each low byte first. A negative offset is sent as
  // 20000 plus the offset: -30 gives 19970, which is 4E02 and goes out as 024E. When inactive,
  // interval and offset are ignored and four FF bytes follow.
  const Case cases[] = {
      {true, 100, -30, "606400024E"},   // 19970
      {true, 100, 100, "6064006400"},   // warned, still sent
      {true, 1000, 0, "60E8030000"},    //
      {true, 20000, -1, "60204E1F4E"},  // 19999
      {false, 100, 5, "60FFFFFFFF"},    //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToHex(TMainForm::PPICommand(c.active, c.interval, c.offset)), c.hex) << c.offset;
  }
}

TEST(DeviceCommandBytes, ChannelTransmitTable) {
  struct Case {
    int32_t count;
    const char* hex;
    const char* text;
  };
  // Counts 0 to 11 fit into one byte, 30 plus the count, so 11 gives 3B. From 12 to 23 the byte 3F
  // is followed by the count, so 23 gives 3F17. Counts outside 0 to 23 give no command.
  const Case cases[] = {
      {0, "30", "Transmit all channels"},
      {1, "31", "Transmit channel 1"},
      {2, "32", "Transmit channels 1..2"},
      {11, "3B", "Transmit channels 1..11"},
      {12, "3F0C", "Transmit channels 1..12"},
      {23, "3F17", "Transmit channels 1..23"},
      {24, "", ""},
      {-1, "", ""},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that the out-of-range rows prove the text is cleared and not just left
    // alone.
    std::string text = "x";
    EXPECT_EQ(StrToHex(TMainForm::ChannelTransmitCommand(c.count, text)), c.hex) << c.count;
    EXPECT_EQ(text, c.text) << c.count;
  }
}

}  // namespace
}  // namespace zrv::testing
