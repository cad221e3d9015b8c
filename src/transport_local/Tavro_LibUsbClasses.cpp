/*
 * Finds one USB device by vendor id, product id and serial number, opens it and moves bytes
 * through it: bulk transfers for CDC devices, an interrupt transfer and control requests for HID
 * devices. The base constructor opens the handle, then the derived one claims the interface and
 * checks the endpoints; destruction runs the other way, so the interface is released while the
 * handle is still open. Setup failures throw, while failed reads and writes return false and leave
 * their code as the last error. HID input goes from the transfer callback into a byte buffer, from
 * which ReadChunk cuts pieces and Read builds whole reports. CancelRead ends a HID read from
 * another thread and stays in force until ResumeRead.
 */
#include "transport_local/Tavro_LibUsbClasses.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {
namespace {

// In a USB endpoint address bit 7 gives the direction; it is clear in both values, so they are OUT
// endpoints.
constexpr uint8_t kCdcEndpointOutEsp = 0x02;
constexpr uint8_t kCdcEndpointOut = 0x03;

// HID class request SET_REPORT to an output report.
constexpr uint8_t kHidRequestTypeOut = 0x21;  // class, interface, host to device
constexpr uint8_t kHidSetReport = 9;
// The low byte is free for the report id, which Write adds: id 5 gives 0x0205. An id fits in one
// byte, so it cannot carry into the report type above it.
constexpr uint16_t kHidOutputReport = 0x0200;
constexpr uint32_t kHidWriteTimeoutMs = 1000;

bool Is(const TUsbIdPair& ids, uint16_t vendorId, uint16_t productId) {
  return ids.VendorId == vendorId && ids.ProductId == productId;
}

// Works in 64 bits and caps the result, so a long transfer cannot wrap round to a tiny time-out:
// 300,000,000 bytes at 20 ms each would be 6,000,000,000 ms and becomes 4,294,967,295.
uint32_t Timeout(uint32_t n, uint32_t multiplier, uint32_t constant) {
  uint64_t ms = static_cast<uint64_t>(n) * multiplier + constant;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// Vendor and product id must match as a pair. The bootloader's pair counts too, so true does not
// yet mean a device that is measuring.
bool IsHidIds(uint16_t vendorId, uint16_t productId) {
  return Is(kHidCounterIds, vendorId, productId) || Is(kHidSecondIds, vendorId, productId) ||
         Is(kHidBootloaderIds, vendorId, productId);
}

bool IsColdfireCdcIds(uint16_t vendorId, uint16_t productId) {
  return Is(kColdfireCdcIds, vendorId, productId);
}

bool IsEspCdcIds(uint16_t vendorId, uint16_t productId) {
  return Is(kEspCdcIds, vendorId, productId) || Is(kEspressifCdcIds, vendorId, productId);
}

bool IsTavroUsbDevice(uint16_t vendorId, uint16_t productId) {
  return IsHidIds(vendorId, productId) || IsColdfireCdcIds(vendorId, productId) ||
         IsEspCdcIds(vendorId, productId);
}

ELibUsb::ELibUsb(const std::string& text, int code)
    : std::runtime_error(text + ": " + UsbErrorName(code)), code_(code) {}

// ---- TTavro_LibUsbBase ----

TTavro_LibUsbBase::TTavro_LibUsbBase(int32_t logId) : logId_(logId) {}

// Negative codes are errors: they are stored with their name and logged behind the prefix. Zero or
// a positive code clears the text and logs nothing, which is how callers reset the state with
// SetLastError(0, "").
void TTavro_LibUsbBase::SetLastError(int32_t code, const std::string& prefix) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(errorLock_);
    lastError_ = code;
    if (code < 0) {
      name = UsbErrorName(code);
      lastErrorText_ = name;
    } else {
      lastErrorText_.clear();
    }
  }
  // Logged from the local copy after the lock is released, so that slow logging does not block
  // threads asking for the last error.
  if (code < 0) LogError(logId_, prefix + name);
}

// Keeps the code but no text. After a polled read timed out, LastError therefore returns the
// time-out code while LastErrorText is empty.
void TTavro_LibUsbBase::StoreQuietly(int32_t code) {
  std::lock_guard<std::mutex> lock(errorLock_);
  lastError_ = code;
  lastErrorText_.clear();
}

// Turns the sign round for callers that expect positive error numbers: a stored -4 comes back as
// 4, while zero and positive codes come back as 0.
int32_t TTavro_LibUsbBase::GetSystemError() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return lastError_ < 0 ? -lastError_ : 0;
}

