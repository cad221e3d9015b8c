#include "transport_net/LocalAddress.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "foundation/ProcessRunner.h"
#include "transport_net/HostLookup.h"

namespace zrv {

namespace {

constexpr int64_t kToolTimeoutMs = 10000;

std::atomic<const TLocalHostLookup*> g_lookup{nullptr};

std::string SystemHostName() {
  // The zeroed last byte lies outside the size passed on, so a name cut at 255 characters still
  // ends.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "127.0.0.1";
  return name;
}

std::vector<std::string> SystemResolve(const std::string& host) {
  std::string ignored;
  std::vector<std::string> list = ResolveHostIPv4(host, ignored);
  if (list.empty()) list.emplace_back("0.0.0.0");
  return list;
}

bool IsControlOrBlank(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // blank.
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

std::string Trim(const std::string& s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && IsControlOrBlank(s[begin])) ++begin;
  while (end > begin && IsControlOrBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

std::string ClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter.
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

void SetLocalHostLookup(const TLocalHostLookup* lookup) {
  // Just the pointer is kept, so the lookup must outlive the calls that use it.
  g_lookup.store(lookup);
}

std::string LocalIPFromToolLine(const std::string& line) {
  const std::string text = Trim(line);
  // The blank is part of the match, so "inet6 ..." lines fail here.
  if (text.compare(0, 5, "inet ") != 0) return {};
  size_t at = 5;
  while (at < text.size() && (text[at] < '0' || text[at] > '9')) ++at;
  const size_t end = text.find_first_of(" /", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool ReadLocalIPsFromTool(std::vector<std::string>& list, std::string& errorText) {
  IProcessRunner& runner = GetProcessRunner();
  TProcessResult result = runner.Run("ip", {"address"}, kToolTimeoutMs);
  errorText.clear();
  if (!result.Started) {
    errorText = "Error: executable ip not found";
    result = runner.Run("/sbin/ifconfig", {}, kToolTimeoutMs);
    errorText = result.Started ? std::string() : std::string("Error: executable ifconfig not found");
  }
  bool added = false;
  size_t begin = 0;
  const std::string& out = result.Output;
  while (begin < out.size()) {
    size_t end = out.find('\n', begin);
    if (end == std::string::npos) end = out.size();
    const std::string ip = LocalIPFromToolLine(out.substr(begin, end - begin));
    if (!ip.empty() && ip != "127.0.0.1") {
      list.push_back(ip);
      added = true;
    }
    begin = end + 1;
  }
  return added;
}

std::vector<std::string> GetLocalIPList(std::string& hostName, std::string& errorText) {
  hostName.clear();
  errorText.clear();
  std::vector<std::string> list;
  try {
    // Loaded once, so the name and its resolution come from the same lookup even if another is
    // installed meanwhile.
    const TLocalHostLookup* lookup = g_lookup.load();
    hostName = lookup && lookup->HostName ? lookup->HostName() : SystemHostName();
    if (!hostName.empty()) {
      list = lookup && lookup->Resolve ? lookup->Resolve(hostName) : SystemResolve(hostName);
      // Walking backwards keeps the indexes still to be visited valid after an erase.
      for (size_t i = list.size(); i-- > 0;) {
        const std::string& ip = list[i];
        if (ip == "0.0.0.0" || ip == "127.0.0.1" || ip.compare(0, 4, "127.") == 0)
          list.erase(list.begin() + i);
      }
    }
    if (list.empty()) ReadLocalIPsFromTool(list, errorText);
  } catch (const std::exception& e) {
    std::string message = e.what();
    for (char& c : message)
      if (c == '\r' || c == '\n') c = ' ';
    errorText = "(" + ClassName(e) + "): " + message;
  }
  return list;
}

bool GetLocalIP(std::string& hostName, std::string& ip, std::string& errorText) {
  ip.clear();
  const std::vector<std::string> list = GetLocalIPList(hostName, errorText);
  if (list.empty()) return false;
  ip = list.front();
  return true;
}

}  // namespace zrv
