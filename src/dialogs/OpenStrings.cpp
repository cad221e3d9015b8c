/*
 * Translates between the connection settings of a source and the single open string that describes
 * them. BuildOpenString lets BuildWithoutUserID choose the form by connection type and appends the
 * user ID last; ReadOpenString works backwards, cutting the user ID first and then undoing the
 * form of the given connection type. GetConnectionText words the same inputs for display, with a
 * message where something is missing. Prefixes and option words are spelled out in both the
 * builder and the reader, so a change to one needs the same change in the other. The remaining
 * functions filter, check and show typed addresses and ports, and pick a source colour.
 */
#include "dialogs/OpenStrings.h"

#include <cctype>

#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

using namespace open_string_types;

// The session types the open strings know (the shared enumeration of the
// sessions layer, repeated so this unit stays small).
enum : int32_t { kCounter = 0, kTCW122B = 1, kLabJack = 2, kRawQMJ = 3, kYDW = 4 };

// ReadOpenString skips this key by its length, written there as 7; both must change together.
constexpr const char* kUserIdKey = "USERID=";

// A text shorter than the prefix gives false, since compare limits the count to what is there.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Removes option from text; true when it was there.
bool TakeOption(std::string& text, const std::string& option) {
  // The option is found anywhere in the text, so the order of several options does not matter.
  // Callers pass it with its leading blank, which leaves no stray blank behind.
  const size_t at = text.find(option);
  if (at == std::string::npos) return false;
  text.erase(at, option.size());
  return true;
}

// The address of a network counter, raw QMJ device or TCW122B-CM: the host
// name when one resolved, else the address; the data port only where the
// session takes one. A sensor's reader takes an IPv4 address only, so a
// sensor gets the resolved address and never a host name or a port.
std::string NetworkAddress(const TOpenStringInputs& in, bool byHostName) {
  const bool takesPort = in.SessionType == kCounter || in.SessionType == kRawQMJ;
  // A raw device with host name "box" and port "5000" becomes "RawQMJ:/HOST:/box:5000". Without
  // byHostName the address is used even when a host name is known.
  std::string text = byHostName && takesPort && !in.HostName.empty() ? "HOST:/" + in.HostName : in.IPAddress;
  if (takesPort && !in.LocalDataPort.empty()) text += ":" + in.LocalDataPort;
  if (in.SessionType == kTCW122B) return "TCW122B-CM: " + text;
  if (in.SessionType == kRawQMJ) return "RawQMJ:/" + text;
  return text;
}

std::string DemoString(const TOpenStringInputs& in) {
  // No connection wins over demo when both are set.
  if (in.NoConnection) return "none";
  if (!in.Demo) return {};
  if (in.SessionType == kTCW122B) return "DemoSensor";
  if (in.SessionType == kLabJack) return "LabJack-T4: DemoSensor";
  return "DemoData";
}

std::string BuildWithoutUserID(const TOpenStringInputs& in) {
  // An empty result means that the inputs do not describe a connection yet; BuildOpenString then
  // leaves out the user ID too.
  switch (in.ConnectionType) {
    case kUSB:
      if (in.Usb.empty()) return {};
      if (in.SessionType == kLabJack) return "LabJack-T4: " + in.Usb;
      if (in.SessionType == kRawQMJ) return "RawQMJ:/" + in.Usb;
      return in.Usb;
    case kSerial: {
      if (in.Serial.empty()) return {};
      int32_t baud = 0;
      // A baud text that is no number is dropped: "COM3" with "9600" gives "COM3:9600", with
      // "fast" just "COM3", which ReadOpenString completes with the default rate.
      if (!in.Baud.empty() && TryStrToInt32(in.Baud, baud)) return in.Serial + ":" + in.Baud;
      return in.Serial;
    }
    case kNetwork:
      if (in.SessionType == kLabJack) {
        // The entry can hold the "no devices" text instead of a device, and that must not end up
        // in an open string.
        if (in.AddressEntry.empty() || in.AddressEntry == kNoLabJackDevices) return {};
        return "LabJack-T4: " + in.AddressEntry;
      }
      if (in.SessionType == kYDW) {
        // The entry must bring its own "YDW:/", because nothing is put in front here and
        // ReadOpenString recognises the session type by it.
        if (in.AddressEntry == kNoYDWDevices || in.AddressEntry.find("YDW:/") == std::string::npos) return {};
        return in.AddressEntry + (in.LogYDWLibrary ? " LIBLOG" : "");
      }
      if (in.HostName.empty() && in.IPAddress.empty()) return {};
      return NetworkAddress(in, true);
    case kTCPServer:
      return in.Server.empty() ? std::string() : "TCP:" + in.Server;
    case kFile:
      if (in.FileName.empty()) return {};
      return in.FileName + (in.LoopForEver ? " LOOP_FOR_EVER" : "") +
             (in.WaitInterval ? " WAIT_INTERVAL" : "");
    case kCAN:
      return "CAN:REDIR" + in.CanNode + " CHANNEL" + in.CanChannel +
             (in.CanType == 1 ? " TYPE=0x21" : " TYPE=0x20");
    case kArchive:
      return in.Server.empty() ? std::string() : "ARCHIVE:" + in.Server + " " + in.ArchivePeriod;
    case kDemoNone:
      return DemoString(in);
    default:
      return {};
  }
}

}  // namespace

