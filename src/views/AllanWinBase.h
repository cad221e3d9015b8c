// The Qt-free part of the Allan window (AllanWin.h): the kind labels, the
// text of the per-tau update counts that decides a redraw, the rules of the
// manual scale's up-downs and of a manual scale read from the settings, and
// the ADEV export (file name, text table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/App_CommonTypes.h"
#include "foundation/Format.h"

namespace zrv {

// Ranges of the manual scale's up-downs: Top above Bottom.
constexpr int32_t kAllanTopMin = -19;
constexpr int32_t kAllanTopMax = 3;
constexpr int32_t kAllanBottomMin = -20;
constexpr int32_t kAllanBottomMax = 4;

// "Freq", "PhaseRes", "PhaseDiff" for modes 0..2; empty otherwise.
std::string AllanModeName(int32_t mode);
// "ADEV[Freq]", "ADEV[PhaseRes]", "ADEV[PhaseDiff]"; empty for other modes.
std::string AllanKindLabel(int32_t mode);
inline bool ValidAllanMode(int32_t mode) {
  return mode >= 0 && mode <= 2;
}

// Every count followed by one blank ("1204 602 240 "); "-" without counts.
std::string AllanTauCountText(const std::vector<int64_t>& counts);

// Whether an up-down may take newValue: Top only above Bottom's position,
// Bottom only below Top's.
bool AllanUpDownAllows(bool top, int32_t newValue, int32_t otherPosition);
// A manual scale read from the settings is restored only with both bounds
// not 0 and bottom below top within the up-downs' span (-20..4); anything
// else counts as unset.
bool ValidStoredManualScale(int32_t scaleMin, int32_t scaleMax);

// ---- ADEV export ----

// "ADEV_" + letter + "_" + YYMMDD_HHNNSS of the local date-time.
std::string AllanExportName(char letter, double dateTime);
// "Channel  c:" below 10, "Channel c:" from 10 (11 characters either way).
std::string AllanChannelRowLabel(int32_t channel);
// Number of labels in a tau-label text of the store ("  500 ms      1 s").
int32_t CountTauLabels(const std::string& tauLabels);

struct TAllanExportRow {
  int32_t Channel = 0;
  std::vector<double> Values;  // deviations by tau index
};
// The text file: "Channel/Tau" and the tau labels, then per row its label
// and the values of tau 0..lastTau as "%.3E" (four significant digits, a
// two-digit exponent) right-aligned in 11, with fs's decimal separator. A
// row without values is left out; a row shorter than lastTau + 1 ends early.
// Every line ends with LF.
std::string AllanExportText(const std::string& tauLabels, const std::vector<TAllanExportRow>& rows,
                            int32_t lastTau, const TFormatSettings& fs);

}  // namespace zrv
