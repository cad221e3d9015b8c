// The start routine's placing and checking steps in this process, on Qt's
// offscreen platform, with the real source API and simulator: the default
// windows of a first start below the main window, the message window at its
// right edge, expert mode reaching the text view selection, and a log
// definition whose folder cannot be made moved into the log root folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/LogFileDefinition.h"
#include "dialogs/TextViewSelection.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
#include "foundation/EMailServerLogin.h"
#include "foundation/LogFolderCap.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/App_LogDefinition.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "views/ChildWin.h"
#include "views/GraphicWin.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/WindowKeeper.h"

namespace zrv {
namespace {

using testing::TempFolder;

class StartStepsTest : public testing::TProgramRunFixture {
 protected:
  void SetUp() override {
    TProgramRunFixture::SetUp();
    // A screen on which the default layout fits as laid out.
    OverrideWorkArea(QRect(0, 0, 1920, 1080));
    // The connection dialog of a first start answers with the simulator of
    // sessionType.
    SetModalDialogRunner([this](QDialog& shown) {
      auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
      if (dialog == nullptr) return false;
      dialog->SetSessionType(sessionType);
      dialog->ConnectionButton(8)->click();
      dialog->DemoButton()->click();
      return dialog->OkClick();
    });
  }
  void TearDown() override {
    TProgramRunFixture::TearDown();
    OverrideWorkArea(std::nullopt);
  }
  // The view windows but the message window (entry 0).
  std::vector<TMDIChild*> Views() const {
    std::vector<TMDIChild*> views;
    for (const TChildEntry& e : form->ChildArray())
      if (e.Window != nullptr && e.Id != vkMessage) views.push_back(e.Window);
    return views;
  }

  // The Logging menu's entries of log definitions (after its separator).
  std::vector<QMenu*> LogEntries() const {
    std::vector<QMenu*> entries;
    const TMainForm::TMainMenus& m = form->Menus();
    const QList<QAction*> actions = m.Logging1->actions();
    for (qsizetype i = actions.indexOf(m.cmdLineLogFile) + 1; i < actions.size(); ++i)
      if (actions[i]->menu()) entries.push_back(actions[i]->menu());
    return entries;
  }
  bool Enabled(int32_t slot) {
    TZRV_MultiSampler& sampler = *form->MultiSampler();
    auto lock = sampler.Lock();
    const TLogDefinition* definition = sampler.GetLogDefinition(slot);
    return definition && definition->Enabled;
  }
  // The definition's entry opens and closes its log and reaches the dialog
  // with the definition.
  void ExpectEntryWorks(QMenu* entry, const std::string& fileName) {
    ASSERT_EQ(entry->actions().size(), 3);
    EXPECT_TRUE(entry->title().endsWith(QString::fromStdString(fileName))) << entry->title().toStdString();
    QAction* openClose = entry->actions()[0];
    EXPECT_EQ(openClose->text(), "Open Log File");
    openClose->trigger();
    EXPECT_TRUE(Enabled(0));
    EXPECT_TRUE(form->LoggingActive());
    EXPECT_EQ(openClose->text(), "Close Log File");
    openClose->trigger();
    EXPECT_FALSE(Enabled(0));
    EXPECT_EQ(openClose->text(), "Open Log File");
    std::string shown;
    form->SetLogDefinitionRunner([&shown](TFormLogFileDefinition& dialog) {
      shown = dialog.LogFileName();
      return false;
    });
    entry->actions()[1]->trigger();
    form->SetLogDefinitionRunner(nullptr);
    EXPECT_TRUE(shown.ends_with(fileName)) << shown;
  }

