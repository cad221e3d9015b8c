// The digital-input window: its minimum sizes by table, and the window on
// Qt's offscreen platform bound to a counter session (cards appearing and
// going, stacking, orientation, bit order, Show All, Clear Changes, clicks
// whose masks persist with the view and reach the source's card records, a
// source that stops being a counter), and bound to a "DemoData" counter with
// digital-input cards switched on in the simulator.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/ZRV_Sync.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"
#include "views/DebugAreaTestSupport.h"
#include "views/LRTWin.h"
#include "views/LRTWinBase.h"
#include "views/SimulatorDemoSupport.h"
#include "views/Tavro_Colors.h"
#include "views/Tavro_Signals.h"

namespace zrv {
namespace {

TEST(LRTWinBase, MinimumSizes) {
  struct Case {
    bool horizontal, lowBitFirst;
    int32_t cards;
    TLRTWinSize size;
  };
  const Case cases[] = {
      {true, true, 3, {542, 199}},   // 36 x 3 + 8 + 44 + 39
      {true, false, 3, {542, 259}},  // 56 x 3 + 8 + 44 + 39
      {true, true, 0, {542, 91}},   {true, true, 8, {542, 379}},
      {false, true, 3, {374, 469}}, {false, false, 8, {374, 469}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LRTMinSize(c.horizontal, c.lowBitFirst, c.cards, 8, 44), c.size) << c.cards;
    if (c.horizontal) {
      EXPECT_EQ(LRTMinHeight(c.lowBitFirst, c.cards, 8, 44), c.size.Height);
    }
  }
  // The lamp area of 583 x 326 turns into 326 x 583.
  EXPECT_EQ(TurnLRTClient({583, 378}, 8, 44), (TLRTWinSize{326, 635}));
  EXPECT_EQ(TurnLRTClient({326, 635}, 8, 44), (TLRTWinSize{583, 378}));
}

using testing::TTestCounterSession;

// "7100;" and a blank and 8 hexadecimal digits per card, as the counter sends it.
std::string LRTLine(const std::vector<uint32_t>& words) {
  std::string line = "7100;";
  char field[16];
  for (uint32_t w : words) {
    std::snprintf(field, sizeof field, " %08X", w);
    line += field;
  }
  return line;
}

class LRTWinTest : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    InstallQtSystemColors();
    testing::UseDebugArea(dbgChildWin, logId);
    counter = std::shared_ptr<TTestCounterSession>(MakeCounter("QMJ-USB 1", ctUSB, 0));
  }
  void TearDown() override {
    SetDebugConf(nullptr);
    CounterSessionTest::TearDown();
  }
  std::unique_ptr<TLRTChild> Window(std::shared_ptr<TSessionItem> session) {
    std::unique_ptr<TLRTChild> w(TMDIChild::CreateChild<TLRTChild>(1, std::move(session), nullptr));
    w->show();
    return w;
  }
  // The store hears of cards as from the counter; the main window passes
  // the notice on to the view.
  void Cards(TLRTChild& w, const std::vector<uint32_t>& words) {
    ASSERT_TRUE(counter->GetQMJData()->AddLRT(LRTLine(words)));
    w.LRTCount();
  }
  TSignalState State(TLRTChild& w, int32_t card, int32_t lamp) {
    return w.Panel(card)->SignalPanel().GetLamp(lamp)->SignalState();
  }
  void ClickLamp(TLRTChild& w, int32_t card, int32_t lamp) {
    TLRTPanel* p = w.Panel(card);
    const TSignalRect r = p->SignalPanel().GetLamp(lamp)->Bounds();
    const QPoint at(p->Parts().SignalPanel.Left + r.Left + r.Width / 2,
                    p->Parts().SignalPanel.Top + r.Top + r.Height / 2);
    QTest::mouseClick(p, Qt::LeftButton, {}, at);
  }
  std::string Key(const std::string& name) { return Value(*settings, name); }

  std::shared_ptr<TTestCounterSession> counter;
};

