// The LabJack T4 sensor device over the LJM library.
#include "sessions/LabJack_Device.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "foundation/Tavro_Convert.h"

namespace zrv {

// The identifier alone decides how to connect. The demo name opens any type over any connection;
// otherwise a valid IPv4 address means Ethernet and anything else means USB, with the text passed
// on unchanged.
TLabJack_Device::TOpenArguments TLabJack_Device::OpenArguments(const std::string& identifier) {
  if (identifier == kDemoIdentifier) return {kDeviceTypeAny, kConnectionAny, kLJMDemoIdentifier};
  return {kDeviceTypeT4, IsValidIPv4(identifier) ? kConnectionEthernet : kConnectionUSB, identifier};
}

TLabJack_Device::TLabJack_Device(std::shared_ptr<TZRVSettings> settings)
    : TZRV_BaseSensorDevice("TLabJack_Device", sckLabJack, std::move(settings)) {
  // One signal is defined, and the next line assigns that one signal to each channel.
  SetSignals({{"Voltage", "V", 0.0, 2, -1}});
  SetChannelSignals(std::vector<int32_t>(kChannelCount, 1));
  SetChannelCounts(kChannelCount);
}

TLabJack_Device::~TLabJack_Device() {
  // Closing comes first, while the library and the handle still exist.
  CloseConnection();
  BaseDestroy();
}

// Uses its own lock, because CloseConnection calls it while holding FConnectionLock.
std::string TLabJack_Device::GetIdentifier() const {
  std::lock_guard lock(FIdentifierLock);
  return FIdentifier;
}

// Returns an empty string on success and the error text otherwise. A handle of -1 stands for
// closed.
std::string TLabJack_Device::OpenConnection(const std::string& param) {
  std::lock_guard lock(FConnectionLock);
  Log(".OpenConnection " + param);
  // An open device keeps its handle: the base refuses with "Already open".
  if (FHandle.load() != -1) return BaseOpenConnection(param);
  std::string error;
  try {
    std::shared_ptr<TLabJackLibrary> library = LabJackLibrary();
    const TOpenArguments args = OpenArguments(param);
    int32_t handle = -1;
    const int32_t code = library->Open(args.DeviceType, args.ConnectionType, args.Identifier, handle);
    if (code != 0) {
      error = "Open LabJack device failed: " + library->ErrorToString(code);
      SetErrorText(error);
      LogErr(".OpenConnection " + error);
      return error;
    }
    {
      std::lock_guard idLock(FIdentifierLock);
      FIdentifier = param;
    }
    // Library and handle must be in place before BaseOpenConnection, since the reading thread it
    // starts uses both in GenerateData.
    FLibrary = library;
    FHandle.store(handle);
    // Drops a failure left over from an earlier connection, which GetReport would otherwise
    // deliver for the new one.
    FReadFailureUnreported.store(false);
    SetStatus(Tavro_No_Err);
    error = BaseOpenConnection(param);
    if (error.empty()) return error;
    // No thread: the handle goes back at once.
    library->Close(handle);
    FHandle.store(-1);
    FLibrary.reset();
    return error;
  } catch (const std::exception& e) {
    error = "Open " + param + " failed: " + e.what();
    SetErrorText(error);
    LogErr(".OpenConnection " + error);
    return error;
  }
}

void TLabJack_Device::CloseConnection() {
  std::lock_guard lock(FConnectionLock);
  const int32_t handle = FHandle.load();
  // Makes a second close harmless, such as the one in the destructor.
  if (handle == -1) return;
  Log(".CloseConnection");
  // No read may use the handle once it is closed.
  BaseCloseConnection();
  try {
    const int32_t code = FLibrary->Close(handle);
    if (code != 0) {
      const std::string error = "Close LabJack device failed: " + FLibrary->ErrorToString(code);
      SetErrorText(error);
      LogErr(".CloseConnection " + error);
    }
  } catch (const std::exception& e) {
    const std::string error = "Close " + GetIdentifier() + " failed: " + e.what();
    SetErrorText(error);
    LogErr(".CloseConnection " + error);
  }
  // Reached even if closing failed: the error is kept as text, but the device counts as closed and
  // can be opened again.
  FHandle.store(-1);
  FLibrary.reset();  // the last device to close may unload the library
}

// Reads the active channels in one library call and adds them as one report. A failed read adds no
// report; it sets the status and the flag that GetReport evaluates.
void TLabJack_Device::GenerateData() {
  if (!FLibrary) return;  // the thread runs only while open
  // The clamp keeps n within the kChannelCount channels, so the call does not run past the address
  // and type tables.
  const int32_t n = std::clamp(GetActiveChannelCount(), 0, kChannelCount);
  std::vector<double> values(static_cast<std::size_t>(n), 0.0);
  int32_t errorAddress = -1;
  Log(".GenerateDatat VOR read");
  const int32_t code = FLibrary->eReadAddresses(FHandle.load(), n, kAddresses.data(), FTypes.data(),
                                                values.data(), errorAddress);
  Log(".GenerateData NACH read");
  if (code != 0) {
    const std::string error = "Reading from LabJack device failed: " + FLibrary->ErrorToString(code) +
                              ", error address=" + std::to_string(errorAddress);
    SetErrorText(error);
    LogErr(".GetReport " + error);
    SetStatus(Tavro_System_Err);
    FReadFailureUnreported.store(true);
    return;
  }
  AddReport(values);
  SetStatus(Tavro_No_Err);
}

uint8_t TLabJack_Device::GetReport(std::vector<double>& values) {
  values.clear();
  // The exchange hands a failure out once. After a failed read the first call returns
  // Tavro_System_Err; further calls return Tavro_No_Err with no values until a good read resets
  // the status.
  if (FReadFailureUnreported.exchange(false)) return Tavro_System_Err;
  if (GetStatus() == Tavro_System_Err) return Tavro_No_Err;
  return TZRV_BaseSensorDevice::GetReport(values);
}

}  // namespace zrv
