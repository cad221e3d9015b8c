// Source object: report retrieval on the line path — the raw report string
// (ProcessString), the same with its header checked (GetReportString, for
// the record path), the decoded report line (GetReport) — and what both
// paths share: the error mapping of device errors, the data-rate check at
// each time stamp, the resets of the checks and the replay pacing.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Header.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_DeviceTables.h"
#include "source/GatheraRequests.h"
#include "source/Tavro_Source.h"
#include "source/Tavro_SourceDetail.h"
#include "transport_local/Tavro_FileDevices.h"
#include "transport_local/Tavro_UsbDevice.h"

namespace zrv {

namespace {

constexpr uint16_t kBufferClearedId = 0x7022;
constexpr uint16_t kBufferOverflowId = 0x7F23;
constexpr uint32_t kStampSeconds = 0x7015;
constexpr uint32_t kStampTenths = 0x7016;
constexpr uint32_t kNoReplayTimestampPauseMs = 200;
constexpr const char* kPortClosed = "No connection to device. Port closed";

// Data-rate tables by rate index (1 ms .. 20 s). Up to the last fast index a
// time stamp sees that many measurements; from the next one on a measurement
// comes every that many time stamps.
constexpr int kLastFastTenths = 6;
constexpr int kLastFastSeconds = 9;
constexpr int kLastRateIndex = 13;
constexpr std::array<uint32_t, 7> kPerTenthsStamp = {100, 50, 20, 10, 5, 2, 1};
constexpr std::array<uint32_t, 14> kTenthsStampsPer = {0, 0, 0, 0, 0, 0, 0, 2, 5, 10, 20, 50, 100, 200};
constexpr std::array<uint32_t, 10> kPerSecondsStamp = {1000, 500, 200, 100, 50, 20, 10, 5, 2, 1};
constexpr std::array<uint32_t, 14> kSecondsStampsPer = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 5, 10, 20};

bool IsFPGAConnection(uint8_t type) {
  return type == Tavro_FPGAUSB || type == Tavro_FPGANet;
}

}  // namespace

// ---------------------------------------------------------------------------
// Raw report strings

Tavro_Result TSourceItem::ProcessString(std::string& S) {
  if (!FPendingText.empty()) {
    LogInfo(FLogId, FName + ".ProcessString: deliver ProcessStringReceived=" + StrToHex(FPendingText));
    S = std::move(FPendingText);
    FPendingText.clear();
    return Tavro_No_Err;
  }
  if (!FPendingLine.empty()) {
    LogInfo(FLogId, FName + ".ProcessString: deliver ProcessStringReceived_ASCII=" + FPendingLine);
    S = std::move(FPendingLine);
    FPendingLine.clear();
    return Tavro_No_Err_ASCII;
  }
  Tavro_Result code = Tavro_No_Err;
  if (FActualDevice) {
    code = FActualDevice->GetReport(S);
    // A packed report's slices and a kept string share the stamp of the read
    // that brought them.
    if (code == Tavro_No_Err && !S.empty()) FReportArrivalUtcMs = FActualDevice->GetReportArrivalUtcMs();
    if (code != Tavro_No_Err) {
      // The same error again is not delivered twice in a row.
      if (S == FLastErrorText && code == FLastErrorCode) {
        S.clear();
        code = Tavro_No_Err;
      } else {
        FLastErrorText = S;
        FLastErrorCode = code;
      }
    } else {
      FLastErrorText.clear();
      FLastErrorCode = Tavro_No_Err;
      if (TakeBufferCleared("ProcessString")) code = Tavro_Err_ReceiveBufferCleared;
    }
  } else {
    S.clear();
  }
  // The marker reports; a text-line source gets them as text lines.
  auto marker = [this](uint16_t id) {
    return FTextLineSource ? fmt::format("{:04X};", id)
                           : std::string{static_cast<char>(id >> 8), static_cast<char>(id & 0xFF)};
  };
  if (code == Tavro_Err_ReceiveBufferOverflow) {
    S = marker(kBufferOverflowId);
    LogInfo(FLogId, "               7F23 BufferCleared erzeugt");
  } else if (code == Tavro_Err_ReceiveBufferCleared) {
    FPendingText = S;
    if (!S.empty())
      LogInfo(FLogId, FName + ".ProcessString: BufferCleared - Empfangsstring aufbewahren: " + StrToHex(S));
    S = marker(kBufferClearedId);
    LogInfo(FLogId, "               7022 BufferCleared erzeugt");
  }
  return code;
}

