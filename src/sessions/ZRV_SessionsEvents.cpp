// Event reports of a counter, on the report thread: the version report after
// an open (QMJ2, PPI, hard features, the calibration and FHR reads), the
// hard-feature word, VKP calibration and FHR data, application data of a
// network module, re-synchronisation and the device errors; the record form
// of these reports, the connected users and the firmware gate of the device
// configuration.
//
// Texts that come from the device are bounded and cleaned of control
// characters (CleanDeviceText) before they become messages, the version text
// or user names: a broken or hostile device must not fill the message list
// or the dialogs with kilobytes of bytes.
#include <fmt/format.h>

#include <array>
#include <string_view>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {

namespace {

constexpr uint16_t kVersionReport = 0x7001;
constexpr uint16_t kTimestampSeconds = 0x7015;
constexpr uint16_t kHardFeatureReport = 0x7019;
constexpr uint16_t kCalibrationReport = 0x7901;
constexpr uint16_t kFHRReport = 0x7902;
constexpr uint16_t kAppDataReport = 0x7F40;
constexpr uint16_t kReSyncReport = 0x7F51;
constexpr uint16_t kDeviceErrorReport = 0x7FF1;
constexpr uint16_t kDataLossReport = 0x7FF2;
constexpr uint16_t kHeaderErrorReport = 0x7FF3;

constexpr uint16_t kHardFeatureQMJ = 0x0001;
constexpr uint16_t kHardFeatureVKP = 0x0002;

constexpr int32_t kFirmwarePPI = 114;
constexpr int32_t kFirmwareCalibration = 62;
constexpr int32_t kFirmwareFHR = 67;
constexpr int32_t kFirmwareConfigQMJ2Serial = 109;
constexpr int32_t kFirmwareConfigQMJ = 19;

constexpr int kUsers = 4;

// Sub-codes of the device errors by the text they carry; the first match
// wins, none gives 0.
constexpr std::array<std::string_view, 2> kDeviceErrorTexts = {"QMJ: T2 underflow", "QMJ: T2 d4>=2"};
constexpr std::array<std::string_view, 4> kDataLossTexts = {
    "Input Data Overrun Error", "Raw Data Reception Error", "Scrambler in use", "Transmit Buffer Overflow"};

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string Trim(std::string_view text) {
  const auto space = [](char ch) { return static_cast<unsigned char>(ch) <= ' '; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

template <std::size_t N>
int32_t SubCode(const std::string& text, const std::array<std::string_view, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (Contains(text, table[i])) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

std::string Hex4(uint32_t value) {
  return fmt::format("{:04X}", value & 0xFFFFu);
}

// "$0000000B" (the "$" is optional) as a 32-bit value; false when the text
// is no hexadecimal number of 1 to 8 digits.
bool ParseDollarHex(const std::string& text, uint32_t& value) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '$') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t result = 0;
  for (const char ch : digits) {
    uint32_t digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<uint32_t>(ch - '0');
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<uint32_t>(ch - 'A' + 10);
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<uint32_t>(ch - 'a' + 10);
    } else {
      return false;
    }
    result = result << 4 | digit;
  }
  value = result;
  return true;
}

}  // namespace

// ---- Device texts ----

std::string TTavroSessionItem::CleanDeviceText(const std::string& text, std::size_t maxLength) {
  std::string clean;
  clean.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Line breaks, NULs and escape sequences become blanks.
    clean.push_back(byte < 0x20 || byte == 0x7F ? ' ' : ch);
  }
  clean = Trim(clean);
  if (clean.size() > maxLength) clean.resize(maxLength);
  return clean;
}

std::string TTavroSessionItem::GetLastEventText() const {
  std::lock_guard lock(FCounterLock);
  return FLastEventText;
}

// ---- Event reports ----

