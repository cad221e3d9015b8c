// The one place where the main window makes the program's multi-sampler.
// Until the program's own subclass (TZRV_MultiSampler: time synchronisation,
// log-file format, source events) is part of the build, a plain subclass of
// the engine stands in: it writes no log lines of its own making and hands its
// notifications to the message callback. Switching to the program's subclass
// changes CreateMainMultiSampler only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zrv {

class TMultiSampler;

// Messages of the multi-sampler for the main window's message list: code,
// text and kind (0 error, 1 warning, 2 info). Called on the report thread or
// the main thread.
using TMultiSamplerMessage = std::function<void(int32_t code, const std::string& text, int32_t kind)>;

// logId: the debug logger, or -1 for no debug output.
std::shared_ptr<TMultiSampler> CreateMainMultiSampler(int32_t logId, TMultiSamplerMessage onMessage);

}  // namespace zrv
