/*
 * Starts a program with its standard output on a pipe, gathers that output until it ends or the
 * deadline passes, then reaps the child and reports its exit status. One deadline covers both the
 * reading and the final wait. The runner in use sits in an atomic pointer; while that is null,
 * callers get a static system runner.
 */
#include "foundation/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/Clock.h"

extern char** environ;

namespace zrv {
namespace {

std::atomic<IProcessRunner*> g_runner{nullptr};

TSystemProcessRunner& SystemRunner() {
  static TSystemProcessRunner runner;
  return runner;
}

int ExitStatusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the child until the deadline, then kills it; a program that
// closed its output but goes on running cannot hold its caller forever.
int WaitChild(pid_t pid, int64_t deadline, bool& timedOut) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitStatusOf(status);
    if (done < 0 && errno != EINTR) return -1;
    if (GetClock().MonotonicMs() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  timedOut = true;
  ::kill(pid, SIGKILL);
  // Reaps the killed child so no zombie stays. If it exited just before the kill, its real status
  // is returned although timedOut is true.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitStatusOf(status);
}

}  // namespace

TProcessResult TSystemProcessRunner::Run(const std::string& program, const std::vector<std::string>& args,
                                         int64_t timeoutMs) {
  TProcessResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.ErrorText = std::string("pipe failed: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write end must close after the spawn, or read would never report end of output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (err != 0) {
    ::close(pipeFds[0]);
    result.ErrorText = "cannot start " + program + ": " + std::strerror(err);
    return result;
  }
  result.Started = true;

  // A timeout of zero or less makes the deadline now, so the child is killed before any output is
  // read.
  const int64_t deadline = GetClock().MonotonicMs() + std::max<int64_t>(timeoutMs, 0);
  char buffer[4096];
  for (;;) {
    const int64_t left = deadline - GetClock().MonotonicMs();
    if (left <= 0) {
      result.TimedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 100)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output: the program closed its side
    // Output past the cap is still read but dropped, so the child does not block on a full pipe.
    // With 1048000 bytes held, room is 576, and a read of 4096 adds only those.
    const std::size_t room = kMaxOutput - std::min(kMaxOutput, result.Output.size());
    result.Output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(pipeFds[0]);
  // Also needed after the kill above: the child is not reaped yet, so its pid is still valid here.
  result.ExitStatus = WaitChild(pid, deadline, result.TimedOut);
  return result;
}

IProcessRunner& GetProcessRunner() {
  IProcessRunner* runner = g_runner.load(std::memory_order_acquire);
  return runner ? *runner : SystemRunner();
}

void SetProcessRunner(IProcessRunner* runner) {
  g_runner.store(runner, std::memory_order_release);
}

}  // namespace zrv
