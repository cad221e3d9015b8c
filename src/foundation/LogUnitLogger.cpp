#include "foundation/LogUnitLogger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <iterator>

#include "foundation/App_CommonTypes.h"
#include "foundation/Clock.h"
#include "foundation/FileWrite.h"
#include "foundation/Format.h"
#include "foundation/LogText.h"

namespace zrv {
namespace {

constexpr uint32_t kDefaultSizeLimit = 20971520;  // 20 MiB
constexpr double kMinFreeDiskPercent = 10.0;
constexpr int64_t kErrorLogPeriodUs = 30LL * 60 * 1'000'000;  // half an hour
constexpr int kRingSize = 1000;
constexpr size_t kThreadColumn = 13;
constexpr size_t kTextColumn = 30;
constexpr int64_t kNoTime = INT64_MIN;
constexpr const char* kCrLf = "\r\n";

const std::string& Stars() {
  static const std::string stars(57, '*');
  return stars;
}

uint64_t CurrentThreadId() {
  thread_local const uint64_t id = static_cast<uint64_t>(::gettid());
  return id;
}

std::string LimitTypeText(TLogLimitType type) {
  switch (type) {
    case TLogLimitType::logUnlimited:
      return "logUnlimited";
    case TLogLimitType::logOverwrite:
      return "logOverwrite";
    case TLogLimitType::logCreateNew:
      return "logCreateNew";
  }
  return std::to_string(static_cast<int>(type));
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& name) {
  return ::unlink(name.c_str()) == 0;
}

bool CreateEmptyFile(const std::string& name) {
  const int fd = CreateNewFile(name, 0644);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

// Position of the extension's dot in the name part of path, or npos.
size_t ExtensionPos(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

std::string InsertBeforeExtension(const std::string& path, const std::string& text) {
  size_t dot = ExtensionPos(path);
  if (dot == std::string::npos) return path + text;
  return path.substr(0, dot) + text + path.substr(dot);
}

// Foreign text in a line is escaped (LogText.h); ordinary text passes
// unchanged and uncopied.
const std::string& LogSafe(const std::string& text, std::string& escaped) {
  if (LogTextIsSafe(text)) return text;
  escaped.clear();
  AppendLogSafe(escaped, text);
  return escaped;
}

std::string NowText() {
  return DateTimeToStr(GetClock().LocalNow());
}

}  // namespace

TLogger::TLogger(int32_t id) : id_(id), ring_(kRingSize) {}

TLogger::~TLogger() {
  Line("TLogger.Destroy(" + std::to_string(id_) + ")", false);
  std::lock_guard lock(mutex_);
  SetFileLocked("");
}

std::string TLogger::FormatLine(const std::string& text, bool lineEnd) {
  return FormatLineAt(text, GetClock().LocalNow(), lineEnd);
}

std::string TLogger::FormatLineAt(const std::string& rawText, double now, bool lineEnd) {
  std::string escaped;
  const std::string& text = LogSafe(rawText, escaped);
  std::string line(kTextColumn + text.size() + (lineEnd ? 2 : 0), ' ');
  const int64_t ms = std::llround(now * 86400000.0);
  if (ms != lastTimeMs_) {
    std::string time = FormatDateTime("hh:nn:ss.zzz", now);
    line.replace(0, std::min<size_t>(time.size(), 12), time, 0, 12);
    lastTimeMs_ = ms;
  }
  const uint64_t tid = CurrentThreadId();
  if (tid != lastThreadId_) {
    fmt::format_to(line.begin() + kThreadColumn, "{:016X}", tid);
    lastThreadId_ = tid;
  }
  line.replace(kTextColumn, text.size(), text);
  if (lineEnd) line.replace(kTextColumn + text.size(), 2, kCrLf);
  lineEnded_ = lineEnd;
  return line;
}

void TLogger::WriteRaw(const std::string& bytes) {
  if (fd_ < 0) return;
  if (!WriteAll(fd_, bytes)) {
    // A full or failing disk ends the file; the reason stays for the
    // program to report, and the file counts as one with an error.
    const int err = errno;
    lastError_ = "Log file write failed (" + std::error_code(err, std::generic_category()).message() +
                 "), Logfile closed: " + fileName_;
    errorOccurred_ = true;
    reopenPending_ = true;  // the same name may be set again once there is room
    CloseFd();
    return;
  }
  pos_ += bytes.size();
  headerOnly_ = false;
  if (lineEnded_) LimitCheck();
}

void TLogger::PutRing(std::string line) {
  ring_[ringIndex_] = std::move(line);
  if (++ringIndex_ >= kRingSize) {
    ringIndex_ = 0;
    ringWrapped_ = true;
  }
}

void TLogger::Line(const std::string& text, bool isError) {
  if (!Active()) return;
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    if (isError) errorOccurred_ = true;
    if (!atLineStart_) WriteRaw(kCrLf);
    WriteLine(text);
    atLineStart_ = true;
  } else if (exceptionLog_.load(std::memory_order_relaxed)) {
    PutRing(FormatLine(text, false));
  }
}

void TLogger::Entry(const std::vector<std::string>& lines, bool isError) {
  if (lines.empty() || !Active()) return;
  std::lock_guard lock(mutex_);
  // The entry's own line breaks: each further line stands in the text column
  // under the first, its parts escaped like any line's.
  std::string entry;
  std::string escaped;
  for (std::size_t i = 1; i < lines.size(); ++i)
    (entry += kCrLf).append(kTextColumn, ' ') += LogSafe(lines[i], escaped);
  if (fd_ >= 0) {
    if (isError) errorOccurred_ = true;
    if (!atLineStart_) WriteRaw(kCrLf);
    std::string first = FormatLine(lines.front(), false);
    lineEnded_ = true;
    WriteRaw(first + entry + kCrLf);
    atLineStart_ = true;
  } else if (exceptionLog_.load(std::memory_order_relaxed)) {
    PutRing(FormatLine(lines.front(), false) + entry);
  }
}

void TLogger::Lines(const std::vector<TKeptLine>& lines) {
  if (lines.empty() || !Active()) return;
  std::lock_guard lock(mutex_);
  std::string chunk;
  const auto writeChunk = [&] {
    if (chunk.empty()) return;
    lineEnded_ = true;
    WriteRaw(chunk);
    chunk.clear();
  };
  for (const TKeptLine& l : lines) {
    if (fd_ < 0) {  // never open, or closed by a failed write
      if (exceptionLog_.load(std::memory_order_relaxed)) PutRing(FormatLineAt(l.Text, l.Time, false));
      continue;
    }
    if (!atLineStart_) chunk += kCrLf;
    chunk += FormatLineAt(l.Text, l.Time, true);
    atLineStart_ = true;
    // The limit check follows every line: the line that reaches the size
    // limit ends the write, so the next file begins where it would have.
    if (limitType_ != TLogLimitType::logUnlimited && pos_ + chunk.size() >= sizeLimit_) writeChunk();
  }
  writeChunk();
}

void TLogger::Write(const std::string& text) {
  if (!IsOpen()) return;
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  std::string escaped;
  WriteRaw(atLineStart_ ? FormatLine(text, false) : LogSafe(text, escaped));
  atLineStart_ = false;
}

void TLogger::NewLine() {
  if (!IsOpen()) return;
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || atLineStart_) return;
  WriteRaw(kCrLf);
  atLineStart_ = true;
}

void TLogger::DumpRing() {
  std::vector<std::string> lines;
  std::string folder;
  {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0 || !exceptionLog_.load(std::memory_order_relaxed)) return;
    if (ringWrapped_) {
      lines.assign(ring_.begin() + ringIndex_, ring_.end());
    }
    lines.insert(lines.end(), ring_.begin(), ring_.begin() + ringIndex_);
    folder = exceptionFolder_;
  }
  std::string name = folder + "ExceptionLog_" + std::to_string(id_) + "_" +
                     FormatDateTime("YYYYMMDD_hhnnss.zzz", GetClock().LocalNow()) + ".txt";
  std::string text;
  for (const auto& l : lines) (text += l) += '\n';
  const int fd = CreateNewFile(name, 0644);
  if (fd < 0) return;  // a failed dump is not worth more than the lost lines
  WriteAll(fd, text);
  ::close(fd);
}

