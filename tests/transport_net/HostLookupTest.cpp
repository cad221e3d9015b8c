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
  std::string error = "stale";
  const std::vector<std::string> list = GetIPFromHost("localhost", error);
  EXPECT_EQ(error, "");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().rfind("127.", 0), 0u) << list.front();
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size()) << "duplicates";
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
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string ip, host;
    if (!(words >> ip)) continue;
    in_addr probe{};
    if (::inet_pton(AF_INET, ip.c_str(), &probe) != 1) continue;
    while (words >> host) byName[host].insert(ip);
  }
  for (const auto& [host, ips] : byName) {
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
  EXPECT_EQ(GetIPFromHost(name, error), std::vector<std::string>{address}) << name;
  EXPECT_EQ(error, "");
}

TEST(HostLookup, UnknownOrEmptyNameGivesNoAddressAndAReason) {
  std::string error;
  EXPECT_TRUE(GetIPFromHost("no-such-host.invalid", error).empty());
  EXPECT_NE(error.find("no-such-host.invalid"), std::string::npos) << error;
  EXPECT_TRUE(GetIPFromHost("", error).empty());
  EXPECT_EQ(error, "Error: no host name given");
}

}  // namespace
}  // namespace zrv
