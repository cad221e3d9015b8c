// Report device: the version texts of the two device generations and of
// replayed text files. A malformed piece is logged and leaves its field at
// the reset value; nothing here throws into report retrieval. Each parser
// fills a local snapshot and stores it whole, so readers on other threads
// never see half a version.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

// Bit 15 marks a prefix that kModelPrefixes does not list. Feature letters are still added to it,
// so an unlisted model with a "U" ends up as 0x8002; test the bit, not the whole word, to
// recognise it.
constexpr uint16_t kUnknownModel = 0x8000;
// Six digits give at most 999999 * 100 + 999999 = 100999899. With the nine digits TryDecimal
// allows by default, the product would overflow int32_t.
constexpr size_t kMaxVersionDigits = 6;  // keeps Major * 100 + Minor within 32 bits

struct TModelPrefix {
  std::string_view Prefix;
  uint16_t Feature;
};
// The prefixes are compared as whole strings including the colon, so "RawQMJ:" never matches the
// "QMJ:" entry and the order of the entries does not matter.
constexpr TModelPrefix kModelPrefixes[] = {
    {"QMJ:", 0x0001}, {"PL40:", 0x0008}, {"VKP:", 0x0002}, {"HVB:", 0x2001}, {"RawQMJ:", 0x0001},
};

struct TFeatureLetter {
  char Letter;
  uint16_t Bit;
};
constexpr TFeatureLetter kFeatureLetters[] = {{'U', 0x0002}, {'S', 0x0004}, {'F', 0x4000}};

bool IsVersionReport(std::string_view s) {
  return s.size() >= 2 && static_cast<uint8_t>(s[0]) == 0x70 && static_cast<uint8_t>(s[1]) == 0x01;
}

// Blanks and control characters off both ends.
std::string Trim(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
  // Returns an own string, so callers may assign the result back to the text it was cut from.
  return std::string(s);
}

// Unlike Trim this keeps trailing blanks. The cast keeps bytes from 0x80 up, which a signed char
// would turn negative and drop here.
void RemoveTrailingControls(std::string& s) {
  while (!s.empty() && static_cast<uint8_t>(s.back()) < 0x20) s.pop_back();
}

// The result points into s, so the text behind s has to outlive it.
std::string_view LeadingDigits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return s.substr(0, n);
}

// Decimal digits only, at most maxDigits of them.
bool TryDecimal(std::string_view s, int32_t& value, size_t maxDigits = 9) {
  // The digit check is what refuses a minus sign, which from_chars would accept for a signed type.
  // Leading zeros count towards maxDigits.
  if (s.empty() || s.size() > maxDigits || LeadingDigits(s).size() != s.size()) return false;
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  // Written only on success, so a value the caller preset, such as -1, survives a refused text.
  value = v;
  return true;
}

// One to eight hexadecimal digits.
bool TryHex32(std::string_view s, uint32_t& value) {
  // Eight digits fill the 32 bits exactly. A "0x" in front is refused: from_chars reads the 0 and
  // stops at the x, so end is not the end of the text.
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  value = v;
  return true;
}

uint16_t ModelFeature(std::string_view prefix) {
  for (const auto& model : kModelPrefixes)
    if (model.Prefix == prefix) return model.Feature;
  return kUnknownModel;
}

// Start of each parser's snapshot. The parsers take FVersion -1, SerialNumber -1, UserID 255 and
// an empty FPGAVersion to mean "not read", so the defaults of TTavro_VersionInfo and those tests
// have to change together.
TTavro_VersionInfo ResetVersion() {
  TTavro_VersionInfo v;
  v.HardFeature = kUnknownModel;
  return v;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  SplitString(text, separator, pieces);
  return pieces;
}

}  // namespace

// The copy is made while the lock is held, so the caller can read its strings later without
// locking.
TTavro_VersionInfo TTavro_ReportDevice::GetVersionInfo() const {
  std::lock_guard lock(FVersionLock);
  return FVersion;
}

