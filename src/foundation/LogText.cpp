#include "foundation/LogText.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zrv {
namespace {

// Length of the valid UTF-8 sequence at text[at] (1 for ASCII), or 0 when the
// byte there does not begin one (stray continuation, overlong form,
// surrogate, beyond U+10FFFF, or cut short).
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  uint8_t low = 0x80;  // range of the second byte
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

uint32_t CodePoint(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(text[at + i])); };
  if (length == 1) return byte(0);
  uint32_t cp = byte(0) & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

// The Unicode categories that are not text to be read: controls (Cc),
// format characters (Cf: direction marks and overrides, zero-width spaces
// and joiners, the byte order mark, interlinear annotation marks, tag
// characters, ...) and the line and paragraph separators (Zl, Zp), at which
// several editors break a line. Cf as of Unicode 15.0; the tag block is taken
// whole, since its unassigned code points are reserved as invisible too.
struct TCategoryRange {
  uint32_t First;
  uint32_t Last;
  TLogCharClass Class;
};

constexpr TCategoryRange kCategoryRanges[] = {
    {0x0000, 0x001F, TLogCharClass::Control},
    {0x007F, 0x009F, TLogCharClass::Control},
    {0x00AD, 0x00AD, TLogCharClass::Format},
    {0x0600, 0x0605, TLogCharClass::Format},
    {0x061C, 0x061C, TLogCharClass::Format},
    {0x06DD, 0x06DD, TLogCharClass::Format},
    {0x070F, 0x070F, TLogCharClass::Format},
    {0x0890, 0x0891, TLogCharClass::Format},
    {0x08E2, 0x08E2, TLogCharClass::Format},
    {0x180E, 0x180E, TLogCharClass::Format},
    {0x200B, 0x200F, TLogCharClass::Format},
    {0x2028, 0x2028, TLogCharClass::LineSeparator},
    {0x2029, 0x2029, TLogCharClass::ParagraphSeparator},
    {0x202A, 0x202E, TLogCharClass::Format},
    {0x2060, 0x2064, TLogCharClass::Format},
    {0x2066, 0x206F, TLogCharClass::Format},
    {0xFEFF, 0xFEFF, TLogCharClass::Format},
    {0xFFF9, 0xFFFB, TLogCharClass::Format},
    {0x110BD, 0x110BD, TLogCharClass::Format},
    {0x110CD, 0x110CD, TLogCharClass::Format},
    {0x13430, 0x1343F, TLogCharClass::Format},
    {0x1BCA0, 0x1BCA3, TLogCharClass::Format},
    {0x1D173, 0x1D17A, TLogCharClass::Format},
    {0xE0000, 0xE007F, TLogCharClass::Format},
};

bool IsUnsafe(uint32_t cp) {
  return cp != '\t' && LogCharClass(cp) != TLogCharClass::Text;
}

// The backslash is not plain: it is written doubled, so a \xNN in the log is
// always an escape and never text that looks like one.
bool IsPlainAscii(char c) {
  const auto u = static_cast<uint8_t>(c);
  return (u >= 0x20 && u < 0x7F && c != '\\') || c == '\t';
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto u = static_cast<uint8_t>(c);
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 0x0F];
  }
}

}  // namespace

TLogCharClass LogCharClass(uint32_t cp) {
  const auto* end = std::end(kCategoryRanges);
  const auto* it = std::lower_bound(std::begin(kCategoryRanges), end, cp,
                                    [](const TCategoryRange& r, uint32_t c) { return r.Last < c; });
  return it != end && it->First <= cp ? it->Class : TLogCharClass::Text;
}

bool LogTextIsSafe(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (IsPlainAscii(text[at])) {
      ++at;
      continue;
    }
    if (text[at] == '\\') return false;
    const std::size_t length = SequenceLength(text, at);
    if (length == 0 || IsUnsafe(CodePoint(text, at, length))) return false;
    at += length;
  }
  return true;
}

void AppendLogSafe(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (IsPlainAscii(text[at])) {
      out += text[at++];
      continue;
    }
    if (text[at] == '\\') {
      out += "\\\\";
      ++at;
      continue;
    }
    const std::size_t length = SequenceLength(text, at);
    if (length == 0) {
      AppendEscaped(out, text.substr(at, 1));  // resynchronise at the next byte
      ++at;
      continue;
    }
    const std::string_view character = text.substr(at, length);
    if (IsUnsafe(CodePoint(text, at, length)))
      AppendEscaped(out, character);
    else
      out += character;
    at += length;
  }
}

std::string LogSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLogSafe(out, text);
  return out;
}

}  // namespace zrv
