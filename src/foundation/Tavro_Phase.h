// Phases of phase counters: whole periods that grow without bound, kept apart
// from a fraction measured to eleven or more digits, which one double could
// not hold together.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/Format.h"

namespace zrv {

// The value is Whole + Fraction. Normalized: the fraction has the sign of the
// value and |Fraction| < 1 (a fraction of exactly +-1.0 may be left where a
// whole integer of the other sign was folded in; the value is unchanged).
struct TTavro_Phase {
  int64_t Whole = 0;
  double Fraction = 0.0;
  bool operator==(const TTavro_Phase&) const = default;
};

namespace phase_detail {
static_assert(std::numeric_limits<long double>::digits == 64, "the x87 80-bit format");

// static_cast<int64_t>(x) for |x| < 2^63, read off the 80-bit value: the
// significand shifted by the exponent is x truncated toward zero. The x87
// conversion switches the rounding mode there and back, which stalls the
// pipeline; the counter stores convert for every channel of every sample.
inline int64_t TruncInRange(long double x) {
  uint64_t significand = 0;
  uint16_t signExponent = 0;
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof bytes);
  std::memcpy(&significand, bytes, sizeof significand);
  std::memcpy(&signExponent, bytes + sizeof significand, sizeof signExponent);
  const int exponent = (signExponent & 0x7FFF) - 16383;  // x = significand * 2^(exponent - 63)
  if (exponent < 0) return 0;
  const auto magnitude = static_cast<int64_t>(significand >> (63 - exponent));
  return (signExponent & 0x8000) != 0 ? -magnitude : magnitude;
}
}  // namespace phase_detail

// x truncated toward zero; NaN gives 0, and values beyond the range give
// INT64_MIN or INT64_MAX.
inline int64_t TruncToInt64Saturated(long double x) {
  if (!(x == x)) return 0;
  if (x >= 0x1p63L) return INT64_MAX;
  if (x <= -0x1p63L) return INT64_MIN;
  return phase_detail::TruncInRange(x);
}

// The arithmetic below runs for every channel of every sample: inline.
namespace phase_detail {
// Whole-period sums wrap like the counter's own register instead of overflowing.
inline int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
}  // namespace phase_detail

inline void PhaseClear(TTavro_Phase& p) {
  p = TTavro_Phase{};
}

inline bool PhaseIsZero(const TTavro_Phase& p) {
  return p.Whole == 0 && p.Fraction == 0.0;
}

// Whole = x truncated toward zero, Fraction = the rest.
TTavro_Phase PhaseFromDouble(double x);

// The normalized phase of whole + fraction.
inline TTavro_Phase PhaseMake(int64_t w, double f) {
  using phase_detail::WrapAdd;
  // A fraction that is no number or too large for the whole part stays as it is.
  if (!std::isfinite(f) || std::fabs(f) >= 9223372036854775808.0) return {w, f};
  const double intF = std::trunc(f);
  const auto truncF = static_cast<int64_t>(intF);
  if (static_cast<double>(w) + f >= 0) {
    if (f >= 0) return {WrapAdd(w, truncF), f - intF};
    return {WrapAdd(WrapAdd(w, truncF), -1), f - (intF - 1)};
  }
  if (f <= 0) return {WrapAdd(w, truncF), f - intF};
  return {WrapAdd(WrapAdd(w, truncF), 1), f - (intF + 1)};
}

inline void PhaseNormalize(TTavro_Phase& p) {
  p = PhaseMake(p.Whole, p.Fraction);
}

inline TTavro_Phase PhaseAdd(const TTavro_Phase& a, const TTavro_Phase& b) {
  return PhaseMake(phase_detail::WrapAdd(a.Whole, b.Whole), a.Fraction + b.Fraction);
}

// Whole minus whole and fraction minus fraction, not normalized.
inline TTavro_Phase PhaseSub(const TTavro_Phase& a, const TTavro_Phase& b) {
  return {static_cast<int64_t>(static_cast<uint64_t>(a.Whole) - static_cast<uint64_t>(b.Whole)),
          a.Fraction - b.Fraction};
}

TTavro_Phase PhaseMul(const TTavro_Phase& p, double m);
TTavro_Phase PhaseDiv(const TTavro_Phase& p, long double d);

inline double PhaseToDouble(const TTavro_Phase& p) {
  return static_cast<double>(p.Whole) + p.Fraction;
}

inline long double PhaseToExtended(const TTavro_Phase& p) {
  return static_cast<long double>(p.Whole) + static_cast<long double>(p.Fraction);
}

// Short text for log lines: "5.125", "-0.125"; the fraction in fixed notation
// with up to 15 significant digits and the process's decimal separator.
std::string PhaseToStr(const TTavro_Phase& p);
// 26 characters: the whole part right-aligned in 25 - decimals characters,
// then the separator of fs and the fraction rounded to decimals (7..11) places;
// a fraction that rounds up to a whole period is carried into the whole part.
std::string FormatPhase(const TTavro_Phase& p, int decimals, const TFormatSettings& fs);
// Parses "[-]digits<sep>digits" ('.' or ',' as separator; blanks around are
// allowed); decimals receives the number of digits after the separator.
// Throws std::invalid_argument for a text without separator or with parts
// that are no numbers.
TTavro_Phase StrToPhase(std::string_view text, int& decimals);
// The usual texts of StrToPhase, "[-|+]digits(.|,)digits" between blanks
// with at most 18 whole and 15 fraction digits: true with StrToPhase's
// result, which for these does not depend on the process's separator. False
// (nothing written) for every other text, which only StrToPhase can judge.
bool TryCommonStrToPhase(std::string_view text, TTavro_Phase& phase, int& decimals);

}  // namespace zrv