int32_t TTavro_LibUsbBase::LastError() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return lastError_;
}

std::string TTavro_LibUsbBase::LastErrorText() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return lastErrorText_;
}

uint32_t TTavro_LibUsbBase::ReadTimeout(uint32_t n) const {
  return Timeout(n, ReadTimeoutMultiplier, ReadTimeoutConstant);
}

uint32_t TTavro_LibUsbBase::WriteTimeout(uint32_t n) const {
  return Timeout(n, WriteTimeoutMultiplier, WriteTimeoutConstant);
}

// With these values a read waits 1 ms whatever its length, which makes it a poll. A write gets 20
// ms per byte, so 64 bytes may take 1280 ms.
void TTavro_LibUsbBase::SetTimeoutDefaults() {
  ReadTimeoutMultiplier = 0;
  ReadTimeoutConstant = 1;
  WriteTimeoutMultiplier = 20;
  WriteTimeoutConstant = 0;
}

void TTavro_LibUsbBase::SetIds(uint16_t vendorId, uint16_t productId, const std::string& serialNumber) {
  vendorId_ = vendorId;
  productId_ = productId;
  serialNumber_ = serialNumber;
}

std::string TTavro_LibUsbBase::IdText() const {
  return fmt::format("VID={:04X}, PID={:04X}, Serialnumber={}", vendorId_, productId_, serialNumber_);
}

// ---- TTavro_LibUsbDevice ----

TTavro_LibUsbDevice::TTavro_LibUsbDevice(int32_t logId, uint16_t vendorId, uint16_t productId,
                                         const std::string& serialNumber)
    : TTavro_LibUsbBase(logId), backend_(GetUsbBackend()) {
  LogInfo(logId, fmt::format("TTavro_LibUsbDevice.Create: VID={:04X}, PID={:04X}, Serialnumber={}", vendorId,
                             productId, serialNumber));
  UsbDeviceList all;
  int r = backend_.ListDevices(all);
  if (r != kUsbSuccess) {
    SetLastError(r, "TTavro_LibUsbDevice.Create: ");
    throw ELibUsb("GetDeviceList", r);
  }
  UsbDeviceList matches;
  for (const auto& dev : all) {
    const TUsbDeviceDescriptor& d = dev->Descriptor();
    if (d.VendorId != vendorId || d.ProductId != productId) continue;
    std::string serial;
    // Index 0 means the device has no serial number string. Its serial stays empty, so it matches
    // only when an empty serial number was asked for.
    if (d.iSerialNumber != 0) {
      // This connection serves only to read the serial number and ends with this pass of the loop;
      // the device finally chosen is opened again below.
      std::unique_ptr<UsbConnection> probe;
      r = dev->Open(probe);
      if (r == kUsbSuccess) r = probe->GetStringAscii(d.iSerialNumber, serial);
      if (r != kUsbSuccess) {
        // A device we cannot ask for its serial number cannot be the one asked for.
        LogError(logId, "TTavro_LibUsbDevice.Create: serial number not readable: " + UsbErrorName(r));
        continue;
      }
    }
    if (serial == serialNumber) matches.push_back(dev);
  }
  if (matches.empty()) {
    LogError(logId, fmt::format("TTavro_LibUsbDevice.Create ({:04X}, {:04X}, {}) device not found", vendorId,
                                productId, serialNumber));
    SetLastError(kUsbErrorNoDevice, "TTavro_LibUsbDevice.Create: ");
    throw ELibUsb("LibUsb: Tavro_USB device not found.", kUsbErrorNoDevice);
  }
  // Two devices with the same ids and serial number cannot be told apart, so none is opened rather
  // than an arbitrary one.
  if (matches.size() > 1) {
    LogError(logId,
             fmt::format("TTavro_LibUsbDevice.Create ({:04X}, {:04X}, {}) more than one device found: {}",
                         vendorId, productId, serialNumber, matches.size()));
    throw EUSBError("LibUsb: More than one Tavro_USB device found.");
  }
  r = matches.front()->Open(handle_);
  // Success without a handle is treated as a failure too, reported as kUsbErrorOther, because the
  // code after construction uses the handle without checking it.
  if (r != kUsbSuccess || !handle_) {
    handle_.reset();
    throw ELibUsb("Open", r != kUsbSuccess ? r : kUsbErrorOther);
  }
  SetIds(vendorId, productId, serialNumber);
  SetTimeoutDefaults();
}

