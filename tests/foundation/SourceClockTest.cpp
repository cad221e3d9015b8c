// The clock model of a source, on sequences of reports as transports and
// devices deliver them: re-delivered blocks, late reports, restarts without
// any event at every distance from the old clock, a new clock the session
// tells, arrival stamps with jitter and an unknown interval.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/SourceClock.h"

namespace zrv {
namespace {

using TFate = TSourceClock::TFate;

// A source's clock fed report by report; every decision is written down as
// one word per report: P<ms> present, R<ms> repeat, L<ms> late, and "|" where
// a new clock begins.
struct TFeed {
  explicit TFeed(int64_t interval) : Interval(interval) {}

  void Apply(const TSourceClock::TDecision& d) {
    if (d.Replaced) Log += "~ ";  // the present clock's reports dropped, no loss
    for (std::size_t k = 0; k < d.Resolved.size(); ++k) {
      if (d.NewClock && k == d.FirstOfNewClock) Log += "| ";
      const auto& r = d.Resolved[k];
      const char c = r.Fate == TFate::Present ? 'P' : r.Fate == TFate::Repeat ? 'R' : 'L';
      Log += c + std::to_string(r.Report.Ms) + " ";
      if (r.Fate == TFate::Present) Taken.push_back(r.Report.Digest);
    }
    if (d.NewClock && d.FirstOfNewClock == d.Resolved.size()) Log += "| ";
  }
  // A report of device ms ms read at arrival (UTC ms), alone in its read.
  void Report(int64_t ms, double arrival) { Read({ms}, arrival); }
  // Reports of device ms ms, one read at arrival (one stamp).
  void Read(const std::vector<int64_t>& ms, double arrival) {
    for (int64_t m : ms) Apply(Clock.Note({++Id, m, arrival}, Interval));
    Apply(Clock.EndOfRead(Interval));
  }
  // A report of device ms and payload, alone in its read.
  void Measured(int64_t ms, double arrival, uint64_t payload) {
    Apply(Clock.Note({++Id, ms, arrival, 0, payload}, Interval));
    Apply(Clock.EndOfRead(Interval));
    Clock.ReadEnded();
  }
  // Reports of device ms and payload, one read at arrival, its end told.
  void MeasuredRead(const std::vector<std::pair<int64_t, uint64_t>>& reports, double arrival) {
    for (const auto& [ms, payload] : reports) Apply(Clock.Note({++Id, ms, arrival, 0, payload}, Interval));
    Apply(Clock.EndOfRead(Interval));
    Clock.ReadEnded();
  }
  // A read the report thread tells the end of (the sampler's reads).
  void ThreadRead(const std::vector<int64_t>& ms, double arrival) {
    Read(ms, arrival);
    Clock.ReadEnded();
  }
  // Reports fromMs..toMs of a clock whose device ms 0 is at anchor, each
  // read latency ms after its measurement.
  void Run(int64_t fromMs, int64_t toMs, double anchor, double latency = 0) {
    for (int64_t ms = fromMs; ms <= toMs; ms += Interval)
      Report(ms, anchor + static_cast<double>(ms) + latency);
  }
  // The words of reports fromMs..toMs.
  std::string Words(char fate, int64_t fromMs, int64_t toMs) const {
    std::string w;
    for (int64_t ms = fromMs; ms <= toMs; ms += Interval) w += fate + std::to_string(ms) + " ";
    return w;
  }

  int64_t Interval;
  TSourceClock Clock;
  uint64_t Id = 0;
  std::string Log;
  std::vector<uint64_t> Taken;  // the payloads of the reports taken as present
};

constexpr double kT0 = 1.0e12;  // some UTC ms

// Reports of clock c with payloads of their own: device ms m carries
// c * 1000000 + m + 1.
auto OfClock(uint64_t c) {
  return [c](int64_t ms) {
    return std::pair<int64_t, uint64_t>{ms, c * 1000000 + static_cast<uint64_t>(ms) + 1};
  };
}

// Clock 0's reports from device ms 0 to toMs, each read as it was measured
// from kT0 on.
void RanOnClockZero(TFeed& f, int64_t toMs) {
  const auto old = OfClock(0);
  for (int64_t ms = 0; ms <= toMs; ms += f.Interval) f.MeasuredRead({old(ms)}, kT0 + static_cast<double>(ms));
}

// A transport re-sends the last n reports it had buffered, in one burst,
// before the clock's next report: repeats, whatever n; the clock goes on.
TEST(SourceClockTest, ReDeliveredBlocksOfAnySizeAreRepeats) {
  for (int64_t interval : {1, 1000}) {
    for (int64_t n = 1; n <= 20; ++n) {
      SCOPED_TRACE(::testing::Message() << "interval " << interval << " block " << n);
      TFeed f(interval);
      f.Run(0, 29 * interval, kT0);
      f.Log.clear();
      const int64_t newest = 29 * interval;
      for (int64_t k = n - 1; k >= 0; --k)
        f.Report(newest - k * interval, kT0 + static_cast<double>(newest) + 0.3);
      f.Run(30 * interval, 32 * interval, kT0);
      EXPECT_EQ(f.Log, f.Words('R', newest - (n - 1) * interval, newest) +
                           f.Words('P', 30 * interval, 32 * interval));
      EXPECT_EQ(f.Clock.ClockNumber(), 0);
      EXPECT_EQ(f.Clock.AnchorMs(), kT0);
      EXPECT_EQ(f.Clock.HeldCount(), 0u);
    }
  }
}

// One report read after later ones, 1 to 10 intervals late: a late report,
// told once (a second copy of it is a repeat); never a new clock.
TEST(SourceClockTest, ASingleLateReportIsLate) {
  for (int64_t interval : {1, 1000}) {
    for (int64_t late = 1; late <= 10; ++late) {
      SCOPED_TRACE(::testing::Message() << "interval " << interval << " late by " << late);
      TFeed f(interval);
      const int64_t missing = 5 * interval;
      f.Run(0, missing - interval, kT0);
      f.Run(missing + interval, missing + late * interval, kT0);
      f.Log.clear();
      f.Report(missing, kT0 + static_cast<double>(missing + late * interval));
      f.Report(missing, kT0 + static_cast<double>(missing + late * interval));
      f.Run(missing + (late + 1) * interval, missing + (late + 1) * interval, kT0);
      EXPECT_EQ(f.Log, "R" + std::to_string(missing) + " L" + std::to_string(missing) + " P" +
                           std::to_string(missing + (late + 1) * interval) + " ");
      EXPECT_EQ(f.Clock.ClockNumber(), 0);
    }
  }
}

// The device restarts without any event: its new clock begins at device ms
// 0 after the old one ran k intervals (its new reports fall within the old
// clock's, 1 to 10 intervals), right away or after a silence. The second
// report of the new clock confirms it; both are the new clock's first
// reports, anchored on when they were read.
TEST(SourceClockTest, ARestartWithoutEventIsANewClockAtEveryDistance) {
  for (int64_t interval : {1000, 100}) {
    for (int64_t ran = 1; ran <= 10; ++ran) {
      for (int64_t silence : {int64_t{0}, int64_t{2500}, int64_t{60000}}) {
        SCOPED_TRACE(::testing::Message()
                     << "interval " << interval << " ran " << ran << " silence " << silence);
        TFeed f(interval);
        f.Run(0, (ran - 1) * interval, kT0);
        f.Log.clear();
        const double restart = kT0 + static_cast<double>(ran * interval + silence);
        f.Run(0, 4 * interval, restart, 3);
        EXPECT_EQ(f.Log, "| " + f.Words('P', 0, 4 * interval));
        EXPECT_EQ(f.Clock.ClockNumber(), 1);
        EXPECT_EQ(f.Clock.AnchorMs(), restart + 3);
        EXPECT_EQ(f.Clock.NewestMs(), 4 * interval);
      }
    }
  }
}

// A restarted device's first report sent once more with its second, read
// just when the old clock's next report could no longer fit (its interval
// and the tolerance after its newest): the run came at the pace of time on
// one anchor, so it is the new clock and the report sent again a repeat.
TEST(SourceClockTest, ARestartsFirstReportSentAgainWithItsSecondIsARepeat) {
  // (0.0005 before: UTC ms held as doubles rounded.)
  for (double late : {0.0, -0.0005, 1.0}) {
    SCOPED_TRACE(::testing::Message() << "read " << late << " ms after the bound");
    TFeed f(2000);
    f.Run(0, 6000, kT0);
    f.Log.clear();
    f.Report(0, kT0 + 7000);
    f.Report(2000, kT0 + 9000 + late);
    f.Report(0, kT0 + 9000 + late);
    f.Run(4000, 8000, kT0 + 7000);
    EXPECT_EQ(f.Log, "| P0 P2000 R0 P4000 P6000 P8000 ");
    EXPECT_NEAR(f.Clock.AnchorMs(), kT0 + 7000, 0.001);
  }
}

// New settings end a clock that holds a single report below its newest:
// one report never makes a clock, however late after the newest it was
// read (a restart that measured once before the settings cannot be told
// from a re-send of it, nor its one value placed in time): a repeat where
// the clock delivered its device ms, else late, also when sent twice.
TEST(SourceClockTest, NewSettingsNeverTakeASingleReportAsAClock) {
  const struct {
    std::vector<std::pair<int64_t, double>> held;  // device ms, read at
    const char* log;
  } cases[] = {
      {{{0, 22999.0}}, "R0 "},
      {{{0, 23000.0}}, "R0 "},
      {{{0, 23000.0 - 0.0005}}, "R0 "},
      {{{0, 40000.0}}, "R0 "},
      {{{0, 23000.0}, {0, 23000.0}}, "R0 R0 "},
      {{{1000, 23000.0}}, "L1000 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.log << " read at " << c.held.front().second);
    TFeed f(2000);
    f.Run(0, 22000, kT0);
    f.Log.clear();
    for (const auto& [ms, at] : c.held) f.Report(ms, kT0 + at);
    f.Apply(f.Clock.HeldFallIsNewClock(2000));
    EXPECT_EQ(f.Log, c.log);
    EXPECT_EQ(f.Clock.ClockNumber(), 0);
  }
}

// A device restarted without telling, its new clock's first report read
// late behind its second, at the old clock's newest device ms; then new
// settings: the payloads show the two are measurements of a clock of their
// own (another value at the newest device ms), not copies of the old clock's.
TEST(SourceClockTest, NewSettingsEndAClockOfTwoMeasurementsAtTheNewestDeviceMs) {
  TFeed f(2000);
  const auto old = OfClock(0);
  const auto restarted = OfClock(1);
  RanOnClockZero(f, 2000);
  f.Log.clear();
  // Restarted at 4 s: device ms 2000 (measured at 6 s), then 0 (at 4 s).
  f.MeasuredRead({restarted(2000), restarted(0)}, kT0 + 6000);
  f.Apply(f.Clock.HeldFallIsNewClock(2000));
  EXPECT_EQ(f.Log, "| P2000 L0 ");
  EXPECT_EQ(f.Clock.ClockNumber(), 1);
  // The same read with the old clock's payloads is that clock's sent again.
  TFeed g(2000);
  RanOnClockZero(g, 2000);
  g.Log.clear();
  g.MeasuredRead({old(2000), old(0)}, kT0 + 6000);
  g.Apply(g.Clock.HeldFallIsNewClock(2000));
  EXPECT_EQ(g.Log, "R2000 R0 ");
  EXPECT_EQ(g.Clock.ClockNumber(), 0);
}

// The device restarted 0.13 s after its first report, the new clock's
// first report read late behind its second, then it restarted again: the
// second report, read too late for the old clock, and the late one below it
// are a clock of two measurements (the second was dropped as late on the
// clock after, the first lost without a word).
TEST(SourceClockTest, AReportHeldBehindAGapAndTheLateOneBelowItAreAClockAtTheNextFall) {
  TFeed f(1000);
  f.Report(0, kT0);
  f.Report(1000, kT0 + 2130);
  f.Report(0, kT0 + 2140);     // that clock's first, read late
  f.Run(0, 3000, kT0 + 3130);  // restarted again
  EXPECT_EQ(f.Log, "P0 | P1000 L0 | P0 P1000 P2000 P3000 ");
  EXPECT_EQ(f.Clock.ClockNumber(), 2);
}

// The pair above, then the device restarted once more: the pair was a
// clock of two measurements (its first read late behind its second), the
// next fall a clock of its own; no report of the pair is the old clock's.
// So too when the next clock's first reports were lost: its next report
// comes too late for the pair's anchor.
TEST(SourceClockTest, AClockOfTwoMeasurementsAtTheNewestDeviceMsEndsAtTheNextFall) {
  const auto first = OfClock(1);
  const auto second = OfClock(2);
  for (const int64_t firstAfter : {0, 4000}) {
    SCOPED_TRACE(::testing::Message() << "the second clock's first report: " << firstAfter);
    TFeed f(2000);
    RanOnClockZero(f, 2000);
    f.Log.clear();
    f.MeasuredRead({first(2000), first(0)}, kT0 + 5850);  // restarted at 3.85 s
    // And again at 6 s.
    for (int64_t ms = firstAfter; ms <= 6000; ms += 2000)
      f.MeasuredRead({second(ms)}, kT0 + 6000 + static_cast<double>(ms));
    EXPECT_EQ(f.Log, "| P2000 L0 | " + f.Words('P', firstAfter, 6000));
    EXPECT_EQ(f.Clock.ClockNumber(), 2);
    EXPECT_NEAR(f.Clock.AnchorMs(), kT0 + 6000, 0.001);
  }
}

// A source re-opened, its new clock ran 4 s and fell silent; 5 s later its
// transport sent its last 17 reports again at once: the old clock's last
// ones (above the present clock's newest, read far too late for it), then
// the present clock's. The whole read is sent again, its first reports too.
TEST(SourceClockTest, ABlockSentAgainAfterASilenceBeginsWithTheClockBeforesReports) {
  TFeed f(500);
  const auto old = OfClock(0);
  const auto reopened = OfClock(1);
  RanOnClockZero(f, 8500);
  f.Apply(f.Clock.EndOfReports(kT0 + 9000, 500));
  f.Clock.ExpectNewClock();
  for (int64_t ms = 0; ms <= 3500; ms += 500)
    f.MeasuredRead({reopened(ms)}, kT0 + 10100 + static_cast<double>(ms));
  f.Log.clear();
  std::vector<std::pair<int64_t, uint64_t>> block;
  for (int64_t ms = 4500; ms <= 8500; ms += 500) block.push_back(old(ms));
  for (int64_t ms = 0; ms <= 3500; ms += 500) block.push_back(reopened(ms));
  f.MeasuredRead(block, kT0 + 19000);
  f.MeasuredRead({reopened(9000)}, kT0 + 19100);
  EXPECT_EQ(f.Log, f.Words('R', 4500, 8500) + f.Words('R', 0, 3500) + "P9000 ");
  EXPECT_EQ(f.Clock.ClockNumber(), 1);
  EXPECT_NEAR(f.Clock.AnchorMs(), kT0 + 10100, 0.001);
}

// A device restarted twice within a little more than an interval: the
// first restart's two reports came at the pace of time, but the old clock's
// next report was not overdue yet at the second fall. Their values are not
// the old clock's of those device ms: a clock of their own, not repeats.
TEST(SourceClockTest, ARunOfOtherMeasurementsOfTheOldClocksDeviceMsIsAClock) {
  TFeed f(1000);
  const auto old = OfClock(0);
  const auto first = OfClock(1);
  const auto second = OfClock(2);
  for (int64_t ms = 0; ms <= 2000; ms += 1000) f.MeasuredRead({old(ms)}, kT0 + 620 + static_cast<double>(ms));
  f.Log.clear();
  f.MeasuredRead({first(0)}, kT0 + 2900);
  f.MeasuredRead({first(1000)}, kT0 + 3900);
  for (int64_t ms = 0; ms <= 2000; ms += 1000)
    f.MeasuredRead({second(ms)}, kT0 + 4000 + static_cast<double>(ms));
  EXPECT_EQ(f.Log, "| P0 P1000 | P0 P1000 P2000 ");
  EXPECT_EQ(f.Clock.ClockNumber(), 2);
}

// A device restarted twice, the second time half an interval after the
// first: that report fits neither anchor (the first restart's one report is
// no clock), whichever way the rounding of UTC ms puts its stamp.
TEST(SourceClockTest, HalfAnIntervalOffFitsNeitherAnchor) {
  for (double rounding : {0.0, -0.0005, 0.0005}) {
    SCOPED_TRACE(::testing::Message() << "stamp off by " << rounding);
    TFeed f(2000);
    f.Run(0, 2000, kT0);
    f.Log.clear();
    f.Report(0, kT0 + 4000);
    f.Report(0, kT0 + 5000 + rounding);
    f.Run(2000, 6000, kT0 + 5000);
    EXPECT_EQ(f.Log, "R0 | P0 P2000 P4000 P6000 ");
    EXPECT_NEAR(f.Clock.AnchorMs(), kT0 + 5000, 0.001);
  }
}

// A report half an interval off a held run's anchor does not go on with the
// run, as it fits no anchor: a run that took it could never be confirmed,
// and the clock would hold every later report (the log waiting for hours).
// Here the device restarted twice and fell silent; its first report after
// the silence came 3 s late on the old anchor, 1 s after the held one's.
TEST(SourceClockTest, AReportHalfAnIntervalOffAHeldRunHoldsNothingForGood) {
  TFeed f(2000);
  f.Report(0, kT0);
  f.Report(0, kT0 + 1000);
  f.Report(0, kT0 + 2000);
  f.Report(0, kT0 + 2000);
  f.Run(8000, 20000, kT0 + 3000);
  EXPECT_EQ(f.Clock.HeldCount(), 0u);
  EXPECT_EQ(f.Clock.NewestMs(), 20000);
}

// A new clock that starts at a device ms other than 0 (a recorded file that
// loops to its middle) and one whose first reads were delayed by a queue.
TEST(SourceClockTest, ANewClockIsAnchoredOnItsLeastDelayedReport) {
  TFeed f(1000);
  f.Run(0, 59000, kT0);
  f.Log.clear();
  const double restart = kT0 + 70000;
  f.Report(20000, restart + 20000 + 900);  // read late
  f.Report(21000, restart + 21000 + 400);
  f.Report(22000, restart + 22000 + 5);
  // Device ms the old clock had delivered: confirmed once they came at the
  // pace of time for three intervals.
  EXPECT_EQ(f.Clock.HeldCount(), 3u);
  f.Run(23000, 40000, restart, 5);
  EXPECT_EQ(f.Log, "| " + f.Words('P', 20000, 40000));
  EXPECT_EQ(f.Clock.AnchorMs(), restart + 5);
  // After its first reports the anchor stays, however fast later reads are.
  f.Report(41000, restart + 41000);
  EXPECT_EQ(f.Clock.AnchorMs(), restart + 5);
}

// Stamps with a jitter of up to 40 ms at 1 s: no report held, no new clock,
// the anchor is the least delayed of the first eight reports.
TEST(SourceClockTest, JitterOfTheStampsChangesNothing) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(0.0, 40.0);
  TFeed f(1000);
  double least = 1e9;
  for (int64_t ms = 0; ms <= 600000; ms += 1000) {
    const double j = jitter(random);
    if (ms < 8000) least = std::min(least, j);
    f.Report(ms, kT0 + static_cast<double>(ms) + j);
  }
  EXPECT_EQ(f.Log, f.Words('P', 0, 600000));
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + least);
  EXPECT_EQ(f.Clock.ClockNumber(), 0);
}

// The session tells a new clock (an open, new settings): the next report is
// its first, whatever its device ms; a held report at or above the told
// start came before the telling and is the new clock's first. A start of
// the clock that goes on tells nothing.
TEST(SourceClockTest, ANewClockTheSessionTellsBeginsAtOnce) {
  TFeed f(1000);
  f.Run(0, 9000, kT0);
  EXPECT_FALSE(f.Clock.TellsNewClock(12000));
  EXPECT_FALSE(f.Clock.TellsNewClock(9000));
  EXPECT_TRUE(f.Clock.TellsNewClock(8000));
  f.Log.clear();
  f.Apply(f.Clock.StartNewClock(0, 1000));
  EXPECT_EQ(f.Clock.ClockNumber(), 1);
  EXPECT_FALSE(f.Clock.AnchorKnown());
  f.Run(0, 2000, kT0 + 20000);
  EXPECT_EQ(f.Log, "| P0 P1000 P2000 ");
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 20000);

