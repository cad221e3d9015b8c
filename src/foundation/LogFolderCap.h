// The bound on the debug folder (LogUnit.h, LogSetCappedFolder) in detail:
// the files it may remove are the rotated files
// (name_YYYYMMDD_hhnnss[_n].txt) of names that loggers of this process were
// given in the capped folder; any other file there, also one whose name only
// looks rotated (an operator's notes, another program's log), stays. The
// scan and the removals run on a worker of the bound's own, never on the
// thread that finished a file (often the report thread under the
// multi-sampler's lock, or the GUI thread), and the removal handler runs on
// that worker. Lifting the bound (capBytes 0) ends the worker and its
// reporting spell, so a bound armed again tells its first removal at once.
#pragma once

#include <string>

namespace zrv {

// Returns once the worker has handled every file finished before the call;
// at once without a bound.
void LogAwaitFolderCap();
// The name the logger was given, for one of its rotated files
// ("Sensor_A_20260101_120000_2.txt" -> "Sensor_A.txt"); empty for a name
// that is not a rotated one.
std::string RotatedLogFileBase(const std::string& name);

}  // namespace zrv
