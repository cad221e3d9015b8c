/*
 * Collects incoming lines in memory, writes them out as minute files and joins those into hour
 * files. AddData drives this: a line that finds its minute over triggers SaveToFile, and
 * StartMinute then opens the next minute and, on a change of hour, has CloseHour build the hour
 * file from hourList_. No timer is involved, so files are closed when a line arrives. The store
 * must be enabled first, since AddData drops lines until then. A failed write leaves the lines or
 * the file list in place for another attempt.
 */
#include "transport_net/StoreData.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "foundation/CdcBlockHeader.h"
#include "foundation/FileWrite.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_net/StoreDataTime.h"

namespace zrv {

namespace {

// A reader sees the old file or the whole new one; the temporary file's
// name cannot be guessed, so a link planted in the store is not followed.
std::string WriteFileReplacing(const std::string& name, const std::string& bytes) {
  return ReplaceFileContent(name, bytes, 0644, false);
}

}  // namespace

std::string DefaultStoreRoot() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/Tavro";
}

TStoreDataClass::TStoreDataClass(int32_t logId, std::string root, TStoreErrorCallback onError)
    : logId_(logId), loader_(logId) {
  // Set before CheckExclusive, which already reports through the callback, both directly and
  // through the loader.
  SetOnError(std::move(onError));
  if (root.empty() || (root.back() != '/' && root.back() != '\\')) root += '/';
  root_ = std::move(root);
  lockFileName_ = root_ + std::string(kStoreLockFile);
  LogInfo(logId_, "### Store.RootPath=" + root_);
  // Checked before ReadState, so the state under a root held by another program is not read. A
  // throw here also skips the destructor, leaving the other program's lock file alone.
  const std::string error = CheckExclusive();
  if (!error.empty()) throw EStoreDataInUse(error);
  currentFolder_ = root_ + std::string(kStoreCurrentFolder) + "/";
  archiveFolder_ = root_ + std::string(kStoreArchiveFolder) + "/";
  ReadState();
}

TStoreDataClass::~TStoreDataClass() {
  // An exception leaving a destructor would end the program, so it is logged instead. The lock is
  // released after the state is saved, so the next owner does not start on a half-written state.
  try {
    SaveState();
  } catch (const std::exception& e) {
    LogException(logId_, "### Store.SaveState failed", e);
  }
  UnLockExclusive();
}

void TStoreDataClass::SetOnError(TStoreErrorCallback callback) {
  onError_ = callback;
  loader_.SetOnError(std::move(callback));
}

void TStoreDataClass::Error(const std::string& text, const std::string& reason) const {
  if (onError_) {
    onError_(reason.empty() ? text : text + "\r\n" + reason);
  } else if (reason.empty()) {
    LogError(logId_, "### Store" + text);
  } else {
    LogErrorLines(logId_, {"### Store" + text, reason});  // the reason on a line of its own
  }
}

std::string TStoreDataClass::CheckExclusive() {
  std::error_code ec;
  if (!std::filesystem::exists(lockFileName_, ec)) return {};
  std::string content;
  // The result is not tested: an unreadable lock file leaves content empty, which does not match
  // this executable's path, so the root counts as taken.
  loader_.ReadWholeFile(lockFileName_, content);
  if (content == GetExeFileName()) {
    Error(".CheckExclusive: Delete own old exclusive file " + content);
    std::filesystem::remove(lockFileName_, ec);
    return {};
  }
  const std::string error = "Storage Root Directory " + root_ + " is already used by " + content;
  Error("." + error);
  return error;
}

void TStoreDataClass::LockExclusive() {
  const std::string failure = WriteFileReplacing(lockFileName_, GetExeFileName());
  if (!failure.empty()) {
    Error(".LockExclusive: Can't create " + lockFileName_ + ": " + failure);
    return;
  }
  LogInfo(logId_, "### Store.LockExclusive File created: " + lockFileName_);
  locked_ = true;
}

void TStoreDataClass::UnLockExclusive() {
  // Without a lock file written by this object there is nothing to delete.
  if (!locked_) return;
  std::error_code ec;
  std::filesystem::remove(lockFileName_, ec);
  LogInfo(logId_, "### Store.UnLockExclusive File deleted: " + lockFileName_);
  locked_ = false;
}

void TStoreDataClass::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  if (!value) {
    // Disabling leaves waiting lines, the open minute and the hour's file list in memory, and they
    // carry on after the next enabling.
    needsInit_ = true;
    return;
  }
  std::error_code ec;
  for (const auto& [folder, text] : {std::pair{archiveFolder_, "### Store.Archivepath created: "},
                                     std::pair{currentFolder_, "### Store.Currentpath created: "}}) {
    if (std::filesystem::is_directory(folder, ec)) continue;
    if (std::filesystem::create_directories(folder, ec)) {
      LogInfo(logId_, text + folder);
    } else {
      Error(".SetEnabled: Can't create " + folder + ": " + ec.message());
    }
  }
  LockExclusive();
  needsInit_ = false;
}

std::string TStoreDataClass::ArchiveFileName(double time) const {
  // Rounding to the hour gives every time within it the same file: 14:37:12 leads to a name ending
  // in "_140000.dat".
  return archiveFolder_ + DateTimeToArchiveTimeStr(StoreHourStart(time)) + std::string(kStoreFileExtension);
}

