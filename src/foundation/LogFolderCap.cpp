// The bound on the finished log files of one folder (LogUnit.h,
// LogSetCappedFolder) and the set of files the loggers hold open, which the
// bound never removes. Both locks here are leaves: no logger lock is taken
// under them, and the handler is called with neither held, on the bound's
// own worker.
#include "foundation/LogFolderCap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/LogUnitLogger.h"

namespace zrv {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kReportPeriodUs = 3600LL * 1'000'000;  // one message an hour at most

// A name is in here from before its file is created until it is closed, so
// the bound never sees a logger's new file as a finished one. Counted: a
// second logger given the same name holds it too until its open fails.
struct TOpenFiles {
  std::mutex Mutex;
  std::multiset<std::string> Names;
};

TOpenFiles& OpenFiles() {
  static TOpenFiles* files = new TOpenFiles;  // never destroyed: loggers close at program end
  return *files;
}

// The scan and the removals run on a worker of their own: a logger finishes
// a file on whatever thread wrote the line that filled it, often under that
// caller's locks (the report thread under the multi-sampler's), and a folder
// of many files must not hold it up.
struct TCapState {
  std::mutex Mutex;  // guards everything below; never held while pruning
  std::condition_variable Wake;
  std::condition_variable Done;
  std::string Folder;
  uint64_t Cap = 0;
  TLogFilesRemovedHandler Handler;
  // Names the loggers were given in each folder ("Sensor_A.txt"), whose
  // rotated files are theirs to remove; kept for the process's life, as a
  // closed logger's files remain its own.
  std::map<std::string, std::set<std::string>> OwnNames;
  uint64_t Requested = 0;  // prunes asked for / finished, for LogAwaitFolderCap
  uint64_t Finished = 0;
  bool Stop = false;
  std::thread Worker;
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

// Removes a file unless a logger holds it open; the test and the removal
// are one step for the loggers, which register a name before they create
// its file.
bool RemoveUnlessOpen(const std::string& path) {
  const std::string key = FileKey(path);
  TOpenFiles& open = OpenFiles();
  std::lock_guard lock(open.Mutex);
  if (open.Names.count(key) != 0) return false;
  std::error_code ec;
  return fs::remove(path, ec);
}

// One pass over the capped folder: the oldest of the loggers' own rotated
// files that no logger holds open go until the rest fit three quarters of
// the cap. Runs on the worker with no lock held but its own, briefly.
void Prune() {
  TCapState& state = CapState();
  std::string folder;
  uint64_t cap = 0;
  std::set<std::string> own;
  {
    std::lock_guard lock(state.Mutex);
    folder = state.Folder;
    cap = state.Cap;
    if (const auto it = state.OwnNames.find(folder); it != state.OwnNames.end()) own = it->second;
  }
  if (folder.empty() || own.empty()) return;
  std::vector<TFinished> files;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc)) continue;
    if (own.count(RotatedLogFileBase(it->path().filename().string())) == 0) continue;
    TFinished f{it->path().string(), it->file_size(fileEc), it->last_write_time(fileEc)};
    if (fileEc) continue;
    total += f.Size;
    files.push_back(std::move(f));
  }
  if (total <= cap) return;
  std::sort(files.begin(), files.end(), [](const TFinished& a, const TFinished& b) {
    return a.Time != b.Time ? a.Time < b.Time : a.Path < b.Path;
  });
  // Down to three quarters of the cap, so that the next removal waits for
  // a good share of new files instead of following every one.
  const uint64_t target = cap / 4 * 3;
  int32_t count = 0;
  uint64_t bytes = 0;
  for (const TFinished& f : files) {
    if (total <= target) break;
    if (!RemoveUnlessOpen(f.Path)) continue;
    total -= f.Size;
    ++count;
    bytes += f.Size;
  }
  TLogFilesRemovedHandler handler;
  std::string message;
  {
    std::lock_guard lock(state.Mutex);
    state.PendingCount += count;
    state.PendingBytes += bytes;
    const int64_t now = GetClock().MonotonicUs();
    if (state.PendingCount == 0 || (state.Reported && now - state.LastReportUs < kReportPeriodUs)) return;
    message = fmt::format(
        "Debug files: {} oldest log files ({} MB) removed from {}, which keeps at most {} MB of them",
        state.PendingCount, (state.PendingBytes + 524288) / 1048576, folder, cap / 1048576);
    state.PendingCount = 0;
    state.PendingBytes = 0;
    state.LastReportUs = now;
    state.Reported = true;
    handler = state.Handler;
  }
  if (handler) handler(message);
}

