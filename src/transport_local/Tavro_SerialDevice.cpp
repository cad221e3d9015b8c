// Construction, the port, opening, closing and writing of the serial device.
// Reading, peer detection and the line's recovery are in
// Tavro_SerialDeviceRead.cpp; the serial thread and the ESP frame reader in
// Tavro_SerialThread.cpp.
#include "transport_local/Tavro_SerialDevice.h"

#include <fmt/format.h>

#include <cerrno>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/SerialPort.h"
#include "transport_local/Tavro_SerialDeviceDetail.h"

namespace zrv {
namespace {

using namespace serial_detail;

// Longest wait for the serial thread to send the stop commands: a thread that
// cannot send (a command delay, a dead line) must not hang the close.
constexpr uint64_t kStopCmdWaitMs = 3000;

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TTavro_SerialDevice::TTavro_SerialDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent,
                                         bool resetEventWhenEmpty, const std::string& path, uint32_t baud)
    : TTavro_BaseDevice(Tavro_Serial, logId, sourceId, receiveEvent, resetEventWhenEmpty), FBaud(baud) {
  SetDevicePath(path);
}

std::unique_ptr<TTavro_SerialDevice> TTavro_SerialDevice::CreateFromDevice(
    int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
    const TTavro_BaseDevice& enumerated, uint32_t baud) {
  return std::make_unique<TTavro_SerialDevice>(logId, sourceId, receiveEvent, resetEventWhenEmpty,
                                               enumerated.GetDevicePath(), baud);
}

TTavro_SerialDevice::~TTavro_SerialDevice() {
  try {
    // An exception leaving a destructor ends the process, so it is logged instead. ClosePort
    // returns at once if the port is not marked open, which is why the thread is joined separately
    // afterwards.
    ClosePort();
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".Destroy", e);
  }
  // The buffers die with the base: no thread may outlive this point.
  StopAndJoinThread();
}

std::string TTavro_SerialDevice::ToString() const {
  std::string s = TavroConnectionTypeToStr(Tavro_Serial) + ": " + ", Path=" + GetDevicePath();
  if (FBaud != DefaultBaud) s += ", Baud=" + std::to_string(FBaud);
  if (GetPortOpened()) s += ", PortIsOpened";
  return s;
}

std::string TTavro_SerialDevice::GetPortName() const {
  std::string path = GetDevicePath();
  // Removes the four-character Windows device prefix: \\.\COM3 becomes COM3. Other paths pass
  // unchanged.
  if (path.rfind("\\\\.\\", 0) == 0) path.erase(0, 4);
  return path;
}

// Two objects are the same device when their paths match as text; the baud rate is not compared.
// Null or another device type gives false, because the cast yields null.
bool TTavro_SerialDevice::IsSameDevice(const TTavro_BaseDevice* other) const {
  if (other == this) return true;
  auto* serial = dynamic_cast<const TTavro_SerialDevice*>(other);
  return serial != nullptr && serial->GetDevicePath() == GetDevicePath();
}

// ---------------------------------------------------------------------------
// Simple overrides

void TTavro_SerialDevice::SetReceivedSec(int32_t sec) {
  TTavro_BaseDevice::SetReceivedSec(sec);
  SetReceivedFrames(0);
  // A zero also restarts the data check clock, so silence is measured from this moment and not
  // from the last check.
  if (sec == 0) {
    LogInfo(FLogId, "SerialDevice.ReceivedSec = 0");
    FLastDataCheck.store(GetTickMs());
  }
}

int32_t TTavro_SerialDevice::GetPendingCmdsCount() {
  return ThreadCommandCount();
}

void TTavro_SerialDevice::SetBlockingIO(bool on) {
  // The exchange returns the old value, so a call that changes nothing neither logs nor touches
  // the timeouts.
  if (FBlockingIO.exchange(on) == on) return;
  LogInfo(FLogId, std::string("TTavro_SerialDevice.SetBlockingIO ") + BoolToStr(on));
  // On a closed port only the flag is stored; SerialOpen calls SetTimeouts later and picks it up.
  if (!IsPortClosed()) {
    LogInfo(FLogId, "TTavro_SerialDevice.SetBlockingIO -> set timeouts");
    SetTimeouts();
  }
}

