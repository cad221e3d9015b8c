// The sensor device base: logger, ring buffer, rate, commands, signals and
// alarm ranges.
#include "sessions/ZRV_SensorDevice.h"

#include <bit>
#include <cstring>
#include <utility>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

// Keeps what a sensor device shares with its sensor thread and its callers: readings, rate,
// channel tables, alarm ranges and error text. A reading enters through AddReport as one binary
// record in the ring buffer and leaves through GetReport, which rebuilds the values. The rate
// lives both as a header word and as a ladder index, and a running thread is told of a change
// through SetWaitMs. Opening creates the thread; closing takes it out under FThreadLock and stops
// it outside that lock. Tables, ranges and texts are guarded by FInfoLock, which is released
// before settings or the logger's folder are touched.
constexpr uint8_t kCommandGroupMask = 0x70;
constexpr uint8_t kRateCommand = 0x20;
constexpr uint8_t kChannelCountCommand = 0x30;
constexpr std::size_t kValueBytes = 8;
constexpr std::size_t kCountBytes = 4;

// Lowest byte first by shifting, so the result does not depend on the machine's byte order: 6
// becomes 06 00 00 00.
void AppendLE32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendLE64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A debug file name part may not reach outside the debug folder.
bool SafeFileNamePart(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
    // otherwise be negative and be refused as control characters.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

// ---- Construction and destruction ----

TZRV_BaseSensorDevice::TZRV_BaseSensorDevice(const std::string& logName, int32_t connectionKind,
                                             std::shared_ptr<TZRVSettings> settings)
    : FLogId(CreateLogger()),
      FLogName(logName.empty() ? "TZRV_BaseSensorDevice" : logName),
      FConnectionKind(connectionKind),
      FSettings(settings ? std::move(settings) : GetZRVSettings()) {
  LogSetExceptionLog(FLogId, true);
  if (FSettings) {
    FDebugFolder = FSettings->GetDebugRootFolder();
    LogSetExceptionFolder(FLogId, FDebugFolder);
  }
  Log(".BaseCreate");
  // Created before the buffer, which is given the raw pointer. FEvent is also declared before
  // FBuffer, so the buffer is destroyed first and its pointer stays valid for its whole life.
  FEvent = std::make_unique<TTavro_Event>(nullptr, true, false, "BaseReceiveEvent");
  FBuffer = std::make_unique<TCircularBuffer>(FLogId, FEvent.get(), kRingBufferSize, true);
  // Derives the index from the start header word, so both forms of the rate agree before the first
  // open.
  FRateIndex.store(GetHeader().RateIndex());
  FWaitFunction = DefaultSensorWait();
}

// Here BaseDestroy is only a fallback, since the subclass part is already gone. The log file
// closes last so that the lines written while stopping still reach it.
TZRV_BaseSensorDevice::~TZRV_BaseSensorDevice() {
  BaseDestroy();
  LogSetFile(FLogId, "", false);
}

// The exchange lets only the first caller through, so the subclass destructor and the base
// destructor can both call this.
void TZRV_BaseSensorDevice::BaseDestroy() {
  if (FDestroyed.exchange(true)) return;
  Log(".BaseDestroy");
  BaseCloseConnection();
}

// ---- Debugging ----

void TZRV_BaseSensorDevice::SetDebugFolder(const std::string& folder) {
  {
    std::lock_guard lock(FInfoLock);
    // An unchanged folder returns early and leaves the logger alone.
    if (folder == FDebugFolder) return;
    FDebugFolder = folder;
  }
  LogSetExceptionFolder(FLogId, folder);
}

std::string TZRV_BaseSensorDevice::GetDebugFolder() const {
  std::lock_guard lock(FInfoLock);
  return FDebugFolder;
}

void TZRV_BaseSensorDevice::SetLogLimit(TLogLimitType type, uint32_t sizeBytes) {
  LogSetLimit(FLogId, type, sizeBytes);
}

// Switching off ignores the name and returns an empty text. Switching on checks the name before
// the logger is touched, so a refused name leaves the current log file as it is.
std::string TZRV_BaseSensorDevice::SetDebugFile(bool on, const std::string& name, bool errorLog) {
  if (!on) {
    LogSetFile(FLogId, "", false);
    return {};
  }
  if (!SafeFileNamePart(name)) return "Invalid debug file name: " + name;
  std::string folder = GetDebugFolder();
  // Adds the separator only where needed: folder "logs" and name "demo" give
  // "logs/Sensor_demo.txt". With an empty folder the file name stays relative.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  LogSetFile(FLogId, folder + "Sensor_" + name + ".txt", errorLog);
  return LogGetLastError(FLogId);
}

std::string TZRV_BaseSensorDevice::GetLogFileName() const {
  return LogGetFileName(FLogId);
}

// ---- Rate ----

bool TZRV_BaseSensorDevice::SetInterval(int32_t ms) {
  Log(".SetInterval " + std::to_string(ms));
  // Only exact ladder entries match. For 1000 ms the index is 9, so the header word becomes 9 x
  // 256 = 0x0900. Unlike the rate command, this path does not raise the interval-changed flag.
  for (int32_t i = 0; i < kRateCount; ++i) {
    if (kIntervalLadder[static_cast<std::size_t>(i)] != ms) continue;
    FHeaderWord.store(static_cast<uint16_t>(i * 256));
    FRateIndex.store(i);
    SetWaitMs(static_cast<uint32_t>(ms));
    return true;
  }
  return false;
}

void TZRV_BaseSensorDevice::SetWaitMs(uint32_t ms) {
  std::lock_guard lock(FThreadLock);
  // Without a thread the value is not kept; the next open takes its wait from FRateIndex instead.
  if (!FThread) return;
  Log(".SetWaitMs " + std::to_string(ms));
  FThread->SetWaitMs(ms);
}

int32_t TZRV_BaseSensorDevice::GetIntervalMs() const {
  return GetHeader().IntervalMs();
}

// ---- Commands ----

uint8_t TZRV_BaseSensorDevice::SendCommand(const std::string& command) {
  Log(".SendCommand " + StrToHex(command));
  if (command.size() != 1) return Tavro_CmdIgnored;
  // Dropping bit 7 makes 0xA9 and 0x29 the same command: group 0x20, index 9, which is 1000 ms.
  const uint8_t b = static_cast<uint8_t>(command[0]) & 0x7F;
  if ((b & kCommandGroupMask) == kRateCommand) {
    const int32_t i = b & 0x0F;
    // The low four bits reach 15 but the ladder ends at index 13, so 0x2E and 0x2F fall through to
    // the unknown-command error below.
    if (i < kRateCount) {
      FRateIndex.store(i);
      SetWaitMs(static_cast<uint32_t>(kIntervalLadder[static_cast<std::size_t>(i)]));
      // The flag is raised only when the header's rate really changes, so repeating the current
      // rate is not reported as a change.
      if (GetHeader().RateIndex() != i) {
        FHeaderWord.store(static_cast<uint16_t>(i * 256));
        FIntervalChanged.store(true);
      }
      return Tavro_No_Err;
    }
  } else if ((b & kCommandGroupMask) == kChannelCountCommand) {
    int32_t count = b & 0x0F;
    // Zero asks for all channels and larger counts are capped: with a maximum of 6, both 0x30 and
    // 0x3F give 6, while 0x32 gives 2.
    if (count == 0 || count > FMaxChannelCount) count = FMaxChannelCount;
    FActiveChannelCount.store(count);
    return Tavro_No_Err;
  }
  SetErrorText("Unknown command " + StrToHex(command));
  return Tavro_CmdIgnored;
}

// ---- Open, close, readings ----

std::string TZRV_BaseSensorDevice::BaseOpenConnection(const std::string& param) {
  std::lock_guard lock(FThreadLock);
  // The test is on the thread object, not on whether it still works. After a thread ended on an
  // exception the object remains, so the connection has to be closed before it can be opened
  // again.
  if (FThread) {
    const std::string error = "Already open";
    LogErr(".BaseOpenConnection failed: " + error);
    return error;
  }
  Log(".BaseOpenConnection " + param);
  // Must be cleared before the thread is created: the thread starts at once, and a later reset
  // could wipe out a failure it has already reported.
  FThreadFailed.store(false);
  const auto wait = static_cast<uint32_t>(kIntervalLadder[static_cast<std::size_t>(FRateIndex.load())]);
  FThread = std::make_unique<TZRV_BaseSensorThread>(*this, FLogId, wait, FWaitFunction);
  return {};
}

// Moving the pointer out under the lock leaves FThread null, so of two concurrent closers only one
// gets the thread to stop and the other finds nothing to do.
std::unique_ptr<TZRV_BaseSensorThread> TZRV_BaseSensorDevice::TakeThread() {
  std::lock_guard lock(FThreadLock);
  return std::move(FThread);
}

void TZRV_BaseSensorDevice::BaseCloseConnection() {
  // Joined without the lock: a command on another thread must not wait for
  // a reading in progress.
  std::unique_ptr<TZRV_BaseSensorThread> thread = TakeThread();
  if (!thread) return;
  Log(".BaseCloseConnection");
  thread->Stop();
}

bool TZRV_BaseSensorDevice::IsRunning() const {
  std::lock_guard lock(FThreadLock);
  // Both tests are needed, because a thread that failed leaves its object in FThread until the
  // connection is closed.
  return FThread != nullptr && !FThreadFailed.load();
}

void TZRV_BaseSensorDevice::SetWaitFunction(TSensorWait wait) {
  std::lock_guard lock(FThreadLock);
  // An empty function is replaced by the default, so the thread is not handed a wait it cannot
  // call.
  FWaitFunction = wait ? std::move(wait) : DefaultSensorWait();
}

void TZRV_BaseSensorDevice::ThreadEndedOnException(const std::string& text) {
  // The text is stored before the flag, so a caller that sees the failure flag also finds its
  // reason.
  SetErrorText("Sensor thread stopped: " + text);
  FThreadFailed.store(true);
}

void TZRV_BaseSensorDevice::AddReport(const std::vector<double>& values) {
  if (values.size() > static_cast<std::size_t>(kChannels)) {
    LogErr(".AddReport " + std::to_string(values.size()) + " values dropped, at most 24");
    return;
  }
  std::string record;
  // Four count bytes plus eight per value: a reading of six channels takes 4 + 6 x 8 = 52 bytes.
  record.reserve(kCountBytes + kValueBytes * values.size());
  AppendLE32(record, static_cast<uint32_t>(values.size()));
  // bit_cast keeps the exact bit pattern of each double, so GetReport returns the same value
  // without rounding.
  for (double v : values) AppendLE64(record, std::bit_cast<uint64_t>(v));
  // A full buffer drops the reading: the record goes in whole or not at all.
  (void)FBuffer->WriteAnsi(record);
}

// Reads the count first and then exactly the bytes it announces, which keeps the next call at the
// start of a record. The result code is the same whether or not a reading was waiting; callers
// tell by whether values is empty.
uint8_t TZRV_BaseSensorDevice::GetReport(std::vector<double>& values) {
  values.clear();
  std::string head;
  FBuffer->ReadAnsiString(head, kCountBytes);
  if (head.size() != kCountBytes) return Tavro_No_Err;
  const auto n = static_cast<int32_t>(ReadLE32(head, 0));
  std::string body;
  // The range check comes before the multiplication, since a negative count cast to unsigned would
  // ask for a huge read.
  if (n >= 0 && n <= kChannels) FBuffer->ReadAnsiString(body, static_cast<uint32_t>(n) * kValueBytes);
  if (n < 0 || n > kChannels || body.size() != static_cast<std::size_t>(n) * kValueBytes) {
    // Only whole records are written, so this is a broken buffer: start afresh.
    LogErr(".GetReport invalid record of " + std::to_string(n) + " values, buffer cleared");
    // Once a count cannot be trusted, the start of the next record is unknown, so everything
    // buffered is given up.
    FBuffer->Clear();
    return Tavro_No_Err;
  }
  values.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    values.push_back(std::bit_cast<double>(ReadLE64(body, static_cast<std::size_t>(i) * kValueBytes)));
  }
  if (FDebugReport.load() && !values.empty()) {
    std::string line = FLogName + std::string(10, ' ');
    for (double v : values) {
      const std::string text = FloatToStrGeneral(v);
      // Right-aligns each number in a column of 26 characters; a longer text is written in full
      // without padding.
      line += std::string(text.size() < 26 ? 26 - text.size() : 0, ' ') + text;
    }
    LogInfo(FLogId, line);
  }
  return Tavro_No_Err;
}

