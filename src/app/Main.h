// The main window: a one-line menu strip that owns everything the running
// program shows and keeps (session lists, message list, multi-sampler,
// notification rules, sync list, e-mail sender, report thread, and later the
// view and info windows). This unit holds its state, its create handler, the
// close question, the close and destroy handlers, the end of the session on
// SIGTERM and the USB hot-plug forwarding.
//
// Threads: everything here runs on the main thread, except the hot-plug
// callbacks (hot-plug thread) and the SIGTERM handler (any thread). Both only
// hand their event to the main thread: the hot-plug callbacks through a
// queued call, the signal through a self-pipe read by a socket notifier.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Tavro_CommonTypes.h"
#include "foundation/ZRV_Common.h"

class QCloseEvent;
class QSocketNotifier;

namespace zrv {

class TZRV_MultiSampler;
class TNotificationList;
class TEMailSender;
class TZRV_ReportThread;
class TSessionItem;
class TMDIChild;

// What the connection dialog gave for a source whose type or open string
// changed; the change itself is carried out by the display tick
// (DoSessionChange).
struct TSessionChangeRequest {
  int32_t SessionType = 0;
  std::string OpenString;
  int32_t ConnectionType = -1;
  int32_t Color = 0xFFFF00;  // $00BBGGRR
  std::string FriendlyName;
  // Counter sessions only.
  bool ClearBuffer = false;
  bool UseDeviceCalibration = false;
  bool Ref20MHz = false;
  std::string ServerIPforPeer;
  int32_t TransmitChannels = 0;  // 0 = all
};

// What the program body hands the main window.
struct TMainFormStart {
  std::string ExePath;                 // the executable's full path
  std::vector<std::string> Arguments;  // command-line arguments, without the program name
  // Problems met while loading the settings files; shown as errors (code 61)
  // once the message list exists.
  std::vector<std::string> SettingsProblems;
};

// The source API's version is accepted from 21.2 on; true for "21.2.4 26-06-03".
bool LibraryVersionAccepted(const std::string& dllInfo);
// Expert mode: the executable's file name contains "Profi" (with case), or an
// argument equals the access code as a whole.
bool IsProfiStart(const std::string& exePath, const std::vector<std::string>& arguments);

// Checks a root folder of the settings (key "DebugRootFolder" or
// "LogRootFolder"): it must exist or be creatable and be writable. Empty when
// it is usable, else the message for the debug log and the message list
// ("Invalid path " + key + "=" + quoted folder [+ ": no write permission"]
// + " -> " + fallback); the caller then uses the fallback.
std::string CheckRootFolder(const std::string& key, const std::string& folder, const std::string& fallback);

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kAppName = "ZRV_App";
  static constexpr const char* kVersion = "3.5.0";
  static constexpr const char* kVersionDate = "2026-06-12";
  static constexpr const char* kProfiAccessCode = "Rk5t=Hw!mo";
  static constexpr int kDisplayIntervalMs = 100;
  static constexpr int kCheckIntervalMs = 60000;
  static constexpr int32_t kIniErrorCode = 61;

  using TUsbHandler = std::function<void(uint16_t vendorId, uint16_t productId)>;

  explicit TMainForm(TMainFormStart start, QWidget* parent = nullptr);
  // The destroy handler (FormDestroy).
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // The create handler, run once by the program body right after
  // construction. Throws when the source API's version is not accepted
  // (LibVersionOK stays false); the body hands that to DoException.
  void FormCreate();
  // The start routine: run by the body only when LibVersionOK.
  void LosGehts();
  // The application's exception handler.
  void DoException(const std::string& sender, const std::exception& e);

  // Ends the user's session: closes without the logging question.
  void DoEndSession();

  // Hot-plug: registration (create handler) and the two callbacks, which run
  // on the main thread (the hot-plug thread queues them).
  void UsbRegister();
  void UsbAttached(uint16_t vendorId, uint16_t productId);
  void UsbDetached(uint16_t vendorId, uint16_t productId);
  // The device configuration dialog's attach and detach handlers (main
  // thread); empty until that dialog exists.
  void SetUsbHandlers(TUsbHandler attached, TUsbHandler detached);

  // Message list: until its own unit exists, items are only kept.
  void AddErrorIntern(int32_t source, int32_t code, uint32_t subCode, const std::string& text);
  // A message of a session, the report thread or the multi-sampler; any thread.
  void AddMessageFromThread(int32_t source, int32_t code, const std::string& text, int32_t kind);
  std::vector<TMessageItem> MessageItems() const;

