// The local IPv4 addresses: from the host name, else from "ip address" or
// "/sbin/ifconfig", run through a scripted runner or as fake tools first on
// PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.h"
#include "transport_net/LocalAddress.h"

namespace zrv {
namespace {

using Strings = std::vector<std::string>;

const char* const kIpOutput =
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
    "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
    "    inet 127.0.0.1/8 scope host lo\n"
    "    inet6 ::1/128 scope host\n"
    "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n"
    "    inet 192.168.1.20/24 brd 192.168.1.255 scope global eth0\n"
    "    inet6 fe80::1/64 scope link\n";

// Answers by program name; a program without an answer cannot be started.
class ScriptedRunner : public IProcessRunner {
 public:
  std::map<std::string, std::string> Outputs;
  Strings Calls;
  // Answers go by program name alone; the arguments only show up in Calls, joined with spaces, and
  // the third parameter is ignored.
  TProcessResult Run(const std::string& program, const std::vector<std::string>& args, int64_t) override {
    std::string call = program;
    for (const std::string& a : args) call += " " + a;
    Calls.push_back(call);
    TProcessResult r;
    const auto it = Outputs.find(program);
    if (it == Outputs.end()) {
      r.ErrorText = "cannot start " + program;
      return r;
    }
    r.Started = true;
    r.ExitStatus = 0;
    r.Output = it->second;
    return r;
  }
};

class LocalAddress : public ::testing::Test {
 protected:
  void SetUp() override { SetLocalHostLookup(&lookup); }
  // The lookup is passed as a pointer to a member of this fixture, so it must be withdrawn before
  // the fixture is destroyed.
  void TearDown() override { SetLocalHostLookup(nullptr); }

  void Resolves(Strings addresses) {
    lookup.HostName = [] { return std::string("workstation"); };
    // Captures a copy, since the lambda runs after Resolves has returned.
    lookup.Resolve = [addresses](const std::string& host) {
      EXPECT_EQ(host, "workstation");
      return addresses;
    };
  }

