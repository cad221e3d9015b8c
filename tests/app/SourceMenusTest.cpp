// The per-source menus on Qt's offscreen platform: the plain layout with one
// source, submenus from the second source on, entries by the kind of the
// source, cloned actions with their names, tags and radio groups, removal,
// the adaptations reported by devices, the Devices menu and log-definition
// entries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <map>

#include "app/ZRV_Menu.h"
#include "foundation/Tavro_DeviceInfo.h"

namespace zrv {
namespace {

using Names = std::vector<std::string>;

// Keeps the menu's own order and includes separators, so one comparison checks both which entries
// stand there and their sequence. The menu must not be null.
Names EntryNames(const QMenu* menu) {
  Names names;
  for (const QAction* entry : menu->actions()) names.push_back(EntryName(entry));
  return names;
}

// Compares what the user reads: PlainCaption drops the mnemonic, so "&New Source..." comes back as
// "New Source...", and a separator reads "-".
Names Titles(const QMenu* menu) {
  Names titles;
  for (const QAction* entry : menu->actions()) titles.push_back(PlainCaption(entry));
  return titles;
}

// Searches only the menu's direct entries, not those inside submenus. The null result is what the
// tests use to show that an entry is absent.
QAction* Entry(const QMenu* menu, const std::string& name) {
  for (QAction* entry : menu->actions()) {
    if (EntryName(entry) == name) return entry;
  }
  return nullptr;
}

// Null means either that no entry has the name or that the entry opens no submenu. Callers that go
// straight on to actions() therefore rely on the submenu being there.
QMenu* Sub(const QMenu* menu, const std::string& name) {
  QAction* entry = Entry(menu, name);
  return entry ? entry->menu() : nullptr;
}

// Gives null for a plain QAction as well as for a null entry, so a chained access to Tag or
// GroupIndex needs an entry that is known to be a TTagAction.
TTagAction* Tagged(QAction* entry) {
  return dynamic_cast<TTagAction*>(entry);
}

// The default profile is a counter with no restrictions. Tests derive the special counters from it
// by setting single flags.
TMenuSourceProfile Counter() {
  return {};
}
// Both ends of the rate range are offered: Sensor(3, 9) gives the seven intervals from 10ms to 1s,
// and the default 9 to 13 starts at 1s and ends at 20s.
TMenuSourceProfile Sensor(int32_t first = 9, int32_t last = 13) {
  TMenuSourceProfile p;
  p.Type = 1;
  p.RateFirst = first;
  p.RateLast = last;
  return p;
}
TMenuSourceProfile YDW() {
  TMenuSourceProfile p;
  p.Type = 4;
  return p;
}

// Holds real menus and a real action list, with two maps in place of the sessions. TSourceMenus
// reads the maps through callbacks, so a test plays a device report by changing a map entry and
// then calling the matching update method.
class SourceMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The separator must exist before Make(), which copies its pointer into the context. It marks
    // where the source entries end: they are expected above it, with "New Source..." below.
    nSource = sourceMenu->addSeparator();
    SetEntryName(nSource, "N_Source");
    SetEntryName(sourceMenu->addAction("&New Source..."), "cmdSourceNew");
    Make(false);
  }

  // Builds the menu object anew over the same menus and actions. A test that wants expert mode
  // calls it again before its first Add(), while no source has entries yet.
  void Make(bool expert) {
    TSourceMenus::TContext c;
    c.Actions = &actions;
    c.ActionMenu = actionMenu;
    c.SourceMenu = sourceMenu;
    c.NSource = nSource;
    c.ImageBase = 10;
    c.Expert = expert;
    // Looks the profile up at the time of the call, so later changes to the map are seen. An index
    // that was never added gives nullopt rather than a default counter.
    c.Profile = [this](int32_t i) -> std::optional<TMenuSourceProfile> {
      auto p = profiles.find(i);
      if (p == profiles.end()) return std::nullopt;
      return p->second;
    };
    // The long form keeps the letter beside the name, the short form uses the letter only when
    // there is no name. Index 2 named "ydw" is "Source C: ydw" in the long form and "Source ydw"
    // in the short one.
    c.Caption = [this](int32_t i, bool longCaption) {
      const std::string letter(1, static_cast<char>('A' + i));
      const std::string name = friendly[i];
      if (longCaption) return "Source " + letter + (name.empty() ? "" : ": " + name);
      return "Source " + (name.empty() ? letter : name);
    };
    // The three handlers only record their kind and slot, so a test can tell which entry fired,
    // for which definition and in what order.
    c.LogOpenClose = [this](int32_t slot) { clicks.push_back("open" + std::to_string(slot)); };
    c.LogChangeDef = [this](int32_t slot) { clicks.push_back("change" + std::to_string(slot)); };
    c.LogRemoveDef = [this](int32_t slot) { clicks.push_back("remove" + std::to_string(slot)); };
    menus = std::make_unique<TSourceMenus>(std::move(c));
  }

