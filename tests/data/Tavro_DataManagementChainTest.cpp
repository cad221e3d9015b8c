// The counter store's report extraction and after-extraction chain: report
// records of both kinds, sync time and mark, header and channel-count events,
// refusals, error codes 31 and 51, the order of the chain's outputs to the
// multi-sampler and the local server, clock alarms and the lock order.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/ClockAlarm.h"
#include "data/TavroChainTestSupport.h"
#include "foundation/LogTestSupport.h"
#include "foundation/ZRV_DebugConf.h"

namespace zrv {
namespace {

using testing::ChainScope;
using testing::DoubleReport;
using testing::HeaderWord;
using testing::kRate1s;
using testing::P;
using testing::PhaseReport;

// Feeds hand-built reports to a counter store and checks what its extraction stores and what the
// chain after it sends out. ExtractReport fills the slot at the write index, works out the derived
// values, raises alarms, hands strings to the multi-sampler and then to the local server, and only
// then moves the index on. A refused, failed or ignored report leaves the index where it was. The
// tests open a ChainScope before the store and read back the strings or the journal. In the phase
// modes a frequency needs two samples, so the expected texts come from the second report.
const uint16_t kPhase1s = HeaderWord(0, kRate1s);
// The mode goes to bits 12 and up, the rate index to bits 8 to 11: mode 2 with rate 9 gives
// 0x2900, mode 4 gives 0x4900.
const uint16_t kFreq1s = HeaderWord(2, kRate1s);
const uint16_t kDiff1s = HeaderWord(4, kRate1s);

// A store with the session's parts a test needs: clock alarms, a PLL error,
// a value input that fails, and the notices it sends.
class TChainStore : public testing::TTestStore {
 public:
  explicit TChainStore(int32_t logId = -1) : TTestStore(logId) {
    SetOnError([this](int32_t code, int32_t, const std::string& text) {
      Errors.push_back(std::to_string(code) + " " + text);
    });
    SetOnWarning([this](int32_t code, int32_t, const std::string& text) {
      Warnings.push_back(std::to_string(code) + " " + text);
      if (NoticeJournal) NoticeJournal->Add("notice " + std::to_string(code));
    });
  }
  std::shared_ptr<TClockAlarmDefs> GetClockAlarmDefs() override { return Defs; }
  bool IsPLLError() override { return PLLError; }
  void AddPhase(const TTavro_Phase& phase, int32_t channel) override {
    // Channels count from 1, so the default 0 of FailChannel lets the values through.
    if (channel == FailChannel) throw std::runtime_error("value broke");
    TTestStore::AddPhase(phase, channel);
  }

  // True when this thread could take the store's lock now.
  bool TryLock() {
    // Has to run on another thread than the one asked about. The tests read the store from inside
    // the chain's own calls, on the thread that already holds the lock, so a try there would tell
    // nothing.
    if (!FLock.try_lock()) return false;
    FLock.unlock();
    return true;
  }

  std::shared_ptr<TClockAlarmDefs> Defs;
  bool PLLError = false;
  int32_t FailChannel = 0;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
  std::shared_ptr<testing::Journal> NoticeJournal;
};

// Two channels at 10 MHz, 1 s, two phase samples: channel 2 runs 0.25 Hz fast.
void TwoPhaseSamples(TChainStore& store, int64_t firstMs = 1000) {
  // From the first to the second sample channel 1 goes from 1000.25 to 10001000.25, exactly
  // 10000000 cycles in 1 s; channel 2 goes from 2000.5 to 10002000.75, which is 10000000.25. A
  // failed ASSERT leaves only this helper, the calling test goes on.
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, firstMs, {P(1000, 0.25), P(2000, 0.5)}, {11, 9})));
  ASSERT_TRUE(store.ExtractReport(
      PhaseReport(kPhase1s, firstMs + 1000, {P(10'001'000, 0.25), P(10'002'000, 0.75)}, {11, 9})));
}

void PrepareTwoChannels(TChainStore& store) {
  store.SetNom_Frequ(1, 1e7);
  store.SetNom_Frequ(2, 1e7);
  store.SetAddLogStrings(true);
  store.SetSourceId(0);
}

// "." of a golden text replaced by the separator in use.
std::string Sep(std::string text, char sep) {
  for (char& c : text) {
    if (c == '.') c = sep;
  }
  return text;
}

// ---- Golden strings of every log type ----

struct TSeparators {
  char Log;
  char Win;
};

class ChainStringsTest : public ::testing::TestWithParam<TSeparators> {};

