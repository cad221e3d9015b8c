// The program's multi-sampler: the engine of App_MultiSampler.h with what
// this program puts into its log files.
// - Time synchronisation (ZRV_MultiSamplerSynchro.cpp): a log of two or more
//   counters finds a common interval, a common start on that interval's grid
//   counted from midnight, the offsets between the device clocks, and per
//   line the device ms of the report each source contributes (NeededMs).
// - Log-file format (ZRV_MultiSamplerFormat.cpp): the header block, the two
//   caption lines, the value types with their names and widths, the sample
//   line and the time texts.
// - Source events, notifications, option changes and the conversion of old
//   linear-combination entries (ZRV_MultiSamplerEvents.cpp).
// - What a log needs to know of a source (ZRV_MultiSamplerSources.cpp).
//
// Device ms and every difference of them are 64-bit: a device time beyond
// 2^32 ms (about 49.7 days) aligns like any other.
//
// Threads: as the engine. Everything here runs under the engine's lock.
// Decisions that also run on the main thread (events, options, rebuilds,
// synchronisation) read only the sources' atomics. The line and header
// builders run on the report thread, the only thread that holds a store's
// lock while it waits for the engine's: they may read a virtual channel
// count (the store's lock for a moment) and copy the channel tables.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"
#include "foundation/ZRV_Settings.h"
#include "logging/App_MultiSampler.h"
#include "sessions/App_Sessions.h"

namespace zrv {

// Value types (bits of a simple definition's LogTypes).
enum TSamplerLogType : int32_t {
  sltPhase = 0,
  sltFrequency = 1,
  sltPhaseDiff = 2,
  sltRawData = 3,
  sltVKP = 4,
  sltVKPDiff = 5,
  sltPhaseDiffPrev = 6,
  sltEmpty7 = 7,
  sltShortAvg = 8,
  sltLongAvg = 9,
  sltVPhaseResidual = 10,
  sltVFreqAbs = 11,
  sltVFreqRel = 12,
  sltEmpty13 = 13,
  sltVVKP = 14,
  sltPhaseResidual = 15,
  sltVPhaseDiff = 16,
  sltVPhaseDiffPrev = 17,
};
constexpr int32_t kSamplerLogTypeCount = 18;

// Types whose values only a counter delivers, physical (types 0, 1, 2, 3, 6,
// 7, 15) and virtual (10, 11, 12, 13, 16, 17).
constexpr uint32_t kCounterLogTypes = 0x80CF;
constexpr uint32_t kVirtualCounterLogTypes = 0x33C00;
constexpr uint32_t kVKPLogTypes = 0x30;  // 4 and 5

// Options that changed (UpdateOptions).
enum TSamplerOptionFlag : int32_t {
  sofDecimalSeparator = 1,
  sofTemperatureUnit = 4,
  sofLogTimeFormat = 8,
  sofLogTimeSource = 16,
  sofLogTimeZone = 32,
};

// How much of a source Describe reads: its kind, letter and cards only
// (session atomics; the decisions of events, rebuilds and the
// synchronisation, which also run on the main thread, ask SourceKind), the
// channel counts as well (the line builder, report thread), or everything a
// file's header shows (texts and channel tables).
enum class TZRV_SourceDetail : uint8_t { Kind, Counts, Texts };

// What the decisions of events, rebuilds, the synchronisation and every
// pushed report need of a source: its kind, from the session's atomics
// (TZRV_MultiSamplerSession::SourceKind), without building a description.
struct TZRV_SourceKind {
  int32_t Kind = -1;     // session type (TSessionType); -1 without session
  bool VKPPart = false;  // the session carrying a counter's time-interval channels