// The bottom bar's captions are shown whole: each radio button as wide as its
// text needs, inside the "Bit0" group.
TEST_F(LRTWinTest, BitOrderCaptionsAreShownWhole) {
  auto w = Window(counter);
  for (const QRadioButton* rb : {w->RbLeft(), w->RbRight()}) {
    EXPECT_GE(rb->width(), rb->sizeHint().width()) << rb->text().toStdString();
    EXPECT_TRUE(rb->parentWidget()->rect().contains(rb->geometry())) << rb->text().toStdString();
  }
}

TEST_F(LRTWinTest, CreatedEmptyThenCardsAppearStacked) {
  counter->SetLRTInactive(2, 0xFF);  // a former window's mask: the new window starts with none
  auto w = Window(counter);
  EXPECT_EQ(w->GetDebugName(), "TLRTChild[1]");
  EXPECT_EQ(w->Caption(), "[A] Digital Inputs");
  EXPECT_EQ(w->size(), QSize(583, 378));
  EXPECT_EQ(w->minimumSize(), QSize(430, 124));
  EXPECT_EQ(w->CardCount(), 0);
  EXPECT_EQ(w->LRTData(2).Inactive, 0u);
  EXPECT_EQ(w->LRTData(2).SigName(1), "LRT2_Bit0");
  for (int32_t i = 1; i <= 8; ++i) EXPECT_TRUE(w->Panel(i)->isHidden()) << i;
  w->UpdateDisplay();  // no cards: nothing

  Cards(*w, {0x1, 0x2, 0x3});
  EXPECT_EQ(w->CardCount(), 3);
  int32_t top = 8;
  for (int32_t i = 1; i <= 3; ++i) {
    TLRTPanel* p = w->Panel(i);
    EXPECT_FALSE(p->isHidden()) << i;
    EXPECT_EQ(p->geometry(), QRect(0, top, 583, 37)) << i;  // lamps of 15 in 583
    EXPECT_EQ(p->Data(), &w->LRTData(i));
    EXPECT_TRUE(p->SignalPanel().MaskSet()) << "the card's mask hides inactive inputs";
    top += 37;
  }
  EXPECT_TRUE(w->Panel(4)->isHidden());

  w->UpdateDisplay();
  EXPECT_EQ(w->Panel(2)->GetValue(), 0x2u);
  EXPECT_EQ(State(*w, 2, 2), ssHigh);
  EXPECT_EQ(State(*w, 2, 1), ssLow);
  EXPECT_EQ(w->Panel(3)->ByteLabel(1), "0x03=3");
  const std::string log = Log();
  EXPECT_NE(log.find("TLRTChild[1].LRTCount=3"), std::string::npos);
  EXPECT_NE(log.find("TLRTChild[1].UpdateDisplay END"), std::string::npos);
  EXPECT_NE(log.find("TLRTChild[1].CreateChild finished: [A] Digital Inputs"), std::string::npos);
}

TEST_F(LRTWinTest, OrientationBitOrderAndMinimumSizes) {
  settings->SetAutoSaveSettings(false);
  auto w = Window(counter);
  Cards(*w, {0x1, 0x2, 0x3});
  w->SaveSettings(settings, "View_1_");  // the view's prefix for the writes at once

  // Rows to columns: the lamp area turns, the cards stand side by side.
  QTest::mouseClick(w->BtnChangeOrientation(), Qt::LeftButton);
  EXPECT_FALSE(w->Horizontal());
  EXPECT_EQ(Key("View_1_Horizontal"), "False") << "written at once";
  EXPECT_EQ(w->minimumSize(), QSize(374, 469));
  EXPECT_EQ(w->width(), 374);
  EXPECT_EQ(w->height(), 635);
  EXPECT_EQ(w->PanelAreaHeight(), 583);
  int32_t left = 0;
  for (int32_t i = 1; i <= 3; ++i) {
    TLRTPanel* p = w->Panel(i);
    EXPECT_FALSE(p->Horizontal());
    EXPECT_EQ(p->geometry().topLeft(), QPoint(left, 8)) << i;
    EXPECT_EQ(p->height(), 583) << i;
    EXPECT_EQ(p->width(), p->SignalPanel().Thickness() + p->MaxLabelWidth() + 20) << i;
    left += p->width();
  }

  // Back to rows: minimum height 36 x 3 + 8 + 44 + 39.
  QTest::mouseClick(w->BtnChangeOrientation(), Qt::LeftButton);
  EXPECT_TRUE(w->Horizontal());
  EXPECT_EQ(Key("View_1_Horizontal"), "True");
  EXPECT_EQ(w->minimumSize(), QSize(542, 199));
  EXPECT_EQ(w->Panel(2)->geometry().top(), 8 + w->Panel(1)->height());

  // Bit 0 at the right: the byte strip under every card, a higher minimum.
  w->RbRight()->click();
  EXPECT_EQ(Key("View_1_Bit0"), "Right");
  EXPECT_EQ(w->minimumHeight(), 259);
  for (int32_t i = 1; i <= 8; ++i) EXPECT_FALSE(w->Panel(i)->LowBitFirst()) << i;
  EXPECT_TRUE(w->Panel(1)->Parts().LabelPanelVisible);
  EXPECT_EQ(w->Panel(2)->geometry().top(), 8 + w->Panel(1)->height());
  EXPECT_EQ(w->Panel(1)->height(), w->Panel(1)->Parts().LabelPanel.Bottom());
  w->RbLeft()->click();
  EXPECT_EQ(Key("View_1_Bit0"), "Left");
  EXPECT_EQ(w->minimumHeight(), 199);
}

