// The source API from several threads at once: retrieval, commands, closing
// and reopening of the same and of different sources never meet a freed
// device, a second poll of a busy source answers at once, and an open that
// waits for its device leaves the API lock to the others. Run under
// AddressSanitizer (./test) and ThreadSanitizer (-DZRV_TSAN=ON).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "source/GatheraTestSupport.h"

namespace zrv::gathera_test {
namespace {

using gathera_detail::State;

// A gate one thread waits at until another opens it.
class Gate {
 public:
  // The flag is set under the mutex and never cleared, so the gate stays open for good: a thread
  // that calls Wait after this passes straight through, and each thread already waiting is woken.
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    // The predicate covers both an Open that came before the Wait and a spurious wakeup; a bare
    // wait would hang in the first case.
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A safety net against a deadlock, not a timing check.
template <typename T>
bool Finishes(std::future<T>& f) {
  // A future also counts as ready when its function threw; the exception then comes out of the
  // later get().
  return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

class GatheraThreadsTest : public GatheraFixture {
 protected:
  void SetUp() override {
    GatheraFixture::SetUp();
    // The hook must be in place before a source is opened, as it sets up the device made by that
    // open. The yield in each read invites a thread switch in the middle of a retrieval, where a
    // close from another thread would do the most harm.
    Prepare = [](LineDevice& device) {
      device.Repeat = "7015;1";
      device.OnRead = [] { std::this_thread::yield(); };
    };
  }
};

TEST_F(GatheraThreadsTest, RetrievingCommandingAndClosingTheSameAndDifferentSourcesAtOnce) {
  const int32_t a = OpenDemoSource();
  const int32_t b = OpenDemoSource();
  constexpr int kRounds = 300;
  std::atomic<int> badAnswers{0};
  // An empty text with mrOk is a valid answer here, since a poll that finds the source busy or
  // without data says "nothing yet". Any other text than the repeated line counts as bad. The
  // counter is atomic because both pollers and both reopeners add to it.
  auto checkLine = [&](TMultiResultCode r, const std::string& text) {
    if (r != mrOk || (!text.empty() && text != "7015;1")) ++badAnswers;
  };
  auto poller = [&](int32_t first, int32_t second) {
    for (int i = 0; i < kRounds; ++i) {
      std::string text;
      int64_t ms = -1;
      checkLine(Multi_GetReportEx(first, text, ms), text);
      checkLine(Multi_GetReportEx(second, text, ms), text);
      TTavro_ReportStruct report;
      // The struct retrieval is called only for its interleaving with the other calls; its content
      // is not checked.
      Multi_GetReportStruct(report, second);
    }
  };
  // Each source is closed and reopened by one thread only, its own, while the other threads keep
  // using it. That is why the reopen can be required to give mrOk.
  auto reopener = [&](int32_t own, int32_t other) {
    for (int i = 0; i < kRounds; ++i) {
      std::string cmd = " ";
      const TMultiResultCode sent = Multi_SendCommand(own, cmd);
      if (sent != mrOk && sent != mrIgnored) ++badAnswers;
      // With 300 rounds this is true for i = 0, 3, ... 297, so each source is reopened 100 times.
      if (i % 3 == 0) {
        Multi_CloseConnection(own);
        std::string buffer = "DemoData";
        if (Multi_OpenConnection(own, buffer, false) != mrOk) ++badAnswers;
      }
      // The access object lives only as long as this if statement, so the other source is held
      // just for the one call on its device. Keeping it longer would hold back the thread that
      // wants to close that source.
      if (TActualDeviceAccess access = Multi_GetActualDevice(other))
        (void)access->GetDevice()->GetStatistics();
      TTavro_Statistics statistics;
      Multi_GetStatistics(statistics, other);
      (void)Multi_GetPendingCommands(other);
      std::string tools;
      (void)Multi_GetToolsData(other, tools);
    }
  };
  // The pollers visit the two sources in opposite order, and so do the reopeners, so a pair of
  // locks taken in an order that depends on the caller would show up as a deadlock or a sanitizer
  // report.
  std::thread t1(poller, a, b);
  std::thread t2(poller, b, a);
  std::thread t3(reopener, a, b);
  std::thread t4(reopener, b, a);
  t1.join();
  t2.join();
  t3.join();
  t4.join();
  EXPECT_EQ(badAnswers.load(), 0);
  EXPECT_EQ(*Alive, 2);  // one device per open source, every replaced one freed
  // A request stays in the table after it was answered until the next poll sweeps it, so at most
  // the last request of each of the two polling threads is left.
  EXPECT_TRUE(State().ReportRequests.Count <= 2);
  Gathera_Finalize();
  EXPECT_EQ(*Alive, 0);
}

TEST_F(GatheraThreadsTest, ACloseWaitsForTheRetrievalThatReadsTheDevice) {
  Gate inside, release;
  // Only the first read stops at the gates. The atomic exchange lets exactly one caller see true,
  // and later reads return at once.
  std::atomic<bool> first{true};
  std::atomic<int> aliveWhileReading{-1};
  Prepare = [&](LineDevice& device) {
    device.Repeat = "7015;1";
    device.OnRead = [&] {
      if (!first.exchange(false)) return;
      inside.Open();
      release.Wait();
      // Sampled after the release but still inside the device's read, with the close already under
      // way. The value 1 checked below shows that the device was not freed under its reader.
      aliveWhileReading = Alive->load();
    };
  };
  const int32_t a = OpenDemoSource();
  auto retrieval = std::async(std::launch::async, [a] {
    std::string text;
    int64_t ms = -1;
    const TMultiResultCode r = Multi_GetReportEx(a, text, ms);
    return std::make_pair(r, text);
  });
  // The close may start only once the retrieval is inside the device; otherwise it could win the
  // race and the test would prove nothing.
  inside.Wait();
  std::atomic<bool> closing{false};
  auto closer = std::async(std::launch::async, [&] {
    // This tells only that the closing thread has started, not that it has reached the source,
    // hence the short sleep after the loop that waits for it.
    closing = true;
    Multi_CloseConnection(a);
  });
  while (!closing) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the close reach the source's guard
  release.Open();
  ASSERT_TRUE(Finishes(retrieval));
  ASSERT_TRUE(Finishes(closer));
  const auto [result, text] = retrieval.get();
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(text, "7015;1");
  EXPECT_EQ(aliveWhileReading.load(), 1);
  EXPECT_EQ(*Alive, 0);
}

TEST_F(GatheraThreadsTest, ASecondPollOfTheSameSourceSaysRunningYetAndOthersGoOn) {
  Gate inside, release;
  std::atomic<bool> first{true};
  Prepare = [&](LineDevice& device) {
    device.Repeat = "7015;1";
    device.OnRead = [&] {
      if (!first.exchange(false)) return;
      inside.Open();
      release.Wait();
    };
  };
  const int32_t a = OpenDemoSource();
  // The device of the first source keeps the blocking hook it was given. Replacing Prepare before
  // the second open gives the other source a device that never blocks.
  Prepare = [](LineDevice& device) { device.Repeat = "7016;2"; };
  const int32_t b = OpenDemoSource();
  SourceLog log(a);

  auto blocked = std::async(std::launch::async, [a] {
    std::string text;
    int64_t ms = -1;
    Multi_GetReportEx(a, text, ms);
    return text;
  });
  inside.Wait();
  auto other = std::async(std::launch::async, [&] {
    // The old text shows that a busy source clears the caller's string instead of leaving it as it
    // was.
    std::string same = "old", second;
    int64_t ms = -1;
    const TMultiResultCode r1 = Multi_GetReportEx(a, same, ms);
    const TMultiResultCode r2 = Multi_GetReportEx(b, second, ms);
    TTavro_ReportStruct report;
    Multi_GetReportStruct(report, a);  // its own table, but the source is busy: nothing yet
    return std::make_tuple(r1, same, r2, second, report.GetKind());
  });
  ASSERT_TRUE(Finishes(other));
  const auto [r1, same, r2, second, kind] = other.get();
  EXPECT_EQ(r1, mrOk);
  EXPECT_EQ(same, "");
  EXPECT_EQ(r2, mrOk);
  EXPECT_EQ(second, "7016;2");
  EXPECT_EQ(kind, TTavro_ReportKind::None);
  EXPECT_TRUE(log.Contains("GetReportEx is running yet"));

  release.Open();
  ASSERT_TRUE(Finishes(blocked));
  EXPECT_EQ(blocked.get(), "7015;1");
  // The answered request was taken and is swept by the next poll.
  std::string text;
  int64_t ms = -1;
  EXPECT_EQ(Multi_GetReportEx(a, text, ms), mrOk);
  EXPECT_EQ(text, "7015;1");
}

TEST_F(GatheraThreadsTest, PollingASourceHeldByAnotherThreadAnswersNothingYetAtOnce) {
  const int32_t a = OpenDemoSource();
  DeviceOf(a)->PushLine("7001;kept");
  {
    TActualDeviceAccess access = Multi_GetActualDevice(a);
    ASSERT_TRUE(access);
    // The poll has to come from another thread, because the thread that holds the access may enter
    // the source again, as the command below does.
    auto poll = std::async(std::launch::async, [a] {
      std::string text = "old";
      // A start value other than -1 proves that the call itself sets the time to -1 when there is
      // nothing yet.
      int64_t ms = -5;
      const TMultiResultCode r = Multi_GetReportEx(a, text, ms);
      return std::make_tuple(r, text, ms);
    });
    ASSERT_TRUE(Finishes(poll));
    EXPECT_EQ(poll.get(), std::make_tuple(mrOk, std::string(), int64_t{-1}));
    // The holder itself may still use the source.
    std::string cmd = " ";
    EXPECT_EQ(Multi_SendCommand(a, cmd), mrOk);
  }
  std::string text;
  int64_t ms = -1;
  EXPECT_EQ(Multi_GetReportEx(a, text, ms), mrOk);
  // The line pushed before the refused poll is still there: answering "nothing yet" consumed no
  // data.
  EXPECT_EQ(text, "7001;kept");
}

TEST_F(GatheraThreadsTest, AFullRequestTableAnswersNothingYetUntilRequestsAreTaken) {
  const int32_t a = OpenDemoSource();
  SourceLog log(a);
  // 100 requests of other threads for other sources, still waiting.
  std::thread gone([] {});
  // The id is read before the join, since a joined thread object no longer has one. It differs
  // from this thread's id, so none of the requests below can pass for this thread's own.
  const std::thread::id other = gone.get_id();
  gone.join();
  auto& table = State().ReportRequests;
  for (int i = 0; i < kMaxReportRequests; ++i) {
    auto item = std::make_shared<TGetReportItem>();
    item->ThreadId = other;
    // The ids 1000 to 1099 are meant to match no open source, so the poll of the first source
    // cannot find a request of its own among them.
    item->MultiID = 1000 + i;
    table.Slots[static_cast<size_t>(i)] = item;
  }
  table.Count = kMaxReportRequests;
  table.Used = kMaxReportRequests;

  std::string text = "old";
  int64_t ms = -1;
  EXPECT_EQ(Multi_GetReportEx(a, text, ms), mrOk);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(log.Contains("GetReportEx OrderCount = CmaxOrder 100"));

  // Requests marked taken are swept by the next poll of any source.
  for (auto& slot : table.Slots) slot->State = kRequestTaken;
  // The sweep comes before the check for a full table: 100 taken requests go, one new request is
  // entered and answered, and the count ends at 1.
  EXPECT_EQ(Multi_GetReportEx(a, text, ms), mrOk);
  EXPECT_EQ(text, "7015;1");
  EXPECT_EQ(table.Count, 1);  // this poll's own request, taken, swept by the next
}

// Calls hook the first time something sleeps on the clock.
class HookClock final : public Clock {
 public:
  int64_t MonotonicUs() const override { return system_.MonotonicUs(); }
  int64_t WallUs() const override { return system_.WallUs(); }
  double LocalNow() const override { return system_.LocalNow(); }
  void SleepMs(int64_t ms) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(m_);
      // Swapping the hook out under the mutex makes it run once, even if two threads sleep at the
      // same time.
      hook = std::exchange(Hook, nullptr);
    }
    // Run after the mutex is released, so a hook that itself leads to a sleep on this clock does
    // not lock up.
    if (hook) hook();
    system_.SleepMs(ms);
  }
  std::function<void()> Hook;

