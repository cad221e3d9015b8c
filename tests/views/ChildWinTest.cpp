// The view window base: the Qt-free rules by tables (captions, same-caption
// numbering, view kinds, placement, scales) and the window itself on Qt's
// offscreen platform with test sessions and a temporary settings file
// (placement, keys, captions, bindings, channel selectors, notices to the
// main window, saving after a move).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/ZRV_SensorSession.h"
#include "views/ChildWin.h"
#include "views/DebugAreaTestSupport.h"
#include "views/Tavro_Channels.h"
#include "views/WindowKeeper.h"

namespace zrv {
namespace {

// A bound on waits for the window system's events: only a fault reaches it.
constexpr int kEventBoundMs = 30000;

// ---- Qt-free rules ----

TEST(ChildWinBase, Captions) {
  // The source letter stands in brackets. A friendly name joins it after a colon; an empty one
  // takes the colon with it. An empty kind name still leaves the space after the bracket.
  EXPECT_EQ(BuildChildCaption('A', "Rack1", "Statistics"), "[A: Rack1] Statistics");
  EXPECT_EQ(BuildChildCaption('A', "", "Statistics"), "[A] Statistics");
  EXPECT_EQ(BuildChildCaption('C', "Lab", ""), "[C: Lab] ");
  // The number follows three spaces, and only when it is positive: 0 and -1 both give the plain
  // caption.
  EXPECT_EQ(CaptionWithNumber("Lab", 2), "Lab   (2)");
  EXPECT_EQ(CaptionWithNumber("Lab", 0), "Lab");
  EXPECT_EQ(CaptionWithNumber("Lab", -1), "Lab");
}

TEST(ChildWinBase, SameCaptionNumbering) {
  using V = std::vector<int32_t>;
  using S = std::vector<std::string>;
  // Numbers count from 1 within each caption that occurs more than once, in list order; a caption
  // that stands alone gets 0. So a, b, a, b, c gives 1, 1, 2, 2, 0. The result has one entry per
  // caption, and none for an empty list.
  const std::pair<S, V> cases[] = {
      {{"x", "x", "x", "y"}, {1, 2, 3, 0}},
      {{"a", "b", "a", "b", "c"}, {1, 1, 2, 2, 0}},
      {{"y", "x", "x", "x"}, {0, 1, 2, 3}},
      {{"a"}, {0}},
      {{}, {}},
  };
  for (const auto& [captions, numbers] : cases) EXPECT_EQ(NumberSameCaptions(captions), numbers);
}

TEST(ChildWinBase, ViewKinds) {
  const std::pair<int32_t, const char*> prefixes[] = {
      {1, "GraphicChild_"},   {2, "AllanChild_"},  {3, "TextChild_"},       {4, "RawChild_"},
      {5, "AllanTextChild_"}, {6, "VkpChild_"},    {7, "TextSensor_"},      {8, "MessageChild_"},
      {9, "LRTChild_"},       {10, "DebugChild_"}, {11, "StatisticChild_"},
  };
  for (const auto& [id, prefix] : prefixes) {
    const TViewKindInfo* kind = FindViewKind(id);
    // ASSERT rather than EXPECT, since the next line dereferences the pointer.
    ASSERT_NE(kind, nullptr) << id;
    EXPECT_EQ(kind->Prefix, prefix);
    EXPECT_EQ(ViewComponentName(id, 3), std::string(prefix) + "3");
  }
  EXPECT_EQ(FindViewKind(1)->ClassName, "TGraphicChild");
  EXPECT_EQ(FindViewKind(11)->ClassName, "TStatisticChild");
  // The ids run from 1 to 11. On either side of that range the lookup gives a null pointer and the
  // component name is empty, so callers must test the pointer before use.
  EXPECT_EQ(FindViewKind(0), nullptr);
  EXPECT_EQ(FindViewKind(12), nullptr);
  EXPECT_EQ(ViewComponentName(12, 1), "");
  EXPECT_EQ(ViewSettingsPrefix(4), "View_4_");
  EXPECT_EQ(kViewMessagePrefix, "ViewMessage_");
}

TEST(ChildWinBase, Placement) {
  const TChildBounds designed{67, 0, 900, 564};
  struct Case {
    int32_t offset;
    uint32_t anchors;
    TChildBounds shifted;
  };
  // An offset moves the view away from the edge it is anchored to: left and top add it (67 + 40 =
  // 107, 0 + 40 = 40), right and bottom subtract it (67 - 40 = 27, 0 - 40 = -40). Anchored to both
  // left and right, or to nothing, the view stays put. Width and height are unchanged in each
  // case.
  const Case cases[] = {
      {40, akLeft | akTop, {107, 40, 900, 564}},
      {40, akRight | akBottom, {27, -40, 900, 564}},
      {40, akLeft | akRight, {67, 0, 900, 564}},
      {0, akLeft | akTop, {67, 0, 900, 564}},
      {20, 0, {67, 0, 900, 564}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ApplyChildOffset(designed, c.offset, c.anchors), c.shifted) << c.offset;
  // The main window's corner at (100, 50): Top 40 < 50 moves down, Left stays.
  EXPECT_EQ(ApplyDefaultPos({107, 40, 900, 564}, {100, 50}), (TChildBounds{107, 90, 900, 564}));
  // The two axes are judged separately: Left 10 < 100 becomes 10 + 100 = 110, while Top 60 is
  // already past 50 and stays. The corner is added to the coordinate, it does not replace it.
  EXPECT_EQ(ApplyDefaultPos({10, 60, 900, 564}, {100, 50}), (TChildBounds{110, 60, 900, 564}));
}

TEST(ChildWinBase, Scales) {
  TScaleInfo s;
  // Value is Mantissa x 10^Exponent, so (2, -6) gives 2e-6 and (5, 3) gives 5000.
  s.SetScale(2, -6);
  EXPECT_EQ(s.Mantissa, 2);
  EXPECT_EQ(s.Exponent, -6);
  EXPECT_DOUBLE_EQ(s.Value, 2e-6);
  s.SetScale(5, 3);
  EXPECT_EQ(s.Value, 5000);

  // A stored scale is taken when its mantissa is 1, 2 or 5 and its value is a usable double.
  // Otherwise the call returns false and sets the default passed with it, here 1 and -3, which is
  // why each refused row expects 1e-3.
  struct Case {
    int32_t mantissa, exponent;
    bool taken;
    double value;
  };
  const Case cases[] = {
      {1, 0, true, 1},        {2, -9, true, 2e-9},   {5, 2, true, 500},
      {3, -6, false, 1e-3},   {0, 2, false, 1e-3},   {-2, 0, false, 1e-3},
      {10, 0, false, 1e-3},   {2, 400, false, 1e-3},  // beyond a double
      {1, -400, false, 1e-3},                         // a scale of 0
  };
  for (const Case& c : cases) {
    TScaleInfo t;
    EXPECT_EQ(t.SetStoredScale(c.mantissa, c.exponent, 1, -3), c.taken) << c.mantissa << "e" << c.exponent;
    EXPECT_DOUBLE_EQ(t.Value, c.value) << c.mantissa << "e" << c.exponent;
    // Must hold for refused input too: 2e400 would overflow to infinity and 1e-400 would underflow
    // to 0, and neither can serve as a scale.
    EXPECT_TRUE(std::isfinite(t.Value) && t.Value > 0);
  }
}

// ---- The window ----

using testing::TTestSession;

// What a test view has besides the base.
struct TTestChildParts {
  bool selectors = false;
  bool bottomPanel = false;
};

// A view as a subclass builds one: its kind name, and on request a channel
// selector per base, a colour panel and a bottom panel.
class TTestChild : public TMDIChild {
 public:
  using Parts = TTestChildParts;
  TTestChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent, Parts parts = {})
      : TMDIChild(index, std::move(session), std::move(onChildEvent),
                  "TTestChild[" + std::to_string(index) + "]") {
    // Set in the constructor because FormCreate, which CreateChild runs, already builds the
    // caption from it.
    KindName = "Statistics";
    if (parts.selectors) {
      // Array slots 0 and 1 belong to bases 1 and 2. The view is passed as the Qt parent, so it
      // deletes these widgets and the test must not.
      for (int32_t b = 0; b < 2; ++b) ChannelSelectors[b] = new TTavro_Channels(this);
      ColorPanels[0] = new QWidget(this);
    }
    if (parts.bottomPanel) BottomPanel = new QWidget(this);
  }
  void FormCreate() override {
    // Counts the calls so that a test can tell that creation runs this exactly once. The base
    // version must still run, as it binds the caption to the source.
    ++formCreates;
    TMDIChild::FormCreate();
  }
  // Takes the base number, 1 or 2, as Base() does, and not the array slot. Use it only on a view
  // built with selectors.
  TTavro_Channels* Selector(int32_t b) const { return ChannelSelectors[b - 1]; }
  QWidget* ColorPanel() const { return ColorPanels[0]; }
  QWidget* Bottom() const { return BottomPanel; }
  int formCreates = 0;
};

// Fixture for the window tests. The default position and the work area are static state shared by
// all views, so SetUp replaces them with fixed values and TearDown puts them back; the expected
// geometries below depend on both. Views report to events through a captured this, so they have to
// be gone before the fixture is, which a unique_ptr local to the test ensures.
class ChildWinTest : public testing::DebugLogTest {
 protected:
  void SetUp() override {
    DebugLogTest::SetUp();
    // Sessions keep their debug files in the temporary folder.
    settings = LoadSettings("DebugRootFolder=" + dir.File("Debug") + "/\n");
    testing::UseDebugArea(dbgChildWin, logId);
    savedDefaultPos = TMDIChild::DefaultPos;
    // This corner enters the expected bounds of the placement tests: a default Left below 100 or
    // Top below 50 is shifted by it.
    TMDIChild::DefaultPos = {100, 50};
    // A screen on which the designed 900 x 564 views fit wherever they stand.
    OverrideWorkArea(QRect(0, 0, 1920, 1080));
  }
  void TearDown() override {
    TMDIChild::DefaultPos = savedDefaultPos;
    OverrideWorkArea(std::nullopt);
    SetDebugConf(nullptr);
    DebugLogTest::TearDown();
  }
  std::shared_ptr<TTestSession> Session(uint32_t index, const std::string& friendlyName = "") {
    auto s = std::make_shared<TTestSession>(logId, index, settings);
    // Without a friendly name the open parameters are left untouched, and the caption shows the
    // source letter alone. Index 0 is source 'A', 1 is 'B', 2 is 'C'.
    if (!friendlyName.empty()) s->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, friendlyName);
    return s;
  }
  // A view of session at index; its notices go to events.
  TTestChild* View(int32_t index, std::shared_ptr<TSessionItem> session, TTestChild::Parts parts = {}) {
    // The caller owns the raw pointer: most tests wrap it in a unique_ptr, while others delete it
    // or let close() free it to watch the notices this causes.
    return TMDIChild::CreateChild<TTestChild>(
        index, std::move(session),
        [this](int32_t e, int32_t i) {
          // Stored as (event, view tag): event 1 is an activation, event 0 the end of the view.
          events.push_back({e, i});
        },
        parts);
  }
  // Reads the stored text itself, so booleans compare as "True" and "False", and an absent key
  // reads "<missing>".
  std::string Key(const std::string& name) { return Value(*settings, name); }

