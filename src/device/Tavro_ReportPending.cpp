// Report device: parsers of transports whose framing is not part of this
// build yet. They keep the command cycle going (a due command step ends at
// once) and answer that the path is missing. Each transport's own file
// replaces its entries here when it lands.
#include "device/Tavro_Report.h"

namespace zrv {

Tavro_Result TTavro_ReportDevice::PathMissing(const char* method, std::string& S) {
  S = Name + "." + method + ": not available in this build";
  return Tavro_DLL_internalError;
}

void TTavro_ReportDevice::PathMissingStruct(const char* method, TTavro_ReportStruct& R) {
  std::string text;
  R.Clear();
  R.SetError(PathMissing(method, text), text);
}

#define ZRV_PENDING_TEXT_PARSER(method)                      \
  Tavro_Result TTavro_ReportDevice::method(std::string& S) { \
    if (!ReadReportNext.load()) return ProcessCommand(S);    \
    return PathMissing(#method, S);                          \
  }

#define ZRV_PENDING_RECORD_PARSER(method)                       \
  void TTavro_ReportDevice::method(TTavro_ReportStruct& R) {    \
    if (!ReadReportNext.load()) return ProcessCommandStruct(R); \
    PathMissingStruct(#method, R);                              \
  }

#define ZRV_PENDING_TEXT_STEP(method)                        \
  Tavro_Result TTavro_ReportDevice::method(std::string& S) { \
    ReadReportNext.store(true);                              \
    return PathMissing(#method, S);                          \
  }

#define ZRV_PENDING_RECORD_STEP(method)                      \
  void TTavro_ReportDevice::method(TTavro_ReportStruct& R) { \
    ReadReportNext.store(true);                              \
    PathMissingStruct(#method, R);                           \
  }


}  // namespace zrv
