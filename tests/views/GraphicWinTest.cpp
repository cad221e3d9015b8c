// The graphic window on Qt's offscreen platform: bound to a "DemoData"
// counter session fed by the report thread it draws the simulated channels'
// lines; captions and image names, modes and their default scales, the
// range buttons, the centre functions with fake dialogs, the selectors'
// events and hints, and the settings keys with their legacy and broken forms.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/QMJ_DataManagement.h"
#include "foundation/Clock.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"
#include "sessions/ZRV_SensorSession.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"
#include "views/DebugAreaTestSupport.h"
#include "views/GraphicCenter.h"
#include "views/GraphicStore.h"
#include "views/GraphicWin.h"
#include "views/SimulatorDemoSupport.h"
#include "views/Tavro_ChannelLayout.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"
#include "views/Tavro_Plot.h"

namespace zrv {
namespace {

using testing::TTestCounterSession;

class FakeCenterTavro : public IGraphCenterTavro {
 public:
  void SetCaption(const std::string& c) override { caption = c; }
  void InitSession(std::shared_ptr<TSessionItem>, const TTavro_ChannelData&) override { ++inits; }
  void SetCenterValues(const std::vector<double>& v, int32_t f) override {
    shown = v;
    format = f;
  }
  int32_t RowCount() override { return static_cast<int32_t>(edited.size()); }
  double GetCenterValue(int32_t row) override {
    return row >= 1 && row <= RowCount() ? edited[static_cast<std::size_t>(row - 1)] : 0;
  }
  int32_t ShowModal() override {
    ++shows;
    return result;
  }
  std::string caption;
  std::vector<double> shown;
  std::vector<double> edited;
  int32_t format = -1, inits = 0, shows = 0, result = kModalOk;
};

class GraphicWinTest : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    (void)GetClock();
    CounterSessionTest::SetUp();
    settings = LoadSettings("DebugRootFolder=" + dir.File("Debug") + "/\n");
    testing::UseDebugArea(dbgGraphicChild, logId);
    GraphCenterDialogs().Tavro = center;
  }
  void TearDown() override {
    GraphCenterDialogs() = {};
    view.reset();
    if (thread) thread->Stop();
    thread.reset();
    SetSessionList(nullptr);
    if (session) session->CloseDevice(true);
    session.reset();
    if (simulator) {
      Gathera_Finalize();
      Multi_SetReceiveEvent(nullptr, true);
      SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, {});
    }
    SetDebugConf(nullptr);
    CounterSessionTest::TearDown();
  }
  // A counter session that is not opened (index 0: source A).
  void MakeSession(const std::string& friendly = "") {
    session = std::make_shared<TTestCounterSession>(logId, 0, settings, counterApi, events);
    session->SetKeyPrefixValue("Session_0_");
    session->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, friendly);
  }
  TGraphicChild& MakeView() {
    view.reset(TMDIChild::CreateChild<TGraphicChild>(1, session, TMDIChild::TChildEvent{}));
    view->SetGraphicMode(gmPhase);
    view->show();
    return *view;
  }
  std::string Key(const std::string& name) { return Value(*settings, name); }

  bool simulator = false;
  TTavro_Event event{"ReceiveEvent"};
  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
  std::shared_ptr<TTestCounterSession> session;
  std::unique_ptr<TZRV_ReportThread> thread;
  std::unique_ptr<TGraphicChild> view;
  std::shared_ptr<FakeCenterTavro> center = std::make_shared<FakeCenterTavro>();
};

// ---- The window on a simulated counter ----

