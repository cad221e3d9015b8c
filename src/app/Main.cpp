#include "app/Main.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/AppForms.h"
#include "app/SignalPipe.h"
#include "data/MultiSamplerLink.h"
#include "dialogs/DevicesInfo.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ThreadPriority.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/App_eMail.h"
#include "logging/Notifications.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_Sync.h"
#include "source/Gathera.h"
#include "transport_local/Tavro_LibUsbClasses.h"
#include "transport_local/Tavro_LocalDevice.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/WindowKeeper.h"

namespace zrv {
namespace {

// Side borders a window manager draws around a window, at most (openbox 1, xfwm 4).
constexpr int32_t kAssumedBorder = 4;

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool ParseVersionPart(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// What the notification rules ask of the session list; safe from any thread
// (the list hands out shared references under its own leaf lock).
class TMainNotificationSessions final : public INotificationSessions {
 public:
  int32_t EntryCount() const override {
    const std::shared_ptr<TSessionList> list = SessionList();
    return list ? list->Count() : 0;
  }
  bool Exists(int32_t index) const override { return GetSessionItem(index) != nullptr; }
  std::string FriendlyName(int32_t index) const override {
    const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
    return session ? session->GetFriendlyName() : std::string();
  }
};

const TMainNotificationSessions g_notificationSessions;

}  // namespace

bool LibraryVersionAccepted(const std::string& dllInfo) {
  const std::string word = dllInfo.substr(0, dllInfo.find(' '));
  const std::size_t dot = word.find('.');
  int major = 0;
  if (!ParseVersionPart(word.substr(0, dot), major)) return false;
  if (major > 21) return true;
  if (major < 21 || dot == std::string::npos) return false;
  const std::string rest = word.substr(dot + 1);
  int minor = 0;
  return ParseVersionPart(rest.substr(0, rest.find('.')), minor) && minor >= 2;
}

bool IsProfiStart(const std::string& exePath, const std::vector<std::string>& arguments) {
  if (FileNameOf(exePath).find("Profi") != std::string::npos) return true;
  return std::find(arguments.begin(), arguments.end(), TMainForm::kProfiAccessCode) != arguments.end();
}

std::string CheckRootFolder(const std::string& key, const std::string& folder, const std::string& fallback) {
  namespace fs = std::filesystem;
  const std::string head = "Invalid path " + key + "=\"" + folder + "\"";
  std::string message;
  try {
    std::error_code ec;
    if (folder.empty()) {
      message = head;
    } else if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec) &&
               !fs::is_directory(folder, ec)) {
      message = head;
    } else if (!DirectoryIsWritable(folder)) {
      message = head + ": no write permission";
    }
  } catch (const std::exception&) {
    message = head;
  }
  if (message.empty()) return {};
  return message + " -> " + fallback;
}

TMainForm::TMainForm(TMainFormStart start, QWidget* parent) : QMainWindow(parent), FStart(std::move(start)) {
  setWindowTitle(QString::fromLatin1(kAppName));
  // The window is its menu strip only.
  menuBar()->setNativeMenuBar(false);
  setBackgroundRole(QPalette::Dark);
  setGeometry(66, 32, 573, 26);
  // Every other window keeps below this strip.
  SetPlaceStrip(this);
  // Dialogs and message boxes by the same rule, centred on this strip.
  InstallDialogPlaces();
  const int height = std::max(26, menuBar()->sizeHint().height());
  setMinimumHeight(height);
  setMaximumHeight(height);

  FDisplayTimer.setInterval(kDisplayIntervalMs);
  connect(&FDisplayTimer, &QTimer::timeout, this, [this] { DisplayTimerTimer(); });
  FCheckTimer.setInterval(kCheckIntervalMs);
  connect(&FCheckTimer, &QTimer::timeout, this, [this] {
    try {
      CheckTimerTimer();
    } catch (const std::exception& e) {
      DebugException("TMainForm.CheckTimerTimer", e);
    }
  });
}

TMainForm::~TMainForm() {
  FormDestroy();
  // The forms registry must not keep pointing at a main window that is gone.
  if (AppForms().MainForm == this) {
    ViewCloseAll();
    AppForms().MainForm = nullptr;
  }
}

