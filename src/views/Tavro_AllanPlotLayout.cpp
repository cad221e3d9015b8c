/*
 * Does the arithmetic of the plot without any drawing: pixel positions of the grid, the choice of
 * the vertical scale, which labels fit, and the conversion of values into circles and lines.
 * TAllanPlotModel holds a manual and an automatic scale and copies one of them into the active
 * scale, from which CalculateYPixel derives decades and grid rows. A redraw collects its power
 * range through BeginMinMax, SetMinMax and EndMinMax before strokes are computed, because these
 * depend on the active scale. Pixel y grows downwards, so larger values have smaller y.
 */
#include "views/Tavro_AllanPlotLayout.h"

#include <algorithm>
#include <cmath>

namespace zrv {

namespace {

constexpr double kMantissaLog[3] = {0.0, 0.30102999566398120, 0.69897000433601886};  // log10 of 1, 2, 5

bool Inside(const TAllanArea& area, int32_t y) {
  return y <= area.Bottom && y >= area.Top;
}

int32_t ClampToPlot(const TAllanArea& area, int32_t y) {
  if (y > area.Bottom) return area.Bottom;
  if (y < area.Top) return area.Top;
  return y;
}

}  // namespace

// Index 7 has mantissa 2 and 7 / 3 = 2 decades, which gives 200; the last index, 18, gives
// 1000000. An index outside the ladder returns 0, whose logarithm is not finite.
double AllanTau(int32_t i) {
  static constexpr double kMantissa[3] = {1, 2, 5};
  if (i < 0 || i >= kAllanTauCount) return 0;
  double tau = kMantissa[i % 3];
  for (int32_t d = 0; d < i / 3; ++d) tau *= 10;
  return tau;
}

TAllanArea AllanPlotArea(int32_t width, int32_t height) {
  TAllanArea a;
  a.Top = kAllanPlotTop;
  a.Bottom = height - kAllanPlotBottomMargin;
  a.Left = kAllanPlotLeft;
  // Integer division truncates towards 0 as the original's div does.
  a.Right = (width - kAllanPlotWidthMargin) / 6 * 6 + kAllanPlotLeft;
  return a;
}

std::array<int32_t, kAllanTauCount> AllanXPixels(const TAllanArea& area) {
  std::array<int32_t, kAllanTauCount> x{};
  const double w = area.Right - area.Left;
  for (int32_t i = 0; i < kAllanTauCount; ++i) {
    x[i] = area.Left + static_cast<int32_t>(RoundBankers(w * std::log10(AllanTau(i)) / 6));
  }
  return x;
}

int32_t AllanDecades(int32_t powerMin, int32_t powerMax) {
  if (powerMin == kPowerMinUnset || powerMax == kPowerMaxUnset) return 0;
  // Widened first, since the difference of two int32 powers may overflow.
  const int64_t n = static_cast<int64_t>(powerMax) - powerMin;
  // A reversed span would size the grid with a negative count; a span beyond
  // any double's decades is no scale either.
  if (n <= 0 || n > 2000) return 0;
  return static_cast<int32_t>(n);
}

int32_t AllanPixelsPerDecade(const TAllanArea& area, int32_t decades) {
  if (decades <= 0) return 0;
  // The remainder is dropped: 310 pixels over 4 decades give 77 each and leave 2 above the top
  // line.
  return std::max(area.Bottom - area.Top, 0) / decades;
}

int32_t AllanValueY(const TAllanArea& area, const TAllanScale& scale, double v) {
  constexpr double kFar = 1e9;
  // NaN maps far below the plot, so the stroke functions treat it as a point outside and clamp it
  // to the bottom edge.
  if (std::isnan(v)) return static_cast<int32_t>(kFar);
  const double offset = static_cast<double>(scale.PixelPerDekade) * (v - static_cast<double>(scale.PowerMin));
  const double y = static_cast<double>(area.Bottom) - static_cast<double>(RoundBankers(offset));
  return static_cast<int32_t>(std::clamp(y, -kFar, kFar));
}

// ---- Model ----

TAllanPlotModel::TAllanPlotModel() {
  ResetDraw();
}

void TAllanPlotModel::SetSize(int32_t width, int32_t height) {
  FArea = AllanPlotArea(width, height);
  FxPixel = AllanXPixels(FArea);
  CalculateYPixel();
}

void TAllanPlotModel::CalculateYPixel() {
  FActive.AnzDekaden = AllanDecades(FActive.PowerMin, FActive.PowerMax);
  FActive.PixelPerDekade = AllanPixelsPerDecade(FArea, FActive.AnzDekaden);
  const int32_t n = FActive.AnzDekaden;
  FyPixel.assign(n > 0 ? 3 * static_cast<std::size_t>(n) + 1 : 0, 0);
  for (int32_t d = 0; d < n; ++d) {
    for (int32_t k = 0; k < 3; ++k) {
      FyPixel[3 * d + k] =
          FArea.Bottom - static_cast<int32_t>(RoundBankers((d + kMantissaLog[k]) * FActive.PixelPerDekade));
    }
  }
  // The top line; it lies below Top by the remainder of the division.
  if (n > 0) FyPixel[3 * n] = FArea.Bottom - n * FActive.PixelPerDekade;
  FManual.PixelPerDekade = AllanPixelsPerDecade(FArea, FManual.AnzDekaden);
}

void TAllanPlotModel::ResetDraw() {
  FLastTau = -1;
  // Only the automatic scale is rebuilt by the next redraw; a manual one
  // would otherwise stay empty (a blank plot) until an up-down moves.
  if (FScaleType == stManual) {
    FActive = FManual;
    CalculateYPixel();
    return;
  }
  FActive = TAllanScale{};
  FyPixel.clear();
}

void TAllanPlotModel::BeginMinMax() {
  FAuto = TAllanScale{};
}

void TAllanPlotModel::SetMinMax(int32_t lastTau, int32_t powerMin, int32_t powerMax) {
  if (FScaleType == stAuto && powerMin == kPowerMinUnset && powerMax == kPowerMaxUnset) ResetDraw();
  // -1 stands for no value at all, and the upper limit keeps curve indexes within the x positions.
  FLastTau = std::clamp(lastTau, -1, kAllanTauCount - 1);
  FAuto.PowerMin = std::min(FAuto.PowerMin, powerMin);
  FAuto.PowerMax = std::max(FAuto.PowerMax, powerMax);
}

bool TAllanPlotModel::EndMinMax() {
  if (FScaleType == stManual) return false;
  if (FAuto.PowerMin == kPowerMinUnset || FAuto.PowerMax == kPowerMaxUnset) return false;
  if (FAuto.PowerMin == FActive.PowerMin && FAuto.PowerMax == FActive.PowerMax) return false;
  const int64_t aMin = FActive.PowerMin, aMax = FActive.PowerMax;
  const int64_t nMin = FAuto.PowerMin, nMax = FAuto.PowerMax;
  // Keeps the scale while the new range lies inside it and each end has moved in by at most one
  // decade, which stops the axes from jumping. With -12 to -8 active, -11 to -9 changes nothing,
  // while -13 to -8 or -10 to -8 is adopted.
  const bool narrowsByOne = aMin <= nMin && nMin <= aMin + 1 && aMax - 1 <= nMax && nMax <= aMax;
  if (narrowsByOne) return false;
  FActive = FAuto;
  CalculateYPixel();
  return true;
}

void TAllanPlotModel::SetManualScale(int32_t minPower, int32_t maxPower) {
  FManual.PowerMin = minPower;
  FManual.PowerMax = maxPower;
  FManual.AnzDekaden = AllanDecades(minPower, maxPower);
  FManual.PixelPerDekade = AllanPixelsPerDecade(FArea, FManual.AnzDekaden);
  if (FScaleType == stManual) {
    FActive = FManual;
    CalculateYPixel();
  }
}

bool TAllanPlotModel::SetScaleType(TScaleType type) {
  if (type == FScaleType) return false;
  FScaleType = type;
  // SetMinMax gathers FAuto in manual mode too, so switching back shows the range of the latest
  // redraw at once.
  FActive = type == stManual ? FManual : FAuto;
  CalculateYPixel();
  return true;
}

// ---- Labels ----

std::string AllanDecadeLabel(int32_t power, const TFormatSettings& fs) {
  return FloatToStrExponent(std::pow(10.0, power), 2, 1, fs);
}

std::array<std::string, kAllanTauCount> AllanTauLabels(int32_t intervalMs, const TFormatSettings& fs) {
  std::array<std::string, kAllanTauCount> labels;
  for (int32_t i = 0; i < kAllanTauCount; ++i) {
    labels[i] = FloatToStrExponent(static_cast<double>(intervalMs) * AllanTau(i) / 1000.0, 2, 1, fs);
  }
  return labels;
}

std::vector<bool> AllanMinorLabelsShown(const std::vector<int32_t>& yPixels, int32_t bottom,
                                        int32_t textHeight) {
  std::vector<bool> shown(yPixels.size(), false);
  if (yPixels.empty()) return shown;
  const int32_t decades = static_cast<int32_t>(yPixels.size() - 1) / 3;
  const int32_t h = textHeight / 2;
  int32_t limit = bottom;
  for (int32_t d = 0; d < decades; ++d) {
    for (int32_t k = 1; k <= 2; ++k) {
      const std::size_t row = 3 * static_cast<std::size_t>(d) + k;
      const int32_t top = yPixels[row] - h;
      // A label has to end above the top of the one shown before it. With bottom 300, text height
      // 14 and 30 pixels per decade, the first 2 has its top at 284, less than 286, and is shown;
      // the 5 at 272 would need less than 270 and is left out.
      if (top < limit - 2 * h) {
        shown[row] = true;
        limit = top;
      }
    }
  }
  return shown;
}

std::array<bool, kAllanTauCount> AllanTauLabelsShown(const std::array<int32_t, kAllanTauCount>& xPixels,
                                                     const std::array<int32_t, kAllanTauCount>& widths) {
  std::array<bool, kAllanTauCount> shown{};
  int32_t right = 0;
  // The last index is a decade, which DrawTauLabels draws regardless of this result, so the loop
  // can stop before it.
  for (int32_t n = 0; n < kAllanTauCount - 1; ++n) {
    if (n % 3 == 0) continue;
    const int32_t left = xPixels[n] - widths[n] / 2;
    if (left > right) {
      shown[n] = true;
      right = left + widths[n] + 3;
    }
  }
  return shown;
}

int32_t AllanTauLabelLeft(int32_t x, int32_t width, int32_t clear) {
  return std::max(x - width / 2, clear + 8);
}

// ---- Curves ----

TAllanStrokes AllanCurveStrokes(const TAllanPlotModel& model, const std::vector<double>& values) {
  TAllanStrokes s;
  const int32_t last = std::min(model.LastTau(), static_cast<int32_t>(values.size()) - 1);
  if (last < 0 || model.Active().AnzDekaden <= 0) return s;
  const TAllanArea& area = model.Area();
  const auto& x = model.XPixels();
  // An outside first point is replaced by its clamped form in the first round, and an inside one
  // equals the pen, so no zero-length line starts the curve.
  TAllanPoint pen{x[0], model.ValueY(values[0])};
  for (int32_t i = 0; i <= last; ++i) {
    const int32_t y = model.ValueY(values[i]);
    if (!Inside(area, y)) {
      // Nothing is drawn towards an outside point; the pen waits on the edge, and the next inside
      // point gets a line from there.
      pen = {x[i], ClampToPlot(area, y)};
      continue;
    }
    const TAllanPoint p{x[i], y};
    s.Circles.push_back(p);
    if (!(pen == p)) s.Lines.push_back({pen, p});
    pen = p;
  }
  return s;
}

std::vector<TAllanLine> AllanEnvelopeLines(const TAllanPlotModel& model,
                                           const std::vector<TAllanPersistEntry>& entries) {
  std::vector<TAllanLine> lines;
  if (entries.empty()) return lines;
  const TAllanArea& area = model.Area();
  const auto& x = model.XPixels();
  // Limits the index to the x positions, however many entries arrive.
  const int32_t count = std::min(static_cast<int32_t>(entries.size()), kAllanTauCount);
  for (const bool upper : {false, true}) {
    auto yOf = [&](int32_t p) { return model.ValueY(upper ? entries[p].Max : entries[p].Min); };
    // The loop starts at 1, so the first point must be clamped here.
    TAllanPoint pen{x[0], ClampToPlot(area, yOf(0))};
    for (int32_t p = 1; p < count; ++p) {
      const int32_t y = yOf(p);
      if (!Inside(area, y)) {
        pen = {x[p], ClampToPlot(area, y)};
        continue;
      }
      const TAllanPoint to{x[p], y};
      if (!(pen == to)) lines.push_back({pen, to});
      pen = to;
    }
  }
  return lines;
}

}  // namespace zrv
