/*
 * Builds the per-source menus as plain data, so the choice of entries can be made without any
 * widget. A session is first reduced to a profile; SourceMenuEntries and ActionMenuEntries then
 * turn that profile, the source index and the expert flag into an ordered list of entry
 * definitions. Action entries refer to rows of one constant template table by name, and the
 * ClonedAction functions derive a source's own name, tag and radio group from such a row. Apart
 * from that table nothing is shared or kept between calls, so equal arguments give equal lists.
 */
#include "app/ZRV_MenuRules.h"

#include <algorithm>

#include "sessions/App_Sessions.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {
namespace {

// Tags must stay within 0..255, because a copy adds 256 times the source index and the bits above
// hold the source. Tags repeat across rows, so a row is identified by its name, or by tag together
// with group as RateActionName does. Names must be unique, since FindActionTemplate returns the
// first match.
const std::vector<TActionTemplate> kTemplates = {
    // Main menu.
    {"SourceNew", "&New Source...", 0, 0, false},
    {"ViewGraphic", "New Graphic Window...", 0, 0, false},
    {"ViewText", "New Text Window...", 0, 0, false},
    {"ViewLRTNew", "New Digital Inputs Window...", 0, 0, false},
    {"ViewChange", "Change Window Settings...", 0, 0, false},
    {"GraphCenter", "Center Values...", 0, 0, false},
    {"ViewMessages", "&Messages", 0, 0, false},
    {"MessageClear", "Clear Messages", 0, 0, false},
    {"MessageSave", "Save Messages", 0, 0, false},
    {"LogNewDef", "New Log Configuration...", 0, 0, false},
    {"DebugFiles", "Debug Files...", 0, 0, false},
    {"HelpAbout", "&Info...", 0, 0, false},
    {"HelpMemory", "Memory Map", 0, 0, false},
    {"OptionDecSepWinPoint", "point", 0, 5, true, true},
    {"OptionDecSepWinComma", "comma", 0, 5, true, true},
    {"OptionDecSepLogPoint", "point", 0, 6, true, true},
    {"OptionDecSepLogComma", "comma", 0, 6, true, true},
    {"OptionTempUnitCelsius", "°C", 0, 7, true, true},
    {"OptionTempUnitFahrenheit", "°F", 0, 7, true, true},
    // Action menu, per source.
    {"ActionSyncEnable", "Sync Enable", 3, 0, true},
    {"ActionReCenter", "Diff Reset", 2, 0, false},
    {"ActionClearTransmit", "Clear Buffer", 0, 0, false},
    {"ActionGetVersion", "Version", 1, 0, false},
    {"ActionViewStatistics", "Show Statistics", 5, 0, false},
    {"ActionViewDebug", "Show Heartbeats", 4, 0, false},
    // Source menu, per source.
    {"ModePhase", "Phase", 0, 2, true},
    {"ModePhaseAvg", "Phase Average", 1, 2, true},
    {"ModeFrequency", "Frequency", 2, 2, true},
    {"ModeFrequAvg", "Frequency Average", 3, 2, true},
    {"ModePhaseDiff", "Phase Difference", 4, 2, true},
    {"ModePhaseDiffAvg", "Phase Avg Difference", 5, 2, true},
    {"ModeRawData", "Raw Data", 6, 2, true},
    {"ModeRawDataAvg", "Raw Data Average", 7, 2, true},  // one radio group with the other modes
    {"Rate1ms", "1ms", 0, 3, true},
    {"Rate2ms", "2ms", 1, 3, true},
    {"Rate5ms", "5ms", 2, 3, true},
    {"Rate10ms", "10ms", 3, 3, true},
    {"Rate20ms", "20ms", 4, 3, true},
    {"Rate50ms", "50ms", 5, 3, true},
    {"Rate100ms", "100ms", 6, 3, true},
    {"Rate200ms", "200ms", 7, 3, true},
    {"Rate500ms", "500ms", 8, 3, true},
    {"Rate1s", "1s", 9, 3, true},
    {"Rate2s", "2s", 10, 3, true},
    {"Rate5s", "5s", 11, 3, true},
    {"Rate10s", "10s", 12, 3, true},
    {"Rate20s", "20s", 13, 3, true},
    {"ScramblerOff", "Off", 0, 4, true},
    {"ScramblerAuto", "Auto", 14, 4, true},
    {"ScramblerTrim", "Trim", 15, 4, true},
    {"PPIactive", "Active", 1, 5, true},
    {"InfoShowLogging", "Show in Info Box", 4, 0, true},
    {"InfoShowScrambler", "Show in Info Box", 3, 0, true},
    {"InfoShowAllan", "Show in Info Box", 6, 0, true},
    {"InfoShowPPI", "Show in Info Box", 7, 0, true},
    {"SourceAllanRestart", "Restart Calculation", 1, 0, false},
    {"SourceAllanClearPersist", "Clear Min-/Max Values", 2, 0, false},
    {"SourceAllanConfig", "Configuration...", 0, 0, false},
    {"LocalServer", "Run Local Server...", 0, 0, true},
    {"SourceChannel", "Channel Colors/Names...", 0, 0, false},
    {"SourceClockAlarm", "Clock Warnings...", 0, 0, false},
    {"SourceDigitalInputs", "Digital-Input Names...", 0, 0, false},
    {"SourceNomFreq", "Nominal Frequencies...", 0, 0, false},
    {"SourceFHRSettings", "FHR Settings...", 0, 0, false},
    {"SourceCalibrate", "VKP Calibration...", 0, 0, false},
    {"SourceVirtualQMJChannels", "Virtual QMJ Channels...", 0, 0, false},
    {"SourceVirtualVKPChannels", "Virtual VKP Channels...", 0, 0, false},
    // An entry of its own for YDW sources; its handler decides what it offers.
    {"SourceVirtualYDWChannels", "Virtual YDW Channels...", 0, 0, false},
    {"SourceSensorAlarm", "Sensor Warnings...", 0, 0, false},
    {"SourceConfig", "Config Device...", 0, 0, false},
    {"SourceChange", "&Change Source...", 0, 0, false},
    {"SourceReOpen", "Re-Open Source", 0, 0, false},
    {"SourceRemove", "Remove Source", 0, 0, false},
    // Devices menu.
    {"DevicesInfo", "", 0, 0, false},
};

// Same order as the Tags 0..7 of these templates. The two raw data modes come last so that a menu
// without expert rights can leave them out by stopping after six.
const char* const kModeActions[] = {"ModePhase",     "ModePhaseAvg",     "ModeFrequency", "ModeFrequAvg",
                                    "ModePhaseDiff", "ModePhaseDiffAvg", "ModeRawData",   "ModeRawDataAvg"};

// Index 0 gives "_0" here; ClonedActionName handles source 0 itself, while entry names carry the
// suffix for every source.
std::string Suffix(int32_t index) {
  return "_" + std::to_string(index);
}

// Action keeps the bare template name and only Name gets the suffix. Without a name of its own the
// entry is called after the action: "PPIactive" for source 2 becomes "cmdPPIactive_2".
TMenuEntryDef ActionEntry(const std::string& action, int32_t index, const std::string& name = {},
                          bool radio = false) {
  TMenuEntryDef entry;
  entry.Kind = TMenuEntryDef::ekAction;
  entry.Action = action;
  entry.Name = (name.empty() ? "cmd" + action : name) + Suffix(index);
  entry.Radio = radio;
  return entry;
}

// With an empty name the separator's Name stays empty too, without even a suffix, so it cannot be
// looked up by name.
TMenuEntryDef Separator(const std::string& name, int32_t index) {
  TMenuEntryDef entry;
  entry.Kind = TMenuEntryDef::ekSeparator;
  entry.Caption = "-";
  if (!name.empty()) entry.Name = name + Suffix(index);
  return entry;
}

// Returns the submenu without children; the caller fills Children before moving the entry into its
// list.
TMenuEntryDef Submenu(const std::string& name, const std::string& caption, int32_t index) {
  TMenuEntryDef entry;
  entry.Kind = TMenuEntryDef::ekSubmenu;
  entry.Name = name + Suffix(index);
  entry.Caption = caption;
  return entry;
}

}  // namespace

