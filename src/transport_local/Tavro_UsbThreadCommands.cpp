// The command pipeline of the CDC service thread: the queue, the command
// delays and awaited answers that hold it, switching the counter to the
// right user, and the bookkeeping after each command written.
//
// One send at a time (FUseLock); the queue lock is never held while a
// command is written, so a slow write does not stall a user adding one.
#include <fmt/format.h>

#include <algorithm>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThread.h"

namespace zrv {
namespace {

// First byte of a command, tested after the entry's length byte has been stripped; the byte that
// follows it selects the tools command.
constexpr uint8_t kTools = 0x85;
constexpr uint8_t kLogin = 0xBE;
// A second byte, not a first one: it counts as the stop only behind kTools, which is why IsTools
// checks both positions.
constexpr uint8_t kStop = 0x60;
// How long a Coldfire command delay that has run out may hold the queue
// waiting for its answer (as long as the report device waits for an answer).
constexpr uint64_t kHeldCommandLimitMs = 10000;
// Waited once before a user switch and once after it, so that the switch stands apart from the
// writes around it.
constexpr uint32_t kSwitchPauseMs = 5;

// Reading past the end gives 0 instead of failing, so callers can test the second byte of a
// one-byte command without a length check. The cast to unsigned keeps bytes from 0x80 up
// comparable with the constants above.
uint8_t At(const std::string& s, size_t i) {
  return i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}

// Expects the command without its length byte; a queue entry has to be stripped first, or its
// length would be compared with kTools.
bool IsTools(const std::string& cmd, uint8_t code) {
  return cmd.size() >= 2 && At(cmd, 0) == kTools && At(cmd, 1) == code;
}

// Queue entries and written blocks share this form, a length byte and then the command:
// Entry({0x85, 0x60}) gives the three bytes 02 85 60.
std::string Entry(std::initializer_list<uint8_t> command) {
  std::string s(1, static_cast<char>(command.size()));
  for (uint8_t b : command) s += static_cast<char>(b);
  return s;
}

// The length byte in hex, then the command as its log text (login masked).
std::string EntryText(const std::string& entry) {
  if (entry.empty()) return {};
  return StrToHex(entry.substr(0, 1)) + TTavro_BaseDevice::CommandToLogText(entry.substr(1));
}

}  // namespace

// ---- the queue ----

void TTavro_UsbThread::AddCommand(const std::string& entry, TTavro_UsbDevice* target) {
  // FLock covers the id counter as well as the list, so ids are unique and rise in queue order.
  // SendNextCommand relies on the id to find its entry again after it has let go of the lock.
  std::lock_guard<std::mutex> lock(FLock);
  FCommands.push_back(TCommandEntry{FNextCommandId++, entry, target});
  if (Owner()->GetContextTool()) return;
  std::string text = "TTavro_UsbThread.AddCommand: " + EntryText(entry);
  if (target) text += " (" + target->UserText() + ")";
  LogUser(target, TUsbLogLevel::Info, text);
}

// Removes the waiting commands of one device, so that no entry keeps a pointer to it. Disconnect
// entries have a null target, never match here and stay queued.
void TTavro_UsbThread::DeleteCommands(TTavro_UsbDevice& device) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FCommands.empty()) return;
  LogUser(&device, TUsbLogLevel::Info,
          fmt::format("TTavro_UsbThread.DeleteCommands {} for {}", FCommands.size(), device.UserText()));
  // Runs from the back because an erase shifts only the later entries, which have been looked at
  // already; the indexes still to come stay valid.
  for (size_t i = FCommands.size(); i-- > 0;) {
    if (FCommands[i].Target != &device) continue;
    LogUser(&device, TUsbLogLevel::Info, fmt::format("Delete cmd[{}] {}", i, EntryText(FCommands[i].Bytes)));
    FCommands.erase(FCommands.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// The count is a snapshot and can be outdated as soon as the lock is released, so SendNextCommand
// checks for an empty queue again before it takes the front entry.
int TTavro_UsbThread::PendingCommandCount() {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FCommands.size());
}

// Erases by id rather than popping the front: the sender works on a copy without FLock, and by the
// time it is done the front may be a different command.
void TTavro_UsbThread::EraseCommand(uint64_t id) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it =
      std::find_if(FCommands.begin(), FCommands.end(), [id](const TCommandEntry& e) { return e.Id == id; });
  // DeleteCommands may have taken it meanwhile.
  if (it != FCommands.end()) FCommands.erase(it);
}

