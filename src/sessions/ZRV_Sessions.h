// Session of one of the maker's counters (session type 0). On top of the
// instrument session it keeps two stores: the QMJ store for the frequency and
// phase channels and the VKP store for the time-interval channels, the tables
// of the VKP channels, the device commands with the special handling of the
// raw-data modes, the demo settings of the built-in simulator, and the
// opening and closing of a counter (user id on a shared device, data port of
// a network module, start-up commands, ClearBuffer waits), and
// (ZRV_SessionsVKP.cpp) the settings of the VKP virtual channels, the
// conversion of old linear combinations and the VKP calibration.
//
// A counter session may have a copy (CopyVKPPart) that shows the VKP part of
// the same counter in windows of its own. The copy shares the main session's
// source number and both stores and never opens, closes or frees anything.
// Stores are held by shared pointers, so the two may be destroyed in either
// order: the one that goes first unlinks itself from its partner under the
// partner lock that both share, and the main session clears the notice
// handlers of the stores, which point back at it.
//
// Texts to and from the source API go through bounded buffers (the tools
// buffer of 1024 bytes): a command, open string or address above 1023 bytes
// is refused before it reaches the API.
//
// Threads: commands, channel tables and settings on the main thread;
// OpenDevice and CloseDevice also on the report thread (reopen after a
// report error), SendCommand also on the report thread and the
// device-information worker; the store notices on the thread that caused
// them (usually the report thread). Scalars shared between threads are
// atomics; texts and the VKP tables sit behind FCounterLock (a leaf lock);
// the partner link behind the shared partner lock (taken before FCounterLock,
// never held while calling the API or a handler of the main window).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "data/QMJ_DataManagement.h"
#include "data/VKP_DataManagement.h"
#include "foundation/Tavro_DeviceInfo.h"
#include "sessions/Tavro_Sessions.h"
#include "sessions/ZRV_LRTData.h"

namespace zrv {

class TTavroSessionItem : public TTavro_SessionItem {
 public:
  static constexpr std::size_t kToolsBufferSize = 1024;
  static constexpr std::size_t kMaxToolsText = kToolsBufferSize - 1;
  static constexpr uint8_t kNoUserID = 255;
  static constexpr uint8_t kNoScrambler = 255;
  // Measurement intervals of the rate indices 0..13, in ms.
  static constexpr int32_t kIntervalMs[14] = {1,   2,   5,    10,   20,   50,    100,
                                              200, 500, 1000, 2000, 5000, 10000, 20000};
  static constexpr uint8_t kVersionRequest = 0x01;
  static constexpr uint8_t kVersionClearBuffer = 0x81;

  // Tag of the copy constructor (use CopyVKPPart).
  struct TCopyTag {};

  // The session of a new counter source. api: null takes the real source API.
  TTavroSessionItem(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                    TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage,
                    std::shared_ptr<TTavro_SourceApi> api = nullptr);
  // The copy of main that shows its VKP part.
  TTavroSessionItem(TCopyTag, TTavroSessionItem& main);
  static std::shared_ptr<TTavroSessionItem> CopyVKPPart(TTavroSessionItem& main);
  ~TTavroSessionItem() override;

  // ---- Overrides ----
  std::shared_ptr<TDataManagement> CreateDatamanager() override;
  // The VKP store in a copy, the QMJ store otherwise.
  std::shared_ptr<TDataManagement> GetDataManagement() const override;
  // The factor of both stores; no setting is written.
  void SetScaleFactor(int32_t kind, int32_t value) override;
  void SetLogId(int32_t logId) override;
  // Read from the device on first need and pushed to the copy.
  uint32_t GetSerialNumber() override;
  void SetCommand(const std::string& command, const std::string& caption) override;
  std::string OpenDevice() override;
  void CloseDevice(bool stopServer) override;
  bool SendCommand(const std::string& command) override;
  void NotifyDataReset(int32_t code) override;
  void ChannelCountChanged(int32_t code, int32_t value) override;
  // In a copy with a partner, the main session's values.
  double GetQMJDateTime() override;
  double GetQMJDateTimeUTC() override;
  bool IsQMJ2() const override { return FQMJ2.load(); }
  TTavroSessionItem* AsTavroSessionItem() override { return this; }
  // After the base: demo mode and rate, raw modes with the session's own
  // interval, PPI and scrambler, a pending phase-difference reset, and the
  // header for the QMJ store (ZRV_SessionsHeader.cpp).
  void SetDataHeader(uint16_t word, bool notify, bool fromHeaderReport) override;

