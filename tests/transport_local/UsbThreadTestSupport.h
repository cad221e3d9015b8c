// Shared pieces of the CDC service thread tests: a scripted bus whose silent
// reads take their time-out on the test clock (as a real silent counter
// does), a hook on every command written, a hold that keeps a running
// thread's stream open until the test lets it go, Coldfire blocks cut into
// 64-byte packets, and a fixture with users over one counter.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/LogCapture.h"
#include "device/ReceiveBufferTestSupport.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Clock.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThread.h"
#include "transport_local/Tavro_UsbThreadList.h"
#include "transport_local/UsbInfoTestSupport.h"

namespace zrv::usbtest {

// The fake bus behind a thin layer that paces it like hardware.
class PacedUsbBackend : public UsbBackend {
 public:
  FakeUsbBackend Bus;

  // Runs on the writing thread after every bulk OUT transfer, with what went out.
  std::function<void(const std::string& bytes)> OnWrite;
  // A bound on silent reads, so that a thread that never ends fails the
  // test instead of hanging it: afterwards reads fail with "no device".
  int SilentReadLimit = 20000;

  // While held, a read that finds nothing waits (in real time, at most
  // 10 s) for data queued through Queue, or for Release.
  void Hold() {
    std::lock_guard<std::mutex> lock(lock_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Queues data for one IN transfer and wakes a held read.
  void Queue(FakeUsbDevice& device, const std::string& data, int result = kUsbSuccess) {
    device.QueueBulkIn(data, result);
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++generation_;
    }
    cv_.notify_all();
  }
  // Reads that found nothing so far.
  int SilentReads() const {
    std::lock_guard<std::mutex> lock(lock_);
    return silentReads_;
  }
  void ResetSilentReads() {
    std::lock_guard<std::mutex> lock(lock_);
    silentReads_ = 0;
  }
  // Reads that began to wait while held.
  int HeldWaits() const {
    std::lock_guard<std::mutex> lock(lock_);
    return heldWaits_;
  }
  // Waits (in real time, at most 10 s) until n held waits have begun.
  bool AwaitHeldWaits(int n) const {
    for (int i = 0; i < 10000; ++i) {
      if (HeldWaits() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::string Version() override { return Bus.Version(); }
  int ListDevices(UsbDeviceList& devices) override;
  int HandleEvents() override { return Bus.HandleEvents(); }
  bool HasHotplug() override { return Bus.HasHotplug(); }
  int RegisterHotplug(THotplugCallback callback, int& handle) override {
    return Bus.RegisterHotplug(std::move(callback), handle);
  }
  void DeregisterHotplug(int handle) override { Bus.DeregisterHotplug(handle); }
  int HandleEventsTimeout(int timeoutMs) override { return Bus.HandleEventsTimeout(timeoutMs); }

  // An IN transfer through the fake, paced as above.
  int In(UsbConnection& inner, uint8_t endpoint, uint8_t* data, int length, int& transferred,
         uint32_t timeoutMs);
  void Wrote(const std::string& bytes) {
    if (OnWrite) OnWrite(bytes);
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable cv_;
  bool held_ = false;
  uint64_t generation_ = 0;
  int silentReads_ = 0;
  int heldWaits_ = 0;
};

class PacedConnection final : public UsbConnection {
 public:
  PacedConnection(PacedUsbBackend& backend, std::unique_ptr<UsbConnection> inner)
      : backend_(backend), inner_(std::move(inner)) {}
  int GetStringAscii(uint8_t index, std::string& text) override {
    return inner_->GetStringAscii(index, text);
  }
  int GetConfiguration(int& c) override { return inner_->GetConfiguration(c); }
  int SetConfiguration(int c) override { return inner_->SetConfiguration(c); }
  int FindInterface(int n, int alt) override { return inner_->FindInterface(n, alt); }
  int FindEndpoint(int n, int alt, uint8_t a) override { return inner_->FindEndpoint(n, alt, a); }
  int ClaimInterface(int n) override { return inner_->ClaimInterface(n); }
  int ReleaseInterface(int n) override { return inner_->ReleaseInterface(n); }
  int KernelDriverActive(int n) override { return inner_->KernelDriverActive(n); }
  int DetachKernelDriver(int n) override { return inner_->DetachKernelDriver(n); }
  int ResetDevice() override { return inner_->ResetDevice(); }
  int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                   uint32_t timeoutMs) override {
    if (endpoint & 0x80) return backend_.In(*inner_, endpoint, data, length, transferred, timeoutMs);
    const int r = inner_->BulkTransfer(endpoint, data, length, transferred, timeoutMs);
    backend_.Wrote(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(transferred)));
    return r;
  }
  int ControlTransfer(uint8_t rt, uint8_t rq, uint16_t v, uint16_t i, uint8_t* d, uint16_t l,
                      uint32_t t) override {
    return inner_->ControlTransfer(rt, rq, v, i, d, l, t);
  }
  std::unique_ptr<UsbTransfer> AllocInterruptTransfer(uint8_t e, int l, uint32_t t,
                                                      TUsbTransferCallback c) override {
    return inner_->AllocInterruptTransfer(e, l, t, std::move(c));
  }

 private:
  PacedUsbBackend& backend_;
  std::unique_ptr<UsbConnection> inner_;
};

class PacedDeviceRef final : public UsbDeviceRef {
 public:
  PacedDeviceRef(PacedUsbBackend& backend, std::shared_ptr<UsbDeviceRef> inner)
      : backend_(backend), inner_(std::move(inner)) {}
  const TUsbDeviceDescriptor& Descriptor() const override { return inner_->Descriptor(); }
  int Open(std::unique_ptr<UsbConnection>& connection) override {
    std::unique_ptr<UsbConnection> c;
    const int r = inner_->Open(c);
    if (r == kUsbSuccess && c) connection = std::make_unique<PacedConnection>(backend_, std::move(c));
    return r;
  }

 private:
  PacedUsbBackend& backend_;
  std::shared_ptr<UsbDeviceRef> inner_;
};

inline int PacedUsbBackend::ListDevices(UsbDeviceList& devices) {
  UsbDeviceList inner;
  const int r = Bus.ListDevices(inner);
  devices.clear();
  for (auto& d : inner) devices.push_back(std::make_shared<PacedDeviceRef>(*this, d));
  return r;
}

inline int PacedUsbBackend::In(UsbConnection& inner, uint8_t endpoint, uint8_t* data, int length,
                               int& transferred, uint32_t timeoutMs) {
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(lock_);
      seen = generation_;
    }
    int r = inner.BulkTransfer(endpoint, data, length, transferred, timeoutMs);
    // An empty step of the script is a silent read, held or not.
    const bool scriptedSilence = r == kUsbSuccess && transferred == 0;
    if (scriptedSilence) r = kUsbErrorTimeout;
    if (r != kUsbErrorTimeout || transferred != 0) return r;
    std::unique_lock<std::mutex> lock(lock_);
    if (held_ && !scriptedSilence) {
      ++heldWaits_;
      if (cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_ || generation_ != seen; }))
        continue;
      held_ = false;
      ADD_FAILURE() << "a held read waited 10 s";
    }
    if (++silentReads_ > SilentReadLimit) return kUsbErrorNoDevice;
    lock.unlock();
    // A silent counter answers after the read time-out.
    GetClock().SleepMs(timeoutMs);
    return r;
  }
}

