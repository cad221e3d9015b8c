// libusb-1.0 behind the USB seam. One process-wide context, created on first
// use and released at program end.
#include <fmt/format.h>
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <map>
#include <mutex>

#include "transport_local/UsbBackend.h"

namespace zrv {
namespace {

// How long a transfer that is being destroyed may take to report its
// cancellation, in rounds of 100 ms.
constexpr int kCancelWaitRounds = 50;

// Shared between a transfer and libusb's completion callback. When the
// transfer is destroyed while libusb still holds it (a cancellation that never
// completes), the state is orphaned instead of freed, and the callback frees
// it when it finally runs.
struct TransferState {
  // Held for the whole of the user callback and while Orphaned is read or written, so the
  // destructor and the completion callback agree on which of them frees the state.
  std::mutex Lock;
  TUsbTransferCallback Callback;
  // libusb keeps a raw pointer to this storage, so the vector must not be resized after the
  // transfer has been filled in.
  std::vector<uint8_t> Buffer;
  libusb_transfer* Transfer = nullptr;
  // Atomic because Submit, Cancel and the destructor's wait loop read it without taking Lock.
  std::atomic<bool> InFlight{false};
  bool Orphaned = false;
};

// Runs on whichever thread is handling libusb events. The user callback is called with Lock held
// and InFlight still true, so a Submit from inside it returns kUsbErrorBusy; the transfer can be
// submitted again only once this function has cleared the flag.
void LIBUSB_CALL TransferDone(libusb_transfer* transfer) {
  auto* state = static_cast<TransferState*>(transfer->user_data);
  bool orphaned;
  {
    std::lock_guard<std::mutex> lock(state->Lock);
    orphaned = state->Orphaned;
    if (!orphaned && state->Callback) {
      // actual_length may be smaller than the buffer after a short or cancelled transfer. The
      // bytes stay in the shared buffer, which the next submission reuses.
      state->Callback(static_cast<TUsbTransferStatus>(transfer->status), state->Buffer.data(),
                      transfer->actual_length);
    }
    state->InFlight = false;
  }
  // Decided from the local copy after the lock is dropped, because the mutex is part of the state
  // being deleted.
  if (orphaned) {
    libusb_free_transfer(transfer);
    delete state;
  }
}

class LibUsbTransfer final : public UsbTransfer {
 public:
  LibUsbTransfer(libusb_context* context, TransferState* state) : context_(context), state_(state) {}

  // Cancels a pending transfer and drives libusb's events itself until the completion arrives, so
  // it does not depend on another thread doing so. The wait is at most about 5 s (50 rounds of 100
  // ms), and shorter when other events end rounds early.
  ~LibUsbTransfer() override {
    if (state_->InFlight) {
      libusb_cancel_transfer(state_->Transfer);
      for (int i = 0; i < kCancelWaitRounds && state_->InFlight; ++i) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(context_, &tv, nullptr);
      }
    }
    {
      // Taking the lock waits for a callback that is still in its locked section. InFlight is then
      // checked again: if it is still set, ownership passes to TransferDone and nothing may be
      // freed here.
      std::lock_guard<std::mutex> lock(state_->Lock);
      if (state_->InFlight) {
        state_->Orphaned = true;
        return;
      }
    }
    libusb_free_transfer(state_->Transfer);
    delete state_;
  }

  int Submit() override {
    // The exchange claims the transfer in one step, so of two simultaneous calls only one submits.
    // The flag is set before submission because the completion may run on another thread before
    // libusb_submit_transfer returns, and setting it afterwards would overwrite the callback's
    // false.
    if (state_->InFlight.exchange(true)) return kUsbErrorBusy;
    int r = libusb_submit_transfer(state_->Transfer);
    if (r != 0) state_->InFlight = false;
    return r;
  }

  // Success only means that cancellation was requested. The transfer stays in flight until
  // TransferDone reports its final status.
  int Cancel() override {
    if (!state_->InFlight) return kUsbErrorNotFound;
    return libusb_cancel_transfer(state_->Transfer);
  }