void TLogger::SetLimit(TLogLimitType type, uint32_t size) {
  std::lock_guard lock(mutex_);
  if (type == TLogLimitType::logUnlimited) {
    size = 0;
  } else if (size == 0) {
    size = kDefaultSizeLimit;
  }
  if (type != limitType_ || size != sizeLimit_) reopenPending_ = true;
  limitType_ = type;
  sizeLimit_ = size;
}

void TLogger::SetExceptionFolder(const std::string& folder) {
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (dir.back() != '/') dir += '/';
  }
  std::lock_guard lock(mutex_);
  exceptionFolder_ = dir;
}

void TLogger::SetFileLocked(const std::string& name) {
  if (name == baseFileName_ && !reopenPending_) return;
  const bool wasHeaderOnly = headerOnly_;
  CloseLocked();
  baseFileName_ = name;
  if (OpenLocked()) reopenPending_ = false;
  if (!baseFileName_.empty()) return;
  if (errorLog_ && !previousErrorOccurred_ && !previousFileName_.empty() && FileExists(previousFileName_)) {
    DeleteFile(previousFileName_);
    previousFileName_.clear();
  }
  if (errorLog_ && !errorOccurred_ && !fileName_.empty() && FileExists(fileName_)) {
    DeleteFile(fileName_);
    fileName_.clear();
  }
  if (wasHeaderOnly && !fileName_.empty() && FileExists(fileName_)) {
    DeleteFile(fileName_);
    fileName_.clear();
  }
}