TEST_F(LRTWinTest, ShowAllClearChangesAndClicks) {
  auto w = Window(counter);
  Cards(*w, {0x0, 0x0});
  w->UpdateDisplay();
  // Card 2, input 1 goes high and back low: latched on both cards' lamps alike.
  Cards(*w, {0x1, 0x1});
  w->UpdateDisplay();
  Cards(*w, {0x0, 0x1});
  w->UpdateDisplay();
  EXPECT_EQ(State(*w, 1, 1), ssLowLow);
  EXPECT_EQ(State(*w, 2, 1), ssHighLow);
  QTest::mouseClick(w->BtnClearAll(), Qt::LeftButton);
  EXPECT_EQ(State(*w, 1, 1), ssLow);
  EXPECT_EQ(State(*w, 2, 1), ssHigh);

  // A click on a steady lamp of card 2 switches the input off.
  ClickLamp(*w, 2, 1);
  EXPECT_EQ(w->LRTData(2).Inactive, 0x1u);
  EXPECT_FALSE(w->Panel(2)->SignalPanel().GetLamp(1)->Visible);
  // Show All brings it back grey; Show Less hides it again.
  QTest::mouseClick(w->BtnShowAll(), Qt::LeftButton);
  EXPECT_EQ(w->BtnShowAll()->text(), "Show Less");
  EXPECT_TRUE(w->Panel(2)->SignalPanel().GetLamp(1)->Visible);
  EXPECT_EQ(State(*w, 2, 1), ssInactive);
  QTest::mouseClick(w->BtnShowAll(), Qt::LeftButton);
  EXPECT_EQ(w->BtnShowAll()->text(), "Show All");
  EXPECT_FALSE(w->Panel(2)->SignalPanel().GetLamp(1)->Visible);

  // Saved with the view; a window read from those settings keeps it hidden.
  w->SaveSettings(settings, "View_1_");
  EXPECT_EQ(Key("View_1_LRT2_Inactive"), "1");
  EXPECT_EQ(Key("View_1_LRT1_Inactive"), "0");
  EXPECT_EQ(Key("View_1_Horizontal"), "True");
  EXPECT_EQ(Key("View_1_Bit0"), "Left");
  w.reset();
  auto again = Window(counter);
  again->ReadSettings(settings, "View_1_");
  EXPECT_EQ(again->LRTData(2).Inactive, 0x1u);
  again->LRTCount();
  EXPECT_FALSE(again->Panel(2)->SignalPanel().GetLamp(1)->Visible);
  EXPECT_TRUE(again->Panel(1)->SignalPanel().GetLamp(1)->Visible);

  // A card that comes while all inputs are shown shows them too.
  QTest::mouseClick(again->BtnShowAll(), Qt::LeftButton);
  Cards(*again, {0x0, 0x0, 0x0});
  again->SaveSettings(settings, "View_1_");
  EXPECT_EQ(Key("View_1_LRT3_Inactive"), "0");
  EXPECT_TRUE(again->Panel(2)->SignalPanel().GetLamp(1)->Visible);
  ClickLamp(*again, 3, 4);
  EXPECT_EQ(again->LRTData(3).Inactive, 0x8u);
  EXPECT_TRUE(again->Panel(3)->SignalPanel().GetLamp(4)->Visible) << "shown grey";
  EXPECT_EQ(State(*again, 3, 4), ssInactive);
}

