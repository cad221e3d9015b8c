// One report of a device as a record (kind, error code, report id, length,
// device ms, up to 496 data bytes) and as a report line: the report id in
// hexadecimal, a semicolon and the values. A record is a value: filled by one
// setter, read any number of times, copied through queues; it belongs to the
// thread that holds it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/Format.h"
#include "foundation/Tavro_Phase.h"

namespace zrv {

enum class TTavro_ReportKind : uint8_t { None = 0, Error = 1, Message = 2, Phase = 3, Double = 4, Int32 = 5 };

// "None", "Error", "Message", "Phase", "Double", "Int32"; other values "".
std::string ReportKindToStr(uint8_t kind);
std::string ReportKindToStr(TTavro_ReportKind kind);

inline constexpr int32_t kReportDataSize = 496;
inline constexpr int kReportChannels = 24;
inline constexpr int kReportInt32Count = 48;

using TReportPhases = std::array<TTavro_Phase, kReportChannels>;
using TReportDoubles = std::array<double, kReportChannels>;
using TReportInt32s = std::array<int32_t, kReportInt32Count>;
using TReportWords64 = std::array<uint64_t, kReportChannels>;
using TReportDecimals = std::array<uint8_t, kReportChannels>;

// Values in Data are in host byte order (phases as 8 bytes Whole, 8 bytes
// Fraction); numbers inside Message and Error data are big-endian.
struct TTavro_ReportStruct {
  TTavro_ReportKind Kind = TTavro_ReportKind::None;
  uint8_t Error = 0;  // Tavro_Result of an Error record
  uint16_t ReportId = 0;
  int32_t Length = 0;  // valid bytes in Data, never above 496
  int64_t Ms = 0;      // device time
  // When the report was read from its device: UTC ms (TDateTime days x
  // 86400000) of the read that completed its bytes; NaN: not stamped. Kept
  // by the setters like Ms; never part of a report line or a file.
  double ArrivalUtcMs = std::numeric_limits<double>::quiet_NaN();
  std::array<uint8_t, kReportDataSize> Data{};
  TReportDecimals Decimals{};  // per channel of a Phase record; 0 when not set
  // Caches of ToDebugText and ToReportLine; empty: not built yet. The line
  // remembers the decimal separator it was built with.
  mutable std::string DebugText;
  mutable std::string ReportLine;
  mutable char ReportLineSeparator = '\0';

  // ---- Setters: each sets Kind, the fields named and Length, copies the data
  // and clears both caches and the decimals. Data that does not fit turns the
  // record into an Error record with code 4 (Tavro_Err_BadFormat).
  void Clear();
  // A text above 496 bytes becomes "Error text too long (<n>)" with code 4.
  // ReportId is left as it was.
  void SetError(uint8_t code, std::string_view text);
  // len bytes of data; len above 496: "Message too long (<len>)"; a negative
  // len or one beyond data: "Invalid data len <len>".
  void SetMessage(uint16_t reportId, int32_t len, std::string_view data);
  void SetMessage(uint16_t reportId, std::string_view data);
  // 0x7016 with the value as 4 bytes, big-endian.
  void SetTimestampReport(uint32_t value);
  // Raw doubles (8 bytes each, host order); a len above 496, not a multiple
  // of 8 or beyond data: "Invalid data len <len>".
  void SetDoubleBytes(uint16_t reportId, int32_t len, std::string_view data);
  // Counts outside 0..24 (0..48 for SetInt32s): "Invalid data len <count x size>".
  void SetDoubles(uint16_t reportId, int count, const TReportDoubles& values);
  void SetPhases(uint16_t reportId, int count, const TReportPhases& values);
  void SetInt32s(uint16_t reportId, int count, const TReportInt32s& values);
  // 2 x count Int32 values, the low half of each word first.
  void SetInt32sFrom64(uint16_t reportId, int count, const TReportWords64& values);
  void SetDecimals(const TReportDecimals& decimals);  // after SetPhases
  void ClearDecimals();
  // Clears only the debug text (the report line holds no ms).
  void SetMs(int64_t ms);

  // ---- Getters
  TTavro_ReportKind GetKind() const { return Kind; }
  int64_t GetMs() const { return Ms; }
  // ReportId for Message, Phase, Double and Int32; -1 for None and Error.
  int32_t GetReportId() const;
  // Error and its text for an Error record, else 0 and "".
  uint8_t GetErrorCode() const;
  std::string GetErrorText() const;
  std::string GetDataString() const;
  // Bytes 0-1 big-endian; 0xFFFF when Length is below 2.
  uint16_t GetDataWord() const;
  // Bytes 0-3 big-endian (0..0xFFFFFFFF); -1 when Length is below 4.
  int64_t GetDataDWord() const;
  // GetDataDWord for 0x7015 and 0x7016, else -1.
  int64_t GetTimestamp() const;
  // Length / value size (16, 8, 4) when exact, else 0; 0 for None, Error, Message.
  int GetValueCount() const;
  // At most 24 phases, 24 doubles or 48 Int32 values; the rest zero.
  TReportPhases GetPhases() const;
  TReportDoubles GetDoubles() const;
  TReportInt32s GetInt32s() const;
  TReportDecimals GetDecimals() const { return Decimals; }
  // A Message record as text ("7001VERSION ..", "7F23: text"); "" otherwise.
  std::string GetMessageText() const;
  // "%14.3f;" of every value of a Double record (default format settings).
  std::string DoublesToText() const;

  std::string ToDebugText() const;
  // The report line in the number format of fs, built once per separator.
  std::string ToReportLine(const TFormatSettings& fs) const;
  std::string GetReportLine(TFormatSettings fs) const { return ToReportLine(fs); }

 private:
  void Reset(TTavro_ReportKind kind);
  void SetInvalidDataLen(int64_t len);
  std::string DataText() const;
  double DoubleAt(int index) const;
  TTavro_Phase PhaseAt(int index) const;
  int32_t Int32At(int index) const;
  std::string BuildReportLine(const TFormatSettings& fs) const;
  std::string BuildDebugText() const;
};

}  // namespace zrv
