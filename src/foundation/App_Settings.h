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

  // A present value that does not convert (an integer that is no number,
  // leaves its range or is empty; a float that is no number) throws
  // ESettingsConvertError, unless the store reads leniently (below).
  std::string ReadString(const std::string& name, const std::string& def);
  int32_t ReadInteger(const std::string& name, int32_t def);
  uint32_t ReadCardinal(const std::string& name, uint32_t def);
  bool ReadBool(const std::string& name, bool def);
  bool GetBool(const std::string& name, bool def) { return ReadBool(name, def); }
  // A present but empty value reads as the default.
  char ReadChar(const std::string& name, char def);
  // "." or "," are both taken as the decimal separator; an empty value is NaN.
  double ReadFloat(const std::string& name, double def);

  // Lenient reads, for the files an operator may have edited by hand: a
  // present value a typed reader cannot take (as above, and a bool other
  // than "True" or "False") reads as the default, its line takes the
  // default (so the next save mends the file and the key is told only
  // once), and a text telling the key, the value and the default waits in
  // TakeBadValues. Off by default: the conversion error is thrown.
  void SetLenientReads(bool on) { lenient_.store(on); }
  bool LenientReads() const { return lenient_.load(); }
  // The texts of the values taken as defaults since the last call, oldest
  // first; a flood ends in one text that counts the rest.
  std::vector<std::string> TakeBadValues();
  // Called (outside the store's lock, on the reading thread) whenever a text
  // is added to TakeBadValues; empty: nobody is told.
  void SetBadValueNotify(std::function<void()> notify);
  // For owners that read a key their own way (an older format): the integer
  // of a present value that converts, or def for a missing key (which is
  // added); false, and value unchanged, for a present value that does not
  // convert. Never throws, tells nothing.
  bool TryReadInteger(const std::string& name, int32_t def, int32_t& value);
  // Sets the value of name to def and tells it as a lenient read would
  // (kind: "integer", "float", "bool"), whatever the mode.
  void ReplaceBadValue(const std::string& name, const std::string& kind, const std::string& def);

  // One past the highest number n of the keys head + n (followed by "_" or
  // ending there), less first: the count of a list numbered from first;
  // 0 when none is stored.
  int32_t StoredCount(const std::string& head, int32_t first) const;
  // The count key of a numbered list (head + n, from first) for restoring
  // it: a count above what is stored is cut to it (a damaged count must
  // not walk billions of empty numbers), and one that cannot be read, or
  // below none (the value for "nothing stored"), is what the keys give
  // (none when there are none; told as a lenient read when unreadable).
  int32_t ReadCount(const std::string& key, const std::string& head, int32_t first, int32_t none);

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
  // A present value that does not convert: throws, or (lenient, or always)
  // sets the line to def and queues its text; the caller then returns the
  // default and, outside the lock, calls NotifyBadValue.
  void BadValueLocked(const std::string& name, const std::string& value, const std::string& kind,
                      const std::string& def, bool always = false);
  // Calls the notify callback when a text waits that it has not heard of.
  void NotifyBadValue();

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
  std::atomic<bool> lenient_{false};
  std::vector<std::string> badValues_;  // under mutex_
  std::size_t badValuesDropped_ = 0;    // beyond the bound, under mutex_
  bool badValueNotifyDue_ = false;      // under mutex_
  std::mutex notifyMutex_;              // never taken with mutex_ held
  std::function<void()> badValueNotify_;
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
