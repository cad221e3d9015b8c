// The debug configuration of a views test: the lines of one area, into the
// test's log. Undone with SetDebugConf(nullptr).
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/ZRV_DebugConf.h"

namespace zrv::testing {

inline void UseDebugArea(int area, int32_t logId) {
  auto conf = std::make_shared<TDebugConf>("");
  conf->WriteString(TDebugConf::AreaKey(area), "True");
  conf->ReadFlags();
  conf->SetLogId(logId);
  SetDebugConf(conf);
}

}  // namespace zrv::testing
