// The main window's view actions in this process on Qt's offscreen platform:
// each action creates its window on a "DemoData" counter session, saves it
// under "View_" + (number - 1) + "_" with its kind and "ChildCount", and the
// change, centre and channel actions reach the active window. The dialogs
// are answered through SetViewDialogRunner instead of exec().
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>

#include "app/AppForms.h"
#include "app/Main.h"
#include "dialogs/GraphicViewSelection.h"
#include "dialogs/PersistSelection.h"
#include "dialogs/TextViewSelection.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_SensorSession.h"
#include "views/AllanWin.h"
#include "views/GraphicCenter.h"
#include "views/GraphicWin.h"
#include "views/LRTWin.h"
#include "views/MessageWin.h"
#include "views/StatisticWin.h"
#include "views/Tavro_Channels.h"
#include "views/TextAllanWin.h"
#include "views/TextWin.h"
#include "views/VkpWin.h"

namespace zrv {
namespace {

// Gives the tests a way to set the session's stored card count directly, which the digital input
// test needs before it opens its window.
class TDemoCounter : public testing::TTestCounterSession {
 public:
  using TTestCounterSession::TTestCounterSession;
  void SetLRTCards(int32_t n) { FLRTCards.store(n); }
};

// Counts the centre dialog's uses and answers Cancel.
class TCountingCenter : public IGraphCenterTavro {
 public:
  void SetCaption(const std::string&) override {}
  void InitSession(std::shared_ptr<TSessionItem>, const TTavro_ChannelData&) override {}
  // Keeps only the number of values, so RowCount agrees with the list last passed in; the values
  // themselves are dropped and GetCenterValue answers 0.0 for each row.
  void SetCenterValues(const std::vector<double>& values, int32_t) override {
    Rows = static_cast<int32_t>(values.size());
  }
  int32_t RowCount() override { return Rows; }
  double GetCenterValue(int32_t) override { return 0.0; }
  int32_t ShowModal() override {
    ++Shown;
    return 0;
  }
  int32_t Rows = 0;
  int32_t Shown = 0;
};

// Builds one main window over a counter at index 0 and a sensor at index 1, with the settings and
// both session lists published globally before the form exists. A test answers the dialogs, runs a
// form action, then checks the open windows and the keys written to the settings.
class ViewActionsTest : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    SetZRVSettings(settings);
    counter = std::make_shared<TDemoCounter>(logId, 0, settings, counterApi, events);
    counter->SetKeyPrefixValue("Session_0_");
    counter->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "");
    counter->GetQMJData()->BaseSetHeader(0);
    counter->GetQMJData()->BaseSetChannelCount(4);
    // The counter gets a VKP part beside its QMJ part, and its channel count is set before the
    // copy is taken from it on the next line.
    counter->GetVKPData()->BaseSetChannelCount(2);
    copy = TTavroSessionItem::CopyVKPPart(*counter);
    sensor = std::make_shared<TSensorSessionItem>(logId, 1, settings, nullptr, nullptr);
    list = std::make_shared<TSessionList>();
    list->Add(counter);
    list->Add(sensor);
    // The second list also holds the VKP copy, right after its counter, so the sensor is at index
    // 2 here but at index 1 in the first list.
    copies = std::make_shared<TSessionList>();
    copies->Add(counter);
    copies->Add(copy);
    copies->Add(sensor);
    SetSessionList(list);
    SetSessionListCopy(copies);
    form = std::make_unique<TMainForm>(TMainFormStart{{}, {}, {}, true});
    CreateAppForms(*form);
    centre = std::make_shared<TCountingCenter>();
    GraphCenterDialogs().Tavro = centre;
  }
  // Takes things down in reverse: the form goes while the session lists are still published, then
  // the lists are withdrawn, then the sessions are released, and the settings are withdrawn last.
  void TearDown() override {
    SetViewDialogRunner(nullptr);
    ClearAppForms();
    form.reset();
    SetSessionListCopy(nullptr);
    SetSessionList(nullptr);
    copies.reset();
    list.reset();
    sensor.reset();
    copy.reset();
    counter.reset();
    SetZRVSettings(nullptr);
    CounterSessionTest::TearDown();
  }
  // Answers the next dialogs with OK after prepare has set them.
  void Answer(std::function<void(QDialog&)> prepare) {
    // The lambda holds its own copy of prepare because the runner outlives this call. It stays in
    // force until it is replaced, so one Answer serves several actions in a row; an empty prepare
    // accepts the dialog as it opened.
    SetViewDialogRunner([prepare](QDialog& d) {
      if (prepare) prepare(d);
      return true;
    });
  }
  // Picks the open views of one class, in the form's own order. The pointers are not owned and go
  // stale once a window is deleted, so fetch the list again after that.
  template <class T>
  std::vector<T*> Windows() const {
    std::vector<T*> out;
    for (TMDIChild* w : form->ViewChildren())
      if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
    return out;
  }
  // A missing key reads as -1, which tells "never written" apart from a stored 0.
  int32_t Stored(const std::string& key) { return settings->ReadInteger(key, -1); }

  std::shared_ptr<TDemoCounter> counter;
  std::shared_ptr<TTavroSessionItem> copy;
  std::shared_ptr<TSensorSessionItem> sensor;
  std::shared_ptr<TSessionList> list;
  std::shared_ptr<TSessionList> copies;
  std::unique_ptr<TMainForm> form;
  std::shared_ptr<TCountingCenter> centre;
};

