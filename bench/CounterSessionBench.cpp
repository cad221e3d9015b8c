// Counter sessions served by one report thread: "DemoData" counters at 1 ms
// with 24 channels (phase mode), each report decoded by its source, evaluated
// by its session, extracted into the QMJ store with the Allan deviations and
// the sampler strings handed to the multi-sampler interface.
//
// BM_ReportThread1ms/N: N simulators on the clock at their real pace for a
// few seconds. Counters: cpu_us_per_report (CPU time of the report thread per
// report, read from outside the thread at the start and the end only),
// core_share (that CPU time per second of wall time: 1 = one core busy),
// plain_us_per_report (the plain loop of PlainLoop.h in the same run),
// process_core_share (every thread: simulators, report thread, bench),
// wakeups_per_s_per_source (voluntary context switches of the whole process
// per second and source), reports_per_s, lost (gaps in the device ms of any
// session), late_over_20ms (reports that reached the store more than 20 ms
// after their simulator released them into its receive buffer),
// max_delivery_lag_ms (that delay), max_lag_ms (behind the device time).
//
// BM_MemoryPerSession/N: N counters fed 10^6 reports each as fast as the
// report thread takes them. Counters: rss_mb_per_session after setup, and the
// growth per session from 10^4 to 10^6 reports (flat: near 0).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BurstPacer.h"
#include "PlainLoop.h"
#include "ProcessLoad.h"
#include "data/MultiSamplerLink.h"
#include "foundation/Clock.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_Sessions.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/Tavro_Simulator.h"

namespace {

using namespace zrv;

constexpr int64_t kLateUs = 20000;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The simulator's own clock pacer, which also notes when each cycle was
// released, by the simulated ms at its end (the frames of a cycle go into
// the receive buffer right after it).
class TRecordingPacer final : public TTavro_SimulPacer {
 public:
  static constexpr int64_t kSpanMs = 60000;
  void Begin() override {
    FInner.Begin();
    FSimulatedMs = 0;
  }
  bool WaitNext(uint32_t ms, std::stop_token stop) override {
    if (!FInner.WaitNext(ms, stop)) return false;
    FSimulatedMs += ms;
    if (FSimulatedMs < kSpanMs) FReleasedUs[static_cast<std::size_t>(FSimulatedMs)].store(NowUs());
    return true;
  }
  bool NextDue(uint32_t ms) override { return FInner.NextDue(ms); }
  // Wall us at which the cycle ending at simulated ms was released; 0 unknown.
  int64_t ReleasedUs(int64_t simulatedMs) const {
    if (simulatedMs < 0 || simulatedMs >= kSpanMs) return 0;
    return FReleasedUs[static_cast<std::size_t>(simulatedMs)].load();
  }

 private:
  TTavro_ClockPacer FInner;
  int64_t FSimulatedMs = 0;
  std::vector<std::atomic<int64_t>> FReleasedUs = std::vector<std::atomic<int64_t>>(kSpanMs);
};

double RssMb() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What the multi-sampler sees, per session: the device ms of every report
// (gaps), its lag behind the wall clock, and the report thread's CPU time.
class TWatchLink : public TNullMultiSamplerLink {
 public:
  explicit TWatchLink(int sessions) : FSessions(static_cast<std::size_t>(sessions)) {}
  // The pacer of each session's simulator, by index (real-pace runs).
  std::vector<std::shared_ptr<TRecordingPacer>> Pacers;

  void BaseAddStrings(int32_t index, bool, const TMultiSamplerStrings&, int64_t deviceMs) override {
    if (index < 0 || static_cast<std::size_t>(index) >= FSessions.size()) return;
    TSession& s = FSessions[static_cast<std::size_t>(index)];
    s.Count.fetch_add(1, std::memory_order_relaxed);
    const bool measuring = FMeasuring.load(std::memory_order_relaxed);
    if (FTid.load(std::memory_order_relaxed) == 0) FTid.store(bench::CurrentTid());
    if (measuring) {
      const int64_t nowUs = NowUs();
      const int64_t now = nowUs / 1000;
      if (s.StartMs < 0) {
        s.StartMs = deviceMs;
        s.StartWall = now;
      } else {
        if (deviceMs != s.LastMs + 1) ++FLost;
        const int64_t lag = (now - s.StartWall) - (deviceMs - s.StartMs);
        FMaxLag = std::max(FMaxLag, lag);
      }
      if (static_cast<std::size_t>(index) < Pacers.size()) {
        // A data frame's device ms is the simulated ms at the start of its cycle.
        const int64_t released = Pacers[static_cast<std::size_t>(index)]->ReleasedUs(deviceMs + 1);
        if (released > 0) {
          const int64_t delay = nowUs - released;
          FMaxDelayUs = std::max(FMaxDelayUs, delay);
          FMinDelayUs = std::min(FMinDelayUs, delay);
          if (delay > kLateUs) ++FLate;
        }
      }
      ++FReports;
    }
    s.LastMs = deviceMs;
  }

