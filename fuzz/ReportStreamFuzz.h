// Shared by the report-path fuzz targets: a device without a transport that
// takes whatever is written, and a driver that turns the fuzz input into a
// script of arrivals, clock steps, commands and parser calls, so that frames
// are split at any position and supervision timers run out at any point.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzSupport.h"
#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/CircularBuffer.h"
#include "foundation/Clock.h"

namespace zrv::fuzzing {

class StreamDevice final : public TTavro_BaseDevice {
 public:
  StreamDevice(TTavro_ConnectionType connection, TTavro_PeerType peer)
      : TTavro_BaseDevice(connection, -1, 1, nullptr, true) {
    AssignPeerType(peer);
  }
  bool CheckDeviceClosed() override { return false; }
  bool ClosePort() override { return true; }
  bool OpenPort(std::string& errorText) override {
    errorText.clear();
    return true;
  }
  bool DeviceWrite(const std::string& data) override {
    Written += data.size();
    return true;
  }
  // Back to the state of a new device, as far as a report path can change
  // it: a device (two large ring buffers) is built once per process and
  // serves every input.
  void Reset(TTavro_PeerType peer) {
    // Emptied without a mark, and with no peek of the last input pending
    // (a pending one would fail the next input's first confirm).
    TCircularBuffer& buffer = ReceiveBuffer();
    buffer.Clear();
    buffer.TakeBufferCleared();
    std::string byte;
    buffer.WriteAnsi("x");
    buffer.PeekAnsiString(byte, 1);
    buffer.Confirm(1);
    (void)GetToolsData();
    ClearError();
    AssignPeerType(peer);
    SetCmdResponse(TTavro_CommandKind::none);
    SetDelayNextCmdMs(0);
    SetDeviceBufferAmount(0);
    SetFirmwareVersionNumber(0);
    SetESPFirmwareVersion(-1, -1);
    SetNewFormat(255);
    SetFFPGAVersion("");
    SetHardFeature(0);
    SetHardFeature32(0);
    SetSerialNumberValue(-1);
    SetCFUserID(NoUserID);
    SetQMJReportHeader(0xFFFF);
    SetReceivedSec(0);
    SetReferenceClockError(false);
    Written = 0;
  }
  size_t Written = 0;
};

// The process's device for a connection and peer type, reset for the next input.
inline StreamDevice& ReusedDevice(TTavro_ConnectionType connection, TTavro_PeerType peer) {
  static std::map<std::pair<int, int>, std::unique_ptr<StreamDevice>> devices;
  std::unique_ptr<StreamDevice>& device = devices[{static_cast<int>(connection), static_cast<int>(peer)}];
  if (!device) device = std::make_unique<StreamDevice>(connection, peer);
  device->Reset(peer);
  return *device;
}

// One parser call; the caller checks what it may.
using TCall = void (*)(TTavro_ReportDevice& rd);

// Input: a script length byte L, L script bytes, then the device's bytes.
// Script steps (opcode byte modulo 8, some with a parameter byte): 0-3: the
// next 1..(param modulo (op * 16 + 16) + 1) device bytes arrive; 4: one
// parser call; 5: the clock moves on by param times 50 ms; 6: the command
// param is queued; 7: the device reports a receive-buffer overflow. The
// device bytes left then arrive, and the parser is called until it takes
// nothing more (a bounded number of times).
inline void RunScript(std::string_view input, StreamDevice& device, TTavro_ReportDevice& rd, TCall call) {
  if (input.empty()) return;
  const size_t scriptLength = std::min<size_t>(static_cast<uint8_t>(input[0]), input.size() - 1);
  std::string_view script = input.substr(1, scriptLength);
  std::string_view data = input.substr(1 + scriptLength);
  auto param = [&]() -> int {
    if (script.empty()) return -1;
    const auto b = static_cast<uint8_t>(script[0]);
    script.remove_prefix(1);
    return b;
  };
  while (!script.empty()) {
    const int op = static_cast<uint8_t>(script[0]) % 8;
    script.remove_prefix(1);
    if (op < 4) {
      const int p = param();
      if (p < 0) break;
      const size_t n = std::min<size_t>(static_cast<size_t>(p) % (op * 16u + 16u) + 1, data.size());
      device.ReceiveBuffer().WriteAnsi(data.substr(0, n));
      data.remove_prefix(n);
    } else if (op == 4) {
      call(rd);
    } else if (op == 5) {
      const int p = param();
      if (p < 0) break;
      GetClock().SleepMs(p * 50);
    } else if (op == 6) {
      const int p = param();
      if (p < 0) break;
      rd.SendCommand(std::string(1, static_cast<char>(p)));
    } else {
      device.SetError(Tavro_Err_ReceiveBufferOverflow, "overflow");
    }
  }
  device.ReceiveBuffer().WriteAnsi(data);
  for (int i = 0; i < 4000; ++i) {
    const uint32_t before = device.GetReceiveBufferAmount();
    // Held-back reports and a command step may come before the next read.
    for (int k = 0; k < 4; ++k) call(rd);
    if (device.GetReceiveBufferAmount() == before) break;
  }
}

// Body of the frame-reader targets: the input as a script on a Coldfire
// device of the given connection, under a manual clock; every report
// delivered is empty or between 2 and 257 bytes. Returns the bytes left in
// the receive buffer for the caller's check.
inline uint32_t RunFrameReader(const uint8_t* data, size_t size, TTavro_ConnectionType connection) {
  ManualClock clock;
  ScopedClock scoped(clock);
  StreamDevice& device = ReusedDevice(connection, TTavro_PeerType::Coldfire);
  TTavro_ReportDevice rd(&device);
  RunScript(std::string_view(reinterpret_cast<const char*>(data), size), device, rd,
            [](TTavro_ReportDevice& r) {
              std::string s;
              if (r.GetReport(s) == Tavro_No_Err) Check(s.empty() || (s.size() >= 2 && s.size() <= 257));
            });
  return device.GetReceiveBufferAmount();
}

}  // namespace zrv::fuzzing
