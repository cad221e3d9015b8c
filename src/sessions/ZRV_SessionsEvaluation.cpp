// Report evaluation of the counter session, on the report thread. Both
// twins (report line, report record) fill one view of the report (report id,
// data text) and run one evaluator, so the rules exist once: the ignore phase
// of the ClearBuffer and FHR waits, the overflow bit, the dispatch of the
// device notices, the raw-mode time-stamp wait, the hand-over to the stores
// and the end of a PLL error.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "data/MultiSamplerLink.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/Tavro_CommonTypes.h"
#include "sessions/ReportMessageCodes.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {

using report_codes::kDataLoss;
using report_codes::kFirstMessageId;

namespace {

// Bit 15 of the report id. An id of 0xF016 is a 0x7016 that also reports an overflow;
// EvaluateReport masks the bit before the dispatch.
constexpr int32_t kOverflowBit = 0x8000;
// Data ids from here up to the message ids take the raw extraction and are held back while
// FWaitTimestamp is set. The two constants share a value but not a role: only a header equal to
// kRawHeader1ms arms that wait.
constexpr int32_t kFirstRawHeader = 0x6000;
constexpr int32_t kRawHeader1ms = 0x6000;
// Both limits are used by CheckFHRTimeout: more than 1000 ms must pass per attempt, and the third
// timeout gives up.
constexpr uint64_t kFHRTimeoutMs = 1000;
constexpr int32_t kFHRMaxRepeats = 3;

// Message codes.
constexpr int32_t kQMJTimeReset = 45;  // "W - QMJ time resetted"
constexpr int32_t kFHRMissing = 102;   // "E - FHR Data missing"

// Blanks and control characters off both ends.
std::string Trim(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// An integer text as the device writes it: decimal with an optional sign,
// or "$" and hexadecimal digits. A text that is none raises a conversion
// error, which ends in the evaluation's failure handler.
int64_t TextToInt(const std::string& text) {
  const std::string t = Trim(text);
  int64_t value = 0;
  if (!t.empty() && t.front() == '$') {
    // At most 17 characters, the "$" and 16 digits, so the shifts below fill 64 bits without
    // losing any. Sixteen F digits give -1.
    if (t.size() < 2 || t.size() > 17)
      throw std::invalid_argument("'" + t + "' is not a valid integer value");
    uint64_t u = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      const int d = HexDigit(t[i]);
      if (d < 0) throw std::invalid_argument("'" + t + "' is not a valid integer value");
      u = u << 4 | static_cast<uint64_t>(d);
    }
    return static_cast<int64_t>(u);
  }
  const bool sign = !t.empty() && (t[0] == '-' || t[0] == '+');
  const bool negative = sign && t[0] == '-';
  std::size_t i = sign ? 1 : 0;
  // Rejects an empty text and a lone sign. The cap of 18 digits keeps value below the int64_t
  // limit, so the loop cannot overflow.
  if (i >= t.size() || t.size() - i > 18)
    throw std::invalid_argument("'" + t + "' is not a valid integer value");
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') throw std::invalid_argument("'" + t + "' is not a valid integer value");
    value = value * 10 + (t[i] - '0');
  }
  return negative ? -value : value;
}

std::string Hex4(int32_t value) {
  // Only the low 16 bits are printed, so a negative value still gives four digits: -1 becomes
  // FFFF.
  return fmt::format("{:04X}", static_cast<uint32_t>(value) & 0xFFFFu);
}

std::string Grouped(int64_t ms) {
  return IntToGroupedStr(ms, '.');
}

}  // namespace

