// Report device: the record path of ESP counters. Each QMJ2 frame becomes
// one report record; measurements, time stamps made here for old firmware,
// the heartbeat warning and a recovered data loss may add records that are
// held back (SavedReports) and delivered first at the next calls.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_ReportStruct.h"
#include "foundation/Tavro_TransmitReport.h"

namespace zrv {

namespace {

// Divisor of calibration values when the source has set none.
constexpr int32_t kDefaultCalibDivisor = 1000;

// The result is a view into the frame's own value array, cut to the data size. It must not outlive
// the frame, so callers use it within the same call.
std::string_view ValueBytes(const TTavro_TransmitReport& frame) {
  return std::string_view(reinterpret_cast<const char*>(frame.Values.data()),
                          static_cast<size_t>(frame.GetDataSize()));
}

// 24 calibration values: big-endian 32-bit integers over the divisor; 0 for
// $FFFFFFFF and for values the payload does not hold; all 0 for an erased
// block (all $00 or all $FF).
TReportDoubles CalibrationValues(std::string_view payload, int32_t divisor) {
  TReportDoubles values{};
  // std::all_of is true for an empty range, so an empty payload also counts as erased and gives
  // zeros.
  const bool erased = std::all_of(payload.begin(), payload.end(), [](char c) { return c == '\0'; }) ||
                      std::all_of(payload.begin(), payload.end(), [](char c) { return c == '\xFF'; });
  if (erased) return values;
  // This also keeps a divisor of 0 out of the division below.
  if (divisor <= 0) divisor = kDefaultCalibDivisor;
  // The bound admits complete groups of four bytes: a payload of 10 bytes fills values 0 and 1,
  // the two bytes left over are ignored and the remaining values keep their 0.
  for (size_t k = 0; k < values.size() && 4 * k + 4 <= payload.size(); ++k) {
    const uint32_t raw = ReadBE32(payload, 4 * k);
    // The cast to a signed type gives negative calibrations: $FFFFFC18 is -1000 and becomes -1.0
    // with divisor 1000. $FFFFFFFF has to be caught first, or it would pass as -0.001.
    values[k] = raw == 0xFFFFFFFFu ? 0.0 : static_cast<double>(static_cast<int32_t>(raw)) / divisor;
  }
  return values;
}

// Report $7100: for each value a blank and its low 32 bits in 8 hex digits.
std::string Values7100Text(const TTavro_TransmitReport& frame) {
  // Each value takes 8 bytes in little-endian order, so the four bytes at 8 * k are its low half.
  // Two values 1 and 255 give " 00000001 000000FF"; the leading blank stays in the text.
  std::string text;
  for (int k = 0; k < frame.GetValueCount(); ++k)
    text += fmt::format(" {:08X}", ReadLE32(&frame.Values[8 * k]));
  return text;
}

}  // namespace

// Expects R to hold a finished report with its time. On silence that report is saved for a later
// call and R is overwritten with the 7FF7 warning, so the caller must not rely on R's kind or
// content afterwards. Without silence R stays as it is.
void TTavro_ReportDevice::CheckESP_Heartbeat(TTavro_ReportStruct& R) {
  if (!ESPSilence()) return;
  LogError(LogId, Name + ".CheckESP_Heartbeat: no measurement/timestamp received -> 7FF7");
  SaveReport(R);
  R.SetMessage(0x7FF7, ESPSilenceWarned());
  R.SetMs(FDeviceMs.load());
  LogError(LogId, Name + ".CheckESP_Heartbeat: " + R.ToDebugText());
}

// The first version string is taken over and returned as report 7001. Once VersionReceived is set,
// a further one yields an empty record, but the version command is dropped in both cases because
// that happens before the test.
void TTavro_ReportDevice::CheckESP_Version(const TTavro_TransmitReport& Frame, TTavro_ReportStruct& R) {
  DropVersionCommand(".CheckESP_Version");
  const std::string payload = Frame.GetPayloadText();
  if (VersionReceived.load()) {
    if (FDevice->GetLowLevelLog() && LogIsOpen(LogId))
      LogInfo(LogId, Name + ".CheckESP_Version Ignore multiple version string: " + StrToHex(payload));
    R.Clear();
    return;
  }
  std::string message;
  // ESPTakeVersion is given the string form of the report, so the id 7001 goes in front as two
  // bytes, high byte first.
  ESPTakeVersion(".CheckESP_Version", "\x70\x01" + payload, message);
  R.SetMessage(0x7001, message);
}

// Returns one of up to three records in R and saves the others. Without a stamp the measurement
// goes straight out. SaveReport must be called in the order of delivery, as saved reports come out
// at the next calls.
void TTavro_ReportDevice::ESPGenerateTimestamps(const TTavro_TransmitReport& Frame,
                                                const TTavro_ReportStruct& Measurement,
                                                TTavro_ReportStruct& R) {
  // The record path takes the frame's own id word as FPGA time here.
  uint32_t value = 0;
  // The sign of the rule carries the order: 0 means no stamp, a positive rule puts the stamp
  // behind the measurement, a negative one in front of it. The value for the stamp comes back
  // through the last argument.
  const int rule = ESPStampRule(Frame.Id, Frame.GetIntervalMs(), value);
  if (rule == 0) {
    R = Measurement;
    return;
  }
  const bool stampAfter = rule > 0;
  TTavro_ReportStruct T;
  T.SetTimestampReport(value);
  T.SetMs(FDeviceMs.load());
  if (FDevice->GetLowLevelLog())
    LogInfo(LogId, Name + ".ESPGenerateTimestamps create timestampReport=" + T.ToDebugText());
  // With a recovery pending there are three things to tell and one place in R. The error takes it,
  // so here both the measurement and the stamp have to be saved.
  const bool recovered = FDevice->GetErrorCode() == Tavro_No_Err_Recovered;
  if (recovered) {
    // The recovery is told first, then the reports in their order.
    SaveReport(stampAfter ? Measurement : T);
    SaveReport(stampAfter ? T : Measurement);
    std::string text;
    const Tavro_Result code = CheckDeviceError(text);
    R.SetError(code, text);
    LogInfo(LogId, Name + ".ESPGenerateTimestamps save QMJ- and timestampReport, return error message");
  } else if (stampAfter) {
    SaveReport(T);
    R = Measurement;
    LogInfo(LogId, Name + ".ESPGenerateTimestamps save timestampReport, return QMJ-Report");
  } else {
    SaveReport(Measurement);
    R = T;
    LogInfo(LogId, Name + ".ESPGenerateTimestamps save QMJ-Report, return timeReport");
  }
}

// Has three outcomes: a rejected frame leaves R empty, an accepted frame with an error text gives
// 7FF4 and saves the measurement, and a plain one goes on to ESPGenerateTimestamps. The error path
// makes no time stamp for its frame.
void TTavro_ReportDevice::CheckESP_QMJMeasurement(const TTavro_TransmitReport& Frame,
                                                  TTavro_ReportStruct& R) {
  int32_t fpga = 0;
  std::string errorText;
  if (!ESPMeasurementCheck(Frame, ".CheckESP_QMJMeasurement", fpga, errorText)) {
    R.Clear();
    return;
  }
  TTavro_ReportStruct measurement;
  measurement.SetDoubleBytes(static_cast<uint16_t>(Frame.GetReportIdWord(FDevice->IsNewFormat())),
                             Frame.GetDataSize(), ValueBytes(Frame));
  // The record path keeps the frame's own id word for the device time.
  if (FDeviceMs.load() >= 0) FDeviceMs.store(static_cast<int64_t>(FTimestamp) * 100 + Frame.Id % 100);
  // Has to follow the update above, so that the measurement carries its own time even when it is
  // saved. With FTimestamp 12 and id 345 that time is 12 * 100 + 45 = 1245. A negative FDeviceMs
  // is left alone.
  measurement.SetMs(FDeviceMs.load());
  if (!errorText.empty()) {
    // The error first, the measurement at the next call.
    SaveReport(measurement);
    R.SetMessage(0x7FF4, errorText);
    return;
  }
  ESPGenerateTimestamps(Frame, measurement, R);
}

// The first matching test decides the report. R is cleared at the start, so a branch that sets
// nothing means "no report" to the caller.
void TTavro_ReportDevice::ESPFrameToRecord(const TTavro_TransmitReport& Frame, TTavro_ReportStruct& R) {
  R.Clear();
  const bool newFormat = FDevice->IsNewFormat();
  auto set7902 = [&](const std::string& payload) {
    // The record form leaves out the first six characters of the checked text. The length test
    // keeps substr within range; a text of six characters or fewer gives an empty message.
    const std::string text = FDevice->Check7902Report(payload);
    R.SetMessage(0x7902, text.size() > 6 ? text.substr(6) : std::string());
  };
  auto set7901 = [&](const std::string& payload) {
    R.SetDoubles(0x7901, kReportChannels, CalibrationValues(payload, FDevice->GetCalibFactor()));
  };

  if (Frame.IsResponseQ()) {
    const std::string payload = Frame.GetPayloadText();
    // The length is tested before the NVS id, so a four-byte answer becomes 7019 whichever block
    // was asked for last. Other answers are told apart by that id: 0 is the calibration block, the
    // rest go to 7902.
    if (payload.size() == 4)
      R.SetMessage(0x7019, payload);
    else if (FDevice->GetLastNVSId() == 0)
      set7901(payload);
    else
      set7902(payload);
  } else if (Frame.IsMeasurement()) {
    CheckESP_QMJMeasurement(Frame, R);
  } else if (Frame.Is7900Data()) {
    R.SetDoubleBytes(0x7900, Frame.GetDataSize(), ValueBytes(Frame));
  } else if (Frame.Is7100Values()) {
    R.SetMessage(0x7100, Values7100Text(Frame));
  } else if (Frame.IsTimestamp()) {
    // A time stamp that the check turns down leaves R empty and is not reported.
    if (CheckESP_Timestamp(Frame)) {
      R.SetTimestampReport(Frame.Counter);
      R.SetMs(FDeviceMs.load());
    }
  } else if (Frame.IsMessage()) {
    if (Frame.Id == 0x7001) {
      CheckESP_Version(Frame, R);
    } else {
      const std::string text = Frame.GetPayloadText();
      if (ESPMessageSeen(Frame.Id, text, Name + ".ESPGetReportStruct ignore 7FF2 TransmitBufferOverflow"))
        R.SetMessage(Frame.Id, text);
    }
  } else if (Frame.IsNvsBlock()) {
    if (Frame.GetNvsBlockIndex() == 0)
      set7901(Frame.GetPayloadText());
    else
      set7902(Frame.GetPayloadText());
  } else if (Frame.IsHardFeature()) {
    R.SetMessage(0x7019, Frame.GetPayloadText());
  } else if (Frame.IsHeader()) {
    // The sum is cut to 16 bits below, so only the low byte of the id survives, in the high byte
    // of the word. Id 2 and scrambler 3 give 512 + 48 = $0230; flag bits 1 in the new format add
    // 64, which makes $0270.
    const int word =
        Frame.Id * 256 + Frame.GetScrambler(newFormat) * 16 + (newFormat ? Frame.GetFlagBits() * 64 : 0);
    R.SetMessage(0x7020, WordToBEStr(static_cast<uint16_t>(word)));
    // Header, cleared buffer and transmit overflow all set this back to -1, so that no FPGA time
    // from before such a frame stays stored.
    LastFPGATime.store(-1);
  } else if (Frame.IsBufferCleared()) {
    R.SetMessage(0x7022, std::string_view());
    LastFPGATime.store(-1);
  } else if (Frame.IsTooManyUsers()) {
    R.SetMessage(0x7FFA, "Too many users");
  } else if (Frame.IsStatus253()) {
    R.SetMessage(0x7EFE, std::string_view());
  } else if (Frame.IsStatus251()) {
    R.SetMessage(0x7EFD, std::string_view());
  } else if (Frame.IsTransmitOverflow()) {
    R.SetMessage(0x7FF2, "Transmit Buffer Overflow");
    // If the flag is still set when a frame of another kind passes through ESPGetReportStruct, it
    // is logged and cleared there.
    TransmitOverflowSeen = true;
    LastFPGATime.store(-1);
    FDevice->AddTransmitBufferOverflow();
  } else if (Frame.Is7EFFValues()) {
    TReportWords64 words{};
    for (int k = 0; k < Frame.GetValueCount(); ++k)
      words[static_cast<size_t>(k)] = ReadLE64(&Frame.Values[8 * k]);
    R.SetInt32sFrom64(0x7EFF, Frame.GetValueCount(), words);
    R.SetMs(FDeviceMs.load());
    // Must come last: it may save R, which needs its values and time by then, and put the warning
    // in its place.
    CheckESP_Heartbeat(R);
  } else {
    // A frame that no test recognises is still reported, as hex text of its bytes from the fifth
    // on.
    R.SetMessage(0x7F20, StrToHex(std::string_view(Frame.ToBytes()).substr(4)));
  }
}

// Gives at most one record per call. Command turn, saved report and new frame are tried in this
// order, and a new frame is read only when nothing is saved.
void TTavro_ReportDevice::ESPGetReportStruct(TTavro_ReportStruct& R) {
  if (!ReadReportNext.load()) {
    ProcessCommandStruct(R);
    return;
  }
  // Saved reports belong to frames read earlier, so they go out before the next read. This return
  // leaves ReadReportNext as it is, so the calls can empty the store one after another.
  TakeSavedReport(R);
  if (R.GetKind() != TTavro_ReportKind::None) {
    if (FDevice->GetLowLevelLog() && LogIsOpen(LogId))
      LogInfo(LogId, Name + ".ESPGetReportStruct saved report=" + R.ToDebugText());
    return;
  }
  TTavro_TransmitReport frame;
  std::string text;
  const Tavro_Result result = ReadTransmitReport(frame, text);
  if (result != Tavro_No_Err) {
    R.SetError(result, text);
    R.SetMs(FDeviceMs.load());
    if (FDevice->GetLowLevelLog()) LogError(LogId, Name + ".ESPGetReportStruct SetError " + R.ToDebugText());
    return;
  }
  if (frame.IsEmpty()) {
    R.Clear();
    return;
  }
  try {
    ESPFrameToRecord(frame, R);
    // Sets the time for whatever the conversion left in R, a warning or error included. An empty
    // record stays without one.
    if (R.GetKind() != TTavro_ReportKind::None) R.SetMs(FDeviceMs.load());
    if (TransmitOverflowSeen && !frame.IsTransmitOverflow()) {
      LogError(LogId, Name + ".ESPGetReportStruct Status TransmitBufferOverflow ohne 7FF2");
      TransmitOverflowSeen = false;
    }
    // Catches a recovery that the conversion has not told itself. The finished report is saved and
    // the error takes its place; an empty record is not worth saving.
    if (FDevice->GetErrorCode() == Tavro_No_Err_Recovered) {
      // The recovery is told before the report.
      if (R.GetKind() != TTavro_ReportKind::None) SaveReport(R);
      std::string errorText;
      const Tavro_Result code = CheckDeviceError(errorText);
      R.Clear();
      R.SetError(code, errorText);
      LogInfo(LogId, Name + ".ESPGetReportStruct Tavro_No_Err_Recovered vorziehen");
    }
    ScheduleCommandStep();
  } catch (const std::exception& e) {
    // The exception is only logged here and goes on to the caller, who has to handle it; the
    // command step is skipped in that case.
    LogException(LogId, Name + "ESPGetReportStruct.finishReport", e);
    throw;
  }
}

}  // namespace zrv
