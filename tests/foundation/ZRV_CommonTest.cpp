/*
 * Checks the shared message helpers: how a log line is laid out, when two messages count as the
 * same, the code tables and their lookups, small conversions and the message boxes. Format
 * settings, code tables and the installed box object are process-wide, so fixtures or the test
 * itself set them up and take them down again. The line tests compare whole strings, because the
 * column positions are part of the result.
 */
#include <gtest/gtest.h>

#include "foundation/Format.h"
#include "foundation/ZRV_Common.h"

namespace zrv {
namespace {

constexpr double kDay = 45321.0;  // 2024-01-30
// The time is a fraction of the day, so At(12, 0, 0) is kDay + 0.5. Dividing by a double keeps the
// fraction.
double At(int h, int m, int s) {
  return kDay + (h * 3600 + m * 60 + s) / 86400.0;
}

class MessageItemTest : public ::testing::Test {
 protected:
  // FormatLine takes its date and time layout from the default settings. They are fixed here and
  // put back in TearDown, or later tests would inherit them.
  void SetUp() override {
    saved_ = DefaultFormatSettings();
    TFormatSettings fs = saved_;
    fs.DateSeparator = '.';
    fs.TimeSeparator = ':';
    fs.ShortDateFormat = "dd.mm.yyyy";
    fs.LongTimeFormat = "hh:nn:ss";
    SetDefaultFormatSettings(fs);
  }
  void TearDown() override { SetDefaultFormatSettings(saved_); }

  static TMessageItem Item(int32_t source, uint8_t kind, double time, const std::string& text) {
    TMessageItem m;
    m.Source = source;
    m.Kind = kind;
    m.Time = time;
    m.Text = text;
    return m;
  }

