// The main menu: its fixed tree, the shared click handler of the entries
// without an action, the entries of log definitions and the operations
// that add, remove and adapt a source's entries (built by TSourceMenus,
// ZRV_Menu.h). Main thread only.
#include <fmt/format.h>

#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <algorithm>
#include <filesystem>

#include "app/Main.h"
#include "app/MainSourceSettings.h"
#include "device/Tavro_BaseDevice.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "logging/App_LogDefinition.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Sessions.h"
#include "views/InfoWin.h"

namespace zrv {
namespace {

// TColor keeps red in its lowest byte, the reverse of the usual RRGGBB notation: 0xFF8000 gives
// red 0, green 128 and blue 255. Bits above the lower 24 are ignored.
QColor ToQColor(TColor colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

// The source's symbol: its colour with its letter in the contrasting colour.
QIcon SessionIcon(int32_t index) {
  // TSourceMenus gets this function as its Icon callback and passes just an index, so the session
  // may be gone by then; the entry then gets an empty icon.
  const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
  if (!session) return {};
  const TColor colour = session->GetColor();
  QPixmap pixmap(16, 16);
  pixmap.fill(ToQColor(colour));
  QPainter painter(&pixmap);
  painter.setPen(ToQColor(static_cast<TColor>(ContrastFontColor(static_cast<int32_t>(colour)))));
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar::fromLatin1(session->GetLetter())));
  return QIcon(pixmap);
}

// Searches depth first and returns the first match. A submenu's own entry is compared before its
// children, so a name used twice resolves to the one standing earlier in the tree.
QAction* FindIn(const QList<QAction*>& entries, const std::string& name) {
  for (QAction* entry : entries) {
    if (EntryName(entry) == name) return entry;
    if (entry->menu()) {
      if (QAction* found = FindIn(entry->menu()->actions(), name)) return found;
    }
  }
  return nullptr;
}

}  // namespace

// An empty result tells the caller that no session stands behind the index. TSourceMenus reaches
// this method through its Profile callback.
std::optional<TMenuSourceProfile> TMainForm::MenuProfile(int32_t index) const {
  const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
  if (!session) return std::nullopt;
  return MenuSourceProfile(*session);
}