TTavro_LibUsbDevice::~TTavro_LibUsbDevice() {
  LogInfo(LogId(), "TTavro_LibUsbDevice.Destroy: " + IdText());
  // Derived destructors have already run at this point, so their interface was released through a
  // handle that was still open.
  handle_.reset();
}

void TTavro_LibUsbDevice::Reset() {
  if (!handle_) throw ELibUsb("Reset", kUsbErrorNoDevice);
  int r = handle_->ResetDevice();
  if (r != kUsbSuccess) throw ELibUsb("Reset", r);
}

// Tries a plain claim first and detaches the kernel's driver only when that fails and a driver is
// active on the interface. The second claim is the last one; its result decides below.
void TTavro_LibUsbDevice::ClaimInterface(int interfaceNumber) {
  int r = handle_->ClaimInterface(interfaceNumber);
  if (r != kUsbSuccess && handle_->KernelDriverActive(interfaceNumber) == 1) {
    int d = handle_->DetachKernelDriver(interfaceNumber);
    if (d != kUsbSuccess) throw ELibUsb("DetachKernelDriver", d);
    r = handle_->ClaimInterface(interfaceNumber);
  }
  if (r != kUsbSuccess) throw ELibUsb("ClaimInterface", r);
}

void TTavro_LibUsbDevice::ReleaseInterface(int interfaceNumber) {
  if (!handle_) return;
  int r = handle_->ReleaseInterface(interfaceNumber);
  // An interface that is not found as claimed counts as released, so only other errors throw.
  if (r != kUsbSuccess && r != kUsbErrorNotFound) throw ELibUsb("ReleaseInterface", r);
}

// ---- TTavro_LibUsbDeviceCDC ----

namespace {

// Logs the creation line before the device part opens the device.
int32_t LogCdcCreate(int32_t logId, uint16_t vendorId, uint16_t productId, const std::string& serialNumber) {
  LogInfo(logId, fmt::format("TTavro_LibUsbDeviceCDC.Create: VID={:04X}, PID={:04X}, Serialnumber={}",
                             vendorId, productId, serialNumber));
  return logId;
}

}  // namespace

TTavro_LibUsbDeviceCDC::TTavro_LibUsbDeviceCDC(int32_t logId, uint16_t vendorId, uint16_t productId,
                                               const std::string& serialNumber)
    : TTavro_LibUsbDevice(LogCdcCreate(logId, vendorId, productId, serialNumber), vendorId, productId,
                          serialNumber) {
  int config = 0;
  int r = Handle().GetConfiguration(config);
  if (r != kUsbSuccess) throw ELibUsb("GetConfiguration", r);
  // The configuration is set only when it differs, which spares a device that is already
  // configured a needless change.
  if (config != 1) {
    r = Handle().SetConfiguration(1);
    if (r != kUsbSuccess) throw ELibUsb("SetConfiguration", r);
  }
  r = Handle().FindInterface(kInterface, 0);
  if (r != kUsbSuccess) throw ELibUsb("Interface", r);
  ClaimInterface(kInterface);
  // Set only after the claim succeeded, so the destructor never releases an interface this object
  // did not get. If a later check in this constructor throws, this destructor does not run; the
  // base destructor still drops the handle.
  claimed_ = true;
  // Only the product id decides the OUT endpoint.
  endpointOut_ = (productId == kEspressifCdcIds.ProductId || productId == kEspCdcIds.ProductId)
                     ? kCdcEndpointOutEsp
                     : kCdcEndpointOut;
  r = Handle().FindEndpoint(kInterface, 0, endpointIn_);
  if (r != kUsbSuccess) throw ELibUsb("EndpointIn", r);
  r = Handle().FindEndpoint(kInterface, 0, endpointOut_);
  if (r != kUsbSuccess) throw ELibUsb("EndpointOut", r);
  SetTimeoutDefaults();
  LogInfo(logId, "LTTavro_LibUsbDeviceCDC.Created: Serialnumber=" + serialNumber);
}

TTavro_LibUsbDeviceCDC::~TTavro_LibUsbDeviceCDC() {
  LogInfo(LogId(), "TTavro_LibUsbDeviceCDC.Destroy Tavro_CDC " + IdText());
  if (HandleOpen()) {
    LogInfo(LogId(), "LibUsb Destroy -> reset");
    // An exception leaving a destructor would end the program, so a failed reset is only logged
    // and the release below is still tried.
    try {
      Reset();
    } catch (const std::exception& e) {
      LogException(LogId(), "TTavro_LibUsbDeviceCDC.Destroy reset failed", e);
    }
  }
  try {
    if (claimed_) ReleaseInterface(kInterface);
  } catch (const ELibUsb& e) {
    LogError(LogId(),
             std::string("TTavro_LibUsbDeviceCDC.Destroy Tavro_CDC Exception (ELibUsb): ") + e.what());
  }
}