  TLocalHostLookup lookup;
  ScriptedRunner runner;
};

TEST_F(LocalAddress, ToolLines) {
  // Both forms count, "inet" and "inet addr:", with a prefix length or a trailing carriage return
  // cut off. Whatever holds no IPv4 address yields an empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"    inet 192.168.1.20/24 brd 192.168.1.255 scope global eth0", "192.168.1.20"},
      {"inet addr:10.1.2.3  Bcast:10.1.2.255  Mask:255.255.255.0", "10.1.2.3"},
      {"\tinet 10.0.0.9 netmask 255.0.0.0\r", "10.0.0.9"},
      {"inet 172.16.0.1", "172.16.0.1"},
      {"inet6 fe80::1/64 scope link", ""},
      {"    link/ether 00:11:22:33:44:55", ""},
      {"inet addr:", ""},
      {"", ""},
  };
  for (const auto& [line, ip] : cases) EXPECT_EQ(LocalIPFromToolLine(line), ip) << line;
}

TEST_F(LocalAddress, HostNameAddressesWithoutLoopback) {
  Resolves({"127.0.1.1", "192.168.7.4", "0.0.0.0", "127.0.0.1", "10.0.0.2"});
  const ScopedProcessRunner scoped(runner);
  std::string host, error = "stale";
  EXPECT_EQ(GetLocalIPList(host, error), (Strings{"192.168.7.4", "10.0.0.2"}));
  EXPECT_EQ(host, "workstation");
  EXPECT_EQ(error, "");
  EXPECT_TRUE(runner.Calls.empty()) << "no tool needed";
  std::string ip;
  EXPECT_TRUE(GetLocalIP(host, ip, error));
  EXPECT_EQ(ip, "192.168.7.4");
}

TEST_F(LocalAddress, OnlyLoopbackFallsBackOnIp) {
  Resolves({"127.0.1.1"});
  runner.Outputs["ip"] = kIpOutput;
  const ScopedProcessRunner scoped(runner);
  std::string host, error;
  EXPECT_EQ(GetLocalIPList(host, error), Strings{"192.168.1.20"});
  EXPECT_EQ(error, "");
  EXPECT_EQ(runner.Calls, Strings{"ip address"});
}

TEST_F(LocalAddress, MissingToolsAreNamed) {
  Resolves({"0.0.0.0"});
  const ScopedProcessRunner scoped(runner);
  std::string host, error, ip = "stale";
  // ip missing, ifconfig there (older output).
  runner.Outputs["/sbin/ifconfig"] =
      "eth0  Link encap:Ethernet\n  inet addr:10.1.2.3  Bcast:10.1.2.255\n"
      "lo  inet addr:127.0.0.1  Mask:255.0.0.0\n";
  // ifconfig is run only after ip could not be started; the lo line is left out.
  EXPECT_EQ(GetLocalIPList(host, error), Strings{"10.1.2.3"});
  EXPECT_EQ(error, "");
  EXPECT_EQ(runner.Calls, (Strings{"ip address", "/sbin/ifconfig"}));
  // Neither.
  runner.Outputs.clear();
  // With both tools missing the error names ifconfig, the last one tried.
  EXPECT_TRUE(GetLocalIPList(host, error).empty());
  EXPECT_EQ(error, "Error: executable ifconfig not found");
  // A failed GetLocalIP also empties ip, which held "stale" until now.
  EXPECT_FALSE(GetLocalIP(host, ip, error));
  EXPECT_EQ(ip, "");
  // ip there but it reports no address but the loopback.
  runner.Outputs["ip"] = "    inet 127.0.0.1/8 scope host lo\n";
  Strings list;
  // False with an empty error means that the tool ran but had nothing to offer.
  EXPECT_FALSE(ReadLocalIPsFromTool(list, error));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(error, "");
}

TEST_F(LocalAddress, FailureOnTheWayIsReported) {
  lookup.HostName = [] { return std::string("workstation"); };
  // The exception must not leave GetLocalIPList: it becomes an error text of type name and
  // message, with CR and LF each turned into a space, hence two in the result. The host name was
  // already stored.
  lookup.Resolve = [](const std::string&) -> Strings { throw std::runtime_error("resolver\r\ngone"); };
  std::string host, error;
  EXPECT_TRUE(GetLocalIPList(host, error).empty());
  EXPECT_EQ(error, "(std::runtime_error): resolver  gone");
  EXPECT_EQ(host, "workstation");
}

// The real runner with fake tools first on PATH: the program is found by
// name and its arguments arrive one by one, without a shell.
TEST_F(LocalAddress, FakeIpFirstOnPath) {
  Resolves({"127.0.1.1"});
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zrv_localaddr_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The braces close the stream before the script is run: its text must be written out, and
    // Linux does not execute a file still open for writing.
    std::ofstream out(dir / "ip");
    // Exit status 3 unless the single argument is "address".
    out << "#!/bin/sh\n"
           "[ \"$#\" = 1 ] && [ \"$1\" = address ] || exit 3\n"
           "printf '    inet 127.0.0.1/8 scope host lo\\n    inet 10.20.30.40/16 brd 10.20.255.255\\n'\n";
  }
  ::chmod((dir / "ip").c_str(), 0755);
  const char* oldPath = std::getenv("PATH");
  // Copied, as setenv may invalidate the pointer from getenv.
  const std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);
  std::string host, error;
  const Strings list = GetLocalIPList(host, error);
  ::setenv("PATH", saved.c_str(), 1);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(list, Strings{"10.20.30.40"});
  EXPECT_EQ(error, "");
}

// No fixture here: real host name, real tools. Which addresses exist depends on the machine, so an
// empty list passes too.
TEST(LocalAddressSystem, AnswersWithoutRaising) {
  std::string host, error;
  const Strings list = GetLocalIPList(host, error);
  EXPECT_FALSE(host.empty());
  for (const std::string& ip : list) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
}

}  // namespace
}  // namespace zrv
