// The abstract device: one object per open connection, whatever the
// transport. A source and its report device talk to it; every transport
// (serial, USB, network module, simulator, file replay, closed library)
// derives from it and supplies CheckDeviceClosed, ClosePort, OpenPort and
// DeviceWrite plus a thread or callback that appends received bytes to the
// receive buffer (tools answers to the tools buffer).
//
// Threads: the transport's thread writes command pacing, resumption address,
// reset flag, error state, header word and statistics; the report thread
// writes the identity learnt from reports; the main thread and the dialogs
// read everything. So every scalar field is atomic and every text or record
// sits behind FFieldsLock, and texts are handed out by value. FFieldsLock is
// a leaf lock: it is never held while calling a virtual operation, the ring
// buffers, the device-info list or another object.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "device/Tavro_BaseDeviceTypes.h"
#include "foundation/CircularBuffer.h"
#include "foundation/Format.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_DeviceInfo.h"

namespace zrv {

class TTavro_ReportDevice;

// The process-wide list of device information, shared by every device,
// session and dialog; it lives as long as the process.
TTavro_DeviceInfoList& TavroDeviceInfoList();

// Error state as one consistent snapshot.
struct TTavro_DeviceError {
  Tavro_Result Code = Tavro_No_Err;
  uint32_t SystemLastError = 0;
  std::string Text;
};

class TTavro_BaseDevice {
 public:
  static constexpr uint32_t ReceiveBufferSize = 1048576;        // 1 MiB
  static constexpr uint32_t RemoteReceiveBufferSize = 2097152;  // 2 MiB, network modules
  static constexpr uint32_t ToolsBufferSize = 4096;
  static constexpr uint32_t DefaultReadTimeoutMs = 200;
  static constexpr uint8_t NoUserID = 255;

  // Read and write routes of the USB device (it points DeviceRead and
  // DeviceWrite through them, depending on its mode).
  using TReadHandler = std::function<std::string(uint8_t count)>;
  using TWriteHandler = std::function<bool(const std::string& data)>;
  // The command gate of the owning source: checks a command and queues it
  // with the others; a refusal replaces cmd by its reason.
  using TCommandGate = std::function<Tavro_Result(std::string& cmd)>;

  // ReceiveEvent may be null: the device then creates its own
  // ("BaseReceiveEvent") and owns it. A shared event must outlive the device.
  // A descendant that runs a thread filling the buffers stops and joins it in
  // its own destructor: the buffers die with the base.
  TTavro_BaseDevice(TTavro_ConnectionType connectionType, int32_t logId, int32_t sourceId,
                    TTavro_Event* receiveEvent, bool resetEventWhenEmpty);
  virtual ~TTavro_BaseDevice();
  TTavro_BaseDevice(const TTavro_BaseDevice&) = delete;
  TTavro_BaseDevice& operator=(const TTavro_BaseDevice&) = delete;

  // Text form used in log lines; transports give their connection type and path.
  virtual std::string ToString() const;

