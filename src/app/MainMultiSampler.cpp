/*
 * Builds a multi-sampler that gives the engine neutral answers and turns log-file events into
 * messages. The notification overrides compose a text and pass it with a code and kind through
 * Tell to the callback received at construction. The factory returns the base type, so callers
 * depend on TMultiSampler alone.
 */
#include "app/MainMultiSampler.h"

#include "foundation/Tavro_Convert.h"
#include "logging/App_MultiSampler.h"

namespace zrv {
namespace {

// Stands in for TZRV_MultiSampler (see the header): no log types, no time
// synchronisation, empty lines and headers.
class TPlainMultiSampler final : public TMultiSampler {
 public:
  TPlainMultiSampler(int32_t logId, TMultiSamplerMessage onMessage)
      : TMultiSampler(logId, "TZRV_MultiSampler"), FOnMessage(std::move(onMessage)) {}

  bool HasLogTypes(const TLogDefinition&, int32_t, bool, int32_t) override { return false; }
  bool CheckTimeSynchro(TMultiSamplerDefinition&) override { return true; }
  void UpdateTimeSynchro(bool, int32_t, bool) override {}
  std::vector<std::string> GetHeaderLines(const TLogDefinition&, const std::string&) override { return {}; }
  // Both outputs are cleared, so a line or time left from an earlier sample cannot be taken for a
  // new one.
  void GetSampleData(std::string& line, TMultiSamplerDefinition& definition) override {
    line.clear();
    definition.LineTime.clear();
  }
  std::string GetTimeString() override { return {}; }
  void NotifyLogOpened(const std::string& fileName) override { Tell(91, "Log file opened: " + fileName, 2); }
  void NotifyLogClosed(const std::string& fileName, const std::string& reason) override {
    Tell(91, "Log file closed: " + fileName + " (" + reason + ")", 2);
  }
  void NotifyLogClosedError(const std::string& fileName, const std::string& reason) override {
    Tell(92, "Log file closed: " + fileName + " (" + reason + ")", 0);
  }
  void NotifyLogLinesLost(const std::string& fileName, int64_t lostLines) override {
    Tell(91, "Log file " + fileName + ": " + std::to_string(lostLines) + " lines lost", 1);
  }
  void UpdateOptions(int32_t) override {}

 private:
  // An empty std::function would throw when called, so without a callback the notification is
  // dropped.
  void Tell(int32_t code, const std::string& text, int32_t kind) {
    if (FOnMessage) FOnMessage(code, text, kind);
  }

  // Fixed at construction, so the notifying threads never see the callback being replaced.
  const TMultiSamplerMessage FOnMessage;
};

}  // namespace

std::shared_ptr<TMultiSampler> CreateMainMultiSampler(int32_t logId, TMultiSamplerMessage onMessage) {
  return std::make_shared<TPlainMultiSampler>(logId, std::move(onMessage));
}

}  // namespace zrv