  // ---- New virtual operations ----
  virtual void SetDeviceStartState(uint8_t state) { FDeviceStartState.store(state); }
  // Opens the device when DeviceText (a hot-plug notice) names its device.
  virtual void CheckUsbAttached(const std::string& deviceText);
  virtual bool HasMultipleVKPChannels() const;
  // Event reports of the device (ZRV_SessionsEvents.cpp), on the report
  // thread: text is the report line (four hex digits of the id, then the
  // values).
  virtual void ThreadEvent_Report(uint16_t reportId, const std::string& text);
  // The report line of a record of one of the event ids, handed to
  // ThreadEvent_Report; other ids are ignored.
  virtual void ReportStructToText(const TTavro_ReportStruct& report);

  // ---- Stores and state ----
  bool HasQMJ() const;
  bool HasVKP() const;
  // The session that shows the VKP part: itself when a copy or VKP only, else
  // its copy (null when there is none). Only valid while the partner lives.
  TTavroSessionItem* GetVKPSession() const;
  bool IsRawMode() const;
  bool IsRawAvgMode() const { return FMode.load() == 7; }
  bool CanChangeDuringMeasurement() const;
  int32_t GetCalibFactor();
  uint8_t GetDeviceUserID();
  uint16_t GetHardFeature();
  void SetClearBuffer(bool value);
  void SetServerIPforPeer(const std::string& ip);

  // ---- VKP channel tables ----
  void SetVKPChannelData(const TTavro_ChannelData& table);
  void SetVKPVirtualChannelData(const TTavro_ChannelData& table);
  void SetVKPVirtualDescription(const std::string& text);
  int32_t GetVKPVirtualChannelCount() const;
  TFactorRow GetVKPVirtualChannelFactors(int32_t channel) const;
  void SetVKPVirtualChannelFactors(int32_t channel, const TFactorRow& factors);

  // ---- Signal names of the digital-input cards (ZRV_SessionsLRT.cpp) ----
  static constexpr int32_t kLRTCardMax = 8;
  static constexpr int32_t kLRTSignals = 32;
  using TLRTSignalNames = std::array<std::string, kLRTSignals>;  // [b - 1] = signal b
  // "LRT" + card + "_Bit" + (signal - 1).
  static std::string DefaultLRTSignalName(int32_t card, int32_t signal);
  using TLRTSignalNameTable = std::array<TLRTSignalNames, kLRTCardMax>;  // [card - 1]
  static TLRTSignalNameTable DefaultLRTSignalNameTable();
  // The 32 names of card 1..8; the default names outside.
  TLRTSignalNames GetLRTSignalNames(int32_t card) const;
  // Card 1..8 (others ignored); ", " in a name becomes "," because the
  // stored list is separated by ", ". Not saved (SaveLRTSignalNames).
  void SetLRTSignalNames(int32_t card, const TLRTSignalNames& names);
  // Writes P + "LRT" + card + "_SigNames" of all cards, each name followed
  // by ", ", and raises the settings version to at least 2.
  void SaveLRTSignalNames();

  // ---- Virtual channels (ZRV_SessionsVKP.cpp) ----
  // The 24 factor rows of the VKP set from the settings into the VKP store.
  void ReadVKPVirtualChannelFactors();
  // Writes the VKP set (table and the rows in use) under prefix + "VVKP_";
  // with no virtual channel every "VVKP_" key goes.
  void SaveVKPVirtualChannels();
  // Converts the linear combinations of old settings files into virtual
  // channels of the counter set. First/Second receive the virtual channel
  // of combination 1 / 2 (unchanged when it was empty). True when any was
  // converted.
  bool TransformLinComb(int32_t& firstChannel, int32_t& secondChannel);