void TTavro_SerialDevice::DeleteCommands() {
  // TakeThread needs the same lock, so the thread object cannot be taken away and destroyed during
  // this call.
  std::lock_guard<std::mutex> lock(FThreadLock);
  if (FThread && !FThread->Terminated()) FThread->DeleteCommands();
}

void TTavro_SerialDevice::ClearError() {
  TTavro_BaseDevice::ClearError();
  // Lets the next failed open be logged again; until then SerialOpen logs only the first of a
  // series.
  FOpenErrorLogged.store(false);
}

void TTavro_SerialDevice::SetErrorDataTransferInterrupted() {
  LogError(FLogId, "TTavro_SerialDevice.SetErrorDataTransferInterrupted");
  SetError(Tavro_Err_DataTransferInterrupted, kInterruptedText);
}

void TTavro_SerialDevice::ResetErrorDataTransferInterrupted() {
  LogInfo(FLogId, "TTavro_SerialDevice.ResetErrorDataTransferInterrupted");
  SetError(Tavro_No_Err_Recovered, "Data transmission recovered");
}

// Line traffic goes to the log numbered one above the device's own, apart from its general
// messages.
void TTavro_SerialDevice::LogStream(const std::string& text, bool error) {
  if (error)
    LogError(FLogId + 1, text);
  else
    LogInfo(FLogId + 1, text);
}

// ---------------------------------------------------------------------------
// Serial thread ownership

bool TTavro_SerialDevice::HasSerialThread() const {
  std::lock_guard<std::mutex> lock(FThreadLock);
  return FThread && !FThread->Terminated();
}

int32_t TTavro_SerialDevice::ThreadCommandCount() const {
  std::lock_guard<std::mutex> lock(FThreadLock);
  return FThread && !FThread->Terminated() ? FThread->Count() : 0;
}

// False means the command was not queued. The check and the queueing share one lock, so the thread
// object cannot be taken away between them.
bool TTavro_SerialDevice::AddThreadCommand(const std::string& cmd) {
  std::lock_guard<std::mutex> lock(FThreadLock);
  if (!FThread || FThread->Terminated()) return false;
  FThread->AddCommand(cmd);
  return true;
}

std::unique_ptr<TTavro_SerialThread> TTavro_SerialDevice::TakeThread() {
  std::lock_guard<std::mutex> lock(FThreadLock);
  return std::move(FThread);
}

void TTavro_SerialDevice::StopAndJoinThread() {
  // The pointer is moved out under the lock, but the join runs without it. The serial thread may
  // itself need FThreadLock, in EndThread for example, and would otherwise wait for us while we
  // wait for it.
  std::unique_ptr<TTavro_SerialThread> thread = TakeThread();
  if (thread) thread->Terminate();
  thread.reset();  // joins: its current read ends within the read time-out
}

void TTavro_SerialDevice::StartThread() {
  // A previous thread must have left the port before a new one reads it.
  StopAndJoinThread();
  auto thread = std::make_unique<TTavro_SerialThread>(*this);
  // The unique_ptr is emptied by the move below, so the raw pointer is kept for Start, which runs
  // after the lock is released.
  TTavro_SerialThread* started = thread.get();
  {
    std::lock_guard<std::mutex> lock(FThreadLock);
    FThread = std::move(thread);
  }
  started->Start();
}

// Only asks the thread to stop and leaves the object in place. ConnectionLostByError can run on
// the serial thread, which cannot join itself; the join comes later in StopAndJoinThread.
void TTavro_SerialDevice::EndThread() {
  {
    std::lock_guard<std::mutex> lock(FThreadLock);
    if (FThread) FThread->Terminate();
  }
  LogStream(kBanner);
}

// ---------------------------------------------------------------------------
// Port

std::shared_ptr<SerialPort> TTavro_SerialDevice::Port() const {
  std::lock_guard<std::mutex> lock(FPortLock);
  return FSerial;
}

