// A stand-in for the LabJack LJM library libLabJackM.so: the eight entry
// points the program resolves, plus fake_ljm_* functions that tests use to
// script results and delays and to read back what the program asked for.
//
// Handles are counted from 1; a read or close on a handle that is not open
// fails with LJME_DEVICE_NOT_OPEN (1224) and is counted, as is a close that
// arrives while a read is in progress.
//
// Built twice: complete, and with FAKE_LJM_WITHOUT_EREADNAME to test that a
// library lacking one entry point is refused as a whole.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kDeviceNotOpen = 1224;
constexpr int kErrorTextSize = 256;

struct TFake {
  std::mutex Lock;
  int OpenResult = 0;
  int CloseResult = 0;
  int NextHandle = 1;
  std::set<int> Open;
  std::deque<std::pair<int, int>> ReadResults;  // one-shot: code, error address
  int ReadDelayMs = 0;
  std::map<std::string, int> Counts;
  int LastDeviceType = -1;
  int LastConnectionType = -1;
  std::string LastIdentifier;
  int LastFrames = -1;
  std::string LastAddresses;
  std::string LastTypes;
  int ReadsOnClosed = 0;
  int ClosesDuringRead = 0;
  std::atomic<int> ReadsInProgress{0};
  int ConfigResult = 0;
  double ConfigValue = 1.2;
  std::string LastConfigName;
  struct TListed {
    int DeviceType, ConnectionType, SerialNumber, IPAddress;
  };
  std::vector<TListed> Listed;
  int ListResult = 0;
  int ListCountOverride = -1;  // a count the library reports regardless of the list

  void Reset() {
    Listed.clear();
    ListResult = 0;
    ListCountOverride = -1;
    OpenResult = 0;
    CloseResult = 0;
    NextHandle = 1;
    Open.clear();
    ReadResults.clear();
    ReadDelayMs = 0;
    Counts.clear();
    ConfigResult = 0;
    ConfigValue = 1.2;
    LastConfigName.clear();
    LastDeviceType = -1;
    LastConnectionType = -1;
    LastIdentifier.clear();
    LastFrames = -1;
    LastAddresses.clear();
    LastTypes.clear();
    ReadsOnClosed = 0;
    ClosesDuringRead = 0;
  }
};

TFake& Fake() {
  static TFake fake;
  return fake;
}

std::string Join(const int* values, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i == 0 ? "" : ",") + std::to_string(values[i]);
  return text;
}

}  // namespace

// ---- The library's entry points ----

// Writes the scripted units (at most 128, the arrays' length) and the
// scripted count and result.
FAKE_EXPORT int LJM_ListAll(int, int, int* numFound, int* deviceTypes, int* connectionTypes,
                            int* serialNumbers, int* ipAddresses) {
  std::lock_guard lock(Fake().Lock);
  TFake& f = Fake();
  ++f.Counts["LJM_ListAll"];
  int n = 0;
  for (const TFake::TListed& unit : f.Listed) {
    if (n == 128) break;
    deviceTypes[n] = unit.DeviceType;
    connectionTypes[n] = unit.ConnectionType;
    serialNumbers[n] = unit.SerialNumber;
    ipAddresses[n] = unit.IPAddress;
    ++n;
  }
  if (numFound != nullptr) *numFound = f.ListCountOverride >= 0 ? f.ListCountOverride : n;
  return f.ListResult;
}

FAKE_EXPORT int LJM_Open(int deviceType, int connectionType, const char* identifier, int* handle) {
  std::lock_guard lock(Fake().Lock);
  TFake& f = Fake();
  ++f.Counts["LJM_Open"];
  f.LastDeviceType = deviceType;
  f.LastConnectionType = connectionType;
  f.LastIdentifier = identifier != nullptr ? identifier : "(null)";
  if (f.OpenResult != 0) return f.OpenResult;
  *handle = f.NextHandle++;
  f.Open.insert(*handle);
  return 0;
}

FAKE_EXPORT int LJM_Close(int handle) {
  std::lock_guard lock(Fake().Lock);
  TFake& f = Fake();
  ++f.Counts["LJM_Close"];
  if (f.ReadsInProgress.load() > 0) ++f.ClosesDuringRead;
  if (f.Open.erase(handle) == 0) return kDeviceNotOpen;
  return f.CloseResult;
}

FAKE_EXPORT int LJM_eReadAddress(int, int, int, double* value) {
  std::lock_guard lock(Fake().Lock);
  ++Fake().Counts["LJM_eReadAddress"];
  *value = 0.0;
  return 0;
}

// Each value is the input's number + 0.5 (AIN3 reads 3.5), or, on a scripted
// failure, left as the caller set it.
FAKE_EXPORT int LJM_eReadAddresses(int handle, int numFrames, const int* addresses, const int* types,
                                   double* values, int* errorAddress) {
  TFake& f = Fake();
  int delayMs = 0;
  f.ReadsInProgress.fetch_add(1);
  {
    std::lock_guard lock(f.Lock);
    delayMs = f.ReadDelayMs;
  }
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  std::lock_guard lock(f.Lock);
  f.ReadsInProgress.fetch_sub(1);
  ++f.Counts["LJM_eReadAddresses"];
  f.LastFrames = numFrames;
  f.LastAddresses = Join(addresses, numFrames);
  f.LastTypes = Join(types, numFrames);
  if (f.Open.count(handle) == 0) {
    ++f.ReadsOnClosed;
    *errorAddress = -1;
    return kDeviceNotOpen;
  }
  if (!f.ReadResults.empty()) {
    const auto [code, address] = f.ReadResults.front();
    f.ReadResults.pop_front();
    if (code != 0) {
      *errorAddress = address;
      return code;
    }
  }
  for (int i = 0; i < numFrames; ++i) values[i] = addresses[i] / 2 + 0.5;
  *errorAddress = -1;
  return 0;
}

