// One measurement source: one open connection to an instrument, a recorded
// file, the simulator, a network module, another instance of the program or
// a device behind the maker's closed library. The source turns a connection
// string into a device (the factory), owns that device and the report device
// that wraps it, and writes three diagnostic logs of its own.
//
// Threads: the source API calls a source under its lock, except report
// retrieval, which runs on the report thread, one retrieval per source at a
// time. Its caller serialises the calls into one source; the source's own
// two small locks guard only the report recording and the pointer to its
// local server, which a data store's thread reaches without the caller's
// lock (TcpServerTakeLogData). The only long wait inside, the user check
// after opening a serial or USB counter, runs through the host's
// RunOutsideApiLock, so that a slow device never holds up the other sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "device/Tavro_ReportDecoders.h"
#include "foundation/Format.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_DeviceInfo.h"
#include "source/Tavro_LocalServer.h"

namespace zrv {

class TTavro_BaseDevice;
class TTavro_ReportDevice;
class TSourceDeviceRegistry;
struct TTavro_ReportStruct;
struct TGetReportItem;
struct TGetReportItemStruct;

// What a source needs of the source API that owns it.
class ITavro_SourceHost {
 public:
  virtual ~ITavro_SourceHost() = default;
  // Version text of the source layer (Multi_GetLibraryVersion).
  virtual std::string LibraryVersion() = 0;
  // The device creators the factory uses.
  virtual const TSourceDeviceRegistry& DeviceRegistry() = 0;
  // The enumerated serial port or USB counter of that name (owned by the
  // API's device list), or null with errorText saying why.
  virtual TTavro_BaseDevice* FindEnumeratedDevice(const std::string& name, std::string& errorText) = 0;
  // Drops device from the list of vanished devices before the source frees it.
  virtual void RemoveVanishedDevice(const TTavro_BaseDevice* device) = 0;
  // Runs wait with the API's lock released and takes it again afterwards.
  // The caller must still keep other threads away from this source.
  virtual void RunOutsideApiLock(const std::function<void()>& wait) = 0;
};

class TSourceItem final : public IDecoderSource {
 public:
  static constexpr const char* kDeviceVersionNotReceived = "Device Version not received yet";
  static constexpr uint32_t kVKPReadTimeoutMs = 1200;

  // Creates the three loggers (consecutive IDs: LogId, LogId + 1 for the
  // stream log, LogId + 2 for the stream debug log). receiveEvent and host
  // are not owned and must outlive the source.
  TSourceItem(int32_t multiID, TTavro_Event* receiveEvent, bool resetEventWhenEmpty, ITavro_SourceHost& host);
  // Closes an open connection, ends the report recording, closes the logs.
  ~TSourceItem() override;
  TSourceItem(const TSourceItem&) = delete;
  TSourceItem& operator=(const TSourceItem&) = delete;

  // ---- Connection ----
  // Connection string to user ID (1..4, 255 = none), host and port texts;
  // sets the prefix and replay flags. Tavro_Err_BadFormat for a string that
  // begins with its only ':'.
  Tavro_Result SplitConnectionString(const std::string& text, uint8_t& userID, std::string& host,
                                     std::string& port);
  // The factory: creates and opens the device that host and port name. On
  // failure the source stays closed and ErrorText says why.
  Tavro_Result OpenConnection(uint8_t userID, const std::string& host, const std::string& port,
                              bool blockingIO, bool contextTool);
  void CloseConnection();
  // Replaces the device; the old one is freed when freeOld is set, else
  // handed back to the caller.
  std::unique_ptr<TTavro_BaseDevice> SetActualDevice(std::unique_ptr<TTavro_BaseDevice> device, bool freeOld);
  // Reads the first reports after opening a serial or USB counter to find
  // its "too many users" answer; a report that came instead is kept for the
  // first retrieval. Waits up to 100 x 100 ms (3 reads in blocking mode);
  // the factory runs it outside the API lock.
  Tavro_Result CheckTooManyUsers(std::string& text);