TEST_P(ChainStringsTest, PhaseModeStringsPerLogType) {
  const TSeparators s = GetParam();
  ChainScope scope(s.Log, s.Win);
  TChainStore store;
  PrepareTwoChannels(store);
  // Each bit asks for the log type of its number, but the texts do not all sit at that position:
  // 15 is read at position 8, and the virtual types 10, 11, 12, 16 and 17 at 0, 1, 2, 4 and 5 of
  // their own list.
  store.SetSamplerLogTypes((1u << 0) | (1u << 1) | (1u << 2) | (1u << 6) | (1u << 15) | (1u << 10) |
                           (1u << 11) | (1u << 12) | (1u << 16) | (1u << 17));
  store.SetVirtualChannelFactors(1, {-1.0, 1.0});
  store.SetDeviceTimeText("device time");
  TwoPhaseSamples(store);

  ASSERT_EQ(scope.sampler->Strings.size(), 2u);
  const TMultiSamplerStrings& got = scope.sampler->Strings[1];
  struct Row {
    const char* LogType;
    std::size_t Position;
    std::string Golden;  // with "."
  };
  // Channel 2 is 1000.25 cycles ahead of channel 1 in the first sample and 1000.5 in the second,
  // hence the difference 0.25. Types 2 and 6 agree because the first sample is also the previous
  // one. The residual 25 is 0.25 cycles at 10 MHz in nanoseconds. The report's decimals {11, 9}
  // show in the phase columns; the frequency columns keep 11.
  const std::vector<Row> physical = {
      {"0 phase (sync mark first)", 0, "1      10001000.25000000000        10002000.750000000"},
      {"1 frequency", 1, "  10000000.00000000000  10000000.25000000000"},
      {"2 phase difference", 2, "             0.00000000000               0.250000000"},
      {"6 phase difference n-1", 6, "             0.00000000000               0.250000000"},
      {"15 residual", 8, "                   0.00000                  25.00000"},
  };
  for (const Row& r : physical) EXPECT_EQ(got[r.Position], Sep(r.Golden, s.Log)) << r.LogType;
  EXPECT_EQ(got[3], "");
  EXPECT_EQ(got[4], "");
  EXPECT_EQ(got[7], "") << "type 7 is always empty";
  EXPECT_EQ(got[9], "device time");

  ASSERT_EQ(scope.sampler->VirtualStrings.size(), 2u);
  const TMultiSamplerStrings& v = scope.sampler->VirtualStrings[1];
  // The factors {-1, 1} give channel 2 minus channel 1: 10000000.25 - 10000000 = 0.25 Hz, and 0.25
  // / 1e7 = 2.5E-08 relative.
  const std::vector<Row> virtuals = {
      {"10 V residual (sync mark first)", 0, "1                  25.00000"},
      {"11 V absolute frequency", 1, "         0.25000000000"},
      {"12 V relative frequency", 2, "        +2.5000000E-08"},
      {"16 V phase difference", 4, "             0.25000000000"},
      {"17 V phase difference n-1", 5, "             0.25000000000"},
  };
  for (const Row& r : virtuals) EXPECT_EQ(v[r.Position], Sep(r.Golden, s.Log)) << r.LogType;
  EXPECT_EQ(v[3], "") << "type 13 is always empty";
  EXPECT_EQ(v[9], "device time");
}

