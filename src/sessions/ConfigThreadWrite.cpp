// The writing task of the configuration worker: refusals, opening in tools
// mode, the login on a network connection, the CF image or the changed ESP
// values, the wait for the commands to go out, the reset and the wait for the
// device to come back on its connection.
#include <string_view>

#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ConfigThread.h"

namespace zrv {

namespace {

constexpr char kTools = '\x85';
constexpr const char* kWaitingReset = "Waiting for device reset...";
// Both limits count pings, not milliseconds. With the 50 ms pause after a successful ping, 350 of
// them last at least 17.5 s; 30 pings that use their full timeout take 45 s.
constexpr int32_t kRemoteDownPings = 350;
constexpr int32_t kRemoteUpPings = 30;
constexpr int kPingTimeoutMs = 1500;

// The device's address in an open string "address:port" (or "address
// options"); a "HOST:/" prefix is dropped first.
std::string DeviceAddress(std::string_view openString) {
  constexpr std::string_view kHost = "HOST:/";
  if (openString.size() >= kHost.size() && openString.substr(0, kHost.size()) == kHost)
    openString.remove_prefix(kHost.size());
  while (!openString.empty() && openString.front() == '/') openString.remove_prefix(1);
  // The colon is looked for before the space. With neither present end stays npos, and substr then
  // returns the whole string.
  size_t end = openString.find(':');
  if (end == std::string_view::npos) end = openString.find(' ');
  return std::string(openString.substr(0, end));
}

const char* TrueFalse(bool b) {
  return b ? "True" : "False";
}

}  // namespace

// Runs the write from the refusals to the reset. Each stage starts only if r is still NoErr, and
// FMessage keeps the text of the stage that failed. The final message is set only when the device
// has come back.
void TConfigThread::WriteFlash() {
  LogFrame();
  Log("TFormConfigDevice.WriteFlash");
  const int32_t ct = FJob.ConnectionType;
  // The refusals come before OpenDevice, so they return with nothing to close.
  if (ct != kConfigCtUSB && ct != kConfigCtSerial && ct != kConfigCtNetwork) {
    FResult = TConfigResult::NotSupported;
    FMessage = "Writing configuration only possible with USB, serial or network connections";
    return SyncMessage();
  }
  // The version is a plain number with two decimals folded in: 1.17 is 117.
  if (ct == kConfigCtSerial && FJob.FirmwareVersion < 117) {
    FResult = TConfigResult::NotSupported;
    FMessage = "Writing configuration via serial connection needs Firmware version 1.17 or higher";
    return SyncMessage();
  }

  Log("TFormConfigDevice.WriteFlash OpenDevice");
  std::string errorText;
  if (!OpenDevice(errorText)) {
    FResult = TConfigResult::OpenError;
    FMessage = "Open connection " + FJob.OpenString + " failed: " + errorText;
    SyncMessage();
    CloseDevice();
    return;
  }
  // Set before the first command, because the waits below rely on the pending count of this
  // counter.
  FCounter->SetFirmwareVersionNumber(FJob.FirmwareVersion);

  TConfigResult r = TConfigResult::NoErr;
  if (ct == kConfigCtNetwork) {
    // Only network connections log in. If the token cannot be sent, r stays failed and the write
    // and the reset are both skipped.
    r = SendCommand(std::string{kTools, '\x12'} + FJob.LoginToken, errorText);
    if (r != TConfigResult::NoErr) {
      FMessage = "Setting password failed";
      SyncMessage();
    } else {
      WaitCmdsSend();
    }
  }
  if (r == TConfigResult::NoErr) {
    r = FJob.IsESP ? WriteFlashESP() : WriteFlashCF();
    // Commands that never went out are no successful write.
    if (r == TConfigResult::NoErr) r = WaitCmdsSend();
    FMessage = r == TConfigResult::NoErr ? std::string("Writing configuration successful")
                                         : "Writing configuration failed: " + ConfigResultToStr(r);
    SyncMessage();
    SyncProgressReset();
    if (r == TConfigResult::NoErr) {
      // The change marks are dropped once the commands are out, before the reset. If the reset
      // then fails, the values still count as written.
      FJob.Config.Flags = 0;
      r = ResetDevice();
    }
  }
  FResult = r;
  if (r != TConfigResult::NoErr) {
    // ResetDevice and the waits close the connection on some of their failures but not on others,
    // hence the test.
    if (FOpened) CloseDevice();
  } else {
    FMessage = "Configuration changed sucessfully";
    SyncMessage();
  }
  LogFrame();
}

// Writes the complete image whatever the change flags say; only the ESP way picks out single
// values. A NoErr from here means the command was accepted, and WriteFlash then waits until it has
// gone out.
TConfigResult TConfigThread::WriteFlashCF() {
  Log("TFormConfigDevice.WriteFlashCF");
  // The name takes the first kNameSize bytes of the image, which is why the replacement below
  // starts at offset 0.
  std::string image = FJob.Config.ToImage();
  // An empty nickname is erased flash, not an empty string.
  if (FJob.Config.Name.empty())
    image.replace(0, TTavro_FlashVariables::kNameSize, TTavro_FlashVariables::kNameSize, '\xFF');
  Log("TFormConfigDevice.WriteFlashCF=" + StrToHex(image));
  FProgressMax = 1;
  FMessage = "Writing configuration...";
  SyncStartPhase();
  std::string errorText;
  const TConfigResult r = SendCommand(std::string{kTools, '"'} + image, errorText);
  SyncStep();
  return r;
}

// Sends only the values whose bit is set in Flags and stops at the first failure. Values sent
// before that failure are not taken back.
TConfigResult TConfigThread::WriteFlashESP() {
  const TTavro_FlashVariables& c = FJob.Config;
  // An empty name goes out as one zero byte, so the text sent is never of length 0.
  const std::string name = c.Name.empty() ? std::string(1, '\0') : c.Name;
  // Chooses the reset command for the later ResetDevice: 'Q' needs firmware 1.14 or higher and a
  // version text without "E1"; otherwise it is 'P'.
  FResetWithQ = FJob.FirmwareVersion >= 114 && FJob.DeviceVersionText.find("E1") == std::string::npos;
  Log("TFormConfigDevice.WriteFlashESP");
  // Eight rows, the name and the closing step make 10.
  FProgressMax = 10;
  FMessage = "Writing configuration...";
  SyncStartPhase();

  // Links a bit of Flags to the number under which the device stores the value.
  struct TRow {
    uint32_t Bit;
    uint8_t Number;
    uint32_t Value;
  };
  // The bits do not follow the order of the numbers: 6 has 0x0080 and 7 has 0x0040. Numbers 0, 1
  // and 8 have no row, so those values are not written here. With Flags 0x0024 only numbers 2 and
  // 5 are sent.
  const TRow rows[] = {{0x0004, 2, c.IPAddress.Value}, {0x0008, 3, c.SubnetMask.Value},
                       {0x0010, 4, c.Gateway.Value},   {0x0020, 5, c.HardFeature32},
                       {0x0080, 6, c.CANTxID},         {0x0040, 7, c.CANRxID},
                       {0x0800, 9, c.BaudRate100},     {0x2000, 10, c.PPIWord}};
  std::string errorText;
  TConfigResult r = TConfigResult::NoErr;
  for (const TRow& row : rows) {
    // Stepping before the test moves the bar for unchanged values too, so it reaches its end
    // however few are sent.
    SyncStep();
    if ((c.Flags & row.Bit) == 0) continue;
    r = NVSWriteInteger(row.Number, row.Value, errorText);
    if (r != TConfigResult::NoErr) break;
  }
  if (r == TConfigResult::NoErr) {
    SyncStep();
    if ((c.Flags & 0x0100) != 0) r = NVSWriteString(0, name, errorText);
  }
  if (r == TConfigResult::NoErr) {
    SyncStep();
  } else {
    LogError("TFormConfigDevice.WriteFlashESP failed, result=" + ConfigResultToStr(r));
  }
  return r;
}

// Waits until the counter reports no pending commands. The limit is set once from the count at the
// start, 1000 ms per command plus 2000 ms: 3 commands give 5000 ms. With nothing pending it
// returns at once.
TConfigResult TConfigThread::WaitCmdsSend() {
  int32_t pending = FCounter->GetPendingCommands();
  const int64_t start = NowMs();
  const int64_t limit = static_cast<int64_t>(pending) * 1000 + 2000;
  while (pending > 0 && (NowMs() - start) <= limit) {
    // An interrupted sleep leaves pending above 0, so it is reported as Timeout like an expired
    // limit.
    if (!Sleep(1)) break;
    pending = FCounter->GetPendingCommands();
  }
  if (pending > 0) {
    LogError("TConfigThread.WaitCmdsSend: Timeout max timeout=" + std::to_string(limit) +
             "ms, elapsed=" + std::to_string(NowMs() - start) + "ms command cnt=" + std::to_string(pending));
    return TConfigResult::Timeout;
  }
  return TConfigResult::NoErr;
}

// Sends the reset and then waits in the way that fits the connection, since each type shows a
// restart differently.
TConfigResult TConfigThread::ResetDevice() {
  FMessage = "Reset device...";
  SyncMessage();
  Log("TConfigThread.ResetDevice: Send reset cmd");
  const std::string cmd{kTools, FResetWithQ ? 'Q' : 'P'};
  // Cleared after the command is built, so the choice holds for one reset; a later one uses 'P'
  // unless WriteFlashESP sets it again.
  FResetWithQ = false;
  std::string errorText;
  TConfigResult r = SendCommand(cmd, errorText);
  if (r == TConfigResult::NoErr) {
    Log("TConfigThread.ResetDevice wait commands send");
    r = WaitCmdsSend();
  }
  bool portClosed = false;
  if (r != TConfigResult::NoErr) {
    // On a network a reset that could not be sent is not yet a failure: the connection is closed
    // and the device is pinged anyway. portClosed carries this on, because the wait then accepts a
    // device that never stopped answering. USB and serial give up here.
    if (FJob.ConnectionType == kConfigCtNetwork) {
      Log("TConfigThread.ResetDevice RemoteDevice: erzwinge Ende");
      CloseDevice();
      portClosed = true;
    } else {
      FMessage = "Reset failed: " + ConfigResultToStr(r);
      SyncMessage();
      CloseDevice();
      return r;
    }
  } else {
    Log("TConfigThread.ResetDevice wait commands send OK");
  }
  switch (FJob.ConnectionType) {
    case kConfigCtUSB:
      return WaitDeviceReadyUSB();
    case kConfigCtSerial:
      return WaitDeviceReadySerial();
    case kConfigCtNetwork:
      return WaitDeviceReadyRemote(portClosed);
    default:
      return TConfigResult::NotSupported;
  }
}

// A serial port does not vanish when the device restarts, so an interrupted transfer is taken as
// the sign of the reset.
TConfigResult TConfigThread::WaitDeviceReadySerial() {
  FMessage = kWaitingReset;
  // At 100 ms per step this allows 60 s for an ESP device and 5 s for the others. FProgressMax is
  // also the loop limit, so changing it changes the wait.
  FProgressMax = FJob.IsESP ? 600 : 50;
  SyncStartPhase();
  // Asked once before the loop, so an interruption that has already happened costs no waiting.
  bool seen = FCounter->TakeTransferInterrupted();
  for (int32_t i = 0; i < FProgressMax && !seen; ++i) {
    SyncStep();
    if (!Sleep(100)) break;
    seen = FCounter->TakeTransferInterrupted();
  }
  Log(std::string("TConfigThread.WaitDeviceReadySerial DeviceInterruptedError=") + TrueFalse(seen));
  if (!seen) {
    LogError("TConfigThread.WaitDeviceReadySerial reset failed: PortIsOpened");
    // The port is still open on this way out; WriteFlash closes it.
    return TConfigResult::ResetFailed;
  }
  Log("TConfigThread.WaitDeviceReadySerial close device");
  CloseDevice();
  Log("TConfigThread.WaitDeviceReadySerial sleep 5000");
  // Gives the device 5 s to start after the port is closed, as nothing on this path checks that it
  // is back.
  Sleep(5000);
  return TConfigResult::NoErr;
}

// Follows the device as it leaves the bus and returns. The watch begins before CloseDevice, so a
// detach right after closing is not missed.
TConfigResult TConfigThread::WaitDeviceReadyUSB() {
  try {
    FUsbWait->Begin();
    Log("TConfigThread.WaitDeviceReadyUSB waitState=waitDetachAttach");
    FMessage = kWaitingReset;
    FProgressMax = FJob.IsESP ? 600 : 50;
    SyncStartPhase();
    CloseDevice();
    WaitEvent(FProgressMax);
    // The state decides: a failed or abandoned wait still tells how far the
    // device came.
    switch (FUsbWait->GetState()) {
      // The device left but has not come back within the time. The user is told that installation
      // may still be running, and the result is Timeout rather than ResetFailed.
      case TWaitState::waitDetachedAttach:
        FMessage = "Device will be installed. This may take some time";
        SyncMessage();
        return TConfigResult::Timeout;
      case TWaitState::waitAttached:
        FMessage = "...announced";
        SyncMessage();
        return TConfigResult::NoErr;
      // Any other state means the detach was not seen, so the reset did not take effect.
      default:
        return TConfigResult::ResetFailed;
    }
  } catch (const std::exception& e) {
    LogError("TConfigThread.WaitDeviceReadyUSB failed: " + std::string(e.what()));
    return TConfigResult::LibraryException;
  }
}

// Waits in short steps so that the progress moves on. EventStepMs sets the real length of a step,
// while the log counts 100 ms for each, so step 7 is logged as 700.
TConfigResult TConfigThread::WaitEvent(int32_t maxSteps) {
  TConfigResult result = TConfigResult::Error;
  for (int32_t step = 1; step <= maxSteps; ++step) {
    Log("TFormConfigDevice.WaitEvent.Wait 100ms");
    const TWaitResult w = FUsbWait->Wait(FSeams.EventStepMs);
    SyncStep();
    if (w == TWaitResult::wrSignaled) {
      Log("TConfigThread.WaitEvent: signaled, ms=" + std::to_string(step * 100));
      result = TConfigResult::NoErr;
      break;
    }
    // Leaves result at Error, which keeps an abandoned wait apart from a time-out.
    if (w == TWaitResult::wrAbandoned) {
      LogError("TConfigThread.WaitEvent: Abandoned");
      break;
    }
    if (step == maxSteps) {
      LogError("TFormConfigDevice.WaitEvent: Timeout");
      result = TConfigResult::Timeout;
    }
  }
  Log("TFormConfigDevice.WaitEvent Result=" + ConfigResultToStr(result));
  return result;
}

// Waits first for the pings to fail and then for them to succeed. Without the first half, a device
// that has not yet gone down would answer at once and pass for restarted.
TConfigResult TConfigThread::WaitDeviceReadyRemote(bool portClosed) {
  const std::string address = DeviceAddress(FJob.OpenString);
  Log("TConfigThread.WaitDeviceReadyRemote wait for ping failure IP=" + address);
  FMessage = kWaitingReset;
  FProgressMax = kRemoteDownPings;
  SyncStartPhase();
  bool wentDown = false;
  for (int32_t n = 1; n <= kRemoteDownPings && !Stopping(); ++n) {
    SyncStep();
    std::string output;
    if (!FSeams.Ping(address, kPingTimeoutMs, output)) {
      Log("TConfigThread.WaitDeviceReadyRemote Ping failed:" + output + " count=" + std::to_string(n));
      wentDown = true;
      break;
    }
    LogError("TConfigThread.WaitDeviceReadyRemote Ping ok count=" + std::to_string(n));
    Sleep(50);
  }
  // No failed ping normally means no reset. After a forced close the result is NoErr instead, as
  // the device is still reachable.
  if (!wentDown) {
    if (portClosed) {
      Log("TConfigThread.WaitDeviceReadyRemote reset failed: no ping failure -> ok after port closed");
      return TConfigResult::NoErr;
    }
    LogError("TConfigThread.WaitDeviceReadyRemote reset failed: no ping failure");
    return TConfigResult::ResetFailed;
  }

  // A new host name can resolve to several addresses, which are tried in turn. Without a name, or
  // if it does not resolve, the new IP address is used, and without that the old address.
  std::vector<std::string> candidates;
  if (!FJob.NewHostName.empty()) {
    std::string errorText;
    candidates = FSeams.Resolve(FJob.NewHostName, errorText);
    if (candidates.empty())
      LogError("TConfigThread.WaitDeviceReadyRemote GetIPFromHost(" + FJob.NewHostName +
               ") failed: " + errorText);
  }
  if (candidates.empty()) candidates.push_back(FJob.NewIPAddress.empty() ? address : FJob.NewIPAddress);
  for (const std::string& candidate : candidates) {
    if (Stopping()) break;
    if (!WaitPingSuccess(candidate)) continue;
    // Keeps the address that answered, so that the job holds a resolved address and not only the
    // name.
    if (!FJob.NewHostName.empty()) FJob.NewIPAddress = candidate;
    FMessage = "...resetted";
    SyncMessage();
    return TConfigResult::NoErr;
  }
  LogError("TConfigThread.WaitDeviceReadyRemote reset failed: no ping success");
  return TConfigResult::ResetFailed;
}

// Gives one address up to 30 pings and restarts the progress, so with several candidates the bar
// runs once for each. False means either that the pings ran out or that the thread is stopping.
bool TConfigThread::WaitPingSuccess(const std::string& address) {
  Log("TConfigThread.WaitDeviceReadyRemote wait for ping success IP=" + address);
  FMessage = "Waiting for device IP " + address + "...";
  FProgressMax = kRemoteUpPings;
  SyncStartPhase();
  for (int32_t n = 1; n <= kRemoteUpPings && !Stopping(); ++n) {
    SyncStep();
    std::string output;
    if (FSeams.Ping(address, kPingTimeoutMs, output)) {
      Log("TConfigThread.WaitDeviceReadyRemote Ping ok count=" + std::to_string(n));
      return true;
    }
    LogError("TConfigThread.WaitDeviceReadyRemote Ping failed:" + output + " count=" + std::to_string(n));
  }
  return false;
}

}  // namespace zrv