  bool IsCounter() const { return Kind == stCounter; }
  bool IsDevice() const { return Kind == stCounter || Kind == stYDW; }
  bool IsSensor() const { return Kind == stTCW122B || Kind == stLabJack; }
  // A counter's own part, which carries the sync mark and the LRT cards.
  bool IsCounterMain() const { return IsCounter() && !VKPPart; }
};

// What a log needs of one source.
struct TZRV_SamplerSource : TZRV_SourceKind {
  char Letter = 'A';
  bool RawAvgMode = false;
  int32_t ChannelCount = 0;
  int32_t VirtualChannelCount = 0;
  int32_t VKPChannelCount = 0;
  int32_t VKPVirtualChannelCount = 0;
  int32_t LRTCards = 0;  // digital-input cards, 0..8
  // Texts.
  std::string FriendlyName;
  std::string OpenString;
  std::string ModeText;
  std::string RateText;
  std::string ScramblerText;
  TTavro_ChannelData Channels;
  TTavro_ChannelData VirtualChannels;
  TTavro_ChannelData VKPChannels;
  TTavro_ChannelData VKPVirtualChannels;
  std::vector<double> VKPCalibration;  // one value per VKP channel
};

// The message entry of the main window (TMainForm.AddMessage).
using TZRV_MessageEvent = std::function<void(int32_t source, int32_t code, int32_t param,
                                             const std::string& text, int32_t kind, bool fromThread)>;

class TZRV_MultiSampler;

class TZRV_MultiSamplerSession : public TMultiSamplerSession {
 public:
  static constexpr std::size_t kSyncTimeWidth = 12;

  TZRV_MultiSamplerSession(int32_t logId, std::shared_ptr<TSessionItem> session, TZRV_MultiSampler& sampler,
                           int32_t capacity = kQueueCapacity);

  // Seconds and tenths of the report's device time, log decimal separator.
  void SetSyncTime(int64_t deviceMs) override;
  // Right-aligned to 12 (a longer text stays whole).
  void SetSyncTimeText(const std::string& text) override;
  // The device's date-time of a counter-family source when known, else the
  // PC clock (UTC or local by LogTimeZoneSystem).
  double GetDateTime() override;

  // What the logs need of the source (ZRV_MultiSamplerSources.cpp): of a
  // counter session also its VKP part, LRT cards and raw-average mode. The
  // counts may take the source's store lock for a moment (a virtual channel
  // count computed anew), so only the report thread's line and header
  // builders ask for more than the kind.
  virtual TZRV_SamplerSource Describe(TZRV_SourceDetail detail) const;
  // The kind alone, as Describe gives it: a few atomics, no description
  // built (asked on every pushed report).
  TZRV_SourceKind SourceKind() const;

  const std::string& SyncTimeText() const { return FSyncTimeText; }
  // The device start a counter-family source determined (device ms 0 at
  // utc); false while it has none. A log defined after the source handed
  // its start over takes it from here.
  virtual bool KnownStart(int64_t& deviceMs, double& utc) const;

 protected:
  TZRV_MultiSampler& Sampler() const { return FSampler; }

 private:
  TZRV_MultiSampler& FSampler;
  std::string FSyncTimeText = std::string(kSyncTimeWidth, ' ');
};

class TZRV_MultiSamplerDefinition : public TMultiSamplerDefinition {
 public:
  TZRV_MultiSamplerDefinition(int32_t logId, std::unique_ptr<TLogDefinition> definition,
                              TZRV_MultiSampler& sampler);

  bool CheckCommonStart() override;
  int64_t CommonStartMainMs(bool withoutLeaving = false) override;
  bool AnchorsHoldLines() override;
  // The largest interval of the device sources, doubled until every one of
  // them divides it (their least common multiple where doubling cannot get
  // there within a day; 0 when nothing up to a day fits). Sources whose
  // interval is not known yet (0) are left out.
  void CheckCommonInterval();
  // The common interval of its device sources (withoutLeaving: of those
  // that stay); 0 where none is known or none fits.
  int64_t CommonIntervalOf(bool withoutLeaving);
  // Offsets of the device sources to the main one, from their starts.
  bool CheckOffset();

