// Time synchronisation of a log of several counters. Each device has its own
// clock and interval; a line must put side by side what was measured at the
// same instant. The log finds:
// 1. a common interval that every device source's interval divides;
// 2. a common start: every device source's start moved to the next multiple
//    of the common interval counted from midnight, all to the latest one;
// 3. for different devices, the offset of each device's ms to the main
//    source's (from the starts);
// 4. before every line, the span of main-source time for which every source
//    has reports, and in it the device ms each source's report must have
//    (NeededMs).
// A False answer never reports an error: the log waits for the next report.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/App_Sessions.h"

namespace zrv {
namespace {

// UTC ms utcMs lies by device ms deviceMs of a clock anchored at anchorMs,
// within the stamps' rounding (UTC ms held as doubles).
bool ByDeviceMs(double utcMs, double anchorMs, int64_t deviceMs) {
  return std::isfinite(utcMs) &&
         !TSourceClock::ClearlyBefore(static_cast<double>(deviceMs), utcMs - anchorMs);
}

constexpr double kMsPerDay = 86400000.0;
// A grid counted from midnight needs no longer step than a day.
constexpr int64_t kMaxCommonInterval = 86400000;
// Gaps of the main source one line steps over (each ends at a report held).
constexpr int kMaxLineMoves = 4;

// The first report source delivered since the log's stretch began was of a
// clock before its present one.
bool FirstSinceOnClockBefore(const TLogState& state, const TZRV_MultiSamplerSession& source) {
  return state.FirstSinceUtcOf(source.Session()) < source.RecordsAnchorMs() - TSourceClock::kStampSlackMs;
}

// Whole multiples of v at or below x (floor, also before device time 0).
int64_t FloorMultiples(int64_t x, int64_t v) {
  return x / v - ((x % v != 0 && x < 0) ? 1 : 0);
}

// Another source's grid point (device ms) for instant x of its clock: the
// last multiple of v at or before x, or the next one when it lies just
// after x, within the stamps' slack (that measurement is of the instant).
int64_t GridPointOf(int64_t x, int64_t v) {
  int64_t q = FloorMultiples(x, v);
  if (v * (q + 1) <= x + SameInstantSlackMs(v)) ++q;
  return v * q;
}

std::string DateText(double dateTime) {
  return std::isnan(dateTime) ? std::string("NaN") : FormatDateTime("yymmdd_hh:nn:ss.zzz", dateTime);
}

bool LogsCounterTypes(const TSimpleLogDefinition& simple) {
  return (simple.LogTypes & (kCounterLogTypes | kVirtualCounterLogTypes)) != 0;
}

// Whole milliseconds between two date-times (b - a), rounded.
int64_t MsBetweenDates(double a, double b) {
  return static_cast<int64_t>(std::llround((b - a) * kMsPerDay));
}

}  // namespace

// ---- Common interval and start ----------------------------------------------------

void TZRV_MultiSamplerDefinition::CheckCommonInterval() {
  CommonInterval = static_cast<uint32_t>(CommonIntervalOf(false));
  if (FZrvSampler.DebugOn()) Debug(fmt::format(".CheckCommonInterval common interval={}", CommonInterval));
}

int64_t TZRV_MultiSamplerDefinition::CommonIntervalOf(bool withoutLeaving) {
  const bool debug = FZrvSampler.DebugOn();
  const TLogDefinition& def = LogDefinition();
  std::vector<int64_t> intervals;
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    TZRV_MultiSamplerSession* session = FZrvSampler.FindZrvSession(*def.GetSimple(i));
    if (!session || !session->Session() || !session->SourceKind().IsDevice()) continue;
    if (withoutLeaving && session->Leaving()) continue;
    const int32_t interval = session->Session()->GetIntervalMs();
    // Not known yet: left out until the source announces it (a new
    // interval rebuilds the log).
    if (interval > 0) intervals.push_back(interval);
  }
  int64_t common = intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end());
  if (debug) Debug(fmt::format(".CheckCommonInterval max interval={}", common));
  bool fits = false;
  while (common > 0 && !fits) {
    fits = true;
    for (int64_t interval : intervals) {
      if (common % interval == 0) continue;
      if (debug)
        Debug(fmt::format(".CheckCommonInterval passt nicht: common={} session={}", common, interval));
      fits = false;
      break;
    }
    if (fits) break;
    if (common * 2 > kMaxCommonInterval) {
      // Intervals off the 1-2-5 ladder (300 and 500) never fit a doubled
      // maximum: their least common multiple does.
      common = 1;
      for (int64_t interval : intervals)
        common = std::min(std::lcm(common, interval), kMaxCommonInterval + 1);
      if (common > kMaxCommonInterval) common = 0;
      break;
    }
    common *= 2;
  }
  return common;
}

bool TZRV_MultiSamplerDefinition::Waits(const std::string& reason) {
  const TLogState::TWaitNotice notice =
      State().Waits(GetClock().MonotonicUs(), std::max(kWaitNoticeUs, 3 * LongestIntervalUs()));
  if (notice != TLogState::TWaitNotice::None) FWaitingLogs.fetch_add(1);
  if (notice == TLogState::TWaitNotice::Tell) FZrvSampler.NotifyLogWaits(LogDefinition().FileName, reason);
  return false;
}

int64_t TZRV_MultiSamplerDefinition::LongestIntervalUs() const {
  int64_t longest = 0;
  const TLogDefinition& def = LogDefinition();
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TZRV_MultiSamplerSession* session = FZrvSampler.FindZrvSession(*def.GetSimple(i));
    if (session && session->Session())
      longest = std::max<int64_t>(longest, session->Session()->GetIntervalMs() * int64_t{1000});
  }
  return longest;
}

int64_t TZRV_MultiSamplerDefinition::BoundUs() const {
  const int64_t interval = CommonInterval > 0 ? int64_t{CommonInterval} * 1000 : LongestIntervalUs();
  return std::max<int64_t>(kWaitNoticeUs, 3 * interval);
}

