// Escaped byte frames of the older (Coldfire-based) counters, including the
// frames that transport readers inject to report lost data, and the small
// conversion helpers that the device layer and the user interface share.
//
// A byte string is a std::string of 8-bit bytes, never converted; hexadecimal
// digits are upper case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zrv {

// ---- Escaped byte frame ----------------------------------------------------
//
// Escape count E (not escaped), then length byte L = body length + 2, body and
// checksum C (L + body + C = 0 mod 256), each byte 0xBC..0xBF of those written
// as 0xBC, byte + 4; then the marker 0xBF. Bodies must stay below 186 bytes so
// that L is never escaped (readers take L as it stands).

inline constexpr uint8_t kFrameEscape = 0xBC;
inline constexpr uint8_t kFrameMarkerBD = 0xBD;
inline constexpr uint8_t kFrameIllegalBE = 0xBE;
inline constexpr uint8_t kFrameMarker = 0xBF;
inline constexpr size_t kMaxEscapedFrameBody = 185;

std::string BuildEscapedFrame(std::string_view body);
// Report 0x7021 ("p!") with the low 24 bits of value, most significant first.
std::string Build7021Frame(uint32_t value);
// Report 0x7F21 with the text "Read error on USB. USB frames lost".
std::string BuildUsbFramesLostFrame();

// Reads one escaped frame as it arrives over USB or the network module: data
// starts at the escape count, right after the previous marker. The length byte
// is taken as it stands (0..3 stand for 256..259); the checksum must be 0, or
// only its low 7 bits when the payload's first byte has bit 7 set.
enum class TEscapedFrameStatus : uint8_t {
  efNeedMore,  // the frame is not complete yet; nothing is consumed
  efFrame,     // Payload holds report id and data (checksum removed)
  efDamaged,   // Error says why; Consumed bytes are dropped
};
enum class TEscapedFrameError : uint8_t {
  feNone,
  feUnexpectedEnd,  // a marker inside the frame: the frame was cut
  feIllegalBE,      // an unescaped 0xBE
  feCheckSum,       // checksum or length does not match
};
struct TEscapedFrameResult {
  TEscapedFrameStatus Status = TEscapedFrameStatus::efNeedMore;
  TEscapedFrameError Error = TEscapedFrameError::feNone;
  size_t Consumed = 0;        // bytes examined, the frame's closing marker not included
  bool SkipToMarker = false;  // damaged: the reader must drop bytes up to the next marker
  std::string Payload;
};
TEscapedFrameResult DecodeEscapedFrame(std::string_view data);

// ---- Hexadecimal and byte strings -------------------------------------------

std::string StrToHex(std::string_view bytes);
std::string RawStrToHex(std::string_view bytes);
std::string BytesToHex(const std::vector<uint8_t>& bytes);
// The 8 bytes of a double in memory order.
std::string DoubleToHex(double value);
// Hex pairs with a blank after the 2nd and after the 4th byte (frame dumps).
std::string StrToHexSpaced(std::string_view bytes);
// Pairs of hexadecimal digits to bytes; empty when the length is odd or zero
// or a character is no hexadecimal digit.
std::string HexToStr(std::string_view text);
std::string StrToRawStr(std::string_view text);
void StrToAnsiStr(std::string& bytes, std::string_view text);
std::string BytesToStr(const std::vector<uint8_t>& bytes);

// ---- Byte order ----------------------------------------------------------------

uint32_t SwapBytes32(uint32_t value);
uint16_t SwapBytes16(uint16_t value);
// 4 and 2 bytes, most significant first.
std::string IntToBEStr(uint32_t value);
std::string WordToBEStr(uint16_t value);

