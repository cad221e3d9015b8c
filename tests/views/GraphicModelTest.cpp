// The sweep of the graphic window against a fake ring store and a recording
// plot: where drawing starts, which values go to which columns, the wrap of
// the sweep and of the ring, redraws, clearing, resets and resizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "views/GraphicModel.h"

namespace zrv {
namespace {

// A ring of 2048 entries per channel; the value at ring index i of channel c
// is c x 10000 + i (ps), so every drawn value names its place.
class FakeRingStore : public IGraphStore {
 public:
  int32_t channels = 3;
  int32_t count = 0;  // stored values, at most 2048
  int32_t write = 0;  // index of the next value
  bool qmj = false;
  int32_t deviceSec = 0;
  int32_t stampCount = 0;  // values from the newest 10-s stamp on
  int32_t intervalMs = 1000;
  bool empty = false;  // delivers no values
  bool fail = false;   // a read throws
  std::vector<std::string> reads;

  void Add(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      write = TDataManagement::WrapIndex(write, 1);
      if (count < TDataManagement::kRingSize) ++count;
    }
  }
  int32_t GetChannelCount(bool) override { return channels; }
  int32_t GetValueIndex(int32_t back, THorizontalScale) override {
    if (back == -1) return count;
    return TDataManagement::WrapIndex(write, -back);
  }
  int32_t GetWindowStart(int32_t& span, int32_t pos, THorizontalScale) override {
    if (count < span) {
      span = count;
      return 0;
    }
    int32_t start = pos - span;
    if (start < 0) start += count;
    return start;
  }
  bool IsQMJ() override { return qmj; }
  int32_t GetLastDeviceSec() override { return deviceSec; }
  int32_t GetNewCountTimeStamp() override { return stampCount; }
  std::vector<double> GetValues(TGraphicMode, THorizontalScale, bool, int32_t channel, int32_t from, int32_t,
                                int32_t n) override {
    reads.push_back(std::to_string(channel) + "@" + std::to_string(from) + "+" + std::to_string(n));
    if (fail) throw std::runtime_error("store gone");
    if (empty) return {};
    std::vector<double> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(channel * 10000.0 + TDataManagement::WrapIndex(from, i));
    return v;
  }
  std::string GetNoDataHint(TGraphicMode, int32_t channel) override {
    return "no values for " + std::to_string(channel);
  }
  int32_t GetIntervalMs() override { return intervalMs; }
};

struct Drawn {
  int32_t axis;
  int64_t x;
  int32_t channel;
  int32_t color;
  std::vector<double> values;
};

class RecordingPlot : public IGraphPlot {
 public:
  int32_t columns = 500;
  std::vector<Drawn> drawn;
  std::vector<std::pair<int64_t, int32_t>> cleared;
  std::vector<int64_t> sweeps;
  std::vector<std::string> messages;
  int presents = 0, clears = 0, resets = 0;

  int32_t GetPointCount() override { return columns; }
  void DrawValues(int32_t axis, const std::vector<double>& values, int64_t x, int32_t channel,
                  int32_t color) override {
    drawn.push_back({axis, x, channel, color, values});
  }
  void ClearColumns(int64_t x, int32_t n) override { cleared.emplace_back(x, n); }
  void SetSweepX(int64_t x) override { sweeps.push_back(x); }
  void SetMessage(int32_t axis, const std::string& text) override {
    messages.push_back(std::to_string(axis) + ":" + text);
  }
  void ResetLines() override { ++resets; }
  void Clear() override { ++clears; }
  void Present() override { ++presents; }
  void Forget() {
    drawn.clear();
    cleared.clear();
    sweeps.clear();
    messages.clear();
    presents = clears = resets = 0;
  }
};

class FakeChannels : public IGraphChannels {
 public:
  uint32_t shown = 0xFFFFFF;
  bool IsShown(int32_t, int32_t c) override { return (shown >> (c - 1)) & 1u; }
  int32_t GetColor(int32_t base, int32_t c) override { return base * 1000 + c; }
};

class GraphicModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.FAnzX = plot.columns;
    model.ResetPositions();
    TGraphInfo& info = model.Info(1);
    info.Mode = gmPhase;
    info.Store = store;
    info.DataAvailable = true;
    for (int32_t c = 1; c <= 24; ++c) info.Scale(c).SetScale(1, -9);
  }
  // Value i of a drawn channel in store units: back from pixels (1 ns per division).
  static double Ps(double pixels) { return pixels * 1e-9 / 100.0 * 1e12; }

  std::shared_ptr<FakeRingStore> store = std::make_shared<FakeRingStore>();
  RecordingPlot plot;
  FakeChannels channels;
  std::vector<std::string> debug;
  std::vector<std::string> failures;
  TGraphicModel model{plot, channels, [this](const std::string& t) { debug.push_back(t); },
                      [this](const std::string& what, const std::exception& e) {
                        failures.push_back(what + ": " + e.what());
                      }};
};

