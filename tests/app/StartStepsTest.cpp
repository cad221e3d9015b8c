// The start routine's placing and checking steps in this process, on Qt's
// offscreen platform, with the real source API and simulator: the default
// windows of a first start below the main window, the message window at its
// right edge, expert mode reaching the text view selection, and a log
// definition whose folder cannot be made moved into the log root folder.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/TextViewSelection.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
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

}  // namespace
}  // namespace zrv
