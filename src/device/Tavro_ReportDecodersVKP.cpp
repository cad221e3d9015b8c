// VKP values (report 0x7900): 7-byte items or one 6-byte value, on the line
// path of every generation and on the record path.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "device/Tavro_ReportDecoders.h"
#include "device/Tavro_ReportDecodersDetail.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

using namespace decoders_detail;

namespace {

// Rounded to two decimals this limit prints as 1000000000.00, which is exactly 13 characters, so
// capped values still fit the field of AppendVKPValue.
constexpr double kVKPLimit = 999999999.999;
constexpr const char* kVKPSyncErrorLine = "7F90: Sync Error with VKP data";

// With a = 1500, b = 500 and c = 3 the result is (0.5 + 3) * 100 = 350. Only the upper end is
// limited; negative results pass.
double VKPValueOf(int a, int b, int c) {
  return std::min(((a - b) / 2000.0 + c) * 100.0, kVKPLimit);
}

// One value of 6 bytes.
double DecodeVKPSingle(std::string_view d) {
  // The first three bytes pack two 12-bit numbers that share byte 1; bytes 3 to 5 are a 24-bit
  // number, low byte first. Bytes 34 12 56 03 00 00 (hexadecimal) give a = 0x234, b = 0x561 and c
  // = 3, which is about 259.35. Callers must have checked the length.
  const int a = (Byte(d, 1) & 0x0F) * 256 + Byte(d, 0);
  const int b = Byte(d, 2) * 16 + (Byte(d, 1) >> 4);
  const int c = Byte(d, 5) * 65536 + Byte(d, 4) * 256 + Byte(d, 3);
  return VKPValueOf(a, b, c);
}

// Mode 1 (single 6-byte value) or 2 (items), chosen by length when VKPMode is 0.
int VKPModeFor(const TDecoderState& st, size_t length, size_t singleBelow) {
  // A set VKPMode wins over the length. The callers still check the exact size for the mode, so a
  // wrong length in mode 1 gives no value.
  if (st.VKPMode != 0) return st.VKPMode;
  return length < singleBelow ? 1 : 2;
}

// "%13.2f;" with the source's separator as the 11th character.
void AppendVKPValue(std::string& line, double v, char sep) {
  std::string s = Fixed(v, 13, 2);
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s[dot] = sep;
  line += s;
  line += ';';
}

}  // namespace

// Returns NaN when the item is too short or its marker bits do not fit, which callers treat as
// lost synchronisation.
double DecodeVKPItem(std::string_view item, int position) {
  constexpr double kInvalid = std::numeric_limits<double>::quiet_NaN();
  if (item.size() < 7) return kInvalid;
  // The top bits of the first four bytes mark the item boundary: set in byte 0, clear in bytes 2
  // and 3, and in byte 1 clear only for position 1, the last item. Bytes 4 to 6 use their full
  // range and cannot be checked.
  const bool valid = Byte(item, 0) >= 0x80 && Byte(item, 2) < 0x80 && Byte(item, 3) < 0x80 &&
                     (Byte(item, 1) >= 0x80) == (position > 1);
  if (!valid) return kInvalid;
  // Each number has 14 bits in two 7-bit halves, low half first, without the marker bits: bytes
  // 0x85 and 0x82 give 2 * 128 + 5 = 261.
  const int a = (Byte(item, 1) & 0x7F) * 128 + (Byte(item, 0) & 0x7F);
  const int b = (Byte(item, 3) & 0x7F) * 128 + (Byte(item, 2) & 0x7F);
  const int c = Byte(item, 6) * 65536 + Byte(item, 5) * 256 + Byte(item, 4);
  // A zero in either number gives the fixed value -9.99. It is a normal result, not NaN, so it
  // causes no sync error.
  if (a * b == 0) return -9.99;
  return VKPValueOf(a, b, c);
}

