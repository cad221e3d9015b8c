/*
 * Turns the configuration read from a device into the texts and choices of the dialog's inputs and
 * back into a block that can be written. ConfigGroupsFor first decides which input groups a device
 * has, and the mask, check and conversion functions take that result. On the way back
 * CheckConfigInputs has to pass before GetConfigFromInputs runs, because the conversion ignores
 * parse failures. Further helpers filter typed keys, describe the connected users, build the login
 * command and take open strings apart. Only the generator in LoginRandom keeps state between
 * calls.
 */
#include "dialogs/ConfigDeviceInput.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

#include "foundation/Tavro_Convert.h"

namespace zrv {

// The two device families get disjoint groups, and on ESP the firmware version adds more: version
// 110 has the hard group but not yet PPI, which starts at 114.
TConfigGroups ConfigGroupsFor(bool isESP, int32_t firmwareVersion) {
  TConfigGroups g;
  if (isESP) {
    g.ESPIP = true;
    g.ESPSerial = true;
    g.ESPHard = firmwareVersion >= 109;
    g.ESPPPI = firmwareVersion >= 114;
  } else {
    g.CFIP = true;
    g.CFNickName = true;
    g.CAN = true;
  }
  return g;
}

// Related marks share one bit. The dynamic or static choice shares the hard bit because
// HardFeatureInput stores it in the same word as the hard mode and interval. Name, baud, PPI and
// hard marks count only if the device has the group; address and CAN marks count regardless.
uint32_t ConfigChangeMask(const TConfigGroups& g, const TConfigMarks& m) {
  uint32_t mask = 0;
  if (m.IP) mask |= kCfgMaskIP;
  if (m.Subnet) mask |= kCfgMaskSubnet;
  if (m.Gateway) mask |= kCfgMaskGateway;
  if ((g.ESPIP && (m.DynamicIP || m.StaticIP)) ||
      (g.ESPHard && (m.HardDefault || m.HardUser || m.HardMode || m.HardInterval)))
    mask |= kCfgMaskHard;
  if (m.CANRx || m.CANRxExt) mask |= kCfgMaskCANRx;
  if (m.CANTx || m.CANTxExt) mask |= kCfgMaskCANTx;
  if ((g.ESPIP || g.CFNickName) && m.Name) mask |= kCfgMaskName;
  if (g.ESPSerial && m.BaudRate) mask |= kCfgMaskBaud;
  if (g.ESPPPI && (m.PPIInterval || m.PPIOffset || m.PPIUser)) mask |= kCfgMaskPPI;
  return mask;
}

// Maps a combo index to its interval, so index 3 gives 10. An index outside the table gives the
// largest entry, 20000.
uint32_t PPIIntervalMs(int32_t index) {
  static constexpr std::array<uint32_t, 14> kMs{1,   2,   5,    10,   20,   50,    100,
                                                200, 500, 1000, 2000, 5000, 10000, 20000};
  if (index < 0 || index >= static_cast<int32_t>(kMs.size())) return 20000;
  return kMs[static_cast<size_t>(index)];
}

// The length is counted in bytes, and only ASCII letters, digits and '-' pass, so an umlaut is
// refused whatever its encoding.
bool IsValidDeviceName(const std::string& name) {
  if (name.empty() || name.size() > TTavro_FlashVariables::kNameSize) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Eight digits fill exactly 32 bits, so the shift loses nothing. "1F" becomes 1, then 0x1F. A
// prefix such as "0x" is refused, and value stays untouched on failure. ParseLoginNumber relies on
// the same rules.
bool ParseCANId(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    uint32_t d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else
      return false;
    v = (v << 4) | d;
  }
  value = v;
  return true;
}

namespace {

// A decimal number of at most 9 digits, an optional leading '-'.
bool ParseDecimal(const std::string& text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    i = 1;
  }
  // Refuses an empty text and a lone "-". The nine-digit limit keeps the result below 2^32, so
  // callers can narrow a non-negative value to 32 bits without loss.
  if (i >= text.size() || text.size() - i > 9) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// Only the earliest failing field is kept in first, so the order of the checks decides which one
// the caller gets.
void Append(std::string& all, const std::string& message, TConfigField field, TConfigField& first) {
  if (!all.empty()) all += ", ";
  all += message;
  if (first == TConfigField::None) first = field;
}

void CheckAddress(const std::string& text, const std::string& label, TConfigField field, std::string& all,
                  TConfigField& first) {
  if (text.empty())
    Append(all, "Missing input " + label, field, first);
  else if (!IsValidIPv4(text))
    Append(all, "Invalid input " + label + ": " + text, field, first);
}

void CheckCAN(const std::string& text, const std::string& label, TConfigField field, std::string& all,
              TConfigField& first) {
  uint32_t v = 0;
  if (text.empty())
    Append(all, "Missing input " + label, field, first);
  else if (!ParseCANId(text, v))
    Append(all, "Invalid input " + label + ": " + text, field, first);
}

}  // namespace

// Returns an empty text when everything is acceptable; otherwise it collects all complaints
// instead of stopping at the first. Addresses, CAN IDs and the PPI offset are checked whatever
// groups the device has, so those inputs need valid text even where their group is absent.
std::string CheckConfigInputs(const TConfigGroups& g, const TConfigInputs& in, TConfigField& first) {
  std::string all;
  first = TConfigField::None;
  CheckAddress(in.IP, "IP address", TConfigField::IP, all, first);
  CheckAddress(in.Subnet, "Subnetmask", TConfigField::Subnet, all, first);
  CheckAddress(in.Gateway, "Standard gateway", TConfigField::Gateway, all, first);
  CheckCAN(in.CANRx, "CAN Receive ID", TConfigField::CANRx, all, first);
  CheckCAN(in.CANTx, "CAN Transmit ID", TConfigField::CANTx, all, first);
  // Only a host name is mandatory; a nickname may stay empty.
  if (g.ESPIP && in.Name.empty()) Append(all, "Missing input Host name", TConfigField::Name, first);
  // Pasted text bypasses the key filter; the device takes only these names.
  if ((g.ESPIP || g.CFNickName) && !in.Name.empty() && !IsValidDeviceName(in.Name))
    Append(all, "Invalid input Name: " + in.Name, TConfigField::Name, first);
  // The rate must be a positive multiple of 100: 115200 passes, 115250 does not.
  if (g.ESPSerial) {
    int64_t baud = 0;
    if (in.BaudRate.empty())
      Append(all, "Missing input Baud rate", TConfigField::BaudRate, first);
    else if (!ParseDecimal(in.BaudRate, baud) || baud <= 0 || baud % 100 != 0)
      Append(all, "Invalid input Baud rate: " + in.BaudRate, TConfigField::BaudRate, first);
  }
  int64_t offset = 0;
  if (in.PPIOffset.empty()) {
    Append(all, "Missing input PPI offset", TConfigField::PPIOffset, first);
  } else if (!ParseDecimal(in.PPIOffset, offset)) {
    Append(all, "Invalid input PPI offset: " + in.PPIOffset, TConfigField::PPIOffset, first);
  } else {
    // Compared as unsigned 16-bit values: a negative offset is too large.
    const bool tooLarge = offset < 0 || offset >= 19999;
    // The offset must be smaller than the chosen interval: with index 3 (10), 9 passes and 10
    // fails. Testing tooLarge first keeps negative values away from the unsigned cast.
    if (tooLarge || static_cast<uint32_t>(offset) >= PPIIntervalMs(in.PPIInterval < 0 ? 0 : in.PPIInterval))
      Append(all, "PPI offset too large", TConfigField::PPIOffset, first);
  }
  return all;
}

uint32_t HardFeatureInput(const TTavro_FlashVariables& config, const TConfigGroups& g,
                          const TConfigInputs& in) {
  uint32_t word = config.HardFeature32;
  // The 16-bit field is used only when the 32-bit word is zero and the short field does not hold
  // its "none" marker.
  if (word == 0 && config.HardFeature != TTavro_FlashVariables::kNoHardFeature) word = config.HardFeature;
  // Bit 0x40 set means a static address; the other bits stay as read.
  if (g.ESPIP) word = in.DynamicIP ? (word & ~0x40u) : (word | 0x40u);
  if (!g.ESPHard || !in.HardUser) return word;
  const uint32_t mode = static_cast<uint32_t>(in.HardMode < 0 ? 0 : in.HardMode) & 0x0F;
  const uint32_t interval = static_cast<uint32_t>(in.HardInterval < 0 ? 0 : in.HardInterval) & 0x0F;
  // The top byte holds the mode in its high and the interval in its low four bits: mode 1 with
  // interval 9 gives 0x19. Mode 0 with interval 0 would give zero, which ConfigToInputs takes as
  // "no user setting", so 0x7F is stored for that pair.
  const uint32_t start = (mode == 0 && interval == 0) ? 0x7Fu : (interval + 16 * mode);
  return (word & 0x00FFFFFFu) | (start << 24);
}

// Starts from a copy of the configuration as read, so values without an input survive the write.
// The change mask travels in Flags.
TTavro_FlashVariables GetConfigFromInputs(const TTavro_FlashVariables& config, const TConfigGroups& g,
                                          const TConfigInputs& in, uint32_t mask) {
  TTavro_FlashVariables n = config;
  n.Flags = mask;
  n.IPAddress = TFlashAddress::FromText(in.IP);
  n.SubnetMask = TFlashAddress::FromText(in.Subnet);
  n.Gateway = TFlashAddress::FromText(in.Gateway);
  n.PageSize = TTavro_FlashVariables::kPageSize;
  if (g.CAN) {
    uint32_t rx = 0, tx = 0;
    ParseCANId(in.CANRx, rx);
    ParseCANId(in.CANTx, tx);
    // Masking to 31 bits leaves the extended flag to the check box alone: a typed 80000123 is
    // stored as ID 0x123.
    n.CANRxID = (rx & 0x7FFFFFFFu) | (in.CANRxExt ? TTavro_FlashVariables::kCANExtended : 0);
    n.CANTxID = (tx & 0x7FFFFFFFu) | (in.CANTxExt ? TTavro_FlashVariables::kCANExtended : 0);
  }
  n.Name = in.Name;
  n.HardFeature32 = HardFeatureInput(config, g, in);
  // The short field repeats the low half of the 32-bit word, so both forms agree.
  n.HardFeature = static_cast<uint16_t>(n.HardFeature32 & 0xFFFF);
  if (g.ESPSerial && config.HasSerial()) {
    int64_t baud = 0;
    if (ParseDecimal(in.BaudRate, baud) && baud > 0) n.SetBaudRate(static_cast<uint32_t>(baud));
  }
  if (g.ESPPPI) {
    n.SetPPIUser(in.PPIUser);
    int64_t offset = 0;
    if (ParseDecimal(in.PPIOffset, offset)) n.SetPPIOffset(static_cast<uint32_t>(offset) & 0xFFFF);
    n.SetPPIInterval(static_cast<uint32_t>(in.PPIInterval < 0 ? 0 : in.PPIInterval));
  }
  return n;
}

// Drops the top bit, which is not part of the ID, and pads to eight digits: 0x123 becomes
// "00000123", a text ParseCANId accepts.
std::string CANIdText(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", id & 0x7FFFFFFFu);
  return buf;
}

TConfigInputs ConfigToInputs(const TTavro_FlashVariables& c, bool isESP) {
  TConfigInputs in;
  in.IP = c.IPAddress.Text;
  in.Subnet = c.SubnetMask.Text;
  in.Gateway = c.Gateway.Text;
  in.CANRx = CANIdText(c.CANRxID);
  in.CANTx = CANIdText(c.CANTxID);
  in.CANRxExt = (c.CANRxID & TTavro_FlashVariables::kCANExtended) != 0;
  in.CANTxExt = (c.CANTxID & TTavro_FlashVariables::kCANExtended) != 0;
  in.Name = c.Name;
  in.DynamicIP = !(isESP && c.HasStaticIP());
  const uint8_t start = c.GetHardModeUser();
  in.HardUser = start != 0;
  if (start != 0) {
    // Reverses the packing in HardFeatureInput: 0x7F becomes mode 0 and interval 0, while 0x19
    // splits into mode 1 and interval 9.
    const uint8_t s = start == 0x7F ? 0 : start;
    in.HardMode = s >> 4;
    in.HardInterval = s & 0x0F;
  } else {
    in.HardMode = 1;
    in.HardInterval = 9;
  }
  // A stored rate of zero is shown as 115200, since CheckConfigInputs would refuse zero.
  in.BaudRate = std::to_string(c.GetBaudRate() == 0 ? 115200u : c.GetBaudRate());
  in.PPIUser = c.GetPPIUser();
  in.PPIInterval = c.GetPPIInterval();
  in.PPIOffset = std::to_string(c.GetPPIOffset());
  return in;
}

namespace {
bool IsControlKey(char key) {
  return key == kKeyCtrlC || key == kKeyBackspace || key == kKeyCtrlV;
}
bool IsDigit(char key) {
  return key >= '0' && key <= '9';
}
}  // namespace

// A refused key comes back as 0. A comma is turned into a dot, so either key separates the parts
// of an address.
char IpKeyFilter(char key) {
  if (key == ',') return '.';
  return (IsDigit(key) || key == '.' || IsControlKey(key)) ? key : 0;
}
char HexKeyFilter(char key) {
  const bool ok =
      IsDigit(key) || (key >= 'A' && key <= 'F') || (key >= 'a' && key <= 'f') || IsControlKey(key);
  return ok ? key : 0;
}
char NameKeyFilter(char key) {
  const bool ok = IsDigit(key) || (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z') || key == '-' ||
                  IsControlKey(key);
  return ok ? key : 0;
}
char BaudKeyFilter(char key) {
  return (IsDigit(key) || IsControlKey(key)) ? key : 0;
}

// The reply holds four slots of four bytes. All-zero slots are free and shown as "---"; the others
// raise Count. On ESP, a slot starting with byte 2 over connection type 0 reads "usb (me)". A kind
// byte other than 2, 3 or 4 makes the whole slot an IPv4 address.
TConnectedUsers ParseConnectedUsers(const std::string& reply, bool isESP, int32_t connectionType,
                                    const std::string& serverAddress) {
  TConnectedUsers u;
  // With fewer than 16 bytes the slots cannot all be read, so the result is returned before Valid
  // is set.
  if (reply.size() < 16) return u;
  u.Valid = true;
  u.MessageLine = "Connected users: ";
  u.QuestionLines = "Connected users: ";
  for (int slot = 0; slot < 4; ++slot) {
    const std::string bytes = reply.substr(static_cast<size_t>(slot) * 4, 4);
    std::string name;
    if (bytes == std::string(4, '\0')) {
      name = "---";
    } else {
      ++u.Count;
      // The significant byte is the last on the CF generation, the first on ESP.
      const uint8_t kind = static_cast<uint8_t>(isESP ? bytes[0] : bytes[3]);
      if (kind == 2) {
        name = std::string("usb") + (connectionType == 0 ? " (me)" : "");
      } else if (kind == 3) {
        name = std::string("can") + (connectionType == 5 ? " (me)" : "");
      } else if (kind == 4) {
        name = std::string("serial") + (connectionType == 1 ? " (me)" : "");
      } else {
        name = IPv4BytesToStr(bytes);
        if (!serverAddress.empty() && serverAddress.find(name) != std::string::npos) name += " (me)";
      }
    }
    const std::string n = std::to_string(slot + 1);
    u.MessageLine += "  " + n + ": " + name;
    u.QuestionLines += "\r\n          " + n + ":  " + name;
  }
  return u;
}

// Mixes the bytes of the keyed number with those of the random value in a fixed order. If the
// keyed number is 0x11223344 and random is 0xAABBCCDD, the token is AA BB 22 33 CC 44 DD 11.
std::string BuildLoginToken(uint32_t number, uint32_t random) {
  const uint32_t a = number ^ kLoginKey;
  auto ab = [a](int i) { return static_cast<char>((a >> (8 * i)) & 0xFF); };
  auto rb = [random](int i) { return static_cast<char>((random >> (8 * i)) & 0xFF); };
  return std::string{rb(3), rb(2), ab(2), ab(1), rb(1), ab(0), rb(0), ab(3)};
}

std::string LoginCommand(const std::string& token) {
  return std::string("\x85\x12", 2) + token;
}

uint32_t LoginRandom() {
  // Seeded once: reseeding from the clock on every login repeats the random
  // half for logins within one clock tick.
  static std::mutex lock;
  static std::mt19937 generator{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(),
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937(seq);
  }()};
  // Drawing a number changes the generator's state, so concurrent callers must take turns.
  std::lock_guard<std::mutex> guard(lock);
  std::uniform_int_distribution<uint32_t> dist(0, 2147483646u);
  return dist(generator);
}

// An empty return means success; otherwise it is the message to show and number is unchanged.
std::string ParseLoginNumber(const std::string& text, uint32_t& number) {
  if (text.empty()) return "Password input missing";
  uint32_t v = 0;
  if (!ParseCANId(text, v)) return "'" + text + "' is not a valid hexadecimal number";
  number = v;
  return {};
}

// The separator stays in the result, so "COM3:9600" gives ":9600". A colon is preferred over a
// blank even if the blank comes first.
std::string OpenStringRest(const std::string& open) {
  size_t pos = open.find(':');
  if (pos == std::string::npos) pos = open.find(' ');
  if (pos == std::string::npos || pos == 0) return {};
  return open.substr(pos);
}

// Replaces the old rate but keeps everything from the first blank on: "COM3:9600 8N1" with
// "115200" becomes "COM3:115200 8N1", and a bare "COM3" becomes "COM3:115200".
std::string SerialOpenStringWithBaud(const std::string& open, const std::string& baud) {
  size_t pos = open.find(':');
  if (pos == std::string::npos) pos = open.find(' ');
  const std::string port = (pos == std::string::npos || pos == 0) ? open : open.substr(0, pos);
  const size_t blank = open.find(' ');
  const std::string options = blank == std::string::npos ? std::string() : open.substr(blank);
  return port + ":" + baud + options;
}

}  // namespace zrv
