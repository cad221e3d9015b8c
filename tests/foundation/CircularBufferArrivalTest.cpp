// Arrival stamps of the receive buffer: the bytes a reader removes carry the
// wall time of the write that completed them, however late the reader comes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "foundation/CircularBuffer.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"

namespace zrv {
namespace {

class ArrivalTest : public ::testing::Test {
 protected:
  double Now() const { return WallUsToUtcMs(clock.WallUs()); }
  // Reads one report of count bytes as the report device does: peek, confirm.
  double ReadReport(uint32_t count) {
    std::string s;
    buffer.PeekAnsiString(s, count);
    EXPECT_EQ(s.size(), count);
    EXPECT_TRUE(buffer.Confirm(count));
    return buffer.GetReadArrivalUtcMs();
  }

  ManualClock clock;
  ScopedClock useClock{clock};
  TCircularBuffer buffer{CreateLogger(), nullptr, 1u << 16, true};
};

TEST_F(ArrivalTest, NothingReadYetIsNotStamped) {
  EXPECT_TRUE(std::isnan(buffer.GetReadArrivalUtcMs()));
  ASSERT_TRUE(buffer.WriteAnsi("abc"));
  EXPECT_TRUE(std::isnan(buffer.GetReadArrivalUtcMs())) << "written, not read";
}

// Reports of 10 bytes written in chunks that do not match them: each report
// gets the time of the write that brought its last byte, read 2.5 s later.
TEST_F(ArrivalTest, AReportCarriesTheWriteThatCompletedItWhateverTheReadsLatency) {
  const double t0 = Now();
  ASSERT_TRUE(buffer.WriteAnsi(std::string(15, 'a')));  // report 1 and half of 2
  clock.AdvanceMs(7);
  ASSERT_TRUE(buffer.WriteAnsi(std::string(5, 'b')));  // the rest of report 2
  clock.AdvanceMs(3);
  ASSERT_TRUE(buffer.WriteAnsiString(std::string(10, 'c'), 1, 10));  // report 3 exactly
  // The reader comes late.
  clock.AdvanceMs(2500);
  EXPECT_DOUBLE_EQ(ReadReport(10), t0);
  EXPECT_DOUBLE_EQ(ReadReport(10), t0 + 7);
  EXPECT_DOUBLE_EQ(ReadReport(10), t0 + 10);
}

TEST_F(ArrivalTest, ByteWiseReadsAndReadAnsiStringStampToo) {
  const double t0 = Now();
  ASSERT_TRUE(buffer.WriteAnsi("xy"));
  clock.AdvanceMs(40);
  ASSERT_TRUE(buffer.WriteAnsi("z"));
  clock.AdvanceMs(1000);
  uint8_t ch = 0;
  ASSERT_TRUE(buffer.PeekChar(ch));
  ASSERT_TRUE(buffer.Confirm(1));
  EXPECT_DOUBLE_EQ(buffer.GetReadArrivalUtcMs(), t0);
  std::string s;
  buffer.ReadAnsiString(s, 2);
  EXPECT_EQ(s, "yz");
  EXPECT_DOUBLE_EQ(buffer.GetReadArrivalUtcMs(), t0 + 40);
}

// Thrown-away bytes take their stamps with them: the next report carries
// its own write's time, not one of the cleared bytes.
TEST_F(ArrivalTest, ClearedBytesLeaveNoStamp) {
  ASSERT_TRUE(buffer.WriteAnsi(std::string(30, 'a')));
  buffer.Clear();
  ASSERT_TRUE(buffer.TakeBufferCleared());
  clock.AdvanceMs(500);
  const double t1 = Now();
  ASSERT_TRUE(buffer.WriteAnsi(std::string(8, 'b')));
  clock.AdvanceMs(100);
  EXPECT_DOUBLE_EQ(ReadReport(8), t1);
}

// A notice frame placed between frames by the transport keeps the frames
// around it with their own stamps or a later one, never an earlier one.
TEST_F(ArrivalTest, AnInsertedFrameNeverStampsEarlier) {
  const double t0 = Now();
  ASSERT_TRUE(buffer.WriteAnsi(std::string("abc\xBF") + "de"));
  clock.AdvanceMs(20);
  ASSERT_TRUE(buffer.InsertAnsiString("N\xBF"));
  clock.AdvanceMs(20);
  ASSERT_TRUE(buffer.WriteAnsi("f\xBF"));
  EXPECT_DOUBLE_EQ(ReadReport(4), t0);
  EXPECT_GE(ReadReport(2), t0 + 20);
  EXPECT_DOUBLE_EQ(ReadReport(3), t0 + 40);
}

// A reader that lags by far more writes than the stamps hold (at 1 ms a
// write, 5 s behind): memory stays bounded, no report is ever stamped before
// its bytes came, and none more than a few ms after.
TEST_F(ArrivalTest, AFarLaggingReaderKeepsTheOldStampsExactAndNoneEarly) {
  constexpr int kWrites = 5000;
  const double t0 = Now();
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_TRUE(buffer.WriteAnsi(std::string(4, static_cast<char>('a' + i % 26))));
    clock.AdvanceMs(1);
  }
  for (int i = 0; i < kWrites; ++i) {
    const double arrival = ReadReport(4);
    ASSERT_GE(arrival, t0 + i) << "report " << i;
    ASSERT_LE(arrival, t0 + i + 16) << "report " << i;
  }
}

}  // namespace
}  // namespace zrv
