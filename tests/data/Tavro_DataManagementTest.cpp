// The counter store's arithmetic: residual against the ideal phase, frequency
// from successive phases with its clamp, smoothing and the automatic nominal
// frequency, phase differences, nominal-frequency changes and the Allan
// restarts they cause, resets and device events.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "data/TavroStoreTestSupport.h"
#include "foundation/LogTestSupport.h"

namespace zrv {
namespace {

using testing::ExpectValue;
using testing::HeaderWord;
using testing::kRate1ms;
using testing::kRate1s;
using testing::P;
using testing::TTestStore;

// Drives a TTestStore one report at a time and checks its getters against phases and frequencies
// worked out by hand. Order matters: the header gives the interval, the first phase becomes the
// zero, and frequencies and residuals follow from later samples. PhaseSequenceTest runs a table of
// short sequences, while NominalFrequencyTest starts from a store whose Allan calculation already
// has values, so that a restart can be seen as their loss. Other tests build what they need
// themselves, and TRecordingLink collects the events a store sends to the global link.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A phase n intervals on from start, with whole cycles that wrap like the
// counter's register.
TTavro_Phase Wrapped(int64_t start, uint64_t add, double fraction) {
  // The sum is formed unsigned because signed overflow is undefined in C++, while unsigned
  // arithmetic wraps as the register does.
  return P(static_cast<int64_t>(static_cast<uint64_t>(start) + add), fraction);
}

struct TPhaseCase {
  const char* Name;
  double Nominal;
  // The three vectors run in step. The loop goes by the length of this one, so the other two must
  // not be shorter.
  std::vector<TTavro_Phase> Phases;  // channel 1, one per sample
  std::vector<double> Frequency;     // Hz after each sample
  std::vector<double> ResidualPs;    // newest residual ring value
};

class PhaseSequenceTest : public ::testing::TestWithParam<TPhaseCase> {};

TEST_P(PhaseSequenceTest, FrequencyAndResidualPerSample) {
  const TPhaseCase& c = GetParam();
  TTestStore store;
  store.SetNom_Frequ(1, c.Nominal);
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  for (std::size_t k = 0; k < c.Phases.size(); ++k) {
    store.PhaseSample({c.Phases[k]});
    const std::string what = std::string(c.Name) + " sample " + std::to_string(k + 1);
    ExpectValue(c.Frequency[k], store.GetFrequency(1), 1e-6, what + " frequency");
    const TDoubleArray residual = store.GetLastTheoPhaseDiff(false);
    ASSERT_EQ(residual.size(), 1u) << what;
    ExpectValue(c.ResidualPs[k], residual[0], 1e-3, what + " residual");
    // A nominal frequency set by the caller must survive the measured one: in the case held at
    // 4000 Hz it stays 5000.
    EXPECT_EQ(store.GetNom_Frequ(1), c.Nominal) << what;
    // A NaN phase is left out because NaN compares unequal even to itself.
    if (!std::isnan(c.Phases[k].Fraction)) {
      EXPECT_EQ(store.GetPhaseDiff(1), TTavro_Phase{}) << what << ": channel 1 has no difference";
    }
  }
}

// One interval of 10,000,000 cycles passes the largest int64 value and lands on INT64_MIN +
// 4,999,999. The second phase is therefore negative, yet the step must still come out as
// 10,000,000.
const int64_t kNearTop = INT64_MAX - 5'000'000;

// Half a cycle: 20,001,000.75 - 10,001,000.25 gives 10,000,000.5 Hz once, while the residual stays
// at 0.5 / 1e7 s = 50,000 ps. The clamp holds the frequency but not the residual: 3999 cycles
// against an ideal 5000 are -1001 / 5000 s. After a NaN phase the residual recovers with the next
// sample, as it is measured from the zero offset, but the frequency needs one sample more, because
// its step starts from the NaN.
INSTANTIATE_TEST_SUITE_P(
    Table, PhaseSequenceTest,
    ::testing::Values(
        TPhaseCase{"steady",
                   1e7,
                   {P(1000, 0.25), P(10'001'000, 0.25), P(20'001'000, 0.25)},
                   {0, 1e7, 1e7},
                   {0, 0, 0}},
        TPhaseCase{"phase step of half a cycle",
                   1e7,
                   {P(1000, 0.25), P(10'001'000, 0.25), P(20'001'000, 0.75), P(30'001'000, 0.75)},
                   {0, 1e7, 1e7 + 0.5, 1e7},
                   {0, 0, 50'000, 50'000}},
        TPhaseCase{
            "fraction carries into the whole cycles",
            10'000'000.4,
            {P(100, 0.7), P(10'000'101, 0.1), P(20'000'101, 0.5), P(30'000'101, 0.9), P(40'000'102, 0.3)},
            {0, 10'000'000.4, 10'000'000.4, 10'000'000.4, 10'000'000.4},
            {0, 0, 0, 0, 0}},
        TPhaseCase{"whole cycles wrap past 2^63",
                   1e7,
                   {P(kNearTop, 0.5), Wrapped(kNearTop, 10'000'000, 0.5), Wrapped(kNearTop, 20'000'000, 0.5)},
                   {0, 1e7, 1e7},
                   {0, 0, 0}},
        TPhaseCase{"3999 Hz is held at 4000 Hz",
                   5000,
                   {P(10, 0), P(4009, 0)},
                   {0, 4000},
                   {0, -1001.0 / 5000 * 1e12}},
        TPhaseCase{"2e8 Hz is held at 131072000 Hz",
                   1e8,
                   {P(10, 0), P(200'000'010, 0)},
                   {0, 131'072'000},
                   {0, 1e12}},
        TPhaseCase{"a phase that is no number",
                   1e7,
                   {P(1000, 0.25), P(10'001'000, kNaN), P(20'001'000, 0.25), P(30'001'000, 0.25)},
                   {0, kNaN, kNaN, 1e7},
                   {0, kNaN, 0, 0}}),
    [](const ::testing::TestParamInfo<TPhaseCase>& info) { return "Case" + std::to_string(info.index); });

TEST(TavroDataManagement, FirstPhaseTakesZeroOffsetAndSuppressesFrequency) {
  testing::TempFolder dir;
  const std::string logName = dir.File("store.log");
  const int32_t logId = CreateLogger();
  LogSetFile(logId, logName, false);
  {
    // The second argument is the store's index, which appears in the brackets of the log lines
    // checked below.
    TTestStore store(logId, 1);
    store.BaseSetHeader(HeaderWord(0, kRate1s));
    store.PhaseSample({P(500, 0.125), P(700, 0.5)});
    EXPECT_EQ(store.GetFrequency(1), 0);
    EXPECT_EQ(store.GetFrequency(2), 0);
    EXPECT_EQ(store.GetPhaseDiff(2), TTavro_Phase{});
    EXPECT_EQ(store.GetPhaseDiffPrev(2), TTavro_Phase{});
    EXPECT_EQ(store.GetChannelCount(), 2);
    EXPECT_EQ(store.GetRingCount(hsNone), 1);
    // No nominal frequency: no residual either.
    EXPECT_EQ(store.GetPhaseResNs(1), 0);
    // The same missing residual shows in two ways: the newest value reads 0, while the ring holds
    // NaN.
    EXPECT_TRUE(std::isnan(store.GetTheoPhaseDiffValue(false, 1, 0)));
  }
  LogSetFile(logId, "", false);
  const std::string log = testing::ReadText(logName);
  EXPECT_NE(log.find("TTavro_DataManagement[1/False].TavroAddPhase PPhaseZeroOffset[1]=500.125"),
            std::string::npos);
  EXPECT_NE(log.find("TTavro_DataManagement[1/False].SuppressFirstFrequency[2] = false"), std::string::npos);
}

TEST(TavroDataManagement, FirstSmoothedFrequencyBecomesNominal) {
  TTestStore store;
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  store.PhaseSample({P(1000, 0)});
  EXPECT_EQ(store.GetNom_Frequ(1), 0);
  store.PhaseSample({P(10'001'000, 0)});
  // The first step, 10,001,000 - 1000 cycles in 1 s, seeds the smoothed value directly. Averaging
  // it in from 0 by one twentieth would give 500,000 Hz.
  EXPECT_EQ(store.GetFrequGltt(1), 1e7);
  EXPECT_EQ(store.GetNom_Frequ(1), 1e7);
  EXPECT_EQ(store.GetUserNom_Frequ(1), 0) << "taken automatically, not set by the user";
  EXPECT_EQ(store.GetFrequencyRelative(1), 0);
  // The residual restarts: the next phase is the new zero.
  store.PhaseSample({P(20'001'000, 0.5)});
  // Without the restart, the half cycle in this sample would show as a residual of 0.5.
  EXPECT_EQ(store.GetPhaseRes(1), TTavro_Phase{});
  EXPECT_EQ(store.GetFrequency(1), 1e7 + 0.5);
  // Smoothing moves one twentieth of the way to the new value: 0.5 / 20 = 0.025 Hz.
  EXPECT_DOUBLE_EQ(store.GetFrequGltt(1), 1e7 + 0.5 / 20);
  store.PhaseSample({P(30'001'000, 0.5)});
  EXPECT_NEAR(store.GetPhaseResNs(1), 0, 1e-9);
  EXPECT_DOUBLE_EQ(store.GetFrequencyRelative(1), 0.0);
}

TEST(TavroDataManagement, NaNFrequencyNeverEntersSmoothingOrNominal) {
  TTestStore store;
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  store.PhaseSample({P(1000, 0.25)});
  store.PhaseSample({P(10'001'000, kNaN)});
  store.PhaseSample({P(20'001'000, 0.25)});  // its step starts from the NaN phase
  EXPECT_TRUE(std::isnan(store.GetFrequency(1)));
  // A NaN let into the running average would never leave it, since each new value builds on the
  // last. Both values therefore stay at 0 until there is a step between two real phases.
  EXPECT_EQ(store.GetFrequGltt(1), 0);
  EXPECT_EQ(store.GetNom_Frequ(1), 0);
  store.PhaseSample({P(30'001'000, 0.25)});
  EXPECT_EQ(store.GetNom_Frequ(1), 1e7);
  EXPECT_EQ(store.GetFrequGltt(1), 1e7);

  TTestStore frequencies;
  frequencies.BaseSetHeader(HeaderWord(2, kRate1s));
  frequencies.FrequencySample({1e7});
  frequencies.FrequencySample({kNaN});
  EXPECT_EQ(frequencies.GetFrequGltt(1), 1e7);
  EXPECT_TRUE(std::isnan(frequencies.GetFrequencyRelative(1)));
  frequencies.FrequencySample({1e7 + 20});
  // The average goes on from 1e7 as if the NaN had not come: 20 / 20 = 1 Hz more. The relative
  // value uses the nominal 1e7, not the average, and so gives the full 20 / 1e7.
  EXPECT_DOUBLE_EQ(frequencies.GetFrequGltt(1), 1e7 + 1);
  EXPECT_DOUBLE_EQ(frequencies.GetFrequencyRelative(1), 20 / 1e7);
}

TEST(TavroDataManagement, NoIntervalGivesNoFrequencyUntilAValidHeader) {
  TTestStore store;
  store.BaseSetHeader(testing::kNoRateHeader);
  store.PhaseSample({P(1000, 0)});
  store.PhaseSample({P(2000, 0)});
  store.PhaseSample({P(3000, 0)});
  EXPECT_EQ(store.GetIntervalMs(), 0);
  // Without an interval a step of 1000 cycles cannot be turned into Hz, so the result is NaN, and
  // NaN is not taken as nominal.
  EXPECT_TRUE(std::isnan(store.GetFrequency(1)));
  EXPECT_EQ(store.GetNom_Frequ(1), 0);

  store.BaseSetHeader(HeaderWord(0, kRate1s));  // a changed header resets the store
  store.PhaseSample({P(1000, 0)});
  store.PhaseSample({P(11'000, 0)});
  EXPECT_EQ(store.GetIntervalMs(), 1000);
  // 11,000 - 1000 cycles in 1 s. This lies above the lower limit of 4000 Hz, so the clamp leaves
  // it alone, and the phases from before the new header have no part in it.
  EXPECT_EQ(store.GetFrequency(1), 10'000);
  EXPECT_EQ(store.GetNom_Frequ(1), 10'000);
}

TEST(TavroDataManagement, ResidualKeepsPrecisionAfter1e8Values) {
  // 10 000 000.5 Hz at 1 ms: 10 000.0005 cycles per interval, which no double
  // holds exactly; after 10^8 intervals a double product would be off by
  // about 1e-4 cycles (10 ps).
  TTestStore store;
  store.SetNom_Frequ(1, 10'000'000.5);
  store.BaseSetHeader(HeaderWord(0, kRate1ms));
  store.PhaseSample({P(77, 0.0)});
  // Jumps the count close to 10^8 instead of feeding that many samples. It is one short because
  // the next sample adds 1.
  store.SetValueCount(1, 100'000'000.0L - 1);
  store.PhaseSample({P(77 + 1'000'000'050'000, 0.0)});  // 10^8 x 10 000.0005
  EXPECT_EQ(store.ValueCount(1), 100'000'000.0L);
  EXPECT_NEAR(PhaseToDouble(store.GetPhaseRes(1)), 0, 1e-6);
  // One more interval adds 10,000.0005 cycles, so the ideal phase is 60,000 cycles and a fraction
  // of 0.0005 beyond 10^12. That small fraction must survive beside the large whole part.
  store.PhaseSample({P(77 + 1'000'000'060'000, 0.0005)});
  EXPECT_NEAR(PhaseToDouble(store.GetPhaseRes(1)), 0, 1e-6);
  EXPECT_NEAR(store.GetPhaseResNs(1), 0, 1e-4);
  // The ideal phase counts from the first sample, so the starting value 77 is not in it.
  EXPECT_EQ(store.GetTheoPhase(1).Whole, 1'000'000'060'000);
  EXPECT_NEAR(store.GetTheoPhase(1).Fraction, 0.0005, 1e-7);
}

TEST(TavroDataManagement, IdealPhaseWholeOrWithFraction) {
  TTestStore store;
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  store.SetNom_Frequ(1, 1e7);
  store.SetNom_Frequ(2, 2.5);
  store.PhaseSample({P(1, 0), P(1, 0)});  // the interval is taken
  // With a count of 3 at 1 s, 1e7 Hz gives 30,000,000 cycles and no fraction, while 2.5 Hz gives
  // 7.5, split into 7 and 0.5.
  store.SetValueCount(1, 3);
  store.SetValueCount(2, 3);
  EXPECT_EQ(store.GetTheoPhase(1), P(30'000'000, 0));
  EXPECT_EQ(store.GetTheoPhase(2).Whole, 7);
  EXPECT_NEAR(store.GetTheoPhase(2).Fraction, 0.5, 1e-12);
  EXPECT_EQ(store.GetTheoPhase10MHz(1), P(30'000'000, 0));
  EXPECT_EQ(store.GetTheoPhase(0), TTavro_Phase{});
}

TEST(TavroDataManagement, ZeroOffsetNeedsAWholePart) {
  TTestStore store;
  store.SetNom_Frequ(1, 1e7);
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  // A phase whose whole part is 0 is not kept as offset, so the next sample is taken as zero in
  // its turn. The first to stay is 5.5. Measured from it, the last sample is at 20,000,000.25,
  // which is 0.25 more than two intervals of 1e7.
  store.PhaseSample({P(0, 0.25)});
  store.PhaseSample({P(0, 0.5)});
  EXPECT_EQ(store.GetPhaseRes(1), TTavro_Phase{}) << "taken as zero again";
  store.PhaseSample({P(5, 0.5)});
  EXPECT_EQ(store.GetPhaseRes(1), TTavro_Phase{});
  store.PhaseSample({P(10'000'005, 0.5)});
  EXPECT_EQ(store.GetPhaseRes(1), TTavro_Phase{});
  store.PhaseSample({P(20'000'005, 0.75)});
  EXPECT_NEAR(PhaseToDouble(store.GetPhaseRes(1)), 0.25, 1e-12);
}

TEST(TavroDataManagement, PhaseDifferencesStartAtZeroAfterAReference) {
  TTestStore store;
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  // This sample sets the references: 150.5 cycles from channel 1 to 2, 300.25 from 1 to 3 and
  // 149.75 from 2 to 3.
  store.PhaseSample({P(100, 0), P(250, 0.5), P(400, 0.25)});
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(PhaseToDouble(store.GetPhaseDiff(c)), 0) << c;
  store.PhaseSample({P(10'000'100, 0), P(10'000'250, 0.75), P(10'000'400, 0.0)});
  // Channel 2 is now 150.75 from channel 1, against 150.5. Channel 3 is 300 from channel 1,
  // against 300.25, and 149.25 from channel 2, against 149.75, hence -0.25 and -0.5.
  EXPECT_DOUBLE_EQ(PhaseToDouble(store.GetPhaseDiff(2)), 0.25);
  EXPECT_DOUBLE_EQ(PhaseToDouble(store.GetPhaseDiff(3)), -0.25);
  EXPECT_DOUBLE_EQ(PhaseToDouble(store.GetPhaseDiffPrev(3)), -0.5);
  EXPECT_EQ(PhaseToDouble(store.GetPhaseDiff(1)), 0);
  const double frequency = store.GetFrequency(2);

  // New references with the next sample; its frequency keeps the old value.
  store.IgnoreFirstPhase();
  store.PhaseSample({P(20'000'100, 0), P(20'000'251, 0.0), P(20'000'400, 0.0)});
  EXPECT_EQ(PhaseToDouble(store.GetPhaseDiff(2)), 0);
  EXPECT_EQ(PhaseToDouble(store.GetPhaseDiffPrev(3)), 0);
  EXPECT_EQ(store.GetFrequency(2), frequency);
  store.PhaseSample({P(30'000'100, 0), P(30'000'251, 0.5), P(30'000'400, 0.0)});
  // Channel 2 is 151.5 from channel 1, measured against the new reference of 151 and not the old
  // 150.5.
  EXPECT_DOUBLE_EQ(PhaseToDouble(store.GetPhaseDiff(2)), 0.5);
  EXPECT_DOUBLE_EQ(store.GetFrequency(2), 1e7 + 0.5);
}

TEST(TavroDataManagement, DevicePhaseDifferences) {
  TTestStore store;
  store.BaseSetHeader(HeaderWord(4, kRate1s));
  // In mode 4 the device delivers finished differences. They are stored as they come, with no
  // reference subtracted from the first sample.
  store.PhaseDiffSample({P(0, 0.25), P(1, 0.5), P(0, -0.25)});
  EXPECT_EQ(store.GetPhaseDiff(2), P(1, 0.5));
  EXPECT_EQ(store.GetPhaseDiffPrev(1), TTavro_Phase{});
  // The difference to the previous channel is formed from neighbouring values: 1.5 - 0.25 = 1.25
  // and -0.25 - 1.5 = -1.75. Channel 1 has no neighbour before it and stays at zero.
  EXPECT_DOUBLE_EQ(PhaseToDouble(store.GetPhaseDiffPrev(2)), 1.25);
  EXPECT_DOUBLE_EQ(PhaseToDouble(store.GetPhaseDiffPrev(3)), -1.75);
  EXPECT_EQ(store.GetFrequency(1), 0) << "no frequency from differences";
  store.AddPhaseDifferenceFromDouble(1, 2.5);
  EXPECT_EQ(store.GetPhaseDiff(1), P(2, 0.5));
}

// ---- Nominal frequencies and the Allan restart ----

class NominalFrequencyTest : public ::testing::Test {
 protected:
  // Steady 10 MHz on two channels until every Allan kind has values.
  void SetUp() override {
    store.SetNom_Frequ(1, 1e7);
    store.SetNom_Frequ(2, 1e7);
    store.BaseSetHeader(HeaderWord(0, kRate1s));
    for (int k = 0; k < 8; ++k) {
      // The jitter is added to one channel and taken from the other, so the phase difference
      // varies as well as the two phases.
      const double jitter = (k % 3) * 0.001;
      store.PhaseSample({P(100 + k * 10'000'000LL, 0.1 + jitter), P(200 + k * 10'000'000LL, 0.2 - jitter)});
    }
    ASSERT_TRUE(Fed());
  }
  // True when the three kinds each have a first tau other than 0. False therefore means that at
  // least one kind has no values, not that all of them are empty.
  bool Fed() {
    for (auto kind : {TMeasureType::Freq, TMeasureType::PhaseRes, TMeasureType::PhaseDiff}) {
      const auto taus = store.GetAllanTaus(kind);
      if (taus.empty() || taus[0] == 0) return false;
    }
    return true;
  }
  TTestStore store;
};

TEST_F(NominalFrequencyTest, ChangedValueRestartsAllanAtOnce) {
  store.SetNom_Frequ(1, 0);  // ignored
  store.SetNom_Frequ(25, 5e6);
  store.SetNom_Frequ(1, kNaN);
  store.SetNom_Frequ(1, 1e7);  // unchanged
  // A frequency of 0, a channel past the last one, a NaN and an unchanged value must each leave
  // the collected values alone.
  EXPECT_TRUE(Fed());
  EXPECT_EQ(store.GetNom_Frequ(1), 1e7);
  store.SetNom_Frequ(1, 5e6);
  EXPECT_FALSE(Fed());
  EXPECT_TRUE(store.GetAllanIgnorePhase());
  EXPECT_TRUE(store.GetAllanIgnoreFrequ());
  EXPECT_EQ(store.GetAllanStartTime(), "");
  EXPECT_EQ(store.GetUserNom_Frequ(1), 5e6);
}

TEST_F(NominalFrequencyTest, ChangesInsideABracketRestartOnceAtTheEnd) {
  EXPECT_NE(store.GetAllanStartTime(), "");
  store.BeginUpdate();
  store.BeginUpdate();
  // Changes are held back while a bracket is open. Brackets nest, so the single restart comes with
  // the outermost EndUpdate, and a BeginUpdate without its partner would keep it pending.
  store.SetNom_Frequ(1, 5e6);
  store.SetNom_Frequ(2, 5e6);
  store.EndUpdate();
  EXPECT_TRUE(Fed()) << "inner end: still pending";
  store.EndUpdate();
  EXPECT_FALSE(Fed());
  // Feeding starts again: phase kinds after the zero residual, frequency later.
  for (int k = 8; k < 14; ++k)
    store.PhaseSample({P(100 + k * 10'000'000LL, 0.1), P(200 + k * 10'000'000LL, 0.2)});
  // The six samples carry on the phase ramp from k = 8, which is enough to clear the flag that the
  // restart had set.
  EXPECT_FALSE(store.GetAllanIgnorePhase());
}

TEST_F(NominalFrequencyTest, ScaleFactorsRestartOnlyWhenChanged) {
  TChannelValues factors = store.GetAllanScaleFactors();
  // Writing back equal factors must not cost the collected values, so a caller may set them again
  // without checking first.
  store.SetAllanScaleFactors(factors);
  EXPECT_TRUE(Fed());
  factors[1] = 2;
  store.SetAllanScaleFactors(factors);
  EXPECT_FALSE(Fed());
  EXPECT_EQ(store.GetAllanScaleFactors()[1], 2);
  store.SetAllanDecay(7);
  EXPECT_EQ(store.GetAllanDecay(), 7);
}

TEST_F(NominalFrequencyTest, ResetKeepsNominalAndSmoothedFrequency) {
  // Kept for comparison, because Reset clears rings, interval and newest frequency but leaves the
  // nominal and smoothed frequencies.
  const double smoothed = store.GetFrequGltt(1);
  store.SetDeviceMs(1234);
  store.Reset();
  EXPECT_EQ(store.GetRingCount(hsNone), 0);
  EXPECT_EQ(store.GetChannelCount(), 0);
  EXPECT_EQ(store.GetDeviceMsAt(store.GetWriteIndex(hsNone)), -1);
  // -1 means that no interval has been taken, unlike the 0 that a header without a rate gives.
  EXPECT_EQ(store.GetIntervalMs(), -1);
  EXPECT_FALSE(Fed());
  EXPECT_EQ(store.GetNom_Frequ(1), 1e7);
  EXPECT_EQ(store.GetFrequGltt(1), smoothed);
  EXPECT_EQ(store.GetFrequency(1), 0);
}

// ---- Device events ----

class TRecordingLink : public TNullMultiSamplerLink {
 public:
  void UpdateSession(int32_t sessionIndex, bool stringClass, int32_t event,
                     const std::string& text) override {
    // Packs a call into one string so that a test can compare it whole: session 2, false and event
    // 5 become 2/0:5: followed by the text.
    events.push_back(std::to_string(sessionIndex) + "/" + (stringClass ? "1" : "0") + ":" +
                     std::to_string(event) + ":" + text);
  }
  std::vector<std::string> events;
};

TEST(TavroDataManagement, BufferClearedResetsAndReportsLostLines) {
  auto link = std::make_shared<TRecordingLink>();
  // The link is shared by the whole process. It is replaced by nullptr at the end, or events of
  // later tests would still land in this recorder.
  SetMultiSamplerLink(link);
  TTestStore store(-1, 2);
  int resets = 0;
  store.SetOnReset([&](int32_t, TDataManagement*) { ++resets; });
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  store.PhaseSample({P(1, 0)});
  // Both codes reset the store and call the handler. This one does so silently, while 0x7F23 also
  // sends event 5 through the link.
  store.BufferCleared(0x7F22);
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(link->events.empty());
  store.PhaseSample({P(1, 0)});
  store.BufferCleared(0x7F23);
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(link->events,
            std::vector<std::string>{"2/0:5:Source C One or more lines lost due to receive buffer overflow"});
  store.PhaseSample({P(1, 0)});
  store.DeviceOpened();
  EXPECT_EQ(resets, 3);
  SetMultiSamplerLink(nullptr);
}

TEST(TavroDataManagement, IgnoredReportDoesNotAdvance) {
  TTestStore store;
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  store.PhaseSample({P(1, 0)});
  // The flag swallows one report and is then used up: the second phase leaves the count at 1, and
  // the third is stored as usual.
  store.SetIgnoreFirstPhaseFlag();
  store.PhaseSample({P(2, 0)});
  EXPECT_EQ(store.GetRingCount(hsNone), 1);
  store.PhaseSample({P(3, 0)});
  EXPECT_EQ(store.GetRingCount(hsNone), 2);
}

// Every channel and index of a ring set is a cell of its own, whatever order
// they are stored in; a fresh set holds zeros.
TEST(TavroRingSetTest, KeepsEveryChannelAndIndexApart) {
  using TRingSet = TTavro_DataManagement::TRingSet<TTavro_Phase>;
  // One more than the number of channels, because a column is addressed by the channel number
  // itself, which leaves column 0 beside the numbered ones.
  constexpr std::size_t kChannels = TTavro_DataManagement::kMaxChannels + 1;
  constexpr std::size_t kSize = TTavro_DataManagement::kRingSize;
  auto ring = std::make_unique<TRingSet>();
  EXPECT_EQ((*ring)[kChannels - 1][kSize - 1], TTavro_Phase{});
  // The whole set is written before it is read, so two cells sharing storage would show as a wrong
  // value. c * kSize + i differs for each cell: with 2048 cells a channel, channel 0 ends at 2047
  // and channel 1 starts at 2048.
  for (std::size_t c = 0; c < kChannels; ++c)
    for (std::size_t i = 0; i < kSize; ++i)
      (*ring)[c][i] = {static_cast<int64_t>(c * kSize + i), static_cast<double>(c) / 32};
  const TRingSet& read = *ring;
  for (std::size_t c = 0; c < kChannels; ++c) {
    const auto column = read[c];
    for (std::size_t i = 0; i < kSize; ++i) {
      ASSERT_EQ(column[i].Whole, static_cast<int64_t>(c * kSize + i));
      // Dividing by 32 is exact in binary, so the fractions can be compared for equality.
      ASSERT_EQ(column[i].Fraction, static_cast<double>(c) / 32);
    }
  }
}

}  // namespace
}  // namespace zrv