TEST_F(GraphicWinTest, DemoDataCounterShowsItsChannelLines) {
  simulator = true;
  Gathera_Finalize();
  Multi_SetReceiveEvent(&event, false);
  testing::RegisterPacedSimulator(pacer, 5);
  session = std::make_shared<TTestCounterSession>(logId, 0, settings, nullptr, events);
  session->SetKeyPrefixValue("Session_0_");
  session->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
  ASSERT_EQ(session->OpenDevice(), "");
  // The mode the open asked for; the simulator starts in mode 0.
  const uint8_t mode = session->GetDemoMode();
  auto list = std::make_shared<TSessionList>();
  list->Add(session);
  SetSessionList(list);
  TGraphicChild& v = MakeView();
  view->resize(900, 400);
  thread = std::make_unique<TZRV_ReportThread>(&event);

  const auto store = session->GetQMJData();
  // The report thread writes the open's mode command between reports, so
  // the simulator's mode switch (which starts the store afresh) falls on
  // whichever simulated second the command reaches it: a fixed number of
  // cycles may end just after the switch. One simulated second is run per
  // try until the values are there, each once the report thread has taken
  // its reports (at 1000 ms every cycle is a 100 ms time stamp), so that a
  // slow report thread does not let the simulator run ahead. A bound
  // against a hang, not a timing check.
  int64_t cycles = 0;
  auto runUntil = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      pacer->Run(10);
      cycles += 10;
      while (session->GetDeviceMs() < cycles * 100) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  };
  auto values = [&](int32_t n) { return [&, n] { return store->GetValueIndex(-1, hsNone) >= n; }; };
  // The first values of the asked mode give the channel count and a start;
  // then more come.
  ASSERT_TRUE(runUntil([&] { return session->GetMode() == mode && values(2)(); }));
  v.UpdateDisplay();
  ASSERT_TRUE(runUntil(values(10)));
  v.UpdateDisplay();
  // Centre every channel on its newest value; the lines go on from there
  // past the value labels at the left edge.
  v.BtnCenterClick();
  ASSERT_TRUE(runUntil(values(95)));
  v.UpdateDisplay();

  const int32_t channels = store->GetChannelCount();
  ASSERT_GE(channels, 2);
  TGraphicModel& model = v.GetModel();
  ASSERT_GT(model.PlotX(1, hsNone), 80);
  EXPECT_TRUE(model.Info(1).DataAvailable);
  const QImage& image = v.GetPlot()->GetImage();
  const TPlotFrame& frame = v.GetPlot()->Frame();
  // The newest value of every channel lies on its line: the pixel at its
  // column and row has the channel's colour (or another channel's line
  // crosses there, which the other channels then show).
  const int32_t newest = TDataManagement::WrapIndex(model.DataX(1, hsNone), -1);
  const int32_t column = kPlotLeft + model.PlotX(1, hsNone) - 1;
  int32_t found = 0;
  for (int32_t c = 1; c <= channels; ++c) {
    const std::vector<double> last = store->GetPhaseDiffValues(false, c, newest, 1);
    ASSERT_EQ(last.size(), 1u);
    int32_t y = 0;
    ASSERT_TRUE(ValueToY(model.ToPixels(1, c, last[0]), c, frame, y));
    const QColor want = ToQColor(v.GetLeftChannels()->GetChannelColor(c));
    const QRgb got = image.pixel(column, y);
    if (got == want.rgb()) ++found;
    bool line = false;
    for (int32_t o = 1; o <= channels; ++o)
      line = line || got == ToQColor(v.GetLeftChannels()->GetChannelColor(o)).rgb();
    EXPECT_TRUE(line) << "channel " << c << " at " << column << "/" << y;
  }
  EXPECT_GE(found, 1);
  // Every channel's colour shows somewhere in the data columns.
  for (int32_t c = 1; c <= channels; ++c) {
    const QRgb want = ToQColor(v.GetLeftChannels()->GetChannelColor(c)).rgb();
    bool seen = false;
    for (int32_t x = kPlotLeft; x < kPlotLeft + model.PlotX(1, hsNone) && !seen; ++x)
      for (int32_t y = kPlotTop + 1; y < frame.PlotBottom && !seen; ++y) seen = image.pixel(x, y) == want;
    EXPECT_TRUE(seen) << "channel " << c;
  }
  // The window grew by 2 pixels on the first drawing tick and came back.
  EXPECT_EQ(v.GetLinuxSpecial(), 2);
}

// ---- Captions, modes, scales ----

TEST_F(GraphicWinTest, CaptionsAndImageNames) {
  MakeSession("Rack");
  TGraphicChild& v = MakeView();
  EXPECT_EQ(v.Caption(), "[A: Rack] Graph: Phase Difference ( Δ Chan. 1)");
  EXPECT_EQ(v.GetImageName(), "A_Rack_Phase Difference ( Δ Chan. 1)");
  EXPECT_EQ(v.GetGraphicModeName(), "[A: Rack] Phase Difference");
  EXPECT_EQ(v.GetGraphicModeCaption(2), "");
  v.SetTitle("Lab:1");
  EXPECT_EQ(v.Caption(), "Lab:1");
  EXPECT_EQ(v.GetImageName(), "Lab_1");
  v.SetTitle("");
  v.SetGraphicMode(gmSensor);
  EXPECT_EQ(v.GetGraphicModeCaption(1), "");  // a counter base in gmSensor
}

