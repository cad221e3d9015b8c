#include "foundation/LinuxPing.h"

#include <cstdint>
#include <vector>

#include "foundation/Format.h"
#include "foundation/ProcessRunner.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

// Extra time for the program itself (start, name resolution) before the
// runner gives up on it.
constexpr int64_t kStartAllowanceMs = 30000;

// A host starting with "-" would be taken as an option, and blanks would
// split nothing but confuse the name lookup.
bool AcceptableHost(const std::string& host) {
  if (host.empty() || host[0] == '-') return false;
  for (const char c : host) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool Ping(const std::string& host, int timeoutMs, std::string& output) {
  output.clear();
  if (!AcceptableHost(host)) {
    output = "Ping refused: invalid host name \"" + host + "\"";
    return false;
  }
  int64_t seconds = RoundBankers(static_cast<double>(timeoutMs) / 1000.0);
  if (seconds <= 0) seconds = 1;
  const TProcessResult result = GetProcessRunner().Run(
      "ping", {"-c 1", "-W " + std::to_string(seconds), host}, seconds * 1000 + kStartAllowanceMs);
  output = result.Output;
  if (!result.Started || result.TimedOut || result.ExitStatus != 0) return false;
  std::vector<std::string> lines;
  SplitString(output, "\n", lines);
  return lines.size() >= 2 && !lines[1].empty();
}

}  // namespace zrv
