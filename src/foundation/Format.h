// Number and date texts exactly as the program has always written them into
// report lines, log files and windows. Never depends on the C locale: the
// decimal and thousands separators come from a TFormatSettings value.
//
// Digits: a number is first turned into decimal digits correctly rounded to
// its precision (15 significant digits unless stated; a precision above 15
// counts as 15, which is what a double holds), then rounded half away from
// zero at the requested decimals; digits beyond the precision print as 0.
// So FloatToStrFixed(12.345, 10, 2) is "12.35" although the double is a hair
// below 12.345.
//
// A result whose digits are all zero carries no minus sign ("0.00", never
// "-0.00"). NaN and infinities print "NAN", "INF" and "-INF" (right-aligned
// where a width is given).
#pragma once

#include <cstdint>
#include <string>

namespace zrv {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';  // '\0': no grouping
  char DateSeparator = '.';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string ShortTimeFormat = "hh:nn";
};

// The process's default format settings (the original's run-time defaults).
// Thread-safe copies; changed only at start-up and by tests.
TFormatSettings DefaultFormatSettings();
void SetDefaultFormatSettings(const TFormatSettings& fs);
// Sets the default decimal separator; the thousands separator becomes the
// other of '.' and ','. Any other character is ignored.
void SetDefaultDecimalSeparator(char sep);

// printf-like fixed text: Format("%<width>.<decimals>f"), right-aligned in
// width (no padding when width is 0; a negative width left-aligns, as
// "%-14.3f"). decimals 0..18. E.g. FormatFixed(v, 22, 11) is "%22.11f".
// Never switches to exponent form: every integer digit is printed.
std::string FormatFixed(double value, int width, int decimals, const TFormatSettings& fs);
std::string FormatFixed(double value, int width, int decimals);  // default settings

// FloatToStrF(value, ffFixed, precision, decimals): no width, precision in
// significant digits (1..15), decimals 0..18.
std::string FloatToStrFixed(double value, int precision, int decimals, const TFormatSettings& fs);
std::string FloatToStrFixed(double value, int precision, int decimals);  // default settings

// FloatToStr: general format, up to 15 significant digits, trailing zeros
// removed; scientific ("1.5E-7", "1E15", "1E20") when the decimal exponent is
// below -4 or 15 and above, i.e. 0.0001 is "0.0001" and 0.00001 is "1E-5".
std::string FloatToStrGeneral(double value, const TFormatSettings& fs);
std::string FloatToStrGeneral(double value);  // default settings
// The same text appended to out (no string of its own per value).
void AppendFloatGeneral(std::string& out, double value, const TFormatSettings& fs);
void AppendFloatGeneral(std::string& out, double value);

// FloatToStrF(value, ffExponent, precision, expDigits): "d.ddd" with
// precision significant digits in all (1..15, trailing zeros kept), "E", the
// exponent's sign (always) and at least expDigits (0..4) exponent digits.
// E.g. (1234.5, 4, 2) is "1.235E+03"; (1234.5, 8, 2) is "1.2345000E+03".
std::string FloatToStrExponent(double value, int precision, int expDigits, const TFormatSettings& fs);

// Format("%.<precision>E") of the original run-time: precision is the number
// of significant digits in all (not the digits after the point as in C), and
// the exponent has a sign and at least 3 digits: FormatExp(1234.5, 3) is
// "1.23E+003". Same as FloatToStrExponent(value, precision, 3, fs).
std::string FormatExp(double value, int precision, const TFormatSettings& fs);

// FloatToStrF(value, ffNumber, precision, decimals): fixed with thousands
// separators in the integer part, e.g. "-1,234,567.89".
std::string FloatToStrNumber(double value, int precision, int decimals, const TFormatSettings& fs);

// FormatFloat(pattern, value): '0' (digit, always shown) and '#' (digit, only
// when significant) places, the first '.' (decimal separator), ',' (turns on
// thousands grouping), "E+" / "E-" / "e+" / "e-" followed by up to four '0'
// (scientific with at least that many exponent digits; "E+" always shows the
// sign), text in '..' or ".." copied without quotes, other characters copied.
// Up to three sections separated by ';': positive;negative;zero (a negative
// value formatted by its own section gets no minus sign). An empty pattern
// gives FloatToStrGeneral. E.g. "#.#E+00" of 12345 is "1.2E+04"; "0.000".
std::string FormatFloatPattern(const std::string& pattern, double value, const TFormatSettings& fs);

// Round(): nearest integer, ties to even (banker's rounding): 2.5 -> 2,
// 3.5 -> 4, -2.5 -> -2. NaN gives 0; values beyond the int64 range are
// clamped to it.
int64_t RoundBankers(double value);

// StrToFloat with the given decimal separator: optional sign, digits with at
// most one decimal separator, optional exponent ("1,5E-3"); surrounding
// blanks allowed. No thousands separators. Returns false (value untouched)
// for anything else, for out-of-range numbers and for "NAN"/"INF".
bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& fs);
bool TryStrToFloat(const std::string& text, double& value);  // default settings

// ---- TDateTime: days since 1899-12-30 as double, fraction = time of day ----
// Days before 1899-12-30 are negative with a positive time fraction:
// -1.25 is 1899-12-29 06:00.

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// False (value untouched) when a field is out of range (year 1..9999,
// month 1..12, day of that month, hour 0..23, minute and second 0..59,
// millisecond 0..999).
bool TryEncodeDateTime(const TDateTimeParts& parts, double& dateTime);
// As TryEncodeDateTime; throws std::invalid_argument for invalid parts.
double EncodeDateTime(const TDateTimeParts& parts);
// Rounds to the nearest millisecond first (23:59:59.9996 is the next day's
// 00:00:00.000). NaN counts as 0; values outside 0001-01-01 .. 9999-12-31 are
// clamped to that range.
TDateTimeParts DecodeDateTime(double dateTime);
// Local time now, from the process clock (Clock.h).
double Now();
// Unix seconds (UTC) <-> TDateTime without zone conversion.
double UnixToDateTime(double unixSeconds);
double DateTimeToUnix(double dateTime);

// FormatDateTime(pattern, value), letters case-insensitive: y/yy (2-digit
// year), yyy/yyyy (4 digits); m mm (month, or minute right after an h
// token), mmm mmmm (English month names); d dd, ddd dddd (English day
// names), ddddd (short date); h hh n nn s ss; z zz (ms without padding), zzz;
// t (short time), tt (long time); c (short date, blank, long time); '/' and
// ':' print the date and time separators; text in '..' or ".." is literal;
// other characters are copied. "hh:nn:ss.zzz", "YYYYMMDD_hhnnss",
// "YYMMDD HHNNSS.ZZZ".
std::string FormatDateTime(const std::string& pattern, double dateTime, const TFormatSettings& fs);
std::string FormatDateTime(const std::string& pattern, double dateTime);  // default settings

// DateTimeToStr: short date + " " + long time of the settings.
std::string DateTimeToStr(double dateTime, const TFormatSettings& fs);
std::string DateTimeToStr(double dateTime);

// "True" / "False", as the original writes booleans into texts.
inline const char* BoolToStr(bool b) {
  return b ? "True" : "False";
}

}  // namespace zrv
