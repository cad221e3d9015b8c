// Arithmetic of the graphic window, free of the GUI: the graphic modes
// (what a base shows per channel, its default scale, unit, names and
// captions), the range steps of the 1-2-5 scales with their exponent limits,
// the conversion of a value to pixel rows above the centre line, the text of
// a stored channel scale ("Scale_" keys) and the sweep's column arithmetic.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "data/App_DataManagement.h"
#include "foundation/Format.h"
#include "views/ChildWinBase.h"

namespace zrv {

// What a base of the graphic window shows for every channel. Values above
// gmPhasePredecessor are never produced; where one is met it has the scale
// 1 x 10^-3, no unit and no data.
enum TGraphicMode : uint8_t {
  gmPhase = 0,
  gmFreqAbs = 1,
  gmFreqRel = 2,
  gmSensor = 3,
  gmPhaseTrim = 4,
  gmVKPdiff = 5,
  gmPhaseTheo = 6,
  gmPhasePredecessor = 7,
};
constexpr int32_t kGraphicModeCount = 8;

// Default units per division of a mode: mantissa x 10^exponent.
struct TModeScale {
  int32_t Mantissa = 1;
  int32_t Exponent = -3;
};
TModeScale GraphicModeDefaultScale(int32_t mode);
// The unit text every channel gets (gmSensor keeps the sensor's own unit:
// empty here, as for modes above 7).
std::string GraphicModeUnit(int32_t mode);
// Short name (dialog captions); average: the source is in an averaging mode.
std::string GraphicModeName(int32_t mode, bool average);
// Axis caption (window caption, image title); empty for gmSensor and above 7.
std::string GraphicModeCaption(int32_t mode, bool average);

// Exponent limits of the range buttons by the mode of the active base.
struct TRangeLimits {
  int32_t Lo = -15;
  int32_t Hi = 8;
  bool operator==(const TRangeLimits&) const = default;
};
TRangeLimits GraphicRangeLimits(int32_t mode);
// One press of a range button on the scale (m, e): diff +1 / -1 steps along
// 1-2-5, faktor +1 / -1 a decade; the limits hold the exponent (at the top
// the mantissa ends at 5, at the bottom at 1).
void GraphicRangeStep(int32_t& mantissa, int32_t& exponent, int32_t diff, int32_t faktor,
                      TRangeLimits limits);

// Pixel rows above the centre line of value v of a channel with scale s in
// mode (one division = 100 rows). NaN stays NaN, and a mode above 7 gives NaN.
double GraphicPixelOffset(int32_t mode, double v, const TScaleInfo& s);
// The same conversion prepared once per channel: (v - Origin) x Factor in
// extended precision.
struct TPixelMap {
  long double Origin = 0;
  long double Factor = 0;
  bool Valid = false;  // false: a mode above 7, every value is NaN
  double operator()(double v) const {
    if (v != v) return v;  // NaN stays NaN
    if (!Valid) return std::numeric_limits<double>::quiet_NaN();
    // The difference of two large phases in extended precision; its scaling
    // needs no more than a double.
    return static_cast<double>(static_cast<long double>(v) - Origin) * FactorD;
  }
  double FactorD = 0;
};
TPixelMap GraphicPixelMap(int32_t mode, const TScaleInfo& s);

// The horizontal scale that applies: hs when base 1 shows gmVKPdiff or
// gmPhaseTheo (the stores' averages), else hsNone. A value outside
// hsNone..hsLong counts as hsNone.
THorizontalScale GraphicEffectiveHScale(int32_t mode1, int32_t hs);

// ---- Stored channel scales ("Scale_" + base + "_" + channel) ----
// "Mantissa, Exponent, AvgValue, OffsetDiv", the float in general form with
// the settings' separator.
std::string FormatScaleSetting(const TScaleInfo& s, const TFormatSettings& fs);
struct TStoredScale {
  int32_t Mantissa = 0;
  int32_t Exponent = 0;
  double AvgValue = 0;
  int32_t OffsetDiv = 0;
};
enum class TScaleParse { Full, Short, Bad };
// Full: four or more parts, all numbers (the float read with either
// separator); Short: fewer parts; Bad: a part that is no number.
TScaleParse ParseScaleSetting(const std::string& text, const TFormatSettings& fs, TStoredScale& out);
// "RangeChannels" + base bounds a loop over the 24 channel scales.
int32_t ClampRangeChannels(int32_t n);

// ---- Sweep columns ----
struct TSweepStep {
  int32_t PlotX = 0;     // column of the next value
  bool Wrapped = false;  // the sweep passed the right end
};
// The sweep after count more columns on a plot of columns columns (a plot
// without columns stays at 0).
TSweepStep AdvanceSweep(int32_t plotX, int32_t count, int32_t columns);
// The sweep columns after a resize to columns: both become columns x 0.8
// (ties to even) when the plot got narrower than either; false when kept.
bool ShrinkSweep(int32_t& plotX1, int32_t& plotX2, int32_t columns);

}  // namespace zrv
