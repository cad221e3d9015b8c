// A device without a transport, for tests of everything built on the base
// device: bytes are fed into its receive and tools buffers by hand (or from a
// test thread), written commands are captured, and the link can be made to
// die so that CheckDeviceClosed reports it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/Tavro_BaseDevice.h"

namespace zrv {

class FakeDevice : public TTavro_BaseDevice {
 public:
  explicit FakeDevice(TTavro_ConnectionType connectionType = Tavro_CDC, int32_t logId = -1,
                      TTavro_Event* receiveEvent = nullptr, bool resetEventWhenEmpty = true,
                      int32_t sourceId = 1);
  ~FakeDevice() override;

  std::string ToString() const override;
  bool CheckDeviceClosed() override;
  bool ClosePort() override;
  bool OpenPort(std::string& errorText) override;
  bool DeviceWrite(const std::string& data) override;

  // Appends to the receive buffer (as a transport thread does); false when full.
  bool Feed(const std::string& bytes);
  bool FeedTools(const std::string& bytes);
  // Commands written so far, oldest first.
  std::vector<std::string> Writes() const;

  // The link dies: the next CheckDeviceClosed sets Tavro_DeviceNotConnected and closes.
  std::atomic<bool> Gone{false};
  // Next OpenPort fails with this text when not empty.
  std::string OpenError;
  // DeviceWrite answers this.
  std::atomic<bool> WriteResult{true};
  std::atomic<int> CheckCount{0};
  std::atomic<int> OpenCount{0};
  std::atomic<int> CloseCount{0};
  // Called inside CheckDeviceClosed, e.g. to let data arrive during the check.
  std::function<void()> OnCheck;

 private:
  mutable std::mutex FWritesLock;
  std::vector<std::string> FWrites;
};

}  // namespace zrv