  int64_t Count(int index) const { return FSessions[static_cast<std::size_t>(index)].Count.load(); }
  int64_t MinCount() const {
    int64_t m = INT64_MAX;
    for (const TSession& s : FSessions) m = std::min(m, s.Count.load());
    return m;
  }
  // Report thread only while measuring; read after the thread stopped.
  void Measure(bool on) { FMeasuring.store(on); }
  int64_t Reports() const { return FReports; }
  int64_t Lost() const { return FLost; }
  int64_t Late() const { return FLate; }
  int64_t MaxLag() const { return FMaxLag; }
  double MaxDelayMs() const { return static_cast<double>(FMaxDelayUs) / 1000.0; }
  // Near 0 when the device ms and the simulated ms agree (a check of the bench).
  double MinDelayMs() const {
    return FMinDelayUs == INT64_MAX ? 0.0 : static_cast<double>(FMinDelayUs) / 1000.0;
  }
  // The report thread, known after its first report.
  int32_t Tid() const { return FTid.load(); }

 private:
  struct TSession {
    std::atomic<int64_t> Count{0};
    int64_t LastMs = -1;
    int64_t StartMs = -1;
    int64_t StartWall = 0;
  };
  std::vector<TSession> FSessions;
  std::atomic<bool> FMeasuring{false};
  std::atomic<int32_t> FTid{0};
  int64_t FReports = 0, FLost = 0, FLate = 0, FMaxLag = 0, FMaxDelayUs = 0, FMinDelayUs = INT64_MAX;
};

class TBenchCounter : public TTavroSessionItem {
 public:
  TBenchCounter(uint32_t index, std::shared_ptr<TZRVSettings> settings)
      : TTavroSessionItem(-1, index, std::move(settings), nullptr, nullptr) {
    // All 24 channels, phase, 1 ms.
    FDemoChannels.store(0);
    FDemoMode.store(0);
    FDemoRate.store(0);
  }
  ~TBenchCounter() override { BaseDestroy(); }
};

// N counters on the simulator behind one report thread.
class TBenchRig {
 public:
  // burst: every simulator runs the cycles it is given (Run) at once;
  // otherwise they run on the clock.
  TBenchRig(int sessions, bool burst) : link(std::make_shared<TWatchLink>(sessions)) {
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
    Multi_SetReceiveEvent(&event, false);
    if (burst) {
      SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, [this](const TSourceDeviceParams& p) {
        TSourceDeviceResult r;
        auto device =
            std::make_unique<TTavro_SimulDevice>(p.LogId, p.MultiID, p.ReceiveEvent, p.ResetEventWhenEmpty);
        auto pacer = std::make_shared<TBurstPacer>();
        device->SetPacer(pacer);
        pacers.push_back(pacer);
        r.Device = std::move(device);
        return r;
      });
    } else {
      SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, [this](const TSourceDeviceParams& p) {
        TSourceDeviceResult r;
        auto device =
            std::make_unique<TTavro_SimulDevice>(p.LogId, p.MultiID, p.ReceiveEvent, p.ResetEventWhenEmpty);
        auto pacer = std::make_shared<TRecordingPacer>();
        device->SetPacer(pacer);
        link->Pacers.push_back(pacer);
        r.Device = std::move(device);
        return r;
      });
    }
    SetMultiSamplerLink(link);
    auto settings = std::make_shared<TZRVSettings>("");
    list = std::make_shared<TSessionList>();
    for (int i = 0; i < sessions; ++i) {
      auto s = std::make_shared<TBenchCounter>(static_cast<uint32_t>(i), settings);
      s->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
      ok = ok && s->OpenDevice().empty();
      list->Add(s);
      counters.push_back(s);
    }
    SetSessionList(list);
    thread = std::make_unique<TZRV_ReportThread>(&event);
  }
  ~TBenchRig() {
    thread->Stop();
    thread.reset();
    SetSessionList(nullptr);
    for (auto& s : counters) s->CloseDevice(true);
    counters.clear();
    list.reset();
    SetMultiSamplerLink(nullptr);
    Gathera_Finalize();
    Multi_SetReceiveEvent(nullptr, true);
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, {});
  }
  bool AllAt1ms() const {
    for (const auto& s : counters) {
      if (s->GetLastHeaderWord() != 0x0000 || s->GetQMJData()->GetChannelCount() != 24) return false;
    }
    return true;
  }
  // A bound against a hang.
  template <typename Pred>
  static bool WaitUntil(Pred pred, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TTavro_Event event{"ReceiveEvent"};
  std::shared_ptr<TWatchLink> link;
  std::shared_ptr<TSessionList> list;
  std::vector<std::shared_ptr<TBenchCounter>> counters;
  std::unique_ptr<TZRV_ReportThread> thread;
  std::vector<std::shared_ptr<TBurstPacer>> pacers;
  bool ok = true;

  void Run(int cycles) {
    for (auto& p : pacers) p->Run(cycles);
  }
};

