// The device classes a source can open, by kind, as creators registered in
// one place at start-up (RegisterTransportDevices). A source's factory picks
// the kind from its connection string and asks the registry for a device;
// a kind without a creator fails with an error that names it, so that a
// build without that transport says so instead of failing obscurely.
//
// Threads: filled before sources open, read by any thread afterwards; the
// registry guards its table, and a creator runs outside that lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Tavro_CommonTypes.h"
#include "source/Tavro_LocalServer.h"

namespace zrv {

class TTavro_BaseDevice;

enum class TSourceDeviceKind : uint8_t {
  TcpDevice = 0,      // live report lines of another instance's data service
  TcpArchive = 1,     // stored report lines of another instance, for a time range
  Simulator = 2,      // "DemoData"
  ClosedLibrary = 3,  // a device driven through the maker's closed library
  NetworkModule = 4,  // a counter behind its network module
  Serial = 5,         // an enumerated serial port
  Usb = 6,            // an enumerated USB counter
  File = 7,           // replay of a recorded file
};
inline constexpr int kSourceDeviceKinds = 8;

// "TCP device", "TCP archive", "simulator", "closed-library device",
// "network module", "serial device", "USB device", "file replay".
std::string SourceDeviceKindToStr(TSourceDeviceKind kind);

// Text of a USB counter that was found without its serial number.
inline constexpr const char* kUsbStateInvalidText =
    "USB state of Tavro Device is invalid. Please re-power Tavro Device and try again";

// Everything a creator may need; each kind reads its own fields.
struct TSourceDeviceParams {
  int32_t LogId = -1;
  int32_t MultiID = -1;
  TTavro_Event* ReceiveEvent = nullptr;  // shared, not owned; may be null
  bool ResetEventWhenEmpty = false;
  std::string Host;             // IPv4 address (TCP, archive, closed library, network module) or file name
  std::string HostName;         // network module given by name; empty when given by its address
  uint16_t Port = 0;            // TCP and archive: the server's port; network module: our data-server port
  double StartTime = 0;         // archive: TDateTime of the first report
  double EndTime = 0;           // archive: TDateTime of the end, 0 = no end
  bool LibLog = false;          // closed library: its own log file
  std::string ServerIPforPeer;  // network module: address it sends its data to; empty = its own choice
  TTavro_BaseDevice* Entry = nullptr;  // serial and USB: the enumerated device (not owned)
  uint32_t Baud = 115200;              // serial
  bool LoopForEver = false;            // file replay repeats the file
};

// What a creator answers: a device, or a code and a reason.
struct TSourceDeviceResult {
  std::unique_ptr<TTavro_BaseDevice> Device;
  Tavro_Result Code = Tavro_No_Err;
  std::string ErrorText;
};

// May raise; the source's factory turns exceptions into its result codes.
using TSourceDeviceCreator = std::function<TSourceDeviceResult(const TSourceDeviceParams&)>;

// The data-server port and address text of a network-module device.
struct TRemoteServerAccess {
  std::function<uint16_t(const TTavro_BaseDevice&)> ServerPort;
  std::function<std::string(const TTavro_BaseDevice&)> ServerAddress;
};

class TSourceDeviceRegistry {
 public:
  // A second registration of a kind replaces the first; an empty creator
  // removes it.
  void Register(TSourceDeviceKind kind, TSourceDeviceCreator creator);
  bool Has(TSourceDeviceKind kind) const;
  // The kind's device; without a creator Tavro_DLL_internalError and a text
  // naming the kind. A creator that answers neither a device nor an error
  // code gets Tavro_DLL_internalError as well.
  TSourceDeviceResult Create(TSourceDeviceKind kind, const TSourceDeviceParams& params) const;

  void SetRemoteServerAccess(TRemoteServerAccess access);
  // 0 and "" when no network-module device is registered.
  uint16_t ServerPort(const TTavro_BaseDevice& device) const;
  std::string ServerAddress(const TTavro_BaseDevice& device) const;

  // The local TCP data server a source starts on request; an empty factory
  // removes it.
  void SetLocalServerFactory(TLocalServerFactory factory);
  bool HasLocalServer() const;
  // Null without a factory; the factory's exceptions pass.
  std::unique_ptr<ITavro_LocalServer> CreateLocalServer(int32_t logId) const;

 private:
  mutable std::mutex FLock;
  std::array<TSourceDeviceCreator, kSourceDeviceKinds> FCreators;
  TRemoteServerAccess FRemote;
  TLocalServerFactory FLocalServer;
};

// The process's registry, empty until RegisterTransportDevices fills it.
TSourceDeviceRegistry& SourceDeviceRegistry();

// Registers every transport device of this build. Called once at start-up,
// before the first source opens.
void RegisterTransportDevices(TSourceDeviceRegistry& registry);

}  // namespace zrv
