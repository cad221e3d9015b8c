/*
 * Plays a device whose port is just a flag: opening and closing set it and count the calls. The
 * closed check turns a dead link into an error and a closed port. Writes are kept under a lock
 * that the reader also takes, so a test may look at them while another thread writes.
 */
#include "fakes/FakeDevice.h"

namespace zrv {

FakeDevice::FakeDevice(TTavro_ConnectionType connectionType, int32_t logId, TTavro_Event* receiveEvent,
                       bool resetEventWhenEmpty, int32_t sourceId)
    : TTavro_BaseDevice(connectionType, logId, sourceId, receiveEvent, resetEventWhenEmpty) {
  SetDevicePath("fake");
}

FakeDevice::~FakeDevice() = default;

std::string FakeDevice::ToString() const {
  return TavroConnectionTypeToStr(GetConnectionType()) + ": " + GetDevicePath();
}

bool FakeDevice::CheckDeviceClosed() {
  ++CheckCount;
  // Runs before Gone is read, so a hook that sets Gone takes effect in this same check.
  if (OnCheck) OnCheck();
  if (Gone.load() && GetPortOpened()) {
    SetError(Tavro_DeviceNotConnected, "Device gone");
    ClosePort();
  }
  return !GetPortOpened() || GetErrorCode() != Tavro_No_Err;
}

bool FakeDevice::ClosePort() {
  ++CloseCount;
  SetPortOpened(false);
  return true;
}

bool FakeDevice::OpenPort(std::string& errorText) {
  ++OpenCount;
  if (!OpenError.empty()) {
    errorText = OpenError;
    return false;
  }
  errorText.clear();
  SetPortOpened(true);
  return true;
}

bool FakeDevice::DeviceWrite(const std::string& data) {
  std::lock_guard lock(FWritesLock);
  // Recorded even when WriteResult makes the write fail.
  FWrites.push_back(data);
  return WriteResult.load();
}

bool FakeDevice::Feed(const std::string& bytes) {
  return ReceiveBuffer().WriteAnsi(bytes);
}

bool FakeDevice::FeedTools(const std::string& bytes) {
  return ToolsBuffer().WriteAnsi(bytes);
}

std::vector<std::string> FakeDevice::Writes() const {
  std::lock_guard lock(FWritesLock);
  return FWrites;
}

}  // namespace zrv
