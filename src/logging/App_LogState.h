// The state of one log's lines, apart from its file: where its lines stand
// on its main source's clock, where a new stretch of lines may begin, the
// late reports it still owes an amount for, whether it is ending a stretch,
// and its wait for its sources. One method per event of the log; the engine
// calls them under its lock and asks the state what follows (the instant of
// the next line, the amounts to tell). docs/ARCHITECTURE.md ("The state of
// one log") draws the states and transitions.
//
// Sources are named by their session (a pointer compared, never followed);
// device ms are compared only on the same clock of the same source.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zrv {

// The text of a late-report amount ("Source X: N reports dropped as late
// ...") with the amount of older added: a full list folds its oldest entry
// into the next one instead of losing it.
std::string FoldLateText(const std::string& older, const std::string& newer);

class TLogState {
 public:
  // A line of the main source: that source, its clock (the source's clock
  // number) and the instant on it.
  struct TLineMark {
    const void* Source = nullptr;
    int64_t Clock = -1;
    int64_t Ms = -1;
  };
  // A late report of the main source after the log's first line: an instant
  // the log lost, told once the log has written past it.
  struct TLateReport {
    TLineMark At;
    std::string Text;
  };
  // As many late reports as a source keeps.
  static constexpr std::size_t kMaxLateReports = 256;

  // ---- Events ----
  // Switched on or off, definition set or replaced, main source replaced:
  // the stretch ends. The instant written last stays known (a new stretch
  // never writes it again); the lines, the first line and the late reports
  // owed go.
  void StretchEnds();
  // The log's main source is another one now: its lines start anew, also
  // without the instant written last (of the old main source).
  void MainSourceReplaced();
  // A stretch begins (switched on, added, replaced, new main source): each
  // source's newest report now, and the main source's, after which its
  // first line lies.
  // (Also where that report lay in true time, UTC ms, NaN unknown: kept
  // when the source's clock starts again since, whose device ms say nothing
  // of the new clock.)
  struct TNewestAtStart {
    const void* Source = nullptr;
    int64_t Ms = -1;
    double UtcMs = std::numeric_limits<double>::quiet_NaN();
  };
  void StretchBegins(const std::vector<TNewestAtStart>& newestOfSources, const void* main,
                     int64_t mainNewestMs);
  double NewestAtStartUtcOf(const void* source) const;
  // The first line lies after the main source's report of mainNewestMs; the
  // stretch and what it knows of the other sources go on.
  void FirstLineAfter(const void* main, int64_t mainNewestMs);
  // The same for instants passed for want of a source's reports (it left
  // before delivering in the stretch): a source that leaves later, having
  // delivered, has them decided again without it (DecideForWantAgain).
  void PassedForWant(const void* main, int64_t mainNewestMs);
  void DecideForWantAgain();
  // The instant of the line about to be built (the line becomes the last
  // one only when written or counted as lost).
  void LineChosen(int64_t ms, const void* source);
  // The line chosen was written or counted as lost.
  void LineCommitted();
  // A line failed without being counted: the instant is tried again.
  void LineDropped() { next_ = {}; }
  // The clock of the log's main source started again (mainKnown: the log
  // has a main source): the log goes on with the new clock's first instant
  // when it had lines.
  void MainClockRestarted(bool mainKnown);
  // The clock of a source started again: its ms before say nothing of the
  // new clock.
  void SourceClockRestarted(const void* source);
  // The log writes its lines on after ms of source (a test's seam).
  void GoesOnAfter(int64_t ms, const void* source) { last_ = {source, ms}; }
  // The log's lines count on main's clock: lines of another main source
  // end (its next line starts them anew).
  void KeepLinesOf(const void* main);
  // The log ends its stretch by writing what its main source delivered up
  // to now (the other sources hold no line up); Ending() meanwhile.
  void EndingBegins() { ending_ = true; }
  void EndingDone() { ending_ = false; }
  // The first line written (or, without one, the newest line) of the main
  // source's clock: late reports of the source that lie after the first
  // line are owed.
  void LineOfMainWritten(const TLineMark& line,
                         const std::vector<std::pair<int64_t, std::string>>& lateOfSource);
  // A late report of the main source: owed when it lies after the first line.
  void LateReport(const TLineMark& at, const std::string& text);
  // The late reports the log has written past: their texts, told now.
  std::vector<std::string> TakeLateReportsPassed();

