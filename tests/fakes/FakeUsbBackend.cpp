/*
 * Plays a USB stack in memory with scripted devices that record what is done to them. Listing
 * gives a reference for each device, opening it gives a connection, and the connection allocates
 * interrupt transfers. Submitted transfers wait in the backend's list until HandleEvents runs one
 * step for the front one; HandleEventsTimeout delivers the queued plug events to the registered
 * callbacks. Where both locks are needed, the backend's is taken before the device's, and
 * callbacks run with neither held.
 */
#include "fakes/FakeUsbBackend.h"

#include <algorithm>
#include <cstring>

namespace zrv {

// An interrupt transfer that can be submitted again after each completion. The backend's list
// holds it as a raw pointer, and it holds the backend by reference, so the backend must outlive
// it; the device is kept alive by the shared pointer.
class FakeUsbTransfer final : public UsbTransfer {
 public:
  FakeUsbTransfer(FakeUsbBackend& backend, std::shared_ptr<FakeUsbDevice> device, int length,
                  TUsbTransferCallback callback)
      : backend_(backend),
        device_(std::move(device)),
        buffer_(static_cast<size_t>(length)),
        callback_(std::move(callback)) {}

  ~FakeUsbTransfer() override {
    // A pending transfer is cancelled without a completion.
    std::lock_guard<std::mutex> lock(backend_.lock_);
    auto& q = backend_.inFlight_;
    q.erase(std::remove(q.begin(), q.end(), this), q.end());
  }

  int Submit() override {
    // Connected() takes the device lock for itself, so it is asked before the backend lock is
    // held.
    if (!device_->Connected()) return kUsbErrorNoDevice;
    std::lock_guard<std::mutex> lock(backend_.lock_);
    auto& q = backend_.inFlight_;
    // A transfer is in the list at most once; it can be submitted again after Step has taken it
    // out.
    if (std::find(q.begin(), q.end(), this) != q.end()) return kUsbErrorBusy;
    q.push_back(this);
    return kUsbSuccess;
  }

  // Only marks the transfer. The Cancelled completion comes from its next Step, so events must
  // still be pumped after a cancel.
  int Cancel() override {
    std::lock_guard<std::mutex> lock(backend_.lock_);
    auto& q = backend_.inFlight_;
    if (std::find(q.begin(), q.end(), this) == q.end()) return kUsbErrorNotFound;
    canceled_ = true;
    return kUsbSuccess;
  }

  // Runs one step of the device's interrupt script for this transfer: the
  // pump's result when the step fails the pump, else 0 after the completion.
  int Step(std::unique_lock<std::mutex>& backendLock) {
    FakeUsbDevice::InterruptStep step;
    {
      std::lock_guard<std::mutex> lock(device_->lock_);
      // The order decides which status wins: a cancelled transfer of an unplugged device reports
      // Cancelled, and an unplugged device reports NoDevice even with script steps left.
      if (canceled_) {
        step.Status = TUsbTransferStatus::Cancelled;  // the script stays for the next transfer
        canceled_ = false;
      } else if (!device_->connected_) {
        step.Status = TUsbTransferStatus::NoDevice;
      } else if (device_->interrupt_.empty()) {
        step.Status = TUsbTransferStatus::TimedOut;  // a silent device
      } else {
        step = device_->interrupt_.front();
        device_->interrupt_.pop_front();
      }
    }
    // A pump failure returns before the transfer leaves the list, so it stays in flight and a
    // later HandleEvents goes on with the next script step.
    if (step.EventsResult != 0) return step.EventsResult;
    auto& q = backend_.inFlight_;
    // Taken out before the callback, so that the callback can submit the transfer again without
    // getting kUsbErrorBusy.
    q.erase(std::remove(q.begin(), q.end(), this), q.end());
    // The callback may call Submit or Cancel, which take this same mutex; holding it here would
    // deadlock.
    backendLock.unlock();
    // Data beyond the buffer is lost: 8 bytes for a buffer of 4 deliver 4, and the rest does not
    // come with the next step.
    const size_t n = std::min(step.Data.size(), buffer_.size());
    std::memcpy(buffer_.data(), step.Data.data(), n);
    callback_(step.Status, buffer_.data(), static_cast<int>(n));
    return kUsbSuccess;
  }

