/*
 * Pins the exact text the number formatters produce, the rounding behind it and the parsing of
 * numbers. The text tables are written with '.' for decimals and ',' for groups; each row runs
 * once with Dot() and once with Comma(), the latter compared after SwapSeparators. The formatters
 * round halves away from zero, while RoundBankers takes them to the even neighbour. The last two
 * tests change the process-wide defaults, which calls without a settings argument use, and hold a
 * DefaultsGuard to put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "foundation/Format.h"

namespace zrv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TFormatSettings Dot() {
  return TFormatSettings{};
}

TFormatSettings Comma() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  return fs;
}

// The expected text with '.' as decimal separator (and ',' grouping) turned
// into the ',' form (and '.' grouping).
std::string SwapSeparators(const std::string& s) {
  std::string out = s;
  // Both characters are exchanged in a single pass, so "1,234.5" becomes "1.234,5". Two
  // replacements in a row would turn the first result back again.
  for (char& c : out) {
    if (c == '.') {
      c = ',';
    } else if (c == ',') {
      c = '.';
    }
  }
  return out;
}

// Restores the process defaults after a test that changes them.
class DefaultsGuard {
 public:
  DefaultsGuard() : saved_(DefaultFormatSettings()) {}
  // Running in the destructor, the restore also happens when a failed ASSERT leaves the test
  // early.
  ~DefaultsGuard() { SetDefaultFormatSettings(saved_); }

 private:
  TFormatSettings saved_;
};

struct FixedCase {
  double value;
  int width;
  int decimals;
  const char* expected;  // with '.'
};

TEST(FormatTest, FixedTextsForBothSeparators) {
  // Rounding takes two steps: first to 15 significant digits, then to the decimals asked for.
  // 10000000.123456789 has 8 digits before the point, so 7 decimals survive as .1234568 and zeros
  // fill the rest. 9999999.999999999 already becomes 10000000 in the first step. In
  // 123456789012345678 the last three of 18 digits turn into zeros.
  const FixedCase cases[] = {
      {0.0, 14, 3, "         0.000"},
      {12.345, 0, 2, "12.35"},  // the double is below 12.345; 15 digits first, then half up
      {-12.345, 0, 2, "-12.35"},
      {9.9995, 0, 3, "10.000"},  // carry through every digit
      {-9.9995, 10, 3, "   -10.000"},
      {99.995, 0, 2, "100.00"},
      {0.5, 0, 0, "1"},
      {1.5, 0, 0, "2"},
      {2.5, 0, 0, "3"},  // half away from zero, not to even
      {-2.5, 0, 0, "-3"},
      {-0.0004, 0, 3, "0.000"},  // no minus sign on a zero text
      {-0.0005, 0, 3, "-0.001"},
      {-0.0, 6, 2, "  0.00"},
      {0.000012345, 0, 8, "0.00001235"},
      {1e-20, 0, 11, "0.00000000000"},
      {10000000.123456789, 22, 11, "  10000000.12345680000"},  // 15 digits, then zeros
      {9999999.99999999, 22, 11, "   9999999.99999999000"},
      {9999999.999999999, 22, 11, "  10000000.00000000000"},
      {-10000000.5, 26, 11, "     -10000000.50000000000"},
      {10000000.000000001, 26, 11, "      10000000.00000000000"},
      {1234.5678, 13, 2, "      1234.57"},
      {-0.0015, 15, 3, "         -0.002"},
      {123456789.125, 14, 3, " 123456789.125"},
      {123456.789, 5, 3, "123456.789"},  // never cut
      {1e20, 0, 2, "100000000000000000000.00"},
      {123456789012345678.0, 0, 0, "123456789012346000"},
      {3.5, -8, 1, "3.5     "},              // negative width: left-aligned
      {1.5, 0, 25, "1.500000000000000000"},  // at most 18 decimals
      {2.0, 0, -3, "2"},                     // negative decimals count as 0
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatFixed(c.value, c.width, c.decimals, Dot()), c.expected);
    EXPECT_EQ(FormatFixed(c.value, c.width, c.decimals, Comma()), SwapSeparators(c.expected));
  }
}

TEST(FormatTest, NonFiniteValuesPrintTheirNames) {
  // The width still applies to these names, but the decimals do not.
  EXPECT_EQ(FormatFixed(kNaN, 10, 2, Dot()), "       NAN");
  EXPECT_EQ(FormatFixed(kInf, 0, 2, Dot()), "INF");
  EXPECT_EQ(FormatFixed(-kInf, 6, 2, Comma()), "  -INF");
  // Here 15 is a precision and not a width, so nothing is padded.
  EXPECT_EQ(FloatToStrFixed(kNaN, 15, 2, Dot()), "NAN");
  EXPECT_EQ(FloatToStrNumber(-kInf, 15, 2, Dot()), "-INF");
  EXPECT_EQ(FloatToStrGeneral(kInf, Dot()), "INF");
  EXPECT_EQ(FormatExp(kNaN, 3, Dot()), "NAN");
  EXPECT_EQ(FormatFloatPattern("#.#E+00", -kInf, Dot()), "-INF");
}

TEST(FormatTest, FloatToStrFixedRoundsAtItsPrecisionFirst) {
  // With precision 3, 12.345 first becomes 12.3 and is then written with two decimals as "12.30";
  // likewise 99.96 becomes 100 and then "100.0". With precision 1, 0.125 becomes 0.1.
  const struct {
    double value;
    int precision;
    int decimals;
    const char* expected;
  } cases[] = {
      {12.345, 10, 2, "12.35"},
      {12.345, 3, 2, "12.30"},  // only three significant digits
      {123456.7, 3, 1, "123000.0"},
      {99.96, 3, 1, "100.0"},
      {10000000.123456789, 22, 11, "10000000.12345680000"},  // above 15 counts as 15
      {-0.001, 10, 2, "0.00"},
      {0.125, 0, 2, "0.10"},  // a precision below 1 counts as 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FloatToStrFixed(c.value, c.precision, c.decimals, Dot()), c.expected);
    EXPECT_EQ(FloatToStrFixed(c.value, c.precision, c.decimals, Comma()), SwapSeparators(c.expected));
  }
}

TEST(FormatTest, NumberTextGroupsThousands) {
  // Grouping follows rounding: 999.999 has no group of its own, but rounds to 1000.00 and so gets
  // a separator. A negative value that rounds to zero loses its sign.
  const struct {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {0.0, 2, "0.00"},
      {999.999, 2, "1,000.00"},
      {-1234567.891, 2, "-1,234,567.89"},
      {123456, 0, "123,456"},
      {12345.5, 0, "12,346"},
      {-0.004, 2, "0.00"},
      {1e20, 0, "100,000,000,000,000,000,000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FloatToStrNumber(c.value, 15, c.decimals, Dot()), c.expected);
    EXPECT_EQ(FloatToStrNumber(c.value, 15, c.decimals, Comma()), SwapSeparators(c.expected));
  }
  TFormatSettings none = Dot();
  // A NUL thousand separator turns grouping off.
  none.ThousandSeparator = '\0';
  EXPECT_EQ(FloatToStrNumber(1234567.5, 15, 1, none), "1234567.5");
}

TEST(FormatTest, GeneralTextSwitchesToScientific) {
  // Plain notation covers values from 0.0001 up to 15 digits before the point; 1e15 needs 16 and
  // 0.00001 is too small, so both switch to an exponent. That exponent has neither a plus sign nor
  // leading zeros. Fifteen digits also hide binary noise, as in 0.1 + 0.2.
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {12.345, "12.345"},
      {100.0, "100"},
      {10000000.123456789, "10000000.1234568"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {-2.5e21, "-2.5E21"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {-2.5e-10, "-2.5E-10"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FloatToStrGeneral(c.value, Dot()), c.expected);
    EXPECT_EQ(FloatToStrGeneral(c.value, Comma()), SwapSeparators(c.expected));
  }
}

// The general text takes a short cut for most values; its 15 digits must be
// those the exact rounding of the exponent form gives, ties and the digits
// near a half included.
TEST(FormatTest, GeneralTextHasTheDigitsOfTheExactRounding) {
  // Reduces a text to its significant digits by dropping exponent, sign, separator and the zeros
  // at both ends, so "1.5E-7" and "1.50000000000000E-7" both give "15". The size of the number is
  // therefore not compared here.
  const auto digitsOf = [](std::string text) {
    if (const size_t e = text.find('E'); e != std::string::npos) text.resize(e);
    std::string d;
    for (const char c : text)
      if (c >= '0' && c <= '9') d += c;
    // In an all-zero text nothing is found and npos is limited to the size, which leaves an empty
    // string.
    d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
    while (!d.empty() && d.back() == '0') d.pop_back();
    return d;
  };
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // 1000000000000005 is exact as a double and has 16 digits, the last a 5, so cutting it to 15 is
  // a true tie. The fractions after it lie close to a half, and the last two values are a
  // subnormal and the smallest normal double.
  std::vector<double> values = {1000000000000005.0,
                                1000000000000015.0,
                                0.1000000000000005,
                                2.0000000000000049,
                                9.9999999999999947,
                                9.9999999999999964,
                                5e-310,
                                2.2250738585072014e-308};
  for (int i = 0; i < 30000; ++i) {
    const uint64_t bits = rng();
    double v;
    // Random bits read as a double reach the whole exponent range, NaN and infinities included,
    // which the next line drops. Copying the bytes avoids the undefined behaviour of a pointer
    // cast.
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    // Multiples of 1/1024 are exact in binary and have at most ten decimals. The offset spreads
    // them from 0 to just under 15 million, the everyday sizes that random bits seldom hit.
    values.push_back(static_cast<double>(rng() % 2000000) / 1024.0 + 650000.0 * static_cast<double>(i % 24));
  }
  for (const double v : values) {
    const std::string general = FloatToStrGeneral(v, Dot());
    ASSERT_EQ(digitsOf(general), digitsOf(FloatToStrExponent(v, 15, 0, Dot()))) << general;
  }
}

TEST(FormatTest, ExponentTexts) {
  // The precision counts all significant digits, including the one before the point, and expDigits
  // is the least number of exponent digits: 1E100 still shows three when 0 is asked for. A carry
  // raises the exponent, so 9.9999 with three digits becomes 1.00E+01.
  const struct {
    double value;
    int precision;
    int expDigits;
    const char* expected;
  } cases[] = {
      {1234.5, 4, 2, "1.235E+03"},  // an exact tie goes away from zero
      {1234.5, 8, 2, "1.2345000E+03"},    {-0.000123456, 4, 2, "-1.235E-04"}, {0.0, 4, 2, "0.000E+00"},
      {9.9999, 3, 2, "1.00E+01"},         {1e100, 3, 0, "1.00E+100"},         {1.5, 1, 0, "2E+0"},
      {12345.678, 8, 2, "1.2345678E+04"}, {-1e-5, 2, 4, "-1.0E-0005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FloatToStrExponent(c.value, c.precision, c.expDigits, Dot()), c.expected);
    EXPECT_EQ(FloatToStrExponent(c.value, c.precision, c.expDigits, Comma()), SwapSeparators(c.expected));
  }
}

TEST(FormatTest, FormatExpCountsSignificantDigits) {
  // The exponent is written with its sign and at least three digits. 9.99e-5 at two digits rounds
  // up to 10e-5 and is shown as 1.0E-004.
  const struct {
    double value;
    int precision;
    const char* expected;
  } cases[] = {
      {1234.5, 3, "1.23E+003"},
      {-0.000123456, 4, "-1.235E-004"},
      {6.02214076e23, 5, "6.0221E+023"},
      {1e-300, 2, "1.0E-300"},
      {0.0, 3, "0.00E+000"},
      {9.99e-5, 2, "1.0E-004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatExp(c.value, c.precision, Dot()), c.expected);
    EXPECT_EQ(FormatExp(c.value, c.precision, Comma()), SwapSeparators(c.expected));
  }
}

TEST(FormatTest, FloatPatterns) {
  // '0' forces a digit and '#' shows one only if needed. "E+" writes the exponent's sign in both
  // directions, "E-" only when it is negative. Sections split by ';' serve positive, negative and
  // zero values: a negative section supplies its own marks instead of the minus, and an empty one
  // falls back to the first section with a minus. '%' is plain text and does not multiply by 100,
  // quoted text is never read as an exponent, and an empty pattern gives the general text.
  const struct {
    const char* pattern;
    double value;
    const char* expected;  // with '.' and ',' grouping
  } cases[] = {
      {"#.#E+00", 12345, "1.2E+04"},
      {"#.#E+00", 0.000123, "1.2E-04"},
      {"#.#E+00", 1, "1E+00"},
      {"#.#E+00", -12345.678, "-1.2E+04"},
      {"#.#E+00", 9.96, "1E+01"},
      {"#.#E+00", 0.05, "5E-02"},
      {"#.#E+00", 1.25, "1.3E+00"},
      {"#.#E+00", 1e20, "1E+20"},
      {"#.#E-00", 12345, "1.2E04"},
      {"#.#E-00", 0.000123, "1.2E-04"},
      {"0.00E+0000", 12345, "1.23E+0004"},
      {"0.000E+00", 0, "0.000E+00"},
      {"0.000", 2.0005, "2.001"},
      {"0.000", -12345.678, "-12345.678"},
      {"0.0#", 9.96, "9.96"},
      {"0.0#", 1, "1.0"},
      {"#.##", 0.5, ".5"},
      {"00000", 1, "00001"},
      {"0", 123456, "123456"},  // more digits than places: all shown
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", -0.004, "0.00"},
      {"#,##0.00", 999.999, "1,000.00"},
      {"#,##0.00;(#,##0.00);zero", -12345.678, "(12,345.68)"},
      {"#,##0.00;(#,##0.00);zero", 0, "zero"},
      {"#,##0.00;;zero", -5, "-5.00"},
      {"\"x\"0.0%", 1, "x1.0%"},
      {"'E+'0", 5, "E+5"},
      {"", 1.5, "1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.expected);
    EXPECT_EQ(FormatFloatPattern(c.pattern, c.value, Dot()), c.expected);
    // The pattern itself keeps '.' and ',' under both settings; only the output takes the
    // separators from them.
    EXPECT_EQ(FormatFloatPattern(c.pattern, c.value, Comma()), SwapSeparators(c.expected));
  }
}

TEST(FormatTest, RoundBankersTiesToEven) {
  // Only an exact half counts as a tie, so 2.5000001 goes to 3. 4503599627370497 is 2^52 + 1,
  // where adding 0.5 and truncating would give the wrong integer. 9223372036854775808 is one above
  // the largest int64_t and is clamped, as are larger values, while NaN gives 0.
  const struct {
    double value;
    int64_t expected;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.4999999, 2},
      {2.5000001, 3},
      {-3.7, -4},
      {4503599627370497.0, 4503599627370497},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {9223372036854775808.0, std::numeric_limits<int64_t>::max()},
      {kNaN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RoundBankers(c.value), c.expected);
  }
}

TEST(FormatTest, TryStrToFloatAcceptsOnlyWholeNumberTexts) {
  // White space is accepted around the number but not inside it, and only the decimal separator of
  // the settings counts. NAN, INF and hexadecimal text are refused, although strtod would take
  // them, and so is 1e400, which overflows a double.
  const struct {
    const char* text;
    char sep;
    bool ok;
    double value;
  } cases[] = {
      {" 12.5 ", '.', true, 12.5},
      {"12,5", ',', true, 12.5},
      {"12.5", ',', false, 0},
      {"12,5", '.', false, 0},
      {"-1.5E-3", '.', true, -0.0015},
      {"+7", '.', true, 7},
      {".5", '.', true, 0.5},
      {"5.", '.', true, 5},
      {"\t3e2\r\n", '.', true, 300},
      {"1e400", '.', false, 0},
      {"", '.', false, 0},
      {"   ", '.', false, 0},
      {"abc", '.', false, 0},
      {"1.2.3", '.', false, 0},
      {"NAN", '.', false, 0},
      {"INF", '.', false, 0},
      {"1e", '.', false, 0},
      {"1 000", '.', false, 0},
      {"0x10", '.', false, 0},
      {"-", '.', false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TFormatSettings fs = c.sep == ',' ? Comma() : Dot();
    // The marker -42 shows that v keeps its old value when the text is refused.
    double v = -42;
    EXPECT_EQ(TryStrToFloat(c.text, v, fs), c.ok);
    EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -42);
  }
}

TEST(FormatTest, DefaultDecimalSeparatorIsSettable) {
  DefaultsGuard guard;
  SetDefaultDecimalSeparator(',');
  EXPECT_EQ(FormatFixed(1.5, 0, 1), "1,5");
  EXPECT_EQ(FloatToStrGeneral(0.25), "0,25");
  // Setting the decimal separator also moves the thousand separator to the other character, so the
  // two stay different.
  EXPECT_EQ(DefaultFormatSettings().ThousandSeparator, '.');
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("2,5", v));
  EXPECT_EQ(v, 2.5);
  SetDefaultDecimalSeparator('x');  // ignored
  EXPECT_EQ(DefaultFormatSettings().DecimalSeparator, ',');
  SetDefaultDecimalSeparator('.');
  EXPECT_EQ(FormatFixed(1.5, 0, 1), "1.5");
  EXPECT_EQ(DefaultFormatSettings().ThousandSeparator, ',');
}

TEST(FormatTest, DefaultsMayChangeWhileOtherThreadsFormat) {
  DefaultsGuard guard;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // The thread uses stop and bad by reference, so it must be joined before they go out of scope.
  std::thread reader([&] {
    while (!stop) {
      const std::string s = FormatFixed(1.5, 0, 1);
      // Either separator is right, since the default may change just before the call; anything
      // else means the reader saw broken settings.
      if (s != "1.5" && s != "1,5") ++bad;
    }
  });
  for (int i = 0; i < 2000; ++i) SetDefaultDecimalSeparator(i % 2 ? '.' : ',');
  // The flag has to be set before the join, or the reader would loop on and the join would wait
  // forever.
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace zrv
