// Construction, messages, opening and closing, commands, the source's
// diagnostic switches and its local TCP server.
#include "sessions/Tavro_Sessions.h"

#include <utility>

#include "data/MultiSamplerLink.h"
#include "device/Tavro_CommandMask.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "source/Tavro_SourceDetail.h"

namespace zrv {

namespace {

constexpr const char* kDefaultChannelPrefix = "Tavro_";
constexpr uint8_t kLogLimitNewFile = 2;

std::string TooLongText(const char* what, std::size_t length) {
  return std::string(what) + " too long: " + std::to_string(length) + " characters, at most " +
         std::to_string(TTavro_SessionItem::kMaxExchangeText);
}

}  // namespace

// ---- Construction and destruction ----

void TTavro_SessionItem::TavroCreate(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                                     TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage,
                                     std::shared_ptr<TTavro_SourceApi> api) {
  FOnNotify = std::move(onNotify);
  FOnMessage = std::move(onMessage);
  // Without an API from the caller the default one is used, so the calls through FApi below need
  // no null check.
  FApi = api ? std::move(api) : DefaultTavroSourceApi();
  FLogId.store(logId);
  // A log name that is already set is kept; the default one tells a session from its copy.
  if (GetLogName().empty()) {
    SetLogName("TTavro_SessionItem[" + std::to_string(index) + "/" + BoolToStr(FIsCopy) + "]");
  }
  Log(".TavroCreate");
  {
    std::lock_guard lock(FStateLock);
    // A prefix set before creation survives; the default only fills an empty one. It must be in
    // place before the channel names are built below.
    if (FChannelPrefix.empty()) FChannelPrefix = kDefaultChannelPrefix;
  }
  // The source exists before the store: a store may ask it at creation.
  FMultiID = FApi->Multi_CreateSource();
  // The store's evaluation reaches the alarm definitions through the session.
  FClockAlarmDefs = std::make_shared<TClockAlarmDefs>();
  BaseCreate(logId, index, std::move(settings));

  const std::string prefix = GetChannelPrefix() + SessionLetter(static_cast<int32_t>(index));
  for (int32_t n = 1; n <= kChannels; ++n) {
    // With prefix "Tavro_" and letter A, channel 1 becomes "Tavro_A1" and its virtual counterpart
    // "VTavro_A1".
    FChannelData.SetName(n, prefix + std::to_string(n));
    FVirtualChannelData.SetName(n, "V" + prefix + std::to_string(n));
  }
  // These sentinels stand for "nothing received yet", so that the first real value is not taken
  // for a repeat of an earlier one.
  FLastReportId.store(kNoReportId);
  FLastHeaderWord.store(kNoHeaderWord);
  FRateIndex.store(-1);
  FMode.store(kNoMode);
  FDeviceMs.store(-1);
  FQMJDateTimeCheckNeeded.store(false);
  Log(".TavroCreated: MultiID=" + std::to_string(FMultiID));
}

void TTavro_SessionItem::TavroCreateCopy(TTavro_SessionItem& main) {
  // A copy creates no source of its own: it takes over the main session's source id and API, so
  // its calls reach the same source. The alarm definitions are one shared object, and a change
  // made through either session is seen by both. FOnNotify is not among the members assigned here.
  BaseCreateCopy(main);
  FApi = main.FApi;
  FOnMessage = main.FOnMessage;
  FMultiID = main.FMultiID;
  FClockAlarmDefs = main.FClockAlarmDefs;
  SetChannelPrefix(main.GetChannelPrefix());
}

TTavro_SessionItem::~TTavro_SessionItem() {
  // An exception that left a destructor would end the program, so whatever logging or stopping the
  // server throws ends here. FApi is null when neither create method ran.
  try {
    Log(".Destroy: MultiID=" + std::to_string(FMultiID));
    if (FApi) StopLocalTcpServer();
  } catch (const std::exception& e) {
    LogExc(".Destroy", e);
  } catch (...) {
    LogErr(".Destroy: unknown exception");
  }
  // Closes the device (unless a copy) when no subclass did it yet. The source
  // stays in the source API, which owns it.
  BaseDestroy();
  std::lock_guard lock(FStateLock);
  // Comes after the server stop, because SetStoreLocalServer would otherwise fetch the store and
  // cache it again.
  FTavroDataManagement.reset();
}

void TTavro_SessionItem::SetChannelPrefix(const std::string& prefix) {
  std::lock_guard lock(FStateLock);
  FChannelPrefix = prefix;
}

std::string TTavro_SessionItem::GetChannelPrefix() const {
  std::lock_guard lock(FStateLock);
  return FChannelPrefix;
}

int32_t TTavro_SessionItem::GetFirmwareVersion() const {
  // -1 stands for a session without a source API.
  return FApi ? FApi->Multi_GetFirmwareVersion(FMultiID) : -1;
}

std::string TTavro_SessionItem::GetSecondsText() const {
  std::lock_guard lock(FStateLock);
  return FSecondsText;
}

void TTavro_SessionItem::SetSecondsText(const std::string& text) {
  std::lock_guard lock(FStateLock);
  FSecondsText = text;
}

int32_t TTavro_SessionItem::HeaderIntervalMs() const {
  std::lock_guard lock(FStateLock);
  // 0 means that no header is held; callers must not divide by it unchecked.
  return FHeader ? FHeader->IntervalMs() : 0;
}

std::shared_ptr<ITavro_CounterStore> TTavro_SessionItem::GetTavroDataManagement() {
  std::lock_guard lock(FStateLock);
  // The cast is done once and its result cached. When there is no store yet, or it lacks this
  // interface, the pointer stays null and the next call tries again.
  if (!FTavroDataManagement) {
    FTavroDataManagement = std::dynamic_pointer_cast<ITavro_CounterStore>(GetDataManagement());
  }
  return FTavroDataManagement;
}

// ---- Exchange texts ----

bool TTavro_SessionItem::StringToBuffer(const std::string& text, std::string& buffer) {
  buffer.clear();
  // A text that is too long is refused, not cut, and leaves the buffer empty; exactly
  // kMaxExchangeText characters still pass.
  if (text.size() > kMaxExchangeText) return false;
  buffer = text;
  return true;
}

std::string TTavro_SessionItem::BufferToString(const std::string& buffer) {
  // Takes the text up to the first zero byte, or the whole buffer without one, and then cuts it to
  // the limit; "abc", a zero and "xyz" give "abc".
  const std::size_t end = buffer.find('\0');
  const std::size_t length = end == std::string::npos ? buffer.size() : end;
  return buffer.substr(0, length < kMaxExchangeText ? length : kMaxExchangeText);
}

// ---- Messages ----

void TTavro_SessionItem::AddError(int32_t code, int32_t param, const std::string& text) {
  // Errors are logged even when no handler is set; AddInfo and AddWarning reach only the handler.
  LogErr(".AddError Code=" + std::to_string(code) + "/" + std::to_string(param) + ": " + text);
  if (FOnMessage) FOnMessage(static_cast<int32_t>(GetIndex()), code, param, text, smkError, true);
}

void TTavro_SessionItem::AddInfo(int32_t code, int32_t param, const std::string& text) {
  if (FOnMessage) FOnMessage(static_cast<int32_t>(GetIndex()), code, param, text, smkInfo, true);
}

void TTavro_SessionItem::AddWarning(int32_t code, int32_t param, const std::string& text) {
  if (FOnMessage) FOnMessage(static_cast<int32_t>(GetIndex()), code, param, text, smkWarning, true);
}

// ---- Opening and closing ----

void TTavro_SessionItem::SetOpenParams(const std::string& openString, int32_t connectionType, TColor color,
                                       const std::string& friendlyName) {
  // A change of the connection type alone is not shown anywhere.
  const bool changed =
      openString != GetOpenString() || color != GetColor() || friendlyName != GetFriendlyName();
  // The comparison above needs the old values, so it comes before this call; the notification
  // comes after it, so that the handler reads the new ones.
  TSessionItem::SetOpenParams(openString, connectionType, color, friendlyName);
  if (changed && FOnNotify) FOnNotify(this);
}

std::string TTavro_SessionItem::OpenDevice() {
  const std::string openString = GetOpenString();
  Log(".OpenDevice: " + openString);
  // Serves both ways: the open string goes in, and after a failure the same buffer holds the error
  // text.
  std::string buffer;
  if (!StringToBuffer(openString, buffer)) {
    const std::string error = TooLongText("Open string", openString.size());
    LogErr(".OpenDevice failed: " + error);
    FOpened.store(false);
    return error;
  }
  // Held to the end of the method, so a close from another thread waits until the open has
  // finished and FOpened is set. The message handlers called below also run under it.
  std::lock_guard lock(FConnectionLock);
  TMultiResultCode result = mrFailed;
  try {
    result = FApi->Multi_OpenConnection(FMultiID, buffer, false);
  } catch (const std::exception& e) {
    LogExc(".OpenDevice: " + openString + " failed", e);
    // The result is still mrFailed after a throw, so this text takes the same failure path as an
    // error returned by the source.
    buffer = "Open connection failed: (" + source_detail::ExceptionClassName(e) + ") " + e.what();
  }
  if (result == mrOk) {
    FOpened.store(true);
    // The next data header counts as the first one, and its report fixes a
    // new start: the device's clock may have started again.
    FLastHeaderWord.store(kNoHeaderWord);
    ForgetQMJDateTimeStart("(open)");
    AddInfo(tmConnected, 0, "Connected to: " + openString);
    return {};
  }
  const std::string error = BufferToString(buffer);
  LogErr(".OpenDevice: " + openString + " failed: " + error);
  FOpened.store(false);
  return error;
}

void TTavro_SessionItem::CloseDevice(bool stopServer) {
  {
    std::lock_guard lock(FConnectionLock);
    // A repeated close ends here, without a second message, sampler update or notification.
    if (!FOpened.load()) return;
    Log(".CloseDevice: " + GetOpenString() + ", stopServer=" + BoolToStr(stopServer));
    // Takes FServerLock while FConnectionLock is held. Code that holds FServerLock must therefore
    // not open or close the device, or two threads could wait for each other.
    if (stopServer) StopLocalTcpServer();
    // Sent before the connection is closed; a failure of the close then follows as a message of
    // its own.
    AddInfo(tmConnected, 0, "Disconnect");
    Log(".CloseDevice: close connection");
    try {
      FApi->Multi_CloseConnection(FMultiID);
    } catch (const std::exception& e) {
      LogExc(".CloseDevice: close connection failed", e);
      AddError(tmConnected, 0, std::string("Disconnect failed: ") + e.what());
    } catch (...) {
      LogErr(".CloseDevice: close connection failed");
      AddError(tmConnected, 0, "Disconnect failed: unknown exception");
    }
    // A failed close still counts as closed: the source is unusable.
    FOpened.store(false);
  }
  // Done after FConnectionLock is released, so the sampler link and the notification handler do
  // not run under it.
  MultiSamplerLink()->UpdateSession(static_cast<int32_t>(GetIndex()), IsCopy(), seClosed, "");
  // Passes null, whereas SetOpenParams passes the session, so a handler must check its argument
  // before using it.
  if (FOnNotify) FOnNotify(nullptr);
}

// ---- Commands ----

bool TTavro_SessionItem::SendCommand(const std::string& command) {
  // Failures come in two grades. A command the source refuses is reported and leaves the device
  // open; an exception is reported and closes the device together with its local server. False is
  // returned in both cases.
  Log(".SendCommand " + CommandToMaskedHex(command));
  std::string text;
  try {
    // The API itself refuses a length outside 1..127 with its own text.
    std::string buffer = command;
    // The call gets a copy of the command because it puts its error text into the same buffer.
    if (FApi->Multi_SendCommand(FMultiID, buffer) == mrOk) return true;
    AddError(tmSendFailed, 0, BufferToString(buffer));
    return false;
  } catch (const std::exception& e) {
    text = "Send Command Failed: (" + source_detail::ExceptionClassName(e) + ") " + e.what();
    LogExc(".SendCommand  failed -> Close", e);
  } catch (...) {
    text = "Send Command Failed: (unknown exception) ";
    LogErr(".SendCommand  failed -> Close");
  }
  // Reported before the close, so the cause appears ahead of the "Disconnect" message. CloseDevice
  // takes FConnectionLock, so a caller must not hold it already.
  AddError(tmSendFailedClosed, 0, text);
  CloseDevice(true);
  return false;
}

void TTavro_SessionItem::SetCommand(const std::string& command, const std::string& text) {
  // The message shows the caller's description, not the command bytes, and appears only when the
  // source accepted the command.
  if (SendCommand(command)) AddInfo(tmSendingCommand, 0, "Cmd " + text);
}

// ---- Diagnostic switches and data files of the source ----

std::string TTavro_SessionItem::Debug(int32_t mode) {
  Log(".Debug " + std::to_string(mode));
  // Every switch starts a new file at the default size.
  FApi->Multi_SetDllLogLimit(FMultiID, kLogLimitNewFile, 0);
  const std::string name(1, SessionLetter(static_cast<int32_t>(GetIndex())));
  std::string error;
  // 0 switches the log off, 1 turns on the error log and 2 the full log. Any other mode switches
  // neither but is still recorded below, since error stays empty.
  switch (mode) {
    case 0:
      error = FApi->Multi_SetDllLog(FMultiID, false, name);
      break;
    case 1:
      error = FApi->Multi_SetDllErrorLog(FMultiID, true, name);
      break;
    case 2:
      error = FApi->Multi_SetDllLog(FMultiID, true, name);
      break;
    default:
      break;
  }
  if (!error.empty()) {
    LogErr(".Debug failed: " + error);
    return error;
  }
  // Recorded only after the source accepted the switch; after an error the session keeps its
  // earlier mode.
  SetDebugLog(mode);
  Log(".DebugFileName=" + FApi->Multi_GetDllLogFileName(FMultiID));
  return {};
}

void TTavro_SessionItem::DebugFlags(bool report, bool lowLevel) {
  Log(std::string(".DebugFlags:") + " Report=" + BoolToStr(report) + ", LowLevel=" + BoolToStr(lowLevel));
  // The session's flags change only together with the source's, so a refused call leaves both as
  // they were.
  if (FApi->Multi_DebugFlags(FMultiID, report, lowLevel) == mrOk) {
    SetDebugReport(report);
    SetDebugLowLevel(lowLevel);
  } else {
    LogErr(".DebugFlags failed: invalid MultiId=" + std::to_string(FMultiID));
  }
}

std::string TTavro_SessionItem::SetDebugPath(const std::string& path) {
  Log(".SetDebugPath " + path);
  std::string error;
  std::string buffer;
  if (!StringToBuffer(path, buffer)) {
    error = TooLongText("Path", path.size());
  } else {
    error = FApi->Multi_SetOutputPath(FMultiID, buffer);
  }
  if (error.empty()) {
    // Kept as given: every user of the debug path joins it with a '/'.
    SetDebugPathValue(path);
  } else {
    LogErr(".SetDebugPath failed: " + error);
  }
  // Read back instead of using the argument: after a failure this is still the earlier path, and
  // exceptions continue to be logged there.
  const std::string folder = GetDebugPath();
  if (!folder.empty()) LogSetExceptionFolder(GetLogId(), folder);
  return error;
}

void TTavro_SessionItem::SetDebugStream(int32_t mode) {
  Log(".SetDebugStream " + std::to_string(mode));
  const std::string name(1, SessionLetter(static_cast<int32_t>(GetIndex())));
  // 0 or a negative mode switches the stream log off. 1 switches it on with the last argument
  // true, a higher mode with it false.
  const std::string error = FApi->Multi_SetStreamLog(FMultiID, mode > 0, name, mode == 1);
  if (!error.empty()) {
    LogErr(".SetDebugStream failed: " + error);
    return;
  }
  FDebugStream.store(mode);
  // Reached only on success, so a refused mode is not saved to the settings.
  if (FSettings) FSettings->WriteInteger(Key("Debug_Stream"), mode);
}

void TTavro_SessionItem::SetSaveBinaryData(bool on) {
  if (on) {
    const std::string name(1, SessionLetter(static_cast<int32_t>(GetIndex())));
    // A refused start leaves the flag unchanged, while switching off clears it whatever the source
    // answers. SetSaveReportData follows the same pattern.
    if (FApi->Multi_SaveBinaryData(FMultiID, name) == mrOk) FSaveBinaryData.store(true);
  } else {
    FApi->Multi_StopSaveBinaryData(FMultiID);
    FSaveBinaryData.store(false);
  }
}

void TTavro_SessionItem::SetSaveReportData(bool on) {
  if (on) {
    const std::string name(1, SessionLetter(static_cast<int32_t>(GetIndex())));
    if (FApi->Multi_SaveReportData(FMultiID, name) == mrOk) FSaveReportData.store(true);
  } else {
    FApi->Multi_StopSaveReportData(FMultiID);
    FSaveReportData.store(false);
  }
}

void TTavro_SessionItem::SetDecimalSeparator(char ch) {
  Log(std::string(".SetDecimalSeparator ") + ch);
  FApi->Multi_SetDecimalSeparator(FMultiID, ch);
}

// ---- Local TCP server of the source ----

bool TTavro_SessionItem::SetLocalTcpServer(bool run, uint16_t port) {
  bool result = true;
  {
    std::lock_guard lock(FServerLock);
    // The checked state says whether the server runs; FRunLocalTcpServer says whether it is
    // wanted. The two differ after a failed start, which leaves the wish on.
    const bool running = GetChecked();
    if (run && !running) {
      FRunLocalTcpServer.store(true);
      // Stored before the start, because StartLocalTcpServerLocked takes its port from this
      // member.
      FLocalTcpServerPort.store(port);
      StartLocalTcpServerLocked();
    } else if (!run && running) {
      FRunLocalTcpServer.store(false);
      FLocalTcpServerPort.store(port);
      StopLocalTcpServerLocked();
    } else if (run && running && port != FLocalTcpServerPort.load()) {
      // Clients know the server by its port: no change while it runs.
      result = false;
    } else {
      // No change of state: a stopped server only gets the port for its next start, and a running
      // one keeps the port it has.
      FRunLocalTcpServer.store(run);
      FLocalTcpServerPort.store(port);
    }
  }
  // Only a refused port change returns false and skips saving. A start that failed still returns
  // true and is saved as wanted; its error goes out through AddError.
  if (result && FSettings) {
    TAppSettingsUpdate bracket(*FSettings);
    FSettings->WriteBool(Key("RunLocalTcpServer"), FRunLocalTcpServer.load());
    // The start may have replaced port 0 by the port the system chose, and then that port is the
    // one saved.
    FSettings->WriteInteger(Key("LocalTcpServerPort"), FLocalTcpServerPort.load());
  }
  return result;
}

void TTavro_SessionItem::StartLocalTcpServer() {
  std::lock_guard lock(FServerLock);
  // The Locked variants expect FServerLock to be held already; SetLocalTcpServer calls them
  // directly because it holds the lock itself.
  StartLocalTcpServerLocked();
}

void TTavro_SessionItem::StopLocalTcpServer() {
  std::lock_guard lock(FServerLock);
  StopLocalTcpServerLocked();
}

void TTavro_SessionItem::StartLocalTcpServerLocked() {
  uint16_t port = FLocalTcpServerPort.load();
  Log(".StartLocalTcpServer on port " + std::to_string(port));
  TMultiResultCode result = mrFailed;
  std::string error;
  try {
    // Port 0 comes back as the port the system chose.
    result = FApi->Multi_StartTcpServer(FMultiID, port);
    if (result == mrOk) {
      FLocalTcpServerPort.store(port);
    } else {
      error = FApi->Multi_GetTcpServerError(FMultiID);
    }
  } catch (const std::exception& e) {
    LogExc(".StartLocalTcpServer failed", e);
    result = mrFailed;
    error = e.what();
  }
  // Set on both paths, so a failed start also clears the state, and the store is told before the
  // message goes out.
  SetChecked(result == mrOk);
  SetStoreLocalServer(GetChecked());
  if (GetChecked()) {
    AddInfo(tmLocalServerStartStop, 0, "Local TCP Server running on port " + std::to_string(port));
  } else {
    AddError(tmLocalServerError, 0, "Local TPC Server Error: " + error);
  }
}

void TTavro_SessionItem::StopLocalTcpServerLocked() {
  // A server that is not running needs no stop, message or store update, which makes repeated
  // calls from CloseDevice and the destructor harmless.
  if (!GetChecked()) return;
  Log(".StopLocalTcpServer");
  // Starts as true so that an exception from the stop call counts as a failed stop.
  bool stillRunning = true;
  std::string error;
  try {
    stillRunning = FApi->Multi_StopTcpServer(FMultiID) != mrOk;
    if (stillRunning) error = FApi->Multi_GetTcpServerError(FMultiID);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (stillRunning) {
    LogErr(".StopLocalTcpServer failed: " + error);
    // A server that failed to stop is given up: it no longer counts as running.
    SetChecked(false);
    AddError(tmLocalServerError, 0, "Local TPC Server Error: " + error);
  } else {
    SetChecked(false);
    AddInfo(tmLocalServerStartStop, 0, "Local TCP Server stopped");
  }
  SetStoreLocalServer(GetChecked());
}

void TTavro_SessionItem::SetStoreLocalServer(bool running) {
  // Without a store of this interface the state is not passed on; the next start or stop asks for
  // the store again.
  if (const std::shared_ptr<ITavro_CounterStore> store = GetTavroDataManagement()) {
    store->SetLocalServerRunning(running);
  }
}

}  // namespace zrv
