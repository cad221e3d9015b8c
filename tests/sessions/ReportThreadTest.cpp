// The report thread against sessions that count their polls: which sessions
// a pass polls and in what order, each session drained before the next, the
// receive event cleared before the walk, the
// sleep chosen after a pass, isolation of a failing session, loop failures
// reported once per text, stopping, and the thread's raised priority (granted
// or refused).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ReportThreadTestSupport.h"
#include "foundation/ThreadPriority.h"
#include "sessions/ZRV_ReportThread.h"

namespace zrv {
namespace {

using testing::SessionsThreadTest;
using testing::TMessageRecorder;
using testing::TPollSession;
using testing::TSleepScript;

class ReportThreadTest : public SessionsThreadTest {
 protected:
  std::unique_ptr<TZRV_ReportThread> Start(TSessionMessageEvent onMessage = {}) {
    return std::make_unique<TZRV_ReportThread>(&event, std::move(onMessage), sleep.Waiter());
  }
  // Lets the thread run one more round of passes and waits for its sleep.
  void NextRound() {
    const std::size_t n = sleep.Sleeps().size();
    event.SetEvent();
    ASSERT_TRUE(sleep.WaitSleeps(n + 1));
  }

  TTavro_Event event{nullptr, true, false, "BaseReceiveEvent"};
  TSleepScript sleep;
};

TEST_F(ReportThreadTest, PassPollsEverySessionWithSourceByItsTypeInListOrder) {
  AddSession(stCounter);                   // A
  AddSession(stTCW122B);                   // B
  AddSession(stRawQMJ);                    // C: never polled
  AddSession(stLabJack);                   // D
  AddSession(stCounter, true, 0, "none");  // E: no source
  list->Add(nullptr);                      // F: empty slot
  auto ydw = AddSession(stYDW);            // G
  AddSession(99);                          // H: unknown type
  auto thread = Start();
  ASSERT_TRUE(sleep.WaitSleeps(1));
  EXPECT_EQ(polls->Text(), "ABDG");
  NextRound();
  EXPECT_EQ(polls->Text(), "ABDGABDG");
  thread->Stop();
  EXPECT_EQ(ydw->polls.load(), 2);
}

// Whether this process may raise a thread's priority, asked on a thread of
// its own.
bool MayRaise() {
  bool allowed = false;
  std::thread([&allowed] {
    allowed = RaiseThreadPriority(TZRV_ReportThread::kRaisedNice).State == TPriorityState::Raised;
  }).join();
  return allowed;
}

// Takes CAP_SYS_NICE from the calling thread alone (capabilities are per
// thread; threads it starts inherit the loss).
bool DropRaiseCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (__user_cap_data_struct& d : data) {
    d.effective &= ~(1u << CAP_SYS_NICE);
    d.permitted &= ~(1u << CAP_SYS_NICE);
    d.inheritable &= ~(1u << CAP_SYS_NICE);
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// While it lives the process's RLIMIT_NICE allows no raise (soft limit 0).
class TNoNiceLimit {
 public:
  TNoNiceLimit() {
    ok_ = ::getrlimit(RLIMIT_NICE, &saved_) == 0;
    const rlimit none{0, saved_.rlim_max};
    ok_ = ok_ && ::setrlimit(RLIMIT_NICE, &none) == 0;
  }
  ~TNoNiceLimit() {
    if (ok_) ::setrlimit(RLIMIT_NICE, &saved_);
  }
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

struct TPriorityCase {
  const char* name;
  bool forbid;  // the starting thread may not raise: no CAP_SYS_NICE, RLIMIT_NICE 0
  TPriorityState state;
  bool raised;       // the thread runs at kRaisedNice, else at the normal nice value
  const char* line;  // its debug line
};

void PrintTo(const TPriorityCase& c, std::ostream* os) {
  *os << c.name;
}

class ReportThreadPriorityTest : public ReportThreadTest,
                                 public ::testing::WithParamInterface<TPriorityCase> {};

// The thread asks for a raised priority for itself alone: it gets it where
// the system allows this process to raise a thread's priority; where it is
// refused, the thread says so (its state and its debug line) and runs at
// the normal priority. The refusal is real: the thread is started from a
// thread that has lost the right to raise.
TEST_P(ReportThreadPriorityTest, TheThreadTellsWhetherItsRaiseWasGranted) {
  const TPriorityCase& c = GetParam();
  if (!c.forbid && !MayRaise()) GTEST_SKIP() << "this process may not raise a thread's priority";
  std::optional<TNoNiceLimit> limit;
  if (c.forbid) {
    limit.emplace();
    ASSERT_TRUE(limit->Ok());
  }
  const int32_t normal = ThreadNice();
  std::unique_ptr<TZRV_ReportThread> thread;
  bool dropped = true;
  std::thread([&] {
    if (c.forbid) dropped = DropRaiseCapability();
    if (dropped) thread = Start();
  }).join();
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(sleep.WaitSleeps(1));
  EXPECT_EQ(thread->Priority(), c.state);
  EXPECT_EQ(thread->Nice(), c.raised ? TZRV_ReportThread::kRaisedNice : normal);
  EXPECT_EQ(ThreadNice(), normal) << "the other threads keep theirs";
  thread->Stop();
  EXPECT_NE(DebugLog().find(c.line), std::string::npos) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportThreadPriorityTest,
    ::testing::Values(TPriorityCase{"Allowed", false, TPriorityState::Raised, true,
                                    "TZRV_ReportThread.Execute priority raised to nice -10"},
                      TPriorityCase{
                          "Refused", true, TPriorityState::Refused, false,
                          "TZRV_ReportThread.Execute priority normal, raising refused: Permission denied"}),
    [](const ::testing::TestParamInfo<TPriorityCase>& info) { return std::string(info.param.name); });

TEST_F(ReportThreadTest, EachSessionIsDrainedThenTheThreadSleeps) {
  auto a = AddSession(stCounter);
  auto b = AddSession(stTCW122B);
  a->pending = 3;
  b->pending = 1;
  auto thread = Start();
  ASSERT_TRUE(sleep.WaitSleeps(1));
  // A delivers three and has none at the fourth poll, B one; then the sleep.
  EXPECT_EQ(polls->Text(), "AAAABB");
  EXPECT_EQ(sleep.Sleeps().size(), 1u);
  a->pending = 1;
  NextRound();
  EXPECT_EQ(polls->Text(), "AAAABBAAB");
}

TEST_F(ReportThreadTest, ASessionWithABacklogIsCutOffAndTheNextWalkFollowsAtOnce) {
  constexpr int32_t kCut = TZRV_ReportThread::kMaxReportsPerPoll;
  auto a = AddSession(stCounter);
  auto b = AddSession(stTCW122B);
  a->alwaysDeliver = true;
  TPollSession* pa = a.get();
  a->onPoll = [pa] {
    if (pa->polls.load() == kCut + 50) pa->alwaysDeliver = false;
  };
  auto thread = Start();
  ASSERT_TRUE(sleep.WaitSleeps(1));
  // B gets its turn after kCut reports of A; the rest of A follows without a sleep.
  EXPECT_EQ(polls->Text(), std::string(kCut, 'A') + "B" + std::string(50, 'A') + "B");
  EXPECT_EQ(sleep.Sleeps().size(), 1u);
}

TEST_F(ReportThreadTest, BytesArrivingDuringAWalkEndTheSleepAtOnce) {
  auto a = AddSession(stCounter);
  TTavro_Event* receive = &event;
  TPollSession* pa = a.get();
  // The first poll finds nothing, and then bytes arrive (the event is set).
  a->onPoll = [pa, receive] {
    if (pa->polls.load() == 1) receive->SetEvent();
  };
  auto thread = Start();
  // The first sleep ends at once and a second walk follows.
  ASSERT_TRUE(sleep.WaitSleeps(2));
  EXPECT_EQ(polls->Text(), "AA");
}

TEST_F(ReportThreadTest, FailingSessionIsLoggedAndTheOthersArePolledInTheSamePass) {
  auto a = AddSession(stCounter);
  auto b = AddSession(stYDW);
  a->throws = true;
  b->pending = 1;
  auto thread = Start();
  ASSERT_TRUE(sleep.WaitSleeps(1));
  // A failed, B was drained in the same pass.
  EXPECT_EQ(polls->Text(), "ABB");
  NextRound();  // the thread goes on after the failures
  EXPECT_EQ(a->polls.load(), 2);
  thread->Stop();
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TZRV_ReportThread.Get*Report failed"), std::string::npos);
  EXPECT_NE(log.find("evaluation failed"), std::string::npos);
  EXPECT_EQ(log.find("session removed -> ignore Exception"), std::string::npos);
}

struct TSleepCase {
  const char* name;
  int32_t type;
  bool opened;
  int32_t connection;  // 1 = serial line
  bool qmj2;
  uint32_t sleepMs;
};

void PrintTo(const TSleepCase& c, std::ostream* os) {
  *os << c.name;
}

class ReportThreadSleepTest : public ReportThreadTest, public ::testing::WithParamInterface<TSleepCase> {};

TEST_P(ReportThreadSleepTest, SleepAfterAPassFollowsOpenSessionsAndSerialCounters) {
  const TSleepCase& c = GetParam();
  auto session = AddSession(c.type, c.opened, c.connection);
  session->qmj2 = c.qmj2;
  auto thread = Start();
  ASSERT_TRUE(sleep.WaitSleeps(1));
  EXPECT_EQ(sleep.Sleeps().front(), c.sleepMs);
  EXPECT_EQ(thread->FastPoll(), c.type == stCounter && c.connection == 1 && !c.qmj2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportThreadSleepTest,
    ::testing::Values(TSleepCase{"ClosedCounter", stCounter, false, 0, false, 1000},
                      TSleepCase{"ClosedSerialCounter", stCounter, false, 1, false, 1000},
                      TSleepCase{"UsbCounter", stCounter, true, 0, false, 100},
                      TSleepCase{"SerialCounter", stCounter, true, 1, false, 10},
                      TSleepCase{"SerialQMJ2", stCounter, true, 1, true, 100},
                      TSleepCase{"SerialSensor", stTCW122B, true, 1, false, 100},
                      TSleepCase{"YDW", stYDW, true, 2, false, 100}),
    [](const ::testing::TestParamInfo<TSleepCase>& info) { return std::string(info.param.name); });

TEST_F(ReportThreadTest, WithoutSessionsTheThreadSleepsTheIdleTime) {
  auto thread = Start();
  ASSERT_TRUE(sleep.WaitSleeps(1));
  SetSessionList(nullptr);  // before the main window created the list
  NextRound();
  EXPECT_EQ(sleep.Sleeps(), (std::vector<uint32_t>{1000, 1000}));
}

TEST_F(ReportThreadTest, NoSourceSessionIsNotCountedAsOpen) {
  AddSession(stCounter, true, 1, "none");
  auto thread = Start();
  ASSERT_TRUE(sleep.WaitSleeps(1));
  EXPECT_EQ(sleep.Sleeps().front(), 1000u);
}

TEST_F(ReportThreadTest, CheckSerialConnectionsFollowsTheSessionSet) {
  auto counter = AddSession(stCounter, true, 0);
  auto thread = Start();
  ASSERT_TRUE(sleep.WaitSleeps(1));
  counter->SetConnection(1);
  thread->CheckSerialConnections();
  NextRound();
  counter->qmj2 = true;  // its version report came in meanwhile
  thread->CheckSerialConnections();
  NextRound();
  EXPECT_EQ(sleep.Sleeps(), (std::vector<uint32_t>{100, 10, 100}));
  thread->Stop();
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TZRV_ReportThread.Created"), std::string::npos);
  EXPECT_NE(log.find("TZRV_ReportThread.Execute START"), std::string::npos);
  EXPECT_NE(log.find("TZRV_ReportThread.CheckSerialConnections True"), std::string::npos);
  EXPECT_NE(log.find("TZRV_ReportThread.Execute END"), std::string::npos);
}

TEST_F(ReportThreadTest, LoopFailureIsReportedOncePerTextAndTheThreadGoesOn) {
  // Each failure is followed by the back-off sleep (returns at once here).
  sleep.Script({"disk gone", "", "disk gone", "", "net gone", ""});
  TMessageRecorder messages;
  auto thread = Start(messages.Handler());
  ASSERT_TRUE(sleep.WaitSleeps(7));
  thread->Stop();
  const auto m = messages.Messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Text, "TZRV_ReportThread.Execute failed(std::runtime_error): disk gone");
  EXPECT_EQ(m[1].Text, "TZRV_ReportThread.Execute failed(std::runtime_error): net gone");
  EXPECT_EQ(m[0].Code, 51);
  EXPECT_EQ(m[0].Kind, smkError);
  EXPECT_TRUE(m[0].FromThread);
  EXPECT_EQ(m[0].Source, -1);
  // The back-off sleeps are the idle time.
  const auto s = sleep.Sleeps();
  EXPECT_EQ(s[1], 1000u);
  const std::string log = DebugLog();
  std::size_t lines = 0;
  for (std::size_t p = log.find("TZRV_ReportThread.Execute failed"); p != std::string::npos;
       p = log.find("TZRV_ReportThread.Execute failed", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u);  // logged every time
}

TEST_F(ReportThreadTest, StopEndsTheWaitAtOnceAndJoins) {
  auto thread = Start();
  ASSERT_TRUE(sleep.WaitSleeps(1));  // waiting on the event, up to the bound
  thread->Stop();
  EXPECT_TRUE(thread->Terminated());
  thread->Stop();  // again: nothing left to do
  thread.reset();
  EXPECT_EQ(sleep.Sleeps().size(), 1u);
}

TEST(ReportThreadOwnEvent, WithoutEventTheThreadOwnsOneAndStopsFromItsRealWait) {
  // No session list, default sleep: the thread waits 1000 ms on its own
  // event; the destructor wakes and joins it.
  auto thread = std::make_unique<TZRV_ReportThread>(nullptr);
  EXPECT_EQ(thread->ReportEvent().Name(), "BaseReceiveEvent");
  thread.reset();
}

TEST(ReportThreadSleepTime, Table) {
  EXPECT_EQ(TZRV_ReportThread::SleepTimeMs(false, true, 100), 1000u);
  EXPECT_EQ(TZRV_ReportThread::SleepTimeMs(true, true, 100), 10u);
  EXPECT_EQ(TZRV_ReportThread::SleepTimeMs(true, false, 100), 100u);
}

}  // namespace
}  // namespace zrv
