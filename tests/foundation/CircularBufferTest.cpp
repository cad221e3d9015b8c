/*
 * Tests a byte ring buffer that hands data from one writer to one reader. The reader peeks, which
 * removes nothing, and then confirms the count it has used; an event tells it when there is
 * something new. A clear that throws bytes away leaves a mark, and peeks deliver nothing until the
 * mark is taken. Inserted notice frames go only between whole frames and are held back while there
 * is no boundary. The first tests run on one thread with a 16-byte buffer, so that filling and
 * wrapping can be followed by hand; the last two run a writer and a reader thread against each
 * other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CircularBuffer.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

using namespace std::string_literals;

// A small buffer with the receive event and a log file, as a device owns it.
class CircularBufferTest : public ::testing::Test {
 protected:
  // Static because it runs in the initializer of logId, while the fixture is still being built.
  static int32_t OpenLog(const testing::TempFolder& folder) {
    const int32_t id = CreateLogger();
    LogSetFile(id, folder.File("buffer.log"), false);
    return id;
  }
  // Runs before the members are destroyed, so the log file is changed while its folder still
  // exists.
  void TearDown() override { LogSetFile(logId, "", false); }

  std::string Log() const { return testing::ReadText(folder.File("buffer.log")); }
  // Counts by substring in the whole file, so the searched text must be specific enough not to
  // match a similar message.
  int LogCount(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
    return n;
  }
  // Waits for zero time, so it only asks for the state and never blocks a test.
  bool EventIsSet() { return event.WaitFor(0) == TWaitResult::wrSignaled; }
  std::string Peek(uint32_t count) {
    std::string s;
    buffer.PeekAnsiString(s, count);
    return s;
  }
  std::string PeekAll() { return Peek(buffer.GetAmount()); }

  // The order of these members matters: the log needs the folder, and the buffer needs both the
  // log id and the event. Destruction runs the other way, so the event outlives the buffer that
  // points to it.
  testing::TempFolder folder;
  int32_t logId = OpenLog(folder);
  TTavro_Event event{"test"};
  TCircularBuffer buffer{logId, &event, 16, true};
};

TEST_F(CircularBufferTest, SizeMustBeAPowerOfTwo) {
  // 0 has to be refused on its own, since it passes the usual test size & (size - 1) == 0.
  // 0x300000 is round in hex but has two bits set.
  for (uint32_t size : {0u, 3u, 100u, 0x300000u}) {
    EXPECT_THROW(TCircularBuffer(logId, nullptr, size, true), std::invalid_argument) << size;
  }
  TCircularBuffer logged(logId, nullptr, 1048576, true);
  EXPECT_EQ(logged.GetFreeSpace(), 1048576u);
  // The size is part of the searched text, so the line of the fixture's own 16-byte buffer is not
  // counted.
  EXPECT_EQ(LogCount("CircularBuffer.Create BufferSize=1048576=0x00100000"), 1);
}

// All 16 bytes are usable, so full and empty must be told apart although both positions then
// coincide. With one byte free, a write of two is refused whole rather than cut.
TEST_F(CircularBufferTest, FillsCompletelyAndRefusesOneByteMore) {
  EXPECT_TRUE(buffer.WriteAnsi("0123456789ABCDEF"));
  EXPECT_EQ(buffer.GetAmount(), 16u);
  EXPECT_EQ(buffer.GetFreeSpace(), 0u);
  EXPECT_TRUE(EventIsSet());
  EXPECT_FALSE(buffer.WriteAnsi("x"));
  EXPECT_FALSE(EventIsSet());
  EXPECT_EQ(PeekAll(), "0123456789ABCDEF");
  EXPECT_TRUE(buffer.Confirm(1));
  EXPECT_FALSE(buffer.WriteAnsi("xy"));
  EXPECT_EQ(PeekAll(), "123456789ABCDEF");
}

TEST_F(CircularBufferTest, RefusedWritesChangeNothing) {
  buffer.WriteAnsi("abc");
  // Start counts from 1, so the last byte used is start + count - 1: start 2 with count 3 would
  // need byte 4 of "xyz". In the last case 3 stored + 14 new = 17 bytes exceed 16.
  struct Case {
    const char* name;
    std::string data;
    uint32_t start, count;
  } cases[] = {
      {"empty data", "", 1, 0},
      {"start 0", "xyz", 0, 2},
      {"count 0", "xyz", 1, 0},
      {"beyond the data", "xyz", 2, 3},
      {"start past the end", "xyz", 5, 1},
      {"too big", std::string(14, 'x'), 1, 14},
  };
  for (const auto& c : cases) EXPECT_FALSE(buffer.WriteAnsiString(c.data, c.start, c.count)) << c.name;
  EXPECT_FALSE(buffer.WriteAnsi(""));
  EXPECT_FALSE(buffer.WriteAnsiIntern("xyz", 0, 1));
  EXPECT_FALSE(buffer.WriteAnsiIntern("xyz", 2, 3));
  EXPECT_FALSE(buffer.WriteAnsiIntern(std::string(14, 'x'), 1, 14));
  EXPECT_EQ(PeekAll(), "abc");
  EXPECT_TRUE(buffer.WriteAnsiString("..xyz..", 3, 3));
  EXPECT_EQ(PeekAll(), "abcxyz");
}

TEST_F(CircularBufferTest, WritesAndPeeksAcrossTheEndOfTheStorage) {
  ASSERT_TRUE(buffer.WriteAnsi("0123456789"));
  // Moves the read position to 10 while the buffer is empty, which makes the next write wrap.
  ASSERT_TRUE(buffer.Confirm(10));
  ASSERT_TRUE(buffer.WriteAnsi("abcdefghijkl"));  // 6 at the end, 6 at the start
  EXPECT_EQ(Peek(12), "abcdefghijkl");
  uint8_t ch = 0;
  EXPECT_TRUE(buffer.PeekChar(ch));
  EXPECT_EQ(ch, 'a');
  std::string s;
  // Takes the six bytes at the end of the storage and one from its start, so the read itself
  // crosses the end.
  buffer.ReadAnsiString(s, 7);
  EXPECT_EQ(s, "abcdefg");
  EXPECT_EQ(PeekAll(), "hijkl");
}

TEST_F(CircularBufferTest, PeeksAreAllOrNothingAndResetTheEvent) {
  buffer.WriteAnsi("abc");
  EXPECT_TRUE(EventIsSet());
  // Set by hand so that the failing peek below has a signal to reset. Without that reset a waiting
  // reader would wake at once, again and again, with too few bytes.
  event.SetEvent();
  EXPECT_EQ(Peek(4), "");
  EXPECT_FALSE(EventIsSet());
  EXPECT_EQ(Peek(0), "");
  EXPECT_EQ(Peek(3), "abc");
  buffer.WriteAnsi("d");
  EXPECT_TRUE(EventIsSet());
  EXPECT_EQ(Peek(4), "abcd");

  // A read that cannot be met empties the caller's string, so old content is not taken for new
  // data, and it removes nothing from the buffer.
  std::string s = "old";
  buffer.ReadAnsiString(s, 5);
  EXPECT_EQ(s, "");
  EXPECT_EQ(buffer.GetAmount(), 4u);
  EXPECT_FALSE(buffer.Confirm(5));
  EXPECT_EQ(buffer.GetAmount(), 4u);
  ASSERT_TRUE(buffer.Confirm(4));
  uint8_t ch = 0;
  event.SetEvent();
  EXPECT_FALSE(buffer.PeekChar(ch));
  EXPECT_FALSE(EventIsSet());

  // A device that keeps its event set leaves it alone.
  buffer.SetResetEventWhenEmpty(false);
  event.SetEvent();
  EXPECT_EQ(Peek(1), "");
  EXPECT_TRUE(EventIsSet());
}

TEST(CircularBuffer, ConfirmTakesTheFullCount) {
  TCircularBuffer big(-1, nullptr, 131072, true);
  // A count cut to 16 bits would be 70000 - 65536 = 4464 and leave 65536 bytes behind. The second
  // write would then not fit into 131072 bytes.
  const std::string data(70000, 'x');  // above 16 bits
  ASSERT_TRUE(big.WriteAnsi(data));
  EXPECT_TRUE(big.Confirm(70000));
  EXPECT_EQ(big.GetAmount(), 0u);
  ASSERT_TRUE(big.WriteAnsi(data));
  std::string s;
  big.ReadAnsiString(s, 70000);
  EXPECT_EQ(s.size(), 70000u);
  EXPECT_EQ(big.GetAmount(), 0u);
}

TEST_F(CircularBufferTest, ClearMarksThrownAwayBytes) {
  // Nothing is lost when an empty buffer is cleared, so no mark is set.
  buffer.Clear();
  EXPECT_FALSE(buffer.TakeBufferCleared());
  EXPECT_EQ(LogCount("CircularBuffer.Clear: without set BufferCleared"), 1);

  buffer.WriteAnsi("abc");
  buffer.Clear();
  EXPECT_EQ(LogCount("CircularBuffer.Clear: set BufferCleared"), 1);
  EXPECT_FALSE(EventIsSet());
  EXPECT_EQ(buffer.GetAmount(), 0u);
  // Writes go on; peeks deliver nothing until the owner takes the mark.
  EXPECT_TRUE(buffer.WriteAnsi("defg"));
  uint8_t ch = 0;
  EXPECT_FALSE(buffer.PeekChar(ch));
  EXPECT_EQ(Peek(2), "");
  EXPECT_EQ(LogCount("CircularBuffer.PeekChar nichts liefern, BufferCleared"), 1);
  EXPECT_EQ(LogCount("CircularBuffer.PeekAnsiString nichts liefern, BufferCleared"), 1);
  // A further clear while the mark is set does not add a second one: a single TakeBufferCleared
  // below answers true, the next false.
  buffer.Clear();  // throws "defg" away
  buffer.WriteAnsi("hi");
  EXPECT_TRUE(buffer.Confirm(1));  // Confirm works while the mark is set
  EXPECT_TRUE(buffer.TakeBufferCleared());
  EXPECT_FALSE(buffer.TakeBufferCleared());
  EXPECT_EQ(PeekAll(), "i");

  // Sets the mark without removing bytes, so "i" is still there once the mark is taken. The second
  // call finds the mark set and logs nothing.
  buffer.SetReceivedDataIgnored();
  buffer.SetReceivedDataIgnored();
  EXPECT_EQ(LogCount("CircularBuffer.SetReceivedDataIgnored: set BufferCleared"), 1);
  EXPECT_EQ(Peek(1), "");
  EXPECT_TRUE(buffer.TakeBufferCleared());
  EXPECT_EQ(Peek(1), "i");
}

TEST_F(CircularBufferTest, ConfirmAfterAClearRemovesNothingUnseen) {
  buffer.WriteAnsi("abcd");
  ASSERT_EQ(Peek(4), "abcd");
  // The four new bytes match the peeked count, so the amount alone could not tell that the confirm
  // is out of date. In ClearMarksThrownAwayBytes a confirm passes under the mark, but there no
  // peek had delivered bytes before the clear.
  buffer.ClearAfterOverflow();  // the writer's reaction to a full buffer
  buffer.WriteAnsi("efgh");
  // The reader confirms what it peeked before the clear: those bytes are
  // gone, and the new ones must stay.
  EXPECT_FALSE(buffer.Confirm(4));
  EXPECT_EQ(buffer.GetAmount(), 4u);
  EXPECT_TRUE(buffer.TakeBufferCleared());
  EXPECT_EQ(Peek(4), "efgh");
  EXPECT_TRUE(buffer.Confirm(4));
}

TEST_F(CircularBufferTest, StatisticsFollowTheFill) {
  ManualClock clock(45000.5);
  ScopedClock scoped(clock);
  // The fill goes 10, 4, 6, so the high mark stays at 10 while the amount is 6.
  buffer.WriteAnsi("0123456789");
  buffer.Confirm(6);
  buffer.WriteAnsi("ab");
  TTavro_BufferStatistics s;
  buffer.GetStatistics(s);
  EXPECT_EQ(s.Amount, 6u);
  EXPECT_EQ(s.High, 10u);
  EXPECT_EQ(s.AllTimeHigh, 10u);
  EXPECT_EQ(s.AllTimeHighDate, 45000.5);
  EXPECT_EQ(s.Overflows, 0);
  clock.AdvanceMs(60000);
  // Counts as an overflow, stamped with the clock's time a minute later, and leaves amount and
  // high at 0.
  buffer.ClearAfterOverflow();
  buffer.GetStatistics(s);
  EXPECT_EQ(s.Amount, 0u);
  EXPECT_EQ(s.High, 0u);
  EXPECT_EQ(s.Overflows, 1);
  EXPECT_DOUBLE_EQ(s.OverflowDate, 45000.5 + 60.0 / 86400);
  EXPECT_TRUE(s.Changed);
}

TEST_F(CircularBufferTest, PeeksIntoTheCallersStorage) {
  buffer.WriteAnsi("abcdef");
  std::string s = "0123456789";  // longer than the peek: cut, not appended to
  buffer.PeekAnsiString(s, 4);
  EXPECT_EQ(s, "abcd");
  buffer.PeekAnsiString(s, 6);
  EXPECT_EQ(s, "abcdef");
  // The raw peek leaves the target untouched when it fails, unlike PeekAnsiString, which empties
  // it. On success it writes just the bytes asked for and no terminating zero, so the fourth
  // character stays z.
  char out[8] = "zzzzzzz";
  EXPECT_FALSE(buffer.Peek(out, 7));  // not all there: nothing
  EXPECT_EQ(std::string(out, 7), "zzzzzzz");
  EXPECT_TRUE(buffer.Peek(out, 3));
  EXPECT_EQ(std::string(out, 7), "abczzzz");
  EXPECT_TRUE(buffer.Confirm(3));
  buffer.PeekAnsiString(s, 4);
  EXPECT_EQ(s, "");
}

TEST_F(CircularBufferTest, LastWriteTime) {
  ManualClock clock(45000.5);
  ScopedClock scoped(clock);
  buffer.WriteAnsi("z");  // not kept yet
  // Writes made before SetKeepWriteTime leave no time behind, and 0.0 stands for none.
  EXPECT_EQ(buffer.GetLastWriteTime(), 0.0);
  buffer.SetKeepWriteTime(true);
  buffer.Confirm(1);
  buffer.WriteAnsi("a");
  clock.AdvanceMs(1500);
  // The clock has moved on by 1.5 s, so this shows the time of the write and not of the query.
  EXPECT_NEAR(buffer.GetLastWriteTime(), 45000.5, 1e-9);
  buffer.WriteAnsi("b");
  EXPECT_NEAR(buffer.GetLastWriteTime(), 45000.5 + 1.5 / 86400, 1e-9);
  buffer.WriteAnsi(std::string(20, 'x'));  // refused: the time stays
  clock.AdvanceMs(1000);
  EXPECT_NEAR(buffer.GetLastWriteTime(), 45000.5 + 1.5 / 86400, 1e-9);
}

// ---- frames inserted at frame boundaries ----

const std::string kBF = "\xBF";
// Four bytes with its end marker; the sums in the tests below count on that.
const std::string kNotice = "<N>" + kBF;

class InsertTest : public CircularBufferTest {};

TEST_F(InsertTest, PlacesTheFrameAfterTheLastCompleteFrame) {
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"empty buffer", "", kNotice},
      {"content ends with 0xBF", "AB" + kBF, "AB" + kBF + kNotice},
      {"content ends with 0xBD", "AB\xBD"s, "AB\xBD"s + kNotice},
      {"complete frame and the start of the next", "AB" + kBF + "cd", "AB" + kBF + kNotice + "cd"},
      {"two frames and the start of a third", "A" + kBF + "B" + kBF + "cd",
       "A" + kBF + "B" + kBF + kNotice + "cd"},
  };
  for (const auto& c : cases) {
    TCircularBuffer b(logId, &event, 16, true);
    // An empty write returns false, so the empty case has to go without it.
    if (!c.content.empty()) {
      ASSERT_TRUE(b.WriteAnsi(c.content)) << c.name;
    }
    // The write before has set the event, so it is reset to show that the insert signals by
    // itself.
    event.ResetEvent();
    EXPECT_TRUE(b.InsertAnsiString(kNotice)) << c.name;
    EXPECT_TRUE(EventIsSet()) << c.name;
    std::string s;
    b.PeekAnsiString(s, b.GetAmount());
    EXPECT_EQ(s, c.expected) << c.name;
  }
}

TEST_F(InsertTest, WorksAcrossTheEndOfTheStorage) {
  buffer.WriteAnsi("0123456789AB");
  buffer.Confirm(12);
  // The read position is 12, so "wx", the marker and "y" fill the storage and "z12" lies at its
  // start. The insert has to move the last four bytes up by four across that end.
  buffer.WriteAnsi("wx" + kBF + "yz12");  // wraps
  ASSERT_TRUE(buffer.InsertAnsiString(kNotice));
  EXPECT_EQ(PeekAll(), "wx" + kBF + kNotice + "yz12");
}

TEST_F(InsertTest, HeldBackUntilAWriteCompletesTheFrame) {
  buffer.WriteAnsi("ab");
  event.ResetEvent();
  // Returns true although nothing can be read yet: the frame is accepted and waits for a boundary.
  // The event stays unset because the reader would find nothing new.
  ASSERT_TRUE(buffer.InsertAnsiString(kNotice));
  EXPECT_FALSE(EventIsSet());
  EXPECT_EQ(PeekAll(), "ab");
  ASSERT_TRUE(buffer.WriteAnsi("c"));  // no boundary yet: stays held back
  EXPECT_EQ(PeekAll(), "abc");
  // The boundary lies inside this chunk, so the notice goes in behind the marker and ahead of
  // "ef".
  ASSERT_TRUE(buffer.WriteAnsi("d" + kBF + "ef"));
  EXPECT_EQ(PeekAll(), "abcd" + kBF + kNotice + "ef");
  ASSERT_TRUE(buffer.WriteAnsi("g" + kBF));  // placed once only
  EXPECT_EQ(PeekAll(), "abcd" + kBF + kNotice + "efg" + kBF);
}

TEST_F(InsertTest, HeldBackFrameGoesFirstAfterAClear) {
  buffer.WriteAnsi("ab");
  ASSERT_TRUE(buffer.InsertAnsiString(kNotice));
  // Throws away the started frame but not the notice. An empty buffer counts as a boundary, so the
  // notice goes in before the new bytes and not behind their first marker.
  buffer.Clear();
  ASSERT_TRUE(buffer.TakeBufferCleared());
  ASSERT_TRUE(buffer.WriteAnsi("c" + kBF + "de"));
  EXPECT_EQ(PeekAll(), kNotice + "c" + kBF + "de");
}

TEST_F(InsertTest, HeldBackFrameSurvivesClearAndKeepsItsOrder) {
  buffer.WriteAnsi("ab");
  ASSERT_TRUE(buffer.InsertAnsiString("<1>" + kBF));
  buffer.Clear();
  buffer.TakeBufferCleared();
  // The buffer is empty, so this insert could go in at once, but the older held-back frame has to
  // go first.
  ASSERT_TRUE(buffer.InsertAnsiString("<2>" + kBF));
  EXPECT_EQ(PeekAll(), "<1>" + kBF + "<2>" + kBF);
}

TEST_F(InsertTest, RefusedWhenItDoesNotFitAndBounded) {
  buffer.WriteAnsi("0123456789" + kBF + "ab");
  EXPECT_FALSE(buffer.InsertAnsiString(kNotice));  // 13 + 4 > 16
  EXPECT_EQ(PeekAll(), "0123456789" + kBF + "ab");

  // Held-back frames count against the free space: they never grow past it.
  TCircularBuffer b(logId, &event, 16, true);
  // No marker here, so the notices are held back: 4 stored + 3 * 4 = 16 uses up the space, and a
  // fourth would make 20. The two-byte write would need 4 + 2 + 12 = 18.
  b.WriteAnsi("abcd");
  EXPECT_TRUE(b.InsertAnsiString(kNotice));
  EXPECT_TRUE(b.InsertAnsiString(kNotice));
  EXPECT_TRUE(b.InsertAnsiString(kNotice));
  EXPECT_FALSE(b.InsertAnsiString(kNotice));
  // A chunk that completes the frame but cannot take the held-back frames
  // with it is refused whole.
  EXPECT_FALSE(b.WriteAnsi("x" + kBF));
  std::string s;
  b.PeekAnsiString(s, b.GetAmount());
  EXPECT_EQ(s, "abcd");
  // After the writer's overflow reaction the held-back frames go in first.
  b.ClearAfterOverflow();
  b.TakeBufferCleared();
  // The clear has freed the four stored bytes, so 12 held back + 2 new = 14 fit.
  EXPECT_TRUE(b.WriteAnsi("x" + kBF));
  b.PeekAnsiString(s, b.GetAmount());
  EXPECT_EQ(s, kNotice + kNotice + kNotice + "x" + kBF);
}

TEST_F(InsertTest, EmptyBufferWithHeldBackFrameTakesAllOrNothing) {
  TCircularBuffer b(logId, &event, 16, true);
  b.WriteAnsi("abcdefgh");
  ASSERT_TRUE(b.InsertAnsiString(kNotice));
  ASSERT_TRUE(b.Confirm(8));
  // 4 held back + 13 new > 16: nothing is written, the frame stays held back.
  EXPECT_FALSE(b.WriteAnsi(std::string(12, 'x') + kBF));
  EXPECT_EQ(b.GetAmount(), 0u);
  EXPECT_TRUE(b.WriteAnsi("y" + kBF));
  std::string s;
  b.PeekAnsiString(s, b.GetAmount());
  EXPECT_EQ(s, kNotice + "y" + kBF);
}

TEST_F(InsertTest, PlainModeAppendsAtTheEnd) {
  // From here on markers mean nothing: inserts go to the end at once, even in the middle of a
  // frame, and none is held back.
  buffer.SetNoEOL();
  EXPECT_TRUE(buffer.GetNoEOL());
  EXPECT_EQ(LogCount("CircularBuffer.SetNoEOL"), 1);
  buffer.WriteAnsi("ab" + kBF + "cd");
  ASSERT_TRUE(buffer.InsertAnsiString(kNotice));
  EXPECT_EQ(PeekAll(), "ab" + kBF + "cd" + kNotice);
  TCircularBuffer noBoundary(logId, &event, 16, true);
  noBoundary.SetNoEOL();
  noBoundary.WriteAnsi("ab");
  ASSERT_TRUE(noBoundary.InsertAnsiString(kNotice));
  EXPECT_EQ(noBoundary.GetAmount(), 6u);
}

TEST_F(InsertTest, RealFramesOfTheUsbReader) {
  TCircularBuffer b(logId, &event, 1024, true);
  // The literal is split because a hex escape takes every hex digit that follows: "\x01first"
  // would read the f as part of the escape.
  const std::string first = BuildEscapedFrame(
      "\x79\x01"
      "first"s);
  const std::string second = BuildEscapedFrame(
      "\x79\x01"
      "second"s);
  const std::string lost = BuildUsbFramesLostFrame();
  // The second frame is cut after five bytes, so the notice has to go in front of a part already
  // stored. Behind it, it would break the second frame apart.
  ASSERT_TRUE(b.WriteAnsi(first + second.substr(0, 5)));
  ASSERT_TRUE(b.InsertAnsiString(lost));
  ASSERT_TRUE(b.WriteAnsi(second.substr(5)));
  std::string s;
  b.PeekAnsiString(s, b.GetAmount());
  EXPECT_EQ(s, first + lost + second);
}

// ---- one writer thread, one reader thread ----

// The writer sends numbered frames in chunks of random size and now and then
// inserts a notice; the reader, like the report device, peeks random counts
// and confirms only the whole frames it got. Every byte must arrive once, in
// order, with each notice whole between two frames.
TEST(CircularBufferThreads, WriterAndReaderAtOnce) {
  TTavro_Event event("stress");
  TCircularBuffer buffer(-1, &event, 4096, true);
  constexpr int kFrames = 10000;
  std::vector<std::string> frames;
  // The filler runs through all byte values, so i = 191 adds 41 bytes of 0xBF. They have to be
  // escaped inside the frame, as the reader takes every 0xBF for an end.
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(
        BuildEscapedFrame("\x79\x01" + std::to_string(i) + std::string(i % 50, static_cast<char>(i))));
  }
  std::atomic<bool> writerDone{false};
  // Filled by the writer alone and read after the join, so it needs no lock.
  std::vector<std::string> notices;

  std::thread writer([&] {
    std::mt19937 rng(1);
    std::string stream;
    for (const auto& f : frames) stream += f;
    std::size_t pos = 0;
    int notice = 0;
    while (pos < stream.size()) {
      const auto count = std::min<std::size_t>(1 + rng() % 300, stream.size() - pos);
      // The position is passed plus one because the start counts from 1. A refused chunk was not
      // stored even in part, so trying the same bytes again duplicates nothing.
      if (!buffer.WriteAnsiString(stream, static_cast<uint32_t>(pos + 1), static_cast<uint32_t>(count))) {
        std::this_thread::yield();
        continue;
      }
      pos += count;
      if (rng() % 16 == 0) {
        const std::string frame = Build7021Frame(static_cast<uint32_t>(notice));
        // Only accepted notices are recorded; a refused one leaves the number free for the next
        // try.
        if (buffer.InsertAnsiString(frame)) {
          notices.push_back(frame);
          ++notice;
        }
      }
    }
    // A notice still held back goes in with the last bytes of a frame.
    while (
        !buffer.WriteAnsi(BuildEscapedFrame("\x70\x01"
                                            "end"s)))
      std::this_thread::yield();
    writerDone = true;
  });

  std::string received;
  std::thread reader([&] {
    std::mt19937 rng(2);
    std::string s;
    for (;;) {
      uint32_t want = 1 + rng() % 200;
      // Has to be read before the amount. The other way round, the writer could store its last
      // bytes and finish between the two reads, and the reader would leave with data still in the
      // buffer.
      const bool done = writerDone;
      const uint32_t amount = buffer.GetAmount();
      if (done && amount == 0) break;
      // No more bytes will come, and a peek for more than is there gives nothing, so the count is
      // cut to what is left.
      if (done) want = std::min(want, amount);
      buffer.PeekAnsiString(s, want);
      if (s.empty()) {
        event.WaitFor(2);
        continue;
      }
      ASSERT_EQ(s.size(), want);
      const std::size_t last = s.rfind('\xBF');
      // Nothing is confirmed, so the next round starts at the same byte with a new random count
      // and can see further.
      if (last == std::string::npos) continue;  // no whole frame yet
      // Bytes behind the last marker stay unconfirmed in the buffer and are peeked again, which
      // keeps every piece whole.
      received.append(s, 0, last + 1);
      ASSERT_TRUE(buffer.Confirm(static_cast<uint32_t>(last + 1)));
    }
  });
  writer.join();
  reader.join();

  // Split at the frame markers: every piece is a whole frame, in order.
  std::size_t frame = 0, notice = 0, pos = 0;
  while (pos < received.size()) {
    const std::size_t end = received.find('\xBF', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string piece = received.substr(pos, end + 1 - pos);
    // Each piece must be the next notice or the next frame; once all frames are through, only the
    // end frame is left. A lost, doubled or split frame fails at its first piece.
    if (notice < notices.size() && piece == notices[notice]) {
      ++notice;
    } else if (frame < frames.size()) {
      ASSERT_EQ(piece, frames[frame]) << "frame " << frame;
      ++frame;
    } else {
      ASSERT_EQ(piece, BuildEscapedFrame("\x70\x01"
                                         "end"s));
    }
    pos = end + 1;
  }
  EXPECT_EQ(frame, frames.size());
  EXPECT_EQ(notice, notices.size());
  // Makes sure that inserts really took place, since the checks above would also pass without any.
  EXPECT_GT(notices.size(), 0u);
}

// The same with the writers' overflow reaction: a write that does not fit
// clears the buffer and is written again. The reader learns of each clear
// and resynchronises on the next marker; what it delivers is whole frames in
// order, with gaps only where the buffer was cleared.
TEST(CircularBufferThreads, OverflowClearsAndTheReaderResynchronises) {
  TTavro_Event event("stress");
  TCircularBuffer buffer(-1, &event, 512, true);
  constexpr int kFrames = 20000;
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    for (int i = 0; i < kFrames; ++i) {
      const std::string f = BuildEscapedFrame("\x79\x01" + std::to_string(i));
      if (!buffer.WriteAnsi(f)) {
        buffer.ClearAfterOverflow();
        // Must succeed: this thread is the only writer, so the buffer it has just cleared can only
        // be empty.
        ASSERT_TRUE(buffer.WriteAnsi(f));
      }
    }
    writerDone = true;
  });

  std::vector<int> numbers;
  std::thread reader([&] {
    std::string pending, s;
    bool resync = false;
    for (;;) {
      buffer.PeekAnsiString(s, 7);
      if (s.empty()) {
        // An empty peek means either a clear or fewer than 7 bytes, and the mark tells which.
        // After a clear the collected part has lost its end, so it is dropped and everything up to
        // the next marker is ignored.
        if (buffer.TakeBufferCleared()) {
          pending.clear();
          resync = true;
          continue;
        }
        // A rest below 7 bytes can never be peeked here, so waiting for it would not end. The flag
        // is read first, which makes the amount final.
        if (writerDone && buffer.GetAmount() < 7) break;
        event.WaitFor(2);
        continue;
      }
      // The peeked bytes are not used in that case; the mark makes the next peek come back empty
      // and starts the resync.
      if (!buffer.Confirm(7)) continue;  // cleared since the peek
      for (char c : s) {
        if (c != '\xBF') {
          pending += c;
          continue;
        }
        if (!resync) {
          // E, L, 79 01, the digits, C: L counts itself, the body and C.
          const auto length = static_cast<uint8_t>(pending.at(1));
          // For frame 12345 L is 1 + 2 + 5 + 1 = 9, so 9 - 4 = 5 digits are taken from index 4.
          numbers.push_back(std::stoi(pending.substr(4, length - 4)));
        }
        resync = false;
        pending.clear();
      }
    }
  });
  writer.join();
  reader.join();
  TTavro_BufferStatistics stats;
  buffer.GetStatistics(stats);
  ASSERT_FALSE(numbers.empty());
  // Strictly rising numbers allow the gaps left by clears but no frame that comes twice or out of
  // order.
  for (std::size_t i = 1; i < numbers.size(); ++i) ASSERT_LT(numbers[i - 1], numbers[i]);
  // Without an overflow only the last frame may be left unread (below 7 bytes).
  if (stats.Overflows == 0) {
    EXPECT_GE(static_cast<int>(numbers.size()), kFrames - 1);
  }
}

}  // namespace
}  // namespace zrv