void TTavroSessionItem::ThreadEvent_Report(uint16_t reportId, const std::string& text) {
  Log(".ThreadEvent_Report: " + CleanDeviceText(text, kMaxExchangeText));
  const std::size_t skip = reportId == kVersionReport ? 4 : 5;
  const std::string valueText = Trim(text.size() > skip ? std::string_view(text).substr(skip) : "");
  const std::string message = CleanDeviceText(text);
  if (reportId > 0x7000 && reportId != kTimestampSeconds) {
    std::lock_guard lock(FCounterLock);
    FLastEventText = message;
  }
  const bool expert = FSettings && FSettings->ProfiMode();

  switch (reportId) {
    case kVersionReport:
      VersionReport(text);
      break;
    case kHardFeatureReport:
      if (expert) AddInfo(reportId, 0, message);
      HardFeatureReport(valueText);
      break;
    case kCalibrationReport:
      if (expert) AddInfo(reportId, 0, message);
      DeviceCalibrationReport(text);
      break;
    case kFHRReport:
      if (expert) AddInfo(reportId, 0, message);
      AddDeviceFHRData(text);
      break;
    case kAppDataReport:
      Log(".ThreadEvent_Report: TCP-AppData received: " + message);
      AddInfo(reportId, 0, message);
      break;
    case kReSyncReport:
      Log(".ThreadEvent_Report Re-Sync: " + message);
      AddInfo(reportId, 0, message);
      AddSync(CSyncReSync, 0, 0, this);
      break;
    case kDeviceErrorReport:
      AddError(kDeviceErrorReport * 16 + SubCode(text, kDeviceErrorTexts), 0, message);
      break;
    case kDataLossReport: {
      const int32_t code = kDataLossReport * 16 + SubCode(text, kDataLossTexts);
      if (FQMJData) FQMJData->DataLoss(code);
      AddError(code, 0, message);
      break;
    }
    case kHeaderErrorReport: {
      AddError(reportId, 0, message);
      // The device may have lost its settings: the last header it announced
      // is applied again.
      const int32_t word = FLastHeaderWord.load();
      if (word != kNoHeaderWord) SetDataHeader(static_cast<uint16_t>(word), true, false);
      break;
    }
    default:
      break;  // 0x7020 among them: only the last event text
  }
}

void TTavroSessionItem::VersionReport(const std::string& text) {
  AddInfo(kVersionReport, 0, CleanDeviceText(text));
  {
    std::lock_guard lock(FCounterLock);
    FDeviceVersionText = CleanDeviceText(text.size() > 4 ? text.substr(4) : std::string());
  }
  const bool demo = Contains(text, "Simulator");
  const int32_t firmware = Api().Multi_GetFirmwareVersion(GetMultiID());
  FFirmwareVersion.store(firmware);
  // An ESP counter's version text begins with its feature text ("VERSION
  // GPL3 ..."), not always "QMJ2": the source's peer type decides as well.
  const bool qmj2 =
      Contains(text, "VERSION QMJ2") || Api().Multi_GetPeerType(GetMultiID()) == TTavro_PeerType::ESP;
  FQMJ2.store(qmj2);
  const bool ppi = qmj2 && firmware >= kFirmwarePPI;
  FPPI.store(ppi);
  Log(".ThreadEvent_Report 7001:" + std::string(" is Demo=") + BoolToStr(demo) +
      ", is QMJ2=" + BoolToStr(qmj2) + ", has PPI=" + BoolToStr(ppi));
  // A QMJ2 confirms no cleared buffer: its version answer ends the wait.
  if (qmj2 && FWaitBufferCleared.load()) ResetWaitBufferCleared();
  AddSync(CSyncPeer, qmj2 ? 1 : 0, 0, this);

  const uint16_t word = GetHardFeature();
  FHardFeature.store(word);
  WithPartner([word](TTavroSessionItem& partner) { partner.FHardFeature.store(word); });
  ClassifyHardFeature(word, "7001");

  const bool haveCalibration = FVKPData && FVKPData->GetDeviceCalibrationReceived();
  if (!haveCalibration &&
      (demo || qmj2 || (firmware >= kFirmwareCalibration && (word & kHardFeatureVKP) != 0))) {
    Log(".ThreadEvent_Report 7001: -> ReadDeviceCalibration");
    ReadDeviceCalibration();
  }
  const bool canReadFHR = demo || qmj2 || (firmware >= kFirmwareFHR && (word & kHardFeatureQMJ) != 0);
  if (canReadFHR) {
    RequestFHRData();
  } else {
    // No read is made, so no FHR data will come to end the wait.
    ResetWaitFHRData();
  }
  AddSync(CSyncDevices, 0, 0, this);
}

