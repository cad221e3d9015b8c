// The clock of one source: which device clock its standard reports count on,
// where that clock's device ms 0 lies in UTC (the anchor), and what each
// report is on it. Decided once per report:
// - a device ms above the newest: a new report of the present clock;
// - the newest again: a repeat (dropped, no loss); read later than the
//   anchor puts it, it is held until the next report tells (a clock that
//   restarted within half an interval of its first report starts with the
//   same device ms);
// - a device ms below the newest: held until the reports after it tell what
//   it was. When the old clock goes on (a later report fits its anchor), a
//   held report that was delivered before is a repeat (a re-delivered block
//   of any size), as is a clock before's report in a read sent again, and
//   one that was not is late. When the held reports go on
//   from their low point on one anchor of their own while the old clock's
//   next report is overdue, they are the first reports of a new clock (a
//   device restarted without telling).
// - a new clock the session knows (an open, new settings): from the next
//   report on that can be of it (one the old clock delivered, stamped before
//   that clock measured its newest report, was sent again: a repeat).
// - a report that may be the first of a block a transport sent again (the
//   first after a new clock the session told, a fall to a held run's last
//   device ms, one above the newest that an earlier clock delivered) waits
//   for the rest of its read (EndOfRead): a read is the reports of one stamp
//   between two ends the owner tells (ReadEnded);
// - a report above the newest read so late after a gap in the device ms
//   that its clock may have begun after the newest: held until the reports
//   after it tell (a restart hidden by lost reports or a silence); after a
//   clock's only report, any later than the stamps scatter.
// - a fall's one report and the reports after it, later on its anchor than
//   the stamps scatter: the report after the first of them tells whether
//   that report was a clock of its own (the device restarted again).
// A single report makes a new clock only when new settings end the clock it
// fell from. The anchor of a clock comes from the arrival stamps of its
// first reports (the least arrival minus device ms: the report read with the
// least delay), never from a start the session derived: that is only as
// exact as the moment it was derived (a start handed over before the clock's
// first report stands only when that report's arrival agrees with it).
//
// Pure logic, no locks: its owner serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace zrv {

class TSourceClock {
 public:
  // Reports of one clock that give its anchor.
  static constexpr int32_t kAnchorReports = 8;
  // A longer held run is taken as a new clock: memory stays bounded.
  static constexpr std::size_t kMaxHeld = 4096;
  // Rounding of UTC ms held as doubles, far below any interval.
  static constexpr double kStampSlackMs = 0.01;
  // a lies before b by more than that rounding: stamps, spans and offsets
  // are compared so at the bounds of a decision, which then does not depend
  // on which way a stamp was rounded.
  static bool ClearlyBefore(double a, double b) { return a + kStampSlackMs < b; }
  // How far a stamp may put a report off an anchor and still be on it: half
  // an interval, at least 50 ms.
  static double Tolerance(int64_t intervalMs);
  // How much the arrival stamps of one clock's reports may scatter, at a
  // tolerance: a quarter interval, at most 50 ms.
  static double Jitter(double tolerance) { return std::min(tolerance / 2, 50.0); }
  // The longest a device read in blocks stamps a report late.
  static constexpr double kBlockReadMs = 1000;
  // Stretches of delivered device ms kept to tell a repeat from a late report.
  static constexpr std::size_t kMaxStretches = 4096;

