// The main window's log definition and message actions offscreen: a new
// definition through the dialog reaches the multi-sampler, a change replaces
// it, a cancel leaves it; an empty message list is not saved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include "app/AppForms.h"
#include "app/InfoWinWiring.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "app/ZRV_Menu.h"
#include "dialogs/DebugSelection.h"
#include "dialogs/LogFileDefinition.h"
#include "dialogs/LogFolderForms.h"
#include "dialogs/about.h"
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
#include "views/InfoWin.h"

namespace zrv {
namespace {

using testing::TMainFormFixture;
using testing::TTestSession;
// Drives the main window's actions without a user: a runner function handed to the form takes the
// place of the modal dialog, works its controls and returns true to accept or false to cancel.
// Each test then reads the result where it has to arrive: in the settings, the multi-sampler, the
// message list, the message boxes or the record of a test session. A test builds its form with
// Create first, and sets the runner before it triggers the action that opens a dialog. The folder,
// settings, form and boxes come from the fixture base.
class OptionActionsTest : public TMainFormFixture<> {
 protected:
  void Create(std::vector<std::string> arguments = {}) { CreateForm(std::move(arguments), false); }
};

TEST_F(OptionActionsTest, NewAndChangedLogDefinitionReachTheMultiSampler) {
  Create();
  TZRV_MultiSampler& sampler = *form->MultiSampler();
  AddSession(0, 1, "Probe");  // a sensor: one panel, "Sensor" always logged
  // OkClick runs only when OK is enabled. A disabled OK makes the runner return false, which
  // counts as a cancel; no slot is filled then and the slot check below fails.
  form->SetLogDefinitionRunner([](TFormLogFileDefinition& dialog) {
    dialog.AddClick();
    dialog.SelectAll(0, true);
    return dialog.OkEnabled() && dialog.OkClick();
  });
  form->Actions()->Find("LogNewDef")->trigger();
  int32_t slot = -1;
  std::string fileName;
  {
    // The lock ends with this block, before the change further down. Slot number and file name are
    // copied out because that change replaces the definition d points to.
    auto lock = sampler.Lock();
    // Slots can be empty and then give null, so the search takes the first filled one; slot < 0
    // ends the loop after it.
    for (int32_t i = 0; i < sampler.GetDefinitionCount() && slot < 0; ++i)
      if (const TLogDefinition* d = sampler.GetLogDefinition(i)) {
        slot = i;
        fileName = d->FileName;
        ASSERT_EQ(d->GetSimpleCount(), 1);
        EXPECT_EQ(d->GetSimple(0)->LogTypes, 1u);
        EXPECT_EQ(d->FileSize, 0);
      }
  }
  ASSERT_GE(slot, 0);
  // Slots count from 0 but file names from 1: slot 0 gives Sensor_A_1.txt.
  EXPECT_EQ(fileName, dir.File("Logs") + "/Sensor_A_" + std::to_string(slot + 1) + ".txt");

  // Changing the size limit replaces the slot's definition; the name stays.
  form->SetLogDefinitionRunner([](TFormLogFileDefinition& dialog) {
    dialog.SetFileSizeIndex(5);
    return dialog.OkClick();
  });
  form->MenuLogChangeDef(slot);
  {
    auto lock = sampler.Lock();
    const TLogDefinition* d = sampler.GetLogDefinition(slot);
    ASSERT_NE(d, nullptr);
    // Index 5 yields 2^31 bytes, one more than a signed 32-bit integer holds (2147483647), so the
    // size has to stay 64 bits wide all the way from the dialog to the sampler.
    EXPECT_EQ(d->FileSize, 2147483648LL);
    EXPECT_EQ(d->FileName, fileName);
  }
  // Cancel changes nothing.
  form->SetLogDefinitionRunner([](TFormLogFileDefinition& dialog) {
    // The dialog is altered before the cancel, so a change handler that ignored the runner's
    // result would show up as a different size.
    dialog.SetFileSizeIndex(1);
    return false;
  });
  form->MenuLogChangeDef(slot);
  auto lock = sampler.Lock();
  EXPECT_EQ(sampler.GetLogDefinition(slot)->FileSize, 2147483648LL);
}

TEST_F(OptionActionsTest, OptionActionsStoreTheirSetting) {
  Create();
  // Point first, then comma: whatever separator the settings start with, at least one of the two
  // steps has to change it.
  form->Actions()->Find("OptionDecSepLogPoint")->trigger();
  EXPECT_EQ(settings->FormatSettingsLog().DecimalSeparator, '.');
  EXPECT_EQ(settings->LogTimeFormat(), "YYMMDD HHNNSS.ZZZ");  // the time format follows
  form->Actions()->Find("OptionDecSepLogComma")->trigger();
  EXPECT_EQ(settings->FormatSettingsLog().DecimalSeparator, ',');
  EXPECT_TRUE(form->Actions()->Find("OptionDecSepLogComma")->isChecked());
  form->Actions()->Find("OptionDecSepWinComma")->trigger();
  // The separator for the windows is stored apart from the one for the logs, so it needs its own
  // action and its own check.
  EXPECT_EQ(settings->FormatSettingsWin().DecimalSeparator, ',');
  form->Actions()->Find("OptionTempUnitFahrenheit")->trigger();
  EXPECT_EQ(settings->TempUnit(), 1);
  // The comma stored above is the witness: an unknown action name must leave it as it is.
  form->OptionDecSepExecute("NoSuchAction");  // ignored
  EXPECT_EQ(settings->FormatSettingsWin().DecimalSeparator, ',');
}

TEST_F(OptionActionsTest, RootFolderAndTimeSettingsDialogs) {
  Create();
  form->SetOptionDialogRunner([this](QDialog& dialog) {
    // One runner serves both dialogs. The pointer cast gives null for the time dialog and falls
    // through; the reference cast below throws std::bad_cast should some other dialog turn up.
    if (auto* folder = dynamic_cast<TFormFolderSelection*>(&dialog)) {
      EXPECT_EQ(folder->Folder(), dir.File("Logs") + "/");
      return folder->AcceptBrowsed(dir.File("Other"));
    }
    auto& time = dynamic_cast<TFormLogTimeFormat&>(dialog);
    time.SetTimeFormat("HHNNSS");
    time.SetTimeZoneUTC(true);
    return true;
  });
  form->MenuClick(form->FindMenuEntry("cmdOutputPath"));
  // The folder was accepted without a closing slash and is stored with one.
  EXPECT_EQ(settings->GetLogRootFolder(), dir.File("Other") + "/");
  form->MenuClick(form->FindMenuEntry("cmdLogTimeSettings"));
  EXPECT_EQ(settings->LogTimeFormat(), "HHNNSS");
  EXPECT_TRUE(settings->LogTimeZoneSystem());
  // Cancel stores nothing.
  form->SetOptionDialogRunner([](QDialog& dialog) {
    dynamic_cast<TFormLogTimeFormat&>(dialog).SetTimeFormat("X");
    return false;
  });
  form->MenuClick(form->FindMenuEntry("cmdLogTimeSettings"));
  EXPECT_EQ(settings->LogTimeFormat(), "HHNNSS");
}

TEST_F(OptionActionsTest, DebugFilesApplyToSettingsAndSessions) {
  Create();
  auto session = AddSession(0, 1, "Probe");
  // Planted before the action runs, so that applying the debug choice to this session fails and
  // the failure has to reach the message list.
  session->debugError = "no space";
  form->SetOptionDialogRunner([](QDialog& dialog) {
    auto& debugFiles = dynamic_cast<TFormDebugSelection&>(dialog);
    debugFiles.SetAppMode(2);
    // The radio button is looked up by its caption within the first source group, so a changed
    // caption leaves the choice untouched.
    for (QRadioButton* b : debugFiles.SourceGroup(0)->findChildren<QRadioButton*>())
      if (b->text() == "keep all files") b->setChecked(true);
    return true;
  });
  form->Actions()->Find("DebugFiles")->trigger();
  EXPECT_EQ(settings->GetDebugLogMain(), 2);
  bool reported = false;
  // Other messages may be in the list as well, so one match anywhere is enough.
  for (const auto& item : form->MessageList().Items())
    reported = reported || item.Text.find("Session debug log failed: no space") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(OptionActionsTest, AboutBoxAndLoggingIndicator) {
  Create();
  CreateAppForms(*form);
  QDialog* shown = nullptr;
  form->SetOptionDialogRunner([&](QDialog& dialog) {
    shown = &dialog;
    return false;
  });
  form->Actions()->Find("HelpAbout")->trigger();
  EXPECT_NE(shown, nullptr);
  // Comparing addresses shows that the action opens the about box made by CreateAppForms and not a
  // second one of its own.
  EXPECT_EQ(shown, static_cast<QDialog*>(AppForms().AboutBox));
  // The indicator window follows the indicator text: shown with it, hidden without.
  ASSERT_NE(form->LoggingIndicatorWindow(), nullptr);
  form->UpdateLoggingIndicator();
  EXPECT_EQ(form->LoggingIndicatorWindow()->Text(), form->LoggingIndicatorText());
  form.reset();
  ClearAppForms();
}

TEST_F(OptionActionsTest, SavingAnEmptyMessageListIsRefused) {
  Create();
  form->MessageSaveExecute();
  // ASSERT rather than EXPECT: back() on an empty list is undefined, so the test has to stop here.
  ASSERT_FALSE(boxes.ShownBoxes().empty());
  EXPECT_EQ(boxes.ShownBoxes().back().Text, "No message to save");
}

TEST_F(OptionActionsTest, InfoWindowDebugSwitchesReachTheSession) {
  Create();
  // The test keeps its own reference to the record, through which it reads what the session was
  // told.
  auto record = std::make_shared<testing::TSessionRecord>();
  auto session = std::make_shared<TTestSession>(-1, 0u, settings, record);
  session->SetSessionType(1);
  session->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "Probe");
  SessionList()->Put(0, session);
  form->MenuAddNewSession(*session);
  auto info = TInfoChild::CreateChild(session, true);
  ConnectInfoChild(*form, *info);
  info->DebugRadio(0, 2)->click();
  // Comparing the whole vector also checks the number of calls: one click must give a single
  // entry, 2.
  EXPECT_EQ(record->DebugModes, std::vector<int32_t>{2});
  // The info window goes first, while the session and the form it is connected to still exist.
  info.reset();
}

}  // namespace
}  // namespace zrv