bool TZRV_MultiSamplerDefinition::Continues() const {
  const TZRV_MultiSamplerSession* main = FZrvSampler.MainDeviceSession(LogDefinition());
  return main && State().ContinuesOn(main->Session());
}

void TZRV_MultiSamplerDefinition::TellLeftOut(const std::string& source, const std::string& reason) {
  FZrvSampler.NotifyLogLeavesOut(LogDefinition().FileName, source, reason);
}

void TZRV_MultiSamplerDefinition::StopWaiting() {
  // The indicator follows the log's state now; the operator hears the end
  // of the told wait with the log's next line.
  if (State().StopWaiting()) FWaitingLogs.fetch_sub(1);
}

void TZRV_MultiSamplerDefinition::WaitEnds() {
  bool counted = false;
  const bool told = State().WaitEnds(counted);
  if (counted) FWaitingLogs.fetch_sub(1);
  if (told) FZrvSampler.NotifyLogWritesAgain(LogDefinition().FileName);
}

bool TZRV_MultiSamplerDefinition::CheckCommonStart() {
  if (!StartsInCommon()) return false;
  // A synchronised log may still wait for its sources' reports.
  if (!TimeSynchroPending) WaitEnds();
  return true;
}

bool TZRV_MultiSamplerDefinition::StartsInCommon() {
  if (!CommonStartPending) return true;
  const bool debug = FZrvSampler.DebugOn();
  const TLogDefinition& def = LogDefinition();
  if (def.GetSimpleCount() < 2) {
    if (debug) Debug(".CheckCommonStart: Count<2 -> True");
    CommonStartPending = false;
    return true;
  }
  struct TDeviceSimple {
    int32_t Index;
    TZRV_MultiSamplerSession* Session;
    TMultiProtocolItem* Item;
  };
  std::vector<TDeviceSimple> devices;
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *def.GetSimple(i);
    TZRV_MultiSamplerSession* session = FZrvSampler.FindZrvSession(simple);
    if (!session || !session->SourceKind().IsDevice()) continue;
    devices.push_back({i, session, session->GetProtocolItem(Index(), simple.StringClass)});
  }
  // One device's entries (standard and virtual, its VKP part) share its
  // clock: only several devices need a common start.
  std::vector<int32_t> indices;
  for (const TDeviceSimple& d : devices) {
    if (std::find(indices.begin(), indices.end(), d.Session->SessionIndex()) == indices.end()) {
      indices.push_back(d.Session->SessionIndex());
    }
  }
  if (indices.size() < 2) {
    if (debug) Debug(".CheckCommonStart: Tavrosession.Count<2 -> True");
    CommonStartPending = false;
    return true;
  }
  CheckCommonInterval();
  if (CommonInterval == 0) {
    if (debug) Debug(".CheckCommonStart failed: no interval known");
    return Waits("the interval of its sources is not known yet");
  }
  double maxDt = NAN;
  bool changed = false;
  const bool continues = Continues() || State().GoesOnOnNewClock();
  const TZRV_MultiSamplerSession* mainSession = FZrvSampler.MainDeviceSession(def);
  for (const TDeviceSimple& d : devices) {
    // The records start at the anchor of the source's present clock (from
    // the arrival stamps of its reports): a log defined or rebuilt later
    // takes it from there. A clock without a report yet has none: no guess.
    // (The anchor its queued records are on: the lines of an old clock are
    // written while the clock already has the new one's.)
    const double recordsAnchor = d.Session->StartAnchorMs();
    if (d.Item && !d.Item->StartValid && std::isfinite(recordsAnchor)) {
      if (debug) Debug(".CheckCommonStart start of the source's clock");
      d.Item->SetStartAtAnchor(recordsAnchor);
      OffsetsChecked = false;
    }
    if (!d.Item || !d.Item->StartValid || !std::isfinite(d.Item->StartUTC)) {
      if (debug) {
        Debug(".CheckCommonStart failed: not StartValid, prot=" +
              (d.Item ? d.Item->ToString() : std::string("nil")));
      }
      return Waits(std::string("Source ") + SessionLetter(d.Session->SessionIndex()) +
                   " has no device start time yet");
    }
    // A log that goes on after its last line needs only the sources'
    // starts (for the offsets): its next line is the instant after the last.
    if (continues) continue;
    int64_t addMs = 0;
    const double t = d.Item->GetAlignedStart(CommonInterval, addMs);
    if (debug) {
      Debug(fmt::format(".CheckCommonStart simple={} Session={}/{} prot={} laufDt={} diffMs={}", d.Index,
                        d.Session->SessionIndex(), BoolToStr(d.Session->IsCopy()), d.Item->ToString(),
                        DateText(t), addMs));
    }
    if (addMs > 0) changed = true;
    if (std::isnan(maxDt)) {
      maxDt = t;
    } else if (MsBetweenDates(maxDt, t) != 0) {
      // Compared in whole ms: the same instant reached through two sums of
      // doubles is the same start.
      changed = true;
      maxDt = std::max(maxDt, t);
    }
  }
  if (continues) {
    if (debug) Debug(".CheckCommonStart goes on after the last line");
    CommonStartPending = false;
    OffsetsChecked = false;
    return true;
  }
  if (!changed) {
    CommonStart = maxDt;
    CommonStartPending = false;
    if (debug) Debug(".CheckCommonStart=" + DateText(maxDt));
    return true;
  }
  if (debug) Debug(".CheckCommonStart Startzeiten setzen auf " + DateText(maxDt));
  // Every source must reach the start before any record moves to it: a
  // start not found leaves the records' own starts, from which it is found
  // again (without a source that leaves, say).
  std::vector<int64_t> startMs;
  for (const TDeviceSimple& d : devices) {
    TMultiProtocolItem& r = *d.Item;
    // 64-bit throughout: device ms beyond 2^32 are ordinary.
    const int64_t shift = DateTimeToMsCount(maxDt - r.StartUTC);
    const int64_t ms = shift + r.StartMs;
    if (debug) Debug(fmt::format(". diff DT in ms={}", shift));
    const TMultiSamplerSession::TMsList* list = d.Session->GetMsList(r.StringClass);
    // Another source's report within the stamps' slack before the start
    // serves its instant (rule of the grid point). A source that leaves
    // never reaches it: the lines that waited for it get placeholders for
    // what it did not deliver.
    const int64_t slack = d.Session != mainSession && d.Session->Session()
                              ? SameInstantSlackMs(d.Session->Session()->GetIntervalMs())
                              : 0;
    if ((!list || list->empty() || list->back() + slack < ms) && !d.Session->Leaving()) {
      if (debug) {
        Debug(fmt::format(".CheckCommonStart set new start time failed: last={} needed={}",
                          list && !list->empty() ? list->back() : -1, ms));
      }
      return Waits(
          fmt::format("Source {} reaches the common start {} in {} s",
                      SessionLetter(d.Session->SessionIndex()), FormatDateTime("hh:nn:ss", maxDt),
                      list && !list->empty() ? (ms - list->back() + 999) / 1000 : (ms - r.StartMs) / 1000));
    }
    startMs.push_back(ms);
  }
  for (std::size_t k = 0; k < devices.size(); ++k) {
    if (debug)
      Debug(fmt::format(".CheckCommonStart set new start time: dt={} ms={}", DateText(maxDt), startMs[k]));
    devices[k].Item->SetStart(startMs[k], maxDt);
    // A moved start moves the offsets.
    OffsetsChecked = false;
  }
  if (debug) Debug(".CheckCommonStart ok");
  CommonStartPending = false;
  return true;
}