std::string BuildOpenString(const TOpenStringInputs& in) {
  std::string result = BuildWithoutUserID(in);
  // The user ID has to stay last, as the reader takes everything behind the key as the ID.
  if (!result.empty() && !in.UserID.empty()) result += std::string(" ") + kUserIdKey + in.UserID;
  return result;
}

std::string GetConnectionText(const TOpenStringInputs& in) {
  switch (in.ConnectionType) {
    case kUSB:
      if (!in.Usb.empty()) return in.Usb;
      // The count separates an empty device list from a list in which nothing is selected.
      return in.UsbCount == 0 ? "No Tavro devices found on USB" : "No Tavro device selected on USB";
    case kSerial:
      if (!in.Serial.empty()) return in.Serial;
      return in.SerialCount == 0 ? "No serial ports found" : "No serial port selected";
    case kNetwork:
      if (in.SessionType == kLabJack)
        return in.AddressEntry == kNoLabJackDevices ? kNoLabJackDevices : "LabJack-T4: " + in.AddressEntry;
      if (in.SessionType == kYDW)
        return in.AddressEntry == kNoYDWDevices || in.AddressEntry.empty() ? "Network address missing"
                                                                           : in.AddressEntry;
      if (in.IPAddress.empty()) return "Network address missing";
      return NetworkAddress(in, false);
    case kTCPServer:
      return in.Server.empty() ? "TCP server address missing" : "TCP:" + in.Server;
    case kFile:
      return in.FileName.empty() ? "Filename missing" : in.FileName;
    case kCAN:
      return "CAN:REDIR";
    case kArchive:
      return in.Server.empty() ? "TCP archive address missing" : "ARCHIVE:" + in.Server;
    case kDemoNone:
      return DemoString(in);
    default:
      return {};
  }
}

TReadOpenString ReadOpenString(const std::string& openString, int32_t connectionType, int32_t sessionType) {
  TReadOpenString r;
  std::string s = openString;
  // Cut off before the switch, otherwise the ID would end up in the last field of each form, such
  // as the baud rate. "COM3:9600 USERID=ab" leaves "COM3:9600"; Trim removes the separating blank.
  if (const size_t at = s.find(kUserIdKey); at != std::string::npos) {
    r.UserID = s.substr(at + 7);
    s = Trim(s.substr(0, at));
  }
  // The connection type must come from the caller. The session type is set only where a prefix
  // names it, RawQMJ or YDW.
  switch (connectionType) {
    case kUSB:
      if (s.empty()) break;
      if (StartsWith(s, "RawQMJ:/")) {
        r.SessionType = kRawQMJ;
        s.erase(0, 8);
      } else if (sessionType == kLabJack && StartsWith(s, "LabJack-T4: ")) {
        // The unit's serial number, so that the same unit is selected again.
        s.erase(0, 12);
      }
      r.Usb = s;
      break;
    case kSerial: {
      r.Baud = kDefaultBaudRate;
      const size_t colon = s.find(':');
      // A colon in first place does not split, so the port name never becomes empty that way; the
      // whole text is then taken as the port.
      if (colon != std::string::npos && colon > 0) {
        r.SerialPort = s.substr(0, colon);
        r.Baud = s.substr(colon + 1);
      } else {
        r.SerialPort = s;
      }
      break;
    }
    case kNetwork: {
      if (StartsWith(s, "YDW:/")) {
        r.SessionType = kYDW;
        TakeOption(s, " LIBLOG");
        // The entry keeps its prefix, since BuildWithoutUserID refuses a YDW entry without it. The
        // address and port below are read from the text without the prefix.
        r.AddressEntry = s;
        s.erase(0, 5);
      } else if (StartsWith(s, "RawQMJ:/")) {
        r.SessionType = kRawQMJ;
        s.erase(0, 8);
        // A raw device named by its host name carries both prefixes.
        if (StartsWith(s, "HOST:/")) s.erase(0, 6);
      } else if (StartsWith(s, "HOST:/")) {
        s.erase(0, 6);
      } else if (sessionType == kTCW122B && StartsWith(s, "TCW122B-CM: ")) {
        s.erase(0, 12);
      } else if (sessionType == kLabJack && StartsWith(s, "LabJack-T4: ")) {
        s.erase(0, 12);
        // Stored without the prefix, which the builder adds again.
        r.AddressEntry = s;
      }
      // The prefixes must be gone by now, because they contain a colon themselves:
      // "HOST:/box:5000" would otherwise split after "HOST". Without a colon the whole rest is the
      // address.
      const size_t colon = s.find(':');
      r.RemoteIP = s.substr(0, colon);
      if (colon != std::string::npos) r.LocalDataPort = s.substr(colon + 1);
      break;
    }
    case kTCPServer:
      if (StartsWith(s, "TCP:")) s.erase(0, 4);
      r.Server = s;
      break;
    case kFile:
      // Both options are taken out before the rest becomes the file name, so a name with blanks
      // survives whole.
      r.LoopForEver = TakeOption(s, " LOOP_FOR_EVER");
      r.WaitInterval = TakeOption(s, " WAIT_INTERVAL");
      r.FileName = s;
      break;
    case kCAN: {
      // Each step cuts the text up to the next value: "CAN:REDIR1 CHANNEL2 TYPE=0x21" gives node
      // "1", channel "2" and type 1. Node and channel are read as one character each.
      if (StartsWith(s, "CAN:REDIR")) s.erase(0, 9);
      r.CanNode = s.substr(0, 1);
      if (const size_t at = s.find(" CHANNEL"); at != std::string::npos) {
        s.erase(0, at + 8);
        r.CanChannel = s.substr(0, 1);
      }
      if (const size_t at = s.find(" TYPE=0x"); at != std::string::npos) {
        s.erase(0, at + 8);
        r.CanType = s.find("21") != std::string::npos ? 1 : 0;
      }
      break;
    }
    case kArchive:
      if (StartsWith(s, "ARCHIVE:")) s.erase(0, 8);
      // The first blank separates server and period: "ARCHIVE:srv 30" gives "srv" and "30".
      if (const size_t blank = s.find(' '); blank != std::string::npos) {
        r.Server = s.substr(0, blank);
        r.ArchivePeriod = s.substr(blank + 1);
      } else {
        r.Server = s;
      }
      break;
    case kDemoNone:
      r.NoConnection = s == "none";
      r.Demo = !r.NoConnection;
      break;
    default:
      break;
  }
  return r;
}