  // ---- Virtual operations, in the order of the original design ----
  virtual std::string GetHost() const;
  virtual std::string GetIP() const;
  virtual void SetDeviceStartState(uint8_t state);
  virtual void SetReceivedSec(int32_t sec);
  virtual void SetReferenceClockError(bool on);
  virtual int32_t GetSerialNumberValue();
  virtual void SetLowLevelLog(bool on);
  // Checks the transport's health; on a dead link sets the error state and
  // closes the port. True when the device is closed or failed.
  virtual bool CheckDeviceClosed() = 0;
  virtual int32_t GetPendingCmdsCount();
  // Taken only while the port is closed.
  virtual void SetBlockingIO(bool on);
  virtual void SetReadTimeoutMs(uint32_t ms);
  // Milliseconds the next command must still wait; 0 = send now.
  virtual int32_t GetDelayNextCmdMs();
  virtual void SetDelayNextCmdMs(int32_t ms);
  virtual void DeleteCommands();
  virtual void ResetDevice();
  virtual void SetDeviceBufferAmount(uint32_t amount);
  virtual void ClearError();
  virtual bool ClosePort() = 0;
  virtual bool OpenPort(std::string& errorText) = 0;
  // Exactly count bytes from the receive buffer, or none. In blocking mode an
  // empty buffer makes it check the link, wait once on the receive event
  // (ReadTimeoutMs at most) and try once more.
  virtual std::string DeviceRead(uint8_t count);
  virtual bool DeviceWrite(const std::string& data) = 0;
  // Exactly count bytes from the tools buffer, or none; never waits.
  virtual std::string ToolsRead(uint8_t count);
  virtual bool ConfirmPeekedData(uint32_t count);
  // When the bytes last taken out of the receive buffer were read from the
  // device (UTC ms; NaN unknown): the arrival stamp of the report they made.
  double ReadArrivalUtcMs() const;
  // Exactly count bytes of the receive buffer without removing them, or none
  // (blocking as DeviceRead).
  virtual std::string PeekData(uint32_t count);
  virtual bool PeekChar(uint8_t& ch);
  virtual bool IsSameDevice(const TTavro_BaseDevice* other) const;
  // Tavro_DLL_internalError: not supported.
  virtual Tavro_Result SimulateDataLoss();

  // ---- Reading ----
  // The tools read of the source; never overridden, never waits.
  std::string ReadToolsBuffer(uint8_t count);
  // Everything waiting in the tools buffer.
  std::string GetToolsData();
  uint32_t GetReceiveBufferAmount() const;
  // Takes and resets the receive buffer's cleared mark.
  bool GetBufferCleared();
  // Port open, or unread bytes left in the receive buffer.
  bool IsConnected() const;
  // One bounded wait on the receive event; true when it was signaled.
  bool WaitReceiveEvent();
  // Waits at least ms milliseconds of the monotonic clock.
  void WaitSleep(uint32_t ms);

  // ---- Command pacing ----
  void SetCmdResponse(TTavro_CommandKind kind);
  TTavro_CommandKind GetCmdResponse() const { return FCmdResponse.load(); }
  void SetLastCommand(const std::string& cmd);
  std::string GetLastCommand() const;
  uint64_t GetLastCommandTick() const { return FLastCommandTick.load(); }
  // NVS id of the last command when it was a read-NVS command, else 255.
  uint8_t GetLastNVSId() const { return FLastNVSId.load(); }
  static std::string CommandToLogText(const std::string& cmd);
  // A setting the device answers with a 0x7020 header report.
  static bool Is7020Cmd(const std::string& cmd);
  static bool IsChannelCmd(const std::string& cmd);
  static bool IsReadNVSCmd(const std::string& cmd);
  // Whether the header word of a measurement confirms the setting command
  // awaited (kind, first byte cmd; oldHeader 0xFFFF while unknown): the log
  // text's tail (", interval ok: ..."), empty while the command still waits.
  static std::string CommandConfirmation(TTavro_CommandKind kind, uint8_t cmd, uint16_t oldHeader,
                                         uint16_t header);

