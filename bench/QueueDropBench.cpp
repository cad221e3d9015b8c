// What a large drop from a multi-sampler queue costs the report thread while
// it holds the engine's lock: a full queue of 500000 strings (50000 reports
// as a 1 ms source queues them in 50 s) dropped at once, as a line that ends
// a long wait does, or cleared; and the steady state of a full queue that
// drops its oldest report for every report it takes. The strings are those
// of a report of 24 channels: one of 24 fields of 22 characters, nine short.
// Counters: strings/s; the time per iteration is the time of one drop.
#include <benchmark/benchmark.h>

#include <string>

#include "logging/CircularStringBuffer.h"

namespace {

using zrv::TCircularStringBuffer;

constexpr int32_t kReportStrings = 10;

std::string ReportString(int32_t position) {
  return position % kReportStrings == 1 ? std::string(24 * 22, '1') : std::string(20, '2');
}

void Fill(TCircularStringBuffer& ring, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ring.Add(ReportString(i));
}

// One drop of a full queue (range 0: 0 = Remove, 1 = Clear).
void BM_DropFullQueue(benchmark::State& state) {
  const bool clear = state.range(0) != 0;
  TCircularStringBuffer ring;
  const int32_t capacity = ring.Capacity();
  for (auto _ : state) {
    state.PauseTiming();
    Fill(ring, capacity - ring.GetCount());
    state.ResumeTiming();
    if (clear) {
      ring.Clear();
    } else {
      ring.Remove(capacity);
    }
  }
  state.SetItemsProcessed(state.iterations() * capacity);
}
BENCHMARK(BM_DropFullQueue)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// A full queue takes a report and drops its oldest one.
void BM_FullQueueDropsOneReportPerReport(benchmark::State& state) {
  TCircularStringBuffer ring;
  Fill(ring, ring.Capacity());
  int32_t position = 0;
  for (auto _ : state) {
    ring.Remove(kReportStrings);
    for (int32_t i = 0; i < kReportStrings; ++i) ring.Add(ReportString(position++));
  }
  state.SetItemsProcessed(state.iterations() * kReportStrings);
}
BENCHMARK(BM_FullQueueDropsOneReportPerReport);

}  // namespace