TEST_F(ViewActionsTest, NewGraphicWindowIsSavedWithItsKindAndTheChildCount) {
  // The cast is to a reference, so a dialog of another class throws std::bad_cast and fails the
  // test instead of being accepted unprepared.
  Answer([](QDialog& d) { dynamic_cast<TFormGraphicViewSelection&>(d).ClickMode(2); });
  form->ViewGraphicExecute();
  const auto graphics = Windows<TGraphicChild>();
  ASSERT_EQ(graphics.size(), 1u);
  TGraphicChild* g = graphics[0];
  EXPECT_EQ(g->GetSession(), counter);
  EXPECT_EQ(g->GraphicMode(), gmFreqRel);
  EXPECT_EQ(g->Tag(), 2);  // number 1 is the message window's
  EXPECT_EQ(g->GetLeftChannels()->GetMaxChannels(), 4);
  EXPECT_EQ(form->ViewActiveChild(), g);
  EXPECT_EQ(Stored("View_1_Id"), 1);
  // One view is open but the count is 2, because number 1 is included; the window numbered 2 has
  // its keys under "View_1_".
  EXPECT_EQ(Stored("ChildCount"), 2);

  // Changing it keeps the window and its family.
  Answer([](QDialog& d) { dynamic_cast<TFormGraphicViewSelection&>(d).ClickMode(1); });
  form->ViewChangeExecute();
  EXPECT_EQ(Windows<TGraphicChild>().size(), 1u);
  // Reading through the old pointer g relies on the change being made in the same window object,
  // not in a replacement.
  EXPECT_EQ(g->GraphicMode(), gmFreqAbs);

  form->GraphCenterExecute();
  EXPECT_EQ(centre->Shown, 1);
}

TEST_F(ViewActionsTest, AnAllanModeCreatesAnAllanPlot) {
  Answer([](QDialog& d) { dynamic_cast<TFormGraphicViewSelection&>(d).ClickMode(10); });
  form->ViewGraphicExecute();
  const auto plots = Windows<TAllanChild>();
  ASSERT_EQ(plots.size(), 1u);
  // Button 10 of the graphic dialog gives Allan mode 2 here, and the window is stored as kind 2
  // instead of the graphic kind 1.
  EXPECT_EQ(plots[0]->AllanMode(), 2);
  EXPECT_EQ(Stored("View_1_Id"), 2);
  EXPECT_TRUE(Windows<TGraphicChild>().empty());
  // No centre dialog for an Allan plot.
  form->GraphCenterExecute();
  EXPECT_EQ(centre->Shown, 0);
}

TEST_F(ViewActionsTest, CancelChangesNothing) {
  SetViewDialogRunner([](QDialog&) { return false; });
  form->ViewGraphicExecute();
  form->ViewTextExecute();
  form->ViewLRTNewExecute();
  EXPECT_TRUE(form->ViewChildren().empty());
  // Still -1: a cancelled dialog must not write the count at all, not even as 0.
  EXPECT_EQ(Stored("ChildCount"), -1);
}

