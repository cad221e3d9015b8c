// The main-thread sync list: names and texts of items, order of items from
// two threads, the drain with its dispatch, codes without an action, a
// failing dispatch, and dropping the items of a session before it is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ReportThreadTestSupport.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {
namespace {

using testing::SessionsThreadTest;
using testing::TMessageRecorder;
using testing::TPollSession;

// Each test gets its own list, installed as the current one that AddSync and DrainSyncList work
// on. The fixture keeps a shared pointer as well, so a test can still ask the list for its count
// after taking it out of use.
class SyncListTest : public SessionsThreadTest {
 protected:
  void SetUp() override {
    SessionsThreadTest::SetUp();
    sync = std::make_shared<TSyncList>();
    SetSyncList(sync);
  }
  // The list is taken out before the base class shuts down, so an item added during that shutdown
  // is dropped and cannot reach the next test.
  void TearDown() override {
    SetSyncList(nullptr);
    SessionsThreadTest::TearDown();
  }
  // Drains and returns the items that reached the dispatch.
  std::vector<TMainSyncData> Drain(const TSessionMessageEvent& onError = {}) {
    // Items are copied out of the callback, so the result outlives the drain. Sender stays a plain
    // pointer in the copy, and the session behind it must still exist if a test looks into it.
    std::vector<TMainSyncData> done;
    DrainSyncList([&](const TMainSyncData& item) { done.push_back(item); }, onError);
    return done;
  }
  std::shared_ptr<TSyncList> sync;
};

TEST(SyncWhatName, NamesOfAllCodesAndUnknownOnes) {
  const std::vector<std::string> names = {"DataReset",
                                          "DataResetVKP",
                                          "ChannelCount",
                                          "VKPChannels",
                                          "LRTCards",
                                          "RateIndex",
                                          "Mode",
                                          "Scrambler",
                                          "PhaseDiffReset",
                                          "ReSync",
                                          "QMJ only",
                                          "VKP only",
                                          "VKP Calibration",
                                          "Peer",
                                          "FHR Data",
                                          "Clock Precedence",
                                          "PLL State",
                                          "Operating Mode",
                                          "VKP MasterClock",
                                          "PPI",
                                          "Devices"};
  // Codes start at 1 and the vector at 0: code 1 is names[0] and code 21 is names[20], "Devices".
  for (int32_t what = 1; what <= 21; ++what) {
    EXPECT_EQ(SyncWhatName(what), names[static_cast<std::size_t>(what - 1)]) << what;
  }
  // The codes next to both ends of the range, and a negative one, must give a text with the number
  // instead of reading past a table.
  EXPECT_EQ(SyncWhatName(0), "Unknown what=0");
  EXPECT_EQ(SyncWhatName(22), "Unknown what=22");
  EXPECT_EQ(SyncWhatName(-3), "Unknown what=-3");
}

TEST(SyncItemText, WithAndWithoutSender) {
  TMainSyncData item;
  item.what = CSyncRateIndex;
  item.Code = 9;
  item.aInt = 1000;
  // The empty Text still takes its place between the commas, which is why ", , " stands before
  // Sender.
  EXPECT_EQ(item.ToString(), "TMainSyncData RateIndex Code=9, aInt=1000, , Sender=nil");
  TPollSession session(2, stCounter);
  item.Sender = &session;
  item.Text = "x";
  item.Code = -1;
  EXPECT_EQ(item.ToString(), "TMainSyncData RateIndex Code=-1, aInt=1000, x, Sender=Session 2/False");
}

TEST_F(SyncListTest, ItemsFromTheReportThreadAndTheMainThreadAreCarriedOutInOrder) {
  TPollSession session(1, stCounter);
  std::thread reportThread([&] {
    AddSync(CSyncDataReset, 4, 0, &session);
    AddSync(CSyncChannelCount, 8, 2, &session);
  });
  // The join fixes the order: both items of the thread are in the list before Mode is added.
  // Without it the checks by index would depend on the scheduler.
  reportThread.join();
  AddSync(CSyncMode, 3, 0, nullptr);
  const auto done = Drain();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].what, CSyncDataReset);
  EXPECT_EQ(done[0].Code, 4);
  EXPECT_EQ(done[1].what, CSyncChannelCount);
  EXPECT_EQ(done[1].aInt, 2);
  EXPECT_EQ(done[1].Sender, &session);
  EXPECT_EQ(done[2].what, CSyncMode);
  EXPECT_EQ(sync->Count(), 0);
  // Read after the drain, because it must hold lines from adding as well as from draining. The
  // count of 3 is the one before the items were taken, since the list is empty by now.
  const std::string log = DebugLog();
  EXPECT_NE(log.find("ZRV_Sync.AddSync TMainSyncData DataReset Code=4, aInt=0, , Sender=Session 1/False"),
            std::string::npos);
  EXPECT_NE(log.find("TMainForm.DisplayTimerTimer SyncList.Count=3"), std::string::npos);
  EXPECT_NE(log.find("TMainForm.DisplayTimerTimer TMainSyncData Mode Code=3, aInt=0, , Sender=nil"),
            std::string::npos);
}

