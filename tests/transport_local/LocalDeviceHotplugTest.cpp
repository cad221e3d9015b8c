// The hot-plug registration service over the scripted USB bus.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fakes/FakeUsbBackend.h"
#include "transport_local/Tavro_LocalDevice.h"

namespace zrv {
namespace {

// The scripted bus answers at once; a real event pump waits. Waiting a little
// keeps the hot-plug thread from spinning.
class PacedUsbBackend : public FakeUsbBackend {
 public:
  int HandleEventsTimeout(int timeoutMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return FakeUsbBackend::HandleEventsTimeout(timeoutMs);
  }
};

// One handler call as it was seen, with the thread it ran on, so that a test can compare that
// thread with its own.
struct Notice {
  uint16_t VendorId;
  uint16_t ProductId;
  bool Arrived;
  std::thread::id Thread;
};

class Recorder {
 public:
  // The returned handler keeps a pointer to this recorder, so the recorder must live until the
  // handler is unregistered or replaced. The arrived flag is fixed for each handler, because the
  // callback itself only carries the two ids.
  THotplugHandler Handler(bool arrived) {
    return [this, arrived](uint16_t vid, uint16_t pid) {
      std::lock_guard<std::mutex> lock(lock_);
      notices_.push_back({vid, pid, arrived, std::this_thread::get_id()});
      changed_.notify_all();
    };
  }
  // Returns false if fewer than n notices came in time. The predicate is tested before the first
  // wait, so notices recorded before this call count as well.
  bool WaitCount(size_t n) {
    std::unique_lock<std::mutex> lock(lock_);
    // Generous: a loaded machine may hold the hot-plug thread back for long.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return notices_.size() >= n; });
  }
  // Hands out a copy made under the lock, so a test can walk through it while the hot-plug thread
  // may still add notices.
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> lock(lock_);
    return notices_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Notice> notices_;
};

class HotplugTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the handlers are gone while bus and recorder still
  // exist. Tests that have already unregistered rely on a repeated call being harmless.
  void TearDown() override { UnregisterHotplugCallback(); }

  PacedUsbBackend bus;
  // Declared after bus, so it is destroyed first and the fake bus outlives its use as the backend.
  ScopedUsbBackend scope{bus};
  Recorder recorder;
  std::shared_ptr<FakeUsbDevice> counter = FakeUsbDevice::Cdc(kColdfireCdcIds, "1234");
};

TEST_F(HotplugTest, ArrivalsAndDeparturesReachTheHandlersOnTheHotplugThread) {
  ASSERT_TRUE(RegisterHotplugCallback(recorder.Handler(true), recorder.Handler(false)));
  EXPECT_EQ(bus.HotplugRegistrations(), 1);

  bus.Plug(counter);
  bus.Unplug(counter);
  ASSERT_TRUE(recorder.WaitCount(2));
  auto n = recorder.Notices();
  EXPECT_TRUE(n[0].Arrived);
  EXPECT_EQ(n[0].VendorId, kColdfireCdcIds.VendorId);
  EXPECT_EQ(n[0].ProductId, kColdfireCdcIds.ProductId);
  EXPECT_FALSE(n[1].Arrived);
  EXPECT_NE(n[0].Thread, std::this_thread::get_id());
  EXPECT_EQ(n[0].Thread, n[1].Thread);
}

TEST_F(HotplugTest, EventsPumpedByAnotherThreadStillRunTheHandlersOnTheHotplugThread) {
  ASSERT_TRUE(RegisterHotplugCallback(recorder.Handler(true), recorder.Handler(false)));
  bus.Plug(counter);
  bus.Unplug(counter);
  bus.Plug(counter);
  // Whoever pumps the context (here the test, as a HID thread would), the
  // libusb callback only queues.
  bus.FakeUsbBackend::HandleEventsTimeout(0);
  ASSERT_TRUE(recorder.WaitCount(3));
  for (const auto& n : recorder.Notices()) EXPECT_NE(n.Thread, std::this_thread::get_id());
}

TEST_F(HotplugTest, AfterUnregisteringNoHandlerRunsAndTheThreadIsGone) {
  ASSERT_TRUE(RegisterHotplugCallback(recorder.Handler(true), recorder.Handler(false)));
  UnregisterHotplugCallback();
  EXPECT_EQ(bus.HotplugRegistrations(), 0);
  bus.Plug(counter);
  // The qualified call skips the pause in PacedUsbBackend and pumps on the test's own thread,
  // which would deliver a leftover event at once.
  bus.FakeUsbBackend::HandleEventsTimeout(0);
  EXPECT_TRUE(recorder.Notices().empty());
  UnregisterHotplugCallback();  // a second call does nothing
}

TEST_F(HotplugTest, WithoutHotplugSupportOrWhenRegistrationFailsThereIsNoThread) {
  // Two ways to fail: first the bus offers no hot-plug at all, then it offers it but the
  // registration returns an error. Both must give false and leave no registration behind.
  bus.Hotplug = false;
  EXPECT_FALSE(RegisterHotplugCallback(recorder.Handler(true), recorder.Handler(false)));
  EXPECT_EQ(bus.HotplugRegistrations(), 0);

  bus.Hotplug = true;
  bus.RegisterResult = kUsbErrorNotSupported;
  EXPECT_FALSE(RegisterHotplugCallback(recorder.Handler(true), recorder.Handler(false)));
  EXPECT_EQ(bus.HotplugRegistrations(), 0);
}

TEST_F(HotplugTest, AFailingHandlerDoesNotStopLaterNotices) {
  bool thrown = false;
  ASSERT_TRUE(RegisterHotplugCallback(
      [&](uint16_t, uint16_t) {
        if (!thrown) {
          thrown = true;
          throw std::runtime_error("window gone");
        }
      },
      recorder.Handler(false)));
  bus.Plug(counter);
  bus.Unplug(counter);
  // The arrival handler throws before anything is recorded, so the departure is the only notice to
  // wait for. It comes later on the same thread, so thrown has been written by the time this wait
  // succeeds.
  ASSERT_TRUE(recorder.WaitCount(1));
  EXPECT_TRUE(thrown);
}

TEST_F(HotplugTest, ASecondRegistrationReplacesTheFirst) {
  // This recorder dies at the end of the test body, before TearDown unregisters. That works only
  // because the second registration has dropped its handlers by then.
  Recorder first;
  ASSERT_TRUE(RegisterHotplugCallback(first.Handler(true), first.Handler(false)));
  ASSERT_TRUE(RegisterHotplugCallback(recorder.Handler(true), recorder.Handler(false)));
  EXPECT_EQ(bus.HotplugRegistrations(), 1);
  bus.Plug(counter);
  ASSERT_TRUE(recorder.WaitCount(1));
  EXPECT_TRUE(first.Notices().empty());
}

TEST_F(HotplugTest, AHandlerMayUnregisterWithoutDeadlock) {
  ASSERT_TRUE(RegisterHotplugCallback(
      [&](uint16_t vid, uint16_t pid) {
        // Called on the hot-plug thread itself, which cannot join itself. The notice is recorded
        // only after this call, so a successful WaitCount(1) proves that it returned.
        UnregisterHotplugCallback();
        recorder.Handler(true)(vid, pid);
      },
      nullptr));
  bus.Plug(counter);
  ASSERT_TRUE(recorder.WaitCount(1));
  EXPECT_EQ(bus.HotplugRegistrations(), 0);
  UnregisterHotplugCallback();  // joins the retired thread
}

}  // namespace
}  // namespace zrv