int64_t TZRV_MultiSamplerDefinition::CommonStartMainMs(bool withoutLeaving) {
  if (Continues() || State().GoesOnOnNewClock()) return -1;
  const TLogDefinition& def = LogDefinition();
  const TZRV_MultiSamplerSession* mainSession = FZrvSampler.MainDeviceSession(def);
  // The main source's start the result is counted from.
  double mainStartUTC = NAN;
  int64_t mainStartMs = 0;
  std::vector<const TZRV_MultiSamplerSession*> sessions;
  double start = NAN;
  if (!withoutLeaving) CheckCommonInterval();
  const int64_t common = withoutLeaving ? CommonIntervalOf(true) : static_cast<int64_t>(CommonInterval);
  if (common == 0) return -1;
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *def.GetSimple(i);
    TZRV_MultiSamplerSession* session = FZrvSampler.FindZrvSession(simple);
    if (!session || !session->SourceKind().IsDevice()) continue;
    if (withoutLeaving && session->Leaving()) continue;
    TMultiProtocolItem* item = session->GetProtocolItem(Index(), simple.StringClass);
    if (!item) return -1;
    // A record not started yet starts at its clock's anchor, as the common
    // start's check starts it (a log rebuilt since keeps no start).
    const double recordsAnchor = session->StartAnchorMs();
    TMultiProtocolItem own;
    const TMultiProtocolItem* from = item;
    if (!item->StartValid && CommonStartPending && std::isfinite(recordsAnchor)) {
      own.SetStartAtAnchor(recordsAnchor);
      from = &own;
    }
    if (!from->StartValid || !std::isfinite(from->StartUTC)) return -1;
    // (None from a clock anchored on one read: its start is a guess.)
    const TMultiSamplerSession::TMsList* list = session->GetMsList(simple.StringClass);
    if (list && FZrvSampler.AnchorHoldsLines(*this, *session, *item, *list)) return -1;
    if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) sessions.push_back(session);
    // Without the leaving source the start is found from the clocks' own
    // anchors: a start found with it moved the records to its own.
    if (withoutLeaving && !CommonStartPending && std::isfinite(session->RecordsAnchorMs())) {
      own.SetStartAtAnchor(session->RecordsAnchorMs());
      from = &own;
    }
    if (session == mainSession) {
      mainStartUTC = from->StartUTC;
      mainStartMs = from->StartMs;
    }
    int64_t addMs = 0;
    const double t = from->GetAlignedStart(common, addMs);
    start = std::isnan(start) ? t : std::max(start, t);
  }
  if (std::isnan(mainStartUTC) || sessions.size() < 2) return -1;
  return DateTimeToMsCount(start - mainStartUTC) + mainStartMs;
}

bool TZRV_MultiSamplerDefinition::AnchorsHoldLines() {
  const TLogDefinition& def = LogDefinition();
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *def.GetSimple(i);
    TZRV_MultiSamplerSession* session = FZrvSampler.FindZrvSession(simple);
    if (!session || !session->SourceKind().IsDevice()) continue;
    TMultiProtocolItem* item = session->GetProtocolItem(Index(), simple.StringClass);
    const TMultiSamplerSession::TMsList* list = session->GetMsList(simple.StringClass);
    if (item && list && FZrvSampler.AnchorHoldsLines(*this, *session, *item, *list)) return true;
  }
  return false;
}

bool TZRV_MultiSamplerDefinition::CheckOffset() {
  if (HasAllOffsets()) return true;
  const bool debug = FZrvSampler.DebugOn();
  if (debug) Debug(".CheckOffset offset aus StartMs berechnen");
  const TLogDefinition& def = LogDefinition();
  const TMultiProtocolItem* first = nullptr;
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *def.GetSimple(i);
    TZRV_MultiSamplerSession* session = FZrvSampler.FindZrvSession(simple);
    if (!session || !session->SourceKind().IsDevice()) continue;
    TMultiProtocolItem* r = session->GetProtocolItem(Index(), simple.StringClass);
    if (!r) continue;
    if (debug) {
      Debug(fmt::format(".CheckOffset simple={} Session={}/{} prot={}", i, session->SessionIndex(),
                        BoolToStr(session->IsCopy()), r->ToString()));
    }
    if (!first) {
      first = r;
      if (debug) Debug(fmt::format(".CheckOffset firstMs={}", r->StartMs));
    }
    // The main source's ms at the instant of this source's start: its own
    // start when both starts are that instant (a common start), else moved
    // by the time between them, so that a log going on after its last line
    // needs no common start again.
    int64_t between = 0;
    if (std::isfinite(first->StartUTC) && std::isfinite(r->StartUTC))
      between = MsBetweenDates(first->StartUTC, r->StartUTC);
    int64_t offset = first->StartMs + between - r->StartMs;
    // Anchors come from arrival stamps, each late by its least read delay:
    // clocks whose grids lie within a few ms of each other measure at the
    // same instants, and a few ms of stamps must not pair the report before.
    const int64_t v = session->Session() ? session->Session()->GetIntervalMs() : 0;
    if (r != first) offset += GridSnapMs(offset, v);
    r->SetOffset(offset);
    if (debug) Debug(fmt::format(".CheckOffset offset Ms={}", r->OffsetMs));
  }
  return true;
}