TEST_P(ChainStringsTest, ValueTextsUseTheDisplayFormat) {
  const TSeparators s = GetParam();
  ChainScope scope(s.Log, s.Win);
  TChainStore store;
  PrepareTwoChannels(store);
  store.SetVirtualChannelFactors(1, {-1.0, 1.0});
  TwoPhaseSamples(store);
  struct Row {
    int Type;
    std::string Channel2;
    std::string Virtual1;
  };
  // These type numbers are not the log types: the frequency is type 2 here and log type 1 above.
  // Virtual type 0 is 10002000.75 - 10001000.25 = 1000.5.
  const std::vector<Row> rows = {
      {0, "        10002000.750000000", "          1000.50000000000"},
      {1, "               0.250000000", "             0.25000000000"},
      {2, "  10000000.25000000000", "         0.25000000000"},
      {3, "+2.5000000E-08", "+2.5000000E-08"},
      {4, "               0.250000000", "             0.25000000000"},
      {5, "                  25.00000", "                  25.00000"},
      {6, "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(store.GetValueString(r.Type, 2), Sep(r.Channel2, s.Win)) << "type " << r.Type;
    EXPECT_EQ(store.GetVirtualValueString(r.Type, 1), Sep(r.Virtual1, s.Win)) << "virtual type " << r.Type;
    EXPECT_EQ(store.GetValueString(r.Type, 3), "") << "beyond the channel count";
    EXPECT_EQ(store.GetVirtualValueString(r.Type, 2), "") << "beyond the virtual channels";
  }
  EXPECT_EQ(store.GetValueString(3, 1), Sep("+0.0000000E+00", s.Win));
}

// The two mixed pairs matter: with equal separators a text formed with the log separator instead
// of the display one, or the reverse, would pass unnoticed.
INSTANTIATE_TEST_SUITE_P(Separators, ChainStringsTest,
                         ::testing::Values(TSeparators{'.', '.'}, TSeparators{',', ','},
                                           TSeparators{'.', ','}, TSeparators{',', '.'}));

TEST(ChainStrings, FrequencyColumnsKeepALeadingBlank) {
  ChainScope scope;
  TChainStore store;
  store.SetAddLogStrings(true);
  store.SetSamplerLogTypes(1u << 1);
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 1000, {999'999'999.5, 1e9, 12'345'678'901.0})));
  ASSERT_EQ(scope.sampler->Strings.size(), 1u);
  // Each column is 22 characters wide, one blank plus 21. With 11 decimals that holds 9 whole
  // digits; the tenth and the eleventh digit each cost one decimal, so the blank stays.
  EXPECT_EQ(scope.sampler->Strings[0][1],
            " 999999999.50000000000"
            " 1000000000.0000000000"
            " 12345678901.000000000");
  // Channel 1 without frequency: no string for the whole sample.
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 2000, {0.0, 1e7})));
  EXPECT_EQ(scope.sampler->Strings[1][1], "");
}

TEST(ChainStrings, FrequencyModeHasNoPhaseStrings) {
  ChainScope scope;
  TChainStore store;
  store.SetAddLogStrings(true);
  store.SetSamplerLogTypes((1u << 0) | (1u << 1) | (1u << 2) | (1u << 6) | (1u << 15));
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 1500, {1e7, 5e6})));
  const TMultiSamplerStrings& got = scope.sampler->Strings.at(0);
  // At 1500 ms the sync mark is 0. Position 0 carries the mark even though there is no phase text
  // to follow it, while the other phase types stay fully empty.
  EXPECT_EQ(got[0], "0");
  EXPECT_EQ(got[1], "  10000000.00000000000   5000000.00000000000");
  EXPECT_EQ(got[2], "");
  EXPECT_EQ(got[6], "");
  EXPECT_EQ(got[8], "");
}

TEST(ChainStrings, OnlyTheAskedStringsUnlessTheLocalServerRuns) {
  ChainScope scope;
  TChainStore store;
  PrepareTwoChannels(store);
  store.SetSamplerLogTypes(1u << 1);
  store.SetVirtualChannelFactors(1, {1.0});
  TwoPhaseSamples(store);
  TMultiSamplerStrings got = scope.sampler->Strings.at(1);
  EXPECT_EQ(got[0], "1");
  EXPECT_NE(got[1], "");
  EXPECT_EQ(got[2] + got[6] + got[8], "");
  EXPECT_EQ(scope.sampler->VirtualStrings.at(1)[1], "") << "virtual strings only by their bits";

  store.SetLocalServerRunning(true);
  // Channel 2 advances by 20002001 - 10002000.75 = 10000000.25 and so keeps its 0.25 Hz lead.
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, 3000, {P(20'001'000, 0.25), P(20'002'001, 0.0)})));
  got = scope.sampler->Strings.at(2);
  // Longer than 1 and not just non-empty, because position 0 has the one-character mark even
  // without a phase text.
  for (std::size_t pos : {0u, 1u, 2u, 6u, 8u}) EXPECT_GT(got[pos].size(), 1u) << pos;
  EXPECT_EQ(scope.sampler->VirtualStrings.at(2)[1], "") << "virtual strings still only by their bits";
}

