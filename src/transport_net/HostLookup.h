// Which IPv4 addresses a host name stands for. Used when a connection string
// names a network module by its host name instead of its address, and by the
// dialogs that let the operator pick a peer's address.
#pragma once

#include <string>
#include <vector>

namespace zrv {

// The IPv4 addresses of host in dotted decimal, in the resolver's order,
// each once. Resolves through the system's resolver (the hosts file, DNS),
// so loopback names such as "localhost" resolve as well; an address text
// answers itself. Never raises: when the name cannot be resolved the list is
// empty and errorText tells why; otherwise errorText is empty. Opening a
// connection uses this one: a module may well listen on this computer.
std::vector<std::string> ResolveHostIPv4(const std::string& host, std::string& errorText);

// The addresses of list without the loopback ones ("127.0.0.x"), in order.
std::vector<std::string> WithoutLoopback(std::vector<std::string> list);

// The addresses of host that a peer can reach: ResolveHostIPv4 without the
// loopback ones. A name that stands only for loopback gives an empty list
// with an empty errorText (the host is not found). Used where an address is
// offered to the operator or handed to a device as its peer.
std::vector<std::string> GetIPFromHost(const std::string& host, std::string& errorText);

}  // namespace zrv