 private:
  FakeUsbBackend& backend_;
  std::shared_ptr<FakeUsbDevice> device_;
  std::vector<uint8_t> buffer_;
  TUsbTransferCallback callback_;
  bool canceled_ = false;  // guarded by the backend's lock
};

// An open handle to a device. Opening, closing and the calls that change the device's state go
// into its call log, before the connected check, so attempts on an unplugged device show up too.
// Queries are not logged, and bulk and control transfers have records of their own.
class FakeUsbConnection final : public UsbConnection {
 public:
  FakeUsbConnection(FakeUsbBackend& backend, std::shared_ptr<FakeUsbDevice> device)
      : backend_(backend), d_(std::move(device)) {
    std::lock_guard<std::mutex> lock(d_->lock_);
    ++d_->openHandles_;
    d_->calls_.push_back("open");
  }
  ~FakeUsbConnection() override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    --d_->openHandles_;
    d_->calls_.push_back("close");
  }

  int GetStringAscii(uint8_t index, std::string& text) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    // Cleared before the checks, so no old text is left after a failure.
    text.clear();
    if (!d_->connected_) return kUsbErrorNoDevice;
    if (d_->StringResult != kUsbSuccess) return d_->StringResult;
    auto it = d_->Strings.find(index);
    if (it == d_->Strings.end()) return kUsbErrorPipe;  // a device stalls an unknown string index
    text = it->second.substr(0, 255);
    return kUsbSuccess;
  }
  int GetConfiguration(int& configuration) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    if (!d_->connected_) return kUsbErrorNoDevice;
    configuration = d_->ActiveConfiguration;
    return kUsbSuccess;
  }
  int SetConfiguration(int configuration) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    d_->calls_.push_back("set_configuration " + std::to_string(configuration));
    if (!d_->connected_) return kUsbErrorNoDevice;
    // A refused change keeps the old configuration, which GetConfiguration goes on reporting.
    if (d_->SetConfigurationResult == kUsbSuccess) d_->ActiveConfiguration = configuration;
    return d_->SetConfigurationResult;
  }
  int FindInterface(int n, int alt) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    if (!d_->connected_) return kUsbErrorNoDevice;
    // Interface and alternate setting must match as a pair: with {1, 0} present, asking for 1 and
    // 1 finds nothing.
    return d_->Interfaces.count({n, alt}) ? kUsbSuccess : kUsbErrorNotFound;
  }
  int FindEndpoint(int n, int alt, uint8_t address) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    if (!d_->connected_) return kUsbErrorNoDevice;
    return d_->Endpoints.count({n, alt, address}) ? kUsbSuccess : kUsbErrorNotFound;
  }
  int ClaimInterface(int n) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    d_->calls_.push_back("claim " + std::to_string(n));
    if (!d_->connected_) return kUsbErrorNoDevice;
    // A bound kernel driver wins over ClaimResult, so a device made by Hid() must have its driver
    // detached before interface 0 can be claimed.
    if (d_->KernelDriverBound.count(n)) return kUsbErrorBusy;
    return d_->ClaimResult;
  }
  int ReleaseInterface(int n) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    d_->calls_.push_back("release " + std::to_string(n));
    if (!d_->connected_) return kUsbErrorNoDevice;
    return d_->ReleaseResult;
  }
  int KernelDriverActive(int n) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    if (!d_->connected_) return kUsbErrorNoDevice;
    // There are three kinds of answer, 1 for bound, 0 for free or an error code, so the result is
    // not a plain yes or no.
    return d_->KernelDriverBound.count(n) ? 1 : 0;
  }
  int DetachKernelDriver(int n) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    d_->calls_.push_back("detach " + std::to_string(n));
    if (!d_->connected_) return kUsbErrorNoDevice;
    // A failed detach leaves the driver bound, and a later claim stays busy.
    if (d_->DetachResult == kUsbSuccess) d_->KernelDriverBound.erase(n);
    return d_->DetachResult;
  }
  int ResetDevice() override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    d_->calls_.push_back("reset");
    if (!d_->connected_) return kUsbErrorNoDevice;
    return d_->ResetResult;
  }

  // Bit 0x80 of the address is the USB direction: 0x81 reads from the queued blocks, 0x02 writes
  // to the record. The rest of the address is not looked at, so all endpoints of one direction
  // share a script.
  int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                   uint32_t timeoutMs) override {
    std::lock_guard<std::mutex> lock(d_->lock_);
    transferred = 0;
    if (!d_->connected_) return kUsbErrorNoDevice;
    if (endpoint & 0x80) {
      // The timeout is only recorded; an empty queue answers kUsbErrorTimeout at once, without
      // waiting.
      d_->bulkInTimeouts_.push_back(timeoutMs);
      if (d_->bulkIn_.empty()) return kUsbErrorTimeout;
      auto& step = d_->bulkIn_.front();
      // A queued block of 10 bytes read with length 4 gives 4, 4 and 2 bytes, each time with the
      // result queued for that block.
      const int n = std::min<int>(length, static_cast<int>(step.Data.size()));
      std::memcpy(data, step.Data.data(), static_cast<size_t>(n));
      transferred = n;
      // Copied because pop_front below destroys the block that step refers to.
      const int result = step.Result;
      // A block longer than the read continues in the next read.
      if (n < static_cast<int>(step.Data.size())) {
        step.Data.erase(0, static_cast<size_t>(n));
      } else {
        d_->bulkIn_.pop_front();
      }
      return result;
    }
    d_->bulkOutTimeouts_.push_back(timeoutMs);
    int result = kUsbSuccess;
    int count = length;
    if (!d_->bulkOutResults_.empty()) {
      result = d_->bulkOutResults_.front().first;
      // A negative count means the full length, and a larger one is cut to it. For a write of 10
      // bytes, a timeout queued with 4 transfers 4.
      if (d_->bulkOutResults_.front().second >= 0)
        count = std::min(length, d_->bulkOutResults_.front().second);
      d_->bulkOutResults_.pop_front();
    }
    // Only success and timeout can carry data; with another error nothing counts as sent, whatever
    // count was queued.
    if (result != kUsbSuccess && result != kUsbErrorTimeout) count = 0;
    // A failed write is recorded as well, as an empty string, so the record has one entry for each
    // write while connected.
    d_->bulkOut_.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
    transferred = count;
    return result;
  }

  int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t) override {
    // Called before the lock and the connected check, so the hook may use the device's own
    // methods; a SetConnected(false) there already fails this request.
    if (d_->BeforeControl) d_->BeforeControl();
    std::lock_guard<std::mutex> lock(d_->lock_);
    if (!d_->connected_) return kUsbErrorNoDevice;
    TFakeControlRequest req{requestType, request, value, index,
                            std::string(reinterpret_cast<const char*>(data), length)};
    // Recorded before the result is chosen, so requests with a queued error are in the record too.
    // Without a queued result the full length is the answer.
    d_->controlOut_.push_back(req);
    if (d_->controlResults_.empty()) return length;
    int r = d_->controlResults_.front();
    d_->controlResults_.pop_front();
    return r;
  }

  // The endpoint and the timeout are ignored: every transfer of a device draws on its one
  // interrupt script. A length of zero or less gives null.
  std::unique_ptr<UsbTransfer> AllocInterruptTransfer(uint8_t, int length, uint32_t,
                                                      TUsbTransferCallback callback) override {
    if (length <= 0) return nullptr;
    return std::make_unique<FakeUsbTransfer>(backend_, d_, length, std::move(callback));
  }

 private:
  FakeUsbBackend& backend_;
  std::shared_ptr<FakeUsbDevice> d_;
};

