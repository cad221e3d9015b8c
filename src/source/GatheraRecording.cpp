// Source API: output folder, logs, recordings and the local TCP server of a
// source. The source does the work; these routines check the number, take
// the locks and turn the answers into the API's codes and texts.
#include <fmt/format.h>

#include "foundation/LogUnit.h"
#include "source/Gathera.h"
#include "source/GatheraState.h"

namespace zrv {

using gathera_detail::CutToBuffer;
using gathera_detail::StateIfStarted;
using gathera_detail::TGatheraState;
using gathera_detail::TSourceEntry;
using gathera_detail::WithSource;

namespace {

// A text answer: cut to fit a caller's buffer.
std::string TextAnswer(std::string text) {
  CutToBuffer(text);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output folder and logs

std::string Multi_SetOutputPath(int32_t multiID, const std::string& path) {
  std::string folder = path;
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return TextAnswer(WithSource(multiID, SourceNotFoundText(multiID),
                               [&folder](TSourceItem& source) { return source.SetOutputPath(folder); }));
}

std::string Multi_SetDllLogEx(int32_t multiID, bool enable, const std::optional<std::string>& name,
                              bool errorLog) {
  const std::string logName = name.value_or(std::to_string(multiID));
  return TextAnswer(WithSource(multiID, SourceNotFoundText(multiID), [&](TSourceItem& source) {
    return source.SetDllLog(enable, logName, errorLog);
  }));
}

std::string Multi_SetDllLog(int32_t multiID, bool enable, const std::optional<std::string>& name) {
  return Multi_SetDllLogEx(multiID, enable, name, false);
}

std::string Multi_SetDllErrorLog(int32_t multiID, bool enable, const std::optional<std::string>& name) {
  return Multi_SetDllLogEx(multiID, enable, name, true);
}

std::string Multi_SetStreamLog(int32_t multiID, bool enable, const std::optional<std::string>& name,
                               bool errorLog) {
  const std::string logName = name.value_or(std::string());
  return TextAnswer(WithSource(multiID, SourceNotFoundText(multiID), [&](TSourceItem& source) {
    return source.SetStreamLog(enable, logName, errorLog);
  }));
}

// ---------------------------------------------------------------------------
// Recordings

TMultiResultCode Multi_SaveBinaryData(int32_t multiID, const std::string& name) {
  return WithSource(multiID, mrSourceNotFound, [&name](TSourceItem& source) {
    return source.SaveBinaryData(name) ? mrOk : mrNotConnected;
  });
}

TMultiResultCode Multi_StopSaveBinaryData(int32_t multiID) {
  return WithSource(multiID, mrSourceNotFound,
                    [](TSourceItem& source) { return source.StopSaveBinaryData() ? mrOk : mrNotConnected; });
}

TMultiResultCode Multi_SaveReportData(int32_t multiID, const std::string& name) {
  return WithSource(multiID, mrSourceNotFound,
                    [&name](TSourceItem& source) { return source.SaveReportData(name) ? mrOk : mrFailed; });
}

TMultiResultCode Multi_StopSaveReportData(int32_t multiID) {
  // Sessions stop their recordings while they go, possibly after the unit
  // ended: there is nothing left to stop then, and no unit to start again.
  if (StateIfStarted() == nullptr) return mrOk;
  return WithSource(multiID, mrSourceNotFound,
                    [](TSourceItem& source) { return source.StopSaveReportData() ? mrOk : mrFailed; });
}

// ---------------------------------------------------------------------------
// Local TCP server

TMultiResultCode Multi_StartTcpServer(int32_t multiID, uint16_t& port) {
  return WithSource(multiID, mrSourceNotFound, [multiID, &port](TSourceItem& source) {
    LogInfo(source.LogId(), fmt::format("Multi_StartTcpServer({}) aPort={}", multiID, port));
    return source.StartTcpServer(port) ? mrOk : mrFailed;
  });
}

TMultiResultCode Multi_StopTcpServer(int32_t multiID) {
  return WithSource(multiID, mrSourceNotFound,
                    [](TSourceItem& source) { return source.StopTcpServer() ? mrOk : mrFailed; });
}

std::string Multi_GetTcpServerError(int32_t multiID) {
  return TextAnswer(WithSource(multiID, SourceNotFoundText(multiID),
                               [](TSourceItem& source) { return source.GetTcpServerError(); }));
}

void Multi_TcpServerTakeLogData(int32_t multiID, const std::string& text, int32_t logType, double time) {
  // The data stores call this holding their own lock, so it waits for
  // neither the source's guard nor the API lock: the source hands the line
  // to its server under a lock of its own, which guards only the pointer.
  if (text.empty()) return;
  TGatheraState* s = StateIfStarted();
  if (s == nullptr) return;
  TSourceEntry* entry = s->Find(multiID);
  if (entry == nullptr) return;
  entry->Source->TcpServerTakeLogData(text, logType, time);
}

TMultiResultCode Multi_SetOnAppData(int32_t multiID, TTavro_AppDataHandler handler, void* data) {
  return WithSource(multiID, mrSourceNotFound, [&](TSourceItem& source) {
    return TavroResultToMultiCode(source.SetOnAppData(std::move(handler), data));
  });
}

}  // namespace zrv
