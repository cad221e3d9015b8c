// A counter session for the tests of a running log: its evaluation of a
// measurement report ("0900;...") is the push of sampler strings made of the
// report to the installed multi-sampler link.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "data/MultiSamplerLink.h"
#include "sessions/TavroSessionTestSupport.h"

namespace zrv::testing {

class TDemoCounterSession : public TTestTavroSession {
 public:
  using TTestTavroSession::TTestTavroSession;

  bool GetReport() override {
    std::string text;
    int64_t ms = -1;
    if (Multi_GetReportEx(GetMultiID(), text, ms) != mrOk || text.empty()) return false;
    if (text.starts_with(DataPrefix)) {
      MultiSamplerLink()->BaseAddStrings(static_cast<int32_t>(GetIndex()), IsCopy(), Strings(text, ms), ms);
      ++Measurements;
    }
    return true;
  }

  // The sampler strings of a measurement report and its device time; set
  // before the session is polled. By default the report's line alone.
  std::function<TMultiSamplerStrings(const std::string& text, int64_t ms)> Strings =
      [](const std::string& text, int64_t) {
        TMultiSamplerStrings strings;
        strings[0] = text;
        return strings;
      };
  std::atomic<int> Measurements{0};
  // The measurement reports pushed: those of mode 0 at this header word.
  std::string DataPrefix = "0900;";
};

}  // namespace zrv::testing
