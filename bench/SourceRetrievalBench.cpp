// Report retrieval through the source API: report lines drained with
// Multi_GetReportEx from 1, 4 and 16 simulated sources at 1 ms with 24
// channels each (the largest counter), one polling thread as the report
// thread does it. Measuring starts once every source's data lines carry 24
// values.
//
// Real pace: the simulators on the monotonic clock, the poller waiting on the
// shared receive event when every source is empty. lines_per_s is what comes
// (about 2000 per source: a measurement and its LRT report each ms, plus
// time stamps); cpu_us_per_line is the poller's CPU time per line, and
// process_cpu_us_per_line everything the process spent (simulator threads
// included).
//
// Burst: each simulator makes one second of reports as fast as it can, then
// the poller drains them all: lines_per_s is the retrieval's capacity and
// x_realtime how many times the sources' real rate it carries.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BurstPacer.h"
#include "foundation/Clock.h"
#include "foundation/Tavro_CommonTypes.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/Tavro_SimulThread.h"
#include "transport_local/Tavro_Simulator.h"

namespace {

using namespace zrv;

constexpr int kCyclesPerSecond = 1000;  // at 1 ms
constexpr auto kPacedWindow = std::chrono::seconds(1);
constexpr int kChannels = 24;
constexpr auto kSettleLimit = std::chrono::seconds(30);

// A data line (header below 7000) with its values, one ";" in front of each.
bool IsDataLineWith(const std::string& line, int values) {
  if (line.size() < 4 || line[0] >= '7') return false;
  return std::count(line.begin(), line.end(), ';') == values;
}

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// n simulated sources behind the source API, switched to 1 ms.
class TSources {
 public:
  TSources(int n, bool burst) {
    (void)GetClock();
    Gathera_Finalize();
    Multi_SetReceiveEvent(&FEvent, false);
    SourceDeviceRegistry().Register(
        TSourceDeviceKind::Simulator, [this, burst](const TSourceDeviceParams& p) {
          TSourceDeviceResult r;
          auto device =
              std::make_unique<TTavro_SimulDevice>(p.LogId, p.MultiID, p.ReceiveEvent, p.ResetEventWhenEmpty);
          if (burst) {
            FPacers.push_back(std::make_shared<TBurstPacer>());
            device->SetPacer(FPacers.back());
          }
          device->SetRandomSeed(static_cast<uint64_t>(p.MultiID));
          r.Device = std::move(device);
          return r;
        });
    for (int i = 0; i < n; ++i) {
      const int32_t id = Multi_CreateSource();
      std::string buffer = "DemoData";
      Multi_OpenConnection(id, buffer, false);
      // 1 ms, then 24 channels.
      for (const char code : {'\x20', '\x30'}) {
        std::string cmd(1, code);
        if (Multi_SendCommand(id, cmd) != mrOk) FError = "command refused: " + cmd;
      }
      FIds.push_back(id);
    }
    // The commands leave with the polls and take effect on a later whole
    // second: read on until every source sends 24 values.
    std::vector<bool> settled(FIds.size(), false);
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    while (std::count(settled.begin(), settled.end(), false) > 0) {
      if (std::chrono::steady_clock::now() > until) {
        FError = "the sources did not switch to 24 channels";
        break;
      }
      if (burst) {
        for (auto& pacer : FPacers) pacer->Run(100);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      for (size_t i = 0; i < FIds.size(); ++i) {
        Drain(FIds[i], [&](const std::string& line) {
          if (IsDataLineWith(line, kChannels)) settled[i] = true;
        });
      }
    }
    Drain();
  }
  ~TSources() {
    for (int32_t id : FIds) Multi_CloseConnection(id);
    Gathera_Finalize();
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, {});
    Multi_SetReceiveEvent(nullptr, false);
  }
  TSources(const TSources&) = delete;
  TSources& operator=(const TSources&) = delete;

  // One pass over every source, each drained until it has nothing; the lines.
  int64_t Drain() {
    int64_t lines = 0;
    for (int32_t id : FIds)
      lines += Drain(id, [](const std::string& text) { benchmark::DoNotOptimize(text); });
    return lines;
  }
  template <typename TSeen>
  int64_t Drain(int32_t id, TSeen seen) {
    int64_t lines = 0;
    for (;;) {
      std::string text;
      int64_t ms = -1;
      Multi_GetReportEx(id, text, ms);
      // An empty answer may be a command step: one more read decides.
      if (text.empty()) Multi_GetReportEx(id, text, ms);
      if (text.empty()) break;
      ++lines;
      seen(text);
    }
    return lines;
  }
  // Why the set-up failed; empty when it did not.
  const std::string& Error() const { return FError; }
  void WaitForData() { FEvent.WaitFor(10); }
  void RunAll(int cycles) {
    for (auto& pacer : FPacers) pacer->Run(cycles);
  }
  size_t Count() const { return FIds.size(); }

 private:
  TTavro_Event FEvent{"BenchReceiveEvent"};
  std::string FError;
  std::vector<int32_t> FIds;
  std::vector<std::shared_ptr<TBurstPacer>> FPacers;
};

void Report(benchmark::State& state, int64_t lines, double seconds, double threadCpu, double processCpu) {
  const double n = static_cast<double>(std::max<int64_t>(lines, 1));
  state.counters["lines_per_s"] = seconds > 0 ? static_cast<double>(lines) / seconds : 0.0;
  state.counters["cpu_us_per_line"] = threadCpu / n * 1e6;
  state.counters["process_cpu_us_per_line"] = processCpu / n * 1e6;
}

// False, with the run marked skipped, when the sources did not open.
bool Opened(benchmark::State& state, const TSources& sources) {
  if (sources.Error().empty()) return true;
  state.SkipWithError(sources.Error().c_str());
  return false;
}

void BM_DrainRealPace1ms(benchmark::State& state) {
  TSources sources(static_cast<int>(state.range(0)), false);
  if (!Opened(state, sources)) return;
  int64_t lines = 0;
  double seconds = 0, threadCpu = 0, processCpu = 0;
  for (auto _ : state) {
    const double t0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID), p0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kPacedWindow) {
      const int64_t drained = sources.Drain();
      lines += drained;
      if (drained == 0) sources.WaitForData();
    }
    lines += sources.Drain();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    threadCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    processCpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
  }
  Report(state, lines, seconds, threadCpu, processCpu);
}
BENCHMARK(BM_DrainRealPace1ms)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DrainBurst1ms(benchmark::State& state) {
  TSources sources(static_cast<int>(state.range(0)), true);
  if (!Opened(state, sources)) return;
  int64_t lines = 0;
  double seconds = 0, threadCpu = 0, processCpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sources.RunAll(kCyclesPerSecond);  // one second of reports from each source
    state.ResumeTiming();
    const double t0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID), p0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    lines += sources.Drain();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    threadCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    processCpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
  }
  Report(state, lines, seconds, threadCpu, processCpu);
  // Each simulated second took `seconds / iterations` to drain.
  const double perSimulatedSecond = seconds / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["x_realtime"] = perSimulatedSecond > 0 ? 1.0 / perSimulatedSecond : 0.0;
}
BENCHMARK(BM_DrainBurst1ms)->Arg(1)->Arg(4)->Arg(16)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
