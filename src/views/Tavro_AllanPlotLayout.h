// Arithmetic of the Allan plot, free of the GUI: the plot area and the x of
// the 19 tau points, the three scale records (active, auto, manual) with the
// auto range's hysteresis and the grid rows of the active scale
// (TAllanPlotModel), value to pixel, the decade and tau labels and which
// small labels fit, and the strokes of a curve (circles and lines clamped to
// the plot) and of an envelope.
//
// Geometry of the image (pixels, y grows downwards): the plot area runs from
// (60, 40) to (Right, height - 50); its width is a multiple of 6 so that
// each of the six decades of tau is equally wide. Values are decimal
// logarithms of the deviation.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/App_CommonTypes.h"
#include "foundation/Format.h"

namespace zrv {

constexpr int32_t kAllanTauCount = 19;  // 1, 2, 5, ... 1 000 000 intervals
constexpr int32_t kAllanPlotTop = 40;
constexpr int32_t kAllanPlotLeft = 60;
constexpr int32_t kAllanPlotBottomMargin = 50;
constexpr int32_t kAllanPlotWidthMargin = 90;
// Unset powers, as the store gives them (TIntMinMax).
constexpr int32_t kPowerMinUnset = std::numeric_limits<int32_t>::max();
constexpr int32_t kPowerMaxUnset = std::numeric_limits<int32_t>::min();

enum TScaleType : int32_t { stAuto = 0, stManual = 1 };

// Tau i (0..18) in measuring intervals: 1, 2, 5, 10, ... 1 000 000.
double AllanTau(int32_t i);

struct TAllanArea {
  int32_t Top = kAllanPlotTop;
  int32_t Bottom = 0;
  int32_t Left = kAllanPlotLeft;
  int32_t Right = kAllanPlotLeft;
  bool operator==(const TAllanArea&) const = default;
};
// The plot area of an image of the given size; a control 90 pixels wide or
// less has no width.
TAllanArea AllanPlotArea(int32_t width, int32_t height);
// x of each tau point: tau 1 on the left edge, 1 000 000 on the right.
std::array<int32_t, kAllanTauCount> AllanXPixels(const TAllanArea& area);

// One scale record.
struct TAllanScale {
  int32_t AnzDekaden = 0;
  int32_t PixelPerDekade = 0;
  int32_t PowerMin = kPowerMinUnset;
  int32_t PowerMax = kPowerMaxUnset;
  bool operator==(const TAllanScale&) const = default;
};
// Decades between the powers: 0 when either is unset, and when the maximum
// is not above the minimum (such a record is empty, never a negative count).
int32_t AllanDecades(int32_t powerMin, int32_t powerMax);
// Pixels of one decade in the area (0 without decades or without height).
int32_t AllanPixelsPerDecade(const TAllanArea& area, int32_t decades);

// y of a log10 value on a scale: Bottom - round(PixelPerDekade x (v -
// PowerMin)), ties to even. NaN and values beyond int32 lie far below the
// plot (so they count as out of range and are never drawn).
int32_t AllanValueY(const TAllanArea& area, const TAllanScale& scale, double v);

// The state of the plot: area, tau x, the three scale records and the grid
// rows of the active one.
class TAllanPlotModel {
 public:
  TAllanPlotModel();

  // A new image size: area, x positions, grid rows.
  void SetSize(int32_t width, int32_t height);
  const TAllanArea& Area() const { return FArea; }
  const std::array<int32_t, kAllanTauCount>& XPixels() const { return FxPixel; }
  // Grid rows of the active scale, bottom first: 3 per decade (mantissas 1, 2,
  // 5) and the top line; empty without decades.
  const std::vector<int32_t>& YPixels() const { return FyPixel; }
  const TAllanScale& Active() const { return FActive; }
  const TAllanScale& Auto() const { return FAuto; }
  const TAllanScale& Manual() const { return FManual; }
  TScaleType ScaleType() const { return FScaleType; }
  int32_t LastTau() const { return FLastTau; }