void TMainForm::CreateMainMenu() {
  // FActions doubles as the mark that the menu exists: a second call would otherwise append each
  // top-level menu to the bar again. It is also created before the helpers below are used, as
  // actionEntry looks its actions up in it.
  if (FActions) return;
  FActions = std::make_unique<TActionList>(this);
  QMenuBar* bar = menuBar();

  auto menu = [this, bar](const char* caption, const char* name) {
    QMenu* m = bar->addMenu(QString::fromUtf8(caption));
    m->setObjectName(name);
    SetEntryName(m->menuAction(), name);
    return m;
  };
  // An entry with a template action.
  auto actionEntry = [this](QMenu* m, const char* name, const char* action) {
    // The action must already be in the list under this name, since the result is used without a
    // test. The entry name is put on the list's own action, not on a copy, so one action should
    // stand for one entry only.
    TTagAction* a = FActions->Find(action);
    SetEntryName(a, name);
    m->addAction(a);
    return a;
  };
  // An entry without an action: MenuClick handles it.
  auto clickEntry = [this](QMenu* m, const char* name, const char* caption) {
    QAction* a = m->addAction(QString::fromUtf8(caption));
    a->setObjectName(name);
    // MenuClick dispatches on this entry name and not on the caption, so a caption may change
    // freely while a renamed entry must be renamed in MenuClick or in its SetMenuHandler call too.
    SetEntryName(a, name);
    // With the form as context object the connection ends when either the entry or the form is
    // destroyed, so the captured pointer is not used after its entry has gone.
    connect(a, &QAction::triggered, this, [this, a] { MenuClick(a); });
    return a;
  };
  auto separator = [](QMenu* m, const char* name) {
    // A separator is drawn alone: a caption would show as a glyph beside it.
    QAction* s = m->addSeparator();
    SetEntryName(s, name);
    return s;
  };
  FMenus.Source1 = menu("&Source", "Source1");
  // This separator is also handed to TSourceMenus as NSource further down, so it has to be created
  // before the context is filled.
  FMenus.N_Source = separator(FMenus.Source1, "N_Source");
  actionEntry(FMenus.Source1, "cmdSourceNew", "SourceNew");

  FMenus.Window1 = menu("&Window", "Window1");
  FMenus.Window1->menuAction()->setStatusTip("Fensterbezogene Anweisungen");
  actionEntry(FMenus.Window1, "cmdGraphic", "ViewGraphic");
  actionEntry(FMenus.Window1, "cmdText", "ViewText");
  actionEntry(FMenus.Window1, "cmdLRT", "ViewLRTNew");
  actionEntry(FMenus.Window1, "cmdChangeView", "ViewChange");
  separator(FMenus.Window1, "N2");
  actionEntry(FMenus.Window1, "cmdGraphCenter", "GraphCenter");
  separator(FMenus.Window1, "N9");
  actionEntry(FMenus.Window1, "cmdMessages", "ViewMessages");
  actionEntry(FMenus.Window1, "cmdMsgClear", "MessageClear");
  actionEntry(FMenus.Window1, "cmdMsgSave", "MessageSave");
  separator(FMenus.Window1, "N1");

  FMenus.Action1 = menu("&Action", "Action1");

  FMenus.Logging1 = menu("&Logging", "Logging1");
  actionEntry(FMenus.Logging1, "cmdLogNewDef", "LogNewDef");
  // The submenu starts empty; MenuLoggingAddSession fills it as sources arrive, and
  // MenuLoggingRemoveSession takes their entries out again.
  FMenus.cmdLogShowInfo = FMenus.Logging1->addMenu("Show in Info Box");
  FMenus.cmdLogShowInfo->setObjectName("cmdLogShowInfo");
  SetEntryName(FMenus.cmdLogShowInfo->menuAction(), "cmdLogShowInfo");
  clickEntry(FMenus.Logging1, "cmdOutputPath", "Root Folder...")
      ->setStatusTip("Select root folder for debug and logging files");
  clickEntry(FMenus.Logging1, "cmdLogTimeSettings", "Time settings...");
  actionEntry(FMenus.Logging1, "cmdDebugFiles", "DebugFiles");
  // Marks the end of the fixed entries. The methods for log definitions treat what follows it as
  // definition entries, so a new fixed entry belongs above this line. The separator has index 5
  // here, which puts the first definition at index 6.
  FMenus.cmdLineLogFile = separator(FMenus.Logging1, "cmdLineLogFile");

  FMenus.Devices1 = menu("&Devices", "Devices1");

  FMenus.Options1 = menu("&Options", "Options1");
  QMenu* decSepWin = FMenus.Options1->addMenu("Decimal separator window");
  SetEntryName(decSepWin->menuAction(), "cmdDecSepWin");
  actionEntry(decSepWin, "cmdWinPoint", "OptionDecSepWinPoint");
  actionEntry(decSepWin, "cmdWinComma", "OptionDecSepWinComma");
  QMenu* decSepLog = FMenus.Options1->addMenu("Decimal separator logfiles");
  SetEntryName(decSepLog->menuAction(), "cmdDecSepLog");
  actionEntry(decSepLog, "cmdLogPoint", "OptionDecSepLogPoint");
  actionEntry(decSepLog, "cmdLogComma", "OptionDecSepLogComma");
  QMenu* tempUnit = FMenus.Options1->addMenu("Temperature unit");
  SetEntryName(tempUnit->menuAction(), "cmdTempUnit");
  actionEntry(tempUnit, "cmdTempCelsius", "OptionTempUnitCelsius");
  actionEntry(tempUnit, "cmdTempFahrenheit", "OptionTempUnitFahrenheit");
  clickEntry(FMenus.Options1, "cmdEmailNotifications", "Email Notifications...");
  clickEntry(FMenus.Options1, "cmdConfigEmailServer", "Config Email Server...");
  clickEntry(FMenus.Options1, "cmdBigNotifications", "Popup Message Notifications...");
  separator(FMenus.Options1, "N3");
  clickEntry(FMenus.Options1, "cmdSaveSettings", "Save Settings");
  // The expert entries are created in either mode and merely hidden, so FindMenuEntry finds them
  // even when the user can't see them.
  clickEntry(FMenus.Options1, "cmdLoadSettingsProfi", "Load Settings...")->setVisible(FProfi);
  clickEntry(FMenus.Options1, "cmdSaveSettingsProfi", "SaveSettings...")->setVisible(FProfi);

  FMenus.Help1 = menu("&Help", "Help1");
  FMenus.Help1->menuAction()->setStatusTip("Hilfethemen");
  QMenu* manual = FMenus.Help1->addMenu("User Manual");
  SetEntryName(manual->menuAction(), "cmdUserManual");
  clickEntry(manual, "cmdUserManualEn", "English");
  // The name is compared with regard to case, and MenuClick uses this same spelling with a small
  // "m", unlike "cmdUserManualEn".
  clickEntry(manual, "cmdUsermanualDe", "German");
  separator(FMenus.Help1, "N4");
  actionEntry(FMenus.Help1, "cmdAbout", "HelpAbout");
  actionEntry(FMenus.Help1, "cmdMemoryInfo", "HelpMemory")->setVisible(false);

  FMenus.Intern1 = menu("Intern", "Intern1");
  clickEntry(FMenus.Intern1, "cmdIntern", "Intern: Test");
  clickEntry(FMenus.Intern1, "cmdInternSendCmd", "Send Command");
  FMenus.Intern1->menuAction()->setVisible(FProfi);

  // The context carries raw pointers to the action list and the menus plus callbacks into this
  // form, so it can be filled only after these exist, and they must live as long as FSourceMenus
  // uses them.
  TSourceMenus::TContext context;
  context.Actions = FActions.get();
  context.ActionMenu = FMenus.Action1;
  context.SourceMenu = FMenus.Source1;
  context.NSource = FMenus.N_Source;
  context.ImageBase = 0;  // the source symbols are drawn, not taken from an image list
  context.Expert = FProfi;
  context.Profile = [this](int32_t index) { return MenuProfile(index); };
  context.Caption = [](int32_t index, bool longCaption) { return GetSessionCaption(index, longCaption); };
  context.Icon = SessionIcon;
  context.BindLocalServer = [this](int32_t index, TTagAction* action) {
    const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
    if (!session) return;
    // The session may report from the report thread: the check is set on
    // the main thread, and not at all once the action is gone.
    QPointer<TTagAction> target(action);
    session->SetAction(WindowGated([this, target](bool checked) {
      FHandOver.Post([target, checked] {
        if (target) target->setChecked(checked);
      });
    }));
  };
  context.LogOpenClose = [this](int32_t slot) { MenuLogOpenCloseClick(slot); };
  context.LogChangeDef = [this](int32_t slot) { MenuLogChangeDefClick(slot); };
  context.LogRemoveDef = [this](int32_t slot) { MenuLogRemoveDefClick(slot); };
  FSourceMenus = std::make_unique<TSourceMenus>(std::move(context));
  // The source settings entries and all their per-source copies.
  std::size_t count = 0;
  const TSourceSettingsActionDef* defs = SourceSettingsActionDefs(count);
  for (std::size_t i = 0; i < count; ++i) {
    // One handler serves the whole table; it receives the action itself and can tell from it which
    // entry and which source was meant.
    FActions->SetHandler(defs[i].Name, [this](TTagAction& action) { ExecuteSourceSettingsAction(&action); });
  }
  // Made by the per-source menus of a closed-library source only.
  FActions->SetHandler("SourceVirtualYDWChannels",
                       [this](TTagAction& action) { ExecuteSourceSettingsAction(&action); });
  InstallDeviceCommandHandlers();
  InstallProtectedActions();
  InstallSourceViewActions();
}

