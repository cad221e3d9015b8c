// The main window: a one-line menu strip that owns everything the running
// program shows and keeps (session lists, message list, multi-sampler,
// notification rules, sync list, e-mail sender, report thread, and later the
// view and info windows). This unit holds its state, its create handler, the
// close question, the close and destroy handlers, the end of the session on
// SIGTERM and the USB hot-plug forwarding.
//
// Threads: everything here runs on the main thread, except the hot-plug
// callbacks (hot-plug thread) and the SIGTERM handler (any thread). Both only
// hand their event to the main thread: the hot-plug callbacks through
// `FHandOver`, the signal through a self-pipe read by a socket notifier.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/CallbackGate.h"
#include "app/MainDrives.h"
#include "app/MainMessageList.h"
#include "app/ZRV_Menu.h"
#include "dialogs/HandOver.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/ZRV_Common.h"

class QAction;
class QCloseEvent;
class QMenu;
class QObject;
class QDialog;
class QSocketNotifier;

namespace zrv {

class TFormLogFileDefinition;
class TFormDebugSelection;
class TSplashForm;
class TZRV_MultiSampler;
class TNotificationList;
class TEMailSender;
class TNotification;
class TZRV_ReportThread;
class TSessionItem;
class TMDIChild;
class TInfoChild;
class TFormConfigDevice;
class TFormLogin;
struct TMainSyncData;

// The main window's bounds moved back onto a monitor: the first work area
// that holds them whole, else the screen's work area; a left (top) edge
// outside it or within 20 pixels of its right (bottom) edge goes to its
// left (top) edge, and a window larger than it shrinks to it.
QRect CheckScreenBounds(const QRect& bounds, const std::vector<QRect>& workAreas, const QRect& screenArea);

// The view kind of a settings file older than version 5 in today's numbers;
// values outside 1..17 unchanged.
int32_t ConvertOldViewKind(int32_t kind);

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

// One entry of the view-window array: entry 0 is the message window; a
// window's Tag is its entry number + 1.
struct TChildEntry {
  int32_t Id = 0;  // view kind
  TMDIChild* Window = nullptr;
  QAction* MenuItem = nullptr;  // its Window-menu entry
  int32_t WindowState = 0;      // at the main window's last minimise; 0 normal
  bool Restored = false;        // recreated from the settings by the start routine
};

// True for an open string that addresses a device or server on the network
// (the question "Connect server again?" is asked only for these).
bool IsAddressOpenString(const std::string& openString);
class TMessageChild;

// What the program body hands the main window.
struct TMainFormStart {
  std::string ExePath;                 // the executable's full path
  std::vector<std::string> Arguments;  // command-line arguments, without the program name
  // Problems met while loading the settings files; shown as errors (code 61)
  // once the message list exists.
  std::vector<std::string> SettingsProblems;
  // A window for tests of single units: the start routine restores no
  // workspace (no sessions or views from the settings, no connection question).
  bool BareStart = false;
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

// Runs a view dialog of the view actions modally; true after OK. The default
// is exec(); tests answer instead (null restores the default).
void SetViewDialogRunner(std::function<bool(QDialog&)> runner);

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

  // ---- Message list (MainMessages.cpp) ----
  // The callback of every session and of the multi-sampler: kind 0 error,
  // 1 warning, 2 info (others ignored); the Thread variant when fromThread.
  void AddMessage(int32_t source, int32_t code, int32_t subCode, const std::string& text, int32_t kind,
                  bool fromThread);
  // Main thread: errors open the message window once the start routine has
  // finished, warnings always, infos only redraw it when it exists.
  void AddError(int32_t source, int32_t code, int32_t subCode, const std::string& text);
  void AddWarning(int32_t source, int32_t code, int32_t subCode, const std::string& text);
  void AddInfo(int32_t source, int32_t code, int32_t subCode, const std::string& text);
  // Worker threads: the item is added and handed to the notification rules;
  // the window is left to the next display tick (ShowThreadMessages).
  void AddErrorThread(int32_t source, int32_t code, int32_t subCode, const std::string& text);
  void AddWarningThread(int32_t source, int32_t code, int32_t subCode, const std::string& text);
  void AddInfoThread(int32_t source, int32_t code, int32_t subCode, const std::string& text);
  void AddErrorIntern(int32_t source, int32_t code, uint32_t subCode, const std::string& text,
                      bool fromThread = false);
  void AddInfoIntern(int32_t source, int32_t code, uint32_t subCode, const std::string& text,
                     bool fromThread);
  // A message of a session, the report thread or the multi-sampler; any thread.
  void AddMessageFromThread(int32_t source, int32_t code, const std::string& text, int32_t kind);
  std::vector<TMessageItem> MessageItems() const;
  TMainMessageList& MessageList() { return FMessageList; }
  // The display tick's part: brings the message window up for waiting
  // errors and warnings of worker threads, redraws it for waiting infos and
  // clears both flags. Main thread.
  void ShowThreadMessages();
  bool ThreadMessagesWaiting() const { return FThreadMessages.load() || FThreadInfos.load(); }
  // "Clear Messages": empties the list and redraws the window.
  void ClearMessages();
  // The message window, made when create and missing; null otherwise.
  TMessageChild* MessageWindow(bool create);
  // A session's colour changed: its messages take it.
  void UpdateMessageColour(int32_t source);
  void DoException(const QObject* sender, const std::exception& e);