// ---- Marking and the reports of each line ---------------------------------------------

void TZRV_MultiSampler::UpdateTimeSynchro(bool keepTiming, int32_t sessionIndex, bool sourceCopy) {
  const bool debug = DebugOn();
  if (debug) {
    Debug(fmt::format(".UpdateTimeSynchro keepTiming={} session={}/{}", BoolToStr(keepTiming), sessionIndex,
                      BoolToStr(sourceCopy)));
  }
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !slot->LogDefinition().Enabled) continue;
    const TLogDefinition& def = slot->LogDefinition();
    // Distinct counters: the entries of one counter share its clock. The
    // main source's entry leads (else the first synchronised one): its used
    // report leaves with each line.
    const int32_t mainIndex = MainSimpleIndex(def);
    std::vector<int32_t> counters;
    const TMultiSamplerSession* leadSession = nullptr;
    TLogStringClass leadClass = TLogStringClass::Standard;
    for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
      const TSimpleLogDefinition& simple = *def.GetSimple(i);
      if (simple.StringClass != TLogStringClass::Standard && simple.StringClass != TLogStringClass::Virtual) {
        if (debug) {
          Debug(fmt::format(".UpdateTimeSynchro dIndex={}, simple={} skip StringClass {}", d, i,
                            LogStringClassToStr(simple.StringClass)));
        }
        continue;
      }
      if (!LogsCounterTypes(simple)) continue;
      TZRV_MultiSamplerSession* session = FindZrvSession(simple);
      if (!session) continue;
      const TZRV_SourceKind source = session->SourceKind();
      if (!source.IsCounter()) continue;
      if (std::find(counters.begin(), counters.end(), session->SessionIndex()) == counters.end()) {
        counters.push_back(session->SessionIndex());
      }
      if ((!leadSession || i == mainIndex) && source.IsCounterMain()) {
        leadSession = session;
        leadClass = simple.StringClass;
      }
    }
    if (counters.size() < 2) continue;
    if (debug) {
      Debug(fmt::format(".UpdateTimeSynchro dIndex={}, qmjCount={} -> TimeSynchroNeeded SessionList.Count={}",
                        d, counters.size(), GetSamplerSessionCount()));
    }
    for (int32_t s = 0; s < GetSamplerSessionCount(); ++s) {
      auto* session = dynamic_cast<TZRV_MultiSamplerSession*>(GetSamplerSessionAt(s));
      if (!session || !session->Session() || !session->HasProtocolItem(d)) continue;
      if (!session->SourceKind().IsCounterMain()) continue;
      for (int32_t p = 0; p < session->GetProtocolCount(); ++p) {
        TMultiProtocolItem* item = session->GetProtocolItemAt(p);
        if (!item || item->FDefIndex != d) continue;
        if (item->StringClass != TLogStringClass::Standard && item->StringClass != TLogStringClass::Virtual)
          continue;
        if (item->SerialNumber == TMultiProtocolItem::kNoSerialNumber) {
          item->SerialNumber = session->Session()->GetSerialNumber();
        }
        if (!keepTiming && (sessionIndex == -1 || sessionIndex == session->SessionIndex())) {
          item->ResetSynchro(true);
        } else {
          // A rebuild for another log's edit is no event of this log: a
          // source it waits for keeps its bound, and one left out stays so
          // (the log's own edits reset its records when its file ends).
          const int64_t unalignedSince = item->UnalignedSinceUs;
          const bool leftOut = item->LeftOut;
          item->RestartSynchro();
          item->UnalignedSinceUs = unalignedSince;
          item->LeftOut = leftOut;
        }
        item->SynchroLead = session == leadSession && item->StringClass == leadClass;
      }
    }
    // A rebuild leaves the main source's time going on: the lines go on
    // after the last one, whatever was edited, added or removed (another
    // log, another source), and also after new measurement settings of the
    // main source (its old reports were told and cleared; a new clock is a
    // restart, GoesOnOnNewClock). Another main source starts them anew by
    // itself (Continues).
    SetDefinitionTimeSynchro(d, true);
  }
}