  // The first report of the new clock came before the session's start.
  f.Log.clear();
  f.Report(0, kT0 + 40000);
  EXPECT_EQ(f.Clock.HeldCount(), 1u);
  f.Apply(f.Clock.StartNewClock(0, 1000));
  EXPECT_EQ(f.Log, "| P0 ");
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 40000);

  // A late report held when the session tells a new clock from 5000 on.
  f.Report(1000, kT0 + 41000);
  f.Report(2000, kT0 + 42000);
  f.Log.clear();
  f.Report(1000, kT0 + 42000);
  f.Apply(f.Clock.StartNewClock(5000, 1000));
  EXPECT_EQ(f.Log, "R1000 | ");
}

// After new settings at 17 s (a new clock from device ms 0), a transport
// sends the last 18 reports again at 24.2 s: the old clock's 7000..16000 and
// the new one's 0..7000. The old clock's device ms above the new clock's
// newest, read before the new clock could have measured them, are repeats
// too, not lines 9..16 s ahead. A clock read promptly after a late read,
// or past every device ms the clock before delivered, loses nothing.
TEST(SourceClockTest, TheClockBeforesReportsSentAgainAfterANewClockAreRepeats) {
  // The clock before delivered 0-16000; the new clock began at 17 s and
  // delivered 0-7000 on time.
  const auto newClockAt17s = [](TFeed& f) {
    f.Run(0, 16000, kT0);
    f.Apply(f.Clock.StartNewClock(0, 1000));
    f.Run(0, 7000, kT0 + 17000);
    f.Log.clear();
  };
  struct TBlock {
    const char* What;
    int64_t OldFrom, OldTo;  // of the clock before, in the block
    int64_t NewFrom, NewTo;  // of the new clock, in the block (above 7000: its own next reports)
    double SentAt;           // the block's read, after 17 s
  };
  const TBlock blocks[] = {
      {"a block of both clocks before the new clock's next report", 7000, 16000, 0, 7000, 7200},
      // The clock before's 8000 fits the new clock's next instant exactly.
      {"the block read at the new clock's next instant", 6000, 16000, 0, 7000, 8000},
      {"the new clock's own next report read with the block", 12000, 16000, 5000, 8000, 8000},
      // Its 8000 read 70 ms before the new clock measures its own: within
      // the tolerance, but the same read goes on below the newest.
      {"the block read just before the new clock's next instant", 6000, 8000, 0, 7000, 7930},
  };
  for (const TBlock& b : blocks) {
    SCOPED_TRACE(b.What);
    TFeed f(1000);
    newClockAt17s(f);
    for (int64_t ms = b.OldFrom; ms <= b.OldTo; ms += 1000) f.Report(ms, kT0 + 17000 + b.SentAt);
    for (int64_t ms = b.NewFrom; ms <= b.NewTo; ms += 1000) f.Report(ms, kT0 + 17000 + b.SentAt);
    f.Run(std::max<int64_t>(b.NewTo, 7000) + 1000, 11000, kT0 + 17000);
    EXPECT_EQ(f.Log,
              f.Words('R', b.OldFrom, b.OldTo) + f.Words('R', b.NewFrom, 7000) + f.Words('P', 8000, 11000));
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
  }
  {
    // The new clock's next report stamped 70 ms early (jitter of the reads)
    // waits for the next report, which goes on with it: both present.
    TFeed f(1000);
    newClockAt17s(f);
    f.Report(8000, kT0 + 17000 + 7930);
    f.Run(9000, 11000, kT0 + 17000);
    EXPECT_EQ(f.Log, f.Words('P', 8000, 11000));
  }
  {
    // After a reconnect on a busy machine the new clock's first eight reads
    // came 100 ms late (its anchor with them); the next reads are prompt
    // again, over device ms the clock before delivered: present, one clock.
    const auto reconnectedLate = [](TFeed& f) {
      f.Run(0, 20000, kT0);
      f.Clock.ExpectNewClock();
      f.Run(0, 7000, kT0 + 30000, 100);
      f.Log.clear();
    };
    TFeed f(1000);
    reconnectedLate(f);
    f.Run(8000, 12000, kT0 + 30000);
    EXPECT_EQ(f.Log, f.Words('P', 8000, 12000));
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
    // Two reports in one read, then the next read, at the same pace.
    f.Log.clear();
    f.Report(13000, kT0 + 30000 + 14000);
    f.Report(14000, kT0 + 30000 + 14000);
    f.Run(15000, 16000, kT0 + 30000);
    EXPECT_EQ(f.Log, f.Words('P', 13000, 16000));
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
    // New settings or a close while one such report waits: the old clock's.
    for (int end = 0; end < 2; ++end) {
      TFeed g(1000);
      reconnectedLate(g);
      g.Report(8000, kT0 + 30000 + 8000);
      EXPECT_EQ(g.Log, "");
      g.Apply(end == 0 ? g.Clock.HeldFallIsNewClock(1000) : g.Clock.EndOfReports(kT0 + 30000 + 8500, 1000));
      EXPECT_EQ(g.Log, "P8000 ");
      EXPECT_EQ(g.Clock.ClockNumber(), 1);
    }
  }
  {
    // The newest was read 1.5 s late; the next reads are prompt again.
    TFeed f(1000);
    newClockAt17s(f);
    f.Report(8000, kT0 + 17000 + 8000 + 1500);
    f.Run(9000, 11000, kT0 + 17000);
    EXPECT_EQ(f.Log, f.Words('P', 8000, 11000));
  }
  {
    // The new clock's anchor came late (its first reads were 2 s late) and
    // the clock before ended at 16 s: prompt reads past 16 s are present.
    TFeed f(1000);
    f.Run(0, 16000, kT0);
    f.Apply(f.Clock.StartNewClock(0, 1000));
    f.Run(0, 16000, kT0 + 17000, 2000);
    f.Log.clear();
    f.Run(17000, 19000, kT0 + 17000);
    EXPECT_EQ(f.Log, f.Words('P', 17000, 19000));
  }
  {
    // After a reconnect, the new clock's own next report read with a block,
    // the anchor a hair late (stamps are UTC ms held as doubles).
    TFeed f(1000);
    f.Run(0, 14000, kT0);
    f.Clock.ExpectNewClock();
    f.Run(0, 2000, kT0 + 23000, 0.001);
    f.Log.clear();
    for (int64_t ms = 11000; ms <= 14000; ms += 1000) f.Report(ms, kT0 + 26000);
    for (int64_t ms = 0; ms <= 3000; ms += 1000) f.Report(ms, kT0 + 26000);
    f.Run(4000, 6000, kT0 + 23000);
    EXPECT_EQ(f.Log, f.Words('R', 11000, 14000) + f.Words('R', 0, 2000) + f.Words('P', 3000, 6000));
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
  }
}

// The newest report sent again is a repeat once the next report goes on
// with the old clock; the old clock's single report read again long after
// it was made, or read again well within half an interval and followed by
// reports on the anchor of that second read, is the first of a new clock
// with the same device ms.
TEST(SourceClockTest, TheNewestAgainIsARepeatOrTheFirstOfANewClock) {
  {
    TFeed f(1000);
    f.Run(0, 0, kT0);
    f.Report(0, kT0 + 10);
    EXPECT_EQ(f.Log, "P0 ");
    f.Report(1000, kT0 + 1000);
    EXPECT_EQ(f.Log, "P0 R0 P1000 ");
    f.Log.clear();
    f.Run(0, 2000, kT0 + 7000);
    EXPECT_EQ(f.Log, "| P0 P1000 P2000 ");
    EXPECT_NEAR(f.Clock.AnchorMs(), kT0 + 7000, 0.001);
  }
  // Restarted 300 ms (and 500 ms) after its first report: the new clock is
  // confirmed once the old one's next report is overdue.
  for (double restart : {300.0, 500.0}) {
    SCOPED_TRACE(restart);
    TFeed f(1000);
    f.Run(0, 0, kT0);
    f.Run(0, 3000, kT0 + restart);
    EXPECT_EQ(f.Log, "P0 | P0 P1000 P2000 P3000 ");
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + restart);
  }
  // The newest re-sent 300 ms late, then the clock goes on with some jitter.
  {
    TFeed f(1000);
    f.Run(0, 0, kT0);
    f.Report(0, kT0 + 300);
    f.Report(1000, kT0 + 1120);
    f.Run(2000, 4000, kT0, 30);
    EXPECT_EQ(f.Log, "P0 R0 P1000 P2000 P3000 P4000 ");
    EXPECT_EQ(f.Clock.ClockNumber(), 0);
  }
}

