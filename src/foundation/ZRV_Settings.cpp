/*
 * Reads the program settings in the constructor and then serves formats, units, frequencies and
 * test options from fields in memory. Setters for these change the field under fieldsMutex_,
 * release it and then write the key. The debug and log folders and the main debug log mode have no
 * field and go to the store each time. The mail login is built on first demand under its own
 * mutex, and one settings object is shared across the process.
 */
#include "foundation/ZRV_Settings.h"

#include <cmath>
#include <string>
#include <vector>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

// Key k holds the values 4k+1 to 4k+4; ReadNomFreqs and SaveNomFreqs both count on this order.
const char* const kNomFreqKeys[6] = {"NomFreq1_4",   "NomFreq5_8",   "NomFreq9_12",
                                     "NomFreq13_16", "NomFreq17_20", "NomFreq21_24"};

bool IsSeparator(char c) {
  return c == '.' || c == ',';
}
char OtherSeparator(char c) {
  return c == '.' ? ',' : '.';
}

// Position of the separator in front of the milliseconds ("ZZZ", any case),
// npos when the pattern has none.
std::size_t MillisecondSeparatorPos(const std::string& pattern, char separator) {
  // Searches from the end, so the last match wins, and stops at index 1 so that i - 1 exists. In
  // "YYMMDD HHNNSS.ZZZ" the first Z is at 14 and the result is 13.
  for (std::size_t i = pattern.size(); i-- > 1;) {
    if (i + 3 <= pattern.size() && (pattern[i] == 'Z' || pattern[i] == 'z') &&
        (pattern[i + 1] == 'Z' || pattern[i + 1] == 'z') &&
        (pattern[i + 2] == 'Z' || pattern[i + 2] == 'z') && pattern[i - 1] == separator) {
      return i - 1;
    }
  }
  return std::string::npos;
}

// The fields are read and written under their mutex, never while calling into
// the store.
template <class T>
T Guarded(std::mutex& mutex, const T& field) {
  std::lock_guard lock(mutex);
  return field;
}

template <class T>
void SetGuarded(std::mutex& mutex, T& field, const T& value) {
  std::lock_guard lock(mutex);
  field = value;
}

std::mutex g_globalMutex;
std::shared_ptr<TZRVSettings> g_settings;

}  // namespace

