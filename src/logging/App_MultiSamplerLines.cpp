// The logging of lines: the pushes of the data stores (report thread), the
// readiness of each source, the decision to write and the write path.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "logging/App_MultiSampler.h"
#include "sessions/App_Sessions.h"

namespace zrv {
namespace {

constexpr double kMsPerDay = 86400000.0;
// Lines one push may write into a synchronised log that catches up.
constexpr int32_t kMaxLinesPerPush = 256;

// The least device ms a new clock is known to have measured: its first
// report's, a late one's decided with its first ones (from the first on in
// the decision), or one the clock still holds below it whose stamp puts it
// no later than the clock's newest report was measured (late on it; a later
// one is the next fall, the next clock's).
int64_t NewClockMeasuredFromMs(const TSourceClock& clock, const TSourceClock::TDecision& decision,
                               int64_t firstMs, int64_t intervalMs) {
  int64_t from = firstMs;
  if (clock.LateCandidateMs() >= 0) from = std::min(from, clock.LateCandidateMs());
  const double newestMeasuredMs = clock.AnchorMs() + static_cast<double>(clock.NewestMs());
  for (const TSourceClock::TReport& h : clock.Held()) {
    if (h.Ms >= 0 && !(TSourceClock::Own(h) > newestMeasuredMs + TSourceClock::Tolerance(intervalMs)))
      from = std::min(from, h.Ms);
  }
  for (std::size_t j = decision.FirstOfNewClock; j < decision.Resolved.size(); ++j) {
    const auto& n = decision.Resolved[j];
    if (n.Fate != TSourceClock::TFate::Repeat && n.Report.Ms >= 0) from = std::min(from, n.Report.Ms);
  }
  return from;
}

// The classes the stores push; the averages have no push of their own.
bool IsPushedClass(TLogStringClass stringClass) {
  return stringClass == TLogStringClass::Standard || stringClass == TLogStringClass::Virtual ||
         stringClass == TLogStringClass::Special;
}

std::string StringsText(const TMultiSamplerStrings& strings) {
  std::string text;
  for (const std::string& s : strings) text += s + " - ";
  return text;
}

}  // namespace

int32_t TMultiSampler::ReportsToConsume(int32_t reportCount, double reportFactor) {
  const double f = std::isnan(reportFactor) ? 1.0 : reportFactor;
  if (reportCount >= f) return f >= 1 ? static_cast<int32_t>(std::floor(f)) : 1;
  return f > 1 ? reportCount : 0;
}

void TMultiSampler::BaseAddStrings(int32_t sessionIndex, bool sourceCopy, const TMultiSamplerStrings& strings,
                                   int64_t deviceMs) {
  std::exception_ptr error;
  {
    std::lock_guard lock(FLock);
    if (FDefinitions.empty()) return;
    TMultiSamplerSession* session = GetMultiSession(sessionIndex, sourceCopy);
    if (!session) return;
    // When the sample was read from its device; unstamped: now.
    double arrival = session->TakeArrivalUtcMs();
    if (std::isnan(arrival)) arrival = NowUTC() * kMsPerDay;
    EndPendingReads(arrival);
    const int64_t intervalMs = session->Session() ? session->Session()->GetIntervalMs() : 0;
    const int64_t newest = session->NewestPushedMs();
    if (newest >= 0 && intervalMs > 0 && deviceMs > newest + intervalMs &&
        session->Clock().HeldCount() == 0 && std::isfinite(NewClockBehindGap(*session))) {
      // Reports were lost, and the session knows that its device's clock
      // started again meanwhile without its time falling below the newest.
      error = TakeClockDecision(*session, session->StartNewClock(deviceMs, intervalMs), deviceMs);
    }
    const auto decision = session->NoteStandardReport(strings, deviceMs, arrival, intervalMs);
    if (decision.Held && DebugOn()) {
      Debug(fmt::format(".BaseAddStrings[{}/{}] ms={} not after {}: held until the next reports tell",
                        sessionIndex, BoolToStr(sourceCopy), deviceMs, newest));
    }
    std::exception_ptr taken = TakeClockDecision(*session, decision);
    if (!error) error = taken;
  }
  if (error) std::rethrow_exception(error);
}

void TMultiSampler::EndPendingRead(TMultiSamplerSession& session) {
  if (!session.Clock().ReadPending()) return;
  const int64_t intervalMs = session.Session() ? session.Session()->GetIntervalMs() : 0;
  // A log file that failed was counted; the next push tries again.
  (void)TakeClockDecision(session, session.EndOfRead(intervalMs));
}

void TMultiSampler::EndPendingReads(double readBeforeMs) {
  for (const auto& s : FSessionList) {
    const double read = s->Clock().PendingReadArrivalMs();
    if (std::isfinite(read) && read < readBeforeMs) EndPendingRead(*s);
  }
}

void TMultiSampler::DecideHeldAtClose(TMultiSamplerSession& session) {
  EndPendingRead(session);
  if (session.Clock().HeldCount() == 0) return;
  const int64_t intervalMs = session.Session() ? session.Session()->GetIntervalMs() : 0;
  // A log file that failed was counted; the next push tries again.
  (void)TakeClockDecision(session, session.EndOfReports(NowUTC() * kMsPerDay, intervalMs));
}

void TMultiSampler::TakeHeldFallAsNewClock(TMultiSamplerSession& session) {
  EndPendingRead(session);
  if (session.Clock().HeldCount() == 0) return;
  const int64_t intervalMs = session.Session() ? session.Session()->GetIntervalMs() : 0;
  const auto decision = session.HeldFallIsNewClock(intervalMs);
  // A log file that failed was counted; the next push tries again.
  (void)TakeClockDecision(session, decision);
  if (!decision.NewClock) return;
  // The clock so taken ends with the settings: no later read settles its
  // anchor, so its lines are written on the anchor it has (a log of it
  // alone wrote them already).
  session.SetClockEnding(true);
  WriteDueLinesOfEveryLog(&session);
  session.SetClockEnding(false);
}

std::exception_ptr TMultiSampler::TakeClockDecision(TMultiSamplerSession& session,
                                                    const TMultiSamplerSession::TClockDecision& decision,
                                                    int64_t toldMs) {
  std::exception_ptr first;
  if (decision.Replaced) {
    // What the clock took as its first report was an older one sent again:
    // dropped from the queues without loss; the clock begins with the next.
    if (DebugOn()) Debug(".TakeClockDecision the clock's first report was sent again, dropped");
    session.ClearReportStrings(true);
    // A log that started after that copy starts with the clock's own first
    // report, of the same device ms: its queue holds nothing from before.
    for (int32_t d = 0; d < GetDefinitionCount(); ++d)
      if (TMultiSamplerDefinition* slot = GetDefinition(d))
        slot->State().ForgetNewestAtStart(session.Session());
  }
  // The first reports of the present clock tell its anchor better: the
  // records start there before their lines are tried.
  const double anchor = session.AnchorMs();
  if (!decision.NewClock && std::isfinite(anchor) && anchor != session.RecordsAnchorMs())
    SourceAnchorChanged(session);
  for (std::size_t k = 0; k < decision.Resolved.size(); ++k) {
    const auto& r = decision.Resolved[k];
    if (decision.NewClock && k == decision.FirstOfNewClock) {
      // Also while no log reads the source: a log switched on later must
      // align it on the clock it has now.
      const int64_t firstMs = toldMs >= 0 ? toldMs : r.Report.Ms;
      SourceClockRestarted(session, firstMs,
                           NewClockMeasuredFromMs(session.Clock(), decision, firstMs,
                                                  session.Session() ? session.Session()->GetIntervalMs() : 0),
                           decision.OldNewestMs, session.AnchorMs());
      session.SetRecordsAnchorMs(session.AnchorMs());
    }
    TMultiSamplerSession::TMeasurement m = session.TakeMeasurement(r.Report.Id);
    if (r.Fate == TSourceClock::TFate::Present && r.Report.Ms >= 0 &&
        r.Report.Ms <= session.CountedAtCloseMs()) {
      // Still in the transport at the close, which counted it as never read.
      if (DebugOn())
        Debug(fmt::format(".TakeClockDecision ms={} counted at the close, dropped", r.Report.Ms));
      continue;
    }
    if (r.Fate == TSourceClock::TFate::Repeat) {
      if (DebugOn()) Debug(fmt::format(".TakeClockDecision ms={} repeated, dropped", r.Report.Ms));
      continue;
    }
    if (r.Fate == TSourceClock::TFate::Late) {
      // A late device time is no new instant and no restart: its values
      // would stand beside another instant's.
      if (DebugOn())
        Debug(fmt::format(".TakeClockDecision ms={} after {}: late, dropped", r.Report.Ms, r.NewestMs));
      // (Of the clock before when the decision began a new clock after it.)
      const bool oldClock = decision.NewClock && k < decision.FirstOfNewClock;
      LateReportDropped(session, r.Report.Ms, r.NewestMs,
                        oldClock ? decision.OldClock : session.ClockNumber());
      continue;
    }
    std::exception_ptr error = QueueMeasurement(session, m, r.Report.Ms);
    if (error && !first) first = error;
  }
  if (decision.NewClock && decision.FirstOfNewClock == decision.Resolved.size()) {
    // A new clock the session told, before its first report.
    // Its anchor is at most the session's start: the first report tells.
    SourceClockRestarted(session, toldMs, toldMs, decision.OldNewestMs, session.AnchorMs());
    session.SetRecordsAnchorMs(std::numeric_limits<double>::quiet_NaN());
  }
  return first;
}

void TMultiSampler::SourceAnchorChanged(TMultiSamplerSession& session) {
  // The clock's first reports tell (or tell better) where its device ms 0
  // lies: the logs' offsets follow.
  session.SetRecordsAnchorMs(session.AnchorMs());
  for (int32_t p = 0; p < session.GetProtocolCount(); ++p) {
    TMultiProtocolItem* item = session.GetProtocolItemAt(p);
    if (!item) continue;
    item->SetStartAtAnchor(session.AnchorMs());
    // The common start of a log yet to write its first line lay on the old
    // anchor: it is found again (one that goes on keeps its next instant).
    if (TMultiSamplerDefinition* slot = GetDefinition(item->FDefIndex)) {
      slot->OffsetsChecked = false;
      slot->CommonStartPending = true;
    }
  }
}

std::exception_ptr TMultiSampler::QueueMeasurement(TMultiSamplerSession& session,
                                                   const TMultiSamplerSession::TMeasurement& m,
                                                   int64_t deviceMs) {
  session.TakeStandard(deviceMs);
  std::exception_ptr first;
  if (session.HasStringClass(TLogStringClass::Standard)) {
    CheckQueueDrops(session, session.AppendReport(TLogStringClass::Standard, m.Standard, deviceMs));
    for (int32_t i = 0; i < session.GetProtocolCount(); ++i) {
      TMultiProtocolItem* item = session.GetProtocolItemAt(i);
      if (item && !item->TimeSynchroNeeded) item->NeededMs = deviceMs;
      // A log's first line knows the report even when a full queue drops it
      // before that line: its column is then a placeholder, not a later line.
      if (TMultiSamplerDefinition* slot = item ? GetDefinition(item->FDefIndex) : nullptr)
        slot->State().ReportQueued(session.Session(), deviceMs,
                                   session.AnchorMs() + static_cast<double>(deviceMs));
    }
    if (DebugOn()) {
      Debug(fmt::format(".BaseAddStrings[{}/{}] ms={} report count={}/{}: {}", session.SessionIndex(),
                        BoolToStr(session.IsCopy()), deviceMs,
                        session.GetStrings(TLogStringClass::Standard)->GetCount(),
                        session.GetMsList(TLogStringClass::Standard)->size(), StringsText(m.Standard)));
    }
    first = BaseCheckLogging(session, TLogStringClass::Standard);
  }
  // The virtual and special strings of a measurement that was held.
  for (const auto& [stringClass, strings] : m.Others) {
    if (!session.HasStringClass(stringClass)) continue;
    CheckQueueDrops(session, session.AppendReport(stringClass, strings, deviceMs));
    std::exception_ptr error = BaseCheckLogging(session, stringClass);
    if (error && !first) first = error;
  }
  return first;
}

double TMultiSampler::NewClockBehindGap(const TMultiSamplerSession& /*session*/) const {
  return std::numeric_limits<double>::quiet_NaN();
}

void TMultiSampler::AddString(int32_t sessionIndex, bool sourceCopy, const std::string& text,
                              int64_t deviceMs) {
  TMultiSamplerStrings strings;
  strings[0] = text;
  BaseAddStrings(sessionIndex, sourceCopy, strings, deviceMs);
}

void TMultiSampler::BaseAddStringsVirtual(int32_t sessionIndex, bool sourceCopy,
                                          const TMultiSamplerStrings& strings) {
  AddStringsOfClass(sessionIndex, sourceCopy, strings, TLogStringClass::Virtual, ".BaseAddStringsVirtual[");
}

void TMultiSampler::BaseAddStringsSpecial(int32_t sessionIndex, bool sourceCopy,
                                          const TMultiSamplerStrings& strings) {
  AddStringsOfClass(sessionIndex, sourceCopy, strings, TLogStringClass::Special, ".BaseAddStringsSpecial[");
}

void TMultiSampler::AddStringsOfClass(int32_t sessionIndex, bool sourceCopy,
                                      const TMultiSamplerStrings& strings, TLogStringClass stringClass,
                                      const char* operation) {
  std::exception_ptr error;
  {
    std::lock_guard lock(FLock);
    if (FDefinitions.empty()) return;
    TMultiSamplerSession* session = GetMultiSession(sessionIndex, sourceCopy);
    if (!session || !session->HasStringClass(stringClass)) return;
    // The measurement's standard report is held (its strings wait with it)
    // or was dropped as late or repeated.
    if (!session->KeepOthers(stringClass, strings)) return;
    CheckQueueDrops(*session, session->AppendReport(stringClass, strings, session->LastStandardMs()));
    if (DebugOn()) {
      Debug(fmt::format("{}{}/{}] report count={}: {}", operation, sessionIndex, BoolToStr(sourceCopy),
                        session->GetStrings(TLogStringClass::Standard)->GetCount(), StringsText(strings)));
    }
    error = BaseCheckLogging(*session, stringClass);
  }
  if (error) std::rethrow_exception(error);
}

std::exception_ptr TMultiSampler::BaseCheckLogging(TMultiSamplerSession& session,
                                                   TLogStringClass stringClass) {
  const bool debug = DebugOn();
  const std::string prefix = debug ? fmt::format("{}.BaseCheckLogging[{}/{}]", FName, session.SessionIndex(),
                                                 BoolToStr(session.IsCopy()))
                                   : std::string();
  if (debug) LogInfo(FLogId, prefix + " StringClass=" + LogStringClassToStr(stringClass));
  std::exception_ptr first;
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !session.GetProtocolItem(d, stringClass)) {
      if (debug) LogInfo(FLogId, fmt::format("{} dIndex={} skip", prefix, d));
      continue;
    }
    // A synchronised log that waited for a source (closed, restarted,
    // behind) writes the lines its sources' reports allow now, not one per
    // push: it catches up within a few pushes.
    std::exception_ptr error = WriteDueLines(*slot, prefix, kMaxLinesPerPush);
    if (error && !first) first = error;
  }
  return first;
}

