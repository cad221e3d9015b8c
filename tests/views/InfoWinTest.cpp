// The info window on Qt's offscreen platform, bound to a "DemoData" counter
// session (opened through a recording source API) and wired to actions the
// way the main window wires them: key clicks and mouse clicks make requests
// with red labels, the Set... operations confirm them and CmdFailed reverts
// them; PPI offsets are checked; the panels follow the kind of source, the
// show button, the settings and the log definitions.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "logging/App_LogDefinition.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/ZRV_SensorSession.h"
#include "views/DebugAreaTestSupport.h"
#include "views/InfoWin.h"
#include "views/WindowKeeper.h"

namespace zrv {
namespace {

// Gives the tests write access to protected session state, so that they can choose the device's
// abilities without a device reporting them. Set them before the window is created: CreateChild
// decides from them which panels exist and which intervals the list offers.
class TInfoTestSession : public testing::TTestCounterSession {
 public:
  using TTestCounterSession::TTestCounterSession;
  void SetPPI(bool on) { FPPI.store(on); }
  void SetVKPOnly(bool on) { FVKPOnly.store(on); }
  using TTestCounterSession::SetSecondsText;
  // Both ends are inclusive indices into the 14 intervals. With 2 and 11 the window's list has 11
  // - 2 + 1 = 10 entries, and list position 0 stands for rate index 2.
  void SetRateRange(int32_t lowest, int32_t highest) {
    FRateIndexFirst = lowest;
    FRateIndexLast = highest;
  }
};

// The actions of one source's menu as the main window builds them; their
// handlers write what the main window would do into Calls.
struct FakeMainWindow {
  // Builds the actions and hands each to the window. The handlers capture this, so the object must
  // stay where it was built. They only record and confirm nothing; a test plays the device's
  // answer itself by calling SetMode, SetRateIndex and the like.
  explicit FakeMainWindow(TInfoChild& w) : window(w) {
    const auto make = [this](const std::string& name, bool checkable) {
      auto* a = new QAction(QString::fromStdString(name), &owner);
      a->setCheckable(checkable);
      return a;
    };
    for (int32_t m = 0; m < 8; ++m) {
      mode[m] = make("Mode" + std::to_string(m), true);
      QObject::connect(mode[m], &QAction::triggered,
                       [this, m] { Calls.push_back("Mode " + std::to_string(m)); });
      w.SetModeAction(m, mode[m]);
    }
    for (int32_t r = 0; r < 14; ++r) {
      rate[r] = make("Rate" + std::to_string(r), true);
      QObject::connect(rate[r], &QAction::triggered,
                       [this, r] { Calls.push_back("Rate " + std::to_string(r)); });
      w.SetRateAction(r, rate[r]);
    }
    // The slots are indexed by scrambler code, not by button: buttons 0, 1 and 2 of the window
    // stand for codes 0, 14 and 15. The slots between stay null.
    for (int32_t code : {0, 14, 15}) {
      scrambler[code] = make("Scrambler" + std::to_string(code), true);
      QObject::connect(scrambler[code], &QAction::triggered,
                       [this, code] { Calls.push_back("Scrambler " + std::to_string(code)); });
      w.SetScramblerAction(code, scrambler[code]);
    }
    ppi = make("control PPI", true);
    // QAction toggles a checkable action before it emits triggered, so checked is the requested
    // state. The offset is read from the window at that moment, so the window must have accepted a
    // new offset before it executes the action.
    QObject::connect(ppi, &QAction::triggered, [this](bool checked) {
      Calls.push_back(std::string("PPI ") + (checked ? "on " : "off ") +
                      std::to_string(window.GetPPIoffset()));
    });
    w.SetPPIAction(ppi);
    // The name may be captured as a bare pointer because the callers pass string literals, which
    // outlive the handlers.
    const auto source = [&](int32_t kind, const char* name) {
      QAction* a = make(name, false);
      QObject::connect(a, &QAction::triggered, [this, name] { Calls.push_back(name); });
      w.SetSourceAction(kind, a);
      return a;
    };
    reCenter = source(2, "ReCenter");
    sync = source(3, "SyncEnable");
    source(4, "ViewDebug");
    source(5, "ViewStatistics");
    allanRestart = make("Restart Allan", false);
    QObject::connect(allanRestart, &QAction::triggered, [this] { Calls.push_back("AllanRestart"); });
    w.SetAllanAction(1, allanRestart);
    QAction* clear = make("Clear Allan", false);
    QObject::connect(clear, &QAction::triggered, [this] { Calls.push_back("AllanClear"); });
    w.SetAllanAction(2, clear);
    // TMainForm.InfoShowExecute: toggles the panel and the check mark.
    for (int32_t id = 1; id <= 7; ++id) {
      // Panel ids start at 1, so slot 0 of showPanel stays null.
      showPanel[id] = make("InfoShow" + std::to_string(id), true);
      QObject::connect(showPanel[id], &QAction::triggered, [this, id] {
        QFrame* panel = window.Panel(id);
        // isHidden tells whether the panel itself was hidden, whether or not the window is on
        // screen. A panel this source lacks gives false, so the check mark that QAction has just
        // set is taken back below.
        const bool show = panel && panel->isHidden();
        window.ShowPanel(id, show);
        showPanel[id]->setChecked(show);
      });
      w.SetShowPanelAction(id, showPanel[id]);
    }
  }
  // Hands over the recorded requests and empties the list. Each expectation therefore sees only
  // what was sent since the previous Take, and an empty result proves that nothing was sent in
  // between.
  std::vector<std::string> Take() { return std::exchange(Calls, {}); }

