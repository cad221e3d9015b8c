// The report device: sits between one device and the source that owns both.
// It takes bytes out of the device's receive buffer, cuts them into reports
// (one per call, as a report string on the text path or as a report record
// on the record path), keeps the source's command list and writes each
// command in step with the report stream, and keeps the device time, the
// version information and a few reports held back for later delivery.
//
// The parsers of each transport are member functions bound at creation by
// connection type and peer type; a parser may rebind them while it runs.
// Every parser starts with the command-cycle test: while a command step is
// due (ReadReportNext false) it runs the bound command step instead of
// reading, and after a read it makes a step due when commands wait.
//
// Threads: parsers and command steps run on the report thread (one retrieval
// per source at a time); SendCommand, PendingCmdsCount and the getters run on
// the caller's thread under the source API's lock. They meet in the command
// list and the command-cycle flags:
//   FSendLock  held across every decision that may write a command (a whole
//              command step, a whole SendCommand), so that commands leave in
//              queue order and no command slips between test and write;
//   FCmdLock   guards FCmdList only (leaf);
//   FSavedLock guards the saved-report ring (leaf);
//   FVersionLock guards the version texts (leaf).
// Lock order: FSendLock, then the leaf locks. Flags read across threads are
// atomic. The device's own locks are leaves below all of these.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_DeviceInfo.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {

class TTavro_BaseDevice;
struct TTavro_TransmitReport;

// A replay device that wants to know when a time-stamp report was decoded
// (it paces its replay by them).
class ITavro_TimestampReceiver {
 public:
  virtual void SetTimestampReceived(bool on) = 0;

 protected:
  ~ITavro_TimestampReceiver() = default;
};

// What a device's version report told, as one consistent snapshot.
struct TTavro_VersionInfo {
  std::string Date;
  std::string FPGAVersion;
  std::string FWString;           // ESP: the firmware text after "FW: "
  uint16_t HardFeature = 0;       // 0 until a version text was parsed
  std::string HardFeatureString;  // ESP: first piece of the text
  std::string VersionText;        // ESP: major digits, '.', minor digits
  int32_t Major = -1;
  int32_t Minor = -1;
  int32_t FVersion = -1;
  std::string IP;
  std::string VersionString;
  int32_t SerialNumber = -1;
  uint8_t UserID = 255;
};

class TTavro_ReportDevice {
 public:
  using TTextParser = Tavro_Result (TTavro_ReportDevice::*)(std::string& S);
  using TRecordParser = void (TTavro_ReportDevice::*)(TTavro_ReportStruct& R);

  static constexpr int kSavedReportSlots = 16;
  // A readNVS answer is given up after this long on the text and record paths.
  static constexpr uint64_t kNVSAnswerTextMs = 600;
  static constexpr uint64_t kNVSAnswerRecordMs = 500;
  // A read-NVS command is repeated at most this often before its wait ends.
  static constexpr int kNVSRepeatLimit = 3;
  // Any other awaited answer is given up after this long, so that a device
  // that never answers cannot hold back every later command.
  static constexpr uint64_t kAnswerTimeoutMs = 10000;

  // The device is not owned and must outlive this object. Throws
  // std::invalid_argument for a null device.
  explicit TTavro_ReportDevice(TTavro_BaseDevice* device);
  ~TTavro_ReportDevice();
  TTavro_ReportDevice(const TTavro_ReportDevice&) = delete;
  TTavro_ReportDevice& operator=(const TTavro_ReportDevice&) = delete;

  const std::string& GetName() const { return Name; }
  int32_t GetLogId() const { return LogId; }
  TTavro_BaseDevice* GetDevice() const { return FDevice; }