TEST_F(GraphicModelTest, FirstTickStartsAtTheOldestValueOrTheNewestTimeStamp) {
  store->Add(300);
  // Another store: from ring index 0.
  EXPECT_EQ(model.Tick(), 300);
  EXPECT_EQ(model.DataX(1, hsNone), 300);
  EXPECT_EQ(model.PlotX(1, hsNone), 300);
  ASSERT_EQ(plot.drawn.size(), 3u);
  EXPECT_EQ(plot.drawn[0].x, 0);
  EXPECT_NEAR(Ps(plot.drawn[0].values.front()), 10000, 1e-6);
  EXPECT_EQ(plot.cleared, (std::vector<std::pair<int64_t, int32_t>>{{0, 300}}));
  EXPECT_EQ(plot.sweeps, (std::vector<int64_t>{300}));
  EXPECT_EQ(plot.presents, 1);

  // A QMJ store: the values from the newest 10-s time stamp on.
  model.ResetPositions();
  plot.Forget();
  store->qmj = true;
  store->deviceSec = 77;
  store->stampCount = 25;
  EXPECT_EQ(model.Tick(), 25);
  EXPECT_EQ(model.Info(1).LastTimeStamp, 77);
  ASSERT_EQ(plot.drawn.size(), 3u);
  EXPECT_NEAR(Ps(plot.drawn[1].values.front()), 20000 + 275, 1e-6);
  EXPECT_EQ(plot.drawn[1].values.size(), 25u);
}

TEST_F(GraphicModelTest, StartAfterTheRingWrappedCountsBackFromTheWritePosition) {
  store->Add(2048 + 100);  // write index 100, ring full
  store->qmj = true;
  store->stampCount = 150;
  EXPECT_EQ(model.Tick(), 150);
  EXPECT_EQ(model.DataX(1, hsNone), 100);
  ASSERT_FALSE(plot.drawn.empty());
  EXPECT_NEAR(Ps(plot.drawn[0].values.front()), 10000 + 1998, 1e-6);
  EXPECT_NEAR(Ps(plot.drawn[0].values.back()), 10000 + 99, 1e-6);
}

TEST_F(GraphicModelTest, TickWithoutNewValuesDrawsNothing) {
  store->Add(10);
  model.Tick();
  plot.Forget();
  store->reads.clear();
  EXPECT_EQ(model.Tick(), 0);
  EXPECT_TRUE(plot.drawn.empty());
  EXPECT_TRUE(store->reads.empty());
  EXPECT_EQ(plot.presents, 0);
  EXPECT_EQ(model.PlotX(1, hsNone), 10);
}

TEST_F(GraphicModelTest, SweepWrapsAtTheRightEnd) {
  store->Add(480);
  model.Tick();
  EXPECT_TRUE(model.FirstSweep);
  plot.Forget();
  store->reads.clear();
  store->Add(30);
  EXPECT_EQ(model.Tick(), 30);
  ASSERT_EQ(plot.drawn.size(), 3u);
  EXPECT_EQ(plot.drawn[0].x, 480);
  EXPECT_EQ(plot.drawn[0].values.size(), 30u);
  EXPECT_EQ(plot.cleared, (std::vector<std::pair<int64_t, int32_t>>{{480, 30}}));
  EXPECT_EQ(model.PlotX(1, hsNone), 10);
  EXPECT_FALSE(model.FirstSweep);
  EXPECT_EQ(plot.sweeps, (std::vector<int64_t>{10}));
  // One store call per shown channel.
  EXPECT_EQ(store->reads, (std::vector<std::string>{"1@480+30", "2@480+30", "3@480+30"}));
}

