// Report retrieval of the counter session, on the report thread. A report
// comes either as a line (Multi_GetReportEx) or, in expert mode with the
// ReportStruct option, as a record; failures of either road become messages,
// reopens and closes, and every real report goes to the evaluation
// (ZRV_SessionsEvaluation.cpp).
#include <string>

#include "foundation/Tavro_CommonTypes.h"
#include "sessions/ReportMessageCodes.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

using namespace report_codes;

// ---- Retrieval ----

bool TTavroSessionItem::GetReport() {
  if (FReportStruct.load() && FSettings && FSettings->ProfiMode()) {
    TTavro_ReportStruct report;
    ReadReportStruct(report);
    switch (report.GetKind()) {
      case TTavro_ReportKind::None:
        return false;
      case TTavro_ReportKind::Error:
        ReactToErrorRecord(report);
        return true;
      default:
        ReportAuswertenStruct(report);
        return true;
    }
  }

  std::string line;
  const TMultiResultCode result = ReadReport(line);
  switch (static_cast<int32_t>(result)) {
    case mrFailed:
      if (!FReferenceClockError.load()) {
        ThreadEvent_GetReportError(kReadFailed, result, line);
      } else if (Contains(line, kTransferInterrupted)) {
        LogErr(".GetReport: State ReferenceClockError -> ignore " + line);
      } else {
        LogErr(".GetReport: State ReferenceClockError");
        ThreadEvent_GetReportError(kReadFailed, result, line);
      }
      break;
    case mrOk:
      if (line.empty()) return false;
      ReportAuswerten(line);
      break;
    case mrWriteError:
    case mrServerDown:
      // The device was opened once more: it stays open when that worked.
      if (ThreadEvent_GetReportError(kReadFailedClosed, result, line) != kReadFailedClosed) break;
      LogErr(".GetReport: CloseDevice");
      // The failed reopen left the session marked closed; the close still has
      // to run to its end (source closed, local server stopped, main window told).
      FOpened.store(true);
      CloseDevice(true);
      break;
    case mrHardwareFault:
      ThreadEvent_GetReportError(kReadFailedClosed, result, line);
      LogErr(".GetReport: CloseDevice");
      CloseDevice(true);
      break;
    case mrNotConnected:
      if (Api().Multi_IsFileDevice(GetMultiID())) {
        AddInfo(tmConnected, 0, line);
        Log(".GetReport: FileDevice closed -> CloseDevice");
        CloseDevice(true);
      } else if (GetConnectionType() == ctNetwork) {
        ThreadEvent_GetReportError(kReadFailedClosed, result, line);
        LogErr(".GetReport: NetworkDevice closed -> CloseDevice");
        CloseDevice(true);
      } else {
        ThreadEvent_GetReportError(kReadFailed, result, line);
      }
      break;
    case mrIgnored:
      ThreadEvent_GetReportError(tmSendFailed, result, line);
      break;
    case mrReconnected:
      ReportReconnected(line);
      break;
    case mrRecovered:
      Log(".GetReport: interrupted connection recovered " + line);
      ThreadEvent_GetReportError(kRecovered, result, line);
      break;
    case mrException:
      LogErr(".GetReport Exception: " + line);
      ThreadEvent_GetReportError(kReadFailed, result, line);
      break;
    default:
      break;
  }
  return true;
}

TMultiResultCode TTavroSessionItem::ReadReport(std::string& line) {
  std::string buffer;
  int64_t ms = -1;
  const TMultiResultCode result = Api().Multi_GetReportEx(GetMultiID(), buffer, ms, FReportArrivalUtcMs);
  if (ms != -1) {
    if (ms < 0 || ms > kMaxDeviceMs) {
      // A broken time stamp must not become a date nor move the device time.
      LogErr(".ReadReport implausible device ms=" + std::to_string(ms) + " ignored");
    } else {
      FDeviceMs.store(ms);
    }
  }
  line = BufferToString(buffer);
  if (FDeviceMs.load() == -1 && !line.empty()) Log(".ReadReport FDeviceMs = -1");
  UpdateQMJDateTime();
  return result;
}

int32_t TTavroSessionItem::ThreadEvent_GetReportError(int32_t code, TMultiResultCode result,
                                                      const std::string& text) {
  return ReportError(code, result == mrWriteError || result == mrServerDown, text);
}

}  // namespace zrv
