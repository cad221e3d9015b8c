// Framing of three byte streams that the report device reads besides serial,
// USB and ESP frames: the data connection of a device fed by another
// instance over TCP, archive records fetched from such an instance, and the
// frames of the built-in simulator. Pure functions over the bytes at the
// front of a stream: a whole frame, garbage to skip, or "need more bytes".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zrv {

enum class TFrameScan : uint8_t { NeedMore, Frame, Garbage };

// ---- TCP data connection: $01, 1..6 decimal digits of the payload length,
// $02, payload. Start, digits and separator fit in the first 8 bytes.
inline constexpr uint8_t kTcpFrameStart = 0x01;
inline constexpr uint8_t kTcpFrameSeparator = 0x02;
inline constexpr size_t kTcpHeaderWindow = 8;
// Longest payload taken: far above any report line (24 values, or 496
// message bytes as hexadecimal text); a longer length is a damaged header.
inline constexpr size_t kTcpMaxPayload = 4096;

struct TTcpFrame {
  TFrameScan Status = TFrameScan::NeedMore;
  size_t HeaderSize = 0;   // start byte, digits and separator
  size_t PayloadSize = 0;  // bytes of the report string
  // Of the header window, 1-based, 0 when absent (for the log line).
  int I01 = 0;
  int I02 = 0;
  // Garbage after a well-placed start and separator: the length is no
  // number or too large.
  bool BadLength = false;
  std::string_view LengthText;  // the characters between start and separator
  size_t FrameSize() const { return HeaderSize + PayloadSize; }
};

// Decides as soon as the bytes allow: a frame shorter than 8 bytes is taken
// once it is complete, and a frame whose tail is missing needs more bytes.
TTcpFrame ScanTcpFrame(std::string_view data);
// Bytes in front of the next $01 (all of them when there is none).
size_t TcpResyncSkip(std::string_view data);

// ---- TCP archive record: length byte L, then L bytes of report string.
struct TArchiveRecord {
  TFrameScan Status = TFrameScan::NeedMore;  // never Garbage
  size_t Length = 0;                         // L; valid once the length byte is there
  size_t RecordSize() const { return Length + 1; }
};
TArchiveRecord ScanArchiveRecord(std::string_view data);

// ---- Simulator frames: sync FB FB FB FB (values) or FB FB FB FC (message),
// report id (2 bytes, high first), count, then count doubles or count bytes.
inline constexpr uint32_t kDemoValuesSync = 0xFBFBFBFB;
inline constexpr uint32_t kDemoMessageSync = 0xFBFBFBFC;
inline constexpr uint8_t kDemoSyncByte = 0xFB;
inline constexpr uint8_t kDemoMessageByte = 0xFC;
inline constexpr size_t kDemoFrameHeader = 7;
inline constexpr size_t kDemoResyncWindow = 260;
// A report record holds 24 values; a larger count is a damaged frame.
inline constexpr uint8_t kDemoMaxValues = 24;

struct TDemoFrame {
  TFrameScan Status = TFrameScan::NeedMore;
  bool Values = false;  // values frame (else message frame)
  uint32_t Sync = 0;    // the four sync bytes, valid once they are there
  uint16_t ReportId = 0;
  uint8_t Count = 0;
  size_t Size = 0;  // whole frame
  std::string_view Payload;
};
// Garbage: a wrong sync, or a values frame of more than 24 values.
TDemoFrame ScanDemoFrame(std::string_view data);

// Search for the next frame start after a wrong sync. A start is a run of
// FB bytes that ends in a complete sync: FB FB FB FC, or four FB followed by
// a byte that is neither FB nor FC (a report id's high byte is below 0x80).
// Found: Drop bytes lie before it. Not found: Drop bytes can go, which keeps
// a run of FB at the end that may still become a sync (at most 4 bytes).
struct TDemoResync {
  bool Found = false;
  size_t Drop = 0;
};
TDemoResync FindDemoFrameStart(std::string_view data);

}  // namespace zrv