void TMultiSampler::WriteDueLinesOfEveryLog(const TMultiSamplerSession* reading) {
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    // A log file that failed was counted; the next push tries again.
    if (slot && slot->LogDefinition().Enabled && slot->TimeSynchroPending &&
        (!reading || reading->HasProtocolItem(d)))
      (void)WriteDueLines(*slot, std::string(), kMaxLinesPerPush);
  }
}

std::exception_ptr TMultiSampler::WriteDueLines(TMultiSamplerDefinition& slot, const std::string& prefix,
                                                int32_t most) {
  const int32_t d = slot.Index();
  std::exception_ptr first;
  bool openFailed = false;
  bool wrote = false;
  for (int32_t line = 0; line < most; ++line) {
    const int64_t lastLine = slot.State().LastLineMs();
    slot.State().LineDropped();
    if (!CheckLogLine(slot, prefix)) break;
    // A full queue that has room again (the lines before this one made it)
    // tells its amounts now, before the line: the log may be switched off
    // before the next report would tell them.
    TellQueueDropsWithRoom();
    wrote = true;
    try {
      BaseGenerateLogStrings(slot);
      slot.State().LineCommitted();
      LineCommitted(slot, slot.LostLines() == 0);
    } catch (const ELogFileError& e) {
      // The file cannot be opened: the line's reports are used and the
      // line is counted as lost (told when writing works again); the other
      // logs of this push still get their lines. The log goes on with the
      // lines its reports allow, as one that writes would: a line left
      // queued might not be there at the next push (its source removed, its
      // queue cleared).
      slot.State().LineCommitted();
      LineCommitted(slot, false);
      if (!openFailed)
        LogException(FLogId, fmt::format("{}.BaseGenerateLogStrings dIndex={} failed", FName, d), e);
      openFailed = true;
      if (!first) first = std::current_exception();
    } catch (const std::exception& e) {
      // Neither written nor counted: the instant is tried again.
      slot.State().LineDropped();
      LogException(FLogId, fmt::format("{}.BaseGenerateLogStrings dIndex={} failed", FName, d), e);
      if (!first) first = std::current_exception();
      break;
    }
    // Only a line at a later instant than the one before goes on.
    if (!slot.TimeSynchroPending || slot.State().LastLineMs() <= lastLine) break;
  }
  // The last of these lines may have made the room: told now, not at
  // whichever log's line comes next (a restart's comment may come first).
  if (wrote) TellQueueDropsWithRoom();
  return first;
}

