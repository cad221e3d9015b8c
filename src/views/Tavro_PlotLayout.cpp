/*
 * Turns sizes, scales and measurements into pixel columns, rows, strokes and label texts, without
 * drawing anything itself. CalcPlotWidths yields the frame that the column count, the label tops,
 * ValueToY and TraceValues work from; GridDivision yields the division that GridRowY and
 * AxisLabelText must share so that a row and its text agree. The functions keep no state: what has
 * to survive between two calls, a channel's lastY and newLine, belongs to the caller and is
 * updated by TraceValues.
 */
#include "views/Tavro_PlotLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/Tavro_Convert.h"

namespace zrv {

TPlotFrame CalcPlotWidths(int32_t clientWidth, int32_t clientHeight, int32_t widthStep) {
  TPlotFrame f;
  f.PlotBottom = clientHeight - kPlotTimeScale;
  f.CenterY = static_cast<int32_t>(RoundBankers(f.PlotBottom * 0.5));
  f.PointRight = clientWidth - 4;
  f.FrameRight = clientWidth - 4;
  if (widthStep >= 1) {
    // A too narrow control has no columns to spare: its remainder is taken as
    // it comes (negative widths give a negative remainder, which is kept).
    const int32_t r = (clientWidth - 8) % widthStep;
    // Width 327 with step 25: r = 319 % 25 = 19, so PointRight = 323 - 19 = 304, which leaves 300
    // columns or 12 steps.
    f.PointRight -= r;
    if (r >= 5) f.FrameRight -= 4;
  }
  // Overrides the 4 pixels taken off above, which therefore count only for steps of 21 or more.
  if (widthStep < 21) f.FrameRight = f.PointRight;
  return f;
}

int32_t PlotColumns(const TPlotFrame& frame) {
  return std::max(0, frame.PointRight - kPlotLeft);
}

int32_t WrapColumn(int64_t x, int32_t columns) {
  if (columns <= 0) return 0;
  const int64_t r = x % columns;
  // The remainder takes the sign of x: -1 with 300 columns gives -1, which becomes 299.
  return static_cast<int32_t>(r < 0 ? r + columns : r);
}

TGridDivision GridDivision(int32_t centerY) {
  TGridDivision d;
  d.N = centerY / kPlotDivision;
  if (d.N <= 0) {
    d.N = 1;
    d.Division = kPlotDivision / 2;
    d.Q = 2;
  }
  return d;
}

int32_t HalfTextHeight(int32_t textHeight) {
  return static_cast<int32_t>(RoundBankers(textHeight * 0.5));
}

int32_t AxisLabelTop(int32_t rowY, int32_t textHeight, const TPlotFrame& frame) {
  const int32_t h = HalfTextHeight(textHeight);
  const int32_t top = rowY - h;
  const int32_t below = kPlotTop - h + textHeight + 1;          // under the top title
  const int32_t above = frame.PlotBottom - h - textHeight - 1;  // over the bottom title
  // std::clamp needs a lower bound not above the upper one, so a low plot keeps the centred top.
  // With text 16 high and PlotBottom 220 the range is 17 .. 195, and a row at y = 10 gets its
  // label at 17 instead of 2.
  return below <= above ? std::clamp(top, below, above) : top;
}

int32_t GridRowY(int32_t centerY, int32_t i, const TGridDivision& div) {
  // Multiplies before dividing, so half divisions stay exact: i = 1 with Q = 2 lies 50 rows above
  // centerY.
  return centerY - i * kPlotDivision / div.Q;
}

TPlotPrefix PlotPrefix(double unitsPerDiv, bool percent) {
  if (percent) return {" ", 1};
  // Compared in extended precision, as the thresholds were written.
  const long double v = unitsPerDiv;
  if (std::isnan(unitsPerDiv)) return {" p", 1e12};
  if (v >= 999999.9L) return {" M", static_cast<double>(1e-6f)};
  if (v >= 999.9L) return {" k", static_cast<double>(1e-3f)};
  if (v >= 0.999L) return {" ", 1};
  if (v >= 9.99e-4L) return {" m", 1000};
  if (v >= 9.99e-7L) return {" \xC2\xB5", 1000000};
  if (v >= 9.99e-10L) return {" n", 1e9};
  return {" p", 1e12};
}

int32_t LabelDecimals(double unitsPerDiv, double centerValue, const TFormatSettings& fs) {
  int32_t d = 0;
  if (std::isnan(unitsPerDiv) || unitsPerDiv < 1) {
    d = static_cast<int32_t>(FloatToStrGeneral(unitsPerDiv, fs).size()) - 2;
  } else {
    d = DecimalPlaces(FloatToStrGeneral(centerValue, fs));
  }
  // A scale of 0 or a text in exponent form gives no sensible count.
  return std::clamp(d, 0, 18);
}

std::string AxisLabelText(const TYInfo& axis, int32_t i, const TGridDivision& div,
                          const TFormatSettings& fs) {
  if (i == 0 && !axis.Absolute) return "0";
  double v = i * axis.UnitsPerDiv / div.Q;
  if (axis.Absolute) v += axis.CenterValue;
  // Taken before the prefix factor, so the range test sees the true value: row 2 at 0.005 per
  // division is tested as 0.01 but written as 10.
  const double a = std::fabs(v);
  if (!axis.Absolute) v *= axis.PrefixFactor;
  if (axis.Percent || a <= 9e-13 || a >= 1000000001.0 || std::isnan(a)) {
    if (v == 0) return "0";
    return FormatFloatPattern("#.#E+00", v, fs);
  }
  if (axis.Absolute) return " " + FormatFixed(v, 0, std::clamp(axis.Decimals, 0, 18), fs);
  return " " + FormatFixed(v, 0, 0, fs);
}

std::string AxisTitleText(const TYInfo& axis) {
  return axis.Absolute ? axis.UnitText : axis.Prefix + axis.UnitText;
}

std::string TimeLabelText(int32_t p, int32_t intervalMs, const TFormatSettings& fs) {
  if (intervalMs <= 0) return std::to_string(p);
  const double seconds = static_cast<double>(p) * intervalMs / 1000.0;
  if (intervalMs < 10) return FloatToStrGeneral(seconds, fs) + "s";
  // Ties go to the even second: 100 columns of 25 ms are 2.5 s and read 2s, 300 columns are 7.5 s
  // and read 8s.
  return std::to_string(RoundBankers(seconds)) + "s";
}

bool ValueToY(double v, int32_t channel, const TPlotFrame& frame, int32_t& y) {
  if (std::isnan(v)) return false;
  if (v >= frame.CenterY - kPlotTop) {
    // Clipped channels stay apart by their number: channel 3 lies on row 11. Infinite values end
    // in one of these two branches and never reach the integer conversion.
    y = kPlotTop + channel;
  } else if (v < frame.CenterY - frame.PlotBottom) {
    y = frame.PlotBottom - channel;
  } else {
    // Ties to even, as RoundBankers, without its range checks: v lies
    // inside the frame here (nearbyint rounds in the default mode).
    y = frame.CenterY - static_cast<int32_t>(std::nearbyint(v));
  }
  return true;
}

// With CenterY 110, x = 10, lastY = 110 and values 5, NaN, 7, 9 the strokes are (9,110)-(10,105),
// a dot at (12,103) and (12,103)-(13,101); EndX is 14.
TTraceResult TraceValues(const std::vector<double>& values, int32_t x, int32_t channel,
                         const TPlotFrame& frame, int32_t& lastY, bool& newLine) {
  TTraceResult r;
  r.Strokes.reserve(values.size());
  int32_t penX = x - 1;
  int32_t penY = lastY;
  bool first = true;
  for (const double v : values) {
    int32_t y = 0;
    if (!ValueToY(v, channel, frame, y)) {
      newLine = true;  // a gap: the next value starts afresh
    } else if (newLine) {
      r.Strokes.push_back({x, y, x, y});
      newLine = false;
    } else {
      if (lastY == -1) lastY = frame.CenterY;
      if (first) {
        penX = x - 1;
        penY = lastY;
      }
      if (x == kPlotLeft) {
        r.Strokes.push_back({x, y, x, y});
      } else {
        r.Strokes.push_back({penX, penY, x, y});
      }
    }
    first = false;
    if (!std::isnan(v)) {
      penX = x;
      penY = y;
      lastY = y;
    }
    ++x;
    // Set as soon as the last column is filled, even when no value follows; EndX is then already
    // 4.
    if (x >= frame.PointRight) {
      x = kPlotLeft;
      r.Wrapped = true;
    }
  }
  r.EndX = x;
  return r;
}

std::vector<TPersistSpan> PersistColumnMarks(const std::vector<int32_t>& column, int32_t top,
                                             int32_t plotBottom) {
  std::vector<TPersistSpan> marks;
  int32_t runStart = -1;
  int32_t runLength = 0;
  const auto endRun = [&] {
    if (runLength > 0 && runStart < plotBottom) {
      marks.push_back({runStart, std::min(runStart + runLength, plotBottom) - 1});
    }
    runStart = -1;
    runLength = 0;
  };
  const auto bits = [&](uint32_t w, int32_t wordTop) {
    for (int32_t b = 0; b < 32; ++b) {
      const int32_t y = wordTop + b;
      if (((w >> b) & 1u) != 0 && y > 7 && y < plotBottom) marks.push_back({y, y});
    }
  };
  for (const int32_t w : column) {
    // Below -24 the word's last row, top + 31, is at most 6 and so above the frame.
    if (top < -24 || w == 0) {
      // An empty word breaks a run: the rows it covers hold no marks.
      endRun();
    } else if (top > 7) {
      if (top >= plotBottom) break;
      if (w == -1) {
        if (runStart == -1) runStart = top;
        runLength += 32;
      } else {
        // The open run is written first, which keeps the marks in row order.
        endRun();
        bits(static_cast<uint32_t>(w), top);
      }
    } else {
      // This word straddles the top frame line, so even a full one is tested bit by bit to drop
      // rows up to 7.
      bits(static_cast<uint32_t>(w), top);
    }
    top += 32;
  }
  // Writes the run still open when the column ends in full words or the loop breaks at the frame's
  // bottom.
  endRun();
  return marks;
}

}  // namespace zrv
