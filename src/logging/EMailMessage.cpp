/*
 * Turns sender, recipients, subject and body lines into a mail and renders it as the text sent
 * over SMTP. CreateEMailMessage stores the parts and splits the recipients; RenderEMailMessage
 * later writes the headers, an empty line and the body. Header values lose their line breaks on
 * the way, because a break inside one would begin a new header line. Body lines are first cut at
 * their own breaks, then written as they are or, if one of them needs it, all as quoted-printable.
 * The functions share no state.
 */
#include "logging/EMailMessage.h"

#include <fmt/format.h>

#include <ctime>

namespace zrv {
namespace {

// With the 12 characters of "=?UTF-8?B?" and "?=" an encoded word is at most 72 long, within the
// 75 the mail standard allows.
constexpr std::size_t kEncodedChunkBytes = 45;  // 60 base64 characters per encoded word
// A plain subject is written on one line, so this leaves room for the header name below the
// 998-character limit for a line.
constexpr std::size_t kMaxPlainHeaderText = 900;
constexpr std::size_t kMaxPlainBodyLine = 998;
constexpr std::size_t kQpLineLength = 76;

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Length of the UTF-8 sequence that starts at text[i], 0 when it is none.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin an overlong form of ASCII, and bytes above F4 would lie beyond the
  // last Unicode character.
  if ((c & 0xE0) == 0xC0 && c >= 0xC2)
    len = 2;
  else if ((c & 0xF0) == 0xE0)
    len = 3;
  else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
    len = 4;
  else
    return 0;
  // A sequence cut off by the end of the text is none, and the bytes read below must exist.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return len;
}

bool IsValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = Utf8SequenceLength(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Device texts may be Latin-1: read bytes that are no UTF-8 as Latin-1, so
// that what we declare as UTF-8 is UTF-8.
std::string ToUtf8(const std::string& text) {
  // Decided for the text as a whole: one byte that does not fit makes all of it count as Latin-1.
  if (IsValidUtf8(text)) return text;
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Latin-1 codes equal the Unicode ones, so two bytes are enough: E4 becomes C3 A4.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool IsPlainAscii(const std::string& text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Tabs and control characters are not plain either, so a subject holding one is encoded.
    if (c < 32 || c > 126) return false;
  }
  return true;
}

std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two bytes left over still give four characters, filled up with "=": "M" becomes "TQ=="
  // and "Ma" becomes "TWE=".
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Lines of the body with any CR or LF inside a line turned into line ends
// (a bare CR or LF is not allowed in SMTP data).
std::vector<std::string> BodyLines(const std::vector<std::string>& body) {
  std::vector<std::string> lines;
  for (const std::string& line : body) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '\r' && line[i] != '\n') continue;
      lines.push_back(line.substr(start, i - start));
      // CR LF counts as one line end; without the skip "a\r\nb" would gain an empty line between
      // "a" and "b".
      if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
      start = i + 1;
    }
    // The rest is added even when empty, so an empty body string stays an empty line and a string
    // ending in LF yields one more.
    lines.push_back(line.substr(start));
  }
  return lines;
}

bool BodyNeedsEncoding(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // Such a line may not be sent as it is; quoted-printable can wrap it with soft breaks.
    if (line.size() > kMaxPlainBodyLine) return true;
    for (const char ch : line) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 32 && c != '\t') || c > 126) return true;
    }
  }
  return false;
}

void AppendQuotedPrintable(const std::string& line, std::string& out) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string token;
    // "=" begins an escape and so must be escaped itself. A blank or tab at the end of a line is
    // escaped because it may be stripped on the way.
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
      token = static_cast<char>(c);
    else
      token = fmt::format("={:02X}", c);
    // Keep room for the soft break "=" at the end of a wrapped line.
    if (column + token.size() > kQpLineLength - 1) {
      out += "=\r\n";
      column = 0;
    }
    out += token;
    column += token.size();
  }
  out += "\r\n";
}