  enum class TFate : uint8_t {
    Present,  // a report of the present clock (of a new one when NewClock)
    Repeat,   // delivered before: dropped without loss
    Late,     // not delivered before, on a clock that went on past it
  };
  struct TReport {
    uint64_t Id = 0;  // the owner's handle of the report's payload
    int64_t Ms = -1;
    double ArrivalMs = std::numeric_limits<double>::quiet_NaN();  // UTC ms
    // The report thread's read it came in (0: noted now; see ReadEnded).
    uint64_t Read = 0;
    // Of its payload (0: unknown). A transport sends a report again byte for
    // byte, so two payloads of one device ms are two measurements. (One
    // payload equal to another proves nothing: a device's values may repeat
    // with its device time, or stand still.)
    uint64_t Digest = 0;
  };
  // Where r's stamp puts its clock's device ms 0 (UTC ms; NaN unstamped).
  static double Own(const TReport& r);
  struct TResolved {
    TReport Report;
    TFate Fate = TFate::Present;
    int64_t NewestMs = -1;  // the clock's newest ms when it was decided
  };
  struct TDecision {
    // The reports decided now, in the order they are to be taken. When
    // NewClock, every Resolved entry up to FirstOfNewClock is of the old
    // clock and the entries from it on are of the new one.
    std::vector<TResolved> Resolved;
    bool NewClock = false;
    std::size_t FirstOfNewClock = 0;
    int64_t OldNewestMs = -1;  // the old clock's newest ms, when NewClock
    int64_t OldClock = -1;     // and its number
    bool Held = false;         // the report just noted waits for the next ones
    // The present clock's only report was a clock before's sent again as it
    // began: the owner drops what it took of it (no loss), and Resolved
    // begins the clock anew.
    bool Replaced = false;
  };

  // A standard report of device ms (>= 0) arrived at arrivalMs (UTC ms, NaN
  // unknown); intervalMs the source's interval (0 unknown).
  TDecision Note(const TReport& report, int64_t intervalMs);
  // The session knows that its device's clock starts again: the next report
  // (or a held run that starts at or above fromMs) is the new clock's first.
  // Held reports below fromMs are resolved on the old clock. A pending first
  // read is taken before (EndOfRead): it began a clock of its own.
  TDecision StartNewClock(int64_t fromMs, int64_t intervalMs);
  // The session's settings changed: no report of the present clock comes to
  // tell what it holds. Reports whose stamps put their start before the
  // present clock's newest report was measured are late or repeats, as is a
  // single one read before the present clock's next report was due; a fall
  // after it, a single report too, is a new clock that began before the
  // settings (taken now).
  TDecision HeldFallIsNewClock(int64_t intervalMs);
  // The source closed at nowMs (UTC ms): no report comes to tell what the
  // held ones are. A run that came at the pace of time on one anchor while
  // the old clock's next report was overdue is a new clock; else they are
  // repeats or late.
  TDecision EndOfReports(double nowMs, int64_t intervalMs);
  // The session's measurement settings changed, or it closed: its device
  // time may have started again. When the next report lies at or below the newest, it is
  // the first of a new clock (not a repeat or late one).
  void ExpectNewClock() { expectNewClock_ = true; }
  // The session told that reports were lost (a receive buffer overflow):
  // the next report above the newest lies behind a gap, whatever its device
  // ms (the first reports of a restart may be the ones lost).
  void ReportsLost() { reportsLost_ = true; }
  // A start the session handed over for its device's clock: true when it
  // tells a new clock (below the newest report). A start above the newest
  // is one of the clock that goes on: it changes nothing. One at the newest
  // tells nothing either way: the reports after it decide, unless a new
  // clock is expected (the source closed or changed its settings).
  bool TellsNewClock(int64_t deviceMs) const;
  // The first report of a new clock the session told, of a device ms the
  // clock ending delivered, is held with the rest of its read (the reports
  // of one stamp): a later report of that read may show that a transport
  // sent them again with that clock's reports. The owner ends the read
  // when the report thread read all it had, or when anything else comes (a
  // later read of any source, a start, new settings, a close, an edit):
  // the first report begins the new clock and the rest follow as they came.
  // So does a fall to the held run's last device ms read later (another
  // restart, or that report sent again: a device ms twice in its read tells
  // the latter), and a report above the newest that a clock before
  // delivered.
  TDecision EndOfRead(int64_t intervalMs);
  // The report thread took all it had read: a report stamped in the same
  // millisecond as one before is of another read after this. (An owner
  // that never tells tells reads apart by their stamps alone.)
  void ReadEnded() { ++readNumber_; }
  // (Also a read found sent again, whose rest is known as repeats.)
  bool ReadPending() const { return !pendingRead_.empty() || resentReadMs_ == resentReadMs_; }
  // Its stamp (NaN: none pending).
  double PendingReadArrivalMs() const {
    return pendingRead_.empty() ? resentReadMs_ : pendingRead_.front().ArrivalMs;
  }