bool TZRV_MultiSampler::CheckTimeSynchro(TMultiSamplerDefinition& definition) {
  auto& zrv = static_cast<TZRV_MultiSamplerDefinition&>(definition);
  const bool debug = DebugOn();
  const int32_t d = definition.Index();
  const TLogDefinition& def = definition.LogDefinition();
  if (debug) {
    Debug(
        fmt::format(".CheckTimeSynchro dIndex={}, OffsetValid={}", d, BoolToStr(definition.OffsetsChecked)));
  }
  bool ok = true;
  int64_t firstMs = -1;
  int64_t lastMs = -1;
  const TZRV_MultiSamplerSession* mainSession = MainDeviceSession(def);
  TLogState& state = definition.State();
  // The last line counts on the clock of the main source that wrote it.
  state.KeepLinesOf(mainSession ? mainSession->Session() : nullptr);
  if (def.DifferentDevices && !definition.HasAllOffsets()) zrv.CheckOffset();

  // The span of main-source time for which every source has reports. The
  // step of the log's lines is the interval of its first counter source.
  bool firstSource = true;
  int64_t step = 0;
  std::string waitReason;
  std::string behind;  // the source whose newest report is the oldest
  int64_t leavingFirstMs = -1;
  for (int32_t i = 0; i < def.GetSimpleCount() && ok; ++i) {
    const TSimpleLogDefinition& simple = *def.GetSimple(i);
    if (!LogsCounterTypes(simple)) continue;
    TZRV_MultiSamplerSession* s = FindZrvSession(simple);
    if (!s || !s->Session() || !s->SourceKind().IsDevice()) continue;
    TMultiProtocolItem* r = s->GetProtocolItem(d, simple.StringClass);
    const TMultiSamplerSession::TMsList* list = s->GetMsList(simple.StringClass);
    if (!r || !list) continue;
    if (step == 0) step = std::max<int64_t>(s->Session()->GetIntervalMs(), 0);
    // A source that leaves delivers nothing more (nor does an old clock
    // that ended), and a log that ends its stretch waits for no other
    // source: the span is the others'.
    if ((s->Leaving() || s->OldClockEndsMs() >= 0 || state.Ending()) && s != mainSession) {
      // Before the stretch's first line a leaving source still holds it
      // back to its first report of the stretch: an instant before that
      // would pair it with a value it delivered before.
      if (s->Leaving() && !state.Wrote()) {
        const int64_t before = state.NewestAtStartOf(s->Session());
        const auto f = std::find_if(list->begin(), list->end(), [before](int64_t ms) { return ms > before; });
        int64_t first = f != list->end() ? *f : -1;
        // Also one a clear or overflow took from the queue since, on the
        // present clock.
        const int64_t since = state.FirstSinceStartOf(s->Session());
        if (since > before && (first < 0 || since < first) && !FirstSinceOnClockBefore(state, *s))
          first = since;
        const int64_t vs = s->Session()->GetIntervalMs();
        if (first >= 0)
          leavingFirstMs = std::max(leavingFirstMs, first + r->OffsetMs - SameInstantSlackMs(vs));
      }
      continue;
    }
    if (debug) Debug(".CheckTimeSynchro " + s->ToString());
    const std::string source = std::string("Source ") + SessionLetter(s->SessionIndex());
    const uint32_t serial = s->Session()->GetSerialNumber();
    if (serial == TMultiProtocolItem::kNoSerialNumber) {
      if (debug)
        Debug(fmt::format(".CheckTimeSynchro dIndex={}, sIndex={}, missing serial number", d,
                          s->SessionIndex()));
      waitReason = source + " has no serial number yet";
      ok = false;
      break;
    }
    if (r->SerialNumber == TMultiProtocolItem::kNoSerialNumber) {
      r->SerialNumber = serial;
      if (debug) Debug(fmt::format(".CheckTimeSynchro dIndex={}, set serial number={:08X}", d, serial));
    }
    // A log switched on, added or replaced starts with reports its sources
    // delivered since: reports other logs kept queued from before would make
    // its first line depend on them. A source whose time fell below its
    // newest report at the start has a new clock.
    int64_t after = -1;
    if (!state.Wrote()) {
      after = state.NewestAtStartOf(s->Session());
      if (after >= 0 && s->NewestPushedMs() < after) {
        state.ForgetNewestAtStart(s->Session());
        after = -1;
      }
    }
    if (after >= 0 && (list->empty() || list->back() <= after)) {
      waitReason = source + " delivers no newer reports";
      ok = false;
      break;
    }
    if (!list->empty()) {
      int64_t f = list->front();
      if (after >= 0)
        f = *std::find_if(list->begin(), list->end(), [after](int64_t ms) { return ms > after; });
      if (!state.Wrote() && s != mainSession) {
        const int64_t since = state.FirstSinceStartOf(s->Session());
        if (since > after && since < f) f = since;
        // Delivered since the stretch began on a clock before the present
        // one: it has delivered for every instant of the present clock.
        if (FirstSinceOnClockBefore(state, *s)) f = std::min<int64_t>(f, 0);
      }
      const int64_t g = list->back();
      // Another source's report serves the line of an instant just before
      // it, within the stamps' slack (as the grid point of that instant).
      const int64_t vs = s->Session()->GetIntervalMs();
      const int64_t slack = s != mainSession ? SameInstantSlackMs(vs) : 0;
      if (firstSource) {
        firstSource = false;
        firstMs = r->OffsetMs + std::max(f, r->StartMs) - slack;
        lastMs = g + r->OffsetMs;
        behind = source;
        if (debug)
          Debug(fmt::format(".CheckTimeSynchro, init: firstMs={} lastMs={}, offset={}", firstMs, lastMs,
                            r->OffsetMs));
      } else {
        // Once lines are written they go on from the last one: a source
        // whose older reports were lost does not move the others on.
        if (!state.Wrote()) firstMs = std::max(firstMs, f + r->OffsetMs - slack);
        if (g + r->OffsetMs < lastMs) behind = source;
        lastMs = std::min(lastMs, g + r->OffsetMs);
        if (debug)
          Debug(fmt::format(".CheckTimeSynchro, change: firstMs={} lastMs={}, offset={}", firstMs, lastMs,
                            r->OffsetMs));
      }
    } else {
      waitReason = source + " delivers no reports";
    }
    if (state.LastLineMs() < 0 && (lastMs < firstMs || (firstMs == -1 && lastMs == -1))) {
      if (debug) {
        Debug(fmt::format(
            ".CheckTimeSynchro dIndex={}, simple={}, session={} no timestamps: firstMs={}, lastMs={}", d, i,
            s->SessionIndex(), firstMs, lastMs));
      }
      if (waitReason.empty() && !behind.empty()) waitReason = behind + " delivers no newer reports";
      ok = false;
    }
  }
  if (ok && !state.Wrote() && leavingFirstMs > firstMs) {
    firstMs = leavingFirstMs;
    if (lastMs < firstMs) ok = false;
  }
  const int64_t writtenUpTo = mainSession ? state.WrittenUpTo(mainSession->Session()) : -1;
  if (ok && state.LastLineMs() < 0 && writtenUpTo >= 0) {
    firstMs = std::max(firstMs, writtenUpTo + std::max<int64_t>(step, 1));
    if (lastMs < firstMs) {
      if (waitReason.empty() && !behind.empty()) waitReason = behind + " delivers no newer reports";
      ok = false;
    }
  }
  if (ok && state.LastLineMs() >= 0) {
    // The next instant after the last line; every source must have
    // reached it (a report at it or after it).
    firstMs = state.LastLineMs() + std::max<int64_t>(step, 1);
    if (lastMs < firstMs) {
      if (debug) {
        Debug(fmt::format(".CheckTimeSynchro dIndex={} no timestamps: nextMs={}, lastMs={}", d, firstMs,
                          lastMs));
      }
      if (waitReason.empty() && !behind.empty()) waitReason = behind + " delivers no newer reports";
      ok = false;
    }
  }
  if (!ok) return zrv.Waits(waitReason.empty() ? std::string("its sources deliver no reports") : waitReason);

  // The main source starts at the first multiple of its interval at or after
  // firstMs, every other source at the last multiple of its own interval at
  // or before the same instant of its own clock.
  if (debug) Debug(fmt::format(".CheckTimeSynchro dIndex={} NeededMs berechnen; firstMs={}", d, firstMs));
  // A report that can no longer arrive (lost with a cleared receive buffer)
  // must not hold the log: waiting for it would stop every line until the
  // other sources' queues overflow. Another source's line goes ahead with
  // placeholders for it; lost reports of the main source move the line on
  // to the main source's next report.
  for (int32_t pass = 0; pass < kMaxLineMoves; ++pass) {
    int64_t movedTo = -1;
    ok = NeededReports(zrv, firstMs, movedTo, waitReason);
    if (movedTo < 0) break;
    if (debug) Debug(fmt::format(".CheckTimeSynchro dIndex={} main report lost, firstMs={}", d, movedTo));
    firstMs = movedTo;
    // The moved line, as any, waits until every source has reached it.
    if (lastMs < firstMs) {
      ok = false;
      waitReason = behind.empty() ? std::string("its sources deliver no newer reports")
                                  : behind + " delivers no newer reports";
      break;
    }
  }
  // A first line moved up to the main source's grid waits, as any line,
  // until every source has reached it: a source whose next report may
  // still lie between its newest and the line is not yet known there.
  if (ok && lastMs < firstMs) {
    ok = false;
    waitReason = behind.empty() ? std::string("its sources deliver no newer reports")
                                : behind + " delivers no newer reports";
  }
  if (!ok) return zrv.Waits(waitReason);
  if (debug) Debug(fmt::format(".CheckTimeSynchro dIndex={} ok", d));
  // The line's instant; it becomes the last line once written or counted.
  state.LineChosen(firstMs, mainSession ? mainSession->Session() : nullptr);
  zrv.WaitEnds();
  return true;
}

