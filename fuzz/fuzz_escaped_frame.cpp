// Escaped byte frames of the older counters: the frame reader must never read
// outside its input, must make progress on every answer but "need more", and
// must give back exactly the body of every frame that BuildEscapedFrame wrote.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "foundation/Tavro_Convert.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

// The reader loop of a USB device: after a marker comes a frame; a damaged
// frame that asks for it is skipped up to the next marker.
void ReadStream(std::string_view rest) {
  while (!rest.empty()) {
    const TEscapedFrameResult r = DecodeEscapedFrame(rest);
    if (r.Status == TEscapedFrameStatus::efNeedMore) {
      Check(r.Consumed == 0 && r.Payload.empty());
      return;
    }
    Check(r.Consumed >= 1 && r.Consumed <= rest.size());
    if (r.Status == TEscapedFrameStatus::efFrame) Check(r.Payload.size() >= 2);
    rest.remove_prefix(r.Consumed);
    if (r.Status == TEscapedFrameStatus::efFrame || r.SkipToMarker) {
      const size_t marker = rest.find_first_of("\xBD\xBF");
      if (marker == std::string_view::npos) return;
      rest.remove_prefix(marker + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadStream(input);

  if (size >= 2 && size <= kMaxEscapedFrameBody) {
    const std::string frame = BuildEscapedFrame(input);
    Check(static_cast<uint8_t>(frame.back()) == kFrameMarker);
    const TEscapedFrameResult r = DecodeEscapedFrame(std::string_view(frame).substr(0, frame.size() - 1));
    Check(r.Status == TEscapedFrameStatus::efFrame && r.Payload == input && r.Consumed == frame.size() - 1);
    for (size_t n = 0; n + 1 < frame.size(); n += 7)
      Check(DecodeEscapedFrame(std::string_view(frame).substr(0, n)).Status ==
            TEscapedFrameStatus::efNeedMore);
  }
  return 0;
}
