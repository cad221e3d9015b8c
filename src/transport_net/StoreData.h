// Data store of the own TCP server: every raw report the server is handed
// is kept on disk so that other instances can fetch a past hour later.
//
// Layout under the root R (always ending with "/"):
//   R + "MeasuringData_Current/"   one minute file per minute, "YYYYMMDD_hhnnss.dat" (UTC start)
//   R + "MeasuringData_Archive/"   one hour file per hour, the concatenated minute files
//   R + "MeasuringData_Current/StoreData.ini"   state kept across restarts
//   R + "Measuring Data Write Access is exclusive"   lock file: the owning executable's path
// Files are runs of records (StoreDataRecord.h); each record holds the
// lines of one save, each framed by a length byte.
//
// Threads: the store has no lock. AddData, SetEnabled and destruction come
// from one thread (the source's report delivery); other threads only read
// completed hour files (ArchiveExists, ArchiveFileName, the loader), which
// are written to a temporary file and renamed, so they never see half a
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport_net/StoreDataRecord.h"

namespace zrv {

// The root is held by another program.
class EStoreDataInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kStoreCurrentFolder = "MeasuringData_Current";
inline constexpr std::string_view kStoreArchiveFolder = "MeasuringData_Archive";
inline constexpr std::string_view kStoreStateFile = "StoreData.ini";
inline constexpr std::string_view kStoreLockFile = "Measuring Data Write Access is exclusive";

// HOME + "/Tavro" (the TCP server appends its port).
std::string DefaultStoreRoot();

class TStoreDataClass {
 public:
  // Claims root (raises EStoreDataInUse with "Storage Root Directory " + R +
  // " is already used by " + the other program's path when its lock file
  // names another executable) and restores the state of an earlier run.
  // onError (see SetOnError) already receives the errors of construction.
  TStoreDataClass(int32_t logId, std::string root, TStoreErrorCallback onError = {});
  // Saves the state (waiting lines are written) and releases the lock.
  ~TStoreDataClass();
  TStoreDataClass(const TStoreDataClass&) = delete;
  TStoreDataClass& operator=(const TStoreDataClass&) = delete;

  // Errors go to the callback when one is set, else to the error log line
  // "### Store" + text. Also used by the loader.
  void SetOnError(TStoreErrorCallback callback);

  // Enabling creates missing folders and the lock file; disabling keeps
  // the lock file.
  void SetEnabled(bool value);
  bool Enabled() const { return enabled_; }
  bool NeedsInit() const { return needsInit_; }

  // Stores one raw report (its bytes; the store frames it with a length
  // byte). Ignored while disabled and for an empty line. A line longer than
  // 255 bytes cannot be framed: it is left out with an error and counted.
  void AddData(const std::string& line);
  // Lines left out for their length since construction.
  size_t SkippedLines() const { return skippedLines_; }

  // True when the hour file of the (UTC) time exists.
  bool ArchiveExists(double time) const;
  // The hour file of the hour that holds time.
  std::string ArchiveFileName(double time) const;
  // The minute file of a minute start.
  std::string CurrentFileName(double time) const;

  // One record with the lines, start = startTime, end = now, written to a
  // temporary file and renamed over fileName. False (and an error) on failure.
  bool SaveToFile(const std::vector<std::string>& lines, const std::string& fileName, double startTime);
  // The contents of the files in order, as the hour file, written to a
  // temporary file and renamed; unreadable files are reported and left
  // out. deleteSources deletes the files after the hour file stands.
  bool SaveArchive(const std::vector<std::string>& fileList, const std::string& hourFileName,
                   bool deleteSources);

  const TStoreDataLoader& Loader() const { return loader_; }
  const std::string& Root() const { return root_; }
  const std::string& CurrentFolder() const { return currentFolder_; }
  const std::string& ArchiveFolder() const { return archiveFolder_; }
  bool Locked() const { return locked_; }

 private:
  // text, and the reason on a line of its own when there is one.
  void Error(const std::string& text, const std::string& reason = {}) const;
  // Empty when the root is free (an old lock file of this executable is
  // deleted), else why not.
  std::string CheckExclusive();
  void LockExclusive();
  void UnLockExclusive();
  void ReadState();
  void SaveState();
  // Carries a restored minute and hour on with the first line after a restart.
  void SettleRestored();
  // Starts the minute that holds now; an hour file of another hour is
  // closed first.
  void StartMinute(double now);
  void CloseHour();

  const int32_t logId_;
  std::string root_;
  std::string currentFolder_;
  std::string archiveFolder_;
  std::string lockFileName_;
  TStoreErrorCallback onError_;
  TStoreDataLoader loader_;

  std::vector<std::string> hourList_;  // minute files of the current hour
  std::vector<std::string> lines_;     // lines of the current minute
  std::string archiveFileName_;        // current hour file; empty: none
  double archiveHourStart_ = 0;
  std::string currentFileName_;  // current minute file; empty: none
  double currentStart_ = 0;      // current minute start
  double pendingStart_ = 0;      // restored minute start, until the first AddData
  double archiveStamp_ = 0;      // when the hour file was started
  double currentStamp_ = 0;      // when the minute file was started
  bool needsInit_ = true;
  bool enabled_ = false;
  bool locked_ = false;
  size_t skippedLines_ = 0;
};

}  // namespace zrv
