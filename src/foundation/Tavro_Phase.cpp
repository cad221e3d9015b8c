#include "foundation/Tavro_Phase.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

int64_t TruncToInt64(long double x) {
  return TruncToInt64Saturated(x);
}

// Whole-period sums wrap like the counter's own register instead of overflowing.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Digits of a fraction 0 < x < 1 after "0.", with 15 significant digits and no
// trailing zeros. False when x rounds to 1 at that precision.
bool FractionDigits(double x, std::string& digits) {
  const std::string e = fmt::format("{:.14e}", x);  // d.dddddddddddddde-XX
  const size_t ePos = e.find('e');
  const int exponent = std::stoi(e.substr(ePos + 1));
  if (exponent >= 0) return false;
  digits.assign(static_cast<size_t>(-exponent - 1), '0');
  digits += e[0];
  digits += e.substr(2, ePos - 2);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return true;
}

std::string_view TrimBlanks(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

constexpr double kExactPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

static_assert(std::endian::native == std::endian::little, "eight characters read as one little-endian word");

uint64_t LoadEight(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool EightDigits(uint64_t v) {
  return (((v + 0x4646464646464646) | (v - 0x3030303030303030)) & 0x8080808080808080) == 0;
}

// The number of eight digit characters, by pairs, fours and eights at once.
uint64_t EightDigitsValue(uint64_t v) {
  constexpr uint64_t kMask = 0x000000FF000000FF;
  constexpr uint64_t kMul1 = 100 + (1000000ULL << 32);
  constexpr uint64_t kMul2 = 1 + (10000ULL << 32);
  v -= 0x3030303030303030;
  v = v * 10 + (v >> 8);
  return (((v & kMask) * kMul1) + (((v >> 16) & kMask) * kMul2)) >> 32;
}

// Reads the digits from p on into value (modulo 2^64; callers bound the
// count) and returns the end of them: eight at a time while eight remain.
const char* ReadDigits(const char* p, const char* end, uint64_t& value) {
  while (end - p >= 8) {
    const uint64_t v = LoadEight(p);
    if (!EightDigits(v)) break;
    value = value * 100000000 + EightDigitsValue(v);
    p += 8;
  }
  while (p != end && IsDigit(*p)) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  return p;
}

// The fields of the counter's data lines, "[-|+]digits(.|,)digits" between
// blanks with at most 18 whole and 15 fraction digits, read without copies.
// Such a fraction N / 10^k is an exact integer over an exact power of ten,
// so the one division is rounded as the general path's decimal conversion
// rounds. False leaves everything else (errors included) to the general path.
bool ParseCommonPhase(std::string_view text, TTavro_Phase& phase, int& decimals) {
  // Fields are right-aligned behind many blanks.
  while (text.size() >= 8 && LoadEight(text.data()) == 0x2020202020202020) text.remove_prefix(8);
  const std::string_view t = TrimBlanks(text);
  const char* p = t.data();
  const char* const end = p + t.size();
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  const char* const wholeBegin = p;
  uint64_t whole = 0;
  p = ReadDigits(p, end, whole);
  if (p == wholeBegin || p - wholeBegin > 18 || p == end || (*p != '.' && *p != ',')) return false;
  const char* const fractionBegin = ++p;
  if (end - fractionBegin > 15) return false;
  uint64_t fraction = 0;
  p = ReadDigits(p, end, fraction);
  if (p != end) return false;
  const int digits = static_cast<int>(end - fractionBegin);
  double f = static_cast<double>(fraction) / kExactPow10[digits];
  const auto w = static_cast<int64_t>(whole);
  if (negative) f = -f;
  phase = {negative ? -w : w, f};
  decimals = digits;
  return true;
}

[[noreturn]] void ThrowNotAPhase(std::string_view text) {
  throw std::invalid_argument(fmt::format("'{}' is not a valid phase value", text));
}

}  // namespace

TTavro_Phase PhaseFromDouble(double x) {
  const int64_t whole = TruncToInt64(x);
  return {whole, std::isfinite(x) ? x - static_cast<double>(whole) : x};
}

TTavro_Phase PhaseMul(const TTavro_Phase& p, double m) {
  const double w = static_cast<double>(p.Whole) * m;
  const int64_t t = TruncToInt64(w);
  return PhaseMake(t, p.Fraction * m + (w - static_cast<double>(t)));
}

TTavro_Phase PhaseDiv(const TTavro_Phase& p, long double d) {
  const long double q = static_cast<long double>(p.Whole) / d;
  const int64_t t = TruncToInt64(q);
  return PhaseMake(t, static_cast<double>(p.Fraction / d + (q - static_cast<long double>(t))));
}

std::string PhaseToStr(const TTavro_Phase& phase) {
  TTavro_Phase p = phase;
  // Whole and fraction of opposite signs would print as "5.25" for 4.75.
  if ((p.Whole > 0 && p.Fraction < 0) || (p.Whole < 0 && p.Fraction > 0)) PhaseNormalize(p);
  if (!(std::fabs(p.Fraction) < 1.0)) return FloatToStrGeneral(PhaseToDouble(p));
  if (p.Fraction == 0.0) return fmt::format("{}", p.Whole);
  std::string digits;
  if (!FractionDigits(std::fabs(p.Fraction), digits))  // 0.9999999999999999: a whole period
    return fmt::format("{}", WrapAdd(p.Whole, p.Fraction < 0 ? -1 : 1));
  const char* sign = p.Whole == 0 && p.Fraction < 0 ? "-" : "";
  return fmt::format("{}{}{}{}", sign, p.Whole, DefaultFormatSettings().DecimalSeparator, digits);
}

std::string FormatPhase(const TTavro_Phase& phase, int decimals, const TFormatSettings& fs) {
  decimals = std::clamp(decimals, 7, 11);
  TTavro_Phase p = PhaseMake(phase.Whole, phase.Fraction);
  bool negative = p.Fraction < 0;
  std::string fraction = FormatFixed(std::fabs(p.Fraction), 0, decimals, fs);
  if (!fraction.empty() && fraction[0] == '1') {
    // Rounded up to a whole period: carry, or 12.99999999 would print as 12.0000000.
    p.Whole = WrapAdd(p.Whole, negative ? -1 : 1);
    negative = false;
    fraction = "0";
    fraction += fs.DecimalSeparator;
    fraction.append(static_cast<size_t>(decimals), '0');
  }
  const size_t sep = fraction.find(fs.DecimalSeparator);
  std::string result = fmt::format("{:>{}}", p.Whole, 25 - decimals);
  if (p.Whole == 0 && negative) result[result.size() - 2] = '-';
  result += sep == std::string::npos ? fraction : fraction.substr(sep);
  if (result.size() > 26) result.resize(26);
  return result;
}

bool TryCommonStrToPhase(std::string_view text, TTavro_Phase& phase, int& decimals) {
  TTavro_Phase p;
  int d = 0;
  if (!ParseCommonPhase(text, p, d)) return false;
  phase = p;
  decimals = d;
  return true;
}

TTavro_Phase StrToPhase(std::string_view text, int& decimals) {
  TTavro_Phase phase;
  if (ParseCommonPhase(text, phase, decimals)) return phase;
  const char sep = DefaultFormatSettings().DecimalSeparator;
  const std::string t = ChangeDecimalSeparator(TrimBlanks(text), sep);
  const size_t pos = t.find(sep);
  if (pos == std::string::npos) ThrowNotAPhase(text);
  const std::string_view wholeText = std::string_view(t).substr(0, pos);
  const std::string_view fractionText = std::string_view(t).substr(pos + 1);

  std::string_view digits = wholeText;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    ThrowNotAPhase(text);
  int64_t whole = 0;
  const char* wholeBegin = wholeText.front() == '+' ? wholeText.data() + 1 : wholeText.data();
  const auto [wholeEnd, wholeErr] = std::from_chars(wholeBegin, wholeText.data() + wholeText.size(), whole);
  if (wholeErr != std::errc() || wholeEnd != wholeText.data() + wholeText.size()) ThrowNotAPhase(text);

  if (!std::all_of(fractionText.begin(), fractionText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    ThrowNotAPhase(text);
  double fraction = 0.0;
  if (!fractionText.empty()) {
    const std::string number = "0." + std::string(fractionText);
    const auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), fraction);
    if (err != std::errc() && err != std::errc::result_out_of_range) ThrowNotAPhase(text);
  }
  if (wholeText.front() == '-') fraction = -fraction;
  decimals = static_cast<int>(fractionText.size());
  return {whole, fraction};
}

}  // namespace zrv
