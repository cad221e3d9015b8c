// Sensor sessions: opening by open string, readings through the report thread
// into the store, failures, commands, alarms and settings.
#include <filesystem>

#include "sessions/SensorTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"

namespace zrv::testing {
namespace {

// ---- Opening ----

struct OpenCase {
  std::string openString;
  // When false, the SNMP class is registered with a null factory, which stands for a device kind
  // that is known but not supported.
  bool registerDevices;
  std::string error;      // empty: opens
  std::string announced;  // message on success
  std::string param;      // what the device was opened with
};

TEST_F(SensorSessionTest, OpenStringsAndHostileText) {
  const std::vector<OpenCase> cases = {
      {"DemoSensor", true, "", "I71:Connected to: DemoSensor", "DemoSensor"},
      {"TCW122B-CM: 10.0.0.5", true, "", "I71:Connecting to: TCW122B-CM: 10.0.0.5", "10.0.0.5"},
      {"TCW122B-CM: 10.0.0.5", false, "Device not supported: TCW122B-CM: 10.0.0.5", "", ""},
      {"tcw122b-cm: 10.0.0.5", true, "Unknown Device: tcw122b-cm: 10.0.0.5", "", ""},
      {"DemoSensor ", true, "Unknown Device: DemoSensor ", "", ""},
      {"demosensor", true, "Unknown Device: demosensor", "", ""},
      {"TCW122B-CM: ../../x", true, "Invalid IP address: ../../x", "", ""},
      {"TCW122B-CM: 10.0.0.500", true, "Invalid IP address: 10.0.0.500", "", ""},
      {"TCW122B-CM: ", true, "Invalid IP address: ", "", ""},
      {"LabJack-T4: 10.0.0.9", true, "Unknown Device: LabJack-T4: 10.0.0.9", "", ""},
      {"", true, "Unknown Device: ", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.openString);
    if (c.registerDevices) {
      UseScripted(TSensorDeviceClass::Demo);
      UseScripted(TSensorDeviceClass::SNMP, sckSNMP);
    } else {
      RegisterSensorDevice(TSensorDeviceClass::SNMP, nullptr);
    }
    // Drops the device of the previous row. Without this, the check below that no device was made
    // would find the old one.
    device.reset();
    auto session = MakeSession(c.openString);
    // Discards what making the session may have reported, so that the lists below hold only the
    // messages of OpenDevice.
    TakeMessages();
    EXPECT_EQ(session->OpenDevice(), c.error);
    EXPECT_EQ(session->IsOpened(), c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(TakeMessages(), std::vector<std::string>{c.announced});
      ASSERT_TRUE(device);
      EXPECT_EQ(device->openParam, c.param);
      EXPECT_EQ(session->GetDevice(), device);
    } else {
      EXPECT_TRUE(TakeMessages().empty());
      EXPECT_EQ(session->GetDevice(), nullptr);
      EXPECT_EQ(device, nullptr);  // refused before a device was made
    }
    session.reset();
    // Nothing named after open-string text appears anywhere.
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
    // These sessions use the letter A, so a debug file with another beginning would mean that text
    // from the open string had found its way into a file name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("Debug"))) {
      EXPECT_TRUE(entry.path().filename().string().starts_with("Sensor_A")) << entry.path();
    }
  }
}

TEST_F(SensorSessionTest, DebugFileIsNamedAfterTheSessionLetter) {
  UseScripted(TSensorDeviceClass::SNMP, sckSNMP);
  // Written before ReadSettings, which picks up the debug setting. The file itself appears only
  // when the device opens.
  settings->WriteInteger("Session_1_Debug_Log", 2);
  auto session = std::make_unique<TSensorSessionItem>(logId, 1, settings, nullptr, Recorder());
  session->ReadSettings("Session_1_");
  session->SetOpenParams("TCW122B-CM: 10.0.0.5", 8, 0, "");
  ASSERT_EQ(session->OpenDevice(), "");
  // A new file per start (the session's limit type) carries a time stamp.
  const std::string name = device->GetLogFileName();
  // Only the two ends of the name are compared, because the time stamp between them changes from
  // run to run. Session 1 gets the letter B.
  EXPECT_TRUE(name.starts_with(dir.File("Debug") + "/Sensor_B")) << name;
  EXPECT_TRUE(name.ends_with(".txt")) << name;
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_TRUE(LogIsOpen(device->GetLogId()));
  // Switching debugging off closes the log at once, while the device stays open.
  EXPECT_EQ(session->Debug(0), "");
  EXPECT_FALSE(LogIsOpen(device->GetLogId()));
}

TEST_F(SensorSessionTest, DeviceOpenFailureLeavesTheSessionClosed) {
  RegisterSensorDevice(TSensorDeviceClass::Demo, [this](std::shared_ptr<TZRVSettings> s) {
    auto made = std::make_shared<TScriptedSensorDevice>(std::move(s));
    made->openError = "No device at 10.0.0.5";
    // The fixture keeps its own pointer, so the device can still be examined after the failed
    // session has let go of it.
    device = made;
    return made;
  });
  auto session = MakeSession("DemoSensor");
  EXPECT_EQ(session->OpenDevice(), "No device at 10.0.0.5");
  EXPECT_FALSE(session->IsOpened());
  EXPECT_EQ(session->GetDevice(), nullptr);
  EXPECT_FALSE(device->IsRunning());
}

TEST_F(SensorSessionTest, DemoSessionNeedsNoCounterAfterItsFirstOpen) {
  UseScripted(TSensorDeviceClass::Demo);
  auto session = MakeSession("DemoSensor");
  EXPECT_EQ(session->GetSessionType(), stTCW122B);
  EXPECT_EQ(session->GetRateIndexFirst(), 6);
  EXPECT_EQ(session->GetChannelData().GetName(3), "Sensor_A3");
  // The session asks for the counter only until a first open succeeds. Later opens, such as the
  // one after the missing counter below, work without it.
  EXPECT_TRUE(session->NeedsCounter());
  ASSERT_EQ(session->OpenDevice(), "");
  EXPECT_FALSE(session->NeedsCounter());
  TakeMessages();
  // Closes the open session with a message of its own in place of the plain "Disconnect", and the
  // link is told last. Opening again clears the missing state.
  session->SetTavromissing();
  EXPECT_FALSE(session->IsOpened());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"I71:Disconnect (missing QMJ)"});
  EXPECT_EQ(link->Calls().back(), "U0 12");
  ASSERT_EQ(session->OpenDevice(), "");
  EXPECT_FALSE(session->CounterMissing());
}

