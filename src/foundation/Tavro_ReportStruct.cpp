/*
 * Stores one report in a fixed 496-byte record, reads it back by kind and renders it as a report
 * line and a debug text. The data setters check their sizes first, then call Reset, then copy
 * bytes and set Length; a failed check ends in SetError, so the record becomes an Error record
 * instead of keeping half of the new data. The readers go by Kind and Length, and GetValueCount is
 * the bound for the unchecked DoubleAt, PhaseAt and Int32At. Both texts are built on first use and
 * kept in mutable members, so a field written directly after that does not show in them until a
 * setter clears them.
 */
#include "foundation/Tavro_ReportStruct.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "foundation/App_CommonTypes.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

constexpr int kPhaseSize = 16;
constexpr int kDoubleSize = 8;
constexpr int kInt32Size = 4;

// Only the low 16 bits are shown, so 0x12345 gives "2345".
std::string H4(uint32_t v) {
  return fmt::format("{:04X}", v & 0xFFFF);
}
std::string H8(uint32_t v) {
  return fmt::format("{:08X}", v);
}

// Zero means that the kind holds no values of fixed size; GetValueCount tests for it before it
// divides.
int ValueSize(TTavro_ReportKind kind) {
  switch (kind) {
    case TTavro_ReportKind::Phase:
      return kPhaseSize;
    case TTavro_ReportKind::Double:
      return kDoubleSize;
    case TTavro_ReportKind::Int32:
      return kInt32Size;
    default:
      return 0;
  }
}

// Message ids whose data is text in the report line.
bool IsLineTextId(uint16_t id) {
  // 0x7100 and the ids from 0x7FF0 up are printed as text too, but BuildReportLine tests for those
  // itself.
  switch (id) {
    case 0x7001:
    case 0x7022:
    case 0x7030:
    case 0x7902:
    case 0x7F23:
    case 0x7F40:
      return true;
    default:
      return false;
  }
}

// Message ids whose data is text in the debug text.
bool IsDebugTextId(uint16_t id) {
  // Asked only for data that is neither 2 nor 4 bytes long. 0x7902 is not listed, so the debug
  // text shows its data in hex while the report line shows text.
  switch (id) {
    case 0x7001:
    case 0x7022:
    case 0x7030:
    case 0x7F23:
    case 0x7F40:
    case 0x7100:
      return true;
    default:
      return id >= 0x7FF0;
  }
}

}  // namespace

std::string ReportKindToStr(uint8_t kind) {
  // The kind is the index, so the order must follow the enum values, and a new kind needs its text
  // at the same position.
  static constexpr const char* kTexts[] = {"None", "Error", "Message", "Phase", "Double", "Int32"};
  return kind < std::size(kTexts) ? kTexts[kind] : "";
}

std::string ReportKindToStr(TTavro_ReportKind kind) {
  return ReportKindToStr(static_cast<uint8_t>(kind));
}

// ---- Setters -------------------------------------------------------------------------

void TTavro_ReportStruct::Reset(TTavro_ReportKind kind) {
  // ReportId, Error, Ms, ArrivalUtcMs and the bytes in Data stay as they were. Length 0 is what
  // hides the old bytes, so a setter must write Length after its copy.
  Kind = kind;
  Length = 0;
  Decimals.fill(0);
  DebugText.clear();
  ReportLine.clear();
  ReportLineSeparator = '\0';
}

void TTavro_ReportStruct::Clear() {
  *this = TTavro_ReportStruct{};
}

void TTavro_ReportStruct::SetError(uint8_t code, std::string_view text) {
  // Declared outside the if because text may point into it until the memcpy below.
  std::string tooLong;
  // A text of 500 bytes is replaced by "Error text too long (500)", and the caller's code is
  // replaced with it.
  if (text.size() > static_cast<size_t>(kReportDataSize)) {
    tooLong = fmt::format("Error text too long ({})", text.size());
    text = tooLong;
    code = Tavro_Err_BadFormat;
  }
  Reset(TTavro_ReportKind::Error);
  Error = code;
  std::memcpy(Data.data(), text.data(), text.size());
  Length = static_cast<int32_t>(text.size());
}

