/*
 * Checks how a USB device object names itself, opens a counter, shares it with other sources and
 * closes it, by comparing texts, error codes, command bytes and elapsed fake time. The fixture
 * replaces the clock, the bus and the CDC threads while a test runs, and its helpers build a
 * device, open it and read back what was queued for the counter. In tool mode the thread is
 * created suspended, so there the bytes are also looked up on the counter itself. All devices
 * share one global thread list, which must be empty again when a test ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeUsbBackend.h"
#include "fakes/FakeUsbThread.h"
#include "foundation/Clock.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThreadList.h"

namespace zrv {
namespace {

constexpr int32_t kLog = -1;

// Takes numbers so that zero bytes and values above 0x7F can be written down directly. The first
// one is the length of the rest: {0x04, 0x85, 0x45, 0x69, 0x05} has four bytes after it.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// The product text is not just decoration: for the HID counter ids it decides whether the device
// counts as a bootloader.
TTavro_UsbInfo Info(TUsbIdPair ids, const std::string& serial, TTavro_ConnectionType type = Tavro_CDC,
                    const std::string& product = "Tavro CDC") {
  TTavro_UsbInfo info;
  info.ConnectionType = type;
  info.VendorId = ids.VendorId;
  info.ProductId = ids.ProductId;
  info.SerialNumber = serial;
  info.Product = product;
  info.Manufacturer = "Tavro";
  return info;
}

// Devices over a scripted bus, with scripted CDC threads and a clock that
// moves only when the code under test waits.
class UsbDeviceTest : public testing::Test {
 protected:
  // The devices of a test are locals and already destroyed here, so an entry left in the list
  // means that a close did not let its thread go.
  void TearDown() override { EXPECT_TRUE(UsbThreadList().Empty()); }

  // User 255 stands for no user number, and the login then goes out without one. With onBus false
  // the device describes a counter that is missing or was plugged by an earlier call.
  std::unique_ptr<TTavro_UsbDevice> Device(TUsbIdPair ids, const std::string& serial, uint8_t user = 255,
                                           bool onBus = true) {
    // Adds another entry at each call, even for the same ids and serial number. Two Opened calls
    // for one ESP counter still share a thread.
    if (onBus) counters.push_back(bus.Add(FakeUsbDevice::Cdc(ids, serial)));
    auto d = std::make_unique<TTavro_UsbDevice>(kLog, 1, nullptr, false, Info(ids, serial));
    d->SetUserID(user);
    return d;
  }

  std::unique_ptr<TTavro_UsbDevice> Opened(TUsbIdPair ids, const std::string& serial, uint8_t user = 255) {
    auto d = Device(ids, serial, user);
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value. After a failure the test goes on with a closed device.
    EXPECT_TRUE(d->OpenPort(error)) << error;
    return d;
  }

  // Every command queued for the counter so far, as written (length byte first).
  static std::vector<std::string> Commands(const std::shared_ptr<FakeUsbThread>& t) {
    std::vector<std::string> v;
    for (const auto& [entry, target] : t->AllCommands()) v.push_back(entry);
    return v;
  }

  int64_t ElapsedMs() const { return GetClock().MonotonicMs() - startMs; }

  // Each scope is declared after the object it installs, so it is taken down first when the
  // fixture is destroyed.
  ManualClock clock;
  ScopedClock clockScope{clock};
  FakeUsbBackend bus;
  ScopedUsbBackend busScope{bus};
  ScopedFakeUsbThreads threads;
  std::vector<std::shared_ptr<FakeUsbDevice>> counters;
  const int64_t startMs = GetClock().MonotonicMs();
};

// ---- identity ----

TEST_F(UsbDeviceTest, PeerTypeFromTheIds) {
  // Nothing is plugged in: the type, sharing and read time-out are already settled by the ids at
  // construction.
  auto esp = Device(kEspCdcIds, "E1", 255, false);
  EXPECT_EQ(esp->GetPeerType(), TTavro_PeerType::ESP);
  EXPECT_TRUE(esp->GetMultiUSB());
  EXPECT_EQ(esp->GetReadTimeoutMs(), 100u);
  auto espressif = Device(kEspressifCdcIds, "E2", 255, false);
  EXPECT_EQ(espressif->GetPeerType(), TTavro_PeerType::ESP);
  auto coldfire = Device(kColdfireCdcIds, "C1", 255, false);
  EXPECT_EQ(coldfire->GetPeerType(), TTavro_PeerType::Coldfire);
  EXPECT_FALSE(coldfire->GetMultiUSB());
  EXPECT_EQ(coldfire->GetReadTimeoutMs(), 200u);
}

struct NameCase {
  std::string Serial;
  std::string Path;
  std::string PortName;
  std::string Friendly;
  // The serial part read as a hexadecimal number, or -1 where that is not possible.
  int32_t Value;
};

TEST_F(UsbDeviceTest, NamesAndSerialNumberValue) {
  // The text before the underscore is the number and the text after it the friendly name, which
  // then serves as port name: "0001_Lab A" gives 1 and "Lab A". "1A2B" gives 6699. A leading
  // underscore splits nothing, and "V1.0" is no number though its friendly name still counts.
  // Without a serial number the last part of the path is used.
  const NameCase cases[] = {
      {"0001_Lab A", "", "Lab A", "Lab A", 1},
      {"1A2B", "", "USB: 1A2B", "", 0x1A2B},
      {"_1A2B", "", "USB: _1A2B", "", -1},
      {"V1.0_bench", "", "bench", "bench", -1},
      {"QMJ2-0007", "", "USB: QMJ2-0007", "", -1},
      {"123456789", "", "USB: 123456789", "", -1},  // more than a 32-bit word
      {"12G4", "", "USB: 12G4", "", -1},
      {"", "\\\\.\\USBCDC3", "USB: USBCDC3", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Serial);
    TTavro_UsbInfo info = Info(kColdfireCdcIds, c.Serial);
    info.Path = c.Path;
    TTavro_UsbDevice d(kLog, 1, nullptr, false, info);
    EXPECT_EQ(d.GetPortName(), c.PortName);
    EXPECT_EQ(d.GetFriendly(), c.Friendly);
    EXPECT_EQ(d.GetSerialNumberValue(), c.Value);
    EXPECT_EQ(d.HasSerialNumber(), !c.Serial.empty());
  }
}

TEST_F(UsbDeviceTest, BootloaderNamesItsProduct) {
  TTavro_UsbDevice boot(kLog, 1, nullptr, false, Info(kHidBootloaderIds, "0007", Tavro_HID, "Loader"));
  EXPECT_TRUE(boot.IsBootloader());
  EXPECT_EQ(boot.GetPortName(), "USB: 0007 (Loader)");
  // The same ids as the plain counter further down; only the product text makes this one a
  // bootloader.
  TTavro_UsbDevice counterBoot(kLog, 1, nullptr, false,
                               Info(kHidCounterIds, "0007", Tavro_HID, "Tavro Bootloader"));
  EXPECT_TRUE(counterBoot.IsBootloader());
  TTavro_UsbDevice counter(kLog, 1, nullptr, false, Info(kHidCounterIds, "0007", Tavro_HID, "Tavro HID"));
  EXPECT_FALSE(counter.IsBootloader());
  // Ids and serial number are equal, but the bootloader carries its product in the port name, and
  // devices are compared by port name.
  EXPECT_FALSE(counter.IsSameDevice(&counterBoot));
}

TEST_F(UsbDeviceTest, TextForms) {
  auto plain = Device(kColdfireCdcIds, "0001", 255, false);
  // A device without a friendly name is described by its ids and serial number; one with a
  // friendly name gets the short form below.
  EXPECT_EQ(plain->ToString(),
            "Tavro_CDC: User/CF=255/255, VID=16D0, PID=0E11, Serialnumber=0001, Path=, PeerType=Coldfire, "
            "DevicePath=");
  auto named = Opened(kColdfireCdcIds, "0002_Lab", 2);
  EXPECT_EQ(named->ToString(), "Tavro_CDC: User/CF=2/255, Friendly=Lab, DevicePath=, PortIsOpened");
  EXPECT_EQ(named->UserText(), "Lab: User/CF=2/255, MultiUSB=False, TooManyUsers=False");
  EXPECT_EQ(LoginStateToStr(0), "waitBufferCleared");
  EXPECT_EQ(LoginStateToStr(1), "waitVersion");
  EXPECT_EQ(LoginStateToStr(2), "registered");
  // A state outside the three known ones is printed with its number instead of failing.
  EXPECT_EQ(LoginStateToStr(7), "unknown 7");
}

TEST_F(UsbDeviceTest, SameDeviceByPortName) {
  auto a = Device(kColdfireCdcIds, "0001_X", 1, false);
  auto b = Device(kEspCdcIds, "0009_X", 2, false);  // another serial, same friendly name
  auto c = Device(kColdfireCdcIds, "0001_Y", 1, false);
  EXPECT_TRUE(a->IsSameDevice(a.get()));
  EXPECT_TRUE(a->IsSameDevice(b.get()));
  // The same ids, serial number and user don't help here: the friendly names differ, and so do the
  // port names.
  EXPECT_FALSE(a->IsSameDevice(c.get()));
  EXPECT_FALSE(a->IsSameDevice(nullptr));
}

TEST_F(UsbDeviceTest, CreateFromAnEnumeratedDevice) {
  TTavro_UsbDevice found(kLog, -1, nullptr, false, Info(kEspCdcIds, "0003_Bench"));
  // The new object takes its source id from the call, not the -1 of the enumerated one, and its
  // identity from the device found.
  auto d = TTavro_UsbDevice::CreateFromDevice(kLog, 4, nullptr, false, found);
  EXPECT_EQ(d->GetSourceId(), 4);
  EXPECT_EQ(d->GetPortName(), "Bench");
  EXPECT_EQ(d->GetPeerType(), TTavro_PeerType::ESP);
  EXPECT_TRUE(d->IsSameDevice(&found));
}

// ---- opening ----

struct OpenCase {
  TUsbIdPair Ids;
  uint8_t User;
  bool Tool;
  // The full list in order, so a command too many fails the test just as a missing one does.
  std::vector<std::string> Commands;
};

TEST_F(UsbDeviceTest, FirstCommandsOfAnOpen) {
  const std::string hardFeature = B({0x04, 0x85, 0x45, 0x69, 0x05});
  // A login carries the user number less one, so user 3 sends 0x02, and with 255 the byte is left
  // out and the length drops to 1. Tool mode replaces the login on a Coldfire, but follows it on
  // an ESP. Only the ESP outside tool mode is asked for its hard feature.
  const OpenCase cases[] = {
      {kColdfireCdcIds, 255, false, {B({0x01, 0xBE})}},
      {kColdfireCdcIds, 3, false, {B({0x02, 0xBE, 0x02})}},
      {kColdfireCdcIds, 3, true, {B({0x02, 0x85, 0x10})}},
      {kEspCdcIds, 1, false, {B({0x02, 0xBE, 0x00}), hardFeature}},
      {kEspCdcIds, 255, true, {B({0x01, 0xBE}), B({0x02, 0x85, 0x10})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Ids.ProductId << " user " << int(c.User) << " tool "
                                    << c.Tool);
    auto d = Device(c.Ids, "0001", c.User);
    d->SetContextTool(c.Tool);
    // Filled beforehand to show that a successful open clears the text.
    std::string error = "stale";
    ASSERT_TRUE(d->OpenPort(error));
    EXPECT_EQ(error, "");
    auto t = threads.Last();
    EXPECT_EQ(t->CreatedSuspended, c.Tool);
    EXPECT_EQ(Commands(t), c.Commands);
    EXPECT_TRUE(d->GetDirectCommands());
    EXPECT_EQ(d->GetLoginState(), c.Tool ? TavroLogin::registered : TavroLogin::waitBufferCleared);
    if (c.Tool) {
      // A suspended thread: the commands went out on the caller's thread.
      EXPECT_EQ(counters.back()->BulkOut(), c.Commands);
    }
    // Only an ESP opened outside tool mode is left waiting for the answer to its login.
    EXPECT_EQ(d->GetCmdResponse(), c.Ids.ProductId == kEspCdcIds.ProductId && !c.Tool
                                       ? TTavro_CommandKind::Login
                                       : TTavro_CommandKind::none);
    // Closes the device while its counter is still on the bus; the next row plugs a new one with
    // the same serial number.
    d.reset();
    bus.Unplug(counters.back());
  }
}

// The service thread may deliver the login answer before the login write
// returns: the answer must still end the wait for it.
TEST_F(UsbDeviceTest, EspLoginAnsweredBeforeTheWriteReturnsEndsTheWait) {
  // The hook runs while the command is being queued, so the answer arrives before OpenPort
  // returns. The device must therefore note that it waits for Login before it writes; done
  // afterwards, it would overwrite the answer and wait on.
  threads.OnCommand = [](const std::string& entry, TTavro_UsbDevice* target) {
    if (target && entry == B({0x02, 0xBE, 0x00}) && target->GetCmdResponse() == TTavro_CommandKind::Login)
      target->SetCmdResponse(TTavro_CommandKind::none);
  };
  auto d = Device(kEspCdcIds, "0001", 1);
  std::string error;
  ASSERT_TRUE(d->OpenPort(error)) << error;
  EXPECT_EQ(d->GetCmdResponse(), TTavro_CommandKind::none);
  // Taken off so that the stop sent when the device closes no longer runs through it.
  threads.OnCommand = nullptr;
}

TEST_F(UsbDeviceTest, EspWithKnownHardFeatureDoesNotAskAgain) {
  auto d = Device(kEspCdcIds, "0001", 1);
  // With a value already known the open sends the login alone, without the question that the ESP
  // row of the table above expects second.
  d->SetHardFeature32(0x00012345);
  std::string error;
  ASSERT_TRUE(d->OpenPort(error));
  EXPECT_EQ(Commands(threads.Last()), std::vector<std::string>{B({0x02, 0xBE, 0x00})});
}

TEST_F(UsbDeviceTest, FirstVersionCommandOfAnEspIsSwallowedOnce) {
  auto d = Opened(kEspCdcIds, "0001", 1);
  auto t = threads.Last();
  const size_t before = t->AllCommands().size();
  // Reports success although nothing is queued, so the caller can't tell that the command was held
  // back. The second one goes out with its length byte in front.
  EXPECT_TRUE(d->DeviceWrite(B({0x01})));
  EXPECT_EQ(t->AllCommands().size(), before);
  EXPECT_TRUE(d->DeviceWrite(B({0x01})));
  EXPECT_EQ(Commands(t).back(), B({0x01, 0x01}));
}

TEST_F(UsbDeviceTest, OpenOfACounterThatIsNotThere) {
  auto d = Device(kColdfireCdcIds, "0001", 255, false);
  std::string error;
  EXPECT_FALSE(d->OpenPort(error));
  EXPECT_EQ(error, "Error open Tavro device \"USB: 0001\": USB device is already in use");
  // The text is the same as for a refused second source; the code tells them apart, as that case
  // gives Tavro_TooManyUser.
  EXPECT_EQ(d->GetErrorCode(), Tavro_System_Err);
  EXPECT_FALSE(d->GetPortOpened());
}

TEST_F(UsbDeviceTest, FirstCommandThatCannotBeWrittenLetsTheCounterGo) {
  auto d = Device(kColdfireCdcIds, "0001");
  // Tool mode makes the first command go out on the caller's thread, so a failed write shows up in
  // OpenPort itself. One failure is queued, which leaves the second open to succeed.
  d->SetContextTool(true);
  counters.back()->QueueBulkOutResult(kUsbErrorIo);
  std::string error;
  EXPECT_FALSE(d->OpenPort(error));
  EXPECT_EQ(error, "Can not write to device");
  EXPECT_TRUE(UsbThreadList().Empty());
  // The counter is free for the next open.
  EXPECT_TRUE(d->OpenPort(error)) << error;
}

TEST_F(UsbDeviceTest, TwoSourcesShareOneEspCounter) {
  auto first = Opened(kEspCdcIds, "0001_Bench", 1);
  auto second = Opened(kEspCdcIds, "0001_Bench", 2);
  ASSERT_EQ(threads.Created().size(), 1u);
  auto t = threads.Last();
  EXPECT_EQ(t->Users(), 2);
  EXPECT_EQ(second->GetOwner(), first.get());
  EXPECT_TRUE(second->GetMultiUSB());
  // A user's commands go to the shared thread, marked with that user.
  ASSERT_TRUE(second->DeviceWrite(B({0x21})));
  EXPECT_EQ(t->AllCommands().back().second, second.get());

  // The owner leaves first. The thread must live on for the other user, and its ownership passes
  // to that device; only the last close ends it.
  first->ClosePort();
  EXPECT_EQ(t->Users(), 1);
  EXPECT_FALSE(t->Terminated());
  EXPECT_EQ(t->Owner(), second.get());
  EXPECT_EQ(UsbThreadList().Count(), 1u);
  second->ClosePort();
  EXPECT_TRUE(t->Terminated());
  EXPECT_TRUE(UsbThreadList().Empty());
}

TEST_F(UsbDeviceTest, SecondSourceOnAColdfireCounterIsRefused) {
  auto first = Opened(kColdfireCdcIds, "0001", 1);
  auto second = Device(kColdfireCdcIds, "0001", 2, false);
  std::string error;
  EXPECT_FALSE(second->OpenPort(error));
  // A Coldfire counter can't be shared, so the refusal comes without a second thread being
  // created.
  EXPECT_EQ(second->GetErrorCode(), Tavro_TooManyUser);
  EXPECT_EQ(error, "Error open Tavro device \"USB: 0001\": USB device is already in use");
  EXPECT_EQ(threads.Created().size(), 1u);
}

TEST_F(UsbDeviceTest, ToolModeWantsTheBusToItself) {
  auto other = Opened(kColdfireCdcIds, "0001", 1);
  // Another counter with other ids and another serial number: any open connection blocks tool
  // mode, not just one to the same counter.
  auto tool = Device(kEspCdcIds, "0002", 1);
  tool->SetContextTool(true);
  std::string error;
  EXPECT_FALSE(tool->OpenPort(error));
  EXPECT_EQ(error, "No other USB connection allowed");
  EXPECT_EQ(tool->GetErrorCode(), Tavro_DLL_internalError);
}

TEST_F(UsbDeviceTest, SharedCommandDelayIsTheOwners) {
  auto first = Opened(kEspCdcIds, "0001", 1);
  auto second = Opened(kEspCdcIds, "0001", 2);
  // Set through the second device and read through the first, as both use one value. It counts
  // down with the clock: after 200 of 500 ms, 300 are left.
  second->SetDelayNextCmdMs(500);
  EXPECT_EQ(first->GetDelayNextCmdMs(), 500);
  clock.AdvanceMs(200);
  EXPECT_EQ(second->GetDelayNextCmdMs(), 300);
}

TEST_F(UsbDeviceTest, ReadTimeoutReachesTheWrapper) {
  auto d = Opened(kColdfireCdcIds, "0001");
  d->SetReadTimeoutMs(250);
  // Starts at 0 so that the check also fails if the callback is never run.
  uint32_t constant = 0;
  threads.Last()->WithCdcDevice([&](TTavro_LibUsbDeviceCDC& w) { constant = w.ReadTimeoutConstant; });
  EXPECT_EQ(constant, 250u);
}

TEST_F(UsbDeviceTest, SimulatedDataLossOnlyForEsp) {
  auto esp = Opened(kEspCdcIds, "0001", 1);
  EXPECT_EQ(esp->SimulateDataLoss(), Tavro_No_Err);
  // Looked up before the Coldfire device is opened, because Last() would then return that device's
  // thread.
  EXPECT_EQ(threads.Last()->DataLossCalls(), 1);
  auto coldfire = Opened(kColdfireCdcIds, "0002", 1);
  EXPECT_EQ(coldfire->SimulateDataLoss(), Tavro_DLL_internalError);
}

// ---- closing ----

TEST_F(UsbDeviceTest, CloseSendsTheStopAndEndsTheThread) {
  auto d = Opened(kColdfireCdcIds, "0001");
  auto t = threads.Last();
  EXPECT_TRUE(d->ClosePort());
  // The stop has to be the last command, queued while the thread can still send it.
  EXPECT_EQ(Commands(t).back(), B({0x02, 0x85, 0x60}));
  EXPECT_TRUE(t->Terminated());
  EXPECT_FALSE(d->GetPortOpened());
  // Ending the thread on request is no failure.
  EXPECT_EQ(d->GetErrorCode(), Tavro_No_Err);
  EXPECT_TRUE(d->ClosePort());  // closing twice is harmless
}

TEST_F(UsbDeviceTest, ToolModeCloseStopsTheToolFirst) {
  auto d = Device(kColdfireCdcIds, "0001");
  d->SetContextTool(true);
  std::string error;
  ASSERT_TRUE(d->OpenPort(error));
  d->ClosePort();
  // Read from the counter, not from the queue, because in tool mode the commands are written
  // directly. At least three are needed: the one of the open, then the two compared here, the
  // tool's own stop before the general one.
  const auto out = counters.back()->BulkOut();
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(out.end() - 2, out.end()),
            (std::vector<std::string>{B({0x02, 0x85, 0x11}), B({0x02, 0x85, 0x60})}));
}

TEST_F(UsbDeviceTest, CloseWaitsBoundedForAThreadThatDoesNotEnd) {
  // For the Coldfire 250 div 100 is 2, which makes 2 x 2 + 1 = 5 rounds of 100 ms and 510 ms in
  // all. For the ESP the factor of five gives 2 x 5 x 2 + 1 = 21 rounds and 2110 ms.
  const std::pair<TUsbIdPair, int64_t> cases[] = {
      {kColdfireCdcIds, 10 + 5 * 100},  // 250 ms read time-out: (250 div 100) x 2 + 1 rounds
      {kEspCdcIds, 10 + 21 * 100},      // an ESP waits five times as long
  };
  for (const auto& [ids, expectedMs] : cases) {
    auto d = Opened(ids, "0001", 1);
    // Both get the same value, as their defaults of 200 and 100 ms would give other numbers of
    // rounds.
    d->SetReadTimeoutMs(250);
    auto t = threads.Last();
    // The scripted thread ignores the close, so the wait runs to its limit.
    t->EndOnClose = false;
    const int64_t before = GetClock().MonotonicMs();
    d->ClosePort();
    if (ids.ProductId == kEspCdcIds.ProductId) {
      // MultiUSB: the wait for the stop to go out comes first.
      EXPECT_EQ(GetClock().MonotonicMs() - before, expectedMs + 21 * 100);
    } else {
      EXPECT_EQ(GetClock().MonotonicMs() - before, expectedMs);
    }
    // Giving up the wait must not leave the thread registered, or the counter would count as in
    // use at the next open.
    EXPECT_TRUE(t->Terminated());
    EXPECT_TRUE(UsbThreadList().Empty());
  }
}

TEST_F(UsbDeviceTest, DestroyingAnOpenDeviceClosesIt) {
  auto d = Opened(kColdfireCdcIds, "0001");
  // This reference keeps the thread object alive after the device is gone, so its state can still
  // be read.
  auto t = threads.Last();
  d.reset();
  EXPECT_TRUE(t->Terminated());
  EXPECT_FALSE(t->GetUSBOpened());
}

}  // namespace
}  // namespace zrv
