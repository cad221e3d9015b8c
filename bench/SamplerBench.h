// Pieces of the sampler benchmarks: a source that opens nothing, polls
// nothing and drops its messages (its store has no channels until the
// benchmark gives it some), and the log they write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logging/App_LogDefinition.h"
#include "sessions/App_Sessions.h"

namespace zrv {

class TBenchSession : public TSessionItem {
 public:
  explicit TBenchSession(uint32_t index) { BaseCreate(-1, index, nullptr); }
  ~TBenchSession() override { BaseDestroy(); }
  void SetChannelData(const TTavro_ChannelData& table) override { FChannelData = table; }
  std::shared_ptr<TDataManagement> CreateDatamanager() override {
    return std::make_shared<TDataManagement>(-1, static_cast<int32_t>(GetIndex()), false);
  }
  void AddError(int32_t, int32_t, const std::string&) override {}
  void AddInfo(int32_t, int32_t, const std::string&) override {}
  void AddWarning(int32_t, int32_t, const std::string&) override {}
  void UpdateOptions(int32_t) override {}
  void SetCommand(const std::string&, const std::string&) override {}
  std::string Debug(int32_t) override { return {}; }
  void DebugFlags(bool, bool) override {}
  std::string OpenDevice() override { return {}; }
  void CloseDevice(bool) override {}
  bool GetReport() override { return false; }
};

// A log of every channel's frequency (type 2) of sources 0 .. sources - 1,
// enabled, into folder/bench.txt.
inline std::unique_ptr<TLogDefinition> BenchLogDefinition(int sources, const std::string& folder) {
  auto def = std::make_unique<TLogDefinition>();
  TLogEnabledMatrix enabled{};
  enabled[0].fill(true);
  for (int i = 0; i < sources; ++i) {
    def->AddSimple(std::make_unique<TSimpleLogDefinition>(i, 2u, false, TLogStringClass::Standard, enabled));
  }
  def->FileName = folder + "/bench.txt";
  def->Enabled = true;
  return def;
}

}  // namespace zrv
