/*
 * Runs short callbacks on TTCPThread workers and checks the outcome from two sides: the bool that
 * WaitFor returns and the lines written to the log. Each test reads the log only after WaitFor, or
 * after the worker is destroyed, because the callback runs at the same time as the test body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "LogTestSupport.h"
#include "foundation/TCPThread.h"

namespace zrv {
namespace {

class TCPThreadTest : public testing::LogFileTest {
 protected:
  TCPThreadTest() : LogFileTest("tcp.log") {}
  // Moves on by one character after a hit, so overlapping matches count too: "aa" occurs twice in
  // "aaa".
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
  }
};

TEST_F(TCPThreadTest, SuccessfulCallbackGetsItsData) {
  int value = 41;
  TTCPThread worker(
      logId,
      [](void* data) {
        ++*static_cast<int*>(data);
        return true;
      },
      &value, "Connect");
  EXPECT_EQ(worker.Name(), "TTCPThreadConnect");
  EXPECT_TRUE(worker.WaitFor());
  EXPECT_TRUE(worker.Terminated());
  EXPECT_EQ(value, 42);
  const std::string log = Log();
  const std::size_t created = log.find("TTCPThreadConnect.Created");
  // The line break keeps this from matching the "-> ok" and "END" lines, which share the prefix.
  const std::size_t execute = log.find("TTCPThreadConnect.Execute\r\n");
  const std::size_t ok = log.find("TTCPThreadConnect.Execute -> ok");
  const std::size_t end = log.find("TTCPThreadConnect.Execute END");
  // Checking end alone is enough: npos is the largest size_t, so any earlier line that is missing
  // breaks the chain of EXPECT_LT below.
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(created, execute);
  EXPECT_LT(execute, ok);
  EXPECT_LT(ok, end);
  EXPECT_EQ(Count(log, "ERROR"), 0);
}

TEST_F(TCPThreadTest, FailingCallbackLogsOneErrorLine) {
  TTCPThread worker(
      logId, [](void*) { return false; }, nullptr, "Listen");
  EXPECT_FALSE(worker.WaitFor());
  const std::string log = Log();
  EXPECT_EQ(Count(log, "ERROR: "), 1) << log;
  // With the total above also at 1, this must be the only error line.
  EXPECT_EQ(Count(log, "ERROR: TTCPThreadListen.Execute failed"), 1);
  EXPECT_EQ(Count(log, "TTCPThreadListen.Execute END"), 1);
  EXPECT_EQ(Count(log, "-> ok"), 0);
}

TEST_F(TCPThreadTest, ThrowingCallbacksAreCaughtAndLogged) {
  {
    TTCPThread worker(
        logId, [](void*) -> bool { throw std::runtime_error("connection refused"); }, nullptr, "A");
    EXPECT_FALSE(worker.WaitFor());
    EXPECT_TRUE(worker.Terminated());
  }
  {
    TTCPThread worker(
        logId, [](void*) -> bool { throw 7; }, nullptr, "B");
    EXPECT_FALSE(worker.WaitFor());
  }
  // A default-constructed callback has to end like a throwing one, with false and an error line.
  TTCPThread empty(logId, TTCPThreadCallback(), nullptr, "C");
  EXPECT_FALSE(empty.WaitFor());
  const std::string log = Log();
  EXPECT_NE(log.find("ERROR: TTCPThreadA.Execute failed"), std::string::npos) << log;
  EXPECT_NE(log.find("connection refused"), std::string::npos);
  EXPECT_NE(log.find("ERROR: TTCPThreadB.Execute failed: unknown exception"), std::string::npos);
  EXPECT_NE(log.find("ERROR: TTCPThreadC.Execute failed"), std::string::npos);
  EXPECT_EQ(Count(log, ".Execute END"), 3);
}

TEST_F(TCPThreadTest, OwnerWaitsForTheCallbackWhenItGoes) {
  // Declared before workers so that it outlives them, since the callbacks hold a reference to it.
  std::atomic<int> finished{0};
  std::vector<std::unique_ptr<TTCPThread>> workers;
  for (int i = 0; i < 4; ++i) {
    workers.push_back(std::make_unique<TTCPThread>(
        logId,
        [&finished](void*) {
          // Keeps the callbacks busy while clear() runs; without the join, the count would
          // probably fall short of 4.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          ++finished;
          return true;
        },
        nullptr, std::to_string(i)));
  }
  workers.clear();  // joins every worker
  EXPECT_EQ(finished.load(), 4);
  EXPECT_EQ(Count(Log(), ".Execute END"), 4);
}

}  // namespace
}  // namespace zrv