TEST_F(SensorSessionTest, LabJackSession) {
  UseScripted(TSensorDeviceClass::LabJack, sckLabJack);
  auto session = std::make_unique<TLabJackSessionItem>(logId, 2, settings, nullptr, Recorder());
  session->ReadSettings("Session_2_");
  EXPECT_EQ(session->GetSessionType(), stLabJack);
  EXPECT_EQ(session->GetRateIndexFirst(), 2);
  EXPECT_EQ(session->GetLogName(), "TLabJackSessionItem[2/False]");
  session->SetOpenParams("LabJack-T4: ../../etc/passwd", 8, 0, "");
  EXPECT_EQ(session->OpenDevice(), "Invalid LabJack identifier: ../../etc/passwd");
  // The demo sensor opens in an ordinary sensor session, but this session type accepts LabJack
  // names only.
  session->SetOpenParams("DemoSensor", 8, 0, "");
  EXPECT_EQ(session->OpenDevice(), "Unknown Device: DemoSensor");
  session->SetOpenParams("LabJack-T4: 470012345", 8, 0, "");
  TakeMessages();
  ASSERT_EQ(session->OpenDevice(), "");
  // The device gets only the identifier after the prefix, while the message shows the whole open
  // string.
  EXPECT_EQ(device->openParam, "470012345");
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"I71:Connected to: LabJack-T4: 470012345"});
}

// ---- Readings ----

