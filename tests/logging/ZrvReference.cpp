// The reference model of a synchronised log (ZrvReference.h). It follows the
// contract case by case; each case is one function below, named as the
// contract names it.
#include "logging/ZrvReference.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <sstream>
#include <utility>

#include "foundation/SourceClock.h"
#include "logging/ZrvSchedule.h"
#include "logging/ZrvScheduleCheck.h"

namespace zrv::testing::schedule {

// ---- Texts ------------------------------------------------------------------------------

namespace {
constexpr std::size_t kValueWidth = 22;  // the frequency field of channel 1
std::string RightAligned(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}
std::string SourceName(int32_t source) {
  return std::string("Source ") + Letter(source);
}
}  // namespace

std::string ValueColumn(int32_t source, int64_t trueMs) {
  return " 1" + RightAligned(std::to_string(ValueOf(source, trueMs)), kValueWidth);
}
std::string PlaceholderColumn() {
  return " -" + std::string(" ") + std::string(kValueWidth - 1, '-');
}
std::string CommentColumn(const std::string& text) {
  return "# # " + text + " #";
}
std::string ClearedText(int32_t source, int64_t count) {
  return SourceName(source) + ": " + std::to_string(count) + " reports cleared before the log wrote them";
}
std::string RestartText(int32_t source, int64_t deviceMs, int64_t count) {
  std::string text =
      SourceName(source) + ": device time started again at " + std::to_string(deviceMs) + " ms";
  if (count > 0) text += ", " + std::to_string(count) + " reports of the old time dropped";
  return text;
}
std::string LateText(int32_t source, int64_t deviceMs, int64_t newestMs) {
  return SourceName(source) + ": 1 reports dropped as late (device time " + std::to_string(deviceMs) +
         " ms after " + std::to_string(newestMs) + " ms)";
}
std::string ResumedText(int64_t lines) {
  return "Log resumed, " + std::to_string(lines) + " lines lost";
}
std::string LostText(int32_t source, int64_t count) {
  return SourceName(source) + ": " + std::to_string(count) + " measurements lost (receive buffer overflow)";
}

std::string QueueFullText(int32_t source) {
  return SourceName(source) + ": log queue full, its oldest reports are dropped";
}
std::string QueueDropsText(int32_t source, int64_t count) {
  return SourceName(source) + ": " + std::to_string(count) + " reports dropped from the full log queue";
}

// ---- The model --------------------------------------------------------------------------

namespace {

using TWhat = THappening::TWhat;

// What reached the program of one source, as every log sees it.
struct TDelivered {
  bool Exists = false;
  int32_t NewestClock = -1;
  int64_t NewestDeviceMs = -1;
  int64_t NewestTrueMs = -1;  // of the newest report on the newest clock
  // True ms of the newest clock's device ms 0.
  int64_t AnchorMs() const { return NewestTrueMs - NewestDeviceMs; }
  // The newest true ms delivered since the source's reports were last
  // cleared: a line waits for a cleared source to deliver again.
  int64_t PassedMs = -1;
  std::set<std::pair<int32_t, int64_t>> Seen;  // (clock, device ms) delivered once
  // Clocks of one report, which are none: the clock their report was taken
  // for (a re-send of that report is what it was).
  std::map<int32_t, int32_t> NoneClocks;
  // Their reports (clock, device ms): a copy of one is no report again, also
  // of one taken for a late report (told once).
  std::set<std::pair<int32_t, int64_t>> NoneReports;
  // Late reports not yet known as late: a report below the newest is told
  // apart from the first of a new clock only by the source's next report.
  std::vector<THappening> PendingLate;
  // When a fall of the device time is known as a new clock: the clock
  // model decides, as in the engine. Reports of a new clock that no event
  // told wait here while it holds them (with the ids they have there).
  TSourceClock Clock;
  std::vector<THappening> PendingNew;
  std::vector<uint64_t> PendingIds;
  // Ids of reports of a new clock the truth decided while the clock model
  // still holds them (new settings or a close decide them for it next).
  std::set<uint64_t> ReleasedIds;
  bool ToldNewClock = false;  // a close or new settings: the next clock is new at once
  // The session handed the told clock's start over with a report of a clock
  // before (one sent again): the restart was told to the logs then, once,
  // also when the session tells a clock again before a report of its own.
  bool RestartToldEarly = false;
  // The true ms of every report that reached the program, with the true ms
  // of its clock's device ms 0.
  std::map<int64_t, int64_t> Arrived;
  // The log queue: the reports taken that a log reading the source still
  // needs (clock, true ms), oldest first; a full one drops its oldest.
  std::deque<std::pair<int32_t, int64_t>> Queue;
  bool Dropping = false;  // dropped since it last had room
  // Late reports of the present clock since its reports were last cleared:
  // a log whose first line comes later owes those after it (LateBeforeFirstLine).
  struct TKeptLate {
    int32_t Clock = 0;
    int64_t TrueMs = 0;
    std::string Text;
  };
  std::vector<TKeptLate> KeptLate;
};

struct TReport {
  int32_t Clock = 0;
  int64_t DeviceMs = 0;
  int64_t TrueMs = 0;
  // Passed before the first line for want of another source's report (not
  // for lying before the common start).
  bool ForWant = false;
};

// A late report of a log's main source, told after the first line past it.
struct TOwedLate {
  int64_t TrueMs = 0;
  std::string Text;
};

// A stretch that ended (switched off, replaced, removed) on its main
// source's present clock: a late report of that clock at an instant it wrote
// past that comes after the end is told at the end of its file (Ended).
struct TEnded {
  int32_t Main = -1;
  int32_t Clock = -1;
  int64_t FirstTrueMs = -1;
  int64_t LastTrueMs = -1;
  std::set<int64_t> Told;  // true ms of the late reports told when it ended
  std::size_t End = 0;     // its place in the log's lines
  bool HasFile = false;    // a file took a line of the log before it ended
};

// One log: its sources and the stretch of lines it is in.
struct TLog {
  bool On = false;
  std::vector<int32_t> Sources;  // first = main
  std::string File;
  // The stretch: from the log's start (added, switched on, replaced, new
  // main source) to its end.
  bool Started = false;  // its first line is written (or counted)
  int64_t FirstTrueMs = -1;
  int64_t LastTrueMs = -1;
  int32_t LastClock = -1;  // the main source's clock of the last line
  std::vector<TEnded> Ended;
  std::deque<TReport> Main;  // the main source's reports owed, in arrival order
  // The main source's reports before the first line: none of its lines,
  // but the queue keeps them for it until that line is written.
  std::deque<TReport> BeforeFirst;
  std::map<int32_t, std::set<int64_t>> Held;  // other sources: true ms of the reports held
  // Per source: the line that last waited for what its held reports are
  // (HeldClockStartHoldsTheLine), as the engine's records note it.
  mutable std::map<int32_t, int64_t> HeldWaitLineMs;
  std::map<int32_t, int64_t> NewestAtStart;  // other sources: true ms of the newest report before it
  std::map<int32_t, int64_t> FirstSince;     // other sources: true ms of the first report since it
  // Other sources: true ms of the newest report a line of the stretch paired;
  // the log is done with those before it (a placeholder, also where the
  // report came too late for its line, gives none of them back).
  std::map<int32_t, int64_t> PairedUpTo;
  std::vector<TOwedLate> Late;
  // The file.
  bool FolderAway = false;
  bool DiskFull = false;
  bool FileEnded = false;    // an event of a source ended the file: the next line opens one
  bool FileOpen = false;     // a line was written to the file and nothing closed it since
  bool WriteFailed = false;  // a comment's write failed on the full disk: told, the next line resumes
  int64_t LostLines = 0;
  std::vector<std::string> WaitingComments;  // what a failing file did not take
  std::map<int32_t, int64_t> QueueDrops;     // per source: its full queue's drops this log needed
  std::vector<int64_t> DroppedBeforeFirst;   // main source: true ms of drops before the first line
  // Per source whose anchor is not settled: its clock and since when the
  // lines wait for it (up to the bound).
  std::map<int32_t, std::pair<int32_t, int64_t>> UnsettledSince;
};

class TModel {
 public:
  TModel(const TRecord& record, const TRules& rules) : record_(record), rules_(rules) {
    delivered_.resize(record.Sources.size());
    logs_.resize(record.LogFiles.size());
    out_.resize(record.LogFiles.size());
    for (std::size_t l = 0; l < logs_.size(); ++l) logs_[l].File = record.LogFiles[l];
  }

  std::vector<TExpectedLog> Run() {
    for (const THappening& h : record_.Happenings) {
      now_ = h.AtMs;
      Apply(h);
    }
    return out_;
  }

 private:
  bool Failing(const TLog& log) const { return log.FolderAway || log.DiskFull; }
  const TMeasuredSource& Truth(int32_t s) const { return record_.Sources[static_cast<std::size_t>(s)]; }

  // ---- What the log writes -----------------------------------------------------------