  // The window must outlive this object, so the tests declare it first.
  TInfoChild& window;
  // Parent of the actions made here: they are deleted with this object, and their connections to
  // the handlers end with them.
  QObject owner;
  std::array<QAction*, 8> mode{};
  std::array<QAction*, 14> rate{};
  // Large enough for code 15 as an index; only 0, 14 and 15 are filled.
  std::array<QAction*, 16> scrambler{};
  std::array<QAction*, 8> showPanel{};
  QAction* ppi = nullptr;
  QAction* reCenter = nullptr;
  QAction* sync = nullptr;
  QAction* allanRestart = nullptr;
  std::vector<std::string> Calls;
};

using Calls = std::vector<std::string>;

class InfoWinTest : public testing::CounterSessionTest {
 protected:
  // The base fixture goes first because logId, settings, counterApi and events come from it. The
  // session made here is not opened; tests that need a running device call OpenDevice themselves.
  void SetUp() override {
    CounterSessionTest::SetUp();
    testing::UseDebugArea(dbgInfoChild, logId);
    // Error boxes are recorded in boxes, so no test waits for somebody to press OK.
    SetMessageBoxes(&boxes);
    // A fixed anchor and work area make the default window positions independent of the screen the
    // test runs on.
    TInfoChild::Anchor = {1200, 101};
    OverrideWorkArea(QRect(0, 0, 1920, 1080));
    demo = std::make_shared<TInfoTestSession>(logId, 0, settings, counterApi, events);
    demo->SetKeyPrefixValue("Session_0_");
    demo->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
  }
  // Takes back the process-wide hooks before the base fixture is torn down. The message box hook
  // points to a member of this fixture and would dangle in the next test.
  void TearDown() override {
    OverrideWorkArea(std::nullopt);
    SetMessageBoxes(nullptr);
    SetDebugConf(nullptr);
    CounterSessionTest::TearDown();
  }
  // The window shown and active, so that key clicks are the user's.
  std::unique_ptr<TInfoChild> Window(std::shared_ptr<TSessionItem> session, bool expert = false) {
    auto w = TInfoChild::CreateChild(std::move(session), expert);
    // Counts beeps in the fixture. The window is local to a test, so it is gone before the fixture
    // this lambda points to.
    w->Beep = [this] { ++beeps; };
    w->show();
    w->activateWindow();
    // An EXPECT, since gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. Activation matters because the window takes a list change as a
    // request only while it is the active window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
    return w;
  }
  static void Type(QWidget* target, const std::string& keys) {
    for (char ch : keys) QTest::keyClick(target, ch);
  }
  // Clears and types through key events, so the edit's own key handling sees each character. It
  // does not press Return: the text stands in the edit but is not yet the accepted offset.
  static void ReplaceEdit(QLineEdit* edit, const std::string& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    Type(edit, text);
  }
  // The boxes add up over a test and are not cleared here, so a later check looks at the last
  // entry.
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : boxes.ShownBoxes()) out.push_back(b.Caption + ": " + b.Text);
    return out;
  }

  TNonInteractiveMessageBoxes boxes;
  std::shared_ptr<TInfoTestSession> demo;
  int beeps = 0;
};

