// Loggers addressed by integer ID. Every part of the program writes its
// diagnostic text through these routines; an ID outside the registry is a
// silent no-op everywhere.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zrv {

enum class TLogLimitType : uint8_t { logUnlimited = 0, logOverwrite = 1, logCreateNew = 2 };

struct TDiskSpace {
  int64_t Total = 0;
  int64_t Free = 0;
  std::string ErrorText;
};

// A new closed logger; its ID is its index. IDs are never reused. Safe from
// any thread; answers -1 (a no-op ID) once 262144 loggers exist.
int32_t CreateLogger();

// One line each; LogWarning adds "WARN:  ", LogError "ERROR: " (and marks the
// file as one to keep in error-log mode). LogException writes the error line,
// "EXCEP: " + class + " " + message and "ExceptAdr: " + the call site; with no
// file open and the exception log on it dumps the ring to an "ExceptionLog_" file.
void LogInfo(int32_t id, const std::string& text);
void LogWarning(int32_t id, const std::string& text);
void LogError(int32_t id, const std::string& text);
void LogException(int32_t id, const std::string& text, const std::exception& e);
// One error entry of several lines (a message and its reason): the line
// breaks between them are the program's own and stay; each line's text is
// escaped like any other (LogText.h).
void LogErrorLines(int32_t id, std::vector<std::string> lines);
// Partial lines (file only): LogWrite appends, LogNewLine ends the line.
void LogWrite(int32_t id, const std::string& text);
void LogNewLine(int32_t id);
// Test before building costly debug text.
bool LogIsOpen(int32_t id);
std::string LogGetFileName(int32_t id);
// A name opens (or, when it differs or the limit changed, reopens) the file,
// rewriting it; errorLog starts a new file every half hour and keeps a
// finished one only when it logged an error. An empty name closes.
void LogSetFile(int32_t id, const std::string& fileName, bool errorLog);
// Why the last open failed, or why a write closed the file (a full disk);
// empty after a successful open.
std::string LogGetLastError(int32_t id);
std::optional<std::vector<std::string>> LogGetHeader(int32_t id);
// Extra lines written after the opening lines of every file.
void LogSetHeader(int32_t id, std::optional<std::vector<std::string>> header);
// Size 0 means 20 MiB for the limited types; takes effect at the next LogSetFile.
void LogSetLimit(int32_t id, TLogLimitType type, uint32_t sizeBytes);
// While no file is open, keep the last 1000 lines for an exception dump.
void LogSetExceptionLog(int32_t id, bool enabled);
// Folder of the exception dumps; created with its parents when missing.
void LogSetExceptionFolder(int32_t id, const std::string& folder);

// Lines of a thread whose frames go out together (a simulator's batch):
// while a TLogBurst lives on a thread, the thread's LogInfo lines are kept,
// each with the time it was logged at, and each file gets its kept lines in
// one write at Flush or at the burst's end, formatted as single lines are.
// Any other routine of the thread that writes a line writes the kept ones
// first, so the thread's order holds in every file; a burst never keeps more
// than a few hundred lines.
class TLogBurst {
 public:
  TLogBurst();
  ~TLogBurst();
  TLogBurst(const TLogBurst&) = delete;
  TLogBurst& operator=(const TLogBurst&) = delete;
  // Writes the calling thread's kept lines (none without a burst).
  static void Flush();
};

// A bound on the files loggers finish in one folder (the debug folder):
// whenever a logger finishes a file there and the files its loggers began
// by rotation (name_YYYYMMDD_hhnnss[_n].txt of a name a logger was given
// there) hold more than capBytes, the oldest of them that no logger holds
// open are removed until they hold three quarters of it. Other files of the
// folder are never touched. The handler hears of removals at once the first
// time and then at most once an hour, with the count and size since it last
// heard; it runs on the bound's own worker with no logger lock held
// (LogFolderCap.h). capBytes 0 lifts the bound and joins the worker.
void LogSetCappedFolder(const std::string& folder, uint64_t capBytes);
using TLogFilesRemovedHandler = std::function<void(const std::string& text)>;
void LogSetFilesRemovedHandler(TLogFilesRemovedHandler handler);
// True for a name a rotating logger gives its files.
bool IsRotatedLogFileName(const std::string& name);

// Creates and deletes a file of a unique name in directory; true when both
// worked. Files already there are never touched.
bool DirectoryIsWritable(const std::string& directory);
// Size of the file system that holds the directory part of path ("." when
// the path has none).
TDiskSpace GetDiskSpace(const std::string& path);
// Free / Total x 100; 0 when the file system cannot be asked.
double GetDiskFreePercent(const std::string& path);

// Free-space probe a logger asks before it creates a file (below 10 percent no
// file is made; NaN means "unknown" and counts as enough). Tests install their
// own; nullptr restores the real one, which answers NaN when the file system
// cannot be asked, so that a missing folder is reported as such.
using TDiskFreePercentFunc = double (*)(const std::string& path);
void SetLogDiskFreePercentFunc(TDiskFreePercentFunc func);

}  // namespace zrv