// One report as the evaluator sees it. Line: the report line (text twin) or
// empty; Record: the report record (record twin) or null.
struct TTavroSessionItem::TReportView {
  std::string Line;
  // Not owned: points to the by-value parameter of ReportAuswertenStruct and is valid only during
  // that call. Null also marks the text twin, see IsRecord.
  TTavro_ReportStruct* Record = nullptr;
  std::string Prefix;    // ".ReportAuswerten" or ".ReportAuswerten-Struct"
  int32_t Id = 0;        // with the overflow bit until it is masked
  std::string DataText;  // the line behind its id, or GetDataString
  // Set by DispatchReport for the ids that are passed on, read by EvaluateReport once the dispatch
  // is done.
  bool Forward = false;

  bool IsRecord() const { return Record != nullptr; }
  // The line, or the record's debug text (error log lines).
  std::string LineOrDebug() const { return IsRecord() ? Record->ToDebugText() : Line; }
  // The line, or the data text (message texts).
  std::string LineOrData() const { return IsRecord() ? DataText : Line; }
};

// ---- Evaluation: the two twins ----

void TTavroSessionItem::ReportAuswerten(const std::string& line) {
  TReportView view;
  view.Prefix = ".ReportAuswerten";
  view.Line = line;
  try {
    // "$" + the first four characters; the id alone is a whole report too.
    if (line.size() < 4) throw std::invalid_argument("'" + line + "' is no report line");
    int32_t id = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = HexDigit(line[static_cast<std::size_t>(i)]);
      if (d < 0) throw std::invalid_argument("'$" + line.substr(0, 4) + "' is not a valid integer value");
      // Four hexadecimal digits, high one first: "7015" becomes 0x7015.
      id = id << 4 | d;
    }
    view.Id = id;
    // The character behind the id is skipped unchecked as the separator: "7015 123" gives "123". A
    // line of four or five characters has an empty data text.
    view.DataText = line.size() > 5 ? Trim(std::string_view(line).substr(5)) : std::string();
    EvaluateReport(view);
  } catch (const std::exception& e) {
    LogExc(view.Prefix + " failed", e);
    // Logged here with the twin's prefix, then passed on, so the caller must expect exceptions
    // from a malformed report.
    throw;
  }
}

// The record is taken by value because the evaluation writes to it: ExtractReportStruct stamps the
// device time into this copy.
void TTavroSessionItem::ReportAuswertenStruct(TTavro_ReportStruct report) {
  TReportView view;
  view.Prefix = ".ReportAuswerten-Struct";
  view.Record = &report;
  try {
    view.Id = report.GetReportId();
    view.DataText = report.GetDataString();
    EvaluateReport(view);
  } catch (const std::exception& e) {
    LogExc(view.Prefix + " failed", e);
    throw;
  }
}

// ---- Evaluation: the common steps ----

