// The 32-byte header a Coldfire counter puts in front of every block it
// sends over USB CDC and over its network module, and the small text and
// time helpers the device layer shares.
//
// Headers come from the wire and may be hostile: a header is valid only when
// its magic is right, its Size is 1..CdcMaxBlockSize and its payload lies
// inside the data area (all sums in 64 bits). Anything else is -1, so that a
// reader resynchronises (CdcResyncSkip) instead of waiting for a block that
// never ends or reading past it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zrv {

// Four bytes 0xBF: the first word of every block.
inline constexpr std::string_view CdcBlockMagic{"\xBF\xBF\xBF\xBF", 4};
inline constexpr uint32_t CdcBlockMagicWord = 0xBFBFBFBF;
inline constexpr int CdcHeaderSize = 32;
// The largest data area a reader holds (the USB block reader's buffer).
inline constexpr uint32_t CdcMaxBlockSize = 1024;

struct TCdcBlockHeader {
  uint32_t Magic = 0;
  uint32_t Size = 0;
  uint32_t ByteCount = 0;
  uint32_t Offset = 0;
  uint32_t Flags = 0;
  uint32_t WritePtr = 0;
  uint32_t ReadPtr = 0;
  uint32_t Reserved = 0;

  bool IsValid() const;
  // As IsValid, with Size up to MaxSize (a network module's blocks can span
  // its whole ring).
  bool IsValidUpTo(uint32_t MaxSize) const;

  uint32_t GetSize() const { return Size; }
  uint32_t GetByteCount() const { return ByteCount; }
  uint32_t GetFlags() const { return Flags; }
  uint32_t GetWritePtr() const { return WritePtr; }
  uint32_t GetReadPtr() const { return ReadPtr; }
  // Only the bits below Size count.
  uint32_t GetOffset() const { return Offset & (Size - 1); }

  bool IsBufferCleared() const { return (Flags & 0x01) != 0; }
  bool IsToolsData() const { return (Flags & 0x02) != 0; }
  bool HasReadPtr() const { return (Flags & 0x08) != 0; }
  bool IsMultiUSB() const { return (Flags & 0x20) != 0; }
  // Bit 2: Flags bits 8..31 carry a value the readers pass on as report 0x7021.
  bool Get7021Value(uint32_t& Value) const;

  uint32_t GetReadPtrMasked() const { return ReadPtr & 0x300FFFFF; }
  bool ReadPtrMatchesBlock() const;
  // The device user (1..4) whose data the block carries.
  int GetUserId() const;
  // Bytes still waiting in the device's ring.
  uint32_t GetDeviceBufferAmount() const;

  std::string ToHex() const;
  std::string ToText() const;
};

// 1: fewer than 32 bytes; -1: no valid header at the start; 0: a header.
int ParseCdcHeader(std::string_view Data, TCdcBlockHeader& Header);
// As ParseCdcHeader, and 1 while the data area is not complete.
int CheckCdcBlock(std::string_view Data);
// The payload of the complete block at the start of Data, which is removed
// (header and the whole data area); empty with Data unchanged otherwise.
std::string ExtractCdcBlock(std::string& Data);
// Number of leading bytes a reader drops after -1: up to the next magic after
// the first byte, or up to a trailing part of a magic that the next read may
// complete, else all of Data. At least 1 for non-empty Data, so a reader
// always moves on.
std::size_t CdcResyncSkip(std::string_view Data);

// ---- text helpers (upper-case hexadecimal digits) ----
std::string FloatToText(long double Value);
std::string IntToHexText(int32_t Value, int Digits);
std::string Int64ToHexText(int64_t Value, int Digits);
std::string CardinalToText(uint32_t Value);
std::string IntToText(int32_t Value);
std::string Int64ToText(int64_t Value);

// ---- time helpers (TDateTime: days since 1899-12-30) ----
double UnixMsToDateTime(int64_t Ms);
int64_t DateTimeToMsCount(double DateTime);
double MsCountToDateTime(int64_t Ms);
double SecondsToDateTime(int64_t S);
// Whole seconds, the separator, tenths: 12345 and '.' give "12.3".
std::string MsToSecTenthsStr(int64_t Ms, char Separator);
double GetNowTime();
double NowUTC();
double GetNowUTCTime();
int64_t MsBetween(double A, double B);
int64_t MsSince(double DateTime);

// A tools command (0x85 and one of the read codes) answered with tools data.
bool ExpectsToolsData(std::string_view Command);
// The bytes before the first NUL of a fixed character buffer, or all of it.
std::string CharBufToStr(std::span<const char> Buffer);

}  // namespace zrv
