// The one place where the transport devices of this build are made known to
// the sources' factory. The local TCP data server a source starts on request
// is the network layer's TTavro_TcpServer; the devices fed by another
// instance's server ("TCP:" and "ARCHIVE:") are TTavro_TcpDevice.
#include "source/LocalTcpServer.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/Tavro_FileDevices.h"
#include "transport_local/Tavro_SerialDevice.h"
#include "transport_local/Tavro_Simulator.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThread.h"
#include "transport_net/Tavro_NetworkDevice.h"
#include "transport_net/Tavro_TcpDevice.h"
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
  // USB CDC counters are served by one service thread per physical counter.
  RegisterUsbCdcThread();

  registry.Register(TSourceDeviceKind::Simulator, [](const TSourceDeviceParams& p) {
    TSourceDeviceResult result;
    result.Device =
        std::make_unique<TTavro_SimulDevice>(p.LogId, p.MultiID, p.ReceiveEvent, p.ResetEventWhenEmpty);
    return result;
  });

  registry.Register(TSourceDeviceKind::Serial, [](const TSourceDeviceParams& p) {
    if (!p.Entry) return NoEntry("serial port");
    TSourceDeviceResult result;
    result.Device = TTavro_SerialDevice::CreateFromDevice(p.LogId, p.MultiID, p.ReceiveEvent,
                                                          p.ResetEventWhenEmpty, *p.Entry, p.Baud);
    return result;
  });

  registry.Register(TSourceDeviceKind::Usb, [](const TSourceDeviceParams& p) {
    const auto* enumerated = dynamic_cast<const TTavro_UsbDevice*>(p.Entry);
    if (!enumerated) return NoEntry("USB counter");
    TSourceDeviceResult result;
    auto device = TTavro_UsbDevice::CreateFromDevice(p.LogId, p.MultiID, p.ReceiveEvent,
                                                     p.ResetEventWhenEmpty, *enumerated);
    // A counter found without its serial number cannot be told apart from
    // its twins: it needs a power cycle.
    if (!device->HasSerialNumber()) {
      result.Code = Tavro_System_Err;
      result.ErrorText = kUsbStateInvalidText;
      return result;
    }
    result.Device = std::move(device);
    return result;
  });

  // Raises when the file cannot be opened; the factory reports it.
  registry.Register(TSourceDeviceKind::File, [](const TSourceDeviceParams& p) {
    TSourceDeviceResult result;
    auto device = std::make_unique<TTavro_FileDeviceItem>(p.LogId, p.MultiID, p.ReceiveEvent,
                                                          p.ResetEventWhenEmpty, p.Host);
    device->SetLoop(p.LoopForEver);
    result.Device = std::move(device);
    return result;
  });

  // A counter behind its network module: the data-server port (0: the
  // system's choice) and the address it is to send to are set before open.
  registry.Register(TSourceDeviceKind::NetworkModule, [](const TSourceDeviceParams& p) {
    TSourceDeviceResult result;
    auto device = std::make_unique<TTavro_NetworkDevice>(p.LogId, p.MultiID, p.ReceiveEvent,
                                                         p.ResetEventWhenEmpty, p.Host, p.HostName);
    if (!p.ServerIPforPeer.empty()) device->SetServerIPforPeer(p.ServerIPforPeer);
    device->SetServerPort(p.Port);
    result.Device = std::move(device);
    return result;
  });
  TRemoteServerAccess remote;
  remote.ServerPort = [](const TTavro_BaseDevice& d) -> uint16_t {
    const auto* net = dynamic_cast<const TTavro_NetworkDevice*>(&d);
    return net ? net->GetServerPort() : 0;
  };
  remote.ServerAddress = [](const TTavro_BaseDevice& d) -> std::string {
    const auto* net = dynamic_cast<const TTavro_NetworkDevice*>(&d);
    return net ? net->GetServerAddress() : std::string();
  };
  registry.SetRemoteServerAccess(std::move(remote));

  registry.SetLocalServerFactory(CreateLocalTcpServer);

  // Report lines and stored reports of another instance's TCP server.
  registry.Register(TSourceDeviceKind::TcpDevice, [](const TSourceDeviceParams& p) {
    TSourceDeviceResult result;
    result.Device = std::make_unique<TTavro_TcpDevice>(p.LogId, p.MultiID, p.ReceiveEvent,
                                                       p.ResetEventWhenEmpty, p.Host, p.Port);
    return result;
  });
  registry.Register(TSourceDeviceKind::TcpArchive, [](const TSourceDeviceParams& p) {
    TSourceDeviceResult result;
    result.Device = TTavro_TcpDevice::CreateArchive(p.LogId, p.MultiID, p.ReceiveEvent, p.ResetEventWhenEmpty,
                                                    p.StartTime, p.EndTime, p.Host, p.Port);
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
