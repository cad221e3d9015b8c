// The application settings file ZRV_App.ini beside the executable: the number
// and time formats of display and logs, temperature unit, global nominal
// frequencies, debug and log folders, the main debug log's mode and the
// mail-server login. Every other part of the program keeps its own keys in
// the same store under prefixes of its own.
//
// Changed on the main thread only; the formats and log-time settings are read
// on the report thread and by the multi-sampler, so they are guarded and
// handed out by copy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/App_Settings.h"
#include "foundation/EMailServerLogin.h"
#include "foundation/Format.h"

namespace zrv {

class TZRVSettings : public TAppSettings {
 public:
  static constexpr int kNomFreqCount = 24;
  static constexpr const char* kEMailPrefix = "eMail_Config_";

  // Loads the file when the name is not empty and reads the own keys (missing
  // ones are added with their defaults). Reads are lenient: a damaged value
  // takes its default and is told (own keys in LoadWarnings, later ones
  // through TakeBadValues), so a hand-edited file never stops the program.
  explicit TZRVSettings(const std::string& fileName);
  ~TZRVSettings() override = default;

  // The warnings of the constructor, for the program's log and message list
  // once they exist.
  std::vector<std::string> LoadWarnings() const;
  // The executable's folder with a trailing '/'.
  const std::string& BaseDir() const { return baseDir_; }

  TFormatSettings FormatSettingsWin() const;
  TFormatSettings FormatSettingsLog() const;
  // "." or ",": the other one becomes the thousands separator; others are ignored.
  void SetDecSepWin(char separator);
  // "." or ","; also changes the separator in front of the milliseconds
  // ("ZZZ") of the log time format and then returns true.
  bool SetDecSepLog(char separator);

  std::string LogTimeFormat() const;
  void SetLogTimeFormat(const std::string& format);
  bool LogTimeSourceQMJ() const;
  void SetLogTimeSourceQMJ(bool value);
  bool LogTimeZoneSystem() const;
  void SetLogTimeZoneSystem(bool value);

  int32_t TempUnit() const;
  void SetTempUnit(int32_t value);
  // "°C" for 0, else "°F".
  std::string GetTempUnitText() const;

  bool GlobalNomFrequ() const;
  void SetGlobalNomFrequ(bool value);
  // Index 1..24; 0 outside.
  double GetNomFreq(int index) const;
  // Stores the value for 1..24, then rewrites the six "NomFreq" keys.
  void SetNomFreq(int index, double value);
  void SaveNomFreqs();

  // Bit i set when character i+1 of "TestOptions" is "1".
  uint8_t TestOptions() const;

  // 0 no main debug log, 1 error-log mode, 2 full log.
  int32_t GetDebugLogMain();
  void SetDebugLogMain(int32_t value);
  std::string GetDebugRootFolder();
  void SetDebugRootFolder(const std::string& folder);
  std::string GetLogRootFolder();
  void SetLogRootFolder(const std::string& folder);

  // The login under "eMail_Config_", built on first use; none while the
  // settings hold no host.
  std::shared_ptr<const TEMailServerLogin> GetEMailServerLogin();
  // Replaces the login and saves it under "eMail_Config_".
  void SetEMailServerLogin(std::shared_ptr<const TEMailServerLogin> login);

 private:
  void ReadNomFreqs();

  const std::string baseDir_;
  mutable std::mutex fieldsMutex_;  // never held while calling into the store
  TFormatSettings formatSettingsWin_;
  TFormatSettings formatSettingsLog_;
  int32_t tempUnit_ = 0;
  std::string logTimeFormat_;
  bool logTimeSourceQMJ_ = false;
  bool logTimeZoneSystem_ = false;
  std::array<double, kNomFreqCount + 1> nomFreq_{};  // [0] unused
  bool globalNomFrequ_ = false;
  uint8_t testOptions_ = 0;
  std::vector<std::string> loadWarnings_;

  std::mutex loginMutex_;
  std::shared_ptr<const TEMailServerLogin> mailServerLogin_;
};

// The process's application settings, installed by the program body.
std::shared_ptr<TZRVSettings> GetZRVSettings();
void SetZRVSettings(std::shared_ptr<TZRVSettings> settings);

}  // namespace zrv
