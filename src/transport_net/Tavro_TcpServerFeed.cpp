// TCP server: what the report thread hands over (report lines, log lines,
// raw reports) and the application-data queue. The fan-out only queues: each
// client's writer does the network writes.
#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "foundation/LogUnit.h"
#include "transport_net/Tavro_TcpServer.h"

namespace zrv {

namespace {

constexpr uint8_t kKindPhase = 1;
constexpr uint8_t kKindFrequency = 2;
constexpr uint8_t kKindPhaseDiff = 4;
// Log types 0, 1 and 2 (phase, frequency, phase difference) follow the kind
// of measurement: after a change they are offered again only once their
// next log line came.
constexpr uint8_t kMeasurementLogTypes = 0x07;

// Kind of a report line from the first hexadecimal digit of its report id.
uint8_t KindOf(const std::string& line) {
  // The digits pair up because the 8 bit makes no difference: 0 and 8 give the same kind, as do 5
  // and D. 6, 7, E and F give 0, so a 7901 or 7902 line does not change the kind. Lower-case
  // letters also give 0.
  switch (line[0]) {
    case '0':
    case '1':
    case '8':
    case '9':
      return kKindPhase;
    case '2':
    case '3':
    case 'A':
    case 'B':
      return kKindFrequency;
    case '4':
    case '5':
    case 'C':
    case 'D':
      return kKindPhaseDiff;
    default:
      return 0;
  }
}

}  // namespace

bool TTavro_TcpServer::SendData(TTcpDataClient& client, const std::string& text, double time) {
  // The check spares building the text for each client and line while no log is open.
  if (LogIsOpen(logId_)) LogInfo(logId_, "TcpServer.SendData=" + text + " to client=" + client.ToString());
  const Tavro_Result result = client.SendData(text, time);
  if (result == Tavro_No_Err) return true;
  const std::string error = client.ErrorText();
  SetError(result, error);
  LogError(logId_, "TcpServer.SendData meldet " + error);
  return false;
}

// The caller holds clientsLock_ and must keep dropped alive until after the lock is released.
// Failed() decides, not the result of the last send, so a client that merely refused one line
// stays.
void TTavro_TcpServer::TakeFailed(std::vector<TClientPtr>& dropped, const char* logText) {
  // Going backwards keeps the indexes still to be visited valid: with 1 and 3 failed, erasing 3
  // does not move 1.
  for (size_t i = clients_.size(); i-- > 0;) {
    if (!clients_[i]->Failed()) continue;
    LogError(logId_, logText + clients_[i]->ToString());
    dropped.push_back(std::move(clients_[i]));
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TTavro_TcpServer::TakeDllData(const std::string& line) {
  // KindOf reads the first character, so an empty line must not get that far.
  if (line.empty()) return;
  std::vector<TClientPtr> dropped;
  {
    std::lock_guard lock(clientsLock_);
    if (line.starts_with("7901")) {
      last7901_ = line;
      LogInfo(logId_, "TcpServer.TakeDllData: bewahre 7901-Report " + line);
    } else if (line.starts_with("7902")) {
      last7902_ = line;
      LogInfo(logId_, "TcpServer.TakeDllData: bewahre 7902-Report " + line);
    }
    const uint8_t kind = KindOf(line);
    if (kind != 0 && kind != reportKind_.load()) {
      // Clears bits 0 to 2 and keeps the others: marks 0x2F become 0x28. The kind starts at 0, so
      // the first measurement line also comes through here.
      logTypeMarks_.fetch_and(static_cast<uint8_t>(~kMeasurementLogTypes));
      reportKind_.store(kind);
    }
    const double noTime = NAN;
    bool failed = false;
    for (const TClientPtr& c : clients_) {
      if (c->Mode() != kTcpModeAllReports) continue;
      // A client that connected after the 7901 line gets the kept copy before its first report
      // line. If the current line is itself the kept one, this is skipped, as the normal send
      // below delivers it.
      if (!last7901_.empty() && last7901_ != line && !c->Sent7901) {
        LogInfo(logId_, "TcpServer.TakeDllData: send 7901 to client " + c->ToString());
        if (SendData(*c, last7901_, noTime)) {
          // Set after success only, so a client that stays after a failed send is offered the line
          // again with the next report.
          c->Sent7901 = true;
        } else {
          failed = true;
        }
      }
      if (!last7902_.empty() && last7902_ != line && !c->Sent7902) {
        LogInfo(logId_, "TcpServer.TakeDllData: send 7902 to client " + c->ToString());
        if (SendData(*c, last7902_, noTime)) {
          c->Sent7902 = true;
        } else {
          failed = true;
        }
      }
      if (!SendData(*c, line, noTime)) {
        failed = true;
      } else if (line == last7901_) {
        c->Sent7901 = true;
      } else if (line == last7902_) {
        c->Sent7902 = true;
      }
    }
    // Removal waits until the loop is over, since erasing from clients_ inside it would invalidate
    // the loop's iterators.
    if (failed) TakeFailed(dropped, "TcpServer.TakeDllData: lösche Client ");
  }
  // Dropped clients are destroyed here, outside the lock; their writers
  // have ended with the failed write.
}

void TTavro_TcpServer::TakeLogData(const std::string& text, int32_t logType, double time) {
  if (text.empty()) return;
  if (logType < 0 || logType >= kTcpLogTypeCount) {
    LogError(logId_, fmt::format("TTavro_TcpServer.TakeLogData logType({}) abgewiesen", logType));
    return;
  }
  if (debugLog_.load()) LogInfo(logId_, fmt::format("TTavro_TcpServer.TakeLogData({}): {}", logType, text));
  // The mark is set even if no client takes this type, as it tells which types have log lines.
  // Type 5 sets 0x20. The range check above keeps the shift within eight bits.
  logTypeMarks_.fetch_or(static_cast<uint8_t>(1u << logType));
  const uint8_t mode = static_cast<uint8_t>(kTcpModeLogBase + logType);
  std::vector<TClientPtr> dropped;
  std::lock_guard lock(clientsLock_);
  bool failed = false;
  for (const TClientPtr& c : clients_) {
    // The mode is tested first, so clients of other modes are not sent to. A failure does not keep
    // the line from the remaining clients.
    if (c->Mode() == mode && !SendData(*c, text, time)) failed = true;
  }
  if (failed) TakeFailed(dropped, "TTavro_TcpServer.TakeLogData: lösche Client ");
  // dropped is declared before the lock: its clients go after the lock is released.
}

// ---------------------------------------------------------------------------
// Application data

void TTavro_TcpServer::SetOnAppData(TTcpAppDataHandler handler, void* data) {
  LogInfo(logId_, handler ? "TTavro_TcpServer.SetOnAppData user defined handling"
                          : "TTavro_TcpServer.SetOnAppData default handling");
  std::lock_guard lock(handlerLock_);
  onAppData_ = std::move(handler);
  // Tests the member because handler has been moved from. Without a handler the old data pointer
  // is forgotten too.
  onAppDataData_ = onAppData_ ? data : nullptr;
}

std::string TTavro_TcpServer::DoAppData(const std::string& text) {
  TTcpAppDataHandler handler;
  void* data = nullptr;
  {
    // Handler and data are copied together, so they belong to the same SetOnAppData call. The
    // handler then runs without the lock and may itself call SetOnAppData. A call already under
    // way can still use the old data after a change.
    std::lock_guard lock(handlerLock_);
    handler = onAppData_;
    data = onAppDataData_;
  }
  std::string answer;
  // DefaultAppData sets the answer in both of its branches, so anything a declining handler wrote
  // there is replaced.
  if (!handler || !handler(data, text, answer)) DefaultAppData(text, answer);
  return answer;
}

bool TTavro_TcpServer::DefaultAppData(const std::string& text, std::string& answer) {
  LogInfo(logId_, "TTavro_TcpServer.DefaultAppData " + text);
  {
    std::lock_guard lock(appDataLock_);
    // When full, the new text is refused and the queued ones stay: the 102nd text waiting gets the
    // too-many answer until GetAppData takes one out.
    if (appData_.size() < kMaxAppData) {
      appData_.push_back(text);
      LogInfo(logId_, "TTavro_TcpServer.AddAppData " + text);
      answer = std::string(kTcpAnswerOk);
    } else {
      answer = std::string(kTcpAnswerTooManyStrings);
    }
  }
  LogError(logId_, "TTavro_TcpServer.DefaultAppData: " + answer);
  return true;
}

std::string TTavro_TcpServer::GetAppData() {
  std::string text;
  {
    std::lock_guard lock(appDataLock_);
    // Returns before the log call, so polling an empty queue writes no log lines. A queued empty
    // text looks the same to the caller as an empty queue.
    if (appData_.empty()) return text;
    text = std::move(appData_.front());
    appData_.pop_front();
  }
  LogInfo(logId_, "TTavro_TcpServer.GetAppData " + text);
  return text;
}

}  // namespace zrv
