// FPGA reports (16-byte phases, Coldfire message column) through
// ProcessFPGAReport.
#include "DecoderFuzzSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zrv::fuzzing::DecodeReportLines(data, size, zrv::kDecoderPeerColdfire, zrv::ProcessFPGAReport);
}
