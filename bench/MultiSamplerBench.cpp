// Reports per second through the multi-sampler: each of 1, 2 or 4 sources of
// 24 channels pushes one report (ten strings, the frequency string holding 24
// fields of 22 characters) per round, and the last push of a round writes a
// line of all sources' 24 frequency fields into a real log file. Counters:
// pushes/s and lines/s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SamplerBench.h"
#include "logging/App_MultiSampler.h"

namespace {

using namespace zrv;

constexpr int kChannels = 24;
constexpr int kWidth = 22;

// Lines as the log format builds them: per source the enabled 22-character
// fields of its frequency string.
class TBenchSampler : public TMultiSampler {
 public:
  TBenchSampler() : TMultiSampler(-1) {}
  bool HasLogTypes(const TLogDefinition&, int32_t, bool, int32_t) override { return true; }
  bool CheckTimeSynchro(TMultiSamplerDefinition&) override { return true; }
  void UpdateTimeSynchro(bool, int32_t, bool) override {}
  std::vector<std::string> GetHeaderLines(const TLogDefinition&, const std::string&) override { return {}; }
  void GetSampleData(std::string& line, TMultiSamplerDefinition& definition) override {
    line.clear();
    const TLogDefinition& def = definition.LogDefinition();
    for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
      const TSimpleLogDefinition& simple = *def.GetSimple(i);
      TMultiSamplerSession* session = FindSamplerSession(simple);
      const int32_t d = session->GetNextDataIndex(definition.Index(), simple.StringClass);
      if (d < 0) continue;
      const std::string s = session->GetStrings(simple.StringClass)->GetString(d + 1);
      for (int c = 0; c < kChannels; ++c) {
        if (simple.IsEnabled(1, c + 1)) line.append(s, static_cast<std::size_t>(c * kWidth), kWidth);
      }
      session->SetLogDone(definition.Index(), simple.StringClass, 1);
    }
  }
  std::string GetTimeString() override { return "250324 120000.000"; }
  void NotifyLogOpened(const std::string&) override {}
  void NotifyLogClosed(const std::string&, const std::string&) override {}
  void NotifyLogClosedError(const std::string&, const std::string&) override {}
  void NotifyLogLinesLost(const std::string&, int64_t) override {}
  void UpdateOptions(int32_t) override {}
};

void BM_PushesAndLines(benchmark::State& state) {
  const int sources = static_cast<int>(state.range(0));
  char folderTemplate[] = "/tmp/zrv_sampler_bench_XXXXXX";
  const std::string folder = ::mkdtemp(folderTemplate);
  {
    TBenchSampler sampler;
    std::vector<std::shared_ptr<TSessionItem>> sessions;
    for (int i = 0; i < sources; ++i)
      sessions.push_back(std::make_shared<TBenchSession>(static_cast<uint32_t>(i)));
    sampler.BaseUpdateSessionList(sessions);
    sampler.BaseAddDefinition(BenchLogDefinition(sources, folder));

    TMultiSamplerStrings report;
    report[0] = "1" + std::string(kChannels * 26, ' ');
    for (int c = 0; c < kChannels; ++c) report[1] += "       10000000.00000000001";
    report[1].resize(kChannels * kWidth, '0');
    int64_t ms = 0;
    for (auto _ : state) {
      ms += 1000;
      for (int i = 0; i < sources; ++i) sampler.BaseAddStrings(i, false, report, ms);
    }
    state.counters["pushes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * sources, benchmark::Counter::kIsRate);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
// A fixed number of rounds keeps the files small (4 sources: about 40 MB).
BENCHMARK(BM_PushesAndLines)->Arg(1)->Arg(2)->Arg(4)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