void TMainForm::FormCreate() {
  FCreated = true;
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  const std::shared_ptr<TDebugConf> debug = GetDebugConf();
  if (!settings || !debug) throw std::logic_error("TMainForm.FormCreate: settings missing");
  // 29. first: a SIGTERM must also end a box that any later step shows. A
  // failure is told once the debug log is open.
  const std::string sigTermFailure = InstallSigTerm();
  const int32_t logId = debug->LogId();
  const std::string exeDir = GetExeDirectory();

  // 1.-4.
  FCYCaption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
  FCYMenu = menuBar()->sizeHint().height();
  // The first start lays its windows out before the window manager framed
  // any: without a frame seen, take the caption height and thin borders,
  // so that frames computed now do not overlap once they are drawn.
  if (AssumedFrameMargins() == TFrameMargins{})
    SetAssumedFrameMargins(
        {kAssumedBorder, std::max(FCYCaption, kAssumedBorder), kAssumedBorder, kAssumedBorder + 2});
  const std::string caption = std::string(kAppName) + "  Version " + kVersion + " - " + kVersionDate;
  setWindowTitle(QString::fromStdString(caption));
  FExeName = WithoutExtension(FileNameOf(FStart.ExePath));

  // 5.-7. Expert mode.
  FProfi = IsProfiStart(FStart.ExePath, FStart.Arguments);
  settings->SetProfiMode(FProfi);
  if (FProfi) Multi_SetOption(kOptionExpertMode);
  FDriveList.clear();

  // 8.-12. Main debug log.
  LogSetLimit(logId, TLogLimitType::logCreateNew, 0);
  LogSetHeader(logId,
               std::vector<std::string>{
                   "ZRV-App: " + FStart.ExePath + ", Version: " + kVersion + " - " + kVersionDate, ""});
  std::vector<std::string> folderMessages;
  std::string debugRoot = WithDelimiter(settings->GetDebugRootFolder());
  const std::string debugFallback = exeDir + "Debug/";
  if (std::string msg = CheckRootFolder("DebugRootFolder", debugRoot, debugFallback); !msg.empty()) {
    debugRoot = debugFallback;
    settings->SetDebugRootFolder(debugRoot);
    folderMessages.push_back(msg);
  }
  LogSetExceptionLog(logId, true);
  LogSetExceptionFolder(logId, debugRoot);
  ArmDebugFolderCap(debugRoot);
  switch (settings->GetDebugLogMain()) {
    case 0:
      LogSetFile(logId, "", false);
      break;
    case 1:
      LogSetFile(logId, debugRoot + FExeName + ".txt", true);
      break;
    case 2:
      LogSetFile(logId, debugRoot + FExeName + ".txt", false);
      break;
    default:
      break;
  }
  // Notes the settings made while they were loaded and first saved (a mode
  // made private) were held for the file that is open now.
  settings->SetLogId(logId);
  for (const std::string& msg : folderMessages) DebugError(dbgMain, msg);
  Debug(dbgMain, "TMainForm.FormCreate: LogId=" + std::to_string(logId) + ", Version=" + caption);
  if (FProfi) Debug(dbgMain, "TMainForm.FormCreate Profi");

  // The GUI thread runs at the report thread's raised nice value: raised
  // alone, the report thread took the display's share of the program's CPU.
  // Together they keep their order against busy programs of the same
  // session, and the threads started from here on inherit it.
  Debug(dbgMain, "TMainForm.FormCreate priority " + RaiseThreadPriority(TZRV_ReportThread::kRaisedNice).Text);

  // 14.-15.
  Multi_SetOption(kOptionOpt7019);
  const std::string logRoot = WithDelimiter(settings->GetLogRootFolder());
  const std::string logFallback = exeDir + "Logs/";
  if (std::string msg = CheckRootFolder("LogRootFolder", logRoot, logFallback); !msg.empty()) {
    settings->SetLogRootFolder(logFallback);
    DebugError(dbgMain, msg);
    folderMessages.push_back(msg);
  }

  // 16.-17. The view-window array comes with the view management; the
  // message list takes the folder and settings problems.
  FChildHigh = -1;
  for (const std::string& msg : FStart.SettingsProblems) {
    DebugError(dbgMain, "TMainForm.FormCreate: " + msg);
    AddErrorIntern(kNoMessageSource, kIniErrorCode, 0, msg);
  }
  for (const std::string& msg : folderMessages) AddErrorIntern(kNoMessageSource, kIniErrorCode, 0, msg);
  // What the settings changed on their own (a file made private) is told
  // here too: the debug file that holds it may be one error-log mode deletes.
  // Shown from the display tick, which runs once the start is done.
  settings->SetNoteHandler([notices = FDebugFolderNotices,
                            wake = WindowGated([this] { RequestDisplayPass(); })](const std::string& text) {
    notices->Put(kIniErrorCode, 0, text);
    wake();
  });
  // Values read later (by any thread) are told on this thread as they come.
  const THandOver::TPoster post = FHandOver.Poster();
  auto queued = std::make_shared<std::atomic<bool>>(false);
  const auto tellLater = [post, queued, this] {
    // One hand-over for a burst of values (a whole damaged list).
    if (queued->exchange(true)) return;
    post([queued, this] {
      queued->store(false);
      TellBadSettingsValues();
    });
  };
  settings->SetBadValueNotify(tellLater);
  debug->SetBadValueNotify(tellLater);
  TellBadSettingsValues();

  // 18.-20. Lists, multi-sampler, notification rules, sync list.
  SetSessionList(std::make_shared<TSessionList>());
  SetSessionListCopy(std::make_shared<TSessionList>());
  FMultiSampler = std::make_shared<TZRV_MultiSampler>(
      debug->GetBool("Sampler", false) ? logId : -1,
      WindowGated([this](int32_t source, int32_t code, int32_t subCode, const std::string& text, int32_t kind,
                         bool fromThread) { AddMessage(source, code, subCode, text, kind, fromThread); }),
      settings);
  SetMultiSamplerLink(FMultiSampler);
  FNotifications = std::make_unique<TNotificationList>();
  FNotifications->SetSessions(&g_notificationSessions);
  SetSyncList(std::make_shared<TSyncList>());

  // 21.-22. The main menu with its action list, the per-source menus and
  // the entries of expert mode. 23. The main settings are read here by
  // their own unit.
  CreateMainMenu();
  ConnectOptionActions();
  ConnectNotificationOptions();

  // 24.-26. Source API, closed library, version check.
  FDllInfo = Multi_GetLibraryVersion();
  Debug(dbgMain, "TMainForm.FormCreate: DllInfo=" + FDllInfo);
  const bool logYDW = settings->ReadBool("LogYDWlibrary", false);
  Debug(dbgMain, std::string("TMainForm.FormCreate: Multi_LoadInitYDWLibrary logYDW=") + BoolToStr(logYDW));
  const std::string ydw = Multi_LoadInitYDWLibrary(logYDW, logId);
  if (ydw.find("error") != std::string::npos) {
    DebugError(dbgMain, "TMainForm.FormCreate: load YDWLibrary failed: " + ydw);
  } else {
    Debug(dbgMain, "TMainForm.FormCreate: YDWLibrary loaded: " + ydw);
  }
  FLibVersionOK = LibraryVersionAccepted(FDllInfo);
  if (!FLibVersionOK) {
    const std::string text =
        "Invalid version of Tavro library: " + FDllInfo + ", minimal version needed: 21.2.0";
    DebugError(dbgMain, text);
    throw std::runtime_error(text);
  }

  // 27.-28. The logo is loaded by the About box's unit; hot-plug. (29.
  // SIGTERM came first.)
  LoadSettingsMain();
  UsbRegister();
  if (!sigTermFailure.empty()) {
    DebugError(dbgAlways, sigTermFailure);
    ShowInfoBox(sigTermFailure, kAppName);
  }
}

