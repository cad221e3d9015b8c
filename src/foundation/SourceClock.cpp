#include "foundation/SourceClock.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace zrv {

double TSourceClock::Own(const TReport& r) {
  return r.ArrivalMs - static_cast<double>(r.Ms);
}

double TSourceClock::Tolerance(int64_t intervalMs) {
  return std::max(static_cast<double>(std::max<int64_t>(intervalMs, 0)) / 2.0, 50.0);
}

bool TSourceClock::Fits(const TReport& r, double anchor, double tol) {
  const double own = Own(r);
  // (Half an interval off fits neither anchor.)
  return std::isfinite(own) && std::isfinite(anchor) && ClearlyBefore(std::fabs(own - anchor), tol);
}

bool TSourceClock::InStretches(const std::deque<TStretch>& stretches, int64_t ms) {
  // The last stretch that starts at or below ms.
  auto it = std::upper_bound(stretches.begin(), stretches.end(), ms,
                             [](int64_t v, const TStretch& s) { return v < s.First; });
  if (it == stretches.begin()) {
    // Older than every stretch kept: when some were let go, not known.
    return false;
  }
  --it;
  if (ms > it->Last) return false;
  return it->Step == 0 ? ms == it->First : (ms - it->First) % it->Step == 0;
}

bool TSourceClock::DeliveredBefore(int64_t ms) const {
  return std::any_of(previousDelivered_.begin(), previousDelivered_.end(),
                     [ms](const std::deque<TStretch>& clock) { return InStretches(clock, ms); });
}

bool TSourceClock::Delivered(int64_t ms) const {
  return lateSeen_.count(ms) > 0 || InStretches(delivered_, ms);
}

void TSourceClock::TDigests::Put(int64_t ms, uint64_t digest) {
  if (entries_.empty() || ms > entries_.back().first) {
    entries_.emplace_back(ms, digest);
  } else {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), ms,
                                     [](const auto& e, int64_t v) { return e.first < v; });
    if (it != entries_.end() && it->first == ms)
      it->second = digest;
    else
      entries_.emplace(it, ms, digest);
  }
  if (entries_.size() > kMaxStretches) entries_.pop_front();
}

uint64_t TSourceClock::TDigests::Find(int64_t ms) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), ms,
                                   [](const auto& e, int64_t v) { return e.first < v; });
  return it != entries_.end() && it->first == ms ? it->second : 0;
}

bool TSourceClock::DeliveredBeforeAsIs(const TReport& r) const {
  return r.Digest != 0 && std::any_of(previousDigests_.begin(), previousDigests_.end(),
                                      [&](const TDigests& d) { return d.Find(r.Ms) == r.Digest; });
}

bool TSourceClock::DeliveredAsIs(const TReport& r) const {
  return r.Digest != 0 && digests_.Find(r.Ms) == r.Digest;
}

bool TSourceClock::NoClockBeforeDelivered(const TReport& r) const {
  if (r.Digest == 0 || DeliveredBeforeAsIs(r)) return false;
  return std::any_of(previousDigests_.begin(), previousDigests_.end(),
                     [&](const TDigests& d) { return d.Find(r.Ms) != 0; });
}

bool TSourceClock::DroppedAsRepeat(const TReport& r) const {
  return r.Digest != 0 && std::find(droppedOwn_.begin(), droppedOwn_.end(), std::make_pair(r.Ms, r.Digest)) !=
                              droppedOwn_.end();
}

bool TSourceClock::OnlyReportIsCopy() const {
  if ((clockNumber_ == 0 && previousDelivered_.empty()) || !OnlyOneReport()) return false;
  const TReport only = NewestReport();
  return DeliveredBeforeAsIs(only) || DroppedAsRepeat(only);
}

bool TSourceClock::OnlyOneReport() const {
  return delivered_.size() == 1 && delivered_.front().Step == 0;
}

bool TSourceClock::OnlyReportAsBefore() const {
  return !laterRead_ && OnlyReportIsCopy();
}

bool TSourceClock::OnlyReportMayBeCopy() const {
  return held_.empty() && pendingRead_.empty() && !candidate_ && lateSeen_.empty() && OnlyReportIsCopy();
}

bool TSourceClock::SentAgainAsClockBegan(const TReport& r) const {
  // (Read no earlier than that report: a transport sends in the order it read.)
  return r.Ms == newestMs_ && OnlyReportMayBeCopy() && TwoMeasurements(NewestReport(), r) &&
         !DeliveredBeforeAsIs(r) && !ClearlyBefore(r.ArrivalMs, newestArrivalMs_);
}

bool TSourceClock::ReadBeforeItsClockMeasured(const TReport& r) const {
  if (laterRead_ || r.Ms <= newestMs_ || r.ArrivalMs == newestArrivalMs_ || !OnlyReportMayBeCopy() ||
      DeliveredBeforeAsIs(r))
    return false;
  const double own = Own(r);
  return std::isfinite(own) && ClearlyBefore(Own(NewestReport()) + Jitter(tolerance_), own);
}

bool TSourceClock::StampedBeforeMeasured(const TReport& r, double margin) const {
  // Both by its anchor and by the time that passed since its newest report
  // was read (a drifting clock or a late anchor moves only the first).
  const double own = Own(r);
  return AnchorKnown() && std::isfinite(own) && std::isfinite(newestArrivalMs_) && own < anchorMs_ - margin &&
         own < newestArrivalMs_ - static_cast<double>(newestMs_) - margin;
}

bool TSourceClock::ResentOfClockBefore(const TReport& r) const {
  // A device ms a clock before delivered, read before the present clock
  // measured it by more than the tolerance.
  // (Every report above the newest asks: the stamps first, the search last.)
  return StampedBeforeMeasured(r, tolerance_) && DeliveredBefore(r.Ms);
}

bool TSourceClock::StartsBefore(const TReport& r, double endMs) const {
  const double own = Own(r);
  return std::isfinite(own) && std::isfinite(endMs) && own + tolerance_ < endMs;
}

bool TSourceClock::SentAgainBeforeNewClock(const TReport& r) const {
  // The session told a new clock that has no report yet (expected, or
  // begun empty): a device restarts after its last measurement, so a report
  // whose stamp puts its device ms 0 before then is the old clock's.
  if (expectNewClock_ && newestMs_ >= 0)
    return r.Ms <= newestMs_ && AnchorKnown() &&
           StartsBefore(r, anchorMs_ + static_cast<double>(newestMs_)) && Delivered(r.Ms);
  return newestMs_ < 0 && held_.empty() && StartsBefore(r, beforeEndedMs_) && DeliveredBefore(r.Ms);
}

bool TSourceClock::TellsNewClock(int64_t deviceMs) const {
  // A pending read counts as taken.
  if (!pendingRead_.empty() && pendingKind_ == TPending::NewClock) return deviceMs < pendingRead_.front().Ms;
  return newestMs_ >= 0 && (deviceMs < newestMs_ || (expectNewClock_ && deviceMs == newestMs_));
}

bool TSourceClock::MayBeSentAgainAsNewClockBegins(const TReport& r) const {
  if (noPending_ || !held_.empty() || candidate_ || !std::isfinite(r.ArrivalMs)) return false;
  if (expectNewClock_ && newestMs_ >= 0) return r.Ms <= newestMs_ && Delivered(r.Ms);
  return newestMs_ < 0 && !previousDelivered_.empty() && DeliveredBefore(r.Ms);
}

bool TSourceClock::SentAgainWithPending(const TReport& r) const {
  if (pendingStarts_) {
    return AnchorKnown() && Own(r) <= anchorMs_ + static_cast<double>(newestMs_) + kStampSlackMs &&
           Delivered(r.Ms);
  }
  return std::isfinite(beforeEndedMs_) && Own(r) <= beforeEndedMs_ + kStampSlackMs && DeliveredBefore(r.Ms);
}

