// The strip chart behind the graphic model's plot interface, for the
// graphic window and whoever drives a model on a real plot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "views/GraphicModel.h"
#include "views/Tavro_Plot.h"

namespace zrv {

// Passes each IGraphPlot call straight to the TTavro_Plot method of the same name, with the
// arguments unchanged. It adds no checks, buffering or state, so the order of calls, such as
// BeginLines and EndLines around the drawing, is entirely up to the code that uses the bridge.
class TPlotBridge final : public IGraphPlot {
 public:
  explicit TPlotBridge(TTavro_Plot& plot) : plot_(plot) {}
  int32_t GetPointCount() override { return plot_.GetPointCount(); }
  void DrawValues(int32_t axis, const std::vector<double>& values, int64_t x, int32_t channel,
                  int32_t color) override {
    plot_.DrawValues(axis, values, x, channel, color);
  }
  void BeginLines() override { plot_.BeginLines(); }
  void EndLines() override { plot_.EndLines(); }
  void ClearColumns(int64_t x, int32_t count) override { plot_.ClearColumns(x, count); }
  void SetSweepX(int64_t x) override { plot_.SetSweepX(x); }
  void SetMessage(int32_t axis, const std::string& text) override { plot_.SetMessage(axis, text); }
  void ResetLines() override { plot_.ResetLines(); }
  void Clear() override { plot_.Clear(); }
  void Present() override { plot_.Present(); }
  void DrawPersist(int32_t axis, const TPersistBuffer& data, int64_t x, int32_t count,
                   int32_t color) override {
    plot_.DrawPersist(axis, data, x, count, color);
  }

 private:
  // Not owned: the plot has to outlive the bridge, and a bridge cannot be switched to another plot
  // later.
  TTavro_Plot& plot_;
};

}  // namespace zrv
