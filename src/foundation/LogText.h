// What may stand raw in a log line. Text from devices, peers, files and the
// system can carry line breaks, terminal escapes, C1 controls, bidirectional
// overrides or broken UTF-8 that forge or hide lines in a log read on a
// terminal or in an editor; every log line passes through this escape.
#pragma once

#include <string>
#include <string_view>

namespace zrv {

// True when text can be logged as it is: printable ASCII, TAB, and valid
// UTF-8 sequences that are neither C1 controls (U+0080-U+009F) nor
// bidirectional overrides and isolates (U+202A-U+202E, U+2066-U+2069).
bool LogTextIsSafe(std::string_view text);

// Appends text with every byte of each offending character written as \xNN:
// C0 controls but TAB, DEL, the characters above, and every byte that is not
// part of a valid UTF-8 sequence. Everything else passes unchanged, so the
// escape of an escaped text changes nothing.
void AppendLogSafe(std::string& out, std::string_view text);
std::string LogSafeText(std::string_view text);

}  // namespace zrv
