/*
 * Runs one configuration task on its own thread and reports the outcome to the dialog. Execute
 * picks the routine for the task, turns a standard exception into a result, publishes result and
 * state, and then calls Done. The tasks use the primitives here to open the source, send commands
 * and read replies. Stopping works through a flag that Sleep checks and through an interrupt of
 * the USB wait. That wait follows a detach and then an attach of the device, both reported from
 * another thread.
 */
#include "sessions/ConfigThread.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "device/Tavro_CommandMask.h"
#include "foundation/Clock.h"
#include "foundation/LinuxPing.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "source/Tavro_SourceDetail.h"
#include "transport_net/HostLookup.h"

namespace zrv {

namespace {

constexpr char kTools = '\x85';

std::string Unknown(uint8_t value) {
  return "unknown " + std::to_string(value);
}

}  // namespace

std::string ConfigTaskToStr(TConfigTask task) {
  switch (task) {
    case TConfigTask::tt_readConfig:
      return "ReadConfig";
    case TConfigTask::tt_getConected:
      return "GetConnected";
    case TConfigTask::tt_writeConfig:
      return "WriteConfig";
  }
  // The switch has no default branch, so a number outside the enumeration, such as 7, ends up here
  // as "unknown 7".
  return Unknown(static_cast<uint8_t>(task));
}

std::string ConfigStateToStr(TConfigState state) {
  switch (state) {
    case TConfigState::Init:
      return "Init";
    case TConfigState::Started:
      return "Started";
    case TConfigState::Finished:
      return "Finished";
  }
  return Unknown(static_cast<uint8_t>(state));
}

std::string ConfigResultToStr(TConfigResult result) {
  static const char* const kNames[] = {"NoErr",         "Error",           "NotSupported", "OpenError",
                                       "ReadError",     "WriteError",      "Timeout",      "ResetFailed",
                                       "HardwareFault", "LibraryException"};
  const auto i = static_cast<uint8_t>(result);
  // The names are indexed by the enum value and must keep its order: 4 gives "ReadError", 10 lies
  // past the end and gives "unknown 10".
  return i < std::size(kNames) ? kNames[i] : Unknown(i);
}

std::string WaitStateToStr(TWaitState state) {
  switch (state) {
    case TWaitState::waitNone:
      return "waitNone";
    case TWaitState::waitDetachAttach:
      return "waitDetachAttach";
    case TWaitState::waitDetachedAttach:
      return "waitDetachedAttach";
    case TWaitState::waitAttached:
      return "waitAttached";
  }
  return Unknown(static_cast<uint8_t>(state));
}

// ---- USB wait ----

void TConfigUsbWait::Begin() {
  std::lock_guard lock(FLock);
  // Both flags are cleared together with the state under the lock, so a signal left from an
  // earlier restart cannot end the new wait at once.
  FSignaled = false;
  FInterrupted = false;
  FState.store(TWaitState::waitDetachAttach);
}

bool TConfigUsbWait::UsbDetached() {
  std::lock_guard lock(FLock);
  const TWaitState state = FState.load();
  if (state == TWaitState::waitDetachAttach) {
    Debug(dbgUserInput, "TFormConfigDevice.USBDetached: actual usb device detached");
    FState.store(TWaitState::waitDetachedAttach);
    Debug(dbgUserInput, "TFormConfigDevice.USBDetached -> state waitDetachedAttach");
    return true;
  }
  // In waitNone no restart is awaited, so unplugging is normal and not logged. In the other states
  // it is noted but changes nothing.
  if (state != TWaitState::waitNone)
    Debug(dbgUserInput, "TFormConfigDevice.USBDetached: unexpected detach of actual usb device, state=" +
                            WaitStateToStr(state));
  return false;
}

bool TConfigUsbWait::UsbAttached() {
  std::lock_guard lock(FLock);
  const TWaitState state = FState.load();
  // An attach counts only after a detach. One that arrives while the state is still
  // waitDetachAttach does not prove a restart and is refused.
  if (state == TWaitState::waitDetachedAttach) {
    FState.store(TWaitState::waitAttached);
    Debug(dbgUserInput, "TFormConfigDevice.USBAttached -> state waitAttached");
    // Set under the lock before the notification, so a worker that reaches Wait only later still
    // finds the signal.
    FSignaled = true;
    Debug(dbgUserInput, "TFormConfigDevice.USBAttached signal waitEvent");
    FCond.notify_all();
    return true;
  }
  if (state != TWaitState::waitNone)
    Debug(dbgUserInput, "TFormConfigDevice.USBAttached: unexpected waitState: " + WaitStateToStr(state));
  return false;
}

TWaitResult TConfigUsbWait::Wait(int64_t ms) {
  std::unique_lock lock(FLock);
  // The condition guards against spurious wake-ups and returns at once if a flag was set before
  // the wait began.
  FCond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FSignaled || FInterrupted; });
  // A completed restart wins over a stop request. The flag is not cleared here, so further waits
  // also return wrSignaled until Begin.
  if (FSignaled) return TWaitResult::wrSignaled;
  return FInterrupted ? TWaitResult::wrAbandoned : TWaitResult::wrTimeout;
}

