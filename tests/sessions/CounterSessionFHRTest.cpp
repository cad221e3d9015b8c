// FHR reports (0x7902) through the counter session into its QMJ store, the
// clock alarms and the main thread, the entries the dialogs read, changes
// sent to the device, and the guard on nominal-frequency updates.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "data/ClockAlarm.h"
#include "sessions/CounterToolsTestSupport.h"

namespace zrv {
namespace {

using testing::CounterToolsTest;
using testing::SyncRecorder;
using Events = std::vector<std::string>;

// "7902; " and 24 entries; entries not given are "0;0;0".
std::string FHRLine(const std::vector<std::string>& entries) {
  std::string line = "7902; ";
  for (int i = 0; i < 24; ++i) {
    // The separator goes in front of every entry but the first, so the line has 24 entries and 23
    // slashes, with no slash at the end.
    if (i > 0) line += "/";
    line += i < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(i)] : "0;0;0";
  }
  return line;
}

// The steps run in order on one session, so each row's expectations build on the settings the
// earlier rows left behind.
struct TFHRStep {
  std::string name;
  std::string line;
  Events sync;      // sync items afterwards
  Events messages;  // messages and multi-sampler events afterwards
  double nominal1;  // the QMJ store's nominal frequency of channel 1
  bool enabled1;
};

class CounterSessionFHR : public CounterToolsTest {
 protected:
  SyncRecorder sync;
};

TEST_F(CounterSessionFHR, ReportsInOrder) {
  auto session = MakeCounter("QMJ-USB 1");
  session->GetQMJData()->SetAddLogStrings(true);
  const std::string first = FHRLine({"10000000;9999000;1"});
  const std::string second = FHRLine({"10000000;9999000;1", "5000000;4999000;1"});
  const std::vector<TFHRStep> steps = {
      {"first change: sync, log event, no message",
       first,
       {"15 0 0"},
       {"UpdateSession 1 False 17 ''"},
       10e6,
       true},
      {"the same settings again: nothing visible", first, {}, {}, 10e6, true},
      {"second change: also the message",
       second,
       {"15 0 0"},
       {"UpdateSession 1 False 17 ''", "I101:FHR Data changed"},
       10e6,
       true},
      {"unparsable: the settings stay", "7902; 1;2", {}, {}, 10e6, true},
  };
  // Both recorders are emptied by Take in each round, so a step sees just what its own report
  // caused. The wait flag has to be clear after the unparsable line too.
  for (const TFHRStep& step : steps) {
    SCOPED_TRACE(step.name);
    session->AddDeviceFHRData(step.line);
    EXPECT_EQ(sync.Take(), step.sync);
    EXPECT_EQ(events->Take(), step.messages);
    EXPECT_EQ(session->GetQMJData()->GetNom_Frequ(1), step.nominal1);
    EXPECT_EQ(session->GetFHRChannelSettings(1).Enabled, step.enabled1);
    EXPECT_FALSE(session->GetWaitFHRData());
  }
  // Channel 2 comes from the second report and must have survived the unparsable line after it.
  // Its frequencies differ by 5000000 - 4999000 = 1000, which gives the factor 1e7 / 1000 = 10000.
  const TFHRChannel entry = session->GetFHRChannelSettings(2);
  EXPECT_EQ(entry.F1, 5e6);
  EXPECT_EQ(entry.F2, 4999000);
  EXPECT_EQ(static_cast<double>(entry.Factor), 1e7 / 1000);
  EXPECT_EQ(static_cast<double>(session->GetQMJData()->GetFHRFactor(2)), 1e4);
  const std::string log = Log();
  EXPECT_NE(log.find(".AddDeviceFHRData: failed Format error"), std::string::npos);
  EXPECT_NE(log.find(".UpdateNominalFrequencies: serial number unknown"), std::string::npos);
  EXPECT_NE(log.find(".AddDeviceFHRData: changed 10000000"), std::string::npos);
}

TEST_F(CounterSessionFHR, ClockAlarmsTakeOnlyNominalFrequenciesThatAreSet) {
  auto session = MakeCounter("QMJ-USB 1");
  const auto defs = session->GetClockAlarmDefs();
  {
    const auto lock = defs->Lock();
    defs->GetItem(1).Freq = 1.0;
    defs->GetItem(3).Freq = 3.0;
  }
  session->AddDeviceFHRData(FHRLine({"10000000;9999000;1"}));
  const auto lock = defs->Lock();
  // Channel 1 goes from 1.0 to the reported 10 MHz. Channel 3 arrives as "0;0;0", and a nominal
  // frequency of 0 must not overwrite the 3.0 already there.
  EXPECT_EQ(defs->GetItem(1).Freq, 10e6);
  EXPECT_EQ(defs->GetItem(3).Freq, 3.0);
}

TEST_F(CounterSessionFHR, ChannelEntriesOutsideTheRangeAreCleared) {
  auto session = MakeCounter("QMJ-USB 1");
  session->AddDeviceFHRData(FHRLine({"10000000;9999000;1"}));
  // Valid channels are 1 to 24. The report filled channel 1 beforehand, so clamping 0 or -1 to the
  // first entry would show up as 10000000 here. A cleared entry has the factor 1, not 0.
  for (int32_t channel : {0, 25, -1}) {
    const TFHRChannel entry = session->GetFHRChannelSettings(channel);
    EXPECT_EQ(entry.F1, 0);
    EXPECT_EQ(entry.F2, 0);
    EXPECT_EQ(static_cast<double>(entry.Factor), 1.0);
    EXPECT_FALSE(entry.Enabled);
  }
}

TEST_F(CounterSessionFHR, OnlyChangedSettingsAreTransmitted) {
  auto session = MakeCounter("QMJ-USB 1");
  session->AddDeviceFHRData(FHRLine({"10000000;9999000;1"}));
  events->Take();
  // These are the session's own settings, so sending them back unchanged must not reach the
  // device.
  TFHRSettings settings = session->GetFHRSettings();
  EXPECT_FALSE(session->IsFHRSettingsChanged(settings));
  session->SetFHRSettings(settings);
  EXPECT_EQ(events->Take(), Events{});

  // Channel counts from 0 while GetFHRChannelSettings counts from 1, so this is the entry read
  // below as channel 2.
  settings.Channel[1].F1 = 5e6;
  settings.Channel[1].F2 = 4999000;
  settings.Channel[1].Enabled = true;
  EXPECT_TRUE(session->IsFHRSettingsChanged(settings));
  session->SetFHRSettings(settings);
  const Events sent = events->Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "SetFHRDataString " + settings.ToText());
  // The session's settings change only with the device's next report.
  EXPECT_FALSE(session->GetFHRChannelSettings(2).Enabled);