  std::shared_ptr<TZRVSettings> settings;
  std::vector<std::pair<int32_t, int32_t>> events;
  TChildPoint savedDefaultPos;
};

TEST_F(ChildWinTest, ConstructionBindsBaseOne) {
  auto a = Session(0, "Rack1");
  std::unique_ptr<TTestChild> v(View(3, a));
  EXPECT_EQ(v->formCreates, 1);
  EXPECT_EQ(v->Tag(), 3);
  EXPECT_EQ(v->GetDebugName(), "TTestChild[3]");
  EXPECT_EQ(v->GetSession(), a);
  EXPECT_EQ(v->GetSecondSession(), nullptr);
  EXPECT_EQ(v->GetDataManagement(), a->GetDataManagement());
  EXPECT_EQ(v->Base(1).SessionIndex, 0);
  EXPECT_EQ(v->Base(1).SessionKind, 0);
  // A plain test session is neither a counter nor a sensor, so the typed pointers stay null
  // although the base is bound.
  EXPECT_EQ(v->Base(1).TavroSession, nullptr);
  EXPECT_EQ(v->Base(1).CounterSession, nullptr);
  EXPECT_EQ(v->Base(1).SensorSession, nullptr);
  // An unbound base is marked by index -1 and kind 255, since 0 is a valid value for both.
  EXPECT_EQ(v->Base(2).SessionIndex, -1);
  EXPECT_EQ(v->Base(2).SessionKind, 255);
  EXPECT_EQ(v->GetSecondSessionIndex(), -1);
  EXPECT_TRUE(v->GetDefaultSettings());
  // Still the designed bounds: offset and default position come into play only with ReadSettings.
  EXPECT_EQ(v->geometry(), QRect(67, 0, 900, 564));
  EXPECT_TRUE(v->GetCaptionPanel()->isHidden());
  EXPECT_EQ(v->GetCaptionPanel()->height(), 32);
  // FormCreate ran UpdateSession: the caption is built.
  EXPECT_EQ(v->Caption(), "[A: Rack1] Statistics");
  EXPECT_EQ(v->GetCaptionText(), "[A: Rack1] Statistics");
  EXPECT_NE(DebugLog().find("TTestChild[3].BaseFormCreate"), std::string::npos);

  std::unique_ptr<TMDIChild> plain(TMDIChild::CreateChild<TMDIChild>(7, nullptr, nullptr));
  EXPECT_EQ(plain->GetDebugName(), "TMDIChild[7]");
}

TEST_F(ChildWinTest, CaptionsTitlesAndNumbers) {
  std::unique_ptr<TTestChild> v(View(1, Session(0)));
  EXPECT_EQ(v->Caption(), "[A] Statistics");
  // A title replaces the whole built caption, letter and kind included. The number is kept apart
  // from it: Caption() shows it, GetCaptionText() leaves it out, and it survives a change of
  // title.
  v->SetTitle("Lab");
  v->SetSameCaptionNumber(2);
  EXPECT_EQ(v->Caption(), "Lab   (2)");
  EXPECT_EQ(v->GetCaptionText(), "Lab");
  v->SetTitle("");
  EXPECT_EQ(v->Caption(), "[A] Statistics   (2)");
  v->SetSameCaptionNumber(0);
  EXPECT_EQ(v->Caption(), "[A] Statistics");
  EXPECT_NE(DebugLog().find("TTestChild[1].BaseSameCaptionNumber=2"), std::string::npos);

  // Without a source the caption stays as it is.
  std::unique_ptr<TTestChild> none(View(2, nullptr));
  none->SetTitle("Lab");
  EXPECT_EQ(none->Caption(), "");
  EXPECT_EQ(none->GetCaptionText(), "");
}

TEST_F(ChildWinTest, DefaultPlacementAndKeys) {
  std::unique_ptr<TTestChild> v(View(1, Session(2)));  // source 'C'
  v->ReadSettings(settings, "View_1_");
  // Two steps lead here, each with its own log line below. The offset of 40 gives Left 67 + 40 =
  // 107 and Top 0 + 40 = 40. Then 107 is already past the corner's 100 and stays, while 40 < 50
  // becomes 40 + 50 = 90.
  EXPECT_EQ(v->geometry(), QRect(107, 90, 900, 564));
  EXPECT_TRUE(v->GetDefaultSettings());
  EXPECT_EQ(v->GetSettingsPrefix(), "View_1_");
  // Missing keys are written back with their defaults.
  EXPECT_EQ(Key("View_1_DefaultSettings"), "True");
  // The designed 67 and 0 are written, not the shifted 107 and 90; otherwise the next reading with
  // default settings would shift them again.
  EXPECT_EQ(Key("View_1_Left"), "67");
  EXPECT_EQ(Key("View_1_Top"), "0");
  EXPECT_EQ(Key("View_1_Title"), "");
  EXPECT_EQ(Key("View_1_VirtualChannels"), "False");
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TTestChild[1].BaseReadSettings Bounds mit offset: 107, 40, 900, 564"),
            std::string::npos);
  EXPECT_NE(log.find("TTestChild[1].BaseReadSettings DefaultPos: 100, 50, l=107, t=40"), std::string::npos);
  EXPECT_NE(log.find("TTestChild[1].BaseReadSettings Bounds mit DefaultPos: 107, 90, 900, 564"),
            std::string::npos);