void TZRV_MultiSampler::KeepOldClockValues(TMultiSamplerSession& session, int64_t endsMs) {
  const double oldAnchor = session.RecordsAnchorMs();
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !session.HasProtocolItem(d)) continue;
    const TLogDefinition& def = slot->LogDefinition();
    const TSimpleLogDefinition* mainSimple = def.GetSimple(MainSimpleIndex(def));
    const TMultiSamplerSession* main = mainSimple ? FindSamplerSession(*mainSimple) : nullptr;
    // Kept by the instant they measured, the values serve the main source's
    // lines on any of its clocks.
    if (!main || main == &session) continue;
    for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
      const TSimpleLogDefinition& simple = *def.GetSimple(i);
      if (!LogsCounterTypes(simple) || FindSamplerSession(simple) != &session) continue;
      TMultiProtocolItem* item = session.GetProtocolItem(d, simple.StringClass);
      const TCircularStringBuffer* strings = session.GetStrings(simple.StringClass);
      const TMultiSamplerSession::TMsList* list = session.GetMsList(simple.StringClass);
      if (!item || !strings || !list) continue;
      if (!def.Enabled || !slot->TimeSynchroPending || !slot->State().Wrote()) {
        item->OldClockValues.clear();
        continue;
      }
      if (endsMs < 0 || !std::isfinite(oldAnchor)) continue;
      const int64_t ends = std::llround(oldAnchor + static_cast<double>(endsMs));
      int32_t position = 0;
      for (int64_t x : *list) {
        const int32_t at = position++;
        if (x >= endsMs) continue;
        std::vector<std::string> report;
        for (int32_t k = 0; k < kStringsPerReport; ++k)
          report.push_back(strings->GetString(at * kStringsPerReport + k));
        item->OldClockValues[std::llround(oldAnchor + static_cast<double>(x))] = {std::move(report), ends};
      }
      // A log that writes no line while this source restarts again and
      // again keeps a queue's worth: the main source's queue holds no older
      // instant either (a full queue drops its oldest).
      const auto most = static_cast<std::size_t>(std::max(QueueCapacity() / kStringsPerReport, 1));
      while (item->OldClockValues.size() > most) item->OldClockValues.erase(item->OldClockValues.begin());
    }
  }
}

bool TZRV_MultiSampler::HeldSince(const TMultiSamplerSession& session, int64_t deviceMs) const {
  const double anchor = session.RecordsAnchorMs();
  if (!std::isfinite(anchor)) return false;
  const TSourceClock& clock = session.Clock();
  if (ByDeviceMs(clock.FirstHeldArrivalMs(), anchor, deviceMs)) return true;
  // A held run whose stamps put its start after the present clock's newest
  // report was measured (a fall, a restart behind a gap): its clock may
  // have begun there, its first report read late.
  return ByDeviceMs(clock.HeldClockStartMs(), anchor, deviceMs);
}