  // ---- Settings ----
  Tavro_Result SetServerIPforPeer(const std::string& ip);
  void SetOpt7019(bool on);
  void SetIsVKPonly(bool on) override;
  void SetLowLevelLog(bool on);
  void SetReportLog(bool on);
  // '.' or ','; the other one becomes the thousands separator.
  void SetDecimalSeparator(char ch);
  void SetAllowMode6(bool on) { FState.AllowMode6 = on; }
  void SetKeep7016Timestamps(bool on) { FState.Keep7016Timestamps = on; }

  // ---- Device requests ----
  Tavro_Result RequestConnectedUser();
  Tavro_Result ResetDevice();
  void ReSync() override;
  void SetReferenceClockError(bool on) override;
  // The gate every command to the device passes; a refusal replaces cmd by
  // its reason.
  Tavro_Result SendCommand(std::string& cmd);
  Tavro_Result GetToolsData(std::string& text);
  Tavro_Result ReadToolsData(uint8_t maxLen, std::string& text);

  // ---- Getters (the value in brackets when no device is open) ----
  uint16_t GetHardFeature() const;          // [0]
  int32_t GetFirmwareVersion() const;       // [-1]
  uint8_t GetConnectionType() const;        // [255]
  uint8_t GetConnectionUserID() const;      // [255] the user ID the device gave this connection
  int32_t GetSerialNumberValue() const;     // [-1]
  uint8_t GetDeviceStartState() const;      // [0]
  uint16_t GetServerPort() const;           // [0] network modules only
  std::string GetServerAddress() const;     // [""] network modules only
  TTavro_Statistics GetStatistics() const;  // [cleared]
  bool IsFileSource() const;                // [false]
  int32_t GetPendingCommands() const;       // [0]
  std::string GetDllLogFileName() const;
  TTavro_ReportDevice* GetActualDevice() const { return FActualDevice.get(); }
  int32_t GetMultiID() const { return FMultiID; }
  int32_t GetStreamLogId() const { return FStreamLogId; }
  int32_t GetStreamDbgLogId() const { return FStreamDbgLogId; }
  int32_t GetDivisor7901() const { return FState.Divisor7901; }
  std::string GetErrorText() const { return FErrorText; }
  std::string GetOutputPath() const { return FOutputPath; }
  std::string GetServerIPforPeer() const { return FServerIPforPeer; }
  std::string GetDeviceVersion() const { return FDeviceVersion; }
  TFormatSettings GetFormatSettings() const { return FState.FormatSettings; }
  bool GetOpt7019() const { return FOpt7019; }
  bool GetLowLevelLog() const { return FLowLevelLog; }
  bool GetReportLog() const { return FState.ReportLog; }
  bool GetIsVKPonly() const { return FIsVKPonly; }
  bool GetIsHost() const { return FIsHost; }
  bool GetIsYDW() const { return FIsYDW; }
  bool GetYDWLibLog() const { return FYDWLibLog; }
  bool GetLoopForEver() const { return FLoopForEver; }
  bool GetWaitInterval() const { return FWaitInterval; }
  bool GetTextLineSource() const { return FTextLineSource; }
  bool GetStructCheckPending() const { return FStructCheckPending; }
  std::string GetPendingText() const { return FPendingText; }
  std::string GetPendingLine() const { return FPendingLine; }

