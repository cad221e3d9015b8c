// The main window's source actions in this process, on Qt's offscreen
// platform, with the real source API and simulator: a new source through
// the connection dialog (filled and confirmed by the test), its index,
// cancel, type change, opening and its failure; changes, removal and
// reopening; the default windows a new source asks for.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/MainFormTestSupport.h"
#include "app/MainSources.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/OpenStrings.h"
#include "fakes/FakeUsbBackend.h"
#include "foundation/Clock.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "views/GraphicWin.h"
#include "views/TextWin.h"
#include "views/VkpWin.h"

namespace zrv {
namespace {

using testing::TMainFormFixture;

// Every test drives the form's source actions and plays the operator through the modal dialog
// runner. A runner set by Answer stays installed for later dialogs, so one call can serve several
// SourceNewExecute calls, and dialogsShown counts how often it was used.
class MainSourcesTest : public TMainFormFixture<> {
 protected:
  void SetUp() override {
    UseProgramSources();
    InstallGlobals(true);
    CreateFormWithAppForms();
    // Borrowed from the application forms, so it can be read only after CreateFormWithAppForms has
    // made them.
    dialog = AppForms().FormConnectionSettings;
  }
  void TearDown() override {
    // The form goes first, while the globals set up for it are still in place; the base class
    // takes its turn afterwards.
    EndFormWithAppForms();
    TMainFormFixture::TearDown();
  }
  // The dialog answers with fill(dialog) and "Ok" (or cancel when fill says so).
  void Answer(std::function<bool(TFormConnectionSettings&)> fill) {
    // The runner keeps its own copy of fill but refers to this fixture, because it reads the
    // dialog pointer at the time a dialog is shown, not when Answer is called.
    SetModalDialogRunner([this, fill](QDialog& shown) {
      ++dialogsShown;
      EXPECT_EQ(&shown, dialog);
      // A false from fill skips OkClick and counts as cancel. When fill agrees, OkClick still
      // decides: if it refuses the input, the action sees a cancel too.
      return fill(*dialog) && dialog->OkClick();
    });
  }
  // The connection dialog answers with a source of no connection.
  void AnswerNoConnection() {
    Answer([](TFormConnectionSettings& d) {
      d.ConnectionButton(8)->click();
      d.NoConnectionButton()->click();
      return true;
    });
  }
  // Static, so that a plain &Demo fits the function type Answer takes.
  static bool Demo(TFormConnectionSettings& d) {
    d.ConnectionButton(8)->click();
    d.DemoButton()->click();
    return true;
  }

  // Not owned. A test that recreates the application forms has to set it again, since the runner
  // both compares the shown dialog with it and fills it.
  TFormConnectionSettings* dialog = nullptr;
  int dialogsShown = 0;
};

TEST_F(MainSourcesTest, NewDemoSourceIsCreatedRegisteredAndOpened) {
  // With the start routine run and false passed below, the new source is opened at once;
  // AtFirstStartTheSourceIsRegisteredButNotOpened does neither and gets a closed session.
  form->LosGehts();
  Answer(&Demo);
  form->SourceNewExecute(false);
  EXPECT_EQ(dialogsShown, 1);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetSessionType(), 0);
  EXPECT_EQ(session->GetOpenString(), "DemoData");
  EXPECT_EQ(session->GetConnectionType(), 8);
  // The operator's new source keeps the colour of its index and no name.
  EXPECT_EQ(session->GetColor(), DefaultSourceColor(0));
  EXPECT_EQ(session->GetFriendlyName(), "");
  EXPECT_TRUE(session->IsOpened());
  ASSERT_NE(session->AsTavroSessionItem(), nullptr);
  EXPECT_FALSE(session->AsTavroSessionItem()->GetClearBuffer());
  EXPECT_EQ(settings->ReadString("Session_0_OpenString", ""), "DemoData");
  // Messages of other kinds are allowed here; only an error fails the test, and its code and text
  // are printed.
  for (const TMessageItem& item : form->MessageItems())
    EXPECT_NE(item.Kind, mkError) << item.Code << " " << item.Text;