// Covers the window before and after the main window's actions arrive, since some panels and
// captions depend on those actions.
TEST_F(InfoWinTest, CreatedForACounter) {
  ASSERT_EQ(demo->OpenDevice(), "");
  auto w = Window(demo);
  EXPECT_EQ(w->Caption(), "Info[A]");
  EXPECT_EQ(w->GetDebugName(), "TInfoChild[0]");
  EXPECT_EQ(w->ComboMode()->count(), 6) << "the raw modes only in expert mode";
  EXPECT_EQ(w->ComboRate()->count(), 14);
  EXPECT_EQ(w->ComboRate()->itemText(0).toStdString(), "  1ms");
  EXPECT_TRUE(w->PanelIntern()->isHidden());
  EXPECT_FALSE(w->PanelStatus()->isHidden());
  for (int32_t id : {1, 2, 3, 4}) EXPECT_FALSE(w->Panel(id)->isHidden()) << id;
  // A null panel means that this source has no such panel. Panel 6 below is different: it exists
  // but stays hidden until its action is set.
  EXPECT_EQ(w->Panel(5), nullptr);
  EXPECT_EQ(w->Panel(7), nullptr) << "no PPI on this device";
  EXPECT_TRUE(w->Panel(6)->isHidden()) << "no Allan action yet";
  // Panels 1 to 4 and the status panel make five.
  EXPECT_EQ(w->VisiblePanelCount(), 5);
  // Panel 6 is still hidden, so there is something left to show. Once its action is set the
  // caption turns to "Show less".
  EXPECT_EQ(w->BtnShow()->text().toStdString(), "Show all");

  FakeMainWindow main(*w);
  EXPECT_FALSE(w->Panel(6)->isHidden());
  EXPECT_EQ(w->BtnAllanRestart()->text().toStdString(), "Restart");
  EXPECT_EQ(w->BtnAllanClear()->text().toStdString(), "Clear");
  EXPECT_EQ(w->BtnReCenter()->text().toStdString(), "ReCenter") << "the caption of its action";
  EXPECT_EQ(w->BtnShow()->text().toStdString(), "Show less");
  // The window sets the check mark when it receives the action, so the menu agrees with the panels
  // from the start.
  EXPECT_TRUE(main.showPanel[4]->isChecked());
  EXPECT_FALSE(main.showPanel[7]->isChecked());

  // Stacked from the top, 3 pixels apart, the window as high as its content.
  EXPECT_EQ(w->Panel(1)->geometry().top(), 3);
  // QRect's bottom is top + height - 1, the last row inside the panel. With top 3 and height 40 it
  // is 42; rows 43 to 45 are the gap and the next panel starts at 46, which is bottom + 4.
  EXPECT_EQ(w->Panel(2)->geometry().top(), w->Panel(1)->geometry().bottom() + 4);
  EXPECT_EQ(w->height(), w->FreezedHeight());
  // The same margin at the lower end: bottom + 1 is the first row below the status panel, and 3
  // pixels follow.
  EXPECT_EQ(w->height(), w->PanelStatus()->geometry().bottom() + 1 + 3);
  w->resize(165, 900);
  EXPECT_EQ(w->height(), w->FreezedHeight()) << "the height stays";

  // QWidget::close returns false when the window ignores the close event.
  EXPECT_FALSE(w->close()) << "the user cannot close it";
  EXPECT_TRUE(w->isVisible());

  QTest::mouseClick(w->BtnReCenter(), Qt::LeftButton);
  QTest::mouseClick(w->BtnAllanRestart(), Qt::LeftButton);
  QTest::mouseClick(w->BtnAllanClear(), Qt::LeftButton);
  EXPECT_EQ(main.Take(), (Calls{"ReCenter", "AllanRestart", "AllanClear"}));

  const std::string log = Log();
  EXPECT_NE(log.find("TInfoChild[0].CreateChild"), std::string::npos);
  // The colour is logged with eight hex digits, so 0xFFFF00 appears as 00FFFF00. The friendly name
  // is empty here.
  EXPECT_NE(log.find("TInfoChild[0].UpdateSession: DemoData, Color=00FFFF00, FriendlyName="),
            std::string::npos);
  EXPECT_NE(log.find("TInfoChild[0].FormCreate"), std::string::npos);
}

TEST_F(InfoWinTest, ExpertModeOffersRawModesAndDebugSwitches) {
  demo->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "Bench");
  auto w = Window(demo, true);
  EXPECT_EQ(w->Caption(), "Info[A: Bench]");
  // A QPointer turns null when its object is deleted, which lets the end of the test see that the
  // window took ownership of this item.
  QPointer<QAction> menuItem = new QAction;
  w->SetWindowMenuItem(menuItem);
  EXPECT_EQ(menuItem->text().toStdString(), "Info[A: Bench]");
  demo->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "Lab");
  w->UpdateSession();
  EXPECT_EQ(menuItem->text().toStdString(), "Info[A: Lab]") << "the Window-menu entry follows";
  EXPECT_EQ(w->ComboMode()->count(), 8);
  EXPECT_EQ(w->ComboMode()->itemText(7).toStdString(), "Raw Data Avg.");
  EXPECT_FALSE(w->PanelIntern()->isHidden());
  EXPECT_FALSE(w->SubPanelLoggingDebug()->isHidden());

  std::vector<std::string> enabled;
  // Collects each call as one line of text: source index, debug level, stream level and the test
  // report switch.
  w->OnDebugEnable = [&](int32_t index, int32_t debug, int32_t stream, bool test) {
    enabled.push_back(std::to_string(index) + " " + std::to_string(debug) + " " + std::to_string(stream) +
                      " " + BoolToStr(test));
  };
  // In DebugRadio the first number picks the group and the second the level: (0, 1) is the debug
  // level 1 set here, while (1, 2) below is stream level 2.
  w->SetDebugOptions(1, 0, true);
  EXPECT_TRUE(w->DebugRadio(0, 1)->isChecked());
  EXPECT_TRUE(w->CbTestReports()->isChecked());
  EXPECT_TRUE(enabled.empty()) << "confirmed states send nothing";
  QTest::mouseClick(w->DebugRadio(1, 2), Qt::LeftButton);
  // The source's own debug level (0 here) with the stream level clicked.
  EXPECT_EQ(enabled, (std::vector<std::string>{"0 0 2 True"}));
  w.reset();
  EXPECT_TRUE(menuItem.isNull()) << "the window frees its menu entry";
}