void TTavroSessionItem::RequestFHRData() {
  if (FQMJData && FQMJData->GetFHRReceived()) {
    // The data are there: nothing to wait for.
    if (FWaitFHRData.load()) ResetWaitFHRData();
    return;
  }
  if (Api().GetDeviceContextTool(GetMultiID())) {
    // A tool connection reads no FHR data; waiting for them would ignore the
    // data reports until the time-outs ran out, and without a read there is
    // no time-out either.
    Log(".ThreadEvent_Report 7001: tool context, no Multi_ReadFHRData");
    ResetWaitFHRData();
    return;
  }
  Log(".ThreadEvent_Report 7001: -> Multi_ReadFHRData");
  const TMultiResultCode result = Api().Multi_ReadFHRData(GetMultiID());
  if (result != mrOk) {
    LogErr(".ThreadEvent_Report 7001: Multi_ReadFHRData failed " +
           std::to_string(static_cast<int32_t>(result)));
    ResetWaitFHRData();
    return;
  }
  if (FWaitFHRData.load()) {
    // 0 means "not monitoring": a start tick of 0 is taken as 1.
    const auto tick = static_cast<uint32_t>(GetTickMs());
    FWaitFHRStart.store(tick == 0 ? 1 : tick);
    FWaitFHRRepeat.store(0);
    Log(".ThreadEvent_Report Multi_ReadFHRData: start time monitoring");
  }
}

void TTavroSessionItem::DeviceCalibrationReport(const std::string& text) {
  if (!FVKPData) return;
  const bool changed = FVKPData->AddCalibration(text);
  if ((changed || !FCalibrationApplied.load()) && FUseDeviceCalibration.load()) {
    Log(".ThreadEvent_Report 7901: apply device calibration");
    SetCalibrationData(FVKPData->GetDeviceCalibrationData());
    // The VKP values are calibrated from now on: they may reach the logs.
    FVKPData->SetAddLogStrings(true);
  }
}

void TTavroSessionItem::HardFeatureReport(const std::string& valueText) {
  uint32_t value = 0;
  if (!ParseDollarHex(valueText, value)) {
    LogErr(".ThreadEvent_Report 7019: invalid HardFeature '" + CleanDeviceText(valueText) + "'");
    return;
  }
  // The word is the low half; the device sends 32 bits.
  const auto word = static_cast<uint16_t>(value & 0xFFFFu);
  if (word == FHardFeature.load()) return;
  FHardFeature.store(word);
  WithPartner([word](TTavroSessionItem& partner) { partner.FHardFeature.store(word); });
  ClassifyHardFeature(word, "7019");
}

void TTavroSessionItem::ClassifyHardFeature(uint16_t word, const char* reportName) {
  const bool qmj = (word & kHardFeatureQMJ) != 0;
  const bool vkp = (word & kHardFeatureVKP) != 0;
  if (vkp && !qmj) {
    FVKPOnly.store(true);
    AddSync(CSyncVKPOnly, 0, 0, this);
  } else if (qmj && !vkp) {
    FQMJOnly.store(true);
    AddSync(CSyncQMJOnly, 0, 0, this);
  } else if (!qmj && !vkp) {
    Log(".ThreadEvent_Report " + std::string(reportName) + ": unknown HardFeature " + Hex4(word));
  }
}

// ---- Records ----

