// One display tick of 10 graphic windows with 24 channels each on Qt's
// offscreen platform: the sweep model on real strip charts (2048 columns)
// over rings of 2048 values per channel. "Redraw" rereads and draws the
// whole visible range of every window (after a scale, selection or size
// change); "Incremental" draws the values that came since the last tick
// (the normal 100 ms tick), then presents. Goal: a tick well under 20 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "views/GraphicModel.h"
#include "views/GraphicPlotBridge.h"
#include "views/Tavro_Plot.h"

namespace zrv {
namespace {

constexpr int32_t kWindows = 10;
constexpr int32_t kChannels = 24;
constexpr int32_t kRing = TDataManagement::kRingSize;

// A full ring of phase differences (ps) per channel; a read copies as the
// real stores do.
class RingStore : public IGraphStore {
 public:
  RingStore() {
    for (int32_t c = 0; c < kChannels; ++c)
      for (int32_t i = 0; i < kRing; ++i)
        ring[static_cast<std::size_t>(c * kRing + i)] = 300.0 * std::sin(0.01 * i + c) + 20.0 * c;
  }
  void Add(int32_t n) {
    write = TDataManagement::WrapIndex(write, n);
    count = std::min(kRing, count + n);
  }
  int32_t GetChannelCount(bool) override { return kChannels; }
  int32_t GetValueIndex(int32_t back, THorizontalScale) override {
    return back == -1 ? count : TDataManagement::WrapIndex(write, -back);
  }
  int32_t GetWindowStart(int32_t& span, int32_t pos, THorizontalScale) override {
    if (count < span) {
      span = count;
      return 0;
    }
    return TDataManagement::WrapIndex(pos, -span);
  }
  bool IsQMJ() override { return false; }
  int32_t GetLastDeviceSec() override { return 0; }
  int32_t GetNewCountTimeStamp() override { return 0; }
  std::vector<double> GetValues(TGraphicMode, THorizontalScale, bool, int32_t channel, int32_t from, int32_t,
                                int32_t n) override {
    std::vector<double> v(static_cast<std::size_t>(n));
    const double* base = &ring[static_cast<std::size_t>((channel - 1) * kRing)];
    for (int32_t i = 0; i < n; ++i)
      v[static_cast<std::size_t>(i)] = base[TDataManagement::WrapIndex(from, i)];
    return v;
  }
  std::string GetNoDataHint(TGraphicMode, int32_t) override { return {}; }
  int32_t GetIntervalMs() override { return 1000; }

  std::vector<double> ring = std::vector<double>(static_cast<std::size_t>(kChannels * kRing));
  int32_t write = 0;
  int32_t count = 0;
};

class AllShown : public IGraphChannels {
 public:
  bool IsShown(int32_t, int32_t) override { return true; }
  int32_t GetColor(int32_t, int32_t c) override { return 0x102030 * c; }
  bool GetPersist(int32_t, int32_t) override { return false; }
  int32_t GetPersistColor(int32_t, int32_t c) override { return 0x081018 * c; }
};

// One graphic window's sweep on its own strip chart.
struct Window {
  Window() {
    plot.SetWidthStep(256);
    plot.resize(2056, 420);  // 2048 data columns
    plot.show();
    model.FAnzX = plot.GetPointCount();
    model.ResetPositions();
    TGraphInfo& info = model.Info(1);
    info.Mode = gmPhase;
    info.Store = store;
    info.DataAvailable = true;
    for (int32_t c = 1; c <= kChannels; ++c) info.Scale(c).SetScale(1, -9);
  }
  TTavro_Plot plot;
  TPlotBridge bridge{plot};
  AllShown channels;
  std::shared_ptr<RingStore> store = std::make_shared<RingStore>();
  TGraphicModel model{bridge, channels};
};

std::vector<std::unique_ptr<Window>> MakeWindows() {
  std::vector<std::unique_ptr<Window>> w;
  for (int32_t i = 0; i < kWindows; ++i) w.push_back(std::make_unique<Window>());
  QCoreApplication::processEvents();
  for (auto& win : w) {
    win->model.FAnzX = win->plot.GetPointCount();
    win->store->Add(kRing);
    win->model.Tick();  // a full screen: the sweep has wrapped
    win->store->Add(kRing / 2);
    win->model.Tick();
  }
  return w;
}

void BM_GraphicTickRedraw(benchmark::State& state) {
  auto windows = MakeWindows();
  for (auto _ : state) {
    for (auto& w : windows) {
      w->model.Redraw();
      w->plot.Present();
    }
    QCoreApplication::processEvents();
  }
  state.counters["columns"] = windows.front()->model.FAnzX;
}
BENCHMARK(BM_GraphicTickRedraw)->Unit(benchmark::kMillisecond);

// The same without Qt's painting of the windows: the model, the stores and
// the drawing into the charts' kept images.
void BM_GraphicRedrawImagesOnly(benchmark::State& state) {
  auto windows = MakeWindows();
  for (auto _ : state) {
    for (auto& w : windows) w->model.Redraw();
  }
}
BENCHMARK(BM_GraphicRedrawImagesOnly)->Unit(benchmark::kMillisecond);

void BM_GraphicTickIncremental(benchmark::State& state) {
  auto windows = MakeWindows();
  const auto fresh = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    for (auto& w : windows) {
      w->store->Add(fresh);
      w->model.Tick();
    }
    QCoreApplication::processEvents();
  }
}
// New values per tick: one value a second, and 1 ms measurements (100 per tick).
BENCHMARK(BM_GraphicTickIncremental)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zrv

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
