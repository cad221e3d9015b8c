// Source events, changed application options and the one-time conversion of
// old linear-combination entries. Most events end the current file of the
// logs they concern, so that the next file's header names the event.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/App_Sessions.h"

namespace zrv {
namespace {

constexpr const char* kClearedLinesText = "reports cleared before the log wrote them";
constexpr double kMsPerDay = 86400000.0;

// The anchor (UTC ms of device ms 0) of the start the session determined
// for its device's clock, when it is neither the clock the records follow
// (nor a start of it derived late) nor an earlier one (within what arrival
// stamps tell); NaN otherwise.
double NewKnownAnchor(const TMultiSamplerSession& session) {
  const auto* zrv = dynamic_cast<const TZRV_MultiSamplerSession*>(&session);
  int64_t knownMs = 0;
  double knownUTC = NAN;
  if (!zrv || !zrv->KnownStart(knownMs, knownUTC)) return NAN;
  const double known = knownUTC * kMsPerDay - static_cast<double>(knownMs);
  const int64_t interval = session.Session() ? std::max(session.Session()->GetIntervalMs(), 0) : 0;
  const double tol = TSourceClock::Tolerance(interval);
  // (Within the stamps' rounding, as the clock judges it: UTC ms held as doubles.)
  const auto near = [tol](double a, double b) {
    return std::isfinite(b) && !TSourceClock::ClearlyBefore(tol, std::fabs(a - b));
  };
  // A start handed over late for the present clock (its reports' stamps
  // gave the anchor) still is that clock's.
  const bool present = near(known, session.AnchorMs()) || near(known, session.Clock().RejectedStartMs());
  // (A device that restarted without telling leaves its session's start
  // at an old clock.)
  return present || session.Clock().WasAnchor(known, tol) ? NAN : known;
}

}  // namespace

bool TZRV_MultiSampler::HasLogTypes(const TLogDefinition& definition, int32_t sessionIndex, bool sourceCopy,
                                    int32_t event) {
  for (int32_t i = 0; i < definition.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *definition.GetSimple(i);
    if (simple.SessionIndex != sessionIndex || simple.SourceCopy != sourceCopy) continue;
    const bool counterTypes = (simple.LogTypes & kCounterLogTypes) != 0;
    const TZRV_MultiSamplerSession* session = FindZrvSession(simple);
    const bool device = session && session->SourceKind().IsDevice();
    switch (event) {
      case seHeaderChanged:
        if (counterTypes) return true;
        break;
      case seMeasurementChanged:
      case seLinesLost:
        if (counterTypes && device) return true;
        break;
      case seDeviceError:
        if (device) return true;
        break;
      case seVKPChannelsChanged:
        if ((simple.LogTypes & kVKPLogTypes) != 0) return true;
        break;
      case seHeaderDataChanged:
      case seText:
      case seReconnected:
        return true;
      default:
        break;
    }
  }
  return false;
}

std::string TZRV_MultiSampler::GetEventText(int32_t sessionIndex, int32_t event) {
  switch (event) {
    case seLinesLost:
      return SourceEventText(sessionIndex, "One or more lines lost due to QMJ transmit buffer overflow");
    case seDeviceError:
      return SourceEventText(sessionIndex, "Device error message received");
    case seVKPChannelsChanged:
      return SourceEventText(sessionIndex, "VKP Channels changed");
    case seVKPCleared:
      return SourceEventText(sessionIndex, "VKP Data cleared");
    case seClosed:
      return SourceEventText(sessionIndex, "closed");
    case seReferenceClock:
      return SourceEventText(sessionIndex, "Reference clock error");
    case seVKPCalibration:
      return SourceEventText(sessionIndex, "VKP Calibration Data changed");
    case 15:
      return kReasonFirstCreate;
    case seReconnected:
      return "Loss of data";
    case seFHRChanged:
      return "FHR Data changed";
    default:
      return TMultiSampler::GetEventText(sessionIndex, event);
  }
}

void TZRV_MultiSampler::EndFiles(const std::vector<int32_t>& defIndices, const std::string& reason) {
  for (int32_t d : defIndices) {
    if (TMultiSamplerDefinition* slot = GetDefinition(d))
      EndFile(*slot, reason, slot->LogDefinition().AddHeader);
  }
}

void TZRV_MultiSampler::UpdateSession(int32_t sessionIndex, bool sourceCopy, int32_t event,
                                      const std::string& text) {
  auto lock = Lock();
  TMultiSamplerSession* session = GetMultiSession(sessionIndex, sourceCopy);
  if (!session) return;
  EndPendingReads();
  const std::string eventText = text.empty() ? GetEventText(sessionIndex, event) : text;
  Debug(fmt::format(".UpdateSession[{}/{}] {}", sessionIndex, BoolToStr(sourceCopy),
                    eventText.empty() ? std::to_string(event) : eventText));
  // The logs the source takes part in, each once.
  std::vector<int32_t> logs;
  for (int32_t p = 0; p < session->GetProtocolCount(); ++p) {
    const TMultiProtocolItem* item = session->GetProtocolItemAt(p);
    if (item && std::find(logs.begin(), logs.end(), item->FDefIndex) == logs.end())
      logs.push_back(item->FDefIndex);
  }
  auto concerned = [&](auto predicate) {
    std::vector<int32_t> selected;
    for (int32_t d : logs) {
      const TMultiSamplerDefinition* slot = GetDefinition(d);
      if (slot && predicate(*slot)) selected.push_back(d);
    }
    return selected;
  };
  // Reports the device measured were lost on their way: the next one may
  // be a restarted clock's whose first reports were among them.
  if (event == seLinesLost || (event == seText && eventText.find("lines lost") != std::string::npos))
    session->ReportsLost();
  switch (event) {
    case seLinesLost:
      TellClearedLines(*session, kClearedLinesText);
      session->ClearReportStrings();
      EndFiles(concerned([](const TMultiSamplerDefinition& slot) { return slot.IsOpen(); }), eventText);
      break;
    case seDataCleared:
    case seVKPCleared:
      // The logs go on; their next lines wait for new reports.
      TellClearedLines(*session, kClearedLinesText);
      session->ClearReportStrings();
      break;
    case seMeasurementChanged:
      // A held fall that began after the old clock's newest report is the
      // device's time started again before the settings: the lines that
      // waited for the old clock get its values before the clear.
      TakeHeldFallAsNewClock(*session);
      // Reports of the old settings do not belong in a file of the new ones:
      // each log whose main source this is tells what it had not written,
      // right after its last line, and goes on with the new settings' first
      // instant (a new clock included) instead of starting its lines anew.
      TellClearedLines(*session, kClearedLinesText);
      session->ClearReportStrings();
      session->ExpectNewClock();
      if (!std::isfinite(session->ClockEndedUtcMs())) {
        // The settings end the old clock at its newest report: what it
        // never delivered is not counted here, nor by a close after them
        // (the count would hang on whether a close follows).
        const double anchor = session->AnchorMs();
        const int64_t newest = session->NewestPushedMs();
        session->SetClockEndedUtcMs(std::isfinite(anchor) && newest >= 0
                                        ? anchor + static_cast<double>(newest)
                                        : NowUTC() * kMsPerDay);
      }
      TMultiSampler::UpdateSession(sessionIndex, sourceCopy, event, eventText);
      break;
    case seClosed:
    case seReconnected:
      DecideHeldAtClose(*session);
      // The device's next report may start its time again at the old one's
      // newest device ms (a clock of one report).
      session->ExpectNewClock();
      // Also the instants the closed clock measured that never reached the
      // program (still in the device or its transport when it closed).
      TellClearedLines(*session, kClearedLinesText, true);
      session->SetCountedAtCloseMs(NeverReadUpToMs(*session));
      // The closed clock measured nothing after the close: a second close
      // before its next clock's first report counts none of its instants.
      if (!std::isfinite(session->ClockEndedUtcMs())) session->SetClockEndedUtcMs(NowUTC() * kMsPerDay);
      session->ClearReportStrings();
      EndFiles(logs, eventText);
      break;
    case seReferenceClock:
      TellClearedLines(*session, kClearedLinesText);
      session->ClearReportStrings();
      EndFiles(logs, eventText);
      break;
    case seVKPCalibration:
      EndFiles(concerned([&](const TMultiSamplerDefinition& slot) {
                 const TLogDefinition& def = slot.LogDefinition();
                 return def.HasSimple(sessionIndex, sourceCopy, sltVKP, -1) ||
                        def.HasSimple(sessionIndex, sourceCopy, sltVKPDiff, -1);
               }),
               eventText);
      break;
    case seFHRChanged:
      EndFiles(concerned([&](const TMultiSamplerDefinition& slot) {
                 return slot.LogDefinition().HasSimpleLogTypes(sessionIndex, sourceCopy,
                                                               kCounterLogTypes | kVirtualCounterLogTypes);
               }),
               eventText);
      break;
    default:
      TMultiSampler::UpdateSession(sessionIndex, sourceCopy, event, eventText);
      break;
  }
}

void TZRV_MultiSampler::UpdateOptions(int32_t flags) {
  std::string text;
  bool sensorLogsOnly = false;
  if (flags == sofTemperatureUnit) {
    text = "Temperature unit changed";
    sensorLogsOnly = true;
  } else if ((flags & (sofLogTimeFormat | sofLogTimeSource | sofLogTimeZone)) != 0) {
    text = "Time settings changed";
  } else {
    return;
  }
  auto lock = Lock();
  Debug(fmt::format(".UpdateOptions flags={} {}", flags, text));
  std::vector<int32_t> logs;
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    const TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot) continue;
    if (sensorLogsOnly) {
      const TLogDefinition& def = slot->LogDefinition();
      bool sensor = false;
      for (int32_t i = 0; i < def.GetSimpleCount() && !sensor; ++i) {
        const TZRV_MultiSamplerSession* session = FindZrvSession(*def.GetSimple(i));
        sensor = session && session->SourceKind().IsSensor();
      }
      if (!sensor) continue;
    }
    logs.push_back(d);
  }
  EndFiles(logs, text);
}

