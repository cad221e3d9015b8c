// The QMJ store fed with report lines: the length rules of data and raw
// lines, bad hex and value texts, PLL-error refusals, header and channel-count
// notices, value texts by mode, FHR factors, raw lines through the raw data
// into the rings, device events (data loss, loss, re-sync, time stamps) and
// lines that the simulator produces through the source API.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/ClockAlarm.h"
#include "data/QMJ_DataManagement.h"
#include "data/TavroChainTestSupport.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Clock.h"
#include "foundation/LogTestSupport.h"
#include "foundation/LogUnit.h"
#include "source/Gathera.h"
#include "source/PacedSimulatorTestSupport.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"

namespace zrv {
namespace {

using testing::ChainScope;
using testing::P;

// The first hex digit gives the mode: 0 phase, 2 frequency, 4 phase difference, 6 raw. The second
// one goes with the interval: 0 for 1 ms, 3 for 10 ms, 9 for 1 s.
constexpr uint16_t kPhase1s = 0x0900;
constexpr uint16_t kPhase1ms = 0x0000;
constexpr uint16_t kFrequency1s = 0x2900;
constexpr uint16_t kPhaseDiff1s = 0x4900;
constexpr uint16_t kRaw1ms = 0x6000;
constexpr uint16_t kRaw10ms = 0x6300;

// Opens protected state of the store to the tests. The accessors that touch raw data, rings or
// counters take the store's guard first and return copies, so no reference outlives the lock.
class TQMJTestStore : public TQMJ_DataManagement {
 public:
  explicit TQMJTestStore(int32_t logId = -1, int32_t sessionIndex = 1)
      : TQMJ_DataManagement(logId, sessionIndex, false) {}
  // Position within the current raw interval: 3 after three raw lines, and back to 0 when the
  // interval is full or the raw data restart.
  int32_t RawMsIndex() {
    auto guard = Guard();
    return FRawData->GetMsIndex();
  }
  TTavro_Phase RawPhase(int32_t channel) {
    auto guard = Guard();
    return FRawData->GetPhase(channel);
  }
  // The channel counts from 1 and is used as the index directly. The index is a slot of the ring,
  // so a slot that is written but not yet counted can be read as well.
  TTavro_Phase RingPhase(int32_t channel, int32_t index) {
    auto guard = Guard();
    return FRings->PhaseRing[static_cast<std::size_t>(channel)][static_cast<std::size_t>(index)];
  }
  double RingFrequency(int32_t channel, int32_t index) {
    auto guard = Guard();
    return FRings->FrequencyRing[static_cast<std::size_t>(channel)][static_cast<std::size_t>(index)];
  }
  TTavro_Phase TheoPhase(int32_t channel) { return GetTheoPhase(channel); }
  long double ValueCount(int32_t channel) {
    auto guard = Guard();
    return FValueCount[static_cast<std::size_t>(channel)];
  }
};

// One field of a data line: a separator and the value right-aligned in 26.
std::string Field(const std::string& value) {
  // A field is 27 characters, the separator included. A value longer than 26 would not be cut and
  // would shift all fields behind it.
  return ";" + fmt::format("{:>26}", value);
}

// Four hex digits, then the fields with no separator at the end: three values make 4 + 3 * 27 = 85
// characters.
std::string DataLine(uint16_t header, const std::vector<std::string>& values) {
  std::string line = IntToHexText(header, 4);
  for (const std::string& v : values) line += Field(v);
  return line;
}

std::string PhaseLine(uint16_t header, const std::vector<TTavro_Phase>& phases) {
  std::vector<std::string> values;
  // Eleven decimals match the phase texts written by hand in this file, such as 1000.00000000000.
  for (const TTavro_Phase& p : phases) values.push_back(FormatPhase(p, 11, DefaultFormatSettings()));
  return DataLine(header, values);
}

std::string RawField(int t1, int t2, int t3) {
  // A raw field is 16 characters: two blanks and three words of four hex digits with one blank
  // between them. The limit of 24 channels is therefore 384 characters behind the header.
  return fmt::format("  {:04X} {:04X} {:04X}", t1, t2, t3);
}

// A raw line of n channels of a 10 MHz signal at millisecond ms (counts only).
std::string RawLine(int n, int64_t ms) {
  std::string line = "6000";
  // A 10 MHz signal makes 10000 cycles per millisecond and the count word holds 16 bits, so it
  // wraps: at ms 7 the count is 70000 and the word 4464. The product is formed in 64 bits before
  // the remainder is taken.
  for (int c = 0; c < n; ++c) line += RawField(0, 0, static_cast<int>((10000 * ms) % 65536));
  return line;
}

std::vector<std::string> Repeat(const std::string& value, int n) {
  return std::vector<std::string>(static_cast<std::size_t>(n), value);
}

class QMJStoreLines : public ::testing::Test {
 protected:
  QMJStoreLines() {
    logId = CreateLogger();
    LogSetFile(logId, logName, false);
    store = std::make_unique<TQMJTestStore>(logId, 1);
    // Code and text go into one string and the parameter is dropped, so a test can compare the
    // whole list of errors, including that it is empty.
    store->SetOnError([this](int32_t code, int32_t, const std::string& text) {
      errors.push_back(std::to_string(code) + " " + text);
    });
  }
  ~QMJStoreLines() override {
    // The store goes first, by hand: errors is declared after it and would otherwise be destroyed
    // while the store's callback still refers to it. The log is switched after the store is gone,
    // so lines from its destructor still reach the file.
    store.reset();
    LogSetFile(logId, "", false);
  }
  std::string Log() { return testing::ReadText(logName); }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  ChainScope scope;
  testing::TempFolder dir;
  std::string logName = dir.File("store.log");
  int32_t logId = -1;
  std::unique_ptr<TQMJTestStore> store;
  std::vector<std::string> errors;
};

// ---- Data lines ----

struct TLineCase {
  std::string name;
  std::string line;
  // Also decides the expected ring count: an accepted line gives one entry, a refused one none.
  bool result;
  int32_t channels;
  // Compared in full and in order. An accepted line may have an error too, as the truncated one
  // does.
  std::vector<std::string> errors;
};

class DataLineRules : public QMJStoreLines, public ::testing::WithParamInterface<TLineCase> {};

TEST_P(DataLineRules, LengthHeaderAndValueTexts) {
  const TLineCase& c = GetParam();
  // The store is new for each case, so the line also brings the first header and the first channel
  // count.
  EXPECT_EQ(store->ExtractData(c.line, 1000), c.result);
  EXPECT_EQ(store->GetChannelCount(), c.channels);
  EXPECT_EQ(errors, c.errors);
  EXPECT_EQ(store->GetRingCount(hsNone), c.result ? 1 : 0);
  if (!c.result) {
    // Nothing of a refused line is stored.
    EXPECT_EQ(store->GetLastPhase(1), TTavro_Phase{});
    EXPECT_EQ(store->ValueCount(1), 0);
  }
}

// Sixteen characters, so Field puts ten blanks in front of it. Those blanks show up again in the
// expected error texts, which quote the field with its padding.
const std::string kPhase = "1000.00000000000";
// Needs kPhase to be initialized first, so the order of the two must stay.
const std::string kThreeFields = DataLine(kPhase1s, Repeat(kPhase, 3));

// Behind the header, whole fields of 27 characters count. A partial field is dropped if at least
// one whole field precedes it; 26 characters alone are a transfer error. Twenty-five fields are
// cut to 24 * 27 = 648 characters and accepted with an error. One bad phase text refuses the whole
// line, even with good fields around it, while a bad frequency text is stored as 4000 Hz. The
// tests are numbered because the case names contain blanks, which GoogleTest does not allow in
// test names.
INSTANTIATE_TEST_SUITE_P(
    QMJ, DataLineRules,
    ::testing::Values(
        TLineCase{"three fields", kThreeFields, true, 3, {}},
        TLineCase{"trailing CR LF and blanks", kThreeFields + "  \r\n", true, 3, {}},
        TLineCase{"a partial field after three", kThreeFields + ";  1000.5", true, 3, {}},
        TLineCase{"24 fields", DataLine(kPhase1s, Repeat(kPhase, 24)), true, 24, {}},
        TLineCase{"25 fields: truncated",
                  DataLine(kPhase1s, Repeat(kPhase, 25)),
                  true,
                  24,
                  {"31 Measurement data too long! Truncated to 648 Bytes!"}},
        TLineCase{"26 characters",
                  "0900" + Field(kPhase).substr(0, 26),
                  false,
                  0,
                  {"31 Transfer error. Data lost: %0900" + Field(kPhase).substr(0, 26) + "%"}},
        TLineCase{"header only", "0900", false, 0, {"31 Transfer error. Data lost: %0900%"}},
        TLineCase{"shorter than a header", "09", false, 0, {"31 Transfer error. Data lost: %09%"}},
        TLineCase{"header no hex word",
                  "09X0" + Field(kPhase),
                  false,
                  0,
                  {"31 Transfer error. Data lost: %09X0" + Field(kPhase) + "%"}},
        TLineCase{"phase text no number",
                  DataLine(kPhase1s, {kPhase, "1000.0000x000000", kPhase}),
                  false,
                  0,
                  {"51 Internal Exception ExtractData(std::invalid_argument): "
                   "'          1000.0000x000000' is not a valid phase value"}},
        TLineCase{"phase difference without separator",
                  DataLine(kPhaseDiff1s, {"12345"}),
                  false,
                  0,
                  {"51 Internal Exception ExtractData(std::invalid_argument): '                     "
                   "12345' is not a valid phase value"}},
        TLineCase{
            "frequency text no number: 4000 Hz", DataLine(kFrequency1s, {"10000.0", "abc"}), true, 2, {}}),
    [](const ::testing::TestParamInfo<TLineCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(QMJStoreLines, PLLErrorRefusesBrokenLengthsAndOtherChannelCounts) {
  // Sets the channel count of 4 that later lines are measured against.
  ASSERT_TRUE(store->ExtractData(DataLine(kPhase1s, Repeat(kPhase, 4)), 1000));
  store->SetPLLError(true);
  EXPECT_TRUE(store->IsPLLError());
  // 80 characters: no whole number of fields.
  EXPECT_FALSE(store->ExtractData("0900" + std::string(80, '1'), 2000));
  // Three fields while the store has four channels.
  EXPECT_FALSE(store->ExtractData(DataLine(kPhase1s, Repeat("1001.00000000000", 3)), 2000));
  // Refused lines leave count and ring as they were and raise no error; they show up in the log
  // alone. Without the PLL error the three-field line would have changed the channel count.
  EXPECT_EQ(store->GetChannelCount(), 4);
  EXPECT_EQ(store->GetRingCount(hsNone), 1);
  EXPECT_TRUE(errors.empty());
  // Four fields are taken.
  EXPECT_TRUE(store->ExtractData(DataLine(kPhase1s, Repeat("1001.00000000000", 4)), 2000));
  EXPECT_EQ(store->GetRingCount(hsNone), 2);
  // Raw lines: a broken length, and any other count (also none).
  EXPECT_FALSE(store->ExtractRawData("6000" + RawField(0, 0, 1) + "  00", 3000));
  // A whole field this time, but one channel against the four of the store.
  EXPECT_FALSE(store->ExtractRawData("6000" + RawField(0, 0, 1), 3000));
  // A reset ends the PLL-error state as well.
  store->Reset();
  EXPECT_FALSE(store->IsPLLError());

  // The logged lengths leave out the four header characters. 80 is no multiple of 27, and 20 is
  // one raw field of 16 plus four characters.
  const std::string log = Log();
  const std::string name = "TQMJ_DataManagement[1/False]";
  EXPECT_NE(log.find(name + ".SetPLLError"), std::string::npos);
  EXPECT_NE(log.find(name + ".ExtractData invalid data length80 -> ignore during PLL error"),
            std::string::npos);
  EXPECT_NE(log.find(name + ".ExtractData invalid channel count old=4, new=3 -> ignore during PLL error"),
            std::string::npos);
  EXPECT_NE(log.find(name + ".ExtractRawData invalid data length20 -> ignore during PLL error"),
            std::string::npos);
  EXPECT_NE(log.find(name + ".ExtractRawData invalid channel count old=4, new=1 -> ignore during PLL error"),
            std::string::npos);
}

TEST_F(QMJStoreLines, ChannelCountAndHeaderChangesReachTheSampler) {
  ASSERT_TRUE(store->ExtractData(DataLine(kFrequency1s, Repeat("10000.0", 3)), 1000));
  EXPECT_EQ(store->GetChannelCount(), 3);
  // Going from no channels to three is not announced; the change from three to four below is, as
  // event 1.
  EXPECT_TRUE(scope.Entries("UpdateSession").empty());
  ASSERT_TRUE(store->ExtractData(DataLine(kFrequency1s, Repeat("10000.0", 4)), 2000));
  EXPECT_EQ(scope.Entries("UpdateSession"), std::vector<std::string>{"UpdateSession 1/main 1 "});

  // The session announces a phase mode: the next line only sets the phase
  // references, the one after is stored.
  scope.journal->Clear();
  // Announcing a new header empties the store and sends event 3 before any line of that mode has
  // arrived.
  store->SetNewHeader(kPhase1s);
  EXPECT_EQ(scope.Entries("UpdateSession"), std::vector<std::string>{"UpdateSession 1/main 3 "});
  EXPECT_TRUE(store->ExtractData(PhaseLine(kPhase1s, {P(1000, 0.5)}), 3000));
  EXPECT_EQ(store->GetRingCount(hsNone), 0);
  EXPECT_EQ(store->GetLastPhase(1), TTavro_Phase{});
  EXPECT_TRUE(store->ExtractData(PhaseLine(kPhase1s, {P(2000, 0.5)}), 4000));
  EXPECT_EQ(store->GetRingCount(hsNone), 1);
  EXPECT_EQ(store->GetLastPhase(1), P(2000, 0.5));

  // A line of another header changes it on its own (event 3, store reset).
  scope.journal->Clear();
  // A frequency line needs no reference, so unlike the first phase line after a change it is
  // stored at once. The ring then holds this line alone, with its own time in slot 0.
  EXPECT_TRUE(store->ExtractData(DataLine(kFrequency1s, {"10000.0"}), 5000));
  EXPECT_EQ(scope.Entries("UpdateSession"), std::vector<std::string>{"UpdateSession 1/main 3 "});
  EXPECT_EQ(store->GetRingCount(hsNone), 1);
  EXPECT_EQ(store->GetDeviceMsAt(0), 5000);
}

TEST_F(QMJStoreLines, DataLinesCarryTheirSyncMarkAndTimeAlsoAcrossAHeaderChange) {
  // The default differs from the mark "1" expected on whole seconds, so a mark lost in a reset
  // becomes visible.
  store->SetSyncMarkDefault("0");
  store->SetAddLogStrings(true);
  ASSERT_TRUE(store->ExtractData(DataLine(kFrequency1s, {"10000.0"}), 12000));
  // The header change resets the store in the middle of this line, and a reset puts the sync mark
  // back to its default. The line must still go out with "1" and its time 13.0.
  ASSERT_TRUE(store->ExtractData(DataLine(kPhaseDiff1s, {"0.5"}), 13000));  // new header: reset
  ASSERT_TRUE(store->ExtractData(DataLine(kPhaseDiff1s, {"0.5"}), 13100));
  ASSERT_TRUE(store->ExtractData(DataLine(kPhaseDiff1s, {"0.5"}), 13150));
  // The recorded strings are read under the sampler's own lock.
  auto lock = scope.sampler->Lock();
  ASSERT_EQ(scope.sampler->Strings.size(), 4u);
  EXPECT_EQ(scope.sampler->Strings[0][0], "1");
  EXPECT_EQ(scope.sampler->Strings[1][0], "1");
  EXPECT_EQ(scope.sampler->Strings[2][0], "0");
  // Times at a full tenth of a second get a text, 13100 ms giving "13.1"; 13150 ms lies between
  // two tenths and gets an empty one. The device time in milliseconds is passed on in all four
  // cases.
  EXPECT_EQ(scope.sampler->SyncTimes, (std::vector<std::string>{"12.0", "13.0", "13.1", ""}));
  EXPECT_EQ(scope.sampler->DeviceMs, (std::vector<int64_t>{12000, 13000, 13100, 13150}));
}

struct TFrequencyCase {
  std::string text;
  double expected;
};

TEST_F(QMJStoreLines, FrequencyTextsInKHzWithEitherSeparatorAndLimits) {
  // The texts are kHz and the stored values Hz, so "10000,5" with a decimal comma is 10,000,500
  // Hz. Results are held between 4000 and 131,072,000 Hz: 0.5 kHz is raised to the lower limit and
  // 200000 kHz cut to the upper one. Text that is no number also gives the lower limit.
  const std::vector<TFrequencyCase> cases = {
      {"10000.000001", 10000001.0 - 0.0},  // 10 MHz + 1 mHz, read in full precision below
      {"10000,5", 10000500.0},
      {"0.5", 4000.0},
      {"200000", 131072000.0},
      {"abc", 4000.0},
  };
  for (const TFrequencyCase& c : cases) {
    store->Reset();
    ASSERT_TRUE(store->ExtractData(DataLine(kFrequency1s, {c.text}), 1000)) << c.text;
    // 10000.000001 kHz is 10 MHz plus 1 mHz. For this text the expected value is written here, and
    // the one in the table is not used.
    const double expected = c.text == "10000.000001" ? 10000000.001 : c.expected;
    EXPECT_DOUBLE_EQ(store->GetFrequency(1), expected) << c.text;
  }
}

// ---- FHR factors ----

TFHRSettings FHR(const std::vector<std::pair<double, double>>& enabled) {
  // Entry i describes channel i + 1, and a pair {0, 0} leaves its channel disabled. The factors
  // used in these tests fit 10 MHz / (F1 - F2): 20 and 15 MHz give 2, 20 and 16.67 MHz give 3. F1
  // is taken as the nominal frequency.
  TFHRSettings s;
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    s.Channel[i].F1 = enabled[i].first;
    s.Channel[i].F2 = enabled[i].second;
    s.Channel[i].Enabled = enabled[i].first != 0;
  }
  // Must come after the frequencies and flags are filled in, since the factors are derived from
  // them.
  s.UpdateFactors();
  return s;
}

// Both channels matter for uniform, but the values are given for channel 2 alone; channel 1 is
// delivered as zero, which no factor would alter.
struct TFHRCase {
  std::string name;
  std::vector<std::pair<double, double>> entries;
  bool uniform;
  // Phase differences of two channels as delivered and as stored.
  double delivered2;
  double stored2;
};

TEST_F(QMJStoreLines, FHRFactorsDividePhaseDifferencesOnlyWhenUniform) {
  // Uniform means the same factor and the same nominal frequency. Then 0.5 is stored as 0.5 / 2 =
  // 0.25; in the mixed cases the difference stays as delivered. With nothing enabled the set is
  // uniform with factor 1, and the division changes nothing.
  const std::vector<TFHRCase> cases = {
      {"factors 2 and 3", {{20e6, 15e6}, {20e6, 16666666.666666666}}, false, 0.5, 0.5},
      {"both factor 2", {{20e6, 15e6}, {20e6, 15e6}}, true, 0.5, 0.25},
      {"factor 2, other nominal", {{20e6, 15e6}, {30e6, 25e6}}, false, 0.5, 0.5},
      {"none enabled", {}, true, 0.5, 0.5},
  };
  for (const TFHRCase& c : cases) {
    // Puts the factors back to 1, so that no case inherits those of the one before.
    store->DeviceOpened();
    store->AddFHRData(FHR(c.entries));
    EXPECT_TRUE(store->GetFHRReceived());
    EXPECT_EQ(store->GetFHRUniform(), c.uniform) << c.name;
    ASSERT_TRUE(store->ExtractData(
        DataLine(kPhaseDiff1s, {"0.00000000000", fmt::format("{:.11f}", c.delivered2)}), 1000))
        << c.name;
    EXPECT_DOUBLE_EQ(PhaseToDouble(store->GetPhaseDiff(2)), c.stored2) << c.name;
  }
}

TEST_F(QMJStoreLines, FHRDataTakeFactorsAndNominalFrequenciesOnce) {
  // Channel 2 is a disabled gap between two enabled channels and must keep factor 1.
  const TFHRSettings settings = FHR({{20e6, 15e6}, {0, 0}, {10e6, 5e6}});
  EXPECT_TRUE(store->AddFHRData(settings));
  EXPECT_EQ(store->GetFHRFactor(1), 2.0L);
  EXPECT_EQ(store->GetFHRFactor(2), 1.0L);
  EXPECT_EQ(store->GetFHRFactor(3), 2.0L);
  // A channel outside the range gets the neutral factor instead of an error.
  EXPECT_EQ(store->GetFHRFactor(25), 1.0L);
  EXPECT_EQ(store->GetNom_Frequ(1), 20e6);
  EXPECT_EQ(store->GetNom_Frequ(3), 10e6);
  // The same settings again: nothing changes, no reset.
  store->SetNewHeader(kFrequency1s);
  ASSERT_TRUE(store->ExtractData(DataLine(kFrequency1s, {"20000.0"}), 1000));
  // The return value tells whether anything changed. Without a change there is no reset, so the
  // sample stored just before survives.
  EXPECT_FALSE(store->AddFHRData(settings));
  EXPECT_EQ(store->GetRingCount(hsNone), 1);
  // A channel switched off goes back to factor 1 and resets the store.
  EXPECT_TRUE(store->AddFHRData(FHR({{20e6, 15e6}})));
  EXPECT_EQ(store->GetFHRFactor(3), 1.0L);
  EXPECT_EQ(store->GetRingCount(hsNone), 0);

  const std::string log = Log();
  const std::string name = "TQMJ_DataManagement[1/False]";
  EXPECT_NE(log.find(name + ".AddFHRData QMJ-Channel 1, FHR-Factor=2"), std::string::npos);
  EXPECT_NE(log.find(name + ".AddFHRData QMJ-Channel 3, FHR-Factor=1.0"), std::string::npos);
  EXPECT_NE(log.find(name + ".AddFHRData changed -> reset"), std::string::npos);
  EXPECT_NE(log.find(name + ".EndUpdate Changes done -> react"), std::string::npos);

  // DeviceOpened: factors back to 1, FHR data to be received again.
  store->DeviceOpened();
  EXPECT_EQ(store->GetFHRFactor(1), 1.0L);
  EXPECT_FALSE(store->GetFHRReceived());
}

TEST_F(QMJStoreLines, FHRFactorScalesFrequencyAndPhaseAroundTheNominal) {
  store->AddFHRData(FHR({{10e6, 5e6}}));  // factor 2, nominal 10 MHz
  ASSERT_TRUE(store->ExtractData(DataLine(kFrequency1s, {"10000.002"}), 1000));
  // The deviation from nominal is divided, not the frequency itself: 10 MHz + 2 Hz with factor 2
  // becomes 10 MHz + 1 Hz.
  EXPECT_NEAR(store->GetFrequency(1), 10000001.0, 1e-6);

  // Phase mode at 1 ms, factor 2, nominal 20 MHz: a phase 10000 x n cycles
  // beyond the first (the 10 MHz grid) is the ideal phase of 20 MHz.
  store->AddFHRData(FHR({{20e6, 15e6}}));
  store->SetNewHeader(kPhase1ms);
  // A start value far from zero, which must drop out of the stored phase. The same holds for the
  // constant quarter cycle in the lines below.
  const int64_t start = 5'000'000;
  for (int64_t n = 0; n <= 3; ++n) {
    ASSERT_TRUE(store->ExtractData(PhaseLine(kPhase1ms, {P(start + 10000 * n, 0.25)}), 1000 + n)) << n;
  }
  // The first line after the header change set the references only.
  EXPECT_EQ(store->GetPhaseRes(1), TTavro_Phase{});
  EXPECT_EQ(store->GetLastPhase(1), store->TheoPhase(1));
  // One millisecond at 20 MHz is 20000 cycles. The expected 40000 cycles are the two intervals
  // from line n = 1, the first one stored, to line n = 3.
  EXPECT_EQ(store->GetLastPhase(1), P(40000, 0));
  EXPECT_NEAR(store->GetFrequency(1), 20e6, 1e-3);
}

TEST_F(QMJStoreLines, FirstPhaseIsTheZeroOffset) {
  store->SetNom_Frequ(1, 10e6);
  ASSERT_TRUE(store->ExtractData(PhaseLine(kPhase1s, {P(500, 0.125)}), 1000));
  // The first phase becomes the channel's zero offset, so its residual is zero by definition,
  // while the last phase keeps the value as delivered.
  EXPECT_EQ(store->GetPhaseRes(1), TTavro_Phase{});
  EXPECT_EQ(store->GetLastPhase(1), P(500, 0.125));
  EXPECT_TRUE(Logged("TQMJ_DataManagement[1/False].AddPhase PPhaseZeroOffset[1]=500.125"));
}

TEST_F(QMJStoreLines, NominalFrequencyRestartsRawDataAtOnceOrAtTheEndOfABracket) {
  // An interval of 10 lines, so the few lines fed here do not fill it and the index shows whether
  // the raw data were restarted.
  store->SetRawSettings(10, false);
  store->SetNewHeader(kRaw10ms);
  for (int64_t ms = 1; ms <= 3; ++ms) ASSERT_TRUE(store->ExtractRawData(RawLine(1, ms), ms));
  EXPECT_EQ(store->RawMsIndex(), 3);
  store->SetNom_Frequ(5, 0);  // nothing
  EXPECT_EQ(store->GetNom_Frequ(5), 0);
  EXPECT_EQ(store->RawMsIndex(), 3);
  store->SetNom_Frequ(1, 10e6);
  // Outside an update bracket the restart is immediate: the three lines collected so far are
  // discarded.
  EXPECT_EQ(store->RawMsIndex(), 0);
  EXPECT_EQ(store->GetUserNom_Frequ(1), 10e6);

  for (int64_t ms = 4; ms <= 5; ++ms) ASSERT_TRUE(store->ExtractRawData(RawLine(1, ms), ms));
  store->BeginUpdate();
  store->SetNom_Frequ(1, 5e6);
  // Inside the bracket the new frequency is set but the restart is held back, so the two lines
  // still count. EndUpdate then carries it out, and several changes can share one restart.
  EXPECT_EQ(store->RawMsIndex(), 2);
  store->EndUpdate();
  EXPECT_EQ(store->RawMsIndex(), 0);
}

TEST_F(QMJStoreLines, AverageModesAndTimeBase) {
  // In these modes the odd first hex digits 1, 3 and 5 are the averaging variants of phase,
  // frequency and phase difference.
  const std::vector<std::pair<uint16_t, bool>> modes = {{0x0900, false}, {0x1900, true},  {0x2900, false},
                                                        {0x3900, true},  {0x4900, false}, {0x5900, true}};
  for (const auto& [header, average] : modes) {
    store->SetNewHeader(header);
    EXPECT_EQ(store->IsAverageMode(), average) << header;
  }
  store->SetNewHeader(kRaw1ms);
  EXPECT_FALSE(store->IsAverageMode());
  // A raw header says nothing about averaging; there the second raw setting decides, even without
  // a new header.
  store->SetRawSettings(1, true);
  EXPECT_TRUE(store->IsAverageMode());

  ASSERT_TRUE(store->ExtractRawData(RawLine(2, 1), 1));
  EXPECT_EQ(store->GetChannelCount(), 2);
  // Changing the time base makes the stored values meaningless, so the store is reset, and with it
  // the two channels that the raw line had set.
  store->SetRef20MHz(true);
  EXPECT_TRUE(store->GetRef20MHz());
  EXPECT_EQ(store->GetChannelCount(), 0);  // reset
  EXPECT_TRUE(Logged("TQMJ_DataManagement[1/False].SetRef20MHz True"));
}

// ---- Raw lines ----

TEST_F(QMJStoreLines, RawIntervalGivesOneSampleOneLineLate) {
  store->SetRawSettings(10, false);
  store->SetNewHeader(kRaw10ms);
  store->SetNom_Frequ(1, 10e6);
  store->SetNom_Frequ(2, 10e6);
  // A failed ASSERT leaves just this lambda and not the test, so the checks after a feed still
  // run.
  auto feed = [&](int64_t from, int64_t to) {
    for (int64_t ms = from; ms <= to; ++ms) ASSERT_TRUE(store->ExtractRawData(RawLine(2, ms), ms)) << ms;
  };
  // Ten lines fill the first interval. Its result is written by the line after it, so the ring is
  // still empty here.
  feed(1, 10);
  EXPECT_EQ(store->GetChannelCount(), 2);
  EXPECT_EQ(store->GetRingCount(hsNone), 0);
  feed(11, 19);
  EXPECT_EQ(store->GetRingCount(hsNone), 0);
  // Line 11 wrote the interval that line 10 ended; line 20 completes it.
  feed(20, 20);
  EXPECT_EQ(store->GetRingCount(hsNone), 1);
  EXPECT_EQ(store->GetDeviceMsAt(0), 11);
  EXPECT_EQ(store->RingPhase(1, 0), P(100000, 0));
  feed(21, 40);
  EXPECT_EQ(store->GetRingCount(hsNone), 3);
  EXPECT_EQ(store->GetDeviceMsAt(1), 21);
  EXPECT_EQ(store->RingPhase(1, 1), P(200000, 0));
  // From the second sample on: the frequency of 100000 cycles in 10 ms.
  EXPECT_EQ(store->RingFrequency(1, 0), 0);
  EXPECT_DOUBLE_EQ(store->RingFrequency(1, 1), 10e6);
  EXPECT_DOUBLE_EQ(store->RingFrequency(2, 2), 10e6);
  EXPECT_NEAR(store->GetPhaseResNs(1), 0, 1e-9);

  // A data line with a raw header (no raw line) does not end an interval.
  EXPECT_EQ(store->RawMsIndex(), 0);
  ASSERT_TRUE(store->ExtractData("6300" + Field("1.0") + Field("1.0"), 40));
  EXPECT_EQ(store->GetRingCount(hsNone), 3);
  feed(41, 41);
  EXPECT_EQ(store->GetRingCount(hsNone), 3);
  EXPECT_EQ(store->GetDeviceMsAt(3), 41);

  // New raw settings restart the raw data but keep the channels: the cleared
  // outputs never become a sample.
  store->SetRawSettings(10, true);
  feed(42, 71);
  EXPECT_EQ(store->GetRingCount(hsNone), 5);
  for (int32_t i = 0; i < store->GetRingCount(hsNone); ++i) {
    EXPECT_NE(store->RingPhase(1, i), TTavro_Phase{}) << i;
    EXPECT_GT(store->GetDeviceMsAt(i), 0) << i;
  }
}

struct TRawCase {
  std::string name;
  std::string body;
  bool result;
  // A refused line leaves 0, because the store is reset before each case.
  int32_t channels;
  int32_t msIndex;  // of the raw data afterwards (raw interval 10 ms)
  std::vector<std::string> errors;
};

TEST_F(QMJStoreLines, RawLineRules) {
  // The three words differ, so a value read from the wrong place would be seen as such. The field
  // has the usual 16 characters.
  const std::string good = RawField(0x1000, 0x0010, 0x2710);
  std::string fields25;
  // 25 fields are 400 characters, one field above the limit of 384.
  for (int c = 0; c < 25; ++c) fields25 += good;
  const std::vector<TRawCase> cases = {
      {"two fields", good + good, true, 2, 1, {}},
      {"trailing blanks and a partial field", good + good + "  0001\r\n", true, 2, 1, {}},
      {"25 fields: truncated", fields25, true, 24, 1, {"31 Raw data too long! Truncated to 384 Bytes!"}},
      {"15 characters",
       good.substr(0, 15),
       false,
       0,
       0,
       {"31 Transfer error. Data lost: %6000" + good.substr(0, 15) + "%"}},
      {"no field", "", false, 0, 0, {"31 Transfer error. Data lost: %6000%"}},
      {"a word no hex",
       good + "  1000 00G0 2710",
       false,
       0,
       0,
       {"51 Internal Exception ExtractRawData(std::invalid_argument): '1000 00G0 2710' is no raw field of "
        "three hex "
        "words"}},
      {"words not apart",
       "  100000102710  " + good,
       false,
       0,
       0,
       {"51 Internal Exception ExtractRawData(std::invalid_argument): '100000102710  ' is no raw field of "
        "three hex "
        "words"}},
  };
  for (const TRawCase& c : cases) {
    store->Reset();
    store->SetRawSettings(10, false);
    store->SetNewHeader(kRaw10ms);
    // Cleared after the set-up calls, so that the list holds what the raw line itself caused.
    errors.clear();
    EXPECT_EQ(store->ExtractRawData("6000" + c.body, 1), c.result) << c.name;
    EXPECT_EQ(store->GetChannelCount(), c.channels) << c.name;
    // A refused line must not advance the index; otherwise the interval would end one line early
    // and cover the wrong time.
    EXPECT_EQ(store->RawMsIndex(), c.msIndex) << c.name;
    EXPECT_EQ(errors, c.errors) << c.name;
    if (!c.result) {
      // In one case the first field is valid and the second is not. Channel 1 must still be
      // untouched, so the whole line has to be read before anything is stored.
      EXPECT_EQ(store->RawPhase(1), TTavro_Phase{}) << c.name;
    }
  }
}

// Records just the two calls this test looks at; the rest of the link does nothing, as inherited
// from the null link.
class SpecialSampler : public TNullMultiSamplerLink {
 public:
  void BaseAddStringsSpecial(int32_t, bool, const TMultiSamplerStrings& strings) override {
    Special.push_back(strings);
  }
  void SetSessionSyncTime(int32_t, bool, const std::string& syncTime) override {
    SyncTimes.push_back(syncTime);
  }
  std::vector<TMultiSamplerStrings> Special;
  std::vector<std::string> SyncTimes;
};

TEST_F(QMJStoreLines, RawLinesReachTheSamplerOnceTheLogStringsAreOn) {
  auto sampler = std::make_shared<SpecialSampler>();
  // Replaces the link in use until now, so the calls go to this sampler and not to the fixture's
  // journal.
  SetMultiSamplerLink(sampler);
  store->SetSyncMarkDefault("0");
  // Bit 3 alone is set, and the raw text is expected in string 3 below.
  store->SetSamplerLogTypes(1u << 3);
  store->SetNewHeader(kRaw1ms);
  ASSERT_TRUE(store->ExtractRawData(RawLine(2, 99), 99));
  // The log type is selected, but without SetAddLogStrings nothing is sent.
  EXPECT_TRUE(sampler->Special.empty());

  store->SetAddLogStrings(true);
  store->SetDeviceTime("12:00:00", 0);
  ASSERT_TRUE(store->ExtractRawData(RawLine(2, 100), 100));
  ASSERT_TRUE(store->ExtractRawData(RawLine(2, 1000), 1000));
  ASSERT_EQ(sampler->Special.size(), 2u);
  // Each line: the interval sample (1 ms raw interval) and the raw strings,
  // both with the line's sync time.
  EXPECT_EQ(sampler->SyncTimes, (std::vector<std::string>{"0.1", "0.1", "1.0", "1.0"}));
  const TMultiSamplerStrings& s = sampler->Special[1];
  EXPECT_EQ(s[0], "1");
  // 1000 ms give 10,000,000 cycles; the remainder by 65536 is 38528, or 9680 in hex. The product
  // still fits an int.
  const std::string word = fmt::format("{:04X}", (10000 * 1000) % 65536);
  EXPECT_EQ(s[3], "  0000 0000 " + word + "  0000 0000 " + word);
  EXPECT_EQ(s[9], "12:00:00");
  // 100 ms is no whole second, so the first line keeps the default mark, while the line at 1000 ms
  // gets "1".
  EXPECT_EQ(sampler->Special[0][0], "0");
}

// ---- Device events ----

TEST_F(QMJStoreLines, DataLossTellsTheLogsWhyAndRestartsTheAllanDeviation) {
  // An empty reason means that no text is expected for the sampler. The codes must be compared in
  // full: 0x7F21 and 0x7FF21 stand for different reasons.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0x7F21, "device read error"},
      {0x7FF21, "device input data overrun"},
      {0x7FF22, "device raw data reception error"},
      {0x7FF24, "device transmit buffer overflow"},
      {0x7FF23, ""},
      {0x7F99, ""},
  };
  store->SetNom_Frequ(1, 10e6);
  for (const auto& [code, reason] : cases) {
    store->Reset();
    // Phases with a residual: the phase Allan deviation is fed.
    for (int n = 0; n < 3; ++n) {
      // One second at 10 MHz is 10,000,000 cycles, and the added 0.001 * n gives a residual that
      // grows from line to line.
      ASSERT_TRUE(store->ExtractData(PhaseLine(kPhase1s, {P(1000 + 10'000'000LL * n, 0.001 * n)}), 1000 * n));
    }
    // The flag must be clear beforehand, or the check after DataLoss would pass without showing
    // anything.
    ASSERT_FALSE(store->GetAllanIgnorePhase());
    scope.journal->Clear();
    store->DataLoss(code);
    if (reason.empty()) {
      EXPECT_TRUE(scope.Entries("UpdateSession").empty()) << code;
    } else {
      EXPECT_EQ(scope.Entries("UpdateSession"),
                std::vector<std::string>{"UpdateSession 1/main 5 Source B One or more lines lost due to " +
                                         reason});
    }
    // 0x7FF23 changes nothing.
    EXPECT_EQ(store->GetAllanIgnorePhase(), code != 0x7FF23) << code;
    // The three samples stay in the ring: a data loss is no reset.
    EXPECT_EQ(store->GetRingCount(hsNone), 3) << code;
  }
  EXPECT_TRUE(Logged("TQMJ_DataManagement[1/False].DataLoss header=7FF23"));
  EXPECT_TRUE(Logged("TQMJ_DataManagement[1/False].DataLoss header=7F21"));
}

TEST_F(QMJStoreLines, LossReSyncAndTimeStamps) {
  ASSERT_TRUE(store->ExtractData(DataLine(kFrequency1s, {"10000.0"}), 1000));
  store->CheckTimeStamp(15);
  // A call with 15 leaves no time stamp, one with 20 does. The stamp's index is 1, equal to the
  // number of samples stored so far; -1 means that there is none.
  EXPECT_EQ(store->GetTimeStampCount(), 0);
  EXPECT_EQ(store->GetTimeStampIndex(), -1);
  store->CheckTimeStamp(20);
  EXPECT_EQ(store->GetTimeStampCount(), 1);
  EXPECT_EQ(store->GetTimeStampIndex(), 1);

  scope.journal->Clear();
  store->ReSync("re sync text");
  EXPECT_EQ(scope.Entries("UpdateSession"), std::vector<std::string>{"UpdateSession 1/main 5 re sync text"});
  store->SetNewHeader(kPhase1s);
  // The new header sent an event 3, which must not stand in front of the events expected from
  // Lost.
  scope.journal->Clear();

  // Two losses in a row are not merged: each is counted and sends its own event 7.
  store->Lost();
  store->Lost();
  EXPECT_EQ(store->GetLostCount(), 2);
  EXPECT_EQ(scope.Entries("UpdateSession"),
            (std::vector<std::string>{"UpdateSession 1/main 7 ", "UpdateSession 1/main 7 "}));
  EXPECT_EQ(store->GetTimeStampCount(), 0);
  EXPECT_EQ(store->GetTimeStampIndex(), -1);
  EXPECT_TRUE(Logged("TQMJ_DataManagement[1/False].Lost: 2"));
  store->DeviceOpened();
  // Opening the device starts the count of losses afresh.
  EXPECT_EQ(store->GetLostCount(), 0);
}

TEST_F(QMJStoreLines, ClockAlarmDefinitionsOfTheStoresSession) {
  auto defs = std::make_shared<TClockAlarmDefs>();
  // The lookup is shared by all stores of the class and is asked with the store's session index.
  // It may answer with an empty pointer, as it does for session 2.
  TQMJ_DataManagement::SetClockAlarmDefsLookup(
      [defs](int32_t index) { return index == 1 ? defs : std::shared_ptr<TClockAlarmDefs>(); });
  TQMJ_DataManagement other(-1, 2, false);
  EXPECT_EQ(store->GetClockAlarmDefs(), defs);
  EXPECT_EQ(other.GetClockAlarmDefs(), nullptr);
  // Taken out again at the end, since a shared lookup would otherwise stay in force for the tests
  // that follow.
  TQMJ_DataManagement::SetClockAlarmDefsLookup(nullptr);
  EXPECT_EQ(store->GetClockAlarmDefs(), nullptr);
}

// ---- Lines of the simulator ----

class QMJStoreDemoData : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)GetClock();
    // Sources left from earlier tests are cleared before the simulator's creator is replaced by
    // one that the pacer drives step by step.
    Gathera_Finalize();
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, testing::PacedSimulatorCreator(pacer, 5));
  }
  void TearDown() override {
    // Sources are ended first, while the paced creator they came from is still registered.
    Gathera_Finalize();
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, {});
  }

  // Runs the simulator and hands every data line to the store; returns how
  // many the store took.
  int Run(int cycles) {
    pacer->Run(cycles);
    int taken = 0;
    // An upper bound, so that a source which keeps delivering cannot hold the test in this loop.
    for (int guard = 0; guard < 100000; ++guard) {
      std::string text;
      int64_t ms = -1;
      EXPECT_EQ(Multi_GetReportEx(id, text, ms), mrOk) << text;
      // An empty text is asked for once more, and the queue counts as drained after two empty
      // answers in a row. This second result is not checked for mrOk.
      if (text.empty()) Multi_GetReportEx(id, text, ms);
      if (text.empty()) break;
      int32_t reportId = 0;
      // Keeps lines whose first four characters read as a hex word below 0x6000, that is phase,
      // frequency and phase difference. Raw lines and device events are skipped.
      if (text.size() >= 4 && std::sscanf(text.substr(0, 4).c_str(), "%x", &reportId) == 1 &&
          reportId < 0x6000) {
        // Recorded before the store sees it, so refused lines are in the list as well, while the
        // return value counts the accepted ones.
        lines.push_back(text);
        if (store.ExtractData(text, ms)) ++taken;
      }
    }
    return taken;
  }
  void Send(char command) {
    // The call takes a string variable, and the failure message prints it as it stands after the
    // call.
    std::string cmd(1, command);
    ASSERT_EQ(Multi_SendCommand(id, cmd), mrOk) << cmd;
  }

  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
  int32_t id = -1;
  TQMJTestStore store{-1, 0};
  std::vector<std::string> lines;
};

