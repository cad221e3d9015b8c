// The YDW store: the counter store under its own name, and the nominal
// frequencies of the closed library taken without touching the channels'
// user-input marks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/TavroChainTestSupport.h"
#include "data/YDW_DataManagement.h"
#include "foundation/LogTestSupport.h"

namespace zrv {
namespace {

using testing::HeaderWord;
using testing::kRate1s;
using testing::P;
using testing::PhaseReport;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TChannelValues Freqs(std::vector<double> first) {
  TChannelValues values{};
  for (std::size_t i = 0; i < first.size(); ++i) values[i] = first[i];
  return values;
}

class YDWStoreTest : public testing::LogFileTest {
 protected:
  YDWStoreTest() : LogFileTest("store.log") {}

  // Steady 10 MHz phases on two channels until every Allan kind has values.
  void FeedUntilAllanRuns(TYDW_DataManagement& store) {
    for (int k = 0; k < 8; ++k) {
      const double jitter = (k % 3) * 0.001;
      ASSERT_TRUE(store.ExtractReport(
          PhaseReport(HeaderWord(0, kRate1s), 1000 * k,
                      {P(100 + k * 10'000'000LL, 0.1 + jitter), P(200 + k * 10'000'000LL, 0.2 - jitter)})));
    }
    ASSERT_TRUE(AllanRuns(store));
  }
  static bool AllanRuns(TYDW_DataManagement& store) {
    for (auto kind : {TMeasureType::Freq, TMeasureType::PhaseRes, TMeasureType::PhaseDiff}) {
      const auto taus = store.GetAllanTaus(kind);
      if (taus.empty() || taus[0] == 0) return false;
    }
    return true;
  }
};

TEST_F(YDWStoreTest, CreationWrapsTheCounterStoreUnderItsOwnName) {
  {
    TYDW_DataManagement store(logId, 3, false);
    EXPECT_EQ(store.GetName(), "TYDW_DataManagement[3/False]");
    // The counter store's extraction, unchanged.
    store.SetNom_Frequ(1, 1e7);
    EXPECT_TRUE(store.ExtractReport(PhaseReport(HeaderWord(0, kRate1s), 0, {P(10, 0)})));
    EXPECT_TRUE(store.ExtractReport(PhaseReport(HeaderWord(0, kRate1s), 1000, {P(10'000'010, 0)})));
    EXPECT_EQ(store.GetFrequency(1), 1e7);
    EXPECT_EQ(store.GetRingCount(hsNone), 2);
  }
  const std::string log = Log();
  const std::vector<std::string> order = {
      "TYDW_DataManagement[3/False].Create\r\n", "TYDW_DataManagement[3/False].BaseCreate",
      "TYDW_DataManagement[3/False].TavroCreate END", "TYDW_DataManagement[3/False].Create END"};
  std::size_t at = 0;
  for (const std::string& line : order) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found + line.size();
  }
}

TEST_F(YDWStoreTest, LibraryFrequenciesLeaveEveryUserMarkAsItWas) {
  TYDW_DataManagement store(logId, 0, false);
  store.SetNom_Frequ(1, 7e6);  // entered by the user
  store.SetNom_Frequ(3, 3e6);  // entered by the user

  store.SetYDW_NominalFreqs(Freqs({10e6, 5e6, 0, 0, 0, kNaN, 1e6}));
  struct Expect {
    int32_t channel;
    double nominal;
    double user;  // 0: not marked
  };
  const Expect table[] = {
      {1, 10e6, 10e6},             // marked before: still marked, with the library's value
      {2, 5e6, 0},                 // changed, yet not marked
      {3, 3e6, 3e6},               // 0 from the library: the store's value stays
      {4, 0, 0},       {6, 0, 0},  // no number: refused
      {7, 1e6, 0},     {24, 0, 0},
  };
  for (const Expect& e : table) {
    EXPECT_EQ(store.GetNom_Frequ(e.channel), e.nominal) << e.channel;
    EXPECT_EQ(store.GetUserNom_Frequ(e.channel), e.user) << e.channel;
  }

  // All 0: nothing changes.
  store.SetYDW_NominalFreqs(TChannelValues{});
  for (const Expect& e : table) {
    EXPECT_EQ(store.GetNom_Frequ(e.channel), e.nominal) << e.channel;
    EXPECT_EQ(store.GetUserNom_Frequ(e.channel), e.user) << e.channel;
  }
  // A later entry by the user marks the channel as before.
  store.SetNom_Frequ(2, 5e6);
  EXPECT_EQ(store.GetUserNom_Frequ(2), 5e6);

  const std::string log = Log();
  EXPECT_NE(
      log.find("TYDW_DataManagement[0/False].SetYDW_NominalFreqs [10000000;5000000;0;0;0;NAN;1000000;0;"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(".SetYDW_NominalFreqs [0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0]"),
            std::string::npos)
      << log;
}

TEST_F(YDWStoreTest, AllanRestartsOnceWhenALibraryFrequencyChanged) {
  TYDW_DataManagement store(logId, 0, false);
  store.SetNom_Frequ(1, 1e7);
  store.SetNom_Frequ(2, 1e7);
  FeedUntilAllanRuns(store);

  store.SetYDW_NominalFreqs(TChannelValues{});
  EXPECT_TRUE(AllanRuns(store)) << "nothing taken";
  store.SetYDW_NominalFreqs(Freqs({1e7, 1e7}));
  EXPECT_TRUE(AllanRuns(store)) << "nothing changed";

  // Inside the user's own bracket the restart waits for its end.
  store.BeginUpdate();
  store.SetYDW_NominalFreqs(Freqs({5e6, 5e6}));
  EXPECT_TRUE(AllanRuns(store));
  store.EndUpdate();
  EXPECT_FALSE(AllanRuns(store));
  EXPECT_EQ(store.GetAllanStartTime(), "");
  const std::string log = Log();
  const std::size_t change = log.find(".SetYDW_NominalFreqs [5000000");
  ASSERT_NE(change, std::string::npos) << log;
  int restarts = 0;
  for (std::size_t at = log.find(".ResetAllan\r\n", change); at != std::string::npos;
       at = log.find(".ResetAllan\r\n", at + 1))
    ++restarts;
  EXPECT_EQ(restarts, 1) << log;
}

}  // namespace
}  // namespace zrv