// Unsigned integers from the bytes at p; the caller checks that they are there.
inline uint16_t ReadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ReadLE64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadLE32(p)) | (static_cast<uint64_t>(ReadLE32(p + 4)) << 32);
}
inline uint32_t ReadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// The same from bytes[pos] on.
inline uint32_t ReadLE32(std::string_view bytes, size_t pos) {
  return ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data() + pos));
}
inline uint64_t ReadLE64(std::string_view bytes, size_t pos) {
  return ReadLE64(reinterpret_cast<const uint8_t*>(bytes.data() + pos));
}
inline uint32_t ReadBE32(std::string_view bytes, size_t pos) {
  return ReadBE32(reinterpret_cast<const uint8_t*>(bytes.data() + pos));
}

// ---- IPv4 text ------------------------------------------------------------------
//
// "Net order" keeps the first part a in the least significant byte (the form
// the network module exchanges); "host order" keeps it in the most significant.

std::string IPv4ToStrHostOrder(uint32_t value);
std::string IPv4ToStrNetOrder(uint32_t value);
std::string IPv4ToText(uint32_t value);
// Exactly 4 bytes to a.b.c.d, else empty.
std::string IPv4BytesToStr(std::string_view bytes);
// Parts are taken modulo 256. Throws std::invalid_argument for fewer than four
// parts or a part that is no number.
uint32_t StrToIPv4NetOrder(std::string_view text);
// 0xFFFFFFFF for an empty text or fewer than three dots; the fourth part is all
// after the third dot. Throws std::invalid_argument for a part that is no number.
uint32_t StrToIPv4NetOrderChecked(std::string_view text);
// The 4 bytes a, b, c, d; empty for fewer than three dots. Throws as above.
std::string StrToIPv4Bytes(std::string_view text);
bool IsValidIPv4Part(std::string_view text);
bool IsValidPort(std::string_view text);
// Four parts 0..255 of digits only, three dots, blanks around allowed.
bool IsValidIPv4(std::string_view text);
// Address, ':' and port.
bool IsValidIPv4AndPort(std::string_view text);

// ---- Text ------------------------------------------------------------------------

// Appends the parts between separators; consecutive separators give empty
// parts, a separator at the end gives no empty last part. Returns true.
bool SplitString(std::string_view text, std::string_view separator, std::vector<std::string>& list);
// Appends lines of at most maxLen characters, broken at blanks where possible.
void WordWrap(std::string_view text, int maxLen, std::vector<std::string>& lines);
std::string ReplaceLineBreaks(std::string_view text, char ch);
std::string RemoveChar(std::string_view text, char ch);
// When '.' occurs after the first character every '.' becomes sep; otherwise
// the same for ','; otherwise the text is unchanged.
std::string ChangeDecimalSeparator(std::string_view text, char sep);
// Characters after the first ',' (else after the first '.'); 0 without either.
int DecimalPlaces(std::string_view text);
// Thousands separators and 2 decimals (precision 9), default format settings.
std::string FloatToNumberText(double value);
// Decimal text of an object's address (object identity in log lines).
std::string AddressToStr(const void* object);
// A whole decimal int32 with an optional sign, blanks around allowed; false
// (value untouched) for anything else and for numbers out of range.
bool TryStrToInt32(std::string_view text, int32_t& value);

// ---- Date and time (TDateTime, days since 1899-12-30) -----------------------

double DateTimeWithMinute(int minute, double dateTime);
double DateTimeWithSecond(int second, double dateTime);
// "YYYYMMDD_hhnnss".
std::string DateTimeToArchiveTimeStr(double dateTime);
// Throws std::invalid_argument "Invalid archiv data time string: " + text.
double ArchiveTimeStrToDateTime(std::string_view text);

// ---- Process and display -----------------------------------------------------

std::string GetExeFileName();
// With a trailing '/'.
std::string GetExeDirectory();
// White (0xFFFFFF) or black (0) text for a 0x00BBGGRR background colour.
int32_t GetContrastTextColor(int32_t colour);

// ---- Simulator records: 4 sync bytes, report id (2 bytes, big-endian), count or
// length byte, payload --------------------------------------------------------

std::string DemoRecordValuesToText(std::string_view record);
std::string DemoRecordToText(std::string_view record);

}  // namespace zrv
