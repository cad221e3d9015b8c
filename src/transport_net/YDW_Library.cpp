/*
 * Binds the closed device library at run time and wraps one library connection per object. The
 * first caller that needs the library opens it under a process-wide lock, resolves every entry
 * point into one table, publishes a pointer to that table and then initialises the library. Later
 * calls find the pointer without the lock. Each object keeps this pointer and an id of its own,
 * which goes into each call for its connection. FConfig mirrors the last configuration the library
 * accepted or reported, and changes start from a copy of it. FBuffer is shared by the text calls
 * of an object, so each one overwrites the text of the one before.
 */
#include "transport_net/YDW_Library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "device/Tavro_CommandMask.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

// Our own prototypes of the library's entry points; widths are those the
// library passes and reads.
struct TYDWEntryPoints {
  using Tinit_lib = void (*)(uint8_t logToFile);
  using Tcreate_lib_id = uint32_t (*)();
  using TUnused = void (*)();
  using TById = uint8_t (*)(uint32_t libId);
  using Topen_connection_ipV4 = uint8_t (*)(uint32_t libId, const char* ip);
  using Tget_connection_config = uint8_t (*)(uint32_t libId, TYDWConnectionConfig* config);
  using Tset_connection_config = uint8_t (*)(uint32_t libId, TYDWConnectionConfig config);
  using Tget_device_version = uint8_t (*)(uint32_t libId, char* buffer, uint32_t* size);
  using Tenumerate_ydw_ipV4 = uint8_t (*)(char* buffer, uint32_t size);
  using Tget_error_text = uint8_t (*)(uint32_t libId, char* buffer, uint32_t size);
  using TIntById = int32_t (*)(uint32_t libId);
  using Tget_local_device_id = int64_t (*)();
  using Tget_version_date = const char* (*)();
  using Tget_data = uint8_t (*)(uint32_t libId, TYDWDataRecord* record);

  // Each member bears the exact name of the exported symbol, because the slot table below derives
  // both from one token.
  Tinit_lib init_lib = nullptr;
  Tcreate_lib_id create_lib_id = nullptr;
  // The TUnused entries are looked up like the others, so a library without them is refused, but
  // their prototype is only a placeholder and must be completed before a call.
  TUnused get_hw_config_str = nullptr;
  TUnused get_tracker_config_str = nullptr;
  TById close_connection = nullptr;
  Topen_connection_ipV4 open_connection_ipV4 = nullptr;
  Tget_connection_config get_connection_config = nullptr;
  Tset_connection_config set_connection_config = nullptr;
  TUnused dbg_log_local_jobs = nullptr;
  TUnused dbg_log_remote_jobs = nullptr;
  TUnused dbg_log_running_jobs = nullptr;
  TById disable_all_tracker = nullptr;
  Tget_device_version get_device_version = nullptr;
  Tenumerate_ydw_ipV4 enumerate_ydw_ipV4 = nullptr;
  Tget_error_text get_error_text = nullptr;
  TIntById get_last_error = nullptr;
  TIntById get_last_os_error = nullptr;
  Tget_local_device_id get_local_device_id = nullptr;
  Tget_version_date get_version_date = nullptr;
  TById start_job = nullptr;
  Tget_data get_data = nullptr;
};