  // ---- Identity and version ----
  void SetFirmwareVersionNumber(int32_t number);
  int32_t GetFirmwareVersionNumber() const { return FFirmwareVersionNumber.load(); }
  void SetESPFirmwareVersion(int32_t major, int32_t minor);
  void GetESPFirmwareVersion(int32_t& major, int32_t& minor) const;
  // Frame layout of ESP counters: 255 = not known yet; non-zero = new format.
  uint8_t GetNewFormat() const { return FNewFormat.load(); }
  void SetNewFormat(uint8_t value) { FNewFormat.store(value); }
  bool IsNewFormat() const { return FNewFormat.load() != 0; }
  void SetFFPGAVersion(const std::string& text);
  std::string GetFPGAVersion() const;
  uint8_t GetFPGAType() const { return FFPGAType.load(); }
  void SetHardFeature(uint16_t word);
  uint16_t GetHardFeature() const { return FHardFeature.load(); }
  void SetHardFeature32(uint32_t word);
  uint32_t GetHardFeature32() const { return FHardFeature32.load(); }
  void SetIsGPL();
  bool GetIsGPL() const { return FIsGPL.load(); }
  void SetSerialNumberValue(int32_t value);
  void SetCFUserID(uint8_t id);
  uint8_t GetCFUserID() const { return FCFUserID.load(); }
  // 1..4; anything else stores 255 (none).
  void SetUserID(uint8_t id);
  uint8_t GetUserID() const { return FUserID.load(); }
  // Only file replay devices change their peer type this way.
  void SetPeerType(TTavro_PeerType peerType);
  // Transports store the peer type they learnt from the device.
  void AssignPeerType(TTavro_PeerType peerType) { FPeerType.store(peerType); }
  TTavro_PeerType GetPeerType() const { return FPeerType.load(); }
  void SetQMJReportHeader(uint16_t word);
  uint16_t GetQMJReportHeader() const { return FQMJReportHeader.load(); }
  // Cold or warm start from the first 0x7016 time stamp in raw data.
  void CheckTimeStampBytes(std::string_view data);
  uint8_t GetDeviceStartState() const { return FStartState.load(); }
  // Answer to the connected-users request (16 bytes).
  void SetUserConnected(const std::string& data);
  std::string GetUserConnectedText() const;
  // Text of a report's 16-byte user table, marking this connection "(me)".
  std::string UsersToText(const std::string& data, const std::string& ownAddress) const;
  // Brings this device's entry of the process-wide device-info list up to
  // date (creating it) and answers a copy; none while the serial number is
  // not known.
  std::optional<TTavro_DeviceInfo> GetDeviceInfo();
  void SetContextTool(bool on);
  bool GetContextTool() const { return FContextTool.load(); }
  void SetDemoData(bool on);
  bool GetDemoData() const { return FDemoData.load(); }
  // DevicePath from its first "COM" on; empty without one.
  std::string GetComPortName() const;

  // ---- Errors ----
  // Code, result and text change together: readers on other threads see the
  // old error or the new one, never a mix.
  void SetSystemErrorText(uint32_t code, const std::string& text, const std::string& detail,
                          Tavro_Result as = Tavro_System_Err);
  // The detail is the operating system's message for code.
  void SetSystemError(uint32_t code, const std::string& text);
  void SetError(Tavro_Result code, const std::string& text);
  void SetErrorCode(Tavro_Result code);
  Tavro_Result GetErrorCode() const { return FErrorCode.load(); }
  std::string GetErrorText() const;
  uint32_t GetSystemLastError() const { return FSystemLastError.load(); }
  TTavro_DeviceError GetError() const;

  // ---- Statistics ----
  void AddReceivedBytes(int64_t count);
  void AddReSync();
  void AddTransmitBufferOverflow();
  uint32_t GetDeviceBufferAmount() const;
  // The first device time seen, kept once.
  void UpdateRunningSince(int64_t ms);
  TTavro_Statistics GetStatistics() const;
  void ResetStatistics();
  // Running since now, the counts kept (a link whose data have not begun yet).
  void RestartRunningSince();
  void IncReceivedFrames() { FReceivedFrames.fetch_add(1); }
  int32_t GetReceivedFrames() const { return FReceivedFrames.load(); }
  void SetReceivedFrames(int32_t count) { FReceivedFrames.store(count); }

  // ---- Recording of received bytes ----
  // Live transports only (serial, USB, network, CAN); appends to FileName.
  bool SaveBinaryData(const std::string& fileName);
  bool StopSaveBinaryData();
  void WriteBinaryData(const void* data, size_t len);
  void WriteBinaryData(std::string_view data) { WriteBinaryData(data.data(), data.size()); }
  bool GetSaveRawData() const { return FSaveRawData.load(); }

