// Identity and state of a device as its report stream reveals them.
#include <fmt/format.h>

#include "device/Tavro_BaseDevice.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

constexpr int32_t kNewFormatFirmware = 114;           // ESP frames carry flag bits from here on
constexpr int32_t kColdfireAlteraFirmware = 73;       // Coldfire firmware below: Altera FPGA
constexpr int32_t kESPMicroSemiFirmware = 124;        // ESP firmware below: MicroSemi FPGA
constexpr int kColdfireAlteraYear = 22;               // Coldfire FPGA built before 2022: Altera
// The three bytes contain no terminator of interest, so the search passes the length 3 explicitly
// and leaves out the literal's closing NUL.
constexpr char kTimeStampPattern[] = "\x08\x70\x16";  // start of a 0x7016 report in raw bytes

// Reads four bytes without a bounds check: the caller must ensure at + 4 <= s.size(). The cast to
// uint8_t keeps bytes above 0x7F positive, so C0 A8 01 0A becomes 192.168.1.10.
std::string DottedAddress(std::string_view s, size_t at) {
  return fmt::format("{}.{}.{}.{}", static_cast<uint8_t>(s[at]), static_cast<uint8_t>(s[at + 1]),
                     static_cast<uint8_t>(s[at + 2]), static_cast<uint8_t>(s[at + 3]));
}

// Two decimal digits at pos, or -1.
int TwoDigits(const std::string& s, size_t pos) {
  if (pos + 2 > s.size()) return -1;
  const char a = s[pos], b = s[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

// Storing by exchange yields the old value in the same atomic step, so a repeated report of the
// same number ends here without a log line or a list update.
void TTavro_BaseDevice::SetFirmwareVersionNumber(int32_t number) {
  const int32_t old = FFirmwareVersionNumber.exchange(number);
  if (old == number) return;
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetFirmwareVersionNumber old={}, new={}", old, number));
  // Derived only on a change and only while the peer is ESP: 113 stores 0, 114 stores 1. For other
  // peer types the flag keeps its value.
  if (FPeerType.load() == TTavro_PeerType::ESP) FNewFormat.store(number >= kNewFormatFirmware ? 1 : 0);
  // Called for its side effect: it copies the current state into the shared device list. The
  // returned entry is not needed here.
  GetDeviceInfo();
}

void TTavro_BaseDevice::SetESPFirmwareVersion(int32_t major, int32_t minor) {
  int32_t oldMajor, oldMinor;
  {
    // Both halves are swapped under one lock, so GetESPFirmwareVersion cannot pair a new major
    // with an old minor. Logging waits until the lock is released.
    std::lock_guard lock(FFieldsLock);
    oldMajor = FESPFirmwareMajor;
    oldMinor = FESPFirmwareMinor;
    FESPFirmwareMajor = major;
    FESPFirmwareMinor = minor;
  }
  if (oldMajor != major || oldMinor != minor)
    LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetESPFirmwareVersion old={}.{} new={}.{}", oldMajor,
                                oldMinor, major, minor));
}

void TTavro_BaseDevice::GetESPFirmwareVersion(int32_t& major, int32_t& minor) const {
  std::lock_guard lock(FFieldsLock);
  major = FESPFirmwareMajor;
  minor = FESPFirmwareMinor;
}

std::string TTavro_BaseDevice::GetFPGAVersion() const {
  std::lock_guard lock(FFieldsLock);
  return FFPGAVersion;
}