  // ---- Main menu (MainMenus.cpp; per-source entries in ZRV_Menu.h) ----
  struct TMainMenus {
    QMenu* Source1 = nullptr;
    QMenu* Window1 = nullptr;
    QMenu* Action1 = nullptr;
    QMenu* Logging1 = nullptr;
    QMenu* Devices1 = nullptr;
    QMenu* Options1 = nullptr;
    QMenu* Help1 = nullptr;
    QMenu* Intern1 = nullptr;
    QMenu* cmdLogShowInfo = nullptr;
    QAction* N_Source = nullptr;
    QAction* cmdLineLogFile = nullptr;
  };
  using TStartDetached =
      std::function<bool(const std::string& program, const std::vector<std::string>& args)>;
  // Builds the fixed menu tree and the action list (create handler).
  void CreateMainMenu();
  const TMainMenus& Menus() const { return FMenus; }
  TActionList* Actions() const { return FActions.get(); }
  TSourceMenus* SourceMenus() const { return FSourceMenus.get(); }
  // The menu entry named name anywhere in the main menu, or null.
  QAction* FindMenuEntry(const std::string& name) const;
  // The shared click handler of the entries without an action.
  void MenuClick(QAction* sender);
  // The dialogs behind menu entries come with their own units: each sets the
  // handler of its entry (by entry name), which MenuClick then runs.
  void SetMenuHandler(const std::string& entryName, std::function<void()> handler);
  // Starts a program without a shell and without waiting (xdg-open).
  void SetStartDetached(TStartDetached start) { FStartDetached = std::move(start); }
  void MenuAddNewSession(TSessionItem& session);
  void MenuDeleteSession(int32_t index);
  void MenuUpdateCFSession(TSessionItem& session);
  void MenuUpdatePPI(TSessionItem& session);
  void MenuUpdateQMJSession(TSessionItem& session);
  void MenuUpdateVKPSession(TSessionItem& session);
  void MenuUpdateSessionCaption(int32_t index);
  // One Devices entry per device of the device-information list.
  void MenuDevicesUpdate();
  // Log-definition entries of the Logging menu.
  void MenuLoggingAddDefinition(int32_t slot);
  // An entry for every definition of the multi-sampler that has none yet
  // (the definitions read from the settings at start).
  void MenuLoggingAddDefinitions();
  void MenuLogChangeDef(int32_t slot);
  void MenuLogUpdateDefs();
  void MenuLogCheckRemovedDefinitions();
  void MenuLogOpenCloseClick(int32_t slot);
  void MenuLogChangeDefClick(int32_t slot) { MenuLogChangeDef(slot); }
  void MenuLogRemoveDefClick(int32_t slot);
  // The log definition dialog: shows the definition of slot and applies the
  // operator's changes; true when it changed anything.
  void SetLogDefinitionEditor(std::function<bool(int32_t slot)> edit) {
    FLogDefinitionEditor = std::move(edit);
  }

