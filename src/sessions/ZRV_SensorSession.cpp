// Construction, opening and closing, readings and commands of the sensor
// sessions.
#include "sessions/ZRV_SensorSession.h"

#include <utility>

#include "data/MultiSamplerLink.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {

namespace {

// Runs sensor sessions that own their device directly. Opening checks the open string, has a
// device created and hands it to a common start step, which configures and connects it and only
// then publishes it in FDevice. From there each poll takes one reading from that device, passes it
// to the sensor store and turns failures into operator messages or a close. Closing leaves the
// device in FDevice; the failing poll, a reopen or the destructor lets go of it. FConnectionLock
// spans opening and closing, while FDeviceLock covers just the pointer.
constexpr std::size_t kPrefixLength = 12;  // "TCW122B-CM: " and "LabJack-T4: "
constexpr std::size_t kMaxIdentifier = 64;

// Index 3 gives for example "TSensorSessionItem[3/False]"; the False part is fixed text.
std::string SessionLogName(const char* cls, uint32_t index) {
  return std::string(cls) + "[" + std::to_string(index) + "/False]";
}

// An LJM identifier: an address, a serial number or a name; nothing that a
// library could take as a path or a control sequence.
bool ValidLabJackIdentifier(const std::string& id) {
  // 64 characters still pass and 65 do not; a bare prefix leaves an empty identifier, which is
  // refused here.
  if (id.empty() || id.size() > kMaxIdentifier) return false;
  for (char c : id) {
    // The ranges are spelled out, so the result does not depend on the locale as isalnum would. A
    // space, slash or colon fails.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// ---- Construction and destruction ----

TSensorSessionItem::TSensorSessionItem(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                                       TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage) {
  SetLogName(SessionLogName("TSensorSessionItem", index));
  Create(logId, index, std::move(settings), std::move(onNotify), std::move(onMessage));
}

TSensorSessionItem::TSensorSessionItem(const std::string& logName, int32_t logId, uint32_t index,
                                       std::shared_ptr<TZRVSettings> settings, TSessionNotifyEvent onNotify,
                                       TSessionMessageEvent onMessage) {
  SetLogName(logName);
  Create(logId, index, std::move(settings), std::move(onNotify), std::move(onMessage));
}

// Common body of both constructors. A subclass constructor runs after it and can therefore replace
// the session type and rate limits set here.
void TSensorSessionItem::Create(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                                TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage) {
  FSessionType.store(stTCW122B);
  FOnNotify = std::move(onNotify);
  FOnMessage = std::move(onMessage);
  FNeedsCounter.store(true);
  BaseCreate(logId, index, std::move(settings));
  FRateIndexFirst = 6;  // 100 ms
  FRateIndexLast = 13;  // 20 s
  FChannelData.Init(ctkSensor);
  // With the letter A the channels become Sensor_A1, Sensor_A2 and so on; numbering starts at 1.
  const std::string prefix = std::string("Sensor_") + GetLetter();
  for (int32_t n = 1; n <= kChannels; ++n) FChannelData.SetName(n, prefix + std::to_string(n));
}

TSensorSessionItem::~TSensorSessionItem() {
  Log(".Destroy");
  // The store may outlive this object for a moment (a view holds it): it
  // must not call back into it.
  if (FSensorDM) FSensorDM->SetAlarmOwner(nullptr);
  BaseDestroy();
  // ReleaseDevice needs this lock. It also closes a device that CloseDevice has left in FDevice.
  std::lock_guard lock(FConnectionLock);
  ReleaseDevice();
}

// The store reports back through callbacks: errors become operator messages, resets and channel
// count changes become sync events. The session keeps its own typed pointer in FSensorDM, because
// the caller receives only the base type.
std::shared_ptr<TDataManagement> TSensorSessionItem::CreateDatamanager() {
  Log(".CreateDatamanager");
  auto store = std::make_shared<TZRV_SensorDM>(GetLogId(), static_cast<int32_t>(GetIndex()), IsCopy());
  store->SetSyncMarkDefault("0");
  store->SetOnError(
      [this](int32_t code, int32_t param, const std::string& text) { AddError(code, param, text); });
  store->SetOnReset([this](int32_t code, TDataManagement*) { NotifyDataReset(code); });
  store->SetOnChannelCount([this](int32_t code, int32_t value) { ChannelCountChanged(code, value); });
  store->SetAlarmOwner(this);
  FSensorDM = store;
  return store;
}

void TSensorSessionItem::NotifyDataReset(int32_t code) {
  AddSync(CSyncDataReset, code, 0, this);
  MultiSamplerLink()->UpdateSession(static_cast<int32_t>(GetIndex()), IsCopy(), seDataCleared, "");
}

void TSensorSessionItem::ChannelCountChanged(int32_t code, int32_t value) {
  AddSync(CSyncChannelCount, code, value, this);
}

// Hands out a shared copy, so the caller's device stays alive even if FDevice is cleared
// meanwhile. Callers fetch it once and go on with that copy, since a second call could give
// another device or null.
std::shared_ptr<TZRV_BaseSensorDevice> TSensorSessionItem::GetDevice() const {
  std::lock_guard lock(FDeviceLock);
  return FDevice;
}

// ---- Messages and simple overrides ----

void TSensorSessionItem::AddError(int32_t code, int32_t param, const std::string& text) {
  if (FOnMessage) FOnMessage(static_cast<int32_t>(GetIndex()), code, param, text, smkError, true);
}

void TSensorSessionItem::AddInfo(int32_t code, int32_t param, const std::string& text) {
  if (FOnMessage) FOnMessage(static_cast<int32_t>(GetIndex()), code, param, text, smkInfo, true);
}

void TSensorSessionItem::AddWarning(int32_t code, int32_t param, const std::string& text) {
  if (FOnMessage) FOnMessage(static_cast<int32_t>(GetIndex()), code, param, text, smkWarning, true);
}

// The device's own value wins, as a command may have changed it; FIntervalMs is what the next
// device starts with.
int32_t TSensorSessionItem::GetIntervalMs() const {
  const auto device = GetDevice();
  return device ? device->GetIntervalMs() : FIntervalMs.load();
}

// Tests a single bit, so flags 4, 5 and 6 reach the device while 3 does not.
void TSensorSessionItem::UpdateOptions(int32_t flags) {
  const auto device = GetDevice();
  if ((flags & kTemperatureUnitOption) != 0 && device) device->UpdateTemperatureUnit();
}

void TSensorSessionItem::SetChannelData(const TTavro_ChannelData& table) {
  for (int32_t n = 1; n <= kChannels; ++n) {
    FChannelData.SetColor(n, table.GetColor(n));
    FChannelData.SetName(n, table.GetName(n));
  }
  if (FSettings) FChannelData.SaveSettings(*FSettings, GetKeyPrefix());
}

void TSensorSessionItem::SetOpenParams(const std::string& openString, int32_t connectionType, TColor color,
                                       const std::string& friendlyName) {
  // Has to be worked out before the base call stores the new values. A different connectionType
  // alone does not notify.
  const bool changed =
      openString != GetOpenString() || color != GetColor() || friendlyName != GetFriendlyName();
  TSessionItem::SetOpenParams(openString, connectionType, color, friendlyName);
  if (changed && FOnNotify) FOnNotify(this);
}

// The mode is set on the session even without a device, so that StartDevice can apply it to the
// next one. Modes other than 0, 1 and 2 leave the device's log file as it is.
std::string TSensorSessionItem::Debug(int32_t mode) {
  Log(".Debug " + std::to_string(mode));
  SetDebugLog(mode);
  const auto device = GetDevice();
  std::string error;
  if (device) {
    device->SetLogLimit(TLogLimitType::logCreateNew, 0);
    const std::string name(1, GetLetter());
    if (mode == 0) {
      error = device->SetDebugFile(false, name, false);
    } else if (mode == 1 || mode == 2) {
      error = device->SetDebugFile(true, name, mode == 1);
    }
  }
  if (!error.empty()) {
    LogErr(".Debug failed: " + error);
  } else {
    Log(".DebugFileName=" + (device ? device->GetLogFileName() : std::string()));
  }
  return error;
}

void TSensorSessionItem::DebugFlags(bool report, bool lowLevel) {
  if (const auto device = GetDevice()) {
    device->SetDebugReport(report);
    device->SetDebugLowLevel(lowLevel);
  }
  SetDebugReport(report);
  SetDebugLowLevel(lowLevel);
}

// ---- Opening and closing ----

std::string TSensorSessionItem::OpenFailed(const std::string& openString, const std::string& error) {
  LogErr(".OpenDevice: " + openString + " failed: " + error);
  FOpened.store(false);
  return error;
}

// Holds FConnectionLock for the whole opening, so a CloseDevice on another thread waits until the
// device is running or refused. The previous device is released first, even if the new open string
// then turns out to be invalid.
std::string TSensorSessionItem::OpenDevice() {
  const std::string openString = GetOpenString();
  std::lock_guard lock(FConnectionLock);
  Log(".OpenDevice: " + openString);
  ReleaseDevice();
  std::shared_ptr<TZRV_BaseSensorDevice> device;
  std::string param;
  if (openString == kDemoOpenString) {
    device = CreateSensorDevice(TSensorDeviceClass::Demo, FSettings);
    if (device) FNeedsCounter.store(false);
    param = openString;
  } else if (openString.starts_with(kTCWPrefix)) {
    // Cuts 12 characters, the length of kTCWPrefix with its trailing space; the prefix match above
    // guarantees that substr stays in range.
    param = openString.substr(kPrefixLength);
    // Checked before anything is created or opened.
    if (!IsValidIPv4(param)) return OpenFailed(openString, "Invalid IP address: " + param);
    device = CreateSensorDevice(TSensorDeviceClass::SNMP, FSettings);
  } else {
    return OpenFailed(openString, "Unknown Device: " + openString);
  }
  // Reached when the class has no factory or the factory itself gave null.
  if (!device) return OpenFailed(openString, "Device not supported: " + openString);
  const std::string error = StartDevice(std::move(device), param, true);
  Log(".OpenDevice END: " + error);
  return error;
}

// Debug settings, interval and ranges go to the device before OpenConnection, so they are in force
// from the start. FDevice and FOpened are set only after success, so a poll never sees a device
// that failed to open.
std::string TSensorSessionItem::StartDevice(std::shared_ptr<TZRV_BaseSensorDevice> device,
                                            const std::string& param, bool clearCounterMissing) {
  const std::string openString = GetOpenString();
  // A flag left over from the last device would make CloseDevice leave out its Disconnect message.
  FDeviceLost.store(false);
  const std::string debugPath = GetDebugPath();
  if (!debugPath.empty()) device->SetDebugFolder(debugPath);
  device->SetDebugReport(GetDebugReport());
  device->SetDebugLowLevel(GetDebugLowLevel());
  device->SetLogLimit(TLogLimitType::logCreateNew, 0);
  // Named after the session letter: open-string text never becomes a path.
  const int32_t mode = GetDebugLog();
  const std::string name(1, GetLetter());
  std::string debugError;
  if (mode == 0) {
    debugError = device->SetDebugFile(false, name, false);
  } else if (mode == 1 || mode == 2) {
    debugError = device->SetDebugFile(true, name, mode == 1);
  }
  if (!debugError.empty()) {
    LogErr(".OpenDevice Debug failed: " + debugError);
    // A log file that cannot be opened does not stop the opening; the session carries on with log
    // mode 0.
    FDebugLog.store(0);
  } else {
    Log(".OpenDevice DebugFileName=" + device->GetLogFileName());
  }
  device->SetInterval(FIntervalMs.load());
  const std::string prefix = GetKeyPrefix();
  if (FSettings && !prefix.empty()) device->ReadRangeInfo(*FSettings, prefix);

  Log(".OpenDevice: Device.OpenConnection");
  const std::string error = device->OpenConnection(param);
  if (!error.empty()) return OpenFailed(openString, error);
  Log(".OpenDevice: Device.OpenConnection: ok");
  // Read before the move below, after which device is empty.
  const bool connecting = device->GetConnectionKind() == sckSNMP;
  {
    std::lock_guard lock(FDeviceLock);
    FDevice = std::move(device);
  }
  // A new device starts without a failure history, so its first run of failures is reported again.
  FReadingFailed.store(false);
  FTimeouts = 0;
  FOpened.store(true);
  if (clearCounterMissing) FCounterMissing.store(false);
  AddInfo(ssmConnected, 0, (connecting ? "Connecting to: " : "Connected to: ") + openString);
  if (FOnNotify) FOnNotify(nullptr);
  // Needs FDevice set above, otherwise it returns at once. The empty text means that the interval
  // and rate index are brought up to date without an operator message.
  ThreadReport({});
  return {};
}

// Takes the pointer out under FDeviceLock but closes the connection after letting go of it, so
// that GetDevice is not held up by the closing.
void TSensorSessionItem::ReleaseDevice() {
  std::shared_ptr<TZRV_BaseSensorDevice> device;
  {
    std::lock_guard lock(FDeviceLock);
    device = std::move(FDevice);
  }
  if (device) device->CloseConnection();
}

// Clears FDevice only if it is still the device of the failed poll; one that the main thread has
// opened since then stays.
void TSensorSessionItem::DropDevice(const TZRV_BaseSensorDevice* device) {
  // Declared before the lock and so destroyed after it: a device destructor cannot run under
  // FDeviceLock.
  std::shared_ptr<TZRV_BaseSensorDevice> dropped;
  std::lock_guard lock(FDeviceLock);
  if (FDevice.get() == device) dropped = std::move(FDevice);
}

void TSensorSessionItem::CloseDevice(bool /*stopServer*/) {
  {
    std::lock_guard lock(FConnectionLock);
    // A second close ends here, without repeated messages or notifications.
    if (!FOpened.load()) return;
    Log(".CloseDevice: " + GetOpenString());
    // GetReport has already reported a lost device and sets this flag before it calls here, so no
    // Disconnect message follows.
    if (!FDeviceLost.load()) {
      AddInfo(ssmConnected, 0, std::string("Disconnect") + (FCounterMissing.load() ? " (missing QMJ)" : ""));
    }
    MultiSamplerLink()->UpdateSession(static_cast<int32_t>(GetIndex()), IsCopy(), seClosed, "");
    if (const auto device = GetDevice()) {
      Log(".CloseDevice: CloseConnection");
      device->CloseConnection();
    }
    // The device stays in FDevice, but a poll tests FOpened as well and therefore no longer reads
    // from it.
    FOpened.store(false);
  }
  if (FOnNotify) FOnNotify(nullptr);
}

void TSensorSessionItem::SetTavromissing() {
  Log(".SetTavromissing");
  // Set before closing, because CloseDevice reads it for the message text. The next successful
  // TSensorSessionItem::OpenDevice clears it.
  FCounterMissing.store(true);
  CloseDevice(true);
}

// ---- Readings (report thread) ----

bool TSensorSessionItem::GetReport() {
  // The device is fetched once and used for the whole poll, so a reopen on the main thread cannot
  // swap it halfway.
  const auto device = GetDevice();
  if (!device || !FOpened.load()) return false;
  std::vector<double> values;
  // A thread that ended on an exception produces nothing any more: the device
  // is lost, not silently open.
  const uint8_t code = device->ThreadFailed() ? uint8_t{Tavro_DeviceNotConnected} : device->GetReport(values);
  if (code == Tavro_No_Err) {
    // No error and no values: there is nothing to store. This counts neither as success nor as
    // failure, so a run of time-outs goes on.
    if (values.empty()) return false;
    ReadingSucceeded();
    ReportAuswerten(*device, values);
    return true;
  }
  if (code == Tavro_Err_RequestTimeout) {
    ReadingFailed(code, device->GetErrorText());
    return false;
  }
  LogErr(".GetReport failed: " + TavroResultToStr(code));
  if (code == Tavro_DeviceNotConnected) {
    AddError(ssmConnectFailed, 0, device->GetErrorText());
    FDeviceLost.store(true);
    CloseDevice(true);
  } else {
    ReadingFailed(code, device->GetErrorText());
  }
  // True after the close above, but also when the main thread closed the session during this poll.
  if (!FOpened.load()) {
    LogErr(".GetReport free device");
    DropDevice(device.get());
  }
  return false;
}

void TSensorSessionItem::ReadingFailed(uint8_t code, const std::string& text) {
  std::string message = text;
  if (code == Tavro_Err_RequestTimeout) {
    // A single lost answer is normal on a network; a run of them is not.
    if (++FTimeouts < kTimeoutsBeforeReport) return;
    if (message.empty()) message = "No answer from " + GetOpenString();
  }
  if (message.empty()) message = "Reading failed: " + TavroResultToStr(code);
  // The exchange sets the flag and tells whether it was set already: the operator gets the first
  // message of a run, the log gets the rest.
  if (FReadingFailed.exchange(true)) {
    LogErr(".GetReport still failing: " + message);
    return;
  }
  AddError(ssmReadFailed, 0, message);
}

void TSensorSessionItem::ReadingSucceeded() {
  FTimeouts = 0;
  // Only the first good reading after a reported failure finds the flag set. Two time-outs
  // followed by a reading pass without any message.
  if (FReadingFailed.exchange(false)) {
    Log(".GetReport readings again");
    AddInfo(ssmRunningAgain, 0, "Readings of " + GetOpenString() + " are running again");
  }
}

void TSensorSessionItem::ReportAuswerten(TZRV_BaseSensorDevice& device, const std::vector<double>& values) {
  if (GetDebugReport()) {
    std::string text;
    for (double v : values) text += (text.empty() ? "" : ", ") + FloatToStrGeneral(v);
    Log(".ReportAuswerten: " + text);
  }
  try {
    // Header word and arrival time come from the polled device handed in, not from FDevice, which
    // may have been replaced by now.
    if (FSensorDM) FSensorDM->AddValues(values, device.GetHeaderWord(), device.GetReportArrivalUtcMs());
    if (device.TakeIntervalChanged()) {
      ThreadReport("Interval setting changed to " + device.GetHeader().GetRateText());
    }
  } catch (const std::exception& e) {
    LogExc(".ReportAuswerten failed", e);
    // Logged here and passed on, so the exception also leaves GetReport.
    throw;
  }
}

void TSensorSessionItem::ThreadReport(const std::string& text) {
  const auto device = GetDevice();
  if (!device) return;
  const int32_t ms = device->GetIntervalMs();
  if (ms != FIntervalMs.load()) {
    SetIntervalMs(ms);
    Log(".ThreadReport, ms=" + std::to_string(ms));
  }
  // Sent on each call with a device, even when the interval is unchanged.
  AddSync(CSyncRateIndex, device->GetRateIndex(), ms, this);
  if (!text.empty()) AddInfo(ssmIntervalChanged, 0, text);
}

// ---- Commands ----

bool TSensorSessionItem::SendCommand(const std::string& command) {
  // Messages show the command in hex, as it may hold bytes that cannot be printed.
  const std::string hex = StrToHex(command);
  const auto device = GetDevice();
  if (!device) {
    const std::string text = "Command " + hex + " ignored: no device";
    LogErr(".SendCommand " + text);
    AddError(ssmSendFailed, 0, text);
    return false;
  }
  Log(".SendCommand " + hex);
  const int32_t before = device->GetIntervalMs();
  if (device->SendCommand(command) != Tavro_No_Err) {
    // Only one-byte commands leave a text of their own.
    std::string error = command.size() == 1 ? device->GetErrorText() : std::string();
    if (error.empty()) error = "Command " + hex + " ignored";
    LogErr(".SendCommand " + hex + " failed: " + error);
    AddError(ssmSendFailed, 0, error);
    return false;
  }
  // The empty list hands the store the new header word without a reading, so a changed interval
  // does not wait for the next poll.
  if (device->GetIntervalMs() != before && FSensorDM) FSensorDM->AddValues({}, device->GetHeaderWord());
  return true;
}

void TSensorSessionItem::SetCommand(const std::string& command, const std::string& text) {
  if (SendCommand(command)) AddInfo(ssmSendingCommand, 0, "Cmd " + text);
}

// ---- LabJack session ----

TLabJackSessionItem::TLabJackSessionItem(int32_t logId, uint32_t index,
                                         std::shared_ptr<TZRVSettings> settings, TSessionNotifyEvent onNotify,
                                         TSessionMessageEvent onMessage)
    : TSensorSessionItem(SessionLogName("TLabJackSessionItem", index), logId, index, std::move(settings),
                         std::move(onNotify), std::move(onMessage)) {
  // The base constructor has already run Create, which set stTCW122B and a first index of 6; these
  // lines must come after it to take effect.
  FSessionType.store(stLabJack);
  FRateIndexFirst = 2;  // 5 ms
  FRateIndexLast = 13;  // 20 s
}

TLabJackSessionItem::~TLabJackSessionItem() {
  BaseDestroy();
}

std::string TLabJackSessionItem::OpenDevice() {
  const std::string openString = GetOpenString();
  std::lock_guard lock(FConnectionLock);
  Log(".OpenDevice: " + openString);
  ReleaseDevice();
  if (!openString.starts_with(kLabJackPrefix)) return OpenFailed(openString, "Unknown Device: " + openString);
  // Both prefixes are 12 characters long, so "LabJack-T4: Lab_2" leaves "Lab_2".
  const std::string param = openString.substr(kPrefixLength);
  if (!ValidLabJackIdentifier(param)) return OpenFailed(openString, "Invalid LabJack identifier: " + param);
  auto device = CreateSensorDevice(TSensorDeviceClass::LabJack, FSettings);
  if (!device) return OpenFailed(openString, "Device not supported: " + openString);
  // The false leaves FCounterMissing as it was, unlike an opening through the base class.
  return StartDevice(std::move(device), param, false);
}

}  // namespace zrv
