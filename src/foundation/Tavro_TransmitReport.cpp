/*
 * Decodes binary frames, made of a marker, little-endian header fields and up to MaxValues values
 * of 8 bytes, and turns them into classic reports or readable text. ReadFrom fills the fields, and
 * the other methods work on them, so its result must be checked first. ToReportBytes picks a
 * two-byte report id, high byte first, from the kind of frame and appends raw values or text. The
 * static marker searches work on raw received bytes, while SetMessage7030 and SetMessage7F21 go
 * the other way and build a message frame from a text.
 */
#include "foundation/Tavro_TransmitReport.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

constexpr std::string_view kMagic = "QMJ2";

// Milliseconds of the interval codes 0..15 of a measurement type.
constexpr int kIntervalMs[16] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 0, 0};

// The longest text a built message frame carries: length byte + text = 24 values.
constexpr std::size_t kMaxMessageText = 191;

// The low byte goes first: 0x1234 with 2 bytes appends 34 12. More than 4 bytes is not allowed, as
// the shift would reach the width of v.
void PutLE(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutByte(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
}

void AppendHex(std::string& out, const uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0x0F]);
  }
}

std::string BytesToHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  AppendHex(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return out;
}

}  // namespace

void TTavro_TransmitReport::Clear() {
  // Id, Counter, Info and Values keep their old contents; with ValueCount 0 the getters no longer
  // reach the values.
  Magic.fill(0);
  Type = EmptyType;
  ValueCount = 0;
}

bool TTavro_TransmitReport::ReadFrom(std::string_view Data, bool HeaderOnly) {
  // Data shorter than a header leaves the record untouched. The later failures come after the
  // fields have been overwritten, so the record must not be used after false.
  if (Data.size() < static_cast<std::size_t>(HeaderSize())) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(Data.data());
  std::memcpy(Magic.data(), p, 4);
  Type = p[4];
  ValueCount = p[5];
  Id = ReadLE16(p + 6);
  Counter = ReadLE32(p + 8);
  Info = ReadLE32(p + 12);
  // Zeroed before the checks, so that no values of an earlier frame remain after a failure or a
  // header-only read.
  Values.fill(0);
  // The count byte can be as high as 255; this limit keeps the copy below inside Values.
  if (!HasValidMagic() || ValueCount > MaxValues) return false;
  if (HeaderOnly) return true;
  // A count of 3 needs 24 bytes after the header. Bytes beyond that are ignored, so Data may hold
  // more than one frame.
  const std::size_t dataSize = 8u * ValueCount;
  if (Data.size() < HeaderSize() + dataSize) return false;
  std::memcpy(Values.data(), p + HeaderSize(), dataSize);
  return true;
}

bool TTavro_TransmitReport::HasValidMagic() const {
  return std::memcmp(Magic.data(), kMagic.data(), kMagic.size()) == 0;
}

std::string TTavro_TransmitReport::GetMagic() const {
  return std::string(reinterpret_cast<const char*>(Magic.data()), Magic.size());
}

bool TTavro_TransmitReport::HasSecondMagic(std::string_view Data) {
  // Bytes 8 to 11 are the place from which ReadFrom takes Counter. The size test also keeps substr
  // from throwing on short data.
  return Data.size() >= 16 && Data.substr(8, 4) == kMagic;
}

int TTavro_TransmitReport::MagicValueIndex() const {
  // Only the start of each 8-byte value is compared, so a marker at another offset is not found.
  // The result counts from 1, and 0 means none.
  for (int i = 0; i < GetValueCount(); ++i) {
    if (std::memcmp(Values.data() + 8 * i, kMagic.data(), kMagic.size()) == 0) return i + 1;
  }
  return 0;
}