TEST(ChainStrings, VirtualChannelWithoutValueIsBlank) {
  ChainScope scope;
  TChainStore store;
  store.SetAddLogStrings(true);
  store.SetSamplerLogTypes((1u << 11) | (1u << 10));
  store.SetVirtualChannelFactors(1, {1.0});
  store.SetVirtualChannelFactors(2, {0.0, 2.0});
  // No interval in the header: the channels' frequencies cannot be formed.
  ASSERT_TRUE(store.ExtractReport(PhaseReport(testing::kNoRateHeader, 1000, {P(10, 0.0), P(20, 0.0)})));
  ASSERT_TRUE(store.ExtractReport(PhaseReport(testing::kNoRateHeader, 2000, {P(30, 0.0), P(40, 0.0)})));
  EXPECT_EQ(store.GetVirtualValueString(2, 1), "-----");
  EXPECT_EQ(store.GetVirtualValueString(5, 2), "-----") << "no nominal frequency, no residual";
  const TMultiSamplerStrings& v = scope.sampler->VirtualStrings.at(1);
  // In the log a missing value is a blank column and not the dashes of the display, so later
  // columns keep their place: two of 22 characters for the frequency, two of 26 for the residual
  // after the mark.
  EXPECT_EQ(v[1], std::string(44, ' '));
  EXPECT_EQ(v[0], "1" + std::string(52, ' '));
}

TEST(ChainStrings, VirtualColumnsKeepALeadingBlank) {
  ChainScope scope;
  TChainStore store;
  store.SetAddLogStrings(true);
  store.SetSamplerLogTypes(1u << 11);
  store.SetVirtualChannelFactors(1, {100.0});
  store.SetVirtualChannelFactors(2, {1.0});
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 1000, {1e7})));
  // 22 characters of text would run into the next column.
  EXPECT_EQ(store.GetVirtualValueString(2, 1), "1000000000.00000000000");
  // 100 x 1e7 = 1000000000 fills 22 characters with 11 decimals; the log text gives up one decimal
  // to regain the blank.
  EXPECT_EQ(scope.sampler->VirtualStrings.at(0)[1], " 1000000000.0000000000  10000000.00000000000");
}

// ---- Extraction ----

TEST(ChainExtract, SyncTimeAndMarkFollowTheDeviceTime) {
  for (const char sep : {'.', ','}) {
    ChainScope scope(sep, '.');
    TChainStore store;
    store.SetAddLogStrings(true);
    for (const int64_t ms : {12000, 12100, 12150, 13000}) {
      ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, ms, {1e7})));
    }
    // The sync time is sent for each sample, as an empty text when the device time is not on a
    // full 0.1 s (12150). The mark is stricter and is 1 only on a full second, so the four samples
    // give 1, 0, 0, 1.
    EXPECT_EQ(scope.sampler->SyncTimes,
              (std::vector<std::string>{Sep("12.0", sep), Sep("12.1", sep), "", Sep("13.0", sep)}));
    std::string marks;
    for (const TMultiSamplerStrings& s : scope.sampler->Strings) marks += s[0];
    EXPECT_EQ(marks, "1001");
    EXPECT_EQ(scope.sampler->DeviceMs, (std::vector<int64_t>{12000, 12100, 12150, 13000}));
  }
}

TEST(ChainExtract, AnUnfinishedSampleHandsNoSyncMarkOn) {
  ChainScope scope;
  TChainStore store;
  store.SetAddLogStrings(true);
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 11000, {1e7})));
  // The next report is accepted but its sample is dropped. Its 12000 ms would have set mark 1 and
  // a sync time; the report at 12001 must show its own 0 and an empty text, not what was left
  // behind.
  store.SetIgnoreFirstPhaseFlag();
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 12000, {1e7})));  // ignored
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 12001, {1e7})));
  ASSERT_EQ(scope.sampler->Strings.size(), 2u);
  EXPECT_EQ(scope.sampler->Strings[1][0], "0");
  EXPECT_EQ(scope.sampler->SyncTimes.back(), "");
}

TEST(ChainExtract, HeaderAndChannelCountEvents) {
  ChainScope scope;
  TChainStore store;
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 1000, {1e7, 1e7})));
  EXPECT_TRUE(scope.Entries("UpdateSession").empty()) << "the first header and the first count are no change";
  // This report changes only the channel count, from 2 to 3, and the next only the mode, from 2 to
  // 3, so event 1 stands for the count and event 3 for the header.
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 2000, {1e7, 1e7, 1e7})));
  ASSERT_TRUE(store.ExtractReport(DoubleReport(HeaderWord(3, kRate1s), 3000, {1e7, 1e7, 1e7})));
  EXPECT_EQ(scope.Entries("UpdateSession"),
            (std::vector<std::string>{"UpdateSession 0/main 1 ", "UpdateSession 0/main 3 "}));
  EXPECT_EQ(store.GetChannelCount(), 3);
  EXPECT_EQ(store.GetHeader().Mode(), 3);
}