void TConfigUsbWait::Interrupt() {
  std::lock_guard lock(FLock);
  FInterrupted = true;
  FCond.notify_all();
}

// ---- Seams ----

TConfigSeams TConfigSeams::Default() {
  TConfigSeams s;
  s.Ping = [](const std::string& host, int timeoutMs, std::string& output) {
    return zrv::Ping(host, timeoutMs, output);
  };
  s.Resolve = [](const std::string& host, std::string& errorText) { return GetIPFromHost(host, errorText); };
  s.Log = [](bool error, const std::string& text) {
    if (error)
      DebugError(dbgUserInput, text);
    else
      Debug(dbgUserInput, text);
  };
  return s;
}

// ---- Life ----

TConfigThread::TConfigThread(TConfigJob job, std::shared_ptr<IConfigCounter> counter,
                             std::shared_ptr<TConfigUsbWait> usbWait, TConfigHandOver handOver,
                             TConfigSeams seams)
    : FJob(std::move(job)),
      FCounter(std::move(counter)),
      FUsbWait(usbWait ? std::move(usbWait) : std::make_shared<TConfigUsbWait>()),
      FHandOver(std::move(handOver)),
      FSeams(std::move(seams)) {}

TConfigThread::~TConfigThread() {
  // Stop comes first, so Join waits for an early end and not for the full time-outs of the task.
  Stop();
  Join();
}

void TConfigThread::Start() {
  // A second call does nothing: before Join the thread is still joinable, and afterwards the state
  // has left Init. The same holds after a direct call of Execute.
  if (FThread.joinable() || FState.load() != TConfigState::Init) return;
  FThread = std::thread([this] { Execute(); });
}

void TConfigThread::Stop() {
  // The flag is set before the wake-up, so a worker roused by Interrupt already sees the stop.
  FStop.store(true);
  FUsbWait->Interrupt();
}

void TConfigThread::Join() {
  // Joining itself would make the thread throw, so a call on the worker's own thread is skipped. A
  // thread never started or already joined is not joinable.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TConfigThread::Execute() {
  const std::string task = ConfigTaskToStr(FJob.Task);
  // Keeps the record as it was handed in, because reading works on FJob.Config and a failed read
  // has to restore it.
  FConfigAtStart = FJob.Config;
  try {
    FState.store(TConfigState::Started);
    Log("TConfigThread.Execute: " + task + " State=" + ConfigStateToStr(FState.load()));
    switch (FJob.Task) {
      case TConfigTask::tt_readConfig:
        if (!FJob.IsESP)
          ReadFlashCF();
        else if (FJob.FirmwareVersion >= 109)
          ReadFlashESP();
        else
          ReadFlashESPAlt();
        break;
      case TConfigTask::tt_getConected:
        ReadStatus(0x01, 16);
        break;
      case TConfigTask::tt_writeConfig:
        WriteFlash();
        break;
    }
  } catch (const std::exception& e) {
    // A fault of a seam ends the task; the dialog still gets its Done.
    LogError("TConfigThread.Execute failed: " + std::string(e.what()));
    FResult = TConfigResult::LibraryException;
    // The exception may have skipped the task's own closing. FOpened tells whether a connection is
    // still open.
    if (FOpened) CloseDevice();
  }
  // The result is stored before the state, because a reader that sees Finished may fetch it right
  // away. Done follows last, so its receiver finds the state already Finished.
  FResultShared.store(FResult);
  FState.store(TConfigState::Finished);
  SyncDone();
  Log("TConfigThread.Execute: " + task + " State=" + ConfigStateToStr(FState.load()) +
      " Result=" + ConfigResultToStr(FResult));
}

// ---- Dialog-side primitives ----

TConfigResult TConfigThread::SendCommand(const std::string& command, std::string& errorText) {
  Log("TFormConfigDevice.SendCommand: " +
      (IsLoginCommand(command) ? std::string("8512...") : StrToHex(command)));
  errorText.clear();
  try {
    // A copy is needed because the call uses the buffer both ways: command bytes in, error text
    // out.
    std::string buffer = command;
    if (FCounter->SendCommand(buffer) == mrOk) return TConfigResult::NoErr;
    // Cuts at the first zero byte, if there is one, and then to kMaxBufferText.
    errorText = buffer.substr(0, buffer.find('\0')).substr(0, kMaxBufferText);
    LogError("TFormConfigDevice.SendCommand failed: " + errorText);
    return TConfigResult::WriteError;
  } catch (const std::exception& e) {
    errorText = "EXCEP(" + source_detail::ExceptionClassName(e) + ") " + e.what();
    LogError("TFormConfigDevice.SendCommand failed: " + errorText);
    return TConfigResult::LibraryException;
  }
}

// An empty return has two meanings that only code tells apart: below 0 the read failed, 0 means
// nothing has arrived yet.
std::string TConfigThread::ReadToolsData(uint8_t count, int32_t& code) {
  std::string data;
  code = FCounter->ReadToolsData(count, data);
  if (code < 0) {
    LogError("TFormConfigDevice.ReadToolsData(" + std::to_string(count) + ") failed: Device not connected");
    return {};
  }
  if (code == 0) return {};
  return data.substr(0, static_cast<size_t>(code));
}

