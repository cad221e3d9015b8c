// What may stand raw in a log line. Text from devices, peers, files and the
// system can carry line breaks, terminal escapes, C1 controls, bidirectional
// overrides or broken UTF-8 that forge or hide lines in a log read on a
// terminal or in an editor; every log line passes through this escape.
#pragma once

#include <string>
#include <string_view>

namespace zrv {

// True when text can be logged as it is: printable ASCII but the backslash,
// TAB, and valid UTF-8 sequences that are neither C1 controls
// (U+0080-U+009F), line or paragraph separators (U+2028, U+2029), direction
// marks (U+200E, U+200F, U+061C) nor bidirectional overrides and isolates
// (U+202A-U+202E, U+2066-U+2069).
bool LogTextIsSafe(std::string_view text);

// Appends text with every byte of each offending character written as \xNN:
// C0 controls but TAB, DEL, the characters above, and every byte that is not
// part of a valid UTF-8 sequence; a backslash is written as \\, so the escape
// reads back unambiguously. Everything else passes unchanged.
void AppendLogSafe(std::string& out, std::string_view text);
std::string LogSafeText(std::string_view text);

}  // namespace zrv