void TZRV_MultiSampler::TransformLinComb(int32_t sessionIndex, int32_t virtualChannelA,
                                         int32_t virtualChannelB) {
  auto lock = Lock();
  const std::string name = fmt::format(".TransformLinComb[{}/False]", sessionIndex);
  Debug(fmt::format("{} DefinitionList.Count={}", name, GetDefinitionCount()));
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TLogDefinition* def = GetLogDefinition(d);
    if (!def) continue;
    std::vector<TSimpleLogDefinition*> linComb;
    TSimpleLogDefinition* virtualSimple = nullptr;
    for (int32_t i = 0; i < def->GetSimpleCount(); ++i) {
      TSimpleLogDefinition* simple = def->GetSimple(i);
      if (simple->SessionIndex != sessionIndex || simple->SourceCopy) continue;
      if (simple->StringClass == TLogStringClass::Standard &&
          (simple->IsEnabled(2, 1) || simple->IsEnabled(2, 2))) {
        linComb.push_back(simple);
      }
      if (simple->StringClass == TLogStringClass::Virtual && !virtualSimple) virtualSimple = simple;
    }
    if (linComb.empty()) {
      Debug(fmt::format("{} no LinComb definitione for dIndex={}", name, d));
      continue;
    }
    Debug(fmt::format("{} found LinComb dIndex={}", name, d));
    TLogEnabledMatrix flags{};
    std::string row1(kLogEnabledColumns, '0');
    if (virtualSimple) {
      Debug(fmt::format("{} found virtual channel dIndex={}", name, d));
      flags = virtualSimple->Enabled;
      row1 = virtualSimple->GetEnabledString(1);
    }
    for (int32_t channel : {virtualChannelA, virtualChannelB}) {
      if (channel < 1 || channel > kLogEnabledColumns) continue;
      Debug(fmt::format("{} enable virtual channel {}", name, channel));
      flags[0][static_cast<std::size_t>(channel - 1)] = true;
      row1[static_cast<std::size_t>(channel - 1)] = '1';
    }
    Debug(fmt::format("{} logEnabledString={}", name, row1));
    if (!virtualSimple) {
      Debug(fmt::format("{} create new virtual channel definition for dIndex={}", name, d));
      auto created =
          std::make_unique<TSimpleLogDefinition>(sessionIndex, 0u, false, TLogStringClass::Virtual, flags);
      created->AddLogType(sltVFreqAbs);
      def->AddSimple(std::move(created));
    } else {
      virtualSimple->SetEnabledString(1, row1);
      virtualSimple->AddLogType(sltVFreqAbs);
    }
    for (TSimpleLogDefinition* simple : linComb) {
      Debug(fmt::format("{} clear LinComb dIndex={}", name, d));
      simple->SetEnabledString(2, std::string(kLogEnabledColumns, '0'));
    }
  }
  BaseLogDefinitionsChanged(false, sessionIndex, false);
}

