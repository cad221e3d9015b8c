// The device list and the USB enumerations over the scripted USB bus.
#include <gtest/gtest.h>

#include "SerialDeviceTestSupport.h"
#include "fakes/FakeUsbBackend.h"
#include "transport_local/Tavro_LocalDevice.h"
#include "transport_local/Tavro_SerialDevice.h"
#include "transport_local/Tavro_UsbDevice.h"

namespace zrv {
namespace {

// Checks the CDC, HID and combined USB enumerations against devices scripted on a fake bus, and
// then the lookup, ownership and extraction rules of TTavro_LocalDeviceList. A USB test adds
// devices to bus, sets the result codes they should fail with, runs an enumeration and compares
// the returned list, the error text and the log lines kept in folder. The bus is seen by the
// enumerations through the scope member of the fixture. The list tests need no bus and use serial
// devices, two of them opened on pseudo-terminals.
const std::string kAccessDenied = "Access to USB device denied. Please check membership in group root";

class UsbEnumTest : public ::testing::Test {
 protected:
  // Gives nullptr if the entry is not a USB device. The caller must check the count first, because
  // Items throws for an index past the end.
  TTavro_UsbDevice* Usb(TTavro_LocalDeviceList& list, int i) {
    return dynamic_cast<TTavro_UsbDevice*>(list.Items(i));
  }