  // ---- The bound parsers ----
  // Text path: Tavro_No_Err with S = a report string (empty: nothing yet),
  // else an error code with S = its text. Unbound: Tavro_DLL_internalError.
  Tavro_Result GetReport(std::string& S);
  // When the report string GetReport delivered last was read from the
  // device (UTC ms, NaN unknown); a record carries its own (ArrivalUtcMs).
  double GetReportArrivalUtcMs() const { return FReportArrivalUtcMs; }
  // Record path: errors come inside the record. Unbound: an Error record.
  void GetReportStruct(TTavro_ReportStruct& R);
  // The bound command steps; an unbound one only ends the step.
  Tavro_Result ProcessCommand(std::string& S);
  void ProcessCommandStruct(TTavro_ReportStruct& R);
  bool HasTextPath() const { return FGetReport != nullptr; }
  bool HasRecordPath() const { return FGetReportStruct != nullptr; }
  TTextParser BoundGetReport() const { return FGetReport; }
  TTextParser BoundProcessCommand() const { return FProcessCommand; }
  TRecordParser BoundGetReportStruct() const { return FGetReportStruct; }
  TRecordParser BoundProcessCommandStruct() const { return FProcessCommandStruct; }

  // ---- Commands ----
  Tavro_Result SendCommand(const std::string& Cmd);
  int32_t PendingCmdsCount() const;
  // The command steps of the live transports.
  Tavro_Result BaseProcessCommand(std::string& S);
  void BaseProcessCommandStruct(TTavro_ReportStruct& R);
  bool GetReadReportNext() const { return ReadReportNext.load(); }

  // ---- Device state ----
  // The device's error as a result code with its text (Text untouched when
  // there is none); the device's error is cleared, so each is reported once.
  Tavro_Result CheckDeviceError(std::string& Text);
  void ReSync();
  TTavro_Statistics GetStatistics() const;
  void ResetLastFPGA();
  // Returns the buffer-cleared flag and clears it.
  bool TakeBufferCleared() { return BufferClearedFlag.exchange(false); }
  bool IsVKPOnly() const;
  int64_t GetDeviceMs() const { return FDeviceMs.load(); }
  bool GetReportLog() const { return ReportLog.load(); }
  void SetReportLog(bool on) { ReportLog.store(on); }
  bool GetRefClockError() const { return RefClockError.load(); }
  bool GetIgnoreNextFormatError() const { return IgnoreNextFormatError.load(); }
  int32_t GetLastFPGATime() const { return LastFPGATime.load(); }
  uint32_t GetTransmitBufferBytes() const { return TransmitBufferBytes; }

  // ---- Saved reports (a ring of 16; at most 15 held) ----
  void SaveReport(const TTavro_ReportStruct& R);
  // An empty record (kind None) when nothing is saved.
  void TakeSavedReport(TTavro_ReportStruct& R);
  void ClearSavedReport();
  int32_t SavedReportCount() const;

  // ---- Device time ----
  // Id: the 15-bit report id; Data: the report's data bytes.
  void CheckTimestamps(uint16_t Id, std::string_view Data);
  // S a report string with its id at the 1-based Pos and Pos + 1.
  void CheckTimestampsBinReport(std::string_view S, size_t Pos);
  // Line a report line ("7016; 123").
  void CheckTimestampsTextReport(std::string_view Line);

  // ---- Version report ----
  // S a report string $70 $01 + Coldfire version text. True when the
  // firmware number or the user ID was read.
  bool ExtractFirmware(std::string_view S);
  // Line "7001VERSION ..." of a replayed text file. True when the firmware
  // number was read.
  bool ExtractFirmwareVersionDateTextReport(std::string_view Line);
  // S a report string $70 $01 + ESP version text. True when the firmware
  // minor number was read.
  bool ESPExtractFirmware(std::string_view S);
  TTavro_VersionInfo GetVersionInfo() const;
  int32_t GetFVersion() const { return FVersionNumber.load(); }
  uint16_t GetHardFeature() const { return FHardFeatureWord.load(); }
  bool GetVersionReceived() const { return VersionReceived.load(); }
  bool GetQMJMeasIntervalEnd() const { return FQMJMeasIntervalEnd.load(); }