// ---- Restarted clocks -------------------------------------------------------------

TZRV_MultiSamplerSession* TZRV_MultiSampler::MainDeviceSession(const TLogDefinition& definition) const {
  auto* session = dynamic_cast<TZRV_MultiSamplerSession*>(MainSession(definition));
  return session && session->SourceKind().IsDevice() ? session : nullptr;
}

void TZRV_MultiSampler::RestartAlignment(TMultiSamplerDefinition& definition,
                                         const TMultiSamplerSession& restarted) {
  const int32_t d = definition.Index();
  definition.CommonStartPending = true;
  definition.OffsetsChecked = false;
  // Its newest report at the log's start was one of the old clock.
  definition.State().ForgetNewestAtStart(restarted.Session());
  // The log's time is its main source's device ms: when that clock went on,
  // the next line is the one after the last, whatever the other sources'
  // new offsets; after a restart of the main clock it is the new clock's
  // first instant.
  const TMultiSamplerSession* main = MainDeviceSession(definition.LogDefinition());
  if (!main || main->SessionIndex() == restarted.SessionIndex()) definition.State().MainClockRestarted(main);
  for (int32_t s = 0; s < GetSamplerSessionCount(); ++s) {
    TMultiSamplerSession* session = GetSamplerSessionAt(s);
    if (!session) continue;
    for (int32_t p = 0; p < session->GetProtocolCount(); ++p) {
      TMultiProtocolItem* item = session->GetProtocolItemAt(p);
      if (item && item->FDefIndex == d && item->TimeSynchroNeeded) item->RestartSynchro();
    }
  }
  if (DebugOn()) {
    Debug(fmt::format(".RestartAlignment dIndex={} session={} lastLineMs={}", d, restarted.SessionIndex(),
                      definition.State().LastLineMs()));
  }
}

