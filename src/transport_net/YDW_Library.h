// Binding of the maker's closed device library libtavrom_cdylib.so, loaded
// at run time with dlopen and never linked against. The library is loaded
// once per process with all of its 21 entry points or not at all, and stays
// loaded until the process ends. One TYDWLib holds one library connection
// (library id) for one device.
//
// Where from: the library is opened by its bare name, so that the dynamic
// loader's search path finds it where it is installed. A folder set with
// SetLibraryFolder (tests, settings) is tried first.
//
// Threads: loading is guarded process-wide; an instance takes no lock and is
// reached only through the source API, whose lock serialises its callers.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Tavro_DeviceInfo.h"
#include "transport_net/YDW_Common.h"

namespace zrv {

class EYDWLibException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TYDWEntryPoints;

class TYDWLib {
 public:
  static constexpr const char* LibraryName = "libtavrom_cdylib.so";
  static constexpr uint32_t LibBufferSize = 1024;  // the size every text call is told

  // ---- Process-wide ----
  // Folder tried first; empty restores the default (the bare name only).
  // Taken at the next load.
  static void SetLibraryFolder(const std::string& folder);
  // Path the next load tries first (the bare name when no folder is set).
  static std::string GetLibraryPath();
  static bool IsLoaded();
  // Text of the last failed load; empty before any.
  static std::string GetLoadError();

  // Loads the library and calls init_lib once per process; later calls only
  // log. Throws EYDWLibException with the load error text.
  static void LoadInitYDWLibrary(bool logToFile, int32_t logId);
  // The library's version-and-date text, or "libtavrom_cdylib.so not loaded".
  static void GetVersionDate(std::string& text);
  // Appends the devices the library reaches ("a.b.c.d[:more]") to list,
  // loading the library first when needed (an exception passes through).
  // Result 1 (EcBufferTooSmall): the list is incomplete.
  static uint8_t Enumerate_ydw_ipV4(std::vector<std::string>& list, int32_t logId);
  // GUI id of the local device; 0 while the library is not loaded.
  static int64_t GetLocalDeviceId();

  // ---- One library connection ----
  // Loads and initialises the library when needed (throws as above), then
  // takes a new library id. Nothing is sent to the device.
  explicit TYDWLib(bool logToFile);
  ~TYDWLib();
  TYDWLib(const TYDWLib&) = delete;
  TYDWLib& operator=(const TYDWLib&) = delete;

  void SetLogId(int32_t logId) { FLogId = logId; }
  int32_t GetLogId() const { return FLogId; }
  uint32_t GetLibId() const { return FLibId; }
  // The binding's copy of what the library last accepted or reported.
  TYDWConnectionConfig GetConfig() const { return FConfig; }
  uint8_t GetChannelCount() const { return FConfig.channel_count; }
  uint16_t GetHeaderWord() const { return YDWHeaderWord(FConfig); }
  // All 24 are 0.0 except channels 1..4.
  void GetNominalFreqs(TChannelValues& freqs) const;
  // Only channels 1..4 reach the library.
  void SetNominalFreqs(const TChannelValues& freqs);
  // Device command bytes as configuration changes; 20 for a command that is
  // not translated (nothing sent).
  uint8_t SetCommand(const std::string& cmd);

  uint8_t OpenConnectionIpV4(const std::string& ip);
  uint8_t CloseConnection();
  uint8_t DisableAllTracker();
  // start_job, then get_connection_config into the current configuration.
  uint8_t StartJob();
  // config receives the library's only on success.
  uint8_t GetConnectionConfig(TYDWConnectionConfig& config);
  // The current configuration becomes config only on success.
  uint8_t SetConnectionConfig(const TYDWConnectionConfig& config);
  uint8_t GetDeviceVersion(std::string& text);
  // text is the buffer's text whatever the result.
  uint8_t GetErrorText(std::string& text);
  int32_t GetLastError();
  int32_t GetLastOSError();
  // rec receives the library's record only on success; the record is logged
  // either way.
  uint8_t GetData(TYDWDataRecord& rec);

 private:
  std::string BufferText() const;

  TYDWConnectionConfig FConfig;
  uint32_t FLibId = 0;
  int32_t FLogId = -1;
  const TYDWEntryPoints* FLib;  // set while the library is loaded, i.e. for the object's life
  // Shared by the IP text, the version text and the error text; the library
  // is told 1024, the rest is room against an overrun.
  std::array<char, 2048> FBuffer{};
};

}  // namespace zrv