// True means the poll worked, not that data came: on a time-out it returns true with transferred
// holding what arrived until then, often 0. Callers must look at transferred.
bool TTavro_LibUsbDeviceCDC::Read(uint8_t* buffer, int len, int& transferred) {
  transferred = 0;
  if (!buffer || len < 0) {
    SetLastError(kUsbErrorInvalidParam, "LibUsbDeviceCDC.READ: ");
    return false;
  }
  int got = 0;
  int r = Handle().BulkTransfer(endpointIn_, buffer, len, got, ReadTimeout(static_cast<uint32_t>(len)));
  if (r == kUsbSuccess || r == kUsbErrorTimeout) {
    // A time-out is no error here: the read is a poll. It is kept as the
    // last result, without a name and without a log line.
    StoreQuietly(r);
    transferred = std::clamp(got, 0, len);
    return true;
  }
  SetLastError(r, "LibUsbDeviceCDC.READ: ");
  return false;
}

bool TTavro_LibUsbDeviceCDC::Write(const uint8_t* data, int len, int& transferred) {
  transferred = 0;
  if ((!data && len > 0) || len < 0) {
    SetLastError(kUsbErrorInvalidParam, "LibUsbDeviceCDC.WRITE: ");
    return false;
  }
  // The transfer call takes a writable buffer because it serves both directions, so the caller's
  // const data is copied first.
  std::vector<uint8_t> buf(data, data + len);
  int got = 0;
  int r = Handle().BulkTransfer(endpointOut_, buf.data(), len, got, WriteTimeout(static_cast<uint32_t>(len)));
  SetLastError(r, "LibUsbDeviceCDC.WRITE: ");
  // A time-out also returns true, though it was logged as an error just above. Part of the data
  // may have gone out, so callers must compare transferred with len.
  if (r == kUsbSuccess || r == kUsbErrorTimeout) {
    transferred = std::clamp(got, 0, len);
    return true;
  }
  return false;
}

// ---- TTavro_LibUsbDeviceHID ----

TTavro_LibUsbDeviceHID::TTavro_LibUsbDeviceHID(int32_t logId, uint16_t vendorId, uint16_t productId,
                                               const std::string& serialNumber)
    : TTavro_LibUsbDevice(logId, vendorId, productId, serialNumber) {
  int r = Handle().FindInterface(kInterface, 0);
  if (r != kUsbSuccess) throw ELibUsb("Interface", r);
  ClaimInterface(kInterface);
  claimed_ = true;
  r = Handle().FindEndpoint(kInterface, 0, kEndpointIn);
  if (r != kUsbSuccess) throw ELibUsb("EndpointIn", r);
  // Only allocated here; ReadChunk submits it when it needs data. The callback captures this
  // object, so the transfer must not outlive it.
  transfer_ = Handle().AllocInterruptTransfer(kEndpointIn, kTransferLength, kTransferTimeoutMs,
                                              [this](TUsbTransferStatus status, const uint8_t* data,
                                                     int length) { ReadCallback(status, data, length); });
  if (!transfer_) throw ELibUsb("libusb_alloc_transfer", kUsbErrorNoMem);
}

TTavro_LibUsbDeviceHID::~TTavro_LibUsbDeviceHID() {
  LogInfo(LogId(), "LibUsb Destroy Tavro_HID " + IdText());
  // The transfer goes first: its callback refers to this object.
  transfer_.reset();
  try {
    if (claimed_) ReleaseInterface(kInterface);
  } catch (const ELibUsb& e) {
    LogError(LogId(), std::string("LibUsb Destroy Tavro_HID Exception (ELibUsb): ") + e.what());
  }
}