  // ---- VKP calibration (ZRV_SessionsVKP.cpp) ----
  // Asks the device for its calibration (answered by report 0x7901).
  void ReadDeviceCalibration();
  // Applies values[i - 1] of input i to the VKP store.
  void SetCalibrationData(const TChannelValues& values);
  void SetUseDeviceCalibration(bool use);
  bool GetUseDeviceCalibration() const { return FUseDeviceCalibration.load(); }
  bool GetCalibrationApplied() const { return FCalibrationApplied.load(); }
  // Transmits values edited by the user; on success the device calibration
  // is used from then on, else message 95.
  void UserChangedDeviceCalibration(const TChannelValues& values);
  // Sends the values; true on success, else errorText says why.
  bool TransmitDeviceCalibrationData(const TChannelValues& values, std::string& errorText);
  // Checks one value before it is transmitted: outside +-1e9 refused,
  // folded into +-5e8, and its form scaled by the source's calibration
  // factor must fit 32 bits.
  bool CheckCalibrationRange(double& value);

  // ---- Commands ----
  // One byte 0x20..0x2D.
  static bool IsIntervalCommand(const std::string& command);
  // The single byte "F" or "G".
  static bool IsRawModeCommand(const std::string& command);

  // ---- FHR data and nominal frequencies (ZRV_SessionsFHR.cpp) ----
  // Report 0x7902 ("7902; " and the settings text), report thread: takes the
  // settings into the QMJ store and the clock alarms; a real change updates
  // the nominal frequencies and tells the main thread (sync 15), the logs
  // (event 17) and, from the second change on, the user (message 101).
  void AddDeviceFHRData(const std::string& text);
  // Copies; the entry of a channel outside 1..24 is cleared (factor 1).
  TFHRChannel GetFHRChannelSettings(int32_t channel) const;
  TFHRSettings GetFHRSettings() const;
  bool IsFHRSettingsChanged(const TFHRSettings& settings) const;
  // Transmits settings that differ from the device's last report; the
  // session's own settings change only with the device's next report.
  virtual void SetFHRSettings(const TFHRSettings& settings);
  // Only once the serial number of the device is known.
  void UpdateNominalFrequencies() override;
  bool GetFHRSeen() const { return FFHRSeen.load(); }

  // ---- Settings, signal names and tool requests (ZRV_SessionsSettings.cpp) ----
  static constexpr int32_t kLRTCards = kLRTCardMax;
  void ReadSettings(const std::string& prefix) override;
  void SaveSettings(const std::string& prefix) override;
  // Card 1..8, signal 1..32; empty outside.
  std::string GetLRTSignalName(int32_t card, int32_t signal) const;
  // A ", " inside a name becomes "," (it would split the stored list).
  void SetLRTSignalName(int32_t card, int32_t signal, const std::string& name);
  // The record of card 1..8: its names and the inactive mask a digital-input
  // window left here; an empty record outside.
  TLRTData GetLRTData(int32_t card) const;
  // A digital-input window's mask of card 1..8 (nothing outside); kept for
  // the next window, never saved: each window saves its own.
  void SetLRTInactive(int32_t card, uint32_t mask);
  void SetRef20MHz(bool value);
  bool GetRef20MHz() const { return FRef20MHz.load(); }
  // At most count bytes of the tools data; len: their number, or the source
  // API's negative result code (text empty).
  void ReadToolsData(std::string& text, uint8_t count, int32_t& len);
  // Everything waiting in the tools data; result: the source API's code.
  void ReadToolsString(std::string& text, int32_t& result, int32_t& len);
  bool RequestConnectedUser();
  bool ResetDevice();
  void GetStatistics(TTavro_Statistics& statistics);
  void TestSimulateDataLoss();
  bool SendCommandText(const std::string& text) { return SendCommand(text); }
  bool GetDemoLRT() const { return FDemoLRT.load(); }
  bool GetDemoVKP() const { return FDemoVKP.load(); }
  int32_t GetVKPVirtualCountRead() const { return FVKPVirtualCountRead.load(); }