  // What the main window does for a new source.
  void Add(int32_t index, TMenuSourceProfile profile, const std::string& name = {}) {
    // Profile and name go in first, so that the callbacks can already answer for this index while
    // the menus are being built.
    profiles[index] = profile;
    friendly[index] = name;
    menus->MenuActionAddSession(actionMenu, index);
    menus->MenuLoggingAddSession(showInfo, index);
    menus->MenuSourceAddSession(sourceMenu, index);
  }

  // Parent of the menus below and handed to the action list, so it is declared before them and
  // destroyed after the list. The menus are freed with it.
  QWidget owner;
  TActionList actions{&owner};
  QMenu* actionMenu = new QMenu("&Action", &owner);
  QMenu* sourceMenu = new QMenu("&Source", &owner);
  QMenu* showInfo = new QMenu("Show in Info Box", &owner);
  QMenu* logging = new QMenu("&Logging", &owner);
  // Owned by sourceMenu, which created it; set in SetUp().
  QAction* nSource = nullptr;
  std::map<int32_t, TMenuSourceProfile> profiles;
  std::map<int32_t, std::string> friendly;
  std::vector<std::string> clicks;
  // Declared last so that it is destroyed first, while the actions, the menus and the maps its
  // callbacks use still exist.
  std::unique_ptr<TSourceMenus> menus;
};

TEST_F(SourceMenusTest, OneCounterStandsPlainlyWithTheTemplates) {
  Add(0, Counter());
  EXPECT_EQ(EntryNames(actionMenu),
            (Names{"cmdActionSyncEnable_0", "cmdActionReCenter_0", "cmdActionClearTransmit_0",
                   "cmdActionGetVersion_0", "cmdActionViewStatistics_0"}));
  EXPECT_EQ(Titles(actionMenu),
            (Names{"Sync Enable", "Diff Reset", "Clear Buffer", "Version", "Show Statistics"}));
  // The same object as the template, not a copy: source 0 works with the templates themselves.
  // Only the entry name carries the "_0", the action's own name does not.
  EXPECT_EQ(actionMenu->actions()[0], actions.Find("ActionSyncEnable"));
  EXPECT_EQ(Tagged(actionMenu->actions()[0])->Tag, 3);

  EXPECT_EQ(EntryNames(sourceMenu), (Names{"cmdSourceMode_0",
                                           "cmdSourceRate_0",
                                           "cmdSourceScrambler_0",
                                           "cmdSourcePPI_0",
                                           "cmdSourceN1_0",
                                           "cmdSourceLocalServer_0",
                                           "cmdSourceN2_0",
                                           "cmdSourceChannel_0",
                                           "cmdSourceClockAlarm_0",
                                           "cmdSourceDigitalInputs_0",
                                           "cmdSourceNomFreq_0",
                                           "cmdSourceFHRData_0",
                                           "cmdSourceCalibrate_0",
                                           "cmdSourceAllan_0",
                                           "cmdSourceVirtualQMJChannels_0",
                                           "cmdSourceVirtualVKPChannels_0",
                                           "cmdSourceN3_0",
                                           "cmdSourceConfig_0",
                                           "cmdSourceN4_0",
                                           "cmdSourceChange_0",
                                           "cmdSourceReOpen_0",
                                           "N_Source",
                                           "cmdSourceNew"}));
  EXPECT_EQ(Titles(Sub(sourceMenu, "cmdSourceMode_0")),
            (Names{"Phase", "Phase Average", "Frequency", "Frequency Average", "Phase Difference",
                   "Phase Avg Difference"}));
  // One entry for each rate index from 0 to 13, so for a counter the position in this submenu
  // equals the rate index.
  EXPECT_EQ(Sub(sourceMenu, "cmdSourceRate_0")->actions().size(), 14);
  EXPECT_EQ(Titles(Sub(sourceMenu, "cmdSourceScrambler_0")),
            (Names{"in use", "Off", "Auto", "Trim", "-", "Show in Info Box"}));
  // "in use" serves as a heading and cannot be chosen.
  EXPECT_FALSE(Sub(sourceMenu, "cmdSourceScrambler_0")->actions()[0]->isEnabled());
  // The entry stands there but is disabled, because the default profile reports no PPI.
  EXPECT_FALSE(Entry(sourceMenu, "cmdSourcePPI_0")->isEnabled());
  EXPECT_EQ(
      Titles(Sub(sourceMenu, "cmdSourceAllan_0")),
      (Names{"Restart Calculation", "Clear Min-/Max Values", "Configuration...", "-", "Show in Info Box"}));

  ASSERT_EQ(showInfo->actions().size(), 1);
  EXPECT_EQ(PlainCaption(showInfo->actions()[0]), "Source A");
  EXPECT_TRUE(showInfo->actions()[0]->isChecked());
  // In the plain layout no per-source submenu exists, so there is nothing to list.
  EXPECT_TRUE(menus->SessionsItems().empty());
}

