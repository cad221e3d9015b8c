/*
 * Checks the lookup of a host's IPv4 addresses with the resolver of the machine the tests run on.
 * GetIPFromHost is held to the list of ResolveHostIPv4 passed through WithoutLoopback, so the
 * tests put one in relation to the other rather than fix addresses of the machine. Each lookup
 * also sets the error text: empty when the name was resolved, even if no address remains, and a
 * reason when it was not.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "transport_net/HostLookup.h"

namespace zrv {
namespace {

TEST(HostLookup, LocalhostResolvesToLoopbackOnce) {
  // Starts filled, so the check below proves that success clears it.
  std::string error = "stale";
  const std::vector<std::string> list = ResolveHostIPv4("localhost", error);
  EXPECT_EQ(error, "");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().rfind("127.", 0), 0u) << list.front();
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size()) << "duplicates";
}

// No peer reaches this computer's 127.0.0.x: those are never offered.
TEST(HostLookup, PeerAddressesLeaveOutLoopback) {
  using Strings = std::vector<std::string>;
  const struct {
    Strings In;
    Strings Out;
  } cases[] = {
      {{"127.0.0.1"}, {}},
      {{"127.0.0.53", "192.168.1.7"}, {"192.168.1.7"}},
      {{"10.0.0.2", "127.0.0.1", "172.16.0.9"}, {"10.0.0.2", "172.16.0.9"}},
      {{"127.0.1.1"}, {"127.0.1.1"}},  // the host's own name entry of Debian's hosts file
      {{"93.184.216.34"}, {"93.184.216.34"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutLoopback(c.In), c.Out) << ::testing::PrintToString(c.In);
  std::string error = "stale";
  EXPECT_EQ(GetIPFromHost("localhost", error), WithoutLoopback(ResolveHostIPv4("localhost", error)));
  EXPECT_EQ(error, "") << "a name of loopback only is not found, not failed";
}

TEST(HostLookup, AddressTextAnswersItself) {
  std::string error;
  EXPECT_EQ(GetIPFromHost("10.1.2.3", error), std::vector<std::string>{"10.1.2.3"});
  EXPECT_EQ(error, "");
}

// A name of the hosts file that stands for one IPv4 address there.
bool HostsFileName(std::string& name, std::string& address) {
  std::ifstream in("/etc/hosts");
  std::map<std::string, std::set<std::string>> byName;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and the whole line is kept.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string ip, host;
    if (!(words >> ip)) continue;
    in_addr probe{};
    if (::inet_pton(AF_INET, ip.c_str(), &probe) != 1) continue;
    while (words >> host) byName[host].insert(ip);
  }
  for (const auto& [host, ips] : byName) {
    // A name listed with two addresses is passed over, as the caller compares with exactly one.
    if (host == "localhost" || ips.size() != 1) continue;
    name = host;
    address = *ips.begin();
    return true;
  }
  return false;
}

TEST(HostLookup, NameOfTheHostsFile) {
  std::string name, address;
  if (!HostsFileName(name, address)) GTEST_SKIP() << "no IPv4 name besides localhost in /etc/hosts";
  std::string error;
  EXPECT_EQ(ResolveHostIPv4(name, error), std::vector<std::string>{address}) << name;
  EXPECT_EQ(error, "");
  // WithoutLoopback on the expected side too, because the entry may itself be 127.0.0.x.
  EXPECT_EQ(GetIPFromHost(name, error), WithoutLoopback({address})) << name;
}

TEST(HostLookup, UnknownOrEmptyNameGivesNoAddressAndAReason) {
  std::string error;
  // The .invalid domain is reserved and never resolves.
  EXPECT_TRUE(GetIPFromHost("no-such-host.invalid", error).empty());
  EXPECT_NE(error.find("no-such-host.invalid"), std::string::npos) << error;
  EXPECT_TRUE(GetIPFromHost("", error).empty());
  EXPECT_EQ(error, "Error: no host name given");
}

}  // namespace
}  // namespace zrv
