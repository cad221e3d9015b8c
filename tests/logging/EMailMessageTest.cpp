// The wire form of a mail: addresses, header values and body encoding.
#include <gtest/gtest.h>

#include <algorithm>

#include "logging/EMailMessage.h"

namespace zrv {
namespace {

// Splits text at CR LF and drops the line ends. A remainder without CR LF is not returned, but the
// size check then fails the test, because start stops short of the end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    lines.push_back(text.substr(start, pos - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

TEST(EMailMessageTest, RecipientListsSplitAtCommas) {
  struct Case {
    std::string text;
    std::vector<std::string> addresses;
  };
  // Empty entries and surrounding blanks or line ends are dropped, and a display name gives way to
  // the address between its angle brackets.
  const std::vector<Case> cases = {
      {"a@x.test", {"a@x.test"}},       {"a@x.test, b@y.test,c@z.test", {"a@x.test", "b@y.test", "c@z.test"}},
      {" , a@x.test,, ", {"a@x.test"}}, {"Operator <op@x.test>, b@y.test", {"op@x.test", "b@y.test"}},
      {"a@x.test\r\n", {"a@x.test"}},   {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitRecipients(c.text), c.addresses) << c.text;
}

TEST(EMailMessageTest, HeaderTextIsCleanedAndEncodedWhenNeeded) {
  EXPECT_EQ(EncodeHeaderText("Clock A: 10 MHz"), "Clock A: 10 MHz");
  // Removing CR and LF keeps the injected text inside the subject, where it cannot begin a header
  // line of its own.
  EXPECT_EQ(EncodeHeaderText("Alarm\r\nBcc: evil@x.test"), "AlarmBcc: evil@x.test");
  EXPECT_EQ(EncodeHeaderText("Temp\xC3\xA9rature"), "=?UTF-8?B?VGVtcMOpcmF0dXJl?=");
  EXPECT_EQ(EncodeHeaderText("Temp\xE9rature"), "=?UTF-8?B?VGVtcMOpcmF0dXJl?=");  // Latin-1 from a device

  // A long subject is folded into encoded words that never split a character.
  std::string umlauts;
  for (int i = 0; i < 40; ++i) umlauts += "\xC3\x84";  // 80 bytes
  const std::vector<std::string> words = Lines(EncodeHeaderText(umlauts) + "\r\n");
  ASSERT_EQ(words.size(), 2u);
  // Each character takes two bytes, so 22 of them are 44 bytes, or 60 base64 characters with one
  // padding sign. With the 12 characters around them the word is 72 long, within the 75 that RFC
  // 2047 allows. One more character would need 64 and make it 76.
  EXPECT_EQ(words[0],
            "=?UTF-8?B?w4TDhMOEw4TDhMOEw4TDhMOEw4TDhMOEw4TDhMOEw4TDhMOEw4TDhMOEw4Q=?=");  // 22 of 40
  // The leading space marks the line as a continuation of the same header.
  EXPECT_EQ(words[1].substr(0, 11), " =?UTF-8?B?");
  for (const std::string& w : words) EXPECT_LE(w.size(), 78u);
}

TEST(EMailMessageTest, PlainMessageIsSevenBitWithOurHeaders) {
  // An embedded newline splits an entry into two lines, and an empty entry stays as an empty line.
  const auto message =
      CreateEMailMessage("zrv@lab.test", "a@x.test, b@y.test", "Alarm", {"first", ".", "two\nlines", ""});
  // 2026-12-12 08:45:22 UTC, a Saturday.
  const std::vector<std::string> lines = Lines(RenderEMailMessage(*message, 1'797'065'122'000'000));
  const std::vector<std::string> expected = {
      "Date: Sat, 12 Dec 2026 08:45:22 +0000",
      "From: zrv@lab.test",
      "To: a@x.test, b@y.test",
      "Subject: Alarm",
      "MIME-Version: 1.0",
      "Content-Type: text/plain; charset=UTF-8",
      "Content-Transfer-Encoding: 7bit",
      "",
      "first",
      ".",  // dot stuffing is the SMTP client's
      "two",
      "lines",
      "",
  };
  EXPECT_EQ(lines, expected);
}

TEST(EMailMessageTest, OtherBodiesAreQuotedPrintable) {
  const std::string longLine(100, 'x');
  // The literal is broken before the C because C is a hex digit and would otherwise be read as
  // part of the \xB0 escape.
  const auto message = CreateEMailMessage("zrv@lab.test", "a@x.test", "s",
                                          {"25 \xC2\xB0"
                                           "C = ok ",
                                           longLine});
  const std::vector<std::string> lines = Lines(RenderEMailMessage(*message, 0));
  const auto blank = std::find(lines.begin(), lines.end(), "");
  ASSERT_NE(blank, lines.end());
  EXPECT_EQ(*(blank - 1), "Content-Transfer-Encoding: quoted-printable");
  const std::vector<std::string> body(blank + 1, lines.end());
  ASSERT_EQ(body.size(), 3u);
  EXPECT_EQ(body[0], "25 =C2=B0C =3D ok=20");
  // A quoted-printable line may hold 76 characters, so 75 are followed by the soft break "=" and
  // the other 25 go on the next line.
  EXPECT_EQ(body[1], std::string(75, 'x') + "=");
  EXPECT_EQ(body[2], std::string(25, 'x'));
}

}  // namespace
}  // namespace zrv