const std::vector<TActionTemplate>& ActionTemplates() {
  return kTemplates;
}

// The pointer refers into the constant table, which never grows or moves, so callers may keep it
// and must not free it.
const TActionTemplate* FindActionTemplate(const std::string& name) {
  for (const TActionTemplate& t : kTemplates) {
    if (name == t.Name) return &t;
  }
  return nullptr;
}

// An index outside 0..13 gives an empty string, which is no template name.
std::string RateActionName(int32_t rateIndex) {
  if (rateIndex < 0 || rateIndex >= kRateActionCount) return {};
  // Templates 0..13 of the rate block follow the mode and scrambler blocks
  // in the table; find them by tag and group.
  for (const TActionTemplate& t : kTemplates) {
    // Tag alone would be ambiguous: Tag 3 also belongs to "ModeFrequAvg" and "ActionSyncEnable".
    // With group 3 it can only be "Rate10ms".
    if (t.GroupIndex == 3 && t.Tag == rateIndex) return t.Name;
  }
  return {};
}

std::string ClonedActionName(const std::string& templateName, int32_t index) {
  return index == 0 ? templateName : templateName + Suffix(index);
}

// Example: "ScramblerAuto" has Tag 14, so source 2 gets 14 + 512 = 526; 526 / 256 gives back
// source 2 and the remainder is 14.
int32_t ClonedActionTag(int32_t templateTag, int32_t index) {
  return templateTag + 256 * index;
}

