// The Allan window: its Qt-free rules by tables (count text, up-downs, stored
// manual scales, export names and text), and the window on Qt's offscreen
// platform over a counter store fed with known values: caption and kind,
// redraws only on new counts, scale controls, settings, envelope buttons and
// the ADEV export files.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/TavroStoreTestSupport.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/TavroSessionTestSupport.h"
#include "views/AllanWin.h"
#include "views/DebugAreaTestSupport.h"
#include "views/Tavro_AllanPlot.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"

namespace zrv {
namespace {

// ---- Qt-free rules ----

TEST(AllanWinBase, KindsAndCountText) {
  EXPECT_EQ(AllanKindLabel(0), "ADEV[Freq]");
  EXPECT_EQ(AllanKindLabel(1), "ADEV[PhaseRes]");
  EXPECT_EQ(AllanKindLabel(2), "ADEV[PhaseDiff]");
  EXPECT_EQ(AllanKindLabel(3), "");
  EXPECT_EQ(AllanModeName(2), "PhaseDiff");
  EXPECT_EQ(AllanTauCountText({1204, 602, 240}), "1204 602 240 ");
  EXPECT_EQ(AllanTauCountText({0}), "0 ");
  EXPECT_EQ(AllanTauCountText({}), "-");
}

TEST(AllanWinBase, UpDownsAndStoredScales) {
  struct UpDown {
    bool top;
    int32_t newValue, other;
    bool allowed;
  };
  const UpDown upDowns[] = {
      {true, -7, -12, true},  {true, -12, -12, false}, {true, -13, -12, false},
      {false, -13, -8, true}, {false, -8, -8, false},  {false, -7, -8, false},
  };
  for (const UpDown& u : upDowns) EXPECT_EQ(AllanUpDownAllows(u.top, u.newValue, u.other), u.allowed);

  struct Stored {
    int32_t scaleMin, scaleMax;
    bool valid;
  };
  const Stored stored[] = {
      {-12, -8, true},
      {-20, 4, true},
      {-20, -19, true},
      {-3, 0, false},  // a bound at 0 counts as unset
      {0, -8, false},
      {-5, -15, false},  // reversed
      {-8, -8, false},
      {-21, -8, false},
      {-12, 5, false},                       // beyond the up-downs
      {2147483647, -2147483647 - 1, false},  // the unset scale as written
  };
  for (const Stored& s : stored)
    EXPECT_EQ(ValidStoredManualScale(s.scaleMin, s.scaleMax), s.valid) << s.scaleMin << ".." << s.scaleMax;
}

TEST(AllanWinBase, ExportNamesAndText) {
  double dt = 0;
  ASSERT_TRUE(TryEncodeDateTime({2026, 3, 7, 9, 5, 4, 0}, dt));
  EXPECT_EQ(AllanExportName('C', dt), "ADEV_C_260307_090504");
  EXPECT_EQ(AllanChannelRowLabel(1), "Channel  1:");
  EXPECT_EQ(AllanChannelRowLabel(12), "Channel 12:");
  EXPECT_EQ(CountTauLabels("     500 ms        1 s      2.5 s"), 3);
  EXPECT_EQ(CountTauLabels(""), 0);

  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  const std::string text = AllanExportText(
      "        1 s        2 s", {{1, {1.234e-10, 5.678e-11, 9e-12}}, {3, {}}, {12, {0.0, 1.0}}}, 1, comma);
  EXPECT_EQ(text,
            "Channel/Tau        1 s        2 s\n"
            "Channel  1:  1,234E-10  5,678E-11\n"
            "Channel 12:  0,000E+00  1,000E+00\n");
  // A row shorter than the labels ends early.
  EXPECT_EQ(AllanExportText("        1 s        2 s", {{2, {2e-9}}}, 1, TFormatSettings{}),
            "Channel/Tau        1 s        2 s\nChannel  2:  2.000E-09\n");
}

// ---- The window ----

using testing::TTestStore;

// A counter session whose store is a test store fed sample by sample.
class TAllanTestSession : public TTavro_SessionItem {
 public:
  TAllanTestSession(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                    std::shared_ptr<TTavro_SourceApi> api) {
    TavroCreate(
        logId, index, std::move(settings), [](TSessionItem*) {},
        [](int32_t, int32_t, int32_t, const std::string&, int32_t, bool) {}, std::move(api));
  }
  ~TAllanTestSession() override { BaseDestroy(); }
  std::shared_ptr<TDataManagement> CreateDatamanager() override {
    return std::make_shared<TTestStore>(GetLogId(), static_cast<int32_t>(GetIndex()));
  }
  TTestStore& Store() { return dynamic_cast<TTestStore&>(*GetDataManagement()); }
};

class AllanWinTest : public testing::DebugLogTest {
 protected:
  void SetUp() override {
    DebugLogTest::SetUp();
    std::filesystem::create_directories(dir.File("Logs"));
    settings = LoadSettings("DebugRootFolder=" + dir.File("Debug") + "/\nLogRootFolder=" + dir.File("Logs") +
                            "/\nDecSepLog=,\n");
    SetZRVSettings(settings);
    testing::UseDebugArea(dbgAllanChild, logId);
    SetMessageBoxes(&boxes);
  }
  void TearDown() override {
    SetMessageBoxes(nullptr);
    SetDebugConf(nullptr);
    SetZRVSettings(nullptr);
    DebugLogTest::TearDown();
  }