void TTavro_ReportStruct::SetInvalidDataLen(int64_t len) {
  SetError(Tavro_Err_BadFormat, fmt::format("Invalid data len {}", len));
}

void TTavro_ReportStruct::SetMessage(uint16_t reportId, int32_t len, std::string_view data) {
  // The upper limit is tested first, so len 600 with only 10 bytes of data reports "Message too
  // long (600)" and not an invalid length.
  if (len > kReportDataSize) return SetError(Tavro_Err_BadFormat, fmt::format("Message too long ({})", len));
  if (len < 0 || static_cast<size_t>(len) > data.size()) return SetInvalidDataLen(len);
  Reset(TTavro_ReportKind::Message);
  ReportId = reportId;
  // An empty string_view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (len > 0) std::memcpy(Data.data(), data.data(), static_cast<size_t>(len));
  Length = len;
}

void TTavro_ReportStruct::SetMessage(uint16_t reportId, std::string_view data) {
  // The cap keeps the cast from turning a huge size negative. A capped size is still far above the
  // limit, so it ends as "Message too long".
  const int32_t len =
      data.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(data.size());
  SetMessage(reportId, len, data);
}

void TTavro_ReportStruct::SetTimestampReport(uint32_t value) {
  // The high byte goes first because GetDataDWord reads in that order; GetTimestamp then returns
  // the same value.
  SetMessage(0x7016, 4, IntToBEStr(value));
}

void TTavro_ReportStruct::SetDoubleBytes(uint16_t reportId, int32_t len, std::string_view data) {
  // A len of 20 fails because 20 % 8 is 4. A len of 496 passes and holds 62 doubles; the report
  // line prints them all, while GetDoubles returns the first 24.
  if (len < 0 || len > kReportDataSize || len % kDoubleSize != 0 || static_cast<size_t>(len) > data.size())
    return SetInvalidDataLen(len);
  Reset(TTavro_ReportKind::Double);
  ReportId = reportId;
  if (len > 0) std::memcpy(Data.data(), data.data(), static_cast<size_t>(len));
  Length = len;
}

void TTavro_ReportStruct::SetDoubles(uint16_t reportId, int count, const TReportDoubles& values) {
  // The product is taken in 64 bits so that an absurd count cannot overflow it; a count of 25
  // reports "Invalid data len 200".
  if (count < 0 || count > kReportChannels) return SetInvalidDataLen(int64_t{count} * kDoubleSize);
  Reset(TTavro_ReportKind::Double);
  ReportId = reportId;
  std::memcpy(Data.data(), values.data(), static_cast<size_t>(count) * kDoubleSize);
  Length = count * kDoubleSize;
}

void TTavro_ReportStruct::SetPhases(uint16_t reportId, int count, const TReportPhases& values) {
  if (count < 0 || count > kReportChannels) return SetInvalidDataLen(int64_t{count} * kPhaseSize);
  Reset(TTavro_ReportKind::Phase);
  ReportId = reportId;
  for (int i = 0; i < count; ++i) {
    // Copying the two halves one by one fixes the 16-byte layout that PhaseAt reads, independent
    // of padding or member order in TTavro_Phase. The full 24 phases take 384 bytes.
    std::memcpy(Data.data() + i * kPhaseSize, &values[i].Whole, 8);
    std::memcpy(Data.data() + i * kPhaseSize + 8, &values[i].Fraction, 8);
  }
  Length = count * kPhaseSize;
}

void TTavro_ReportStruct::SetInt32s(uint16_t reportId, int count, const TReportInt32s& values) {
  if (count < 0 || count > kReportInt32Count) return SetInvalidDataLen(int64_t{count} * kInt32Size);
  Reset(TTavro_ReportKind::Int32);
  ReportId = reportId;
  std::memcpy(Data.data(), values.data(), static_cast<size_t>(count) * kInt32Size);
  Length = count * kInt32Size;
}

