/*
 * Builds the menus whose entries depend on the open sources and rearranges them as sources come
 * and go. TActionList makes one action per template, clones it for further source indexes and
 * sends each trigger to the handler stored under the template's name. TSourceMenus places these
 * actions: a lone source's entries lie directly in the menu, the plain layout, and a second source
 * moves them into one submenu per source. FSessionsItems remembers those submenus for removal and
 * renaming. The list keeps its actions while menus are rebuilt, so the same objects are inserted
 * again.
 */
#include "app/ZRV_Menu.h"

#include <fmt/format.h>

#include <QActionGroup>
#include <QMenu>
#include <QWidget>
#include <algorithm>

#include "foundation/Tavro_DeviceInfo.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"

namespace zrv {
namespace {

constexpr const char* kEntryName = "entryName";
constexpr const char* kEntryTag = "entryTag";
constexpr const char* kImageIndex = "imageIndex";

bool MenuDebugOn() {
  const std::shared_ptr<TDebugConf> conf = GetDebugConf();
  return conf && conf->IsEnabled(dbgMenu);
}

// Null for a position outside the menu. QWidget::insertAction takes a null as "append", which
// InsertEntries relies on when pos equals the entry count.
QAction* EntryAt(const QMenu* menu, int32_t pos) {
  const QList<QAction*> entries = menu->actions();
  return pos >= 0 && pos < entries.size() ? entries[pos] : nullptr;
}

bool FirstIsMode(QMenu* menu) {
  const QAction* first = menu->actions().value(0);
  return first && first->text() == "&Mode";
}

// Entries may be freed from inside their own click (a source removed
// through its own "Remove Source"): they leave their menus at once and are
// deleted when the event loop is back.
void DeleteSoon(QAction* action) {
  for (QObject* owner : action->associatedObjects()) {
    if (auto* widget = qobject_cast<QWidget*>(owner)) widget->removeAction(action);
  }
  action->deleteLater();
}

}  // namespace

// A name set by SetEntryName wins even when it is empty; the object name, which TActionList uses
// for its lookup, is only the fallback. Renaming an entry therefore does not affect Find.
std::string EntryName(const QAction* entry) {
  if (!entry) return {};
  const QVariant name = entry->property(kEntryName);
  return name.isValid() ? name.toString().toStdString() : entry->objectName().toStdString();
}

void SetEntryName(QAction* entry, const std::string& name) {
  entry->setProperty(kEntryName, QString::fromStdString(name));
}

int32_t EntryTag(const QAction* entry) {
  const QVariant tag = entry ? entry->property(kEntryTag) : QVariant();
  return tag.isValid() ? tag.toInt() : 0;
}

void SetEntryTag(QAction* entry, int32_t tag) {
  entry->setProperty(kEntryTag, tag);
}

int32_t EntryImage(const QAction* entry) {
  const QVariant image = entry ? entry->property(kImageIndex) : QVariant();
  return image.isValid() ? image.toInt() : -1;
}

std::string PlainCaption(const QAction* entry) {
  // A separator has no caption of its own; "-" names it in lists and dumps.
  if (entry && entry->isSeparator()) return "-";
  std::string caption = entry ? entry->text().toStdString() : std::string();
  caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
  return caption;
}

// ---- Action list ----

int32_t TActionList::GroupKey(const TTagAction& action) {
  // Program-wide groups get the negated number: group 3 has key -3 there and 3 for a per-source
  // action, so equal numbers do not put the two kinds into one QActionGroup.
  const TActionTemplate* t = FindActionTemplate(action.TemplateName);
  return t && t->ProgramWide ? -action.GroupIndex : action.GroupIndex;
}

TActionList::TActionList(QObject* owner) : FOwner(owner) {
  for (const TActionTemplate& t : ActionTemplates()) FActions.push_back(Make(t, 0));
}

TActionList::~TActionList() = default;

// Leaves adding to FActions to the caller. An action with a positive group number joins the
// QActionGroup of its key, which the first member creates.
TTagAction* TActionList::Make(const TActionTemplate& t, int32_t index) {
  auto* action = new TTagAction(QString::fromUtf8(t.Caption), FOwner);
  action->setObjectName(QString::fromStdString(ClonedActionName(t.Name, index)));
  action->TemplateName = t.Name;
  action->Tag = ClonedActionTag(t.Tag, index);
  action->GroupIndex = ClonedActionGroup(t.GroupIndex, index);
  action->setCheckable(t.Checkable);
  if (action->GroupIndex > 0) {
    QActionGroup*& group = FGroups[GroupKey(*action)];
    if (!group) {
      group = new QActionGroup(FOwner);
      // The lone PPI entry is switched on and off.
      if (std::string(t.Name) == "PPIactive")
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    }
    group->addAction(action);
  }
  QObject::connect(action, &QAction::triggered, action, [this, action] { Execute(action); });
  return action;
}

TTagAction* TActionList::Find(const std::string& name) const {
  const QString wanted = QString::fromStdString(name);
  for (TTagAction* action : FActions) {
    if (action->objectName() == wanted) return action;
  }
  return nullptr;
}

// Returns the existing action when there is one, so repeated calls for the same index give the
// same object. Index 0 is not made here, since the constructor has made those; an unknown name
// gives null.
TTagAction* TActionList::CloneAction(const std::string& name, int32_t index) {
  if (TTagAction* found = Find(ClonedActionName(name, index))) return found;
  if (index == 0) return nullptr;
  const TTagAction* base = Find(name);
  if (!base) return nullptr;
  const TActionTemplate* t = FindActionTemplate(base->TemplateName);
  if (!t) return nullptr;
  TTagAction* clone = Make(*t, index);
  // The template's caption may have been changed since it was made.
  clone->setText(base->text());
  FActions.push_back(clone);
  return clone;
}

bool TActionList::Contains(const QAction* action) const {
  return std::find(FActions.begin(), FActions.end(), action) != FActions.end();
}

// Refuses the templates' own actions, recognised by an object name that is itself a template name.
// The action leaves FActions first, so Find and Contains no longer return one that is only waiting
// for deletion.
void TActionList::Remove(TTagAction* action) {
  if (!action || FindActionTemplate(action->objectName().toStdString())) return;
  auto pos = std::find(FActions.begin(), FActions.end(), action);
  if (pos == FActions.end()) return;
  FActions.erase(pos);
  if (action->GroupIndex > 0) {
    auto group = FGroups.find(GroupKey(*action));
    if (group != FGroups.end()) {
      group->second->removeAction(action);
      if (group->second->actions().isEmpty()) {
        group->second->deleteLater();
        FGroups.erase(group);
      }
    }
  }
  DeleteSoon(action);
}

void TActionList::SetHandler(const std::string& templateName, THandler handler) {
  FHandlers[templateName] = std::move(handler);
}

// The lookup uses TemplateName, so all clones share one handler, which can tell the source from
// the action's Tag. Exceptions stop here because Qt does not support them leaving a slot.
void TActionList::Execute(TTagAction* action) {
  auto handler = FHandlers.find(action->TemplateName);
  if (handler == FHandlers.end() || !handler->second) {
    Debug(dbgUserInput, "TMainForm: no handler for " + action->objectName().toStdString());
    return;
  }
  try {
    handler->second(*action);
  } catch (const std::exception& e) {
    DebugException("TMainForm." + action->TemplateName + "Execute", e);
  }
}

// ---- Source menus ----

TTagAction* TSourceMenus::NewActionMenuItem(const std::string& name, int32_t index) {
  TTagAction* action = CloneAction(name, index);
  if (action) SetEntryName(action, name);
  return action;
}

// Judged by the first entry alone: source submenus stand at the front, so a source caption there
// means the submenu layout. A null or empty menu counts as plain.
bool TSourceMenus::IsPlainMenu(const QMenu* menu) {
  if (!menu || menu->actions().isEmpty()) return true;
  return !IsSourceCaption(menu->actions().first()->text().toStdString());
}

QMenu* TSourceMenus::MakeSourceSubmenu(QMenu* root, int32_t index, bool inActionMenu) {
  auto* submenu = new QMenu(QString::fromStdString(C.Caption ? C.Caption(index, false) : std::string()),
                            root->parentWidget());
  QAction* entry = submenu->menuAction();
  const int32_t image = C.ImageBase + index;
  SetEntryName(entry, (inActionMenu ? "cmdAction_Source_" : "cmdSource_") + std::to_string(index));
  SetEntryTag(entry, index);
  entry->setProperty(kImageIndex, image);
  if (C.Icon) submenu->setIcon(C.Icon(index));
  QAction* before = nullptr;
  // Keeps source submenus in index order and ahead of other entries. With submenus for 0 and 2, a
  // new 1 passes the first, whose image number is lower, and stops at the second. If nothing stops
  // the loop, the submenu is appended.
  for (QAction* existing : root->actions()) {
    const bool sourceSubmenu = existing->menu() != nullptr && IsSourceCaption(existing->text().toStdString());
    if (!sourceSubmenu || EntryImage(existing) >= image) {
      before = existing;
      break;
    }
  }
  root->insertMenu(before, submenu);
  FSessionsItems.push_back({submenu, root});
  return submenu;
}

// Decides ownership as well as kind: separators and fixed entries are children of the menu, while
// actions belong to the list. FreeEntry tells them apart by this. Null means the list has no such
// action.
QAction* TSourceMenus::MakeEntry(QMenu* menu, const TMenuEntryDef& def, int32_t index) {
  switch (def.Kind) {
    case TMenuEntryDef::ekSeparator: {
      auto* separator = new QAction(menu);
      separator->setSeparator(true);
      if (!def.Name.empty()) SetEntryName(separator, def.Name);
      return separator;
    }
    case TMenuEntryDef::ekFixed: {
      auto* fixed = new QAction(QString::fromStdString(def.Caption), menu);
      SetEntryName(fixed, def.Name);
      fixed->setEnabled(def.Enabled);
      fixed->setCheckable(def.Radio);
      // The scrambler's "in use" entry has the radio group of its source.
      fixed->setProperty("GroupIndex", index);
      return fixed;
    }
    case TMenuEntryDef::ekSubmenu: {
      auto* submenu = new QMenu(QString::fromStdString(def.Caption), menu);
      InsertEntries(submenu, 0, def.Children, index);
      QAction* entry = submenu->menuAction();
      SetEntryName(entry, def.Name);
      entry->setEnabled(def.Enabled);
      return entry;
    }
    case TMenuEntryDef::ekAction:
    default: {
      TTagAction* action = CloneAction(def.Action, index);
      if (!action) return nullptr;
      SetEntryName(action, def.Name);
      if (def.Action == "LocalServer" && C.BindLocalServer) C.BindLocalServer(index, action);
      return action;
    }
  }
}

// Returns the position after the last inserted entry. Skipped definitions do not count: three
// definitions from position 0, one without an action, give 2.
int32_t TSourceMenus::InsertEntries(QMenu* menu, int32_t pos, const std::vector<TMenuEntryDef>& entries,
                                    int32_t index) {
  for (const TMenuEntryDef& def : entries) {
    QAction* entry = MakeEntry(menu, def, index);
    if (!entry) continue;
    menu->insertAction(EntryAt(menu, pos), entry);
    ++pos;
  }
  return pos;
}

// A submenu is deleted, a listed action is only taken out, and another entry is deleted only when
// the menu is its parent, so entries owned elsewhere survive.
void TSourceMenus::FreeEntry(QMenu* menu, QAction* entry) {
  if (!entry) return;
  if (QMenu* submenu = entry->menu()) {
    // The copies stay in the action list; the submenu goes with its own
    // separators and fixed entries.
    menu->removeAction(entry);
    std::erase_if(FSessionsItems, [submenu](const TDoubleItem& pair) { return pair.Item == submenu; });
    submenu->deleteLater();
  } else if (C.Actions->Contains(entry)) {
    menu->removeAction(entry);
  } else {
    menu->removeAction(entry);
    if (entry->parent() == menu) entry->deleteLater();
  }
}

void TSourceMenus::ClearMenu(QMenu* menu) {
  while (!menu->actions().isEmpty()) FreeEntry(menu, menu->actions().first());
}

int32_t TSourceMenus::SourceOfFirstEntry(const QMenu* menu) const {
  QAction* first = EntryAt(menu, 0);
  if (first && first->menu()) first = EntryAt(first->menu(), 0);
  const auto* action = dynamic_cast<const TTagAction*>(first);
  // A fixed entry first (the scrambler's) cannot come first; without an
  // action the entries are source 0's.
  return action ? SessionIndexFromTag(action->Tag) : 0;
}

// Source 0 alone fills the menu directly. When source 1 arrives, the entries of 0 are cleared,
// submenu 0 is built, then submenu 1; from then on only the new submenu is added.
void TSourceMenus::MenuActionAddSession(QMenu* menu, int32_t index) {
  const std::optional<TMenuSourceProfile> source = C.Profile(index);
  if (!source || !source->Counter()) return;
  if (IsPlainMenu(menu)) {
    if (menu->actions().isEmpty()) {
      MenuActionAddItems(menu, index);
      return;
    }
    // Has to precede ClearMenu: the old source's index is read from its entries' tags. The cleared
    // actions stay in the list, so MenuActionAddItems gets the same objects back with their
    // checked state.
    const int32_t k = SourceOfFirstEntry(menu);
    ClearMenu(menu);
    QMenu* submenu = MakeSourceSubmenu(menu, k, true);
    const std::optional<TMenuSourceProfile> other = C.Profile(k);
    if (other && other->Counter()) MenuActionAddItems(submenu, k);
  }
  MenuActionAddItems(MakeSourceSubmenu(menu, index, true), index);
}

void TSourceMenus::MenuActionAddItems(QMenu* menu, int32_t index) {
  const std::optional<TMenuSourceProfile> source = C.Profile(index);
  if (!source) return;
  InsertEntries(menu, 0, ActionMenuEntries(*source, index, C.Expert), index);
  // In the plain layout the entries show the source's symbol.
  const bool plain = menu == C.ActionMenu;
  // A second pass over the top-level definitions sets the images, or in a submenu clears those
  // left from the plain layout. An invalid QVariant removes the property, so EntryImage gives -1.
  for (const TMenuEntryDef& def : ActionMenuEntries(*source, index, C.Expert)) {
    if (TTagAction* action = C.Actions->Find(ClonedActionName(def.Action, index))) {
      action->setProperty(kImageIndex, plain ? C.ImageBase + index : QVariant());
      if (plain && C.Icon) action->setIcon(C.Icon(index));
      if (!plain) action->setIcon(QIcon());
    }
  }
}

void TSourceMenus::MenuActionUpdateSession(QMenu* menu, int32_t index) {
  Debug(dbgMenu,
        "MenuActionUpdateSession root=" + menu->title().toStdString() + ", sIndex=" + std::to_string(index));
  const TTagAction* sync = C.Actions->Find("ActionSyncEnable");
  const std::string syncCaption = sync ? PlainCaption(sync) : std::string("Sync Enable");
  // Frees the first entry twice when it is the sync entry: the second call takes the one that
  // followed it, which has moved up to position 0. FreeEntry ignores a null if nothing followed.
  auto dropSync = [&](QMenu* part) {
    if (PlainCaption(EntryAt(part, 0)) != syncCaption) return;
    FreeEntry(part, EntryAt(part, 0));
    FreeEntry(part, EntryAt(part, 0));
  };
  if (IsPlainMenu(menu)) {
    if (!menu->actions().isEmpty()) dropSync(menu);
    return;
  }
  for (QAction* entry : menu->actions()) {
    if (entry->menu() && EntryImage(entry) == C.ImageBase + index) dropSync(entry->menu());
  }
}

void TSourceMenus::MenuSourceAddSession(QMenu* menu, int32_t index) {
  if (IsPlainMenu(menu)) {
    // Up to two entries means that no source is shown yet, just the fixed tail beginning with
    // C.NSource. With more, the entries before that tail belong to one source and move into a
    // submenu first.
    if (menu->actions().size() <= 2) {
      BuildSourceMenu(menu, index, true);
      return;
    }
    const int32_t k = SourceOfFirstEntry(menu);
    while (!menu->actions().isEmpty() && menu->actions().first() != C.NSource) {
      FreeEntry(menu, menu->actions().first());
    }
    BuildSourceMenu(MakeSourceSubmenu(menu, k, false), k, false);
  }
  BuildSourceMenu(MakeSourceSubmenu(menu, index, false), index, false);
}

void TSourceMenus::BuildSourceMenu(QMenu* menu, int32_t index, bool noRemove) {
  const std::optional<TMenuSourceProfile> source = C.Profile(index);
  if (!source) return;
  InsertEntries(menu, 0, SourceMenuEntries(*source, index, C.Expert, noRemove), index);
}

void TSourceMenus::MenuSourceClear(QMenu* menu) {
  while (!menu->actions().isEmpty() && menu->actions().first() != C.NSource) {
    FreeEntry(menu, menu->actions().first());
  }
}

// Gives the menus holding the source's entries: the root itself in the plain layout, if plainCheck
// accepts it, else the submenus whose image number matches. Callers can change these menus while
// looping, as the result is a separate vector.
std::vector<QMenu*> TSourceMenus::SourceParts(QMenu* root, int32_t index,
                                              const std::function<bool(QMenu*)>& plainCheck) {
  std::vector<QMenu*> parts;
  if (IsPlainMenu(root)) {
    if (plainCheck(root)) parts.push_back(root);
    return parts;
  }
  const QList<QAction*> entries = root->actions();
  // The last two entries are not looked at: with two submenus and the two tail entries, i takes 0
  // and 1.
  for (int32_t i = 0; i + 2 < entries.size(); ++i) {
    if (entries[i]->menu() && EntryImage(entries[i]) == C.ImageBase + index)
      parts.push_back(entries[i]->menu());
  }
  return parts;
}

void TSourceMenus::FreeNamed(QMenu* menu, const std::string& name) {
  for (QAction* entry : menu->actions()) {
    if (EntryName(entry) == name) {
      FreeEntry(menu, entry);
      return;
    }
  }
}

void TSourceMenus::MenuSourceUpdateCFSession(QMenu* menu, int32_t index) {
  const std::optional<TMenuSourceProfile> source = C.Profile(index);
  if (!source || !source->Counter() || source->QMJ2) return;
  for (QMenu* part : SourceParts(menu, index, FirstIsMode))
    FreeNamed(part, "cmdSourcePPI_" + std::to_string(index));
}

// Looks the entry up by name, since MenuSourceUpdateCFSession may have removed it; then nothing is
// changed.
void TSourceMenus::MenuSourceUpdatePPI(QMenu* menu, int32_t index) {
  const std::optional<TMenuSourceProfile> source = C.Profile(index);
  if (!source || !source->Counter()) return;
  for (QMenu* part : SourceParts(menu, index, FirstIsMode)) {
    for (QAction* entry : part->actions()) {
      if (EntryName(entry) == "cmdSourcePPI_" + std::to_string(index))
        entry->setEnabled(source->PPIAvailable);
    }
  }
}

void TSourceMenus::MenuSourceUpdateQMJSession(QMenu* menu, int32_t index) {
  const std::optional<TMenuSourceProfile> source = C.Profile(index);
  if (!source || !source->Counter() || !source->QMJOnly) return;
  for (QMenu* part : SourceParts(menu, index, FirstIsMode)) {
    FreeNamed(part, "cmdSourceCalibrate_" + std::to_string(index));
    FreeNamed(part, "cmdSourceVirtualVKPChannels_" + std::to_string(index));
  }
}

void TSourceMenus::MenuSourceUpdateVKPSession(QMenu* menu, int32_t index) {
  Debug(dbgMenu, "MenuSourceUpdateVKPSession root=" + menu->title().toStdString() +
                     ", sIndex=" + std::to_string(index));
  const std::optional<TMenuSourceProfile> source = C.Profile(index);
  if (!source || !source->Counter() || !source->VKPOnly) return;
  const std::string modeName = "cmdSourceMode_" + std::to_string(index);
  // The index is part of the name compared, so a plain menu showing source 0 is left alone when
  // the update is for source 1.
  auto firstIsMode = [&modeName](QMenu* part) { return EntryName(part->actions().value(0)) == modeName; };
  const bool plain = IsPlainMenu(menu);
  for (QMenu* part : SourceParts(menu, index, firstIsMode)) {
    // The entries of a VKP-only counter, as BuildSourceMenu makes them.
    if (part == menu) {
      MenuSourceClear(part);
    } else {
      ClearMenu(part);
    }
    // plain doubles as noRemove, matching what MenuSourceAddSession passes for each layout, so the
    // rebuild follows the same rule as the first build.
    BuildSourceMenu(part, index, plain);
  }
}

void TSourceMenus::MenuLoggingAddSession(QMenu* menu, int32_t index) {
  TTagAction* action = CloneAction("InfoShowLogging", index);
  if (!action) return;
  action->setText(QString::fromStdString(C.Caption ? C.Caption(index, true) : std::string()));
  // setChecked emits toggled but not triggered, so the handler does not run for this initial
  // state.
  action->setChecked(true);
  SetEntryName(action, "cmdInfoShowLogging_" + std::to_string(index));
  SetEntryTag(action, index);
  QAction* before = nullptr;
  // Keeps the entries in source order: with 0 and 2 present, 1 goes before 2. Entries without a
  // tag count as 0 and are passed.
  for (QAction* entry : menu->actions()) {
    if (EntryTag(entry) > index) {
      before = entry;
      break;
    }
  }
  menu->insertAction(before, action);
}

void TSourceMenus::MenuLoggingRemoveSession(QMenu* menu, int32_t index) {
  Debug(dbgMenu,
        "MenuLoggingRemoveSession root=" + menu->title().toStdString() + ", sIndex=" + std::to_string(index));
  for (QAction* entry : menu->actions()) {
    auto* action = dynamic_cast<TTagAction*>(entry);
    if (!action || SessionIndexFromTag(action->Tag) != index) continue;
    menu->removeAction(action);
    // Index 0 uses the template's own action, which stays in the list for the next
    // MenuLoggingAddSession; a clone is deleted and made afresh when needed.
    if (index > 0) C.Actions->Remove(action);
    return;
  }
}

QMenu* TSourceMenus::MenuLoggingAddDefinition(QMenu* menu, int32_t slot, bool enabled,
                                              const std::string& fileText) {
  auto* entry = new QMenu(QString::fromStdString(LogDefinitionCaption(slot, fileText)), menu);
  SetEntryTag(entry->menuAction(), slot);
  SetEntryName(entry->menuAction(), "cmdLogDef_" + std::to_string(slot));
  // These entries are plain QActions outside the action list, so they bypass Execute and need
  // their own catch. The lambda copies the handler; one set in C later does not reach an existing
  // entry.
  auto add = [&](const char* caption, const std::function<void(int32_t)>& handler) {
    QAction* sub = entry->addAction(QString::fromUtf8(caption));
    SetEntryTag(sub, slot);
    QObject::connect(sub, &QAction::triggered, sub, [handler, slot] {
      try {
        if (handler) handler(slot);
      } catch (const std::exception& e) {
        DebugException("TMainForm.MenuLog", e);
      }
    });
  };
  add(enabled ? "Close Log File" : "Open Log File", C.LogOpenClose);
  add("Change Log Configuration...", C.LogChangeDef);
  add("Remove Log Configuration", C.LogRemoveDef);
  menu->addMenu(entry);
  return entry;
}

// Drops the source's submenus from the recorded roots and returns whether there was one. A plain
// menu has no record and is not touched, and a single submenu left over stays a submenu.
bool TSourceMenus::MenuRemoveSession(int32_t index) {
  bool freed = false;
  // Runs backwards because erasing record i shifts only those after it, which have been visited.
  // Records with a null Item are erased on the way, whatever the index.
  for (std::size_t i = FSessionsItems.size(); i-- > 0;) {
    QMenu* submenu = FSessionsItems[i].Item;
    if (submenu && EntryTag(submenu->menuAction()) != index) continue;
    if (submenu) {
      std::vector<TTagAction*> clones;
      std::function<void(QMenu*)> walk = [&](QMenu* part) {
        for (QAction* entry : part->actions()) {
          if (entry->menu()) {
            walk(entry->menu());
          } else if (auto* action = dynamic_cast<TTagAction*>(entry); action && C.Actions->Contains(action)) {
            clones.push_back(action);
          }
        }
      };
      // Clones are collected while the submenu is intact and removed from the list after it has
      // left its root. For index 0 the actions are the templates' own and stay.
      if (index > 0) walk(submenu);
      if (FSessionsItems[i].Root) FSessionsItems[i].Root->removeAction(submenu->menuAction());
      submenu->deleteLater();
      for (TTagAction* clone : clones) C.Actions->Remove(clone);
      freed = true;
    }
    FSessionsItems.erase(FSessionsItems.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return freed;
}

// Reaches the action and the source submenu alike, as both carry the index as their tag. In the
// plain layout there is no record and nothing to rename.
void TSourceMenus::MenuUpdateSessionCaption(int32_t index) {
  for (const TDoubleItem& pair : FSessionsItems) {
    if (!pair.Item || EntryTag(pair.Item->menuAction()) != index) continue;
    pair.Item->setTitle(QString::fromStdString(C.Caption ? C.Caption(index, false) : std::string()));
    pair.Item->menuAction()->setProperty(kImageIndex, C.ImageBase + index);
    if (C.Icon) pair.Item->setIcon(C.Icon(index));
  }
}

// Adds entries for devices beyond those shown and leaves existing ones alone: one entry and three
// devices give new entries 1 and 2. The entry count is the next device position, so the menu may
// hold nothing else.
void TSourceMenus::MenuDevicesUpdate(QMenu* menu, const std::vector<TTavro_DeviceInfo>& devices) {
  while (menu->actions().size() < static_cast<int>(devices.size())) {
    const int32_t n = static_cast<int32_t>(menu->actions().size());
    TTagAction* action = NewActionMenuItem("DevicesInfo", n);
    // Ends the method, as the entry count would not grow and the loop would not finish.
    if (!action) return;
    const TTavro_DeviceInfo& device = devices[static_cast<std::size_t>(n)];
    SetEntryName(action, "cmdDevicesInfo_" + std::to_string(n));
    action->setText(QString::fromStdString(
        fmt::format("Tavro device {:08X}", static_cast<uint32_t>(device.GetSerialNumber()))));
    // Replaces the tag made from the clone index by the device's own index, which the handler then
    // finds in Tag.
    action->Tag = device.GetIndex();
    menu->addAction(action);
  }
}

// Checks the switch once here, so the recursion in DebugMenuLines does not fetch the settings for
// each submenu.
void TSourceMenus::DebugMenu(const QMenu* menu, const std::string& indent) const {
  if (MenuDebugOn()) DebugMenuLines(menu, indent);
}

void TSourceMenus::DebugMenuLines(const QMenu* menu, const std::string& indent) const {
  if (!menu) {
    Debug(dbgMenu, indent + "Menü = nil");
    return;
  }
  const std::string name = EntryName(menu->menuAction());
  Debug(dbgMenu, indent + "Menü = " + menu->title().toStdString() + (name.empty() ? "" : " (" + name + ")"));
  for (QAction* entry : menu->actions()) {
    if (entry->menu()) {
      DebugMenuLines(entry->menu(), indent + "  ");
    } else {
      const std::string entryName = EntryName(entry);
      Debug(dbgMenu,
            indent + "  Menü = " + (entry->isSeparator() ? std::string("-") : entry->text().toStdString()) +
                (entryName.empty() ? "" : " (" + entryName + ")"));
    }
  }
}

void TSourceMenus::DebugSessionsItems() const {
  if (!MenuDebugOn()) return;
  Debug(dbgMenu, "Menu.SessionsItems.Count=" + std::to_string(FSessionsItems.size()));
  for (std::size_t i = 0; i < FSessionsItems.size(); ++i) {
    const TDoubleItem& pair = FSessionsItems[i];
    const std::string item =
        pair.Item ? pair.Item->title().toStdString() + " (" + EntryName(pair.Item->menuAction()) + ")"
                  : std::string("nil ()");
    std::string root = pair.Root ? pair.Root->title().toStdString() : std::string("nil");
    if (pair.Root && !pair.Root->objectName().isEmpty())
      root += " (" + pair.Root->objectName().toStdString() + ")";
    Debug(dbgMenu, "Menu.SessionsItems[" + std::to_string(i) + "].Item=" + item + ", Root=" + root);
  }
}

}  // namespace zrv