  std::shared_ptr<TAllanTestSession> Session(uint32_t index = 0, int32_t channels = 2) {
    auto s = std::make_shared<TAllanTestSession>(logId, index, settings, api);
    s->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "");
    TTavro_ChannelData table = s->GetChannelData();
    table.Count = channels;
    s->SetChannelData(table);
    for (int32_t c = 1; c <= channels; ++c) s->Store().SetNom_Frequ(c, 1e7);
    s->Store().BaseSetHeader(testing::HeaderWord(2, testing::kRate1s));  // frequency mode
    return s;
  }
  // A shown window of session, sized so that the plot is drawn.
  std::unique_ptr<TAllanChild> View(std::shared_ptr<TSessionItem> session, int32_t index = 1) {
    std::unique_ptr<TAllanChild> v(TMDIChild::CreateChild<TAllanChild>(index, std::move(session), nullptr));
    v->resize(760, 520);
    v->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(v.get()));
    return v;
  }
  // Frequencies 1e7 +- step Hz alternating per sample (relative +-step/1e7),
  // channel c with c x step.
  static void Feed(TTestStore& store, int32_t samples, int32_t channels, double step = 0.001,
                   int32_t from = 0) {
    for (int32_t k = from; k < from + samples; ++k) {
      std::vector<double> values;
      for (int32_t c = 1; c <= channels; ++c) values.push_back(1e7 + (k % 2 == 0 ? 1 : -1) * step * c);
      store.FrequencySample(values);
    }
  }
  // Frequencies without a period, so that no deviation is 0.
  static void FeedIrregular(TTestStore& store, int32_t samples, int32_t channels, double step,
                            int32_t from = 0) {
    for (int32_t k = from; k < from + samples; ++k) {
      std::vector<double> values;
      for (int32_t c = 1; c <= channels; ++c) values.push_back(1e7 + ((k * k + 3 * c) % 7 - 3) * step * c);
      store.FrequencySample(values);
    }
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // Pixels of colour inside the plot area.
  static int ColourPixels(const TTavro_AllanPlot& plot, TColor color) {
    const QImage& image = plot.GetImage();
    const TAllanArea& a = plot.Model().Area();
    const QRgb want = ToQColor(color).rgb();
    int n = 0;
    for (int32_t y = a.Top; y <= a.Bottom; ++y) {
      for (int32_t x = a.Left; x <= a.Right; ++x) n += image.pixel(x, y) == want ? 1 : 0;
    }
    return n;
  }
  std::vector<std::string> LogFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("Logs")))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Key(const std::string& name) { return Value(*settings, name); }

  std::shared_ptr<TZRVSettings> settings;
  std::shared_ptr<testing::TEventLog> events = std::make_shared<testing::TEventLog>();
  std::shared_ptr<testing::ScriptedSourceApi> api = std::make_shared<testing::ScriptedSourceApi>(events);
  TNonInteractiveMessageBoxes boxes;
};