class SensorReadingTest : public SensorSessionTest {
 protected:
  // Opens the session and then empties the messages and the link calls, so each test counts only
  // what it causes itself. A failed ASSERT here makes GoogleTest skip the test body.
  void SetUp() override {
    SensorSessionTest::SetUp();
    UseScripted(TSensorDeviceClass::Demo);
    session = MakeSession("DemoSensor");
    ASSERT_EQ(session->OpenDevice(), "");
    TakeMessages();
    link->Clear();
  }
  void TearDown() override {
    // The session goes first, because it still reports to the recorder and link of the base
    // fixture, which are torn down next.
    session.reset();
    SensorSessionTest::TearDown();
  }
  std::unique_ptr<TSensorSessionItem> session;
};

TEST_F(SensorReadingTest, OneReadingPerPoll) {
  EXPECT_FALSE(session->GetReport());
  device->Push({20.0, 1.0});
  device->Push({21.0, 2.0});
  // One poll takes one record, the oldest, even when more are waiting. Two records therefore need
  // two polls, and a third poll returns false.
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(session->GetSensorDM()->GetLastValues(), (std::vector<double>{20.0, 1.0}));
  EXPECT_TRUE(session->GetReport());
  EXPECT_FALSE(session->GetReport());
  EXPECT_EQ(link->StringCount(), 2u);
  EXPECT_EQ(session->GetSensorDM()->GetHeaderWord(), 0x0900);
}

TEST_F(SensorReadingTest, FailuresAreReportedOnceAndSoIsTheRecovery) {
  for (int i = 0; i < 3; ++i) device->Script(Tavro_Err_RequestFailed, "SNMP request failed 5");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(session->GetReport());
  // Three failures in a row give one message. The first good reading after them reports the
  // recovery, and the second stays silent.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"E21:SNMP request failed 5"});
  device->Push({1.0});
  EXPECT_TRUE(session->GetReport());
  device->Push({1.0});
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"I23:Readings of DemoSensor are running again"});
  EXPECT_TRUE(session->IsOpened());
}

// Two timeouts in a row give no message, and the good reading between the runs sets the count
// back. The run of four then gives exactly one message. No recovery line appears after the first
// run, because no failure had been reported.
TEST_F(SensorReadingTest, SingleTimeoutsAreOnlyLogged) {
  device->Script(Tavro_Err_RequestTimeout, "");
  device->Script(Tavro_Err_RequestTimeout, "");
  EXPECT_FALSE(session->GetReport());
  EXPECT_FALSE(session->GetReport());
  device->Push({1.0});
  EXPECT_TRUE(session->GetReport());  // the run is over
  for (int i = 0; i < 4; ++i) device->Script(Tavro_Err_RequestTimeout, "");
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(session->GetReport());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"E21:No answer from DemoSensor"});
}

TEST_F(SensorReadingTest, LostDeviceClosesTheSessionWithoutDisconnect) {
  device->Script(Tavro_DeviceNotConnected, "No device at 10.0.0.5 Please check SNMP support in the device");
  EXPECT_FALSE(session->GetReport());
  EXPECT_FALSE(session->IsOpened());
  EXPECT_EQ(session->GetDevice(), nullptr);
  // The loss is the only message: the session closes without the usual "Disconnect" line, and
  // polling it again just returns false.
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"E72:No device at 10.0.0.5 Please check SNMP support in the device"});
  EXPECT_FALSE(session->GetReport());
}

TEST_F(SensorSessionTest, ThreadEndingOnAnExceptionIsALostDevice) {
  RegisterSensorDevice(TSensorDeviceClass::Demo, [this](std::shared_ptr<TZRVSettings> s) {
    auto made = std::make_shared<TScriptedSensorDevice>(std::move(s));
    made->onGenerate = [] { throw std::runtime_error("LJM library gone"); };
    device = made;
    return made;
  });
  // Must be written before MakeSession, which reads it. With 1 ms the thread reaches the throwing
  // hook almost at once.
  settings->WriteInteger("Session_0_Interval", 1);
  auto session = MakeSession("DemoSensor");
  ASSERT_EQ(session->OpenDevice(), "");
  TakeMessages();
  // The session does not notice the ended thread by itself. The next GetReport finds it and closes
  // the session with the text kept by the device.
  ASSERT_TRUE(WaitUntil([&] { return device->ThreadFailed(); }));
  EXPECT_FALSE(session->GetReport());
  EXPECT_FALSE(session->IsOpened());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"E72:Sensor thread stopped: LJM library gone"});
}