bool TSourceClock::CandidateCopyInReadOf(const TReport& r) const {
  return pendingKind_ == TPending::Candidate && candidate_ && SameRead(*candidate_, r) && AsSeen(*candidate_);
}

void TSourceClock::PendingReadSentAgain(const TReport& report, TDecision& decision) {
  // (A copy that the read began with below a held report was sent again too.)
  if (CandidateCopyInReadOf(report)) {
    decision.Resolved.push_back({*candidate_, TFate::Repeat, newestMs_});
    candidate_.reset();
  }
  for (const TReport& p : pendingRead_) decision.Resolved.push_back({p, TFate::Repeat, newestMs_});
  decision.Resolved.push_back({report, TFate::Repeat, newestMs_});
  pendingRead_.clear();
  // (The rest of the read is sent again too.)
  resentReadMs_ = report.ArrivalMs;
}

TSourceClock::TDecision TSourceClock::EndOfRead(int64_t intervalMs) {
  TDecision decision;
  resentReadMs_ = std::numeric_limits<double>::quiet_NaN();
  if (pendingRead_.empty()) return decision;
  const std::vector<TReport> read = std::exchange(pendingRead_, {});
  if (CandidateCopyInReadOf(read.front()) &&
      std::all_of(read.begin(), read.end(), [&](const TReport& r) { return AsSeen(r); })) {
    // The candidate and the rest of its read: device ms and payloads the
    // clock delivered, holds or dropped, in the order of measurement: a
    // block sent again, no fall; the held run stands.
    decision.Resolved.push_back({*candidate_, TFate::Repeat, newestMs_});
    candidate_.reset();
    for (const TReport& r : read) decision.Resolved.push_back({r, TFate::Repeat, newestMs_});
    pendingKind_ = TPending::NewClock;
    return decision;
  }
  std::size_t from = 0;
  if (pendingKind_ == TPending::NewClock && SentAgainAsOneRead(read, intervalMs)) {
    // Device ms a clock before delivered, in one read that fits no one
    // anchor (arrival minus device ms falls from one to the next): a block
    // sent again; the new clock is still to come.
    for (const TReport& r : read) decision.Resolved.push_back({r, TFate::Repeat, newestMs_});
    expectNewClock_ = std::exchange(pendingStarts_, false);
    return decision;
  }
  if (std::exchange(pendingKind_, TPending::NewClock) == TPending::NewClock) {
    if (std::exchange(pendingStarts_, false)) decision = StartNewClock(read.front().Ms, intervalMs);
    tolerance_ = Tolerance(intervalMs);
    Take(read.front(), decision);
    from = 1;
  }
  // The rest of the read as it came.
  noPending_ = true;
  for (std::size_t k = from; k < read.size(); ++k) Append(decision, Note(read[k], intervalMs));
  noPending_ = false;
  return decision;
}

bool TSourceClock::SentAgainAsOneRead(const std::vector<TReport>& read, int64_t intervalMs) const {
  if (read.size() < 2) return false;
  const bool allBefore = std::all_of(read.begin(), read.end(), [&](const TReport& r) {
    return r.ArrivalMs == read.front().ArrivalMs &&
           (pendingStarts_ ? Delivered(r.Ms) : DeliveredBefore(r.Ms));
  });
  if (!allBefore) return false;
  double anchor = std::numeric_limits<double>::infinity();
  for (const TReport& r : read) anchor = std::min(anchor, Own(r));
  const double tol = Tolerance(intervalMs);
  return std::any_of(read.begin(), read.end(), [&](const TReport& r) { return !Fits(r, anchor, tol); });
}

bool TSourceClock::ReadBeforeMeasured(const TReport& r) const {
  // By more than the stamps' jitter.
  return StampedBeforeMeasured(r, Jitter(tolerance_)) && DeliveredBefore(r.Ms);
}

bool TSourceClock::ContinuesResentRead(const TReport& r) const {
  if (held_.empty() || !AnchorKnown() || !std::isfinite(r.ArrivalMs)) return false;
  const TReport& last = held_.back();
  const double lastOwn = Own(last);
  return SameRead(last, r) && lastOwn > anchorMs_ + tolerance_ && DeliveredBefore(last.Ms) &&
         DeliveredBefore(r.Ms);
}

bool TSourceClock::InResentRead(const TReport& r) const {
  if (!std::isfinite(r.ArrivalMs) || !DeliveredBefore(r.Ms)) return false;
  return std::any_of(held_.begin(), held_.end(), [&](const TReport& h) {
    return SameRead(h, r) && h.Ms > newestMs_ && ResentOfClockBefore(h);
  });
}

void TSourceClock::MarkDelivered(const TReport& r) {
  const int64_t ms = r.Ms;
  if (r.Digest != 0) digests_.Put(ms, r.Digest);
  if (!delivered_.empty() && ms <= delivered_.back().Last) {
    // Only a late report comes below the newest.
    lateSeen_.insert(ms);
    if (lateSeen_.size() > kMaxStretches) lateSeen_.erase(lateSeen_.begin());
    return;
  }
  if (!delivered_.empty()) {
    TStretch& s = delivered_.back();
    if (s.Step == 0) {
      s.Step = ms - s.Last;
      s.Last = ms;
      return;
    }
    if (ms - s.Last == s.Step) {
      s.Last = ms;
      return;
    }
  }
  delivered_.push_back({ms, ms, 0});
  if (delivered_.size() > kMaxStretches) delivered_.pop_front();
}

bool TSourceClock::HandOverStart(double anchorMs) {
  if (newestMs_ >= 0 || !pendingRead_.empty() || !held_.empty() || !std::isfinite(anchorMs)) return false;
  anchorMs_ = anchorMs;
  anchorReports_ = 0;
  startHandedOver_ = true;
  handedStartMs_ = anchorMs;
  return true;
}

void TSourceClock::KeepPastAnchor(double anchorMs) {
  if (!std::isfinite(anchorMs)) return;
  pastAnchors_.push_back(anchorMs);
  if (pastAnchors_.size() > kPastAnchors) pastAnchors_.pop_front();
}

bool TSourceClock::WasAnchor(double anchorMs, double tol) const {
  return std::any_of(pastAnchors_.begin(), pastAnchors_.end(),
                     [&](double a) { return !ClearlyBefore(tol, std::fabs(a - anchorMs)); });
}

double TSourceClock::FirstHeldArrivalMs() const {
  double first = 0;
  double latest = 0;
  HeldArrivals(first, latest);
  return first;
}

TSourceClock TSourceClock::Successor() const {
  TSourceClock next;
  next.previousDelivered_ = previousDelivered_;
  next.previousDelivered_.push_front(delivered_);
  if (next.previousDelivered_.size() > kPastClocks) next.previousDelivered_.pop_back();
  next.previousDigests_ = previousDigests_;
  next.previousDigests_.push_front(digests_);
  if (next.previousDigests_.size() > kPastClocks) next.previousDigests_.pop_back();
  next.readNumber_ = readNumber_;
  // (A held report dropped as the clock ended, another measurement: a copy
  // of it read later is that report again, also for the clock told next.)
  next.droppedOwn_ = droppedOwn_;
  // A report whose stamp puts its device ms 0 before this clock measured its
  // newest was sent again: no first report of the successor.
  next.beforeEndedMs_ = NewestMeasuredMs();
  return next;
}

double TSourceClock::NewestMeasuredMs() const {
  return AnchorKnown() && newestMs_ >= 0 ? anchorMs_ + static_cast<double>(newestMs_)
                                         : std::numeric_limits<double>::quiet_NaN();
}

void TSourceClock::WaitForRead(TPending kind, const TReport& r, TDecision& decision) {
  pendingKind_ = kind;
  pendingRead_.push_back(r);
  decision.Held = true;
}