  // LastTau -1, active scale empty, no grid rows.
  void ResetDraw();
  void BeginMinMax();
  // One channel's range: a channel without range empties the active scale
  // first in automatic mode. The auto record widens to the range.
  void SetMinMax(int32_t lastTau, int32_t powerMin, int32_t powerMax);
  // Applies the auto range with one decade of hysteresis: the axis widens at
  // once and narrows only when two decades at one end became empty. True
  // when the active scale changed.
  bool EndMinMax();
  // Fills the manual record; in manual mode it becomes the active one.
  void SetManualScale(int32_t minPower, int32_t maxPower);
  // Switches the active record to the manual or auto one; false when the
  // type did not change.
  bool SetScaleType(TScaleType type);

  int32_t ValueY(double v) const { return AllanValueY(FArea, FActive, v); }

 private:
  void CalculateYPixel();

  TAllanArea FArea;
  std::array<int32_t, kAllanTauCount> FxPixel{};
  TAllanScale FActive;
  TAllanScale FAuto;
  TAllanScale FManual;
  std::vector<int32_t> FyPixel;
  TScaleType FScaleType = stAuto;
  int32_t FLastTau = -1;
};

// ---- Labels ----

// A power of ten in exponent notation with two digits: 1.0E-9, 1.0E+0.
std::string AllanDecadeLabel(int32_t power, const TFormatSettings& fs);
// Tau labels of the 19 points in seconds for the interval: 1.0E-3, 2.0E-3,
// ... for 1 ms.
std::array<std::string, kAllanTauCount> AllanTauLabels(int32_t intervalMs, const TFormatSettings& fs);

// Which small labels ("2", "5") of the grid rows are drawn: row 3d + k
// (k = 1, 2) of decade d is drawn when its top y - h lies above the last drawn
// label's top minus its height (limit starts at bottom); h = textHeight div 2.
// Index = row index in YPixels; decade rows and the top row are false.
std::vector<bool> AllanMinorLabelsShown(const std::vector<int32_t>& yPixels, int32_t bottom,
                                        int32_t textHeight);
// Which small tau labels (points not at a decade) are drawn: centred on their
// x, only when the left edge lies right of the previous drawn small label's
// right end + 3. widths[i] = text width of label i. Decade points are false.
std::array<bool, kAllanTauCount> AllanTauLabelsShown(const std::array<int32_t, kAllanTauCount>& xPixels,
                                                     const std::array<int32_t, kAllanTauCount>& widths);

// Left edge of a decade's tau label: centred on its x, but never left of
// clear + 8, so that the first one stays clear of the axis title "τ(s)"
// written beside it (clear = the title's right end).
int32_t AllanTauLabelLeft(int32_t x, int32_t width, int32_t clear);

// ---- Curves ----

struct TAllanPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TAllanPoint&) const = default;
};
struct TAllanLine {
  TAllanPoint From, To;
  bool operator==(const TAllanLine&) const = default;
};
struct TAllanStrokes {
  std::vector<TAllanPoint> Circles;  // centres of circles of radius 3
  std::vector<TAllanLine> Lines;     // lines of non-zero length
};

// A curve of values 0..LastTau: a circle on every point inside the plot and
// a line from the pen to it; a point below or above the plot moves the pen
// to the edge there without drawing, and the next point inside is joined to
// that edge point. Nothing without LastTau or decades.
TAllanStrokes AllanCurveStrokes(const TAllanPlotModel& model, const std::vector<double>& values);
// The two dashed curves (min and max) of an envelope; an entry's y outside
// the plot moves the pen to the edge without drawing. The first entry starts
// at the edge when outside. Empty entries draw nothing.
std::vector<TAllanLine> AllanEnvelopeLines(const TAllanPlotModel& model,
                                           const std::vector<TAllanPersistEntry>& entries);

}  // namespace zrv
