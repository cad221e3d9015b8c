#include "device/Tavro_ReportDecodersDetail.h"

#include <fmt/format.h>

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

uint64_t LE64(std::string_view d, size_t i) {
  uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | Byte(d, i + static_cast<size_t>(b));
  return v;
}

double LEDouble(std::string_view d, size_t i) {
  return std::bit_cast<double>(LE64(d, i));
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

int FractionDigits(double fraction, int decimals, std::string& digits) {
  digits.clear();
  if (decimals <= 0) return std::fabs(fraction) >= 0.5 ? 1 : 0;
  const std::string s = FormatFixed(std::fabs(fraction), 0, decimals, DotSettings());
  const size_t dot = s.find('.');
  if (dot == std::string::npos) return 0;  // not a number: no digits
  digits.assign(s, dot + 1, std::string::npos);
  return s[0] == '1' ? 1 : 0;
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
