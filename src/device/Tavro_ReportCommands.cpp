// Report device: the command list and the command step of the live
// transports. A command leaves only through a command step (or at once on a
// device that takes commands directly), never while the device delays the
// next command or awaits an answer; every awaited answer has a bounded wait.
#include <fmt/format.h>

#include <exception>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_CommandMask.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"

namespace zrv {

namespace {

// The version command, with or without bit 7.
bool IsVersionCommand(const std::string& cmd) {
  // The length test keeps longer commands that merely begin with one of these bytes from matching.
  // The casts matter where char is signed, since 0x81 would then be read as -127 and never equal
  // the constant.
  return cmd.size() == 1 && (static_cast<uint8_t>(cmd[0]) == 0x01 || static_cast<uint8_t>(cmd[0]) == 0x81);
}

// A read-NVS command somewhere in cmd (0x85 'E' or 0x85 'G').
bool ContainsReadNVS(const std::string& cmd) {
  // The literals are split because a hex escape takes in every hex digit that follows it, so 0x85
  // and 'E' written in one piece would become a single escape.
  return cmd.find(
             "\x85"
             "E") != std::string::npos ||
         cmd.find(
             "\x85"
             "G") != std::string::npos;
}

// Transports that log their own command bytes to the stream log.
bool LogsOwnCommands(uint8_t connection, TTavro_PeerType peer) {
  return connection == Tavro_CDC || connection == Tavro_Remote || connection == Tavro_CAN_Redir ||
         connection == Tavro_Simul || (connection == Tavro_Serial && peer == TTavro_PeerType::ESP);
}

}  // namespace

// ---------------------------------------------------------------------------
// The command list

void TTavro_ReportDevice::AppendCommand(const std::string& cmd) {
  std::lock_guard lock(FCmdLock);
  FCmdList.push_back(cmd);
  // The count is stored while FCmdLock is still held, so it cannot fall behind a change made by
  // another thread.
  FCmdCount.store(FCmdList.size());
}

// The list must not be empty, because pop_front on an empty deque is undefined; PopCommand tests
// this under the same lock.
void TTavro_ReportDevice::PopFrontCmdLocked() {
  FCmdList.pop_front();
  FCmdCount.store(FCmdList.size());
}

// On an empty list cmd stays unchanged. The text is moved out before the entry is removed, as the
// reference from front() ends with the pop.
bool TTavro_ReportDevice::PopCommand(std::string& cmd) {
  std::lock_guard lock(FCmdLock);
  if (FCmdList.empty()) return false;
  cmd = std::move(FCmdList.front());
  PopFrontCmdLocked();
  return true;
}

// Without FSendLock the answer can be out of date at once. SendCommand asks while holding that
// lock, so no command step can pop an entry between its test and its write.
bool TTavro_ReportDevice::CmdListEmpty() const {
  return FCmdCount.load() == 0;
}

int32_t TTavro_ReportDevice::PendingCmdsCount() const {
  // The two counts are read one after the other, so the sum is not a snapshot of a single moment.
  return static_cast<int32_t>(FCmdCount.load()) + FDevice->GetPendingCmdsCount();
}

// ---------------------------------------------------------------------------
// SendCommand

Tavro_Result TTavro_ReportDevice::SendCommand(const std::string& Cmd) {
  try {
    Tavro_Result result = Tavro_No_Err;
    const std::string text = CommandToMaskedHex(Cmd);
    // An empty command is refused before anything is locked or queued, so a command step never
    // gets one from here.
    if (Cmd.empty()) {
      LogError(LogId, Name + ".SendCommand: empty command ignored");
      return Tavro_CmdIgnored;
    }
    // Held from the flag tests to the write or append. CommandStep takes the same lock, so the
    // flags tested here cannot be overtaken by a step that pops or writes.
    std::lock_guard send(FSendLock);
    int32_t delay = FDevice->GetDelayNextCmdMs();
    const bool esp = FDevice->GetPeerType() == TTavro_PeerType::ESP;
    // On an ESP peer that awaits no answer, a delay of exactly 1 is cancelled here, so the command
    // is judged by the remaining tests. Any other delay, say 5, stays and sends the command to the
    // list.
    if (delay == 1 && esp && FDevice->GetCmdResponse() == TTavro_CommandKind::none) {
      FDevice->SetDelayNextCmdMs(0);
      delay = 0;
    }
    const TTavro_CommandKind awaited = FDevice->GetCmdResponse();
    if (delay != 0) {
      LogInfo(LogId, fmt::format("{}.SendCommand: delay cmd for {} -> add to CmdList={}", Name, delay, text));
      AppendCommand(Cmd);
    } else if (!ReadReportNext.load()) {
      LogInfo(LogId, Name + ".SendCommand: Command is running -> add to CmdList=" + text);
      AppendCommand(Cmd);
    } else if (awaited != TTavro_CommandKind::none) {
      LogInfo(LogId, Name + ".SendCommand: Wait CmdResponse " + CommandKindToStr(awaited) +
                         " -> add to CmdList=" + text);
      AppendCommand(Cmd);
    } else if (FDevice->GetDirectCommands() && CmdListEmpty()) {
      // Direct writing requires an empty list; otherwise the new command would overtake those
      // queued earlier.
      LogInfo(LogId, Name + ".SendCommand: " + text);
      if (!FDevice->DeviceWrite(Cmd)) {
        std::string errorText;
        result = CheckDeviceError(errorText);
        if (result == Tavro_No_Err) {
          // A refused write is a failure even when the device kept no error.
          result = Tavro_WriteError;
          errorText = "DeviceWrite failed";
        }
        LogError(LogId,
                 Name + ".SendCommand: " + text + " failed(" + TavroResultToStr(result) + ")=" + errorText);
      }
    } else {
      AppendCommand(Cmd);
      LogInfo(LogId, Name + ".SendCommand: add to CmdList=" + text);
    }
    // Applies to a queued command as well as a written one. A failed direct write leaves
    // VersionReceived as it was.
    if (result == Tavro_No_Err && IsVersionCommand(Cmd)) {
      LogInfo(LogId, Name + ".SendCommand: version command");
      VersionReceived.store(false);
    }
    return result;
  } catch (const std::exception& e) {
    LogException(LogId, Name + ".SendCommand failed", e);
    throw;
  }
}

// ---------------------------------------------------------------------------
// The command step

TTavro_ReportDevice::TStepResult TTavro_ReportDevice::WriteCommand(const char* P, const std::string& cmd) {
  // Runs under the FSendLock taken by CommandStep. A command that fails here is not put back on
  // the list; the caller learns of it through the returned code and text.
  TStepResult result;
  const std::string text = CommandToMaskedHex(cmd);
  if (FDevice->DeviceWrite(cmd)) {
    if (!LogsOwnCommands(FDevice->GetConnectionType(), FDevice->GetPeerType())) {
      LogInfo(LogId, "{" + text + "}");
      // The line is repeated in the log numbered one higher, for example 5 when LogId is 4. A
      // negative LogId gets no second line.
      if (LogId >= 0) LogInfo(LogId + 1, "{" + text + "}");
    }
    return result;
  }
  result.Code = CheckDeviceError(result.Text);
  if (result.Code == Tavro_No_Err) {
    // A refused write is a failure even when the device kept no error.
    result.Code = Tavro_WriteError;
    result.Text = "DeviceWrite failed";
  }
  LogError(LogId, Name + P + ": " + text + " failed(" + TavroResultToStr(result.Code) + ")=" + result.Text);
  return result;
}

// Makes at most one write per call, either a repeat or the next queued command. A delay is tested
// first, then an awaited answer, and the list is touched when neither holds.
TTavro_ReportDevice::TStepResult TTavro_ReportDevice::CommandStep(const char* P, uint64_t nvsLimitMs) {
  TStepResult result;
  std::lock_guard send(FSendLock);
  const int32_t delay = FDevice->GetDelayNextCmdMs();
  const TTavro_CommandKind awaited = FDevice->GetCmdResponse();
  std::string cmd;
  if (delay != 0) {
    LogInfo(LogId, fmt::format("{}{}: delay cmd for {}", Name, P, delay));
  } else if (awaited != TTavro_CommandKind::none) {
    LogInfo(LogId, Name + P + ": Wait CmdResponse " + CommandKindToStr(awaited));
    const bool nvs = awaited == TTavro_CommandKind::readNVS;
    // The comparison is strict: with a limit of 500 ms, a wait of 500 goes on and one of 501 is
    // treated as missing.
    if (TicksSince(FDevice->GetLastCommandTick()) > (nvs ? nvsLimitMs : kAnswerTimeoutMs)) {
      const std::string last = FDevice->GetLastCommand();
      const std::string lastText = CommandToMaskedHex(last);
      if (!nvs) {
        LogError(LogId, Name + P + " " + CommandKindToStr(awaited) + " missing, last command=" + lastText +
                            " -> ignore");
        // This ends the wait but writes nothing; the next queued command is taken by a later step.
        FDevice->SetCmdResponse(TTavro_CommandKind::none);
      } else {
        LogError(LogId, Name + P + " NVS missing, last command=" + lastText);
        // The last command is checked before it is repeated, because another command may have been
        // written since and must not be sent twice.
        if (!ContainsReadNVS(last)) {
          LogError(LogId, Name + P + " invalid last command -> ignore");
          FDevice->SetCmdResponse(TTavro_CommandKind::none);
        } else if (FNVSRepeats >= kNVSRepeatLimit) {
          LogError(LogId, fmt::format("{}{} no answer after {} repeats -> ignore", Name, P, FNVSRepeats));
          FNVSRepeats = 0;
          FDevice->SetCmdResponse(TTavro_CommandKind::none);
        } else {
          // The counter goes 1, 2, 3 over the repeats and the next timeout gives up, so a command
          // is written at most four times, the first write included.
          ++FNVSRepeats;
          LogInfo(LogId, Name + P + " repeat last command");
          result = WriteCommand(P, last);
        }
      }
    }
  } else if (PopCommand(cmd)) {
    // A fresh command gets its full number of repeats, whatever the previous one used up.
    FNVSRepeats = 0;
    LogInfo(LogId, Name + P + ": cmd=" + CommandToMaskedHex(cmd));
    result = WriteCommand(P, cmd);
  }
  // Set after every branch, including a delay or a failed write, so that the parsers go back to
  // reading. Otherwise an awaited answer could not be received.
  ReadReportNext.store(true);
  return result;
}

Tavro_Result TTavro_ReportDevice::BaseProcessCommand(std::string& S) {
  S.clear();
  // S carries text when the step failed and is empty otherwise, so a plain command step looks like
  // "nothing yet" to the text path.
  TStepResult result = CommandStep(".BaseProcessCommand", kNVSAnswerTextMs);
  S = std::move(result.Text);
  return result.Code;
}

void TTavro_ReportDevice::BaseProcessCommandStruct(TTavro_ReportStruct& R) {
  // Cleared first, so that a step without an error hands back an empty record instead of the
  // previous contents.
  R.Clear();
  TStepResult result = CommandStep(".BaseProcessCommandStruct", kNVSAnswerRecordMs);
  if (result.Code != Tavro_No_Err) R.SetError(result.Code, result.Text);
}

}  // namespace zrv
