// The strip chart writes a channel's strokes straight into its image: each
// value's pixel carries the channel's colour, consecutive values are joined
// by a vertical run without gaps (in the earlier column, the later value's
// pixel in its own), a gap (NaN) leaves its column empty, and nothing
// outside the drawn columns changes.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "views/Tavro_Colors.h"
#include "views/Tavro_Plot.h"
#include "views/Tavro_PlotLayout.h"

namespace zrv {
namespace {

TEST(TavroPlotStrokes, LinesJoinTheValuesWithoutGaps) {
  TTavro_Plot plot;
  plot.resize(700, 320);
  plot.show();
  ASSERT_TRUE(plot.HasImage());
  std::mt19937 random(7);
  std::uniform_real_distribution<double> step(-40, 40);
  std::uniform_real_distribution<double> jump(-300, 300);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TPlotFrame frame = plot.Frame();
  const int64_t x = 100;
  const int32_t startX = kPlotLeft + WrapColumn(x, PlotColumns(frame));
  for (int32_t channel = 1; channel <= 3; ++channel) {
    std::vector<double> values;
    double v = 0;
    for (int i = 0; i < 400; ++i) {
      v += i % 13 == 0 ? jump(random) : step(random);
      // Gaps, lone values between gaps, and values beyond the frame.
      values.push_back(i % 97 == 5 || i % 97 == 7 ? nan : (i % 150 == 20 ? 1e6 : v));
    }
    const QImage before = plot.GetImage().copy();
    const int32_t color = 0x2040E0 + channel;
    const QRgb rgb = ToQColor(color).rgb();
    plot.DrawValues(1, values, x, channel, color);
    const QImage& after = plot.GetImage();
    int32_t prevY = -1;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int32_t col = startX + static_cast<int32_t>(i);
      int32_t y = 0;
      if (!ValueToY(values[i], channel, frame, y)) {
        prevY = -1;
        continue;
      }
      EXPECT_EQ(after.pixel(col, y), rgb) << "value " << i;
      if (prevY >= 0) {
        const int32_t lo = std::min(prevY, y), hi = std::max(prevY, y);
        for (int32_t r = lo; r <= hi; ++r) {
          if (r == y) continue;
          EXPECT_EQ(after.pixel(col - 1, r), rgb) << "run before value " << i << " row " << r;
        }
      }
      prevY = y;
    }
    // Outside the drawn columns nothing changed.
    for (int32_t row = 0; row < after.height(); ++row) {
      for (int32_t col : {startX - 2, startX + static_cast<int32_t>(values.size()) + 1})
        EXPECT_EQ(after.pixel(col, row), before.pixel(col, row)) << col << "/" << row;
    }
  }
}

}  // namespace
}  // namespace zrv
