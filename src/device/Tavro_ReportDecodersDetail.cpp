#include "device/Tavro_ReportDecodersDetail.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_Phase.h"

namespace zrv::decoders_detail {

namespace {

// Value texts are built with '.' and get the source's separator afterwards,
// so that they never depend on the process's default format.
const TFormatSettings& DotSettings() {
  static const TFormatSettings fs = [] {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    return s;
  }();
  return fs;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

double LEDouble(std::string_view d, size_t i) {
  return std::bit_cast<double>(ReadLE64(d, i));
}

void AppendHex(std::string& out, uint64_t value, int digits) {
  char buf[16];
  int n = 0;
  do {
    buf[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0 && n < 16);
  for (int i = n; i < digits; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

std::string Hex(uint64_t value, int digits) {
  std::string s;
  AppendHex(s, value, digits);
  return s;
}

std::string_view TrimText(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && static_cast<uint8_t>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

namespace {

constexpr uint64_t kPow10[] = {1ull,
                               10ull,
                               100ull,
                               1000ull,
                               10000ull,
                               100000ull,
                               1000000ull,
                               10000000ull,
                               100000000ull,
                               1000000000ull,
                               10000000000ull,
                               100000000000ull,
                               1000000000000ull,
                               10000000000000ull,
                               100000000000000ull,
                               1000000000000000ull,
                               10000000000000000ull,
                               100000000000000000ull,
                               1000000000000000000ull};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

unsigned __int128 Pow10Wide(int n) {
  return n <= 18 ? kPow10[n] : static_cast<unsigned __int128>(kPow10[18]) * kPow10[n - 18];
}

template <int N>
uint64_t RoundedDivPow10(uint64_t digits) {
  constexpr uint64_t kUnit = kPow10[N];
  return digits / kUnit + (digits % kUnit >= kUnit / 2 ? 1 : 0);
}

// digits / 10^n rounded half up, n in 0..15; a divisor the compiler knows
// becomes a multiplication instead of a division.
uint64_t RoundedDivPow10(uint64_t digits, int n) {
  switch (n) {
    case 0:
      return RoundedDivPow10<0>(digits);
    case 1:
      return RoundedDivPow10<1>(digits);
    case 2:
      return RoundedDivPow10<2>(digits);
    case 3:
      return RoundedDivPow10<3>(digits);
    case 4:
      return RoundedDivPow10<4>(digits);
    case 5:
      return RoundedDivPow10<5>(digits);
    case 6:
      return RoundedDivPow10<6>(digits);
    case 7:
      return RoundedDivPow10<7>(digits);
    case 8:
      return RoundedDivPow10<8>(digits);
    case 9:
      return RoundedDivPow10<9>(digits);
    case 10:
      return RoundedDivPow10<10>(digits);
    case 11:
      return RoundedDivPow10<11>(digits);
    case 12:
      return RoundedDivPow10<12>(digits);
    case 13:
      return RoundedDivPow10<13>(digits);
    case 14:
      return RoundedDivPow10<14>(digits);
    default:
      return RoundedDivPow10<15>(digits);
  }
}

// The fixed format rounds the exact value to 15 significant digits (half away
// from zero) and those digits again at the requested decimals. Fractions of
// at least 1e-7 are done here in integer arithmetic with the same two steps
// (f = M * 2^-K exactly, M * 10^P fits in 128 bits); the rest goes through
// FormatFixed. Returns F = the fraction in units of 10^-decimals, or -1.
int64_t FastFractionUnits(double f, int decimals) {
  if (decimals > 16) return -1;
  if (f == 0) return 0;
  if (!(f >= 1e-7 && f < 1)) return -1;
  // f = m * 2^-k with the 53-bit significand m, read off the bits (f is a
  // normal number here): frexp's mantissa times 2^53, and its exponent 53 - k.
  const uint64_t bits = std::bit_cast<uint64_t>(f);
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int k = 1075 - static_cast<int>(bits >> 52);  // 53..77
  const int binaryExponent = 53 - k;
  // Decimal exponent e with 10^(e-1) <= f < 10^e, so that 15 - e is at most
  // 22. 2^(binaryExponent-1) <= f gives a start at e or e - 1 without a
  // logarithm; the loop settles on the one e that holds 15 digits.
  // floor(x log10 2) as (x * 315653) >> 20, exact for |x| < 2620.
  int e = ((binaryExponent - 1) * 315653 >> 20) + 1;
  uint64_t digits = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int p = 15 - e;
    if (p < 0 || p > 22) return -1;
    const unsigned __int128 n = static_cast<unsigned __int128>(m) * Pow10Wide(p);
    const unsigned __int128 q = n >> k;
    const unsigned __int128 rest = n - (q << k);
    if (q >= kPow10[15]) {
      ++e;
      continue;
    }
    if (q < kPow10[14]) {
      --e;
      continue;
    }
    digits = static_cast<uint64_t>(q) + ((rest << 1) >= (static_cast<unsigned __int128>(1) << k) ? 1 : 0);
    if (digits == kPow10[15]) {
      digits = kPow10[14];
      ++e;
    }
    break;
  }
  if (digits == 0) return -1;
  const int shift = e - 15 + decimals;
  if (shift >= 0) return static_cast<int64_t>(digits * kPow10[shift]);
  if (-shift > 15) return 0;
  return static_cast<int64_t>(RoundedDivPow10(digits, -shift));
}

}  // namespace

int FractionDigits(double fraction, int decimals, std::string& digits) {
  digits.clear();
  decimals = std::clamp(decimals, 0, 18);  // the fixed format's limit
  const int64_t units = FastFractionUnits(std::fabs(fraction), decimals);
  if (units >= 0) {
    if (static_cast<uint64_t>(units) >= kPow10[decimals]) {
      digits.assign(static_cast<size_t>(decimals), '0');
      return 1;
    }
    digits.resize(static_cast<size_t>(decimals));
    uint64_t u = static_cast<uint64_t>(units);
    // Two digits per division, from the last place on.
    size_t i = digits.size();
    for (; i >= 2; i -= 2, u /= 100) std::memcpy(&digits[i - 2], &kDigitPairs[2 * (u % 100)], 2);
    if (i == 1) digits[0] = static_cast<char>('0' + u % 10);
    return 0;
  }
  const std::string s = FormatFixed(std::fabs(fraction), 0, decimals, DotSettings());
  const size_t dot = s.find('.');
  if (dot != std::string::npos) digits.assign(s, dot + 1, std::string::npos);
  return s[0] == '1' ? 1 : 0;  // "NAN" and "INF" give no digits and no carry
}

void AppendField(std::string& out, std::string_view whole, char sep, std::string_view fraction, size_t maxLen,
                 size_t width) {
  if (whole.size() + 1 + fraction.size() > maxLen) {
    const size_t room = maxLen > whole.size() + 1 ? maxLen - whole.size() - 1 : 0;
    fraction = fraction.substr(0, room);
  }
  const size_t len = whole.size() + 1 + fraction.size();
  if (len < width) out.append(width - len, ' ');
  out += whole;
  out += sep;
  out += fraction;
}

std::string Fixed(double value, int width, int decimals) {
  return FormatFixed(value, width, decimals, DotSettings());
}

std::string NumberText(double value) {
  return FloatToStrGeneral(value);
}

bool IntervalIndex(uint32_t header, size_t& index) {
  index = 14 * ((header >> 1) & 1) + ((header >> 8) & 0xF);
  return index < IntervalDivisor.size();
}

bool SafePhaseMake(int64_t whole, double fraction, TTavro_Phase& phase) {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  if (!std::isfinite(fraction) || std::fabs(fraction) >= kLimit) return false;
  // Normalizing moves trunc(fraction) periods into the whole part, and one
  // more when the fraction's sign differs from the sign of the sum.
  const double sum = static_cast<double>(whole) + fraction;
  const int adjust = sum >= 0 ? (fraction < 0 ? -1 : 0) : (fraction > 0 ? 1 : 0);
  const __int128 result = static_cast<__int128>(whole) + static_cast<int64_t>(std::trunc(fraction)) + adjust;
  if (result < INT64_MIN || result > INT64_MAX) return false;
  phase = PhaseMake(whole, fraction);
  return true;
}

void Info(IDecoderSource& source, const std::string& text) {
  LogInfo(source.LogId(), text);
}
void Error(IDecoderSource& source, const std::string& text) {
  LogError(source.LogId(), text);
}

void ShortHeaderLine(std::string& line, IDecoderSource& source, const char* where, size_t length) {
  TDecoderState& st = source.DecoderState();
  st.HeaderWord = kDecodeErrorHeader;
  st.IsPacked = false;
  st.IsDataReport = false;
  line = fmt::format("7FF0; invalid report length {}", length);
  Error(source, fmt::format("{}.{}: invalid report length {}", source.Name(), where, length));
}

void ShortPayloadLine(std::string& line, IDecoderSource& source, const char* where, uint32_t header,
                      size_t length) {
  source.DecoderState().HeaderWord = kDecodeErrorHeader;
  line = fmt::format("7FF0; invalid length {} of report {}", length, H4(header));
  Error(source,
        fmt::format("{}.{}: invalid length {} of report {}", source.Name(), where, length, H4(header)));
}

void UnsupportedIntervalLine(std::string& line, IDecoderSource& source, uint32_t header) {
  line = "7FF0; unsupported interval in header " + H4(header);
  Error(source, source.Name() + ".ProcessBinData: unsupported interval in header " + H4(header));
}

}  // namespace zrv::decoders_detail
