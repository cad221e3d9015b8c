// The end of a log's stretch of lines: before an edit of the log itself or
// the removal of a source takes effect, a synchronised log writes the
// instants its main source delivered that it held back for the others.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "logging/App_MultiSampler.h"
#include "sessions/App_Sessions.h"

namespace zrv {

std::vector<int32_t> TMultiSampler::WriteLinesWithoutLeaving() {
  const std::string prefix = DebugOn() ? FName + ".WriteLinesWithoutLeaving" : std::string();
  std::vector<int32_t> newMain;
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !slot->LogDefinition().Enabled) continue;
    const TLogDefinition& def = slot->LogDefinition();
    const int32_t mainIndex = MainSimpleIndex(def);
    const TSimpleLogDefinition* mainSimple = def.GetSimple(mainIndex);
    const TMultiSamplerSession* main = mainSimple ? FindSamplerSession(*mainSimple) : nullptr;
    // A log whose main source leaves ends that stretch there, with the
    // instants its main source delivered up to now.
    if (main && main->Leaving()) {
      newMain.push_back(d);
      WriteOwedLines(*slot);
      // Its next stretch starts after every source's newest report: what
      // they queued serves it no more, and full queues have room for the
      // lines the other logs write now.
      for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
        const TSimpleLogDefinition& simple = *def.GetSimple(i);
        TMultiSamplerSession* session = FindSamplerSession(simple);
        if (session && session->NewestPushedMs() >= 0)
          session->SetLogPassed(d, simple.StringClass, session->NewestPushedMs() + 1);
      }
    }
    if (!main || main->Leaving() || !slot->TimeSynchroPending) continue;
    bool leaves = false;
    bool othersStay = false;
    bool leavingDelivered = true;  // each leaving source, since the stretch began
    // A leaving source's first report of the stretch lies after the main
    // source's first queued instant: it held that instant for want of it.
    bool leavingHeldFirst = false;
    // The instants it held lie before this (true time).
    double heldBeforeUtc = -std::numeric_limits<double>::infinity();
    const TMultiSamplerSession::TMsList* mainList = main->GetMsList(mainSimple->StringClass);
    int64_t mainFirst = -1;  // the main source's first queued instant of the stretch
    TMultiSamplerSession::TMsList::const_iterator mainFirstAt;
    if (mainList) {
      const int64_t before = slot->State().NewestAtStartOf(main->Session());
      mainFirstAt =
          std::find_if(mainList->begin(), mainList->end(), [before](int64_t ms) { return ms > before; });
      if (mainFirstAt != mainList->end()) mainFirst = *mainFirstAt;
    }
    for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
      const TSimpleLogDefinition& simple = *def.GetSimple(i);
      const TMultiSamplerSession* session = FindSamplerSession(simple);
      if (i == mainIndex || !session || session == main) continue;
      leaves = leaves || session->Leaving();
      othersStay = othersStay || !session->Leaving();
      // Known from the log's own record, which keeps the stretch's first
      // report also when a full queue dropped it since.
      const int64_t since = session->Leaving() ? slot->State().FirstSinceStartOf(session->Session()) : -1;
      if (session->Leaving() && since < 0) leavingDelivered = false;
      // (In true time: its clock may have started again since.)
      double sinceUtc = slot->State().FirstSinceUtcOf(session->Session());
      if (std::isnan(sinceUtc)) sinceUtc = session->RecordsAnchorMs() + static_cast<double>(since);
      const int64_t slack = session->Session() ? SameInstantSlackMs(session->Session()->GetIntervalMs()) : 0;
      // Main instants its report delivered before the stretch would serve
      // were no lines for that report's sake, not for want of its reports.
      int64_t heldFirst = mainFirst;
      const double atStartUtc = slot->State().NewestAtStartUtcOf(session->Session());
      if (session->Leaving() && mainFirst >= 0 && std::isfinite(atStartUtc)) {
        const auto f = std::find_if(mainFirstAt, mainList->end(), [&](int64_t ms) {
          return ms >= mainFirst && main->RecordsAnchorMs() + static_cast<double>(ms + slack) > atStartUtc;
        });
        heldFirst = f != mainList->end() ? *f : -1;
      }
      if (since >= 0 && heldFirst >= 0 && session->Session() &&
          main->RecordsAnchorMs() + static_cast<double>(heldFirst + slack) < sinceUtc) {
        leavingHeldFirst = true;
        heldBeforeUtc = std::max(heldBeforeUtc, sinceUtc - static_cast<double>(slack));
      }
    }
    if (!leaves) continue;
    // A log without a line yet owes none of the instants a leaving source
    // never reported since the stretch began: those every source it keeps
    // has reached are passed (they were never its lines, nor is their drop
    // from a full queue its loss); those still waiting for a source it keeps
    // become lines of the sources it keeps. The stretch goes on: they serve
    // it with what they delivered since it began. Those a leaving source did
    // report are written with its values.
    if (!slot->State().Wrote() && !leavingDelivered) {
      slot->State().PassedForWant(main->Session(), ReachedByStayingSources(def, *main));
      continue;
    }
    // Before the first line the common start stays as it was with the
    // leaving source: the main instants before it that the sources it keeps
    // have reached were passed, not lines, and a start found again without
    // that source's interval must not make them lines now. (Instants it
    // held for want of its reports are decided again without it: where the
    // start found without it lies after them all, they are passed too.)
    const auto heldBeforeStartWithout = [&] {
      const int64_t without = slot->CommonStartMainMs(true);
      return without >= 0 && main->RecordsAnchorMs() + static_cast<double>(without) >= heldBeforeUtc;
    };
    if (!slot->State().Wrote() && othersStay && slot->CommonStartPending &&
        (!leavingHeldFirst || heldBeforeStartWithout())) {
      const int64_t start = slot->CommonStartMainMs();
      // The main source's last instant before it (lines go on in its steps).
      const int64_t v = main->Session() ? std::max<int64_t>(main->Session()->GetIntervalMs(), 1) : 1;
      const int64_t passed =
          start > 0 ? std::min(ReachedByStayingSources(def, *main, false), (start - 1) / v * v) : -1;
      if (passed >= 0) {
        if (DebugOn())
          Debug(fmt::format(".WriteLinesWithoutLeaving dIndex={} common start {}: passed up to {}", d, start,
                            passed));
        slot->State().FirstLineAfter(main->Session(), passed);
      }
    }
    // The main source's instants that waited for the leaving source: once
    // it is gone no report of it can complete them, and a log left with one
    // source writes only its newest report. A line whose file cannot be
    // opened is counted as lost and the next one tried: no later push
    // brings these lines back.
    Debug(".WriteLinesWithoutLeaving dIndex=" + std::to_string(d));
    // A start found while a clock anchored on one read held the lines
    // decided none of the instants before it: also one found just now,
    // with the leaving source still there, whose lines that clock holds.
    const auto startIsAGuess = [&] {
      return !slot->State().Wrote() && othersStay && !slot->CommonStartPending && slot->AnchorsHoldLines();
    };
    bool undecided = startIsAGuess();
    // Left with its main source alone, the log needs no alignment for these
    // lines: they are written on the anchor there is (an unsettled one
    // would hold them, and the log of one source then drops them).
    if (!othersStay) slot->State().EndingBegins();
    WriteQueuedLines(*slot, prefix, *main, mainSimple->StringClass);
    if (!othersStay) slot->State().EndingDone();
    undecided = undecided || startIsAGuess();
    // Instants passed for want of another source's reports are decided
    // again without a source that leaves having delivered: once it is gone
    // the sources the log keeps may serve them.
    if (!slot->State().Wrote() && othersStay) slot->State().DecideForWantAgain();
    // A start found with it that passed instants it held for want of its
    // reports is found again from the clocks' own anchors: no line was
    // written, so their reports are still queued.
    if (!slot->State().Wrote() && othersStay && !slot->CommonStartPending &&
        ((leavingHeldFirst && !heldBeforeStartWithout()) || undecided)) {
      if (DebugOn())
        Debug(fmt::format(
            ".WriteLinesWithoutLeaving dIndex={} common start found again without it (held from {})", d,
            heldBeforeUtc));
      for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
        const TSimpleLogDefinition& simple = *def.GetSimple(i);
        TMultiSamplerSession* session = FindSamplerSession(simple);
        TMultiProtocolItem* item = session ? session->GetProtocolItem(d, simple.StringClass) : nullptr;
        if (!item || session->Leaving() || !std::isfinite(session->RecordsAnchorMs())) continue;
        item->SetStartAtAnchor(session->RecordsAnchorMs());
      }
      slot->OffsetsChecked = false;
      slot->CommonStartPending = true;
    }
  }
  return newMain;
}