TEST_F(AllanWinTest, CaptionAndKind) {
  auto s = Session(1);
  auto v = View(s, 4);
  EXPECT_EQ(v->GetDebugName(), "TAllanChild[4]");
  EXPECT_EQ(v->Caption(), "[B] ADEV[Freq]");
  v->SetAllanMode(2);
  EXPECT_EQ(v->Caption(), "[B] ADEV[PhaseDiff]");
  v->SetAllanMode(7);  // no such kind
  EXPECT_EQ(v->AllanMode(), 2);
  // The key is written once the window has its prefix.
  v->SaveSettings(settings, "View_4_");
  v->SetAllanMode(1);
  EXPECT_EQ(Key("View_4_AllanMode"), "1");
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TAllanChild[4].SetAllanMode PhaseDiff"), std::string::npos);
  EXPECT_NE(log.find("TAllanChild[4].FormCreate 1/False, Bounds="), std::string::npos);
  EXPECT_NE(log.find("TAllanChild[4].UpdateCaption [B] ADEV[PhaseRes]"), std::string::npos);
}

TEST_F(AllanWinTest, RedrawsOnlyWhenTheCountsChange) {
  auto s = Session(0, 2);
  auto v = View(s);
  v->UpdateDisplay();
  EXPECT_EQ(v->TauCountString(), "");  // no channels yet: nothing read
  EXPECT_EQ(Count(DebugLog(), ".DrawChannels Kanalanzahl"), 0);

  Feed(s->Store(), 12, 2);
  v->UpdateDisplay();
  const std::string counts = v->TauCountString();
  EXPECT_NE(counts, "-");
  v->UpdateDisplay();
  v->UpdateDisplay();
  EXPECT_EQ(Count(DebugLog(), ".DrawChannels Kanalanzahl=2"), 1);
  EXPECT_GT(ColourPixels(*v->Grafik(), v->Channels()->GetChannelColor(1)), 0);

  // New values: the next tick draws again.
  Feed(s->Store(), 2, 2, 0.001, 12);
  v->UpdateDisplay();
  EXPECT_NE(v->TauCountString(), counts);
  EXPECT_EQ(Count(DebugLog(), ".DrawChannels Kanalanzahl=2"), 2);

  // A channel switched off clears the counts: drawn again, without it.
  v->Channels()->SetChannelEnabled(1, false);
  EXPECT_EQ(v->TauCountString(), "");
  v->UpdateDisplay();
  EXPECT_EQ(Count(DebugLog(), ".DrawChannels Kanalanzahl=2"), 3);
  EXPECT_EQ(ColourPixels(*v->Grafik(), v->Channels()->GetChannelColor(1)), 0);
  EXPECT_GT(ColourPixels(*v->Grafik(), v->Channels()->GetChannelColor(2)), 0);

  // A new picture of the plot (a resize) clears them too.
  v->UpdateDisplay();
  v->resize(700, 500);
  QCoreApplication::processEvents();
  EXPECT_EQ(v->TauCountString(), "");
  v->UpdateDisplay();
  EXPECT_EQ(Count(DebugLog(), ".DrawChannels Kanalanzahl=2"), 4);
  EXPECT_GT(ColourPixels(*v->Grafik(), v->Channels()->GetChannelColor(2)), 0);

  // All channels off: the axes of the last scale and no curve.
  const TAllanScale scale = v->Grafik()->Model().Active();
  v->Channels()->SetChannelEnabled(2, false);
  v->UpdateDisplay();
  EXPECT_EQ(v->Grafik()->Model().Active(), scale);
  EXPECT_EQ(ColourPixels(*v->Grafik(), v->Channels()->GetChannelColor(2)), 0);
  EXPECT_EQ(Count(DebugLog(), ".DrawChannels Kanalanzahl=2"), 5);

  // A removed source is left alone.
  v->MarkSessionsRemoved();
  v->Channels()->SetChannelEnabled(1, true);
  v->UpdateDisplay();
  EXPECT_EQ(Count(DebugLog(), ".DrawChannels Kanalanzahl=2"), 5);
}

TEST_F(AllanWinTest, KindAndIntervalChangesRedraw) {
  auto s = Session(0, 1);
  auto v = View(s);
  Feed(s->Store(), 12, 1);
  v->UpdateDisplay();
  EXPECT_FALSE(v->TauCountString().empty());
  v->SetIntervalMs(100);
  EXPECT_EQ(v->Grafik()->TauLabels()[0], "1.0E-1");
  EXPECT_EQ(v->TauCountString(), "");
  v->UpdateDisplay();
  v->SetAllanMode(1);
  EXPECT_EQ(v->TauCountString(), "");
  // The phase kinds have no values in a frequency mode: the store's hint.
  v->UpdateDisplay();
  EXPECT_EQ(v->Grafik()->ErrorText(), v->AllanModeError());
}