  // ---- Parsers, bound by connection and peer type ----
  // Serial and USB framing.
  Tavro_Result SerialGetReport(std::string& S);
  Tavro_Result ProcessCommandSerial(std::string& S);
  Tavro_Result USBGetReport(std::string& S);
  // ESP frames.
  Tavro_Result ESPGetReport(std::string& S);
  void ESPGetReportStruct(TTavro_ReportStruct& R);
  // One whole QMJ2 frame out of the receive buffer, or an empty Frame (not
  // all of it there yet); bytes that start no frame are skipped up to the
  // next magic and answered with Tavro_Err_BadFormat.
  Tavro_Result ReadTransmitReport(TTavro_TransmitReport& Frame, std::string& Text);
  // Record path of a peer not known yet: switches to the ESP parser once the
  // peer is ESP, otherwise delivers empty records.
  void UnknownGetReportStruct(TTavro_ReportStruct& R);
  // TCP data connection and archive.
  Tavro_Result TCPGetReport(std::string& S);
  Tavro_Result TCPArchiveGetReport(std::string& S);
  // Replay files.
  Tavro_Result FileGetBinReport(std::string& S);
  Tavro_Result FileGetTextReport(std::string& S);
  Tavro_Result FileProcessCommand(std::string& S);
  void FileProcessCommandStruct(TTavro_ReportStruct& R);
  // Simulator.
  Tavro_Result DemoGetReport(std::string& S);
  void DemoGetReportStruct(TTavro_ReportStruct& R);
  Tavro_Result DemoProcessCommand(std::string& S);
  void DemoProcessCommandStruct(TTavro_ReportStruct& R);
  // Closed-library device.
  void YDWGetReportStruct(TTavro_ReportStruct& R);

 private:
  struct TStepResult {
    Tavro_Result Code = Tavro_No_Err;
    std::string Text;
  };

  void BindParsers();
  // Shared by both command steps; P names the step in log lines.
  TStepResult CommandStep(const char* P, uint64_t nvsLimitMs);
  TStepResult WriteCommand(const char* P, const std::string& cmd);
  // After a read: a command step becomes due when commands wait.
  void ScheduleCommandStep();
  bool PopCommand(std::string& cmd);
  void AppendCommand(const std::string& cmd);
  bool CmdListEmpty() const;
  // Device time.
  void TakeTimestamp(uint64_t deviceMs, uint32_t timestamp);
  int64_t CountMeasurement(uint16_t id);
  // Version parsing; the texts go into V, which is stored whole at the end.
  void StoreVersion(const TTavro_VersionInfo& V);
  // Model prefix, firmware number, feature letters and date of a Coldfire
  // or text-file version text (text starts at the model prefix).
  void ParseColdfireModel(TTavro_VersionInfo& V, std::string text);
  void SetDeviceInfoIP(int32_t serial, const std::string& ip, const char* method);
  // ESP path steps (Tavro_ReportEsp.cpp); P names the caller in log lines.
  void ESPDeviceErrorSeen(Tavro_Result Code);
  bool ESPMeasurementCheck(const TTavro_TransmitReport& Frame, const char* P, int32_t& FPGATime,
                           std::string& ErrorText);
  bool CheckESP_Timestamp(const TTavro_TransmitReport& Frame);
  void DropVersionCommand(const char* P);
  // Message: the text of report $7001 for the version now held.
  bool ESPTakeVersion(const char* P, const std::string& Report, std::string& Message);
  // Time stamp made here for old firmware: 0 none, 1 after the measurement,
  // -1 before it; Stamp its value in tenths of a second.
  int ESPStampRule(int32_t FPGATime, int32_t Interval, uint32_t& Stamp);
  bool ESPMessageSeen(uint16_t Id, std::string_view Text, const std::string& IgnoreLog);
  bool ESPSilence() const;
  std::string ESPSilenceWarned();
  void CheckESP_Heartbeat(TTavro_ReportStruct& R);
  void CheckESP_Version(const TTavro_TransmitReport& Frame, TTavro_ReportStruct& R);
  void ESPGenerateTimestamps(const TTavro_TransmitReport& Frame, const TTavro_ReportStruct& Measurement,
                             TTavro_ReportStruct& R);
  void CheckESP_QMJMeasurement(const TTavro_TransmitReport& Frame, TTavro_ReportStruct& R);
  void ESPFrameToRecord(const TTavro_TransmitReport& Frame, TTavro_ReportStruct& R);
  std::vector<std::string> ESPMeasurementTexts(const TTavro_TransmitReport& Frame, std::string S);

