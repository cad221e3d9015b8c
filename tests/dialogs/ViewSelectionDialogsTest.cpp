// The view selection dialogs, the graph centre dialogs and the persistence
// and digital-input selection offscreen, driven through their public
// operations on "DemoData" counter sessions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <limits>

#include "dialogs/ChannelHint.h"
#include "dialogs/GraphCenterDialogs.h"
#include "dialogs/GraphicViewSelection.h"
#include "dialogs/PersistSelection.h"
#include "dialogs/TextViewSelection.h"
#include "foundation/ZRV_Common.h"
#include "sessions/CounterSessionTestSupport.h"
#include "views/Tavro_ChannelLayout.h"
#include "views/Tavro_Channels.h"

namespace zrv {
namespace {

// Lets a test set the card count and the measuring interval directly, values the dialogs read from
// a counter session. The inherited constructors keep it interchangeable with the plain test
// session.
class TDialogCounter : public testing::TTestCounterSession {
 public:
  using TTestCounterSession::TTestCounterSession;
  void SetLRTCards(int32_t n) { FLRTCards.store(n); }
  void SetInterval(int32_t ms) { FIntervalMs.store(ms); }
};

class ViewDialogsTest : public testing::CounterSessionTest {
 protected:
  // Builds two counters with the letters A and B, of which only the second has a name, so lists
  // show "B: Bench" for it. Each gets its own key prefix, which keeps their settings apart. Tests
  // that need other channel counts, cards or intervals change them before they fill a dialog.
  void SetUp() override {
    CounterSessionTest::SetUp();
    SetMessageBoxes(&boxes);
    for (uint32_t i = 0; i < 2; ++i) {
      auto s = std::make_shared<TDialogCounter>(logId, i, settings, counterApi, events);
      s->SetKeyPrefixValue("Session_" + std::to_string(i) + "_");
      s->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, i == 0 ? "" : "Bench");
      s->GetQMJData()->BaseSetHeader(0);  // phase mode: every value type
      s->GetQMJData()->BaseSetChannelCount(4);
      counters.push_back(s);
    }
  }
  // The sessions are released first, while the box recorder and the base fixture they may use
  // still exist.
  void TearDown() override {
    counters.clear();
    SetMessageBoxes(nullptr);
    CounterSessionTest::TearDown();
  }
  // Copies the list into base class pointers. The sessions themselves are shared, so a change made
  // through counters is seen by a dialog filled from this list.
  std::vector<std::shared_ptr<TSessionItem>> Sessions() const { return {counters.begin(), counters.end()}; }

  TNonInteractiveMessageBoxes boxes;
  std::vector<std::shared_ptr<TDialogCounter>> counters;
};

// ---- Centre dialogs ----

TEST_F(ViewDialogsTest, CounterCentresAreShownByFormatClearedAndReadBack) {
  TFormGraphCenterTavro form;
  form.InitSession(counters[0], counters[0]->GetChannelData());
  // Format 1 is the exponent form with seven decimals, so 1.5e-9 becomes "1.5000000E-09". The cell
  // adds a blank at the end, which reading has to accept.
  form.SetCenterValues({1.5e-9, -2.25e-10}, 1);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.RowCount(), 2);
  EXPECT_EQ(form.CellText(1), "1.5000000E-09 ");
  EXPECT_EQ(form.Grid()->item(1, 0)->text().toStdString(), "2");
  // Format 2 has two decimals and rounds, so 12.345678 shows as 12.35. Format 0 below shows eleven
  // decimals.
  form.SetCenterValues({12.345678}, 2);
  EXPECT_EQ(form.CellText(1), "12.35 ");
  form.SetCenterValues({0.25, 1.0}, 0);
  EXPECT_EQ(form.CellText(1), "0.25000000000 ");
  form.SetCellText(2, " 3.5 ");
  ASSERT_TRUE(form.OkBtnClick());
  EXPECT_EQ(form.GetCenterValue(1), 0.25);
  EXPECT_EQ(form.GetCenterValue(2), 3.5);
  // Channels count from 1, so 0 and 3 both lie outside the two values and give 0.0.
  EXPECT_EQ(form.GetCenterValue(0), 0.0);
  EXPECT_EQ(form.GetCenterValue(3), 0.0);
  // A channel without a value shows NAN and may stay so.
  form.SetCenterValues({std::numeric_limits<double>::quiet_NaN(), 1.0}, 0);
  EXPECT_EQ(form.CellText(1), "NAN ");
  ASSERT_TRUE(form.OkBtnClick());
  // NaN is not equal to itself, so a comparison with EXPECT_EQ would fail here even when the value
  // is right.
  EXPECT_TRUE(std::isnan(form.GetCenterValue(1)));
  form.ClearBtnClick();
  // Clearing writes a bare "0", without the decimals and the blank at the end that a formatted
  // value has.
  EXPECT_EQ(form.CellText(1), "0");
  ASSERT_TRUE(form.OkBtnClick());
  EXPECT_EQ(form.GetCenterValue(1), 0.0);
  EXPECT_EQ(form.GetCenterValue(2), 0.0);
}