namespace {

constexpr const char* kLoadErrorPrefix = "Load error libtavrom_cdylib.so: ";
constexpr const char* kNotFound = "not found";

// One resolver per entry point, in the order in which they are looked up.
struct TEntrySlot {
  const char* Name;
  void (*Assign)(TYDWEntryPoints& e, void* address);
};

// One instance per table member, all with the same signature, so that entry points of different
// types fit into one array. The target type of the cast is taken from the member itself and cannot
// drift from its declaration.
template <auto Member>
void AssignEntry(TYDWEntryPoints& e, void* address) {
  e.*Member = reinterpret_cast<std::remove_reference_t<decltype(e.*Member)>>(address);
}

#define ZRV_YDW_ENTRY(name)                       \
  TEntrySlot {                                    \
#name, &AssignEntry < &TYDWEntryPoints::name> \
  }
// A new entry point needs a table member, a line here and a larger array size. A size above the
// number of lines would compile, but leave slots with a null Name and a null Assign.
constexpr std::array<TEntrySlot, 21> kEntrySlots = {
    ZRV_YDW_ENTRY(init_lib),
    ZRV_YDW_ENTRY(create_lib_id),
    ZRV_YDW_ENTRY(get_hw_config_str),
    ZRV_YDW_ENTRY(get_tracker_config_str),
    ZRV_YDW_ENTRY(close_connection),
    ZRV_YDW_ENTRY(open_connection_ipV4),
    ZRV_YDW_ENTRY(get_connection_config),
    ZRV_YDW_ENTRY(set_connection_config),
    ZRV_YDW_ENTRY(dbg_log_local_jobs),
    ZRV_YDW_ENTRY(dbg_log_remote_jobs),
    ZRV_YDW_ENTRY(dbg_log_running_jobs),
    ZRV_YDW_ENTRY(disable_all_tracker),
    ZRV_YDW_ENTRY(get_device_version),
    ZRV_YDW_ENTRY(enumerate_ydw_ipV4),
    ZRV_YDW_ENTRY(get_error_text),
    ZRV_YDW_ENTRY(get_last_error),
    ZRV_YDW_ENTRY(get_last_os_error),
    ZRV_YDW_ENTRY(get_local_device_id),
    ZRV_YDW_ENTRY(get_version_date),
    ZRV_YDW_ENTRY(start_job),
    ZRV_YDW_ENTRY(get_data),
};
#undef ZRV_YDW_ENTRY

// Process-wide load state. The entry table is written only under the lock
// while it is not published; once published it stays unchanged until the
// process ends, so readers need no lock.
class TYDWLoadState {
 public:
  // Runs at process end. FLib of every object points into Table, so no object may call the library
  // after this.
  ~TYDWLoadState() {
    // Finalisation: clear the entry points, close the library.
    std::lock_guard<std::mutex> lock(Lock);
    Published.store(nullptr);
    Table = TYDWEntryPoints{};
    if (Handle != nullptr) dlclose(Handle);
    Handle = nullptr;
    LoadError.clear();
  }

  // Guards Handle, LoadError, Folder and the filling of Table; Published and ClassLogId are atomic
  // and are read without it.
  std::mutex Lock;
  void* Handle = nullptr;
  // Must keep its address, since Published and the FLib pointers refer to it.
  TYDWEntryPoints Table;
  std::atomic<const TYDWEntryPoints*> Published{nullptr};
  std::string LoadError;
  std::string Folder;  // empty: the program's folder
  // Log id last given to LoadInitYDWLibrary; the constructor uses it when it has to load the
  // library itself.
  std::atomic<int32_t> ClassLogId{-1};
};

TYDWLoadState& State() {
  static TYDWLoadState state;
  return state;
}

// The folder set explicitly, when there is one; else the bare name, which
// the dynamic loader's search path resolves (the library's installed place).
std::string LibraryPathLocked(const TYDWLoadState& s) {
  if (s.Folder.empty()) return TYDWLib::LibraryName;
  std::string folder = s.Folder;
  // With a slash in the name dlopen takes it as a path and does not search for it.
  if (folder.back() != '/') folder += '/';
  return folder + TYDWLib::LibraryName;
}

// Puts the state back to not loaded, so that a later call can try again, then throws. The short
// text goes to LoadError and the exception, the detail only to the log. The caller's lock is
// released as the exception unwinds.
[[noreturn]] void FailLoadLocked(TYDWLoadState& s, const std::string& text, int32_t logId,
                                 const std::string& detail) {
  s.Published.store(nullptr);
  s.Table = TYDWEntryPoints{};
  if (s.Handle != nullptr) dlclose(s.Handle);
  s.Handle = nullptr;
  s.LoadError = text;
  LogError(logId, "TYDWLib: " + detail);
  throw EYDWLibException(text);
}

// Opens the library with every entry point; the caller holds the lock.
const TYDWEntryPoints* LoadLocked(TYDWLoadState& s, int32_t logId) {
  if (const TYDWEntryPoints* e = s.Published.load()) return e;
  std::string path = LibraryPathLocked(s);
  // RTLD_NOW makes unresolved functions of the library fail here and not at their first call;
  // RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded later.
  s.Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string failures;
  if (s.Handle == nullptr) {
    // Read before the next dlopen, which replaces the message. It may be null, which must not be
    // appended to a string.
    const char* why = dlerror();
    failures = "dlopen " + path + " failed: " + (why != nullptr ? why : "");
    if (path != TYDWLib::LibraryName) {
      // Not in the folder set: the library installed on the system will do.
      path = TYDWLib::LibraryName;
      s.Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (s.Handle == nullptr) {
        why = dlerror();
        failures += "; dlopen " + path + " failed: " + (why != nullptr ? why : "");
      }
    }
  }
  if (s.Handle == nullptr) FailLoadLocked(s, std::string(kLoadErrorPrefix) + kNotFound, logId, failures);
  for (const TEntrySlot& slot : kEntrySlots) {
    dlerror();
    void* address = dlsym(s.Handle, slot.Name);
    // One missing symbol refuses the whole library, so callers can use any entry of a published
    // table without a null check.
    if (address == nullptr)
      FailLoadLocked(s, std::string(kLoadErrorPrefix) + slot.Name + ": " + kNotFound, logId,
                     path + " lacks " + slot.Name);
    slot.Assign(s.Table, address);
  }
  // Comes after the last assignment: a thread that sees the pointer also sees the complete table.
  s.Published.store(&s.Table);
  return &s.Table;
}

// Text of a library buffer up to its NUL, at most the size the library was told.
std::string BufferToText(const char* buffer, size_t told) {
  // The bound matters when the library fills the buffer to the end without a NUL.
  return std::string(buffer, strnlen(buffer, told));
}

}  // namespace

