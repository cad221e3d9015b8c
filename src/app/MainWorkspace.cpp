// The main window's workspace: the start routine (sessions and views from
// the settings, or a first connection), the display tick with its sync
// dispatch, and the save of the whole workspace into the settings.
//
// Stored session indexes are kept as they are on every save: log
// definitions, notification rules and debug keys refer to sessions by index,
// so renumbering the sessions alone would point them at the wrong source.
// View numbers are rewritten densely only when closing, when no window
// survives to remember its old prefix.
#include <cxxabi.h>
#include <fmt/format.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWindowStateChangeEvent>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <typeinfo>

#include "app/AppMessageBoxes.h"
#include "app/Main.h"
#include "app/MainDrives.h"
#include "dialogs/ConfigDevice.h"
#include "dialogs/LogFolderForms.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/App_eMail.h"
#include "logging/Notifications.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"
#include "source/Gathera.h"
#include "views/AllanWin.h"
#include "views/ChildWin.h"
#include "views/DebugWin.h"
#include "views/GraphicWin.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/TextAllanWin.h"
#include "views/TextWin.h"
#include "views/WindowKeeper.h"

namespace zrv {
namespace {

// Areas for Debug, the codes under which messages are filed, and two view kinds as they are stored
// in "Id".
constexpr int kAreaMain = 5;
constexpr int kAreaSync = 10;
constexpr int32_t kCodeDisplayTimer = 51;
constexpr int32_t kCodeNoMailServer = 153;
constexpr int32_t kCodeDiskSpace = 141;
// Five minutes: 300000 ms.
constexpr uint64_t kDiskCheckMs = 300000;
// Kind 8 is skipped when views are restored, because the message window has settings of its own;
// kind 10 is restored only in expert mode.
constexpr int32_t kViewMessageKind = 8;
constexpr int32_t kViewDebugKind = 10;

// For log lines only. In Qt x() and y() of a top-level window include the frame while width() and
// height() do not, so the numbers can differ from geometry().
std::string Bounds(const QWidget& w) {
  return fmt::format("{},{},{},{}", w.x(), w.y(), w.width(), w.height());
}

// The closing underscore keeps the prefixes apart: "Session_1_" does not match the keys of
// "Session_10_".
std::string SessionKeyPrefix(int32_t index) {
  return "Session_" + std::to_string(index) + "_";
}

// The list may hold empty slots, so its size alone does not tell whether a session exists.
bool NoSession() {
  const std::shared_ptr<TSessionList> list = SessionList();
  if (!list) return true;
  for (const auto& s : list->Items())
    if (s) return false;
  return true;
}

// Index -1 is what SaveSettings stores for a missing second session, and it comes back as null.
// The copy flag picks the list, since a session and its copy share one index.
std::shared_ptr<TSessionItem> LookUp(int32_t index, bool copy) {
  if (index < 0) return nullptr;
  return copy ? GetSessionCopy(index) : GetSessionItem(index);
}

std::string ClassName(const std::exception& e) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter. If it fails, the
  // raw type name is used.
  const std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

std::string ExceptionText(const std::string& step, const std::exception& e) {
  return "Internal Exception DisplayTimer " + step + "(" + ClassName(e) + "): " + e.what();
}

}  // namespace

// ---- Start routine ----

void TMainForm::LosGehts() {
  // Runs at program start and once more at the end of LoadSettingsProfi, so its steps have to work
  // on a second pass too. The order is sessions, windows, sampler, notification rules, opening of
  // the devices and last the report thread.
  SetMenuHandler("cmdSaveSettingsProfi", [this] { SaveSettingsProfi(); });
  SetMenuHandler("cmdLoadSettingsProfi", [this] { LoadSettingsProfi(); });
  Debug(kAreaMain, "TMainForm.LosGehts MainBounds=" + Bounds(*this));
  // Before any info or view window is placed.
  PlaceStartAnchors();
  HandProfiModeToDialogs();
  FillAboutBox();
  // The shared receive event first: every source created from now on signals it.
  FReceiveEvent = std::make_unique<TTavro_Event>("ReceiveEvent");
  // Only the raw pointer is passed on, so FReceiveEvent has to outlive whatever signals it or
  // waits for it. On a second pass LoadSettingsProfi has already ended the report thread that held
  // the earlier event.
  Multi_SetReceiveEvent(FReceiveEvent.get(), false);

  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  // The file's version as loaded: restoring sessions and views raises it.
  const int32_t iniVersion = settings ? settings->GetIniVersion() : 0;
  // Set when the session count or the view count is missing; the workspace is then saved once at
  // the end.
  bool firstStart = false;
  // A SIGTERM from here on ends the program once the workspace is whole.
  FRestoring = true;
  // Clears the flag on every way out, including the early return without a connection and an
  // exception.
  struct TRestoring {
    bool& Flag;
    ~TRestoring() { Flag = false; }
  } restoring{FRestoring};
  // A bare start, or one without settings, restores nothing but still gets its report thread and a
  // running display tick.
  if (!FStart.BareStart && settings) {
    TAppSettingsUpdate bracket(*settings);
    // -1 means no stored count. SaveSettings also writes -1 when no session is left, so such a
    // workspace is treated like a first start.
    const int32_t sessionCount = settings->ReadCount("SessionCount", "Session_", 0, -1);
    Debug(kAreaMain, "TMainForm.LosGehts.SessionCount=" + std::to_string(sessionCount));
    if (sessionCount == -1) {
      firstStart = true;
      Debug(kAreaMain, "TMainForm.LosGehts First App start -> create first default session");
      SourceNewExecute(true);
    } else {
      // Indexes are kept on saving: a slot without keys stays free.
      for (int32_t index = 0; index < sessionCount; ++index) {
        // With a count of 3 and keys for sessions 0 and 2 only, slot 1 is passed over and session
        // 2 gets its old index back.
        if (settings->HasKeyWithPrefix(SessionKeyPrefix(index))) SourceNewExecute(true, index);
      }
    }
    if (NoSession() && !FEndSession) {
      ShowErrorBox("Please choose a connection or app will be canceled", windowTitle().toStdString());
      // The flag is asked again because the end of the desktop session can arrive while the box is
      // open.
      if (!FEndSession) SourceNewExecute(true);
    }
    if (NoSession()) {
      DebugError(kAreaMain, "TMainForm.LosGehts: no connection, cancel app");
      // Must be set before close(): SaveSettings looks at this flag and then does not write the
      // file. FStarted also stays false, so a late tick does nothing.
      FAppCanceled = true;
      close();
      return;
    }
    // View numbers start at 1, as entry 0 belongs to the message window.
    const int32_t childCount = settings->ReadCount("ChildCount", "View_", 1, -1);
    Debug(kAreaMain, "TMainForm.LosGehts.ChildCount=" + std::to_string(childCount));
    Debug(kAreaMain, "TMainForm.LosGehts.MessageChild");
    // Asked before the message window is made. The answer later decides whether that window may be
    // moved to make room for the views.
    const bool messageBoundsStored = MessageBoundsStored();
    // With no view behind it, the message window is the active one.
    TMDIChild* last = MessageWindow(true);
    if (auto* message = dynamic_cast<TMessageChild*>(last)) {
      PlaceStartMessageWindow(*message, messageBoundsStored);
      Debug(kAreaMain, "TMainForm.LosGehts.MessageChild: " + Bounds(*message) +
                           ", visible=" + (message->isVisible() ? "True" : "False"));
    }
    if (childCount == -1) {
      firstStart = true;
      Debug(kAreaMain, "TMainForm.LosGehts First App start -> create default windows");
      // The default windows are built for session 0 and are left out if there is none.
      if (const std::shared_ptr<TSessionItem> first = GetSessionItem(0)) {
        if (TMDIChild* view = CreateFirstStartViews(first)) last = view;
      }
      if (auto* message = MessageWindow(false); message != nullptr && !messageBoundsStored)
        MakeRoomBesideViews(*message);
    } else {
      Debug(kAreaMain, "TMainForm.LosGehts views from ini");
      const bool oldKinds = iniVersion < 5;
      std::vector<TMDIChild*> damaged;
      for (int32_t n = 1; n <= childCount; ++n) {
        const std::string prefix = "View_" + std::to_string(n) + "_";
        // Living windows keep their numbers when saved, so gaps are normal: with windows 1 and 4
        // the numbers 2 and 3 have no "Id".
        if (!settings->HasKey(prefix + "Id")) continue;
        int32_t kind = settings->ReadInteger(prefix + "Id", 0);
        // Files before version 5 number the kinds differently, so the conversion has to come
        // before the test below. An old 10 becomes 4 and is then not taken for the debug kind.
        if (oldKinds) kind = ConvertOldViewKind(kind);
        if (kind == kViewMessageKind || (kind == kViewDebugKind && !FProfi)) continue;
        const int32_t index = settings->ReadInteger(prefix + "Session", 0);
        const bool copy = settings->ReadBool(prefix + "SessionCopy", false);
        Debug(kAreaMain, "TMainForm.LosGehts " + prefix + ", sIndex=" + std::to_string(index) +
                             ", aCopy=" + (copy ? "True" : "False"));
        // Shown once at its stored place (see CreateChildView).
        TMDIChild* child = CreateChildView(kind, LookUp(index, copy), true, false);
        if (child == nullptr) continue;
        // Without a stored second session the index is -1, LookUp gives null and the view keeps
        // its first session alone.
        const int32_t second = settings->ReadInteger(prefix + "SecondSession", -1);
        const bool secondCopy = settings->ReadBool(prefix + "SecondSessionCopy", false);
        if (std::shared_ptr<TSessionItem> s2 = LookUp(second, secondCopy)) child->SetSecondSession(s2);
        child->ReadSettings(settings, prefix);
        child->show();
        // Stored, yet at its default place: its stored place was damaged.
        if (child->DefaultPlace() && !settings->ReadBool(prefix + "DefaultSettings", true))
          damaged.push_back(child);
        // The view restored last ends up as the active window.
        last = child;
      }
      TMessageChild* message = MessageWindow(false);
      // The message window is handed over only if it has no stored place of its own; with null it
      // is left where the operator put it.
      if (!damaged.empty()) PlaceDamagedViews(damaged, messageBoundsStored ? nullptr : message);
      if (message != nullptr && !messageBoundsStored) MakeRoomBesideViews(*message);
    }
    // Modes and titles are known only now that every view has read its settings.
    UpdateSameCaptions();
    Debug(kAreaMain, "TMainForm.LosGehts alle Childfenster inactive");
    Debug(kAreaMain, "TMainForm.LosGehts letztes Childfenster active");
    if (last != nullptr) ViewSetActiveChild(last->Tag());

    Debug(kAreaMain, "TMainForm.LosGehts.MultiSampler");
    if (FMultiSampler) {
      const std::shared_ptr<TSessionList> copies = SessionListCopy();
      // The sampler works on the session copies and gets an empty list if there are none. It
      // receives them before it reads its settings.
      FMultiSampler->BaseUpdateSessionList(copies ? copies->Items() : std::vector<TSessionList::TItem>{});
      FMultiSampler->BaseReadSettings(*settings);
      CheckLogDefinitionPaths();
      const std::shared_ptr<TSessionList> sessions = SessionList();
      if (iniVersion < 6 && sessions) {
        // Older virtual-channel settings of the counters become log definitions.
        for (const auto& session : sessions->Items()) {
          // Sessions that are not counters give null here and are passed over.
          TTavroSessionItem* counter = session ? session->AsTavroSessionItem() : nullptr;
          int32_t first = 0;
          int32_t second = 0;
          if (counter && counter->TransformLinComb(first, second))
            FMultiSampler->TransformLinComb(static_cast<int32_t>(session->GetIndex()), first, second);
        }
      }
    }
    // The logging menus are built from the sampler's definitions, so this follows their reading
    // and conversion.
    MenuLoggingAddDefinitions();
    MenuLogUpdateDefs();
    Debug(kAreaMain, "TMainForm.LosGehts.Notifications");
    if (FNotifications) {
      // The rules refer to sources by index, so the number of sources is brought up to date before
      // they are read.
      FNotifications->UpdateSourceCount();
      FNotifications->ReadSettings(*settings);
      if (FEMailSender) FNotifications->SetMailSender(FEMailSender);
      // Rules that send mail are kept even without a mail server; the operator is only warned.
      if (FNotifications->GetMailCount() > 0 && !FEMailSender)
        AddWarning(-1, kCodeNoMailServer, 0, "eMail notifications defined, but no eMail server configured");
    }
    Debug(kAreaMain, "TMainForm.LosGehts.Open sessions");
    // After a SIGTERM nothing more is opened: the program closes.
    if (const std::shared_ptr<TSessionList> list = FEndSession ? nullptr : SessionList()) {
      // Devices are opened once the windows, the sampler and the rules exist, so their first data
      // finds its receivers. A session without an open string is not opened.
      for (const auto& session : list->Items())
        if (session && !session->GetOpenString().empty()) OpenDevice(session, true);
    }
  }
  // The callback goes through WindowGated, and the thread shares the receive event that was given
  // to the sources above.
  FReportThread = std::make_unique<TZRV_ReportThread>(
      FReceiveEvent.get(),
      WindowGated([this](int32_t source, int32_t code, int32_t subCode, const std::string& text, int32_t kind,
                         bool fromThread) { AddMessage(source, code, subCode, text, kind, fromThread); }));
  // From here on the display tick does its work; before this it returns at once.
  FStarted = true;
  CheckSensorConnections();
  UpdateSessionDependents();
  UpdateLoggingIndicator();
  TellBadSettingsValues();
  if (FMessageList.Count() > 0) FThreadMessages = true;
  // Messages from the restore are shown by the tick. If the timer stands still nobody would show
  // them, so the state of the connections is worked out here.
  if (FThreadMessages && !FDisplayTimer.isActive()) {
    DebugError(kAreaMain, "TMainForm.LosGehts no running session");
    UpdateRunningConnections();
  }
  if (firstStart) {
    Debug(kAreaMain, "TMainForm.LosGehts -> SaveSettings");
    SaveSettings(false);
  }
  CheckDrives();
  Debug(kAreaMain, "TMainForm.LosGehts END");
  // Cleared by hand because the guard above would do it only after EndSessionStep had run.
  FRestoring = false;
  if (FEndSession) EndSessionStep();
}

// ---- Workspace settings ----

void TMainForm::LoadSettingsMain() {
  // Brings back the main window's place and the number, temperature and mail options. Sessions and
  // views are left to LosGehts.
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  if (!settings) return;
  // Stays set while the options run through their actions, and both ways out clear it. An
  // exception is passed on to the caller after that.
  FLoadingSettings = true;
  try {
    Debug(dbgUserInput, "LoadSettingsMain");
    // A stored value out of any screen's range (a damaged file) gives way to
    // the form's own before it meets any arithmetic, and the window takes the
    // first start's place: the other values belong to no place either.
    bool damaged = false;
    // Returns the checked value and marks the whole set as damaged if it differs from the stored
    // one, so one bad number discards the place as a whole.
    const auto read = [&settings, &damaged](const char* key, int32_t fallback, bool size) {
      const int32_t stored = settings->ReadInteger(key, fallback);
      const int32_t value =
          size ? CheckedStoredSize(stored, fallback) : CheckedStoredCoordinate(stored, fallback);
      if (value != stored) {
        damaged = true;
        DebugError(kAreaMain, fmt::format("TMainForm.LoadSettingsMain {}={} out of range, {} taken", key,
                                          stored, value));
      }
      return value;
    };
    int32_t left = read("Main_Left", x(), false);
    int32_t top = read("Main_Top", y(), false);
    int32_t width = read("Main_Width", this->width(), true);
    int32_t height = read("Main_Height", this->height(), true);
    if (damaged) height = this->height();
    // A missing key counts as true, so a first start takes the default place as well.
    if (settings->ReadBool("Main_DefaultSettings", true) || damaged) {
      Debug(kAreaMain, "TMainForm.LoadSettingsMain Bounds=" + Bounds(*this));
      const QScreen* primary = QGuiApplication::primaryScreen();
      if (primary != nullptr || WorkAreaOverride()) {
        // The override wins over the primary screen. The window takes the area's corner and full
        // width but only as much height as it already has: with an area of 1920 x 1040 and a
        // height of 300 it becomes 1920 x 300.
        const QRect area = WorkAreaOverride().value_or(primary ? primary->availableGeometry() : QRect());
        left = area.x();
        top = area.y();
        width = area.width();
        height = std::min(height, area.height());
      }
      Debug(kAreaMain, fmt::format("TMainForm.LoadSettingsMain DefaultSettings -> {},{},{},{}", left, top,
                                   width, height));
    }
    // Width and height are held at 1 or more, so an empty work area cannot produce an invalid
    // size.
    setGeometry(left, top, std::max(1, width), std::max(1, height));
    Debug(kAreaMain, "TMainForm.LoadSettingsMain Bounds=" + Bounds(*this));
    // First the client area is fitted to the screens, then the window with its frame; the second
    // step needs the place found by the first.
    CheckScreenPosition();
    KeepInWorkArea(*this);  // the frame too, title bar included
    // The number and temperature options, through their actions so that the
    // menus show them checked.
    const auto apply = [this](const char* name, const auto& execute) {
      // Even without the menu action the option itself is applied.
      if (TTagAction* action = FActions ? FActions->Find(name) : nullptr) action->setChecked(true);
      execute(name);
    };
    const auto decSep = [this](const std::string& name) { OptionDecSepExecute(name); };
    // Only '.' selects the point; any other stored separator is treated as the comma.
    apply(settings->FormatSettingsLog().DecimalSeparator == '.' ? "OptionDecSepLogPoint"
                                                                : "OptionDecSepLogComma",
          decSep);
    apply(settings->FormatSettingsWin().DecimalSeparator == '.' ? "OptionDecSepWinPoint"
                                                                : "OptionDecSepWinComma",
          decSep);
    apply(settings->TempUnit() != 0 ? "OptionTempUnitFahrenheit" : "OptionTempUnitCelsius",
          [this](const std::string& name) { OptionTempUnitExecute(name); });
    ConfigureMailSender();
  } catch (const std::exception& e) {
    FLoadingSettings = false;
    throw;
  }
  FLoadingSettings = false;
}

// Writes the whole workspace. With closing false all windows live on and keep their numbers; with
// closing true they are closed or deleted on the way, so that call can be made only once per
// workspace.
void TMainForm::SaveSettings(bool closing) {
  const std::shared_ptr<TSessionList> list = SessionList();
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  if (!list || !settings) return;
  {
    TAppSettingsUpdate bracket(*settings);
    // Old keys go first. Otherwise the slot of a removed session would still be found by its
    // prefix and come back at the next start.
    settings->DeleteKeysWithPrefix("Session_");
    int32_t slots = 0;
    for (const auto& session : list->Items()) {
      if (!session) continue;
      const auto index = static_cast<int32_t>(session->GetIndex());
      session->SaveSettings(SessionKeyPrefix(index));
      // The highest index plus one, not the number of sessions: sessions 0 and 2 give 3, so the
      // start routine reaches both.
      slots = std::max(slots, index + 1);
    }
    settings->WriteInteger("SessionCount", slots == 0 ? -1 : slots);
    // Sessions keep their indexes, so do their info windows.
    settings->DeleteKeysWithPrefix("Info_");
    for (std::size_t index = 0; index < InfoList.size(); ++index) {
      if (TInfoChild* info = InfoList[index].get())
        info->SaveSettings(settings, "Info_" + std::to_string(index) + "_");
    }
    if (closing) {
      // Done only after all info windows were saved, since saving needs them alive.
      for (std::unique_ptr<TInfoChild>& info : InfoList) {
        if (info) info->close();
        info.reset();
      }
    }

    QRect bounds = geometry();
    // A maximised window is stored with the free area of its screen, as only bounds and no window
    // state are written.
    if (isMaximized() && screen() != nullptr) bounds = screen()->availableGeometry();
    settings->WriteBool("Main_DefaultSettings", false);
    settings->WriteInteger("Main_Left", bounds.x());
    settings->WriteInteger("Main_Top", bounds.y());
    settings->WriteInteger("Main_Width", bounds.width());
    settings->WriteInteger("Main_Height", bounds.height());

    settings->DeleteKeysWithPrefix("ViewMessage_");
    if (TMessageChild* message = MessageWindow(false)) {
      message->SaveSettings(settings, "ViewMessage_");
      // The message window belongs to no source, so -1 and false are written after its own save
      // and replace whatever it stored there.
      settings->WriteInteger("ViewMessage_Session", -1);
      settings->WriteBool("ViewMessage_SessionCopy", false);
      // A visible top-level window would keep the program running.
      if (closing) message->close();
    }

    settings->DeleteKeysWithPrefix("View_");
    int32_t count = 0;
    std::vector<TMDIChild*> toClose;
    for (std::size_t entry = 1; entry < FChildArray.size(); ++entry) {
      TMDIChild* child = FChildArray[entry].Window;
      if (child == nullptr) continue;
      // Living windows keep their number (their prefix); closing packs them.
      const int32_t n = closing ? count + 1 : static_cast<int32_t>(entry);
      // Windows at entries 1 and 4 are saved as 1 and 4 with a count of 4 while they live on; when
      // closing they become 1 and 2 with a count of 2.
      count = closing ? n : std::max(count, n);
      const std::string prefix = "View_" + std::to_string(n) + "_";
      child->SaveSettings(settings, prefix);
      settings->WriteInteger(prefix + "Id", FChildArray[entry].Id);
      // Index and copy flag are written as a pair, because LookUp needs both to find the same
      // object again. A missing second session is stored as -1.
      const std::shared_ptr<TSessionItem> first = child->GetSession();
      settings->WriteInteger(prefix + "Session", first ? static_cast<int32_t>(first->GetIndex()) : 0);
      settings->WriteBool(prefix + "SessionCopy", first && first->IsCopy());
      const std::shared_ptr<TSessionItem> second = child->GetSecondSession();
      settings->WriteInteger(prefix + "SecondSession",
                             second ? static_cast<int32_t>(second->GetIndex()) : -1);
      settings->WriteBool(prefix + "SecondSessionCopy", second && second->IsCopy());
      // Deleting is put off until the walk is over, because each window removes itself from the
      // array.
      if (closing) toClose.push_back(child);
    }
    settings->WriteInteger("ChildCount", count);
    if (FMultiSampler) FMultiSampler->BaseSaveSettings(*settings);
    if (FNotifications) FNotifications->SaveSettings(*settings);
    for (TMDIChild* child : toClose) delete child;  // each leaves the array itself
  }
  // With a cancelled start the settings object has been changed in memory, but the file on disk
  // stays as it was.
  if (FAppCanceled) {
    DebugError(kAreaMain, "TMainForm.SaveSettings AppCanceled NICHT speichern");
    return;
  }
  // The file is written after the block above, when the update bracket has ended.
  settings->Save();
  if (const auto debug = GetDebugConf()) debug->Save();
}

// ---- Display tick ----

void TMainForm::DisplayTimerTimer() {
  // One tick: pending session work, serial numbers, queued sync events, disk space, then the
  // windows. Events are handled before the windows are drawn, so the views already show their
  // effect.
  if (!FStarted) return;
  // While the counter is above zero the whole tick is left out; queued events wait for the next
  // free one.
  if (LockDisplayTimer > 0) {
    Debug(kAreaMain, "TMainForm.DisplayTimerTimer locked " + std::to_string(LockDisplayTimer));
    return;
  }
  DoPendingSessionWork();
  // The timer is stopped, but this tick still runs to its end, so the last data and messages are
  // shown.
  if (FLastRun) {
    FLastRun = false;
    FDisplayTimer.stop();
    Debug(kAreaMain, "TMainForm.DisplayTimerTimer last run");
  }
  // Each step runs in its own guard, so a failing one is logged and reported while the following
  // ones still run. Only exceptions derived from std::exception are caught.
  const auto guarded = [this](const char* what, const char* step, const auto& body) {
    try {
      body();
    } catch (const std::exception& e) {
      DebugException(std::string("TMainForm.DisplayTimerTimer ") + what + " failed", e);
      AddError(0, kCodeDisplayTimer, 0, ExceptionText(step, e));
    }
  };
  guarded("Session.SerialNumber", "Session.SerialNumber", [this] { ReadSerialNumbers(); });
  guarded("Synchronize", "Synchronize", [this] {
    // Lives for one drain of the queue, so several device events in one tick rebuild the device
    // menu once.
    bool devicesDone = false;
    DrainSyncList([this, &devicesDone](const TMainSyncData& item) { DispatchSync(item, devicesDone); },
                  [this](int32_t source, int32_t code, int32_t, const std::string& text, int32_t, bool) {
                    AddErrorIntern(source, code, 0, text);
                  });
  });
  ShowDebugFolderNotices();
  CheckDiskSpace();
  // A window that fails on every tick must not stall the windows behind it:
  // all are updated, the first failure is reported once per tick.
  const auto eachOf = [](std::size_t count, const auto& update) {
    std::exception_ptr failed;
    for (std::size_t i = 0; i < count; ++i) {
      try {
        update(i);
      } catch (const std::exception&) {
        // Later failures of the same tick are dropped. The first is thrown again after the loop,
        // where guarded turns it into a message.
        if (!failed) failed = std::current_exception();
      }
    }
    if (failed) std::rethrow_exception(failed);
  };
  guarded("Child.UpdateDisplay", "Child.UpdateDisplay", [this, &eachOf] {
    // The count is taken once at the start, so a window opened during the walk waits for the next
    // tick.
    eachOf(FChildArray.size(), [this](std::size_t entry) {
      // Entry 0 is the message window (step below); a view may close others.
      if (entry == 0 || entry >= FChildArray.size()) return;
      if (TMDIChild* child = FChildArray[entry].Window) child->UpdateDisplay();
    });
  });
  guarded("Messages Update", "Messages Update", [this] { ShowThreadMessages(); });
  guarded("info.UpdatePanel", "Info.UpdatePanel", [this, &eachOf] {
    const std::shared_ptr<TSessionList> list = SessionList();
    if (!list) return;
    // A copy of the list, so the walk is not disturbed if sessions come or go meanwhile.
    const auto sessions = list->Items();
    eachOf(sessions.size(), [this, &sessions](std::size_t i) {
      if (sessions[i]) InfoUpdateStatusText(static_cast<int32_t>(sessions[i]->GetIndex()));
    });
  });
}

// Waits for the serial number of each counter and passes it on once. A counter whose number is
// known is skipped, so the log line and the transfer to the copy happen only in the tick in which
// the read flag turns true.
void TMainForm::ReadSerialNumbers() {
  const std::shared_ptr<TSessionList> list = SessionList();
  if (!list) return;
  for (const auto& item : list->Items()) {
    if (!item) continue;
    const int32_t index = static_cast<int32_t>(item->GetIndex());
    const std::shared_ptr<TTavroSessionItem> counter = GetTavroSessionItem(index);
    if (!counter || counter->GetSerialNumberRead()) continue;
    // Asking for the number may set the read flag, so the flag is tested again; if it is still
    // false the counter is tried again next tick.
    const uint32_t serial = counter->GetSerialNumber();
    if (!counter->GetSerialNumberRead()) continue;
    Debug(kAreaMain, fmt::format("TMainForm.DisplayTimerTimer Session({}) Seriennummer eingelesen: {:08X}",
                                 index, serial));
    // The copy is a separate object and has to be given the number, as it is not asked for it
    // here.
    if (const std::shared_ptr<TSessionItem> copy = GetSessionCopy(index)) {
      Debug(kAreaMain, fmt::format("TMainForm.DisplayTimerTimer Session({}) Seriennummer in Kopie {} setzen",
                                   index, index));
      copy->BaseSetSerialNumber(serial);
    }
  }
}

void TMainForm::CheckDiskSpace() {
  // Never 0: 0 marks "not checked yet".
  const uint64_t now = static_cast<uint64_t>(GetClock().MonotonicMs()) + 1;
  // The first call checks at once. After that exactly 300000 ms is still too early: the next check
  // comes with the first tick beyond it.
  if (FLastDiskCheck != 0 && now - FLastDiskCheck <= kDiskCheckMs) return;
  for (const std::string& drive : FDriveList) {
    // An installed probe replaces the real query.
    const double percent = FDiskFreeProbe ? FDiskFreeProbe(drive) : GetDiskFreePercent(drive);
    const std::string text = fmt::format("{:.2f}%", percent);
    Debug(kAreaMain, "TMainForm.DisplayTimerTimer free disk space " + text);
    // The warning is repeated at every check for as long as the drive stays below 20 percent.
    if (percent < 20.0)
      AddWarning(-1, kCodeDiskSpace, 0, "Insufficient free disk space for drive " + drive + " " + text);
  }
  FLastDiskCheck = now;
}

// ---- Sync dispatch (codes 6..21) ----

namespace {

// -1 stands for no session and matches no real index.
int32_t SessionIndexOf(const std::shared_ptr<TSessionItem>& session) {
  return session ? static_cast<int32_t>(session->GetIndex()) : -1;
}

// Compared by index and not by pointer, so a window on the copy of a session counts as showing
// that session.
bool ShowsSession(const TMDIChild& child, int32_t index) {
  return SessionIndexOf(child.GetSession()) == index || SessionIndexOf(child.GetSecondSession()) == index;
}

}  // namespace

void TMainForm::DispatchSync(const TMainSyncData& item, bool& devicesDone) {
  // Events about the sessions themselves are dealt with there; true means the event is finished.
  if (DispatchSessionSync(item)) return;
  const int32_t index = item.Sender ? static_cast<int32_t>(item.Sender->GetIndex()) : -1;
  switch (item.what) {
    case CSyncRateIndex:
      SyncRateIndex(index, item.Code, item.aInt);
      break;
    case CSyncMode:
      // Only the low byte of the code carries the mode: 0x0103 gives 3.
      SyncMode(index, item.Code & 0xFF);
      break;
    case CSyncScrambler:
      SyncScrambler(index, item.Code & 0xFF);
      break;
    case CSyncPhaseDiffReset:
      SyncPhaseDiffReset(index);
      break;
    case CSyncReSync:
      SetReSync(index);
      break;
    case CSyncVKPCalibration:
      // A new calibration makes only the VKP curves stale, so only those graphs are cleared;
      // CSyncFHRData below is the counterpart for the others.
      SyncClearGraphs(index, true);
      break;
    case CSyncPeer:
      if (item.Sender) SyncPeer(*item.Sender, item.Code);
      break;
    case CSyncFHRData:
      SyncClearGraphs(index, false);
      // The grids of this source are told as well, because SyncClearGraphs reaches graphic windows
      // only.
      for (const TChildEntry& entry : FChildArray) {
        auto* text = dynamic_cast<TTextChild*>(entry.Window);
        if (text && SessionIndexOf(text->GetSession()) == index) text->UpdateSession(1);
      }
      break;
    case CSyncPPI:
      SyncPPI(index, item.Code & 0xFF);
      break;
    case CSyncDevices:
      if (devicesDone) break;
      devicesDone = true;
      MenuDevicesUpdate();
      DevicesInfoUpdateUsers();
      break;
    default:  // 16..19 and unknown codes: nothing to do
      break;
  }
}

void TMainForm::SyncRateIndex(int32_t index, int32_t rateIndex, int32_t intervalMs) {
  if (TInfoChild* info = GetInfoChild(index)) info->SetRateIndex(rateIndex);
  for (const TChildEntry& entry : FChildArray) {
    TMDIChild* child = entry.Window;
    if (!child) continue;
    // Windows whose main source changed its rate take the new interval. If the source is only the
    // second one, the right-hand side of a graphic is cleared and its interval stays. A graphic
    // with the same source on both sides takes the first way alone.
    if (SessionIndexOf(child->GetSession()) == index) {
      if (auto* graphic = dynamic_cast<TGraphicChild*>(child)) {
        graphic->SetIntervalMs(intervalMs);
      } else if (auto* allan = dynamic_cast<TAllanChild*>(child)) {
        allan->SetIntervalMs(intervalMs);
      } else if (auto* textAllan = dynamic_cast<TTextAllanChild*>(child)) {
        textAllan->SetIntervalMs(intervalMs);
      }
    } else if (SessionIndexOf(child->GetSecondSession()) == index) {
      if (auto* graphic = dynamic_cast<TGraphicChild*>(child)) graphic->ClearPersist(2, -1);
    }
  }
}

void TMainForm::SyncMode(int32_t index, int32_t mode) {
  if (TInfoChild* info = GetInfoChild(index)) info->SetMode(mode);
  if (index != 0) MenuUpdateSessionCaption(index);
  for (const TChildEntry& entry : FChildArray) {
    TMDIChild* child = entry.Window;
    // Captions are refreshed for windows that show the source on either side, and the window menu
    // afterwards so that it repeats the new caption.
    if (!child || !ShowsSession(*child, index)) continue;
    child->UpdateCaption();
    MenuUpdateWindow(child);
  }
}

void TMainForm::SyncScrambler(int32_t index, int32_t scrambler) {
  if (TInfoChild* info = GetInfoChild(index)) info->SetScramblerIndex(scrambler);
}

void TMainForm::SyncPPI(int32_t index, int32_t ppi) {
  if (TInfoChild* info = GetInfoChild(index)) info->SetPPIindex(ppi);
}

// Both sides count here: a graphic with this source only on the right is told too.
void TMainForm::SyncPhaseDiffReset(int32_t index) {
  for (const TChildEntry& entry : FChildArray) {
    auto* graphic = dynamic_cast<TGraphicChild*>(entry.Window);
    if (graphic && ShowsSession(*graphic, index)) graphic->PhaseDiffResetted();
  }
}

void TMainForm::SetReSync(int32_t index) {
  // Each source has its own clone of the action, found by a name built from the index. Without it
  // the info window is not told either.
  TTagAction* action = FActions ? FActions->Find(ClonedActionName("ActionSyncEnable", index)) : nullptr;
  if (!action) {
    DebugError(kAreaSync, "TMainForm.SetReSync[" + std::to_string(index) + "]: ActionSyncEnable not found");
    return;
  }
  // In Qt setChecked emits toggled but not triggered, so this does not count as a click by the
  // operator.
  action->setChecked(false);
  Debug(kAreaSync, "TMainForm.SetReSync[" + std::to_string(index) + "]");
  if (TInfoChild* info = GetInfoChild(index)) info->SetReSync();
}

// Code 0 closes the source's heartbeat windows and disables the action that opens them; any other
// code only refreshes the source's menu entry. Both ways then update the info window and an open
// device dialog.
void TMainForm::SyncPeer(TSessionItem& sender, int32_t code) {
  const int32_t index = static_cast<int32_t>(sender.GetIndex());
  if (code == 0) {
    Debug(kAreaSync, "TMainForm.DisplayTimerTimer CSyncPeer Coldfire -> close DebugWin");
    // Held as QPointer, so a window that disappears while another one closes turns null and is
    // passed over.
    std::vector<QPointer<QWidget>> debugWindows;
    for (const TChildEntry& entry : FChildArray) {
      auto* debug = dynamic_cast<TDebugChild*>(entry.Window);
      if (debug && SessionIndexOf(debug->GetSession()) == index) debugWindows.emplace_back(debug);
    }
    // Closing changes FChildArray: close after the walk.
    for (const QPointer<QWidget>& window : debugWindows)
      if (window) window->close();
    if (FActions) {
      if (TTagAction* action = FActions->Find(ClonedActionName("ActionViewDebug", index)))
        action->setEnabled(false);
    }
    Debug(kAreaSync, "TMainForm.DisplayTimerTimer CSyncPeer Coldfire -> update menu");
    MenuUpdateCFSession(sender);
  } else if (FSourceMenus) {
    FSourceMenus->MenuActionUpdateSession(FMenus.Source1, index);
  }
  if (TInfoChild* info = GetInfoChild(index)) info->UpdateSession();
  TFormConfigDevice* config = ConfigDeviceForm();
  const std::shared_ptr<TTavroSessionItem> edited = config->Session();
  // The addresses are compared, so the text changes only if the visible dialog is editing this
  // very session and not one with the same index.
  if (config->isVisible() && edited && static_cast<TSessionItem*>(edited.get()) == &sender)
    config->ShowDeviceText(edited->GetDeviceVersionText());
}

void TMainForm::SyncClearGraphs(int32_t index, bool vkp) {
  // With vkp set only gmVKPdiff matches; without it every mode except gmSensor and gmVKPdiff does.
  const auto wanted = [vkp](int32_t mode) {
    return vkp ? mode == gmVKPdiff : (mode != gmSensor && mode != gmVKPdiff);
  };
  for (const TChildEntry& entry : FChildArray) {
    auto* graphic = dynamic_cast<TGraphicChild*>(entry.Window);
    if (!graphic) continue;
    // Each side is judged by its own session and its own mode, and one match is enough to clear
    // the whole graph.
    if ((SessionIndexOf(graphic->GetSession()) == index && wanted(graphic->GraphicMode())) ||
        (SessionIndexOf(graphic->GetSecondSession()) == index && wanted(graphic->GraphicModeRight())))
      graphic->ClearGraph();
  }
}

// ---- Placement ----

QRect CheckScreenBounds(const QRect& bounds, const std::vector<QRect>& workAreas, const QRect& screenArea) {
  // Works on plain rectangles and needs no screen. The first work area that holds the window
  // completely is taken as the frame; if none does, the window is fitted to the whole screen area.
  constexpr int kMargin = 20;
  const auto inside = [&bounds](const QRect& area) {
    // Uses position plus size because QRect::right() and bottom() lie one pixel short of it.
    return bounds.x() >= area.x() && bounds.y() >= area.y() &&
           bounds.x() + bounds.width() <= area.x() + area.width() &&
           bounds.y() + bounds.height() <= area.y() + area.height();
  };
  QRect w = screenArea;
  for (const QRect& area : workAreas) {
    if (inside(area)) {
      w = area;
      break;
    }
  }
  QRect result = bounds;
  // At least 20 pixels must stay reachable. In an area 1920 wide starting at 0, a left edge of
  // 1910 is beyond 1900 and goes back to 0, while 1500 stays even if the window sticks out on the
  // right.
  if (result.x() < w.x() || result.x() > w.x() + w.width() - kMargin) result.moveLeft(w.x());
  if (result.y() < w.y() || result.y() > w.y() + w.height() - kMargin) result.moveTop(w.y());
  // A size larger than the area is cut to it, after the position was settled.
  if (w.width() < result.width()) result.setWidth(w.width());
  if (w.height() < result.height()) result.setHeight(w.height());
  return result;
}

void TMainForm::CheckScreenPosition() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  const QScreen* primary = QGuiApplication::primaryScreen();
  // Spans all screens of the desktop, so a window lying across two of them is not pulled onto one.
  const QRect screenArea =
      WorkAreaOverride().value_or(primary ? primary->availableVirtualGeometry() : QRect());
  Debug(kAreaMain,
        fmt::format("TMainForm.CheckScreenPosition: MonitorCount={} Screen.Width={} Screen.Height={} "
                    "Screen.WorkAreaLeft={} Screen.WorkAreaTop={}",
                    screens.size(), screenArea.width(), screenArea.height(), screenArea.x(), screenArea.y()));
  const QRect bounds = geometry();
  std::vector<QRect> areas;
  bool found = false;
  for (int i = 0; i < screens.size(); ++i) {
    const QRect area = WorkAreaOverride().value_or(screens[i]->availableGeometry());
    areas.push_back(area);
    Debug(kAreaMain,
          fmt::format("TMainForm.CheckScreenPosition Monitors[{}].WorkareaRect: l={}, t={}, w={}, h={} "
                      "Primary={} PixelsPerInch={}",
                      i, area.x(), area.y(), area.width(), area.height(),
                      screens[i] == primary ? "True" : "False",
                      static_cast<int>(screens[i]->logicalDotsPerInch())));
    // Only for the log. The decision is made in CheckScreenBounds, which gets the collected areas.
    if (!found && area.contains(bounds)) {
      Debug(kAreaMain, fmt::format("TMainForm.CheckScreenPosition Monitors[{} passt", i));
      found = true;
    }
  }
  if (!found) Debug(kAreaMain, "TMainForm.CheckScreenPosition keinen passenden Monitor gefunden");
  Debug(kAreaMain, "TMainForm.CheckScreenPosition: MainBounds=" + Bounds(*this));
  if (areas.empty() && screenArea.isEmpty()) return;  // no screen to fit to
  const QRect fitted = CheckScreenBounds(bounds, areas, screenArea);
  // Without a difference the window is not touched, so no move or resize event follows.
  if (fitted == bounds) return;
  const auto adjusted = [this](const char* what, int old, int now) {
    if (old != now)
      Debug(kAreaMain,
            fmt::format("TMainForm.CheckScreenPosition adjust {}: old={}, new={}", what, old, now));
  };
  adjusted("left", bounds.x(), fitted.x());
  adjusted("top", bounds.y(), fitted.y());
  adjusted("width", bounds.width(), fitted.width());
  adjusted("height", bounds.height(), fitted.height());
  Debug(kAreaMain, fmt::format("TMainForm.CheckScreenPosition set bounds l={}, t={}, w={}, h={}", fitted.x(),
                               fitted.y(), fitted.width(), fitted.height()));
  setGeometry(fitted);
}