TEST_F(LRTWinTest, SettingsReadTurnsTheWindowWithoutWritingElsewhere) {
  settings = LoadSettings("View_4_Horizontal=False\nView_4_Bit0=Right\nView_4_LRT3_Inactive=4294967295\n");
  auto w = Window(counter);
  Cards(*w, {0x1, 0x2, 0x3});
  w->ReadSettings(settings, "View_4_");
  EXPECT_FALSE(w->Horizontal());
  EXPECT_TRUE(w->RbRight()->isChecked());
  EXPECT_FALSE(w->Panel(1)->LowBitFirst());
  EXPECT_EQ(w->LRTData(3).Inactive, 0xFFFFFFFFu);
  // No key went out under another prefix while reading.
  EXPECT_EQ(Key("Horizontal"), "<missing>");
  EXPECT_EQ(Key("Bit0"), "<missing>");
  EXPECT_EQ(Key("View_4_LRT1_Inactive"), "0") << "a missing key is written back with its default";
}

TEST_F(LRTWinTest, TheSourceTakesTheWindowsMasksAndGivesItsNames) {
  auto w = Window(counter);
  Cards(*w, {0x1, 0x2});
  w->UpdateDisplay();
  ClickLamp(*w, 1, 1);
  ASSERT_EQ(w->LRTData(1).Inactive, 0x1u);
  counter->SetLRTSignalName(1, 2, "Door");
  w->UpdateSession(1);
  EXPECT_EQ(counter->GetLRTData(1).Inactive, 0x1u) << "the window's mask wins";
  EXPECT_EQ(w->LRTData(1).SigName(2), "Door");
  EXPECT_EQ(w->LRTData(1).Inactive, 0x1u);
  EXPECT_EQ(w->Panel(1)->SignalPanel().GetLamp(2)->Hint, "Door");
  EXPECT_EQ(counter->GetLRTData(3).Inactive, 0u) << "hidden panels push nothing";
}

TEST_F(LRTWinTest, FewerCardsLeaveTheirPanelsFrozen) {
  auto w = Window(counter);
  Cards(*w, {0x1, 0x2, 0x3});
  w->UpdateDisplay();
  Cards(*w, {0x5, 0x6});
  EXPECT_EQ(w->CardCount(), 2);
  w->UpdateDisplay();
  EXPECT_FALSE(w->Panel(3)->isHidden());
  EXPECT_EQ(w->Panel(3)->GetValue(), 0x3u) << "no longer fed";
  EXPECT_EQ(w->Panel(2)->GetValue(), 0x6u);
}

TEST_F(LRTWinTest, TheFirstWordIsTakenEvenWhenItEqualsTheLampsStart) {
  // Before any word the lamps show every active input high (all ones): a
  // first word of all ones must still become the reference, or the first
  // change after it goes unlatched.
  auto w = Window(counter);
  Cards(*w, {0xFFFFFFFF});
  w->UpdateDisplay();
  EXPECT_TRUE(w->Panel(1)->HasValue());
  Cards(*w, {0xFFFFFFFE});
  w->UpdateDisplay();
  EXPECT_EQ(State(*w, 1, 1), ssLowHigh);
}

TEST_F(LRTWinTest, NothingIsShownForARemovedSource) {
  auto w = Window(counter);
  Cards(*w, {0x1});
  w->UpdateDisplay();
  Cards(*w, {0x0});
  w->MarkSessionsRemoved();
  w->UpdateDisplay();
  EXPECT_EQ(w->Panel(1)->GetValue(), 0x1u);
}

TEST_F(LRTWinTest, ASourceThatIsNoLongerACounterClosesTheWindow) {
  auto w = Window(counter);
  QPointer<TLRTChild> guard(w.get());
  auto sensor = std::make_shared<testing::TTestSession>(logId, 0, settings);
  w->SessionChanged(sensor);  // the same source index, now no counter
  w->UpdateSession(1);
  w.release();  // closing deletes the window
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
  EXPECT_NE(Log().find("TLRTChild[1].UpdateSession: not a TavroSession -> close LRT window"),
            std::string::npos);
}

