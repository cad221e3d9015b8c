// ESP binary reports through ProcessBinReport (8-byte values, ESP message
// column), with the decoder state carried from report to report.
#include <string>
#include <string_view>

#include "DecoderFuzzSource.h"

using namespace zrv;
using zrv::fuzzing::Check;
using zrv::fuzzing::CheckLine;
using zrv::fuzzing::FuzzSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzSource src(input, kDecoderPeerESP);
  std::string_view report;
  std::string line;
  while (FuzzSource::NextReport(input, report)) {
    ProcessBinReport(line, src, report);
    CheckLine(line, report.size());
    // A packed report gives one line per slice, then its state is empty.
    for (int slices = 0; src.state.PackCount > 0; ++slices) {
      Check(slices < 16);
      ProcessPackedReport(line, src);
      CheckLine(line, report.size());
    }
    Check(src.state.PackedData.empty());
  }
  return 0;
}
