/*
 * Supplies the part of a device that the transports share: buffered reading, command pacing, the
 * error and statistics records, and the recording of received bytes to a file. DeviceRead,
 * PeekData and PeekChar all take their bytes through ReadWithWait, which waits at most once per
 * call; peeked bytes stay in the buffer until ConfirmPeekedData removes them. Pacing works as a
 * pair: SetDelayNextCmdMs starts a delay and GetDelayNextCmdMs tells how much of it is left. Texts
 * and records are copied under FFieldsLock, and log lines are written outside it. The recording
 * file has its own lock, so a slow disk does not hold up readers of the fields.
 */
#include "device/Tavro_BaseDevice.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "device/Tavro_CommandMask.h"
#include "foundation/Clock.h"
#include "foundation/FileWrite.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

constexpr uint8_t kToolsCmd = 0x85;

// A plain char may be signed, and 0x85 would then compare as -123. The index is not checked here,
// so callers test the size first.
uint8_t Byte(std::string_view s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TTavro_BaseDevice::TTavro_BaseDevice(TTavro_ConnectionType connectionType, int32_t logId, int32_t sourceId,
                                     TTavro_Event* receiveEvent, bool resetEventWhenEmpty)
    : FLogId(logId),
      FSourceId(sourceId),
      FConnectionType(connectionType),
      FOwnedEvent(receiveEvent ? nullptr
                               : std::make_unique<TTavro_Event>(nullptr, true, false, "BaseReceiveEvent")),
      FReceiveEvent(receiveEvent ? receiveEvent : FOwnedEvent.get()),
      FResetEventWhenEmpty(resetEventWhenEmpty) {
  FFormatSettings = DefaultFormatSettings();
  FStatistics.Clear();
  const uint32_t size = connectionType == Tavro_Remote ? RemoteReceiveBufferSize : ReceiveBufferSize;
  // The buffer keeps a pointer to the event. The header declares the owned event before the
  // buffers, so it is created first and destroyed last; that member order must stay.
  FReceiveBuffer = std::make_unique<TCircularBuffer>(logId, FReceiveEvent, size, true);
  // Without an event, a tools answer cannot wake a reader that waits for report bytes.
  FToolsBuffer = std::make_unique<TCircularBuffer>(logId, nullptr, ToolsBufferSize, true);
  FReceiveBuffer->SetResetEventWhenEmpty(resetEventWhenEmpty);
  FToolsBuffer->SetResetEventWhenEmpty(resetEventWhenEmpty);
}

TTavro_BaseDevice::~TTavro_BaseDevice() {
  // The descriptor is a plain int that no member destructor would close.
  StopSaveBinaryData();
}

std::string TTavro_BaseDevice::ToString() const {
  return "TTavro_BaseDevice";
}

// ---------------------------------------------------------------------------
// Virtual operations with a working base version

std::string TTavro_BaseDevice::GetHost() const {
  return {};
}

std::string TTavro_BaseDevice::GetIP() const {
  return {};
}

void TTavro_BaseDevice::SetDeviceStartState(uint8_t state) {
  // The exchange hands back the old value in one step, so two threads reporting the same new state
  // write one log line, not two.
  if (FStartState.exchange(state) != state)
    LogInfo(FLogId, "TTavro_BaseDevice.SetDeviceStartState: " + DeviceStartStateToStr(state));
}

void TTavro_BaseDevice::SetReceivedSec(int32_t sec) {
  FReceivedSec.store(sec);
}

void TTavro_BaseDevice::SetReferenceClockError(bool on) {
  FReferenceClockError.store(on);
}

int32_t TTavro_BaseDevice::GetSerialNumberValue() {
  return FSerialNumberValue.load();
}

void TTavro_BaseDevice::SetLowLevelLog(bool on) {
  if (FLowLevelLog.exchange(on) != on)
    LogInfo(FLogId, std::string("TTavro_BaseDevice.SetLowLevelLog ") + BoolToStr(on));
}

int32_t TTavro_BaseDevice::GetPendingCmdsCount() {
  return 0;
}

void TTavro_BaseDevice::SetBlockingIO(bool on) {
  if (!FPortOpened.load()) FBlockingIO.store(on);
}

void TTavro_BaseDevice::SetReadTimeoutMs(uint32_t ms) {
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetReadTimeoutMs: {}", ms));
  // WaitReceiveEvent loads the value at the start of each wait, so a change counts from the next
  // wait on and does not shorten one in progress.
  FReadTimeoutMs.store(ms);
}

void TTavro_BaseDevice::DeleteCommands() {}

void TTavro_BaseDevice::ResetDevice() {}

void TTavro_BaseDevice::SetDeviceBufferAmount(uint32_t amount) {
  std::lock_guard lock(FFieldsLock);
  // The level is kept in the transmit buffer's statistics, where GetDeviceBufferAmount finds it
  // again.
  FStatistics.TransmitBuffer.SetAmount(amount);
}

void TTavro_BaseDevice::ClearError() {
  // The code and the system error are atomic, yet they change under the lock so that GetError
  // cannot pair a cleared code with the old text.
  std::lock_guard lock(FFieldsLock);
  FErrorCode.store(Tavro_No_Err);
  FSystemLastError.store(0);
  FErrorText.clear();
}

bool TTavro_BaseDevice::IsSameDevice(const TTavro_BaseDevice* other) const {
  return other == this;
}

Tavro_Result TTavro_BaseDevice::SimulateDataLoss() {
  return Tavro_DLL_internalError;
}

// ---------------------------------------------------------------------------
// Reading

template <typename Op>
bool TTavro_BaseDevice::ReadWithWait(Op op) {
  if (op()) return true;
  // Let the transport notice a dead link before waiting for data that will not come.
  CheckDeviceClosed();
  // A failed link or non-blocking mode ends the call without a wait. A signal does not promise
  // enough bytes: with 10 waiting and 16 asked for, 6 more complete the read, but after 3 more op
  // fails again and all 13 stay for the next call.
  if (FErrorCode.load() == Tavro_No_Err && FBlockingIO.load() && WaitReceiveEvent()) return op();
  return false;
}

std::string TTavro_BaseDevice::DeviceRead(uint8_t count) {
  std::string data;
  // An empty result means failure to ReadWithWait, so a request for 0 bytes would otherwise wait
  // for nothing.
  if (count == 0) return data;
  ReadWithWait([&] {
    FReceiveBuffer->ReadAnsiString(data, count);
    return !data.empty();
  });
  return data;
}

std::string TTavro_BaseDevice::PeekData(uint32_t count) {
  std::string data;
  if (count == 0) return data;
  ReadWithWait([&] {
    FReceiveBuffer->PeekAnsiString(data, count);
    return !data.empty();
  });
  return data;
}

bool TTavro_BaseDevice::PeekChar(uint8_t& ch) {
  return ReadWithWait([&] { return FReceiveBuffer->PeekChar(ch); });
}

bool TTavro_BaseDevice::ConfirmPeekedData(uint32_t count) {
  return FReceiveBuffer->Confirm(count);
}

double TTavro_BaseDevice::ReadArrivalUtcMs() const {
  return FReceiveBuffer->GetReadArrivalUtcMs();
}

std::string TTavro_BaseDevice::ToolsRead(uint8_t count) {
  return ReadToolsBuffer(count);
}

std::string TTavro_BaseDevice::ReadToolsBuffer(uint8_t count) {
  std::string data;
  if (count > 0) FToolsBuffer->ReadAnsiString(data, count);
  return data;
}

std::string TTavro_BaseDevice::GetToolsData() {
  std::string all;
  for (;;) {
    // Asking for no more than is there matters, because the read gives the full count or nothing.
    // 600 waiting bytes come out as 255, 255 and 90, and bytes that arrive during the loop are
    // taken along.
    const uint32_t amount = FToolsBuffer->GetAmount();
    if (amount == 0) break;
    std::string piece;
    FToolsBuffer->ReadAnsiString(piece, std::min<uint32_t>(amount, 255));
    if (piece.empty()) break;  // cleared meanwhile
    all += piece;
  }
  return all;
}

uint32_t TTavro_BaseDevice::GetReceiveBufferAmount() const {
  return FReceiveBuffer->GetAmount();
}

bool TTavro_BaseDevice::GetBufferCleared() {
  return FReceiveBuffer->TakeBufferCleared();
}

bool TTavro_BaseDevice::IsConnected() const {
  // Unread bytes count as connected, so a reader that goes by this can still empty the buffer
  // after the port has closed.
  return FPortOpened.load() || FReceiveBuffer->GetAmount() > 0;
}

bool TTavro_BaseDevice::WaitReceiveEvent() {
  switch (FReceiveEvent->WaitFor(FReadTimeoutMs.load())) {
    case TWaitResult::wrSignaled:
      return true;
    case TWaitResult::wrTimeout:
      // A timeout is no error: the error code stays as it was, and the next read may wait again.
      return false;
    case TWaitResult::wrAbandoned:
      LogInfo(FLogId, "TTavro_BaseDevice.WaitReceiveEvent: Event Abandoned");
      return false;
    default:
      // errno is read before another call can change it. The error set here also makes
      // ReadWithWait skip its wait from now on, until ClearError resets the code.
      SetSystemError(static_cast<uint32_t>(errno), "WaitReceiveEvent: WaitEvent failed");
      LogError(FLogId, "###################   " + GetErrorText() + "  #####################");
      return false;
  }
}

void TTavro_BaseDevice::WaitSleep(uint32_t ms) {
  Clock& clock = GetClock();
  const int64_t start = clock.MonotonicMs();
  for (;;) {
    const int64_t elapsed = clock.MonotonicMs() - start;
    if (elapsed >= static_cast<int64_t>(ms)) break;
    // A sleep may end early, so the loop measures again and sleeps only the rest: woken after 60
    // of 100 ms, it sleeps 40 more.
    clock.SleepMs(static_cast<int64_t>(ms) - elapsed);
  }
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.WaitSleep({}) finished", ms));
}

// ---------------------------------------------------------------------------
// Command pacing

void TTavro_BaseDevice::SetCmdResponse(TTavro_CommandKind kind) {
  if (FCmdResponse.exchange(kind) != kind)
    LogInfo(FLogId, "TTavro_BaseDevice.SetCmdResponse " + CommandKindToStr(kind));
}

void TTavro_BaseDevice::SetLastCommand(const std::string& cmd) {
  bool changed;
  {
    std::lock_guard lock(FFieldsLock);
    changed = cmd != FLastCommand;
    FLastCommand = cmd;
  }
  if (changed) LogInfo(FLogId, "TTavro_BaseDevice.SetLastCommand " + CommandToLogText(cmd));
  // Renewed for a repeated command too, although only a changed one is logged.
  FLastCommandTick.store(GetTickMs());
  // The bytes 85 45 62 07 store the id 7. This test is narrower than IsReadNVSCmd, which also
  // takes 'G', any third byte and commands of two bytes.
  const bool readNvs = cmd.size() >= 4 && Byte(cmd, 0) == kToolsCmd && cmd[1] == 'E' && cmd[2] == 'b';
  FLastNVSId.store(readNvs ? Byte(cmd, 3) : 255);
}

std::string TTavro_BaseDevice::GetLastCommand() const {
  std::lock_guard lock(FFieldsLock);
  return FLastCommand;
}

std::string TTavro_BaseDevice::CommandToLogText(const std::string& cmd) {
  // The login token is a credential: its bytes never reach a log.
  return CommandToMaskedHex(cmd);
}

int32_t TTavro_BaseDevice::GetDelayNextCmdMs() {
  int32_t delay;
  int64_t start;
  {
    // Delay and start are copied as a pair, and the lock is released before ToString, which is
    // virtual and must not be called under it.
    std::lock_guard lock(FFieldsLock);
    delay = FDelayNextCmdMs;
    start = FDelayStartMs;
  }
  if (delay == 0) return 0;
  const int64_t elapsed = GetClock().MonotonicMs() - start;
  if (elapsed < delay) {
    // A delay of 500 ms started 120 ms ago leaves 380.
    const int32_t rest = static_cast<int32_t>(delay - elapsed);
    LogInfo(FLogId, fmt::format("TTavro_BaseDevice.GetDelayNextCmdMs={} Device={}", rest, ToString()));
    return rest;
  }
  // A Coldfire device keeps the next command back until its answer has
  // arrived and the delay is cleared.
  if (FPeerType.load() == TTavro_PeerType::Coldfire) {
    LogInfo(FLogId, "TTavro_BaseDevice.GetDelayNextCmdMs report missing 1 Device=" + ToString());
    // Once the time is up, each call answers 1 until SetDelayNextCmdMs(0) clears the delay; other
    // peers get 0 from the same point on.
    return 1;
  }
  return 0;
}

void TTavro_BaseDevice::SetDelayNextCmdMs(int32_t ms) {
  // Fetched before the lock is taken, since ToString is virtual.
  const std::string text = ToString();
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetDelayNextCmdMs {} Device={}", ms, text));
  if (ms == 0) LogInfo(FLogId, "TTavro_BaseDevice.SetDelayNextCmdms delay finished Device=" + text);
  std::lock_guard lock(FFieldsLock);
  FDelayNextCmdMs = ms;
  // A new delay counts from now, even while an older one is running. For 0 the start may stay
  // stale, because GetDelayNextCmdMs returns before using it.
  if (ms != 0) FDelayStartMs = GetClock().MonotonicMs();
}

std::string TTavro_BaseDevice::CommandConfirmation(TTavro_CommandKind kind, uint8_t cmd, uint16_t oldHeader,
                                                   uint16_t header) {
  // The scrambler command that asks for the given scrambler bits.
  auto asks = [cmd](uint16_t bits) {
    // Each command matches one value of the two bits under mask 0x30; the value 0x30 itself
    // matches none of them.
    return (cmd == 'P' && bits == 0x00) || (cmd == '^' && bits == 0x10) || (cmd == '_' && bits == 0x20);
  };
  switch (kind) {
    case TTavro_CommandKind::interval:
      // Compares the low four bits of the command with bits 8 to 11 of the header: command 43 is
      // confirmed by header 2310, as both give 3.
      if (((header >> 8) & 0x0F) == (cmd & 0x0F))
        return fmt::format(", interval ok: Cmd={:02X}, Header={:04X}", cmd, header);
      break;
    case TTavro_CommandKind::mode:
      // Here the top four bits count: header 2310 gives 2 and confirms command 42.
      if (((header >> 12) & 0x0F) == (cmd & 0x0F))
        return fmt::format(", mode ok: Cmd={:02X}, Header={:04X}", cmd, header);
      break;
    case TTavro_CommandKind::scrambler:
      // With no earlier header a change cannot be seen, so the new bits themselves must be the
      // ones asked for.
      if (oldHeader == 0xFFFF) {
        if (asks(header & 0x30)) return fmt::format(", scrambler ok: old=FFFF, new={:04X}", header);
      } else if ((oldHeader & 0x30) != (header & 0x30)) {
        // Any change of the two bits confirms the command, whichever value they now have.
        return fmt::format(", scrambler changed: old={:04X}, new={:04X}", oldHeader, header);
      } else if (asks(oldHeader & 0x30)) {
        // A command for the setting already in force causes no change, so without this case it
        // would stay unconfirmed. With header 2310 before and after, '^' is confirmed and '_'
        // still waits.
        return fmt::format(", same scrambler: old={:04X}, new={:04X}", oldHeader, header);
      }
      break;
    case TTavro_CommandKind::channel:
      // The header is not looked at for this kind or the next, so any header confirms them.
      return " for channel cmd";
    case TTavro_CommandKind::PhaseReset:
      return " for phase reset";
    default:
      break;
  }
  return {};
}

bool TTavro_BaseDevice::Is7020Cmd(const std::string& cmd) {
  if (cmd.size() != 1) return false;
  // The top bit is ignored, so C3 counts as 43 and lies in the last range.
  const uint8_t c = Byte(cmd, 0) & 0x7F;
  return c == 0x0A || (c >= 0x20 && c <= 0x2F) || (c >= 0x40 && c <= 0x5F);
}

bool TTavro_BaseDevice::IsChannelCmd(const std::string& cmd) {
  if (cmd.empty()) return false;
  const uint8_t c = Byte(cmd, 0) & 0x7F;
  // One byte must lie in 30 to 3B after the top bit is dropped, as B1 does. In the two-byte form
  // only the first byte is tested.
  if (cmd.size() == 1) return c >= 0x30 && c <= 0x3B;
  return cmd.size() == 2 && c == 0x3F;
}

bool TTavro_BaseDevice::IsReadNVSCmd(const std::string& cmd) {
  return cmd.size() >= 2 && Byte(cmd, 0) == kToolsCmd && (cmd[1] == 'E' || cmd[1] == 'G');
}

// ---------------------------------------------------------------------------
// Plain fields behind the lock

std::string TTavro_BaseDevice::GetDevicePath() const {
  std::lock_guard lock(FFieldsLock);
  return FDevicePath;
}

void TTavro_BaseDevice::SetDevicePath(const std::string& path) {
  std::lock_guard lock(FFieldsLock);
  FDevicePath = path;
}

std::string TTavro_BaseDevice::GetToolsText() const {
  std::lock_guard lock(FFieldsLock);
  return FToolsText;
}

void TTavro_BaseDevice::SetToolsText(const std::string& text) {
  std::lock_guard lock(FFieldsLock);
  FToolsText = text;
}

TFHRSettings TTavro_BaseDevice::GetFHRSettings() const {
  std::lock_guard lock(FFieldsLock);
  return FFHRSettings;
}

void TTavro_BaseDevice::SetFHRSettings(const TFHRSettings& settings) {
  std::lock_guard lock(FFieldsLock);
  FFHRSettings = settings;
}

TFormatSettings TTavro_BaseDevice::GetFormatSettings() const {
  std::lock_guard lock(FFieldsLock);
  return FFormatSettings;
}

void TTavro_BaseDevice::SetFormatSettings(const TFormatSettings& fs) {
  std::lock_guard lock(FFieldsLock);
  FFormatSettings = fs;
}

void TTavro_BaseDevice::SetReadHandler(TReadHandler handler) {
  std::lock_guard lock(FFieldsLock);
  FReadHandler = std::move(handler);
}

void TTavro_BaseDevice::SetWriteHandler(TWriteHandler handler) {
  std::lock_guard lock(FFieldsLock);
  FWriteHandler = std::move(handler);
}

TTavro_BaseDevice::TReadHandler TTavro_BaseDevice::GetReadHandler() const {
  std::lock_guard lock(FFieldsLock);
  // The caller gets a copy and runs it outside the lock, so a handler may itself use accessors
  // that take this lock.
  return FReadHandler;
}

TTavro_BaseDevice::TWriteHandler TTavro_BaseDevice::GetWriteHandler() const {
  std::lock_guard lock(FFieldsLock);
  return FWriteHandler;
}

void TTavro_BaseDevice::SetCommandGate(TCommandGate gate) {
  std::lock_guard lock(FFieldsLock);
  FCommandGate = std::move(gate);
}

// ---------------------------------------------------------------------------
// Errors

void TTavro_BaseDevice::SetSystemErrorText(uint32_t code, const std::string& text, const std::string& detail,
                                           Tavro_Result as) {
  std::lock_guard lock(FFieldsLock);
  FSystemLastError.store(code);
  FErrorCode.store(as);
  // Code 2 with the text "open" gives "open: (2)=No such file or directory" when the detail comes
  // from SetSystemError.
  FErrorText = fmt::format("{}: ({})={}", text, code, detail);
}

void TTavro_BaseDevice::SetSystemError(uint32_t code, const std::string& text) {
  SetSystemErrorText(code, text, std::system_category().message(static_cast<int>(code)));
}

void TTavro_BaseDevice::SetError(Tavro_Result code, const std::string& text) {
  std::lock_guard lock(FFieldsLock);
  FErrorCode.store(code);
  FErrorText = text;
}

void TTavro_BaseDevice::SetErrorCode(Tavro_Result code) {
  FErrorCode.store(code);
}

std::string TTavro_BaseDevice::GetErrorText() const {
  std::lock_guard lock(FFieldsLock);
  return FErrorText;
}

TTavro_DeviceError TTavro_BaseDevice::GetError() const {
  std::lock_guard lock(FFieldsLock);
  return {FErrorCode.load(), FSystemLastError.load(), FErrorText};
}

// ---------------------------------------------------------------------------
// Statistics

void TTavro_BaseDevice::AddReceivedBytes(int64_t count) {
  std::lock_guard lock(FFieldsLock);
  FStatistics.AddTotalBytes(count);
}

void TTavro_BaseDevice::AddReSync() {
  int32_t count;
  {
    std::lock_guard lock(FFieldsLock);
    FStatistics.AddReSync();
    // Copied under the lock, so that the log line shows the count this call produced even if
    // another thread adds one meanwhile.
    count = FStatistics.ReSyncs;
  }
  LogError(FLogId, fmt::format("TTavro_BaseDevice.AddReSync, Count={}", count));
}

void TTavro_BaseDevice::AddTransmitBufferOverflow() {
  int32_t count;
  {
    std::lock_guard lock(FFieldsLock);
    FStatistics.TransmitBuffer.AddOverflow();
    count = FStatistics.TransmitBuffer.Overflows;
  }
  LogError(FLogId, fmt::format("TTavro_BaseDevice.AddTransmitBufferOverflow, Count={}", count));
}

uint32_t TTavro_BaseDevice::GetDeviceBufferAmount() const {
  std::lock_guard lock(FFieldsLock);
  return FStatistics.TransmitBuffer.Amount;
}

void TTavro_BaseDevice::UpdateRunningSince(int64_t ms) {
  {
    std::lock_guard lock(FFieldsLock);
    // -1 marks that no device time has been stored. After a first call with 5000, one with 6000
    // returns here and logs nothing.
    if (FStatistics.DeviceMs != -1) return;
    FStatistics.SetFirstDeviceMs(ms);
  }
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.UpdateRunningSince, ms={}", ms));
}

TTavro_Statistics TTavro_BaseDevice::GetStatistics() const {
  TTavro_BufferStatistics receive;
  // The buffer is asked before FFieldsLock is taken, which must not be held while calling a ring
  // buffer. Its figures then replace those in the copy.
  FReceiveBuffer->GetStatistics(receive);
  std::lock_guard lock(FFieldsLock);
  TTavro_Statistics copy = FStatistics;
  copy.ReceiveBuffer = receive;
  return copy;
}

void TTavro_BaseDevice::RestartRunningSince() {
  std::lock_guard lock(FFieldsLock);
  FStatistics.RunningSince = Now();
}

void TTavro_BaseDevice::ResetStatistics() {
  std::lock_guard lock(FFieldsLock);
  FStatistics.Reset();
}

// ---------------------------------------------------------------------------
// Recording of received bytes

bool TTavro_BaseDevice::SaveBinaryData(const std::string& fileName) {
  const uint8_t type = FConnectionType.load();
  // Going by the order of the name table below, types 0 to 3 pass, and the CAN type is let in
  // separately.
  if (type > Tavro_Remote && type != Tavro_CAN_Redir) return false;
  // A running recording ends even if the new file then fails to open. It also has to release its
  // file lock first: flock treats a second open of the same file as a rival, even within one
  // process.
  StopSaveBinaryData();
  const int fd = OpenOwnFile(fileName, O_APPEND, 0644);
  if (fd < 0) {
    LogError(FLogId, fmt::format("TTavro_BaseDevice.SaveBinaryData to {} failed: {}{}", fileName,
                                 std::system_category().message(errno), LinkRefusal(fileName)));
    return false;
  }
  // Others may read the recording but not write into it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    LogError(FLogId, "TTavro_BaseDevice.SaveBinaryData to " + fileName + " failed: file in use");
    ::close(fd);
    return false;
  }
  // The search is case-sensitive and covers the whole path, so a directory named "Raw" also turns
  // this on, while "raw.bin" does not.
  const bool raw = fileName.find("Raw") != std::string::npos;
  {
    std::lock_guard lock(FFileLock);
    if (FBinaryDataFile >= 0) ::close(FBinaryDataFile);  // a concurrent start won
    FBinaryDataFile = fd;
    FSaveRawData.store(raw);
  }
  LogInfo(FLogId, "TTavro_BaseDevice.SaveBinaryData to " + fileName + ", SaveRawData=" + BoolToStr(raw));
  return true;
}

