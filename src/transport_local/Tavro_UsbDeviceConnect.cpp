// Opening, writing and closing of the USB device object.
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

// CloseWaitRounds counts its rounds in this unit by dividing the read time-out by 100, so a change
// here has to be matched there or every close waits a different time.
constexpr uint32_t kThreadEndPollMs = 100;
// Times kStopCmdPollRounds this limits the wait in SendStopCmd to about one second.
constexpr uint32_t kStopCmdPollMs = 5;
// The wait for the tools-context stop to leave the queue; the thread may be
// gone, and then the queue never drains.
constexpr int kStopCmdPollRounds = 200;

// The result is the bare command, zero bytes included; CDCWrite and HIDWrite put the length byte
// in front.
std::string Cmd(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// ---- opening ----

bool TTavro_UsbDevice::OpenPort(std::string& errorText) {
  // Every open starts from a closed object: this also lets go of a thread still held after a
  // failed reopen.
  ClosePort();
  LogInfo(GetLogId(), "TTavro_UsbDevice.OpenPort " + ToString() + (GetBlockingIO() ? " (BlockingIO)" : ""));
  errorText.clear();
  FCFUserID = NoUserID;
  ResetStatistics();
  FQMJReportHeader = 0xFFFF;
  SetChannelCount(0);
  SetCmdResponse(TTavro_CommandKind::none);

  const bool tool = GetContextTool();
  const bool esp = GetPeerType() == TTavro_PeerType::ESP;
  bool open = false;
  std::string first;
  if (GetConnectionType() == Tavro_CDC) {
    open = CDCOpen(true);
    if (open) {
      SetReadHandler([this](uint8_t n) { return CdcRead(n); });
      SetWriteHandler([this](const std::string& d) { return CDCWrite(d); });
      SetDirectCommands(true);
      if (tool && GetPeerType() == TTavro_PeerType::Coldfire) {
        first = Cmd({0x85, 0x10});
      } else if (GetUserID() == NoUserID) {
        first = Cmd({0xBE});
      } else {
        // User ids go out counted from zero: id 1 sends BE 00 and id 3 sends BE 02, while an
        // object without an id sends BE alone.
        first = Cmd({0xBE, static_cast<uint8_t>(GetUserID() - 1)});
      }
    }
  } else if (GetConnectionType() == Tavro_HID) {
    open = HIDOpen();
    if (open && tool) {
      SetDirectCommands(false);
      SetReadHandler([this](uint8_t n) { return HIDToolRead(n); });
      SetWriteHandler([this](const std::string& d) { return HIDWrite(d); });
      first = Cmd({0x85, 0x10});
    } else if (open) {
      SetDirectCommands(true);
      // The thread has to exist before the first command is written, because HIDThreadWrite fails
      // without one. It is created suspended, and that first command sets it going.
      HIDStartThread();
      // The qualified name calls the base class's DeviceRead directly and so bypasses the override
      // in this class.
      SetReadHandler([this](uint8_t n) { return TTavro_BaseDevice::DeviceRead(n); });
      SetWriteHandler([this](const std::string& d) { return HIDThreadWrite(d); });
      // A bootloader leaves the first command empty, so the open ends without any write.
      if (!IsBootloader()) first = Cmd({0x01});
    }
  }
  SetPortOpened(open);

  bool writeFailed = false;
  if (open) {
    ResetStatistics();
    if (!first.empty()) {
      // The login answer is awaited before the login goes out: the service
      // thread may deliver the answer before DeviceWrite returns.
      const bool awaitLogin = esp && !tool;
      if (awaitLogin) SetCmdResponse(TTavro_CommandKind::Login);
      if (!DeviceWrite(first)) {
        if (awaitLogin) SetCmdResponse(TTavro_CommandKind::none);
        writeFailed = true;
      } else if (esp) {
        if (tool) {
          Pause(100);
          LogInfo(GetLogId(), "TTavro_UsbDevice.OpenPort ESP ContextTool");
          // On CDC an ESP peer in tool mode has received the BE command as its first, since the 85
          // 10 choice above is for Coldfire; 85 10 therefore follows here. Its result does not
          // affect the open.
          DeviceWrite(Cmd({0x85, 0x10}));
        }
        auto thread = GetCdcThread();
        // Just the owner of the thread asks for the hardware features. A device that joined a
        // running thread skips this, and a value other than zero counts as already known.
        if (!tool && thread && thread->Owner() == this) {
          if (GetHardFeature32() != 0) {
            LogInfo(GetLogId(),
                    fmt::format("TTavro_UsbDevice.OpenPort ESP HardFeature=0x{:08X}", GetHardFeature32()));
          } else {
            LogInfo(GetLogId(), "TTavro_UsbDevice.OpenPort ESP -> read HardFeature");
            Pause(100);
            thread->RequestHardFeature();
          }
        }
      }
    }
  }
  if (writeFailed) {
    // A connection that cannot take its first command is let go at once, so
    // that it does not hold the counter for the next open.
    CloseConnection(false);
    SetPortOpened(false);
    errorText = "Can not write to device";
    return false;
  }
  if (open) {
    LogInfo(GetLogId(), "### Device opened " + ToString() + " ###");
    if (tool) {
      LogInfo(GetLogId(), "TTavro_UsbDevice.OpenPort ContextTool without login");
      // No login answer is awaited in tool mode, so the state is set here directly.
      SetLoginState(TavroLogin::registered);
    }
    return true;
  }
  // A thread that came without a usable connection is not kept.
  if (GetCdcThread()) CloseConnection(false);
  // HIDOpen passes 6 for each exception it catches, so the caller then gets the "already in use"
  // text; the error code stays as it was.
  if (GetSystemLastError() == 6) SetError(GetErrorCode(), AlreadyInUseText());
  errorText = GetErrorText();
  return false;
}

std::string TTavro_UsbDevice::AlreadyInUseText() const {
  return "Error open Tavro device \"" + GetPortName() + "\": " + "USB device is" + " already in use";
}

// Fetches the counter's thread from the shared list and judges the result by role: the owner by
// its own error state, a joined user by whether the thread has the USB connection open. An owner
// that fails still holds the thread on return, and OpenPort then releases it through
// CloseConnection.
bool TTavro_UsbDevice::CDCOpen(bool clearBuffer) {
  const bool tool = GetContextTool();
  LogInfo(GetLogId(), fmt::format("TTavro_UsbDevice.CDCOpen clearBuffer={}, ContextTool={}",
                                  BoolToStr(clearBuffer), BoolToStr(tool)));
  // With clearBuffer false, bytes received before a reopen stay in the buffer.
  if (clearBuffer) ReceiveBuffer().Clear();
  // Tool mode needs the bus to itself. The test comes before a thread is requested, so a refusal
  // leaves nothing to release.
  if (tool && !UsbThreadList().Empty()) {
    SetError(Tavro_DLL_internalError, "No other USB connection allowed");
    return false;
  }
  // A repeat address of 0 means there is no position to resume from; a slave does not ask to
  // resume either.
  const bool resume = !FSlave && GetRepeatAddr() != 0;
  auto thread = UsbThreadList().GetOrCreateThread(*this, resume, tool);
  SetCdcThread(thread);
  if (!thread) {
    LogError(GetLogId(), "TTavro_UsbDevice.CDCOpen Thread=nil -> TooManyUser");
    SetError(Tavro_TooManyUser, AlreadyInUseText());
    return false;
  }
  if (thread->Terminated()) {
    LogError(GetLogId(), "TTavro_UsbDevice.CDCOpen Thread.Terminated");
    // Just the owner takes the ended thread off the list; a joined user merely drops its
    // reference.
    if (thread->Owner() == this) {
      LogInfo(GetLogId(), "Free CDC Thread");
      UsbThreadList().Remove(thread);
    }
    SetCdcThread(nullptr);
    return false;
  }
  // The thread reports a failed open into its owner's error state. A user
  // that joined a running thread uses the connection that thread holds.
  if (thread->Owner() != this) {
    if (thread->GetUSBOpened()) return true;
    // Leaving the thread's users comes before dropping the reference, which is the last hold this
    // object has on the thread.
    thread->RemoveDevice(*this);
    SetCdcThread(nullptr);
    return false;
  }
  return GetErrorCode() == Tavro_No_Err;
}

// ---- writing ----

bool TTavro_UsbDevice::CDCWrite(const std::string& data) {
  auto thread = GetCdcThread();
  if (!thread) return false;
  // The length travels in a single byte, hence the limit of 255.
  if (data.empty() || data.size() > 255) {
    LogError(GetLogId(), fmt::format("TTavro_UsbDevice.CDCWrite: invalid command length {}", data.size()));
    return false;
  }
  const uint8_t c = static_cast<uint8_t>(data[0]);
  // Swallows one version command and reports it as written. The flag is cleared at once, so the
  // next such command goes out normally.
  if (FIgnoreFirstVersionCommand && GetPeerType() == TTavro_PeerType::ESP &&
      (c == 0x01 || c == 0x80 || c == 0x81)) {
    LogInfo(GetLogId(), "TTavro_UsbDevice.CDCWrite(" + StrToHex(data) + "): ignore first version command");
    FIgnoreFirstVersionCommand = false;
    return true;
  }
  // The queue holds length-prefixed commands: 85 10 is queued as 02 85 10.
  thread->AddCommand(std::string(1, static_cast<char>(data.size())) + data, this);
  // An ended thread cannot be relied on to work through its queue, so the command is sent from the
  // caller's thread and the error state decides the result.
  if (thread->Terminated()) {
    thread->SendNextCommand();
    if (GetErrorCode() != Tavro_No_Err) {
      LogError(GetLogId(), "TTavro_UsbDevice.CDCWrite after Thread terminated: " + GetErrorText());
      return false;
    }
    return true;
  }
  // Tool mode sends at once instead of leaving the command to the thread. If the thread has ended
  // after that, its error is copied into this object before CDCCheckThreadEnd deals with the
  // thread.
  if (GetContextTool()) {
    thread->SendNow();
    if (thread->Terminated()) {
      FSystemLastError = static_cast<uint32_t>(thread->LastError());
      SetError(Tavro_System_Err, thread->ErrorText());
      CDCCheckThreadEnd();
      return false;
    }
  }
  return true;
}

// In tool mode 85 11 goes first and gets time to leave the queue before 85 60 follows; otherwise
// 85 60 goes alone. If the first write fails, the second is not tried.
bool TTavro_UsbDevice::SendStopCmd() {
  auto clearResponse = [this] {
    const TTavro_CommandKind kind = GetCmdResponse();
    if (kind != TTavro_CommandKind::none) {
      LogInfo(GetLogId(), "TTavro_UsbDevice.SendStopCmd: clear CmdResponse=" + CommandKindToStr(kind));
      SetCmdResponse(TTavro_CommandKind::none);
    }
  };
  // A response still awaited is given up before stopping, and again in each polling round, in case
  // one was set meanwhile.
  clearResponse();
  bool ok = true;
  if (GetContextTool() && !IsBootloader()) {
    ok = DeviceWrite(Cmd({0x85, 0x11}));
    for (int i = 0; ok && i < kStopCmdPollRounds && GetPendingCmdsCount() > 0; ++i) {
      auto thread = GetCdcThread();
      if (GetConnectionType() == Tavro_CDC && (!thread || thread->Terminated())) break;
      Pause(kStopCmdPollMs);
      clearResponse();
    }
  }
  if (ok) ok = DeviceWrite(Cmd({0x85, 0x60}));
  return ok;
}

// ---- closing ----

bool TTavro_UsbDevice::ClosePort() {
  const bool wasOpen = GetPortOpened();
  if (!wasOpen && !FRecoverNeeded) {
    // Closed already; a thread still held (after a failed reopen) is let go,
    // so that it never refers to this object after it is gone.
    if (GetCdcThread()) CloseConnection(false);
    return true;
  }
  LogInfo(GetLogId(), "### Close Device " + ToString() + " ###");
  // A close that runs just because recovery is needed passes false, so no stop command is
  // attempted on a port that is already closed.
  const bool result = CloseConnection(wasOpen);
  SetPortOpened(false);
  FLoginState = TavroLogin::waitBufferCleared;
  LogInfo(GetLogId(),
          fmt::format("### Device Closed {}, Self={:X} ###", ToString(), reinterpret_cast<uintptr_t>(this)));
  return result;
}

bool TTavro_UsbDevice::CloseConnection(bool sendStop) {
  // While set, the end of the thread is the one asked for, not a failure.
  const bool wasClosing = FClosing.exchange(true);
  bool result = true;
  if (GetConnectionType() == Tavro_CDC) {
    result = CDCClose(sendStop);
  } else if (GetConnectionType() == Tavro_HID) {
    // The stop command needs both thread and wrapper, so it goes first. The thread is then joined
    // before HIDClose drops the wrapper that its callbacks use.
    if (sendStop && !IsBootloader()) SendStopCmd();
    HIDCloseThread();
    result = HIDClose();
  }
  // The earlier value is restored rather than false, so a close nested in another one does not
  // clear the outer one's mark.
  FClosing = wasClosing;
  return result;
}

bool TTavro_UsbDevice::CDCClose(bool sendStop) {
  if (IsPortClosed() && !FRecoverNeeded) {
    // A thread that lost its connection is let go all the same, so that it
    // does not stay in the list as the counter's thread.
    if (auto thread = GetCdcThread()) {
      if (thread->Owner() == this) {
        thread->Terminate();
        UsbThreadList().Remove(thread);
      } else {
        thread->RemoveDevice(*this);
      }
      SetCdcThread(nullptr);
    }
    return true;
  }
  bool result = true;
  if (sendStop) {
    Pause(10);
    // The return value reflects the stop command alone; the close continues even when it failed.
    result = SendStopCmd();
  }
  const int rounds = CloseWaitRounds();
  auto thread = GetCdcThread();
  const bool tool = GetContextTool();

  if (FMultiUSB) {
    if (sendStop) {
      // The thread reports through SetStopSent that the stop has gone out. With rounds = 20 this
      // makes at most 21 passes, about 2.1 s, and then goes on regardless.
      for (int i = 0; i <= rounds && !FStopSent; ++i) {
        LogInfo(GetLogId(), fmt::format("TTavro_UsbDevice.CDCClose MultiUSB wait StopSent, retry({})", i));
        if (!thread) {
          LogInfo(GetLogId(), "TTavro_UsbDevice.CDCClose MultiUSB wait StopSent -> Thread=nil");
          break;
        }
        Pause(kThreadEndPollMs);
      }
      LogInfo(GetLogId(), "TTavro_UsbDevice.CDCClose MultiUSB end procedure");
    }
    // Reset for the next close, which would otherwise skip its wait.
    FStopSent = false;
    if (thread) {
      // The return value is the number of users left; at zero this object has to see the thread to
      // its end.
      if (thread->RemoveDevice(*this) == 0) {
        LogInfo(GetLogId(), "TTavro_UsbDevice.CDCClose MultiUSB last device -> wait CDC Thread End");
        if (tool) {
          LogInfo(GetLogId(), "TTavro_UsbDevice.CDCClose ContextTool -> force thread.CloseUSB and terminate");
          thread->CloseUSB();
          thread->Terminate();
        }
        FRecoverNeeded = false;
        WaitCdcThreadEnd(rounds + 1);
      } else {
        // Others still use the connection: this object is no user any more.
        SetCdcThread(nullptr);
      }
    }
    return result;
  }

  LogInfo(GetLogId(), "CDCClose: Close Handle after Thread End");
  if (tool && thread) {
    LogInfo(GetLogId(), "TTavro_UsbDevice.CDCClose ContextTool -> force thread.CloseUSB and terminate");
    thread->CloseUSB();
    thread->Terminate();
  }
  // Left set, this flag would keep a later ClosePort from returning early on a closed port.
  FRecoverNeeded = false;
  if (thread) thread->Close();
  WaitCdcThreadEnd(rounds + 1);
  return result;
}

int TTavro_UsbDevice::CloseWaitRounds() const {
  // A read time-out of 1000 ms gives 20 rounds, about 2 s, and 100 rounds or 10 s for an ESP peer.
  // Below 100 ms the division gives 0, so callers add one round to check at least once.
  const int rounds = static_cast<int>(GetReadTimeoutMs() / 100) * 2;
  return GetPeerType() == TTavro_PeerType::ESP ? rounds * 5 : rounds;
}

void TTavro_UsbDevice::WaitCdcThreadEnd(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    if (CDCCheckThreadEnd()) break;
    LogInfo(GetLogId(), fmt::format("Thread still running, retry({}) wait...", i));
    Pause(kThreadEndPollMs);
  }
  // A reference still held after the loop is ended by force, so on return this object holds no CDC
  // thread whichever way the wait went.
  if (auto thread = GetCdcThread()) {
    LogError(GetLogId(), "TTavro_UsbDevice.CDCClose: thread <> nil -> terminate");
    thread->Terminate();
    UsbThreadList().Remove(thread);
    SetCdcThread(nullptr);
  }
}

// More than a query: for HID the check can run the whole recovery on the caller's thread before it
// answers. An unknown connection type counts as closed.
bool TTavro_UsbDevice::CheckDeviceClosed() {
  switch (GetConnectionType()) {
    case Tavro_CDC:
      return CDCCheckThreadEnd();
    case Tavro_HID:
      return HIDCheckDeviceClosed();
    default:
      return true;
  }
}

}  // namespace zrv
