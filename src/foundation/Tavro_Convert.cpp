/*
 * Builds and reads escaped byte frames and converts between bytes, hexadecimal digits, IPv4 text,
 * numbers, dates and simulator records. The report builders hand a body to BuildEscapedFrame,
 * which adds length, checksum, escapes and marker. DecodeEscapedFrame undoes this and keeps no
 * state between calls, so the reader has to drop the Consumed bytes itself before it calls again.
 * The private parsers at the top report failure by their result; the IPv4 and archive time readers
 * turn that into std::invalid_argument.
 */
#include "foundation/Tavro_Convert.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "foundation/Format.h"

namespace zrv {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsFrameSpecial(uint8_t b) {
  return b >= kFrameEscape && b <= kFrameMarker;
}

void AppendHex(std::string& out, uint8_t b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An integer text as the platform's integer conversion reads it: an optional
// sign and decimal digits, nothing else. False when it is no number or does
// not fit in 32 bits.
bool ParseInt(std::string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Stopping here keeps v far below the int64_t limit however many digits follow. The bound is
    // one above INT32_MAX so that "-2147483648" passes; the same digits without the minus fail at
    // the final range check.
    if (v > 0x80000000LL) return false;
  }
  value = negative ? -v : v;
  return value >= INT32_MIN && value <= INT32_MAX;
}

// Masking with 0xFF takes the number modulo 256, for negative ones too: "300" becomes 44 and "-1"
// becomes 255. The whole address is passed along for the error message.
uint8_t IPv4PartOrThrow(std::string_view part, std::string_view text) {
  int64_t v = 0;
  if (!ParseInt(part, v)) throw std::invalid_argument(fmt::format("'{}' is not a valid IPv4 address", text));
  return static_cast<uint8_t>(v & 0xFF);
}

// Stricter than IsInRange: a sign is refused, so "+5" fails here and passes there. The early
// return on maxValue keeps v from overflowing on long digit strings.
bool DigitsInRange(std::string_view text, int64_t maxValue) {
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > maxValue) return false;
  }
  return true;
}

bool IsInRange(std::string_view text, int64_t maxValue) {
  int64_t v = 0;
  return ParseInt(text, v) && v >= 0 && v <= maxValue;
}

std::string_view Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

// Splits at the first three dots: a, b, c and everything after the third dot.
bool SplitAtThreeDots(std::string_view text, std::array<std::string_view, 4>& parts) {
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) return false;
    parts[i] = text.substr(start, dot - start);
    start = dot + 1;
  }
  parts[3] = text.substr(start);
  return true;
}

// The uint8_t parameters cut wider arguments to their low 8 bits; the IPv4 functions rely on this
// and pass shifted 32-bit values unmasked.
std::string DottedText(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return fmt::format("{}.{}.{}.{}", unsigned{a}, unsigned{b}, unsigned{c}, unsigned{d});
}

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1..12, since it indexes the table; ArchiveTimeStrToDateTime checks the month before it
// calls.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// There is no overflow check, as the callers pass two or four characters.
bool ReadDigits(std::string_view text, int& value) {
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

constexpr std::array<int32_t, 22> kWhiteTextBackgrounds = {
    0x000000, 0x000080, 0x0000A0, 0x0000FF, 0x008000, 0x008040, 0x008080, 0x0080FF,
    0x1E69D2, 0x22B14C, 0x3F3F3F, 0x800000, 0x800080, 0x808000, 0x808080, 0xA09E5F,
    0xA4A0A0, 0xFF0000, 0xFF0080, 0xFF00FF, 0xFF8000, 0xFF80C0,
};

// Simulator record layout.
constexpr size_t kDemoIdPos = 4;
constexpr size_t kDemoCountPos = 6;
constexpr size_t kDemoHeaderSize = 7;

}  // namespace

// ---- Escaped byte frame ------------------------------------------------------

std::string BuildEscapedFrame(std::string_view body) {
  std::string s;
  s.reserve(body.size() + 2);
  // The length counts itself, the body and the checksum, and goes in first so that the sum below
  // covers it.
  s += static_cast<char>((body.size() + 2) & 0xFF);
  s += body;
  uint8_t sum = 0;
  for (char c : s) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  // The negated sum makes length, body and checksum add up to 0 modulo 256: a sum of 0x9E gives
  // 0x62, and 0x9E + 0x62 = 0x100.
  s += static_cast<char>(static_cast<uint8_t>(-sum));

  // Escaping comes after the checksum is appended, because the checksum byte itself can fall in
  // 0xBC..0xBF.
  std::string escaped;
  escaped.reserve(s.size() * 2);
  uint8_t escapes = 0;
  for (char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if (IsFrameSpecial(b)) {
      escaped += static_cast<char>(kFrameEscape);
      // Adding 4 moves the byte out of the special range: 0xBC..0xBF become 0xC0..0xC3.
      escaped += static_cast<char>(b + 4);
      ++escapes;
    } else {
      escaped += c;
    }
  }
  std::string frame;
  frame.reserve(escaped.size() + 2);
  // The escape count leads so that a reader can work out the raw frame size from the first two
  // bytes; it is not part of the checksum.
  frame += static_cast<char>(escapes);
  frame += escaped;
  frame += static_cast<char>(kFrameMarker);
  return frame;
}