// ---- A simulated counter ----

class LRTWinDemoTest : public testing::PolledDemoTest<LRTWinTest> {
 protected:
  // Reads the source's reports until a digital-input report came and hands
  // it to the store, as the counter's report evaluation does; its text.
  std::string NextLRTReport() {
    std::string found;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // against a hang
    while (found.empty() && std::chrono::steady_clock::now() < end) {
      std::string text;
      int64_t ms = -1;
      if (Multi_GetReportEx(demo->GetMultiID(), text, ms) != mrOk || text.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (text.starts_with("7100")) found = text;  // "7100: " and the words
    }
    if (!found.empty()) demo->GetQMJData()->AddLRT(found);
    return found;
  }
};

TEST_F(LRTWinDemoTest, AWindowOnADemoDataCounterShowsTheSimulatedInputs) {
  settings = LoadSettings("Session_2_DemoLRT=True\n");
  testing::SyncRecorder sync;
  demo = std::make_shared<TTestCounterSession>(logId, 2, settings, nullptr, events);
  demo->SetKeyPrefixValue("Session_2_");
  demo->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "Bench");
  demo->ReadSettings("Session_2_");
  ASSERT_TRUE(demo->GetDemoLRT());
  ASSERT_EQ(demo->OpenDevice(), "");
  auto w = Window(demo);
  EXPECT_EQ(w->Caption(), "[C: Bench] Digital Inputs");

  // One measurement cycle: one digital-input report of one card.
  pacer->Run(10);
  const std::string first = NextLRTReport();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(demo->GetLRTCards(), 1);
  bool notified = false;
  for (const std::string& item : sync.Take())
    notified |= item.rfind(std::to_string(CSyncLRTCards) + " ", 0) == 0;
  EXPECT_TRUE(notified) << "the main window hears of the new card count";
  w->LRTCount();
  ASSERT_EQ(w->CardCount(), 1);
  w->UpdateDisplay();
  const uint32_t word1 = demo->GetQMJData()->GetLRTValue(1);
  EXPECT_EQ(first.substr(5), LRTLine({word1}).substr(5));
  EXPECT_EQ(w->Panel(1)->GetValue(), word1);

  pacer->Run(10);
  ASSERT_FALSE(NextLRTReport().empty());
  w->UpdateDisplay();
  const uint32_t word2 = demo->GetQMJData()->GetLRTValue(1);
  ASSERT_NE(word1, word2) << "the simulator toggles its inputs every measurement";
  TLRTPanel* panel = w->Panel(1);
  EXPECT_EQ(panel->GetValue(), word2);
  // Every input that changed shows its new value in front and the old one
  // behind; the others show their value alone.
  const QImage& image = panel->Render();
  const QColor high = ToQColor(kSignalHighColor);
  const QColor low = ToQColor(kSignalLowColor);
  int changedInputs = 0;
  for (int32_t n = 1; n <= 32; ++n) {
    const uint32_t b = 1u << (n - 1);
    const TSignalShape* lamp = panel->SignalPanel().GetLamp(n);
    const TSignalRect front = lamp->FrontRect();
    const QPoint f(panel->Parts().SignalPanel.Left + front.Left + front.Width / 2,
                   panel->Parts().SignalPanel.Top + front.Top + front.Height / 2);
    EXPECT_EQ(image.pixelColor(f), (word2 & b) ? high : low) << n;
    const bool changed = ((word1 ^ word2) & b) != 0;
    EXPECT_EQ(lamp->Look().BackVisible, changed) << n;
    if (changed) {
      ++changedInputs;
      EXPECT_EQ(lamp->Look().Back, (word1 & b) ? kSignalHighColor : kSignalLowColor) << n;
    }
  }
  EXPECT_GT(changedInputs, 0);
  // Acknowledged, the lamps are steady again.
  QTest::mouseClick(w->BtnClearAll(), Qt::LeftButton);
  for (int32_t n = 1; n <= 32; ++n) EXPECT_FALSE(panel->SignalPanel().GetLamp(n)->Look().BackVisible) << n;
}

}  // namespace
}  // namespace zrv
