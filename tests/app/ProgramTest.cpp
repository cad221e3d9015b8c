// The real executable in a temporary folder under Qt's offscreen platform:
// single instance, write test, the raised priority of the GUI and report
// threads, damaged settings, expert mode, SIGTERM, and the screenshot program.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "foundation/EMailServerLogin.h"
#include "sessions/ZRV_ReportThread.h"

namespace zrv {
namespace {

using testing::kAppTimeout;
using testing::ReadFileText;
using testing::TAppFolder;
using testing::TAppProcess;
using testing::WaitFor;
using testing::WriteFileText;
namespace fs = std::filesystem;

constexpr const char* kStarted = "TMainForm.LosGehts END";
// A stored source that opens nothing: the start asks no connection.
constexpr const char* kStoredSource =
    "SessionCount=1\nSession_0_SessionType=0\nSession_0_OpenString=none\nChildCount=0\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The parts appear in text in this order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t pos = 0;
  for (const std::string& part : parts) {
    const std::size_t found = text.find(part, pos);
    ASSERT_NE(found, std::string::npos) << "missing after position " << pos << ": " << part << "\n" << text;
    pos = found + part.size();
  }
}

// The settings without the message window's place: the running instance
// saves it again whenever the desktop moves the window into its work area.
std::string WithoutMessageWindowPlace(const std::string& ini) {
  std::string out;
  std::size_t from = 0;
  while (from < ini.size()) {
    const std::size_t end = std::min(ini.find('\n', from), ini.size());
    const std::string line = ini.substr(from, end - from);
    if (line.rfind("ViewMessage_Left=", 0) != 0 && line.rfind("ViewMessage_Top=", 0) != 0) out += line + "\n";
    from = end + 1;
  }
  return out;
}

// Waits until the instance runs its message loop.
::testing::AssertionResult Started(const TAppFolder& folder, TAppProcess& app,
                                   const std::string& logPrefix = "") {
  if (WaitFor([&] { return Contains(folder.DebugLog(logPrefix), kStarted); }, kAppTimeout)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not started; running=" << app.Running() << "\n" << app.Output();
}

// SIGTERM ends the instance without a question: exit code 0.
void Terminate(TAppProcess& app) {
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Output();
}

TEST(ProgramTest, SecondStartIsRefusedAndSigTermEndsTheFirstCleanly) {
  TAppFolder folder;
  const fs::path ini = folder.File("ZRV_App.ini");
  WriteFileText(ini, std::string("Debug_LogMain=2\n") + kStoredSource);
  TAppProcess first(folder);
  ASSERT_TRUE(Started(folder, first));
  EXPECT_TRUE(fs::exists(folder.LockFile()));
  EXPECT_TRUE(fs::exists(folder.File("ZRV_DebugConf.ini")));
  EXPECT_TRUE(Contains(ReadFileText(ini), "AutoSaveSettings=True"));

  const std::string settings = ReadFileText(ini);
  {
    TAppProcess second(folder);
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_TRUE(Contains(second.Output(), "Application is still running")) << second.Output();
  }
  EXPECT_TRUE(fs::exists(folder.LockFile())) << "the first instance keeps its lock";
  EXPECT_EQ(WithoutMessageWindowPlace(ReadFileText(ini)), WithoutMessageWindowPlace(settings))
      << "a refused start reads and writes no settings";

  // The settings are written at the end: the file comes back.
  fs::remove(ini);
  Terminate(first);
  EXPECT_FALSE(fs::exists(folder.LockFile()));
  EXPECT_TRUE(Contains(ReadFileText(ini), "AutoSaveSettings=True"));
  ExpectInOrder(folder.DebugLog(),
                {"DoSig 15", "TMainForm.DoEndSession", "TMainForm.FormCloseQuery ShutDown -> Close",
                 "TMainForm.FormClose", "TMainForm.FormClose -> SaveSettings", "TMainForm.FormDestroy",
                 "TMainForm.FormDestroy -> UnregisterHotplugCallback", "TZRV_ReportThread.Destroy",
                 "TMainForm.FormDestroy END", "ZRV_App_64 finalization"});

  // After a normal end the next start runs.
  TAppProcess third(folder);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder.LockFile()); }, kAppTimeout)) << third.Output();
  Terminate(third);
}