void TSourceClock::BeginClock() {
  beforeEndedMs_ = NewestMeasuredMs();
  KeepPastAnchor(anchorMs_);
  KeepPastAnchor(rejectedStartMs_);
  ++clockNumber_;
  rejectedStartMs_ = std::exchange(untakenStartMs_, std::numeric_limits<double>::quiet_NaN());
  previousDelivered_.push_front(std::move(delivered_));
  if (previousDelivered_.size() > kPastClocks) previousDelivered_.pop_back();
  previousDigests_.push_front(std::move(digests_));
  if (previousDigests_.size() > kPastClocks) previousDigests_.pop_back();
  ForgetPresentReports();
}

void TSourceClock::ForgetPresentReports() {
  startHandedOver_ = false;
  handedStartMs_ = std::numeric_limits<double>::quiet_NaN();
  anchorMs_ = std::numeric_limits<double>::quiet_NaN();
  anchorReports_ = 0;
  firstArrivalMs_ = std::numeric_limits<double>::quiet_NaN();
  laterRead_ = false;
  newestMs_ = -1;
  newestArrivalMs_ = std::numeric_limits<double>::quiet_NaN();
  delivered_.clear();
  digests_.Clear();
  lateSeen_.clear();
  begunBehindLossMs_ = -1;
}

void TSourceClock::Take(const TReport& r, TDecision& decision) {
  // A clock whose first reports were lost (the session counted them): a
  // report below its first one is no late report of it.
  if (newestMs_ < 0 && reportsLost_ && begunBehindLossMs_ < 0) begunBehindLossMs_ = r.Ms;
  reportsLost_ = false;
  newestMs_ = r.Ms;
  newestArrivalMs_ = r.ArrivalMs;
  MarkDelivered(r);
  const double own = Own(r);
  if (startHandedOver_ && anchorReports_ == 0 && std::isfinite(own)) {
    startHandedOver_ = false;
    // The session's start stands when the first report agrees with it;
    // one after that report's arrival was derived late (no report is read
    // before it is measured), and the arrival tells better.
    // (Within the stamps' rounding: UTC ms held as doubles.)
    if (!ClearlyBefore(tolerance_, std::fabs(own - anchorMs_))) {
      anchorMs_ = std::min(anchorMs_, own);
      anchorReports_ = kAnchorReports;
    } else {
      rejectedStartMs_ = anchorMs_;
      anchorMs_ = std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (std::isfinite(r.ArrivalMs)) {
    if (!std::isfinite(firstArrivalMs_))
      firstArrivalMs_ = r.ArrivalMs;
    else if (r.ArrivalMs != firstArrivalMs_)
      laterRead_ = true;
  }
  if (anchorReports_ < kAnchorReports && std::isfinite(own)) {
    // The report read with the least delay tells the clock best.
    anchorMs_ = AnchorKnown() ? std::min(anchorMs_, own) : own;
    ++anchorReports_;
  }
  decision.Resolved.push_back({r, TFate::Present, newestMs_});
}

TSourceClock::THeldReads TSourceClock::HeldReads(bool deliveredOnly) const {
  THeldReads reads;
  for (const TReport& h : held_) {
    if (deliveredOnly && !Delivered(h.Ms)) continue;
    const auto [it, added] = reads.try_emplace({h.ArrivalMs, h.Read}, h.Ms, h.Ms);
    if (added) continue;
    it->second.first = std::min(it->second.first, h.Ms);
    it->second.second = std::max(it->second.second, h.Ms);
  }
  return reads;
}

void TSourceClock::ResolveHeld(TDecision& decision, const TReport* fall, TClockEnd end) {
  // One report held behind a gap, read too late for the old clock, then a
  // fall, new settings or a close: a clock of one report (the device
  // restarted behind the gap, and that clock ended at once), no report of
  // the old clock; its instant is none.
  const bool oneReportClock = (fall || end != TClockEnd::None) && heldBehindGap_ && held_.size() == 1 &&
                              held_.front().Ms > newestMs_ && AnchorKnown() &&
                              std::isfinite(held_.front().ArrivalMs) &&
                              !Fits(held_.front(), anchorMs_, tolerance_);
  // The device ms the present clock delivered, per read of the held run.
  const auto deliveredInRead = HeldReads(true);
  for (const TReport& h : held_) {
    if (oneReportClock && !ResentOfClockBefore(h)) {
      MarkDelivered(h);
      // At a close its instant is among those the close counts as never
      // read; after lost reports the session counted the instants up to it
      // lost already, and the close counts those after it.
      decision.Resolved.push_back({h, end == TClockEnd::Close ? TFate::Repeat : TFate::Late, newestMs_});
      if (end == TClockEnd::Close && reportsLost_) newestMs_ = h.Ms;
      continue;
    }
    if (h.Ms > newestMs_) {
      // Held beyond the newest, and the old clock went on after all; one the
      // clock before delivered, read before this one measured it, was sent
      // again. So was one whose read went on below the newest: a transport
      // sends in the order of measurement.
      if (ResentOfClockBefore(h) || InResentRead(h) || (fall && SameRead(h, *fall) && DeliveredBefore(h.Ms)))
        decision.Resolved.push_back({h, TFate::Repeat, newestMs_});
      else
        Take(h, decision);
      continue;
    }
    bool copy = false;
    const TFate fate = HeldBelowFate(h, fall, deliveredInRead, copy);
    if (fate == TFate::Late) MarkDelivered(h);
    if (fate == TFate::Repeat && !copy && MeasuredAnew(h)) {
      droppedOwn_.emplace_back(h.Ms, h.Digest);
      if (droppedOwn_.size() > kMaxDroppedOwn) droppedOwn_.pop_front();
    }
    decision.Resolved.push_back({h, fate, newestMs_});
  }
  held_.clear();
  heldBehindGap_ = false;
  ResolveLateOfRun(decision);
}

TSourceClock::TFate TSourceClock::HeldBelowFate(const TReport& h, const TReport* fall,
                                                const THeldReads& deliveredInRead, bool& copy) const {
  // (Below the newest, a device ms and payload a clock before delivered,
  // in a read that fell after it, held a report sent again, or went on to
  // one the present clock delivered: a block sent again, not a late report.
  // A transport sends in the order of measurement.)
  const auto read = deliveredInRead.find({h.ArrivalMs, h.Read});
  const bool resentRead = (fall && SameRead(h, *fall)) ||
                          (h.ArrivalMs == repeatReadArrivalMs_ && h.Read == repeatRead_) ||
                          (read != deliveredInRead.end() && read->second.second > h.Ms);
  copy = resentRead && DeliveredBeforeAsIs(h);
  // Below where a clock begun behind lost reports began: the session
  // counted those instants lost (a report of them came no later than the
  // loss), so this is another clock's measurement, no late one of it.
  const bool countedLost = begunBehindLossMs_ >= 0 && h.Ms < begunBehindLossMs_;
  return Delivered(h.Ms) || copy || countedLost ? TFate::Repeat : TFate::Late;
}

std::vector<int64_t> TSourceClock::HeldLateMs() const {
  std::vector<int64_t> late;
  const auto deliveredInRead = HeldReads(true);
  for (const TReport& h : held_) {
    bool copy = false;
    if (h.Ms < newestMs_ && HeldBelowFate(h, nullptr, deliveredInRead, copy) == TFate::Late)
      late.push_back(h.Ms);
  }
  return late;
}

void TSourceClock::Append(TDecision& first, const TDecision& second) {
  if (second.NewClock && !first.NewClock) {
    first.NewClock = true;
    first.OldNewestMs = second.OldNewestMs;
    first.OldClock = second.OldClock;
    first.FirstOfNewClock = first.Resolved.size() + second.FirstOfNewClock;
  }
  first.Resolved.insert(first.Resolved.end(), second.Resolved.begin(), second.Resolved.end());
  first.Held = second.Held;
}

void TSourceClock::FoldCandidate(TDecision& decision, int64_t intervalMs) {
  if (!candidate_) return;
  const TReport c = *std::exchange(candidate_, std::nullopt);
  // No next report tells: a candidate goes with the held fall; below a
  // report held behind a gap it is the fall it looked like (one report
  // makes no clock).
  if (HeldAboveNewest()) {
    noCandidate_ = true;
    Append(decision, Note(c, intervalMs));
    noCandidate_ = false;
    return;
  }
  lateOfRun_.push_back(c);
}

void TSourceClock::ResolveLateOfRun(TDecision& decision) {
  // Below the newest of the clock the run was decided on: late there, or a
  // repeat where that clock delivered its device ms.
  for (const TReport& c : lateOfRun_) {
    const TFate fate = c.Ms < newestMs_ && !Delivered(c.Ms) ? TFate::Late : TFate::Repeat;
    if (fate == TFate::Late) MarkDelivered(c);
    decision.Resolved.push_back({c, fate, newestMs_});
  }
  lateOfRun_.clear();
}

void TSourceClock::ConfirmHeld(TDecision& decision) {
  decision.NewClock = true;
  decision.OldNewestMs = newestMs_;
  decision.OldClock = clockNumber_;
  const double anchor = HeldAnchor();
  const auto reads = HeldReads(false);
  const int64_t behindLossFromMs = heldBehindGap_ && reportsLost_ && !held_.empty() ? held_.front().Ms : -1;
  BeginClock();
  begunBehindLossMs_ = behindLossFromMs;
  // A report of the run off the run's anchor, of a device ms and payload
  // the old clock delivered, in a read that spans more device time than a
  // device read in blocks delivers at once, is a copy of the old clock's
  // sent again as the new clock began: a repeat of the old clock, not the
  // new clock's value.
  const auto copy = [&](const TReport& h) {
    if (!std::isfinite(anchor) || Fits(h, anchor, tolerance_) || !DeliveredBeforeAsIs(h)) return false;
    const auto& [lowest, highest] = reads.at({h.ArrivalMs, h.Read});
    return ClearlyBefore(kBlockReadMs, static_cast<double>(highest - lowest));
  };
  std::vector<TReport> run;
  for (const TReport& h : held_) {
    if (copy(h))
      decision.Resolved.push_back({h, TFate::Repeat, decision.OldNewestMs});
    else
      run.push_back(h);
  }
  held_ = std::move(run);
  decision.FirstOfNewClock = decision.Resolved.size();
  TakeHeldRun(decision);
}

void TSourceClock::TakeHeldRun(TDecision& decision) {
  // A late report of the run came after its first report: decided there,
  // on what the clock had then.
  for (std::size_t k = 0; k < held_.size(); ++k) {
    Take(held_[k], decision);
    if (k == 0) ResolveLateOfRun(decision);
  }
  held_.clear();
  heldBehindGap_ = false;
  ResolveLateOfRun(decision);
}

bool TSourceClock::HeldShowsOnlyReportSentAgain() const {
  if (!OnlyReportAsBefore()) return false;
  const TReport only = NewestReport();
  if (std::any_of(held_.begin(), held_.end(), [&](const TReport& h) {
        return h.Ms == newestMs_ && TwoMeasurements(only, h) && !DeliveredBeforeAsIs(h);
      }))
    return true;
  // Or a run of payloads no clock delivered that began below it and went
  // past it (the clock's own measurement of its device ms read late).
  return !held_.empty() && held_.front().Ms < newestMs_ &&
         std::any_of(held_.begin(), held_.end(), [&](const TReport& h) { return h.Ms > newestMs_; }) &&
         std::all_of(held_.begin(), held_.end(), [&](const TReport& h) {
           return h.Digest != 0 && !DeliveredBeforeAsIs(h) && !DeliveredAsIs(h);
         });
}

double TSourceClock::HeldClockStartMs() const {
  const double start = HeldAnchor();
  if (!std::isfinite(start) || !AnchorKnown() || newestMs_ < 0 ||
      !ClearlyBefore(anchorMs_ + static_cast<double>(newestMs_), start))
    return std::numeric_limits<double>::quiet_NaN();
  return start;
}

template <typename TCopy>
void TSourceClock::ResolveHeldCopies(TDecision& decision, TCopy copy) {
  const auto copies =
      std::stable_partition(held_.begin(), held_.end(), [&](const TReport& h) { return !copy(h); });
  for (auto it = copies; it != held_.end(); ++it)
    decision.Resolved.push_back({*it, TFate::Repeat, newestMs_});
  held_.erase(copies, held_.end());
  if (held_.empty()) heldBehindGap_ = false;
}

bool TSourceClock::RunOfOtherMeasurements(int64_t intervalMs) const {
  return held_.size() >= 2 && HeldFitting(Tolerance(intervalMs)) == static_cast<int32_t>(held_.size()) &&
         HeldMeasuredAnew();
}

bool TSourceClock::HeldAsIs(const TReport& r) const {
  return r.Digest != 0 && std::any_of(held_.begin(), held_.end(),
                                      [&](const TReport& h) { return h.Ms == r.Ms && h.Digest == r.Digest; });
}

bool TSourceClock::AsSeen(const TReport& r) const {
  return DeliveredAsIs(r) || DroppedAsRepeat(r) || HeldAsIs(r);
}

bool TSourceClock::MeasuredAnew(const TReport& r) const {
  const uint64_t delivered = digests_.Find(r.Ms);
  return r.Digest != 0 && delivered != 0 && delivered != r.Digest;
}

bool TSourceClock::HeldMeasuredAnew() const {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const TReport& h) { return MeasuredAnew(h) && !DeliveredBeforeAsIs(h); });
}