  // A start the session determined for the present clock before its first
  // report (UTC ms of device ms 0): the anchor until that report, and after
  // it when the report's arrival agrees with it (within the tolerance of
  // the clock's decisions). A start the arrival contradicts is dropped for
  // the stamps. False (nothing taken) once the clock has a report.
  bool HandOverStart(double anchorMs);
  // A start the session handed over that told nothing yet (at or above the
  // newest report): when a new clock begins next, it was that clock's,
  // derived late.
  void StartNotTaken(double anchorMs) { untakenStartMs_ = anchorMs; }

  // The start handed over for the present clock that its first report's
  // arrival contradicted (derived late by a loaded report thread); NaN none.
  double RejectedStartMs() const { return rejectedStartMs_; }
  // An anchor of an earlier clock (or a start derived late for one) lies
  // within tol of anchorMs (and the stamps' rounding): a start of it the
  // session still keeps is no new clock.
  bool WasAnchor(double anchorMs, double tol) const;
  // The earliest arrival of the reports held (+infinity none stamped).
  double FirstHeldArrivalMs() const;
  // Where the held reports' stamps put a clock's device ms 0 at the latest
  // (the least arrival minus device ms), when that lies after the present
  // clock's newest report was measured: a clock the device may have begun
  // there, its first report read late (NaN otherwise).
  double HeldClockStartMs() const;

  // A clock with no clock of its own yet that knows the device ms this one
  // and the ones before delivered (to tell their reports sent again) and
  // counts reads on: for an owner that decides a clock the session told
  // by other means and asks only what the reports show.
  TSourceClock Successor() const;
  int64_t ClockNumber() const { return clockNumber_; }
  // UTC ms of the present clock's device ms 0; NaN before its first report.
  double AnchorMs() const { return anchorMs_; }
  bool AnchorKnown() const { return anchorMs_ == anchorMs_; }
  // The anchor is final (kAnchorReports reports of the clock gave it).
  bool AnchorFinal() const { return anchorReports_ >= kAnchorReports; }
  // The anchor can pair the clock's values: final, or from reports of more
  // than one read. The reports of one read (a block the device delivered at
  // once) share one stamp, and all but its last came late by up to the
  // block's length.
  // While the clock's only report may be a clock before's sent again (that
  // report's device ms and payload), another measurement of it may yet show
  // it (SentAgainAsClockBegan): its value pairs nothing until a later read.
  bool AnchorSettled() const { return (AnchorFinal() || laterRead_) && !OnlyReportAsBefore(); }
  int64_t NewestMs() const { return newestMs_; }
  std::size_t HeldCount() const { return held_.size() + pendingRead_.size(); }
  // The device ms of a report below a new clock's first one, held until the
  // next report tells whether it is late on that clock (-1 none).
  int64_t LateCandidateMs() const { return candidate_ ? candidate_->Ms : -1; }
  // The reports held while the ones after them decide what they are.
  const std::vector<TReport>& Held() const { return held_; }
  // The device ms of the held reports below the newest that are late
  // should the clock go on: never delivered, no copies of a clock before's
  // reports in a read sent again, and not counted lost before the clock's
  // first report.
  std::vector<int64_t> HeldLateMs() const;
  // Device ms delivered on the present clock (as far as it keeps them).
  bool WasDelivered(int64_t ms) const { return Delivered(ms); }
  // The present clock has one report, of a device ms and payload a clock
  // before delivered (or that the clock held and dropped as a repeat), and no
  // later read: it may be that report sent again.
  bool OnlyReportAsBefore() const;

