// What the multi-sampler keeps per source: the queued report strings of each
// string class with the device time of every report, and one progress record
// (TMultiProtocolItem) per log definition and class that reads the source.
//
// A report is a group of ten strings (TMultiSamplerStrings); report k of a
// queue occupies the positions 10k..10k+9 (position 0 = oldest string held).
// Every queue has a list of device ms beside it with exactly one entry per
// queued report (-1 for a report without device time), so a position in the
// queue and an entry of its list always name the same report. A full queue
// drops its oldest report together with that report's entry.
//
// Virtual and special reports carry no device time of their own: they belong
// to the standard report of the same measurement and are entered under its
// device ms, so every class is found and consumed in step with the standard
// strings.
//
// Threads: every operation runs under the multi-sampler's lock (see
// App_MultiSampler.h); the queues' own locks are taken inside it.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "foundation/SourceClock.h"
#include "logging/App_LogDefinition.h"
#include "logging/CircularStringBuffer.h"

namespace zrv {

class TSessionItem;

constexpr int32_t kStringsPerReport = 10;

// The progress of one log definition and one string class within one source.
class TMultiProtocolItem {
 public:
  static constexpr uint32_t kNoSerialNumber = 0xFFFFFFFFu;
  // A NeededMs no report has: the line gets a placeholder (-1 asks for the
  // newest report).
  static constexpr int64_t kNoReportMs = -2;

  bool HasLogType(int32_t logType) const;
  // Whole string position of NextDataIndex: -1 for none, else 10 x q with
  // q = NextDataIndex / 10 rounded down, or to the nearest whole number when
  // its fractional part exceeds 0.9.
  int32_t GetDataIndex() const;
  // StartUTC moved forward to the next whole multiple of intervalMs counted
  // from midnight; NaN (addMs 0) without a valid start. An interval below 1
  // leaves the start where it is.
  double GetAlignedStart(int64_t intervalMs, int64_t& addMs) const;
  void SetOffset(int64_t offsetMs);
  void SetStart(int64_t startMs, double startUTC);
  // The records start at the clock's own anchor (UTC ms of its device ms 0).
  void SetStartAtAnchor(double anchorMs);
  // The alignment starts anew; the queue is as it was, so the reports the
  // record used stay used (Done).
  void RestartSynchro();
  // As RestartSynchro, and the record forgets its start. The queue stays as
  // it was, so the reports its lines used stay used (Done): else a full
  // queue would keep them for it and drop reports other logs still need.
  void ResetSynchro(bool timeSynchroNeeded);
  void ResetProgress();
  std::string ToString() const;

