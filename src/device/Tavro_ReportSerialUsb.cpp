// Report device: the escaped byte frames of the older (Coldfire) counters.
//
// On a serial line the counter sends one frame and waits for one answer
// byte: its own end character (acknowledged), the end character with bit 0
// cleared (send it again), or the first byte of a command, which it echoes
// byte by byte. SerialGetReport collects a frame byte by byte and answers
// it; ProcessCommandSerial carries a command through its echo.
//
// Over USB and the network module the frames come without handshake;
// USBGetReport cuts them with DecodeEscapedFrame and, after damage, skips to
// the next end character.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_CommandMask.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

// The longest serial frame collected (length byte 3 stands for 259, plus the
// checksum counted in it, plus one spare).
constexpr int32_t kSerialFrameMax = 260;
// A silent serial line is prompted after this long; a command whose echo
// stays away this long is given up.
constexpr int64_t kSerialSilenceMs = 1000;
// Hex shown of the bytes skipped while resynchronising a USB stream.
constexpr size_t kMaxSkippedShown = 256;

bool IsEndCharacter(uint8_t b) {
  return b == kFrameMarker || b == kFrameMarkerBD;
}

std::string Hex2(uint8_t b) {
  return fmt::format("{:02X}", b);
}

std::string Byte(uint8_t b) {
  return std::string(1, static_cast<char>(b));
}

// The device log and, after it, the source's stream log.
void BothWrite(int32_t logId, const std::string& text) {
  LogWrite(logId, text);
  if (logId >= 0) LogWrite(logId + 1, text);
}

void BothNewLine(int32_t logId) {
  LogNewLine(logId);
  if (logId >= 0) LogNewLine(logId + 1);
}

void BothInfo(int32_t logId, const std::string& text) {
  LogInfo(logId, text);
  if (logId >= 0) LogInfo(logId + 1, text);
}

void BothError(int32_t logId, const std::string& text) {
  LogError(logId, text);
  if (logId >= 0) LogError(logId + 1, text);
}

// A failed write: the device's code (interrupted transfer or write error)
// with its text, logged once; the device's error is cleared.
Tavro_Result WriteFailed(TTavro_BaseDevice& device, int32_t logId, const std::string& logText,
                         std::string& S) {
  const TTavro_DeviceError error = device.GetError();
  const Tavro_Result code =
      error.Code == Tavro_Err_DataTransferInterrupted ? Tavro_Err_DataTransferInterrupted : Tavro_WriteError;
  S = error.Text.empty() ? std::string("DeviceWrite failed") : error.Text;
  LogError(logId, logText);
  device.ClearError();
  return code;
}

// The sum a frame's decoded bytes and length byte give (0 when it is good)
// and its last decoded byte, for the log of a checksum error.
void FrameSum(std::string_view frame, uint8_t& sum, uint8_t& last) {
  const auto lengthByte = static_cast<uint8_t>(frame.size() > 1 ? frame[1] : 0);
  unsigned total = lengthByte;
  last = 0;
  for (size_t i = 2; i < frame.size(); ++i) {
    auto b = static_cast<uint8_t>(frame[i]);
    if (b == kFrameEscape && i + 1 < frame.size()) b = static_cast<uint8_t>(frame[++i] - 4);
    total += b;
    last = b;
  }
  sum = static_cast<uint8_t>(total);
}

}  // namespace

// ---------------------------------------------------------------------------
// Serial line