// A source of unknown interval (0) still tells repeats, late reports and a
// new clock; a first clock without an old anchor is confirmed by reports
// read over three intervals.
TEST(SourceClockTest, AnUnknownIntervalDecidesAsWell) {
  TFeed f(0);
  for (int64_t ms = 0; ms <= 5000; ms += 1000) f.Report(ms, kT0 + static_cast<double>(ms));
  f.Report(5000, kT0 + 5000);
  f.Report(3000, kT0 + 5010);
  f.Report(6000, kT0 + 6000);
  EXPECT_EQ(f.Log, "P0 P1000 P2000 P3000 P4000 P5000 R5000 R3000 P6000 ");
  f.Log.clear();
  f.Report(0, kT0 + 20000);
  f.Report(1000, kT0 + 21000);
  EXPECT_EQ(f.Log, "| P0 P1000 ");
}

// A held run that never fits one anchor is given up when it grows past the
// bound: memory stays bounded, the run is taken as a new clock.
TEST(SourceClockTest, AHeldRunStaysBounded) {
  TFeed f(1000);
  f.Run(0, 10000000, kT0 - 10000000);  // the newest read now
  f.Log.clear();
  for (int64_t ms = 0; ms <= static_cast<int64_t>(TSourceClock::kMaxHeld) * 1000; ms += 1000)
    f.Report(ms, kT0 - static_cast<double>(ms));  // arrival falling: never one anchor
  EXPECT_EQ(f.Clock.HeldCount(), 0u);
  EXPECT_EQ(f.Clock.ClockNumber(), 1);
}

// A start the session determined before the clock's first report is the
// anchor while none is there; the first report's arrival confirms it (the
// start stays, unless it lies after that arrival: derived late, the arrival
// tells better) or contradicts it (a start moved by a late derivation: the
// stamps take over). A clock with reports takes no start.
TEST(SourceClockTest, AStartHandedOverStandsOnlyWhenTheFirstReportAgrees) {
  for (double off : {0.0, 120.0, 2500.0, -2500.0}) {
    SCOPED_TRACE(off);
    TFeed f(1000);
    EXPECT_TRUE(f.Clock.HandOverStart(kT0 + off));
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + off);
    f.Run(0, 20000, kT0, 30);
    EXPECT_EQ(f.Clock.AnchorMs(), off == 0.0 ? kT0 : kT0 + 30);
    EXPECT_FALSE(f.Clock.HandOverStart(kT0 + 5000));
    EXPECT_EQ(f.Clock.AnchorMs(), off == 0.0 ? kT0 : kT0 + 30);
  }
}

// The session's start and the arrival stamps are UTC days turned into ms: a
// start exactly half an interval after the first report's arrival agrees,
// whatever the doubles' rounding (here 500.0001 ms apart).
TEST(SourceClockTest, AStartHandedOverAgreesUpToTheStampsRounding) {
  constexpr double kMsPerDay = 86400000.0;
  const auto asDays = [&](double utcMs) { return utcMs / kMsPerDay * kMsPerDay; };
  TFeed f(1000);
  ASSERT_GT(asDays(kT0 + 8200) - asDays(kT0 + 7700), 500.0);
  EXPECT_TRUE(f.Clock.HandOverStart(asDays(kT0 + 8200)));
  f.Report(0, asDays(kT0 + 7700));
  EXPECT_TRUE(f.Clock.AnchorSettled());
  EXPECT_EQ(f.Clock.AnchorMs(), asDays(kT0 + 7700));
}

// A device (0.5 s) restarts without event at 11 s; its first report of the
// new clock comes after its second: the clock starts at 500 ms and the
// report of 0 ms is late on it (not the start of yet another clock, which
// would drop the report of 500 ms as a repeat of the clock before).
TEST(SourceClockTest, ARestartedClocksFirstReportReadLateIsLateOnIt) {
  TFeed f(500);
  f.Run(0, 10500, kT0);
  f.Log.clear();
  f.Report(500, kT0 + 11500);
  f.Report(0, kT0 + 11500);
  f.Run(1000, 3000, kT0 + 11000);
  EXPECT_EQ(f.Log, "| P500 L0 " + f.Words('P', 1000, 3000));
  EXPECT_EQ(f.Clock.ClockNumber(), 1);
  EXPECT_DOUBLE_EQ(f.Clock.AnchorMs(), kT0 + 11000);
}

// The same where the old clock had measured only its device ms 0: the new
// clock's second report lies above the newest, read too late for the old
// clock, and its first comes behind it in the same read.
TEST(SourceClockTest, ARestartedClocksFirstReportReadLateBehindTheOldClocksNextDeviceMs) {
  TFeed f(2000);
  f.Report(0, kT0);
  f.Log.clear();
  f.Read({2000, 0}, kT0 + 4460);  // restarted at 2.46 s
  f.Run(4000, 10000, kT0 + 2460);
  EXPECT_EQ(f.Log, "| P2000 L0 " + f.Words('P', 4000, 10000));
  EXPECT_DOUBLE_EQ(f.Clock.AnchorMs(), kT0 + 2460);
}

// The same, and the transport sends its buffer again before the new clock's
// next report: the copies are repeats and tell nothing of the late report.
TEST(SourceClockTest, ABlockSentAgainBehindARestartedClocksLateFirstReportLeavesItLate) {
  const auto old = OfClock(0);
  const auto own = OfClock(1);
  TFeed f(500);
  f.MeasuredRead({old(0)}, kT0);
  f.MeasuredRead({old(500)}, kT0 + 500);
  f.MeasuredRead({own(500), own(0)}, kT0 + 1500);  // restarted at 1 s
  f.MeasuredRead({old(0), old(500), own(500)}, kT0 + 2000);
  f.MeasuredRead({own(1000)}, kT0 + 2000);
  f.MeasuredRead({own(1500)}, kT0 + 2500);
  EXPECT_EQ(f.Log, "P0 P500 R0 R500 R500 | P500 L0 P1000 P1500 ");
  EXPECT_DOUBLE_EQ(f.Clock.AnchorMs(), kT0 + 1000);

  // Two restarts, the second's first report read behind its second; the
  // block sent again holds the clocks before's reports and the held one:
  // every copy is a repeat (the read found sent again decides no waiting
  // report), and the next clock keeps its own reports.
  const auto third = OfClock(2);
  TFeed g(2000);
  RanOnClockZero(g, 16000);
  g.MeasuredRead({own(0)}, kT0 + 18160);
  g.MeasuredRead({own(2000)}, kT0 + 20160);
  g.MeasuredRead({third(2000), third(0)}, kT0 + 24160);
  std::vector<std::pair<int64_t, uint64_t>> block;
  for (int64_t ms = 0; ms <= 16000; ms += 2000) block.push_back(old(ms));
  block.insert(block.end(), {own(0), own(2000), third(2000)});
  g.Taken.clear();
  g.MeasuredRead(block, kT0 + 26000);
  for (int64_t ms = 4000; ms <= 8000; ms += 2000)
    g.MeasuredRead({third(ms)}, kT0 + 22160 + static_cast<double>(ms));
  // (Its late first report is told as late.)
  EXPECT_EQ(g.Taken, (std::vector<uint64_t>{third(2000).second, third(4000).second, third(6000).second,
                                            third(8000).second}));
}

// The same, and the device restarts again before that clock's next report:
// the clock measured two reports, the late one too; the next fall begins
// another.
TEST(SourceClockTest, ARestartedClocksLateFirstReportAndAnotherRestartMakeTwoClocks) {
  const auto old = OfClock(0);
  const auto own = OfClock(1);
  const auto third = OfClock(2);
  TFeed f(1000);
  RanOnClockZero(f, 13000);
  f.Log.clear();
  f.MeasuredRead({own(1000), own(0)}, kT0 + 15580);  // restarted at 14.58 s
  f.MeasuredRead({third(0)}, kT0 + 16580);           // and at 16.58 s
  f.MeasuredRead({third(1000)}, kT0 + 17580);
  f.MeasuredRead({third(2000)}, kT0 + 18580);
  f.MeasuredRead({third(3000)}, kT0 + 19580);
  EXPECT_EQ(f.Log, "| P1000 L0 | P0 P1000 P2000 P3000 ");
  EXPECT_DOUBLE_EQ(f.Clock.AnchorMs(), kT0 + 16580);

  // Not where the held report is the newest's device ms: that may be the
  // newest sent again (here it is), and one report makes no clock.
  TFeed g(1000);
  g.MeasuredRead({old(0)}, kT0);
  g.MeasuredRead({old(1000)}, kT0 + 1000);
  g.MeasuredRead({old(1000)}, kT0 + 2000);  // sent again as the device restarted
  g.MeasuredRead({own(0)}, kT0 + 2000);
  g.MeasuredRead({third(0)}, kT0 + 3000);  // restarted again
  g.MeasuredRead({third(1000)}, kT0 + 4000);
  g.MeasuredRead({third(2000)}, kT0 + 5000);
  g.MeasuredRead({third(3000)}, kT0 + 6000);
  EXPECT_EQ(g.Log, "P0 P1000 R1000 R0 | P0 P1000 P2000 P3000 ");
}

// The same, closed before a next report told: the held report begins no
// clock (one report makes none) and is no report of the old clock either.
TEST(SourceClockTest, AReportHeldBehindAGapWithAFallBelowItAtACloseIsNoneOfTheOldClock) {
  TFeed f(2000);
  f.Report(0, kT0);
  f.Log.clear();
  f.Read({2000, 0}, kT0 + 4460);
  f.Apply(f.Clock.EndOfReports(kT0 + 5000, 2000));
  EXPECT_EQ(f.Log, "L2000 R0 ");
  EXPECT_EQ(f.Clock.ClockNumber(), 0);
}

// A device read in blocks: the reports of one read share one stamp, and all
// but the block's last came late. The anchor pairs values only once a report
// of a later read came (or eight reports, or a start the first one agreed
// with); a new clock starts unsettled again.
TEST(SourceClockTest, AnAnchorFromOneReadAloneIsNotSettled) {
  TFeed f(1);
  for (int64_t ms = 0; ms < 5; ++ms) f.Report(ms, kT0 + 99);  // one block of five
  EXPECT_TRUE(f.Clock.AnchorKnown());
  EXPECT_FALSE(f.Clock.AnchorSettled());
  f.Report(5, kT0 + 199);  // the next read
  EXPECT_TRUE(f.Clock.AnchorSettled());
  f.Apply(f.Clock.StartNewClock(0, 1));
  f.Report(0, kT0 + 500);
  EXPECT_FALSE(f.Clock.AnchorSettled());

  TFeed same(1000);
  for (int64_t ms = 0; ms < 8 * 1000; ms += 1000) same.Report(ms, kT0 + 7000);  // a frozen clock
  EXPECT_TRUE(same.Clock.AnchorSettled()) << "eight reports";

  TFeed told(1000);
  EXPECT_TRUE(told.Clock.HandOverStart(kT0));
  told.Report(0, kT0 + 20);
  EXPECT_TRUE(told.Clock.AnchorSettled()) << "the start handed over agreed";
}

// New measurement settings: a next report at the newest device ms (a source
// of 2 s whose device time started again at 0 right after its report of 0)
// begins a new clock at once; one above the newest goes on with the old.
TEST(SourceClockTest, NewSettingsLetTheNextReportAtTheNewestBeginANewClock) {
  TFeed f(2000);
  f.Report(0, kT0);
  f.Clock.ExpectNewClock();
  f.Report(0, kT0 + 1000);
  f.Report(2000, kT0 + 3000);
  EXPECT_EQ(f.Log, "P0 | P0 P2000 ");
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 1000);

  TFeed same(2000);
  same.Report(0, kT0);
  same.Clock.ExpectNewClock();
  same.Report(2000, kT0 + 2000);
  same.Report(2000, kT0 + 2000);  // sent twice: no new clock from the hint
  EXPECT_EQ(same.Log, "P0 P2000 R2000 ");
}

// A transport sends the old clock's last reports again just as the session
// tells a new clock (new settings whose header restarts the device time, a
// re-open): their stamps put their device ms 0 before the old clock measured
// its newest report, which no clock that began after it can do. They are
// repeats, and the new clock begins with its own first report; a new clock
// whose first report repeats an old device ms but began after the old
// clock's newest report is the new clock.
TEST(SourceClockTest, TheOldClocksReportsSentAgainAsANewClockBeginsAreRepeats) {
  struct TCase {
    const char* What;
    bool Started;  // the session started the new clock (else only expects one)
    std::vector<std::pair<int64_t, double>> Reports;  // device ms, arrival after kT0
    std::string Log;
  };
  const TCase cases[] = {
      {"a started clock, the block before its first report",
       true,
       {{3000, 5200}, {4000, 5200}, {0, 5200}, {1000, 6200}},
       "| R3000 R4000 P0 P1000 "},
      {"an expected clock, the block before its first report",
       false,
       {{3000, 5200}, {4000, 5200}, {0, 5200}, {1000, 6200}},
       "R3000 R4000 | P0 P1000 "},
      {"a started clock whose first report is device ms 0 again",
       true,
       {{0, 4100}, {1000, 5100}},
       "| P0 P1000 "},
      {"an expected clock whose first report is device ms 0 again",
       false,
       {{0, 4100}, {1000, 5100}},
       "| P0 P1000 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(1000);
    f.Run(0, 4000, kT0);
    f.Log.clear();
    if (c.Started)
      f.Apply(f.Clock.StartNewClock(0, 1000));
    else
      f.Clock.ExpectNewClock();
    for (const auto& [ms, at] : c.Reports) f.Report(ms, kT0 + at);
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + c.Reports[c.Reports.size() - 2].second);
  }
  // The old clock's reports sent again in one read long after it ended,
  // before the new clock's first report: they fit no one anchor, so they are
  // a block sent again, not the new clock's first reports.
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "a started clock, a block long after" : "an expected clock, a block long after");
    TFeed f(1000);
    f.Run(0, 3000, kT0);
    f.Log.clear();
    if (started)
      f.Apply(f.Clock.StartNewClock(0, 1000));
    else
      f.Clock.ExpectNewClock();
    f.Read({0, 1000, 2000, 3000}, kT0 + 9000);
    f.Run(0, 2000, kT0 + 9460);
    EXPECT_EQ(f.Log,
              started ? "| R0 R1000 R2000 R3000 P0 P1000 P2000 " : "R0 R1000 R2000 R3000 | P0 P1000 P2000 ");
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 9460);
  }
}

