// Device event reports of the counter session: the table of report ids with
// their messages, sync items and source API calls; the version report's
// firmware gates, hard-feature classes and FHR wait; the record form of the
// reports; the connected users; the firmware gate of the configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sessions/CounterSessionEventsTestSupport.h"

namespace zrv {
namespace {

using testing::CounterEventsTest;
using testing::Error;
using testing::Info;
using Events = std::vector<std::string>;

// The calibration request of an older counter (a QMJ2 gets its own).
const std::string kReadCalibration = "Send 02";
// Expected in the table below for the QMJ2 version text; the other counters and the simulator get
// the shorter request.
const std::string kReadCalibrationQMJ2 = "Send 85456200";

// What the QMJ store tells the logs about a data loss of session B.
std::string Lines(const std::string& reason) {
  return "UpdateSession 1 False 5 'Source B One or more lines lost due to " + reason + "'";
}

// One call of ThreadEvent_Report: the id and text passed in, the state of settings, source and
// session before it, and what must be recorded after it.
struct EventCase {
  const char* name;
  uint16_t id;
  std::string text;
  // With the expert setting on, the reports 0x7019, 0x7901 and 0x7902 are also shown as
  // information; without it they are evaluated silently.
  bool expert;
  // The number is the source's answer and is not read from the report text. The simulator's -1
  // stands for no firmware number.
  int32_t firmware;      // of the source API
  // The low two bits name the parts of the counter: 1 is QMJ, 2 is VKP and 3 is both. A version
  // report takes the word from here.
  uint16_t hardFeature;  // of the source API
  // What the session holds before the report. A 0x7019 report acts when its low 16 bits differ
  // from this: $00000002 against 0 posts "12 0 0", while $FFFF0003 against 3 posts nothing. A text
  // without a valid number is ignored.
  uint16_t storedHardFeature;
  // The 0x7FF1 and 0x7FF2 messages carry the id with one more hex digit for the reason, 0 if it is
  // unknown, so a T2 underflow is logged as 0x7FF11. If a text names two reasons, a fixed order
  // decides and not the place in the text: "Transmit Buffer Overflow, Input Data Overrun Error"
  // counts as the overrun, 0x7FF21. A known loss also tells the logs before the error is written,
  // but the scrambler reason does not.
  Events events;  // messages and calls, in order
  // Code 14 carries the QMJ2 flag, 11 and 12 announce a counter with just the QMJ or just the VKP
  // part, and 21 tells the devices menu.
  Events sync;    // "what code aInt"
};

TEST_F(CounterEventsTest, EventReportsGiveMessagesSyncItemsAndCalls) {
  const std::string version = "7001VERSION QMJ2 V1.14";
  // The version rows stand on both sides of the firmware gates. The calibration is requested at 62
  // but not at 61 and needs the VKP part, though a QMJ2 is asked without it. The FHR data are read
  // at 67 but not at 66 and need the QMJ part. So firmware 80 with both parts gives both calls and
  // with neither part gives none, while the simulator gets both in spite of its -1.
  const std::vector<EventCase> cases = {
      {"simulatorReadsWhateverTheFirmware",
       0x7001,
       "7001VERSION Simulator",
       false,
       -1,
       3,
       0,
       {Info(0x7001, "7001VERSION Simulator"), kReadCalibration, "ReadFHRData"},
       {"14 0 0", "21 0 0"}},
      {"qmj2QMJOnly",
       0x7001,
       version,
       false,
       114,
       1,
       0,
       {Info(0x7001, version), kReadCalibrationQMJ2, "ReadFHRData"},
       {"14 1 0", "11 0 0", "21 0 0"}},
      {"vkpOnlyBelowCalibrationFirmware",
       0x7001,
       "7001VERSION QMJ 61",
       false,
       61,
       2,
       0,
       {Info(0x7001, "7001VERSION QMJ 61")},
       {"14 0 0", "12 0 0", "21 0 0"}},
      {"vkpOnlyAtCalibrationFirmware",
       0x7001,
       "7001VERSION QMJ 62",
       false,
       62,
       2,
       0,
       {Info(0x7001, "7001VERSION QMJ 62"), kReadCalibration},
       {"14 0 0", "12 0 0", "21 0 0"}},
      {"qmjBelowFHRFirmware",
       0x7001,
       "7001VERSION QMJ 66",
       false,
       66,
       1,
       0,
       {Info(0x7001, "7001VERSION QMJ 66")},
       {"14 0 0", "11 0 0", "21 0 0"}},
      {"qmjAtFHRFirmware",
       0x7001,
       "7001VERSION QMJ 67",
       false,
       67,
       1,
       0,
       {Info(0x7001, "7001VERSION QMJ 67"), "ReadFHRData"},
       {"14 0 0", "11 0 0", "21 0 0"}},
      {"bothParts",
       0x7001,
       "7001VERSION QMJ 80",
       false,
       80,
       3,
       0,
       {Info(0x7001, "7001VERSION QMJ 80"), kReadCalibration, "ReadFHRData"},
       {"14 0 0", "21 0 0"}},
      {"noPart",
       0x7001,
       "7001VERSION QMJ 80",
       false,
       80,
       0,
       0,
       {Info(0x7001, "7001VERSION QMJ 80")},
       {"14 0 0", "21 0 0"}},
      {"hardFeatureChanged", 0x7019, "7019; $00000002", false, 80, 0, 0, {}, {"12 0 0"}},
      {"hardFeatureExpert",
       0x7019,
       "7019; $00000001",
       true,
       80,
       0,
       3,
       {Info(0x7019, "7019; $00000001")},
       {"11 0 0"}},
      {"hardFeatureSame", 0x7019, "7019; $00000003", false, 80, 0, 3, {}, {}},
      {"hardFeatureHighHalfIgnored", 0x7019, "7019; $FFFF0003", false, 80, 0, 3, {}, {}},
      {"hardFeatureNoNumber", 0x7019, "7019; $12G4", false, 80, 0, 0, {}, {}},
      {"hardFeatureNoDigits", 0x7019, "7019", false, 80, 0, 0, {}, {}},
      // Taken by the VKP store; applied only when the session uses it (below).
      {"calibration", 0x7901, "7901;0;3", false, 80, 0, 0, {}, {}},
      {"calibrationExpert", 0x7901, "7901;0;3", true, 80, 0, 0, {Info(0x7901, "7901;0;3")}, {}},
      {"fhrData", 0x7902, "7902; 1;2", false, 80, 0, 0, {}, {}},
      {"fhrDataExpert", 0x7902, "7902; 1;2", true, 80, 0, 0, {Info(0x7902, "7902; 1;2")}, {}},
      {"appData", 0x7F40, "7F40; hello", false, 80, 0, 0, {Info(0x7F40, "7F40; hello")}, {}},
      {"appDataCleaned",
       0x7F40,
       "7F40; a\r\nb\x1b[2J\x01",
       false,
       80,
       0,
       0,
       {Info(0x7F40, "7F40; a  b [2J")},
       {}},
      {"reSync", 0x7F51, "7F51: Re-Sync 3", false, 80, 0, 0, {Info(0x7F51, "7F51: Re-Sync 3")}, {"10 0 0"}},
      {"t2Underflow",
       0x7FF1,
       "7FF1: QMJ: T2 underflow",
       false,
       80,
       0,
       0,
       {Error(0x7FF11, "7FF1: QMJ: T2 underflow")},
       {}},
      {"t2d4", 0x7FF1, "7FF1: QMJ: T2 d4>=2", false, 80, 0, 0, {Error(0x7FF12, "7FF1: QMJ: T2 d4>=2")}, {}},
      {"otherDeviceError", 0x7FF1, "7FF1: odd", false, 80, 0, 0, {Error(0x7FF10, "7FF1: odd")}, {}},
      {"firstLossReasonWins",
       0x7FF2,
       "7FF2: Transmit Buffer Overflow, Input Data Overrun Error",
       false,
       80,
       0,
       0,
       {Lines("device input data overrun"),
        Error(0x7FF21, "7FF2: Transmit Buffer Overflow, Input Data Overrun Error")},
       {}},
      {"rawDataReception",
       0x7FF2,
       "7FF2: Raw Data Reception Error",
       false,
       80,
       0,
       0,
       {Lines("device raw data reception error"), Error(0x7FF22, "7FF2: Raw Data Reception Error")},
       {}},
      {"scrambler",
       0x7FF2,
       "7FF2: Scrambler in use",
       false,
       80,
       0,
       0,
       {Error(0x7FF23, "7FF2: Scrambler in use")},
       {}},
      {"transmitOverflow",
       0x7FF2,
       "7FF2: Transmit Buffer Overflow",
       false,
       80,
       0,
       0,
       {Lines("device transmit buffer overflow"), Error(0x7FF24, "7FF2: Transmit Buffer Overflow")},
       {}},
      {"unknownLoss", 0x7FF2, "7FF2: gone", false, 80, 0, 0, {Error(0x7FF20, "7FF2: gone")}, {}},
      {"headerErrorBeforeAnyHeader",
       0x7FF3,
       "7FF3: header",
       false,
       80,
       0,
       0,
       {Error(0x7FF3, "7FF3: header")},
       {}},
      {"headerReportOnlyRemembered", 0x7020, "7020; $0900", true, 80, 0, 0, {}, {}},
      {"otherIdIgnored", 0x7005, "7005; $123456", true, 80, 0, 0, {}, {}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings and source are prepared before the session is made, and the stored word after it,
    // since it belongs to the session.
    settings->SetProfiMode(c.expert);
    eventApi->FirmwareVersion = c.firmware;
    eventApi->HardFeature = c.hardFeature;
    auto session = MakeEventCounter();
    session->SetHardFeatureValue(c.storedHardFeature);
    // The handler is called directly, without a report passing through the source's queue.
    session->ThreadEvent_Report(c.id, c.text);
    EXPECT_EQ(events->Take(), c.events);
    EXPECT_EQ(sync.Take(), c.sync);
  }
}

// A counter is a QMJ2 by its version text or by the ESP peer type. PPI needs both a QMJ2 and
// firmware 114, so 113 fails, and so does a plain QMJ at 200.
TEST_F(CounterEventsTest, VersionReportSetsQMJ2PPIAndFirmware) {
  struct Case {
    std::string text;
    int32_t firmware;
    bool qmj2;
    bool ppi;
    // Left at Unknown in the first four rows, so that the version text alone decides there.
    TTavro_PeerType peer = TTavro_PeerType::Unknown;
  };
  const std::vector<Case> cases = {
      {"7001VERSION QMJ2 V1.13", 113, true, false},
      {"7001VERSION QMJ2 V1.14", 114, true, true},
      {"7001VERSION QMJ 200", 200, false, false},
      {"7001VERSION Simulator", -1, false, false},
      // An ESP counter whose version begins with another feature text: the
      // source's peer type makes it a QMJ2 all the same.
      {"7001VERSION GPL3 / # 00001234 User 1 / FW: 1.14", 114, true, true, TTavro_PeerType::ESP},
      {"7001VERSION GPL3 / # 00001234 User 1 / FW: 1.13", 113, true, false, TTavro_PeerType::ESP},
      {"7001VERSION QMJ 200", 200, false, false, TTavro_PeerType::Coldfire},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    eventApi->FirmwareVersion = c.firmware;
    eventApi->PeerType = c.peer;
    auto session = MakeEventCounter();
    session->ThreadEvent_Report(0x7001, c.text);
    EXPECT_EQ(session->IsQMJ2(), c.qmj2);
    EXPECT_EQ(session->PPIAvailable(), c.ppi);
    EXPECT_EQ(session->GetFirmwareVersion(), c.firmware);
    // The first four characters are the report id, which the kept version text must not contain.
    EXPECT_EQ(session->GetDeviceVersionText(), c.text.substr(4));
  }
}

TEST_F(CounterEventsTest, FirmwareVersionIsTheSourcesAnswerAlsoBeforeAVersionReport) {
  eventApi->FirmwareVersion = -1;
  auto session = MakeEventCounter();
  EXPECT_EQ(session->GetFirmwareVersion(), -1) << "no version report yet";
  // The source's answer changes with no report in between, so a value remembered from the first
  // call would fail here.
  eventApi->FirmwareVersion = 114;
  EXPECT_EQ(session->GetFirmwareVersion(), 114);
}

// The FHR wait normally ends with the FHR report. If no read is started, or the read is refused,
// that report would not come, and the version report has to end the wait itself or the session
// would go on ignoring data.
TEST_F(CounterEventsTest, VersionReportEndsTheFHRWaitWhenNoReadCanEndIt) {
  struct Case {
    const char* name;
    std::string text;
    int32_t firmware;
    uint16_t hardFeature;
    bool contextTool;
    // The source's answer to the read. With mrOk the wait goes on and gets a start time; with
    // mrNotSupported the read was tried, but the wait ends.
    TMultiResultCode result;
    bool read;        // Multi_ReadFHRData was called
    bool stillWaits;  // FWaitFHRData afterwards
  };
  const std::vector<Case> cases = {
      {"readStartsMonitoring", "7001VERSION QMJ2", 120, 1, false, mrOk, true, true},
      {"readFailed", "7001VERSION QMJ2", 120, 1, false, mrNotSupported, true, false},
      {"toolContext", "7001VERSION QMJ2", 120, 1, true, mrOk, false, false},
      {"firmwareBelowFHR", "7001VERSION QMJ 66", 66, 1, false, mrOk, false, false},
      {"noQMJPart", "7001VERSION QMJ 90", 90, 2, false, mrOk, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eventApi->FirmwareVersion = c.firmware;
    eventApi->HardFeature = c.hardFeature;
    eventApi->ContextTool = c.contextTool;
    eventApi->FHRResult = c.result;
    auto session = MakeEventCounter();
    // Armed by hand, so that each row starts with a running wait and shows whether the version
    // report ends it.
    session->SetWaitFHRDataValue(true);
    session->ThreadEvent_Report(0x7001, c.text);
    const Events calls = events->Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReadFHRData"), c.read ? 1 : 0);
    EXPECT_EQ(session->GetWaitFHRData(), c.stillWaits);
    // The start tick doubles as a sign of a monitored wait: it is 0 once no wait is left.
    EXPECT_EQ(session->GetWaitFHRStart() != 0, c.stillWaits);
    // With no wait left, the QMJ store's strings reach the multi-sampler.
    EXPECT_EQ(session->GetQMJData()->GetAddLogStrings(), !c.stillWaits);
    // The FHR report ends a running wait, even one the session cannot read.
    session->ThreadEvent_Report(0x7902, "7902; unreadable");
    // Holds for the rows whose wait had already ended as well: a late FHR report does not start it
    // again.
    EXPECT_FALSE(session->GetWaitFHRData());
    EXPECT_TRUE(session->GetQMJData()->GetAddLogStrings());
  }
}

// A QMJ2 does not need the buffer report to leave this wait, its version report is enough. Any
// other counter goes on waiting after the same report.
TEST_F(CounterEventsTest, QMJ2VersionEndsTheBufferClearedWait) {
  for (const bool qmj2 : {true, false}) {
    SCOPED_TRACE(qmj2);
    eventApi->FirmwareVersion = 120;
    auto session = MakeEventCounter();
    session->SetWaitBufferClearedValue(true);
    session->ThreadEvent_Report(0x7001, qmj2 ? "7001VERSION QMJ2" : "7001VERSION QMJ");
    EXPECT_EQ(session->GetWaitBufferCleared(), !qmj2);
  }
}

TEST_F(CounterEventsTest, DeviceCalibrationIsAppliedWhenTheSessionUsesIt) {
  // The report's fields follow the inputs from the first one on, so "7901;0;3;4" gives 0 for input
  // 1, 3 for input 2 and 4 for input 3, stored at indexes 0 to 2.
  auto expected = [](double input2, double input3) {
    TChannelValues values{};
    values[1] = input2;
    values[2] = input3;
    return values;
  };
  for (const bool use : {false, true}) {
    SCOPED_TRACE(use);
    auto session = MakeEventCounter();
    session->SetUseDeviceCalibration(use);
    // Before the first 0x7901 the VKP strings wait when the device's values are used.
    EXPECT_EQ(session->GetVKPData()->GetAddLogStrings(), !use);
    // Discards what the setup posted, so that the items checked below come from the calibration
    // report.
    sync.Take();
    session->ThreadEvent_Report(0x7901, "7901;0;3;4");
    // Receipt is noted whether or not the session uses the values. Only applying them, and the
    // sync item 13 that goes with it, depends on the setting.
    EXPECT_TRUE(session->GetVKPData()->GetDeviceCalibrationReceived());
    EXPECT_EQ(session->GetVKPData()->GetCalibrationData(), use ? expected(3, 4) : expected(0, 0));
    EXPECT_TRUE(session->GetVKPData()->GetAddLogStrings());
    EXPECT_EQ(sync.Take(), use ? Events{"13 0 0"} : Events{});

    // The same values again change nothing; new ones are applied.
    session->ThreadEvent_Report(0x7901, "7901;0;3;4");
    EXPECT_EQ(sync.Take(), Events{});
    session->ThreadEvent_Report(0x7901, "7901;0;5;4");
    EXPECT_EQ(session->GetVKPData()->GetCalibrationData(), use ? expected(5, 4) : expected(0, 0));
    EXPECT_EQ(sync.Take(), use ? Events{"13 0 0"} : Events{});

    // A calibration in the store is not asked for again.
    eventApi->FirmwareVersion = 120;
    // Firmware 120 with both parts would normally cause a calibration request, so its absence
    // below is due to the calibration already received.
    eventApi->HardFeature = 3;
    events->Take();
    session->ThreadEvent_Report(0x7001, "7001VERSION QMJ");
    const Events calls = events->Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kReadCalibration), 0);
  }
}

TEST_F(CounterEventsTest, HardFeatureReachesTheCopyAndUnknownWordIsLogged) {
  eventApi->FirmwareVersion = 120;
  eventApi->HardFeature = 0x4000;  // neither part, settings may change while measuring
  auto session = MakeEventCounter();
  // Made before the report on purpose: the new word has to reach a copy that already exists.
  auto copy = TTavroSessionItem::CopyVKPPart(*session);
  session->ThreadEvent_Report(0x7001, "7001VERSION QMJ");
  EXPECT_TRUE(copy->CanChangeDuringMeasurement());
  EXPECT_FALSE(session->IsQMJOnly());
  EXPECT_FALSE(session->IsVKPOnly());
  // A word of 0 names no part either, and is logged as unknown in the same way as 0x4000.
  session->ThreadEvent_Report(0x7019, "7019; $00000000");
  copy.reset();
  session.reset();
  const std::string log = Log();
  // The word is logged as four hex digits behind the id of the report that brought it.
  EXPECT_NE(log.find(".ThreadEvent_Report 7001: unknown HardFeature 4000"), std::string::npos);
  EXPECT_NE(log.find(".ThreadEvent_Report 7019: unknown HardFeature 0000"), std::string::npos);
}

// The device may have lost its settings after a header error, so the remembered header is
// evaluated again although it has not changed. Without a remembered header there is nothing to
// repeat, as the table row headerErrorBeforeAnyHeader shows.
TEST_F(CounterEventsTest, HeaderErrorAppliesTheLastHeaderAgain) {
  eventApi->SerialNumber = eventApi->KnownSerial;
  auto session = MakeEventCounter();
  session->GetSerialNumber();                    // read once, before the test
  // Posts the same kind of items as the report tested below, which is why both recorders are
  // emptied before the report is sent.
  session->SetDataHeader(0x0900, false, false);  // phase, 1 s
  events->Take();
  sync.Take();
  session->ThreadEvent_Report(0x7FF3, "7FF3: lost settings");
  EXPECT_EQ(events->Take(), (Events{Error(0x7FF3, "7FF3: lost settings")}));
  // Mode, rate, PPI and scrambler are posted again.
  EXPECT_EQ(sync.Take(), (Events{"7 0 0", "6 9 1000", "20 0 0", "8 0 0"}));
}

// Seconds and data reports come all the time and would push out the last real event, so 0x7015 and
// 0x7000 leave the kept text alone.
TEST_F(CounterEventsTest, LastEventTextSkipsSecondsAndDataReports) {
  auto session = MakeEventCounter();
  session->ThreadEvent_Report(0x7020, "7020; $0900");
  EXPECT_EQ(session->GetLastEventText(), "7020; $0900");
  session->ThreadEvent_Report(0x7015, "7015; 12");
  session->ThreadEvent_Report(0x7000, "7000;");
  EXPECT_EQ(session->GetLastEventText(), "7020; $0900");
  // A device text is bounded before it is kept or shown.
  session->ThreadEvent_Report(0x7F40, "7F40; " + std::string(5000, 'x'));
  // The limit covers the whole line with its id: of the 5006 characters, the first kMaxDeviceText
  // are kept and the same ones are shown.
  EXPECT_EQ(session->GetLastEventText().size(), TTavroSessionItem::kMaxDeviceText);
  const Events shown = events->Take();
  // Stops the test here if nothing was recorded, since the next check reads the first element.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            Info(0x7F40, ("7F40; " + std::string(5000, 'x')).substr(0, TTavroSessionItem::kMaxDeviceText)));
}

// Records the lines the record form builds instead of evaluating them.
class TLineSession : public testing::TEventCounterSession {
 public:
  using TEventCounterSession::TEventCounterSession;
  void ThreadEvent_Report(uint16_t reportId, const std::string& text) override {
    // The id is written in front of the text so that a mismatch between the two would show: a good
    // entry reads "7902 7902; 1;2".
    Lines.push_back(fmt::format("{:04X} {}", reportId, text));
  }
  // Hides the function Lines from the top of the file within this class.
  Events Lines;
};

// Thirteen records go in and nine lines come out. No line is built for the 0x7019 record with two
// bytes instead of four, for 0x7020 and 0x7005, or for the empty record. The 0x7001 text follows
// its id directly, the other messages are set off with a semicolon and a blank.
TEST_F(CounterEventsTest, RecordsBecomeReportLines) {
  // The calibration values are written with this separator and three decimals, so 1.5 becomes
  // 1,500.
  settings->SetDecSepLog(',');
  TLineSession session(logId, 1, settings, eventApi, events);
  auto message = [](uint16_t id, const std::string& data) {
    TTavro_ReportStruct report;
    report.SetMessage(id, data);
    return report;
  };
  TReportDoubles values{};
  values[0] = 1.5;
  values[1] = -2.25;
  TTavro_ReportStruct calibration;
  calibration.SetDoubles(0x7901, 2, values);
  TTavro_ReportStruct none;

  // The binary payloads are given with their length because they contain zero bytes, at which a
  // plain literal would end. The bytes are read lowest first, so 03 00 01 00 becomes $00010003.
  for (const TTavro_ReportStruct& report :
       {message(0x7001, "VERSION QMJ2"), message(0x7019, std::string("\x03\x00\x01\x00", 4)),
        message(0x7019, std::string("\x03\x00", 2)), calibration, message(0x7902, "1;2"),
        message(0x7F40, "app"), message(0x7F51, "sync"), message(0x7FF1, "e1"), message(0x7FF2, "e2"),
        message(0x7FF3, "e3"), message(0x7020, std::string("\x09\x00", 2)), message(0x7005, "x"), none}) {
    session.ReportStructToText(report);
  }
  EXPECT_EQ(session.Lines,
            (Events{"7001 7001VERSION QMJ2", "7019 7019; $00010003",
                    "7901 7901;          1,500;        -2,250;", "7902 7902; 1;2", "7F40 7F40; app",
                    "7F51 7F51; sync", "7FF1 7FF1; e1", "7FF2 7FF2; e2", "7FF3 7FF3; e3"}));
}

// The names are taken by the numbers in front of them, so a leading "Connected users:" does no
// harm, and a missing number gives "unknown". They go to the second user set for a QMJ2 on USB and
// to the first set otherwise, also for a QMJ2 on the network.
TEST_F(CounterEventsTest, ConnectedUsersFillTheDeviceInformation) {
  struct Case {
    const char* name;
    std::string text;
    bool qmj2;
    int32_t connectionType;
    std::vector<std::string> users;
    bool second;  // the second user set takes them
  };
  const std::string longName(300, 'n');
  const std::vector<Case> cases = {
      {"allFour",
       "Connected users: 1: anna 2: bob 3: carl 4: dora",
       false,
       ctUSB,
       {"anna", "bob", "carl", "dora"},
       false},
      {"onlyTwo", "1: anna 2: bob", false, ctUSB, {"anna", "bob", "unknown", "unknown"}, false},
      {"none", "", false, ctUSB, {"unknown", "unknown", "unknown", "unknown"}, false},
      {"qmj2OnUsb", "1: a 2: b 3: c 4: d", true, ctUSB, {"a", "b", "c", "d"}, true},
      {"qmj2OnNetwork", "1: a 2: b 3: c 4: d", true, ctNetwork, {"a", "b", "c", "d"}, false},
      {"boundedAndCleaned",
       "1: x\ty 2: " + longName,
       false,
       ctUSB,
       {"x y", longName.substr(0, TTavroSessionItem::kMaxUserName), "unknown", "unknown"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eventApi->SerialNumber = eventApi->KnownSerial;
    // The source outlives the sessions of the loop, so its information is reset or the names of
    // the last row would still be there.
    eventApi->Info = TTavro_DeviceInfo();
    auto session = MakeEventCounter("USB1", c.connectionType);
    session->SetQMJ2Value(c.qmj2);
    session->AddConnectedUsers(c.text);
    for (int n = 1; n <= 4; ++n) {
      // Users are numbered from 1, the expected names from 0.
      const std::string& expected = c.users[static_cast<std::size_t>(n - 1)];
      EXPECT_EQ(c.second ? eventApi->Info.GetUserU2(n) : eventApi->Info.GetUser(n), expected) << n;
      // The other set keeps its default.
      EXPECT_EQ(c.second ? eventApi->Info.GetUser(n) : eventApi->Info.GetUserU2(n),
                TTavro_DeviceInfo().GetUser(n))
          << n;
    }
    EXPECT_EQ(sync.Take(), (Events{"21 0 0"}));
  }

  // Without an entry for the serial number nothing is stored, the devices
  // menu is still told.
  eventApi->SerialNumber = 0x999;
  eventApi->Info = TTavro_DeviceInfo();
  auto session = MakeEventCounter();
  session->AddConnectedUsers("1: anna");
  EXPECT_EQ(eventApi->Info.GetUser(1), TTavro_DeviceInfo().GetUser(1));
  EXPECT_EQ(sync.Take(), (Events{"21 0 0"}));
}

// A QMJ2 on a serial port needs 109, which the message writes as 1.09. On USB that gate does not
// apply, so 20 passes. The other counters need 19 on either connection, and the unknown version -1
// fails as too low.
TEST_F(CounterEventsTest, FirmwareGateOfTheDeviceConfiguration) {
  struct Case {
    bool qmj2;
    int32_t connectionType;
    int32_t firmware;
    bool ok;
    std::string reason;
  };
  const std::string qmj2Reason = "QMJ2 needs Firmware version 1.09 or higher";
  const std::string qmjReason = "QMJ needs Firmware version 19 or higher";
  const std::vector<Case> cases = {
      {true, ctSerial, 108, false, qmj2Reason},
      {true, ctSerial, 109, true, ""},
      {true, ctUSB, 20, true, ""},
      {false, ctSerial, 18, false, qmjReason},
      {false, ctUSB, 19, true, ""},
      {false, ctUSB, -1, false, qmjReason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.qmj2) + " " + std::to_string(c.connectionType) + " " +
                 std::to_string(c.firmware));
    auto session = MakeEventCounter("port", c.connectionType);
    session->SetQMJ2Value(c.qmj2);
    session->SetFirmwareVersionValue(c.firmware);
    // Filled beforehand to show that a successful check overwrites the caller's text too, and does
    // not leave an old reason standing.
    std::string reason = "stale";
    EXPECT_EQ(session->CheckFirmwareVersion(reason), c.ok);
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace zrv