TEST(ChainExtract, ReportKindsByMode) {
  ChainScope scope;
  TChainStore store;
  // Doubles in a phase mode are phases with no whole part; the report's
  // decimals stay with phase reports.
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, 1000, {P(5, 0.5)}, {8})));
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kPhase1s, 2000, {0.75})));
  EXPECT_EQ(store.GetLastPhase(1), P(0, 0.75));
  EXPECT_EQ(store.GetValueString(0, 1), "                0.75000000");
  // Phase differences from either kind.
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kDiff1s, 3000, {P(1, 0.5), P(2, 0.0)})));
  // Channel 2 minus channel 1 within one report: 2.0 - 1.5 = 0.5 here, and 0.5 - 0.25 = 0.25 for
  // the doubles below, where GetPhaseDiff(2) gives the reported 0.5 itself.
  EXPECT_EQ(PhaseToDouble(store.GetPhaseDiffPrev(2)), 0.5);
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kDiff1s, 4000, {0.25, 0.5})));
  EXPECT_EQ(store.GetPhaseDiff(2), P(0, 0.5));
  EXPECT_EQ(store.GetPhaseDiffPrev(2), P(0, 0.25));
  EXPECT_EQ(store.GetDeviceMsAt(store.GetWriteIndex(hsNone) - 1), 4000);
}

TEST(ChainExtract, ReportsWithoutValuesAreRefused) {
  ChainScope scope;
  TChainStore store;
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 1000, {1e7, 1e7})));
  const int32_t w = store.GetWriteIndex(hsNone);
  TTavro_ReportStruct odd = DoubleReport(kFreq1s, 2000, {1e7});
  // Twelve bytes are one and a half doubles. The record keeps its valid header and data, so the
  // length alone must make the store refuse it.
  odd.Length = 12;  // not a whole number of values
  TTavro_ReportStruct message;
  message.SetMessage(0x7001, "VERSION");
  // A refusal has to leave no trace: index, channel count and events stay as the first report left
  // them.
  for (const TTavro_ReportStruct* r : {&odd, &message}) {
    EXPECT_FALSE(store.ExtractReport(*r));
    EXPECT_EQ(store.GetWriteIndex(hsNone), w);
    EXPECT_EQ(store.GetChannelCount(), 2);
  }
  EXPECT_TRUE(scope.Entries("UpdateSession").empty());
}

TEST(ChainExtract, MoreThan24ValuesKeepTheFirst24) {
  ChainScope scope;
  TChainStore store;
  std::vector<double> values(26);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1e7 + static_cast<double>(i);
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 1000, values)));
  // 26 values less the 24 channels gives the 2 in the text. The report is shortened and still
  // succeeds, and channel 24 holds values[23], which is 1e7 + 23.
  EXPECT_EQ(store.Errors,
            (std::vector<std::string>{"31 Measurement data too long! Ignore last 2 channels!"}));
  EXPECT_EQ(store.GetChannelCount(), 24);
  EXPECT_EQ(store.GetFrequency(24), 1e7 + 23);
}

TEST(ChainExtract, DuringAPLLErrorAnotherChannelCountIsRefused) {
  ChainScope scope;
  TChainStore store;
  store.SetAddLogStrings(true);
  ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 1000, {1e7, 1e7})));
  store.PLLError = true;
  const int32_t w = store.GetWriteIndex(hsNone);
  scope.journal->Clear();
  EXPECT_FALSE(store.ExtractReport(DoubleReport(kFreq1s, 2000, {1e7, 1e7, 1e7})));
  EXPECT_FALSE(store.ExtractReport(DoubleReport(kFreq1s, 2000, {})));
  EXPECT_EQ(store.GetWriteIndex(hsNone), w);
  EXPECT_EQ(store.GetChannelCount(), 2);
  EXPECT_TRUE(scope.journal->Entries().empty());
  EXPECT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 3000, {2e7, 2e7})));
  EXPECT_EQ(store.GetFrequency(2), 2e7);
}

class ChainDebugLog : public testing::LogFileTest {
 protected:
  ChainDebugLog() : LogFileTest("debug.log") {}
  void SetUp() override {
    LogFileTest::SetUp();
    auto conf = std::make_shared<TDebugConf>("");
    conf->SetLogId(logId);
    SetDebugConf(conf);
  }
  void TearDown() override { SetDebugConf(nullptr); }
};