  v->SetTitle("Lab");
  v->SaveSettings(settings, "View_1_");
  // Saving stores the bounds as they now stand and clears the flag, so that later readings apply
  // no shift.
  EXPECT_EQ(Key("View_1_DefaultSettings"), "False");
  EXPECT_EQ(Key("View_1_Left"), "107");
  EXPECT_EQ(Key("View_1_Top"), "90");
  EXPECT_EQ(Key("View_1_Width"), "900");
  EXPECT_EQ(Key("View_1_Height"), "564");
  EXPECT_EQ(Key("View_1_Title"), "Lab");
  EXPECT_EQ(Key("View_1_VirtualChannels"), "False");
  // A view without a bottom panel writes no key for it.
  EXPECT_EQ(Key("View_1_BottomVis"), "<missing>");
  EXPECT_GE(settings->IniVersion(), 5);

  // Once saved, the stored bounds are used as they stand.
  settings->WriteInteger("View_1_Left", 10);
  settings->WriteInteger("View_1_Top", 5);
  std::unique_ptr<TTestChild> again(View(1, Session(2)));
  again->ReadSettings(settings, "View_1_");
  EXPECT_FALSE(again->GetDefaultSettings());
  // With default settings in force the same numbers would have ended at 10 + 40 + 100 = 150 and 5
  // + 40 + 50 = 95, so this tells the two paths apart.
  EXPECT_EQ(again->geometry(), QRect(10, 5, 900, 564));
  EXPECT_EQ(again->GetTitle(), "Lab");
  EXPECT_EQ(again->Caption(), "Lab");
}

