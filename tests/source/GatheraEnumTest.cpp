// Device enumeration of the source API: serial ports under a temporary root,
// USB counters from a scripted enumerator, the closed library's devices from
// the fake library (in a forked child), and the enumerated device list that
// the sources' factory opens names from.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fakes/ydw/FakeTavromControl.h"
#include "source/GatheraTestSupport.h"
#include "transport_net/YDW_Library.h"

namespace zrv::gathera_test {
namespace {

using gathera_detail::State;

// Checks device enumeration against a set of devices that each test lays out itself: serial ports
// are files under a temporary root that SetSerialPortRoot points the enumeration to, USB counters
// are added to UsbBus. Enumerate requests a combination of kinds, checks the bits of the failed
// ones and hands back the comma-separated list, while FindEnumeratedDevice shows which object
// stands behind a name. Tests read the error text right after the enumeration it belongs to, as
// the next one to the buffer starts with no errors.
class GatheraEnumTest : public GatheraFixture {
 protected:
  void SetUp() override {
    GatheraFixture::SetUp();
    // The folder must exist before AddPort is called: an ofstream creates no missing folders, and
    // its failure would go unnoticed there.
    std::filesystem::create_directories(root.Path() + "/dev");
    SetSerialPortRoot(root.Path());
  }
  void TearDown() override {
    // Drops a factory that a test has registered. The one in the port opening test captures that
    // test's locals by reference, and they are gone by now.
    SourceDeviceRegistry().Register(TSourceDeviceKind::Serial, {});
    GatheraFixture::TearDown();
  }
  std::string Port(const std::string& name) const { return root.Path() + "/dev/" + name; }
  void AddPort(const std::string& name) { std::ofstream(Port(name)).put('x'); }
  // A by-path link to dev/<name>.
  void AddLinkedPort(const std::string& link, const std::string& name) {
    std::filesystem::create_directories(root.Path() + "/dev/serial/by-path");
    // The target is relative to the link's own folder, so ../../ leads from dev/serial/by-path
    // back to dev. create_symlink does not need the target to exist.
    std::filesystem::create_symlink("../../" + name, root.Path() + "/dev/serial/by-path/" + link);
  }
  std::string Enumerate(uint8_t kinds, uint8_t expectedFailed = 0) {
    std::string list;
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. int{} makes
    // the kinds print as a number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(Multi_EnumerateDevicesToBuffer(&list, kinds), expectedFailed) << int{kinds};
    return list;
  }

  TempDir root;
};

TEST_F(GatheraEnumTest, CanDevicesAreNeverSupported) {
  AddPort("ttyS0");
  EXPECT_EQ(Enumerate(kEnumCan, kEnumCan), "");
  EXPECT_EQ(Multi_GetEnumerateError(), "CAN devices not supported");
  // Each enumeration to the buffer starts with no errors.
  EXPECT_EQ(Enumerate(kEnumSerial), Port("ttyS0"));
  EXPECT_EQ(Multi_GetEnumerateError(), "");
}

TEST_F(GatheraEnumTest, KindsDecideWhatIsListedNotWhatIsEnumerated) {
  AddPort("ttyS0");
  AddPort("ttyS1");
  // The HID counter is added last and still listed first, so the order does not follow the bus.
  // The serial 1A2B_Lab is listed as Lab, without the USB: prefix of the other two.
  UsbBus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "1001"));
  UsbBus.Add(FakeUsbDevice::Cdc(kEspCdcIds, "1A2B_Lab"));
  UsbBus.Add(FakeUsbDevice::Hid(kHidCounterIds, "0815"));
  const std::string serial = Port("ttyS0") + "," + Port("ttyS1");
  const std::string usb = "USB: 0815,USB: 1001,Lab";  // HID first, then CDC
  EXPECT_EQ(Enumerate(kEnumSerial), serial);
  EXPECT_EQ(Enumerate(kEnumUsb), usb);
  EXPECT_EQ(Enumerate(kEnumSerial | kEnumUsb), serial + "," + usb);

  // Listed or not, every device can be opened by name afterwards.
  Enumerate(kEnumSerial);
  std::string error;
  TTavro_BaseDevice* lab = FindEnumeratedDevice("Lab", error);
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ(lab->GetConnectionType(), Tavro_CDC);
  EXPECT_NE(FindEnumeratedDevice(Port("ttyS1"), error), nullptr);
  EXPECT_EQ(FindEnumeratedDevice("USB: 9999", error), nullptr);
  EXPECT_EQ(error, "Tavro Device USB: 9999 not found");
}

