// The raw-data store on raw word streams generated here from a known signal:
// counter wraps in 16- and 17-bit mode, the single-precision interpolation,
// the frequency of the 1 ms step and its limits, zero offset and residual,
// the FHR rescaling, interval outputs with and without averaging, and the
// differences between channels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "data/Tavro_RawData.h"
#include "foundation/LogUnit.h"

namespace zrv {
namespace {

long double Value(const TTavro_Phase& p) {
  return PhaseToExtended(p);
}

// The words a counter sends for a signal of frequency F (Hz) whose phase at
// millisecond 0 is Phase0 cycles: the count of the next edge after the
// millisecond mark, and the time from the mark to that edge in time-base
// ticks as whole ticks (T2) minus the interpolator's part (T1).
struct TSignal {
  double F = 10e6;
  bool Ref20 = false;
  bool Mode17 = false;
  long double Phase0 = 0.3L;

  // The interpolator's step (1/8192 of a 10 MHz tick, 1/4096 of a 20 MHz
  // tick: 12.2 ps) in cycles: a phase is exact to half of it.
  double Quantum() const { return F / (Ref20 ? 2e7 * 4096 : 1e7 * 8192); }

  long double PhaseAt(int64_t ms) const { return Phase0 + static_cast<long double>(F) * ms / 1000.0L; }

  std::array<int32_t, 3> Words(int64_t ms) const {
    const long double phi = PhaseAt(ms);
    const long double count = std::ceil(phi);
    const long double tickHz = Ref20 ? 2e7L : 1e7L;
    const long double d = (count - phi) / static_cast<long double>(F) * tickHz;
    const auto ticks = static_cast<int32_t>(std::ceil(d));
    const auto fine = static_cast<int32_t>(std::llround((ticks - d) * (Ref20 ? 4096.0L : 8192.0L)));
    const auto c = static_cast<int64_t>(count);
    int32_t t2 = ticks;
    if (Mode17) t2 |= 0x8000 | static_cast<int32_t>(((c >> 16) & 1) << 13);
    return {fine, t2, static_cast<int32_t>(c & 0xFFFF)};
  }
};

class RawDataTest : public ::testing::Test {
 protected:
  void SetUp() override { raw.SetRawMs(1); }

  // One line of channel 1 (and channel 2 when given) at millisecond ms.
  void Feed(const TSignal& s1, int64_t ms, const TSignal* s2 = nullptr) {
    const auto w = s1.Words(ms);
    raw.Calculate(1, w[0], w[1], w[2]);
    if (s2) {
      const auto v = s2->Words(ms);
      raw.Calculate(2, v[0], v[1], v[2]);
    }
    raw.NextIndex();
  }

