// The source API: the one door through which the program reaches its
// measurement sources. Callers hold a source number (MultiID) and call the
// Multi_ routines; the API owns the sources (numbers 0, 1, 2, ... in order of
// creation, never removed or reused while the unit lives), enumerates the
// devices that can be opened and carries the options every new source
// inherits.
//
// Texts come back by value. A text that goes to a caller's buffer in the
// original interface is cut to kMaxBufferText characters, so that it fits a
// 1024-byte buffer with its terminator; where a routine reports the cut, a
// result of mrOk becomes mrBufferTooSmall.
//
// Threads and locks. Every routine may be called from any thread.
// - Each source has a guard, held across every call into that source: open,
//   close, commands, queries and report retrieval. So a retrieval never sees
//   its device freed by a close on another thread, and a close never frees a
//   device that a retrieval is reading.
// - One API lock (recursive: a source calls back into the API while it is
//   held) serialises the routines, the request tables and the device lists.
//   Report retrieval runs without it; the user check of an open gives it up
//   while it waits for the device, keeping the source's guard.
// - Lock order: source guard, then API lock, then the USB thread's lock.
//   A data store that holds its own lock may call into the API; its usual
//   call, Multi_TcpServerTakeLogData, takes neither the guard nor the API
//   lock. Nothing that holds the API lock waits for a source guard.
// - Retrieval only tries the guard: while another thread opens, closes or
//   commands the source, the poll answers "nothing yet" (mrOk, empty) at once
//   instead of stalling the report thread behind a slow open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_DeviceInfo.h"
#include "foundation/Tavro_ReportStruct.h"
#include "source/Tavro_LocalServer.h"

namespace zrv {

class TTavro_BaseDevice;
class TTavro_ReportDevice;

// Result codes of the API. 2 and 5 are never produced.
enum TMultiResultCode : int32_t {
  mrFailed = 0,
  mrOk = 1,
  mrWriteError = 3,
  mrServerDown = 4,
  mrBufferTooSmall = 6,
  mrNotConnected = 7,
  mrOverflow = 8,
  mrHardwareFault = 9,
  mrSourceNotFound = 10,
  mrIgnored = 11,
  mrNotSupported = 12,
  mrReconnected = 13,
  mrRecovered = 14,
  mrException = 15,
};

// Enumeration kinds (Multi_EnumerateDevices); the same bits mark failed kinds.
inline constexpr uint8_t kEnumSerial = 1;
inline constexpr uint8_t kEnumUsb = 2;
inline constexpr uint8_t kEnumCan = 4;  // not supported: always failed
inline constexpr uint8_t kEnumYDW = 8;

// Multi_SetOption codes.
inline constexpr int32_t kOptionExpertMode = 4711;
inline constexpr int32_t kOptionOpt7019 = 0x7019;

inline constexpr const char* kLibraryVersion = "21.2.4 26-06-03";
// The longest text a caller's 1024-byte buffer holds with its terminator.
inline constexpr size_t kMaxBufferText = 1023;
// Outstanding report requests of one kind.
inline constexpr int kMaxReportRequests = 100;

// "Source-ID " + number + " not found".
std::string SourceNotFoundText(int32_t multiID);
TMultiResultCode TavroResultToMultiCode(int code);
// Decimals (7..11) of the phase values of a channel with this frequency.
int GetFrequencyDecimals(double value);

// ---- Unit start and end ----
// Start: the source list with source 0. Runs on first use of any routine;
// a second start does nothing.
void Gathera_Initialize();
// End: frees the requests, the device lists and every source. No other
// thread may use the API meanwhile. A later start begins again at source 0.
void Gathera_Finalize();

// ---- Set-up and process-wide options ----
// Event and flag for every source created from now on. The event must
// outlive those sources.
void Multi_SetReceiveEvent(TTavro_Event* event, bool resetEventWhenEmpty);
void Multi_SetOption(int32_t code);
void Multi_SetSimulatorOptions(bool simulateLRT, bool simulateVKP);
int32_t Multi_CreateSource();
int32_t Multi_SourceCount();
std::string Multi_GetLibraryVersion();
// The closed library's version-date text, or why it could not be loaded.
std::string Multi_LoadInitYDWLibrary(bool logToFile, int32_t logId);

// ---- Enumeration ----
// list: the names of the devices found, joined by ","; result: failed kinds.
uint8_t Multi_EnumerateDevices(std::string& list, uint8_t kinds);
// Clears the enumeration errors first; a list longer than kMaxBufferText is
// cut and "Buffer too small" is added to the errors. list may be null.
uint8_t Multi_EnumerateDevicesToBuffer(std::string* list, uint8_t kinds);
// The enumeration errors joined by "; "; empty when none.
std::string Multi_GetEnumerateError();
// A copy of the device information of that serial number.
std::optional<TTavro_DeviceInfo> Multi_GetDeviceInfo(int32_t serialNumber);

// ---- Connection ----
// buffer: in the connection string; out the error text when the result is
// mrFailed (or mrSourceNotFound), unchanged on mrOk.
TMultiResultCode Multi_OpenConnectionEx(int32_t multiID, std::string& buffer, bool blockingIO,
                                        bool contextTool);
TMultiResultCode Multi_OpenConnection(int32_t multiID, std::string& buffer, bool blockingIO);
TMultiResultCode Multi_OpenConnectionContextTool(int32_t multiID, std::string& buffer, bool blockingIO);
void Multi_CloseConnection(int32_t multiID);
// buffer: an IPv4 address or empty (clears it); out the error text on mrFailed.
TMultiResultCode Multi_SetServerIPforPeer(int32_t multiID, std::string& buffer);

// The source's report device, held under the source's guard: while the
// access lives, nothing closes, reopens or retrieves from that source. Keep
// it short; the holder may call Multi_ routines of the same source, but must
// not take another source's access meanwhile.
class TActualDeviceAccess {
 public:
  TActualDeviceAccess() = default;
  TActualDeviceAccess(std::unique_lock<std::recursive_mutex> guard, TTavro_ReportDevice* device)
      : FGuard(std::move(guard)), FDevice(device) {}
  TTavro_ReportDevice* Get() const { return FDevice; }
  TTavro_ReportDevice* operator->() const { return FDevice; }
  explicit operator bool() const { return FDevice != nullptr; }