 private:
  SystemClock system_;
  std::mutex m_;
};

TEST_F(GatheraThreadsTest, AnOpenWaitingForItsDeviceLeavesTheApiLockToOthers) {
  TempDir root;
  std::filesystem::create_directories(root.Path() + "/dev");
  // A plain file with one byte stands in for the serial port below the test's own root.
  std::ofstream(root.Path() + "/dev/ttyS0").put('x');
  SetSerialPortRoot(root.Path());
  SourceDeviceRegistry().Register(TSourceDeviceKind::Serial, [this](const TSourceDeviceParams& p) {
    TSourceDeviceResult result;
    result.Device = std::make_unique<LineDevice>(Tavro_Simul, p, Alive);  // sends nothing: the check waits
    return result;
  });
  const int32_t b = OpenDemoSource();
  const int32_t a = Multi_CreateSource();

  HookClock clock;
  bool ranWhileWaiting = false;
  // The hook is set before the clock is installed, so the first sleep of the open already finds
  // it.
  clock.Hook = [&] {
    // On the opening thread, inside the wait: other threads get through.
    auto others = std::async(std::launch::async, [&] {
      std::string cmd = " ", text = "old";
      int64_t ms = -1;
      const TMultiResultCode sent = Multi_SendCommand(b, cmd);
      const TMultiResultCode polled = Multi_GetReportEx(a, text, ms);
      return std::make_tuple(sent, polled, text, Multi_GetEnumerateError());
    });
    ASSERT_TRUE(Finishes(others));
    const auto [sent, polled, text, errors] = others.get();
    EXPECT_EQ(sent, mrOk);
    EXPECT_EQ(polled, mrOk);  // the opening source answers nothing yet
    EXPECT_EQ(text, "");
    ranWhileWaiting = true;
  };
  {
    ScopedClock scoped(clock);
    std::string buffer = root.Path() + "/dev/ttyS0";
    EXPECT_EQ(Multi_OpenConnection(a, buffer, false), mrOk) << buffer;
  }
  EXPECT_TRUE(ranWhileWaiting);
  EXPECT_FALSE(State().ApiLock.HeldByMe());
  SourceDeviceRegistry().Register(TSourceDeviceKind::Serial, {});
}

TEST_F(GatheraThreadsTest, TheApiLockIsGivenUpAtEveryDepthAndTakenBackWhole) {
  auto& lock = State().ApiLock;
  lock.lock();
  lock.lock();
  bool ran = false;
  State().RunOutsideApiLock([&] {
    EXPECT_FALSE(lock.HeldByMe());
    // The call from another thread can finish only if both levels of the lock were given up;
    // releasing just one would leave it waiting.
    auto other = std::async(std::launch::async, [] { return Multi_GetEnumerateError(); });
    ASSERT_TRUE(Finishes(other));
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(lock.HeldByMe());
  lock.unlock();
  // Two locks were taken, so one unlock must leave the lock held and the second must free it. This
  // shows that the depth of 2 came back, not merely the ownership.
  EXPECT_TRUE(lock.HeldByMe());
  lock.unlock();
  EXPECT_FALSE(lock.HeldByMe());

  // Without the lock the wait simply runs.
  ran = false;
  State().RunOutsideApiLock([&] { ran = true; });
  EXPECT_TRUE(ran);
  // A caller that did not hold the lock must not own it afterwards, as nobody would release it.
  EXPECT_FALSE(lock.HeldByMe());
}

}  // namespace
}  // namespace zrv::gathera_test