// Queues the request for the owner. In tools context it is also sent from here, otherwise it waits
// for a later SendNextCommand.
void TTavro_UsbThread::RequestHardFeature() {
  LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.RequestHardFeature");
  TTavro_UsbDevice* owner = Owner();
  AddCommand(Entry({kTools, 0x45, 0x69, 0x05}), owner);
  FHardFeatureRequested = true;
  if (owner->GetContextTool()) SendNow();
}

// The result says whether the thread is still running, not whether anything was written: an empty
// or held queue also gives true.
bool TTavro_UsbThread::SendNow() {
  SendNextCommand();
  return !Terminated();
}

// ---- sending one command ----

bool TTavro_UsbThread::CommandDelayPassed(TTavro_UsbDevice& owner) {
  // Decides whether the queue may move. 0 means no delay and 1 means a delay that has run out;
  // outside tools context a larger value holds the queue, and the caller simply tries again on a
  // later pass.
  const int32_t delay = owner.GetDelayNextCmdMs();
  if (delay == 0) {
    FHeldSinceTick = 0;
    return true;
  }
  // For an ESP a delay that has run out needs no answer to end it, so it is cleared here and the
  // command goes out at once.
  if (delay == 1 && owner.GetPeerType() == TTavro_PeerType::ESP) {
    owner.SetDelayNextCmdMs(0);
    return true;
  }
  LogThread(TUsbLogLevel::Info, fmt::format("TTavro_UsbThread.SendNextCommand: delay cmd ms={}", delay));
  // In tools context the delay is waited out in this call instead of returning false. A negative
  // value is raised to 0 first, since the cast to unsigned would turn it into a very long wait.
  if (owner.GetContextTool()) {
    owner.WaitSleep(static_cast<uint32_t>(std::max(delay, 0)));
    FHeldSinceTick = 0;
    return true;
  }
  if (delay == 1) {
    // A Coldfire delay has run out and holds the queue until its answer
    // arrives; an answer that never comes must not hold every user's
    // commands (the stop among them) for ever.
    if (FHeldSinceTick == 0) {
      // 0 in FHeldSinceTick means that no hold is being timed. The first pass only starts the
      // clock; later passes compare against it, and the hold ends once more than 10000 ms have
      // gone by.
      FHeldSinceTick = GetTickMs();
    } else if (TicksSince(FHeldSinceTick) > kHeldCommandLimitMs) {
      LogThread(TUsbLogLevel::Error,
                fmt::format("TTavro_UsbThread.SendNextCommand: no answer within {} ms -> end delay",
                            kHeldCommandLimitMs));
      owner.SetDelayNextCmdMs(0);
      FHeldSinceTick = 0;
      return true;
    }
  }
  return false;
}