TEST_F(GraphicModelTest, OnlyShownChannelsAreReadAndDrawnInTheirColours) {
  channels.shown = 0b101;
  store->Add(5);
  model.Tick();
  ASSERT_EQ(plot.drawn.size(), 2u);
  EXPECT_EQ(plot.drawn[0].channel, 1);
  EXPECT_EQ(plot.drawn[1].channel, 3);
  EXPECT_EQ(plot.drawn[1].color, 1003);
  EXPECT_EQ(plot.drawn[1].axis, 1);
}

TEST_F(GraphicModelTest, ValuesBecomePixelRowsAroundTheCentre) {
  TGraphInfo& info = model.Info(1);
  info.Scale(2).Center = 20000;  // ps
  info.Scale(2).SetScale(2, -9);
  store->Add(3);
  model.Tick();
  ASSERT_EQ(plot.drawn.size(), 3u);
  // Channel 2's values are 20000, 20001, 20002 ps around a centre of 20000.
  EXPECT_NEAR(plot.drawn[1].values[0], 0.0, 1e-9);
  EXPECT_NEAR(plot.drawn[1].values[2], 2.0 / 1e12 * 100 / 2e-9, 1e-9);
  // A phase difference of 500 ps with centre 0 at 1 ns is 50 rows up.
  EXPECT_NEAR(model.ToPixels(1, 1, 500), 50, 1e-9);
  info.Mode = gmFreqRel;
  EXPECT_NEAR(model.ToPixels(1, 1, 2e-9), 200, 1e-9);
}

TEST_F(GraphicModelTest, AStoreWithoutValuesShowsItsHint) {
  store->empty = true;
  channels.shown = 0b110;
  store->Add(4);
  model.Tick();
  EXPECT_TRUE(plot.drawn.empty());
  EXPECT_EQ(plot.messages, (std::vector<std::string>{"1:no values for 2"}));
  EXPECT_EQ(model.NoDataHint, "no values for 2");
  store->empty = false;
  store->Add(1);
  model.Tick();
  EXPECT_EQ(model.NoDataHint, "");
}

TEST_F(GraphicModelTest, RedrawShowsTheVisibleRange) {
  store->Add(120);
  model.Tick();
  plot.Forget();
  store->reads.clear();
  model.Redraw();
  // First sweep: the columns 0..119 from the oldest shown value.
  EXPECT_EQ(plot.clears, 1);
  EXPECT_EQ(plot.resets, 1);
  EXPECT_EQ(store->reads.front(), "1@0+120");
  EXPECT_EQ(plot.drawn.front().x, 0);
  EXPECT_FALSE(model.InEvent);
  EXPECT_FALSE(model.Drawing);

  // After the wrap a whole screen, from the sweep position on.
  store->Add(400);
  model.Tick();
  EXPECT_FALSE(model.FirstSweep);
  plot.Forget();
  store->reads.clear();
  model.Redraw();
  EXPECT_EQ(model.PlotX(1, hsNone), 20);
  EXPECT_EQ(store->reads.front(), "1@20+500");
  EXPECT_EQ(plot.drawn.front().x, 20);

  // Nothing before drawing started.
  model.ResetPositions();
  plot.Forget();
  model.Redraw();
  EXPECT_TRUE(plot.drawn.empty());
}

TEST_F(GraphicModelTest, ResizeNarrowerPullsTheSweepIn) {
  plot.columns = 800;
  model.FAnzX = 800;
  store->Add(600);
  model.Tick();
  EXPECT_EQ(model.PlotX(1, hsNone), 600);
  plot.Forget();
  store->reads.clear();
  EXPECT_TRUE(model.Resize(400));
  EXPECT_EQ(model.FAnzX, 400);
  EXPECT_EQ(model.PlotX(1, hsNone), 320);
  EXPECT_EQ(model.PlotX(2, hsNone), 320);
  // Redrawn: the newest 320 values from column 0.
  ASSERT_FALSE(store->reads.empty());
  EXPECT_EQ(store->reads.front(), "1@280+320");
  // Wider: kept.
  EXPECT_FALSE(model.Resize(900));
  EXPECT_EQ(model.PlotX(1, hsNone), 320);
}

