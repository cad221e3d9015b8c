// The rules of the program body and the create handler that need no window:
// version check, expert mode, lock file, root folders, settings loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/Main.h"
#include "app/ZRV_App_64.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;
namespace fs = std::filesystem;

// Checks the start-up rules that work without a window, by calling them directly: which library
// versions are accepted, what turns on expert mode, how the lock file is named and held, which
// root folders are usable and how settings are loaded. Version and expert mode are tables of input
// and expected answer; the rest works on real files in a temporary folder. Problems come back as
// data and not as exceptions: a state from the lock, a text from the folder check, a list filled
// by the settings loader.
TEST(ProgramBodyTest, LibraryVersionCheck) {
  // The limit is 21.2, compared number by number: 21.10 passes because 10 > 2, and 100.1.1 passes
  // although it sorts before 21 as text. A higher major number needs no minor one (22), while 21
  // alone or with a non-number after the dot is refused.
  const struct {
    const char* info;
    bool accepted;
  } cases[] = {
      {"21.2.4 26-06-03", true},
      {"21.2", true},
      {"21.10.0 x", true},
      {"22.0", true},
      {"22", true},
      {"100.1.1", true},
      {"21.1.9 26-01-01", false},
      {"21", false},
      {"21.", false},
      {"21.x", false},
      {"20.9.9", false},
      {"version 21.2", false},
      {"", false},
      {"abc.def", false},
      {"-21.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LibraryVersionAccepted(c.info), c.accepted) << c.info;
}

TEST(ProgramBodyTest, ExpertModeFromTheFileNameOrTheAccessCode) {
  // The name part is case-sensitive and may stand anywhere in the file name. The code may be any
  // of the arguments but must match as a whole: one character less, one more or a different case
  // fails.
  const struct {
    const char* exe;
    std::vector<std::string> args;
    bool profi;
  } cases[] = {
      {"/opt/ZRV_App_Profi_64", {}, true},
      {"/opt/ProfiZRV", {}, true},
      {"/opt/ZRV_App_profi_64", {}, false},
      {"/opt/Profi/ZRV_App_64", {}, false},  // the folder does not count
      {"/opt/ZRV_App_64", {"Rk5t=Hw!mo"}, true},
      {"/opt/ZRV_App_64", {"-a", "b", "Rk5t=Hw!mo"}, true},
      {"/opt/ZRV_App_64", {"Rk5t=Hw!m"}, false},
      {"/opt/ZRV_App_64", {"Rk5t=Hw!mo!"}, false},
      {"/opt/ZRV_App_64", {"rk5t=hw!mo"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsProfiStart(c.exe, c.args), c.profi) << c.exe;
}

TEST(ProgramBodyTest, LockFileNameReplacesTheExtension) {
  EXPECT_EQ(LockFileName("/opt/zrv/ZRV_App_64"), "/opt/zrv/ZRV_App_64.lock");
  EXPECT_EQ(LockFileName("/opt/zrv/ZRV_App_64.bin"), "/opt/zrv/ZRV_App_64.lock");
  // Only a dot in the last path component starts an extension, so the one in the folder name stays
  // untouched.
  EXPECT_EQ(LockFileName("/opt/zrv.d/ZRV_App_64"), "/opt/zrv.d/ZRV_App_64.lock");
  // A leading dot belongs to the name and is no extension; the suffix is added.
  EXPECT_EQ(LockFileName("/opt/zrv/.hidden"), "/opt/zrv/.hidden.lock");
}

TEST(ProgramBodyTest, LockFileIsExclusiveAndOnlyItsCreatorDeletesIt) {
  TempFolder dir;
  const std::string name = dir.File("ZRV_App_64.lock");
  // Both objects live in one process, yet the second must be refused. A POSIX fcntl record lock
  // would not do that, since it never conflicts within its own process.
  TLockFile first;
  TLockFile second;
  EXPECT_EQ(first.Create(name), TLockFile::lfCreated);
  EXPECT_EQ(second.Create(name), TLockFile::lfExists);
  EXPECT_FALSE(second.Owned());
  second.Release();
  EXPECT_TRUE(fs::exists(name)) << "a refused instance never removes the running one's lock";
  first.Release();
  EXPECT_FALSE(fs::exists(name));
  // A missing parent folder is reported as a failure, distinct from a running instance. The object
  // that was refused before can be used again.
  EXPECT_EQ(second.Create(dir.File("missing/ZRV_App_64.lock")), TLockFile::lfFailed);
  {
    // No Release here: leaving the scope has to delete the file.
    TLockFile scoped;
    EXPECT_EQ(scoped.Create(name), TLockFile::lfCreated);
  }
  EXPECT_FALSE(fs::exists(name));
}

// A lock file left by an instance that was killed holds no lock: the next
// start takes it over instead of refusing to run for good.
TEST(ProgramBodyTest, LockFileLeftByAKilledInstanceDoesNotBlockTheStart) {
  TempFolder dir;
  const std::string name = dir.File("ZRV_App_64.lock");
  { std::ofstream(name) << ""; }
  TLockFile next;
  // The file exists but nobody holds it, so its presence alone must not decide.
  EXPECT_EQ(next.Create(name), TLockFile::lfCreated);
  TLockFile other;
  EXPECT_EQ(other.Create(name), TLockFile::lfExists);
  next.Release();
  // Taking over makes this object the owner, so it deletes a file it did not create.
  EXPECT_FALSE(fs::exists(name));
}

TEST(ProgramBodyTest, RootFolderCheck) {
  TempFolder dir;
  // This folder only has to appear in the message; the check returns text and the path need not
  // exist.
  const std::string fallback = "/exe/Debug/";
  EXPECT_EQ(CheckRootFolder("DebugRootFolder", dir.Path() + "/", fallback), "");
  // Three missing levels at once: the check creates the whole chain and reports nothing.
  const std::string created = dir.File("a/b/c") + "/";
  EXPECT_EQ(CheckRootFolder("DebugRootFolder", created, fallback), "");
  EXPECT_TRUE(fs::is_directory(created));
  WriteText(dir.File("file"), "x");
  EXPECT_EQ(CheckRootFolder("LogRootFolder", dir.File("file") + "/", fallback),
            "Invalid path LogRootFolder=\"" + dir.File("file") + "/\" -> /exe/Debug/");
  EXPECT_EQ(CheckRootFolder("LogRootFolder", "", fallback), "Invalid path LogRootFolder=\"\" -> /exe/Debug/");
  // Root may write regardless of the permission bits, so the refusal can't be provoked as root.
  if (::geteuid() != 0) {
    const std::string locked = dir.File("locked");
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms(0555));
    EXPECT_EQ(CheckRootFolder("DebugRootFolder", locked, fallback),
              "Invalid path DebugRootFolder=\"" + locked + "\": no write permission -> /exe/Debug/");
    fs::permissions(locked, fs::perms(0755));
  }
}

TEST(ProgramBodyTest, SettingsLoadingKeepsAnUnreadableFileAsideAndRepairsBadValues) {
  TempFolder dir;
  const std::string ini = dir.File("ZRV_App.ini");
  {
    std::vector<std::string> problems;
    WriteText(ini, "TempUnit=1\n");
    EXPECT_EQ(LoadApplicationSettings(ini, problems)->TempUnit(), 1);
    EXPECT_TRUE(problems.empty());
  }
  {
    std::vector<std::string> problems;
    // One bad value costs only itself: TempUnit falls back to 0 with one problem noted, while the
    // other key keeps its text.
    WriteText(ini, "TempUnit=hot\nOwn=kept\n");
    auto settings = LoadApplicationSettings(ini, problems);
    EXPECT_EQ(settings->TempUnit(), 0);
    EXPECT_EQ(settings->ReadString("Own", ""), "kept");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Settings file " + ini +
                               ": TZRVSettings: \"hot\" is an invalid integer (key TempUnit) -> default 0");
  }
  {
    fs::remove(ini);
    // A directory in place of the file fails to read for every user; removed read permission would
    // not stop root.
    fs::create_directory(ini);
    fs::create_directory(ini + ".unreadable");  // an earlier one stays
    std::vector<std::string> problems;
    auto settings = LoadApplicationSettings(ini, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Settings file " + ini +
                               " cannot be read (Is a directory): defaults used, the file was kept as " +
                               ini + ".unreadable.1");
    // Still a directory, so the original was moved aside and not replaced by a copy of its text.
    // The plain .unreadable name was taken, hence the .1.
    EXPECT_TRUE(fs::is_directory(ini + ".unreadable.1"));
    // With the directory moved away the path is free, and the settings can be written there as a
    // regular file.
    settings->SetAutoSaveSettings(true);
    EXPECT_TRUE(fs::is_regular_file(ini));
  }
}

}  // namespace
}  // namespace zrv
