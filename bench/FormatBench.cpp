// Cost of the number texts that every report line and log line goes through.
#include <benchmark/benchmark.h>

#include "foundation/App_CommonTypes.h"
#include "foundation/Format.h"

namespace {

void BM_FormatFixed14_3(benchmark::State& state) {
  const zrv::TFormatSettings fs;
  double v = 1234.5678;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zrv::FormatFixed(v, 14, 3, fs));
    // Moving the value by one unit of the third decimal gives each pass new digits to format.
    v += 0.001;
  }
}
BENCHMARK(BM_FormatFixed14_3);

void BM_FormatFixed22_11(benchmark::State& state) {
  const zrv::TFormatSettings fs;
  double v = 10000000.123456789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zrv::FormatFixed(v, 22, 11, fs));
    // Near 10,000,000 neighbouring doubles lie about 1.86e-9 apart, so this step rounds up to one
    // whole spacing; a step under half of that would leave v unchanged.
    v += 1e-9;
  }
}
BENCHMARK(BM_FormatFixed22_11);

void BM_FormatFixedNearTies(benchmark::State& state) {
  // Values with an exact tie at the 16th digit take the slow, exact path.
  const zrv::TFormatSettings fs;
  // The fraction .125 is exact in binary and lies midway between .12 and .13; the value stays
  // constant because a step would lose the tie.
  for (auto _ : state) benchmark::DoNotOptimize(zrv::FormatFixed(1234567890123.125, 0, 2, fs));
}
BENCHMARK(BM_FormatFixedNearTies);

void BM_FloatToStrGeneral(benchmark::State& state) {
  const zrv::TFormatSettings fs;
  double v = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zrv::FloatToStrGeneral(v, fs));
    v *= 1.0001;
  }
}
BENCHMARK(BM_FloatToStrGeneral);

void BM_FormatDateTimeLogTime(benchmark::State& state) {
  const zrv::TFormatSettings fs;
  double t = 46000.5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zrv::FormatDateTime("hh:nn:ss.zzz", t, fs));
    // In days this is 86.4 ms, so the millisecond field changes on each pass.
    t += 1e-6;
  }
}
BENCHMARK(BM_FormatDateTimeLogTime);

void BM_BEInt32ValuesToText24(benchmark::State& state) {
  std::vector<uint8_t> data(96);
  // The cast wraps modulo 256 (i = 7 gives 259, stored as 3), which spreads varied bytes over the
  // 24 four-byte values.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
  for (auto _ : state) benchmark::DoNotOptimize(zrv::BEInt32ValuesToText(data, 1000));
}
BENCHMARK(BM_BEInt32ValuesToText24);

}  // namespace
