/*
 * Turns a host name into IPv4 address texts through getaddrinfo and, for GetIPFromHost, drops the
 * loopback ones afterwards. Failures come back as text in errorText beside an empty list, so
 * callers must look at errorText to tell a failed lookup from a list that the filter emptied.
 */
#include "transport_net/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace zrv {

std::vector<std::string> ResolveHostIPv4(const std::string& host, std::string& errorText) {
  errorText.clear();
  std::vector<std::string> list;
  if (host.empty()) {
    errorText = "Error: no host name given";
    return list;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One entry per address instead of one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    errorText = "Error: host " + host + " not resolved: " + ::gai_strerror(rc);
    return list;
  }
  // Set up only after success, since a failed lookup leaves no result to free; it covers every
  // return below.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    // The linear search drops repeats and keeps the resolver's order, which a sort would lose.
    if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
  }
  if (list.empty()) errorText = "Error: host " + host + " has no IPv4 address";
  return list;
}

std::vector<std::string> WithoutLoopback(std::vector<std::string> list) {
  std::erase_if(list, [](const std::string& address) { return address.rfind("127.0.0.", 0) == 0; });
  return list;
}

std::vector<std::string> GetIPFromHost(const std::string& host, std::string& errorText) {
  std::vector<std::string> list = ResolveHostIPv4(host, errorText);
  if (!errorText.empty()) return list;
  return WithoutLoopback(std::move(list));
}

}  // namespace zrv
