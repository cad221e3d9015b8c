/*
 * Converts between the text of settings cells and their values, and checks whole sets of input,
 * without touching a window. Number formats come from the caller's TFormatSettings, and typed
 * floating point numbers go through ConvertNumber, which drops thousand separators first. Failures
 * come back as message texts or row numbers for the caller to show; an empty message means
 * success.
 */
#include "dialogs/ChannelSettingsInput.h"

#include <algorithm>
#include <cctype>

#include "dialogs/DialogInput.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

bool ConvertNumber(const std::string& text, const TFormatSettings& fs, double& value) {
  return TryStrToFloat(DeleteThousandSeparator(text, fs), value, fs);
}

}  // namespace

// Letter A with the name "Lab" gives "[A: Lab]", without a name "[A]".
std::string SourcePrefix(char letter, const std::string& friendlyName) {
  if (friendlyName.empty()) return std::string("[") + letter + "]";
  return std::string("[") + letter + ": " + friendlyName + "]";
}

std::string DeleteThousandSeparator(const std::string& text, const TFormatSettings& fs) {
  // A null character means that the format has no thousand separator. Otherwise the separator is
  // removed wherever it stands: with a comma, "1,234.5" becomes "1234.5", but "1,5" becomes "15".
  if (fs.ThousandSeparator == '\0') return text;
  std::string result = text;
  result.erase(std::remove(result.begin(), result.end(), fs.ThousandSeparator), result.end());
  return result;
}

// ---- Nominal frequencies and calibration values ----

std::string NomFreqValueToText(double value, int32_t mode, const TFormatSettings& fs) {
  if (value == 0.0) return "0";
  if (mode == 1) return FloatToStrFixed(value, 11, 3, fs);
  // NomFreqTextToValue reads these dashes back as 0, so an out of range value does not survive a
  // round trip through the cell.
  if (!NomFreqInRange(value)) return "----";
  return FloatToStrNumber(value, 23, 11, fs);
}

bool NomFreqTextToValue(const std::string& text, const TFormatSettings& fs, double& value) {
  const std::string t = TrimBlanks(text);
  if (t.empty() || t == "----") {
    value = 0.0;
    return true;
  }
  return ConvertNumber(t, fs, value);
}

bool NomFreqInRange(double value) {
  // Zero passes because an empty cell is read as 0.
  return value == 0.0 || (value >= kNomFreqMin && value <= kNomFreqMax);
}

// Writes value only on success, so a rejected cell leaves the caller's number alone. Mode 0 tests
// the frequency range; in other modes checkCalibration decides, and a missing callback counts as a
// refusal.
std::string CheckNomFreqCell(const std::string& text, int32_t mode, const TFormatSettings& fs,
                             const std::function<bool(double&)>& checkCalibration, double& value) {
  double v = 0.0;
  if (!NomFreqTextToValue(text, fs, v)) return "Invalid floating point input " + text;
  if (mode == 0) {
    if (!NomFreqInRange(v)) return "Frequency out of range (4kHz ... 130 MHz)";
  } else {
    // The callback gets v by reference and may change it, so the message quotes the number as
    // typed.
    const double typed = v;
    if (!checkCalibration || !checkCalibration(v)) {
      return "Calibration value " + FloatToStrGeneral(typed, fs) + " out of range";
    }
  }
  value = v;
  return {};
}

bool NomFreqKeyAllowed(char key) {
  return key == 8 || key == ',' || key == '-' || key == '.' || (key >= '0' && key <= '9');
}

// ---- FHR ----

std::string FHRValueToText(double value, const TFormatSettings& fs) {
  if (value == 0.0) return {};
  return FloatToStrNumber(value, 22, 12, fs);
}

bool FHRTextToValue(const std::string& text, const TFormatSettings& fs, double& value) {
  const std::string t = TrimBlanks(text);
  if (t.empty()) {
    value = 0.0;
    return true;
  }
  return ConvertNumber(t, fs, value);
}

char FHRKeyFilter(char key, const TFormatSettings& fs) {
  if (key == 3 || key == 8 || key == 22 || key == '-' || (key >= '0' && key <= '9')) return key;
  // Either key gives the format's own decimal sign: with a decimal comma, typing "." enters ",". A
  // result of 0 means that the key is refused.
  if (key == ',' || key == '.') return fs.DecimalSeparator;
  return 0;
}

// F1 must be greater than F2 on every channel that has both, enabled or not; equal values are
// refused. The first error ends the check before UpdateFactors, though channels before it may
// already have been changed.
std::string CheckFHRSettings(TFHRSettings& settings) {
  for (TFHRChannel& ch : settings.Channel) {
    if (ch.F1 == 0 && ch.F2 == 0) {
      ch.Enabled = false;
    } else if (ch.F1 == 0) {
      if (ch.Enabled) return "Nominal Frequency missing";
      // On a channel that is switched off, half a pair is no error but is cleared, so both
      // frequencies end up 0.
      ch.F2 = 0;
    } else if (ch.F2 == 0) {
      if (ch.Enabled) return "LO Frequency missing";
      ch.F1 = 0;
    } else if (ch.F1 <= ch.F2) {
      return "LO Frequency too large";
    }
  }
  settings.UpdateFactors();
  return {};
}

