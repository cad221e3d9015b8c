// What may stand raw in a log line. Text from devices, peers, files and the
// system can carry line breaks, terminal escapes, C1 controls, bidirectional
// overrides, invisible format characters or broken UTF-8 that forge or hide
// lines in a log read on a terminal or in an editor; every debug log line,
// and the names and comments in the data-log files, pass through this escape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zrv {

// What a code point is to a log: text, or one of the Unicode categories
// that are not shown as text (controls Cc, format characters Cf, the line
// separator Zl, the paragraph separator Zp), all of which are escaped.
enum class TLogCharClass { Text, Control, Format, LineSeparator, ParagraphSeparator };
TLogCharClass LogCharClass(uint32_t codePoint);

// True when text can be logged as it is: printable ASCII but the backslash,
// TAB, and valid UTF-8 sequences of characters of none of those categories.
bool LogTextIsSafe(std::string_view text);

// Appends text with every byte of each offending character written as \xNN:
// the characters of those categories but TAB, and every byte that is not
// part of a valid UTF-8 sequence; a backslash is written as \\, so the escape
// reads back unambiguously. Everything else passes unchanged.
void AppendLogSafe(std::string& out, std::string_view text);
std::string LogSafeText(std::string_view text);

}  // namespace zrv
