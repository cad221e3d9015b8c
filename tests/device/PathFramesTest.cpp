// Framing of TCP frames, archive records and simulator frames, on streams
// fed whole, byte by byte, and split in two at every position, with garbage
// in front of and between the frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/FramingTestSupport.h"
#include "device/Tavro_PathFrames.h"

namespace zrv {
namespace {

using testing::B;
using testing::DemoMessage;
using testing::DemoValues;
using testing::TcpFrame;

// What the report device does on repeated calls, in one loop: frames, one
// error per garbage verdict (which drops the first byte), resynchronisation.
struct TcpReader {
  std::string buf;
  // Set after a garbage verdict and kept across Feed calls until a start byte turns up, so one
  // stretch of garbage counts as one error however it is split.
  bool missing = false;
  std::vector<std::string> frames;
  int errors = 0;

  // Appends the bytes, then loops until the scanner needs more, since one chunk may complete
  // several frames.
  void Feed(std::string_view s) {
    buf += s;
    for (;;) {
      if (missing) {
        // Without a start byte the skip is the whole buffer; missing then stays set and the next
        // chunk is skipped in the same way.
        buf.erase(0, TcpResyncSkip(buf));
        if (buf.empty()) return;
        missing = false;
      }
      const TTcpFrame f = ScanTcpFrame(buf);
      if (f.Status == TFrameScan::NeedMore) return;
      if (f.Status == TFrameScan::Garbage) {
        ++errors;
        // A damaged header may itself begin with 0x01. Were that byte kept, the resync would skip
        // nothing, find the same header again and never end.
        buf.erase(0, 1);
        missing = true;
        continue;
      }
      frames.push_back(buf.substr(f.HeaderSize, f.PayloadSize));
      buf.erase(0, f.FrameSize());
    }
  }
};

// Runs a stream through fresh readers and demands the same frames and error count for every way of
// cutting it. Reader must offer Feed, buf, frames and errors.
template <typename Reader>
void ExpectSplitInvariant(const std::string& stream, const std::vector<std::string>& frames, int errors,
                          size_t leftover = 0) {
  // The range includes 0 and the full size, so an empty first and an empty second chunk are tried
  // as well.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Reader r;
    r.Feed(stream.substr(0, cut));
    r.Feed(stream.substr(cut));
    EXPECT_EQ(r.frames, frames) << "cut at " << cut;
    EXPECT_EQ(r.errors, errors) << "cut at " << cut;
    EXPECT_EQ(r.buf.size(), leftover) << "cut at " << cut;
  }
  Reader r;
  for (char c : stream) r.Feed(std::string_view(&c, 1));
  EXPECT_EQ(r.frames, frames) << "byte by byte";
  EXPECT_EQ(r.errors, errors) << "byte by byte";
}

// 0x34 is the digit 4, so 3 header bytes and 4 payload bytes make 7. The payload holds a 0x01 of
// its own, which must not count as a start because the length decides where the frame ends.
TEST(TcpFrame, ExampleFrame) {
  const std::string stream = B({0x01, 0x34, 0x02, 0x70, 0x01, 0xAA, 0xBB});
  const TTcpFrame f = ScanTcpFrame(stream);
  ASSERT_EQ(f.Status, TFrameScan::Frame);
  EXPECT_EQ(f.HeaderSize, 3u);
  EXPECT_EQ(f.PayloadSize, 4u);
  EXPECT_EQ(stream.substr(f.HeaderSize), B({0x70, 0x01, 0xAA, 0xBB}));
  // Seven bytes make a whole frame: no eighth byte is awaited.
  EXPECT_EQ(ScanTcpFrame(stream.substr(0, 6)).Status, TFrameScan::NeedMore);
}

TEST(TcpFrame, IncompleteTailWaitsWhole) {
  // The literals are split because a hex escape takes in all hex digits that follow: "\x0112"
  // would be read as a single escape. The header of 4 bytes announces 12, so with 11 present the
  // frame is one byte short of 16.
  std::string stream =
      "\x01"
      "12\x02" +
      std::string(11, 'x');
  EXPECT_EQ(ScanTcpFrame(stream).Status, TFrameScan::NeedMore);
  stream += 'y';
  const TTcpFrame f = ScanTcpFrame(stream);
  ASSERT_EQ(f.Status, TFrameScan::Frame);
  EXPECT_EQ(f.FrameSize(), 16u);
  // Longer than 255 bytes: taken whole once complete.
  const std::string big = TcpFrame(std::string(3000, 'z'));
  EXPECT_EQ(ScanTcpFrame(big.substr(0, big.size() - 1)).Status, TFrameScan::NeedMore);
  EXPECT_EQ(ScanTcpFrame(big).FrameSize(), big.size());
}

// I01 and I02 are the positions of the first 0x01 and 0x02 counted from 1, with 0 for absent.
// BadLength is set when the frame starts properly and has its separator but the text between is no
// acceptable length; a wrong first byte is garbage without it. 4096 is the largest length taken,
// and a separator must appear within the first 8 bytes.
TEST(TcpFrame, DamagedHeaders) {
  struct Case {
    std::string bytes;
    TFrameScan status;
    int i01;
    int i02;
    bool badLength;
  };
  const Case cases[] = {
      {"x\x01"
       "3\x02"
       "abc",
       TFrameScan::Garbage, 2, 4, false},
      {B({0x02, 0x01}), TFrameScan::Garbage, 2, 1, false},
      {"\x01"
       "1234567",
       TFrameScan::Garbage, 1, 0, false},  // no separator in 8 bytes
      {"\x01"
       "123456",
       TFrameScan::NeedMore, 1, 0, false},
      {"\x01\x02"
       "abc",
       TFrameScan::Garbage, 1, 2, true},  // no digits
      {"\x01"
       "1a\x02"
       "abc",
       TFrameScan::Garbage, 1, 4, true},
      {"\x01"
       "+3\x02"
       "abc",
       TFrameScan::Garbage, 1, 4, true},
      {"\x01"
       "4097\x02",
       TFrameScan::Garbage, 1, 6, true},  // beyond any report
      {"\x01"
       "4096\x02",
       TFrameScan::NeedMore, 1, 6, false},
      {"\x01"
       "0\x02",
       TFrameScan::Frame, 1, 3, false},  // empty report string
  };
  for (const Case& c : cases) {
    const TTcpFrame f = ScanTcpFrame(c.bytes);
    EXPECT_EQ(f.Status, c.status) << c.bytes;
    EXPECT_EQ(f.I01, c.i01) << c.bytes;
    EXPECT_EQ(f.I02, c.i02) << c.bytes;
    EXPECT_EQ(f.BadLength, c.badLength) << c.bytes;
  }
  // The refused length text stays available to the caller.
  EXPECT_EQ(ScanTcpFrame("\x01"
                         "1a\x02")
                .LengthText,
            "1a");
}

TEST(TcpFrame, StreamsSplitAnywhere) {
  const std::string a = B({0x70, 0x01, 0xAA, 0xBB});
  const std::string b = "7016;12345";
  const std::string c(300, 'c');
  const std::string d = "A";  // a 4-byte frame
  ExpectSplitInvariant<TcpReader>(TcpFrame(a) + TcpFrame(b) + TcpFrame(c) + TcpFrame(d), {a, b, c, d}, 0);
  // Garbage in front and between, a header with a bad length, a frame of length 0.
  const std::string stream = "ab" + TcpFrame(a) + B({0x05, 0x06}) + TcpFrame(b) +
                             "\x01"
                             "x\x02" +
                             TcpFrame("") +
                             "\x01"
                             "99999\x02" +
                             TcpFrame(d);
  // The four errors are "ab", the bytes 05 06, the header with "x" and the length 99999. The frame
  // of length 0 is no error and arrives as an empty string.
  ExpectSplitInvariant<TcpReader>(stream, {a, b, "", d}, 4);
}

// The skip is the number of bytes in front of the next 0x01: 0 if it is already first, everything
// if there is none.
TEST(TcpFrame, ResyncSkipsToTheNextStart) {
  EXPECT_EQ(TcpResyncSkip("abc\x01"
                          "def"),
            3u);
  EXPECT_EQ(TcpResyncSkip("\x01"), 0u);
  EXPECT_EQ(TcpResyncSkip("abc"), 3u);
  EXPECT_EQ(TcpResyncSkip(""), 0u);
}

// A record has no start mark, just a length byte, so there is no garbage verdict to handle. errors
// stays 0 and exists because ExpectSplitInvariant reads it.
struct ArchiveReader {
  std::string buf;
  std::vector<std::string> frames;
  int errors = 0;
  void Feed(std::string_view s) {
    buf += s;
    for (;;) {
      const TArchiveRecord r = ScanArchiveRecord(buf);
      if (r.Status != TFrameScan::Frame) return;
      frames.push_back(buf.substr(1, r.Length));
      buf.erase(0, r.RecordSize());
    }
  }
};

TEST(ArchiveRecord, RecordsSplitAnywhere) {
  const std::string a = "7016;1";
  const std::string b(255, 'b');
  std::string stream;
  // 255 is the longest record a single length byte can announce. As a char it may be negative, so
  // the scanner has to read it unsigned.
  for (const std::string& r : {a, std::string(), b, a}) stream += static_cast<char>(r.size()) + r;
  ExpectSplitInvariant<ArchiveReader>(stream, {a, "", b, a}, 0);
}

// The length is reported as soon as its byte is there, here 3 with two bytes present.
TEST(ArchiveRecord, IncompleteRecordStays) {
  const TArchiveRecord r = ScanArchiveRecord(B({3, 0x41, 0x42}));
  EXPECT_EQ(r.Status, TFrameScan::NeedMore);
  EXPECT_EQ(r.Length, 3u);
  EXPECT_EQ(ScanArchiveRecord("").Status, TFrameScan::NeedMore);
}

struct DemoReader {
  std::string buf;
  // Set after a garbage verdict until FindDemoFrameStart finds a sync; like missing in TcpReader
  // it outlives a Feed call.
  bool resync = false;
  std::vector<std::string> frames;
  int errors = 0;
  void Feed(std::string_view s) {
    buf += s;
    for (;;) {
      if (resync) {
        // The search sees at most one window at a time. If it drops bytes without finding a sync,
        // the loop goes on with the next window; if it can drop nothing, more input is needed.
        const TDemoResync r = FindDemoFrameStart(std::string_view(buf).substr(0, kDemoResyncWindow));
        buf.erase(0, r.Drop);
        if (!r.Found) {
          if (r.Drop == 0) return;
          continue;
        }
        resync = false;
      }
      const TDemoFrame f = ScanDemoFrame(buf);
      if (f.Status == TFrameScan::NeedMore) return;
      if (f.Status == TFrameScan::Garbage) {
        ++errors;
        // Dropping one byte breaks the sync of the damaged frame, so the search cannot return to
        // it.
        buf.erase(0, 1);
        resync = true;
        continue;
      }
      frames.push_back(buf.substr(0, f.Size));
      buf.erase(0, f.Size);
    }
  }
};

TEST(DemoFrame, ValuesAndMessageFrames) {
  const std::string v = DemoValues(0x0900, {1.5, -2.0});
  TDemoFrame f = ScanDemoFrame(v);
  ASSERT_EQ(f.Status, TFrameScan::Frame);
  EXPECT_TRUE(f.Values);
  EXPECT_EQ(f.Sync, kDemoValuesSync);
  EXPECT_EQ(f.ReportId, 0x0900);
  EXPECT_EQ(f.Count, 2);
  // 7 header bytes and 2 * 8 value bytes; in the message frame below the count is in bytes, so 7 +
  // 4 = 11.
  EXPECT_EQ(f.Size, 23u);
  EXPECT_EQ(f.Payload, v.substr(7));
  const std::string m = DemoMessage(0x7016, B({0, 0, 0, 7}));
  f = ScanDemoFrame(m);
  ASSERT_EQ(f.Status, TFrameScan::Frame);
  EXPECT_FALSE(f.Values);
  EXPECT_EQ(f.Sync, kDemoMessageSync);
  EXPECT_EQ(f.Size, 11u);
  // No prefix of a good frame, not even the empty one, may be taken for garbage.
  for (size_t n = 0; n < m.size(); ++n)
    EXPECT_EQ(ScanDemoFrame(m.substr(0, n)).Status, TFrameScan::NeedMore) << n;
}

// A verdict falls at the first byte that rules out a sync, so 0x12 alone is enough. A values frame
// may announce at most 24 values and is refused from its header; the count of a message frame may
// go up to 255.
TEST(DemoFrame, WrongSyncAndTooManyValues) {
  TDemoFrame f = ScanDemoFrame(B({0xFB, 0xFB, 0xFA, 0xFB, 0x70, 0x16, 0}));
  EXPECT_EQ(f.Status, TFrameScan::Garbage);
  EXPECT_EQ(f.Sync, 0xFBFBFAFBu);
  EXPECT_EQ(ScanDemoFrame(B({0x12})).Status, TFrameScan::Garbage);
  EXPECT_EQ(ScanDemoFrame(B({0xFB, 0xFB, 0xFB, 0xFD})).Status, TFrameScan::Garbage);
  EXPECT_EQ(ScanDemoFrame(B({0xFB, 0xFB, 0xFB, 0xFB, 0x09, 0x00, 25})).Status, TFrameScan::Garbage);
  EXPECT_EQ(ScanDemoFrame(B({0xFB, 0xFB, 0xFB, 0xFB, 0x09, 0x00, 24})).Status, TFrameScan::NeedMore);
  EXPECT_EQ(ScanDemoFrame(B({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x01, 255})).Status, TFrameScan::NeedMore);
}

TEST(DemoFrame, FrameStartSearch) {
  struct Case {
    std::string bytes;
    bool found;
    size_t drop;
  };
  // A sync is the last four bytes of its run: six FB before 09 drop 2, five-byte FB FB FB FB FC
  // drops 1. A run that reaches the end is undecided, since another FB or an FC would move the
  // start. Of 01 and six FB, 3 bytes go and four FB stay.
  const Case cases[] = {
      {B({0x12, 0x34, 0xFB, 0xFB, 0xFB, 0xFB, 0x09}), true, 2},
      {B({0x12, 0xFB, 0xFB, 0xFB, 0xFC, 0x70}), true, 1},
      {B({0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0x09}), true, 2},  // the sync is the run's last four
      {B({0xFB, 0xFB, 0xFB, 0xFB, 0xFC}), true, 1},
      {B({0xFB, 0xFB, 0x09, 0xFB, 0xFB, 0xFB, 0xFB, 0x70}), true, 3},
      {B({0xFB, 0xFB, 0xFB, 0x09}), false, 4},  // three FB are no values sync
      {B({0x01, 0x02, 0x03}), false, 3},
      {B({0x01, 0xFB, 0xFB}), false, 1},  // a run at the end may still become a sync
      {B({0x01, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB}), false, 3},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    const TDemoResync r = FindDemoFrameStart(c.bytes);
    EXPECT_EQ(r.Found, c.found) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(r.Drop, c.drop) << ::testing::PrintToString(c.bytes);
  }
}

TEST(DemoFrame, StreamsSplitAnywhere) {
  const std::string v = DemoValues(0x0900, {1.0, 2.0, 3.0, 4.0});
  const std::string t = DemoMessage(0x7016, B({0, 0, 0, 1}));
  const std::string ver = DemoMessage(0x7001, "VERSION Simulator VKP: 5.0 240826");
  const std::string fbValue = DemoValues(0x0900, {-1.4e308});  // FB-rich value bytes
  // Frame ends come from the count alone, so FB bytes among the values must not start a new frame.
  ExpectSplitInvariant<DemoReader>(t + v + ver + fbValue, {t, v, ver, fbValue}, 0);
  // Garbage in front and between; a damaged frame with too many values.
  const std::string stream = B({0x12, 0x34}) + t + B({0xFB, 0xFB, 0x00}) + v +
                             B({0xFB, 0xFB, 0xFB, 0xFB, 0x09, 0x00, 200}) + ver + std::string(300, 'g') + t;
  // The four errors are 12 34, FB FB 00, the frame announcing 200 values and the run of 300 "g".
  // Real frames follow each of them and must survive the resynchronisation.
  ExpectSplitInvariant<DemoReader>(stream, {t, v, ver, t}, 4);
}

}  // namespace
}  // namespace zrv
