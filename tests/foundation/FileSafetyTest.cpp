// Files in folders that other accounts may share: a symbolic link planted
// under a name the program chose is never followed, and text from devices or
// peers cannot forge lines in a log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "foundation/FileWrite.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

class FileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
  }
  void TearDown() override {
    LogSetFile(id_, "", false);
    SetLogDiskFreePercentFunc(nullptr);
  }
  // A link at name to the victim, which exists with its text or not at all.
  std::string Plant(const std::string& name, bool victimExists) {
    if (victimExists) WriteText(victim_, "victim");
    std::filesystem::create_symlink(victim_, dir_.File(name));
    return dir_.File(name);
  }
  void ExpectVictimUntouched(bool existed) {
    if (existed)
      EXPECT_EQ(ReadText(victim_), "victim");
    else
      EXPECT_FALSE(std::filesystem::exists(victim_));
  }

  TempFolder dir_;
  TempFolder elsewhere_;
  const std::string victim_ = elsewhere_.File("victim.txt");
  const int32_t id_ = CreateLogger();
};

TEST_F(FileSafetyTest, LogFileNameThatIsALinkIsRefused) {
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "link to a file" : "dangling link");
    const std::string name = Plant(exists ? "a.log" : "b.log", exists);
    LogSetFile(id_, name, false);
    EXPECT_FALSE(LogIsOpen(id_));
    EXPECT_EQ(LogGetLastError(id_), "Logfile not created: " + name + " (a symbolic link, not followed)");
    LogInfo(id_, "line");
    ExpectVictimUntouched(exists);
    std::filesystem::remove(victim_);
  }
}

TEST_F(FileSafetyTest, HelpersNeverWriteThroughALink) {
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "link to a file" : "dangling link");
    const std::string name = Plant(exists ? "a" : "b", exists);
    errno = 0;
    EXPECT_LT(CreateNewFile(name, 0644), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_LT(OpenOwnFile(name, O_APPEND, 0644), 0);
    EXPECT_EQ(errno, ELOOP);
    // Replacing puts a file in place of the link itself.
    EXPECT_EQ(ReplaceFileContent(name, "new", 0644, false), "");
    EXPECT_FALSE(std::filesystem::is_symlink(name));
    EXPECT_EQ(ReadText(name), "new");
    ExpectVictimUntouched(exists);
    std::filesystem::remove(victim_);
  }
  // A temporary name is new each time and private.
  std::string first;
  std::string second;
  const int a = CreateTempBeside(dir_.File("t"), first);
  const int b = CreateTempBeside(dir_.File("t"), second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(dir_.File("t."), 0), 0u);
  struct stat st {};
  ASSERT_EQ(::fstat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(a);
  ::close(b);
}

TEST_F(FileSafetyTest, ControlCharactersInLogTextAreEscaped) {
  const std::string file = dir_.File("escape.log");
  LogSetFile(id_, file, false);
  ASSERT_TRUE(LogIsOpen(id_)) << LogGetLastError(id_);
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"peer said: ok\r\n12:00:00.000 forged line", "peer said: ok\\x0D\\x0A12:00:00.000 forged line"},
      {"bell\a esc\x1B[2J del\x7F nul" + std::string(1, '\0'), "bell\\x07 esc\\x1B[2J del\\x7F nul\\x00"},
      {"ordinary\ttext, Temp\xC3\xA9rature 25 \xC2\xB0"
       "C",
       "ordinary\ttext, Temp\xC3\xA9rature 25 \xC2\xB0"
       "C"},
  };
  for (const Case& c : cases) LogInfo(id_, c.text);
  LogWrite(id_, "partial");
  LogWrite(id_, " then\nmore");
  LogNewLine(id_);
  LogSetFile(id_, "", false);
  const std::string text = ReadText(file);
  for (const Case& c : cases) EXPECT_NE(text.find(c.logged + "\r\n"), std::string::npos) << c.logged;
  EXPECT_NE(text.find("partial then\\x0Amore\r\n"), std::string::npos);
  // Every line break in the file is one the logger made.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    EXPECT_EQ(text[at - 1], '\r');
    EXPECT_NE(text.compare(at + 1, 19, "12:00:00.000 forged"), 0);
  }
}

}  // namespace
}  // namespace zrv