// The expert buttons share the narrow window's width: their captions, also
// those taken from the main window's actions, fit whole.
TEST_F(InfoWinTest, ExpertButtonCaptionsFitTheirButtons) {
  auto w = Window(demo, true);
  QAction statistics(QStringLiteral("Show Statistics"));
  QAction heartbeats(QStringLiteral("Show Heartbeats"));
  w->SetSourceAction(5, &statistics);
  w->SetSourceAction(4, &heartbeats);
  for (const QPushButton* button : {w->ShowStatisticsBtn(), w->ShowDebugBtn()}) {
    // Space the style takes from the caption: the button margin plus the frame on both sides. The
    // caption's width and this sum must stay within the button's width.
    const int margins = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                        2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()) + margins, button->width())
        << button->text().toStdString();
  }
  // Makes sure the caption fits because there is room for it, not because the window kept a
  // shorter text of its own.
  EXPECT_EQ(w->ShowStatisticsBtn()->text().toStdString(), "Show Statistics");
}

// Follows the request cycle of both lists: a user's change executes the action and marks the
// label, and then either a Set call confirms it or CmdFailed restores the last confirmed state.
TEST_F(InfoWinTest, ModeAndIntervalRequestsAreConfirmedOrReverted) {
  ASSERT_EQ(demo->OpenDevice(), "");
  // Comes before the window is created, because the interval list is filled from this range.
  demo->SetRateRange(2, 11);
  auto w = Window(demo);
  FakeMainWindow main(*w);
  EXPECT_EQ(w->ComboRate()->count(), 10);
  // Position 0 is rate index 2, which is 5 ms; position 9 is index 11, which is 5 s.
  EXPECT_EQ(w->ComboRate()->itemText(0).toStdString(), "  5ms");
  EXPECT_EQ(w->ComboRate()->itemText(9).toStdString(), "   5s");
  EXPECT_EQ(w->RateIndexOffset(), 2);

  // Confirmed states from the device never make a request.
  w->SetMode(1);
  w->SetRateIndex(5);
  EXPECT_TRUE(main.Take().empty());
  EXPECT_EQ(w->ComboMode()->currentIndex(), 1);
  // Rate index 5 less the offset 2 gives list position 3.
  EXPECT_EQ(w->ComboRate()->currentIndex(), 3);
  EXPECT_TRUE(main.mode[1]->isChecked());
  EXPECT_TRUE(main.rate[5]->isChecked());

  // The user picks the next mode: a request, the label red until confirmed.
  w->ComboMode()->setFocus();
  QTest::keyClick(w->ComboMode(), Qt::Key_Down);
  EXPECT_EQ(main.Take(), (Calls{"Mode 2"}));
  EXPECT_TRUE(TInfoChild::IsPending(w->LabelMode()));
  EXPECT_FALSE(main.mode[2]->isChecked()) << "the check mark waits for the device";
  w->SetMode(2);
  EXPECT_FALSE(TInfoChild::IsPending(w->LabelMode()));
  EXPECT_TRUE(main.mode[2]->isChecked());

  // The first interval of this device is rate index 2.
  w->ComboRate()->setFocus();
  // Home selects position 0, and the request carries 0 + 2 = 2. It is left unconfirmed on purpose,
  // so that two requests are pending when the command fails further down.
  QTest::keyClick(w->ComboRate(), Qt::Key_Home);
  EXPECT_EQ(main.Take(), (Calls{"Rate 2"}));
  EXPECT_TRUE(TInfoChild::IsPending(w->LabelRate()));

  // The command failed: labels back, the lists show the confirmed state.
  w->ComboMode()->setFocus();
  QTest::keyClick(w->ComboMode(), Qt::Key_Down);
  EXPECT_EQ(main.Take(), (Calls{"Mode 3"}));
  // Reverts both open requests at once: the mode goes from 3 back to 2, the interval from position
  // 0 back to 3, which is the confirmed rate index 5.
  w->CmdFailed();
  EXPECT_FALSE(TInfoChild::IsPending(w->LabelMode()));
  EXPECT_FALSE(TInfoChild::IsPending(w->LabelRate()));
  EXPECT_EQ(w->ComboMode()->currentIndex(), 2);
  EXPECT_EQ(w->ComboRate()->currentIndex(), 3);
  // Setting the lists back is the program's change and must not go out as a new request.
  EXPECT_TRUE(main.Take().empty());

  // A change while another window is active is no request: the list goes
  // back to the confirmed mode.
  {
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // QTest sends the key straight to the list, so its selection does move although another window
    // is active. The window itself has to see that this is no user request.
    QTest::keyClick(w->ComboMode(), Qt::Key_Down);
    EXPECT_TRUE(main.Take().empty());
    EXPECT_EQ(w->ComboMode()->currentIndex(), 2);
    EXPECT_FALSE(TInfoChild::IsPending(w->LabelMode()));
  }
  // Needed for the next part, where a key must count as the user's again.
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));

  // With the device closed there is no state to show.
  demo->CloseDevice(true);
  QTest::keyClick(w->ComboMode(), Qt::Key_Down);
  EXPECT_EQ(main.Take(), (Calls{"Mode 3"}));
  // The request still went out, but a closed device has no confirmed mode to go back to, so the
  // list ends up without a selection.
  w->CmdFailed();
  EXPECT_EQ(w->ComboMode()->currentIndex(), -1);
  EXPECT_NE(Log().find("TInfoChild[0].SetMode: 02"), std::string::npos);
}

