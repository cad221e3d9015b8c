// What is attached to this computer: the serial ports, the counters on USB as
// closed device objects, and the USB hot-plug notices the main window asks for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrv {

class TTavro_BaseDevice;

// ---- Serial ports ----

// Root folder under which discovery looks for "dev/serial/by-path/" and the
// ports "dev/ttyS0" and "dev/ttyS1": "/" unless a test set another. An empty
// root restores "/".
void SetSerialPortRoot(const std::string& root);
std::string GetSerialPortRoot();

// Device file names of the serial ports: the targets of the by-path links
// (relative targets resolved against the link's folder), then ttyS0 and
// ttyS1 when they exist. Never raises; problems are told in errorText.
std::vector<std::string> Tavro_EnumSerialPorts(std::string& errorText);

// ---- Local device list ----

// Devices found by an enumeration. By default the list owns its devices and
// frees them with itself. Not shared between threads.
class TTavro_LocalDeviceList {
 public:
  explicit TTavro_LocalDeviceList(int32_t logId, bool ownsObjects = true);
  static std::unique_ptr<TTavro_LocalDeviceList> CreateOwnsObjects(int32_t logId, bool ownsObjects) {
    return std::make_unique<TTavro_LocalDeviceList>(logId, ownsObjects);
  }
  ~TTavro_LocalDeviceList();
  TTavro_LocalDeviceList(const TTavro_LocalDeviceList&) = delete;
  TTavro_LocalDeviceList& operator=(const TTavro_LocalDeviceList&) = delete;

  int32_t LogId() const { return FLogId; }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool owns) { FOwnsObjects = owns; }
  int Count() const { return static_cast<int>(FItems.size()); }

  // Index out of range raises std::out_of_range.
  TTavro_BaseDevice* Items(int index) const;
  // Puts device at index; an owning list frees the device it replaces.
  void SetItem(int index, TTavro_BaseDevice* device);
  // Appends; an owning list takes the device over.
  void Add(TTavro_BaseDevice* device);
  void Add(std::unique_ptr<TTavro_BaseDevice> device) { Add(device.release()); }
  // Removes the entry without freeing its device, which the caller then owns
  // when the list owned it.
  TTavro_BaseDevice* Extract(int index);
  // Removes the entry; an owning list frees its device.
  void Delete(int index);

  bool Contains(const TTavro_BaseDevice* device) const;
  // The first entry whose IsSameDevice(device) holds, else -1.
  int IndexOfDevice(const TTavro_BaseDevice* device) const;
  // Moves every device that is still connected (port open or unread bytes
  // in its receive buffer), last entry first, into a new owning list; none
  // when no device was connected.
  std::unique_ptr<TTavro_LocalDeviceList> ExtractOpenDevices();

 private:
  int32_t FLogId;
  bool FOwnsObjects;
  std::vector<TTavro_BaseDevice*> FItems;
};

// ---- USB counters ----

// Counters of the maker on USB as closed TTavro_UsbDevice objects (source
// number -1, no receive event). Failures never raise: they are logged and
// collected in errorText, and the devices found so far are returned.
std::unique_ptr<TTavro_LocalDeviceList> Tavro_EnumCDCDevices_Linux(int32_t logId, std::string& errorText);
std::unique_ptr<TTavro_LocalDeviceList> Tavro_EnumHIDDevices_Linux(int32_t logId, std::string& errorText);
// The HID devices followed by the CDC devices.
std::unique_ptr<TTavro_LocalDeviceList> Tavro_EnumUsbDevices_Linux(int32_t logId, std::string& errorText);

// ---- USB hot-plug ----

using THotplugHandler = std::function<void(uint16_t vendorId, uint16_t productId)>;

// Registers one libusb hot-plug callback for arrivals and departures of any
// device (devices present at registration are not reported) and starts the
// hot-plug thread. The libusb callback only queues the event; the handlers
// run on the hot-plug thread, never inside libusb's event handling, and must
// not touch a window (they hand the event to the main thread). False without
// hot-plug support or when registration fails; the handlers are then dropped.
// A second registration replaces the first.
bool RegisterHotplugCallback(THotplugHandler onArrived, THotplugHandler onLeft);
// Deregisters the callback, then stops and joins the hot-plug thread, so
// that the USB context can be released afterwards. Nothing when none is
// registered.
void UnregisterHotplugCallback();

// Pumps the USB context's events (100 ms per call) and hands queued hot-plug
// events to the handlers until it is stopped. Owned by the registration.
class THotplugThread {
 public:
  struct TEvent {
    uint16_t VendorId;
    uint16_t ProductId;
    bool Arrived;
  };

  THotplugThread(THotplugHandler onArrived, THotplugHandler onLeft);
  // Stops and joins.
  ~THotplugThread();
  THotplugThread(const THotplugThread&) = delete;
  THotplugThread& operator=(const THotplugThread&) = delete;

  // Queues an event for the handlers. The function it returns is what the
  // libusb callback calls, on whichever thread pumps the events; it stays
  // safe to call after this thread has gone.
  void Queue(const TEvent& event);
  std::function<void(const TEvent&)> GetQueuer() const;
  void Terminate();
  bool IsCurrentThread() const { return std::this_thread::get_id() == FThread.get_id(); }

 private:
  struct TState {
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<TEvent> Queue;
    bool Terminated = false;
  };

  static void QueueTo(TState& state, const TEvent& event);
  void Execute();
  void DeliverQueued();

  const THotplugHandler FOnArrived;
  const THotplugHandler FOnLeft;
  const std::shared_ptr<TState> FState;
  std::thread FThread;  // last: starts once everything above exists
};

}  // namespace zrv
