// What the counter session asks of its QMJ and VKP stores: names, the reset
// on a device open (FHR factors back to 1, no digital-input cards), the
// raw-data settings, a new data header, and the LRT-count notice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "data/QMJ_DataManagement.h"
#include "data/VKP_DataManagement.h"
#include "foundation/Format.h"

namespace zrv {
namespace {

// Opens protected state of the base store to the tests. Whatever touches a field holds the guard
// for the whole method, which is the rule to keep when adding another accessor.
class TTestQMJStore : public TQMJ_DataManagement {
 public:
  TTestQMJStore() : TQMJ_DataManagement(-1, 2, false) {}
  // Writes the factor past the public setters and raises the received flag with it, so a reset has
  // both to undo. The channel indexes the array directly, without a range check.
  void SetFHRFactorValue(int32_t channel, long double factor) {
    auto guard = Guard();
    FFHRFactor[static_cast<std::size_t>(channel)] = factor;
    FFHRReceived.store(true);
  }
  void LRTCount(int32_t count) { NotifyLRTCount(count); }
  bool IgnoreFirstPhaseFlag() {
    auto guard = Guard();
    return FIgnoreFirstPhase;
  }
};

class EventLink : public TNullMultiSamplerLink {
 public:
  // Keeps index, flag and event but drops the text: index 2, false and event 3 become "2 False 3".
  void UpdateSession(int32_t index, bool stringClass, int32_t event, const std::string&) override {
    events.push_back(std::to_string(index) + " " + BoolToStr(stringClass) + " " + std::to_string(event));
  }
  std::vector<std::string> events;
};

class QMJVKPStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMultiSamplerLink(link); }
  // The link is global, so it is taken out again before the next test runs.
  void TearDown() override { SetMultiSamplerLink(nullptr); }
  std::shared_ptr<EventLink> link = std::make_shared<EventLink>();
};

TEST_F(QMJVKPStoreTest, NamesFollowTheSessionAndCopyFlag) {
  TQMJ_DataManagement qmj(-1, 3, false);
  TVKP_DataManagement vkp(-1, 3, true);
  EXPECT_EQ(qmj.GetName(), "TQMJ_DataManagement[3/False]");
  EXPECT_EQ(vkp.GetName(), "TVKP_DataManagement[3/True]");
  EXPECT_EQ(qmj.GetFHRFactor(1), 1.0L);
  // Channel 0 lies below the first channel and must still read the neutral factor 1.
  EXPECT_EQ(qmj.GetFHRFactor(0), 1.0L);
  EXPECT_EQ(qmj.GetRawMs(), 1);
  EXPECT_FALSE(qmj.GetRawAvg());
}

TEST_F(QMJVKPStoreTest, DeviceOpenedResetsFHRCardsAndChannels) {
  TTestQMJStore store;
  std::vector<int32_t> notices;
  // Packs both arguments into one number: code 5 with count 2 gives 502.
  store.SetOnLRTCount([&](int32_t code, int32_t count) { notices.push_back(code * 100 + count); });
  store.SetFHRFactorValue(3, 2.0L);
  store.LRTCount(2);
  // Gives the device open a channel count to bring down to 0; it must add no LRT notice.
  store.BaseSetChannelCount(4);
  EXPECT_EQ(notices, std::vector<int32_t>{502});
  EXPECT_EQ(store.GetLRTCount(), 2);
  store.DeviceOpened();
  EXPECT_EQ(store.GetFHRFactor(3), 1.0L);
  EXPECT_FALSE(store.GetFHRReceived());
  EXPECT_EQ(store.GetLRTCount(), 0);
  EXPECT_EQ(store.GetChannelCount(), 0);
  EXPECT_EQ(store.GetLostCount(), 0);

  // A handler that was dropped is not called.
  store.SetOnLRTCount(nullptr);
  store.LRTCount(1);
  // Still one notice: neither the reset to 0 cards nor the count after the handler was dropped
  // added another.
  EXPECT_EQ(notices.size(), 1u);

  TVKP_DataManagement vkp(-1, 2, false);
  // Starts at -1 so that a handler that never runs cannot pass for a reported 0.
  int32_t count = -1;
  vkp.SetOnChannelCount([&](int32_t, int32_t value) { count = value; });
  vkp.BaseSetChannelCount(3);
  EXPECT_EQ(count, 3);
  vkp.DeviceOpened();
  // The fall to 0 has to reach the handler, not just the getter.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(vkp.GetChannelCount(), 0);
}

TEST_F(QMJVKPStoreTest, RawSettingsReachTheRawData) {
  TQMJ_DataManagement store(-1, 1, false);
  store.SetRawSettings(50, true);
  EXPECT_EQ(store.GetRawMs(), 50);
  EXPECT_TRUE(store.GetRawAvg());
  store.SetRawSettings(0, false);  // no interval of 0: taken as 1 ms
  EXPECT_EQ(store.GetRawMs(), 1);
  EXPECT_FALSE(store.GetRawAvg());
}

TEST_F(QMJVKPStoreTest, NewHeaderTellsTheSamplerAndRestartsPhasesInPhaseModes) {
  TTestQMJStore store;
  store.SetNewHeader(0x2900);  // the first header is no change
  EXPECT_TRUE(link->events.empty());
  EXPECT_FALSE(store.IgnoreFirstPhaseFlag());
  // Repeating the current header is no change either, so no event follows.
  store.SetNewHeader(0x2900);
  EXPECT_TRUE(link->events.empty());
  store.SetNewHeader(0x6500);  // raw data: no phase mode
  EXPECT_EQ(link->events, std::vector<std::string>{"2 False 3"});
  EXPECT_FALSE(store.IgnoreFirstPhaseFlag());
  store.SetNewHeader(0x1900);  // phase average
  // Events accumulate, so this is the one from 0x6500 plus one for the step to 0x1900.
  EXPECT_EQ(link->events.size(), 2u);
  EXPECT_TRUE(store.IgnoreFirstPhaseFlag());
  EXPECT_EQ(store.GetHeaderWord(), 0x1900);
}

}  // namespace
}  // namespace zrv