  SerialTestFolder folder;  // the log
  FakeUsbBackend bus;
  ScopedUsbBackend scope{bus};
  // Starts non-empty so that a test expecting "" proves that the enumeration clears the text.
  std::string errorText = "stale";
};

TEST_F(UsbEnumTest, OneESPCounterIsFoundAsACdcDeviceAndTheOtherPairsAreLogged) {
  bus.Add(FakeUsbDevice::Cdc(kEspCdcIds, "1A2B_Lab", "Tavro ESP"));
  auto list = Tavro_EnumCDCDevices_Linux(folder.LogId(), errorText);
  EXPECT_EQ(errorText, "");
  ASSERT_EQ(list->Count(), 1);
  TTavro_UsbDevice* dev = Usb(*list, 0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->GetConnectionType(), Tavro_CDC);
  EXPECT_EQ(dev->GetPeerType(), TTavro_PeerType::ESP);
  EXPECT_TRUE(dev->GetMultiUSB());
  EXPECT_EQ(dev->GetSourceId(), -1);
  EXPECT_EQ(dev->GetSerialnumber(), "1A2B_Lab");
  EXPECT_EQ(dev->GetProduct(), "Tavro ESP");
  EXPECT_EQ(dev->GetManufacturer(), "Tavro");
  EXPECT_EQ(dev->GetDevicePath(), "");
  // Each CDC id pair without a device leaves its own log line. Only the ESP pair has a match here,
  // so the other two are logged and the ESP line is absent.
  EXPECT_EQ(folder.LogCount("Tavro_EnumCDCDevices_Linux: no Coldfire CDC devices found"), 1);
  EXPECT_EQ(folder.LogCount("Tavro_EnumCDCDevices_Linux: no Espressif CDC devices found"), 1);
  EXPECT_EQ(folder.LogCount("no ESP CDC devices found"), 0);
}

TEST_F(UsbEnumTest, HidDevicesComeFromTheThreeHidPairsWithoutNothingFoundLines) {
  bus.Add(FakeUsbDevice::Hid(kHidCounterIds, "0815"));
  bus.Add(FakeUsbDevice::Hid(kHidBootloaderIds, "0816", "Bootloader"));
  // A CDC device on the same bus must not turn up in the HID list, so the count stays at 2.
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0817"));
  auto list = Tavro_EnumHIDDevices_Linux(folder.LogId(), errorText);
  EXPECT_EQ(errorText, "");
  ASSERT_EQ(list->Count(), 2);
  // The bootloader was added last but is listed first: the order follows the id pairs searched,
  // not the order on the bus.
  EXPECT_EQ(Usb(*list, 0)->GetSerialnumber(), "0816");  // second vendor id first
  EXPECT_EQ(Usb(*list, 1)->GetSerialnumber(), "0815");
  EXPECT_EQ(Usb(*list, 0)->GetConnectionType(), Tavro_HID);
  EXPECT_EQ(folder.LogCount("devices found"), 0);
}

TEST_F(UsbEnumTest, ACounterWithoutAccessRightsIsSkippedWithItsText) {
  // The refused device is added before the working one, so finding "0002" shows that the search
  // goes on after a failed open.
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"))->OpenResult = kUsbErrorAccess;
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0002"));
  auto cdc = Tavro_EnumCDCDevices_Linux(folder.LogId(), errorText);
  // For a refused open the CDC enumeration gives advice for the user, while the HID enumeration
  // below passes on the text of the exception.
  EXPECT_EQ(errorText, kAccessDenied);
  ASSERT_EQ(cdc->Count(), 1);
  EXPECT_EQ(Usb(*cdc, 0)->GetSerialnumber(), "0002");

  bus.Add(FakeUsbDevice::Hid(kHidCounterIds, "0003"))->OpenResult = kUsbErrorAccess;
  auto hid = Tavro_EnumHIDDevices_Linux(folder.LogId(), errorText);
  EXPECT_EQ(errorText, "Tavro_EnumHIDDevices_Linux Exception(ELibUsb) Open: LIBUSB_ERROR_ACCESS");
  EXPECT_EQ(hid->Count(), 0);
}

TEST_F(UsbEnumTest, AStringThatCannotBeReadSkipsTheDeviceQuietly) {
  // The device opens, but its strings cannot be read. This is only logged, and the caller sees
  // neither a device nor an error.
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"))->StringResult = kUsbErrorIo;
  auto list = Tavro_EnumCDCDevices_Linux(folder.LogId(), errorText);
  EXPECT_EQ(errorText, "");
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(folder.LogCount("Tavro_EnumCDCDevices_Linux ignore ELibUsb: GetString"), 1);
}

TEST_F(UsbEnumTest, AFailedListingIsCollectedPerPairForCdcAndOnceForHid) {
  // Makes the listing itself fail. The CDC enumeration tries each of its three pairs and joins the
  // three equal texts with "; ", while the HID enumeration reports a single failure.
  bus.ListResult = kUsbErrorNoMem;
  auto cdc = Tavro_EnumCDCDevices_Linux(folder.LogId(), errorText);
  EXPECT_EQ(errorText,
            "Tavro_EnumCDCDevices_Linux FindDevices failed; Tavro_EnumCDCDevices_Linux FindDevices failed; "
            "Tavro_EnumCDCDevices_Linux FindDevices failed");
  EXPECT_EQ(cdc->Count(), 0);
  // errorText still holds the CDC texts here; the expected value shows that they are replaced and
  // not extended.
  auto hid = Tavro_EnumHIDDevices_Linux(folder.LogId(), errorText);
  EXPECT_EQ(errorText, "Tavro_EnumHIDDevices_Linux FindDevices failed");
}

// One combination of refused devices, with the exact error text that the combined enumeration
// should give for it.
struct CombinedCase {
  const char* Name;
  bool HidDenied;
  bool CdcDenied;
  const char* Error;
};

class UsbCombinedTest : public UsbEnumTest, public ::testing::WithParamInterface<CombinedCase> {};

TEST_P(UsbCombinedTest, HidDevicesComeFirstAndTheErrorsArePrefixed) {
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "C1"));
  bus.Add(FakeUsbDevice::Hid(kHidCounterIds, "H1"));
  // The refused devices come on top of H1 and C1, so two devices are expected in every case and
  // only the error text differs.
  if (GetParam().HidDenied) bus.Add(FakeUsbDevice::Hid(kHidCounterIds, "H2"))->OpenResult = kUsbErrorAccess;
  if (GetParam().CdcDenied) bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "C2"))->OpenResult = kUsbErrorAccess;
  auto list = Tavro_EnumUsbDevices_Linux(folder.LogId(), errorText);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(Usb(*list, 0)->GetSerialnumber(), "H1");
  EXPECT_EQ(Usb(*list, 1)->GetSerialnumber(), "C1");
  // The combined list must own its devices, since the caller receives nothing else that could free
  // them.
  EXPECT_TRUE(list->OwnsObjects());
  EXPECT_EQ(errorText, GetParam().Error);
}

