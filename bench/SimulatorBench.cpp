// How many data frames per second the simulator can produce at 1 ms with 24
// channels, against the 1000 per second it must sustain ("x_needed" is the
// multiple): the whole device with its thread and receive buffer running as
// fast as it can, the same at its real pace on the clock (x_needed near 1),
// and the frame generation alone. LRT and VKP are on, as at start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BurstPacer.h"
#include "device/Tavro_PathFrames.h"
#include "transport_local/Tavro_Simulator.h"

namespace {

using namespace zrv;

constexpr int kCyclesPerRound = 1000;  // one second of simulated time at 1 ms

constexpr double kNeededFramesPerSecond = 1000.0;

// frames_per_s and x_needed, the multiple of the 1000 frames per second needed.
void ReportRate(benchmark::State& state, double frames, double seconds) {
  const double perSecond = seconds > 0 ? frames / seconds : 0.0;
  state.counters["frames_per_s"] = perSecond;
  state.counters["x_needed"] = perSecond / kNeededFramesPerSecond;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_SimulatorDevice1ms24Channels(benchmark::State& state) {
  SetSimulatorOptions(true, true);
  TTavro_SimulDevice device(-1, 1, nullptr, true);
  auto pacer = std::make_shared<TBurstPacer>();
  device.SetPacer(pacer);
  device.SetRandomSeed(1);
  std::string error;
  device.OpenPort(error);
  device.DeviceWrite("\x30");  // 24 channels
  device.DeviceWrite("\x20");  // 1 ms, from the next data frame on
  pacer->Run(10);
  TCircularBuffer& buffer = device.ReceiveBuffer();
  std::string drained;
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pacer->Run(kCyclesPerRound);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    total += elapsed;
    state.SetIterationTime(Seconds(elapsed));
    // Draining is the report thread's work, not the simulator's.
    buffer.ReadAnsiString(drained, buffer.GetAmount());
  }
  device.ClosePort();
  ReportRate(state, static_cast<double>(state.iterations()) * kCyclesPerRound, Seconds(total));
}
BENCHMARK(BM_SimulatorDevice1ms24Channels)->UseManualTime()->Unit(benchmark::kMillisecond);

// The real pace on the monotonic clock: data frames that reach the receive
// buffer per second of wall time, read as the report thread would.
void BM_SimulatorRealPace1ms24Channels(benchmark::State& state) {
  SetSimulatorOptions(true, true);
  TTavro_SimulDevice device(-1, 1, nullptr, true);
  std::string error;
  device.OpenPort(error);
  device.DeviceWrite("\x30");
  device.DeviceWrite("\x20");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the switch waits for the 1 s grid
  TCircularBuffer& buffer = device.ReceiveBuffer();
  std::string pending, chunk;
  buffer.ReadAnsiString(chunk, buffer.GetAmount());
  double frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    buffer.ReadAnsiString(chunk, buffer.GetAmount());
    pending += chunk;
    std::string_view rest = pending;
    for (TDemoFrame f = ScanDemoFrame(rest); f.Status == TFrameScan::Frame; f = ScanDemoFrame(rest)) {
      if (f.Values && f.ReportId != 0x7900) ++frames;
      rest.remove_prefix(f.Size);
    }
    pending = std::string(rest);
  }
  ReportRate(state, frames, Seconds(std::chrono::steady_clock::now() - start));
  device.ClosePort();
}
BENCHMARK(BM_SimulatorRealPace1ms24Channels)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_GenerateData24Channels(benchmark::State& state) {
  SetSimulatorOptions(true, true);
  TTavro_CommandInterpreter interpreter(-1);
  std::string sink;
  TTavro_SimulFrames frames(
      interpreter, [&sink](std::string_view, const std::string& frame, bool) { sink += frame; }, 1);
  frames.SetChannelCount(24, 0, 0);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    frames.GenerateData(0, 0, 1);
    if (sink.size() > 65536) sink.clear();
  }
  ReportRate(state, static_cast<double>(state.iterations()),
             Seconds(std::chrono::steady_clock::now() - start));
}
BENCHMARK(BM_GenerateData24Channels);

}  // namespace