void TTavroSessionItem::EvaluateReport(TReportView& r) {
  // Stored with the overflow bit still on. It is replaced by the masked id below, and for 0x7020
  // by the announced data word; an ignored report leaves it as it is here.
  FLastReportId.store(r.Id);
  // 0 means not known yet, so the device is asked again with each report until another state is
  // set.
  if (FDeviceStartState.load() == 0) SetDeviceStartState(Api().Multi_GetDeviceStartState(GetMultiID()));

  // Ignore phase: after an open with the ClearBuffer option nothing counts
  // until the device confirmed the cleared buffer and sent its FHR data.
  const int32_t w = r.Id & ~kOverflowBit;
  const bool waitCleared = FWaitBufferCleared.load();
  const bool waiting = waitCleared || FWaitFHRData.load();
  // Other message ids must pass even while waiting, above all 0x7022, whose handling ends the
  // ClearBuffer wait. 0x7900 is held back only until the buffer is cleared; during the FHR wait
  // alone it goes through to its store.
  if ((w == 0x7900 && waitCleared) || (waiting && (w < kFirstMessageId || w == 0x7015 || w == 0x7016))) {
    // Returns before the overflow step, so ignored reports neither start nor end an overflow run.
    IgnoreReport(r, w);
    return;
  }

  if (GetDebugReport() && (r.IsRecord() ? r.Record->GetKind() != TTavro_ReportKind::None : r.Id != 0x7000)) {
    if (r.IsRecord()) {
      const TFormatSettings fs = FSettings ? FSettings->FormatSettingsLog() : DefaultFormatSettings();
      Log(r.Prefix + ": ms=" + std::to_string(FDeviceMs.load()) + ", Data=" + r.Record->GetReportLine(fs));
    } else {
      Log(r.Prefix + ": ms=" + std::to_string(FDeviceMs.load()) + ", Data=" + r.Line);
    }
  }

  // Overflow bit: the device's transmit buffer ran over. One loss per run.
  if ((r.Id & kOverflowBit) != 0) {
    // Three flagged reports in a row give one error and two log lines and leave the counter at 3.
    // The next report without the bit logs that 3 and sets it back to 0, so a later run raises an
    // error again.
    if (FOverflowCount.load() == 0) {
      if (FQMJData) FQMJData->Lost();
      AddError(kDataLoss, 0, "Device reports transmit buffer overflow. Data lost!");
    } else {
      Log(r.Prefix + ": Ignore Overflow Header=" + Hex4(r.Id));
    }
    FOverflowCount.fetch_add(1);
    // Without the mask no case of the switch would match, and a flagged data report would not be
    // below kFirstMessageId.
    r.Id &= ~kOverflowBit;
    FLastReportId.store(r.Id);
  } else if (FOverflowCount.load() > 0) {
    Log(r.Prefix + ": Reihe der OverflowBits beendet, Counter=" + std::to_string(FOverflowCount.load()));
    FOverflowCount.store(0);
  }

  // Read after the masking, so the id handed to ThreadEvent_Report has no overflow bit, while the
  // line itself still shows it.
  const int32_t id = r.Id;
  if (DispatchReport(r)) EvaluateDataReport(r);
  if (!r.Forward) return;
  if (r.IsRecord()) {
    ReportStructToText(*r.Record);
  } else {
    // The id of the line itself (a header report keeps 0x7020 here).
    ThreadEvent_Report(static_cast<uint16_t>(id), r.Line);
  }
}

int32_t TTavroSessionItem::CurrentHeaderWord() const {
  std::lock_guard lock(FStateLock);
  // -1 means no header yet; IgnoreReport tests for a negative value. The lock covers only this
  // read, so the header may have changed by the time the caller uses the result.
  return FHeader ? static_cast<int32_t>(FHeader->HeaderWord()) : -1;
}

// An ignored report is not evaluated but still leaves traces: the last seconds are kept for the
// first data report taken, and the data header follows the ids seen, so both are right when the
// waits end.
void TTavroSessionItem::IgnoreReport(TReportView& r, int32_t w) {
  if (w == 0x7015) {
    if (r.IsRecord()) {
      // Each twin keeps its own copy, and a later 0x7015 replaces it. EvaluateDataReport uses it
      // up.
      FIgnoredTimestampReport = *r.Record;
    } else {
      FIgnoredTimestamp = r.DataText;
    }
  } else if (w < kFirstMessageId) {
    // A data report after it: the kept seconds belong to no report taken.
    FIgnoredTimestamp.clear();
    FIgnoredTimestampReport.Clear();
    const int32_t old = CurrentHeaderWord();
    if (old < 0) {
      Log(r.Prefix + ": " + Hex4(w) + " new DataHeader");
      SetDataHeader(static_cast<uint16_t>(w), false, false);
    } else if (old != w) {
      Log(r.Prefix + ": " + Hex4(w) + " change DataHeader" + " old=" + Hex4(old));
      SetDataHeader(static_cast<uint16_t>(w), false, false);
    }
    // Asked again after a possible SetDataHeader, so the wait is armed for an unchanged header as
    // well.
    if (CurrentHeaderWord() == kRawHeader1ms) FWaitTimestamp.store(true);
  }
  // Four digits: ClearBuffer wait, a fixed 0, FHR wait, a fixed 0. Both waits on reads "1010".
  const std::string flags =
      std::string(FWaitBufferCleared.load() ? "1" : "0") + "0" + (FWaitFHRData.load() ? "1" : "0") + "0";
  if (r.IsRecord()) {
    Log(r.Prefix + ": ignore(" + flags + ") report=" + r.Record->ToDebugText());
  } else {
    Log(r.Prefix + ": ignore(" + flags + ") Data=" + r.Line + " FDeviceMs=" + Grouped(FDeviceMs.load()));
  }
  // No timer runs here: the timeout is noticed when a report is ignored, so it can come later than
  // the limit.
  CheckFHRTimeout(r);
}

