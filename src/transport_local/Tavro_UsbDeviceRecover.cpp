// The USB device object watching its CDC thread, and the recovery that
// closes, reopens and restarts the data transfer when the stream stops.
#include <fmt/format.h>

#include <cstdint>

#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThreadList.h"

namespace zrv {
namespace {

const char* const kInterruptedText = "UsbDevice: Data transfer interrupted. Please wait...";
const char* const kResettedText = "Device resetted!";
const char* const kNoDataText =
    "UsbDevice does not send measurement data: Please check measurement hardware!";
const char* const kRestartedText = "Data lost! Data transfer restarted";

// The string is built from the byte range, so its length is the number of bytes and a zero byte
// counts too: Cmd({0xBE, 0}) has length 2.
std::string Cmd(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// ---- watching the thread ----

bool TTavro_UsbDevice::CDCCheckThreadEnd() {
  // Holds its own reference, so the thread object outlives SetCdcThread(nullptr) below. The result
  // is true when there is no thread, when it has ended, or when a reconnection timed out; a thread
  // that is running normally gives false.
  auto thread = GetCdcThread();
  bool result = false;
  if (!thread) {
    LogInfo(GetLogId(), "TTavro_UsbDevice.CDCCheckThreadEnd: Thread=nil");
    // This is the retry path: a recovery that found the device gone leaves FRecoverNeeded set and
    // no stream running, and the next check with no thread tries again.
    if (FRecoverNeeded) RecoverFromUSBError();
    result = true;
  } else if (thread->Terminated()) {
    LogInfo(GetLogId(), "TTavro_UsbDevice.CDCCheckThreadEnd: Thread terminated");
    // The end that ClosePort or the recovery asked for is no failure. Of the
    // others, a counter that stopped sending (110 without a short write) is
    // an interruption like any other, not a write error.
    const bool expectedEnd = FClosing || FRecoverIsRunning;
    // LastError waits for a terminated thread to stop before it reads the code, so the tests below
    // work on the final reason.
    const int32_t error = thread->LastError();
    const bool timeout = error == 110;
    bool noData = false;
    if (!expectedEnd) {
      // EndedByWriteTimeout tells a failed write from a counter that went quiet, as both end with
      // 110. The write error set here also keeps the last branch below from starting a recovery.
      if (timeout && thread->EndedByWriteTimeout()) {
        SetError(Tavro_WriteError, "Writing to USB device failed: timeout");
      } else {
        // True when not one second of data has arrived and neither the context tool, a sent reset
        // nor GPL accounts for that. It leads to a hardware error without recovery, whereas a
        // stream that had delivered data goes on to be recovered.
        noData = !(GetContextTool() || GetResetCmdSent() || GetIsGPL()) && GetReceivedSec() == 0;
      }
      // These last commands have to go out before CloseUSB and SetCdcThread(nullptr) below take
      // the connection away.
      if (timeout) {
        if (FisReconnected && GetPeerType() == TTavro_PeerType::ESP) {
          LogError(GetLogId(),
                   "TTavro_UsbDevice.CDCCheckThreadEnd: after timeout ESP reconnect failed -> reset device");
          DeviceWrite(Cmd({0x85, 0x50}));
          thread->SetDeviceResetted();
        } else {
          LogInfo(GetLogId(), "TTavro_UsbDevice.CDCCheckThreadEnd: after timeout -> send stop cmd");
          thread->DeleteCommands(*this);
          if (!SendStopCmd()) {
            LogError(GetLogId(), "TTavro_UsbDevice.CDCCheckThreadEnd: SendStopCmd failed " + GetErrorText());
          }
        }
      }
    }
    // The owner closes the connection and takes the thread off the list; another user just drops
    // its pointer. FSlave remembers which it was, because the recovery closes and reopens for an
    // owner but joins through CheckThread for a slave.
    if (thread->Owner() == this) {
      // A failing close is recorded as system error 574 and the clean-up goes on, so the ended
      // thread still leaves the list.
      try {
        thread->CloseUSB();
      } catch (const std::exception& e) {
        LogException(GetLogId(), "TTavro_UsbDevice.CDCCheckThreadEnd CloseUSB failed", e);
        SetSystemError(574, e.what());
      }
      LogInfo(GetLogId(), "TTavro_UsbDevice.CDCCheckThreadEnd Free CDC Thread");
      UsbThreadList().Remove(thread);
      SetCdcThread(nullptr);
      FSlave = false;
    } else {
      LogInfo(GetLogId(), "TTavro_UsbDevice.CDCCheckThreadEnd: SLAVE no close");
      SetCdcThread(nullptr);
      FSlave = true;
    }
    // Releases the local reference before the recovery below. If it is the last one, the thread
    // object is destroyed here rather than living on through the reopen.
    thread.reset();
    result = true;
    if (expectedEnd) {
      // nothing to report
    } else if (FTooManyUsers) {
      LogInfo(GetLogId(),
              "TTavro_UsbDevice.CDCCheckThreadEnd: UsbDevice reports too many users -> no recover");
    } else if (noData) {
      SetError(Tavro_HardwareFault, kNoDataText);
      LogError(GetLogId(),
               std::string("TTavro_UsbDevice.CDCCheckThreadEnd: ") + kNoDataText + " -> no recover");
    } else if (GetErrorCode() != Tavro_WriteError) {
      // One report per series: the count restarts once data has come in
      // since the last interruption.
      const double last = FLastInterruptionTime;
      // With the last interruption at 10.0 and the last buffer write at 12.0 the count returns to
      // 0 and the error is set anew. With a write at 9.0 the count stays, so a repeated
      // interruption is logged but not set as an error again. A time of 0.0 means there was no
      // interruption yet.
      if (last != 0.0 && last < ReceiveBuffer().GetLastWriteTime()) FInterruptionCount = 0;
      if (FInterruptionCount == 0) {
        if (GetResetCmdSent()) {
          SetError(Tavro_Err_DeviceResetted, kResettedText);
        } else {
          SetError(Tavro_Err_DataTransferInterrupted, kInterruptedText);
        }
      }
      // From the first interruption on, the buffer keeps the time of its
      // last write for the check above.
      ReceiveBuffer().SetKeepWriteTime(true);
      FLastInterruptionTime = Now();
      const int32_t count = ++FInterruptionCount;
      LogError(GetLogId(), fmt::format("TTavro_UsbDevice.CDCCheckThreadEnd: {} ({}) ErrorCode={}",
                                       GetErrorText(), count, TavroResultToStr(GetErrorCode())));
      // The port counts as closed until the recovery has reopened the device and sets this back to
      // true.
      SetPortOpened(false);
      RecoverFromUSBError();
    }
  } else {
    TTavro_UsbDevice* owner = thread->Owner();
    // A live thread can still belong to a reconnection that brings no data. FReconnectTick was set
    // when the recovery marked the reconnection; 0 means there is no start time to measure from,
    // so no timeout applies.
    if (FisReconnected || (owner && owner->IsReconnected())) {
      LogInfo(GetLogId(), "TTavro_UsbDevice.CDCCheckThreadEnd isReconnected " + GetErrorText());
      FReconnectTimeoutMs = ReconnectTimeoutMsDefault;
      const uint64_t tick = FReconnectTick;
      if (tick != 0 && TicksSince(tick) > static_cast<uint64_t>(FReconnectTimeoutMs.load())) {
        LogError(GetLogId(),
                 fmt::format("TTavro_UsbDevice.CDCCheckThreadEnd isReconnected timed out ({}) -> recover",
                             FReconnectTimeoutMs.load()));
        RecoverFromUSBError();
        result = true;
      }
    }
  }
  // Reading and clearing in one step reports each overflow once and loses none that is flagged in
  // between. It runs whichever branch was taken above, so its error replaces one set there.
  if (FBufferOverflow.exchange(false)) {
    const std::string text = "UsbDevice: Receive buffer overflow, buffer cleared";
    SetError(Tavro_Err_ReceiveBufferOverflow, text);
    LogError(GetLogId(), "TTavro_UsbDevice.CDCCheckThreadEnd " + text);
  }
  return result;
}

// ---- recovery ----

std::string TTavro_UsbDevice::RestartCommand() {
  // Chooses the command that gets the stream going again; the first matching case wins. An empty
  // string means that nothing is to be sent, which the recovery accepts as success.
  const uint8_t cf = GetCFUserID();
  const uint8_t user = GetUserID();
  const uint32_t addr = GetRepeatAddr();
  const bool esp = GetPeerType() == TTavro_PeerType::ESP;
  // Log in again as the user the counter gave us; before it gave one, as
  // the user asked for.
  auto login = [&]() {
    // The byte sent is one lower than the user number: cf 3 gives 0xBE 0x02. Outside 1 to 4 the
    // requested user counts, and without one 0xBE goes out alone.
    if (cf >= 1 && cf <= 4) return Cmd({0xBE, static_cast<uint8_t>(cf - 1)});
    if (user == NoUserID) return Cmd({0xBE});
    return Cmd({0xBE, static_cast<uint8_t>(user - 1)});
  };
  // The previous reconnection was not confirmed, so nothing is resumed: the buffer and the repeat
  // address are dropped, the loss is reported and the login starts a new stream. This case changes
  // state, so the function must be called once per recovery.
  if (FisReconnected) {
    SetError(Tavro_Err_Reconnected, kRestartedText);
    LogError(GetLogId(),
             std::string("TTavro_UsbDevice.RecoverFromUSBError after reconnect: ") + kRestartedText);
    ReceiveBuffer().Clear();
    SetRepeatAddr(0);
    return login();
  }
  // Comes before the address test, so a device that was reset gets a login even if a repeat
  // address is still stored.
  if (GetResetCmdSent()) return login();
  if (addr != 0) {
    if (esp && FSlave) {
      LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError ESP-RecoverSlave: no cmd");
      return {};
    }
    if (esp) return Cmd({0x04, 's'}) + IntToBEStr(addr);
    // The address follows the command as text from IntToBEStr. From firmware 64 on the letter
    // depends on the user: cf 2, 3 and 4 give 'u', 'v' and 'w', and any other value gives 't'.
    if (GetFirmwareVersionNumber() < 64) return Cmd({0x85, 's'}) + IntToBEStr(addr);
    if (cf >= 2 && cf <= 4) return Cmd({0x85, static_cast<uint8_t>('u' + (cf - 2))}) + IntToBEStr(addr);
    return Cmd({0x85, 't'}) + IntToBEStr(addr);
  }
  // One byte of the second count is sent, so it wraps at 256: 300 received seconds are sent as 44.
  if (GetReceivedSec() > 0 && !esp) return Cmd({0x85, 'r', static_cast<uint8_t>(GetReceivedSec() & 0xFF)});
  if (GetContextTool()) return Cmd({0x85, 0x10});
  return login();
}

void TTavro_UsbDevice::LeaveFailedReconnection() {
  auto thread = GetCdcThread();
  if (!thread) return;
  LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError reconnect failed -> RemoveDevice");
  // Read before RemoveDevice, so it tells who owned the thread before this user left.
  const bool owner = thread->Owner() == this;
  if (thread->RemoveDevice(*this) == 0 && owner) {
    // The last user closed it: let it send the stop and end, so that the
    // reopen makes a new connection instead of joining (or being refused by)
    // the closing one.
    thread.reset();
    WaitCdcThreadEnd(CloseWaitRounds() + 1);
  } else {
    SetCdcThread(nullptr);
  }
}

void TTavro_UsbDevice::RecoverFromUSBError() {
  // The exchange lets one caller in and turns away a second one while a recovery runs.
  // CDCCheckThreadEnd reads the same flag to take a thread end during the recovery as expected.
  if (FRecoverIsRunning.exchange(true)) {
    LogError(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError cancel: RecoverIsRunning");
    return;
  }
  // Clears the flag on every way out, including the early returns and an exception; left set, it
  // would cancel each later recovery.
  struct Done {
    TTavro_UsbDevice& d;
    ~Done() {
      d.FRecoverIsRunning = false;
      LogInfo(d.GetLogId(), "##### TTavro_UsbDevice.RecoverFromUSBError END ###############");
    }
  } done{*this};
  LogInfo(GetLogId(), "##### TTavro_UsbDevice.RecoverFromUSBError     ###############");
  // Cleared up front and set again below if another try is needed, so one request leads to one
  // attempt.
  FRecoverNeeded = false;
  const bool cdc = GetConnectionType() == Tavro_CDC;

  if (FisReconnected && cdc) {
    // The last reconnection never delivered data.
    LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError reconnect failed -> StopCmd");
    if (!SendStopCmd())
      LogError(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError reconnect failed, StopCmd failed");
    LeaveFailedReconnection();
  } else if (!FSlave) {
    // FClosedByRecover stays set until a reopen succeeds, which keeps this message to one per
    // series of attempts.
    if (!FClosedByRecover) LogInfo(GetLogId(), "### Close Device ");
    if (auto thread = GetCdcThread()) {
      // A failed reset is logged and does not stop the close that follows.
      thread->WithCdcDevice([this](TTavro_LibUsbDeviceCDC& w) {
        try {
          w.Reset();
          LogInfo(GetLogId(), "LibUsb Tavro_CDC device reset");
        } catch (const std::exception& e) {
          LogException(GetLogId(), "LibUsb Tavro_CDC device reset", e);
        }
      });
    }
    const bool closed = cdc ? CDCClose(false) : HIDClose();
    FClosedByRecover = true;
    if (!closed) return;
  }

  Pause(100);
  // Saved before the reopen, because OpenUSB clears the owner's error once the connection stands.
  // Both values are needed further down to put the interruption back.
  const bool wasInterrupted = GetErrorCode() == Tavro_Err_DataTransferInterrupted;
  const std::string keptText = GetErrorText();

  bool reopened;
  if (FSlave) {
    LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError SLAVE -> CheckThread");
    // CDCOpen runs only if CheckThread has succeeded.
    reopened = UsbThreadList().CheckThread(*this) && CDCOpen(false);
  } else {
    reopened = cdc ? CDCOpen(false) : HIDOpen();
  }

  if (!reopened) {
    if (!FSlave) {
      LogError(
          GetLogId(),
          fmt::format("TTavro_UsbDevice.RecoverFromUSBError: failed to reopen USB:{}, SystemLastError={}",
                      GetDevicePath(), GetSystemLastError()));
    }
    const uint32_t sysError = GetSystemLastError();
    // With the device present and, say, system error 5, an owner stops here and a slave asks for a
    // retry. Error 2 or 433, or a missing device, goes on to the code below, which asks for a
    // retry in both cases.
    if (IsDevicePresent() && sysError != 2 && sysError != 433) {
      if (FSlave) {
        LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError SLAVE: RecoverNeeded = True");
        FRecoverNeeded = true;
      }
      return;  // an owner stays closed with its error
    }
    if (GetResetCmdSent()) {
      SetError(Tavro_Err_DeviceResetted, kResettedText);
    } else {
      SetDeviceNotConnected();
    }
    Pause(100);
    FRecoverNeeded = true;
    LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError: RecoverNeeded = True, ErrorCode=" +
                            TavroResultToStr(GetErrorCode()));
    return;
  }

  FClosedByRecover = false;
  LogInfo(GetLogId(),
          "TTavro_UsbDevice.RecoverFromUSBError: reopened USB:" + GetDevicePath() + " #####################");
  SetPortOpened(true);
  LogInfo(GetLogId(), "### Open Device ");
  // Has to run before the flags below change, since the choice depends on the old FisReconnected,
  // the reset flag and the repeat address. If the write fails, those flags keep their values.
  const std::string cmd = RestartCommand();
  if (!cmd.empty() && !DeviceWrite(cmd)) return;

  if (wasInterrupted) {
    if (FDataLoss) {
      LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError: DataLoss -> isInterrupted ignorieren");
      SetDataLoss(false);
    } else {
      LogInfo(GetLogId(),
              "TTavro_UsbDevice.RecoverFromUSBError: Tavro_Err_DataTransferInterrupted reassigned");
      // Placed after RestartCommand, so the interruption also replaces the reconnection error that
      // call may have set.
      SetError(Tavro_Err_DataTransferInterrupted, keptText);
    }
  }
  if (GetResetCmdSent()) {
    LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError re-Open ok after reset -> clear flag");
    SetResetCmdSent(false);
    SetRepeatAddr(0);
  } else {
    // Without a repeat address the stream starts afresh and older data would not join up with it.
    // With one, the buffer is kept because the stream continues from that address.
    if (GetRepeatAddr() == 0) {
      LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError: clear receive buffer");
      ReceiveBuffer().Clear();
    }
    if (!cdc) {
      // Only a CDC stream confirms a reconnection (its first block header).
    } else if (GetPeerType() == TTavro_PeerType::ESP && GetOwner() != this) {
      LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError: ignore reconnect, no Owner");
    } else {
      LogInfo(GetLogId(), "TTavro_UsbDevice.RecoverFromUSBError: is reconnected");
      // Starts the watch in CDCCheckThreadEnd: if the flag is still set when the time from this
      // tick has run out, another recovery follows.
      FisReconnected = true;
      FReconnectTick = GetTickMs();
    }
  }
  // Taken once per reset and handled last, so this error stands over those set above.
  if (FDeviceResetted.exchange(false)) {
    SetError(Tavro_Err_Reconnected, kRestartedText);
    LogError(GetLogId(),
             std::string("TTavro_UsbDevice.RecoverFromUSBError after device resetted: ") + kRestartedText);
  }
}

}  // namespace zrv
