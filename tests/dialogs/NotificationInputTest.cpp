// What the notification dialogs decide without a screen: the all-codes
// entries, the codes and checks of a rule, the input check, the big
// message's text and lines, the font fitting loop and the test mail's focus.
#include <gtest/gtest.h>

#include "dialogs/NotificationInput.h"
#include "logging/Notifications.h"

namespace zrv {
namespace {

std::vector<bool> Bits(const std::string& text) {
  std::vector<bool> out;
  for (const char c : text) out.push_back(c == '1');
  return out;
}
std::string Text(const std::vector<bool>& bits) {
  std::string out;
  for (const bool b : bits) out += b ? '1' : '0';
  return out;
}

TEST(NotificationInputTest, AllCodesEntryFollowsAndLeadsTheOthers) {
  struct Case {
    const char* before;  // after the clicked entry toggled itself
    std::size_t index;
    const char* after;
  } cases[] = {
      {"10000", 0, "11111"},                 // all-codes checked: every entry follows
      {"01111", 0, "00000"},                 // all-codes unchecked: every entry follows
      {"10111", 1, "00111"},                 // one code unchecked: all-codes goes off
      {"01111", 1, "11111"},                 // the last unchecked code checked: all-codes again
      {"01101", 4, "01101"},                 // others still missing: all-codes stays off
      {"00000", 2, "00000"}, {"1", 0, "1"},  // a class with the all-codes entry alone
      {"0110", 9, "0110"},                   // out of range: nothing
  };
  for (const Case& c : cases) {
    std::vector<bool> checked = Bits(c.before);
    ClassEntryClicked(checked, c.index);
    EXPECT_EQ(Text(checked), c.after) << c.before << " click " << c.index;
  }
  EXPECT_FALSE(AnyEntryChecked(Bits("000")));
  EXPECT_TRUE(AnyEntryChecked(Bits("001")));
}

TEST(NotificationInputTest, CodesOfARuleAndTheChecksThatShowIt) {
  const std::vector<int32_t> codes = {-2, 13, 14, 15};
  struct Case {
    const char* checked;
    std::vector<int32_t> rule;
  } cases[] = {
      {"1111", {-2}},  // all-codes: the wildcard alone
      {"1000", {-2}},
      {"0101", {13, 15}},
      {"0000", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CodesOfChecked(codes, Bits(c.checked)), c.rule) << c.checked;

  EXPECT_EQ(Text(ChecksOfCodes(codes, {-2})), "1111");  // the wildcard checks every entry
  EXPECT_EQ(Text(ChecksOfCodes(codes, {14, 15})), "0011");
  EXPECT_EQ(Text(ChecksOfCodes(codes, {99})), "0000");  // a code the table no longer has
}

TEST(NotificationInputTest, RuleInputAndSourceTexts) {
  EXPECT_EQ(CheckRuleInput("", "s"), "Email Address missing");
  EXPECT_EQ(CheckRuleInput("  ", ""), "Email Address missing");
  EXPECT_EQ(CheckRuleInput("a@b", " "), "Email Subject missing");
  EXPECT_EQ(CheckRuleInput("a@b", "s"), "");
  EXPECT_EQ(RuleSourceText(-1), "All");
  EXPECT_EQ(RuleSourceText(-2), "");
  EXPECT_EQ(RuleSourceText(0), "A");
  EXPECT_EQ(RuleSourceText(2), "C");
  EXPECT_EQ(TextToLines(""), std::vector<std::string>{});
  EXPECT_EQ(TextToLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(TextToLines("a\r\nb"), (std::vector<std::string>{"a", "b"}));
}

TEST(NotificationInputTest, BigMessageTextCutsTheReportNumberAndNamesTheSource) {
  struct Case {
    int32_t source;
    std::vector<int32_t> codes;
    std::vector<std::string> lines;
    std::string text;
  } cases[] = {
      {0, {0x7FF9}, {"1A2B: Reference invalid"}, "A: Reference invalid"},
      {1, {0x7FF9}, {"1234; Reference invalid"}, "B: Reference invalid"},
      {0, {0x7FF9}, {"12345678"}, "A: 5678"},          // no colon at 5: four characters
      {0, {0x7FF9}, {"12"}, "A: "},                    // shorter than the number
      {0, {0x7000}, {"1A2B: kept"}, "A: 1A2B: kept"},  // not above $7000
      {0, {92}, {"Logfile closed"}, "A: Logfile closed"},
      {-1, {92}, {"any source"}, "All: any source"},
      {-2, {92}, {"the program"}, "the program"},
      {2, {}, {"no code"}, "C: no code"},  // settings lost the code
      {2, {0x7FF9}, {}, "C: "},            // settings lost the text
  };
  for (const Case& c : cases) {
    TNotification rule;
    rule.Mode = nmBig;
    rule.Source = c.source;
    rule.Codes = c.codes;
    rule.Lines = c.lines;
    EXPECT_EQ(BigMessageText(rule), c.text) << c.text;
  }
}

TEST(NotificationInputTest, BigMessageWrapsAbove80Characters) {
  const std::string eighty = "A: " + std::string(77, 'x');
  auto one = BigMessageLines(eighty);
  ASSERT_EQ(one.Lines.size(), 1u);
  EXPECT_EQ(one.Lines[0], eighty);

  const std::string text = "A: " + std::string(40, 'a') + " " + std::string(37, 'b');  // 81 characters
  ASSERT_EQ(text.size(), 81u);
  auto two = BigMessageLines(text);
  ASSERT_EQ(two.Lines.size(), 2u);
  EXPECT_EQ(two.Lines[0], "A: " + std::string(40, 'a'));
  EXPECT_EQ(two.Measured, 0u);

  auto longest = BigMessageLines("A: x " + std::string(90, 'y') + " z");
  ASSERT_EQ(longest.Lines.size(), 3u);
  EXPECT_EQ(longest.Measured, 1u);
  EXPECT_EQ(BigMessageLines("").Lines.size(), 1u);
}

TEST(NotificationInputTest, FontFittingMeetsTheLimitsAndStopsAt10) {
  // A text 10 px wide and 2 px high per size step.
  const auto measure = [](int32_t size) { return TTextExtent{10 * size, 2 * size}; };
  struct Case {
    int32_t start, wMax, hMax, size;
  } cases[] = {
      {12, 300, 1000, 30},  // grows until the width is met
      {12, 1000, 50, 25},   // grows until the height is met
      {40, 300, 1000, 30},  // shrinks until it fits
      {40, 305, 1000, 30},  // the last size that fits
      {12, 50, 10, 10},     // never below 10
      {3, 50, 10, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitFontSize(c.start, c.wMax, c.hMax, measure), c.size)
        << c.start << " " << c.wMax << " " << c.hMax;
  // An empty text in a large window stops growing at the cap.
  EXPECT_EQ(FitFontSize(12, 1000, 100000, [](int32_t) { return TTextExtent{0, 1}; }), kBigMessageMaxFontSize);
}

TEST(NotificationInputTest, TestMailFocusAndPort) {
  EXPECT_EQ(TestMailFocus("Connection to host 127.0.0.1 failed"), TTestMailFocus::Host);
  EXPECT_EQ(TestMailFocus("send eMail failed: recipient refused (RCPT failed: 550)"),
            TTestMailFocus::Recipient);
  EXPECT_EQ(TestMailFocus("send eMail failed: login refused (Login denied)"), TTestMailFocus::UserName);
  EXPECT_EQ(ParseSmtpPort("25"), 25);
  EXPECT_EQ(ParseSmtpPort(" 2525 "), 2525);
  EXPECT_EQ(ParseSmtpPort("65535"), 65535);
  for (const char* bad : {"", "0", "65536", "25a", "-1", "999999"}) EXPECT_FALSE(ParseSmtpPort(bad)) << bad;
  EXPECT_EQ(TestMailLoginText("smtp.x", "me", true, true, "z@x"),
            "ConfigEmailServer TestMail Login=smtp.x, me, mit Password, mit Auth, SenderName=z@x");
  EXPECT_EQ(TestMailLoginText("smtp.x", "", false, false, "z@x"),
            "ConfigEmailServer TestMail Login=smtp.x, , ohne Auth, SenderName=z@x");
}

}  // namespace
}  // namespace zrv