  // ---- Fields (declaration order of the original design) ----
  std::string Name;
  int32_t LogId;
  bool DemoResync = false;
  std::deque<std::string> FCmdList;  // FCmdLock
  // FCmdList.size(), stored under FCmdLock with every change: every poll asks
  // whether a command waits, and the answer needs no lock.
  std::atomic<size_t> FCmdCount{0};
  // Takes the first command off the list, keeping FCmdCount; FCmdLock held.
  void PopFrontCmdLocked();
  TTavro_BaseDevice* const FDevice;
  TTextParser FGetReport = nullptr;
  std::atomic<bool> IgnoreNextFormatError{false};
  TTextParser FProcessCommand = nullptr;
  TRecordParser FGetReportStruct = nullptr;
  TRecordParser FProcessCommandStruct = nullptr;
  std::atomic<bool> ReadReportNext{true};
  std::atomic<bool> VersionReceived{false};
  uint32_t TransmitBufferBytes;
  std::atomic<bool> FQMJMeasIntervalEnd{false};
  std::atomic<int32_t> LastFPGATime{-1};
  uint8_t ModeRate = 255;
  int32_t LastFPGAHundred = 0;
  std::atomic<bool> RefClockError{false};
  bool TransmitOverflowSeen = false;
  std::deque<std::string> SavedTexts;
  std::array<TTavro_ReportStruct, kSavedReportSlots> SavedReports;  // FSavedLock
  uint32_t SavedRead = 0;                                           // FSavedLock
  uint32_t SavedWrite = 0;                                          // FSavedLock
  uint64_t FirstFrameTick = 0;
  uint64_t LastTimestampTick = 0;
  uint64_t LastMeasurementTick = 0;
  bool TimestampAtZero = false;
  bool HeartbeatWarned = false;
  int32_t ChkSum = 0;
  std::string CurrentCmd;
  std::string EchoBuf;
  uint8_t ChkClaimed = 0;
  uint8_t LastEOL = 0;
  uint8_t LastAckn = 0;
  std::string FrameBuf;
  int32_t CmdCharIndex = 0;
  int32_t EscAdjust = 0;
  int32_t ByteCount = 0;
  double LastByteTime = 0;
  std::atomic<bool> BufferClearedFlag{false};
  std::atomic<int64_t> FDeviceMs{-1};
  double FReportArrivalUtcMs = std::numeric_limits<double>::quiet_NaN();  // report thread only
  int32_t MeasCount = 0;
  uint32_t FTimestamp = 0;
  bool missingBF = false;
  bool ignoreNextBF = false;
  TTavro_VersionInfo FVersion;  // FVersionLock
  std::atomic<int32_t> FVersionNumber{-1};
  std::atomic<uint16_t> FHardFeatureWord{0};
  std::atomic<bool> ReportLog{false};

  // Read-NVS repeats of the command now awaited.
  int32_t FNVSRepeats = 0;

  mutable std::mutex FSendLock;
  mutable std::mutex FCmdLock;
  mutable std::mutex FSavedLock;
  mutable std::mutex FVersionLock;
};

}  // namespace zrv
