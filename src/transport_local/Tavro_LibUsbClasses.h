// The program's counters on USB: classification of their ids and the three
// wrappers that open one device by vendor id, product id and serial number
// and move its bytes (CDC over two bulk endpoints, HID as 64-byte interrupt
// reads and SET_REPORT writes). They reach USB only through the backend seam
// (UsbBackend.h). Each wrapper belongs to one service thread; the transfer
// callback of the HID wrapper may run on another thread that pumps the shared
// context, so what it touches is guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "transport_local/UsbBackend.h"

namespace zrv {

struct TUsbIdPair {
  uint16_t VendorId;
  uint16_t ProductId;
};

// The USB ids, in one place. Espressif's pair is fixed by its USB-serial
// module; the maker's pairs are the ids our udev rules grant access to.
inline constexpr uint16_t kTavroVendorId = 0x16D0;
inline constexpr uint16_t kTavroSecondVendorId = 0x1209;
inline constexpr TUsbIdPair kHidCounterIds{kTavroVendorId, 0x0E10};           // HID counter
inline constexpr TUsbIdPair kHidSecondIds{kTavroSecondVendorId, 0x7A10};      // HID counter, second vendor id
inline constexpr TUsbIdPair kHidBootloaderIds{kTavroSecondVendorId, 0x7A11};  // HID bootloader
inline constexpr TUsbIdPair kColdfireCdcIds{kTavroVendorId, 0x0E11};  // CDC counter, Coldfire processor
inline constexpr TUsbIdPair kEspCdcIds{kTavroVendorId, 0x0E12};       // CDC counter, ESP module
inline constexpr TUsbIdPair kEspressifCdcIds{0x303A, 0x4001};         // Espressif USB-serial

bool IsHidIds(uint16_t vendorId, uint16_t productId);
bool IsColdfireCdcIds(uint16_t vendorId, uint16_t productId);
bool IsEspCdcIds(uint16_t vendorId, uint16_t productId);
bool IsTavroUsbDevice(uint16_t vendorId, uint16_t productId);

// A libusb failure: the message is the text, ": " and libusb's error name.
class ELibUsb : public std::runtime_error {
 public:
  ELibUsb(const std::string& text, int code);
  int Code() const { return code_; }

 private:
  int code_;
};

class EUSBError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTavro_LibUsbBase {
 public:
  explicit TTavro_LibUsbBase(int32_t logId);
  TTavro_LibUsbBase(const TTavro_LibUsbBase&) = delete;
  TTavro_LibUsbBase& operator=(const TTavro_LibUsbBase&) = delete;

  // Stores code; a negative code also stores libusb's name for it and writes
  // the error line prefix + name, anything else clears the name.
  void SetLastError(int32_t code, const std::string& prefix);
  // The positive number of the last error (0 = none), for the device's
  // operating-system error number.
  int32_t GetSystemError() const;
  int32_t LastError() const;
  std::string LastErrorText() const;

  // Time-outs of an N-byte transfer: N x multiplier + constant ms.
  uint32_t ReadTimeout(uint32_t n) const;
  uint32_t WriteTimeout(uint32_t n) const;

  int32_t LogId() const { return logId_; }
  uint16_t VendorId() const { return vendorId_; }
  uint16_t ProductId() const { return productId_; }
  const std::string& SerialNumber() const { return serialNumber_; }

  // Set by the device object from another thread while the wrapper is in use.
  std::atomic<uint32_t> ReadTimeoutMultiplier{0};
  std::atomic<uint32_t> ReadTimeoutConstant{1};
  std::atomic<uint32_t> WriteTimeoutMultiplier{20};
  std::atomic<uint32_t> WriteTimeoutConstant{0};

 protected:
  ~TTavro_LibUsbBase() = default;
  void SetTimeoutDefaults();
  // Stores a result without naming or logging it.
  void StoreQuietly(int32_t code);
  void SetIds(uint16_t vendorId, uint16_t productId, const std::string& serialNumber);
  std::string IdText() const;  // "VID=xxxx, PID=xxxx, Serialnumber=..."