void TTavro_ReportDevice::StoreVersion(const TTavro_VersionInfo& V) {
  {
    std::lock_guard lock(FVersionLock);
    FVersion = V;
  }
  // Stored after the lock is released, so for a moment they can differ from FVersion. Code that
  // needs number and feature word to agree takes both from one GetVersionInfo copy.
  FVersionNumber.store(V.FVersion);
  FHardFeatureWord.store(V.HardFeature);
}

// Does nothing while the device has no device info. An empty ip is written as well and replaces
// the address held in the entry.
void TTavro_ReportDevice::SetDeviceInfoIP(int32_t serial, const std::string& ip, const char* method) {
  // Brings the entry up to date (creating it), then sets its address in place.
  if (!FDevice->GetDeviceInfo()) return;
  // The text is taken inside the callback, where the entry is at hand, and logged after Update has
  // returned.
  std::string entry;
  TavroDeviceInfoList().Update(serial, [&](TTavro_DeviceInfo& info) {
    info.IP = ip;
    entry = info.ToString();
  });
  LogInfo(LogId, Name + "." + method + " set IP in DeviceInfo=" + entry);
}

// Model prefix, firmware digits, feature letters and date; text starts at the
// model prefix ("QMJ: 123 US CF 2019-01-01 ...").
void TTavro_ReportDevice::ParseColdfireModel(TTavro_VersionInfo& V, std::string text) {
  // For "QMJ: 123 US CF 2019-01-01" colon is 3: the prefix becomes "QMJ:" with its colon, as the
  // table needs it, and rest starts at "123". Without ": " the prefix is empty, which gives
  // kUnknownModel, and the whole text is searched.
  const size_t colon = text.find(": ");
  const std::string prefix = colon == std::string::npos ? std::string() : text.substr(0, colon + 1);
  V.HardFeature = ModelFeature(prefix);
  std::string rest = colon == std::string::npos ? text : text.substr(colon + 2);

  int32_t number = -1;
  // LeadingDigits returns a view into the temporary that Trim made. It lives until the condition
  // is evaluated, so the view must not be kept in a variable.
  if (TryDecimal(LeadingDigits(Trim(rest)), number)) V.FVersion = number;

  // In "123 US CF 2019-01-01" cf is 7, so only "123 US " is searched for letters and the F of "CF"
  // cannot set 0x4000. For a QMJ model U and S give 0x0001 | 0x0002 | 0x0004 = 0x0007. Erasing 10
  // characters then leaves the date in front.
  const size_t cf = rest.find("CF ");
  if (cf != std::string::npos) {
    const std::string_view features(rest.data(), cf);
    for (const auto& letter : kFeatureLetters)
      if (features.find(letter.Letter) != std::string_view::npos) V.HardFeature |= letter.Bit;
    rest.erase(0, cf + 3);
    const size_t blank = rest.find(' ');
    // A date that ends the text is still the date.
    V.Date = blank == std::string::npos ? Trim(rest) : rest.substr(0, blank);
  }
  // The device gets the feature word here, before the caller stores the snapshot and even when no
  // firmware number was read.
  FDevice->SetHardFeature(V.HardFeature);
}