  // ---- Option, logging and message actions (MainOptionActions.cpp) ----
  // Menu handlers of these actions and the log definition dialog as the
  // Logging menu's editor.
  void ConnectOptionActions();
  // "Info...": the About box, modal. ("Memory Map" does nothing; its entry
  // is hidden.)
  void HelpAboutExecute();
  // The start routine's identity lines of the About box.
  void FillAboutBox();
  // The logging indicator window; null before it is made.
  TSplashForm* LoggingIndicatorWindow() const { return FSplash; }
  // Makes the logging indicator window at first use (the program makes it
  // in its place among the forms, CreateAppForms).
  TSplashForm& LoggingIndicatorForm();
  // "New Log Configuration...": a new definition into the first free slot.
  void LogNewDefExecute();
  // Shows slot's definition in the log definition dialog and applies the
  // changes; true when the operator confirmed.
  bool EditLogDefinition(int32_t slot);
  void MessageSaveExecute();
  // Runs the (prepared) log definition dialog; true for "Ok". Tests replace
  // the modal run.
  void SetLogDefinitionRunner(std::function<bool(TFormLogFileDefinition&)> run) {
    FLogDefinitionRunner = std::move(run);
  }
  TFormLogFileDefinition& LogDefinitionForm();
  // Option codes: 1 display separator, 2 log separator (+8 when the log time
  // format changed with it), 4 temperature unit, 0x10/0x20 log time source
  // and zone. To every session, every view window, then the multi-sampler.
  void UpdateOptions(int32_t code);
  void OptionDecSepExecute(const std::string& actionName);
  void OptionTempUnitExecute(const std::string& actionName);
  void ToggleLogDefinition(int32_t slot) { MenuLogOpenCloseClick(slot); }
  // "Debug Files...": the dialog, then the root folder, app mode and each
  // session's debug, stream and test-data switches.
  void DebugFilesExecute();
  // The info windows' debug switches of one session.
  void DebugEnable(int32_t sessionIndex, int32_t debugMode, int32_t streamMode, bool testReports);
  TFormDebugSelection& DebugFilesForm();
  // "Root Folder..." and "Time settings..." of the Logging menu.
  void LogRootFolderClick();
  void LogTimeSettingsClick();
  // Runs the Logging menu's small dialogs modally; tests replace the run.
  void SetOptionDialogRunner(std::function<bool(QDialog&)> run) { FOptionDialogRunner = std::move(run); }

  // ---- Notification options and big messages (MainNotifyOptions.cpp) ----
  // The Options entries "Email Notifications...", "Config Email Server..."
  // and "Popup Message Notifications...", and the big-message window as the
  // notification list's show callback (create handler).
  void ConnectNotificationOptions();
  void EmailNotificationsClick();
  void ConfigEmailServerClick();
  void BigNotificationsClick();
  // The main e-mail sender from the stored mail-server login (none without
  // a host); the notification list takes it.
  void ConfigureMailSender();
  std::shared_ptr<TEMailSender> MailSender() const { return FEMailSender; }
  // Shows a Big rule in the big-message window, captioned with the time of
  // its message (TDateTime). Main thread.
  void ShowBigMessage(const std::shared_ptr<TNotification>& rule, double time);
  // Display tick: the big messages and refused commands that worker threads
  // left for the main thread.
  void ShowPendingThreadNotifications();
  // A command to the device failed (code 76): the source's info window
  // drops its pending request; from a worker thread on the next tick.
  void CommandFailed(int32_t source, bool fromThread);

  // ---- Log drives and logging indicator (MainDrives.cpp) ----
  void CheckDrives();
  // Free space of a folder's drive in percent (GetDiskFreePercent by
  // default); tests set their own.
  using TDiskFreeProbe = std::function<double(const std::string& folder)>;
  void SetDiskFreeProbe(TDiskFreeProbe probe) { FDiskFreeProbe = std::move(probe); }
  void UpdateLoggingIndicator();
  const std::vector<std::string>& DriveList() const { return FDriveList; }
  bool DebugLogging() const { return FDebugLogging; }
  bool LoggingActive() const { return FLoggingActive; }
  // "Debug Logging", "Logging" or empty (indicator hidden).
  const std::string& LoggingIndicatorText() const { return FLoggingIndicatorText; }
  // Shows the indicator text under the main window; empty hides it.
  void SetLoggingIndicator(std::function<void(const std::string&)> show) {
    FShowLoggingIndicator = std::move(show);
  }