// A transport that re-sends all it buffered of the clock ending, from that
// clock's first report, after the session told a new clock: the block's
// first report looks like the new clock's first; the rest of its read shows
// that no clock begun after the old one's end could have read it.
TEST(SourceClockTest, ABlockSentAgainFromTheEndingClocksFirstReportIsARepeat) {
  struct TCase {
    const char* What;
    int64_t BlockFrom;  // the block: BlockFrom..16000 of the clock ending, read at 25.5 s
    std::string Log;
  };
  const TCase cases[] = {
      {"the whole clock sent again", 0,
       "| R0 R2000 R4000 R6000 R8000 R10000 R12000 R14000 R16000 P0 P2000 P4000 "},
      // Its stamp alone tells: measured before the old clock's end.
      {"the newest alone", 16000, "| R16000 P0 P2000 P4000 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(2000);
    f.Run(0, 16000, kT0);
    f.Log.clear();
    f.Apply(f.Clock.StartNewClock(0, 2000));
    std::vector<int64_t> block;
    for (int64_t ms = c.BlockFrom; ms <= 16000; ms += 2000) block.push_back(ms);
    f.Read(block, kT0 + 25500);
    f.Run(0, 4000, kT0 + 25770);
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 25770);
  }
  {
    // The new clock's first report alone in its read: taken when the read
    // ends, before any later report.
    TFeed f(2000);
    f.Run(0, 16000, kT0);
    f.Log.clear();
    f.Apply(f.Clock.StartNewClock(0, 2000));
    f.Apply(f.Clock.Note({++f.Id, 0, kT0 + 25770}, 2000));
    EXPECT_EQ(f.Log, "| ");
    f.Apply(f.Clock.EndOfRead(2000));
    EXPECT_EQ(f.Log, "| P0 ");
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 25770);
  }
}

// A device that restarted while its reports were lost (an overflow) or it
// was silent shows no fall: its first report lies above the newest, read
// so late that its clock may have begun after the newest was measured.
// Held, it is a new clock once its reports go on at the pace of time on
// that start; one that fits the old clock makes them the old clock's.
TEST(SourceClockTest, ARestartHiddenByAGapIsANewClockOnceItsReportsGoOn) {
  struct TCase {
    const char* What;
    int64_t OldTo;                                    // the old clock: 0..OldTo from kT0
    std::vector<std::pair<int64_t, double>> Reports;  // device ms, arrival after kT0
    std::string Log;
    int64_t Clock;
    int64_t Interval = 1000;
    bool Lost = false;  // the session told reports lost (an overflow) after the old clock's newest
  };
  const TCase cases[] = {
      {"restarted at 13.5 s, reports lost until 33.5 s",
       13000,
       {{20000, 33500}, {21000, 34500}, {22000, 35500}},
       "| P20000 P21000 P22000 ",
       1},
      {"the old clock's reports read late after the gap, then on time",
       2000,
       {{5000, 8000}, {6000, 8000}, {7000, 7000}, {8000, 8000}},
       "P5000 P6000 P7000 P8000 ",
       0},
      // No gap: the device restarted at 7 s and stayed silent for 7 s, so
      // its time came back where the old clock's would have been.
      {"restarted at 7 s, silent until 14 s",
       6000,
       {{7000, 14000}, {8000, 15000}, {9000, 16000}},
       "| P7000 P8000 P9000 ",
       1},
      // A stall right after the first report: the backlog read at once
      // lies on no one start.
      {"the reports after the first read 6 s late in one read",
       0,
       {{1000, 7000}, {2000, 7000}, {3000, 7000}},
       "P1000 P2000 P3000 ",
       0},
      // A clock that ran longer than the lateness: taken at once.
      {"a read 5 s late on a clock that ran a minute", 60000, {{70000, 75000}}, "P70000 ", 0},
      {"the next report read 5 s late on a clock that ran a minute", 60000, {{61000, 66000}}, "P61000 ", 0},
      // As late as a device read in blocks stamps its block (1 s), and not
      // in the newest's read: the clock may have begun after the newest.
      {"(2 s) restarted at 1 s, its first report lost, the next ones just a block read late",
       0,
       {{2000, 3000}, {4000, 5000}, {6000, 7000}},
       "| P2000 P4000 P6000 ",
       1,
       2000},
      // Half an interval late fits the old anchor no more.
      {"(2 s) restarted at 1 s, reports lost until 11 s",
       0,
       {{10000, 11000}, {12000, 13000}, {14000, 15000}},
       "| P10000 P12000 P14000 ",
       1,
       2000},
      // The first reports of a restart lost to an overflow, its next device
      // ms the old clock's next: the loss told is the gap.
      {"(0.2 s) restarted at 0.6 s, its first reports lost to an overflow",
       400,
       {{600, 1200}, {800, 1400}, {1000, 1600}},
       "| P600 P800 P1000 ",
       1,
       200,
       true},
      {"(0.2 s) an overflow, the old clock's next reports read late in one read",
       400,
       {{600, 1100}, {800, 1100}, {1000, 1100}, {1200, 1200}},
       "P600 P800 P1000 P1200 ",
       0,
       200,
       true},
      // A clock of one report (a restart, a clock the session told) has no
      // reads that a block read could have stamped late: its next device ms
      // read later than the tolerance may be a clock begun after it (the
      // device restarted again, that clock's first report lost or late).
      {"restarted 540 ms after its only report, the first report of that clock read late",
       0,
       {{1000, 1540}, {2000, 2540}, {3000, 3540}},
       "| P1000 P2000 P3000 ",
       1},
      {"the only report's next read 600 ms late, then one on time",
       0,
       {{1000, 1600}, {2000, 2000}},
       "P1000 P2000 ",
       0},
      {"a clock of two reports, its next ones 600 ms late as a block read stamps them",
       1000,
       {{2000, 2600}, {3000, 3600}},
       "P2000 P3000 ",
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(c.Interval);
    f.Run(0, c.OldTo, kT0);
    if (c.Lost) f.Clock.ReportsLost();
    f.Log.clear();
    for (const auto& [ms, at] : c.Reports) f.Report(ms, kT0 + at);
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.ClockNumber(), c.Clock);
  }
}

// A device (0.5 s) restarted twice without event; after the second restart
// it was silent for 2 s and came back with device ms just above the newest
// of the clock before: ms a still earlier clock delivered, but with values
// of their own, so no block sent again. Read 1.86 s late for the clock
// before and at the pace of time from then on, they are a new clock, not
// the clock before read late for good.
TEST(SourceClockTest, ARestartBehindASilenceAtDeviceMsAnEarlierClockDeliveredIsANewClock) {
  const auto first = OfClock(0);
  const auto second = OfClock(1);
  const auto third = OfClock(2);
  TFeed f(500);
  for (int64_t ms = 0; ms <= 17500; ms += 500) f.MeasuredRead({first(ms)}, kT0 + static_cast<double>(ms));
  for (int64_t ms = 0; ms <= 1500; ms += 500)
    f.MeasuredRead({second(ms)}, kT0 + 18230 + static_cast<double>(ms));
  f.Log.clear();
  for (int64_t ms = 2000; ms <= 4000; ms += 500)
    f.MeasuredRead({third(ms)}, kT0 + 20090 + static_cast<double>(ms));
  EXPECT_EQ(f.Log, "| P2000 P2500 P3000 P3500 P4000 ");
  EXPECT_EQ(f.Clock.ClockNumber(), 2);
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 20090);
}

// Restarts without event, then the transport sends the reports it had
// buffered again in one read, over several clocks. A device measures no
// device ms twice in one read: device ms 0 again in it shows the read sent
// again, the rest of it that a clock delivered or holds is repeats as well,
// and the held restart stands, confirmed by its own next reports. So does a
// read of reports a clock delivered, read after a held restart's first
// reports and stamped before that restart could have measured them.
TEST(SourceClockTest, AReadSentAgainAmongRestartsIsRepeats) {
  struct TRun {
    int64_t FromMs, ToMs, AnchorAfterT0;
  };
  struct TCase {
    const char* What;
    int64_t Interval;
    std::vector<TRun> Before;   // the clocks' reports, each read alone
    std::vector<int64_t> Read;  // sent again in one read at ReadAt
    int64_t ReadAt;
    std::vector<TRun> After;  // each read alone
    std::string Log;
    int64_t Clock, Anchor;
  };
  const TCase cases[] = {
      {"a restart 0.7 s after the only report, both first reports sent again",
       2000,
       {{0, 0, 0}, {0, 0, 700}},
       {0, 0},
       2000,
       {{2000, 6000, 700}},
       "R0 R0 | P0 P2000 P4000 P6000 ",
       1,
       700},
      {"restarts at 2 s and 4 s, all three clocks' reports sent again",
       1000,
       {{0, 1000, 0}, {0, 1000, 2000}, {0, 0, 4000}},
       {0, 1000, 0, 1000, 0},
       5000,
       {{1000, 4000, 4000}},
       "R0 R1000 R0 R1000 R0 | P0 P1000 P2000 P3000 P4000 ",
       2,
       4000},
      {"restarted at 10 s, its two reports and the old clock's last eleven sent again at 11 s; restarted "
       "again at 12 s",
       500,
       {{0, 9500, 0}, {0, 500, 10000}},
       {4500, 5000, 5500, 6000, 6500, 7000, 7500, 8000, 8500, 9000, 9500, 0, 500},
       11000,
       {{1000, 1500, 10000}, {0, 2000, 12000}},
       "R4500 R5000 R5500 R6000 R6500 R7000 R7500 R8000 R8500 R9000 R9500 R0 R500 | P0 P500 P1000 P1500 | P0 "
       "P500 P1000 P1500 P2000 ",
       2,
       12000},
      {"restarted again 4 s after a restart, the first clock's reports sent again above the second's",
       2000,
       {{0, 22000, 0}, {0, 2000, 23800}, {0, 0, 27800}},
       {12000, 14000, 16000, 18000, 20000, 22000, 0, 2000, 0},
       29000,
       {{2000, 8000, 27800}},
       "R12000 R14000 R16000 R18000 R20000 R22000 R0 R2000 R0 | P0 P2000 P4000 P6000 P8000 ",
       2,
       27800},
      {"a restart 170 ms off the grid, the block's first report fitting the held one",
       1000,
       {{0, 2000, 0}, {0, 0, 3170}},
       {1000, 2000, 0},
       4000,
       {{1000, 4000, 3170}},
       "R1000 R2000 R0 | P0 P1000 P2000 P3000 P4000 ",
       1,
       3170},
      // The block's first report fits the clock before the held restart, a
      // device ms the first clock delivered: the rest of its read shows it
      // sent again, and the held restart stands.
      {"restarted at 10 s and again at 14.59 s, the last ten reports sent again at 14.7 s",
       1000,
       {{0, 9000, 0}, {0, 3000, 10000}, {0, 0, 14590}},
       {5000, 6000, 7000, 8000, 9000, 0, 1000, 2000, 3000, 0},
       14700,
       {{1000, 4000, 14590}},
       "R5000 R6000 R7000 R8000 R9000 R0 R1000 R2000 R3000 R0 | P0 P1000 P2000 P3000 P4000 ",
       2,
       14590},
      {"the restart's first report sent again late: its next reports are its own, no re-send",
       1000,
       {{0, 26000, 0}, {0, 0, 27000}},
       {0},
       27700,
       {{1000, 5000, 27000}},
       "R0 | P0 P1000 P2000 P3000 P4000 P5000 ",
       1,
       27000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(c.Interval);
    for (const TRun& r : c.Before) f.Run(r.FromMs, r.ToMs, kT0 + static_cast<double>(r.AnchorAfterT0));
    f.Log.clear();
    f.Read(c.Read, kT0 + static_cast<double>(c.ReadAt));
    for (const TRun& r : c.After) f.Run(r.FromMs, r.ToMs, kT0 + static_cast<double>(r.AnchorAfterT0));
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.ClockNumber(), c.Clock);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + static_cast<double>(c.Anchor));
  }
}

