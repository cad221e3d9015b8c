// The graphic window's second source, persistence dialog and image export on
// Qt's offscreen platform: binding and removing a second counter with the
// serial-number comparison, the persistence choices of a fake dialog and of
// the selector, and the exported picture (JPEG or bitmap by extension, its
// size and legend, the suggested name and folder, the error box).
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Format.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "sessions/CounterSessionTestSupport.h"
#include "views/DebugAreaTestSupport.h"
#include "views/GraphicCenter.h"
#include "views/GraphicExport.h"
#include "views/GraphicPersistDialog.h"
#include "views/GraphicWin.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"
#include "views/Tavro_Plot.h"

namespace zrv {
namespace {

using testing::TTestCounterSession;

// A counter whose serial number the test sets.
class SerialCounter : public TTestCounterSession {
 public:
  using TTestCounterSession::TTestCounterSession;
  // The value is read from the field at call time, so a test can change the serial while the
  // counter is bound and the view sees it at its next query.
  uint32_t GetSerialNumber() override { return serial; }
  // This start value makes the serial count as unknown. The second-counter test relies on it:
  // SerialCheckPending stays true until both counters get another number.
  uint32_t serial = 0xFFFFFFFFu;
};

// Stands in for the modal dialog. The setters record what the window passes in, the getters replay
// answers set beforehand, and ShowModal returns at once, so a click on the button runs the whole
// exchange before the next test line.
class FakePersistDialog : public IGraphPersistDialog {
 public:
  void SetCompactLayout(bool c) override { compact = c; }
  void SetMaxChannels(int32_t n) override { maxChannels = n; }
  void SetChannelData(const TTavro_ChannelData& d) override { table = d; }
  void ShowFirstPage() override { ++firstPage; }
  void SetColor(int32_t c) override { color = c; }
  void SetCaption(const std::string& c) override { caption = c; }
  void AdjustHeight() override { ++adjusted; }
  int32_t ShowModal() override { return result; }
  // Channels count from 1 and bit 0 is channel 1: enabled = 0b0111 answers true for 1 to 3 and
  // false for 4. A channel of 0 would shift by a negative amount, so callers must stay within 1 to
  // 32.
  bool GetChannelEnabled(int32_t c) override { return (enabled >> (c - 1)) & 1u; }
  bool GetChannelPersist(int32_t c) override { return (persist >> (c - 1)) & 1u; }
  bool GetChannelClear(int32_t c) override { return (clear >> (c - 1)) & 1u; }

  // The start values differ from what the window is expected to set, so a setter that was not
  // called fails the check instead of passing by default.
  bool compact = true;
  int32_t maxChannels = -1, firstPage = 0, color = 0, adjusted = 0, result = kModalOk;
  std::string caption;
  TTavro_ChannelData table;
  uint32_t enabled = 0, persist = 0, clear = 0;
};

// Returns at most n leading bytes. gcount() cuts the zero padding, so a shorter file gives a
// shorter string and a file that cannot be opened gives an empty one, which then fails the
// comparison.
std::string Head(const std::string& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  return bytes.substr(0, static_cast<std::size_t>(in.gcount()));
}

class GraphicWinToolsTest : public testing::CounterSessionTest {
 protected:
  void SetUp() override {
    CounterSessionTest::SetUp();
    // The folder must exist before an export test saves into it; the failure test uses a sibling
    // folder that is not created here.
    std::filesystem::create_directories(dir.File("Logs"));
    settings =
        LoadSettings("DebugRootFolder=" + dir.File("Debug") + "/\nLogRootFolder=" + dir.File("Logs") + "/\n");
    SetZRVSettings(settings);
    testing::UseDebugArea(dbgGraphicChild, logId);
    SetMessageBoxes(&boxes);
    GraphPersistDialog() = dialog;
    // Runs inside the click on the save button: it keeps the request for later checks and answers
    // with the path in chosen, where an empty path means the user cancelled. It captures this, so
    // TearDown must remove it before the fixture goes.
    GraphicSaveDialog() = [this](const TSaveDialogRequest& r) {
      requests.push_back(r);
      return chosen;
    };
  }
  void TearDown() override {
    // The window goes first, while the settings, hooks and message boxes it was created with are
    // still installed. The globals follow, because they refer to members of this fixture.
    view.reset();
    GraphicSaveDialog() = TSaveFileDialog{};
    GraphPersistDialog().reset();
    SetMessageBoxes(nullptr);
    SetDebugConf(nullptr);
    SetZRVSettings(nullptr);
    CounterSessionTest::TearDown();
  }
  // The index gives each counter its own settings prefix and colour, so two of them can be bound
  // to one window without sharing either. An empty friendly name leaves only the letter in
  // captions, as in "[B]".
  std::shared_ptr<SerialCounter> Counter(uint32_t index, int32_t channels, const std::string& friendly = "") {
    auto s = std::make_shared<SerialCounter>(logId, index, settings, counterApi, events);
    s->SetKeyPrefixValue("Session_" + std::to_string(index) + "_");
    // Index 0 gets colour 0xFFFF00, which the persistence test expects to find in the dialog;
    // index 1 gets 0xFFFEFF.
    s->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00 - index, friendly);
    s->GetQMJData()->BaseSetChannelCount(channels);
    return s;
  }
  // The fixture owns the window, so the returned reference holds until the next call of View or
  // until TearDown.
  TGraphicChild& View(std::shared_ptr<TSessionItem> first) {
    view.reset(TMDIChild::CreateChild<TGraphicChild>(1, std::move(first), TMDIChild::TChildEvent{}));
    view->SetGraphicMode(gmPhase);
    view->resize(760, 400);
    view->show();
    view->UpdateDisplay();  // the selectors take the channel counts
    return *view;
  }
  // The path has to be set before the click, since the save hook reads it while the click is still
  // being handled.
  void Save(TGraphicChild& v, const std::string& file) {
    chosen = file;
    v.Button("BtnSaveImage")->click();
  }

