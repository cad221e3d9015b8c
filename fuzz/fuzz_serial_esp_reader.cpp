// QMJ2 frames of an ESP counter as the serial thread reads them: the frame
// scanner must never read outside its input, must make progress on every
// answer but "need more", must find a good frame whole behind any bytes that
// hold no magic, and the resume bookkeeping must never hold back the frame
// the reader expects.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_local/Tavro_SerialThread.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

void CheckScan(std::string_view data, const TESPScan& scan) {
  switch (scan.Kind) {
    case TESPScanKind::NeedMore:
      Check(scan.Size > data.size() && scan.Size >= 16 && scan.Size <= 208);
      break;
    case TESPScanKind::Frame:
      Check(scan.Size >= 16 && scan.Size <= data.size() && (scan.Size - 16) % 8 == 0);
      Check(data.substr(0, 4) == "QMJ2");
      break;
    case TESPScanKind::BadChecksum:
      Check(scan.Size <= data.size());
      [[fallthrough]];
    case TESPScanKind::NoMagic:
    case TESPScanKind::BadValueCount:
      Check(scan.Drop >= 1 && scan.Drop <= data.size());
      break;
  }
}

// The reader's loop: the input arrives in two pieces; returns the frames.
std::string ReadStream(std::string_view input, size_t cut) {
  std::string held;
  std::string frames;
  auto take = [&] {
    for (;;) {
      const TESPScan scan = ESPScanFrame(held);
      CheckScan(held, scan);
      if (scan.Kind == TESPScanKind::NeedMore) return;
      if (scan.Kind == TESPScanKind::Frame) {
        frames += held.substr(0, scan.Size);
        held.erase(0, scan.Size);
      } else {
        held.erase(0, scan.Drop);
      }
    }
  };
  held = input.substr(0, cut);
  take();
  held += input.substr(cut);
  take();
  return frames;
}

// A frame with a good checksum from the input's bytes.
std::string GoodFrame(std::string_view bytes) {
  TTavro_TransmitReport r;
  r.Magic = {'Q', 'M', 'J', '2'};
  r.Type = bytes.empty() ? 1 : static_cast<uint8_t>(bytes[0]);
  const size_t values = std::min<size_t>(bytes.size(), 8 * TTavro_TransmitReport::MaxValues);
  r.ValueCount = static_cast<uint8_t>((values + 7) / 8);
  for (size_t i = 0; i < values; ++i) r.Values[i] = static_cast<uint8_t>(bytes[i]);
  unsigned sum = 0;
  for (char c : r.ToBytes()) sum += static_cast<uint8_t>(c);
  r.Info = static_cast<uint32_t>((256 - sum % 256) % 256) << 24;
  return r.ToBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadStream(input, size == 0 ? 0 : static_cast<uint8_t>(input[0]) % (size + 1));

  // A good frame behind bytes without a magic is found whole, wherever the
  // bytes are cut.
  std::string garbage(input.substr(0, size / 2));
  for (char& c : garbage)
    if (c == 'Q') c = 'q';
  const std::string frame = GoodFrame(input.substr(size / 2));
  const std::string stream = garbage + frame;
  for (size_t cut = 0; cut <= stream.size(); cut += 1 + stream.size() / 16)
    Check(ReadStream(stream, cut) == frame);

  // Positions from the input: the expected frame is never taken for a resent one.
  if (size >= 12) {
    auto word = [&](size_t at) {
      return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
             static_cast<uint32_t>(data[at + 2]) << 16;
    };
    TTavro_ESPResumeWatch watch(false);
    watch.Resumed(word(0));
    for (size_t at = 3; at + 6 <= size; at += 6) {
      const uint32_t expected = word(at + 3) & TTavro_ESPResumeWatch::PositionMask;
      watch.IsResent(word(at), expected);
      Check(!watch.IsResent(expected, expected));
    }
  }
  return 0;
}