 private:
  struct TStretch {
    int64_t First = 0;
    int64_t Last = 0;
    int64_t Step = 0;  // 0: a single ms
  };
  static bool Fits(const TReport& r, double anchor, double tol);
  static bool InStretches(const std::deque<TStretch>& stretches, int64_t ms);
  bool Delivered(int64_t ms) const;
  // Delivered by one of the clocks before the present one.
  bool DeliveredBefore(int64_t ms) const;
  // The present clock's newest report as kept (no handle, no read).
  TReport NewestReport() const { return {0, newestMs_, newestArrivalMs_, 0, digests_.Find(newestMs_)}; }
  // The present clock delivered r's device ms with r's payload.
  bool DeliveredAsIs(const TReport& r) const;
  // One of the clocks before delivered r's device ms with r's payload.
  bool DeliveredBeforeAsIs(const TReport& r) const;
  // r and the present clock's only report are two measurements of one
  // device ms, and that report is one a clock before delivered, or one held
  // and dropped as a repeat (also by the clock before a told one): a
  // transport sent it again as the clock began, and r is the clock's own.
  bool SentAgainAsClockBegan(const TReport& r) const;
  // r was held and dropped as a repeat though its payload was another than
  // the one the clock delivered (a clock of one report that was none).
  bool DroppedAsRepeat(const TReport& r) const;
  // The present clock delivered one report (one device ms).
  bool OnlyOneReport() const;
  // The present clock has one report (one device ms), one a clock before
  // delivered with its payload or one dropped as a repeat.
  bool OnlyReportIsCopy() const;
  // So, with nothing held or waiting.
  bool OnlyReportMayBeCopy() const;
  // The present clock's only report is one a clock before delivered (as in
  // SentAgainAsClockBegan), and r, above it in a later read, puts the
  // clock's device ms 0 later than that report by more than the stamps
  // scatter: that report was read before its clock measured it, sent again
  // as the clock began, and r is the clock's own.
  bool ReadBeforeItsClockMeasured(const TReport& r) const;
  // A clock before delivered r's device ms, and (as far as payloads are
  // kept) with another payload: r is no copy of that report.
  bool NoClockBeforeDelivered(const TReport& r) const;
  // r's stamp puts its measurement before the present clock measured its
  // device ms, by more than margin.
  bool StampedBeforeMeasured(const TReport& r, double margin) const;
  // A report above the newest that a clock before delivered, read before
  // the present clock measured it: a transport sent it again.
  bool ResentOfClockBefore(const TReport& r) const;
  // r's stamp puts its device ms 0 before endMs (a clock's newest report
  // was measured then): no first report of a clock that began after it.
  bool StartsBefore(const TReport& r, double endMs) const;
  // The reports of one read a new clock waited for are all device ms a
  // clock before delivered and fit no one anchor: a block sent again.
  bool SentAgainAsOneRead(const std::vector<TReport>& read, int64_t intervalMs) const;
  // r's stamp puts it before the clock of the run held from earlier reads
  // could have measured it, by more than tol.
  bool ResentAfterHeldRun(const TReport& r, double tol) const;
  // Before a new clock's first report: a report the clock ending (or the
  // one before) delivered, whose stamp puts it on that clock.
  bool SentAgainBeforeNewClock(const TReport& r) const;
  // r may begin the new clock the session told, or be the first of a block
  // of the clock ending sent again: the rest of its read tells.
  bool MayBeSentAgainAsNewClockBegins(const TReport& r) const;
  // r, in one read with a pending new clock's first report and above it, is
  // one the clock ending delivered, and its stamp puts its device ms 0 no later
  // than that clock measured its newest: no clock that began after could
  // have read it, so the read (the pending report too) was sent again.
  bool SentAgainWithPending(const TReport& r) const;
  // The held run's stamps put its device ms 0 before the present clock's
  // newest report was measured.
  bool HeldBeforeOldEnded(int64_t intervalMs) const;
  // r continues, in the same read, a held run that the clock reads late: a
  // block sent again, whose reports the clock before delivered. One that
  // fits the present clock exactly waits for the rest of that read.
  bool ContinuesResentRead(const TReport& r) const;
  // r, held, came in one read with a report the clock before delivered and
  // sent again: it was sent again too, when that clock delivered it.
  bool InResentRead(const TReport& r) const;
  void MarkDelivered(const TReport& r);
  // Present on the present clock: newest, delivered, anchor.
  void Take(const TReport& r, TDecision& decision);
  // UTC ms at which the present clock measured its newest report (NaN unknown).
  double NewestMeasuredMs() const;
  void BeginClock();
  // The present clock as it was before its first report.
  void ForgetPresentReports();
  // The pending read and report, of that read, were sent again: repeats,
  // and so is the rest of the read.
  void PendingReadSentAgain(const TReport& report, TDecision& decision);
  // The held run on the old clock: each held report a repeat or late.
  // fall: the report below them that resolves them (what of its read they
  // hold was sent again with it). end: what ends the clock besides a fall.
  enum class TClockEnd : uint8_t { None, Settings, Close };
  void ResolveHeld(TDecision& decision, const TReport* fall = nullptr, TClockEnd end = TClockEnd::None);
  // A report above the newest that a clock before delivered, stamped
  // before the present clock measured it by more than the stamps' jitter
  // (but within the tolerance): held until the next report tells.
  bool ReadBeforeMeasured(const TReport& r) const;
  // r, above the newest, may be the first report of a clock that began
  // behind a gap (see heldBehindGap_).
  bool MayBeRestartBehindGap(const TReport& r, int64_t intervalMs) const;
  // r's stamp puts it later on anchorMs than tol, and its device ms 0 not
  // before lastMs on that anchor was measured (within the tolerance): its
  // clock may have begun after that report (behind a gap, for the old clock
  // or a held run).
  bool MayHaveBegunAfter(const TReport& r, double anchorMs, int64_t lastMs, double tol) const;
  // The held reports are of one device ms (one report, also sent twice).
  bool HeldOneReport() const;
  // A held fall whose first report lies earlier on the stamps than each
  // report after it by more than the stamps scatter: with one report after
  // it, the next tells (Undecided); with more that fit one anchor of their
  // own, that report was a clock of one report (Alone).
  enum class TFirstHeld : uint8_t { No, Undecided, Alone };
  TFirstHeld FirstHeldAlone() const;
  // The held reports are such (above the newest), not a fall.
  bool HeldAboveNewest() const { return !held_.empty() && held_.front().Ms > newestMs_; }
  // The held run is the new clock's first reports.
  void ConfirmHeld(TDecision& decision);
  // Note without keeping which read showed a report sent again.
  TDecision NoteReport(const TReport& noted, int64_t intervalMs);
  // The held run taken on the present clock, in order.
  void TakeHeldRun(TDecision& decision);
  // The present clock's only report is a device ms and payload a clock
  // before delivered, and the held run holds another measurement of it (or,
  // of payloads no clock delivered, falls below it and goes past it): that
  // report was sent again as the clock began, and the run is the clock's own.
  bool HeldShowsOnlyReportSentAgain() const;
  // The held reports that copy tells are copies are repeats: resolved so and
  // no longer held.
  template <typename TCopy>
  void ResolveHeldCopies(TDecision& decision, TCopy copy);
  // A held report has r's device ms and payload.
  bool HeldAsIs(const TReport& r) const;
  // r's device ms and payload: delivered by the present clock, held, or
  // held and dropped as a repeat.
  bool AsSeen(const TReport& r) const;
  // The read waiting after a candidate below the held run is r's, and the
  // candidate is a copy (AsSeen): it goes with that read when the read was
  // sent again.
  bool CandidateCopyInReadOf(const TReport& r) const;
  // The present clock delivered r's device ms with another payload: r is a
  // measurement of its own, no copy.
  bool MeasuredAnew(const TReport& r) const;
  // A held report is another measurement of a device ms the present clock
  // delivered (its payload is another, and no clock before delivered it as
  // it came): the run cannot be the present clock's, nor copies.
  bool HeldMeasuredAnew() const;
  // A held run on one anchor that holds such a measurement: a clock of its
  // own, whenever the old clock's next report would be due (the device
  // measured a device ms twice: that clock is over).
  bool RunOfOtherMeasurements(int64_t intervalMs) const;
  // The held run as the present clock's first reports, what it took before
  // dropped (Replaced).
  void TakeHeldAsPresentClocksOwn(TDecision& decision);
  // The least arrival minus device ms of the held reports read before
  // readBeforeMs (NaN none).
  double HeldAnchor(double readBeforeMs = std::numeric_limits<double>::infinity()) const;
  int32_t HeldFitting(double tol) const;
  bool Confirmed(int64_t intervalMs) const;
  // Earliest and latest arrival of the held reports; the number stamped.
  std::size_t HeldArrivals(double& first, double& latest) const;
  // A report of the old clock arrived at latest would be overdue.
  bool OldClockOverdue(double latest, int64_t intervalMs) const;
  // The held run came at the pace of time on one anchor while the old
  // clock's next report was overdue.
  bool PacedRun(int64_t intervalMs, double nowMs) const;