 private:
  libusb_context* context_;
  TransferState* state_;
};

class LibUsbConnection final : public UsbConnection {
 public:
  LibUsbConnection(libusb_context* context, libusb_device_handle* handle)
      : context_(context), handle_(handle) {}
  ~LibUsbConnection() override { libusb_close(handle_); }

  int GetStringAscii(uint8_t index, std::string& text) override {
    unsigned char buf[256];
    text.clear();
    int r = libusb_get_string_descriptor_ascii(handle_, index, buf, sizeof(buf));
    if (r < 0) return r;
    // r is the string length without a terminator, so the text is built from the count. On failure
    // the text stays empty.
    text.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(r));
    return kUsbSuccess;
  }
  int GetConfiguration(int& configuration) override {
    return libusb_get_configuration(handle_, &configuration);
  }
  int SetConfiguration(int configuration) override {
    return libusb_set_configuration(handle_, configuration);
  }

  int FindInterface(int interfaceNumber, int altSetting) override {
    return FindInActiveConfig(interfaceNumber, altSetting, nullptr);
  }
  int FindEndpoint(int interfaceNumber, int altSetting, uint8_t address) override {
    return FindInActiveConfig(interfaceNumber, altSetting, &address);
  }

  int ClaimInterface(int n) override { return libusb_claim_interface(handle_, n); }
  int ReleaseInterface(int n) override { return libusb_release_interface(handle_, n); }
  // Returns 1 when a kernel driver holds the interface, 0 when none does, and a negative libusb
  // code on failure, so a nonzero result alone does not mean active.
  int KernelDriverActive(int n) override { return libusb_kernel_driver_active(handle_, n); }
  int DetachKernelDriver(int n) override { return libusb_detach_kernel_driver(handle_, n); }
  int ResetDevice() override { return libusb_reset_device(handle_); }

  int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                   uint32_t timeoutMs) override {
    // libusb can report a timeout after part of the data has moved, so the count matters even when
    // the result is an error.
    transferred = 0;
    return libusb_bulk_transfer(handle_, endpoint, data, length, &transferred, timeoutMs);
  }

  int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t timeoutMs) override {
    // Unlike BulkTransfer, success is the number of data bytes transferred, not zero; errors are
    // negative.
    return libusb_control_transfer(handle_, requestType, request, value, index, data, length, timeoutMs);
  }

  // Returns null for a non-positive length or a failed allocation. The transfer is only prepared
  // here; Submit starts it. It refers to this connection's device handle, so it must be destroyed
  // before the connection.
  std::unique_ptr<UsbTransfer> AllocInterruptTransfer(uint8_t endpoint, int length, uint32_t timeoutMs,
                                                      TUsbTransferCallback callback) override {
    if (length <= 0) return nullptr;
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return nullptr;
    auto* state = new TransferState;
    state->Callback = std::move(callback);
    state->Buffer.assign(static_cast<size_t>(length), 0);
    state->Transfer = t;
    libusb_fill_interrupt_transfer(t, handle_, endpoint, state->Buffer.data(), length, &TransferDone, state,
                                   timeoutMs);
    return std::make_unique<LibUsbTransfer>(context_, state);
  }

 private:
  // Searches the configuration the device is using now. A null endpoint asks only whether the
  // interface and alternate setting exist; otherwise the address must match in full, direction bit
  // included, so 0x81 (IN 1) does not match 0x01 (OUT 1).
  int FindInActiveConfig(int interfaceNumber, int altSetting, const uint8_t* endpoint) {
    libusb_config_descriptor* config = nullptr;
    int r = libusb_get_active_config_descriptor(libusb_get_device(handle_), &config);
    if (r != 0) return r;
    int result = kUsbErrorNotFound;
    for (int i = 0; i < config->bNumInterfaces && result != kUsbSuccess; ++i) {
      const libusb_interface& itf = config->interface[i];
      for (int a = 0; a < itf.num_altsetting && result != kUsbSuccess; ++a) {
        const libusb_interface_descriptor& d = itf.altsetting[a];
        if (d.bInterfaceNumber != interfaceNumber || d.bAlternateSetting != altSetting) continue;
        if (!endpoint) {
          result = kUsbSuccess;
          break;
        }
        for (int e = 0; e < d.bNumEndpoints; ++e) {
          if (d.endpoint[e].bEndpointAddress == *endpoint) {
            result = kUsbSuccess;
            // Leaves only the endpoint loop; the two outer loops stop because their conditions
            // test result.
            break;
          }
        }
      }
    }
    libusb_free_config_descriptor(config);
    return result;
  }

  libusb_context* context_;
  libusb_device_handle* handle_;
};

