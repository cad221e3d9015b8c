#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/Tavro_Phase.h"

namespace zrv {
namespace {

// Installs a default decimal separator for one test and restores the old settings.
class DefaultSeparator {
 public:
  explicit DefaultSeparator(char sep) : saved_(DefaultFormatSettings()) { SetDefaultDecimalSeparator(sep); }
  ~DefaultSeparator() { SetDefaultFormatSettings(saved_); }

 private:
  TFormatSettings saved_;
};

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
    EXPECT_DOUBLE_EQ(PhaseToDouble(p), static_cast<double>(c.w) + c.f);
    TTavro_Phase q{c.w, c.f};
    PhaseNormalize(q);
    EXPECT_EQ(q, c.expected);
  }
}

TEST(PhaseArithmeticTest, Operations) {
  EXPECT_EQ(PhaseAdd({3, 0.75}, {1, 0.5}), (TTavro_Phase{5, 0.25}));
  EXPECT_EQ(PhaseAdd({3, 0.25}, {-5, -0.5}), (TTavro_Phase{-2, -0.25}));
  EXPECT_EQ(PhaseSub({1, 0.25}, {0, 0.5}), (TTavro_Phase{1, -0.25}));  // not normalized
  EXPECT_EQ(PhaseDiv({7, 0.5}, 2), (TTavro_Phase{3, 0.75}));
  EXPECT_EQ(PhaseDiv({-7, -0.5}, 2), (TTavro_Phase{-3, -0.75}));
  EXPECT_EQ(PhaseMul({3, 0.5}, 2.0), (TTavro_Phase{7, 0.0}));
  EXPECT_EQ(PhaseMul({5, 0.25}, -2.0), (TTavro_Phase{-10, -0.5}));
  EXPECT_EQ(PhaseFromDouble(-2.75), (TTavro_Phase{-2, -0.75}));
  EXPECT_EQ(PhaseFromDouble(2.75), (TTavro_Phase{2, 0.75}));
  TTavro_Phase p{4, 0.5};
  EXPECT_FALSE(PhaseIsZero(p));
  PhaseClear(p);
  EXPECT_TRUE(PhaseIsZero(p));
  EXPECT_EQ(PhaseToExtended({1LL << 62, 0.5}), static_cast<long double>(1LL << 62) + 0.5L);
}

TEST(PhaseArithmeticTest, ExtremesStayDefined) {
  const int64_t big = std::numeric_limits<int64_t>::max() / 2;
  const TTavro_Phase product = PhaseMul({big, 0.5}, 4.0);
  EXPECT_EQ(product.Whole, std::numeric_limits<int64_t>::max());  // saturates
  const TTavro_Phase byZero = PhaseDiv({1, 0.5}, 0.0L);
  EXPECT_EQ(byZero.Whole, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(std::isinf(byZero.Fraction) || std::isnan(byZero.Fraction));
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
  DefaultSeparator dot('.');
  struct Case {
    TTavro_Phase p;
    const char* text;
  };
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
    int decimals = -1;
    const TTavro_Phase p = StrToPhase(c.text, decimals);
    EXPECT_EQ(p, c.p) << c.text;
    EXPECT_EQ(decimals, c.decimals) << c.text;
  }
}

TEST(StrToPhaseTest, RejectsWhatIsNoPhase) {
  DefaultSeparator dot('.');
  for (const char* bad : {"5", "", ".5", "-.5", "abc.5", "5.1e3", "5.-1", "1.2.3", "1,234.5",
                          "99999999999999999999.5", "5 .5", "0x10.5", "-"}) {
    int decimals = -1;
    EXPECT_THROW(StrToPhase(bad, decimals), std::invalid_argument) << bad;
  }
}

TEST(StrToPhaseTest, FollowsTheProcessSeparator) {
  DefaultSeparator comma(',');
  int decimals = 0;
  EXPECT_EQ(StrToPhase("5.125", decimals), (TTavro_Phase{5, 0.125}));
  EXPECT_EQ(StrToPhase("5,125", decimals), (TTavro_Phase{5, 0.125}));
}

TEST(StrToPhaseTest, ReadsWhatFormatPhaseWrote) {
  DefaultSeparator dot('.');
  for (const TTavro_Phase p : {TTavro_Phase{12, 0.5}, TTavro_Phase{0, -0.25}, TTavro_Phase{-7, -0.0000123}}) {
    const std::string text = FormatPhase(p, 9, WithSeparator('.'));
    int decimals = 0;
    const TTavro_Phase back = StrToPhase(text, decimals);
    EXPECT_EQ(decimals, 9);
    EXPECT_EQ(back.Whole, p.Whole);
    EXPECT_NEAR(back.Fraction, p.Fraction, 1e-9) << text;
  }
}

}  // namespace
}  // namespace zrv
