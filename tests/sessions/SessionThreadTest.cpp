// The device-information worker against a fake counter: the read commands of
// QMJ2 and older counters, answers whole, in two pieces, short, silent, an
// error, a failing command, stale bytes before the command; and its lifetime:
// a session closed and dropped while the worker runs, the owner destroying
// the worker while it waits, OnDone destroying the worker.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "sessions/CounterToolsTestSupport.h"
#include "sessions/ZRV_Thread.h"

namespace zrv {
namespace {

using testing::CounterToolsTest;
using testing::TTestCounterSession;

// The tests build a counter session, script what its tools API answers, run a TTavroSessionThread
// on it and compare the result code, the value and the recorded events. Most workers take their
// time from a manual clock, so timeouts are measured on that clock. The lifetime tests instead
// hold the worker at a known point, with a gate, a read count or a mutex, before they drop the
// session or the worker.
struct TReadCase {
  std::string name;
  bool qmj2;
  std::deque<std::string> answer;
  int32_t readError;
  TMultiResultCode sendResult;
  uint8_t result;
  uint32_t value;
  std::string command;  // "Send " + hex, empty when none is expected
};

class SessionThreadTest : public CounterToolsTest {
 protected:
  // Runs one worker to its end on the manual clock; the elapsed clock time.
  int64_t RunWorker(const std::shared_ptr<TTestCounterSession>& session,
                    std::unique_ptr<TTavroSessionThread>& worker) {
    // Elapsed time is taken from the same clock the worker gets through timing, so the limits
    // checked by the callers are in that clock's milliseconds.
    const int64_t start = clock.MonotonicMs();
    std::atomic<int> done{0};
    TSessionThreadTiming timing;
    timing.clock = &clock;
    // With false as the fourth argument the worker starts by itself; with true it would wait for
    // Start. It is stored in the caller's pointer so that its result can still be read after this
    // helper returns.
    worker = std::make_unique<TTavroSessionThread>(
        session, TTavroSessionThread::stReadIPMask, [&done] { ++done; }, false, timing);
    // WaitFor has to come before done is read and goes out of scope, because the callback holds a
    // reference to it. OnDone is expected exactly once, for failed runs too.
    worker->WaitFor();
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(worker->GetState(), TTavroSessionThread::tsFinished);
    return clock.MonotonicMs() - start;
  }

