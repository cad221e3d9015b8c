// The device object of every counter on USB, CDC or HID. It does no USB
// transfer itself: a CDC counter is served by a shared CDC service thread
// (one per physical counter, found through the thread list), which reads the
// counter and fills this object's receive buffer, and takes its commands; a
// HID counter has a wrapper and a HID thread of its own. When the data stream
// stops, the object closes and reopens the connection and restarts the data
// transfer where the counter left off.
//
// Threads: OpenPort, ClosePort, DeviceWrite and the recovery run on the
// caller's thread (report thread or a dialog's worker); the CDC thread calls
// the setters of the "service threads" block, which only set flags and
// fields, read at the next CheckDeviceClosed. All of them are atomic; the
// thread reference has a lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/Tavro_BaseDevice.h"
#include "transport_local/Tavro_HidThread.h"
#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/UsbCdcThread.h"

namespace zrv {

// What the enumeration knows of a counter on the bus.
struct TTavro_UsbInfo {
  TTavro_ConnectionType ConnectionType = Tavro_CDC;  // Tavro_HID or Tavro_CDC
  std::string Path;
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  std::string SerialNumber;
  std::string Product;
  std::string Manufacturer;
};

namespace TavroLogin {
inline constexpr uint8_t waitBufferCleared = 0;
inline constexpr uint8_t waitVersion = 1;
inline constexpr uint8_t registered = 2;
}  // namespace TavroLogin

// "waitBufferCleared", "waitVersion", "registered", else "unknown " + number.
std::string LoginStateToStr(uint8_t state);

class TTavro_UsbDevice : public TTavro_BaseDevice {
 public:
  static constexpr int32_t ReconnectTimeoutMsDefault = 7000;

  TTavro_UsbDevice(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent, bool resetEventWhenEmpty,
                   const TTavro_UsbInfo& info);
  // A closed device for a counter the enumeration found.
  static std::unique_ptr<TTavro_UsbDevice> CreateFromDevice(int32_t logId, int32_t sourceId,
                                                            TTavro_Event* receiveEvent,
                                                            bool resetEventWhenEmpty,
                                                            const TTavro_UsbDevice& enumerated);
  ~TTavro_UsbDevice() override;

  // ---- overrides of the base device ----
  std::string ToString() const override;
  int32_t GetSerialNumberValue() override;
  bool CheckDeviceClosed() override;
  int32_t GetPendingCmdsCount() override;
  void SetReadTimeoutMs(uint32_t ms) override;
  int32_t GetDelayNextCmdMs() override;
  void SetDelayNextCmdMs(int32_t ms) override;
  void DeleteCommands() override;
  void SetDeviceBufferAmount(uint32_t amount) override;
  void ClearError() override;
  bool ClosePort() override;
  bool OpenPort(std::string& errorText) override;
  std::string DeviceRead(uint8_t count) override;
  bool DeviceWrite(const std::string& data) override;
  std::string ToolsRead(uint8_t count) override;
  std::string PeekData(uint32_t count) override;
  bool PeekChar(uint8_t& ch) override;
  bool IsSameDevice(const TTavro_BaseDevice* other) const override;
  Tavro_Result SimulateDataLoss() override;

  // ---- for the service threads (any thread) ----
  void SetLoginState(uint8_t state);
  uint8_t GetLoginState() const { return FLoginState.load(); }
  void SetDataLoss(bool on);
  void SetDeviceResetted();
  void SetReconnectFailed(bool deviceRestarted, bool bufferCleared);
  void SetResetCmdSet();
  void SetBufferOverflow();
  void SetTooManyUsers();
  void SetMultiUSB();
  void SetResumeAddress(uint32_t address) { SetRepeatAddr(address); }
  void SetStopSent(bool on) { FStopSent.store(on); }
  void ResetErrorDataTransferInterrupted();
  // Read timeouts of a wrapper: 0 x N + ReadTimeoutMs; writes 20 ms per byte.
  void SetUsbTimeouts(TTavro_LibUsbBase& wrapper) const;

  // ---- state and identity ----
  std::string GetPortName() const;
  // Port name, user ids and sharing flags, for the thread's log lines.
  std::string UserText() const;
  bool IsBootloader() const;
  bool IsPortClosed() const;
  bool HasSerialNumber() const { return !FSerialnumber.empty(); }
  // Owner of the CDC thread (nullptr without a thread).
  TTavro_UsbDevice* GetOwner() const;
  // The counter is on the bus now.
  bool IsDevicePresent();
  uint16_t GetVendorId() const { return FVendorId; }
  uint16_t GetProductId() const { return FProductId; }
  const std::string& GetSerialnumber() const { return FSerialnumber; }
  const std::string& GetProduct() const { return FProduct; }
  const std::string& GetManufacturer() const { return FManufacturer; }
  const std::string& GetFriendly() const { return FFriendly; }
  bool GetMultiUSB() const { return FMultiUSB.load(); }
  bool GetTooManyUsers() const { return FTooManyUsers.load(); }
  bool GetStopSent() const { return FStopSent.load(); }
  bool GetDataLoss() const { return FDataLoss.load(); }
  bool GetDeviceResetted() const { return FDeviceResetted.load(); }
  bool IsReconnected() const { return FisReconnected.load(); }
  // The source sets it from the measurement interval.
  void SetReconnectTimeoutMs(int32_t ms) { FReconnectTimeoutMs.store(ms); }
  // How long a close waits for the HID thread before it logs that the thread
  // is late (it then waits for its end all the same).
  static constexpr uint32_t HidThreadEndWaitMsDefault = 1000;
  void SetHidThreadEndWaitMs(uint32_t ms) { FHidThreadEndWaitMs.store(ms); }
  bool GetSlave() const { return FSlave.load(); }
  bool GetRecoverNeeded() const { return FRecoverNeeded.load(); }
  int32_t GetInterruptionCount() const { return FInterruptionCount.load(); }
  std::shared_ptr<IUsbCdcThread> GetCdcThread() const;