// Cuts the text behind "VERSION", lets ParseColdfireModel read its head and takes the rest by
// position between slashes. True when a firmware number or a user ID was read. A report with
// another id changes nothing.
bool TTavro_ReportDevice::ExtractFirmware(std::string_view S) {
  if (!IsVersionReport(S)) return false;
  TTavro_VersionInfo V = ResetVersion();
  std::string text(S.substr(2));

  const size_t version = text.find("VERSION");
  if (version == std::string::npos || text.find(": ") == std::string::npos) {
    // The snapshot is stored with only the raw text, so values of an earlier report are replaced
    // while the device's own settings stay.
    V.VersionString = text;
    StoreVersion(V);
    LogError(LogId, Name + ".ExtractFirmware: unknown version string=" + text);
    return false;
  }
  // Seven characters for "VERSION" and one for the separator behind it, so that the text starts at
  // the model prefix.
  text.erase(0, std::min(text.size(), version + 7 + 1));
  RemoveTrailingControls(text);
  V.VersionString = text;
  LogInfo(LogId, Name + ".ExtractFirmware: VERSION" + V.VersionString);

  ParseColdfireModel(V, text);
  LogInfo(LogId, fmt::format("{}.ExtractFirmware Version: {} Date: {}", Name, V.FVersion, V.Date));

  const std::vector<std::string> pieces = Split(V.VersionString, "/");
  if (pieces.size() >= 2) {
    V.FPGAVersion = Trim(pieces[1]);
    LogInfo(LogId, Name + ".ExtractFirmware FPGAVersion: " + V.FPGAVersion);
  }
  // From firmware 40 on, the first piece from index 2 that is a pure hex number is the serial
  // number: "0001E240" gives 123456. An unread version is -1 and fails this test too.
  if (V.FVersion >= 40 && pieces.size() > 3) {
    for (size_t i = 2; i < pieces.size(); ++i) {
      uint32_t serial = 0;
      if (TryHex32(Trim(pieces[i]), serial)) {
        // Serial numbers from 80000000 up become negative, and FFFFFFFF becomes -1, which counts
        // as not read below.
        V.SerialNumber = static_cast<int32_t>(serial);
        LogInfo(LogId, fmt::format("{}.ExtractFirmware SerialNumber: {:08X}", Name, serial));
        break;
      }
    }
  }
  if (V.FVersion >= 50 && pieces.size() > 4) {
    V.IP = Trim(pieces[3]);
    LogInfo(LogId, Name + ".ExtractFirmware: IP=" + V.IP);
  }
  bool userRead = false;
  const size_t user = V.VersionString.find("User");
  if (user != std::string::npos) {
    const size_t at = user + 4;
    // One digit is taken, so the user ID from this text lies in 0..9. The bounds check covers a
    // text that ends in "User".
    if (at < V.VersionString.size() && V.VersionString[at] >= '0' && V.VersionString[at] <= '9') {
      V.UserID = static_cast<uint8_t>(V.VersionString[at] - '0');
      userRead = true;
      LogInfo(LogId, fmt::format("{}.ExtractFirmware: {}", Name, V.UserID));
    } else {
      // Built only to pass the reason to LogException; it is not thrown, and the remaining fields
      // are still stored.
      const std::invalid_argument e("no user ID digit after \"User\"");
      LogException(LogId, Name + ".ExtractFirmware: ExtractUserID failed", e);
    }
  }
  // Stored before the result is decided, so GetVersionInfo shows a partly read version even when
  // this returns false.
  StoreVersion(V);

  const bool firmwareRead = V.FVersion != -1;
  if (!firmwareRead && !userRead) return false;
  // Only fields that were read go to the device; for the others it keeps what it had.
  if (V.UserID != 255) FDevice->SetCFUserID(V.UserID);
  if (firmwareRead) FDevice->SetFirmwareVersionNumber(V.FVersion);
  if (!V.FPGAVersion.empty()) FDevice->SetFFPGAVersion(V.FPGAVersion);
  if (V.SerialNumber != -1) {
    FDevice->SetSerialNumberValue(V.SerialNumber);
    SetDeviceInfoIP(V.SerialNumber, V.IP, "ExtractFirmware");
  }
  return true;
}

// The marker is the report id 70 01 written as hex text, followed by "VERSION". This path sets
// model, firmware number and date, but leaves FPGA version, serial number, user ID and address at
// their reset values.
bool TTavro_ReportDevice::ExtractFirmwareVersionDateTextReport(std::string_view Line) {
  constexpr std::string_view kMarker = "7001VERSION";
  if (Line.substr(0, kMarker.size()) != kMarker) return false;
  const std::string text = Trim(Line.substr(kMarker.size()));
  TTavro_VersionInfo V = ResetVersion();
  V.VersionString = text;
  if (text.find(": ") == std::string::npos) {
    StoreVersion(V);
    LogError(LogId, Name + ".ExtractFirmwareVersionDateTextReport: unknown version string=" + text);
    return false;
  }
  LogInfo(LogId, Name + ".GetReport: VERSION" + text);
  ParseColdfireModel(V, text);
  LogInfo(LogId,
          fmt::format("{}.ExtractFirmwareVersionDateTextReport Version: {} Date: {} HardFeature={:04X}", Name,
                      V.FVersion, V.Date, V.HardFeature));
  StoreVersion(V);
  if (V.FVersion == -1) return false;
  FDevice->SetFirmwareVersionNumber(V.FVersion);
  return true;
}

