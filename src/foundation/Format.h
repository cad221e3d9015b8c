// Number and date texts exactly as the program has always written them into
// report lines, log files and windows. Never depends on the C locale: the
// decimal and thousands separators come from a TFormatSettings value.
//
// Digits: a number is first turned into decimal digits correctly rounded to
// its precision (15 significant digits unless stated), then rounded half away
// from zero at the requested decimals; digits beyond the precision print as 0.
#pragma once

#include <cstdint>
#include <string>

namespace zrv {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
};

// The process's default format settings (the original's run-time defaults).
// Thread-safe copies; changed only at start-up and by tests.
TFormatSettings DefaultFormatSettings();
void SetDefaultFormatSettings(const TFormatSettings& fs);
// Sets the default decimal separator; the thousands separator becomes the other of '.' and ','.
void SetDefaultDecimalSeparator(char sep);

// printf-like fixed text: Format("%<width>.<decimals>f"), right-aligned in width
// (no padding when width is 0); e.g. FormatFixed(v, 22, 11) is "%22.11f".
std::string FormatFixed(double value, int width, int decimals, const TFormatSettings& fs);
std::string FormatFixed(double value, int width, int decimals);  // default settings

// FloatToStrF(value, ffFixed, precision, decimals): no width, precision in significant digits.
std::string FloatToStrFixed(double value, int precision, int decimals, const TFormatSettings& fs);

// FloatToStr: general format, up to 15 significant digits, trailing zeros
// removed; scientific ("1.5E-7", "1E20") when the exponent is below -4 or above 15.
std::string FloatToStrGeneral(double value, const TFormatSettings& fs);
std::string FloatToStrGeneral(double value);  // default settings

// Format("%.<digits>E"): d.ddd followed by "E", sign and at least 3 exponent digits.
std::string FormatExp(double value, int precision, const TFormatSettings& fs);

// FloatToStrF(value, ffNumber, precision, decimals): fixed with thousands separators.
std::string FloatToStrNumber(double value, int precision, int decimals, const TFormatSettings& fs);

// FormatFloat(pattern, value): '0' and '#' digit places, '.', ',' (grouping),
// "E+"/"E-" with '0' exponent digits, quoted literals. E.g. "#.#E+00", "0.000".
std::string FormatFloatPattern(const std::string& pattern, double value, const TFormatSettings& fs);

// Round(): nearest integer, ties to even (banker's rounding).
int64_t RoundBankers(double value);

// StrToFloat with the given decimal separator; surrounding blanks allowed.
// Returns false for anything that is not a whole number text.
bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& fs);
bool TryStrToFloat(const std::string& text, double& value);  // default settings

// ---- TDateTime: days since 1899-12-30 as double, fraction = time of day ----

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

double EncodeDateTime(const TDateTimeParts& parts);
TDateTimeParts DecodeDateTime(double dateTime);
// Local time now, from the process clock (Clock.h).
double Now();
// Unix seconds (UTC) <-> TDateTime without zone conversion.
double UnixToDateTime(double unixSeconds);
double DateTimeToUnix(double dateTime);

// FormatDateTime(pattern, value): case-insensitive yyyy yy m mm d dd h hh n nn
// s ss z zzz; "c" (short date + long time), "ddddd" (short date), "tt" (long
// time); '/' and ':' print the date and time separators; text in '..' or ".."
// is literal; other characters are copied. "hh:nn:ss.zzz", "YYYYMMDD_hhnnss".
std::string FormatDateTime(const std::string& pattern, double dateTime, const TFormatSettings& fs);
std::string FormatDateTime(const std::string& pattern, double dateTime);  // default settings

// DateTimeToStr: short date + " " + long time of the settings.
std::string DateTimeToStr(double dateTime, const TFormatSettings& fs);
std::string DateTimeToStr(double dateTime);

// "True" / "False", as the original writes booleans into texts.
inline const char* BoolToStr(bool b) { return b ? "True" : "False"; }

}  // namespace zrv
