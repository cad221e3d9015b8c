// Reports lost to a log: a gap in one source's reports must not stop the
// log, a full queue drops reports only with a notice, and every loss a
// source tells reaches the open log files as a comment line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "logging/ZrvSamplerTestSupport.h"

namespace zrv::testing {
namespace {

const std::string kTime = "250324 120000.000";

class ZrvSamplerLoss : public ZrvTwoCountersTest {
 protected:
  void TwoCounters(int32_t capacity = 1000, bool header = true) {
    ZrvTwoCountersTest::TwoCounters(capacity, header);
  }
  // The data and comment lines (no header).
  std::vector<std::string> Body() const {
    std::vector<std::string> body;
    for (const std::string& l : Lines()) {
      if (l.rfind(kTime, 0) == 0) body.push_back(l.substr(kTime.size()));
    }
    return body;
  }
  static std::string Both(int64_t a, int64_t b) {
    return " 1" + Fields(22, {std::to_string(a)}) + " 1" + Fields(22, {std::to_string(b)});
  }
  static std::string Comment(const std::string& text) { return "# # " + text + " #"; }
  bool Told(const std::string& text) const {
    return std::any_of(sampler->Messages.begin(), sampler->Messages.end(),
                       [&](const std::string& m) { return m.find("E31:" + text) != std::string::npos; });
  }
};

// Source B loses the reports of 2 s and 3 s (its receive buffer was cleared):
// the log does not wait for them until the queues overflow, it writes those
// lines with placeholders for B and goes on.
TEST_F(ZrvSamplerLoss, ALostReportOfAnotherSourceDoesNotStopTheLog) {
  TwoCounters();
  for (int64_t ms = 0; ms <= 5000; ms += 1000) {
    Push(0, ms);
    if (ms != 2000 && ms != 3000) Push(1, ms);
  }
  // B's report after the gap writes the lines of the gap and its own at once.
  const std::vector<std::string> body = Body();
  ASSERT_EQ(body.size(), 6u);
  EXPECT_EQ(body[0], Both(0, 0));
  EXPECT_EQ(body[1], Both(1000, 1000));
  for (std::size_t k : {2u, 3u}) {
    const std::string main = " 1" + Fields(22, {std::to_string(1000 * k)});
    EXPECT_EQ(body[k].substr(0, main.size()), main);
    EXPECT_EQ(body[k].find_first_of("0123456789", main.size()), std::string::npos) << body[k];
  }
  EXPECT_EQ(body[4], Both(4000, 4000));
  EXPECT_EQ(body[5], Both(5000, 5000));
  // The lines go on as before.
  Push(0, 6000);
  Push(1, 6000);
  EXPECT_EQ(Body().size(), 7u);
  EXPECT_EQ(Body().back(), Both(6000, 6000));
}

// The reports a source's lists hold only after the needed one are no gap:
// the log waits for the source, as it does for a source that is behind.
TEST_F(ZrvSamplerLoss, ASourceBehindIsWaitedFor) {
  TwoCounters();
  Push(0, 0);
  Push(1, 0);
  for (int64_t ms = 1000; ms <= 3000; ms += 1000) Push(0, ms);
  EXPECT_EQ(Body().size(), 1u);
  Push(1, 1000);
  Push(1, 2000);
  EXPECT_EQ(Body(), (std::vector<std::string>{Both(0, 0), Both(1000, 1000), Both(2000, 2000)}));
}

// A queue of four reports: while B sends nothing, A's full queue drops its
// oldest reports. The operator is told when it starts and, with the amount,
// when it ends; the log's file records both.
TEST_F(ZrvSamplerLoss, AFullQueueTellsWhatItDropped) {
  TwoCounters(40);
  Push(0, 0);
  Push(1, 0);
  for (int64_t ms = 1000; ms <= 6000; ms += 1000) Push(0, ms);
  const std::string full = "Source A: log queue full, its oldest reports are dropped";
  EXPECT_TRUE(Told(full));
  for (int64_t ms = 1000; ms <= 3000; ms += 1000) Push(1, ms);
  Push(0, 7000);  // room again
  const std::string dropped = "Source A: 2 reports dropped from the full log queue";
  EXPECT_TRUE(Told(dropped));
  EXPECT_EQ(Body(),
            (std::vector<std::string>{Both(0, 0), Comment(full), Both(3000, 3000), Comment(dropped)}));
}

// A loss a source tells (its receive buffer overflowed) goes into the open
// file as a comment line, and into the next file when the log is between
// two files; the file goes on in both cases.
TEST_F(ZrvSamplerLoss, ASourcesLossNoteIsACommentLineOfItsLogs) {
  for (bool header : {true, false}) {
    SCOPED_TRACE(header);
    TwoCounters(1000, header);
    const std::string lost = "Source B: 120 measurements lost (receive buffer overflow)";
    sampler->BaseAddComment(1, false, lost);  // before the first file
    Push(0, 0);
    Push(1, 0);
    sampler->BaseAddComment(1, false, lost);
    Push(0, 1000);
    Push(1, 1000);
    sampler->BaseAddComment(0, true, "not a source of the log");
    EXPECT_EQ(Body(), (std::vector<std::string>{Comment(lost), Both(0, 0), Comment(lost), Both(1000, 1000)}));
    EXPECT_EQ(Files().size(), 1u);
    sampler.reset();
    sources.clear();
    std::filesystem::remove_all(dir.File("logs"));
  }
}

}  // namespace
}  // namespace zrv::testing
