// The data connection of a network module: any bytes, cut into reads
// anywhere, go through the Coldfire block path and the ESP report path
// without reading out of bounds, with a bounded rest between reads, and with
// the same receive-buffer content however the stream was cut.
//
// Input: byte 0 picks the read sizes; the rest is the stream, taken raw and
// also as a recipe (each recipe byte builds a valid block or report, a
// header with hostile sizes, or garbage) so that random inputs reach the
// deep paths too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_net/Tavro_NetworkDevice.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

class Device : public TTavro_NetworkDevice {
 public:
  explicit Device(TTavro_PeerType peer) : TTavro_NetworkDevice(-1, 1, nullptr, false, "127.0.0.250", "") {
    AssignPeerType(peer);
    SetNewFormat(0);
  }
  size_t RemainderSize() const { return FRemainder.size(); }
  // A device's 2 MiB buffer is costly to make for every input: the devices
  // live across inputs and start each one from this state.
  void Reset() {
    FRemainder.clear();
    FLastBlockHeader.clear();
    FUnprocessedBytes.store(0);
    FFirstReceive.store(true);
    FFormatErrorPending.store(false);
    FWaitConnectedUsers.store(false);
    FWaitHardFeature.store(false);
    IgnoreDataUntilStreamInterrupted.store(false);
    FAfterReconnect.store(false);
    FAfterRequestedReconnect.store(false);
    FErrorFlags.store(0);
    FStartState.store(0);
    FCFUserID.store(NoUserID);
    FQMJReportHeader.store(0xFFFF);
    FHardFeature32.store(0);
    SetRepeatAddr(0);
    SetCmdResponse(TTavro_CommandKind::none);
    ClearError();
    ReceiveBuffer().Clear();
    GetBufferCleared();
    ToolsBuffer().Clear();
  }
  std::string Received() {
    std::string s;
    GetBufferCleared();
    const uint32_t n = GetReceiveBufferAmount();
    if (n > 0) ReceiveBuffer().PeekAnsiString(s, n);
    return s;
  }
};

std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string LE32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// A stream built from the recipe: recipe bytes pick what comes next and
// feed its fields.
std::string Build(std::string_view recipe, bool esp) {
  std::string out;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < recipe.size() ? static_cast<uint8_t>(recipe[i++]) : 0; };
  while (i < recipe.size()) {
    const uint8_t op = next();
    const uint8_t a = next();
    const uint8_t b = next();
    switch (op % 5) {
      case 0:
      case 1: {
        if (esp) {
          const uint8_t count = a % 4;
          out += "QMJ2";
          out += static_cast<char>(b % 2 ? 0x23 : "pqvsx~"[b % 6]);
          out += static_cast<char>(count);
          out += std::string{static_cast<char>(b), 0};
          out += LE32(a);
          out += LE32((static_cast<uint32_t>(b) << 9) | (a & 0x3Fu) << 20);
          for (int v = 0; v < 8 * count; ++v) out += static_cast<char>(next());
        } else {
          const uint32_t size = 16u << (a % 3);
          const uint32_t count = b % (size + 1);
          const uint32_t offset = count < size ? a % (size - count + 1) : 0;
          out += BE32(0xBFBFBFBF) + BE32(size) + BE32(count) + BE32(offset) + BE32(b & 0x07u) +
                 BE32(0x100u | (static_cast<uint32_t>(a) << 17)) + BE32(static_cast<uint32_t>(i) * 4) +
                 BE32(0);
          for (uint32_t v = 0; v < size; ++v) out += static_cast<char>(next());
        }
        break;
      }
      case 2:  // a header with hostile sizes
        if (esp) {
          out += "QMJ2";
          out += static_cast<char>(a);
          out += static_cast<char>(b);
        } else {
          out += BE32(0xBFBFBFBF) + BE32(0xFFFFFF00u | a) + BE32(0xFFFFFFF0u | b) + BE32(a) + BE32(0) +
                 BE32(0) + BE32(0) + BE32(0);
        }
        break;
      case 3:  // part of a magic
        out += esp ? std::string("QMJ2").substr(0, a % 4) : std::string(a % 4, '\xBF');
        break;
      default:  // garbage
        out += static_cast<char>(a);
        out += static_cast<char>(b);
        break;
    }
  }
  return out;
}

// Feeds stream to one device in one read and to another in reads of
// varying size; both must end with the same receive-buffer content.
void Feed(Device& whole, Device& cut, const std::string& stream, uint8_t seed) {
  const size_t limit = whole.GetPeerType() == TTavro_PeerType::ESP
                           ? static_cast<size_t>(TTavro_TransmitReport::MaxSize())
                           : CdcHeaderSize + 0x80000u;
  whole.Reset();
  whole.ProcessReceived(stream);
  Check(whole.RemainderSize() <= limit);
  cut.Reset();
  uint32_t state = seed | 1u;
  for (size_t at = 0; at < stream.size();) {
    state = state * 1103515245u + 12345u;
    const size_t n = 1 + (state >> 16) % 97;
    cut.ProcessReceived(stream.substr(at, n));
    Check(cut.RemainderSize() <= limit);
    at += n;
  }
  Check(whole.Received() == cut.Received());
  Check(whole.GetUnprocessedBytes() <= static_cast<int64_t>(stream.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  // A few blocks or reports reach every path; longer inputs only cost time.
  const std::string rest(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 160));
  static Device cfWhole(TTavro_PeerType::Coldfire), cfCut(TTavro_PeerType::Coldfire);
  static Device espWhole(TTavro_PeerType::ESP), espCut(TTavro_PeerType::ESP);
  Feed(cfWhole, cfCut, rest, seed);
  Feed(espWhole, espCut, rest, seed);
  Feed(cfWhole, cfCut, Build(rest, false), seed);
  Feed(espWhole, espCut, Build(rest, true), seed);
  return 0;
}