  TTavro_RawData raw{CreateLogger()};
};

// ---- Counts and wraps ----

TEST_F(RawDataTest, SixteenBitCountsWrapAt65536AndAnEqualCountIsAWrap) {
  raw.Calculate(1, 0, 0, 65000);
  EXPECT_EQ(raw.GetPhase(1), (TTavro_Phase{65000, 0.0}));
  raw.Calculate(1, 0, 0, 100);
  EXPECT_EQ(raw.GetPhase(1).Whole, 65536 + 100);
  raw.Calculate(1, 0, 0, 100);
  EXPECT_EQ(raw.GetPhase(1).Whole, 2 * 65536 + 100);
  EXPECT_EQ(raw.GetRawString(1), "  0000 0000 0064");
  EXPECT_FALSE(raw.GetMode17Bit());
}

TEST_F(RawDataTest, Bit15OfTheGroupsFirstChannelSwitchesTheGroupTo17BitCounts) {
  // Channel 1 announces 17 bits; channel 2 carries bit 16 of its count in bit 13 of T2.
  raw.Calculate(1, 0, 0x8000, 10);
  raw.Calculate(2, 0, 0x2000, 65000);
  EXPECT_TRUE(raw.GetMode17Bit());
  EXPECT_EQ(raw.GetPhase(2).Whole, 65536 + 65000);
  raw.NextIndex();
  raw.Calculate(1, 0, 0x8000, 20);
  raw.Calculate(2, 0, 0, 100);
  EXPECT_EQ(raw.GetPhase(2).Whole, 131072 + 100) << "one wrap of the 17-bit counter";
  EXPECT_EQ(raw.GetRawString(2), "  0000 0000 0064");
  // The next group's first channel without bit 15 goes back to 16 bits.
  raw.Calculate(5, 0, 0x2000, 7);
  EXPECT_FALSE(raw.GetMode17Bit());
  EXPECT_EQ(raw.GetPhase(5).Whole, 7);
}

// ---- Interpolation ----

TEST_F(RawDataTest, InterpolationIsComputedInSinglePrecision) {
  // 8191 - 1/8192 (or - 1/4096) is no float: it rounds to 8191, while a
  // double would keep 8190.99987... The phase must use the float.
  for (const bool ref20 : {false, true}) {
    SCOPED_TRACE(ref20 ? "20 MHz" : "10 MHz");
    TTavro_RawData r(CreateLogger());
    r.SetRawMs(1);
    r.SetRef20MHz(ref20);
    r.Calculate(1, 0, 0, 10);
    r.Calculate(1, 0, 0, 20);
    ASSERT_EQ(r.GetFrequency(1), 10000.0);
    r.Calculate(1, 1, 8191, 30);
    const double divisor = ref20 ? 2e7 : 1e7;
    const double asFloat = 30.0 - static_cast<double>(8191.0f) * 10000.0 / divisor;
    const double asDouble = 30.0 - (8191.0 - (ref20 ? 0x1p-12 : 0x1p-13)) * 10000.0 / divisor;
    ASSERT_NE(PhaseMake(0, asFloat), PhaseMake(0, asDouble)) << "the case must tell the two apart";
    EXPECT_EQ(r.GetPhase(1), PhaseMake(0, asFloat));
  }
}

// ---- Frequency, zero offset and residual ----

TEST_F(RawDataTest, AfterAResetFrequencyComesWithTheSecondSampleAndTheOffsetWithTheThird) {
  const TSignal signal{10e6 + 0.5, false, false, 0.3L};
  Feed(signal, 0);
  EXPECT_EQ(raw.GetFrequency(1), 0.0);
  Feed(signal, 1);
  EXPECT_NE(raw.GetFrequency(1), 0.0);
  Feed(signal, 2);
  EXPECT_EQ(raw.GetResidual(1), TTavro_Phase{}) << "the zero offset is taken here";
}

struct SignalCase {
  const char* name;
  TSignal signal;
  double nominal;
};

TEST_F(RawDataTest, GeneratedSignalsGiveFrequencyAndResidual) {
  const std::vector<SignalCase> cases = {
      {"10MHz", {10e6 + 0.5, false, false, 0.3L}, 10e6},
      {"10MHzOn20MHzReference", {10e6 - 0.25, true, false, 0.7L}, 10e6},
      {"5MHz", {5e6 + 0.1, false, false, 0.05L}, 5e6},
      {"100MHz17Bit", {100e6 + 2.0, false, true, 0.4L}, 100e6},
      {"NonIntegralNominal", {10000500.0 + 0.5, false, false, 0.9L}, 10000500.0},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTavro_RawData r(CreateLogger());
    r.SetRawMs(1);
    r.SetRef20MHz(c.signal.Ref20);
    r.SetNom_Frequ(1, c.nominal);
    EXPECT_EQ(r.GetTheoNomFreqPerInterval(1), static_cast<long double>(c.nominal / 1000.0));
    // The first samples interpolate with a frequency not yet known (0, then
    // steps of whole counts), so phases settle from ms 4 and frequencies from
    // ms 5. The zero offset, taken at ms 2, keeps the error of its sample:
    // residuals are compared from ms 5 on.
    long double residual5 = 0;
    for (int64_t ms = 0; ms < 200; ++ms) {
      const auto w = c.signal.Words(ms);
      r.Calculate(1, w[0], w[1], w[2]);
      r.NextIndex();
      if (ms < 5) continue;
      // Errors come only from the interpolator's step.
      const double q = c.signal.Quantum() * 1.01;
      EXPECT_NEAR(r.GetFrequency(1), c.signal.F, 2 * q * 1000) << "ms " << ms;
      EXPECT_NEAR(static_cast<double>(Value(r.GetPhase(1)) - c.signal.PhaseAt(ms)),
                  static_cast<double>(-std::floor(c.signal.Phase0)), q)
          << "ms " << ms;
      if (ms == 5) residual5 = Value(r.GetResidual(1));
      // The residual is the drift against the nominal frequency.
      const long double drift = (c.signal.F - c.nominal) * static_cast<long double>(ms - 5) / 1000.0L;
      EXPECT_NEAR(static_cast<double>(Value(r.GetResidual(1)) - residual5), static_cast<double>(drift), 2 * q)
          << "ms " << ms;
    }
  }
}

TEST_F(RawDataTest, FrequencyStepIsLimitedOnlyWithoutFhr) {
  struct Case {
    long double factor;
    int64_t step;
    double expected;
  };
  for (const Case& c : {Case{1.0L, 200000, 131072000.0}, Case{1.0L, 1, 4000.0}, Case{1.0L, 10000, 1e7},
                        Case{2.0L, 200000, 2e8}, Case{2.0L, 1, 1000.0}}) {
    TTavro_RawData r(CreateLogger());
    r.SetRawMs(1);
    r.SetFHRFactor(1, c.factor);
    r.AddPhase(1, {5, 0.0});
    EXPECT_EQ(r.GetFrequency(1), 0.0);
    r.AddPhase(1, {5 + c.step, 0.0});
    EXPECT_EQ(r.GetFrequency(1), c.expected)
        << "factor " << static_cast<double>(c.factor) << " step " << c.step;
  }
}

TEST_F(RawDataTest, FhrFactorRescalesTheResidualAndRebuildsThePhase) {
  const TSignal signal{10e6 + 1.0, false, false, 0.3L};
  raw.SetNom_Frequ(1, 10e6);
  raw.SetFHRFactor(1, 2.0L);
  for (int64_t ms = 0; ms < 50; ++ms) Feed(signal, ms);
  // 47 ms after the offset: 0.047 cycles of drift at the 10 MHz grid, halved.
  const long double n = 47;
  const double q = signal.Quantum() * 1.01;
  EXPECT_NEAR(static_cast<double>(Value(raw.GetResidual(1))), 0.0235, q);
  EXPECT_NEAR(static_cast<double>(Value(raw.GetPhase(1)) - n * 10000.0L), 0.0235, q);
  EXPECT_NEAR(raw.GetFrequency(1), 10e6 + 0.5, 2 * q * 1000) << "the rebuilt phase's step, not limited";
}

// ---- Interval outputs ----

TEST_F(RawDataTest, IntervalOutputIsTheLastPhaseOrTheMean) {
  const TSignal signal{10e6 + 0.5, false, false, 0.3L};
  for (const bool avg : {false, true}) {
    SCOPED_TRACE(avg ? "mean" : "last");
    TTavro_RawData r(CreateLogger());
    r.SetRawMs(10);
    r.SetRawAvg(avg);
    r.SetNom_Frequ(1, 10e6);
    long double sumPhase = 0, sumResidual = 0;
    int64_t ms = 0;
    for (; ms < 20; ++ms) {  // two intervals, the first with the offset
      const auto w = signal.Words(ms);
      r.Calculate(1, w[0], w[1], w[2]);
      if (ms >= 10) {
        sumPhase += Value(r.GetPhase(1));
        sumResidual += Value(r.GetResidual(1));
      }
      EXPECT_EQ(r.IsPhaseValid(), ms % 10 == 0) << "before NextIndex of ms " << ms;
      r.NextIndex();
    }
    EXPECT_TRUE(r.IsPhaseValid());
    if (avg) {
      EXPECT_NEAR(static_cast<double>(Value(r.GetOutPhase(1)) - sumPhase / 10), 0.0, 1e-6);
      EXPECT_NEAR(static_cast<double>(Value(r.GetOutResidual(1)) - sumResidual / 10), 0.0, 1e-9);
    } else {
      EXPECT_EQ(r.GetOutPhase(1), r.GetPhase(1));
      EXPECT_EQ(r.GetOutResidual(1), r.GetResidual(1));
    }
  }
}

TEST_F(RawDataTest, DifferencesUseTheCurrentOutputsOfTheLowerChannels) {
  const TSignal a{10e6, false, false, 0.25L};
  const TSignal b{10e6, false, false, 0.75L};
  raw.SetRawMs(5);
  for (int64_t ms = 0; ms < 10; ++ms) Feed(a, ms, &b);
  const long double expected = Value(raw.GetOutPhase(2)) - Value(raw.GetOutPhase(1));
  EXPECT_NEAR(static_cast<double>(Value(raw.GetPhaseDiff(2))), static_cast<double>(expected), 1e-9);
  EXPECT_NEAR(static_cast<double>(Value(raw.GetPhaseDiff(2))), 0.5, 1e-6);
  EXPECT_EQ(raw.GetPhasePrevDiff(2), raw.GetPhaseDiff(2));
  EXPECT_EQ(raw.GetPhaseDiff(1), TTavro_Phase{});
  EXPECT_EQ(raw.GetPhasePrevDiff(1), TTavro_Phase{});
}

// ---- State ----

TEST_F(RawDataTest, ResetKeepsTheSettingsAndClearsTheState) {
  raw.SetRawMs(10);
  raw.SetRawAvg(true);
  raw.SetRef20MHz(true);
  raw.SetNom_Frequ(3, 10e6);
  raw.SetFHRFactor(3, 1.5L);
  raw.Calculate(1, 0, 0x8000, 65000);
  raw.Calculate(3, 1, 2, 3);
  raw.NextIndex();
  raw.Reset();
  EXPECT_EQ(raw.GetRawMs(), 10);
  EXPECT_TRUE(raw.GetRawAvg());
  EXPECT_TRUE(raw.GetRef20MHz());
  EXPECT_EQ(raw.GetNom_Frequ(3), 10e6);
  EXPECT_EQ(raw.GetFHRFactor(3), 1.5L);
  EXPECT_FALSE(raw.GetMode17Bit());
  EXPECT_EQ(raw.GetMsIndex(), 0);
  EXPECT_EQ(raw.GetRawString(3), "");
  EXPECT_EQ(raw.GetPhase(1), TTavro_Phase{});
  raw.Calculate(1, 0, 0, 65000);
  EXPECT_EQ(raw.GetPhase(1).Whole, 65000) << "no wrap remembered from before";
}

TEST_F(RawDataTest, ChannelsOutsideOneToTwentyFourAndARawIntervalOfZeroAreHarmless) {
  for (const int32_t ch : {0, -1, 25, 1000}) {
    raw.Calculate(ch, 1, 2, 3);
    raw.AddPhase(ch, {1, 0.5});
    raw.SetNom_Frequ(ch, 10e6);
    raw.SetFHRFactor(ch, 2.0L);
    EXPECT_EQ(raw.GetRawString(ch), "");
    EXPECT_EQ(raw.GetFrequency(ch), 0.0);
    EXPECT_EQ(raw.GetOutPhase(ch), TTavro_Phase{});
    EXPECT_EQ(raw.GetNom_Frequ(ch), 0.0);
  }
  // An absurd nominal frequency (from a hand-edited settings file) gives
  // absurd residuals, but no overflow.
  raw.SetNom_Frequ(2, 1e300);
  raw.SetNom_Frequ(3, NAN);
  for (int k = 0; k < 4; ++k) {
    raw.Calculate(2, 0, 1, k * 1000);
    raw.Calculate(3, 0, 1, k * 1000);
  }
  raw.SetRawMs(0);
  EXPECT_EQ(raw.GetRawMs(), 1);
  for (int k = 0; k < 3; ++k) {
    raw.AddPhase(1, {k * 10000, 0.0});
    raw.NextIndex();
    EXPECT_TRUE(raw.IsPhaseValid());
  }
  EXPECT_EQ(raw.GetOutPhase(1), (TTavro_Phase{20000, 0.0}));
}

}  // namespace
}  // namespace zrv
