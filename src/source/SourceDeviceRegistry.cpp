/*
 * Keeps one creator per device kind, plus the hooks for remote and local servers, and builds
 * devices and servers through them on request. Registration fills the slots; the lookups copy the
 * wanted function out under FLock and call it after the lock is released, so a slow creator does
 * not hold up other callers. A missing function does not raise: it yields an error result, 0, an
 * empty string or null.
 */
#include "source/SourceDeviceRegistry.h"

#include "device/Tavro_BaseDevice.h"

namespace zrv {

std::string SourceDeviceKindToStr(TSourceDeviceKind kind) {
  switch (kind) {
    case TSourceDeviceKind::TcpDevice:
      return "TCP device";
    case TSourceDeviceKind::TcpArchive:
      return "TCP archive";
    case TSourceDeviceKind::Simulator:
      return "simulator";
    case TSourceDeviceKind::ClosedLibrary:
      return "closed-library device";
    case TSourceDeviceKind::NetworkModule:
      return "network module";
    case TSourceDeviceKind::Serial:
      return "serial device";
    case TSourceDeviceKind::Usb:
      return "USB device";
    case TSourceDeviceKind::File:
      return "file replay";
  }
  // Reached for a value outside the enumerators: 42 gives "device kind 42".
  return "device kind " + std::to_string(static_cast<int>(kind));
}

void TSourceDeviceRegistry::Register(TSourceDeviceKind kind, TSourceDeviceCreator creator) {
  const auto index = static_cast<size_t>(kind);
  // A kind beyond the table is dropped silently; registering a kind twice keeps the later creator.
  if (index >= FCreators.size()) return;
  std::lock_guard lock(FLock);
  FCreators[index] = std::move(creator);
}

bool TSourceDeviceRegistry::Has(TSourceDeviceKind kind) const {
  const auto index = static_cast<size_t>(kind);
  if (index >= FCreators.size()) return false;
  std::lock_guard lock(FLock);
  return static_cast<bool>(FCreators[index]);
}

TSourceDeviceResult TSourceDeviceRegistry::Create(TSourceDeviceKind kind,
                                                  const TSourceDeviceParams& params) const {
  TSourceDeviceCreator creator;
  const auto index = static_cast<size_t>(kind);
  if (index < FCreators.size()) {
    std::lock_guard lock(FLock);
    creator = FCreators[index];
  }
  TSourceDeviceResult result;
  // Also taken for a kind beyond the table, since creator then stays empty.
  if (!creator) {
    result.Code = Tavro_DLL_internalError;
    result.ErrorText = "No " + SourceDeviceKindToStr(kind) + " in this build";
    return result;
  }
  // Exceptions of the creator pass through to the caller, for instance when a replay file cannot
  // be opened.
  result = creator(params);
  // A creator that gives neither a device nor an error code still has to end as a failure; a text
  // it did set is kept.
  if (!result.Device && result.Code == Tavro_No_Err) {
    result.Code = Tavro_DLL_internalError;
    if (result.ErrorText.empty()) result.ErrorText = SourceDeviceKindToStr(kind) + " not created";
  }
  // An error code outweighs a device: after this line the result holds a device exactly when Code
  // is Tavro_No_Err.
  if (result.Code != Tavro_No_Err) result.Device.reset();
  return result;
}

void TSourceDeviceRegistry::SetRemoteServerAccess(TRemoteServerAccess access) {
  std::lock_guard lock(FLock);
  FRemote = std::move(access);
}

uint16_t TSourceDeviceRegistry::ServerPort(const TTavro_BaseDevice& device) const {
  std::function<uint16_t(const TTavro_BaseDevice&)> get;
  {
    std::lock_guard lock(FLock);
    get = FRemote.ServerPort;
  }
  return get ? get(device) : 0;
}

std::string TSourceDeviceRegistry::ServerAddress(const TTavro_BaseDevice& device) const {
  std::function<std::string(const TTavro_BaseDevice&)> get;
  {
    std::lock_guard lock(FLock);
    get = FRemote.ServerAddress;
  }
  return get ? get(device) : std::string();
}

void TSourceDeviceRegistry::SetLocalServerFactory(TLocalServerFactory factory) {
  std::lock_guard lock(FLock);
  FLocalServer = std::move(factory);
}

bool TSourceDeviceRegistry::HasLocalServer() const {
  std::lock_guard lock(FLock);
  return static_cast<bool>(FLocalServer);
}

std::unique_ptr<ITavro_LocalServer> TSourceDeviceRegistry::CreateLocalServer(int32_t logId) const {
  TLocalServerFactory create;
  {
    std::lock_guard lock(FLock);
    create = FLocalServer;
  }
  return create ? create(logId) : nullptr;
}

// Built on the first call, which the language makes thread-safe, and shared by all callers.
TSourceDeviceRegistry& SourceDeviceRegistry() {
  static TSourceDeviceRegistry registry;
  return registry;
}

}  // namespace zrv
