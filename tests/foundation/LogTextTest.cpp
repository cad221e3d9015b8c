// What text from outside looks like in a log: controls of every kind, line
// and paragraph separators, direction marks, bidirectional overrides and
// broken UTF-8 are escaped as \xNN, a backslash as \\, valid UTF-8 passes as
// it is, and an entry of several lines keeps the program's own line breaks
// while the text in each line is escaped.
#include <gtest/gtest.h>

#include <string>

#include "foundation/LogText.h"
#include "foundation/LogUnit.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;

struct TEscapeCase {
  const char* what;
  std::string text;
  std::string logged;
};

const TEscapeCase kCases[] = {
    {"plain ASCII and TAB", "Source A\tok 10 MHz", "Source A\tok 10 MHz"},
    {"C0 controls and DEL", "a\r\nb\x1B[2J\x7F" + std::string(1, '\0'), "a\\x0D\\x0Ab\\x1B[2J\\x7F\\x00"},
    // Continuation bytes 0x80-0x9F inside valid characters are not controls.
    {"UTF-8 with 0x80-0x9F continuation bytes", "\xC3\x80 \xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xB0",
     "\xC3\x80 \xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xB0"},
    // U+2027, U+202F, U+2065, U+206A, U+200D, U+2010, U+061B, U+061D
    {"punctuation next to the escaped ranges",
     "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D\xE2\x80\x90\xD8\x9B\xD8\x9D",
     "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D\xE2\x80\x90\xD8\x9B\xD8\x9D"},
    // Several editors break a line at U+2028 and U+2029.
    {"line and paragraph separators",
     "ok\xE2\x80\xA8"
     "12:00:00.000 forged\xE2\x80\xA9x",
     "ok\\xE2\\x80\\xA8"
     "12:00:00.000 forged\\xE2\\x80\\xA9x"},
    {"direction marks LRM, RLM, ALM", "a\xE2\x80\x8E b\xE2\x80\x8F c\xD8\x9C",
     "a\\xE2\\x80\\x8E b\\xE2\\x80\\x8F c\\xD8\\x9C"},
    {"C1 code points",
     "x\xC2\x80y\xC2\x85z\xC2\x9B"
     "1m\xC2\x9F",
     "x\\xC2\\x80y\\xC2\\x85z\\xC2\\x9B1m\\xC2\\x9F"},
    {"bidi overrides and isolates", "file\xE2\x80\xAEtxt.exe \xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9",
     "file\\xE2\\x80\\xAEtxt.exe \\xE2\\x80\\xAA\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
    {"raw C1 and Latin-1 bytes",
     "\x85 25\xB0"
     "C \x9B",
     "\\x85 25\\xB0C \\x9B"},
    {"overlong, surrogate, beyond U+10FFFF", "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
     "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},
    {"cut sequence before ASCII and at the end",
     "\xE2\x80"
     "a \xF0\x9F\x98",
     "\\xE2\\x80a \\xF0\\x9F\\x98"},
    // A device text that looks like an escape must not read as one.
    {"backslashes", "\\x1B[2J C:\\data\\ \\\\", "\\\\x1B[2J C:\\\\data\\\\ \\\\\\\\"},
    {"an escape's own text is escaped again", "a\\x0D\\x0Ab", "a\\\\x0D\\\\x0Ab"},
};

// Reads a logged text back: \\ is a backslash and \xNN a byte; anything else
// after a backslash is a fault of the escape.
std::string Unescape(const std::string& logged) {
  std::string text;
  for (std::size_t at = 0; at < logged.size(); ++at) {
    if (logged[at] != '\\') {
      text += logged[at];
      continue;
    }
    if (at + 1 < logged.size() && logged[at + 1] == '\\') {
      text += '\\';
      ++at;
    } else if (at + 3 < logged.size() && logged[at + 1] == 'x') {
      text += static_cast<char>(std::stoi(logged.substr(at + 2, 2), nullptr, 16));
      at += 3;
    } else {
      ADD_FAILURE() << "lone backslash at " << at << " in " << logged;
    }
  }
  return text;
}

TEST(LogTextTest, ForeignBytesAreEscapedAndValidTextIsKept) {
  for (const TEscapeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LogSafeText(c.text), c.logged);
    EXPECT_EQ(LogTextIsSafe(c.text), c.text == c.logged);
    EXPECT_EQ(Unescape(c.logged), c.text) << "the escape reads back as the text";
  }
}

class LogTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogDiskFreePercentFunc([](const std::string&) { return 50.0; });
    LogSetFile(id_, file_, false);
    ASSERT_TRUE(LogIsOpen(id_)) << LogGetLastError(id_);
  }
  void TearDown() override {
    LogSetFile(id_, "", false);
    SetLogDiskFreePercentFunc(nullptr);
  }
  std::string Close() {
    LogSetFile(id_, "", false);
    return ReadText(file_);
  }

  TempFolder dir_;
  const std::string file_ = dir_.File("text.log");
  const int32_t id_ = CreateLogger();
};

TEST_F(LogTextFileTest, EveryLineOfTheLogIsEscaped) {
  for (const TEscapeCase& c : kCases) LogInfo(id_, c.text);
  LogWarning(id_,
             "peer: \xC2\x85"
             "12:00:00.000 forged");
  const std::string text = Close();
  for (const TEscapeCase& c : kCases) EXPECT_NE(text.find(c.logged + "\r\n"), std::string::npos) << c.what;
  EXPECT_NE(text.find("WARN:  peer: \\xC2\\x85"
                      "12:00:00.000 forged\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("\xC2\x85"), std::string::npos);
  EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos);
}

// The reason under its message, in the text column; a line break inside a
// file name or a reason is escaped, so no line of the entry is forged.
TEST_F(LogTextFileTest, AnErrorEntryKeepsItsOwnLineBreaks) {
  LogErrorLines(id_, {"### StoreDataLoader Error on reading file: /data/a\r\nb.dat", "No such file\n12:00"});
  LogInfo(id_, "next");
  const std::string text = Close();
  const std::string entry = "ERROR: ### StoreDataLoader Error on reading file: /data/a\\x0D\\x0Ab.dat\r\n" +
                            std::string(30, ' ') + "No such file\\x0A12:00\r\n";
  const std::size_t at = text.find(entry);
  ASSERT_NE(at, std::string::npos) << text;
  const std::size_t next = text.find("next\r\n", at + entry.size());
  ASSERT_NE(next, std::string::npos);
  EXPECT_EQ(text.find('\n', at + entry.size()), next + 5) << "the next line follows at once";
}

}  // namespace
}  // namespace zrv