  // ---- Report retrieval (report thread, one retrieval at a time) ----
  // One raw report string of the text path: a kept text or line first, then
  // the report device's next report.
  Tavro_Result ProcessString(std::string& S);
  // The next report string with its header checked (the record path of
  // devices without a record reader): the payload after the header, one
  // slice of a packed report per call, or an error text with its code.
  Tavro_Result GetReportString(std::string& S);
  // The next report line with the device time in ms (-1 when none). A device
  // error that ends the connection closes it.
  Tavro_Result GetReport(std::string& line, int64_t& deviceMs);
  // The request runners of the source API: State 1, the answer, State 2.
  void GetReport(TGetReportItem& item);
  void GetReportStruct(TGetReportItemStruct& item);
  // The next report record; errors come as Error records.
  void GetReportStruct(TTavro_ReportStruct& report);
  void ResetPhaseData();
  // The header word just handled is a data report or a time stamp.
  bool IsDataOrTimestamp() const;
  // Interval in ms of the last data report's header (interval-code table).
  uint32_t DataHeaderIntervalMs() const;
  std::string GetLastReportText() const { return FLastReportText; }
  std::string GetLastErrorText() const { return FLastErrorText; }
  bool GetFirstCheckFlag() const { return FFirstCheckFlag; }

  // ---- IDecoderSource ----
  TDecoderState& DecoderState() override { return FState; }
  int32_t LogId() const override { return FLogId; }
  std::string Name() const override { return FName; }
  void ResetTimestampDataCounter() override;
  std::string CheckDataPerSecondCounter(bool withPrefix) override;
  void RecordReportLine(const std::string& line) override;
  std::string LibraryVersion() override;
  bool HasDevice() const override;
  uint8_t PeerType() const override;
  uint8_t UserID() const override;
  int32_t ReceivedSec() const override;
  void SetReceivedSec(int32_t sec) override;
  void AddTransmitBufferOverflow() override;
  std::string UsersToText(const std::string& data) override;
  std::string Check7902Report(const std::string& data) override;
  bool IsVKPOnly() const override;

 private:
  struct TUserCheckRead;
  struct TOpenPlan;

  TTavro_BaseDevice* Device() const;
  // Retrieval steps (Tavro_SourceReports.cpp, Tavro_SourceRecords.cpp).
  bool RetrievalConnected() const;
  bool HasOwnRecordReader() const;
  // The error mapping of device errors: texts, closing the connection or
  // resetting the checks. method names the caller in the log line.
  void MapDeviceError(Tavro_Result code, std::string& text, const char* method);
  bool TakeBufferCleared(const char* method);
  std::string TakePackedSlice();
  void PaceReplay();
  void TakeDeviceVersion(const std::string& version);
  Tavro_Result GetReportString(std::string& S, bool& got);
  void AfterDataReport(int32_t channelCount);
  void ReadRecord(TTavro_ReportStruct& report);
  void ReadOwnRecord(TTavro_ReportStruct& report);
  bool CountDataRecord(const char* firstDataLog);
  void HandleRecordMessage(TTavro_ReportStruct& report);
  void HandleRecordTimestamp(TTavro_ReportStruct& report, uint16_t id);
  // Factory steps (Tavro_SourceConnection.cpp).
  Tavro_Result PlanDevice(const std::string& host, const std::string& port, TOpenPlan& plan);
  Tavro_Result OpenPlannedDevice(TOpenPlan& plan, bool blockingIO, bool contextTool);
  Tavro_Result OpenDevice(std::unique_ptr<TTavro_BaseDevice> device);
  TUserCheckRead UserCheckReadOnce(bool recordPath);
  void WaitForDeviceData();
  // Texts of the logs' header lines.
  std::string VersionHeaderLine() const;
  std::string BlockHeaderCaption() const;
  void SetStreamLogCaption();