TEST_F(ViewDialogsTest, ACentreWithLettersShowsABoxAndKeepsTheDialogOpen) {
  TFormGraphCenterTavro form;
  form.InitSession(counters[0], counters[0]->GetChannelData());
  form.SetCenterValues({1.0, 2.0, 3.0}, 0);
  form.SetCellText(1, "7");
  form.SetCellText(2, "x12");
  // The cells are taken in channel order: 7 is stored for channel 1, then "x12" stops the run with
  // a single box. There is no rollback of what was stored before it.
  EXPECT_FALSE(form.OkBtnClick());
  ASSERT_EQ(boxes.ShownBoxes().size(), 1u);
  EXPECT_NE(boxes.ShownBoxes()[0].Text.find("x12"), std::string::npos);
  // The value before the bad one keeps its new value.
  EXPECT_EQ(form.GetCenterValue(1), 7.0);
  EXPECT_EQ(form.GetCenterValue(3), 3.0);
}

TEST_F(ViewDialogsTest, SensorCentreAndOffset) {
  TFormGraphCenterSensor form;
  form.SetOffset(3);
  form.SetCenterValue(21.5);
  EXPECT_EQ(form.GetOffset(), 0);  // a new centre moves the bar back
  // A value outside -4 to 4 becomes 0 and not the nearest end, so 5 gives 0 while 4 stays 4.
  for (const auto& [in, out] : std::vector<std::pair<int, int>>{{5, 0}, {-5, 0}, {-4, -4}, {4, 4}}) {
    form.SetOffset(in);
    EXPECT_EQ(form.GetOffset(), out) << in;
  }
  EXPECT_EQ(form.EditCenterValue()->text().toStdString(), "21.5");
  form.EditCenterValue()->setText("22.25");
  EXPECT_EQ(form.GetCenterValue(), 22.25);
  form.EditCenterValue()->setText("warm");
  // The fallback is the value last given to SetCenterValue, 21.5. The 22.25 that was typed and
  // read in between does not replace it, and reading also puts the old text back into the input.
  EXPECT_EQ(form.GetCenterValue(), 21.5);
  EXPECT_EQ(form.EditCenterValue()->text().toStdString(), "21.5");
}

// The graphic windows reach these dialogs through a registry of base pointers, so the casts check
// that the right concrete forms were put in. Uninstalling at the end keeps them from staying alive
// into later tests.
TEST_F(ViewDialogsTest, InstalledCentreDialogsReachTheGraphicWindowsRegistry) {
  InstallGraphCenterDialogs();
  EXPECT_TRUE(dynamic_cast<TFormGraphCenterTavro*>(GraphCenterDialogs().Tavro.get()) != nullptr);
  EXPECT_TRUE(dynamic_cast<TFormGraphCenterSensor*>(GraphCenterDialogs().Sensor.get()) != nullptr);
  UninstallGraphCenterDialogs();
  EXPECT_FALSE(GraphCenterDialogs().Tavro);
}

// ---- Persistence and digital-input selection ----