TEST_F(ChainDebugLog, AFailingValueReportsCode51AndKeepsW) {
  ChainScope scope;
  TChainStore store;
  store.SetAddLogStrings(true);
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, 1000, {P(1, 0.0), P(2, 0.0)})));
  const int32_t w = store.GetWriteIndex(hsNone);
  // The failure comes in the middle of a report. As w stays, the slot is not counted as a sample
  // and the next report writes it again.
  store.FailChannel = 2;
  scope.journal->Clear();
  EXPECT_FALSE(store.ExtractReport(PhaseReport(kPhase1s, 2000, {P(3, 0.0), P(4, 0.0)})));
  EXPECT_EQ(store.Errors,
            (std::vector<std::string>{"51 Internal Exception ExtractData(std::runtime_error): value broke"}));
  EXPECT_EQ(store.GetWriteIndex(hsNone), w);
  EXPECT_TRUE(scope.journal->Entries().empty());
  // The lock was left: another thread takes it.
  EXPECT_TRUE(std::async(std::launch::async, [&] { return store.TryLock(); }).get());
  const std::string log = Log();
  // The failure is logged twice, by the step that added the phase and by ExtractReport, which
  // turns the exception into code 51 and a false result.
  EXPECT_NE(log.find(".AddReportPhase failed"), std::string::npos);
  EXPECT_NE(log.find(".ExtractReport failed"), std::string::npos);
}

TEST_F(ChainDebugLog, AFailingMultiSamplerNeverStopsTheChain) {
  ChainScope scope;
  TChainStore store;
  PrepareTwoChannels(store);
  store.SetSamplerLogTypes(1u << 1);
  store.SetVirtualChannelFactors(1, {1.0});
  scope.sampler->Throw = true;
  TwoPhaseSamples(store);
  EXPECT_EQ(store.GetWriteIndex(hsNone), 2) << "both samples completed";
  EXPECT_TRUE(store.Errors.empty());
  // Two samples but one line: the first phase sample has no frequency yet, so there is no type 1
  // text to send for it.
  EXPECT_EQ(scope.Entries("server 1").size(), 1u) << "the local server still gets the sample";
  const std::string log = Log();
  EXPECT_NE(log.find(".AddSamplerStrings failed"), std::string::npos);
  EXPECT_NE(log.find(".AddSamplerStrings virtual failed"), std::string::npos);
}

// ---- The chain ----

std::shared_ptr<TClockAlarmDefs> AlarmOnChannel1(bool logAlarm) {
  auto defs = std::make_shared<TClockAlarmDefs>();
  TClockAlarmItem& item = defs->GetItem(1);
  item.Channel = 1;
  // The channel is in order within 1e7 plus or minus 0.1 Hz. With Repeat at 1 the first sample
  // outside already raises the alarm.
  item.Freq = 1e7;
  item.Eps = 0.1;
  item.Alarm = true;
  item.Active = true;
  defs->Repeat = 1;
  defs->LogAlarm = logAlarm;
  return defs;
}

TEST(Chain, OutputsInOrderBeforeTheIndexAdvances) {
  ChainScope scope;
  TChainStore store;
  PrepareTwoChannels(store);
  store.NoticeJournal = scope.journal;
  store.Defs = AlarmOnChannel1(true);
  store.SetSamplerLogTypes((1u << 0) | (1u << 1) | (1u << 2) | (1u << 6) | (1u << 11));
  store.SetVirtualChannelFactors(1, {-1.0, 1.0});
  store.SetDeviceDateTime(46000.5);
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, 1000, {P(1000, 0.25), P(2000, 0.5)})));
  scope.journal->Clear();
  int32_t wDuringStrings = -1;
  double virtualDuringStrings = 0;
  scope.sampler->OnCall = [&](const std::string& call) {
    if (call != "BaseAddStrings") return;
    wDuringStrings = store.GetWriteIndex(hsNone);
    virtualDuringStrings = store.GetVFrequency(1);
  };
  // Channel 1 runs 0.5 Hz fast: outside the tolerance. The arrival of the
  // report goes to the multi-sampler before the sample's strings.
  store.SetReportArrival(3974400002250.0);
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, 2000, {P(10'001'000, 0.75), P(10'002'000, 0.75)})));
  // The server lines carry the sync mark 1 in front of each type, while the multi-sampler gets it
  // at position 0 only. std::to_string here has to match the one in the server sink.
  const std::string t = " t=" + std::to_string(46000.5) + " 1";
  // The alarm notice comes first, but its log warning only after the sample's strings. The virtual
  // strings end the multi-sampler's part, then the server lines follow, with none for the virtual
  // channel. Channel 1 ran 10001000.75 - 1000.25 = 10000000.5 and channel 2 10000000.25, hence the
  // differences of -0.25.
  const std::vector<std::string> expected = {
      "notice 41",
      "SetSessionArrival 0/main 3974400002250",
      "SetSessionSyncTime 0/main 2.0",
      "BaseAddStrings 0/main ms=2000",
      "BaseAddWarning 0/main Frequency warning on channel 1",
      "BaseAddStringsVirtual 0/main",
      "server 0" + t + "      10001000.75000000000      10002000.75000000000",
      "server 1" + t + "  10000000.50000000000  10000000.25000000000",
      "server 2" + t + "             0.00000000000            -0.25000000000",
      "server 5" + t + "             0.00000000000            -0.25000000000",
  };
  std::vector<std::string> got = scope.journal->Entries();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].substr(0, expected[i].size()), expected[i]) << i;
  }
  // Still 1 during the call: one finished sample and the present one not counted, though its
  // virtual frequency, 10000000.25 - 10000000.5 = -0.25, can already be read.
  EXPECT_EQ(wDuringStrings, 1);
  EXPECT_DOUBLE_EQ(virtualDuringStrings, -0.25);
  EXPECT_EQ(store.GetWriteIndex(hsNone), 2);
  // The mark was 1 for the 2000 ms sample and is back at 0 once the chain is done, so it cannot
  // pass into the next sample.
  EXPECT_EQ(store.GetSyncMark(), "0");
}