  ITavro_SourceHost& FHost;
  const int32_t FMultiID;
  TTavro_Event* const FReceiveEvent;
  const bool FResetEventWhenEmpty;
  bool FOpt7019 = false;
  std::string FOutputPath;
  int32_t FLogId = -1;
  int32_t FStreamLogId = -1;
  int32_t FStreamDbgLogId = -1;
  std::string FName;
  bool FDllLogErrorLog = false;
  bool FStreamLogErrorLog = false;
  // The device is declared before its report device, which refers to it
  // and so must die first.
  std::unique_ptr<TTavro_BaseDevice> FDevice;
  std::unique_ptr<TTavro_ReportDevice> FActualDevice;
  bool FIsVKPonly = false;
  bool FIsHost = false;
  bool FIsYDW = false;
  bool FYDWLibLog = false;
  std::string FDeviceVersion = kDeviceVersionNotReceived;
  bool FStructCheckPending = false;
  bool FLowLevelLog = false;
  std::string FErrorText;
  std::string FServerIPforPeer;
  // Report retrieval.
  std::string FLastReportText;
  // When the report string taken last was read from the device (UTC ms).
  double FReportArrivalUtcMs = std::numeric_limits<double>::quiet_NaN();
  std::string FPendingText;
  std::string FPendingLine;
  // The last error delivered: the same error (code and text) again is
  // dropped, but another code with the same text is not (a library may give
  // one text to a time-out and to the closed connection that follows it).
  std::string FLastErrorText;
  Tavro_Result FLastErrorCode = Tavro_No_Err;
  bool FTextLineSource = false;
  bool FFirstCheckFlag = true;
  // Header word, report checks, decoder settings and per-channel values.
  TDecoderState FState;
  bool FLoopForEver = false;
  bool FWaitInterval = false;

  // ==== Recording and local-server feed (Tavro_SourceRecording.cpp) ====
 public:
  // The folder of the files opened from now on, created when missing. The
  // error text, empty when the folder was taken.
  std::string SetOutputPath(const std::string& path);
  // Open (enable) or close the main log, or the stream and stream debug
  // logs; the logger's error text, empty when fine.
  std::string SetDllLog(bool enable, const std::string& name, bool errorLog);
  std::string SetStreamLog(bool enable, const std::string& name, bool errorLog);
  // Starts the report-data recording in a new (or emptied) file; false, and
  // an error line, when the file cannot be opened.
  bool SaveReportData(const std::string& name);
  // False when no recording was running.
  bool StopSaveReportData();
  bool IsSavingReportData() const;
  // The report line of a record to the recording; Error records are not
  // recorded. (Lines: RecordReportLine of the decoder interface.)
  void RecordReport(const TTavro_ReportStruct& report);
  // The device's recording of its received bytes; false without device or
  // when the device refuses.
  bool SaveBinaryData(const std::string& name);
  bool StopSaveBinaryData();
  // The local TCP server, made on first start. port: in the port wanted (0:
  // the system's choice), out the port it listens on.
  bool StartTcpServer(uint16_t& port);
  // True when stopped or there is no server; false only when stopping failed.
  bool StopTcpServer();
  std::string GetTcpServerError() const;
  bool HasTcpServer() const;
  // Feeds of the server; skipped without server. TcpServerTakeLogData may
  // be called from any thread without the source's guard.
  void TcpServerTakeLogData(const std::string& text, int32_t logType, double time);
  Tavro_Result SetOnAppData(TTavro_AppDataHandler handler, void* data);
  // A report line for the server's clients; application data ("7F40; ")
  // is not handed back.
  void FeedReportLine(const std::string& line);
  // The report line of a Message record other than 0x7F40 or of a data record.
  void FeedReport(const TTavro_ReportStruct& report);
  // Application data that another instance sent to the server; false when none.
  bool TakeServerAppData(std::string& text);

 private:
  std::shared_ptr<ITavro_LocalServer> TcpServer() const;
  // Ends the report recording without a log line (restart, destruction).
  void CloseReportFile();

  // The report recording is written by retrieval on the report thread and
  // started and stopped on the caller's: FReportLock guards it.
  mutable std::mutex FReportLock;
  int FReportFile = -1;
  std::string FReportFileName;
  bool FReportWriteFailed = false;
  // Guards only the pointer, never held while the server works, so that
  // log lines reach the server from any thread without waiting.
  mutable std::mutex FTcpServerLock;
  std::shared_ptr<ITavro_LocalServer> FTcpServer;
  // FTcpServer is set: most sources never get a server, and every report
  // asks for it twice.
  std::atomic<bool> FTcpServerSet{false};
  std::string FTcpServerError;  // the source's own error of the last start or stop
};

}  // namespace zrv