// Covers the whole menu bar with its submenus, and returns null when no entry has the name.
QAction* TMainForm::FindMenuEntry(const std::string& name) const {
  return FindIn(menuBar()->actions(), name);
}

// A second call for the same name replaces the first handler, and an empty function switches the
// entry off, as MenuClick then only logs it. Names that MenuClick handles itself, such as
// "cmdSaveSettings", are tested before this table, so a handler set for them is not called.
void TMainForm::SetMenuHandler(const std::string& entryName, std::function<void()> handler) {
  FMenuHandlers[entryName] = std::move(handler);
}

void TMainForm::MenuClick(QAction* sender) {
  if (!sender) return;
  const std::string name = EntryName(sender);
  // Exceptions must not leave a slot and pass through Qt's event loop, so they are caught here and
  // reported together with the entry that caused them.
  try {
    if (name == "cmdUserManualEn" || name == "cmdUsermanualDe") {
      const std::string file =
          GetExeDirectory() + (name == "cmdUserManualEn" ? "ZRV Manual.pdf" : "ZRV Handbuch.pdf");
      std::error_code ec;
      // The overload with an error code returns false instead of throwing, so a path that can't be
      // examined is reported like a missing file.
      if (!std::filesystem::exists(file, ec)) {
        ShowErrorBox("File " + file + " not found", kAppName);
        return;
      }
      // FStartDetached, when set, takes the place of the real process start. Either way the result
      // says only whether xdg-open could be started, not whether a viewer then opened the manual.
      const bool started = FStartDetached
                               ? FStartDetached("xdg-open", {file})
                               : QProcess::startDetached("xdg-open", {QString::fromStdString(file)});
      if (!started) ShowErrorBox("xdg-open " + file + " failed", kAppName);
      return;
    }
    if (name == "cmdSaveSettings") {
      SaveSettings(false);
    } else if (name == "cmdIntern") {
      Debug(dbgMain, "TMainForm.MenuClick cmdIntern");
      Debug(dbgMain, "TMainForm.MenuClick cmdIntern -> SimulateDataLoss");
      // Acts on source 0 alone, and only if it is a counter; otherwise the click leaves nothing
      // but the two log lines.
      if (const std::shared_ptr<TTavroSessionItem> counter = GetTavroSessionItem(0);
          counter && counter->GetSessionType() == stCounter) {
        counter->TestSimulateDataLoss();
      }
    } else if (auto handler = FMenuHandlers.find(name); handler != FMenuHandlers.end() && handler->second) {
      // The entries of dialogs, windows and options of other units.
      handler->second();
    } else {
      Debug(dbgUserInput, "TMainForm.MenuClick " + name + ": nothing to do");
    }
  } catch (const std::exception& e) {
    DoException(sender, e);
  }
}

