// Source object: the output folder, the three logs, the report-data and
// binary recordings, and the feed of the local TCP data server.
//
// Files are written with write(2) straight to the kernel, one call per
// line, so that a program that stops or dies loses no line it recorded.
// No file or server error leaves these methods as an exception: each becomes
// the method's answer and a log line.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "device/Tavro_BaseDevice.h"
#include "foundation/FileWrite.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_ReportStruct.h"
#include "source/SourceDeviceRegistry.h"
#include "source/Tavro_Source.h"

namespace zrv {

namespace {

constexpr const char* kNoLocalServerText = "TCP server not available in this build";
// Begins the text lines that carry application data. FeedReportLine drops such lines, and
// kAppDataReportId does the same for records in IsFedToServer. That data is fetched from the
// server by TakeServerAppData, so feeding it would send it back where it came from.
constexpr const char* kAppDataPrefix = "7F40; ";
constexpr uint16_t kAppDataReportId = 0x7F40;

std::string SystemText(int code) {
  return std::system_category().message(code);
}

// "YYYYMMDD_hhnnss" of the local time now, the prefix of a recording's name.
std::string RecordingTime() {
  return FormatDateTime("YYYYMMDD_hhnnss", Now());
}

// Decides which records FeedReport passes on: measurement values and messages other than
// application data. Empty and error records fall to the default and stay out.
bool IsFedToServer(const TTavro_ReportStruct& report) {
  switch (report.GetKind()) {
    case TTavro_ReportKind::Message:
      return report.GetReportId() != kAppDataReportId;
    case TTavro_ReportKind::Phase:
    case TTavro_ReportKind::Double:
    case TTavro_ReportKind::Int32:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Output folder and logs

std::string TSourceItem::SetOutputPath(const std::string& path) {
  // The log and recording names are appended to the folder directly, so it must end in a slash:
  // "/data" becomes "/data/", "/data/" stays as it is, and an empty path becomes "/".
  std::string folder = path;
  if (folder.empty() || folder.back() != '/') folder += '/';
  try {
    std::error_code ec;  // a folder that cannot be made is reported as not writable
    std::filesystem::create_directories(folder, ec);
    if (!DirectoryIsWritable(folder)) {
      LogError(FLogId, FName + ".SetOutputPath no write permission: " + folder);
      return "Invalid path(" + folder + "): no write permission";
    }
    // Stored only after the folder has passed the write check. On failure the previous folder
    // stays in use and the caller gets the reason; an empty answer means success.
    FOutputPath = folder;
    LogSetExceptionFolder(FLogId, folder);
    return {};
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".SetOutputPath(" + folder + ") failed", e);
    return "Invalid path(" + folder + "): " + e.what();
  }
}

// Opens or closes the log file and answers with the log unit's last error. The name is built from
// FOutputPath as it is at this moment, so the folder has to be set first.
std::string TSourceItem::SetDllLog(bool enable, const std::string& name, bool errorLog) {
  if (enable) {
    FDllLogErrorLog = errorLog;
    LogSetFile(FLogId, FOutputPath + "Tavro_DLL_LOG_" + name + ".txt", errorLog);
  } else {
    LogSetFile(FLogId, "", false);
  }
  return LogGetLastError(FLogId);
}

// The stream log and its debug log are opened and closed as a pair. When opening, the answer is
// the error of the first, or that of the debug log if the first has none.
std::string TSourceItem::SetStreamLog(bool enable, const std::string& name, bool errorLog) {
  if (!enable) {
    LogSetFile(FStreamLogId, "", false);
    LogSetFile(FStreamDbgLogId, "", false);
    return LogGetLastError(FStreamLogId);
  }
  FStreamLogErrorLog = errorLog;
  // The caption first, so that the file opened now starts with it.
  SetStreamLogCaption();
  LogSetFile(FStreamLogId, FOutputPath + "Tavro_Stream_LOG_" + name + ".txt", errorLog);
  LogSetFile(FStreamDbgLogId, FOutputPath + "Tavro_StreamDbg_LOG_" + name + ".txt", errorLog);
  std::string error = LogGetLastError(FStreamLogId);
  if (error.empty()) error = LogGetLastError(FStreamDbgLogId);
  return error;
}

// ---------------------------------------------------------------------------
// Report-data recording

void TSourceItem::CloseReportFile() {
  std::lock_guard lock(FReportLock);
  if (FReportFile < 0) return;
  ::close(FReportFile);  // also drops the lock on the file
  // A negative descriptor is the mark for "not recording" that the other methods test. It changes
  // under FReportLock, so a line being written by RecordReportLine is finished before the file is
  // closed.
  FReportFile = -1;
  FReportFileName.clear();
}

// Starts a new recording and ends the running one first, even if the new file then cannot be
// opened. In that case nothing is recorded until the next successful call.
bool TSourceItem::SaveReportData(const std::string& name) {
  CloseReportFile();
  const std::string fileName = FOutputPath + RecordingTime() + "_" + name + "_" + "Tavro_ReportData.txt";
  std::string failure;
  // Opening, locking and emptying are separate steps on purpose: the file is cut to zero length
  // only once the exclusive lock is held, so a recording that another process is writing keeps its
  // content. The lock is asked for without waiting, so a busy file fails at once.
  const int fd = OpenOwnFile(fileName, 0, 0644);
  if (fd < 0) {
    failure = SystemText(errno) + LinkRefusal(fileName);
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Another recorder writes this file: leave it as it is.
    failure = errno == EWOULDBLOCK ? std::string("file in use") : SystemText(errno);
  } else if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    failure = SystemText(errno);
  }
  if (!failure.empty()) {
    // The descriptor is still local here and has to be closed on each failure after the open; this
    // also gives up the lock if it was taken.
    if (fd >= 0) ::close(fd);
    LogError(FLogId, "SaveReportData to " + fileName + " failed: " + failure);
    return false;
  }
  {
    // The descriptor is published only when the file is locked and empty. RecordReportLine uses
    // the same lock and so sees either no file or one that is ready for its first line.
    std::lock_guard lock(FReportLock);
    FReportFile = fd;
    FReportFileName = fileName;
    FReportWriteFailed = false;
  }
  LogInfo(FLogId, "SaveReportData to " + fileName);
  return true;
}

bool TSourceItem::StopSaveReportData() {
  {
    // The lock is held for the test alone, because CloseReportFile takes the same lock itself.
    std::lock_guard lock(FReportLock);
    if (FReportFile < 0) return false;
  }
  LogInfo(FLogId, "StopSaveReportData");
  CloseReportFile();
  return true;
}

bool TSourceItem::IsSavingReportData() const {
  std::lock_guard lock(FReportLock);
  return FReportFile >= 0;
}

// Appends one line, with CR LF added, or does nothing when no recording runs. The lock is held
// during the write, so lines from several threads do not mix and the file cannot be closed in
// between.
void TSourceItem::RecordReportLine(const std::string& line) {
  std::lock_guard lock(FReportLock);
  if (FReportFile < 0) return;
  // One write per line: a reader never sees half a line followed by another.
  if (WriteAll(FReportFile, line + "\r\n")) {
    FReportWriteFailed = false;
    return;
  }
  // A full disk fails every line: say so once until writing works again.
  if (!FReportWriteFailed)
    LogError(FLogId, FName + ".RecordReportLine to " + FReportFileName + " failed: " + SystemText(errno));
  FReportWriteFailed = true;
}

void TSourceItem::RecordReport(const TTavro_ReportStruct& report) {
  const TTavro_ReportKind kind = report.GetKind();
  if (kind == TTavro_ReportKind::None || kind == TTavro_ReportKind::Error) return;
  // Spares building the line when no file is open. RecordReportLine tests again under the lock,
  // since the recording may end between the two.
  if (!IsSavingReportData()) return;
  RecordReportLine(report.ToReportLine(FState.FormatSettings));
}

// ---------------------------------------------------------------------------
// Binary recording (kept by the device)

bool TSourceItem::SaveBinaryData(const std::string& name) {
  TTavro_BaseDevice* device = Device();
  if (!device) {
    LogError(FLogId, FName + ".SaveBinaryData: no device");
    return false;
  }
  const std::string fileName = FOutputPath + RecordingTime() + "_" + name + "_" + "Tavro_BinaryData.bin";
  try {
    if (device->SaveBinaryData(fileName)) return true;
    LogError(FLogId, FName + ".SaveBinaryData to " + fileName + " failed, device=" + device->ToString());
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".SaveBinaryData to " + fileName + " failed", e);
  }
  return false;
}

bool TSourceItem::StopSaveBinaryData() {
  TTavro_BaseDevice* device = Device();
  return device && device->StopSaveBinaryData();
}

// ---------------------------------------------------------------------------
// Local TCP data server

std::shared_ptr<ITavro_LocalServer> TSourceItem::TcpServer() const {
  // The atomic flag lets callers without a server leave without taking the lock, which matters as
  // this is asked for each report. The caller gets a shared pointer of its own, so the server
  // stays alive during a call made after the lock is released.
  if (!FTcpServerSet.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(FTcpServerLock);
  return FTcpServer;
}

bool TSourceItem::HasTcpServer() const {
  return TcpServer() != nullptr;
}

// Creates the server on first use and starts it. The port goes in as the wanted one and is
// replaced by the server's own only if it runs. When StartServer answers false without an
// exception, the stored error stays empty and GetTcpServerError asks the server for the text.
bool TSourceItem::StartTcpServer(uint16_t& port) {
  std::shared_ptr<ITavro_LocalServer> server = TcpServer();
  std::string error;
  if (!server) {
    try {
      std::unique_ptr<ITavro_LocalServer> created = FHost.DeviceRegistry().CreateLocalServer(FLogId);
      if (created) {
        created->SetLowLevelLog(FLowLevelLog);
        created->SetStorageEnabled(false);
        server = std::move(created);
      } else {
        error = kNoLocalServerText;
        LogError(FLogId, FName + ".StartTcpServer: " + error);
      }
    } catch (const std::exception& e) {
      error = e.what();
      LogException(FLogId, FName + ".StartTcpServer create failed", e);
    }
    std::lock_guard lock(FTcpServerLock);
    FTcpServerError = error;
    FTcpServer = server;
    // Set after the pointer and with release order, so a thread that reads true in TcpServer goes
    // on to find the server stored.
    FTcpServerSet.store(server != nullptr, std::memory_order_release);
    if (!server) return false;
  } else {
    std::lock_guard lock(FTcpServerLock);
    // A server from an earlier start is used again. Its old error is dropped, or GetTcpServerError
    // would go on answering with it.
    FTcpServerError.clear();
  }
  bool running = false;
  try {
    running = server->StartServer(port);
    if (running) port = server->Port();
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".StartTcpServer failed", e);
    std::lock_guard lock(FTcpServerLock);
    FTcpServerError = e.what();
    running = false;
  }
  return running;
}

// Having no server counts as stopped. The server object is kept after the stop: HasTcpServer still
// answers true, and the next StartTcpServer starts the same object again.
bool TSourceItem::StopTcpServer() {
  const std::shared_ptr<ITavro_LocalServer> server = TcpServer();
  if (!server) return true;
  {
    std::lock_guard lock(FTcpServerLock);
    FTcpServerError.clear();
  }
  try {
    return server->StopServer();
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".StopTcpServer failed", e);
    std::lock_guard lock(FTcpServerLock);
    FTcpServerError = e.what();
    return false;
  }
}

