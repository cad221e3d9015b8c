// The USB frame reader of the older counters: any bytes, split anywhere,
// must be read without reading past the bytes present, deliver only payloads
// of at least a report id, and leave behind at most one frame that is still
// arriving.
#include <cstdint>
#include <string>
#include <string_view>

#include "ReportStreamFuzz.h"

using namespace zrv;
using namespace zrv::fuzzing;

namespace {

// Escape count, length byte 3 (259), escapes and end character.
constexpr uint32_t kLongestFrame = 1 + 1 + 255 + 259 + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ManualClock clock;
  ScopedClock scoped(clock);
  StreamDevice device(Tavro_CDC, TTavro_PeerType::Coldfire);
  TTavro_ReportDevice rd(&device);
  RunScript(std::string_view(reinterpret_cast<const char*>(data), size), device, rd,
            [](TTavro_ReportDevice& r) {
              std::string s;
              if (r.GetReport(s) == Tavro_No_Err) Check(s.empty() || (s.size() >= 2 && s.size() <= 257));
            });
  Check(device.GetReceiveBufferAmount() < kLongestFrame);
  return 0;
}