void TMultiSampler::TellQueueDropsWithRoom() {
  for (int32_t s = 0; s < GetSamplerSessionCount(); ++s) {
    TMultiSamplerSession* dropping = GetSamplerSessionAt(s);
    if (dropping && dropping->DroppedReports() > 0 && dropping->HasRoom()) CheckQueueDrops(*dropping, false);
  }
}

bool TMultiSampler::CheckLogLine(TMultiSamplerDefinition& slot, const std::string& prefix) {
  const bool debug = DebugOn();
  const int32_t d = slot.Index();
  // Every pushed class of the log is tested, not only the one just pushed:
  // a line waits until the virtual and special reports of its measurement
  // have arrived too.
  const TLogDefinition& def = slot.LogDefinition();
  const int32_t mainIndex = MainSimpleIndex(def);
  for (int32_t j = 0; j < def.GetSimpleCount(); ++j) {
    const TSimpleLogDefinition& simple = *def.GetSimple(j);
    if (!IsPushedClass(simple.StringClass)) {
      if (debug) LogInfo(FLogId, fmt::format("{} skip simple {}", prefix, j));
      continue;
    }
    if (!BaseCheckLogStrings(simple, j == mainIndex, d)) {
      const TMultiSamplerSession* session = FindSamplerSession(simple);
      const std::string source = std::string("Source ") + SessionLetter(simple.SessionIndex);
      return slot.Waits(session && session->GetReportCount(simple.StringClass) > 0
                            ? source + " has not delivered the reports of the next line"
                            : source + " delivers no reports");
    }
  }
  if (!slot.CheckCommonStart()) {
    if (debug) LogInfo(FLogId, fmt::format("{} dIndex={} no common start", prefix, d));
    return false;
  }
  if (slot.TimeSynchroPending && !CheckTimeSynchro(slot)) {
    if (debug) LogInfo(FLogId, fmt::format("{} dIndex={} CheckTimeSynchro missing strings", prefix, d));
    return false;
  }
  if (!slot.TimeSynchroPending) {
    // The line's instant is the main source's report it writes: a log of
    // one source (or one left with one) knows its last line as well, so a
    // full queue's drop of a report up to it is no loss of that log.
    const TSimpleLogDefinition* mainSimple = def.GetSimple(mainIndex);
    const TMultiSamplerSession* main = mainSimple ? FindSamplerSession(*mainSimple) : nullptr;
    const TMultiProtocolItem* item = main ? main->GetProtocolItem(d, mainSimple->StringClass) : nullptr;
    if (item && item->NeededMs >= 0) slot.State().LineChosen(item->NeededMs, main->Session());
  }
  return true;
}