void TTavroSessionItem::CheckFHRTimeout(const TReportView& r) {
  const uint32_t start = FWaitFHRStart.load();
  // A start tick of 0 means the wait is not monitored, so it cannot time out.
  if (!FWaitFHRData.load() || start == 0 || TicksSince(start) <= kFHRTimeoutMs) return;
  LogErr(r.Prefix + ": timeout wait for FHR data" + " repeat count=" + std::to_string(FWaitFHRRepeat.load()));
  // fetch_add returns the old count. Starting from 0, the first and second timeouts ask for the
  // data again; the third reaches 3, raises the error and ends the wait, so reports are no longer
  // held back for it.
  if (FWaitFHRRepeat.fetch_add(1) + 1 >= kFHRMaxRepeats) {
    AddError(kFHRMissing, 0, "Failed to read FHR data from device with timeout");
    ResetWaitFHRData();
    return;
  }
  // The record twin starts the read without asking; the text twin does so only if the check
  // returns mrOk, and otherwise just logs.
  if (r.IsRecord() || Api().Multi_CheckReadFHRData(GetMultiID()) == mrOk) {
    Api().Multi_ReadFHRData(GetMultiID());
  } else {
    Log(r.Prefix + " Multi_ReadFHRData is running");
  }
  // The time starts anew in both cases, so a read already running also gets a full period before
  // the next timeout.
  Log(r.Prefix + " Multi_ReadFHRData: start time monitoring");
  // 0 means "not monitoring": a start tick of 0 is taken as 1.
  const auto tick = static_cast<uint32_t>(GetTickMs());
  FWaitFHRStart.store(tick == 0 ? 1 : tick);
}