  // Its default windows: QMJ and VKP value grids, a frequency and a
  // VKP-difference graphic, each VKP window below its QMJ one.
  std::vector<TMDIChild*> windows;
  // Entries can be null, and windows of other sessions do not count. The order of ViewChildren is
  // kept, which the position checks on graphics[0] and graphics[1] rely on.
  for (TMDIChild* child : form->ViewChildren())
    if (child != nullptr && child->GetSession() == session) windows.push_back(child);
  ASSERT_EQ(windows.size(), 4u);
  std::vector<TGraphicChild*> graphics;
  TTextChild* text = nullptr;
  TVkpChild* vkp = nullptr;
  for (TMDIChild* child : windows) {
    EXPECT_TRUE(child->isVisible());
    if (auto* g = dynamic_cast<TGraphicChild*>(child)) graphics.push_back(g);
    if (auto* t = dynamic_cast<TTextChild*>(child)) text = t;
    if (auto* v = dynamic_cast<TVkpChild*>(child)) vkp = v;
  }
  ASSERT_EQ(graphics.size(), 2u);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(vkp, nullptr);
  EXPECT_EQ(text->GetColumns(), TTextChild::GetDefaultColumns());
  EXPECT_EQ(vkp->GetColumns(), TVkpChild::GetDefaultColumns());
  // QRect::bottom() is top + height - 1, so the + 1 gives the first row below the frame: a window
  // at top 0 with height 200 has bottom 199, and the next one starts at 200 without gap or
  // overlap.
  EXPECT_EQ(vkp->frameGeometry().top(), text->frameGeometry().bottom() + 1);
  EXPECT_EQ(graphics[1]->frameGeometry().top(), graphics[0]->frameGeometry().bottom() + 1);
  // The demo device is still running here; closing it now ends it before TearDown takes the form
  // and the globals away.
  session->CloseDevice(true);
}

TEST_F(MainSourcesTest, NewSourceTakesTheFirstFreeIndexAndKeepsTheOthersInPlace) {
  form->LosGehts();
  AnswerNoConnection();
  form->SourceNewExecute(false);
  form->SourceNewExecute(false);
  form->SourceNewExecute(false);
  ASSERT_NE(GetSessionItem(2), nullptr);
  // Held to compare object identity later: index 2 must still carry this very session, not an
  // equal one made anew.
  const std::shared_ptr<TSessionItem> c = GetSessionItem(2);
  // Putting null empties the slot without moving the later entries, so indexes 0 and 2 stay taken
  // and 1 becomes the first free one.
  SessionList()->Put(1, nullptr);
  EXPECT_EQ(FirstFreeSessionIndex(*SessionList()), 1);
  form->SourceNewExecute(false);
  ASSERT_NE(GetSessionItem(1), nullptr);
  EXPECT_EQ(GetSessionItem(1)->GetIndex(), 1u);
  EXPECT_EQ(GetSessionItem(2), c);
  // The gap was filled, so the list still ends at index 2; appending instead would have given 4.
  EXPECT_EQ(SessionList()->Count(), 3);
  // Colours by index while the session has none of its own.
  EXPECT_EQ(GetSessionItem(1)->GetColor(), 0xFF00FFu);
  EXPECT_EQ(GetSessionItem(2)->GetColor(), 0x808000u);
}

TEST_F(MainSourcesTest, CancelLeavesNothingBehind) {
  form->LosGehts();
  Answer([](TFormConnectionSettings&) { return false; });
  form->SourceNewExecute(false);
  EXPECT_EQ(dialogsShown, 1);
  EXPECT_EQ(GetSessionItem(0), nullptr);
  EXPECT_EQ(SessionList()->Count(), 0);
  // Written out first, so that a key left only in memory would show up in the file text as well.
  settings->Save();
  EXPECT_EQ(testing::ReadText(dir.File("ZRV_App.ini")).find("Session_0_OpenString"), std::string::npos);
}

TEST_F(MainSourcesTest, AtFirstStartTheSourceIsRegisteredButNotOpened) {
  Answer(&Demo);
  form->SourceNewExecute(true);  // before the start routine has finished
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetOpenString(), "DemoData");
  EXPECT_FALSE(session->IsOpened());