// Keeps the splash right-aligned under the main window. With the window at 100,50 sized 800 x 200,
// a splash 300 wide and caption and menu heights of 25 and 20, it goes to 600,295.
void TMainForm::FormChangeBounds() {
  if (!FSplash) return;
  // The filter is installed once; through it the splash is placed again when it is shown or
  // changes its size.
  if (!FSplashWatched) {
    FSplash->installEventFilter(this);
    FSplashWatched = true;
  }
  const QRect main = geometry();
  FSplash->move(main.x() + main.width() - FSplash->width(), main.y() + main.height() + FCYCaption + FCYMenu);
}

// Moving and resizing both lead to FormChangeBounds, so the splash follows the window. The base
// class handles the event first.
void TMainForm::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  FormChangeBounds();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormChangeBounds();
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    // The new state is read from the window; the event adds what it was before, which the restore
    // below needs to tell a return from the taskbar from one out of maximised.
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    FormWindowStateChange((change->oldState() & Qt::WindowMinimized) != 0);
  }
}

namespace {

// The window state as numbered by the settings and logs: 0 normal,
// 1 minimised, 2 maximised, 3 full screen.
int32_t WindowStateNumber(const QWidget& w) {
  // The flags can be combined: a maximised window that is minimised carries both. Minimised is
  // therefore tested first, so it gives 1 and not 2.
  const Qt::WindowStates s = w.windowState();
  if (s & Qt::WindowMinimized) return 1;
  if (s & Qt::WindowFullScreen) return 3;
  if (s & Qt::WindowMaximized) return 2;
  return 0;
}

}  // namespace