// ---- Signals and ranges ----

void TZRV_BaseSensorDevice::SetSignals(const std::vector<TSensorSignalInfo>& signals) {
  std::lock_guard lock(FInfoLock);
  // Keeps at most the first five signals and silently ignores the rest. Signal numbers elsewhere
  // are 1-based positions in this table.
  FSignals.assign(signals.begin(),
                  signals.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                        signals.size(), static_cast<std::size_t>(kMaxSignals))));
}

void TZRV_BaseSensorDevice::SetChannelSignals(const std::vector<int32_t>& signals) {
  std::lock_guard lock(FInfoLock);
  // Channels beyond the given list get 0, which is no valid signal number, so their name and unit
  // read as empty.
  FChannelSignals.fill(0);
  for (std::size_t i = 0; i < signals.size() && i < FChannelSignals.size(); ++i)
    FChannelSignals[i] = signals[i];
}

// FMaxChannelCount is a plain field without a lock, so it must be set before other threads use the
// device. It must not exceed kChannels, because the range loops index FRanges up to it.
void TZRV_BaseSensorDevice::SetChannelCounts(int32_t count) {
  FMaxChannelCount = count;
  FActiveChannelCount.store(count);
}

void TZRV_BaseSensorDevice::SetSignalUnit(int32_t signal, const std::string& unit, double displayCentre) {
  std::lock_guard lock(FInfoLock);
  if (signal < 1 || signal > static_cast<int32_t>(FSignals.size())) return;
  FSignals[static_cast<std::size_t>(signal - 1)].Unit = unit;
  FSignals[static_cast<std::size_t>(signal - 1)].DisplayCentre = displayCentre;
}