TEST_F(SyncListTest, TwoProducersWhileTheMainThreadDrainsKeepTheirOrder) {
  // Each producer numbers its own items 0 to 1999 in Code. How the two streams mix is left open,
  // so order is only checked within one stream.
  constexpr int32_t kItems = 2000;
  std::atomic<int> running{2};
  auto produce = [&](int32_t what) {
    for (int32_t n = 0; n < kItems; ++n) AddSync(what, n, 0, nullptr);
    // Counted down after the last AddSync. The main loop reads running before Count, so a count of
    // 0 seen after running reached 0 means that no further item can come.
    --running;
  };
  std::thread first(produce, CSyncRateIndex);
  std::thread second(produce, CSyncMode);
  // Next expected Code for RateIndex and Mode. Only the dispatch touches these values, and it runs
  // on the draining thread, so they need no lock.
  std::vector<int32_t> next = {0, 0};
  int32_t total = 0;
  bool inOrder = true;
  auto dispatch = [&](const TMainSyncData& item) {
    // If the codes 0, 1, 3 arrived, the third would meet an expected 2 and turn inOrder false,
    // where it then stays.
    int32_t& expected = next[item.what == CSyncRateIndex ? 0 : 1];
    inOrder = inOrder && item.Code == expected;
    ++expected;
    ++total;
  };
  while (running.load() > 0 || sync->Count() > 0) DrainSyncList(dispatch);
  first.join();
  second.join();
  DrainSyncList(dispatch);
  EXPECT_TRUE(inOrder);
  // The total of 4000 shows that no item was lost or delivered twice, which the order flag alone
  // would not show for items missing at the end.
  EXPECT_EQ(total, 2 * kItems);
}

TEST_F(SyncListTest, CodesWithoutAnActionAreLoggedAndDroppedWithoutDispatch) {
  // 16 to 19 have names but no action, while 0, 22 and -1 are outside the known codes. Both kinds
  // are taken from the list without reaching the dispatch, so only Devices remains of eight items.
  for (int32_t what : {16, 17, 18, 19, 0, 22, -1}) AddSync(what, 1, 1, nullptr);
  AddSync(CSyncDevices, 0, 0, nullptr);
  const auto done = Drain();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].what, CSyncDevices);
  EXPECT_EQ(sync->Count(), 0);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TMainForm.DisplayTimerTimer TMainSyncData PLL State Code=1"), std::string::npos);
  EXPECT_NE(log.find("TMainForm.DisplayTimerTimer TMainSyncData Unknown what=22 Code=1"), std::string::npos);
  for (int32_t what = 1; what <= 21; ++what) {
    EXPECT_EQ(SyncHasAction(what), what <= 15 || what >= 20) << what;
  }
}