// Fills VKPValue and Decimals in the state and returns the number of channels. On 0, HeaderWord
// tells the caller whether a sync error has to be reported.
int ReadVKP(IDecoderSource& source, std::string_view data) {
  TDecoderState& st = source.DecoderState();
  int count = 0;
  const int mode = VKPModeFor(st, data.size(), 7);
  if (mode == 1) {
    if (data.size() == 6) {
      st.VKPValue[0] = DecodeVKPSingle(data);
      st.Decimals[0] = 2;
      count = 1;
    }
  } else if (mode == 2 && data.size() >= 7) {
    const size_t n = data.size() / 7;
    // More items than channels cannot be held: treated like a length that does not fit.
    if (data.size() % 7 != 0 || n > kDecoderChannels) {
      if (st.ReSynced)
        st.HeaderWord = kVKPSyncErrorHeader;
      else
        Info(source, source.Name() + ".ReadVKP: ignore first 7900 SyncError (Length): " + StrToHex(data));
    } else {
      count = static_cast<int>(n);
      for (size_t j = 0; j < n; ++j) {
        const size_t position = n - j;
        const double v = DecodeVKPItem(data.substr(7 * j, 7), static_cast<int>(position));
        if (std::isnan(v)) {
          if (st.ReSynced)
            st.HeaderWord = kVKPSyncErrorHeader;
          else
            Info(source, source.Name() + ".ReadVKP: ignore first 7900 SyncError " + StrToHex(data));
          // Items decoded before the bad one remain in VKPValue, but the count of 0 keeps callers
          // from using them.
          count = 0;
          break;
        }
        st.VKPValue[position - 1] = v;
        st.Decimals[position - 1] = 2;
      }
    }
  }
  if (source.ReceivedSec() == 0) source.SetReceivedSec(1);
  return count;
}

namespace decoders_detail {

void VKPToLine(std::string& line, IDecoderSource& source, uint32_t header, std::string_view p,
               TColumn column) {
  TDecoderState& st = source.DecoderState();
  const bool esp = column == TColumn::ESP;
  // ESP items take 8 bytes, of which the first 7 are decoded; a single ESP value also takes 8
  // bytes, of which 6 are used.
  const size_t itemSize = esp ? 8 : 7;
  const std::string where = source.Name() + (esp ? ".ProcessESPBinData:" : ".ProcessBinData:");
  const char sep = st.FormatSettings.DecimalSeparator;
  line.clear();
  const int mode = VKPModeFor(st, p.size(), esp ? 9 : 7);
  if (mode == 1) {
    if (p.size() == (esp ? 8u : 6u)) {
      line = H4(header) + "; ";
      AppendVKPValue(line, DecodeVKPSingle(p), sep);
    }
  } else if (mode == 2 && p.size() >= (esp ? 16u : 7u)) {
    const size_t n = p.size() / itemSize;
    if (p.size() % itemSize != 0 || n > kDecoderChannels) {
      if (st.ReSynced) {
        line = kVKPSyncErrorLine;
        st.HeaderWord = kVKPSyncErrorHeader;
      } else {
        Info(source, where + " ignore first 7900 SyncError (Length): " + StrToHex(p));
      }
    } else {
      // Items from the first of the data (position n) to the last (position 1);
      // the line shows them last first.
      std::array<double, kDecoderChannels> values{};
      // Counts the good items. Before synchronisation, those ahead of a bad item are still written
      // to the line, unlike in ReadVKP, which discards them.
      size_t decoded = 0;
      bool syncError = false;
      for (; decoded < n; ++decoded) {
        const double v = DecodeVKPItem(p.substr(itemSize * decoded, 7), static_cast<int>(n - decoded));
        if (std::isnan(v)) {
          syncError = true;
          break;
        }
        values[decoded] = v;
      }
      if (syncError && st.ReSynced) {
        line = kVKPSyncErrorLine;
        st.HeaderWord = kVKPSyncErrorHeader;
      } else {
        if (syncError) Info(source, where + " ignore first 7900 SyncError " + StrToHex(p));
        if (decoded > 0) {
          line = H4(header) + ";";
          // Testing before decrementing lets the unsigned index run down to 0 without wrapping.
          for (size_t j = decoded; j-- > 0;) AppendVKPValue(line, values[j], sep);
        }
      }
    }
  }
  // Set after failures too, and without the test for 0 that ReadVKP makes.
  source.SetReceivedSec(1);
}

}  // namespace decoders_detail

}  // namespace zrv
