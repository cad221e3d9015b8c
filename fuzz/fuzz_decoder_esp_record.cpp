// Records that ESP and YDW devices deliver, reworked by ProcessESPreport,
// ProcessESP_VKPreport, ProcessESPUsersReport and ProcessYDWReport. Each input
// report is a report id (2 bytes) and raw values.
#include <string>
#include <string_view>

#include "DecoderFuzzSource.h"
#include "foundation/Tavro_ReportStruct.h"

using namespace zrv;
using zrv::fuzzing::Check;
using zrv::fuzzing::FuzzSource;

// Takes each report through the converters in three shapes, as doubles, as phases and as a
// message, checking the output length after the first and last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzSource src(input, kDecoderPeerESP);
  std::string_view report;
  // Declared outside the loop, so a converter is also handed an out that earlier calls have
  // already filled.
  TTavro_ReportStruct in, out;
  while (FuzzSource::NextReport(input, report)) {
    if (report.size() < 2) continue;
    // High byte first: bytes 0x79 0x02 give id 0x7902.
    const uint16_t id =
        static_cast<uint16_t>((static_cast<uint8_t>(report[0]) << 8) | static_cast<uint8_t>(report[1]));
    const std::string_view raw = report.substr(2);
    // The length is rounded down to whole 8-byte values, so 21 raw bytes count as 16.
    in.SetDoubleBytes(id, static_cast<int32_t>(raw.size() & ~size_t{7}), raw);
    ProcessESPreport(out, src, in);
    Check(out.Length >= 0 && out.Length <= kReportDataSize);
    ProcessESP_VKPreport(out, src, in);
    ProcessYDWReport(out, src, in);
    // The count comes from the input, 16 bytes a phase, but the phases themselves are those out
    // holds by now.
    in.SetPhases(id, static_cast<int>(raw.size() / 16), out.GetPhases());
    ProcessYDWReport(out, src, in);
    in.SetMessage(id, raw);
    ProcessESPUsersReport(out, src, in);
    ProcessESP_VKPreport(out, src, in);
    Check(out.Length >= 0 && out.Length <= kReportDataSize);
  }
  return 0;
}
