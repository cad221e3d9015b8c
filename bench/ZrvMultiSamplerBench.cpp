// Lines per second of the program's multi-sampler: 1, 2 or 4 counters of 24
// channels (frequency, 22-character fields, sync mark), each of its own
// device, so that from two counters on every line goes through the time
// synchronisation (common start, offsets, the needed report of each source).
// Each round every source pushes one report; the main source's push writes
// the line into a real log file. Counters: pushes/s and lines/s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SamplerBench.h"
#include "foundation/Format.h"
#include "logging/ZRV_MultiSampler.h"

namespace {

using namespace zrv;

constexpr int kChannels = 24;

// Each counter a device of its own.
class TBenchCounter : public TBenchSession {
 public:
  using TBenchSession::TBenchSession;
  uint32_t GetSerialNumber() override { return 1000 + GetIndex(); }
};

void BM_ProgramLines(benchmark::State& state) {
  const int sources = static_cast<int>(state.range(0));
  char folderTemplate[] = "/tmp/zrv_zrvsampler_bench_XXXXXX";
  const std::string folder = ::mkdtemp(folderTemplate);
  {
    TZRV_MultiSampler sampler(-1, nullptr, std::make_shared<TZRVSettings>(""));
    std::vector<std::shared_ptr<TSessionItem>> sessions;
    for (int i = 0; i < sources; ++i) {
      auto s = std::make_shared<TBenchCounter>(static_cast<uint32_t>(i));
      s->GetDataManagement()->BaseSetChannelCount(kChannels);
      sessions.push_back(s);
    }
    sampler.BaseUpdateSessionList(sessions);
    auto def = BenchLogDefinition(sources, folder);
    def->AddHeader = true;
    def->DifferentDevices = true;
    sampler.BaseAddDefinition(std::move(def));
    // Device ms 0 of source i was i seconds before noon.
    const double noon = EncodeDateTime({2025, 3, 24, 12, 0, 0, 0});
    for (int i = 0; i < sources; ++i) sampler.SetSessionStartUTC(i, false, 0, noon - i / 86400.0);

    TMultiSamplerStrings report;
    report[0] = "1";
    for (int c = 0; c < kChannels; ++c) report[1] += "     10000000.00000001";
    int64_t ms = 0;
    for (auto _ : state) {
      ms += 1000;
      // The others first: the main source's push completes the line.
      for (int i = sources - 1; i >= 0; --i) sampler.BaseAddStrings(i, false, report, ms + 1000 * i);
    }
    state.counters["pushes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * sources, benchmark::Counter::kIsRate);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  // Lines in the files, the header's included: shows that the rounds did
  // write (the synchronisation let them through).
  int64_t written = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::FILE* f = std::fopen(e.path().c_str(), "rb");
    if (!f) continue;
    for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f)) written += ch == '\n';
    std::fclose(f);
  }
  state.counters["written"] = static_cast<double>(written);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_ProgramLines)->Arg(1)->Arg(2)->Arg(4)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