TEST_F(AllanWinTest, NoChannelsAndNoConnection) {
  auto s = Session(0, 0);
  s->SetOpenParams("none", ctDemoNone, 0x00FF00, "");
  auto v = View(s);
  v->UpdateDisplay();
  EXPECT_EQ(v->Grafik()->ErrorText(), "no connection");
  EXPECT_GT(ColourPixels(*v->Grafik(), TTavro_AllanPlot::kRed), 0);
  const std::string log = DebugLog();
  EXPECT_NE(log.find(".UpdateDisplay: no channels"), std::string::npos);
  EXPECT_EQ(Count(log, ".DrawChannels"), 0);
}

// In manual mode each up-down's caption is shown whole, left of its up-down.
TEST_F(AllanWinTest, ScaleCaptionsAreNotCoveredByTheirUpDowns) {
  auto s = Session(0, 1);
  auto v = View(s);
  v->ScaleClick(true);
  const QList<QLabel*> labels = v->ScaleBox()->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  const QSpinBox* boxes[] = {v->MaxUpDown(), v->MinUpDown()};
  for (int i = 0; i < 2; ++i) {
    const QLabel* label = labels[i];
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    EXPECT_LT(label->geometry().right(), boxes[i]->geometry().left()) << label->text().toStdString();
    EXPECT_LE(boxes[i]->geometry().right(), v->ScaleBox()->width()) << label->text().toStdString();
  }
}

TEST_F(AllanWinTest, ManualScaleStartsWhereAutomaticStood) {
  auto s = Session(0, 1);
  auto v = View(s);
  Feed(s->Store(), 12, 1);
  v->UpdateDisplay();
  const TAllanScale shown = v->Grafik()->Model().Active();
  ASSERT_GT(shown.AnzDekaden, 0);
  EXPECT_FALSE(v->MaxUpDown()->isEnabled());

  v->ScaleClick(true);
  EXPECT_TRUE(v->ManualButton()->isChecked());
  EXPECT_EQ(v->MaxUpDown()->value(), shown.PowerMax);
  EXPECT_EQ(v->MinUpDown()->value(), shown.PowerMin);
  EXPECT_TRUE(v->MaxUpDown()->isEnabled());
  EXPECT_EQ(v->ScaleBox()->width(), 307);
  EXPECT_EQ(v->Grafik()->Model().Active(), shown);

  // Top down to Bottom is refused: the up-down keeps its value.
  v->MaxUpDown()->setValue(shown.PowerMin);
  EXPECT_EQ(v->MaxUpDown()->value(), shown.PowerMax);
  EXPECT_EQ(v->Grafik()->Model().Active(), shown);
  // Bottom one down: the scale follows at once, a redraw is due.
  v->UpdateDisplay();
  v->MinUpDown()->setValue(shown.PowerMin - 1);
  EXPECT_EQ(v->Grafik()->Model().Active().PowerMin, shown.PowerMin - 1);
  EXPECT_EQ(v->TauCountString(), "");

  v->ScaleClick(false);
  EXPECT_FALSE(v->MinUpDown()->isEnabled());
  EXPECT_EQ(v->Grafik()->ScaleType(), stAuto);
  EXPECT_EQ(v->ScaleBox()->width(), 148);  // the up-downs are hidden
}