  // ---- Sessions (MainSessions.cpp) ----
  // A new session of sessionType (0, 1, 2, 4; nullptr for any other) at
  // index, with its settings read; not yet in SessionList.
  std::shared_ptr<TSessionItem> CreateSession(int32_t sessionType, int32_t index);
  // For a session already in SessionList: copy list (and the VKP copy of a
  // counter session), info window, menus.
  void CreateSessionControls(const std::shared_ptr<TSessionItem>& session);
  // Display tick: replaces FPendingChange by a session built from
  // FChangeRequest.
  void DoSessionChange(const std::shared_ptr<TSessionItem>& session);
  void DoSessionRemove(const std::shared_ptr<TSessionItem>& session);
  // Closes and frees session with its copy, windows (or saves them into
  // saved), info window, menus and keys. The report thread is told first and
  // the removal waits for a poll of the session in progress.
  void RemoveSession(const std::shared_ptr<TSessionItem>& session, std::vector<TMDIChild*>* saved = nullptr);
  void RemoveSessionCopy(const std::shared_ptr<TSessionItem>& session, std::vector<TMDIChild*>* saved,
                         bool dropOriginal);
  void ClearSessionListCopy();
  void UpdateSession(TSessionItem* session);
  void UpdateSessionDependents();
  // The notify callback of every session; any thread (queued to the main
  // thread when called elsewhere).
  void SessionNotify(TSessionItem* session);
  bool CheckSensorConnections();
  void CheckTimerTimer();
  // Asks the display tick for a change or a removal of session.
  void SetPendingChange(const std::shared_ptr<TSessionItem>& session, TSessionChangeRequest request);
  void SetPendingRemove(const std::shared_ptr<TSessionItem>& session);
  std::shared_ptr<TSessionItem> PendingChange() const { return FPendingChange.lock(); }
  std::shared_ptr<TSessionItem> PendingRemove() const { return FPendingRemove.lock(); }
  // The display tick's deferred work (steps 3 and 4): removal, then change.
  void DoPendingSessionWork();
  // Moves the debug keys of a session ("Source" + index) when sessions are
  // renumbered: renumber[old] = new index (-1: dropped).
  static void RenumberSessionDebugKeys(const std::vector<int32_t>& renumber);

  // ---- Commands, sync handlers 1..5, opening (MainCommands.cpp) ----
  TInfoChild* GetInfoChild(int32_t index) const;
  void SendSessionCommand(uint8_t code, const std::string& text, int32_t sessionIndex);
  void SendSessionHexCommand(const std::string& command, const std::string& text, int32_t sessionIndex);
  void SetDataReset(int32_t value, int32_t sessionIndex);
  void SetDataResetVKP(int32_t value, int32_t sessionIndex);
  void SetTransmittedChannels(int32_t value, int32_t sessionIndex);
  void SetTransmittedVKPs(int32_t value, int32_t sessionIndex);
  void SetTransmittedLRTs(int32_t value, int32_t sessionIndex);
  // Sync codes 1..5 to their handlers; false for every other code.
  bool DispatchSessionSync(const TMainSyncData& item);
  // True when nothing had to be opened ("none") or the device opened.
  bool OpenDevice(const std::shared_ptr<TSessionItem>& session, bool quiet);
  // Switches the display timer by open devices and pending work; any thread
  // (the switching is queued to the main thread).
  void UpdateRunningConnections();

  std::vector<TChildEntry>& ChildArray() { return FChildArray; }
  const std::vector<std::unique_ptr<TInfoChild>>& Infos() const { return InfoList; }
  // Hands the info window of index the source's cloned actions that its
  // menus made (by name, without cloning new ones).
  void InfoBindActions(int32_t index);
  int32_t ChildHigh() const { return FChildHigh; }
  QTimer& CheckTimer() { return FCheckTimer; }
  bool ViewLRTNewEnabled() const { return FViewLRTNewEnabled; }
  int32_t DisplayTimerLocks() const { return LockDisplayTimer; }
  bool LastRun() const { return FLastRun; }

  // ---- View array (MainChildViews.cpp) ----
  // Creates and registers a window of kind for session with its Window-menu
  // entry; null for kinds outside 1..11. Shown at once unless show is false:
  // then the caller shows it once it is placed.
  TMDIChild* CreateChildView(int32_t kind, const std::shared_ptr<TSessionItem>& session, bool restored,
                             bool show = true);
  // The callback of every view: event 0 destroyed, 1 activated; number = Tag.
  void ChildNotify(int32_t event, int32_t number, const TMDIChild* window);
  // Forgets the view (window: the one that ends, when known) and saves the
  // workspace unless the main window closes.
  void ChildDestroyed(int32_t number, const TMDIChild* window = nullptr);
  // Records the active view and enables the actions that depend on its kind.
  void SetActiveChild(int32_t number);
  int32_t ActiveChild() const { return FActiveChild; }
  // Equal captions carry the numbers 1, 2, ... in entry order.
  void UpdateSameCaptions();
  // The Window-menu entry of child (null: of every view) takes its caption.
  void MenuUpdateWindow(TMDIChild* child);

