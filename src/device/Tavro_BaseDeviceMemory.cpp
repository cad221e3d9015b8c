// Base device: the counter's own memory reached through the command
// channel: the flash block with the serial number, the FHR settings in four
// slices and the 24 calibration values. Coldfire peers address flash bytes,
// ESP peers numbered NVS blocks.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

constexpr char kTools = '\x85';
constexpr uint32_t kCalibrationAddress = 0x7E000;
// Slices lie 0x80 apart, at 0x7E080, 0x7E100, 0x7E180 and 0x7E200. The 96 calibration bytes from
// 0x7E000 end at 0x7E05F, below the first slice.
constexpr uint32_t kFHRAddress = 0x7E080;
constexpr uint32_t kFHRSliceStride = 0x80;
constexpr uint32_t kFlashBlockAddress = 0x7F000;
constexpr uint8_t kFlashBlockLength = 76;
constexpr size_t kSerialNumberOffset = 48;
constexpr size_t kSliceBlockSize = 128;
constexpr size_t kSliceEntries = 6;
// Two doubles of 8 bytes and one byte for the enabled flag.
constexpr size_t kSliceEntrySize = 17;
constexpr size_t kSliceAnswerSize = 1 + kSliceEntries * kSliceEntrySize;  // 103
constexpr size_t kCalibrationBytes = 96;
// Fills the 96 calibration bytes up to 128, the size of an FHR slice block.
constexpr size_t kNVSBlockPadding = 32;
// Decides in Check7902Report how an answer starting with 0xFF is read: with the bit clear as empty
// flash, with it set as a read to be repeated.
constexpr uint16_t kFlashHoldsFHR = 0x4000;
constexpr uint64_t kFlashWaitMs = 1000;
constexpr int32_t kFlashFirmwareMin = 19;

uint8_t ByteAt(std::string_view s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}

// IEEE doubles travel little-endian whatever the host.
void PutDoubleLE(std::string& out, size_t pos, double value) {
  // Shifting the bit pattern makes the output independent of the host's byte order: 1.0 is written
  // as 00 00 00 00 00 00 F0 3F. The caller must provide eight bytes from pos on.
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[pos + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

double GetDoubleLE(std::string_view in, size_t pos) {
  return std::bit_cast<double>(ReadLE64(in, pos));
}

// The device's integer for a calibration value: nearest, halves to even.
bool CalibrationInteger(double factor, double value, int32_t& result) {
  const double scaled = factor * value;
  // Checked before rounding, so that RoundBankers only sees values near the int32 range. The
  // negated form also rejects NaN, for which both comparisons are false.
  if (!(scaled > -2147483648.5 && scaled < 2147483647.5)) return false;
  const int64_t rounded = RoundBankers(scaled);
  // Needed because a value just inside the open bounds can still round beyond the range. Halves go
  // to the even neighbour: 2.5 gives 2, 3.5 gives 4.
  if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
    return false;
  result = static_cast<int32_t>(rounded);
  return true;
}

// Slice k (1..4) of the FHR settings: k, six entries (F1, F2, enabled), zeros.
std::string BuildSliceBlock(const TFHRSettings& settings, int k) {
  std::string block(kSliceBlockSize, '\0');
  block[0] = static_cast<char>(k);
  for (size_t j = 0; j < kSliceEntries; ++j) {
    // Slice 1 holds channels 0 to 5 and slice 4 channels 18 to 23. Check7902Report uses the same
    // index and byte offsets, so both must change together.
    const TFHRChannel& channel = settings.Channel[kSliceEntries * (k - 1) + j];
    const size_t at = 1 + kSliceEntrySize * j;
    PutDoubleLE(block, at, channel.F1);
    PutDoubleLE(block, at + 8, channel.F2);
    block[at + 16] = channel.Enabled ? 1 : 0;
  }
  return block;
}

}  // namespace

// ---------------------------------------------------------------------------
// Calibration values

void TTavro_BaseDevice::SetCalibFactorFloatToInt(int32_t factor) {
  // A factor of zero or less is refused and the previous one stays in force.
  if (factor <= 0) {
    LogError(FLogId, fmt::format("TTavro_BaseDevice.SetCalibFactorFloatToInt invalid {}", factor));
    return;
  }
  const int32_t old = FCalibFactor.exchange(factor);
  if (old != factor)
    LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetCalibFactorFloatToInt old={}, new={}", old, factor));
}

// Takes up to 24 values separated by semicolons, all or nothing: one bad part prevents the write.
// With fewer parts the remaining channels are sent as 0, since values starts zeroed.
bool TTavro_BaseDevice::SetCalibrationDataString(const std::string& text) {
  LogInfo(FLogId, "TTavro_BaseDevice.SetCalibrationDataString: " + text);
  bool ok = true;
  TChannelValues values{};
  std::vector<std::string> parts;
  SplitString(text, ";", parts);
  const TFormatSettings fs = GetFormatSettings();
  const double factor = GetCalibFactor();
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t n = i + 1;
    if (n > values.size()) {
      ok = false;
      LogError(FLogId, fmt::format("TTavro_BaseDevice.SetCalibrationDataString invalid index: {}", n));
      break;
    }
    const std::string& part = parts[i];
    double value = 0;
    // The part is first brought to the decimal separator that fs expects. After a failure the loop
    // goes on, so that each bad part gets its own log line.
    if (!TryStrToFloat(ChangeDecimalSeparator(part, fs.DecimalSeparator), value, fs)) {
      ok = false;
      LogError(FLogId, "TTavro_BaseDevice.SetCalibrationDataString not a float: " + part);
      continue;
    }
    values[i] = value;
    int32_t scaled = 0;
    // A trial conversion whose result is dropped. It finds range errors before anything is sent,
    // while SetCalibrationData can only saturate.
    if (!CalibrationInteger(factor, value, scaled)) {
      ok = false;
      LogError(FLogId, "TTavro_BaseDevice.SetCalibrationDataString out of range: " + part);
    }
  }
  if (ok) SetCalibrationData(values);
  return ok;
}

