// Cost of the running Allan deviation per sample, as the report thread pays
// it for every report of a counter store (three kinds, 19 taus), and the
// memory one store's three objects hold, which must not grow with the run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "data/App_VirtAllanData.h"

// Live heap bytes of the process, counted by replacing the global operators.
namespace {
std::atomic<int64_t> gLiveBytes{0};
constexpr std::size_t kHeader = 16;  // keeps the default 16-byte alignment

void* Allocate(std::size_t size) {
  void* p = std::malloc(size + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  gLiveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  return static_cast<char*>(p) + kHeader;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - kHeader;
  gLiveBytes.fetch_sub(static_cast<int64_t>(*static_cast<std::size_t*>(base)), std::memory_order_relaxed);
  std::free(base);
}
}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}

namespace {

using zrv::TMeasureType;
using zrv::TVirtAllanData;

constexpr int32_t kTauMax = 18;
constexpr int kPattern = 4096;  // samples of noise, fed round and round

// The three objects of one counter store.
struct Store {
  TVirtAllanData freq{-1, kTauMax, TMeasureType::Freq};
  TVirtAllanData phaseRes{-1, kTauMax, TMeasureType::PhaseRes};
  TVirtAllanData phaseDiff{-1, kTauMax, TMeasureType::PhaseDiff};
  Store() {
    phaseRes.SetIntervalMs(1);
    phaseDiff.SetIntervalMs(1);
  }
};

struct Samples {
  std::vector<std::vector<double>> freq, phase;
  explicit Samples(int channels) : freq(kPattern), phase(kPattern) {
    std::mt19937_64 rng(1);
    std::normal_distribution<double> g(0.0, 1.0);
    for (int i = 0; i < kPattern; ++i) {
      for (int c = 0; c < channels; ++c) {
        freq[i].push_back(1e-9 + 1e-11 * g(rng));
        phase[i].push_back(5000.0 + 3.0 * g(rng));
      }
    }
  }
};

void FeedStore(Store& s, const Samples& x, int64_t i) {
  const int k = static_cast<int>(i % kPattern);
  s.freq.AddData(x.freq[k]);
  s.phaseRes.AddData(x.phase[k]);
  s.phaseDiff.AddData(x.phase[k]);
}

// One iteration = one sample of every channel into all three kinds. The
// store has run 1,000,000 samples before timing, so every tau up to 500,000
// is active and the largest one completes during the run.
void BM_AllanStoreSample(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const Samples x(channels);
  const int64_t before = gLiveBytes.load();
  auto store = std::make_unique<Store>();
  int64_t i = 0;
  FeedStore(*store, x, i++);
  const int64_t sized = gLiveBytes.load();
  for (; i < 1000000; ++i) FeedStore(*store, x, i);
  const int64_t grown = gLiveBytes.load() - sized;  // after a million samples
  for (auto _ : state) {
    FeedStore(*store, x, i++);
  }
  state.counters["bytes_per_store"] = static_cast<double>(sized - before);
  state.counters["growth_bytes"] = static_cast<double>(grown);
  state.counters["last_tau"] = store->freq.LastTau();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllanStoreSample)->Arg(24)->Arg(1);

// One kind alone, 24 channels, for the split of the cost.
void BM_AllanOneKind(benchmark::State& state) {
  const auto kind = static_cast<TMeasureType>(state.range(0));
  const Samples x(24);
  TVirtAllanData a(-1, kTauMax, kind);
  a.SetIntervalMs(1);
  const auto& data = kind == TMeasureType::Freq ? x.freq : x.phase;
  int64_t i = 0;
  for (; i < 1000000; ++i) a.AddData(data[i % kPattern]);
  for (auto _ : state) a.AddData(data[i++ % kPattern]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllanOneKind)->Arg(0)->Arg(1);

}  // namespace
