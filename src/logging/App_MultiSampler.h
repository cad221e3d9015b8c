// The multi-sampler engine: the program's log definitions, one
// multi-sampler session per source, and one lock over all of it. The data
// stores push the value strings of every report on the report thread (the
// IMultiSamplerLink it implements, installed at start-up with
// SetMultiSamplerLink); the engine writes a line into every enabled log as
// soon as every source of that log has queued what the line needs. The main
// thread changes the definitions, hands over the session list, reports closed
// and removed sources and saves the settings.
//
// Abstract: the program's subclass supplies the time synchronisation, the
// header and line contents, the time texts, the notifications and the
// reaction to option changes (the pure virtual operations below).
//
// Threads and locks: one recursive lock (FLock) guards the definitions, the
// sessions, their progress records and queues and the log files. Every public
// operation takes it, so the main thread's changes land between two pushes.
// Lock order: a data store's lock (held while it pushes) before this lock;
// the queues' own locks last. The engine takes no store or session lock
// itself: a rebuild only sets the sources' sampler masks, which are atomics.
// The main thread's frequent questions (the folders of the open files, is
// any log on) never wait for the lock: the engine publishes the answers
// whenever a file opens or closes and after every rebuild, and the question
// reads the published copy while another thread holds the lock.
//
// Errors: a log file that cannot be opened (ELogFileError) does not stop the
// other logs of the push; the first such error is raised to the pusher after
// the lock is released, and the next push tries again.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "foundation/App_Settings.h"
#include "logging/App_LogDefinition.h"
#include "logging/App_MultiSamplerFile.h"
#include "logging/App_MultiSamplerSession.h"

namespace zrv {

// Clocks whose grids lie no further apart measure at the same instants.
constexpr int64_t kSameInstantMs = 50;
// How far after an instant a measurement of a source of interval v still
// counts as of that instant (the stamps' slack); 0 for an unknown interval.
inline int64_t SameInstantSlackMs(int64_t v) {
  return v > 0 ? std::min<int64_t>(v / 4, kSameInstantMs) : 0;
}
// How far a clock of interval v whose device ms 0 lies at offsetMs of
// another clock's device ms is moved onto that clock's grid: within the
// stamps' slack of it the two measure at the same instants (0: off it).
inline int64_t GridSnapMs(int64_t offsetMs, int64_t v) {
  if (v <= 0) return 0;
  const int64_t nearest = (offsetMs >= 0 ? (offsetMs + v / 2) / v : -((-offsetMs + v / 2) / v)) * v;
  return std::llabs(offsetMs - nearest) <= SameInstantSlackMs(v) ? nearest - offsetMs : 0;
}

class TSessionItem;

class TMultiSampler : public IMultiSamplerLink, public IMultiSamplerDefinitionOwner {
 public:
  using TSessions = std::vector<std::shared_ptr<TSessionItem>>;

  // name: the subclass's debug name ("TMultiSampler" when empty).
  // queueCapacity: strings per queue of every source.
  explicit TMultiSampler(int32_t logId, std::string name = {},
                         int32_t queueCapacity = TMultiSamplerSession::kQueueCapacity);
  ~TMultiSampler() override;
  TMultiSampler(const TMultiSampler&) = delete;
  TMultiSampler& operator=(const TMultiSampler&) = delete;