bool TSourceItem::TakeBufferCleared(const char* method) {
  const bool deviceCleared = FDevice->GetBufferCleared();
  const bool reportCleared = FActualDevice->TakeBufferCleared();
  if (!deviceCleared && !reportCleared) return false;
  LogWrite(FLogId, FName + "." + method + " Reset nach BufferCleared ###");
  // The data counted since the last time stamp are what the device will
  // send again; 0x7114/0x7115 decide whether to drop them.
  FState.IgnoreDataStart = FState.DataPerSecondCounter;
  FState.DataPerSecondCounter = 0;
  FState.IgnoreDataCounter = 0;
  if (FDevice->GetPeerType() == TTavro_PeerType::ESP) FActualDevice->ResetLastFPGA();
  return true;
}

// The current slice of a packed report, taken out of PackedData.
std::string TSourceItem::TakePackedSlice() {
  TDecoderState& st = FState;
  const size_t len = std::min(static_cast<size_t>(std::max(st.PackedItemLen, 0)), st.PackedData.size());
  std::string slice = st.PackedData.substr(0, len);
  st.PackedData.erase(0, len);
  // A report whose slices ran out early delivers no empty ones.
  st.PackCount = st.PackedData.empty() || len == 0 ? 0 : std::max(st.PackCount - 1, 0);
  if (st.PackCount == 0) st.PackedData.clear();
  return slice;
}

Tavro_Result TSourceItem::GetReportString(std::string& S) {
  bool got = false;
  return GetReportString(S, got);
}

Tavro_Result TSourceItem::GetReportString(std::string& S, bool& got) {
  S.clear();
  got = false;
  if (FState.PackCount != 0) {
    S = TakePackedSlice();
    FState.HeaderWord &= 0x7FFF;
    got = true;
    return Tavro_No_Err;
  }
  std::string T;
  Tavro_Result code = ProcessString(T);
  if (code == Tavro_Err_ReceiveBufferCleared) {
    T += "Receive Buffer cleared";
    code = Tavro_No_Err;
  } else if (code == Tavro_Err_ReceiveBufferOverflow) {
    T += "Receive Buffer cleared after buffer overflow";
    code = Tavro_No_Err;
  } else {
    MapDeviceError(code, T, "GetReportString");
  }
  if (code != Tavro_No_Err && code != Tavro_No_Err_ASCII) {
    S = T;
    return code;
  }
  if (T.empty()) return Tavro_No_Err;
  FLastReportText = T;
  std::string U;
  const TTavro_BaseDevice* device = Device();
  if (code == Tavro_No_Err_ASCII || FTextLineSource)
    CheckASCIIHeader(U, *this, T);
  else if (device && device->GetPeerType() == TTavro_PeerType::ESP)
    CheckESPHeader(U, *this, T);
  else
    CheckHeader(U, *this, T, device && device->GetConnectionType() == Tavro_Simul);
  if (code == Tavro_No_Err_ASCII) {
    LogError(FLogId, FName + ".GetReportString: Tavro_No_Err_ASCII umsetzen auf Tavro_No_Err");
    code = Tavro_No_Err;
  }
  S = FState.IsPacked ? TakePackedSlice() : std::move(U);
  got = true;
  return code;
}

// ---------------------------------------------------------------------------
// Device errors