  // ---- Bindings of the source and view actions (MainActionWiring.cpp) ----
  void InstallSourceViewActions();
  // Runs "New Text Window..." for sender (the corner cell of a value grid).
  void RunViewTextAction(TMDIChild* sender);

  // ---- New, changed, removed and reopened sources (MainSources.cpp) ----
  // The Source menu's actions; tag is the action's Tag (session index in
  // bits 8..15), senderName the action's name for the debug lines.
  // fromStart: called by the start routine (no device opened, no windows).
  // index: the stored slot to restore (start routine); -1 the first free one.
  void SourceNewExecute(bool fromStart, int32_t index = -1);
  void SourceChangeExecute(int32_t tag, const std::string& senderName);
  void SourceRemoveExecute(int32_t tag, const std::string& senderName);
  void SourceReOpenExecute(int32_t tag);

  bool Profi() const { return FProfi; }
  bool LibVersionOK() const { return FLibVersionOK; }
  bool Started() const { return FStarted; }
  bool Closing() const { return FClosing; }
  bool AppCanceled() const { return FAppCanceled; }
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

  // ---- Device command actions (MainDeviceCommands.cpp) ----
  // Binds the device command templates of the action list to their handlers.
  void InstallDeviceCommandHandlers();
  void ActionClearTransmitExecute(QObject* sender);
  void ActionGetVersionExecute(QObject* sender);
  void ActionReCenterExecute(QObject* sender);
  void ActionSyncEnableExecute(QObject* sender);
  void DeviceModeExecute(QObject* sender);
  void DeviceRateExecute(QObject* sender);
  void DeviceScramblerExecute(QObject* sender);
  void DevicePPIexecute(QObject* sender);
  void InfoShowExecute(QObject* sender);
  void LocalServerExecute(QObject* sender);
  // Sender's Tag: the index of the device in the device-information list.
  void DevicesInfoExecute(QObject* sender);
  void InternSendCommandExecute();
  // The open device-information dialog shows the users of now (sync 21).
  void DevicesInfoUpdateUsers();
  // The PPI command: $60, interval and offset word little-endian; a negative
  // offset is sent as offset + 20000, inactive as $FF x 4.
  static std::string PPICommand(bool active, uint16_t intervalMs, int16_t offset);
  // The transmit-channels command of count (0 = all, 1..23) and its text;
  // empty for a count out of range.
  static std::string ChannelTransmitCommand(int32_t count, std::string& text);