// A device restarted at 14 s; at 24 s its transport sent the last 14
// reports it had buffered again, the old clock's 10000-13000 first: the
// old clock's 10000 fits the new clock's next instant exactly, but the rest
// of its read shows the block sent again, so it is a repeat too and the new
// clock's own 10000 is its report.
TEST(SourceClockTest, ABlockSentAgainWhoseFirstReportFitsThePresentClockIsRepeats) {
  TFeed f(1000);
  f.Run(0, 13000, kT0);
  f.Apply(f.Clock.StartNewClock(0, 1000));
  f.Run(0, 9000, kT0 + 14000);
  f.Log.clear();
  f.Read({10000, 11000, 12000, 13000, 0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}, kT0 + 24000);
  f.Run(10000, 11000, kT0 + 14000);
  EXPECT_EQ(f.Log, f.Words('R', 10000, 13000) + f.Words('R', 0, 9000) + f.Words('P', 10000, 11000));
  EXPECT_EQ(f.Clock.ClockNumber(), 1);
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 14000);
  {
    // The old clock's last report, then the present clock's own again: a
    // transport sends in the order of measurement, so the first was sent
    // again too, not the present clock's next.
    TFeed g(2000);
    g.Run(0, 10000, kT0);
    g.Apply(g.Clock.StartNewClock(0, 2000));
    g.Run(0, 8000, kT0 + 11000);
    g.Log.clear();
    g.Read({10000, 0, 2000, 4000, 6000, 8000}, kT0 + 21000);
    g.Run(10000, 12000, kT0 + 11000);
    EXPECT_EQ(g.Log, "R10000 " + g.Words('R', 0, 8000) + g.Words('P', 10000, 12000));
    EXPECT_EQ(g.Clock.AnchorMs(), kT0 + 11000);
  }
  {
    // The same when the present clock has only its first report: the copy
    // of that report is its newest again, with its payload.
    const auto payload = [](uint64_t clock, int64_t ms) {
      return clock * 1000000 + static_cast<uint64_t>(ms);
    };
    TFeed g(1000);
    for (int64_t ms = 0; ms <= 5000; ms += 1000)
      g.Measured(ms, kT0 + static_cast<double>(ms), payload(0, ms));
    g.Apply(g.Clock.StartNewClock(0, 1000));
    for (int64_t ms = 0; ms <= 1000; ms += 1000)
      g.Measured(ms, kT0 + 6000 + static_cast<double>(ms), payload(1, ms));
    g.Apply(g.Clock.StartNewClock(0, 1000));
    g.Measured(0, kT0 + 8000, payload(2, 0));
    g.Log.clear();
    g.MeasuredRead({{1000, payload(1, 1000)}, {0, payload(2, 0)}}, kT0 + 9000);
    for (int64_t ms = 1000; ms <= 2000; ms += 1000)
      g.Measured(ms, kT0 + 8000 + static_cast<double>(ms), payload(2, ms));
    EXPECT_EQ(g.Log, "R1000 R0 P1000 P2000 ");
    EXPECT_EQ(g.Clock.AnchorMs(), kT0 + 8000);
  }
}

// A device restarted without event, and again before the reports of the
// first restart had shown it a clock, then was silent: the second restart's
// reports after the silence are a clock of their own, not the first one's
// read late (which put them seconds off for good). A first restart that
// measured once is no clock.
TEST(SourceClockTest, ARestartBehindAHeldRestartAndASilenceIsAClockOfItsOwn) {
  struct TCase {
    const char* What;
    int64_t OldTo;               // the clock before: 0..OldTo from kT0
    int64_t FirstAt, FirstTo;    // the first restart: 0..FirstTo from kT0 + FirstAt
    int64_t SecondAt, From, To;  // the second: From..To (after its silence) from kT0 + SecondAt
    std::string Words;           // what comes after the clock before's reports
    int64_t Clocks;
  };
  const TCase cases[] = {
      {"three reports, then a restart and a silence of 8 s", 12000, 13000, 2000, 16000, 8000, 11000,
       "| P0 P1000 P2000 | P8000 P9000 P10000 P11000 ", 2},
      {"two reports above the clock before's newest after the silence", 4000, 5000, 1000, 7000, 5000, 8000,
       "| P0 P1000 | P5000 P6000 P7000 P8000 ", 2},
      {"one report: no clock", 15000, 16000, 0, 17000, 9000, 12000, "R0 | P9000 P10000 P11000 P12000 ", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(1000);
    f.Run(0, c.OldTo, kT0);
    f.Log.clear();
    f.Run(0, c.FirstTo, kT0 + static_cast<double>(c.FirstAt));
    f.Run(c.From, c.To, kT0 + static_cast<double>(c.SecondAt));
    EXPECT_EQ(f.Log, c.Words);
    EXPECT_EQ(f.Clock.ClockNumber(), c.Clocks);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + static_cast<double>(c.SecondAt));
  }
}

// The device restarted behind a silence (its first reports lost) and again
// before the next report after the one read: that one report, read far too
// late for the old clock, is no report of it (its value would stand
// seconds off its instant) and makes no clock of its own.
TEST(SourceClockTest, AClockOfOneReportBehindASilenceIsNoReportOfTheOldClock) {
  struct TCase {
    const char* What;
    double ReadAt;  // when the report of device ms 4000 was read, after kT0
    std::string Words;
  };
  const TCase cases[] = {
      {"read 4.72 s after the old clock measured it: its clock began at 4.72 s", 8720,
       "L4000 | P0 P1000 P2000 P3000 "},
      {"read within the old clock's tolerance: that clock's", 4300, "P4000 | P0 P1000 P2000 P3000 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(1000);
    f.Run(0, 3000, kT0);
    f.Log.clear();
    f.Report(4000, kT0 + c.ReadAt);
    f.Run(0, 3000, kT0 + 9720);  // the next restart
    EXPECT_EQ(f.Log, c.Words);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 9720);
  }
}

// The device restarted, then again behind a silence that lost the second
// clock's first report: its next device ms after the first clock's single
// report, read an interval and more too late for that clock, begins the
// second clock; the single report is a repeat of the old clock's.
TEST(SourceClockTest, TheNextDeviceMsReadTooLateForAHeldReportBeginsAnotherClock) {
  TFeed f(2000);
  f.Run(0, 4000, kT0);
  f.Log.clear();
  f.Report(0, kT0 + 5510);
  f.Run(2000, 8000, kT0 + 7510);
  EXPECT_EQ(f.Log, "R0 | P2000 P4000 P6000 P8000 ");
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 7510);
}

// A start the session keeps for an earlier clock, half an interval from
// that clock's anchor (derived late as far as the stamps allow), is that
// clock's whichever way the UTC ms of its day fraction rounded: no new clock.
TEST(SourceClockTest, AStartWithinTheToleranceOfAnEarlierAnchorWasThatClocks) {
  const struct {
    double OffMs;
    bool Was;
  } cases[] = {{499.995, true}, {500.0, true}, {500.005, true}, {500.05, false}};
  TFeed f(1000);
  f.Run(0, 3000, kT0);
  f.Run(0, 3000, kT0 + 4060);  // restarted without telling
  ASSERT_EQ(f.Clock.ClockNumber(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.OffMs);
    EXPECT_EQ(f.Clock.WasAnchor(kT0 + c.OffMs, TSourceClock::Tolerance(1000)), c.Was);
  }
}

// An owner that decides a told clock itself starts a successor: it takes
// the new clock's reports from the first, and still knows the old clock's
// reports a transport sends again.
TEST(SourceClockTest, ASuccessorKnowsWhatTheClocksBeforeDelivered) {
  TFeed f(1000);
  f.Run(0, 5000, kT0);
  f.Clock = f.Clock.Successor();
  f.Log.clear();
  f.ThreadRead({0}, kT0 + 6000);
  f.ThreadRead({1000, 2000, 3000, 4000, 5000}, kT0 + 7000);
  f.ThreadRead({1000}, kT0 + 7000);
  f.ThreadRead({2000}, kT0 + 8000);
  EXPECT_EQ(f.Log, "P0 " + f.Words('R', 1000, 5000) + "P1000 P2000 ");
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 6000);
  EXPECT_EQ(f.Clock.HeldCount(), 0u);
  {
    // The old clock's last reports sent again before the new clock's first:
    // their stamps put them before the old clock ended, so none begins it.
    TFeed g(500);
    g.Run(0, 3500, kT0);
    g.Clock = g.Clock.Successor();
    g.Log.clear();
    g.ThreadRead({2000, 2500, 3000, 3500}, kT0 + 4000);
    g.ThreadRead({0}, kT0 + 4020);
    g.ThreadRead({500}, kT0 + 4520);
    EXPECT_EQ(g.Log, "R2000 R2500 R3000 R3500 P0 P500 ");
    EXPECT_EQ(g.Clock.AnchorMs(), kT0 + 4020);
    EXPECT_TRUE(g.Clock.AnchorSettled());
  }
  {
    // New settings at 8 s; the transport sends the old 1000..7000 again as
    // one read before the new clock's first report: the copy of 1000 fits a
    // clock begun at 7 s, and the rest of its read tells it was sent again.
    const auto old = OfClock(0);
    const auto own = OfClock(1);
    TFeed h(1000);
    RanOnClockZero(h, 7000);
    h.Clock = h.Clock.Successor();
    h.Log.clear();
    std::vector<std::pair<int64_t, uint64_t>> copies;
    for (int64_t ms = 1000; ms <= 7000; ms += 1000) copies.push_back(old(ms));
    h.MeasuredRead(copies, kT0 + 8000);
    h.MeasuredRead({own(0)}, kT0 + 8000);
    h.MeasuredRead({own(1000)}, kT0 + 9000);
    EXPECT_EQ(h.Log, h.Words('R', 1000, 7000) + "P0 P1000 ");
    EXPECT_EQ(h.Clock.AnchorMs(), kT0 + 8000);
  }
}

// The device restarted without telling at 8 s and got new settings at 9 s;
// its transport then sent its buffer again, the 8 s report (a clock of one
// report, dropped with the settings) last, and the told clock's first
// report came in the same millisecond after that read had ended: the copy
// began the told clock, the first report had another payload of its device
// ms. The copy is no report of the told clock, whose own first replaces it:
// on the clock that goes on (the sampler's, told the start late) and on a
// successor (an owner that decides told clocks itself).
TEST(SourceClockTest, ACopyOfAReportDroppedAtNewSettingsBeginsNoToldClock) {
  const auto old = OfClock(0);
  const auto none = OfClock(1);
  const auto told = OfClock(2);
  for (const bool successor : {false, true}) {
    SCOPED_TRACE(successor);
    TFeed f(1000);
    RanOnClockZero(f, 7000);
    f.MeasuredRead({none(0)}, kT0 + 8000);
    f.Apply(f.Clock.HeldFallIsNewClock(1000));
    if (successor) {
      f.Clock = f.Clock.Successor();
    } else {
      f.Clock.ExpectNewClock();
      f.Apply(f.Clock.StartNewClock(0, 1000));
      f.Clock.HandOverStart(kT0 + 13700);
    }
    f.Log.clear();
    f.Taken.clear();
    std::vector<std::pair<int64_t, uint64_t>> buffer;
    for (int64_t ms = 0; ms <= 7000; ms += 1000) buffer.push_back(old(ms));
    buffer.push_back(none(0));
    f.MeasuredRead(buffer, kT0 + 9000);
    f.MeasuredRead({told(0)}, kT0 + 9000);
    for (int64_t ms = 1000; ms <= 3000; ms += 1000)
      f.MeasuredRead({told(ms)}, kT0 + 9000 + static_cast<double>(ms));
    EXPECT_EQ(f.Log, f.Words('R', 0, 7000) + "P0 ~ P0 P1000 P2000 P3000 ");
    EXPECT_EQ(f.Taken, (std::vector<uint64_t>{none(0).second, told(0).second, told(1000).second,
                                              told(2000).second, told(3000).second}));
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 9000);
  }
}

// New settings at 2 s, the new clock's start 250 ms later; the transport
// sent the old clock's first report again at once, and the new clock's own
// first reports were lost in an overflow. The copy began the told clock;
// the clock's next report, read later, puts device ms 0 at 2.25 s, after
// the copy was read: the copy was sent again, and the clock begins anew
// with that report. Read within the stamps' jitter of the copy's start, it
// goes on with it (one payload equal to another proves no copy).
TEST(SourceClockTest, AClocksOnlyReportAsBeforeReadBeforeItsClockMeasuredWasSentAgain) {
  const auto old = OfClock(0);
  const auto told = OfClock(1);
  const struct {
    double StartMs;  // where the told clock's own reports put device ms 0
    const char* Log;
    double AnchorMs;
  } cases[] = {
      {2250, "| P0 ~ P4000 P6000 ", 2250},
      {2030, "| P0 P4000 P6000 ", 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.StartMs);
    TFeed f(2000);
    RanOnClockZero(f, 0);
    f.Apply(f.Clock.HeldFallIsNewClock(2000));
    f.Clock.ExpectNewClock();
    f.Log.clear();
    f.MeasuredRead({old(0)}, kT0 + 2000);
    f.Clock.ReportsLost();
    f.MeasuredRead({told(4000)}, kT0 + c.StartMs + 4000);
    f.MeasuredRead({told(6000)}, kT0 + c.StartMs + 6000);
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + c.AnchorMs);
  }
}

// A transport sent its buffer again just as the device measured its next
// report, which the report thread read in the same millisecond but after
// that read had ended: no report of the block, the clock's own.
TEST(SourceClockTest, TheNextReadInTheMillisecondOfABlockSentAgainIsNotOfIt) {
  TFeed f(1000);
  f.Run(0, 5000, kT0);
  f.Apply(f.Clock.HeldFallIsNewClock(1000));  // new settings at 6 s
  f.Clock.ExpectNewClock();
  f.ThreadRead({0}, kT0 + 6000);
  f.Log.clear();
  f.ThreadRead({0, 1000, 2000, 3000, 4000, 5000, 0}, kT0 + 7000);
  f.ThreadRead({1000}, kT0 + 7000);
  EXPECT_EQ(f.Log, f.Words('R', 0, 5000) + "R0 P1000 ");
  EXPECT_EQ(f.Clock.HeldCount(), 0u);
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 6000);
}