bool TZRV_MultiSampler::HoldsClockBeginningBy(const TMultiSamplerSession& session, int64_t deviceMs,
                                              int64_t intervalMs) const {
  const double anchor = session.RecordsAnchorMs();
  if (!std::isfinite(anchor)) return false;
  const auto& held = session.Clock().Held();
  return std::any_of(held.begin(), held.end(), [&](const TSourceClock::TReport& h) {
    return h.Ms >= 0 && h.Ms < intervalMs && ByDeviceMs(h.ArrivalMs, anchor, deviceMs);
  });
}

bool TZRV_MultiSampler::AnchorHoldsLines(const TMultiSamplerDefinition& definition,
                                         const TZRV_MultiSamplerSession& s, TMultiProtocolItem& r,
                                         const TMultiSamplerSession::TMsList& list) const {
  // An anchor from the reports of one read alone may lie up to that
  // block's length late (a device read in blocks stamps a block at
  // once): the line waits for the next read, no longer than the bound.
  // A stretch that ends, or a clock, writes its lines on the anchor
  // there is: no later read comes for them. (The lines an old clock
  // ends with are placed on its anchor, not the new clock's.)
  if (s.Clock().NewestMs() < 0 || s.Clock().AnchorSettled() || list.empty() || definition.State().Ending() ||
      s.ClockEnding() || s.OldClockEndsMs() >= 0) {
    r.UnsettledSinceUs = -1;
    return false;
  }
  const int64_t now = GetClock().MonotonicUs();
  if (r.UnsettledSinceUs < 0 || r.UnsettledClock != s.Clock().ClockNumber()) {
    r.UnsettledSinceUs = now;
    r.UnsettledClock = s.Clock().ClockNumber();
  }
  return now - r.UnsettledSinceUs < static_cast<const TZRV_MultiSamplerDefinition&>(definition).BoundUs();
}