// ---- A source's entries ----

void TMainForm::MenuAddNewSession(TSessionItem& session) {
  const int32_t index = static_cast<int32_t>(session.GetIndex());
  Debug(dbgSource,
        "TMainForm.MenuAddNewSession: " + std::to_string(index) + ": " + session.GetFriendlyName());
  // FSourceMenus is created near the end of CreateMainMenu. Calls that come earlier are dropped
  // and not queued, so a session added before then has to be announced again. The same test opens
  // the update methods below.
  if (!FSourceMenus) return;
  // Only the index is passed on, and the callbacks given to TSourceMenus look the session up by
  // it. The session must therefore already be found under this index when its entries are built.
  FSourceMenus->MenuActionAddSession(FMenus.Action1, index);
  Debug(dbgMenu, "TMainForm.MenuAddNewSession: MenuActionAddSession ok");
  FSourceMenus->DebugMenu(FMenus.Action1, "");
  FSourceMenus->MenuLoggingAddSession(FMenus.cmdLogShowInfo, index);
  Debug(dbgMenu, "TMainForm.MenuAddNewSession: MenuLoggingAddSession ok");
  FSourceMenus->DebugMenu(FMenus.cmdLogShowInfo, "");
  FSourceMenus->MenuSourceAddSession(FMenus.Source1, index);
  Debug(dbgMenu, "TMainForm.MenuAddNewSession: MenuSourceAddSession ok");
  FSourceMenus->DebugMenu(FMenus.Source1, "");
}