bool TZRV_MultiSampler::OwesLinesAfter(const TMultiSamplerDefinition& slot,
                                       const TMultiSamplerSession& session, int64_t& afterMs) const {
  if (!slot.LogDefinition().Enabled || !slot.TimeSynchroPending || !session.HasProtocolItem(slot.Index()))
    return false;
  if (MainDeviceSession(slot.LogDefinition()) != &session) return false;
  return slot.State().OwesLinesAfter(session.Session(), afterMs);
}

int64_t TZRV_MultiSampler::UnwrittenLines(const TMultiSamplerDefinition& slot,
                                          const TMultiSamplerSession& session) const {
  int64_t last = -1;
  if (!OwesLinesAfter(slot, session, last)) return 0;
  const TMultiSamplerSession::TMsList* ms = session.GetMsList(TLogStringClass::Standard);
  if (!ms) return 0;
  // A new clock's only report that repeats a report of the clock before may
  // be that report sent again: no instant of the new clock.
  const int64_t copy = session.Clock().OnlyReportAsBefore() ? session.Clock().NewestMs() : -1;
  return std::count_if(ms->begin(), ms->end(), [&](int64_t m) { return m > last && m != copy; });
}

void TZRV_MultiSampler::NotifyLogLinesMissing(TMultiSamplerDefinition& definition, const std::string& text) {
  NotifyReportsLost(text + ": " + definition.LogDefinition().FileName);
  AddCommentLine(definition, text);
}

int64_t TZRV_MultiSampler::NeverReadLines(const TMultiSamplerDefinition& slot,
                                          const TMultiSamplerSession& session) const {
  int64_t last = -1;
  if (OwesLinesAfter(slot, session, last)) return NeverRead(session);
  // A log of one source writes each report as it comes: one that wrote a
  // line of this clock loses its instants that never came as well.
  const TLogState::TLineMark& newest = slot.State().NewestLine();
  if (slot.LogDefinition().Enabled && !slot.TimeSynchroPending && session.HasProtocolItem(slot.Index()) &&
      MainDeviceSession(slot.LogDefinition()) == &session && newest.Source == session.Session() &&
      newest.Clock == session.ClockNumber())
    return NeverRead(session);
  return 0;
}