TEST_F(SensorReadingTest, Commands) {
  EXPECT_FALSE(session->SendCommand("\x2E"));
  EXPECT_TRUE(session->SendCommand("\x25"));
  EXPECT_FALSE(session->SendCommand("\x25\x01"));
  // The device supplies the text for the unknown byte 2E. It gives none for a command of two
  // bytes, so there the session names the bytes itself.
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"E76:Unknown command 2E", "E76:Command 2501 ignored"}));
  // The store took the new header at once; the next reading announces it.
  EXPECT_EQ(session->GetSensorDM()->GetHeaderWord(), 0x0500);
  // Empties the queue so that the rate item found below comes from the next reading and not from
  // an earlier step.
  sync->Clear();
  device->Push({1.0});
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"I13:Interval setting changed to 50ms"});
  EXPECT_EQ(session->GetIntervalMs(), 50);
  EXPECT_EQ(Value(*settings, "Session_0_Interval"), "50");
  std::optional<TMainSyncData> item;
  // Skips other items until the rate change turns up. An empty queue also ends the loop, and the
  // ASSERT then reports the missing item.
  while ((item = sync->TakeFirst()) && item->what != CSyncRateIndex) {
  }
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->Code, 5);
  EXPECT_EQ(item->aInt, 50);
  session->SetCommand("\x32", "2 channels");
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"I75:Cmd 2 channels"});
  EXPECT_EQ(device->GetActiveChannelCount(), 2);

  session->CloseDevice(true);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"I71:Disconnect"});
  auto bare = std::make_unique<TSensorSessionItem>(logId, 3, settings, nullptr, Recorder());
  // A session that was never opened refuses the command with a message instead of reaching for a
  // device.
  EXPECT_FALSE(bare->SendCommand("\x29"));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"E76:Command 29 ignored: no device"});
}

// ---- Alarms ----

struct AlarmStep {
  // The clock moves by this much before the values of the step are checked.
  int64_t advanceMs;
  // The first entry belongs to channel 1.
  std::vector<double> values;
  std::string text;
};

struct AlarmCase {
  std::string name;
  TSensorAlarm alarm;
  std::vector<std::pair<int32_t, TSensorRangeInfo>> ranges;
  std::vector<AlarmStep> steps;
};

