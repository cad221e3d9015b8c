/*
 * Checks a phase held as an int64_t whole part and a double fraction: its arithmetic, its two text
 * forms, its parser, and the saturating conversion from long double to int64_t. Expected values
 * come from tables or from plain reference functions written here; the parser is compared with its
 * reference bit for bit, on edge texts and on random ones. Where the process-wide decimal
 * separator matters, a test holds a DefaultSeparator for its scope, so the setting does not leak
 * into the next test. Random generators have fixed seeds, so a failure comes back on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "foundation/Tavro_Phase.h"

namespace zrv {
namespace {

// Installs a default decimal separator for one test and restores the old settings.
class DefaultSeparator {
 public:
  // The old settings are copied in the initializer list, before the body changes the separator;
  // the other way round the destructor would restore the new one.
  explicit DefaultSeparator(char sep) : saved_(DefaultFormatSettings()) { SetDefaultDecimalSeparator(sep); }
  ~DefaultSeparator() { SetDefaultFormatSettings(saved_); }

 private:
  TFormatSettings saved_;
};

// For functions that take their settings as an argument; the process default stays as it is.
TFormatSettings WithSeparator(char sep) {
  TFormatSettings fs;
  fs.DecimalSeparator = sep;
  return fs;
}

TEST(PhaseArithmeticTest, MakeNormalizes) {
  struct Case {
    int64_t w;
    double f;
    TTavro_Phase expected;
  };
  // Whole and fraction should end with the same sign. {10, -0.25} borrows one from the whole part:
  // 10 - 1 = 9 and -0.25 + 1 = 0.75. {2, -3.5} first moves the -3 over, giving {-1, -0.5}. With a
  // whole part of 0 the fraction alone carries the sign.
  const Case cases[] = {
      {10, -0.25, {9, 0.75}},
      {-10, 0.25, {-9, -0.75}},
      {0, -0.25, {0, -0.25}},
      {3, 2.5, {5, 0.5}},
      {2, -3.5, {-1, -0.5}},
      {0, 0.0, {0, 0.0}},
      {-4, -1.25, {-5, -0.25}},
      // The border at +-1.0: a whole fraction of the value's own sign is folded in...
      {0, 1.0, {1, 0.0}},
      {0, -1.0, {-1, 0.0}},
      // ...one of the other sign ends at exactly +-1.0; the value is unchanged.
      {5, -1.0, {3, 1.0}},
      {-5, 1.0, {-3, -1.0}},
  };
  for (const auto& c : cases) {
    const TTavro_Phase p = PhaseMake(c.w, c.f);
    EXPECT_EQ(p, c.expected) << c.w << " " << c.f;
    // Normalizing may move units between the two parts but must keep their sum, as 10 - 0.25 and 9
    // + 0.75 are both 9.75.
    EXPECT_DOUBLE_EQ(PhaseToDouble(p), static_cast<double>(c.w) + c.f);
    // The form that works in place must agree with PhaseMake on the same input.
    TTavro_Phase q{c.w, c.f};
    PhaseNormalize(q);
    EXPECT_EQ(q, c.expected);
  }
}

TEST(PhaseArithmeticTest, Operations) {
  // The fractions add up to 1.25, so one unit is carried: 3 + 1 + 1 = 5, and 0.25 remains.
  EXPECT_EQ(PhaseAdd({3, 0.75}, {1, 0.5}), (TTavro_Phase{5, 0.25}));
  EXPECT_EQ(PhaseAdd({3, 0.25}, {-5, -0.5}), (TTavro_Phase{-2, -0.25}));
  EXPECT_EQ(PhaseSub({1, 0.25}, {0, 0.5}), (TTavro_Phase{1, -0.25}));  // not normalized
  // The remainder of the whole part goes into the fraction: 7 / 2 gives 3 with 0.5 left over, plus
  // 0.5 / 2 = 0.25, together 0.75.
  EXPECT_EQ(PhaseDiv({7, 0.5}, 2), (TTavro_Phase{3, 0.75}));
  EXPECT_EQ(PhaseDiv({-7, -0.5}, 2), (TTavro_Phase{-3, -0.75}));
  EXPECT_EQ(PhaseMul({3, 0.5}, 2.0), (TTavro_Phase{7, 0.0}));
  EXPECT_EQ(PhaseMul({5, 0.25}, -2.0), (TTavro_Phase{-10, -0.5}));
  // The split truncates toward zero, so both parts keep the sign of the value; rounding down would
  // give {-3, 0.25}.
  EXPECT_EQ(PhaseFromDouble(-2.75), (TTavro_Phase{-2, -0.75}));
  EXPECT_EQ(PhaseFromDouble(2.75), (TTavro_Phase{2, 0.75}));
  TTavro_Phase p{4, 0.5};
  EXPECT_FALSE(PhaseIsZero(p));
  PhaseClear(p);
  EXPECT_TRUE(PhaseIsZero(p));
  // 2^62 plus one half needs 64 significant bits. A double would lose the half, while a long
  // double with a 64-bit mantissa holds it exactly.
  EXPECT_EQ(PhaseToExtended({1LL << 62, 0.5}), static_cast<long double>(1LL << 62) + 0.5L);
}

TEST(PhaseArithmeticTest, ExtremesStayDefined) {
  // Half the int64_t range times 4 is about twice the range, so the whole part cannot hold the
  // product.
  const int64_t big = std::numeric_limits<int64_t>::max() / 2;
  const TTavro_Phase product = PhaseMul({big, 0.5}, 4.0);
  EXPECT_EQ(product.Whole, std::numeric_limits<int64_t>::max());  // saturates
  // Division by zero gives an infinite quotient in floating point. The whole part is pinned at the
  // maximum; for the fraction either infinity or NaN is accepted.
  const TTavro_Phase byZero = PhaseDiv({1, 0.5}, 0.0L);
  EXPECT_EQ(byZero.Whole, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(std::isinf(byZero.Fraction) || std::isnan(byZero.Fraction));
  // Converting NaN to an integer is undefined in C++, so it must not reach a plain cast; here it
  // adds nothing and the 3 stays.
  const TTavro_Phase nan = PhaseMake(3, std::nan(""));
  EXPECT_EQ(nan.Whole, 3);
}

TEST(FormatPhaseTest, Table) {
  struct Case {
    TTavro_Phase p;
    int decimals;
    char sep;
    const char* text;
  };
  // The text has a fixed width of 26 characters, with the number right-aligned. At 11 decimals and
  // a separator, 14 places remain for the whole part and its sign; 123456789012345 needs 15, so
  // the last decimal falls off. At 7 decimals 0.99999994 rounds down to 0.9999999, while
  // 0.99999999 rounds to a full unit that has to reach the whole part.
  const Case cases[] = {
      {{12, 0.5}, 7, '.', "                12.5000000"},
      {{0, -0.5}, 7, '.', "                -0.5000000"},
      {{-3, -0.25}, 7, '.', "                -3.2500000"},
      {{12, 0.5}, 3, '.', "                12.5000000"},   // at least 7 decimals
      {{12, 0.5}, 15, '.', "            12.50000000000"},  // at most 11
      {{12, 0.5}, 9, ',', "              12,500000000"},
      {{5, -0.25}, 7, '.', "                 4.7500000"},  // normalized first
      {{0, 0.12345678901}, 11, '.', "             0.12345678901"},
      // A fraction that rounds up to a whole period is carried.
      {{12, 0.99999999}, 7, '.', "                13.0000000"},
      {{-12, -0.99999999}, 7, '.', "               -13.0000000"},
      {{0, -0.99999999}, 7, '.', "                -1.0000000"},
      {{0, 0.99999999}, 7, '.', "                 1.0000000"},
      {{0, 0.999999999996}, 11, '.', "             1.00000000000"},
      {{0, 0.99999994}, 7, '.', "                 0.9999999"},
      {{5, -1.0}, 7, '.', "                 4.0000000"},  // the +-1.0 border
      // A whole part wider than its field pushes the text past 26 characters: cut.
      {{123456789012345, 0.5}, 11, '.', "123456789012345.5000000000"},
  };
  for (const auto& c : cases) {
    const std::string text = FormatPhase(c.p, c.decimals, WithSeparator(c.sep));
    EXPECT_EQ(text, c.text) << c.p.Whole << " " << c.p.Fraction << " " << c.decimals;
    EXPECT_EQ(text.size(), 26u);
  }
}

TEST(PhaseToStrTest, Table) {
  // PhaseToStr takes no settings and uses the process default, so the separator has to be fixed
  // before the expected texts can hold.
  DefaultSeparator dot('.');
  struct Case {
    TTavro_Phase p;
    const char* text;
  };
  // Trailing zeros are dropped, and with a zero fraction the separator too. 0.9999999999999999
  // rounds up to a full unit in the text, so {-2, -0.9999999999999999} must print as -3. With a
  // whole part of 0 the minus sign has to come from the fraction.
  const Case cases[] = {
      {{5, 0.125}, "5.125"},
      {{-5, -0.125}, "-5.125"},
      {{0, -0.125}, "-0.125"},
      {{0, 0.1}, "0.1"},
      {{7, 0.0}, "7"},
      {{3, 1e-5}, "3.00001"},  // fixed notation, never "31E-5"
      {{0, -1.5e-7}, "-0.00000015"},
      {{2, 0.123456789012345678}, "2.123456789012346"},
      {{1, 1.5}, "2.5"},     // not normalized: the value as a number
      {{5, -0.25}, "4.75"},  // opposite signs are normalized first
      {{0, 0.9999999999999999}, "1"},
      {{-2, -0.9999999999999999}, "-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(PhaseToStr(c.p), c.text) << c.p.Whole << " " << c.p.Fraction;
}

TEST(PhaseToStrTest, UsesTheProcessSeparator) {
  DefaultSeparator comma(',');
  EXPECT_EQ(PhaseToStr({5, 0.125}), "5,125");
}

TEST(StrToPhaseTest, Parses) {
  DefaultSeparator dot('.');
  struct Case {
    const char* text;
    TTavro_Phase p;
    int decimals;
  };
  // The sign covers both parts, so -0.5 keeps its minus in the fraction although the whole part is
  // 0. decimals counts the digits after the separator, which is 0 for "7.". The largest int64_t
  // survives with 11 decimals behind it because the two parts are read separately; one double
  // could not hold both.
  const Case cases[] = {
      {"5.125", {5, 0.125}, 3},
      {"-5.125", {-5, -0.125}, 3},
      {"12345.5", {12345, 0.5}, 1},
      {"5,125", {5, 0.125}, 3},
      {"  -0.5 ", {0, -0.5}, 1},
      {"+3.25", {3, 0.25}, 2},
      {"7.", {7, 0.0}, 0},
      {"9223372036854775807.00000000001", {9223372036854775807, 0.00000000001}, 11},
  };
  for (const auto& c : cases) {
    // Starts at -1 because 0 is a valid result, so a count that was not written shows up.
    int decimals = -1;
    const TTavro_Phase p = StrToPhase(c.text, decimals);
    EXPECT_EQ(p, c.p) << c.text;
    EXPECT_EQ(decimals, c.decimals) << c.text;
  }
}

TEST(StrToPhaseTest, RejectsWhatIsNoPhase) {
  DefaultSeparator dot('.');
  // A separator with at least one digit before it is required, which rules out "5" and ".5".
  // Blanks may stand at the ends but not inside, as in "5 .5", and 99999999999999999999 does not
  // fit into int64_t.
  for (const char* bad : {"5", "", ".5", "-.5", "abc.5", "5.1e3", "5.-1", "1.2.3", "1,234.5",
                          "99999999999999999999.5", "5 .5", "0x10.5", "-"}) {
    int decimals = -1;
    EXPECT_THROW(StrToPhase(bad, decimals), std::invalid_argument) << bad;
  }
}

TEST(StrToPhaseTest, FollowsTheProcessSeparator) {
  // Both '.' and ',' are read whichever of them is the process default.
  DefaultSeparator comma(',');
  int decimals = 0;
  EXPECT_EQ(StrToPhase("5.125", decimals), (TTavro_Phase{5, 0.125}));
  EXPECT_EQ(StrToPhase("5,125", decimals), (TTavro_Phase{5, 0.125}));
}

TEST(StrToPhaseTest, ReadsWhatFormatPhaseWrote) {
  DefaultSeparator dot('.');
  for (const TTavro_Phase p : {TTavro_Phase{12, 0.5}, TTavro_Phase{0, -0.25}, TTavro_Phase{-7, -0.0000123}}) {
    // The text starts with blanks from the right alignment, so this also relies on the parser
    // trimming them.
    const std::string text = FormatPhase(p, 9, WithSeparator('.'));
    int decimals = 0;
    const TTavro_Phase back = StrToPhase(text, decimals);
    EXPECT_EQ(decimals, 9);
    EXPECT_EQ(back.Whole, p.Whole);
    // Nine decimals were written, so the fraction can differ by the rounding of the last one.
    EXPECT_NEAR(back.Fraction, p.Fraction, 1e-9) << text;
  }
}

// The general reading of a phase text, step by step: blanks trimmed, the
// separator changed to the process's, whole part and "0.<fraction>" each
// through from_chars. StrToPhase must give the same bits on every text.
std::optional<TTavro_Phase> ReferencePhase(std::string_view text, int& decimals) {
  const char sep = DefaultFormatSettings().DecimalSeparator;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string t(text);
  // The dot is tried first and only one of the two characters is replaced. The search starts at
  // index 1, so a leading separator is not converted; on an empty text find returns npos.
  for (char from : {'.', ','}) {
    if (t.find(from, 1) != std::string::npos) {
      std::replace(t.begin(), t.end(), from, sep);
      break;
    }
  }
  // The split is at the first separator. A second one ends up in the fraction and fails the digit
  // check, as in "1.5." with fraction "5.".
  const size_t pos = t.find(sep);
  if (pos == std::string::npos) return std::nullopt;
  const std::string wholeText = t.substr(0, pos);
  const std::string fractionText = t.substr(pos + 1);
  std::string digits = wholeText;
  // One sign at most is taken off, so "--1.5" leaves "-1", which is not all digits.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
  auto allDigits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // allDigits is true for an empty text, so an empty whole part needs its own check. An empty
  // fraction passes on purpose, for texts like "7.".
  if (digits.empty() || !allDigits(digits) || !allDigits(fractionText)) return std::nullopt;
  int64_t whole = 0;
  // from_chars accepts a leading minus but no plus, so the plus is skipped. The minus stays in the
  // number, which lets -9223372036854775808 be read although its positive counterpart overflows.
  const char* first = wholeText.data() + (wholeText[0] == '+' ? 1 : 0);
  const auto [end, err] = std::from_chars(first, wholeText.data() + wholeText.size(), whole);
  if (err != std::errc() || end != wholeText.data() + wholeText.size()) return std::nullopt;
  double fraction = 0.0;
  if (!fractionText.empty()) {
    // Reading all digits in one call rounds once, to the nearest double. Building the value from
    // digits and powers of ten could round more than once and change the last bit.
    const std::string number = "0." + fractionText;
    const auto [e, ec] = std::from_chars(number.data(), number.data() + number.size(), fraction);
    // A fraction too small for a double is not refused: from_chars then leaves its argument
    // unmodified, so fraction stays 0.0.
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
  }
  // The sign is taken from the text, since whole is 0 for "-0.5" and has lost it. For "-0." this
  // yields -0.0.
  if (wholeText[0] == '-') fraction = -fraction;
  // Counts the digits as written, trailing zeros included, so "1.000000000000000" has 15 decimals.
  decimals = static_cast<int>(fractionText.size());
  return TTavro_Phase{whole, fraction};
}

// Same whole part, same bits of the fraction (sign of zero too), same
// decimals; or both refuse the text.
void ExpectReadAsReference(const std::string& text) {
  int refDecimals = -1;
  const std::optional<TTavro_Phase> ref = ReferencePhase(text, refDecimals);
  int decimals = -1;
  if (!ref) {
    EXPECT_THROW(StrToPhase(text, decimals), std::invalid_argument) << "'" << text << "'";
    TTavro_Phase common;
    // TryCommonStrToPhase may leave a valid text to the general reading, but it must not accept
    // one that the reference refuses.
    EXPECT_FALSE(TryCommonStrToPhase(text, common, decimals)) << "'" << text << "'";
    return;
  }
  TTavro_Phase p;
  // A failed ASSERT leaves this helper, not the calling test, so the loop there goes on with the
  // next text.
  ASSERT_NO_THROW(p = StrToPhase(text, decimals)) << "'" << text << "'";
  EXPECT_EQ(p.Whole, ref->Whole) << "'" << text << "'";
  // Compares the bytes because == treats 0.0 and -0.0 as equal and would miss a lost sign.
  EXPECT_EQ(std::memcmp(&p.Fraction, &ref->Fraction, sizeof(double)), 0)
      << "'" << text << "' " << p.Fraction << " vs " << ref->Fraction;
  EXPECT_EQ(decimals, refDecimals) << "'" << text << "'";
  // The reading of the usual texts alone gives the same, or leaves the text.
  TTavro_Phase common{-1, -1.0};
  int commonDecimals = -1;
  if (TryCommonStrToPhase(text, common, commonDecimals)) {
    EXPECT_EQ(common.Whole, p.Whole) << "'" << text << "'";
    EXPECT_EQ(std::memcmp(&common.Fraction, &p.Fraction, sizeof(double)), 0) << "'" << text << "'";
    EXPECT_EQ(commonDecimals, decimals) << "'" << text << "'";
  } else {
    // On false both outputs must still hold the values set above.
    EXPECT_EQ(common, (TTavro_Phase{-1, -1.0})) << "'" << text << "'";
    EXPECT_EQ(commonDecimals, -1) << "'" << text << "'";
  }
}

TEST(StrToPhaseTest, ReadsEdgeTextsAsTheGeneralReading) {
  for (char sep : {'.', ','}) {
    DefaultSeparator fs(sep);
    // Many texts sit just on one side of a limit. 9223372036854775807.1 is read and
    // 9223372036854775808.1 is refused. The fraction of "0.99999999999999999999" rounds to exactly
    // 1.0 and is expected as {0, 1.0}, not folded into the whole part. Others have stray signs,
    // blanks inside, two separators or no digits.
    for (const char* text : {"0.0",
                             "-0.0",
                             "+0.0",
                             "-0.",
                             "0.",
                             "-5.",
                             "1.000000000000000",
                             "-0.000000000000001",
                             "0.999999999999999",
                             "0.9999999999999999",
                             "0.99999999999999999999",
                             "0.1",
                             "0.3",
                             "0.7",
                             "-0.30000000000000004",
                             "123456789012345678.5",
                             "1234567890123456789.5",
                             "-999999999999999999.123456789012345",
                             "9223372036854775807.1",
                             "-9223372036854775808.1",
                             "9223372036854775808.1",
                             "0.100000000000000000000000000001",
                             "0.00000000000000000000000000000000000000001",
                             "        12345678.12345678901",
                             "-0.12345678901  ",
                             "\t7,5\t",
                             " 7 ,5",
                             "7. 5",
                             "--1.5",
                             "+-1.5",
                             "-+1.5",
                             "1.5.",
                             ".",
                             ",",
                             "1,5,",
                             "1.5,0",
                             "1,5.0",
                             "1e5.0",
                             "1.5e0",
                             "",
                             " ",
                             "1",
                             "-",
                             "+.5",
                             "0x1.8"}) {
      ExpectReadAsReference(text);
    }
  }
}

TEST(StrToPhaseTest, ReadsRandomTextsAsTheGeneralReading) {
  std::mt19937_64 rng(33);
  // Gives a number from 0 to n - 1. n must not be 0, which is why the junk step below first checks
  // that the text is not empty.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const char junk[] = {' ', '\t', '-', '+', '.', ',', 'e', 'x', '0', '9'};
  for (char sep : {'.', ','}) {
    DefaultSeparator fs(sep);
    for (int k = 0; k < 40000; ++k) {
      // Up to 19 leading blanks: the fields are right-aligned in 26 characters.
      std::string text(static_cast<size_t>(pick(20)), ' ');
      // 0 and 3 both mean no sign, so about half the texts have none.
      const int sign = pick(4);
      if (sign == 1) text += '-';
      if (sign == 2) text += '+';
      // From 0 to 21 digits: none at all must be refused, and 20 or 21 can exceed int64_t.
      const int wholeDigits = pick(22);
      for (int i = 0; i < wholeDigits; ++i) text += static_cast<char>('0' + pick(10));
      // About one text in twenty gets no separator and so has to be refused, unless the junk step
      // happens to put one in.
      if (pick(20) != 0) text += pick(2) ? '.' : ',';
      // Mostly the counter's 7..11 decimals, sometimes up to 25.
      const int fractionDigits = pick(3) ? 7 + pick(5) : pick(26);
      for (int i = 0; i < fractionDigits; ++i) text += static_cast<char>('0' + pick(10));
      text.append(static_cast<size_t>(pick(3)), ' ');
      // One text in ten has a single character overwritten at a random place, which yields near
      // misses that the steps above would not build.
      if (pick(10) == 0 && !text.empty())
        text[static_cast<size_t>(pick(static_cast<int>(text.size())))] = junk[pick(10)];
      ExpectReadAsReference(text);
    }
  }
}

// The range is checked before the cast, because converting a long double outside int64_t is
// undefined. 2^63 is the first value too large, hence >=; -2^63 is itself INT64_MIN, so <= gives
// the right result there too.
int64_t ReferenceTrunc(long double x) {
  if (std::isnan(x)) return 0;
  if (x >= 0x1p63L) return INT64_MAX;
  if (x <= -0x1p63L) return INT64_MIN;
  return static_cast<int64_t>(x);
}

TEST(TruncToInt64SaturatedTest, TruncatesAsTheConversionDoes) {
  const long double inf = std::numeric_limits<long double>::infinity();
  // The values cluster where truncation and saturation meet. 0x1p63L - 0.5L still fits a 64-bit
  // mantissa and truncates to INT64_MAX without saturating, while 0x1p63L is already out of range.
  // Negative fractions such as -0.5L must go to 0, not to -1.
  for (long double x : {0.0L,
                        -0.0L,
                        0.5L,
                        -0.5L,
                        0.9999999999999999999L,
                        -0.9999999999999999999L,
                        1.0L,
                        -1.0L,
                        1.5L,
                        -1.5L,
                        2.5L,
                        -2.5L,
                        10000.0L,
                        123456789.987654321L,
                        -123456789.987654321L,
                        0x1p62L,
                        -0x1p62L,
                        0x1p63L,
                        -0x1p63L,
                        0x1p63L - 1,
                        -0x1p63L + 1,
                        0x1p63L - 0.5L,
                        -(0x1p63L - 0.5L),
                        0x1p64L,
                        -0x1p64L,
                        1e30L,
                        -1e30L,
                        inf,
                        -inf,
                        std::numeric_limits<long double>::quiet_NaN(),
                        std::numeric_limits<long double>::denorm_min(),
                        -std::numeric_limits<long double>::denorm_min(),
                        std::numeric_limits<long double>::min(),
                        std::numeric_limits<long double>::max(),
                        std::numeric_limits<long double>::lowest()}) {
    EXPECT_EQ(TruncToInt64Saturated(x), ReferenceTrunc(x)) << static_cast<double>(x);
  }
  std::mt19937_64 rng(63);
  for (int k = 0; k < 200000; ++k) {
    // Whole numbers of every size with and without a fraction, both signs.
    const int bits = static_cast<int>(rng() % 64);
    // The shift leaves bits + 1 bits, so sizes are spread evenly instead of nearly all being huge.
    // With bits at 63 nothing is shifted out and the number can pass 2^63, which exercises the
    // saturation.
    const long double whole = static_cast<long double>(rng() >> (63 - bits));
    // The top 53 random bits scaled by 2^-53 give a fraction from 0 up to but not including 1.
    const long double fraction = static_cast<long double>(rng() >> 11) * 0x1p-53L;
    long double x = rng() % 3 == 0 ? whole : whole + fraction;
    if (rng() % 2 == 0) x = -x;
    // ASSERT stops at the first mismatch, which keeps a broken conversion from printing up to
    // 200000 failures.
    ASSERT_EQ(TruncToInt64Saturated(x), ReferenceTrunc(x)) << static_cast<double>(x);
  }
}

}  // namespace
}  // namespace zrv