// ---- Process-wide ----

void TYDWLib::SetLibraryFolder(const std::string& folder) {
  TYDWLoadState& s = State();
  std::lock_guard<std::mutex> lock(s.Lock);
  // Counts for the next load only; a library that is already loaded stays in use.
  s.Folder = folder;
}

// The path a load tries first. It need not be the one in use, as the load may have fallen back to
// the bare name or the folder may have been set since.
std::string TYDWLib::GetLibraryPath() {
  TYDWLoadState& s = State();
  std::lock_guard<std::mutex> lock(s.Lock);
  return LibraryPathLocked(s);
}

bool TYDWLib::IsLoaded() {
  return State().Published.load() != nullptr;
}

std::string TYDWLib::GetLoadError() {
  TYDWLoadState& s = State();
  std::lock_guard<std::mutex> lock(s.Lock);
  return s.LoadError;
}

// logToFile takes effect only in the call that really loads the library. The log id is stored in
// either case. Throws EYDWLibException when the load fails.
void TYDWLib::LoadInitYDWLibrary(bool logToFile, int32_t logId) {
  TYDWLoadState& s = State();
  s.ClassLogId.store(logId);
  std::lock_guard<std::mutex> lock(s.Lock);
  if (s.Published.load() != nullptr) {
    LogInfo(logId, "TYDWLib.LoadInitYDWLibrary: library already loaded");
    return;
  }
  LogInfo(logId, "TYDWLib.LoadInitYDWLibrary: load YDW library");
  const TYDWEntryPoints* e = LoadLocked(s, logId);
  LogInfo(logId,
          std::string("TYDWLib.LoadInitYDWLibrary: init YDW library, logToFile=") + BoolToStr(logToFile));
  e->init_lib(logToFile ? 1 : 0);
}

// Does not load the library; without it the text says so.
void TYDWLib::GetVersionDate(std::string& text) {
  const TYDWEntryPoints* e = State().Published.load();
  if (e == nullptr) {
    text = "libtavrom_cdylib.so not loaded";
    return;
  }
  const char* version = e->get_version_date();
  text = version != nullptr ? std::string(version) : std::string();
}

// Loads the library when needed, and so may throw. Addresses are appended to list, which is not
// cleared first, and whatever the buffer holds is added even when the result is an error code.
uint8_t TYDWLib::Enumerate_ydw_ipV4(std::vector<std::string>& list, int32_t logId) {
  TYDWLoadState& s = State();
  const TYDWEntryPoints* e = s.Published.load();
  if (e == nullptr) {
    std::lock_guard<std::mutex> lock(s.Lock);
    // Another thread may have loaded the library while this one waited for the lock; without the
    // second look it would be initialised twice.
    e = s.Published.load();
    if (e == nullptr) {
      LogInfo(logId, "TYDWLib.Enumerate_ydw_ipV4: load YDW library");
      e = LoadLocked(s, logId);
      LogInfo(logId, "TYDWLib.Enumerate_ydw_ipV4: init YDW library, logToFile=False");
      e->init_lib(0);
    }
  }
  // The library is told one byte less than there is, so the last byte stays zero.
  std::array<char, LibBufferSize + 1> buffer{};
  const uint8_t result = e->enumerate_ydw_ipV4(buffer.data(), LibBufferSize);
  std::vector<std::string> parts;
  SplitString(BufferToText(buffer.data(), LibBufferSize), "; ", parts);
  for (std::string& part : parts) {
    if (!part.empty()) list.push_back(std::move(part));
  }
  return result;
}

