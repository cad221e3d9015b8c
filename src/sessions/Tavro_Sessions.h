// Session of one of the maker's instruments whose data arrive through the
// source API: the base of the counter session and of the YDW session. At
// construction it creates one source and keeps its number (FMultiID);
// everything it does with the device goes through that number and the
// session's TTavro_SourceApi. It opens and closes the source, sends commands,
// switches the source's diagnostic logs, data recordings and local TCP
// server, reports to the main window's message list (OnMessage, always
// "from a thread"), keeps the nominal frequencies and Allan settings of its
// counter store in step with the settings file and the shared device
// information, and owns the session's clock-alarm definitions.
//
// The data header and the device time (Tavro_SessionsHeader.cpp) and the
// report reading and evaluation (Tavro_SessionsReports.cpp) complete this
// class in units of their own.
//
// Construction: a subclass constructor sets what must exist first (its log
// name, SetChannelPrefix), then calls TavroCreate, which creates the source
// before the store (CreateDatamanager). The destructor of every subclass
// calls BaseDestroy() first (see App_Sessions.h).
//
// Texts to and from the source API travel as std::string. What stays of the
// original 2048-byte exchange buffer is its bound: a text handed to the API
// (open string, folder) holds at most 1023 characters and is refused when
// longer; a text coming back is read up to its first NUL and at most 1023
// characters (StringToBuffer, BufferToString).
//
// Threads: most operations run on the main thread. CloseDevice also runs on
// the report thread (fatal report errors) and with it StopLocalTcpServer,
// AddInfo/AddError, the multi-sampler notice, SetChecked and OnNotify(nullptr);
// SendCommand also runs on the device-information worker. So:
// - OnMessage and OnNotify are set once at construction and must be safe on
//   any thread (the main window queues their work for the main thread); so
//   must the action given with SetAction.
// - FConnectionLock serialises OpenDevice and CloseDevice, so a close on the
//   report thread and one on the main thread run one after the other and
//   only the first does the work. FServerLock serialises the local server's
//   start and stop. FStateLock is a leaf lock over the texts and the header.
//   Lock order: FConnectionLock, FServerLock, then the source API's locks;
//   no session lock is held while calling OnNotify or the multi-sampler.
// - Scalars read by other threads are atomics.
// - GetReport and what it calls run on the report thread; they write the
//   settings ("Interval", "QMJDateTimeStart"), which lock themselves, and
//   the shared device information, changed only through UpdateDeviceInfo
//   under the list's lock. UpdateOptions runs on the main thread.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "data/ClockAlarm.h"
#include "data/Tavro_CounterStore.h"
#include "device/Tavro_Header.h"
#include "foundation/Tavro_DeviceInfo.h"
#include "foundation/Tavro_ReportStruct.h"
#include "sessions/App_Sessions.h"
#include "sessions/Tavro_SourceApi.h"

namespace zrv {

// Message codes the instrument session sends.
enum TTavroSessionMessage : int32_t {
  tmConnected = 71,             // "I - Connected, Disconnected"
  tmSendingCommand = 75,        // "I - Sending Command"
  tmSendFailed = 76,            // "E - Send Command Failed"
  tmSendFailedClosed = 77,      // "E - Send Command Failed, Connection Closed"
  tmLocalServerError = 81,      // "E - Local TCP Server Start/Stop Error"
  tmLocalServerStartStop = 82,  // "I - Start/Stop Local Server"
};

class TTavro_SessionItem : public TSessionItem {
 public:
  static constexpr std::size_t kExchangeBufferSize = 2048;
  static constexpr std::size_t kMaxExchangeText = kExchangeBufferSize / 2 - 1;  // 1023
  static constexpr int32_t kNoReportId = 65536;
  static constexpr int32_t kNoHeaderWord = 65536;
  static constexpr uint8_t kNoMode = 255;
  static constexpr int32_t kMaxDebugStream = 2;

  ~TTavro_SessionItem() override;