Tavro_Result TTavro_ReportDevice::SerialGetReport(std::string& S) {
  if (!ReadReportNext.load()) return ProcessCommand(S);
  S.clear();
  if (FDevice->GetPeerType() == TTavro_PeerType::ESP) {
    LogInfo(LogId, Name + ".SerialGetReport umschalten auf ESP");
    FGetReport = &TTavro_ReportDevice::ESPGetReport;
    FProcessCommand = &TTavro_ReportDevice::BaseProcessCommand;
    return ESPGetReport(S);
  }

  for (;;) {
    const std::string in = FDevice->DeviceRead(1);
    const auto now = static_cast<double>(GetTickMs());
    if (in.empty()) {
      Tavro_Result result = CheckDeviceError(S);
      if (result != Tavro_No_Err) return result;
      if (LastByteTime == 0) {
        LastByteTime = now;
      } else if (now - LastByteTime > kSerialSilenceMs) {
        // The counter waits for an answer we never got: drop the partial
        // frame and prompt it to send again.
        FrameBuf.clear();
        ByteCount = 0;
        ChkSum = 0;
        EscAdjust = 0;
        BothInfo(LogId, "<BC>");
        if (!FDevice->DeviceWrite(Byte(kFrameEscape)))
          result = WriteFailed(*FDevice, LogId, Name + ".SerialGetReport BC", S);
        LastByteTime = now;
      }
      return result;
    }

    const auto b = static_cast<uint8_t>(in[0]);
    LastByteTime = now;
    BothWrite(LogId, Hex2(b));

    if (b == kFrameEscape) {
      EscAdjust = -4;
      continue;
    }
    if (b == kFrameIllegalBE) {
      S = "SerialGetReport: received illegal $BE";
      LogError(LogId, "### " + S);
      return Tavro_Err_BadFormat;
    }

    if (IsEndCharacter(b) && FrameBuf.empty()) {
      // An escape before a lone end character escapes nothing.
      EscAdjust = 0;
      if (b == LastEOL) {
        // The counter repeats a frame end whose answer it missed.
        if (!FDevice->DeviceWrite(Byte(LastAckn)))
          return WriteFailed(*FDevice, LogId, Name + ".SerialGetReport LastEOL=" + Hex2(LastAckn), S);
        BothWrite(LogId, "{lA" + Hex2(LastAckn) + "}");
        BothNewLine(LogId);
      } else {
        const auto resend = static_cast<uint8_t>(b & 0xFE);
        if (!FDevice->DeviceWrite(Byte(resend)))
          return WriteFailed(*FDevice, LogId, Name + ".SerialGetReport OLD=" + Hex2(resend), S);
        BothInfo(LogId, "{of" + Hex2(resend) + "}");
      }
      return Tavro_No_Err;
    }

    if (IsEndCharacter(b)) {
      LastEOL = b;
      int32_t claimed = static_cast<uint8_t>(FrameBuf[0]);
      if (claimed <= 3) claimed += 256;
      // A frame that ends right after an escape byte lost a byte.
      const bool valid = claimed == ByteCount && ChkSum == 0 && EscAdjust == 0;
      Tavro_Result result = Tavro_No_Err;
      if (valid) {
        LastAckn = b;
        S = FrameBuf.substr(1, static_cast<size_t>(ByteCount - 2));
        ExtractFirmware(S);
        if (S.size() >= 2 && static_cast<uint8_t>(S[0]) == 0x79 && static_cast<uint8_t>(S[1]) == 0x01) {
          LogInfo(LogId, Name + ".SerialGetReport 7901 -> reset cmd delay");
          FDevice->SetDelayNextCmdMs(0);
        }
        CheckTimestampsBinReport(S, 1);

        // Answer: the acknowledgement, or the first byte of the next command
        // in its place (the acknowledgement follows the command's echo).
        std::lock_guard send(FSendLock);
        std::string cmd;
        if (FDevice->GetDelayNextCmdMs() != 0 || !PopCommand(cmd)) {
          if (FDevice->DeviceWrite(Byte(LastAckn))) {
            BothWrite(LogId, "{La" + Hex2(LastAckn) + "}");
            BothNewLine(LogId);
          } else {
            result = WriteFailed(*FDevice, LogId, Name + ".SerialGetReport LastEOL=" + Hex2(LastAckn), S);
          }
        } else {
          ReadReportNext.store(false);
          CurrentCmd = std::move(cmd);
          EchoBuf.clear();
          CmdCharIndex = 1;
          if (FDevice->DeviceWrite(CurrentCmd.substr(0, 1))) {
            BothNewLine(LogId);
            BothWrite(LogId, "{Cs" + CommandByteToMaskedHex(CurrentCmd, 0) + "}");
          } else {
            result = WriteFailed(*FDevice, LogId,
                                 Name + ".SerialGetReport Cmd[1] " + CommandToMaskedHex(CurrentCmd), S);
          }
        }
      } else {
        LastAckn = static_cast<uint8_t>(b & 0xFE);
        if (FDevice->DeviceWrite(Byte(LastAckn)))
          BothWrite(LogId, "{LA" + Hex2(LastAckn) + "}");
        else
          result = WriteFailed(*FDevice, LogId, Name + ".SerialGetReport LastAckn " + Hex2(LastAckn), S);
        LogError(LogId,
                 fmt::format("{}.SerialGetReport LEN or CHK error: LenFound={} LenClaimed={} ChkFound={} "
                             "ChkClaimed={}",
                             Name, ByteCount, claimed, ChkSum, ChkClaimed));
      }
      FrameBuf.clear();
      ByteCount = 0;
      ChkSum = 0;
      EscAdjust = 0;
      return result;
    }

    // A byte of the frame.
    if (FrameBuf.empty()) {
      FrameBuf.assign(kSerialFrameMax, '\0');
      ByteCount = 0;
    }
    if (ByteCount <= kSerialFrameMax) ++ByteCount;  // counts one past the limit, then stays
    if (ByteCount <= kSerialFrameMax) {
      const auto value = static_cast<uint8_t>(b + EscAdjust);
      FrameBuf[static_cast<size_t>(ByteCount - 1)] = static_cast<char>(value);
      ChkSum = (ChkSum + value) & 0xFF;
    } else {
      LogError(LogId, fmt::format("{}.SerialGetReport too many bytes received: {}, maximal length: {}", Name,
                                  ByteCount, kSerialFrameMax));
    }
    EscAdjust = 0;
    ChkClaimed = b;
  }
}

