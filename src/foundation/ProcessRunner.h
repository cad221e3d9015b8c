// Runner of child processes (ping, ip, nslookup, xdg-open): programs run
// without a shell, each argument passed as it is. Tests install their own
// runner or put fake programs first on PATH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrv {

struct TProcessResult {
  bool Started = false;   // the program was found and started
  int ExitStatus = -1;    // its exit status; -1 when it ended by a signal
  bool TimedOut = false;  // killed after the time limit
  std::string Output;     // its standard output (at most kMaxOutput bytes)
  std::string ErrorText;  // why it could not be started
};

class IProcessRunner {
 public:
  static constexpr std::size_t kMaxOutput = 1 << 20;

  virtual ~IProcessRunner() = default;
  // Runs program (searched on PATH unless it holds a '/') in the current
  // directory with the given arguments, standard input and error on
  // /dev/null, and waits for its end; after timeoutMs it is killed.
  virtual TProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                             int64_t timeoutMs) = 0;
};

class TSystemProcessRunner final : public IProcessRunner {
 public:
  TProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                     int64_t timeoutMs) override;
};

// The process's runner: the system's unless a test installed another.
IProcessRunner& GetProcessRunner();
// nullptr restores the system's runner; the caller keeps ownership.
void SetProcessRunner(IProcessRunner* runner);

class ScopedProcessRunner {
 public:
  explicit ScopedProcessRunner(IProcessRunner& runner) { SetProcessRunner(&runner); }
  ~ScopedProcessRunner() { SetProcessRunner(nullptr); }
  ScopedProcessRunner(const ScopedProcessRunner&) = delete;
  ScopedProcessRunner& operator=(const ScopedProcessRunner&) = delete;
};

}  // namespace zrv