void TSourceItem::MapDeviceError(Tavro_Result code, std::string& text, const char* method) {
  // Built only when a case logs: this runs for every report.
  const auto where = [&] { return FName + "." + method + ": "; };
  bool close = true;
  switch (code) {
    case Tavro_WriteError:
      text = kPortClosed;
      LogError(FLogId, where() + "Port closed because of WriteError");
      break;
    case Tavro_DeviceNotConnected:
      if (const TTavro_BaseDevice* device = Device(); device && device->IsUSB()) {
        // The USB device recovers by itself once the counter is back.
        text = "No connection to USB device. Please check connector";
        LogError(FLogId, where() + "USB DeviceNotConnectedError -> try again");
        close = false;
      } else {
        text = kPortClosed;
        LogError(FLogId, where() + "Port closed because of DeviceNotConnectedError");
      }
      break;
    case Tavro_HardwareFault:
      text += " Connection closed";
      LogError(FLogId, where() + "Port closed because of HardwareFault");
      break;
    case Tavro_Err_ServerDown:
      text = "No connection to server. Please check if server is running";
      LogError(FLogId, where() + "PortClosed because of ServerDownError");
      break;
    case Tavro_Err_Reconnected:
      FState.ReSynced = false;
      ResetTimestampDataCounter();
      LogError(FLogId, where() + "Reconnected -> clear VKPData received, reset data/timestamp checks");
      close = false;
      break;
    case Tavro_Err_Disconnected:
      text = kPortClosed;
      LogError(FLogId, where() + "Port closed because of DisconnectedError");
      break;
    default:
      close = false;
      break;
  }
  if (close) CloseConnection();
}

// ---------------------------------------------------------------------------
// The line path

bool TSourceItem::RetrievalConnected() const {
  TTavro_BaseDevice* device = Device();
  if (!device) return false;
  if (device->IsConnected()) return true;
  const auto* usb = device->IsUSB() ? dynamic_cast<const TTavro_UsbDevice*>(device) : nullptr;
  // A pulled USB counter keeps its source and reopens itself from the read
  // that finds its buffer empty (CheckDeviceClosed): retrieval has to go on
  // reading while it waits to be plugged in again, or it never comes back.
  return usb != nullptr && (usb->IsReconnected() || usb->GetRecoverNeeded());
}

Tavro_Result TSourceItem::GetReport(std::string& line, int64_t& deviceMs) {
  line.clear();
  deviceMs = -1;
  // Application data that another instance sent to the local server.
  if (std::string appData; TakeServerAppData(appData)) {
    line = "7F40; " + appData;
    LogInfo(FLogId, FName + ".GetReport AppData " + line);
    return Tavro_No_Err;
  }
  if (!RetrievalConnected()) return Tavro_No_Err;
  if (FStructCheckPending) {
    // The user check read a record; this path delivers its line instead.
    FActualDevice->ClearSavedReport();
    FStructCheckPending = false;
  }
  Tavro_Result code = Tavro_No_Err;
  bool decoded = false;
  if (FState.PackCount != 0) {
    ProcessPackedReport(line, *this);
    decoded = true;
  } else {
    std::string T;
    try {
      code = ProcessString(T);
    } catch (const std::exception& e) {
      const std::string cls = source_detail::ExceptionClassName(e);
      if (FActualDevice) {
        LogException(FLogId, FName + ".GetReport ProcessString failed", e);
        line = "ProcessString failed: EXCEP(" + cls + ") " + e.what();
        return Tavro_Err_Exception;
      }
      LogError(FLogId, FName + ".GetReport ignore exception ProcessString(ActualDevice=nil): " + cls + " " +
                           e.what());
      return Tavro_No_Err;
    }
    if (code == Tavro_Err_ReceiveBufferCleared || code == Tavro_Err_ReceiveBufferOverflow)
      code = Tavro_No_Err;
    const uint8_t type = FDevice->GetConnectionType();
    if (code == Tavro_No_Err_ASCII) {
      line = T;
      FeedReportLine(line);
      code = Tavro_No_Err;
    } else if (type == Tavro_TxtFile || type == Tavro_TCP_Device) {
      line = type == Tavro_TCP_Device ? ChangeDecimalSeparator(T, FState.FormatSettings.DecimalSeparator) : T;
      FeedReportLine(line);
      if (code == Tavro_No_Err && !line.empty()) {
        ProcessTxtReport(*this, line);
        decoded = true;
      }
    } else {
      MapDeviceError(code, T, "GetReport");
      if (!T.empty()) {
        if (code != Tavro_No_Err) {
          line = T;
        } else {
          if (type == Tavro_Simul)
            ProcessDemoReport(line, *this, T);
          else if (IsFPGAConnection(type))
            ProcessFPGAReport(line, *this, T);
          else
            ProcessBinReport(line, *this, T);
          FeedReportLine(line);
          decoded = true;
        }
      }
    }
    if (!T.empty() && code == Tavro_No_Err) PaceReplay();
  }
  if (FActualDevice) deviceMs = FActualDevice->GetDeviceMs();
  if (code != Tavro_No_Err || line.empty()) return code;

  if (line.starts_with("7001")) TakeDeviceVersion(line);
  if (decoded && line.starts_with("7015;")) {
    const std::string pending = CheckDataPerSecondCounter(true);
    FPendingLine = pending;
    if (!pending.empty()) LogInfo(FLogId, FName + ".GetReport - Fehlermeldung aufbewahren: " + pending);
  }
  if (line.starts_with("7900;")) FState.ReSynced = true;
  if (decoded && static_cast<uint32_t>(FState.HeaderWord) < 0x7000)
    AfterDataReport(static_cast<int32_t>(std::count(line.begin(), line.end(), ';')));
  return code;
}

