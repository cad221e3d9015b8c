/*
 * Turns raw bytes from the device into checked block headers and payloads, and holds the text and
 * time conversions used around them. CheckCdcBlock and ExtractCdcBlock both go through
 * ParseCdcHeader, which applies IsValid, so offset and length are already bounded when a payload
 * is cut out. A result of -1 calls for CdcResyncSkip, while 1 means more bytes are needed. The
 * date helpers work in days as double and saturate when they convert back to integer milliseconds.
 */
#include "foundation/CdcBlockHeader.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

constexpr double kUnixEpochDateTime = 25569.0;  // 1970-01-01
constexpr double kMsPerDay = 86400000.0;

// Dates come from devices and settings: NaN or an absurd value must give a
// number, not undefined behaviour.
int64_t ToInt64Saturated(double v) {
  if (std::isnan(v)) return 0;
  // Slightly below 2^63 (about 9.223e18), so whatever passes both comparisons can be cast;
  // infinities end at the limits here.
  constexpr double kLimit = 9.2e18;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string PadHex(std::string hex, int digits) {
  // Pads only: a number longer than digits keeps all its digits. The signed comparison also makes
  // a negative digits harmless.
  if (static_cast<int>(hex.size()) < digits) hex.insert(0, digits - hex.size(), '0');
  return hex;
}

// Cuts the fraction of a second instead of rounding: 12:00:00.999 becomes 12:00:00.
double WithoutMilliseconds(double dateTime) {
  TDateTimeParts parts = DecodeDateTime(dateTime);
  parts.Millisecond = 0;
  return EncodeDateTime(parts);
}

}  // namespace

bool TCdcBlockHeader::IsValid() const {
  return IsValidUpTo(CdcMaxBlockSize);
}

bool TCdcBlockHeader::IsValidUpTo(uint32_t MaxSize) const {
  // With Size 512 and a masked offset of 16, a ByteCount of 496 just fits and 497 is refused.
  return Magic == CdcBlockMagicWord && Size != 0 && Size <= MaxSize &&
         static_cast<uint64_t>(ByteCount) + GetOffset() <= Size;
}

bool TCdcBlockHeader::Get7021Value(uint32_t& Value) const {
  if ((Flags & 0x04) == 0) return false;
  Value = Flags >> 8;
  return true;
}

bool TCdcBlockHeader::ReadPtrMatchesBlock() const {
  // Only the low 16 bits are compared, and unsigned wrap-around is harmless: offset 0x10 and
  // ByteCount 0x20 match a ReadPtr ending in 0x0030.
  return ((GetReadPtrMasked() - GetOffset() - ByteCount) & 0xFFFF) == 0;
}

int TCdcBlockHeader::GetUserId() const {
  // The user number sits just above the ring position, so 0x20020000 >> 17 ends in binary 01 and
  // gives user 2.
  const int shift = WritePtr >= 0x70000000u ? 19 : 17;
  return static_cast<int>((WritePtr >> shift) & 3) + 1;
}

uint32_t TCdcBlockHeader::GetDeviceBufferAmount() const {
  // Keeps the 19 or 17 bits below the user number; the address split must agree with the one in
  // GetUserId.
  const uint32_t mask = WritePtr > 0x6FFFFFFFu ? 0x7FFFF : 0x1FFFF;
  const uint32_t w = WritePtr & mask;
  const uint32_t r = ReadPtr & mask;
  return w >= r ? w - r : w - r + mask;
}

std::string TCdcBlockHeader::ToHex() const {
  return fmt::format("{:08X}, {:08X}, {:08X}, {:08X}, {:08X}, {:08X}, {:08X}, {:08X}", Magic, Size, ByteCount,
                     Offset, Flags, WritePtr, ReadPtr, Reserved);
}

std::string TCdcBlockHeader::ToText() const {
  std::string s = fmt::format("CDC ByteCount={}, Offset={}, Flags={:06X}.{:02X}", ByteCount, GetOffset(),
                              Flags >> 8, Flags & 0xFF);
  if (IsToolsData()) s += " ToolsData";
  return s;
}

int ParseCdcHeader(std::string_view Data, TCdcBlockHeader& Header) {
  // Short input leaves an all-zero header; after -1 the fields still hold what was read.
  Header = TCdcBlockHeader{};
  if (Data.size() < static_cast<std::size_t>(CdcHeaderSize)) return 1;
  Header.Magic = ReadBE32(Data, 0);
  Header.Size = ReadBE32(Data, 4);
  Header.ByteCount = ReadBE32(Data, 8);
  Header.Offset = ReadBE32(Data, 12);
  Header.Flags = ReadBE32(Data, 16);
  Header.WritePtr = ReadBE32(Data, 20);
  Header.ReadPtr = ReadBE32(Data, 24);
  Header.Reserved = ReadBE32(Data, 28);
  return Header.IsValid() ? 0 : -1;
}

int CheckCdcBlock(std::string_view Data) {
  TCdcBlockHeader header;
  const int result = ParseCdcHeader(Data, header);
  if (result != 0) return result;
  if (Data.size() < CdcHeaderSize + static_cast<uint64_t>(header.Size)) return 1;
  return 0;
}