std::string TStoreDataClass::CurrentFileName(double time) const {
  // The time is not rounded here, so callers pass a minute start.
  return currentFolder_ + DateTimeToArchiveTimeStr(time) + std::string(kStoreFileExtension);
}

bool TStoreDataClass::ArchiveExists(double time) const {
  std::error_code ec;
  return std::filesystem::is_regular_file(ArchiveFileName(time), ec);
}

void TStoreDataClass::AddData(const std::string& line) {
  if (!enabled_ || line.empty()) return;
  if (line.size() > kStoreMaxLineLength) {
    ++skippedLines_;
    Error(".AddData: line of " + std::to_string(line.size()) + " bytes left out, longer than 255 (" +
          std::to_string(skippedLines_) + " so far)");
    return;
  }
  // Must run before currentFileName_ is tested: a restored name skips StartMinute, and with
  // currentStart_ still 0 the minute would look long over and be saved at once.
  if (pendingStart_ != 0) SettleRestored();
  const double now = NowUTC();
  if (currentFileName_.empty()) StartMinute(now);
  lines_.push_back(line);
  // The line that first finds the minute over still belongs to it.
  if (StoreMs(currentStart_) + kStoreMinuteMs > StoreMs(now)) return;
  // With a minute begun at 10:05:00, a line at 10:05:59 has already returned, while one at
  // 10:06:00 gets here. If the next line comes only at 10:09:10, it still goes into the 10:05
  // file, and the new minute starts at 10:09:00.
  if (!SaveToFile(lines_, currentFileName_, currentStamp_)) return;  // the lines wait for the next try
  lines_.clear();
  // Listed before StartMinute runs, because that call may close the hour and this minute belongs
  // in it.
  hourList_.push_back(currentFileName_);
  currentFileName_.clear();
  StartMinute(now);
}

void TStoreDataClass::SettleRestored() {
  // ReadState kept the restored minute's lines and name (when it was still
  // the current minute) and the hour's minute files; go on with them.
  if (!currentFileName_.empty()) currentStart_ = pendingStart_;
  pendingStart_ = 0;
}

void TStoreDataClass::StartMinute(double now) {
  currentStart_ = StoreMinuteStart(now);
  currentFileName_ = CurrentFileName(currentStart_);
  // The unrounded time becomes the start time of the minute's record, while the file name uses the
  // rounded one.
  currentStamp_ = now;
  // Any change of hour closes the hour file, also when minutes without
  // data skipped its minute 0.
  if (!archiveFileName_.empty() && StoreMs(StoreHourStart(currentStart_)) != StoreMs(archiveHourStart_)) {
    CloseHour();
  }
  // After a failed CloseHour the old name is still set, so this is skipped and the next
  // StartMinute tries the old hour again.
  if (archiveFileName_.empty()) {
    archiveFileName_ = ArchiveFileName(currentStart_);
    archiveHourStart_ = StoreHourStart(currentStart_);
    archiveStamp_ = now;
  }
}

void TStoreDataClass::CloseHour() {
  // An hour without minute files writes nothing and just gives up its name.
  if (!hourList_.empty() && !SaveArchive(hourList_, archiveFileName_, true)) return;  // retried next minute
  hourList_.clear();
  archiveFileName_.clear();
}

bool TStoreDataClass::SaveToFile(const std::vector<std::string>& lines, const std::string& fileName,
                                 double startTime) {
  LogInfo(logId_, "### Store.SaveToFile: " + fileName);
  TStoreDataRecord record;
  record.StartTime = startTime;
  record.EndTime = NowUTC();
  for (const std::string& line : lines) AppendStoreLine(record.Data, line);
  const std::string failure = WriteFileReplacing(fileName, EncodeStoreRecord(record));
  if (failure.empty()) return true;
  Error(" Error on saving current file: " + fileName, failure);
  return false;
}

bool TStoreDataClass::SaveArchive(const std::vector<std::string>& fileList, const std::string& hourFileName,
                                  bool deleteSources) {
  LogInfo(logId_, "### Store.SaveArchive: " + hourFileName);
  std::string hour;
  // Points into fileList, which must stay unchanged until the deletions are done; CloseHour clears
  // its list after the call.
  std::vector<const std::string*> joined;
  for (const std::string& name : fileList) {
    std::string content;
    if (!loader_.ReadWholeFile(name, content)) {
      Error(".SaveArchive: Can't read file: " + name);
      continue;
    }
    // Records carry their own length, so joining whole files yields a valid run of records without
    // further framing.
    hour += content;
    // Unreadable files are not noted here, so they are left on disk when the sources are deleted.
    joined.push_back(&name);
  }
  const std::string failure = WriteFileReplacing(hourFileName, hour);
  if (!failure.empty()) {
    Error(" Error on saving archive file: " + hourFileName, failure);
    return false;
  }
  if (deleteSources) {
    // Only now that the hour file stands: a failure before keeps every minute.
    for (const std::string* name : joined) {
      std::error_code ec;
      std::filesystem::remove(*name, ec);
      LogInfo(logId_, "### SaveArchive: File deleted: " + *name);
    }
  }
  return true;
}

}  // namespace zrv