void TMainForm::MenuDeleteSession(int32_t index) {
  Debug(dbgSource, "TMainForm.MenuDeleteSession: " + std::to_string(index));
  if (!FSourceMenus) return;
  TSourceMenus& menus = *FSourceMenus;
  auto dump = [&menus, this] {
    menus.DebugMenu(FMenus.Action1, "");
    menus.DebugMenu(FMenus.Source1, "");
    menus.DebugSessionsItems();
  };
  dump();
  // The info box submenu is handled apart from the other two menus, and first, as its entry has to
  // go whichever branch below is taken.
  menus.MenuLoggingRemoveSession(FMenus.cmdLogShowInfo, index);
  Debug(dbgSource, "TMainForm.MenuDeleteSession: Menu Logging ok");
  dump();
  // The result separates two layouts. True means the source had entries of its own that could be
  // removed singly; false means its entries stand directly in the menus, which are then cleared.
  if (menus.MenuRemoveSession(index)) {
    Debug(dbgSource, "TMainForm.MenuDeleteSession: MenuRemoveSession ok");
    if (TSourceMenus::IsPlainMenu(FMenus.Action1) && !FMenus.Action1->actions().isEmpty()) {
      Debug(dbgSource, "TMainForm.MenuDeleteSession: Menu Action has items");
      // After the removal the action menu may still hold the plain entries of the deleted source.
      // The first entry's tag decides for the whole menu: it is cleared if the tag leads to this
      // index and left alone if it leads to another source. An entry that is no TTagAction makes
      // the cast return null, and the menu stays as it is.
      const auto* first = dynamic_cast<const TTagAction*>(FMenus.Action1->actions().first());
      if (first && SessionIndexFromTag(first->Tag) == index) {
        Debug(dbgSource, "TMainForm.MenuDeleteSession: Delete Menu Action");
        menus.ClearMenu(FMenus.Action1);
        Debug(dbgSource, "TMainForm.MenuDeleteSession: Menu Action ok");
      }
    }
  } else {
    // The source's entries stand plainly in the menus.
    menus.ClearMenu(FMenus.Action1);
    Debug(dbgSource, "TMainForm.MenuDeleteSession: Menu Action ok");
    menus.MenuSourceClear(FMenus.Source1);
    Debug(dbgSource, "TMainForm.MenuDeleteSession: Menu Source ok");
  }
  dump();
}

void TMainForm::MenuUpdateCFSession(TSessionItem& session) {
  if (!FSourceMenus) return;
  // Only the source menu is adapted here; the session's entries in the action and info box menus
  // stay as they are.
  FSourceMenus->MenuSourceUpdateCFSession(FMenus.Source1, static_cast<int32_t>(session.GetIndex()));
  Debug(dbgMenu, "MenuUpdateCFSession Menu Source ok");
}

void TMainForm::MenuUpdatePPI(TSessionItem& session) {
  if (!FSourceMenus) return;
  FSourceMenus->MenuSourceUpdatePPI(FMenus.Source1, static_cast<int32_t>(session.GetIndex()));
}

void TMainForm::MenuUpdateQMJSession(TSessionItem& session) {
  if (!FSourceMenus) return;
  FSourceMenus->MenuSourceUpdateQMJSession(FMenus.Source1, static_cast<int32_t>(session.GetIndex()));
  Debug(dbgMenu, "MenuUpdateQMJSession Menu Source ok");
}

void TMainForm::MenuUpdateVKPSession(TSessionItem& session) {
  const int32_t index = static_cast<int32_t>(session.GetIndex());
  Debug(dbgSource, "MenuUpdateVKPSession " + std::to_string(index) + "/" + BoolToStr(session.IsCopy()));
  if (!FSourceMenus) return;
  // Unlike the other updates this one touches three menus: the action and source entries are
  // adapted, while the info box entry is removed and not added again here.
  FSourceMenus->MenuActionUpdateSession(FMenus.Action1, index);
  Debug(dbgMenu, "MenuUpdateVKPSession Menu Action ok");
  FSourceMenus->MenuLoggingRemoveSession(FMenus.cmdLogShowInfo, index);
  FSourceMenus->MenuSourceUpdateVKPSession(FMenus.Source1, index);
  Debug(dbgMenu, "MenuUpdateVKPSession Menu Source ok");
}