bool TTavro_SerialDevice::SerialOpen() {
  // The port stays local until it is fully configured. Other threads never get a half-configured
  // one through Port(), and an early return destroys it.
  auto port = std::make_shared<SerialPort>();
  int code = port->Connect(GetDevicePath());
  if (code != 0) {
    SetSystemErrorText(static_cast<uint32_t>(code), "Error open Serial Device " + GetPortName(),
                       SerialPort::ErrorText(code));
    if (!FOpenErrorLogged.exchange(true)) LogError(FLogId, FName + ".SerialOpen " + GetErrorText());
    return false;
  }
  if (!SetupComm(*port) || !ConfigDCB(*port) || !SetTimeouts()) return false;  // the port closes here
  // Calls the base version on purpose of scope: FOpenErrorLogged keeps its value, which our own
  // ClearError would reset.
  TTavro_BaseDevice::ClearError();
  port->SetSendTimeout(SendTimeoutMs);
  std::lock_guard<std::mutex> lock(FPortLock);
  FSerial = port;
  FHandle.store(port->Handle());
  return true;
}

bool TTavro_SerialDevice::SetupComm(SerialPort& port) {
  int code = port.SetReceiveBufferSize(ReceiveBufferBytes);
  if (code == 0) return true;
  SetSystemErrorText(static_cast<uint32_t>(code), "Error SetupComm " + GetPortName(),
                     SerialPort::ErrorText(code));
  LogError(FLogId, "### " + GetErrorText() + " ###");
  return false;
}

bool TTavro_SerialDevice::ConfigDCB(SerialPort& port) {
  int code = port.Config(FBaud);
  // Runs only if Config succeeded, so code holds the first failure.
  if (code == 0) code = port.SetRtsToggle(false);
  if (code == 0) return true;
  SetSystemErrorText(static_cast<uint32_t>(code), "Error Config DCB " + GetPortName(),
                     SerialPort::ErrorText(code));
  LogError(FLogId, "### " + GetErrorText() + " ###");
  return false;
}

bool TTavro_SerialDevice::SetTimeouts() {
  // Blocking mode gives reads 600 ms, the other mode 0. The value is only stored here, so no port
  // is needed and the result is always true.
  FReadTimeout.store(GetBlockingIO() ? BlockingReadTimeoutMs : 0);
  LogInfo(FLogId, fmt::format("Tavro_SerialDevice.SetTimeouts ReadTimeout={}", FReadTimeout.load()));
  return true;
}

bool TTavro_SerialDevice::CloseSerialPort() {
  std::shared_ptr<SerialPort> port;
  {
    std::lock_guard<std::mutex> lock(FPortLock);
    // Makes a second close harmless, for instance ClosePort after ConnectionLostByError has
    // already dropped the port.
    if (FHandle.load() == -1 && !FSerial) return true;
    // Both fields change under one lock; the flush runs after it, so a slow port does not hold up
    // callers of Port().
    port = std::move(FSerial);
    FHandle.store(-1);
  }
  LogInfo(FLogId, "### CloseSerialPort ###");
  if (port) port->Flush();
  // Dropping our reference closes the port, or, while another thread still
  // reads it, lets that read close it when it returns.
  return true;
}

// ---------------------------------------------------------------------------
// Open and close

bool TTavro_SerialDevice::OpenPort(std::string& errorText) {
  // Opening an open device restarts it. ClosePort also joins an old serial thread, so the resets
  // below do not race with it.
  ClosePort();
  LogInfo(FLogId, FName + ".OpenPort " + ToString() + (GetBlockingIO() ? " (BlockingIO)" : ""));
  errorText.clear();
  FCFUserID.store(NoUserID);
  ResetStatistics();
  FFirstReceive.store(true);
  FQMJReportHeader.store(0xFFFF);
  FCmdResponse.store(TTavro_CommandKind::none);
  FChannelCount.store(0);

  SetPortOpened(SerialOpen());
  // GetErrorText was filled by the step of SerialOpen that failed.
  if (!GetPortOpened()) {
    errorText = GetErrorText();
    return false;
  }
  LogInfo(FLogId, FName + ".OpenPort send openCmd " + StrToHex(kOpenCmd));
  // Goes through SerialWrite because the bytes already carry their length: 01 is the length and BE
  // the command. DeviceWrite would add a second length byte for an ESP counter.
  SerialWrite(kOpenCmd);
  LogInfo(FLogId, FName + ".OpenPort Device opened " + ToString());
  if (!GetBlockingIO()) {
    LogInfo(FLogId, FName + ".OpenPort delay first read");
    // With a read timeout of 0 a read would not wait for the answer, so the pause is made here.
    // Together with the two context tool pauses, a non-blocking open can take 300 ms.
    WaitSleep(100);
  }
  FLastDataCheck.store(GetTickMs());
  // Set for any peer not known to be Coldfire, but DeviceWrite consults it only once the peer is
  // ESP.
  FIgnoreFirstVersionCmd.store(!IsColdfire());
  if (GetContextTool()) {
    WaitSleep(100);
    LogInfo(FLogId, FName + ".OpenPort ESP ContextTool");
    SerialWrite(kToolOpenCmd);
    WaitSleep(100);
  }
  // A counter known to be an ESP counter is not detected again: its stream
  // needs the serial thread from the start.
  if (IsESP()) {
    // Must come before the thread starts, so that its first read already has the 600 ms timeout.
    if (!GetBlockingIO()) SetBlockingIO(true);
    LogInfo(FLogId, FName + ".OpenPort ESP -> start thread");
    StartThread();
  }
  return true;
}

