// The real executable ZRV_App_64 in a temporary folder of its own: the
// folder, a started instance (optionally as another user through setpriv),
// and waits for conditions on its files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zrv::testing {

namespace fs = std::filesystem;

inline std::string ReadFileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFileText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Polls pred every 10 ms; false when it did not come true within timeout.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Generous: the sanitizer build starts slowly on a loaded machine.
inline constexpr std::chrono::seconds kAppTimeout{90};

// A temporary folder (mode 0755, so that another user can enter it) holding
// the executable under the given name, hard-linked (copied when that fails).
class TAppFolder {
 public:
  explicit TAppFolder(const std::string& exeName = "ZRV_App_64", const fs::path& source = ZRV_APP_EXE) {
    std::string pattern = (fs::temp_directory_path() / "zrv_app_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::permissions(path_, fs::perms(0755));
    exe_ = path_ / exeName;
    std::error_code ec;
    fs::create_hard_link(source, exe_, ec);
    if (ec) fs::copy_file(source, exe_);
  }
  ~TAppFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms(0755), ec);
    fs::remove_all(path_, ec);
  }
  TAppFolder(const TAppFolder&) = delete;
  TAppFolder& operator=(const TAppFolder&) = delete;

  const fs::path& Path() const { return path_; }
  fs::path File(const std::string& name) const { return path_ / name; }
  const fs::path& Exe() const { return exe_; }
  fs::path LockFile() const { return fs::path(exe_.string() + ".lock"); }
  // A second name of the executable in the same folder.
  fs::path AddExe(const std::string& name) const {
    const fs::path exe = path_ / name;
    std::error_code ec;
    fs::create_hard_link(exe_, exe, ec);
    if (ec) fs::copy_file(exe_, exe);
    return exe;
  }
  // The debug log files of the folder's "Debug" whose names begin with
  // prefix, joined.
  std::string DebugLog(const std::string& prefix = "") const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path_ / "Debug", ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".txt" && name.rfind(prefix, 0) == 0)
        text += ReadFileText(entry.path());
    }
    return text;
  }
  bool DebugLogHas(const std::string& line) const { return DebugLog().find(line) != std::string::npos; }

 private:
  fs::path path_;
  fs::path exe_;
};

// One started instance; killed and reaped at the end of the test if it still
// runs. Standard output and error go to a file beside the executable.
class TAppProcess {
 public:
  // asUid >= 0 runs the program as that user and group through setpriv.
  TAppProcess(const TAppFolder& folder, std::vector<std::string> args = {}, int asUid = -1,
              const std::string& outputName = "", const fs::path& exe = {})
      : output_(
            folder.File(outputName.empty() ? "output_" + std::to_string(++Counter()) + ".txt" : outputName)) {
    std::vector<std::string> argv;
    if (asUid >= 0) {
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(asUid), "--regid=" + std::to_string(asUid),
              "--clear-groups"};
    }
    argv.push_back(exe.empty() ? folder.Exe().string() : exe.string());
    for (auto& a : args) argv.push_back(std::move(a));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const std::string out = output_.string();
    const std::string dir = folder.Path().string();
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
  }
  ~TAppProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  TAppProcess(const TAppProcess&) = delete;
  TAppProcess& operator=(const TAppProcess&) = delete;

  bool Running() {
    Poll();
    return !exited_;
  }
  // The exit code (128 + signal when killed); -1 when it still runs after timeout.
  int Wait(std::chrono::milliseconds timeout = kAppTimeout) {
    WaitFor([this] { return !Running(); }, timeout);
    return exited_ ? code_ : -1;
  }
  void Signal(int signal) const { ::kill(pid_, signal); }
  // The process id, which is also its main thread's id.
  pid_t Pid() const { return pid_; }
  std::string Output() const { return ReadFileText(output_); }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  void Poll() {
    if (exited_) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }

  fs::path output_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

}  // namespace zrv::testing