void BM_ReportThread1ms(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  SetSimulatorOptions(false, false);
  for (auto _ : state) {
    TBenchRig rig(sessions, false);
    if (!rig.ok || !TBenchRig::WaitUntil([&] { return rig.AllAt1ms(); }, 30)) {
      state.SkipWithError("the counters did not reach 1 ms with 24 channels");
      return;
    }
    // Past the first time stamp at 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int32_t tid = rig.link->Tid();
    rig.link->Measure(true);
    const int64_t cpu0 = bench::ThreadCpuNs(tid);
    const bench::TProcessLoad load0 = bench::TProcessLoad::Now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const bench::TProcessLoad load1 = bench::TProcessLoad::Now();
    const int64_t cpu1 = bench::ThreadCpuNs(tid);
    rig.link->Measure(false);
    const bench::TLoadSpan span = bench::Between(load0, load1);
    rig.thread->Stop();
    const double wall = span.WallS;
    const double cpuNs = cpu0 >= 0 && cpu1 >= cpu0 ? static_cast<double>(cpu1 - cpu0) : 0.0;
    const double reports = static_cast<double>(rig.link->Reports());
    state.counters["cpu_us_per_report"] = reports > 0 ? cpuNs / 1000.0 / reports : 0.0;
    state.counters["plain_us_per_report"] = bench::PlainLoopUsPerReport();
    state.counters["core_share"] = cpuNs / 1e9 / wall;
    state.counters["process_core_share"] = span.CoreShare;
    state.counters["wakeups_per_s_per_source"] = span.WakeupsPerS / sessions;
    state.counters["reports_per_s"] = reports / wall;
    state.counters["lost"] = static_cast<double>(rig.link->Lost());
    state.counters["late_over_20ms"] = static_cast<double>(rig.link->Late());
    state.counters["max_delivery_lag_ms"] = rig.link->MaxDelayMs();
    state.counters["min_delivery_lag_ms"] = rig.link->MinDelayMs();
    state.counters["max_lag_ms"] = static_cast<double>(rig.link->MaxLag());
  }
}
BENCHMARK(BM_ReportThread1ms)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MemoryPerSession(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  constexpr int64_t kReports = 1000000;
  constexpr int kBatch = 1000;
  SetSimulatorOptions(false, false);
  for (auto _ : state) {
    const double before = RssMb();
    TBenchRig rig(sessions, true);
    for (int k = 0; k < 500 && !rig.AllAt1ms(); ++k) rig.Run(1);
    if (!rig.ok || !TBenchRig::WaitUntil([&] { return rig.AllAt1ms(); }, 10)) {
      state.SkipWithError("the counters did not reach 1 ms with 24 channels");
      return;
    }
    const double setup = RssMb();
    double at10k = 0;
    const int64_t base = rig.link->MinCount();
    for (int64_t done = 0; done < kReports; done += kBatch) {
      rig.Run(kBatch);
      if (!TBenchRig::WaitUntil([&] { return rig.link->MinCount() >= base + done + kBatch; })) {
        state.SkipWithError("reports did not arrive");
        return;
      }
      if (done + kBatch == 10000) at10k = RssMb();
    }
    const double end = RssMb();
    state.counters["rss_mb_per_session"] = (setup - before) / sessions;
    state.counters["growth_mb_per_session_10k_to_1M"] = (end - at10k) / sessions;
    state.counters["reports_per_session"] = static_cast<double>(rig.link->MinCount() - base);
  }
}
BENCHMARK(BM_MemoryPerSession)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