int32_t TZRV_BaseSensorDevice::GetSignalCount() const {
  std::lock_guard lock(FInfoLock);
  return static_cast<int32_t>(FSignals.size());
}

int32_t TZRV_BaseSensorDevice::GetChannelSignal(int32_t channel) const {
  if (channel < 1 || channel > kChannels) return 0;
  std::lock_guard lock(FInfoLock);
  return FChannelSignals[static_cast<std::size_t>(channel - 1)];
}

TSensorSignalInfo TZRV_BaseSensorDevice::GetSignalInfo(int32_t signal) const {
  std::lock_guard lock(FInfoLock);
  if (FSignals.empty()) return {};
  // Falls back to signal 1, whereas GetSignalName returns an empty text for the same number.
  if (signal < 1 || signal > static_cast<int32_t>(FSignals.size())) signal = 1;
  return FSignals[static_cast<std::size_t>(signal - 1)];
}

std::string TZRV_BaseSensorDevice::GetSignalName(int32_t signal) const {
  std::lock_guard lock(FInfoLock);
  if (signal < 1 || signal > static_cast<int32_t>(FSignals.size())) return {};
  return FSignals[static_cast<std::size_t>(signal - 1)].Name;
}

std::string TZRV_BaseSensorDevice::GetChannelSignalName(int32_t channel) const {
  return GetSignalName(GetChannelSignal(channel));
}

