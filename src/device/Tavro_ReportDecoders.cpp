// Header checks, report tracking and the entry points of the line path.
#include "device/Tavro_ReportDecoders.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "device/Tavro_ReportDecodersDetail.h"
#include "foundation/LogUnit.h"

namespace zrv {

using namespace decoders_detail;

// Forgets the per-channel history alone. The header, packing and counter fields keep their values.
void TDecoderState::ClearPhaseState() {
  WrapCount.fill(0);
  LastValue.fill(0.0);
  LastExponent.fill(0);
  LastTopBits.fill(0);
  LastESPValue.fill(0.0);
}

uint64_t ESPModulus(int code) {
  // Code 0 gives 2^18 = 262144 and code 14 gives 2^32, which needs the 64-bit type. Any other code
  // gives 0, so a caller must test the result before dividing by it.
  return code >= 0 && code <= 14 ? uint64_t{1} << (18 + code) : 0;
}

namespace {

bool IsMessageHeader(uint32_t h) {
  // Tests bits 12 to 14 and ignores bit 15, so 0x7016 and 0xF016 are both messages while 0x6000 is
  // data.
  return ((h >> 12) & 7) == 7;
}

// Lost-data flag of a data header: the device dropped measurements before it.
void CheckLostData(IDecoderSource& source, uint32_t h, const std::string& logText) {
  if ((h & 0x8000) == 0) return;
  source.AddTransmitBufferOverflow();
  source.ResetTimestampDataCounter();
  Info(source, logText);
}

void TooManyChannels(IDecoderSource& source, const char* where, size_t n) {
  // The 24 is written out in the text, whereas the callers cut to kDecoderChannels; the two must
  // be changed together.
  Error(source, fmt::format("{}.{} Measured data too long, {} channels reported, truncated to 24 channels",
                            source.Name(), where, n));
}

// Binary header; rest views data or the source's PackedData.
bool BinaryHeader(IDecoderSource& source, std::string_view data, bool wide, std::string_view& rest) {
  TDecoderState& st = source.DecoderState();
  const size_t valueSize = (wide || source.PeerType() == kDecoderPeerESP) ? 8 : 7;
  // A first byte of 0xF0 or above marks a packed report: this byte, a 2-byte header, then the
  // slices. That is why it needs 3 bytes where a plain report needs 2.
  const bool packed = !data.empty() && Byte(data, 0) >= 0xF0;
  rest = {};
  if (data.size() < (packed ? 3u : 2u)) {
    // The packing state is cleared too, so that ProcessPackedReport cannot go on delivering slices
    // of an earlier report.
    st.HeaderWord = kDecodeErrorHeader;
    st.IsPacked = false;
    st.IsDataReport = false;
    st.PackCount = 0;
    st.PackedData.clear();
    return false;
  }
  uint32_t h;
  if (!packed) {
    h = W16(data, 0);
    st.IsPacked = false;
    st.PackCount = 0;
    st.PackedData.clear();
    rest = data.substr(2);
  } else {
    h = W16(data, 1);
    st.IsPacked = true;
    // The low four bits hold the slice count less one: 0xF0 means 1 slice, 0xF3 means 4 and 0xFF
    // means 16. The count is therefore never 0 in the division below.
    st.PackCount = (Byte(data, 0) & 0x0F) + 1;
    st.PackedData.assign(data.substr(3));
    // The division rounds down. With 4 slices, 56 bytes give 14 per slice; 57 bytes also give 14,
    // and the last byte belongs to no slice.
    st.PackedItemLen = static_cast<int32_t>(st.PackedData.size() / static_cast<size_t>(st.PackCount));
  }
  st.HeaderWord = static_cast<int32_t>(h);
  st.IsDataReport = !IsMessageHeader(h);
  if (st.IsDataReport) {
    CheckLostData(source, h, source.Name() + ".CheckHeader: Device reports lost data" + kResetChecks);
    const size_t limit = valueSize * kDecoderChannels;
    const size_t len = packed ? static_cast<size_t>(st.PackedItemLen) : rest.size();
    // Whole values are counted, so an incomplete one at the end does not trigger the cut. With
    // 7-byte values and 24 channels, 174 bytes pass and 175 bytes, which make 25 values, are cut
    // to 168.
    if (len / valueSize > kDecoderChannels) {
      TooManyChannels(source, "CheckHeader", len / valueSize);
      if (!packed) {
        rest = rest.substr(0, limit);
      } else {
        // Each slice is cut on its own, so that the later slices keep their boundaries.
        std::string cut;
        cut.reserve(limit * static_cast<size_t>(st.PackCount));
        for (int32_t j = 0; j < st.PackCount; ++j)
          cut.append(st.PackedData, static_cast<size_t>(j) * len, limit);
        st.PackedData = std::move(cut);
        // The length must shrink together with the data, because ProcessPackedReport finds the
        // next slice by erasing this many bytes.
        st.PackedItemLen = static_cast<int32_t>(limit);
      }
    }
    // Kept without the lost-data bit. A message leaves the header of the last data report in
    // place.
    st.DataHeader = h & 0x7FFF;
  }
  // Taken after the cut, since replacing PackedData would leave an earlier view dangling. The view
  // covers all slices and lasts until PackedData is next changed.
  if (packed) rest = st.PackedData;
  return true;
}

bool ESPHeader(IDecoderSource& source, std::string_view data, std::string_view& rest) {
  TDecoderState& st = source.DecoderState();
  rest = {};
  // ESP reports have no packed form here, so whatever an earlier packed report left behind is
  // dropped.
  st.IsPacked = false;
  st.PackCount = 0;
  st.PackedData.clear();
  if (data.size() < 2) {
    st.HeaderWord = kDecodeErrorHeader;
    st.IsDataReport = false;
    return false;
  }
  const uint32_t h = W16(data, 0);
  rest = data.substr(2);
  st.HeaderWord = static_cast<int32_t>(h);
  // Stricter than IsMessageHeader: a header with bit 15 set, such as 0x8001, is data there but not
  // here. Hence there is no lost-data check on this path.
  st.IsDataReport = h < 0x7000;
  if (st.IsDataReport) {
    // The per-channel state holds 24 channels; ESP reports are held to the same limit.
    if (rest.size() / 8 > kDecoderChannels) {
      // For example, 200 bytes are 25 values of 8 bytes, and the report is cut to 192 bytes.
      TooManyChannels(source, "CheckESPHeader", rest.size() / 8);
      rest = rest.substr(0, 8 * kDecoderChannels);
    }
    st.DataHeader = h & 0x7FFF;
  }
  return true;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The report id of a text report: its first 4 characters as hexadecimal.
bool TextHeader(std::string_view text, uint32_t& h) {
  if (text.size() < 4) return false;
  // After a failure h may hold the digits read so far, so callers may use it only when the result
  // is true.
  h = 0;
  for (size_t i = 0; i < 4; ++i) {
    const char c = text[i];
    if (!IsHexDigit(c)) return false;
    // Setting bit 0x20 folds capitals to small letters, so 'F' and 'f' both give 15. The text
    // "7F23" builds up as 0x7, 0x7F, 0x7F2, 0x7F23.
    h = (h << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return true;
}

void SetTextHeader(IDecoderSource& source, uint32_t h, const char* where) {
  TDecoderState& st = source.DecoderState();
  st.HeaderWord = static_cast<int32_t>(h);
  st.IsPacked = false;
  // PackedData is not emptied, but with a count of 0 ProcessPackedReport returns before touching
  // it.
  st.PackCount = 0;
  st.IsDataReport = !IsMessageHeader(h);
  if (st.IsDataReport) {
    CheckLostData(source, h,
                  source.Name() + "." + where + ": Device reports lost data -> reset data/timestamp checks");
    st.DataHeader = h & 0x7FFF;
  }
}

// Tracking steps 1..3 for a data report; true when the report is dropped.
bool TrackBefore(IDecoderSource& source, const char* where) {
  TDecoderState& st = source.DecoderState();
  // Messages are neither dropped nor counted, even while data reports are being ignored.
  if (!st.IsDataReport) return false;
  if (st.IgnoreDataCounter > 0) {
    if (--st.IgnoreDataCounter == 0) Info(source, source.Name() + "." + where + " END ignore Data");
    // A dropped packed report never reaches ProcessBinData, so its first slice is counted off
    // here. The bytes stay at the front, where ProcessPackedReport erases them before it reads the
    // second slice.
    if (st.IsPacked && st.PackCount > 0 && --st.PackCount == 0) st.PackedData.clear();
    return true;
  }
  if (!st.DataCheckActive) {
    Info(source, source.Name() + "." + where + ": FirstDataReceived");
    st.DataCheckActive = true;
  }
  // Counting waits for the first time stamp, so that reports from before it do not enter the data
  // count.
  if (st.FirstTimestampReceived) ++st.DataPerSecondCounter;
  return false;
}

void TrackLastHeader(TDecoderState& st) {
  // Other messages leave the last header alone, so LastReportHeader still names the latest data
  // report or one of these three ids.
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  if (h < 0x7000 || h == 0x7016 || h == 0x7114 || h == 0x7115) st.LastReportHeader = h;
}

// Tracking steps 4..6.
void TrackAfter(IDecoderSource& source, const std::string& line, bool logLine, bool skip7015) {
  TDecoderState& st = source.DecoderState();
  if (logLine && st.ReportLog && !line.empty() && LogIsOpen(source.LogId())) Info(source, "         " + line);
  // Recording does not depend on the log settings; an empty line is neither logged nor recorded.
  if (!line.empty()) source.RecordReportLine(line);
  // TrackLastHeader does not keep 0x7015 itself, so this test matters when the line begins with
  // 7015 while HeaderWord holds another id.
  if (!(skip7015 && line.starts_with("7015; "))) TrackLastHeader(st);
}

}  // namespace

bool CheckHeader(std::string& rest, IDecoderSource& source, std::string_view data, bool wide) {
  std::string_view r;
  const bool ok = BinaryHeader(source, data, wide, r);
  // Copied because r may view PackedData, which later calls erase from.
  rest.assign(r);
  return ok;
}

bool CheckESPHeader(std::string& rest, IDecoderSource& source, std::string_view data) {
  std::string_view r;
  const bool ok = ESPHeader(source, data, r);
  rest.assign(r);
  return ok;
}

void CheckASCIIHeader(std::string& rest, IDecoderSource& source, std::string_view text) {
  uint32_t h = 0;
  // Thrown before any decoder state has changed. ProcessTxtReport logs the same condition and
  // returns instead.
  if (!TextHeader(text, h))
    throw std::invalid_argument("'" + std::string(text.substr(0, 4)) + "' is not a valid report header");
  SetTextHeader(source, h, "CheckASCIIHeader");
  std::string_view r = text.substr(4);
  // Removes one separator and then the surrounding blanks, so "7016; 123" leaves "123".
  if (!r.empty() && r[0] == ';') r.remove_prefix(1);
  rest.assign(TrimText(r));
}

void ProcessBinReport(std::string& line, IDecoderSource& source, std::string_view data) {
  // Stays empty when the report is dropped. For a packed report the line covers the first slice,
  // and the caller fetches the others through ProcessPackedReport while PackCount is above 0.
  line.clear();
  const bool esp = source.PeerType() == kDecoderPeerESP;
  std::string_view rest;
  if (!(esp ? ESPHeader(source, data, rest) : BinaryHeader(source, data, false, rest))) {
    // Empty input gives no line, while a report too short for its header gives a line that says
    // so.
    if (!data.empty()) ShortHeaderLine(line, source, "ProcessBinReport", data.size());
    TrackAfter(source, line, true, true);
    return;
  }
  // A dropped report skips TrackAfter as well, so it is not recorded and LastReportHeader does not
  // change.
  if (TrackBefore(source, "ProcessBinReport")) return;
  if (esp)
    ProcessESPBinData(line, source, rest);
  else
    ProcessBinData(line, source, rest);
  TrackAfter(source, line, true, true);
}

void ProcessFPGAReport(std::string& line, IDecoderSource& source, std::string_view data) {
  line.clear();
  TDecoderState& st = source.DecoderState();
  // Must be cleared, because ProcessBinData would otherwise ignore its argument and decode the
  // front of PackedData.
  st.IsPacked = false;
  st.PackCount = 0;
  if (data.size() < 2) {
    if (!data.empty()) ShortHeaderLine(line, source, "ProcessFPGAReport", data.size());
    TrackAfter(source, line, true, false);
    return;
  }
  const uint32_t h = W16(data, 0);
  st.HeaderWord = static_cast<int32_t>(h);
  st.IsDataReport = !IsMessageHeader(h);
  if (st.IsDataReport) {
    CheckLostData(
        source, h,
        source.Name() + ".ProcessFPGAReport: Device reports lost data  -> reset data/timestamp checks");
    st.DataHeader = h & 0x7FFF;
  }
  if (TrackBefore(source, "ProcessFPGAReport")) return;
  // The data converter receives the whole report, header included, and the header word with bit 0
  // cleared, so 0x1235 is passed as 0x1234. A message is passed without its two header bytes.
  if (st.IsDataReport)
    ConvertFPGAPhaseReport(line, data, h & 0xFFFE, st.FormatSettings);
  else
    ProcessBinData(line, source, data.substr(2));
  TrackAfter(source, line, true, false);
}

void ProcessDemoReport(std::string& line, IDecoderSource& source, std::string_view data) {
  line.clear();
  // This is already text and must be caught before BinaryHeader, which would take its first
  // characters for a binary header. It is recorded as it stands and leaves the decoder state
  // untouched.
  if (data.starts_with("7902")) {
    line.assign(data);
    source.RecordReportLine(line);
    return;
  }
  std::string_view rest;
  // The true argument selects 8-byte values whatever the peer type.
  if (!BinaryHeader(source, data, true, rest)) {
    if (!data.empty()) ShortHeaderLine(line, source, "ProcessDemoReport", data.size());
    TrackAfter(source, line, false, false);
    return;
  }
  if (TrackBefore(source, "ProcessDemoReport")) return;
  TDecoderState& st = source.DecoderState();
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  if (st.IsDataReport) {
    line = H4(h);
    DemoValuesToText(source, st.IsPacked ? std::string_view{} : rest, line);
  } else {
    MessageToLine(line, source, h, rest, TColumn::Demo);
  }
  TrackAfter(source, line, false, false);
}

void ProcessPackedReport(std::string& line, IDecoderSource& source) {
  line.clear();
  TDecoderState& st = source.DecoderState();
  // PackCount is the number of slices still to deliver. After a report of 4 slices the first call
  // of ProcessBinReport leaves 3, and three calls here bring it to 0.
  if (st.PackCount <= 0) return;
  // The front slice was already delivered or dropped, so it goes first. The max keeps a negative
  // length from turning into a huge unsigned one.
  st.PackedData.erase(0, static_cast<size_t>(std::max(st.PackedItemLen, 0)));
  --st.PackCount;
  // Usually ProcessBinData has cleared bit 15 already, but not when TrackBefore dropped the first
  // slice.
  st.HeaderWord &= 0x7FFF;
  // An ignored slice is still used up and leaves the line empty, so an empty line does not mean
  // that the slices are finished.
  if (st.IgnoreDataCounter > 0) {
    if (--st.IgnoreDataCounter == 0) Info(source, source.Name() + ".ProcessPackedReport END ignore Data");
  } else {
    if (st.FirstTimestampReceived) ++st.DataPerSecondCounter;
    // A view into PackedData, so the buffer must stay unchanged until the conversion is done; it
    // is cleared after that.
    const std::string_view slice =
        std::string_view(st.PackedData).substr(0, static_cast<size_t>(std::max(st.PackedItemLen, 0)));
    const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
    if (source.PeerType() == kDecoderPeerESP)
      ESPDataToLine(line, source, h, slice);
    else
      ColdfireDataToLine(line, source, h, slice);
    if (!line.empty()) source.RecordReportLine(line);
  }
  if (st.PackCount == 0) st.PackedData.clear();
}

void ProcessBinData(std::string& line, IDecoderSource& source, std::string_view data) {
  TDecoderState& st = source.DecoderState();
  const uint32_t h = static_cast<uint32_t>(st.HeaderWord);
  // With a packed report the data argument is not used; the slice comes from PackedData instead.
  if (!st.IsPacked) {
    ColdfireDataToLine(line, source, h, data);
    return;
  }
  // The current slice is the front of PackedData; ProcessPackedReport drops it later.
  const std::string slice = st.PackedData.substr(0, static_cast<size_t>(std::max(st.PackedItemLen, 0)));
  ColdfireDataToLine(line, source, h, slice);
  if (st.PackCount > 0) --st.PackCount;
  // The loss was counted once for the whole report, so the slices that follow must not carry the
  // flag again.
  st.HeaderWord &= 0x7FFF;
  if (st.PackCount == 0) st.PackedData.clear();
}

void ProcessESPBinData(std::string& line, IDecoderSource& source, std::string_view data) {
  ESPDataToLine(line, source, static_cast<uint32_t>(source.DecoderState().HeaderWord), data);
}

// Takes a line that is already text, so it produces no output and just brings the counters and
// flags up to date.
void ProcessTxtReport(IDecoderSource& source, std::string_view line) {
  if (line.empty()) return;
  uint32_t h = 0;
  if (!TextHeader(line, h)) {
    Error(source,
          source.Name() + ".ProcessTxtReport: no report header in " + std::string(line.substr(0, 16)));
    return;
  }
  SetTextHeader(source, h, "ProcessTxtReport");
  TDecoderState& st = source.DecoderState();
  const std::string name = source.Name();
  // Unlike TrackBefore, this branch does not consult IgnoreDataCounter, so every data line counts
  // once a time stamp was seen.
  if (st.IsDataReport) {
    if (!st.DataCheckActive) Info(source, name + ".ProcessTxtReport: FirstDataReceived");
    st.DataCheckActive = true;
    if (st.FirstTimestampReceived) {
      ++st.DataPerSecondCounter;
      Info(source, fmt::format("{}.ProcessTxtReport: dataCounter={}", name, st.DataPerSecondCounter));
    }
  } else {
    switch (h) {
      case 0x7001:
        source.SetIsVKPonly(source.IsVKPOnly());
        break;
      // A time stamp closes one counting interval and opens the next. The first one stores the
      // count so far; if 10 data lines follow, the next one stores 10 in LastDataPerSecond and
      // restarts from 0.
      case 0x7015:
        if (!st.FirstTimestampReceived) Info(source, name + ".ProcessTxtReport: FirstTimestampReceived");
        st.FirstTimestampReceived = true;
        // Time stamps that arrive before any data report are not counted.
        if (st.DataCheckActive) {
          ++st.TimestampCounter;
          Info(source, fmt::format("{}.ProcessTxtReport: timestampCounter={}", name, st.TimestampCounter));
        }
        st.LastDataPerSecond = st.DataPerSecondCounter;
        st.DataPerSecondCounter = 0;
        break;
      case 0x7020:
        source.ResetTimestampDataCounter();
        Info(source, "ProcessTxtReport: header changed -> reset data/timestamp checks");
        break;
      case 0x7022:
      case 0x7F23:
        source.ResetTimestampDataCounter();
        Info(source, "ProcessTxtReport: receive buffer cleared -> reset data/timestamp checks");
        break;
      case 0x7F51:
        source.ResetTimestampDataCounter();
        // Besides restarting the checks, this id makes the source itself synchronise again, which
        // the other reset cases do not.
        source.ReSync();
        Info(source, "ProcessTxtReport: Re-Sync -> reset data/timestamp checks");
        break;
      case 0x7FF2:
        source.ResetTimestampDataCounter();
        Info(source, name + ".ProcessTxtReport: receive input data overrun" + kResetChecks);
        break;
      case 0x7FF8:
        // This id and the next one switch the same flag off and on, so the flag holds until the
        // opposite report arrives.
        source.SetReferenceClockError(false);
        Info(source, "ProcessTxtReport: Reference Clock Ok");
        break;
      case 0x7FF9:
        source.SetReferenceClockError(true);
        Info(source, "ProcessTxtReport: Reference Clock Error");
        break;
      default:
        break;
    }
  }
  // Reached for data and messages alike, but not for a line without a valid header, which returned
  // earlier.
  TrackLastHeader(st);
}

}  // namespace zrv