void TMainForm::DoException(const std::string& sender, const std::exception& e) {
  const std::string text =
      sender.empty() ? "TMainForm.DoException" : "TMainForm.DoException Sender " + sender;
  DebugException(text, e);
  ShowErrorBox(e.what(), kAppName);
}

// ---- Close and destroy ----

bool TMainForm::FormCloseQuery() {
  Debug(dbgMain, "TMainForm.FormCloseQuery");
  bool canClose = true;
  if (FEndSession) {
    Debug(dbgMain, "TMainForm.FormCloseQuery ShutDown -> Close");
  } else if (FLoggingActive || (FMultiSampler && FMultiSampler->IsLoggingActive())) {
    canClose = AskYesNo("Logging is active\r\nClose application?", kAppName) == kIdYes;
  }
  Debug(dbgMain, std::string("TMainForm.FormCloseQuery END CanClose=") + BoolToStr(canClose));
  return canClose;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  try {
    if (!FClosing) {
      const bool canClose = FormCloseQuery();
      // A SIGTERM during the question may have closed the window meanwhile.
      if (!FClosing) {
        if (!canClose) {
          event->ignore();
          return;
        }
        FormClose();
      }
    }
  } catch (const std::exception& e) {
    DoException("TMainForm.FormClose", e);
  }
  event->accept();
}