int TTavro_TransmitReport::NextMagicPos(std::string_view Data) {
  if (Data.size() < kMagic.size()) return 0;
  // The search begins at offset 1 to pass over a marker at the very front. The result counts from
  // 1, so a marker at offset 5 returns 6 and 0 means none.
  const auto pos = Data.find(kMagic, 1);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

std::size_t TTavro_TransmitReport::MagicTailSize(std::string_view Data) {
  // Finds how many bytes at the end could begin a marker that continues in later data, longest
  // first: an end of "QMJ" gives 3, an end of "Q" gives 1. A complete marker at the end gives 0.
  for (std::size_t keep = std::min(kMagic.size() - 1, Data.size()); keep > 0; --keep) {
    if (Data.substr(Data.size() - keep) == kMagic.substr(0, keep)) return keep;
  }
  return 0;
}

int TTavro_TransmitReport::GetValueCount() const {
  // ValueCount is a plain byte that can be set to anything, so loops over Values use this limited
  // count.
  return static_cast<int>(std::min<std::size_t>(ValueCount, MaxValues));
}

uint64_t TTavro_TransmitReport::GetValue(int i) const {
  if (i < 0 || i >= GetValueCount()) return 0;
  uint64_t v = 0;
  // Going from byte 7 down makes the first byte the lowest on any host. An index out of range
  // returns 0, the same as a stored zero.
  for (int b = 7; b >= 0; --b) v = (v << 8) | Values[8 * i + b];
  return v;
}

namespace {

// The record's bytes, whatever its type.
std::string Serialize(const TTavro_TransmitReport& r) {
  // Order and widths must mirror ReadFrom, or written frames cannot be read back.
  std::string s;
  s.reserve(r.GetSize());
  s.append(reinterpret_cast<const char*>(r.Magic.data()), r.Magic.size());
  PutByte(s, r.Type);
  PutByte(s, r.ValueCount);
  PutLE(s, r.Id, 2);
  PutLE(s, r.Counter, 4);
  PutLE(s, r.Info, 4);
  s.append(reinterpret_cast<const char*>(r.Values.data()), r.GetDataSize());
  return s;
}

}  // namespace

std::string TTavro_TransmitReport::ToBytes() const {
  return IsEmpty() ? std::string() : Serialize(*this);
}

uint32_t TTavro_TransmitReport::NextBufferPtr() const {
  // The pointer moves by 2 for each 8 bytes, and the 2 added to the count stands for the 16 header
  // bytes. A frame of 3 values moves it by 10, and 0x3FFFE wraps to 0x00008.
  return (GetBufferPtr() + 2u * (GetValueCount() + 2)) & 0x3FFFF;
}

uint32_t TTavro_TransmitReport::NextBufferPtr17() const {
  return (GetBufferPtr17() + 2u * (GetValueCount() + 2)) & 0x1FFFF;
}

int TTavro_TransmitReport::GetScrambler(bool NewFormat) const {
  // The new format has the two bits at the bottom of Counter, the other one in bits 18 and 19 of
  // Info: 0x00080000 there gives 2.
  return NewFormat ? static_cast<int>(Counter & 3) : static_cast<int>((Info >> 18) & 3);
}

int TTavro_TransmitReport::GetIntervalMs() const {
  // The low four bits of Type select the entry: code 3 gives 10 ms, codes 14 and 15 give 0.
  return IsMeasurement() ? kIntervalMs[Type & 0x0F] : -1;
}

int TTavro_TransmitReport::GetReportIdWord(bool NewFormat) const {
  if (!IsMeasurement()) return 0xFFFF;
  // Type 0x12 with scrambler 2 gives 0x1220; in the new format a flag value of 1 adds 0x40 and
  // makes it 0x1260.
  int word = Type * 256 + GetScrambler(NewFormat) * 16;
  if (NewFormat) word += GetFlagBits() * 64;
  return word;
}

std::string TTavro_TransmitReport::GetPayloadText() const {
  if (IsMeasurement() || Is7900Data()) return {};
  const auto* data = reinterpret_cast<const char*>(Values.data());
  const std::size_t size = GetDataSize();
  // These frames have no length byte, so the whole value area is returned, padding included.
  if (Type == 'v' || Is7EFFValues()) return std::string(data, size);
  if (size == 0) return {};
  // The first byte is the text length. It is limited to the bytes present: a length of 200 in a
  // single value returns 7 characters.
  const std::size_t len = std::min<std::size_t>(Values[0], size - 1);
  return std::string(data + 1, len);
}

std::string TTavro_TransmitReport::ToReportBytes(bool NewFormat) const {
  std::string r;
  // The classic report id, high byte first.
  const auto id = [&](unsigned high, unsigned low) {
    PutByte(r, high);
    PutByte(r, low);
  };
  const auto idWordLow = [&] { return GetScrambler(NewFormat) * 16 + (NewFormat ? GetFlagBits() * 64 : 0); };
  const auto values = [&] { r.append(reinterpret_cast<const char*>(Values.data()), GetDataSize()); };
  if (IsMeasurement()) {
    id(Type, idWordLow());
    values();
  } else if (Is7900Data()) {
    id(0x79, 0x00);
    values();
  } else if (IsTimestamp()) {
    r = TimestampReportText(Counter);
  } else if (IsMessage()) {
    id(Id >> 8, Id);
    r += GetPayloadText();
  } else if (IsNvsBlock()) {
    const int index = GetNvsBlockIndex();
    // Block 0 becomes 0x7901 and blocks 1 to 4 become 0x7902. Another index adds nothing, so the
    // caller gets an empty string.
    if (index == 0) {
      id(0x79, 0x01);
      r += GetPayloadText();
    } else if (index >= 1 && index <= 4) {
      id(0x79, 0x02);
      r += GetPayloadText();
    }
  } else if (IsHardFeature()) {
    id(0x70, 0x19);
    r += GetPayloadText();
  } else if (IsHeader()) {
    id(0x70, 0x20);
    // The data is itself a two-byte word, high byte first: the low byte of Id, then the scrambler
    // and flag bits.
    id(Id, idWordLow());
  } else if (Is7100Values()) {
    id('q', 0x00);
    // Only the low 32 bits of each value are printed.
    for (int i = 0; i < GetValueCount(); ++i) r += fmt::format(" {:08X}", static_cast<uint32_t>(GetValue(i)));
  } else if (IsBufferCleared()) {
    id(0x70, 0x22);
  } else if (IsTooManyUsers()) {
    id(0x7F, 0xFA);
    r += "Too many users";
  } else if (IsStatus253()) {
    id(0x7E, 0xFE);
  } else if (IsStatus251()) {
    id(0x7E, 0xFD);
  } else if (IsTransmitOverflow()) {
    id(0x7F, 0xF2);
    r += "Transmit Buffer Overflow";
  } else if (Is7EFFValues()) {
    id(0x7E, 0xFF);
    for (int i = 0; i < GetValueCount(); ++i) {
      const uint64_t v = GetValue(i);
      // The low half comes first, the same order as in ToHexDump.
      r += fmt::format(";{:08X};{:08X}", static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
    }
  } else {
    // A frame that matches no test above is passed on whole as hex under 0x7F20, without the 4
    // marker bytes.
    id(0x7F, 0x20);
    r += BytesToHex(std::string_view(Serialize(*this)).substr(4));
  }
  return r;
}

std::array<uint8_t, 6> TTavro_TransmitReport::MakeTimestampReport(uint32_t Time) {
  return {0x70,
          0x16,
          static_cast<uint8_t>(Time >> 24),
          static_cast<uint8_t>(Time >> 16),
          static_cast<uint8_t>(Time >> 8),
          static_cast<uint8_t>(Time)};
}

std::string TTavro_TransmitReport::TimestampReportText(uint32_t Time) {
  const auto bytes = MakeTimestampReport(Time);
  // The size is given explicitly because the time bytes may be zero.
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

namespace {

void SetMessage(TTavro_TransmitReport& r, uint16_t id, std::string_view text) {
  text = text.substr(0, std::min(text.size(), kMaxMessageText));
  std::memcpy(r.Magic.data(), kMagic.data(), kMagic.size());
  r.Type = 'p';
  // Length byte plus text, rounded up to whole values: 5 characters take 8 bytes, 8 characters
  // take 16. The cut above keeps the result within 24 values.
  const std::size_t payload = (1 + text.size() + 7) / 8 * 8;
  r.ValueCount = static_cast<uint8_t>(payload / 8);
  r.Id = id;
  r.Counter = 0;
  r.Info = 0;
  r.Values.fill(0);
  r.Values[0] = static_cast<uint8_t>(text.size());
  std::memcpy(r.Values.data() + 1, text.data(), text.size());
}

}  // namespace

void TTavro_TransmitReport::SetMessage7030(std::string_view Text) {
  SetMessage(*this, 0x7030, Text);
}

void TTavro_TransmitReport::SetMessage7F21(std::string_view Text) {
  // The prefix counts toward the limit of 191, so 185 characters of Text remain.
  SetMessage(*this, 0x7F21, "7F21: " + std::string(Text));
}

std::string TTavro_TransmitReport::CheckSumText() const {
  unsigned sum = 0;
  // The cast stops bytes from 0x80 up from being added as negative numbers where char is signed. A
  // sum whose low byte is 0 gives an empty text, and so does an empty frame.
  for (char c : ToBytes()) sum += static_cast<uint8_t>(c);
  sum &= 0xFF;
  if (sum == 0) return {};
  return fmt::format("CheckSum: {:02X} Sum: {:02X}", GetCheckSumByte(), sum);
}

std::string TTavro_TransmitReport::HeaderToText(bool NewFormat) const {
  std::string s = fmt::format("Magic: {} Type: 0x{:02X} ValueCount: {}", GetMagic(), Type, ValueCount);
  if (IsMessage()) {
    s += fmt::format(" Message: 0x{:04X}", Id);
  } else if (IsHeader()) {
    s += fmt::format(" Header: 0x{:04X}", Id);
  } else if (IsStatus()) {
    s += fmt::format(" Status: 0x{:04X}", Id);
  } else if (IsNvs()) {
    s += fmt::format(" NVS {} {}", static_cast<char>(GetNvsKind()), GetNvsIndex());
  } else {
    s += fmt::format(" FPGAtime: {}", Id);
  }
  // Counter is shown as a decimal count for timestamps and for measurements outside the new
  // format, otherwise as hex flags.
  if (IsTimestamp() || (IsMeasurement() && !NewFormat)) {
    s += fmt::format(" 100msCounter: {}", Counter);
  } else {
    s += fmt::format(" Flags: 0x{:08X}", Counter);
  }
  s += fmt::format(" CheckSum: 0x{:02X} UserID: 0x{:X} Scrambler: 0x{:X} BufferPtr: 0x{:05X}",
                   GetCheckSumByte(), (Info >> 20) & 0x0F, GetScrambler(false), GetBufferPtr());
  return s;
}

std::string TTavro_TransmitReport::ValuesToText() const {
  std::string s = " Values: ";
  if (IsMessage()) s += GetPayloadText() + "=";
  const bool asWords = Is7100Values() || IsDebug() || Is7EFFValues();
  for (int i = 0; i < GetValueCount(); ++i) {
    if (i > 0) s += "; ";
    // As a word the bytes 01 00 00 00 00 00 00 00 print as 0x0000000000000001; the other branch
    // keeps memory order and prints 0100000000000000.
    if (asWords) {
      s += fmt::format("0x{:016X}", GetValue(i));
    } else {
      AppendHex(s, Values.data() + 8 * i, 8);
    }
  }
  return s;
}

std::string TTavro_TransmitReport::ToText(bool NewFormat) const {
  if (IsEmpty()) return {};
  return HeaderToText(NewFormat) + ValuesToText();
}

std::string TTavro_TransmitReport::ToHexDump() const {
  if (IsEmpty()) return {};
  // Without the marker the columns below would have no meaning, so the frame is dumped as plain
  // hex.
  if (!HasValidMagic()) return BytesToHex(ToBytes());
  std::string s;
  AppendHex(s, Magic.data(), Magic.size());
  std::string id;
  if (IsNvs()) {
    id = fmt::format("{}{}", static_cast<char>(GetNvsKind()), GetNvsIndex());
  } else if (IsMessage()) {
    id = fmt::format("x{:04X}", Id);
  } else if (IsStatus()) {
    id = fmt::format("x{:02X}", Id);
  } else {
    id = fmt::format("{}", Id);
  }
  s += fmt::format(" {:02X} {:02X} {:>5} {:08X} {:02X} {:X} {:X} {:05X} ", Type, ValueCount, id, Counter,
                   GetCheckSumByte(), (Info >> 20) & 0x0F, GetScrambler(false), GetBufferPtr());
  if (Is7EFFValues()) {
    for (int i = 0; i < GetValueCount(); ++i) {
      const uint64_t v = GetValue(i);
      s += fmt::format("{:08X} {:08X} ", static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
    }
    return s;
  }
  for (int i = 0; i < GetValueCount(); ++i) {
    AppendHex(s, Values.data() + 8 * i, 8);
    s += ' ';
  }
  if (Type < 0x60) {
    s += "   ";
    for (int i = 0; i < GetValueCount(); ++i) {
      uint64_t v = GetValue(i);
      if (Type < 0x20) {
        // The device keeps flags in bits 58..61; restore the exponent bits
        // of the double before showing it.
        uint64_t top = (v >> 56) & ~uint64_t{0x3C};
        // In a double of magnitude 2^-63 up to below 2^65, bits 58 to 61 are all the opposite of
        // bit 62, so they can be rebuilt from it. For 1.0 the top byte 0x3F is masked to 0x03 and
        // becomes 0x3F again; for 4.0 it stays 0x40.
        if ((top & 0x40) == 0) top |= 0x3C;
        v = (v & 0x00FFFFFFFFFFFFFFull) | (top << 56);
      }
      s += FloatToStrGeneral(std::bit_cast<double>(v)) + " ";
    }
  }
  return s;
}

}  // namespace zrv