// Adding the second source also rearranges the first, whose plain entries move into a submenu of
// its own. Source A keeps the template actions, source B gets clones.
TEST_F(SourceMenusTest, SecondSourceSwitchesToSubmenusWithClonedActions) {
  Add(0, Counter(), "Rb");
  Add(1, Counter());
  // Action menu: one submenu per counter, A above B.
  EXPECT_EQ(Titles(actionMenu), (Names{"Source Rb", "Source B"}));
  EXPECT_EQ(EntryNames(actionMenu), (Names{"cmdAction_Source_0", "cmdAction_Source_1"}));
  QMenu* actionsB = actionMenu->actions()[1]->menu();
  ASSERT_NE(actionsB, nullptr);
  TTagAction* syncB = Tagged(actionsB->actions()[0]);
  ASSERT_NE(syncB, nullptr);
  EXPECT_EQ(syncB->objectName().toStdString(), "ActionSyncEnable_1");
  // A clone's tag is the template's tag plus 256 times the source index, so a handler can recover
  // both: 259 is action 3 of source 1.
  EXPECT_EQ(syncB->Tag, 256 + 3);
  EXPECT_EQ(Tagged(actionMenu->actions()[0]->menu()->actions()[0]), actions.Find("ActionSyncEnable"));

  // Source menu: A's submenu now offers "Remove Source" too.
  EXPECT_EQ(Titles(sourceMenu), (Names{"Source Rb", "Source B", "-", "New Source..."}));
  QMenu* sourceA = sourceMenu->actions()[0]->menu();
  QMenu* sourceB = sourceMenu->actions()[1]->menu();
  ASSERT_TRUE(sourceA && sourceB);
  EXPECT_EQ(EntryNames(sourceA).back(), "cmdSourceRemove_0");
  EXPECT_EQ(EntryNames(sourceB).back(), "cmdSourceRemove_1");
  // Position 9 is rate index 9 because a counter's list starts at index 0. The tag becomes 256 + 9
  // = 265, and the group 256 + 3 = 259 keeps B's rates apart from A's.
  TTagAction* rateB = Tagged(Sub(sourceB, "cmdSourceRate_1")->actions()[9]);
  EXPECT_EQ(rateB->objectName().toStdString(), "Rate1s_1");
  EXPECT_EQ(rateB->Tag, 256 + 9);
  EXPECT_EQ(rateB->GroupIndex, 256 + 3);
  EXPECT_EQ(Tagged(Entry(sourceB, "cmdSourceRemove_1"))->Tag, 256);
  // Two sources with a submenu each in the Action and the Source menu make four.
  EXPECT_EQ(menus->SessionsItems().size(), 4u);

  // Radio groups stay per source.
  Tagged(Sub(sourceA, "cmdSourceRate_0")->actions()[3])->trigger();
  rateB->trigger();
  // B's rate was triggered last. Had the clones kept the template's group number, that would have
  // unchecked A's rate here.
  EXPECT_TRUE(Sub(sourceA, "cmdSourceRate_0")->actions()[3]->isChecked());
  EXPECT_TRUE(rateB->isChecked());
}

