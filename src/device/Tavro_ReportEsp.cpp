// Report device: the QMJ2 frames of ESP counters (USB, serial line, network
// module, replay files), read whole, their report strings (the text path; the
// record path is in Tavro_ReportEspRecord.cpp), and the supervision of the
// stream that both paths share: version report, device time, FPGA time
// sequence of the measurements, time stamps made here for old firmware,
// heartbeat silence, transmit-buffer fill and overflow, reference clock state.
//
// The transports write whole frames into the receive buffer, so a frame is
// taken only when all of it is there; bytes that are no frame start are
// skipped up to the next magic. Everything here runs on the report thread.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/App_CommonTypes.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_TransmitReport.h"

namespace zrv {

namespace {

// FPGA times count milliseconds modulo this.
constexpr int32_t kFPGAModulo = 20000;
// Heartbeats without measurement or time stamp for longer than this mean
// that the counter does not measure.
constexpr uint64_t kSilenceMs = 5000;
// Firmware from this version on stamps its own time; below it, this class
// makes time stamps for intervals up to kGeneratedStampsMaxMs.
constexpr int32_t kFirmwareWithStamps = 114;
constexpr int32_t kGeneratedStampsMaxMs = 100;

// Measurements of this type carry an FPGA time that is one millisecond ahead; ESPMeasurementCheck
// takes it back.
constexpr uint8_t kMeasurementType60 = 0x60;
// Marks that no measurement type is known yet, so the first measurement sets ModeRate without
// being logged as a change.
constexpr uint8_t kNoModeRate = 255;

const std::string kVersionCommand(1, '\x01');

// Accepts the command byte with and without its top bit, and only if it is the entire command.
bool IsVersionCommand(const std::string& cmd) {
  return cmd.size() == 1 && (static_cast<uint8_t>(cmd[0]) == 0x01 || static_cast<uint8_t>(cmd[0]) == 0x81);
}

const char* TrueFalse(bool on) {
  return on ? "True" : "False";
}

// The version as the report $7001 shows it.
std::string VersionMessageText(const TTavro_VersionInfo& v) {
  // The serial number is cast to unsigned so that a negative one prints as its 8-digit bit pattern
  // rather than with a minus sign.
  std::string text = fmt::format("VERSION {} / # {:08X} User {} / {} / HW: {}", v.HardFeatureString,
                                 static_cast<uint32_t>(v.SerialNumber), v.UserID, v.FWString, v.FPGAVersion);
  if (!v.IP.empty()) text += " / IP: " + v.IP;
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading one frame

void TTavro_ReportDevice::ESPDeviceErrorSeen(Tavro_Result Code) {
  // After an overflow frames are missing, so the FPGA time sequence starts anew; -1 stands for no
  // predecessor. A lost connection also resets the ticks, so that the time without a device does
  // not count as silence of the counter.
  if (Code == Tavro_Err_ReceiveBufferOverflow) {
    LastFPGATime.store(-1);
  } else if (Code == Tavro_DeviceNotConnected) {
    LastFPGATime.store(-1);
    FirstFrameTick = 0;
    LastTimestampTick = 0;
    LastMeasurementTick = 0;
  }
}

// Works by peeking: bytes are removed once a whole frame is there or a bad start is skipped.
// Tavro_No_Err with an empty Frame means that there is nothing to process yet, and callers have to
// test for it.
Tavro_Result TTavro_ReportDevice::ReadTransmitReport(TTavro_TransmitReport& Frame, std::string& Text) {
  Text.clear();
  Frame.Clear();
  std::string head;
  try {
    head = FDevice->PeekData(TTavro_TransmitReport::HeaderSize());
  } catch (const std::exception& e) {
    LogException(LogId, Name + ".ReadTransmitReport Header failed", e);
    throw;
  }
  try {
    const auto headerSize = static_cast<size_t>(TTavro_TransmitReport::HeaderSize());
    // No whole frame yet (or a device error): nothing is taken.
    auto notThere = [&](const char* what) {
      // No device error here just means that data is still on its way; the caller then gets
      // Tavro_No_Err and an empty frame. The end of a file is logged as information because it is
      // no fault.
      const Tavro_Result result = CheckDeviceError(Text);
      if (result != Tavro_No_Err) {
        const std::string line =
            Name + ".ReadTransmitReport " + what + " DeviceError(" + TavroResultToStr(result) + ")=" + Text;
        if (result == Tavro_Err_EndOfFile)
          LogInfo(LogId, line);
        else
          LogError(LogId, line);
        ESPDeviceErrorSeen(result);
        if (result == Tavro_Err_ReceiveBufferOverflow) Text = "Buffer cleared after buffer overflow";
      }
      ScheduleCommandStep();
      return result;
    };
    if (head.size() < headerSize) return notThere("Header");

    // Only the header is parsed at this point, because its size field is needed to know how many
    // bytes to wait for.
    if (!Frame.ReadFrom(head, true)) {
      // No frame starts here: skip to the next magic, keeping a tail that may
      // begin one.
      Frame.Clear();
      size_t skipped = 0;
      std::string window = head;
      for (;;) {
        // The position counts from 1, with 0 or less for no find: a magic at position 5 drops 4
        // bytes. Without a find the last three bytes are kept, since the next magic may have
        // started there.
        const int next = TTavro_TransmitReport::NextMagicPos(window);
        const size_t drop = next > 0 ? static_cast<size_t>(next - 1) : window.size() - 3;
        if (!FDevice->ConfirmPeekedData(static_cast<uint32_t>(drop))) break;
        skipped += drop;
        if (next > 0) break;
        window = FDevice->PeekData(TTavro_TransmitReport::HeaderSize());
        TTavro_TransmitReport probe;
        // Stops when less than a header is left or when the window starts with a valid header,
        // which the next call will then read.
        if (window.size() < headerSize || probe.ReadFrom(window, true)) break;
      }
      Text = fmt::format("ReadTransmitReport: no frame start, {} bytes skipped", skipped);
      LogError(LogId, Name + ".ReadTransmitReport invalid header " + StrToHex(head) + ", " +
                          std::to_string(skipped) + " bytes skipped");
      // Skipped bytes may have contained measurements, so the next FPGA time must not be compared
      // with the last one.
      LastFPGATime.store(-1);
      ScheduleCommandStep();
      return Tavro_Err_BadFormat;
    }

    const bool newFormat = FDevice->IsNewFormat();
    const auto size = static_cast<size_t>(Frame.GetSize());
    const std::string bytes = FDevice->PeekData(static_cast<uint32_t>(size));
    if (bytes.size() < size) {
      // The body has not fully arrived: leave the frame until it is whole.
      const std::string header = Frame.HeaderToText(newFormat);
      Frame.Clear();
      const Tavro_Result result = notThere("total");
      if (result != Tavro_No_Err) LogError(LogId, Name + ".ReadTransmitReport Header=" + header);
      return result;
    }
    // The frame counts as taken only if the buffer still held the peeked bytes. Otherwise the
    // frame is cleared and the caller sees it as nothing received.
    if (!FDevice->ConfirmPeekedData(static_cast<uint32_t>(size))) {
      // The buffer was cleared under us; what was peeked is gone.
      Frame.Clear();
      LogError(LogId, Name + ".ReadTransmitReport frame dropped by a cleared buffer");
      ScheduleCommandStep();
      return Tavro_No_Err;
    }
    // Second parse, now of the complete frame with its body.
    Frame.ReadFrom(bytes, false);

    if (FDevice->GetLowLevelLog() && LogIsOpen(LogId)) {
      const std::string line = Name + ".ReadTransmitReport " + Frame.ToText(newFormat);
      if (Frame.IsMessage() && Frame.Id > 0x7EFF)
        LogError(LogId, line);
      else
        LogInfo(LogId, line);
    }
    // Replays write a hex dump of the frame to the log after this one; a negative LogId has no
    // such neighbour.
    if (IsByteStreamReplay(FDevice->GetConnectionType()) && LogId >= 0) LogInfo(LogId + 1, Frame.ToHexDump());
    if (Frame.Is7EFFValues()) {
      // Write and read pointer of the counter's transmit buffer, in words.
      if (Frame.GetValueCount() >= 3) {
        // The pointers lie at byte offsets 16 and 20 of the values, hence the check for at least
        // three values.
        const uint32_t writePtr = ReadLE32(&Frame.Values[16]);
        const uint32_t readPtr = ReadLE32(&Frame.Values[20]);
        // When the write pointer has wrapped, the buffer length in words is added. In a buffer of
        // 1000 words, write 10 and read 990 give 20 words, or 80 bytes. The 64-bit sum cannot
        // overflow, and the byte amount is capped to 32 bits below.
        const uint64_t fill = writePtr >= readPtr ? uint64_t{writePtr} - readPtr
                                                  : uint64_t{writePtr} + TransmitBufferBytes / 4 - readPtr;
        LogInfo(LogId,
                fmt::format("{}.ReadTransmitReport Heartbeat WritePtr={:08X} ReadPtr={:08X} Result={:08X}",
                            Name, writePtr, readPtr, fill));
        FDevice->SetDeviceBufferAmount(
            static_cast<uint32_t>(std::min<uint64_t>(fill * 4, std::numeric_limits<uint32_t>::max())));
      } else {
        LogError(LogId, fmt::format("{}.ReadTransmitReport Heartbeat without buffer pointers, values={}",
                                    Name, Frame.GetValueCount()));
      }
    }
    // Starts the silence clock for a counter that sends frames but neither measurements nor time
    // stamps; ESPSilence uses it until one of them arrives.
    if (FirstFrameTick == 0) FirstFrameTick = GetTickMs();
    return Tavro_No_Err;
  } catch (const std::exception& e) {
    LogException(LogId, Name + ".ReadTransmitReport total failed", e);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Steps shared by both paths

bool TTavro_ReportDevice::ESPMeasurementCheck(const TTavro_TransmitReport& Frame, const char* P,
                                              int32_t& FPGATime, std::string& ErrorText) {
  // Returns false only when the measurement has to be dropped. A break in the FPGA time is no
  // reason for that: it returns true with ErrorText filled, and the caller delivers both.
  ErrorText.clear();
  const bool file = IsByteStreamReplay(FDevice->GetConnectionType());
  // Replays are exempt from the version requirement, because a recording need not contain a
  // version report.
  if (!file && GetVersionInfo().VersionString.empty()) {
    LogInfo(LogId, Name + P + " no version string -> ignore measurement");
    return false;
  }
  // A measurement ends the silence and arms the warning again.
  LastMeasurementTick = GetTickMs();
  HeartbeatWarned = false;
  if (ModeRate == kNoModeRate) {
    ModeRate = Frame.Type;
  } else if (ModeRate != Frame.Type) {
    LogInfo(LogId, fmt::format("{}{} ModeRate changed old={:02X} new={:02X}", Name, P, ModeRate, Frame.Type));
    // Another type can mean another interval, so the old time cannot predict the next one.
    LastFPGATime.store(-1);
    ModeRate = Frame.Type;
  }
  const int32_t interval = Frame.GetIntervalMs();
  // For this firmware the measurement itself supplies the time stamp count, on which ESPStampRule
  // builds its stamp afterwards.
  if (FQMJMeasIntervalEnd.load() && FVersionNumber.load() < kFirmwareWithStamps) FTimestamp = Frame.Counter;
  FPGATime = Frame.Id;
  // Takes the time back by one millisecond within the modulo: 500 becomes 499, and 0 becomes
  // 19999.
  if (Frame.Type == kMeasurementType60) FPGATime = FPGATime == 0 ? kFPGAModulo - 1 : FPGATime - 1;
  // Interval codes 14 and 15 have no interval: no grid to check against.
  if (interval <= 0) return true;

  if (file && FVersionNumber.load() == -1) {
    // A recorded file does not tell its firmware: guess it from the grid.
    bool guessed = false;
    if ((FPGATime + 1) % interval == 0) {
      FQMJMeasIntervalEnd.store(true);
      guessed = true;
    } else if (FPGATime % interval != 0) {
      FQMJMeasIntervalEnd.store(false);
      guessed = true;
    }
    if (guessed) {
      TTavro_VersionInfo v = GetVersionInfo();
      // The two numbers lie on different sides of kFirmwareWithStamps: 114 counts as firmware that
      // stamps its own time, 110 as firmware for which stamps are made here.
      v.FVersion = FQMJMeasIntervalEnd.load() ? 114 : 110;
      StoreVersion(v);
      LogInfo(LogId, fmt::format("{}{} FileData FVersion={} FQMJMeasIntervalEnd={}", Name, P, v.FVersion,
                                 TrueFalse(FQMJMeasIntervalEnd.load())));
    }
  }

  const int32_t offset = FPGATime % interval;
  // With an interval of 100, interval-end firmware reports times such as 299, other firmware times
  // such as 300.
  const bool onGrid = FQMJMeasIntervalEnd.load() ? (FPGATime + 1) % interval == 0 : offset == 0;
  const int32_t last = LastFPGATime.load();
  // Without a predecessor only the position on the interval grid can be checked; afterwards each
  // time must follow the last by exactly one interval.
  if (last == -1) {
    if (!onGrid) {
      ErrorText = fmt::format("FPGA time Error, expected={} found={}", FPGATime - offset, FPGATime);
      LogError(LogId, fmt::format("{}{} falscher Startwert: {} ms={} aInt={}", Name, P, ErrorText, interval,
                                  offset));
    }
  } else {
    // The modulo covers the wrap of the counter: with an interval of 100, 19900 is followed by 0
    // and 19999 by 99.
    const int32_t expected = (last + interval) % kFPGAModulo;
    if (expected != FPGATime) {
      ErrorText = fmt::format("FPGA time Error, expected={} found={}", expected, FPGATime);
      LogError(LogId, Name + P + ": " + ErrorText);
    }
  }
  // The time found is stored even after an error, so one gap gives one error instead of one for
  // each following measurement.
  LastFPGATime.store(FPGATime);
  return true;
}

bool TTavro_ReportDevice::CheckESP_Timestamp(const TTavro_TransmitReport& Frame) {
  FTimestamp = Frame.Counter;
  // Count 1234 with FPGA time 500 gives 123400 ms. Widening to 64 bits before the multiplication
  // keeps large counts from overflowing.
  const int64_t ms = static_cast<int64_t>(FTimestamp) * 100 + Frame.Id % 100;
  FDeviceMs.store(ms);
  // Rounded down to a full 100 ms; ESPStampRule counts on from here for firmware without
  // interval-end times.
  LastFPGAHundred = Frame.Id - Frame.Id % 100;
  if (Frame.Id % 100 != 0) {
    // The first stamp after a start may come off the 100 ms grid.
    if (FDevice->GetLowLevelLog() && LogIsOpen(LogId))
      LogInfo(LogId,
              fmt::format("{}.CheckESP_Timestamp ersten timestamp ignorieren: FPGAtime={} 100msCount={} "
                          "FDeviceMs={}",
                          Name, Frame.Id, FTimestamp, IntToGroupedStr(ms, '.')));
    LastFPGATime.store(-1);
    // False tells the caller not to deliver this stamp. The device time and the stamp count have
    // been taken over from it all the same.
    return false;
  }
  FDevice->UpdateRunningSince(ms);
  // A first stamp of 0 does not start the tick, so a counter whose time stays at 0 still counts as
  // silent. The flag later selects the warning that asks for a re-power.
  if (LastTimestampTick == 0 && ms == 0) {
    TimestampAtZero = true;
  } else {
    LastTimestampTick = GetTickMs();
    HeartbeatWarned = false;
  }
  if (IsByteStreamReplay(FDevice->GetConnectionType())) {
    // Not every device takes part in this; one without the interface is simply passed over.
    if (auto* receiver = dynamic_cast<ITavro_TimestampReceiver*>(FDevice))
      receiver->SetTimestampReceived(true);
  }
  return true;
}

// Returns 0 for no stamp, 1 for a stamp that goes after the measurement and -1 for one that goes
// before it. It must run after ESPMeasurementCheck, which supplies FPGATime and, for interval-end
// firmware, FTimestamp.
int TTavro_ReportDevice::ESPStampRule(int32_t FPGATime, int32_t Interval, uint32_t& Stamp) {
  if (FVersionNumber.load() >= kFirmwareWithStamps || Interval <= 0 || Interval > kGeneratedStampsMaxMs)
    return 0;
  const bool intervalEnd = FQMJMeasIntervalEnd.load();
  if (!intervalEnd) {
    // Advances the stamp count by the full hundreds passed since the last call. From 19900 to 0
    // the difference is -19900, corrected to 100, so the count grows by 1.
    int32_t delta = FPGATime - LastFPGAHundred;
    if (delta < 0) delta += kFPGAModulo;
    FTimestamp += static_cast<uint32_t>(delta / 100);
    // Storing the rounded time keeps the remainder for the next call: steps of 50 ms still add up
    // to full hundreds.
    LastFPGAHundred = FPGATime - FPGATime % 100;
  }
  if (intervalEnd && (FPGATime + 1) % 100 == 0) {
    // A measurement at 299 closes its hundred, so the stamp already names the next one.
    Stamp = FTimestamp + 1;
    return 1;
  }
  if (!intervalEnd && FPGATime % 100 == 0) {
    Stamp = FTimestamp;
    return -1;
  }
  return 0;
}

void TTavro_ReportDevice::DropVersionCommand(const char* P) {
  bool dropped = false;
  {
    std::lock_guard lock(FCmdLock);
    // Only the front of the list is tested, so another command waiting there stays queued. The log
    // line is written after the lock is released.
    if (!FCmdList.empty() && IsVersionCommand(FCmdList.front())) {
      PopFrontCmdLocked();
      dropped = true;
    }
  }
  if (dropped) LogInfo(LogId, Name + P + " version received -> delete version cmd");
}

bool TTavro_ReportDevice::ESPTakeVersion(const char* P, const std::string& Report, std::string& Message) {
  // If the version cannot be read, it is requested again right away. VersionReceived stays unset,
  // so the next version report is evaluated instead of being ignored as a repeat.
  if (!ESPExtractFirmware(Report)) {
    LogError(LogId, Name + P + " invalid version string -> send cmd");
    // The fields the parser cleared fill the message.
    Message = VersionMessageText(GetVersionInfo());
    // The write is made under the send lock, so that it does not mix with other sends that hold
    // it.
    std::lock_guard send(FSendLock);
    if (!FDevice->DeviceWrite(kVersionCommand)) LogError(LogId, Name + P + " version command failed");
    return false;
  }
  const TTavro_VersionInfo v = GetVersionInfo();
  Message = VersionMessageText(v);
  LogInfo(LogId, fmt::format("{}{} FirmwareVersion={}.{} -> {} Date={} Feature={:04X} FPGAVersion={} "
                             "SerialNumber=0x{:08X} IP={} User-ID={}",
                             Name, P, v.Major, v.Minor, v.FVersion, v.Date, v.HardFeature, v.FPGAVersion,
                             static_cast<uint32_t>(v.SerialNumber), v.IP, v.UserID));
  VersionReceived.store(true);
  return true;
}

// Updates the supervision for a message and returns whether the message is to be delivered.
bool TTavro_ReportDevice::ESPMessageSeen(uint16_t Id, std::string_view Text, const std::string& IgnoreLog) {
  switch (Id) {
    // After these messages the next measurement begins a new FPGA time sequence and is not
    // compared with the last one.
    case 0x7020:
    case 0x7022:
    case 0x7F21:
    case 0x7F51:
      LastFPGATime.store(-1);
      break;
    case 0x7FF8:
      LastFPGATime.store(-1);
      // The reference clock state also controls ESPSilence, which gives no warning while the clock
      // is in error.
      RefClockError.store(false);
      break;
    case 0x7FF9:
      LastFPGATime.store(-1);
      RefClockError.store(true);
      break;
    case 0x7FF2:
      LastFPGATime.store(-1);
      if (Text.find("Transmit Buffer Overflow") != std::string_view::npos) {
        // An overflow can arrive as a status frame followed by this message. The status frame was
        // counted and delivered, so the message is dropped; without a status frame, the overflow
        // is counted here.
        if (TransmitOverflowSeen) {
          // Its status frame was delivered already.
          LogInfo(LogId, IgnoreLog);
          TransmitOverflowSeen = false;
          return false;
        }
        FDevice->AddTransmitBufferOverflow();
      }
      break;
    default:
      break;
  }
  return true;
}

bool TTavro_ReportDevice::ESPSilence() const {
  // One warning per silence: the flag stays set until a measurement or a usable time stamp clears
  // it.
  if (HeartbeatWarned || RefClockError.load()) return false;
  // A tick of 0 stands for never seen and counts as too long ago.
  auto longerThan = [](uint64_t tick, uint64_t ms) { return tick == 0 || TicksSince(tick) > ms; };
  if (LastTimestampTick == 0 && LastMeasurementTick == 0) return longerThan(FirstFrameTick, kSilenceMs);
  // Both must be overdue. With the last stamp 6 s and the last measurement 2 s ago, the counter is
  // not silent.
  return longerThan(LastTimestampTick, kSilenceMs) && longerThan(LastMeasurementTick, kSilenceMs);
}

std::string TTavro_ReportDevice::ESPSilenceWarned() {
  HeartbeatWarned = true;
  FirstFrameTick = 0;
  LastTimestampTick = 0;
  LastMeasurementTick = 0;
  return TimestampAtZero ? "Device does not send measurement data: Please check reference clock and re-power!"
                         : "Device does not send measurement data: Please check reference!";
}

// ---------------------------------------------------------------------------
// Text path

std::vector<std::string> TTavro_ReportDevice::ESPMeasurementTexts(const TTavro_TransmitReport& Frame,
                                                                  std::string S) {
  // An empty result means that the measurement is ignored, because no version is known yet.
  int32_t fpga = 0;
  std::string errorText;
  if (!ESPMeasurementCheck(Frame, ".ESPGetReport", fpga, errorText)) return {};
  // The reports in the order they are delivered: an FPGA time error comes
  // right before its measurement.
  std::vector<std::string> out;
  // The two leading bytes are the report id 7FF4, high byte first.
  if (!errorText.empty()) out.push_back("\x7F\xF4" + errorText);
  out.push_back(std::move(S));

  // Old firmware: a time stamp made here, after the measurement with
  // interval-end firmware, before it otherwise.
  uint32_t value = 0;
  const int rule = ESPStampRule(fpga, Frame.GetIntervalMs(), value);
  if (rule != 0) {
    const std::string stamp = TTavro_TransmitReport::TimestampReportText(value);
    if (rule > 0)
      out.push_back(stamp);
    else
      out.insert(out.begin(), stamp);
    if (FDevice->GetLowLevelLog() && LogIsOpen(LogId))
      LogInfo(LogId, Name + ".ESPGetReport create TavrotimestampReport=" + StrToHex(stamp));
  }
  // A device time that is already set follows the measurements between stamps: count 1234 and FPGA
  // time 299 give 123499. A negative one is left alone.
  if (FDeviceMs.load() >= 0) FDeviceMs.store(static_cast<int64_t>(FTimestamp) * 100 + fpga % 100);
  return out;
}

// Delivers at most one report per call. A frame can produce several; the rest waits in SavedTexts,
// which is emptied before the next frame is read so that the order is kept.
Tavro_Result TTavro_ReportDevice::ESPGetReport(std::string& S) {
  if (!ReadReportNext.load()) return ProcessCommand(S);
  S.clear();
  if (FDevice->GetDemoData()) {
    LogInfo(LogId, Name + ".ESPGetReport umschalten auf Demodaten");
    // Later calls through this pointer go straight to the demo data.
    FGetReport = &TTavro_ReportDevice::DemoGetReport;
    return DemoGetReport(S);
  }
  if (!SavedTexts.empty()) {
    S = std::move(SavedTexts.front());
    SavedTexts.pop_front();
    if (FDevice->GetLowLevelLog() && LogIsOpen(LogId))
      LogInfo(LogId, Name + ".ESPGetReport saved data=" + StrToHex(S));
    return Tavro_No_Err;
  }
  TTavro_TransmitReport frame;
  std::string text;
  const Tavro_Result result = ReadTransmitReport(frame, text);
  if (result != Tavro_No_Err) {
    S = text;
    return result;
  }
  // Nothing complete has arrived; the caller gets Tavro_No_Err with an empty text.
  if (frame.IsEmpty()) return Tavro_No_Err;

  try {
    const bool newFormat = FDevice->IsNewFormat();
    std::string report;
    if (frame.IsResponseQ()) {
      const std::string payload = frame.GetPayloadText();
      // A payload of 4 bytes becomes report 7019. Longer or shorter ones become 7902 if an NVS id
      // was used last, otherwise 7901.
      if (payload.size() == 4)
        report = "\x70\x19" + payload;
      else if (FDevice->GetLastNVSId() != 0)
        report = "\x79\x02" + payload;
      else
        report = "\x79\x01" + payload;
    } else {
      report = frame.ToReportBytes(newFormat);
    }

    // The reports of this frame, in the order they are delivered.
    std::vector<std::string> out;
    if (frame.IsTimestamp()) {
      if (CheckESP_Timestamp(frame)) out.push_back(std::move(report));
    } else if (frame.IsMeasurement()) {
      out = ESPMeasurementTexts(frame, std::move(report));
    } else if (frame.IsMessage() && frame.Id == 0x7001) {
      // The pending version command is removed for any version report. This comes before
      // ESPTakeVersion, which sends its own request if the text cannot be read.
      DropVersionCommand(".ESPGetReport");
      if (VersionReceived.load()) {
        LogInfo(LogId,
                Name + ".ESPGetReport Ignore multiple version string: " + StrToHex(frame.GetPayloadText()));
      } else if (std::string message; ESPTakeVersion(".ESPGetReport", report, message)) {
        out.push_back("\x70\x01" + message);
      } else {
        // A version text that cannot be read is delivered in its raw form.
        out.push_back(std::move(report));
      }
    } else if (frame.IsMessage()) {
      if (ESPMessageSeen(frame.Id, frame.GetPayloadText(),
                         Name + ".ESPGetReport StatusTBO -> ignore 7FF2 Transmit Buffer Overflow"))
        out.push_back(std::move(report));
    } else if (frame.Is7EFFValues()) {
      out.push_back(std::move(report));
      // Silence is tested on these heartbeat frames only: they prove that the connection works
      // while measurements are missing. The warning goes ahead of the heartbeat.
      if (!FDevice->GetContextTool() && ESPSilence()) {
        const std::string warning = ESPSilenceWarned();
        LogError(LogId, Name + ".ESPGetReport.Heartbeat: no measurement/timestamp received -> 7FF7");
        LogError(LogId, Name + ".ESPGetReport: " + warning);
        out.insert(out.begin(), "\x7F\xF7" + warning);
      }
    } else if (frame.IsTransmitOverflow()) {
      // Remembered so that the message 7FF2 expected next is neither counted nor delivered a
      // second time.
      TransmitOverflowSeen = true;
      FDevice->AddTransmitBufferOverflow();
      LastFPGATime.store(-1);
      out.push_back(std::move(report));
    } else {
      if (frame.IsHeader() || frame.IsBufferCleared()) LastFPGATime.store(-1);
      if (!report.empty()) out.push_back(std::move(report));
    }
    // The message has to be the very next frame, and ESPMessageSeen has then cleared the flag.
    // With another frame in between the flag is dropped here, so that a later 7FF2 counts as a new
    // overflow.
    if (TransmitOverflowSeen && !frame.IsTransmitOverflow()) {
      LogError(LogId, Name + ".ESPGetReport Status TransmitBufferOverflow ohne 7FF2");
      TransmitOverflowSeen = false;
    }

    Tavro_Result code = Tavro_No_Err;
    if (!out.empty() && FDevice->GetErrorCode() == Tavro_No_Err_Recovered) {
      // The recovery is told first, the reports follow.
      for (auto& s : out) SavedTexts.push_back(std::move(s));
      code = CheckDeviceError(S);
    } else if (!out.empty()) {
      S = std::move(out.front());
      for (size_t i = 1; i < out.size(); ++i) SavedTexts.push_back(std::move(out[i]));
    }
    ScheduleCommandStep();
    return code;
  } catch (const std::exception& e) {
    // The frame has already been removed from the buffer, so it is lost when the exception goes on
    // to the caller.
    LogException(LogId, Name + "ESPGetReport.finishReport", e);
    throw;
  }
}

}  // namespace zrv
