// Running Allan deviation against a batch computation of the textbook
// non-overlapping estimator, and the rules of single samples: priming, zero
// values, decay, values that cannot be formed, scale factors and interval.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "data/App_VirtAllanData.h"

namespace zrv {
namespace {

constexpr int32_t kTauMax = 18;

using Series = std::vector<std::vector<double>>;  // [channel][sample]

// Feeds sample i of every channel as one AddData.
void Feed(TVirtAllanData& a, const Series& s, std::size_t from, std::size_t to) {
  std::vector<double> sample(s.size());
  for (std::size_t i = from; i < to; ++i) {
    for (std::size_t c = 0; c < s.size(); ++c) sample[c] = s[c][i];
    a.AddData(sample);
  }
}

void Feed(TVirtAllanData& a, const Series& s) {
  Feed(a, s, 0, s.empty() ? 0 : s[0].size());
}

// Batch ADEV of the whole series, long double throughout. Blocks and phase
// points are aligned to the end of each tau samples: block k holds samples
// (k-1)tau .. k tau - 1, phase point k is sample k tau - 1. Returns the
// deviation and the number of differences (0 when there are none).
struct Batch {
  double adev = 0;
  int64_t count = 0;
};

Batch BatchFrequency(const std::vector<double>& y, int64_t tau) {
  std::vector<long double> means;
  for (std::size_t k = 1; k * tau <= y.size(); ++k) {
    long double sum = 0;
    for (std::size_t i = (k - 1) * tau; i < k * tau; ++i) sum += y[i];
    means.push_back(sum / tau);
  }
  Batch b;
  long double sumSq = 0;
  for (std::size_t k = 1; k < means.size(); ++k) {
    const long double d = means[k] - means[k - 1];
    sumSq += d * d;
    ++b.count;
  }
  if (b.count > 0) b.adev = static_cast<double>(std::sqrt(0.5L * sumSq / b.count));
  return b;
}

// Phases in ps, interval in ms; the result is dimensionless (y).
Batch BatchPhase(const std::vector<double>& x, int64_t tau, int32_t intervalMs) {
  std::vector<long double> pts;
  for (std::size_t k = 1; k * tau <= x.size(); ++k) pts.push_back(x[k * tau - 1]);
  Batch b;
  long double sumSq = 0;
  for (std::size_t k = 2; k < pts.size(); ++k) {
    const long double d = pts[k] - 2 * pts[k - 1] + pts[k - 2];
    sumSq += d * d;
    ++b.count;
  }
  if (b.count > 0) {
    const long double tauSeconds = tau * intervalMs / 1000.0L;
    b.adev = static_cast<double>(std::sqrt(0.5L * sumSq / b.count) * 1e-12L / tauSeconds);
  }
  return b;
}

enum class Noise { WhitePhase, WhiteFrequency };

// Per channel: white phase noise in ps around an offset, or white frequency
// noise around an offset (relative frequency, or integrated to ps for the
// phase kinds). Channels differ in level so that a mixed-up channel shows.
Series MakeNoise(Noise noise, TMeasureType kind, int channels, std::size_t n, int32_t intervalMs,
                 uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  Series s(channels, std::vector<double>(n));
  for (int c = 0; c < channels; ++c) {
    const double level = 1.0 + c;
    double phase = 5000.0 * level;  // ps
    for (std::size_t i = 0; i < n; ++i) {
      if (noise == Noise::WhitePhase) {
        s[c][i] = 5000.0 * level + 3.0 * level * g(rng);
      } else {
        const double y = 1e-10 * level + 1e-11 * level * g(rng);
        phase += y * intervalMs * 1e9;  // ps gained in one interval
        s[c][i] = kind == TMeasureType::Freq ? y : phase;
      }
    }
  }
  return s;
}

struct BatchCase {
  const char* name;
  TMeasureType kind;
  Noise noise;
  int32_t intervalMs;
};

void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

class AllanBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(AllanBatch, MatchesBatchForEveryTauWithDifferences) {
  const BatchCase& p = GetParam();
  constexpr int kChannels = 3;
  constexpr std::size_t kSamples = 25000;
  const Series s = MakeNoise(p.noise, p.kind, kChannels, kSamples, p.intervalMs, 0x5eed);

  TVirtAllanData a(-1, kTauMax, p.kind);
  a.SetIntervalMs(p.intervalMs);
  Feed(a, s);

