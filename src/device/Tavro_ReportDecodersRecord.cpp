// Record path: report records from text reports, from Coldfire binary
// payloads, and the rework of records that ESP and YDW devices deliver.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "device/Tavro_ReportDecoders.h"
#include "device/Tavro_ReportDecodersDetail.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_DeviceInfo.h"
#include "foundation/Tavro_Phase.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {

using namespace decoders_detail;

namespace {

using TDoubles = TReportDoubles;
using TPhases = TReportPhases;

// ---- Record setters with the decoders' id and count types ---------------------------

void SetMessageRecord(TTavro_ReportStruct& r, uint32_t id, std::string_view data) {
  // Header ids are handled as 32-bit words by the decoders; the cast keeps the low 16 bits, so an
  // id such as 0x7030 passes unchanged.
  r.SetMessage(static_cast<uint16_t>(id), data);
}

// The values array has room for the full channel set. The count tells how many entries, from index
// 0 on, belong to the report.
void SetDoublesRecord(TTavro_ReportStruct& r, uint32_t id, size_t count, const TDoubles& values) {
  r.SetDoubles(static_cast<uint16_t>(id), static_cast<int32_t>(count), values);
}

void SetPhasesRecord(TTavro_ReportStruct& r, uint32_t id, size_t count, const TPhases& values) {
  r.SetPhases(static_cast<uint16_t>(id), static_cast<int32_t>(count), values);
}

// Gives the same number of decimals to the full channel array, including channels beyond the value
// count of the record.
void SetAllDecimals(TTavro_ReportStruct& r, uint8_t decimals) {
  std::array<uint8_t, kDecoderChannels> d;
  d.fill(decimals);
  r.SetDecimals(d);
}

// Malformed binary data ends in an error record and a normal return, whereas text that is no
// number leaves the converters as an exception.
void SetFormatError(TTavro_ReportStruct& r, const std::string& text) {
  r.SetError(Tavro_Err_BadFormat, text);
}

// ---- Text conversions (a text that is no number throws) --------------------------------

[[noreturn]] void NotANumber(std::string_view text, const char* kind) {
  // The converters below do not catch this. They clear the record first, so after a throw the
  // caller holds a cleared record, not the values of the previous report.
  throw std::invalid_argument(fmt::format("'{}' is not a valid {}", text, kind));
}

// The text is handed on untrimmed, so the callers trim each item before they call.
double TextToDouble(std::string_view text, const TFormatSettings& fs) {
  double v = 0;
  if (!TryStrToFloat(std::string(text), v, fs)) NotANumber(text, "floating point value");
  return v;
}

// Decimal, or hexadecimal after '$' or "0x"; values up to 32 bits (negative
// values as their two's complement).
uint32_t TextToInt32(std::string_view text) {
  const std::string_view t = TrimText(text);
  std::string_view digits = t;
  int base = 10;
  bool negative = false;
  if (digits.starts_with('$')) {
    digits.remove_prefix(1);
    base = 16;
  } else if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  } else if (digits.starts_with('-')) {
    digits.remove_prefix(1);
    negative = true;
  }
  // Parsing into 64 bits lets the range test below see values that would not fit into 32 bits,
  // instead of losing their upper part.
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // The whole text must be consumed, so "12a" throws, as does an empty text or a lone "$". The
  // limit depends on the sign: "-2147483648" is accepted, "-2147483649" is not. A minus sign
  // cannot be combined with a hexadecimal prefix; "-$10" and "$-10" both throw.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      v > (negative ? 0x80000000ull : 0xFFFFFFFFull))
    NotANumber(t, "integer value");
  // Subtracting from zero in unsigned arithmetic gives the two's complement: "-5" becomes
  // 0xFFFFFFFB.
  return static_cast<uint32_t>(negative ? uint64_t{0} - v : v);
}

uint32_t HexTextToUInt32(std::string_view text) {
  std::string_view t = TrimText(text);
  // Just the '$' prefix is removed. "0x1F" throws, because the parse stops at the 'x' and leaves a
  // rest. More than 32 bits is an error too.
  if (t.starts_with('$')) t.remove_prefix(1);
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) NotANumber(text, "hexadecimal value");
  return v;
}