namespace {

// A listed device. The descriptor is copied at listing time, so a later change to the device's
// Descriptor does not show here, while Open asks the live device and leaves the connection
// argument alone on failure.
class FakeUsbDeviceRef final : public UsbDeviceRef {
 public:
  FakeUsbDeviceRef(FakeUsbBackend& backend, std::shared_ptr<FakeUsbDevice> device)
      : backend_(backend), device_(std::move(device)), descriptor_(device_->Descriptor) {}
  const TUsbDeviceDescriptor& Descriptor() const override { return descriptor_; }
  int Open(std::unique_ptr<UsbConnection>& connection) override {
    if (!device_->Connected()) return kUsbErrorNoDevice;
    if (device_->OpenResult != kUsbSuccess) return device_->OpenResult;
    connection = std::make_unique<FakeUsbConnection>(backend_, device_);
    return kUsbSuccess;
  }

 private:
  FakeUsbBackend& backend_;
  std::shared_ptr<FakeUsbDevice> device_;
  TUsbDeviceDescriptor descriptor_;
};

}  // namespace

// ---- FakeUsbDevice ----

FakeUsbDevice::FakeUsbDevice(uint16_t vendorId, uint16_t productId, const std::string& serialNumber,
                             const std::string& product, const std::string& manufacturer) {
  Descriptor.VendorId = vendorId;
  Descriptor.ProductId = productId;
  // An empty text sets neither the descriptor's index nor the string, so reading that index ends
  // in kUsbErrorPipe.
  if (!manufacturer.empty()) {
    Descriptor.iManufacturer = 1;
    Strings[1] = manufacturer;
  }
  if (!product.empty()) {
    Descriptor.iProduct = 2;
    Strings[2] = product;
  }
  if (!serialNumber.empty()) {
    Descriptor.iSerialNumber = 3;
    Strings[3] = serialNumber;
  }
}