TEST_F(SyncListTest, FailingDispatchIsReportedAndTheDrainGoesOn) {
  AddSync(CSyncPeer, 1, 0, nullptr);
  AddSync(CSyncFHRData, 0, 0, nullptr);
  TMessageRecorder errors;
  std::vector<int32_t> done;
  const int32_t taken = DrainSyncList(
      [&](const TMainSyncData& item) {
        // Recorded before the throw, so the result shows that the dispatch was entered for both
        // items.
        done.push_back(item.what);
        if (item.what == CSyncPeer) throw std::runtime_error("menu gone");
      },
      errors.Handler());
  // The item whose dispatch threw counts as taken. It is not put back, or the drain would meet it
  // again.
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(done, (std::vector<int32_t>{CSyncPeer, CSyncFHRData}));
  EXPECT_EQ(sync->Count(), 0);
  const auto m = errors.Messages();
  ASSERT_EQ(m.size(), 1u);
  // The text is put together from the type of the exception and its what() string.
  EXPECT_EQ(m[0].Text, "Internal Exception DisplayTimer Synchronize(std::runtime_error): menu gone");
  EXPECT_EQ(m[0].Code, 51);
  EXPECT_EQ(m[0].Source, 0);
  EXPECT_EQ(m[0].Kind, smkError);
  EXPECT_NE(DebugLog().find("TMainForm.DisplayTimerTimer Synchronize failed"), std::string::npos);
}

TEST_F(SyncListTest, ItemAddedByADispatchIsCarriedOutInTheSameDrain) {
  AddSync(CSyncQMJOnly, 0, 0, nullptr);
  std::vector<int32_t> done;
  DrainSyncList([&](const TMainSyncData& item) {
    done.push_back(item.what);
    // AddSync runs inside the dispatch here, so a drain that held a non-recursive lock of the list
    // during the call would hang. The condition on QMJOnly ends the chain after one extra item.
    if (item.what == CSyncQMJOnly) AddSync(CSyncDevices, 0, 0, nullptr);
  });
  EXPECT_EQ(done, (std::vector<int32_t>{CSyncQMJOnly, CSyncDevices}));
}

TEST_F(SyncListTest, PendingItemsOfASessionAreDroppedBeforeItIsFreed) {
  auto kept = std::make_unique<TPollSession>(0, stCounter);
  auto gone = std::make_unique<TPollSession>(1, stCounter);
  AddSync(CSyncDataReset, 0, 0, gone.get());
  AddSync(CSyncDataReset, 0, 0, kept.get());
  AddSync(CSyncRateIndex, 1, 2, gone.get());
  AddSync(CSyncPPI, 1, 0, nullptr);
  // Two of the four items have this session as sender. The others keep their order.
  EXPECT_EQ(RemoveSyncItems(gone.get()), 2);
  // A null sender matches nothing, not even the PPI item that has no sender; the drain below still
  // delivers it.
  EXPECT_EQ(RemoveSyncItems(nullptr), 0);
  // Freed only after its items are gone: the drain writes the sender into its log text and would
  // otherwise follow a dangling pointer.
  gone.reset();
  const auto done = Drain();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].Sender, kept.get());
  EXPECT_EQ(done[1].what, CSyncPPI);
}

TEST_F(SyncListTest, WithoutAListItemsAreDroppedAndTheDrainHasNothing) {
  SetSyncList(nullptr);
  AddSync(CSyncDataReset, 0, 0, nullptr);
  EXPECT_EQ(DrainSyncList([](const TMainSyncData&) { FAIL() << "nothing to carry out"; }), 0);
  EXPECT_EQ(RemoveSyncItems(nullptr), 0);
  // The fixture still holds the list, so this shows that the item did not reach it by another way.
  EXPECT_EQ(sync->Count(), 0);
  // An empty list writes no count line.
  SetSyncList(sync);
  // The item added while no list was set is lost, not kept for a later list.
  EXPECT_EQ(DrainSyncList([](const TMainSyncData&) {}), 0);
  EXPECT_EQ(DebugLog().find("SyncList.Count="), std::string::npos);
}

}  // namespace
}  // namespace zrv