std::string TLogger::NextFileName(bool rotating) const {
  std::string name = baseFileName_;
  if (limitType_ == TLogLimitType::logCreateNew) {
    name = InsertBeforeExtension(
        name, fmt::format("_{}", FormatDateTime("YYYYMMDD_hhnnss", GetClock().LocalNow())));
  }
  // A rotation never rewrites a file that is still there (a kept error log of
  // the same name, or a new file begun within the same second): it numbers
  // the new one instead.
  if (rotating) {
    const std::string first = name;
    for (int n = 1; FileExists(name); ++n) name = InsertBeforeExtension(first, fmt::format("_{}", n));
  }
  return name;
}

bool TLogger::FailOpen(std::string error) {
  lastError_ = std::move(error);
  CloseFd();
  fileName_.clear();
  baseFileName_.clear();
  return false;
}

bool TLogger::OpenLocked() {
  lastError_.clear();
  if (baseFileName_.empty()) return true;
  const double freePercent = LogDiskFreePercent(baseFileName_);
  if (freePercent < kMinFreeDiskPercent) {  // NaN (unknown) counts as enough
    return FailOpen("Insufficient free disk space (" + PercentToStr(freePercent) +
                    "), Logfile not created: " + baseFileName_);
  }
  fileName_ = NextFileName(rotating_);
  const std::string notCreated = "Logfile not created: " + fileName_;
  // Held open before the file exists: the folder bound, pruning on its own
  // thread, must never take the new file for a finished one. Only a logger
  // that begins new files names rotated ones after its name.
  LogFileOpening(fileName_, limitType_ == TLogLimitType::logCreateNew ? baseFileName_ : std::string());
  const auto fail = [&](std::string error) {
    LogFileClosed(fileName_);
    return FailOpen(std::move(error));
  };
  // A new file is created and deleted once first: error-log mode must be able
  // to delete its files later.
  if (!FileExists(fileName_)) {
    if (!CreateEmptyFile(fileName_) || !DeleteFile(fileName_) || !CreateEmptyFile(fileName_)) {
      return fail(notCreated + LinkRefusal(fileName_));
    }
  }
  // An old file of ours is emptied below; a link in its place is refused.
  const int fd = OpenOwnFile(fileName_, 0, 0644);
  if (fd < 0) return fail(notCreated + LinkRefusal(fileName_));
  // Other writers are kept out (two loggers on one file would garble it).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return fail(notCreated);
  }
  fd_ = fd;
  pos_ = 0;
  open_.store(true, std::memory_order_release);
  errorOccurred_ = false;
  openMonoUs_ = GetClock().MonotonicUs();
  {
    NoLimitCheck guard(*this);
    WriteLine(NowText() + " Log file opened: " + fileName_);
    WriteLine("ID=" + std::to_string(id_) + ", SizeLimit=" + std::to_string(sizeLimit_) +
              ", Type=" + LimitTypeText(limitType_) + ", errorLog=" + BoolToStr(errorLog_));
    if (header_) {
      for (const auto& l : *header_) WriteLine(l);
    }
  }
  if (fd_ < 0) return FailOpen(notCreated);
  headerOnly_ = true;
  return true;
}

