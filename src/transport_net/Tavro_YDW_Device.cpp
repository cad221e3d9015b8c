/*
 * Opens, commands and reads one network device through a closed library, and turns the library's
 * result codes into the device layer's error state. OpenPort pings the host, then connects and
 * starts the job; DeviceWrite and GetData work through the same library object afterwards.
 * FLibLock serialises the library calls, while FPingLock guards only the ping text. Where an error
 * text is fetched from the library, this happens under the same hold of FLibLock as the failing
 * call, before another thread's call can replace it.
 */
#include "transport_net/Tavro_YDW_Device.h"

#include <fmt/format.h>

#include <exception>

#include "foundation/LinuxPing.h"
#include "foundation/LogUnit.h"

namespace zrv {

// A code without a case of its own folds into Tavro_YDW_Error, so callers can no longer tell such
// codes apart. Code 10, for example, becomes Tavro_Err_RequestTimeout.
Tavro_Result YDWResultToTavro(uint8_t code) {
  switch (code) {
    case 0:
      return Tavro_No_Err;
    case 1:
      return Tavro_YDW_BufferToSmall;
    case 2:
      return Tavro_Err_BadFormat;
    case 3:
      return Tavro_YDW_LibIdNotFound;
    case 4:
      return Tavro_YDW_LastError;
    case 5:
      return Tavro_System_Err;
    case 10:
      return Tavro_Err_RequestTimeout;
    case 11:
      return Tavro_Err_ConnectFailed;
    case 12:
      return Tavro_Err_Disconnected;
    case 13:
      return Tavro_Err_DataTransferInterrupted;
    case YDW_CmdIgnored:
      return Tavro_CmdIgnored;
    default:
      return Tavro_YDW_Error;
  }
}

// The library object is made in the initialiser list, so an exception from it leaves no half-built
// device and the destructor does not run.
TTavro_YDWDevice::TTavro_YDWDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent,
                                   bool resetEventWhenEmpty, const std::string& ip, bool libLog)
    : TTavro_BaseDevice(Tavro_ClosedLib, logId, sourceId, receiveEvent, resetEventWhenEmpty),
      FIP(ip),
      FLib(std::make_unique<TYDWLib>(libLog)) {
  FLib->SetLogId(logId);
  FLocalDeviceId = TYDWLib::GetLocalDeviceId();
  AssignPeerType(TTavro_PeerType::YDW);
  LogInfo(FLogId, FLogName + ".Created: " + ToString());
}

TTavro_YDWDevice::~TTavro_YDWDevice() {
  LogInfo(FLogId, FLogName + ".Destroy: " + ToString());
  // Waits for a library call still running on another thread before the library object goes.
  std::lock_guard<std::mutex> lock(FLibLock);
  FLib.reset();
}

std::string TTavro_YDWDevice::ToString() const {
  return fmt::format("Tavro_YDWDevice: IP={}, GUI-ID={}, PeerType=YDW", FIP, FLocalDeviceId);
}

std::string TTavro_YDWDevice::GetPingText() const {
  std::lock_guard<std::mutex> lock(FPingLock);
  return FPingText;
}

// Runs the ping without FLibLock, so a slow host does not hold up library calls. The kept text is
// replaced on each outcome: by the ping's output, or by the exception's message.
bool TTavro_YDWDevice::CheckIP(const std::string& ip) {
  const uint64_t start = GetTickMs();
  std::string output;
  try {
    const bool ok = Ping(ip, kPingTimeoutMs, output);
    {
      std::lock_guard<std::mutex> lock(FPingLock);
      FPingText = output;
    }
    if (!ok)
      LogError(FLogId, fmt::format("{}.CheckIP({}): Ping failed ({}) after ticks={}", FLogName, ip, output,
                                   TicksSince(start)));
    return ok;
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(FPingLock);
      FPingText = e.what();
    }
    LogException(FLogId, FLogName + ".CheckIP failed", e);
    return false;
  }
}

// For callers that do not hold FLibLock. Code already under the lock must use SetLibErrorLocked,
// because std::mutex cannot be locked twice by one thread.
void TTavro_YDWDevice::SetError(uint8_t libCode) {
  std::lock_guard<std::mutex> lock(FLibLock);
  SetLibErrorLocked(libCode);
}