  // ---- Device memory: flash block, FHR settings, calibration values ----
  // (defined with the report device, which drives them)
  void SetCalibFactorFloatToInt(int32_t factor);
  bool SetCalibrationDataString(const std::string& text);
  void SetCalibrationData(const TChannelValues& values);
  bool ReadFHRData(TTavro_ReportDevice* reportDevice);
  std::string Check7902Report(const std::string& data);
  // Writes the four slices through the command gate when one is set (else
  // straight to the device); false when a slice was refused or failed.
  bool SetFHRData(const TFHRSettings& settings);
  bool SetFHRDataString(const std::string& text);
  void SetCommandGate(TCommandGate gate);
  void ReadFlash();

  // ---- Plain fields ----
  int32_t GetLogId() const { return FLogId; }
  int32_t GetSourceId() const { return FSourceId.load(); }
  void SetSourceId(int32_t id) { FSourceId.store(id); }
  uint8_t GetConnectionType() const { return FConnectionType.load(); }
  bool IsSerial() const { return GetConnectionType() == Tavro_Serial; }
  bool IsUSB() const { return GetConnectionType() == Tavro_HID || GetConnectionType() == Tavro_CDC; }
  bool IsRemote() const { return GetConnectionType() == Tavro_Remote; }
  bool IsCAN() const { return GetConnectionType() == Tavro_CAN_Redir; }
  std::string GetDevicePath() const;
  void SetDevicePath(const std::string& path);
  int32_t GetCalibFactor() const { return FCalibFactor.load(); }
  bool GetReferenceClockError() const { return FReferenceClockError.load(); }
  bool GetOpt7019() const { return FOpt7019.load(); }
  void SetOpt7019(bool on) { FOpt7019.store(on); }
  bool GetLowLevelLog() const { return FLowLevelLog.load(); }
  int32_t GetReceivedSec() const { return FReceivedSec.load(); }
  bool GetFlashRead() const { return FFlashRead.load(); }
  void SetFlashRead(bool on) { FFlashRead.store(on); }
  int32_t GetChannelCount() const { return FChannelCount.load(); }
  void SetChannelCount(int32_t count) { FChannelCount.store(count); }
  uint32_t GetRepeatAddr() const { return FRepeatAddr.load(); }
  void SetRepeatAddr(uint32_t addr) { FRepeatAddr.store(addr); }
  bool GetResetCmdSent() const { return FResetCmdSent.load(); }
  void SetResetCmdSent(bool on) { FResetCmdSent.store(on); }
  bool GetPortOpened() const { return FPortOpened.load(); }
  void SetPortOpened(bool on) { FPortOpened.store(on); }
  bool GetForcedClose() const { return FForcedClose.load(); }
  void SetForcedClose(bool on) { FForcedClose.store(on); }
  bool GetBlockingIO() const { return FBlockingIO.load(); }
  bool GetDirectCommands() const { return FDirectCommands.load(); }
  void SetDirectCommands(bool on) { FDirectCommands.store(on); }
  uint32_t GetReadTimeoutMs() const { return FReadTimeoutMs.load(); }
  int32_t GetFHRSlice() const { return FFHRSlice.load(); }
  int32_t GetFlashReadState() const { return FFlashReadState.load(); }
  std::string GetToolsText() const;
  TFHRSettings GetFHRSettings() const;
  TFormatSettings GetFormatSettings() const;
  void SetFormatSettings(const TFormatSettings& fs);
  TTavro_Event* GetReceiveEvent() const { return FReceiveEvent; }
  bool GetOwnsReceiveEvent() const { return FOwnedEvent != nullptr; }
  TCircularBuffer& ReceiveBuffer() { return *FReceiveBuffer; }
  const TCircularBuffer& ReceiveBuffer() const { return *FReceiveBuffer; }
  TCircularBuffer& ToolsBuffer() { return *FToolsBuffer; }
  void SetReadHandler(TReadHandler handler);
  void SetWriteHandler(TWriteHandler handler);
  TReadHandler GetReadHandler() const;
  TWriteHandler GetWriteHandler() const;

