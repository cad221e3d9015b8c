// What the per-source menus hold, without a screen: the template actions of
// the main window with their captions, tags and radio groups, the tags and
// names of cloned actions, and the entries of a source's Source and Action
// menus by the kind of the source. ZRV_Menu.h turns these lists into menus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrv {

class TSessionItem;

// One template action of the main window's action list.
struct TActionTemplate {
  const char* Name;
  const char* Caption;
  int32_t Tag;
  int32_t GroupIndex;  // > 0: radio group
  bool Checkable;
  // The program-wide option actions have radio groups of their own: group
  // numbers 5..7 of theirs are not those of the sources' PPI, decimal and
  // other groups of the same numbers.
  bool ProgramWide = false;
};

// Every template action, in the order of the action list.
const std::vector<TActionTemplate>& ActionTemplates();
// The template named name, or null.
const TActionTemplate* FindActionTemplate(const std::string& name);

// The fourteen interval actions, index 0..13: "Rate1ms" .. "Rate20s".
inline constexpr int32_t kRateActionCount = 14;
std::string RateActionName(int32_t rateIndex);

// Copies of template actions for source n > 0: name + "_" + n, Tag + 256 n,
// group 256 n + template group (0 stays 0). Source 0 uses the template.
std::string ClonedActionName(const std::string& templateName, int32_t index);
int32_t ClonedActionTag(int32_t templateTag, int32_t index);
int32_t ClonedActionGroup(int32_t templateGroup, int32_t index);

// What the menus need to know of a source.
struct TMenuSourceProfile {
  int32_t Type = 0;  // session type: 0 counter, 1 and 2 sensors, 3 raw QMJ data, 4 YDW
  bool VKPOnly = false;
  bool QMJOnly = false;
  bool QMJ2 = false;
  bool PPIAvailable = false;
  int32_t RateFirst = 0;
  int32_t RateLast = kRateActionCount - 1;
  bool Counter() const { return Type == 0; }
  bool PlainCounter() const { return Type == 0 && !VKPOnly; }
  bool YDW() const { return Type == 4; }
  bool Sensor() const { return !Counter() && !YDW(); }
};
TMenuSourceProfile MenuSourceProfile(TSessionItem& session);

// One entry of a source's menu. Kinds: an action entry (Action = template
// name; the entry shows that source's copy), a submenu (Caption, Children),
// a separator, or a fixed entry that is no action (Caption only; the
// scrambler's disabled "in use" radio entry).
struct TMenuEntryDef {
  enum TKind : uint8_t { ekAction, ekSubmenu, ekSeparator, ekFixed };
  TKind Kind = ekAction;
  std::string Name;  // entry name, with "_" + index
  std::string Action;
  std::string Caption;
  bool Enabled = true;
  bool Radio = false;  // entries of a radio group
  std::vector<TMenuEntryDef> Children;
};

// The source's entries of the Source menu (position 0, 1, 2, ...).
std::vector<TMenuEntryDef> SourceMenuEntries(const TMenuSourceProfile& source, int32_t index, bool expert,
                                             bool noRemove);
// The counter source's entries of the Action menu.
std::vector<TMenuEntryDef> ActionMenuEntries(const TMenuSourceProfile& source, int32_t index, bool expert);

// True when the caption, without '&', contains "Source".
bool IsSourceCaption(const std::string& caption);

// The file text of a log definition's menu entry: the path below the
// program's folder when the file lies there, else the file name alone.
std::string LogDefinitionFileText(const std::string& fileName, const std::string& exeDirectory);
// "&" + (slot + 1) + " Log " + file text.
std::string LogDefinitionCaption(int32_t slot, const std::string& fileText);

}  // namespace zrv