void TTavro_BaseDevice::SetCalibrationData(const TChannelValues& values) {
  LogInfo(FLogId, "TTavro_BaseDevice.SetCalibrationData");
  const double factor = GetCalibFactor();
  std::string bytes;
  bytes.reserve(kCalibrationBytes);
  for (double value : values) {
    int32_t scaled = 0;
    // A NaN is not below zero and therefore ends up as the largest integer.
    if (!CalibrationInteger(factor, value, scaled)) {
      // Only reachable by callers that skip the text check: saturate.
      scaled = factor * value < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
      LogError(FLogId,
               "TTavro_BaseDevice.SetCalibrationData value out of range: " + FloatToStrGeneral(value));
    }
    // Four bytes per channel, highest first: with factor 1000, 1.5 becomes 1500 and is sent as 00
    // 00 05 DC.
    bytes += IntToBEStr(static_cast<uint32_t>(scaled));
  }
  std::string cmd;
  // ESP takes calibration as block 0, next to the FHR blocks 1 to 4; other peers get a flash
  // address. The brace lists build the string from single characters, so the '\0' is kept as a
  // byte.
  if (GetPeerType() == TTavro_PeerType::ESP)
    cmd = std::string{kTools, '%', 'b', '\0'} + bytes + std::string(kNVSBlockPadding, '\0');
  else
    cmd = std::string{kTools, '#'} + IntToBEStr(kCalibrationAddress) + bytes;
  const std::string hex = StrToHex(cmd);
  LogInfo(FLogId, "{" + hex + "}");
  if (!DeviceWrite(cmd)) LogError(FLogId, "TTavro_BaseDevice.SetCalibrationData failed cmd=" + hex);
}

// ---------------------------------------------------------------------------
// FHR settings