  ManualClock clock;
};

TEST_F(SessionThreadTest, ReadsTheIPMask) {
  // The length is given because the last byte is zero: without it the string would end after three
  // bytes and count as a short answer.
  const std::string mask("\xFF\xFF\xFF\x00", 4);
  // Answers are read with the high byte first, so FF FF FF 00 becomes 0xFFFFFF00. Result 1 stands
  // for a short answer or a read error, 2 for a refused command and 3 for no byte at all.
  const std::vector<TReadCase> cases = {
      {"older counter, whole answer", false, {mask}, 0, mrOk, 0, 0xFFFFFF00, "Send 85400007F03804"},
      {"QMJ2, whole answer", true, {mask}, 0, mrOk, 0, 0xFFFFFF00, "Send 85456903"},
      {"unset memory reads as 0", false, {std::string(4, '\xFF')}, 0, mrOk, 0, 0, "Send 85400007F03804"},
      {"two pieces with polls between",
       false,
       {mask.substr(0, 2), "", "", mask.substr(2)},
       0,
       mrOk,
       0,
       0xFFFFFF00,
       "Send 85400007F03804"},
      {"short answer", false, {mask.substr(0, 2)}, 0, mrOk, 1, 0, "Send 85400007F03804"},
      {"silent device", false, {}, 0, mrOk, 3, 0, "Send 85400007F03804"},
      {"read error", false, {mask}, -7, mrOk, 1, 0, "Send 85400007F03804"},
      {"command refused", false, {mask}, 0, mrFailed, 2, 0, "Send 85400007F03804"},
  };
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = MakeSharedCounter();
    session->SetQMJ2Value(c.qmj2);
    toolsApi->ScriptAnswer(c.answer);
    toolsApi->SetReadError(c.readError);
    toolsApi->SendResult = c.sendResult;
    toolsApi->SendError = "Command FiFo full";
    // Events recorded so far are taken out, so that a command found below comes from this case's
    // worker; most cases expect the same one.
    events->Take();

    std::unique_ptr<TTavroSessionThread> worker;
    const int64_t elapsed = RunWorker(session, worker);
    EXPECT_EQ(worker->GetResult(), c.result);
    EXPECT_EQ(worker->GetErrorText(), TTavroSessionThread::ResultText(c.result));
    if (c.result == 0) {
      EXPECT_EQ(worker->GetValue(), c.value);
    }
    const std::vector<std::string> seen = events->Take();
    // The command is looked for anywhere in the list, since other calls are recorded too. A
    // refused command is also expected there.
    EXPECT_NE(std::find(seen.begin(), seen.end(), c.command), seen.end());
    // Only a device that stays silent or answers short is waited for to the end.
    if (c.result == 3 || (c.result == 1 && c.readError == 0)) {
      // The timing is left at its defaults, so the wait must pass 5000 ms, and the upper limit
      // allows two poll intervals on top.
      EXPECT_GT(elapsed, 5000);
      EXPECT_LE(elapsed, 5000 + 2 * TSessionThreadTiming{}.pollMs);
    } else {
      // A read error also gives result 1 but must end the run at once, which is why the condition
      // above looks at readError as well.
      EXPECT_LT(elapsed, 100);
    }
    worker.reset();
    session.reset();
  }
  EXPECT_EQ(TTavroSessionThread::ResultText(3), "Timeout: device response missing");
  EXPECT_EQ(TTavroSessionThread::SessionTaskName(0), "readIPMask");
  EXPECT_EQ(TTavroSessionThread::SessionTaskName(1), "");
}

TEST_F(SessionThreadTest, StaleBytesNeverStartTheAnswer) {
  auto session = MakeSharedCounter();
  // If these two bytes were taken as the start of the answer, the value would be 0x12340000
  // instead of 0x0000FFFF.
  toolsApi->SetStale(std::string("\x12\x34", 2));
  toolsApi->ScriptAnswer({std::string("\x00\x00\xFF\xFF", 4)});
  std::unique_ptr<TTavroSessionThread> worker;
  RunWorker(session, worker);
  EXPECT_EQ(worker->GetResult(), 0);
  EXPECT_EQ(worker->GetValue(), 0x0000FFFFu);
  const std::vector<std::string> seen = events->Take();
  ASSERT_GE(seen.size(), 2u);
  // The order matters: the waiting bytes are read out before the command is sent, so whatever
  // arrives afterwards belongs to the answer.
  EXPECT_EQ(seen[0], "GetToolsData 1234");
  EXPECT_EQ(seen[1], "Send 85400007F03804");
}

TEST_F(SessionThreadTest, SessionClosedAndDroppedWhileTheWorkerRuns) {
  auto session = MakeSharedCounter();
  // A weak pointer observes the session without keeping it alive, so it shows when the last owner
  // lets go.
  std::weak_ptr<TTestCounterSession> watch = session;
  toolsApi->CloseGate();
  std::atomic<int> done{0};
  TSessionThreadTiming timing;
  timing.clock = &clock;
  TTavroSessionThread worker(
      session, TTavroSessionThread::stReadIPMask, [&done] { ++done; }, false, timing);
  // The worker is held inside a read from here until the gate opens, so the close below is certain
  // to fall in the middle of its work.
  toolsApi->WaitForReader();
  // The main thread closes and frees its session while the worker reads.
  session->CloseDevice(true);
  session.reset();
  EXPECT_FALSE(watch.expired());
  // The error is set before the gate opens, so the held read ends with it and the worker does not
  // go on polling until its timeout.
  toolsApi->SetReadError(-7);
  toolsApi->OpenGate();
  worker.WaitFor();
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(worker.GetResult(), TTavroSessionThread::srReadFailed);
  // The worker gave its share up at its end.
  EXPECT_TRUE(watch.expired());
}

TEST_F(SessionThreadTest, DestroyingTheWorkerEndsItsWaitAndSkipsOnDone) {
  auto session = MakeSharedCounter();
  std::atomic<int> done{0};
  // A real clock keeps the worker truly waiting; on the manual clock a long timeout can pass
  // without real time.
  SystemClock realClock;
  TSessionThreadTiming timing;
  timing.clock = &realClock;
  timing.timeoutMs = 600000;  // a silent device and a wait the owner cuts short
  timing.pollMs = 1;
  auto worker = std::make_unique<TTavroSessionThread>(
      session, TTavroSessionThread::stReadIPMask, [&done] { ++done; }, false, timing);
  while (toolsApi->Reads() < 3) std::this_thread::yield();
  worker.reset();
  EXPECT_EQ(done.load(), 0);
}

TEST_F(SessionThreadTest, OnDoneMayDestroyTheWorker) {
  auto session = MakeSharedCounter();
  toolsApi->ScriptAnswer({std::string("\x01\x02\x03\x04", 4)});
  std::mutex lock;
  std::condition_variable finished;
  bool ended = false;
  uint32_t value = 0;
  std::unique_ptr<TTavroSessionThread> worker;
  {
    // The lock is held until Start has returned. The callback needs the same lock, so it can
    // neither see an unassigned worker nor destroy it while Start still runs on it.
    std::lock_guard guard(lock);
    TSessionThreadTiming timing;
    timing.clock = &clock;
    worker = std::make_unique<TTavroSessionThread>(
        session, TTavroSessionThread::stReadIPMask,
        [&] {
          std::lock_guard inner(lock);
          // The value is copied out first, because the next line destroys the object it comes
          // from, on that worker's own thread.
          value = worker->GetValue();
          worker.reset();
          ended = true;
          finished.notify_all();
        },
        true, timing);
    worker->Start();
  }
  // WaitFor cannot be used here, as the worker may already be gone; the flag is set only after its
  // destructor has returned.
  std::unique_lock wait(lock);
  finished.wait(wait, [&] { return ended; });
  EXPECT_EQ(value, 0x01020304u);
  EXPECT_EQ(worker, nullptr);
}

TEST_F(SessionThreadTest, SuspendedWorkerRunsOnlyWhenStarted) {
  auto session = MakeSharedCounter();
  toolsApi->ScriptAnswer({std::string("\x00\x00\x00\x05", 4)});
  TSessionThreadTiming timing;
  timing.clock = &clock;
  // A null OnDone is allowed: the worker then ends without a callback.
  TTavroSessionThread worker(session, TTavroSessionThread::stReadIPMask, nullptr, true, timing);
  EXPECT_EQ(worker.GetState(), TTavroSessionThread::tsCreated);
  EXPECT_EQ(toolsApi->Reads(), 0);
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(worker.GetValue(), 5u);
}

}  // namespace
}  // namespace zrv