void TMainForm::FormClose() {
  Debug(dbgMain, "TMainForm.FormClose");
  FClosing = true;
  CloseAllDevices();
  if (FReportThread) FReportThread->Terminate();
  FDisplayTimer.stop();
  // Lines a log lost to a file that still fails (a full disk) are told
  // while the message list still takes them.
  TellLogLinesLostAtClose("TMainForm.FormClose ");
  Debug(dbgMain, "TMainForm.FormClose -> SaveSettings");
  SaveSettings(true);
  Debug(dbgMain, "TMainForm.FormClose END");
}

void TMainForm::TellLogLinesLostAtClose(const std::string& where) {
  if (!FMultiSampler) return;
  for (const std::string& text : FMultiSampler->EndLogsAtClose()) DebugError(dbgAlways, where + text);
}

void TMainForm::CloseAllDevices() {
  const std::shared_ptr<TSessionList> list = SessionList();
  if (!list) return;
  for (const TSessionList::TItem& session : list->Items()) {
    if (!session) continue;
    try {
      session->CloseDevice(true);
    } catch (const std::exception& e) {
      DebugException("TMainForm.CloseAllDevices CloseDevice " + session->ToString(), e);
    }
  }
}

void TMainForm::FormDestroy() {
  if (!FCreated) return;
  FCreated = false;
  try {
    Debug(dbgMain, "TMainForm.FormDestroy");
    // From here on no session, worker or sampler reaches this window.
    FCallbackGate->Close();
    if (const std::shared_ptr<TZRVSettings> settings = GetZRVSettings()) settings->SetNoteHandler(nullptr);
    Debug(dbgUserInput, "TMainForm.FormDestroy -> UnregisterHotplugCallback");
    UnregisterHotplugCallback();
    delete FSigTermNotifier;
    FSigTermNotifier = nullptr;
    if (const auto settings = GetZRVSettings()) settings->SetBadValueNotify(nullptr);
    if (const auto debug = GetDebugConf()) debug->SetBadValueNotify(nullptr);
    if (FOwnsSigTerm) SigTermPipe().Uninstall();
    // The views, info windows and the device dialog's worker before the
    // sessions they show: the session list is the last owner of a session.
    ViewCloseAll();
    InfoList.clear();
    delete findChild<TFormDevicesInfo*>(QStringLiteral("FormDevicesInfo"), Qt::FindDirectChildrenOnly);
    FMessageList.Clear();
    // Joins the report thread: nothing polls the sessions from here on.
    FReportThread.reset();
    // A window ended without its close handler (a test, an early end) still
    // has open devices: they stop before the receive event goes.
    if (!FClosing) CloseAllDevices();
    // Lines lost since the close handler asked (the message list takes no
    // more): told in the debug log before the sources leave the sampler.
    TellLogLinesLostAtClose("TMainForm.FormDestroy ");
    // Copies go before their sessions; the multi-sampler lets go of both.
    if (FMultiSampler) FMultiSampler->BaseUpdateSessionList({});
    if (std::shared_ptr<TSessionList> copies = SessionListCopy()) {
      SetSessionListCopy(nullptr);
      copies->Clear();
    }
    if (std::shared_ptr<TSessionList> sessions = SessionList()) {
      SetSessionList(nullptr);
      sessions->Clear();
    }
    try {
      InfoList.clear();
    } catch (const std::exception&) {
      // An info window that fails to end must not keep the rest alive.
      Debug(dbgMain, "TMainForm.FormDestroy ignore Exception Free InfoList");
    }
    // The event outlives every device that could still signal it.
    Multi_SetReceiveEvent(nullptr, false);
    FReceiveEvent.reset();
    SetMultiSamplerLink(nullptr);
    FMultiSampler.reset();
    FNotifications.reset();
    FEMailSender.reset();
    SetSyncList(nullptr);
    FDriveList.clear();
    LogSetFilesRemovedHandler(nullptr);
    LogSetCappedFolder("", 0);
    Debug(dbgMain, "TMainForm.FormDestroy END");
  } catch (const std::exception& e) {
    DebugException("TMainForm.FormDestroy", e);
  }
}