TEST_F(InfoWinTest, ScramblerRequests) {
  ASSERT_EQ(demo->OpenDevice(), "");
  auto w = Window(demo);
  FakeMainWindow main(*w);
  // This takes the button index, not the code: 1 stands for code 14 and 2 for code 15. Index 3
  // means that another user holds the scrambler.
  w->SetScramblerIndex(0);
  EXPECT_TRUE(w->ScramblerButton(0)->isChecked());
  EXPECT_TRUE(main.scrambler[0]->isChecked());
  QTest::mouseClick(w->ScramblerButton(1), Qt::LeftButton);
  EXPECT_EQ(main.Take(), (Calls{"Scrambler 14"}));
  EXPECT_TRUE(TInfoChild::IsPending(w->LabelScrambler()));
  w->CmdFailed();
  EXPECT_FALSE(TInfoChild::IsPending(w->LabelScrambler()));
  EXPECT_TRUE(w->ScramblerButton(0)->isChecked()) << "back to the confirmed code";
  QTest::mouseClick(w->ScramblerButton(2), Qt::LeftButton);
  EXPECT_EQ(main.Take(), (Calls{"Scrambler 15"}));
  w->SetScramblerIndex(2);
  EXPECT_TRUE(main.scrambler[15]->isChecked());
  EXPECT_FALSE(TInfoChild::IsPending(w->LabelScrambler()));
  // The buttons are locked while the scrambler is in use elsewhere; the next index from 0 to 2
  // frees them and restores the label.
  w->SetScramblerIndex(3);
  EXPECT_EQ(w->LabelScrambler()->text().toStdString(), "Scrambler (in use)");
  for (int32_t i = 0; i < 3; ++i) EXPECT_FALSE(w->ScramblerButton(i)->isEnabled()) << i;
  w->SetScramblerIndex(1);
  EXPECT_EQ(w->LabelScrambler()->text().toStdString(), "Scrambler");
  EXPECT_TRUE(w->ScramblerButton(1)->isEnabled());
  // None of the confirmations above executed an action.
  EXPECT_TRUE(main.Take().empty());
}