  // ---- Waits ----
  enum class TWaitNotice { None, Tell, GoOn };
  // The log cannot write now: whether its wait is told now (Tell), or a
  // told wait whose end was still owed goes on (GoOn, counted again).
  TWaitNotice Waits(int64_t nowUs, int64_t tellAfterUs);
  // Switched off or changed: true when a told wait stops counting (its end
  // is told with the next line).
  bool StopWaiting();
  // A line is written: whether a told wait ends (told), and whether it was
  // still counted.
  bool WaitEnds(bool& wasCounted);
  bool WaitTold() const { return waitTold_; }

  // ---- Questions ----
  int64_t LastLineMs() const { return last_.Ms; }
  const void* LastLineSource() const { return last_.Source; }
  int64_t NextLineMs() const { return next_.Ms; }
  const void* NextLineSource() const { return next_.Source; }
  // The log wrote lines of its present stretch (after its last line, or on
  // its main source's new clock).
  bool Wrote() const { return last_.Ms >= 0 || goesOnOnNewClock_; }
  bool GoesOnOnNewClock() const { return goesOnOnNewClock_; }
  // The lines go on after the last one on source's clock.
  bool ContinuesOn(const void* source) const { return last_.Ms >= 0 && last_.Source == source; }
  // The log owes a line for every report of main after afterMs (-1: every
  // report of its new clock).
  bool OwesLinesAfter(const void* main, int64_t& afterMs) const;
  // How far a log wrote before its present stretch on source's clock, -1
  // when nothing of it is known.
  int64_t WrittenUpTo(const void* source) const {
    return writtenUpTo_.Source == source ? writtenUpTo_.Ms : -1;
  }
  // A stretch not yet begun takes no report of source up to this ms (-1: any).
  int64_t NewestAtStartOf(const void* source) const;
  void ForgetNewestAtStart(const void* source);
  // Before the stretch's first line: the first report each source delivered
  // since the stretch began (device ms of its clock then; -1: none), also
  // when a full queue dropped it since.
  // utcMs: where its clock then put it (NaN unknown), kept across a restart
  // of that clock (FirstSinceUtcOf).
  void ReportQueued(const void* source, int64_t ms, double utcMs = std::numeric_limits<double>::quiet_NaN());
  int64_t FirstSinceStartOf(const void* source) const;
  double FirstSinceUtcOf(const void* source) const;
  bool HasFirstLineOf(const void* source) const { return firstLine_.Source == source; }
  // The stretch's first line of its main source and its newest line.
  const TLineMark& FirstLine() const { return firstLine_; }
  const TLineMark& NewestLine() const { return newestLine_; }
  bool Ending() const { return ending_; }
  std::size_t LateReportsOwed() const { return lateReports_.size(); }

 private:
  struct TInstant {
    const void* Source = nullptr;
    int64_t Ms = -1;
  };
  void ForgetLines();
  void KeepLateReport(const TLineMark& at, const std::string& text);

  TInstant last_;  // the last line written or counted as lost
  TInstant next_;  // the line being built
  bool goesOnOnNewClock_ = false;
  TInstant writtenUpTo_;
  // Where writtenUpTo_ stood before instants were passed for want.
  std::optional<TInstant> beforeForWant_;
  TInstant forWantUpTo_;  // and where they put it
  std::vector<std::pair<const void*, int64_t>> newestAtStart_;
  std::vector<std::pair<const void*, double>> newestAtStartUtc_;
  // Ms -1 once its clock started again; UtcMs NaN unknown.
  struct TFirstSince {
    const void* Source = nullptr;
    int64_t Ms = -1;
    double UtcMs = std::numeric_limits<double>::quiet_NaN();
  };
  std::vector<TFirstSince> firstSinceStart_;
  TLineMark firstLine_;
  TLineMark newestLine_;
  std::vector<TLateReport> lateReports_;
  bool ending_ = false;
  int64_t waitSinceUs_ = -1;  // monotonic; -1 while not waiting
  bool waitTold_ = false;
  bool waitEndOwed_ = false;
};

// b lies after a: on a later clock of the same source, or later on the same
// clock.
bool LineAfter(const TLogState::TLineMark& b, const TLogState::TLineMark& a);

}  // namespace zrv
