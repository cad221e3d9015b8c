// The log folder dialog, the log time-format dialog and the logging
// indicator offscreen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include "dialogs/LogFolderForms.h"

namespace zrv {
namespace {

// Checks three small forms by calling their setters and reading the result back from getters,
// button states, window flags and widget size. Each test builds its own form, so no state passes
// between them. The folder test also works on disk, below a temporary directory whose name holds
// the process id, which keeps parallel runs apart.
TEST(LogFolderForms, FolderGetsTrailingSlashAndBrowseChecksIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("zrv_logfolder_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, so the later is_directory
  // check proves that AcceptBrowsed created the nested path.
  std::filesystem::remove_all(dir);
  TFormFolderSelection form;
  form.SetFolder("/tmp/logs");
  EXPECT_EQ(form.Folder(), "/tmp/logs/");
  EXPECT_TRUE(form.AcceptBrowsed((dir / "a" / "b").string()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  EXPECT_EQ(form.Folder(), (dir / "a" / "b").string() + "/");
  // Below a plain file nothing can be created: refused, edit unchanged.
  { std::ofstream((dir / "file").string()) << "x"; }
  EXPECT_FALSE(form.AcceptBrowsed((dir / "file" / "sub").string()));
  EXPECT_EQ(form.Folder(), (dir / "a" / "b").string() + "/");
  std::filesystem::remove_all(dir);
}

TEST(LogFolderForms, TimeFormatSettersMayLeaveNoButtonChecked) {
  TFormLogTimeFormat form;
  EXPECT_EQ(form.GetTimeFormat(), "YYMMDD HHNNSS,ZZZ");
  EXPECT_FALSE(form.GetTimeZoneUTC());
  EXPECT_FALSE(form.GetTimeSourceQMJ());
  form.SetTimeSourceQMJ(true);
  EXPECT_TRUE(form.GetTimeSourceQMJ());
  EXPECT_FALSE(form.PCTimeButton()->isChecked());
  // Clearing the QMJ source does not check the PC button in exchange, so a false getter does not
  // mean that the PC button is on.
  form.SetTimeSourceQMJ(false);
  EXPECT_FALSE(form.GetTimeSourceQMJ());
  EXPECT_FALSE(form.PCTimeButton()->isChecked());
  form.SetTimeZoneUTC(true);
  EXPECT_FALSE(form.LocalButton()->isChecked());
  form.LocalButton()->click();  // a click still behaves like a radio pair
  EXPECT_FALSE(form.GetTimeZoneUTC());
  form.SetTimeFormat("HH:NN:SS");
  EXPECT_EQ(form.GetTimeFormat(), "HH:NN:SS");
}

TEST(LogFolderForms, IndicatorFitsItsTextAndHidesWhenEmpty) {
  TSplashForm splash;
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  splash.SetText("Debug Logging");
  EXPECT_TRUE(splash.isVisible());
  // Kept for the comparison below: the shorter second text must shrink the window, so a form that
  // could only grow would fail.
  const int wide = splash.width();
  splash.SetText("Logging");
  EXPECT_LT(splash.width(), wide);
  EXPECT_EQ(splash.Text(), "Logging");
  splash.SetText("");
  EXPECT_FALSE(splash.isVisible());
}

}  // namespace
}  // namespace zrv