  // ---- Sessions (their own unit) ----
  // A new session of sessionType (0, 1, 2, 4; nullptr for any other) at
  // index, with its settings read; not yet in SessionList.
  std::shared_ptr<TSessionItem> CreateSession(int32_t sessionType, int32_t index);
  // For a session already in SessionList: copy list, info window, menus.
  void CreateSessionControls(const std::shared_ptr<TSessionItem>& session);
  // Closes and frees session with its copy, windows, info window, menus and keys.
  void RemoveSession(const std::shared_ptr<TSessionItem>& session, std::vector<TMDIChild*>* saved = nullptr);
  void UpdateSessionDependents();
  // Asks the display tick for a change or a removal of session.
  void SetPendingChange(const std::shared_ptr<TSessionItem>& session, TSessionChangeRequest request);
  void SetPendingRemove(const std::shared_ptr<TSessionItem>& session);
  // True when nothing had to be opened ("none") or the device opened.
  bool OpenDevice(const std::shared_ptr<TSessionItem>& session, bool quiet);

  // ---- View array (its own unit) ----
  // Creates and registers a window of kind for session; null for kinds
  // outside 1..11.
  TMDIChild* CreateChildView(int32_t kind, const std::shared_ptr<TSessionItem>& session, bool restored);

  // ---- New, changed, removed and reopened sources (MainSources.cpp) ----
  // The Source menu's actions; tag is the action's Tag (session index in
  // bits 8..15), senderName the action's name for the debug lines.
  // fromStart: called by the start routine (no device opened, no windows).
  void SourceNewExecute(bool fromStart);
  void SourceChangeExecute(int32_t tag, const std::string& senderName);
  void SourceRemoveExecute(int32_t tag, const std::string& senderName);
  void SourceReOpenExecute(int32_t tag);

  bool Profi() const { return FProfi; }
  bool LibVersionOK() const { return FLibVersionOK; }
  bool Started() const { return FStarted; }
  bool Closing() const { return FClosing; }
  bool EndSession() const { return FEndSession; }
  const std::string& DllInfo() const { return FDllInfo; }
  const std::string& ExeName() const { return FExeName; }
  TZRV_MultiSampler* MultiSampler() const { return FMultiSampler.get(); }
  TNotificationList* Notifications() const { return FNotifications.get(); }
  TZRV_ReportThread* ReportThread() const { return FReportThread.get(); }
  QTimer& DisplayTimer() { return FDisplayTimer; }

  // The logging question is asked while this is set (the logging indicator
  // keeps it).
  void SetLoggingActive(bool value) { FLoggingActive = value; }

 protected:
  // Close question and close handler.
  void closeEvent(QCloseEvent* event) override;

 private:
  bool FormCloseQuery();
  void FormClose();
  void FormDestroy();
  // Saves the settings; closeWindows also closes the view and info windows.
  void SaveSettings(bool closeWindows);
  void DisplayTimerTimer();
  void InstallSigTerm();
  void DoSig(int signal);
  // Sends the number of channels to transmit (0 = all) to the session's device.
  void DoChannelTransmit(int32_t index, int32_t channels);
  void StartDisplayTimer();
  // The default windows of a new source, laid out below the main window.
  void CreateDefaultViews(const std::shared_ptr<TSessionItem>& session);

  const TMainFormStart FStart;

  // State fields, in the order of the design.
  bool FProfi = false;
  bool FEndSession = false;
  bool FLoggingActive = false;
  bool FDebugLogging = false;
  mutable std::mutex FMessageLock;  // the message list is filled from worker threads too
  std::vector<TMessageItem> FMessageList;
  std::atomic<bool> FThreadMessages{false};
  std::atomic<bool> FThreadInfos{false};
  bool FLastRun = false;
  bool FStarted = false;
  bool FClosing = false;
  bool FAppCanceled = false;
  std::string FExeName;
  bool FLoadingSettings = false;
  std::shared_ptr<TZRV_MultiSampler> FMultiSampler;
  std::unique_ptr<TNotificationList> FNotifications;
  int32_t LockDisplayTimer = 0;
  int32_t FChildHigh = -1;
  std::shared_ptr<TEMailSender> FEMailSender;
  std::vector<std::string> FDriveList;
  uint64_t FLastDiskCheck = 0;
  std::unique_ptr<TTavro_Event> FReceiveEvent;
  std::unique_ptr<TZRV_ReportThread> FReportThread;
  int32_t FCYCaption = 0;
  int32_t FCYMenu = 0;
  std::string FDllInfo;
  bool FLibVersionOK = false;
  bool FCreated = false;  // the create handler ran (the destroy handler frees only then)

  QTimer FDisplayTimer;
  QTimer FCheckTimer;
  QSocketNotifier* FSigTermNotifier = nullptr;  // child of this window
  bool FOwnsSigTerm = false;                    // this window installed the SIGTERM handler
  TUsbHandler FOnUsbAttached;
  TUsbHandler FOnUsbDetached;
};

}  // namespace zrv