TEST_F(SourceMenusTest, FiveSourcesOfDifferentKinds) {
  Make(true);
  TMenuSourceProfile vkp = Counter();
  vkp.VKPOnly = true;
  TMenuSourceProfile qmj = Counter();
  qmj.QMJOnly = true;
  qmj.PPIAvailable = true;
  Add(0, Counter());
  Add(1, vkp);
  Add(2, YDW(), "ydw");
  Add(3, Sensor(3, 9), "temp");
  Add(4, qmj);

  EXPECT_EQ(Titles(sourceMenu),
            (Names{"Source A", "Source B", "Source ydw", "Source temp", "Source E", "-", "New Source..."}));
  // Takes a position in the menu, which equals the source index here only because the sources were
  // added as 0 to 4 without a gap.
  auto source = [this](int i) { return sourceMenu->actions()[i]->menu(); };
  // A VKP-only counter: no mode, interval, scrambler, PPI, warnings,
  // digital inputs, nominal frequencies, FHR, Allan or virtual QMJ channels.
  EXPECT_EQ(EntryNames(source(1)),
            (Names{"cmdSourceLocalServer_1", "cmdSourceN2_1", "cmdSourceChannel_1", "cmdSourceCalibrate_1",
                   "cmdSourceVirtualVKPChannels_1", "cmdSourceN3_1", "cmdSourceConfig_1", "cmdSourceN4_1",
                   "cmdSourceChange_1", "cmdSourceReOpen_1", "cmdSourceRemove_1"}));
  EXPECT_EQ(EntryNames(source(2)),
            (Names{"cmdSourceMode_2", "cmdSourceRate_2", "cmdSourceN1_2", "cmdSourceLocalServer_2",
                   "cmdSourceN2_2", "cmdSourceChannel_2", "cmdSourceClockAlarm_2", "cmdSourceNomFreq_2",
                   "cmdSourceAllan_2", "cmdSourceVirtualYDWChannels_2", "cmdSourceN4_2", "cmdSourceChange_2",
                   "cmdSourceReOpen_2", "cmdSourceRemove_2"}));
  EXPECT_EQ(PlainCaption(Entry(source(2), "cmdSourceVirtualYDWChannels_2")), "Virtual YDW Channels...");
  // Expert mode shows the raw modes.
  EXPECT_EQ(Sub(source(2), "cmdSourceMode_2")->actions().size(), 8);
  EXPECT_EQ(EntryNames(source(3)),
            (Names{"cmdSourceRate_3", "cmdSourceN1_3", "cmdSourceChannel_3", "cmdSourceSensorAlarm_3",
                   "cmdSourceN4_3", "cmdSourceChange_3", "cmdSourceReOpen_3", "cmdSourceRemove_3"}));
  EXPECT_EQ(Titles(Sub(source(3), "cmdSourceRate_3")),
            (Names{"10ms", "20ms", "50ms", "100ms", "200ms", "500ms", "1s"}));
  // QMJ-only: no calibration, no virtual VKP channels; PPI enabled.
  EXPECT_EQ(Entry(source(4), "cmdSourceCalibrate_4"), nullptr);
  EXPECT_EQ(Entry(source(4), "cmdSourceVirtualVKPChannels_4"), nullptr);
  EXPECT_TRUE(Entry(source(4), "cmdSourcePPI_4")->isEnabled());
  EXPECT_FALSE(Entry(source(0), "cmdSourcePPI_0")->isEnabled());
  TTagAction* phaseE = Tagged(Sub(source(4), "cmdSourceMode_4")->actions()[0]);
  EXPECT_EQ(phaseE->objectName().toStdString(), "ModePhase_4");
  // Source 4 starts at 4 * 256 = 1024, and the first mode has template tag 0.
  EXPECT_EQ(phaseE->Tag, 1024);
  EXPECT_EQ(phaseE->GroupIndex, 1024 + 2);
  TTagAction* rawAvgE = Tagged(Sub(source(4), "cmdSourceMode_4")->actions()[7]);
  EXPECT_EQ(rawAvgE->Tag, 1024 + 7);
  // In the modes' radio group: checking it unchecks the mode before.
  EXPECT_EQ(rawAvgE->GroupIndex, 1024 + 2);
  phaseE->setChecked(true);
  rawAvgE->setChecked(true);
  EXPECT_FALSE(phaseE->isChecked());
  // Tags do not follow the position: "Trim" is the fourth entry of its submenu but has template
  // tag 15.
  EXPECT_EQ(Tagged(Sub(source(4), "cmdSourceScrambler_4")->actions()[3])->Tag, 1024 + 15);

  // Action menu: the three counters only; the VKP-only one without sync
  // and diff reset; expert mode adds the heartbeats.
  EXPECT_EQ(Titles(actionMenu), (Names{"Source A", "Source B", "Source E"}));
  EXPECT_EQ(Titles(actionMenu->actions()[1]->menu()),
            (Names{"Clear Buffer", "Version", "Show Statistics", "Show Heartbeats"}));
  // The five entries of a full counter plus the heartbeats.
  EXPECT_EQ(actionMenu->actions()[2]->menu()->actions().size(), 6);

  // Show in Info Box: every source, in index order.
  EXPECT_EQ(Titles(showInfo), (Names{"Source A", "Source B", "Source C: ydw", "Source D: temp", "Source E"}));
}