// The actions by report id; true for a data report (id below 0x7000).
bool TTavroSessionItem::DispatchReport(TReportView& r) {
  const int32_t id = r.Id;
  const int32_t index = static_cast<int32_t>(GetIndex());
  // Ids not listed fall through to the rules behind the switch. The listed ones return false,
  // since none of them carries measured data.
  switch (id) {
    case 0x7000:
      return false;
    case 0x7001:
    case 0x7005:
    case 0x7019:
    case 0x7901:
    case 0x7902:
    case 0x7F40:
    case 0x7FF1:
    case 0x7FF2:
    case 0x7FF3:
      r.Forward = true;
      return false;
    case 0x7015:
      // While the reference clock is in error its seconds are dropped whole: they neither reach
      // the store nor end the raw-mode wait nor move the loss count on. 0x7FF8 lifts this.
      if (FReferenceClockError.load()) {
        LogErr(r.Prefix + ":" + " during ReferenceClockError ignore Seconds: " +
               (r.IsRecord() ? r.Record->ToDebugText() : r.DataText));
        return false;
      }
      TakeSeconds(r);
      return false;
    case 0x7016: {
      int64_t value = 0;
      if (r.IsRecord()) {
        value = r.Record->GetTimestamp();
        Log(r.Prefix + ": 100ms: " + std::to_string(value) + " FDeviceMs=" + Grouped(FDeviceMs.load()));
      } else {
        value = TextToInt(r.DataText);
      }
      // The store takes 32 bits. A value outside is not handed over, but the report still counts
      // as a time stamp for the two steps below.
      if (FQMJData && value >= std::numeric_limits<int32_t>::min() &&
          value <= std::numeric_limits<int32_t>::max()) {
        FQMJData->CheckTimeStamp(static_cast<int32_t>(value));
      }
      CheckWaitTimestamp(r.Prefix);
      // Second step of the loss count: 0x7F23 asks for a time stamp, this one has come, and the
      // next data report works out the gap.
      if (FLossCount == TLossCount::AwaitTimestamp) FLossCount = TLossCount::AwaitData;
      return false;
    }
    case 0x7020: {
      const int64_t word = r.IsRecord() ? r.Record->GetDataWord() : TextToInt(r.DataText);
      // The word announced by 0x7020 takes the place of the report id as the last id.
      FLastReportId.store(static_cast<int32_t>(word));
      // The second argument tells whether a header was known before. The third is true only for
      // this announced header; headers taken from the id of a data report pass false.
      SetDataHeader(static_cast<uint16_t>(word), FLastHeaderWord.load() != kNoHeaderWord, true);
      if (CurrentHeaderWord() == kRawHeader1ms) {
        Log(r.Prefix + " 7020 6000 -> WaitTimestamp");
        FWaitTimestamp.store(true);
      }
      r.Forward = true;
      return false;
    }
    case 0x7021:
      AddInfo(id, 0, r.LineOrData());
      return false;
    case 0x7022:
      // Ends the ClearBuffer part of the ignore phase. Data reports stay ignored while the FHR
      // wait is still on.
      ResetWaitBufferCleared();
      if (FQMJData) FQMJData->BufferCleared(0x7022);
      if (FVKPData) FVKPData->BufferCleared(0x7022);
      return false;
    case 0x7030:
      AddConnectedUsers(r.DataText);
      AddInfo(id, 0, r.IsRecord() ? "7030; " + r.DataText : r.Line);
      return false;
    case 0x7100:
      if (FQMJData) FQMJData->AddLRT(r.IsRecord() ? r.Record->GetMessageText() : r.Line);
      return false;
    case 0x7900:
      if (FVKPData) {
        // Must come before the extraction, so the store already has the arrival and device time
        // when it takes the report.
        SetStoreTimes();
        if (r.IsRecord()) {
          FVKPData->ExtractDataStruct(*r.Record);
        } else {
          FVKPData->ExtractData(r.Line, FDeviceMs.load());
        }
      }
      return false;
    case 0x7EFF:
      if (FQMJData) {
        if (r.IsRecord()) {
          FQMJData->AddDebugReportStruct(*r.Record);
        } else {
          FQMJData->AddDebugReport(r.Line, FDeviceMs.load());
        }
      }
      return false;
    case 0x7F21:
      if (FQMJData) FQMJData->DataLoss(0x7F21);
      AddError(id, 0, r.DataText);
      return false;
    case 0x7F22:
      AddWarning(id, 0, r.LineOrData());
      return false;
    case 0x7F23:
      if (FQMJData) FQMJData->BufferCleared(0x7F23);
      if (FVKPData) FVKPData->BufferCleared(0x7F23);
      AddError(kDataLoss, 0, r.DataText);
      // First step of the loss count. Without an earlier data time (FLastDataMs is -1) there is
      // nothing to measure the gap from, so none is started.
      if (FLastDataMs >= 0) FLossCount = TLossCount::AwaitTimestamp;
      return false;
    case 0x7F51:
      // The device time is synchronised anew, so the old data time is no base for a gap.
      // Forgetting it together with a pending loss count keeps the next data report from showing a
      // false loss.
      FLastDataMs = -1;
      FLossCount = TLossCount::None;
      if (FQMJData) FQMJData->ReSync(r.DataText);
      ResetWait7F51();
      ForgetQMJDateTimeStart("(re sync)");
      if (FSettings && FSettings->LogTimeSourceQMJ())
        AddWarning(kQMJTimeReset, 0, "Re sync, QMJ time resetted");
      r.Forward = true;
      return false;
    case 0x7FF8:
      FReferenceClockError.store(false);
      Log(r.Prefix + ": clear ReferenceClockError");
      // The PLL error ends here at once, without waiting for the count of good reports that
      // EvaluateDataReport needs.
      FPLLError.store(false);
      FPLLOkCount.store(0);
      if (FQMJData) {
        FQMJData->SetPLLError(false);
        FQMJData->Reset();
      }
      AddInfo(id, 0, r.LineOrData());
      return false;
    case 0x7FF9:
      FReferenceClockError.store(true);
      LogErr(r.Prefix + ": set ReferenceClockError");
      // A reference clock error replaces a PLL error: the PLL flag and its count are cleared here
      // and in the store.
      FPLLError.store(false);
      FPLLOkCount.store(0);
      if (FQMJData) FQMJData->SetPLLError(false);
      MultiSamplerLink()->UpdateSession(index, IsCopy(), seReferenceClock, r.DataText);
      AddError(id, 0, r.LineOrData());
      return false;
    case 0x7FFF:
      LogErr(r.Prefix + ": " + r.LineOrDebug());
      MultiSamplerLink()->UpdateSession(index, IsCopy(), seDeviceError, r.DataText);
      FPLLError.store(true);
      // The recovery starts from 0, so good reports from before a repeated 0x7FFF do not count.
      FPLLOkCount.store(0);
      if (FQMJData) FQMJData->SetPLLError(true);
      AddError(id, 0, r.LineOrData());
      return false;
    default:
      break;
  }
  // Past the switch: ids below kFirstMessageId are data, 0x7Fxx are device errors and the rest are
  // infos. For example 0x7F30 >> 8 is 0x7F and raises an error, while 0x7A10 gives an info.
  if (id < kFirstMessageId) return true;
  if ((id >> 8) == 0x7F) {
    LogErr(r.Prefix + ": " + r.LineOrDebug());
    MultiSamplerLink()->UpdateSession(index, IsCopy(), seDeviceError, r.DataText);
    AddError(id, 0, r.LineOrData());
  } else {
    AddInfo(id, 0, r.LineOrData());
  }
  return false;
}