bool TMultiSampler::BaseCheckLogStrings(const TSimpleLogDefinition& simple, bool isMain, int32_t defIndex) {
  TMultiSamplerSession* session = FindSamplerSession(simple);
  if (!session) return false;
  const TCircularStringBuffer* queue = session->GetStrings(simple.StringClass);
  const TMultiProtocolItem* item = session->GetProtocolItem(defIndex, simple.StringClass);
  if (!queue || !item) return false;
  const bool debug = DebugOn();
  // A virtual or special class the source does not deliver holds no line
  // up: the line builder writes placeholders for it.
  if ((simple.StringClass == TLogStringClass::Virtual || simple.StringClass == TLogStringClass::Special) &&
      !session->Delivers(simple.StringClass)) {
    if (debug) Debug(".BaseCheckLogStrings " + LogStringClassToStr(simple.StringClass) + " not delivered");
    return true;
  }
  // A source that leaves holds no line up, nor does any source of a log
  // that ends its stretch: its columns get what it has queued for the
  // line's instant, or placeholders.
  const TMultiSamplerDefinition* slot = GetDefinition(defIndex);
  if (!isMain && (session->Leaving() || (slot && slot->State().Ending()))) return true;
  // Nor does an old clock whose end the new clock's reports measured (its
  // queue cleared or used up): what it has is all it delivers for the lines
  // before that end. A start a session told before any report may be late.
  if (!isMain && session->OldClockEndsMs() >= 0 && session->Clock().NewestMs() >= 0) return true;
  double wanted = 1;
  // A synchronised record takes the report at the line's instant: the
  // alignment waits for it, not for a count (a cleared queue holds fewer).
  if (!isMain && !session->IsSensorSource() && !item->TimeSynchroNeeded) {
    const double f = simple.ReportFactor;
    if (std::isnan(f) || f >= 1) {
      wanted = item->FirstLineDone && !std::isnan(f) ? f : 1;
    } else {
      wanted = 0;
    }
  }
  const double soll = kStringsPerReport * wanted;
  if (debug) {
    Debug(".BaseCheckLogStrings soll=" + FloatToStrGeneral(soll) + " " +
          session->GetDebugText(defIndex, simple.StringClass));
  }
  // The only report of a new clock that repeats a device ms and value of the
  // clock before may be that report sent again: the next report tells.
  if (isMain && session->Clock().OnlyReportAsBefore()) {
    if (debug) Debug(".BaseCheckLogStrings the new clock's only report may be sent again");
    return false;
  }
  const int32_t count = queue->GetCount();
  if (count < 1 || count < soll) {
    if (debug) {
      Debug(fmt::format(".BaseCheckLogStrings: Count={}, soll={} missing strings", count,
                        FloatToStrGeneral(soll)));
    }
    return false;
  }
  // A synchronised record's NeededMs is the report of the line it wrote
  // last (the alignment picks the next one anew); only a record that
  // follows its newest report must still find it.
  if (!item->TimeSynchroNeeded && item->NeededMs != -1 && !item->NeededLost) {
    if (session->FindMs(simple.StringClass, item->NeededMs) < 0) {
      if (debug) Debug(fmt::format(".BaseCheckLogStrings: missing neededMs={}", item->NeededMs));
      return false;
    }
  }
  return true;
}

