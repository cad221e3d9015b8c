// Shared pieces of the report-device tests: byte strings from values, a
// fake device whose writes are recorded as a transport would record them,
// and a fixture with a manual clock, a device log and its stream log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>

#include "device/LogCapture.h"
#include "device/Tavro_Report.h"
#include "fakes/FakeDevice.h"
#include "foundation/Clock.h"

namespace zrv::testing {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A fake transport that records each written command as its last command
// (with the tick), the way the real transports do, and can report commands
// of its own queue.
class RecordingDevice : public FakeDevice {
 public:
  using FakeDevice::FakeDevice;
  bool DeviceWrite(const std::string& data) override {
    const bool ok = FakeDevice::DeviceWrite(data);
    if (ok) SetLastCommand(data);
    return ok;
  }
  int32_t GetPendingCmdsCount() override { return OwnQueue.load(); }
  std::atomic<int32_t> OwnQueue{0};
};

// Device and report device on a manual clock. The stream log is the logger
// that follows the device's logger.
class ReportDeviceFixture : public ::testing::Test {
 protected:
  void Make(TTavro_ConnectionType connection, TTavro_PeerType peer) {
    ASSERT_EQ(stream.Id(), log.Id() + 1);
    dev = std::make_unique<RecordingDevice>(connection, log.Id());
    dev->AssignPeerType(peer);
    rd = std::make_unique<TTavro_ReportDevice>(dev.get());
  }
  // Runs one text-path command step.
  Tavro_Result Step() {
    std::string s;
    return rd->BaseProcessCommand(s);
  }

  ManualClock clock;
  ScopedClock scoped{clock};
  LogCapture log;
  LogCapture stream;
  std::unique_ptr<RecordingDevice> dev;
  std::unique_ptr<TTavro_ReportDevice> rd;
};

}  // namespace zrv::testing
