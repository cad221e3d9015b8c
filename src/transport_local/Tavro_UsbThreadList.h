// The process-wide list of CDC service threads, one per physical counter. The
// USB device objects of every source find the thread of their counter here,
// from the report thread, the main thread and dialog workers, so the list has
// its own lock. Lock order: the list, then a thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "transport_local/UsbCdcThread.h"

namespace zrv {

class TTavro_UsbThreadList {
 public:
  TTavro_UsbThreadList() = default;
  TTavro_UsbThreadList(const TTavro_UsbThreadList&) = delete;
  TTavro_UsbThreadList& operator=(const TTavro_UsbThreadList&) = delete;

  // How threads are made; set once at start-up (tests install their own).
  void SetFactory(TUsbThreadFactory factory);

  // The running thread of device's counter, joined when device has MultiUSB
  // (nullptr without: the counter is in use); none running: a new thread
  // with device as owner, resume as its reconnection flag and toolMode as
  // its create-suspended flag.
  std::shared_ptr<IUsbCdcThread> GetOrCreateThread(TTavro_UsbDevice& device, bool resume, bool toolMode);
  // A thread of device's counter (ended or not) still holds its connection.
  bool CheckThread(TTavro_UsbDevice& device);
  // Takes thread out of the list; it lives on while someone holds it.
  void Remove(const std::shared_ptr<IUsbCdcThread>& thread);
  bool Empty() const;
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<IUsbCdcThread>> threads_;
  TUsbThreadFactory factory_;
};

// The one list of the process.
TTavro_UsbThreadList& UsbThreadList();

}  // namespace zrv