TEST_F(ChildWinTest, SourceAOnlyKeepsRightOfTheMainWindow) {
  std::unique_ptr<TTestChild> v(View(1, Session(0)));
  v->ReadSettings(settings, "View_2_");
  // Source 'A' has no offset, so only the corner counts: 67 + 100 = 167 and 0 + 50 = 50.
  EXPECT_EQ(v->geometry(), QRect(167, 50, 900, 564));
}

TEST_F(ChildWinTest, BottomPanelAndSelectorKeys) {
  auto a = Session(0);
  a->GetDataManagement()->BaseSetChannelCount(6);
  std::unique_ptr<TTestChild> v(View(1, a, {true, true}));
  settings->WriteBool("View_1_BottomVis", false);
  v->ReadSettings(settings, "View_1_");
  // isHidden() reads the panel's own state. isVisible() would be no use here, as it is also false
  // for a child of a window that has not been shown.
  EXPECT_TRUE(v->Bottom()->isHidden());
  EXPECT_NE(DebugLog().find("TTestChild[1].BaseReadSettings switch BottomPanel.Visible to False"),
            std::string::npos);
  // The selector of base 1 takes the store's channel count.
  EXPECT_EQ(v->Selector(1)->GetMaxChannels(), 6);
  v->Bottom()->show();
  v->SaveSettings(settings, "View_1_");
  EXPECT_EQ(Key("View_1_BottomVis"), "True");
  EXPECT_TRUE(settings->HasKeyWithPrefix("View_1_Channel1_"));
  // The second selector saves its keys even though base 2 has no source.
  EXPECT_TRUE(settings->HasKeyWithPrefix("View_1_Channel2_"));
}

