// What a restart of the program gives back, reached as an operator reaches
// it (menu entries, dialog buttons), on Qt's offscreen platform with the
// real source API and simulator: numbered captions of equal views, a hidden
// message window, the window-dependent entries with no view, the connection
// dialog of a new source, and the channels the simulator transmits.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "data/App_DataManagement.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/GraphicViewSelection.h"
#include "dialogs/OpenStrings.h"
#include "sessions/App_Sessions.h"
#include "sessions/SessionLists.h"
#include "sessions/SimulatedSourceTestSupport.h"
#include "sessions/ZRV_Sessions.h"
#include "views/ChildWin.h"
#include "views/GraphicModes.h"
#include "views/GraphicWin.h"
#include "views/MessageWin.h"

namespace zrv {
namespace {

class WorkspaceRestartTest : public testing::TProgramRunFixture {
 protected:
  void End() override {
    SetModalDialogRunner(nullptr);
    SetViewDialogRunner(nullptr);
    TProgramRunFixture::End();
  }
  // The connection dialog, when it comes, is answered with the simulator.
  static void AnswerTheConnectionWithTheSimulator() {
    SetModalDialogRunner([](QDialog& shown) {
      auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
      if (dialog == nullptr) return false;
      dialog->ConnectionButton(ctDemoNone)->click();
      dialog->DemoButton()->click();
      return dialog->OkClick();
    });
  }
  // A first start whose connection dialog is answered with the simulator.
  void FirstStartWithTheSimulator() {
    AnswerTheConnectionWithTheSimulator();
    Start();
    SetModalDialogRunner(nullptr);
    ASSERT_TRUE(form->Started());
  }
  // Triggers a menu entry of the running main window.
  void Click(const std::string& entry) {
    QAction* action = form->FindMenuEntry(entry);
    ASSERT_NE(action, nullptr) << entry;
    action->trigger();
  }
  // Sets a key of the stored settings file between two runs.
  void SetStoredKey(const std::string& key, const std::string& value) {
    std::ifstream in(dir.File("ZRV_App.ini"));
    std::stringstream out;
    std::string line;
    bool set = false;
    while (std::getline(in, line)) {
      if (line.rfind(key + "=", 0) == 0) {
        line = key + "=" + value;
        set = true;
      }
      out << line << "\n";
    }
    if (!set) out << key << "=" << value << "\n";
    in.close();
    std::ofstream(dir.File("ZRV_App.ini"), std::ios::trunc) << out.str();
  }
  // Captions of the graphic windows, in entry order.
  std::vector<std::string> GraphicCaptions() const {
    std::vector<std::string> captions;
    for (const TChildEntry& e : form->ChildArray())
      if (auto* graphic = dynamic_cast<TGraphicChild*>(e.Window))
        captions.push_back(graphic->windowTitle().toStdString());
    return captions;
  }
  TMessageChild* MessageChild() const {
    const std::vector<TChildEntry>& array = form->ChildArray();
    return array.empty() ? nullptr : dynamic_cast<TMessageChild*>(array[0].Window);
  }
  std::shared_ptr<TDataManagement> Store() const {
    const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
    return session ? session->GetDataManagement() : nullptr;
  }
  static bool RunUntil(const std::function<bool()>& done) { return testing::ProcessEventsUntil(done, 20); }
};

TEST_F(WorkspaceRestartTest, NumberedCaptionsAfterARestart) {
  FirstStartWithTheSimulator();
  // A second graphic like the last default one, as "New Graphic Window..." makes it.
  const TGraphicMode mode = gmVKPdiff;
  SetViewDialogRunner([mode](QDialog& shown) {
    dynamic_cast<TFormGraphicViewSelection&>(shown).ClickMode(mode);
    return true;
  });
  Click("cmdGraphic");
  SetViewDialogRunner(nullptr);
  const std::vector<std::string> opened = GraphicCaptions();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_FALSE(opened[0].ends_with(")")) << opened[0];
  EXPECT_TRUE(opened[1].ends_with("   (1)")) << opened[1];
  EXPECT_TRUE(opened[2].ends_with("   (2)")) << opened[2];

  End();
  Start();
  ASSERT_TRUE(form->Started());
  EXPECT_EQ(GraphicCaptions(), opened);
}

TEST_F(WorkspaceRestartTest, AHiddenMessageWindowAndNoViewStayAsTheyWereLeft) {
  FirstStartWithTheSimulator();
  ASSERT_NE(MessageChild(), nullptr);
  // The operator closes the message window (it hides) and every view.
  MessageChild()->close();
  for (TMDIChild* view : form->ViewChildren())
    if (view != MessageChild()) view->close();
  ASSERT_TRUE(RunUntil([&] {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return form->ViewChildren().size() == 1;
  }));
  ASSERT_NE(MessageChild(), nullptr);
  EXPECT_TRUE(MessageChild()->isHidden());

  End();
  Start();
  ASSERT_TRUE(form->Started());
  EXPECT_EQ(settings->ReadInteger("ChildCount", -1), 0);
  ASSERT_NE(MessageChild(), nullptr);
  EXPECT_TRUE(MessageChild()->isHidden()) << "hidden at exit, hidden at start";
  EXPECT_EQ(form->ViewChildren().size(), 1u);
  QAction* centre = form->FindMenuEntry("cmdGraphCenter");
  ASSERT_NE(centre, nullptr);
  EXPECT_FALSE(centre->isEnabled()) << "no graphic window is active";
  // The start makes the last window it made the active one; with no view
  // that is the message window, hidden or not, so its entries stay on.
  EXPECT_EQ(form->ActiveChild(), MessageChild()->Tag());
  for (const char* entry : {"cmdMsgClear", "cmdMsgSave"})
    EXPECT_TRUE(form->FindMenuEntry(entry)->isEnabled());
}

// With views behind it, a hidden message window is not the active one after
// a start: "Clear Messages" and "Save Messages" are off until it is shown.
TEST_F(WorkspaceRestartTest, AHiddenMessageWindowBehindViewsLeavesItsEntriesOff) {
  FirstStartWithTheSimulator();
  ASSERT_NE(MessageChild(), nullptr);
  MessageChild()->close();
  End();
  Start();
  ASSERT_TRUE(form->Started());
  ASSERT_NE(MessageChild(), nullptr);
  ASSERT_TRUE(MessageChild()->isHidden());
  ASSERT_GT(form->ViewChildren().size(), 1u);
  EXPECT_NE(form->ActiveChild(), MessageChild()->Tag());
  for (const char* entry : {"cmdMsgClear", "cmdMsgSave"}) {
    QAction* action = form->FindMenuEntry(entry);
    ASSERT_NE(action, nullptr) << entry;
    EXPECT_FALSE(action->isEnabled()) << entry;
  }
}

TEST_F(WorkspaceRestartTest, ANewSourceStartsFromTheDefaultsOfItsIndex) {
  FirstStartWithTheSimulator();  // source A: the red "Demo QMJ"
  ASSERT_EQ(GetSessionItem(0)->GetFriendlyName(), "Demo QMJ");
  struct TSeen {
    uint32_t Colour = 0;
    std::string Name = "unset";
    int32_t Type = -1;
    int32_t Channels = -1;
    bool ClearBuffer = false;
    uint32_t DemoPageColour = 0;
    std::string DemoPageName = "unset";
    bool DemoChecked = true;
    uint32_t DemoDataColour = 0;
    std::string DemoDataName = "unset";
    uint32_t BackOnUsbColour = 0;
    std::string BackOnUsbName = "unset";
  } seen;
  SetModalDialogRunner([&seen](QDialog& shown) {
    auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
    if (dialog == nullptr) return false;
    seen.Colour = dialog->GetColor();
    seen.Name = dialog->GetFriendlyName();
    seen.Type = dialog->ConnectionType();
    seen.Channels = dialog->GetTransmitChannels();
    seen.ClearBuffer = dialog->ClearTransmitBuffer()->isChecked();
    dialog->ConnectionButton(ctDemoNone)->click();
    seen.DemoPageColour = dialog->GetColor();
    seen.DemoPageName = dialog->GetFriendlyName();
    seen.DemoChecked = dialog->DemoButton()->isChecked();
    dialog->DemoButton()->click();
    seen.DemoDataColour = dialog->GetColor();
    seen.DemoDataName = dialog->GetFriendlyName();
    dialog->ConnectionButton(ctUSB)->click();
    seen.BackOnUsbColour = dialog->GetColor();
    seen.BackOnUsbName = dialog->GetFriendlyName();
    return false;
  });
  Click("cmdSourceNew");
  EXPECT_EQ(seen.Colour, DefaultSourceColor(1));
  EXPECT_EQ(seen.Name, "");
  EXPECT_EQ(seen.Type, ctUSB);
  EXPECT_EQ(seen.Channels, 0);
  EXPECT_TRUE(seen.ClearBuffer);
  // The demo page keeps the new source's own defaults.
  EXPECT_EQ(seen.DemoPageColour, DefaultSourceColor(1));
  EXPECT_EQ(seen.DemoPageName, "");
  EXPECT_FALSE(seen.DemoChecked);
  // "Demo Data" and leaving the demo page again keep them too.
  EXPECT_EQ(seen.DemoDataColour, DefaultSourceColor(1));
  EXPECT_EQ(seen.DemoDataName, "");
  EXPECT_EQ(seen.BackOnUsbColour, DefaultSourceColor(1));
  EXPECT_EQ(seen.BackOnUsbName, "");
  EXPECT_EQ(GetSessionItem(1), nullptr) << "cancelled";

  // Source B confirmed on "Demo Data": not a second red "Demo QMJ".
  AnswerTheConnectionWithTheSimulator();
  Click("cmdSourceNew");
  SetModalDialogRunner(nullptr);
  const std::shared_ptr<TSessionItem> b = GetSessionItem(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetOpenString(), "DemoData");
  EXPECT_EQ(b->GetColor(), DefaultSourceColor(1));
  EXPECT_EQ(b->GetFriendlyName(), "");
  EXPECT_EQ(GetSessionItem(0)->GetFriendlyName(), "Demo QMJ") << "source A keeps its own";
}

// The operator's simulator rate survives a close before the simulator has
// sent its first header (the settings are written anew at the close), so
// the next start runs the source at that rate again. The simulator is held
// back: its pacer never lets a cycle run.
TEST_F(WorkspaceRestartTest, ACloseBeforeTheFirstHeaderKeepsTheSimulatorRate) {
  FirstStartWithTheSimulator();
  End();
  SetStoredKey("Session_0_DemoRate", "0");  // 1 ms
  SetStoredKey("Session_0_DemoMode", "2");
  const auto held = std::make_shared<simtest::TStepPacer>();
  testing::RegisterPacedSimulator(held);
  Start();
  ASSERT_TRUE(form->Started());
  TTavroSessionItem* counter = GetSessionItem(0)->AsTavroSessionItem();
  ASSERT_NE(counter, nullptr);
  ASSERT_TRUE(counter->IsOpened());
  EXPECT_EQ(counter->GetDemoRate(), 0);
  End();
  const std::string ini = testing::ReadText(dir.File("ZRV_App.ini"));
  EXPECT_NE(ini.find("\nSession_0_DemoRate=0\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nSession_0_DemoMode=2\n"), std::string::npos) << ini;

  Start();
  ASSERT_TRUE(form->Started());
  counter = GetSessionItem(0)->AsTavroSessionItem();
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->GetDemoRate(), 0) << "the next start runs at 1 ms";
  EXPECT_EQ(counter->GetDemoMode(), 2);
}

TEST_F(WorkspaceRestartTest, TheSimulatorTransmitsTheSameChannelsOnStartRestartAndChangeSource) {
  // A header of the simulator resets the store and takes its channels back
  // until the next report: the count is waited for, not read once.
  FirstStartWithTheSimulator();
  EXPECT_TRUE(RunUntil([&] { return Store() && Store()->GetChannelCount() == 4; })) << "first start";
  // Re-opened and ended at once: the store was reset and holds no channels.
  Click("cmdSourceReOpen_0");
  End();
  SetStoredKey("Session_0_DemoRate", "3");  // 10 ms: the rest of the test needs no long waits
  Start();
  ASSERT_TRUE(form->Started());
  EXPECT_TRUE(RunUntil([&] { return Store() && Store()->GetChannelCount() == 4; })) << "restart";

  // "Change Source..." confirmed as it is shown.
  SetModalDialogRunner([](QDialog& shown) {
    auto* dialog = dynamic_cast<TFormConnectionSettings*>(&shown);
    return dialog != nullptr && dialog->OkClick();
  });
  Click("cmdSourceChange_0");
  SetModalDialogRunner(nullptr);
  const std::shared_ptr<TDataManagement> store = Store();
  const int32_t reports = store->GetRingCount(hsNone);
  ASSERT_TRUE(RunUntil([&] { return store->GetRingCount(hsNone) >= std::min(reports + 5, 2048); }));
  EXPECT_EQ(store->GetChannelCount(), 4) << "after Change Source";
}

}  // namespace
}  // namespace zrv
