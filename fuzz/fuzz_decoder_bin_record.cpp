// Coldfire binary reports on the record path: CheckHeader, then the slices of
// a packed report one by one, each through ConvertBinMeasurementReport,
// ConvertBinVKPReport or ConvertBinMessageReport as the source chooses them.
#include <string>
#include <string_view>

#include "DecoderFuzzSource.h"
#include "foundation/Tavro_ReportStruct.h"

using namespace zrv;
using zrv::fuzzing::Check;
using zrv::fuzzing::FuzzSource;

namespace {

void Convert(FuzzSource& src, std::string_view payload) {
  TTavro_ReportStruct record;
  if (src.state.IsDataReport)
    ConvertBinMeasurementReport(record, src, payload);
  else if (src.state.HeaderWord == 0x7900)
    ConvertBinVKPReport(record, src, payload);
  else
    ConvertBinMessageReport(record, src, payload);
  Check(record.Length >= 0 && record.Length <= kReportDataSize);
  Check(record.GetValueCount() <= 48);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzSource src(input, kDecoderPeerColdfire);
  std::string_view report;
  while (FuzzSource::NextReport(input, report)) {
    std::string rest;
    if (!CheckHeader(rest, src, report, false)) continue;
    if (!src.state.IsPacked) {
      Convert(src, rest);
      continue;
    }
    const size_t len = static_cast<size_t>(src.state.PackedItemLen);
    for (int slices = 0; src.state.PackCount > 0; ++slices) {
      Check(slices < 16);
      const std::string slice = src.state.PackedData.substr(0, len);
      src.state.PackedData.erase(0, len);
      --src.state.PackCount;
      Convert(src, slice);
    }
  }
  return 0;
}