void TTavroSessionItem::TakeSeconds(TReportView& r) {
  int64_t seconds = 0;
  if (r.IsRecord()) {
    seconds = r.Record->GetTimestamp();
    SetSecondsText(std::to_string(seconds));
    Log(r.Prefix + ": Seconds: " + std::to_string(seconds) + " FDeviceMs=" + Grouped(FDeviceMs.load()));
  } else {
    SetSecondsText(r.DataText);
    seconds = TextToInt(r.DataText);
  }
  // The store counts in 100 ms; a count beyond 32 bits is no time stamp of
  // this device.
  const int64_t tenths = seconds * 10;
  // The limits are divided by 10 so that the tenths fit: 214748364 seconds give 2147483640, still
  // within 32 bits.
  if (FQMJData && seconds >= std::numeric_limits<int32_t>::min() / 10 &&
      seconds <= std::numeric_limits<int32_t>::max() / 10) {
    FQMJData->CheckTimeStamp(static_cast<int32_t>(tenths));
  } else if (FQMJData) {
    LogErr(r.Prefix + ": Seconds out of range: " + std::to_string(seconds));
  }
  // Done even if the seconds were out of range, because the check uses FDeviceMs and not the value
  // just read.
  CheckWaitTimestamp(r.Prefix);
  if (FLossCount == TLossCount::AwaitTimestamp) FLossCount = TLossCount::AwaitData;
}