 private:
  std::unique_lock<std::recursive_mutex> FGuard;
  TTavro_ReportDevice* FDevice = nullptr;
};
// Empty for an invalid number or a closed source.
TActualDeviceAccess Multi_GetActualDevice(int32_t multiID);

// ---- Per-source logs and options ----
// The main log's file name; empty when it has none, the not-found text for an
// invalid number.
std::string Multi_GetDllLogFileName(int32_t multiID);
TMultiResultCode Multi_DebugFlags(int32_t multiID, bool reportLog, bool lowLevelLog);
// limitType: a TLogLimitType (0..2); another value gives mrIgnored.
TMultiResultCode Multi_SetDllLogLimit(int32_t multiID, uint8_t limitType, int32_t size);
TMultiResultCode Multi_SetDecimalSeparator(int32_t multiID, char ch);
TMultiResultCode Multi_SetKeep7016Timestamps(int32_t multiID, bool keep);

// ---- Output folder, logs, recordings and the local TCP server ----
// (GatheraRecording.cpp.) Texts come back empty where the original answers
// a null pointer; an invalid number gives the not-found text.

// One trailing '/' or backslash is dropped. The error text (e.g. no write
// permission), empty when the folder was taken.
std::string Multi_SetOutputPath(int32_t multiID, const std::string& path);
// Opens (enable) or closes the source's main log "Tavro_DLL_LOG_" + name +
// ".txt" in its output folder; without a name the source number names it.
// The log's error text, empty when fine.
std::string Multi_SetDllLogEx(int32_t multiID, bool enable, const std::optional<std::string>& name,
                              bool errorLog);
std::string Multi_SetDllLog(int32_t multiID, bool enable, const std::optional<std::string>& name);
std::string Multi_SetDllErrorLog(int32_t multiID, bool enable, const std::optional<std::string>& name);
// The stream and stream debug logs; without a name the name is empty.
std::string Multi_SetStreamLog(int32_t multiID, bool enable, const std::optional<std::string>& name,
                               bool errorLog);

// mrOk, mrNotConnected when the file was not started (no device, a device
// that records nothing, or a file that cannot be opened), mrSourceNotFound.
TMultiResultCode Multi_SaveBinaryData(int32_t multiID, const std::string& name);
// mrOk, mrNotConnected when nothing was being saved, mrSourceNotFound.
TMultiResultCode Multi_StopSaveBinaryData(int32_t multiID);
// mrOk, mrFailed when the file cannot be opened, mrSourceNotFound.
TMultiResultCode Multi_SaveReportData(int32_t multiID, const std::string& name);
// mrOk, mrFailed when nothing was being written, mrSourceNotFound; mrOk at
// once when the unit has ended (a late call during shut-down).
TMultiResultCode Multi_StopSaveReportData(int32_t multiID);

// Starts the source's server (made on first use). port: in the port wanted
// (0: the system's choice), out the port in use. mrOk running, mrFailed
// (Multi_GetTcpServerError says why), mrSourceNotFound.
TMultiResultCode Multi_StartTcpServer(int32_t multiID, uint16_t& port);
// mrOk stopped or no server, mrFailed when stopping failed, mrSourceNotFound.
TMultiResultCode Multi_StopTcpServer(int32_t multiID);
// The server's last error text; empty when none.
std::string Multi_GetTcpServerError(int32_t multiID);
// Hands a log line (log type 0..7) to the source's server; ignored for an
// invalid number, an empty text or a source without server. Waits for no
// lock of the API or the source: callers may hold a lock of their own.
void Multi_TcpServerTakeLogData(int32_t multiID, const std::string& text, int32_t logType, double time);
// mrOk, mrServerDown without server, mrSourceNotFound.
TMultiResultCode Multi_SetOnAppData(int32_t multiID, TTavro_AppDataHandler handler, void* data);

// ---- Queries (the value for an invalid number or without device) ----
uint16_t Multi_GetServerPort(int32_t multiID);                             // 0
std::string Multi_GetServerAddress(int32_t multiID);                       // ""
uint8_t Multi_GetUserID(int32_t multiID);                                  // 255
bool Multi_IsFileDevice(int32_t multiID);                                  // false
uint16_t Multi_GetHardFeature(int32_t multiID);                            // 0
int32_t Multi_GetFirmwareVersion(int32_t multiID);                         // -1
int32_t Multi_GetSerialNumber(int32_t multiID);                            // -1
uint8_t Multi_GetDeviceStartState(int32_t multiID);                        // 0
int32_t Multi_GetCalibFactor(int32_t multiID);                             // 0 for an invalid number
int32_t Multi_GetPendingCommands(int32_t multiID);                         // 0
void Multi_GetStatistics(TTavro_Statistics& statistics, int32_t multiID);  // cleared

// ---- Reports and commands ----
// text: the report line, or an error text; deviceMs is written only with an
// answer (callers preset it, -1 meaning no device time).
TMultiResultCode Multi_GetReportEx(int32_t multiID, std::string& text, int64_t& deviceMs);
// The same with the report's arrival: when it was read from the device, UTC
// ms (TDateTime days x 86400000); NaN when not known.
TMultiResultCode Multi_GetReportEx(int32_t multiID, std::string& text, int64_t& deviceMs,
                                   double& arrivalUtcMs);
// Errors come as Error records (code 17 with the not-found text for an
// invalid number).
void Multi_GetReportStruct(TTavro_ReportStruct& report, int32_t multiID);
// buffer: in the command bytes (1..127 of them); out the error text when the
// result is not mrOk, unchanged on mrOk.
TMultiResultCode Multi_SendCommand(int32_t multiID, std::string& buffer);
// data: everything waiting in the tools buffer, or an error text.
TMultiResultCode Multi_GetToolsData(int32_t multiID, std::string& data);
// Exactly maxLen bytes of the tools buffer when that many wait, else none:
// the result is the number taken. On failure the API code negated, with the
// error text in data.
int32_t Multi_ReadToolsData(int32_t multiID, uint8_t maxLen, std::string& data);

// ---- Device functions ----
TMultiResultCode Multi_SetCalibrationDataString(int32_t multiID, const std::string& text);
TMultiResultCode Multi_CheckReadFHRData(int32_t multiID);
TMultiResultCode Multi_ReadFHRData(int32_t multiID);
TMultiResultCode Multi_SetFHRDataString(int32_t multiID, const std::string& text);
TMultiResultCode Multi_RequestConnectedUser(int32_t multiID);
TMultiResultCode Multi_ResetDevice(int32_t multiID);
TMultiResultCode Multi_SimulateDataLoss(int32_t multiID);

// ---- For the source objects ----
// The enumerated device of that name (enumerating first when nothing was
// enumerated yet), or null with errorText saying why. The device stays the
// API's; use it only while holding the API lock.
TTavro_BaseDevice* FindEnumeratedDevice(const std::string& name, std::string& errorText);
// Takes device out of the vanished devices, without freeing it.
void RemoveVanishedDevice(const TTavro_BaseDevice* device);

}  // namespace zrv