bool TTavro_BaseDevice::StopSaveBinaryData() {
  int fd;
  {
    std::lock_guard lock(FFileLock);
    // Taking the descriptor out under the lock lets a write in progress finish and makes later
    // ones see -1, so none can reach a closed or reused number. Of two concurrent stops, only one
    // gets to close it.
    fd = FBinaryDataFile;
    FBinaryDataFile = -1;
  }
  if (fd < 0) return false;
  LogInfo(FLogId, "TTavro_BaseDevice.StopSaveBinaryData");
  ::close(fd);
  return true;
}

void TTavro_BaseDevice::WriteBinaryData(const void* data, size_t len) {
  std::lock_guard lock(FFileLock);
  if (FBinaryDataFile < 0 || len == 0) return;
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(FBinaryDataFile, p, len);
    // A signal that interrupts the call before any byte is written is no failure, so the same
    // bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, since the loop would otherwise never end. The rest of
    // this block is dropped, but the file stays open and the next block is tried.
    if (n <= 0) {
      LogError(FLogId, "TTavro_BaseDevice.WriteBinaryData failed: " + std::system_category().message(errno));
      return;
    }
    // One write may take only a part: after 600 of 1000 bytes, the next round starts 600 further
    // on with 400 left.
    p += n;
    len -= static_cast<size_t>(n);
  }
}

