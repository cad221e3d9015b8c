// Source API: unit start and end, the source list, process-wide options,
// connections, per-source options and queries. Enumeration is in
// GatheraEnum.cpp, report polling, commands and tools data in
// GatheraReports.cpp, device functions in GatheraDevice.cpp.
#include "source/Gathera.h"

#include <fmt/format.h>

#include <cmath>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "source/GatheraState.h"
#include "source/SourceDeviceRegistry.h"
#include "source/Tavro_SourceDetail.h"
#include "transport_local/Tavro_SimulFrames.h"
#include "transport_net/YDW_Library.h"

namespace zrv {

using gathera_detail::CutToBuffer;
using gathera_detail::State;
using gathera_detail::TGatheraState;
using gathera_detail::TSourceEntry;
using gathera_detail::WithSource;

namespace gathera_detail {

namespace {

// Serialises creating and deleting the state. It is not recursive, so code that runs under it must
// not take it again.
std::mutex g_unitLock;
// Atomic so that State can return an existing state without taking g_unitLock.
std::atomic<TGatheraState*> g_state{nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// API lock

void TApiLock::lock() {
  FMutex.lock();
  // Only the outermost lock of a thread records the owner; nested ones just raise the depth.
  // FDepth needs no atomic because it changes only while FMutex is held.
  if (FDepth++ == 0) FOwner.store(std::this_thread::get_id());
}

void TApiLock::unlock() {
  // The owner is cleared while the mutex is still held. After the unlock another thread may
  // already have entered itself, and its entry would be wiped.
  if (--FDepth == 0) FOwner.store(std::thread::id());
  FMutex.unlock();
}

// Lets other threads use the API while this one waits, however deeply it has nested the lock. A
// thread that does not hold the lock simply runs wait.
void TApiLock::RunUnlocked(const std::function<void()>& wait) {
  if (!HeldByMe()) {
    wait();
    return;
  }
  // Remembered because the mutex must be released as often as it was taken: with a depth of 2 it
  // is unlocked twice here and locked twice again afterwards.
  const int depth = FDepth;
  FDepth = 0;
  FOwner.store(std::thread::id());
  for (int i = 0; i < depth; ++i) FMutex.unlock();
  // The destructor takes the lock back, so it is restored even when wait throws and the callers'
  // own unlocks still match. Owner and depth are written only after the mutex is held again.
  struct TRelock {
    TApiLock& Lock;
    int Depth;
    ~TRelock() {
      for (int i = 0; i < Depth; ++i) Lock.FMutex.lock();
      Lock.FOwner.store(std::this_thread::get_id());
      Lock.FDepth = Depth;
    }
  } relock{*this, depth};
  wait();
}

// ---------------------------------------------------------------------------
// State

TGatheraState::TGatheraState() {
  // The list is still empty, so this source gets number 0. Its log also serves for messages that
  // concern the list as a whole, such as those of the destructor.
  const int32_t number = CreateSource();
  FSource0LogId = Find(number)->Source->LogId();
}

TGatheraState::~TGatheraState() {
  // Requests, vanished devices and the device list are let go while the sources still exist.
  ReportRequests = {};
  ReportStructRequests = {};
  VanishedDevices.clear();
  DeviceList.reset();
  LogInfo(FSource0LogId, fmt::format("TMultiList.Destroy, count={}", Count()));
  // The sources close their devices and may call back (RemoveVanishedDevice)
  // while they go, so the list is emptied one source at a time.
  try {
    // FListLock is not held here: it is not recursive, so a callback that reaches Find or Count
    // would block on it for good.
    for (auto& entry : FEntries) entry->Source.reset();
  } catch (const std::exception& e) {
    LogException(FSource0LogId, "Free ManagementList failed", e);
  }
  std::lock_guard<std::mutex> lock(FListLock);
  FEntries.clear();
}

// The pointer stays valid after the lock is released: the list owns each entry through a
// unique_ptr, so growth moves only the pointers, and entries are removed only in the destructor. A
// negative or too large number gives null.
TSourceEntry* TGatheraState::Find(int32_t multiID) const {
  std::lock_guard<std::mutex> lock(FListLock);
  if (multiID < 0 || static_cast<size_t>(multiID) >= FEntries.size()) return nullptr;
  return FEntries[static_cast<size_t>(multiID)].get();
}

int32_t TGatheraState::Count() const {
  std::lock_guard<std::mutex> lock(FListLock);
  return static_cast<int32_t>(FEntries.size());
}

int32_t TGatheraState::CreateSource() {
  // Makes taking the number and appending the entry one step; otherwise two threads could both
  // read a count of 3 and both call their source 3.
  std::lock_guard<TApiLock> api(ApiLock);
  auto entry = std::make_unique<TSourceEntry>();
  const int32_t number = Count();
  entry->Source =
      std::make_unique<TSourceItem>(number, ReceiveEvent.load(), ResetEventWhenEmpty.load(), *this);
  // A new source starts with the options already set for the process, as Multi_SetOption reaches
  // only sources that are in the list.
  entry->Source->SetAllowMode6(ExpertMode.load());
  entry->Source->SetOpt7019(Opt7019.load());
  // Taken only now because Count above locks the same mutex, which is not recursive. The entry
  // becomes visible to Find fully set up.
  std::lock_guard<std::mutex> lock(FListLock);
  FEntries.push_back(std::move(entry));
  return number;
}

const TSourceDeviceRegistry& TGatheraState::DeviceRegistry() {
  return SourceDeviceRegistry();
}

TGatheraState& State() {
  // The usual case, without a lock. The acquire pairs with the release in the store below, so a
  // thread that sees the pointer also sees the finished object.
  if (TGatheraState* s = g_state.load(std::memory_order_acquire)) return *s;
  std::lock_guard<std::mutex> lock(g_unitLock);
  // Looked up again under the lock: another thread may have created the state while this one was
  // waiting for it.
  TGatheraState* s = g_state.load(std::memory_order_acquire);
  if (s == nullptr) {
    s = new TGatheraState();
    g_state.store(s, std::memory_order_release);
  }
  return *s;
}

// Unlike State, this never creates anything; it gives null before the first use and from the
// moment Gathera_Finalize takes the pointer away.
TGatheraState* StateIfStarted() {
  return g_state.load(std::memory_order_acquire);
}

// Returns true when something was cut. A text of exactly kMaxBufferText bytes is left as it is;
// the cut counts bytes, not characters.
bool CutToBuffer(std::string& text) {
  if (text.size() <= kMaxBufferText) return false;
  text.resize(kMaxBufferText);
  return true;
}

}  // namespace gathera_detail

// ---------------------------------------------------------------------------
// Tables

std::string SourceNotFoundText(int32_t multiID) {
  return fmt::format("Source-ID {} not found", multiID);
}

// Several codes share one result: a device that is not connected, an end of file and a lost
// connection all become mrNotConnected. A code without a case of its own becomes mrFailed, so a
// new one needs an entry here to be told apart.
TMultiResultCode TavroResultToMultiCode(int code) {
  switch (code) {
    case Tavro_No_Err:
      return mrOk;
    case Tavro_No_Err_Recovered:
      return mrRecovered;
    case Tavro_Err_ReceiveBufferOverflow:
      return mrOverflow;
    case Tavro_CmdIgnored:
      return mrIgnored;
    case Tavro_WriteError:
      return mrWriteError;
    case Tavro_DeviceNotConnected:
    case Tavro_Err_EndOfFile:
    case Tavro_Err_Disconnected:
      return mrNotConnected;
    case Tavro_HardwareFault:
      return mrHardwareFault;
    case Tavro_Err_Exception:
      return mrException;
    case Tavro_Err_SourceNotFound:
      return mrSourceNotFound;
    case Tavro_Err_ServerDown:
      return mrServerDown;
    case Tavro_Err_Reconnected:
      return mrReconnected;
    default:
      return mrFailed;
  }
}

// The larger the value, the fewer decimals. The sign does not matter and the limits themselves
// belong to the lower step: 10000000 and -10000000 give 8, exactly 32000 gives 11.
int GetFrequencyDecimals(double value) {
  const double v = std::fabs(value);  // NaN fails every comparison: 11
  if (v > 32768000.0) return 7;
  if (v > 4096000.0) return 8;
  if (v > 512000.0) return 9;
  if (v > 32000.0) return 10;
  return 11;
}

// ---------------------------------------------------------------------------
// Unit start and end

void Gathera_Initialize() {
  (void)State();
}

// The pointer is set to null before the delete, so StateIfStarted reports no state while the
// sources are closing. References from State end here, so no other call may still be using one. A
// second call deletes null, which does nothing; a later State starts afresh.
void Gathera_Finalize() {
  std::lock_guard<std::mutex> lock(gathera_detail::g_unitLock);
  delete gathera_detail::g_state.exchange(nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Set-up and process-wide options

void Multi_SetReceiveEvent(TTavro_Event* event, bool resetEventWhenEmpty) {
  TGatheraState& s = State();
  // CreateSource passes both values to each source it makes; there is no loop over the existing
  // sources here, unlike in Multi_SetOption.
  s.ReceiveEvent.store(event);
  s.ResetEventWhenEmpty.store(resetEventWhenEmpty);
}

void Multi_SetOption(int32_t code) {
  TGatheraState& s = State();
  // Options can only be switched on here, and a code that is neither of the two changes nothing.
  if (code == kOptionExpertMode)
    s.ExpertMode.store(true);
  else if (code == kOptionOpt7019)
    s.Opt7019.store(true);
  else
    return;
  // Source numbers run from 0 without gaps, so the loop index is the source ID. The flags were
  // stored before this, so a source whose creation starts later picks them up by itself.
  const int32_t count = s.Count();
  for (int32_t i = 0; i < count; ++i) {
    WithSource(i, 0, [&s](TSourceItem& source) {
      source.SetAllowMode6(s.ExpertMode.load());
      source.SetOpt7019(s.Opt7019.load());
      return 0;
    });
  }
}

void Multi_SetSimulatorOptions(bool simulateLRT, bool simulateVKP) {
  SetSimulatorOptions(simulateLRT, simulateVKP);
}

int32_t Multi_CreateSource() {
  return State().CreateSource();
}

int32_t Multi_SourceCount() {
  return State().Count();
}

std::string Multi_GetLibraryVersion() {
  return kLibraryVersion;
}

std::string Multi_LoadInitYDWLibrary(bool logToFile, int32_t logId) {
  std::string text;
  // The result is one text for both outcomes: the library's version and date, or the message of
  // the exception that stopped the loading.
  try {
    TYDWLib::LoadInitYDWLibrary(logToFile, logId);
    TYDWLib::GetVersionDate(text);
  } catch (const std::exception& e) {
    text = e.what();
  }
  CutToBuffer(text);
  return text;
}

std::optional<TTavro_DeviceInfo> Multi_GetDeviceInfo(int32_t serialNumber) {
  return TavroDeviceInfoList().FindBySerial(serialNumber);
}

// ---------------------------------------------------------------------------
// Connection

TMultiResultCode Multi_OpenConnectionEx(int32_t multiID, std::string& buffer, bool blockingIO,
                                        bool contextTool) {
  // buffer is input and output: it brings the connection string and takes the error text on
  // failure. On mrOk it keeps what the caller passed.
  const std::string connection = buffer;
  std::string errorText;
  const TMultiResultCode result = WithSource(multiID, mrSourceNotFound, [&](TSourceItem& source) {
    const int32_t logId = source.LogId();
    uint8_t userID = 255;
    std::string port, baud;
    if (source.SplitConnectionString(connection, userID, port, baud) != Tavro_No_Err) {
      errorText = "Invalid connection string: " + connection;
      LogError(logId, "SplitConnectionString: " + errorText);
    } else {
      LogInfo(logId, fmt::format("Multi_OpenConnection_i: UserID={}, Port={}, Baud={}", userID, port, baud));
      // Comes after the string was split, so an invalid string leaves an existing connection open,
      // while a valid one ends it before the new one is tried.
      source.CloseConnection();
      const Tavro_Result code = source.OpenConnection(userID, port, baud, blockingIO, contextTool);
      if (code == Tavro_No_Err) return mrOk;
      errorText = source.GetErrorText();
      // For this code the offending connection string is added to the source's own error text.
      if (code == Tavro_Err_BadFormat) errorText += connection;
      LogInfo(logId, "Multi_OpenConnection_i: " + errorText);
    }
    LogError(logId, fmt::format("Multi_OpenConnectionEx({}): {}", multiID, errorText));
    return mrFailed;
  });
  // The lambda did not run in this case and left no text, so it is made here.
  if (result == mrSourceNotFound) errorText = SourceNotFoundText(multiID);
  if (result != mrOk) {
    buffer = std::move(errorText);
    CutToBuffer(buffer);
  }
  return result;
}

TMultiResultCode Multi_OpenConnection(int32_t multiID, std::string& buffer, bool blockingIO) {
  return Multi_OpenConnectionEx(multiID, buffer, blockingIO, false);
}

TMultiResultCode Multi_OpenConnectionContextTool(int32_t multiID, std::string& buffer, bool blockingIO) {
  return Multi_OpenConnectionEx(multiID, buffer, blockingIO, true);
}

void Multi_CloseConnection(int32_t multiID) {
  WithSource(multiID, 0, [multiID](TSourceItem& source) {
    LogInfo(source.LogId(), fmt::format("Multi_CloseConnection({})", multiID));
    source.CloseConnection();
    return 0;
  });
}

TMultiResultCode Multi_SetServerIPforPeer(int32_t multiID, std::string& buffer) {
  // The untrimmed text is kept for the error message and for telling an empty input from blanks;
  // the source gets the trimmed address.
  const std::string text = buffer;
  const std::string address = source_detail::TrimText(text);
  std::string errorText;
  const TMultiResultCode result = WithSource(multiID, mrSourceNotFound, [&](TSourceItem& source) {
    // Only a text that is empty clears the address; blanks alone are no address.
    if (text.empty() || IsValidIPv4(address)) {
      source.SetServerIPforPeer(address);
      return mrOk;
    }
    errorText = "Invalid IP string: " + text;
    LogError(source.LogId(), fmt::format("Multi_SetServerIPforPeer({}): {}", multiID, errorText));
    return mrFailed;
  });
  if (result == mrSourceNotFound) errorText = SourceNotFoundText(multiID);
  if (result != mrOk) {
    buffer = std::move(errorText);
    CutToBuffer(buffer);
  }
  return result;
}

// The result carries the source's lock along with the device pointer, so the source stays locked
// for as long as the caller keeps the returned object; keep it only briefly. Without a source or a
// device the result is empty and no lock remains held.
TActualDeviceAccess Multi_GetActualDevice(int32_t multiID) {
  TSourceEntry* entry = State().Find(multiID);
  if (entry == nullptr) return {};
  std::unique_lock<std::recursive_mutex> guard(entry->Guard);
  TTavro_ReportDevice* device = entry->Source->GetActualDevice();
  if (device == nullptr) return {};
  return TActualDeviceAccess(std::move(guard), device);
}

// ---------------------------------------------------------------------------
// Per-source logs and options

std::string Multi_GetDllLogFileName(int32_t multiID) {
  // The second argument is the answer for an unknown ID, so the caller gets the error text in
  // place of a file name.
  std::string text = WithSource(multiID, SourceNotFoundText(multiID),
                                [](TSourceItem& source) { return source.GetDllLogFileName(); });
  CutToBuffer(text);
  return text;
}

TMultiResultCode Multi_DebugFlags(int32_t multiID, bool reportLog, bool lowLevelLog) {
  return WithSource(multiID, mrSourceNotFound, [&](TSourceItem& source) {
    LogInfo(source.LogId(), fmt::format("Multi_DebugFlags({}): ReportLog={}, LowLevelLog={}", multiID,
                                        BoolToStr(reportLog), BoolToStr(lowLevelLog)));
    source.SetReportLog(reportLog);
    source.SetLowLevelLog(lowLevelLog);
    return mrOk;
  });
}

TMultiResultCode Multi_SetDllLogLimit(int32_t multiID, uint8_t limitType, int32_t size) {
  return WithSource(multiID, mrSourceNotFound, [&](TSourceItem& source) {
    // Checked before the casts below: a size of -1 would become 4294967295 as an unsigned number,
    // and a limit type past the last one would be no valid enum value.
    if (limitType > static_cast<uint8_t>(TLogLimitType::logCreateNew) || size < 0) return mrIgnored;
    LogSetLimit(source.LogId(), static_cast<TLogLimitType>(limitType), static_cast<uint32_t>(size));
    return mrOk;
  });
}

TMultiResultCode Multi_SetDecimalSeparator(int32_t multiID, char ch) {
  return WithSource(multiID, mrSourceNotFound, [ch](TSourceItem& source) {
    source.SetDecimalSeparator(ch);
    return mrOk;
  });
}

TMultiResultCode Multi_SetKeep7016Timestamps(int32_t multiID, bool keep) {
  return WithSource(multiID, mrSourceNotFound, [keep](TSourceItem& source) {
    source.SetKeep7016Timestamps(keep);
    return mrOk;
  });
}

// ---------------------------------------------------------------------------
// Queries

uint16_t Multi_GetServerPort(int32_t multiID) {
  return WithSource(multiID, uint16_t{0}, [](TSourceItem& source) { return source.GetServerPort(); });
}

std::string Multi_GetServerAddress(int32_t multiID) {
  std::string text =
      WithSource(multiID, std::string(), [](TSourceItem& source) { return source.GetServerAddress(); });
  CutToBuffer(text);
  return text;
}

uint8_t Multi_GetUserID(int32_t multiID) {
  // 255 is also the value a user ID starts with in Multi_OpenConnectionEx, before the connection
  // string is split.
  return WithSource(multiID, uint8_t{255}, [](TSourceItem& source) { return source.GetConnectionUserID(); });
}

bool Multi_IsFileDevice(int32_t multiID) {
  return WithSource(multiID, false, [](TSourceItem& source) { return source.IsFileSource(); });
}

uint16_t Multi_GetHardFeature(int32_t multiID) {
  return WithSource(multiID, uint16_t{0}, [](TSourceItem& source) { return source.GetHardFeature(); });
}

int32_t Multi_GetFirmwareVersion(int32_t multiID) {
  // An unknown source gives -1 here and for the serial number, where the neighbouring number
  // queries give 0.
  return WithSource(multiID, int32_t{-1}, [](TSourceItem& source) { return source.GetFirmwareVersion(); });
}

int32_t Multi_GetSerialNumber(int32_t multiID) {
  return WithSource(multiID, int32_t{-1}, [](TSourceItem& source) { return source.GetSerialNumberValue(); });
}

uint8_t Multi_GetDeviceStartState(int32_t multiID) {
  return WithSource(multiID, uint8_t{0}, [](TSourceItem& source) { return source.GetDeviceStartState(); });
}

int32_t Multi_GetCalibFactor(int32_t multiID) {
  return WithSource(multiID, int32_t{0}, [](TSourceItem& source) { return source.GetDivisor7901(); });
}

int32_t Multi_GetPendingCommands(int32_t multiID) {
  return WithSource(multiID, int32_t{0}, [](TSourceItem& source) { return source.GetPendingCommands(); });
}

void Multi_GetStatistics(TTavro_Statistics& statistics, int32_t multiID) {
  // Reset first, so that an unknown source leaves a cleared record and not the caller's earlier
  // figures.
  statistics = TTavro_Statistics{};
  statistics.Clear();
  WithSource(multiID, 0, [&statistics](TSourceItem& source) {
    statistics = source.GetStatistics();
    return 0;
  });
}

}  // namespace zrv
