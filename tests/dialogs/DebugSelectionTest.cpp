// The debug files dialog offscreen: one group per session by the builder,
// the smaller sensor group, the getters by session index and the fitted
// height, the root folder check and the settings round trip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGroupBox>
#include <QPushButton>
#include <QScreen>
#include <filesystem>

#include "dialogs/DebugSelection.h"
#include "foundation/ZRV_Settings.h"
#include "views/WidgetFitTestSupport.h"

namespace zrv {
namespace {

// Session index and list position differ on purpose here: the sensor is the second source given
// but carries Index 3, so the group and the getters have to be found by Index and not by place in
// the list.
TEST(DebugSelection, GroupsPerSessionWithGettersAndFittedHeight) {
  TFormDebugSelection form;
  // The height without any group is the baseline for the two height checks below, so it has to be
  // read before the first build.
  const int empty = form.height();
  TDebugSource counter;
  counter.Index = 0;
  counter.Letter = "A";
  counter.FriendlyName = "Lab";
  counter.DebugMode = 2;
  counter.HexReports = false;
  counter.LowLevel = true;
  counter.StreamMode = 0;
  counter.TestDataBinary = true;
  TDebugSource sensor;
  sensor.Index = 3;
  sensor.Letter = "D";
  sensor.SessionType = 1;
  sensor.DebugMode = 7;  // unknown: off
  sensor.HexReports = true;
  sensor.LowLevel = false;
  form.BuildSourceGroups({counter, sensor});
  form.BuildSourceGroups({counter, sensor});  // a rebuild leaves one group each
  ASSERT_EQ(form.GroupCount(), 2);
  ASSERT_NE(form.SourceGroup(0), nullptr);
  EXPECT_EQ(form.SourceGroup(0)->objectName().toStdString(), "A_SourceGroup");
  // The title joins letter and friendly name with a colon. The sensor has no friendly name set,
  // and its title shows the bare letter without the colon.
  EXPECT_EQ(form.SourceGroup(0)->title().toStdString(), " [A: Lab] ");
  EXPECT_EQ(form.SourceGroup(3)->title().toStdString(), " [D] ");
  EXPECT_LT(form.SourceGroup(3)->sizeHint().height(), form.SourceGroup(0)->sizeHint().height());
  EXPECT_GT(form.height(), empty);
  // Expected getter results by session index. Row 3 shows the unknown mode 7 read back as 0 while
  // its hex flag survives; row 9 has no source, and the getters then answer 0 or false instead of
  // failing.
  const struct {
    int32_t index;
    int32_t debug, stream;
    bool hex, low, bin, rep;
  } cases[] = {{0, 2, 0, false, true, true, false},
               {3, 0, 0, true, false, false, false},
               {9, 0, 0, false, false, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(form.GetSourceDebugMode(c.index), c.debug) << c.index;
    EXPECT_EQ(form.GetSourceStreamMode(c.index), c.stream) << c.index;
    EXPECT_EQ(form.GetSourceHexReports(c.index), c.hex) << c.index;
    EXPECT_EQ(form.GetSourceLowLevel(c.index), c.low) << c.index;
    EXPECT_EQ(form.GetSourceTestDataBinary(c.index), c.bin) << c.index;
    EXPECT_EQ(form.GetSourceTestDataReports(c.index), c.rep) << c.index;
  }
  // An empty list removes the groups and gives the extra height back, so the dialog shrinks as
  // well as grows with its sources.
  form.BuildSourceGroups({});
  EXPECT_EQ(form.GroupCount(), 0);
  EXPECT_EQ(form.height(), empty);
}

// Every check box, radio button and group title keeps its size hint, and
// with more sources than the screen holds the dialog stays on the screen
// (its groups scroll) with its buttons reachable.
TEST(DebugSelection, ControlsKeepTheirSizeAndTheDialogFitsTheScreen) {
  // One source is the plain case; eight are meant to need more room than the screen has. The
  // smaller sensor group at index 3 occurs in the second run alone.
  for (const int count : {1, 8}) {
    TFormDebugSelection form;
    std::vector<TDebugSource> sources;
    for (int i = 0; i < count; ++i) {
      TDebugSource s;
      s.Index = i;
      s.Letter = std::string(1, static_cast<char>('A' + i));
      s.FriendlyName = "Rack " + std::to_string(i);
      s.SessionType = i == 3 ? 1 : 0;
      sources.push_back(s);
    }
    form.BuildSourceGroups(sources);
    // The layout has to be done before anything is measured, because the checks below compare real
    // widget geometry.
    testing::LayOut(&form);
    EXPECT_EQ(testing::CutControls(&form), std::vector<std::string>()) << count << " sources";
    EXPECT_EQ(testing::OffScreen(&form), "") << count << " sources";
    EXPECT_LE(form.height(), form.screen()->availableGeometry().height()) << count << " sources";
    // A button's position is relative to its parent widget, so it is mapped into dialog
    // coordinates first. The whole button rectangle must lie inside the dialog, not just its
    // corner.
    for (const auto* button : form.findChildren<QPushButton*>())
      EXPECT_TRUE(form.rect().contains(QRect(button->mapTo(&form, QPoint(0, 0)), button->size())))
          << button->text().toStdString();
  }
}

TEST(DebugSelection, RootFolderAndAppModeReachTheSettings) {
  // The process id keeps test processes running at the same time out of each other's folder.
  // Removing the folder first clears what an earlier run with the same id may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("zrv_debugsel_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto settings = std::make_shared<TZRVSettings>((dir / "ZRV_App.ini").string());
  // The dialog is given no settings object, so this one has to be installed process-wide before
  // the dialog loads or saves.
  SetZRVSettings(settings);
  settings->SetDebugRootFolder((dir / "Debug").string() + "/");
  settings->SetDebugLogMain(2);
  {
    // The inner block ends the dialog before the settings are checked and withdrawn, so the values
    // read afterwards come from SaveSettings and not from a live dialog.
    TFormDebugSelection form;
    form.LoadSettings();
    EXPECT_EQ(form.RootFolder(), (dir / "Debug").string() + "/");
    EXPECT_EQ(form.GetAppMode(), 2);
    // The path is passed without a trailing slash and comes back with one. The empty path is
    // refused and leaves the accepted folder in place, which the next RootFolder check confirms.
    EXPECT_TRUE(form.AcceptBrowsed((dir / "New" / "Deep").string()));
    EXPECT_FALSE(form.AcceptBrowsed(""));
    EXPECT_EQ(form.RootFolder(), (dir / "New" / "Deep").string() + "/");
    form.SetAppMode(0);
    form.SaveSettings();
  }
  EXPECT_EQ(settings->GetDebugRootFolder(), (dir / "New" / "Deep").string() + "/");
  EXPECT_EQ(settings->GetDebugLogMain(), 0);
  // The process-wide pointer is reset so that later tests do not pick up settings whose folder is
  // about to be deleted.
  SetZRVSettings(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zrv