class LibUsbDeviceRef final : public UsbDeviceRef {
 public:
  // Takes its own reference, which keeps the device valid after ListDevices has freed the list.
  LibUsbDeviceRef(libusb_context* context, libusb_device* device, const TUsbDeviceDescriptor& descriptor)
      : context_(context), device_(libusb_ref_device(device)), descriptor_(descriptor) {}
  ~LibUsbDeviceRef() override { libusb_unref_device(device_); }

  const TUsbDeviceDescriptor& Descriptor() const override { return descriptor_; }

  // On failure the caller's connection is left as it was.
  int Open(std::unique_ptr<UsbConnection>& connection) override {
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(device_, &handle);
    if (r != 0) return r;
    connection = std::make_unique<LibUsbConnection>(context_, handle);
    return kUsbSuccess;
  }

 private:
  libusb_context* context_;
  libusb_device* device_;
  TUsbDeviceDescriptor descriptor_;
};

// A hot-plug entry is made on the registering thread and reaches the event
// thread through libusb's callback list, under libusb's lock, which
// ThreadSanitizer cannot see. Registration, deregistration and every callback
// take this lock too, so the entry is complete before its first call and no
// longer in use when it goes, by an edge the checker sees as well.
std::mutex& HotplugHandOverLock() {
  static std::mutex lock;
  return lock;
}

