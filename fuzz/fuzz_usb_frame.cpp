// The USB frame reader of the older counters: any bytes, split anywhere,
// must be read without reading past the bytes present, deliver only payloads
// of at least a report id, and leave behind at most one frame that is still
// arriving.
#include <cstdint>

#include "ReportStreamFuzz.h"

using namespace zrv;
using namespace zrv::fuzzing;

namespace {

// Escape count, length byte 3 (259), escapes and end character.
constexpr uint32_t kLongestFrame = 1 + 1 + 255 + 259 + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(RunFrameReader(data, size, Tavro_CDC) < kLongestFrame);
  return 0;
}
