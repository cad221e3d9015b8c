// Which IPv4 addresses a host name stands for. Used when a connection string
// names a network module by its host name instead of its address.
#pragma once

#include <string>
#include <vector>

namespace zrv {

// The IPv4 addresses of host in dotted decimal, in the resolver's order,
// each once. Resolves through the system's resolver (the hosts file, DNS),
// so loopback names such as "localhost" resolve as well; an address text
// answers itself. Never raises: when the name cannot be resolved the list is
// empty and errorText tells why; otherwise errorText is empty.
std::vector<std::string> GetIPFromHost(const std::string& host, std::string& errorText);

}  // namespace zrv
