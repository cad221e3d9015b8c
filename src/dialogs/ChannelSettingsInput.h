// What the nominal frequency, high-resolution, Allan configuration and clock
// alarm dialogs convert and check, free of Qt so that tables of cases test
// it. Every number text uses the display format passed in (decimal separator
// and the other of '.' and ',' as thousands separator); before a typed
// number is converted every thousands-separator character is removed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "foundation/Tavro_DeviceInfo.h"

namespace zrv {

// "[A]", or "[A: name]" when the source has a friendly name.
std::string SourcePrefix(char letter, const std::string& friendlyName);

// Text without any thousands-separator character of fs.
std::string DeleteThousandSeparator(const std::string& text, const TFormatSettings& fs);

// ---- Nominal frequencies (mode 0) and calibration values (mode 1) ----
constexpr double kNomFreqMin = 4000.0;
constexpr double kNomFreqMax = 131072000.0;
// Mode 0: "0" for 0, "----" outside 4000..131072000, else grouped with 11
// decimals. Mode 1: "0" for 0, else fixed with 3 decimals.
std::string NomFreqValueToText(double value, int32_t mode, const TFormatSettings& fs);
// "----" and an empty text are 0; otherwise the text without thousands
// separators must convert. False (value untouched) when it does not.
bool NomFreqTextToValue(const std::string& text, const TFormatSettings& fs, double& value);
// 0, or 4000..131072000 inclusive.
bool NomFreqInRange(double value);
// The check of one row on "Ok": empty when accepted (value then holds the
// value to keep), else the message. Mode 1 hands the value to checkCalibration,
// which may fold it and refuses what the device cannot take.
std::string CheckNomFreqCell(const std::string& text, int32_t mode, const TFormatSettings& fs,
                             const std::function<bool(double&)>& checkCalibration, double& value);
// Keys typed into the value column: backspace, ',', '-', '.', digits.
bool NomFreqKeyAllowed(char key);

// ---- High-resolution (FHR) channels ----
// "" for 0, else grouped with 12 decimals.
std::string FHRValueToText(double value, const TFormatSettings& fs);
// Trimmed; empty is 0; else without thousands separators. False when it does
// not convert.
bool FHRTextToValue(const std::string& text, const TFormatSettings& fs, double& value);
// A typed character as it enters the cell, or 0 when dropped: Ctrl+C,
// backspace, Ctrl+V, '-' and digits pass; ',' and '.' both become the decimal
// separator; everything else is dropped.
char FHRKeyFilter(char key, const TFormatSettings& fs);
// The check of "Ok" over the 24 entries in channel order, repairing what is
// harmless (an unused half of a channel without high resolution is cleared;
// a channel without frequencies loses high resolution) up to the first
// fault; its text, or empty. The factors are recomputed when accepted.
std::string CheckFHRSettings(TFHRSettings& settings);

// ---- Allan configuration ----
constexpr int32_t kAllanDecayMax = 99;
// Fixed with 3 decimals.
std::string AllanValueToText(double value, const TFormatSettings& fs);
struct TAllanInput {
  int32_t Decay = 0;
  bool DecayBeep = false;           // 100 or more: refused with a beep
  std::string DecayError;           // not an integer (also empty): refused with a message
  std::vector<double> Factors;      // one per row, as converted (the previous value when refused)
  std::vector<int32_t> BadRows;     // 1-based rows whose text does not convert (a beep)
  std::vector<std::string> Errors;  // factors below 1: refused with a message
  bool Accepted() const { return !DecayBeep && DecayError.empty() && BadRows.empty() && Errors.empty(); }
};
// The check of "Ok". A divisor below 1 (0 would divide by zero, a negative
// one gives a negative deviation) and a decay that is no integer are refused
// with a message.
TAllanInput CheckAllanInput(const std::string& decayText, const std::vector<std::string>& factorTexts,
                            const std::vector<double>& previous, const TFormatSettings& fs);
// Characters typed into the decay: backspace, Enter and digits.
bool AllanDecayKeyAllowed(char key);

// ---- Clock alarms ----
// Grouped with 2 decimals + " Hz".
std::string AlarmFreqToText(double value, const TFormatSettings& fs);
// General format + " Hz".
std::string AlarmMarginToText(double value, const TFormatSettings& fs);
// Upper-cased and trimmed; a final "HZ" (its first occurrence, text longer
// than 2) is removed; trimmed again, thousands separators deleted,
// converted. False when it does not convert.
bool AlarmTextToFreq(const std::string& text, const TFormatSettings& fs, double& value);

struct TClockAlarmCells {
  std::string Freq;
  std::string Margin;
  std::string Alarm;     // "Yes" or "No"
  std::string RefAlarm;  // "Yes" or "No"
};
struct TClockAlarmRowValue {
  double Freq = 0.0;
  double Eps = 0.0;
  bool Alarm = false;
  bool RefAlarm = false;
};
struct TClockAlarmInput {
  std::vector<TClockAlarmRowValue> Rows;  // the rows accepted before the first fault
  std::optional<int32_t> Repeat;
  std::optional<int32_t> Idle;
  std::vector<std::string> Errors;  // in order; empty when accepted
};
// The check of "Ok": rows in order until the first fault, then both counts
// whatever happened. A negative margin is refused (every sample would warn).
TClockAlarmInput CheckClockAlarmInput(const std::vector<TClockAlarmCells>& rows,
                                      const std::string& repeatText, const std::string& idleText,
                                      const TFormatSettings& fs);

}  // namespace zrv
