// The bound on the finished log files of one folder (LogUnit.h,
// LogSetCappedFolder) and the set of files the loggers hold open, which the
// bound never removes. Both locks here are leaves: no logger lock is taken
// under them, and the handler is called with neither held.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/LogUnitLogger.h"

namespace zrv {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kReportPeriodUs = 3600LL * 1'000'000;  // one message an hour at most

struct TOpenFiles {
  std::mutex Mutex;
  std::set<std::string> Names;
};

TOpenFiles& OpenFiles() {
  static TOpenFiles* files = new TOpenFiles;  // never destroyed: loggers close at program end
  return *files;
}

struct TCapState {
  std::mutex Mutex;  // held while the folder is scanned and pruned
  std::string Folder;
  uint64_t Cap = 0;
  TLogFilesRemovedHandler Handler;
  int32_t PendingCount = 0;  // removed but not yet reported
  uint64_t PendingBytes = 0;
  int64_t LastReportUs = 0;
  bool Reported = false;
};

TCapState& CapState() {
  static TCapState* state = new TCapState;  // never destroyed: loggers close late
  return *state;
}

std::string FolderKey(const std::string& folder) {
  if (folder.empty()) return {};
  std::string key = fs::path(folder).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                     text.begin() + static_cast<std::ptrdiff_t>(from + count),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

struct TFinished {
  std::string Path;
  uint64_t Size = 0;
  fs::file_time_type Time;
};

std::string FileKey(const std::string& fileName) {
  return fs::path(fileName).lexically_normal().string();
}

bool IsOpen(const std::string& path) {
  const std::string key = FileKey(path);
  TOpenFiles& open = OpenFiles();
  std::lock_guard lock(open.Mutex);
  return open.Names.count(key) != 0;
}

}  // namespace

bool IsRotatedLogFileName(const std::string& name) {
  // base + "_YYYYMMDD_hhnnss" [+ "_" + n] + ".txt", as a logger that begins
  // new files names them.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) return false;
  std::string stem = name.substr(0, name.size() - 4);
  const std::size_t last = stem.rfind('_');
  if (last != std::string::npos && last + 1 < stem.size() && stem.size() - last - 1 != 6 &&
      AllDigits(stem, last + 1, stem.size() - last - 1))
    stem.resize(last);  // the number of a second file begun in the same second
  return stem.size() >= 16 && stem[stem.size() - 16] == '_' && stem[stem.size() - 7] == '_' &&
         AllDigits(stem, stem.size() - 15, 8) && AllDigits(stem, stem.size() - 6, 6);
}

void LogSetCappedFolder(const std::string& folder, uint64_t capBytes) {
  TCapState& state = CapState();
  std::lock_guard lock(state.Mutex);
  state.Folder = capBytes > 0 ? FolderKey(folder) : std::string();
  state.Cap = capBytes;
}

void LogSetFilesRemovedHandler(TLogFilesRemovedHandler handler) {
  TCapState& state = CapState();
  std::lock_guard lock(state.Mutex);
  state.Handler = std::move(handler);
}

void LogFileOpened(const std::string& fileName) {
  std::string key = FileKey(fileName);
  TOpenFiles& open = OpenFiles();
  std::lock_guard lock(open.Mutex);
  open.Names.insert(std::move(key));
}

void LogFileClosed(const std::string& fileName) {
  const std::string key = FileKey(fileName);
  TOpenFiles& open = OpenFiles();
  std::lock_guard lock(open.Mutex);
  open.Names.erase(key);
}

void LogFileFinished(const std::string& fileName) {
  TCapState& state = CapState();
  TLogFilesRemovedHandler handler;
  std::string message;
  {
    std::lock_guard lock(state.Mutex);
    if (state.Folder.empty() || FolderKey(fs::path(fileName).parent_path().string()) != state.Folder) return;
    std::vector<TFinished> files;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(state.Folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fileEc;
      if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc)) continue;
      if (!IsRotatedLogFileName(it->path().filename().string())) continue;
      TFinished f{it->path().string(), it->file_size(fileEc), it->last_write_time(fileEc)};
      if (fileEc) continue;
      total += f.Size;
      files.push_back(std::move(f));
    }
    if (total <= state.Cap) return;
    std::sort(files.begin(), files.end(), [](const TFinished& a, const TFinished& b) {
      return a.Time != b.Time ? a.Time < b.Time : a.Path < b.Path;
    });
    // Down to three quarters of the cap, so that the next removal waits for
    // a good share of new files instead of following every one.
    const uint64_t target = state.Cap / 4 * 3;
    for (const TFinished& f : files) {
      if (total <= target) break;
      if (IsOpen(f.Path)) continue;
      std::error_code removeEc;
      if (!fs::remove(f.Path, removeEc)) continue;
      total -= f.Size;
      ++state.PendingCount;
      state.PendingBytes += f.Size;
    }
    const int64_t now = GetClock().MonotonicUs();
    if (state.PendingCount == 0 || (state.Reported && now - state.LastReportUs < kReportPeriodUs)) return;
    message = fmt::format(
        "Debug files: {} oldest log files ({} MB) removed from {}, which keeps at most {} MB of them",
        state.PendingCount, (state.PendingBytes + 524288) / 1048576, state.Folder, state.Cap / 1048576);
    state.PendingCount = 0;
    state.PendingBytes = 0;
    state.LastReportUs = now;
    state.Reported = true;
    handler = state.Handler;
  }
  if (handler) handler(message);
}

}  // namespace zrv