  // ---- Virtual operations, in slot order ----
  // 1. The source event concerns this log, so that it starts a new file.
  virtual bool HasLogTypes(const TLogDefinition& definition, int32_t sessionIndex, bool sourceCopy,
                           int32_t event) = 0;
  // 2. The per-log object that owns definition.
  virtual std::unique_ptr<TMultiSamplerDefinition> CreateSamplerDefinition(
      int32_t logId, std::unique_ptr<TLogDefinition> definition);
  // 3. Asked before a line while the log's TimeSynchroPending is set.
  virtual bool CheckTimeSynchro(TMultiSamplerDefinition& definition) = 0;
  // 4. End of every rebuild: marks what needs time synchronisation.
  virtual void UpdateTimeSynchro(bool keepTiming, int32_t sessionIndex, bool sourceCopy) = 0;
  // 5. Is the simple definition's source ready for the next line of defIndex.
  virtual bool BaseCheckLogStrings(const TSimpleLogDefinition& simple, bool isMain, int32_t defIndex);
  // 6. Header lines of a new file; empty for none.
  virtual std::vector<std::string> GetHeaderLines(const TLogDefinition& definition,
                                                  const std::string& reason) = 0;
  // 7. One line from the queued strings: sets the definition's LineTime and
  // reports what it consumed with SetLogDone.
  virtual void GetSampleData(std::string& line, TMultiSamplerDefinition& definition) = 0;
  // 8. GetTimeString (IMultiSamplerDefinitionOwner).
  // 9. A new per-source object.
  virtual std::unique_ptr<TMultiSamplerSession> CreateSamplerSession(int32_t logId,
                                                                     std::shared_ptr<TSessionItem> session);
  // 10. The session of the simple definition's source; nullptr when none.
  virtual TMultiSamplerSession* FindSamplerSession(const TSimpleLogDefinition& simple) const;
  // 11. "Source " + letter + " " + the event's text; empty for an event
  // without a text of its own.
  virtual std::string GetEventText(int32_t sessionIndex, int32_t event);
  // 12.-14. NotifyLogClosedError, NotifyLogClosed, NotifyLogOpened
  // (IMultiSamplerDefinitionOwner).
  // 15. The application options changed (flags say which).
  virtual void UpdateOptions(int32_t flags) = 0;
  // 16. An event of a source's data (IMultiSamplerLink).
  void UpdateSession(int32_t sessionIndex, bool sourceCopy, int32_t event, const std::string& text) override;
  // Tells the operator that reports of a source were lost to its logs (text
  // names the source and the amount); here only a debug line.
  virtual void NotifyReportsLost(const std::string& text);
  // The source's device clock started again (its clock model decided: a
  // fall of the device time below the newest one, previousMs, that the
  // following reports confirmed, or a start the session told). deviceMs:
  // the new clock's first device ms; measuredFromMs: the least device ms
  // it is known to have measured (a late report of it included); anchorMs:
  // UTC ms of its device ms 0, NaN while none of its reports is there. The
  // logs it takes part in find their alignment anew. Here nothing happens.
  virtual void SourceClockRestarted(TMultiSamplerSession& /*session*/, int64_t /*deviceMs*/,
                                    int64_t /*measuredFromMs*/, int64_t /*previousMs*/, double /*anchorMs*/) {
  }
  // The anchor of the source's present clock became known or better known
  // from its first reports: every record of it starts there, and the logs
  // check their offsets again.
  virtual void SourceAnchorChanged(TMultiSamplerSession& session);
  // A standard report at deviceMs came after a gap behind previousMs (its
  // source lost reports): the anchor of the clock it counts on, when the
  // source knows that this is another clock than its records have (it
  // started again while its reports were lost); NaN when it goes on. Here
  // always NaN.
  virtual double NewClockBehindGap(const TMultiSamplerSession& /*session*/) const;
  // The log's main source, the one place that names it: its first entry
  // whose source is a device (a counter or YDW device, whose device time
  // stamps the lines and whose interval sets their rate), else its first
  // entry; -1 for a log without entries. Every decision about "the main
  // source" asks here.
  int32_t MainSimpleIndex(const TLogDefinition& definition) const;
  // The session of that entry; nullptr when none.
  TMultiSamplerSession* MainSession(const TLogDefinition& definition) const;
  // A log switched on or replaced begins with its main source's reports
  // after the newest one so far: reports other logs keep queued are of the
  // time it was off, and its lines do not depend on those logs.
  void StartAfterNewest(TMultiSamplerDefinition& slot);
  // A standard report that came after a later one was dropped (deviceMs,
  // newestMs the newest before it): a measurement the logs do not have.
  // Here nothing happens.
  // clock: the number of the source's clock it was of.
  virtual void LateReportDropped(TMultiSamplerSession& /*session*/, int64_t /*deviceMs*/,
                                 int64_t /*newestMs*/, int64_t /*clock*/) {}
  // A log's stretch ends: the late reports of its main source that the
  // source's clock still holds are told before its owed lines, the others
  // it has not told yet after them. Here nothing happens.
  virtual void TellHeldLateReports(TMultiSamplerDefinition& /*slot*/, const TMultiSamplerSession& /*main*/) {}
  virtual void TellLateAtStretchEnd(TMultiSamplerDefinition& /*slot*/, const TMultiSamplerSession& /*main*/) {
  }
  // The source leaves: no report comes to tell the late reports its clock
  // still holds; those of its ended stretches are told there. Here nothing
  // happens.
  virtual void TellHeldLateOfEndedStretches(const TMultiSamplerSession& /*session*/) {}
  // A line of the log was written (written) or counted as lost
  // (CommitLine). Here nothing happens.
  virtual void LineCommitted(TMultiSamplerDefinition& /*slot*/, bool /*written*/) {}
  // The report at droppedMs that the source's full queue dropped was still
  // to be used by the log: a loss of that log. Here: every log of the
  // source that had not used it yet.
  virtual bool DropConcerns(const TMultiSamplerDefinition& slot, const TMultiSamplerSession& session,
                            int64_t droppedMs) const;