TEST_F(ChildWinTest, SelectorsFollowTheSourceTables) {
  auto a = Session(0);
  TTavro_ChannelData table = a->GetChannelData();
  table.Count = 8;
  table.SetColor(2, 0x123456);
  table.SetId(2, "X2");
  table.SetName(2, "Maser");
  // The table is a local copy, so the changes reach the session only through this call. It comes
  // before the view is built, whose binding then takes the table over.
  a->SetChannelData(table);
  TTavro_ChannelData virt = a->GetVirtualChannelData();
  virt.Count = 3;
  virt.SetName(1, "Mean");
  a->SetVirtualChannelData(virt);

  std::unique_ptr<TTestChild> v(View(1, a, {true}));
  TTavro_Channels& s = *v->Selector(1);
  EXPECT_EQ(s.GetMaxChannels(), 8);
  EXPECT_EQ(s.GetChannelColor(2), 0x123456);
  EXPECT_EQ(s.ChannelData().GetId(2), "X2");
  EXPECT_EQ(s.ChannelData().GetName(2), "Maser");
  EXPECT_EQ(v->GetChannelData().GetName(2), "Maser");
  EXPECT_EQ(v->ColorPanel()->palette().color(QPalette::Window), QColor(0x00, 0xFF, 0xFF));  // 0xFFFF00 as BGR
  // The second base has no source: its selector keeps its own table.
  EXPECT_EQ(v->GetChannelData2nd().GetName(2), v->Selector(2)->ChannelData().GetName(2));
  EXPECT_EQ(v->GetChannelData2nd().GetColor(2), v->Selector(2)->GetChannelColor(2));

  v->SetVirtualChannels(true);
  EXPECT_EQ(s.GetMaxChannels(), 3);
  EXPECT_EQ(s.ChannelData().GetName(1), "Mean");
  // Switching back keeps the virtual count until the next UpdateSession.
  v->SetVirtualChannels(false);
  EXPECT_EQ(s.GetMaxChannels(), 3);
  // Names and colours come back at once with the switch; only the count lags, so until the update
  // the selector shows the real table cut to three channels.
  EXPECT_EQ(s.ChannelData().GetName(2), "Maser");
  v->UpdateSession(1);
  EXPECT_EQ(s.GetMaxChannels(), 8);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TTestChild[1].BaseSetVirtualChannels=True"), std::string::npos);
  EXPECT_NE(log.find("TTestChild[1].BaseSetVirtualChannels=False"), std::string::npos);

  // A view without selectors hands out all-zero tables.
  std::unique_ptr<TTestChild> bare(View(2, a));
  EXPECT_EQ(bare->GetChannelData().Count, 0);
  EXPECT_EQ(bare->GetChannelData2nd().Count, 0);
}

