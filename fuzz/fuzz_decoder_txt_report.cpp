// Report lines of text devices and text recordings: the tracking of
// ProcessTxtReport must take any text, and the text path's record converters
// must either convert or throw std::invalid_argument (the caller's conversion
// error), never anything else.
#include <stdexcept>
#include <string>
#include <string_view>

#include "DecoderFuzzSource.h"
#include "foundation/Tavro_ReportStruct.h"

using namespace zrv;
using zrv::fuzzing::Check;
using zrv::fuzzing::FuzzSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzSource src(input, kDecoderPeerColdfire);
  std::string_view report;
  TTavro_ReportStruct record;
  while (FuzzSource::NextReport(input, report)) {
    ProcessTxtReport(src, report);
    try {
      std::string rest;
      CheckASCIIHeader(rest, src, report);
      const uint32_t h = static_cast<uint32_t>(src.state.HeaderWord);
      if (src.state.IsDataReport)
        ConvertAsciiQMJMeasurmentReport(record, src, rest);
      else if (h == 0x7900)
        ConvertAsciiVKPMeasurmentReport(record, src, rest);
      else if (h == 0x7EFF)
        ConvertAscii7EFFReport(record, src, rest);
      else
        ConvertAsciiMessageReport(record, src, rest);
      Check(record.Length >= 0 && record.Length <= kReportDataSize);
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}
