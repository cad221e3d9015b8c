/*
 * Stands in for the USB service thread by keeping its state in plain members that the caller's own
 * calls move along. Commands wait in a queue until SendNextCommand takes the oldest and writes it
 * through the CDC wrapper, which exists from a successful construction until CloseUSB. A failed
 * write, a short write or Close leads to End, which records why the thread stopped. One recursive
 * lock guards this state, so methods may call each other while holding it. ScopedFakeUsbThreads
 * makes the process's thread list build these fakes and keeps each one for inspection.
 */
#include "fakes/FakeUsbThread.h"

#include <algorithm>

#include "transport_local/Tavro_UsbDevice.h"

namespace zrv {

FakeUsbThread::FakeUsbThread(TTavro_UsbDevice& owner, bool isReconnected, bool createSuspended)
    : IsReconnectedAtCreation(isReconnected), CreatedSuspended(createSuspended), owner_(&owner) {
  users_.push_back(&owner);
  try {
    // Constructing the wrapper opens the device and throws on failure. The timeouts and the
    // cleared error therefore apply only to a device that did open.
    cdc_ = std::make_unique<TTavro_LibUsbDeviceCDC>(owner.GetLogId(), owner.GetVendorId(),
                                                    owner.GetProductId(), owner.GetSerialnumber());
    owner.SetUsbTimeouts(*cdc_);
    owner.ClearError();
  } catch (const std::exception& e) {
    // As the real thread: the open failure goes into the owner's error state.
    owner.SetSystemErrorText(6, "Error open Tavro device \"" + owner.GetPortName() + "\": ", e.what());
    // After a failed open the object still exists but counts as ended: Users() gives 0 and
    // Terminated() true, while Owner() still names the device.
    users_.clear();
    terminated_ = true;
    lastError_ = 6;
    errorText_ = e.what();
  }
}

FakeUsbThread::~FakeUsbThread() = default;

// Only records the end. The wrapper stays open and queued commands stay queued until CloseUSB or
// DeleteCommands.
void FakeUsbThread::End(int32_t lastError, const std::string& errorText, bool byWriteTimeout) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  terminated_ = true;
  lastError_ = lastError;
  errorText_ = errorText;
  byWriteTimeout_ = byWriteTimeout;
}

std::vector<std::string> FakeUsbThread::Queued() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<std::string> v;
  for (const auto& [entry, target] : queue_) v.push_back(entry);
  return v;
}

std::vector<std::string> FakeUsbThread::Sent() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return sent_;
}

std::vector<std::pair<std::string, TTavro_UsbDevice*>> FakeUsbThread::AllCommands() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return all_;
}

int FakeUsbThread::Users() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return static_cast<int>(users_.size());
}

int FakeUsbThread::CloseCalls() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return closeCalls_;
}

int FakeUsbThread::ReadCalls() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return readCalls_;
}

int FakeUsbThread::ResettedCalls() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return resettedCalls_;
}

int FakeUsbThread::DataLossCalls() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return dataLossCalls_;
}

TTavro_UsbDevice* FakeUsbThread::Owner() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return owner_;
}

bool FakeUsbThread::HasDevice(TTavro_UsbDevice& device) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const bool same = device.GetPortName() == owner_->GetPortName();
  // A match has a side effect: the asking device takes over the owner's multi-USB mode.
  if (same && owner_->GetMultiUSB()) device.SetMultiUSB();
  return same;
}

int FakeUsbThread::AddDevice(TTavro_UsbDevice& device) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  users_.push_back(&device);
  return static_cast<int>(users_.size());
}

int FakeUsbThread::RemoveDevice(TTavro_UsbDevice& device) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  users_.erase(std::remove(users_.begin(), users_.end(), &device), users_.end());
  // With users A and B and owner A, removing A makes B the owner and returns 1. Removing B then
  // calls Close and returns 0.
  if (&device == owner_ && !users_.empty()) owner_ = users_.front();
  if (users_.empty()) Close();
  return static_cast<int>(users_.size());
}

void FakeUsbThread::SetDeviceResetted() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ++resettedCalls_;
  // The users are called with the lock held. They may call back into this object on the same
  // thread because the lock is recursive.
  for (auto* u : users_) u->SetDeviceResetted();
}

bool FakeUsbThread::GetUSBOpened() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return cdc_ != nullptr;
}

void FakeUsbThread::CloseUSB() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  cdc_.reset();
}