// The value 0x010203 gives the body 70 21 01 02 03, length 07 and checksum 62, so the frame is 00
// 07 70 21 01 02 03 62 BF.
std::string Build7021Frame(uint32_t value) {
  std::string body = "p!";
  body += static_cast<char>((value >> 16) & 0xFF);
  body += static_cast<char>((value >> 8) & 0xFF);
  body += static_cast<char>(value & 0xFF);
  return BuildEscapedFrame(body);
}

std::string BuildUsbFramesLostFrame() {
  return BuildEscapedFrame(std::string("\x7F!") + "Read error on USB. USB frames lost");
}

TEscapedFrameResult DecodeEscapedFrame(std::string_view data) {
  TEscapedFrameResult r;
  if (data.size() < 2) return r;
  const auto escapes = static_cast<uint8_t>(data[0]);
  const auto lengthByte = static_cast<uint8_t>(data[1]);
  // The mapping also makes length at least 4, so decoded[0] still exists below after the checksum
  // is removed.
  const size_t length = lengthByte <= 3 ? lengthByte + 256u : lengthByte;
  // One byte for the escape count, one more per escape, and length bytes for the rest. For the
  // frame 00 07 70 21 01 02 03 62 BF this is 0 + 1 + 7 = 8, and the marker is the ninth byte.
  const size_t total = escapes + 1u + length;  // the whole frame without its marker
  // r still holds its defaults here. The bytes that have arrived are not examined before total is
  // reached, so a marker inside a short frame is noticed later.
  if (data.size() < total) return r;

  // skip tells the reader whether it must still look for a marker. It is false where the damage
  // was a marker itself: that byte is counted in consumed, and the next frame starts right after
  // it.
  auto damaged = [&r](TEscapedFrameError error, size_t consumed, bool skip) {
    r.Status = TEscapedFrameStatus::efDamaged;
    r.Error = error;
    r.Consumed = consumed;
    r.SkipToMarker = skip;
    r.Payload.clear();
    return r;
  };

  std::string decoded;
  decoded.reserve(length);
  // The length byte belongs to the sum but not to decoded; the escape count belongs to neither.
  unsigned sum = lengthByte;
  for (size_t i = 2; i < total; ++i) {
    auto b = static_cast<uint8_t>(data[i]);
    if (b == kFrameEscape) {
      // An escape needs its partner inside the frame; a marker in that place
      // still means the frame was cut.
      if (i + 1 >= total) return damaged(TEscapedFrameError::feCheckSum, total, true);
      const auto next = static_cast<uint8_t>(data[++i]);
      if (next == kFrameMarker || next == kFrameMarkerBD)
        return damaged(TEscapedFrameError::feUnexpectedEnd, i + 1, false);
      if (next == kFrameIllegalBE) return damaged(TEscapedFrameError::feIllegalBE, i + 1, true);
      b = static_cast<uint8_t>(next - 4);
    } else if (b == kFrameMarker || b == kFrameMarkerBD) {
      return damaged(TEscapedFrameError::feUnexpectedEnd, i + 1, false);
    } else if (b == kFrameIllegalBE) {
      return damaged(TEscapedFrameError::feIllegalBE, i + 1, true);
    }
    decoded += static_cast<char>(b);
    sum += b;
  }
  // decoded holds body and checksum, one byte less than length. The sizes differ when the escape
  // pairs found do not match the announced count: count 1 without a pair leaves one byte too many.
  if (decoded.size() != length - 1) return damaged(TEscapedFrameError::feCheckSum, total, true);
  decoded.pop_back();  // the checksum byte
  // With bit 7 set in the first payload byte a sum of 0x80 passes, since 0x80 & 0x7F is 0.
  const bool flagged = (static_cast<uint8_t>(decoded[0]) & 0x80) != 0;
  if ((sum & (flagged ? 0x7F : 0xFF)) != 0) return damaged(TEscapedFrameError::feCheckSum, total, true);
  r.Status = TEscapedFrameStatus::efFrame;
  r.Consumed = total;
  r.Payload = std::move(decoded);
  return r;
}