// Stores the version text and derives the FPGA vendor in two stages: first from peer type and
// firmware number, then from the build date at the start of the text. The vendor is Unknown from
// the moment a text is taken, so a rejected text leaves it Unknown.
void TTavro_BaseDevice::SetFFPGAVersion(const std::string& text) {
  {
    std::lock_guard lock(FFieldsLock);
    // A repeated text is skipped only once the vendor is known. If an ESP reports its text while
    // the firmware number is still 0, the vendor stays Unknown; the same text coming again with
    // firmware 120 then gives MicroSemi.
    if (text == FFPGAVersion && FFPGAType.load() != TavroFpga::Unknown) return;
    FFPGAVersion = text;
    FFPGAType.store(TavroFpga::Unknown);
  }
  const TTavro_PeerType peer = FPeerType.load();
  const int32_t firmware = FFirmwareVersionNumber.load();

  // Older firmware tells the vendor by itself.
  if (firmware > 0) {
    uint8_t type = TavroFpga::Unknown;
    // The limits are exclusive: Coldfire 72 is Altera and ESP 123 is MicroSemi, while Coldfire 73
    // and ESP 124 go on to the checks of the text.
    if (peer == TTavro_PeerType::Coldfire && firmware < kColdfireAlteraFirmware) type = TavroFpga::Altera;
    if (peer == TTavro_PeerType::ESP && firmware < kESPMicroSemiFirmware) type = TavroFpga::MicroSemi;
    if (type != TavroFpga::Unknown) {
      FFPGAType.store(type);
      LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetFFPGAVersion: Peer={} Firmware={} FPGATpe={}",
                                  PeerTypeToStr(peer), firmware, FpgaVendorToStr(type)));
      // Leaving here means the text is not examined at all; even an empty one gets a vendor when
      // the firmware decides.
      return;
    }
  }
  if (text.empty()) {
    LogError(FLogId, "TTavro_BaseDevice.SetFFPGAVersion: empty string");
    return;
  }
  // Tested before the date, because TwoDigits rejects 'F' and the text would be logged as an
  // illegal version. Cleared differs from Unknown, so the same text coming again is skipped at the
  // top.
  if (text == "FFFFFF.FF") {
    FFPGAType.store(TavroFpga::Cleared);
    LogError(FLogId, "TTavro_BaseDevice.SetFFPGAVersion: empty FPGA");
    return;
  }
  LogInfo(FLogId, "TTavro_BaseDevice.SetFFPGAVersion: " + text);
  // The first six characters are read as yymmdd, so "210315.02" gives 21, 3 and 15. What follows
  // them is not checked.
  const int yy = TwoDigits(text, 0), mm = TwoDigits(text, 2), dd = TwoDigits(text, 4);
  if (yy < 0 || mm < 0 || dd < 0) {
    LogError(FLogId, "TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA version " + text);
    return;
  }
  const int currentYear = DecodeDateTime(GetClock().LocalNow()).Year;
  // A build year after the clock's current year is refused: with the clock in 2024, 24 passes and
  // 25 does not.
  if (2000 + yy > currentYear) {
    LogError(FLogId, fmt::format("TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA year {}, CurrentYear={}",
                                 text, currentYear));
    return;
  }
  if (mm < 1 || mm > 12) {
    LogError(FLogId, "TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA month " + text);
    return;
  }
  if (dd < 1 || dd > 31) {
    LogError(FLogId, "TTavro_BaseDevice.SetFFPGAVersion: illegal FPGA day " + text);
    return;
  }
  // The date decides only for Coldfire: 21 gives Altera, 22 leaves the vendor Unknown. An ESP that
  // gets this far stays Unknown.
  if (peer == TTavro_PeerType::Coldfire && yy < kColdfireAlteraYear) FFPGAType.store(TavroFpga::Altera);
  const uint8_t type = FFPGAType.load();
  if (type != TavroFpga::Unknown)
    LogInfo(FLogId, "TTavro_BaseDevice.SetFFPGAVersion: FPGA type=" + FpgaVendorToStr(type));
  else
    LogInfo(FLogId, "TTavro_BaseDevice.SetFFPGAVersion: FPGA kann nicht bestimmt werden");
}

void TTavro_BaseDevice::SetHardFeature(uint16_t word) {
  const uint16_t old = FHardFeature.exchange(word);
  if (old == word) return;
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetHardFeature old={:04X}, new={:04X}", old, word));
  GetDeviceInfo();
}

// Also keeps the 16-bit word in step by storing the low half there: 0x00014000 sets FHardFeature
// to 0x4000. The list entry is refreshed even when neither word changed.
void TTavro_BaseDevice::SetHardFeature32(uint32_t word) {
  const uint32_t old = FHardFeature32.exchange(word);
  if (old != word)
    LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetHardFeature32 old={:08X}, new={:08X}", old, word));
  const uint16_t low = static_cast<uint16_t>(word & 0xFFFF);
  const uint16_t oldLow = FHardFeature.exchange(low);
  if (oldLow != low)
    LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetHardFeature32 -> HardFeature old={:04X}, new={:04X}",
                                oldLow, low));
  GetDeviceInfo();
}

void TTavro_BaseDevice::SetIsGPL() {
  LogInfo(FLogId, "TTavro_BaseDevice.SetIsGPL");
  FIsGPL.store(true);
  GetDeviceInfo();
}

