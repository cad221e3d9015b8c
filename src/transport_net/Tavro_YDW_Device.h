// A device driven through the maker's closed library (open string "YDW:/"
// + IPv4 address). It moves no bytes through the receive buffer: it opens,
// configures and reads the device through its own TYDWLib, and the report
// device asks it for one data record per report.
//
// Threads: OpenPort, ClosePort and DeviceWrite run on the thread that opens
// the source or sends a command, GetData on the report thread, and the
// source API lets a command meet a report retrieval. The library object is
// not safe for that, so every call into it is made under FLibLock (held only
// for the library call, never across the ping or the pause of OpenPort).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_YDWReportSource.h"
#include "transport_net/YDW_Library.h"

namespace zrv {

// Library result code to the device layer's result code.
Tavro_Result YDWResultToTavro(uint8_t code);

class TTavro_YDWDevice : public TTavro_BaseDevice, public IYDWReportSource {
 public:
  static constexpr int kPingTimeoutMs = 1500;

  // Loads and initialises the library when it is not yet (EYDWLibException
  // passes to the caller), and takes a library id; nothing is sent.
  TTavro_YDWDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
                   const std::string& ip, bool libLog);
  ~TTavro_YDWDevice() override;

  // "Tavro_YDWDevice: IP=..., GUI-ID=..., PeerType=YDW"
  std::string ToString() const override;
  bool CheckDeviceClosed() override { return false; }
  void DeleteCommands() override {}
  void ResetDevice() override {}
  bool ClosePort() override;
  bool OpenPort(std::string& errorText) override;
  // Translates the command into a configuration change; the header word
  // follows at once.
  bool DeviceWrite(const std::string& data) override;

  // Is the host reachable (one ping)? The ping's output is kept.
  bool CheckIP(const std::string& ip);
  // The device's error state from a library result code (0 clears it).
  using TTavro_BaseDevice::SetError;
  void SetError(uint8_t libCode);
  // One data record; answers the device's error code (0 = rec holds a
  // record, possibly without channels). A record whose counts do not fit
  // its data bytes is refused with Tavro_Err_BadFormat.
  Tavro_Result GetData(TYDWDataRecord& rec);
  // GetData for the report device.
  Tavro_Result GetReportData(TYDWReportData& data) override;
  void GetNominalFreqs(TChannelValues& freqs);
  void SetNominalFreqs(const TChannelValues& freqs);

  // Report id of the values: the library configuration's header word.
  uint16_t GetHeaderWord() const override { return FHeaderWord.load(); }
  std::string GetDeviceIP() const { return FIP; }
  std::string GetPingText() const;
  int32_t GetLastLibError() const { return FLastLibError.load(); }
  int64_t GetLocalDeviceId() const { return FLocalDeviceId; }
  std::string GetLogName() const { return FLogName; }

 private:
  void SetLibErrorLocked(uint8_t libCode);
  // Steps of OpenPort that reach the library.
  bool ConnectAndStart(std::string& errorText);

  const std::string FLogName = "TTavro_YDWDevice";
  std::atomic<uint16_t> FHeaderWord{0xFF00};
  const std::string FIP;
  std::atomic<int32_t> FLastLibError{0};
  mutable std::mutex FPingLock;
  std::string FPingText;
  std::mutex FLibLock;  // every call into FLib
  std::unique_ptr<TYDWLib> FLib;
  int64_t FLocalDeviceId = 0;
};

}  // namespace zrv
