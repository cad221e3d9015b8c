/*
 * Checks the conversion between calendar parts and date values, which count days from 30 December
 * 1899 with the time as a fraction, and the text made from such values. The first test pins the
 * encoding against fixed numbers; later tests build most of their inputs with At(), so they rely
 * on it. Rounding and clamping on decoding are observed through FormatDateTime. Settings are
 * passed explicitly, so the expected texts do not depend on process defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/Clock.h"
#include "foundation/Format.h"

namespace zrv {
namespace {

constexpr double kMsDay = 1.0 / 86'400'000.0;  // one millisecond as TDateTime

// Parts left out mean midnight. An invalid date throws std::invalid_argument from EncodeDateTime.
double At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime(TDateTimeParts{y, mo, d, h, mi, s, ms});
}

TEST(FormatDateTest, EncodeGivesDaysSince18991230) {
  const struct {
    TDateTimeParts parts;
    double expected;
  } cases[] = {
      {{1899, 12, 30}, 0.0},
      {{1900, 1, 1}, 2.0},
      {{1900, 3, 1}, 61.0},  // 1900 had no 29 February
      {{1970, 1, 1}, 25569.0},
      {{2000, 1, 1}, 36526.0},
      {{2000, 2, 29}, 36585.0},
      {{2000, 3, 1}, 36586.0},
      {{2023, 12, 31}, 45291.0},
      {{2024, 2, 29}, 45351.0},
      {{2024, 1, 1, 12, 0, 0, 0}, 45292.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the time still counts forward
      {{1, 1, 1}, -693593.0},
      {{9999, 12, 31}, 2958465.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.expected);
    // For -1.25 the whole part, -1, selects 29 December and the size of the fraction, 0.25, gives
    // 06:00. Plain subtraction of 1.25 days would end at 18:00 on 28 December.
    const TDateTimeParts back = DecodeDateTime(c.expected);
    EXPECT_EQ(back.Year, c.parts.Year);
    EXPECT_EQ(back.Month, c.parts.Month);
    EXPECT_EQ(back.Day, c.parts.Day);
    EXPECT_EQ(back.Hour, c.parts.Hour);
  }
}

TEST(FormatDateTest, InvalidPartsAreRefused) {
  // 2100 is divisible by 100 but not by 400, so it has no 29 February. Values one past a range,
  // such as hour 24 or second 60, are refused and not carried over.
  const TDateTimeParts bad[] = {
      {2023, 2, 29},
      {2100, 2, 29},
      {2024, 13, 1},
      {2024, 0, 1},
      {2024, 4, 31},
      {0, 1, 1},
      {10000, 1, 1},
      {2024, 1, 1, 24},
      {2024, 1, 1, 0, 60},
      {2024, 1, 1, 0, 0, 60},
      {2024, 1, 1, 0, 0, 0, 1000},
      {2024, 1, 1, -1},
  };
  for (const TDateTimeParts& p : bad) {
    SCOPED_TRACE(testing::Message() << p.Year << "-" << p.Month << "-" << p.Day << " " << p.Hour << ":"
                                    << p.Minute << ":" << p.Second << "." << p.Millisecond);
    // The marker -7 shows that a refused date leaves the output argument untouched.
    double dt = -7;
    EXPECT_FALSE(TryEncodeDateTime(p, dt));
    EXPECT_EQ(dt, -7);
    EXPECT_THROW(EncodeDateTime(p), std::invalid_argument);
  }
}

TEST(FormatDateTest, DecodeRoundsToTheMillisecondAcrossBorders) {
  // A carry has to reach the date: 23:59:59.999 on 28 February 2024 plus 0.6 ms rounds to the next
  // full millisecond, which is 29 February. NaN decodes as day 0, and values out of range are
  // clamped to the first or last millisecond of years 1 to 9999.
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {At(2023, 12, 31, 23, 59, 59, 999), "2023-12-31 23:59:59.999"},
      {At(2024, 1, 1) - 0.4 * kMsDay, "2024-01-01 00:00:00.000"},  // rounds up into the new year
      {At(2024, 1, 1) - 0.6 * kMsDay, "2023-12-31 23:59:59.999"},
      {At(2024, 2, 28, 23, 59, 59, 999) + 0.6 * kMsDay, "2024-02-29 00:00:00.000"},
      {At(2024, 2, 28) + 1.0, "2024-02-29 00:00:00.000"},
      {At(2024, 2, 29) + 1.0, "2024-03-01 00:00:00.000"},
      {At(2023, 2, 28) + 1.0, "2023-03-01 00:00:00.000"},
      {At(2100, 2, 28) + 1.0, "2100-03-01 00:00:00.000"},
      {At(2000, 2, 28) + 1.0, "2000-02-29 00:00:00.000"},
      {At(2024, 4, 30, 12) + 1.0, "2024-05-01 12:00:00.000"},
      {At(2024, 6, 1, 0, 0, 0, 1), "2024-06-01 00:00:00.001"},
      {At(2024, 6, 1, 0, 0, 0, 1) - 2 * kMsDay, "2024-05-31 23:59:59.999"},
      {-1.5, "1899-12-29 12:00:00.000"},
      {std::numeric_limits<double>::quiet_NaN(), "1899-12-30 00:00:00.000"},
      {1e12, "9999-12-31 23:59:59.999"},
      {-1e12, "0001-01-01 00:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", c.value, TFormatSettings{}), c.expected);
  }
}

TEST(FormatDateTest, Patterns) {
  const double t = At(2024, 2, 29, 13, 5, 9, 7);  // a Thursday
  TFormatSettings fs;
  // Letter case does not matter, and a doubled letter pads to two digits. '/' and ':' are replaced
  // by the separators in the settings, so "d/m/yy" gives "29.2.24" by default. Quoted text is
  // copied without its quotes.
  const struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"hh:nn:ss.zzz", "13:05:09.007"},
      {"YYYYMMDD_hhnnss", "20240229_130509"},
      {"YYYYMMDD_hhnnss.zzz", "20240229_130509.007"},
      {"YYMMDD HHNNSS.ZZZ", "240229 130509.007"},
      {"YYMMDD_hh:nn:ss.zzz", "240229_13:05:09.007"},
      {"YYYYMMDD_HHmmss", "20240229_130509"},  // m after h is the minute
      {"hh:mm", "13:05"},
      {"mm", "02"},
      {"d/m/yy", "29.2.24"},
      {"h:n:s.z", "13:5:9.7"},
      {"mmm mmmm ddd dddd", "Feb February Thu Thursday"},
      {"'at' hh\"h\"", "at 13h"},
      {"c", "29.02.2024 13:05:09"},
      {"ddddd", "29.02.2024"},
      {"tt", "13:05:09"},
      {"t", "13:05"},
      {"yyyy-mm-dd[x]", "2024-02-29[x]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatDateTime(c.pattern, t, fs), c.expected);
  }
  fs.TimeSeparator = '.';
  fs.DateSeparator = '-';
  fs.ShortDateFormat = "yyyy/mm/dd";
  EXPECT_EQ(FormatDateTime("hh:nn", t, fs), "13.05");
  // DateTimeToStr takes the date layout from ShortDateFormat and applies the changed separators to
  // it as well.
  EXPECT_EQ(DateTimeToStr(t, fs), "2024-02-29 13.05.09");
  EXPECT_EQ(DateTimeToStr(At(2024, 1, 1), TFormatSettings{}), "01.01.2024 00:00:00");
}

TEST(FormatDateTest, UnixAndClock) {
  EXPECT_DOUBLE_EQ(UnixToDateTime(0), 25569.0);
  // 29 February 2024 is day 45351; minus 25569 that is 19782 days or 1709164800 s, and 13:05:09
  // adds 47109 s.
  EXPECT_NEAR(DateTimeToUnix(At(2024, 2, 29, 13, 5, 9)), 1709211909.0, 1e-3);
  EXPECT_EQ(FormatDateTime("yyyymmdd hhnnss", UnixToDateTime(1709211909.0), TFormatSettings{}),
            "20240229 130509");
  ManualClock clock(46000.5);
  ScopedClock scope(clock);
  EXPECT_DOUBLE_EQ(Now(), 46000.5);
}

}  // namespace
}  // namespace zrv