void TSourceClock::TakeHeldAsPresentClocksOwn(TDecision& decision) {
  decision.Replaced = true;
  ForgetPresentReports();
  TakeHeldRun(decision);
}

double TSourceClock::HeldAnchor(double readBeforeMs) const {
  double anchor = std::numeric_limits<double>::quiet_NaN();
  for (const TReport& h : held_) {
    if (!ClearlyBefore(h.ArrivalMs, readBeforeMs)) continue;
    const double own = Own(h);
    if (std::isfinite(own)) anchor = std::isfinite(anchor) ? std::min(anchor, own) : own;
  }
  return anchor;
}

bool TSourceClock::ResentAfterHeldRun(const TReport& r, double tol) const {
  // The run as read before r's read: r's stamp puts it before that run's
  // clock could have measured it.
  const double own = Own(r);
  const double anchor = HeldAnchor(r.ArrivalMs);
  return std::isfinite(own) && std::isfinite(anchor) && ClearlyBefore(own, anchor - tol);
}

int32_t TSourceClock::HeldFitting(double tol) const {
  const double anchor = HeldAnchor();
  return static_cast<int32_t>(
      std::count_if(held_.begin(), held_.end(), [&](const TReport& h) { return Fits(h, anchor, tol); }));
}

std::size_t TSourceClock::HeldArrivals(double& first, double& latest) const {
  first = std::numeric_limits<double>::infinity();
  latest = -std::numeric_limits<double>::infinity();
  std::size_t stamped = 0;
  for (const TReport& h : held_) {
    if (!std::isfinite(h.ArrivalMs)) continue;
    first = std::min(first, h.ArrivalMs);
    latest = std::max(latest, h.ArrivalMs);
    ++stamped;
  }
  return stamped;
}

bool TSourceClock::OldClockOverdue(double latest, int64_t intervalMs) const {
  const auto interval = static_cast<double>(std::max<int64_t>(intervalMs, 0));
  // From the moment its next report could no longer fit the anchor (Fits
  // takes less than the tolerance).
  return !ClearlyBefore(latest,
                        anchorMs_ + static_cast<double>(newestMs_) + interval + Tolerance(intervalMs));
}

