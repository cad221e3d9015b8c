// Running Allan deviation: run minimum and maximum, the persisted envelope,
// restarts, channel-count changes, plot scales, tau captions and debug lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "data/App_VirtAllanData.h"
#include "foundation/LogTestSupport.h"

namespace zrv {
namespace {

constexpr int32_t kTauMax = 18;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool Same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// The run minimum, maximum and envelope folded literally: after every sample,
// every tau up to LastTau of every channel, in tau order, an envelope entry
// appended when the list holds exactly t entries; only deviations above 0
// widen it.
class Expected {
 public:
  explicit Expected(int channels) : min_(channels), max_(channels), env_(channels) {
    for (int c = 0; c < channels; ++c) ResetMinMax(c);
  }
  void ResetMinMax(int c) {
    min_[c].assign(kTauMax + 1, kNaN);
    max_[c].assign(kTauMax + 1, kNaN);
  }
  void ResetPersist(int c) { env_[c].clear(); }
  void Fold(const TVirtAllanData& a) {
    for (std::size_t c = 0; c < env_.size(); ++c) {
      for (int32_t t = 0; t <= a.LastTau(); ++t) {
        const double v = a.GetADEVValue(c, t);
        if (std::isnan(min_[c][t]) || v < min_[c][t]) min_[c][t] = v;
        if (std::isnan(max_[c][t]) || v > max_[c][t]) max_[c][t] = v;
        if (static_cast<int32_t>(env_[c].size()) == t) env_[c].emplace_back(t);
        // A deviation of 0 has no logarithm and stays out of the envelope.
        if (static_cast<int32_t>(env_[c].size()) > t && v > 0) env_[c][t].AddValue(std::log10(v));
      }
    }
  }
  void Check(const TVirtAllanData& a, int sample) const {
    for (std::size_t c = 0; c < env_.size(); ++c) {
      for (int32_t t = 0; t <= kTauMax; ++t) {
        EXPECT_TRUE(Same(a.GetADEVMin(c, t), min_[c][t])) << "sample " << sample << " c " << c << " t " << t;
        EXPECT_TRUE(Same(a.GetADEVMax(c, t), max_[c][t])) << "sample " << sample << " c " << c << " t " << t;
      }
      const std::vector<TAllanPersistEntry> got = a.GetPersistEntries(c + 1);
      // Entries up to the first tau without a value.
      std::size_t want = 0;
      while (want < std::min<std::size_t>(env_[c].size(), a.LastTau() + 1) && !std::isnan(env_[c][want].Max))
        ++want;
      ASSERT_EQ(got.size(), want) << "sample " << sample << " c " << c;
      for (std::size_t t = 0; t < got.size(); ++t) {
        EXPECT_EQ(got[t].Index, static_cast<int32_t>(t));
        EXPECT_DOUBLE_EQ(got[t].Min, env_[c][t].Min) << "sample " << sample << " c " << c << " t " << t;
        EXPECT_DOUBLE_EQ(got[t].Max, env_[c][t].Max) << "sample " << sample << " c " << c << " t " << t;
      }
    }
  }