// A new number also marks the flash as read, the same flag ReadFlash sets after taking its block.
// The device list is not touched here; the next call of GetDeviceInfo creates or updates the
// entry.
void TTavro_BaseDevice::SetSerialNumberValue(int32_t value) {
  const int32_t old = FSerialNumberValue.exchange(value);
  if (old == value) return;
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetSerialNumberValue old={:08X}, new={:08X}",
                              static_cast<uint32_t>(old), static_cast<uint32_t>(value)));
  FFlashRead.store(true);
}

void TTavro_BaseDevice::SetCFUserID(uint8_t id) {
  const uint8_t old = FCFUserID.exchange(id);
  LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetCFUserID old={}, new={}", old, id));
}

void TTavro_BaseDevice::SetUserID(uint8_t id) {
  // Only 1 to 4 are kept; 0 or 5, for example, is stored as NoUserID.
  FUserID.store(id >= 1 && id <= 4 ? id : NoUserID);
}

void TTavro_BaseDevice::SetPeerType(TTavro_PeerType peerType) {
  const uint8_t type = FConnectionType.load();
  // The peer type can be set from here only for a byte stream replay or a text file. On other
  // connections the call returns without a log line.
  if (!IsByteStreamReplay(type) && type != Tavro_TxtFile) return;
  LogInfo(FLogId, "TTavro_BaseDevice.SetPeerType " + PeerTypeToStr(peerType));
  FPeerType.store(peerType);
}

void TTavro_BaseDevice::SetQMJReportHeader(uint16_t word) {
  const uint16_t old = FQMJReportHeader.exchange(word);
  if (old != word)
    LogInfo(FLogId, fmt::format("TTavro_BaseDevice.SetQMJReportHeader: old={:04X} new={:04X}", old, word));
}

void TTavro_BaseDevice::CheckTimeStampBytes(std::string_view data) {
  // Only the first time stamp after the start tells cold from warm start;
  // later ones carry the running time and would read as a warm start.
  if (FStartState.load() != DeviceStart_Unknown) return;
  // After a match at + 3 is at most data.size(), so the substr below cannot throw.
  const size_t at = data.find(std::string_view(kTimeStampPattern, 3));
  if (at == std::string_view::npos) return;
  const std::string_view stamp = data.substr(at + 3, 4);
  LogInfo(FLogId, "TTavro_BaseDevice.CheckTimeStampBytes Timestamp found " + StrToHex(std::string(stamp)));
  // The length 4 is needed because the literal begins with NUL bytes; built from a plain char
  // pointer the view would be empty. A stamp of 00 00 00 01 means cold start, 00 00 12 34 warm
  // start.
  SetDeviceStartState(stamp == std::string_view("\x00\x00\x00\x01", 4) ? DeviceStart_ColdStart
                                                                       : DeviceStart_WarmStart);
}

void TTavro_BaseDevice::SetUserConnected(const std::string& data) {
  // Four slots of four bytes are required. Any other size clears the stored text, so that no
  // outdated user list remains visible.
  if (data.size() != 16) {
    {
      std::lock_guard lock(FFieldsLock);
      FUserConnectedText.clear();
    }
    LogError(FLogId, "TTavro_BaseDevice.SetUserConnected invalid string " + StrToHex(data));
    return;
  }
  std::string text = "Connected: ";
  for (size_t slot = 0; slot < 4; ++slot) {
    // Slots are big-endian here: 00 00 00 02 is USB. A value without a case of its own is shown as
    // an address, so C0 A8 00 05 becomes 192.168.0.5.
    switch (ReadBE32(data, slot * 4)) {
      case 0:
        text += "---     ";
        break;
      case 2:
        text += "USB     ";
        break;
      case 3:
        text += "CAN     ";
        break;
      case 4:
        text += "Serial     ";
        break;
      default:
        text += DottedAddress(data, slot * 4) + "     ";
    }
  }
  {
    std::lock_guard lock(FFieldsLock);
    FUserConnectedText = text;
  }
  LogInfo(FLogId, "TTavro_BaseDevice.SetUserConnected " + text);
}

std::string TTavro_BaseDevice::GetUserConnectedText() const {
  std::lock_guard lock(FFieldsLock);
  return FUserConnectedText;
}