  int32_t FDefIndex = 0;
  bool Valid = false;
  TLogStringClass StringClass = TLogStringClass::Standard;
  uint32_t LogTypes = 0;
  double NextDataIndex = 0.0;  // a new item: 0, as every field but the marked ones
  double Needed = 0.0;
  double Done = 0.0;
  bool TimeSynchroNeeded = false;
  uint32_t SerialNumber = 0;
  bool KeepLastReport = false;
  // Under time synchronisation: the record whose used report every line
  // consumes, so that the lines advance (the log's first synchronised
  // source). Set by the synchronisation when it marks the log.
  bool SynchroLead = false;
  bool FirstLineDone = false;
  int64_t NeededMs = -1;
  // The report of NeededMs can no longer arrive (the source's later reports
  // are there): the line goes ahead with placeholders for this source.
  bool NeededLost = false;
  // Under time synchronisation: since when (monotonic us) the source has
  // reports but none the log's next line can use; -1 while it has. Past the
  // log's bound the source is left out of the lines (LeftOut, placeholders)
  // until its report is found again.
  int64_t UnalignedSinceUs = -1;
  bool LeftOut = false;
  // Since when (monotonic us) the source's clock has reports but an anchor
  // from too few of them to pair its values; -1 while it has a good one.
  int64_t UnsettledSinceUs = -1;
  int64_t UnsettledClock = -1;  // the clock that wait is for: each clock's wait is bounded on its own
  // The line (main-source ms) that last waited for what the reports this
  // source holds are, and for nothing else of it; -1 none.
  int64_t HeldWaitLineMs = -1;
  // Reports of this source that its full queue dropped before this log
  // used them (the log's own amount), and whether the log has told that
  // the dropping began.
  int64_t DroppedUnused = 0;
  bool DropTold = false;
  // The last report a full queue dropped had been used by this record
  // already (a log that writes every report at once has none unused).
  bool DroppedWasUsed = false;
  // Not synchronised: device ms of the newest report a line of this record
  // used, -1 none since the queue was cleared. Kept by a rebuild, which
  // starts Done anew although the reports before it were written.
  int64_t UsedUpToMs = -1;
  // Under time synchronisation, of a source that is not the log's main
  // source: the reports its old clocks left queued when they ended, by the
  // instant they measured (anchor + device ms, UTC ms), for the lines still
  // to come; the queue holds the new clock only. ClockEndsMs: when the clock
  // that measured it ended (a line from then on takes the new one's).
  // OldClockValueMs: the instant whose report the line built now takes.
  struct TOldClockValue {
    std::vector<std::string> Report;
    int64_t ClockEndsMs = 0;
  };
  std::map<int64_t, TOldClockValue> OldClockValues;
  int64_t OldClockValueMs = -1;
  int64_t OffsetMs = 0;
  bool OffsetValid = false;
  double StartUTC;  // NaN = unknown
  int64_t StartMs = 0;
  bool StartValid = false;

  TMultiProtocolItem();
};

class TMultiSamplerSession {
 public:
  static constexpr int32_t kQueueCapacity = TCircularStringBuffer::kDefaultCapacity;
  using TMsList = std::deque<int64_t>;

  // name: the subclass's debug name; empty gives "TMultiSamplerSession[i/copy]".
  // capacity: strings per queue (rounded down to whole reports, at least one).
  TMultiSamplerSession(int32_t logId, std::shared_ptr<TSessionItem> session, std::string name = {},
                       int32_t capacity = kQueueCapacity);
  virtual ~TMultiSamplerSession();
  TMultiSamplerSession(const TMultiSamplerSession&) = delete;
  TMultiSamplerSession& operator=(const TMultiSamplerSession&) = delete;

  // A line found the report with that device ms.
  virtual void SetSyncTime(int64_t /*deviceMs*/) {}
  // The sync-time text the source's store handed over (SetSessionSyncTime).
  virtual void SetSyncTimeText(const std::string& /*text*/) {}
  // The source's current date-time; here the PC's local time.
  virtual double GetDateTime();

  TSessionItem* Session() const { return session_.get(); }
  const std::shared_ptr<TSessionItem>& SharedSession() const { return session_; }
  int32_t SessionIndex() const;
  bool IsCopy() const;
  bool Is(int32_t sessionIndex, bool sourceCopy) const;
  bool IsSensorSource() const;
  const std::string& Name() const { return name_; }
  void SetLogId(int32_t logId) { logId_ = logId; }

  // Queue and ms list of a class 0..4; nullptr for any other.
  TCircularStringBuffer* GetStrings(TLogStringClass stringClass) const;
  const TMsList* GetMsList(TLogStringClass stringClass) const;
  // Reports held in the queue of a class (0 for an invalid class).
  int32_t GetReportCount(TLogStringClass stringClass) const;
  // Position in the ms list of a class of the first report with device ms
  // ms, -1 when none. A list that rises (as a device's time does) is
  // searched by halves: a long queue costs no more per line than a short one.
  int32_t FindMs(TLogStringClass stringClass, int64_t ms) const;
  // The report with device ms ms is not held and can no longer arrive: the
  // list rises, holds a later report, and the reports around ms lie on ms's
  // grid of intervalMs (a gap). Reports around it off that grid are a queue
  // shifted against the grid, not a gap: the source's report may still come
  // as the alignment expects it. Then the first device ms after it goes to
  // next.
  bool MissesMs(TLogStringClass stringClass, int64_t ms, int64_t intervalMs, int64_t& next) const;