// Group 0 means no radio group and must stay 0; otherwise all ungrouped actions of source 1 would
// share group 256 and exclude each other. "PPIactive" with group 5 becomes 261 for source 1.
int32_t ClonedActionGroup(int32_t templateGroup, int32_t index) {
  return templateGroup > 0 ? 256 * index + templateGroup : 0;
}

TMenuSourceProfile MenuSourceProfile(TSessionItem& session) {
  TMenuSourceProfile profile;
  profile.Type = session.GetSessionType();
  profile.QMJ2 = session.IsQMJ2();
  // Both ends are clamped to 0..13 so that each index of the range has an interval action.
  profile.RateFirst = std::clamp(session.GetRateIndexFirst(), 0, kRateActionCount - 1);
  profile.RateLast = std::clamp(session.GetRateIndexLast(), 0, kRateActionCount - 1);
  // For a session that is no TTavroSessionItem the three flags keep their default false.
  if (TTavroSessionItem* counter = session.AsTavroSessionItem()) {
    profile.VKPOnly = counter->IsVKPOnly();
    profile.QMJOnly = counter->IsQMJOnly();
    profile.PPIAvailable = counter->PPIAvailable();
  }
  return profile;
}

// The order of the pushes is the order in the menu. A counter with VKPOnly set is not a plain
// counter: it gets no submenus, but still the local server, channel, calibration, virtual VKP and
// configuration entries, unless QMJOnly is set as well, which drops calibration and virtual VKP.
std::vector<TMenuEntryDef> SourceMenuEntries(const TMenuSourceProfile& s, int32_t i, bool expert,
                                             bool noRemove) {
  std::vector<TMenuEntryDef> entries;
  const bool plainCounter = s.PlainCounter();
  const bool counterOrYDW = s.Counter() || s.YDW();
  if (plainCounter || s.YDW()) {
    TMenuEntryDef mode = Submenu("cmdSourceMode", "&Mode", i);
    for (int m = 0; m < (expert ? 8 : 6); ++m)
      mode.Children.push_back(ActionEntry(kModeActions[m], i, {}, true));
    entries.push_back(std::move(mode));
  }
  if (plainCounter || s.YDW() || s.Sensor()) {
    TMenuEntryDef rate = Submenu("cmdSourceRate", "&Interval", i);
    // Both ends are included: 3..5 gives 10ms, 20ms and 50ms. A first index above the last leaves
    // the submenu empty.
    for (int32_t r = s.RateFirst; r <= s.RateLast; ++r)
      rate.Children.push_back(ActionEntry(RateActionName(r), i, {}, true));
    entries.push_back(std::move(rate));
  }
  if (plainCounter) {
    TMenuEntryDef scrambler = Submenu("cmdSourceScrambler", "&Scrambler", i);
    // This entry has no template action behind it, hence ekFixed; being disabled, it can show a
    // state but cannot be chosen.
    TMenuEntryDef inUse;
    inUse.Kind = TMenuEntryDef::ekFixed;
    inUse.Name = "cmdSourceScramblerInUse" + Suffix(i);
    inUse.Caption = "in use";
    inUse.Enabled = false;
    inUse.Radio = true;
    scrambler.Children.push_back(inUse);
    for (const char* a : {"ScramblerOff", "ScramblerAuto", "ScramblerTrim"}) {
      scrambler.Children.push_back(ActionEntry(a, i, {}, true));
    }
    scrambler.Children.push_back(Separator({}, i));
    scrambler.Children.push_back(ActionEntry("InfoShowScrambler", i));
    entries.push_back(std::move(scrambler));

    TMenuEntryDef ppi = Submenu("cmdSourcePPI", "&PPI", i);
    // The submenu is present for every plain counter and only greyed when PPI is not available, so
    // the positions of later entries do not depend on it.
    ppi.Enabled = s.PPIAvailable;
    ppi.Children.push_back(ActionEntry("PPIactive", i));
    ppi.Children.push_back(Separator({}, i));
    ppi.Children.push_back(ActionEntry("InfoShowPPI", i));
    entries.push_back(std::move(ppi));
  }
  // Same condition as the interval submenu, so this separator always has a submenu above it and
  // never opens the menu.
  if (plainCounter || s.YDW() || s.Sensor()) entries.push_back(Separator("cmdSourceN1", i));
  if (counterOrYDW) {
    entries.push_back(ActionEntry("LocalServer", i, "cmdSourceLocalServer"));
    entries.push_back(Separator("cmdSourceN2", i));
  }
  entries.push_back(ActionEntry("SourceChannel", i, "cmdSourceChannel"));
  if (plainCounter || s.YDW()) entries.push_back(ActionEntry("SourceClockAlarm", i, "cmdSourceClockAlarm"));
  if (plainCounter) entries.push_back(ActionEntry("SourceDigitalInputs", i, "cmdSourceDigitalInputs"));
  if (plainCounter || s.YDW()) entries.push_back(ActionEntry("SourceNomFreq", i, "cmdSourceNomFreq"));
  if (plainCounter) entries.push_back(ActionEntry("SourceFHRSettings", i, "cmdSourceFHRData"));
  // Tests Counter() and not plainCounter, so that counters with VKPOnly set keep their
  // calibration; the virtual VKP channels below follow the same rule.
  if (s.Counter() && !s.QMJOnly) entries.push_back(ActionEntry("SourceCalibrate", i, "cmdSourceCalibrate"));
  if (plainCounter || s.YDW()) {
    TMenuEntryDef allan = Submenu("cmdSourceAllan", "&Allan Deviation", i);
    allan.Children.push_back(ActionEntry("SourceAllanRestart", i));
    allan.Children.push_back(ActionEntry("SourceAllanClearPersist", i));
    allan.Children.push_back(ActionEntry("SourceAllanConfig", i));
    allan.Children.push_back(Separator({}, i));
    allan.Children.push_back(ActionEntry("InfoShowAllan", i));
    entries.push_back(std::move(allan));
  }
  if (plainCounter)
    entries.push_back(ActionEntry("SourceVirtualQMJChannels", i, "cmdSourceVirtualQMJChannels"));
  if (s.Counter() && !s.QMJOnly) {
    entries.push_back(ActionEntry("SourceVirtualVKPChannels", i, "cmdSourceVirtualVKPChannels"));
  }
  if (s.YDW()) entries.push_back(ActionEntry("SourceVirtualYDWChannels", i, "cmdSourceVirtualYDWChannels"));
  if (s.Sensor()) entries.push_back(ActionEntry("SourceSensorAlarm", i, "cmdSourceSensorAlarm"));
  if (s.Counter()) {
    entries.push_back(Separator("cmdSourceN3", i));
    entries.push_back(ActionEntry("SourceConfig", i, "cmdSourceConfig"));
  }
  entries.push_back(Separator("cmdSourceN4", i));
  entries.push_back(ActionEntry("SourceChange", i, "cmdSourceChange"));
  entries.push_back(ActionEntry("SourceReOpen", i, "cmdSourceReOpen"));
  if (!noRemove) entries.push_back(ActionEntry("SourceRemove", i, "cmdSourceRemove"));
  return entries;
}