// Gives 0 without a loaded library and does not load it.
int64_t TYDWLib::GetLocalDeviceId() {
  const TYDWEntryPoints* e = State().Published.load();
  return e != nullptr ? e->get_local_device_id() : 0;
}

// ---- One library connection ----

TYDWLib::TYDWLib(bool logToFile) : FConfig(YDWDefaultConfig()) {
  TYDWLoadState& s = State();
  const TYDWEntryPoints* e = s.Published.load();
  if (e == nullptr) {
    std::lock_guard<std::mutex> lock(s.Lock);
    e = s.Published.load();
    if (e == nullptr) {
      e = LoadLocked(s, s.ClassLogId.load());
      e->init_lib(logToFile ? 1 : 0);
    }
  }
  FLib = e;
  FLibId = FLib->create_lib_id();
}

// Makes no library call; ending the connection is up to CloseConnection.
TYDWLib::~TYDWLib() {
  LogInfo(FLogId, fmt::format("TYDWLib.Destroy lib_id={}", FLibId));
}

std::string TYDWLib::BufferText() const {
  return BufferToText(FBuffer.data(), LibBufferSize);
}

// The record has room for four channels; the remaining values are 0.0.
void TYDWLib::GetNominalFreqs(TChannelValues& freqs) const {
  freqs.fill(0.0);
  for (size_t i = 0; i < 4; ++i) freqs[i] = FConfig.nom_freqs[i];
}

// Works on a copy, so FConfig keeps the old frequencies when the library refuses the new ones. The
// caller gets no result; a failure shows only in the log.
void TYDWLib::SetNominalFreqs(const TChannelValues& freqs) {
  TYDWConnectionConfig config = FConfig;
  for (size_t i = 0; i < 4; ++i) config.nom_freqs[i] = freqs[i];
  const uint8_t result = SetConnectionConfig(config);
  if (result != YDW_EcNoError) {
    std::string text;
    GetErrorText(text);
    LogError(FLogId,
             "TYDWLib.SetNominalFreqs: SetConnectionConfig failed " + YDWErrorName(result) + ": " + text);
  }
}

// Translates a device command into a configuration change. The first byte selects the field, and
// the whole record is sent with the other fields as they were in FConfig. An empty command counts
// as byte 0 and is ignored like any unknown one, without a library call.
uint8_t TYDWLib::SetCommand(const std::string& cmd) {
  // A login command carries a credential: never into the log.
  LogInfo(FLogId, "TYDWLib.SetCommand: " + CommandToMaskedHex(cmd));
  const uint8_t b = cmd.empty() ? 0 : static_cast<uint8_t>(cmd[0]);
  TYDWConnectionConfig config = FConfig;
  const char* okLine;
  if (b >= 0x20 && b <= 0x2D) {
    // The low four bits are the ladder index: 0x29 gives index 9, 1000 ms. The range ends at 0x2D
    // because the ladder ends at index 13.
    config.interval_ms = kYDWIntervalLadder[b & 0x0F];
    LogInfo(FLogId, fmt::format("TYDWLib.SetCommand: change interval to {} ms -> SetConnectionConfig",
                                config.interval_ms));
    LogInfo(FLogId, "TYDWLib.SetCommand: config old=" + YDWConfigToText(FConfig) +
                        ", new=" + YDWConfigToText(config));
    okLine = "TYDWLib.SetCommand: interval ok";
  } else if (b >= 0x30 && b <= 0x3F) {
    // 0x30 to 0x3E carry the count in the low bits, so 0x32 means 2. 0x3F takes it from the second
    // byte, or 0 when there is none.
    if (b == 0x3F)
      config.channel_count = cmd.size() > 1 ? static_cast<uint8_t>(cmd[1]) : 0;
    else
      config.channel_count = b & 0x0F;
    LogInfo(FLogId, fmt::format("TYDWLib.SetCommand: change channel_count to {} -> SetConnectionConfig",
                                config.channel_count));
    okLine = "TYDWLib.SetCommand: channel_count ok";
  } else if (b >= 0x40 && b <= 0x45) {
    config.mode = b & 0x0F;
    LogInfo(FLogId, fmt::format("TYDWLib.SetCommand: change mode to {} -> SetConnectionConfig", config.mode));
    okLine = "TYDWLib.SetCommand: mode ok";
  } else {
    LogError(FLogId, "TYDWLib.SetCommand: cmd ignored");
    return YDW_CmdIgnored;
  }
  const uint8_t result = SetConnectionConfig(config);
  if (result == YDW_EcNoError) LogInfo(FLogId, okLine);
  return result;
}