// New settings decide what the clock holds before its reports are cleared:
// a fall of two reports or more after the old clock's newest is a new clock
// that began before the settings; reports measured before that newest, and
// a single one read before the old clock's next was due, are late or
// repeats; a single one read when the next was due waits for the new
// settings' reports.
TEST(SourceClockTest, NewSettingsDecideWhatTheClockHolds) {
  struct TCase {
    const char* What;
    std::vector<std::pair<int64_t, double>> Held;  // device ms, arrival after kT0
    std::string Log;
  };
  const TCase cases[] = {
      {"a restart 2 s before the settings", {{0, 15000}, {1000, 16000}}, "| P0 P1000 "},
      {"the newest sent again 0.2 s after it", {{14000, 14200}}, "R14000 "},
      {"a late report", {{12000, 14500}}, "L12000 "},
      // One report never makes a clock.
      {"a single report of a restart, when the next was due", {{0, 15000}}, "R0 "},
      // Two measurements, the first read late behind the second.
      {"a restart whose first report came behind its second", {{1000, 16000}, {0, 16000}}, "| P1000 L0 "},
      // Behind a gap (reports lost), read so late that its clock began after
      // the newest: no report of the old clock, whose instant it is not.
      {"a single report behind a gap, read too late for the old clock", {{20000, 36000}}, "L20000 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(1000);
    f.Run(0, 10000, kT0);
    f.Report(11000, kT0 + 11000);
    f.Report(13000, kT0 + 13000);  // 12000 comes late
    f.Report(14000, kT0 + 14000);
    f.Log.clear();
    for (const auto& [ms, at] : c.Held) f.Report(ms, kT0 + at);
    ASSERT_EQ(f.Log, "");
    f.Apply(f.Clock.HeldFallIsNewClock(1000));
    EXPECT_EQ(f.Log, c.Log);
  }
  {
    // A young clock's reports sent again in one read just before the
    // settings: they fit no one anchor, so they begin no clock however
    // late after the newest their stamps put them.
    TFeed f(1000);
    f.Run(0, 1000, kT0);
    f.Log.clear();
    f.Report(0, kT0 + 2000);
    f.Report(1000, kT0 + 2000);
    ASSERT_EQ(f.Log, "");
    f.Apply(f.Clock.HeldFallIsNewClock(1000));
    EXPECT_EQ(f.Log, "R0 R1000 ");
    EXPECT_EQ(f.Clock.ClockNumber(), 0);
  }
}

// A device that restarts twice, two intervals apart, over device ms its old
// clock delivered: the first new clock's reports came at the pace of time
// on an anchor of their own while the old clock was overdue, so the second
// fall shows them as a clock, not as repeats. A re-sent block that falls
// again is still repeats.
TEST(SourceClockTest, ARestartCutShortByAnotherIsStillANewClock) {
  TFeed f(1000);
  f.Run(0, 4000, kT0);
  f.Run(0, 1000, kT0 + 5000);  // restart at 5 s
  f.Run(0, 4000, kT0 + 7000);  // again at 7 s
  EXPECT_EQ(f.Log, f.Words('P', 0, 4000) + "| P0 P1000 | " + f.Words('P', 0, 4000));
  EXPECT_EQ(f.Clock.ClockNumber(), 2);

  {
    // A block sent again that spans both restarts: its reports of the clock
    // two restarts back are repeats too.
    TFeed f3(1000);
    f3.Run(0, 7000, kT0);
    f3.Run(0, 1000, kT0 + 8000);   // restart at 8 s
    f3.Run(0, 5000, kT0 + 10000);  // again at 10 s
    f3.Log.clear();
    for (int64_t ms = 4000; ms <= 7000; ms += 1000) f3.Report(ms, kT0 + 15900);
    for (int64_t ms = 0; ms <= 1000; ms += 1000) f3.Report(ms, kT0 + 15900);
    for (int64_t ms = 0; ms <= 5000; ms += 1000) f3.Report(ms, kT0 + 15900);
    f3.Run(6000, 8000, kT0 + 10000);
    EXPECT_EQ(f3.Log, f3.Words('R', 4000, 7000) + f3.Words('R', 0, 1000) + f3.Words('R', 0, 5000) +
                          f3.Words('P', 6000, 8000));
    EXPECT_EQ(f3.Clock.ClockNumber(), 2);
  }

  TFeed again(1000);
  again.Run(0, 4000, kT0);
  for (int64_t ms : {2000, 3000, 1000, 2000}) again.Report(ms, kT0 + 4500);  // two re-sent blocks at once
  again.Run(5000, 6000, kT0);
  EXPECT_EQ(again.Log, again.Words('P', 0, 4000) + "R2000 R3000 R1000 R2000 " + again.Words('P', 5000, 6000));
}

// New settings while a repeat of the old clock is held: the session's new
// clock begins with its own first report, once; the repeat stays the old
// clock's (its stamps put its device ms 0 long before the old clock ended).
TEST(SourceClockTest, ARepeatHeldWhenTheSessionTellsANewClockStaysTheOldClocks) {
  TFeed f(500);
  f.Run(0, 13500, kT0);
  f.Report(13000, kT0 + 13600);  // sent again after the next one
  f.Apply(f.Clock.StartNewClock(0, 500));
  f.Run(0, 1000, kT0 + 14000);
  EXPECT_EQ(f.Log, f.Words('P', 0, 13500) + "R13000 | " + f.Words('P', 0, 1000));
  EXPECT_EQ(f.Clock.ClockNumber(), 1);
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 14000);
}

// Stamps come as UTC days turned into ms: a restart whose four reports span
// three intervals exactly is confirmed at its fourth report however the
// doubles round.
TEST(SourceClockTest, ARestartIsConfirmedAtItsFourthReportWhateverTheStampsRounding) {
  constexpr double kMsPerDay = 86400000.0;
  const double noon = 46000.5;  // a date, as days
  const auto stamp = [&](int64_t ms) { return (noon + static_cast<double>(ms) / kMsPerDay) * kMsPerDay; };
  TSourceClock clock;
  for (int64_t ms = 0; ms <= 10000; ms += 2000) clock.Note({1, ms, stamp(ms)}, 2000);
  bool confirmed = false;
  int reports = 0;
  for (int64_t ms = 0; ms <= 8000 && !confirmed; ms += 2000) {
    ++reports;
    confirmed = clock.Note({2, ms, stamp(11860 + ms)}, 2000).NewClock;
  }
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(reports, 4);
}

// Restarts in quick succession. A device restarted twice within one
// interval leaves a clock of one report: it is the old clock's repeat, and
// the reports after it are the last clock's, never the old one's two
// intervals late. A clock of two reports between two restarts, at device ms
// the clock before delivered, is a clock of its own: the old clock's next
// report was overdue when the device fell again. The first report of a
// restart again at that low point, read later than the stamps' jitter, is
// the device falling again, not the first one sent again.
TEST(SourceClockTest, RestartsInQuickSuccession) {
  struct TRun {
    int64_t FromMs, ToMs;
    double AnchorMs;  // after kT0
  };
  struct TCase {
    const char* What;
    int64_t Interval;
    std::vector<TRun> Runs;
    const char* Log;
    int64_t Clocks;
    double AnchorMs;
  };
  const TCase cases[] = {
      {"again within one interval",
       1000,
       {{0, 1000, 0}, {0, 0, 2000}, {0, 4000, 3000}},
       "P0 P1000 R0 | P0 P1000 P2000 P3000 P4000 ",
       1,
       3000},
      {"a clock of two reports",
       2000,
       {{0, 2000, 0}, {0, 2000, 2100}, {0, 8000, 6100}},
       "P0 P2000 | P0 P2000 | P0 P2000 P4000 P6000 P8000 ",
       2,
       6100},
      // Within the tolerance of the first restart's stamp, yet read later
      // than the stamps' jitter: a fall again, and the last clock anchored
      // on its own first report, not on the one before.
      {"again 960 ms later, within half an interval",
       2000,
       {{0, 4000, 0}, {0, 0, 5040}, {0, 8000, 6000}},
       "P0 P2000 P4000 R0 | P0 P2000 P4000 P6000 P8000 ",
       1,
       6000},
      {"again 400 ms later",
       1000,
       {{0, 3000, 0}, {0, 0, 4000}, {0, 5000, 4400}},
       "P0 P1000 P2000 P3000 R0 | P0 P1000 P2000 P3000 P4000 P5000 ",
       1,
       4400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(c.Interval);
    for (const TRun& r : c.Runs) f.Run(r.FromMs, r.ToMs, kT0 + r.AnchorMs);
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.ClockNumber(), c.Clocks);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + c.AnchorMs);
  }
}

// Restarted at 9.9 s and again at 10 s, the second clock's first report
// read late behind its second: the clock of one report is none, though its
// anchor lies within the tolerance of the next clock's and the run of the
// two came at the pace of time (the fall is another measurement of its
// device ms, no copy).
TEST(SourceClockTest, TwoRestartsWithinAnIntervalTheSecondsFirstReportLate) {
  const auto own = OfClock(1);
  const auto third = OfClock(2);
  TFeed f(2000);
  RanOnClockZero(f, 8000);
  f.Log.clear();
  f.MeasuredRead({own(0)}, kT0 + 9900);
  f.MeasuredRead({third(2000), third(0)}, kT0 + 12000);
  f.MeasuredRead({third(4000)}, kT0 + 14000);
  f.MeasuredRead({third(6000)}, kT0 + 16000);
  f.MeasuredRead({third(8000)}, kT0 + 18000);
  EXPECT_EQ(f.Log, "R0 | P2000 L0 P4000 P6000 P8000 ");
  EXPECT_DOUBLE_EQ(f.Clock.AnchorMs(), kT0 + 10000);
}

// A device restarts without event at 9 s and again at 10 s, and its new
// clock's first report comes after its second, in one read: the restart of
// 9 s had one report and is none; the report of 11 s is the last clock's,
// and the one of 10 s late on it, never a repeat of the first clock's.
TEST(SourceClockTest, ARestartAgainWhoseFirstReportCameLateKeepsItsNextReport) {
  TFeed f(1000);
  f.Run(0, 8000, kT0);
  f.Log.clear();
  f.Report(0, kT0 + 9000);
  f.Read({1000, 0}, kT0 + 11000);
  f.Run(2000, 5000, kT0 + 10000);
  EXPECT_EQ(f.Log, "R0 | P1000 L0 P2000 P3000 P4000 P5000 ");
  EXPECT_EQ(f.Clock.ClockNumber(), 1);
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 10000);
}

// The source closes while its clock holds reports: no report comes to tell
// what they are. A run at the pace of time on an anchor of its own, the old
// clock's next report overdue at the close, is a new clock (its device ms
// may all be ones delivered before); a re-sent block or one report is not.
TEST(SourceClockTest, TheHeldReportsAreDecidedWhenTheSourceCloses) {
  {
    TFeed f(1000);
    f.Run(0, 10000, kT0);
    f.Run(0, 2000, kT0 + 11000);  // restarted at 11 s
    f.Apply(f.Clock.EndOfReports(kT0 + 14000, 1000));
    EXPECT_EQ(f.Log, f.Words('P', 0, 10000) + "| " + f.Words('P', 0, 2000));
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 11000);
  }
  {
    TFeed f(1000);
    f.Run(0, 10000, kT0);
    for (int64_t ms = 8000; ms <= 10000; ms += 1000) f.Report(ms, kT0 + 10300);  // re-sent at once
    f.Apply(f.Clock.EndOfReports(kT0 + 14000, 1000));
    EXPECT_EQ(f.Log, f.Words('P', 0, 10000) + f.Words('R', 8000, 10000));
    EXPECT_EQ(f.Clock.ClockNumber(), 0);
  }
  {
    TFeed f(1000);
    f.Run(0, 10000, kT0);
    f.Report(0, kT0 + 11000);  // one report below the newest
    f.Apply(f.Clock.EndOfReports(kT0 + 14000, 1000));
    EXPECT_EQ(f.Log, f.Words('P', 0, 10000) + "R0 ");
    EXPECT_EQ(f.Clock.ClockNumber(), 0);
  }
  {
    // Restarted 0.3 s after its only report, closed before the old clock's
    // next report was due: the device measured its ms 0 twice, so the run
    // after it is a clock of its own, though its next report also fits the
    // old clock's tolerance.
    TFeed f(2000);
    const auto old = OfClock(0);
    const auto restarted = OfClock(1);
    f.MeasuredRead({old(0)}, kT0);
    f.MeasuredRead({restarted(0)}, kT0 + 300);
    f.MeasuredRead({restarted(2000)}, kT0 + 2300);
    f.Apply(f.Clock.EndOfReports(kT0 + 2400, 2000));
    EXPECT_EQ(f.Log, "P0 | P0 P2000 ");
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
  }
  // One report behind a gap, read so late that its clock began after the
  // newest: no report of the old clock, whose instants up to the close the
  // close counts as never read. After lost reports the session counted
  // those up to it lost already: the close counts from it on.
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "after lost reports" : "after a silence");
    TFeed f(2000);
    f.Report(0, kT0);
    if (lost) f.Clock.ReportsLost();
    f.Report(6000, kT0 + 7100);
    ASSERT_EQ(f.Log, "P0 ");
    f.Apply(f.Clock.EndOfReports(kT0 + 8000, 2000));
    EXPECT_EQ(f.Log, "P0 R6000 ");
    EXPECT_EQ(f.Clock.NewestMs(), lost ? 6000 : 0);
    EXPECT_EQ(f.Clock.ClockNumber(), 0);
  }
}

// A clock begun behind reports the session told lost (a restart hidden by a
// receive buffer overflow): its device ms below its first report were
// counted lost with them, so a report of one of them that the close finds
// held is another clock's measurement, no late report to tell again. Behind
// a silence nothing was counted: it is late. So too for a clock the session
// told (a reconnect) whose first reports were lost.
TEST(SourceClockTest, NothingBelowAClockBegunBehindLostReportsIsLate) {
  for (const bool told : {false, true}) {
    for (const bool lost : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << (told ? "told, " : "restarted, ") << (lost ? "after lost reports" : "after a silence"));
      TFeed f(2000);
      const auto old = OfClock(0);
      const auto restarted = OfClock(1);
      const auto again = OfClock(2);
      f.MeasuredRead({old(0)}, kT0);
      if (told) f.Apply(f.Clock.StartNewClock(0, 2000));
      if (lost) f.Clock.ReportsLost();
      f.MeasuredRead({restarted(2000)}, kT0 + 4740);
      f.MeasuredRead({restarted(4000)}, kT0 + 6740);
      f.MeasuredRead({restarted(6000)}, kT0 + 8740);
      f.MeasuredRead({again(0)}, kT0 + 10740);
      // A stretch that ends now owes what the clock would take as late.
      EXPECT_EQ(f.Clock.HeldLateMs(), lost ? std::vector<int64_t>{} : std::vector<int64_t>{0});
      f.Apply(f.Clock.EndOfReports(kT0 + 11000, 2000));
      EXPECT_EQ(f.Log, std::string("P0 | P2000 P4000 P6000 ") + (lost ? "R0 " : "L0 "));
    }
  }
}