  void Comment(std::size_t l, const std::string& text) {
    TLog& log = logs_[l];
    // CommentOnAFullDisk: the open file's write fails and the file closes,
    // told once; the comment waits, the next line resumes the log.
    if (log.DiskFull && log.FileOpen) {
      log.FileOpen = false;
      if (!log.WriteFailed && log.LostLines == 0)
        out_[l].Messages.push_back("E92:Log closed (*): " + log.File + "*");
      log.WriteFailed = true;
    }
    // A file that failed, or that an event ended, takes comments again with
    // its next line; so does a log without an open file (CommentsWaitForAFile).
    if (Failing(log) || log.LostLines > 0 || log.FileEnded || log.WriteFailed || !log.FileOpen) {
      log.WaitingComments.push_back(text);
      return;
    }
    out_[l].Lines.push_back({CommentColumn(text), now_, false});
  }
  // An amount: a comment in the log's file and the same text in the message list.
  void Amount(std::size_t l, const std::string& text) {
    out_[l].Messages.push_back("E31:" + text + ": " + logs_[l].File + "*");
    Comment(l, text);
  }
  void DataLine(std::size_t l, const std::string& text) {
    TLog& log = logs_[l];
    // QueueRoomFromLines: a line (also one lost) lets go of the reports of
    // its sources that no log needs any longer; room that an edit or a
    // removal made is found by the source's next report.
    TrimQueuesOf(log);
    if (Failing(log)) {
      // Counted, told once the file works again.
      if (log.LostLines++ == 0 && !log.WriteFailed)
        out_[l].Messages.push_back("E92:Log closed (*): " + log.File + "*");
      log.FileOpen = false;
      return;
    }
    // The file opened again: first what it lost, then the comments that
    // waited for it (LostLinesBeforeWaitingComments), then the line.
    if (log.LostLines > 0 || log.WriteFailed) {
      if (log.LostLines > 0)
        out_[l].Lines.push_back({CommentColumn(ResumedText(log.LostLines)), now_, false});
      out_[l].Messages.push_back("W92:" + ResumedText(log.LostLines) + ": *");
      log.LostLines = 0;
      log.WriteFailed = false;
    }
    log.FileOpen = true;
    for (const std::string& c : log.WaitingComments) out_[l].Lines.push_back({CommentColumn(c), now_, false});
    log.WaitingComments.clear();
    log.FileEnded = false;
    out_[l].Lines.push_back({text, now_, true});
  }

  // ---- Pairing ----------------------------------------------------------------------

  // The instant of source y that stands beside true instant t: its last
  // measurement at or before t (or just after it: SameInstantMs), less than
  // one of its intervals before that, of the measurements that reached the
  // program. Each counts where its clock's grid lies beside the main
  // source's (GridShiftMs), a clock before's as its present one's: a
  // restart changes nothing of the instants before it.
  std::optional<int64_t> PairedInstant(const TLog& log, int32_t y, int64_t t) const {
    const TMeasuredSource& truth = Truth(y);
    const TDelivered& dy = delivered_[static_cast<std::size_t>(y)];
    const int64_t v = truth.IntervalMs;
    const int64_t upTo = t + SameInstantMs(v);
    const auto counted = [&](const std::pair<const int64_t, int64_t>& arrived) {
      return arrived.first + (dy.NewestTrueMs < 0 ? 0 : ClockShiftMs(log, y, arrived.second));
    };
    // (A shift moves a measurement at most SameInstantMs earlier.)
    auto last = std::upper_bound(truth.TrueMs.begin(), truth.TrueMs.end(), upTo + SameInstantMs(v));
    // ValueAsItCame: a measurement that has not reached the program (a new
    // clock's first, measured at the instant or coming late) does not
    // displace the value of the instant that had.
    for (; last != truth.TrueMs.begin(); --last) {
      const auto arrived = dy.Arrived.find(*std::prev(last));
      if (arrived == dy.Arrived.end() || counted(*arrived) > upTo) continue;
      if (counted(*arrived) <= upTo - v) return std::nullopt;
      return arrived->first;
    }
    return std::nullopt;
  }

  // s's report of true ms trueMs was delivered before log's stretch began.
  static bool DeliveredBeforeStretch(const TLog& log, int32_t s, int64_t trueMs) {
    const auto atStart = log.NewestAtStart.find(s);
    return atStart != log.NewestAtStart.end() && trueMs <= atStart->second;
  }

  // Where y's first report since the stretch began counts (GridShiftMs).
  int64_t FirstSinceCounted(const TLog& log, int32_t y, int64_t trueMs) const {
    const TDelivered& dy = delivered_[static_cast<std::size_t>(y)];
    const auto arrived = dy.Arrived.find(trueMs);
    return arrived == dy.Arrived.end() ? trueMs : trueMs + ClockShiftMs(log, y, arrived->second);
  }

  // y's value m in a line written: the log is done with y's reports before it.
  static int64_t NotePaired(TLog& log, int32_t y, int64_t m) {
    int64_t& upTo = log.PairedUpTo[y];
    upTo = std::max(upTo, m);
    return m;
  }

  // Source y in the line of instant t: its value, a placeholder, or not yet
  // known (the line waits). The line is due once y has delivered a report
  // measured at or after t, on y's grid as it lies beside the main source's
  // (GridSlackMs) (LineDueWhenEverySourcePassed): then y's value
  // stands where its report of the instant is held, else a placeholder, as
  // that report can no longer come.
  enum class TColumn { Value, Placeholder, Wait };
  // How far the measurements of a clock of y (device ms 0 at anchorMs)
  // count later or earlier beside the log's main source (GridShiftMs).
  int64_t ClockShiftMs(const TLog& log, int32_t y, int64_t anchorMs) const {
    const TDelivered& dm = delivered_[static_cast<std::size_t>(log.Sources.front())];
    const int64_t v = Truth(y).IntervalMs;
    if (v <= 0 || dm.NewestTrueMs < 0 || log.Sources.front() == y) return 0;
    return GridShiftMs(dm.AnchorMs(), anchorMs, v);
  }
  // y's present grid as it lies beside the main source's, for the value a
  // line pairs and for when it is due.
  int64_t GridSlackMs(const TLog& log, int32_t y) const {
    const TDelivered& dy = delivered_[static_cast<std::size_t>(y)];
    return dy.NewestTrueMs < 0 ? 0 : ClockShiftMs(log, y, dy.AnchorMs());
  }
  TColumn Column(const TLog& log, int32_t y, int64_t t, bool ending = false) const {
    const TDelivered& d = delivered_[static_cast<std::size_t>(y)];
    // (A source that leaves has passed every instant: no slack is added to that.)
    const bool passedAll = d.PassedMs == std::numeric_limits<int64_t>::max();
    if (!ending && !passedAll && (d.PassedMs < 0 || d.PassedMs + GridSlackMs(log, y) < t))
      return TColumn::Wait;
    // FirstLineWaitsForAReportSinceTheStart: before its first line, a log
    // waits for each other source's first report since the stretch began,
    // as one measured within the slack after the instant (a new clock's
    // first) counts as of it.
    if (!ending && !passedAll && !log.Started && log.FirstSince.count(y) == 0) return TColumn::Wait;
    const std::optional<int64_t> m = PairedInstant(log, y, t);
    if (y == reachedOnly_.Source) {
      // Its held reports were a new clock: only the lines that waited for
      // them are written now, a placeholder where that clock measured t.
      const auto waited = log.HeldWaitLineMs.find(y);
      if (waited == log.HeldWaitLineMs.end() || t < waited->second) return TColumn::Wait;
      if (t + SameInstantMs(Truth(y).IntervalMs) >=
          reachedOnly_.NewFromMs + ClockShiftMs(log, y, reachedOnly_.AnchorMs))
        return TColumn::Placeholder;
    } else {
      // HeldClockStartHoldsTheLine: a source whose value of t was measured
      // before t and whose clock model holds a report read by t of a device
      // time a clock begins with (a new clock's first report may have
      // measured t) is waited for until its next reports tell.
      log.HeldWaitLineMs.erase(y);
      if (!ending && !passedAll && y != log.Sources.front() && GridPointBefore(d, t, Truth(y).IntervalMs) &&
          HoldsClockStartBy(d, t + SameInstantMs(Truth(y).IntervalMs), Truth(y).IntervalMs)) {
        log.HeldWaitLineMs[y] = t;
        return TColumn::Wait;
      }
    }
    const auto held = log.Held.find(y);
    if (y == leaving_ && Undecided(y, t)) return TColumn::Placeholder;
    if (m && held != log.Held.end() && held->second.count(*m)) return TColumn::Value;
    return TColumn::Placeholder;
  }