bool FakeUsbThread::WithCdcDevice(const std::function<void(TTavro_LibUsbDeviceCDC&)>& action) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!cdc_) return false;
  // The action runs under the lock, so no other thread can destroy the wrapper through CloseUSB
  // while the reference is in use.
  action(*cdc_);
  return true;
}

// The entry is in both lists and the lock is released before OnCommand runs. The callback can thus
// send the entry at once, or wait for another thread that needs this object.
void FakeUsbThread::AddCommand(const std::string& entry, TTavro_UsbDevice* target) {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    queue_.emplace_back(entry, target);
    all_.emplace_back(entry, target);
  }
  if (OnCommand) OnCommand(entry, target);
}

void FakeUsbThread::DeleteCommands(TTavro_UsbDevice& device) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Only waiting entries go; all_ keeps its record of them.
  queue_.erase(
      std::remove_if(queue_.begin(), queue_.end(), [&](const auto& e) { return e.second == &device; }),
      queue_.end());
}

int FakeUsbThread::PendingCommandCount() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return static_cast<int>(queue_.size());
}

void FakeUsbThread::SendNextCommand() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (queue_.empty()) return;
  // Copied because the erase destroys the original. The entry leaves the queue before the write,
  // so a failed one is not tried again, and with the wrapper closed it is dropped without an
  // error.
  const std::string entry = queue_.front().first;
  queue_.erase(queue_.begin());
  if (!cdc_) return;
  int n = 0;
  if (!cdc_->Write(reinterpret_cast<const uint8_t*>(entry.data()), static_cast<int>(entry.size()), n)) {
    End(cdc_->GetSystemError(), "write failed");
    return;
  }
  // A write can succeed and still be short. If 3 of 5 bytes go out, the thread ends with 110 and
  // the write-timeout mark, and the entry does not appear in Sent().
  if (n < static_cast<int>(entry.size())) {
    End(110, "Sending command Timeout", true);
    return;
  }
  sent_.push_back(entry);
}

// The result tells whether the thread still runs, not whether something was sent: an empty queue
// also gives true.
bool FakeUsbThread::SendNow() {
  SendNextCommand();
  return !Terminated();
}

bool FakeUsbThread::Read() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ++readCalls_;
  return !terminated_;
}

void FakeUsbThread::RequestHardFeature() {
  // The first byte counts the four that follow, the same form that EspPeer in PtyPeer.cpp parses.
  AddCommand(std::string("\x04\x85\x45\x69\x05", 5), Owner());
}

void FakeUsbThread::SimulateDataLoss() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ++dataLossCalls_;
}

void FakeUsbThread::Close() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ++closeCalls_;
  // Each call is counted, but a thread that has already ended keeps its first error and text.
  if (EndOnClose && !terminated_) End(110, "nothing received after Close");
}

void FakeUsbThread::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Unlike End, this leaves the error code and text as they were.
  terminated_ = true;
}

bool FakeUsbThread::Terminated() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return terminated_;
}

int32_t FakeUsbThread::LastError() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return lastError_;
}

std::string FakeUsbThread::ErrorText() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return errorText_;
}

bool FakeUsbThread::EndedByWriteTimeout() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return byWriteTimeout_;
}

// ---- ScopedFakeUsbThreads ----

ScopedFakeUsbThreads::ScopedFakeUsbThreads() {
  // The factory holds this, so the scope object must live as long as the factory is installed.
  UsbThreadList().SetFactory([this](TTavro_UsbDevice& owner, bool isReconnected, bool createSuspended) {
    auto t = std::make_shared<FakeUsbThread>(owner, isReconnected, createSuspended);
    std::lock_guard<std::mutex> lock(lock_);
    // Copied once per thread: a later change of the scope's OnCommand does not reach threads
    // already made. It is set after construction.
    t->OnCommand = OnCommand;
    created_.push_back(t);
    return t;
  });
}

ScopedFakeUsbThreads::~ScopedFakeUsbThreads() {
  // Must happen before lock_ and created_ are destroyed, as the installed factory uses both.
  UsbThreadList().SetFactory(nullptr);
}

std::vector<std::shared_ptr<FakeUsbThread>> ScopedFakeUsbThreads::Created() const {
  std::lock_guard<std::mutex> lock(lock_);
  return created_;
}

std::shared_ptr<FakeUsbThread> ScopedFakeUsbThreads::Last() const {
  std::lock_guard<std::mutex> lock(lock_);
  return created_.empty() ? nullptr : created_.back();
}

}  // namespace zrv
