// The value texts of the decoders: fraction digits must be exactly those of
// the program's fixed format (15 significant digits, then the decimals, both
// rounded half away from zero), whatever fast path builds them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "device/Tavro_ReportDecodersDetail.h"
#include "foundation/Format.h"

namespace zrv {
namespace {

using decoders_detail::FractionDigits;

// Digits after the separator of FormatFixed, and whether it rounded to 1.
void Reference(double f, int decimals, std::string& digits, int& carry) {
  const std::string s = FormatFixed(f, 0, decimals);
  const size_t dot = s.find_first_of(".,");
  digits = dot == std::string::npos ? "" : s.substr(dot + 1);
  carry = s[0] == '1' ? 1 : 0;
}

void ExpectSame(double f, int decimals) {
  std::string fast, slow;
  int slowCarry = 0;
  const int fastCarry = FractionDigits(f, decimals, fast);
  Reference(f, decimals, slow, slowCarry);
  ASSERT_EQ(fast, slow) << fmt::format("{:.17g} with {} decimals", f, decimals);
  ASSERT_EQ(fastCarry, slowCarry) << fmt::format("{:.17g} with {} decimals", f, decimals);
}

TEST(FractionDigitsTest, MatchesTheFixedFormatOnRandomFractions) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 100000; ++n) {
    const double f = unit(rng) * std::pow(10.0, -static_cast<int>(rng() % 9));
    ExpectSame(f, static_cast<int>(rng() % 17));
  }
}

TEST(FractionDigitsTest, MatchesTheFixedFormatOnTiesAndBoundaries) {
  for (int decimals = 0; decimals <= 16; ++decimals) {
    for (double f : {0.0, 0.5, 0.125, 0.375, 0.995, 0.9999999999995, 0.99999999999999989, 1e-7, 0.99999995,
                     5e-8, 4.9999999999999e-8, 0.05, 0.005, 0.0005, 1.0 / 3, 2.0 / 3, 0.1, 0.7}) {
      ExpectSame(f, decimals);
    }
    for (int k = 1; k < 4096; k += 7) ExpectSame(std::ldexp(k, -12), decimals);
    for (int k = 1; k < 1000; ++k) ExpectSame(k / 1000.0 + 0.0005, decimals);
    // Around every decade and power of two the digits start one place apart.
    for (int k = 1; k <= 8; ++k) {
      const double decade = std::pow(10.0, -k);
      for (double f :
           {decade, std::nextafter(decade, 0.0), std::nextafter(decade, 1.0), decade * 0.9999999999999995,
            decade * 1.0000000000000005, 9.9999999999999995 * decade, 9.999999999999999 * decade})
        ExpectSame(f, decimals);
    }
    for (int k = 1; k <= 24; ++k) {
      const double power = std::ldexp(1.0, -k);
      for (double f : {power, std::nextafter(power, 0.0), std::nextafter(power, 1.0)})
        ExpectSame(f, decimals);
    }
  }
}

TEST(FractionDigitsTest, NegativeFractionsGiveTheDigitsOfTheirMagnitude) {
  std::string digits;
  EXPECT_EQ(FractionDigits(-0.25, 4, digits), 0);
  EXPECT_EQ(digits, "2500");
  EXPECT_EQ(FractionDigits(-0.99999, 2, digits), 1);
  EXPECT_EQ(digits, "00");
}

}  // namespace
}  // namespace zrv