  // No report has arrived since the first transmission, so the same settings still differ from the
  // session's and are sent again. The failure shows in the log alone, not as a further event.
  toolsApi->FHRResult = mrFailed;
  session->SetFHRSettings(settings);
  EXPECT_EQ(events->Take(), Events{"SetFHRDataString " + settings.ToText()});
  EXPECT_NE(Log().find(".SetFHRSettings transmit to device failed"), std::string::npos);
}

TEST_F(CounterSessionFHR, NominalFrequenciesFollowTheDeviceOnlyWithAKnownSerialNumber) {
  counterApi->SerialNumber = 4711;
  auto session = MakeCounter("QMJ-USB 1");
  session->UpdateNominalFrequencies();
  EXPECT_NE(Log().find(".UpdateNominalFrequencies: serial number unknown"), std::string::npos);
  // A second log file keeps the lines of the direct call above out of the next check. With the
  // number 4711 now known, the update gets one step further and stops at the missing device entry.
  LogSetFile(logId, dir.File("session2.log"), false);
  session->GetSerialNumber();  // reads the number and updates
  LogSetFile(logId, "", false);
  const std::string log = testing::ReadText(dir.File("session2.log"));
  EXPECT_NE(log.find(".UpdateNominalFrequencies: no device info"), std::string::npos);
}

TEST_F(CounterSessionFHR, ReadersGetCopiesWhileTheReportThreadReplacesTheSettings) {
  auto session = MakeCounter("QMJ-USB 1");
  std::thread reportThread([&] {
    // Odd and even rounds differ in F2, so each report really replaces the settings instead of
    // being dropped as unchanged.
    for (int i = 0; i < 200; ++i)
      session->AddDeviceFHRData(FHRLine({i % 2 ? "10000000;9999000;1" : "10000000;9998000;1"}));
  });
  for (int i = 0; i < 200; ++i) {
    const TFHRChannel entry = session->GetFHRChannelSettings(1);
    // F2 is 0 until the first report has been taken. A failed EXPECT lets the loop go on, whereas
    // an ASSERT would leave the test before the join, and destroying a joinable thread ends the
    // program.
    EXPECT_TRUE(entry.F2 == 0 || entry.F2 == 9999000 || entry.F2 == 9998000);
  }
  // The thread uses the session by reference, so it must finish before the session is destroyed.
  reportThread.join();
}

}  // namespace
}  // namespace zrv