TZRVSettings::TZRVSettings(const std::string& fileName) : baseDir_(GetExeDirectory()) {
  // The mail password, enciphered under a fixed key: no one else may read it.
  AddSecretKey(std::string(kEMailPrefix) + "Pass");
  // A hand-edited file must not stop the program: a value that does not
  // convert takes its default and is told (lenient reads).
  SetLenientReads(true);
  if (!fileName.empty()) LoadFromFile(fileName);
  // An unreadable version is taken as none: the current layout.
  int32_t stored = 0;
  if (HasKey("INI_Version") && !TryReadInteger("INI_Version", 0, stored))
    ReplaceBadValue("INI_Version", "integer", "7");
  if (GetIniVersion() == 0) {
    // A new file and a file without "INI_Version" have the current layout;
    // the key says so at once, so later version checks agree before a save.
    RaiseIniVersion(7);
    WriteInteger("INI_Version", 7);
  }
  // Both formats start from the same base; a separator key holding any character but "." or ","
  // leaves the base separators in place.
  const TFormatSettings base = FormatSettings();
  {
    std::lock_guard lock(fieldsMutex_);
    formatSettingsWin_ = base;
    formatSettingsLog_ = base;
  }
  // Only "." and "," are taken as decimal separators: any other character
  // would break every number text and the ";"-separated log lines.
  const char win = ReadChar("DecSepWin", base.DecimalSeparator);
  const char log = ReadChar("DecSepLog", base.DecimalSeparator);
  if (IsSeparator(win)) SetDecSepWin(win);
  if (IsSeparator(log)) SetDecSepLog(log);
  const TFormatSettings logFormat = FormatSettingsLog();
  SetFormatSettings(logFormat);

  const bool sourceQMJ = ReadBool("LogTimeSourceQMJ", false);
  // The default takes the log separator settled above: with ',' it is "YYMMDD HHNNSS,ZZZ".
  const std::string timeFormat =
      ReadString("LogTimeFormat", std::string("YYMMDD HHNNSS") + logFormat.DecimalSeparator + "ZZZ");
  const bool zoneSystem = ReadBool("LogTimeZoneSystem", false);
  const int32_t tempUnit = ReadInteger("TempUnit", 0);
  if (HasKeyWithPrefix("eMail_isDefault")) DeleteKeysWithPrefix("eMail_isDefault");
  if (HasKeyWithPrefix("eMail_Default_")) DeleteKeysWithPrefix("eMail_Default_");
  const bool globalNomFrequ = ReadBool("GlobalNomFrequ", false);
  {
    std::lock_guard lock(fieldsMutex_);
    logTimeSourceQMJ_ = sourceQMJ;
    logTimeFormat_ = timeFormat;
    logTimeZoneSystem_ = zoneSystem;
    tempUnit_ = tempUnit;
    globalNomFrequ_ = globalNomFrequ;
  }
  ReadNomFreqs();
  const std::string options = ReadString("TestOptions", "00000000");
  uint8_t bits = 0;
  // Character i sets bit i, so the leftmost is the lowest bit: "10100000" sets bits 0 and 2 and
  // gives 5. Characters after the eighth are ignored, and a shorter text leaves the remaining bits
  // 0.
  for (std::size_t i = 0; i < 8 && i < options.size(); ++i) {
    if (options[i] == '1') bits = static_cast<uint8_t>(bits | (1u << i));
  }
  // Told by the program body once its log exists; later ones wait in
  // TakeBadValues.
  std::vector<std::string> warnings;
  for (const std::string& text : TakeBadValues()) warnings.push_back("TZRVSettings: " + text);
  std::lock_guard lock(fieldsMutex_);
  testOptions_ = bits;
  loadWarnings_ = std::move(warnings);
}

void TZRVSettings::ReadNomFreqs() {
  const TFormatSettings fs = FormatSettings();
  std::array<double, kNomFreqCount + 1> values{};
  for (int k = 0; k < 6; ++k) {
    std::vector<std::string> parts;
    SplitString(ReadString(kNomFreqKeys[k], ""), "; ", parts);
    for (std::size_t p = 0; p < 4; ++p) {
      double v = 0.0;
      // SaveNomFreqs writes with the separator of formatSettingsWin_, which may differ from the
      // one parsed here, so the text is converted first. A missing or empty part keeps 0.
      if (p < parts.size() && !parts[p].empty() &&
          !TryStrToFloat(ChangeDecimalSeparator(parts[p], fs.DecimalSeparator), v, fs)) {
        v = 0.0;  // a malformed frequency reads as 0
      }
      // Indices are 1-based: the second part of "NomFreq9_12" has k = 2 and p = 1 and lands at 10.
      // Element 0 stays 0.
      values[static_cast<std::size_t>(k * 4) + p + 1] = v;
    }
  }
  std::lock_guard lock(fieldsMutex_);
  nomFreq_ = values;
}

std::vector<std::string> TZRVSettings::LoadWarnings() const {
  return Guarded(fieldsMutex_, loadWarnings_);
}

TFormatSettings TZRVSettings::FormatSettingsWin() const {
  return Guarded(fieldsMutex_, formatSettingsWin_);
}

TFormatSettings TZRVSettings::FormatSettingsLog() const {
  return Guarded(fieldsMutex_, formatSettingsLog_);
}

// Anything but '.' and ',' is ignored. The thousands separator becomes the other of the two, so
// they never coincide.
void TZRVSettings::SetDecSepWin(char separator) {
  if (!IsSeparator(separator)) return;
  {
    std::lock_guard lock(fieldsMutex_);
    formatSettingsWin_.DecimalSeparator = separator;
    formatSettingsWin_.ThousandSeparator = OtherSeparator(separator);
  }
  WriteString("DecSepWin", std::string(1, separator));
}