std::string ExtractCdcBlock(std::string& Data) {
  TCdcBlockHeader header;
  if (ParseCdcHeader(Data, header) != 0) return {};
  if (Data.size() < CdcHeaderSize + static_cast<uint64_t>(header.Size)) return {};
  // Copied before the erase. With Size 512 and ByteCount 100, 100 bytes are returned and 544
  // removed. A block with ByteCount 0 also returns empty, but Data shrinks.
  std::string payload = Data.substr(CdcHeaderSize + header.GetOffset(), header.ByteCount);
  Data.erase(0, CdcHeaderSize + header.Size);
  return payload;
}

std::size_t CdcResyncSkip(std::string_view Data) {
  if (Data.empty()) return 0;
  // Starts at 1, or a rejected magic at the front would be found again and the reader would not
  // advance.
  const auto pos = Data.find(CdcBlockMagic, 1);
  if (pos != std::string_view::npos) return pos;
  // Keep a tail of 0xBF bytes that may be the start of the next header.
  std::size_t tail = 0;
  // The tail is at most 3 bytes and leaves at least one to drop: 01 BF BF gives 1, and so does BF
  // BF.
  while (tail < CdcBlockMagic.size() - 1 && tail + 1 < Data.size() &&
         static_cast<uint8_t>(Data[Data.size() - 1 - tail]) == 0xBF) {
    ++tail;
  }
  return Data.size() - tail;
}

std::string FloatToText(long double Value) {
  return FloatToStrGeneral(static_cast<double>(Value));
}

std::string IntToHexText(int32_t Value, int Digits) {
  // The unsigned cast prints the two's complement: -1 becomes FFFFFFFF, without a minus sign.
  return PadHex(fmt::format("{:X}", static_cast<uint32_t>(Value)), Digits);
}

std::string Int64ToHexText(int64_t Value, int Digits) {
  return PadHex(fmt::format("{:X}", static_cast<uint64_t>(Value)), Digits);
}

std::string CardinalToText(uint32_t Value) {
  return fmt::format("{}", Value);
}
std::string IntToText(int32_t Value) {
  return fmt::format("{}", Value);
}
std::string Int64ToText(int64_t Value) {
  return fmt::format("{}", Value);
}

double UnixMsToDateTime(int64_t Ms) {
  // Quotient and remainder share the sign of Ms, so times before 1970 add up too: -1500 is -1 s
  // and -500 ms.
  return kUnixEpochDateTime + static_cast<double>(Ms / 1000) / 86400.0 +
         static_cast<double>(Ms % 1000) / kMsPerDay;
}

int64_t DateTimeToMsCount(double DateTime) {
  // Must come first: infinity minus its own truncation would be NaN below.
  if (!std::isfinite(DateTime)) return ToInt64Saturated(DateTime);
  const double days = std::trunc(DateTime);
  const int64_t msOfDay = ToInt64Saturated(std::round(std::fabs(DateTime - days) * kMsPerDay));
  const int64_t whole = ToInt64Saturated(days * kMsPerDay);
  // The time of day follows the sign: -1.25 gives -86400000 - 21600000 = -108000000.
  return DateTime >= 0 ? whole + msOfDay : whole - msOfDay;
}

double MsCountToDateTime(int64_t Ms) {
  return static_cast<double>(Ms) / kMsPerDay;
}

double SecondsToDateTime(int64_t S) {
  return static_cast<double>(S) / 86400.0;
}

std::string MsToSecTenthsStr(int64_t Ms, char Separator) {
  // Sign once in front: -12345 is "-12.3", not "-12.-3".
  const bool negative = Ms < 0;
  // Negating in unsigned arithmetic also covers the smallest int64_t. Tenths are cut, not rounded:
  // 12399 gives 12.3.
  const uint64_t abs = negative ? 0 - static_cast<uint64_t>(Ms) : static_cast<uint64_t>(Ms);
  return fmt::format("{}{}{}{}", negative ? "-" : "", abs / 1000, Separator, (abs % 1000) / 100);
}

double GetNowTime() {
  return WithoutMilliseconds(GetClock().LocalNow());
}

double NowUTC() {
  return UnixToDateTime(static_cast<double>(GetClock().WallUs()) / 1e6);
}

double GetNowUTCTime() {
  return WithoutMilliseconds(NowUTC());
}

int64_t MsBetween(double A, double B) {
  // Adding 0.5 before the truncating cast rounds to the nearest millisecond. The order of A and B
  // does not matter, so MsSince is positive for a future date too.
  return ToInt64Saturated(std::fabs(A - B) * kMsPerDay + 0.5);
}

int64_t MsSince(double DateTime) {
  return MsBetween(DateTime, Now());
}

bool ExpectsToolsData(std::string_view Command) {
  if (Command.size() < 2 || static_cast<uint8_t>(Command[0]) != 0x85) return false;
  const auto code = static_cast<uint8_t>(Command[1]);
  // 0x38 to 0x3E is unbroken; above it only the listed even codes count, so 0x3F and 0x41 are
  // refused.
  return (code >= 0x38 && code <= 0x3E) || code == 0x40 || code == 0x42 || code == 0x44 || code == 0x46 ||
         code == 0x48;
}

std::string CharBufToStr(std::span<const char> Buffer) {
  std::size_t n = 0;
  while (n < Buffer.size() && Buffer[n] != '\0') ++n;
  return std::string(Buffer.data(), n);
}

}  // namespace zrv
