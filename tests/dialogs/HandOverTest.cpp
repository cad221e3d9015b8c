// The worker-to-main-thread hand-over of the dialogs: what a worker posts
// runs on the main thread in the order posted, also when the main thread
// takes it while the worker still posts; what waits when the owner goes, or
// comes after, is dropped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "dialogs/HandOver.h"

namespace zrv {
namespace {

bool RunEventsUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

TEST(HandOver, WorkRunsOnTheMainThreadInTheOrderPosted) {
  QObject owner;
  THandOver handOver(&owner);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<int> seen;  // main thread only
  bool elsewhere = false;
  constexpr int kItems = 2000;
  std::thread worker([&] {
    for (int i = 0; i < kItems; ++i) {
      handOver.Post([&, i] {
        elsewhere = elsewhere || std::this_thread::get_id() != mainThread;
        seen.push_back(i);
      });
      if (i % 100 == 0) std::this_thread::yield();
    }
  });
  // The main thread takes what waits while the worker still posts.
  ASSERT_TRUE(RunEventsUntil([&] { return static_cast<int>(seen.size()) == kItems; }));
  worker.join();
  EXPECT_FALSE(elsewhere);
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(HandOver, WorkOfAGoneOwnerIsDropped) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    QObject owner;
    THandOver handOver(&owner);
    std::thread worker([&] { handOver.Post([ran] { ++*ran; }); });
    worker.join();
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(ran->load(), 0);
}

// A worker that may outlive its dialog (the device information's mask read,
// the test mail) posts through a poster: after the owner has gone its work
// is dropped, and what the work held is let go on the posting thread.
TEST(HandOver, APosterThatOutlivesItsOwnerDropsItsWork) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  THandOver::TPoster poster;
  {
    QObject owner;
    THandOver handOver(&owner);
    poster = handOver.Poster();
    poster([ran] { ++*ran; });  // waits when the owner goes
  }
  std::thread worker([&] { poster([ran] { ++*ran; }); });
  worker.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(ran->load(), 0);
  EXPECT_EQ(ran.use_count(), 1) << "the dropped work still holds what it captured";
}

}  // namespace
}  // namespace zrv
