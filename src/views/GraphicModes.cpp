/*
 * Table lookups and pure arithmetic for the graphic modes, with no state kept between calls. The
 * scale and text getters go through Entry, which turns a mode number into a row of kModes or null,
 * so an unknown mode ends in a fallback instead of a bad index. GraphicPixelMap prepares the
 * conversion of values to rows, and GraphicPixelOffset applies it to a single value.
 * FormatScaleSetting and ParseScaleSetting write and read the same four fields in the same order,
 * so they have to change together.
 */
#include "views/GraphicModes.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

// Rows are found by position alone: the order of kModes has to follow the numbers of TGraphicMode.
struct TModeEntry {
  TModeScale Scale;
  std::string_view Unit;
  std::string_view Name, NameAvg;
  std::string_view Caption, CaptionAvg;
};

// The Δ between two blanks is the Greek capital delta (UTF-8).
constexpr std::array<TModeEntry, kGraphicModeCount> kModes = {{
    {{1, -9},
     "s",
     "Phase Difference",
     "Phase Average Difference",
     "Phase Difference ( \u0394 Chan. 1)",
     "Phase Average Difference ( \u0394 Chan. 1)"},
    {{1, -3},
     "Hz",
     "Absolute Frequency Offset",
     "Absolute Frequency Avg. Offset",
     "Absolute Frequency Offset",
     "Absolute Frequency Avg. Offset"},
    {{1, -9},
     "%",
     "Relative Frequency Offset",
     "Relative Frequency Avg. Offset",
     "Relative Frequency Offset",
     "Relative Frequency Avg. Offset"},
    {{2, -2}, "", "Sensor", "Sensor", "", ""},
    {{1, -9}, "s", "Phase Trim", "Phase Trim Average", "Phase Trim", "Phase Trim Average"},
    {{1, -8},
     "s",
     "Interval Difference",
     "Interval Difference",
     "Time Interval Difference",
     "Time Interval Difference"},
    {{1, -9}, "s", "Phase", "Phase Average", "Phase Residual", "Phase Residual Average"},
    {{1, -9},
     "s",
     "Phase Predecessor Difference",
     "Phase Average Predecessor Difference",
     "Phase Difference ( \u0394 Chan. n-1)",
     "Phase Average Difference ( \u0394 Chan. n-1)"},
}};

const TModeEntry* Entry(int32_t mode) {
  return mode >= 0 && mode < kGraphicModeCount ? &kModes[static_cast<std::size_t>(mode)] : nullptr;
}

}  // namespace

TModeScale GraphicModeDefaultScale(int32_t mode) {
  const TModeEntry* e = Entry(mode);
  return e ? e->Scale : TModeScale{1, -3};
}

std::string GraphicModeUnit(int32_t mode) {
  const TModeEntry* e = Entry(mode);
  return e ? std::string(e->Unit) : std::string();
}

std::string GraphicModeName(int32_t mode, bool average) {
  const TModeEntry* e = Entry(mode);
  if (!e) return {};
  return std::string(average ? e->NameAvg : e->Name);
}

std::string GraphicModeCaption(int32_t mode, bool average) {
  const TModeEntry* e = Entry(mode);
  if (!e) return {};
  return std::string(average ? e->CaptionAvg : e->Caption);
}

TRangeLimits GraphicRangeLimits(int32_t mode) {
  switch (mode) {
    case gmSensor:
      return {-3, 8};
    case gmVKPdiff:
      return {-11, 8};
    case gmFreqRel:
      return {-15, -1};
    default:
      return {-15, 8};
  }
}

// The limits are tested only where a step would change the decade, so 1 to 2 or 5 to 2 leaves e
// alone. Upwards 5 x 10^-9 becomes 1 x 10^-8, downwards 1 x 10^-9 becomes 5 x 10^-10. A mantissa
// other than 1 and 2 is treated as 5.
void GraphicRangeStep(int32_t& m, int32_t& e, int32_t diff, int32_t faktor, TRangeLimits lim) {
  if (diff > 0) {
    if (m == 1) {
      m = 2;
    } else if (m == 2) {
      m = 5;
    } else if (e < lim.Hi) {
      m = 1;
      ++e;
    } else {
      e = lim.Hi;
      m = 5;
    }
  } else if (diff < 0) {
    if (m == 1) {
      if (e > lim.Lo) {
        m = 5;
        --e;
      } else {
        e = lim.Lo;
      }
    } else if (m == 2) {
      m = 1;
    } else {
      m = 2;
    }
  }
  // Works on the result of the diff step, so a call with both arguments set applies both. A decade
  // up from 2 x 10^8 with Hi = 8 cannot raise e and ends at 5 x 10^8.
  if (faktor > 0) {
    if (e < lim.Hi) {
      ++e;
    } else {
      m = 5;
      e = lim.Hi;
    }
  } else if (faktor < 0) {
    if (e > lim.Lo) {
      --e;
    } else {
      m = 1;
      e = lim.Lo;
    }
  }
}

