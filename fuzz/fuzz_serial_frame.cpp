// The serial frame reader of the older counters with its handshake: any
// bytes, split anywhere, with commands and silent seconds in between, must be
// read without reading past a frame, must never deliver more than a frame
// holds, and every byte that arrives must be taken.
#include <cstdint>

#include "ReportStreamFuzz.h"

using namespace zrv;
using namespace zrv::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(RunFrameReader(data, size, Tavro_Serial) == 0);
  return 0;
}
