/*
 * Checks the switches that decide which debug output reaches the log. A TDebugConf reads its flags
 * from an ini file, adds the missing ones with defaults, and lets Debug and DebugError through by
 * area once it has a log id. The free functions of the same names pass through one installed
 * object and do nothing while there is none. The log text is read back to see what came through
 * and what didn't.
 */
#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "foundation/ZRV_DebugConf.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

class DebugConfTest : public testing::LogFileTest {
 protected:
  DebugConfTest() : LogFileTest("debug.log") {}
  // The folder belongs to the base class, which is constructed first, so dir is ready when this
  // name is formed.
  const std::string name = dir.File("ZRV_DebugConf.ini");
};

TEST_F(DebugConfTest, FlagsAreAddedWithTheirDefaults) {
  TDebugConf conf(name);
  conf.ReadFlags();
  EXPECT_EQ(conf.Lines(),
            (std::vector<std::string>{
                "AllanChild=False", "ChildWin=False", "GraphicChild=False", "InfoChild=True", "Main=True",
                "Menu=False", "Messages=True", "Sampler=False", "Source=True", "Sync=True", "TextChild=False",
                "UserInput=True", "ReportThread=True", "Steering=True", "AllanData=False"}));
  // Area n is the nth key in the list above, so area 4 is InfoChild, which is True. Area 0 has no
  // key and reads as off, as do numbers outside 1 to 15.
  const bool expected[16] = {false, false, false, false, true, true, false, true,
                             false, true,  true,  false, true, true, true,  false};
  for (int area = 0; area <= 15; ++area) EXPECT_EQ(conf.IsEnabled(area), expected[area]) << area;
  EXPECT_FALSE(conf.IsEnabled(16));
  EXPECT_FALSE(conf.IsEnabled(-1));
  EXPECT_EQ(ReadText(name), "");  // not auto-saved
  EXPECT_EQ(TDebugConf::AreaKey(dbgSteering), "Steering");
}

TEST_F(DebugConfTest, OutputFollowsTheSwitches) {
  TDebugConf conf(name);
  conf.ReadFlags();
  conf.SetLogId(logId);
  conf.Debug(dbgAlways, "always");
  conf.Debug(16, "no such area");
  conf.Debug(dbgMenu, "menu is off");
  conf.Debug(dbgMain, "main is on");
  conf.DebugError(dbgSource, "source error");
  conf.DebugError(dbgSampler, "sampler is off");
  conf.DebugException("caught", std::runtime_error("boom"));
  const std::string log = Log();
  EXPECT_NE(log.find("always"), std::string::npos);
  EXPECT_NE(log.find("main is on"), std::string::npos);
  EXPECT_NE(log.find("ERROR: source error"), std::string::npos);
  EXPECT_NE(log.find("ERROR: caught"), std::string::npos);
  EXPECT_NE(log.find("boom"), std::string::npos);
  EXPECT_EQ(log.find("no such area"), std::string::npos);
  // "off" stands in both suppressed texts and in none of the others, so one search covers Menu and
  // Sampler.
  EXPECT_EQ(log.find("off"), std::string::npos);
}

TEST_F(DebugConfTest, ReloadTakesTheEditedFile) {
  WriteText(name, "Menu=True\nMain=False\n");
  TDebugConf conf(name);
  conf.ReadFlags();
  EXPECT_TRUE(conf.IsEnabled(dbgMenu));
  EXPECT_FALSE(conf.IsEnabled(dbgMain));
  // Main is gone from the file now, so the False read before must not survive the reload.
  WriteText(name, "Menu=False\n");
  conf.Reload();
  EXPECT_FALSE(conf.IsEnabled(dbgMenu));
  EXPECT_TRUE(conf.IsEnabled(dbgMain));  // missing again: its default
  // One key came from the file, and the other 14 were added again.
  EXPECT_EQ(conf.Count(), 15u);
}

TEST_F(DebugConfTest, GlobalOutputDoesNothingWithoutAnObject) {
  Debug(dbgAlways, "before");
  DebugError(dbgAlways, "before");
  DebugException("before", std::runtime_error("x"));

  auto conf = std::make_shared<TDebugConf>(name);
  conf->ReadFlags();
  conf->SetLogId(logId);
  SetDebugConf(conf);
  Debug(dbgAlways, "installed");
  DebugError(dbgMenu, "menu is off");
  // The local pointer still owns the object, so the finalization line checked below is written by
  // this call and not by the destructor.
  FreeDebugConf();
  EXPECT_EQ(GetDebugConf(), nullptr);
  Debug(dbgAlways, "after");
  const std::string log = Log();
  EXPECT_EQ(log.find("before"), std::string::npos);
  EXPECT_NE(log.find("installed"), std::string::npos);
  EXPECT_NE(log.find("TDebugConf finalization"), std::string::npos);
  EXPECT_EQ(log.find("after"), std::string::npos);
  EXPECT_EQ(log.find("menu is off"), std::string::npos);
}

}  // namespace
}  // namespace zrv