TEST_F(ChildWinTest, SecondSessionAndChanges) {
  auto a = Session(0);
  auto b = Session(1);
  std::unique_ptr<TTestChild> v(View(1, a));
  v->SetSecondSession(b);
  v->SetSecondSession(b);  // already bound: binds again without a line
  EXPECT_EQ(v->GetSecondSession(), b);
  EXPECT_EQ(v->Base(2).SessionIndex, 1);
  v->ReadSettings(settings, "View_1_");
  EXPECT_EQ(v->GetSecondSessionIndex(), 1);
  std::string log = DebugLog();
  const auto first = log.find(".BaseSetSecondSession 1");
  ASSERT_NE(first, std::string::npos);
  // The second call with the same source must add no line, so the text may occur only once.
  EXPECT_EQ(log.find(".BaseSetSecondSession 1", first + 1), std::string::npos);

  // A source bound to neither base: both marked, neither re-bound.
  auto c = Session(2);
  // Every change marks both bases, but a base re-binds only when the new source stands in for its
  // own.
  v->SessionChanged(c);
  EXPECT_TRUE(v->Base(1).Changed);
  EXPECT_TRUE(v->Base(2).Changed);
  EXPECT_EQ(v->GetSession(), a);
  EXPECT_EQ(v->GetSecondSession(), b);

  // A replacement of source 'B' (same index) is taken up by base 2.
  auto b2 = Session(1);
  v->SessionChanged(b2);
  EXPECT_EQ(v->GetSecondSession(), b2);
  EXPECT_EQ(v->GetSession(), a);

  // The copy of source 'A' shares its index but is another source.
  auto aCopy = std::make_shared<TTestSession>(*a, std::make_shared<testing::TSessionRecord>());
  v->SessionChanged(aCopy);
  // An equal index alone is therefore not enough to re-bind: a copy must not push out the source
  // it was made from.
  EXPECT_EQ(v->GetSession(), a);

  v->SetSecondSession(nullptr);
  v->SessionChanged(c);
  EXPECT_EQ(v->Base(2).SessionIndex, -1);
  EXPECT_NE(DebugLog().find(".BaseSessionChanged: nil for base=2"), std::string::npos);

  v->MarkSessionsRemoved();
  EXPECT_TRUE(v->Base(1).Removed);
  // The open string is kept with the mark, so the source can still be named after its removal; an
  // unbound base records "nil".
  EXPECT_EQ(v->Base(1).OpenString, a->GetOpenString());
  EXPECT_EQ(v->Base(2).OpenString, "nil");
  // A copy of the base's record, so clearing it leaves the view alone. ClearFlags resets both
  // marks and the open string but keeps the session bound.
  TBaseInfo info = v->Base(1);
  info.ClearFlags();
  EXPECT_FALSE(info.Removed);
  EXPECT_FALSE(info.Changed);
  EXPECT_EQ(info.OpenString, "");
  EXPECT_EQ(info.Session, a);
}

