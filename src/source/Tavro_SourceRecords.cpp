// Source object: report retrieval on the record path. Devices with a record
// reader of their own (the simulator, ESP and YDW peers) deliver records
// through the report device; all others go through the text path and the
// record converters of the decoders. Message reports then reset or feed the
// stream checks as on the line path.
#include <fmt/format.h>

#include <algorithm>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "source/GatheraRequests.h"
#include "source/Tavro_Source.h"
#include "source/Tavro_SourceDetail.h"

namespace zrv {

namespace {

// The id under which GetReportStruct delivers a kept FPendingLine, such as the result of a failed
// data-rate check.
constexpr uint16_t kPendingLineId = 0x7F22;
constexpr uint16_t kOverflowId = 0x7F23;
constexpr uint16_t kBufferClearedId = 0x7022;
constexpr uint16_t kVKPId = 0x7900;
constexpr uint16_t kFrequencyId = 0x7901;
constexpr uint16_t kUsersId = 0x7030;
constexpr uint16_t kAppDataId = 0x7F40;

bool IsDataKind(TTavro_ReportKind kind) {
  return kind == TTavro_ReportKind::Phase || kind == TTavro_ReportKind::Double ||
         kind == TTavro_ReportKind::Int32;
}

// Ids below 0x7000 are measurements, the four listed ones time stamps: 0x2411 passes, 0x7020 does
// not. A negative id is refused before it could count as a small number.
bool IsDataOrTimestampId(int32_t id) {
  return (id >= 0 && id < 0x7000) || id == 0x7015 || id == 0x7016 || id == 0x7114 || id == 0x7115;
}

void SetAllDecimals(TTavro_ReportStruct& r, uint8_t decimals) {
  TReportDecimals all{};
  all.fill(decimals);
  r.SetDecimals(all);
}

}  // namespace

// Chooses between ReadOwnRecord and ReadRecord. Either the connection type or the peer type is
// enough, so an ESP or YDW peer qualifies on any connection.
bool TSourceItem::HasOwnRecordReader() const {
  const TTavro_BaseDevice* device = Device();
  if (!device) return false;
  const TTavro_PeerType peer = device->GetPeerType();
  const uint8_t type = device->GetConnectionType();
  return type == Tavro_Simul || type == Tavro_ClosedLib || peer == TTavro_PeerType::ESP ||
         peer == TTavro_PeerType::YDW;
}

void TSourceItem::GetReportStruct(TGetReportItemStruct& item) {
  item.State.store(kRequestRunning);
  GetReportStruct(item.Report);
  // Stored last and with release order: a thread that sees the answered state through an acquire
  // load also sees the finished report.
  item.State.store(kRequestAnswered, std::memory_order_release);
}

// Delivers at most one record per call; kind None means there was nothing to deliver. A kept line
// goes first and needs no read, so the device's next report waits for the following call. What was
// read passes HandleRecordMessage, which may rewrite or drop it, before it is logged, recorded and
// fed to the server.
void TSourceItem::GetReportStruct(TTavro_ReportStruct& report) {
  report.Clear();
  if (FStructCheckPending) {
    // The record kept by the user check comes from the report device.
    FPendingLine.clear();
    FStructCheckPending = false;
  }
  if (!FPendingLine.empty()) {
    report.SetMessage(kPendingLineId, FPendingLine);
    LogInfo(FLogId, FName + ".GetReportStruct: deliver ProcessStringReceived_ASCII=" + FPendingLine);
    FPendingLine.clear();
  } else {
    // Devices with a reader of their own are read directly. For the others, application data
    // waiting in the local server goes ahead of the device.
    if (HasOwnRecordReader()) {
      ReadOwnRecord(report);
    } else if (std::string appData; TakeServerAppData(appData)) {
      // Application data that another instance sent to the local server.
      report.SetMessage(kAppDataId, appData);
      LogInfo(FLogId, FName + ".GetReportStruct AppData 7F40; " + appData);
    } else {
      ReadRecord(report);
      // Converted from a report string: the string's arrival.
      if (report.GetKind() != TTavro_ReportKind::None) report.ArrivalUtcMs = FReportArrivalUtcMs;
    }
    if (report.GetKind() != TTavro_ReportKind::None && FActualDevice) {
      // The device's time is set on error records too, but an error does not pace a replayed file.
      report.SetMs(FActualDevice->GetDeviceMs());
      if (report.GetKind() != TTavro_ReportKind::Error) PaceReplay();
    }
  }
  if (report.GetKind() == TTavro_ReportKind::None) return;
  HandleRecordMessage(report);
  // Asked a second time because HandleRecordMessage clears records that the application must not
  // see, such as 0x7021. These are neither recorded nor fed.
  if (report.GetKind() == TTavro_ReportKind::None) return;

  if (report.GetKind() == TTavro_ReportKind::Error)
    LogError(FLogId, FName + ".GetReportStruct failed: " + report.ToDebugText());
  else if (FState.ReportLog && LogIsOpen(FLogId))
    LogInfo(FLogId, report.ToDebugText());
  const int32_t id = report.GetReportId();
  // Takes the header word and not the id, which may have been rewritten: a 0x7016 delivered as
  // 0x7015 leaves 0x7016 here if that was the header read. The data-rate check of a time stamp has
  // run by now, so it saw the header of an earlier report.
  if (IsDataOrTimestampId(id)) FState.LastReportHeader = static_cast<uint32_t>(FState.HeaderWord);
  // Text-line devices recorded and fed their raw line already.
  if (!FTextLineSource) {
    RecordReport(report);
    FeedReport(report);
  }
  if (id >= 0 && id < 0x7000 && IsDataKind(report.GetKind())) AfterDataReport(report.GetValueCount());
}

// Counts a data report for the data-rate check.
bool TSourceItem::CountDataRecord(const char* firstDataLog) {
  // The first data report after a reset switches the check on. Counting begins with the first time
  // stamp, because the data before it belong to an interval whose start is unknown.
  if (!FState.DataCheckActive) {
    LogInfo(FLogId, FName + firstDataLog);
    FState.DataCheckActive = true;
  }
  if (FState.FirstTimestampReceived) ++FState.DataPerSecondCounter;
  return true;
}

// Devices without a record reader: the text path, then the converters.
void TSourceItem::ReadRecord(TTavro_ReportStruct& report) {
  // Also true for a pulled USB counter that waits to be plugged in again, since it recovers only
  // while reads go on.
  if (!RetrievalConnected()) return;
  std::string T;
  bool got = false;
  Tavro_Result code = Tavro_No_Err;
  try {
    code = GetReportString(T, got);
  } catch (const std::exception& e) {
    const std::string cls = source_detail::ExceptionClassName(e);
    // If the device is gone by the time the exception arrives, it is only logged and the report
    // stays empty. With a device present, the application gets an error record.
    if (FActualDevice) {
      LogException(FLogId, FName + ".GetReportStruct GetReportString failed", e);
      report.SetError(Tavro_Err_Exception, "GetReportString failed: EXCEP(" + cls + ") " + e.what());
    } else {
      LogError(FLogId, FName + ".GetReportStruct ignore exception GetReportString(ActualDevice=nil): " + cls +
                           " " + e.what());
    }
    return;
  }
  if (code != Tavro_No_Err) {
    // An error without a text yields no record.
    if (!T.empty()) report.SetError(code, T);
    return;
  }
  if (!got) return;
  // Read after GetReportString, which updates the decoder state. For a slice of a packed report it
  // clears the top bit, so 0xA411 becomes 0x2411.
  const auto header = static_cast<uint32_t>(FState.HeaderWord);
  try {
    if (!FTextLineSource) {
      if (FState.IsDataReport) {
        // Set by 0x7114 or 0x7115 when the device sends data again. With a count of 3, the next
        // three data reports are taken and dropped without reaching CountDataRecord; the third one
        // logs the end.
        if (FState.IgnoreDataCounter > 0) {
          // The slice or report was taken out already: it only counts.
          if (--FState.IgnoreDataCounter == 0) LogInfo(FLogId, FName + ".GetReportStruct END ignore Data");
          return;
        }
        CountDataRecord(".GetReportStruct: FirstDataReceived");
        ConvertBinMeasurementReport(report, *this, T);
      } else if (header == kVKPId) {
        ConvertBinVKPReport(report, *this, T);
      } else {
        ConvertBinMessageReport(report, *this, T);
      }
      return;
    }
    if (FState.IsDataReport) CountDataRecord(".GetReportStruct ASCII: FirstDataReceived");
    // Numbers are read with the source's separator, whatever the line had.
    if (FState.IsDataReport || header == kVKPId || header == kFrequencyId)
      T = ChangeDecimalSeparator(T, FState.FormatSettings.DecimalSeparator);
    // The raw line is fed and recorded before it is converted, so a line that fails to convert is
    // still in the recording. GetReportStruct leaves out both steps for text-line sources, or each
    // line would appear twice.
    FeedReportLine(FLastReportText);
    RecordReportLine(FLastReportText);
    if (FState.IsDataReport)
      ConvertAsciiQMJMeasurmentReport(report, *this, T);
    else if (header == kVKPId)
      ConvertAsciiVKPMeasurmentReport(report, *this, T);
    else if (header == 0x7EFF)
      ConvertAscii7EFFReport(report, *this, T);
    else
      ConvertAsciiMessageReport(report, *this, T);
  } catch (const std::exception& e) {
    // A value that does not convert: the report is malformed.
    report.Clear();
    report.SetError(Tavro_Err_BadFormat, fmt::format("Invalid report {:04X}: {}", header, e.what()));
  }
}

// The simulator, ESP and YDW peers: the report device's record reader.
void TSourceItem::ReadOwnRecord(TTavro_ReportStruct& report) {
  if (!FActualDevice) return;
  // A record the user check kept comes first, whichever reader is bound.
  if (FActualDevice->SavedReportCount() > 0)
    FActualDevice->TakeSavedReport(report);
  else
    FActualDevice->GetReportStruct(report);
  switch (report.GetKind()) {
    case TTavro_ReportKind::None:
      // Asked only when no record is there, so a record already read is not held back by the
      // notice. The 0x7022 message then makes HandleRecordMessage reset the checks.
      if (TakeBufferCleared("GetReportStruct")) report.SetMessage(kBufferClearedId, "Buffer cleared");
      return;
    case TTavro_ReportKind::Error: {
      std::string text = report.GetErrorText();
      const auto code = static_cast<Tavro_Result>(report.GetErrorCode());
      // The same error in a row is delivered once. An empty read in between does not change that;
      // only a good record clears the memory, after which the error is reported again.
      if (text == FLastErrorText && code == FLastErrorCode) {
        report.Clear();
        return;
      }
      // Kept in the device's wording, before MapDeviceError rewrites the text, because the next
      // error is compared in that wording too.
      FLastErrorText = text;
      FLastErrorCode = code;
      // An overflow is delivered as a message and not as an error; HandleRecordMessage resets the
      // checks on its id.
      if (code == Tavro_Err_ReceiveBufferOverflow) {
        report.SetMessage(kOverflowId, "Receive Buffer cleared after buffer overflow");
      } else {
        // May replace the text and close the connection, for instance after a write error.
        MapDeviceError(code, text, "GetReportStruct");
        report.SetError(code, text);
      }
      return;
    }
    default:
      break;
  }
  FLastErrorText.clear();
  FLastErrorCode = Tavro_No_Err;
  const auto id = static_cast<uint32_t>(report.GetReportId());
  TDecoderState& st = FState;
  st.IsPacked = false;
  st.HeaderWord = static_cast<int32_t>(id);
  // Bits 12 to 14 all set mark a message. 0x2411 gives 2 and is data, 0x7016 gives 7 and is not;
  // the top bit plays no part, so 0xA411 also gives 2.
  st.IsDataReport = ((id >> 12) & 7) != 7;
  if (st.IsDataReport) {
    st.DataHeader = id & 0x7FFF;
    // Dropped as in ReadRecord, but after the header fields were set, so the state still describes
    // the last data report.
    if (st.IgnoreDataCounter > 0) {
      if (--st.IgnoreDataCounter == 0) LogInfo(FLogId, FName + ".GetReportStruct END ignore Data");
      report.Clear();
      return;
    }
    CountDataRecord(".GetReportStruct: FirstDataReceived");
  }
  const TTavro_PeerType peer = FDevice->GetPeerType();
  // The converters read from this copy while they write into the report, which is source and
  // target at once.
  const TTavro_ReportStruct in = report;
  // Data of a peer other than ESP and YDW, such as the simulator's, stay as the reader delivered
  // them.
  if (st.IsDataReport) {
    if (peer == TTavro_PeerType::ESP)
      ProcessESPreport(report, *this, in);
    else if (peer == TTavro_PeerType::YDW)
      ProcessYDWReport(report, *this, in);
  } else if (id == kVKPId) {
    if (peer == TTavro_PeerType::ESP)
      ProcessESP_VKPreport(report, *this, in);
    else
      SetAllDecimals(report, 2);
    st.ReSynced = true;
  } else if (id == kFrequencyId) {
    SetAllDecimals(report, 3);
  } else if (id == kUsersId && peer == TTavro_PeerType::ESP) {
    ProcessESPUsersReport(report, *this, in);
  }
}

// Closes one interval of the data-rate check and begins the next. It also turns tenths stamps into
// seconds stamps where they fall on a full second.
void TSourceItem::HandleRecordTimestamp(TTavro_ReportStruct& report, uint16_t id) {
  const int64_t value = report.GetDataDWord();
  if (value < 0) return;  // too short to hold a time
  const auto stamp = static_cast<uint32_t>(value);
  TDecoderState& st = FState;
  if (st.DataCheckActive) ++st.TimestampCounter;
  if (!st.FirstTimestampReceived) {
    LogInfo(FLogId, FName + ".GetReportStruct: FirstTimestampReceived");
    st.FirstTimestampReceived = true;
  }
  SetReceivedSec(static_cast<int32_t>(stamp));
  // The count is moved aside and set to zero before the check, which compares LastDataPerSecond
  // with the expected number. Data that follow already belong to the next interval.
  st.LastDataPerSecond = st.DataPerSecondCounter;
  st.DataPerSecondCounter = 0;
  // A failed check is kept for the next call, so the time stamp itself is delivered first. No
  // "7F22: " prefix is asked for, because the record carries that id itself.
  FPendingLine = CheckDataPerSecondCounter(false);
  if (!FPendingLine.empty())
    LogInfo(FLogId, fmt::format("{}.GetReportStruct {:04X} - Fehlerreport 7F22 aufbewahren: {}", FName, id,
                                FPendingLine));
  if (id != 0x7016) return;
  // A stamp of 1230 tenths is delivered as 0x7015 with 123 seconds. One of 1234 is dropped, or
  // passes unchanged if Keep7016Timestamps is set.
  if (stamp % 10 == 0)
    report.SetMessage(0x7015, IntToBEStr(stamp / 10));
  else if (!st.Keep7016Timestamps)
    report.Clear();
}

// Acts on the id of a message before the application gets it. Ids not listed, measurements among
// them, pass unchanged. Those that tell of lost or cleared data reset the checks, since the next
// interval would otherwise be reported as missing measurements.
void TSourceItem::HandleRecordMessage(TTavro_ReportStruct& report) {
  const int32_t id = report.GetReportId();
  const std::string reset = " -> reset data/timestamp checks";
  switch (id) {
    case 0x7001: {
      if (FTextLineSource) break;
      std::string text = report.GetDataString();
      // The cut keeps "User" and one character after it: "V 1.0 User1 abc" has "User" at 6, is cut
      // to 11 characters and becomes "V 1.0 User1". The limit to the text's size keeps a text that
      // ends in "User" from growing by a null character.
      if (PeerType() == kDecoderPeerColdfire) {
        // The version ends after the user number; a text without one is kept whole.
        if (const size_t p = text.find("User"); p != std::string::npos)
          text.resize(std::min(text.size(), p + 5));
      }
      // Added after the cut, which would otherwise remove it. TakeDeviceVersion then puts the full
      // text at the head of the logs.
      text += " / SW: " + LibraryVersion();
      report.SetMessage(0x7001, text);
      TakeDeviceVersion(text);
      SetIsVKPonly(FActualDevice && FActualDevice->IsVKPOnly());
      break;
    }
    case 0x7015:
    case 0x7016:
      HandleRecordTimestamp(report, static_cast<uint16_t>(id));
      break;
    case 0x7020:
      ResetTimestampDataCounter();
      LogInfo(FLogId, FName + "GetReportStruct: header changed" + reset);
      break;
    case 0x7021:
      report.Clear();
      LogInfo(FLogId, FName + ".GetReportStruct Do NOT report ChannelSelection data to app");
      break;
    case 0x7022:
      ResetTimestampDataCounter();
      LogInfo(FLogId, FName + ".GetReportStruct: receive buffer cleared" + reset);
      break;
    case 0x7114:
    case 0x7115: {
      TDecoderState& st = FState;
      const int64_t value = report.GetDataDWord();
      // A stamp equal to the last one received means that the data since then come again. If 7
      // reports had been counted when the buffer was cleared, TakeBufferCleared saved 7 in
      // IgnoreDataStart and set the counter to 0; here the counter gets the 7 back and the next 7
      // data reports are dropped. They do not count again, so the interval still adds up.
      if (HasDevice() && value >= 0 && static_cast<int32_t>(value) == ReceivedSec()) {
        if (st.DataPerSecondCounter == 0) st.DataPerSecondCounter = st.IgnoreDataStart;
        st.IgnoreDataCounter = st.DataPerSecondCounter;
        if (st.IgnoreDataCounter > 0)
          LogInfo(FLogId, id == 0x7114 ? FName + ".GetReportStruct START ignore Data"
                                       : fmt::format("{}.GetReportStruct START ignore Data, "
                                                     "ignoreDataPerSecondCounter={}",
                                                     FName, st.IgnoreDataCounter));
      }
      // The application does not get these stamps, whether the time matched or not.
      report.Clear();
      break;
    }
    case 0x7900:
      FState.ReSynced = true;
      break;
    case 0x7F21:
      ResetTimestampDataCounter();
      LogInfo(FLogId, FName + ".GetReportStruct: 7F21 Data loss " + reset);
      break;
    case 0x7F23:
      ResetTimestampDataCounter();
      LogInfo(FLogId, FName + ".GetReportStruct: receive buffer cleared " + reset);
      break;
    case 0x7F51:
      // The checks are reset before ReSync.
      ResetTimestampDataCounter();
      ReSync();
      LogInfo(FLogId, FName + ".GetReportStruct: Re-Sync" + reset);
      break;
    case 0x7FF2:
      // This id covers two cases told apart by the text alone. The scrambler notice loses no data
      // and leaves the checks running; any other text counts as an overrun.
      if (report.GetDataString() == "Scrambler in use!") {
        LogInfo(FLogId, FName + ".GetReportStruct: Scrambler in use");
      } else {
        ResetTimestampDataCounter();
        LogInfo(FLogId, FName + ".GetReportStruct: receive input data overrun" + reset);
      }
      break;
    case 0x7FF8:
      SetReferenceClockError(false);
      break;
    case 0x7FF9:
      SetReferenceClockError(true);
      break;
    case 0x7FFA:
      // The user number is put into the text only if one is set; otherwise the device's own
      // message passes unchanged.
      if (const uint8_t user = UserID(); user != TTavro_BaseDevice::NoUserID)
        report.SetMessage(0x7FFA, fmt::format("UserID {} already in use", user));
      break;
    default:
      break;
  }
}

}  // namespace zrv