// Needs FLibLock held by the caller, since it asks the library for the text and sub-codes of the
// call that just failed.
void TTavro_YDWDevice::SetLibErrorLocked(uint8_t libCode) {
  if (libCode == YDW_EcNoError) {
    ClearError();
    return;
  }
  std::string text;
  // This code gets a fixed text; the library is not asked for one.
  if (libCode == YDW_CmdIgnored) {
    text = "Command ignored";
  } else {
    const uint8_t result = FLib->GetErrorText(text);
    if (result != YDW_EcNoError)
      LogError(FLogId, FLogName + ".SetError: GetErrorText failed " + YDWErrorName(result));
  }
  LogInfo(FLogId, FLogName + ".SetError(" + YDWErrorName(libCode) + ") Text=" + text);
  TTavro_BaseDevice::SetError(YDWResultToTavro(libCode), text);
  // The sub-code belongs to this error only.
  FSystemLastError.store(libCode == YDW_EcSystemError ? static_cast<uint32_t>(FLib->GetLastOSError()) : 0);
  // Other codes leave FLastLibError alone, so GetLastLibError keeps answering the value of the
  // latest YDW_EcLastError.
  if (libCode == YDW_EcLastError) FLastLibError.store(FLib->GetLastError());
}

// An open port answers true at once with an empty errorText. Otherwise the ping comes first, so an
// unreachable host fails with the ping's own text and the library is not called.
bool TTavro_YDWDevice::OpenPort(std::string& errorText) {
  LogInfo(FLogId, FLogName + ".OpenPort: " + ToString());
  errorText.clear();
  if (GetPortOpened()) return true;

  if (!CheckIP(FIP)) {
    const std::string ping = GetPingText();
    std::string text = "No connection to network device " + FIP;
    if (!ping.empty()) text += ": " + ping;
    TTavro_BaseDevice::SetError(Tavro_Err_ConnectFailed, text);
    LogError(FLogId, FLogName + ".OpenPort failed " + FIP);
    errorText = text;
    return false;
  }

  const bool opened = ConnectAndStart(errorText);
  LogInfo(FLogId, FLogName + ".OpenPort: END");
  return opened;
}

// Takes FLibLock in three separate stretches, so other threads can reach the library during the
// pause and the logging between them. A failed connect or StartJob ends the opening; a failed
// DisableAllTracker is only logged.
bool TTavro_YDWDevice::ConnectAndStart(std::string& errorText) {
  LogInfo(FLogId, FLogName + ".OpenPort -> YDWLib.OpenConnectionIpV4");
  {
    std::lock_guard<std::mutex> lock(FLibLock);
    const uint8_t result = FLib->OpenConnectionIpV4(FIP);
    if (result != YDW_EcNoError) {
      SetLibErrorLocked(result);
      // SetLibErrorLocked has just stored the translated error, so the caller's text is the one
      // the device itself now reports.
      errorText = GetErrorText();
      LogError(FLogId, FLogName + ".OpenPort failed: " + TavroResultToStr(GetErrorCode()) + "=" + errorText);
      return false;
    }
    std::string version;
    // The result is not checked: the version serves the log only, and opening goes on without it.
    FLib->GetDeviceVersion(version);
    LogInfo(FLogId, FLogName + ".OpenPort get version string=" + version);
  }

  LogInfo(FLogId, FLogName + ".OpenPort -> YDWLib.DisableAllTracker");
  uint8_t result;
  std::string trackerError;
  {
    std::lock_guard<std::mutex> lock(FLibLock);
    result = FLib->DisableAllTracker();
    // The text is fetched before the lock is released, because a call from another thread could
    // change it; the logging can then wait until after.
    if (result != YDW_EcNoError) FLib->GetErrorText(trackerError);
  }
  if (result == YDW_EcNoError) {
    LogInfo(FLogId, FLogName + ".OpenPort.DisableAllTracker auf Antwort warten -> Sleep(100)");
    // Gives the device 100 ms to answer before StartJob follows, with FLibLock free meanwhile.
    // After a failure there is no answer to wait for, so the pause is skipped.
    WaitSleep(100);
  } else {
    LogError(FLogId,
             FLogName + ".OpenPort.DisableAllTracker failed: " + YDWErrorName(result) + "=" + trackerError);
  }

  LogInfo(FLogId, FLogName + ".OpenPort -> YDWLib.StartJob");
  std::lock_guard<std::mutex> lock(FLibLock);
  result = FLib->StartJob();
  if (result != YDW_EcNoError) {
    SetLibErrorLocked(result);
    errorText = GetErrorText();
    LogError(FLogId,
             FLogName + ".OpenPort.StartJob failed: " + TavroResultToStr(GetErrorCode()) + "=" + errorText);
    LogInfo(FLogId, FLogName + ".OpenPort-> YDWLib.CloseConnection");
    // Closed only after the error text was taken. The port was not yet marked open, so ClosePort
    // would return early and leave this connection standing.
    FLib->CloseConnection();
    return false;
  }
  LogInfo(FLogId, FLogName + ".OpenPort: StartJob ok");
  // The header word is stored before the port counts as open, so whoever sees it open finds the
  // word of this configuration.
  FHeaderWord.store(FLib->GetHeaderWord());
  SetPortOpened(true);
  return true;
}