  uint32_t CommonInterval = 0;  // ms; 0 until known
  // A wait for the sources' alignment that lasts this long without a line
  // is told to the operator.
  static constexpr int64_t kWaitNoticeUs = 10'000'000;
  // The log's bound: the larger of 10 s and three common intervals (three
  // of its longest interval while no common one is known). A source that
  // delivers but cannot be aligned for this long is left out of the lines
  // (placeholders) until it can be again.
  int64_t BoundUs() const;
  // The log's lines go on after LastLineMs on its present main source's
  // clock (false before the first line, after a restart of that clock).
  bool Continues() const;
  // A source left out of the lines: told once per stretch.
  void TellLeftOut(const std::string& source, const std::string& reason);

  // The log cannot write its next line yet (reason says why): false; told
  // once when the wait lasts.
  bool Waits(const std::string& reason) override;
  // A line is written: the wait is over.
  void WaitEnds();
  void StopWaiting() override;
  // The wait was told to the operator and has not ended.
  bool Waiting() const { return State().WaitTold(); }
  ~TZRV_MultiSamplerDefinition() override;

 private:
  // The longest interval of the log's sources: a wait shorter than a few
  // of them is no wait to tell.
  int64_t LongestIntervalUs() const;
  // CheckCommonStart without the wait's notice.
  bool StartsInCommon();

  TZRV_MultiSampler& FZrvSampler;
  std::atomic<int32_t>& FWaitingLogs;  // the sampler's count; it outlives this log
};

class TZRV_MultiSampler : public TMultiSampler {
 public:
  // settings: the program's settings (nullptr: GetZRVSettings(), or the
  // defaults while none is installed).
  TZRV_MultiSampler(int32_t logId, TZRV_MessageEvent onMessage,
                    std::shared_ptr<TZRVSettings> settings = nullptr,
                    int32_t queueCapacity = TMultiSamplerSession::kQueueCapacity);
  ~TZRV_MultiSampler() override;