TEST_F(SensorReadingTest, AlarmTablePerChannel) {
  // Both limits belong to the range: 25 gives no warning, while 19 and 26 do.
  const TSensorRangeInfo r{20.0, 25.0, true};
  const std::string w = "Sensor warning on channel ";
  // With a repeat count of 3 the third reading in a row outside the range warns and the fourth is
  // silent. The 22 ends the run, so three more are needed, and the text shows the latest value,
  // 27.00. With an idle time of 10 minutes the steps add up to 60000, then 599999 and then 600000
  // ms after the first warning, and only the last one warns again.
  const std::vector<AlarmCase> cases = {
      {"defaults warn every time",
       {0, 0, false},
       {{1, r}},
       {{0, {26}, w + "1: 26.00"}, {0, {19}, w + "1: 19.00"}, {0, {22}, ""}, {0, {25}, ""}}},
      {"repeat count 3",
       {3, 0, false},
       {{1, r}},
       {{0, {26}, ""},
        {0, {26}, ""},
        {0, {26}, w + "1: 26.00"},
        {0, {26}, ""},
        {0, {22}, ""},
        {0, {26}, ""},
        {0, {26}, ""},
        {0, {27}, w + "1: 27.00"}}},
      {"each channel has its own run",
       {2, 0, false},
       {{1, r}, {2, r}},
       {{0, {26, 22}, ""}, {0, {26, 22}, w + "1: 26.00"}, {0, {22, 30}, ""}, {0, {26, 30}, w + "2: 30.00"}}},
      {"idle time 10 minutes",
       {0, 10, false},
       {{1, r}},
       {{0, {26}, w + "1: 26.00"},
        {60000, {27}, ""},
        {9 * 60000 - 1, {27}, ""},
        {1, {28}, w + "1: 28.00"},
        {0, {22}, ""}}},
      {"two channels in one reading",
       {0, 10, false},
       {{3, r}, {5, r}},
       {{0, {0, 0, 27.5, 0, 28.1}, w + "3: 27.50, 5: 28.10"}}},
      {"NaN and disabled channels", {0, 0, false}, {{1, r}, {2, {0, 1, false}}}, {{0, {NAN, 99}, ""}}},
      {"thousands separators", {0, 0, false}, {{1, r}}, {{0, {12345.678}, w + "1: 12,345.68"}}},
  };
  // The device stays for the ranges; its thread ends before the test clock
  // is installed, so no thread reads that clock after it is gone.
  session->CloseDevice(true);
  ManualClock clock;
  ScopedClock scoped(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets all 24 channels, so that a range from the previous case can't add a warning to this
    // one.
    for (int32_t ch = 1; ch <= 24; ++ch) session->SetRangeInfo(ch, {});
    for (const auto& [ch, range] : c.ranges) session->SetRangeInfo(ch, range);
    session->SetAlarmSettings(c.alarm);
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE(s);
      clock.AdvanceMs(c.steps[s].advanceMs);
      EXPECT_EQ(session->CheckAlarm(c.steps[s].values), c.steps[s].text);
    }
    // An hour is longer than the longest idle time in the table, 10 minutes, so the last warning
    // of this case can't silence the first one of the next.
    clock.AdvanceMs(3600000);
  }
}

TEST_F(SensorReadingTest, WarningsReachMessagesAndLogs) {
  session->SetRangeInfo(1, {20.0, 25.0, true});
  session->SetAlarmSettings({0, 0, false});
  device->Push({26.0});
  EXPECT_TRUE(session->GetReport());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"W42:Sensor warning on channel 1: 26.00"});
  // Without the log flag a warning goes to the messages only. With it, as set below, the link gets
  // a second call after the one for the reading.
  EXPECT_EQ(link->Calls().size(), 1u);  // the reading only
  session->SetAlarmSettings({0, 0, true});
  link->Clear();
  device->Push({26.0});
  EXPECT_TRUE(session->GetReport());
  const auto calls = link->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "W0 Sensor warning on channel 1: 26.00");
}

// ---- Settings ----

TEST(SensorAlarmTextTest, ParsesThreeParts) {
  TSensorAlarm alarm{1, 2, true};
  EXPECT_TRUE(SensorAlarmFromText("3, 10, True", alarm));
  EXPECT_EQ(alarm.RepeatCount, 3);
  EXPECT_EQ(alarm.IdleTime, 10);
  EXPECT_TRUE(alarm.AddLog);
  EXPECT_EQ(SensorAlarmToText(alarm), "3, 10, True");
  EXPECT_TRUE(SensorAlarmFromText("0, 0, true", alarm));
  EXPECT_FALSE(alarm.AddLog);
  // The parts need a comma and a space between them, so "3,10,True" fails like a text with too few
  // or too many parts.
  for (const char* bad : {"3, 10", "3, 10, True, 1", "x, 10, True", "", "3,10,True"}) {
    // Filled anew for each text. The 7 must survive, which shows that a failed parse does not
    // store the parts it had already read.
    TSensorAlarm kept{7, 8, true};
    EXPECT_FALSE(SensorAlarmFromText(bad, kept)) << bad;
    EXPECT_EQ(kept.RepeatCount, 7);
  }
}

