// Phases of phase counters: whole periods that grow without bound, kept apart
// from a fraction measured to eleven or more digits, which one double could
// not hold together.
#pragma once

#include <cstdint>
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

// x truncated toward zero; NaN gives 0, and values beyond the range give
// INT64_MIN or INT64_MAX.
int64_t TruncToInt64Saturated(long double x);

void PhaseClear(TTavro_Phase& p);
bool PhaseIsZero(const TTavro_Phase& p);
// Whole = x truncated toward zero, Fraction = the rest.
TTavro_Phase PhaseFromDouble(double x);
// The normalized phase of whole + fraction.
TTavro_Phase PhaseMake(int64_t whole, double fraction);
void PhaseNormalize(TTavro_Phase& p);
TTavro_Phase PhaseAdd(const TTavro_Phase& a, const TTavro_Phase& b);
// Whole minus whole and fraction minus fraction, not normalized.
TTavro_Phase PhaseSub(const TTavro_Phase& a, const TTavro_Phase& b);
TTavro_Phase PhaseMul(const TTavro_Phase& p, double m);
TTavro_Phase PhaseDiv(const TTavro_Phase& p, long double d);
double PhaseToDouble(const TTavro_Phase& p);
long double PhaseToExtended(const TTavro_Phase& p);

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

}  // namespace zrv