TEST_F(ViewDialogsTest, PersistenceSelectionPagesLayoutAndTheCloseRule) {
  TFormPersistSelection form;
  int beeps = 0;
  // Replacing the callback turns the signal for a refused close into a counter.
  form.Beep = [&] { ++beeps; };
  TTavro_ChannelData table;
  table.Init(0);
  table.SetPersist(2, true);
  form.SetCompactLayout(true);
  EXPECT_EQ(form.ChannelOnOff()->CellSize(), 19);
  form.SetMaxChannels(8);
  // One table feeds three pages: the first takes the channels without their persist marks, the
  // second shows the marks, and the third starts with nothing selected.
  form.SetChannelData(table);
  form.AdjustHeight();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.ChannelOnOff()->GetMaxChannels(), 8);
  EXPECT_FALSE(form.ChannelOnOff()->GetChannelPersist(2));
  EXPECT_TRUE(form.PersistOnOff()->GetChannelPersist(2));
  EXPECT_FALSE(form.ClearPersist()->GetChannelEnabled(1));
  // The count covers all 24 channels of the table, although only 8 are shown.
  EXPECT_EQ(form.EnabledCount(), 24);
  form.SetCompactLayout(false);
  EXPECT_EQ(form.ChannelOnOff()->CellSize(), 40);

  form.SetActivePage(0);
  // Acts on the active page only. With the first page empty, OK is disabled and the close query
  // refuses with one beep; a single enabled channel is enough to lift that.
  form.SelectClick(false);
  EXPECT_FALSE(form.OkButton()->isEnabled());
  EXPECT_FALSE(form.FormCloseQuery());
  EXPECT_EQ(beeps, 1);
  form.ChannelOnOff()->SetChannelEnabled(3, true);
  EXPECT_TRUE(form.OkButton()->isEnabled());
  form.SelectClick(true);
  EXPECT_TRUE(form.FormCloseQuery());

  // The hint names the channel under the mouse.
  TTavro_Channels* sel = form.ChannelOnOff();
  const int32_t col = 1;
  // The cell rectangle is in pixels, and its middle is used so that the mouse position falls
  // clearly inside one cell.
  const TGridRect cell = CellRect(col, 0, sel->CellSize());
  TChannelHint::Update(sel, (cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
  EXPECT_EQ(sel->toolTip().toStdString(), table.GetName(sel->CellToChannel(col, 0)));
  // A position outside the cells has to clear the hint, or the name of the last channel would stay
  // on display.
  TChannelHint::Update(sel, -5, -5);
  EXPECT_TRUE(sel->toolTip().isEmpty());

  form.SetActivePage(2);
  form.SelectClick(true);
  // The result arrays count from 0 while channels count from 1: Persist[1] is channel 2, which was
  // marked in the table above, and ClearPersist[7] is channel 8, the last one within the limit.
  const TPersistSelectionResult r = ReadPersistSelection(form, 8);
  EXPECT_TRUE(r.ClearPersist[0]);
  EXPECT_TRUE(r.ClearPersist[7]);
  EXPECT_FALSE(r.ClearPersist[8]);  // beyond the window's channels
  EXPECT_TRUE(r.Persist[1]);
  EXPECT_TRUE(r.Enabled[3]);
  EXPECT_EQ(form.EnabledCount(), 24);  // the third page does not count
}

TEST_F(ViewDialogsTest, DigitalInputSourcesAreCountersWithCards) {
  counters[1]->SetLRTCards(2);
  TFormLRTViewSelection form;
  std::vector<std::shared_ptr<TSessionItem>> list = Sessions();
  // A null entry in the list must be skipped, not followed.
  list.push_back(nullptr);
  form.FillComboSource(list);
  ASSERT_EQ(form.ComboSource()->count(), 1);
  EXPECT_EQ(form.ComboSource()->itemText(0).toStdString(), "B: Bench");
  EXPECT_EQ(form.Session(), counters[1]);
  counters[1]->SetLRTCards(0);
  // With no cards left on either counter, the refill has to drop the old entry as well, so the
  // list is empty and Session gives null. OK stays enabled even then.
  form.FillComboSource(list);
  EXPECT_EQ(form.ComboSource()->count(), 0);
  EXPECT_EQ(form.Session(), nullptr);
  EXPECT_TRUE(form.OkButton()->isEnabled());
}

// ---- Graphic view selection ----

// Every channel selector of the selection dialogs shows all its cells inside
// the dialog, whatever room the layout would give it.
TEST_F(ViewDialogsTest, ChannelSelectorsShowEveryCell) {
  // Returns a word for the outcome instead of a bool, so a failed comparison tells whether the
  // selector was hidden, squeezed or outside the dialog.
  const auto whole = [](QWidget& dialog, TTavro_Channels* selector) -> std::string {
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return "not exposed";
    // Lets pending layout events run first, since the sizes read below are final only after them.
    QApplication::processEvents();
    if (!selector->isVisible()) return "hidden";
    const int cell = selector->CellSize();
    if (selector->width() < selector->ColCount() * cell || selector->height() < selector->RowCount() * cell)
      return "squeezed to " + std::to_string(selector->width()) + "x" + std::to_string(selector->height());
    // The selector's position is relative to its parent, so it is mapped to the dialog before the
    // two areas are compared. A selector can have its full size and still reach past the dialog's
    // edge.
    const QRect area(selector->mapTo(&dialog, QPoint(0, 0)), selector->size());
    return dialog.rect().contains(area) ? "whole" : "outside the dialog";
  };
  TFormTextViewSelection text;
  text.SetNewWindow(true);
  text.FillComboSource(Sessions());
  EXPECT_EQ(whole(text, text.tavroChannels), "whole");
  EXPECT_EQ(text.tavroChannels->CellSize(), 36);

  TFormGraphicViewSelection graphic;
  graphic.SetNewWindow(true);
  graphic.FillComboSource(Sessions());
  EXPECT_EQ(whole(graphic, graphic.Channels(1, false)), "whole");
  EXPECT_EQ(graphic.Channels(1, false)->CellSize(), 24);

  // The layouts use different cell sizes, 19 pixels when compact and 40 otherwise, so the fit is
  // checked for both with the full 24 channels.
  for (const bool compact : {false, true}) {
    TFormPersistSelection persist;
    persist.SetCompactLayout(compact);
    persist.SetMaxChannels(24);
    persist.AdjustHeight();
    EXPECT_EQ(whole(persist, persist.ChannelOnOff()), "whole") << compact;
  }
}

// The three page tabs of the persistence selection are readable side by
// side, none scrolled away.
TEST_F(ViewDialogsTest, PersistenceSelectionShowsEveryTab) {
  for (const bool compact : {false, true}) {
    TFormPersistSelection form;
    form.SetCompactLayout(compact);
    form.AdjustHeight();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Both ends are made active in turn, because a tab bar with too little room scrolls towards
    // the active tab and would hide those at the other end.
    for (const int page : {2, 0}) {
      form.SetActivePage(page);
      QApplication::processEvents();
      const QTabBar* tabs = form.PageControl()->tabBar();
      for (int i = 0; i < tabs->count(); ++i) {
        EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i)))
            << tabs->tabText(i).toStdString() << " with page " << page << (compact ? " compact" : "");
      }
    }
  }
}

