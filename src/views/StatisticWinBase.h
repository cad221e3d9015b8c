// The Qt-free rules of the statistics window (StatisticWin.h): the label
// texts of a statistics record and the comparison that decides whether the
// labels are rewritten at all.
#pragma once

#include <optional>
#include <string>

#include "foundation/Tavro_DeviceInfo.h"

namespace zrv {

// The texts of one buffer's six labels. An unset text leaves its label as
// it is.
struct TBufferStatisticTexts {
  std::string Amount;
  std::string High;
  std::optional<std::string> AllTimeHigh;      // only when the record says it changed
  std::optional<std::string> AllTimeHighDate;  // likewise
  std::string OverflowCount;
  std::string OverflowDate;  // "-" without an overflow
  bool OverflowRed = false;  // both overflow labels red
};

struct TStatisticTexts {
  std::string RunningSince;
  std::optional<std::string> RunningSinceMs;  // not while the device ms are -1
  std::string ReSyncCount;
  std::optional<std::string> ReSyncDateTime;  // only after a re-sync
  TBufferStatisticTexts Receive;
  std::string TotalReceived;
  TBufferStatisticTexts Transmit;
  std::string ServerRunning;  // "Server running" / "no Server running"
  std::string ServerClientCount;
  std::string ServerDataPerClient;
};

// Numbers grouped with "." in every locale; times as the platform's date and
// time text. Takes (reads and clears) the buffers' changed flags of s.
TStatisticTexts StatisticTexts(TTavro_Statistics& s);

// Whether two records are the same, field by field; the dates compare by
// their bits, so a record holding a NaN date still equals its copy.
bool SameStatistics(const TTavro_Statistics& a, const TTavro_Statistics& b);

}  // namespace zrv