TEST_F(AllanWinTest, SettingsRoundTrip) {
  settings->WriteInteger("View_1_ScaleMin", -14);
  settings->WriteInteger("View_1_ScaleMax", -9);
  settings->WriteInteger("View_1_Scale", 1);
  settings->WriteInteger("View_1_AllanMode", 2);
  {
    auto v = View(Session());
    v->ReadSettings(settings, "View_1_");
    EXPECT_EQ(v->AllanMode(), 2);
    EXPECT_EQ(v->Caption(), "[A] ADEV[PhaseDiff]");
    EXPECT_EQ(v->Grafik()->ScaleType(), stManual);
    EXPECT_EQ(v->Grafik()->Model().Active(),
              (TAllanScale{5, v->Grafik()->Model().Active().PixelPerDekade, -14, -9}));
    EXPECT_TRUE(v->MaxUpDown()->isEnabled());
    EXPECT_EQ(v->MaxUpDown()->value(), -9);
    EXPECT_EQ(v->MinUpDown()->value(), -14);
    EXPECT_NE(DebugLog().find(".ReadSettings: Scale=1, Max=-9, Min=-14"), std::string::npos);
    v->MaxUpDown()->setValue(-8);
    v->SaveSettings(settings, "View_1_");
  }
  EXPECT_EQ(Key("View_1_ScaleMin"), "-14");
  EXPECT_EQ(Key("View_1_ScaleMax"), "-8");
  EXPECT_EQ(Key("View_1_Scale"), "1");
  EXPECT_EQ(Key("View_1_AllanMode"), "2");

  // Stored ranges that are no scale stay unset: the manual scale is empty
  // until an up-down moves.
  const std::pair<int32_t, int32_t> refused[] = {
      {-3, 0}, {-5, -15}, {-30, -5}, {2147483647, -2147483647 - 1}};
  for (const auto& [lo, hi] : refused) {
    settings->WriteInteger("View_2_ScaleMin", lo);
    settings->WriteInteger("View_2_ScaleMax", hi);
    settings->WriteInteger("View_2_Scale", 1);
    auto v = View(Session());
    v->ReadSettings(settings, "View_2_");
    EXPECT_EQ(v->Grafik()->ScaleType(), stManual) << lo << ".." << hi;
    EXPECT_EQ(v->Grafik()->Model().Manual().AnzDekaden, 0) << lo << ".." << hi;
    EXPECT_TRUE(v->Grafik()->Model().YPixels().empty());
    // ScaleClick saved the window: the scale as unset.
    EXPECT_EQ(Key("View_2_ScaleMin"), "2147483647");
    EXPECT_EQ(Key("View_2_ScaleMax"), "-2147483648");
  }
  // A fresh window writes the unset scale as the largest and smallest int32.
  auto fresh = View(Session());
  fresh->SaveSettings(settings, "View_3_");
  EXPECT_EQ(Key("View_3_ScaleMin"), "2147483647");
  EXPECT_EQ(Key("View_3_ScaleMax"), "-2147483648");
  EXPECT_EQ(Key("View_3_Scale"), "0");
  EXPECT_EQ(Key("View_3_AllanMode"), "0");
}

TEST_F(AllanWinTest, EnvelopeButtons) {
  auto s = Session(0, 3);
  auto v = View(s);
  v->UpdateDisplay();
  v->Channels()->SetChannelEnabled(3, false);
  // The deviations grow: the run minimum lies below the curve. The first
  // deviation of tau 1 is 0 (two equal frequencies), so the run's range has
  // no lower bound: the current values give it, else the plot had no scale.
  FeedIrregular(s->Store(), 12, 3, 0.001);
  FeedIrregular(s->Store(), 12, 3, 0.01, 12);
  v->PersistClick();
  EXPECT_TRUE(v->PersistOn());
  EXPECT_TRUE(v->Channels()->GetChannelPersist(1));
  EXPECT_FALSE(v->Channels()->GetChannelPersist(3));  // only enabled channels take it
  v->UpdateDisplay();
  // Channel 1's envelope in its lighter shade, channel 2's in its darker one.
  EXPECT_GT(ColourPixels(*v->Grafik(), v->Channels()->GetChannelLightColor(1)), 0);
  EXPECT_GT(ColourPixels(*v->Grafik(), v->Channels()->GetChannelDarkColor(2)), 0);
  EXPECT_FALSE(s->Store().GetAllanPersistEntries(TMeasureType::Freq, 1).empty());
  v->ClearPersistClick();
  EXPECT_TRUE(s->Store().GetAllanPersistEntries(TMeasureType::Freq, 1).empty());
  v->PersistClick();
  EXPECT_FALSE(v->Channels()->GetChannelPersist(1));

  v->RestartClick();
  EXPECT_EQ(s->Store().GetAllanLastTau(TMeasureType::Freq), -1);
  v->DataReset();
  EXPECT_EQ(v->Grafik()->Model().Active().AnzDekaden, 0);
}