// The names come from fixed tables because the header needs English ones whatever the locale.
// gmtime_r gives UTC, matching the "+0000": 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
std::string DateHeader(int64_t wallUs) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = static_cast<std::time_t>(wallUs / 1'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday % 7], tm.tm_mday,
                     kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string RemoveLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Breaks are removed, not replaced by a blank: "a\r\nb" becomes "ab".
  for (const char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string AddressOnly(const std::string& text) {
  const std::string clean = RemoveLineBreaks(text);
  const std::size_t open = clean.find('<');
  if (open != std::string::npos) {
    const std::size_t close = clean.find('>', open + 1);
    // "Name < x >" gives "x". Without a closing bracket the whole text is taken, trimmed.
    if (close != std::string::npos) return Trim(clean.substr(open + 1, close - open - 1));
  }
  return Trim(clean);
}

std::vector<std::string> SplitRecipients(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The "<=" lets a text ending in a comma run once more with an empty piece, which is skipped.
  // "a,, b" gives "a" and "b", and an empty text gives an empty list.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string address = AddressOnly(text.substr(start, comma - start));
    if (!address.empty()) out.push_back(std::move(address));
    start = comma + 1;
  }
  return out;
}

std::string EncodeHeaderText(const std::string& text) {
  const std::string clean = RemoveLineBreaks(text);
  if (IsPlainAscii(clean) && clean.size() <= kMaxPlainHeaderText) return clean;
  const std::string utf8 = ToUtf8(clean);
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Never split a character between two encoded words.
    std::size_t end = i;
    while (end < utf8.size()) {
      // Never 0 here, since ToUtf8 returns valid sequences only; a 0 would keep this loop from
      // advancing.
      const std::size_t len = Utf8SequenceLength(utf8, end);
      // With two-byte characters a word ends after 44 bytes, as the next would make 46. The test
      // "end > i" makes sure each word takes at least one character.
      if (end + len - i > kEncodedChunkBytes && end > i) break;
      end += len;
    }
    // The header continues on a line that starts with a blank. Readers ignore white space between
    // encoded words, so the pieces join without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(utf8.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::unique_ptr<TEMailMessage> CreateEMailMessage(const std::string& from, const std::string& recipients,
                                                  const std::string& subject,
                                                  const std::vector<std::string>& body) {
  auto message = std::make_unique<TEMailMessage>();
  message->From = from;
  // Kept as given for the reports; the To header is built from Recipients instead.
  message->To = recipients;
  message->Recipients = SplitRecipients(recipients);
  message->Subject = subject;
  message->Body = body;
  return message;
}

// RunOnce passes the current time with each attempt, so a mail that is tried again is dated by its
// latest try.
std::string RenderEMailMessage(const TEMailMessage& message, int64_t wallUs) {
  std::string to;
  for (const std::string& address : message.Recipients) {
    if (!to.empty()) to += ", ";
    to += address;
  }
  const std::vector<std::string> lines = BodyLines(message.Body);
  // Decided once for all lines, because one transfer encoding covers the whole body. Without
  // encoding the body is pure ASCII, which the UTF-8 charset also describes correctly.
  const bool encode = BodyNeedsEncoding(lines);
  std::string out;
  out += "Date: " + DateHeader(wallUs) + "\r\n";
  out += "From: " + AddressOnly(message.From) + "\r\n";
  out += "To: " + to + "\r\n";
  out += "Subject: " + EncodeHeaderText(message.Subject) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += std::string("Content-Transfer-Encoding: ") + (encode ? "quoted-printable" : "7bit") + "\r\n";
  // The empty line ends the headers; what follows is body.
  out += "\r\n";
  for (const std::string& line : lines) {
    if (encode)
      AppendQuotedPrintable(ToUtf8(line), out);
    else
      out += line + "\r\n";
  }
  return out;
}

}  // namespace zrv
