/*
 * Queues the report strings of one source by string class and works out when every log reading a
 * class has finished with its oldest reports. A standard report first goes through
 * NoteStandardReport to the clock; its strings wait in a map until TakeMeasurement hands them out,
 * and TakeStandard and AppendReport bring the measurement into the queues. For a log line,
 * GetNextDataIndex picks the report and SetLogDone credits it to the log's progress record. The
 * lowest progress of all records of the class then decides how many reports DropReports removes,
 * which also shifts every record's position.
 */
#include "logging/App_MultiSamplerSession.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "foundation/App_CommonTypes.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "logging/App_LogState.h"
#include "sessions/App_Sessions.h"

namespace zrv {
namespace {

// Date-times are doubles counted in days, so a day fraction times this gives ms, and UTC ms
// divided by it give a date-time.
constexpr double kMsPerDay = 86400000.0;

std::string MsText(int64_t ms) {
  return IntToGroupedStr(ms, '.');
}

std::string DateText(double dateTime) {
  return std::isnan(dateTime) ? std::string("NaN") : FormatDateTime("yymmdd_hh:nn:ss.zzz", dateTime);
}

// Gives -1 for a class value outside the array, which Queue turns into nullptr so that queues_ is
// never indexed out of range.
int32_t ClassIndex(TLogStringClass stringClass) {
  const int32_t c = static_cast<int32_t>(stringClass);
  return c >= 0 && c < kLogStringClassCount ? c : -1;
}

}  // namespace

// ---- TMultiProtocolItem ----------------------------------------------------------

TMultiProtocolItem::TMultiProtocolItem() : StartUTC(std::numeric_limits<double>::quiet_NaN()) {}

bool TMultiProtocolItem::HasLogType(int32_t logType) const {
  // The range test has to come before the shift, because shifting a 32-bit value by 32 or more, or
  // by a negative count, is undefined. With LogTypes 5 the types 0 and 2 are present.
  return logType >= 0 && logType <= 31 && (LogTypes & (uint32_t{1} << logType)) != 0;
}

int32_t TMultiProtocolItem::GetDataIndex() const {
  if (NextDataIndex == -1.0 || std::isnan(NextDataIndex)) return -1;
  const double q = NextDataIndex / kStringsPerReport;
  double whole = std::floor(q);
  // Positions can be fractional: 25 gives q 2.5 and position 20, while 29.5 gives q 2.95, which
  // rounds to 3 and gives position 30.
  if (q - whole > 0.9) whole = std::nearbyint(q);
  return static_cast<int32_t>(whole) * kStringsPerReport;
}

double TMultiProtocolItem::GetAlignedStart(int64_t intervalMs, int64_t& addMs) const {
  addMs = 0;
  if (!StartValid) return std::numeric_limits<double>::quiet_NaN();
  if (intervalMs < 1) return StartUTC;
  // Rounding to whole ms takes out the floating-point error of the day fraction; without it a
  // start exactly on the grid could come out 1 ms short and be moved by nearly a whole interval.
  const auto msOfDay = static_cast<int64_t>(std::llround((StartUTC - std::floor(StartUTC)) * kMsPerDay));
  const int64_t r = msOfDay % intervalMs;
  // Example: a start at 00:00:07.300 with an interval of 5000 has r = 2300, so addMs is 2700 and
  // the aligned start is 00:00:10.000. A start already on the grid has r = 0 and stays.
  addMs = r > 0 ? intervalMs - r : 0;
  return StartUTC + static_cast<double>(addMs) / kMsPerDay;
}

void TMultiProtocolItem::SetOffset(int64_t offsetMs) {
  OffsetMs = offsetMs;
  OffsetValid = true;
}

void TMultiProtocolItem::SetStart(int64_t startMs, double startUTC) {
  StartMs = startMs;
  StartUTC = startUTC;
  StartValid = true;
  // An offset belongs to the start it was computed for, so a new start voids it; SetOffset has to
  // come after SetStart.
  OffsetValid = false;
}

void TMultiProtocolItem::SetStartAtAnchor(double anchorMs) {
  SetStart(0, anchorMs / kMsPerDay);
}

void TMultiProtocolItem::RestartSynchro() {
  TimeSynchroNeeded = true;
  NeededMs = -1;
  NeededLost = false;
  UnalignedSinceUs = -1;
  LeftOut = false;
  OffsetMs = 0;
  OffsetValid = false;
  FirstLineDone = false;
  NextDataIndex = -1.0;
}

void TMultiProtocolItem::ResetSynchro(bool timeSynchroNeeded) {
  RestartSynchro();
  // Must follow RestartSynchro, which sets the flag to true whatever the caller asked for.
  TimeSynchroNeeded = timeSynchroNeeded;
  StartUTC = std::numeric_limits<double>::quiet_NaN();
  StartMs = 0;
  StartValid = false;
}

void TMultiProtocolItem::ResetProgress() {
  NextDataIndex = -1.0;
  // Unlike RestartSynchro this also zeroes Done, because ClearReportStrings calls it for queues it
  // has just emptied. The start, the offset and TimeSynchroNeeded survive.
  Done = 0;
  NeededMs = -1;
  NeededLost = false;
  UnalignedSinceUs = -1;
  LeftOut = false;
}

std::string TMultiProtocolItem::ToString() const {
  if (!Valid) return "TMultiProtocolItem not valid";
  std::string text = fmt::format(
      "TMultiProtocolItem: FDefIndex={} StringClass={} LogTypes={:08X} Needed={} NeededMs={} "
      "NextDataIndex={}/{} Done={}",
      FDefIndex, LogStringClassToStr(StringClass), LogTypes, FloatToStrGeneral(Needed), MsText(NeededMs),
      FloatToStrGeneral(NextDataIndex), GetDataIndex(), FloatToStrGeneral(Done));
  // The mark appears while the first line is still to come, not once it is done.
  if (!FirstLineDone) text += " FirstLine";
  text +=
      fmt::format(" TimeSynchroNeeded={} StartUTC={} StartMs={} StartValid={} OffsetMs={} OffsetValid={} ",
                  BoolToStr(TimeSynchroNeeded), DateText(StartUTC), MsText(StartMs), BoolToStr(StartValid),
                  MsText(OffsetMs), BoolToStr(OffsetValid));
  return text;
}

// ---- TMultiSamplerSession ----------------------------------------------------------

TMultiSamplerSession::TMultiSamplerSession(int32_t logId, std::shared_ptr<TSessionItem> session,
                                           std::string name, int32_t capacity)
    : session_(std::move(session)), name_(std::move(name)), logId_(logId) {
  if (name_.empty()) {
    name_ = fmt::format("TMultiSamplerSession[{}/{}]", SessionIndex(), BoolToStr(IsCopy()));
  }
  // The name has to be settled before this first message, as Debug puts name_ in front of every
  // text.
  Debug(".Create");
  // Whole reports only, so a full queue always drops a whole report.
  const int32_t reports = std::max(capacity / kStringsPerReport, int32_t{1});
  // A capacity of 25 gives 20 strings, and one of 5 still gives 10. Every queue gets its buffer
  // here and keeps it, which is why the methods below use Strings without a null test.
  for (TQueue& q : queues_) q.Strings = std::make_unique<TCircularStringBuffer>(reports * kStringsPerReport);
}

TMultiSamplerSession::~TMultiSamplerSession() {
  Debug(".Destroy");
}

void TMultiSamplerSession::Debug(const std::string& text) const {
  LogInfo(logId_, name_ + text);
}

bool TMultiSamplerSession::DebugOn() const {
  // A negative id means no log. Callers ask this before they format a message, so a closed log
  // costs no text building.
  return logId_ >= 0 && LogIsOpen(logId_);
}

double TMultiSamplerSession::GetDateTime() {
  return Now();
}

int32_t TMultiSamplerSession::SessionIndex() const {
  return session_ ? static_cast<int32_t>(session_->GetIndex()) : -1;
}

bool TMultiSamplerSession::IsCopy() const {
  return session_ && session_->IsCopy();
}

bool TMultiSamplerSession::Is(int32_t sessionIndex, bool sourceCopy) const {
  return session_ && SessionIndex() == sessionIndex && IsCopy() == sourceCopy;
}

bool TMultiSamplerSession::IsSensorSource() const {
  if (!session_) return false;
  const int32_t type = session_->GetSessionType();
  // These source types make AddProtocolItem set KeepLastReport, so their newest report stays
  // queued for a further line.
  return type == stTCW122B || type == stLabJack;
}

TMultiSamplerSession::TQueue* TMultiSamplerSession::Queue(TLogStringClass stringClass) {
  const int32_t c = ClassIndex(stringClass);
  return c < 0 ? nullptr : &queues_[static_cast<std::size_t>(c)];
}

const TMultiSamplerSession::TQueue* TMultiSamplerSession::Queue(TLogStringClass stringClass) const {
  const int32_t c = ClassIndex(stringClass);
  return c < 0 ? nullptr : &queues_[static_cast<std::size_t>(c)];
}

TCircularStringBuffer* TMultiSamplerSession::GetStrings(TLogStringClass stringClass) const {
  const TQueue* q = Queue(stringClass);
  return q ? q->Strings.get() : nullptr;
}

const TMultiSamplerSession::TMsList* TMultiSamplerSession::GetMsList(TLogStringClass stringClass) const {
  const TQueue* q = Queue(stringClass);
  return q ? &q->Ms : nullptr;
}

int32_t TMultiSamplerSession::GetReportCount(TLogStringClass stringClass) const {
  const TQueue* q = Queue(stringClass);
  return q ? q->Strings->GetCount() / kStringsPerReport : 0;
}

int32_t TMultiSamplerSession::FindMs(TLogStringClass stringClass, int64_t ms) const {
  const TQueue* q = Queue(stringClass);
  if (!q) return -1;
  // Both searches give the first of several equal entries. The halving search needs a rising list
  // and returns the next larger entry when ms is absent, hence the equality test below; a list
  // that has fallen once is searched from the front.
  const auto it = q->Ascending ? std::lower_bound(q->Ms.begin(), q->Ms.end(), ms)
                               : std::find(q->Ms.begin(), q->Ms.end(), ms);
  return it != q->Ms.end() && *it == ms ? static_cast<int32_t>(it - q->Ms.begin()) : -1;
}

bool TMultiSamplerSession::MissesMs(TLogStringClass stringClass, int64_t ms, int64_t intervalMs,
                                    int64_t& next) const {
  const TQueue* q = Queue(stringClass);
  // The test of the last entry also guarantees that lower_bound finds an entry, so it can be
  // dereferenced without a comparison with end().
  if (!q || !q->Ascending || q->Ms.empty() || q->Ms.back() <= ms) return false;
  const auto it = std::lower_bound(q->Ms.begin(), q->Ms.end(), ms);
  if (*it == ms) return false;
  // An interval of 0 or less counts everything as on the grid, which also avoids a division by
  // zero. The difference may be negative for the earlier neighbour; its remainder is still 0
  // exactly for whole multiples.
  const auto onGrid = [&](int64_t other) { return intervalMs <= 0 || (other - ms) % intervalMs == 0; };
  if (!onGrid(*it)) return false;
  if (it != q->Ms.begin() && !onGrid(*std::prev(it))) return false;
  // Example: with 1000, 2000, 4000 queued, ms 3000 and interval 1000, both neighbours are on the
  // grid and next becomes 4000. Had 4050 followed instead of 4000, the remainder 50 would have
  // given false. In every false case next is left as it was.
  next = *it;
  return true;
}

namespace {
// A report sent again comes byte for byte: its strings tell it from another
// measurement of the same device ms (never 0, which is unknown).
uint64_t PayloadDigest(const TMultiSamplerStrings& strings) {
  // std::hash promises equal results only within one run of the program, so the digest may be
  // compared in memory but not stored.
  uint64_t digest = 0;
  for (const std::string& s : strings)
    digest = (digest ^ std::hash<std::string>{}(s)) * 0x9E3779B97F4A7C15ULL + 1;  // per field, in order
  return digest == 0 ? 1 : digest;
}
}  // namespace

TMultiSamplerSession::TClockDecision TMultiSamplerSession::NoteStandardReport(
    const TMultiSamplerStrings& strings, int64_t deviceMs, double arrivalMs, int64_t intervalMs) {
  // Counting up before use makes the first id 1, so 0 stays free to mean "queued" in
  // lastStandardId_.
  const uint64_t id = ++nextReportId_;
  // Filed before the clock is asked, so the strings can be fetched even when the clock decides
  // this report at once. Only TakeMeasurement erases an entry, so an id that is not taken keeps
  // its strings in the map.
  measurements_[id].Standard = strings;
  // A further standard report shows the source going on, so an end noted for the clock earlier no
  // longer holds.
  clockEndedUtcMs_ = std::numeric_limits<double>::quiet_NaN();
  TClockDecision decision = clock_.Note({id, deviceMs, arrivalMs, 0, PayloadDigest(strings)}, intervalMs);
  // The virtual and special strings of this measurement follow it: queued
  // with it, held with it, or dropped with it.
  lastStandardId_ = decision.Held ? id : kDroppedId;
  // The decision can name other reports besides this one, so the id is compared. Only this report
  // resolved as Present sends the strings that follow it straight to the queue.
  for (const auto& r : decision.Resolved) {
    if (r.Report.Id == id && r.Fate == TSourceClock::TFate::Present) lastStandardId_ = 0;
  }
  return decision;
}

TMultiSamplerSession::TClockDecision TMultiSamplerSession::StartNewClock(int64_t fromMs, int64_t intervalMs) {
  return HeldDecided(clock_.StartNewClock(fromMs, intervalMs));
}

TMultiSamplerSession::TClockDecision TMultiSamplerSession::EndOfRead(int64_t intervalMs) {
  return HeldDecided(clock_.EndOfRead(intervalMs));
}

TMultiSamplerSession::TClockDecision TMultiSamplerSession::HeldFallIsNewClock(int64_t intervalMs) {
  return HeldDecided(clock_.HeldFallIsNewClock(intervalMs));
}

TMultiSamplerSession::TClockDecision TMultiSamplerSession::EndOfReports(double nowMs, int64_t intervalMs) {
  return HeldDecided(clock_.EndOfReports(nowMs, intervalMs));
}

TMultiSamplerSession::TClockDecision TMultiSamplerSession::HeldDecided(TClockDecision decision) {
  // The measurement of a standard report held till now goes with it.
  if (lastStandardId_ != 0 && lastStandardId_ != kDroppedId && measurements_.count(lastStandardId_) == 0)
    lastStandardId_ = kDroppedId;
  return decision;
}

TMultiSamplerSession::TMeasurement TMultiSamplerSession::TakeMeasurement(uint64_t id) {
  const auto it = measurements_.find(id);
  // An unknown id, or one already taken, gives an empty measurement instead of an error.
  if (it == measurements_.end()) return {};
  TMeasurement m = std::move(it->second);
  measurements_.erase(it);
  return m;
}

void TMultiSamplerSession::TakeStandard(int64_t deviceMs) {
  for (TLogStringClass c : {TLogStringClass::Virtual, TLogStringClass::Special}) {
    TQueue* q = Queue(c);
    // Looks back at the interval between two standard reports, so it must be read before
    // SinceStandard is cleared. Example: no virtual report between the first and second standard
    // ones sets Missed at the second; if one follows the second, the third clears it again.
    // standardSeen_ keeps the very first standard report from marking a class as missed.
    q->Missed = standardSeen_ && !q->SinceStandard;
    q->SinceStandard = false;
  }
  standardSeen_ = true;
  lastStandardMs_ = deviceMs;
}

bool TMultiSamplerSession::KeepOthers(TLogStringClass stringClass, const TMultiSamplerStrings& strings) {
  if (lastStandardId_ == 0) return true;
  const auto it = measurements_.find(lastStandardId_);
  // A dropped report's id is not in the map, nor is one whose measurement was already taken; in
  // both cases the strings go nowhere.
  if (it != measurements_.end()) it->second.Others.emplace_back(stringClass, strings);
  return false;
}

void TMultiSamplerSession::NoteLateReport(int64_t ms, const std::string& text) {
  // A log's first line is a queued report: late ones before the oldest
  // queued report lie before every first line still to come.
  const TQueue* q = Queue(TLogStringClass::Standard);
  while (!lateReports_.empty() && q && !q->Ms.empty() && lateReports_.front().Ms < q->Ms.front())
    lateReports_.pop_front();
  if (lateReports_.size() >= kMaxLateReports) {
    // Folded into the next, never lost.
    const std::string older = lateReports_.front().Text;
    // The text was copied first because the pop destroys its entry. The next statement needs
    // another entry to fold into, so kMaxLateReports must be at least 2. At 256 entries this
    // leaves 255, and the push below makes it 256 again.
    lateReports_.pop_front();
    lateReports_.front().Text = FoldLateText(older, lateReports_.front().Text);
  }
  lateReports_.push_back({ms, text});
}

bool TMultiSamplerSession::LastDropUsedBy(int32_t defIndex) const {
  // Tells "every record had used it" from "no record of this log reads the class"; the second
  // gives false.
  bool any = false;
  for (const auto& item : protocolList_) {
    if (!item || item->FDefIndex != defIndex || item->StringClass != lastDroppedClass_) continue;
    if (!item->DroppedWasUsed) return false;
    any = true;
  }
  return any;
}

bool TMultiSamplerSession::Delivers(TLogStringClass stringClass) const {
  const TQueue* q = Queue(stringClass);
  return q && !q->Missed;
}

bool TMultiSamplerSession::AppendReport(TLogStringClass stringClass, const TMultiSamplerStrings& strings,
                                        int64_t deviceMs) {
  TQueue* q = Queue(stringClass);
  if (!q) return false;
  const auto noRoom = [&] { return q->Strings->GetCount() + kStringsPerReport > q->Strings->Capacity(); };
  // Reports every log is done with leave first: a log switched off or
  // rebuilt gave its reports back without a line that would have trimmed them.
  if (noRoom()) DropReports(stringClass, GetCountProtocolReady(stringClass) / kStringsPerReport);
  // The ring would overwrite single strings of its oldest report while the
  // ms list kept that report's entry: drop the whole report and its entry.
  const bool full = noRoom();
  // Evaluated after the trimming above, so a report is given up only if some log still needs it or
  // no log reads the class. The same value is the return value.
  if (full) {
    if (DebugOn())
      Debug(".AppendReport " + LogStringClassToStr(stringClass) + " queue full, oldest report dropped");
    lastDroppedMs_ = q->Ms.empty() ? -1 : q->Ms.front();
    lastDroppedClass_ = stringClass;
    for (const auto& item : protocolList_) {
      if (item && item->StringClass == stringClass) {
        // Judged before DropReports, which takes one off Done: a Done of 1 means the oldest report
        // was used, but would read 0 afterwards. UsedUpToMs covers an unsynchronised record whose
        // Done no longer counts a report it did use.
        item->DroppedWasUsed = item->Done >= 1 || (lastDroppedMs_ >= 0 && !item->TimeSynchroNeeded &&
                                                   lastDroppedMs_ <= item->UsedUpToMs);
      }
    }
    DropReports(stringClass, 1);
    ++droppedReports_;
  }
  // The strings and the single ms entry must go in together, or positions and entries would name
  // different reports from here on.
  for (const std::string& s : strings) q->Strings->Add(s);
  // Equal ms keep the order intact. A -1 after a real device ms counts as a fall, and any entry
  // after a -1 ends the order too. It comes back only when the queue becomes empty.
  if (!q->Ms.empty() && (deviceMs < q->Ms.back() || q->Ms.back() < 0)) q->Ascending = false;
  q->Ms.push_back(deviceMs);
  q->SinceStandard = true;
  return full;
}

// Looks at the fill as it is and does not count reports AppendReport could still trim, so false
// does not yet mean that a report will be lost.
bool TMultiSamplerSession::HasRoom() const {
  return std::all_of(queues_.begin(), queues_.end(), [](const TQueue& q) {
    return !q.Strings || q.Strings->GetCount() + kStringsPerReport <= q.Strings->Capacity();
  });
}

void TMultiSamplerSession::DropReports(TLogStringClass stringClass, int32_t n) {
  TQueue* q = Queue(stringClass);
  // GetCountProtocolReady answers -1 when nothing reads the class; divided by ten that truncates
  // to 0, so callers can pass the quotient on and nothing is dropped.
  if (!q || n <= 0) return;
  n = std::min(n, static_cast<int32_t>(q->Ms.size()));
  const int32_t strings = n * kStringsPerReport;
  q->Strings->Remove(strings);
  q->Ms.erase(q->Ms.begin(), q->Ms.begin() + n);
  // An empty list has no order to violate, so the fast search becomes usable again.
  if (q->Ms.empty()) q->Ascending = true;
  const auto held = static_cast<double>(q->Ms.size());
  for (const auto& item : protocolList_) {
    if (!item || item->StringClass != stringClass) continue;
    if (item->NextDataIndex != -1.0) {
      // Example: position 20 becomes 10 when one report goes, and with three dropped it would be
      // -10, which means its report is gone and becomes -1.
      item->NextDataIndex -= strings;
      if (item->NextDataIndex < 0) item->NextDataIndex = -1.0;
    }
    // Clamped at 0 for a record that had not used the dropped reports, and at the number still
    // held so that Done never counts reports that no longer exist.
    item->Done = std::clamp(item->Done - n, 0.0, held);
  }
}

TMultiProtocolItem* TMultiSamplerSession::GetProtocolItemAt(int32_t index) const {
  if (index < 0 || index >= GetProtocolCount()) return nullptr;
  return protocolList_[static_cast<std::size_t>(index)].get();
}

TMultiProtocolItem* TMultiSamplerSession::GetProtocolItem(int32_t defIndex,
                                                          TLogStringClass stringClass) const {
  for (const auto& item : protocolList_) {
    if (item && item->FDefIndex == defIndex && item->StringClass == stringClass) return item.get();
  }
  return nullptr;
}

bool TMultiSamplerSession::HasProtocolItem(int32_t defIndex) const {
  return std::any_of(protocolList_.begin(), protocolList_.end(),
                     [defIndex](const auto& item) { return item && item->FDefIndex == defIndex; });
}

bool TMultiSamplerSession::HasStringClass(TLogStringClass stringClass) const {
  return std::any_of(protocolList_.begin(), protocolList_.end(),
                     [stringClass](const auto& item) { return item && item->StringClass == stringClass; });
}

bool TMultiSamplerSession::HasLog(int32_t logType) const {
  return logType >= 0 && logType < 32 && hasLog_[static_cast<std::size_t>(logType)];
}

void TMultiSamplerSession::AddProtocolItem(int32_t defIndex, const TSimpleLogDefinition& simple) {
  TMultiProtocolItem* item = GetProtocolItem(defIndex, simple.StringClass);
  // A rebuild leaves the queue as it is: the reports an item's lines used
  // stay used (a full queue would keep them for it).
  const double done = item ? item->Done : 0.0;
  if (!item) {
    protocolList_.push_back(std::make_unique<TMultiProtocolItem>());
    item = protocolList_.back().get();
    if (DebugOn()) {
      Debug(fmt::format(".AddProtocolItem protItem neu erzeugt, pIndex={} simple={}",
                        protocolList_.size() - 1, simple.ToString()));
    }
  }
  const double factor = simple.ReportFactor;
  item->FDefIndex = defIndex;
  // Marks the record as still wanted, so UpdateHasLogCount keeps it after SetProtocolsInvalid.
  item->Valid = true;
  item->StringClass = simple.StringClass;
  item->LogTypes = simple.LogTypes;
  item->NextDataIndex = -1.0;
  // An unknown interval gives no factor: such a source counts as one report per line.
  item->Needed = std::isnan(factor) ? 1.0 : factor;
  item->Done = done;
  item->TimeSynchroNeeded = false;
  item->SerialNumber = session_ ? session_->GetSerialNumber() : TMultiProtocolItem::kNoSerialNumber;
  item->FirstLineDone = false;
  // With a factor below 1 lines come more often than reports, so the newest report has to serve
  // several of them. An unknown interval (NaN) compares false and does not set this by itself.
  item->KeepLastReport = factor < 1.0 || IsSensorSource();
  if (DebugOn()) {
    Debug(fmt::format(".AddProtocolItem dIndex={} simple.session={}/{} prot={}", defIndex,
                      simple.SessionIndex, BoolToStr(simple.SourceCopy), item->ToString()));
  }
}

void TMultiSamplerSession::ResetProtocolItem(int32_t defIndex) {
  for (std::size_t i = 0; i < protocolList_.size(); ++i) {
    TMultiProtocolItem* item = protocolList_[i].get();
    if (!item || item->FDefIndex != defIndex) continue;
    item->NextDataIndex = -1.0;
    // A record's lines go on after the last (a new stretch passes what lies
    // before it anyway): the reports they used stay used, or a full queue
    // would keep them for it.
    item->FirstLineDone = false;
    // Until a device ms is asked for again, GetNextDataIndex takes the newest report.
    item->NeededMs = -1;
    item->NeededLost = false;
    if (DebugOn()) Debug(fmt::format(".ResetProtocolItem {} prot[{}]={}", defIndex, i, item->ToString()));
  }
}

void TMultiSamplerSession::RemoveProtocolItems(int32_t defIndex) {
  for (std::size_t i = protocolList_.size(); i-- > 0;) {
    if (protocolList_[i] && protocolList_[i]->FDefIndex == defIndex) {
      if (DebugOn()) Debug(fmt::format(".RemoveProtocolItems {} löschen", i));
      // The slot is emptied, not erased, so the indexes of the other records stay valid for
      // GetProtocolItemAt. The loops over the list therefore have to test for null.
      protocolList_[i].reset();
    }
  }
}

// First step of a rebuild: mark all records invalid, let AddProtocolItem revive those still
// defined, then let UpdateHasLogCount remove the rest. Records revived this way keep their Done.
void TMultiSamplerSession::SetProtocolsInvalid() {
  for (const auto& item : protocolList_) {
    if (item) item->Valid = false;
  }
  hasLog_.fill(false);
}

void TMultiSamplerSession::UpdateHasLogCount() {
  for (std::size_t i = 0; i < protocolList_.size(); ++i) {
    auto& item = protocolList_[i];
    if (!item) continue;
    if (!item->Valid) {
      if (DebugOn()) Debug(fmt::format("].UpdateHasLogCount ProtocolItem {} löschen", i));
      item.reset();
      continue;
    }
    for (int32_t t = 0; t < 32; ++t) {
      // Bits are only set here; SetProtocolsInvalid clears them, so it has to run first for types
      // no longer logged to disappear.
      if (item->HasLogType(t)) hasLog_[static_cast<std::size_t>(t)] = true;
    }
  }
}

int32_t TMultiSamplerSession::GetNextDataIndex(int32_t defIndex, TLogStringClass stringClass) {
  TMultiProtocolItem* item = GetProtocolItem(defIndex, stringClass);
  const TQueue* q = Queue(stringClass);
  if (!item || !q) return -1;
  const double old = item->NextDataIndex;
  int64_t found = -1;
  if (item->NeededMs == -1) {
    // No device time asked for: the newest report.
    found = static_cast<int64_t>(q->Ms.size()) - 1;
  } else {
    found = FindMs(stringClass, item->NeededMs);
  }
  if (found >= 0) {
    // The list entry is turned into a string position: entry 3 gives 30.
    item->NextDataIndex = static_cast<double>(found * kStringsPerReport);
    const int64_t ms = q->Ms[static_cast<std::size_t>(found)];
    // A report without device time still serves the line but must not be passed on as a sync time.
    if (ms != -1) SetSyncTime(ms);
  } else {
    item->NextDataIndex = -1.0;
  }
  if (DebugOn()) {
    Debug(fmt::format(".GetNextDataIndex dIndex={} NeededMs={} found on index={}", defIndex,
                      MsText(item->NeededMs), found));
    Debug(fmt::format(".GetNextDataIndex {} old={}, new={}", LogStringClassToStr(stringClass),
                      FloatToStrGeneral(old), FloatToStrGeneral(item->NextDataIndex)));
  }
  // The returned position is a snapshot. A later drop shifts NextDataIndex but not the caller's
  // copy, so the strings must be read before the queue is changed.
  return item->GetDataIndex();
}

int32_t TMultiSamplerSession::GetCountProtocolReady(TLogStringClass stringClass) {
  const TQueue* q = Queue(stringClass);
  if (!q) return -1;
  const int32_t count = q->Strings->GetCount();
  const bool debug = DebugOn();
  // Becomes the minimum over all records of the class: with Done 3 and Done 1 the answer is 10, as
  // the slower log still needs the second report. -1 remains only if no record reads the class.
  int32_t result = -1;
  for (std::size_t i = 0; i < protocolList_.size(); ++i) {
    TMultiProtocolItem* item = protocolList_[i].get();
    if (!item) {
      if (debug) Debug(fmt::format(".GetCountProtocolReady[{}] skip nil", i));
      continue;
    }
    if (item->StringClass != stringClass) {
      if (debug) Debug(fmt::format(".GetCountProtocolReady[{}] skip stringClass", i));
      continue;
    }
    if (item->TimeSynchroNeeded) {
      // A synchronised record has finished with the reports before the one
      // its last line used (and the leading source with that one too): a
      // later line never goes back in time, and a slower source's report
      // may serve the next line again.
      const int32_t v = std::min(static_cast<int32_t>(std::floor(item->Done)) * kStringsPerReport, count);
      if (result == -1 || v < result) result = v;
      continue;
    }
    if (item->Needed > item->Done) {
      if (debug) {
        Debug(fmt::format(".GetCountProtocolReady[{}] Needed({}) > Done({}) -> clear 0", i,
                          FloatToStrGeneral(item->Needed), FloatToStrGeneral(item->Done)));
      }
      // One record still short of its reports blocks all trimming: no later value can go below 0.
      // The loop goes on because it also updates FirstLineDone of the other records.
      result = 0;
      continue;
    }
    int32_t v = item->Done < 1 ? 0 : static_cast<int32_t>(std::floor(item->Done)) * kStringsPerReport;
    // Never more than the queue holds; a report used again by a slow
    // source counts once.
    v = std::min(v, count);
    // Example: with three reports queued and Done 3, v is 30 and equals count, so it falls to 20
    // and the newest report stays for the next line.
    if (item->KeepLastReport && v > 0 && v >= count) {
      v -= kStringsPerReport;
      if (debug) Debug(fmt::format(".GetCountProtocolReady[{}] KeepLastReport!", i));
    }
    if (result == -1 || v < result) result = v;
    if (item->Done > 0 && !item->FirstLineDone) {
      // A side effect of a method that otherwise only counts: an unsynchronised record gets its
      // first line marked here, not in SetLogDoneIntern.
      item->FirstLineDone = true;
      if (debug) Debug(fmt::format(".GetCountProtocolReady[{}] FirstLineDone", i));
    }
  }
  if (debug) Debug(fmt::format(".GetCountProtocolReady Result={}", result));
  return result;
}

void TMultiSamplerSession::SetLogDone(int32_t defIndex, TLogStringClass stringClass, int32_t dataCount) {
  SetLogDoneIntern(defIndex, stringClass, dataCount);
}

void TMultiSamplerSession::SetLogDoneIntern(int32_t defIndex, TLogStringClass stringClass,
                                            int32_t dataCount) {
  TMultiProtocolItem* item = GetProtocolItem(defIndex, stringClass);
  TQueue* q = Queue(stringClass);
  if (!item || !q) return;
  if (item->TimeSynchroNeeded) {
    // Reports before the used one are finished with (see GetCountProtocolReady).
    const int32_t used = item->GetDataIndex();
    if (used >= 0) {
      // Example: a used position of 20 means two reports lie before it, so Done becomes 2, or 3
      // for the leading source, which will not use that report again.
      const double finished = used / kStringsPerReport + (item->SynchroLead ? 1 : 0);
      // A slower source may use the same report for several lines, so Done is raised but never
      // added up.
      item->Done = std::max(item->Done, finished);
    }
    item->FirstLineDone = true;
  } else {
    item->Done += dataCount;
    const int32_t index = item->GetDataIndex();
    const int32_t used = index < 0 ? -1 : index / kStringsPerReport;
    // Read before anything is dropped, while the position and the ms list still belong together.
    if (used >= 0 && used < static_cast<int32_t>(q->Ms.size()))
      item->UsedUpToMs = std::max(item->UsedUpToMs, q->Ms[static_cast<std::size_t>(used)]);
  }
  // The order matters: Done first, then the count, then the advance, then the drop. With three
  // reports, one reader and Needed 1, a line at position 0 makes Done 1 and the count 10; the
  // position moves to 10, and the drop brings it back to 0, now the next report, with Done 0.
  const int32_t l = GetCountProtocolReady(stringClass);
  const int32_t n = l / kStringsPerReport;
  // Past the reports this line used; the drop below shifts every item alike.
  if (item->NextDataIndex != -1.0) item->NextDataIndex += static_cast<double>(kStringsPerReport) * dataCount;
  if (n > 0) {
    DropReports(stringClass, n);
    if (DebugOn()) {
      Debug(fmt::format("].SetLogDoneIntern: gelöscht {} Reports, count={} ms-Einträge, count={}", l,
                        q->Strings->GetCount(), q->Ms.size()));
    }
    // If the drop took the report last asked for, the request is withdrawn; if it is still queued,
    // for another log perhaps, the request stands.
    if (FindMs(stringClass, item->NeededMs) < 0) {
      item->NeededMs = -1;
      item->NeededLost = false;
    }
  } else {
    // Nothing dropped: Done still never counts more reports than are held.
    item->Done = std::min(item->Done, static_cast<double>(q->Ms.size()));
  }
}

void TMultiSamplerSession::SetLogPassed(int32_t defIndex, TLogStringClass stringClass, int64_t ms) {
  TMultiProtocolItem* item = GetProtocolItem(defIndex, stringClass);
  TQueue* q = Queue(stringClass);
  // (A log that reads its sources' newest reports is passed the same way:
  // those queued before its stretch are no lines of it.)
  if (!item || !q || !q->Ascending) return;
  // Counts the reports strictly before ms: with 1000, 2000, 3000 and ms 2500 that is 2. This needs
  // a rising list, so any other is left alone above.
  const auto before = std::lower_bound(q->Ms.begin(), q->Ms.end(), ms) - q->Ms.begin();
  item->Done = std::max(item->Done, static_cast<double>(before));
  const int32_t n = GetCountProtocolReady(stringClass) / kStringsPerReport;
  if (n > 0) DropReports(stringClass, n);
}

void TMultiSamplerSession::ClearReportStrings(bool keepOldClockValues) {
  const bool debug = DebugOn();
  for (int32_t c = 0; c < kLogStringClassCount; ++c) {
    TQueue& q = queues_[static_cast<std::size_t>(c)];
    if (debug) {
      Debug(fmt::format(".ClearReportStrings: anz={}", q.Strings->GetCount()));
      Debug(fmt::format(".ClearReportStrings - MSLists: anz={}", q.Ms.size()));
    }
    q.Strings->Clear();
    q.Ms.clear();
    q.Ascending = true;
    q.SinceStandard = false;
    q.Missed = false;
  }
  lastStandardMs_ = -1;
  // Goes with clearing Missed above: after a clear it takes two standard reports before a class
  // can count as not delivered.
  standardSeen_ = false;
  // None lies after the oldest queued report now (and a new clock's device
  // ms say nothing of the old one's).
  lateReports_.clear();
  for (const auto& item : protocolList_) {
    if (!item) continue;
    item->ResetProgress();
    // A device ms left from before the clear could exceed those of new reports, and AppendReport
    // would then take unused reports for used ones.
    item->UsedUpToMs = -1;
    if (!keepOldClockValues) item->OldClockValues.clear();
    if (debug) Debug("].ClearReportStrings: protItem " + item->ToString() + " StringsCleared");
  }
}

std::string TMultiSamplerSession::CountsText() const {
  // This table fixes the order in the text, which differs from the class index order. Its classes
  // must all be valid, as the result of Queue is used without a null test below.
  static constexpr std::pair<const char*, TLogStringClass> kOrder[] = {
      {"Strings", TLogStringClass::Standard},       {"StringsAvgShort", TLogStringClass::AvgShort},
      {"StringsAvgLong", TLogStringClass::AvgLong}, {"StringsSpecial", TLogStringClass::Special},
      {"VirtualStrings", TLogStringClass::Virtual},
  };
  std::string text;
  for (const auto& [label, cls] : kOrder) {
    const TQueue* q = Queue(cls);
    if (!text.empty()) text += ", ";
    text += fmt::format("{}/Ms.Count: {}/{}", label, q->Strings->GetCount(), q->Ms.size());
  }
  text += " HasLog: ";
  // Log type 0 comes first, so type 1 alone reads 0100 and so on, whereas the hexadecimal LogTypes
  // of a record shows it as 00000002.
  for (bool b : hasLog_) text += b ? '1' : '0';
  return text;
}

std::string TMultiSamplerSession::ToString() const {
  std::string text = name_ + CountsText() + " ProtocolList: ";
  for (std::size_t i = 0; i < protocolList_.size(); ++i) {
    text += fmt::format("[{}] ", i);
    // Emptied slots are printed too, so the number in brackets is the index GetProtocolItemAt
    // takes.
    text += protocolList_[i] ? protocolList_[i]->ToString() : std::string("nil ");
  }
  return text;
}

std::string TMultiSamplerSession::GetDebugText(int32_t defIndex, TLogStringClass stringClass) const {
  const TMultiProtocolItem* item = GetProtocolItem(defIndex, stringClass);
  return name_ + CountsText() + fmt::format(" Prot[{}]: ", defIndex) +
         (item ? item->ToString() : std::string("nil "));
}

}  // namespace zrv