int64_t TMultiSampler::ReachedByStayingSources(const TLogDefinition& def, const TMultiSamplerSession& main,
                                               bool sinceCleared) const {
  const int64_t newest = main.NewestPushedMs();
  const double mainAnchor = main.RecordsAnchorMs();
  if (newest < 0 || !std::isfinite(mainAnchor)) return newest;
  // While a source's clock has too few reports to place them in time, the
  // log decides none of its instants: they are decided once it can (a
  // leaving source's clock holds back none of what was decided before,
  // !sinceCleared).
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *def.GetSimple(i);
    const TMultiSamplerSession* session = FindSamplerSession(simple);
    if (!session || !session->Session() || (!sinceCleared && session->Leaving())) continue;
    const TMultiSamplerSession::TMsList* list = session->GetMsList(simple.StringClass);
    if (session->Clock().NewestMs() >= 0 && !session->Clock().AnchorSettled() && list && !list->empty() &&
        !session->ClockEnding())
      return -1;
  }
  // In the main source's ms: a source's report has reached the instant it
  // counts as, its grid taken as on the main source's where it lies within
  // the stamps' slack of it (GridSnapMs), as for a line that is due.
  int64_t reached = newest;
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *def.GetSimple(i);
    const TMultiSamplerSession* session = FindSamplerSession(simple);
    if (!session || session == &main || session->Leaving() || !session->Session()) continue;
    // Its newest report since its reports were last cleared: a cleared
    // source has reached nothing until it delivers again (sinceCleared; else
    // the newest of its clock: what it reached before the clear was decided
    // then).
    const TMultiSamplerSession::TMsList* list = session->GetMsList(simple.StringClass);
    const double anchor = session->RecordsAnchorMs();
    const int64_t ms = !sinceCleared ? session->NewestPushedMs() : list && !list->empty() ? list->back() : -1;
    if (ms < 0 || !std::isfinite(anchor)) return -1;
    const int64_t offset = std::llround(anchor - mainAnchor);
    reached = std::min(reached, offset + ms + GridSnapMs(offset, session->Session()->GetIntervalMs()));
  }
  // The main source's last instant there (lines go on in its steps).
  const int64_t ms = reached;
  const int64_t v = main.Session() ? main.Session()->GetIntervalMs() : 0;
  if (v <= 0 || ms < 0) return ms;
  return ms / v * v;
}