  // ---- Virtual operations of the engine ----
  bool HasLogTypes(const TLogDefinition& definition, int32_t sessionIndex, bool sourceCopy,
                   int32_t event) override;
  std::unique_ptr<TMultiSamplerDefinition> CreateSamplerDefinition(
      int32_t logId, std::unique_ptr<TLogDefinition> definition) override;
  bool CheckTimeSynchro(TMultiSamplerDefinition& definition) override;
  void UpdateTimeSynchro(bool keepTiming, int32_t sessionIndex, bool sourceCopy) override;
  std::vector<std::string> GetHeaderLines(const TLogDefinition& definition,
                                          const std::string& reason) override;
  void GetSampleData(std::string& line, TMultiSamplerDefinition& definition) override;
  std::string GetTimeString() override;
  std::unique_ptr<TMultiSamplerSession> CreateSamplerSession(int32_t logId,
                                                             std::shared_ptr<TSessionItem> session) override;
  std::string GetEventText(int32_t sessionIndex, int32_t event) override;
  void NotifyLogClosedError(const std::string& fileName, const std::string& reason) override;
  void NotifyLogClosed(const std::string& fileName, const std::string& reason) override;
  void NotifyLogOpened(const std::string& fileName) override;
  void NotifyLogLinesLost(const std::string& fileName, int64_t lostLines) override;
  // Error 31 ("E - Data Loss") with text.
  void NotifyReportsLost(const std::string& text) override;
  // "Log waits for the time alignment of its sources (" + reason + "): " +
  // file; info 91.
  void NotifyLogWaits(const std::string& fileName, const std::string& reason);
  // "Log writes again after waiting for its sources: " + file; info 91.
  void NotifyLogWritesAgain(const std::string& fileName);
  // "Log goes on without " + source + " (" + reason + "): " + file;
  // warning 91.
  void NotifyLogLeavesOut(const std::string& fileName, const std::string& source, const std::string& reason);
  // Lines a log will not have: text + ": " + file as error 31 ("E - Data
  // Loss"); the same text (without the file) is the comment line in the
  // log's file.
  void NotifyLogLinesMissing(TMultiSamplerDefinition& definition, const std::string& text);
  // The log's main source (MainSession) when it is a device source, whose
  // device ms are the log's time; nullptr otherwise.
  TZRV_MultiSamplerSession* MainDeviceSession(const TLogDefinition& definition) const;
  // Whether a source's clock, anchored on one read alone, holds a log's lines
  // (up to the bound, counted on r from the first line it held).
  bool AnchorHoldsLines(const TMultiSamplerDefinition& definition, const TZRV_MultiSamplerSession& s,
                        TMultiProtocolItem& r, const TMultiSamplerSession::TMsList& list) const;
  void UpdateOptions(int32_t flags) override;
  void UpdateSession(int32_t sessionIndex, bool sourceCopy, int32_t event, const std::string& text) override;
  void SourceClockRestarted(TMultiSamplerSession& session, int64_t deviceMs, int64_t measuredFromMs,
                            int64_t previousMs, double anchorMs) override;
  // The start the session determined for its device's clock, when it is
  // neither the clock the records follow nor the one before it.
  double NewClockBehindGap(const TMultiSamplerSession& session) const override;
  // Each log whose main source it is, synchronised or not, counts the late
  // report as an instant it does not have when the report lies after its
  // first line, and tells it once it has written a line after it (at once
  // when it has).
  void LateReportDropped(TMultiSamplerSession& session, int64_t deviceMs, int64_t newestMs,
                         int64_t clock) override;
  void TellHeldLateReports(TMultiSamplerDefinition& slot, const TMultiSamplerSession& main) override;
  void TellLateAtStretchEnd(TMultiSamplerDefinition& slot, const TMultiSamplerSession& main) override;
  void TellHeldLateOfEndedStretches(const TMultiSamplerSession& session) override;
  // The log's first line written and its newest line decide on the late
  // reports not told yet.
  void LineCommitted(TMultiSamplerDefinition& slot, bool written) override;
  // A synchronised log loses a dropped report only when it is its main
  // source's and after its last line; other sources' become placeholders.
  bool DropConcerns(const TMultiSamplerDefinition& slot, const TMultiSamplerSession& session,
                    int64_t droppedMs) const override;
  // Characters per channel field; 0 for a type outside 0..17.
  virtual int32_t GetLogTypeWidth(int32_t logType) const;
  // Column name; empty for a type outside 0..17 and for 7 and 13.
  virtual std::string GetLogTypeName(int32_t logType) const;

  // 1-based position of the type's string among a report's ten; 1 for a
  // type outside the table.
  static int32_t LogTypeStringIndex(int32_t logType);

  // Converts a source's old linear-combination flags (row 2 of its standard
  // entries) into a virtual entry with type 11 on virtual channels a and b.
  void TransformLinComb(int32_t sessionIndex, int32_t virtualChannelA, int32_t virtualChannelB);

  // The settings in use (never null).
  std::shared_ptr<TZRVSettings> Settings() const;
  // The log decimal separator.
  char LogDecimalSeparator() const;
  // PC date-time now: UTC or local by LogTimeZoneSystem.
  double PcDateTime() const;

  TZRV_MultiSamplerSession* FindZrvSession(const TSimpleLogDefinition& simple) const;

  using TMultiSampler::Debug;
  using TMultiSampler::DebugOn;

