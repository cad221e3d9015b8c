// Loggers addressed by integer ID. Every part of the program writes its
// diagnostic text through these routines; an ID outside the registry is a
// silent no-op everywhere.
#pragma once

#include <cstdint>
#include <exception>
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

int32_t CreateLogger();

void LogInfo(int32_t id, const std::string& text);
void LogWarning(int32_t id, const std::string& text);
void LogError(int32_t id, const std::string& text);
void LogException(int32_t id, const std::string& text, const std::exception& e);
void LogWrite(int32_t id, const std::string& text);
void LogNewLine(int32_t id);
bool LogIsOpen(int32_t id);
std::string LogGetFileName(int32_t id);
void LogSetFile(int32_t id, const std::string& fileName, bool errorLog);
std::string LogGetLastError(int32_t id);
std::optional<std::vector<std::string>> LogGetHeader(int32_t id);
void LogSetHeader(int32_t id, std::optional<std::vector<std::string>> header);
void LogSetLimit(int32_t id, TLogLimitType type, uint32_t sizeBytes);
void LogSetExceptionLog(int32_t id, bool enabled);
void LogSetExceptionFolder(int32_t id, const std::string& folder);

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