bool TTavro_BaseDevice::ReadFHRData(TTavro_ReportDevice* reportDevice) {
  FFHRReportDevice.store(reportDevice);
  const int32_t count = FFHRReadCount.load();
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.ReadFHRData: FHRReadCount={}", count));
  // Resetting both counters lets the next call begin with the first slice.
  if (count < 0 || count > 3) {
    LogError(FLogId, fmt::format("TTavro_BaseDevice.ReadFHRData failed: invalid FHRReadCount={}", count));
    FFHRReadCount.store(0);
    FFHRSlice.store(-1);
    return false;
  }
  // The slice number travels as a binary byte 1 to 4, not as a digit.
  const char k = static_cast<char>(count + 1);
  const std::string cmd =
      GetPeerType() == TTavro_PeerType::ESP ? std::string{kTools, 'E', 'b', k} : std::string{'\x03', k};
  // FFHRSlice holds the count of the last request. If it equals the present count, no answer has
  // moved the read forward since, and the same slice is asked for again.
  if (FFHRSlice.load() == count) {
    LogError(FLogId, fmt::format("TTavro_BaseDevice.ReadFHRData repeat FHRReadCount={}", count));
    if (GetDelayNextCmdMs() == 1) SetDelayNextCmdMs(0);
  }
  const bool sent = reportDevice && reportDevice->SendCommand(cmd) == Tavro_No_Err;
  // Recorded even when sending failed, so the next attempt for this slice is logged as a repeat.
  FFHRSlice.store(count);
  return sent;
}

// Handles one answer of the sliced read. The first byte selects the case: 0xFF, a slice number 1
// to 4, or neither. A text comes back when the read ends or the answer is unknown; while more
// slices are due the result is empty.
std::string TTavro_BaseDevice::Check7902Report(const std::string& data) {
  LogInfo(FLogId, "TTavro_BaseDevice.Check7902Report " + StrToHex(data));
  TFHRSettings settings = GetFHRSettings();
  settings.FormatSettings = GetFormatSettings();
  if (data.empty()) {
    LogError(FLogId, "TTavro_BaseDevice.Check7902Report empty answer");
    return {};
  }
  // Ends the sliced read with whatever the settings hold now.
  auto finish = [&](const char* what) {
    // The factors are updated first, so both the stored settings and the text contain them.
    // Resetting the counters and the device pointer then leaves the next read to start at slice 1.
    settings.UpdateFactors();
    SetFHRSettings(settings);
    const std::string result = "7902; " + settings.ToText();
    FFHRReadCount.store(0);
    FFHRSlice.store(-1);
    FFHRReportDevice.store(nullptr);
    LogInfo(FLogId, std::string("TTavro_BaseDevice.Check7902Report ") + what + "Result=" + result);
    return result;
  };
  const uint8_t b0 = ByteAt(data, 0);
  if (b0 == 0xFF) {
    if ((GetHardFeature() & kFlashHoldsFHR) == 0) {
      settings.Clear();
      const std::string result = finish("empty Flash ");
      SetDelayNextCmdMs(0);
      return result;
    }
    // The count has not moved, so ReadFHRData asks for the same slice again. Without a report
    // device nothing is sent.
    if (TTavro_ReportDevice* reportDevice = FFHRReportDevice.load()) {
      LogError(FLogId, fmt::format("TTavro_BaseDevice.Check7902Report repeat read {}", FFHRReadCount.load()));
      SetDelayNextCmdMs(0);
      ReadFHRData(reportDevice);
    }
    return {};
  }
  if (b0 == 0 || b0 > 4) {
    // Zeros after the first byte mean that no settings are stored: the read ends with cleared
    // settings instead of a dump.
    if (data.find_first_not_of('\0', 1) == std::string::npos) {
      settings.Clear();
      const std::string result = finish("empty FRAM ");
      SetDelayNextCmdMs(0);
      return result;
    }
    std::string result = "7902;";
    // Dumps whole 32-bit words only: ten bytes give two words and the last two bytes are left out.
    // Settings and read counters are not changed.
    for (size_t at = 0; at + 4 <= data.size(); at += 4) result += fmt::format(" {:08X}", ReadBE32(data, at));
    LogInfo(FLogId, "TTavro_BaseDevice.Check7902Report Result=" + result);
    SetDelayNextCmdMs(0);
    return result;
  }
  const int k = b0;
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.Check7902Report slice={}", k));
  SetDelayNextCmdMs(0);
  // The first slice starts from cleared settings, so entries of an earlier read cannot remain.
  // Later slices add to what has been stored so far.
  if (k == 1) settings.Clear();
  // A 128-byte answer is cut to 103, which gives 102 / 17 = 6 entries. Uncut it would give 7, and
  // for slice 4 the last would lie behind channel 23. A short answer of 50 bytes fills 49 / 17 = 2
  // entries.
  const size_t usable = std::min(data.size(), kSliceAnswerSize);
  const size_t entries = (usable - 1) / kSliceEntrySize;
  for (size_t j = 0; j < entries; ++j) {
    TFHRChannel& channel = settings.Channel[kSliceEntries * (k - 1) + j];
    const size_t at = 1 + kSliceEntrySize * j;
    channel.F1 = GetDoubleLE(data, at);
    channel.F2 = GetDoubleLE(data, at + 8);
    channel.Enabled = ByteAt(data, at + 16) != 0;
  }
  if (k == 4) return finish("");
  // Each answer works on a copy from GetFHRSettings, so the partial result must be stored for the
  // next slice to build on.
  SetFHRSettings(settings);
  if (TTavro_ReportDevice* reportDevice = FFHRReportDevice.load()) {
    // Must come before ReadFHRData, which derives its request from the count: after slice 2 it
    // asks for slice 3.
    FFHRReadCount.store(k);
    LogInfo(FLogId, fmt::format("TTavro_BaseDevice.Check7902Report next read {}", k));
    ReadFHRData(reportDevice);
  }
  return {};
}