bool TSourceClock::MayBeRestartBehindGap(const TReport& r, int64_t intervalMs) const {
  // After a gap in the device ms (reports lost, or none measured), read
  // later than the clock reads it by more than the tolerance, and so late
  // that its clock may have begun after the newest was measured: a device
  // that restarted while its reports were lost or it was silent. (Late
  // reads of a clock that ran longer never get here.)
  // Without a gap, the next device ms read that late, and later than a
  // device read in blocks stamps its block (after a clock's only report
  // any later than the tolerance: the next reports tell a block read late,
  // back on that report's anchor, from a device that restarted again, its
  // new clock's first report lost or read late): a device silent since it
  // restarted, unless it came in the newest's read (a backlog) or a clock
  // before delivered it (a block sent again, which its read tells; not with
  // another value: that is a measurement of its own).
  // (A clock of one report has its anchor from that report alone: a report
  // later on it than the stamps scatter may be the first the device sent
  // after it restarted again, its first reports lost; the next tells.)
  const double tol = OnlyOneReport() ? Jitter(tolerance_) : tolerance_;
  if (intervalMs <= 0 || newestMs_ < 0 || r.Ms <= newestMs_ ||
      !MayHaveBegunAfter(r, anchorMs_, newestMs_, tol))
    return false;
  return r.Ms > newestMs_ + intervalMs || reportsLost_ ||
         ((OnlyOneReport() || !ClearlyBefore(Own(r), anchorMs_ + std::max(tolerance_, kBlockReadMs))) &&
          r.ArrivalMs != newestArrivalMs_ && (!DeliveredBefore(r.Ms) || NoClockBeforeDelivered(r)));
}

bool TSourceClock::MayHaveBegunAfter(const TReport& r, double anchorMs, int64_t lastMs, double tol) const {
  const double own = Own(r);
  // (Half an interval late fits the anchor no more: it may have begun after.)
  return std::isfinite(own) && std::isfinite(anchorMs) && anchorMs < own && !Fits(r, anchorMs, tol) &&
         !ClearlyBefore(own, anchorMs + static_cast<double>(lastMs) - tolerance_);
}

TSourceClock::TFirstHeld TSourceClock::FirstHeldAlone() const {
  // A fall whose first report alone lies earlier on the stamps than every
  // report held after it by more than the stamps scatter.
  if (held_.size() < 2 || HeldAboveNewest() || heldBehindGap_ || !lateOfRun_.empty()) return TFirstHeld::No;
  const TReport& front = held_.front();
  const double jitter = Jitter(tolerance_);
  const double frontOwn = Own(front);
  if (!std::isfinite(frontOwn)) return TFirstHeld::No;
  double least = std::numeric_limits<double>::infinity();
  double most = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 1; k < held_.size(); ++k) {
    const double own = Own(held_[k]);
    if (held_[k].Ms <= front.Ms || !std::isfinite(own) || !ClearlyBefore(frontOwn + jitter, own))
      return TFirstHeld::No;
    least = std::min(least, own);
    most = std::max(most, own);
  }
  // One report after it: read late on its clock, or measured by the next
  // one; the report after tells. More, on one anchor of their own: the
  // latter (else reports read late).
  if (held_.size() == 2) return TFirstHeld::Undecided;
  return ClearlyBefore(most - least, jitter) ? TFirstHeld::Alone : TFirstHeld::No;
}

bool TSourceClock::HeldOneReport() const {
  return std::all_of(held_.begin(), held_.end(),
                     [this](const TReport& h) { return h.Ms == held_.front().Ms; });
}

bool TSourceClock::PacedRun(int64_t intervalMs, double nowMs) const {
  if (held_.size() < 2 || intervalMs <= 0 || (HeldAboveNewest() && !heldBehindGap_)) return false;
  if (HeldFitting(Tolerance(intervalMs)) != static_cast<int32_t>(held_.size())) return false;
  double first = 0;
  double latest = 0;
  if (HeldArrivals(first, latest) != held_.size()) return false;
  // A re-sent block comes at once; a clock's reports one interval apart.
  if (ClearlyBefore(latest - first,
                    static_cast<double>(held_.size() - 1) * static_cast<double>(intervalMs) / 2))
    return false;
  // Reports come in the order they were read: nothing of the old clock
  // came up to the fall's read either.
  if (std::isfinite(nowMs)) latest = std::max(latest, nowMs);
  return !AnchorKnown() || OldClockOverdue(latest, intervalMs);
}

bool TSourceClock::Confirmed(int64_t intervalMs) const {
  if (held_.size() > kMaxHeld) return true;
  const double tol = Tolerance(intervalMs);
  // Reports above the newest are no fall: a new clock only where its start
  // lies behind a gap (after the old clock's newest was measured), its
  // reports came at the pace of time on that start, and the old clock's
  // next report is overdue.
  if (HeldAboveNewest())
    return heldBehindGap_ && PacedRun(intervalMs, std::numeric_limits<double>::quiet_NaN());
  // A re-delivered block never fits one anchor: arrival minus device ms
  // falls by an interval from one of its reports to the next.
  if (HeldFitting(tol) < 2) return false;
  double first = 0;
  double latest = 0;
  if (HeldArrivals(first, latest) == 0) return false;
  const auto interval = static_cast<double>(std::max<int64_t>(intervalMs, 0));
  // Device ms all delivered before are a new clock only when they come at
  // the pace of time: a transport that re-sends a block sends it at once
  // (at short intervals the tolerance spans many reports).
  const bool allSeen =
      std::all_of(held_.begin(), held_.end(), [this](const TReport& h) { return Delivered(h.Ms); });
  // (Stamps are UTC ms as doubles: a span of exactly three intervals may
  // come out a hair short.)
  if (allSeen && ClearlyBefore(latest - first, std::max(3 * interval, 2 * tol))) return false;
  // The old clock's next report is overdue.
  if (AnchorKnown()) return OldClockOverdue(latest, intervalMs);
  return !ClearlyBefore(latest - first, 3 * interval);
}

TSourceClock::TDecision TSourceClock::Note(const TReport& noted, int64_t intervalMs) {
  TDecision decision = NoteReport(noted, intervalMs);
  for (const TResolved& r : decision.Resolved) {
    if (r.Fate == TFate::Repeat && std::isfinite(r.Report.ArrivalMs)) {
      repeatReadArrivalMs_ = r.Report.ArrivalMs;
      repeatRead_ = r.Report.Read;
    }
  }
  return decision;
}

