// A real SMTP server for the e-mail tests: smtp_peer.py (aiosmtpd) started as
// a child process on 127.0.0.1 at a free port, stopped by its pid. What it
// accepts is read back from its record file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LogUnit.h"

namespace zrv::testing {

struct SmtpRecord {
  int Peer = 0;  // the client's port: equal for mails over one connection
  std::string From;
  std::vector<std::string> Rcpt;
  std::string Auth;                // "LOGIN user password", empty without AUTH
  bool Tls = false;                // came over TLS
  std::vector<std::string> Lines;  // headers, blank line, body

  // The value of the first header of that name (unfolded), empty when none.
  std::string Header(const std::string& name) const {
    for (std::size_t i = 0; i < Lines.size() && !Lines[i].empty(); ++i) {
      if (Lines[i].rfind(name + ": ", 0) != 0) continue;
      std::string value = Lines[i].substr(name.size() + 2);
      for (std::size_t k = i + 1;
           k < Lines.size() && !Lines[k].empty() && (Lines[k][0] == ' ' || Lines[k][0] == '\t'); ++k)
        value += Lines[k];
      return value;
    }
    return {};
  }
  std::vector<std::string> Body() const {
    std::size_t i = 0;
    while (i < Lines.size() && !Lines[i].empty()) ++i;
    return i < Lines.size()
               ? std::vector<std::string>(Lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, Lines.end())
               : std::vector<std::string>{};
  }
};

class SmtpPeer {
 public:
  explicit SmtpPeer(const std::vector<std::string>& options = {}) {
    char dirTemplate[] = "/tmp/zrv_smtp_XXXXXX";
    dir_ = mkdtemp(dirTemplate);
    record_ = dir_ + "/record.txt";
    const std::string script = ZRV_SMTP_PEER_SCRIPT;
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // The system's interpreter: python3-aiosmtpd is a Debian package, and a
    // python3 earlier on the PATH (pyenv, venv) may not see it.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> args = {python, script, "--record", record_};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    // The first line on its stdout is the port.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) throw std::runtime_error("smtp_peer.py did not start");
  }

  ~SmtpPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  uint16_t Port() const { return port_; }

  std::vector<SmtpRecord> Records() const {
    std::vector<SmtpRecord> out;
    std::ifstream in(record_);
    std::string line;
    bool inData = false;
    bool open = false;  // a record whose end has not been written yet
    while (std::getline(in, line)) {
      if (!inData && line == "====") {
        out.emplace_back();
        open = true;
      } else if (out.empty()) {
        continue;
      } else if (inData) {
        if (line == ".end.")
          inData = open = false;
        else
          out.back().Lines.push_back(line);
      } else if (line.rfind("peer ", 0) == 0) {
        out.back().Peer = std::atoi(line.c_str() + 5);
      } else if (line.rfind("from ", 0) == 0) {
        out.back().From = line.substr(5);
      } else if (line.rfind("rcpt ", 0) == 0) {
        out.back().Rcpt.push_back(line.substr(5));
      } else if (line.rfind("tls ", 0) == 0) {
        out.back().Tls = line == "tls yes";
      } else if (line.rfind("auth ", 0) == 0) {
        out.back().Auth = line.substr(5);
      } else if (line == "data") {
        inData = true;
      }
    }
    if (open) out.pop_back();
    return out;
  }

  // Waits (bounded) until at least count mails have arrived.
  bool WaitForRecords(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Records().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::string dir_;
  std::string record_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A logger writing into a file of its own, read back by Text().
class LogFile {
 public:
  LogFile() : dir_(MakeDir()), id_(CreateLogger()) { LogSetFile(id_, dir_ + "/mail.log", false); }
  ~LogFile() {
    LogSetFile(id_, "", false);
    std::filesystem::remove_all(dir_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  int32_t Id() const { return id_; }
  // Closes the log: call once, at the end.
  std::string Text() {
    LogSetFile(id_, "", false);
    std::ifstream in(dir_ + "/mail.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static std::string MakeDir() {
    char dirTemplate[] = "/tmp/zrv_maillog_XXXXXX";
    return mkdtemp(dirTemplate);
  }
  std::string dir_;
  int32_t id_;
};

// A loopback port on which nothing listens: bound and kept for the rest of
// the run, never listening (a port freed again could be given to a server of
// a test running beside this one, which would answer).
inline uint16_t ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace zrv::testing