TEST(Chain, ClockAlarmWarningReachesTheLogsOnlyWithLogAlarm) {
  for (const bool logAlarm : {false, true}) {
    ChainScope scope;
    TChainStore store;
    store.SetAddLogStrings(true);
    store.Defs = AlarmOnChannel1(logAlarm);
    // The first value raises alarm 41, the second is still 1 Hz off and adds no notice, the third
    // is back in range and gives 43. Of the two notices only the 41 reaches the log.
    for (const double f : {1e7 + 1, 1e7 + 1, 1e7}) {
      ASSERT_TRUE(store.ExtractReport(DoubleReport(kFreq1s, 1000, {f, f})));
    }
    ASSERT_EQ(store.Warnings.size(), 2u) << logAlarm;
    EXPECT_EQ(store.Warnings[0].substr(0, 3), "41 ");
    EXPECT_EQ(store.Warnings[1].substr(0, 3), "43 ");
    EXPECT_EQ(scope.Entries("BaseAddWarning").size(), logAlarm ? 1u : 0u);
  }
}

TEST(Chain, ClockAlarmRunsByMode) {
  ChainScope scope;
  TChainStore store;
  store.SetNom_Frequ(1, 1e7);
  store.Defs = AlarmOnChannel1(false);
  // The first phase sample restarts the references: no frequency, no check.
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, 1000, {P(1000, 0.0)})));
  EXPECT_TRUE(store.Warnings.empty());
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, 2000, {P(10'002'000, 0.0)})));
  EXPECT_EQ(store.Warnings.size(), 1u);

  TChainStore diff;
  diff.Defs = AlarmOnChannel1(false);
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(diff.ExtractReport(PhaseReport(kDiff1s, 1000 * k, {P(k, 0.0), P(0, 0.1 * k)})));
  }
  EXPECT_TRUE(diff.Warnings.empty()) << "no clock alarm in the phase-difference modes";
}

TEST(Chain, AllanFeedsByMode) {
  struct Case {
    uint16_t Header;
    bool Freq, PhaseRes, PhaseDiff;
  };
  for (const Case& c : {Case{kPhase1s, true, true, true}, Case{kFreq1s, true, false, false},
                        Case{kDiff1s, false, false, true}}) {
    ChainScope scope;
    TChainStore store;
    store.SetNom_Frequ(1, 1e7);
    store.SetNom_Frequ(2, 1e7);
    for (int k = 0; k < 12; ++k) {
      // Runs through 0, 0.01 and 0.02. The phases advance by the nominal 10000000 cycles per
      // second, so apart from a fixed offset only this jitter is left in residual and difference.
      const double jitter = (k % 3) * 0.01;
      if (c.Header == kFreq1s) {
        ASSERT_TRUE(store.ExtractReport(DoubleReport(c.Header, 1000 * k, {1e7 + jitter, 1e7 - jitter})));
      } else {
        ASSERT_TRUE(store.ExtractReport(PhaseReport(
            c.Header, 1000 * k, {P(10'000'000LL * k + 1, jitter), P(10'000'000LL * k + 2, 2 * jitter)})));
      }
    }
    const std::string what = "mode " + std::to_string(c.Header >> 12);
    EXPECT_EQ(store.GetAllanLastTau(TMeasureType::Freq) >= 0, c.Freq) << what;
    EXPECT_EQ(store.GetAllanLastTau(TMeasureType::PhaseRes) >= 0, c.PhaseRes) << what;
    EXPECT_EQ(store.GetAllanLastTau(TMeasureType::PhaseDiff) >= 0, c.PhaseDiff) << what;
  }
}