  TNonInteractiveMessageBoxes boxes;
  std::shared_ptr<FakePersistDialog> dialog = std::make_shared<FakePersistDialog>();
  std::vector<TSaveDialogRequest> requests;
  std::string chosen;
  std::unique_ptr<TGraphicChild> view;
};

// ---- Second source ----

TEST_F(GraphicWinToolsTest, SecondCounterIsBoundComparedAndRemoved) {
  auto first = Counter(0, 3, "Rack");
  auto second = Counter(1, 5);
  TGraphicChild& v = View(first);
  v.SetSecondSession(second);
  EXPECT_TRUE(v.GetRightChannels()->parentWidget()->isVisible());
  EXPECT_EQ(v.GetActiveBase(), 2);
  EXPECT_TRUE(v.GetPlot()->TwoAxes());
  EXPECT_EQ(v.Caption(),
            "[A: Rack] Graph: Phase Difference ( Δ Chan. 1) + [B] Phase Difference ( Δ Chan. 1)");
  EXPECT_EQ(v.GetRightChannels()->SelectedChannel(), -1);  // the whole set of a counter
  TGraphicModel& m = v.GetModel();
  EXPECT_EQ(m.Info(2).Scale(1).UnitText, "s");
  EXPECT_EQ(m.DataX(2, hsNone), -1);
  // Serial numbers unknown: the start waits, and every tick asks again.
  EXPECT_TRUE(m.SerialCheckPending);
  v.UpdateDisplay();
  EXPECT_TRUE(m.SerialCheckPending);
  first->serial = 0x1234;
  second->serial = 0x1234;
  // Both serials are now known and equal, so this tick settles the check: equal numbers ask for
  // the same time stamps, not for the same count.
  v.UpdateDisplay();
  EXPECT_FALSE(m.SerialCheckPending);
  EXPECT_TRUE(m.FSameTimestampsNeeded);
  EXPECT_FALSE(m.FSameTimeCountNeeded);
  // Two different counters compare their time-stamp counts instead.
  second->serial = 0x99;
  // Binding the same counter again restarts the comparison. Both serials are already known, so it
  // is settled within this call and needs no UpdateDisplay.
  v.SetSecondSession(second);
  EXPECT_FALSE(m.SerialCheckPending);
  EXPECT_FALSE(m.FSameTimestampsNeeded);
  EXPECT_TRUE(m.FSameTimeCountNeeded);

  v.SetSecondSession(nullptr);
  EXPECT_FALSE(v.GetRightChannels()->parentWidget()->isVisible());
  EXPECT_EQ(v.GetActiveBase(), 1);
  EXPECT_FALSE(v.GetPlot()->TwoAxes());
  EXPECT_EQ(v.Caption(), "[A: Rack] Graph: Phase Difference ( Δ Chan. 1)");
  EXPECT_EQ(v.GetLeftChannels()->SelectedChannel(), 0);
}

// ---- Persistence ----

TEST_F(GraphicWinToolsTest, PersistDialogAppliesItsChoicesToTheActiveBase) {
  TGraphicChild& v = View(Counter(0, 4));
  TTavro_Channels& left = *v.GetLeftChannels();
  // Channel 3 starts switched off so that the dialog has something to switch on again; persistence
  // is asked for it in the same step.
  left.SetChannelEnabled(3, false);
  dialog->enabled = 0b0111;  // 4 off, 3 on again
  dialog->persist = 0b0110;  // 2 and the newly enabled 3
  dialog->clear = 0b0001;
  dialog->result = 0;  // cancelled: nothing changes
  v.Button("BtnGraphPersist")->click();
  EXPECT_FALSE(left.GetChannelEnabled(3));
  EXPECT_FALSE(left.GetChannelPersist(2));
  // The window fills the dialog before showing it, so these values are there although the dialog
  // was cancelled.
  EXPECT_FALSE(dialog->compact);
  EXPECT_EQ(dialog->maxChannels, 4);
  EXPECT_EQ(dialog->caption, v.Caption());
  EXPECT_EQ(dialog->color, 0xFFFF00);
  // Both counters rise with each opening, so they are compared before the second click.
  EXPECT_EQ(dialog->firstPage, 1);
  EXPECT_EQ(dialog->adjusted, 1);
  EXPECT_FALSE(dialog->table.GetEnabled(3));

  dialog->result = kModalOk;
  v.Button("BtnGraphPersist")->click();
  EXPECT_TRUE(left.GetChannelEnabled(3));
  EXPECT_FALSE(left.GetChannelEnabled(4));
  EXPECT_TRUE(left.GetChannelPersist(2));
  EXPECT_TRUE(left.GetChannelPersist(3));
  const TGraphicModel& m = v.GetModel();
  EXPECT_TRUE(m.PersistInfo[0].HasBuffer(2));
  EXPECT_TRUE(m.PersistInfo[0].HasBuffer(3));
  // Channel 1 was only marked for clearing, and clearing creates no buffer. That leaves it free
  // for the selector check below.
  EXPECT_FALSE(m.PersistInfo[0].HasBuffer(1));
  // Persistence switched on in the selector creates the buffer at once.
  left.SetChannelPersist(1, true);
  EXPECT_TRUE(m.PersistInfo[0].HasBuffer(1));
  // Switched off, the buffer stays.
  left.SetChannelPersist(1, false);
  EXPECT_TRUE(m.PersistInfo[0].HasBuffer(1));
}

// ---- Image export ----

TEST_F(GraphicWinToolsTest, SuggestedNameAndFolder) {
  TDateTimeParts t;
  t.Year = 2025;
  t.Month = 2;
  t.Day = 3;
  t.Hour = 14;
  t.Minute = 5;
  t.Second = 9;
  // The stamp is two digits each for year, month and day, an underscore, then hour, minute and
  // second: 3 February 2025, 14:05:09 becomes 250203_140509.
  EXPECT_EQ(GraphicImageFileName("A_Rack_Phase Trim", EncodeDateTime(t)),
            "A_Rack_Phase Trim_250203_140509.jpg");
  EXPECT_EQ(LegendHeader('B', ""), "[B]");
  EXPECT_EQ(LegendHeader('A', "Rack"), "[A: Rack]");

  TGraphicChild& v = View(Counter(0, 3, "Rack"));
  Save(v, "");  // cancelled
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].InitialDir, dir.File("Logs") + "/");
  EXPECT_EQ(requests[0].Title, "Save image");
  EXPECT_EQ(requests[0].DefaultExt, ".jpg");
  EXPECT_EQ(requests[0].Filter, "JPEG|*.jpg|Bitmap|*.bmp");
  const std::string& name = requests[0].FileName;
  const std::string stem = "A_Rack_Phase Difference ( Δ Chan. 1)_";
  // The stamp comes from the current time, so only its shape is checked: 13 characters for date,
  // underscore and time, and 4 for ".jpg". Sizes count bytes, and the two-byte Δ is in both
  // strings.
  ASSERT_EQ(name.size(), stem.size() + 13 + 4) << name;
  EXPECT_EQ(name.substr(0, stem.size()), stem);
  // Six date digits follow the stem, so the underscore sits at offset 6.
  EXPECT_EQ(name.substr(stem.size() + 6, 1), "_");
  EXPECT_TRUE(name.ends_with(".jpg"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("Logs")));
}