void TTavroSessionItem::ReportStructToText(const TTavro_ReportStruct& report) {
  const int32_t id = report.GetReportId();
  std::string line;
  switch (id) {
    case kVersionReport:
      line = "7001" + report.GetDataString();
      break;
    case kHardFeatureReport: {
      const std::string data = report.GetDataString();
      if (data.size() < 4) {
        LogErr(".ReportStructToText 7019: " + std::to_string(data.size()) + " data bytes, 4 needed");
        return;
      }
      // The word comes little-endian, as on the text road.
      line = fmt::format("7019; ${:08X}", ReadLE32(data, 0));
      break;
    }
    case kCalibrationReport: {
      const TFormatSettings fs = FSettings ? FSettings->FormatSettingsLog() : DefaultFormatSettings();
      const TReportDoubles values = report.GetDoubles();
      line = "7901; ";
      for (int i = 0; i < report.GetValueCount() && i < kReportChannels; ++i) {
        line += FormatFixed(values[static_cast<std::size_t>(i)], 14, 3, fs) + ";";
      }
      break;
    }
    case kFHRReport:
    case kAppDataReport:
    case kReSyncReport:
    case kDeviceErrorReport:
    case kDataLossReport:
    case kHeaderErrorReport:
      line = Hex4(static_cast<uint32_t>(id)) + "; " + report.GetDataString();
      break;
    default:
      return;
  }
  ThreadEvent_Report(static_cast<uint16_t>(id), line);
}

// ---- Connected users ----

void TTavroSessionItem::AddConnectedUsers(const std::string& text) {
  std::array<std::string, kUsers> names;
  std::string rest = text;
  for (int n = 1; n <= kUsers; ++n) {
    const std::string key = std::to_string(n) + ": ";
    const std::size_t p = rest.find(key);
    if (p == std::string::npos) {
      names[static_cast<std::size_t>(n - 1)] = "unknown";
      continue;
    }
    const std::size_t start = p + key.size();
    // The next user is looked for behind this one, never in front of it.
    const std::size_t q = rest.find(std::to_string(n + 1) + ": ", start);
    const std::string name = rest.substr(start, q == std::string::npos ? std::string::npos : q - start);
    names[static_cast<std::size_t>(n - 1)] = CleanDeviceText(name, kMaxUserName);
    if (q != std::string::npos) rest.erase(0, q);
  }
  Log(".AddConnectedUsers: " + names[0] + ", " + names[1] + ", " + names[2] + ", " + names[3]);
  const uint32_t serial = GetSerialNumber();
  // A QMJ2 has a second user table for its USB side.
  const bool second = FQMJ2.load() && GetConnectionType() == ctUSB;
  bool stored = false;
  if (serial != 0xFFFFFFFFu) {
    stored = Api().UpdateDeviceInfo(static_cast<int32_t>(serial), [&](TTavro_DeviceInfo& info) {
      for (int n = 1; n <= kUsers; ++n) {
        const std::string& name = names[static_cast<std::size_t>(n - 1)];
        if (second) {
          info.SetUserU2(n, name);
        } else {
          info.SetUser(n, name);
        }
      }
    });
  }
  if (!stored)
    Log(".AddConnectedUsers: no device information for " + IntToHexText(static_cast<int32_t>(serial), 8));
  AddSync(CSyncDevices, 0, 0, this);
}

// ---- Firmware gate of the device configuration ----

bool TTavroSessionItem::CheckFirmwareVersion(std::string& text) {
  text.clear();
  const int32_t firmware = FFirmwareVersion.load();
  const bool qmj2 = FQMJ2.load();
  if (qmj2 && GetConnectionType() == ctSerial && firmware < kFirmwareConfigQMJ2Serial) {
    text = "QMJ2 needs Firmware version 1.09 or higher";
    return false;
  }
  if (!qmj2 && firmware < kFirmwareConfigQMJ) {
    text = "QMJ needs Firmware version 19 or higher";
    return false;
  }
  return true;
}

}  // namespace zrv