TEST_F(GraphicWinTest, ModesSetDefaultScalesAndUnits) {
  MakeSession();
  TGraphicChild& v = MakeView();
  struct Case {
    TGraphicMode mode;
    double value;
    const char* unit;
  };
  const Case cases[] = {{gmPhase, 1e-9, "s"}, {gmFreqAbs, 1e-3, "Hz"}, {gmFreqRel, 1e-9, "%"}};
  for (const Case& c : cases) {
    v.SetGraphicMode(c.mode);
    for (int32_t ch : {1, 13, 24}) {
      EXPECT_DOUBLE_EQ(v.GetModel().Info(1).Scale(ch).Value, c.value) << c.mode;
      EXPECT_EQ(v.GetModel().Info(1).Scale(ch).UnitText, c.unit) << c.mode;
    }
    // Base 2 follows base 1 until it is set on its own.
    EXPECT_EQ(v.GraphicModeRight(), c.mode);
  }
  v.SetGraphicModeRight(gmPhase);
  EXPECT_EQ(v.GraphicModeRight(), gmPhase);
  EXPECT_EQ(v.GraphicMode(), gmFreqRel);

  // A restored window keeps its scales and changes only the units.
  v.SaveSettings(settings, "View_1_");
  v.ReadSettings(settings, "View_1_");
  EXPECT_FALSE(v.GetDefaultSettings());
  v.GetModel().Info(1).Scale(4).SetScale(5, -7);
  v.SetGraphicMode(gmFreqAbs);
  EXPECT_DOUBLE_EQ(v.GetModel().Info(1).Scale(4).Value, 5e-7);
  EXPECT_EQ(v.GetModel().Info(1).Scale(4).UnitText, "Hz");
}

TEST_F(GraphicWinTest, RangeButtonsChangeEveryChannelAndSaveAtOnce) {
  MakeSession();
  TGraphicChild& v = MakeView();
  v.SaveSettings(settings, "View_1_");
  TGraphInfo& info = v.GetModel().Info(1);
  info.ScaleChannelCount = 3;
  for (int32_t c = 1; c <= 24; ++c) info.Scale(c).SetScale(5, -9);
  v.Button("BtnRange_p")->click();
  EXPECT_EQ(info.Scale(1).Mantissa, 1);
  EXPECT_EQ(info.Scale(1).Exponent, -8);
  EXPECT_EQ(info.Scale(24).Exponent, -8);
  EXPECT_DOUBLE_EQ(info.UnitsPerDiv, 1e-8);
  EXPECT_DOUBLE_EQ(v.GetPlot()->YInfo(1).UnitsPerDiv, 1e-8);
  EXPECT_EQ(Key("View_1_RangeChannels1"), "3");
  EXPECT_EQ(Key("View_1_Scale_1_3"), "1, -8, 0, 0");
  v.Button("BtnRange_m")->click();
  v.Button("BtnRange_m")->click();
  EXPECT_EQ(info.Scale(2).Mantissa, 2);
  EXPECT_EQ(info.Scale(2).Exponent, -9);
  v.Button("BtnRange_mm")->click();
  EXPECT_EQ(info.Scale(2).Exponent, -10);
  v.Button("BtnRange_pp")->click();
  EXPECT_EQ(info.Scale(2).Exponent, -9);
}

// ---- Centring ----