TEST_F(GraphicWinToolsTest, JpegOrBitmapByExtensionWithPlotTitleAndLegend) {
  auto first = Counter(0, 3);
  TGraphicChild& v = View(first);
  first->GetQMJData();
  const QImage& plot = v.GetPlot()->GetImage();
  ASSERT_FALSE(plot.isNull());
  const int32_t h = LegendLineHeight();
  struct Case {
    const char* file;
    const char* magic;
  };
  // The extension is compared without regard to case, but only ".jpg" selects JPEG: "d.JPEG" and a
  // name with no extension are written as bitmaps. The first two bytes of the file show which
  // format was used.
  const Case cases[] = {
      {"a.jpg", "\xFF\xD8"}, {"b.JPG", "\xFF\xD8"}, {"c.bmp", "BM"}, {"d.JPEG", "BM"}, {"e", "BM"}};
  for (const Case& c : cases) {
    const std::string file = dir.File("Logs") + "/" + c.file;
    Save(v, file);
    EXPECT_EQ(Head(file, 2), c.magic) << c.file;
    QImage back;
    // The format is named explicitly because the extension does not tell it for "d.JPEG" and "e".
    ASSERT_TRUE(back.load(QString::fromStdString(file), c.magic[0] == 'B' ? "BMP" : "JPG")) << c.file;
    // Three listed channels below a plot of the window's size.
    EXPECT_EQ(back.width(), plot.width()) << c.file;
    // Four legend rows of h + 2 pixels, one header and three channels, plus 25 pixels of fixed
    // space.
    EXPECT_EQ(back.height(), plot.height() + 25 + 4 * (h + 2)) << c.file;
  }
  // The bitmap holds the legend: channel 1's cell below the plot and the header line.
  QImage bmp(QString::fromStdString(dir.File("Logs") + "/c.bmp"), "BMP");
  // Skips the 15 pixels above the plot, the plot and the header row, then goes half a line down
  // into channel 1's row. The bitmap is used because JPEG compression could change the colour; the
  // masks drop the alpha byte.
  const int32_t y = 15 + plot.height() + h + 2 + h / 2;
  EXPECT_EQ(bmp.pixel(10 + h / 2 - 4, y) & 0xFFFFFF,
            ToQColor(v.GetLeftChannels()->GetChannelColor(1)).rgb() & 0xFFFFFF);
  EXPECT_TRUE(boxes.ShownBoxes().empty());
}