std::shared_ptr<FakeUsbDevice> FakeUsbDevice::Cdc(TUsbIdPair ids, const std::string& serialNumber,
                                                  const std::string& product) {
  auto d = std::make_shared<FakeUsbDevice>(ids.VendorId, ids.ProductId, serialNumber, product, "Tavro");
  d->Interfaces = {{0, 0}, {1, 0}};
  // Each entry is interface, alternate setting and address: 0x81 on interface 0, and 0x82 in with
  // 0x02 and 0x03 out on interface 1.
  d->Endpoints = {{0, 0, 0x81}, {1, 0, 0x82}, {1, 0, 0x02}, {1, 0, 0x03}};
  return d;
}

std::shared_ptr<FakeUsbDevice> FakeUsbDevice::Hid(TUsbIdPair ids, const std::string& serialNumber,
                                                  const std::string& product) {
  auto d = std::make_shared<FakeUsbDevice>(ids.VendorId, ids.ProductId, serialNumber, product, "Tavro");
  d->Interfaces = {{0, 0}};
  d->Endpoints = {{0, 0, 0x81}};
  d->KernelDriverBound = {0};  // usbhid holds a HID device until it is detached
  return d;
}

// A read returns data and result together, so a block can also come with an error.
void FakeUsbDevice::QueueBulkIn(const std::string& data, int result) {
  std::lock_guard<std::mutex> lock(lock_);
  bulkIn_.push_back({result, data});
}

void FakeUsbDevice::QueueBulkOutResult(int result, int transferred) {
  std::lock_guard<std::mutex> lock(lock_);
  bulkOutResults_.emplace_back(result, transferred);
}

void FakeUsbDevice::QueueInterrupt(TUsbTransferStatus status, const std::string& data) {
  std::lock_guard<std::mutex> lock(lock_);
  interrupt_.push_back({status, data, 0});
}

// The code must not be 0. Step returns a non-zero code before it calls back, so the Completed
// status is not delivered; with 0 it would be an empty completion.
void FakeUsbDevice::QueueEventsError(int code) {
  std::lock_guard<std::mutex> lock(lock_);
  interrupt_.push_back({TUsbTransferStatus::Completed, "", code});
}

void FakeUsbDevice::QueueControlResult(int result) {
  std::lock_guard<std::mutex> lock(lock_);
  controlResults_.push_back(result);
}

// Changes only the flag: the device stays in the backend's list and no plug event is queued.
// Unplug does all three.
void FakeUsbDevice::SetConnected(bool connected) {
  std::lock_guard<std::mutex> lock(lock_);
  connected_ = connected;
}

bool FakeUsbDevice::Connected() const {
  std::lock_guard<std::mutex> lock(lock_);
  return connected_;
}

std::vector<std::string> FakeUsbDevice::Calls() const {
  std::lock_guard<std::mutex> lock(lock_);
  return calls_;
}

std::vector<std::string> FakeUsbDevice::BulkOut() const {
  std::lock_guard<std::mutex> lock(lock_);
  return bulkOut_;
}

std::vector<uint32_t> FakeUsbDevice::BulkInTimeouts() const {
  std::lock_guard<std::mutex> lock(lock_);
  return bulkInTimeouts_;
}

