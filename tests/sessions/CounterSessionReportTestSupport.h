// Helpers of the tests of the counter session's report retrieval and
// evaluation: a source API that scripts report lines with their result
// codes and device times (records come from the scripted API below it), the
// file-device answer, the FHR read check and the device start state; and a
// counter session whose evaluation state a test can set.
#pragma once

#include <fmt/format.h>

#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sessions/CounterSessionEventsTestSupport.h"

namespace zrv::testing {

class ReportCounterApi : public EventCounterApi {
 public:
  struct LineAnswer {
    TMultiResultCode result;
    std::string text;
    int64_t ms;
    double arrivalUtcMs = std::numeric_limits<double>::quiet_NaN();
  };

  explicit ReportCounterApi(std::shared_ptr<TEventLog> log) : EventCounterApi(log), log_(std::move(log)) {}

  // The scripted answers in order, then mrOk with an empty line.
  TMultiResultCode Multi_GetReportEx(int32_t, std::string& text, int64_t& deviceMs,
                                     double& arrivalUtcMs) override {
    arrivalUtcMs = std::numeric_limits<double>::quiet_NaN();
    if (Lines.empty()) {
      text.clear();
      return mrOk;
    }
    const LineAnswer answer = Lines.front();
    Lines.pop_front();
    text = answer.text;
    if (answer.ms != -1) deviceMs = answer.ms;
    arrivalUtcMs = answer.arrivalUtcMs;
    return answer.result;
  }
  bool Multi_IsFileDevice(int32_t) override { return FileDevice; }
  TMultiResultCode Multi_CheckReadFHRData(int32_t) override {
    log_->Add("CheckReadFHRData");
    return CheckFHRResult;
  }
  uint8_t Multi_GetDeviceStartState(int32_t) override { return StartState; }

  std::deque<LineAnswer> Lines;
  bool FileDevice = false;
  TMultiResultCode CheckFHRResult = mrOk;
  uint8_t StartState = 0;

 private:
  std::shared_ptr<TEventLog> log_;
};

class TReportCounterSession : public TEventCounterSession {
 public:
  using TEventCounterSession::TEventCounterSession;
  ~TReportCounterSession() override { BaseDestroy(); }

  void SetReportStructValue(bool on) { FReportStruct.store(on); }
  void SetReferenceClockErrorValue(bool on) { FReferenceClockError.store(on); }
  void SetWaitTimestampValue(bool on) { FWaitTimestamp.store(on); }
  void SetWaitFHRStartValue(uint32_t tick) { FWaitFHRStart.store(tick); }
  void SetPPICommandSentValue(bool on) { FPPICommandSent.store(on); }
};

// A field of a data line: a separator and the value right-aligned in 26.
inline std::string Field(const std::string& value) {
  return ";" + fmt::format("{:>26}", value);
}

// A data line of the header word with n channels of one value.
inline std::string DataLine(uint16_t header, int n, const std::string& value = "10000000.00000000000") {
  std::string line = fmt::format("{:04X}", header);
  for (int c = 0; c < n; ++c) line += Field(value);
  return line;
}

class CounterReportTest : public CounterEventsTest {
 protected:
  std::unique_ptr<TReportCounterSession> MakeReportCounter(const std::string& openString = "USB1",
                                                           int32_t connectionType = ctUSB) {
    return MakeCounterOn<TReportCounterSession>(reportApi, openString, connectionType);
  }
  // Created and opened; the events of both dropped.
  std::unique_ptr<TReportCounterSession> OpenedCounter(const std::string& openString = "USB1",
                                                       int32_t connectionType = ctUSB) {
    auto session = MakeReportCounter(openString, connectionType);
    EXPECT_EQ(session->OpenDevice(), "");
    events->Take();
    sync.Take();
    return session;
  }
  // Each line read and evaluated by GetReport.
  void Feed(TTavroSessionItem& session, const std::vector<std::pair<std::string, int64_t>>& lines) {
    for (const auto& [text, ms] : lines) {
      reportApi->Lines.push_back({mrOk, text, ms});
      EXPECT_TRUE(session.GetReport()) << text;
    }
  }

  std::shared_ptr<ReportCounterApi> reportApi = std::make_shared<ReportCounterApi>(events);
};

}  // namespace zrv::testing
