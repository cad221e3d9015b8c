// Version texts and memory answers from a device: any bytes must be taken
// apart without throwing, reading outside the input or leaving a field out
// of its range, whatever the generation's layout.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

// Stands in for a device without touching hardware: opening, closing and writing report success
// and do nothing, so the parsers under test see only the fuzzer's bytes.
class NullDevice final : public TTavro_BaseDevice {
 public:
  NullDevice() : TTavro_BaseDevice(Tavro_CDC, -1, 1, nullptr, true) {}
  bool CheckDeviceClosed() override { return false; }
  bool ClosePort() override { return true; }
  bool OpenPort(std::string& errorText) override {
    errorText.clear();
    return true;
  }
  bool DeviceWrite(const std::string&) override { return true; }
};

// Runs after each version extraction, whether or not a version was found: -1 is the lowest value
// accepted, and both ways of reading FVersion must agree.
void CheckVersion(const TTavro_ReportDevice& rd) {
  const TTavro_VersionInfo v = rd.GetVersionInfo();
  Check(v.FVersion >= -1);
  Check(v.Major >= -1 && v.Minor >= -1);
  Check(rd.GetFVersion() == v.FVersion);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so both objects keep their state from one input to the next; the device comes first
  // because the report holds its address.
  static NullDevice device;
  static TTavro_ReportDevice report(&device);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string id("\x70\x01", 2);
  try {
    device.AssignPeerType(TTavro_PeerType::Coldfire);
    report.ExtractFirmware(id + std::string(input));
    CheckVersion(report);
    // The fixed word puts the input right behind the marker, so the fuzzer need not find it by
    // chance.
    report.ExtractFirmware(id + "xVERSION " + std::string(input));
    CheckVersion(report);
    report.ExtractFirmwareVersionDateTextReport("7001VERSION " + std::string(input));
    CheckVersion(report);
    device.AssignPeerType(TTavro_PeerType::ESP);
    report.ESPExtractFirmware(id + std::string(input));
    CheckVersion(report);
    (void)device.Check7902Report(std::string(input));
    report.CheckTimestampsBinReport(input, 1);
    report.CheckTimestampsTextReport(input);
    Check(report.GetDeviceMs() >= -1);
  } catch (const std::exception&) {
    // An escaping std::exception becomes a crash, which the fuzzer records with its input.
    std::abort();
  }
  return 0;
}