TEST(ProgramTest, OfTwoSimultaneousStartsExactlyOneRuns) {
  TAppFolder folder;
  WriteFileText(folder.File("ZRV_App.ini"), std::string("Debug_LogMain=2\n") + kStoredSource);
  auto a = std::make_unique<TAppProcess>(folder);
  auto b = std::make_unique<TAppProcess>(folder);
  ASSERT_TRUE(WaitFor([&] { return !a->Running() || !b->Running(); }, kAppTimeout))
      << a->Output() << b->Output();
  if (a->Running()) std::swap(a, b);  // a: the refused one
  EXPECT_EQ(a->Wait(), 1);
  EXPECT_TRUE(Contains(a->Output(), "Application is still running")) << a->Output();
  ASSERT_TRUE(Started(folder, *b));
  EXPECT_TRUE(b->Running());
  Terminate(*b);
  EXPECT_FALSE(fs::exists(folder.LockFile()));
}

TEST(ProgramTest, ReadOnlyFolderEndsTheStartWithTheWritePermissionMessage) {
  // As root every folder is writable: run as nobody.
  const bool root = ::geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to leave root";
  TAppFolder folder;
  WriteFileText(folder.File("output.txt"), "");
  fs::permissions(folder.File("output.txt"), fs::perms(0666));
  fs::permissions(folder.Path(), fs::perms(0555));
  TAppProcess app(folder, {}, root ? 65534 : -1, "output.txt");
  EXPECT_EQ(app.Wait(), 1) << app.Output();
  EXPECT_TRUE(
      Contains(app.Output(), "No write permission for " + folder.Path().string() + "/ App will be canceled"))
      << app.Output();
  EXPECT_FALSE(fs::exists(folder.File("ZRV_App.ini")));
  EXPECT_FALSE(fs::exists(folder.File("ZRV_DebugConf.ini")));
  EXPECT_FALSE(fs::exists(folder.LockFile()));
}

// Whether this process may raise a thread's priority to the report thread's
// nice value, asked on a thread of its own.
bool MayRaise() {
  bool allowed = false;
  std::thread([&allowed] {
    allowed = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), TZRV_ReportThread::kRaisedNice) == 0;
  }).join();
  return allowed;
}

// The nice value of a thread (of a process's main thread: its pid).
int NiceOf(pid_t tid) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 ? nice : -1000;
}

struct TPriorityStart {
  const char* name;
  bool asNobody;  // started as user nobody with an RLIMIT_NICE that allows no raise
  const char* told;
};

class ProgramPriorityTest : public ::testing::TestWithParam<TPriorityStart> {};