void TMultiSampler::BaseGenerateLogStrings(TMultiSamplerDefinition& definition) {
  if (DebugOn()) Debug(".BaseGenerateLogStrings dIndex=" + std::to_string(definition.Index()));
  // The line is built first: its reports are used whether a file takes it
  // or not. A header that cannot be written ends the file and resets the
  // records' progress, which would make the line take other reports.
  std::string line;
  definition.LineTime.clear();
  GetSampleData(line, definition);
  const std::string lineTime = definition.LineTime;
  if (!definition.IsOpen() || definition.CheckNewFile()) {
    std::vector<std::string> header;
    if (definition.HeaderPending) header = GetHeaderLines(definition.LogDefinition(), definition.Reason);
    // A file that cannot be opened throws: the file layer counted the line
    // as lost, its reports are used as if it had been written, so the
    // queues and the next line go on.
    definition.WriteLines(header);
    const std::vector<std::string> comments = definition.TakePendingComments();
    // A header that could not be written leaves them for the next file.
    for (const std::string& comment : comments) AddCommentLine(definition, comment);
  }
  definition.LineTime = lineTime;
  const bool wasOpen = definition.IsOpen();
  definition.WriteDataLine(line);
  // A change of the decimal separator ends the file at this line: the line
  // starts the next file instead of being lost.
  if (wasOpen && !definition.IsOpen() && definition.Reason == kReasonSeparatorChanged) {
    std::vector<std::string> header;
    if (definition.HeaderPending) header = GetHeaderLines(definition.LogDefinition(), definition.Reason);
    definition.WriteLines(header);
    definition.WriteDataLine(line);
  }
}

}  // namespace zrv