// The accepted offset and the text in the edit are two things: typing changes only the text.
// Return, the plus and minus buttons or switching control on check the range -19999 to 19999 and
// then accept the value or restore the text.
TEST_F(InfoWinTest, PPIOffsetEditButtonsAndControl) {
  ASSERT_EQ(demo->OpenDevice(), "");
  // Set before the window is made, because panel 7 is created only for a device with PPI.
  demo->SetPPI(true);
  auto w = Window(demo);
  EXPECT_TRUE(w->PpiAvailable());
  ASSERT_NE(w->Panel(7), nullptr);
  FakeMainWindow main(*w);
  EXPECT_FALSE(w->Panel(7)->isHidden());
  EXPECT_TRUE(main.showPanel[7]->isChecked());
  EXPECT_EQ(w->PPIoffsetInput()->text().toStdString(), "0");
  QLineEdit* edit = w->PPIoffsetInput();

  // 20000 is refused like the buttons refuse it (it would go out as 0).
  ReplaceEdit(edit, "20000");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Info[A]: Invalid input PPI offset: 20000"}));
  // A refused input is replaced by the last accepted offset, here the initial 0.
  EXPECT_EQ(edit->text().toStdString(), "0");
  EXPECT_EQ(w->GetPPIoffset(), 0);

  ReplaceEdit(edit, "-19999");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(w->GetPPIoffset(), -19999);
  // One step down from -19999 would be -20000, just outside the range.
  QTest::mouseClick(w->BtnMinus(), Qt::LeftButton);
  EXPECT_EQ(w->GetPPIoffset(), -19999) << "-20000 is refused";
  EXPECT_EQ(edit->text().toStdString(), "-19999");

  // A letter is dropped with a beep; Escape brings back the accepted offset.
  edit->setFocus();
  QTest::keyClick(edit, 'a');
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(edit->text().toStdString(), "-19999");
  // A digit is accepted without a range check: -199995 may stand in the edit until it is entered,
  // and Escape discards it.
  QTest::keyClick(edit, '5');
  EXPECT_EQ(edit->text().toStdString(), "-199995");
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(edit->text().toStdString(), "-19999");
  EXPECT_TRUE(main.Take().empty()) << "nothing sent while PPI control is off";

  // Switching PPI control on sends the offset in the edit.
  ReplaceEdit(edit, "123");
  // Return was not pressed: the click itself checks and accepts the 123 before the request goes
  // out.
  QTest::mouseClick(w->CbUsePPI(), Qt::LeftButton);
  EXPECT_EQ(main.Take(), (Calls{"PPI on 123"}));
  EXPECT_TRUE(TInfoChild::IsPending(w->LabelPPI()));
  EXPECT_TRUE(w->CbUsePPI()->isChecked());
  // The index is the device's answer: 1 is on, 0 is off, 3 is in use by somebody else.
  w->SetPPIindex(1);
  EXPECT_FALSE(TInfoChild::IsPending(w->LabelPPI()));
  EXPECT_TRUE(main.ppi->isChecked());

  // With control on, every accepted change is sent.
  QTest::mouseClick(w->BtnPlus(), Qt::LeftButton);
  EXPECT_EQ(main.Take(), (Calls{"PPI on 124"}));
  ReplaceEdit(edit, "-7");
  // Enter on the keypad works like Return.
  QTest::keyClick(edit, Qt::Key_Enter);
  EXPECT_EQ(main.Take(), (Calls{"PPI on -7"}));
  ReplaceEdit(edit, "19999");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(main.Take(), (Calls{"PPI on 19999"}));
  QTest::mouseClick(w->BtnPlus(), Qt::LeftButton);
  EXPECT_TRUE(main.Take().empty()) << "pressing + at 19999 is refused";
  EXPECT_EQ(edit->text().toStdString(), "19999");

  // Off at once, whatever the edit holds.
  ReplaceEdit(edit, "x");
  QTest::mouseClick(w->CbUsePPI(), Qt::LeftButton);
  // Switching off does not depend on a valid input: the request goes out although the edit holds
  // no offset, and the accepted one is still 19999.
  EXPECT_EQ(main.Take(), (Calls{"PPI off 19999"}));
  EXPECT_FALSE(w->CbUsePPI()->isChecked());

  // On with a bad offset: the error box, nothing sent, the edit restored.
  ReplaceEdit(edit, "-20000");
  QTest::mouseClick(w->CbUsePPI(), Qt::LeftButton);
  EXPECT_TRUE(main.Take().empty());
  // Here the box is titled "PPI offset", whereas Return in the edit uses the window's caption.
  EXPECT_EQ(BoxTexts().back(), "PPI offset: Invalid input PPI offset: -20000");
  EXPECT_EQ(edit->text().toStdString(), "19999");
  EXPECT_FALSE(w->CbUsePPI()->isChecked());
  EXPECT_FALSE(TInfoChild::IsPending(w->LabelPPI())) << "no request is pending";

  // Another user of the device controls PPI.
  w->SetPPIindex(3);
  EXPECT_EQ(w->LabelPPI()->text().toStdString(), "PPI (in use)");
  // The menu entry shows the same state as the window. Its own caption has to be kept meanwhile,
  // since it comes back with index 0.
  EXPECT_EQ(main.ppi->text().toStdString(), "in use");
  EXPECT_FALSE(w->CbUsePPI()->isEnabled());
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_FALSE(w->BtnPlus()->isEnabled());
  w->SetPPIindex(0);
  EXPECT_EQ(main.ppi->text().toStdString(), "control PPI");
  EXPECT_TRUE(w->CbUsePPI()->isEnabled());
  EXPECT_NE(Log().find("TInfoChild[0].PPIoffsetInputKeyPress: ungültiges Zeichen=a"), std::string::npos);
}

// The kind of source decides which panels are created at all. Neither source is opened here, so
// this depends on the sessions' properties alone.
TEST_F(InfoWinTest, PanelsOfOtherKindsOfSource) {
  auto sensor = std::make_shared<TSensorSessionItem>(logId, 1, settings, nullptr, nullptr);
  sensor->SetOpenParams(TSensorSessionItem::kDemoOpenString, ctDemoNone, 0, "");
  auto s = Window(sensor, true);
  // The letter follows the source index: 0 is A, 1 is B.
  EXPECT_EQ(s->Caption(), "Info[B]");
  for (int32_t id : {1, 3, 5, 7}) EXPECT_EQ(s->Panel(id), nullptr) << id;
  EXPECT_FALSE(s->Panel(2)->isHidden()) << "the interval stays";
  // 100 ms is rate index 6, so 6 to 13 remain, which makes eight entries.
  EXPECT_EQ(s->ComboRate()->count(), 8) << "sensors run from 100 ms";
  EXPECT_TRUE(s->SyncEnableBox()->isHidden());
  EXPECT_TRUE(s->BtnReCenter()->isHidden());
  EXPECT_TRUE(s->BtnShow()->isHidden());
  EXPECT_TRUE(s->PanelIntern()->isHidden()) << "also in expert mode";
  EXPECT_TRUE(s->PanelStatus()->isHidden());
  s->UpdateStatusText();  // no counter: nothing
  // The label keeps its initial text. A counter would show a number of lost reports instead of the
  // dash.
  EXPECT_EQ(s->LabelStatus()->text().toStdString(), "Sync: -  Lost: -  User: -");

  demo->SetVKPOnly(true);
  auto v = Window(demo);
  for (int32_t id : {1, 2, 3}) EXPECT_EQ(v->Panel(id), nullptr) << id;
  EXPECT_FALSE(v->Panel(4)->isHidden());
  EXPECT_TRUE(v->SyncEnableBox()->isHidden());
  EXPECT_TRUE(v->BtnShow()->isHidden());
  v->ShowPanel(1, true);  // no such panel: ignored
  EXPECT_EQ(v->Panel(1), nullptr);
}