void TTavro_ReportStruct::SetInt32sFrom64(uint16_t reportId, int count, const TReportWords64& values) {
  if (count < 0 || count > kReportChannels) return SetInvalidDataLen(int64_t{count} * 8);
  Reset(TTavro_ReportKind::Int32);
  ReportId = reportId;
  for (int i = 0; i < count; ++i) {
    // The word 0x1111111122222222 becomes the values 22222222 and 11111111, in that order. The
    // full 24 words fill 48 Int32 values.
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(values[i]));
    const auto high = static_cast<int32_t>(static_cast<uint32_t>(values[i] >> 32));
    std::memcpy(Data.data() + i * 8, &low, kInt32Size);
    std::memcpy(Data.data() + i * 8 + kInt32Size, &high, kInt32Size);
  }
  Length = count * 8;
}

void TTavro_ReportStruct::SetDecimals(const TReportDecimals& decimals) {
  // The data setters zero the decimals through Reset, so decimals set before SetPhases are lost.
  // The report line uses them for phases only.
  Decimals = decimals;
  DebugText.clear();
  ReportLine.clear();
}

void TTavro_ReportStruct::ClearDecimals() {
  SetDecimals(TReportDecimals{});
}

void TTavro_ReportStruct::SetMs(int64_t ms) {
  Ms = ms;
  DebugText.clear();
}

// ---- Getters -------------------------------------------------------------------------

std::string TTavro_ReportStruct::DataText() const {
  // Length is a public field: never trust it beyond the data area.
  const int32_t len = std::clamp(Length, 0, kReportDataSize);
  // The size is passed along, so zero bytes inside binary data are kept.
  return std::string(reinterpret_cast<const char*>(Data.data()), static_cast<size_t>(len));
}

int32_t TTavro_ReportStruct::GetReportId() const {
  // SetError leaves the old ReportId in place, so Kind must decide whether the id counts.
  switch (Kind) {
    case TTavro_ReportKind::Message:
    case TTavro_ReportKind::Phase:
    case TTavro_ReportKind::Double:
    case TTavro_ReportKind::Int32:
      return ReportId;
    default:
      return -1;
  }
}

uint8_t TTavro_ReportStruct::GetErrorCode() const {
  // Reset does not touch Error, so an old code can still be there in a record of another kind.
  return Kind == TTavro_ReportKind::Error ? Error : 0;
}

std::string TTavro_ReportStruct::GetErrorText() const {
  return Kind == TTavro_ReportKind::Error ? DataText() : std::string();
}

std::string TTavro_ReportStruct::GetDataString() const {
  return DataText();
}

uint16_t TTavro_ReportStruct::GetDataWord() const {
  // Two data bytes FF FF give 0xFFFF as well; a caller that must tell the cases apart has to look
  // at Length.
  if (Length < 2) return 0xFFFF;
  return static_cast<uint16_t>(Data[0] << 8 | Data[1]);
}

int64_t TTavro_ReportStruct::GetDataDWord() const {
  if (Length < 4) return -1;
  // The bytes are widened to unsigned before the shift, since a top byte of 0x80 or more would
  // otherwise reach the sign bit of an int. FF FF FF FF gives 4294967295, which leaves -1 free to
  // mean too short.
  return static_cast<int64_t>(uint32_t{Data[0]} << 24 | uint32_t{Data[1]} << 16 | uint32_t{Data[2]} << 8 |
                              Data[3]);
}

int64_t TTavro_ReportStruct::GetTimestamp() const {
  return ReportId == 0x7015 || ReportId == 0x7016 ? GetDataDWord() : -1;
}

int TTavro_ReportStruct::GetValueCount() const {
  const int size = ValueSize(Kind);
  // With Length 40 a Double record has 5 values and an Int32 record 10, but a Phase record has 0
  // because 40 % 16 is 8. The range test also keeps the indexed readers inside Data.
  if (size == 0 || Length < 0 || Length > kReportDataSize || Length % size != 0) return 0;
  return Length / size;
}