// The port counts as closed even when the library reports a failure: that call returns false, and
// a repeated one returns true without reaching the library.
bool TTavro_YDWDevice::ClosePort() {
  if (!GetPortOpened()) return true;
  LogInfo(FLogId, FLogName + ".Close " + ToString());
  uint8_t result;
  {
    std::lock_guard<std::mutex> lock(FLibLock);
    result = FLib->CloseConnection();
  }
  LogInfo(FLogId, FLogName + ".Close: CloseConnection=" + YDWErrorName(result));
  SetPortOpened(false);
  return result == YDW_EcNoError;
}

// Command, header word and error state are handled under one lock, so a GetData on the report
// thread sees the library before or after the change, not between. Any result but YDW_EcNoError
// gives false, including YDW_CmdIgnored.
bool TTavro_YDWDevice::DeviceWrite(const std::string& data) {
  LogInfo(FLogId, FLogName + ".DeviceWrite: -> SetCommand");
  std::lock_guard<std::mutex> lock(FLibLock);
  const uint16_t oldHeader = FHeaderWord.load();
  const uint8_t result = FLib->SetCommand(data);
  // Read back after a failure too, so FHeaderWord follows whatever the library holds now.
  const uint16_t newHeader = FLib->GetHeaderWord();
  FHeaderWord.store(newHeader);
  LogInfo(FLogId, fmt::format("{}.DeviceWrite.SetCommand: libRes={}, oldHeader={:04X}, newHeader={:04X}",
                              FLogName, YDWErrorName(result), oldHeader, newHeader));
  SetLibErrorLocked(result);
  return result == YDW_EcNoError;
}

// Reads into a local record and copies it to rec only on success, so a failed call leaves the
// caller's record as it was.
Tavro_Result TTavro_YDWDevice::GetData(TYDWDataRecord& rec) {
  try {
    TYDWDataRecord local{};
    Tavro_Result code;
    {
      std::lock_guard<std::mutex> lock(FLibLock);
      const uint8_t result = FLib->GetData(local);
      std::string why;
      if (result == YDW_EcNoError && !YDWCheckDataRecord(local, why)) {
        // Never read past the record on the library's word.
        LogError(FLogId, FLogName + ".GetData: " + why);
        TTavro_BaseDevice::SetError(Tavro_Err_BadFormat, why);
        return Tavro_Err_BadFormat;
      }
      SetLibErrorLocked(result);
      // Taken while the lock is held; otherwise a DeviceWrite on another thread could put its own
      // result in between.
      code = GetErrorCode();
    }
    if (code == Tavro_No_Err) {
      rec = local;
      SetChannelCount(rec.channel_count);
      // The stream log has the id after the device's own, so log 4 sends its records to 5. A
      // negative id writes none.
      if (FLogId >= 0) LogInfo(FLogId + 1, YDWDataToText(rec));  // the stream log
    }
    return code;
  } catch (const std::exception& e) {
    LogException(FLogId, FLogName + ".GetData failed", e);
    return Tavro_Err_Exception;
  }
}

Tavro_Result TTavro_YDWDevice::GetReportData(TYDWReportData& data) {
  TYDWDataRecord rec{};
  const Tavro_Result code = GetData(rec);
  if (code != Tavro_No_Err) return code;
  data.Ms = rec.ms;
  data.ChannelCount = rec.channel_count;
  data.Phase = YDW_IsPhaseData(rec);
  // The bytes are copied into data because rec ends with this call. On an error data stays
  // untouched.
  data.Values = std::string(YDWChannelData(rec));
  return code;
}

void TTavro_YDWDevice::GetNominalFreqs(TChannelValues& freqs) {
  {
    std::lock_guard<std::mutex> lock(FLibLock);
    FLib->GetNominalFreqs(freqs);
  }
  // Logged after the lock is released, so formatting does not delay other library calls.
  LogInfo(FLogId,
          FLogName + ".GetNominalFreqs " + ChannelValuesToText(freqs, static_cast<int>(freqs.size())));
}

void TTavro_YDWDevice::SetNominalFreqs(const TChannelValues& freqs) {
  LogInfo(FLogId,
          FLogName + ".SetNominalFreqs " + ChannelValuesToText(freqs, static_cast<int>(freqs.size())));
  std::lock_guard<std::mutex> lock(FLibLock);
  FLib->SetNominalFreqs(freqs);
}

}  // namespace zrv
