// The QMJ store's digital-input cards, debug reports, raw-mode sampler
// strings by log type and the readers of the views: phase trim, time-stamp
// counts across the ring's wrap, device ms of the newest sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/QMJ_DataManagement.h"
#include "data/TavroChainTestSupport.h"
#include "foundation/LogTestSupport.h"
#include "foundation/LogUnit.h"

namespace zrv {
namespace {

using testing::ChainScope;

// Opens protected state of the store so that tests can place phases, device times and stamp
// indexes directly, without composing chain lines. The arguments 2 and false appear in its log
// prefix as "[2/False]", which the card test searches for.
class TViewsTestStore : public TQMJ_DataManagement {
 public:
  explicit TViewsTestStore(int32_t logId) : TQMJ_DataManagement(logId, 2, false) {}
  // Writes under the store's guard and uses both numbers as plain subscripts: channel 3 goes to
  // slot 3, with no shift to a zero base and no range check.
  void SetRingPhase(int32_t channel, int32_t index, const TTavro_Phase& phase) {
    auto guard = Guard();
    FRings->PhaseRing[static_cast<std::size_t>(channel)][static_cast<std::size_t>(index)] = phase;
  }
  // One sample at W with the device ms given, then W moves on.
  void Advance(int32_t samples, int64_t deviceMs = -1) {
    auto guard = Guard();
    for (int32_t i = 0; i < samples; ++i) {
      // The time must be written before the index moves: W is the slot being filled, and after
      // AdvanceIndex the newest sample lies one slot behind it.
      FRings->DeviceMsRing[static_cast<std::size_t>(W())] = deviceMs;
      AdvanceIndex(hsNone);
    }
  }
  void SetStampIndex(int32_t index) { FTimeStampIndex.store(index); }
};

// Gives a test one store that logs into a file in a temporary folder and collects its card-count
// notices as text, "5/2" meaning code 5 with count 2.
class QMJStoreViews : public ::testing::Test {
 protected:
  // The members below are already initialised when this body runs, so logName is valid here. The
  // logger must exist before the store, which takes its id.
  QMJStoreViews() {
    logId = CreateLogger();
    LogSetFile(logId, logName, false);
    store = std::make_unique<TViewsTestStore>(logId);
    store->SetOnLRTCount([this](int32_t code, int32_t count) {
      notices.push_back(std::to_string(code) + "/" + std::to_string(count));
    });
  }
  // The store goes first, while its log file is still attached; the file is then detached before
  // the member destructors run and dir goes.
  ~QMJStoreViews() override {
    store.reset();
    LogSetFile(logId, "", false);
  }
  // Searches the whole file as it stands, so text logged at any earlier point of the same test
  // counts as found.
  bool Logged(const std::string& text) { return testing::ReadText(logName).find(text) != std::string::npos; }