TEST_F(AllanWinTest, ExportWritesPictureAndTable) {
  auto s = Session(2, 8);
  auto v = View(s);
  // No value yet: only the picture.
  v->SaveAllanImage();
  std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("ADEV_C_")) << files[0];
  EXPECT_TRUE(files[0].ends_with(".jpg"));
  EXPECT_FALSE(QImage(QString::fromStdString(dir.File("Logs/" + files[0]))).isNull());
  std::filesystem::remove(dir.File("Logs/" + files[0]));

  Feed(s->Store(), 12, 8);
  v->UpdateDisplay();
  v->Channels()->SetChannelEnabled(2, false);
  v->Channels()->SetChannelEnabled(5, false);
  v->SaveAllanImage();
  files = LogFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].substr(0, files[0].size() - 4), files[1].substr(0, files[1].size() - 4));
  ASSERT_TRUE(files[1].ends_with(".txt"));
  const std::string text = testing::ReadText(dir.File("Logs/" + files[1]));
  std::vector<std::string> lines;
  std::string line;
  for (const char ch : text) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  EXPECT_TRUE(line.empty()) << "the last line ends with LF";
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_EQ(lines.size(), 7u);  // header and six rows
  EXPECT_EQ(lines[1].substr(0, 11), "Channel  1:");
  EXPECT_EQ(lines[2].substr(0, 11), "Channel  3:");
  EXPECT_EQ(lines[6].substr(0, 11), "Channel  8:");
  // The golden values: relative frequencies +-1e-10 x c alternate sample by
  // sample, so sigma(1) = sqrt(2) x 1e-10 x c, the two-sample means cancel
  // (sigma(2) = 0), and five-sample means alternate +-0.2e-10 x c.
  EXPECT_EQ(lines[0], "Channel/Tau        1 s        2 s        5 s");
  EXPECT_EQ(lines[1], "Channel  1:  1,414E-10  0,000E+00  2,828E-11");
  EXPECT_EQ(lines[2], "Channel  3:  4,243E-10  0,000E+00  8,485E-11");
}

TEST_F(AllanWinTest, FailedExportShowsTheErrorBox) {
  settings->SetLogRootFolder(dir.File("missing") + "/");
  auto v = View(Session(0, 1));
  v->SaveAllanImage();
  const auto shown = boxes.ShownBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].Text.starts_with("Saving image to \"" + dir.File("missing") + "/ADEV_A_"))
      << shown[0].Text;
  EXPECT_TRUE(shown[0].Text.ends_with("\" failed"));
  EXPECT_EQ(shown[0].Caption, "Save Messages");
}

TEST_F(AllanWinTest, SelectorHintNamesTheChannelUnderTheMouse) {
  auto s = Session(0, 4);
  TTavro_ChannelData table = s->GetChannelData();
  table.SetName(3, "Maser");
  s->SetChannelData(table);
  auto v = View(s);
  Feed(s->Store(), 2, 4);
  v->UpdateDisplay();  // the selector takes the store's channel count
  const TTavro_Channels& c = *v->Channels();
  ASSERT_EQ(c.GetMaxChannels(), 4);
  // The cell of channel 3 and one beyond the channels.
  int32_t channel3 = 0;
  for (int32_t row = 0; row < c.RowCount() && channel3 == 0; ++row) {
    for (int32_t col = 0; col < c.ColCount(); ++col) {
      if (c.CellToChannel(col, row) == 3) {
        const int32_t x = 1 + col * c.CellSize() + c.CellSize() / 2;
        const int32_t y = 1 + row * c.CellSize() + c.CellSize() / 2;
        EXPECT_EQ(v->ChannelHint(x, y), "Maser");
        channel3 = 1;
        break;
      }
    }
  }
  EXPECT_EQ(channel3, 1);
  EXPECT_EQ(v->ChannelHint(-5, -5), "");
  EXPECT_EQ(v->ChannelHint(1, 1 + 20 * c.CellSize()), "");
}

TEST_F(AllanWinTest, ClosesForASourceThatIsNoCounter) {
  auto s = Session();
  QPointer<TAllanChild> v = TMDIChild::CreateChild<TAllanChild>(1, s, nullptr);
  // The source is replaced by one that is not an instrument session.
  auto plain = std::make_shared<testing::TTestSession>(logId, 0, settings);
  v->SessionChanged(plain);
  v->UpdateSession(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(v.isNull());
  EXPECT_NE(DebugLog().find(".UpdateSession: not a Tavro_Session -> close allan graphic window"),
            std::string::npos);
}

}  // namespace
}  // namespace zrv
