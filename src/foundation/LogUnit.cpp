#include "foundation/LogUnit.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <typeinfo>

#include "foundation/App_CommonTypes.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/LogUnitLogger.h"

namespace zrv {
namespace {

std::string ClassName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string DirectoryPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

double RealLogDiskFreePercent(const std::string& path) {
  TDiskSpace space = GetDiskSpace(path);
  if (!space.ErrorText.empty() || space.Total <= 0) return std::nan("");
  return static_cast<double>(space.Free) / static_cast<double>(space.Total) * 100.0;
}

std::atomic<TDiskFreePercentFunc> g_diskFreePercent{&RealLogDiskFreePercent};

// The registry: a table of fixed-size chunks that never move, so that a
// lookup needs no lock while another thread creates loggers. A slot is
// filled before the count that covers it is published (release/acquire).
constexpr int32_t kChunkSize = 256;
constexpr int32_t kMaxChunks = 1024;

class TLoggerRegistry {
 public:
  int32_t Create() {
    std::lock_guard lock(createMutex_);
    const int32_t id = count_.load(std::memory_order_relaxed);
    if (id >= kChunkSize * kMaxChunks) return -1;
    auto& chunk = chunks_[id / kChunkSize];
    if (!chunk) chunk = std::make_unique<std::array<TLogger*, kChunkSize>>();
    (*chunk)[id % kChunkSize] = new TLogger(id);
    count_.store(id + 1, std::memory_order_release);
    return id;
  }

  TLogger* Get(int32_t id) const {
    if (id < 0 || id >= count_.load(std::memory_order_acquire)) return nullptr;
    return (*chunks_[id / kChunkSize])[id % kChunkSize];
  }

  // Program end: every logger is closed (with its clean-up) and freed.
  void Finalize() {
    std::lock_guard lock(createMutex_);
    const int32_t n = count_.exchange(0, std::memory_order_acq_rel);
    for (int32_t id = 0; id < n; ++id) delete (*chunks_[id / kChunkSize])[id % kChunkSize];
    for (auto& c : chunks_) c.reset();
  }

 private:
  std::mutex createMutex_;
  std::atomic<int32_t> count_{0};
  std::array<std::unique_ptr<std::array<TLogger*, kChunkSize>>, kMaxChunks> chunks_{};
};

TLoggerRegistry& Registry() {
  // Never destroyed, so a late lookup finds an empty table rather than freed
  // memory; the loggers themselves are freed by the finalizer below.
  static TLoggerRegistry* registry = new TLoggerRegistry;
  return *registry;
}

struct TLogUnitFinalizer {
  TLogUnitFinalizer() {
    // What the loggers use while they close must outlive this object, so it
    // is set up first (statics die in reverse order of construction).
    (void)GetClock();
    (void)FormatDateTime("hh", GetClock().LocalNow());
    (void)DateTimeToStr(GetClock().LocalNow());
    (void)PercentToStr(1.0);
    (void)Registry();
  }
  ~TLogUnitFinalizer() {
    LogInfo(0, "LogUnit.finalization");
    Registry().Finalize();
  }
};

TLoggerRegistry& LiveRegistry() {
  static TLogUnitFinalizer finalizer;
  return Registry();
}

TLogger* GetLogger(int32_t id) {
  return Registry().Get(id);
}

// The calling thread's burst: its kept lines in the order they were logged.
constexpr std::size_t kMaxKeptLines = 512;
struct TBurstState {
  int32_t Depth = 0;
  std::vector<std::pair<int32_t, TKeptLine>> Kept;
};
thread_local TBurstState t_burst;

void FlushBurst() {
  TBurstState& b = t_burst;
  if (b.Kept.empty()) return;
  std::vector<std::pair<int32_t, TKeptLine>> kept;
  kept.swap(b.Kept);
  std::vector<TKeptLine> lines;
  // Logger by logger, in the order each was first written to.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const int32_t id = kept[i].first;
    if (id < 0) continue;
    lines.clear();
    for (std::size_t j = i; j < kept.size(); ++j) {
      if (kept[j].first != id) continue;
      lines.push_back(std::move(kept[j].second));
      kept[j].first = -1;
    }
    if (TLogger* l = GetLogger(id)) {
      l->Lines(lines);
      l->ReportFinished();
    }
  }
  kept.clear();
  b.Kept.swap(kept);  // keeps the capacity for the next burst
}

// A line of another kind follows the thread's kept lines.
void FlushBurstFirst() {
  if (!t_burst.Kept.empty()) FlushBurst();
}

}  // namespace

TLogBurst::TLogBurst() {
  ++t_burst.Depth;
}

TLogBurst::~TLogBurst() {
  if (--t_burst.Depth == 0) FlushBurst();
}

void TLogBurst::Flush() {
  FlushBurst();
}

double LogDiskFreePercent(const std::string& path) {
  return g_diskFreePercent.load()(path);
}

int32_t CreateLogger() {
  return LiveRegistry().Create();
}