  // Writes every line of log l that is due now.
  // before: only instants before it (those a new clock's first report
  // cannot serve).
  void WriteDue(std::size_t l, int64_t before = std::numeric_limits<int64_t>::max()) {
    // AmountOnceThereIsRoom: the last of these lines may have made the room.
    if (WriteDueLines(l, before)) TellQueueDropsWithRoom();
  }
  // Whether it wrote a line (or lost one to a failing file).
  bool WriteDueLines(std::size_t l, int64_t before) {
    TLog& log = logs_[l];
    bool wrote = false;
    while (log.On && !log.Main.empty()) {
      const TReport head = log.Main.front();
      const int64_t t = head.TrueMs;
      if (t >= before) return wrote;
      std::string text = ValueColumn(log.Sources.front(), t);
      bool wait = false;
      bool beforeStart = false;
      std::map<int32_t, int64_t> paired;
      for (std::size_t k = 1; k < log.Sources.size(); ++k) {
        const int32_t y = log.Sources[k];
        switch (Column(log, y, t)) {
          case TColumn::Value:
            paired[y] = *PairedInstant(log, y, t);
            text += ValueColumn(y, paired[y]);
            break;
          case TColumn::Placeholder:
            text += PlaceholderColumn();
            break;
          case TColumn::Wait:
            wait = true;
            break;
        }
        if (wait) break;
        const std::optional<int64_t> m = PairedInstant(log, y, t);
        if (m && DeliveredBeforeStretch(log, y, *m)) beforeStart = true;
        const auto first = log.FirstSince.find(y);
        // (A measurement just after the instant counts as of it, where its
        // clock's grid lies beside the main source's.)
        if (first == log.FirstSince.end() ||
            FirstSinceCounted(log, y, first->second) > t + SameInstantMs(Truth(y).IntervalMs))
          beforeStart = true;
      }
      if (wait || AnchorUnsettled(l)) return wrote;
      // FirstLineAfterEverySourcesNewest: the first line of a stretch is the
      // first instant at which every other source has delivered a report
      // since the stretch began, at or before the instant, and no source's
      // value would be a report it had delivered before (one that other logs
      // may hold).
      const bool beforeFirst = !log.Started && (beforeStart || t < CommonStartMs(log));
      // The main source's drops before the first line are lines lost only
      // from its instant on.
      if (!beforeFirst && !log.Started) CountDropsBeforeFirst(l, t);
      // Before the line (its report still queued): full queues with room
      // again tell their drops.
      if (!beforeFirst) TellQueueDropsWithRoom();
      if (!beforeFirst) wrote = true;
      log.Main.pop_front();
      if (beforeFirst) {
        log.BeforeFirst.push_back(head);
        log.BeforeFirst.back().ForWant = beforeStart;
        continue;
      }
      if (!log.Started) {
        log.Started = true;
        log.BeforeFirst.clear();
        log.FirstTrueMs = t;
        for (const TDelivered::TKeptLate& k :
             delivered_[static_cast<std::size_t>(log.Sources.front())].KeptLate)
          if (k.Clock == head.Clock && k.TrueMs > t) log.Late.push_back({k.TrueMs, k.Text});
      }
      log.LastTrueMs = t;
      log.LastClock = head.Clock;
      for (const auto& [y, m] : paired) NotePaired(log, y, m);
      DataLine(l, text);
      TellLateReportsPast(l, t);
    }
    return wrote;
  }

  // A source's clock anchored on the reports of its first read alone (a
  // block a device delivered at once shares one stamp) holds the log's
  // lines until a report of a later read, no longer than the bound.
  bool AnchorUnsettled(std::size_t l) {
    TLog& log = logs_[l];
    // LeftAloneWritesItsLines: a log that its last other source leaves
    // needs no alignment for the lines that waited.
    if (leftAlone_) return false;
    // UnsettledClockBoundFromItsFirstWait: each clock's wait is bounded
    // from the first line that waited for it.
    bool waits = false;
    for (int32_t s : log.Sources) {
      const TDelivered& d = delivered_[static_cast<std::size_t>(s)];
      // (A clock that holds its first report for the rest of its read has
      // none settled either.)
      if (log.Sources.size() < 2 || (d.Clock.NewestMs() < 0 && d.Clock.HeldCount() == 0) ||
          d.Clock.AnchorSettled() || !QueuedSinceStretch(s) || s == ending_) {
        log.UnsettledSince.erase(s);
        continue;
      }
      auto since = log.UnsettledSince.find(s);
      if (since == log.UnsettledSince.end() || since->second.first != d.NewestClock)
        since = log.UnsettledSince.insert_or_assign(s, std::make_pair(d.NewestClock, now_)).first;
      if (now_ - since->second.second < BoundMs(log)) waits = true;
    }
    return waits;
  }

  // Whether s's log queue holds a report a log may still take: one
  // delivered before the stretch of every log reading s began is no line's.
  bool QueuedSinceStretch(int32_t s) const {
    const TDelivered& d = delivered_[static_cast<std::size_t>(s)];
    return std::any_of(d.Queue.begin(), d.Queue.end(), [&](const std::pair<int32_t, int64_t>& q) {
      return std::any_of(logs_.begin(), logs_.end(), [&](const TLog& other) {
        return other.On && InLog(other, s) && (other.Started || !DeliveredBeforeStretch(other, s, q.second));
      });
    });
  }

  // The longest of the sources' intervals, doubled until each divides it.
  int64_t CommonIntervalMs(const TLog& log) const {
    int64_t common = 0;
    for (int32_t s : log.Sources) common = std::max<int64_t>(common, Truth(s).IntervalMs);
    if (common <= 0) return 0;
    while (std::any_of(log.Sources.begin(), log.Sources.end(), [&](int32_t s) {
      return Truth(s).IntervalMs > 0 && common % Truth(s).IntervalMs != 0;
    }))
      common *= 2;
    return common;
  }
  int64_t BoundMs(const TLog& log) const { return std::max<int64_t>(10000, 3 * CommonIntervalMs(log)); }

  // The common start of a stretch of several sources: each source's clock anchor (the true
  // instant of its device ms 0) moved up to the next multiple of the common
  // interval, counted from midnight; the latest of them.
  int64_t CommonStartMs(const TLog& log) const {
    // One source starts when it does.
    if (log.Sources.size() < 2) return std::numeric_limits<int64_t>::min();
    const int64_t common = CommonIntervalMs(log);
    if (common <= 0) return std::numeric_limits<int64_t>::min();
    constexpr int64_t kNoonMs = 12 * 3600 * 1000;  // the schedules' time 0
    int64_t start = std::numeric_limits<int64_t>::min();
    for (int32_t s : log.Sources) {
      const TDelivered& d = delivered_[static_cast<std::size_t>(s)];
      if (d.NewestTrueMs < 0) continue;
      const int64_t anchor = d.AnchorMs();
      const int64_t r = ((kNoonMs + anchor) % common + common) % common;
      start = std::max(start, anchor + (r > 0 ? common - r : 0));
    }
    return start;
  }

  // A late report is told after the first line the log writes past it.
  void TellLateReportsPast(std::size_t l, int64_t t) {
    TLog& log = logs_[l];
    std::vector<TOwedLate> still;
    for (const TOwedLate& late : log.Late) {
      if (late.TrueMs < t) {
        Amount(l, late.Text);
      } else {
        still.push_back(late);
      }
    }
    log.Late = still;
  }

  // ---- Stretches ----------------------------------------------------------------------

  // A stretch begins: with the main source's reports after its newest so far,
  // the other sources' delivered from now on.
  void BeginStretch(std::size_t l) {
    TLog& log = logs_[l];
    log.Started = false;
    log.FirstTrueMs = log.LastTrueMs = -1;
    log.Main.clear();
    log.BeforeFirst.clear();
    log.DroppedBeforeFirst.clear();
    log.Held.clear();
    log.Late.clear();
    log.NewestAtStart.clear();
    log.FirstSince.clear();
    log.PairedUpTo.clear();
    for (std::size_t s = 0; s < delivered_.size(); ++s)
      if (delivered_[s].NewestTrueMs >= 0)
        log.NewestAtStart[static_cast<int32_t>(s)] = delivered_[s].NewestTrueMs;
  }

  // An edit of the log itself ends its stretch: every main instant it holds
  // after its last line is written, with the values that are there and
  // placeholders elsewhere; what the file cannot take is told as lost.
  void EndStretch(std::size_t l) {
    TLog& log = logs_[l];
    // The stretch ends before the main source's next report tells its late
    // ones: they are owed as late here.
    TEnded ended;
    if (!log.Sources.empty()) {
      const TDelivered& d = delivered_[static_cast<std::size_t>(log.Sources.front())];
      for (const THappening& p : d.PendingLate) {
        LateReportFor(l, p, d, false);
        ended.Told.insert(p.TrueMs);
      }
      for (const THappening& p : HeldLate(d)) {
        LateReportFor(l, p, d, false);
        ended.Told.insert(p.TrueMs);
      }
    }
    if (log.Started) {
      while (!log.Main.empty()) {
        const TReport head = log.Main.front();
        TellQueueDropsWithRoom();
        log.Main.pop_front();
        std::string text = ValueColumn(log.Sources.front(), head.TrueMs);
        for (std::size_t k = 1; k < log.Sources.size(); ++k) {
          const int32_t y = log.Sources[k];
          text += Column(log, y, head.TrueMs, true) == TColumn::Value && !Undecided(y, head.TrueMs)
                      ? ValueColumn(y, NotePaired(log, y, *PairedInstant(log, y, head.TrueMs)))
                      : PlaceholderColumn();
        }
        log.LastTrueMs = head.TrueMs;
        log.LastClock = head.Clock;
        DataLine(l, text);
        TellLateReportsPast(l, head.TrueMs);
      }
    }
    // What its full queues dropped is told now; the file of a stretch that
    // wrote no line, or one that fails, has no place for it.
    for (auto& [s, n] : log.QueueDrops) {
      if (n == 0) continue;
      const std::string text = QueueDropsText(s, std::exchange(n, 0));
      // (A file an event ended takes it with the comments that waited.)
      if (log.Started && !Failing(log) && log.LostLines == 0) {
        if (log.FileOpen)
          out_[l].Lines.push_back({CommentColumn(text), now_, false});
        else
          log.WaitingComments.push_back(text);
      }
      out_[l].Messages.push_back("E31:" + text + ": " + log.File + "*");
    }
    // The outage's amount ends it: the next stretch's file that fails is
    // told anew. One in which only a comment's write failed goes on, told
    // once (OutageToldOnce): the next line that gets written resumes it.
    if (log.LostLines > 0) {
      out_[l].Messages.push_back("E92:Log closed (" + std::to_string(log.LostLines) +
                                 " lines lost): " + log.File + "*");
      log.LostLines = 0;
      log.WriteFailed = false;
    }
    // Comments that waited go to the end of the last file, if it takes them;
    // a log that never wrote a line has none: they wait for its first.
    const bool hadFile = std::any_of(out_[l].Lines.begin(), out_[l].Lines.end(),
                                     [](const TExpectedLine& line) { return line.Data; });
    if (hadFile) {
      const std::size_t fileEnd = out_[l].Lines.size();
      if (!Failing(log))
        for (const std::string& c : log.WaitingComments)
          out_[l].Lines.push_back({CommentColumn(c), now_, false});
      log.WaitingComments.clear();
      // LateAtTheEndOfItsFile: a stretch that ended there still ends that
      // file, after these.
      for (TEnded& e : log.Ended)
        if (e.End == fileEnd) e.End = out_[l].Lines.size();
    }
    // LateAfterTheStretchEnded: instants of one clock it wrote past whose
    // reports have not come are owed by this stretch when they come late.
    if (log.Started && !log.Sources.empty() &&
        log.LastClock == delivered_[static_cast<std::size_t>(log.Sources.front())].NewestClock &&
        log.LastTrueMs > log.FirstTrueMs) {
      ended.Main = log.Sources.front();
      ended.Clock = log.LastClock;
      ended.FirstTrueMs = log.FirstTrueMs;
      ended.LastTrueMs = log.LastTrueMs;
      ended.End = out_[l].Lines.size();
      ended.HasFile = hadFile;
      log.Ended.push_back(ended);
    }
    BeginStretch(l);
  }

