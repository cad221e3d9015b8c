// A scripted CDC service thread for tests of the USB device object. It runs
// no thread of its own: it opens the owner's CDC wrapper over the installed
// USB backend as the real thread does, keeps the queued commands and writes
// one when told to send, and ends when the test says so (or, by default, when
// it is asked to close, as a real thread does at its next empty read).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/Tavro_UsbThreadList.h"
#include "transport_local/UsbCdcThread.h"

namespace zrv {

class TTavro_UsbDevice;

class FakeUsbThread : public IUsbCdcThread {
 public:
  FakeUsbThread(TTavro_UsbDevice& owner, bool isReconnected, bool createSuspended);
  ~FakeUsbThread() override;

  // ---- what the test reads or steers ----
  const bool IsReconnectedAtCreation;
  const bool CreatedSuspended;
  // The thread ends itself, as after a read or write failure.
  void End(int32_t lastError, const std::string& errorText, bool byWriteTimeout = false);
  bool EndOnClose = true;
  // Runs on every queued command, outside the fake's lock: a thread that
  // answers at once, before AddCommand returns to its caller.
  std::function<void(const std::string& entry, TTavro_UsbDevice* target)> OnCommand;
  // Entries in the queue, and every entry written to the counter.
  std::vector<std::string> Queued() const;
  std::vector<std::string> Sent() const;
  // Every entry ever queued, with the user it was for.
  std::vector<std::pair<std::string, TTavro_UsbDevice*>> AllCommands() const;
  int Users() const;
  int CloseCalls() const;
  int ReadCalls() const;
  int ResettedCalls() const;
  int DataLossCalls() const;

  // ---- IUsbCdcThread ----
  TTavro_UsbDevice* Owner() const override;
  bool HasDevice(TTavro_UsbDevice& device) override;
  int AddDevice(TTavro_UsbDevice& device) override;
  int RemoveDevice(TTavro_UsbDevice& device) override;
  void SetDeviceResetted() override;
  bool GetUSBOpened() override;
  void CloseUSB() override;
  bool WithCdcDevice(const std::function<void(TTavro_LibUsbDeviceCDC&)>& action) override;
  void AddCommand(const std::string& entry, TTavro_UsbDevice* target) override;
  void DeleteCommands(TTavro_UsbDevice& device) override;
  int PendingCommandCount() override;
  void SendNextCommand() override;
  bool SendNow() override;
  bool Read() override;
  void RequestHardFeature() override;
  void SimulateDataLoss() override;
  void Close() override;
  void Terminate() override;
  bool Terminated() const override;
  int32_t LastError() const override;
  std::string ErrorText() const override;
  bool EndedByWriteTimeout() const override;

 private:
  mutable std::recursive_mutex lock_;
  TTavro_UsbDevice* owner_;
  std::vector<TTavro_UsbDevice*> users_;
  std::unique_ptr<TTavro_LibUsbDeviceCDC> cdc_;
  std::vector<std::pair<std::string, TTavro_UsbDevice*>> queue_;
  std::vector<std::pair<std::string, TTavro_UsbDevice*>> all_;
  std::vector<std::string> sent_;
  bool terminated_ = false;
  int32_t lastError_ = 0;
  std::string errorText_;
  bool byWriteTimeout_ = false;
  int closeCalls_ = 0;
  int readCalls_ = 0;
  int resettedCalls_ = 0;
  int dataLossCalls_ = 0;
};

// Installs a factory of FakeUsbThreads into the process's thread list for
// the life of a scope, and keeps every thread it made.
class ScopedFakeUsbThreads {
 public:
  ScopedFakeUsbThreads();
  ~ScopedFakeUsbThreads();
  ScopedFakeUsbThreads(const ScopedFakeUsbThreads&) = delete;
  ScopedFakeUsbThreads& operator=(const ScopedFakeUsbThreads&) = delete;

  std::vector<std::shared_ptr<FakeUsbThread>> Created() const;
  std::shared_ptr<FakeUsbThread> Last() const;
  // Given to every thread made from now on (see FakeUsbThread::OnCommand).
  std::function<void(const std::string& entry, TTavro_UsbDevice* target)> OnCommand;

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<FakeUsbThread>> created_;
};

}  // namespace zrv