// A phase text "[-]whole<sep>digits": the whole part, the fraction with the
// sign of the text, and the number of digits after the separator.
TTavro_Phase TextToPhase(std::string_view text, char sep, uint8_t& decimals) {
  const std::string_view t = TrimText(text);
  const size_t pos = t.find(sep);
  // Without a separator, pos is npos and the whole text becomes the whole part; the fraction is
  // then 0 with 0 decimals. "12." gives the same result, while ".5" throws because its whole part
  // is empty.
  const std::string_view wholeText = t.substr(0, pos);
  const std::string_view fractionText =
      pos == std::string_view::npos ? std::string_view{} : t.substr(pos + 1);
  int64_t whole = 0;
  const auto [end, ec] = std::from_chars(wholeText.data(), wholeText.data() + wholeText.size(), whole);
  if (wholeText.empty() || ec != std::errc() || end != wholeText.data() + wholeText.size())
    NotANumber(text, "phase value");
  double fraction = 0;
  if (!fractionText.empty()) {
    if (fractionText.find_first_not_of("0123456789") != std::string_view::npos)
      NotANumber(text, "phase value");
    // The digits are read as a floating point number and then scaled by their count: for "12.345"
    // the digits 345 are divided by 10^3, giving 0.345 and 3 decimals. Reading them as an integer
    // would overflow on long fractions.
    std::from_chars(fractionText.data(), fractionText.data() + fractionText.size(), fraction);
    fraction /= std::pow(10.0, static_cast<double>(fractionText.size()));
    // The sign is taken from the text, not from the whole part: "-0.25" has the whole part 0,
    // which has lost its minus sign, and must still give -0.25.
    if (t.starts_with('-')) fraction = -fraction;
  }
  // The count is capped because it has to fit into 8 bits.
  decimals = static_cast<uint8_t>(std::min<size_t>(fractionText.size(), 255));
  TTavro_Phase phase;
  if (!SafePhaseMake(whole, fraction, phase)) NotANumber(text, "phase value");
  return phase;
}

std::vector<std::string> SplitItems(std::string_view text) {
  std::vector<std::string> items;
  SplitString(text, ";", items);
  // Items beyond the channel count are dropped here, so callers can use the item index directly on
  // their channel arrays.
  if (items.size() > kDecoderChannels) items.resize(kDecoderChannels);
  return items;
}

void UsersRecord(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view data) {
  // Data of fewer than 16 bytes is reported as a format error and never reaches UsersToText.
  if (data.size() < 16) {
    SetFormatError(record, fmt::format("invalid length {} of report 7030", data.size()));
    return;
  }
  SetMessageRecord(record, 0x7030, "Connected users:" + source.UsersToText(std::string(data)));
}

// Negative ids give false, so callers may cast the id to unsigned after this test; records that
// fail it are passed on unchanged.
bool ReportIdBelow(const TTavro_ReportStruct& r, int32_t limit) {
  const int32_t id = r.GetReportId();
  return id >= 0 && id < limit;
}

}  // namespace

void ConvertAsciiQMJMeasurmentReport(TTavro_ReportStruct& record, IDecoderSource& source,
                                     std::string_view text) {
  Info(source, "ConvertAsciiQMJMeasurmentReport " + std::string(text));
  record.Clear();
  TDecoderState& st = source.DecoderState();
  const std::vector<std::string> items = SplitItems(text);
  // The id comes from the decoder state, not from the text, so the state must already describe the
  // data when this is called.
  const uint32_t id = st.DataHeader;
  if (id >= 0x2000 && id <= 0x3FFF) {
    // Values in this id range are scaled by 1000, as in the binary path: an item of 1.5 is stored
    // as 1500.
    TDoubles values{};
    for (size_t k = 0; k < items.size(); ++k)
      values[k] = TextToDouble(TrimText(items[k]), st.FormatSettings) * 1000;
    SetDoublesRecord(record, id, items.size(), values);
  } else {
    // TextToPhase writes the number of digits of each item into the shared decoder state as a side
    // effect. If a later item throws, the decimals of the earlier items stay changed.
    TPhases phases{};
    for (size_t k = 0; k < items.size(); ++k)
      phases[k] = TextToPhase(items[k], st.FormatSettings.DecimalSeparator, st.Decimals[k]);
    SetPhasesRecord(record, id, items.size(), phases);
  }
  // The complete decimals array goes into the record; channels without an item in this text carry
  // what the state held before. The branch for ids 0x2000 to 0x3FFF does not update it.
  record.SetDecimals(st.Decimals);
}