void TMainForm::MenuUpdateSessionCaption(int32_t index) {
  if (FSourceMenus) FSourceMenus->MenuUpdateSessionCaption(index);
}

void TMainForm::MenuDevicesUpdate() {
  if (FSourceMenus) FSourceMenus->MenuDevicesUpdate(FMenus.Devices1, TavroDeviceInfoList().Snapshot());
}

// ---- Log definitions ----

void TMainForm::MenuLoggingAddDefinition(int32_t slot) {
  if (!FSourceMenus || !FMultiSampler) return;
  std::string fileName;
  bool enabled = false;
  {
    // The definition belongs to the multi-sampler and may be read only under its lock. The two
    // values are copied out so that the lock is released before the menu is built and the engine
    // is not held up by menu work.
    auto lock = FMultiSampler->Lock();
    const TLogDefinition* definition = FMultiSampler->GetLogDefinition(slot);
    if (!definition) return;
    fileName = definition->FileName;
    enabled = definition->Enabled;
  }
  FSourceMenus->MenuLoggingAddDefinition(FMenus.Logging1, slot, enabled,
                                         LogDefinitionFileText(fileName, GetExeDirectory()));
}

void TMainForm::MenuLoggingAddDefinitions() {
  if (!FMultiSampler || !FMenus.Logging1) return;
  std::vector<int32_t> listed;
  const QList<QAction*> entries = FMenus.Logging1->actions();
  // A definition's entry has a submenu and carries its slot as tag, which is how the slots already
  // listed are collected.
  for (int32_t i = static_cast<int32_t>(entries.indexOf(FMenus.cmdLineLogFile)) + 1; i < entries.size(); ++i)
    if (entries[i]->menu()) listed.push_back(EntryTag(entries[i]));
  int32_t count = 0;
  {
    // The lock covers only the count, because MenuLoggingAddDefinition takes it again for each
    // slot.
    auto lock = FMultiSampler->Lock();
    count = FMultiSampler->GetDefinitionCount();
  }
  // Adds just what is missing, so repeated calls create no duplicates: with three slots and
  // entries for 0 and 2, only slot 1 is added. A slot whose definition has vanished meanwhile is
  // skipped by MenuLoggingAddDefinition.
  for (int32_t slot = 0; slot < count; ++slot)
    if (std::find(listed.begin(), listed.end(), slot) == listed.end()) MenuLoggingAddDefinition(slot);
}

void TMainForm::MenuLogDefinitionCaption(QMenu* entry, int32_t slot) {
  std::string fileName;
  bool enabled = false;
  {
    auto lock = FMultiSampler->Lock();
    const TLogDefinition* definition = FMultiSampler->GetLogDefinition(slot);
    if (!definition) return;  // entries without a definition are left alone
    fileName = definition->FileName;
    enabled = definition->Enabled;
  }
  entry->setTitle(
      QString::fromStdString(LogDefinitionCaption(slot, LogDefinitionFileText(fileName, GetExeDirectory()))));
  // The first entry of the submenu is the open/close switch, and its text names what a click would
  // do, not the current state. value(0) returns null for an empty submenu, where actions()[0]
  // would be out of range.
  if (QAction* first = entry->actions().value(0))
    first->setText(enabled ? "Close Log File" : "Open Log File");
}

void TMainForm::MenuLogChangeDef(int32_t slot) {
  bool exists = false;
  if (FMultiSampler) {
    // The lock ends with this block, before the editor is called, so the multi-sampler isn't held
    // for as long as the editor is open.
    auto lock = FMultiSampler->Lock();
    exists = FMultiSampler->GetLogDefinition(slot) != nullptr;
  }
  if (!exists) {
    DebugError(dbgUserInput, "TMainForm.MenuLogChangeDef failed: Def " + std::to_string(slot) + " not found");
    return;
  }
  if (!FLogDefinitionEditor) {
    Debug(dbgUserInput, "TMainForm.MenuLogChangeDef: no log definition dialog");
    return;
  }
  // The editor returns true when captions and info windows need a refresh; on false nothing in the
  // menu is touched.
  if (FLogDefinitionEditor(slot)) MenuLogUpdateDefs();
}