// Prunes once for any number of finished files that came in meanwhile.
void RunWorker() {
  TCapState& state = CapState();
  std::unique_lock lock(state.Mutex);
  for (;;) {
    state.Wake.wait(lock, [&] { return state.Stop || state.Requested != state.Finished; });
    if (state.Stop) return;
    const uint64_t upTo = state.Requested;
    lock.unlock();
    try {
      Prune();
    } catch (const std::exception&) {
      // A folder that cannot be read this time is read at the next file.
    }
    lock.lock();
    state.Finished = upTo;
    state.Done.notify_all();
  }
}

// Ends the worker; call without the state's lock.
void StopWorker() {
  TCapState& state = CapState();
  std::thread worker;
  {
    std::lock_guard lock(state.Mutex);
    state.Stop = true;
    worker.swap(state.Worker);
  }
  state.Wake.notify_all();
  if (worker.joinable()) worker.join();
  std::lock_guard lock(state.Mutex);
  state.Stop = false;
  state.Finished = state.Requested;  // nothing is left to wait for
  state.Done.notify_all();
}

}  // namespace

std::string RotatedLogFileBase(const std::string& name) {
  // base + "_YYYYMMDD_hhnnss" [+ "_" + n] + ".txt", as a logger that begins
  // new files names them.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) return {};
  std::string stem = name.substr(0, name.size() - 4);
  const std::size_t last = stem.rfind('_');
  if (last != std::string::npos && last + 1 < stem.size() && stem.size() - last - 1 != 6 &&
      AllDigits(stem, last + 1, stem.size() - last - 1))
    stem.resize(last);  // the number of a second file begun in the same second
  if (stem.size() >= 16 && stem[stem.size() - 16] == '_' && stem[stem.size() - 7] == '_' &&
      AllDigits(stem, stem.size() - 15, 8) && AllDigits(stem, stem.size() - 6, 6))
    return stem.substr(0, stem.size() - 16) + ".txt";
  return {};
}

bool IsRotatedLogFileName(const std::string& name) {
  return !RotatedLogFileBase(name).empty();
}

void LogSetCappedFolder(const std::string& folder, uint64_t capBytes) {
  TCapState& state = CapState();
  if (capBytes == 0) {
    StopWorker();
    std::lock_guard lock(state.Mutex);
    state.Folder.clear();
    state.Cap = 0;
    // A bound armed again begins a new spell: its first removal is told.
    state.PendingCount = 0;
    state.PendingBytes = 0;
    state.Reported = false;
    return;
  }
  std::lock_guard lock(state.Mutex);
  state.Folder = FolderKey(folder);
  state.Cap = capBytes;
  if (!state.Worker.joinable()) state.Worker = std::thread(RunWorker);
}

void LogAwaitFolderCap() {
  TCapState& state = CapState();
  std::unique_lock lock(state.Mutex);
  const uint64_t upTo = state.Requested;
  state.Done.wait(lock, [&] { return state.Finished >= upTo || !state.Worker.joinable(); });
}

void LogSetFilesRemovedHandler(TLogFilesRemovedHandler handler) {
  TCapState& state = CapState();
  std::lock_guard lock(state.Mutex);
  state.Handler = std::move(handler);
}

void LogFileOpening(const std::string& fileName, const std::string& givenName) {
  if (!givenName.empty()) {
    const fs::path given(givenName);
    TCapState& state = CapState();
    std::lock_guard lock(state.Mutex);
    state.OwnNames[FolderKey(given.parent_path().string())].insert(given.filename().string());
  }
  std::string key = FileKey(fileName);
  TOpenFiles& open = OpenFiles();
  std::lock_guard lock(open.Mutex);
  open.Names.insert(std::move(key));
}

void LogFileClosed(const std::string& fileName) {
  const std::string key = FileKey(fileName);
  TOpenFiles& open = OpenFiles();
  std::lock_guard lock(open.Mutex);
  if (const auto it = open.Names.find(key); it != open.Names.end()) open.Names.erase(it);
}

void LogFileFinished(const std::string& fileName) {
  TCapState& state = CapState();
  {
    std::lock_guard lock(state.Mutex);
    if (state.Folder.empty() || !state.Worker.joinable() ||
        FolderKey(fs::path(fileName).parent_path().string()) != state.Folder)
      return;
    ++state.Requested;
  }
  state.Wake.notify_one();
}

}  // namespace zrv