// A restart hidden by a receive buffer overflow, its first report held
// behind the gap, then the transport sends its buffer again: copies of the
// old clock's reports (and of a restart's single report dropped as a
// repeat), then of the held one, in one read. They are no fall below the
// held report and no clock: the held report stays the new clock's first
// (also where the old clock delivered the restart's next device ms).
TEST(SourceClockTest, ABlockSentAgainBehindAHeldRestartIsNoFall) {
  using TMeasured = std::pair<int64_t, uint64_t>;
  const auto old = OfClock(0);
  const auto once = OfClock(1);
  const auto restarted = OfClock(2);
  struct TCase {
    const char* What;
    std::vector<std::pair<TMeasured, double>> Before;  // each read alone, at kT0 + its stamp
    int64_t HeldMs;                                    // the restart's first report, held
    double RestartMs;                                  // where its device ms 0 lies
    std::vector<TMeasured> Block;                      // one read, when its next is measured
    const char* Log;
  } cases[] = {
      {"old clock's reports",
       {{old(0), 0}, {old(2000), 2000}},
       16000,
       3120,
       {old(0), old(2000), restarted(16000)},
       "P0 P2000 R0 R2000 R16000 | P16000 P18000 P20000 "},
      {"and a single report dropped",
       {{old(0), 0}, {once(0), 1120}},
       16000,
       3120,
       {old(0), once(0), restarted(16000)},
       "P0 R0 R0 R0 R16000 | P16000 P18000 P20000 "},
      {"and the restart's next report",
       {{old(0), 0}, {old(2000), 2000}, {old(4000), 4000}},
       2000,
       6000,
       {old(0), old(2000), old(4000), restarted(2000)},
       "P0 P2000 P4000 R0 R2000 R4000 R2000 | P2000 P4000 P6000 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(2000);
    for (const auto& [measured, at] : c.Before) f.MeasuredRead({measured}, kT0 + at);
    f.Clock.ReportsLost();
    const double heldAt = kT0 + c.RestartMs + static_cast<double>(c.HeldMs);
    f.MeasuredRead({restarted(c.HeldMs)}, heldAt);
    f.MeasuredRead(c.Block, heldAt + 2000);
    // Its next reports as measured, the first in the block's millisecond.
    f.MeasuredRead({restarted(c.HeldMs + 2000)}, heldAt + 2000);
    f.MeasuredRead({restarted(c.HeldMs + 4000)}, heldAt + 4000);
    EXPECT_EQ(f.Log, c.Log);
  }
}

// A start at the newest report's device ms tells a new clock only when the
// session closed or changed its settings (a clock of one report restarted).
TEST(SourceClockTest, AStartAtTheNewestTellsANewClockOnlyWhenOneIsExpected) {
  TFeed f(2000);
  f.Run(0, 0, kT0);
  EXPECT_FALSE(f.Clock.TellsNewClock(0));
  f.Clock.ExpectNewClock();
  EXPECT_TRUE(f.Clock.TellsNewClock(0));
  EXPECT_FALSE(f.Clock.TellsNewClock(2000));
}

// A device restarted twice 20 ms apart, within the stamps' jitter: the
// second clock's device ms 0 has another payload than the first's, so it
// is another measurement, the device falling again (the first clock
// measured once and makes none), never the first one sent again. The same
// payload twice is a report sent twice: the first stands. (Payload: the
// clock's number times a million plus the device ms.)
TEST(SourceClockTest, TwoPayloadsOfOneDeviceMsAreTwoMeasurements) {
  const struct {
    const char* What;
    uint64_t SecondClock;  // whose payloads the reports after the first restart carry
    double AnchorMs;       // after kT0
    std::string Log;
  } cases[] = {
      {"restarted again 20 ms later", 2, 5020, "R0 | P0 P1000 P2000 P3000 "},
      {"its first report sent again 20 ms later", 1, 5000, "R0 | P0 P1000 P2000 P3000 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto payload = [](uint64_t clock, int64_t ms) {
      return clock * 1000000 + static_cast<uint64_t>(ms);
    };
    TFeed f(1000);
    for (int64_t ms = 0; ms <= 4000; ms += 1000)
      f.Measured(ms, kT0 + static_cast<double>(ms), payload(0, ms));
    f.Log.clear();
    f.Taken.clear();
    f.Measured(0, kT0 + 5000, payload(1, 0));
    for (int64_t ms = 0; ms <= 3000; ms += 1000)
      f.Measured(ms, kT0 + 5020 + static_cast<double>(ms), payload(c.SecondClock, ms));
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + c.AnchorMs);
    ASSERT_FALSE(f.Taken.empty());
    EXPECT_EQ(f.Taken.front(), payload(c.SecondClock, 0));
  }
}

// New settings, and the old clock's only report sent again as the new clock
// begins: the copy was taken for the new clock's first report. The new
// clock's own first report, of the same device ms with another payload,
// shows it: the copy is dropped and the clock begins anew with that report,
// on its stamp, whether it came in the same millisecond or 0.7 s later. With
// one payload (a device whose values repeat with its device time) the first
// report stands, as it may be the clock's own.
TEST(SourceClockTest, AReportSentAgainAsTheToldClockBeganGivesWayToItsOwnFirst) {
  const struct {
    const char* What;
    double OwnAt;  // the new clock's first report read at, after kT0
    uint64_t OwnPayload;
    std::string Log;
    double AnchorMs;  // after kT0
  } cases[] = {
      {"in the same millisecond", 2000, 1000000, "P0 | P0 ~ P0 P2000 ", 2000},
      {"0.7 s later", 2700, 1000000, "P0 | P0 ~ P0 P2000 ", 2700},
      {"one payload", 2000, 0, "P0 | P0 R0 P2000 ", 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TFeed f(2000);
    f.Measured(0, kT0, 0 + 1);
    f.Clock.ExpectNewClock();
    f.Measured(0, kT0 + 2000, 0 + 1);  // sent again
    f.Taken.clear();
    f.Measured(0, kT0 + c.OwnAt, c.OwnPayload + 1);
    f.Measured(2000, kT0 + c.OwnAt + 2000, c.OwnPayload + 2001);
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + c.AnchorMs);
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
    EXPECT_EQ(f.Taken.front(), c.OwnPayload == 0 ? 2001u : c.OwnPayload + 1);
  }
  // The copy was the old clock's last report, above the new clock's first
  // device ms: the clock's own reports fall below it and go on, one of them
  // another measurement of the copy's device ms (read in its turn or late,
  // behind the next); they are the clock's own, no second restart.
  const struct {
    const char* What;
    std::vector<std::pair<int64_t, double>> Own;  // device ms, read at after kT0
    std::string Log;
  } copies[] = {
      {"in its turn", {{0, 1380}, {500, 1880}}, "P0 P500 | P500 ~ P0 P500 "},
      {"late", {{0, 1380}, {1000, 2380}, {500, 2380}, {1500, 2880}}, "P0 P500 | P500 ~ P0 P1000 L500 P1500 "},
  };
  for (const auto& c : copies) {
    SCOPED_TRACE(c.What);
    TFeed f(500);
    f.Measured(0, kT0, 1);
    f.Measured(500, kT0 + 500, 501);
    f.Clock.ExpectNewClock();
    f.Measured(500, kT0 + 1000, 501);  // sent again
    for (const auto& [ms, at] : c.Own) f.Measured(ms, kT0 + at, 1000001 + static_cast<uint64_t>(ms));
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 1380);
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
  }
  {
    // The session handed the told clock's start over before the copy came:
    // the copy agreed with it within the tolerance and settled the anchor;
    // the clock's own first report, 90 ms later, weighs that start as the
    // copy did, so the anchor is settled at once on it (no line waits for a
    // later read).
    TFeed f(2000);
    f.Measured(0, kT0, 1);
    f.Clock.ExpectNewClock();
    f.Apply(f.Clock.StartNewClock(0, 2000));
    ASSERT_TRUE(f.Clock.HandOverStart(kT0 + 2090));
    f.Measured(0, kT0 + 2000, 1);  // sent again
    f.Measured(0, kT0 + 2090, 1000001);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 2090);
    EXPECT_TRUE(f.Clock.AnchorSettled());
    EXPECT_EQ(f.Clock.ClockNumber(), 1);
  }
  {
    // A restart without event measured one report, dropped as a repeat of
    // the old clock's 0 when new settings came; the transport then sent it
    // again as the told clock began, in one read behind the old clock's 0:
    // device ms 0 twice in one read, a read sent again, repeats; the clock
    // begins with its own reports.
    TFeed f(2000);
    f.Measured(0, kT0, 1);
    f.Measured(2000, kT0 + 2000, 2001);
    f.Measured(0, kT0 + 4750, 1000001);
    f.Apply(f.Clock.HeldFallIsNewClock(2000));
    f.Clock.ExpectNewClock();
    f.Apply(f.Clock.StartNewClock(0, 2000));
    ASSERT_TRUE(f.Clock.HandOverStart(kT0 + 9040));
    f.Log.clear();
    f.MeasuredRead({{0, 1}, {2000, 2001}, {0, 1000001}}, kT0 + 5000);
    for (int64_t ms = 0; ms <= 4000; ms += 2000)
      f.Measured(ms, kT0 + 5440 + static_cast<double>(ms), 2000001 + static_cast<uint64_t>(ms));
    EXPECT_EQ(f.Log, "R0 R2000 R0 P0 P2000 P4000 ");
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 5440);
  }
  {
    // The same with the old clock's 0 alone before it in the read sent
    // again: its copy began no clock (the line of the told clock's first
    // instant held the old clock's value of 0 s).
    TFeed f(2000);
    f.Measured(0, kT0, 1);
    f.Measured(0, kT0 + 1000, 1000001);
    f.Apply(f.Clock.HeldFallIsNewClock(2000));
    f.Clock.ExpectNewClock();
    f.Log.clear();
    f.Taken.clear();
    f.MeasuredRead({{0, 1}, {0, 1000001}}, kT0 + 3000);
    for (int64_t ms = 0; ms <= 4000; ms += 2000)
      f.Measured(ms, kT0 + 3010 + static_cast<double>(ms), 2000001 + static_cast<uint64_t>(ms));
    EXPECT_EQ(f.Log, "R0 R0 | P0 P2000 P4000 ");
    EXPECT_EQ(f.Taken, (std::vector<uint64_t>{2000001, 2002001, 2004001}));
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 3010);
  }
  // Until then its value pairs nothing, even on a start the session handed
  // over that its stamp agrees with: a copy's line could not be taken back.
  for (const uint64_t first : {1u, 7u}) {
    SCOPED_TRACE(::testing::Message() << "first report's payload " << first);
    TFeed f(2000);
    f.Measured(0, kT0, 1);
    f.Apply(f.Clock.StartNewClock(0, 2000));
    ASSERT_TRUE(f.Clock.HandOverStart(kT0 + 2000));
    f.Measured(0, kT0 + 2000, first);
    EXPECT_EQ(f.Clock.AnchorSettled(), first != 1);
    f.Measured(2000, kT0 + 4000, 2001);
    EXPECT_TRUE(f.Clock.AnchorSettled());
  }
}

// The session told a clock (new settings) as its transport sent its last
// reports again, in one read: the copies of the clock before the last one,
// then the last clock's only report. That report is sent again too, no
// first report of the told clock, which has none when the source closes.
TEST(SourceClockTest, TheRestOfAReadSentAgainBeginsNoToldClock) {
  TFeed f(1000);
  f.MeasuredRead({OfClock(0)(0)}, kT0);
  f.MeasuredRead({OfClock(0)(1000)}, kT0 + 1000);
  f.Clock.ExpectNewClock();  // reconnected at 2 s, back at 7 s
  f.MeasuredRead({OfClock(1)(0)}, kT0 + 7000);
  f.Clock.ExpectNewClock();  // new settings at 8 s, the start handed over
  f.Apply(f.Clock.StartNewClock(0, 1000));
  ASSERT_TRUE(f.Clock.HandOverStart(kT0 + 9340));
  f.Log.clear();
  f.MeasuredRead({OfClock(0)(0), OfClock(0)(1000), OfClock(1)(0)}, kT0 + 8000);
  EXPECT_EQ(f.Log, "R0 R1000 R0 ");
  EXPECT_EQ(f.Clock.NewestMs(), -1);
}

// A transport sent reports again across a restart. A copy of the old clock's
// report that fits the new clock exactly (stamped just when the new clock
// measured that device ms) is neither the new clock's report of that device
// ms nor part of its anchor, where the reports around it show the sending
// again; a copy below the new clock's newest is no late report.
// A restart's held run, and a block sent again whose first report, a copy
// of a clock before's, goes on with the run where the run's clock would
// measure it, before the block falls: that copy was sent with the fall (a
// device reads in the order it measures), no report of the run's clock
// (its value stood a second time in the line of the run's next instant,
// and the run's own report of that device ms was dropped as a repeat).
TEST(SourceClockTest, AClockBeforesCopyInTheReadOfAFallIsNoReportOfAHeldRun) {
  TFeed f(2000);
  const auto c0 = OfClock(0);
  const auto c1 = OfClock(1);
  const auto c2 = OfClock(2);
  for (int64_t ms = 0; ms <= 4000; ms += 2000) f.MeasuredRead({c0(ms)}, kT0 + static_cast<double>(ms));
  for (int64_t ms = 0; ms <= 6000; ms += 2000) f.MeasuredRead({c1(ms)}, kT0 + 6000 + static_cast<double>(ms));
  f.MeasuredRead({c2(0)}, kT0 + 14000);
  f.MeasuredRead({c2(2000)}, kT0 + 16000);
  f.Log.clear();
  f.Taken.clear();
  f.MeasuredRead({c0(4000), c1(0), c1(2000), c1(4000), c1(6000), c2(0), c2(2000)}, kT0 + 18000);
  f.MeasuredRead({c2(4000)}, kT0 + 18010);
  EXPECT_EQ(f.Taken, (std::vector<uint64_t>{c2(0).second, c2(2000).second, c2(4000).second}));
  EXPECT_EQ(f.Clock.ClockNumber(), 2);
}