bool TZRV_MultiSampler::NeededReports(TMultiSamplerDefinition& definition, int64_t& firstMs, int64_t& movedTo,
                                      std::string& waitReason) {
  const bool debug = DebugOn();
  const int32_t d = definition.Index();
  const TLogDefinition& def = definition.LogDefinition();
  auto& zrv = static_cast<TZRV_MultiSamplerDefinition&>(definition);
  const int64_t boundUs = zrv.BoundUs();
  const TZRV_MultiSamplerSession* mainSession = MainDeviceSession(def);
  const int32_t mainIndex = MainSimpleIndex(def);
  const TSimpleLogDefinition* mainSimple = def.GetSimple(mainIndex);
  const TMultiProtocolItem* mainItem =
      mainSession && mainSimple ? mainSession->GetProtocolItem(d, mainSimple->StringClass) : nullptr;
  bool ok = true;
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TSimpleLogDefinition& simple = *def.GetSimple(i);
    if (!LogsCounterTypes(simple)) continue;
    TZRV_MultiSamplerSession* s = FindZrvSession(simple);
    if (!s || !s->Session() || s->SourceKind().IsSensor()) continue;
    TMultiProtocolItem* r = s->GetProtocolItem(d, simple.StringClass);
    const TMultiSamplerSession::TMsList* list = s->GetMsList(simple.StringClass);
    if (!r || !list) continue;
    const std::string source = std::string("Source ") + SessionLetter(s->SessionIndex());
    if (s->OldClockEndsMs() < 0) r->HeldWaitLineMs = -1;
    // Its old clock's value, kept when it started again while this line
    // waited for another source: its last measurement at or before the
    // line's instant (within the stamps' slack after it), less than an
    // interval before it, while that clock still ran.
    r->OldClockValueMs = -1;
    const double mainAnchor = mainSession ? mainSession->RecordsAnchorMs() : 0.0;
    const int64_t vs = s->Session()->GetIntervalMs();
    if (s != mainSession && mainItem && !r->OldClockValues.empty() && std::isfinite(mainAnchor) && vs > 0) {
      const int64_t t = std::llround(mainAnchor + static_cast<double>(firstMs - mainItem->OffsetMs));
      const int64_t slack = SameInstantSlackMs(vs);
      // Lines only go on: what lies an interval before this one serves none
      // (counted from the slack's end, as on the present clock's grid).
      r->OldClockValues.erase(r->OldClockValues.begin(), r->OldClockValues.upper_bound(t + slack - vs));
      auto it = r->OldClockValues.upper_bound(t + slack);
      if (it != r->OldClockValues.begin() && t + slack < std::prev(it)->second.ClockEndsMs) {
        r->OldClockValueMs = std::prev(it)->first;
        r->NeededLost = false;
        continue;
      }
    }
    // Another source that delivers but cannot be aligned holds the log only
    // up to the bound; then the others go on, with placeholders for it
    // (true: left out now).
    const auto leftOutAfterBound = [&](const std::string& reason) {
      if (s == mainSession || list->empty()) return false;
      const int64_t now = GetClock().MonotonicUs();
      if (r->UnalignedSinceUs < 0) r->UnalignedSinceUs = now;
      if (!r->LeftOut && now - r->UnalignedSinceUs < boundUs) return false;
      if (!r->LeftOut) {
        r->LeftOut = true;
        zrv.TellLeftOut(source, reason);
      }
      r->NeededLost = true;
      return true;
    };
    const int64_t v = s->Session()->GetIntervalMs();
    if (v <= 0) {
      // No interval yet: no report can be picked on its grid; a rebuild
      // takes the source again once its interval is known.
      if (debug) Debug(fmt::format(".CheckTimeSynchro dIndex={}, simple={} no interval", d, i));
      const std::string reason = source + " has no interval yet";
      if (leftOutAfterBound(reason)) {
        r->NeededMs = firstMs - r->OffsetMs;
        s->SetLogPassed(d, simple.StringClass, std::numeric_limits<int64_t>::max());
        continue;
      }
      waitReason = reason;
      ok = false;
      continue;
    }
    if (AnchorHoldsLines(definition, *s, *r, *list)) {
      if (debug) Debug(fmt::format(".CheckTimeSynchro dIndex={}, simple={} clock not settled", d, i));
      waitReason = source + " has too few reports to place them in time yet";
      ok = false;
      continue;
    }
    // The main source's first instant at or after x; another source's grid
    // point for it (a main source of a shorter interval meets it only on
    // some of its instants).
    const int64_t x = firstMs - r->OffsetMs;
    const int64_t n = i == mainIndex ? v * (FloorMultiples(x, v) + (x % v != 0 ? 1 : 0)) : GridPointOf(x, v);
    // The line stands at the main source's instant: the other sources'
    // reports are those of that instant, not of the span's start before it
    // (a main source of a longer interval than the others).
    if (i == mainIndex) firstMs = n + r->OffsetMs;
    r->NeededLost = false;
    // Judged by the line's own instant: a line at or after the new clock's
    // start waits for the new clock, as does one at its first instant within
    // the stamps' slack (the new clock measured at that instant). The
    // instant in true time, on the old clock's device ms (x lies on this
    // source's grid, up to the slack off the main source's).
    const double anchor = s->RecordsAnchorMs();
    const double lineUtcMs = mainItem && std::isfinite(mainAnchor) && std::isfinite(anchor)
                                 ? mainAnchor + static_cast<double>(firstMs - mainItem->OffsetMs)
                                 : std::numeric_limits<double>::quiet_NaN();
    const int64_t lineOnOldClock = std::isfinite(lineUtcMs) ? std::llround(lineUtcMs - anchor) : x;
    // The new clock's measurements count on the main source's grid where
    // theirs lies within the slack of it (CheckOffset): so does its first.
    int64_t oldClockEndsMs = s->OldClockEndsMs();
    if (oldClockEndsMs >= 0 && std::isfinite(mainAnchor) && std::isfinite(s->AnchorMs()))
      oldClockEndsMs += GridSnapMs(std::llround(s->AnchorMs() - mainAnchor), v);
    const bool oldClockEnded = oldClockEndsMs >= 0 && lineOnOldClock + SameInstantSlackMs(v) < oldClockEndsMs;
    if (s->OldClockReachedOnly() && s != mainSession) {
      if (r->HeldWaitLineMs < 0 || firstMs < r->HeldWaitLineMs || list->empty() || list->back() < x) {
        waitReason = source + " has a new clock";
        ok = false;
        continue;
      }
      if (!oldClockEnded) {
        // The new clock's first report, read by the instant, measured it;
        // one report places no value.
        r->NeededMs = TMultiProtocolItem::kNoReportMs;
        r->NeededLost = true;
        continue;
      }
    }
    if (s->OldClockEndsMs() >= 0 && !oldClockEnded && s != mainSession) {
      waitReason = source + " has a new clock";
      ok = false;
      continue;
    }
    if ((s->Leaving() || definition.State().Ending()) && s != mainSession &&
        HeldSince(*s, x + SameInstantSlackMs(v))) {
      // Reports it holds, read by the line's instant, may be a new clock's:
      // its old clock's value there is no longer known, and none comes.
      r->NeededMs = TMultiProtocolItem::kNoReportMs;
      r->NeededLost = true;
      continue;
    }
    if (!s->Clock().Held().empty() && s != mainSession && !s->Leaving() && !definition.State().Ending() &&
        s->OldClockEndsMs() < 0 && std::isfinite(lineUtcMs) &&
        std::llround(anchor + static_cast<double>(n)) < std::llround(lineUtcMs) &&
        HoldsClockBeginningBy(*s, lineOnOldClock + SameInstantSlackMs(v), v)) {
      // Its value of the instant was measured before it (its grid lies just
      // before the main source's): a report it holds, read by that instant,
      // of a device time a clock begins with, may be a new clock's that
      // measured the instant (then the old clock's value is not of the
      // instant). The next reports tell (a silent source holds the line as
      // when it had not reached it).
      r->HeldWaitLineMs = firstMs;
      waitReason = source + " holds reports until the next ones tell what they are";
      ok = false;
      continue;
    }
    const bool found = s->FindMs(simple.StringClass, n) >= 0;
    if (found || list->empty()) {
      // Aligned, or away (a source that delivers nothing is waited for).
      if (found && r->LeftOut && debug)
        Debug(fmt::format(".CheckTimeSynchro dIndex={}, session={} aligned again", d, s->SessionIndex()));
      r->UnalignedSinceUs = -1;
      if (found) r->LeftOut = false;
    }
    if (!found && (s->Leaving() || definition.State().Ending() || oldClockEnded) && s != mainSession) {
      // Its report of the line's instant can no longer come (or the log
      // ends its stretch before it would).
      r->NeededMs = n;
      r->NeededLost = true;
      continue;
    }
    if (!found) {
      int64_t next = -1;
      if (s->MissesMs(simple.StringClass, n, v, next)) {
        if (i == mainIndex) {
          movedTo = next;
          return false;
        }
        r->NeededMs = n;
        r->NeededLost = true;
        if (debug) {
          Debug(fmt::format(".CheckTimeSynchro dIndex={}, simple={}, session={} NeededMs={} lost", d, i,
                            s->SessionIndex(), n));
        }
        continue;
      }
      if (debug) {
        Debug(fmt::format(".CheckTimeSynchro dIndex={}, simple={}, session={} no NeededMs/aInt={}/{}", d, i,
                          s->SessionIndex(), firstMs, n));
      }
      std::string reason;
      if (list->empty()) {
        reason = source + " delivers no reports";
      } else if (list->back() < n) {
        reason = fmt::format("{} has not reached device ms {} yet", source, n);
      } else {
        reason = fmt::format("{} has no report at device ms {}: its reports lie off that grid", source, n);
      }
      if (leftOutAfterBound(reason)) {
        r->NeededMs = n;
        // Its reports before the line serve no later line of this log.
        s->SetLogPassed(d, simple.StringClass, n);
        continue;
      }
      waitReason = reason;
      ok = false;
      continue;
    }
    r->NeededMs = n;
    if (debug) {
      Debug(fmt::format(".CheckTimeSynchro dIndex={}, simple={}, session={} NeededMs={}", d, i,
                        s->SessionIndex(), n));
    }
  }
  return ok;
}

}  // namespace zrv