  // ---- Virtual operations added by the class, in slot order ----
  // True when the source took the command. A refusal of the source API gives
  // message 76 and leaves the device open; an exception gives message 77 and
  // closes the device.
  virtual bool SendCommand(const std::string& command);
  // The following six belong to the data-header and report handling
  // (Tavro_SessionsHeader.cpp). Sync items for the main thread (data reset,
  // channel count).
  virtual void NotifyDataReset(int32_t code);
  virtual void ChannelCountChanged(int32_t code, int32_t value);
  // Date-time of the last report; NaN while the device time has no date.
  virtual double GetQMJDateTime() { return FQMJDateTime.load(); }
  virtual double GetQMJDateTimeUTC() { return FQMJDateTimeUTC.load(); }
  // Mode and rate of a data-header word. Notify: info messages for changes
  // (none for the first header after an open). FromHeaderReport is for the
  // counter session's override.
  virtual void SetDataHeader(uint16_t word, bool notify, bool fromHeaderReport);
  // Mode queries of the last decoded header; false while there is none.
  virtual bool HasFrequency();
  virtual bool HasPhaseResidual();
  // Channels 1..24 (frequencies[n - 1]) inside one update bracket, then the
  // keys saved.
  virtual void SetNominalFrequencies(const TChannelValues& frequencies);
  // Keeps the frequencies of every session of one device alike through the
  // device information shared per serial number.
  virtual void UpdateNominalFrequencies();

  // ---- Overrides ----
  void SetChannelData(const TTavro_ChannelData& table) override;
  void AddError(int32_t code, int32_t param, const std::string& text) override;
  void AddInfo(int32_t code, int32_t param, const std::string& text) override;
  void AddWarning(int32_t code, int32_t param, const std::string& text) override;
  // The "Cmd " + text message when the command was sent.
  void SetCommand(const std::string& command, const std::string& text) override;
  std::string Debug(int32_t mode) override;
  void DebugFlags(bool report, bool lowLevel) override;
  // Output folder of the source's files; the source API's error text, empty
  // on success. The session logger's exception dumps follow the folder.
  std::string SetDebugPath(const std::string& path) override;
  // OnNotify(this) when open string, colour or friendly name changed.
  void SetOpenParams(const std::string& openString, int32_t connectionType, TColor color,
                     const std::string& friendlyName) override;
  std::string OpenDevice() override;
  void CloseDevice(bool stopServer) override;
  void ReadSettings(const std::string& prefix) override;
  void SaveSettings(const std::string& prefix) override;
  TTavro_SessionItem* AsTavro_SessionItem() override { return this; }
  // $20: the log time zone changed; the start time follows it.
  void UpdateOptions(int32_t flags) override;
  // Reads one report record and evaluates it; true for every kind but none.
  // Report thread. Exceptions of the evaluation pass to the caller.
  bool GetReport() override;

  // ---- Data header and device time ----
  bool IsAverageMode();
  bool HasPhaseDifference();
  // Device time 0 as date-time, from the device information, the start kept
  // over a reset or the clock (report thread).
  void SetQMJDateTimeStart();
  // The device time starts again (a new header): the start is determined
  // with the next data report and kept only while it fits the device time.
  void ResetQMJDateTime();
  // A new connection or a device clock set back to 0: the start of the next
  // data report comes from the clock, never from an earlier start.
  void ForgetQMJDateTimeStart(const std::string& why);
  void UpdateQMJDateTime();
  void QMJDateTimePlausibilityCheck();
  // The date-time in the log time format; "NaN" when not known.
  std::string QMJDateTimeToStr(double dateTime) const;
  double GetQMJDateTimeStart() const { return FQMJDateTimeStart.load(); }
  double GetQMJDateTimeStartUTC() const { return FQMJDateTimeStartUTC.load(); }
  int32_t GetLastHeaderWord() const { return FLastHeaderWord.load(); }
  int32_t GetLastReportId() const { return FLastReportId.load(); }
  int32_t GetRateIndex() const { return FRateIndex.load(); }
  uint8_t GetMode() const { return FMode.load(); }
  bool GetReferenceClockError() const { return FReferenceClockError.load(); }