// Writes the name, its NUL, and then fills the rest of the buffer with
// garbage: only the text up to the NUL is the description.
FAKE_EXPORT void LJM_ErrorToString(int errorCode, char* errorString) {
  {
    std::lock_guard lock(Fake().Lock);
    ++Fake().Counts["LJM_ErrorToString"];
  }
  std::string text;
  switch (errorCode) {
    case 1224:
      text = "LJME_DEVICE_NOT_OPEN";
      break;
    case 1227:
      text = "LJME_DEVICE_NOT_FOUND";
      break;
    case 1239:
      text = "LJME_RECONNECT_FAILED";
      break;
    default:
      text = "LJME_UNKNOWN_ERROR " + std::to_string(errorCode);
  }
  std::memset(errorString, 'X', kErrorTextSize);
  std::memcpy(errorString, text.c_str(), text.size() + 1);
}

#ifndef FAKE_LJM_WITHOUT_EREADNAME
FAKE_EXPORT int LJM_eReadName(int, const char*, double* value) {
  std::lock_guard lock(Fake().Lock);
  ++Fake().Counts["LJM_eReadName"];
  *value = 0.0;
  return 0;
}
#endif

FAKE_EXPORT int LJM_ReadLibraryConfigS(const char* parameter, double* value) {
  std::lock_guard lock(Fake().Lock);
  ++Fake().Counts["LJM_ReadLibraryConfigS"];
  Fake().LastConfigName = parameter;
  if (Fake().ConfigResult != 0) return Fake().ConfigResult;
  *value = Fake().ConfigValue;
  return 0;
}

// ---- Controls of the tests ----

FAKE_EXPORT void fake_ljm_reset() {
  std::lock_guard lock(Fake().Lock);
  Fake().Reset();
}

FAKE_EXPORT void fake_ljm_set_open_result(int code) {
  std::lock_guard lock(Fake().Lock);
  Fake().OpenResult = code;
}

FAKE_EXPORT void fake_ljm_set_close_result(int code) {
  std::lock_guard lock(Fake().Lock);
  Fake().CloseResult = code;
}

FAKE_EXPORT void fake_ljm_push_read_result(int code, int errorAddress) {
  std::lock_guard lock(Fake().Lock);
  Fake().ReadResults.emplace_back(code, errorAddress);
}

// Result and value of the next LJM_ReadLibraryConfigS calls.
FAKE_EXPORT void fake_ljm_set_library_config(int code, double value) {
  std::lock_guard lock(Fake().Lock);
  Fake().ConfigResult = code;
  Fake().ConfigValue = value;
}

FAKE_EXPORT void fake_ljm_last_config_name(char* text, int size) {
  std::lock_guard lock(Fake().Lock);
  std::snprintf(text, static_cast<size_t>(size), "%s", Fake().LastConfigName.c_str());
}

// One unit for LJM_ListAll (connection type 1 USB, 3 Ethernet; address
// most significant byte first).
FAKE_EXPORT void fake_ljm_add_listed(int deviceType, int connectionType, int serialNumber, int ipAddress) {
  std::lock_guard lock(Fake().Lock);
  Fake().Listed.push_back({deviceType, connectionType, serialNumber, ipAddress});
}

// Result of LJM_ListAll and the count it reports (-1: the scripted units').
FAKE_EXPORT void fake_ljm_set_list_result(int code, int countOverride) {
  std::lock_guard lock(Fake().Lock);
  Fake().ListResult = code;
  Fake().ListCountOverride = countOverride;
}

FAKE_EXPORT void fake_ljm_set_read_delay_ms(int ms) {
  std::lock_guard lock(Fake().Lock);
  Fake().ReadDelayMs = ms;
}

FAKE_EXPORT int fake_ljm_count(const char* entry) {
  std::lock_guard lock(Fake().Lock);
  auto it = Fake().Counts.find(entry);
  return it != Fake().Counts.end() ? it->second : 0;
}

// "deviceType connectionType identifier" of the last open.
FAKE_EXPORT void fake_ljm_last_open(char* text, int size) {
  std::lock_guard lock(Fake().Lock);
  const TFake& f = Fake();
  std::snprintf(text, static_cast<size_t>(size), "%d %d %s", f.LastDeviceType, f.LastConnectionType,
                f.LastIdentifier.c_str());
}

// "frames|addresses|types" of the last read.
FAKE_EXPORT void fake_ljm_last_read(char* text, int size) {
  std::lock_guard lock(Fake().Lock);
  const TFake& f = Fake();
  std::snprintf(text, static_cast<size_t>(size), "%d|%s|%s", f.LastFrames, f.LastAddresses.c_str(),
                f.LastTypes.c_str());
}

FAKE_EXPORT int fake_ljm_reads_on_closed() {
  std::lock_guard lock(Fake().Lock);
  return Fake().ReadsOnClosed;
}

FAKE_EXPORT int fake_ljm_closes_during_read() {
  std::lock_guard lock(Fake().Lock);
  return Fake().ClosesDuringRead;
}

FAKE_EXPORT int fake_ljm_reads_in_progress() {
  return Fake().ReadsInProgress.load();
}

FAKE_EXPORT int fake_ljm_open_handles() {
  std::lock_guard lock(Fake().Lock);
  return static_cast<int>(Fake().Open.size());
}