TEST_F(ViewDialogsTest, GraphicSelectionForANewWindow) {
  TFormGraphicViewSelection form;
  // Set before the list is filled, since filling already chooses the sources and defaults that
  // suit a new window.
  form.SetNewWindow(true);
  form.FillComboSource(Sessions());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle().toStdString(), "New Graphic Window");
  EXPECT_EQ(form.ComboSource(1)->count(), 2);
  EXPECT_EQ(form.ComboSource(1)->itemText(1).toStdString(), "B: Bench");
  EXPECT_TRUE(form.OkButton()->isEnabled());
  EXPECT_TRUE(form.ModeButton(6)->isChecked());
  EXPECT_EQ(form.Channels(1, false)->GetMaxChannels(), 4);
  // Mode 9 is one of the Allan modes 8 to 10, and the Allan mode is its distance from 8, here 1.
  // These modes allow no second source, so Double is disabled.
  form.ClickMode(9);
  EXPECT_FALSE(form.DoubleButton()->isEnabled());
  EXPECT_FALSE(form.Adjust256Box()->isVisible());
  EXPECT_EQ(form.GetAllanMode(), 1);
  // Double can be chosen only after leaving the Allan modes, so this click has to come before the
  // next one.
  form.ClickMode(1);
  form.ClickStandardDouble(true);
  EXPECT_TRUE(form.ComboSource(2)->isVisible());
  // The right side offers only sources not used on the left, so with counter A on the left it
  // takes counter B.
  EXPECT_EQ(form.GetSourceRight(), counters[1]);
  form.SelectAll(2, false);
  EXPECT_FALSE(form.OkButton()->isEnabled());
  form.Channels(2, false)->SetChannelEnabled(2, true);
  EXPECT_TRUE(form.OkButton()->isEnabled());
  TTavro_ChannelData table;
  // A start value that is no mode shows that the call below really writes its result.
  int32_t mode = -1;
  form.GetChannelData(2, table, mode);
  EXPECT_EQ(mode, 1);
  EXPECT_TRUE(table.GetEnabled(2));
  EXPECT_FALSE(table.GetEnabled(1));
  EXPECT_EQ(form.GetSourceLeft(), counters[0]);
  form.SetDefaultTitle(false);
  form.WindowTitleInput()->setText("Drift");
  EXPECT_EQ(form.GetWindowTitle(), "Drift");
}

// ---- Text view selection ----