  bool InLog(const TLog& log, int32_t s) const {
    return std::find(log.Sources.begin(), log.Sources.end(), s) != log.Sources.end();
  }

  // ---- Happenings ---------------------------------------------------------------------

  void Apply(const THappening& h) {
    switch (h.What) {
      case TWhat::Report:
        Report(h);
        break;
      case TWhat::Cleared:
        ClearQueued(h.Source);
        break;
      case TWhat::Closed:
      case TWhat::NewSettings: {
        // The old clock ends: what it held below its newest was late.
        TDelivered& d = delivered_[static_cast<std::size_t>(h.Source)];
        int64_t neverRead = 0;
        if (h.What == TWhat::Closed && !d.PendingNew.empty()) {
          // CloseDecidesWhatTheClockHolds: no later report comes to tell. A run
          // at the pace of time is the new clock; a single report never is: it
          // is a repeat or a late report of the old clock, whose instants after
          // its newest up to the close never reached the program.
          const TSourceClock::TDecision decision =
              d.Clock.EndOfReports(static_cast<double>(now_), Truth(h.Source).IntervalMs);
          // (A report of the present clock that waited behind it and is
          // decided late now is told with the close, as in the engine.)
          LateOfWaiting(h.Source, decision);
          if (!decision.NewClock) {
            // Their clocks were none: a copy of one of their reports sent
            // later is what the report was taken for again.
            for (const THappening& p : d.PendingNew)
              if (d.NewestClock >= 0 && p.Clock > d.NewestClock) {
                d.NoneClocks[p.Clock] = d.NewestClock;
                d.NoneReports.insert({p.Clock, p.DeviceMs});
              }
            d.PendingNew.clear();
            d.PendingIds.clear();
          }
        }
        // ClosedClockCountsWhatNeverCame: from its anchor and the instant of
        // the close, the instants after its newest report are counted; the
        // program cannot tell a device that measured nothing from reports
        // still in its transport.
        if (h.What == TWhat::Closed) neverRead = NeverRead(h.Source);
        // ClockTakenAtNewSettingsEnds: the clock model decides its held
        // reports first, as the engine's does; a clock that results ends
        // with the settings, no later read settles its anchor: the lines
        // that waited for it are written on the anchor it has.
        const bool ending =
            h.What == TWhat::NewSettings && d.Clock.HeldFallIsNewClock(Truth(h.Source).IntervalMs).NewClock;
        // OneReportNeverMakesAClock: nor do new settings make one of it.
        if (h.What == TWhat::NewSettings && !d.ToldNewClock && d.NewestClock >= 0) {
          if (OneReportClockWaits(d) || FallReadWithOneReport(d)) NoneClock(d, FirstUntold(d)->Clock);
        }
        if (ending) ending_ = h.Source;
        ReleaseNewClock(h.Source);
        ending_ = -1;
        ResolvePendingLate(h.Source);
        ClearQueued(h.Source, neverRead);
        // The clock the session told is decided by what it told; the clock
        // model still knows what the clocks before delivered, as the
        // engine's does (their reports sent again are no reports of it).
        d.Clock = d.Clock.Successor();
        d.ReleasedIds.clear();
        d.ToldNewClock = true;
        // The source's logs end their files; comments wait for the next.
        for (TLog& log : logs_) {
          if (!log.On || !InLog(log, h.Source)) continue;
          log.FileEnded = true;
          log.FileOpen = false;
        }
        break;
      }
      case TWhat::SourceText:
        // (An overflow: reports were lost, as the engine's clock is told.)
        delivered_[static_cast<std::size_t>(h.Source)].Clock.ReportsLost();
        // An open file ends: comments wait for the next line.
        for (TLog& log : logs_) {
          if (!log.On || !InLog(log, h.Source) || !log.FileOpen) continue;
          log.FileOpen = false;
          log.FileEnded = true;
        }
        break;
      case TWhat::Lost:
        for (std::size_t l = 0; l < logs_.size(); ++l)
          if (logs_[l].On && InLog(logs_[l], h.Source)) Comment(l, LostText(h.Source, h.Count));
        break;
      case TWhat::SourceAdded:
        delivered_[static_cast<std::size_t>(h.Source)].Exists = true;
        break;
      case TWhat::SourceRemoved: {
        TDelivered& d = delivered_[static_cast<std::size_t>(h.Source)];
        // (The logs whose main source it is owe its late ones as their
        // stretch ends; the comments that waited go to the end of the last
        // file then.)
        RemoveSource(h.Source);
        // No report comes to tell its late ones: a stretch that ended past
        // one (also of a log removed since) tells it now, after those
        // comments.
        for (const THappening& p : d.PendingLate)
          for (std::size_t l = 0; l < logs_.size(); ++l) LateForEndedStretch(l, p, d);
        for (const THappening& p : HeldLate(d))
          for (std::size_t l = 0; l < logs_.size(); ++l) LateForEndedStretch(l, p, d);
        d.PendingNew.clear();
        d.PendingIds.clear();
        break;
      }
      case TWhat::LogOn: {
        TakeSlot(h.Log);
        TLog& log = logs_[static_cast<std::size_t>(h.Log)];
        if (!h.Sources.empty()) log.Sources = h.Sources;
        log.On = !log.Sources.empty();
        BeginStretch(static_cast<std::size_t>(h.Log));
        TrimQueuesOf(log);
        break;
      }
      case TWhat::LogOff:
      case TWhat::LogRemoved:
        if (h.What == TWhat::LogRemoved) FreeSlot(h.Log);
        EndStretch(static_cast<std::size_t>(h.Log));
        logs_[static_cast<std::size_t>(h.Log)].On = false;
        logs_[static_cast<std::size_t>(h.Log)].FileOpen = false;
        break;
      case TWhat::LogReplaced:
        EndStretch(static_cast<std::size_t>(h.Log));
        logs_[static_cast<std::size_t>(h.Log)].FileOpen = false;
        TrimQueuesOf(logs_[static_cast<std::size_t>(h.Log)]);
        break;
      case TWhat::FileFails:
        logs_[static_cast<std::size_t>(h.Log)].FolderAway = true;
        logs_[static_cast<std::size_t>(h.Log)].FileOpen = false;
        break;
      case TWhat::FileWorks:
        logs_[static_cast<std::size_t>(h.Log)].FolderAway = false;
        break;
      case TWhat::DiskFull:
        logs_[static_cast<std::size_t>(h.Log)].DiskFull = true;
        break;
      case TWhat::DiskRoom:
        logs_[static_cast<std::size_t>(h.Log)].DiskFull = false;
        break;
      case TWhat::ReadEnded:
        ReadEnded(h.Source);
        break;
    }
  }

  // What the clock model held for the rest of a read is decided as its
  // reports would have been.
  void ReadEnded(int32_t s) {
    TDelivered& d = delivered_[static_cast<std::size_t>(s)];
    const bool pending = d.Clock.ReadPending();
    const TSourceClock::TDecision decision =
        pending ? d.Clock.EndOfRead(Truth(s).IntervalMs) : TSourceClock::TDecision();
    d.Clock.ReadEnded();
    if (!pending) return;
    // The reports it held for the read's end are the program's from now
    // on: the lines due since are written, in the logs that read it (a
    // wait's bound runs out for a log at its own sources' reports only).
    for (std::size_t l : ServingOrder())
      if (InLog(logs_[l], s)) WriteDue(l);
    LateOfWaiting(s, decision);
    for (const TSourceClock::TResolved& r : decision.Resolved)
      if (r.Fate == TSourceClock::TFate::Late) ResolvePendingLate(s, r.Report.Ms);
    if (d.PendingNew.empty()) return;
    if (d.Clock.HeldCount() == 0)
      ReleaseNewClock(s);
    else if (decision.NewClock)
      ReleaseConfirmed(s);
  }