uint8_t TYDWLib::OpenConnectionIpV4(const std::string& ip) {
  FBuffer.fill('\0');
  // Copies at most one byte less than the buffer holds, so the zero fill leaves a terminating NUL;
  // a longer text is cut, not refused.
  std::copy_n(ip.begin(), std::min(ip.size(), FBuffer.size() - 1), FBuffer.begin());
  return FLib->open_connection_ipV4(FLibId, FBuffer.data());
}

uint8_t TYDWLib::CloseConnection() {
  return FLib->close_connection(FLibId);
}

uint8_t TYDWLib::DisableAllTracker() {
  return FLib->disable_all_tracker(FLibId);
}

// Starts the job and then reads the configuration back, so that FConfig shows what the library
// reports and not what was assumed. An error code can therefore also come from the read, after the
// job has started; FConfig then stays as it was.
uint8_t TYDWLib::StartJob() {
  LogInfo(FLogId, fmt::format("TYDWLib.StartJob lib_id={}", FLibId));
  uint8_t result = FLib->start_job(FLibId);
  if (result != YDW_EcNoError) {
    LogInfo(FLogId, fmt::format("TYDWLib.StartJob lib_id={} failed {}", FLibId, YDWErrorName(result)));
    return result;
  }
  LogInfo(FLogId, "TYDWLib.StartJob -> getconnectionconfig");
  TYDWConnectionConfig config;
  result = GetConnectionConfig(config);
  if (result == YDW_EcNoError) {
    FConfig = config;
    LogInfo(FLogId, fmt::format("TYDWLib.StartJob lib_id={}, config={}", FLibId, YDWConfigToText(FConfig)));
  }
  return result;
}

// The library writes into a preset local record, so config is untouched on failure.
uint8_t TYDWLib::GetConnectionConfig(TYDWConnectionConfig& config) {
  TYDWConnectionConfig local = YDWDefaultConfig();
  const uint8_t result = FLib->get_connection_config(FLibId, &local);
  if (result == YDW_EcNoError) config = local;
  return result;
}

// The one way by which commands and frequencies reach the library; FConfig follows only when it
// accepts them.
uint8_t TYDWLib::SetConnectionConfig(const TYDWConnectionConfig& config) {
  const uint8_t result = FLib->set_connection_config(FLibId, config);
  if (result == YDW_EcNoError) FConfig = config;
  return result;
}

uint8_t TYDWLib::GetDeviceVersion(std::string& text) {
  FBuffer.fill('\0');
  // The library gets the size by pointer and may change it; the text length is taken from the NUL
  // instead.
  uint32_t size = LibBufferSize;
  const uint8_t result = FLib->get_device_version(FLibId, FBuffer.data(), &size);
  if (result == YDW_EcNoError) {
    text = BufferText();
  } else {
    text.clear();
    std::string errorText;
    // Reuses FBuffer, so whatever the failed call left there is gone.
    GetErrorText(errorText);
    LogError(FLogId, "TYDWLib.GetDeviceVersion failed " + YDWErrorName(result) + ": " + errorText);
  }
  return result;
}

// text is replaced whatever the result, and is empty when the library wrote nothing.
uint8_t TYDWLib::GetErrorText(std::string& text) {
  FBuffer.fill('\0');
  const uint8_t result = FLib->get_error_text(FLibId, FBuffer.data(), LibBufferSize);
  text = BufferText();
  return result;
}

int32_t TYDWLib::GetLastError() {
  return FLib->get_last_error(FLibId);
}

int32_t TYDWLib::GetLastOSError() {
  return FLib->get_last_os_error(FLibId);
}

// Logs the record even after a failure, when an unfilled one reads "0, 0, 0, 0", but hands it over
// only on success. Success with channel_count 0 means that no data is waiting. The counts are
// passed on unchecked, so callers need YDWCheckDataRecord before they read the data bytes.
uint8_t TYDWLib::GetData(TYDWDataRecord& rec) {
  TYDWDataRecord local{};
  const uint8_t result = FLib->get_data(FLibId, &local);
  LogInfo(FLogId, "TYDWLib.GetData=" + YDWDataToText(local));
  if (result == YDW_EcNoError) rec = local;
  return result;
}

}  // namespace zrv