bool TTavro_SerialDevice::ClosePort() {
  // Tests the opened mark, not the handle. After a lost line the handle is -1 while the mark is
  // still set, so the thread is still joined and the state reset.
  if (!GetPortOpened()) return true;
  LogInfo(FLogId, "### Close Device " + ToString() + " ###");
  FStopCmdSent.store(true);
  if (IsESP()) {
    LogInfo(FLogId, "TTavro_SerialDevice.ClosePort ESP -> send stop cmd");
    // Needs both the port and the serial thread, since the command travels through the thread's
    // queue. It has to come before either is taken down.
    SendStopCmd();
  }
  // The port is dropped before the join. A read in progress keeps its own reference and ends
  // within its timeout, and the join then waits for it.
  bool result = CloseSerialPort();
  if (HasSerialThread()) LogInfo(FLogId, "TTavro_SerialDevice.ClosePort wait thread terminated");
  StopAndJoinThread();
  FStopCmdSent.store(false);
  SetPortOpened(false);
  LogInfo(FLogId, "### Device Closed " + ToString() + " ###");
  return result;
}

bool TTavro_SerialDevice::SendStopCmd() {
  TTavro_CommandKind kind = GetCmdResponse();
  if (kind != TTavro_CommandKind::none) {
    LogInfo(FLogId, "TTavro_SerialDevice.SendStopCmd: clear CmdResponse=" + CommandKindToStr(kind));
    // Forgets the answer still being waited for, so that it does not hold back the stop commands
    // in the queue.
    SetCmdResponse(TTavro_CommandKind::none);
  }
  auto waitSent = [this](const char* line) {
    const uint64_t start = GetTickMs();
    // Ends when the queue is empty, the thread is gone or 3000 ms have passed. With the context
    // tool both commands wait, so the close can take about 6 seconds here.
    while (HasSerialThread() && ThreadCommandCount() > 0 && TicksSince(start) < kStopCmdWaitMs) {
      LogInfo(FLogId, line);
      WaitSleep(10);
    }
  };
  bool ok = true;
  if (GetContextTool()) {
    ok = DeviceWrite(kToolStopCmd);
    if (HasSerialThread())
      waitSent("TTavro_SerialDevice.SendStopCmd wait CmdColdfireDownloadEnd");
    else
      WaitSleep(5);
  }
  // If the tool's stop command was refused, the general one is not tried and the result is false.
  if (ok) {
    ok = DeviceWrite(kStopCmd);
    waitSent("TTavro_SerialDevice.SendStopCmd wait CmdColdfireStop");
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Writing

bool TTavro_SerialDevice::DeviceWrite(const std::string& data) {
  if (!IsColdfire()) LogInfo(FLogId, "TTavro_SerialDevice.DeviceWrite " + CommandToMaskedHex(data));
  if (!IsESP()) return SerialWrite(data);
  if (!HasSerialThread()) {
    LogError(FLogId, "TTavro_SerialDevice.DeviceWrite: thread terminated");
    return false;
  }
  // The first command starting with 01, 80 or 81 after an open is dropped once and reported as
  // successful. The next one passes normally.
  if (FIgnoreFirstVersionCmd.load() && !data.empty()) {
    auto first = static_cast<uint8_t>(data[0]);
    if (first == 0x01 || first == 0x80 || first == 0x81) {
      LogInfo(FLogId, FName + ".DeviceWrite(" + StrToHex(data) + "): ignore first version command");
      FIgnoreFirstVersionCmd.store(false);
      return true;
    }
  }
  // The length byte in front of the command holds at most 255.
  if (data.empty() || data.size() > 255) {
    LogError(FLogId, fmt::format("TTavro_SerialDevice.DeviceWrite: invalid command length {}", data.size()));
    return false;
  }
  if (data == kReadConnectedUsersCmd) {
    // Set before the command is queued, so the serial thread cannot send it and meet the answer
    // while the flag is still false.
    FReadConnectedUsersPending.store(true);
    LogInfo(FLogId, FName + ".DeviceWrite -> ReadConnectedUsers");
  }
  // The stop command 85 60 becomes the queue entry 02 85 60. The size check above keeps the cast
  // to one byte from losing bits.
  if (!AddThreadCommand(std::string(1, static_cast<char>(data.size())) + data)) {
    LogError(FLogId, "TTavro_SerialDevice.DeviceWrite: thread terminated");
    return false;
  }
  return true;
}

bool TTavro_SerialDevice::SerialWrite(const std::string& data) {
  if (!IsColdfire()) LogInfo(FLogId, "TTavro_SerialDevice.SerialWrite " + EntryToLogText(data));
  // While recovery is pending a write fails quietly, leaving the error already set in place. A
  // closed port without pending recovery goes on and gets kErrNotOpen below.
  if (FRecoverNeeded.load() && IsPortClosed()) {
    LogError(FLogId, "TTavro_SerialDevice.SerialWrite invalid handle");
    return false;
  }
  std::shared_ptr<SerialPort> port = Port();
  size_t sent = 0;
  int code = port ? port->Write(data, sent) : SerialPort::kErrNotOpen;
  // A partial write counts as a failure: 3 of 5 bytes sent gives kErrTxBufferFull, which is then
  // turned into EACCES and treated as a lost line.
  if (code == 0 && sent < data.size()) code = SerialPort::kErrTxBufferFull;
  if (code == 0) {
    if (!IsColdfire()) {
      LogInfo(FLogId, "{" + EntryToLogText(data) + "}");
      LogStream("{" + EntryToLogText(data) + "}");
    }
    return true;
  }
  SetSystemErrorText(static_cast<uint32_t>(code), "SerialWrite failed", SerialPort::ErrorText(code));
  LogError(FLogId, "### " + GetErrorText() + " ###");
  // Output that never leaves means the line is gone, as access denied does.
  if (code == SerialPort::kErrTxBufferFull) SetSystemError(EACCES, "SerialWrite failed");
  LogError(FLogId, FName + ".SerialWrite failed " + GetErrorText());
  uint32_t os = GetSystemLastError();
  // Only these two codes start the recovery; after other errors the port stays open and the caller
  // just gets false.
  if (os == EIO || os == EACCES) ConnectionLostByError(false);
  return false;
}

// Closes the port after a failure that means the line is gone; the next
// checks re-open it.
void TTavro_SerialDevice::ConnectionLostByError(bool onRead) {
  const std::string prefix =
      onRead ? "TTavro_SerialDevice.SerialReadAnsi" : "TTavro_SerialDevice.SerialWrite";
  LogError(FLogId, prefix + " -> recover needed RepeatAddr=" + Hex5(GetRepeatAddr()));
  // Set before the port closes, so a writer that finds it closed takes the quiet exit in
  // SerialWrite.
  FRecoverNeeded.store(true);
  FResumptionRequested.store(false);
  SetErrorDataTransferInterrupted();
  if (IsESP()) {
    LogInfo(FLogId, prefix + " terminate thread");
    // The thread is told to stop before the port goes, so its loop ends after the current step
    // instead of reading on from a closed port.
    EndThread();
  }
  LogInfo(FLogId, prefix + " close handle");
  CloseSerialPort();
  if (IsESP()) WaitSleep(500);
}

}  // namespace zrv