 private:
  int32_t logId_;
  uint16_t vendorId_ = 0;
  uint16_t productId_ = 0;
  std::string serialNumber_;
  mutable std::mutex errorLock_;
  int32_t lastError_ = 0;
  std::string lastErrorText_;
};

// One open device of the bus, found by ids and serial number.
class TTavro_LibUsbDevice : public TTavro_LibUsbBase {
 public:
  // Raises ELibUsb (not found: code -4) or EUSBError (more than one match).
  TTavro_LibUsbDevice(int32_t logId, uint16_t vendorId, uint16_t productId, const std::string& serialNumber);
  ~TTavro_LibUsbDevice();

  // libusb_reset_device; raises ELibUsb when it fails.
  void Reset();

 protected:
  UsbBackend& Backend() { return backend_; }
  UsbConnection& Handle() { return *handle_; }
  bool HandleOpen() const { return handle_ != nullptr; }
  // Claims an interface; a claim refused while the kernel's driver holds the
  // interface is repeated once after detaching that driver. Raises ELibUsb.
  void ClaimInterface(int interfaceNumber);
  // Releases a claimed interface; "not found" is ignored. Raises ELibUsb.
  void ReleaseInterface(int interfaceNumber);

 private:
  UsbBackend& backend_;  // the process-wide context
  std::unique_ptr<UsbConnection> handle_;
};

class TTavro_LibUsbDeviceCDC : public TTavro_LibUsbDevice {
 public:
  TTavro_LibUsbDeviceCDC(int32_t logId, uint16_t vendorId, uint16_t productId,
                         const std::string& serialNumber);
  // Resets the device, then releases it.
  ~TTavro_LibUsbDeviceCDC();

  // One bulk IN transfer of at most len bytes. A time-out is a success with
  // what arrived before it (often nothing): a read is a poll.
  bool Read(uint8_t* buffer, int len, int& transferred);
  // One bulk OUT transfer; a time-out returns true with the partial count.
  bool Write(const uint8_t* data, int len, int& transferred);

  uint8_t EndpointIn() const { return endpointIn_; }
  uint8_t EndpointOut() const { return endpointOut_; }

 private:
  static constexpr int kInterface = 1;
  uint8_t endpointIn_ = 0x82;
  uint8_t endpointOut_ = 0x03;
  bool claimed_ = false;
};

class TTavro_LibUsbDeviceHID : public TTavro_LibUsbDevice {
 public:
  TTavro_LibUsbDeviceHID(int32_t logId, uint16_t vendorId, uint16_t productId,
                         const std::string& serialNumber);
  ~TTavro_LibUsbDeviceHID();

  int32_t InputReportLength() const { return inputReportLength_; }
  int32_t OutputReportLength() const { return outputReportLength_; }

  // One input report: data = report id 0 + the bytes received, count its
  // length. Only a whole report counts: a report cut short by a time-out or
  // an error is dropped (count 0) and the held bytes are discarded, so that
  // the next read starts on a fresh transfer. A read that receives nothing
  // within the time-out is a success with count 0.
  bool Read(std::string& data, int bytesToRead, int& count);
  // One output report; data[0] is the report id (0 is not sent).
  bool Write(const uint8_t* data, int len, int& written);
  // One read step ("hid_read"): up to maxLen bytes, or a negative libusb code.
  int ReadChunk(std::string& data, int maxLen);
  // From any thread: ends the read in progress (its transfer completes as
  // cancelled) and makes every later read fail at once. The way to stop the
  // thread that reads; the wrapper reads no more afterwards.
  void CancelRead();
  bool ReadCanceled() const { return readCanceled_; }
  // Reads work again after a CancelRead (a new reader takes the wrapper over).
  void ResumeRead();

 private:
  static constexpr int kInterface = 0;
  static constexpr uint8_t kEndpointIn = 0x81;
  static constexpr int kTransferLength = 64;
  static constexpr uint32_t kTransferTimeoutMs = 1000;

  void ReadCallback(TUsbTransferStatus status, const uint8_t* data, int length);
  void DropReceived();

  int32_t inputReportLength_ = 129;
  int32_t outputReportLength_ = 129;
  bool claimed_ = false;
  std::unique_ptr<UsbTransfer> transfer_;
  std::mutex receivedLock_;
  std::string received_;  // delivered by completed transfers, not yet handed out
  std::atomic<bool> transferCompleted_{false};
  std::atomic<bool> transferCanceled_{false};
  std::atomic<bool> transferInFlight_{false};
  std::mutex submitLock_;  // a submit and a cancel never cross
  std::atomic<bool> readCanceled_{false};
};

}  // namespace zrv
