// What the notification dialogs decide without a screen, so that tables of
// cases test it: the all-codes entries of the class groups, the codes and the
// checks of a rule, the input check of a mail rule, the text and the font of
// the big message window, and the focus after a failed test mail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"

namespace zrv {

class TNotification;

// ---- E-mail rules dialog ----

// After the operator toggled entry index of a class group (entry 0 is the
// all-codes entry): entry 0 makes every other entry follow it; another entry
// checks entry 0 once all others are checked and unchecks it when it is
// itself unchecked.
void ClassEntryClicked(std::vector<bool>& checked, std::size_t index);
bool AnyEntryChecked(const std::vector<bool>& checked);
// The codes of a new rule: the all-codes entry's code alone when it is
// checked, else the codes of the checked entries in group order.
std::vector<int32_t> CodesOfChecked(const std::vector<int32_t>& entryCodes, const std::vector<bool>& checked);
// The checks that show a rule: the entries whose codes are in the rule; a
// rule holding the all-codes entry checks every entry.
std::vector<bool> ChecksOfCodes(const std::vector<int32_t>& entryCodes,
                                const std::vector<int32_t>& ruleCodes);
// "Email Address missing", "Email Subject missing", or empty when accepted.
std::string CheckRuleInput(const std::string& address, const std::string& subject);
// "All" for -1, the source letter for a session, empty for other negative
// sources (messages that belong to no session).
std::string RuleSourceText(int32_t source);
// The lines of a memo's text as a list box would hold them: none for an
// empty text, no empty last line after a final line break.
std::vector<std::string> TextToLines(const std::string& text);

// ---- Big message window and popup list ----
constexpr std::size_t kBigMessageWrap = 80;
constexpr int32_t kBigMessageMinFontSize = 10;
// The grow loop's stop where nothing limits it (an empty text in a huge window).
constexpr int32_t kBigMessageMaxFontSize = 200;

// "E", "W", "I" for 0, 1, 2; empty otherwise.
std::string LevelLetter(uint8_t kind);
// The text colour of a level (0x00BBGGRR): red, blue, else black.
TColor LevelColor(uint8_t kind);
// The first text line without its report number (codes above $7000),
// prefixed by the source ("All" for -1) and ": ". A rule without codes or
// lines gives what it has.
std::string BigMessageText(const TNotification& rule);

struct TBigMessageLines {
  std::vector<std::string> Lines;  // at least one
  std::size_t Measured = 0;        // the first of the longest lines
};
// One line up to 80 characters, else broken at blanks into lines of at most 80.
TBigMessageLines BigMessageLines(const std::string& text);

struct TTextExtent {
  int32_t W = 0;
  int32_t H = 0;
};
// The font size at which the measured text meets the limits: grown while it
// is inside both, then shrunk while it exceeds one, never below 10 (and
// never above kBigMessageMaxFontSize).
int32_t FitFontSize(int32_t size, int32_t wMax, int32_t hMax,
                    const std::function<TTextExtent(int32_t size)>& measure);

// ---- Mail server dialog ----
enum class TTestMailFocus : uint8_t { Host, Recipient, UserName };
// Where the focus goes after a failed test mail: the host box when the text
// names the host, the address box when it names the recipient, else the
// account name.
TTestMailFocus TestMailFocus(const std::string& resultText);
// A port typed into the port box: 1..65535, blanks around allowed.
std::optional<uint16_t> ParseSmtpPort(const std::string& text);
// "Invalid SMTP port: " + text + ", valid: 1..65535"
std::string InvalidPortText(const std::string& text);
// The debug line of the test login; the password itself never appears.
std::string TestMailLoginText(const std::string& host, const std::string& user, bool hasPassword, bool auth,
                              const std::string& sender);

}  // namespace zrv