void TLogger::CloseFd() {
  if (fd_ >= 0) {
    ::close(fd_);
    LogFileClosed(fileName_);
    finished_ = fileName_;
    hasFinished_.store(true, std::memory_order_release);
  }
  fd_ = -1;
  open_.store(false, std::memory_order_release);
}

void TLogger::CloseLocked() {
  if (fd_ >= 0) {
    NoLimitCheck guard(*this);
    const std::string closed = "Log file closed, " + NowText();
    if (limitType_ == TLogLimitType::logOverwrite) {
      lineEnded_ = false;
      WriteRaw(kCrLf + Stars() + kCrLf + Stars() + kCrLf);
      WriteLine(closed);
      WriteRaw(Stars() + kCrLf + Stars() + kCrLf);
    } else {
      if (!atLineStart_ && !lineEnded_) WriteRaw(kCrLf);  // end a pending partial line first
      WriteLine(closed);
    }
    CloseFd();
  }
  lastThreadId_ = 0;
  lastTimeMs_ = kNoTime;
}

void TLogger::LimitCheck() {
  if (inLimitCheck_) return;
  NoLimitCheck guard(*this);
  const bool timeUp = errorLog_ && limitType_ != TLogLimitType::logOverwrite &&
                      GetClock().MonotonicUs() - openMonoUs_ > kErrorLogPeriodUs;
  const bool sizeUp = limitType_ != TLogLimitType::logUnlimited && pos_ >= sizeLimit_;
  if (!sizeUp && !timeUp) return;
  const std::string now = NowText();
  if (sizeUp) {
    WriteLine("LogSizeLimit (" + std::to_string(sizeLimit_) + ") reached " + now);
  } else {
    WriteLine("LogTimeLimit (half an hour) reached " + now);
  }
  if (fd_ < 0) return;

  if (limitType_ == TLogLimitType::logOverwrite) {
    if (::ftruncate(fd_, static_cast<off_t>(pos_)) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      CloseFd();
      return;
    }
    pos_ = 0;
    lastThreadId_ = 0;
    lastTimeMs_ = kNoTime;
    WriteLine("Log file overwritten: " + fileName_ + ", " + now);
    return;
  }

  WriteLine("Continue in next Log file: " + NextFileName(true));
  if (timeUp) {
    if (!previousFileName_.empty()) {
      if (errorOccurred_ || previousErrorOccurred_) {
        WriteLine("keep Previous logfile: " + previousFileName_ + " ErrorOccurred: actual=" +
                  BoolToStr(errorOccurred_) + " Previous=" + BoolToStr(previousErrorOccurred_));
      } else if (DeleteFile(previousFileName_)) {
        WriteLine("Previous logfile deleted: " + previousFileName_);
      } else {
        WriteLine("Previous logfile delete failed: " + previousFileName_);
      }
    }
    previousFileName_ = fileName_;
    previousErrorOccurred_ = errorOccurred_;
  }
  const std::string base = baseFileName_;
  SetFileLocked("");  // closing clears the time and thread marks
  rotating_ = true;
  SetFileLocked(base);
  rotating_ = false;
}

}  // namespace zrv
