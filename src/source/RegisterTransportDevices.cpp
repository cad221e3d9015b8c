// The one place where the transport devices of this build are made known to
// the sources' factory.
#include "source/SourceDeviceRegistry.h"
#include "transport_local/Tavro_SerialDevice.h"
#include "transport_net/Tavro_YDW_Device.h"

namespace zrv {

namespace {

TSourceDeviceResult NoEntry(const char* kind) {
  TSourceDeviceResult result;
  result.Code = Tavro_DeviceNotFound;
  result.ErrorText = std::string("No enumerated ") + kind + " given";
  return result;
}

}  // namespace

void RegisterTransportDevices(TSourceDeviceRegistry& registry) {
  registry.Register(TSourceDeviceKind::Serial, [](const TSourceDeviceParams& p) {
    if (!p.Entry) return NoEntry("serial port");
    TSourceDeviceResult result;
    result.Device = TTavro_SerialDevice::CreateFromDevice(p.LogId, p.MultiID, p.ReceiveEvent,
                                                          p.ResetEventWhenEmpty, *p.Entry, p.Baud);
    return result;
  });
  // Raises when the closed library cannot be loaded; the factory reports it.
  registry.Register(TSourceDeviceKind::ClosedLibrary, [](const TSourceDeviceParams& p) {
    TSourceDeviceResult result;
    result.Device = std::make_unique<TTavro_YDWDevice>(p.LogId, p.MultiID, p.ReceiveEvent,
                                                       p.ResetEventWhenEmpty, p.Host, p.LibLog);
    return result;
  });
}

}  // namespace zrv