  int64_t clockNumber_ = 0;
  uint64_t readNumber_ = 1;
  // a and b came in one read: one stamp, no end of read between.
  static bool SameRead(const TReport& a, const TReport& b) {
    return a.ArrivalMs == b.ArrivalMs && a.Read == b.Read;
  }
  // a and b are two measurements by their payloads (both known).
  static bool TwoMeasurements(const TReport& a, const TReport& b) {
    return a.Digest != 0 && b.Digest != 0 && a.Digest != b.Digest;
  }
  double anchorMs_ = std::numeric_limits<double>::quiet_NaN();
  int32_t anchorReports_ = 0;
  double firstArrivalMs_ = std::numeric_limits<double>::quiet_NaN();  // of the clock's first report
  bool laterRead_ = false;  // a report of the clock was stamped after its first
  // UTC ms at which the clock before measured its newest report (NaN unknown).
  double beforeEndedMs_ = std::numeric_limits<double>::quiet_NaN();
  bool startHandedOver_ = false;
  // The start the session handed over, which the clock's first report
  // weighed (a copy that first report may give way to weighs it again).
  double handedStartMs_ = std::numeric_limits<double>::quiet_NaN();
  double rejectedStartMs_ = std::numeric_limits<double>::quiet_NaN();
  double untakenStartMs_ = std::numeric_limits<double>::quiet_NaN();
  // Anchors of the clocks before the present one, the newest last.
  static constexpr std::size_t kPastAnchors = 16;
  std::deque<double> pastAnchors_;
  void KeepPastAnchor(double anchorMs);
  double tolerance_ = 50.0;  // of the last report noted
  int64_t newestMs_ = -1;
  // Delivered device ms of the present clock, as rising stretches on a grid,
  // and the late ones seen (a late report delivered twice is told once).
  std::deque<TStretch> delivered_;
  // Of the clocks before, the newest first: a block a transport sends again
  // may span several restarts.
  static constexpr std::size_t kPastClocks = 4;
  std::deque<std::deque<TStretch>> previousDelivered_;
  // The payloads of the delivered device ms in device ms order (as many as
  // stretches are kept, the oldest dropped), of the present clock and of
  // those before. Reports come rising: a late one is the rare insert.
  class TDigests {
   public:
    void Put(int64_t ms, uint64_t digest);
    uint64_t Find(int64_t ms) const;  // 0: none kept
    void Clear() { entries_.clear(); }