  // Appends one report to a class's queue with its device ms. A full queue
  // first drops its oldest report and entry (positions shift with them) and
  // counts it; true when it dropped one.
  bool AppendReport(TLogStringClass stringClass, const TMultiSamplerStrings& strings, int64_t deviceMs);
  // Reports dropped by full queues since the last reset.
  int64_t DroppedReports() const { return droppedReports_; }
  // Device ms of the report the last full queue dropped.
  int64_t LastDroppedMs() const { return lastDroppedMs_; }
  // Every record of defIndex that reads the class of the last full queue had
  // used its dropped report: no loss of that log.
  bool LastDropUsedBy(int32_t defIndex) const;
  void ResetDroppedReports() { droppedReports_ = 0; }
  // Every queue of the source takes its next report without a drop.
  bool HasRoom() const;
  // The source's clock (foundation/SourceClock.h): every standard report is
  // decided on it once, with the strings of its measurement.
  using TClockDecision = TSourceClock::TDecision;
  // A standard report of the source arrived at arrivalMs (UTC ms; also when
  // no log reads the standard class). A held report keeps its strings, and
  // the virtual and special strings of its measurement that follow, until
  // the clock decides; a repeat or late one drops them.
  TClockDecision NoteStandardReport(const TMultiSamplerStrings& strings, int64_t deviceMs, double arrivalMs,
                                    int64_t intervalMs);
  // The session tells that its device's clock starts again at fromMs.
  TClockDecision StartNewClock(int64_t fromMs, int64_t intervalMs);
  // The report thread read all it had: a read the clock held (a new
  // clock's first report and the rest of its read) is decided.
  TClockDecision EndOfRead(int64_t intervalMs);
  // The source closed at nowMs (UTC ms): the held reports are decided.
  TClockDecision EndOfReports(double nowMs, int64_t intervalMs);
  // New settings: the held reports are decided (a fall may be a new clock).
  TClockDecision HeldFallIsNewClock(int64_t intervalMs);
  // The strings of a decided report's measurement (class: Standard,
  // Virtual, Special); taken once, when the report is queued or dropped.
  struct TMeasurement {
    TMultiSamplerStrings Standard;
    std::vector<std::pair<TLogStringClass, TMultiSamplerStrings>> Others;
  };
  TMeasurement TakeMeasurement(uint64_t id);
  // A report of the present clock is queued from now on: its virtual and
  // special strings go under its device ms.
  void TakeStandard(int64_t deviceMs);
  // Where the virtual or special strings of the last standard report go:
  // into the queue (true), or to its held measurement or nowhere (false).
  bool KeepOthers(TLogStringClass stringClass, const TMultiSamplerStrings& strings);
  const TSourceClock& Clock() const { return clock_; }
  // New measurement settings: the next report may begin a new clock.
  void ExpectNewClock() { clock_.ExpectNewClock(); }
  void ReportsLost() { clock_.ReportsLost(); }
  void ReadEnded() { clock_.ReadEnded(); }
  // The anchor the records of the source start at (NaN none): the clock's
  // anchor as it was last handed to them.
  double RecordsAnchorMs() const { return recordsAnchorMs_; }
  void SetRecordsAnchorMs(double anchorMs) { recordsAnchorMs_ = anchorMs; }
  // Where a record not started yet starts: the records' anchor, else the
  // clock's (NaN none).
  double StartAnchorMs() const { return std::isfinite(recordsAnchorMs_) ? recordsAnchorMs_ : AnchorMs(); }
  // A start the session determined for a clock without a report yet.
  bool HandOverStart(double anchorMs) { return clock_.HandOverStart(anchorMs); }
  void StartNotTaken(double anchorMs) { clock_.StartNotTaken(anchorMs); }
  // The newest device ms of the present clock (-1 none).
  int64_t NewestPushedMs() const { return clock_.NewestMs(); }
  // Counts the source's clocks, so device ms of two clocks are never compared.
  int64_t ClockNumber() const { return clock_.ClockNumber(); }
  // Late reports of the present clock that may still lie after the first
  // line of a log (none before the oldest queued report): a log's first line
  // tells which of them it lost. Beyond the cap the oldest are folded into
  // a count, told with the next one.
  struct TLateReport {
    int64_t Ms = -1;
    std::string Text;
  };
  static constexpr std::size_t kMaxLateReports = 256;
  void NoteLateReport(int64_t ms, const std::string& text);
  const std::deque<TLateReport>& LateReports() const { return lateReports_; }
  // The clock the logs use for this source: UTC ms (days x 86400000) of its
  // device ms 0, NaN while its present clock has no report yet.
  double AnchorMs() const { return clock_.AnchorMs(); }
  int64_t LastStandardMs() const { return lastStandardMs_; }
  // UTC ms at which the sample about to be pushed was read from its device
  // (NaN: not stamped); taken by that sample's standard report.
  void SetArrivalUtcMs(double arrivalUtcMs) { arrivalUtcMs_ = arrivalUtcMs; }
  double TakeArrivalUtcMs() { return std::exchange(arrivalUtcMs_, std::numeric_limits<double>::quiet_NaN()); }
  // The operator removes the source: it delivers nothing more, and the logs
  // write the lines its queued reports (or placeholders) complete before it
  // leaves them.
  bool Leaving() const { return leaving_; }
  void SetLeaving() { leaving_ = true; }
  // While its clock starts again: device ms of the old clock from which on
  // the new one measures (-1 otherwise). The old clock delivers no report
  // below it any more, so a line that waits for one takes a placeholder.
  int64_t OldClockEndsMs() const { return oldClockEndsMs_; }
  void SetOldClockEndsMs(int64_t ms) { oldClockEndsMs_ = ms; }
  // Before the restart is told: only the lines whose instant the old clock
  // reached, which waited for the reports it held (a new clock's that
  // measured the instant, or not). The others wait for the new clock.
  bool OldClockReachedOnly() const { return oldClockReachedOnly_; }
  void SetOldClockReachedOnly(bool on) { oldClockReachedOnly_ = on; }
  // The device ms up to which a close counted the closed clock's instants
  // as never read (-1 none): such reports that arrive after it are gone
  // already, told in that amount.
  int64_t CountedAtCloseMs() const { return countedAtCloseMs_; }
  void SetCountedAtCloseMs(int64_t ms) { countedAtCloseMs_ = ms; }
  // A close or new settings ended the present clock at this UTC ms (NaN:
  // it goes on; new settings end it at its newest report): a close after
  // that counts its instants only up to there.
  double ClockEndedUtcMs() const { return clockEndedUtcMs_; }
  void SetClockEndedUtcMs(double utcMs) { clockEndedUtcMs_ = utcMs; }
  // Its clock ends now (new settings): no later read settles its anchor.
  bool ClockEnding() const { return clockEnding_; }
  void SetClockEnding(bool value) { clockEnding_ = value; }
  // False when the source's previous standard report came without a report
  // of this class: a class the source does not deliver holds up no line
  // (its columns get placeholders). Always true for the other classes.
  bool Delivers(TLogStringClass stringClass) const;