TEST(Chain, IgnoredReportIsOverwrittenAndFeedsNothing) {
  ChainScope scope;
  TChainStore store;
  PrepareTwoChannels(store);
  store.SetSamplerLogTypes(1u << 1);
  TwoPhaseSamples(store);
  const int32_t w = store.GetWriteIndex(hsNone);
  scope.journal->Clear();
  store.SetIgnoreFirstPhaseFlag();
  EXPECT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, 3000, {P(20'001'000, 0.25), P(20'002'000, 0.75)})));
  EXPECT_EQ(store.GetWriteIndex(hsNone), w);
  EXPECT_TRUE(scope.journal->Entries().empty());
  ASSERT_TRUE(store.ExtractReport(PhaseReport(kPhase1s, 4000, {P(30'001'000, 0.25), P(30'002'000, 0.75)})));
  EXPECT_EQ(store.GetWriteIndex(hsNone), w + 1);
  // The slot at w now holds 4000 and not 3000, which shows that the ignored report's slot was used
  // again.
  EXPECT_EQ(store.GetDeviceMsAt(w), 4000);
}

TEST(Chain, WithoutLogStringsNeitherSamplerNorServerGetsAnything) {
  ChainScope scope;
  TChainStore store;
  PrepareTwoChannels(store);
  store.SetLocalServerRunning(true);
  // A running local server would otherwise have the strings formed whatever the log types ask for;
  // this switch overrides it, while the samples are still stored and counted.
  store.SetAddLogStrings(false);
  TwoPhaseSamples(store);
  EXPECT_TRUE(scope.journal->Entries().empty());
  EXPECT_EQ(store.GetWriteIndex(hsNone), 2);
}

// The chain calls the multi-sampler and the local server while it holds the
// store's lock, never the other way round: store, then multi-sampler, then
// source API. Views read the store meanwhile. Under the TSan build an
// inverted order anywhere on these roads is reported.
TEST(Chain, LockOrderStoreThenSamplerThenSourceApi) {
  TChainStore* current = nullptr;
  std::atomic<int> unlockedCalls{0};
  // The try is made on a thread of its own, because the callbacks run on the thread that holds the
  // lock; get() waits for it, so the chain stands still meanwhile.
  auto storeHeld = [&] { return !std::async(std::launch::async, [&] { return current->TryLock(); }).get(); };
  ChainScope scope('.', '.', [&] {
    if (!storeHeld()) ++unlockedCalls;
  });
  TChainStore store;
  current = &store;
  PrepareTwoChannels(store);
  store.SetSamplerLogTypes((1u << 0) | (1u << 1) | (1u << 11));
  store.SetVirtualChannelFactors(1, {1.0, 1.0});
  std::mutex samplerLock;  // the multi-sampler's own lock
  scope.sampler->OnCall = [&](const std::string&) {
    std::lock_guard lock(samplerLock);
    if (!storeHeld()) ++unlockedCalls;
  };

  std::atomic<bool> stop{false};
  std::thread view([&] {
    while (!stop.load()) {
      (void)store.GetValueString(2, 1);
      (void)store.GetCaption(1);
      (void)store.GetLastFreqAbs(false);
    }
  });
  // Enters the source API without the store's lock, so a road from there back into the store would
  // meet the extraction in reverse order.
  std::thread api([&] {
    while (!stop.load()) {
      uint16_t port = 0;
      (void)Multi_StartTcpServer(0, port);
      (void)Multi_GetTcpServerError(0);
    }
  });
  for (int k = 1; k <= 20; ++k) {
    ASSERT_TRUE(store.ExtractReport(
        PhaseReport(kPhase1s, 1000 * k, {P(10'000'000LL * k, 0.0), P(10'000'000LL * k + 1, 0.5)})));
  }
  stop = true;
  view.join();
  api.join();
  EXPECT_EQ(unlockedCalls.load(), 0);
  // Type 0 alone gives one line per report, 20 in all; the type 1 lines come on top, so this is a
  // lower bound.
  EXPECT_GE(scope.Entries("server").size(), 20u);
}

}  // namespace
}  // namespace zrv