  // ---- connection ----
  bool SendStopCmd();
  void RecoverFromUSBError();
  bool CDCOpen(bool clearBuffer);
  bool CDCClose(bool sendStop);
  bool CDCWrite(const std::string& data);
  bool CDCCheckThreadEnd();
  void SetDeviceNotConnected();

  // ---- HID reports (the HID thread's callbacks; tool-mode reads use them too) ----
  // One piece of received data: length byte n and the report's data area.
  bool HIDReadReport(std::string& data);
  // One output report: report id 0 and the chunk.
  bool HIDWriteReport(const std::string& chunk);
  // Whether the last report read equals the one before (outside tool mode).
  bool GetDuplicated() const { return Duplicated.load(); }

 protected:
  // ---- the HID half (defined with the HID transport) ----
  bool HIDOpen();
  bool HIDClose();
  void HIDCloseThread();
  void HIDStartThread();
  bool HIDWrite(const std::string& data);        // tool mode
  std::string HIDToolRead(uint8_t count);        // tool mode
  bool HIDThreadWrite(const std::string& data);  // normal mode, through the HID thread
  bool HIDCheckDeviceClosed();
  int32_t HIDPendingCmdsCount();
  void HIDDeleteCommands();

  std::shared_ptr<TTavro_LibUsbDeviceHID> HidDevice;  // HID only; replaced under FHidLock

 private:
  // ---- HID report state (Tavro_UsbDeviceHID.cpp) ----
  bool HIDReadOneReport(int& count);
  bool HIDReadReportDump(int& count);
  bool HIDReadReportLocked(std::string& data);
  bool HIDWriteReportLocked(const std::string& chunk);
  std::shared_ptr<TTavro_LibUsbDeviceHID> GetHidDevice() const;
  std::shared_ptr<THIDThread> GetHidThread() const;

  mutable std::mutex FHidLock;  // guards the HidDevice and HidThread references only
  // Held across one report read or write, and while the wrapper is replaced:
  // the report state below has one user at a time.
  std::mutex FHidIoLock;
  std::string FReportBuffer;  // the last input report as read, byte 0 = report id 0
  int32_t InputReportLength = 129;
  int32_t OutputReportLength = 129;
  int32_t FPreviousCounter = -1;  // low 16 bits of the last read pointer; -1 = none
  std::string FPendingWrite;      // tool mode
  std::string FLastReportDump;
  std::atomic<bool> Duplicated{false};

  void SetCdcThread(std::shared_ptr<IUsbCdcThread> thread);
  std::string CdcRead(uint8_t count);
  std::string AlreadyInUseText() const;
  // The command that restarts the data transfer after a reopen; empty = none.
  std::string RestartCommand();
  // Closes the connection of either kind (the closing half of ClosePort).
  bool CloseConnection(bool sendStop);
  // Waits, 100 ms apart, for the CDC thread to end; ends it when it does not.
  void WaitCdcThreadEnd(int rounds);
  // How many 100 ms rounds a close waits: twice the read time-out in tenths
  // of a second, five times that for an ESP peer.
  int CloseWaitRounds() const;
  // A reconnection that never delivered: leave the thread, and end it when
  // no one else uses it.
  void LeaveFailedReconnection();
  void Pause(uint32_t ms) const;

  const uint16_t FVendorId;
  const uint16_t FProductId;
  const std::string FSerialnumber;
  const std::string FProduct;
  const std::string FManufacturer;
  const std::string FFriendly;

  mutable std::mutex FThreadLock;  // guards FCdcThread only
  std::shared_ptr<IUsbCdcThread> FCdcThread;

  std::atomic<uint8_t> FLoginState{TavroLogin::waitBufferCleared};
  std::atomic<bool> FBufferOverflow{false};
  std::atomic<bool> FTooManyUsers{false};
  std::atomic<int32_t> FInterruptionCount{0};
  std::atomic<double> FLastInterruptionTime{0.0};
  std::atomic<bool> FMultiUSB{false};
  std::atomic<bool> FStopSent{false};
  std::atomic<bool> FRecoverNeeded{false};
  std::atomic<bool> FSlave{false};
  std::atomic<bool> FDataLoss{false};
  std::atomic<bool> FDeviceResetted{false};
  std::atomic<bool> FNotConnectedReported{false};
  std::atomic<bool> FOpenErrorReported{false};
  std::atomic<bool> FClosedByRecover{false};
  std::atomic<bool> FRecoverIsRunning{false};
  std::atomic<bool> FisReconnected{false};
  std::atomic<int32_t> FReconnectTimeoutMs{ReconnectTimeoutMsDefault};
  std::atomic<uint32_t> FHidThreadEndWaitMs{HidThreadEndWaitMsDefault};
  std::atomic<uint64_t> FReconnectTick{0};
  std::atomic<bool> FClosing{false};
  std::atomic<bool> FIgnoreFirstVersionCommand{false};
  // Last: its callbacks use the fields above, so it ends before they go.
  std::shared_ptr<THIDThread> HidThread;
};

}  // namespace zrv