  int32_t sessionType = 0;  // 0 counter, 1 sensor
};

TEST_F(StartStepsTest, FirstStartLaysTheCounterWindowsOutBelowTheMainWindow) {
  Start();
  ASSERT_TRUE(form->Started());
  const std::vector<TMDIChild*> views = Views();
  ASSERT_EQ(views.size(), 4u);
  auto* qmj = dynamic_cast<TGraphicChild*>(views[0]);
  auto* vkp = dynamic_cast<TGraphicChild*>(views[1]);
  ASSERT_TRUE(qmj && vkp);
  EXPECT_EQ(qmj->GraphicMode(), gmFreqAbs);
  EXPECT_EQ(vkp->GraphicMode(), gmVKPdiff);
  EXPECT_EQ(form->ChildArray()[3].Id, vkText);
  EXPECT_EQ(form->ChildArray()[4].Id, vkVkp);
  const TMDIChild* text = views[2];
  const TMDIChild* vkpText = views[3];
  // The QMJ graphic below the main window, the VKP graphic below it, the
  // grids in a column to their right; frames side by side.
  const QRect main = FrameRectOf(*form);
  EXPECT_EQ(FrameRectOf(*qmj).x(), std::max(main.x(), WorkAreaOf(*qmj).left()));
  EXPECT_GE(FrameRectOf(*qmj).y(), main.bottom() + 1);
  EXPECT_EQ(FrameRectOf(*vkp).x(), FrameRectOf(*qmj).x());
  EXPECT_GE(FrameRectOf(*vkp).y(), FrameRectOf(*qmj).bottom() + 1);
  EXPECT_EQ(FrameRectOf(*text).x(), FrameRectOf(*qmj).right() + 1);
  EXPECT_EQ(FrameRectOf(*text).y(), FrameRectOf(*qmj).y());
  EXPECT_EQ(FrameRectOf(*vkpText).x(), FrameRectOf(*text).x());
  EXPECT_GE(FrameRectOf(*vkpText).y(), FrameRectOf(*text).bottom() + 1);

  // The message window of no stored bounds ends where the info windows
  // begin (at the main window's right edge), unless that would put its left
  // edge off the screen.
  TMessageChild* message = form->MessageWindow(false);
  ASSERT_NE(message, nullptr);
  ASSERT_NE(form->GetInfoChild(0), nullptr);
  const QRect messageFrame = FrameRectOf(*message);
  const int32_t infoLeft = FrameRectOf(*form->GetInfoChild(0)).left();
  const int32_t screenLeft = WorkAreaOf(*message).left();
  EXPECT_EQ(messageFrame.left(), std::max(screenLeft, infoLeft - messageFrame.width()));
  EXPECT_GE(messageFrame.left(), screenLeft);
  // It gives up width to the views rather than cover the value grids.
  for (const TMDIChild* view : views)
    EXPECT_FALSE(FrameRectOf(*view).intersects(messageFrame)) << view->Caption();
}

// A demo sensor: its graphic and grid side by side below the main window.
TEST_F(StartStepsTest, FirstStartOfASensorPutsGraphicAndGridSideBySide) {
  sessionType = 1;
  Start();
  ASSERT_TRUE(form->Started());
  const std::vector<TMDIChild*> views = Views();
  ASSERT_EQ(views.size(), 2u);
  auto* graphic = dynamic_cast<TGraphicChild*>(views[0]);
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(graphic->GraphicMode(), gmSensor);
  EXPECT_EQ(form->ChildArray()[2].Id, vkTextSensor);
  EXPECT_EQ(FrameRectOf(*views[1]).x(), FrameRectOf(*graphic).right() + 1);
  EXPECT_EQ(FrameRectOf(*views[1]).y(), FrameRectOf(*graphic).y());
  EXPECT_FALSE(form->CheckTimer().isActive()) << "the demo sensor needs no counter";
}

// A stored sensor that needs a counter (its LabJack cannot be opened here)
// and no counter: the start routine arms the check for one.
TEST_F(StartStepsTest, SensorWithoutCounterArmsTheCheckAtStart) {
  std::ofstream(dir.File("ZRV_App.ini")) << "SessionCount=1\nSession_0_SessionType=2\nSession_0_OpenString="
                                            "LabJack-T4: 470012345\nChildCount=0\n";
  Start();
  ASSERT_TRUE(form->Started());
  ASSERT_NE(GetSessionItem(0), nullptr);
  EXPECT_TRUE(form->CheckTimer().isActive());
}

TEST_F(StartStepsTest, ExpertModeReachesTheTextViewSelection) {
  Start({TMainForm::kProfiAccessCode});
  ASSERT_TRUE(form->Started());
  EXPECT_EQ(Views().size(), 5u);  // with the debug window
  TFormTextViewSelection* text = AppForms().FormTextViewSelection;
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->rbQMJRaw->isHidden());  // the raw-data choice
  End();
  Start();
  EXPECT_TRUE(AppForms().FormTextViewSelection->rbQMJRaw->isHidden());
}

TEST_F(StartStepsTest, LogFileInAFolderThatCannotBeMadeMovesToTheLogRoot) {
  Start();
  ASSERT_TRUE(form->Started());
  // A folder below a plain file can never be made.
  std::ofstream(dir.File("blocker")) << "x";
  const std::string unusable = dir.File("blocker") + "/logs/A_1.txt";
  TLogEnabledMatrix enabled{};
  auto definition = TLogDefinition::CreateWithSimple(
      std::make_unique<TSimpleLogDefinition>(0, 1u, false, static_cast<TLogStringClass>(0), enabled));
  definition->SetFileName(unusable);
  definition->Enabled = false;
  form->MultiSampler()->BaseAddDefinition(std::move(definition));
  End();

  Start();
  ASSERT_TRUE(form->Started());
  TZRV_MultiSampler& sampler = *form->MultiSampler();
  auto lock = sampler.Lock();
  ASSERT_EQ(sampler.GetDefinitionCount(), 1);
  EXPECT_EQ(std::filesystem::path(sampler.GetLogDefinition(0)->FileName),
            std::filesystem::path(dir.File("Logs")) / "A_1.txt");
}

// Kept debug files cannot fill the disk: once the loggers' rotated files in
// the debug folder pass the cap, the oldest go and the message list says so;
// the operator's files stay, also those whose names look rotated.
TEST_F(StartStepsTest, OldDebugFilesGoWhenTheDebugFolderPassesItsCap) {
  Start();
  ASSERT_TRUE(form->Started());
  const std::string debugRoot = settings->GetDebugRootFolder();
  // Two old files of 1.25 GiB each, sparse, so that they take no disk.
  std::vector<std::string> old;
  for (int i = 0; i < 2; ++i) {
    old.push_back(debugRoot + "Sensor_Y_20250101_00000" + std::to_string(i) + ".txt");
    std::ofstream(old.back()) << "old";
    std::filesystem::resize_file(old.back(), 5ULL << 28);
    std::filesystem::last_write_time(
        old.back(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  const std::string other = debugRoot + "notes.txt";
  std::ofstream(other) << "the operator's";
  // The operator's own notes under a rotated-looking name, older and larger
  // than the loggers' files.
  const std::string notes = debugRoot + "notes_20240101_120000.txt";
  std::ofstream(notes) << "the operator's";
  std::filesystem::resize_file(notes, 5ULL << 28);
  std::filesystem::last_write_time(notes,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(100));
  // A debug log that begins a new file: the file it finishes is the trigger.
  const int32_t logger = CreateLogger();
  LogSetLimit(logger, TLogLimitType::logCreateNew, 300);
  LogSetFile(logger, debugRoot + "Sensor_Y.txt", true);
  for (int i = 0; i < 10; ++i) LogError(logger, "overload " + std::to_string(i) + std::string(40, '!'));
  LogSetFile(logger, "", false);
  LogAwaitFolderCap();
  EXPECT_FALSE(std::filesystem::exists(old[0]));
  EXPECT_TRUE(std::filesystem::exists(old[1]));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(notes));
  const auto told = [this] {
    for (const TMessageItem& item : form->MessageList().Items())
      if (item.Code == 141 && item.Text.rfind("Debug files: 1 oldest log files", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(testing::ProcessEventsUntil(told)) << "the display tick shows the removal";
}

// A settings file of an earlier installation (0644) that holds a mail
// password becomes private at the start; with the default debug settings
// (error-log mode, whose file goes when it holds no error) the note reaches
// the operator through the message list, once.
TEST_F(StartStepsTest, ASettingsFileMadePrivateAtTheStartIsToldInTheMessageList) {
  const std::string ini = dir.File("ZRV_App.ini");
  std::ofstream(ini) << "eMail_Config_Host=mail.example.org\neMail_Config_Pass="
                     << TEMailServerLogin::EncipherPass("pw") << "\n";
  std::filesystem::permissions(ini, std::filesystem::perms(0644));
  Start();
  ASSERT_TRUE(form->Started());
  EXPECT_EQ(settings->GetDebugLogMain(), 1);
  EXPECT_EQ(std::filesystem::status(ini).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));
  const std::string note = ini + " holds a password and was readable by others (mode 0644), mode now 0600";
  const auto told = [&] {
    int count = 0;
    for (const TMessageItem& item : form->MessageList().Items())
      if (item.Kind == mkWarning && item.Code == 61 && item.Text == note) ++count;
    return count;
  };
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return told() > 0; })) << "the display tick shows the note";
  settings->Save();  // the file is private now: nothing more to tell
  QApplication::processEvents();
  EXPECT_EQ(told(), 1);
}

// A log definition stored in the settings has its Logging menu entry after
// a restart and after "Load Settings...", and the entry opens, closes,
// changes and removes it.
TEST_F(StartStepsTest, StoredLogDefinitionsGetTheirLoggingMenuEntries) {
  Start();
  ASSERT_TRUE(form->Started());
  TLogEnabledMatrix enabled{};
  auto definition = TLogDefinition::CreateWithSimple(
      std::make_unique<TSimpleLogDefinition>(0, 1u, false, static_cast<TLogStringClass>(0), enabled));
  definition->SetFileName(dir.File("Logs") + "/A_1.txt");
  definition->Enabled = false;
  form->MultiSampler()->BaseAddDefinition(std::move(definition));
  End();

  Start();
  ASSERT_TRUE(form->Started());
  std::vector<QMenu*> entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u) << "the stored definition has its entry after the restart";
  ExpectEntryWorks(entries[0], "A_1.txt");

  const std::string profile = dir.File("profile.ini");
  form->SetProfileFileChooser([&profile](bool, const std::string&) { return profile; });
  form->FindMenuEntry("cmdSaveSettingsProfi")->trigger();
  form->FindMenuEntry("cmdLoadSettingsProfi")->trigger();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(form->Started());
  entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u) << "the loaded definition has one entry";
  ExpectEntryWorks(entries[0], "A_1.txt");

  entries[0]->actions()[2]->trigger();  // "Remove Log Configuration"
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(LogEntries().empty());
  auto lock = form->MultiSampler()->Lock();
  EXPECT_EQ(form->MultiSampler()->GetLogDefinition(0), nullptr);
}

}  // namespace
}  // namespace zrv