// True only when the log time format changed too; false covers both a refused separator and a
// format left as it was. Going from '.' to ',' turns "HHNNSS.ZZZ" into "HHNNSS,ZZZ" and returns
// true.
bool TZRVSettings::SetDecSepLog(char separator) {
  if (!IsSeparator(separator)) return false;
  std::string changedFormat;
  {
    std::lock_guard lock(fieldsMutex_);
    const char current = formatSettingsLog_.DecimalSeparator;
    if (separator != current) {
      // The pattern is searched with the old separator, so this must run before DecimalSeparator
      // is overwritten below.
      const std::size_t pos = MillisecondSeparatorPos(logTimeFormat_, current);
      if (pos != std::string::npos) {
        changedFormat = logTimeFormat_;
        changedFormat[pos] = separator;
      }
    }
    formatSettingsLog_.DecimalSeparator = separator;
    formatSettingsLog_.ThousandSeparator = OtherSeparator(separator);
  }
  WriteString("DecSepLog", std::string(1, separator));
  if (changedFormat.empty()) return false;
  // SetLogTimeFormat locks fieldsMutex_ itself, and std::mutex is not recursive, so the call has
  // to stay outside the block above.
  SetLogTimeFormat(changedFormat);
  return true;
}

std::string TZRVSettings::LogTimeFormat() const {
  return Guarded(fieldsMutex_, logTimeFormat_);
}

void TZRVSettings::SetLogTimeFormat(const std::string& format) {
  SetGuarded(fieldsMutex_, logTimeFormat_, format);
  WriteString("LogTimeFormat", format);
}

bool TZRVSettings::LogTimeSourceQMJ() const {
  return Guarded(fieldsMutex_, logTimeSourceQMJ_);
}

void TZRVSettings::SetLogTimeSourceQMJ(bool value) {
  SetGuarded(fieldsMutex_, logTimeSourceQMJ_, value);
  WriteBool("LogTimeSourceQMJ", value);
}

bool TZRVSettings::LogTimeZoneSystem() const {
  return Guarded(fieldsMutex_, logTimeZoneSystem_);
}

void TZRVSettings::SetLogTimeZoneSystem(bool value) {
  SetGuarded(fieldsMutex_, logTimeZoneSystem_, value);
  WriteBool("LogTimeZoneSystem", value);
}

int32_t TZRVSettings::TempUnit() const {
  return Guarded(fieldsMutex_, tempUnit_);
}

void TZRVSettings::SetTempUnit(int32_t value) {
  SetGuarded(fieldsMutex_, tempUnit_, value);
  WriteInteger("TempUnit", value);
}

std::string TZRVSettings::GetTempUnitText() const {
  // The literals are the UTF-8 degree sign and a letter, split because C and F are hex digits and
  // would otherwise be read as part of the escape. Any unit but 0 shows as F.
  return TempUnit() == 0 ? "\xC2\xB0"
                           "C"
                         : "\xC2\xB0"
                           "F";
}

bool TZRVSettings::GlobalNomFrequ() const {
  return Guarded(fieldsMutex_, globalNomFrequ_);
}

void TZRVSettings::SetGlobalNomFrequ(bool value) {
  SetGuarded(fieldsMutex_, globalNomFrequ_, value);
  WriteBool("GlobalNomFrequ", value);
}

double TZRVSettings::GetNomFreq(int index) const {
  if (index < 1 || index > kNomFreqCount) return 0.0;
  std::lock_guard lock(fieldsMutex_);
  return nomFreq_[static_cast<std::size_t>(index)];
}

// An index outside 1 to kNomFreqCount changes no value, but the current set is still saved. The
// lock ends before SaveNomFreqs, which takes it again.
void TZRVSettings::SetNomFreq(int index, double value) {
  if (index >= 1 && index <= kNomFreqCount) {
    std::lock_guard lock(fieldsMutex_);
    nomFreq_[static_cast<std::size_t>(index)] = value;
  }
  SaveNomFreqs();
}