void TMainForm::DoEndSession() {
  Debug(dbgMain, "TMainForm.DoEndSession");
  FEndSession = true;
  EndSessionStep();
}

void TMainForm::EndSessionStep() {
  if (FClosing) return;
  // A box or dialog open at that moment (an error box, the start's
  // connection dialog) is cancelled first, so that its nested loop returns;
  // boxes asked for from now on are answered at once (AppMessageBoxes).
  const bool modal = CloseModalWindows();
  if (FRestoring) return;
  if (modal) {
    // The code behind a modal loop runs on once the loop has returned:
    // close after that, on the next pass.
    QTimer::singleShot(0, this, [this] { EndSessionStep(); });
    return;
  }
  close();
}

bool TMainForm::CloseModalWindows() {
  bool closed = false;
  // Nested modal windows end innermost first; a window that refuses to end
  // stops the walk.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    closed = true;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->done(QDialog::Rejected);  // also a box without an escape button
    } else {
      modal->close();
    }
    if (QApplication::activeModalWidget() == modal) break;
  }
  return closed;
}

std::string TMainForm::InstallSigTerm() {
  TSignalPipe& pipe = SigTermPipe();
  // The program body installs the handler early; a window made without the
  // body (tests) installs it itself and removes it again.
  if (!pipe.Installed()) {
    int errorNumber = 0;
    if (!pipe.Install(SIGTERM, errorNumber)) return "FPSigaction failed Error=" + std::to_string(errorNumber);
    FOwnsSigTerm = true;
  }
  // A signal that came before the message loop runs is read then.
  FSigTermNotifier = new QSocketNotifier(pipe.ReadFd(), QSocketNotifier::Read, this);
  connect(FSigTermNotifier, &QSocketNotifier::activated, this, [this] {
    try {
      while (const int signal = SigTermPipe().TakeSignal()) DoSig(signal);
    } catch (const std::exception& e) {
      DebugException("DoSig", e);
    }
  });
  return {};
}

void TMainForm::DoSig(int signal) {
  Debug(dbgMain, "DoSig " + std::to_string(signal));
  if (signal == SIGTERM) DoEndSession();
}

// ---- Hot-plug ----

void TMainForm::UsbRegister() {
  Debug(dbgUserInput, "TMainForm.UsbRegister -> RegisterHotplugCallback");
  // The callbacks run on the hot-plug thread: they only hand the event to
  // the main thread. The destroy handler joins that thread before this
  // window goes, so the handed-over work never meets a freed window.
  auto forward = [this](bool arrived) {
    return [this, arrived](uint16_t vendorId, uint16_t productId) {
      FHandOver.Post([this, arrived, vendorId, productId] {
        try {
          if (arrived) {
            UsbAttached(vendorId, productId);
          } else {
            UsbDetached(vendorId, productId);
          }
        } catch (const std::exception& e) {
          DebugException(arrived ? "TMainForm.UsbAttached" : "TMainForm.UsbDetached", e);
        }
      });
    };
  };
  if (!RegisterHotplugCallback(forward(true), forward(false))) {
    DebugError(dbgUserInput, "TMainForm.UsbRegister failed");
  }
}

void TMainForm::UsbAttached(uint16_t vendorId, uint16_t productId) {
  Debug(dbgUserInput,
        fmt::format("TMainForm.UsbAttached(Linux): VID={:04X} PID={:04X}", vendorId, productId));
  if (!IsTavroUsbDevice(vendorId, productId)) {
    Debug(dbgUserInput, "TMainForm.UsbAttached(Linux): no Tavro device");
    return;
  }
  if (FOnUsbAttached) FOnUsbAttached(vendorId, productId);
}

void TMainForm::UsbDetached(uint16_t vendorId, uint16_t productId) {
  Debug(dbgUserInput,
        fmt::format("TMainForm.UsbDetached(Linux): VID={:04X} PID={:04X}", vendorId, productId));
  if (!IsTavroUsbDevice(vendorId, productId)) {
    Debug(dbgUserInput, "TMainForm.UsbDetached(Linux): no Tavro device");
    return;
  }
  if (FOnUsbDetached) FOnUsbDetached(vendorId, productId);
}

void TMainForm::SetUsbHandlers(TUsbHandler attached, TUsbHandler detached) {
  FOnUsbAttached = std::move(attached);
  FOnUsbDetached = std::move(detached);
}

}  // namespace zrv