  // A report reaches the program. A new clock that no event told is known
  // once the clock model no longer holds its reports (it confirmed them, or
  // took them for the old clock's: then the engine departs from the truth),
  // report by report.
  void Report(const THappening& h) {
    const TSourceClock& clock = delivered_[static_cast<std::size_t>(h.Source)].Clock;
    const bool unsettled = !clock.AnchorSettled();
    Arrives(h);
    // ClockSettledWritesWhatWaited: a report that settles the clock's anchor
    // (one that resolved the read before it, as a late one of it does)
    // writes the lines that waited for it, as the engine does at once.
    if (unsettled && clock.AnchorSettled())
      for (std::size_t l : ServingOrder())
        if (InLog(logs_[l], h.Source)) WriteDue(l);
  }
  void Arrives(const THappening& h) {
    TDelivered& d = delivered_[static_cast<std::size_t>(h.Source)];
    d.Exists = true;
    d.Arrived.emplace(h.TrueMs, h.TrueMs - h.DeviceMs);
    // A transport sends again the report of a clock that was none: it was
    // a repeat of the clock it was taken for, and is so again.
    const auto none = d.NoneClocks.find(h.Clock);
    const bool resentOfNone = none != d.NoneClocks.end() && (d.Seen.count({none->second, h.DeviceMs}) > 0 ||
                                                             d.NoneReports.count({h.Clock, h.DeviceMs}) > 0);
    // Its value is its payload, as the engine's strings are.
    const TSourceClock::TReport stamped{++reportIds_, h.DeviceMs, static_cast<double>(h.ArrivalMs), 0,
                                        static_cast<uint64_t>(ValueOf(h.Source, h.TrueMs))};
    if (h.HandedAnchorMs) d.Clock.HandOverStart(static_cast<double>(*h.HandedAnchorMs));
    // RestartToldWithItsStart: the logs reading the source hear of a told
    // clock when its start is handed over, before its first report.
    if (h.HandedAnchorMs && d.ToldNewClock && d.NewestClock >= 0 && h.Clock <= d.NewestClock &&
        !d.RestartToldEarly) {
      NewClock(h);
      d.RestartToldEarly = true;
    }
    const TSourceClock::TDecision decision = d.Clock.Note(stamped, Truth(h.Source).IntervalMs);
    const bool confirmed = decision.NewClock;
    // LateOnceRuledOut: a report held below the newest is known as late as
    // soon as the clock model takes it so (its stamp puts its device ms 0
    // before the old clock's newest was measured: it begins no clock), also
    // while the report that told it is held in turn.
    LateOfWaiting(h.Source, decision);
    for (const TSourceClock::TResolved& r : decision.Resolved)
      if (r.Fate == TSourceClock::TFate::Late) ResolvePendingLate(h.Source, r.Report.Ms);
    if (resentOfNone) {
      // (What the clock model decided with it is known all the same.)
      if (!d.PendingNew.empty() && d.Clock.HeldCount() == 0)
        ReleaseNewClock(h.Source);
      else if (!d.PendingNew.empty() && confirmed)
        ReleaseConfirmed(h.Source);
      return;
    }
    const bool untold = h.Clock > d.NewestClock && d.NewestClock >= 0 && !d.ToldNewClock;
    if (untold && OneReportClockWaits(d) && FirstUntold(d)->Clock < h.Clock)
      NoneClock(d, FirstUntold(d)->Clock);
    // A told clock's report the clock model holds (a copy of the clock
    // before was taken as its first) is the program's once it is decided.
    const bool toldHeld = h.Clock > d.NewestClock && d.NewestClock >= 0 && Holds(d, stamped.Id);
    if (untold || toldHeld || !d.PendingNew.empty()) {
      d.PendingNew.push_back(h);
      d.PendingIds.push_back(stamped.Id);
      if (d.Clock.HeldCount() == 0)
        ReleaseNewClock(h.Source);
      else if (confirmed)
        ReleaseConfirmed(h.Source);
      return;
    }
    Take(h);
  }

  // A report of the present clock that waited behind a new clock's (read
  // behind them) and that the clock model decides late is a late report
  // now, as in the engine.
  void LateOfWaiting(int32_t s, const TSourceClock::TDecision& decision) {
    TDelivered& d = delivered_[static_cast<std::size_t>(s)];
    const auto waits = [&](const TSourceClock::TResolved& r) {
      const auto id = std::find(d.PendingIds.begin(), d.PendingIds.end(), r.Report.Id);
      return r.Fate == TSourceClock::TFate::Late && id != d.PendingIds.end() &&
             d.PendingNew[static_cast<std::size_t>(id - d.PendingIds.begin())].Clock <= d.NewestClock;
    };
    if (std::none_of(decision.Resolved.begin(), decision.Resolved.end(), waits)) return;
    // The reports the clock model decided before it are taken first, in
    // order (the late one is told after the newest of them).
    ReleaseConfirmed(s);
    for (const TSourceClock::TResolved& r : decision.Resolved) {
      if (r.Fate != TSourceClock::TFate::Late) continue;
      const auto id = std::find(d.PendingIds.begin(), d.PendingIds.end(), r.Report.Id);
      if (id == d.PendingIds.end()) continue;
      const auto k = id - d.PendingIds.begin();
      const THappening p = d.PendingNew[static_cast<std::size_t>(k)];
      // (One of a clock still waiting is late on it once that clock is taken.)
      if (p.Clock > d.NewestClock) continue;
      d.PendingNew.erase(d.PendingNew.begin() + k);
      d.PendingIds.erase(id);
      d.ReleasedIds.insert(r.Report.Id);
      if (d.Seen.insert({p.Clock, p.DeviceMs}).second) d.PendingLate.push_back(p);
    }
  }
  // The first waiting report of a clock after the newest (copies of the
  // clocks before's reports may wait before it).
  static const THappening* FirstUntold(const TDelivered& d) {
    const auto first = std::find_if(d.PendingNew.begin(), d.PendingNew.end(),
                                    [&](const THappening& p) { return p.Clock > d.NewestClock; });
    return first == d.PendingNew.end() ? nullptr : &*first;
  }
  // A clock of one report waits: one device ms of the first waiting
  // report's clock (sent again or not), beside reports of the clocks before
  // sent again (false when none waits).
  static bool OneReportClockWaits(const TDelivered& d) {
    const THappening* first = FirstUntold(d);
    if (!first) return false;
    return std::all_of(d.PendingNew.begin(), d.PendingNew.end(), [&](const THappening& p) {
      return (p.Clock == first->Clock && p.DeviceMs == first->DeviceMs) || p.Clock <= d.NewestClock;
    });
  }
  // FallConfirmedByReportsReadAfterIt: the waiting clock's reports read
  // before its fall (above the clock before's newest device ms, read after
  // the clock measured them) went on from that clock; the fall itself is one
  // device ms with nothing read after it.
  static bool FallReadWithOneReport(const TDelivered& d) {
    const THappening* first = FirstUntold(d);
    if (!first || first->DeviceMs <= d.NewestDeviceMs) return false;
    if (std::any_of(d.PendingNew.begin(), d.PendingNew.end(),
                    [&](const THappening& p) { return p.Clock > d.NewestClock && p.Clock != first->Clock; }))
      return false;
    const auto fall = std::find_if(d.PendingNew.begin(), d.PendingNew.end(), [&](const THappening& p) {
      return p.Clock == first->Clock && p.DeviceMs <= d.NewestDeviceMs;
    });
    if (fall == d.PendingNew.end()) return false;
    return std::all_of(fall, d.PendingNew.end(), [&](const THappening& p) {
      return p.Clock != first->Clock || p.DeviceMs == fall->DeviceMs;
    });
  }
  // The waiting reports of clock c were none: each device ms of it was the
  // clock before's, a repeat where that clock delivered it, else late (a
  // clock of one report; a restart's reports that new settings left with a
  // fall of one report).
  static void NoneClock(TDelivered& d, int32_t c) {
    std::vector<THappening> rest;
    std::vector<uint64_t> restIds;
    std::set<int64_t> taken;
    for (std::size_t k = 0; k < d.PendingNew.size(); ++k) {
      THappening p = d.PendingNew[k];
      if (p.Clock != c) {
        rest.push_back(p);
        restIds.push_back(d.PendingIds[k]);
        continue;
      }
      d.NoneClocks[c] = d.NewestClock;
      d.NoneReports.insert({c, p.DeviceMs});
      if (!taken.insert(p.DeviceMs).second || d.Seen.count({d.NewestClock, p.DeviceMs}) > 0) continue;
      p.Clock = d.NewestClock;
      p.TrueMs = d.NewestTrueMs - (d.NewestDeviceMs - p.DeviceMs);
      d.PendingLate.push_back(p);
    }
    d.PendingNew = std::move(rest);
    d.PendingIds = std::move(restIds);
  }

