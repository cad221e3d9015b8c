// Reading report records from the source and evaluating them: error records
// become messages and reactions (reopen, close), data records bring the
// header word, the start of the device time and the values for the store.
// Report thread.
#include <cmath>
#include <exception>
#include <string>

#include "data/MultiSamplerLink.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/Tavro_CommonTypes.h"
#include "sessions/ReportMessageCodes.h"
#include "sessions/Tavro_Sessions.h"

namespace zrv {

using namespace report_codes;

bool TTavro_SessionItem::GetReport() {
  TTavro_ReportStruct report;
  ReadReportStruct(report);
  switch (report.GetKind()) {
    case TTavro_ReportKind::None:
      return false;
    case TTavro_ReportKind::Error:
      break;
    default:
      BaseReportAuswerten(report);
      return true;
  }
  ReactToErrorRecord(report);
  return true;
}

void TTavro_SessionItem::ReactToErrorRecord(const TTavro_ReportStruct& report) {
  const int32_t code = report.GetErrorCode();
  const std::string text = report.GetErrorText();
  LogErr(".GetReport rt_Error(" + TavroResultToStr(code) + "): " + text);
  switch (code) {
    case Tavro_No_Err:
    case Tavro_No_Err_ASCII:
      break;
    case Tavro_No_Err_Recovered:
      Log(".GetReport: interrupted connection recovered " + text);
      ThreadEvent_GetReportError(kRecovered, report);
      break;
    case Tavro_CmdIgnored:
      ThreadEvent_GetReportError(tmSendFailed, report);
      break;
    case Tavro_WriteError:
    case Tavro_Err_ServerDown:
      // The device was opened once more: it stays open when that worked.
      if (ThreadEvent_GetReportError(kReadFailedClosed, report) != kReadFailedClosed) break;
      LogErr(".GetReport: CloseDevice");
      // The failed reopen left the session marked closed; the close still has
      // to run to its end (source closed, local server stopped, main window told).
      FOpened.store(true);
      CloseDevice(true);
      break;
    case Tavro_DeviceNotConnected:
      ThreadEvent_GetReportError(kReadFailed, report);
      break;
    case Tavro_HardwareFault:
      ThreadEvent_GetReportError(kReadFailedClosed, report);
      LogErr(".GetReport: CloseDevice");
      CloseDevice(true);
      break;
    case Tavro_Err_Exception:
      LogErr(".GetReport Exception: " + text);
      ThreadEvent_GetReportError(kReadFailed, report);
      break;
    case Tavro_Err_EndOfFile:
      AddInfo(tmConnected, 0, text);
      Log(".GetReport: FileDevice closed -> CloseDevice");
      CloseDevice(true);
      break;
    case Tavro_Err_Reconnected:
      ReportReconnected(text);
      break;
    case Tavro_Err_Disconnected:
      ThreadEvent_GetReportError(kReadFailedClosed, report);
      LogErr(".GetReport: NetworkDevice closed -> CloseDevice");
      CloseDevice(true);
      break;
    default:
      if (!FReferenceClockError.load()) {
        ThreadEvent_GetReportError(kReadFailed, report);
      } else if (Contains(text, kTransferInterrupted)) {
        Log(".GetReport: State ReferenceClockError -> ignore " + text);
      } else {
        LogErr(".GetReport: State ReferenceClockError");
        ThreadEvent_GetReportError(kReadFailed, report);
      }
      break;
  }
}

int32_t TTavro_SessionItem::ThreadEvent_GetReportError(int32_t messageCode,
                                                       const TTavro_ReportStruct& report) {
  const int32_t errCode = report.GetErrorCode();
  return ReportError(messageCode, errCode == Tavro_WriteError || errCode == Tavro_Err_ServerDown,
                     report.GetErrorText());
}

int32_t TTavro_SessionItem::ReportError(int32_t messageCode, bool lostOnWrite, const std::string& text) {
  if (messageCode == kReadFailedClosed && lostOnWrite) {
    if (OpenDevice().empty()) messageCode = kReadFailed;
  }
  if (messageCode == kRecovered) {
    AddInfo(kRecovered, 0, text);
  } else if (!text.empty()) {
    if (Contains(text, kTransferInterrupted)) {
      Log(".ThreadEvent_GetReportError Data transfer interrupted");
      FTransferInterrupted.store(true);
    }
    AddError(messageCode, 0, text);
  }
  return messageCode;
}

void TTavro_SessionItem::ReportReconnected(const std::string& text) {
  LogErr(".GetReport: Reconnected");
  ReportError(kDataLoss, false, text);
  // The device may have restarted while it was away: the next data report
  // fixes the start again (kept when it still fits the device time).
  if (!std::isnan(FQMJDateTimeStartUTC.load())) ResetQMJDateTime();
  MultiSamplerLink()->UpdateSession(static_cast<int32_t>(GetIndex()), IsCopy(), seReconnected, text);
  if (FReferenceClockError.load()) {
    LogErr(".GetReport: Reconnected -> clear ReferenceClockError");
    FReferenceClockError.store(false);
  }
}

void TTavro_SessionItem::ReadReportStruct(TTavro_ReportStruct& report) {
  FApi->Multi_GetReportStruct(report, FMultiID);
  if (report.GetKind() == TTavro_ReportKind::None) return;
  FReportArrivalUtcMs = report.ArrivalUtcMs;
  const int64_t ms = report.GetMs();
  if (ms != -1) {
    if (ms < 0 || ms > kMaxDeviceMs) {
      // A broken time stamp must not become a date nor move the device time.
      LogErr(".ReadReportStruct implausible device ms=" + std::to_string(ms) + " ignored");
    } else {
      FDeviceMs.store(ms);
    }
  }
  if (FDeviceMs.load() == -1) Log(".ReadReportStruct FDeviceMs = -1");
  UpdateQMJDateTime();

  const TTavro_ReportKind kind = report.GetKind();
  const int64_t deviceMs = FDeviceMs.load();
  if (GetSessionType() == stYDW && (kind == TTavro_ReportKind::Phase || kind == TTavro_ReportKind::Double) &&
      deviceMs >= 0 && deviceMs % 1000 == 0) {
    // The closed library counts in Unix milliseconds.
    SetSecondsText(FormatDateTime("tt", UnixMsToDateTime(deviceMs)));
    Log(".ReadReportStruct YDW simul 7015: " + GetSecondsText());
  }
}

void TTavro_SessionItem::BaseReportAuswerten(const TTavro_ReportStruct& report) {
  try {
    const int32_t reportId = report.GetReportId();
    FLastReportId.store(reportId);
    if (report.GetKind() != TTavro_ReportKind::None && GetDebugReport()) {
      const TFormatSettings fs = FSettings ? FSettings->FormatSettingsLog() : DefaultFormatSettings();
      Log(".BaseReportAuswerten: " + report.ToReportLine(fs));
    }
    const bool dataReport = reportId >= 0 && reportId < kFirstMessageId;
    if (std::isnan(FQMJDateTimeStart.load()) && FDeviceMs.load() != -1 && dataReport) {
      Log(".BaseReportAuswerten -> SetQMJDateTimeStart");
      SetQMJDateTimeStart();
    }
    if (!dataReport) return;  // message reports are only logged here

    if (reportId != FLastHeaderWord.load()) {
      // The first header after an open comes without info messages.
      SetDataHeader(static_cast<uint16_t>(reportId), FLastHeaderWord.load() != kNoHeaderWord, false);
    }
    const double dateTime = FQMJDateTime.load();
    const auto store = GetTavroDataManagement();
    if (store) store->SetReportArrival(FReportArrivalUtcMs);
    if (!std::isnan(dateTime) && store) {
      const bool deviceTimeText = FSettings && FSettings->LogTimeSourceQMJ();
      store->SetDeviceTime(deviceTimeText ? QMJDateTimeToStr(dateTime) : std::string(),
                           FQMJDateTimeUTC.load());
    }
    ExtractReport(report);
  } catch (const std::exception& e) {
    LogExc(".BaseReportAuswerten failed", e);
    throw;
  }
}

void TTavro_SessionItem::ExtractReport(const TTavro_ReportStruct& report) {
  if (const auto store = GetTavroDataManagement()) store->ExtractReport(report);
}

}  // namespace zrv
