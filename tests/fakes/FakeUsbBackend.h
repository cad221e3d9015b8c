// A scripted USB bus behind the USB seam. Each FakeUsbDevice answers from
// queued scripts (bulk IN blocks, interrupt completions, results of writes)
// and records what was done to it (calls, bytes written, control requests).
// Nothing ever waits: a device with an empty IN script answers as a silent
// counter does, with a time-out that delivered nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/UsbBackend.h"

namespace zrv {

struct TFakeControlRequest {
  uint8_t RequestType = 0;
  uint8_t Request = 0;
  uint16_t Value = 0;
  uint16_t Index = 0;
  std::string Data;
};

class FakeUsbDevice {
 public:
  FakeUsbDevice(uint16_t vendorId, uint16_t productId, const std::string& serialNumber,
                const std::string& product = "", const std::string& manufacturer = "");

  // A CDC counter (interface 1 with the bulk endpoints) and a HID counter
  // (interface 0 with the interrupt endpoint), as the counters describe themselves.
  static std::shared_ptr<FakeUsbDevice> Cdc(TUsbIdPair ids, const std::string& serialNumber,
                                            const std::string& product = "Tavro CDC");
  static std::shared_ptr<FakeUsbDevice> Hid(TUsbIdPair ids, const std::string& serialNumber,
                                            const std::string& product = "Tavro HID");

  // ---- set before the device is used ----
  TUsbDeviceDescriptor Descriptor;
  std::map<uint8_t, std::string> Strings;
  int OpenResult = kUsbSuccess;
  int StringResult = kUsbSuccess;
  int ActiveConfiguration = 1;
  int SetConfigurationResult = kUsbSuccess;
  std::set<std::pair<int, int>> Interfaces;           // (number, alternate setting)
  std::set<std::tuple<int, int, uint8_t>> Endpoints;  // (number, alternate setting, address)
  std::set<int> KernelDriverBound;                    // claims are refused (busy) until detached
  int DetachResult = kUsbSuccess;
  int ClaimResult = kUsbSuccess;  // for interfaces without a kernel driver
  int ReleaseResult = kUsbSuccess;
  int ResetResult = kUsbSuccess;
  // Runs at the start of every control transfer, outside the device's lock
  // (a test can hold a HID write there).
  std::function<void()> BeforeControl;

  // ---- scripts, usable while the device is in use ----
  // One bulk IN transfer: its result and the bytes it delivers.
  void QueueBulkIn(const std::string& data, int result = kUsbSuccess);
  // The next bulk OUT transfer: its result and how many bytes go out (-1: all).
  void QueueBulkOutResult(int result, int transferred = -1);
  // One completion of the interrupt transfer.
  void QueueInterrupt(TUsbTransferStatus status, const std::string& data = "");
  // One call of the event pump that fails with code and completes nothing.
  void QueueEventsError(int code);
  // The result of the next control transfer (default: all bytes sent).
  void QueueControlResult(int result);
  // Unplugging: every later operation fails with "no device".
  void SetConnected(bool connected);
  bool Connected() const;

  // ---- records ----
  std::vector<std::string> Calls() const;    // "open", "claim 1", "reset", "close", ...
  std::vector<std::string> BulkOut() const;  // every bulk OUT transfer's bytes
  std::vector<uint32_t> BulkInTimeouts() const;
  std::vector<uint32_t> BulkOutTimeouts() const;
  std::vector<TFakeControlRequest> ControlOut() const;
  int OpenHandles() const;

 private:
  friend class FakeUsbConnection;
  friend class FakeUsbTransfer;
  friend class FakeUsbBackend;

  struct InterruptStep {
    TUsbTransferStatus Status = TUsbTransferStatus::Completed;
    std::string Data;
    int EventsResult = 0;
  };
  struct BulkInStep {
    int Result = kUsbSuccess;
    std::string Data;
  };

  mutable std::mutex lock_;
  bool connected_ = true;
  int openHandles_ = 0;
  std::deque<BulkInStep> bulkIn_;
  std::deque<std::pair<int, int>> bulkOutResults_;
  std::deque<InterruptStep> interrupt_;
  std::deque<int> controlResults_;
  std::vector<std::string> calls_;
  std::vector<std::string> bulkOut_;
  std::vector<uint32_t> bulkInTimeouts_;
  std::vector<uint32_t> bulkOutTimeouts_;
  std::vector<TFakeControlRequest> controlOut_;
};

class FakeUsbTransfer;

class FakeUsbBackend : public UsbBackend {
 public:
  FakeUsbBackend();
  ~FakeUsbBackend() override;

  std::shared_ptr<FakeUsbDevice> Add(std::shared_ptr<FakeUsbDevice> device);
  // Hot-plug: the device joins or leaves the bus, and the event is reported
  // at the next HandleEventsTimeout.
  void Plug(std::shared_ptr<FakeUsbDevice> device);
  void Unplug(const std::shared_ptr<FakeUsbDevice>& device);

  // ---- set before use ----
  std::string VersionText = "1.0.26.11724";
  int ListResult = kUsbSuccess;
  bool Hotplug = true;
  int RegisterResult = kUsbSuccess;

  int ListCount() const;
  int HotplugRegistrations() const;

  std::string Version() override;
  int ListDevices(UsbDeviceList& devices) override;
  int HandleEvents() override;
  bool HasHotplug() override;
  int RegisterHotplug(THotplugCallback callback, int& handle) override;
  void DeregisterHotplug(int handle) override;
  int HandleEventsTimeout(int timeoutMs) override;

 private:
  friend class FakeUsbTransfer;
  struct HotplugEvent {
    uint16_t VendorId;
    uint16_t ProductId;
    bool Arrived;
  };

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<FakeUsbDevice>> devices_;
  std::deque<FakeUsbTransfer*> inFlight_;
  std::map<int, THotplugCallback> hotplug_;
  std::deque<HotplugEvent> hotplugEvents_;
  int nextHandle_ = 1;
  int listCount_ = 0;
};

}  // namespace zrv