// The scale's Value is brought to the unit of the data: 1e-9 in gmPhase makes a division 1000 ps,
// so Factor is 0.1 and a value 500 ps above Center lies 50 rows up. gmSensor measures from
// CenterLine instead of Center.
TPixelMap GraphicPixelMap(int32_t mode, const TScaleInfo& s) {
  TPixelMap m;
  const long double value = s.Value;
  switch (mode) {
    case gmPhase:
    case gmPhaseTrim:
    case gmPhaseTheo:
    case gmPhasePredecessor:
      // ps: extended precision keeps sub-ps centres of large phases.
      m = {s.Center, 100.0L / (1e12L * value), true};
      break;
    case gmVKPdiff:  // ns
      m = {s.Center, 100.0L / (1e9L * value), true};
      break;
    case gmSensor:
      m = {s.CenterLine, 100.0L / value, true};
      break;
    case gmFreqAbs:
    case gmFreqRel:
      m = {s.Center, 100.0L / value, true};
      break;
    default:
      break;
  }
  // The assignments above leave FactorD at 0, and operator() multiplies by FactorD, so without
  // this line valid values would all land on the centre line.
  m.FactorD = static_cast<double>(m.Factor);
  return m;
}

double GraphicPixelOffset(int32_t mode, double v, const TScaleInfo& s) {
  return GraphicPixelMap(mode, s)(v);
}

THorizontalScale GraphicEffectiveHScale(int32_t mode1, int32_t hs) {
  if (hs < hsNone || hs > hsLong) return hsNone;
  return mode1 == gmVKPdiff || mode1 == gmPhaseTheo ? static_cast<THorizontalScale>(hs) : hsNone;
}

std::string FormatScaleSetting(const TScaleInfo& s, const TFormatSettings& fs) {
  return std::to_string(s.Mantissa) + ", " + std::to_string(s.Exponent) + ", " +
         FloatToStrGeneral(s.AvgValue, fs) + ", " + std::to_string(s.OffsetDiv);
}

namespace {

// std::stol skips leading blanks and reports where it stopped. Trailing blanks are accepted, but
// other text after the digits, as in 12a, fails. value is written only on success.
bool ToInt(const std::string& text, int32_t& value) {
  std::size_t pos = 0;
  try {
    const long v = std::stol(text, &pos);
    // long is 64 bits wide on some platforms, so stol alone does not catch numbers beyond int32_t.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos != text.size()) return false;
    value = static_cast<int32_t>(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TScaleParse ParseScaleSetting(const std::string& text, const TFormatSettings& fs, TStoredScale& out) {
  std::vector<std::string> parts;
  SplitString(text, ", ", parts);
  if (parts.size() < 4) return TScaleParse::Short;
  // Parsed into a local first, so out keeps its old content on Short and Bad.
  TStoredScale r;
  const std::string avg = ChangeDecimalSeparator(parts[2], fs.DecimalSeparator);
  if (!ToInt(parts[0], r.Mantissa) || !ToInt(parts[1], r.Exponent) || !TryStrToFloat(avg, r.AvgValue, fs) ||
      !ToInt(parts[3], r.OffsetDiv)) {
    return TScaleParse::Bad;
  }
  out = r;
  return TScaleParse::Full;
}

int32_t ClampRangeChannels(int32_t n) {
  return n < 0 ? 0 : (n > TTavro_ChannelData::kChannels ? TTavro_ChannelData::kChannels : n);
}

TSweepStep AdvanceSweep(int32_t plotX, int32_t count, int32_t columns) {
  TSweepStep r;
  if (columns <= 0) return r;
  // Summed in 64 bits so that a large count cannot overflow. 790 + 20 on 800 columns gives 810,
  // hence column 10 with Wrapped set; reaching exactly 800 also wraps, to column 0.
  int64_t x = static_cast<int64_t>(plotX) + count;
  if (x >= columns) {
    r.Wrapped = true;
    x %= columns;
  }
  if (x < 0) x = 0;
  r.PlotX = static_cast<int32_t>(x);
  return r;
}

bool ShrinkSweep(int32_t& plotX1, int32_t& plotX2, int32_t columns) {
  if (columns >= plotX1 && columns >= plotX2) return false;
  // Both columns move, even one that still fitted: at 500 columns, 100 and 600 both become 400.
  const auto x = static_cast<int32_t>(RoundBankers(columns * 0.8));
  plotX1 = x;
  plotX2 = x;
  return true;
}

}  // namespace zrv