// The HID text always carries its prefix, but the CDC text gets "CDC: " only when a HID text
// stands before it. With both refused the result is "HID: ...; CDC: ...", with only CDC refused it
// is the bare text.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbCombinedTest,
    ::testing::Values(
        CombinedCase{"NoError", false, false, ""},
        CombinedCase{"HidOnly", true, false,
                     "HID: Tavro_EnumHIDDevices_Linux Exception(ELibUsb) Open: LIBUSB_ERROR_ACCESS"},
        CombinedCase{"CdcOnly", false, true,
                     "Access to USB device denied. Please check membership in group root"},
        CombinedCase{"Both", true, true,
                     "HID: Tavro_EnumHIDDevices_Linux Exception(ELibUsb) Open: LIBUSB_ERROR_ACCESS; CDC: "
                     "Access to USB device denied. Please check membership in group root"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UsbEnumTest, TheLibUsbVersionIsLoggedByTheFirstEnumerationOnly) {
  Tavro_EnumCDCDevices_Linux(folder.LogId(), errorText);
  // The count may be 0, because an earlier test in the same process may already have caused the
  // version line. The later check therefore compares with this value and not with 1.
  const int first = folder.LogCount("LibUsb version: 1.0.26.11724");
  EXPECT_LE(first, 1);
  Tavro_EnumUsbDevices_Linux(folder.LogId(), errorText);
  Tavro_EnumHIDDevices_Linux(folder.LogId(), errorText);
  EXPECT_EQ(folder.LogCount("LibUsb version:"), first);
}

// ---- the list ----

class LocalDeviceListTest : public ::testing::Test {
 protected:
  SerialTestFolder folder;
  // Returns a raw pointer that the caller must hand to an owning list, or it leaks.
  TTavro_SerialDevice* Serial(const std::string& path) {
    return new TTavro_SerialDevice(folder.LogId(), -1, nullptr, false, path);
  }
};

TEST_F(LocalDeviceListTest, DevicesAreFoundByIdentityOrBySameness) {
  TTavro_LocalDeviceList list(folder.LogId());
  TTavro_SerialDevice* a = Serial("/dev/ttyS0");
  TTavro_SerialDevice* b = Serial("/dev/ttyUSB0");
  list.Add(a);
  list.Add(b);
  TTavro_SerialDevice twin(folder.LogId(), -1, nullptr, false, "/dev/ttyUSB0");
  EXPECT_TRUE(list.Contains(b));
  // The twin has the same path as b but is another object. Contains compares identity and says no,
  // while IndexOfDevice compares by sameness and finds b at index 1.
  EXPECT_FALSE(list.Contains(&twin));
  EXPECT_EQ(list.IndexOfDevice(&twin), 1);
  TTavro_SerialDevice stranger(folder.LogId(), -1, nullptr, false, "/dev/ttyACM0");
  EXPECT_EQ(list.IndexOfDevice(&stranger), -1);
  EXPECT_THROW(list.Items(2), std::out_of_range);

  list.SetItem(0, Serial("/dev/ttyS1"));  // the owning list frees /dev/ttyS0
  EXPECT_EQ(list.Items(0)->GetDevicePath(), "/dev/ttyS1");
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(LocalDeviceListTest, OpenDevicesMoveToANewOwningListLastFirst) {
  PtyPeer one, two;
  TTavro_LocalDeviceList list(folder.LogId());
  TTavro_SerialDevice* closed = Serial("/dev/ttyS0");
  TTavro_SerialDevice* first = Serial(one.SlavePath());
  TTavro_SerialDevice* second = Serial(two.SlavePath());
  list.Add(first);
  // The closed device sits between the two open ones, so the extraction has to take entries from
  // both sides of one that stays.
  list.Add(closed);
  list.Add(second);
  std::string errorText;
  ASSERT_TRUE(first->OpenPort(errorText));
  ASSERT_TRUE(second->OpenPort(errorText));

  // The list [first, closed, second] is emptied of open devices from the end, which gives [second,
  // first] and leaves [closed]. The extracted devices now belong to the new list.
  auto open = list.ExtractOpenDevices();
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open->Count(), 2);
  EXPECT_EQ(open->Items(0), second);
  EXPECT_EQ(open->Items(1), first);
  EXPECT_TRUE(open->OwnsObjects());
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0), closed);
  // With no open device left the result is a null pointer and not an empty list, so callers must
  // test it before use.
  EXPECT_EQ(list.ExtractOpenDevices(), nullptr);
}

TEST_F(LocalDeviceListTest, ANonOwningListLeavesItsDevicesAlive) {
  // This device lives on the stack, so a list that owned it would wrongly delete it at the end of
  // the inner block.
  TTavro_SerialDevice kept(folder.LogId(), -1, nullptr, false, "/dev/ttyS0");
  {
    auto list = TTavro_LocalDeviceList::CreateOwnsObjects(folder.LogId(), false);
    list->Add(&kept);
  }
  EXPECT_EQ(kept.GetDevicePath(), "/dev/ttyS0");
}

}  // namespace
}  // namespace zrv