void ConvertAsciiVKPMeasurmentReport(TTavro_ReportStruct& record, IDecoderSource& source,
                                     std::string_view text) {
  Info(source, "ConvertAsciiVKPMeasurmentReport " + std::string(text));
  record.Clear();
  const std::vector<std::string> items = SplitItems(text);
  TDoubles values{};
  for (size_t k = 0; k < items.size(); ++k)
    values[k] = TextToDouble(TrimText(items[k]), source.DecoderState().FormatSettings);
  // The id is fixed and the values are stored unscaled. Unlike the measurement converter above,
  // this one sets no decimals.
  SetDoublesRecord(record, 0x7900, items.size(), values);
}

void ConvertAsciiMessageReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view text) {
  Info(source, "ConvertAsciiMessageReport " + std::string(text));
  record.Clear();
  TDecoderState& st = source.DecoderState();
  // Messages are told apart by the header word, whereas the measurement converters use DataHeader.
  const uint32_t id = static_cast<uint32_t>(st.HeaderWord);
  switch (id) {
    case 0x7015:
    case 0x7016:
      // The text carries a number, but the record gets it in byte form. TextToInt32 throws if the
      // text is no number.
      SetMessageRecord(record, id, IntToBEStr(TextToInt32(text)));
      break;
    case 0x7020:
      // The number is cut to its low 16 bits before it is turned into bytes: 70000 becomes 4464.
      SetMessageRecord(record, id, WordToBEStr(static_cast<uint16_t>(TextToInt32(text))));
      break;
    case 0x7901: {
      TDoubles values{};
      TextToChannelValues(values, text, st.FormatSettings);
      // The record has the full channel count here, however many values the text contained.
      SetDoublesRecord(record, 0x7901, kDecoderChannels, values);
      SetAllDecimals(record, 3);
      break;
    }
    default:
      SetMessageRecord(record, id, text);
      break;
  }
}

void ConvertAscii7EFFReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view text) {
  Info(source, "ConvertAscii7EFFReport " + std::string(text));
  record.Clear();
  std::vector<std::string> items;
  SplitString(text, ";", items);
  // This report may hold two values per channel. SplitItems would cut the list at the channel
  // count, so the text is split directly and limited by the size of this array.
  std::array<int32_t, 2 * kDecoderChannels> values{};
  const size_t count = std::min(items.size(), values.size());
  // The cast keeps the bit pattern, so "FFFFFFFF" is stored as -1.
  for (size_t k = 0; k < count; ++k) values[k] = static_cast<int32_t>(HexTextToUInt32(items[k]));
  record.SetInt32s(0x7EFF, static_cast<int32_t>(count), values);
}

void ConvertBinMeasurementReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view data) {
  record.Clear();
  TDecoderState& st = source.DecoderState();
  const uint32_t id = st.DataHeader;
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  size_t index = 0;
  // Ids 0x2000 to 0x3FFF need the interval table in every case, the other measurement ids when
  // header bit 0x1000 is set and at least 7 bytes are there. The test comes before decoding, so a
  // header with an unknown interval does not change the decoder state.
  const bool needsTable = (id >= 0x2000 && id <= 0x3FFF) || ((h & 0x1000) != 0 && data.size() >= 7);
  if (id < 0x6000 && needsTable && !IntervalIndex(h, index)) {
    SetFormatError(record, "unsupported interval in header " + H4(h));
    return;
  }
  if (id >= 0x2000 && id <= 0x3FFF) {
    // The decoder leaves its results in the decoder state and returns how many channels it filled;
    // the values are then collected from there. The factor 1000 matches the text path.
    const int n = DecodeFrequencies(source, data);
    TDoubles values{};
    for (int k = 0; k < n; ++k) values[k] = st.LastValue[k] * 1000;
    SetDoublesRecord(record, id, static_cast<size_t>(n), values);
  } else if (id >= 0x4000 && id <= 0x5FFF) {
    const int n = DecodeSignedValues(source, data);
    TPhases phases{};
    // The sign of a phase difference is kept (it is in LastTopBits).
    for (int k = 0; k < n; ++k)
      phases[k] = PhaseMake(0, st.LastTopBits[k] < 0 ? -st.LastValue[k] : st.LastValue[k]);
    SetPhasesRecord(record, id, static_cast<size_t>(n), phases);
  } else if (id < 0x2000) {
    const int n = DecodeQMJPhases(source, data);
    TPhases phases{};
    // WrapCount supplies the whole part and LastValue the fraction, both as DecodeQMJPhases has
    // just left them.
    for (int k = 0; k < n; ++k) phases[k] = PhaseMake(st.WrapCount[k], st.LastValue[k]);
    SetPhasesRecord(record, id, static_cast<size_t>(n), phases);
  } else {
    return;  // raw data (mode 6) has no record form
  }
  record.SetDecimals(st.Decimals);
}

void ConvertBinVKPReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view data) {
  record.Clear();
  TDecoderState& st = source.DecoderState();
  // ReadVKP can replace HeaderWord with the sync error header. It therefore has to run before
  // HeaderWord is used for the record id or compared below.
  const int n = ReadVKP(source, data);
  if (n > 0) {
    TDoubles values{};
    std::copy_n(st.VKPValue.begin(), n, values.begin());
    SetDoublesRecord(record, static_cast<uint32_t>(st.HeaderWord), static_cast<size_t>(n), values);
    record.SetDecimals(st.Decimals);
  } else if (st.HeaderWord == kVKPSyncErrorHeader) {
    // This record is made just for a reported sync error. If ReadVKP found nothing and left the
    // header alone, the record stays cleared.
    SetMessageRecord(record, kVKPSyncErrorHeader, "7F90: Sync Error with VKP data");
  }
}

void ConvertBinMessageReport(TTavro_ReportStruct& record, IDecoderSource& source, std::string_view data) {
  record.Clear();
  TDecoderState& st = source.DecoderState();
  const uint32_t id = static_cast<uint32_t>(st.HeaderWord);
  switch (id) {
    case 0x7901: {
      TDoubles values{};
      // The values are scaled with the divisor from the decoder state, and the record then gets
      // the full channel count with 3 decimals.
      BEInt32BytesToChannelValues(values, data, st.Divisor7901);
      SetDoublesRecord(record, 0x7901, kDecoderChannels, values);
      SetAllDecimals(record, 3);
      break;
    }
    case 0x7902: {
      const std::string text = source.Check7902Report(std::string(data));
      // The first 5 characters of the checked text are cut off. A text of 5 characters or fewer
      // has nothing behind them, and the record stays cleared.
      if (text.size() > 5) SetMessageRecord(record, 0x7902, std::string_view(text).substr(5));
      break;
    }
    case 0x7030:
      UsersRecord(record, source, data);
      break;
    case kDecodeErrorHeader:  // set by a header check that found no complete header
      SetFormatError(record, "invalid report: too short for its header");
      break;
    default:
      SetMessageRecord(record, id, data);
      break;
  }
}

void ProcessESPreport(TTavro_ReportStruct& out, IDecoderSource& source, const TTavro_ReportStruct& in) {
  if (in.GetKind() != TTavro_ReportKind::Double || !ReportIdBelow(in, 0x6000)) {
    out = in;
    return;
  }
  TDecoderState& st = source.DecoderState();
  const uint32_t id = static_cast<uint32_t>(in.GetReportId());
  // The id, data and time are copied from the input before the output is written, so in and out
  // may be the same record.
  const std::string raw = in.GetDataString();
  const int64_t ms = in.GetMs();
  // Values are 8 bytes each; an incomplete value at the end and values beyond the channel count
  // are ignored. 20 bytes give 2 values.
  const size_t n = std::min(raw.size() / 8, static_cast<size_t>(kDecoderChannels));
  TDoubles values{};
  TPhases phases{};
  for (size_t k = 0; k < n; ++k) {
    const std::string_view item = std::string_view(raw).substr(8 * k, 8);
    // Bits 2 to 5 of the highest byte of the little-endian double, which belong to its exponent,
    // select the decimals. For 1.0 that byte is 0x3F and the index 15; for 2.0 it is 0x40 and the
    // index 0. The mask keeps the index within 0 to 15.
    st.Decimals[k] = ESPDecimals[(Byte(item, 7) >> 2) & 0x0F];
    const double v = LEDouble(item, 0);
    if (id >= 0x2000 && id <= 0x3FFF) {
      // The value is taken as it is, without the factor 1000 that the text and binary converters
      // apply.
      values[k] = v;
    } else if (id >= 0x4000) {
      if (!SafePhaseMake(0, v, phases[k])) {
        // An invalid phase is logged and set to zero rather than ending the loop, so the other
        // channels of the report still reach the caller.
        Error(source, fmt::format("ProcessESPreport Phase[{}] invalid Phase", k + 1));
        phases[k] = {};
      }
    } else {
      const TESPPhase p = DecodeESPPhase(source, static_cast<int>(k), item, true);
      phases[k] = TTavro_Phase{p.Whole, p.Fraction};
    }
  }
  if (id >= 0x2000 && id <= 0x3FFF)
    SetDoublesRecord(out, id, n, values);
  else
    SetPhasesRecord(out, id, n, phases);
  out.SetDecimals(st.Decimals);
  out.SetMs(ms);
}