  // The grid of the clock the source's reports were last taken on has its
  // point of instant t (within the slack after it) before t.
  static bool GridPointBefore(const TDelivered& d, int64_t t, int64_t intervalMs) {
    if (d.NewestTrueMs < 0 || intervalMs <= 0) return false;
    const int64_t a = d.AnchorMs();
    const int64_t upTo = t + SameInstantMs(intervalMs);
    if (upTo < a) return false;
    return a + (upTo - a) / intervalMs * intervalMs < t;
  }
  // The clock model holds a report read by byMs of a device ms below the
  // interval (one a clock begins with), whatever the truth: copies of the
  // clock's own reports, held until the next report tells, hold the line as
  // a new clock's first would (the program cannot tell them apart); a new
  // clock the truth decided no longer does.
  static bool HoldsClockStartBy(const TDelivered& d, int64_t byMs, int64_t intervalMs) {
    const auto& held = d.Clock.Held();
    return std::any_of(held.begin(), held.end(), [&](const TSourceClock::TReport& r) {
      return r.Ms < intervalMs && r.ArrivalMs <= static_cast<double>(byMs) && d.ReleasedIds.count(r.Id) == 0;
    });
  }

  // The clock model holds the report of that id.
  static bool Holds(const TDelivered& d, uint64_t id) {
    const auto& held = d.Clock.Held();
    return std::any_of(held.begin(), held.end(), [&](const TSourceClock::TReport& r) { return r.Id == id; });
  }
  // HeldBelowTheNewestOwedAsLate: the reports the clock model holds below
  // its newest that it never delivered, as late reports of the present
  // clock (the next report would tell they are; an end before it owes them).
  static std::vector<THappening> HeldLate(const TDelivered& d) {
    std::vector<THappening> late;
    for (std::size_t k = 0; k < d.PendingNew.size() && k < d.PendingIds.size(); ++k) {
      THappening p = d.PendingNew[k];
      if (!Holds(d, d.PendingIds[k]) || d.NewestClock < 0 || p.DeviceMs >= d.Clock.NewestMs() ||
          d.Clock.WasDelivered(p.DeviceMs))
        continue;
      p.Clock = d.NewestClock;
      p.TrueMs = d.NewestTrueMs - (d.NewestDeviceMs - p.DeviceMs);
      late.push_back(p);
    }
    return late;
  }

  void ReleaseNewClock(int32_t s) {
    ReleaseFirst(s, delivered_[static_cast<std::size_t>(s)].PendingNew.size());
  }

  // A new clock the clock model confirmed at a fall that it holds as the
  // start of another is known while the other waits: the reports before the
  // first it still holds (it holds the newest ones).
  void ReleaseConfirmed(int32_t s) {
    const TDelivered& d = delivered_[static_cast<std::size_t>(s)];
    std::size_t known = 0;
    while (known < d.PendingIds.size() && !Holds(d, d.PendingIds[known])) ++known;
    ReleaseFirst(s, known);
  }

  // The first n reports of source s that waited are taken, in order.
  void ReleaseFirst(int32_t s, std::size_t n) {
    TDelivered& d = delivered_[static_cast<std::size_t>(s)];
    const auto end = static_cast<std::ptrdiff_t>(n);
    const std::vector<THappening> decided(d.PendingNew.begin(), d.PendingNew.begin() + end);
    d.PendingNew.erase(d.PendingNew.begin(), d.PendingNew.begin() + end);
    d.ReleasedIds.insert(d.PendingIds.begin(), d.PendingIds.begin() + end);
    d.PendingIds.erase(d.PendingIds.begin(), d.PendingIds.begin() + end);
    // NewClockMeasuredFromItsLateReport: a new clock decided with a late
    // report of its own measured from that report on.
    releasedFrom_.clear();
    for (const THappening& p : decided) {
      const auto from = releasedFrom_.find(p.Clock);
      if (from == releasedFrom_.end() || p.TrueMs < from->second) releasedFrom_[p.Clock] = p.TrueMs;
    }
    for (const THappening& p : decided) Take(p);
    releasedFrom_.clear();
  }

  void Take(const THappening& h) {
    TDelivered& d = delivered_[static_cast<std::size_t>(h.Source)];
    const bool closedBefore = d.ToldNewClock;
    if (h.Clock > d.NewestClock) d.ToldNewClock = false;
    // A repeat changes nothing.
    if (!d.Seen.insert({h.Clock, h.DeviceMs}).second) return;
    const bool late = h.Clock < d.NewestClock || (h.Clock == d.NewestClock && h.DeviceMs < d.NewestDeviceMs);
    if (late) {
      d.PendingLate.push_back(h);
      return;
    }
    ResolvePendingLate(h.Source);
    const bool newClock = h.Clock != d.NewestClock && d.NewestClock >= 0;
    // The new clock's lines begin where it measured from, not before the
    // old clock's newest report.
    int64_t newFromMs = h.TrueMs;
    const auto from = releasedFrom_.find(h.Clock);
    if (newClock && from != releasedFrom_.end() && from->second < h.TrueMs)
      newFromMs = std::max(from->second, std::min(h.TrueMs, d.NewestTrueMs + 1));
    // HeldClockStartLinesBeforeTheRestart: the lines that waited for what
    // its held reports were, whose instant the old clock reached, come
    // before the restart is told; the new clock's first report measured
    // those from its start on (within the slack), and one report places no
    // value.
    if (newClock && !closedBefore && !d.RestartToldEarly) {
      reachedOnly_ = {h.Source, newFromMs, h.TrueMs - h.DeviceMs};
      for (std::size_t l : ServingOrder())
        if (logs_[l].On && logs_[l].Started && InLog(logs_[l], h.Source) &&
            logs_[l].Sources.front() != h.Source)
          WriteDue(l);
      reachedOnly_ = {};
    }
    if (newClock && !d.RestartToldEarly) NewClock(h);
    if (newClock) d.RestartToldEarly = false;
    d.NewestClock = h.Clock;
    d.NewestDeviceMs = h.DeviceMs;
    d.NewestTrueMs = h.TrueMs;
    d.PassedMs = h.TrueMs;
    // OldClockLinesFirst: at a restart found in the reports, the logs of
    // other main sources that wrote write what waited for the old clock
    // before the new clock's first report joins the queue.
    if (newClock && !closedBefore)
      for (std::size_t l : ServingOrder())
        if (logs_[l].On && logs_[l].Started && InLog(logs_[l], h.Source) &&
            logs_[l].Sources.front() != h.Source)
          // (The new clock's first measurement counts beside the main
          // source's grid as its clock does.)
          WriteDue(l, newFromMs + ClockShiftMs(logs_[l], h.Source, h.TrueMs - h.DeviceMs) -
                          SameInstantMs(Truth(h.Source).IntervalMs));
    Enqueue(h);
    for (std::size_t l = 0; l < logs_.size(); ++l) {
      TLog& log = logs_[l];
      if (!log.On || !InLog(log, h.Source)) continue;
      if (log.Sources.front() == h.Source) {
        log.Main.push_back({h.Clock, h.DeviceMs, h.TrueMs});
      } else {
        log.Held[h.Source].insert(h.TrueMs);
        log.FirstSince.emplace(h.Source, h.TrueMs);
      }
    }
    // ReportChecksItsOwnLogs: a report tries the lines of the logs it is a
    // source of (a wait's bound runs out for a log at its sources' reports).
    for (std::size_t l : ServingOrder())
      if (InLog(logs_[l], h.Source)) WriteDue(l);
  }

  // Source y's clock holds reports read by instant t (a fall the reports
  // after it have not decided yet): at a stretch's end, or when y leaves,
  // its value there is not known and no later report tells it.
  bool Undecided(int32_t y, int64_t t) const {
    const TSourceClock& clock = delivered_[static_cast<std::size_t>(y)].Clock;
    const auto by = static_cast<double>(t + SameInstantMs(Truth(y).IntervalMs));
    if (clock.FirstHeldArrivalMs() <= by) return true;
    // HeldStartByTheInstant: a held run whose stamps put its start after
    // the clock's newest report was measured, by the instant (its first
    // report read late behind the next).
    const double start = clock.HeldClockStartMs();
    return std::isfinite(start) && !TSourceClock::ClearlyBefore(by, start);
  }

  // ---- The log queue ------------------------------------------------------------------

