// The logger object behind the numbered log routines of LogUnit.h. Only
// LogUnit.cpp uses it; it lives apart to keep the files small.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/LogUnit.h"

namespace zrv {

// A line kept by a burst: its text and the local time it was logged at.
struct TKeptLine {
  std::string Text;
  double Time = 0;
};

// The free-space probe currently installed (SetLogDiskFreePercentFunc).
double LogDiskFreePercent(const std::string& path);

// The files loggers hold open, which the folder bound never removes, and the
// names loggers that begin new files were given (empty for others), whose
// rotated files the bound may remove (LogFolderCap.cpp). A logger registers
// a name before it creates the file (the bound may be scanning the folder
// meanwhile) and closes it also when the open failed.
void LogFileOpening(const std::string& fileName, const std::string& givenName);
void LogFileClosed(const std::string& fileName);
// A logger finished a file: when its folder is the capped one, the bound's
// worker removes the oldest finished files there until the folder fits its
// cap. Called with no logger lock held; never waits for the removal.
void LogFileFinished(const std::string& fileName);

// One logger: one open file at a time, its limits and its ring of the last
// lines. All state is guarded by mutex_; the *Locked members expect it held.
// Rotation runs inside a write and calls SetFileLocked directly, so the lock
// is never taken twice.
class TLogger {
 public:
  explicit TLogger(int32_t id);
  ~TLogger();
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  void Line(const std::string& text, bool isError);
  // One entry of several lines: the first as Line writes it, the others
  // below it in the text column.
  void Entry(const std::vector<std::string>& lines, bool isError);
  // Info lines of one thread, each at its own time, in as few writes as the
  // limit check allows.
  void Lines(const std::vector<TKeptLine>& lines);
  void Write(const std::string& text);
  void NewLine();
  void DumpRing();
  // Applies the folder bound after a file was finished; call with the lock
  // released (the bound may tell its handler, which may log).
  void ReportFinished() {
    if (!hasFinished_.load(std::memory_order_acquire)) return;
    std::string finished;
    {
      std::lock_guard lock(mutex_);
      finished.swap(finished_);
      hasFinished_.store(false, std::memory_order_release);
    }
    if (!finished.empty()) LogFileFinished(finished);
  }
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }
  bool Active() const { return IsOpen() || exceptionLog_.load(std::memory_order_acquire); }

  std::string FileName() {
    std::lock_guard lock(mutex_);
    return fileName_;
  }
  std::string LastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
  }
  std::optional<std::vector<std::string>> Header() {
    std::lock_guard lock(mutex_);
    return header_;
  }
  void SetHeader(std::optional<std::vector<std::string>> header) {
    std::lock_guard lock(mutex_);
    header_ = std::move(header);
  }
  void SetFile(const std::string& name, bool errorLog) {
    std::lock_guard lock(mutex_);
    if (!name.empty()) errorLog_ = errorLog;
    SetFileLocked(name);
  }
  void SetLimit(TLogLimitType type, uint32_t size);
  void SetExceptionLog(bool enabled) { exceptionLog_.store(enabled, std::memory_order_release); }
  void SetExceptionFolder(const std::string& folder);

 private:
  // Keeps the limit check from running while the opening or closing lines are
  // written: those lines must never start a new file.
  class NoLimitCheck {
   public:
    explicit NoLimitCheck(TLogger& l) : l_(l), saved_(l.inLimitCheck_) { l_.inLimitCheck_ = true; }
    ~NoLimitCheck() { l_.inLimitCheck_ = saved_; }

   private:
    TLogger& l_;
    bool saved_;
  };

  std::string FormatLine(const std::string& text, bool lineEnd);
  std::string FormatLineAt(const std::string& text, double localTime, bool lineEnd);
  void WriteRaw(const std::string& bytes);
  void WriteLine(const std::string& text) { WriteRaw(FormatLine(text, true)); }
  void PutRing(std::string line);
  void SetFileLocked(const std::string& name);
  bool OpenLocked();
  bool FailOpen(std::string error);
  void CloseLocked();
  void CloseFd();
  void LimitCheck();
  std::string NextFileName(bool rotating) const;

  const int32_t id_;
  std::mutex mutex_;
  std::atomic<bool> open_{false};
  std::atomic<bool> exceptionLog_{false};
  std::atomic<bool> hasFinished_{false};
  std::string finished_;  // the last file closed, for ReportFinished

  int fd_ = -1;
  uint64_t pos_ = 0;  // write position in the file
  bool lineEnded_ = false;
  bool inLimitCheck_ = false;
  bool rotating_ = false;
  std::string baseFileName_;
  std::string fileName_;
  bool headerOnly_ = false;
  uint64_t lastThreadId_ = 0;
  int64_t lastTimeMs_ = INT64_MIN;  // none yet
  bool atLineStart_ = false;        // so the first line is preceded by an empty line
  int64_t openMonoUs_ = 0;
  bool errorLog_ = false;
  std::string lastError_;
  bool errorOccurred_ = false;
  std::string previousFileName_;
  bool previousErrorOccurred_ = false;
  std::optional<std::vector<std::string>> header_;
  uint32_t sizeLimit_ = 0;
  TLogLimitType limitType_ = TLogLimitType::logUnlimited;
  bool reopenPending_ = false;
  std::vector<std::string> ring_;
  int ringIndex_ = 0;
  bool ringWrapped_ = false;
  std::string exceptionFolder_;
};

}  // namespace zrv