 private:
  // Header texts of one source (eight lines).
  void AddSourceHeader(std::vector<std::string>& lines, const TSimpleLogDefinition& simple,
                       const TZRV_SamplerSource& source) const;
  void AddCaptions(std::string& typeLine, std::string& captionLine, const TLogDefinition& definition,
                   const TSimpleLogDefinition& simple, const TZRV_SamplerSource& source) const;
  // Width of a type for a source (types 8 and 9 narrower in the VKP part).
  int32_t FieldWidth(int32_t logType, const TZRV_SamplerSource& source) const;
  // Tells the log's late reports that lie before its newest line.
  void TellLateReports(TMultiSamplerDefinition& slot);
  // A late report of the main source of a log stretch that ended past it.
  void TellLateOfEndedStretches(const TMultiSamplerSession& session, int64_t clock, int64_t deviceMs,
                                const std::string& text);
  // NeededMs of every counter source of the log for a line at the main
  // source's first instant at or after lineMs (main source's time; lineMs
  // becomes that instant, which every other source is aligned to). False
  // when a source lacks its report; movedTo >= 0 when the main source's
  // report was lost: the line is to be at movedTo instead.
  bool NeededReports(TMultiSamplerDefinition& definition, int64_t& lineMs, int64_t& movedTo,
                     std::string& waitReason);
  // The log finds its common start and offsets again. Its lines go on after
  // the last one when the main source's clock went on, and with the new
  // clock's first instant when that clock started again.
  void RestartAlignment(TMultiSamplerDefinition& definition, const TMultiSamplerSession& restarted);
  // Before a restarted source's old reports go: the logs in which it is
  // not the main source keep its old clock's value for each line still
  // waiting for another source, up to endsMs (its old clock's device ms of
  // the new clock's start).
  void KeepOldClockValues(TMultiSamplerSession& session, int64_t endsMs);
  // Before a source's queues are cleared: each synchronised log whose main
  // source it is tells the lines its own unused reports would have made
  // (comment line and message), text "Source X: " + n + what. closed: the
  // source's device was closed, and the instants its clock measured up to
  // now that never reached the program count as well.
  void TellClearedLines(TMultiSamplerSession& session, const std::string& what, bool closed = false);
  // The instants of the main source session's clock after its newest report
  // that were measured before now (from its anchor), for log slot.
  int64_t NeverReadLines(const TMultiSamplerDefinition& slot, const TMultiSamplerSession& session) const;
  // It holds a report read by deviceMs on its present clock whose device
  // time lies within the first interval, as a new clock's first report's.
  bool HoldsClockBeginningBy(const TMultiSamplerSession& session, int64_t deviceMs, int64_t intervalMs) const;
  // The session's clock holds reports (a possible new clock) read by device
  // ms deviceMs of the clock its records follow, or whose stamps put their
  // start by then and after the present clock's newest report.
  bool HeldSince(const TMultiSamplerSession& session, int64_t deviceMs) const;
  // The closed clock's instants after its newest report measured before now.
  int64_t NeverRead(const TMultiSamplerSession& session) const;
  // The newest of those instants (-1 none).
  int64_t NeverReadUpToMs(const TMultiSamplerSession& session) const;
  // The lines of log slot whose main source is session that the session's
  // queued standard reports after the log's last line would make.
  int64_t UnwrittenLines(const TMultiSamplerDefinition& slot, const TMultiSamplerSession& session) const;
  // The synchronised log slot owes a line for every report of its main
  // source session after device ms afterMs: it wrote lines and goes on
  // (after its last line, or on the main source's new clock from its first
  // report on, afterMs -1).
  bool OwesLinesAfter(const TMultiSamplerDefinition& slot, const TMultiSamplerSession& session,
                      int64_t& afterMs) const;
  // Ends the file of every log in defIndices with reason.
  void EndFiles(const std::vector<int32_t>& defIndices, const std::string& reason);
  void Message(int32_t code, const std::string& text, int32_t kind);

  TZRV_MessageEvent FOnMessage;
  std::shared_ptr<TZRVSettings> FSettings;
};

// "Source " + letter + " " + text.
std::string SourceEventText(int32_t sessionIndex, const std::string& text);

}  // namespace zrv