// ---- Hexadecimal and byte strings ----------------------------------------------

std::string StrToHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) AppendHex(out, static_cast<uint8_t>(c));
  return out;
}

std::string RawStrToHex(std::string_view bytes) {
  return StrToHex(bytes);
}

std::string BytesToHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) AppendHex(out, b);
  return out;
}

// The result depends on the machine: a little-endian one gives 000000000000F03F for 1.0.
std::string DoubleToHex(double value) {
  char raw[sizeof(double)];
  std::memcpy(raw, &value, sizeof raw);
  return StrToHex(std::string_view(raw, sizeof raw));
}

std::string StrToHexSpaced(std::string_view bytes) {
  // substr throws when its start lies past the end, so the starts are limited to the size. Short
  // input still gets both blanks.
  return StrToHex(bytes.substr(0, 2)) + " " + StrToHex(bytes.substr(std::min<size_t>(2, bytes.size()), 2)) +
         " " + StrToHex(bytes.substr(std::min<size_t>(4, bytes.size())));
}

std::string HexToStr(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return {};
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string StrToRawStr(std::string_view text) {
  return std::string(text);
}

void StrToAnsiStr(std::string& bytes, std::string_view text) {
  bytes.assign(text);
}

std::string BytesToStr(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// ---- Byte order ----------------------------------------------------------------

uint32_t SwapBytes32(uint32_t v) {
  // The masks keep one byte each in its new place: 0x11223344 becomes 0x44332211.
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

uint16_t SwapBytes16(uint16_t v) {
  // v is promoted to int, so v << 8 still carries the old high byte above bit 15; the cast cuts it
  // off.
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

std::string IntToBEStr(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  return out;
}

std::string WordToBEStr(uint16_t v) {
  std::string out(2, '\0');
  out[0] = static_cast<char>(v >> 8);
  out[1] = static_cast<char>(v & 0xFF);
  return out;
}

// ---- IPv4 text ------------------------------------------------------------------

std::string IPv4ToStrHostOrder(uint32_t v) {
  return DottedText(v >> 24, v >> 16, v >> 8, v);
}

std::string IPv4ToStrNetOrder(uint32_t v) {
  return DottedText(v, v >> 8, v >> 16, v >> 24);
}

std::string IPv4ToText(uint32_t v) {
  return IPv4ToStrNetOrder(v);
}

std::string IPv4BytesToStr(std::string_view bytes) {
  if (bytes.size() != 4) return {};
  return DottedText(bytes[0], bytes[1], bytes[2], bytes[3]);
}

uint32_t StrToIPv4NetOrder(std::string_view text) {
  std::vector<std::string> parts;
  SplitString(text, ".", parts);
  // SplitString drops an empty last part, so "1.2.3." has three parts and is refused here. Parts
  // after the fourth are ignored.
  if (parts.size() < 4) throw std::invalid_argument(fmt::format("'{}' is not a valid IPv4 address", text));
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | IPv4PartOrThrow(parts[i], text);
  return v;
}

uint32_t StrToIPv4NetOrderChecked(std::string_view text) {
  std::array<std::string_view, 4> parts;
  if (text.empty() || !SplitAtThreeDots(text, parts)) return 0xFFFFFFFFu;
  uint32_t v = 0;
  // For "1.2.3.4.5" the fourth part is "4.5", which throws, while StrToIPv4NetOrder ignores the
  // fifth part.
  for (int i = 3; i >= 0; --i) v = (v << 8) | IPv4PartOrThrow(parts[i], text);
  return v;
}

std::string StrToIPv4Bytes(std::string_view text) {
  std::array<std::string_view, 4> parts;
  if (!SplitAtThreeDots(text, parts)) return {};
  std::string out;
  for (const auto& part : parts) out += static_cast<char>(IPv4PartOrThrow(part, text));
  return out;
}

bool IsValidIPv4Part(std::string_view text) {
  return IsInRange(text, 255);
}

bool IsValidPort(std::string_view text) {
  return IsInRange(text, 65535);
}

bool IsValidIPv4(std::string_view text) {
  const std::string_view t = Trim(text);
  if (std::count(t.begin(), t.end(), '.') != 3) return false;
  std::array<std::string_view, 4> parts;
  if (!SplitAtThreeDots(t, parts)) return false;
  return std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return DigitsInRange(p, 255); });
}

bool IsValidIPv4AndPort(std::string_view text) {
  // Blanks around the address are tolerated, but the port reaches ParseInt untrimmed, so a blank
  // beside it fails.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  return IsValidIPv4(text.substr(0, colon)) && IsValidPort(text.substr(colon + 1));
}

// ---- Text ------------------------------------------------------------------------

bool SplitString(std::string_view text, std::string_view separator, std::vector<std::string>& list) {
  // An empty separator would be found at position 0 without shortening the text, and the loop
  // below would not end; the text is taken as one part instead.
  if (separator.empty()) {
    if (!text.empty()) list.emplace_back(text);
    return true;
  }
  while (!text.empty()) {
    const size_t pos = text.find(separator);
    if (pos == std::string_view::npos) {
      list.emplace_back(text);
      break;
    }
    list.emplace_back(text.substr(0, pos));
    text.remove_prefix(pos + separator.size());
  }
  return true;
}

void WordWrap(std::string_view text, int maxLen, std::vector<std::string>& lines) {
  const size_t max = static_cast<size_t>(std::max(maxLen, 1));
  while (!text.empty()) {
    if (text.size() <= max) {
      lines.emplace_back(text);
      return;
    }
    // 1-based blank position: from max down to 2, else from max up to the end.
    size_t blank = 0;
    // The blank must itself lie within max, and the line gets the characters before it. With max
    // 8, "aaa bbb ccc" has a blank at position 8 and splits into "aaa bbb" and "ccc". The lower
    // bound of 2 keeps a leading blank from giving an empty line here.
    for (size_t p = max; p >= 2 && blank == 0; --p)
      if (text[p - 1] == ' ') blank = p;
    // Without a blank inside the limit the line runs on to the next blank and can exceed max,
    // because words are not split.
    for (size_t p = max; p <= text.size() && blank == 0; ++p)
      if (text[p - 1] == ' ') blank = p;
    if (blank == 0) {
      lines.emplace_back(text);
      return;
    }
    lines.emplace_back(text.substr(0, blank - 1));
    text.remove_prefix(blank);
  }
}

std::string ReplaceLineBreaks(std::string_view text, char ch) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ch);
  return out;
}