// The index is not checked; callers stay below GetValueCount. The memcpy is needed because a byte
// array need not be aligned for a double.
double TTavro_ReportStruct::DoubleAt(int index) const {
  double v;
  std::memcpy(&v, Data.data() + index * kDoubleSize, sizeof v);
  return v;
}

TTavro_Phase TTavro_ReportStruct::PhaseAt(int index) const {
  TTavro_Phase p;
  std::memcpy(&p.Whole, Data.data() + index * kPhaseSize, 8);
  std::memcpy(&p.Fraction, Data.data() + index * kPhaseSize + 8, 8);
  return p;
}

int32_t TTavro_ReportStruct::Int32At(int index) const {
  int32_t v;
  std::memcpy(&v, Data.data() + index * kInt32Size, sizeof v);
  return v;
}

TReportPhases TTavro_ReportStruct::GetPhases() const {
  TReportPhases out{};
  if (Kind != TTavro_ReportKind::Phase) return out;
  // Length alone allows up to 31 phases, more than the result array holds.
  const int n = std::min(GetValueCount(), kReportChannels);
  for (int i = 0; i < n; ++i) out[i] = PhaseAt(i);
  return out;
}

TReportDoubles TTavro_ReportStruct::GetDoubles() const {
  TReportDoubles out{};
  if (Kind != TTavro_ReportKind::Double) return out;
  const int n = std::min(GetValueCount(), kReportChannels);
  for (int i = 0; i < n; ++i) out[i] = DoubleAt(i);
  return out;
}

TReportInt32s TTavro_ReportStruct::GetInt32s() const {
  TReportInt32s out{};
  if (Kind != TTavro_ReportKind::Int32) return out;
  const int n = std::min(GetValueCount(), kReportInt32Count);
  for (int i = 0; i < n; ++i) out[i] = Int32At(i);
  return out;
}

std::string TTavro_ReportStruct::GetMessageText() const {
  if (Kind != TTavro_ReportKind::Message) return {};
  std::string text = H4(ReportId);
  // The separator depends on the id: 0x7001 has its text directly after the id, 0x7100 gives
  // "7100:text", 0x7030 gives "7030; text" and 0x7F23 gives "7F23: text".
  if (ReportId == 0x7001) {
  } else if (ReportId == 0x7100) {
    text += ":";
  } else if (ReportId < 0x7F00) {
    text += "; ";
  } else {
    text += ": ";
  }
  return text + DataText();
}

std::string TTavro_ReportStruct::DoublesToText() const {
  if (Kind != TTavro_ReportKind::Double) return {};
  std::string text;
  const TFormatSettings fs = DefaultFormatSettings();
  // The semicolon follows the last value too, unlike in the report line.
  for (int i = 0; i < GetValueCount(); ++i) text += FormatFixed(DoubleAt(i), 14, 3, fs) + ";";
  return text;
}

// ---- Texts -----------------------------------------------------------------------------

std::string TTavro_ReportStruct::ToReportLine(const TFormatSettings& fs) const {
  // The cache holds the line of one decimal separator; a caller with another
  // separator gets a line of its own.
  if (!ReportLine.empty() && ReportLineSeparator == fs.DecimalSeparator) return ReportLine;
  // An empty result does not count as cached, so a None record is built anew on each call. The
  // const method writes members here, so two threads must not share a record.
  ReportLine = BuildReportLine(fs);
  ReportLineSeparator = fs.DecimalSeparator;
  return ReportLine;
}