TEST_F(ViewDialogsTest, TextSelectionKindsColumnsAndTauCaptions) {
  // The tau captions are the interval times a factor, so the interval is set before the dialog
  // reads the session.
  counters[0]->SetInterval(500);
  TFormTextViewSelection form;
  form.SetNewWindow(true);
  form.FillComboSource(Sessions());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle().toStdString(), "New Text Window");
  EXPECT_TRUE(form.IsQMJStandard());
  EXPECT_FALSE(form.rbSourceVKP->isEnabled());
  EXPECT_FALSE(form.OkButton()->isEnabled());  // no column yet
  EXPECT_EQ(form.tavroChannels->GetMaxChannels(), 4);
  // Columns count from 1 here but from 0 in the result, so column 3 appears at index 2.
  form.ClickColumn(3, true);
  EXPECT_TRUE(form.OkButton()->isEnabled());
  EXPECT_EQ(form.GetColumns(), (TTextColumnEnabled{false, false, true, false, false, false}));
  // OK needs at least one column and at least one channel; column 3 is still chosen while the
  // channels are cleared.
  form.ChannelsAllNone(false);
  EXPECT_FALSE(form.OkButton()->isEnabled());
  form.ChannelsAllNone(true);
  EXPECT_TRUE(form.OkButton()->isEnabled());

  form.ClickRadio(form.rbADEV);
  EXPECT_TRUE(form.IsQMJAllan());
  // Box 11 is the first tau, so two further on is the third factor, 5. That makes 2500 ms, shown
  // as whole seconds.
  EXPECT_EQ(form.Box(11 + 2)->text().toStdString(), "2 s");  // 500 ms x 5
  EXPECT_EQ(form.Box(11)->text().toStdString(), "500 ms");
  // The tau boxes are a separate set with nothing chosen yet, so the column chosen for the
  // standard kind does not count here.
  EXPECT_FALSE(form.OkButton()->isEnabled());
  form.ColumnsAllNone(true);
  EXPECT_TRUE(form.OkButton()->isEnabled());
  EXPECT_EQ(form.GetColumns().size(), 19u);
  form.SetAllanMode(2);
  EXPECT_EQ(form.GetAllanMode(), 2);
  // A list shorter than the 19 boxes turns the remaining ones off. The one tau left on is enough
  // for OK.
  form.SetColumns({true, false});
  const TTextColumnEnabled taus = form.GetColumns();
  ASSERT_EQ(taus.size(), 19u);
  EXPECT_TRUE(taus[0]);
  EXPECT_FALSE(taus[1]);
  EXPECT_FALSE(taus[18]);
  EXPECT_TRUE(form.OkButton()->isEnabled());
}

TEST_F(ViewDialogsTest, TextSelectionRawOnlyInExpertModeAndInRawMode) {
  TFormTextViewSelection form;
  form.SetNewWindow(true);
  form.FillComboSource(Sessions());
  // The dialog is never shown in this test, so isVisible would be false for every child. isHidden
  // tells whether the button itself was hidden.
  EXPECT_TRUE(form.rbQMJRaw->isHidden());
  form.SetProfiMode(true);
  // The session is set again so that the buttons are worked out anew under the changed expert
  // mode.
  form.InitSession(counters[0]);
  EXPECT_FALSE(form.rbQMJRaw->isHidden());
  EXPECT_FALSE(form.rbQMJRaw->isEnabled());  // the store is not in raw mode
}

TEST_F(ViewDialogsTest, TextSelectionForAVKPOnlyCounter) {
  // Takes away the four channels the fixture gave this counter, which leaves the VKP part as its
  // only data.
  counters[1]->GetQMJData()->BaseSetChannelCount(0);
  counters[1]->GetVKPData()->BaseSetChannelCount(2);
  TFormTextViewSelection form;
  form.SetNewWindow(true);
  form.FillComboSource(Sessions());
  // Picks the second counter. No source button is clicked, so the dialog has to move to the VKP
  // kind by itself and swap the channel selectors.
  form.ComboSourceChange(1);
  EXPECT_TRUE(form.rbSourceVKP->isChecked());
  EXPECT_FALSE(form.rbSourceQMJ->isEnabled());
  EXPECT_TRUE(form.IsVKPStandard());
  EXPECT_FALSE(form.vkpChannels->isHidden());
  EXPECT_TRUE(form.tavroChannels->isHidden());
  EXPECT_EQ(form.vkpChannels->GetMaxChannels(), 2);
  EXPECT_FALSE(form.gbColumnsVKP->isHidden());
  form.SetColumns({true, false, true, false});
  EXPECT_EQ(form.GetColumns().size(), 4u);
}

}  // namespace
}  // namespace zrv