// The button's caption depends on whether a panel is hidden: "Show all" as soon as there is one,
// "Show less" when there is none.
TEST_F(InfoWinTest, ShowAllAndShowLess) {
  auto w = Window(demo);
  FakeMainWindow main(*w);
  ASSERT_EQ(w->BtnShow()->text().toStdString(), "Show less");
  const int32_t full = w->height();
  QTest::mouseClick(w->BtnShow(), Qt::LeftButton);
  // Panels 5 and 7 are left out because this source does not have them.
  for (int32_t id : {1, 2, 3, 4, 6}) {
    EXPECT_TRUE(w->Panel(id)->isHidden()) << id;
    EXPECT_FALSE(main.showPanel[id]->isChecked()) << id;
  }
  EXPECT_EQ(w->BtnShow()->text().toStdString(), "Show all");
  EXPECT_LT(w->height(), full);
  QTest::mouseClick(w->BtnShow(), Qt::LeftButton);
  for (int32_t id : {1, 2, 3, 4, 6}) EXPECT_FALSE(w->Panel(id)->isHidden()) << id;
  EXPECT_EQ(w->BtnShow()->text().toStdString(), "Show less");
  // Showing everything again must give exactly the old height, so no gap is left over from the
  // hidden panels.
  EXPECT_EQ(w->height(), full);
  // One hidden: "Show all" brings up just that one.
  main.showPanel[3]->trigger();
  // trigger ran the main window's handler, so the panel was hidden from the menu and the button's
  // caption still followed.
  EXPECT_TRUE(w->Panel(3)->isHidden());
  EXPECT_EQ(w->BtnShow()->text().toStdString(), "Show all");
  QTest::mouseClick(w->BtnShow(), Qt::LeftButton);
  EXPECT_FALSE(w->Panel(3)->isHidden());
  EXPECT_FALSE(w->Panel(1)->isHidden());
  EXPECT_NE(Log().find("TInfoChild[0].ShowPanel Id=3, Value=False"), std::string::npos);
}

TEST_F(InfoWinTest, SyncToggleAndStatus) {
  ASSERT_EQ(demo->OpenDevice(), "");
  counterApi->UserID = 3;
  auto w = Window(demo);
  FakeMainWindow main(*w);
  // The box is a toggle: pressing it sends the request and colours it, releasing it sends nothing.
  // SetReSync takes the colour away.
  QTest::mouseClick(w->SyncEnableBox(), Qt::LeftButton);
  EXPECT_EQ(main.Take(), (Calls{"SyncEnable"}));
  EXPECT_EQ(w->SyncEnableBox()->palette().color(QPalette::Button), TInfoChild::kSyncPendingColor);
  QTest::mouseClick(w->SyncEnableBox(), Qt::LeftButton);  // released: nothing more
  EXPECT_TRUE(main.Take().empty());
  w->SetReSync();
  EXPECT_NE(w->SyncEnableBox()->palette().color(QPalette::Button), TInfoChild::kSyncPendingColor);

  w->UpdateStatusText();
  EXPECT_EQ(w->LabelStatus()->text().toStdString(), "Sync: -  Lost: 0  User: 3");
  EXPECT_EQ(w->LabelStatus2()->text().toStdString(), "QMJ: -   VKP: -   LRT: -");
  // User 255 is shown as a dash, like no user. The label changes only with the next
  // UpdateStatusText.
  counterApi->UserID = 255;
  w->UpdateStatusText();
  EXPECT_EQ(w->LabelStatus()->text().toStdString(), "Sync: -  Lost: 0  User: -");
  // A long sync time still shows whole in the narrow window.
  demo->SetSecondsText("634");
  w->UpdateStatusText();
  for (const QLabel* label : {w->LabelStatus(), w->LabelStatus2()}) {
    // Measured with the label's own font against the area inside its margins, so a cut-off text
    // fails here.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
        << label->text().toStdString();
    // Maps the label's right edge into window coordinates: a label wide enough for its text could
    // still run past the window's edge.
    EXPECT_LE(label->mapTo(w.get(), QPoint(label->width(), 0)).x(), w->width());
  }
}