  // Log l is done with source s's queued report q: of its main source, once
  // its line is written or counted (those before the first line, once that
  // line is); of another, once a line used a later report of it; any report
  // delivered before its stretch began.
  bool DoneWith(const TLog& log, int32_t s, const std::pair<int32_t, int64_t>& q) const {
    if (!log.On || !InLog(log, s)) return true;
    const auto is = [&](const TReport& r) { return r.Clock == q.first && r.TrueMs == q.second; };
    if (log.Sources.front() == s)
      return std::none_of(log.Main.begin(), log.Main.end(), is) &&
             std::none_of(log.BeforeFirst.begin(), log.BeforeFirst.end(), is);
    if (DeliveredBeforeStretch(log, s, q.second)) return true;
    const auto paired = log.PairedUpTo.find(s);
    return paired != log.PairedUpTo.end() && q.second < paired->second;
  }
  bool Read(int32_t s) const {
    return std::any_of(logs_.begin(), logs_.end(), [&](const TLog& log) { return log.On && InLog(log, s); });
  }
  // The reports of the log's sources that no log needs leave their queues
  // (at a line, and as a stretch begins: room for the other logs at once).
  void TrimQueuesOf(const TLog& log) {
    for (int32_t s : log.Sources) TrimQueue(s);
  }
  // The reports every log is done with leave the queue.
  void TrimQueue(int32_t s) {
    TDelivered& d = delivered_[static_cast<std::size_t>(s)];
    if (!Read(s)) d.Queue.clear();
    while (!d.Queue.empty() && std::all_of(logs_.begin(), logs_.end(), [&](const TLog& log) {
      return DoneWith(log, s, d.Queue.front());
    }))
      d.Queue.pop_front();
  }
  // A report taken joins the queue; a full one drops its oldest, a loss of
  // each log that still needed it: "log queue full" where it began, the
  // amount once there is room again.
  void Enqueue(const THappening& h) {
    const auto capacity = static_cast<std::size_t>(record_.QueueReports);
    TDelivered& d = delivered_[static_cast<std::size_t>(h.Source)];
    if (capacity == 0 || !Read(h.Source)) return;
    TrimQueue(h.Source);
    if (d.Queue.size() >= capacity) {
      const std::pair<int32_t, int64_t> oldest = d.Queue.front();
      d.Queue.pop_front();
      d.Dropping = true;
      for (std::size_t l = 0; l < logs_.size(); ++l) {
        TLog& log = logs_[l];
        if (DoneWith(log, h.Source, oldest)) continue;
        if (log.Sources.front() == h.Source && !log.Started) {
          log.DroppedBeforeFirst.push_back(oldest.second);
        } else if (log.Sources.front() == h.Source && log.QueueDrops[h.Source]++ == 0)
          Comment(l, QueueFullText(h.Source));
        if (log.Sources.front() == h.Source) {
          const auto is = [&](const TReport& r) {
            return r.Clock == oldest.first && r.TrueMs == oldest.second;
          };
          const auto owed = std::find_if(log.Main.begin(), log.Main.end(), is);
          if (owed != log.Main.end()) {
            log.Main.erase(owed);
          } else {
            log.BeforeFirst.erase(std::find_if(log.BeforeFirst.begin(), log.BeforeFirst.end(), is));
          }
        } else {
          log.Held[h.Source].erase(oldest.second);
        }
      }
    } else if (d.Dropping) {
      // A report that finds room tells the amounts at once.
      TellQueueDrops(h.Source);
    }
    d.Queue.emplace_back(h.Clock, h.TrueMs);
  }
  // The first line of log l at instant t: a report of its main source the
  // full queue dropped before it was known is a lost line when it lies at or
  // after t (a log that waited for a source that was away lost nothing).
  void CountDropsBeforeFirst(std::size_t l, int64_t t) {
    TLog& log = logs_[l];
    const auto lost = std::count_if(log.DroppedBeforeFirst.begin(), log.DroppedBeforeFirst.end(),
                                    [&](int64_t ms) { return ms >= t; });
    log.DroppedBeforeFirst.clear();
    if (lost == 0) return;
    const int32_t s = log.Sources.front();
    if (log.QueueDrops[s] == 0) Comment(l, QueueFullText(s));
    log.QueueDrops[s] += lost;
  }

  // Before each line: a queue that dropped and has room again tells each
  // log its amount.
  void TellQueueDropsWithRoom() {
    const auto capacity = static_cast<std::size_t>(record_.QueueReports);
    for (std::size_t s = 0; s < delivered_.size(); ++s) {
      TDelivered& d = delivered_[s];
      if (!d.Dropping) continue;
      if (d.Queue.size() >= capacity) continue;
      TellQueueDrops(static_cast<int32_t>(s));
    }
  }
  void TellQueueDrops(int32_t s) {
    delivered_[static_cast<std::size_t>(s)].Dropping = false;
    for (std::size_t l = 0; l < logs_.size(); ++l) {
      const int64_t n = std::exchange(logs_[l].QueueDrops[s], 0);
      if (n > 0) Amount(l, QueueDropsText(s, n));
    }
  }

  // The source's next report (or the end of a clock) tells that the reports
  // below the newest before it were late.
  // deviceMs: only the one of that device ms.
  void ResolvePendingLate(int32_t s, std::optional<int64_t> deviceMs = std::nullopt) {
    TDelivered& d = delivered_[static_cast<std::size_t>(s)];
    std::vector<THappening> still;
    for (const THappening& p : d.PendingLate) {
      if (deviceMs && p.DeviceMs != *deviceMs) {
        still.push_back(p);
        continue;
      }
      for (std::size_t l = 0; l < logs_.size(); ++l) LateReportFor(l, p, d);
      d.KeptLate.push_back({p.Clock, p.TrueMs, LateText(p.Source, p.DeviceMs, d.NewestDeviceMs)});
    }
    d.PendingLate = std::move(still);
  }

  // A late report of the main source is a loss of every log whose first
  // line lies before it; of another source, a placeholder at its instant.
  // endedToo: also of the stretches that ended before (not at a stretch's
  // end, which owes only its own: theirs come with the next report).
  void LateReportFor(std::size_t l, const THappening& h, const TDelivered& d, bool endedToo = true) {
    TLog& log = logs_[l];
    if (endedToo) LateForEndedStretch(l, h, d);
    if (!log.On || log.Sources.empty() || log.Sources.front() != h.Source) return;
    if (!log.Started || log.FirstTrueMs >= h.TrueMs) return;
    const TOwedLate late{h.TrueMs, LateText(h.Source, h.DeviceMs, d.NewestDeviceMs)};
    if (log.LastTrueMs > h.TrueMs) {
      Amount(l, late.Text);
    } else {
      log.Late.push_back(late);
    }
  }

  // A late report of an instant a stretch that ended wrote past: at the end
  // of that stretch's file (if the folder and disk take it) and in the
  // message list.
  void LateForEndedStretch(std::size_t l, const THappening& h, const TDelivered& d) {
    TLog& log = logs_[l];
    for (TEnded& e : log.Ended) {
      if (e.Main != h.Source || e.Clock != h.Clock || h.TrueMs <= e.FirstTrueMs || h.TrueMs >= e.LastTrueMs ||
          !e.Told.insert(h.TrueMs).second)
        continue;
      const std::string text = LateText(h.Source, h.DeviceMs, d.NewestDeviceMs);
      out_[l].Messages.push_back("E31:" + text + ": " + log.File + "*");
      // A log whose lines no file ever took has no file to end.
      if (Failing(log) || !e.HasFile) continue;
      const std::size_t at = e.End;
      out_[l].Lines.insert(out_[l].Lines.begin() + static_cast<std::ptrdiff_t>(at),
                           {CommentColumn(text), now_, false});
      for (TEnded& other : log.Ended)
        if (other.End >= at) ++other.End;
    }
  }

  // A new clock of a source without any event: the main source's reports
  // of the old clock that a log has not written are dropped and told.
  void NewClock(const THappening& h) {
    delivered_[static_cast<std::size_t>(h.Source)].Queue.clear();
    delivered_[static_cast<std::size_t>(h.Source)].KeptLate.clear();
    // The device time started again where the session's start puts it (its
    // device ms 0); without a start, at the first report's device ms.
    const int64_t startMs = h.HandedAnchorMs ? 0 : h.DeviceMs;
    for (std::size_t l = 0; l < logs_.size(); ++l) {
      TLog& log = logs_[l];
      if (!log.On || !InLog(log, h.Source)) continue;
      int64_t dropped = 0;
      if (log.Sources.front() == h.Source) {
        dropped = static_cast<int64_t>(log.Main.size());
        log.Main.clear();
        log.BeforeFirst.clear();
      } else if (log.Started && record_.QueueReports > 0) {
        // The old clocks' values that still serve its lines (less than an
        // interval before the last one) keep a queue's worth, the newest.
        std::set<int64_t>& held = log.Held[h.Source];
        auto from = held.upper_bound(log.LastTrueMs - Truth(h.Source).IntervalMs);
        auto needed = static_cast<std::size_t>(std::distance(from, held.end()));
        while (needed-- > static_cast<std::size_t>(record_.QueueReports)) from = held.erase(from);
      }
      // Told in synchronised logs only; an amount where it dropped reports.
      if (dropped > 0 && log.Started)
        Amount(l, RestartText(h.Source, startMs, dropped));
      else if (log.Sources.size() > 1)
        Comment(l, RestartText(h.Source, startMs, 0));
    }
  }

  // The source's reports not yet written are gone: for a log whose main
  // source it is, told right after its last line.
  // The old clock's instants after its newest report measured before now,
  // by its anchor (the instant now itself was not).
  int64_t NeverRead(int32_t s) const {
    const TSourceClock& c = delivered_[static_cast<std::size_t>(s)].Clock;
    const int64_t interval = Truth(s).IntervalMs;
    if (!c.AnchorKnown() || c.NewestMs() < 0 || interval <= 0) return 0;
    const double span = static_cast<double>(now_) - c.AnchorMs() - static_cast<double>(c.NewestMs()) - 1.0;
    return std::max<int64_t>(0, static_cast<int64_t>(std::ceil(span / static_cast<double>(interval))) - 1);
  }