// Writes the four slices in order and stops at the first failure; slices sent before that are not
// taken back.
bool TTavro_BaseDevice::SetFHRData(const TFHRSettings& settings) {
  const bool coldfire = GetPeerType() == TTavro_PeerType::Coldfire;
  TCommandGate gate;
  {
    // The gate is copied under the lock and called after its release, so the lock is not held
    // while commands are sent.
    std::lock_guard lock(FFieldsLock);
    gate = FCommandGate;
  }
  for (int k = 1; k <= 4; ++k) {
    const std::string block = BuildSliceBlock(settings, k);
    const std::string cmd =
        coldfire ? std::string{kTools, '#'} + IntToBEStr(kFHRAddress + (k - 1) * kFHRSliceStride) + block
                 : std::string{kTools, '%', 'b', static_cast<char>(k)} + block;
    // Through the gate the slices are paced like every other command (a
    // write beside the report device's handshake would break it).
    std::string sent = cmd;
    // The gate works on its own string, so cmd stays as built for the error log. Without a gate
    // the slice is written directly.
    if (gate ? gate(sent) != Tavro_No_Err : !DeviceWrite(cmd)) {
      LogError(FLogId, "TTavro_BaseDevice.SetFHRData failed cmd=" + StrToHex(cmd));
      return false;
    }
  }
  return true;
}

bool TTavro_BaseDevice::SetFHRDataString(const std::string& text) {
  LogInfo(FLogId, "TTavro_BaseDevice.SetFHRDataString " + text);
  TFHRSettings settings;
  settings.FormatSettings = GetFormatSettings();
  bool parsed = false;
  // An exception from parsing is turned into ErrorText, so both kinds of failure take the same
  // path below and nothing is sent.
  try {
    parsed = settings.FromText(text);
  } catch (const std::exception& e) {
    settings.ErrorText = e.what();
  }
  if (!parsed) {
    LogError(FLogId, "TTavro_BaseDevice.SetFHRDataString failed " + settings.ErrorText);
    return false;
  }
  return SetFHRData(settings);
}

// ---------------------------------------------------------------------------
// Flash block