TEST_F(QMJStoreDemoData, StoreValuesMatchTheSimulatedFrequencies) {
  ChainScope scope;
  id = Multi_CreateSource();
  std::string buffer = "DemoData";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, false), mrOk) << buffer;
  std::vector<std::string> errors;
  // The store belongs to the fixture and outlives this body, while errors does not, so nothing may
  // feed the store after the test body ends.
  store.SetOnError([&](int32_t code, int32_t, const std::string& text) {
    errors.push_back(std::to_string(code) + " " + text);
  });

  // 10 ms, phase mode: four channels of 10 MHz.
  Send('\x23');
  Run(1);
  // These cycles let the new mode settle; their lines are dropped below so that the last line
  // checked belongs to it.
  Run(20);
  lines.clear();
  const int phases = Run(100);
  // A few lines may be missing from 100 cycles, so 90 are enough. The ASSERT on lines guards the
  // back() calls that follow.
  ASSERT_GE(phases, 90);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(0, 4), "0300");
  // The header and four fields of 27 characters, 112 in total: the simulator keeps to the same
  // line format as the hand-made lines above.
  EXPECT_EQ(lines.back().size(), 4u + 4u * 27u) << lines.back();
  EXPECT_EQ(store.GetChannelCount(), 4);
  for (int32_t c = 1; c <= 4; ++c) {
    EXPECT_NEAR(store.GetFrequency(c), 10e6, 0.01) << c;
    // No nominal frequency was set, so the store has to derive it from the phases it received.
    EXPECT_NEAR(store.GetNom_Frequ(c), 10e6, 0.01) << c;
    EXPECT_LT(std::fabs(store.GetPhaseResNs(c)), 1.0) << c;
  }

  // Frequency mode: the values are the simulated frequencies in kHz.
  Send('\x42');
  Run(1);
  Run(100);
  // Cleared again, so that no phase line can stand in for the frequency lines.
  lines.clear();
  const int frequencies = Run(100);
  ASSERT_GE(frequencies, 90);
  EXPECT_EQ(lines.back().substr(0, 4), "2300");
  for (int32_t c = 1; c <= 4; ++c) EXPECT_NEAR(store.GetFrequency(c), 10e6, 0.01) << c;
  // The store took over the new header from the lines themselves; the test did not announce it
  // with SetNewHeader.
  EXPECT_EQ(store.GetHeaderWord(), 0x2300);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  Multi_CloseConnection(id);
}

}  // namespace
}  // namespace zrv
