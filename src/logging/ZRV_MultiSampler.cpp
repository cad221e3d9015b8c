// The program's multi-sampler: construction, the settings it reads, the
// per-log and per-source objects it creates, and the notifications about
// log files.
#include "logging/ZRV_MultiSampler.h"

#include <time.h>

#include <cmath>
#include <utility>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/ZRV_Common.h"

namespace zrv {
namespace {

// Binds the engine to this program: the engine asks the two Create methods for its per-log and
// per-source objects, and each of these gets a reference to the sampler and so must not outlive
// it. Settings are looked up on each call, not once at construction. File events go through the
// Notify methods to Message, which hands them to the callback until the destructor clears it. The
// definition's destructor shares the sampler's count of waiting logs and corrects it when a log
// goes during a wait.
constexpr double kUnixEpochDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// Local date-time of the clock's wall time, by the zone rules (TZ) at that
// moment.
double LocalDateTimeNow() {
  const int64_t us = GetClock().WallUs();
  const time_t secs = static_cast<time_t>(us / 1000000);
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return Now();
  // Working from the microseconds keeps the fraction that secs dropped. Example: us = 129600000000
  // (1.5 days) with tm_gmtoff = 3600 gives 25569 + 133200 / 86400, about 25570.5417, which is
  // 13:00 local time on the second day.
  return kUnixEpochDays +
         (static_cast<double>(us) / 1e6 + static_cast<double>(local.tm_gmtoff)) / kSecondsPerDay;
}

}  // namespace

std::string SourceEventText(int32_t sessionIndex, const std::string& text) {
  return std::string("Source ") + SessionLetter(sessionIndex) + " " + text;
}

TZRV_MultiSampler::TZRV_MultiSampler(int32_t logId, TZRV_MessageEvent onMessage,
                                     std::shared_ptr<TZRVSettings> settings, int32_t queueCapacity)
    : TMultiSampler(logId, "TZRV_MultiSampler", queueCapacity),
      FOnMessage(std::move(onMessage)),
      FSettings(std::move(settings)) {}

TZRV_MultiSampler::~TZRV_MultiSampler() {
  // Whoever received the messages may be gone already: what the logs lost
  // goes to the debug log and the files only.
  FOnMessage = nullptr;
  try {
    // Has to run here, not in the base destructor: by then virtual calls would no longer reach
    // this class's overrides. An exception leaving a destructor would end the program, hence the
    // catch.
    EndLogsAtClose();
  } catch (const std::exception& e) {
    LogException(LogId(), Name() + ".Destroy", e);
  }
}

// The sampler's own settings win, then the installed ones, then the defaults. Without settings of
// its own, a sampler that began on the defaults follows the program's settings as soon as they are
// installed.
std::shared_ptr<TZRVSettings> TZRV_MultiSampler::Settings() const {
  if (FSettings) return FSettings;
  if (auto installed = GetZRVSettings()) return installed;
  // Defaults only: a settings object without a file.
  static const std::shared_ptr<TZRVSettings> defaults = std::make_shared<TZRVSettings>("");
  return defaults;
}

char TZRV_MultiSampler::LogDecimalSeparator() const {
  return Settings()->FormatSettingsLog().DecimalSeparator;
}

double TZRV_MultiSampler::PcDateTime() const {
  return Settings()->LogTimeZoneSystem() ? NowUTC() : LocalDateTimeNow();
}

std::unique_ptr<TMultiSamplerDefinition> TZRV_MultiSampler::CreateSamplerDefinition(
    int32_t logId, std::unique_ptr<TLogDefinition> definition) {
  return std::make_unique<TZRV_MultiSamplerDefinition>(logId, std::move(definition), *this);
}

std::unique_ptr<TMultiSamplerSession> TZRV_MultiSampler::CreateSamplerSession(
    int32_t logId, std::shared_ptr<TSessionItem> session) {
  // Each session gets the sampler's own queue capacity in place of the constructor's default.
  return std::make_unique<TZRV_MultiSamplerSession>(logId, std::move(session), *this, QueueCapacity());
}

TZRV_MultiSamplerSession* TZRV_MultiSampler::FindZrvSession(const TSimpleLogDefinition& simple) const {
  // Gives nullptr when no session is found or when it is of another class, so callers must check
  // the result.
  return dynamic_cast<TZRV_MultiSamplerSession*>(FindSamplerSession(simple));
}

// ---- Notifications ----------------------------------------------------------------

void TZRV_MultiSampler::Message(int32_t code, const std::string& text, int32_t kind) {
  // Without a callback the message is dropped silently. The last argument marks it as coming from
  // a thread, whichever thread calls.
  if (FOnMessage) FOnMessage(kNoMessageSource, code, 0, text, kind, true);
}

void TZRV_MultiSampler::NotifyLogOpened(const std::string& fileName) {
  const TLogFileMessage m = LogOpenedMessage(fileName);
  Message(m.Code, m.Text, m.Kind);
}

void TZRV_MultiSampler::NotifyLogClosed(const std::string& fileName, const std::string& reason) {
  const TLogFileMessage m = LogClosedMessage(fileName, reason);
  Message(m.Code, m.Text, m.Kind);
}

void TZRV_MultiSampler::NotifyLogClosedError(const std::string& fileName, const std::string& reason) {
  const TLogFileMessage m = LogClosedErrorMessage(fileName, reason);
  Message(m.Code, m.Text, m.Kind);
}

void TZRV_MultiSampler::NotifyLogLinesLost(const std::string& fileName, int64_t lostLines) {
  const TLogFileMessage m = LogLinesLostMessage(fileName, lostLines);
  Message(m.Code, m.Text, m.Kind);
}

void TZRV_MultiSampler::NotifyLogWaits(const std::string& fileName, const std::string& reason) {
  // Waiting, writing again and leaving a source out share the code of an opened log; only the text
  // and the kind (info or warning) tell them apart.
  Message(kMsgCodeLogOpened, "Log waits for the time alignment of its sources (" + reason + "): " + fileName,
          mkInfo);
}

void TZRV_MultiSampler::NotifyLogWritesAgain(const std::string& fileName) {
  Message(kMsgCodeLogOpened, "Log writes again after waiting for its sources: " + fileName, mkInfo);
}

void TZRV_MultiSampler::NotifyLogLeavesOut(const std::string& fileName, const std::string& source,
                                           const std::string& reason) {
  Message(kMsgCodeLogOpened, "Log goes on without " + source + " (" + reason + "): " + fileName, mkWarning);
}

void TZRV_MultiSampler::NotifyReportsLost(const std::string& text) {
  // The base handles the loss first, so that part still happens when the callback is already
  // cleared.
  TMultiSampler::NotifyReportsLost(text);
  Message(kMsgCodeDataLoss, text, mkError);
}

// ---- Definitions --------------------------------------------------------------------

TZRV_MultiSamplerDefinition::TZRV_MultiSamplerDefinition(int32_t logId,
                                                         std::unique_ptr<TLogDefinition> definition,
                                                         TZRV_MultiSampler& sampler)
    : TMultiSamplerDefinition(logId, std::move(definition), sampler, "TZRV_MultiSamplerDefinition"),
      FZrvSampler(sampler),
      FWaitingLogs(sampler.WaitingLogs()) {
  // The first file expects the log decimal separator.
  DecimalSeparator = sampler.LogDecimalSeparator();
}

TZRV_MultiSamplerDefinition::~TZRV_MultiSamplerDefinition() {
  // A log that ends while its told wait still lasts takes itself off the sampler's count, which
  // would otherwise stay one too high. State() belongs to the base and is still alive in this
  // body.
  if (State().WaitTold()) FWaitingLogs.fetch_sub(1);
}

}  // namespace zrv