TEST_F(SourceMenusTest, RemovingASourceFreesItsSubmenusAndClones) {
  Add(0, Counter());
  Add(1, Counter());
  ASSERT_NE(actions.Find("SourceRemove_1"), nullptr);
  const int32_t before = actions.Count();
  // The "Show in Info Box" entry has its own removal call, just as it has its own call when a
  // source is added.
  menus->MenuLoggingRemoveSession(showInfo, 1);
  EXPECT_TRUE(menus->MenuRemoveSession(1));
  // Objects released with deleteLater() go only when their deferred-delete events are delivered.
  // No event loop runs in this test, so they are delivered by hand before the lookups below.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(actions.Find("SourceRemove_1"), nullptr);
  EXPECT_EQ(actions.Find("ActionSyncEnable_1"), nullptr);
  EXPECT_EQ(actions.Find("InfoShowLogging_1"), nullptr);
  EXPECT_LT(actions.Count(), before);
  // The one source left keeps its submenu; the layout does not fall back to plain entries while a
  // source remains.
  EXPECT_EQ(Titles(sourceMenu), (Names{"Source A", "-", "New Source..."}));
  EXPECT_EQ(Titles(actionMenu), (Names{"Source A"}));
  EXPECT_EQ(Titles(showInfo), (Names{"Source A"}));
  // Removing an index that is already gone reports false and is otherwise harmless to repeat.
  EXPECT_FALSE(menus->MenuRemoveSession(1));
  // The templates of source 0 are never freed.
  EXPECT_TRUE(menus->MenuRemoveSession(0));
  EXPECT_NE(actions.Find("SourceRemove"), nullptr);
  // With every source gone, the next one stands plainly again, with clones.
  Add(2, Counter());
  EXPECT_EQ(EntryNames(sourceMenu).front(), "cmdSourceMode_2");
  EXPECT_EQ(EntryNames(actionMenu).front(), "cmdActionSyncEnable_2");
  // Plain layout and templates are separate matters: index 2 stands plainly as the only source but
  // still gets clones, since only index 0 uses the templates.
  EXPECT_NE(actions.Find("ModePhase_2"), nullptr);
}