  // ---- Pushes (report thread; IMultiSamplerLink) ----
  void BaseAddStrings(int32_t sessionIndex, bool sourceCopy, const TMultiSamplerStrings& strings,
                      int64_t deviceMs) override;
  void AddString(int32_t sessionIndex, bool sourceCopy, const std::string& text, int64_t deviceMs) override;
  void BaseAddStringsVirtual(int32_t sessionIndex, bool sourceCopy,
                             const TMultiSamplerStrings& strings) override;
  void BaseAddStringsSpecial(int32_t sessionIndex, bool sourceCopy,
                             const TMultiSamplerStrings& strings) override;
  void BaseAddWarning(int32_t sessionIndex, bool sourceCopy, const std::string& text) override;
  void BaseAddComment(int32_t sessionIndex, bool sourceCopy, const std::string& text) override;
  void SetSessionSyncTime(int32_t sessionIndex, bool sourceCopy, const std::string& syncTime) override;
  // Every progress record of the source gets the start; the logs it belongs
  // to check their offsets again.
  void SetSessionStartUTC(int32_t sessionIndex, bool sourceCopy, int64_t deviceMs, double utc) override;
  // The arrival stamp of the source's next sample (kept by its sampler
  // session until that sample's standard strings come).
  void SetSessionArrival(int32_t sessionIndex, bool sourceCopy, double arrivalUtcMs) override;
  void SessionReadEnded(int32_t sessionIndex, bool sourceCopy) override;

  // ---- Definitions ----
  int32_t BaseAddDefinition(std::unique_ptr<TLogDefinition> definition);
  void BaseChangeDefinition(int32_t index, std::unique_ptr<TLogDefinition> definition);
  void BaseRemoveDefinition(int32_t index);
  void BaseSetEnabled(int32_t index, bool value);
  void SetAddHeader(int32_t index, bool value);
  // The engine's own object (nullptr for an empty or missing slot); read it
  // only while no report thread pushes, or under Lock().
  TLogDefinition* GetLogDefinition(int32_t index);
  // Never waits for the engine's lock (see above).
  bool IsLoggingActive();
  // Some log has told the operator that it waits for its sources: it writes
  // no lines now. Takes no lock (the main window asks).
  bool IsLoggingWaiting() const { return FLogsWaiting.load() > 0; }
  // Counts the logs whose told wait for their sources has not ended.
  std::atomic<int32_t>& WaitingLogs() { return FLogsWaiting; }
  TMultiSamplerDefinition* GetDefinition(int32_t index) const;
  int32_t GetDefinitionCount() const { return static_cast<int32_t>(FDefinitions.size()); }
  int32_t GetFreeDefinitionIndex() const;
  void SetDefinitionTimeSynchro(int32_t index, bool value);
  // Sorted folders of the open log files, no duplicates (case ignored).
  // Never waits for the engine's lock (see above).
  std::vector<std::string> GetLogFileDrives();

  void BeginUpdate();
  void EndUpdate();

  void BaseReadSettings(TAppSettings& settings);
  void BaseSaveSettings(TAppSettings& settings);

  // ---- Sessions ----
  // Every session followed by its copy; null entries are skipped.
  void BaseUpdateSessionList(const TSessions& sessions);
  // The program ends: every log tells the lines it lost and could not tell
  // yet (TMultiSamplerDefinition::EndAtClose). The texts told, for the
  // caller's own log.
  std::vector<std::string> EndLogsAtClose();
  void RemoveSession(int32_t sessionIndex);
  void SourceClosed(int32_t sessionIndex, bool sourceCopy);
  TMultiSamplerSession* GetMultiSession(int32_t sessionIndex, bool sourceCopy) const;
  TMultiSamplerSession* GetSamplerSessionAt(int32_t index) const;
  int32_t GetSamplerSessionCount() const { return static_cast<int32_t>(FSessionList.size()); }
  bool AddSessionIfMissing(const std::shared_ptr<TSessionItem>& session);

  void SetLogId(int32_t logId);
  int32_t LogId() const { return FLogId; }
  const std::string& Name() const { return FName; }
  // The engine's lock, for callers that read its objects between pushes.
  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(FLock); }

