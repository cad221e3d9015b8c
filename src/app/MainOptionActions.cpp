// The main window's logging and message actions: new log definitions and the
// change of an existing one through the log definition dialog, and saving the
// message list.
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <fstream>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/ZRV_Menu.h"
#include "dialogs/DebugSelection.h"
#include "dialogs/LogFileDefinition.h"
#include "dialogs/LogFolderForms.h"
#include "dialogs/about.h"
#include "foundation/LogUnit.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/Tavro_Sessions.h"
#include "views/ChildWin.h"
#include "views/WindowKeeper.h"

namespace zrv {

namespace {

// "/data/logs" becomes "/data/logs/", and a folder that already ends in a slash stays as it is. An
// empty folder stays empty, because adding a slash would turn it into the root directory.
std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// A private copy, so the dialog never reads the engine's object while report
// threads may change it.
std::unique_ptr<TLogDefinition> CopyDefinition(const TLogDefinition& from) {
  auto copy = std::make_unique<TLogDefinition>();
  // Each simple definition is copied into an object of its own, so the copy shares none of these
  // entries with the engine's definition.
  for (int32_t i = 0; i < from.GetSimpleCount(); ++i)
    copy->AddSimple(std::make_unique<TSimpleLogDefinition>(*from.GetSimple(i)));
  // The fields are copied one by one: a field added to TLogDefinition must be added here too, or
  // the dialog works without its stored value.
  copy->FileName = from.FileName;
  copy->PrependDate = from.PrependDate;
  copy->AddHeader = from.AddHeader;
  copy->Enabled = from.Enabled;
  copy->FileSize = from.FileSize;
  copy->DifferentDevices = from.DifferentDevices;
  copy->Option = from.Option;
  return copy;
}

}  // namespace

// Ties menu entries and actions to the methods below and installs the callbacks for the log
// definition editor and the logging indicator. The handlers capture this, so they must not be
// called once the main window is gone.
void TMainForm::ConnectOptionActions() {
  FActions->SetHandler("LogNewDef", [this](TTagAction&) { LogNewDefExecute(); });
  FActions->SetHandler("MessageClear", [this](TTagAction&) { ClearMessages(); });
  FActions->SetHandler("MessageSave", [this](TTagAction&) { MessageSaveExecute(); });
  // The four actions share one handler, which tells them apart by the action's TemplateName. A
  // name changed here must be changed in OptionDecSepExecute as well, which ignores names it does
  // not know.
  for (const char* name :
       {"OptionDecSepWinPoint", "OptionDecSepWinComma", "OptionDecSepLogPoint", "OptionDecSepLogComma"})
    FActions->SetHandler(name, [this](TTagAction& action) { OptionDecSepExecute(action.TemplateName); });
  for (const char* name : {"OptionTempUnitCelsius", "OptionTempUnitFahrenheit"})
    FActions->SetHandler(name, [this](TTagAction& action) { OptionTempUnitExecute(action.TemplateName); });
  FActions->SetHandler("DebugFiles", [this](TTagAction&) { DebugFilesExecute(); });
  SetMenuHandler("cmdOutputPath", [this] { LogRootFolderClick(); });
  SetMenuHandler("cmdLogTimeSettings", [this] { LogTimeSettingsClick(); });
  SetLogDefinitionEditor([this](int32_t slot) { return EditLogDefinition(slot); });
  FActions->SetHandler("HelpAbout", [this](TTagAction&) { HelpAboutExecute(); });
  FActions->SetHandler("HelpMemory", [](TTagAction&) {});
  // Creates the indicator before the obstacle callback below copies FSplash into a QPointer.
  // Copied earlier, that pointer would be null and the callback would return an empty rectangle
  // every time.
  LoggingIndicatorForm();
  // No title bar under the indicator, whatever it shows or whether it shows
  // yet: its place at the main window's right end, at its widest.
  SetPlaceObstacle([main = QPointer<TMainForm>(this), splash = QPointer<TSplashForm>(FSplash)] {
    // Both QPointers turn null when their window is destroyed, so a late call gets an empty
    // rectangle instead of reaching a dead object.
    if (!main || !splash) return QRect();
    const QSize widest = splash->WidestSize().expandedTo(splash->size());
    // The rectangle is aligned to the main window's right end: with the window at x 100, 1200
    // wide, and a widest indicator of 300, it runs from 1000 to 1300.
    const int right = main->x() + main->width();
    return QRect(right - widest.width(), splash->y(), widest.width(), widest.height());
  });
  SetLoggingIndicator([this](const std::string& text) {
    if (FSplash) FSplash->SetText(text);
  });
}

// Creates the indicator on the first call and returns the same one afterwards. Code that must not
// create it tests FSplash directly, as the text callback above does.
TSplashForm& TMainForm::LoggingIndicatorForm() {
  if (!FSplash) FSplash = new TSplashForm(this);
  return *FSplash;
}

void TMainForm::FillAboutBox() {
  TAboutBox* about = AppForms().AboutBox;
  if (!about) return;
  TAboutIdentity identity;
  identity.ProductName = kAppName;
  identity.Version = std::string("Version ") + kVersion + " - " + kVersionDate;
  identity.DllInfo = "Version " + FDllInfo;
  identity.Copyright = "Copyright Tavro Instruments GmbH";
  identity.Comments = "Phase and frequency counters, interval counters and sensors";
  about->SetIdentity(identity);
  about->SetProgramIcon(windowIcon().pixmap(32, 32));
}

void TMainForm::HelpAboutExecute() {
  Debug(dbgUserInput, "TMainForm.HelpAboutExecute");
  TAboutBox* about = AppForms().AboutBox;
  if (!about) return;
  // A runner, when set, takes the place of the modal loop. The result is ignored in both cases, as
  // the box has nothing to apply.
  if (FOptionDialogRunner) {
    FOptionDialogRunner(*about);
  } else {
    about->exec();
  }
}

// One form serves both new and changed definitions, so it keeps its state between uses and each
// caller has to set it up again. The mode from FProfi is handed over at creation only.
TFormLogFileDefinition& TMainForm::LogDefinitionForm() {
  if (!FLogDefinitionForm) {
    FLogDefinitionForm = new TFormLogFileDefinition(this);
    FLogDefinitionForm->SetProfiMode(FProfi);
  }
  return *FLogDefinitionForm;
}

namespace {
// A set runner decides in place of the modal loop, and its true counts like Accepted. Callers
// therefore treat both ways the same.
bool RunForm(const std::function<bool(TFormLogFileDefinition&)>& runner, TFormLogFileDefinition& form) {
  if (runner) return runner(form);
  return form.exec() == QDialog::Accepted;
}
}  // namespace

// Prepares the shared form, runs it and hands the resulting definition to the multi-sampler.
// Without a multi-sampler, after a cancel or when the form yields no definition, nothing is added.
void TMainForm::LogNewDefExecute() {
  Debug(dbgUserInput, "TMainForm.LogNewDefExecute");
  if (!FMultiSampler) return;
  TFormLogFileDefinition& form = LogDefinitionForm();
  // The form may still hold values from its last use, so it is emptied before the new sources,
  // path and index go in.
  form.ClearDefinition();
  form.FillComboSource(LogSourcesOfSessionList());
  const auto settings = GetZRVSettings();
  form.LogPath = settings ? WithTrailingSlash(settings->GetLogRootFolder()) : std::string();
  {
    // The lock covers just the lookup and is released before the dialog opens; otherwise whoever
    // needs it would wait until the user closes the dialog.
    auto lock = FMultiSampler->Lock();
    form.DefinitionIndex = FMultiSampler->GetFreeDefinitionIndex();
  }
  if (!RunForm(FLogDefinitionRunner, form)) return;
  std::unique_ptr<TLogDefinition> definition = form.GetLogDefinition();
  if (!definition) return;
  // The slot that counts is the one returned here, not the index shown in the form: that one was
  // looked up before the dialog, and the lock has been free since. The menu entry is made for the
  // returned slot.
  const int32_t slot = FMultiSampler->BaseAddDefinition(std::move(definition));
  MenuLoggingAddDefinition(slot);
  MenuLogUpdateDefs();
  UpdateLoggingIndicator();
  CheckDrives();
}

// Lets the user change the definition in a slot. The dialog works on a copy, which also serves
// afterwards as the baseline that shows which settings differ.
bool TMainForm::EditLogDefinition(int32_t slot) {
  if (!FMultiSampler) return false;
  std::unique_ptr<TLogDefinition> stored;
  {
    // The pointer from GetLogDefinition is used only while the lock is held; the copy is what
    // outlives it. An empty slot leaves stored null and ends the edit.
    auto lock = FMultiSampler->Lock();
    if (const TLogDefinition* definition = FMultiSampler->GetLogDefinition(slot))
      stored = CopyDefinition(*definition);
  }
  if (!stored) return false;
  TFormLogFileDefinition& form = LogDefinitionForm();
  form.FillComboSource(LogSourcesOfSessionList());
  form.SetLogDefinition(slot, stored.get());
  const bool accepted = RunForm(FLogDefinitionRunner, form);
  if (accepted) {
    // Replaces the whole definition only when the form reports a change, so accepting an untouched
    // dialog does not exchange the engine's object.
    if (form.Modified) {
      if (std::unique_ptr<TLogDefinition> changed = form.GetLogDefinition())
        FMultiSampler->BaseChangeDefinition(slot, std::move(changed));
    }
    // Header and enabled state are compared on their own, apart from Modified. They are applied
    // after a possible replacement, so they act on the definition that is then in the slot.
    if (form.GetAddHeader() != stored->AddHeader) FMultiSampler->SetAddHeader(slot, form.GetAddHeader());
    if (form.GetEnabled() != stored->Enabled) FMultiSampler->BaseSetEnabled(slot, form.GetEnabled());
    UpdateLoggingIndicator();
    CheckDrives();
  }
  // The dialog must not keep pointing at the copy.
  form.ClearDefinition();
  // True means that the dialog was accepted, even if nothing differed.
  return accepted;
}

// Passes a change code to the sessions, then the views, then the multi-sampler. The callers below
// send 1 for the window decimal separator, 2 for the log separator, 4 for the temperature unit,
// and 8, 0x10 and 0x20 for the log time settings. They store the new setting first, so a receiver
// that reads it back finds the new value.
void TMainForm::UpdateOptions(int32_t code) {
  if (auto list = SessionList())
    for (const auto& session : list->Items())
      if (session) session->UpdateOptions(code);
  for (TMDIChild* view : ViewChildren())
    if (view) view->UpdateOptions(code);
  if (FMultiSampler) FMultiSampler->UpdateOptions(code);
}

void TMainForm::OptionDecSepExecute(const std::string& actionName) {
  const auto settings = GetZRVSettings();
  if (!settings) return;
  int32_t code = 0;
  if (actionName == "OptionDecSepWinPoint" || actionName == "OptionDecSepWinComma") {
    const bool point = actionName == "OptionDecSepWinPoint";
    Debug(dbgUserInput, std::string("TMainForm.OptionDecSepExecute: Win auf ") + (point ? "Point" : "Comma"));
    settings->SetDecSepWin(point ? '.' : ',');
    code = 1;
  } else if (actionName == "OptionDecSepLogPoint" || actionName == "OptionDecSepLogComma") {
    const bool point = actionName == "OptionDecSepLogPoint";
    Debug(dbgUserInput, std::string("TMainForm.OptionDecSepExecute: Log auf ") + (point ? "Point" : "Comma"));
    // The code is 2, or 10 when SetDecSepLog returns true: 2 plus the 8 that LogTimeSettingsClick
    // sends for a changed time format.
    code = settings->SetDecSepLog(point ? '.' : ',') ? 2 + 8 : 2;
    // Counter sessions are also given the separator directly, before the general notice goes out;
    // sessions of other types fail the cast and are passed over.
    if (auto list = SessionList())
      for (const auto& session : list->Items())
        if (auto* counter = dynamic_cast<TTavro_SessionItem*>(session.get()))
          counter->SetDecimalSeparator(point ? '.' : ',');
  } else {
    return;
  }
  // The check mark is set here as well, so it also follows when the method is called without a
  // click. An action that is not found costs only the mark.
  if (QAction* action = FActions->Find(actionName)) action->setChecked(true);
  UpdateOptions(code);
}

void TMainForm::OptionTempUnitExecute(const std::string& actionName) {
  const auto settings = GetZRVSettings();
  if (!settings) return;
  // Other names must stop here, because the next line takes everything that is not Celsius for
  // Fahrenheit.
  if (actionName != "OptionTempUnitCelsius" && actionName != "OptionTempUnitFahrenheit") return;
  settings->SetTempUnit(actionName == "OptionTempUnitCelsius" ? 0 : 1);
  if (QAction* action = FActions->Find(actionName)) action->setChecked(true);
  UpdateOptions(4);
}

namespace {
// The counterpart of RunForm for the other option dialogs. On false the callers return before they
// store anything.
bool RunDialog(const std::function<bool(QDialog&)>& runner, QDialog& dialog) {
  if (runner) return runner(dialog);
  return dialog.exec() == QDialog::Accepted;
}
}  // namespace

void TMainForm::LogRootFolderClick() {
  const auto settings = GetZRVSettings();
  if (!settings) return;
  TFormFolderSelection form(this);
  form.SetFolder(settings->GetLogRootFolder());
  if (!RunDialog(FOptionDialogRunner, form)) return;
  // Stored just as the dialog returns it; LogNewDefExecute adds the trailing slash when it reads
  // the folder.
  settings->SetLogRootFolder(form.Folder());
  Debug(dbgUserInput, "Change root folder for logging files to " + form.Folder());
}

void TMainForm::LogTimeSettingsClick() {
  const auto settings = GetZRVSettings();
  if (!settings) return;
  TFormLogTimeFormat form(this);
  form.SetTimeFormat(settings->LogTimeFormat());
  form.SetTimeSourceQMJ(settings->LogTimeSourceQMJ());
  form.SetTimeZoneUTC(settings->LogTimeZoneSystem());
  if (!RunDialog(FOptionDialogRunner, form)) return;
  // The differences are collected before the new values are stored; afterwards both sides would be
  // equal and the flags stay 0. A changed format together with a changed time zone gives 8 + 0x20
  // = 0x28.
  int32_t flags = 0;
  if (form.GetTimeFormat() != settings->LogTimeFormat()) flags |= 8;
  if (form.GetTimeSourceQMJ() != settings->LogTimeSourceQMJ()) flags |= 0x10;
  if (form.GetTimeZoneUTC() != settings->LogTimeZoneSystem()) flags |= 0x20;
  settings->SetLogTimeFormat(form.GetTimeFormat());
  settings->SetLogTimeSourceQMJ(form.GetTimeSourceQMJ());
  settings->SetLogTimeZoneSystem(form.GetTimeZoneUTC());
  // With no difference the broadcast is skipped, so sessions, views and the multi-sampler are not
  // disturbed by a plain "Ok".
  if (flags == 0) return;
  Debug(dbgUserInput, "Change time settings for logging files to format=" + form.GetTimeFormat() +
                          " QMJTime=" + BoolToStr(form.GetTimeSourceQMJ()) +
                          ", UTC=" + BoolToStr(form.GetTimeZoneUTC()));
  UpdateOptions(flags);
}

// Creates the form on first use. Until then FDebugFilesForm stays null, which
// UpdateSessionDependentDialogs checks before it refreshes the source groups.
TFormDebugSelection& TMainForm::DebugFilesForm() {
  if (!FDebugFilesForm) FDebugFilesForm = new TFormDebugSelection(this);
  return *FDebugFilesForm;
}

// Runs the debug dialog and applies the result in two stages: first the logger ids of the
// multi-sampler and all sessions, then each listed session's own log and test-data settings. The
// second stage does not depend on the debug configuration and runs even when there is none.
void TMainForm::DebugFilesExecute() {
  TFormDebugSelection& form = DebugFilesForm();
  form.LoadSettings();
  form.BuildSourceGroups(DebugSourcesOfSessionList());
  if (!RunDialog(FOptionDialogRunner, form)) return;
  form.SaveSettings();
  Debug(dbgUserInput, "TMainForm.DebugFilesExecute");
  const auto settings = GetZRVSettings();
  const std::string root = settings ? settings->GetDebugRootFolder() : std::string();
  ArmDebugFolderCap(root);
  if (const auto debug = GetDebugConf()) {
    // Reloaded before the ids are worked out, because LogId, IsEnabled and ReadBool are all asked
    // below.
    debug->Reload();
    const int32_t logger = debug->LogId();
    // An id of -1 means no debug output. It is set only when it differs from the current one.
    const int32_t samplerId = debug->IsEnabled(dbgSampler) ? logger : -1;
    if (FMultiSampler && samplerId != FMultiSampler->LogId()) {
      Debug(dbgUserInput,
            "TMainForm.DebugFilesExecute change MultiSampler.LogId=" + std::to_string(samplerId));
      FMultiSampler->SetLogId(samplerId);
    }
    // Session copies have logger ids of their own, so they are gathered along with the listed
    // sessions; the second stage further down covers the listed ones only.
    std::vector<std::shared_ptr<TSessionItem>> all;
    if (auto list = SessionList()) all = list->Items();
    if (auto copies = SessionListCopy())
      for (auto& copy : copies->Items()) all.push_back(copy);
    for (const auto& session : all) {
      if (!session) continue;
      const std::string index = std::to_string(session->GetIndex());
      // Session 3 is looked up as "Source3"; the general dbgSource switch is the default for a
      // session without an entry of its own.
      const int32_t id = debug->ReadBool("Source" + index, debug->IsEnabled(dbgSource)) ? logger : -1;
      if (id == session->GetLogId()) continue;
      Debug(dbgUserInput, "TMainForm.DebugFilesExecute change Session[" + index + "/" +
                              BoolToStr(session->IsCopy()) + "].LogId=" + std::to_string(id));
      session->SetLogId(id);
    }
    // Without settings the mode is -1, which matches neither branch and leaves the main log file
    // as it is. Modes 1 and 2 name the same file and differ only in the last argument.
    const int32_t mainMode = settings ? settings->GetDebugLogMain() : -1;
    if (mainMode == 0)
      LogSetFile(logger, "", false);
    else if (mainMode == 1 || mainMode == 2)
      LogSetFile(logger, root + FExeName + ".txt", mainMode == 1);
    if (settings) settings->SetLogId(logger);  // notes held while no file was open
  }
  if (auto list = SessionList()) {
    for (const auto& session : list->Items()) {
      if (!session) continue;
      const auto index = static_cast<int32_t>(session->GetIndex());
      session->SetDebugPath(root);
      const int32_t mode = form.GetSourceDebugMode(index);
      if (mode != session->GetDebugLog()) {
        // A non-empty result is the reason for a failure. It goes to the message list under this
        // session's index, and the loop carries on with the remaining settings and sessions.
        const std::string error = session->Debug(mode);
        if (!error.empty()) AddError(index, 85, 0, "Session debug log failed: " + error);
      }
      session->DebugFlags(form.GetSourceHexReports(index), form.GetSourceLowLevel(index));
      // The test-data and stream settings need both a counter object and session type 0. Each
      // setter is called only on a difference, so an unchanged setting is not applied again.
      if (auto* counter = dynamic_cast<TTavro_SessionItem*>(session.get());
          counter && session->GetSessionType() == 0) {
        if (form.GetSourceTestDataBinary(index) != counter->GetSaveBinaryData())
          counter->SetSaveBinaryData(form.GetSourceTestDataBinary(index));
        if (form.GetSourceTestDataReports(index) != counter->GetSaveReportData())
          counter->SetSaveReportData(form.GetSourceTestDataReports(index));
        if (form.GetSourceStreamMode(index) != counter->GetDebugStream())
          counter->SetDebugStream(form.GetSourceStreamMode(index));
      }
    }
  }
  UpdateLoggingIndicator();
  CheckDrives();
}

// Applies debug settings to one session without the dialog. The stream and report settings reach
// only counters of session type 0; for other sessions just debugMode counts. An unknown index
// changes nothing.
void TMainForm::DebugEnable(int32_t sessionIndex, int32_t debugMode, int32_t streamMode, bool testReports) {
  Debug(dbgUserInput, "TMainForm.DebugEnable: sIndex=" + std::to_string(sessionIndex) +
                          " aDebug=" + std::to_string(debugMode) + " aStream=" + std::to_string(streamMode) +
                          " aTest=" + BoolToStr(testReports));
  const std::shared_ptr<TSessionItem> session = GetSessionItem(sessionIndex);
  if (!session) return;
  if (debugMode != session->GetDebugLog()) session->Debug(debugMode);
  if (auto* counter = dynamic_cast<TTavro_SessionItem*>(session.get());
      counter && session->GetSessionType() == 0) {
    if (streamMode != counter->GetDebugStream()) counter->SetDebugStream(streamMode);
    if (testReports != counter->GetSaveReportData()) counter->SetSaveReportData(testReports);
  }
  // Creates the debug form if it does not exist yet, then rebuilds its groups from the sessions as
  // they are now.
  DebugFilesForm().BuildSourceGroups(DebugSourcesOfSessionList());
  UpdateLoggingIndicator();
  CheckDrives();
}

void TMainForm::MessageSaveExecute() {
  Debug(dbgMessages, "TMainForm.MessageSaveExecute");
  // Works on a copy, so the list is not locked while the file dialog is open. Messages that arrive
  // meanwhile are not in the saved file.
  const std::vector<TMessageItem> items = FMessageList.Items();
  if (items.empty()) {
    ShowErrorBox("No message to save", "Save Messages");
    DebugError(dbgMessages, "TMainForm.MessageSaveExecute: No message to save");
    return;
  }
  const QString chosen = QFileDialog::getSaveFileName(this, "Save Messages", "Messages.txt",
                                                      "text files (*.txt);;all files (*.*)");
  // An empty name means that the user canceled; no file has been opened at that point.
  if (chosen.isEmpty()) {
    Debug(dbgMessages, "TMainForm.MessageSaveExecute: canceled");
    return;
  }
  const std::string file = chosen.toStdString();
  // Binary mode writes each line end as a single '\n' on every platform, and trunc replaces the
  // old content of an existing file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const TMessageItem* previous = nullptr;
  for (const auto& item : items) {
    out << item.FormatLine(previous) << '\n';
    // The pointer stays valid because the copied vector does not change during the loop. The first
    // line is formatted with a null predecessor.
    previous = &item;
  }
  // Closing flushes what is still buffered, so the check comes after it. The fail state persists,
  // so this one test also catches a file that could not be opened and an earlier failed write.
  out.close();
  if (out.fail()) {
    DebugError(dbgMessages, "TMainForm.MessageSaveExecute: save to " + file + " failed");
    ShowErrorBox("Saving messages to \"" + file + "\" failed", "Save Messages");
    return;
  }
  Debug(dbgMessages, "TMainForm.MessageSaveExecute: saved to " + file);
}

}  // namespace zrv