  // A stored session comes back without the dialog.
  ClearAppForms();
  CreateAppForms(*form);
  // The runner from Answer is still installed and works through this pointer, which must follow
  // the newly created forms.
  dialog = AppForms().FormConnectionSettings;
  // Only the list entry is dropped; the stored settings of index 0 remain, and the session is
  // rebuilt from them.
  SessionList()->Put(0, nullptr);
  dialogsShown = 0;
  form->SourceNewExecute(true);
  // A runner that would answer is in place, so a count of 0 means that no dialog was asked for.
  EXPECT_EQ(dialogsShown, 0);
  ASSERT_NE(GetSessionItem(0), nullptr);
  EXPECT_EQ(GetSessionItem(0)->GetOpenString(), "DemoData");
}

TEST_F(MainSourcesTest, AnotherDeviceTypeReplacesTheSessionAndItsKeys) {
  form->LosGehts();
  // A marker under the key prefix of index 0. After the type change the read below must fall back
  // to its default "gone", which shows that the old keys were removed and not just overwritten.
  settings->WriteString("Session_0_Stale", "x");
  Answer([](TFormConnectionSettings& d) {
    // The type decides what the demo button yields: "DemoSensor" for type 1, where the default
    // type 0 gives "DemoData".
    d.SetSessionType(1);
    d.ConnectionButton(8)->click();
    d.DemoButton()->click();
    return true;
  });
  form->SourceNewExecute(false);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetSessionType(), 1);
  EXPECT_NE(session->AsSensorSessionItem(), nullptr);
  EXPECT_EQ(session->GetOpenString(), "DemoSensor");
  EXPECT_EQ(settings->ReadString("Session_0_Stale", "gone"), "gone");
  session->CloseDevice(true);
}

TEST_F(MainSourcesTest, AnEmptyOpenStringIsReportedAndTheSourceWaitsUnopened) {
  form->LosGehts();
  // Replaces the fixture's usual runner and accepts without calling OkClick, so nothing is filled
  // in or checked by the dialog.
  SetModalDialogRunner([](QDialog&) { return true; });  // "Ok" without a device on USB
  form->SourceNewExecute(false);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  // Unlike a failed open, which removes the new source, this case keeps the session in the list,
  // closed, with one message for the operator.
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetOpenString(), "");
  EXPECT_FALSE(session->IsOpened());
  const std::vector<TMessageItem> messages = form->MessageItems();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Code, 86);
  EXPECT_EQ(messages[0].Source, 0);
  EXPECT_EQ(messages[0].Text, "No Tavro devices found on USB");
}

TEST_F(MainSourcesTest, AFailedOpenRemovesTheNewSource) {
  form->LosGehts();
  Answer([](TFormConnectionSettings& d) {
    d.ConnectionButton(3)->click();
    d.RemoteServerIPPort()->setText("127.0.0.1:1");  // nobody listens there
    return true;
  });
  form->SourceNewExecute(false);
  EXPECT_EQ(GetSessionItem(0), nullptr);
  EXPECT_FALSE(form->MessageItems().empty());
}