int64_t TZRV_MultiSampler::NeverReadUpToMs(const TMultiSamplerSession& session) const {
  const int64_t n = NeverRead(session);
  const int64_t interval = session.Session() ? session.Session()->GetIntervalMs() : 0;
  return n > 0 ? std::max(session.NewestPushedMs(), session.CountedAtCloseMs()) + n * interval
               : session.CountedAtCloseMs();
}

int64_t TZRV_MultiSampler::NeverRead(const TMultiSamplerSession& session) const {
  const double anchor = session.AnchorMs();
  // After those an earlier close counted already (the clock had no report
  // since: a second close counts no instant twice).
  const int64_t newest = std::max(session.NewestPushedMs(), session.CountedAtCloseMs());
  const int64_t interval = session.Session() ? session.Session()->GetIntervalMs() : 0;
  if (!std::isfinite(anchor) || newest < 0 || interval <= 0) return 0;
  // Instants newest + k x interval (k >= 1) measured before the close (or
  // before an earlier close ended the clock; new settings end it at its
  // newest); one at that moment itself (within a ms: UTC as days rounds)
  // was not.
  const double ended = session.ClockEndedUtcMs();
  const double until = std::isfinite(ended) ? ended : NowUTC() * kMsPerDay;
  const double span = until - anchor - static_cast<double>(newest) - 1.0;
  return std::max<int64_t>(0, static_cast<int64_t>(std::ceil(span / static_cast<double>(interval))) - 1);
}

void TZRV_MultiSampler::TellClearedLines(TMultiSamplerSession& session, const std::string& what,
                                         bool closed) {
  // Another source's cleared reports become placeholders; the main source's
  // reports that a log has not used yet are lines that log will not have.
  // Each log tells its own amount, and only its own.
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot) continue;
    const int64_t lost = UnwrittenLines(*slot, session) + (closed ? NeverReadLines(*slot, session) : 0);
    if (lost == 0) continue;
    NotifyLogLinesMissing(*slot,
                          fmt::format("Source {}: {} {}", SessionLetter(session.SessionIndex()), lost, what));
  }
}

bool TZRV_MultiSampler::DropConcerns(const TMultiSamplerDefinition& slot, const TMultiSamplerSession& session,
                                     int64_t droppedMs) const {
  if (!slot.TimeSynchroPending) {
    if (!TMultiSampler::DropConcerns(slot, session, droppedMs)) return false;
    // A log that writes its source's newest report has passed every report
    // up to its last line; reports from before it started (switched on, its
    // main source gone) were never its lines.
    const TLogState& state = slot.State();
    if (state.ContinuesOn(session.Session()) && droppedMs <= state.LastLineMs()) return false;
    // Nor was a report older than the newest while it has written no line
    // yet (its main source's others gone, say): it begins at the newest.
    if (!state.Wrote() && droppedMs < session.NewestPushedMs()) return false;
    const int64_t writtenUpTo = state.WrittenUpTo(session.Session());
    return writtenUpTo < 0 || droppedMs > writtenUpTo;
  }
  int64_t last = -1;
  return OwesLinesAfter(slot, session, last) && droppedMs > last;
}

namespace {
std::string LateText(const TMultiSamplerSession& session, int64_t deviceMs, int64_t newestMs) {
  return fmt::format("Source {}: 1 reports dropped as late (device time {} ms after {} ms)",
                     SessionLetter(session.SessionIndex()), deviceMs, newestMs);
}
}  // namespace

void TZRV_MultiSampler::LateReportDropped(TMultiSamplerSession& session, int64_t deviceMs, int64_t newestMs,
                                          int64_t clock) {
  const TLogState::TLineMark at{session.Session(), clock, deviceMs};
  const std::string text = LateText(session, deviceMs, newestMs);
  // A log without its first line yet (also one added later that starts on
  // reports other logs kept queued) finds it there.
  session.NoteLateReport(deviceMs, text);
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !slot->LogDefinition().Enabled || !session.HasProtocolItem(d)) continue;
    if (MainDeviceSession(slot->LogDefinition()) != &session) continue;
    slot->State().LateReport(at, text);
    TellLateReports(*slot);
  }
  TellLateOfEndedStretches(session, clock, deviceMs, text);
}