std::string TConfigThread::ReadToolsString(int32_t& status, int32_t& length) {
  std::string data;
  status = FCounter->GetToolsData(data);
  // Counts all bytes, also those behind a zero byte. "AB" and two zero bytes give length 4 and
  // text "AB", so a reply with an empty text still differs from no reply.
  length = static_cast<int32_t>(data.size());
  if (status != mrOk) {
    LogError("TFormConfigDevice.ReadToolsString failed: Device not connected");
    length = 0;
    return {};
  }
  std::string text = data.substr(0, data.find('\0')).substr(0, kMaxBufferText);
  if (length > 0) Log("TFormConfigDevice.ReadToolsString len=" + std::to_string(length) + ": " + text);
  return text;
}

TConfigResult TConfigThread::NVSWriteInteger(uint8_t number, uint32_t value, std::string& errorText) {
  Log("TFormConfigDevice.NVSWriteInteger nr=" + std::to_string(number) +
      " data=" + fmt::format("{:08X}", value));
  std::string cmd{kTools, '%', 'i', static_cast<char>(number)};
  // Sends the lowest byte first: 0x12345678 goes out as 78 56 34 12, which makes the command 8
  // bytes long.
  for (int i = 0; i < 4; ++i) cmd += static_cast<char>(value >> (8 * i));
  return SendCommand(cmd, errorText);
}

TConfigResult TConfigThread::NVSWriteString(uint8_t number, const std::string& text, std::string& errorText) {
  Log("TFormConfigDevice.NVSWriteString nr=" + std::to_string(number) + " data=" + text);
  // The text follows the number directly, with neither a length nor a closing zero byte added
  // here.
  return SendCommand(std::string{kTools, '%', 's', static_cast<char>(number)} + text, errorText);
}

bool TConfigThread::OpenDevice(std::string& errorText) {
  Log("TFormConfigDevice.OpenDevice: " + FJob.OpenString);
  // False only for an ESP device on USB. Any other pairing opens through the tools context.
  const bool toolsMode = !FJob.IsESP || FJob.ConnectionType != kConfigCtUSB;
  Log(std::string("TFormConfigDevice.OpenDevice: toolsMode=") + (toolsMode ? "True" : "False"));
  std::string buffer = FJob.OpenString;
  const TMultiResultCode result = FCounter->OpenConnection(buffer, toolsMode);
  errorText = result == mrOk ? std::string() : buffer.substr(0, buffer.find('\0'));
  // Recorded at once, so that Execute can close the connection if a later step throws.
  if (result == mrOk) FOpened = true;
  Log("TFormConfigDevice.OpenDevice: Result=" + errorText);
  return result == mrOk;
}

void TConfigThread::CloseDevice() {
  Log("TFormConfigDevice.CloseDevice: " + FJob.OpenString);
  FCounter->CloseConnection();
  FOpened = false;
}

// ---- Hand-overs, log, time ----

void TConfigThread::SyncStartPhase() {
  // Calling an empty std::function would throw and end the task, so each hand-over is checked
  // before use.
  if (FHandOver.StartPhase) FHandOver.StartPhase(FMessage, FProgressMax);
}

void TConfigThread::SyncMessage() {
  if (FHandOver.Message) FHandOver.Message(FMessage);
}

void TConfigThread::SyncStep() {
  if (FHandOver.Step) FHandOver.Step();
}

void TConfigThread::SyncProgressReset() {
  if (FHandOver.ProgressReset) FHandOver.ProgressReset();
}

void TConfigThread::SyncError(const std::string& text) {
  if (FHandOver.Error) FHandOver.Error(text);
}

void TConfigThread::SyncDone() {
  if (!FHandOver.Done) return;
  // The outcome is filled with copies. Config is the job's record in its present state, so after a
  // read it carries what the task stored there.
  TConfigOutcome outcome;
  outcome.Task = FJob.Task;
  outcome.Result = FResult;
  outcome.Config = FJob.Config;
  outcome.UsersReply = FUsersReply;
  outcome.NewIPAddress = FJob.NewIPAddress;
  FHandOver.Done(outcome);
}

void TConfigThread::Log(const std::string& text) const {
  if (FSeams.Log) FSeams.Log(false, text);
}

void TConfigThread::LogError(const std::string& text) const {
  if (FSeams.Log) FSeams.Log(true, text);
}

void TConfigThread::LogFrame() const {
  Log(std::string(50, '*'));
}

bool TConfigThread::Sleep(int64_t ms) {
  if (Stopping()) return false;
  (FSeams.TimeSource ? *FSeams.TimeSource : GetClock()).SleepMs(ms);
  return !Stopping();
}

int64_t TConfigThread::NowMs() const {
  // Uses the same clock as Sleep, so a test clock moves the sleeps and the time-outs together.
  return (FSeams.TimeSource ? *FSeams.TimeSource : GetClock()).MonotonicMs();
}

}  // namespace zrv
