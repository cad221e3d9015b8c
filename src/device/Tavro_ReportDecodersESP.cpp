// ESP 8-byte values (phases with a 4-bit code in their top byte, phase
// differences, frequencies, raw words), simulator values and FPGA phases.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "device/Tavro_ReportDecoders.h"
#include "device/Tavro_ReportDecodersDetail.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Phase.h"

namespace zrv {

using namespace decoders_detail;

namespace {

// Every ESP and simulator value takes eight bytes, so channel k (0-based) starts at byte 8 * k.
constexpr size_t kValueSize = 8;
// 2^63, the first double above the int64_t range. Comparisons against it are strict, because
// casting 2^63 itself to int64_t is undefined.
constexpr double kTwoPow63 = 9223372036854775808.0;

// Counts complete values only: 20 bytes give 2, and the last 4 bytes are ignored. The cap at
// kDecoderChannels matters because the callers use k to index the per-channel state.
size_t ValueCount(std::string_view data) {
  return std::min(data.size() / kValueSize, static_cast<size_t>(kDecoderChannels));
}

// The code sits in bits 2..5 of the value's last byte, which is the top byte of the little-endian
// word. A byte of 0x14 gives code 5.
uint8_t CodeOf(std::string_view data, size_t k) {
  return (Byte(data, k * kValueSize + 7) >> 2) & 0x0F;
}

// Appends the decimal text of whole + fraction (|fraction| < 1) with the
// fraction digits rounded to `decimals` places; the sign is shown also when
// the whole part is 0.
void AppendPhaseText(std::string& out, int64_t whole, double fraction, int decimals, char sep, size_t maxLen,
                     size_t width) {
  // Normalize, so that the digits of the fraction belong to the printed whole part.
  uint64_t w = static_cast<uint64_t>(whole);
  // A fraction of opposite sign borrows one unit from the whole part: 5 and -0.25 become 4 and
  // 0.75, printed as 4.75.
  if (whole > 0 && fraction < 0) {
    w -= 1;
    fraction += 1.0;
  } else if (whole < 0 && fraction > 0) {
    w += 1;
    fraction -= 1.0;
  }
  std::string digits;
  // A carry out of the rounding moves the whole part away from zero. With 2 decimals, 2 + 0.999
  // gives digits "00" and whole part 3, while 0 - 0.999 gives -1. The unsigned arithmetic makes
  // adding the all-ones value a subtraction of 1 and keeps overflow defined.
  if (FractionDigits(fraction, decimals, digits) != 0) w += fraction < 0 ? uint64_t(0) - 1 : 1;
  const int64_t sw = static_cast<int64_t>(w);
  char buf[24];
  char* p = buf;
  // An integer 0 carries no sign, so -0.25 needs its minus written here. A fraction that rounds to
  // zeros only gets none.
  if (sw == 0 && fraction < 0 && digits.find_first_not_of('0') != std::string::npos) *p++ = '-';
  p = fmt::format_to(p, "{}", sw);
  AppendField(out, std::string_view(buf, static_cast<size_t>(p - buf)), sep, digits, maxLen, width);
}

// Fixed text of an ESP value with the source's separator, cut to maxLen by
// dropping fraction digits (the whole part is never cut).
std::string ValueText(double v, int decimals, char sep, size_t maxLen) {
  std::string s = Fixed(v, 0, decimals);
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s[dot] = sep;
  // With maxLen 6, "123.456789" becomes "123.45". If the separator lies at or beyond maxLen, the
  // text is cut right before it; a text without a separator keeps its full length.
  if (s.size() > maxLen)
    s.resize(dot != std::string::npos && dot < maxLen ? maxLen : std::min(dot, s.size()));
  return s;
}

// A text longer than width is appended uncut and makes the field wider.
void AppendRightAligned(std::string& out, const std::string& text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

}  // namespace

namespace decoders_detail {

// Updates the channel's wrap count, last value, decimals and code, so the values of a channel must
// be decoded in the order they arrive. The caller passes at least 8 bytes and a k within the state
// arrays.
TESPPhase DecodeESPPhase(IDecoderSource& source, int k, std::string_view raw, bool recordPath) {
  TDecoderState& st = source.DecoderState();
  const uint8_t top = Byte(raw, 7);
  const int code = (top >> 2) & 0x0F;
  uint64_t bits = ReadLE64(raw, 0);
  // The code occupies four exponent bits of the double. With bit 0x40 clear they are set back to
  // 1, which limits the magnitude to 2^-63 up to below 2. Top byte 0x0B, for example, yields code
  // 2 and is restored to 0x3F; followed by 0xF0 and six zero bytes it reads as 1.0. With bit 0x40
  // set, the word is used unchanged.
  if ((top & 0x40) == 0) bits = (bits & 0x00FFFFFFFFFFFFFFull) | (uint64_t((top & 0xC3) | 0x3C) << 56);
  double v = std::bit_cast<double>(bits);
  const auto where = [&] {
    return fmt::format("{}[{}]", recordPath ? "ProcessESPreport Phase" : "ReadESPPhase", k + 1);
  };
  if (v < 0) {
    Error(source, where() + " Double < 0 =" + NumberText(v));
    if (recordPath) v = 0;
  }
  TESPPhase phase;
  // NaN, infinities and magnitudes from 2^63 on cannot be cast to int64_t. For them Whole and
  // Fraction stay 0, so the returned phase consists of the wrap count alone.
  const bool convertible = std::isfinite(v) && std::fabs(v) < kTwoPow63;
  if (convertible) {
    const double whole = std::trunc(v);
    phase.Whole = static_cast<int64_t>(whole);
    phase.Fraction = v - whole;
  }
  // A value below the previous one counts as a counter wrap and adds the code's modulus to the
  // channel's count. The comparison uses v after the record path has replaced a negative value by
  // 0.
  if (st.LastESPValue[k] > v) {
    const uint64_t modulus = ESPModulus(code);
    st.WrapCount[k] = static_cast<int64_t>(static_cast<uint64_t>(st.WrapCount[k]) + modulus);
    if (!recordPath && k == 0)
      Info(source, "ReadESPPhase[1] Overflow old=" + NumberText(st.LastESPValue[k]) +
                       " new=" + NumberText(v) + " Mask=" + Hex(modulus, 10));
  }
  // The record path logs this for every channel, the line path for the first channel only.
  if (!convertible && (recordPath || k == 0))
    LogException(source.LogId(), where() + " invalid Phase",
                 std::range_error("phase value " + NumberText(v) + " out of range"));
  // Added as unsigned numbers, so that an overflow wraps around instead of being undefined.
  phase.Whole =
      static_cast<int64_t>(static_cast<uint64_t>(phase.Whole) + static_cast<uint64_t>(st.WrapCount[k]));
  st.LastESPValue[k] = v;
  // ReadESPPhase formats with this entry right after the call, so it must be set before returning.
  st.Decimals[k] = ESPDecimals[static_cast<size_t>(code)];
  st.LastExponent[k] = code;
  return phase;
}

void ESPDataToLine(std::string& line, IDecoderSource& source, uint32_t header, std::string_view payload) {
  const uint32_t mode = (header >> 12) & 7;
  if (mode == 7) {
    MessageToLine(line, source, header, payload, TColumn::ESP);
    return;
  }
  // ReadESPPhase, ReadESPValues and ESPRawWordsToText clear their output first. They therefore
  // write to a separate text, and the header is put in front of it at the end.
  std::string text;
  switch (mode) {
    case 0:
    case 1:
      ReadESPPhase(text, source, payload);
      break;
    case 2:
    case 3:
      // ReadESPFrequencies appends to the line it is given, so the header has to be there before
      // the call.
      line = H4(header);
      ReadESPFrequencies(source, payload, line);
      return;
    case 4:
    case 5:
      ReadESPValues(text, source, payload);
      break;
    default:
      // Only mode 6 gets here. Checking before the call lets the message replace the whole line;
      // the same check inside ESPRawWordsToText would leave it behind the header.
      if (!source.DecoderState().AllowMode6) {
        line = "7FF0; unsupported mode";
        return;
      }
      ESPRawWordsToText(text, source, payload);
      break;
  }
  line = H4(header);
  line += text;
}

}  // namespace decoders_detail

void ReadESPPhase(std::string& text, IDecoderSource& source, std::string_view data) {
  TDecoderState& st = source.DecoderState();
  const size_t count = ValueCount(data);
  text.clear();
  // Two characters of "; " plus at most 25 of text per channel; only an overlong whole part needs
  // more.
  text.reserve(27 * count);
  for (size_t k = 0; k < count; ++k) {
    const TESPPhase p =
        DecodeESPPhase(source, static_cast<int>(k), data.substr(k * kValueSize, kValueSize), false);
    text += "; ";
    AppendPhaseText(text, p.Whole, p.Fraction, st.Decimals[k], st.FormatSettings.DecimalSeparator, 25, 24);
  }
}

// Unlike the phases, these values are read from their eight bytes as received, and neither
// LastESPValue nor WrapCount is touched.
void ReadESPValues(std::string& text, IDecoderSource& source, std::string_view data) {
  TDecoderState& st = source.DecoderState();
  const size_t count = ValueCount(data);
  text.clear();
  text.reserve(27 * count);
  for (size_t k = 0; k < count; ++k) {
    const uint8_t code = CodeOf(data, k);
    st.Decimals[k] = ESPDecimals[code];
    st.LastExponent[k] = code;
    text += ';';
    AppendRightAligned(
        text,
        ValueText(LEDouble(data, k * kValueSize), st.Decimals[k], st.FormatSettings.DecimalSeparator, 25),
        26);
  }
}

// Divides each value by 1000 before formatting, so 2500 is shown as 2.5 with the channel's
// decimals. Sets Decimals but leaves LastExponent alone.
void ReadESPFrequencies(IDecoderSource& source, std::string_view data, std::string& line) {
  TDecoderState& st = source.DecoderState();
  const size_t count = ValueCount(data);
  line.reserve(line.size() + 27 * count);
  for (size_t k = 0; k < count; ++k) {
    st.Decimals[k] = ESPDecimals[CodeOf(data, k)];
    line += ';';
    AppendRightAligned(line,
                       ValueText(LEDouble(data, k * kValueSize) / 1000.0, st.Decimals[k],
                                 st.FormatSettings.DecimalSeparator, 25),
                       26);
  }
}

void ESPRawWordsToText(std::string& text, IDecoderSource& source, std::string_view data) {
  text.clear();
  if (!source.DecoderState().AllowMode6) {
    text = "7FF0; unsupported mode";
    return;
  }
  const size_t count = ValueCount(data);
  for (size_t k = 0; k < count; ++k) {
    const size_t off = k * kValueSize;
    // Words run from high to low and bytes 6 and 7 are left out: bytes 01 02 03 04 05 06 give ";
    // 0605,0403,0201".
    text += "; ";
    AppendHex(text, LE16(data, off + 4), 4);
    text += ',';
    AppendHex(text, LE16(data, off + 2), 4);
    text += ',';
    AppendHex(text, LE16(data, off), 4);
  }
}

void DemoValuesToText(IDecoderSource& source, std::string_view data, std::string& line) {
  TDecoderState& st = source.DecoderState();
  // The format depends on the header word in the source's state, not on a parameter, so the caller
  // must have stored it there first.
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  const bool vkp = h == 0x7900;
  const int decimals = (h >= 0x2000 && h <= 0x3FFF) ? 15 : (vkp ? 2 : 11);
  const size_t width = vkp ? 13 : 26;
  const char sep = st.FormatSettings.DecimalSeparator;
  const size_t count = ValueCount(data);
  // A field is width characters after its ';' unless the whole part is
  // wider: one allocation for the usual line instead of one per doubling.
  line.reserve(line.size() + count * (width + 1) + 1);
  for (size_t k = 0; k < count; ++k) {
    const double v = LEDouble(data, k * kValueSize);
    if (!vkp) st.Decimals[k] = static_cast<uint8_t>(decimals);
    line += ';';
    // NaN and infinities have no whole part to cast, so their fixed text is written directly.
    if (!std::isfinite(v)) {
      AppendRightAligned(line, Fixed(v, 0, decimals), width);
      continue;
    }
    const double whole = std::trunc(v);
    std::string fraction;
    // Rounding may carry into the whole part: 2.996 with 2 decimals gives digits "00" and
    // magnitude 3, hence 3.00. The magnitude is unsigned, so the sign is taken from v below.
    const double magnitude = std::fabs(whole) + FractionDigits(v - whole, decimals, fraction);
    if (magnitude < kTwoPow63) {
      // The decimal digits of the whole part, without a format string to parse.
      char buf[24];
      char* p = buf;
      if (v < 0) *p++ = '-';
      p = std::to_chars(p, buf + sizeof buf, static_cast<uint64_t>(magnitude)).ptr;
      AppendField(line, std::string_view(buf, static_cast<size_t>(p - buf)), sep, fraction, width, width);
      continue;
    }
    std::string w = Fixed(magnitude, 0, 0);
    if (v < 0) w.insert(w.begin(), '-');
    AppendField(line, w, sep, fraction, width, width);
  }
  if (vkp) line += ';';
}

void ConvertFPGAPhaseReport(std::string& line, std::string_view data, uint32_t header,
                            const TFormatSettings& formatSettings) {
  line = H4(header);
  // Without this return the unsigned subtraction below would wrap to a huge count.
  if (data.size() < 2) return;
  // After the first two bytes come records of 16 bytes, an int64 whole part and a double fraction,
  // both little-endian. 34 bytes give 2 records; an incomplete last record is dropped.
  const size_t count = (data.size() - 2) / 16;
  line.reserve(line.size() + 27 * count);
  for (size_t j = 0; j < count; ++j) {
    const size_t off = 2 + 16 * j;
    TTavro_Phase phase;
    // A fraction that is no number or would push the whole part out of range
    // gives phase 0, as a failed ESP phase conversion does.
    if (!SafePhaseMake(static_cast<int64_t>(ReadLE64(data, off)), LEDouble(data, off + 8), phase)) phase = {};
    line += ';';
    line += FormatPhase(phase, 8, formatSettings);
  }
}

}  // namespace zrv