std::string TTavro_ReportStruct::BuildReportLine(const TFormatSettings& fs) const {
  if (Kind == TTavro_ReportKind::Error) return "ERROR " + TavroResultToStr(Error) + ": " + DataText();
  if (GetReportId() < 0) return {};
  std::string line = H4(ReportId);
  const int count = GetValueCount();
  // The first semicolon is written even when there are no values: an empty record with id 0x7900
  // gives "7900;".
  auto joinValues = [&line, count](auto&& valueText) {
    line += ";";
    for (int i = 0; i < count; ++i) {
      if (i > 0) line += ";";
      line += valueText(i);
    }
  };
  switch (Kind) {
    case TTavro_ReportKind::Message: {
      if (ReportId != 0x7001) line += "; ";
      // Data of another length leaves w at 0, which the timestamp branch then prints.
      const int64_t w = Length == 2 ? int64_t{GetDataWord()} : Length == 4 ? GetDataDWord() : 0;
      const auto w32 = static_cast<uint32_t>(w);
      // The id is tested before the length, so a 0x7030 message with the two bytes "OK" prints as
      // OK and not as 4F4B.
      if (IsLineTextId(ReportId)) {
        line += DataText();
      } else if (ReportId == 0x7015 || ReportId == 0x7016) {
        // Printed as signed: FFFFFFFF shows as -1, although GetTimestamp returns 4294967295 for
        // it.
        line += fmt::format("{}", static_cast<int32_t>(w32));
      } else if (ReportId == 0x7020) {
        line += Length == 2 ? "$" + H4(w32) : DataText();
      } else if (ReportId == 0x7100 || ReportId >= 0x7FF0) {
        line += DataText();
      } else if (Length == 2) {
        line += H4(w32);
      } else if (Length == 4) {
        line += H8(w32);
      } else {
        line += StrToHex(DataText());
      }
      break;
    }
    case TTavro_ReportKind::Phase:
      // A Phase record whose fields were filled directly can count more than 24 values, so the
      // index is checked before Decimals is read.
      joinValues([&](int i) { return FormatPhase(PhaseAt(i), i < kReportChannels ? Decimals[i] : 0, fs); });
      break;
    case TTavro_ReportKind::Double:
      joinValues([&](int i) {
        const double v = DoubleAt(i);
        if (ReportId == 0x7900) return FormatFixed(v, 13, 2, fs);
        if (ReportId == 0x7901) return FormatFixed(v, 14, 3, fs);
        // Ids other than 0x7900 and 0x7901 are scaled down by 1000 and get 11 decimals, so 5000000
        // prints as 5000.00000000000, padded to width 26.
        return FormatFixed(v / 1000.0, 26, 11, fs);
      });
      break;
    case TTavro_ReportKind::Int32:
      joinValues([&](int i) { return H8(static_cast<uint32_t>(Int32At(i))); });
      break;
    default:
      break;
  }
  return line;
}

std::string TTavro_ReportStruct::ToDebugText() const {
  // SetMs clears this text because the milliseconds are part of it.
  if (DebugText.empty()) DebugText = BuildDebugText();
  return DebugText;
}

std::string TTavro_ReportStruct::BuildDebugText() const {
  if (Kind == TTavro_ReportKind::Error) return "Error " + TavroResultToStr(Error) + ": " + DataText();
  if (GetReportId() < 0) return {};
  std::string text = fmt::format("{} ms={} header=0x{} len={}", ReportKindToStr(Kind),
                                 IntToGroupedStr(Ms, '.'), H4(ReportId), Length);
  const int count = GetValueCount();
  switch (Kind) {
    case TTavro_ReportKind::Message:
      // Here the length goes before the id, the reverse of the report line: the text "OK" shows as
      // 0x4F4B.
      if (Length == 2) {
        text += " 0x" + H4(GetDataWord());
      } else if (Length == 4) {
        text += " 0x" + H8(static_cast<uint32_t>(GetDataDWord()));
      } else {
        text += " " + (IsDebugTextId(ReportId) ? DataText() : StrToHex(DataText()));
      }
      break;
    case TTavro_ReportKind::Phase:
      text += " Phases: ";
      for (int i = 0; i < count; ++i) text += " " + PhaseToStr(PhaseAt(i));
      break;
    case TTavro_ReportKind::Double:
      text += " Doubles:";
      // The doubles are shown as stored, without the division by 1000 of the report line.
      for (int i = 0; i < count; ++i) text += " " + FloatToStrGeneral(DoubleAt(i));
      break;
    case TTavro_ReportKind::Int32:
      text += " Int32:  ";
      for (int i = 0; i < count; ++i) text += " " + H8(static_cast<uint32_t>(Int32At(i)));
      break;
    default:
      break;
  }
  return text;
}

}  // namespace zrv
