// Hot-plug through libusb: umockdev's "add" and "remove" uevents reach the
// handlers registered with the program's hot-plug service.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "transport_local/Tavro_LocalDevice.h"
#include "usb_emulated/EmulatedTestSupport.h"

namespace zrv::emulated {
namespace {

// Records hot-plug callbacks as they come and checks that plugging in an emulated counter, then
// pulling it, yields an arrival followed by a departure. The handlers append to a mutex-guarded
// list, which the test polls through copies.
struct Notice {
  uint16_t VendorId;
  uint16_t ProductId;
  bool Arrived;
};

class Hotplug : public EmulatedFixture {
 protected:
  // Runs before the members and the base are destroyed, so the handlers, which hold this, are
  // unregistered while the list and its mutex still exist.
  ~Hotplug() override { UnregisterHotplugCallback(); }
  THotplugHandler Handler(bool arrived) {
    return [this, arrived](uint16_t vid, uint16_t pid) {
      std::lock_guard<std::mutex> lock(lock_);
      notices_.push_back({vid, pid, arrived});
    };
  }
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> lock(lock_);
    return notices_;
  }

  std::mutex lock_;
  std::vector<Notice> notices_;
};

TEST_F(Hotplug, ArrivalAndDepartureReachTheRegisteredHandlers) {
  ASSERT_TRUE(GetUsbBackend().HasHotplug());
  ASSERT_TRUE(RegisterHotplugCallback(Handler(true), Handler(false)));
  auto counter = std::make_shared<EmulatedHidCounter>("0042");
  bus.Plug(counter, true);
  // Waiting here before the unplug puts the arrival at index 0; the second wait ensures that n[1]
  // exists.
  ASSERT_TRUE(Eventually([&] { return Notices().size() >= 1; }));
  bus.Unplug(counter);
  ASSERT_TRUE(Eventually([&] { return Notices().size() >= 2; }));
  const auto n = Notices();
  EXPECT_TRUE(n[0].Arrived);
  EXPECT_EQ(n[0].VendorId, kHidCounterIds.VendorId);
  EXPECT_EQ(n[0].ProductId, kHidCounterIds.ProductId);
  EXPECT_FALSE(n[1].Arrived);
  EXPECT_EQ(n[1].ProductId, kHidCounterIds.ProductId);
}

}  // namespace
}  // namespace zrv::emulated