void TTavro_UsbThread::SendNextCommand() {
  // Held for the whole send, so that a user switch and the command that depends on it cannot be
  // split by another sender. It is recursive, so a thread that already holds it can enter again.
  std::lock_guard<std::recursive_mutex> use(FUseLock);
  // Checked before the delay, so that an empty queue does not sleep through a delay in tools
  // context.
  if (PendingCommandCount() == 0) return;
  if (!CommandDelayPassed(*Owner())) return;
  TCommandEntry entry;
  {
    // The front entry is copied under FLock and stays in the queue while it is written. The second
    // empty check is needed because DeleteCommands may have run since the count was taken.
    std::lock_guard<std::mutex> lock(FLock);
    if (FCommands.empty()) return;
    entry = FCommands.front();
  }
  // Set only when an awaited answer blocks the entry. In all other outcomes, a refused command or
  // a failed write included, the entry leaves the queue and is not tried again.
  bool keep = false;
  try {
    TTavro_UsbDevice* target = entry.Target;
    const std::string& bytes = entry.Bytes;
    // A null target marks a disconnect entry. There is no device to ask, so the user id has to
    // come from the entry's bytes, and 0 means that none could be read.
    if (!target) {
      const int id = DisconnectEntryUserId(bytes);
      if (id != 0) {
        SendCommandDisconnect(id);
      } else {
        LogThread(TUsbLogLevel::Error, "TTavro_UsbThread.SendNextCommand: invalid disconnect entry " + bytes);
      }
    } else {
      const std::string command = bytes.size() > 1 ? bytes.substr(1) : std::string();
      // While the target still awaits an answer its next command stays at the front, and so holds
      // back the entries of other users behind it. A login may go out while a login answer is
      // awaited, so a login can be repeated.
      const TTavro_CommandKind awaited = target->GetCmdResponse();
      if (awaited != TTavro_CommandKind::none &&
          !(awaited == TTavro_CommandKind::Login && At(command, 0) == kLogin)) {
        LogInfo(target->GetLogId(),
                "TTavro_UsbThread.SendNextCommand: wait CmdResponse " + CommandKindToStr(awaited));
        keep = true;
      } else {
        // These indexes are one higher than in the tests on command, because bytes still starts
        // with the length byte.
        if (bytes.size() >= 4 && At(bytes, 1) == kTools && At(bytes, 2) == 0x42 && At(bytes, 3) == 0x01) {
          FReadConnectedUsers = true;
          LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SendNextCommand -> ReadConnectedUsers");
        }
        if (command.empty()) {
          LogUser(target, TUsbLogLevel::Error, "TTavro_UsbThread.SendNextCommand: cmd is empty");
        } else {
          const std::string text = TTavro_BaseDevice::CommandToLogText(command);
          const std::string user = target->UserText();
          LogUser(target, TUsbLogLevel::Info,
                  "TTavro_UsbThread.SendNextCommand: " + text + " (" + user + ")");
          const bool stop = IsTools(command, kStop);
          // A user beyond the counter's limit gets only its login and its stop through; anything
          // else is logged and dropped.
          if (target->GetTooManyUsers() && At(command, 0) != kLogin && !stop) {
            LogUser(
                target, TUsbLogLevel::Error,
                "TTavro_UsbThread.SendNextCommand TooManyUsers, Kdo abweisen: " + text + " (" + user + ")");
          } else {
            // Stop and the tools codes 0x74 to 0x77 switch even if the target is already current,
            // a login goes out without a switch, and the rest switch only when needed.
            bool switchFirst;
            const uint8_t c1 = At(command, 1);
            if (stop || (At(command, 0) == kTools && command.size() >= 2 && c1 >= 0x74 && c1 <= 0x77)) {
              switchFirst = true;
            } else if (At(command, 0) == kLogin) {
              switchFirst = false;
            } else {
              std::lock_guard<std::mutex> lock(FLock);
              // A pending switch counts even for the current device: if user 2 is current and a
              // disconnect has just switched the counter to user 5, FCurrentDevice still names
              // user 2, and without the flag its next command would reach user 5.
              switchFirst = FCurrentDevice != target || FUserSwitchPending != 0;
              FUserSwitchPending = 0;
            }
            bool ok = true;
            if (switchFirst) {
              LogUser(target, TUsbLogLevel::Info, "TTavro_UsbThread.SendNextCommand switch to: " + user);
              ok = SwitchToUser(target);
            }
            // After a failed switch the command is not written, since the counter would take it
            // for the user selected before.
            if (ok) SendCommandIntern(target, bytes);
          }
        }
      }
    }
  } catch (const std::exception& e) {
    LogException(FLoggerID.load(), "TTavro_UsbThread.SendNextCommand failed", e);
    // Taken out before the exception goes on, so that the same entry cannot throw again on the
    // next pass.
    EraseCommand(entry.Id);
    throw;
  }
  if (!keep) EraseCommand(entry.Id);
}