void TZRV_MultiSampler::TellLateOfEndedStretches(const TMultiSamplerSession& session, int64_t clock,
                                                 int64_t deviceMs, const std::string& text) {
  for (TEndedStretch& e : FEndedStretches) {
    if (e.Source != &session || e.Clock != clock || deviceMs <= e.FirstMs || deviceMs >= e.LastMs ||
        !e.Told.insert(deviceMs).second)
      continue;
    NotifyReportsLost(text + ": " + e.DefinitionFile);
    // A file that cannot be reached now has it in the message list only.
    if (!e.File.empty() && !TMultiSamplerDefinition::AppendComments(e.File, {text}, GetTimeString(), e.Write))
      Debug(".TellLateOfEndedStretches not written to " + e.File);
  }
}

void TZRV_MultiSampler::TellHeldLateOfEndedStretches(const TMultiSamplerSession& session) {
  const TSourceClock& clock = session.Clock();
  for (const int64_t ms : clock.HeldLateMs())
    TellLateOfEndedStretches(session, session.ClockNumber(), ms, LateText(session, ms, clock.NewestMs()));
}

void TZRV_MultiSampler::TellHeldLateReports(TMultiSamplerDefinition& slot, const TMultiSamplerSession& main) {
  TLogState& state = slot.State();
  // A report below the newest that was never delivered waits in the clock
  // for the next one to tell whether the clock went on (then it is late):
  // the stretch ends before that, and owes it as late, before the lines it
  // still writes (as the next report would have told it).
  const TSourceClock& clock = main.Clock();
  for (const int64_t ms : clock.HeldLateMs())
    state.LateReport({main.Session(), main.ClockNumber(), ms}, LateText(main, ms, clock.NewestMs()));
  TellLateReports(slot);
}

void TZRV_MultiSampler::TellLateAtStretchEnd(TMultiSamplerDefinition& slot,
                                             const TMultiSamplerSession& main) {
  TLogState& state = slot.State();
  const TSourceClock& clock = main.Clock();
  TEndedStretch ended;
  for (const int64_t ms : clock.HeldLateMs()) ended.Told.insert(ms);
  TellLateReports(slot);
  // Reports of instants it wrote past that have not come yet are owed by
  // this stretch when they come late.
  const TLogState::TLineMark& first = state.FirstLine();
  const TLogState::TLineMark& newest = state.NewestLine();
  if (first.Source != main.Session() || newest.Source != first.Source || newest.Clock != main.ClockNumber() ||
      !LineAfter(newest, first))
    return;
  ended.Source = &main;
  ended.Clock = newest.Clock;
  // Lines on an earlier clock: every instant of this one up to the newest.
  ended.FirstMs = first.Clock == newest.Clock ? first.Ms : -1;
  ended.LastMs = newest.Ms;
  ended.File = slot.LastWrittenFile();
  ended.DefinitionFile = slot.LogDefinition().FileName;
  ended.Write = slot.WriteFunc();
  FEndedStretches.push_back(std::move(ended));
  if (FEndedStretches.size() > kMaxEndedStretches) FEndedStretches.pop_front();
}

void TZRV_MultiSampler::LineCommitted(TMultiSamplerDefinition& slot, bool /*written*/) {
  const TZRV_MultiSamplerSession* main = MainDeviceSession(slot.LogDefinition());
  if (!main || !main->Session()) return;
  TLogState& state = slot.State();
  const int64_t ms = slot.TimeSynchroPending ? state.LastLineMs() : main->LastStandardMs();
  if (ms < 0 || (slot.TimeSynchroPending && state.LastLineSource() != main->Session())) return;
  const TLogState::TLineMark line{main->Session(), main->ClockNumber(), ms};
  std::vector<std::pair<int64_t, std::string>> late;
  if (!state.HasFirstLineOf(line.Source)) {
    // The log's lines begin with the first written or counted as lost to
    // its file: a late report after it is an instant no amount of lost
    // lines holds.
    for (const TMultiSamplerSession::TLateReport& r : main->LateReports()) late.emplace_back(r.Ms, r.Text);
  }
  state.LineOfMainWritten(line, late);
  TellLateReports(slot);
}