  int32_t GetProtocolCount() const { return static_cast<int32_t>(protocolList_.size()); }
  TMultiProtocolItem* GetProtocolItemAt(int32_t index) const;
  TMultiProtocolItem* GetProtocolItem(int32_t defIndex, TLogStringClass stringClass) const;
  bool HasProtocolItem(int32_t defIndex) const;
  bool HasStringClass(TLogStringClass stringClass) const;
  bool HasLog(int32_t logType) const;

  void AddProtocolItem(int32_t defIndex, const TSimpleLogDefinition& simple);
  void ResetProtocolItem(int32_t defIndex);
  void RemoveProtocolItems(int32_t defIndex);
  void SetProtocolsInvalid();
  void UpdateHasLogCount();

  // Position of the report the next line of (defIndex, class) uses, -1 none:
  // the report whose device ms is NeededMs, or the newest report while
  // NeededMs is -1.
  int32_t GetNextDataIndex(int32_t defIndex, TLogStringClass stringClass);
  // Strings of a class that every log reading it has finished with (a
  // multiple of ten), -1 when no item reads the class.
  int32_t GetCountProtocolReady(TLogStringClass stringClass);
  // A line of defIndex consumed dataCount reports of the class.
  void SetLogDone(int32_t defIndex, TLogStringClass stringClass, int32_t dataCount);
  // A synchronised log of defIndex left this source out of a line at ms, or
  // a log's stretch began after ms: its reports before ms can serve no later
  // line of that log.
  void SetLogPassed(int32_t defIndex, TLogStringClass stringClass, int64_t ms);
  // keepOldClockValues: a new clock clears its queue after its old clock's
  // values were kept for the lines still to come; every other clear ends
  // those too.
  void ClearReportStrings(bool keepOldClockValues = false);