TSourceClock::TDecision TSourceClock::NoteReport(const TReport& noted, int64_t intervalMs) {
  TReport report = noted;
  if (report.Read == 0) report.Read = readNumber_;
  TDecision decision;
  tolerance_ = Tolerance(intervalMs);
  if (report.Ms < 0) {
    // No device time: nothing to decide on.
    decision.Resolved.push_back({report, TFate::Present, newestMs_});
    return decision;
  }
  if (SentAgainAsClockBegan(report) || ReadBeforeItsClockMeasured(report)) {
    // Its only report was a clock before's sent again: it begins with this,
    // which weighs the start the session handed over as that copy did.
    const double handed = handedStartMs_;
    ForgetPresentReports();
    if (std::isfinite(handed)) {
      anchorMs_ = handed;
      startHandedOver_ = true;
    }
    decision.Replaced = true;
    Take(report, decision);
    return decision;
  }
  if (report.ArrivalMs == resentReadMs_ &&
      (Delivered(report.Ms) || (DeliveredBefore(report.Ms) && !NoClockBeforeDelivered(report)) ||
       std::any_of(held_.begin(), held_.end(), [&](const TReport& h) { return h.Ms == report.Ms; }))) {
    // The rest of a read sent again: what a clock delivered or holds (a
    // candidate stands).
    decision.Resolved.push_back({report, TFate::Repeat, newestMs_});
    return decision;
  }
  if (candidate_ && pendingRead_.empty()) {
    const TReport c = *candidate_;
    const bool runGoesOn =
        !held_.empty() && report.Ms > held_.back().Ms && Fits(report, HeldAnchor(), tolerance_);
    // (Also the candidate and a device ms of its read not below it, both
    // with a device ms and payload the clock delivered, holds or dropped:
    // copies in the order of measurement, which a block sent again begins
    // with.)
    const bool copiesInRead = SameRead(c, report) && report.Ms >= c.Ms && AsSeen(c) && AsSeen(report);
    if (!runGoesOn && !noPending_ && std::isfinite(report.ArrivalMs) &&
        (!SameRead(c, report) || copiesInRead) &&
        (Delivered(report.Ms) ||
         std::any_of(held_.begin(), held_.end(), [&](const TReport& h) { return h.Ms == report.Ms; }))) {
      // A device ms the clock delivered or holds, in a later read: it may
      // begin a block sent again, which tells nothing of the candidate. The
      // rest of its read tells.
      WaitForRead(TPending::Candidate, report, decision);
      return decision;
    }
    candidate_.reset();
    if (runGoesOn) {
      // The held run goes on: the candidate was late on its clock.
      lateOfRun_.push_back(c);
    } else if ((report.Ms <= c.Ms ||
                (report.Ms > held_.back().Ms &&
                 MayHaveBegunAfter(report, HeldAnchor(), held_.back().Ms, tolerance_))) &&
               !SameRead(c, report) &&
               (held_.front().Ms < newestMs_ || HeldMeasuredAnew() || heldBehindGap_)) {
      // A fall to the candidate's device ms or below, in a later read (or a
      // report so late on the held one's anchor that its clock may have
      // begun after it, the reports between lost): the device started
      // again once more. The held report, a fall itself,
      // began a clock that measured the candidate too (read late behind
      // it): a clock of two reports, then this one's. (The newest's device
      // ms again may be that report sent again: one report makes no clock;
      // not with another payload, a measurement of its own. So does one
      // held behind a gap, read too late for the old clock: its clock began
      // after the old clock's newest.)
      lateOfRun_.push_back(c);
      ConfirmHeld(decision);
      Append(decision, Note(report, intervalMs));
      return decision;
    } else {
      // It was another fall below the held run: decided as one, then this.
      noCandidate_ = true;
      TDecision first = Note(c, intervalMs);
      noCandidate_ = false;
      Append(first, Note(report, intervalMs));
      return first;
    }
  }
  if (!pendingRead_.empty()) {
    const TReport& last = pendingRead_.back();
    const bool sameRead = report.ArrivalMs == last.ArrivalMs;
    // The same device ms again in a read that began with a fall (a device
    // measures none twice in one read), or a report the clock before
    // delivered and sent again, or one the present clock delivered (with
    // its payload, if known: another is a measurement of its own, a
    // restarted device's first read late), in a read that began above the
    // newest: the read was sent again, in the order of measurement. (The
    // newest again with its payload only after copies of reports a clock
    // before delivered, or dropped as repeats: a device may send its newest
    // again after its next report.) A held run stands.
    // (One below a fall may be a late report read with it.)
    const bool resent =
        sameRead && (((pendingKind_ == TPending::Fall || pendingKind_ == TPending::Candidate) &&
                      std::any_of(pendingRead_.begin(), pendingRead_.end(),
                                  [&](const TReport& p) { return p.Ms == report.Ms; })) ||
                     (pendingKind_ == TPending::Above &&
                      ((report.Ms > newestMs_ && ResentOfClockBefore(report)) ||
                       (report.Ms < newestMs_ && Delivered(report.Ms) && !MeasuredAnew(report)) ||
                       (report.Ms == newestMs_ && DeliveredAsIs(report) &&
                        std::all_of(pendingRead_.begin(), pendingRead_.end(), [&](const TReport& p) {
                          return DeliveredBeforeAsIs(p) || DroppedAsRepeat(p);
                        })))));
    if (resent) {
      // (So were the held reports of that read that a clock before
      // delivered as they came: the read's first ones.)
      ResolveHeldCopies(decision,
                        [&](const TReport& h) { return SameRead(h, report) && DeliveredBeforeAsIs(h); });
      PendingReadSentAgain(report, decision);
      pendingKind_ = TPending::NewClock;
      return decision;
    }
    // The told clock's first read was sent again: the new clock is still to
    // come.
    const auto sentAgainBeforeToldClock = [&] {
      PendingReadSentAgain(report, decision);
      expectNewClock_ = std::exchange(pendingStarts_, false);
      return decision;
    };
    // One device ms twice in that read: no clock measures one twice (a
    // clock before's report and the next one's of that device ms, in the
    // order of measurement).
    if (pendingKind_ == TPending::NewClock && sameRead &&
        std::any_of(pendingRead_.begin(), pendingRead_.end(),
                    [&](const TReport& p) { return p.Ms == report.Ms; }))
      return sentAgainBeforeToldClock();
    if (pendingKind_ != TPending::NewClock && sameRead) {
      pendingRead_.push_back(report);
      decision.Held = true;
      return decision;
    }
    if (report.ArrivalMs == last.ArrivalMs && report.Ms > last.Ms) {
      // No clock that began after the ending one could have read it: the
      // read was sent again, in the order of measurement.
      if (SentAgainWithPending(report)) return sentAgainBeforeToldClock();
      pendingRead_.push_back(report);
      decision.Held = true;
      return decision;
    }
    decision = EndOfRead(intervalMs);
    Append(decision, Note(report, intervalMs));
    return decision;
  }
  if (SentAgainBeforeNewClock(report)) {
    // A transport sent the old clock's reports again as the new one began
    // (the new clock is still to come).
    decision.Resolved.push_back({report, TFate::Repeat, newestMs_});
    return decision;
  }
  if (MayBeSentAgainAsNewClockBegins(report)) {
    pendingStarts_ = std::exchange(expectNewClock_, false) && newestMs_ >= 0;
    pendingRead_.push_back(report);
    decision.Held = true;
    return decision;
  }
  if (std::exchange(expectNewClock_, false) && newestMs_ >= 0 && report.Ms <= newestMs_) {
    decision = StartNewClock(report.Ms, intervalMs);
    Take(report, decision);
    return decision;
  }
  if (!held_.empty()) {
    const TReport& lastHeld = held_.back();
    const int64_t last = lastHeld.Ms;
    // The held run's last device ms again, read later than the stamps'
    // jitter after it: a fall to it (the device restarted again), unless
    // the rest of its read shows it sent again.
    // (Within the jitter too when its payload shows another measurement: the
    // device restarted twice within it.)
    // (Not with its payload again: a transport sent it again.)
    const bool samePayload = lastHeld.Digest != 0 && lastHeld.Digest == report.Digest;
    const bool fellAgain =
        report.Ms == last &&
        ((ClearlyBefore(lastHeld.ArrivalMs + Jitter(Tolerance(intervalMs)), report.ArrivalMs) &&
          !samePayload) ||
         TwoMeasurements(lastHeld, report));
    if (report.Ms == last && !fellAgain) {
      decision.Resolved.push_back({report, TFate::Repeat, newestMs_});
      return decision;
    }
    if (fellAgain && !noPending_ && std::isfinite(report.ArrivalMs)) {
      // The rest of its read tells whether it was sent again.
      WaitForRead(TPending::Fall, report, decision);
      return decision;
    }
    if (report.Ms < last || fellAgain) {
      // Below a single held report of a fall (or one held behind a gap, its
      // clock begun after the newest), read no earlier than that report's
      // clock would read it: the next report tells whether it is late on
      // that clock (a restarted device's first report read late).
      if (!noCandidate_ && !fellAgain && held_.size() == 1 &&
          (held_.front().Ms <= newestMs_ || heldBehindGap_)) {
        const double own = Own(report);
        const double heldOwn = Own(held_.front());
        // (Only where the held report can begin a clock: its stamps put its
        // device ms 0 after the old clock's newest report was measured.)
        if (std::isfinite(own) && std::isfinite(heldOwn) && own + tolerance_ >= heldOwn &&
            !HeldBeforeOldEnded(intervalMs)) {
          candidate_ = report;
          decision.Held = true;
          return decision;
        }
      }
      // What of the run came in this report's read, above it, with a device
      // ms and payload the present clock or one before delivered, was sent
      // again with it (a device reads in the order it measures), and so was
      // every such report of that read: no report of the run's clock. The
      // fall is decided on the run without them.
      const auto copyInRead = [&](const TReport& h) {
        return SameRead(h, report) && (DeliveredAsIs(h) || DeliveredBeforeAsIs(h));
      };
      if (!fellAgain && lateOfRun_.empty() && std::any_of(held_.begin(), held_.end(), [&](const TReport& h) {
            return h.Ms > report.Ms && copyInRead(h);
          })) {
        ResolveHeldCopies(decision, copyInRead);
        Append(decision, Note(report, intervalMs));
        return decision;
      }
      // An earlier held report again, its payload too, in the read of a
      // later one of the run: sent again out of the order of measurement,
      // no fall (the run stands).
      const auto laterInRead = [&](const TReport& h) { return h.Ms > report.Ms && SameRead(h, report); };
      if (!fellAgain && HeldAsIs(report) && std::any_of(held_.begin(), held_.end(), laterInRead)) {
        decision.Resolved.push_back({report, TFate::Repeat, newestMs_});
        return decision;
      }
      // A fall below the held run: the run was a new clock when its reports
      // came at the pace of time on one anchor of their own while the old
      // clock's next report was overdue (the device restarted twice); else
      // it was none.
      // (Or a run on one anchor of other measurements of device ms the old
      // clock delivered: no report of that clock, nor copies.)
      const bool paced = PacedRun(intervalMs, report.ArrivalMs) || RunOfOtherMeasurements(intervalMs);
      // What of the run came in this report's read, above it, came out of
      // the order of measurement with it: the device's next reports and a
      // late one (its time started again once more). Decided with it, the
      // run's earlier reports alone. (So also where the run came at the pace
      // of time with them, when the fall is another measurement of a device
      // ms the earlier reports hold: those may be a clock of one report
      // anchored within the tolerance of the next clock's. A copy of the
      // run's first report sent with its second tells no such clock.)
      const bool anotherMeasurement = std::any_of(held_.begin(), held_.end(), [&](const TReport& h) {
        return h.Ms == report.Ms && !SameRead(h, report) && TwoMeasurements(h, report);
      });
      if (!fellAgain && !noCandidate_ && !SameRead(held_.front(), report) && (!paced || anotherMeasurement)) {
        std::vector<TReport> run = held_;
        const auto sameRead = std::stable_partition(held_.begin(), held_.end(), [&](const TReport& h) {
          return !SameRead(h, report) || h.Ms <= report.Ms;
        });
        if (sameRead != held_.end()) {
          std::vector<TReport> next(sameRead, held_.end());
          held_.erase(sameRead, held_.end());
          if (!paced || !PacedRun(intervalMs, report.ArrivalMs)) {
            ResolveHeld(decision, &report);
            held_ = std::move(next);
            Append(decision, Note(report, intervalMs));
            return decision;
          }
        }
        held_ = std::move(run);
      }
      if (paced)
        ConfirmHeld(decision);
      else
        ResolveHeld(decision, &report);
    } else if (HeldAboveNewest() && !heldBehindGap_ && !SameRead(report, held_.back())) {
      // Reports held for being read before the clock measured them, and a
      // later read goes on above them: the clock went on (its anchor came
      // from late reads), they and this one are its own.
      ResolveHeld(decision);
      if (ResentOfClockBefore(report))
        decision.Resolved.push_back({report, TFate::Repeat, newestMs_});
      else
        Take(report, decision);
      return decision;
    } else {
      const double tol = Tolerance(intervalMs);
      const double own = Own(report);
      const double runAnchor = HeldAnchor();
      // Read with no more delay than the run's best: it may go on with it.
      // (Half an interval later fits it no more than Fits takes it: a run
      // that took such a report could never be confirmed.)
      const bool fitsRun =
          std::isfinite(own) && std::isfinite(runAnchor) && ClearlyBefore(own, runAnchor + tol);
      if (((report.Ms <= newestMs_ && Delivered(report.Ms)) || ResentOfClockBefore(report)) &&
          ResentAfterHeldRun(report, std::max(tol, static_cast<double>(intervalMs)))) {
        // A device ms a clock delivered, read after the held run began and
        // before its clock could have measured it: sent again, with the rest
        // of its read (also what of it the run took); the run stands.
        resentReadMs_ = report.ArrivalMs;
        std::vector<TReport> run;
        for (const TReport& h : held_) {
          if (SameRead(h, report) && (Delivered(h.Ms) || DeliveredBefore(h.Ms)))
            decision.Resolved.push_back({h, TFate::Repeat, newestMs_});
          else
            run.push_back(h);
        }
        held_ = std::move(run);
        decision.Resolved.push_back({report, TFate::Repeat, newestMs_});
        return decision;
      }
      // Within the tolerance of both: the nearer anchor holds (a restart
      // less than half an interval after the clock's first report leaves
      // its reports within the old clock's tolerance: only a clock of one
      // report tells them by the stamps' scatter, MayBeRestartBehindGap).
      // (A tie within the stamps' rounding is the old clock's: a run that
      // took a report of it has its anchor.)
      const bool fitsOld =
          Fits(report, anchorMs_, tol) &&
          (!fitsRun || !ClearlyBefore(std::fabs(own - runAnchor), std::fabs(own - anchorMs_)));
      // (Also the run's next device ms read too late for the run's anchor,
      // in a read of its own, not one that began with repeats (a block sent
      // again comes at once): its clock restarted again and the reports
      // before it were lost.)
      const bool inRepeatedRead = report.ArrivalMs == repeatReadArrivalMs_ && report.Read == repeatRead_;
      const bool gap =
          intervalMs > 0 && (report.Ms > held_.back().Ms + intervalMs ||
                             (report.Ms == held_.back().Ms + intervalMs && !fitsRun && !inRepeatedRead));
      if (!fitsOld && gap && MayHaveBegunAfter(report, runAnchor, held_.back().Ms, tolerance_)) {
        // After a gap above the held run, so late on the run's anchor that
        // its clock may have begun after the run's last report: the run's
        // clock restarted again behind a silence or lost reports. The run
        // is decided on what came (a clock of its own when it came at the
        // pace of time; one report makes none), then this report on the
        // clock that results (the first of another restart behind a gap).
        const bool paced = PacedRun(intervalMs, report.ArrivalMs);
        if (paced || HeldOneReport()) {
          if (paced)
            ConfirmHeld(decision);
          else
            ResolveHeld(decision);
          Append(decision, Note(report, intervalMs));
          return decision;
        }
      }
      if (report.Ms > newestMs_ && (fitsOld || (!fitsRun && !ResentOfClockBefore(report))) &&
          !ContinuesResentRead(report)) {
        if (!noPending_ && std::isfinite(report.ArrivalMs) && DeliveredBefore(report.Ms) &&
            !SameRead(report, held_.back())) {
          // A device ms a clock before delivered: the first of a block sent
          // again may fit the old clock; the rest of its read tells (the
          // held run stands if it was sent again).
          WaitForRead(TPending::Above, report, decision);
          return decision;
        }
        // The held run decided, the report is decided on the clock as it
        // stands (read so late that its clock may have begun after the
        // newest, it waits as one behind a gap does).
        ResolveHeld(decision);
        Append(decision, Note(report, intervalMs));
        return decision;
      }
      held_.push_back(report);
      const bool backlog =
          heldBehindGap_ && (HeldBeforeOldEnded(intervalMs) ||
                             HeldFitting(Tolerance(intervalMs)) != static_cast<int32_t>(held_.size()));
      if (backlog && !noPending_ && std::isfinite(report.ArrivalMs) &&
          std::all_of(held_.begin(), held_.end(),
                      [&](const TReport& h) { return SameRead(h, report) && DeliveredBeforeAsIs(h); })) {
        // A backlog read at once of reports a clock before delivered as
        // they come: a block sent again begins so; the rest of its read
        // tells (a fall to copies of the present clock's reports).
        held_.pop_back();
        WaitForRead(TPending::Above, report, decision);
      } else if (backlog) {
        // The run's stamps put its start before the newest was measured, or
        // on no one start (a backlog read at once): no clock begun behind
        // the gap, the old clock's reports read late.
        ResolveHeld(decision);
      } else if (Confirmed(intervalMs)) {
        const TFirstHeld first = FirstHeldAlone();
        if (first == TFirstHeld::Undecided) {
          decision.Held = true;
        } else if (first == TFirstHeld::Alone) {
          // A clock of one report (the device restarted again within the
          // tolerance, its next clock's first reports lost or silent): that
          // report is a repeat or late of the old clock, the rest the clock
          // that measured after it.
          std::vector<TReport> rest(held_.begin() + 1, held_.end());
          held_.resize(1);
          ResolveHeld(decision);
          held_ = std::move(rest);
          ConfirmHeld(decision);
        } else if (HeldShowsOnlyReportSentAgain() && decision.Resolved.empty()) {
          TakeHeldAsPresentClocksOwn(decision);
        } else if (held_.size() >= 2 && !noPending_ && std::isfinite(report.ArrivalMs) &&
                   (DeliveredAsIs(report) || DeliveredBeforeAsIs(report))) {
          // Confirmed by a device ms and payload the clock ending delivered:
          // the run before it is the new clock, and it may be the first of a
          // block sent again that fits that clock exactly; the rest of its
          // read tells.
          held_.pop_back();
          ConfirmHeld(decision);
          WaitForRead(TPending::Above, report, decision);
        } else {
          ConfirmHeld(decision);
        }
      } else {
        decision.Held = true;
      }
      return decision;
    }
  }
  // The newest's device ms read later than the clock reads it: a re-send,
  // or the first report of a clock that started again since. The reports
  // after it tell which.
  const bool readLate =
      AnchorKnown() && std::isfinite(report.ArrivalMs) && ClearlyBefore(anchorMs_, Own(report));
  if (report.Ms > newestMs_ && ResentOfClockBefore(report)) {
    // Above the newest, but the clock before's report sent again.
    decision.Resolved.push_back({report, TFate::Repeat, newestMs_});
  } else if (report.Ms > newestMs_ && ReadBeforeMeasured(report)) {
    held_.push_back(report);
    decision.Held = true;
  } else if (report.Ms > newestMs_ && MayBeRestartBehindGap(report, intervalMs)) {
    held_.push_back(report);
    heldBehindGap_ = true;
    decision.Held = true;
  } else if (report.Ms > newestMs_ && newestMs_ >= 0 && !noPending_ && std::isfinite(report.ArrivalMs) &&
             DeliveredBefore(report.Ms)) {
    // A device ms the clock before delivered, read as the present clock
    // reads it: the first of a block sent again may fit the present clock
    // exactly; the rest of its read tells.
    WaitForRead(TPending::Above, report, decision);
  } else if (newestMs_ < 0 || report.Ms > newestMs_) {
    Take(report, decision);
  } else if (report.Ms == newestMs_ && !readLate) {
    // The newest again, read as the clock's reports are: sent twice.
    decision.Resolved.push_back({report, TFate::Repeat, newestMs_});
  } else {
    // Below the newest, or the newest's device ms read long after its
    // time (the first report of a clock that started again may be it).
    held_.push_back(report);
    decision.Held = true;
  }
  return decision;
}