std::string TZRV_BaseSensorDevice::GetChannelUnit(int32_t channel) const {
  // Fetched before locking because GetChannelSignal takes FInfoLock itself, and a std::mutex must
  // not be locked twice by one thread.
  const int32_t signal = GetChannelSignal(channel);
  std::lock_guard lock(FInfoLock);
  if (signal < 1 || signal > static_cast<int32_t>(FSignals.size())) return {};
  return FSignals[static_cast<std::size_t>(signal - 1)].Unit;
}

TSensorRangeInfo TZRV_BaseSensorDevice::GetRangeInfo(int32_t channel) const {
  if (channel < 1 || channel > kChannels) return {};
  std::lock_guard lock(FInfoLock);
  return FRanges[static_cast<std::size_t>(channel - 1)];
}

void TZRV_BaseSensorDevice::SetRangeInfo(int32_t channel, const TSensorRangeInfo& range) {
  if (channel < 1 || channel > kChannels) return;
  std::string prefix;
  {
    std::lock_guard lock(FInfoLock);
    FRanges[static_cast<std::size_t>(channel - 1)] = range;
    // Copied so that the settings are written after the lock is released.
    prefix = FRangePrefix;
  }
  // Without a session prefix the key would land outside every session.
  if (!FSettings || prefix.empty()) return;
  FSettings->WriteString(prefix + "RangeInfo_" + std::to_string(channel), SensorRangeToText(range));
}