TEST_F(ChildWinTest, SensorSourceAsSecondBase) {
  auto sensor = std::make_shared<TSensorSessionItem>(logId, 1, settings, nullptr, nullptr);
  sensor->SetOpenParams(TSensorSessionItem::kDemoOpenString, ctDemoNone, 0, "");
  // An empty string means success; otherwise it would hold the error. The device exists only from
  // here on, and the channel count checked below comes from it.
  ASSERT_EQ(sensor->OpenDevice(), "");
  ASSERT_NE(sensor->GetDevice(), nullptr);
  std::unique_ptr<TTestChild> v(View(1, Session(0), {true}));
  v->SetSecondSession(sensor);
  const TBaseInfo& b = v->Base(2);
  EXPECT_EQ(b.SensorSession, sensor.get());
  EXPECT_EQ(b.SensorData, sensor->GetSensorDM());
  EXPECT_EQ(b.SessionKind, stTCW122B);
  EXPECT_EQ(b.TavroSession, nullptr);
  EXPECT_EQ(b.YDWSession, nullptr);
  EXPECT_EQ(v->Selector(2)->GetMaxChannels(), sensor->GetDevice()->GetActiveChannelCount());
  sensor->CloseDevice(true);
}

TEST_F(ChildWinTest, NoticesToTheMainWindow) {
  // Held as a raw pointer because the delete below is itself the event under test.
  TTestChild* v = View(4, Session(0));
  v->FormActivate();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(1, 4));
  delete v;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], std::make_pair(0, 4));

  // Tag 0: activation is not reported.
  events.clear();
  std::unique_ptr<TTestChild> zero(View(0, Session(0)));
  zero->FormActivate();
  EXPECT_TRUE(events.empty());

  // An exception of the main window's handler ends in the debug log.
  TTestChild* failing = TMDIChild::CreateChild<TTestChild>(
      5, Session(0), [](int32_t, int32_t) { throw std::runtime_error("gone"); });
  // The notice is sent from the destructor, where an escaping exception would end the whole
  // program. The view has to catch it itself.
  EXPECT_NO_THROW(delete failing);
  EXPECT_NE(DebugLog().find("TTestChild[5].BaseFormDestroy"), std::string::npos);
}