// The type of the source is not checked here: a sensor profile would get the same entries as a
// plain counter, so the caller has to choose the sources.
std::vector<TMenuEntryDef> ActionMenuEntries(const TMenuSourceProfile& s, int32_t i, bool expert) {
  std::vector<TMenuEntryDef> entries;
  if (!s.VKPOnly) {
    entries.push_back(ActionEntry("ActionSyncEnable", i));
    entries.push_back(ActionEntry("ActionReCenter", i));
  }
  entries.push_back(ActionEntry("ActionClearTransmit", i));
  entries.push_back(ActionEntry("ActionGetVersion", i));
  entries.push_back(ActionEntry("ActionViewStatistics", i));
  if (expert) entries.push_back(ActionEntry("ActionViewDebug", i));
  return entries;
}

// Removing '&' first matters because a mnemonic may split the word, as in "So&urce". The search is
// case-sensitive and matches anywhere, so "&New Source..." counts too.
bool IsSourceCaption(const std::string& caption) {
  std::string plain;
  for (char c : caption) {
    if (c != '&') plain += c;
  }
  return plain.find("Source") != std::string::npos;
}

std::string LogDefinitionFileText(const std::string& fileName, const std::string& exeDirectory) {
  std::string folder = exeDirectory;
  // The closing slash makes the prefix test respect folder borders: "/opt/zrv" must not match
  // "/opt/zrv2/a.log".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // The file name must be longer than the folder, so the returned rest is never empty.
  // "/opt/zrv/logs/a.log" below "/opt/zrv" gives "logs/a.log"; an empty program folder skips this
  // test.
  if (!folder.empty() && fileName.size() > folder.size() && fileName.compare(0, folder.size(), folder) == 0) {
    return fileName.substr(folder.size());
  }
  const std::size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Slots count from 0 but are shown from 1: slot 0 gives "&1 Log ...", with the digit as mnemonic.
// From slot 9 on only the first digit is the mnemonic, so "&10" shares the key 1 with slot 0.
std::string LogDefinitionCaption(int32_t slot, const std::string& fileText) {
  return "&" + std::to_string(slot + 1) + " Log " + fileText;
}

}  // namespace zrv