void TMainForm::MenuLogUpdateDefs() {
  if (!FMultiSampler || !FMenus.Logging1) return;
  // The list may hold empty places, hence the test before each call.
  for (const std::unique_ptr<TInfoChild>& info : InfoList)
    if (info) info->UpdateLogging();
  // Only texts are changed in this pass, and no entry is added or removed. New definitions get
  // their entries from MenuLoggingAddDefinitions, removed ones lose theirs in
  // MenuLogCheckRemovedDefinitions.
  const QList<QAction*> entries = FMenus.Logging1->actions();
  for (int32_t i = static_cast<int32_t>(entries.indexOf(FMenus.cmdLineLogFile)) + 1; i < entries.size();
       ++i) {
    if (QMenu* entry = entries[i]->menu()) MenuLogDefinitionCaption(entry, EntryTag(entries[i]));
  }
}

void TMainForm::MenuLogCheckRemovedDefinitions() {
  if (FMultiSampler && FMenus.Logging1 && FSourceMenus) {
    const QList<QAction*> entries = FMenus.Logging1->actions();
    const int32_t first = static_cast<int32_t>(entries.indexOf(FMenus.cmdLineLogFile)) + 1;
    // If the separator isn't in the menu, indexOf gives -1 and first becomes 0; the test first > 0
    // then stops the loop at once, so that fixed entries are not mistaken for removed definitions.
    // Going backwards keeps the logged position right, as an entry freed later in the loop stands
    // before those already gone.
    for (int32_t i = static_cast<int32_t>(entries.size()) - 1; i >= first && first > 0; --i) {
      const int32_t slot = EntryTag(entries[i]);
      bool exists = false;
      {
        // Locked anew for each entry, so that the lock is not held while the entry is freed.
        auto lock = FMultiSampler->Lock();
        exists = FMultiSampler->GetLogDefinition(slot) != nullptr;
      }
      if (exists) continue;
      Debug(dbgMenu, "TMainForm.MenuLogCheckRemovedDefinitions removed definition " + std::to_string(slot) +
                         " -> remove Logging item " + std::to_string(i));
      FSourceMenus->FreeEntry(FMenus.Logging1, entries[i]);
    }
  }
  // Stands outside the condition: the indicator and the watched folders depend on the definitions
  // too and are refreshed even when there is no menu to tidy.
  UpdateLoggingIndicator();
  CheckDrives();
}

void TMainForm::MenuLogOpenCloseClick(int32_t slot) {
  if (!FMultiSampler) return;
  bool enabled = false;
  {
    auto lock = FMultiSampler->Lock();
    const TLogDefinition* definition = FMultiSampler->GetLogDefinition(slot);
    if (!definition) return;
    enabled = definition->Enabled;
  }
  // The new state is the opposite of the one just read. The caption is not derived from it:
  // MenuLogUpdateDefs reads the definition again, so the menu shows what the multi-sampler really
  // holds after the call.
  FMultiSampler->BaseSetEnabled(slot, !enabled);
  MenuLogUpdateDefs();
  UpdateLoggingIndicator();
  CheckDrives();
}

void TMainForm::MenuLogRemoveDefClick(int32_t slot) {
  if (!FMultiSampler || !FSourceMenus) return;
  // The definition goes first and its entry second, so the refresh at the end already meets the
  // reduced set. The indicator and the folder list come last because both ask the multi-sampler
  // for its present state.
  FMultiSampler->BaseRemoveDefinition(slot);
  const QList<QAction*> entries = FMenus.Logging1->actions();
  for (int32_t i = static_cast<int32_t>(entries.indexOf(FMenus.cmdLineLogFile)) + 1; i < entries.size();
       ++i) {
    if (entries[i]->menu() && EntryTag(entries[i]) == slot) {
      FSourceMenus->FreeEntry(FMenus.Logging1, entries[i]);
      // One slot has one entry, and the pointer at this place in the list must not be used once
      // the entry is freed.
      break;
    }
  }
  MenuLogUpdateDefs();
  UpdateLoggingIndicator();
  CheckDrives();
}

}  // namespace zrv