  std::string ToString() const;
  std::string GetDebugText(int32_t defIndex, TLogStringClass stringClass) const;

 protected:
  void Debug(const std::string& text) const;
  bool DebugOn() const;

 private:
  // A decision that took the held reports: the last standard report's
  // measurement went with them.
  TClockDecision HeldDecided(TClockDecision decision);
  struct TQueue {
    std::unique_ptr<TCircularStringBuffer> Strings;
    TMsList Ms;
    bool SinceStandard = false;  // a report came since the last standard one
    bool Missed = false;         // none came with the previous standard one
    bool Ascending = true;       // Ms never falls and holds no -1 after the first entry
  };
  TQueue* Queue(TLogStringClass stringClass);
  const TQueue* Queue(TLogStringClass stringClass) const;
  void SetLogDoneIntern(int32_t defIndex, TLogStringClass stringClass, int32_t dataCount);
  // Drops the n oldest reports of a class and shifts every item of it.
  void DropReports(TLogStringClass stringClass, int32_t n);
  std::string CountsText() const;

  std::shared_ptr<TSessionItem> session_;
  std::vector<std::unique_ptr<TMultiProtocolItem>> protocolList_;
  // Order of the fields: Strings, AvgLong, AvgShort, Special, Virtual; indexed by class.
  std::array<TQueue, kLogStringClassCount> queues_;
  std::array<bool, 32> hasLog_{};
  std::string name_;
  int32_t logId_;
  int64_t lastStandardMs_ = -1;
  bool standardSeen_ = false;
  TSourceClock clock_;  // kept when the queues are cleared
  uint64_t nextReportId_ = 0;
  // Measurements of reports the clock holds or has just decided, by id.
  std::map<uint64_t, TMeasurement> measurements_;
  // Where the last standard report went: queued (0), or the id of its held
  // measurement; kDroppedId when it was dropped.
  static constexpr uint64_t kDroppedId = ~uint64_t{0};
  uint64_t lastStandardId_ = 0;
  std::deque<TLateReport> lateReports_;
  bool leaving_ = false;
  int64_t oldClockEndsMs_ = -1;
  bool oldClockReachedOnly_ = false;
  double clockEndedUtcMs_ = std::numeric_limits<double>::quiet_NaN();
  bool clockEnding_ = false;
  int64_t countedAtCloseMs_ = -1;
  double recordsAnchorMs_ = std::numeric_limits<double>::quiet_NaN();
  double arrivalUtcMs_ = std::numeric_limits<double>::quiet_NaN();
  int64_t droppedReports_ = 0;
  int64_t lastDroppedMs_ = -1;
  TLogStringClass lastDroppedClass_ = TLogStringClass::Standard;
};

}  // namespace zrv