// ---- Allan configuration ----

std::string AllanValueToText(double value, const TFormatSettings& fs) {
  return FloatToStrFixed(value, 7, 3, fs);
}

// A bad decay returns before the factors are looked at and leaves Factors empty. After that a bad
// row does not stop the others: previous {2, 4} with the texts "3" and "0.5" gives {3, 4} and an
// error for channel 2.
TAllanInput CheckAllanInput(const std::string& decayText, const std::vector<std::string>& factorTexts,
                            const std::vector<double>& previous, const TFormatSettings& fs) {
  TAllanInput result;
  int32_t decay = 0;
  if (!TryStrToInt32(TrimBlanks(decayText), decay) || decay < 0) {
    result.DecayError = "Invalid decay input " + decayText + " (0 .. 99)";
    return result;
  }
  result.Decay = decay;
  if (decay > kAllanDecayMax) {
    result.DecayBeep = true;
    return result;
  }
  result.Factors = previous;
  // Rows without a previous factor start at 1, the smallest divisor allowed.
  result.Factors.resize(factorTexts.size(), 1.0);
  for (std::size_t i = 0; i < factorTexts.size(); ++i) {
    const auto row = static_cast<int32_t>(i + 1);
    double value = 0.0;
    if (!ConvertNumber(TrimBlanks(factorTexts[i]), fs, value)) {
      result.BadRows.push_back(row);
      continue;
    }
    // Written as a negation so that a NaN is refused as well.
    if (!(value >= 1.0)) {
      result.Errors.push_back("Channel " + std::to_string(row) + ": scale divisor " + factorTexts[i] +
                              " below 1");
      continue;
    }
    result.Factors[i] = value;
  }
  return result;
}

bool AllanDecayKeyAllowed(char key) {
  return key == 8 || key == 13 || (key >= '0' && key <= '9');
}

// ---- Clock alarms ----

std::string AlarmFreqToText(double value, const TFormatSettings& fs) {
  return FloatToStrNumber(value, 11, 2, fs) + " Hz";
}

std::string AlarmMarginToText(double value, const TFormatSettings& fs) {
  return FloatToStrGeneral(value, fs) + " Hz";
}

// Accepts a number with or without a closing "Hz" in any case. "10 MHz" loses its "HZ" too, but
// the "M" that remains makes the conversion fail, so it is not taken for 10 Hz.
bool AlarmTextToFreq(const std::string& text, const TFormatSettings& fs, double& value) {
  std::string t = text;
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  t = TrimBlanks(t);
  if (t.size() > 2) {
    const auto hz = t.find("HZ");
    if (hz != std::string::npos && hz == t.size() - 2) t.resize(hz);
  }
  return ConvertNumber(TrimBlanks(t), fs, value);
}

// Stops at the first bad row, so Rows holds just the good rows before it and is complete only if
// Errors has no row message. Repeat and Idle are checked in any case.
TClockAlarmInput CheckClockAlarmInput(const std::vector<TClockAlarmCells>& rows,
                                      const std::string& repeatText, const std::string& idleText,
                                      const TFormatSettings& fs) {
  TClockAlarmInput result;
  for (const TClockAlarmCells& cells : rows) {
    TClockAlarmRowValue row;
    if (!AlarmTextToFreq(cells.Freq, fs, row.Freq)) {
      result.Errors.push_back("Invalid floating point input " + cells.Freq);
      break;
    }
    // Zero has no exemption here as it has in NomFreqInRange: an alarm needs a real frequency.
    if (row.Freq < kNomFreqMin || row.Freq > kNomFreqMax) {
      result.Errors.push_back("Frequency out of range (4kHz ... 130 MHz)");
      break;
    }
    if (!AlarmTextToFreq(cells.Margin, fs, row.Eps)) {
      result.Errors.push_back("Invalid floating point input " + cells.Margin);
      break;
    }
    // A negative margin would put every sample outside: a warning on each.
    if (row.Eps < 0) {
      result.Errors.push_back("Negative margin " + cells.Margin);
      break;
    }
    // Only the exact text "Yes" switches an alarm on; any other text means off.
    row.Alarm = cells.Alarm == "Yes";
    row.RefAlarm = cells.RefAlarm == "Yes";
    result.Rows.push_back(row);
  }
  // Both integers take the same path; a text that is no integer adds a message and leaves its
  // target at the default.
  for (auto [text, target] : {std::pair{&repeatText, &result.Repeat}, {&idleText, &result.Idle}}) {
    int32_t value = 0;
    if (TryStrToInt32(*text, value)) {
      *target = value;
    } else {
      result.Errors.push_back("Invalid integer input " + *text);
    }
  }
  return result;
}

}  // namespace zrv