  // ---- Store notices ----
  void LRTCardsChanged(int32_t code, int32_t count);
  void VKPDataReset(int32_t code, TDataManagement* sender);
  void SetVKPs(int32_t code, int32_t count);

  // ---- Waits of the report evaluation ----
  void ResetWaitBufferCleared();
  void ResetWaitExpectedHeader();
  void ResetWaitFHRData();
  void ResetWait7F51();

  // ---- Report retrieval (ZRV_SessionsReports.cpp) and evaluation (ZRV_SessionsEvaluation.cpp) ----
  // One report per call, on the report thread: report records in expert mode
  // with the ReportStruct option, report lines otherwise. True when a report
  // or a failure notice was taken, false when the source had nothing.
  // Exceptions of the evaluation pass to the caller.
  bool GetReport() override;
  // The next report line (at most 1023 characters) and its device time.
  TMultiResultCode ReadReport(std::string& line);
  // Message and reaction of a failed line read; returns the message code in
  // the end: a write error or a server that went down (22) reopens the device
  // once, and a reopen that worked turns it into 21.
  using TTavro_SessionItem::ThreadEvent_GetReportError;
  int32_t ThreadEvent_GetReportError(int32_t code, TMultiResultCode result, const std::string& text);
  // Evaluation of one report line / one report record. Both twins run the
  // same evaluator over a common view of the report.
  void ReportAuswerten(const std::string& line);
  void ReportAuswertenStruct(TTavro_ReportStruct report);
  // Hand a data report to the QMJ store; the result counts towards the end
  // of a PLL error.
  void ExtractReportLine(const std::string& line);
  void ExtractReportStruct(TTavro_ReportStruct& report);
  void ExtractRawLine(const std::string& line);
  // Raw data on the record road are not stored.
  void ExtractRawStruct(const TTavro_ReportStruct& report);
  bool GetPLLError() const { return FPLLError.load(); }
  int32_t GetPLLOkCount() const { return FPLLOkCount.load(); }
  int32_t GetOverflowCount() const { return FOverflowCount.load(); }

  // ---- Device reports (ZRV_SessionsEvents.cpp) ----
  // Report 0x7030: "1: name" .. "4: name" into the device information.
  void AddConnectedUsers(const std::string& text);
  // True when the firmware is new enough for the device configuration;
  // otherwise text says why.
  bool CheckFirmwareVersion(std::string& text);
  // Device texts bounded to maxLength and cleaned of control characters.
  static std::string CleanDeviceText(const std::string& text, std::size_t maxLength = kMaxDeviceText);
  static constexpr std::size_t kMaxDeviceText = 256;
  static constexpr std::size_t kMaxUserName = 64;
  // Clamped to -1 (not set) .. 13.
  static int32_t ClampRawIntervalIndex(int32_t index);
  // Set by the main window's re-centre command; consumed by the next 0x7020.
  void SetPhaseDiffResetRequest(bool on) { FPhaseDiffResetPending.store(on); }
  bool GetPhaseDiffResetRequest() const { return FPhaseDiffResetPending.load(); }

