/*
 * These helpers hold the logic behind the notification dialogs; each works on its arguments alone
 * and keeps nothing between calls. For a mail rule, ChecksOfCodes turns stored codes into check
 * states, ClassEntryClicked keeps those states consistent after a toggle, and CodesOfChecked turns
 * them back into codes. For the big message window, BigMessageText composes the text,
 * BigMessageLines breaks it and picks the line to measure, and FitFontSize searches a size through
 * a measuring callback. The others check and word the mail server input.
 */
#include "dialogs/NotificationInput.h"

#include <algorithm>
#include <cctype>

#include "foundation/Tavro_Convert.h"
#include "foundation/ZRV_Common.h"
#include "logging/Notifications.h"

namespace zrv {

namespace {

// The comparison in BigMessageText is strict: code 0x7000 keeps its text whole, 0x7001 is the
// first to lose its number.
constexpr int32_t kReportCodeLimit = 0x7000;

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// ---- E-mail rules dialog ----

void ClassEntryClicked(std::vector<bool>& checked, std::size_t index) {
  // This also covers an empty group, so checked[0] exists from here on.
  if (index >= checked.size()) return;
  if (index == 0) {
    // Indexing a vector<bool> gives a proxy for the element; the cast takes its value as a plain
    // bool before the range holding it is overwritten.
    std::fill(checked.begin(), checked.end(), static_cast<bool>(checked[0]));
    return;
  }
  // The toggled entry already has its new state here. With three entries all checked, unchecking
  // entry 2 gives {false, true, false}.
  if (!checked[index]) {
    checked[0] = false;
  } else if (std::all_of(checked.begin() + 1, checked.end(), [](bool c) { return c; })) {
    checked[0] = true;
  }
}

bool AnyEntryChecked(const std::vector<bool>& checked) {
  return std::any_of(checked.begin(), checked.end(), [](bool c) { return c; });
}

std::vector<int32_t> CodesOfChecked(const std::vector<int32_t>& entryCodes,
                                    const std::vector<bool>& checked) {
  // Entries without a partner in the other vector are ignored, so vectors of unequal length are
  // never read past their end.
  const std::size_t n = std::min(entryCodes.size(), checked.size());
  if (n > 0 && checked[0]) return {entryCodes[0]};
  std::vector<int32_t> codes;
  for (std::size_t i = 0; i < n; ++i)
    if (checked[i]) codes.push_back(entryCodes[i]);
  return codes;
}

std::vector<bool> ChecksOfCodes(const std::vector<int32_t>& entryCodes,
                                const std::vector<int32_t>& ruleCodes) {
  std::vector<bool> checked(entryCodes.size(), false);
  for (std::size_t i = 0; i < entryCodes.size(); ++i)
    checked[i] = std::find(ruleCodes.begin(), ruleCodes.end(), entryCodes[i]) != ruleCodes.end();
  // Reuses the click rule for entry 0: entry codes {9, 1, 2} and rule codes {9} give three checks.
  // Rule codes unknown to this group leave no trace in the result.
  if (!checked.empty() && checked[0]) ClassEntryClicked(checked, 0);
  return checked;
}

std::string CheckRuleInput(const std::string& address, const std::string& subject) {
  if (Trimmed(address).empty()) return "Email Address missing";
  if (Trimmed(subject).empty()) return "Email Subject missing";
  return {};
}

std::string RuleSourceText(int32_t source) {
  if (source == -1) return "All";
  if (source < 0) return {};
  return std::string(1, SourceLetter(source));
}

// Blank lines inside the text are kept: "a\r\n\nb\n" gives "a", "" and "b". A '\r' is dropped only
// directly before a '\n'.
std::vector<std::string> TextToLines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// ---- Big message window and popup list ----

std::string LevelLetter(uint8_t kind) {
  switch (kind) {
    case mkError:
      return "E";
    case mkWarning:
      return "W";
    case mkInfo:
      return "I";
    default:
      return {};
  }
}

TColor LevelColor(uint8_t kind) {
  switch (kind) {
    case mkError:
      return 0x0000FF;
    case mkWarning:
      return 0xFF0000;
    default:
      return 0x000000;
  }
}

std::string BigMessageText(const TNotification& rule) {
  // Rules read from the settings may have lost their code or their text.
  std::string text = rule.Lines.empty() ? std::string() : rule.Lines.front();
  // "7A01: Text" has its colon at index 4, so six characters go and "Text" remains. "7A01; Text"
  // loses four, then the semicolon and the blank after it.
  if (!rule.Codes.empty() && rule.Codes.front() > kReportCodeLimit) {
    // The report number in front: four hex digits, then ": " or ";".
    const std::size_t cut = text.find(':') == 4 ? 6 : 4;
    text.erase(0, std::min(cut, text.size()));
    if (!text.empty() && text.front() == ';') text.erase(0, std::min<std::size_t>(2, text.size()));
  }
  const std::string source = RuleSourceText(rule.Source);
  return source.empty() ? text : source + ": " + text;
}

TBigMessageLines BigMessageLines(const std::string& text) {
  TBigMessageLines out;
  if (text.size() <= kBigMessageWrap) {
    out.Lines.push_back(text);
    return out;
  }
  WordWrap(text, static_cast<int>(kBigMessageWrap), out.Lines);
  // The loop below reads Lines[0], so a wrap that yields nothing still needs one empty line.
  if (out.Lines.empty()) out.Lines.emplace_back();
  for (std::size_t i = 1; i < out.Lines.size(); ++i)
    if (out.Lines[i].size() > out.Lines[out.Measured].size()) out.Measured = i;
  return out;
}

// The last growing step may overshoot, and the second loop takes it back. With a width of 10 per
// size unit, wMax 205 and ample height, size 15 grows to 21 (210) and returns to 20 (200). The
// last call of measure is for the returned size.
int32_t FitFontSize(int32_t size, int32_t wMax, int32_t hMax,
                    const std::function<TTextExtent(int32_t size)>& measure) {
  size = std::clamp(size, kBigMessageMinFontSize, kBigMessageMaxFontSize);
  TTextExtent e = measure(size);
  while (e.W < wMax && e.H < hMax && size < kBigMessageMaxFontSize) e = measure(++size);
  while (size > kBigMessageMinFontSize && (e.W > wMax || e.H > hMax)) e = measure(--size);
  return size;
}

// ---- Mail server dialog ----

TTestMailFocus TestMailFocus(const std::string& resultText) {
  if (resultText.find("host") != std::string::npos) return TTestMailFocus::Host;
  if (resultText.find("recipient") != std::string::npos) return TTestMailFocus::Recipient;
  return TTestMailFocus::UserName;
}

std::optional<uint16_t> ParseSmtpPort(const std::string& text) {
  const std::string t = Trimmed(text);
  // The length limit comes before std::stoi, which therefore sees at most 99999 and cannot
  // overflow. Signs and inner blanks fail the digit test.
  if (t.empty() || t.size() > 5 ||
      !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int port = std::stoi(t);
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::string InvalidPortText(const std::string& text) {
  return "Invalid SMTP port: " + text + ", valid: 1..65535";
}

std::string TestMailLoginText(const std::string& host, const std::string& user, bool hasPassword, bool auth,
                              const std::string& sender) {
  return "ConfigEmailServer TestMail Login=" + host + ", " + user + ", " +
         (hasPassword ? "mit Password, " : "") + (auth ? "mit Auth" : "ohne Auth") + ", SenderName=" + sender;
}

}  // namespace zrv
