// The HID half of the USB device object. A HID counter exchanges 129-byte
// reports: an input report carries a length byte, its data and the counter's
// buffer pointers; an output report carries a length-prefixed command, cut
// into 128-byte chunks. In measurement mode a HID thread of the device's own
// alternates the two; in tool mode the caller reads and writes reports itself.
//
// Input report, offsets from 0 (Count bytes as delivered, 129 when whole):
//   0 report id 0, 1 L = data length + 8, 2.. data (L - 8 bytes),
//   Count-9 write pointer (BE32), Count-5 read pointer (BE32; its low 16 bits
//   count the data), Count-1 not used.
#include <fmt/format.h>

#include <algorithm>

#include "device/Tavro_CommandMask.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "transport_local/Tavro_UsbDevice.h"

namespace zrv {
namespace {

// The smallest report whose length byte, pointers and last byte do not overlap.
constexpr int kMinReportCount = 11;
const char* const kNoDataText =
    "UsbDevice does not send measurement data: Please check measurement hardware!";

// Count, then id and length byte, the data area (shortened when long), the
// two pointers and the last byte, in hexadecimal.
std::string ReportDump(const std::string& report, int count) {
  const size_t n = std::min(report.size(), static_cast<size_t>(std::max(count, 0)));
  const std::string_view r(report.data(), n);
  if (n < static_cast<size_t>(kMinReportCount)) return fmt::format("{}   {}", count, StrToHex(r));
  std::string s =
      fmt::format("{}   {:02X} {:02X} ", count, static_cast<uint8_t>(r[0]), static_cast<uint8_t>(r[1]));
  const std::string_view data = r.substr(2, n - 11);
  if (data.size() >= 60) {
    s += StrToHex(data.substr(0, 16)) + " ...... " + StrToHex(data.substr(data.size() - 16));
  } else {
    s += StrToHex(data);
  }
  s += " " + StrToHex(r.substr(n - 9, 4)) + " " + StrToHex(r.substr(n - 5, 4)) + " " +
       StrToHex(r.substr(n - 1));
  return s;
}

}  // namespace

std::shared_ptr<TTavro_LibUsbDeviceHID> TTavro_UsbDevice::GetHidDevice() const {
  std::lock_guard<std::mutex> lock(FHidLock);
  return HidDevice;
}

std::shared_ptr<THIDThread> TTavro_UsbDevice::GetHidThread() const {
  std::lock_guard<std::mutex> lock(FHidLock);
  return HidThread;
}

// ---- opening and closing ----

bool TTavro_UsbDevice::HIDOpen() {
  std::lock_guard<std::mutex> io(FHidIoLock);
  try {
    auto hid = std::make_shared<TTavro_LibUsbDeviceHID>(GetLogId(), GetVendorId(), GetProductId(),
                                                        GetSerialnumber());
    try {
      hid->Reset();
      LogInfo(GetLogId(), "LibUsb Tavro_HID device reset");
    } catch (const std::exception& e) {
      LogException(GetLogId(), "LibUsb Tavro_HID device reset", e);
      throw;
    }
    InputReportLength = hid->InputReportLength();
    OutputReportLength = hid->OutputReportLength();
    FReportBuffer.assign(static_cast<size_t>(std::max(InputReportLength, 0)), '\0');
    FPreviousCounter = -1;
    {
      std::lock_guard<std::mutex> lock(FHidLock);
      HidDevice = std::move(hid);
    }
    ClearError();
    return true;
  } catch (const std::exception& e) {
    SetSystemErrorText(6, "Error open Tavro device \"" + GetPortName() + "\": ", e.what());
    if (!FOpenErrorReported.exchange(true)) LogError(GetLogId(), "### " + GetErrorText() + " ###");
    return false;
  }
}

bool TTavro_UsbDevice::HIDClose() {
  std::shared_ptr<TTavro_LibUsbDeviceHID> old;
  {
    std::lock_guard<std::mutex> io(FHidIoLock);
    {
      std::lock_guard<std::mutex> lock(FHidLock);
      old = std::move(HidDevice);
      HidDevice.reset();
    }
    FReportBuffer.clear();
  }
  if (old) {
    old.reset();
    LogInfo(GetLogId(), "HID Device closed " + GetPortName());
  }
  return true;
}

// ---- the HID thread ----

void TTavro_UsbDevice::HIDStartThread() {
  auto thread = GetHidThread();
  if (thread && !thread->Suspended()) {
    LogError(GetLogId(), "UsbDevice.HIDStartThread: thread still running -> terminate");
    HIDCloseThread();
    thread.reset();
  }
  if (thread) {
    thread->Resume();
    return;
  }
  if (auto hid = GetHidDevice()) hid->ResumeRead();
  // Created suspended: the first command written starts it.
  thread = std::make_shared<THIDThread>(
      *this, true, [this](std::string& data) { return HIDReadReport(data); },
      [this](const std::string& chunk) { return HIDWriteReport(chunk); }, OutputReportLength - 1,
      [this] {
        if (auto hid = GetHidDevice()) hid->CancelRead();
      });
  std::lock_guard<std::mutex> lock(FHidLock);
  HidThread = std::move(thread);
}

void TTavro_UsbDevice::HIDCloseThread() {
  auto thread = GetHidThread();
  if (!thread) return;
  LogInfo(GetLogId(), "UsbDevice.HIDCloseThread");
  // Wakes a suspended thread and cancels a read that waits for the counter,
  // so the thread ends within the time-out of its last write.
  thread->Terminate();
  if (!thread->WaitFinished(FHidThreadEndWaitMs.load())) {
    LogError(GetLogId(), "UsbDevice.HIDCloseThread: thread did not finish in time -> wait for its end");
  }
  LogInfo(GetLogId(), "UsbDevice.HIDCloseThread: HIDThread.Free");
  thread->Join();
  std::lock_guard<std::mutex> lock(FHidLock);
  if (HidThread == thread) HidThread.reset();
}

bool TTavro_UsbDevice::HIDThreadWrite(const std::string& data) {
  auto thread = GetHidThread();
  return thread && thread->WriteCommand(data);
}

int32_t TTavro_UsbDevice::HIDPendingCmdsCount() {
  auto thread = GetHidThread();
  return thread ? thread->PendingCommandCount() : 0;
}

void TTavro_UsbDevice::HIDDeleteCommands() {
  if (auto thread = GetHidThread()) thread->DeleteCommands();
}

bool TTavro_UsbDevice::HIDCheckDeviceClosed() {
  auto thread = GetHidThread();
  if (!thread) {
    // Tool mode, or not open: the connection answers for itself.
    return IsPortClosed() || GetErrorCode() == Tavro_DeviceNotConnected;
  }
  if (thread->Finished()) {
    const std::string text = "UsbDevice: HID thread ended";
    SetError(Tavro_Err_Exception, text);
    LogError(GetLogId(), text + " -> no recover");
    return true;
  }
  if (!thread->SuspendedItself()) return false;
  if (GetReceivedSec() != 0) {
    RecoverFromUSBError();
    return GetErrorCode() == Tavro_DeviceNotConnected;
  }
  SetError(Tavro_HardwareFault, kNoDataText);
  LogError(GetLogId(), std::string(kNoDataText) + " -> no recover");
  return true;
}

// ---- reports ----

bool TTavro_UsbDevice::HIDReadOneReport(int& count) {
  FReportBuffer.clear();
  count = 0;
  auto hid = GetHidDevice();
  if (!hid) {
    LogError(GetLogId(), "UsbDevice.HIDReadOneReport: HID device closed");
    return false;
  }
  if (hid->Read(FReportBuffer, InputReportLength, count)) return true;
  count = 0;
  if (hid->ReadCanceled()) {
    // The thread is being ended: no error of the device.
    LogInfo(GetLogId(), "UsbDevice.HIDReadOneReport: read canceled");
    return false;
  }
  // The code is libusb's (negated), not errno: name it as libusb does.
  const int32_t c = hid->GetSystemError();
  const std::string why = fmt::format("HIDReadOneReport: Read failed: ({})={}", c, hid->LastErrorText());
  LogError(GetLogId(), "### " + why + " ###");
  LogError(GetLogId(), fmt::format("### BytesToRead={}, BytesRead={} ###", InputReportLength, count));
  // A device gone (no device, I/O error) goes straight to "not connected":
  // retrieval on another thread must never see the read failure in between.
  if (c == 4 || c == 1) {
    SetDeviceNotConnected();
  } else {
    SetSystemErrorText(static_cast<uint32_t>(c), "HIDReadOneReport: Read failed", hid->LastErrorText());
  }
  return false;
}

bool TTavro_UsbDevice::HIDReadReportDump(int& count) {
  if (!HIDReadOneReport(count)) return false;
  if (count > 0) {
    std::string dump = ReportDump(FReportBuffer, count);
    if (!GetContextTool()) {
      Duplicated = dump == FLastReportDump;
      if (Duplicated && GetLowLevelLog()) {
        LogInfo(GetLogId(), "################### duplicated string #####################");
      }
    }
    FLastReportDump = std::move(dump);
  }
  return true;
}

bool TTavro_UsbDevice::HIDReadReport(std::string& data) {
  std::lock_guard<std::mutex> io(FHidIoLock);
  return HIDReadReportLocked(data);
}

bool TTavro_UsbDevice::HIDReadReportLocked(std::string& data) {
  data.clear();
  int count = 0;
  if (!HIDReadReportDump(count)) return false;
  if (count == 0) {
    if (GetLowLevelLog()) {
      LogInfo(GetLogId(), "###################   HIDReadReport: 0 Bytes read   #####################");
    }
    return false;
  }
  // Every report is checked before it is sliced.
  auto unexpected = [&] {
    LogError(GetLogId(),
             fmt::format("################### unexpected byte count, expected={}, got={:04X} new={} "
                         "#####################",
                         count, static_cast<uint16_t>(FPreviousCounter), FReportBuffer.size()));
    return false;
  };
  auto complete = [&] {
    return count >= kMinReportCount && FReportBuffer.size() >= static_cast<size_t>(count);
  };
  if (!complete()) return unexpected();
  const int length = static_cast<uint8_t>(FReportBuffer[1]);
  if (length < 8) {
    // Not even the pointers: the length cannot be right.
    LogError(GetLogId(), fmt::format("################### HIDReadReport: invalid length usb_len={} report={}",
                                     length, ReportDump(FReportBuffer, count)));
    return false;
  }
  if (length <= count - 3) {
    data = FReportBuffer.substr(1, static_cast<size_t>(count - 10));
  } else {
    // The data continues in the next reports, each taken whole but its last byte.
    LogInfo(GetLogId(), fmt::format("####   HIDReadReport: read more than one report usb_len={}(0x{:02X})",
                                    length, length));
    data = FReportBuffer.substr(1, static_cast<size_t>(count - 2));
    while (data.size() < static_cast<size_t>(length)) {
      if (!HIDReadReportDump(count)) return false;
      if (count == 0) {
        LogError(GetLogId(), "####   HIDReadReport: continuation report missing");
        return false;
      }
      if (!complete()) return unexpected();
      data += FReportBuffer.substr(1, static_cast<size_t>(count - 2));
    }
    data.erase(data.size() - 8);
    LogInfo(GetLogId(), "#### counter cleared, data=" + StrToHex(data));
  }
  // The pointers of the last report read.
  const uint32_t writePointer = ReadBE32(FReportBuffer, static_cast<size_t>(count - 9));
  const uint32_t readPointer = ReadBE32(FReportBuffer, static_cast<size_t>(count - 5));
  const int n = length - 8;
  if (GetLowLevelLog() && FPreviousCounter >= 0 &&
      static_cast<uint16_t>((readPointer & 0xFFFF) - static_cast<uint32_t>(n)) != FPreviousCounter) {
    LogInfo(GetLogId(), fmt::format("################### unexpected counter! old={:04X} neu={:08X} "
                                    "#####################",
                                    FPreviousCounter, readPointer));
  }
  FPreviousCounter = static_cast<int32_t>(readPointer & 0xFFFF);
  data[0] = static_cast<char>(n);
  if (GetLowLevelLog()) {
    LogInfo(GetLogId(), fmt::format("####   HIDReadReport: Schreibzeiger/Lesezeiger: {:08X} {:08X}",
                                    writePointer, readPointer));
  }
  if (n > 0) WriteBinaryData(std::string_view(data).substr(1, static_cast<size_t>(n)));
  return true;
}

bool TTavro_UsbDevice::HIDWriteReport(const std::string& chunk) {
  std::lock_guard<std::mutex> io(FHidIoLock);
  return HIDWriteReportLocked(chunk);
}

bool TTavro_UsbDevice::HIDWriteReportLocked(const std::string& chunk) {
  auto hid = GetHidDevice();
  if (!hid) {
    LogError(GetLogId(), "UsbDevice.HIDWriteReport: HID device closed");
    return false;
  }
  std::string report(1, '\0');
  report += chunk;
  int written = 0;
  const bool ok =
      hid->Write(reinterpret_cast<const uint8_t*>(report.data()), static_cast<int>(report.size()), written);
  if (!ok || written != static_cast<int>(report.size())) {
    SetSystemError(static_cast<uint32_t>(hid->GetSystemError()),
                   "HIDWriteReport: Write(" + LengthPrefixedToMaskedHex(chunk) + ")  failed");
    LogError(GetLogId(), "### " + GetErrorText() + " ###");
    if (ok) LogError(GetLogId(), fmt::format("BytesToWrite={}, BytesWritten={}", report.size(), written));
    return false;
  }
  if (GetLowLevelLog()) LogInfo(GetLogId(), "#### HIDWriteReport: --> " + LengthPrefixedToMaskedHex(chunk));
  return true;
}

// ---- tool mode ----

bool TTavro_UsbDevice::HIDWrite(const std::string& data) {
  if (GetLowLevelLog()) LogInfo(GetLogId(), "#### HIDWrite: " + CommandToMaskedHex(data) + " ###");
  if (data.empty() || data.size() > 255) {
    LogError(GetLogId(), fmt::format("#### HIDWrite: invalid command length {} ###", data.size()));
    return false;
  }
  std::lock_guard<std::mutex> io(FHidIoLock);
  FPendingWrite += static_cast<char>(data.size());
  FPendingWrite += data;
  const size_t chunk = static_cast<size_t>(std::max(OutputReportLength - 1, 1));
  while (!FPendingWrite.empty()) {
    if (FPendingWrite.size() < chunk) FPendingWrite.resize(chunk, '\0');
    if (!HIDWriteReportLocked(FPendingWrite.substr(0, chunk))) {
      LogError(GetLogId(), "#### HIDWrite failed: " + CommandToMaskedHex(data) + " ###");
      // The rest of a command whose start was lost would precede the next one.
      FPendingWrite.clear();
      return false;
    }
    FPendingWrite.erase(0, chunk);
  }
  return true;
}

std::string TTavro_UsbDevice::HIDToolRead(uint8_t count) {
  std::string s;
  size_t left = count;
  while (left > 0) {
    std::string piece;
    if (!HIDReadReport(piece)) break;
    const size_t n = static_cast<uint8_t>(piece[0]);
    const std::string data = piece.substr(1, n);
    // An empty piece ends the read: a counter that keeps sending them never holds the caller.
    if (data.empty()) break;
    if (data.size() > left) {
      s += data.substr(0, left);  // the rest of that report is dropped
      break;
    }
    s += data;
    left -= data.size();
  }
  return s;
}

}  // namespace zrv
