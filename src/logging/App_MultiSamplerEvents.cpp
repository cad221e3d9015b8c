// The engine's reactions to what happens to a source: events, a closed
// source, warnings of the stores, and the sync and start times the sources
// hand over.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "logging/App_MultiSampler.h"
#include "sessions/App_Sessions.h"

namespace zrv {
namespace {

constexpr double kMsPerDay = 86400000.0;

}  // namespace

// ---- Events ---------------------------------------------------------------------------

void TMultiSampler::EndFile(TMultiSamplerDefinition& definition, const std::string& reason,
                            bool headerPending) {
  if (definition.IsOpen()) NotifyLogClosed(definition.FileName(), reason);
  definition.Close(true);
  definition.Reason = reason;
  definition.HeaderPending = headerPending;
}

void TMultiSampler::WriteCommentLine(TMultiSamplerDefinition& definition, const std::string& text) {
  // The line carries the time it is written, not that of the last data line.
  definition.LineTime.clear();
  // A comment is no line of the log: one the file did not take (a write
  // failed, now or just before) waits for the next file (WriteDataLine keeps
  // it) instead of being counted as a lost line.
  definition.WriteDataLine("# # " + text + " #");
}

void TMultiSampler::AddCommentLine(TMultiSamplerDefinition& definition, const std::string& text) {
  if (definition.IsOpen()) {
    WriteCommentLine(definition, text);
  } else {
    definition.KeepPendingComment(text);
  }
}

void TMultiSampler::BaseAddComment(int32_t sessionIndex, bool sourceCopy, const std::string& text) {
  std::lock_guard lock(FLock);
  if (FDefinitions.empty()) return;
  Debug(fmt::format(".BaseAddComment[{}/{}] {}", sessionIndex, BoolToStr(sourceCopy), text));
  for (auto& slot : FDefinitions) {
    if (!slot) continue;
    const TLogDefinition& def = slot->LogDefinition();
    if (def.Enabled && def.HasSimple(sessionIndex, sourceCopy, -1, -1)) AddCommentLine(*slot, text);
  }
}

void TMultiSampler::NotifyReportsLost(const std::string& text) {
  Debug(".NotifyReportsLost " + text);
}

bool TMultiSampler::DropConcerns(const TMultiSamplerDefinition& slot, const TMultiSamplerSession& session,
                                 int64_t /*droppedMs*/) const {
  const TLogDefinition& def = slot.LogDefinition();
  return def.Enabled && def.HasSimple(session.SessionIndex(), session.IsCopy(), -1, -1) &&
         !session.LastDropUsedBy(slot.Index());
}

void TMultiSampler::CheckQueueDrops(TMultiSamplerSession& session, bool dropped) {
  const int64_t count = session.DroppedReports();
  if (!dropped && count == 0) return;
  const std::string source = std::string("Source ") + SessionLetter(session.SessionIndex());
  const std::string full = source + ": log queue full, its oldest reports are dropped";
  // The logs of the source, each once, by its first record.
  std::vector<TMultiProtocolItem*> records;
  for (int32_t p = 0; p < session.GetProtocolCount(); ++p) {
    TMultiProtocolItem* item = session.GetProtocolItemAt(p);
    if (!item) continue;
    const bool known = std::any_of(records.begin(), records.end(), [&](const TMultiProtocolItem* r) {
      return r->FDefIndex == item->FDefIndex;
    });
    if (!known) records.push_back(item);
  }
  if (dropped) {
    // The message list hears once when the dropping starts; each log counts
    // (and notes where it began) only the reports it had still to use.
    if (count == 1) NotifyReportsLost(full);
    for (TMultiProtocolItem* item : records) {
      TMultiSamplerDefinition* slot = GetDefinition(item->FDefIndex);
      if (!slot || !DropConcerns(*slot, session, session.LastDroppedMs())) continue;
      ++item->DroppedUnused;
      if (!item->DropTold) {
        item->DropTold = true;
        AddCommentLine(*slot, full);
      }
    }
    return;
  }
  // Room again: each log tells its own amount.
  session.ResetDroppedReports();
  for (TMultiProtocolItem* item : records) {
    if (TMultiSamplerDefinition* slot = GetDefinition(item->FDefIndex)) {
      TellQueueDrops(*slot, session, *item, false);
    } else {
      item->DroppedUnused = 0;
      item->DropTold = false;
    }
  }
}

void TMultiSampler::TellQueueDrops(TMultiSamplerDefinition& slot, TMultiSamplerSession& session,
                                   TMultiProtocolItem& item, bool fileOfNow) {
  const int64_t lost = std::exchange(item.DroppedUnused, 0);
  item.DropTold = false;
  if (lost == 0) return;
  const std::string text = fmt::format("Source {}: {} reports dropped from the full log queue",
                                       SessionLetter(session.SessionIndex()), lost);
  NotifyReportsLost(text + ": " + slot.LogDefinition().FileName);
  // A log that starts its lines anew has no place for it in its next file;
  // the last file of a stretch that wrote lines takes it after the comments
  // that waited (an event ended that file), unless an outage lost its lines.
  if (!fileOfNow || slot.IsOpen() || (slot.State().Wrote() && slot.LostLines() == 0))
    AddCommentLine(slot, text);
}

void TMultiSampler::TellPendingQueueDrops(TMultiSamplerDefinition& slot) {
  for (int32_t s = 0; s < GetSamplerSessionCount(); ++s) {
    TMultiSamplerSession* session = GetSamplerSessionAt(s);
    if (!session) continue;
    for (int32_t p = 0; p < session->GetProtocolCount(); ++p) {
      TMultiProtocolItem* item = session->GetProtocolItemAt(p);
      if (item && item->FDefIndex == slot.Index()) TellQueueDrops(slot, *session, *item, true);
    }
  }
}

void TMultiSampler::UpdateSession(int32_t sessionIndex, bool sourceCopy, int32_t event,
                                  const std::string& text) {
  std::lock_guard lock(FLock);
  if (FDefinitions.empty()) return;
  TMultiSamplerSession* session = GetMultiSession(sessionIndex, sourceCopy);
  if (!session) return;
  const std::string eventText = text.empty() ? GetEventText(sessionIndex, event) : text;
  bool rebuild = false;
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !session->HasProtocolItem(d)) continue;
    const TLogDefinition& def = slot->LogDefinition();
    if (event != seMeasurementChanged && event != seDataCleared && !slot->IsOpen()) continue;
    if (event == seDataCleared) {
      session->ClearReportStrings();
      if (!slot->IsOpen()) continue;
    }
    if (event == seMeasurementChanged) {
      rebuild = true;
      if (!slot->IsOpen()) continue;
    }
    if (event == seVirtualChanged &&
        def.HasSimpleStringClass(sessionIndex, sourceCopy, TLogStringClass::Virtual)) {
      EndFile(*slot, eventText, def.AddHeader);
    }
    if (event == seHeaderDataChanged && !def.AddHeader) continue;
    if (event == seText && !def.AddHeader) {
      if (slot->IsOpen()) WriteCommentLine(*slot, eventText);
      continue;
    }
    if (!HasLogTypes(def, sessionIndex, sourceCopy, event)) continue;
    EndFile(*slot, eventText, def.AddHeader);
  }
  if (rebuild) BaseLogDefinitionsChanged(false, sessionIndex, false);
}