TEST_F(ChildWinTest, ClosingClearsAndFreesTheView) {
  // QPointer turns null when the view is destroyed, which makes it possible to watch a window that
  // frees itself.
  QPointer<TTestChild> v(View(6, Session(1)));
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v));
  v->close();
  // The view may already be gone after close(). If it still waits for its deletion, its binding
  // must be cleared by now.
  if (v) {
    EXPECT_EQ(v->Base(1).Session, nullptr);
    EXPECT_EQ(v->Base(1).SessionIndex, -1);
  }
  // Without a running event loop a deferred deletion is not carried out by itself, so it is
  // delivered here by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(v.isNull());
  ASSERT_FALSE(events.empty());
  // Only the last notice is checked, since showing the window may have reported an activation
  // before.
  EXPECT_EQ(events.back(), std::make_pair(0, 6));
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TTestChild[6].BaseFormCloseQuery"), std::string::npos);
  // The line names the source index 1, so it has to be written before the binding is reset to -1.
  EXPECT_NE(log.find("TTestChild[6].BaseFormClose Sender=TTestChild , sIndex=1, aCopy=False"),
            std::string::npos);
}

TEST_F(ChildWinTest, SavesAfterAMoveButNotWhileReading) {
  std::unique_ptr<TTestChild> v(View(1, Session(0)));
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  // Never read or saved: no prefix to save under.
  v->move(120, 130);
  QCoreApplication::processEvents();
  // With an empty prefix the key would be stored as plain "Left", which is what this looks for.
  EXPECT_FALSE(settings->HasKeyWithPrefix("Left"));

  settings->WriteInteger("View_1_Left", 200);
  settings->WriteInteger("View_1_Top", 210);
  // Without this the stored 200 and 210 would be treated as defaults and could be shifted.
  settings->WriteBool("View_1_DefaultSettings", false);
  v->ReadSettings(settings, "View_1_");
  QCoreApplication::processEvents();
  ASSERT_TRUE(QTest::qWaitFor([&] { return v->geometry().topLeft() == QPoint(200, 210); }, kEventBoundMs));
  // A second round, so that a save set off by the last move event would be in the log before it is
  // checked.
  QCoreApplication::processEvents();
  // The bounds that ReadSettings set are no move of the operator's.
  EXPECT_EQ(DebugLog().find("-> SaveSettings"), std::string::npos);

  v->move(300, 220);
  // Compared with the actual geometry and not with 300, as the window system has the last word on
  // where a window stands. The save follows the move event, hence the wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Key("View_1_Left") == std::to_string(v->geometry().x()); },
                              kEventBoundMs));
  EXPECT_EQ(Key("View_1_Top"), std::to_string(v->geometry().y()));
  v->resize(500, 400);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Key("View_1_Width") == "500"; }, kEventBoundMs)) << DebugLog();
  EXPECT_NE(DebugLog().find("-> SaveSettings"), std::string::npos);
}

}  // namespace
}  // namespace zrv
