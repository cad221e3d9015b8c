/*
 * Adapts one TCP receiver to the device interface that a source reads from. Text arrives through
 * ReceiverCallBack, which frames live lines, passes archive chunks unchanged and writes both to
 * the base's ring buffer. Both kinds are built by the private constructor, and the connection type
 * stored there later picks the opening request and the framing. Opening and closing go through to
 * the receiver, with the result kept in the base's opened flag and receiver errors copied into the
 * device's own error state.
 */
#include "transport_net/Tavro_TcpDevice.h"

#include <fmt/format.h>

#include <atomic>

#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

std::atomic<int32_t> g_lastSerialNumber{TTavro_TcpDevice::kSerialNumberBase};

}  // namespace

TTavro_TcpDevice::TTavro_TcpDevice(TTavro_ConnectionType type, int32_t logId, int32_t sourceId,
                                   TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
                                   const std::string& host, uint16_t port)
    : TTavro_BaseDevice(type, logId, sourceId, receiveEvent, resetEventWhenEmpty) {
  SetDirectCommands(true);
  FReceiver = std::make_unique<TTavro_TcpReceiver>(
      logId, host, port, [this](const std::string& text) { ReceiverCallBack(text); });
  FReceiver->SetDebugLog(GetLowLevelLog());
}

TTavro_TcpDevice::TTavro_TcpDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent,
                                   bool resetEventWhenEmpty, const std::string& host, uint16_t port)
    : TTavro_TcpDevice(Tavro_TCP_Device, logId, sourceId, receiveEvent, resetEventWhenEmpty, host, port) {
  LogInfo(FLogId, "Created TcpDevice: " + ToString() + ", Self=" + AddressToStr(this));
  // fetch_add returns the value before the addition, so the +1 gives this device its own number:
  // the first gets 0x12000001. The atomic counter keeps numbers distinct when devices are built on
  // several threads. Archive devices use the other constructor and draw none.
  SetSerialNumberValue(g_lastSerialNumber.fetch_add(1) + 1);
}

std::unique_ptr<TTavro_TcpDevice> TTavro_TcpDevice::CreateArchive(int32_t logId, int32_t sourceId,
                                                                  TTavro_Event* receiveEvent,
                                                                  bool resetEventWhenEmpty, double startTime,
                                                                  double endTime, const std::string& host,
                                                                  uint16_t port) {
  // std::make_unique cannot reach the private constructor, hence the plain new.
  std::unique_ptr<TTavro_TcpDevice> device(new TTavro_TcpDevice(
      Tavro_TCP_Archive, logId, sourceId, receiveEvent, resetEventWhenEmpty, host, port));
  // The range is only stored here; OpenPort hands it to the receiver.
  device->FArchiveStart = startTime;
  device->FArchiveEnd = endTime;
  device->ReceiveBuffer().SetNoEOL();
  LogInfo(logId, "Created TcpArchive: " + device->ToString() + ", Self=" + AddressToStr(device.get()));
  return device;
}

TTavro_TcpDevice::~TTavro_TcpDevice() {
  // Joins the receiver's threads before the ring buffer goes with the base.
  FReceiver.reset();
}

std::string TTavro_TcpDevice::ToString() const {
  std::string text = TavroConnectionTypeToStr(GetConnectionType()) + ": Receiver=";
  if (FReceiver) text += FReceiver->ToString();
  return text;
}

void TTavro_TcpDevice::SetLowLevelLog(bool on) {
  TTavro_BaseDevice::SetLowLevelLog(on);
  if (FReceiver) FReceiver->SetDebugLog(GetLowLevelLog());
}

void TTavro_TcpDevice::CopyReceiverError() {
  SetError(FReceiver->ErrorCode(), FReceiver->ErrorText());
}

void TTavro_TcpDevice::ReceiverCallBack(const std::string& text) {
  if (text.empty()) {
    // Empty text signals a change of the receiver's state, not data. The error is copied even when
    // it is Tavro_No_Err; only a real error is logged.
    CopyReceiverError();
    const Tavro_Result code = FReceiver->ErrorCode();
    if (code != Tavro_No_Err)
      LogError(FLogId,
               "TcpDevice.ReceiverCallBack (" + TavroResultToStr(code) + "): " + FReceiver->ErrorText());
    return;
  }
  // A live line of 12 bytes becomes $01, "12", $02 and the 12 bytes; the length does not count the
  // header.
  const std::string bytes = IsArchive() ? text : fmt::format("\x01{}\x02", text.size()) + text;
  TCircularBuffer& ring = ReceiveBuffer();
  if (ring.WriteAnsi(bytes)) return;
  const std::string message = "TcpDevice: Receive buffer overflow, buffer cleared";
  SetError(Tavro_Err_ReceiveBufferOverflow, message);
  LogError(FLogId, message);
  // After an overflow the unread content is given up and the same message written once more, so
  // the newest data survives. If it fails even in the cleared buffer, it is dropped.
  ring.ClearAfterOverflow();
  if (!ring.WriteAnsi(bytes))
    LogError(FLogId, fmt::format("TcpDevice: {} bytes do not fit the receive buffer, dropped", bytes.size()));
}

bool TTavro_TcpDevice::OpenPort(std::string& errorText) {
  if (GetPortOpened()) return true;
  LogInfo(FLogId, "### Open " + ToString() + (GetBlockingIO() ? " (BlockingIO)" : "") + " ###");
  SetUserID(NoUserID);
  ResetStatistics();
  // The empty mode makes the receiver send a CONNECT without options, which stands for all reports
  // without time prefixes.
  const bool opened = IsArchive() ? FReceiver->OpenArchive(this, FArchiveStart, FArchiveEnd)
                                  : FReceiver->OpenPort("", false, "", false, "");
  SetPortOpened(opened);
  if (opened) {
    ClearError();
    LogInfo(FLogId, "### Opened " + ToString() + " ###");
  } else {
    CopyReceiverError();
    LogError(FLogId, "### Failed Open " + ToString() + " ###");
    errorText = FReceiver->ErrorText();
  }
  return opened;
}

bool TTavro_TcpDevice::ClosePort() {
  if (!GetPortOpened()) return true;
  LogInfo(FLogId, "### Close TcpDevice " + ToString() + " ###");
  const bool result = FReceiver->ClosePort();
  // The flag falls even when the receiver reports a failed close, so a later OpenPort does not
  // return early.
  SetPortOpened(false);
  if (!result) CopyReceiverError();
  return result;
}

bool TTavro_TcpDevice::CheckDeviceClosed() {
  // Closed already: nothing to supervise (and nothing to log at every read).
  if (!GetPortOpened()) return true;
  if (!FReceiver->CheckDataTransferInterrupted()) return false;
  LogError(FLogId, "TTavro_TcpDevice.CheckDeviceClosed: close connection");
  // The close may overwrite the receiver's error (a DISCONN that finds the
  // serving side gone): the reason for closing is kept.
  const Tavro_Result code = FReceiver->ErrorCode();
  const std::string text = FReceiver->ErrorText();
  ClosePort();
  SetError(code, text);
  return true;
}

bool TTavro_TcpDevice::DeviceWrite(const std::string& data) {
  LogError(FLogId, "TcpDevice do not send cmd to TCP server: " + CommandToLogText(data));
  return false;
}

}  // namespace zrv