void TMultiSampler::SourceClosed(int32_t sessionIndex, bool sourceCopy) {
  std::lock_guard lock(FLock);
  const std::string reason = std::string("Source ") + SessionLetter(sessionIndex) + " closed";
  for (auto& slot : FDefinitions) {
    if (!slot || !slot->LogDefinition().HasSimple(sessionIndex, sourceCopy, -1, -1)) continue;
    EndFile(*slot, reason, slot->LogDefinition().AddHeader);
  }
}

void TMultiSampler::BaseAddWarning(int32_t sessionIndex, bool sourceCopy, const std::string& text) {
  std::lock_guard lock(FLock);
  if (FDefinitions.empty()) return;
  if (DebugOn()) Debug(fmt::format(".BaseAddWarning[{}] {}", sessionIndex, text));
  for (auto& slot : FDefinitions) {
    if (!slot) continue;
    const TLogDefinition& def = slot->LogDefinition();
    if (!def.Enabled || !def.HasSimple(sessionIndex, sourceCopy, -1, -1)) continue;
    if (def.AddHeader) {
      EndFile(*slot, text, true);
    } else if (slot->IsOpen()) {
      WriteCommentLine(*slot, text);
    }
  }
}

void TMultiSampler::SetSessionSyncTime(int32_t sessionIndex, bool sourceCopy, const std::string& syncTime) {
  std::lock_guard lock(FLock);
  if (FDefinitions.empty()) return;
  TMultiSamplerSession* session = GetMultiSession(sessionIndex, sourceCopy);
  if (!session) return;
  if (DebugOn()) {
    Debug(
        fmt::format(".SetSessionSyncTime[{}/{}] syncTime={}", sessionIndex, BoolToStr(sourceCopy), syncTime));
  }
  session->SetSyncTimeText(syncTime);
}

