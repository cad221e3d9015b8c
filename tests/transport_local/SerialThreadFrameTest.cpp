// The ESP frame scanner on byte streams split at every position, with garbage
// in front of and between frames and damaged frames among good ones, and the
// escalation of an unanswered resume request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/PtyPeer.h"
#include "foundation/Tavro_TransmitReport.h"
#include "transport_local/Tavro_SerialThread.h"

namespace zrv {
namespace {

std::string Measurement(uint32_t ptr, int values) {
  return EspPeer::MeasurementFrame(ptr, 0x0100, values);
}

std::string WithBadChecksum(std::string frame) {
  frame[15] = static_cast<char>(frame[15] ^ 0x5A);  // the checksum byte
  return frame;
}

TEST(ESPScanFrameTest, AnswersForTheFrontOfAStream) {
  const std::string frame = Measurement(0x100, 3);  // 16 + 24 bytes
  const std::string wide = EspPeer::Frame(0x01, 0, std::string(8 * 24, 'v'), 0x10);
  std::string tooManyValues = Measurement(0x100, 0);
  tooManyValues[5] = 25;
  struct Case {
    const char* what;
    std::string data;
    TESPScanKind kind;
    size_t size;
    size_t drop;
  } cases[] = {
      {"nothing", "", TESPScanKind::NeedMore, 16, 0},
      {"part of a header", frame.substr(0, 15), TESPScanKind::NeedMore, 16, 0},
      {"a header without its values", frame.substr(0, 39), TESPScanKind::NeedMore, 40, 0},
      {"a whole frame", frame, TESPScanKind::Frame, 40, 0},
      {"a frame and the next one's start", frame + "QMJ2", TESPScanKind::Frame, 40, 0},
      {"the widest frame", wide, TESPScanKind::Frame, 208, 0},
      {"garbage before a frame", "xyz" + frame, TESPScanKind::NoMagic, 0, 3},
      {"garbage only", std::string(20, 'g'), TESPScanKind::NoMagic, 0, 20},
      {"garbage ending in half a magic", std::string(17, 'g') + "QMJ", TESPScanKind::NoMagic, 0, 17},
      {"a damaged frame alone", WithBadChecksum(frame), TESPScanKind::BadChecksum, 40, 40},
      {"a damaged frame before a good one", WithBadChecksum(frame) + frame, TESPScanKind::BadChecksum, 40,
       40},
      {"too many values", tooManyValues + "ab" + frame, TESPScanKind::BadValueCount, 0, 18},
      {"too many values, no magic after", tooManyValues + "abQM", TESPScanKind::BadValueCount, 0, 18},
  };
  for (const auto& c : cases) {
    const TESPScan scan = ESPScanFrame(c.data);
    EXPECT_EQ(scan.Kind, c.kind) << c.what;
    EXPECT_EQ(scan.Size, c.size) << c.what;
    EXPECT_EQ(scan.Drop, c.drop) << c.what;
  }
}

// The frame reader's loop: bytes come in pieces; whole frames are taken,
// everything else is dropped as the scanner says.
struct StreamResult {
  std::vector<std::string> Frames;
  int Dropped = 0;  // answers other than a whole frame or "need more"
};

StreamResult ReadStream(const std::string& stream, size_t cut) {
  StreamResult result;
  std::string held;
  auto take = [&] {
    for (;;) {
      const TESPScan scan = ESPScanFrame(held);
      if (scan.Kind == TESPScanKind::NeedMore) return;
      if (scan.Kind == TESPScanKind::Frame) {
        result.Frames.push_back(held.substr(0, scan.Size));
        held.erase(0, scan.Size);
        continue;
      }
      ++result.Dropped;
      held.erase(0, scan.Drop);
    }
  };
  held = stream.substr(0, cut);
  take();
  held += stream.substr(cut);
  take();
  return result;
}

TEST(ESPScanFrameTest, EveryGoodFrameIsFoundWhereverTheStreamIsCut) {
  const std::vector<std::string> good = {Measurement(0x1FFFA, 2), Measurement(0x00000, 0),
                                         EspPeer::Frame('p', 0x7030, "\x04text", 0x00004),
                                         Measurement(0x00008, 24)};
  const std::string stream = "garbage" + good[0] + good[1] + "QM" + good[2] +
                             WithBadChecksum(Measurement(7, 1)) + "QMJ" + good[3] + "tail";
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    const StreamResult r = ReadStream(stream, cut);
    ASSERT_EQ(r.Frames, good) << "cut at " << cut;
    EXPECT_GE(r.Dropped, 3) << "cut at " << cut;
  }
}

TEST(ESPScanFrameTest, AMagicInsideADamagedFrameIsWhereTheSearchGoesOn) {
  // A damaged frame whose values hold a magic: the scanner resumes there, and
  // the good frame after it is still found.
  std::string damaged = WithBadChecksum(EspPeer::Frame(0x01, 0, std::string("QMJ2QMJ2"), 0x20));
  const std::string good = Measurement(0x24, 1);
  const StreamResult r = ReadStream(damaged + good, 0);
  ASSERT_EQ(r.Frames.size(), 1u);
  EXPECT_EQ(r.Frames[0], good);
}

TEST(ESPResumeWatchTest, AnUnansweredRequestIsRepeatedThenTheLineRestarts) {
  using TAction = TTavro_ESPResumeWatch::TAction;
  TTavro_ESPResumeWatch watch(false);
  EXPECT_EQ(watch.Check(50000), TAction::Wait);  // nothing asked yet
  watch.Requested(1000);
  EXPECT_EQ(watch.Check(2999), TAction::Wait);
  EXPECT_EQ(watch.Check(3000), TAction::Repeat);
  watch.Requested(3000);
  EXPECT_EQ(watch.Check(5000), TAction::Repeat);
  watch.Requested(5000);
  EXPECT_EQ(watch.Check(6999), TAction::Wait);
  EXPECT_EQ(watch.Check(7000), TAction::RestartLine);
  EXPECT_EQ(watch.RequestCount(), 3);
  EXPECT_EQ(watch.Check(500), TAction::Wait);  // a clock behind the request is no timeout
}

TEST(ESPResumeWatchTest, AfterARestartTheStreamIsTakenAsItComes) {
  using TAction = TTavro_ESPResumeWatch::TAction;
  TTavro_ESPResumeWatch watch(true);
  for (uint64_t t = 0; t < 3; ++t) watch.Requested(t * 2000);
  EXPECT_EQ(watch.Check(6000), TAction::GiveUp);
  // Once the stream was in order, the next recovery may restart the line again.
  watch.StreamInOrder();
  EXPECT_EQ(watch.RequestCount(), 0);
  for (uint64_t t = 0; t < 3; ++t) watch.Requested(10000 + t * 2000);
  EXPECT_EQ(watch.Check(20000), TAction::RestartLine);
}

TEST(ESPResumeWatchTest, FramesResentAfterTheResumptionAreRecognisedUntilTheExpectedOne) {
  TTavro_ESPResumeWatch watch(false);
  EXPECT_FALSE(watch.IsResent(0x100, 0x200));  // nothing resumed yet: a jump is no resend
  // Resumed at 0x1FFF8, frames of 8 positions delivered up to 0x00010 (across the wrap).
  watch.Resumed(0x1FFF8);
  EXPECT_FALSE(watch.IsResent(0x00010, 0x00010));
  EXPECT_TRUE(watch.IsResent(0x1FFF8, 0x00018));  // the counter rewound to the resumed position
  EXPECT_TRUE(watch.IsResent(0x00000, 0x00018));
  EXPECT_TRUE(watch.IsResent(0x00010, 0x00018));
  EXPECT_FALSE(watch.IsResent(0x00018, 0x00018));  // caught up
  EXPECT_FALSE(watch.IsResent(0x00008, 0x00020));  // not the resumed position: no skip starts
  // A skip ends at a frame outside the delivered span.
  EXPECT_TRUE(watch.IsResent(0x1FFF8, 0x00020));
  EXPECT_FALSE(watch.IsResent(0x05000, 0x00020));
  watch.GaveUp();
  EXPECT_FALSE(watch.IsResent(0x1FFF8, 0x00020));
}

}  // namespace
}  // namespace zrv