// Runs for each data report that is not ignored. It remembers the device time and, if a loss is
// pending, derives the number of missing measurements from the distance to the previous data
// report.
void TTavroSessionItem::CountLostMeasurements() {
  const int64_t ms = FDeviceMs.load();
  // A negative device time means none is known. The last data time and a pending loss count then
  // stay for the next report.
  if (ms < 0) return;
  if (FLossCount == TLossCount::AwaitData) {
    FLossCount = TLossCount::None;
    const int64_t interval = GetIntervalMs();
    // One interval between two reports is normal, hence the -1: from 1000 to 1500 ms at 100 ms
    // gives 500 / 100 - 1 = 4 lost. An interval of 0 or a time that did not advance gives 0.
    const int64_t lost = interval > 0 && ms > FLastDataMs ? (ms - FLastDataMs) / interval - 1 : 0;
    if (lost > 0) {
      const std::string text = fmt::format("{} measurements lost (receive buffer overflow)", lost);
      LogErr(".CountLostMeasurements " + text);
      AddError(kDataLoss, 0, text);
      const auto index = static_cast<int32_t>(GetIndex());
      MultiSamplerLink()->BaseAddComment(index, IsCopy(),
                                         std::string("Source ") + SessionLetter(index) + ": " + text);
    }
  }
  FLastDataMs = ms;
}

void TTavroSessionItem::CheckWaitTimestamp(const std::string& prefix) {
  if (!FWaitTimestamp.load()) return;
  const int64_t ms = FDeviceMs.load();
  // At least 1, since the modulo below would otherwise divide by 0.
  const int32_t interval = std::max<int32_t>(1, GetIntervalMs());
  const std::string text =
      prefix + ":" + " FDeviceMs=" + Grouped(ms) + " FIntervalMs=" + std::to_string(interval);
  // The wait ends only on a time stamp that lies on the interval grid: at 100 ms, 1200 fits and
  // 1250 does not. Until then EvaluateDataReport drops the raw reports.
  if (ms % interval == 0) {
    Log(text + " WaitRawTimestamp -> passt");
    FWaitTimestamp.store(false);
  } else {
    Log(text + " WaitRawTimestamp -> passt NICHT");
  }
}

void TTavroSessionItem::SetStoreTimes() {
  if (FQMJData) FQMJData->SetReportArrival(FReportArrivalUtcMs);
  if (FVKPData) FVKPData->SetReportArrival(FReportArrivalUtcMs);
  const double dateTime = FQMJDateTime.load();
  // NaN means no device date is known: the stores then get the arrival time only and keep the
  // device time they had.
  if (std::isnan(dateTime)) return;
  // The text stays empty unless the log uses the QMJ as its time source; the UTC value is passed
  // either way.
  const std::string text =
      FSettings && FSettings->LogTimeSourceQMJ() ? QMJDateTimeToStr(dateTime) : std::string();
  const double utc = FQMJDateTimeUTC.load();
  if (FQMJData) FQMJData->SetDeviceTime(text, utc);
  if (FVKPData) FVKPData->SetDeviceTime(text, utc);
}