  // ---- IMultiSamplerDefinitionOwner ----
  double GetDefinitionDateTime(const TLogDefinition& definition) override;
  void ResetProtocolItems(int32_t defIndex, const TLogDefinition& definition) override;
  bool SimpleOffsetKnown(int32_t defIndex, const TSimpleLogDefinition& simple) override;
  void LogFileStateChanged() override;

  // Reports a line consumes of a source with this factor when its queue
  // holds reportCount reports.
  static int32_t ReportsToConsume(int32_t reportCount, double reportFactor);

 protected:
  // The rebuild; sessionIndex -1 means all sources.
  void BaseLogDefinitionsChanged(bool keepTiming, int32_t sessionIndex, bool sourceCopy);
  // Reads the serial numbers the sessions do not know yet, without this
  // sampler's lock: a first read may update a store under its guard, which
  // the report thread takes before this lock.
  void ReadSerialNumbersUnlocked();
  // After a push of class c to session: writes the lines that are due. A
  // log whose line fails is logged and skipped; the first failure is
  // returned for the pusher.
  std::exception_ptr BaseCheckLogging(TMultiSamplerSession& session, TLogStringClass stringClass);
  // Writes up to most lines of the log that its sources' reports allow now;
  // a failed line is logged and returned.
  std::exception_ptr WriteDueLines(TMultiSamplerDefinition& slot, const std::string& prefix, int32_t most);
  // The due lines of every log switched on (of those reading `reading`,
  // when given): after a source left, lines that waited only for it are due
  // without it, before any report comes; after a clock ended, those it held.
  void WriteDueLinesOfEveryLog(const TMultiSamplerSession* reading = nullptr);
  void BaseGenerateLogStrings(TMultiSamplerDefinition& definition);

  void Debug(const std::string& text) const;
  bool DebugOn() const;
  int32_t QueueCapacity() const { return FQueueCapacity; }
  // Ends the log's file with reason (notified when it was open); the next
  // line opens a new one, with a header when headerPending.
  void EndFile(TMultiSamplerDefinition& definition, const std::string& reason, bool headerPending);
  void WriteCommentLine(TMultiSamplerDefinition& definition, const std::string& text);
  // The comment line now, or at the top of the next file while none is open.
  void AddCommentLine(TMultiSamplerDefinition& definition, const std::string& text);

  // Before a source's reports of its old clock go (its clock started again
  // at true UTC ms newStartMs): the synchronised logs in which it is not
  // the main source write the lines that wait for it up to that instant,
  // with its old clock's values where they are and placeholders elsewhere.
  // reachedOnly: only the lines whose instant its old clock reached, the
  // new clock's first report taken as of the instant it was read by.
  void WriteLinesOfOldClock(TMultiSamplerSession& session, double newStartMs, bool reachedOnly = false);
  // The source closed: no report comes to tell what its clock holds; they
  // are decided now (a new clock, repeats or late reports), before the
  // close counts what the clock measured and the program never got.
  void DecideHeldAtClose(TMultiSamplerSession& session);
  // New settings: a held fall that began after the old clock's newest
  // report is that new clock's, taken before the old reports are cleared.
  void TakeHeldFallAsNewClock(TMultiSamplerSession& session);
  // A read a clock held (a new clock's first report, which might have come
  // in a block sent again) ends once anything else comes: decided before
  // the event acts. readBeforeMs: only those read before then (a later read
  // of another source; infinity: all).
  void EndPendingRead(TMultiSamplerSession& session);
  void EndPendingReads(double readBeforeMs = std::numeric_limits<double>::infinity());
  // A stretch began (the log switched on or its definition changed): its
  // records let go of the reports queued before.
  void PassReportsBeforeStart(TMultiSamplerDefinition& slot);

  // A stretch of a log that ended (switched off, its definition set again,
  // removed) after writing past instants of its main source whose reports
  // had not come yet: such a report that comes late is an instant that
  // stretch lost, told at the end of its last file and in the message list.
  // Kept until the source leaves (at most kMaxEndedStretches).
  struct TEndedStretch {
    const TMultiSamplerSession* Source = nullptr;  // the main source, compared only
    int64_t Clock = -1;
    int64_t FirstMs = -1;  // first and newest line on that clock
    int64_t LastMs = -1;
    std::set<int64_t> Told;  // its held reports told as late when it ended
    std::string File;        // the last file that took its lines
    std::string DefinitionFile;
    TMultiSamplerDefinition::TWriteFunc Write;
  };
  static constexpr std::size_t kMaxEndedStretches = 64;
  std::deque<TEndedStretch> FEndedStretches;

