// Reading of the serial device: the port reads with their failure paths,
// peer detection, and the re-open, reset recovery and no-data watchdog.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/SerialPort.h"
#include "transport_local/Tavro_LocalDevice.h"
#include "transport_local/Tavro_SerialDevice.h"
#include "transport_local/Tavro_SerialDeviceDetail.h"

namespace zrv {
namespace {

using namespace serial_detail;

// Reads bytes from the port and judges from what arrives, or fails to arrive, which kind of
// counter is connected and whether the line needs recovery. DeviceRead is the way in: while the
// peer type is unknown it calls CheckPeer, then serves Coldfire bytes from FremainingData and the
// port, and passes ESP reads to the base class. With an ESP counter the serial thread calls
// SerialReadAnsi, so the recovery and re-open state is kept in atomics that both sides use. A
// failed read records that state, and CheckDeviceClosed, run after an empty DeviceRead, acts on
// it.
const char kNoDataText[] =
    "Serial device does not send measurement data: Please check measurement hardware and baud rate "
    "settings!";

}  // namespace

// ---------------------------------------------------------------------------
// Reading

std::string TTavro_SerialDevice::SerialReadAnsi(uint8_t count) {
  std::string s;
  if (count == 0) return s;
  // A nonzero start tick means a re-open pause is running. The port is not touched until
  // CheckDeviceClosed sees the pause expire and sets the tick back to 0.
  if (FWaitReopenStart.load() != 0) {
    SetError(Tavro_Err_DataTransferInterrupted, kInterruptedText);
    return s;
  }
  if (IsPortClosed()) {
    if (FStopCmdSent.load() && HasSerialThread()) {
      LogInfo(FLogId, "TTavro_SerialDevice.SerialReadAnsi invalid handle after stop cmd -> terminate thread");
      EndThread();
      return s;
    }
    if (FRecoverNeeded.load()) {
      LogError(FLogId, "TTavro_SerialDevice.SerialReadAnsi: wait for re-open 500ms");
      SetErrorDataTransferInterrupted();
      // The duration is stored before the start tick, because a nonzero start tick is what makes
      // CheckDeviceClosed look at the duration. The other order could pair a new start with an old
      // duration.
      FWaitReopenMs.store(ReopenWaitMs);
      FWaitReopenStart.store(GetTickMs());
      return s;
    }
  }

  bool hardFailure = false;
  // The local shared_ptr keeps the port object alive through the read even if the device lets go
  // of its own reference meanwhile.
  std::shared_ptr<SerialPort> port = Port();
  try {
    if (!port) {
      LogError(FLogId, "TTavro_SerialDevice.SerialReadAnsi connection closed");
      SetSystemErrorText(EBADF, "Serial read failed", "Connection closed");
      hardFailure = true;
    } else {
      int code = port->Read(s, count, FReadTimeout.load());
      // A time-out is not a hard failure: s then holds whatever arrived, possibly nothing, and the
      // branches after the read decide what that means.
      if (code != 0 && code != SerialPort::kErrTimeout) {
        SetSystemErrorText(static_cast<uint32_t>(code), "Serial read failed", SerialPort::ErrorText(code));
        hardFailure = true;
      } else if (count > 1 && !s.empty()) {
        // One-byte reads do not refresh the receive time, which ReadNothingFromESP uses to decide
        // when to look for the port again.
        FLastReceiveTime.store(GetTickMs());
      }
    }
    if (hardFailure) LogError(FLogId, "### " + GetErrorText() + " ###");
  } catch (const std::exception& e) {
    if (port)
      LogException(FLogId, "TTavro_SerialDevice.SerialReadAnsi failed", e);
    else
      LogError(FLogId, "TTavro_SerialDevice.SerialReadAnsi ignore exception, connection closed");
    s.clear();
    if (HasSerialThread()) {
      LogInfo(FLogId, "TTavro_SerialDevice.SerialReadAnsi -> terminate thread");
      EndThread();
    }
  }
  port.reset();  // the last reference of a closed port closes it here

  if (!hardFailure) {
    // An empty Coldfire read passes without a log entry; a partial one is logged for either peer,
    // for example 3 of 16 bytes.
    if (s.size() < count && !(s.empty() && IsColdfire())) {
      LogError(FLogId,
               fmt::format("TTavro_SerialDevice.SerialReadAnsi too less bytes, expected={} received={}: {}",
                           count, s.size(), StrToHex(s)));
    }
    // Silence from an ESP counter has two meanings. Without a stop command it is a time-out of the
    // stream; after one it is the expected end, and the thread stops.
    if (s.empty() && IsESP() && !FStopCmdSent.load()) {
      ReadNothingFromESP();
    } else if (s.empty() && IsESP() && HasSerialThread()) {
      LogInfo(FLogId,
              "TTavro_SerialDevice.SerialReadAnsi nothing received after stop cmd -> terminate thread");
      EndThread();
    } else if (s.size() == count && IsColdfire() && FRecoverNeeded.load()) {
      FRecoverNeeded.store(false);
      ResetErrorDataTransferInterrupted();
    }
  } else if (GetErrorCode() == Tavro_System_Err) {
    uint32_t os = GetSystemLastError();
    if (os == ECANCELED || os == EACCES || os == EIO) {
      // EIO: the other end has gone (adapter unplugged, line hung up).
      ConnectionLostByError(true);
    } else if (os == EBADF && HasSerialThread()) {
      LogInfo(FLogId, "TTavro_SerialDevice.SerialReadAnsi connection closed -> terminate thread");
      EndThread();
    } else if (os == SerialPort::kErrNotOpen && IsESP()) {
      // Execute calls ESPRead again straight away after a failed read, so without this pause the
      // thread would spin on a port that is not open.
      WaitSleep(500);
    }
  }
  // Coldfire bytes are recorded raw here. ESP data is recorded frame by frame in ESPDeliver, after
  // the checksum has been tested.
  if (!s.empty() && IsColdfire()) WriteBinaryData(s);
  return s;
}

// A read of an ESP counter that brought nothing: a time-out of the stream.
void TTavro_SerialDevice::ReadNothingFromESP() {
  // One empty read is excused after a recovery has ended. The exchange uses up the excuse, so a
  // second empty read in a row counts as a time-out.
  if (FIgnoreEmptyReport.exchange(false)) {
    LogInfo(FLogId, "TTavro_SerialDevice.SerialReadAnsi ignore empty report");
    return;
  }
  if (GetContextTool() && ThreadCommandCount() > 0) {
    LogInfo(FLogId, "TTavro_SerialDevice.SerialReadAnsi ignore Timeout ContextTool -> cmds to send");
    return;
  }
  if (FRecoverNeeded.load()) {
    // During a recovery the port list is searched once more than 2000 ms have passed since the
    // last receive tick. If the path has gone, ending the thread and closing the port lets
    // CheckDeviceClosed re-open it later.
    if (TicksSince(FLastReceiveTime.load()) > 2000) {
      LogError(FLogId, "TTavro_SerialDevice.SerialReadAnsi timeout check port");
      std::string errorText;
      auto ports = Tavro_EnumSerialPorts(errorText);
      const std::string path = GetDevicePath();
      if (std::find(ports.begin(), ports.end(), path) == ports.end()) {
        LogError(FLogId, "TTavro_SerialDevice.SerialReadAnsi unknown port " + path);
        LogError(FLogId, "TTavro_SerialDevice.SerialReadAnsi terminate thread");
        EndThread();
        LogInfo(FLogId, "TTavro_SerialDevice.SerialReadAnsi close handle");
        CloseSerialPort();
        WaitSleep(400);
      }
      // Restarting the period here keeps the following empty reads, about 100 ms or more apart,
      // from listing the ports again until another 2000 ms have passed.
      FLastReceiveTime.store(GetTickMs());
    }
    WaitSleep(100);
    return;
  }
  // Silence after a reset command is expected, so it starts no recovery. The thread ends instead,
  // and CheckDeviceClosed takes its missing thread together with ResetCmdSent as the sign of a
  // completed reset.
  if (!IsResetCommand(GetLastCommand())) {
    LogError(FLogId, "TTavro_SerialDevice.SerialReadAnsi Timeout -> recover needed RepeatAddr=" +
                         Hex5(GetRepeatAddr()));
    LogStream("ERROR timeout", true);
    FRecoverNeeded.store(true);
  } else {
    LogInfo(FLogId, "TTavro_SerialDevice.SerialReadAnsi Timeout -> no recover after reset");
    if (HasSerialThread())
      EndThread();
    else
      LogStream("ERROR timeout", true);
    FRecoverNeeded.store(false);
  }
  // Any earlier request is void, so the next frame that ESPRead drops during the recovery sends a
  // new one.
  FResumptionRequested.store(false);
  if ((!GetResetCmdSent() && !FRecoverAfterReset.load()) || GetContextTool()) {
    SetErrorDataTransferInterrupted();
  } else {
    LogError(FLogId, "TTavro_SerialDevice.SerialReadAnsi: device resetted");
    SetError(Tavro_Err_DeviceResetted, "Device resetted!");
  }
}

void TTavro_SerialDevice::CheckPeer() {
  LogInfo(FLogId, FName + ".CheckPeer");
  std::string n;
  // Bytes kept from an earlier undecided call count towards the 16: with 6 held, 10 are requested.
  if (FremainingData.size() < 16) {
    n = SerialReadAnsi(static_cast<uint8_t>(16 - FremainingData.size()));
    if (GetLowLevelLog())
      LogInfo(FLogId, fmt::format("{}.CheckPeer Received({}): {}", FName, n.size(), StrToHex(n)));
    FremainingData += n;
  }
  // A last byte of BD or BF marks a possible Coldfire report, which may be shorter than 16 bytes
  // and so is tested before the size check below.
  if (!n.empty() && (static_cast<uint8_t>(n.back()) == 0xBD || static_cast<uint8_t>(n.back()) == 0xBF)) {
    if (n.size() == FremainingData.size() && FremainingData[0] == '\x01') {
      FremainingData.erase(0, 1);
      LogInfo(FLogId, FName + ".CheckPeer: delete echo Byte 01 -> " + StrToHex(FremainingData));
    }
    // The first byte must give the number of bytes that follow: a report starting with 05 has to
    // be 6 bytes long. A valid one stays in FremainingData, and DeviceRead hands it out.
    if (!FremainingData.empty() &&
        FremainingData.size() == static_cast<size_t>(static_cast<uint8_t>(FremainingData[0])) + 1) {
      AssignPeerType(TTavro_PeerType::Coldfire);
      FIgnoreFirstVersionCmd.store(false);
      SetDirectCommands(false);
      LogInfo(FLogId, FName + ".CheckPeer: Coldfire received=" + StrToHex(FremainingData));
    } else {
      LogInfo(FLogId, FName + ".CheckPeer: no valid Coldfire report " + StrToHex(FremainingData));
      FremainingData.clear();
    }
    return;
  }
  if (FremainingData.size() < 16) return;  // undecided: the next read tries again

  size_t pos = FremainingData.find("QMJ2");
  if (pos == std::string::npos) {
    AssignPeerType(TTavro_PeerType::Coldfire);
    SetDirectCommands(false);
    if (!n.empty() && n[0] == '\x01') {
      FremainingData.erase(0, 1);
      LogInfo(FLogId, FName + ".CheckPeer: Coldfire delete first Byte -> " + StrToHex(FremainingData));
    }
  } else {
    AssignPeerType(TTavro_PeerType::ESP);
    FIgnoreFirstVersionCmd.store(true);
    ReceiveBuffer().SetNoEOL();
    SetDirectCommands(true);
    if (!GetBlockingIO()) {
      LogInfo(FLogId, FName + ".CheckPeer BlockingIO needed");
      SetBlockingIO(true);
    }
    if (pos > 0) {
      // Dropping the bytes before the magic puts the frame start at index 0. With the magic at 3,
      // 13 bytes remain and 3 more are read. This must precede StartThread, since ESPRead on the
      // serial thread then works on FremainingData without a lock.
      FremainingData.erase(0, pos);
      if (FremainingData.size() < 16)
        FremainingData += SerialReadAnsi(static_cast<uint8_t>(16 - FremainingData.size()));
    }
    StartThread();
    if (!GetContextTool()) {
      // Set before the command goes out, because the serial thread is already running and
      // ESPDeliver recognises the answer by this flag.
      FReadHardFeaturePending.store(true);
      LogInfo(FLogId, FName + ".CheckPeer ESP -> read hard feature");
      DeviceWrite(kReadHardFeatureCmd);
    }
  }
  GetDeviceInfo();
}

std::string TTavro_SerialDevice::DeviceRead(uint8_t count) {
  const bool detecting = GetPeerType() == TTavro_PeerType::Unknown;
  if (detecting) CheckPeer();
  std::string s;
  if (IsColdfire()) {
    // Bytes left from detection go out first. With 16 held and 20 requested, the 16 are joined
    // with a read of 4.
    if (FremainingData.size() >= count) {
      s = FremainingData.substr(0, count);
      FremainingData.erase(0, count);
    } else {
      s = FremainingData + SerialReadAnsi(static_cast<uint8_t>(count - FremainingData.size()));
      FremainingData.clear();
    }
  } else if (IsESP() && !detecting) {
    // The read that finds an ESP peer hands out nothing: its caller asked for
    // Coldfire bytes, and a byte taken from the QMJ2 stream would cut a frame
    // in half. The next read goes through the ESP path.
    s = TTavro_BaseDevice::DeviceRead(count);
  }
  if (s.empty()) CheckDeviceClosed();
  return s;
}

// ---------------------------------------------------------------------------
// Re-open, reset recovery and watchdog

bool TTavro_SerialDevice::CheckDeviceClosed() {
  // Returns true only for the no-data fault at the end; the recovery branches return false even
  // when a re-open fails, and a later call tries again.
  if (FRecoverNeeded.load()) {
    if (FWaitReopenStart.load() != 0) {
      if (TicksSince(FWaitReopenStart.load()) < FWaitReopenMs.load()) return false;
      LogInfo(FLogId, "TTavro_SerialDevice.CheckDeviceClosed: sleep finished");
      FWaitReopenStart.store(0);
      FWaitReopenMs.store(0);
    }
    if (IsPortClosed()) {
      if (!FReopenLogged.exchange(true)) LogInfo(FLogId, "TTavro_SerialDevice.CheckDeviceClosed -> ReOpen");
      if (GetErrorCode() == Tavro_No_Err) SetErrorDataTransferInterrupted();
      // SerialOpen may replace the error, so the current one is copied first and put back if
      // opening fails.
      TTavro_DeviceError kept = GetError();
      if (SerialOpen()) {
        if (IsESP()) {
          LogInfo(FLogId, "TTavro_SerialDevice.CheckDeviceClosed ReOpen ok -> start thread");
          // FRecoverNeeded stays set, so the new thread goes on looking for the old resume
          // address.
          StartThread();
        } else {
          LogInfo(FLogId, "TTavro_SerialDevice.CheckDeviceClosed ReOpen ok");
        }
        FReopenLogged.store(false);
      } else {
        // The interruption stays visible rather than the open error.
        SetError(kept.Code, kept.Text);
        FSystemLastError.store(kept.SystemLastError);
      }
    }
    return false;
  }
  if (!HasSerialThread() && GetResetCmdSent()) {
    LogError(FLogId, "TTavro_SerialDevice.CheckDeviceClosed device resetted");
    SetError(Tavro_Err_DeviceResetted, "Device resetted!");
    SetResetCmdSent(false);
    // The reset is reported in this call, and the restart is left to a later one. The flag stays
    // set until ESPRead has a complete frame.
    FRecoverAfterReset.store(true);
    return false;
  }
  if (FRecoverAfterReset.load() && !HasSerialThread()) {
    LogInfo(FLogId, "TTavro_SerialDevice.CheckDeviceClosed RecoverAfterReset -> wait");
    WaitSleep(1500);
    LogInfo(FLogId, "TTavro_SerialDevice.CheckDeviceClosed RecoverAfterReset -> start thread");
    StartThread();
    // State from before the reset is dropped: stray bytes at the start must not trigger a
    // recovery, FFFF stands for no known header, and a command still awaiting its answer would
    // hold back the queue.
    FFirstReceive.store(true);
    FQMJReportHeader.store(0xFFFF);
    FCmdResponse.store(TTavro_CommandKind::none);
    FChannelCount.store(0);
    uint8_t user = GetCFUserID();
    // With a known user the command is a length byte, BE and the user number less one: user 3
    // gives 02 BE 02.
    std::string openCmd =
        user == NoUserID ? kOpenCmd : std::string("\x02\xBE", 2) + static_cast<char>(user - 1);
    LogInfo(FLogId, FName + ".CheckDeviceClosed RecoverAfterRest -> send openCmd " + StrToHex(openCmd));
    SerialWrite(openCmd);
    FLastDataCheck.store(GetTickMs());
    return false;
  }
  // The watchdog applies without a serial thread. Frames that have arrived restart its 1000 ms
  // period; with none, the hardware fault is raised.
  if (!HasSerialThread() && TicksSince(FLastDataCheck.load()) > 1000 && GetReceivedSec() == 0) {
    if (GetReceivedFrames() > 0) {
      FLastDataCheck.store(GetTickMs());
      return false;
    }
    SetError(Tavro_HardwareFault, kNoDataText);
    LogError(FLogId, std::string("TTavro_SerialDevice.CheckDeviceClosed ") + kNoDataText);
    return true;
  }
  return false;
}

}  // namespace zrv