  // ---- Readers ----
  std::shared_ptr<TQMJ_DataManagement> GetQMJData() const { return FQMJData; }
  std::shared_ptr<TVKP_DataManagement> GetVKPData() const { return FVKPData; }
  bool HasPartner() const;
  uint8_t GetUserID() const { return FUserID.load(); }
  bool GetClearBuffer() const { return FClearBuffer.load(); }
  int32_t GetDemoChannels() const { return FDemoChannels.load(); }
  uint8_t GetDemoMode() const { return FDemoMode.load(); }
  int32_t GetDemoRate() const { return FDemoRate.load(); }
  bool GetRawAvg() const { return FRawAvg.load(); }
  int32_t GetRawIntervalIndex() const { return FRawIntervalIndex.load(); }
  int32_t GetLRTCards() const { return FLRTCards.load(); }
  int32_t GetVKPChannelCount() const { return FVKPChannelCount.load(); }
  bool IsQMJOnly() const { return FQMJOnly.load(); }
  bool IsVKPOnly() const { return FVKPOnly.load(); }
  bool GetSerialNumberRead() const { return FSerialNumberRead.load(); }
  bool GetPPICommandSent() const { return FPPICommandSent.load(); }
  uint8_t GetDeviceStartState() const { return FDeviceStartState.load(); }
  uint8_t GetScramblerState() const { return FScramblerState.load(); }
  bool PPIAvailable() const { return FPPI.load(); }
  uint8_t GetPPIState() const { return FPPIState.load(); }
  std::string GetPPIText() const;
  std::string GetScramblerText() const;
  std::string GetLastEventText() const;
  bool GetWaitBufferCleared() const { return FWaitBufferCleared.load(); }
  bool GetWaitFHRData() const { return FWaitFHRData.load(); }
  bool GetWaitTimestamp() const { return FWaitTimestamp.load(); }
  bool GetReportStruct() const { return FReportStruct.load(); }
  std::string GetServerIPforPeer() const;
  std::string GetDeviceVersionText() const;
  TTavro_ChannelData GetVKPChannelData() const;
  TTavro_ChannelData GetVKPVirtualChannelData() const;
  std::string GetVKPVirtualDescription() const;

 protected:
  // Settings are written under the key prefix only: a copy, which has none,
  // writes nothing (its main session keeps the keys).
  bool CanWriteSettings() const { return FSettings && !GetKeyPrefix().empty(); }
  // "TTavroSessionItem[" + index + "/" + copy flag + "]".
  std::string CounterLogName(uint32_t index) const;
  // The demo commands of a "DemoData" source: channel count, mode and rate.
  void SendDemoCommands();
  // Empty hook after a confirmed phase-difference reset.
  virtual void PhaseDiffResetDone() {}
  // Runs fn on the partner under the partner lock (nothing without one); fn
  // takes only what it needs and calls no API or main-window handler.
  template <class F>
  void WithPartner(F fn) const {
    if (!FPartnerLock) return;
    std::lock_guard lock(*FPartnerLock);
    if (FPartner) fn(*FPartner);
  }

  std::atomic<int32_t> FCalibFactor{-1};
  std::atomic<bool> FPPICommandSent{false};
  TTavroSessionItem* FPartner = nullptr;     // under *FPartnerLock
  std::shared_ptr<std::mutex> FPartnerLock;  // shared by a session and its copy
  std::atomic<bool> FClearBuffer{false};
  std::atomic<uint8_t> FDeviceStartState{0};
  std::atomic<bool> FQMJ2{false};
  std::atomic<bool> FPPI{false};
  std::atomic<bool> FRef20MHz{false};
  std::atomic<bool> FSerialNumberRead{false};
  std::atomic<uint16_t> FHardFeature{0};
  std::atomic<bool> FQMJOnly{false};
  std::atomic<bool> FVKPOnly{false};
  std::atomic<int32_t> FDemoChannels{4};
  std::atomic<uint8_t> FDemoMode{1};
  std::atomic<int32_t> FDemoRate{9};
  std::atomic<bool> FDemoLRT{true};
  std::atomic<bool> FDemoVKP{true};
  std::atomic<int32_t> FLRTCards{0};
  std::atomic<int32_t> FVKPChannelCount{0};
  std::atomic<bool> FUseDeviceCalibration{false};
  std::atomic<bool> FCalibrationApplied{false};  // a calibration change was applied
  std::atomic<uint8_t> FScramblerState{kNoScrambler};
  std::atomic<bool> FPhaseDiffResetPending{false};
  std::atomic<bool> FRawAvg{false};
  std::atomic<int32_t> FRawIntervalIndex{0};
  std::atomic<uint8_t> FUserID{kNoUserID};
  std::shared_ptr<TQMJ_DataManagement> FQMJData;
  std::shared_ptr<TVKP_DataManagement> FVKPData;
  TFHRSettings FFHRSettings;    // under FFHRLock; replaced on the report thread
  mutable std::mutex FFHRLock;  // leaf lock
  std::atomic<bool> FFHRSeen{false};
  std::atomic<int32_t> FVKPVirtualCountRead{0};
  std::atomic<bool> FReportStruct{false};
  // Waits of the report evaluation.
  std::atomic<bool> FWaitTimestamp{false};
  std::atomic<bool> FWaitBufferCleared{false};
  std::atomic<bool> FWaitFHRData{false};
  std::atomic<uint32_t> FWaitFHRStart{0};
  std::atomic<int32_t> FWaitFHRRepeat{0};
  std::atomic<uint8_t> FPPIState{0};  // bits 6-7 of the last data header
  // Evaluation state (report thread; atomics for the readers).
  std::atomic<bool> FPLLError{false};
  std::atomic<int32_t> FPLLOkCount{0};
  std::atomic<int32_t> FOverflowCount{0};
  std::string FIgnoredTimestamp;                // report thread only
  TTavro_ReportStruct FIgnoredTimestampReport;  // report thread only
  // Loss after a receive-buffer overflow (report thread only): the device ms
  // of the last data report, and where the count of the lost measurements
  // stands: the gap is measured at the first data report after the next time
  // stamp, whose device time is right again.
  enum class TLossCount { None, AwaitTimestamp, AwaitData };
  int64_t FLastDataMs = -1;
  TLossCount FLossCount = TLossCount::None;