TEST_F(ViewActionsTest, TextWindowsByKind) {
  Answer([](QDialog& d) { dynamic_cast<TFormTextViewSelection&>(d).ClickColumn(3, true); });
  form->ViewTextExecute();
  ASSERT_EQ(Windows<TTextChild>().size(), 1u);
  EXPECT_EQ(Stored("View_1_Id"), 3);

  Answer([](QDialog& d) {
    auto& t = dynamic_cast<TFormTextViewSelection&>(d);
    t.ClickRadio(t.rbADEV);
    t.ColumnsAllNone(true);
    t.SetAllanMode(1);
  });
  form->ViewTextExecute();
  const auto tables = Windows<TTextAllanChild>();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->AllanMode(), 1);
  // The second window is numbered 3, so its keys start with "View_2_"; the grid below becomes
  // number 4 and uses "View_3_".
  EXPECT_EQ(Stored("View_2_Id"), 5);

  // A VKP grid of a counter with both parts is bound to its copy.
  Answer([](QDialog& d) {
    auto& t = dynamic_cast<TFormTextViewSelection&>(d);
    t.ClickRadio(t.rbSourceVKP);
    t.ClickColumn(7, true);
  });
  form->ViewTextExecute();
  const auto grids = Windows<TVkpChild>();
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(grids[0]->GetSession(), copy);
  EXPECT_EQ(Stored("View_3_Id"), 6);
  EXPECT_EQ(Stored("ChildCount"), 4);

  // The channel action reaches the active text window only.
  form->ViewSetActiveChild(grids[0]->Tag());
  form->TextChannelEnable(1, false);
  EXPECT_FALSE(grids[0]->GetChannelData().GetEnabled(1));
}

TEST_F(ViewActionsTest, DigitalInputWindowForACounterWithCards) {
  // Set before the action runs, since the counter must already have a card when the window is
  // asked for.
  counter->SetLRTCards(1);
  Answer(nullptr);
  form->ViewLRTNewExecute();
  const auto lamps = Windows<TLRTChild>();
  ASSERT_EQ(lamps.size(), 1u);
  EXPECT_EQ(lamps[0]->GetSession(), counter);
  EXPECT_EQ(Stored("View_1_Id"), 9);
}

TEST_F(ViewActionsTest, MessagesWindowIsNumberOneAndComesBackFromMinimised) {
  form->ViewMessagesExecute();
  const auto messages = Windows<TMessageChild>();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->Tag(), 1);
  messages[0]->showMinimized();
  // The second call has to find the minimised window and restore it; a new one would make the
  // count below 2.
  form->ViewMessagesExecute();
  EXPECT_EQ(Windows<TMessageChild>().size(), 1u);
  EXPECT_FALSE(messages[0]->windowState() & Qt::WindowMinimized);
}

TEST_F(ViewActionsTest, StatisticsOncePerCounterNothingForSensorsHeartbeatsOnlyForExperts) {
  // The argument carries the session's index shifted left by 8 bits: 0 for the counter and 256 for
  // the sensor at index 1.
  form->ActionViewStatisticsExecute(0 << 8);
  form->ActionViewStatisticsExecute(0 << 8);
  const auto stats = Windows<TStatisticChild>();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0]->GetSession(), counter);
  EXPECT_EQ(Stored("View_1_Id"), 11);
  form->ActionViewStatisticsExecute(1 << 8);
  EXPECT_EQ(Windows<TStatisticChild>().size(), 1u);
  form->ActionViewDebugExecute(0 << 8);
  // Counts views of every class, so it would also catch a heartbeat window that the debug action
  // had opened.
  EXPECT_EQ(form->ViewChildren().size(), 1u);
}

TEST_F(ViewActionsTest, ANumberIsReusedAndItsOldKeysGo) {
  Answer([](QDialog& d) { dynamic_cast<TFormGraphicViewSelection&>(d).ClickMode(6); });
  form->ViewGraphicExecute();
  form->ViewGraphicExecute();
  auto graphics = Windows<TGraphicChild>();
  ASSERT_EQ(graphics.size(), 2u);
  // A leftover key under the prefix of window number 2, planted to show that reusing the number
  // clears keys the new window does not write itself.
  settings->WriteString("View_1_Extra", "old");
  delete graphics[0];
  form->ViewGraphicExecute();
  graphics = Windows<TGraphicChild>();
  ASSERT_EQ(graphics.size(), 2u);
  // The new window takes the freed number 2 and comes first, ahead of the older window numbered 3,
  // so the form lists its views by number and not by age.
  EXPECT_EQ(graphics[0]->Tag(), 2);
  EXPECT_FALSE(settings->HasKey("View_1_Extra"));
  // Numbers 2 and 3 are in use, so the count is 3 again, the same as before the deletion.
  EXPECT_EQ(Stored("ChildCount"), 3);
}

}  // namespace
}  // namespace zrv