Tavro_Result TTavro_ReportDevice::ProcessCommandSerial(std::string& S) {
  S.clear();
  if (CurrentCmd.empty()) {
    // No transfer running (a step made due elsewhere): nothing to carry.
    ReadReportNext.store(true);
    return Tavro_No_Err;
  }
  for (;;) {
    const std::string in = FDevice->DeviceRead(1);
    const auto now = static_cast<double>(GetTickMs());
    if (in.empty()) {
      const Tavro_Result result = CheckDeviceError(S);
      if (result != Tavro_No_Err) return result;
      if (LastByteTime != 0 && now - LastByteTime > kSerialSilenceMs) {
        // The echo stays away: give the command up rather than wait for ever.
        // The silent line is then prompted as usual.
        S = fmt::format("ProcessCommandSerial: no echo for {} ms, command dropped: {}", kSerialSilenceMs,
                        CommandToMaskedHex(CurrentCmd));
        LogError(LogId, Name + "." + S);
        CurrentCmd.clear();
        EchoBuf.clear();
        CmdCharIndex = 1;
        LastByteTime = now;
        ReadReportNext.store(true);
        return Tavro_Err_DataTransferInterrupted;
      }
      return Tavro_No_Err;
    }
    LastByteTime = now;
    const auto b = static_cast<uint8_t>(in[0]);
    if (b == LastEOL) {
      LogInfo(LogId, "ProcessCommandSerial Ignore LastEOL [" + Hex2(b) + "]");
      continue;
    }
    // The byte that came back is logged, so that a garbled echo shows; in
    // the place of a secret command byte it stays masked all the same.
    const size_t echoed = EchoBuf.size();
    const bool secret = echoed < CurrentCmd.size() && IsSecretCommandByte(CurrentCmd, echoed);
    BothWrite(LogId, "[" + (secret ? CommandByteToMaskedHex(CurrentCmd, echoed) : Hex2(b)) + "]");
    EchoBuf += static_cast<char>(b);

    auto writeFailed = [&] {
      return WriteFailed(
          *FDevice, LogId,
          fmt::format("ProcessCommandSerial CharCount={} {}", CmdCharIndex, CommandToMaskedHex(CurrentCmd)),
          S);
    };
    if (EchoBuf.size() < CurrentCmd.size()) {
      ++CmdCharIndex;
      const auto index = static_cast<size_t>(CmdCharIndex - 1);
      if (!FDevice->DeviceWrite(CurrentCmd.substr(index, 1))) return writeFailed();
      BothNewLine(LogId);
      BothWrite(LogId, "{cs" + CommandByteToMaskedHex(CurrentCmd, index) + "}");
      continue;
    }
    if (EchoBuf != CurrentCmd) {
      // A garbled echo: the whole command again.
      EchoBuf.clear();
      CmdCharIndex = 1;
      if (!FDevice->DeviceWrite(CurrentCmd.substr(0, 1))) return writeFailed();
      BothError(LogId, " EchoErr->{" + CommandByteToMaskedHex(CurrentCmd, 0) + "}");
      continue;
    }

    // The whole command came back: the acknowledgement owed for the last
    // frame ends the transfer.
    ReadReportNext.store(true);
    if (static_cast<uint8_t>(CurrentCmd[0]) == 0x80) BufferClearedFlag.store(true);
    CurrentCmd.clear();
    EchoBuf.clear();
    CmdCharIndex = 1;
    if (!FDevice->DeviceWrite(Byte(LastAckn)))
      return WriteFailed(*FDevice, LogId, "ProcessCommandSerial LastAckn=" + Hex2(LastAckn), S);
    BothWrite(LogId, "{la" + Hex2(LastAckn) + "}");
    BothNewLine(LogId);
    return Tavro_No_Err;
  }
}