void TMultiSampler::SetSessionStartUTC(int32_t sessionIndex, bool sourceCopy, int64_t deviceMs, double utc) {
  std::lock_guard lock(FLock);
  TMultiSamplerSession* session = GetMultiSession(sessionIndex, sourceCopy);
  if (!session) return;
  const bool debug = DebugOn();
  if (debug) {
    Debug(fmt::format(".SetSessionStartUTC[{}/{}] utc={} ms={}", sessionIndex, BoolToStr(sourceCopy),
                      std::isnan(utc) ? std::string("NaN") : FormatDateTime("yymmdd_hh:nn:ss.zzz", utc),
                      deviceMs));
  }
  // UTC ms of device ms 0 on the clock the start counts from.
  const double anchor = std::isfinite(utc) ? utc * kMsPerDay - static_cast<double>(deviceMs) : utc;
  EndPendingReads();
  if (deviceMs >= 0 && session->Clock().TellsNewClock(deviceMs)) {
    // A start below the newest report: a new open, or a header that reset
    // the device time. It stands for the new clock until its first report
    // confirms or contradicts it.
    const int64_t intervalMs = session->Session() ? session->Session()->GetIntervalMs() : 0;
    const auto decision = session->StartNewClock(deviceMs, intervalMs);
    session->HandOverStart(anchor);
    const std::exception_ptr error = TakeClockDecision(*session, decision, deviceMs);
    // A log file that failed was counted; the next push tries again.
    if (error && debug) Debug(".SetSessionStartUTC a log file failed");
    return;
  }
  if (session->HandOverStart(anchor)) {
    // The clock has no report yet: its start until the first one tells.
    session->SetRecordsAnchorMs(anchor);
    for (int32_t i = 0; i < session->GetProtocolCount(); ++i) {
      TMultiProtocolItem* item = session->GetProtocolItemAt(i);
      if (!item) continue;
      item->SetStart(deviceMs, utc);
      if (TMultiSamplerDefinition* slot = GetDefinition(item->FDefIndex)) slot->OffsetsChecked = false;
    }
    return;
  }
  // A start of the clock that goes on (also one the session derived again,
  // late by whatever delayed its derivation): the clock keeps its anchor.
  // One at the newest tells nothing yet: a new clock the reports confirm
  // next was the one it was derived for.
  session->StartNotTaken(anchor);
  if (debug && std::isfinite(anchor) && session->Clock().AnchorKnown()) {
    Debug(fmt::format(".SetSessionStartUTC start of the clock that goes on, {} ms from its anchor: kept",
                      std::llround(anchor - session->AnchorMs())));
  }
}

void TMultiSampler::SetSessionArrival(int32_t sessionIndex, bool sourceCopy, double arrivalUtcMs) {
  std::lock_guard lock(FLock);
  if (TMultiSamplerSession* session = GetMultiSession(sessionIndex, sourceCopy))
    session->SetArrivalUtcMs(arrivalUtcMs);
}

void TMultiSampler::SessionReadEnded(int32_t sessionIndex, bool sourceCopy) {
  std::lock_guard lock(FLock);
  if (TMultiSamplerSession* session = GetMultiSession(sessionIndex, sourceCopy)) {
    EndPendingRead(*session);
    session->ReadEnded();
  }
}

}  // namespace zrv