void TSourceItem::GetReport(TGetReportItem& item) {
  item.State.store(kRequestRunning);
  item.Result = GetReport(item.Line, item.DeviceMs);
  item.ArrivalUtcMs = item.Line.empty() ? std::numeric_limits<double>::quiet_NaN() : FReportArrivalUtcMs;
  item.State.store(kRequestAnswered, std::memory_order_release);
}

void TSourceItem::AfterDataReport(int32_t channelCount) {
  TTavro_BaseDevice* device = Device();
  if (!device) return;
  if (FState.DataHeader != kNoDataHeader && device->GetConnectionType() == Tavro_CDC) {
    if (auto* usb = dynamic_cast<TTavro_UsbDevice*>(device))
      usb->SetReconnectTimeoutMs(static_cast<int32_t>(DataHeaderIntervalMs() + device->GetReadTimeoutMs()));
  }
  // The command check limits the interval by the channel count.
  if (device->GetPeerType() == TTavro_PeerType::Coldfire) device->SetChannelCount(channelCount);
}

// A replayed file is paced as the device sent it: by the interval after
// each measurement, or slowly until its first time stamp.
void TSourceItem::PaceReplay() {
  auto* file = dynamic_cast<TTavro_FileDeviceItem*>(Device());
  if (!file) return;
  if (FWaitInterval) {
    if (FState.IsDataReport) file->SetWaitMs(DataHeaderIntervalMs());
  } else if (!file->GetTimestampReceived()) {
    file->SetWaitMs(kNoReplayTimestampPauseMs);
  }
}

void TSourceItem::TakeDeviceVersion(const std::string& version) {
  if (version == FDeviceVersion) return;
  FDeviceVersion = version;
  for (const int32_t id : {FLogId, FStreamLogId}) {
    std::vector<std::string> header = LogGetHeader(id).value_or(std::vector<std::string>{});
    if (header.empty()) header.resize(1);
    header[0] = version;
    LogSetHeader(id, std::move(header));
  }
}

// ---------------------------------------------------------------------------
// Report checks

bool TSourceItem::IsDataOrTimestamp() const {
  const auto h = static_cast<uint32_t>(FState.HeaderWord);
  return h < 0x7000 || h == kStampSeconds || h == kStampTenths || h == 0x7114 || h == 0x7115;
}

uint32_t TSourceItem::DataHeaderIntervalMs() const {
  return IntervalCodeToMs((FState.DataHeader >> 8) & 0x0F);
}

void TSourceItem::ResetTimestampDataCounter() {
  LogInfo(FLogId, "TSourceItem.ResetTimestampDataCounter");
  FState.FirstTimestampReceived = false;
  FState.DataCheckActive = false;
  FState.TimestampCounter = 0;
  FState.DataPerSecondCounter = 0;
  FFirstCheckFlag = true;
}