void TTavroSessionItem::EvaluateDataReport(TReportView& r) {
  // Seconds kept from the ignore phase belong to this first report.
  if (r.IsRecord()) {
    // Cleared after use, so the kept seconds are applied once only. Just the text is set: the
    // store's time stamp check and the raw-mode wait are not run for them.
    if (FIgnoredTimestampReport.GetKind() != TTavro_ReportKind::None) {
      Log(r.Prefix + ": repeat ignored time stamp");
      SetSecondsText(std::to_string(FIgnoredTimestampReport.GetTimestamp()));
      Log(r.Prefix + ": Seconds: " + GetSecondsText());
      FIgnoredTimestampReport.Clear();
      Log(r.Prefix + ": repeat ignored time stamp END");
    }
  } else if (!FIgnoredTimestamp.empty()) {
    Log(r.Prefix + ": repeat ignored time stamp");
    Log(r.Prefix + ": Seconds: " + FIgnoredTimestamp);
    SetSecondsText(FIgnoredTimestamp);
    FIgnoredTimestamp.clear();
    Log(r.Prefix + ": repeat ignored time stamp END");
  }

  const int32_t id = r.Id;
  const int32_t lastHeader = FLastHeaderWord.load();
  // A data report names its format by its own id, so a changed id means a new header even without
  // a 0x7020.
  if (id != lastHeader) {
    SetDataHeader(static_cast<uint16_t>(id), lastHeader != kNoHeaderWord, false);
  } else if (GetPPIState() == 1 && FPPICommandSent.load()) {
    // The header stayed the same although a PPI command was sent, so the sync is added here
    // instead of a header change.
    AddSync(CSyncPPI, GetPPIState(), 0, this);
  }
  // Cleared by each data report, changed header or not, so one command gives at most one sync
  // here.
  FPPICommandSent.store(false);

  CountLostMeasurements();
  // The start time is set once, by the first data report with a known device time; -1 means there
  // is none yet.
  if (std::isnan(FQMJDateTimeStart.load()) && FDeviceMs.load() != -1) {
    Log(r.Prefix + " -> SetQMJDateTimeStart");
    SetQMJDateTimeStart();
  }
  // Before the extraction below, so the times in the stores belong to this report.
  SetStoreTimes();

  if (id < kFirstRawHeader) {
    if (r.IsRecord()) {
      ExtractReportStruct(*r.Record);
    } else {
      ExtractReportLine(r.Line);
    }
  } else if (FWaitTimestamp.load()) {
    Log(r.Prefix + " ignore (WaitTimestamp)" + " Data=" + r.LineOrDebug() +
        " FDeviceMs=" + Grouped(FDeviceMs.load()));
  } else if (r.IsRecord()) {
    ExtractRawStruct(*r.Record);
  } else {
    ExtractRawLine(r.Line);
  }

  // PLL recovery: four seconds' worth of good reports end the error. Without
  // a valid interval nothing counts yet (nothing divides by 0).
  if (FPLLError.load()) {
    const int32_t interval = HeaderIntervalMs();
    // At 100 ms the limit is 4 * 10 = 40, so the 41st good report ends the error. Above 1000 ms
    // the integer division gives 0 and a single good report is enough.
    if (interval > 0 && FPLLOkCount.load() > 4 * (1000 / interval)) {
      Log(r.Prefix + ": clear PLL error, okCount=" + std::to_string(FPLLOkCount.load()));
      FPLLError.store(false);
      FPLLOkCount.store(0);
      if (FQMJData) FQMJData->SetPLLError(false);
    }
  }
}

// ---- Hand-over to the stores ----

void TTavroSessionItem::CountPLLOk(bool extracted) {
  // A failed extraction starts the count again, so only an unbroken row of good reports ends a PLL
  // error. Outside an error nothing is counted.
  if (!extracted) {
    FPLLOkCount.store(0);
  } else if (FPLLError.load()) {
    FPLLOkCount.fetch_add(1);
  }
}

void TTavroSessionItem::ExtractReportLine(const std::string& line) {
  // Without a QMJ store nothing is extracted and FPLLOkCount stays as it is.
  if (FQMJData) CountPLLOk(FQMJData->ExtractData(line, FDeviceMs.load()));
}

void TTavroSessionItem::ExtractReportStruct(TTavro_ReportStruct& report) {
  // ExtractReport gets no separate time argument as the line form does, so the device time has to
  // be in the record before the call.
  report.SetMs(FDeviceMs.load());
  if (FQMJData) CountPLLOk(FQMJData->ExtractReport(report));
}

void TTavroSessionItem::ExtractRawLine(const std::string& line) {
  if (FQMJData) CountPLLOk(FQMJData->ExtractRawData(line, FDeviceMs.load()));
}

// CountPLLOk is not called either, so raw records neither raise nor reset FPLLOkCount.
void TTavroSessionItem::ExtractRawStruct(const TTavro_ReportStruct& /*report*/) {
  // The record road has no raw extraction: a record carries the raw words
  // but the store's raw form reads them from the line.
}

}  // namespace zrv
