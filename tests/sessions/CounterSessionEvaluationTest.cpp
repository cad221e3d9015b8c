// Report evaluation of the counter session with its real QMJ and VKP
// stores: the dispatch of the device notices, the ignore phase of the
// ClearBuffer and FHR waits with its FHR time-out, the overflow bit, the
// raw-mode time-stamp wait, the reference-clock and PLL states, the record
// twin, and broken report lines.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Clock.h"
#include "sessions/CounterSessionReportTestSupport.h"

namespace zrv {
namespace {

using testing::CounterReportTest;
using testing::DataLine;
using testing::Error;
using testing::Info;
using Events = std::vector<std::string>;
using Lines = std::vector<std::pair<std::string, int64_t>>;

// Header words of data lines, given with the top bit clear. The tests OR in 0x8000 where they want
// the device's overflow bit, so 0x0900 goes out as 0x8900 and must come back as 0x0900.
constexpr uint16_t kPhase1s = 0x0900;
constexpr uint16_t kFrequency100ms = 0x2600;
constexpr uint16_t kFrequency2s = 0x2A00;
constexpr uint16_t kRaw1ms = 0x6000;

// Counterpart of the support header's Info and Error for warnings; of the notices tested below,
// the count failure 0x7F22 is the one that expects it.
std::string Warning(int32_t code, const std::string& text) {
  return testing::MessageText(code, text, 1, true);
}

// Messages and multi-sampler notices only (no API calls).
Events Notices(Events events) {
  // A message is recognised by its kind letter followed by a digit, so an API call such as
  // "ReadFHRData" is dropped and "UpdateSession 1 False 9 'odd'" passes by its prefix. The order
  // is kept, because the tests compare whole lists. The size is tested first so that a short
  // string is not indexed past its end.
  Events out;
  for (std::string& e : events) {
    const bool message =
        e.size() > 2 && (e[0] == 'E' || e[0] == 'W' || e[0] == 'I') && e[1] >= '0' && e[1] <= '9';
    if (message || e.rfind("UpdateSession", 0) == 0) out.push_back(std::move(e));
  }
  return out;
}

// Tells a data line that was taken from one that was ignored: an ignored line leaves this count as
// it was.
int32_t Samples(testing::TReportCounterSession& session) {
  return session.GetQMJData()->GetRingCount(hsNone);
}

// One report line and the filtered notices it must cause, in the order in which they are recorded.
struct DispatchCase {
  const char* name;
  std::string line;
  Events notices;
};

TEST_F(CounterReportTest, NoticesAreDispatchedByReportId) {
  // For a device error the multi-sampler gets the text behind the id, while the message keeps the
  // full line, as with 0x7F99, 0x7FF9 and 0x7FFF. The two loss reports differ: their messages
  // carry the bare text, and 0x7F23 is logged under code 31 instead of its own id.
  const std::vector<DispatchCase> cases = {
      {"nothing", "7000", {}},
      {"info", "7021", {Info(0x7021, "7021")}},
      {"otherInfo", "7123: hello", {Info(0x7123, "7123: hello")}},
      {"countFailure", "7F22: count failure", {Warning(0x7F22, "7F22: count failure")}},
      {"otherDeviceError", "7F99: odd", {"UpdateSession 1 False 9 'odd'", Error(0x7F99, "7F99: odd")}},
      {"dataLoss",
       "7F21: lost",
       {"UpdateSession 1 False 5 'Source B One or more lines lost due to device read error'",
        Error(0x7F21, "lost")}},
      // Both stores (QMJ and VKP) tell the logs.
      {"linesLost",
       "7F23: 3 lines",
       {"UpdateSession 1 False 5 'Source B One or more lines lost due to receive buffer overflow'",
        "UpdateSession 1 False 5 'Source B One or more lines lost due to receive buffer overflow'",
        Error(31, "3 lines")}},
      {"referenceInvalid",
       "7FF9: bad reference",
       {"UpdateSession 1 False 13 'bad reference'", Error(0x7FF9, "7FF9: bad reference")}},
      {"referenceOk", "7FF8: reference ok", {Info(0x7FF8, "7FF8: reference ok")}},
      {"pllUnlocked",
       "7FFF: unlocked",
       {"UpdateSession 1 False 9 'unlocked'", Error(0x7FFF, "7FFF: unlocked")}},
      {"appDataForwarded", "7F40; hello", {Info(0x7F40, "7F40; hello")}},
      {"connectedUsers", "7030; 1: Anna 2: Bob", {Info(0x7030, "7030; 1: Anna 2: Bob")}},
  };
  for (const DispatchCase& c : cases) {
    // A new session for each row keeps an error state set by one row, such as the PLL or reference
    // error, out of the next.
    auto session = OpenedCounter();
    Feed(*session, {{c.line, 1000}});
    EXPECT_EQ(Notices(events->Take()), c.notices) << c.name;
  }
}

TEST_F(CounterReportTest, DataLinesReachTheStoreWithoutAGap) {
  auto session = OpenedCounter();
  Lines lines;
  // The time stamps advance by 1000 ms, the interval of the header, so the five lines must give
  // exactly five samples.
  for (int64_t ms = 1000; ms <= 5000; ms += 1000) lines.emplace_back(DataLine(kPhase1s, 4), ms);
  Feed(*session, lines);
  auto store = session->GetQMJData();
  EXPECT_EQ(session->GetLastHeaderWord(), kPhase1s);
  EXPECT_EQ(store->GetChannelCount(), 4);
  EXPECT_EQ(Samples(*session), 5);
  // Index 0 is the oldest sample: the line sent at 1000 ms is found there and the one sent at 5000
  // ms at index 4.
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(store->GetDeviceMsAt(i), 1000 * (i + 1));
}

// The two waits end separately. 0x7022 ends the buffer wait alone, data lines stay ignored until
// the FHR wait is reset too, and just then the store's log strings are switched on again.
TEST_F(CounterReportTest, WaitsIgnoreReportsUntilTheBufferIsClearedAndTheFHRDataCame) {
  auto session = OpenedCounter();
  session->SetWaitBufferClearedValue(true);
  session->SetWaitFHRDataValue(true);
  // The wait flags are set by hand here, so the log strings that a running wait holds back have to
  // be switched off by hand as well.
  session->GetQMJData()->SetAddLogStrings(false);
  // Seconds and VKP values are ignored; the header of an ignored data line is
  // still taken (without messages), and the seconds before it are forgotten.
  Feed(*session, {{"7015; 11", 900}, {DataLine(kPhase1s, 2), 1000}, {"7900; 1.0", 1000}, {"7015; 12", 2000}});
  EXPECT_EQ(Samples(*session), 0);
  EXPECT_EQ(session->GetLastHeaderWord(), kPhase1s);
  EXPECT_EQ(session->GetSecondsText(), "");
  EXPECT_EQ(Notices(events->Take()), Events{});

  Feed(*session, {{"7022; Buffer cleared", 2000}});
  EXPECT_FALSE(session->GetWaitBufferCleared());
  EXPECT_FALSE(session->GetQMJData()->GetAddLogStrings()) << "the FHR wait still runs";
  // Still waiting for the FHR data: data lines are ignored, 7015 is kept.
  Feed(*session, {{DataLine(kPhase1s, 2), 3000}});
  EXPECT_EQ(Samples(*session), 0);
  session->ResetWaitFHRData();
  EXPECT_TRUE(session->GetQMJData()->GetAddLogStrings());

  // The kept seconds come back with the first data line taken.
  Feed(*session, {{"7015; 13", 4000}});
  // With both waits over, a seconds report is taken at once.
  EXPECT_EQ(session->GetSecondsText(), "13");
}

// The seconds report arrives during the FHR wait and is held back, not lost. The first data line
// after the wait therefore gives two results: its own sample and the seconds text 21.
TEST_F(CounterReportTest, AnIgnoredSecondsReportIsRepeatedWithTheFirstDataReport) {
  auto session = OpenedCounter();
  session->SetWaitFHRDataValue(true);
  Feed(*session, {{"7015; 21", 1000}});
  EXPECT_EQ(session->GetSecondsText(), "");
  session->ResetWaitFHRData();
  Feed(*session, {{DataLine(kPhase1s, 2), 1000}});
  EXPECT_EQ(session->GetSecondsText(), "21");
  EXPECT_EQ(Samples(*session), 1);
}

TEST_F(CounterReportTest, AnIgnoredRawHeaderArmsTheTimestampWait) {
  auto session = OpenedCounter();
  // Cleared explicitly, so that the wait found at the end can only come from the header of the
  // ignored raw line.
  session->SetWaitTimestampValue(false);
  session->SetWaitBufferClearedValue(true);
  Feed(*session, {{"6000  0000 0000 0001", 1000}});
  EXPECT_EQ(session->GetLastHeaderWord(), kRaw1ms);
  EXPECT_TRUE(session->GetWaitTimestamp());
}

// The clock reads 5000, 6001, 7002 and 8003 as the line is fed. Nothing happens within the first
// second, the next two time-outs each check whether FHR data can be read, and the third gives up
// with error 102 and ends the wait. The time-out is noticed while a report is evaluated, so each
// step needs a line after the clock has moved.
TEST_F(CounterReportTest, FHRDataThatNeverComeEndTheWaitAfterThreeTimeouts) {
  ManualClock clock;
  // Has to be in place before GetTickMs is called for the wait's start, so that start and
  // time-outs are measured on the same clock.
  ScopedClock scoped(clock);
  clock.AdvanceMs(5000);
  auto session = OpenedCounter();
  session->SetWaitFHRDataValue(true);
  session->SetWaitFHRStartValue(static_cast<uint32_t>(GetTickMs()));
  const Lines line = {{DataLine(kPhase1s, 2), 1000}};

  Feed(*session, line);  // within the second: nothing
  EXPECT_EQ(events->Take(), Events{});
  clock.AdvanceMs(1001);
  Feed(*session, line);
  EXPECT_EQ(events->Take(), (Events{"CheckReadFHRData", "ReadFHRData"}));
  // A read still running is not started again.
  reportApi->CheckFHRResult = mrIgnored;
  clock.AdvanceMs(1001);
  Feed(*session, line);
  EXPECT_EQ(events->Take(), Events{"CheckReadFHRData"});
  EXPECT_TRUE(session->GetWaitFHRData());
  clock.AdvanceMs(1001);
  Feed(*session, line);
  EXPECT_EQ(events->Take(), Events{Error(102, "Failed to read FHR data from device with timeout")});
  EXPECT_FALSE(session->GetWaitFHRData());
  Feed(*session, line);
  EXPECT_EQ(Samples(*session), 1);
}

// The overflow bit is counted per report but the loss per run: three flagged lines give an
// overflow count of 3, yet one message and one lost entry. A line without the bit sets the count
// back to 0 and so ends the run.
TEST_F(CounterReportTest, ARunOfOverflowBitsLosesDataOnce) {
  auto session = OpenedCounter();
  Feed(*session, {{DataLine(kPhase1s, 2), 1000}});
  Feed(*session, {{DataLine(kPhase1s | 0x8000, 2), 2000},
                  {DataLine(kPhase1s | 0x8000, 2), 3000},
                  {DataLine(kPhase1s | 0x8000, 2), 4000}});
  const Events notices = Notices(events->Take());
  EXPECT_EQ(std::count(notices.begin(), notices.end(),
                       Error(31, "Device reports transmit buffer overflow. Data lost!")),
            1);
  EXPECT_EQ(session->GetQMJData()->GetLostCount(), 1);
  EXPECT_EQ(session->GetOverflowCount(), 3);
  EXPECT_EQ(session->GetLastHeaderWord(), kPhase1s) << "the bit is masked off";
  Feed(*session, {{DataLine(kPhase1s, 2), 5000}});
  EXPECT_EQ(session->GetOverflowCount(), 0);
  // The flagged lines were taken as values after the loss.
  EXPECT_GE(Samples(*session), 4);
}

struct PLLCase {
  const char* name;
  uint16_t header;
  // At 100 ms, 40 good reports (4 s) still leave the error standing and the 41st clears it; at 2 s
  // the first one does.
  int okReports;  // good data reports after 0x7FFF until the error clears
};

TEST_F(CounterReportTest, APLLErrorClearsAfterFourSecondsOfGoodReports) {
  const std::vector<PLLCase> cases = {
      {"100ms", kFrequency100ms, 41},
      {"2s", kFrequency2s, 1},
  };
  for (const PLLCase& c : cases) {
    auto session = OpenedCounter();
    int64_t ms = 0;
    // The elements of a braced list are evaluated from left to right, so the 0x7FFF report gets
    // the already advanced time, 100 ms in both rows. The steps stay at 100 ms for the 2 s header
    // too: the reports needed follow from the header, not from the time stamps.
    Feed(*session, {{DataLine(c.header, 2), ms += 100}, {"7FFF: unlocked", ms}});
    EXPECT_TRUE(session->GetPLLError()) << c.name;
    EXPECT_TRUE(session->GetQMJData()->IsPLLError()) << c.name;
    // Feeds one good report fewer than needed: 40 for the first row and none for the second, which
    // is also the recovery count expected below.
    for (int k = 1; k < c.okReports; ++k) Feed(*session, {{DataLine(c.header, 2), ms += 100}});
    EXPECT_TRUE(session->GetPLLError()) << c.name;
    EXPECT_EQ(session->GetPLLOkCount(), c.okReports - 1) << c.name;
    Feed(*session, {{DataLine(c.header, 2), ms += 100}});
    EXPECT_FALSE(session->GetPLLError()) << c.name;
    EXPECT_FALSE(session->GetQMJData()->IsPLLError()) << c.name;
  }
}

// A counter whose data headers are never decoded (the header stays none).
class TNoHeaderSession : public testing::TReportCounterSession {
 public:
  using TReportCounterSession::TReportCounterSession;
  // Called from this destructor because virtual calls still reach this class's overrides here;
  // once a base destructor runs they no longer do.
  ~TNoHeaderSession() override { BaseDestroy(); }
  // Dropping the header leaves the session without an interval from which to work out how many
  // good reports end a PLL error.
  void SetDataHeader(uint16_t, bool, bool) override {}
};

TEST_F(CounterReportTest, APLLErrorNeverEndsWithoutAValidInterval) {
  auto session = std::make_unique<TNoHeaderSession>(logId, 1, settings, reportApi, events);
  session->SetOpenParams("USB1", ctUSB, 0xFFFF00, "");
  ASSERT_EQ(session->OpenDevice(), "");
  Feed(*session, {{"7FFF: unlocked", 100}});
  // The 2 s header would end the error with the first report in an ordinary session, as the test
  // before shows; here ten of them must not.
  for (int k = 0; k < 10; ++k) Feed(*session, {{DataLine(kFrequency2s, 2), 200 + 100 * k}});
  EXPECT_TRUE(session->GetPLLError()) << "no recovery count without an interval";
}

// The error set by 0x7FF9 holds back the seconds but not the data, and lasts until 0x7FF8 arrives.
TEST_F(CounterReportTest, ReferenceClockStatesAndTheirSeconds) {
  auto session = OpenedCounter();
  Feed(*session, {{"7FF9: bad reference", 1000}, {"7015; 5", 1000}});
  EXPECT_TRUE(session->GetReferenceClockError());
  EXPECT_EQ(session->GetSecondsText(), "") << "seconds are not taken during the error";
  Feed(*session, {{"7016; 60", 6000}, {DataLine(kPhase1s, 2), 6000}});
  EXPECT_EQ(Samples(*session), 1) << "data reports are still taken";
  Feed(*session, {{"7FF8: reference ok", 7000}, {"7015; 7", 7000}});
  EXPECT_FALSE(session->GetReferenceClockError());
  EXPECT_EQ(session->GetSecondsText(), "7");
}

TEST_F(CounterReportTest, RawDataWaitForATimestampOnAWholeInterval) {
  auto session = OpenedCounter();
  session->SetWaitTimestampValue(false);
  // The header report 0x7020 is enough to arm the wait. The raw line after it does not end it; a
  // time-stamp report has to.
  Feed(*session, {{"7020; $6000", 1000}});
  EXPECT_EQ(session->GetLastHeaderWord(), kRaw1ms);
  EXPECT_TRUE(session->GetWaitTimestamp());
  Feed(*session, {{"6000  0000 0000 0001", 1001}});
  EXPECT_TRUE(session->GetWaitTimestamp());
  Feed(*session, {{"7016; 11", 1100}});
  EXPECT_FALSE(session->GetWaitTimestamp()) << "every ms is a whole interval of 1 ms";
}

// With an interval of 100 ms, a time stamp at 1050 leaves a remainder of 50 and the wait goes on;
// 1100 is a multiple and ends it.
TEST_F(CounterReportTest, TheTimestampWaitHoldsOffTheInterval) {
  auto session = OpenedCounter();
  Feed(*session, {{DataLine(kFrequency100ms, 2), 1000}});
  session->SetWaitTimestampValue(true);
  Feed(*session, {{"7016; 10", 1050}});
  EXPECT_TRUE(session->GetWaitTimestamp());
  Feed(*session, {{"7016; 11", 1100}});
  EXPECT_FALSE(session->GetWaitTimestamp());
}

TEST_F(CounterReportTest, TheRecordTwinEvaluatesAlike) {
  settings->SetProfiMode(true);
  auto session = OpenedCounter();
  session->SetReportStructValue(true);
  auto data = [](uint16_t header, int64_t ms) {
    TTavro_ReportStruct r;
    TReportDoubles values{};
    values[0] = 10e6;
    values[1] = 10e6;
    r.SetDoubles(header, 2, values);
    r.SetMs(ms);
    return r;
  };
  auto message = [](uint16_t id, const std::string& text) {
    TTavro_ReportStruct r;
    r.SetMessage(id, text);
    // A message record has no device time of its own, which is given as -1.
    r.SetMs(-1);
    return r;
  };
  for (const TTavro_ReportStruct& r :
       {data(0x2900, 1000), data(0x2900, 2000), data(0x2900 | 0x8000, 3000), data(0x2900 | 0x8000, 4000),
        message(0x7F21, "lost"), message(0x7FFF, "unlocked"), data(0x2900, 5000)}) {
    reportApi->Reports.push_back(r);
    EXPECT_TRUE(session->GetReport());
  }
  EXPECT_EQ(session->GetLastHeaderWord(), 0x2900);
  // The two flagged records and the 0x7F21 message together leave a single lost entry.
  EXPECT_EQ(session->GetQMJData()->GetLostCount(), 1);
  EXPECT_TRUE(session->GetPLLError());
  // One data record follows 0x7FFF, which is counted but does not yet end the error.
  EXPECT_EQ(session->GetPLLOkCount(), 1);
  EXPECT_GE(Samples(*session), 3);
  const Events notices = Notices(events->Take());
  EXPECT_NE(std::find(notices.begin(), notices.end(), Error(0x7F21, "lost")), notices.end());
  // The record form logs the bare text, where the line form logs "7FFF: unlocked".
  EXPECT_NE(std::find(notices.begin(), notices.end(), Error(0x7FFF, "unlocked")), notices.end());
}

TEST_F(CounterReportTest, ABrokenReportLineReachesTheCaller) {
  auto session = OpenedCounter();
  for (const std::string line : {"70", "7X00; bad id", "7015; no number"}) {
    // Queued directly so that the exception is caught at GetReport itself. The lines fail in
    // different places: an id that is too short, an id that is not hexadecimal, and a value that
    // is not a number.
    reportApi->Lines.push_back({mrOk, line, 1000});
    EXPECT_THROW(session->GetReport(), std::invalid_argument) << line;
  }
  // The id alone is a whole report.
  Feed(*session, {{"7021", 1000}});
  // The session goes on working after the exceptions, and none of the broken lines is evaluated a
  // second time.
  EXPECT_EQ(Notices(events->Take()), Events{Info(0x7021, "7021")});
}

}  // namespace
}  // namespace zrv