std::string TTavro_BaseDevice::UsersToText(const std::string& data, const std::string& ownAddress) const {
  const TTavro_PeerType peer = FPeerType.load();
  std::string text;
  // Only slots fully present in the table are shown.
  for (size_t slot = 0; slot < 4 && slot * 4 + 4 <= data.size(); ++slot) {
    const size_t at = slot * 4;
    std::string kind;
    uint32_t code = 0;
    // The byte order depends on the peer: USB is 02 00 00 00 from an ESP and 00 00 00 02 from a
    // Coldfire. For other peer types code stays 0, and a slot that is not zero is shown as an
    // address.
    if (peer == TTavro_PeerType::ESP) code = ReadLE32(data, at);
    if (peer == TTavro_PeerType::Coldfire) code = ReadBE32(data, at);
    // Four zero bytes read as 0 in either byte order, so this test needs no peer type.
    if (ReadBE32(data, at) == 0) {
      kind = "---";
    } else if (code == 2) {
      kind = IsUSB() ? "usb (me)" : "usb";
    } else if (code == 3) {
      kind = IsCAN() ? "can (me)" : "can";
    } else if (code == 4) {
      kind = IsSerial() ? "serial (me)" : "serial";
    } else {
      kind = DottedAddress(data, at);
      if (ownAddress.find(kind) != std::string::npos) kind += " (me)";
    }
    text += fmt::format("  {}: {}", slot + 1, kind);
  }
  return text;
}

TTavro_DeviceInfoList& TavroDeviceInfoList() {
  // Built on the first call and shared by all devices; C++ guarantees that concurrent first calls
  // construct it once.
  static TTavro_DeviceInfoList list;
  return list;
}

// Creates the list entry for this serial number if there is none, copies the device state into it
// and returns the result. The setters call it to publish a change.
std::optional<TTavro_DeviceInfo> TTavro_BaseDevice::GetDeviceInfo() {
  const int32_t serial = FSerialNumberValue.load();
  // -1 stands for a serial number not yet known; without one there is no key, and the list stays
  // untouched.
  if (serial == -1) return std::nullopt;
  TTavro_DeviceInfoList& list = TavroDeviceInfoList();
  if (!list.FindBySerial(serial)) {
    LogInfo(FLogId, "TTavro_BaseDevice.GetDeviceInfo create");
    TTavro_DeviceInfo info;
    info.SetSerialNumber(serial);
    list.AddInfo(info);  // when another device added it meanwhile, that entry stays
  }
  // The state is read into locals first, and the callback below writes these values only.
  const TTavro_PeerType peer = FPeerType.load();
  const uint32_t hardFeature =
      peer == TTavro_PeerType::Coldfire ? FHardFeature.load() : FHardFeature32.load();
  const bool isGPL = FIsGPL.load();
  const int32_t firmware = FFirmwareVersionNumber.load();
  // An ESP counter on USB reports the firmware of its second unit.
  const bool secondUnit = peer == TTavro_PeerType::ESP && IsUSB();
  // The firmware goes into just one of the two version fields, so what the entry holds for the
  // other unit survives.
  list.Update(serial, [&](TTavro_DeviceInfo& entry) {
    entry.SetPeerType(peer);
    entry.HardFeature = hardFeature;
    entry.SetIsGPL(isGPL);
    if (secondUnit)
      entry.SetFirmwareVersionU2(firmware);
    else
      entry.SetFirmwareVersion(firmware);
  });
  return list.FindBySerial(serial);
}

void TTavro_BaseDevice::SetContextTool(bool on) {
  const bool old = FContextTool.load();
  if (old == on) return;
  LogInfo(FLogId,
          std::string("TTavro_BaseDevice.ContextTool: old=") + BoolToStr(old) + ", new=" + BoolToStr(on));
  // Must be read before ClosePort, since it decides whether the port is opened again. The flag
  // changes while the port is closed, so OpenPort already runs with the new mode.
  const bool wasOpen = FPortOpened.load();
  if (FConnectionType.load() == Tavro_Remote) FForcedClose.store(true);
  ClosePort();
  FContextTool.store(on);
  FRepeatAddr.store(0);
  if (wasOpen) {
    std::string ignored;
    OpenPort(ignored);
  }
}

void TTavro_BaseDevice::SetDemoData(bool on) {
  if (FDemoData.load() == on) return;
  LogInfo(FLogId, "TTavro_BaseDevice.SetDemoData: Wechsel reale Daten - Demodaten, lösche Empfangspuffer");
  // Cleared before the flag changes, so that bytes left from the old source are not taken for data
  // of the new one.
  FReceiveBuffer->Clear();
  FDemoData.store(on);
}

std::string TTavro_BaseDevice::GetComPortName() const {
  const std::string path = GetDevicePath();
  const size_t at = path.find("COM");
  // Returns everything from "COM" to the end: a path ending in "\\.\COM5" gives "COM5". A path
  // without it, as for other device kinds, gives an empty string.
  return at == std::string::npos ? std::string() : path.substr(at);
}

}  // namespace zrv
