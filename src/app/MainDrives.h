// The log-drive list and the logging indicator without a screen: which
// folders the display tick watches for free space, and what the small
// indicator under the main window reads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zrv {

class TSessionItem;

// The files the debug loggers begin by rotation in the debug folder hold at
// most this much; the oldest go first (README, "Debug folder").
inline constexpr uint64_t kDebugFolderCapBytes = 2ULL * 1024 * 1024 * 1024;

// Warnings about the program's own files (debug files removed by the folder
// bound, a settings file made private), handed from whatever thread noticed
// them to the display tick, which puts them into the message list.
class TDebugFolderNotices {
 public:
  struct TNotice {
    int32_t Code = 0;
    int32_t SubCode = 0;
    std::string Text;
  };
  void Put(int32_t code, int32_t subCode, std::string text) {
    std::lock_guard lock(FMutex);
    FNotices.push_back({code, subCode, std::move(text)});
  }
  std::vector<TNotice> Take() {
    std::lock_guard lock(FMutex);
    return std::exchange(FNotices, {});
  }

 private:
  std::mutex FMutex;
  std::vector<TNotice> FNotices;
};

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