// ---------------------------------------------------------------------------
// Name tables

std::string TavroConnectionTypeToStr(uint8_t connectionType) {
  static constexpr const char* kNames[] = {
      "Tavro_Serial",  "Tavro_HID",     "Tavro_CDC",       "Tavro_Remote",     "Tavro_BinFile",
      "Tavro_TxtFile", "Tavro_RawFile", "Tavro_CAN_Redir", "Tavro_TCP_Device", "Tavro_TCP_Archive",
      "Tavro_Simul",   "Tavro_FPGAUSB", "Tavro_FPGANet"};
  // The table is indexed by the type's value, so its order must follow the constants. It has 13
  // names: 7 gives "Tavro_CAN_Redir", and 13 comes back as the text "13".
  if (connectionType < std::size(kNames)) return kNames[connectionType];
  return std::to_string(connectionType);
}

std::string DeviceStartStateToStr(uint8_t state) {
  switch (state) {
    case DeviceStart_Unknown:
      return "unknown";
    case DeviceStart_ColdStart:
      return "ColdStart";
    case DeviceStart_WarmStart:
      return "WarmStart";
    default:
      // A state without a name gives an empty text, so the line logged by SetDeviceStartState then
      // ends after its colon.
      return {};
  }
}

}  // namespace zrv
