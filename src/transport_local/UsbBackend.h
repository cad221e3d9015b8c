// The USB seam. The libusb wrappers (Tavro_LibUsbClasses) are the only code
// that talks to USB, and they do it through this interface: the enumerator
// (version, device list, opening a device), the open connection (CDC: bulk
// transfers; HID: class requests and one asynchronous interrupt transfer),
// the event pump of the shared context, and hot-plug. LibUsbBackend.cpp puts
// libusb-1.0 behind it; tests install a scripted fake (tests/fakes).
//
// Results are libusb's codes as plain ints (0 = success, negative = error),
// so that nothing above the seam needs the libusb header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zrv {

// libusb_error values.
enum : int {
  kUsbSuccess = 0,
  kUsbErrorIo = -1,
  kUsbErrorInvalidParam = -2,
  kUsbErrorAccess = -3,
  kUsbErrorNoDevice = -4,
  kUsbErrorNotFound = -5,
  kUsbErrorBusy = -6,
  kUsbErrorTimeout = -7,
  kUsbErrorOverflow = -8,
  kUsbErrorPipe = -9,
  kUsbErrorInterrupted = -10,
  kUsbErrorNoMem = -11,
  kUsbErrorNotSupported = -12,
  kUsbErrorOther = -99,
};

// libusb_transfer_status values.
enum class TUsbTransferStatus : int {
  Completed = 0,
  Error = 1,
  TimedOut = 2,
  Cancelled = 3,
  Stall = 4,
  NoDevice = 5,
  Overflow = 6,
};

// libusb's name of a result code ("LIBUSB_ERROR_TIMEOUT", ...).
std::string UsbErrorName(int code);

// What the device descriptor tells before a device is opened.
struct TUsbDeviceDescriptor {
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  uint8_t iManufacturer = 0;
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
};

// Completion of an interrupt transfer with the bytes it received. The transfer
// owns its buffer, so that a transfer the device never completes cannot write
// into memory that its user has freed.
using TUsbTransferCallback =
    std::function<void(TUsbTransferStatus status, const uint8_t* data, int actualLength)>;

// One asynchronous transfer, submitted again for every read. Destroying a
// transfer that is still in flight cancels it and waits for its completion,
// so its callback never runs after its user has gone.
class UsbTransfer {
 public:
  virtual ~UsbTransfer() = default;
  virtual int Submit() = 0;
  // Asks for the end of a submitted transfer from any thread; it completes as
  // cancelled in the thread that pumps the events. kUsbErrorNotFound when
  // none is in flight.
  virtual int Cancel() = 0;
};

// An open device handle; closed when destroyed.
class UsbConnection {
 public:
  virtual ~UsbConnection() = default;

  // String descriptor in ASCII (at most 255 characters).
  virtual int GetStringAscii(uint8_t index, std::string& text) = 0;
  virtual int GetConfiguration(int& configuration) = 0;
  virtual int SetConfiguration(int configuration) = 0;
  // Looks an interface, alternate setting and endpoint up in the active
  // configuration: kUsbSuccess or kUsbErrorNotFound (or the error that
  // prevented reading the configuration).
  virtual int FindInterface(int interfaceNumber, int altSetting) = 0;
  virtual int FindEndpoint(int interfaceNumber, int altSetting, uint8_t address) = 0;
  virtual int ClaimInterface(int interfaceNumber) = 0;
  virtual int ReleaseInterface(int interfaceNumber) = 0;
  // 1 when a kernel driver is bound, 0 when not, or an error.
  virtual int KernelDriverActive(int interfaceNumber) = 0;
  virtual int DetachKernelDriver(int interfaceNumber) = 0;
  virtual int ResetDevice() = 0;

  // CDC: one synchronous bulk transfer; the direction is the endpoint's.
  virtual int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                           uint32_t timeoutMs) = 0;

  // HID: one control transfer; a non-negative result is the count of bytes moved.
  virtual int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                              uint8_t* data, uint16_t length, uint32_t timeoutMs) = 0;
  // HID: an interrupt IN transfer of length bytes (nullptr when it cannot be
  // allocated). The callback runs inside HandleEvents of the backend, on
  // whichever thread pumps the events.
  virtual std::unique_ptr<UsbTransfer> AllocInterruptTransfer(uint8_t endpoint, int length,
                                                              uint32_t timeoutMs,
                                                              TUsbTransferCallback callback) = 0;
};

// A device seen by a listing; keeps the device referenced while it exists.
class UsbDeviceRef {
 public:
  virtual ~UsbDeviceRef() = default;
  virtual const TUsbDeviceDescriptor& Descriptor() const = 0;
  virtual int Open(std::unique_ptr<UsbConnection>& connection) = 0;
};

using UsbDeviceList = std::vector<std::shared_ptr<UsbDeviceRef>>;

// Hot-plug notice: a device with these ids arrived (true) or left (false).
using THotplugCallback = std::function<void(uint16_t vendorId, uint16_t productId, bool arrived)>;

// The process-wide USB context.
class UsbBackend {
 public:
  virtual ~UsbBackend() = default;

  // Enumerator.
  virtual std::string Version() = 0;  // "major.minor.micro.nano"
  virtual int ListDevices(UsbDeviceList& devices) = 0;

  // Event pump of the shared context (libusb_handle_events): runs the
  // callbacks of completed transfers.
  virtual int HandleEvents() = 0;

  // Hot-plug.
  virtual bool HasHotplug() = 0;
  // Registers one callback for arrivals and departures of any device
  // (devices present at registration are not reported); handle > 0.
  virtual int RegisterHotplug(THotplugCallback callback, int& handle) = 0;
  virtual void DeregisterHotplug(int handle) = 0;
  // Pumps events for at most timeoutMs (libusb_handle_events_timeout_completed).
  virtual int HandleEventsTimeout(int timeoutMs) = 0;
  // Ends a pump that is running now, or the next one, early
  // (libusb_interrupt_event_handler); without a context nothing to end.
  virtual void InterruptEvents() {}
};

// The backend in use: libusb unless a test installed another. The libusb
// context is created on first use and lives until ReleaseUsbContext.
UsbBackend& GetUsbBackend();
// Installs a backend for tests; nullptr restores libusb. The caller keeps
// ownership and restores before the backend dies.
void SetUsbBackend(UsbBackend* backend);
// Program end: releases the libusb context (libusb_exit) once no wrapper,
// enumeration or hot-plug thread uses it any more.
void ReleaseUsbContext();

class ScopedUsbBackend {
 public:
  explicit ScopedUsbBackend(UsbBackend& backend) { SetUsbBackend(&backend); }
  ~ScopedUsbBackend() { SetUsbBackend(nullptr); }
  ScopedUsbBackend(const ScopedUsbBackend&) = delete;
  ScopedUsbBackend& operator=(const ScopedUsbBackend&) = delete;
};

}  // namespace zrv