// ---------------------------------------------------------------------------
// USB and network module

Tavro_Result TTavro_ReportDevice::USBGetReport(std::string& S) {
  if (!ReadReportNext.load()) return ProcessCommand(S);
  S.clear();
  if (FDevice->GetDemoData()) {
    LogInfo(LogId, Name + ".USBGetReport umschalten auf Demodaten");
    FGetReport = &TTavro_ReportDevice::DemoGetReport;
    return DemoGetReport(S);
  }
  if (FDevice->GetPeerType() == TTavro_PeerType::ESP) {
    LogInfo(LogId, Name + ".USBGetReport umschalten auf ESP");
    FGetReport = &TTavro_ReportDevice::ESPGetReport;
    return ESPGetReport(S);
  }

  // Nothing (more) to read: the device's error, if any, is the answer.
  auto noData = [&] {
    const Tavro_Result result = CheckDeviceError(S);
    if (result != Tavro_No_Err)
      LogError(LogId, Name + ".USBGetReport.DeviceError(" + TavroResultToStr(result) + ")=" + S);
    ScheduleCommandStep();
    return result;
  };

  const char* stage = ".USBGetReport.ignoreNextBF";
  try {
    // The end character of the last frame had not arrived with it.
    if (ignoreNextBF) {
      uint8_t ch = 0;
      if (!FDevice->PeekChar(ch)) return noData();
      ignoreNextBF = false;
      if (IsEndCharacter(ch))
        FDevice->ConfirmPeekedData(1);
      else if (ReportLog.load() && LogIsOpen(LogId))
        LogInfo(LogId, Name + ".USBGetReport.ignoreNextBF: NICHT überlesen=" + Hex2(ch));
    }

    // After damage: skip to the next end character.
    stage = ".USBGetReport.missingBF";
    if (missingBF) {
      std::string skipped;
      size_t count = 0;
      uint8_t ch = 0;
      while (FDevice->PeekChar(ch)) {
        if (!FDevice->ConfirmPeekedData(1)) break;
        ++count;
        if (skipped.size() < 2 * kMaxSkippedShown) skipped += Hex2(ch);
        if (IsEndCharacter(ch)) {
          missingBF = false;
          break;
        }
      }
      if (count > 0)
        LogError(LogId, fmt::format("{}.USBGetReport.missingBF überlesen ({}): {}", Name, count, skipped));
      if (missingBF) return noData();
    }

    // Escape count and length, then the whole frame without its end.
    stage = ".USBGetReport.ESC and Len";
    const std::string head = FDevice->PeekData(2);
    if (head.size() != 2) return noData();
    const auto lengthByte = static_cast<uint8_t>(head[1]);
    const size_t length = lengthByte <= 3 ? lengthByte + 256u : lengthByte;
    const size_t total = static_cast<uint8_t>(head[0]) + 1u + length;
    const std::string frame = FDevice->PeekData(static_cast<uint32_t>(total));
    if (frame.size() != total) return noData();
    if (frame.compare(0, 2, head) != 0) {
      LogError(LogId, Name + ".USBGetReport.escLenStr(" + StrToHex(head) +
                          ") stimmt nicht mehr. Wurde Puffer gelöscht? s=" + StrToHex(frame));
      ScheduleCommandStep();
      return Tavro_No_Err;
    }

    stage = ".USBGetReport.ReadReport";
    const TEscapedFrameResult decoded = DecodeEscapedFrame(frame);
    Tavro_Result result = Tavro_No_Err;
    // What was examined, for the logs of a damaged frame.
    auto examinedHex = [&] {
      return StrToHex(head) +
             StrToHex(std::string_view(frame).substr(2, std::max<size_t>(decoded.Consumed, 2) - 2));
    };
    // A damaged frame: the device's error comes first; the first format error
    // after opening or after lost data is expected and passes silently.
    auto formatError = [&](const char* text, bool mayIgnore) {
      result = CheckDeviceError(S);
      if (result != Tavro_No_Err) return;
      if (mayIgnore && IgnoreNextFormatError.load()) {
        LogInfo(LogId, Name + ".USBGetReport.IgnoreNextFormatError");
        IgnoreNextFormatError.store(false);
        S.clear();
        result = Tavro_Err_BadFormatIgnore;
      } else {
        S = text;
        result = Tavro_Err_BadFormat;
      }
    };
    if (decoded.Status == TEscapedFrameStatus::efFrame) {
      S = decoded.Payload;
      IgnoreNextFormatError.store(false);
      CheckTimestampsBinReport(S, 1);
    } else if (decoded.Error == TEscapedFrameError::feUnexpectedEnd) {
      LogError(LogId, Name + ".USBGetReport.USB unerwartetes $BF, $BD empfangen ! ###############");
      LogInfo(LogId, Name + ".USBGetReport.bisher verarbeitet($BF/$BD): " + examinedHex());
      formatError("GetReport: unexpected end character received", true);
    } else if (decoded.Error == TEscapedFrameError::feIllegalBE) {
      LogError(LogId, Name + ".USBGetReport.unerlaubtes $BE empfangen ! ####");
      LogInfo(LogId, Name + ".USBGetReport.bisher verarbeitet($BE): " + examinedHex());
      formatError("GetReport: received illegal $BE", false);
      missingBF = true;
    } else if (decoded.Status == TEscapedFrameStatus::efDamaged) {
      // Bad checksum, wrong escape count, or an escape with nothing after it.
      uint8_t sum = 0;
      uint8_t last = 0;
      FrameSum(frame, sum, last);
      LogError(LogId, fmt::format("{}.USBGetReport.CHK error: Len={} ChkFound={:02X} ChkClaimed={:02X}", Name,
                                  length, sum, last));
      LogInfo(LogId, Name + ".USBGetReport.bisher verarbeitet(CheckSum): " + examinedHex() + Hex2(last));
      formatError("GetReport: CheckSum error", true);
      missingBF = true;
    }

    // The examined bytes leave the buffer in every case.
    FDevice->ConfirmPeekedData(static_cast<uint32_t>(decoded.Consumed));

    stage = ".USBGetReport.checkReport";
    if (result == Tavro_No_Err && decoded.Status == TEscapedFrameStatus::efFrame) {
      uint8_t ch = 0;
      if (FDevice->PeekChar(ch)) {
        if (IsEndCharacter(ch)) {
          FDevice->ConfirmPeekedData(1);
          ignoreNextBF = false;
        } else {
          LogError(LogId, Name + ".USBGetReport nächstes Zeichen kein BF: " + Hex2(ch));
        }
      } else {
        ignoreNextBF = true;
        LogInfo(LogId, Name + ".USBGetReport.ignoreNextBF");
      }
      if (ExtractFirmware(S)) {
        if (VersionReceived.load()) {
          LogInfo(LogId, Name + ".USBGetReport Ignore multiple version string: " + StrToHexSpaced(S));
          S.clear();
        } else {
          const TTavro_VersionInfo v = GetVersionInfo();
          LogInfo(LogId,
                  fmt::format("{}.USBGetReport FirmwareVersion={}, Feature={:04X}, Date={}, FPGAVersion={}",
                              Name, v.FVersion, v.HardFeature, v.Date, v.FPGAVersion));
          VersionReceived.store(true);
        }
      } else if (S.size() >= 2 && static_cast<uint8_t>(S[0]) == 0x79 && static_cast<uint8_t>(S[1]) == 0x01) {
        LogInfo(LogId, Name + ".USBGetReport 7901 -> reset cmd delay");
        FDevice->SetDelayNextCmdMs(0);
      }
      if (ReportLog.load() && LogIsOpen(LogId) && !S.empty())
        LogInfo(LogId, std::string(15, ' ') + StrToHexSpaced(S));
    }

    stage = "USBGetReport.finishReport";
    if (result == Tavro_Err_BadFormatIgnore) {
      result = Tavro_No_Err;
      S.clear();
    }
    ScheduleCommandStep();
    return result;
  } catch (const std::exception& e) {
    LogException(LogId, Name + stage, e);
    throw;
  }
}

}  // namespace zrv