TEST_F(GraphicWinToolsTest, TwoSourcesUseTheLongerLegend) {
  TGraphicChild& v = View(Counter(0, 3));
  v.SetSecondSession(Counter(1, 5));
  v.UpdateDisplay();
  const std::string file = dir.File("Logs") + "/two.bmp";
  Save(v, file);
  QImage back(QString::fromStdString(file), "BMP");
  ASSERT_FALSE(back.isNull());
  const QImage& plot = v.GetPlot()->GetImage();
  const int32_t h = LegendLineHeight();
  // Six rows: the header and the five channels of source B. Source A's three channels fit beside
  // them and add no height.
  EXPECT_EQ(back.height(), plot.height() + 25 + 6 * (h + 2));
  // The second column starts at half the width with source B's channel 5.
  const int32_t y = 15 + plot.height() + 5 * (h + 2) + h / 2;
  EXPECT_EQ(back.pixel(back.width() / 2 + h / 2 - 4, y) & 0xFFFFFF,
            ToQColor(v.GetRightChannels()->GetChannelColor(5)).rgb() & 0xFFFFFF);
}

TEST_F(GraphicWinToolsTest, AFailedSaveShowsTheErrorBox) {
  TGraphicChild& v = View(Counter(0, 2));
  // The folder was not created, so the file cannot be opened for writing.
  const std::string file = dir.File("missing") + "/x.jpg";
  Save(v, file);
  const auto shown = boxes.ShownBoxes();
  // Exactly one box: a failed save is reported once.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text, "Saving image to \"" + file + "\" failed");
  EXPECT_EQ(shown[0].Caption, "Save Messages");
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace zrv
