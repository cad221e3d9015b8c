// A source for the sampler benchmarks: a session of index that opens nothing,
// polls nothing and drops its messages; its store has no channels until the
// benchmark gives it some.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

}  // namespace zrv
