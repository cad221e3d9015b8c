// ESP binary reports through ProcessBinReport (8-byte values, ESP message
// column), with the decoder state carried from report to report.
#include "DecoderFuzzSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zrv::fuzzing::DecodeReportLines(data, size, zrv::kDecoderPeerESP, zrv::ProcessBinReport);
}
