// Which IPv4 addresses this computer has: shown by the local-server
// selection dialog and kept by the notifications with the computer's name.
// First the addresses the host name resolves to (loopback ones left out),
// then, when none is left, what "ip address" (or "/sbin/ifconfig") prints.
// The tools run through the process runner (foundation/ProcessRunner.h),
// without a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zrv {

// The system's host name and its resolution; tests install their own.
struct TLocalHostLookup {
  std::function<std::string()> HostName;
  // IPv4 addresses of a name, dotted decimal.
  std::function<std::vector<std::string>(const std::string& host)> Resolve;
};
// Null restores the system's (gethostname, the resolver).
void SetLocalHostLookup(const TLocalHostLookup* lookup);

// All usable local IPv4 addresses. HostName gets the computer's name
// ("127.0.0.1" when the system reports none). ErrorText tells why the list
// is empty or short: a missing tool ("Error: executable ip not found",
// "Error: executable ifconfig not found") or "(" + exception class + "): " +
// message. Never raises.
std::vector<std::string> GetLocalIPList(std::string& hostName, std::string& errorText);

// The first local address; false and an empty ip when there is none.
bool GetLocalIP(std::string& hostName, std::string& ip, std::string& errorText);

// Appends the addresses "ip address" reports ("/sbin/ifconfig" when ip
// cannot be started), except 127.0.0.1; true when one was added. ErrorText
// names a tool that could not be started, else it is cleared.
bool ReadLocalIPsFromTool(std::vector<std::string>& list, std::string& errorText);

// The address of one line of ip or ifconfig output ("inet 192.168.1.20/24
// brd ..." or "inet addr:10.1.2.3  Bcast:..."); empty for any other line.
std::string LocalIPFromToolLine(const std::string& line);

}  // namespace zrv
