// The main window's menu in this process on Qt's offscreen platform: the
// fixed tree, expert entries, a source's entries added and removed through
// the main window, the shared click handler and the log-definition entries
// over the real multi-sampler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/App_LogDefinition.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/SessionTestSupport.h"

namespace zrv {
namespace {

using testing::TMainFormFixture;
using testing::TTestSession;
using Names = std::vector<std::string>;

// Builds the main window through the fixture and compares its menus, read as captions, with exact
// lists. Titles takes one menu level in order, hidden entries included, with a separator as "-"
// and a submenu as its own title only. Sources enter through AddSession and leave through Remove,
// which both update the session list and the window's menus. Clicks go either through an action's
// trigger or through MenuClick, while message boxes, dialogs and started programs are replaced so
// that no test waits for an operator.
Names Titles(const QMenu* menu) {
  Names titles;
  for (const QAction* entry : menu->actions()) titles.push_back(PlainCaption(entry));
  return titles;
}

class MainMenusTest : public TMainFormFixture<> {
 protected:
  // SetUp installs only the globals and leaves form null, so a test calls this before it touches
  // form. The arguments are those of a program start.
  void Create(std::vector<std::string> arguments = {}) { CreateForm(std::move(arguments)); }
};

TEST_F(MainMenusTest, FixedTree) {
  Create();
  Names bar;
  for (const QAction* entry : form->menuBar()->actions()) {
    // Only visible menus are collected here, unlike in Titles, so a hidden top-level menu does not
    // show up in the comparison.
    if (entry->isVisible()) bar.push_back(PlainCaption(entry));
  }
  EXPECT_EQ(bar, (Names{"Source", "Window", "Action", "Logging", "Devices", "Options", "Help"}));
  const TMainForm::TMainMenus& m = form->Menus();
  // Without a source the separator stands first; the entries of sources are put in front of it, as
  // SourcesComeAndGo shows.
  EXPECT_EQ(Titles(m.Source1), (Names{"-", "New Source..."}));
  EXPECT_EQ(Titles(m.Window1),
            (Names{"New Graphic Window...", "New Text Window...", "New Digital Inputs Window...",
                   "Change Window Settings...", "-", "Center Values...", "-", "Messages", "Clear Messages",
                   "Save Messages", "-"}));
  EXPECT_TRUE(m.Action1->actions().isEmpty());
  EXPECT_EQ(Titles(m.Logging1), (Names{"New Log Configuration...", "Show in Info Box", "Root Folder...",
                                       "Time settings...", "Debug Files...", "-"}));
  EXPECT_EQ(Titles(m.Help1), (Names{"User Manual", "-", "Info...", "Memory Map"}));
  // FindMenuEntry also returns hidden entries, so an entry that a plain start must not show is
  // checked by its visibility, not by a null result.
  EXPECT_FALSE(form->FindMenuEntry("cmdMemoryInfo")->isVisible());
  EXPECT_FALSE(form->FindMenuEntry("cmdLoadSettingsProfi")->isVisible());
  EXPECT_FALSE(m.Intern1->menuAction()->isVisible());
  EXPECT_EQ(PlainCaption(form->FindMenuEntry("cmdTempFahrenheit")), "°F");
  // The entries with actions show the template actions.
  EXPECT_EQ(form->FindMenuEntry("cmdSourceNew"), form->Actions()->Find("SourceNew"));
}

// A separator is drawn alone: with a caption, the style draws it beside the
// line as a stray glyph. "-" still names it in the lists above.
TEST_F(MainMenusTest, SeparatorsHaveNoCaption) {
  Create();
  // A source brings its own entries into the menus, so the walk covers those as well as the fixed
  // ones.
  AddSession(0, stCounter);
  int separators = 0;
  // The lambda calls itself for submenus, which needs a named std::function captured by reference.
  std::function<void(const QMenu*)> walk = [&](const QMenu* menu) {
    for (const QAction* entry : menu->actions()) {
      if (entry->menu()) walk(entry->menu());
      if (!entry->isSeparator()) continue;
      ++separators;
      EXPECT_TRUE(entry->text().isEmpty()) << EntryName(entry);
      EXPECT_EQ(PlainCaption(entry), "-");
    }
  };
  for (const QAction* entry : form->menuBar()->actions())
    if (entry->menu()) walk(entry->menu());
  // Without a lower bound the test would pass if the walk met no separator at all. FixedTree lists
  // six without a source: one in Source, three in Window, one in Logging and one in Help.
  EXPECT_GE(separators, 8);
}

// Source A's PPI switch shares its group number with the decimal separator
// of the windows; the two must not switch each other off.
TEST_F(MainMenusTest, OptionRadioGroupsAreApartFromTheSources) {
  Create();
  TActionList& actions = *form->Actions();
  // Both actions are switched on before either is checked, since it is the second trigger that
  // could clear the first.
  actions.Find("OptionDecSepWinPoint")->trigger();
  actions.Find("PPIactive")->trigger();
  EXPECT_TRUE(actions.Find("OptionDecSepWinPoint")->isChecked());
  EXPECT_TRUE(actions.Find("PPIactive")->isChecked());
  // Inside their own group the two separators still exclude each other: Comma clears Point and
  // leaves the PPI switch alone.
  actions.Find("OptionDecSepWinComma")->trigger();
  EXPECT_FALSE(actions.Find("OptionDecSepWinPoint")->isChecked());
  EXPECT_TRUE(actions.Find("PPIactive")->isChecked());
  // The lone PPI switch goes off again.
  actions.Find("PPIactive")->trigger();
  EXPECT_FALSE(actions.Find("PPIactive")->isChecked());
  // The same check with another pair, a temperature unit and a source mode. Only the earlier one
  // is checked, because only it could have been cleared.
  actions.Find("OptionTempUnitFahrenheit")->trigger();
  actions.Find("ModePhaseDiff")->trigger();
  EXPECT_TRUE(actions.Find("OptionTempUnitFahrenheit")->isChecked());
}

TEST_F(MainMenusTest, ExpertModeShowsItsEntries) {
  // This argument turns on expert mode. FixedTree starts without it and finds cmdLoadSettingsProfi
  // and the Intern1 menu hidden.
  Create({"Rk5t=Hw!mo"});
  EXPECT_TRUE(form->FindMenuEntry("cmdLoadSettingsProfi")->isVisible());
  EXPECT_TRUE(form->FindMenuEntry("cmdSaveSettingsProfi")->isVisible());
  EXPECT_TRUE(form->Menus().Intern1->menuAction()->isVisible());
}

TEST_F(MainMenusTest, SourcesComeAndGo) {
  Create();
  const TMainForm::TMainMenus& m = form->Menus();
  // Index 0 is shown as letter A and index 1 as B. The second source gets no name, so its letter
  // is its whole title.
  AddSession(0, stTCW122B, "temp");
  AddSession(1, stCounter);
  // A sensor has no Action entries; B's stand plainly there.
  EXPECT_EQ(Titles(m.Action1),
            (Names{"Sync Enable", "Diff Reset", "Clear Buffer", "Version", "Show Statistics"}));
  // In the Source menu a name replaces the letter, "Source temp"; the info box menu shows both,
  // "Source A: temp".
  EXPECT_EQ(Titles(m.Source1), (Names{"Source temp", "Source B", "-", "New Source..."}));
  EXPECT_EQ(Titles(m.cmdLogShowInfo), (Names{"Source A: temp", "Source B"}));
  // Removing A leaves B's plain Action entries.
  Remove(0);
  EXPECT_EQ(Titles(m.Action1).size(), 5u);
  EXPECT_EQ(Titles(m.Source1), (Names{"Source B", "-", "New Source..."}));
  EXPECT_EQ(Titles(m.cmdLogShowInfo), (Names{"Source B"}));
  // Removing B empties the Action menu.
  Remove(1);
  EXPECT_TRUE(m.Action1->actions().isEmpty());
  EXPECT_EQ(Titles(m.Source1), (Names{"-", "New Source..."}));
  EXPECT_TRUE(m.cmdLogShowInfo->actions().isEmpty());
  // The actions of the source at index 1 carry the suffix "_1". They must leave the action list
  // with the source, not just the menus.
  EXPECT_EQ(form->Actions()->Find("SourceRemove_1"), nullptr);
}

TEST_F(MainMenusTest, TheOnlySourceRemovedFromThePlainLayout) {
  Create();
  const TMainForm::TMainMenus& m = form->Menus();
  AddSession(0, stCounter);
  // A lone source has its entries directly in the Source menu, so "Mode" comes first instead of a
  // "Source A" submenu. Remove must take out these loose entries one and all.
  EXPECT_EQ(PlainCaption(m.Source1->actions().first()), "Mode");
  Remove(0);
  EXPECT_TRUE(m.Action1->actions().isEmpty());
  EXPECT_EQ(Titles(m.Source1), (Names{"-", "New Source..."}));
}

TEST_F(MainMenusTest, LocalServerActionFollowsTheSession) {
  Create();
  auto session = AddSession(0, stCounter);
  TTagAction* action = form->Actions()->Find("LocalServer");
  ASSERT_NE(action, nullptr);
  session->SetChecked(true);
  // Events are run before each check, so that a change of the session delivered through the event
  // queue has reached the action.
  QApplication::processEvents();
  EXPECT_TRUE(action->isChecked());
  session->SetChecked(false);
  QApplication::processEvents();
  EXPECT_FALSE(action->isChecked());
  // TearDown does not itself empty the session list, so the source is dropped here while the
  // window still exists.
  SessionList()->Clear();
}

TEST_F(MainMenusTest, HandlersOfTemplatesServeTheirClones) {
  Create();
  std::vector<int32_t> tags;
  // The handler is set on the template before any source exists, so the action of the second
  // source has to take it over when it is made.
  form->Actions()->SetHandler("SourceChannel", [&tags](TTagAction& action) { tags.push_back(action.Tag); });
  AddSession(0, stCounter);
  AddSession(1, stLabJack);
  form->Actions()->Find("SourceChannel")->trigger();
  form->Actions()->Find("SourceChannel_1")->trigger();
  // One handler tells the sources apart by the tag: 0 for index 0 and 256 for index 1.
  EXPECT_EQ(tags, (std::vector<int32_t>{0, 256}));
  SessionList()->Clear();
}

TEST_F(MainMenusTest, UserManualIsOpenedWithXdgOpen) {
  Create();
  std::vector<std::string> started;
  bool startResult = true;
  // Records the command instead of starting a process. startResult is captured by reference, so
  // the test can turn later starts into failures.
  form->SetStartDetached([&](const std::string& program, const std::vector<std::string>& args) {
    started.push_back(program + " " + args.at(0));
    return startResult;
  });
  const std::string file = GetExeDirectory() + "ZRV Manual.pdf";
  // The file lies beside the executable, not in the temporary folder, so one left by an earlier
  // run is removed to reach the "not found" case.
  std::filesystem::remove(file);
  form->MenuClick(form->FindMenuEntry("cmdUserManualEn"));
  EXPECT_TRUE(started.empty());
  ASSERT_FALSE(boxes.ShownBoxes().empty());
  EXPECT_EQ(boxes.ShownBoxes().back().Text, "File " + file + " not found");

  // Deletes the file when the test's scope ends, whichever way it is left; removing a file that is
  // already gone is no error.
  struct Remover {
    std::string path;
    ~Remover() { std::filesystem::remove(path); }
  } remover{file};
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the click looks for it.
  std::ofstream(file) << "pdf";
  form->MenuClick(form->FindMenuEntry("cmdUserManualEn"));
  EXPECT_EQ(started, (Names{"xdg-open " + file}));
  startResult = false;
  form->MenuClick(form->FindMenuEntry("cmdUserManualEn"));
  EXPECT_EQ(boxes.ShownBoxes().back().Text, "xdg-open " + file + " failed");
}

TEST_F(MainMenusTest, EntriesOfOtherUnitsRunTheirHandlers) {
  Create();
  int runs = 0;
  // MenuClick and the entry's own trigger must both reach this handler, once each, which makes two
  // runs.
  form->SetMenuHandler("cmdConfigEmailServer", [&runs] { ++runs; });
  form->MenuClick(form->FindMenuEntry("cmdConfigEmailServer"));
  form->FindMenuEntry("cmdConfigEmailServer")->trigger();
  EXPECT_EQ(runs, 2);
  // A cancelled dialog and no source: nothing happens.
  form->SetOptionDialogRunner([](QDialog&) { return false; });
  form->MenuClick(form->FindMenuEntry("cmdLogTimeSettings"));
  form->MenuClick(form->FindMenuEntry("cmdIntern"));
  // These last calls have no expectation of their own; they pass by returning, also for a null
  // entry.
  form->MenuClick(nullptr);
}

TEST_F(MainMenusTest, LogDefinitionEntriesFollowTheMultiSampler) {
  Create();
  TZRV_MultiSampler& sampler = *form->MultiSampler();
  // The sampler takes ownership of the definition and returns its slot, which the menu calls below
  // use.
  auto define = [&](const std::string& file) {
    auto definition = std::make_unique<TLogDefinition>();
    definition->FileName = file;
    return sampler.BaseAddDefinition(std::move(definition));
  };
  const int32_t first = define(GetExeDirectory() + "Logs/a.txt");
  const int32_t second = define(dir.File("b.txt"));
  form->MenuLoggingAddDefinition(first);
  form->MenuLoggingAddDefinition(second);
  form->MenuLoggingAddDefinition(7);  // no such slot: no entry
  const TMainForm::TMainMenus& m = form->Menus();
  Names titles = Titles(m.Logging1);
  // Six fixed entries, as in FixedTree, plus two definitions; the new ones follow at positions 6
  // and 7. The assertion stops the test before it indexes a shorter list.
  ASSERT_EQ(titles.size(), 8u);
  // A file below the executable's folder is shown relative to it; the one in the temporary folder
  // shows only its file name.
  EXPECT_EQ(titles[6], "1 Log Logs/a.txt");
  EXPECT_EQ(titles[7], "2 Log b.txt");

  // Removing the first leaves the second with its number.
  QMenu* firstEntry = m.Logging1->actions()[6]->menu();
  // The third entry of a definition's submenu removes it. It is found by position, so a change in
  // that submenu's order has to be followed here.
  firstEntry->actions()[2]->trigger();
  // Carries out pending deleteLater calls now instead of on a later turn of the event loop, so
  // that the titles read next are final.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  titles = Titles(m.Logging1);
  ASSERT_EQ(titles.size(), 7u);
  EXPECT_EQ(titles[6], "2 Log b.txt");
  // Removal through the menu also empties the slot in the sampler, not only the menu.
  EXPECT_EQ(sampler.GetLogDefinition(first), nullptr);

  // A definition gone behind the menu's back leaves it on the next check.
  sampler.BaseRemoveDefinition(second);
  form->MenuLogCheckRemovedDefinitions();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Titles(m.Logging1).size(), 6u);
  // With no definition left one folder remains, in line with BuildDriveList, which returns the
  // debug folder alone when no log folders are given.
  EXPECT_EQ(form->DriveList().size(), 1u);
}

}  // namespace
}  // namespace zrv