void ProcessESP_VKPreport(TTavro_ReportStruct& out, IDecoderSource& source, const TTavro_ReportStruct& in) {
  if (in.GetReportId() != 0x7900) {
    out = in;
    return;
  }
  TDecoderState& st = source.DecoderState();
  const std::string raw = in.GetDataString();
  const int64_t ms = in.GetMs();
  // The item count is not limited here; the loop turns a position beyond the channel count into a
  // sync error.
  const size_t n = raw.size() / 8;
  TDoubles values{};
  // Items are read from the end of the data. With 3 items, position 1 reads from byte 16 and
  // position 3 from byte 0. The position matters because DecodeVKPItem expects a different marker
  // bit at position 1.
  for (size_t position = 1; position <= n; ++position) {
    // The last item of the data is channel 1; more items than channels are invalid.
    const double v =
        position > kDecoderChannels
            ? std::nan("")
            : DecodeVKPItem(std::string_view(raw).substr(8 * (n - position), 8), static_cast<int>(position));
    if (!std::isnan(v)) {
      values[position - 1] = v;
      continue;
    }
    // One bad item discards the whole report. Before the stream is synchronised this is logged and
    // gives a cleared record; afterwards it is reported as a sync error.
    if (st.ReSynced) {
      Error(source, fmt::format("{}.ProcessESP_VKPreport: VKP[{}] Sync error", source.Name(), position));
      SetMessageRecord(out, kVKPSyncErrorHeader, "Sync Error with VKP data");
    } else {
      Info(source, source.Name() +
                       ".ProcessESP_VKPreport: ignore first 7900 SyncError (Length): " + in.ToDebugText());
      out.Clear();
    }
    return;
  }
  SetDoublesRecord(out, 0x7900, n, values);
  SetAllDecimals(out, 2);
  out.SetMs(ms);
  // Reached after a complete decode only. A value other than 0 is left alone.
  if (source.ReceivedSec() == 0) source.SetReceivedSec(1);
}

void ProcessESPUsersReport(TTavro_ReportStruct& out, IDecoderSource& source, const TTavro_ReportStruct& in) {
  if (in.GetReportId() != 0x7030) {
    out = in;
    return;
  }
  // Data and time are copied before the output is cleared. The time is set even if UsersRecord
  // makes an error record.
  const std::string data = in.GetDataString();
  const int64_t ms = in.GetMs();
  out.Clear();
  UsersRecord(out, source, data);
  out.SetMs(ms);
}

void ProcessYDWReport(TTavro_ReportStruct& out, IDecoderSource& /*source*/, const TTavro_ReportStruct& in) {
  const TTavro_ReportKind kind = in.GetKind();
  if ((kind != TTavro_ReportKind::Phase && kind != TTavro_ReportKind::Double) || !ReportIdBelow(in, 0x6000)) {
    out = in;
    return;
  }
  const uint32_t id = static_cast<uint32_t>(in.GetReportId());
  const int64_t ms = in.GetMs();
  const size_t n = static_cast<size_t>(in.GetValueCount());
  if (kind == TTavro_ReportKind::Phase) {
    // The values are taken over unchanged; what the rework changes is the number of decimals, set
    // to 15 below.
    SetPhasesRecord(out, id, n, in.GetPhases());
  } else {
    SetDoublesRecord(out, id, n, in.GetDoubles());
  }
  SetAllDecimals(out, 15);
  out.SetMs(ms);
}

}  // namespace zrv