  mutable std::mutex FCounterLock;  // leaf lock over the texts and tables below
  std::string FServerIPforPeer;
  std::string FLastEventText;
  std::string FPPIText;
  std::string FScramblerText;
  std::string FDeviceVersionText;
  TTavro_ChannelData FVKPChannelData;
  TTavro_ChannelData FVKPVirtualChannelData;
  std::string FVKPVirtualDescription;
  TLRTSignalNameTable FLRTSignalNames = DefaultLRTSignalNameTable();
  std::array<uint32_t, kLRTCards> FLRTInactive{};

  // UseDeviceCalibration := use in this session and its partner, written
  // under the main session's key prefix.
  void StoreUseDeviceCalibration(bool use);
  // Index and copy flag of the session that shows the VKP part.
  void VKPSessionIdentity(int32_t& index, bool& isCopy) const;

 private:
  // Open call with the retry rules; the error text, empty on success.
  std::string OpenConnection(const std::string& openString);
  // The end of a wait: the QMJ store's value strings start once none is left.
  void AfterWaitReset(const std::string& name);
  // Parts of ThreadEvent_Report (ZRV_SessionsEvents.cpp).
  void VersionReport(const std::string& text);
  void HardFeatureReport(const std::string& valueText);
  // 0x7901: the VKP store takes the device's calibration, which is applied
  // when the session uses it.
  void DeviceCalibrationReport(const std::string& text);
  // Sets the QMJ-only or VKP-only flag from the hard-feature word.
  void ClassifyHardFeature(uint16_t word, const char* reportName);
  // The FHR read of the version report, or the end of the FHR wait.
  void RequestFHRData();
  // Parts of SetDataHeader (ZRV_SessionsHeader.cpp); true when the raw
  // settings changed.
  bool SetRawDataHeader(const TTavroHeader& header, uint16_t word, bool notify, bool fromHeaderReport,
                        uint16_t& appHeader);
  void SetPPIAndScrambler(const TTavroHeader& header, bool notify);
  // The evaluator of both report twins (ZRV_SessionsEvaluation.cpp).
  struct TReportView;
  void EvaluateReport(TReportView& report);
  void IgnoreReport(TReportView& report, int32_t id);
  void CheckFHRTimeout(const TReportView& report);
  bool DispatchReport(TReportView& report);
  void EvaluateDataReport(TReportView& report);
  void TakeSeconds(TReportView& report);
  void CheckWaitTimestamp(const std::string& prefix);
  // The measurements lost since an overflow, once the data report after it
  // shows the gap: message 31 and a comment line in the source's logs.
  void CountLostMeasurements();
  void SetStoreTimes();
  void CountPLLOk(bool extracted);
  // The header word of FHeader; -1 while there is none.
  int32_t CurrentHeaderWord() const;
};

}  // namespace zrv