TEST_F(GraphicWinTest, CounterCentreDialogAndImmediateCentre) {
  MakeSession("Rack");
  TGraphicChild& v = MakeView();
  TGraphInfo& info = v.GetModel().Info(1);
  center->edited = {1.5, -2.5, 3.5};
  center->result = 0;  // Cancel
  v.ShowCenterDialog();
  EXPECT_EQ(center->shows, 1);
  EXPECT_EQ(center->caption, "[A: Rack] Phase Difference");
  EXPECT_EQ(center->format, 0);
  EXPECT_EQ(info.Scale(2).Center, 0);
  center->result = kModalOk;
  v.ShowCenterDialog();
  EXPECT_EQ(info.Scale(1).Center, 1.5);
  EXPECT_EQ(info.Scale(2).Center, -2.5);
  EXPECT_EQ(info.Scale(3).Center, 3.5);
  EXPECT_EQ(info.Scale(4).Center, 0);
  v.SetGraphicMode(gmFreqRel);
  v.ShowCenterDialog();
  EXPECT_EQ(center->format, 1);
  // The centre button takes the newest values without a dialog; a store
  // without values changes nothing.
  v.BtnCenterClick();
  EXPECT_EQ(center->shows, 3);
  EXPECT_EQ(info.Scale(2).Center, -2.5);
  v.SetGraphicMode(gmPhase);
  // A missing value (NaN) keeps the channel's centre.
  center->edited = {std::nan(""), 4};
  v.ShowCenterDialog();
  EXPECT_EQ(info.Scale(1).Center, 1.5);
  EXPECT_EQ(info.Scale(2).Center, 4);
  // No dialog installed: nothing happens.
  GraphCenterDialogs().Tavro.reset();
  center->edited = {9};
  v.ShowCenterDialog();
  EXPECT_EQ(info.Scale(1).Center, 1.5);
}

// ---- Selectors ----

TEST_F(GraphicWinTest, SelectionFindsAnEnabledChannel) {
  MakeSession();
  session->GetQMJData()->BaseSetChannelCount(8);
  TGraphicChild& v = MakeView();
  v.SaveSettings(settings, "View_1_");
  TTavro_Channels* left = v.GetLeftChannels();
  for (int32_t c = 1; c <= 24; ++c) left->SetChannelEnabled(c, c == 7 || c == 3);
  TGraphInfo& info = v.GetModel().Info(1);
  info.Selected = 5;
  info.Scale(7).SetScale(2, -6);
  v.ChannelSelected(left, 0);
  EXPECT_EQ(info.Selected, 7);
  EXPECT_EQ(Key("View_1_Selected1"), "7");
  EXPECT_DOUBLE_EQ(info.UnitsPerDiv, 2e-6);
  // Past the last enabled channel: the first from channel 1 on.
  info.Selected = 8;
  v.ChannelSelected(left, 0);
  EXPECT_EQ(info.Selected, 3);
  // A counter selects its first enabled channel and switches the clicked one off.
  v.ChannelSelected(left, 7);
  EXPECT_EQ(info.Selected, 3);
  EXPECT_FALSE(left->GetChannelEnabled(7));
  // With no channel on, the clicked one is the selection (never channel 0).
  for (int32_t c = 1; c <= 24; ++c) left->SetChannelEnabled(c, false);
  v.ChannelSelected(left, 5);
  EXPECT_EQ(info.Selected, 5);
}

TEST_F(GraphicWinTest, SelectorHintNamesTheChannelUnderTheCell) {
  MakeSession();
  TGraphicChild& v = MakeView();
  TTavro_Channels* left = v.GetLeftChannels();
  for (int32_t c = 1; c <= 24; ++c) left->ChannelData().SetName(c, "Name" + std::to_string(c));
  ASSERT_GE(left->ColCount(), 2) << "a two-column selector";
  const int32_t cell = left->CellSize();
  // The cell in the second column of the first row.
  v.ChannelsMouseMove(left, cell + cell / 2, cell / 2);
  const int32_t channel = left->CellToChannel(1, 0);
  ASSERT_NE(channel, 1);
  if (channel <= left->GetMaxChannels()) {
    EXPECT_EQ(left->toolTip().toStdString(), "Name" + std::to_string(channel));
  } else {
    EXPECT_EQ(left->toolTip().toStdString(), "");
  }
  v.ChannelsMouseMove(left, cell / 2, cell / 2);
  EXPECT_EQ(left->toolTip().toStdString(), "Name" + std::to_string(left->CellToChannel(0, 0)));
}

// ---- Settings ----