// A device whose descriptor cannot be read is dropped without calling the handler. Holding the
// hand-over lock also means handlers run one at a time.
int LIBUSB_CALL HotplugDone(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user) {
  std::lock_guard<std::mutex> handedOver(HotplugHandOverLock());
  auto* callback = static_cast<THotplugCallback*>(user);
  libusb_device_descriptor d{};
  if (callback && *callback && libusb_get_device_descriptor(device, &d) == 0) {
    try {
      (*callback)(d.idVendor, d.idProduct, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    } catch (...) {
      // A handler's failure must not unwind through libusb.
    }
  }
  return 0;  // stay registered
}

class LibUsbBackend final : public UsbBackend {
 public:
  ~LibUsbBackend() override { Release(); }

  std::string Version() override {
    const libusb_version* v = libusb_get_version();
    return fmt::format("{}.{}.{}.{}", v->major, v->minor, v->micro, v->nano);
  }

  int ListDevices(UsbDeviceList& devices) override {
    devices.clear();
    libusb_context* ctx = nullptr;
    int r = Context(ctx);
    if (r != 0) return r;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) return static_cast<int>(n);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      // One unreadable device is skipped rather than failing the whole listing.
      if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
      TUsbDeviceDescriptor desc;
      desc.VendorId = d.idVendor;
      desc.ProductId = d.idProduct;
      desc.iManufacturer = d.iManufacturer;
      desc.iProduct = d.iProduct;
      desc.iSerialNumber = d.iSerialNumber;
      devices.push_back(std::make_shared<LibUsbDeviceRef>(ctx, list[i], desc));
    }
    // The 1 drops the list's reference on each device, including those skipped above; the listed
    // ones live on through their LibUsbDeviceRef.
    libusb_free_device_list(list, 1);
    return kUsbSuccess;
  }

  int HandleEvents() override {
    libusb_context* ctx = nullptr;
    int r = Context(ctx);
    // Context has released lock_ by now, so InterruptEvents can take it while this call blocks.
    return r != 0 ? r : libusb_handle_events(ctx);
  }

  bool HasHotplug() override { return libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0; }

  int RegisterHotplug(THotplugCallback callback, int& handle) override {
    handle = 0;
    libusb_context* ctx = nullptr;
    int r = Context(ctx);
    if (r != 0) return r;
    auto entry = std::make_unique<THotplugCallback>(std::move(callback));
    { std::lock_guard<std::mutex> published(HotplugHandOverLock()); }
    libusb_hotplug_callback_handle h = 0;
    r = libusb_hotplug_register_callback(
        ctx,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, &HotplugDone, entry.get(), &h);
    // libusb holds no pointer to the entry when registration fails, so the unique_ptr may free it.
    if (r != 0) return r;
    std::lock_guard<std::mutex> lock(lock_);
    // A callback may already have run by now. Moving the unique_ptr leaves the entry at the
    // address given to libusb.
    hotplug_[h] = std::move(entry);
    handle = h;
    return kUsbSuccess;
  }

  void DeregisterHotplug(int handle) override {
    std::unique_ptr<THotplugCallback> entry;
    libusb_context* ctx = nullptr;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = hotplug_.find(handle);
      // An unknown handle, one already deregistered, or a released context makes this a no-op.
      if (it == hotplug_.end() || !context_) return;
      entry = std::move(it->second);
      hotplug_.erase(it);
      ctx = context_;
    }
    // libusb runs hot-plug callbacks under its own lock, which deregistration
    // takes too: once it returns, the entry is no longer in use. Our lock is
    // not held here, so a handler may use the backend meanwhile.
    libusb_hotplug_deregister_callback(ctx, handle);
    std::lock_guard<std::mutex> lastCallDone(HotplugHandOverLock());
    entry.reset();
  }

  int HandleEventsTimeout(int timeoutMs) override {
    libusb_context* ctx = nullptr;
    int r = Context(ctx);
    if (r != 0) return r;
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
  }

  // Does not create a context, since without one there is no event loop to wake.
  void InterruptEvents() override {
    std::lock_guard<std::mutex> lock(lock_);
    if (context_) libusb_interrupt_event_handler(context_);
  }

  // Deregisters before clearing the entries, so libusb cannot call into a freed one, and exits the
  // context last. Connections, device references and transfers hold the raw context pointer
  // uncounted, so they must be gone first. Repeated calls do nothing, and a later use creates a
  // new context.
  void Release() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!context_) return;
    for (auto& [h, entry] : hotplug_) libusb_hotplug_deregister_callback(context_, h);
    {
      std::lock_guard<std::mutex> lastCallDone(HotplugHandOverLock());
      hotplug_.clear();
    }
    libusb_exit(context_);
    context_ = nullptr;
  }

 private:
  // The context, created on first use; a failed libusb_init is tried again
  // at the next use.
  int Context(libusb_context*& ctx) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!context_) {
      int r = libusb_init(&context_);
      if (r != 0) {
        context_ = nullptr;
        return r;
      }
    }
    ctx = context_;
    return kUsbSuccess;
  }

  std::mutex lock_;
  libusb_context* context_ = nullptr;
  std::map<int, std::unique_ptr<THotplugCallback>> hotplug_;
};

LibUsbBackend& TheLibUsbBackend() {
  static LibUsbBackend backend;
  return backend;
}

// Null selects the libusb backend. The pointer is not owned, so an installed backend must outlive
// its use.
std::atomic<UsbBackend*> g_backend{nullptr};

}  // namespace

std::string UsbErrorName(int code) {
  return libusb_error_name(code);
}

UsbBackend& GetUsbBackend() {
  UsbBackend* b = g_backend.load(std::memory_order_acquire);
  return b ? *b : TheLibUsbBackend();
}

void SetUsbBackend(UsbBackend* backend) {
  // The release store pairs with the acquire load in GetUsbBackend, so a thread that sees the
  // pointer also sees the backend fully constructed.
  g_backend.store(backend, std::memory_order_release);
}

// Acts on the libusb backend even while another one is installed.
void ReleaseUsbContext() {
  TheLibUsbBackend().Release();
}

}  // namespace zrv