// Returns the character to insert, which may differ from the key typed, or nothing to reject it. A
// comma becomes a dot in the address fields, while the port field refuses it.
std::optional<char> FilterAddressKey(TAddressInput input, char key) {
  constexpr char kBackspace = 8;
  if (key == kBackspace) return key;
  const bool digit = key >= '0' && key <= '9';
  switch (input) {
    case TAddressInput::RemoteIP:
      if (key == ',') return '.';
      // Letters and '-' pass because a host name may be typed here. The cast matters: isalpha is
      // undefined for negative char values.
      if (digit || key == '-' || key == '.' || std::isalpha(static_cast<unsigned char>(key))) return key;
      return std::nullopt;
    case TAddressInput::LocalDataPort:
      return digit ? std::optional<char>(key) : std::nullopt;
    case TAddressInput::IPforPeer:
      if (key == ',') return '.';
      return digit || key == '.' ? std::optional<char>(key) : std::nullopt;
    case TAddressInput::RemoteServer:
      if (key == ',') return '.';
      return digit || key == '.' || key == ':' ? std::optional<char>(key) : std::nullopt;
  }
  return std::nullopt;
}

// ip and port are written only when the whole text is accepted; on false they keep their old
// values. An address without a port clears port, so no earlier one lingers.
bool CheckRemoteServer(const std::string& text, std::string& ip, std::string& port) {
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    const std::string address = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (!IsValidIPv4(address) || !IsValidPort(portText)) return false;
    ip = address;
    port = portText;
    return true;
  }
  if (!IsValidIPv4(text)) return false;
  ip = text;
  port.clear();
  return true;
}

std::string ShowRemoteServer(const std::string& ip, const std::string& port) {
  return !ip.empty() && !port.empty() ? ip + ":" + port : ip;
}

// 0 stands for "auto" and also for text that is no port. The range test must precede the cast,
// which would turn 70000 into 4464.
uint16_t LocalServerPort(const std::string& text) {
  if (text == "auto") return 0;
  int32_t value = 0;
  if (!TryStrToInt32(text, value) || value < 0 || value > 65535) return 0;
  return static_cast<uint16_t>(value);
}

std::string LocalServerPortText(uint16_t port) {
  return port == 0 ? "auto" : std::to_string(port);
}

uint32_t DefaultSourceColor(int32_t index) {
  static constexpr uint32_t kColors[4] = {0xFFFF00, 0xFF00FF, 0x808000, 0x000080};
  // The remainder of a negative number is negative in C++, so 4 is added before the second
  // remainder: index -1 gives 3, index 5 gives 1.
  return kColors[((index % 4) + 4) % 4];
}

}  // namespace zrv
