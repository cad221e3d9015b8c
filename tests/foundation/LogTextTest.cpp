// What text from outside looks like in a log: the characters of the Unicode
// categories that are not shown as text (controls, format characters such as
// direction marks, bidirectional overrides, zero-width spaces and tags, line
// and paragraph separators) and broken UTF-8 are escaped as \xNN, a backslash as \\, valid UTF-8 passes as
// it is, and an entry of several lines keeps the program's own line breaks
// while the text in each line is escaped.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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
    // U+2027, U+202F, U+2065, U+2070, U+2010, U+061B, U+061D
    {"punctuation next to the escaped ranges",
     "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xB0\xE2\x80\x90\xD8\x9B\xD8\x9D",
     "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xB0\xE2\x80\x90\xD8\x9B\xD8\x9D"},
    // The zero-width joiner and the deprecated format controls U+206A-U+206F
    // are format characters too.
    {"zero-width joiner and deprecated format controls",
     "a\xE2\x80\x8D"
     "b\xE2\x81\xAA\xE2\x81\xAF",
     "a\\xE2\\x80\\x8Db\\xE2\\x81\\xAA\\xE2\\x81\\xAF"},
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
    // Invisible in an editor and on a terminal: a byte order mark, zero-width
    // space, word joiner, Mongolian vowel separator, interlinear annotation
    // anchor, soft hyphen and tag characters (U+E0001, U+E0041, U+E007F).
    {"invisible format characters",
     "a\xEF\xBB\xBF"
     "b\xE2\x80\x8B"
     "c\xE2\x81\xA0"
     "d\xE1\xA0\x8E"
     "e\xEF\xBF\xB9"
     "f\xC2\xAD"
     "g\xF3\xA0\x80\x81\xF3\xA0\x81\x81\xF3\xA0\x81\xBF",
     "a\\xEF\\xBB\\xBF"
     "b\\xE2\\x80\\x8B"
     "c\\xE2\\x81\\xA0"
     "d\\xE1\\xA0\\x8E"
     "e\\xEF\\xBF\\xB9"
     "f\\xC2\\xAD"
     "g\\xF3\\xA0\\x80\\x81\\xF3\\xA0\\x81\\x81\\xF3\\xA0\\x81\\xBF"},
    // Their neighbours are text: no-break and narrow spaces, the object
    // replacement character, a combining mark after the musical format
    // characters, Arabic signs and letters next to the Arabic format range.
    {"text next to the format characters",
     "\xC2\xA0\xE2\x80\x8A\xE2\x80\xAF\xEF\xBF\xBC\xF0\x9D\x85\xBB\xD8\x86\xDB\x9C\xDB\x9E",
     "\xC2\xA0\xE2\x80\x8A\xE2\x80\xAF\xEF\xBF\xBC\xF0\x9D\x85\xBB\xD8\x86\xDB\x9C\xDB\x9E"},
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

// The category of each character, at the edges of its range and beside it.
TEST(LogTextTest, CharactersAreClassifiedByUnicodeCategory) {
  using C = TLogCharClass;
  const struct {
    uint32_t codePoint;
    TLogCharClass cls;
  } cases[] = {
      {0x0000, C::Control}, {0x0009, C::Control},       {0x001F, C::Control},
      {0x0020, C::Text},    {0x007E, C::Text},          {0x007F, C::Control},
      {0x009F, C::Control}, {0x00A0, C::Text},          {0x00AC, C::Text},
      {0x00AD, C::Format},  {0x00AE, C::Text},          {0x05FF, C::Text},
      {0x0600, C::Format},  {0x0605, C::Format},        {0x0606, C::Text},
      {0x061B, C::Text},    {0x061C, C::Format},        {0x06DD, C::Format},
      {0x070F, C::Format},  {0x0890, C::Format},        {0x0891, C::Format},
      {0x08E2, C::Format},  {0x180D, C::Text},          {0x180E, C::Format},
      {0x180F, C::Text},    {0x200A, C::Text},          {0x200B, C::Format},
      {0x200D, C::Format},  {0x200F, C::Format},        {0x2010, C::Text},
      {0x2027, C::Text},    {0x2028, C::LineSeparator}, {0x2029, C::ParagraphSeparator},
      {0x202A, C::Format},  {0x202E, C::Format},        {0x202F, C::Text},
      {0x205F, C::Text},    {0x2060, C::Format},        {0x2064, C::Format},
      {0x2065, C::Text},    {0x2066, C::Format},        {0x206F, C::Format},
      {0x2070, C::Text},    {0xFEFE, C::Text},          {0xFEFF, C::Format},
      {0xFF00, C::Text},    {0xFFF8, C::Text},          {0xFFF9, C::Format},
      {0xFFFB, C::Format},  {0xFFFC, C::Text},          {0xFFFD, C::Text},
      {0x110BD, C::Format}, {0x110CD, C::Format},       {0x13430, C::Format},
      {0x1343F, C::Format}, {0x13440, C::Text},         {0x1BCA0, C::Format},
      {0x1BCA3, C::Format}, {0x1D172, C::Text},         {0x1D173, C::Format},
      {0x1D17A, C::Format}, {0x1D17B, C::Text},         {0x1F600, C::Text},
      {0xDFFFF, C::Text},   {0xE0000, C::Format},       {0xE0001, C::Format},
      {0xE0020, C::Format}, {0xE007F, C::Format},       {0xE0080, C::Text},
      {0xE0100, C::Text},   {0x10FFFF, C::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(LogCharClass(c.codePoint), c.cls) << std::hex << "U+" << c.codePoint;
}

std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Random texts of characters from every category, of backslashes and
// escape-like text, and of stray bytes: each logged text is safe itself and
// reads back as the text.
TEST(LogTextTest, RandomTextsReadBackExactly) {
  const uint32_t picks[] = {'a',     ' ',     '\\',    'x',     '0',     'F',    '\t',   '\r',
                            0x1B,    0x7F,    0x85,    0xA0,    0xAD,    0x061C, 0x180E, 0x200B,
                            0x2028,  0x2029,  0x202E,  0x2060,  0x2066,  0xFEFF, 0xFFF9, 0x20AC,
                            0x1F600, 0xE0001, 0xE0041, 0xE007F, 0x10FFFF};
  std::mt19937 rng(20261213);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const int length = static_cast<int>(rng() % 12);
    for (int i = 0; i < length; ++i) {
      if (rng() % 8 == 0) {
        text += static_cast<char>(rng() % 256);  // a byte that may break a sequence
      } else {
        text += Utf8(picks[rng() % std::size(picks)]);
      }
    }
    const std::string logged = LogSafeText(text);
    // Nothing raw but the escapes' own backslashes.
    std::string raw = logged;
    std::erase(raw, '\\');
    ASSERT_TRUE(LogTextIsSafe(raw)) << logged;
    ASSERT_EQ(Unescape(logged), text) << logged;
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
