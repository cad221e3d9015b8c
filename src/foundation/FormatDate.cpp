// TDateTime conversions and date/time texts of Format.h.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/Clock.h"
#include "foundation/Format.h"

namespace zrv {
namespace {

// Converts between calendar fields and day-count doubles, and renders such doubles as text from
// letter patterns. Decoding and formatting both go through SplitDateTime, which turns the double
// into a whole day and milliseconds of that day; encoding reverses this after checking each field.
// FormatDateTime adds a weekday and hands the parts to AppendFormatted, which calls itself when a
// pattern letter stands for a format held in the settings. The calendar helpers count from
// 1970-01-01, so their callers shift by kDaysTo1970.
constexpr int64_t kMsPerDay = 86'400'000;
constexpr double kUnixEpoch = 25569.0;  // 1970-01-01
constexpr int64_t kDaysTo1970 = 25569;  // from 1899-12-30
constexpr int64_t kMinDay = -693593;    // 0001-01-01
constexpr int64_t kMaxDay = 2958465;    // 9999-12-31

const char* const kShortMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonth[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
// Indexed by weekDay as FormatDateTime computes it, so Sunday must stay first.
const char* const kShortDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDay[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 <-> civil date (proleptic Gregorian), after H. Hinnant.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, which puts the leap day at the end
  // of the counted year. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and 4
  // * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // The offset makes the division round down for negative z, so doe stays within 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe first; a plain division by 365 would run into the next year too
  // early.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based year: January and February belong to the following calendar year.
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1..12, as it indexes the table unchecked.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The value as whole days (since 1899-12-30) and milliseconds of that day, rounded to the
// nearest millisecond with the carry into the day. A negative value keeps its time as a positive
// fraction (-1.25 is day -1, 06:00).
void SplitDateTime(double dt, int64_t& day, int64_t& msOfDay) {
  // Must come before the clamp, which lets NaN through to llround, where the result is
  // unspecified.
  if (std::isnan(dt)) dt = 0;
  // The bounds lie one day outside the valid range so that times on the first and last day
  // survive, while the product below still fits in int64_t.
  dt = std::clamp(dt, static_cast<double>(kMinDay - 1), static_cast<double>(kMaxDay + 1));
  const int64_t total = std::llround(dt * static_cast<double>(kMsPerDay));
  day = total / kMsPerDay;  // truncates toward zero, as the original does
  // Uses the magnitude so the time stays positive: -1.25 gives total -108,000,000, hence day -1
  // and 21,600,000 ms, which is 06:00.
  msOfDay = (total < 0 ? -total : total) % kMsPerDay;
  if (day < kMinDay) {
    day = kMinDay;
    msOfDay = 0;
  } else if (day > kMaxDay) {
    day = kMaxDay;
    // Values past the end become the last millisecond of 9999-12-31, not its midnight.
    msOfDay = kMsPerDay - 1;
  }
}

// ASCII only: pattern letters never depend on the process locale.
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// digits is a minimum width filled with zeros; longer numbers are not cut.
std::string Num(int value, int digits) {
  return fmt::format("{:0{}d}", value, digits);
}

// Count of the run of letter `c` (case-insensitive) starting at i.
size_t RunLength(const std::string& p, size_t i) {
  // Needs i < p.size(). The result is then at least 1, which keeps the loop in AppendFormatted
  // moving.
  const char c = AsciiUpper(p[i]);
  size_t n = 0;
  while (i + n < p.size() && AsciiUpper(p[i + n]) == c) ++n;
  return n;
}

void AppendFormatted(std::string& out, const std::string& p, const TDateTimeParts& t, int weekDay,
                     const TFormatSettings& fs, int depth) {
  if (depth > 2) return;  // a date or time format of the settings that names itself
  // Only letter runs change this; separators and quoted text leave it alone, so the mm in "hh:mm"
  // is still seen as following the hour. Nested calls start with their own.
  char lastToken = 0;
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '"' || c == '\'') {
      const size_t close = p.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text. The other kind of quote
      // inside is copied like any character.
      const size_t stop = close == std::string::npos ? p.size() : close;
      out.append(p, i + 1, stop - i - 1);
      i = stop + 1;
      continue;
    }
    if (!IsAsciiLetter(c)) {
      if (c == '/') {
        out.push_back(fs.DateSeparator);
      } else if (c == ':') {
        out.push_back(fs.TimeSeparator);
      } else {
        out.push_back(c);
      }
      ++i;
      continue;
    }
    char token = AsciiUpper(c);
    const size_t n = RunLength(p, i);
    // Stored below as N, so in "hh:mm mm" the first mm is minutes and the second is the month.
    if (token == 'M' && lastToken == 'H') token = 'N';
    lastToken = token;
    switch (token) {
      case 'Y':
        out += n <= 2 ? Num(t.Year % 100, 2) : Num(t.Year, 4);
        break;
      case 'M':
        if (n <= 2) {
          out += Num(t.Month, static_cast<int>(n));
        } else {
          out += n == 3 ? kShortMonth[t.Month - 1] : kLongMonth[t.Month - 1];
        }
        break;
      case 'D':
        if (n <= 2) {
          out += Num(t.Day, static_cast<int>(n));
        } else if (n <= 4) {
          out += n == 3 ? kShortDay[weekDay] : kLongDay[weekDay];
        } else {
          AppendFormatted(out, fs.ShortDateFormat, t, weekDay, fs, depth + 1);
        }
        break;
      case 'H':
        out += Num(t.Hour, n == 1 ? 1 : 2);
        break;
      case 'N':
        out += Num(t.Minute, n == 1 ? 1 : 2);
        break;
      case 'S':
        out += Num(t.Second, n == 1 ? 1 : 2);
        break;
      case 'Z':
        out += Num(t.Millisecond, n <= 2 ? 1 : 3);
        break;
      case 'T':
        AppendFormatted(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, t, weekDay, fs, depth + 1);
        break;
      case 'C':
        // RunLength has consumed the whole run, so each c in it is expanded here.
        for (size_t k = 0; k < n; ++k) {
          AppendFormatted(out, fs.ShortDateFormat, t, weekDay, fs, depth + 1);
          out.push_back(' ');
          AppendFormatted(out, fs.LongTimeFormat, t, weekDay, fs, depth + 1);
        }
        break;
      default:
        out.append(p, i, n);  // a letter that is no token is copied
        break;
    }
    i += n;
  }
}

}  // namespace

bool TryEncodeDateTime(const TDateTimeParts& t, double& dateTime) {
  // The month is tested before DaysInMonth is called, because that call indexes its table with it.
  if (t.Year < 1 || t.Year > 9999 || t.Month < 1 || t.Month > 12 || t.Day < 1 ||
      t.Day > DaysInMonth(t.Year, t.Month) || t.Hour < 0 || t.Hour > 23 || t.Minute < 0 || t.Minute > 59 ||
      t.Second < 0 || t.Second > 59 || t.Millisecond < 0 || t.Millisecond > 999) {
    return false;
  }
  const int64_t day =
      DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day)) + kDaysTo1970;
  const int64_t ms = ((t.Hour * 60LL + t.Minute) * 60 + t.Second) * 1000 + t.Millisecond;
  const double time = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  // For negative days the time is subtracted, matching SplitDateTime: day -1 at 06:00 is -1 - 0.25
  // = -1.25.
  dateTime = day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
  return true;
}