  // Declaration order matters from here on: logName is built from dir, and scope, being first, is
  // destroyed last, after the store and the folder.
  ChainScope scope;
  testing::TempFolder dir;
  std::string logName = dir.File("store.log");
  int32_t logId = -1;
  std::unique_ptr<TViewsTestStore> store;
  std::vector<std::string> notices;
};

// "7100" and a separator, then one field per card.
std::string LRTLine(const std::vector<std::string>& cards) {
  std::string line = "7100;";
  for (const std::string& card : cards) line += " " + card;
  return line;
}

// ---- Digital inputs ----

struct TLRTCase {
  std::string name;
  bool pllError;
  // Holds bare card words, which the test passes through LRTLine, whereas line below is already
  // complete.
  std::vector<std::string> before;  // a line taken first (none when empty)
  std::string line;
  bool result;
  int32_t count;
  std::vector<uint32_t> values;  // cards 1..8 afterwards
  // The full list since the store was made, so it includes the notice caused by the earlier line
  // as well.
  std::vector<std::string> notices;
  // Looked for behind the store's log prefix; when empty, the log is not checked.
  std::string logText;
};

const std::string kTen[10] = {"00000001", "00000002", "00000003", "00000004", "00000005",
                              "00000006", "00000007", "00000008", "00000009", "0000000A"};

TEST_F(QMJStoreViews, LRTCards) {
  const std::vector<std::string> ten(std::begin(kTen), std::end(kTen));
  // The two PLL refusals differ in what they leave behind. Ten cards change nothing, so card 1
  // stays 1. Two cards do overwrite the values with 5 and 6, yet the call returns false, the count
  // stays 1 and no notice is sent.
  const std::vector<TLRTCase> cases = {
      {"two cards",
       false,
       {},
       LRTLine({"0000FFFF", "a5a5A5A5"}),
       true,
       2,
       {0xFFFF, 0xA5A5A5A5, 0, 0, 0, 0, 0, 0},
       {"5/2"},
       ": LRTCount=2"},
      {"three after two: the change is notified",
       false,
       {"00000001", "00000002"},
       LRTLine({"00000010", "00000020", "00000030"}),
       true,
       3,
       {0x10, 0x20, 0x30, 0, 0, 0, 0, 0},
       {"5/2", "5/3"},
       ": LRTCount=3"},
      {"same count again: no notice",
       false,
       {"00000001"},
       LRTLine({"00000002"}),
       true,
       1,
       {2, 0, 0, 0, 0, 0, 0, 0},
       {"5/1"},
       ""},
      {"ten cards: eight are taken",
       false,
       {},
       LRTLine(ten),
       true,
       8,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {"5/8"},
       ".AddLRT invalid LRTCount10 -> 8"},
      {"ten cards during a PLL error: refused",
       true,
       {"00000001"},
       LRTLine(ten),
       false,
       1,
       {1, 0, 0, 0, 0, 0, 0, 0},
       {"5/1"},
       ".AddLRT invalid LRTCount10 -> ignore during PLL error"},
      {"another count during a PLL error: refused, count kept",
       true,
       {"00000001"},
       LRTLine({"00000005", "00000006"}),
       false,
       1,
       {5, 6, 0, 0, 0, 0, 0, 0},
       {"5/1"},
       ".AddLRT invalid LRTCount2 -> ignore during PLL error"},
      {"a card that is no hex word: nothing taken",
       false,
       {"00000001"},
       LRTLine({"0000000G"}),
       false,
       1,
       {1, 0, 0, 0, 0, 0, 0, 0},
       {"5/1"},
       ".AddLRT invalid card 1"},
      {"no card field", false, {}, "71", true, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {}, ""},
  };
  for (const TLRTCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store puts the count back to 0, so the first accepted line with cards is a change
    // and gives a notice. The callback belongs to the old store and has to be registered again.
    store = std::make_unique<TViewsTestStore>(logId);
    notices.clear();
    store->SetOnLRTCount([this](int32_t code, int32_t count) {
      notices.push_back(std::to_string(code) + "/" + std::to_string(count));
    });
    if (!c.before.empty()) {
      ASSERT_TRUE(store->AddLRT(LRTLine(c.before)));
    }
    // Set only after the preparing line, which has to be accepted normally to establish the count
    // that the PLL error then protects.
    store->SetPLLError(c.pllError);
    EXPECT_EQ(store->AddLRT(c.line), c.result);
    EXPECT_EQ(store->GetLRTCount(), c.count);
    for (int32_t card = 1; card <= 8; ++card)
      EXPECT_EQ(store->GetLRTValue(card), c.values[static_cast<std::size_t>(card - 1)]) << card;
    EXPECT_EQ(notices, c.notices);
    if (!c.logText.empty()) {
      EXPECT_TRUE(Logged("TQMJ_DataManagement[2/False]" + c.logText)) << c.logText;
    }
  }
  // Card numbers run from 1 to 8; the numbers just outside answer 0 instead of failing.
  EXPECT_EQ(store->GetLRTValue(0), 0u);
  EXPECT_EQ(store->GetLRTValue(9), 0u);
}

TEST_F(QMJStoreViews, LRTFieldsReachTheRawSamplerColumn) {
  std::vector<TMultiSamplerStrings> special;
  // Overrides just the special-strings call and keeps a copy of what it receives. The out pointer
  // does not own the vector, which must therefore live as long as lines are extracted.
  struct Sampler : TNullMultiSamplerLink {
    std::vector<TMultiSamplerStrings>* out;
    void BaseAddStringsSpecial(int32_t, bool, const TMultiSamplerStrings& s) override { out->push_back(s); }
  };
  auto sampler = std::make_shared<Sampler>();
  sampler->out = &special;
  SetMultiSamplerLink(sampler);
  // The cards must be in the store before the raw line is extracted, because that extraction is
  // what hands the strings, card fields included, to the sampler.
  ASSERT_TRUE(store->AddLRT(LRTLine({"00000001", "00000002"})));
  store->SetNewHeader(0x6000);
  store->SetAddLogStrings(true);
  ASSERT_TRUE(store->ExtractRawData("6000  0000 0000 2710", 5));
  ASSERT_EQ(special.size(), 1u);
  EXPECT_EQ(special[0][5], " 00000001 00000002");
}

// ---- Debug reports ----

TEST_F(QMJStoreViews, DebugReportKeepsAtMostTwelveWords) {
  std::string line = "7EFF";
  for (int k = 1; k <= 15; ++k)
    line += ";" + std::string(7, '0') + static_cast<char>(k < 10 ? '0' + k : 'a' + k - 10);
  // Fifteen words go in and twelve come out. The lower-case digits a to c return in upper case,
  // and the time is grouped by thousands.
  store->AddDebugReport(line, 1234567);
  EXPECT_EQ(store->TakeDebugText(),
            "1.234.567;00000001;00000002;00000003;00000004;00000005;00000006;00000007;00000008;00000009;"
            "0000000A;0000000B;0000000C");
  // Taking the text also empties it, so the following reports start from nothing.
  EXPECT_EQ(store->TakeDebugText(), "");

  // The time is padded to nine characters, hence seven blanks before 42, and a time of -1 leaves
  // the field empty. A word of seven digits or with non-hex characters does not reach the text.
  store->AddDebugReport("7EFF;FFFFFFFF;0000001", 42);
  EXPECT_EQ(store->TakeDebugText(), "       42;FFFFFFFF");
  store->AddDebugReport("7EFF;00000001;xyz00000", -1);
  EXPECT_EQ(store->TakeDebugText(), ";00000001");

  TReportInt32s values{};
  // Values are -1, 1, 2 up to 13. The limit of twelve applies to the struct form too: FFFFFFFF for
  // -1, then 1 to B, while the last two are dropped.
  for (int k = 0; k < 14; ++k) values[static_cast<std::size_t>(k)] = k == 0 ? -1 : k;
  TTavro_ReportStruct report;
  report.SetInt32s(0x7EFF, 14, values);
  report.SetMs(1000);
  store->AddDebugReportStruct(report);
  EXPECT_EQ(store->TakeDebugText(),
            "    1.000;FFFFFFFF;00000001;00000002;00000003;00000004;00000005;00000006;00000007;00000008;"
            "00000009;0000000A;0000000B");
}

// ---- Raw-mode sampler strings ----

struct TRawTypeCase {
  std::string name;
  uint32_t types;
  std::vector<std::size_t> filled;  // positions with text (0 beyond the sync mark)
};

TEST_F(QMJStoreViews, RawSamplerStringsByLogType) {
  // Type bits 0, 1, 2, 3 and 6 fill the position of the same number, but bit 15 fills position 8.
  const std::vector<TRawTypeCase> cases = {
      {"phases and residuals", (1u << 0) | (1u << 15), {0, 8}},
      {"frequencies, differences, raw and previous differences",
       (1u << 1) | (1u << 2) | (1u << 3) | (1u << 6),
       {1, 2, 3, 6}},
      {"none", 0, {}},
  };
  for (const TRawTypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TMultiSamplerStrings> special;
    struct Sampler : TNullMultiSamplerLink {
      std::vector<TMultiSamplerStrings>* out;
      void BaseAddStringsSpecial(int32_t, bool, const TMultiSamplerStrings& s) override { out->push_back(s); }
    };
    auto sampler = std::make_shared<Sampler>();
    sampler->out = &special;
    SetMultiSamplerLink(sampler);
    store = std::make_unique<TViewsTestStore>(logId);
    // The sync mark is put in front of position 0 even when phases are off, which is why that
    // position is checked apart from the others.
    store->SetSyncMarkDefault("0");
    store->SetNom_Frequ(1, 10e6);
    store->SetSamplerLogTypes(c.types);
    store->SetNewHeader(0x6000);
    store->SetAddLogStrings(true);
    ASSERT_TRUE(store->ExtractRawData("6000  0000 0000 2710  0000 0000 2710", 1));
    // A second sample gives the difference columns a predecessor, and the checks look at this one.
    // The last word rises from hex 2710 to 4E20, that is from 10000 to 20000.
    ASSERT_TRUE(store->ExtractRawData("6000  0000 0000 4E20  0000 0000 4E20", 2));
    ASSERT_EQ(special.size(), 2u);
    const TMultiSamplerStrings& s = special[1];
    // Characters per channel at each position. Both lines carry two channels, so a filled position
    // is twice as long: 52 for position 1, and 53 for position 0 with its mark.
    const std::vector<std::size_t> widths = {26, 22, 26, 16, 0, 0, 26, 0, 26};
    for (std::size_t pos : {1u, 2u, 3u, 6u, 8u}) {
      const bool filled = std::find(c.filled.begin(), c.filled.end(), pos) != c.filled.end();
      EXPECT_EQ(s[pos].size(), filled ? 2 * widths[pos] : 0u) << pos << " '" << s[pos] << "'";
    }
    const bool phases = std::find(c.filled.begin(), c.filled.end(), 0u) != c.filled.end();
    EXPECT_EQ(s[0].size(), phases ? 1 + 2 * 26u : 1u) << s[0];
    EXPECT_EQ(s[0][0], '0');
    if (phases) {
      // Channel 1 has a nominal frequency, channel 2 none: blank residual.
      EXPECT_NE(s[8].substr(0, 26), std::string(26, ' '));
      EXPECT_EQ(s[8].substr(26), std::string(26, ' '));
      EXPECT_EQ(s[8][0], ' ');
    }
  }
}

// ---- Readers ----

// The ideal signal of the trim (10000 cycles per ms at 1 ms, 1/256 cycle per
// sample) plus a drift of 0.001 cycles per sample.
TTavro_Phase TrimPhase(int32_t i) {
  return PhaseMake(static_cast<int64_t>(i) * 10000, i / 256.0 + 0.001 * i);
}

TEST_F(QMJStoreViews, PhaseTrimRestartsItsReferenceEvery256Samples) {
  store->SetNewHeader(0x0000);  // phase, 1 ms
  for (int32_t i = 0; i < 2048; ++i) store->SetRingPhase(3, i, TrimPhase(i));
  // Sample 250 is taken as 250 samples past its reference, so the drift reads 0.250. Six values
  // later the distance reaches 256, sample 256 becomes the new reference and the trim falls back
  // to 0.
  const TDoubleArray trim = store->GetPhaseTrim(3, 250, 250, 10);
  ASSERT_EQ(trim.size(), 10u);
  const std::vector<double> expected = {0.250, 0.251, 0.252, 0.253, 0.254, 0.255, 0.000, 0.001, 0.002, 0.003};
  for (std::size_t i = 0; i < trim.size(); ++i) EXPECT_NEAR(trim[i], expected[i], 1e-9) << i;
  EXPECT_TRUE(Logged(".GetPhaseTrim: neu Phase0[256]="));

  // Across the ring's end the reference wraps too.
  const TDoubleArray wrapped = store->GetPhaseTrim(3, 2047, 255, 2);
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_NEAR(wrapped[1], 0.0, 1e-9);

  // Channels 0 and 25 lie outside the range, as do counts of 0 and 2049 for a ring of 2048; these
  // requests yield an empty array.
  EXPECT_TRUE(store->GetPhaseTrim(0, 0, 0, 10).empty());
  EXPECT_TRUE(store->GetPhaseTrim(25, 0, 0, 10).empty());
  EXPECT_TRUE(store->GetPhaseTrim(3, 0, 0, 0).empty());
  EXPECT_TRUE(store->GetPhaseTrim(3, 0, 0, 2049).empty());
}

TEST_F(QMJStoreViews, LastPhaseTrimsOverTheSpan) {
  store->SetNewHeader(0x0000);
  EXPECT_TRUE(store->GetLastPhaseTrims(5).empty());
  ASSERT_TRUE(store->BaseSetChannelCount(2));
  for (int32_t i = 0; i < 20; ++i) {
    store->SetRingPhase(1, i, TrimPhase(i));
    store->SetRingPhase(2, i, PhaseMake(0, 0));
  }
  store->Advance(20);
  // A span of 261 acts as 5, the remainder after 256, so newest sample 19 is compared with sample
  // 14. Channel 1 keeps only its drift, 5 times 0.001; channel 2 stands still and lacks the whole
  // ideal advance of five samples.
  const TDoubleArray trims = store->GetLastPhaseTrims(256 + 5);
  ASSERT_EQ(trims.size(), 2u);
  EXPECT_NEAR(trims[0], 0.005, 1e-9);
  EXPECT_NEAR(trims[1], -(5 * 10000 + 5 / 256.0), 1e-6);
}

struct TStampCase {
  std::string name;
  int32_t samples;  // written before the question
  int32_t stamp;    // -1: none
  int32_t back;
  int32_t expected;
};

TEST_F(QMJStoreViews, NewCountSinceTheTimeStamp) {
  // The stamped sample itself counts: five samples with the stamp at 2 give 5 - 2 = 3. After 2058
  // samples the write index is 2058 - 2048 = 10, so a stamp at 2040 gives 10 - 2040 + 2048 = 18. A
  // stamp equal to the write index gives 0.
  const std::vector<TStampCase> cases = {
      {"no time stamp", 5, -1, -1, 0},
      {"empty ring", 0, 0, -1, 0},
      {"three samples since the stamp", 5, 2, -1, 3},
      {"stamp at the oldest sample", 5, 0, -1, 5},
      {"stamp after the newest sample", 5, 5, -1, 0},
      {"stamp before the wrap, newest after it", 2058, 2040, -1, 18},
      {"stamp just before the write index on a full ring", 2058, 9, -1, 1},
  };
  for (const TStampCase& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_unique<TViewsTestStore>(logId);
    store->Advance(c.samples);
    store->SetStampIndex(c.stamp);
    EXPECT_EQ(store->GetNewCountTimeStamp(c.back), c.expected);
  }
}

TEST_F(QMJStoreViews, LastDeviceMsOfTheNewestSample) {
  // With no sample the milliseconds are -1 but the seconds 0, so only the former tells an empty
  // store from an early time.
  EXPECT_EQ(store->GetLastDeviceMs(), -1);
  EXPECT_EQ(store->GetLastDeviceSec(), 0);
  store->Advance(1, 1000);
  store->Advance(1, 12999);
  EXPECT_EQ(store->GetLastDeviceMs(), 12999);
  // Seconds are cut off, not rounded: 12999 ms gives 12.
  EXPECT_EQ(store->GetLastDeviceSec(), 12);
}

TEST_F(QMJStoreViews, RawDataTextsAndAverages) {
  EXPECT_EQ(TQMJ_DataManagement::GetRawDataCaption(), "T1   T2   T3");
  store->SetNewHeader(0x6000);
  EXPECT_TRUE(store->IsRawMode());
  ASSERT_TRUE(store->ExtractRawData("6000  1234 0010 2710", 1));
  // The text after the four header characters is kept as it came, both leading blanks included.
  // Arguments without a stored text give an empty string.
  EXPECT_EQ(store->GetRawDataString(1), "  1234 0010 2710");
  EXPECT_EQ(store->GetRawDataString(2), "");
  EXPECT_EQ(store->GetRawDataString(-1), "");
  // The average rings are never written by a QMJ store.
  EXPECT_EQ(store->GetLongAvgValues(false, 1, 2040, 16), TDoubleArray(16, 0.0));
  EXPECT_EQ(store->GetShortAvgValues(true, 1, 0, 3), TDoubleArray(3, 0.0));
  // Channel 0 or a count of 0 gives an empty array, unlike a valid request, which gets as many
  // zeros as it asked for.
  EXPECT_TRUE(store->GetLongAvgValues(false, 0, 0, 3).empty());
  EXPECT_TRUE(store->GetShortAvgValues(false, 1, 0, 0).empty());
  EXPECT_EQ(store->GetLastLongAvgValues().size(), 1u);
}

}  // namespace
}  // namespace zrv
