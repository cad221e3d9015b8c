// Source object: the gate every command to the device passes. A command is
// checked against its code, length and parameters and against what the
// device is (peer, connection, hard-feature word, firmware, channel count);
// the ESP and YDW peers get a few commands rewritten. Accepted commands go to
// the report device, which queues and paces them.
#include <fmt/format.h>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_CommandMask.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/Tavro_DeviceTables.h"
#include "source/Tavro_Source.h"
#include "source/Tavro_SourceDetail.h"

namespace zrv {

namespace {

constexpr uint8_t kToolsByte = 0x85;
constexpr const char* kUnknown = "Ignore unknown command";
constexpr const char* kInvalid = "Ignore invalid command";
// Hard-feature bits.
constexpr uint16_t kQMJBit13 = 0x2001;  // QMJ counter with bit 13: both bits set
constexpr uint16_t kFeatureBit2 = 0x0004;
constexpr uint16_t kFeatureBit14 = 0x4000;
// The FHR settings are written as 128-byte flash blocks in one command.
constexpr size_t kFlashBlockWriteLength = 6 + 128;

// What the check knows of the device.
struct TCommandContext {
  TTavro_PeerType Peer = TTavro_PeerType::Unknown;
  uint8_t Connection = 255;
  uint16_t HardFeature = 0;
  int32_t Firmware = 0;  // 0 (or less): not told yet
  int32_t ChannelCount = 0;
  bool AllowMode6 = false;
  int32_t LogId = -1;
  std::string Name;

