// The log-drive list and the logging indicator without a screen: which
// folders the display tick watches for free space, and what the small
// indicator under the main window reads.
#pragma once

#include <string>
#include <vector>

namespace zrv {

class TSessionItem;

// The debug root folder (without its trailing '/') and the multi-sampler's
// log folders; sorted without regard to case, each folder once (equal
// without regard to case counts as the same).
std::vector<std::string> BuildDriveList(const std::string& debugRootFolder,
                                        const std::vector<std::string>& logDrives);

// True when the session writes debug or recording output in full: its
// debug log in mode 2, or, for counter and YDW sessions, its stream debug
// in mode 2 or a recording of binary or report data.
bool SessionDebugLogging(TSessionItem& session);

// "Debug Logging" while debug output is on, else "Logging" while the
// multi-sampler logs, else empty (the indicator is hidden).
// loggingWaits: a log waits for its sources and writes nothing now.
std::string LoggingIndicatorText(bool debugLogging, bool loggingActive, bool loggingWaits = false);

}  // namespace zrv