// CloneAction returns an existing clone instead of making a second one of the same name, gives the
// template itself for index 0, and null for a name without a template.
TEST_F(SourceMenusTest, RebuildingReusesTheClones) {
  Add(0, Counter());
  Add(1, Counter());
  TTagAction* clone = actions.Find("SourceChannel_1");
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(actions.CloneAction("SourceChannel", 1), clone);
  EXPECT_EQ(actions.CloneAction("SourceChannel", 0), actions.Find("SourceChannel"));
  EXPECT_EQ(actions.CloneAction("NoSuchAction", 3), nullptr);
}

TEST_F(SourceMenusTest, DeviceReportsAdaptTheEntries) {
  Add(0, Counter());
  // A VKP-only counter (plain layout).
  profiles[0].VKPOnly = true;
  menus->MenuActionUpdateSession(actionMenu, 0);
  menus->MenuSourceUpdateVKPSession(sourceMenu, 0);
  EXPECT_EQ(Titles(actionMenu), (Names{"Clear Buffer", "Version", "Show Statistics"}));
  Names expected;
  // The expected list comes from the entry rules applied to the changed profile, so the updated
  // menu must match what those rules give. The two fixed entries belong to no source and are
  // appended by hand.
  for (const TMenuEntryDef& e : SourceMenuEntries(profiles[0], 0, false, true)) expected.push_back(e.Name);
  expected.push_back("N_Source");
  expected.push_back("cmdSourceNew");
  EXPECT_EQ(EntryNames(sourceMenu), expected);

  // Submenu layout: QMJ-only, older network module, PPI.
  Add(1, Counter());
  // Fetched once and used to the end: the updates below are expected to edit this submenu in
  // place, not to replace it.
  QMenu* sourceB = sourceMenu->actions()[1]->menu();
  profiles[1].QMJOnly = true;
  menus->MenuSourceUpdateQMJSession(sourceMenu, 1);
  EXPECT_EQ(Entry(sourceB, "cmdSourceCalibrate_1"), nullptr);
  EXPECT_EQ(Entry(sourceB, "cmdSourceVirtualVKPChannels_1"), nullptr);
  profiles[1].PPIAvailable = true;
  menus->MenuSourceUpdatePPI(sourceMenu, 1);
  EXPECT_TRUE(Entry(sourceB, "cmdSourcePPI_1")->isEnabled());
  // The PPI entry depends on this flag in the CF update: while it is set the entry stays, and once
  // it is cleared the entry goes, although PPIAvailable is still true.
  profiles[1].QMJ2 = true;
  menus->MenuSourceUpdateCFSession(sourceMenu, 1);
  EXPECT_NE(Entry(sourceB, "cmdSourcePPI_1"), nullptr);
  profiles[1].QMJ2 = false;
  menus->MenuSourceUpdateCFSession(sourceMenu, 1);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Entry(sourceB, "cmdSourcePPI_1"), nullptr);
  // Source A's submenu was not touched.
  EXPECT_NE(Entry(sourceMenu->actions()[0]->menu(), "cmdSourceCalibrate_0"), nullptr);
}

TEST_F(SourceMenusTest, SourceCaptionFollowsTheSession) {
  Add(0, Counter());
  Add(1, Sensor());
  // Changes the name behind the menu's back; the title follows only when the update call asks the
  // caption callback again.
  friendly[1] = "lab";
  menus->MenuUpdateSessionCaption(1);
  EXPECT_EQ(Titles(sourceMenu)[1], "Source lab");
}