double EncodeDateTime(const TDateTimeParts& parts) {
  double dt = 0;
  if (!TryEncodeDateTime(parts, dt)) {
    throw std::invalid_argument(fmt::format("Invalid date/time {}-{}-{} {}:{}:{}.{}", parts.Year, parts.Month,
                                            parts.Day, parts.Hour, parts.Minute, parts.Second,
                                            parts.Millisecond));
  }
  return dt;
}

TDateTimeParts DecodeDateTime(double dateTime) {
  int64_t day = 0, ms = 0;
  SplitDateTime(dateTime, day, ms);
  TDateTimeParts t;
  // SplitDateTime has limited day to the supported range, so the month is 1..12 and can index the
  // name tables.
  CivilFromDays(day - kDaysTo1970, t.Year, t.Month, t.Day);
  t.Hour = static_cast<int>(ms / 3'600'000);
  t.Minute = static_cast<int>(ms / 60'000 % 60);
  t.Second = static_cast<int>(ms / 1000 % 60);
  t.Millisecond = static_cast<int>(ms % 1000);
  return t;
}

double Now() {
  return GetClock().LocalNow();
}

double UnixToDateTime(double unixSeconds) {
  return kUnixEpoch + unixSeconds / 86400.0;
}

double DateTimeToUnix(double dateTime) {
  return (dateTime - kUnixEpoch) * 86400.0;
}

std::string FormatDateTime(const std::string& pattern, double dateTime, const TFormatSettings& fs) {
  int64_t day = 0, ms = 0;
  // Splits the same value as DecodeDateTime does, so a time rounded up to midnight moves weekday
  // and date together.
  SplitDateTime(dateTime, day, ms);
  const TDateTimeParts t = DecodeDateTime(dateTime);
  // 1899-12-30 was a Saturday.
  const int weekDay = static_cast<int>(((day % 7) + 7 + 6) % 7);
  std::string out;
  AppendFormatted(out, pattern, t, weekDay, fs, 0);
  return out;
}

std::string FormatDateTime(const std::string& pattern, double dateTime) {
  return FormatDateTime(pattern, dateTime, DefaultFormatSettings());
}

std::string DateTimeToStr(double dateTime, const TFormatSettings& fs) {
  return FormatDateTime("c", dateTime, fs);
}

std::string DateTimeToStr(double dateTime) {
  return DateTimeToStr(dateTime, DefaultFormatSettings());
}

}  // namespace zrv