void TTavro_BaseDevice::ReadFlash() {
  const uint8_t connection = GetConnectionType();
  if (connection != Tavro_CDC && connection != Tavro_Remote) {
    LogError(FLogId, "TTavro_BaseDevice.ReadFlash not supported for device type " +
                         TavroConnectionTypeToStr(connection));
    return;
  }
  const TTavro_PeerType peer = GetPeerType();
  if (peer != TTavro_PeerType::Coldfire) {
    LogError(FLogId, "TTavro_BaseDevice.ReadFlash not supported for peer type " + PeerTypeToStr(peer));
    return;
  }
  const int32_t firmware = GetFirmwareVersionNumber();
  if (firmware < kFlashFirmwareMin) {
    LogError(FLogId, fmt::format("TTavro_BaseDevice.ReadFlash not supported FirmwareVersion={}", firmware));
    return;
  }
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.ReadFlash status={}", FFlashReadState.load()));

  // State 1: the block has been requested; take it when it is whole.
  auto takeBlock = [this] {
    TCircularBuffer& tools = ToolsBuffer();
    const uint32_t amount = tools.GetAmount();
    if (amount == 0) {
      FFlashReadState.store(2);
      LogInfo(FLogId, "TTavro_BaseDevice.ReadFlash start wait Amount=0");
      return;
    }
    // In state 1 an incomplete block counts as a failure, whereas state 2 goes on waiting for the
    // rest.
    if (amount < kFlashBlockLength) {
      LogError(FLogId, fmt::format("TTavro_BaseDevice.ReadFlash failed Amount={}, requested={}", amount,
                                   kFlashBlockLength));
      FFlashReadState.store(0);
      return;
    }
    std::string block;
    // If several blocks are queued, the last whole one wins: of 200 bytes two blocks of 76 are
    // read and 48 bytes stay behind.
    while (tools.GetAmount() >= kFlashBlockLength) {
      std::string next;
      tools.ReadAnsiString(next, kFlashBlockLength);
      if (next.size() != kFlashBlockLength) break;
      block = std::move(next);
    }
    FFlashReadState.store(3);
    LogInfo(FLogId, "TTavro_BaseDevice.ReadFlash ToolsBuffer=" + StrToHex(block));
    SetToolsText(block);
    const uint32_t serial = ReadBE32(block, kSerialNumberOffset);
    FSerialNumberValue.store(static_cast<int32_t>(serial));
    LogInfo(FLogId, fmt::format("TTavro_BaseDevice.ReadFlash SerialNumberValue={:08X}", serial));
    // Set last, so that whoever sees the flag finds the serial number and the text already stored.
    FFlashRead.store(true);
  };

  switch (FFlashReadState.load()) {
    case 0: {
      // Old bytes must go before the request, or takeBlock would count them as part of the answer.
      ToolsBuffer().Clear();
      ToolsBuffer().TakeBufferCleared();
      FFlashRead.store(false);
      SetToolsText({});
      FFlashBlockLength.store(kFlashBlockLength);
      const std::string cmd =
          std::string{kTools, '\x40'} + IntToBEStr(kFlashBlockAddress) + static_cast<char>(kFlashBlockLength);
      // Set before the write, so the state already fits when an answer comes quickly; a failed
      // write takes it back to 0.
      FFlashReadState.store(1);
      LogInfo(FLogId, "{" + StrToHex(cmd) + "}");
      if (!DeviceWrite(cmd)) {
        FFlashReadState.store(0);
        LogError(FLogId,
                 "TTavro_BaseDevice.ReadFlash Block1 failed: ErrorCode=" + TavroResultToStr(GetErrorCode()));
      } else {
        // The waiting time in state 2 counts from the successful write, not from the first look at
        // the buffer.
        FFlashReadStart.store(GetTickMs());
      }
      break;
    }
    case 1:
      takeBlock();
      break;
    case 2: {
      LogInfo(FLogId, fmt::format("TTavro_BaseDevice.ReadFlash wait for Amount={}", kFlashBlockLength));
      const uint32_t amount = ToolsBuffer().GetAmount();
      if (amount >= kFlashBlockLength) {
        FFlashReadState.store(1);
        takeBlock();
      } else if (TicksSince(FFlashReadStart.load()) <= kFlashWaitMs) {
        // Within the 1000 ms the state stays 2, and the next call checks the amount again.
        LogError(FLogId, fmt::format("TTavro_BaseDevice.ReadFlash wait again, Amount={}", amount));
      } else {
        LogError(FLogId, fmt::format("TTavro_BaseDevice.ReadFlash wait Failed Amount={}, requested={}",
                                     amount, kFlashBlockLength));
        FFlashReadState.store(0);
      }
      break;
    }
    default:  // 3: done; below 0: nothing
      break;
  }
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.ReadFlash END status={}", FFlashReadState.load()));
}

}  // namespace zrv
