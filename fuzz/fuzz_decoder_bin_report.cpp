// Coldfire binary reports (USB, serial, recordings) through ProcessBinReport and
// ProcessPackedReport, with the decoder state carried from report to report.
#include "DecoderFuzzSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zrv::fuzzing::DecodeReportLines(data, size, zrv::kDecoderPeerColdfire, zrv::ProcessBinReport);
}