void TZRV_BaseSensorDevice::ReadRangeInfo(TAppSettings& settings, const std::string& prefix) {
  {
    std::lock_guard lock(FInfoLock);
    // Remembered so that a later SetRangeInfo writes under the same session's keys.
    FRangePrefix = prefix;
  }
  for (int32_t n = 1; n <= FMaxChannelCount; ++n) {
    const std::string text = settings.ReadString(prefix + "RangeInfo_" + std::to_string(n), "");
    std::lock_guard lock(FInfoLock);
    // Text that does not parse leaves the channel's present range in place.
    SensorRangeFromText(text, FRanges[static_cast<std::size_t>(n - 1)]);
  }
}

void TZRV_BaseSensorDevice::SaveRangeInfo(TAppSettings& settings, const std::string& prefix) {
  {
    std::lock_guard lock(FInfoLock);
    FRangePrefix = prefix;
  }
  // Lives until the function returns, so the writes for all channels fall within this one update.
  TAppSettingsUpdate bracket(settings);
  for (int32_t n = 1; n <= FMaxChannelCount; ++n) {
    // GetRangeInfo locks for each channel, so FInfoLock must not be held around this loop.
    settings.WriteString(prefix + "RangeInfo_" + std::to_string(n), SensorRangeToText(GetRangeInfo(n)));
  }
}

// ---- State ----

std::string TZRV_BaseSensorDevice::GetErrorText() const {
  std::lock_guard lock(FInfoLock);
  return FErrorText;
}

void TZRV_BaseSensorDevice::SetErrorText(const std::string& text) {
  std::lock_guard lock(FInfoLock);
  FErrorText = text;
}

int32_t TZRV_BaseSensorDevice::TempUnit() const {
  return FSettings ? FSettings->TempUnit() : 0;
}

std::string TZRV_BaseSensorDevice::TempUnitText() const {
  // The bytes C2 B0 are the degree sign in UTF-8. The literal is split because a C directly after
  // \xB0 would be read as another hex digit of the escape.
  return FSettings ? FSettings->GetTempUnitText()
                   : "\xC2\xB0"
                     "C";
}

}  // namespace zrv