TEST_F(GatheraEnumTest, AUsbErrorIsReportedOnlyWhenUsbIsAskedFor) {
  const std::string denied = "Access to USB device denied. Please check membership in group root";
  AddPort("ttyS0");
  // The first counter refuses to be opened, the second does not: one denied device must not hide
  // the others.
  UsbBus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"))->OpenResult = kUsbErrorAccess;
  UsbBus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0002"));
  EXPECT_EQ(Enumerate(kEnumSerial), Port("ttyS0"));
  EXPECT_EQ(Multi_GetEnumerateError(), "");
  // A kind can fail and still deliver: its bit is set although the list holds the counter that
  // could be opened.
  EXPECT_EQ(Enumerate(kEnumUsb, kEnumUsb), "USB: 0002");
  EXPECT_EQ(Multi_GetEnumerateError(), denied);
  EXPECT_EQ(Enumerate(kEnumUsb | kEnumCan, kEnumUsb | kEnumCan), "USB: 0002");
  EXPECT_EQ(Multi_GetEnumerateError(), denied + "; CAN devices not supported");
}

TEST_F(GatheraEnumTest, AnEmptyUsbListGivesNoEntryAndNoError) {
  EXPECT_EQ(Enumerate(kEnumUsb), "");
  EXPECT_EQ(Enumerate(kEnumSerial | kEnumUsb), "");
  EXPECT_EQ(Multi_GetEnumerateError(), "");
  EXPECT_GE(UsbBus.ListCount(), 2);  // the bus was asked each time
  std::string error;
  // With no device at all the lookup gives a general text; the name is only mentioned when there
  // are other devices to choose from.
  EXPECT_EQ(FindEnumeratedDevice("USB: 1001", error), nullptr);
  EXPECT_EQ(error, "No Tavro Devices found");
}

TEST_F(GatheraEnumTest, AListLongerThan1023CharactersIsCutAndSaysSo) {
  // Each port name has 43 characters, so 40 of them with 39 commas make 1759 even without their
  // folder, well above the limit of 1023.
  const std::string name(40, 'p');
  std::string full;
  for (int i = 0; i < 40; ++i) {
    const std::string port = name + std::to_string(100 + i);
    // Only links are made here, no port files. Link and port numbers rise together from 100 to
    // 139, so sorting by either gives the order in which full is built.
    AddLinkedPort("link" + std::to_string(100 + i), port);
    full += (full.empty() ? "" : ",") + Port(port);
  }
  ASSERT_GT(full.size(), 1023u);
  // The cut may fall in the middle of a name. It shows in the error text alone: the failed kinds
  // hold just the CAN bit.
  const std::string list = Enumerate(kEnumSerial | kEnumCan, kEnumCan);
  EXPECT_EQ(list, full.substr(0, 1023));
  EXPECT_EQ(Multi_GetEnumerateError(), "CAN devices not supported; Buffer too small");
  // Without the buffer the whole list comes back.
  std::string whole;
  EXPECT_EQ(Multi_EnumerateDevices(whole, kEnumSerial), 0);
  EXPECT_EQ(whole, full);
}

TEST_F(GatheraEnumTest, AConnectedDeviceSurvivesReEnumerationAsTheSameObject) {
  AddPort("ttyS0");
  AddPort("ttyS1");
  UsbBus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "1001"));
  std::string error;
  // Nothing enumerated yet: the lookup enumerates first.
  TTavro_BaseDevice* first = FindEnumeratedDevice(Port("ttyS0"), error);
  ASSERT_NE(first, nullptr);
  // No connection is opened in this test; the unread bytes stand for a device in use.
  ASSERT_TRUE(first->ReceiveBuffer().WriteAnsi("unread"));
  TTavro_BaseDevice* counter = FindEnumeratedDevice("USB: 1001", error);
  ASSERT_NE(counter, nullptr);
  ASSERT_TRUE(counter->ReceiveBuffer().WriteAnsi("unread"));
  // Only serial ports are asked for, yet the USB counter must keep its object too. The pointers
  // are compared, as a source may still hold them.
  Enumerate(kEnumSerial);
  EXPECT_EQ(FindEnumeratedDevice(Port("ttyS0"), error), first);
  EXPECT_EQ(FindEnumeratedDevice("USB: 1001", error), counter);
  EXPECT_EQ(State().DeviceList->size(), 3u);

  // Gone from the system with unread bytes: kept aside, no longer listed.
  std::filesystem::remove(Port("ttyS0"));
  EXPECT_EQ(Enumerate(kEnumSerial), Port("ttyS1"));
  EXPECT_EQ(FindEnumeratedDevice(Port("ttyS0"), error), nullptr);
  ASSERT_EQ(State().VanishedDevices.size(), 1u);
  EXPECT_EQ(State().VanishedDevices[0].get(), first);

  // A source that takes it out frees it itself.
  RemoveVanishedDevice(first);
  EXPECT_TRUE(State().VanishedDevices.empty());
  // The vanished list owned the object until RemoveVanishedDevice gave it up without freeing it;
  // otherwise this would be a second delete.
  delete first;
}