void LogInfo(int32_t id, const std::string& text) {
  TLogger* l = GetLogger(id);
  if (!l) return;
  if (t_burst.Depth > 0) {
    if (!l->Active()) return;
    t_burst.Kept.push_back({id, TKeptLine{text, GetClock().LocalNow()}});
    if (t_burst.Kept.size() >= kMaxKeptLines) FlushBurst();
    return;
  }
  l->Line(text, false);
  l->ReportFinished();
}

void LogWarning(int32_t id, const std::string& text) {
  FlushBurstFirst();
  if (TLogger* l = GetLogger(id)) {
    l->Line("WARN:  " + text, false);
    l->ReportFinished();
  }
}

void LogError(int32_t id, const std::string& text) {
  FlushBurstFirst();
  if (TLogger* l = GetLogger(id)) {
    l->Line("ERROR: " + text, true);
    l->ReportFinished();
  }
}

void LogErrorLines(int32_t id, std::vector<std::string> lines) {
  FlushBurstFirst();
  if (lines.empty()) return;
  lines.front().insert(0, "ERROR: ");
  if (TLogger* l = GetLogger(id)) {
    l->Entry(lines, true);
    l->ReportFinished();
  }
}

__attribute__((noinline)) void LogException(int32_t id, const std::string& text, const std::exception& e) {
  FlushBurstFirst();
  TLogger* l = GetLogger(id);
  if (!l) return;
  l->Line("ERROR: " + text, true);
  l->Line("EXCEP: " + ClassName(typeid(e)) + " " + e.what(), false);
  // C++ keeps no raise address; the handler's call site is the nearest.
  void* where = __builtin_return_address(0);
  std::string adr = fmt::format("{}", where);
  if (char** sym = ::backtrace_symbols(&where, 1)) {
    adr = sym[0];
    std::free(sym);
  }
  l->Line("ExceptAdr: " + adr, false);
  l->DumpRing();
  l->ReportFinished();
}

void LogWrite(int32_t id, const std::string& text) {
  FlushBurstFirst();
  if (TLogger* l = GetLogger(id)) {
    l->Write(text);
    l->ReportFinished();
  }
}

void LogNewLine(int32_t id) {
  FlushBurstFirst();
  if (TLogger* l = GetLogger(id)) {
    l->NewLine();
    l->ReportFinished();
  }
}

bool LogIsOpen(int32_t id) {
  TLogger* l = GetLogger(id);
  return l && l->IsOpen();
}

std::string LogGetFileName(int32_t id) {
  TLogger* l = GetLogger(id);
  return l ? l->FileName() : std::string();
}

void LogSetFile(int32_t id, const std::string& fileName, bool errorLog) {
  FlushBurstFirst();
  if (TLogger* l = GetLogger(id)) {
    l->SetFile(fileName, errorLog);
    l->ReportFinished();
  }
}

std::string LogGetLastError(int32_t id) {
  TLogger* l = GetLogger(id);
  return l ? l->LastError() : std::string();
}

std::optional<std::vector<std::string>> LogGetHeader(int32_t id) {
  TLogger* l = GetLogger(id);
  return l ? l->Header() : std::nullopt;
}

void LogSetHeader(int32_t id, std::optional<std::vector<std::string>> header) {
  if (TLogger* l = GetLogger(id)) l->SetHeader(std::move(header));
}

void LogSetLimit(int32_t id, TLogLimitType type, uint32_t sizeBytes) {
  if (TLogger* l = GetLogger(id)) l->SetLimit(type, sizeBytes);
}

void LogSetExceptionLog(int32_t id, bool enabled) {
  if (TLogger* l = GetLogger(id)) l->SetExceptionLog(enabled);
}

void LogSetExceptionFolder(int32_t id, const std::string& folder) {
  if (TLogger* l = GetLogger(id)) l->SetExceptionFolder(folder);
}

bool DirectoryIsWritable(const std::string& directory) {
  // A name of our own that no other file has (mkostemp creates it with
  // O_EXCL), so the test never truncates or deletes a file of the operator's.
  std::string name = directory;
  if (!name.empty() && name.back() != '/') name += '/';
  name += ".ZRV_WriteTest_XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool closed = ::close(fd) == 0;
  return ::unlink(name.c_str()) == 0 && closed;
}

TDiskSpace GetDiskSpace(const std::string& path) {
  TDiskSpace space;
  try {
    const std::string dir = DirectoryPart(path);
    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) != 0) {
      throw std::system_error(errno, std::generic_category(), "statvfs(" + dir + ")");
    }
    space.Total = static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
    space.Free = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  } catch (const std::exception& e) {
    space = TDiskSpace{};
    space.ErrorText = ClassName(typeid(e)) + ": " + e.what();
  }
  return space;
}

double GetDiskFreePercent(const std::string& path) {
  TDiskSpace space = GetDiskSpace(path);
  if (!space.ErrorText.empty()) return 0.0;
  if (space.Total <= 0) return std::nan("");
  return static_cast<double>(space.Free) / static_cast<double>(space.Total) * 100.0;
}

void SetLogDiskFreePercentFunc(TDiskFreePercentFunc func) {
  g_diskFreePercent.store(func ? func : &RealLogDiskFreePercent);
}

}  // namespace zrv
