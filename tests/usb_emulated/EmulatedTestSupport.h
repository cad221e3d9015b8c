// Shared pieces of the tests on emulated counters: a bounded wait for a
// condition, and a fixture whose bus outlives libusb's context.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "device/LogCapture.h"
#include "fakes/umock/EmulatedCounters.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThread.h"
#include "transport_local/Tavro_UsbThreadList.h"
#include "transport_local/UsbBackend.h"

namespace zrv::emulated {

// Waits (in real time, bounded) for pred: libusb's time-outs are real.
template <typename Pred>
bool Eventually(Pred pred, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Everything in a user's receive buffer, taken out.
inline std::string Received(TTavro_BaseDevice& device) {
  TCircularBuffer& b = device.ReceiveBuffer();
  b.TakeBufferCleared();
  std::string s;
  const uint32_t n = b.GetAmount();
  if (n == 0) return s;
  b.PeekAnsiString(s, n);
  b.Confirm(n);
  return s;
}

inline TTavro_UsbInfo CdcInfo(TUsbIdPair ids, const std::string& serial) {
  TTavro_UsbInfo info;
  info.ConnectionType = Tavro_CDC;
  info.VendorId = ids.VendorId;
  info.ProductId = ids.ProductId;
  info.SerialNumber = serial;
  info.Product = "Tavro CDC";
  info.Manufacturer = "Tavro";
  return info;
}

class EmulatedFixture : public ::testing::Test {
 protected:
  EmulatedFixture() { RegisterUsbCdcThread(); }
  ~EmulatedFixture() override {
    UsbThreadList().SetFactory(nullptr);
    ReleaseUsbContext();
  }

  // Names the emulated bus: umockdev's thread answers the ioctls.
  EmulatedUsbBus bus;
  LogCapture log;
};

}  // namespace zrv::emulated