TEST_F(GraphicWinTest, StoredScalesSelectionsAndTheirBrokenForms) {
  MakeSession();
  TGraphicChild& v = MakeView();
  v.SaveSettings(settings, "View_1_");
  settings->WriteBool("View_1_DefaultSettings", false);
  settings->WriteInteger("View_1_RangeChannels1", 99);  // bounds a loop over 24 scales
  settings->WriteString("View_1_Scale_1_3", "2, -6, 21.5, 1");
  settings->WriteString("View_1_Scale_1_4", "2, -6");
  settings->WriteString("View_1_Scale_1_5", "2, -6, abc, 1");
  settings->WriteString("View_1_Scale_1_6", "3, -6, 1, 0");  // no 1-2-5 mantissa
  settings->WriteInteger("View_1_Selected1", 77);
  settings->WriteInteger("View_1_HScale", 9);
  settings->WriteInteger("View_1_GraphicMode1", 300);  // no byte: the mode stays
  TGraphInfo& info = v.GetModel().Info(1);
  info.Scale(4).SetScale(5, -4);
  info.Scale(4).OffsetDiv = 3;
  info.Scale(5).SetScale(5, -4);
  v.ReadSettings(settings, "View_1_");

  EXPECT_EQ(info.Scale(3).Mantissa, 2);
  EXPECT_EQ(info.Scale(3).Exponent, -6);
  EXPECT_EQ(info.Scale(3).AvgValue, 21.5);
  EXPECT_EQ(info.Scale(3).OffsetDiv, 1);
  EXPECT_DOUBLE_EQ(info.Scale(3).CenterLine, 21.5 - 2e-6);
  EXPECT_DOUBLE_EQ(info.Scale(4).Value, 5e-4);  // short form of INI version >= 3: kept
  EXPECT_EQ(info.Scale(4).OffsetDiv, 0);
  EXPECT_DOUBLE_EQ(info.Scale(5).Value, 5e-4);  // no number: kept
  EXPECT_DOUBLE_EQ(info.Scale(6).Value, 1e-9);  // the mode's default
  EXPECT_EQ(info.Selected, 1);
  EXPECT_EQ(v.GetHScale(), hsNone);
  EXPECT_TRUE(v.Radio(hsNone)->isChecked());

  // Written back: keys of both bases and the horizontal scale.
  v.SaveSettings(settings, "View_1_");
  EXPECT_EQ(Key("View_1_GraphicMode1"), "0");
  EXPECT_EQ(Key("View_1_GraphicMode2"), "0");
  EXPECT_EQ(Key("View_1_Adjust256"), "False");
  EXPECT_EQ(Key("View_1_Selected1"), "1");
  EXPECT_EQ(Key("View_1_HScale"), "0");
  EXPECT_EQ(Key("View_1_Scale_1_3"), "2, -6, 21.5, 1");
}

TEST_F(GraphicWinTest, LegacyScaleKeysOfOldSettingsFiles) {
  MakeSession();
  settings = LoadSettings(
      "INI_Version=2\nView_1_DefaultSettings=0\nView_1_RangeChannels1=2\n"
      "View_1_RangeDiff1_2=5\nView_1_RangeFaktor1_2=-7\nView_1_AvgValue1_2=1.25\n"
      "View_1_OffsetDiv1_2=2\n");
  TGraphicChild& v = MakeView();
  v.ReadSettings(settings, "View_1_");
  const TScaleInfo& s = v.GetModel().Info(1).Scale(2);
  EXPECT_EQ(s.Mantissa, 5);
  EXPECT_EQ(s.Exponent, -7);
  EXPECT_EQ(s.AvgValue, 1.25);
  EXPECT_EQ(s.OffsetDiv, 2);
  EXPECT_DOUBLE_EQ(s.CenterLine, 1.25 - 2 * 5e-7);
}

TEST_F(GraphicWinTest, SignalIndexOutsideTheSignalsOnlySavesTheSelection) {
  MakeSession();
  TGraphicChild& v = MakeView();
  v.SaveSettings(settings, "View_1_");
  settings->DeleteKeysWithPrefix("View_1_Selected");
  v.SetSignalIndex(1, 6);
  EXPECT_EQ(v.GetModel().Info(1).SignalIndex, 0);
  EXPECT_EQ(Key("View_1_Selected1"), "1");
  EXPECT_EQ(Key("View_1_Selected2"), "1");
  // A counter has no sensor device: the choice waits for one.
  v.SetSignalIndex(1, 2);
  EXPECT_TRUE(v.GetModel().Info(1).SignalPending);
  EXPECT_EQ(v.GetModel().Info(1).SignalName, "Signal_2");
}

}  // namespace
}  // namespace zrv