 private:
  std::vector<std::vector<double>> min_, max_;
  std::vector<std::vector<TAllanPersistEntry>> env_;
};

// Channel 0: white noise whose level swings, so deviations rise and fall.
// Channel 1: exactly 0 for a while, so its taus up to LastTau count as 0.
TEST(VirtAllanDataEnvelope, FollowsEveryDeviationAcrossResets) {
  TVirtAllanData a(-1, kTauMax, TMeasureType::Freq);
  Expected e(2);
  std::mt19937_64 rng(42);
  std::normal_distribution<double> g(0.0, 1.0);
  for (int i = 1; i <= 1500; ++i) {
    const double level = 1e-11 * (2.0 + std::sin(i / 90.0));
    const double y0 = 1e-10 + level * g(rng);
    const double y1 = i < 140 ? 0.0 : -3e-10 + level * g(rng);
    a.AddData(std::vector<double>{y0, y1});
    e.Fold(a);
    if (i == 500) {
      a.BaseResetMinimumMaximum(0);
      e.ResetMinMax(0);
      EXPECT_TRUE(std::isnan(a.GetADEVMin(0, 0)));
      EXPECT_FALSE(a.GetPersistEntries(1).empty());  // the envelope outlives it
    }
    if (i == 800) {
      a.BaseResetPersist(1);
      e.ResetPersist(1);
      EXPECT_TRUE(a.GetPersistEntries(2).empty());
      EXPECT_FALSE(a.GetPersistEntries(1).empty());
    }
    if (i == 1200) {
      a.BaseResetPersist(-1);
      e.ResetPersist(0);
      e.ResetPersist(1);
    }
    e.Check(a, i);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(a.LastTau(), 8);           // tau 500: three blocks
  EXPECT_EQ(a.GetADEVMin(1, 0), 0.0);  // zeros before channel 1 had a value
}

TEST(VirtAllanData, ResetRestartsTheCalculationButKeepsTheSettings) {
  TChannelValues factors;
  factors.fill(2.0);
  std::mt19937_64 rng(7);
  std::normal_distribution<double> g(1000.0, 5.0);
  auto configure = [&](TVirtAllanData& x) {
    x.SetIntervalMs(10);
    x.SetDecayConst(5);
    x.SetFactors(factors);
  };
  TVirtAllanData a(-1, kTauMax, TMeasureType::PhaseRes);
  configure(a);
  for (int i = 0; i < 300; ++i) a.AddData(std::vector<double>{g(rng), g(rng)});
  ASSERT_GT(a.LastTau(), 3);

  a.BaseReset();
  EXPECT_EQ(a.LastTau(), -1);
  EXPECT_EQ(a.SampleCount(), 0);
  EXPECT_TRUE(a.GetTauCounts().empty());
  EXPECT_EQ(a.GetADEVValues(1), TDoubleArray(kTauMax + 1, 0.0));
  EXPECT_TRUE(std::isnan(a.GetADEVMax(1, 0)));
  EXPECT_TRUE(a.GetPersistEntries(1).empty());
  EXPECT_EQ(a.RealCount(), 2);
  EXPECT_EQ(a.IntervalMs(), 10);
  EXPECT_EQ(a.DecayConst(), 5);
  EXPECT_EQ(a.Factors(), factors);
  EXPECT_EQ(a.GetTauLabels(0, 10), "");

  // Afterwards it computes exactly what a new object computes.
  TVirtAllanData b(-1, kTauMax, TMeasureType::PhaseRes);
  configure(b);
  for (int i = 0; i < 300; ++i) {
    const std::vector<double> sample{g(rng), g(rng)};
    a.AddData(sample);
    b.AddData(sample);
  }
  EXPECT_EQ(a.GetTauCounts(), b.GetTauCounts());
  for (int ch = 1; ch <= 2; ++ch) {
    EXPECT_EQ(a.GetADEVValues(ch), b.GetADEVValues(ch));
    const auto pa = a.GetPersistEntries(ch);
    const auto pb = b.GetPersistEntries(ch);
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t t = 0; t < pa.size(); ++t) {
      EXPECT_EQ(pa[t].Min, pb[t].Min);
      EXPECT_EQ(pa[t].Max, pb[t].Max);
    }
  }
}

TEST(VirtAllanData, ChannelCountFollowsTheSamples) {
  TVirtAllanData a(-1, kTauMax, TMeasureType::Freq);
  for (double y : {1.0, 2.0, 1.0}) a.AddData(std::vector<double>{y, y});
  EXPECT_EQ(a.RealCount(), 2);
  EXPECT_EQ(a.SampleCount(), 3);

  // An empty sample is no sample, and the same count changes nothing.
  a.AddData(std::vector<double>{});
  a.SetChannelCount(2);
  EXPECT_EQ(a.SampleCount(), 3);
  EXPECT_EQ(a.GetTauCounts(), std::vector<int64_t>{2});

  // A channel more: the object grows and restarts, the new channel is computed.
  for (double y : {1.0, 3.0}) a.AddData(std::vector<double>{y, y, y});
  EXPECT_EQ(a.RealCount(), 3);
  EXPECT_EQ(a.SampleCount(), 2);
  EXPECT_EQ(a.GetTauCounts(), std::vector<int64_t>{1});
  EXPECT_DOUBLE_EQ(a.GetADEVValue(2, 0), std::sqrt(2.0));
  EXPECT_EQ(a.GetPersistEntries(3).size(), 1u);

  // Channels removed are no longer fed nor reported.
  a.AddData(std::vector<double>{5.0});
  EXPECT_EQ(a.RealCount(), 1);
  EXPECT_EQ(a.GetADEVValue(1, 0), 0.0);
  EXPECT_TRUE(a.GetPersistEntries(2).empty());
  a.AddData(std::vector<double>{6.0});
  EXPECT_DOUBLE_EQ(a.GetADEVValue(0, 0), std::sqrt(0.5));

  // More than 24 values: the first 24 channels.
  a.AddData(std::vector<double>(30, 1.0));
  EXPECT_EQ(a.RealCount(), 24);
  a.SetChannelCount(-5);
  EXPECT_EQ(a.RealCount(), 0);
  EXPECT_EQ(a.GetADEVValue(0, 0), 0.0);
}

// y = 1, 2, 3, ...: the deviation of tau n samples is n times that of one
// sample, so a ramp of 200 samples spans two decades.
TEST(VirtAllanData, GraphicScalesSpanTheDecadesOfTheValues) {
  TVirtAllanData a(-1, kTauMax, TMeasureType::Freq);
  TIntMinMax none = a.GetGraphicActualScaleMinMax(1);
  EXPECT_EQ(none.Index, -1);
  EXPECT_EQ(none.Min, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(none.Max, std::numeric_limits<int32_t>::min());

  TChannelValues factors;
  factors.fill(1.0);
  factors[0] = std::sqrt(0.5) / 3e-12;  // tau 1: 3e-12, tau 100: 3e-10
  a.SetFactors(factors);
  for (int k = 1; k <= 200; ++k) a.AddData(std::vector<double>{double(k), 7.0});
  ASSERT_EQ(a.LastTau(), 6);
  EXPECT_NEAR(a.GetADEVValue(0, 0), 3e-12, 1e-20);
  EXPECT_NEAR(a.GetADEVValue(0, 6), 3e-10, 1e-18);

  for (const TIntMinMax& r : {a.GetGraphicActualScaleMinMax(1), a.GetGraphicScaleMinMax(1)}) {
    EXPECT_EQ(r.Index, 6);
    EXPECT_EQ(r.Min, -13);
    EXPECT_EQ(r.Max, -9);
  }
  // A constant channel has only zeros: neither scale end is set.
  for (const TIntMinMax& r : {a.GetGraphicActualScaleMinMax(2), a.GetGraphicScaleMinMax(2)}) {
    EXPECT_EQ(r.Index, 6);
    EXPECT_EQ(r.Min, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(r.Max, std::numeric_limits<int32_t>::min());
  }
  EXPECT_EQ(a.GetGraphicScaleMinMax(3).Min, std::numeric_limits<int32_t>::max());
}

// Frequency kind fed until LastTau reaches the given index.
void ReachLastTau(TVirtAllanData& a, int32_t lastTau) {
  const int64_t samples = 2LL * a.Taus()[lastTau];
  for (int64_t i = 0; i < samples; ++i) a.AddData(std::vector<double>{i % 2 ? 1.0 : 2.0});
  ASSERT_EQ(a.LastTau(), lastTau);
}

TEST(VirtAllanData, TauLabels) {
  struct Case {
    int32_t intervalMs;
    int32_t lastTau;
    int32_t width;
    std::string expected;
  };
  const Case cases[] = {
      {100, 4, 7, " 100 ms 200 ms 500 ms    1 s    2 s"},
      {1000, 3, 6, "   1 s   2 s   5 s  10 s"},
      {1, 9, 0, "1 ms2 ms5 ms10 ms20 ms50 ms100 ms200 ms500 ms1 s"},
      // Fractional seconds keep their decimals.
      {5, 11, 7, "   5 ms  10 ms  25 ms  50 ms 100 ms 250 ms 500 ms    1 s  2.5 s    5 s   10 s   25 s"},
      {250, 3, 0, "250 ms500 ms1.25 s2.5 s"},
      // The product is taken in 64 bits: 2e9 ms x 2 does not wrap.
      {2000000000, 1, 0, "2000000 s4000000 s"},
  };
  for (const Case& c : cases) {
    TVirtAllanData a(-1, kTauMax, TMeasureType::Freq);
    ReachLastTau(a, c.lastTau);
    EXPECT_EQ(a.GetTauLabels(c.width, c.intervalMs), c.expected) << c.intervalMs;
  }
  TVirtAllanData a(-1, kTauMax, TMeasureType::Freq);
  ReachLastTau(a, 3);
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(a.GetTauLabels(0, 250, fs), "250 ms500 ms1,25 s2,5 s");
}

class VirtAllanDataLog : public testing::LogFileTest {
 protected:
  VirtAllanDataLog() : LogFileTest("allan.txt") {}
};

TEST_F(VirtAllanDataLog, DebugLinesCarryTheKindsName) {
  {
    TVirtAllanData a(logId, kTauMax, TMeasureType::PhaseDiff);
    a.SetIntervalMs(1000);
    a.SetDecayConst(10);
    a.SetDecayConst(10);  // unchanged: no line
    for (double x : {1.0, 2.0, 4.0}) a.AddData(std::vector<double>{x, 0.5});
    a.BaseResetPersist(-1);
    a.GetGraphicActualScaleMinMax(1);
  }
  TVirtAllanData quiet(-1, kTauMax, TMeasureType::Freq);
  quiet.AddData(std::vector<double>{1.0});
  const std::string log = Log();
  for (const char* line : {
           "TVirtAllanData-PhaseDiff.Create: TauMax=18",
           "TVirtAllanData-PhaseDiff.SetDecayConst 10",
           "TVirtAllanData-PhaseDiff.AddData sampleCount=3, Kanalanz=2, Data=4; 0.5; ",
           "TVirtAllanData-PhaseDiff.CalcADEVphase v=1 Input=0.5",
           "TVirtAllanData-PhaseDiff.CalcADEVphase LastTau=0",
           "TVirtAllanData-PhaseDiff.CalcADEVMinMax FADEVMin[0,0]=7.07106781186548E-13",
           "TVirtAllanData-PhaseDiff.BaseReset, FtauMax=18, FRealCount=2, FVirtualCount=2",
           "TVirtAllanData-PhaseDiff.BaseResetPersist, v=-1",
           "TVirtAllanData-PhaseDiffGetGraphicActualScaleMinMax channel 0: LastTaus=0, Min=-13, Max=-11",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("SetDecayConst", log.find("SetDecayConst") + 1), std::string::npos);
  EXPECT_EQ(log.find("TVirtAllanData-Freq"), std::string::npos);
}

}  // namespace
}  // namespace zrv
