// The serial frame reader of the older counters with its handshake: any
// bytes, split anywhere, with commands and silent seconds in between, must be
// read without reading past a frame, must never deliver more than a frame
// holds, and every byte that arrives must be taken.
#include <cstdint>
#include <string>
#include <string_view>

#include "ReportStreamFuzz.h"

using namespace zrv;
using namespace zrv::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ManualClock clock;
  ScopedClock scoped(clock);
  StreamDevice device(Tavro_Serial, TTavro_PeerType::Coldfire);
  TTavro_ReportDevice rd(&device);
  RunScript(std::string_view(reinterpret_cast<const char*>(data), size), device, rd,
            [](TTavro_ReportDevice& r) {
              std::string s;
              if (r.GetReport(s) == Tavro_No_Err) Check(s.empty() || (s.size() >= 2 && s.size() <= 257));
            });
  Check(device.GetReceiveBufferAmount() == 0);
  return 0;
}
