// The QMJ2 frame of ESP counters: a 16-byte little-endian header ("QMJ2",
// type, value count, id, counter, info) followed by up to 24 values of
// 8 bytes. The record holds one frame as it travels, so it can be copied
// byte for byte between a stream and the record; it has no heap data.
//
// Every value count taken from a frame is bounded by MaxValues before any
// value byte is touched: a record whose header claims more (after a failed
// ReadFrom) never reads past its own storage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrv {

struct TTavro_TransmitReport {
  static constexpr std::size_t MaxValues = 24;
  static constexpr uint8_t EmptyType = 0xFF;

  std::array<uint8_t, 4> Magic{};
  uint8_t Type = EmptyType;
  uint8_t ValueCount = 0;
  uint16_t Id = 0;
  uint32_t Counter = 0;
  uint32_t Info = 0;
  std::array<uint8_t, 8 * MaxValues> Values{};

  static constexpr int HeaderSize() { return 16; }
  static constexpr int MaxSize() { return 16 + 8 * static_cast<int>(MaxValues); }

  void Clear();
  bool IsEmpty() const { return Type == EmptyType; }

  // Parses a frame from the start of Data. False when Data is shorter than
  // the header, the magic is wrong or ValueCount exceeds 24; unless
  // HeaderOnly, the values must follow in Data too. Values not read are 0.
  bool ReadFrom(std::string_view Data, bool HeaderOnly);

  bool HasValidMagic() const;
  std::string GetMagic() const;
  // Data holds at least 16 bytes and a magic starts at its ninth byte.
  static bool HasSecondMagic(std::string_view Data);
  // 1-based index of the first value that begins with the magic; 0 if none.
  int MagicValueIndex() const;
  // 1-based position of the next magic in Data after its first byte; 0 if
  // none. The magic cannot overlap itself, so for Data that starts with a
  // magic this is the next one after those four bytes.
  static int NextMagicPos(std::string_view Data);
  // Length of the longest start of a magic (at most 3 bytes) that ends Data:
  // bytes a stream reader keeps, as the next read may complete the magic.
  static std::size_t MagicTailSize(std::string_view Data);

  // Value count bounded to 24, and the sizes derived from it.
  int GetValueCount() const;
  int GetDataSize() const { return 8 * GetValueCount(); }
  int GetSize() const { return HeaderSize() + GetDataSize(); }
  // Value i (0-based, below GetValueCount), little-endian; 0 outside.
  uint64_t GetValue(int i) const;

  // The frame as GetSize() bytes; empty for an empty record.
  std::string ToBytes() const;

  uint32_t GetBufferPtr() const { return Info & 0x3FFFF; }
  uint32_t NextBufferPtr() const;
  uint32_t GetBufferPtr17() const { return Info & 0x1FFFF; }
  uint32_t NextBufferPtr17() const;
  int GetUserID() const { return static_cast<int>((Info >> 20) & 0x0F) + 1; }
  int GetScrambler(bool NewFormat) const;
  int GetFlagBits() const { return static_cast<int>((Counter >> 2) & 3); }
  uint8_t GetCheckSumByte() const { return static_cast<uint8_t>(Info >> 24); }

  bool IsMeasurement() const { return Type < 0x70; }
  bool IsMessage() const { return Type == 'p'; }
  bool IsResponseQ() const { return Type == 'q'; }
  bool IsResponse() const { return Type == 'q' || Type == 'v'; }
  bool IsTimestamp() const { return Type == 'r'; }
  bool IsStatus() const { return Type == 's'; }
  bool Is7100Values() const { return Type == 't'; }
  bool Is7900Data() const { return Type == 'w'; }
  bool IsNvs() const { return Type == 'x'; }
  bool IsJtagResponse() const { return Type == 'y'; }
  bool IsDummy() const { return Type == 'z'; }
  bool Is7EFFValues() const { return Type == '}'; }
  bool IsDebug() const { return Type == '~'; }

  bool IsHeader() const { return IsStatus() && Id < 240; }
  bool IsStatus251() const { return IsStatus() && Id == 251; }
  bool IsTransmitOverflow() const { return IsStatus() && Id == 252; }
  bool IsStatus253() const { return IsStatus() && Id == 253; }
  bool IsTooManyUsers() const { return IsStatus() && Id == 254; }
  bool IsBufferCleared() const { return IsStatus() && Id == 255; }
  bool IsNvsBlock() const { return IsNvs() && (Id & 0xFF) == 'b'; }
  bool IsHardFeature() const { return IsNvs() && (Id & 0xFF) == 'i' && (Id >> 8) == 5; }

  int GetMessageId() const { return IsMessage() ? Id : 0; }
  int GetNvsIndex() const { return IsNvs() ? (Id >> 8) : -1; }
  int GetNvsKind() const { return IsNvs() ? (Id & 0xFF) : -1; }
  int GetNvsBlockIndex() const { return IsNvsBlock() ? (Id >> 8) : -1; }
  int GetIntervalMs() const;
  int GetReportIdWord(bool NewFormat) const;

  // The payload: empty for measurements and "w" frames, the raw value bytes
  // for "v" and "}", else the length-prefixed text cut to the bytes present.
  std::string GetPayloadText() const;
  std::string GetPayloadAnsi() const { return GetPayloadText(); }

  // The classic report bytes the report device decodes.
  std::string ToReportBytes(bool NewFormat) const;

  // 0x70 0x16 and Time big-endian: the classic time-stamp report.
  static std::array<uint8_t, 6> MakeTimestampReport(uint32_t Time);
  static std::string TimestampReportText(uint32_t Time);

  // Builders of the frames readers inject into the stream. The text is cut
  // to the 191 bytes a frame can carry.
  void SetMessage7030(std::string_view Text);
  void SetMessage7F21(std::string_view Text);

  // Empty when the byte sum is 0 modulo 256, else the stored and the summed byte.
  std::string CheckSumText() const;
  std::string HeaderToText(bool NewFormat) const;
  std::string ValuesToText() const;
  std::string ToText(bool NewFormat) const;
  std::string ToHexDump() const;
};

}  // namespace zrv