 private:
  TFormatSettings saved_;
};

TEST_F(MessageItemTest, FirstLineFillsEveryColumn) {
  TMessageItem m = Item(0, mkError, At(12, 34, 56), "Connect failed");
  // Counted from 0, the date starts at column 0, the time at 11, the kind at 20, the source letter
  // at 26 and the text at 28.
  EXPECT_EQ(m.FormatLine(nullptr), "30.01.2024 12:34:56 ERR   A Connect failed");
  m.Kind = mkWarning;
  m.Source = 25;
  m.RepeatCount = 3;
  EXPECT_EQ(m.FormatLine(nullptr), "30.01.2024 12:34:56 WARN  Z Connect failed (3)");
  m.Kind = mkInfo;
  m.Source = kNoMessageSource;
  m.RepeatCount = 1;
  m.ViaThread = true;
  // "via thread" moves the text from column 28 to 39. kNoMessageSource leaves the letter blank but
  // keeps its place, and a repeat count of 1 isn't shown.
  EXPECT_EQ(m.FormatLine(nullptr), "30.01.2024 12:34:56 INFO  via thread   Connect failed");
}

TEST_F(MessageItemTest, ColumnsEqualToThePreviousLineAreBlank) {
  const TMessageItem first = Item(1, mkWarning, At(8, 0, 0), "one");
  TMessageItem second = Item(1, mkWarning, At(8, 0, 0), "two");
  EXPECT_EQ(second.FormatLine(&first), std::string(28, ' ') + "two");
  second.ViaThread = true;
  EXPECT_EQ(second.FormatLine(&first), std::string(25, ' ') + " via thread" + std::string(3, ' ') + "two");

  const TMessageItem other = Item(2, mkError, At(8, 0, 1), "three");
  EXPECT_EQ(other.FormatLine(&first), std::string(10, ' ') + " 08:00:01 ERR   C three");
  const TMessageItem nextDay = Item(1, mkWarning, At(8, 0, 0) + 1.0, "four");
  // Date and time are compared separately: a day later at the same hour prints the new date and
  // leaves the time blank.
  EXPECT_EQ(nextDay.FormatLine(&first), "31.01.2024" + std::string(18, ' ') + "four");
}

// Source, Kind, Code and SubCode must all match, while Time and RepeatCount don't matter. The text
// matters too, except for codes where TextNotCompared holds.
TEST(MessageItem, SameMessage) {
  TMessageItem a;
  a.Source = 1;
  a.Kind = mkWarning;
  a.Code = 0x7F22;
  a.SubCode = 4;
  a.Text = "count 17";
  TMessageItem b = a;
  b.Text = "count 18";
  b.Time = 1.0;
  b.RepeatCount = 5;
  EXPECT_TRUE(a.SameMessage(b));  // the texts of this code vary
  a.Code = b.Code = 17;
  EXPECT_FALSE(a.SameMessage(b));
  b.Text = a.Text;
  EXPECT_TRUE(a.SameMessage(b));
  // The unary plus turns each lambda into a plain function pointer. Without it the four would have
  // different types and couldn't share one braced list.
  for (auto change : {+[](TMessageItem& m) { m.Source = 2; }, +[](TMessageItem& m) { m.Kind = mkError; },
                      +[](TMessageItem& m) { m.Code = 18; }, +[](TMessageItem& m) { m.SubCode = 5; }}) {
    TMessageItem c = a;
    change(c);
    EXPECT_FALSE(a.SameMessage(c));
  }
  for (int32_t code : {152, 0x7F22, 0x7FF4}) {
    a.Code = code;
    EXPECT_TRUE(a.TextNotCompared()) << code;
  }
}

class MessageCodeTables : public ::testing::Test {
 protected:
  void SetUp() override { CreateMessageCodeTables(); }
  void TearDown() override { FreeMessageCodeTables(); }
};

TEST_F(MessageCodeTables, GroupsAndOrder) {
  const int sizes[kMessageCodeGroups] = {16, 18, 10, 13};
  const int32_t groupCodes[kMessageCodeGroups] = {-1, -2, -3, -4};
  const uint8_t groupKinds[kMessageCodeGroups] = {0, 2, 2, 2};
  for (int g = 0; g < kMessageCodeGroups; ++g) {
    const auto table = MessageCodeTable(g);
    // The size is asserted first, because reading entry 0 of an empty table would be out of
    // bounds. That entry carries the negative code of the group itself.
    ASSERT_EQ(static_cast<int>(table.size()), sizes[g]) << g;
    EXPECT_EQ(MessageCodeTableLastIndex(g), sizes[g] - 1);
    EXPECT_EQ(table[0].Code, groupCodes[g]);
    EXPECT_EQ(table[0].Kind, groupKinds[g]);
  }
  EXPECT_EQ(MessageCodeTable(0)[6].Caption, "E - Scrambler in use");
  EXPECT_EQ(MessageCodeTable(0)[6].Code, 524067);
  EXPECT_EQ(MessageCodeTable(1)[15].Caption, "I - Device Version ");
  EXPECT_EQ(MessageCodeTable(2)[9].Code, 32656);
  EXPECT_EQ(MessageCodeTable(3)[12].Caption, "E - Local TCP Server Start/Stop Error");
  EXPECT_TRUE(MessageCodeTable(4).empty());
  EXPECT_TRUE(MessageCodeTable(-1).empty());
}

TEST_F(MessageCodeTables, Lookups) {
  struct Case {
    int32_t code;
    bool errorWarning, hardware, software;
  };
  const Case cases[] = {
      {-1, true, false, false},      {13, false, false, false},    {92, true, false, false},
      {141, true, false, false},     {0x7FF4, false, true, false}, {-3, false, true, false},
      {0x7FF22, false, false, true}, {-4, false, false, true},     {21, false, false, true},
      {0, false, false, false},
  };
  // A group's own code counts as one of its members: -1, -3 and -4 each answer true in one lookup.
  // Code 13 answers false in all three.
  for (const Case& c : cases) {
    EXPECT_EQ(IsErrorWarningCode(c.code), c.errorWarning) << c.code;
    EXPECT_EQ(IsHardwareErrorCode(c.code), c.hardware) << c.code;
    EXPECT_EQ(IsSoftwareErrorCode(c.code), c.software) << c.code;
  }
  // TearDown frees the tables once more, so a second call must do no harm. Without tables the
  // lookup answers false and the last index is -1, as for a table of size 0.
  FreeMessageCodeTables();
  EXPECT_FALSE(IsErrorWarningCode(-1));
  EXPECT_EQ(MessageCodeTableLastIndex(0), -1);
}

TEST(CommonHelpers, NamesLettersTagsAndColours) {
  EXPECT_EQ(ConnectionTypeToStr(0), "ctUSB");
  EXPECT_EQ(ConnectionTypeToStr(8), "ctDemoNone");
  EXPECT_EQ(ConnectionTypeToStr(9), "");
  EXPECT_EQ(SourceLetter(0), 'A');
  EXPECT_EQ(SourceLetter(25), 'Z');
  // The letter repeats after 256 sources, so 256 gives the same as 0.
  EXPECT_EQ(SourceLetter(256), 'A');
  EXPECT_EQ(SessionIndexFromTag(0x0305), 3);
  // The index is bits 8-15 of the tag, and the bits above are dropped. That is why -1 gives 0xFF
  // and not a negative index.
  EXPECT_EQ(SessionIndexFromTag(0x7FFFAB12), 0xAB);
  EXPECT_EQ(SessionIndexFromTag(-1), 0xFF);
  EXPECT_EQ(ContrastFontColor(0x000080), 0xFFFFFF);
  EXPECT_EQ(ContrastFontColor(0xFF80C0), 0xFFFFFF);
  EXPECT_EQ(ContrastFontColor(0xFFFFFF), 0);
  EXPECT_EQ(ContrastFontColor(0x00FFFF), 0);
  EXPECT_EQ(ContrastFontColor(-16777201), 0);
}

TEST(MessageBoxes, GoThroughTheInstalledImplementation) {
  TNonInteractiveMessageBoxes boxes;
  // A pointer to a local object is installed, so it must be taken out again before the test
  // returns.
  SetMessageBoxes(&boxes);
  EXPECT_EQ(ShowInfoBox("info", "ZRV_App"), kIdOk);
  EXPECT_EQ(ShowErrorBox("error", "ZRV_App"), kIdOk);
  EXPECT_EQ(AskYesNo("Close application?", "ZRV_App"), kIdNo);  // no one to ask: the safe answer
  // A queued answer serves the next question in place of the default No.
  boxes.QueueAnswer(kIdYes);
  EXPECT_EQ(AskYesNo("again?", "ZRV_App"), kIdYes);
  SetMessageBoxes(nullptr);
  EXPECT_EQ(AskYesNo("default", "ZRV_App"), kIdNo);

  const auto shown = boxes.ShownBoxes();
  // The question asked after the removal went elsewhere, so this object recorded four boxes and
  // not five.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].Flags, 0u);
  EXPECT_EQ(shown[1].Flags, 16u);
  EXPECT_EQ(shown[2].Flags, 36u);
  EXPECT_EQ(shown[2].Text, "Close application?");
  EXPECT_EQ(shown[3].Caption, "ZRV_App");
}

}  // namespace
}  // namespace zrv