std::string RemoveChar(std::string_view text, char ch) {
  std::string out(text);
  out.erase(std::remove(out.begin(), out.end(), ch), out.end());
  return out;
}

std::string ChangeDecimalSeparator(std::string_view text, char sep) {
  std::string out(text);
  for (char from : {'.', ','}) {
    // Searching from index 1 skips a leading separator, so ".5" stays as it is. The break keeps
    // commas from being replaced after the points: "1.234,5" with '_' gives "1_234,5".
    if (out.find(from, 1) != std::string::npos) {
      std::replace(out.begin(), out.end(), from, sep);
      break;
    }
  }
  return out;
}

int DecimalPlaces(std::string_view text) {
  size_t pos = text.find(',');
  if (pos == std::string_view::npos) pos = text.find('.');
  if (pos == std::string_view::npos) return 0;
  return static_cast<int>(text.size() - pos - 1);
}

std::string FloatToNumberText(double value) {
  return FloatToStrNumber(value, 9, 2, DefaultFormatSettings());
}

std::string AddressToStr(const void* object) {
  return fmt::format("{}", reinterpret_cast<uintptr_t>(object));
}

bool TryStrToInt32(std::string_view text, int32_t& value) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  while (first < last && *first == ' ') ++first;
  while (last > first && last[-1] == ' ') --last;
  // from_chars takes a minus but no plus, so the plus is skipped here. The test of the next
  // character keeps "+-5" from being read as -5, and the length test keeps first[1] inside the
  // text.
  if (last - first > 1 && *first == '+' && first[1] != '-') ++first;
  int32_t parsed = 0;
  const auto [end, ec] = std::from_chars(first, last, parsed);
  // The comparison with last refuses trailing characters, as in "12a".
  if (first == last || ec != std::errc() || end != last) return false;
  value = parsed;
  return true;
}

// ---- Date and time ------------------------------------------------------------------

double DateTimeWithMinute(int minute, double dateTime) {
  TDateTimeParts p = DecodeDateTime(dateTime);
  p.Minute = minute;
  p.Second = 0;
  p.Millisecond = 0;
  return EncodeDateTime(p);
}

double DateTimeWithSecond(int second, double dateTime) {
  TDateTimeParts p = DecodeDateTime(dateTime);
  p.Second = second;
  p.Millisecond = 0;
  return EncodeDateTime(p);
}

std::string DateTimeToArchiveTimeStr(double dateTime) {
  const TDateTimeParts p = DecodeDateTime(dateTime);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
}