TEST_F(MainSourcesTest, ChangeInPlaceOrDeferred) {
  form->LosGehts();
  AnswerNoConnection();
  form->SourceNewExecute(false);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  ASSERT_NE(session, nullptr);

  // Same type and string: name and colour at once, same session object.
  Answer([](TFormConnectionSettings& d) {
    // The dialog comes up loaded with the session's present string, the one AnswerNoConnection led
    // to, so leaving it alone counts as no change of source.
    EXPECT_EQ(d.BuildOpenString(), "none");
    d.FriendlyName()->setText("Bench");
    d.SetColor(0x00FF00);
    return true;
  });
  form->SourceChangeExecute(0, "SourceChange");
  EXPECT_EQ(GetSessionItem(0), session);
  EXPECT_EQ(session->GetFriendlyName(), "Bench");
  EXPECT_EQ(session->GetColor(), 0x00FF00u);
  // An idle display timer shows that nothing was put off: name and colour were applied within the
  // call.
  EXPECT_FALSE(form->DisplayTimer().isActive());

  // Another open string waits for the display tick.
  Answer([](TFormConnectionSettings& d) {
    d.DemoButton()->click();
    return true;
  });
  form->SourceChangeExecute(0, "SourceChange");
  // The call has returned, yet the session keeps its old string; the running timer is the only
  // sign of the pending change.
  EXPECT_EQ(session->GetOpenString(), "none");
  EXPECT_TRUE(form->DisplayTimer().isActive());
  // Stopped so that the next isActive check can only be met by the removal starting the timer
  // itself.
  form->DisplayTimer().stop();

  // Removal is left to the tick as well.
  form->SourceRemoveExecute(0, "SourceRemove");
  EXPECT_TRUE(form->DisplayTimer().isActive());
  // The session must still be listed right after the call, because the tick that would remove it
  // has not run.
  EXPECT_EQ(GetSessionItem(0), session);
  form->DisplayTimer().stop();
}

TEST_F(MainSourcesTest, ReOpenClosesAndOpensAgain) {
  form->LosGehts();
  Answer(&Demo);
  form->SourceNewExecute(false);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(0);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->IsOpened());
  form->SourceReOpenExecute(0);
  EXPECT_TRUE(session->IsOpened());
  session->CloseDevice(true);
}

TEST(DefaultSourceViews, ByKindAndParts) {
  using P = TDefaultViewPlace;
  struct Case {
    const char* Name;
    int32_t Kind;
    bool QmjOnly, VkpOnly, Profi;
    // The expected windows in order of creation, as the vectors are compared element by element.
    // In this table kind 1 carries a graphic mode and the other kinds have -1.
    std::vector<std::pair<int32_t, int32_t>> Views;  // kind, graphic mode
  };
  // The plain counter row holds two halves: kinds 3 and (1, 1) for QMJ, 6 and (1, 5) for VKP.
  // QmjOnly or VkpOnly keeps just its own half. Profi appends kind 10 for the counter, but the ydw
  // row shows that kind 4 gets none despite Profi.
  const Case cases[] = {
      {"counter", 0, false, false, false, {{3, -1}, {6, -1}, {1, 1}, {1, 5}}},
      {"counter expert", 0, false, false, true, {{3, -1}, {6, -1}, {1, 1}, {1, 5}, {10, -1}}},
      {"qmj only", 0, true, false, false, {{3, -1}, {1, 1}}},
      {"vkp only", 0, false, true, false, {{6, -1}, {1, 5}}},
      {"ydw", 4, false, false, true, {{1, 1}, {3, -1}}},
      {"tcw122b", 1, false, false, false, {{7, -1}, {1, 3}}},
      {"labjack", 2, false, false, false, {{7, -1}, {1, 3}}},
      {"raw qmj", 3, false, false, false, {}},
  };
  for (const Case& c : cases) {
    const std::vector<TDefaultView> views = DefaultSourceViews(c.Kind, c.QmjOnly, c.VkpOnly, c.Profi);
    std::vector<std::pair<int32_t, int32_t>> got;
    // Placement is left out of the table comparison and checked separately after the loop.
    for (const TDefaultView& v : views) got.emplace_back(v.Kind, v.GraphicMode);
    EXPECT_EQ(got, c.Views) << c.Name;
  }
  // The VKP windows go directly below the QMJ ones; a VKP-only source's at top 0.
  const auto both = DefaultSourceViews(0, false, false, false);
  EXPECT_TRUE(both[0].SetsTop);
  EXPECT_EQ(both[1].Place, P::BelowPrevious);
  const auto vkp = DefaultSourceViews(0, false, true, false);
  // Here the VKP grid is the first entry, so there is no previous window to go below and it starts
  // at the top edge.
  EXPECT_EQ(vkp[0].Place, P::BelowPrevious);
  // For kind 4 the graphic comes first, so entry 1 is the value grid, placed beside it and not
  // below.
  EXPECT_EQ(DefaultSourceViews(4, false, false, false)[1].Place, P::RightOfFirst);
}

}  // namespace
}  // namespace zrv
