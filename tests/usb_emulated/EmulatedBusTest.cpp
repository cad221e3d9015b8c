// The libusb backend itself on emulated counters: listing, opening by serial
// number, string descriptors, claims, and bulk transfers both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "device/LogCapture.h"
#include "fakes/umock/EmulatedCounters.h"
#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/UsbBackend.h"

namespace zrv {
namespace {

class EmulatedBus : public ::testing::Test {
 protected:
  ~EmulatedBus() override { ReleaseUsbContext(); }

  EmulatedUsbBus bus;
  LogCapture log;
};

TEST_F(EmulatedBus, ListsTheCountersWithTheirDescriptors) {
  auto cf = std::make_shared<EmulatedColdfireCounter>("0001_Lab");
  auto hid = std::make_shared<EmulatedHidCounter>("0042");
  bus.Plug(cf, false);
  bus.Plug(hid, false);
  UsbDeviceList devices;
  ASSERT_EQ(GetUsbBackend().ListDevices(devices), kUsbSuccess);
  ASSERT_EQ(devices.size(), 2u);
  std::vector<std::string> serials;
  for (auto& d : devices) {
    std::unique_ptr<UsbConnection> c;
    ASSERT_EQ(d->Open(c), kUsbSuccess);
    std::string serial;
    ASSERT_EQ(c->GetStringAscii(d->Descriptor().iSerialNumber, serial), kUsbSuccess);
    serials.push_back(serial);
    std::string none;
    EXPECT_EQ(c->GetStringAscii(9, none), kUsbErrorPipe);  // an index the counter does not have
  }
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<std::string>{"0001_Lab", "0042"}));
}

TEST_F(EmulatedBus, CdcWrapperOpensTheCounterWithItsSerialNumberAndMovesBytes) {
  auto other = std::make_shared<EmulatedColdfireCounter>("0002_Other");
  auto cf = std::make_shared<EmulatedColdfireCounter>("0001_Lab");
  bus.Plug(other, false);
  bus.Plug(cf, false);
  {
    TTavro_LibUsbDeviceCDC cdc(log.Id(), kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001_Lab");
    EXPECT_EQ(cf->Calls(), std::vector<std::string>{"claim 1"});
    EXPECT_TRUE(other->Calls().empty());

    const std::string login("\x01\xBE", 2);
    int written = 0;
    ASSERT_TRUE(cdc.Write(reinterpret_cast<const uint8_t*>(login.data()), 2, written));
    EXPECT_EQ(written, 2);
    EXPECT_EQ(cf->Users(), std::set<int>{1});

    cf->Send(1, EmulatedColdfireCounter::Frame(CounterSeconds(1)));
    uint8_t buf[64];
    int got = 0;
    // The read's time-out is a few ms: a read may end before the counter's
    // packet came, as on hardware; the packet waits for the next one.
    for (int i = 0; i < 1000 && got == 0; ++i) ASSERT_TRUE(cdc.Read(buf, 64, got));
    EXPECT_EQ(got, 64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), std::string(4, '\xBF'));
    // A silent counter: the read times out with nothing, which is no error.
    ASSERT_TRUE(cdc.Read(buf, 64, got));
    ASSERT_TRUE(cdc.Read(buf, 64, got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(cdc.LastError(), kUsbErrorTimeout);
  }
  // Closed: the wrapper resets the counter (libusb gives the claim up first).
  EXPECT_EQ(cf->Calls(), (std::vector<std::string>{"claim 1", "release 1", "reset", "claim 1", "release 1"}));
}

}  // namespace
}  // namespace zrv