// Ends each transfer by setting exactly one of two flags, completed or canceled, which the loop in
// ReadChunk waits for. The length is clamped to the transfer buffer, so a negative or too large
// value cannot cause a read outside it.
void TTavro_LibUsbDeviceHID::ReadCallback(TUsbTransferStatus status, const uint8_t* data, int length) {
  const int n = std::clamp(length, 0, kTransferLength);
  switch (status) {
    case TUsbTransferStatus::Completed: {
      std::lock_guard<std::mutex> lock(receivedLock_);
      received_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      transferCompleted_ = true;
      break;
    }
    case TUsbTransferStatus::Overflow: {
      {
        std::lock_guard<std::mutex> lock(receivedLock_);
        received_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      LogError(LogId(), fmt::format("read_callback TRANSFER_OVERFLOW received({})={}", length,
                                    StrToHex(std::string_view(reinterpret_cast<const char*>(data),
                                                              static_cast<size_t>(n)))));
      SetLastError(kUsbErrorOverflow, "read_callback(LIBUSB_TRANSFER_OVERFLOW): ");
      // An overflow that still delivered bytes counts as completed, so ReadChunk hands them on;
      // without bytes it ends the read as failed.
      if (length <= 0) {
        transferCanceled_ = true;
      } else {
        transferCompleted_ = true;
      }
      break;
    }
    case TUsbTransferStatus::Error:
      // In the failure cases the error is stored before the flag is set, because ReadChunk fetches
      // its return value from LastError once it sees the flag.
      SetLastError(kUsbErrorIo, "read_callback(LIBUSB_TRANSFER_ERROR): ");
      transferCanceled_ = true;
      break;
    case TUsbTransferStatus::TimedOut:
      SetLastError(kUsbErrorTimeout, "read_callback(LIBUSB_TRANSFER_TIMED_OUT): ");
      transferCanceled_ = true;
      break;
    case TUsbTransferStatus::Cancelled:
      SetLastError(kUsbErrorIo, "read_callback(LIBUSB_TRANSFER_CANCELLED): ");
      transferCanceled_ = true;
      break;
    case TUsbTransferStatus::NoDevice:
      SetLastError(kUsbErrorNoDevice, "read_callback(LIBUSB_TRANSFER_NO_DEVICE): ");
      transferCanceled_ = true;
      break;
    default:
      SetLastError(kUsbErrorIo,
                   fmt::format("read_callback(unknown transfer code: {}): ", static_cast<int>(status)));
      transferCanceled_ = true;
      break;
  }
  transferInFlight_ = false;
}

// Returns the number of bytes delivered, 0 when nothing was asked for or an empty transfer
// completed, or a negative error code. Enough buffered bytes are served without a transfer;
// otherwise it waits for one transfer and gives what is there, at most maxLen. With 10 bytes
// buffered, 20 arriving and 25 wanted, it returns 25 and keeps 5 for the next call.
int TTavro_LibUsbDeviceHID::ReadChunk(std::string& data, int maxLen) {
  data.clear();
  if (maxLen <= 0) return 0;
  const size_t want = static_cast<size_t>(maxLen);
  {
    std::lock_guard<std::mutex> lock(receivedLock_);
    if (received_.size() >= want) {
      data = received_.substr(0, want);
      received_.erase(0, want);
      return maxLen;
    }
  }
  // Cleared before the submit, since the callback may set them at any time after it.
  transferCompleted_ = false;
  transferCanceled_ = false;
  {
    // The check and the submit form one step against CancelRead. Either the cancel came first and
    // is seen here, or the transfer is already marked in flight and CancelRead can cancel it;
    // without the lock a cancel could fall in between and be lost.
    std::lock_guard<std::mutex> lock(submitLock_);
    if (readCanceled_) {
      StoreQuietly(kUsbErrorInterrupted);
      return kUsbErrorInterrupted;
    }
    // A transfer left in flight by an aborted wait is waited for, not submitted twice.
    if (!transferInFlight_) {
      // Set before the submit because the callback clears it; set afterwards, it could overwrite
      // that and leave a finished transfer marked as in flight.
      transferInFlight_ = true;
      int r = transfer_->Submit();
      if (r != kUsbSuccess) {
        transferInFlight_ = false;
        SetLastError(r, "libusb_submit_transfer: ");
        return r;
      }
    }
  }
  while (!transferCompleted_ && !transferCanceled_) {
    int r = Backend().HandleEvents();
    if (r == kUsbSuccess) continue;
    SetLastError(r, "libusb_handle_events: ");
    // These codes only interrupt event handling and say nothing final about the transfer, so the
    // stored error is cleared and the wait goes on. Any other code ends the wait, possibly with
    // the transfer still in flight.
    if (r == kUsbErrorInterrupted || r == kUsbErrorOverflow || r == kUsbErrorBusy) {
      LogInfo(LogId(), fmt::format("libusb_handle_events: ignore error={}", r));
      SetLastError(0, "");
    } else {
      transferCanceled_ = true;
      LogError(LogId(), fmt::format("libusb_handle_events: FLastError={}", r));
    }
  }
  if (transferCanceled_) {
    const int32_t err = LastError();
    LogError(LogId(), fmt::format("hid_read.TransferCanceled: FLastError={}", err));
    return err;
  }
  std::lock_guard<std::mutex> lock(receivedLock_);
  const size_t n = std::min(want, received_.size());
  data = received_.substr(0, n);
  received_.erase(0, n);
  return static_cast<int>(n);
}

// Does not wait for the read to end: the cancelled transfer reports through the callback, which
// releases the loop in ReadChunk. The flag also makes later reads that need a transfer fail at
// once; bytes already buffered can still be served.
void TTavro_LibUsbDeviceHID::CancelRead() {
  std::lock_guard<std::mutex> lock(submitLock_);
  readCanceled_ = true;
  if (transferInFlight_) transfer_->Cancel();
}

// Starts no transfer itself; it only lets the next ReadChunk submit one again.
void TTavro_LibUsbDeviceHID::ResumeRead() {
  std::lock_guard<std::mutex> lock(submitLock_);
  readCanceled_ = false;
}

void TTavro_LibUsbDeviceHID::DropReceived() {
  std::lock_guard<std::mutex> lock(receivedLock_);
  received_.clear();
}

// Builds a report of bytesToRead bytes, the first being a zero byte put in front and included in
// the count. For 65, it needs 64 from the device: chunks of 40 and 24 bring count to 41 and then
// 65.
bool TTavro_LibUsbDeviceHID::Read(std::string& data, int bytesToRead, int& count) {
  LogInfo(LogId(), fmt::format("LibUsbDeviceHID.Read BytesToRead={}", bytesToRead));
  data.assign(1, '\0');
  count = 1;
  int remaining = bytesToRead - 1;
  bool result = false;
  std::string chunk;
  int n = ReadChunk(chunk, remaining);
  LogInfo(LogId(), fmt::format("LibUsbDeviceHID.Read hid_read liefert anz={}", n));
  for (;;) {
    if (n <= 0) {
      // After CancelRead the negative result is expected, so it is not logged as a read error.
      if (n < 0 && !readCanceled_) SetLastError(n, "LibUsbDeviceHID.READ: ");
      if (count > 1) {
        // Half a report is no report: drop it and start the next read afresh.
        LogError(LogId(),
                 fmt::format("LibUsbDeviceHID.Read incomplete report dropped, received={}, expected={}",
                             count, bytesToRead));
        DropReceived();
      }
      count = 0;
      data.clear();
      // Nothing received, or a time-out, is a successful read with count 0 and empty data; other
      // errors return false.
      result = n == 0 || LastError() == kUsbErrorTimeout;
      break;
    }
    count += n;
    data += chunk;
    if (count >= bytesToRead) {
      SetLastError(0, "");
      result = true;
      break;
    }
    remaining -= n;
    n = ReadChunk(chunk, remaining);
    LogInfo(LogId(), fmt::format("LibUsbDeviceHID.Read hid_read liefert anz={}", n));
  }
  LogInfo(LogId(), "LibUsbDeviceHID.Read liefert: " + StrToHex(data));
  return result;
}

bool TTavro_LibUsbDeviceHID::Write(const uint8_t* data, int len, int& written) {
  written = 0;
  if (!data || len < 1 || len - 1 > 0xFFFF) {
    SetLastError(kUsbErrorInvalidParam, "libusb_control_transfer: ");
    return false;
  }
  const uint8_t reportId = data[0];
  // Report id 0 means "no report ids": only the report itself goes out.
  const bool stripped = reportId == 0;
  std::vector<uint8_t> buf(data + (stripped ? 1 : 0), data + len);
  // The report id goes into the low byte of the request value, so the device learns it even when
  // it was stripped from the data.
  int r = Handle().ControlTransfer(kHidRequestTypeOut, kHidSetReport, kHidOutputReport + reportId, 0,
                                   buf.data(), static_cast<uint16_t>(buf.size()), kHidWriteTimeoutMs);
  if (r > 0) {
    // The stripped id byte is added back, so written compares directly with len: of 65 bytes with
    // id 0, 64 go out and 65 are reported.
    written = r + (stripped ? 1 : 0);
    SetLastError(0, "");
    return true;
  }
  SetLastError(r, "libusb_control_transfer: ");
  return false;
}

}  // namespace zrv