// The pieces between " / " are read by position, and a bad one does not stop the next. Everything
// read is stored, but the device is touched only when major and minor both converted.
bool TTavro_ReportDevice::ESPExtractFirmware(std::string_view S) {
  if (!IsVersionReport(S)) return false;
  std::string raw(S.substr(2));
  RemoveTrailingControls(raw);
  const std::string text = Trim(raw);
  TTavro_VersionInfo V = ResetVersion();
  if (text.empty()) {
    StoreVersion(V);
    LogError(LogId, Name + ".ESPExtractFirmware: empty VersionString");
    return false;
  }
  V.VersionString = text;
  LogInfo(LogId, Name + ".ESPExtractFirmware: VersionString=" + text);
  const std::vector<std::string> pieces = Split(text, " / ");

  // Piece 1: feature text.
  V.HardFeatureString = pieces.empty() ? std::string() : pieces[0];
  LogInfo(LogId, Name + ".ESPExtractFirmware device hardfeature string=" + V.HardFeatureString);
  // The feature word is not part of this text, so the device's current one replaces the unknown
  // mark from ResetVersion.
  V.HardFeature = FDevice->GetHardFeature();
  bool minorRead = false;
  if (pieces.size() >= 2) {
    // Piece 2: serial number (hex), blank, user ID (decimal).
    const std::string& ids = pieces[1];
    const size_t blank = ids.find(' ');
    // Without a blank the count is npos and the whole piece is taken as the serial number; the
    // user ID is then empty and logged as invalid.
    const std::string serialText = Trim(ids.substr(0, blank));
    uint32_t serial = 0;
    if (TryHex32(serialText, serial)) {
      V.SerialNumber = static_cast<int32_t>(serial);
      LogInfo(LogId, fmt::format("{}.ESPExtractFirmware SerialNumber={:08X}", Name, serial));
    } else {
      LogError(LogId, Name + ".ESPExtractFirmware invalid SerialNumber=" + serialText);
    }
    std::string userText = blank == std::string::npos ? std::string() : ids.substr(blank + 1);
    userText.erase(0, std::min(userText.size(), userText.find_first_not_of(' ')));
    int32_t user = 0;
    // The limit of 255 keeps the cast to uint8_t exact. 255 itself is accepted but equals "not
    // read", so it is not passed to the device.
    if (TryDecimal(userText, user, 3) && user <= 255) {
      V.UserID = static_cast<uint8_t>(user);
      LogInfo(LogId, Name + ".ESPExtractFirmware UserID=" + userText);
    } else {
      LogError(LogId, Name + ".ESPExtractFirmware invalid UserID=" + userText);
    }
  }
  if (pieces.size() >= 3) {
    // Piece 3: "FW: " name "-" major "." minor, one character, date.
    const std::string& fw = pieces[2];
    if (fw.rfind("FW: ", 0) != 0) {
      LogError(LogId, Name + ".ESPExtractFirmware invalid FW=" + fw);
    } else {
      LogInfo(LogId, Name + ".ESPExtractFirmware FW-String=" + fw);
      V.FWString = fw.substr(4);
      std::string rest = V.FWString;
      // The first dash must be the one before the major number. Without it, a dash in the date
      // would be taken and the major number lost.
      const size_t dash = rest.find('-');
      if (dash != std::string::npos) rest.erase(0, dash + 1);
      const size_t dot = rest.find('.');
      const std::string major = dot == std::string::npos ? std::string() : rest.substr(0, dot);
      int32_t majorValue = 0;
      if (TryDecimal(major, majorValue, kMaxVersionDigits)) {
        V.VersionText = major + ".";
        V.Major = majorValue;
        // The minor number is added unscaled: 1.5 gives 105 and 1.12 gives 112.
        V.FVersion = majorValue * 100;
        LogInfo(LogId, Name + ".ESPExtractFirmware: major=" + major);
        rest.erase(0, dot + 1);
        const std::string minor(LeadingDigits(rest));
        int32_t minorValue = 0;
        if (TryDecimal(minor, minorValue, kMaxVersionDigits)) {
          V.VersionText += minor;
          V.Minor = minorValue;
          V.FVersion += minorValue;
          LogInfo(LogId, Name + ".ESPExtractFirmware: minor=" + minor);
          // Drops the minor digits and the one character behind them: "12 2021-03-04" loses three
          // characters and leaves the date.
          rest.erase(0, std::min(rest.size(), minor.size() + 1));
          rest = Trim(rest);
          minorRead = true;
        } else {
          LogError(LogId, Name + ".ESPExtractFirmware: invalid minor=" + (minor.empty() ? rest : minor));
        }
      } else {
        LogError(LogId, Name + ".ESPExtractFirmware: invalid major=" + major);
      }
      // Holds whatever was not consumed, so after a major or minor that did not convert it is more
      // than a date.
      V.Date = rest;
      LogInfo(LogId, Name + ".ESPExtractFirmware: date=" + V.Date);
    }
  }
  if (pieces.size() > 3) {
    // Piece 4: "HW:" FPGA version.
    const std::string& hw = pieces[3];
    if (hw.rfind("HW:", 0) == 0) {
      V.FPGAVersion = Trim(std::string_view(hw).substr(3));
      LogInfo(LogId, Name + ".ESPExtractFirmware: FPGA=" + V.FPGAVersion);
    } else {
      LogError(LogId, Name + ".ESPExtractFirmware invalid HW=" + hw);
    }
  }
  if (pieces.size() > 4) {
    // Piece 5: "IP: " address as a 32-bit hex number, lowest byte first.
    const std::string& ip = pieces[4];
    uint32_t address = 0;
    if (ip.rfind("IP: ", 0) == 0 && TryHex32(Trim(std::string_view(ip).substr(4)), address)) {
      V.IP = IPv4ToStrNetOrder(address);
      LogInfo(LogId, Name + ".ESPExtractFirmware: IP=" + V.IP);
    } else {
      LogError(LogId, Name + ".ESPExtractFirmware invalid IP=" + ip);
    }
  }
  StoreVersion(V);
  // minorRead is set only inside the branch of a valid major, so one flag covers both.
  if (!minorRead) return false;

  if (V.UserID != 255) FDevice->SetCFUserID(V.UserID);
  FDevice->SetESPFirmwareVersion(V.Major, V.Minor);
  FDevice->SetFirmwareVersionNumber(V.FVersion);
  LogInfo(LogId,
          fmt::format("{}.ESPExtractFirmware -> FlagVersion={}", Name, FDevice->IsNewFormat() ? 1 : 0));
  // Strictly above 110: firmware 1.10 clears the flag, 1.11 sets it. It is stored either way, so a
  // report of older firmware resets it.
  FQMJMeasIntervalEnd.store(V.FVersion > 110);
  if (V.FVersion > 110) LogInfo(LogId, Name + ".ESPExtractFirmware -> FQMJMeasIntervalEnd");
  if (!V.FPGAVersion.empty()) FDevice->SetFFPGAVersion(V.FPGAVersion);
  if (V.HardFeatureString == "GPL3") FDevice->SetIsGPL();
  if (V.SerialNumber != -1) {
    FDevice->SetSerialNumberValue(V.SerialNumber);
    SetDeviceInfoIP(V.SerialNumber, V.IP, "ESPExtractFirmware");
  }
  return true;
}

}  // namespace zrv