  // ---- Reports (Tavro_SessionsReports.cpp) ----
  // One record from the source; takes its device time when it has one.
  void ReadReportStruct(TTavro_ReportStruct& report);
  // Evaluates a message or data record: header word, start time, device
  // time for the store, extraction.
  void BaseReportAuswerten(const TTavro_ReportStruct& report);
  // Message and reaction for an error record. Returns the message code in
  // the end: a write error or a server that went down (22) reopens the
  // device once, and a reopen that worked turns it into 21.
  int32_t ThreadEvent_GetReportError(int32_t messageCode, const TTavro_ReportStruct& report);
  // The same for a failure of either report road: lostOnWrite when the
  // connection broke on a write or the server went down.
  int32_t ReportError(int32_t messageCode, bool lostOnWrite, const std::string& text);
  // A connection the source re-established: data were lost on the way.
  void ReportReconnected(const std::string& text);
  // The reaction to an error record by its result code (messages, reopen,
  // close).
  void ReactToErrorRecord(const TTavro_ReportStruct& report);
  // The counter store's extraction of a data record.
  virtual void ExtractReport(const TTavro_ReportStruct& report);

  // Highest device time taken as plausible: the last millisecond of year
  // 9999 as Unix time (the closed library's devices count in Unix ms).
  static constexpr int64_t kMaxDeviceMs = 253402300799999;

  // ---- Source switches ----
  // 0 off, 1 error log only, 2 full log; a refusal is logged and not stored.
  void SetDebugStream(int32_t mode);
  void SetSaveBinaryData(bool on);
  void SetSaveReportData(bool on);
  void SetDecimalSeparator(char ch);

  // ---- The source's local TCP server ----
  // False (nothing changed) when a port change is asked while it runs.
  bool SetLocalTcpServer(bool run, uint16_t port);
  void StartLocalTcpServer();
  void StopLocalTcpServer();

  // ---- Nominal frequencies and Allan settings (in the counter store) ----
  double GetNominalFrequency(int32_t channel);
  void SetNominalFrequency(int32_t channel, double value);
  int32_t GetAllanDecay();
  void SetAllanDecay(int32_t decay);
  TChannelValues GetAllanScaleFactors();
  void SetAllanScaleFactors(const TChannelValues& factors);

  // Nestable; brackets the settings and the store. An EndUpdate without a
  // BeginUpdate does nothing.
  void BeginUpdate();
  void EndUpdate();

  // ---- Exchange with the source API ----
  // buffer := text when it holds at most kMaxExchangeText characters (true);
  // otherwise false and buffer is left empty.
  static bool StringToBuffer(const std::string& text, std::string& buffer);
  // The text up to its first NUL, at most kMaxExchangeText characters.
  static std::string BufferToString(const std::string& buffer);

  // ---- Readers ----
  // The store as counter store; null while the store is none.
  std::shared_ptr<ITavro_CounterStore> GetTavroDataManagement();
  std::shared_ptr<TClockAlarmDefs> GetClockAlarmDefs() const { return FClockAlarmDefs; }
  // Returns the flag and clears it.
  bool TakeTransferInterrupted() { return FTransferInterrupted.exchange(false); }
  int32_t GetMultiID() const { return FMultiID; }
  std::string GetChannelPrefix() const;
  int32_t GetDebugStream() const { return FDebugStream.load(); }
  bool GetSaveBinaryData() const { return FSaveBinaryData.load(); }
  bool GetSaveReportData() const { return FSaveReportData.load(); }
  bool GetRunLocalTcpServer() const { return FRunLocalTcpServer.load(); }
  uint16_t GetLocalTcpServerPort() const { return FLocalTcpServerPort.load(); }
  uint16_t GetTCPDataPort() const { return FTCPDataPort.load(); }
  int32_t GetUpdateCounter() const { return FUpdateCounter.load(); }
  int64_t GetDeviceMs() const { return FDeviceMs.load(); }
  // The source's answer: -1 before any version report and without a device.
  int32_t GetFirmwareVersion() const;
  double GetQMJDateTimeStartIni() const { return FQMJDateTimeStartIni.load(); }
  bool GetQMJDateTimeCheckNeeded() const { return FQMJDateTimeCheckNeeded.load(); }
  std::string GetSecondsText() const;

 protected:
  TTavro_SessionItem() = default;