void TMultiSampler::WriteQueuedLines(TMultiSamplerDefinition& slot, const std::string& prefix,
                                     const TMultiSamplerSession& main, TLogStringClass mainClass) {
  const int32_t most = main.GetReportCount(mainClass) + 1;
  for (int32_t attempt = 0; attempt < most; ++attempt) {
    const int64_t before = slot.State().LastLineMs();
    if (!WriteDueLines(slot, prefix, most) || slot.State().LastLineMs() == before) break;
  }
}

void TMultiSampler::WriteOwedLines(TMultiSamplerDefinition& slot) {
  const TLogDefinition& def = slot.LogDefinition();
  if (!def.Enabled) return;
  const TSimpleLogDefinition* mainSimple = def.GetSimple(MainSimpleIndex(def));
  const TMultiSamplerSession* main = mainSimple ? FindSamplerSession(*mainSimple) : nullptr;
  if (!main) return;
  // A log of one source holds no line back; it owes only its late reports.
  if (!slot.TimeSynchroPending) {
    TellHeldLateReports(slot, *main);
    TellLateAtStretchEnd(slot, *main);
    return;
  }
  if (!slot.State().Wrote()) return;
  Debug(".WriteOwedLines dIndex=" + std::to_string(slot.Index()));
  TellHeldLateReports(slot, *main);
  slot.State().EndingBegins();
  WriteQueuedLines(slot, DebugOn() ? FName + ".WriteOwedLines" : std::string(), *main,
                   mainSimple->StringClass);
  TellLateAtStretchEnd(slot, *main);
  slot.State().EndingDone();
}

void TMultiSampler::WriteLinesOfOldClock(TMultiSamplerSession& session, double newStartMs, bool reachedOnly) {
  const double oldAnchor = session.RecordsAnchorMs();
  if (!std::isfinite(oldAnchor) || !std::isfinite(newStartMs)) return;
  session.SetOldClockEndsMs(static_cast<int64_t>(std::llround(newStartMs - oldAnchor)));
  session.SetOldClockReachedOnly(reachedOnly);
  if (DebugOn())
    Debug(".WriteLinesOfOldClock old clock ends at ms=" + std::to_string(session.OldClockEndsMs()));
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !slot->LogDefinition().Enabled || !slot->TimeSynchroPending || !slot->State().Wrote() ||
        !session.HasProtocolItem(d))
      continue;
    const TLogDefinition& def = slot->LogDefinition();
    const TSimpleLogDefinition* mainSimple = def.GetSimple(MainSimpleIndex(def));
    const TMultiSamplerSession* main = mainSimple ? FindSamplerSession(*mainSimple) : nullptr;
    if (!main || main == &session) continue;
    WriteQueuedLines(*slot, DebugOn() ? FName + ".WriteLinesOfOldClock" : std::string(), *main,
                     mainSimple->StringClass);
  }
  session.SetOldClockEndsMs(-1);
  session.SetOldClockReachedOnly(false);
}

void TMultiSampler::StartWithNewMain(const std::vector<int32_t>& logs) {
  for (int32_t d : logs) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !slot->LogDefinition().Enabled) continue;
    // The new main source's queued reports are of the time before: other
    // logs may still write them, this one never did.
    slot->State().MainSourceReplaced();
    StartAfterNewest(*slot);
  }
}

}  // namespace zrv