namespace zrv {
namespace {

// ---- Binding rules and sources that no longer fit ----

TEST_F(GraphicWinTest, BindingFixesTheModeBySource) {
  MakeSession();
  TBaseInfo counter;
  counter.Bind(session);
  TGraphInfo info;
  info.Mode = gmSensor;
  BindGraphInfo(info, counter);
  EXPECT_EQ(info.Mode, gmPhase);
  info.Mode = gmFreqRel;
  BindGraphInfo(info, counter);
  EXPECT_EQ(info.Mode, gmFreqRel);
  ASSERT_NE(info.Store, nullptr);

  auto copy = TTavroSessionItem::CopyVKPPart(*session);
  TBaseInfo vkp;
  vkp.Bind(copy);
  BindGraphInfo(info, vkp);
  EXPECT_EQ(info.Mode, gmVKPdiff);

  auto sensor = std::make_shared<TSensorSessionItem>(logId, 1, settings, nullptr, nullptr);
  sensor->SetOpenParams(TSensorSessionItem::kDemoOpenString, ctDemoNone, 0, "");
  TBaseInfo s;
  s.Bind(sensor);
  BindGraphInfo(info, s);
  EXPECT_EQ(info.Mode, gmSensor);
  EXPECT_TRUE(info.DataAvailable);

  TBaseInfo none;
  BindGraphInfo(info, none);
  EXPECT_EQ(info.Store, nullptr);
  EXPECT_FALSE(info.DataAvailable);
}

TEST_F(GraphicWinTest, ASensorWindow) {
  auto sensor = std::make_shared<TSensorSessionItem>(logId, 1, settings, nullptr, nullptr);
  sensor->SetOpenParams(TSensorSessionItem::kDemoOpenString, ctDemoNone, 0, "");
  std::unique_ptr<TGraphicChild> v(
      TMDIChild::CreateChild<TGraphicChild>(2, sensor, TMDIChild::TChildEvent{}));
  EXPECT_EQ(v->GraphicMode(), gmSensor);
  EXPECT_EQ(v->GetGraphicModeCaption(1), "Sensor");
  EXPECT_EQ(v->GetLeftChannels()->MouseClickAction(), mcaSelectedToggleEnabled);
  EXPECT_EQ(v->Caption(), "[B] Graph: Sensor");
}

TEST_F(GraphicWinTest, ASourceThatNoLongerFitsClosesTheWindow) {
  MakeSession();
  QPointer<TGraphicChild> v(TMDIChild::CreateChild<TGraphicChild>(1, session, TMDIChild::TChildEvent{}));
  v->SetGraphicMode(gmPhase);
  v->show();
  // Source A becomes a sensor: a counter mode cannot show it.
  auto sensor = std::make_shared<TSensorSessionItem>(logId, 0, settings, nullptr, nullptr);
  sensor->SetOpenParams(TSensorSessionItem::kDemoOpenString, ctDemoNone, 0, "");
  v->SessionChanged(sensor);
  v->UpdateSession(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(v.isNull());
  EXPECT_NE(Log().find("TGraphicChild[1].UpdateSession: not a Tavro_Session -> close graphic window"),
            std::string::npos);
}

}  // namespace
}  // namespace zrv

namespace zrv {
namespace {

class FakeCenterSensor : public IGraphCenterSensor {
 public:
  void SetColor(int32_t c) override { color = c; }
  void SetCaption(const std::string& c) override { caption = c; }
  void SetCenterValue(double v) override { shownValue = v; }
  void SetOffset(int32_t d) override { shownOffset = d; }
  double GetCenterValue() override { return value; }
  int32_t GetOffset() override { return offset; }
  int32_t ShowModal() override { return result; }
  int32_t color = 0, shownOffset = 0, offset = 0, result = kModalOk;
  double shownValue = 0, value = 0;
  std::string caption;
};

// The demo sensor: channels 1, 2 voltage (signal 3), 3, 5 temperature
// (signal 1), 4, 6 humidity (signal 2).
TEST_F(GraphicWinTest, SensorSignalsScalesAndCentre) {
  auto sensor = std::make_shared<TSensorSessionItem>(logId, 1, settings, nullptr, nullptr);
  sensor->SetOpenParams(TSensorSessionItem::kDemoOpenString, ctDemoNone, 0x00FF00, "Hut");
  ASSERT_EQ(sensor->OpenDevice(), "");
  ASSERT_NE(sensor->GetDevice(), nullptr);
  auto centre = std::make_shared<FakeCenterSensor>();
  GraphCenterDialogs().Sensor = centre;
  {
    std::unique_ptr<TGraphicChild> v(
        TMDIChild::CreateChild<TGraphicChild>(2, sensor, TMDIChild::TChildEvent{}));
    TGraphInfo& info = v->GetModel().Info(1);
    EXPECT_EQ(info.DefaultsState, 1);
    EXPECT_DOUBLE_EQ(info.Scale(1).Value, 0.2);
    EXPECT_EQ(info.Scale(1).UnitText, "V");
    EXPECT_EQ(info.Scale(1).AvgValue, 11.0);
    EXPECT_DOUBLE_EQ(info.Scale(3).Value, 1.0);
    EXPECT_EQ(info.Scale(4).UnitText, "%");

    // A range step changes the channels of the selected channel's signal.
    info.Selected = 4;
    v->DoRange(1, 0);
    EXPECT_DOUBLE_EQ(info.Scale(4).Value, 0.5);
    EXPECT_DOUBLE_EQ(info.Scale(6).Value, 0.5);
    EXPECT_DOUBLE_EQ(info.Scale(2).Value, 0.2);
    EXPECT_DOUBLE_EQ(info.Scale(3).Value, 1.0);

    // Signal 1: the temperature channels are on, the first of them selected.
    v->SetSignalIndex(1, 1);
    EXPECT_EQ(info.SignalName, "Temperature");
    EXPECT_FALSE(info.SignalPending);
    EXPECT_EQ(info.Selected, 3);
    for (int32_t c = 1; c <= 6; ++c)
      EXPECT_EQ(v->GetLeftChannels()->GetChannelEnabled(c), c == 3 || c == 5) << c;
    EXPECT_DOUBLE_EQ(info.UnitsPerDiv, 1.0);

    // The centre dialog: value 25 and two divisions below the centre line,
    // for the temperature channels only.
    centre->value = 25;
    centre->offset = 2;
    v->BtnCenterClick();
    EXPECT_EQ(centre->caption, "[B: Hut] Sensor");
    EXPECT_EQ(centre->color, 0x00FF00);
    EXPECT_EQ(info.Scale(3).AvgValue, 25);
    EXPECT_EQ(info.Scale(5).OffsetDiv, 2);
    EXPECT_DOUBLE_EQ(info.Scale(5).CenterLine, 23);
    EXPECT_EQ(info.Scale(4).OffsetDiv, 0);
    EXPECT_TRUE(v->GetPlot()->YInfo(1).Absolute);
    EXPECT_DOUBLE_EQ(v->GetPlot()->YInfo(1).CenterValue, 23);
    // Cancel changes nothing.
    centre->result = 0;
    centre->value = 99;
    v->BtnCenterClick();
    EXPECT_EQ(info.Scale(3).AvgValue, 25);
  }
  sensor->CloseDevice(true);
}

}  // namespace
}  // namespace zrv

namespace zrv {
namespace {

// ---- Display tick, interval, horizontal scale, width step ----

TEST_F(GraphicWinTest, TickMakesTheScalesOfAllChannelsEqualAndSavesThem) {
  MakeSession();
  session->GetQMJData()->BaseSetChannelCount(4);
  TGraphicChild& v = MakeView();
  v.SaveSettings(settings, "View_1_");
  TGraphInfo& info = v.GetModel().Info(1);
  info.Scale(1).SetScale(2, -7);
  info.Scale(3).SetScale(5, -4);
  v.UpdateDisplay();
  EXPECT_EQ(info.ScaleChannelCount, 4);
  EXPECT_DOUBLE_EQ(info.Scale(3).Value, 2e-7);
  EXPECT_DOUBLE_EQ(info.Scale(4).Value, 2e-7);
  EXPECT_EQ(Key("View_1_RangeChannels1"), "4");
  EXPECT_EQ(Key("View_1_Scale_1_4"), "2, -7, 0, 0");
  EXPECT_EQ(v.GetLeftChannels()->GetMaxChannels(), 4);
  // Equal counts leave the scales alone.
  info.Scale(3).SetScale(5, -4);
  v.UpdateDisplay();
  EXPECT_DOUBLE_EQ(info.Scale(3).Value, 5e-4);
}

TEST_F(GraphicWinTest, NoChannelsAndNoConnection) {
  session = std::make_shared<TTestCounterSession>(logId, 0, settings, counterApi, events);
  session->SetOpenParams("none", ctDemoNone, 0xFFFF00, "");
  TGraphicChild& v = MakeView();
  const QImage before = v.GetPlot()->GetImage().copy();
  v.UpdateDisplay();
  const std::string log = Log();
  EXPECT_NE(log.find("TGraphicChild[1].UpdateDisplay: no channels"), std::string::npos);
  EXPECT_NE(log.find("TGraphicChild[1].UpdateDisplay(1) no connection"), std::string::npos);
  EXPECT_NE(log.find("TGraphicChild[1].UpdateSession(1) no connection"), std::string::npos);
  // The message is written in red on the left of the centre line.
  const QImage& after = v.GetPlot()->GetImage();
  const int32_t cy = v.GetPlot()->Frame().CenterY;
  bool red = false;
  for (int32_t x = 18; x < 120 && !red; ++x)
    for (int32_t y = cy - 10; y <= cy + 10 && !red; ++y)
      red = qRed(after.pixel(x, y)) > 200 && qGreen(after.pixel(x, y)) < 80;
  EXPECT_TRUE(red);
}

TEST_F(GraphicWinTest, IntervalHorizontalScaleAndWidthStep) {
  MakeSession();
  TGraphicChild& v = MakeView();
  v.SaveSettings(settings, "View_1_");
  v.SetIntervalMs(1000);
  EXPECT_EQ(v.GetPlot()->IntervalMs(), 1000);
  v.SetIntervalMs(1000);  // unchanged: set again, nothing cleared
  std::string log = Log();
  EXPECT_NE(log.find("TGraphicChild[1].SetIntervalMs changed: old=0 new=1000 -> clear persist"),
            std::string::npos);
  EXPECT_EQ(log.find("old=1000 new=1000"), std::string::npos);

  // The horizontal scale counts for the averaging modes and is written at once.
  session->GetQMJData()->BaseSetScaleFactor(hsShort, 5);
  v.SetGraphicMode(gmPhaseTheo);
  v.Radio(hsShort)->click();
  EXPECT_EQ(v.GetHScale(), hsShort);
  EXPECT_EQ(v.GetModel().EffectiveHScale(), hsShort);
  EXPECT_EQ(Key("View_1_HScale"), "1");
  EXPECT_EQ(v.GetPlot()->IntervalMs(), 5000);
  v.SetGraphicMode(gmPhase);
  EXPECT_EQ(v.GetModel().EffectiveHScale(), hsNone);

  v.SetAdjustWidth256(true);
  EXPECT_TRUE(v.AdjustWidth256());
  EXPECT_EQ(v.GetModel().FAnzX, v.GetPlot()->GetPointCount());
  EXPECT_EQ(v.GetModel().FAnzX % 256, 0);
  v.SetAdjustWidth256(false);
  EXPECT_EQ(v.GetPlot()->WidthStep(), 20);
}

}  // namespace
}  // namespace zrv

namespace zrv {
namespace {

// The window starts a QMJ source at its newest 10-s time stamp, counted
// across the ring's wrap.
TEST_F(GraphicWinTest, TimeStampCountAcrossTheRingsWrap) {
  MakeSession();
  const auto qmj = session->GetQMJData();
  TBaseInfo b;
  b.Bind(session);
  TGraphStore store(b, gmPhase);
  ASSERT_TRUE(store.IsQMJ());
  EXPECT_EQ(store.GetNewCountTimeStamp(), 0);  // no time stamp yet
  for (int i = 0; i < 2040; ++i) qmj->AdvanceIndex(hsNone);
  qmj->CheckTimeStamp(10);                     // at ring index 2040
  EXPECT_EQ(store.GetNewCountTimeStamp(), 0);  // the stamp's value is not complete yet
  for (int i = 0; i < 18; ++i) qmj->AdvanceIndex(hsNone);
  EXPECT_EQ(store.GetValueIndex(0, hsNone), 10);
  EXPECT_EQ(store.GetNewCountTimeStamp(), 18);
  qmj->CheckTimeStamp(21);  // not a whole 10 s
  EXPECT_EQ(store.GetNewCountTimeStamp(), 18);
}

}  // namespace
}  // namespace zrv
