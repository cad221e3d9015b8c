// The main window's action list and the menu entries that exist once per
// source: the source's entries of the Source and Action menus, its "Show in
// Info Box" entry of the Logging menu, the Devices menu and the entries of
// log definitions.
//
// Every per-source entry shows that source's copy of a template action
// (CloneAction): source 0 uses the template, source n > 0 a copy named
// template + "_" + n with Tag + 256 n and radio group 256 n + group. One
// handler per template serves all copies and reads the source from bits
// 8..15 of the Tag. With one source its entries stand plainly in the Source
// and Action menus; from the second source on, each source has a submenu
// "Source <name>" there, for the rest of the run.
//
// Menu entries are QActions; an entry's name, tag and image index are kept
// as properties of the entry ("entryName", "entryTag", "imageIndex"), since
// a per-source action is itself the entry and keeps its own Tag. Main
// thread only.
#pragma once

#include <QAction>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ZRV_MenuRules.h"

class QActionGroup;
class QMenu;
class QWidget;

namespace zrv {

class TTavro_DeviceInfo;

// An action of the main window's action list.
class TTagAction : public QAction {
 public:
  TTagAction(const QString& text, QObject* parent) : QAction(text, parent) {}
  int32_t Tag = 0;
  int32_t GroupIndex = 0;
  std::string TemplateName;
};

// BoundsToStr and ObjectToStr, the text helpers of debug lines, are the
// views' (views/ChildWin.h).

// Entry properties (see above).
std::string EntryName(const QAction* entry);
void SetEntryName(QAction* entry, const std::string& name);
int32_t EntryTag(const QAction* entry);
void SetEntryTag(QAction* entry, int32_t tag);
int32_t EntryImage(const QAction* entry);  // -1 when none
// The caption without '&'.
std::string PlainCaption(const QAction* entry);

class TActionList {
 public:
  using THandler = std::function<void(TTagAction& action)>;

  // The actions are children of owner; the templates are made at once.
  explicit TActionList(QObject* owner);
  ~TActionList();
  TActionList(const TActionList&) = delete;
  TActionList& operator=(const TActionList&) = delete;

  TTagAction* Find(const std::string& name) const;
  // The action name + "_" + index (name itself for 0); missing and index
  // not 0: cloned from the template name. Null when neither exists.
  TTagAction* CloneAction(const std::string& name, int32_t index);
  bool Contains(const QAction* action) const;
  // Takes a copy out of the list and frees it; templates stay.
  void Remove(TTagAction* action);
  int32_t Count() const { return static_cast<int32_t>(FActions.size()); }
  // The handler of a template and of all its copies; may be set later.
  void SetHandler(const std::string& templateName, THandler handler);

 private:
  TTagAction* Make(const TActionTemplate& t, int32_t index);
  static int32_t GroupKey(const TTagAction& action);
  void Execute(TTagAction* action);

  QObject* FOwner;
  std::vector<TTagAction*> FActions;
  std::map<std::string, THandler> FHandlers;
  std::map<int32_t, QActionGroup*> FGroups;
};

// Fills the per-source entries; one per main window.
class TSourceMenus {
 public:
  struct TContext {
    TActionList* Actions = nullptr;
    QMenu* ActionMenu = nullptr;
    QMenu* SourceMenu = nullptr;
    QAction* NSource = nullptr;  // the Source menu's fixed separator
    int32_t ImageBase = 0;
    bool Expert = false;
    // What the menus know of source index; none for an empty slot.
    std::function<std::optional<TMenuSourceProfile>(int32_t index)> Profile;
    // GetSessionCaption(index, long).
    std::function<std::string(int32_t index, bool longCaption)> Caption;
    // The source's 16x16 symbol; may be empty.
    std::function<QIcon(int32_t index)> Icon;
    // Hands a source its local-server action (TSessionItem::SetAction).
    std::function<void(int32_t index, TTagAction* action)> BindLocalServer;
    // Click handlers of the log-definition sub-entries (slot number).
    std::function<void(int32_t slot)> LogOpenClose;
    std::function<void(int32_t slot)> LogChangeDef;
    std::function<void(int32_t slot)> LogRemoveDef;
  };

  struct TDoubleItem {
    QPointer<QMenu> Item;   // a per-source submenu
    QMenu* Root = nullptr;  // the Action menu or the Source menu
  };

  explicit TSourceMenus(TContext context) : C(std::move(context)) {}

  TTagAction* CloneAction(const std::string& name, int32_t index) {
    return C.Actions->CloneAction(name, index);
  }
  // The entry whose action is CloneAction(name, index), named name.
  TTagAction* NewActionMenuItem(const std::string& name, int32_t index);

  static bool IsPlainMenu(const QMenu* menu);

  void MenuActionAddSession(QMenu* menu, int32_t index);
  void MenuActionAddItems(QMenu* menu, int32_t index);
  void MenuActionUpdateSession(QMenu* menu, int32_t index);

  void MenuSourceAddSession(QMenu* menu, int32_t index);
  void BuildSourceMenu(QMenu* menu, int32_t index, bool noRemove);
  void MenuSourceClear(QMenu* menu);
  void MenuSourceUpdateCFSession(QMenu* menu, int32_t index);
  void MenuSourceUpdatePPI(QMenu* menu, int32_t index);
  void MenuSourceUpdateQMJSession(QMenu* menu, int32_t index);
  void MenuSourceUpdateVKPSession(QMenu* menu, int32_t index);

  void MenuLoggingAddSession(QMenu* menu, int32_t index);
  void MenuLoggingRemoveSession(QMenu* menu, int32_t index);
  // The entry of a log definition with its three sub-entries; appended.
  QMenu* MenuLoggingAddDefinition(QMenu* menu, int32_t slot, bool enabled, const std::string& fileText);

  bool MenuRemoveSession(int32_t index);
  void MenuUpdateSessionCaption(int32_t index);
  // Adds one entry per device that the menu does not show yet.
  void MenuDevicesUpdate(QMenu* menu, const std::vector<TTavro_DeviceInfo>& devices);

  void DebugMenu(const QMenu* menu, const std::string& indent) const;
  void DebugSessionsItems() const;

  // Frees one entry of menu: a submenu with its own entries, a separator;
  // an action of the action list only leaves the menu.
  void FreeEntry(QMenu* menu, QAction* entry);
  // Empties menu that way.
  void ClearMenu(QMenu* menu);
  const std::vector<TDoubleItem>& SessionsItems() const { return FSessionsItems; }

 private:
  QMenu* MakeSourceSubmenu(QMenu* root, int32_t index, bool inActionMenu);
  // Inserts the entries from position pos of menu on; returns the position
  // after the last.
  int32_t InsertEntries(QMenu* menu, int32_t pos, const std::vector<TMenuEntryDef>& entries, int32_t index);
  QAction* MakeEntry(QMenu* menu, const TMenuEntryDef& def, int32_t index);
  // The source's own submenus of root, or root itself when plain and the
  // first entry passes plainCheck.
  std::vector<QMenu*> SourceParts(QMenu* root, int32_t index, const std::function<bool(QMenu*)>& plainCheck);
  void FreeNamed(QMenu* menu, const std::string& name);
  int32_t SourceOfFirstEntry(const QMenu* menu) const;
  void DebugMenuLines(const QMenu* menu, const std::string& indent) const;

  TContext C;
  std::vector<TDoubleItem> FSessionsItems;
};

}  // namespace zrv
