// Reading from the network-module device on the report thread: the receive
// time-out (10 s without data on the monotonic clock), the recovery it
// starts (a TRYBABY probe on a worker, then, when needed, a close and
// reopen), and the daily reconnect of Coldfire modules.
//
// Recovery is a sequence of receive checks 10 s apart: the first starts the
// probe; an "ok" waits once more; a second "ok" without data, or a reply
// that says the module lost the connection, closes and reopens; a busy,
// silent, closed or unreachable module is counted as an interruption and
// waited for. Data arriving at any time end it.
#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"
#include "transport_net/Tavro_NetworkDevice.h"

namespace zrv {

namespace {

// TRYBABY outcomes after which the module may still deliver: wait.
bool TryErrorMeansWait(Tavro_Result code) {
  // A failed probe with any other code does not wait: it falls through to the close and reopen in
  // RecoverFromTCPError.
  return code == Tavro_Err_ConnectFailed || code == Tavro_Err_RequestTimeout ||
         code == Tavro_Err_RequestFailed || code == Tavro_Err_RepeatRequest || code == Tavro_Err_PingFailed;
}

}  // namespace

// The limit itself still counts as in time: at 10 s, 10000 ms without data gives false and 10001
// ms gives true.
bool TTavro_NetworkDevice::ReceiveTimeExceeded() {
  const int64_t last = FLastDataTimeMs.load();
  if (last == kNoDataTime) return false;
  if (GetClock().MonotonicMs() - last <= kReceiveTimeoutMs) return false;
  // Bytes received but not yet consumed mean the module did deliver and the reader is behind, so
  // this case is logged without starting a recovery.
  const int64_t unprocessed = FUnprocessedBytes.load();
  if (unprocessed > 0) {
    LogError(FLogId, fmt::format("NetworkDevice: ReceiveTimeExceeded BUT unprocessedBytes={}", unprocessed));
    return false;
  }
  LogError(FLogId, "NetworkDevice: ReceiveTimeExceeded");
  return true;
}

// The result tells the caller whether a second read is worthwhile. It is true only with blocking
// I/O after WaitReceiveEvent reported data; after a time-out it is false even when the recovery
// succeeded, so the caller returns empty this time.
bool TTavro_NetworkDevice::NothingRead(const char* operation) {
  if (GetContextTool()) {
    if (operation != nullptr)
      LogInfo(FLogId, std::string("NetworkDevice.") + operation + ": ToolsModus nichts gelesen");
    return false;
  }
  if (ReceiveTimeExceeded()) {
    // With a received-seconds value of zero there is no stream to restore, so the fault is
    // reported and the connection stays as it is. The last data time is not moved here, so the
    // next empty read reports it again.
    if (GetReceivedSec() != 0) {
      RecoverFromTCPError();
    } else {
      const std::string text =
          "NetworkDevice does not send measurement data: Please check measurement hardware!";
      SetError(Tavro_HardwareFault, text);
      LogError(FLogId, text + " -> no recover");
    }
    return false;
  }
  return GetBlockingIO() && WaitReceiveEvent();
}

void TTavro_NetworkDevice::ResetInterruption() {
  // The early return keeps ClearError away from ordinary reads; otherwise every successful read
  // would wipe errors that have nothing to do with an interruption.
  if (FInterruptionCount.load() == 0) return;
  LogInfo(FLogId, "### NetworkDevice: Fehler Empfangsunterbrechung zurücksetzen ###");
  FInterruptionCount.store(0);
  ClearError();
}

std::string TTavro_NetworkDevice::DeviceRead(uint8_t count) {
  std::string data;
  if (count == 0) return data;
  ReceiveBuffer().ReadAnsiString(data, count);
  if (data.empty() && NothingRead("DeviceRead")) ReceiveBuffer().ReadAnsiString(data, count);
  if (!data.empty()) ResetInterruption();
  // This runs after the read, so bytes already taken are still returned when the reconnect closes
  // the port. It also runs after an empty read, but not for a count of 0.
  CheckReconnect();
  return data;
}

// Peeking leaves the interruption count alone, because the bytes stay in the buffer;
// ConfirmPeekedData resets it once they are really consumed.
std::string TTavro_NetworkDevice::PeekData(uint32_t count) {
  std::string data;
  if (count == 0) return data;
  ReceiveBuffer().PeekAnsiString(data, count);
  if (data.empty() && NothingRead(nullptr)) ReceiveBuffer().PeekAnsiString(data, count);
  return data;
}

bool TTavro_NetworkDevice::PeekChar(uint8_t& ch) {
  if (ReceiveBuffer().PeekChar(ch)) return true;
  return NothingRead(nullptr) && ReceiveBuffer().PeekChar(ch);
}

bool TTavro_NetworkDevice::ConfirmPeekedData(uint32_t count) {
  const bool ok = TTavro_BaseDevice::ConfirmPeekedData(count);
  if (ok) ResetInterruption();
  return ok;
}

std::string TTavro_NetworkDevice::ToolsRead(uint8_t count) {
  const int32_t flash = GetFlashReadState();
  if (flash == 1 || flash == 2) {
    LogInfo(FLogId, "NetworkDevice.ToolsRead -> ReadFlash");
    ReadFlash();
  }
  return TTavro_BaseDevice::ToolsRead(count);
}

void TTavro_NetworkDevice::CheckReconnect() {
  if (GetPeerType() == TTavro_PeerType::ESP) return;
  const uint64_t opened = FOpenTick.load();
  // An open tick of 0 switches the daily check off; a failed reopen below stores 0 for that
  // reason.
  if (opened == 0 || TicksSince(opened) <= kDailyReconnectMs) return;
  LogInfo(FLogId, FLogPrefix + "CheckReconnect: more than one day elapsed");
  if (!ClosePort()) {
    LogError(FLogId, FLogPrefix + "CheckReconnect: close failed");
    // Not again on every read: the next try is a day later.
    FOpenTick.store(GetTickMs());
    return;
  }
  // The flag is set before OpenPort so that it already holds while the port opens, and it is taken
  // back if the open fails.
  FAfterRequestedReconnect.store(true);
  std::string error;
  if (!OpenPort(error)) {
    LogError(FLogId, FLogPrefix + "CheckReconnect: open failed " + error);
    FAfterRequestedReconnect.store(false);
    FOpenTick.store(0);
  }
}

// Each call performs one step and returns, and the next receive time-out continues from FTry,
// FErrorFlags and FInterruptionCount. In FErrorFlags, 0x02 marks a recovery under way and 0x04 a
// probe already answered with ok. True means waiting or reopened; false means the reopen failed.
bool TTavro_NetworkDevice::RecoverFromTCPError() {
  if (GetContextTool()) return true;
  bool reopen = false;
  if (GetResetCmdSent()) {
    SetError(Tavro_Err_DeviceResetted, "Device Resetted");
    // After a reset command the first call only sets 0x02 and returns. Any later call finds a flag
    // set and goes straight to the reopen, without a probe.
    if (FErrorFlags.load() == 0) {
      FErrorFlags.fetch_or(0x02);
      LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError device resetted");
      return true;
    }
    reopen = true;
  }
  if (!reopen) {
    // fetch_or returns the old value, so 0x02 is added once more to log the new one.
    const uint8_t flags = FErrorFlags.fetch_or(0x02) | 0x02;
    LogInfo(FLogId, fmt::format("{}.RecoverFromTCPError FErrorFlags={:02X} #####", FLogPrefix, flags));
    if (!DataConnection()) {
      LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError connection for measurement data already closed");
      reopen = true;
    }
  }
  if (!reopen) {
    const TTavro_TryOutcome tryOutcome = GetTryOutcome();
    switch (tryOutcome.State) {
      case 0:
        // The general text is set only for a fresh interruption; with a count above 0 the numbered
        // message from an earlier round stays visible.
        if (FInterruptionCount.load() == 0) {
          SetError(Tavro_Err_DataTransferInterrupted,
                   "Network device: Data transfer interrupted. Please wait...");
          LogInfo(FLogId,
                  FLogPrefix +
                      ".RecoverFromTCPError Peer antwortet nicht (Tavro_Err_DataTransferInterrupted) -> "
                      "1. TRY-Request ausführen");
        }
        StartTestDataConnected();
        // Restarting the time-out gives the probe a full period before its outcome is looked at.
        FLastDataTimeMs.store(GetClock().MonotonicMs());
        LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError END #####");
        return true;
      case 1:
        FLastDataTimeMs.store(GetClock().MonotonicMs());
        LogInfo(FLogId, "##### RecoverFromTCPError END, TryIsRunning #####");
        return true;
      default:
        break;
    }
    // A finished probe goes back to state 0, so the next check starts a new one; the copy in
    // tryOutcome still holds this result.
    ResetTryState();
    if (tryOutcome.Result) {
      // With steady silence, check 1 starts a probe, check 2 sees ok and sets 0x04, check 3 starts
      // another probe, and check 4 sees ok with 0x04 set and closes, about 40 s after the last
      // data.
      if ((FErrorFlags.load() & 0x04) == 0) {
        FErrorFlags.fetch_or(0x04);
        FInterruptionCount.store(0);
        FLastDataTimeMs.store(GetClock().MonotonicMs());
        ClearError();
        LogInfo(FLogId, "##### RecoverFromTCPError END, Verbindung besteht noch #####");
        return true;
      }
      LogInfo(FLogId,
              fmt::format("{}.RecoverFromTCPError FErrorFlags={:02X} TRY-Request antwortet ok, aber kein "
                          "Empfang -> ClosePort",
                          FLogPrefix, FErrorFlags.load()));
      if (!ServerActive()) {
        LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError Server=nil -> force close");
        SetForcedClose(true);
      }
      ClosePort();
      reopen = true;
    } else if (TryErrorMeansWait(tryOutcome.Code)) {
      // Clearing 0x04 makes the next ok count as a first one again, with its extra wait.
      FErrorFlags.fetch_and(static_cast<uint8_t>(~0x04));
      // Data may have arrived since NothingRead made the same check, so it is repeated before an
      // interruption is counted.
      if (ReceiveTimeExceeded()) {
        const int32_t count = FInterruptionCount.fetch_add(1) + 1;
        // Counts 1 to 3 ask for patience, from 4 on the text asks for a check. Each count takes
        // two checks, one to start the probe and one to evaluate it.
        const std::string text = fmt::format("Network device: Data transfer interrupted ({}). ", count) +
                                 (count >= 4 ? "Please check device and network." : "Please wait...");
        SetError(tryOutcome.Code, text);
        const std::string name = TavroResultToStr(tryOutcome.Code);
        LogInfo(FLogId,
                fmt::format("### Peer antwortet nicht ({}) -> weiter warten, ErrorCode={} ###", count, name));
        FLastDataTimeMs.store(GetClock().MonotonicMs());
        LogError(FLogId, "(" + name + ") " + text);
        LogInfo(FLogId, "##### RecoverFromTCPError END #####");
        return true;
      }
      FInterruptionCount.store(0);
      ClearError();
      LogInfo(FLogId, "##### RecoverFromTCPError END, Messdaten empfangen #####");
      return true;
    } else {
      LogInfo(FLogId, "##### RecoverFromTCPError TRY-Request failed -> CF lost connection");
      FErrorFlags.fetch_and(static_cast<uint8_t>(~0x04));
      reopen = true;
    }
  }

  // Close and reopen.
  LogError(FLogId, FLogPrefix + ".RecoverFromTCPError connection lost");
  ResetTryState();
  if (const TcpConnectionPtr c = DataConnection(); c && c->Connected()) {
    LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError: Disconnect DeviceDataConnection ####");
    // Set before the shutdown, so that the loss of the connection already reads as expected when
    // it is noticed.
    FClosing.store(true);
    c->Shutdown();
    if (c->Connected())
      LogError(FLogId, FLogPrefix + ".RecoverFromTCPError.DeviceDataConnection NOT disconnected");
    else
      LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError.DeviceDataConnection disconnected");
  }
  {
    // The command client is closed after every request; one that still
    // stands belongs to a request in flight, which closes it itself.
    std::unique_lock lock(FCommandLock, std::try_to_lock);
    if (lock.owns_lock() && FCommandClient && FCommandClient->Connected()) {
      LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError: Disconnect DeviceManagementConnection ####");
      FCommandClient.reset();
    }
  }
  LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError: Close Device ");
  ClosePort();
  // A close that could not reach the module leaves the port marked open on
  // no link; the reopen starts from closed.
  SetPortOpened(false);
  // A resetting module needs time before it accepts a connection: 3000 ms for ESP, 1000 ms
  // otherwise. Clearing the flag afterwards lets a later silence go through the normal probe.
  if (GetResetCmdSent()) {
    LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError after reset wait before re-Open");
    GetClock().SleepMs(GetPeerType() == TTavro_PeerType::ESP ? 3000 : 1000);
    LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError clear ResetCmdSent");
    SetResetCmdSent(false);
  }
  FInterruptionCount.store(0);
  // DISCONN and TRYBABY name this slot first, see UserCharForDisconnect, so it is saved before the
  // reopen can bring a different one.
  FPreviousUserID.store(GetCFUserID());
  bool ok = false;
  // Only Tavro_Err_RepeatRequest leads to another attempt, four in all; any other error keeps its
  // code, gets the connection-lost text and ends the loop.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError -> OpenPort");
    std::string error;
    ok = OpenPort(error);
    if (ok) {
      LogInfo(FLogId, "##### RecoverFromTCPError: reopened  #####################");
      LogInfo(FLogId, "### Open Device ");
      ClearError();
      FAfterReconnect.store(true);
      break;
    }
    if (GetErrorCode() == Tavro_Err_RepeatRequest) {
      LogInfo(FLogId, "#### RecoverFromTCPError: retry reopen");
      continue;
    }
    SetError(GetErrorCode(), "Network device lost, connection closed!");
    break;
  }
  LogInfo(FLogId, "(" + TavroResultToStr(GetErrorCode()) + ") " + GetErrorText());
  LogInfo(FLogId, FLogPrefix + ".RecoverFromTCPError END #####");
  return ok;
}

}  // namespace zrv