TEST_F(SensorSessionTest, SettingsRoundTrip) {
  UseScripted(TSensorDeviceClass::Demo);
  // All three settings are written before MakeSession, which reads them under the prefix
  // Session_0_.
  settings->WriteString("Session_0_Alarm", "3, 10, True");
  settings->WriteString("Session_0_RangeInfo_2", "20, 25, True");
  settings->WriteInteger("Session_0_Interval", 5000);
  auto session = MakeSession("DemoSensor");
  EXPECT_EQ(SensorAlarmToText(session->GetAlarmSettings()), "3, 10, True");
  ASSERT_EQ(session->OpenDevice(), "");
  // The saved interval reaches the device when it opens, in place of its start rate of 1000 ms.
  EXPECT_EQ(device->GetIntervalMs(), 5000);
  EXPECT_TRUE(device->GetRangeInfo(2).Enabled);
  session->SetAlarmSettings({1, 0, false});
  // Changes are written at once under the session's own prefix. SaveSettings below writes the
  // whole set under another one, including the range of channel 2 that was only read.
  EXPECT_EQ(Value(*settings, "Session_0_Alarm"), "1, 0, False");
  session->SetRangeInfo(3, {1.5, 2, true});
  EXPECT_EQ(Value(*settings, "Session_0_RangeInfo_3"), "1.5, 2, True");
  session->SaveSettings("Session_4_");
  EXPECT_EQ(Value(*settings, "Session_4_Alarm"), "1, 0, False");
  EXPECT_EQ(Value(*settings, "Session_4_RangeInfo_2"), "20, 25, True");
  EXPECT_EQ(Value(*settings, "Session_4_Interval"), "5000");
  EXPECT_EQ(Value(*settings, "Session_4_SessionType"), "1");
}

// ---- End to end ----

TEST_F(SensorSessionTest, DemoSessionThroughTheReportThreadIntoItsStore) {
  // Makes a real demo device with a fixed seed, so here the readings come from the device's own
  // thread and not from Push.
  RegisterSensorDevice(TSensorDeviceClass::Demo, [](std::shared_ptr<TZRVSettings> s) {
    return std::make_shared<TZRV_DemoSensorDevice>(std::move(s), 99);
  });
  settings->WriteInteger("Session_0_Interval", 1);
  auto list = std::make_shared<TSessionList>();
  // The report thread is not given the session and finds it through this process-wide list. The
  // list is taken away again below so that later tests don't see it.
  SetSessionList(list);
  std::shared_ptr<TSensorSessionItem> session = MakeSession("DemoSensor");
  list->Add(session);
  ASSERT_EQ(session->OpenDevice(), "");
  {
    // The wait is cut to 1 ms to poll quickly. The block ends the thread before the session is
    // closed, so no poll runs during the close.
    TZRV_ReportThread thread(nullptr, {}, [](TTavro_Event& event, uint32_t) { event.WaitFor(1); });
    ASSERT_TRUE(WaitUntil([&] { return link->StringCount() >= 3; }));
    thread.Stop();
  }
  session->CloseDevice(true);
  SetSessionList(nullptr);
  const auto store = session->GetSensorDM();
  EXPECT_EQ(store->GetChannelCount(), 6);
  // Both threads run freely until they are stopped, so there may be more than three readings, but
  // never fewer.
  EXPECT_GE(store->GetRingCount(hsNone), 3);
  // The sawtooth of channel 2 counts the readings in order.
  const auto values = store->GetValues(2, 0, 3);
  // The first three stored values show that no reading was lost, doubled or swapped between the
  // device thread, the report thread and the store.
  EXPECT_EQ(values, (std::vector<double>{0.5, 1.0, 1.5}));
  for (const auto& call : link->Calls()) {
    if (call[0] == 'S') {
      EXPECT_EQ(call.size(), std::string("S0 -1 []").size() + 156);
    }
  }
  const auto msgs = Messages();
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs.front(), "I71:Connected to: DemoSensor");
  EXPECT_EQ(msgs.back(), "I71:Disconnect");
  EXPECT_EQ(session->GetIntervalMs(), 1);
}

}  // namespace
}  // namespace zrv::testing