  // ---- Source settings actions (MainSourceSettings.cpp) ----
  // Sender: the action or its per-source copy; the session index stands in
  // bits 8..15 of its "Tag" property.
  void SourceChannelExecute(QObject* sender);
  void SourceClockAlarmExecute(QObject* sender);
  void SourceDigitalInputsExecute(QObject* sender);
  void SourceNomFreqExecute(QObject* sender);
  void SourceAllanConfigExecute(QObject* sender);
  void SourceAllanRestartExecute(QObject* sender);
  void SourceAllanClearPersistExecute(QObject* sender);
  void SourceSensorAlarmExecute(QObject* sender);
  // VKP set when the sender's name contains "VKP".
  void SourceVirtualChannelsExecute(QObject* sender);
  // ---- Remote login and protected device actions (MainProtectedActions.cpp) ----
  // Sender: the action or its per-source copy (session index in bits 8..15 of its tag).
  void SourceConfigExecute(QObject* sender);
  void SourceCalibrateExecute(QObject* sender);
  void SourceFHRSettingsExecute(QObject* sender);
  // Run by the configuration dialog: sender the dialog before a write (login
  // on the network, closing the device's sessions), null after it (reopening
  // them with the changed open strings).
  void SourceConfigWriteExecute(TFormConfigDevice* sender);
  // The configuration and login dialogs (made on first use).
  TFormConfigDevice* ConfigDeviceForm();
  TFormLogin* LoginForm();
  // Shows the protected actions' dialogs; exec() unless replaced (tests).
  void SetProtectedExecDialog(std::function<int(QDialog&)> exec);
  // Menu handlers of "SourceConfig", "SourceCalibrate" and "SourceFHRSettings".
  void InstallProtectedActions();
  // The template action of a handler above ("SourceNomFreq", ...; session
  // 0), made on first use as a child of this window with its caption and
  // Tag; triggering it runs its handler. Null for another name.
  QAction* SourceSettingsAction(const std::string& name);
  // Runs the handler of a settings action or of its per-source copy (named
  // template + "_" + index); false for any other sender.
  bool ExecuteSourceSettingsAction(QObject* sender);
  // ---- View actions (MainViewActions.cpp) ----
  // window: the graphic or Allan plot (text window) to change; null for a new one.
  void ViewGraphicExecute(TMDIChild* window = nullptr);
  void ViewTextExecute(TMDIChild* window = nullptr);
  void ViewLRTNewExecute();
  void ViewMessagesExecute();
  void ViewChangeExecute();
  void GraphCenterExecute();
  // tag: the action's tag, the session index in bits 8..15.
  void ActionViewDebugExecute(int32_t tag);
  void ActionViewStatisticsExecute(int32_t tag);
  void TextChannelEnable(int32_t channel, bool enabled);
  // The actions without behaviour (exit, expert menu switch, channels,
  // persist, interval, menu, mode, next).
  void ViewNoActionExecute();
  // The view array seen from the view actions (MainChildViews.cpp): create
  // (kind 1..11, null for other kinds; hidden, the caller shows it once
  // placed), the window of a number (Tag), the active one, all living ones.
  TMDIChild* ViewCreateChild(int32_t kind, std::shared_ptr<TSessionItem> session);
  TMDIChild* ViewChild(int32_t number) const;
  TMDIChild* ViewActiveChild() const;
  void ViewSetActiveChild(int32_t number);
  std::vector<TMDIChild*> ViewChildren() const;
  // Closes and frees every view window (end of the program, tests).
  void ViewCloseAll();
  // Expert profiles: the workspace saved to, or replaced from, another
  // settings file, which stays the settings file of this run.
  void SaveSettingsProfi();
  void LoadSettingsProfi();
  // Asks for the profile file (save: where to write it); empty: cancelled.
  // The file dialogs by default.
  using TProfileFileChooser = std::function<std::string(bool save, const std::string& initial)>;
  void SetProfileFileChooser(TProfileFileChooser chooser) { FProfileFileChooser = std::move(chooser); }
  // Keeps the main window on a monitor (after the settings' bounds).
  void CheckScreenPosition();
  // The logging indicator window under the main window's right end.
  void FormChangeBounds();
  // Minimise and restore of the main window take the view and info windows
  // along; a view the operator had minimised stays so. fromMinimised: the
  // main window was minimised before this change.
  void FormWindowStateChange(bool fromMinimised);

