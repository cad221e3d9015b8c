/*
 * Checks how UsbEspScanFrame judges the front of a byte buffer and how a reader loop recovers
 * frames with it. One table-driven test pins the verdict, size, drop count and value index for
 * single buffers. Resync then plays the reader: it cuts off a frame by Size, discards junk by
 * Drop, and stops at NeedMore with the remainder kept in the caller's string. The last two tests
 * feed that loop a stream in two reads, so state between reads lives in that string alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport_local/Tavro_UsbThreadEsp.h"
#include "transport_local/UsbEspTestSupport.h"

namespace zrv {
namespace {

using K = TUsbEspScanKind;

struct ScanCase {
  const char* Name;
  std::string Data;
  K Kind;
  size_t Size;
  size_t Drop;
  int ValueIndex;
};

TEST(UsbEspScanTest, WhatTheFrontHolds) {
  const std::string frame = EspStream::Make(0x05, std::string(16, '\x11'), 0, 1, 0x40);
  std::string inner = EspStream::Make(0x05, std::string(8, '\x22'), 0, 1, 0x60);
  std::string broken = EspStream::Make(0x05, std::string(40, '\x11'), 0, 1, 0x40);
  // Offset 32 is the 16-byte header plus two 8-byte values. The 24-byte inner frame fills bytes 32
  // to 55, the end of the 56-byte outer frame, so the case expects Drop 32 and a one-based
  // ValueIndex of 3.
  broken.replace(16 + 16, inner.size(), inner);  // the third value begins a frame
  std::string tooMany = frame;
  // Byte 5 holds the value count; 24 values still pass as a frame in the stream test below.
  tooMany[5] = 25;
  const ScanCase cases[] = {
      {"empty", "", K::NeedMore, 16, 0, 0},
      {"15 bytes", frame.substr(0, 15), K::NeedMore, 16, 0, 0},
      {"header only", frame.substr(0, 16), K::NeedMore, 32, 0, 0},
      {"whole", frame, K::Frame, 32, 0, 0},
      {"whole and more", frame + "QMJ", K::Frame, 32, 0, 0},
      {"garbage in front", "garbage!" + frame, K::BeforeMagic, 0, 8, 0},
      {"no magic", std::string(20, 'x'), K::NoMagic, 0, 20, 0},
      {"cut-off magic kept", std::string(18, 'x') + "QM", K::NoMagic, 0, 18, 0},
      {"cut-off magic of three", std::string(17, 'x') + "QMJ", K::NoMagic, 0, 17, 0},
      {"25 values", tooMany, K::BadHeader, 0, tooMany.size(), 0},
      {"second magic", frame.substr(0, 8) + frame, K::SecondMagic, 0, 8, 0},
      {"magic in the third value", broken, K::MagicInValues, 56, 32, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TUsbEspScan s = UsbEspScanFrame(c.Data);
    EXPECT_EQ(s.Kind, c.Kind);
    EXPECT_EQ(s.Size, c.Size);
    EXPECT_EQ(s.Drop, c.Drop);
    EXPECT_EQ(s.ValueIndex, c.ValueIndex);
  }
}

// The reader's loop over the scanner: frames, drops and "need more".
std::vector<std::string> Resync(std::string& rest, const std::string& more) {
  rest += more;
  std::vector<std::string> frames;
  for (;;) {
    const TUsbEspScan s = UsbEspScanFrame(rest);
    if (s.Kind == K::NeedMore) return frames;
    if (s.Kind == K::Frame) {
      frames.push_back(rest.substr(0, s.Size));
      rest.erase(0, s.Size);
      continue;
    }
    // Each drop must remove at least one byte, or the loop would see the same buffer again.
    EXPECT_GE(s.Drop, 1u);
    EXPECT_LE(s.Drop, rest.size());
    rest.erase(0, s.Drop);
  }
}

TEST(UsbEspScanTest, StreamSplitAtEveryPosition) {
  EspStream stream;
  const std::vector<std::string> frames = {stream.Measurement(1), stream.Status(2, 0x5020),
                                           stream.Message(1, 0x7001, "VERSION 1.08"),
                                           stream.Measurement(3, 0x15, 24)};
  const std::string garbage = "noise";
  std::string all = garbage;
  for (const auto& f : frames) all += f + garbage;
  // Cut 0 and cut all.size() make one of the two reads empty.
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string rest;
    std::vector<std::string> got = Resync(rest, all.substr(0, cut));
    const std::vector<std::string> tail = Resync(rest, all.substr(cut));
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_EQ(got, frames);
  }
}

TEST(UsbEspScanTest, MagicCutAtTheEndOfARead) {
  const std::string frame = EspStream::Make(0x05, std::string(8, '\x11'), 0, 1, 0x40);
  std::string rest;
  // Twenty bytes of garbage whose end is the first half of the magic.
  EXPECT_TRUE(Resync(rest, std::string(18, 'x') + frame.substr(0, 2)).empty());
  EXPECT_EQ(rest, "QM");
  EXPECT_EQ(Resync(rest, frame.substr(2)), std::vector<std::string>{frame});
}

}  // namespace
}  // namespace zrv