TEST_F(SourceMenusTest, DevicesMenuGrowsAndNeverShrinks) {
  QMenu devices("&Devices");
  std::vector<TTavro_DeviceInfo> list(2);
  TTavro_DeviceInfoList infos;
  // Serial numbers are shown as eight hexadecimal digits with leading zeros, so 0x42 reads
  // 00000042.
  for (int32_t serial : {0x1234ABCD, 0x42, 0x77}) {
    TTavro_DeviceInfo info;
    info.SetSerialNumber(serial);
    infos.AddInfo(info);
  }
  std::vector<TTavro_DeviceInfo> snapshot = infos.Snapshot();
  // Passes only the first two devices, so that the next call has to add the third beside existing
  // entries.
  menus->MenuDevicesUpdate(&devices, {snapshot.begin(), snapshot.begin() + 2});
  EXPECT_EQ(Titles(&devices), (Names{"Tavro device 1234ABCD", "Tavro device 00000042"}));
  EXPECT_EQ(EntryNames(&devices), (Names{"cmdDevicesInfo_0", "cmdDevicesInfo_1"}));
  EXPECT_EQ(Tagged(devices.actions()[1])->Tag, 1);
  menus->MenuDevicesUpdate(&devices, snapshot);
  EXPECT_EQ(devices.actions().size(), 3);
  EXPECT_EQ(Tagged(devices.actions()[2])->Tag, 2);
  // An empty list leaves the three entries in the menu. The check counts entries and does not look
  // at their state.
  menus->MenuDevicesUpdate(&devices, {});
  EXPECT_EQ(devices.actions().size(), 3);
}

TEST_F(SourceMenusTest, LogDefinitionEntries) {
  // Slots count from 0 and captions from 1, so slot 2 is shown as "&3" while the handlers still
  // receive 2. The flag selects the first entry's text: "Close Log File" when true, "Open Log
  // File" when false.
  QMenu* entry = menus->MenuLoggingAddDefinition(logging, 2, true, "Logs/x.txt");
  EXPECT_EQ(entry->title().toStdString(), "&3 Log Logs/x.txt");
  EXPECT_EQ(Titles(entry),
            (Names{"Close Log File", "Change Log Configuration...", "Remove Log Configuration"}));
  for (QAction* sub : entry->actions()) sub->trigger();
  EXPECT_EQ(clicks, (Names{"open2", "change2", "remove2"}));
  EXPECT_EQ(PlainCaption(menus->MenuLoggingAddDefinition(logging, 0, false, "y.txt")->actions()[0]),
            "Open Log File");
}

// A file below the program folder is shown relative to it, with or without a closing slash on the
// folder; others are cut to the bare file name. "/opt/zrvx" shares the leading text of "/opt/zrv"
// but is a different folder, so it counts as outside.
TEST(MenuRules, LogDefinitionFileText) {
  EXPECT_EQ(LogDefinitionFileText("/opt/zrv/Logs/a.txt", "/opt/zrv/"), "Logs/a.txt");
  EXPECT_EQ(LogDefinitionFileText("/opt/zrv/Logs/a.txt", "/opt/zrv"), "Logs/a.txt");
  EXPECT_EQ(LogDefinitionFileText("/data/a.txt", "/opt/zrv/"), "a.txt");
  EXPECT_EQ(LogDefinitionFileText("/opt/zrvx/a.txt", "/opt/zrv/"), "a.txt");
  EXPECT_EQ(LogDefinitionCaption(0, "a.txt"), "&1 Log a.txt");
}

// Index 0 leaves names unchanged. For index 2 the offset is 512, so tag 15 becomes 527 and group 4
// becomes 516, but group 0 stays 0, so an action without a group does not gain one by cloning. A
// rate index past 13 gives an empty name.
TEST(MenuRules, ClonedNamesTagsAndGroups) {
  EXPECT_EQ(ClonedActionName("ModePhase", 0), "ModePhase");
  EXPECT_EQ(ClonedActionName("ModePhase", 3), "ModePhase_3");
  EXPECT_EQ(ClonedActionTag(15, 2), 527);
  EXPECT_EQ(ClonedActionGroup(4, 2), 516);
  EXPECT_EQ(ClonedActionGroup(0, 2), 0);
  EXPECT_EQ(RateActionName(0), "Rate1ms");
  EXPECT_EQ(RateActionName(13), "Rate20s");
  EXPECT_EQ(RateActionName(14), "");
  EXPECT_TRUE(IsSourceCaption("&Source B"));
  EXPECT_FALSE(IsSourceCaption("&Mode"));
}

}  // namespace
}  // namespace zrv