TEST_F(GatheraEnumTest, AnEnumeratedPortOpensThroughItsNameWithTheBaudOfTheString) {
  AddPort("ttyS0");
  const TTavro_BaseDevice* entry = nullptr;
  uint32_t baud = 0;
  // Keeps what the open hands to the factory, so that the test can compare the entry and the baud
  // afterwards.
  SourceDeviceRegistry().Register(TSourceDeviceKind::Serial, [&](const TSourceDeviceParams& p) {
    entry = p.Entry;
    baud = p.Baud;
    TSourceDeviceResult result;
    result.Device = std::make_unique<LineDevice>(Tavro_Simul, p, Alive);  // answers the user check at once
    return result;
  });
  const int32_t id = Multi_CreateSource();
  // The part after the last colon is the baud; the entry is looked up by the bare port name.
  std::string buffer = Port("ttyS0") + ":9600";
  ASSERT_EQ(Multi_OpenConnection(id, buffer, true), mrOk) << buffer;
  std::string error;
  EXPECT_EQ(entry, FindEnumeratedDevice(Port("ttyS0"), error));
  EXPECT_EQ(baud, 9600u);
  Multi_CloseConnection(id);

  buffer = Port("ttyS9");
  // The buffer goes both ways: it brings the connection string in and carries the error text out,
  // replacing the name.
  EXPECT_EQ(Multi_OpenConnection(id, buffer, true), mrFailed);
  EXPECT_EQ(buffer, "Tavro Device " + Port("ttyS9") + " not found");
}

// ---- The closed library (loaded in forked children: it stays loaded) ----

TEST_F(GatheraEnumTest, ClosedLibraryDevicesAreListedByAddress) {
  AddPort("ttyS0");
  RunInChild([&] {
    TYDWLib::SetLibraryFolder(FakeYdwFolder());
    EXPECT_EQ(Multi_LoadInitYDWLibrary(false, -1), "fake tavrom 1.0 2024-01-01");
    testing::FakeTavrom fake(TYDWLib::GetLibraryPath());
    fake.SetText("enumerate", "10.0.0.7:5000; 10.0.0.8:5001; 10.0.0.9");
    EXPECT_EQ(Enumerate(kEnumYDW), "YDW:/10.0.0.7,YDW:/10.0.0.8,YDW:/10.0.0.9");
    EXPECT_EQ(Enumerate(kEnumYDW | kEnumSerial),
              Port("ttyS0") + ",YDW:/10.0.0.7,YDW:/10.0.0.8,YDW:/10.0.0.9");
    EXPECT_EQ(Multi_GetEnumerateError(), "");

    // The library's buffer was too small: what came is listed, the kind failed.
    fake.SetText("enumerate", "10.0.0.7:5000");
    fake.SetResult("enumerate_ydw_ipV4", 1);
    EXPECT_EQ(Enumerate(kEnumYDW, kEnumYDW), "YDW:/10.0.0.7");
    EXPECT_EQ(Multi_GetEnumerateError(), "Buffer too small, some YDW IPs missing");

    // The result must go back to 0 first, or the empty list would still count as a failure.
    fake.SetResult("enumerate_ydw_ipV4", 0);
    fake.SetText("enumerate", "");
    EXPECT_EQ(Enumerate(kEnumYDW), "");
  });
}

TEST_F(GatheraEnumTest, AClosedLibraryThatCannotBeLoadedFailsItsKindWithTheReason) {
  AddPort("ttyS0");
  TempDir empty;
  RunInChild([&] {
    TYDWLib::SetLibraryFolder(empty.Path());
    // The same routine that answers the version after a good load answers the reason after a
    // failed one. The enumeration then passes that text on unchanged, and the serial port is
    // listed regardless.
    const std::string reason = Multi_LoadInitYDWLibrary(false, -1);
    EXPECT_EQ(reason, TYDWLib::GetLoadError());
    EXPECT_NE(reason.find("libtavrom_cdylib.so"), std::string::npos) << reason;
    EXPECT_EQ(Enumerate(kEnumYDW | kEnumSerial, kEnumYDW), Port("ttyS0"));
    EXPECT_EQ(Multi_GetEnumerateError(), reason);
  });
}

}  // namespace
}  // namespace zrv::gathera_test