TEST_F(InfoWinTest, SettingsUnderInfoPrefix) {
  // Replaces the fixture's settings, so a new session is needed: demo was built with the old ones.
  settings = LoadSettings("Info_0_Panel_2=False\nInfo_0_Left=40\n");
  auto session = std::make_shared<TInfoTestSession>(logId, 0, settings, counterApi, events);
  session->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
  auto w = Window(session);
  settings->SetAutoSaveSettings(false);
  // Creating and showing the window does not apply this prefix; position and panels are read by
  // this call.
  w->ReadSettings(settings, InfoSettingsPrefix(0));
  EXPECT_EQ(w->SettingsPrefix(), "Info_0_");
  EXPECT_TRUE(w->Panel(2)->isHidden());
  EXPECT_FALSE(w->Panel(1)->isHidden());
  EXPECT_EQ(w->geometry().topLeft(), QPoint(40, 101)) << "Top defaults to the anchor";
  EXPECT_EQ(Value(*settings, "Info_0_Top"), "101") << "a missing key is written back";
  EXPECT_EQ(Value(*settings, "Info_0_Panel_4"), "True");
  // The Allan panel counts as wanted although it is hidden for lack of an action. Saving uses this
  // wish, so panel 6 is written as True below.
  EXPECT_TRUE(w->AllanShown());

  // Saved before the Allan action came: the panel is hidden only for that.
  w->SaveSettings(settings, "Info_0_");
  EXPECT_EQ(Value(*settings, "Info_0_Left"), "40");
  EXPECT_EQ(Value(*settings, "Info_0_Panel_2"), "False");
  EXPECT_EQ(Value(*settings, "Info_0_Panel_6"), "True");
  EXPECT_EQ(Value(*settings, "Info_0_Panel_5"), "False");
  EXPECT_EQ(Value(*settings, "Info_0_Panel_7"), "False") << "no PPI panel";

  // A second source is placed 20 pixels further along.
  auto b = std::make_shared<TInfoTestSession>(logId, 2, settings, counterApi, events);
  b->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
  auto wb = Window(b);
  wb->ReadSettings(settings, InfoSettingsPrefix(2));
  // Twenty pixels per source index: index 2 moves 40 to the left of 1200 minus the window's own
  // width and 40 down, 101 + 40 = 141.
  EXPECT_EQ(wb->geometry().topLeft(), QPoint(1200 - wb->width() - 40, 141));
}

TEST_F(InfoWinTest, ALogBoxPerDefinition) {
  auto w = Window(demo);
  w->UpdateLogging();
  EXPECT_FALSE(w->LabelNoLogs()->isHidden()) << "none defined";
  EXPECT_TRUE(w->LogBoxes().empty());
  // Height with the "no logs" label alone, compared again once the boxes have come and gone.
  const int32_t without = w->Panel(4)->height();

  TZRV_MultiSampler sampler(-1, nullptr, settings);
  for (int i = 0; i < 3; ++i) sampler.BaseAddDefinition(std::make_unique<TLogDefinition>());
  // Removing a definition leaves its slot empty and does not shift the later ones. Indices 0 and 2
  // remain, so the boxes read "Log 1" and "Log 3".
  sampler.BaseRemoveDefinition(1);
  sampler.GetLogDefinition(0)->Enabled = true;
  std::vector<int32_t> clicked;
  w->OnLogDefinitionClick = [&](int32_t tag) { clicked.push_back(tag); };
  w->SetMultiSampler(&sampler);
  w->UpdateLogging();
  EXPECT_TRUE(w->LabelNoLogs()->isHidden());
  const std::vector<QCheckBox*> logBoxes = w->LogBoxes();
  // Must be an ASSERT, because the next lines index both entries.
  ASSERT_EQ(logBoxes.size(), 2u);
  EXPECT_EQ(logBoxes[0]->text().toStdString(), "Log 1");
  EXPECT_EQ(logBoxes[1]->text().toStdString(), "Log 3");
  EXPECT_TRUE(logBoxes[0]->isChecked());
  EXPECT_FALSE(logBoxes[1]->isChecked());
  EXPECT_EQ(logBoxes[0]->geometry().left(), 4);
  EXPECT_EQ(logBoxes[1]->geometry().top(), logBoxes[0]->geometry().top()) << "two columns";
  EXPECT_NE(w->Panel(4)->height(), without);
  QTest::mouseClick(logBoxes[1], Qt::LeftButton);
  // The tag is the definition's index in the sampler, 2 for "Log 3", not the position 1 of its
  // box.
  EXPECT_EQ(clicked, (std::vector<int32_t>{2}));

  // Detaches the sampler while it is still alive: it was declared after the window and is
  // therefore destroyed before it.
  w->SetMultiSampler(nullptr);
  w->UpdateLogging();
  EXPECT_TRUE(w->LogBoxes().empty());
  EXPECT_EQ(w->Panel(4)->height(), without);
}

}  // namespace
}  // namespace zrv
