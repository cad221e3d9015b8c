// The counter store's captions, value-type availability and hint texts, by
// header mode, as the views and dialogs show them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/TavroStoreTestSupport.h"

namespace zrv {
namespace {

using testing::HeaderWord;
using testing::kRate1s;
using testing::TTestStore;

// The two UTF-8 bytes of the Greek capital delta, written as escapes so that the expected texts do
// not depend on the encoding of this source.
const char* const kDelta = "\xCE\x94";

TEST(CounterStoreTexts, CaptionsPlainAndAveraged) {
  // A std::string, since a string literal and a char pointer cannot be joined with +.
  const std::string d = kDelta;
  // The row index is the value type. Only type 2 has short captions that differ from the long
  // ones: they drop "Absolute".
  const std::vector<std::vector<std::string>> captions = {
      // type: plain, average, short plain, short average
      {"Phase [Pd]", "Phase Average [Pd]", "Phase [Pd]", "Phase Average [Pd]"},
      {"Phase Difference (" + d + " Chan. 1) [Pd]", "Phase Avg. Difference (" + d + " Chan. 1) [Pd]",
       "Phase Difference (" + d + " Chan. 1) [Pd]", "Phase Avg. Difference (" + d + " Chan. 1) [Pd]"},
      {"Absolute Frequency [Hz]", "Absolute Frequency Avg. [Hz]", "Frequency [Hz]", "Frequency Avg. [Hz]"},
      {"Relative Frequency Offset", "Relative Frequency Avg. Offset", "Relative Frequency Offset",
       "Relative Frequency Avg. Offset"},
      {"Phase Difference (" + d + " Chan. n-1) [Pd]", "Phase Avg. Difference (" + d + " Chan. n-1) [Pd]",
       "Phase Difference (" + d + " Chan. n-1) [Pd]", "Phase Avg. Difference (" + d + " Chan. n-1) [Pd]"},
      {"Phase Residual [ns]", "Phase Avg. Residual [ns]", "Phase Residual [ns]", "Phase Avg. Residual [ns]"},
  };
  TTestStore store;
  // One store takes all the headers in turn, so a caption left over from the previous mode would
  // fail here.
  for (int mode = 0; mode <= 6; ++mode) {
    store.BaseSetHeader(HeaderWord(mode, kRate1s));
    // Mode 6 counts as plain. For example, mode 3 with type 2 expects "Absolute Frequency Avg.
    // [Hz]" from column 1 and "Frequency Avg. [Hz]" from column 3.
    const bool average = mode == 1 || mode == 3 || mode == 5;
    for (int type = 0; type < 6; ++type) {
      const auto& row = captions[static_cast<std::size_t>(type)];
      EXPECT_EQ(store.GetCaption(type), row[average ? 1 : 0]) << "mode " << mode << " type " << type;
      EXPECT_EQ(store.GetCaptionShort(type), row[average ? 3 : 2]) << "mode " << mode << " type " << type;
    }
    // Types just outside 0 to 5 give an empty text.
    EXPECT_EQ(store.GetCaption(6), "");
    EXPECT_EQ(store.GetCaptionShort(-1), "");
  }
}

// The caption follows the store's own idea of averaging, the short caption
// the header mode.
class NeverAveraging : public TTestStore {
 public:
  // Stays false even under an averaging header, so the two caption getters can be told apart by
  // their results.
  bool IsAverageMode() override { return false; }
};

TEST(CounterStoreTexts, CaptionAsksTheStoreShortCaptionTheHeader) {
  NeverAveraging store;
  // With mode 1 a plain TTestStore gives the average text for both captions; here only the short
  // one may.
  store.BaseSetHeader(HeaderWord(1, kRate1s));
  EXPECT_EQ(store.GetCaption(0), "Phase [Pd]");
  EXPECT_EQ(store.GetCaptionShort(0), "Phase Average [Pd]");
}

TEST(CounterStoreTexts, AvailabilityByMode) {
  // Per type, the modes 0..7 that have it.
  const std::vector<std::string> table = {
      "11000010",  // 0 phase
      "11001110",  // 1 phase difference
      "11110010",  // 2 frequency
      "11110010",  // 3 relative frequency
      "11001110",  // 4 phase difference n-1
      "11000010",  // 5 residual
      "00000000",  // other
  };
  TTestStore store;
  for (int mode = 0; mode <= 7; ++mode) {
    store.BaseSetHeader(HeaderWord(mode, kRate1s));
    for (int type = 0; type <= 6; ++type) {
      // The mode picks the character in the type's row: in mode 4, type 1 reads '1' and type 2
      // reads '0'. Type 6 and mode 7 lie past the valid values and must give false throughout.
      EXPECT_EQ(store.IsValueTypeAvailable(type), table[static_cast<std::size_t>(type)][mode] == '1')
          << "mode " << mode << " type " << type;
    }
  }
}

TEST(CounterStoreTexts, HintsByModeAndNominalFrequency) {
  struct Row {
    int Mode;
    // Expected hints, with channel 1 for the two that take a channel. Empty means that there is
    // nothing to explain.
    std::string AllanFreq, AllanPhaseRes, AllanPhaseDiff, Frequency, PhaseDiff, TheoPhase;
  };
  const std::string phaseResOnly = "Phase residual values only for report modes Phase";
  // Modes 2 and 3 share their texts, as do 4 and 5. The comparison is exact, so the differing
  // capitals in similar sentences matter.
  const std::vector<Row> rows = {
      {0, "", "", "", "", "", ""},
      {1, "", "", "", "", "", ""},
      {2, "", phaseResOnly, "No Phase difference values for Frequency report modes", "",
       "No phase difference value in frequency report mode", "No ideal phase value in frequency report mode"},
      {3, "", phaseResOnly, "No Phase difference values for Frequency report modes", "",
       "No phase difference value in frequency report mode", "No ideal phase value in frequency report mode"},
      {4, "No Frequency values for Phase Difference report modes", phaseResOnly, "",
       "No frequency value in phase difference report mode", "",
       "No ideal phase value in phase Difference report mode"},
      {5, "No Frequency values for Phase Difference report modes", phaseResOnly, "",
       "No frequency value in phase difference report mode", "",
       "No ideal phase value in phase Difference report mode"},
      {6, "", "", "", "", "", ""},
  };
  TTestStore store;
  // Set once, ahead of all headers, and must outlast each of them: without it channel 1 would get
  // the missing-frequency hint in modes 0, 1 and 6, as channel 2 does.
  store.SetNom_Frequ(1, 1e7);
  for (const Row& r : rows) {
    store.BaseSetHeader(HeaderWord(r.Mode, kRate1s));
    const std::string what = "mode " + std::to_string(r.Mode);
    EXPECT_EQ(store.GetAllanModeHint(TMeasureType::Freq), r.AllanFreq) << what;
    EXPECT_EQ(store.GetAllanModeHint(TMeasureType::PhaseRes), r.AllanPhaseRes) << what;
    EXPECT_EQ(store.GetAllanModeHint(TMeasureType::PhaseDiff), r.AllanPhaseDiff) << what;
    EXPECT_EQ(store.GetFrequencyHint(), r.Frequency) << what;
    EXPECT_EQ(store.GetPhaseDiffHint(1), r.PhaseDiff) << what;
    EXPECT_EQ(store.GetTheoPhaseHint(1), r.TheoPhase) << what;
    // Channel 2 has no nominal frequency.
    const bool frequencyMode = r.Mode == 2 || r.Mode == 3;
    const bool diffMode = r.Mode == 4 || r.Mode == 5;
    // The frequency mode text takes precedence over the missing nominal frequency. In modes 4 and
    // 5, where channel 1 has no hint, channel 2 still reports the missing frequency.
    EXPECT_EQ(store.GetPhaseDiffHint(2), frequencyMode ? r.PhaseDiff : "Nominal frequency missing") << what;
    // Here the mode text wins in modes 2 to 5, which leaves the missing frequency to modes 0, 1
    // and 6.
    EXPECT_EQ(store.GetTheoPhaseHint(2),
              frequencyMode || diffMode ? r.TheoPhase : "Nominal frequency missing")
        << what;
  }
}

TEST(CounterStoreTexts, NoAllanHintBeforeTheFirstHeader) {
  TTestStore store;
  // Each of these kinds has a hint in some mode, so the empty text comes from the absent header
  // and not from the kind.
  for (const TMeasureType kind : {TMeasureType::Freq, TMeasureType::PhaseRes, TMeasureType::PhaseDiff}) {
    EXPECT_EQ(store.GetAllanModeHint(kind), "");
  }
}

TEST(CounterStoreTexts, ValueTextsEmptyOutsideTheChannels) {
  TTestStore store;
  store.BaseSetHeader(HeaderWord(2, kRate1s));
  store.FrequencySample({1e7});
  // The leading blanks belong to the text.
  EXPECT_EQ(store.GetValueString(2, 1), "  10000000.00000000000");
  // Channels count from 1 and the sample has one value, so 0 and 2 are the nearest channels
  // outside.
  EXPECT_EQ(store.GetValueString(2, 0), "");
  EXPECT_EQ(store.GetValueString(2, 2), "");
  EXPECT_EQ(store.GetValueString(1, 1), "") << "no phase differences in a frequency mode";
  // A relative offset of 0 is a real value and gets a text, unlike the frequency of 0 below.
  EXPECT_EQ(store.GetValueString(3, 1), "+0.0000000E+00");
  EXPECT_EQ(store.GetVirtualValueString(2, 1), "") << "no virtual channel";
  // The text follows the newest sample, so the earlier 1e7 must no longer show.
  store.FrequencySample({0.0});
  EXPECT_EQ(store.GetValueString(2, 1), "") << "a frequency of 0 is no value";
}

}  // namespace
}  // namespace zrv