// An error kept from creating, starting or stopping comes first; without one the server is asked.
// That call is made after the lock is released, so it does not hold up other threads.
std::string TSourceItem::GetTcpServerError() const {
  std::shared_ptr<ITavro_LocalServer> server;
  {
    std::lock_guard lock(FTcpServerLock);
    if (!FTcpServerError.empty()) return FTcpServerError;
    server = FTcpServer;
  }
  if (!server) return {};
  try {
    return server->ErrorText();
  } catch (const std::exception& e) {
    return e.what();
  }
}

void TSourceItem::TcpServerTakeLogData(const std::string& text, int32_t logType, double time) {
  if (text.empty()) return;
  const std::shared_ptr<ITavro_LocalServer> server = TcpServer();
  if (!server) return;
  try {
    server->TakeLogData(text, logType, time);
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".TcpServerTakeLogData failed", e);
  }
}

// The handler is handed to the server object and not kept here, so StartTcpServer must have
// created one before. Otherwise the answer is Tavro_Err_ServerDown and the handler is lost.
Tavro_Result TSourceItem::SetOnAppData(TTavro_AppDataHandler handler, void* data) {
  const std::shared_ptr<ITavro_LocalServer> server = TcpServer();
  if (!server) return Tavro_Err_ServerDown;
  try {
    server->SetOnAppData(std::move(handler), data);
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".SetOnAppData failed", e);
    return Tavro_Err_Exception;
  }
  return Tavro_No_Err;
}

void TSourceItem::FeedReportLine(const std::string& line) {
  if (line.empty() || line.starts_with(kAppDataPrefix)) return;
  const std::shared_ptr<ITavro_LocalServer> server = TcpServer();
  if (!server) return;
  try {
    server->TakeDllData(line);
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".FeedReportLine failed", e);
  }
}

void TSourceItem::FeedReport(const TTavro_ReportStruct& report) {
  // Both tests come before the record is turned into text, so that work is done only for a report
  // that has a receiver.
  if (!IsFedToServer(report) || !HasTcpServer()) return;
  FeedReportLine(report.ToReportLine(FState.FormatSettings));
}

// Answers true only if text was fetched. No server, no waiting data and an exception all give
// false with an empty text, so both retrieval paths can call it before each read.
bool TSourceItem::TakeServerAppData(std::string& text) {
  text.clear();
  const std::shared_ptr<ITavro_LocalServer> server = TcpServer();
  if (!server) return false;
  try {
    text = server->GetAppData();
  } catch (const std::exception& e) {
    LogException(FLogId, FName + ".TakeServerAppData failed", e);
    text.clear();
  }
  return !text.empty();
}

}  // namespace zrv
