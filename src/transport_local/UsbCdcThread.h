// What a USB device object needs of the CDC service thread that serves its
// counter. The thread (TTavro_UsbThread) implements it; tests put a scripted
// thread in its place. One thread serves every user of one physical counter;
// the thread list and the users share it (std::shared_ptr), so a user that
// still holds it after its owner let it go finds it ended, never freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zrv {

class TTavro_UsbDevice;
class TTavro_LibUsbDeviceCDC;

class IUsbCdcThread {
 public:
  // Ends the thread (terminate, join) and frees its CDC wrapper, which resets
  // the counter.
  virtual ~IUsbCdcThread() = default;

  // ---- users ----
  // The user that created the thread, or the one it was handed to.
  virtual TTavro_UsbDevice* Owner() const = 0;
  // Device has the owner's port name; copies the owner's MultiUSB to it.
  virtual bool HasDevice(TTavro_UsbDevice& device) = 0;
  virtual int AddDevice(TTavro_UsbDevice& device) = 0;
  // Takes device out of the users; the last one closes the thread. Returns
  // the users left.
  virtual int RemoveDevice(TTavro_UsbDevice& device) = 0;
  // Tells every user that the counter was reset.
  virtual void SetDeviceResetted() = 0;

  // ---- the connection ----
  virtual bool GetUSBOpened() = 0;
  virtual void CloseUSB() = 0;
  // Runs action on the CDC wrapper while the thread keeps it; false when the
  // thread holds none.
  virtual bool WithCdcDevice(const std::function<void(TTavro_LibUsbDeviceCDC&)>& action) = 0;

  // ---- commands ----
  // Entry = one length byte and the command; target nil = a disconnect entry.
  virtual void AddCommand(const std::string& entry, TTavro_UsbDevice* target) = 0;
  virtual void DeleteCommands(TTavro_UsbDevice& device) = 0;
  virtual int PendingCommandCount() = 0;
  virtual void SendNextCommand() = 0;
  // Tools context: the caller's thread sends and reads (the thread itself
  // stays suspended). Both answer whether the thread still runs.
  virtual bool SendNow() = 0;
  virtual bool Read() = 0;
  virtual void RequestHardFeature() = 0;
  virtual void SimulateDataLoss() = 0;

  // ---- life ----
  // The thread ends at the next read that brings nothing.
  virtual void Close() = 0;
  virtual void Terminate() = 0;
  // The thread was asked to end or ended itself.
  virtual bool Terminated() const = 0;
  // Why it ended (valid once Terminated): 74 stream error, 110 time-out,
  // 6 device gone, 574 exception, or a libusb error number; with its text.
  virtual int32_t LastError() const = 0;
  virtual std::string ErrorText() const = 0;
  // 110 because a command could not be written in time, as opposed to 110
  // because the counter stopped sending.
  virtual bool EndedByWriteTimeout() const = 0;
};

// Creates the thread for its first user. createSuspended: the thread does not
// run by itself (tools context); the device drives it with SendNow and Read.
using TUsbThreadFactory = std::function<std::shared_ptr<IUsbCdcThread>(
    TTavro_UsbDevice& owner, bool isReconnected, bool createSuspended)>;

}  // namespace zrv
