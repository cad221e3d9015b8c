// SIGTERM while a modal box or dialog is up, on a main window started as the
// program starts it: the box or dialog ends at once and the program closes
// as on SIGTERM otherwise, saving its settings; a box asked for after the
// signal is not waited for. The handler is the program's own: the signal is
// raised to this process.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppForms.h"
#include "app/AppMessageBoxes.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "app/SignalPipe.h"
#include "app/ZRV_App_64.h"
#include "dialogs/ConnectionForm.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "source/Gathera.h"

namespace zrv {
namespace {

using testing::ProcessEventsUntil;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;
namespace fs = std::filesystem;

// A stored source that opens nothing: the start asks no question.
constexpr const char* kStoredSource =
    "SessionCount=1\nSession_0_SessionType=0\nSession_0_OpenString=none\nChildCount=0\n";

class SigTermModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateMessageCodeTables();
    testing::UseProgramSources();
    // Modal windows run their own loops, as on a desktop; the signal comes
    // once the window is up.
    SetModalDialogRunner([this](QDialog& dialog) {
      ++modalRuns;
      QTimer::singleShot(0, &dialog, [&dialog] {
        if (dialog.isVisible()) std::raise(SIGTERM);
      });
      return dialog.exec() == QDialog::Accepted;
    });
  }
  void TearDown() override {
    ClearAppForms();
    form.reset();
    Gathera_Finalize();
    SetZRVSettings(nullptr);
    SetDebugConf(nullptr);
    SetModalDialogRunner(nullptr);
  }
  void Start(const std::string& ini) {
    WriteText(dir.File("ZRV_App.ini"), ini + "DebugRootFolder=" + dir.File("Debug") +
                                           "/\nLogRootFolder=" + dir.File("Logs") + "/\nDebug_LogMain=2\n");
    std::vector<std::string> problems;
    InstallProgramSettings(dir.Path() + "/", problems);
    form = std::make_unique<TMainForm>(TMainFormStart{GetExeFileName(), {}, problems});
    CreateAppForms(*form);
    started = StartMainForm(*form);
  }

  TempFolder dir;
  FakeUsbBackend bus;
  ScopedUsbBackend scope{bus};
  TScopedQtMessageBoxes qtBoxes;
  std::unique_ptr<TMainForm> form;
  bool started = false;
  int modalRuns = 0;
};

// The box of the issue: an error box over the running program.
TEST_F(SigTermModalTest, ABoxUpEndsAndTheProgramClosesSavingItsSettings) {
  Start(kStoredSource);
  ASSERT_TRUE(started);
  fs::remove(dir.File("ZRV_App.ini"));
  struct TAsked {
    bool Done = false;
    int Answer = 0;
  };
  auto error = std::make_shared<TAsked>();
  auto question = std::make_shared<TAsked>();
  QTimer::singleShot(0, form.get(), [error, question] {
    error->Answer = ShowErrorBox("Something failed", "ZRV_App");
    error->Done = true;
    // Asked after the signal: answered at once, nobody waits.
    question->Answer = AskYesNo("Continue?", "ZRV_App");
    question->Done = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->Closing() && question->Done; }));
  EXPECT_EQ(error->Answer, kIdOk);
  EXPECT_EQ(question->Answer, kIdNo);
  EXPECT_EQ(modalRuns, 1);
  EXPECT_TRUE(form->EndSession());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_NE(ReadText(dir.File("ZRV_App.ini")).find("SessionCount=1"), std::string::npos)
      << "saved at the close";
}

// A dialog of a menu, run by its own exec, not through the box seam.
TEST_F(SigTermModalTest, ADialogUpEndsAndTheProgramCloses) {
  Start(kStoredSource);
  ASSERT_TRUE(started);
  SetModalDialogRunner(nullptr);
  auto result = std::make_shared<int>(-1);
  QTimer::singleShot(0, form.get(), [this, result] {
    QDialog dialog(form.get());
    QTimer::singleShot(0, &dialog, [&dialog] {
      if (dialog.isVisible()) std::raise(SIGTERM);
    });
    *result = dialog.exec();
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->Closing() && *result != -1; }));
  EXPECT_EQ(*result, QDialog::Rejected);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The first start's connection question: the start ends without a source
// and without the box that asks again, and the program closes.
TEST_F(SigTermModalTest, TheFirstStartsQuestionEndsAndTheStartCloses) {
  Start("");
  EXPECT_FALSE(started);
  EXPECT_TRUE(form->Closing());
  EXPECT_TRUE(form->EndSession());
  EXPECT_EQ(modalRuns, 1) << "no second question after the signal";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A box of the program body, before any main window reads the signal.
TEST_F(SigTermModalTest, ABoxBeforeTheMainWindowEndsToo) {
  int error = 0;
  ASSERT_TRUE(SigTermPipe().Install(SIGTERM, error)) << error;
  EXPECT_EQ(ShowErrorBox("Application is still running", "ZRV_App"), kIdOk);
  EXPECT_TRUE(SigTermPipe().Received());
  EXPECT_EQ(AskYesNo("Again?", "ZRV_App"), kIdNo);
  EXPECT_EQ(modalRuns, 1);
  SigTermPipe().Uninstall();
}

}  // namespace
}  // namespace zrv
