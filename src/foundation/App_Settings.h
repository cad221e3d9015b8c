// Name=Value settings store: an ordered list of text lines kept in memory and
// saved to one text file. A typed read of a missing key appends Name=Default,
// so the file lists every key the program has asked for; a write that changes
// nothing does not touch the file.
//
// Thread safety: the store is changed on the main thread and read on the
// report thread and by the multi-sampler, so every operation takes the
// store's lock; values are handed out by copy. The file is written outside
// that lock (a separate save lock keeps saves in order), so readers are never
// held up by the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Format.h"

namespace zrv {

// A present integer, cardinal or float value that does not convert.
class ESettingsConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAppSettings {
 public:
  TAppSettings();
  virtual ~TAppSettings() = default;
  TAppSettings(const TAppSettings&) = delete;
  TAppSettings& operator=(const TAppSettings&) = delete;

  // Replaces the list with the file's lines (CR LF, LF and CR end a line);
  // creates the file empty when it does not exist. A file that cannot be
  // created or read leaves the list as it was.
  virtual void LoadFromFile(const std::string& fileName);
  void SaveAs(const std::string& fileName);
  // Writes "INI_Version" and then the whole list through a temporary file and
  // a rename, so the file on disk is always either the old or the new one.
  // Does nothing inside an update bracket. False when writing failed (the
  // failure is logged to the store's logger). A new file is made 0600; an
  // existing one keeps its mode, except that a file others may read loses
  // their access when the list holds a secret (see AddSecretKey), said once
  // in the store's log.
  bool Save();
  // A key whose non-empty value is a secret (a password, even enciphered).
  void AddSecretKey(const std::string& name);

  void SetAutoSaveSettings(bool value);
  bool AutoSaveSettings() const { return autoSave_.load(); }
  void BeginUpdate();
  // Leaving the outermost bracket saves when auto-save is on, also when
  // nothing changed.
  void EndUpdate();
  int32_t UpdateCount() const;

  std::string ReadString(const std::string& name, const std::string& def);
  int32_t ReadInteger(const std::string& name, int32_t def);
  uint32_t ReadCardinal(const std::string& name, uint32_t def);
  bool ReadBool(const std::string& name, bool def);
  bool GetBool(const std::string& name, bool def) { return ReadBool(name, def); }
  // A present but empty value reads as the default.
  char ReadChar(const std::string& name, char def);
  // "." or "," are both taken as the decimal separator; an empty value is NaN.
  double ReadFloat(const std::string& name, double def);

  void WriteString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, int32_t value);
  void WriteCardinal(const std::string& name, uint32_t value);
  void WriteBool(const std::string& name, bool value);
  void WriteFloat(const std::string& name, double value);

  // Prefixes compare with letter case; an empty prefix matches nothing.
  void DeleteKeysWithPrefix(const std::string& prefix);
  // Deletes the key name exactly (not "name1", "name10", ...).
  void DeleteKey(const std::string& name);
  bool HasKeyWithPrefix(const std::string& prefix) const;

  int32_t GetIniVersion();
  void RaiseIniVersion(int32_t version);
  int32_t IniVersion() const;

  // Copies of the lines and plain list access.
  std::vector<std::string> Lines() const;
  std::size_t Count() const;
  void Clear();
  bool HasKey(const std::string& name) const;

  std::string FileName() const;
  bool FileIsNew() const;
  bool ProfiMode() const { return profiMode_.load(); }
  void SetProfiMode(bool value) { profiMode_.store(value); }
  TFormatSettings FormatSettings() const;
  void SetFormatSettings(const TFormatSettings& fs);

  // Logger that receives failed loads and saves; none (-1) until the program
  // has created its debug logger.
  // A note made before the logger existed goes to it now.
  void SetLogId(int32_t id);
  int32_t LogId() const { return logId_.load(); }
  // Where the operator hears what the store changed on its own (a file made
  // private): the handler gets each note's text on the thread that saved,
  // with no lock of the store held; the notes made before it was set (the
  // first save comes before any window) go to it at once. Also without a
  // handler a note reaches the log, whose file may not be kept.
  using TNoteHandler = std::function<void(const std::string& text)>;
  void SetNoteHandler(TNoteHandler handler);

 private:
  // All *Locked helpers expect mutex_ to be held.
  int FindLocked(const std::string& name) const;
  bool FindValueLocked(const std::string& name, std::string& value) const;
  // Sets the line of name to value; true when the text changed.
  bool SetValueLocked(const std::string& name, const std::string& value);
  std::string ReadStringLocked(const std::string& name, const std::string& def);
  void SaveIfAutoLocked(std::unique_lock<std::mutex>& lock);
  bool HoldsSecretLocked() const;
  bool WriteFile(const std::string& fileName, const std::vector<std::string>& lines, bool holdsSecret);
  // Logs "where: text" now, or when the logger is set, and tells the text to
  // the note handler now, or when it is set.
  void Note(const std::string& where, const std::string& text);

  mutable std::mutex mutex_;
  std::mutex saveMutex_;  // taken before mutex_, never while holding it
  std::vector<std::string> lines_;
  std::atomic<bool> autoSave_{false};
  bool fileIsNew_ = false;
  std::string fileName_;
  std::atomic<bool> profiMode_{false};
  int32_t updateCount_ = 0;
  int32_t iniVersion_ = 0;
  TFormatSettings formatSettings_;
  std::atomic<int32_t> logId_{-1};
  std::vector<std::string> secretKeys_;
  std::mutex noteMutex_;
  std::vector<std::string> pendingNotes_;  // warnings waiting for the logger
  TNoteHandler noteHandler_;
  std::vector<std::string> unheardNotes_;  // notes waiting for the handler
};

// RAII form of BeginUpdate/EndUpdate: the bracket is closed on every way out.
class TAppSettingsUpdate {
 public:
  explicit TAppSettingsUpdate(TAppSettings& settings) : settings_(settings) { settings_.BeginUpdate(); }
  ~TAppSettingsUpdate() { settings_.EndUpdate(); }
  TAppSettingsUpdate(const TAppSettingsUpdate&) = delete;
  TAppSettingsUpdate& operator=(const TAppSettingsUpdate&) = delete;

 private:
  TAppSettings& settings_;
};

}  // namespace zrv
