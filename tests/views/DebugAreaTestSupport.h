// The debug configuration of a views test: the lines of one area, into the
// test's log (UseDebugArea, undone with SetDebugConf(nullptr)), and the log
// read as it grows (DebugLogTest).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/LogUnit.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionTestSupport.h"

namespace zrv::testing {

inline void UseDebugArea(int area, int32_t logId) {
  auto conf = std::make_shared<TDebugConf>("");
  conf->WriteString(TDebugConf::AreaKey(area), "True");
  conf->ReadFlags();
  conf->SetLogId(logId);
  SetDebugConf(conf);
}

// Settings and a logger in a temporary folder; DebugLog reads what the
// logger wrote so far, while it goes on into a new file.
class DebugLogTest : public SessionSettingsTest {
 protected:
  std::string DebugLog() {
    LogSetFile(logId, "", false);
    logSoFar += ReadText(logName);
    logName = dir.File("debug" + std::to_string(++logFiles) + ".log");
    LogSetFile(logId, logName, false);
    return logSoFar;
  }

  std::string logSoFar;
  std::string logName = dir.File("session.log");
  int logFiles = 0;
};

}  // namespace zrv::testing