bool TTavro_UsbThread::SwitchToUser(TTavro_UsbDevice* target) {
  TTavro_UsbDevice& owner = *Owner();
  // Without multi-user USB there is nothing to switch; true tells the caller to go ahead with its
  // command.
  if (!owner.GetMultiUSB()) return true;
  // The id from GetCFUserID comes first and GetUserID is the fallback. If neither is set, the
  // command goes out without a switch.
  uint8_t id = target->GetCFUserID();
  if (id == TTavro_BaseDevice::NoUserID) id = target->GetUserID();
  if (id == TTavro_BaseDevice::NoUserID) return true;
  // The id becomes part of the command code as id + 0x27, so user 1 gives 0x28. An id outside the
  // range would produce some other tools command.
  if (id < 1 || id > MaxUsers) {
    LogUser(target, TUsbLogLevel::Error,
            fmt::format("TTavro_UsbThread.SwitchToUser: invalid user id {}", id));
    return false;
  }
  owner.WaitSleep(kSwitchPauseMs);
  const bool ok = SendCommandIntern(target, Entry({kTools, static_cast<uint8_t>(id + 0x27)}));
  if (ok) {
    // Recorded only after the write succeeded, because later sends skip the switch when
    // FCurrentDevice matches their target.
    SetCurrentDevice(target);
    owner.WaitSleep(kSwitchPauseMs);
  }
  return ok;
}

// Writes two commands with no target: for user 3 first 02 85 2A, the switch, then 02 85 60, the
// stop. The stop names no user and acts on the one just selected, so it must not follow a failed
// switch.
bool TTavro_UsbThread::SendCommandDisconnect(int userId) {
  LogThread(TUsbLogLevel::Info,
            fmt::format("TTavro_UsbThread.SendCommandDisconnect switch to user {}", userId));
  bool ok = SendCommandIntern(nullptr, Entry({kTools, static_cast<uint8_t>(userId + 0x27)}));
  if (ok) {
    // FCurrentDevice is left as it was, so this flag is what makes the next ordinary command
    // switch back.
    FUserSwitchPending = static_cast<uint8_t>(userId);
    Owner()->WaitSleep(kSwitchPauseMs);
    LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SendCommandDisconnect send stop");
    ok = SendCommandIntern(nullptr, Entry({kTools, kStop}));
  }
  return ok;
}

// ---- writing one entry ----

bool TTavro_UsbThread::SendCommandIntern(TTavro_UsbDevice* target, const std::string& entry) {
  // The entry is written whole, length byte included; the stripped command serves only the log and
  // the bookkeeping.
  const std::string command = entry.size() > 1 ? entry.substr(1) : std::string();
  const std::string text = TTavro_BaseDevice::CommandToLogText(command);
  // The local shared pointer keeps the wrapper alive until the write and the error queries after
  // it are done.
  std::shared_ptr<TTavro_LibUsbDeviceCDC> cdc = Cdc();
  if (!cdc) {
    if (target) target->SetSystemErrorText(0, "Sending command(" + text + ")  failed", "FLibDeviceCDC = nil");
    return false;
  }
  int written = 0;
  const int size = static_cast<int>(entry.size());
  if (!cdc->Write(reinterpret_cast<const uint8_t*>(entry.data()), size, written)) {
    int32_t code = cdc->GetSystemError();
    std::string why;
    // A disconnect has no device to hold the error text, so the same wording is built here for the
    // log and the stream error.
    if (target) {
      target->SetSystemErrorText(static_cast<uint32_t>(code), "Sending command(" + text + ")  failed",
                                 cdc->LastErrorText());
      why = target->GetErrorText();
    } else {
      why = "Sending command(" + text + ")  failed: " + cdc->LastErrorText();
    }
    LogUser(target, TUsbLogLevel::Error, "TTavro_UsbThread: " + why);
    // The device copies the reason when it finds the thread ended.
    if (code == 4 || code == 1) code = 6;
    // Codes 1 and 4 are stored as 6. The error has to be in place before the thread is ended,
    // since it is read after that.
    SetStreamError(code, why);
    TerminateWithBanner();
    return false;
  }
  // The write itself succeeded but took too few bytes, for instance 3 of 5. The counter then holds
  // part of a command, so the thread ends with code 110 instead of sending the rest.
  if (written < size) {
    const std::string why =
        fmt::format("Sending command Timeout, requested={}, written={}, data={}", size, written, text);
    SetEnded(110, why, true);
    LogUser(target, TUsbLogLevel::Error, "TTavro_UsbThread: " + why);
    TerminateWithBanner();
    return false;
  }
  // Reached only when the whole entry was written; flags and delays must not be set for a command
  // that did not go out.
  AfterCommandWritten(target, command, text);
  return true;
}