// Works on a copy taken under one lock, so the six keys come from one consistent set. Each value
// is followed by "; ", the fourth included; ReadNomFreqs looks at the first four parts only.
void TZRVSettings::SaveNomFreqs() {
  std::array<double, kNomFreqCount + 1> values;
  TFormatSettings fs;
  {
    std::lock_guard lock(fieldsMutex_);
    values = nomFreq_;
    fs = formatSettingsWin_;
  }
  for (int k = 0; k < 6; ++k) {
    std::string text;
    for (int p = 1; p <= 4; ++p) {
      text += FormatFixed(values[static_cast<std::size_t>(k * 4 + p)], 22, 11, fs);
      text += "; ";
    }
    WriteString(kNomFreqKeys[k], text);
  }
}

uint8_t TZRVSettings::TestOptions() const {
  return Guarded(fieldsMutex_, testOptions_);
}

// Below version 7 the key is a boolean, given back as 2 or 1. From 7 on an integer is tried first
// and returned as it stands, then the words: "True" gives 2, "False" 1. Other text is replaced by
// the default, 2 in ProfiMode and 1 otherwise.
int32_t TZRVSettings::GetDebugLogMain() {
  const int32_t version = GetIniVersion();
  if (version < 7) return ReadBool("Debug_LogMain", ProfiMode()) ? 2 : 1;
  const int32_t def = ProfiMode() ? 2 : 1;
  int32_t mode = def;
  if (TryReadInteger("Debug_LogMain", def, mode)) return mode;
  // Written by a version that stored the switch as bool without noting its
  // format version: read it the old way.
  const std::string value = ReadString("Debug_LogMain", "");
  if (value == "True") return 2;
  if (value == "False") return 1;
  ReplaceBadValue("Debug_LogMain", "integer", std::to_string(def));
  return def;
}

void TZRVSettings::SetDebugLogMain(int32_t value) {
  WriteInteger("Debug_LogMain", value);
}

std::string TZRVSettings::GetDebugRootFolder() {
  // The name is joined without a slash, so baseDir_ has to end in one; GetLogRootFolder relies on
  // the same.
  return ReadString("DebugRootFolder", baseDir_ + "Debug/");
}

void TZRVSettings::SetDebugRootFolder(const std::string& folder) {
  WriteString("DebugRootFolder", folder);
}

std::string TZRVSettings::GetLogRootFolder() {
  return ReadString("LogRootFolder", baseDir_ + "Logs/");
}

void TZRVSettings::SetLogRootFolder(const std::string& folder) {
  WriteString("LogRootFolder", folder);
}

// Built on the first call and kept. If the constructor throws, the pointer stays null and the next
// call tries again.
std::shared_ptr<const TEMailServerLogin> TZRVSettings::GetEMailServerLogin() {
  std::lock_guard lock(loginMutex_);
  if (!mailServerLogin_) {
    try {
      mailServerLogin_ = std::make_shared<const TEMailServerLogin>(*this, kEMailPrefix);
    } catch (const std::exception&) {
      // No host configured (or a damaged key): no mail server.
    }
  }
  return mailServerLogin_;
}

// Passing null drops the kept login but writes nothing to the store, so the next
// GetEMailServerLogin tries to build one from the stored keys. Callers holding the previous login
// keep it alive through their own pointer.
void TZRVSettings::SetEMailServerLogin(std::shared_ptr<const TEMailServerLogin> login) {
  std::lock_guard lock(loginMutex_);
  mailServerLogin_ = std::move(login);
  if (mailServerLogin_) mailServerLogin_->SaveSettings(*this, kEMailPrefix);
}

// The copy made under the lock keeps the object alive for the caller even if SetZRVSettings
// replaces it meanwhile.
std::shared_ptr<TZRVSettings> GetZRVSettings() {
  std::lock_guard lock(g_globalMutex);
  return g_settings;
}

void SetZRVSettings(std::shared_ptr<TZRVSettings> settings) {
  std::lock_guard lock(g_globalMutex);
  g_settings = std::move(settings);
}

}  // namespace zrv
