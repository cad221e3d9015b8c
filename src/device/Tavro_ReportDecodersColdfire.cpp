// Coldfire 7-byte values: phases with unwrapping, frequencies, signed phase
// differences, raw words, and their report-line texts.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "device/Tavro_ReportDecoders.h"
#include "device/Tavro_ReportDecodersDetail.h"

namespace zrv {

using namespace decoders_detail;

namespace {

constexpr size_t kValueSize = 7;
constexpr uint64_t kWrapMask = 0x3FFFFFFFFFFFFFFF;  // wrap counts run modulo 2^62

// One 7-byte value: exponent e (0 stands for 16), top bits T and the 52-bit
// mantissa m made of T and bytes 1..6.
struct TSevenByteValue {
  int Exponent;
  uint32_t TopBits;
  uint64_t Mantissa;
};

// Value k must lie inside data, which callers ensure by looping below ValueCount. The low four
// bits of byte 0 start the mantissa and six more bytes are shifted in below them, which makes 4 +
// 48 = 52 bits.
TSevenByteValue ReadSevenByteValue(std::string_view data, size_t k) {
  const size_t off = k * kValueSize;
  const uint8_t b0 = Byte(data, off);
  TSevenByteValue v{b0 >> 4, b0 & 0x0Fu, b0 & 0x0Fu};
  // After this the exponent is 1..16, a valid index into ExponentDecimals and a valid operand for
  // the shifts in UnwrappedCount.
  if (v.Exponent == 0) v.Exponent = 16;
  for (size_t i = 1; i < kValueSize; ++i) v.Mantissa = (v.Mantissa << 8) | Byte(data, off + i);
  return v;
}

// Bytes after the last complete value are ignored. The cap keeps k within the per-channel arrays
// of TDecoderState.
size_t ValueCount(std::string_view data) {
  return std::min(data.size() / kValueSize, static_cast<size_t>(kDecoderChannels));
}

bool IsAverage(uint32_t h) {
  return (h & 0x1000) != 0;
}

// 2^(e - 35) * m, with the interval scaling of average modes when index is given.
double ScaledValue(uint64_t m, int e, const size_t* index) {
  // As m is below 2^52, an unscaled value is below 2^(e + 17): 262144 for e = 1. UnwrappedCount
  // takes this as the range in which a phase wraps. With interval index 3 the factor on top is 2^4
  // / 10 = 1.6.
  if (index == nullptr) return std::ldexp(static_cast<double>(m), e - 35);
  return std::ldexp(static_cast<double>(m), e - 35 + IntervalShift[*index]) / IntervalDivisor[*index];
}

// Wrap count after a new phase value x of exponent e (step 5.3 of the unwrapping).
uint64_t UnwrappedCount(uint64_t wrap, double x, int e, uint32_t topBits, double lastValue, int lastExponent,
                        int32_t lastTopBits) {
  const auto pow2 = [](int n) { return uint64_t{1} << n; };
  if (e == lastExponent + 1) {
    // The range has doubled, so a smaller value means that the old range, 2^(e + 16), ran over
    // once.
    if (x < lastValue) wrap = (wrap + pow2(e + 16)) & kWrapMask;
    // The wider range can hold one wrap that was already counted. For e = 2, a step from 1000 to
    // 300000 exceeds 262144 + 1000, so 262144 is taken off the count. Adding 2^62 first keeps the
    // difference from going below zero.
    if (x > std::ldexp(1.0, e + 16) + lastValue)
      wrap = ((wrap & kWrapMask) + pow2(62) - pow2(e + 16)) & kWrapMask;
  } else if (e == lastExponent) {
    // Same range as before: a drop is one full wrap.
    if (x < lastValue) wrap = (wrap + pow2(e + 17)) & kWrapMask;
  } else if (e == lastExponent - 1) {
    // The range has halved, so a smaller x may only have lost its upper half. The two highest
    // mantissa bits of the last value tell its quarter of the old range, and the highest bit of
    // the new one tells its half of the new range.
    if (x < lastValue) {
      const bool top3 = (topBits & 0x8) != 0;
      switch (lastTopBits & 0xC) {
        case 4:
          if (!top3) wrap = (wrap + pow2(e + 17)) & kWrapMask;
          break;
        case 8:
          wrap = (wrap + pow2(e + 17)) & kWrapMask;
          break;
        case 12:
          // Example with e = 1 after a last value of 500000 at e = 2: x = 240000 has its top bit
          // set and gets 262144, which gives 502144; x = 1000 has it clear, so the old range ran
          // over and 524288 is added.
          wrap = (wrap + pow2(top3 ? e + 17 : e + 18)) & kWrapMask;
          break;
        default:
          break;
      }
    }
  } else {
    // With exponents more than one step apart the two values are not compared, and counting starts
    // again from 0.
    wrap = 0;
  }
  return wrap;
}

// ";" + the 26-character field of a magnitude x with `decimals` decimals;
// extra is added to the whole part (the wrap count), sign puts "-" in front.
void AppendValueField(std::string& line, double x, int decimals, uint64_t extra, bool negative, char sep,
                      size_t maxLen) {
  std::string fraction;
  const double whole = std::trunc(x);
  const int carry = FractionDigits(x - whole, decimals, fraction);
  // The wrap count is added as an integer, because it can reach 2^62 and a double of that size
  // would lose the low digits and the fraction. The carry from the fraction digits goes in here so
  // that both parts of the text agree.
  const uint64_t w = static_cast<uint64_t>(whole) + extra + static_cast<uint64_t>(carry);
  char buf[24];
  char* p = buf;
  if (negative) *p++ = '-';
  p = fmt::format_to(p, "{}", w);
  line += ';';
  AppendField(line, std::string_view(buf, static_cast<size_t>(p - buf)), sep, fraction, maxLen, 26);
}

}  // namespace

// Values must be decoded in the order of arrival, since a smaller value than the stored one counts
// as a wrap. An unsupported interval returns 0 before any channel state is changed.
int DecodeQMJPhases(IDecoderSource& source, std::string_view data) {
  TDecoderState& st = source.DecoderState();
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  size_t index = 0;
  if (IsAverage(h) && !IntervalIndex(h, index)) return 0;
  const size_t* scaling = IsAverage(h) ? &index : nullptr;
  const size_t count = ValueCount(data);
  for (size_t k = 0; k < count; ++k) {
    const TSevenByteValue v = ReadSevenByteValue(data, k);
    const double x = ScaledValue(v.Mantissa, v.Exponent, scaling);
    // A last value of 0, as ClearPhaseState leaves it, means there is nothing to compare with, so
    // the wrap count stays. This must run before the Last fields below are overwritten.
    if (st.LastValue[k] > 0)
      st.WrapCount[k] = static_cast<int64_t>(UnwrappedCount(static_cast<uint64_t>(st.WrapCount[k]), x,
                                                            v.Exponent, v.TopBits, st.LastValue[k],
                                                            st.LastExponent[k], st.LastTopBits[k]));
    st.LastValue[k] = x;
    st.LastExponent[k] = v.Exponent;
    st.LastTopBits[k] = static_cast<int32_t>(v.TopBits);
    st.Decimals[k] = ExponentDecimals[static_cast<size_t>(v.Exponent)];
  }
  return static_cast<int>(count);
}

void QMJPhasesToText(IDecoderSource& source, std::string_view data, std::string& line) {
  TDecoderState& st = source.DecoderState();
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  size_t index = 0;
  // Tested here as well, because a 0 from DecodeQMJPhases could also mean an empty payload.
  if (IsAverage(h) && !IntervalIndex(h, index)) {
    UnsupportedIntervalLine(line, source, h);
    return;
  }
  const int count = DecodeQMJPhases(source, data);
  // One semicolon and a 26-character field for each value.
  line.reserve(line.size() + 27 * static_cast<size_t>(count));
  for (int k = 0; k < count; ++k)
    AppendValueField(line, st.LastValue[k], st.Decimals[k], static_cast<uint64_t>(st.WrapCount[k]), false,
                     st.FormatSettings.DecimalSeparator, 25);
}

int DecodeFrequencies(IDecoderSource& source, std::string_view data) {
  TDecoderState& st = source.DecoderState();
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  size_t i = 0;
  // Frequencies need the interval in both modes, not just for averages, as the value is divided by
  // it.
  if (!IntervalIndex(h, i)) return 0;
  const size_t count = ValueCount(data);
  for (size_t k = 0; k < count; ++k) {
    // At interval index 3 a plain value is divided by 10, while an average is first scaled by 1.6
    // and then divided by 10, a factor of 0.16.
    const TSevenByteValue v = ReadSevenByteValue(data, k);
    double x;
    if (IsAverage(h))
      x = ScaledValue(v.Mantissa, v.Exponent, &i) / IntervalDivisor[i];
    else
      x = ScaledValue(v.Mantissa, v.Exponent, nullptr) / IntervalDivisor[i];
    st.LastValue[k] = x;
    st.LastExponent[k] = v.Exponent;
    // Five decimals more than a phase of the same exponent, for the division by the interval: 16
    // for e = 1, 12 for e = 16.
    st.Decimals[k] = static_cast<uint8_t>(ExponentDecimals[static_cast<size_t>(v.Exponent)] + 5);
  }
  return static_cast<int>(count);
}

void FrequenciesToText(IDecoderSource& source, std::string_view data, std::string& line) {
  TDecoderState& st = source.DecoderState();
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  size_t index = 0;
  if (!IntervalIndex(h, index)) {
    UnsupportedIntervalLine(line, source, h);
    return;
  }
  const int count = DecodeFrequencies(source, data);
  line.reserve(line.size() + 27 * static_cast<size_t>(count));
  for (int k = 0; k < count; ++k)
    AppendValueField(line, st.LastValue[k], st.Decimals[k], 0, false, st.FormatSettings.DecimalSeparator, 26);
}

// LastValue receives the magnitude only; the sign travels in bit 31 of LastTopBits, where
// SignedValuesToText reads it. Phases keep their four top bits in that same field.
int DecodeSignedValues(IDecoderSource& source, std::string_view data) {
  TDecoderState& st = source.DecoderState();
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  const size_t count = ValueCount(data);
  size_t index = 0;
  if (IsAverage(h) && count > 0 && !IntervalIndex(h, index)) return 0;
  for (size_t k = 0; k < count; ++k) {
    const TSevenByteValue v = ReadSevenByteValue(data, k);
    // 52-bit two's complement; bit 3 of byte 0 is the sign.
    const bool negative = (v.Mantissa >> 51) & 1;
    // A mantissa with all 52 bits set gives magnitude 1, and one with only bit 51 set gives 2^51.
    const uint64_t magnitude = negative ? (uint64_t{1} << 52) - v.Mantissa : v.Mantissa;
    // The first value of a report with several values is not interval-scaled.
    const bool scaled = IsAverage(h) && !(k == 0 && count > 1);
    st.LastValue[k] = ScaledValue(magnitude, v.Exponent, scaled ? &index : nullptr);
    st.LastExponent[k] = v.Exponent;
    // Low bits of m with the value's sign in bit 31, so that the sign survives
    // magnitudes whose bit 31 is clear.
    const uint32_t low = static_cast<uint32_t>(v.Mantissa) & 0x7FFFFFFFu;
    st.LastTopBits[k] = static_cast<int32_t>(negative ? (low | 0x80000000u) : low);
    st.Decimals[k] = ExponentDecimals[static_cast<size_t>(v.Exponent)];
  }
  return static_cast<int>(count);
}

void SignedValuesToText(IDecoderSource& source, std::string_view data, std::string& line) {
  TDecoderState& st = source.DecoderState();
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  size_t index = 0;
  // The size test matches the count test in DecodeSignedValues: a payload without a complete value
  // gives a line without fields, not an interval error.
  if (IsAverage(h) && data.size() >= kValueSize && !IntervalIndex(h, index)) {
    UnsupportedIntervalLine(line, source, h);
    return;
  }
  const int count = DecodeSignedValues(source, data);
  line.reserve(line.size() + 27 * static_cast<size_t>(count));
  for (int k = 0; k < count; ++k)
    AppendValueField(line, st.LastValue[k], st.Decimals[k], 0, st.LastTopBits[k] < 0,
                     st.FormatSettings.DecimalSeparator, 26);
}

void RawWordsToText(IDecoderSource& source, std::string_view data, std::string& line) {
  if (!source.DecoderState().AllowMode6) {
    // Replaces the whole line, including the header text that ColdfireDataToLine has already put
    // there.
    line = "7FF0; unsupported mode";
    return;
  }
  const size_t count = ValueCount(data);
  for (size_t k = 0; k < count; ++k) {
    // Each 7-byte group is printed as three words from offsets 0, 2 and 4; the seventh byte is not
    // shown.
    const size_t off = k * kValueSize;
    line += "; ";
    AppendHex(line, W16(data, off), 4);
    line += ',';
    AppendHex(line, W16(data, off + 2), 4);
    line += ',';
    AppendHex(line, W16(data, off + 4), 4);
  }
}

namespace decoders_detail {

// The value decoders take the header from the source's HeaderWord, not from this parameter, so
// both must agree in mode and interval bits.
void ColdfireDataToLine(std::string& line, IDecoderSource& source, uint32_t header,
                        std::string_view payload) {
  // The lowest mode bit is the average flag 0x1000, which is why the modes below come in pairs:
  // header 0x3000 gives mode 3, averaged frequencies.
  const uint32_t mode = (header >> 12) & 7;
  if (mode == 7) {
    MessageToLine(line, source, header, payload, TColumn::Coldfire);
    return;
  }
  line = H4(header);
  switch (mode) {
    case 0:
    case 1:
      QMJPhasesToText(source, payload, line);
      break;
    case 2:
    case 3:
      FrequenciesToText(source, payload, line);
      break;
    case 4:
    case 5:
      SignedValuesToText(source, payload, line);
      break;
    default:
      RawWordsToText(source, payload, line);
      break;
  }
}

}  // namespace decoders_detail

}  // namespace zrv
