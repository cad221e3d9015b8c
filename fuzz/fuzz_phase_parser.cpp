// Phase texts come from devices and recorded files: the parser must refuse
// anything that is no phase with std::invalid_argument, and a parsed phase must
// format into its fixed field and read back to the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "foundation/Tavro_Phase.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

void CheckFormats(const TTavro_Phase& p) {
  TFormatSettings fs;
  fs.DecimalSeparator = DefaultFormatSettings().DecimalSeparator;
  (void)PhaseToStr(p);
  for (int decimals = 7; decimals <= 11; ++decimals) {
    const std::string text = FormatPhase(p, decimals, fs);
    Check(text.size() <= 26);
    const bool fits = p.Whole > -9'000'000'000'000LL && p.Whole < 9'000'000'000'000LL;
    if (!fits || !(std::fabs(p.Fraction) <= 1.0)) continue;  // no phase a device or parser yields
    Check(text.size() == 26);
    int parsedDecimals = 0;
    const TTavro_Phase back = StrToPhase(text, parsedDecimals);
    Check(parsedDecimals == decimals);
    if (back.Whole == 0 && back.Fraction == 0.0) continue;  // "-0.0000000" reads back as 0
    Check(FormatPhase(back, decimals, fs) == text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int decimals = -1;
  try {
    const TTavro_Phase p = StrToPhase(text, decimals);
    Check(decimals >= 0 && static_cast<size_t>(decimals) < size);
    Check(std::fabs(p.Fraction) <= 1.0);
    CheckFormats(p);
  } catch (const std::invalid_argument&) {
  }

  if (size >= 16) {
    TTavro_Phase raw;
    std::memcpy(&raw.Whole, data, 8);
    std::memcpy(&raw.Fraction, data + 8, 8);
    const TTavro_Phase p = PhaseMake(raw.Whole, raw.Fraction);
    if (std::isfinite(raw.Fraction) && std::fabs(raw.Fraction) < 1e15) Check(std::fabs(p.Fraction) <= 1.0);
    CheckFormats(p);
    (void)PhaseAdd(p, raw);
    (void)PhaseMul(p, raw.Fraction);
    (void)PhaseDiv(p, static_cast<long double>(raw.Fraction));
  }
  return 0;
}
