/*
 * Checks how USB ids are sorted into device classes, and how the CDC and HID wrappers open, read,
 * write and close a device. Most tests put fake devices on a FakeUsbBackend that a
 * ScopedUsbBackend installs for the life of the fixture; they script transfer results on the fake,
 * call the wrapper and compare its return value, last error and the fake's call record. CdcTest
 * and HidTest start with one device already open, so their tests begin at the transfers. The last
 * test uses the real backend and accepts whatever bus the machine has, including none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/LogCapture.h"
#include "fakes/FakeUsbBackend.h"
#include "transport_local/Tavro_LibUsbClasses.h"

namespace zrv {
namespace {

constexpr int32_t kLog = -1;  // no logger: lines go nowhere

// Gives n consecutive byte values, for example Bytes(3, 'a') is "abc". Halves of a report that
// start at 'A' and 'a' can therefore be told apart, and a shifted or repeated byte breaks the
// comparison.
std::string Bytes(size_t n, char first) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + static_cast<char>(i));
  return s;
}

// ---- classification ----

struct IdCase {
  TUsbIdPair Ids;
  bool Hid, Coldfire, Esp;
};

TEST(UsbIdsTest, ClassesOfEveryPair) {
  const IdCase cases[] = {
      {kHidCounterIds, true, false, false},
      {kHidSecondIds, true, false, false},
      {kHidBootloaderIds, true, false, false},
      {kColdfireCdcIds, false, true, false},
      {kEspCdcIds, false, false, true},
      {kEspressifCdcIds, false, false, true},
      {{0x303A, 0x1001}, false, false, false},  // Espressif, other product
      {{kTavroVendorId, 0x4001}, false, false, false},
      {{0x1D6B, 0x0002}, false, false, false},  // a root hub
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Ids.VendorId << ":" << c.Ids.ProductId);
    EXPECT_EQ(IsHidIds(c.Ids.VendorId, c.Ids.ProductId), c.Hid);
    EXPECT_EQ(IsColdfireCdcIds(c.Ids.VendorId, c.Ids.ProductId), c.Coldfire);
    EXPECT_EQ(IsEspCdcIds(c.Ids.VendorId, c.Ids.ProductId), c.Esp);
    // The general check has to agree with the three specific ones: true for a pair in one of the
    // classes, false for a known vendor with another product.
    EXPECT_EQ(IsTavroUsbDevice(c.Ids.VendorId, c.Ids.ProductId), c.Hid || c.Coldfire || c.Esp);
  }
}

TEST(UsbIdsTest, ErrorMessageNamesTheCode) {
  ELibUsb e("Open", kUsbErrorAccess);
  EXPECT_EQ(e.Code(), kUsbErrorAccess);
  // The message is the caller's text, a colon and the libusb name of the code, so a text that ends
  // in a full stop yields ".:" further down.
  EXPECT_STREQ(e.what(), "Open: LIBUSB_ERROR_ACCESS");
}

// ---- opening ----

class LibUsbTest : public testing::Test {
 protected:
  // bus has to come before scope, which refers to it: members are destroyed in reverse order, so
  // the scope ends while the fake still exists.
  FakeUsbBackend bus;
  ScopedUsbBackend scope{bus};
};

// One neighbour shares only the ids and the other only the serial number, so matching on either
// alone would find the wrong device or two of them.
TEST_F(LibUsbTest, OpensTheDeviceWithIdsAndSerialNumber) {
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001_A"));
  auto wanted = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0002_B"));
  bus.Add(FakeUsbDevice::Cdc(kEspCdcIds, "0002_B"));
  TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0002_B");
  EXPECT_EQ(cdc.SerialNumber(), "0002_B");
  EXPECT_EQ(wanted->OpenHandles(), 1);
  EXPECT_EQ(bus.ListCount(), 1);  // the bus is listed once
}

TEST_F(LibUsbTest, DeviceNotFound) {
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  try {
    TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0002");
    FAIL() << "opened a device that is not there";
  } catch (const ELibUsb& e) {
    // A device with the right ids but another serial number counts as absent and gives the
    // no-device code.
    EXPECT_EQ(e.Code(), kUsbErrorNoDevice);
    EXPECT_STREQ(e.what(), "LibUsb: Tavro_USB device not found.: LIBUSB_ERROR_NO_DEVICE");
  }
}

TEST_F(LibUsbTest, TwoDevicesWithEqualIdsAndSerialNumber) {
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  try {
    TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001");
    FAIL() << "opened one of two equal devices";
  } catch (const EUSBError& e) {
    // Two equal matches are refused instead of taking the first one. The text carries no libusb
    // code, since no libusb call failed.
    EXPECT_STREQ(e.what(), "LibUsb: More than one Tavro_USB device found.");
  }
}

TEST_F(LibUsbTest, DeviceWithoutSerialNumberMatchesOnlyAnEmptyOne) {
  auto dev = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, ""));
  // Index 0 in a USB device descriptor means that there is no serial number string. Such a device
  // can be opened only by asking for an empty serial number.
  EXPECT_EQ(dev->Descriptor.iSerialNumber, 0);
  EXPECT_THROW(TTavro_LibUsbDeviceCDC(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001"),
               ELibUsb);
  TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "");
  EXPECT_EQ(dev->OpenHandles(), 1);
}

TEST_F(LibUsbTest, UnreadableSerialNumberIsNoMatch) {
  auto dev = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  // The device cannot be opened to read its serial number, so it is passed over during the search.
  // The caller therefore sees the no-device code, not the access error.
  dev->OpenResult = kUsbErrorAccess;
  try {
    TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001");
    FAIL();
  } catch (const ELibUsb& e) {
    EXPECT_EQ(e.Code(), kUsbErrorNoDevice);
  }
}

TEST_F(LibUsbTest, FailedListingRaises) {
  bus.ListResult = kUsbErrorNoMem;
  try {
    TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001");
    FAIL();
  } catch (const ELibUsb& e) {
    // A failed listing keeps its own code and is not turned into "not found".
    EXPECT_EQ(e.Code(), kUsbErrorNoMem);
  }
}

// ---- CDC ----

TEST_F(LibUsbTest, CdcAlreadyInConfigurationOneIsNotReconfigured) {
  auto dev = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001");
  const auto calls = dev->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_configuration 1"), 0);
  // Claiming data interface 1 is the last step of opening, after the configuration has been
  // checked.
  EXPECT_EQ(calls.back(), "claim 1");
}

TEST_F(LibUsbTest, CdcInAnotherConfigurationIsSetToOne) {
  auto dev = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  dev->ActiveConfiguration = 2;
  TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001");
  EXPECT_EQ(dev->ActiveConfiguration, 1);
}

TEST_F(LibUsbTest, ClaimRefusedByKernelDriverIsRepeatedAfterDetaching) {
  auto dev = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  dev->KernelDriverBound = {1};
  TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001");
  const auto calls = dev->Calls();
  const std::vector<std::string> tail(calls.end() - 3, calls.end());
  // The first claim is refused because a kernel driver holds interface 1; the driver is detached
  // and the claim tried once more. Only the last three calls are compared, as the search and the
  // configuration check come before them.
  EXPECT_EQ(tail, (std::vector<std::string>{"claim 1", "detach 1", "claim 1"}));
}

TEST_F(LibUsbTest, ClaimThatFailsAfterDetachingFailsTheOpen) {
  auto dev = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  dev->KernelDriverBound = {1};
  // Detaching is refused, so the driver stays bound and the open has to end with an access error.
  dev->DetachResult = kUsbErrorAccess;
  try {
    TTavro_LibUsbDeviceCDC cdc(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001");
    FAIL();
  } catch (const ELibUsb& e) {
    EXPECT_EQ(e.Code(), kUsbErrorAccess);
  }
  EXPECT_EQ(dev->OpenHandles(), 0);  // the handle of a failed open is closed
}

TEST_F(LibUsbTest, CdcWithoutDataInterfaceFails) {
  auto dev = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  // Leaves a single interface entry, so there is no data interface to claim. The open fails and
  // must still close its handle.
  dev->Interfaces = {{0, 0}};
  EXPECT_THROW(TTavro_LibUsbDeviceCDC(kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001"),
               ELibUsb);
  EXPECT_EQ(dev->OpenHandles(), 0);
}

TEST_F(LibUsbTest, BulkOutEndpointFollowsTheProductId) {
  const std::pair<TUsbIdPair, uint8_t> cases[] = {
      {kColdfireCdcIds, 0x03}, {kEspCdcIds, 0x02}, {kEspressifCdcIds, 0x02}};
  for (const auto& [ids, out] : cases) {
    // Devices from earlier rounds stay on the bus with the same serial number. The search remains
    // unambiguous because the ids differ in each round.
    bus.Add(FakeUsbDevice::Cdc(ids, "X1"));
    TTavro_LibUsbDeviceCDC cdc(kLog, ids.VendorId, ids.ProductId, "X1");
    // Bit 7 of a USB endpoint address marks the IN direction, so 0x82 is endpoint 2 towards the
    // host. It is the same for all three products; only the OUT endpoint varies.
    EXPECT_EQ(cdc.EndpointIn(), 0x82);
    EXPECT_EQ(cdc.EndpointOut(), out) << std::hex << ids.ProductId;
  }
}

class CdcTest : public LibUsbTest {
 protected:
  // Initialised after the base fixture, so the fake bus is in place when cdc opens the device. The
  // test keeps its own pointer to the fake and can inspect the calls after cdc is gone.
  std::shared_ptr<FakeUsbDevice> dev = bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  std::unique_ptr<TTavro_LibUsbDeviceCDC> cdc = std::make_unique<TTavro_LibUsbDeviceCDC>(
      kLog, kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0001");
  uint8_t buf[512] = {};
};

TEST_F(CdcTest, TimeoutFormulaAndDefaults) {
  EXPECT_EQ(cdc->ReadTimeout(512), 1u);  // 0 x N + 1
  EXPECT_EQ(cdc->WriteTimeout(4), 80u);  // 20 x N + 0
  cdc->ReadTimeoutMultiplier = 2;
  cdc->ReadTimeoutConstant = 250;
  EXPECT_EQ(cdc->ReadTimeout(10), 270u);
  cdc->WriteTimeoutMultiplier = 0xFFFFFFFF;
  cdc->WriteTimeoutConstant = 5;
  EXPECT_EQ(cdc->WriteTimeout(0), 5u);
  // 0xFFFFFFFF x 3 + 5 does not fit in 32 bits and would wrap to 2, turning the longest time-out
  // into almost none. The result is held at the maximum instead.
  EXPECT_EQ(cdc->WriteTimeout(3), 0xFFFFFFFFu);  // held at the longest time-out
}

TEST_F(CdcTest, ReadWithNothingPendingIsAnEmptySuccess) {
  cdc->ReadTimeoutConstant = 200;
  // Starts at -1 so that the 0 below proves that Read sets the count.
  int n = -1;
  EXPECT_TRUE(cdc->Read(buf, sizeof(buf), n));
  EXPECT_EQ(n, 0);
  // The time-out remains visible in LastError although the call succeeded, but its text stays
  // empty. The backend received 0 x 512 + 200 = 200.
  EXPECT_EQ(cdc->LastError(), kUsbErrorTimeout);
  EXPECT_EQ(cdc->LastErrorText(), "");
  EXPECT_EQ(dev->BulkInTimeouts(), std::vector<uint32_t>{200});
}

TEST_F(CdcTest, ReadDeliversWhatArrived) {
  dev->QueueBulkIn("abc");
  // Bytes that come together with a time-out status are still delivered, and the read counts as a
  // success.
  dev->QueueBulkIn("de", kUsbErrorTimeout);  // arrived before the time-out
  int n = 0;
  ASSERT_TRUE(cdc->Read(buf, sizeof(buf), n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "abc");
  EXPECT_EQ(cdc->LastError(), 0);
  ASSERT_TRUE(cdc->Read(buf, sizeof(buf), n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "de");
}

TEST_F(CdcTest, ReadFailure) {
  // With any status that is a real failure, as here, the two bytes that did arrive are not
  // reported: the count is 0.
  dev->QueueBulkIn("xy", kUsbErrorIo);
  int n = -1;
  EXPECT_FALSE(cdc->Read(buf, sizeof(buf), n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(cdc->LastError(), kUsbErrorIo);
  EXPECT_EQ(cdc->LastErrorText(), "LIBUSB_ERROR_IO");
  // The libusb code with its sign removed: LIBUSB_ERROR_IO is -1. A lost device, -4, gives 4 in
  // the tests below.
  EXPECT_EQ(cdc->GetSystemError(), 1);
}

TEST_F(CdcTest, WriteGoesToTheBulkOutEndpointWithItsTimeout) {
  int n = 0;
  const uint8_t cmd[] = {0x02, 0x85, 0x60};
  ASSERT_TRUE(cdc->Write(cmd, 3, n));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(dev->BulkOut(), std::vector<std::string>{"\x02\x85\x60"});
  // 20 x 3 + 0 = 60 with the default multiplier and constant.
  EXPECT_EQ(dev->BulkOutTimeouts(), std::vector<uint32_t>{60});
}

TEST_F(CdcTest, WriteTimeoutIsTrueWithThePartialCount) {
  dev->QueueBulkOutResult(kUsbErrorTimeout, 1);
  int n = 0;
  const uint8_t cmd[] = {0x02, 0x85, 0x60};
  // True does not mean that everything was sent: here 1 of 3 bytes went out. A caller has to
  // compare the count with the length. Unlike a read, a write that times out also sets the error
  // text.
  EXPECT_TRUE(cdc->Write(cmd, 3, n));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(cdc->LastError(), kUsbErrorTimeout);
  EXPECT_EQ(cdc->LastErrorText(), "LIBUSB_ERROR_TIMEOUT");
}

TEST_F(CdcTest, WriteFailure) {
  dev->QueueBulkOutResult(kUsbErrorNoDevice);
  // A stale count from an earlier call must not survive a failure, so it starts at 5 and has to
  // become 0.
  int n = 5;
  const uint8_t cmd[] = {0x01, 0x01};
  EXPECT_FALSE(cdc->Write(cmd, 2, n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(cdc->GetSystemError(), 4);
}

TEST_F(CdcTest, DestroyResetsReleasesAndCloses) {
  cdc.reset();
  const auto calls = dev->Calls();
  const std::vector<std::string> tail(calls.end() - 3, calls.end());
  // The order is fixed: reset and release both need the open handle, so close comes last.
  EXPECT_EQ(tail, (std::vector<std::string>{"reset", "release 1", "close"}));
  EXPECT_EQ(dev->OpenHandles(), 0);
}

TEST_F(CdcTest, DestroyGoesOnWhenResetAndReleaseFail) {
  // Failures while closing are passed over. If either one stopped the sequence, the handle would
  // stay open.
  dev->ResetResult = kUsbErrorNotFound;
  dev->ReleaseResult = kUsbErrorIo;
  cdc.reset();
  EXPECT_EQ(dev->Calls().back(), "close");
  EXPECT_EQ(dev->OpenHandles(), 0);
}

// ---- HID ----

class HidTest : public LibUsbTest {
 protected:
  std::shared_ptr<FakeUsbDevice> dev = bus.Add(FakeUsbDevice::Hid(kHidCounterIds, "0A0B"));
  std::unique_ptr<TTavro_LibUsbDeviceHID> hid = std::make_unique<TTavro_LibUsbDeviceHID>(
      kLog, kHidCounterIds.VendorId, kHidCounterIds.ProductId, "0A0B");
  std::string data;
  int count = -1;
};

TEST_F(HidTest, CreationDetachesUsbhidAndKeepsTheConfiguration) {
  // 129 is one report id byte and 128 data bytes.
  EXPECT_EQ(hid->InputReportLength(), 129);
  EXPECT_EQ(hid->OutputReportLength(), 129);
  const auto calls = dev->Calls();
  // Unlike a CDC device that is in another configuration, the HID device is not switched to
  // configuration 1. Its only interface step is to claim interface 0, with a detach when the
  // driver refuses it.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_configuration 1"), 0);
  const std::vector<std::string> tail(calls.end() - 3, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"claim 0", "detach 0", "claim 0"}));
}

TEST_F(HidTest, OneReportIsTwoTransfers) {
  const std::string first = Bytes(64, 'A'), second = Bytes(64, 'a');
  dev->QueueInterrupt(TUsbTransferStatus::Completed, first);
  dev->QueueInterrupt(TUsbTransferStatus::Completed, second);
  ASSERT_TRUE(hid->Read(data, 129, count));
  EXPECT_EQ(count, 129);
  // 1 + 64 + 64 = 129. The leading zero is the report id, which Read puts in front itself; the
  // transfers carry data only.
  EXPECT_EQ(data, std::string(1, '\0') + first + second);
  EXPECT_EQ(hid->LastError(), 0);
}

TEST_F(HidTest, TransferThatTimesOutAtOnceIsAnEmptySuccess) {
  // Silence is not an error: Read returns true with no data, and only LastError tells of the
  // time-out.
  ASSERT_TRUE(hid->Read(data, 129, count));  // nothing scripted: the device is silent
  EXPECT_EQ(count, 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(hid->LastError(), kUsbErrorTimeout);
}

TEST_F(HidTest, ReportWhoseSecondHalfTimedOutIsDropped) {
  dev->QueueInterrupt(TUsbTransferStatus::Completed, Bytes(64, 'A'));
  dev->QueueInterrupt(TUsbTransferStatus::TimedOut);
  ASSERT_TRUE(hid->Read(data, 129, count));
  // The first half arrived, yet the caller gets nothing, since a partial report could not be told
  // from a whole one.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(data, "");
  // The next report is read whole, not glued to the half before it.
  dev->QueueInterrupt(TUsbTransferStatus::Completed, Bytes(64, 'a'));
  dev->QueueInterrupt(TUsbTransferStatus::Completed, Bytes(64, 'A'));
  ASSERT_TRUE(hid->Read(data, 129, count));
  EXPECT_EQ(count, 129);
  // The two halves are queued in the opposite order this time, so a leftover of the dropped report
  // would show at once.
  EXPECT_EQ(data.substr(1, 64), Bytes(64, 'a'));
}

TEST_F(HidTest, ReportCutByAnErrorIsDroppedAndFails) {
  dev->QueueInterrupt(TUsbTransferStatus::Completed, Bytes(64, 'A'));
  dev->QueueInterrupt(TUsbTransferStatus::NoDevice);
  // A lost half is dropped here as well, but the device is gone, so the call fails where a
  // time-out would have succeeded.
  EXPECT_FALSE(hid->Read(data, 129, count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(hid->GetSystemError(), 4);
}

TEST_F(HidTest, HeldBytesAreHandedOutWithoutANewTransfer) {
  dev->QueueInterrupt(TUsbTransferStatus::Completed, Bytes(64, 'A'));
  // The 64-byte transfer serves 10 bytes and 54 stay held for the next call. ReadChunk replaces
  // data rather than appending to it.
  ASSERT_EQ(hid->ReadChunk(data, 10), 10);
  EXPECT_EQ(data, Bytes(10, 'A'));
  // Nothing more is scripted, so a new transfer would time out.
  ASSERT_EQ(hid->ReadChunk(data, 54), 54);
  EXPECT_EQ(data, Bytes(54, 'A' + 10));
}

TEST_F(HidTest, ShortTransferHandsOutWhatCame) {
  dev->QueueInterrupt(TUsbTransferStatus::Completed, "xyz");
  // Returns the 3 bytes that came and does not wait for more transfers to fill the 64 requested.
  EXPECT_EQ(hid->ReadChunk(data, 64), 3);
  EXPECT_EQ(data, "xyz");
}

TEST_F(HidTest, PumpErrorsThatAreIgnoredAndOneThatIsNot) {
  // These three errors of the event pump do not end the wait. It goes on until the transfer
  // completes, and none of them is left in LastError.
  dev->QueueEventsError(kUsbErrorInterrupted);
  dev->QueueEventsError(kUsbErrorBusy);
  dev->QueueEventsError(kUsbErrorOverflow);
  dev->QueueInterrupt(TUsbTransferStatus::Completed, "ok");
  EXPECT_EQ(hid->ReadChunk(data, 64), 2);
  EXPECT_EQ(hid->LastError(), 0);

  dev->QueueEventsError(kUsbErrorIo);
  // This pump error does end the step: the negative code is returned in place of a byte count.
  EXPECT_EQ(hid->ReadChunk(data, 64), kUsbErrorIo);
  // The transfer is still pending: the next step waits for it instead of
  // submitting it a second time (which the bus would refuse as busy).
  dev->QueueInterrupt(TUsbTransferStatus::Completed, "late");
  EXPECT_EQ(hid->ReadChunk(data, 64), 4);
  EXPECT_EQ(data, "late");
}

struct CallbackCase {
  TUsbTransferStatus Status;
  std::string Data;
  // A byte count when zero or more, otherwise a negative libusb error code.
  int Result;     // of the read step
  int LastError;  // afterwards
};

TEST_F(HidTest, TransferCallbackStatusTable) {
  // An overflow with data still delivers its bytes but leaves the overflow code in LastError;
  // without data it is a failure. Cancelled, stalled and faulty transfers all come out as the I/O
  // error.
  const CallbackCase cases[] = {
      {TUsbTransferStatus::Completed, "12345", 5, 0},
      {TUsbTransferStatus::Completed, "", 0, 0},
      {TUsbTransferStatus::Overflow, "123", 3, kUsbErrorOverflow},
      {TUsbTransferStatus::Overflow, "", kUsbErrorOverflow, kUsbErrorOverflow},
      {TUsbTransferStatus::Error, "", kUsbErrorIo, kUsbErrorIo},
      {TUsbTransferStatus::TimedOut, "", kUsbErrorTimeout, kUsbErrorTimeout},
      {TUsbTransferStatus::Cancelled, "", kUsbErrorIo, kUsbErrorIo},
      {TUsbTransferStatus::NoDevice, "", kUsbErrorNoDevice, kUsbErrorNoDevice},
      {TUsbTransferStatus::Stall, "", kUsbErrorIo, kUsbErrorIo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Status));
    // The cases share one wrapper, so an error left by the case before would spoil those that
    // expect 0.
    hid->SetLastError(0, "");
    dev->QueueInterrupt(c.Status, c.Data);
    EXPECT_EQ(hid->ReadChunk(data, 64), c.Result);
    EXPECT_EQ(hid->LastError(), c.LastError);
    // A failed step promises nothing about data, so its content is compared only when a count came
    // back.
    if (c.Result >= 0) {
      EXPECT_EQ(data, c.Data);
    }
  }
}

TEST_F(HidTest, WriteOfReportIdZeroSendsTheReportAlone) {
  std::string report(1, '\0');
  report += Bytes(128, 'a');
  int written = 0;
  ASSERT_TRUE(hid->Write(reinterpret_cast<const uint8_t*>(report.data()), 129, written));
  // The count includes the report id byte although only 128 bytes were sent, so the caller sees
  // the length it passed in.
  EXPECT_EQ(written, 129);
  const auto out = dev->ControlOut();
  ASSERT_EQ(out.size(), 1u);
  // This is the HID class request SET_REPORT to an interface. The value holds the report type in
  // its high byte (2, output) and the report id in its low byte (0); the index is the interface
  // number.
  EXPECT_EQ(out[0].RequestType, 0x21);
  EXPECT_EQ(out[0].Request, 9);
  EXPECT_EQ(out[0].Value, 0x0200);
  EXPECT_EQ(out[0].Index, 0);
  EXPECT_EQ(out[0].Data, Bytes(128, 'a'));
}

TEST_F(HidTest, WriteOfAnotherReportIdSendsTheIdToo) {
  const uint8_t report[] = {5, 1, 2};
  int written = 0;
  ASSERT_TRUE(hid->Write(report, 3, written));
  EXPECT_EQ(written, 3);
  // Output type 2 in the high byte and id 5 in the low byte give 0x0205. A non-zero id also stays
  // in the data, so all three bytes are sent.
  EXPECT_EQ(dev->ControlOut().at(0).Value, 0x0205);
  EXPECT_EQ(dev->ControlOut().at(0).Data, std::string("\x05\x01\x02", 3));
}

TEST_F(HidTest, WriteFailures) {
  const uint8_t report[] = {0, 1, 2};
  int written = 9;
  dev->QueueControlResult(kUsbErrorPipe);
  EXPECT_FALSE(hid->Write(report, 3, written));
  EXPECT_EQ(written, 0);
  EXPECT_EQ(hid->LastError(), kUsbErrorPipe);
  EXPECT_FALSE(hid->Write(report, 0, written));
  // Still one transfer, the one that failed above: a write of length 0 is refused before it
  // reaches the bus.
  EXPECT_EQ(dev->ControlOut().size(), 1u);
}

TEST_F(HidTest, DestroyReleasesWithoutReset) {
  hid.reset();
  const auto calls = dev->Calls();
  // Only the CDC wrapper resets its device on closing; here the interface is released and the
  // handle closed.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset"), 0);
  const std::vector<std::string> tail(calls.end() - 2, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"release 0", "close"}));
}

TEST_F(HidTest, DestroyWithATransferInFlight) {
  dev->QueueEventsError(kUsbErrorIo);
  EXPECT_EQ(hid->ReadChunk(data, 64), kUsbErrorIo);  // leaves the transfer pending
  hid.reset();
  EXPECT_EQ(dev->OpenHandles(), 0);
  // The pending transfer has to be finished with before the wrapper is freed, because its
  // completion would otherwise call into memory that no longer exists.
  EXPECT_EQ(bus.HandleEvents(), 0);  // nothing completes into the freed wrapper
}

TEST_F(LibUsbTest, LinesOfTheLog) {
  LogCapture log;
  bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, "0001"));
  // The bus holds only "0001", so asking for "0002" writes the three lines of a failed search: the
  // request, the miss and the error name. Ids appear as four hex digits.
  EXPECT_THROW(TTavro_LibUsbDeviceCDC(log.Id(), kColdfireCdcIds.VendorId, kColdfireCdcIds.ProductId, "0002"),
               ELibUsb);
  EXPECT_TRUE(log.Contains("TTavro_LibUsbDevice.Create: VID=16D0, PID=0E11, Serialnumber=0002"));
  EXPECT_TRUE(log.Contains("TTavro_LibUsbDevice.Create (16D0, 0E11, 0002) device not found"));
  EXPECT_TRUE(log.Contains("TTavro_LibUsbDevice.Create: LIBUSB_ERROR_NO_DEVICE"));

  auto dev = bus.Add(FakeUsbDevice::Hid(kHidCounterIds, "0A0B"));
  TTavro_LibUsbDeviceHID hid(log.Id(), kHidCounterIds.VendorId, kHidCounterIds.ProductId, "0A0B");
  // One full half and then a time-out: 1 + 64 = 65 of the 129 expected bytes, the numbers in the
  // line about the dropped report. The -7 in the log is LIBUSB_ERROR_TIMEOUT.
  dev->QueueInterrupt(TUsbTransferStatus::Completed, std::string(64, 'A'));
  dev->QueueInterrupt(TUsbTransferStatus::TimedOut);
  std::string data;
  int count = 0;
  hid.Read(data, 129, count);
  EXPECT_TRUE(log.Contains("LibUsbDeviceHID.Read BytesToRead=129"));
  EXPECT_TRUE(log.Contains("LibUsbDeviceHID.Read hid_read liefert anz=64"));
  EXPECT_TRUE(log.Contains("read_callback(LIBUSB_TRANSFER_TIMED_OUT): LIBUSB_ERROR_TIMEOUT"));
  EXPECT_TRUE(log.Contains("hid_read.TransferCanceled: FLastError=-7"));
  EXPECT_TRUE(log.Contains("LibUsbDeviceHID.Read incomplete report dropped, received=65, expected=129"));
  EXPECT_TRUE(log.Contains("LibUsbDeviceHID.Read liefert: \n") ||
              log.Contains("LibUsbDeviceHID.Read liefert: "));
}

// ---- the real backend: whatever bus this machine has, maybe none ----

TEST(LibUsbBackendSmokeTest, VersionListingAndHotplug) {
  // No ScopedUsbBackend is active in this test, so this is the real library.
  UsbBackend& usb = GetUsbBackend();
  const std::string version = usb.Version();
  // Three dots mean four number groups, the first of which has to be 1.
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
  EXPECT_EQ(version.rfind("1.", 0), 0u) << version;

  UsbDeviceList devices;
  const int r = usb.ListDevices(devices);  // an empty bus, or no /dev/bus/usb at all
  if (r != kUsbSuccess) {
    EXPECT_LT(r, 0);
    EXPECT_TRUE(devices.empty());
  }
  // Reads each descriptor without opening the device, so the loop needs no access rights to it.
  for (const auto& d : devices) (void)d->Descriptor().VendorId;

  // A counter that is not attached is reported as not found, not as a crash.
  try {
    TTavro_LibUsbDeviceCDC cdc(kLog, 0xFFFF, 0xFFFE, "no such counter");
    FAIL() << "found a device that cannot exist";
  } catch (const ELibUsb& e) {
    // Any negative code will do: where the listing itself fails, its code may arrive instead of
    // the no-device one.
    EXPECT_LT(e.Code(), 0);
  }

  // Hotplug support depends on the platform, and registering makes sense only where the bus could
  // be listed.
  if (usb.HasHotplug() && r == kUsbSuccess) {
    int handle = 0;
    ASSERT_EQ(usb.RegisterHotplug([](uint16_t, uint16_t, bool) {}, handle), kUsbSuccess);
    EXPECT_GT(handle, 0);
    // A time-out of 0 handles what is already waiting and returns, so the test does not block when
    // nothing happens.
    EXPECT_EQ(usb.HandleEventsTimeout(0), kUsbSuccess);
    // Deregistered before the context it was registered with is released below.
    usb.DeregisterHotplug(handle);
  }
  ReleaseUsbContext();
  ReleaseUsbContext();                     // twice is harmless
  // The same result as the first listing, be it success or an error, shows that releasing the
  // context changed nothing for later users.
  EXPECT_EQ(usb.ListDevices(devices), r);  // the context comes back on next use
}

}  // namespace
}  // namespace zrv