void TTavro_UsbThread::AfterCommandWritten(TTavro_UsbDevice* target, const std::string& command,
                                           const std::string& text) {
  LogUser(target, TUsbLogLevel::Info, "{" + text + "}");
  LogStream(TUsbLogLevel::Info, "{" + text + "}");
  if (target && target->GetLogId() >= 0 && target->GetLogId() != FLoggerID.load())
    LogInfo(target->GetLogId() + 1, "{" + text + "}");
  // With no command byte there is nothing to classify, and delays and expected answers stay as
  // they are.
  if (command.empty()) return;

  TTavro_UsbDevice& owner = *Owner();
  const bool esp = owner.GetPeerType() == TTavro_PeerType::ESP;
  const uint8_t c = At(command, 0);
  const uint8_t c1 = At(command, 1);
  const bool tools = c == kTools && command.size() >= 2;

  // A command that restarts the data transfer: what the counter sends before
  // it cleared its buffer is stale.
  const bool restarts = (c & 0x80) != 0 && c != kTools && !(c >= 0xBC && c <= 0xBF);
  // The test accepts first bytes with the top bit set, except 0x85 and 0xBC to 0xBF: 0x8A restarts
  // the transfer, while 0x0A, 0x85 and the login 0xBE do not.
  if (restarts && target) {
    if (target->GetTooManyUsers()) {
      LogUser(target, TUsbLogLevel::Info,
              "TTavro_UsbThread.SendCommandIntern: TooManyUsers -> Do not ignore data");
    } else {
      // The range check guards the index into the per-user flags. The receive buffer is cleared
      // even when the user has no valid id yet.
      const uint8_t n = target->GetCFUserID();
      if (n >= 1 && n <= MaxUsers) {
        FIgnoreDataUntilStreamInterrupted[n] = true;
        LogUser(target, TUsbLogLevel::Info,
                fmt::format("TTavro_UsbThread.SendCommandIntern: IgnoreDataUntilStreamInterrupted[{}]", n));
      }
      target->ReceiveBuffer().Clear();
    }
  }

  if (tools && (c1 == 0x50 || c1 == 0x51)) {
    LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SendCommandIntern ResetCmdSent");
    owner.SetResetCmdSet();
  }
  if (tools && (c1 == kStop || c1 == 0x50 || c1 == 0x51)) {
    if (target) {
      LogUser(target, TUsbLogLevel::Info,
              "TTavro_UsbThread.SendCommandIntern: Stop/Reset gesendet (" + target->UserText() + ")");
      // The stop is noted at the device it was sent for; the thread's own flag follows only if
      // that device is the owner. A stop without a target, as in a disconnect, marks nobody.
      target->SetStopSent(true);
      if (target == &owner) FStopSent = true;
    } else {
      LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SendCommandIntern: Stop/Reset gesendet (target = nil)");
    }
  } else if (tools && ((!esp && c1 == 0x30) || (esp && c1 == 0x32))) {
    // Here the flag is set whoever the target is: code 0x30 when the peer is not an ESP, 0x32 when
    // it is.
    FStopSent = true;
  }

  // Configuration commands protect the counter's flash and NVS.
  if (!esp && ((tools && (c1 == 0x23 || c1 == 0x43)) || c == 0x02 || c == 0x03)) {
    LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SendCommandIntern: FRAM access -> delay next command");
    // The first matching branch sets the delay, and CommandDelayPassed then holds the next command
    // with it. For a peer other than ESP a command that matches no branch leaves the delay
    // unchanged.
    owner.SetDelayNextCmdMs(20);
  } else if (tools && c1 == 0x25) {
    LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SendCommandIntern: NVS access -> delay next command");
    owner.SetDelayNextCmdMs(30);
  } else if (esp && tools && c1 == 0x32) {
    LogThread(TUsbLogLevel::Info,
              "TTavro_UsbThread.SendCommandIntern: switch partition -> delay next command");
    // Has to be tested before the general ESP branch, which would also match and set only 5.
    owner.SetDelayNextCmdMs(50);
  } else if (esp && !(tools && c1 >= 0x38 && c1 <= 0x3F)) {
    LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SendCommandIntern: ESP -> delay next command");
    // Applies to ESP commands not caught above, except tools codes 0x38 to 0x3F: 85 3A sets no
    // delay, 85 40 sets 5.
    owner.SetDelayNextCmdMs(5);
  }

  if (c == 0x04 && c1 == 0x73) {
    FRepeatAddrTick = GetTickMs();
    LogThread(TUsbLogLevel::Info, "TTavro_UsbThread.SendCommandIntern: ESP repeat addr -> start timeout");
  }

  if (ExpectsToolsData(command)) {
    TTavro_UsbDevice* toolsTarget;
    {
      // The current device takes precedence over the command's target. The pointer is copied under
      // the lock so that the log line below can use it after the lock is released.
      std::lock_guard<std::mutex> lock(FLock);
      FToolsTarget = FCurrentDevice ? FCurrentDevice : target;
      toolsTarget = FToolsTarget;
    }
    LogThread(TUsbLogLevel::Info,
              fmt::format("TTavro_UsbThread.SendCommandIntern: ToolsData expected, userid={}",
                          toolsTarget ? toolsTarget->GetCFUserID() : TTavro_BaseDevice::NoUserID));
  }

  // The peer type is asked of the target here, not of the owner as above. The answer noted by
  // SetExpectedAnswer is what holds this target's next command in SendNextCommand.
  if (target) {
    target->SetLastCommand(command);
    if (target->GetPeerType() == TTavro_PeerType::ESP) SetExpectedAnswer(*target, command);
  }
}

