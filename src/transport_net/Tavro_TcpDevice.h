// The device behind a source fed by another instance's TCP data service:
// "TCP:" (live report lines, connection type 8) and "ARCHIVE:" (stored
// reports of a time range, connection type 9). It owns one TCP receiver
// (Tavro_TcpReceiver.h) and writes what it delivers into the receive ring
// buffer, so the report device frames it like any other byte stream: a live
// line as $01, its decimal length, $02 and the line; archive chunks as they
// come. It never sends commands.
//
// Threads: OpenPort, ClosePort and CheckDeviceClosed run on the thread that
// drives the source; ReceiverCallBack runs on the receiver's data-connection
// threads. The ring buffer and the base device's error state have locks of
// their own. The receiver goes first at destruction, which joins every
// thread that could still call back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/Tavro_BaseDevice.h"
#include "transport_net/Tavro_TcpReceiver.h"

namespace zrv {

class TTavro_TcpDevice : public TTavro_BaseDevice {
 public:
  // Serial numbers of live TCP devices count up from here (+1 for the first).
  static constexpr int32_t kSerialNumberBase = 0x12000000;

  // Live device.
  TTavro_TcpDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
                   const std::string& host, uint16_t port);
  // Archive device from startTime to endTime (TDateTime, UTC; 0: no end).
  static std::unique_ptr<TTavro_TcpDevice> CreateArchive(int32_t logId, int32_t sourceId,
                                                         TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
                                                         double startTime, double endTime,
                                                         const std::string& host, uint16_t port);
  ~TTavro_TcpDevice() override;

  std::string ToString() const override;
  void SetLowLevelLog(bool on) override;
  bool CheckDeviceClosed() override;
  bool ClosePort() override;
  bool OpenPort(std::string& errorText) override;
  bool DeviceWrite(const std::string& data) override;

  // Data (or, when empty, the receiver's error) from the receiver.
  void ReceiverCallBack(const std::string& text);
  TTavro_TcpReceiver& Receiver() { return *FReceiver; }
  bool IsArchive() const { return GetConnectionType() == Tavro_TCP_Archive; }

 private:
  TTavro_TcpDevice(TTavro_ConnectionType type, int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent,
                   bool resetEventWhenEmpty, const std::string& host, uint16_t port);
  void CopyReceiverError();

  double FArchiveStart = 0;
  double FArchiveEnd = 0;
  std::unique_ptr<TTavro_TcpReceiver> FReceiver;
};

}  // namespace zrv