void TZRV_MultiSampler::TellLateReports(TMultiSamplerDefinition& slot) {
  for (const std::string& text : slot.State().TakeLateReportsPassed()) NotifyLogLinesMissing(slot, text);
}

double TZRV_MultiSampler::NewClockBehindGap(const TMultiSamplerSession& session) const {
  return std::isfinite(session.AnchorMs()) ? NewKnownAnchor(session) : NAN;
}

void TZRV_MultiSampler::SourceClockRestarted(TMultiSamplerSession& session, int64_t deviceMs,
                                             int64_t measuredFromMs, int64_t previousMs, double anchorMs) {
  const std::string source = std::string("Source ") + SessionLetter(session.SessionIndex());
  const std::string text = fmt::format("{}: device time started again at {} ms", source, deviceMs);
  if (DebugOn()) Debug(fmt::format(".SourceClockRestarted {} (after {} ms)", text, previousMs));
  // The new clock measured from its least known device ms on (a late
  // report of it included), but not before the old clock's newest report.
  const double oldAnchor = session.RecordsAnchorMs();
  double newStartMs = anchorMs + static_cast<double>(deviceMs);
  if (measuredFromMs < deviceMs && std::isfinite(anchorMs) && std::isfinite(oldAnchor) && previousMs >= 0)
    newStartMs = std::max(anchorMs + static_cast<double>(measuredFromMs),
                          std::min(newStartMs, oldAnchor + static_cast<double>(previousMs) + 1.0));
  // Lines of other main sources whose instant the old clock reached, that
  // waited only for what its held reports were, come before the restart.
  WriteLinesOfOldClock(session, newStartMs, true);
  // Reports of the old clock that a log whose main source this is has not
  // written are lines it will not have: each log tells its own amount.
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    // Only a log that aligns several clocks is concerned.
    if (!slot || !slot->LogDefinition().Enabled || !slot->TimeSynchroPending || !session.HasProtocolItem(d))
      continue;
    const int64_t stale = UnwrittenLines(*slot, session);
    if (stale > 0) {
      NotifyLogLinesMissing(*slot, fmt::format("{}, {} reports of the old time dropped", text, stale));
    } else {
      AddCommentLine(*slot, text);
    }
  }
  // What a log keeps of the old clock's device ms (the instants it wrote,
  // the reports it starts after) says nothing of the new one, also for a log
  // switched off now: switched on, it would wait for the new clock to pass
  // them.
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    if (TMultiSamplerDefinition* slot = GetDefinition(d))
      slot->State().SourceClockRestarted(session.Session());
  }
  // Lines of other main sources that wait for this one up to the new
  // clock's first instant: its old clock's values (or placeholders) are
  // all it will deliver for them.
  WriteLinesOfOldClock(session, newStartMs);
  // Those that also wait for a third source keep its old values.
  KeepOldClockValues(session, std::isfinite(oldAnchor) && std::isfinite(anchorMs)
                                  ? std::llround(newStartMs - oldAnchor)
                                  : -1);
  // Reports of the old clock cannot be put beside those of the new one;
  // what a close counted of it says nothing of the new one.
  session.ClearReportStrings(true);
  session.SetCountedAtCloseMs(-1);
  // The new clock's records start at its anchor; before its first report
  // none is known, and no value of it is paired by a guess.
  for (int32_t p = 0; p < session.GetProtocolCount(); ++p) {
    TMultiProtocolItem* item = session.GetProtocolItemAt(p);
    if (!item) continue;
    if (std::isfinite(anchorMs)) {
      item->SetStartAtAnchor(anchorMs);
    } else {
      item->StartUTC = NAN;
      item->StartValid = false;
      item->OffsetValid = false;
    }
  }
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !slot->LogDefinition().Enabled || !slot->TimeSynchroPending || !session.HasProtocolItem(d))
      continue;
    RestartAlignment(*slot, session);
  }
}

}  // namespace zrv
