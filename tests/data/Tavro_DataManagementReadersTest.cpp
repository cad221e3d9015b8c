// The counter store's virtual channels, the readers of the view windows by
// mode, the Allan pass-throughs, and readers on the main thread while the
// report thread writes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "data/TavroStoreTestSupport.h"
#include "foundation/LogTestSupport.h"

namespace zrv {
namespace {

using testing::ExpectValue;
using testing::HeaderWord;
using testing::kRate1s;
using testing::P;
using testing::TTestStore;

// Feeds short phase sequences with known results to a TTestStore and compares what its readers
// return with values worked out by hand. RunScenario sets nominal frequencies, header and three
// samples in that order, and Newest finds the ring index of the last one. Getters without an index
// answer for the newest sample, while those with an index, or a start and count, work on the
// rings. The last test lets a writer and a reader thread share one store and counts values that no
// complete sample can produce.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Channel numbers start at 1 and the row at index 0, so channel 2 lands in cell 1. Channels
// missing from the map keep factor 0. A channel number of 0 would index outside the row.
TDataManagement::TFactorRow Row(const std::map<int, double>& factors) {
  TDataManagement::TFactorRow row{};
  for (const auto& [channel, factor] : factors) row[static_cast<std::size_t>(channel - 1)] = factor;
  return row;
}

// Three reported channels at 1 s with nominal 10 MHz: channel 1 exactly on
// it, channel 2 2 Hz above, channel 3 with a phase that is no number in the
// third sample. Channel 4 never reports and has no nominal frequency.
void RunScenario(TTestStore& store) {
  // The nominal frequencies come first. Without them the store takes the first smoothed frequency
  // as nominal, so channel 2 would get 10,000,002 Hz and show no deviation.
  for (int c = 1; c <= 3; ++c) store.SetNom_Frequ(c, 1e7);
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  for (int64_t k = 0; k < 3; ++k) {
    // By the third sample channel 2 has gained 2 x 2 = 4 cycles on 10 MHz. At 100 ns a cycle that
    // is 400 ns, or 4e5 ps, the figure the residual and difference checks come back to.
    store.PhaseSample({P(100 + k * 10'000'000, 0), P(200 + k * 10'000'002, 0),
                       P(300 + k * 10'000'000, k == 2 ? kNaN : 0.0)});
  }
}

// The write index names the cell for the next sample, so the newest is one step behind it;
// WrapIndex takes index 0 back to the end of the ring.
int32_t Newest(TTestStore& store) {
  return TDataManagement::WrapIndex(store.GetWriteIndex(hsNone), -1);
}

struct TVirtualCase {
  const char* Name;
  std::map<int, double> Factors;
  double Frequency;    // newest FVFrequency
  // A deviation, not a frequency: twice channel 2 gives 2 x 2 = 4 here, but 2e7 + 4 in Frequency.
  double RingFreqAbs;  // from the rings against the nominal frequencies
  double ResidualNs;   // newest virtual residual
};

class VirtualChannelTest : public ::testing::TestWithParam<TVirtualCase> {};

TEST_P(VirtualChannelTest, NewestAndRingValues) {
  const TVirtualCase& c = GetParam();
  TTestStore store;
  // The factors must be in place before the samples, because the newest virtual values are formed
  // as a sample arrives.
  store.SetVirtualChannelFactors(1, Row(c.Factors));
  RunScenario(store);
  ExpectValue(c.Frequency, store.GetVFrequency(1), 1e-6, std::string(c.Name) + " newest");
  ExpectValue(c.RingFreqAbs, store.GetFreqAbsValue(true, 1, Newest(store)), 1e-6,
              std::string(c.Name) + " ring");
  ExpectValue(c.ResidualNs, store.GetVPhaseResNs(1), 1e-6, std::string(c.Name) + " residual");
  const TDoubleArray residualPs = store.GetLastTheoPhaseDiff(true);
  ASSERT_EQ(residualPs.size(), 3u);
  ExpectValue(std::isnan(c.ResidualNs) ? kNaN : c.ResidualNs * 1000, residualPs[0], 1e-3, c.Name);
}

// Channel 3 is NaN in the newest sample. With factor 0 it has to be skipped, since 0 x NaN is NaN
// too, while factor 0.5 spoils the sum. Channel 4 never reported, so it adds 0 to the newest
// frequency, but without a nominal frequency its deviation and residual are NaN. Tests are named
// by index because googletest allows no spaces in a test name.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualChannelTest,
    ::testing::Values(TVirtualCase{"channel 2 minus channel 1", {{2, 1}, {1, -1}}, 2, 2, 400},
                      TVirtualCase{"twice channel 2", {{2, 2}}, 2e7 + 4, 4, 800},
                      TVirtualCase{"a zero factor is not read", {{1, 1}, {3, 0}}, 1e7, 0, 0},
                      TVirtualCase{"a channel that is no number", {{1, 1}, {3, 0.5}}, kNaN, kNaN, kNaN},
                      TVirtualCase{"a channel without nominal frequency", {{1, 1}, {4, 1}}, 1e7, kNaN, kNaN},
                      TVirtualCase{"a factor that is no number", {{1, kNaN}}, kNaN, kNaN, kNaN}),
    [](const ::testing::TestParamInfo<TVirtualCase>& info) { return "Case" + std::to_string(info.index); });

TEST(TavroVirtualChannels, DifferenceOfTwoChannels) {
  TTestStore store;
  store.SetVirtualChannelFactors(1, Row({{2, 1}, {1, -1}}));
  RunScenario(store);
  // The raw phases differ by 20,000,204 - 20,000,100 = 104 cycles. The phase difference drops the
  // starting gap of 200 - 100 and leaves 4.
  EXPECT_EQ(store.GetVPhase(1), P(104, 0));
  EXPECT_EQ(PhaseToDouble(store.GetVPhaseDiff(1)), 4);
  EXPECT_NEAR(store.GetVFrequencyRelative(1), 2e-7, 1e-15);
  const TDoubleArray relative = store.GetFreqRelValues(true, 1, Newest(store), 1);
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_NEAR(relative[0], 2e-7, 1e-15);
  EXPECT_NEAR(store.GetVirtualPhaseDiffValue(1, Newest(store)), 4e5, 1e-6);
  EXPECT_NEAR(store.GetVirtualPhaseDiffPrevValue(1, Newest(store)), 4e5, 1e-6);
  // Later factors change the ring-based values at once.
  store.SetVirtualChannelFactors(1, Row({{2, 2}}));
  EXPECT_NEAR(store.GetVirtualFreqValue(1, Newest(store), false), 4, 1e-6);
  EXPECT_NEAR(store.GetVFrequency(1), 2, 1e-6) << "the newest values wait for the next sample";
}

TEST(TavroVirtualChannels, VirtualNumberNamesNoRealChannel) {
  // Virtual channel 4 of a counter whose real channel 4 has no nominal
  // frequency still has its relative values and differences.
  TTestStore store;
  // The four virtual channels share the same factors, so number 4 must return what number 1 does.
  // A mistaken lookup of real channel 4 would show up as an empty series or a 0.
  for (int v = 1; v <= 4; ++v) store.SetVirtualChannelFactors(v, Row({{2, 1}, {1, -1}}));
  RunScenario(store);
  const TDoubleArray relative = store.GetFreqRelValues(true, 4, Newest(store), 1);
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_NEAR(relative[0], 2e-7, 1e-15);
  const TDoubleArray diff = store.GetPhaseDiffValues(true, 4, Newest(store), 1);
  ASSERT_EQ(diff.size(), 1u);
  EXPECT_NEAR(diff[0], 4e5, 1e-6);
  const TDoubleArray last = store.GetLastFreqRel(true);
  ASSERT_EQ(last.size(), 3u) << "one value per real channel";
  EXPECT_NEAR(last[0], 2e-7, 1e-15);
  // Real channel 4: no nominal frequency, no differences.
  EXPECT_TRUE(store.GetPhaseDiffValues(false, 4, Newest(store), 1).empty());
  EXPECT_EQ(store.GetFreqRelValues(false, 4, Newest(store), 1), TDoubleArray{0.0});
}

// ---- Readers by mode ----

struct TModeCase {
  int Mode;
  bool FreqAbs, FreqRel, PhaseDiff, PhaseDiffPrev, TheoPhaseDiff;
};

class ReaderModeTest : public ::testing::TestWithParam<TModeCase> {};

TEST_P(ReaderModeTest, EmptyWhenTheModeHasNoSuchValues) {
  const TModeCase& c = GetParam();
  TTestStore store;
  store.SetNom_Frequ(1, 1e7);
  // No sample is fed. The length of a series depends on mode, channel and count, not on how much
  // the ring holds, so four unwritten cells still give four values.
  store.BaseSetHeader(HeaderWord(c.Mode, kRate1s));
  auto size = [&](bool wanted) { return wanted ? 4u : 0u; };
  EXPECT_EQ(store.GetFreqAbsValues(false, 1, 0, 4).size(), size(c.FreqAbs));
  EXPECT_EQ(store.GetFreqRelValues(false, 1, 0, 4).size(), size(c.FreqRel));
  EXPECT_EQ(store.GetPhaseDiffValues(false, 1, 0, 4).size(), size(c.PhaseDiff));
  EXPECT_EQ(store.GetPhaseDiffPrevValues(false, 1, 0, 4).size(), size(c.PhaseDiffPrev));
  EXPECT_EQ(store.GetTheoPhaseDiffPs(false, 1, 0, 4).size(), size(c.TheoPhaseDiff));
}

// Modes 2 and 3 have frequencies but no phase values, 4 and 5 have phase differences but neither
// frequency nor residual, and 0, 1 and 6 have all five series.
INSTANTIATE_TEST_SUITE_P(Modes, ReaderModeTest,
                         ::testing::Values(TModeCase{0, true, true, true, true, true},
                                           TModeCase{1, true, true, true, true, true},
                                           TModeCase{2, true, true, false, false, false},
                                           TModeCase{3, true, true, false, false, false},
                                           TModeCase{4, false, false, true, true, false},
                                           TModeCase{5, false, false, true, true, false},
                                           TModeCase{6, true, true, true, true, true}));

TEST(TavroReaders, RangesOfChannelAndCount) {
  TTestStore store;
  store.SetNom_Frequ(1, 1e7);
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  for (int channel : {0, 25, -1})
    EXPECT_TRUE(store.GetFreqAbsValues(false, channel, 0, 4).empty()) << channel;
  for (int count : {0, -1, 2049}) EXPECT_TRUE(store.GetFreqAbsValues(false, 1, 0, count).empty()) << count;
  // 2048 is the whole ring and the largest count accepted; 2049 would visit a cell twice and is
  // refused.
  EXPECT_EQ(store.GetFreqAbsValues(false, 1, 0, 2048).size(), 2048u);
  EXPECT_EQ(store.GetTheoPhaseDiffPs(false, 1, -1, 3).size(), 3u) << "a start wraps into the ring";
  EXPECT_TRUE(std::isnan(store.GetFreqAbsValue(false, 0, 0)));
  EXPECT_TRUE(store.GetLastFreqAbs(false).empty()) << "no sample yet";
}

TEST(TavroReaders, NewestValues) {
  TTestStore store;
  RunScenario(store);
  const TDoubleArray abs = store.GetLastFreqAbs(false);
  ASSERT_EQ(abs.size(), 3u);
  EXPECT_EQ(abs[0], 0);
  // The reader gives frequency minus nominal, 10,000,002 - 10,000,000 = 2. Channel 2 is element 1,
  // as the result is indexed from 0.
  EXPECT_NEAR(abs[1], 2, 1e-9);
  EXPECT_TRUE(std::isnan(abs[2]));
  const TDoubleArray relative = store.GetLastFreqRel(false);
  EXPECT_NEAR(relative[1], 2e-7, 1e-15);
  const TDoubleArray diff = store.GetLastPhaseDiff(false);
  EXPECT_EQ(diff[0], 0);
  EXPECT_NEAR(diff[1], 4e5, 1e-6);
  const TDoubleArray prev = store.GetLastPhaseDiffPrev(false);
  EXPECT_NEAR(prev[1], 4e5, 1e-6);
  const TDoubleArray residual = store.GetLastTheoPhaseDiff(false);
  EXPECT_EQ(residual[0], 0);
  EXPECT_NEAR(residual[1], 4e5, 1e-6);
  EXPECT_TRUE(std::isnan(residual[2]));
  EXPECT_FALSE(store.IsClockAlarm(1)) << "no clock-alarm definitions in this store";
}

TEST(TavroReaders, ResidualSeriesWithASampleWithoutNominalIsEmpty) {
  testing::TempFolder dir;
  const std::string logName = dir.File("store.log");
  const int32_t logId = CreateLogger();
  LogSetFile(logId, logName, false);
  {
    TTestStore store(logId);
    store.BaseSetHeader(HeaderWord(0, kRate1s));
    // There is no nominal frequency yet, so the residual stored in cell 0 is NaN. Setting one
    // between the samples makes cell 1 a number, and a window over both cells is then refused as a
    // whole.
    store.PhaseSample({P(100, 0), P(100, 0)});
    store.SetNom_Frequ(2, 1e7);
    store.PhaseSample({P(10'000'100, 0), P(10'000'100, 0)});
    EXPECT_EQ(store.GetTheoPhaseDiffPs(false, 2, 1, 1).size(), 1u);
    EXPECT_TRUE(store.GetTheoPhaseDiffPs(false, 2, 0, 2).empty());
  }
  LogSetFile(logId, "", false);
  EXPECT_NE(testing::ReadText(logName).find("TTavro_DataManagement[0/False].GetTheoPhaseDiffPs[2]: NaN"),
            std::string::npos);
}

// ---- Allan access ----

TEST(TavroAllanAccess, PassThroughsAndRestarts) {
  TTestStore store;
  store.SetNom_Frequ(1, 1e7);
  store.SetNom_Frequ(2, 1e7);
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  for (int64_t k = 0; k < 20; ++k) {
    // The fractions repeat with periods 4 and 3, so both phases and their difference keep
    // changing. A perfectly steady phase would give a deviation of 0 and fail the check for values
    // above 0.
    store.PhaseSample({P(100 + k * 10'000'000, 0.001 * (k % 4)), P(200 + k * 10'000'000, 0.002 * (k % 3))});
  }
  EXPECT_NE(store.GetAllanStartTime(), "");
  for (auto kind : {TMeasureType::Freq, TMeasureType::PhaseRes, TMeasureType::PhaseDiff}) {
    const auto what = MeasureTypeToStr(kind);
    EXPECT_GE(store.GetAllanLastTau(kind), 0) << what;
    EXPECT_EQ(store.GetADEV(kind, 2).size(), 19u) << what;
    EXPECT_EQ(store.GetAllanRawValues(kind, 2).size(), 19u) << what;
    EXPECT_GT(store.GetAllanRawValues(kind, 2)[0], 0) << what;
    EXPECT_EQ(store.GetGraphicScaleMinMax(kind, 2).Index, store.GetAllanLastTau(kind)) << what;
    EXPECT_EQ(store.GetGraphicActualScaleMinMax(kind, 2).Index, store.GetAllanLastTau(kind)) << what;
  }
  EXPECT_FALSE(store.GetAllanPersistEntries(TMeasureType::Freq, 1).empty());
  EXPECT_NE(store.GetAllanTauLabels(TMeasureType::Freq, 8, 1000).find("1 s"), std::string::npos);

  const auto invalid = static_cast<TMeasureType>(3);
  EXPECT_EQ(store.GetAllanLastTau(invalid), -1);
  EXPECT_TRUE(store.GetADEV(invalid, 1).empty());
  EXPECT_TRUE(store.GetAllanTaus(invalid).empty());

  store.ResetAllanPersist(-1);
  store.ResetAllanPersist(99);
  EXPECT_GE(store.GetAllanLastTau(TMeasureType::Freq), 0) << "the persisted envelope only";
  store.ResetAllan();
  EXPECT_EQ(store.GetAllanLastTau(TMeasureType::Freq), -1);
  EXPECT_EQ(store.GetAllanStartTime(), "");
}

// ---- Threads ----

TEST(TavroReaders, ReaderThreadAgainstWriterThread) {
  TTestStore store;
  for (int c = 1; c <= 3; ++c) store.SetNom_Frequ(c, 1e7);
  store.SetVirtualChannelFactors(1, Row({{2, 1}, {1, -1}}));
  store.BaseSetHeader(HeaderWord(0, kRate1s));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  auto check = [&](const TDoubleArray& values) {
    // Every complete sample lies exactly on the nominal frequency, except the
    // first, whose frequency is suppressed to 0.
    for (double v : values) {
      // An exact sample reads 0, and the suppressed first one reads 0 - 1e7 = -1e7. Cells not yet
      // written hold 0 as well. Another value would mean that a half-written sample was read.
      if (v != 0 && v != -1e7) ++bad;
    }
  };
  std::thread reader([&] {
    while (!done.load()) {
      check(store.GetLastFreqAbs(false));
      const int32_t count = store.GetRingCount(hsNone);
      if (count > 0) {
        // Start and count come from separate calls, and the writer may advance between them. The
        // window can then be shifted, but its cells still hold one of the allowed values.
        check(store.GetFreqAbsValues(false, 2, store.GetRingStart(hsNone), count));
        store.GetTheoPhaseDiffPs(false, 1, store.GetRingStart(hsNone), count);
        store.GetPhaseDiffValues(true, 1, 0, count);
      }
      store.GetLastFreqRel(true);
      store.GetADEV(TMeasureType::Freq, 1);
      store.GetAllanStartTime();
      ++reads;
    }
  });
  std::thread writer([&] {
    // 2500 samples are more than the 2048 cells, so the ring wraps and the reader also meets cells
    // being overwritten.
    for (int64_t k = 0; k < 2500; ++k) {
      store.PhaseSample({P(100 + k * 10'000'000, 0), P(200 + k * 10'000'000, 0), P(300 + k * 10'000'000, 0)});
    }
    // Let the reader see the end state at least once.
    const int seen = reads.load();
    while (reads.load() < seen + 2) std::this_thread::yield();
    // The wait asks for two more passes because the first may have begun before the last sample;
    // the second lies wholly after it. The reader loops until this flag is set.
    done.store(true);
  });
  writer.join();
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(store.GetRingCount(hsNone), 2048);
  EXPECT_EQ(store.GetLastFreqAbs(false), (TDoubleArray{0, 0, 0}));
}

}  // namespace
}  // namespace zrv
