/*
 * Stateless helpers turn modes, update counts, scale bounds and deviation rows into plain strings
 * and yes-or-no answers for the Allan window. AllanExportText builds each table line from
 * AllanChannelRowLabel and RightAligned, so its columns line up only while both keep their widths.
 * Opening and writing the export file is left to the caller.
 */
#include "views/AllanWinBase.h"

#include <algorithm>
#include <sstream>

namespace zrv {

namespace {

// Text that already fills the width is returned uncut, so an over-long value shifts its line
// instead of losing digits.
std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

}  // namespace

std::string AllanModeName(int32_t mode) {
  switch (mode) {
    case 0:
      return "Freq";
    case 1:
      return "PhaseRes";
    case 2:
      return "PhaseDiff";
    default:
      return {};
  }
}

std::string AllanKindLabel(int32_t mode) {
  return ValidAllanMode(mode) ? "ADEV[" + AllanModeName(mode) + "]" : std::string();
}

std::string AllanTauCountText(const std::vector<int64_t>& counts) {
  if (counts.empty()) return "-";
  std::string text;
  for (const int64_t c : counts) {
    text += std::to_string(c);
    text += ' ';
  }
  return text;
}

// Equality is refused too: with Bottom at -5, Top may take -4 but not -5.
bool AllanUpDownAllows(bool top, int32_t newValue, int32_t otherPosition) {
  return top ? newValue > otherPosition : newValue < otherPosition;
}

bool ValidStoredManualScale(int32_t scaleMin, int32_t scaleMax) {
  if (scaleMin == 0 || scaleMax == 0) return false;
  return kAllanBottomMin <= scaleMin && scaleMin < scaleMax && scaleMax <= kAllanBottomMax;
}

std::string AllanExportName(char letter, double dateTime) {
  return std::string("ADEV_") + letter + "_" + FormatDateTime("YYMMDD_HHNNSS", dateTime);
}

std::string AllanChannelRowLabel(int32_t channel) {
  return channel < 10 ? "Channel  " + std::to_string(channel) + ":"
                      : "Channel " + std::to_string(channel) + ":";
}

int32_t CountTauLabels(const std::string& tauLabels) {
  // Extraction splits at blanks, so a unit counts only as a token of its own: "500 ms" counts one,
  // "500ms" none.
  std::istringstream in(tauLabels);
  std::string token;
  int32_t n = 0;
  while (in >> token) {
    if (token == "ms" || token == "s") ++n;
  }
  return n;
}

std::string AllanExportText(const std::string& tauLabels, const std::vector<TAllanExportRow>& rows,
                            int32_t lastTau, const TFormatSettings& fs) {
  std::string text = "Channel/Tau" + tauLabels + "\n";
  for (const TAllanExportRow& row : rows) {
    if (row.Values.empty()) continue;
    text += AllanChannelRowLabel(row.Channel);
    // With lastTau 5 and three values, last is 2; a negative lastTau leaves only the row label.
    const int32_t last = std::min(lastTau, static_cast<int32_t>(row.Values.size()) - 1);
    for (int32_t t = 0; t <= last; ++t) text += RightAligned(FloatToStrExponent(row.Values[t], 4, 2, fs), 11);
    text += "\n";
  }
  return text;
}

}  // namespace zrv