 protected:
  // Close question and close handler.
  void closeEvent(QCloseEvent* event) override;
  // Bounds changes of the main window, and of the indicator window whose
  // width follows its text: the indicator stays under the right end.
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A callback of this window for sessions, the multi-sampler and the report
  // thread: it passes FCallbackGate, by its open flag alone on this window's
  // thread (CallbackGate.h, GatedOnOwnerThread).
  template <class Callback>
  auto WindowGated(Callback callback) const {
    return GatedOnOwnerThread(FCallbackGate, FWindowThread, std::move(callback));
  }
  bool FormCloseQuery();
  void FormClose();
  // Closes the device of every source (the close and destroy handlers).
  void CloseAllDevices();
  // Each log's lines lost and not told yet, to the message list (while the
  // window takes messages), the debug log and its file (the close).
  void TellLogLinesLostAtClose(const std::string& where);
  void FormDestroy();
  // Saves the settings; closeWindows also closes the view and info windows.
  void SaveSettings(bool closeWindows);
  void DisplayTimerTimer();
  // The main window's own keys (bounds) from the settings (MainWorkspace.cpp).
  void LoadSettingsMain();
  // Steps of the display tick (MainWorkspace.cpp).
  void ReadSerialNumbers();
  // Sync codes 6..21 (1..5, 11 and 12 go to DispatchSessionSync first);
  // devicesDone keeps the Devices rebuild to once per tick.
  void DispatchSync(const TMainSyncData& item, bool& devicesDone);
  void SyncRateIndex(int32_t index, int32_t rateIndex, int32_t intervalMs);
  void SyncMode(int32_t index, int32_t mode);
  void SyncScrambler(int32_t index, int32_t scrambler);
  void SyncPPI(int32_t index, int32_t ppi);
  void SyncPhaseDiffReset(int32_t index);
  void SetReSync(int32_t index);
  void SyncPeer(TSessionItem& sender, int32_t code);
  // Clears the plots of the graphic windows that show index in a VKP
  // difference mode (vkp) or in a mode other than sensor and VKP difference.
  void SyncClearGraphs(int32_t index, bool vkp);
  void CheckDiskSpace();
  // The bound on the debug folder's rotated log files, and its notices.
  void ArmDebugFolderCap(const std::string& debugRoot);
  void ShowDebugFolderNotices();
  // Reads the SIGTERM pipe from here on; the failure's text, empty when none.
  std::string InstallSigTerm();
  void DoSig(int signal);
  // One step of the end of session: closes the modal boxes and dialogs in
  // the way, then the main window once their loops have returned (again on
  // the next pass while one stands). Inside the start routine only the
  // boxes: it closes at its end, after the whole workspace is restored, so
  // that a half-restored one is never saved over the stored one.
  void EndSessionStep();
  // Ends every modal window's loop (a dialog rejected, a box answered with
  // its default); true when one was open.
  static bool CloseModalWindows();
  // Settings values that could not be read and took their defaults (both
  // settings files): each told once, as an error (code 61) in the message
  // list and in the debug log. Main thread.
  void TellBadSettingsValues();
  // The default windows of a new source, laid out below the main window.
  void CreateDefaultViews(const std::shared_ptr<TSessionItem>& session);
  // Start routine steps (MainStartSteps.cpp): the logging indicator under
  // the main window with the info windows' anchor and the views' default
  // position; expert mode for the dialogs; the message window shown, at the
  // main window's right edge unless it has stored bounds; the first start's
  // default windows of session (the last one made, or null); log
  // definitions whose folder is unusable moved into the log root folder.
  void PlaceStartAnchors();
  void HandProfiModeToDialogs();
  // Whether the message window's bounds were saved before; asked before the
  // window is made, since making it saves them.
  static bool MessageBoundsStored();
  void PlaceStartMessageWindow(TMessageChild& message, bool stored);
  // The default message window keeps its right edge and gives up width (or,
  // too narrow then, its top) to the first start's windows it would cover.
  void MakeRoomBesideViews(TMDIChild& message);
  TMDIChild* CreateFirstStartViews(const std::shared_ptr<TSessionItem>& session);
  // The windows of one source that a first start lays out (any may be null);
  // Sensor: a sensor graphic (Graphic) with the sensor grid (Text) beside it.
  struct TFirstStartViews {
    TMDIChild* Graphic = nullptr;
    TMDIChild* VkpGraphic = nullptr;
    TMDIChild* Text = nullptr;
    TMDIChild* VkpText = nullptr;
    bool Sensor = false;
  };
  // Places and shows them as a first start does; the last one shown.
  TMDIChild* PlaceFirstStartViews(const TFirstStartViews& views);
  // Restored views whose stored place was damaged: the first start's layout,
  // and no window over one already shown but yielding (the message window
  // that gives them room afterwards).
  void PlaceDamagedViews(const std::vector<TMDIChild*>& views, const QWidget* yielding);
  void CheckLogDefinitionPaths();

  // Hooks of the units that show a session (info windows, menus, log drives).
  // Until those units exist they do nothing (MainSessionHooks.cpp).
  void InfoCreate(const std::shared_ptr<TSessionItem>& session);
  void InfoRemove(int32_t index);
  void InfoUpdateSession(int32_t index);
  void InfoUpdateStatusText(int32_t index);
  void InfoSetDebugOptions(int32_t index, int32_t debugLog, int32_t debugStream, bool saveReportData);
  void MenuAddNewSession(TSessionItem* session);
  void UpdateSessionDependentDialogs();
  // Sends the number of channels to transmit (0 = all) to the session's device.
  void DoChannelTransmit(int32_t index, int32_t channels);
  // The graphic modes of a graphic window's left and right axis; false for
  // any other window.
  static bool ChildGraphicModes(TMDIChild& child, int32_t& left, int32_t& right);
  static bool ChildIsVkpWindow(TMDIChild& child);
  // Sync codes 11 and 12 (the device shows only one of its parts).
  void SessionPartOnly(TSessionItem* sender, bool vkpOnly);
  // MenuUpdateQMJSession / MenuUpdateVKPSession of the menus' unit.
  void MenuUpdatePartOnly(TSessionItem* sender, bool vkpOnly);
  void StartDisplayTimer();
  // "New Digital Inputs Window..." follows whether a counter has such a card.
  void SetViewLRTNewEnabled(bool enabled);
  void UpdateViewLRTNew();
  // Window of entry i that refers to session (as first or second).
  static bool ChildShows(const TMDIChild& child, const TSessionItem& session);
  void SaveOrCloseChild(int32_t entry, std::vector<TMDIChild*>* saved, const char* what);

