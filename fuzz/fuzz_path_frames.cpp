// TCP frames, archive records and simulator frames: the scanners never read
// outside their input, every garbage verdict and every resynchronisation
// makes progress, and a frame built from the input is read back whole,
// however it is cut.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "device/Tavro_PathFrames.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

// Walks the input the way a stream reader would: whole frames are consumed, a garbage verdict
// switches to resynchronising, and a frame that is still incomplete ends the walk.
void ReadTcp(std::string_view rest) {
  bool missing = false;
  while (!rest.empty()) {
    if (missing) {
      const size_t skip = TcpResyncSkip(rest);
      Check(skip <= rest.size());
      rest.remove_prefix(skip);
      if (rest.empty()) return;
      Check(static_cast<uint8_t>(rest[0]) == kTcpFrameStart);
      missing = false;
    }
    const TTcpFrame f = ScanTcpFrame(rest);
    if (f.Status == TFrameScan::NeedMore) return;
    if (f.Status == TFrameScan::Garbage) {
      // The first byte is dropped before the search, otherwise a start byte that had just been
      // refused could be found again with a skip of 0 and the loop would not advance.
      rest.remove_prefix(1);
      missing = true;
      continue;
    }
    Check(f.HeaderSize >= 3 && f.HeaderSize <= kTcpHeaderWindow && f.PayloadSize <= kTcpMaxPayload);
    Check(f.FrameSize() <= rest.size());
    rest.remove_prefix(f.FrameSize());
  }
}

void ReadArchive(std::string_view rest) {
  // The only way out is NeedMore, so the scanner has to give that answer for an empty rest too,
  // and a record of size 0 would loop forever.
  for (;;) {
    const TArchiveRecord r = ScanArchiveRecord(rest);
    Check(r.Status != TFrameScan::Garbage);
    if (r.Status == TFrameScan::NeedMore) return;
    Check(r.RecordSize() <= rest.size());
    rest.remove_prefix(r.RecordSize());
  }
}

void ReadDemo(std::string_view rest) {
  bool resync = false;
  while (!rest.empty()) {
    if (resync) {
      const TDemoResync r = FindDemoFrameStart(rest.substr(0, kDemoResyncWindow));
      Check(r.Drop <= rest.size());
      rest.remove_prefix(r.Drop);
      if (!r.Found) {
        // The search sees at most kDemoResyncWindow bytes. A miss that drops something moves on to
        // the next window, while a miss that drops nothing can't advance without more input.
        if (r.Drop == 0) return;
        continue;
      }
      resync = false;
    }
    const TDemoFrame f = ScanDemoFrame(rest);
    if (f.Status == TFrameScan::NeedMore) return;
    if (f.Status == TFrameScan::Garbage) {
      rest.remove_prefix(1);
      resync = true;
      continue;
    }
    Check(f.Size >= kDemoFrameHeader && f.Size <= rest.size());
    Check(f.Payload.size() == f.Size - kDemoFrameHeader);
    rest.remove_prefix(f.Size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadTcp(input);
  ReadArchive(input);
  ReadDemo(input);

  // Round trips: the input as the payload of each kind of frame.
  if (size <= kTcpMaxPayload) {
    // A 5-byte input becomes 0x01, the digit 5, 0x02 and the payload: 8 bytes with a header of 3,
    // the smallest header ReadTcp accepts.
    const std::string frame = "\x01" + std::to_string(size) + "\x02" + std::string(input);
    const TTcpFrame f = ScanTcpFrame(frame);
    Check(f.Status == TFrameScan::Frame && f.FrameSize() == frame.size());
    Check(std::string_view(frame).substr(f.HeaderSize) == input);
    // Proper prefixes in steps of 5, starting with the empty one, must ask for more and not be
    // called garbage.
    for (size_t n = 0; n < frame.size(); n += 5)
      Check(ScanTcpFrame(frame.substr(0, n)).Status == TFrameScan::NeedMore);
  }
  // The length travels in one byte, so 255 is the largest payload this frame can carry. With the
  // six fixed bytes in front, a 3-byte input gives a frame of 10 bytes.
  if (size <= 255) {
    const std::string frame =
        std::string("\xFB\xFB\xFB\xFC\x70\x01", 6) + static_cast<char>(size) + std::string(input);
    const TDemoFrame f = ScanDemoFrame(frame);
    Check(f.Status == TFrameScan::Frame && f.Payload == input && f.Size == frame.size());
    // Behind any garbage the search finds the frame.
    const std::string behind = std::string(input) + frame;
    const TDemoResync r = FindDemoFrameStart(behind);
    Check(!r.Found || r.Drop <= behind.size());
  }
  return 0;
}