// The GUI thread and the report thread ask for the same raised nice value;
// where the system allows it both run at it, else both tell the refusal and
// run at the normal one.
TEST_P(ProgramPriorityTest, GuiAndReportThreadAskForTheSameRaise) {
  const TPriorityStart& c = GetParam();
  const bool root = ::geteuid() == 0;
  if (!c.asNobody && !MayRaise()) GTEST_SKIP() << "this process may not raise a thread's priority";
  if (c.asNobody && root && !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "setpriv is needed to leave root";
  TAppFolder folder;
  WriteFileText(folder.File("ZRV_App.ini"), std::string("Debug_LogMain=2\n") + kStoredSource);
  WriteFileText(folder.File("output.txt"), "");
  fs::permissions(folder.File("ZRV_App.ini"), fs::perms(0666));
  fs::permissions(folder.File("output.txt"), fs::perms(0666));
  fs::permissions(folder.Path(), fs::perms(0777));
  // Started from a thread at the normal nice value (a main window of an
  // earlier test may have raised this one), so that the program starts there.
  std::unique_ptr<TAppProcess> app;
  int normal = 0;
  bool limited = true;
  std::thread([&] {
    const auto tid = static_cast<id_t>(::gettid());
    normal = std::max(NiceOf(static_cast<pid_t>(tid)), 0);
    ::setpriority(PRIO_PROCESS, tid, normal);
    // The started program inherits the limit.
    rlimit saved{};
    if (c.asNobody) {
      const rlimit none{0, ::getrlimit(RLIMIT_NICE, &saved) == 0 ? saved.rlim_max : 0};
      limited = ::setrlimit(RLIMIT_NICE, &none) == 0;
    }
    app = std::make_unique<TAppProcess>(folder, std::vector<std::string>{}, c.asNobody && root ? 65534 : -1,
                                        "output.txt");
    if (c.asNobody && limited) ::setrlimit(RLIMIT_NICE, &saved);
  }).join();
  ASSERT_TRUE(limited);
  ASSERT_TRUE(Started(folder, *app));
  // The report thread asks once it runs, which may be after the start ended.
  const std::string reportLine = "TZRV_ReportThread.Execute priority ";
  EXPECT_TRUE(WaitFor([&] { return Contains(folder.DebugLog(), reportLine); }, kAppTimeout));
  const std::string log = folder.DebugLog();
  EXPECT_TRUE(Contains(log, std::string("TMainForm.FormCreate priority ") + c.told)) << log;
  EXPECT_TRUE(Contains(log, reportLine + c.told)) << log;
  EXPECT_EQ(NiceOf(app->Pid()), c.asNobody ? normal : TZRV_ReportThread::kRaisedNice);
  Terminate(*app);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ProgramPriorityTest,
    ::testing::Values(TPriorityStart{"Allowed", false, "raised to nice -10"},
                      TPriorityStart{"Refused", true, "normal, raising refused: Permission denied"}),
    [](const ::testing::TestParamInfo<TPriorityStart>& info) { return std::string(info.param.name); });

TEST(ProgramTest, DamagedOrUnreadableSettingsNeverStopTheStart) {
  {
    SCOPED_TRACE("values that do not convert");
    TAppFolder folder;
    const fs::path ini = folder.File("ZRV_App.ini");
    WriteFileText(
        ini, std::string("Debug_LogMain=2\nINI_Version=seven\nTempUnit=warm\nSession_0_FriendlyName=kept\n") +
                 kStoredSource);
    TAppProcess app(folder);
    ASSERT_TRUE(Started(folder, app));
    Terminate(app);
    const std::string text = ReadFileText(ini);
    EXPECT_TRUE(Contains(text, "TempUnit=0\n")) << text;
    EXPECT_TRUE(Contains(text, "INI_Version=7\n")) << text;
    EXPECT_TRUE(Contains(text, "Session_0_FriendlyName=kept\n")) << text;
    const std::string log = folder.DebugLog();
    EXPECT_TRUE(Contains(
        log, "ERROR: TMainForm.FormCreate: Settings file " + ini.string() + ": TZRVSettings: \"warm\""))
        << log;
    EXPECT_TRUE(Contains(log, "(key INI_Version)")) << log;
  }
  {
    SCOPED_TRACE("a settings file that cannot be read");
    TAppFolder folder;
    const fs::path ini = folder.File("ZRV_App.ini");
    fs::create_directory(ini);
    WriteFileText(ini / "inside.txt", "kept");
    TAppProcess app(folder);
    // Nothing stored: a first start that asks for a connection; SIGTERM
    // during the question ends the program cleanly.
    ASSERT_TRUE(WaitFor(
        [&] { return Contains(folder.DebugLog(), "First App start -> create first default session"); },
        kAppTimeout))
        << app.Output();
    Terminate(app);
    EXPECT_TRUE(fs::is_regular_file(ini));
    EXPECT_TRUE(Contains(ReadFileText(ini), "AutoSaveSettings=True"));
    EXPECT_EQ(ReadFileText(folder.File("ZRV_App.ini.unreadable") / "inside.txt"), "kept");
    EXPECT_TRUE(Contains(folder.DebugLog(), "cannot be read")) << folder.DebugLog();
  }
}

// A settings file of an earlier installation (0644) that holds a mail
// password becomes private at the start; the note of it reaches the debug
// log, although the settings are saved before the log's file is open.
TEST(ProgramTest, SettingsMadePrivateAtTheStartAreNotedInTheDebugLog) {
  TAppFolder folder;
  const fs::path ini = folder.File("ZRV_App.ini");
  WriteFileText(ini, std::string("Debug_LogMain=2\n") + kStoredSource +
                         "eMail_Config_Pass=" + TEMailServerLogin::EncipherPass("pw") + "\n");
  fs::permissions(ini, fs::perms(0644));
  TAppProcess app(folder);
  ASSERT_TRUE(Started(folder, app));
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms(0600));
  const std::string note = "WARN:  TAppSettings.Save: " + ini.string() +
                           " holds a password and was readable by others (mode 0644), mode now 0600";
  // The message list takes it too, and writes its own line of it: wait for
  // that, so that a held note flushed twice would be in the file by now.
  const auto listed = [&] {
    std::istringstream lines(folder.DebugLog());
    for (std::string line; std::getline(lines, line);) {
      if (Contains(line, "TMainForm.AddWarning[-1]") && Contains(line, "was readable by others")) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor(listed, kAppTimeout)) << folder.DebugLog();
  const std::string log = folder.DebugLog();
  EXPECT_TRUE(Contains(log, note)) << log;
  EXPECT_EQ(log.find(note), log.rfind(note)) << "noted once";
  Terminate(app);
}

TEST(ProgramTest, TwoNamesRunSideBySideAndProfiInTheNameMeansExpertMode) {
  TAppFolder folder;
  WriteFileText(folder.File("ZRV_App.ini"), std::string("Debug_LogMain=2\n") + kStoredSource);
  const fs::path profi = folder.AddExe("ZRV_App_Profi_64");
  TAppProcess plain(folder);
  ASSERT_TRUE(Started(folder, plain, "ZRV_App_64"));
  TAppProcess expert(folder, {}, -1, "", profi);
  ASSERT_TRUE(Started(folder, expert, "ZRV_App_Profi_64"));
  EXPECT_TRUE(fs::exists(folder.File("ZRV_App_Profi_64.lock")));
  EXPECT_TRUE(Contains(folder.DebugLog("ZRV_App_Profi_64"), "TMainForm.FormCreate Profi"));
  EXPECT_FALSE(Contains(folder.DebugLog("ZRV_App_64"), "TMainForm.FormCreate Profi"));
  Terminate(expert);
  Terminate(plain);
  EXPECT_FALSE(fs::exists(folder.LockFile()));
  EXPECT_FALSE(fs::exists(folder.File("ZRV_App_Profi_64.lock")));
}

// The screenshot program: the program from the prepared workspace of
// scripts/screenshots, which saves every window as a PNG after a while and
// then ends as on SIGTERM, saving its settings.
TEST(ProgramTest, TheScreenshotProgramSavesEveryWindowAsAPicture) {
  TAppFolder folder("ZRV_Screenshots", ZRV_SCREENSHOTS_EXE);
  const fs::path ini = folder.File("ZRV_App.ini");
  fs::copy_file(ZRV_SCREENSHOTS_INI, ini);
  const fs::path shots = folder.File("shots");
  ::setenv("ZRV_SCREENSHOT_DIR", shots.c_str(), 1);
  ::setenv("ZRV_SCREENSHOT_AFTER_MS", "1500", 1);
  TAppProcess app(folder);
  ::unsetenv("ZRV_SCREENSHOT_DIR");
  ::unsetenv("ZRV_SCREENSHOT_AFTER_MS");
  ASSERT_EQ(app.Wait(), 0) << app.Output();

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shots)) {
    const QImage image(QString::fromStdString(entry.path().string()));
    EXPECT_FALSE(image.isNull()) << entry.path();
    EXPECT_GT(image.width(), 100) << entry.path();
    names.push_back(entry.path().filename().string());
  }
  for (const char* window : {"Graph", "ADEV", "Text", "Messages", "Info_A", "ZRV_App_Version"}) {
    EXPECT_TRUE(
        std::any_of(names.begin(), names.end(), [&](const std::string& n) { return Contains(n, window); }))
        << window << " missing\n"
        << app.Output();
  }
  EXPECT_TRUE(Contains(ReadFileText(ini), "AutoSaveSettings=True")) << "ended through the closing save";
}

}  // namespace
}  // namespace zrv
