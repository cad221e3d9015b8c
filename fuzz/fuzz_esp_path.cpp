// The ESP report path: any bytes, split anywhere, with clock steps, commands
// and device errors in between, through the record path, the text path and
// the replay flavour. Frames are taken whole or not at all, so at most the
// start of one frame may be left; records never claim more than they hold.
#include <cstdint>
#include <string>
#include <string_view>

#include "ReportStreamFuzz.h"
#include "foundation/Tavro_ReportStruct.h"
#include "foundation/Tavro_TransmitReport.h"

using namespace zrv;
using namespace zrv::fuzzing;

namespace {

void RecordCall(TTavro_ReportDevice& r) {
  TTavro_ReportStruct rec;
  r.GetReportStruct(rec);
  Check(rec.Length >= 0 && rec.Length <= kReportDataSize);
}

void TextCall(TTavro_ReportDevice& r) {
  std::string s;
  (void)r.GetReport(s);
}

void Run(std::string_view input, TTavro_ConnectionType connection, TCall call) {
  ManualClock clock;
  ScopedClock scoped(clock);
  StreamDevice& device = ReusedDevice(connection, TTavro_PeerType::ESP);
  TTavro_ReportDevice rd(&device);
  RunScript(input, device, rd, call);
  Check(device.GetReceiveBufferAmount() < static_cast<uint32_t>(TTavro_TransmitReport::MaxSize()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Run(input, Tavro_CDC, RecordCall);
  Run(input, Tavro_CDC, TextCall);
  Run(input, Tavro_BinFile, RecordCall);
  return 0;
}