void TMainForm::FormWindowStateChange(bool fromMinimised) {
  const int32_t state = WindowStateNumber(*this);
  Debug(kAreaMain, "TMainForm.FormWindowStateChange Sender=" + std::string(metaObject()->className()) +
                       ", WindowState=" + std::to_string(state));
  const auto childLine = [](std::size_t position, const QWidget& w, int32_t childState) {
    return "child[" + std::to_string(position) + "] " + w.windowTitle().toStdString() +
           " WindowState=" + std::to_string(childState);
  };
  if (state == 1) {
    Debug(kAreaMain, "TMainForm.FormWindowStateChange minimize -> save child states");
    // The desktop minimises only the main window: the floating windows go
    // with it here, each after its state was remembered.
    for (std::size_t i = 0; i < FChildArray.size(); ++i) {
      TChildEntry& entry = FChildArray[i];
      if (entry.Window == nullptr) continue;
      // Must be taken before showMinimized, which would change it to 1. The value is used when the
      // main window comes back.
      entry.WindowState = WindowStateNumber(*entry.Window);
      Debug(kAreaMain, childLine(i, *entry.Window, entry.WindowState));
      // Hidden windows stay hidden; minimising would show them in the taskbar.
      if (entry.Window->isVisible()) entry.Window->showMinimized();
    }
    for (const std::unique_ptr<TInfoChild>& info : InfoList)
      if (info && info->isVisible()) info->showMinimized();
  } else if (state == 0) {
    Debug(kAreaMain, "TMainForm.FormWindowStateChange normal -> restore child states");
    // Back from maximised: the views were never taken along, and a view the
    // operator minimised since must stay so.
    if (!fromMinimised) return;
    for (std::size_t i = 0; i < FChildArray.size(); ++i) {
      TChildEntry& entry = FChildArray[i];
      if (entry.Window == nullptr) continue;
      // A view that was already minimised has state 1 and is left alone; normal and maximised
      // views return to what they were.
      if (entry.WindowState == 0) {
        entry.Window->showNormal();
        Debug(kAreaMain, childLine(i, *entry.Window, entry.WindowState));
      } else if (entry.WindowState == 2) {
        entry.Window->showMaximized();
      }
    }
    for (const std::unique_ptr<TInfoChild>& info : InfoList)
      if (info) info->showNormal();
  }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The handler only moves the splash and reacts to size and show events, so it does not call
  // itself again. The event is passed on and the splash still receives it.
  if (watched == FSplash && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
    FormChangeBounds();
  return QMainWindow::eventFilter(watched, event);
}

// ---- Expert profiles ----

namespace {

// Starts in the folder of the current settings file with a suggested name. An empty string means
// the operator cancelled.
std::string ChooseProfileFile(QWidget* parent, bool save, const std::string& initial) {
  const QString filter = QStringLiteral("ini files (*.ini);;all files (*)");
  QFileDialog dialog(parent, save ? QStringLiteral("Save Settings") : QStringLiteral("Load Settings"),
                     QFileInfo(QString::fromStdString(initial)).absolutePath(), filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setDefaultSuffix(QStringLiteral("ini"));
  dialog.selectFile(QStringLiteral("ZRV_App.ini"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace

void TMainForm::SaveSettingsProfi() {
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  if (!settings) return;
  // An installed chooser replaces the file dialog here and in LoadSettingsProfi.
  const std::string file = FProfileFileChooser ? FProfileFileChooser(true, settings->FileName())
                                               : ChooseProfileFile(this, true, settings->FileName());
  if (file.empty()) return;
  Debug(dbgUserInput, "SaveSettingsProfi to " + file);
  settings->SaveAs(file);
  // Saved without closing, so all windows stay open with their numbers.
  SaveSettings(false);
}

// Replaces the running workspace by that of another file. The old one is taken down in the order
// views, report thread, sessions, so nothing is left that uses a session when it is removed; then
// main window and workspace are built up again.
void TMainForm::LoadSettingsProfi() {
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  if (!settings) return;
  const std::string file = FProfileFileChooser ? FProfileFileChooser(false, settings->FileName())
                                               : ChooseProfileFile(this, false, settings->FileName());
  if (file.empty()) return;
  std::error_code ec;
  // Tested before anything is closed, so a wrong name leaves the workspace untouched. The
  // error_code form reports a failed lookup as false instead of throwing.
  if (!std::filesystem::is_regular_file(file, ec)) {
    DebugError(dbgUserInput, "LoadSettingsProfi failed: no file " + file);
    return;
  }
  Debug(dbgUserInput, "LoadSettingsProfi: close all views");
  // The message window (entry 0) stays with its messages.
  const auto views = [this](const char* line) {
    for (std::size_t entry = 1; entry < FChildArray.size(); ++entry)
      if (const TMDIChild* child = FChildArray[entry].Window)
        Debug(dbgUserInput, std::string("LoadSettingsProfi: ") + line + child->objectName().toStdString());
  };
  views("close view ");
  CloseViewWindows(1);
  // The same listing as before the closing; a line here names a view that is still in the array.
  views("feedback missing from ");  // each view leaves its entry as it ends
  Debug(dbgUserInput, "LoadSettingsProfi: terminate reportThread");
  FReportThread.reset();  // terminates and joins: nothing polls the sessions now
  Debug(dbgUserInput, "LoadSettingsProfi: close all sessions");
  if (const std::shared_ptr<TSessionList> list = SessionList()) {
    for (const auto& session : list->Items())
      if (session) RemoveSession(session);
  }
  Debug(dbgUserInput, "LoadSettingsProfi: MenuLogCheckRemovedDefinitions");
  MenuLogCheckRemovedDefinitions();
  // Numbering starts afresh and the tick is switched off until LosGehts sets FStarted again, so no
  // tick sees the half-built workspace.
  FChildHigh = -1;
  FStarted = false;
  Debug(dbgUserInput, "LoadSettingsProfi: load from " + file);
  settings->LoadFromFile(file);
  Debug(dbgUserInput, "LoadSettingsProfi: apply settings");
  // The main window's place and options come first, as LosGehts arranges the other windows around
  // it and uses the mail sender prepared there.
  LoadSettingsMain();
  LosGehts();
}

// Translates a stored kind by table, with old kind 1 in the first place: 8 stays 8, 10 becomes 4
// and 17 becomes 5. Numbers outside 1 to 17 are returned unchanged.
int32_t ConvertOldViewKind(int32_t kind) {
  static constexpr int32_t kNewKinds[] = {1, 1, 1, 3, 3, 3, 3, 8, 9, 4, 7, 1, 1, 3, 6, 2, 5};
  if (kind < 1 || kind > 17) return kind;
  return kNewKinds[kind - 1];
}

}  // namespace zrv