 private:
  void AddStringsOfClass(int32_t sessionIndex, bool sourceCopy, const TMultiSamplerStrings& strings,
                         TLogStringClass stringClass, const char* operation);
  // Takes what the source's clock decided, in order: a new clock (toldMs:
  // the start the session told, -1 for one found in the reports), the
  // reports to queue with their measurements, the late ones. The first
  // failure of a log file is returned.
  std::exception_ptr TakeClockDecision(TMultiSamplerSession& session,
                                       const TMultiSamplerSession::TClockDecision& decision,
                                       int64_t toldMs = -1);
  std::exception_ptr QueueMeasurement(TMultiSamplerSession& session,
                                      const TMultiSamplerSession::TMeasurement& m, int64_t deviceMs);
  void RemoveDefinitionSlot(int32_t index);
  // Every source of the log is ready and aligned for its next line.
  bool CheckLogLine(TMultiSamplerDefinition& slot, const std::string& prefix);
  // A source's full queue dropped reports (or stopped dropping): the notice
  // and comment line with the amount.
  void CheckQueueDrops(TMultiSamplerSession& session, bool dropped);
  // Each full queue that has room again tells its logs their amounts.
  void TellQueueDropsWithRoom();
  // The amount of a log's record dropped from a full queue, told in the
  // message list and the log's file (fileOfNow: only into a file open now).
  void TellQueueDrops(TMultiSamplerDefinition& slot, TMultiSamplerSession& session, TMultiProtocolItem& item,
                      bool fileOfNow);
  // Before a log is switched off or replaced: the amounts its records have
  // not told yet go into its file of now, never into the next one, whose
  // lines start anew.
  void TellPendingQueueDrops(TMultiSamplerDefinition& slot);
  bool SessionInList(const TSessions& sessions, int32_t sessionIndex, bool sourceCopy) const;
  // Before the sources marked Leaving go: every synchronised log whose main
  // source stays writes the lines its queued reports allow without them.
  // Returns the logs whose main source leaves.
  std::vector<int32_t> WriteLinesWithoutLeaving();
  // Before an edit of the log itself takes effect (its definition set
  // again, switched off, removed, its main source removed): a synchronised
  // log that wrote lines writes every instant its main source delivered
  // after its last line, with what the other sources have of each instant
  // and placeholders for the rest, into its file of now (a line the file
  // does not take is counted as lost and told when the stretch ends).
  void WriteOwedLines(TMultiSamplerDefinition& slot);
  // The main source's newest device ms that every other source the log
  // keeps has also reached (-1: one has not delivered yet, or a source's
  // clock has too few reports to place them in time). sinceCleared: each
  // with what it delivered since its reports were last cleared; else what
  // the log decided while the leaving sources were there: each kept
  // source's newest on its clock, the leaving sources' clocks aside.
  int64_t ReachedByStayingSources(const TLogDefinition& def, const TMultiSamplerSession& main,
                                  bool sinceCleared = true) const;
  // Writes the lines the queued reports of the log's main source allow now.
  void WriteQueuedLines(TMultiSamplerDefinition& slot, const std::string& prefix,
                        const TMultiSamplerSession& main, TLogStringClass mainClass);
  // After the rebuild: a log whose main source left starts its lines anew
  // with its new main source's next report.
  void StartWithNewMain(const std::vector<int32_t>& logs);
  // Drops the sources drop picks from every log and the logs left without
  // one; operation names the caller in the debug lines. True when any went.
  bool RemoveSimples(const char* operation, const std::function<bool(const TSimpleLogDefinition&)>& drop);

  // Computes the answers of GetLogFileDrives and IsLoggingActive and
  // publishes them; under FLock.
  void PublishFileState();
  std::vector<std::string> CurrentLogFileDrives() const;
  bool CurrentLoggingActive() const;

  mutable std::recursive_mutex FLock;
  // The published answers; FPublishLock guards only the copy.
  mutable std::mutex FPublishLock;
  std::vector<std::string> FPublishedDrives;
  std::atomic<bool> FPublishedLoggingActive{false};
  // Logs whose told wait has not ended; outlives every definition.
  std::atomic<int32_t> FLogsWaiting{0};
  std::vector<std::unique_ptr<TMultiSamplerDefinition>> FDefinitions;
  std::vector<std::unique_ptr<TMultiSamplerSession>> FSessionList;
  int32_t FLogId;
  int32_t FUpdateCounter = 0;
  bool FChangesPending = false;
  std::string FName;
  const int32_t FQueueCapacity;
};

}  // namespace zrv
