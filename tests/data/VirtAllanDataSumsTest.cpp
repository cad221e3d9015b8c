// The frequency deviations of TVirtAllanData against the plain form of its
// block sums: one running sum per tau and channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "data/App_VirtAllanData.h"

namespace zrv {
namespace {

constexpr int32_t kTauMax = 18;

// The frequency kind's block sums, one running sum per tau and channel added
// sample by sample from 0: the deviations must come out bit for bit as from
// this plain per-tau form, whatever the values (zeros, signs, magnitudes far
// apart, a value that is no number) and across a restart.
class TPerTauFrequency {
 public:
  TPerTauFrequency(const std::vector<int32_t>& taus, int channels)
      : FTaus(taus),
        FCh(channels),
        FSum(taus.size() * FCh),
        FMean(FSum.size()),
        FPrev(FSum.size()),
        FAvg(FSum.size()),
        FWeight(FSum.size()),
        FAdev(FSum.size()) {}
  void Add(const std::vector<double>& v) {
    ++FCount;
    for (std::size_t t = 0; t < FTaus.size(); ++t) {
      for (std::size_t c = 0; c < FCh; ++c) FSum[t * FCh + c] += v[c];
      if (FCount % FTaus[t] != 0) continue;
      for (std::size_t c = 0; c < FCh; ++c) {
        const std::size_t k = t * FCh + c;
        FPrev[k] = FMean[k];
        FMean[k] = FSum[k] / static_cast<double>(FTaus[t]);
        FSum[k] = 0;
        if (FPrev[k] == 0) continue;
        const double d = FMean[k] - FPrev[k];
        const double q = d * d;
        if (!std::isfinite(q)) continue;
        const double n = FWeight[k];
        FAvg[k] = n == 0 ? q : (FAvg[k] * n + q) / (n + 1);
        FWeight[k] = n + 1;
        FAdev[k] = std::sqrt(0.5 * FAvg[k]);
      }
    }
  }
  double Adev(std::size_t c, std::size_t t) const { return FAdev[t * FCh + c]; }

 private:
  std::vector<int32_t> FTaus;
  std::size_t FCh;
  int64_t FCount = 0;
  std::vector<double> FSum, FMean, FPrev, FAvg, FWeight, FAdev;
};

TEST(VirtAllanData, FrequencyDeviationsEqualThePerTauSumsBitForBit) {
  constexpr int kChannels = 4;
  constexpr int kSamples = 30000;
  std::mt19937_64 rng(0xa11a);
  std::normal_distribution<double> g(0.0, 1.0);
  auto sample = [&](int i) {
    std::vector<double> v(kChannels);
    v[0] = 1e-10 + 1e-11 * g(rng);                       // the usual relative frequency
    v[1] = (i / 7) % 3 == 0 ? 0.0 : -3e-9 * g(rng);      // runs of exact zeros, both signs
    v[2] = g(rng) * (i % 2 == 0 ? 1e12 : 1e-12);         // magnitudes 24 decades apart
    v[3] = i == 12345 ? std::nan("") : 0.1 + 1e-17 * i;  // one value that is no number
    return v;
  };
  auto compare = [&](const TVirtAllanData& a, const TPerTauFrequency& ref, int at) {
    for (int c = 0; c < kChannels; ++c) {
      for (std::size_t t = 0; t < a.Taus().size(); ++t) {
        const double want = ref.Adev(static_cast<std::size_t>(c), t);
        const double got = a.GetADEVValue(c, static_cast<int32_t>(t));
        ASSERT_TRUE(std::memcmp(&want, &got, sizeof got) == 0 || (std::isnan(want) && std::isnan(got)))
            << "sample " << at << " channel " << c << " tau " << a.Taus()[t] << ": " << got << " != " << want;
      }
    }
  };
  TVirtAllanData a(-1, kTauMax, TMeasureType::Freq);
  TPerTauFrequency ref(a.Taus(), kChannels);
  for (int i = 1; i <= kSamples; ++i) {
    const std::vector<double> v = sample(i);
    a.AddData(v);
    ref.Add(v);
    if (i < 300 || i % 997 == 0 || i % 1000 == 0) compare(a, ref, i);
  }
  compare(a, ref, kSamples);
  // A restart begins every block anew.
  a.BaseReset();
  TPerTauFrequency again(a.Taus(), kChannels);
  for (int i = 1; i <= 2500; ++i) {
    const std::vector<double> v = sample(i);
    a.AddData(v);
    again.Add(v);
    if (i % 50 == 0) compare(a, again, i);
  }
}

}  // namespace
}  // namespace zrv