  bool Esp() const { return Peer == TTavro_PeerType::ESP; }
  bool Coldfire() const { return Peer == TTavro_PeerType::Coldfire; }
  bool Ydw() const { return Peer == TTavro_PeerType::YDW; }
  bool QMJBit13() const { return (HardFeature & kQMJBit13) == kQMJBit13; }
  bool Bit2() const { return (HardFeature & kFeatureBit2) != 0; }
  bool Bit14() const { return (HardFeature & kFeatureBit14) != 0; }
  bool Serial() const { return Connection == Tavro_Serial; }
};

struct TVerdict {
  bool Valid = false;
  std::string Reason = kUnknown;
  int32_t MinFirmware = 0;
  bool ReasonAlone = false;  // the reason is the whole answer (no hexadecimal suffix)
};

uint8_t Byte(const std::string& cmd, size_t pos1) {
  return pos1 >= 1 && pos1 <= cmd.size() ? static_cast<uint8_t>(cmd[pos1 - 1]) : 0;
}

// Bytes 3 to 6 as a big-endian address; 0 when the command is shorter.
uint32_t Address(const std::string& cmd) {
  if (cmd.size() < 6) return 0;
  return (uint32_t{Byte(cmd, 3)} << 24) | (uint32_t{Byte(cmd, 4)} << 16) | (uint32_t{Byte(cmd, 5)} << 8) |
         Byte(cmd, 6);
}

bool Within(uint32_t v, uint32_t lo, uint32_t hi) {
  return v >= lo && v <= hi;
}

bool ReadableAddress(uint32_t address, const TCommandContext& c) {
  if (c.Esp()) return address < 0x100000;
  return address <= 0x7FFFF || Within(address, 0x20000000, 0x2000FFFF) ||
         Within(address, 0x30000000, 0x3007FFFF);
}

// The tools table (first byte 0x85, tool code in the second byte).
TVerdict CheckTools(const std::string& cmd, const TCommandContext& c) {
  TVerdict v;
  v.Reason = kInvalid;
  const size_t len = cmd.size();
  const uint8_t tool = Byte(cmd, 2);
  bool ok = false;
  switch (tool) {
    case 0x10:
    case 0x11:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x30:
    case 0x32:
    case 0x38:
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x60:
      ok = len == 2;
      break;
    case 0x12:
    case 0x3A:
    case 0x3B:
    case 0x3C:
    case 0x3D:
      ok = len == 10;
      break;
    case 0x20:
      ok = Within(len, 7, 127) && ReadableAddress(Address(cmd), c);
      break;
    case 0x21:
      ok = len == 14;
      v.MinFirmware = 19;
      break;
    case 0x22:
      ok = Within(len, 3, 127);
      v.MinFirmware = 19;
      break;
    case 0x23:
      if (c.Esp()) {
        v.Reason = "QMJ2: Command not supported";
        break;
      }
      if (len >= 7) v.MinFirmware = 62;
      {
        const uint32_t a = Address(cmd);
        ok = (Within(len, 7, 127) || len == kFlashBlockWriteLength) &&
             ((a < 0x800 && c.Bit14()) || Within(a, 0x7E000, 0x7EFFF));
      }
      break;
    case 0x25:
      // Write a stored value: kind, number, then the value. A text needs at
      // least one byte (an empty host name is written as a single 0 byte),
      // so its shortest form is 5 bytes; at most 40 bytes of text.
      switch (Byte(cmd, 3)) {
        case 'b':
          ok = len == 132;
          break;
        case 'i':
          ok = len == 8;
          break;
        case 's':
          ok = Within(len, 5, 44);
          break;
        default:
          break;
      }
      break;
    case 0x39:
    case 0x73:
      ok = len == 6 && (tool == 0x39 || Within(Address(cmd), 0x30000000, 0x3007FFFF));
      break;
    case 0x3E:
      ok = Within(len, 10, 127);
      break;
    case 0x40:
      ok = len == 7 && Byte(cmd, 7) <= 0x80 && ReadableAddress(Address(cmd), c);
      break;
    case 0x41:
      ok = len == 2;
      v.MinFirmware = 19;
      break;
    case 0x42:
      ok = len == 3 && Byte(cmd, 3) == 1;
      v.MinFirmware = c.Coldfire() ? 45 : 101;
      break;
    case 0x43:
      ok = len == 7 && Byte(cmd, 7) == 0x80 && Address(cmd) <= 0x7FF;
      if (len == 7) v.MinFirmware = 62;
      break;
    case 0x44:
      ok = len == 3;
      v.MinFirmware = 73;
      break;
    case 0x45:
      ok = len == 4;
      break;
    case 0x46:
      if (c.Coldfire()) {
        v.Reason = "QMJ: Command not supported";
        break;
      }
      ok = len == 2;
      v.MinFirmware = 124;
      break;
    case 0x48:
      ok = len == 11 && Within(Byte(cmd, 3), 1, 10);
      break;
    case 0x49:
      ok = len == 3 && Within(Byte(cmd, 3), 1, 10);
      break;
    case 0x72:
    case 0x80:
      ok = len == 3;
      break;
    default:
      break;
  }
  v.Valid = ok;
  return v;
}

// Accepted when cond holds and the length test passes; a failed device
// condition keeps "unknown", a failed length "invalid".
void Accept(TVerdict& v, bool deviceCondition, bool lengthOk) {
  if (!deviceCondition) return;
  v.Valid = lengthOk;
  if (!lengthOk) v.Reason = kInvalid;
}

// The plain table (Code = first byte and 0x7F); rewrites cmd where it says.
TVerdict CheckPlain(std::string& cmd, const TCommandContext& c) {
  TVerdict v;
  const size_t len = cmd.size();
  const bool one = len == 1;
  const uint8_t code = Byte(cmd, 1) & 0x7F;
  switch (code) {
    case 0x00:
    case 0x01:
    case 0x0A:
    case 0x0F:
      Accept(v, true, one);
      break;
    case 0x02:
      Accept(v, true, one);
      if (!c.Esp()) {
        v.MinFirmware = 62;
      } else if (v.Valid) {
        cmd = std::string{static_cast<char>(kToolsByte), 'E', 'b', '\0'};
        LogInfo(c.LogId, c.Name + ".SendCommand QMJ2: 02 -> ReadNVS");
      }
      break;
    case 0x03:
      Accept(v, true, len == 2 && Within(Byte(cmd, 2), 1, 4));
      if (!c.Esp()) {
        v.MinFirmware = 67;
      } else if (v.Valid) {
        cmd = std::string{static_cast<char>(kToolsByte), 'E', 'b', static_cast<char>(Byte(cmd, 2))};
        LogInfo(c.LogId, c.Name + ".SendCommand QMJ2: 03 -> ReadNVS");
      }
      break;
    case 0x05:
      if (c.Esp()) {
        LogError(c.LogId, c.Name + ".SendCommand QMJ2: 05 -> TestCloseDataConnection");
        v.Valid = true;
      } else {
        Accept(v, true, one);
      }
      break;
    case 0x08:
    case 0x09:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x47:
      Accept(v, c.QMJBit13(), one);
      break;
    case 0x0E:
      Accept(v, c.QMJBit13() || c.Esp(), one);
      break;
    case 0x10: {
      const bool file = c.Connection == Tavro_BinFile || c.Connection == Tavro_TxtFile;
      if ((c.HardFeature == 0 && file) || c.Bit2())
        Accept(v, true, len == 4);
      else
        Accept(v, c.QMJBit13(), one);
      break;
    }
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
      Accept(v, c.Bit2() || c.QMJBit13(), one);
      break;
    case 0x3F:
      Accept(v, true, len == 2 && Within(Byte(cmd, 2), 12, 23));
      break;
    case 0x46:
      if (!c.AllowMode6) {
        v.Reason = "Mode raw data not supported";
        LogInfo(c.LogId, c.Name + ".SendCommand: Mode raw data not supported");
      } else {
        Accept(v, true, one);
      }
      break;
    case 0x60:
      Accept(v, c.Esp(), len == 5);
      if (c.Esp()) v.MinFirmware = 114;
      break;
    default:
      if (Within(code, 0x15, 0x1F))
        Accept(v, c.QMJBit13(), one);
      else if (Within(code, 0x20, 0x2D) || Within(code, 0x30, 0x3B) || Within(code, 0x40, 0x45) ||
               Within(code, 0x50, 0x5F))
        Accept(v, true, one);
      break;
  }
  // An interval faster than the serial line carries for the channel count.
  if (v.Valid && Within(code, 0x20, 0x2D) && c.Serial()) {
    const uint8_t minCode = MinIntervalCode(c.ChannelCount, c.Esp());
    LogInfo(c.LogId,
            fmt::format("{}.SendCommand: serial min rate={:02X} cmd={}", c.Name, minCode, RawStrToHex(cmd)));
    if ((Byte(cmd, 1) & 0x0F) < minCode) {
      v.Valid = false;
      v.Reason = "Command ignored: serial connection limited to " + IntervalCodeToName(minCode);
      v.ReasonAlone = true;
    }
  }
  return v;
}

TVerdict CheckCommand(std::string& cmd, const TCommandContext& c) {
  TVerdict v;
  if (Byte(cmd, 1) == kToolsByte) {
    if (c.Coldfire() && c.Serial())
      v.Reason = "Serial connection: Command not supported";
    else if (c.Ydw())
      v.Reason = "YDW: Command not supported";
    else
      v = CheckTools(cmd, c);
  } else {
    if (c.Esp() && Byte(cmd, 1) > 0x80) {
      LogInfo(c.LogId, c.Name + ".SendCommand QMJ2: omit MSB from " + CommandToMaskedHex(cmd));
      cmd[0] = static_cast<char>(Byte(cmd, 1) & 0x7F);
    } else if (c.Ydw() && Byte(cmd, 1) >= 0x80) {
      LogInfo(c.LogId, c.Name + ".SendCommand YDW: omit MSB from " + CommandToMaskedHex(cmd));
      cmd[0] = static_cast<char>(Byte(cmd, 1) & 0x7F);
    }
    v = CheckPlain(cmd, c);
  }
  if (v.MinFirmware > 0 && c.Firmware > 0 && c.Firmware < v.MinFirmware) {
    v.Valid = false;
    v.Reason = fmt::format("Command not supported, Firmware < {}", v.MinFirmware);
    v.ReasonAlone = false;
  }
  return v;
}

}  // namespace

Tavro_Result TSourceItem::SendCommand(std::string& cmd) {
  try {
    if (!FActualDevice || !FDevice->IsConnected()) {
      cmd = "No connection, Command ignored: " + CommandToMaskedHex(cmd);
      LogError(FLogId, FName + ".SendCommand " + cmd);
      return Tavro_CmdIgnored;
    }
    TCommandContext context;
    context.Peer = FDevice->GetPeerType();
    context.Connection = FDevice->GetConnectionType();
    context.HardFeature = FDevice->GetHardFeature();
    context.Firmware = GetFirmwareVersion();
    context.ChannelCount = FDevice->GetChannelCount();
    context.AllowMode6 = FState.AllowMode6;
    context.LogId = FLogId;
    context.Name = FName;
    const TVerdict verdict = CheckCommand(cmd, context);
    if (verdict.Valid) return FActualDevice->SendCommand(cmd);
    cmd = verdict.ReasonAlone ? verdict.Reason : verdict.Reason + ": " + CommandToMaskedHex(cmd);
    LogError(FLogId, FName + ".SendCommand failed: " + cmd);
    return Tavro_CmdIgnored;
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".SendCommand failed", e);
    cmd = "Command failed: EXCEP(" + source_detail::ExceptionClassName(e) + ") " + e.what();
    return Tavro_Err_Exception;
  }
}

}  // namespace zrv