  ASSERT_EQ(a.RealCount(), kChannels);
  EXPECT_EQ(a.SampleCount(), static_cast<int64_t>(kSamples));
  int32_t lastWithValue = -1;
  for (int32_t t = 0; t <= kTauMax; ++t) {
    const int64_t tau = a.Taus()[t];
    for (int c = 0; c < kChannels; ++c) {
      const Batch b =
          p.kind == TMeasureType::Freq ? BatchFrequency(s[c], tau) : BatchPhase(s[c], tau, p.intervalMs);
      const double got = a.GetADEVValue(c, t);
      if (b.count == 0) {
        EXPECT_EQ(got, 0.0) << "tau " << tau;
        continue;
      }
      lastWithValue = t;
      EXPECT_NEAR(got, b.adev, 1e-9 * b.adev) << "channel " << c << " tau " << tau;
      if (c == 0) {
        ASSERT_LT(t, static_cast<int32_t>(a.GetTauCounts().size()));
        EXPECT_EQ(a.GetTauCounts()[t], b.count) << "tau " << tau;
      }
    }
  }
  EXPECT_EQ(a.LastTau(), lastWithValue);
  EXPECT_EQ(a.GetTauCounts().size(), static_cast<std::size_t>(lastWithValue + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AllanBatch,
    ::testing::Values(BatchCase{"FreqWhiteFM", TMeasureType::Freq, Noise::WhiteFrequency, 1000},
                      BatchCase{"PhaseResWhitePM", TMeasureType::PhaseRes, Noise::WhitePhase, 100},
                      BatchCase{"PhaseResWhiteFM", TMeasureType::PhaseRes, Noise::WhiteFrequency, 1000},
                      BatchCase{"PhaseDiffWhitePM", TMeasureType::PhaseDiff, Noise::WhitePhase, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- single samples ----

TEST(VirtAllanData, LadderIsOneTwoFiveToAMillion) {
  TVirtAllanData a(-1, kTauMax, TMeasureType::Freq);
  const std::vector<int32_t> expected{1,    2,    5,     10,    20,    50,     100,    200,    500,    1000,
                                      2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000};
  EXPECT_EQ(a.Taus(), expected);
  EXPECT_EQ(a.Name(), "TVirtAllanData-Freq");
  EXPECT_EQ(TVirtAllanData(-1, 2, TMeasureType::PhaseRes).Name(), "TVirtAllanData-PhaseRes");
  EXPECT_EQ(TVirtAllanData(-1, 2, TMeasureType::PhaseDiff).Name(), "TVirtAllanData-PhaseDiff");
  // A ladder beyond 32-bit multiples is cut where it still fits.
  TVirtAllanData big(-1, 40, TMeasureType::Freq);
  EXPECT_EQ(big.TauMax(), TVirtAllanData::MaxTauMax);
  EXPECT_EQ(big.Taus().back(), 1000000000);
  EXPECT_EQ(TVirtAllanData(-1, -3, TMeasureType::Freq).Taus().size(), 1u);
}

TEST(VirtAllanData, FrequencyFirstSamplePrimesThePair) {
  TVirtAllanData a(-1, kTauMax, TMeasureType::Freq);
  EXPECT_EQ(a.RealCount(), -1);
  a.AddData(std::vector<double>{1.0});
  EXPECT_EQ(a.RealCount(), 1);
  EXPECT_EQ(a.LastTau(), -1);
  EXPECT_FALSE(a.IsUpdated(0));
  EXPECT_TRUE(a.GetTauCounts().empty());
  a.AddData(std::vector<double>{3.0});
  EXPECT_EQ(a.LastTau(), 0);
  EXPECT_TRUE(a.IsUpdated(0));
  EXPECT_FALSE(a.IsUpdated(1));
  EXPECT_DOUBLE_EQ(a.GetADEVValue(0, 0), std::sqrt(2.0));
  EXPECT_EQ(a.GetTauCounts(), std::vector<int64_t>{1});
}

TEST(VirtAllanData, PhaseNeedsThreePointsPerTau) {
  TVirtAllanData a(-1, kTauMax, TMeasureType::PhaseRes);
  a.SetIntervalMs(1000);
  const std::vector<double> x{10, 13, 20, 25, 27, 40};
  for (int i = 0; i < 6; ++i) {
    a.AddData(std::vector<double>{x[i]});
    // Tau 1 first at the third sample, tau 2 at the sixth.
    EXPECT_EQ(a.LastTau(), i < 2 ? -1 : i < 5 ? 0 : 1) << "sample " << i + 1;
  }
  // Tau 2: points 13, 25, 40 -> d = 3.
  EXPECT_DOUBLE_EQ(a.GetADEVValue(0, 1), std::sqrt(4.5) * 1e-12 / 2.0);
  EXPECT_EQ(a.GetTauCounts(), (std::vector<int64_t>{4, 1}));
}

TEST(VirtAllanData, ConstantInputGivesZeroDeviation) {
  for (TMeasureType kind : {TMeasureType::Freq, TMeasureType::PhaseRes}) {
    TVirtAllanData a(-1, kTauMax, kind);
    a.SetIntervalMs(1000);
    for (int i = 0; i < 60; ++i) a.AddData(std::vector<double>{7.5, -2.0});
    EXPECT_EQ(a.LastTau(), 4);  // tau 20: three blocks or phase points
    for (int c = 0; c < 2; ++c) {
      for (int32_t t = 0; t <= a.LastTau(); ++t) {
        EXPECT_EQ(a.GetADEVValue(c, t), 0.0);
        EXPECT_EQ(a.GetLogADEV(c, t), 0.0);
        EXPECT_EQ(a.GetADEVMax(c, t), 0.0);
      }
    }
    EXPECT_GT(a.GetTauCounts()[0], 0);
  }
}

TEST(VirtAllanData, ZeroAsPreviousValueSkipsTheTau) {
  // Frequency: a previous block mean of exactly 0 counts as none.
  TVirtAllanData f(-1, 0, TMeasureType::Freq);
  for (double y : {0.0, 1.0}) f.AddData(std::vector<double>{y});
  EXPECT_EQ(f.LastTau(), -1);
  f.AddData(std::vector<double>{3.0});
  EXPECT_EQ(f.GetTauCounts(), std::vector<int64_t>{1});
  EXPECT_DOUBLE_EQ(f.GetADEVValue(0, 0), std::sqrt(2.0));

  // Phase: only an oldest point of 0 skips; a 0 in the middle is a value.
  TVirtAllanData p(-1, 0, TMeasureType::PhaseRes);
  p.SetIntervalMs(1000);
  for (double x : {5.0, 0.0, 7.0}) p.AddData(std::vector<double>{x});
  EXPECT_EQ(p.GetTauCounts(), std::vector<int64_t>{1});  // d = 12
  EXPECT_DOUBLE_EQ(p.GetADEVValue(0, 0), std::sqrt(72.0) * 1e-12);
  p.AddData(std::vector<double>{9.0});  // oldest is 0
  EXPECT_FALSE(p.IsUpdated(0));
  EXPECT_EQ(p.GetTauCounts(), std::vector<int64_t>{1});
  p.AddData(std::vector<double>{11.0});  // 7, 9, 11: d = 0
  EXPECT_EQ(p.GetTauCounts(), std::vector<int64_t>{2});
  EXPECT_DOUBLE_EQ(p.GetADEVValue(0, 0), 6e-12);  // mean of 144 and 0
}

// Frequency tau 1 on integer values: first `first` differences of
// magnitude 1 (q = 1), then `second` differences of magnitude 3 (q = 9).
// Returns the mean of the squared differences, 2 ADEV^2.
double MeanAfter(TVirtAllanData& a, int first, int second, int decayAfterFirst = -1) {
  double y = 10;
  a.AddData(std::vector<double>{y});
  for (int i = 0; i < first; ++i) {
    y = y == 10 ? 11 : 10;
    a.AddData(std::vector<double>{y});
  }
  if (decayAfterFirst >= 0) a.SetDecayConst(decayAfterFirst);
  for (int i = 0; i < second; ++i) {
    y = y >= 10 ? y - 3 : y + 3;
    a.AddData(std::vector<double>{y});
  }
  const double adev = a.GetADEVValue(0, 0);
  return 2 * adev * adev;
}

TEST(VirtAllanData, DecayForgetsExponentially) {
  for (int k : {0, 1, 5, 30}) {
    TVirtAllanData plain(-1, 0, TMeasureType::Freq);
    EXPECT_NEAR(MeanAfter(plain, 11, k), (11.0 + 9.0 * k) / (11 + k), 1e-12) << k;

    TVirtAllanData decay(-1, 0, TMeasureType::Freq);
    decay.SetDecayConst(10);
    EXPECT_EQ(decay.DecayConst(), 10);
    // 11 differences fill the mean; then each new one enters with 1/11.
    EXPECT_NEAR(MeanAfter(decay, 11, k), 9.0 - 8.0 * std::pow(10.0 / 11.0, k), 1e-12) << k;
  }
}

TEST(VirtAllanData, DecayLoweredDuringARunTakesEffectAtOnce) {
  TVirtAllanData a(-1, 0, TMeasureType::Freq);
  EXPECT_NEAR(MeanAfter(a, 200, 5, 10), 9.0 - 8.0 * std::pow(10.0 / 11.0, 5), 1e-12);
  a.SetDecayConst(-4);
  EXPECT_EQ(a.DecayConst(), 0);
}

TEST(VirtAllanData, ValueThatCannotBeFormedDoesNotPoisonTheMean) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TVirtAllanData f(-1, 0, TMeasureType::Freq);
  for (double y : {10.0, 11.0, nan, 10.0, 11.0}) f.AddData(std::vector<double>{y});
  // Differences 1 and 1 entered; the two touching the NaN did not.
  EXPECT_EQ(f.GetTauCounts(), std::vector<int64_t>{2});
  EXPECT_DOUBLE_EQ(f.GetADEVValue(0, 0), std::sqrt(0.5));

  TVirtAllanData p(-1, 0, TMeasureType::PhaseRes);
  p.SetIntervalMs(1000);
  for (double x : {1.0, 2.0, 4.0, nan, 1.0, 2.0, 4.0}) p.AddData(std::vector<double>{x});
  EXPECT_EQ(p.GetTauCounts(), std::vector<int64_t>{2});
  EXPECT_DOUBLE_EQ(p.GetADEVValue(0, 0), std::sqrt(0.5) * 1e-12);
  EXPECT_FALSE(std::isnan(p.GetADEVMax(0, 0)));
}

TEST(VirtAllanData, ScaleFactorsDivideTheDeviation) {
  TChannelValues factors;
  factors.fill(1.0);
  factors[0] = 4.0;
  factors[1] = 0.0;  // not usable: 1
  factors[2] = -2.0;
  TVirtAllanData a(-1, 0, TMeasureType::Freq);
  a.SetFactors(factors);
  EXPECT_EQ(a.Factors()[1], 0.0);  // kept as given
  a.AddData(std::vector<double>{1, 1, 1});
  a.AddData(std::vector<double>{3, 3, 3});
  EXPECT_DOUBLE_EQ(a.GetADEVValue(0, 0), std::sqrt(2.0) / 4);
  EXPECT_DOUBLE_EQ(a.GetADEVValue(1, 0), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(a.GetADEVValue(2, 0), std::sqrt(2.0) / 2);
}

TEST(VirtAllanData, PhaseWithoutIntervalGivesNoValueUntilItIsKnown) {
  TVirtAllanData a(-1, 0, TMeasureType::PhaseDiff);
  for (double x : {1.0, 2.0, 4.0, 7.0}) a.AddData(std::vector<double>{x});
  EXPECT_EQ(a.LastTau(), -1);
  EXPECT_EQ(a.GetADEVValue(0, 0), 0.0);
  a.SetIntervalMs(10);
  a.AddData(std::vector<double>{11.0});  // third difference of 1: the mean held all three
  EXPECT_EQ(a.LastTau(), 0);
  EXPECT_DOUBLE_EQ(a.GetADEVValue(0, 0), std::sqrt(0.5) * 1e-12 / 0.01);
}

TEST(VirtAllanData, OutOfRangeReadsGiveZero) {
  TVirtAllanData a(-1, 2, TMeasureType::Freq);
  EXPECT_EQ(a.GetADEVValue(0, 0), 0.0);
  EXPECT_EQ(a.GetADEVValues(1), TDoubleArray(3, 0.0));
  for (double y : {1.0, 2.0, 1.0}) a.AddData(std::vector<double>{y, y});
  EXPECT_EQ(a.GetADEVValue(-1, 0), 0.0);
  EXPECT_EQ(a.GetADEVValue(2, 0), 0.0);
  EXPECT_EQ(a.GetADEVValue(0, 3), 0.0);
  EXPECT_EQ(a.GetADEVValue(0, -1), 0.0);
  EXPECT_EQ(a.GetADEVValues(0), TDoubleArray(3, 0.0));
  EXPECT_EQ(a.GetLogADEVValues(3), TDoubleArray(3, 0.0));
  EXPECT_TRUE(std::isnan(a.GetADEVMin(5, 0)));
  const TDoubleArray v = a.GetADEVValues(2);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_DOUBLE_EQ(v[0], std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(a.GetLogADEVValues(2)[0], std::log10(std::sqrt(0.5)));
}

}  // namespace
}  // namespace zrv
