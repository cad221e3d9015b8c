// The guard between the main thread's removal of a session and the report
// thread's polls: a marked session is skipped, RemoveSession waits for a poll
// of it that is under way, and sessions added and removed while the thread
// runs are never polled after their removal and never freed on the report
// thread. Meant to run under AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ReportThreadTestSupport.h"
#include "sessions/ZRV_ReportThread.h"

namespace zrv {
namespace {

using testing::SessionsThreadTest;
using testing::TGate;
using testing::TPollSession;
using testing::TSleepScript;

class ReportThreadRemovalTest : public SessionsThreadTest {
 protected:
  std::unique_ptr<TZRV_ReportThread> Start(TReportWait wait) {
    return std::make_unique<TZRV_ReportThread>(&event, TSessionMessageEvent{}, std::move(wait));
  }
  TTavro_Event event{nullptr, true, false, "BaseReceiveEvent"};
  TSleepScript sleep;
};

TEST_F(ReportThreadRemovalTest, MarkedSessionIsSkippedUntilTheMarkIsCleared) {
  auto a = AddSession(stCounter);
  auto b = AddSession(stTCW122B);
  auto thread = Start(sleep.Waiter());
  ASSERT_TRUE(sleep.WaitSleeps(1));
  thread->RemoveSession(a.get());
  event.SetEvent();
  ASSERT_TRUE(sleep.WaitSleeps(2));
  EXPECT_EQ(polls->Text(), "ABB");
  // Asked directly, the poll operation refuses the marked session too.
  EXPECT_FALSE(thread->GetTavroReport(*a));
  EXPECT_EQ(a->polls.load(), 1);
  thread->RemoveSession(nullptr);
  event.SetEvent();
  ASSERT_TRUE(sleep.WaitSleeps(3));
  EXPECT_EQ(polls->Text(), "ABBAB");
  thread->Stop();
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TZRV_ReportThread.RemoveSession TSessionItem[0/False], SIMULATOR"), std::string::npos);
  EXPECT_NE(log.find("TZRV_ReportThread.GetTavroReport: session removed TSessionItem[0/False], SIMULATOR"),
            std::string::npos);
  EXPECT_NE(log.find("TZRV_ReportThread.RemoveSession NIL"), std::string::npos);
}

TEST_F(ReportThreadRemovalTest, SessionMarkedFromItsOwnPollIsNotWaitedForAndItsExceptionIgnored) {
  // A session's evaluation may end in a callback that marks it (on the report
  // thread itself); RemoveSession must not wait for that very poll.
  auto a = AddSession(stCounter);
  auto b = AddSession(stYDW);
  std::atomic<TZRV_ReportThread*> self{nullptr};
  TGate started;
  a->hold = &started;
  a->onPoll = [&] {
    self.load()->RemoveSession(a.get());
    throw std::runtime_error("evaluation failed after removal");
  };
  auto thread = Start(sleep.Waiter());
  self = thread.get();
  started.Open();
  ASSERT_TRUE(sleep.WaitSleeps(1));
  event.SetEvent();
  ASSERT_TRUE(sleep.WaitSleeps(2));
  thread->Stop();
  EXPECT_EQ(polls->Text(), "ABB");
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TZRV_ReportThread.Execute session removed -> ignore Exception"), std::string::npos);
  EXPECT_EQ(log.find("TZRV_ReportThread.Get*Report failed"), std::string::npos);
}

TEST_F(ReportThreadRemovalTest, RemoveSessionWaitsForThePollUnderWayThenTheSessionMayBeFreed) {
  TGate entered;
  TGate hold;
  TGate inRemove;
  std::thread::id freedOn;
  {
    auto a = AddSession(stCounter);
    a->entered = &entered;
    a->hold = &hold;
    a->destroyedOn = &freedOn;
  }
  auto thread = Start(sleep.Waiter());
  ASSERT_TRUE(entered.WaitOpen());  // the report thread is inside A's GetReport

  auto* a = static_cast<TPollSession*>(list->Get(0).get());
  a->onToString = [&] { inRemove.Open(); };
  std::atomic<bool> removed{false};
  std::thread::id removerId;
  std::thread remover([&] {
    removerId = std::this_thread::get_id();
    thread->RemoveSession(a);
    removed = true;
    // What the main window does next: close, take out of the list, free.
    a->afterRemoval = true;
    a->CloseDevice(true);
    list->Put(0, nullptr);  // the last reference: frees the session here
    thread->RemoveSession(nullptr);
  });
  ASSERT_TRUE(inRemove.WaitOpen());
  // RemoveSession is now on its way into the guard; it must not come back
  // while the poll holds on (a short negative check).
  TGate never;
  never.WaitOpenFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed.load());
  hold.Open();  // the poll ends and touches the session once more
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(freedOn, removerId);
  ASSERT_TRUE(sleep.WaitSleeps(1));
  thread->Stop();
}

TEST_F(ReportThreadRemovalTest, SessionsAddedAndRemovedWhileThePassesRunAreNeverPolledAfterRemoval) {
  constexpr int kRounds = 300;
  constexpr int kSlots = 4;
  const int32_t types[kSlots] = {stCounter, stTCW122B, stYDW, stLabJack};
  std::atomic<int32_t> late{0};
  std::atomic<int32_t> freedElsewhere{0};
  const std::thread::id mainId = std::this_thread::get_id();
  std::vector<std::thread::id> freedOn(static_cast<std::size_t>(kRounds * kSlots));
  std::vector<std::weak_ptr<TPollSession>> live(kSlots);
  // Sessions that always deliver keep the thread in its passes.
  auto make = [&](int slot, int round) {
    auto s =
        std::make_shared<TPollSession>(static_cast<uint32_t>(slot), types[slot], true, slot == 0 ? 1 : 0);
    s->alwaysDeliver = true;
    s->lateSink = &late;
    s->destroyedOn = &freedOn[static_cast<std::size_t>(round * kSlots + slot)];
    return s;
  };
  for (int slot = 0; slot < kSlots; ++slot) {
    auto s = make(slot, 0);
    live[static_cast<std::size_t>(slot)] = s;
    list->Put(slot, s);
  }
  auto thread = Start(sleep.Waiter());
  for (int round = 1; round < kRounds; ++round) {
    const int slot = round % kSlots;
    std::shared_ptr<TPollSession> old = live[static_cast<std::size_t>(slot)].lock();
    ASSERT_TRUE(old);
    // The main window's bracket: mark, close, replace, clear the mark.
    thread->RemoveSession(old.get());
    old->afterRemoval = true;
    old->CloseDevice(true);
    if (round % 2 == 0) list->Put(slot, nullptr);  // an empty slot for a moment
    auto fresh = make(slot, round);
    live[static_cast<std::size_t>(slot)] = fresh;
    list->Put(slot, fresh);
    old.reset();  // the last reference: the old session is freed here
    thread->CheckSerialConnections();
    thread->RemoveSession(nullptr);
  }
  thread->Stop();
  list->Clear();
  EXPECT_EQ(late.load(), 0);
  for (const std::thread::id& id : freedOn) {
    if (id != std::thread::id{} && id != mainId) ++freedElsewhere;
  }
  EXPECT_EQ(freedElsewhere.load(), 0);
}

}  // namespace
}  // namespace zrv
