// A real SNMP agent for the sensor tests: snmpd on loopback with a config of
// its own (never the system's service), on a free UDP port, answering the
// TCW122B-CM's object identifiers through a pass_persist script that reads a
// values file each case rewrites and records every request. The agent is
// started and stopped by its own process id.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SettingsTestSupport.h"

extern char** environ;

namespace zrv::testing {

inline const std::string kSnmpPassScript = ZRV_SNMP_PASS_SCRIPT;
inline const std::string kSensorOid = ".1.3.6.1.4.1.38783.3.";

// A UDP port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

class TSnmpAgent {
 public:
  TSnmpAgent() = default;
  ~TSnmpAgent() { Stop(); }
  TSnmpAgent(const TSnmpAgent&) = delete;
  TSnmpAgent& operator=(const TSnmpAgent&) = delete;

  // Starts snmpd for community on a free port (on port when given); true
  // once it serves. A port taken meanwhile by a parallel test is retried.
  bool Start(const std::string& community = "ravelo", uint16_t port = 0) {
    Stop();
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = port != 0 ? port : FreeUdpPort();
      if (port_ != 0 && Spawn(community)) return true;
      Stop();
      if (port != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // SIGTERM to our own snmpd, then its exit is awaited.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  uint16_t Port() const { return port_; }

  // Lines "OID TYPE VALUE", OIDs given from below 38783.3 ("7.0").
  void SetValues(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += kSensorOid + line + "\n";
    const std::string temp = values_ + ".new";
    WriteText(temp, text);
    std::filesystem::rename(temp, values_);  // the script never sees half a file
  }
  // The TCW122B-CM's six values and its unit.
  void SetSensor(int unit, const std::vector<std::string>& six) {
    static const char* kSubIds[] = {"7.0", "8.0", "9.0", "11.0", "10.0", "12.0"};
    std::vector<std::string> lines = {"15.0 integer " + std::to_string(unit)};
    for (std::size_t i = 0; i < six.size() && i < 6; ++i)
      lines.push_back(std::string(kSubIds[i]) + " " + six[i]);
    SetValues(lines);
  }

  // The requests so far, as sub-identifiers below 38783.3 ("15.0", "7.0").
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    std::istringstream in(ReadText(requests_));
    std::string line;
    while (std::getline(in, line)) {
      const auto at = line.find(kSensorOid);
      if (at != std::string::npos) out.push_back(line.substr(at + kSensorOid.size()));
    }
    return out;
  }
  void ClearRequests() { WriteText(requests_, ""); }

 private:
  bool Spawn(const std::string& community) {
    WriteText(log_, "");
    WriteText(conf_, "rocommunity " + community + " 127.0.0.0/8\n" + "pass_persist " +
                         kSensorOid.substr(0, kSensorOid.size() - 1) + " /usr/bin/python3 " +
                         kSnmpPassScript + " " + values_ + " " + requests_ + "\n");
    const std::string endpoint = "udp:127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> args = {"/usr/sbin/snmpd", "-f", "-C", "-c", conf_, "-Lf", log_, endpoint};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string persist = "SNMP_PERSISTENT_DIR=" + dir_.File("persist");
    std::string path = "PATH=/usr/sbin:/usr/bin:/bin";
    std::vector<char*> envp = {persist.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    // Serving once it logs its version; an endpoint in use ends it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (ReadText(log_).find("NET-SNMP version") != std::string::npos) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  TempFolder dir_;
  std::string conf_ = dir_.File("snmpd.conf");
  std::string log_ = dir_.File("snmpd.log");
  std::string values_ = dir_.File("values");
  std::string requests_ = dir_.File("requests");
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zrv::testing