void TTavro_UsbThread::SetExpectedAnswer(TTavro_UsbDevice& target, const std::string& command) {
  if (TTavro_BaseDevice::Is7020Cmd(command)) {
    // The top bit is masked off, so 0x0A and 0x8A both wait for PhaseReset.
    const uint8_t c = At(command, 0) & 0x7F;
    // Starts from the answer already awaited, so a code outside the ranges below leaves it
    // unchanged.
    TTavro_CommandKind kind = target.GetCmdResponse();
    if (c == 0x0A) {
      kind = TTavro_CommandKind::PhaseReset;
    } else if (c >= 0x20 && c <= 0x2F) {
      kind = TTavro_CommandKind::interval;
    } else if (c >= 0x40 && c <= 0x4F) {
      kind = TTavro_CommandKind::mode;
    } else if (c >= 0x50 && c <= 0x5F) {
      const uint16_t header = target.GetQMJReportHeader();
      // With both bits of 0x30 set in the report header no answer is awaited: 0x0130 skips the
      // wait, 0x0110 does not. 0xFFFF has both bits too but is excluded, so the wait is set.
      if (header != 0xFFFF && (header & 0x30) == 0x30) {
        LogUser(
            &target, TUsbLogLevel::Info,
            fmt::format("TTavro_UsbThread.SendCommandIntern: Header={:04X} invalid scrambler cmd -> no wait "
                        "CmdResponse",
                        header));
      } else {
        kind = TTavro_CommandKind::scrambler;
      }
    }
    target.SetCmdResponse(kind);
  } else if (TTavro_BaseDevice::IsChannelCmd(command)) {
    target.SetCmdResponse(TTavro_CommandKind::channel);
    LogUser(&target, TUsbLogLevel::Info,
            "TTavro_UsbThread.SendCommandIntern: IsChannelCmd -> wait CmdResponse=" +
                CommandKindToStr(TTavro_CommandKind::channel));
  } else if (TTavro_BaseDevice::IsReadNVSCmd(command)) {
    target.SetCmdResponse(TTavro_CommandKind::readNVS);
    LogUser(&target, TUsbLogLevel::Info,
            "TTavro_UsbThread.SendCommandIntern: IsReadNVSCmd -> wait CmdResponse=" +
                CommandKindToStr(TTavro_CommandKind::readNVS));
  }
}

}  // namespace zrv