   private:
    std::deque<std::pair<int64_t, uint64_t>> entries_;
  };
  TDigests digests_;
  std::deque<TDigests> previousDigests_;
  // Reports held and then dropped as repeats although their payload was
  // another than the one delivered (a clock of one report that was none):
  // a copy of one sent later is that report again.
  static constexpr std::size_t kMaxDroppedOwn = 16;
  std::deque<std::pair<int64_t, uint64_t>> droppedOwn_;
  double newestArrivalMs_ = std::numeric_limits<double>::quiet_NaN();
  std::set<int64_t> lateSeen_;
  std::vector<TReport> held_;
  // The newest read in which a report was found sent again (NaN none).
  double repeatReadArrivalMs_ = std::numeric_limits<double>::quiet_NaN();
  uint64_t repeatRead_ = 0;
  // The held run lies above the newest, read so late that the device may
  // have restarted after the newest was measured (its fall hidden by lost
  // reports or a silence): a run at the pace of time on its own start makes
  // it a new clock; a report that fits the old clock makes them its own.
  bool heldBehindGap_ = false;
  // The present clock began behind reports the session told lost, at this
  // device ms (-1: not so).
  int64_t begunBehindLossMs_ = -1;
  bool expectNewClock_ = false;
  bool reportsLost_ = false;  // since the newest report (ReportsLost)
  // See EndOfRead. pendingStarts_: the new clock is still to begin
  // (expected), else it began without a report.
  std::vector<TReport> pendingRead_;
  bool pendingStarts_ = false;
  bool noPending_ = false;  // the rest of an ended read, noted as it came
  // What began the pending read: a new clock's first report (see EndOfRead);
  // a fall to the held run's last device ms read later (another restart, or
  // a block sent again with the held run's report in it: a device ms twice
  // in that read); a report above the newest that the clock before
  // delivered (a block sent again whose first report fits the present
  // clock: a later one of the read that the clock before delivered, stamped
  // before the present clock measured it).
  // Candidate: a read that may have been sent again while a candidate waits
  // (it stands if so).
  enum class TPending : uint8_t { NewClock, Fall, Above, Candidate };
  TPending pendingKind_ = TPending::NewClock;
  // r begins a read of that kind, held until the read tells.
  void WaitForRead(TPending kind, const TReport& r, TDecision& decision);
  // The stamp of the read found sent again (NaN none): the rest of it that
  // a clock delivered or holds is repeats too.
  double resentReadMs_ = std::numeric_limits<double>::quiet_NaN();
  // A report below a single held one, read no earlier than the held one's
  // clock would read it: a late report of the clock the held one began, or
  // another fall; the next report tells (it goes on with the held run, or
  // not). Told late, it waits for the run's decision.
  std::optional<TReport> candidate_;
  std::vector<TReport> lateOfRun_;
  bool noCandidate_ = false;  // a candidate noted again, as a plain fall
  // Where no next report comes to tell: the candidate goes with the held
  // fall (below a report held behind a gap, it is a fall of its own).
  void FoldCandidate(TDecision& decision, int64_t intervalMs);
  // second's decisions after first's.
  static void Append(TDecision& first, const TDecision& second);
  // Its fate once the held run was decided.
  void ResolveLateOfRun(TDecision& decision);
  // The least and the greatest device ms of each read of the held run (of
  // those the present clock delivered only), by stamp and read.
  using THeldReads = std::map<std::pair<double, uint64_t>, std::pair<int64_t, int64_t>>;
  THeldReads HeldReads(bool deliveredOnly) const;
  // What a held report below the newest is when the clock goes on (fall:
  // the report below that resolves it; deliveredInRead: HeldReads(true));
  // copy: it is a clock before's report sent again.
  TFate HeldBelowFate(const TReport& h, const TReport* fall, const THeldReads& deliveredInRead,
                      bool& copy) const;
};

}  // namespace zrv