 protected:
  // Scalar state that descendants may store directly (each field as a whole).
  const int32_t FLogId;
  std::atomic<int32_t> FSourceId;
  std::atomic<uint8_t> FConnectionType;
  std::atomic<int32_t> FCalibFactor{0};
  std::atomic<TTavro_CommandKind> FCmdResponse{};
  std::atomic<uint16_t> FQMJReportHeader{0xFFFF};
  std::atomic<uint64_t> FLastCommandTick{0};
  std::atomic<uint8_t> FLastNVSId{255};
  std::atomic<bool> FContextTool{false};
  std::atomic<uint8_t> FStartState{0};
  std::atomic<bool> FReferenceClockError{false};
  std::atomic<uint8_t> FUserID{NoUserID};
  std::atomic<int32_t> FFirmwareVersionNumber{0};
  std::atomic<uint8_t> FNewFormat{255};
  std::atomic<uint16_t> FHardFeature{0};
  std::atomic<uint32_t> FHardFeature32{0};
  std::atomic<bool> FOpt7019{false};
  std::atomic<bool> FIsGPL{false};
  std::atomic<bool> FDemoData{false};
  std::atomic<bool> FLowLevelLog{false};
  std::atomic<TTavro_ReportDevice*> FFHRReportDevice{nullptr};
  std::atomic<int32_t> FFHRReadCount{0};
  std::atomic<int32_t> FFHRSlice{-1};
  std::atomic<uint8_t> FFlashBlockLength{0};
  std::atomic<int32_t> FFlashReadState{0};
  std::atomic<uint64_t> FFlashReadStart{0};
  std::atomic<uint8_t> FFPGAType{0};
  std::atomic<int32_t> FReceivedSec{0};
  std::atomic<bool> FFlashRead{false};
  std::atomic<bool> FSaveRawData{false};
  std::atomic<uint8_t> FCFUserID{NoUserID};
  std::atomic<int32_t> FChannelCount{0};
  std::atomic<uint32_t> FRepeatAddr{0};
  std::atomic<TTavro_PeerType> FPeerType{TTavro_PeerType::Unknown};
  std::atomic<int32_t> FReceivedFrames{0};
  std::atomic<bool> FResetCmdSent{false};
  std::atomic<int32_t> FSerialNumberValue{-1};
  std::atomic<Tavro_Result> FErrorCode{Tavro_No_Err};
  std::atomic<uint32_t> FSystemLastError{0};
  std::atomic<bool> FPortOpened{false};
  std::atomic<bool> FForcedClose{false};
  std::atomic<bool> FBlockingIO{false};
  std::atomic<bool> FDirectCommands{false};
  std::atomic<uint32_t> FReadTimeoutMs{DefaultReadTimeoutMs};

  // Texts and records below; reach them through the accessors.
  void SetToolsText(const std::string& text);
  void SetFHRSettings(const TFHRSettings& settings);

 private:
  // Runs one buffer operation (true = delivered) with the blocking-read pattern.
  template <typename Op>
  bool ReadWithWait(Op op);

  mutable std::mutex FFieldsLock;  // leaf lock for everything below
  int32_t FDelayNextCmdMs = 0;
  int64_t FDelayStartMs = 0;  // monotonic
  std::string FLastCommand;
  int32_t FESPFirmwareMajor = -1;
  int32_t FESPFirmwareMinor = -1;
  std::string FUserConnectedText;
  TFHRSettings FFHRSettings;
  TFormatSettings FFormatSettings;
  std::string FFPGAVersion;
  std::string FDevicePath;
  std::string FErrorText;
  std::string FToolsText;
  TTavro_Statistics FStatistics;
  TReadHandler FReadHandler;
  TWriteHandler FWriteHandler;
  TCommandGate FCommandGate;

  // Receive event and buffers: fixed for the device's life.
  std::unique_ptr<TTavro_Event> FOwnedEvent;
  TTavro_Event* const FReceiveEvent;
  const bool FResetEventWhenEmpty;
  std::unique_ptr<TCircularBuffer> FReceiveBuffer;
  std::unique_ptr<TCircularBuffer> FToolsBuffer;

  // Recording file, written by the transport thread, opened and closed by the source.
  mutable std::mutex FFileLock;
  int FBinaryDataFile = -1;
};

}  // namespace zrv