void TSourceItem::ResetPhaseData() {
  FState.ClearPhaseState();
  FState.DataHeader = kNoDataHeader;
  FState.LastReportHeader = kNoDataHeader;
  ResetTimestampDataCounter();
  LogInfo(FLogId, FName + ".ResetPhaseData -> reset data/timestamp checks");
}

std::string TSourceItem::CheckDataPerSecondCounter(bool withPrefix) {
  TDecoderState& st = FState;
  const auto header = static_cast<uint32_t>(st.HeaderWord);
  const bool tenths = header == kStampTenths;
  const std::string method = FName + ".CheckDataPerSecondCounter";
  if (!(st.DataCheckActive && st.FirstTimestampReceived && (header == kStampSeconds || tenths))) {
    LogInfo(FLogId,
            fmt::format("{} NO data/timestamp checks: FirstDataReceived={}, FirstTimestampReceived={}, "
                        "Header={:04X}",
                        method, BoolToStr(st.DataCheckActive), BoolToStr(st.FirstTimestampReceived), header));
    return {};
  }
  if (st.DataHeader == kNoDataHeader) {
    LogInfo(FLogId, method + " NO data/timestamp checks:  invalid DataHeader");
    return {};
  }
  const int32_t rate = TTavroHeader(static_cast<uint16_t>(st.DataHeader & 0xFFFF)).RateIndex();
  const uint32_t found = st.LastDataPerSecond;
  uint32_t& stamps = st.TimestampCounter;
  std::string text;
  if (rate < 0 || rate > kLastRateIndex) {
    // The extended intervals (50 s and more) have no expected counts.
    LogInfo(FLogId, fmt::format("{} NO data/timestamp checks: rate index {}", method, rate));
    stamps = 0;
  } else if (rate <= (tenths ? kLastFastTenths : kLastFastSeconds)) {
    const uint32_t expected = tenths ? kPerTenthsStamp[rate] : kPerSecondsStamp[rate];
    if (found != expected)
      text = fmt::format("{} missing: expected {}, found {}", found > expected ? "Timestamp" : "Measurement",
                         expected, found);
    stamps = 0;
  } else {
    const uint32_t expected = tenths ? kTenthsStampsPer[rate] : kSecondsStampsPer[rate];
    std::string after;
    if (!tenths)
      after = fmt::format("{}s", stamps);
    else if (stamps < 10)
      after = fmt::format("{}ms", stamps * 100);
    else
      after = FloatToStrGeneral(stamps / 10.0) + "s";
    if (stamps < expected && found != 0) {
      text = fmt::format("Timestamp missing: {}{}{}", found,
                         tenths ? " measurements, found after " : " measurements found after ", after);
    } else if (stamps >= expected && found != 1) {
      text = fmt::format("Measurement missing: expected 1, found {} after {}", found, after);
      stamps = 0;
    }
    if (found == 1) stamps = 0;
  }
  if (!text.empty()) {
    const std::string logLine =
        (tenths ? method : std::string("CheckDataPerSecondCounter")) + " failed: " + text;
    if (FFirstCheckFlag)
      LogInfo(FLogId, logLine);
    else
      LogError(FLogId, logLine);
    if (withPrefix) text = "7F22: " + text;
  }
  if (FFirstCheckFlag) {
    // The first check after a reset sees a partial interval: it counts from
    // the first data report on and reports nothing.
    if (st.LastReportHeader < 0x7000) {
      if (FLoopForEver && IsFileSource()) {
        LogInfo(FLogId, "CheckDataPerSecondCounter: FileData with LoopForEver -> NO reset");
      } else {
        stamps = 0;
        st.LastDataPerSecond = 0;
        FFirstCheckFlag = false;
        LogInfo(FLogId, "CheckDataPerSecondCounter reset FirstCheckFlag and counter");
      }
    }
    if (!text.empty()) {
      LogInfo(FLogId, "CheckDataPerSecondCounter ignore error message");
      text.clear();
    }
  }
  if (header == kStampSeconds) st.LastReportHeader = header;
  return text;
}

}  // namespace zrv
