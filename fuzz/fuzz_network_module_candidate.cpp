// The first-block check of the network-module device's data server: behind
// address translation any host may connect, and its first bytes decide
// whether it is the module's (ModuleStreamShown, the check the server runs
// on every read of a candidate). Any bytes, with any peer type known:
// nothing is read out of bounds, the verdict never changes once given as
// more bytes come, it is the same however the bytes were cut, and a Module
// verdict stands only on whole, valid, different units back to back.
//
// Input: byte 0 picks the known peer type and whether the rest is taken raw
// or as a recipe (each recipe byte builds a valid block or report, one
// repeated, a header with hostile sizes, or garbage) so that random inputs
// reach the deep paths too.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_net/Tavro_NetworkDeviceStrangers.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string LE32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

std::string Build(std::string_view recipe) {
  std::string out;
  std::string last;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < recipe.size() ? static_cast<uint8_t>(recipe[i++]) : 0; };
  while (i < recipe.size()) {
    const uint8_t op = next();
    const uint8_t a = next();
    const uint8_t b = next();
    std::string unit;
    switch (op % 6) {
      case 0: {  // a valid block
        const uint32_t size = 16u << (a % 3);
        const uint32_t count = b % (size + 1);
        unit = BE32(0xBFBFBFBF) + BE32(size) + BE32(count) + BE32(0) + BE32(b & 0x07u) +
               BE32(0x100u | (static_cast<uint32_t>(a) << 17)) + BE32(static_cast<uint32_t>(i)) + BE32(0) +
               std::string(size, static_cast<char>(a));
        break;
      }
      case 1: {  // a valid report
        const uint8_t count = a % 4;
        unit = "QMJ2";
        unit += static_cast<char>(b % 2 ? 0x23 : "pqvsx~"[b % 6]);
        unit += static_cast<char>(count);
        unit += std::string{static_cast<char>(b), 0};
        unit += LE32(a) + LE32(static_cast<uint32_t>(i));
        unit += std::string(8u * count, static_cast<char>(b));
        break;
      }
      case 2:  // the last unit again
        unit = last;
        break;
      case 3:  // a header with hostile sizes
        unit = a % 2 ? BE32(0xBFBFBFBF) + BE32(0xFFFFFF00u | a) + BE32(0xFFFFFFF0u | b) + BE32(a) +
                           std::string(16, '\0')
                     : std::string("QMJ2") + static_cast<char>(a) + static_cast<char>(b);
        break;
      case 4:  // part of a unit
        unit = last.substr(0, a % (last.size() + 1));
        break;
      default:  // garbage
        unit = std::string{static_cast<char>(a), static_cast<char>(b)};
        break;
    }
    out += unit;
    if (op % 6 < 2) last = unit;
  }
  return out;
}

// The units the check counted, parsed again on their own: whole, valid and
// each different from the one before.
void CheckUnits(std::string_view data, const TModuleStreamCheck& r) {
  Check(r.Consumed <= data.size());
  size_t at = 0;
  std::string_view previous;
  for (size_t u = 0; u < r.Units; ++u) {
    const std::string_view rest = data.substr(at);
    size_t size = 0;
    size_t identity = 0;
    TCdcBlockHeader header;
    TTavro_TransmitReport report;
    if (ParseCdcHeader(rest, header) == 0 && ValidModuleBlockHeader(header)) {
      size = CdcHeaderSize + static_cast<size_t>(header.Size);
      identity = CdcHeaderSize;
    } else {
      Check(report.ReadFrom(rest, false));
      size = static_cast<size_t>(report.GetSize());
      identity = size;
    }
    Check(size <= rest.size());
    Check(rest.substr(0, identity) != previous);
    previous = rest.substr(0, identity);
    at += size;
  }
  Check(at == r.Consumed);
}

void CheckStream(const std::string& data, TTavro_PeerType known) {
  const TModuleStreamCheck whole = ModuleStreamShown(data, known);
  Check(whole.Units <= kModuleUnitsShown);
  Check((whole.Verdict == TModuleStreamStart::Module) == (whole.Units == kModuleUnitsShown));
  CheckUnits(data, whole);
  // Every start of the stream: undecided, or the verdict of the whole.
  for (size_t n = 0; n < data.size(); n = n * 2 + 1) {
    const TModuleStreamCheck part = ModuleStreamShown(std::string_view(data).substr(0, n), known);
    Check(part.Verdict == TModuleStreamStart::NeedMore || part.Verdict == whole.Verdict);
    Check(part.Units <= whole.Units);
  }
  // What either kind of module shows, a module of that kind shows too.
  if (known == TTavro_PeerType::Unknown && whole.Verdict == TModuleStreamStart::Module) {
    const bool blocks = static_cast<uint8_t>(data[0]) == 0xBF;
    const TTavro_PeerType same = blocks ? TTavro_PeerType::Coldfire : TTavro_PeerType::ESP;
    const TTavro_PeerType other = blocks ? TTavro_PeerType::ESP : TTavro_PeerType::Coldfire;
    Check(ModuleStreamShown(data, same).Verdict == TModuleStreamStart::Module);
    Check(ModuleStreamShown(data, other).Verdict == TModuleStreamStart::Foreign);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  // A few units reach every path; longer inputs only cost time.
  const std::string rest(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 400));
  const TTavro_PeerType known = mode % 3 == 1   ? TTavro_PeerType::Coldfire
                                : mode % 3 == 2 ? TTavro_PeerType::ESP
                                                : TTavro_PeerType::Unknown;
  CheckStream(rest, known);
  CheckStream(Build(rest), known);
  return 0;
}
