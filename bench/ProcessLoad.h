// What a run costs the machine, counted so that no machine's speed changes
// the figure much: the kernel's voluntary context switches (wake-ups) of all
// threads of the process, its CPU time, and the CPU time of one thread read
// from outside it (so the thread under test never reads its own clock).
#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zrv::bench {

struct TProcessLoad {
  int64_t Wakeups = 0;  // voluntary context switches, ended threads included
  double CpuS = 0;      // user + system time of all threads
  std::chrono::steady_clock::time_point At = std::chrono::steady_clock::now();

  static TProcessLoad Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    TProcessLoad l;
    l.Wakeups = u.ru_nvcsw;
    l.CpuS = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return l;
  }
};

// The figures between two samples.
struct TLoadSpan {
  double WallS = 0;
  double WakeupsPerS = 0;
  double CoreShare = 0;  // CPU seconds per wall second: 1 = one core busy
};

inline TLoadSpan Between(const TProcessLoad& a, const TProcessLoad& b) {
  TLoadSpan s;
  s.WallS = std::chrono::duration<double>(b.At - a.At).count();
  if (s.WallS <= 0) return s;
  s.WakeupsPerS = static_cast<double>(b.Wakeups - a.Wakeups) / s.WallS;
  s.CoreShare = (b.CpuS - a.CpuS) / s.WallS;
  return s;
}

inline int32_t CurrentTid() {
  return static_cast<int32_t>(::syscall(SYS_gettid));
}

// CPU nanoseconds a thread of this process has run (its schedstat), or -1.
inline int64_t ThreadCpuNs(int32_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  int64_t ns = -1;
  if (!(in >> ns)) return -1;
  return ns;
}

// Voluntary context switches per thread ("tid name"; threads alive now).
inline std::map<std::string, int64_t> WakeupsByThread() {
  std::map<std::string, int64_t> byName;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line, name;
    int64_t switches = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::stoll(line.substr(24));
    }
    byName[task.path().filename().string() + " " + name] += switches;
  }
  return byName;
}

inline void PrintWakeupsByThread(const std::map<std::string, int64_t>& before,
                                 const std::map<std::string, int64_t>& after, double wallS) {
  // The busiest few threads.
  std::vector<std::pair<int64_t, std::string>> rows;
  for (const auto& [name, n] : after) {
    const auto it = before.find(name);
    const int64_t d = n - (it == before.end() ? 0 : it->second);
    if (d > 0) rows.emplace_back(d, name);
  }
  std::sort(rows.rbegin(), rows.rend());
  for (std::size_t i = 0; i < rows.size() && i < 12; ++i)
    std::printf("  thread %s: %.0f wake-ups/s\n", rows[i].second.c_str(),
                static_cast<double>(rows[i].first) / wallS);
}

}  // namespace zrv::bench