TEST(SourceClockTest, CopiesOfAClockBeforesReportsSentAcrossARestart) {
  const auto old = OfClock(0);
  const auto own = OfClock(1);
  const auto third = OfClock(2);
  // Clock 0 from 0 s, restarted without event at 2 s.
  const auto restartedAt2s = [&](TFeed& f) {
    f.MeasuredRead({old(0)}, kT0);
    f.MeasuredRead({old(1000)}, kT0 + 1000);
    f.MeasuredRead({own(0)}, kT0 + 2000);
  };
  {
    // Restarted at 1.3 s; at 2.3 s the new 0 comes again behind the new
    // 1000, in its read, before the old clock's next report is overdue: a
    // copy of the held restart's first report, no fall again.
    TFeed f(1000);
    f.MeasuredRead({old(0)}, kT0);
    f.MeasuredRead({old(1000)}, kT0 + 1000);
    f.MeasuredRead({own(0)}, kT0 + 1300);
    f.MeasuredRead({own(1000), own(0)}, kT0 + 2300);
    f.MeasuredRead({own(2000)}, kT0 + 3300);
    f.MeasuredRead({own(3000)}, kT0 + 4300);
    EXPECT_EQ(f.Log, "P0 P1000 R0 | P0 P1000 P2000 P3000 ");
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 1300);
  }
  {
    // Restarted at 2 s; at 3 s the transport sends the old 1000 and the new
    // 0 again (a fall in one read), and the new 1000 follows with the next
    // read.
    TFeed f(1000);
    restartedAt2s(f);
    f.MeasuredRead({old(1000), own(0)}, kT0 + 3000);
    f.MeasuredRead({own(0), own(1000), own(2000)}, kT0 + 4000);
    EXPECT_EQ(f.Log, "P0 P1000 R1000 R0 R0 | P0 P1000 P2000 ");
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 2000);
  }
  {
    // Restarted at 9 s; at 12 s the transport sends its last nine reports
    // again, the old 3000..8000 and the new 0..2000, then the new 3000.
    TFeed f(1000);
    RanOnClockZero(f, 8000);
    for (int64_t ms = 0; ms <= 2000; ms += 1000)
      f.MeasuredRead({own(ms)}, kT0 + 9000 + static_cast<double>(ms));
    f.Log.clear();
    f.MeasuredRead({old(3000), old(4000), old(5000), old(6000), old(7000), old(8000), own(0), own(1000),
                    own(2000), own(3000)},
                   kT0 + 12000);
    EXPECT_EQ(f.Log, "| P0 P1000 P2000 R3000 R4000 R5000 R6000 R7000 R8000 R0 R1000 R2000 P3000 ");
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 9000);
  }
  {
    // Reconnected at 7 s (a new clock at 8.5 s), silent from 10 s; at 14 s
    // the transport sends its last six reports again, three of the old
    // clock: the old 4000 lies below the new clock's newest, undelivered on
    // it, and is no late report but a copy.
    TFeed f(1000);
    RanOnClockZero(f, 6000);
    f.Clock.ExpectNewClock();
    f.MeasuredRead({own(0)}, kT0 + 8500);
    f.MeasuredRead({own(1000)}, kT0 + 9500);
    f.MeasuredRead({own(5000)}, kT0 + 13500);
    f.Log.clear();
    f.MeasuredRead({old(4000), old(5000), old(6000), own(0), own(1000), own(5000)}, kT0 + 14000);
    f.MeasuredRead({own(6000)}, kT0 + 14500);
    EXPECT_EQ(f.Log, "R4000 R5000 R6000 R0 R1000 R5000 P6000 ");
  }
  {
    // Two clocks the session told, the second's first reports lost; the
    // transport sends its last five reports again: the copies of the clock
    // before's 0 and 1000, below the newest and never delivered on it, are
    // no late reports where the read holds another report sent again.
    TFeed f(1000);
    RanOnClockZero(f, 3000);
    f.Clock.ExpectNewClock();
    f.MeasuredRead({own(0)}, kT0 + 4000);
    f.MeasuredRead({own(1000)}, kT0 + 5000);
    f.Apply(f.Clock.StartNewClock(2000, 1000));
    f.MeasuredRead({third(2000)}, kT0 + 8000);
    f.MeasuredRead({third(3000)}, kT0 + 9000);
    f.Log.clear();
    f.MeasuredRead({old(3000), own(0), own(1000), third(2000), third(3000)}, kT0 + 9500);
    f.MeasuredRead({third(4000)}, kT0 + 10000);
    EXPECT_EQ(f.Log, "R3000 R0 R1000 R2000 R3000 P4000 ");
  }
  {
    // New settings at 2 s; the new clock's first reports lost until 9000;
    // at 13 s the transport sends its last four reports again, the clock
    // before's 0 and 1000 first: a read that goes on to reports the present
    // clock delivered was sent again, and its copies are no late reports.
    // (A late report of the present clock carries a payload of its own.)
    TFeed f(1000);
    RanOnClockZero(f, 1000);
    f.Clock.ExpectNewClock();
    f.MeasuredRead({own(9000)}, kT0 + 11450);
    f.MeasuredRead({own(10000)}, kT0 + 12450);
    f.Log.clear();
    f.MeasuredRead({old(0), old(1000), own(9000), own(10000)}, kT0 + 13000);
    f.MeasuredRead({own(0), own(10000)}, kT0 + 13100);
    f.MeasuredRead({own(11000)}, kT0 + 13450);
    EXPECT_EQ(f.Log, "R0 R1000 R9000 R10000 L0 R10000 P11000 ");
  }
  {
    // Restarted at 2 s; at 3 s the transport sends the new 0 again, with the
    // new 1000; restarted again at 4 s. The copy, its payload again, is no
    // fall to it: the clock of 2 s stands.
    TFeed f(1000);
    restartedAt2s(f);
    f.MeasuredRead({own(0), own(1000)}, kT0 + 3000);
    f.MeasuredRead({third(0)}, kT0 + 4000);
    f.MeasuredRead({third(1000)}, kT0 + 5000);
    f.MeasuredRead({third(2000)}, kT0 + 6000);
    EXPECT_EQ(f.Log, "P0 P1000 R0 | P0 P1000 | P0 P1000 P2000 ");
  }
  {
    // D (2 s) restarted without event at 5 s and fell silent until 11 s;
    // then its transport sent the old 0..4000 again, as one read, and the
    // new clock's 6000 came: the copies lie off the new clock's anchor in a
    // read longer than a device delivers at once, and are no values of it.
    TFeed f(2000);
    RanOnClockZero(f, 4000);
    f.Log.clear();
    f.MeasuredRead({old(0), old(2000), old(4000)}, kT0 + 11000);
    for (int64_t ms = 6000; ms <= 12000; ms += 2000)
      f.MeasuredRead({own(ms)}, kT0 + 5000 + static_cast<double>(ms));
    EXPECT_EQ(f.Log, "R0 R2000 R4000 | P6000 P8000 P10000 P12000 ");
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 5000);
  }
  {
    // A device whose values repeat with its device time, nothing sent
    // again: its new clock's reports are taken as they come.
    TFeed f(1000);
    RanOnClockZero(f, 3000);
    f.Log.clear();
    for (int64_t ms = 0; ms <= 4000; ms += 1000)
      f.MeasuredRead({old(ms)}, kT0 + 5000 + static_cast<double>(ms));
    EXPECT_EQ(f.Log, "| P0 P1000 P2000 P3000 P4000 ");
  }
}

// A clock the session told, its device restarted 300 ms after its first
// report (within the tolerance, but later than the stamps scatter: the next
// reports, on an anchor of their own, are the clock after it), the new
// clock's first report read late with a report above the newest that the
// clock before delivered a device ms of. Its payload is another than the
// told clock's device ms 0: no copy, so the read was not sent again, the
// report above the newest, never delivered, is taken and the first report
// is late on its clock.
TEST(SourceClockTest, AnotherMeasurementOfADeliveredDeviceMsTellsNoReadSentAgain) {
  TFeed f(1000);
  RanOnClockZero(f, 9000);
  const auto told = OfClock(1);
  const auto restarted = OfClock(2);
  f.Apply(f.Clock.StartNewClock(0, 1000));
  f.Log.clear();
  f.MeasuredRead({told(0)}, kT0 + 20000);
  for (int64_t ms = 1000; ms <= 3000; ms += 1000)
    f.MeasuredRead({restarted(ms)}, kT0 + 20300 + static_cast<double>(ms));
  f.MeasuredRead({restarted(4000), restarted(0)}, kT0 + 24300);
  f.MeasuredRead({restarted(5000)}, kT0 + 25300);
  EXPECT_EQ(f.Log, "P0 | P1000 P2000 P3000 P4000 L0 P5000 ");
  EXPECT_EQ(f.Clock.ClockNumber(), 2);
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 20300);
}

// A clock of one report (one the session told, or a fall) and the device
// restarting again less than half an interval after it, the next clock's
// first report lost: its next reports fit the one report's anchor within
// the tolerance, but lie later on it than the stamps scatter. The report
// after the first of them tells: on their own anchor, they are the clock
// that measured after the one report (a fall's one report is then a repeat
// of the old clock); back on the one report's anchor, the first was read
// late. (They had been taken on the one report's clock, 400 ms early.)
TEST(SourceClockTest, ReportsLaterThanAClockOfOneReportByMoreThanTheJitterWaitForTheNext) {
  struct TCase {
    const char* Name;
    bool Told;          // the one report is a told clock's, else a fall
    double SecondLate;  // how late the first report after it was read
    const char* Log;
    int64_t Clock;
    double Anchor;  // of the present clock at the end, from kT0
  };
  const TCase cases[] = {
      {"told, restarted again", true, 0, "P0 | P2000 P4000 P6000 ", 2, 20400},
      {"told, its next report read late", true, 400, "P0 P2000 P4000 P6000 ", 1, 20000},
      {"fall, restarted again", false, 0, "R0 | P2000 P4000 P6000 ", 1, 20400},
      {"fall, its next report read late", false, 400, "| P0 P2000 P4000 P6000 ", 1, 20000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFeed f(2000);
    RanOnClockZero(f, 8000);
    const auto one = OfClock(1);
    const auto after = OfClock(2);
    if (c.Told) f.Apply(f.Clock.StartNewClock(0, 2000));
    f.Log.clear();
    f.MeasuredRead({one(0)}, kT0 + 20000);
    if (c.SecondLate > 0) {
      // The one report's clock went on; its next report read late.
      f.MeasuredRead({one(2000)}, kT0 + 22000 + c.SecondLate);
      for (int64_t ms = 4000; ms <= 6000; ms += 2000)
        f.MeasuredRead({one(ms)}, kT0 + 20000 + static_cast<double>(ms));
    } else {
      // Restarted at 20.4 s, its device ms 0 lost.
      for (int64_t ms = 2000; ms <= 6000; ms += 2000)
        f.MeasuredRead({after(ms)}, kT0 + 20400 + static_cast<double>(ms));
    }
    EXPECT_EQ(f.Log, c.Log);
    EXPECT_EQ(f.Clock.ClockNumber(), c.Clock);
    EXPECT_EQ(f.Clock.AnchorMs(), kT0 + c.Anchor);
    EXPECT_EQ(f.Clock.HeldCount(), 0u);
  }
}

// A device (0.5 s) restarted without event at 7.92 s; at 10 s its transport
// sent its last reports again (held below the newest until the next report
// tells), and it restarted again at 10.92 s and was silent until 13 s. Its
// next report, above the newest and 3 s later than the clock puts it, shows
// the copies sent again, and is then decided on that clock as any report:
// read so late that its clock may have begun after the newest, it waits,
// and the reports after it make it a new clock's first. (It had been taken
// at once on the clock, its value counted 3 s early.)
TEST(SourceClockTest, TheReportThatShowsABlockSentAgainIsDecidedOnTheClockAfterIt) {
  TFeed f(500);
  RanOnClockZero(f, 6500);
  const auto old = OfClock(0);
  const auto restarted = OfClock(1);
  const auto again = OfClock(2);
  for (int64_t ms = 0; ms <= 2000; ms += 500)
    f.MeasuredRead({restarted(ms)}, kT0 + 7920 + static_cast<double>(ms));
  ASSERT_EQ(f.Clock.ClockNumber(), 1);
  f.Log.clear();
  f.MeasuredRead({old(6500), restarted(0), restarted(500), restarted(1000), restarted(1500), restarted(2000)},
                 kT0 + 10000);
  for (int64_t ms = 2500; ms <= 4000; ms += 500)
    f.MeasuredRead({again(ms)}, kT0 + 10920 + static_cast<double>(ms));
  EXPECT_EQ(f.Log, "R6500 R0 R500 R1000 R1500 R2000 | P2500 P3000 P3500 P4000 ");
  EXPECT_EQ(f.Clock.ClockNumber(), 2);
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 10920);
}

// A device (1 s) restarted without event at 1.23 s and again at 3.23 s, then
// got new settings at 4 s (the second restart's one report dropped as a
// repeat); at 5 s its transport sent its last three reports again before the
// told clock's next: the first restart's 1000 ms, the second's 0 ms and the
// told clock's 0 ms. The told clock's only report again with its payload,
// behind copies of reports a clock before delivered or the clock dropped, is
// that read sent again: none of it is the told clock's 1000 ms. (The first
// restart's report had been taken, its value paired a second for good.)
TEST(SourceClockTest, ABlockSentAgainWithAReportDroppedAsARepeatIsRepeats) {
  TFeed f(1000);
  const auto first = OfClock(1);
  const auto second = OfClock(2);
  const auto told = OfClock(3);
  RanOnClockZero(f, 0);
  f.MeasuredRead({first(0)}, kT0 + 1230);
  f.MeasuredRead({first(1000)}, kT0 + 2230);
  f.MeasuredRead({second(0)}, kT0 + 3230);
  f.Apply(f.Clock.HeldFallIsNewClock(1000));
  f.Clock.ExpectNewClock();
  f.MeasuredRead({told(0)}, kT0 + 4000);
  f.Log.clear();
  f.MeasuredRead({first(1000), second(0), told(0)}, kT0 + 5000);
  f.MeasuredRead({told(1000)}, kT0 + 5000);
  f.MeasuredRead({told(2000)}, kT0 + 6000);
  EXPECT_EQ(f.Log, "R1000 R0 R0 P1000 P2000 ");
  EXPECT_EQ(f.Clock.AnchorMs(), kT0 + 4000);
}

}  // namespace
}  // namespace zrv
