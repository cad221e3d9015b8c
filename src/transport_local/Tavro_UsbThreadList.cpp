/*
 * Finds the thread that serves a device's port, or makes one through the installed factory and
 * lists it. Lookups run under one lock and ask each thread's HasDevice. An ended thread stays
 * listed until Remove: GetOrCreateThread passes over it, while CheckThread still finds it.
 */
#include "transport_local/Tavro_UsbThreadList.h"

#include <algorithm>

#include "foundation/LogUnit.h"
#include "transport_local/Tavro_UsbDevice.h"

namespace zrv {

void TTavro_UsbThreadList::SetFactory(TUsbThreadFactory factory) {
  std::lock_guard<std::mutex> lock(lock_);
  factory_ = std::move(factory);
}

std::shared_ptr<IUsbCdcThread> TTavro_UsbThreadList::GetOrCreateThread(TTavro_UsbDevice& device, bool resume,
                                                                       bool toolMode) {
  // Held across the creation, so that two users opening one counter at the
  // same time cannot make two threads for it.
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& thread : threads_) {
    if (thread->Terminated() || !thread->HasDevice(device)) continue;
    // HasDevice has just copied the owner's MultiUSB to device, so this test must come after it.
    if (!device.GetMultiUSB()) return nullptr;
    thread->AddDevice(device);
    return thread;
  }
  if (!factory_) {
    LogError(device.GetLogId(), "TTavro_UsbThreadList.GetOrCreateThread: no thread factory");
    return nullptr;
  }
  // lock_ is not recursive, so the factory must not call back into this list.
  std::shared_ptr<IUsbCdcThread> thread = factory_(device, resume, toolMode);
  // Null is never listed, so the loops can use entries unchecked.
  if (thread) threads_.push_back(thread);
  return thread;
}

bool TTavro_UsbThreadList::CheckThread(TTavro_UsbDevice& device) {
  // This copy keeps the thread alive once lock_ is released.
  std::shared_ptr<IUsbCdcThread> found;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& thread : threads_) {
      if (thread->HasDevice(device)) {
        found = thread;
        break;
      }
    }
  }
  if (!found) return false;
  LogInfo(device.GetLogId(), "TTavro_UsbThreadList.CheckThread HasDevice");
  return found->GetUSBOpened();
}

void TTavro_UsbThreadList::Remove(const std::shared_ptr<IUsbCdcThread>& thread) {
  std::lock_guard<std::mutex> lock(lock_);
  threads_.erase(std::remove(threads_.begin(), threads_.end(), thread), threads_.end());
}

bool TTavro_UsbThreadList::Empty() const {
  std::lock_guard<std::mutex> lock(lock_);
  return threads_.empty();
}

size_t TTavro_UsbThreadList::Count() const {
  std::lock_guard<std::mutex> lock(lock_);
  return threads_.size();
}

TTavro_UsbThreadList& UsbThreadList() {
  static TTavro_UsbThreadList list;
  return list;
}

}  // namespace zrv
