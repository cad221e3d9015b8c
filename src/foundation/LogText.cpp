#include "foundation/LogText.h"

#include <cstdint>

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

// Controls, the line and paragraph separators (editors break lines there)
// and every character that turns or marks the direction of text.
bool IsUnsafe(uint32_t cp) {
  return (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
         cp == 0x200F || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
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