// ---- Coldfire blocks ----

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

struct TBlock {
  uint8_t User = 1;  // 1..4, 0: both pointers 0 (no user)
  std::string Payload;
  uint32_t Flags = 0;
  uint32_t Offset = 0;
  uint32_t Size = 0;  // 0: the smallest that keeps the block packet-aligned
  uint32_t ReadLow = 0x0800;
  uint32_t WriteLow = 0x1000;
  uint32_t Magic = CdcBlockMagicWord;
};

inline uint32_t UserPointer(uint8_t user, uint32_t low) {
  return (static_cast<uint32_t>(user - 1) << 17) | low;
}

// Header and data area; the data area holds the payload at Offset.
inline std::string CdcBlock(const TBlock& b) {
  const uint32_t need = b.Offset + static_cast<uint32_t>(b.Payload.size());
  uint32_t size = b.Size;
  if (size == 0) size = need <= 32 ? 32 : 32 + (need - 32 + 63) / 64 * 64;
  const uint32_t write = b.User == 0 ? 0 : UserPointer(b.User, b.WriteLow);
  const uint32_t read = b.User == 0 ? 0 : UserPointer(b.User, b.ReadLow);
  std::string s;
  for (uint32_t w :
       {b.Magic, size, static_cast<uint32_t>(b.Payload.size()), b.Offset, b.Flags, write, read, 0u}) {
    s += IntToBEStr(w);
  }
  std::string area(std::max(size, need), '\0');
  area.replace(b.Offset, b.Payload.size(), b.Payload);
  return s + area.substr(0, std::max<size_t>(size, 0));
}

