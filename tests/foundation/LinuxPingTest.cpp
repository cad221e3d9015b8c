/*
 * Checks Ping and the process runner below it at two levels. The first tests install a FakeRunner
 * through ScopedProcessRunner, so they see the arguments Ping hands over and choose the result it
 * gets back, without starting a process. The next ones let Ping look for a real program, in two of
 * them through a PATH that ScopedPath has changed. The last ones call TSystemProcessRunner
 * directly, mostly with small shell scripts that WriteScript makes executable in a TempFolder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "foundation/LinuxPing.h"
#include "foundation/ProcessRunner.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

void WriteScript(const std::string& fileName, const std::string& body) {
  WriteText(fileName, "#!/bin/sh\n" + body);
  ::chmod(fileName.c_str(), 0755);
}

// Puts a folder first on PATH for the lifetime of the object.
class ScopedPath {
 public:
  // With only set, the folder becomes the whole PATH, so no ping installed elsewhere is found. The
  // old value is copied because setenv may invalidate the pointer that getenv returned.
  explicit ScopedPath(const std::string& folder, bool only = false) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    const std::string path = only || !had_ ? folder : folder + ":" + old_;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Counts the calls, keeps the last program and arguments, and answers with whatever result the
// test has set.
class FakeRunner : public IProcessRunner {
 public:
  TProcessResult Run(const std::string& program, const std::vector<std::string>& args, int64_t) override {
    ++calls;
    lastProgram = program;
    lastArgs = args;
    return result;
  }
  TProcessResult result;
  int calls = 0;
  std::string lastProgram;
  std::vector<std::string> lastArgs;
};

TEST(Ping, ArgumentsAndTimeoutRounding) {
  FakeRunner runner;
  ScopedProcessRunner scope(runner);
  // Milliseconds become whole seconds, with halves going to the even one: 1500 gives 2, 2500 also
  // gives 2, and 3500 gives 4. Anything that would end below one second is raised to 1, as for
  // 400, 0 and -3000.
  const std::pair<int, const char*> cases[] = {{400, "-W 1"},  {1500, "-W 2"}, {2500, "-W 2"},
                                               {3500, "-W 4"}, {0, "-W 1"},    {-3000, "-W 1"}};
  for (const auto& [timeout, expected] : cases) {
    std::string out;
    Ping("192.168.1.20", timeout, out);
    EXPECT_EQ(runner.lastProgram, "ping");
    EXPECT_EQ(runner.lastArgs, (std::vector<std::string>{"-c 1", expected, "192.168.1.20"})) << timeout;
  }
}

TEST(Ping, AnswerNeedsExitZeroAndASecondLine) {
  struct Case {
    bool started;
    int exitStatus;
    const char* output;
    bool expected;
  };
  // Exit status zero alone is not enough: the second output line must hold text, so a lone first
  // line and an empty second line both fail. The output is handed back in each case.
  const Case cases[] = {
      {true, 0, "PING h\n64 bytes from h\n", true},
      {true, 0, "PING h only one line", false},
      {true, 0, "PING h\n\n--- h ping statistics ---\n", false},
      {true, 1, "PING h\n\n--- h ping statistics ---\n1 packets transmitted, 0 received\n", false},
      {false, -1, "", false},
  };
  FakeRunner runner;
  ScopedProcessRunner scope(runner);
  for (const Case& c : cases) {
    runner.result = TProcessResult{};
    runner.result.Started = c.started;
    runner.result.ExitStatus = c.exitStatus;
    runner.result.Output = c.output;
    std::string out;
    EXPECT_EQ(Ping("h", 1500, out), c.expected) << c.output;
    EXPECT_EQ(out, c.output);
  }
}

TEST(Ping, HostsThatCouldBeTakenAsOptionsAreRefused) {
  FakeRunner runner;
  runner.result.Started = true;
  runner.result.ExitStatus = 0;
  // This result would count as an answer, so only the check of the host can make Ping return
  // false.
  runner.result.Output = "a\nb\n";
  ScopedProcessRunner scope(runner);
  for (const char* host : {"", "-f", "--help", "host -f", "a\tb", "host\n", " host"}) {
    std::string out;
    EXPECT_FALSE(Ping(host, 1500, out)) << host;
    EXPECT_NE(out.find("invalid host name"), std::string::npos);
  }
  EXPECT_EQ(runner.calls, 0);
}

TEST(Ping, FakePingProgramFirstOnPath) {
  TempFolder dir;
  const std::string argsFile = dir.File("args.txt");
  // The script logs each argument in brackets, then picks its answer by $3, the host, since "-c 1"
  // and "-W 2" arrive as one argument each.
  WriteScript(dir.File("ping"), "for a in \"$@\"; do echo \"[$a]\" >> '" + argsFile +
                                    "'; done\n"
                                    "case \"$3\" in\n"
                                    "  good) echo 'PING good'; echo '64 bytes from good'; exit 0;;\n"
                                    "  *) echo 'PING bad'; echo; echo 'no answer'; exit 1;;\n"
                                    "esac\n");
  ScopedPath path(dir.Path());
  std::string out;
  EXPECT_TRUE(Ping("good", 1500, out));
  EXPECT_EQ(out, "PING good\n64 bytes from good\n");
  EXPECT_EQ(ReadText(argsFile), "[-c 1]\n[-W 2]\n[good]\n");  // each argument whole, no shell
  EXPECT_FALSE(Ping("unreachable.invalid", 1500, out));
  EXPECT_EQ(out, "PING bad\n\nno answer\n");
}

TEST(Ping, MissingPingProgram) {
  TempFolder dir;
  ScopedPath path(dir.Path(), true);
  std::string out;
  EXPECT_FALSE(Ping("127.0.0.1", 1500, out));
  EXPECT_EQ(out, "");
}

TEST(Ping, RealPingOfLoopback) {
  std::string out;
  if (!Ping("127.0.0.1", 1500, out)) GTEST_SKIP() << "ping cannot run here: " << out;
  EXPECT_NE(out.find("127.0.0.1"), std::string::npos);
}

TEST(SystemProcessRunner, OutputStatusAndArguments) {
  TempFolder dir;
  const std::string script = dir.File("tool");
  WriteScript(script, "echo \"1=$1\"; echo \"2=$2\"; echo 'to stderr' >&2; exit 3\n");
  TSystemProcessRunner runner;
  // The space and the shell characters must reach the script unchanged, which shows that no shell
  // parses the arguments. The line sent to stderr must not appear in Output.
  const TProcessResult r = runner.Run(script, {"a b", "$HOME;x"}, 10000);
  EXPECT_TRUE(r.Started);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitStatus, 3);
  EXPECT_EQ(r.Output, "1=a b\n2=$HOME;x\n");
}

TEST(SystemProcessRunner, ProgramNotFound) {
  TSystemProcessRunner runner;
  const TProcessResult r = runner.Run("/nonexistent/zrv_no_such_tool", {}, 1000);
  EXPECT_FALSE(r.Started);
  EXPECT_NE(r.ErrorText.find("zrv_no_such_tool"), std::string::npos);
}

TEST(SystemProcessRunner, HangingProgramsAreKilledAtTheLimit) {
  TempFolder dir;
  const std::string quiet = dir.File("quiet");
  WriteScript(quiet, "echo started; exec sleep 30\n");
  const std::string closed = dir.File("closed");
  // Closing stdout ends the output at once while the process lives on, so the limit must also
  // cover the wait for its exit.
  WriteScript(closed, "echo started; exec >&-; exec sleep 30\n");
  TSystemProcessRunner runner;
  for (const std::string& program : {quiet, closed}) {
    // The limit leaves a busy machine time to start the shell and echo.
    const TProcessResult r = runner.Run(program, {}, 2000);
    EXPECT_TRUE(r.Started);
    EXPECT_TRUE(r.TimedOut) << program;
    EXPECT_EQ(r.ExitStatus, -1);
    EXPECT_EQ(r.Output, "started\n");
  }
}

TEST(SystemProcessRunner, LargeOutputIsCapped) {
  TSystemProcessRunner runner;
  // The program writes more than kMaxOutput. Exit status 0 shows that the runner goes on reading
  // past the cap, as head would otherwise block or die on a closed pipe.
  const TProcessResult r = runner.Run("sh", {"-c", "head -c 3000000 /dev/zero"}, 20000);
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Output.size(), IProcessRunner::kMaxOutput);
}

}  // namespace
}  // namespace zrv