double ArchiveTimeStrToDateTime(std::string_view text) {
  TDateTimeParts p;
  // The order of the tests matters: the size check keeps the indexes and substr calls in range,
  // and the month is checked before DaysInMonth uses it as an index. "20240229_120000" passes, the
  // same day in 2023 does not.
  const bool ok = text.size() == 15 && text[8] == '_' && ReadDigits(text.substr(0, 4), p.Year) &&
                  ReadDigits(text.substr(4, 2), p.Month) && ReadDigits(text.substr(6, 2), p.Day) &&
                  ReadDigits(text.substr(9, 2), p.Hour) && ReadDigits(text.substr(11, 2), p.Minute) &&
                  ReadDigits(text.substr(13, 2), p.Second) && p.Year >= 1 && p.Month >= 1 && p.Month <= 12 &&
                  p.Day >= 1 && p.Day <= DaysInMonth(p.Year, p.Month) && p.Hour <= 23 && p.Minute <= 59 &&
                  p.Second <= 59;
  if (!ok) throw std::invalid_argument(fmt::format("Invalid archiv data time string: {}", text));
  p.Millisecond = 0;
  return EncodeDateTime(p);
}

// ---- Process and display -----------------------------------------------------

std::string GetExeFileName() {
  std::string path(4096, '\0');
  // readlink writes no terminating zero and returns the number of bytes, so the string is cut to
  // n. On failure it returns -1, which ends in an empty name.
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

std::string GetExeDirectory() {
  const std::string exe = GetExeFileName();
  const size_t slash = exe.rfind('/');
  // An empty name has no slash, so a failed lookup ends as "./", the current directory.
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

int32_t GetContrastTextColor(int32_t colour) {
  if (colour < 0) return 0;
  const bool white = std::find(kWhiteTextBackgrounds.begin(), kWhiteTextBackgrounds.end(), colour) !=
                     kWhiteTextBackgrounds.end();
  return white ? 0xFFFFFF : 0;
}

// ---- Simulator records ----------------------------------------------------------

std::string DemoRecordValuesToText(std::string_view record) {
  if (record.size() < kDemoHeaderSize) return {};
  const auto id = static_cast<uint16_t>(static_cast<uint8_t>(record[kDemoIdPos]) << 8 |
                                        static_cast<uint8_t>(record[kDemoIdPos + 1]));
  std::string out = fmt::format("{:04X}", id);
  // The number of whole doubles behind the header limits the count byte, so the loop stays inside
  // the record. A 23-byte record with count 5 has room for (23 - 7) / 8 = 2 values and prints two.
  const size_t available = (record.size() - kDemoHeaderSize) / sizeof(double);
  const size_t count = std::min<size_t>(static_cast<uint8_t>(record[kDemoCountPos]), available);
  out.reserve(out.size() + count * 24);
  for (size_t i = 0; i < count; ++i) {
    double v;
    // The value need not be aligned for a double at this offset, hence memcpy. Its bytes are taken
    // in machine order, unlike the big-endian id.
    std::memcpy(&v, record.data() + kDemoHeaderSize + i * sizeof(double), sizeof v);
    out += "; ";
    AppendFloatGeneral(out, v);
  }
  return out;
}

std::string DemoRecordToText(std::string_view record) {
  if (record.size() < kDemoHeaderSize) return {};
  const auto id = static_cast<uint16_t>(static_cast<uint8_t>(record[kDemoIdPos]) << 8 |
                                        static_cast<uint8_t>(record[kDemoIdPos + 1]));
  // Here the count byte is a length in bytes, not a number of doubles as in
  // DemoRecordValuesToText.
  const std::string_view payload =
      record.substr(kDemoHeaderSize, static_cast<uint8_t>(record[kDemoCountPos]));  // cut to what is there
  const auto byteAt = [&payload](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(payload[i]));
  };
  std::string out = fmt::format("{:04X}", id);
  if (id == 0x7001) {
    out += payload;
  } else if ((id == 0x7015 || id == 0x7016) && payload.size() >= 4) {
    // A payload of 00 00 01 00 under id 0x7015 prints as "7015; 256".
    out += fmt::format("; {}", byteAt(0) << 24 | byteAt(1) << 16 | byteAt(2) << 8 | byteAt(3));
  } else if (id == 0x7020 && payload.size() >= 2) {
    out += fmt::format("; {:04X}", byteAt(0) << 8 | byteAt(1));
  } else if (id == 0x7100 || id == 0x7F51) {
    out += "; ";
    out += payload;
  } else {
    out += "; " + StrToHex(payload);  // also a time stamp or header too short for its number
  }
  return out;
}

}  // namespace zrv
