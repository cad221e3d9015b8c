// USB devices emulated in user space with umockdev, for tests of the real
// libusb backend. The process must run under umockdev's preload library
// (tests/usb_emulated starts itself under it): the preload diverts sysfs,
// /dev and the uevent socket into a test bed, and hands every usbdevfs ioctl
// on an emulated node to the device's handler here. libusb then lists,
// opens, claims and transfers on the device exactly as on hardware.
//
// An emulated device answers URBs as the kernel would: OUT transfers and
// control requests complete at once (a subclass sees their bytes), IN
// transfers complete when the device has data queued for that endpoint, and
// a cancelled URB is reaped as such. Unplugged, every ioctl fails with ENODEV.
//
// Threads: the ioctl handlers run on umockdev's own thread; tests queue data
// and read records on theirs. Every field is under the device's lock; the
// subclass hooks run under it too, so they may call the Queue methods.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;
struct _UMockdevIoctlData;

namespace zrv {

struct TEmulatedEndpoint {
  uint8_t Address = 0;
  uint8_t Attributes = 2;  // 2 bulk, 3 interrupt
  uint16_t MaxPacketSize = 64;
};

struct TEmulatedInterface {
  uint8_t Number = 0;
  uint8_t Class = 0xFF;
  std::vector<TEmulatedEndpoint> Endpoints;
};

// One control request as the device saw it (setup packet and OUT data).
struct TEmulatedControl {
  uint8_t RequestType = 0;
  uint8_t Request = 0;
  uint16_t Value = 0;
  uint16_t Index = 0;
  std::string Data;
};

class EmulatedUsbDevice {
 public:
  EmulatedUsbDevice(uint16_t vendorId, uint16_t productId, const std::string& serialNumber,
                    const std::string& product, const std::string& manufacturer);
  virtual ~EmulatedUsbDevice();
  EmulatedUsbDevice(const EmulatedUsbDevice&) = delete;
  EmulatedUsbDevice& operator=(const EmulatedUsbDevice&) = delete;

  uint16_t VendorId() const { return vendorId_; }
  uint16_t ProductId() const { return productId_; }
  const std::string& SerialNumber() const { return serial_; }

  // The sysfs "descriptors" attribute: device descriptor and configuration 1.
  std::string Descriptors() const;

  // Data for one IN transfer on endpoint (a transfer takes at most its
  // length; the rest stays for the next one).
  void QueueIn(uint8_t endpoint, const std::string& bytes);
  // IN data not yet taken by the host.
  size_t PendingIn(uint8_t endpoint) const;
  // A pulled plug: every later ioctl fails with ENODEV.
  void SetConnected(bool connected);
  bool Connected() const;

  // Records.
  std::vector<std::string> Calls() const;  // "claim 1", "release 1", "reset", ...
  std::vector<std::string> Written(uint8_t endpoint) const;
  std::vector<TEmulatedControl> Controls() const;
  int InTransfers() const;  // IN URBs completed with data

 protected:
  // Hooks, under the device's lock on umockdev's thread.
  virtual void OnOut(uint8_t endpoint, const std::string& bytes);
  // A class or vendor request; answer holds the IN data. False stalls it.
  virtual bool OnControl(const TEmulatedControl& request, std::string& answer);
  // For the hooks: queue while the lock is held.
  void QueueInLocked(uint8_t endpoint, const std::string& bytes);

  std::vector<TEmulatedInterface> interfaces_;
  uint8_t deviceClass_ = 0;
  mutable std::mutex lock_;

 private:
  friend class EmulatedUsbBus;
  static int HandleIoctlThunk(_UMockdevIoctlBase* handler, _UMockdevIoctlClient* client, void* self);
  void HandleIoctl(_UMockdevIoctlClient* client);
  void Submit(_UMockdevIoctlClient* client);
  void Reap(_UMockdevIoctlClient* client);
  void Discard(_UMockdevIoctlClient* client);
  bool StandardControl(const TEmulatedControl& request, std::string& answer);
  void DropUrbs();

  struct TUrb {
    _UMockdevIoctlData* Urb = nullptr;
    _UMockdevIoctlData* Buffer = nullptr;
    unsigned long ClientAddress = 0;
    uint8_t Type = 0;
    uint8_t Endpoint = 0;
    bool Ready = false;  // OUT and control URBs: done at submit
    bool Discarded = false;
    int Status = 0;
    std::string In;  // IN data of a control URB
  };

  const uint16_t vendorId_;
  const uint16_t productId_;
  const std::string serial_;
  std::map<uint8_t, std::string> strings_;
  bool connected_ = true;
  std::deque<TUrb> urbs_;
  std::map<uint8_t, std::deque<std::string>> in_;
  std::vector<std::string> calls_;
  std::map<uint8_t, std::vector<std::string>> written_;
  std::vector<TEmulatedControl> controls_;
  int inTransfers_ = 0;
};

// The test bed: a USB bus (bus 1) on which emulated devices are plugged and
// pulled. Create it before libusb's context (libusb learns the bus when it
// starts) and destroy it after ReleaseUsbContext.
class EmulatedUsbBus {
 public:
  EmulatedUsbBus();
  ~EmulatedUsbBus();
  EmulatedUsbBus(const EmulatedUsbBus&) = delete;
  EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

  // True when the process runs under umockdev's preload.
  static bool Available();

  // Adds device at the next address; announce sends the "add" uevent (a
  // device that arrives while the program runs).
  void Plug(const std::shared_ptr<EmulatedUsbDevice>& device, bool announce);
  // Pulls the plug: the device fails every ioctl and the "remove" uevent goes
  // out. Its sysfs entry stays until the bus goes (libusb reads it while it
  // handles the event); a new Plug gives it a new address.
  void Unplug(const std::shared_ptr<EmulatedUsbDevice>& device);

 private:
  struct TPlugged {
    std::shared_ptr<EmulatedUsbDevice> Device;
    std::string SysPath;
    std::string DevNode;
    _UMockdevIoctlBase* Handler = nullptr;
    bool Removed = false;
  };
  _UMockdevTestbed* testbed_ = nullptr;
  std::vector<TPlugged> plugged_;
  int nextAddress_ = 2;
};

}  // namespace zrv
