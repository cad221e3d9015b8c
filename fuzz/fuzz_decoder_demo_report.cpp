// Simulator reports (8-byte doubles, simulator message column, "7902" texts)
// through ProcessDemoReport.
#include "DecoderFuzzSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zrv::fuzzing::DecodeReportLines(data, size, 0, zrv::ProcessDemoReport);
}