std::vector<uint32_t> FakeUsbDevice::BulkOutTimeouts() const {
  std::lock_guard<std::mutex> lock(lock_);
  return bulkOutTimeouts_;
}

std::vector<TFakeControlRequest> FakeUsbDevice::ControlOut() const {
  std::lock_guard<std::mutex> lock(lock_);
  return controlOut_;
}

int FakeUsbDevice::OpenHandles() const {
  std::lock_guard<std::mutex> lock(lock_);
  return openHandles_;
}

// ---- FakeUsbBackend ----

FakeUsbBackend::FakeUsbBackend() = default;
FakeUsbBackend::~FakeUsbBackend() = default;

// For devices present from the start: unlike Plug it queues no event.
std::shared_ptr<FakeUsbDevice> FakeUsbBackend::Add(std::shared_ptr<FakeUsbDevice> device) {
  std::lock_guard<std::mutex> lock(lock_);
  devices_.push_back(device);
  return device;
}

// The event is only queued here; callbacks get it in the next HandleEventsTimeout, on the thread
// that calls it.
void FakeUsbBackend::Plug(std::shared_ptr<FakeUsbDevice> device) {
  device->SetConnected(true);
  std::lock_guard<std::mutex> lock(lock_);
  devices_.push_back(device);
  hotplugEvents_.push_back({device->Descriptor.VendorId, device->Descriptor.ProductId, true});
}

// Open connections stay valid objects through their shared pointer, but their requests now answer
// kUsbErrorNoDevice.
void FakeUsbBackend::Unplug(const std::shared_ptr<FakeUsbDevice>& device) {
  device->SetConnected(false);
  std::lock_guard<std::mutex> lock(lock_);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
  hotplugEvents_.push_back({device->Descriptor.VendorId, device->Descriptor.ProductId, false});
}

int FakeUsbBackend::ListCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return listCount_;
}

int FakeUsbBackend::HotplugRegistrations() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(hotplug_.size());
}

std::string FakeUsbBackend::Version() {
  return VersionText;
}

int FakeUsbBackend::ListDevices(UsbDeviceList& devices) {
  devices.clear();
  std::vector<std::shared_ptr<FakeUsbDevice>> present;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Counted before the result check, so failed listings count too.
    ++listCount_;
    if (ListResult != kUsbSuccess) return ListResult;
    present = devices_;
  }
  for (auto& d : present) devices.push_back(std::make_shared<FakeUsbDeviceRef>(*this, d));
  return kUsbSuccess;
}

// Runs one step for the front transfer and returns at once when none is in flight. A transfer
// submitted again goes to the end, so several take turns. Step gets the lock because it must
// release it before the callback.
int FakeUsbBackend::HandleEvents() {
  std::unique_lock<std::mutex> lock(lock_);
  if (inFlight_.empty()) return kUsbSuccess;
  return inFlight_.front()->Step(lock);
}

bool FakeUsbBackend::HasHotplug() {
  return Hotplug;
}

int FakeUsbBackend::RegisterHotplug(THotplugCallback callback, int& handle) {
  // Zero stays in the handle when the registration is refused.
  handle = 0;
  if (RegisterResult != kUsbSuccess) return RegisterResult;
  std::lock_guard<std::mutex> lock(lock_);
  handle = nextHandle_++;
  hotplug_[handle] = std::move(callback);
  return kUsbSuccess;
}

void FakeUsbBackend::DeregisterHotplug(int handle) {
  std::lock_guard<std::mutex> lock(lock_);
  hotplug_.erase(handle);
}

int FakeUsbBackend::HandleEventsTimeout(int) {
  std::deque<HotplugEvent> events;
  std::vector<THotplugCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The events leave the queue even when no callback is registered, so a later registration does
    // not see them.
    events.swap(hotplugEvents_);
    // Copies let the callbacks run without the lock, so they may list devices or register and
    // deregister. One that is deregistered meanwhile still gets the remaining events of this
    // round.
    for (auto& [h, cb] : hotplug_) callbacks.push_back(cb);
  }
  for (const auto& e : events) {
    for (auto& cb : callbacks) cb(e.VendorId, e.ProductId, e.Arrived);
  }
  return kUsbSuccess;
}

}  // namespace zrv
