// Shared pieces of the tests on emulated counters: a bounded wait for a
// condition, and a fixture whose bus outlives libusb's context.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/LogCapture.h"
#include "device/ReceiveBufferTestSupport.h"
#include "fakes/umock/EmulatedCounters.h"
#include "foundation/LogUnit.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/Tavro_UsbDevice.h"
#include "transport_local/Tavro_UsbThread.h"
#include "transport_local/Tavro_UsbThreadList.h"
#include "transport_local/UsbBackend.h"
#include "transport_local/UsbInfoTestSupport.h"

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

using zrv::testing::Received;
using zrv::testing::Reports;

using zrv::testing::CdcInfo;

// The source API with the program's transport devices, for one test.
class SourceApiScope {
 public:
  SourceApiScope() {
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
  }
  ~SourceApiScope() {
    Gathera_Finalize();
    for (int k = 0; k < kSourceDeviceKinds; ++k)
      SourceDeviceRegistry().Register(static_cast<TSourceDeviceKind>(k), nullptr);
    SetLogDiskFreePercentFunc(nullptr);
  }
  SourceApiScope(const SourceApiScope&) = delete;
  SourceApiScope& operator=(const SourceApiScope&) = delete;

  // A new source opened on the one counter the USB enumeration lists (its
  // name is the whole list); false when it does not open.
  static bool OpenTheOnlyUsbCounter(int32_t& id) {
    std::string list;
    EXPECT_EQ(Multi_EnumerateDevices(list, kEnumUsb), 0);
    id = Multi_CreateSource();
    std::string buffer = list;
    const TMultiResultCode code = Multi_OpenConnection(id, buffer, false);
    EXPECT_EQ(code, mrOk) << buffer << " of " << list;
    return code == mrOk;
  }
  // Polls the source until pred holds for the lines delivered so far
  // (bounded); returns them. Retrieval ends at a failure, but not at the
  // notice that the transmission recovered: the lines go on after it, and
  // recovered (if given) counts such notices.
  template <typename Pred>
  static std::vector<std::string> LinesUntil(int32_t id, Pred pred, int* recovered = nullptr) {
    std::vector<std::string> lines;
    Eventually([&] {
      std::string text;
      int64_t ms = -1;
      const TMultiResultCode code = Multi_GetReportEx(id, text, ms);
      if (code == mrRecovered) {
        if (recovered) ++*recovered;
        return false;
      }
      if (code != mrOk) return true;
      if (!text.empty()) lines.push_back(text);
      return pred(lines);
    });
    return lines;
  }
  // Polls until retrieval reports something other than a line: its code and text.
  static std::pair<TMultiResultCode, std::string> NextFailure(int32_t id) {
    std::string text;
    TMultiResultCode code = mrOk;
    Eventually([&] {
      int64_t ms = -1;
      text.clear();
      code = Multi_GetReportEx(id, text, ms);
      return code != mrOk;
    });
    return {code, text};
  }
  // The next failure after a counter was pulled: the reading thread may meet
  // the missing device before the device is taken as unplugged, and then its
  // read failure comes first.
  static std::pair<TMultiResultCode, std::string> NextFailureAfterUnplug(int32_t id) {
    auto failure = NextFailure(id);
    if (failure.first == mrFailed && failure.second.rfind("Reading from USB failed", 0) == 0)
      failure = NextFailure(id);
    return failure;
  }
};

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
