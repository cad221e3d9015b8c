// The debug files dialog offscreen: one group per session by the builder,
// the smaller sensor group, the getters by session index and the fitted
// height, the root folder check and the settings round trip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGroupBox>
#include <filesystem>

#include "dialogs/DebugSelection.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {
namespace {

TEST(DebugSelection, GroupsPerSessionWithGettersAndFittedHeight) {
  TFormDebugSelection form;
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
  EXPECT_EQ(form.SourceGroup(0)->title().toStdString(), " [A: Lab] ");
  EXPECT_EQ(form.SourceGroup(3)->title().toStdString(), " [D] ");
  EXPECT_LT(form.SourceGroup(3)->height(), form.SourceGroup(0)->height());
  EXPECT_GT(form.height(), empty);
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
  form.BuildSourceGroups({});
  EXPECT_EQ(form.GroupCount(), 0);
  EXPECT_EQ(form.height(), empty);
}

TEST(DebugSelection, RootFolderAndAppModeReachTheSettings) {
  const auto dir = std::filesystem::temp_directory_path() / ("zrv_debugsel_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto settings = std::make_shared<TZRVSettings>((dir / "ZRV_App.ini").string());
  SetZRVSettings(settings);
  settings->SetDebugRootFolder((dir / "Debug").string() + "/");
  settings->SetDebugLogMain(2);
  {
    TFormDebugSelection form;
    form.LoadSettings();
    EXPECT_EQ(form.RootFolder(), (dir / "Debug").string() + "/");
    EXPECT_EQ(form.GetAppMode(), 2);
    EXPECT_TRUE(form.AcceptBrowsed((dir / "New" / "Deep").string()));
    EXPECT_FALSE(form.AcceptBrowsed(""));
    EXPECT_EQ(form.RootFolder(), (dir / "New" / "Deep").string() + "/");
    form.SetAppMode(0);
    form.SaveSettings();
  }
  EXPECT_EQ(settings->GetDebugRootFolder(), (dir / "New" / "Deep").string() + "/");
  EXPECT_EQ(settings->GetDebugLogMain(), 0);
  SetZRVSettings(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zrv