TEST_F(GraphicModelTest, ClearGraphAndDataReset) {
  store->Add(50);
  model.Tick();
  plot.Forget();
  model.ClearGraph();
  EXPECT_EQ(model.PlotX(1, hsNone), 0);
  EXPECT_EQ(model.DataX(1, hsNone), 50);  // drawing goes on with the next values
  EXPECT_TRUE(model.FirstSweep);
  EXPECT_EQ(plot.clears, 1);
  EXPECT_EQ(debug.back(), ".ClearGraph END FDataX=50/-1, FPlotX=0/0");
  store->Add(5);
  model.Tick();
  EXPECT_EQ(plot.drawn.front().x, 0);

  // The store was emptied: the next values start from its oldest.
  store->count = 0;
  store->write = 0;
  model.DataReset();
  EXPECT_EQ(model.DataX(1, hsNone), -1);
  store->Add(7);
  plot.Forget();
  EXPECT_EQ(model.Tick(), 7);
  EXPECT_EQ(plot.drawn.front().x, 0);
}

TEST_F(GraphicModelTest, APlotWithoutColumnsKeepsTheSweepAtZero) {
  model.FAnzX = 0;
  store->Add(40);
  EXPECT_EQ(model.Tick(), 40);
  EXPECT_EQ(model.PlotX(1, hsNone), 0);
}

// A model that draws the second source (its mapping comes later).
class TwoBaseModel : public TGraphicModel {
 public:
  using TGraphicModel::TGraphicModel;
  bool DrawsSecondBase() const override { return true; }
};

TEST_F(GraphicModelTest, TwoQmjSourcesDriftingApartRestart) {
  TwoBaseModel model{plot, channels, [this](const std::string& t) { debug.push_back(t); }};
  model.FAnzX = plot.columns;
  model.ResetPositions();
  model.Info(1) = this->model.Info(1);
  auto second = std::make_shared<FakeRingStore>();
  second->qmj = true;
  store->qmj = true;
  TGraphInfo& b2 = model.Info(2);
  b2.Store = second;
  b2.DataAvailable = true;
  store->Add(20);
  store->stampCount = 20;
  store->deviceSec = 10;
  EXPECT_EQ(model.Tick(), 20);  // both unset: a common start
  EXPECT_NE(std::find(debug.begin(), debug.end(), ".UpdateDisplay FDataX=-1/-1"), debug.end());
  b2.LastTimeStamp = 10;
  second->deviceSec = 16;  // 10 + 5 + 1 s interval is not below 16
  store->Add(1);
  plot.Forget();
  model.Tick();
  EXPECT_EQ(plot.clears, 0);
  second->deviceSec = 17;
  store->Add(1);
  model.Tick();
  EXPECT_EQ(plot.clears, 1);
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      ".UpdateDisplay zu viele Daten: base=2, LastTimeStamp=10, aktuell=17"),
            debug.end());
}

}  // namespace
}  // namespace zrv

namespace zrv {
namespace {

TEST_F(GraphicModelTest, AFailingReadIsLoggedWithItsStageAndPassedOn) {
  store->Add(10);
  store->fail = true;
  EXPECT_THROW(model.Tick(), std::runtime_error);
  EXPECT_EQ(failures, (std::vector<std::string>{".UpdateDisplay draw last page failed, base=1: store gone"}));
  EXPECT_EQ(plot.presents, 0);
  // A redraw that fails leaves its guards reset.
  failures.clear();
  store->fail = false;
  model.Tick();
  store->fail = true;
  EXPECT_THROW(model.Redraw(), std::runtime_error);
  EXPECT_FALSE(model.InEvent);
  EXPECT_FALSE(model.Drawing);
}

}  // namespace
}  // namespace zrv
