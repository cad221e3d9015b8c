// Helpers shared by the report decoder files only (not part of the unit's
// interface): byte reads, hexadecimal and value texts, logging and the
// per-generation dispatch of a payload by mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/Tavro_ReportDecoders.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
struct TTavro_Phase;
}

namespace zrv::decoders_detail {

inline constexpr const char* kResetChecks = " -> reset data/timestamp checks";

// The three columns of the message-report table.
enum class TColumn : uint8_t { Coldfire, ESP, Demo };

inline uint8_t Byte(std::string_view d, size_t i) {
  return static_cast<uint8_t>(d[i]);
}
// Big-endian 16-bit word of bytes i, i + 1 (caller checks the length).
inline uint32_t W16(std::string_view d, size_t i) {
  return (uint32_t{Byte(d, i)} << 8) | Byte(d, i + 1);
}
inline uint32_t LE16(std::string_view d, size_t i) {
  return Byte(d, i) | (uint32_t{Byte(d, i + 1)} << 8);
}
double LEDouble(std::string_view d, size_t i);

// Upper-case hexadecimal, at least `digits` digits.
std::string Hex(uint64_t value, int digits);
void AppendHex(std::string& out, uint64_t value, int digits);
inline std::string H4(uint32_t value) {
  return Hex(value, 4);
}

// The payload trimmed of blanks and control characters at both ends.
std::string_view TrimText(std::string_view text);

// Digits of |fraction| (below 1) rounded to `decimals` places as the fixed
// format writes them, without "0."; returns 1 when rounding reached a whole
// unit (the digits are then all zero and the caller carries into the whole part).
int FractionDigits(double fraction, int decimals, std::string& digits);
// Appends whole + sep + fraction right-aligned in `width`. A text longer than
// maxLen loses fraction digits from the right, never digits of the whole part
// (a whole part that alone is too long makes the field wider).
void AppendField(std::string& out, std::string_view whole, char sep, std::string_view fraction, size_t maxLen,
                 size_t width);
// Fixed text of a value with '.' as separator ("%<width>.<decimals>f").
std::string Fixed(double value, int width, int decimals);
// General number text for log lines.
std::string NumberText(double value);

// Interval index i of a header word (14 * bit 1 + rate index); false when the
// interval tables have no entry for it.
bool IntervalIndex(uint32_t header, size_t& index);

// Logging through the source's logger; texts are complete lines.
void Info(IDecoderSource& source, const std::string& text);
void Error(IDecoderSource& source, const std::string& text);

// Error reports of the line path. They replace the whole line and make the
// report a 0x7FF0 report.
void ShortHeaderLine(std::string& line, IDecoderSource& source, const char* where, size_t length);
void ShortPayloadLine(std::string& line, IDecoderSource& source, const char* where, uint32_t header,
                      size_t length);
void UnsupportedIntervalLine(std::string& line, IDecoderSource& source, uint32_t header);

// Whole line of a payload by the mode of its header word, for the Coldfire
// (7-byte) and ESP (8-byte) generations.
void ColdfireDataToLine(std::string& line, IDecoderSource& source, uint32_t header, std::string_view payload);
void ESPDataToLine(std::string& line, IDecoderSource& source, uint32_t header, std::string_view payload);
// Whole line of a message report (mode 7) by the table's column.
void MessageToLine(std::string& line, IDecoderSource& source, uint32_t header, std::string_view payload,
                   TColumn column);
// VKP values of report 0x7900 on the line path: 7-byte items, or 8-byte items
// of which 7 are read in the ESP column.
void VKPToLine(std::string& line, IDecoderSource& source, uint32_t header, std::string_view payload,
               TColumn column);

// The ESP phase of channel k (0-based) from its 8 raw bytes, restored and
// unwrapped; the whole part includes the wrap count. The logs name
// ReadESPPhase or, on the record path, ProcessESPreport; a negative value is
// kept on the line path and replaced by 0 on the record path.
struct TESPPhase {
  int64_t Whole = 0;
  double Fraction = 0.0;
};
TESPPhase DecodeESPPhase(IDecoderSource& source, int k, std::string_view raw, bool recordPath);

// PhaseMake(whole, fraction); false (and phase untouched) when the sum cannot
// be held: a fraction that is no finite number, or a whole part that would
// leave the 64-bit range.
bool SafePhaseMake(int64_t whole, double fraction, TTavro_Phase& phase);

}  // namespace zrv::decoders_detail