  // Constructor of the class: called by the subclasses from their own
  // constructors. api: the source API to use; null takes the real one.
  void TavroCreate(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                   TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage,
                   std::shared_ptr<TTavro_SourceApi> api = nullptr);
  // Constructor of a subclass's copy of main (BaseCreateCopy): shares main's
  // source number, source API, message handler, channel prefix and alarm
  // definitions. The copy gets no OnNotify and never opens or closes.
  void TavroCreateCopy(TTavro_SessionItem& main);
  // Prefix of the channel names ("Tavro_" when none is set before TavroCreate).
  void SetChannelPrefix(const std::string& prefix);
  // For a subclass's own OpenDevice: the lock that serialises open and close
  // (never held while calling SendCommand, which may close).
  std::mutex& ConnectionLock() { return FConnectionLock; }
  void CallOnNotify(TSessionItem* sender) {
    if (FOnNotify) FOnNotify(sender);
  }
  void SetSecondsText(const std::string& text);

  void ReadNominalFrequencies();
  void SaveNominalFrequencies();
  // The interval of the last decoded data header; 0 when there is none.
  int32_t HeaderIntervalMs() const;

  TTavro_SourceApi& Api() const { return *FApi; }
  // The header's mode, or kNoMode while no valid mode was decoded.
  uint8_t HeaderMode() const;
  // The device ms rounded down to the interval above firmware 110.
  int64_t RoundedDeviceMs(int64_t deviceMs) const;

  // Fields of the data header and report handling.
  std::atomic<bool> FTransferInterrupted{false};
  std::atomic<int64_t> FDeviceMs{-1};
  // When the report being evaluated was read from its device (UTC ms, NaN
  // unknown); report thread only. The start of the device time is derived
  // from it, so that the report thread's latency never moves the start.
  double FReportArrivalUtcMs = NAN;
  std::atomic<int32_t> FFirmwareVersion{0};
  std::atomic<bool> FReferenceClockError{false};
  std::atomic<double> FQMJDateTime{NAN};
  std::atomic<double> FQMJDateTimeStart{NAN};
  std::atomic<double> FQMJDateTimeUTC{NAN};
  std::atomic<double> FQMJDateTimeStartUTC{NAN};
  std::atomic<double> FPrevQMJDateTimeStartUTC{NAN};
  std::atomic<bool> FQMJDateTimeCheckNeeded{false};
  std::atomic<double> FQMJDateTimeStartIni{NAN};
  std::atomic<int32_t> FLastReportId{kNoReportId};
  std::atomic<int32_t> FLastHeaderWord{kNoHeaderWord};
  std::optional<TTavroHeader> FHeader;  // under FStateLock
  std::atomic<int32_t> FRateIndex{-1};
  std::atomic<uint8_t> FMode{kNoMode};
  std::atomic<uint16_t> FTCPDataPort{0};  // data-server port of a network device
  mutable std::mutex FStateLock;  // leaf lock: FHeader, FSecondsText, FChannelPrefix, the cached store

 private:
  // Start and stop with FServerLock held.
  void StartLocalTcpServerLocked();
  void StopLocalTcpServerLocked();
  // The outcome of the server's start or stop for the store's feed.
  void SetStoreLocalServer(bool running);
  // Reads an integer key; a value that does not convert or lies outside
  // min..max gives def, which is written back.
  int32_t ReadIntegerKey(const std::string& name, int32_t def, int32_t min, int32_t max);
  void ReadAllanSettings();
  void ReadAlarmDefinitions(const std::string& prefix);
  void ReadDebugStream();
  // Brings a stored "Debug_Log" level outside 0..2 into that range before
  // the base reads it.
  void ClampDebugLogKey(const std::string& prefix);
  std::string AllanScaleFactorsText();

  std::atomic<int32_t> FDebugStream{0};
  std::atomic<bool> FSaveBinaryData{false};
  std::atomic<bool> FSaveReportData{false};
  std::string FChannelPrefix;  // under FStateLock
  std::shared_ptr<TClockAlarmDefs> FClockAlarmDefs;
  int32_t FMultiID = -1;
  std::shared_ptr<ITavro_CounterStore> FTavroDataManagement;  // under FStateLock
  std::atomic<bool> FRunLocalTcpServer{false};
  std::atomic<uint16_t> FLocalTcpServerPort{0};
  TSessionMessageEvent FOnMessage;
  std::string FSecondsText;  // under FStateLock
  std::atomic<int32_t> FUpdateCounter{0};
  TSessionNotifyEvent FOnNotify;
  std::shared_ptr<TTavro_SourceApi> FApi;
  std::mutex FConnectionLock;
  std::mutex FServerLock;
};

}  // namespace zrv
