// Report device: the parsers of the TCP data connection, TCP archive data,
// replay files, the simulator and the closed-library device, with their
// command steps.
//
// The byte-stream parsers look at everything waiting (up to one frame) and
// decide with the scanners of Tavro_PathFrames: a frame is taken whole, a
// frame not complete yet stays whole in the buffer, and garbage costs at
// least its first byte, so that a resynchronisation always makes progress.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_CommandMask.h"
#include "device/Tavro_PathFrames.h"
#include "device/Tavro_Report.h"
#include "device/Tavro_YDWReportSource.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/CircularBuffer.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"

namespace zrv {

namespace {

constexpr const char* kReportLogIndent = "               ";  // 15 blanks
// Amount looked at per round of the TCP resynchronisation; the loop there repeats, so this does
// not limit how much can be skipped in one call.
constexpr size_t kTcpResyncChunk = 4096;
constexpr size_t kMaxLoggedSkip = 256;
// Header plus the largest payload of 255 bytes, so one look is enough to hold any complete
// simulator frame.
constexpr size_t kDemoMaxFrame = kDemoFrameHeader + 255;
// Used when the device's calibration factor is zero or negative.
constexpr double kDefaultDivisor7901 = 1000.0;

// Everything waiting in the receive buffer, at most limit bytes, without
// taking it. An empty buffer makes the device check its link (and, in
// blocking mode, wait once), as every read does.
std::string PeekAvailable(TTavro_BaseDevice& device, size_t limit) {
  uint32_t amount = device.GetReceiveBufferAmount();
  if (amount == 0) {
    if (device.PeekData(1).empty()) return {};
    // The amount is asked again because the peek may have waited and let data arrive. The old
    // value 0 would return an empty string although bytes are there.
    amount = device.GetReceiveBufferAmount();
  }
  return device.PeekData(static_cast<uint32_t>(std::min<size_t>(amount, limit)));
}

// A frame is not complete: ask for one byte more than there is, so that the
// device checks its link and, in blocking mode, waits once, as a read that
// comes up short does. An empty buffer has had its check in PeekAvailable.
void AwaitMore(TTavro_BaseDevice& device, size_t have) {
  if (have > 0) device.PeekData(static_cast<uint32_t>(have + 1));
}

// Keeps log lines short: 300 bytes become the first 256 and "...", while exactly 256 bytes stay
// unmarked.
std::string Clip(std::string_view bytes) {
  return std::string(bytes.substr(0, kMaxLoggedSkip)) + (bytes.size() > kMaxLoggedSkip ? "..." : "");
}

// Looks for the next frame start while a resynchronisation runs. True when
// one was found (demoResync cleared) and the frame can be read in this call;
// otherwise result and text carry the device's error, if any.
bool DemoResyncStep(TTavro_ReportDevice& rd, TTavro_BaseDevice& device, const char* P, bool& demoResync,
                    std::string& text, Tavro_Result& result) {
  const std::string& name = rd.GetName();
  const int32_t logId = rd.GetLogId();
  // An empty peek is no failure in itself. The device is asked for its error, and without one the
  // caller gets False with Tavro_No_Err, which means "nothing yet".
  const std::string peek = PeekAvailable(device, kDemoResyncWindow);
  if (peek.empty()) {
    result = rd.CheckDeviceError(text);
    if (result != Tavro_No_Err)
      LogError(logId, name + P + ".DeviceError(" + TavroResultToStr(result) + ")=" + text);
    return false;
  }
  const TDemoResync found = FindDemoFrameStart(peek);
  const std::string dropped = StrToHex(std::string_view(peek).substr(0, found.Drop));
  // Only the bytes in front of the frame start are taken from the buffer. The start itself stays,
  // so that ScanDemoFrame sees the frame from its first byte. A failed confirm is logged and does
  // not stop the search.
  if (found.Drop > 0 && !device.ConfirmPeekedData(static_cast<uint32_t>(found.Drop)))
    LogError(logId, name + ".DemoGetReport confirmPeekedData failed!");
  if (found.Found) {
    demoResync = false;
    if (found.Drop > 0)
      LogError(logId, fmt::format("{}{} missingKennung überlesen ({}): {}", name, P, found.Drop, dropped));
    return true;
  }
  // Everything looked at so far was useless. The resync flag stays set, and the search goes on at
  // the next call.
  if (found.Drop > 0)
    LogError(logId,
             fmt::format("{}.DemoGetReport missingKennung überlesen ({}): {}", name, found.Drop, dropped));
  else
    AwaitMore(device, peek.size());  // a partial sync: wait for its rest
  return false;
}

// Feature word of the simulator's version text: $4001, plus bit 1 for VKP.
uint16_t DemoHardFeature(std::string_view versionText) {
  return versionText.find("VKP") != std::string_view::npos ? 0x4003 : 0x4001;
}

}  // namespace

// ---------------------------------------------------------------------------
// TCP data connection: $01, decimal length, $02, report string

Tavro_Result TTavro_ReportDevice::TCPGetReport(std::string& S) {
  // While ReadReportNext is false the call belongs to the command list and no data are read. The
  // other report readers here start with the same test.
  if (!ReadReportNext.load()) return ProcessCommand(S);
  S.clear();
  Tavro_Result result = Tavro_No_Err;

  // Set by the garbage case below. The loop drops bytes until a possible frame start is at the
  // front or the buffer is empty; in the first case the frame is read in this same call.
  if (missingBF) {
    size_t taken = 0;
    std::string skipped;
    for (;;) {
      const std::string peek = PeekAvailable(*FDevice, kTcpResyncChunk);
      if (peek.empty()) break;
      // A skip equal to the size of the peek means no start in this chunk: all of it is dropped
      // and the next chunk examined. A smaller skip ends the search: with 10 bytes and a skip of
      // 4, the last 6 stay in the buffer. As the peek is not empty, every further round has
      // consumed something.
      const size_t skip = TcpResyncSkip(peek);
      if (skip > 0) {
        FDevice->ConfirmPeekedData(static_cast<uint32_t>(skip));
        // Collecting stops once more than 256 bytes are held, which bounds the memory for long
        // garbage. Clip cuts the rest for the log, and taken still counts every byte.
        if (skipped.size() <= kMaxLoggedSkip) skipped.append(peek, 0, skip);
        taken += skip;
      }
      if (skip < peek.size()) {
        missingBF = false;
        break;
      }
    }
    if (taken > 0)
      LogError(LogId,
               fmt::format("{}.TCPGetReport.missingBF überlesen ({}): {}", Name, taken, Clip(skipped)));
    // The buffer ran empty before a start was found. There is no frame to scan, so the call ends
    // with the device's state and the flag stays set for the next one.
    if (missingBF) {
      result = CheckDeviceError(S);
      ScheduleCommandStep();
      return result;
    }
  }

  // The window covers the longest header and payload together. With a smaller one, a long frame
  // would be reported as incomplete again and again.
  const std::string peek = PeekAvailable(*FDevice, kTcpHeaderWindow + kTcpMaxPayload);
  const TTcpFrame frame = ScanTcpFrame(peek);
  switch (frame.Status) {
    case TFrameScan::NeedMore:
      AwaitMore(*FDevice, peek.size());
      // Without a device error this is Tavro_No_Err and no report; the partial frame remains in
      // the buffer for the next call.
      result = CheckDeviceError(S);
      break;
    case TFrameScan::Garbage: {
      // The message and the log show just the header window, not the whole peek, which may hold a
      // full payload.
      const std::string head = peek.substr(0, kTcpHeaderWindow);
      S = "GetReport: Format error, no TCP string: " + head;
      result = Tavro_Err_BadFormat;
      if (frame.BadLength) {
        // A length that is no number is a conversion failure: it is logged
        // as an exception line, like every other failed conversion.
        const std::string text(frame.LengthText);
        LogException(LogId, Name + ".TCPGetReport.FormatError sub(len)=" + text,
                     std::invalid_argument("'" + text + "' is not a valid integer value"));
      } else
        LogError(LogId, fmt::format("{}.TCPGetReport.FormatError i01={}, i02={}, s={}", Name, frame.I01,
                                    frame.I02, head));
      // The first byte is spent; the search for a start goes on behind it.
      FDevice->ConfirmPeekedData(1);
      // Makes the next call start with the resynchronisation above instead of scanning at the
      // second garbage byte.
      missingBF = true;
      break;
    }
    case TFrameScan::Frame:
      // The caller gets the payload alone, but header and payload must both be confirmed,
      // otherwise the next scan would start inside this frame.
      S = peek.substr(frame.HeaderSize, frame.PayloadSize);
      FDevice->ConfirmPeekedData(static_cast<uint32_t>(frame.FrameSize()));
      CheckTimestampsBinReport(S, 1);
      if (ReportLog.load() && LogIsOpen(LogId)) LogInfo(LogId, Name + kReportLogIndent + S);
      // A frame read correctly ends the tolerance for a format error.
      IgnoreNextFormatError.store(false);
      break;
  }
  ScheduleCommandStep();
  return result;
}

// ---------------------------------------------------------------------------
// TCP archive: length byte L, then L bytes of report string

Tavro_Result TTavro_ReportDevice::TCPArchiveGetReport(std::string& S) {
  // The record is peeked first and confirmed only when complete. Until then the length byte stays
  // at the front, so each later call starts again at the same record.
  if (!ReadReportNext.load()) return ProcessCommand(S);
  S.clear();
  Tavro_Result result = Tavro_No_Err;
  uint8_t length = 0;
  if (!FDevice->PeekChar(length)) {
    result = CheckDeviceError(S);
  } else {
    // One byte more than the length, for the length byte itself: a length of 5 needs 6 bytes, the
    // maximum of 255 needs 256. The unsigned 1 keeps the sum from being cut to 8 bits.
    const std::string record = FDevice->PeekData(length + 1u);
    if (ScanArchiveRecord(record).Status == TFrameScan::Frame) {
      if (ReportLog.load() && LogIsOpen(LogId)) LogInfo(LogId, Name + kReportLogIndent + StrToHex(record));
      // Drops the length byte, so S has the bare report string that the time stamp check expects.
      // The log line above shows the record with it.
      S = record.substr(1);
      CheckTimestampsBinReport(S, 1);
      FDevice->ConfirmPeekedData(length + 1u);
    } else {
      // Archive data arrive in chunks: the rest of the record is on its way.
      result = CheckDeviceError(S);
    }
  }
  ScheduleCommandStep();
  return result;
}

// ---------------------------------------------------------------------------
// Replay files

Tavro_Result TTavro_ReportDevice::FileGetBinReport(std::string& S) {
  // Finds out the kind of recording and binds FGetReport to the matching reader, so that later
  // calls through it go there directly. ESP is tried first, then USB, and serial is what remains.
  // The report read while probing is returned, not thrown away.
  if (!ReadReportNext.load()) return ProcessCommand(S);
  S.clear();
  LogInfo(LogId, Name + ".FileGetBinReport: Binärdaten von ESP, USB oder seriell?");

  // An ESP recording starts with a QMJ2 frame header.
  bool esp = false;
  // An exception during the probe is logged and leaves esp False, so the other formats still get
  // their chance.
  try {
    // The header is only peeked. It counts as ESP when it can be read as a frame header and its
    // magic is valid; one of the two is not enough.
    const std::string head = FDevice->PeekData(TTavro_TransmitReport::HeaderSize());
    TTavro_TransmitReport frame;
    if (head.empty()) {
      std::string text;
      const Tavro_Result code = CheckDeviceError(text);
      if (code != Tavro_No_Err)
        LogInfo(LogId, Name + ".FileGetBinReport - ESP, ReadTransmitReport failed " + TavroResultToStr(code) +
                           ": " + text);
      else
        LogInfo(LogId, Name + ".FileGetBinReport - no ESP");
    } else if (frame.ReadFrom(head, true) && frame.HasValidMagic()) {
      esp = true;
    } else {
      LogInfo(LogId, Name + ".FileGetBinReport - no ESP");
    }
  } catch (const std::exception& e) {
    LogException(LogId, Name + ".FileGetBinReport - ESP, ReadTransmitReport failed", e);
  }

  if (esp) {
    LogInfo(LogId, Name + ".FileGetBinReport: Umschalten auf ESP-Binärdaten");
    // All three bindings change together, since ESP data also need their own record reader and
    // command step. The USB and serial cases below change FGetReport alone.
    FGetReport = &TTavro_ReportDevice::ESPGetReport;
    FGetReportStruct = &TTavro_ReportDevice::ESPGetReportStruct;
    FProcessCommandStruct = &TTavro_ReportDevice::BaseProcessCommandStruct;
    FDevice->SetPeerType(TTavro_PeerType::ESP);
    // The probe is over; the device is reset before the ESP reader makes its first real read.
    FDevice->ResetDevice();
    return ESPGetReport(S);
  }

  FDevice->ResetDevice();
  FDevice->SetPeerType(TTavro_PeerType::Coldfire);
  Tavro_Result result = USBGetReport(S);
  // One failure does not rule out USB; only a second one in a row sends the recording to the
  // serial reader.
  if (result != Tavro_No_Err) result = USBGetReport(S);
  if (result != Tavro_No_Err) {
    LogInfo(LogId, Name + ".FileGetBinReport - no CF-USB");
    // The two USB attempts have worked on the data, so the device is reset before the serial
    // reader starts.
    FDevice->ResetDevice();
    LogInfo(LogId, Name + ".FileGetBinReport: Umschalten auf serielle Binärdaten");
    FGetReport = &TTavro_ReportDevice::SerialGetReport;
    return SerialGetReport(S);
  }
  LogInfo(LogId, Name + ".FileGetBinReport: Umschalten auf USB-Binärdaten");
  FGetReport = &TTavro_ReportDevice::USBGetReport;
  // S already holds the first USB report, which would be lost if the switch ended with an empty
  // answer.
  return result;
}

// An empty answer is not an error by itself: the device's error state decides, and without an
// error the result stays Tavro_No_Err.
Tavro_Result TTavro_ReportDevice::FileGetTextReport(std::string& S) {
  if (!ReadReportNext.load()) return ProcessCommand(S);
  Tavro_Result result = Tavro_No_Err;
  S = FDevice->DeviceRead(0);  // the replay device answers with its next line
  if (!S.empty()) {
    // A line with the firmware version is evaluated for that alone; every other line goes through
    // the time stamp check. Both kinds are returned unchanged by this method's own code and logged
    // on request.
    if (ExtractFirmwareVersionDateTextReport(S)) {
      const TTavro_VersionInfo v = GetVersionInfo();
      LogInfo(LogId, fmt::format("{}.FileGetTextReport FirmwareVersion={}, Feature={:04X}, Date={}", Name,
                                 v.FVersion, v.HardFeature, v.Date));
    } else {
      CheckTimestampsTextReport(S);
    }
    if (ReportLog.load() && LogIsOpen(LogId)) LogInfo(LogId, Name + kReportLogIndent + S);
  } else {
    result = CheckDeviceError(S);
    if (result != Tavro_No_Err)
      LogError(LogId, Name + ".FileGetTextReport.DeviceError(" + TavroResultToStr(result) + ")=" + S);
  }
  ScheduleCommandStep();
  return result;
}

// A replay has no counter to answer, so the command is taken off the list and logged in masked
// form. Setting ReadReportNext hands the next call back to reading; without it the replay would
// stand still here.
Tavro_Result TTavro_ReportDevice::FileProcessCommand(std::string& S) {
  S.clear();
  std::string cmd;
  if (PopCommand(cmd)) LogInfo(LogId, Name + ".FileProcessCommand: ignore " + CommandToMaskedHex(cmd));
  ReadReportNext.store(true);
  return Tavro_No_Err;
}

// Same as FileProcessCommand for the record path; the empty record tells the caller that there is
// no report.
void TTavro_ReportDevice::FileProcessCommandStruct(TTavro_ReportStruct& R) {
  R.Clear();
  std::string cmd;
  if (PopCommand(cmd)) LogInfo(LogId, Name + ".FileProcessCommandStruct: ignore " + CommandToMaskedHex(cmd));
  ReadReportNext.store(true);
}

// ---------------------------------------------------------------------------
// Simulator frames

Tavro_Result TTavro_ReportDevice::DemoGetReport(std::string& S) {
  if (!ReadReportNext.load()) return ProcessCommand(S);
  S.clear();
  // The device no longer delivers simulator data. The binding is changed for good and this call is
  // already answered by the USB reader.
  if (!FDevice->GetDemoData()) {
    LogInfo(LogId, Name + ".DemoGetReport umschalten auf CDC-Daten");
    FGetReport = &TTavro_ReportDevice::USBGetReport;
    return USBGetReport(S);
  }
  Tavro_Result result = Tavro_No_Err;
  // The step runs only during a resynchronisation. When it finds a start, it returns True and the
  // frame is read right away; otherwise S and result already hold its answer.
  if (DemoResync && !DemoResyncStep(*this, *FDevice, ".DemoGetReport", DemoResync, S, result)) {
    ScheduleCommandStep();
    return result;
  }
  const std::string peek = PeekAvailable(*FDevice, kDemoMaxFrame);
  const TDemoFrame frame = ScanDemoFrame(peek);
  if (frame.Status == TFrameScan::NeedMore) {
    AwaitMore(*FDevice, peek.size());
    result = CheckDeviceError(S);
    if (result != Tavro_No_Err)
      LogError(LogId, Name + ".DemoGetReport.DeviceError(" + TavroResultToStr(result) + ")=" + S);
  } else if (frame.Status == TFrameScan::Garbage) {
    // Only one byte is spent, because a true frame start may follow directly behind it. DemoResync
    // makes the next call search for it.
    LogError(LogId, fmt::format("{}.DemoGetReport falsche Kennung: {:08X}", Name, frame.Sync));
    FDevice->ConfirmPeekedData(1);
    DemoResync = true;
    result = Tavro_Err_BadFormat;
  } else {
    // The view points into peek, which is a copy of the buffer. It therefore stays valid for the
    // log after the frame is confirmed.
    const std::string_view bytes = std::string_view(peek).substr(0, frame.Size);
    FDevice->ConfirmPeekedData(static_cast<uint32_t>(frame.Size));
    // The id bytes and the payload straight into S: one buffer per report.
    S.reserve(2 + frame.Payload.size());
    // High byte first: id $7015 becomes the bytes $70 $15 in front of the payload.
    S += static_cast<char>(frame.ReportId >> 8);
    S += static_cast<char>(frame.ReportId & 0xFF);
    S += frame.Payload;
    const bool log = ReportLog.load() && LogIsOpen(LogId);
    if (frame.Values) {
      CheckTimestampsBinReport(S, 1);
      if (log) LogInfo(LogId, kReportLogIndent + DemoRecordValuesToText(bytes));
    } else {
      if (log) LogInfo(LogId, kReportLogIndent + DemoRecordToText(bytes));
      if (frame.ReportId == 0x7015 || frame.ReportId == 0x7016) {
        CheckTimestampsBinReport(S, 1);
      } else if (frame.ReportId == 0x7001) {
        LogInfo(LogId, Name + ".DemoGetReport " + std::string(frame.Payload));
        const uint16_t feature = DemoHardFeature(frame.Payload);
        {
          // The inner block releases the lock before the device is called. The feature word is
          // kept in three places, FVersion, FHardFeatureWord and the device, and they have to be
          // set together to agree.
          std::lock_guard lock(FVersionLock);
          FVersion.HardFeature = feature;
        }
        FHardFeatureWord.store(feature);
        FDevice->SetHardFeature(feature);
      } else if (frame.ReportId == 0x7902) {
        // Here the checked text replaces S completely, including the id bytes written above.
        S = FDevice->Check7902Report(std::string(frame.Payload));
        LogInfo(LogId, Name + ".DemoGetReport -> 7902=" + S);
      }
    }
  }
  ScheduleCommandStep();
  return result;
}

// Record form of DemoGetReport with the same scan and resynchronisation, but errors are put into
// R. An empty R at the end means that no frame is complete yet.
void TTavro_ReportDevice::DemoGetReportStruct(TTavro_ReportStruct& R) {
  if (!ReadReportNext.load()) {
    ProcessCommandStruct(R);
    return;
  }
  R.Clear();
  if (!FDevice->GetDemoData()) {
    // The replacement depends on the peer type. In both cases the binding is changed first and the
    // new reader answers this call.
    if (FDevice->GetPeerType() == TTavro_PeerType::ESP) {
      LogInfo(LogId, Name + ".DemoGetReportStruct umschalten auf ESP");
      FGetReportStruct = &TTavro_ReportDevice::ESPGetReportStruct;
      ESPGetReportStruct(R);
      return;
    }
    // A reader stays bound: it answers "no report" and follows the peer
    // type should the device turn out to be an ESP counter.
    LogInfo(LogId, Name + ".DemoGetReportStruct umschalten auf nil");
    FGetReportStruct = &TTavro_ReportDevice::UnknownGetReportStruct;
    UnknownGetReportStruct(R);
    return;
  }
  std::string text;
  Tavro_Result result = Tavro_No_Err;
  if (DemoResync && !DemoResyncStep(*this, *FDevice, ".DemoGetReportStruct", DemoResync, text, result)) {
    // A search that is merely unfinished leaves R empty; only a real device error becomes an error
    // record.
    if (result != Tavro_No_Err) R.SetError(result, text);
  } else {
    const std::string peek = PeekAvailable(*FDevice, kDemoMaxFrame);
    const TDemoFrame frame = ScanDemoFrame(peek);
    if (frame.Status == TFrameScan::NeedMore) {
      AwaitMore(*FDevice, peek.size());
      result = CheckDeviceError(text);
      if (result != Tavro_No_Err) {
        LogError(LogId, Name + ".DemoGetReportStruct.DeviceError(" + TavroResultToStr(result) + ")=" + text);
        R.SetError(result, text);
      }
    } else if (frame.Status == TFrameScan::Garbage) {
      LogError(LogId, fmt::format("{}.DemoGetReportStruct falsche Kennung: {:08X}", Name, frame.Sync));
      FDevice->ConfirmPeekedData(1);
      DemoResync = true;
      R.SetError(Tavro_Err_BadFormat, "missing demo ID");
    } else {
      const std::string_view bytes = std::string_view(peek).substr(0, frame.Size);
      FDevice->ConfirmPeekedData(static_cast<uint32_t>(frame.Size));
      const bool log = ReportLog.load() && LogIsOpen(LogId);
      const uint16_t id = frame.ReportId;
      if (frame.Values) {
        // The time stamp check gets the id without its top bit, so $8012 is checked as $0012,
        // while the record below keeps the full id.
        CheckTimestamps(id & 0x7FFF, frame.Payload);
        if (log) LogInfo(LogId, kReportLogIndent + DemoRecordValuesToText(bytes));
        R.SetDoubleBytes(id, static_cast<int32_t>(frame.Payload.size()), frame.Payload);
      } else {
        if (log) LogInfo(LogId, kReportLogIndent + DemoRecordToText(bytes));
        // Every frame without values starts as a plain message. The 7901 and 7902 branches below
        // replace it with their decoded form, so this has to come before them.
        R.SetMessage(id, frame.Payload);
        if (id == 0x7015 || id == 0x7016) {
          CheckTimestamps(id, frame.Payload);
        } else if (id == 0x7001) {
          LogInfo(LogId, Name + ".DemoGetReportStruct Version " + std::string(frame.Payload));
          const uint16_t feature = DemoHardFeature(frame.Payload);
          {
            std::lock_guard lock(FVersionLock);
            FVersion.HardFeature = feature;
          }
          FHardFeatureWord.store(feature);
          FDevice->SetHardFeature(feature);
        } else if (id == 0x7901) {
          const int32_t factor = FDevice->GetCalibFactor();
          TChannelValues values{};
          // The payload holds big-endian 32-bit integers. With a factor of 1000, a raw 2500
          // becomes 2.5.
          BEInt32BytesToChannelValues(values, frame.Payload, factor > 0 ? factor : kDefaultDivisor7901);
          TReportDoubles doubles{};
          // Copies all channels, so TReportDoubles must not be shorter than TChannelValues.
          std::copy(values.begin(), values.end(), doubles.begin());
          R.SetDoubles(id, kReportChannels, doubles);
        } else if (id == 0x7902) {
          const std::string flash = FDevice->Check7902Report(std::string(frame.Payload));
          // Leaves out the first six characters, as the ESP record path does; a shorter text gives
          // an empty message. The view refers to flash, which outlives the call.
          R.SetMessage(id, flash.size() > 6 ? std::string_view(flash).substr(6) : std::string_view());
          LogInfo(LogId, Name + ".DemoGetReportStruct report=" + R.ToDebugText());
        }
      }
    }
  }
  // Comes after the time stamp checks, so the record gets the current device time. Error records
  // get it too.
  if (R.GetKind() != TTavro_ReportKind::None) R.SetMs(FDeviceMs.load());
  ScheduleCommandStep();
}

// Only a real simulator connection can carry out commands; on any other connection the call fails
// with an error result.
Tavro_Result TTavro_ReportDevice::DemoProcessCommand(std::string& S) {
  if (FDevice->GetConnectionType() == Tavro_Simul) return BaseProcessCommand(S);
  // A command that cannot be sent leaves the list, or it would block it.
  std::string cmd;
  if (PopCommand(cmd)) LogInfo(LogId, Name + ".DemoProcessCommand: drop " + CommandToMaskedHex(cmd));
  // Without this the next call would come here again instead of reading data.
  ReadReportNext.store(true);
  S = "Commands not supported";
  return Tavro_DLL_internalError;
}

// Record form of DemoProcessCommand: the same test and the same removal of the command, with the
// refusal returned as an error record.
void TTavro_ReportDevice::DemoProcessCommandStruct(TTavro_ReportStruct& R) {
  if (FDevice->GetConnectionType() == Tavro_Simul) {
    BaseProcessCommandStruct(R);
    return;
  }
  R.Clear();
  std::string cmd;
  if (PopCommand(cmd)) LogInfo(LogId, Name + ".DemoProcessCommandStruct: drop " + CommandToMaskedHex(cmd));
  ReadReportNext.store(true);
  LogError(LogId, "TTavro_ReportDevice.DemoProcessCommandStruct no demo device -> Commands not supported");
  R.SetError(Tavro_DLL_internalError, "Commands not supported");
}

// ---------------------------------------------------------------------------
// Closed-library device

void TTavro_ReportDevice::YDWGetReportStruct(TTavro_ReportStruct& R) {
  if (!ReadReportNext.load()) {
    ProcessCommandStruct(R);
    return;
  }
  R.Clear();
  TakeSavedReport(R);
  if (R.GetKind() != TTavro_ReportKind::None) {
    if (FDevice->GetLowLevelLog() && LogIsOpen(LogId))
      LogInfo(LogId, Name + ".YDWGetReportStruct saved report=" + R.ToDebugText());
    ScheduleCommandStep();
    return;
  }
  // The report interface is separate from the base device, so the cast is null for a device that
  // does not implement it. That gives an error record instead of a call through null.
  auto* source = dynamic_cast<IYDWReportSource*>(FDevice);
  if (source == nullptr) {
    R.SetError(Tavro_DLL_internalError, Name + ".YDWGetReportStruct: not a closed-library device");
    ScheduleCommandStep();
    return;
  }
  TYDWReportData data;
  const Tavro_Result fetched = source->GetReportData(data);
  if (fetched != Tavro_No_Err) {
    std::string text;
    // The device's own error state has priority, as it comes with a text; the returned code is the
    // fallback.
    Tavro_Result code = CheckDeviceError(text);
    if (code == Tavro_No_Err) {  // failed without an error state (an exception inside)
      code = fetched;
      text = "GetData failed: " + TavroResultToStr(fetched);
    }
    // The library's own code is translated into the general receive overflow; the text stays as it
    // was.
    if (code == Tavro_YDW_BufferToSmall) code = Tavro_Err_ReceiveBufferOverflow;
    R.SetError(code, text);
  } else if (data.ChannelCount > 0) {
    // Channels beyond the record's capacity are dropped, which also keeps the index into phases
    // within range. A count of 0 never gets here and leaves R empty.
    const int count = std::min(data.ChannelCount, kReportChannels);
    // Bytes per channel: a phase is two 8-byte numbers, whole part and fraction, otherwise there
    // is one double.
    const size_t size = data.Phase ? 16 : 8;
    const uint16_t header = source->GetHeaderWord();
    // Must precede the copying, which trusts the size. Three phase channels need 48 bytes; with 40
    // the record is refused and the device time stays unchanged.
    if (data.Values.size() < static_cast<size_t>(count) * size) {
      R.SetError(Tavro_Err_BadFormat,
                 fmt::format("YDW record: {} channels but {} value bytes", count, data.Values.size()));
    } else {
      if (data.Phase) {
        TReportPhases phases{};
        for (int i = 0; i < count; ++i) {
          // Channel 2 starts at byte 32 and its fraction at byte 40. memcpy is used because a byte
          // string promises no alignment for 8-byte numbers.
          std::memcpy(&phases[i].Whole, data.Values.data() + i * size, 8);
          std::memcpy(&phases[i].Fraction, data.Values.data() + i * size + 8, 8);
        }
        R.SetPhases(header, count, phases);
      } else {
        // The length is given in bytes: 4 channels make 32. Cutting the view to the same length
        // leaves out channels above the limit.
        R.SetDoubleBytes(header, count * 8, std::string_view(data.Values).substr(0, count * 8u));
      }
      const auto ms = static_cast<int64_t>(data.Ms);
      // -1 means that no device time is known yet, so this line is logged for the first record.
      // The test has to come before the store.
      if (FDeviceMs.load() == -1)
        LogInfo(LogId, Name + ".YDWGetReportStruct set first FDeviceMs=" +
                           InsertThousandsSep(std::to_string(ms), '.'));
      FDeviceMs.store(ms);
      R.SetMs(ms);
      // The library is read here, on the report thread: this is its arrival.
      R.ArrivalUtcMs = NowUtcMs();
    }
  }
  ScheduleCommandStep();
}

}  // namespace zrv