inline std::string DataBlock(uint8_t user, const std::string& payload, uint32_t flags = 0) {
  TBlock b;
  b.User = user;
  b.Payload = payload;
  b.Flags = flags;
  return CdcBlock(b);
}

inline std::string ToolsBlock(const std::string& payload) {
  TBlock b;
  b.User = 0;
  b.Payload = payload;
  b.Flags = 0x02;
  return CdcBlock(b);
}

// A report as the counter frames it (escaped frame, ending in 0xBF).
inline std::string Report(const std::string& body) {
  return BuildEscapedFrame(body);
}

using zrv::testing::Received;
using zrv::testing::Reports;

inline std::string Tools(TTavro_BaseDevice& device) {
  return device.GetToolsData();
}

// ---- the fixture ----

class UsbThreadFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    // Threads end (and join) before their users go.
    threads.clear();
    users.clear();
  }

  TTavro_UsbInfo Info(TUsbIdPair ids = kColdfireCdcIds) const { return testing::CdcInfo(ids, serial); }

  // A user of the counter asking for user id requested (255: any), logging
  // into its own capture, with its stream log (logger + 1) beside it.
  TTavro_UsbDevice& User(uint8_t requested = 255) {
    logs.push_back(std::make_unique<LogCapture>());
    streams.push_back(std::make_unique<LogCapture>());
    EXPECT_EQ(streams.back()->Id(), logs.back()->Id() + 1);
    auto d = std::make_unique<TTavro_UsbDevice>(logs.back()->Id(), static_cast<int32_t>(users.size() + 1),
                                                nullptr, false, Info());
    d->SetUserID(requested);
    users.push_back(std::move(d));
    return *users.back();
  }
  LogCapture& LogOf(const TTavro_UsbDevice& d) {
    for (size_t i = 0; i < users.size(); ++i)
      if (users[i].get() == &d) return *logs[i];
    throw std::runtime_error("no such user");
  }
  LogCapture& StreamOf(const TTavro_UsbDevice& d) {
    for (size_t i = 0; i < users.size(); ++i)
      if (users[i].get() == &d) return *streams[i];
    throw std::runtime_error("no such user");
  }

  // A thread over owner that runs only when started.
  TTavro_UsbThread& Thread(TTavro_UsbDevice& owner, bool isReconnected = false) {
    threads.push_back(TTavro_UsbThread::Create(owner, isReconnected, true));
    return *threads.back();
  }
  // Runs the thread until it ends by itself.
  static void Run(TTavro_UsbThread& t) {
    t.Start();
    t.WaitFor();
  }

  // A block as the counter sends it: 64-byte packets.
  void Send(const std::string& block) {
    for (size_t at = 0; at < block.size(); at += 64) bus.Queue(*counter, block.substr(at, 64));
  }
  void SendRaw(const std::string& packet) { bus.Queue(*counter, packet); }
  // One read that finds nothing (even while the bus is held).
  void Silence() { bus.Queue(*counter, ""); }
  // Every command written, as entries (length byte first).
  std::vector<std::string> Written() const { return counter->BulkOut(); }
  // Waits (bounded) until the counter has been written entry by a thread.
  bool AwaitWritten(const std::string& entry) {
    for (int i = 0; i < 10000; ++i) {
      for (const std::string& w : Written())
        if (w == entry) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  ManualClock clock;
  ScopedClock clockScope{clock};
  PacedUsbBackend bus;
  ScopedUsbBackend busScope{bus};
  const std::string serial = "0001_Lab";
  std::shared_ptr<FakeUsbDevice> counter = bus.Bus.Add(FakeUsbDevice::Cdc(kColdfireCdcIds, serial));
  std::vector<std::unique_ptr<LogCapture>> logs;
  std::vector<std::unique_ptr<LogCapture>> streams;
  std::vector<std::unique_ptr<TTavro_UsbDevice>> users;
  std::vector<std::shared_ptr<TTavro_UsbThread>> threads;
};

}  // namespace zrv::usbtest