  const TMainFormStart FStart;
  // Work that worker threads (sessions, the report thread, the hot-plug
  // thread) hand to this window. Declared before the owners of those
  // threads, so it outlives them.
  THandOver FHandOver{this};

  // State fields, in the order of the design.
  bool FProfi = false;
  bool FEndSession = false;
  bool FLoggingActive = false;
  bool FDebugLogging = false;
  TMainMessageList FMessageList;  // locks itself: worker threads add too
  std::atomic<bool> FThreadMessages{false};
  std::atomic<bool> FThreadInfos{false};
  bool FLastRun = false;
  bool FStarted = false;
  bool FRestoring = false;  // the start routine runs (also for a loaded profile)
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
  std::shared_ptr<TDebugFolderNotices> FDebugFolderNotices = std::make_shared<TDebugFolderNotices>();
  uint64_t FLastDiskCheck = 0;
  TDiskFreeProbe FDiskFreeProbe;
  std::unique_ptr<TTavro_Event> FReceiveEvent;
  std::unique_ptr<TZRV_ReportThread> FReportThread;
  int32_t FCYCaption = 0;
  int32_t FCYMenu = 0;
  bool FSplashWatched = false;
  TProfileFileChooser FProfileFileChooser;
  std::string FDllInfo;
  bool FLibVersionOK = false;
  bool FCreated = false;  // the create handler ran (the destroy handler frees only then)
  // Sessions, the multi-sampler and the report thread call back through it;
  // closed as the destruction begins.
  std::shared_ptr<TCallbackGate> FCallbackGate = std::make_shared<TCallbackGate>();
  // The thread that closes the gate (the destroy handler).
  const std::thread::id FWindowThread = std::this_thread::get_id();

  std::vector<TChildEntry> FChildArray;
  // Info windows by session index; null where a session has none.
  std::vector<std::unique_ptr<TInfoChild>> InfoList;
  std::weak_ptr<TSessionItem> FPendingChange;
  std::weak_ptr<TSessionItem> FPendingRemove;
  TSessionChangeRequest FChangeRequest;
  bool FViewLRTNewEnabled = false;
  std::atomic<bool> FRunningUpdateQueued{false};

  QTimer FDisplayTimer;
  QTimer FCheckTimer;
  QSocketNotifier* FSigTermNotifier = nullptr;  // child of this window
  bool FOwnsSigTerm = false;                    // this window installed the SIGTERM handler
  TUsbHandler FOnUsbAttached;
  TUsbHandler FOnUsbDetached;

  // Big messages and refused commands left by worker threads.
  struct TThreadNotifications;
  std::shared_ptr<TThreadNotifications> FThreadNotifications;
  double FNotifyingTime = 0.0;  // time of the message being notified on the main thread

  // Message list.
  void ShowMessageItem(bool create);
  void NotifyAdded(const TMessageItem& item);
  void AfterAdded(int32_t code, bool fromThread);
  void RequestDisplayPass();

  // View array.
  void ShowViewClick(QAction* sender);
  // Frees the views from entry firstEntry on, without saving per view.
  void CloseViewWindows(std::size_t firstEntry);
  int32_t FActiveChild = 0;
  bool FClosingViews = false;        // ViewCloseAll frees the views
  TMDIChild* FViewSender = nullptr;  // the view a view action runs for, while it runs

  // Main menu.
  void MenuLogDefinitionCaption(QMenu* entry, int32_t slot);
  std::optional<TMenuSourceProfile> MenuProfile(int32_t index) const;
  TMainMenus FMenus;
  std::unique_ptr<TActionList> FActions;
  std::unique_ptr<TSourceMenus> FSourceMenus;
  std::map<std::string, std::function<void()>> FMenuHandlers;
  TStartDetached FStartDetached;
  std::function<bool(int32_t)> FLogDefinitionEditor;
  std::function<bool(TFormLogFileDefinition&)> FLogDefinitionRunner;
  std::function<bool(QDialog&)> FOptionDialogRunner;
  TFormLogFileDefinition* FLogDefinitionForm = nullptr;  // child of this window
  TFormDebugSelection* FDebugFilesForm = nullptr;        // child of this window
  TSplashForm* FSplash = nullptr;                        // the logging indicator, owned by this window
  std::string FLoggingIndicatorText;
  std::function<void(const std::string&)> FShowLoggingIndicator;
};

}  // namespace zrv