TSourceClock::TDecision TSourceClock::EndOfReports(double nowMs, int64_t intervalMs) {
  TDecision decision = EndOfRead(intervalMs);
  FoldCandidate(decision, intervalMs);
  if (held_.empty()) return decision;
  if (PacedRun(intervalMs, nowMs) || RunOfOtherMeasurements(intervalMs))
    ConfirmHeld(decision);
  else
    ResolveHeld(decision, nullptr, TClockEnd::Close);
  return decision;
}

bool TSourceClock::HeldBeforeOldEnded(int64_t intervalMs) const {
  const double heldAnchor = HeldAnchor();
  return AnchorKnown() && std::isfinite(heldAnchor) &&
         heldAnchor < anchorMs_ + static_cast<double>(newestMs_) - Tolerance(intervalMs);
}

TSourceClock::TDecision TSourceClock::HeldFallIsNewClock(int64_t intervalMs) {
  TDecision decision = EndOfRead(intervalMs);
  // A single held fall below the newest with a report read late behind it
  // that is late on its clock: a clock of two measurements that the new
  // settings end (as another fall would).
  // (A candidate lies below the held report by its making.)
  // (At the newest too, when its payload shows another measurement of it.)
  const bool twoOfOneClock = candidate_ && held_.size() == 1 && !heldBehindGap_ &&
                             (held_.front().Ms < newestMs_ || HeldMeasuredAnew()) &&
                             !HeldBeforeOldEnded(intervalMs);
  FoldCandidate(decision, intervalMs);
  if (twoOfOneClock) {
    ConfirmHeld(decision);
    return decision;
  }
  if (held_.empty()) return decision;
  // Held above the newest (read before the clock measured them): the old
  // clock's, or sent again; no fall. (One read too late for it behind a gap
  // is no report of it.)
  if (HeldAboveNewest()) {
    ResolveHeld(decision, nullptr, TClockEnd::Settings);
    return decision;
  }
  // Reports of one read, all delivered before, that fit no one anchor
  // (arrival minus device ms falls from one to the next): a block sent
  // again, no clock.
  const bool resentBlock =
      held_.size() >= 2 && HeldFitting(Tolerance(intervalMs)) < static_cast<int32_t>(held_.size()) &&
      std::all_of(held_.begin(), held_.end(),
                  [this](const TReport& h) { return SameRead(h, held_.front()) && Delivered(h.Ms); });
  // Measured before the old clock's newest, or one report (one device ms,
  // also sent twice), or such a block: late or repeated, whatever the new
  // settings' reports bring; one report never makes a clock.
  if (HeldBeforeOldEnded(intervalMs) || HeldOneReport() || resentBlock) {
    ResolveHeld(decision);
    return decision;
  }
  // No report of the old clock comes to contradict it: the new settings'
  // reports bring another clock.
  if (held_.front().Ms <= newestMs_) ConfirmHeld(decision);
  return decision;
}

TSourceClock::TDecision TSourceClock::StartNewClock(int64_t fromMs, int64_t intervalMs) {
  TDecision decision;
  FoldCandidate(decision, intervalMs);
  // A held run from the new start on is the new clock's first reports
  // (they came before the session told the start); one below it is not,
  // nor one whose stamps put its device ms 0 before the old clock's newest
  // report was measured (a late or repeated report of the old clock).
  if (held_.empty() || held_.front().Ms < fromMs || HeldAboveNewest() || HeldBeforeOldEnded(intervalMs))
    ResolveHeld(decision);
  ConfirmHeld(decision);
  return decision;
}

}  // namespace zrv