  // neverRead: instants of the closed clock that never reached the program,
  // counted into the amount of each log that wrote a line of it.
  void ClearQueued(int32_t s, int64_t neverRead = 0) {
    delivered_[static_cast<std::size_t>(s)].PassedMs = -1;
    delivered_[static_cast<std::size_t>(s)].Queue.clear();
    delivered_[static_cast<std::size_t>(s)].KeptLate.clear();
    for (std::size_t l = 0; l < logs_.size(); ++l) {
      TLog& log = logs_[l];
      if (!log.On || !InLog(log, s)) continue;
      if (log.Sources.front() == s) {
        const int64_t n = static_cast<int64_t>(log.Main.size()) + (log.Started ? neverRead : 0);
        log.Main.clear();
        log.BeforeFirst.clear();
        if (n > 0 && log.Started) Amount(l, ClearedText(s, n));
      } else {
        log.Held.erase(s);
      }
    }
  }

  // A removed source: each log it belongs to writes what waited for it,
  // then goes on without its column; a removed main source ends the stretch.
  void RemoveSource(int32_t s) {
    // SourceLeavesEveryLogAtOnce: each log writes what waited for it while
    // it is still a source of every other log (their records of it, and so
    // what a full queue of it keeps, go with it after the lines).
    std::vector<std::size_t> concerned;
    for (std::size_t l : ServingOrder()) {
      TLog& log = logs_[l];
      if (!log.On || !InLog(log, s)) continue;
      concerned.push_back(l);
      if (log.Sources.front() == s) {
        EndStretch(l);
      } else {
        // The lines that waited for it, its value where it has one.
        delivered_[static_cast<std::size_t>(s)].PassedMs = std::numeric_limits<int64_t>::max();
        leaving_ = s;
        leftAlone_ = log.Sources.size() == 2;
        WriteDue(l);
        leaving_ = -1;
        leftAlone_ = false;
      }
    }
    for (std::size_t l : concerned) {
      TLog& log = logs_[l];
      const bool main = log.Sources.front() == s;
      log.Sources.erase(std::find(log.Sources.begin(), log.Sources.end(), s));
      // LeavingSourceThatDeliveredIsDecidedAgain: before the first line, the
      // main instants passed for want of reports are decided again without
      // a source that delivered since the stretch began, where other
      // sources stay (the common start stays as it was).
      if (!main && !log.Started && log.FirstSince.count(s) > 0 && log.Sources.size() > 1) {
        std::deque<TReport> again;
        std::deque<TReport> still;
        // Where it held instants for want of its own reports that the start
        // found without it does not pass, a start it had passed none (also
        // one the others had reached: the instants after the first it held
        // would be left unwritten and untold behind the first line).
        const int64_t without = CommonStartMs(log);
        const int64_t itsFirst = FirstSinceCounted(log, s, log.FirstSince[s]);
        const bool heldOnes =
            std::any_of(log.BeforeFirst.begin(), log.BeforeFirst.end(), [&](const TReport& r) {
              // (Not one its report from before the stretch would serve.)
              const std::optional<int64_t> its = PairedInstant(log, s, r.TrueMs);
              return r.ForWant && r.TrueMs >= without &&
                     itsFirst > r.TrueMs + SameInstantMs(Truth(s).IntervalMs) &&
                     !(its && DeliveredBeforeStretch(log, s, *its));
            });
        for (const TReport& r : log.BeforeFirst) (r.ForWant || heldOnes ? again : still).push_back(r);
        log.Main.insert(log.Main.begin(), again.begin(), again.end());
        log.BeforeFirst = still;
      }
      // A log left without sources is no more: its slot is the next added
      // log's, as in the engine.
      if (log.Sources.empty()) {
        log.On = false;
        FreeSlot(static_cast<int32_t>(l));
      }
      if (main) BeginStretch(l);
      if (main && log.On) TrimQueuesOf(log);
    }
    delivered_[static_cast<std::size_t>(s)].Exists = false;
    for (std::size_t l : ServingOrder()) WriteDue(l);
  }

  const TRecord& record_;
  const TRules rules_;
  int32_t leaving_ = -1;    // a source being removed
  int32_t ending_ = -1;     // a source whose clock the settings end
  bool leftAlone_ = false;  // it leaves a log with its main source alone
  int64_t now_ = 0;
  std::vector<TDelivered> delivered_;
  uint64_t reportIds_ = 0;  // the reports' ids in the clock models
  // While a restart found in the reports is taken: the lines its old clock
  // reached are written (HeldClockStartLinesBeforeTheRestart).
  struct TReachedOnly {
    int32_t Source = -1;
    int64_t NewFromMs = 0;
    int64_t AnchorMs = 0;  // the new clock's
  } reachedOnly_;
  // While reports that waited are taken: the least true ms of each clock's.
  std::map<int32_t, int64_t> releasedFrom_;
  std::vector<TLog> logs_;
  // The engine serves its logs in the order of their slots; an added log
  // takes the first slot a removed one left (one log's lines can make room
  // in a queue another still holds).
  std::vector<int32_t> slots_;
  std::vector<TExpectedLog> out_;

  void TakeSlot(int32_t l) {
    if (std::find(slots_.begin(), slots_.end(), l) != slots_.end()) return;
    const auto free = std::find(slots_.begin(), slots_.end(), -1);
    if (free != slots_.end()) {
      *free = l;
    } else {
      slots_.push_back(l);
    }
  }
  void FreeSlot(int32_t l) { std::replace(slots_.begin(), slots_.end(), l, -1); }
  // The logs in the order the engine serves them.
  std::vector<std::size_t> ServingOrder() const {
    std::vector<std::size_t> order;
    for (int32_t l : slots_)
      if (l >= 0) order.push_back(static_cast<std::size_t>(l));
    return order;
  }
};

// A "*" in an expected message stands for any text.
bool Matches(const std::string& expected, const std::string& got) {
  const std::size_t star = expected.find('*');
  if (star == std::string::npos) return expected == got;
  if (got.compare(0, star, expected, 0, star) != 0) return false;
  const std::string rest = expected.substr(star + 1);
  for (std::size_t at = star; at <= got.size(); ++at)
    if (Matches(rest, got.substr(at))) return true;
  return false;
}

}  // namespace

std::vector<TExpectedLog> ExpectedLogs(const TRecord& record, const TRules& rules) {
  return TModel(record, rules).Run();
}

std::string CompareWithModel(const TExpectedLog& expected, const std::vector<std::string>& fileLines,
                             const std::vector<std::string>& messages, const std::string& file,
                             int64_t boundMs) {
  constexpr std::size_t kTime = 17;
  std::vector<std::pair<std::string, std::string>> got;  // text without time, whole line
  for (const std::string& line : fileLines) {
    if (line.empty() || line[0] == '#') continue;  // a header
    got.emplace_back(line.size() > kTime ? line.substr(kTime) : std::string(), line);
  }
  std::ostringstream out;
  const std::size_t n = std::max(got.size(), expected.Lines.size());
  for (std::size_t k = 0; k < n; ++k) {
    const std::string want = k < expected.Lines.size() ? expected.Lines[k].Text : "<no line>";
    const std::string have = k < got.size() ? got[k].first : "<no line>";
    if (want != have) {
      out << "line " << k << " differs from the model:\n  expected: \"" << want << "\"\n  got:      \""
          << (k < got.size() ? got[k].second : have) << "\"\n";
      if (k > 0) out << "  after:    \"" << got[k - 1].second << "\"\n";
      return out.str();
    }
  }
  // Liveness all along: each line comes within the bound of when the
  // contract has it due (the model's lines are due at the report or event
  // that completes them).
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (!expected.Lines[k].Data) continue;
    const std::optional<int64_t> written = ParseTime(got[k].second);
    if (written && *written > expected.Lines[k].ReadyMs + boundMs) {
      out << "line " << k << " written at " << *written << " ms, due at " << expected.Lines[k].ReadyMs
          << " ms (bound " << boundMs << " ms): \"" << got[k].second << "\"\n";
      return out.str();
    }
  }
  // The messages that name the log's file, in order.
  std::vector<std::string> named;
  for (std::string m : messages) {
    if (m.find(file) == std::string::npos) continue;
    if (!m.empty() && m.back() == '!') m.pop_back();
    const std::size_t blank = m.find(' ');
    if (blank != std::string::npos) m = m.substr(blank + 1);
    // Only the amounts and the file's outages are the model's; waits and
    // sources left out are checked by the invariants, files opened and
    // closed on purpose are no part of the contract.
    if (m.rfind("E31:", 0) != 0 && m.rfind("E92:", 0) != 0 && m.rfind("W92:", 0) != 0) continue;
    named.push_back(m);
  }
  const std::size_t mn = std::max(named.size(), expected.Messages.size());
  for (std::size_t k = 0; k < mn; ++k) {
    const std::string want = k < expected.Messages.size() ? expected.Messages[k] : "<no message>";
    const std::string have = k < named.size() ? named[k] : "<no message>";
    if (!Matches(want, have)) {
      out << "message " << k << " naming the log differs from the model:\n  expected: \"" << want
          << "\"\n  got:      \"" << have << "\"\n";
      return out.str();
    }
  }
  return {};
}

}  // namespace zrv::testing::schedule
