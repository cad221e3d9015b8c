// The engine's structure: definitions, the session list, the rebuild of the
// progress records and the settings. The pushes and the writing of lines are
// in App_MultiSamplerLines.cpp, the source events in App_MultiSamplerEvents.cpp, the end
// of a log's stretch (edits, sources leaving) in App_MultiSamplerStretch.cpp.
#include "logging/App_MultiSampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "sessions/App_Sessions.h"

namespace zrv {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char holds for bytes above 127 where char is signed. The result serves only to compare and sort
// folder names; the folders themselves keep their spelling.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Pads with zeros to eight upper case digits, so 0x1A becomes "0000001A".
std::string Hex8(uint32_t value) {
  return fmt::format("{:08X}", value);
}

}  // namespace

TMultiSampler::TMultiSampler(int32_t logId, std::string name, int32_t queueCapacity)
    : FLogId(logId),
      FName(name.empty() ? std::string("TMultiSampler") : std::move(name)),
      FQueueCapacity(queueCapacity) {
  Debug(".BaseCreate");
}

TMultiSampler::~TMultiSampler() {
  Debug(".BaseDestroy");
  std::lock_guard lock(FLock);
  // Files close first: closing resets the sources' progress records.
  for (auto& definition : FDefinitions) {
    try {
      definition.reset();
    } catch (...) {
      LogError(FLogId, FName + ".BaseDestroy: closing a log failed");
    }
  }
  // The slots are null by now, so this only drops the empty entries. The sessions go after them
  // because a definition finds its sources through FSessionList.
  FDefinitions.clear();
  FSessionList.clear();
}

// The slots stay in the list; each is only asked to end its log. Freed slots are skipped, and so
// is a definition that returns no text, so the result may be shorter than the list and its
// positions are not definition indexes.
std::vector<std::string> TMultiSampler::EndLogsAtClose() {
  std::lock_guard lock(FLock);
  std::vector<std::string> told;
  for (auto& definition : FDefinitions) {
    if (!definition) continue;
    if (std::string text = definition->EndAtClose(); !text.empty()) told.push_back(std::move(text));
  }
  return told;
}

void TMultiSampler::Debug(const std::string& text) const {
  LogInfo(FLogId, FName + text);
}

// A negative log id counts as off without asking LogIsOpen. Code that formats long texts asks here
// first and saves the formatting.
bool TMultiSampler::DebugOn() const {
  return FLogId >= 0 && LogIsOpen(FLogId);
}

void TMultiSampler::SetLogId(int32_t logId) {
  std::lock_guard lock(FLock);
  if (logId == FLogId) return;
  FLogId = logId;
  for (auto& definition : FDefinitions) {
    // A removed definition leaves a null slot behind, so slots are checked here. The session list
    // holds no null entries and needs no check.
    if (definition) definition->SetLogId(logId);
  }
  for (auto& session : FSessionList) session->SetLogId(logId);
}

// ---- Virtual operations with a body ---------------------------------------------

std::unique_ptr<TMultiSamplerDefinition> TMultiSampler::CreateSamplerDefinition(
    int32_t logId, std::unique_ptr<TLogDefinition> definition) {
  return std::make_unique<TMultiSamplerDefinition>(logId, std::move(definition), *this);
}

std::unique_ptr<TMultiSamplerSession> TMultiSampler::CreateSamplerSession(
    int32_t logId, std::shared_ptr<TSessionItem> session) {
  return std::make_unique<TMultiSamplerSession>(logId, std::move(session), std::string(), FQueueCapacity);
}

// The one place where a source of a definition is resolved to its session record. It is virtual,
// so the lookups built on it (main source, progress records, rebuild) follow an override. Null
// means that the source is not in the session list at present.
TMultiSamplerSession* TMultiSampler::FindSamplerSession(const TSimpleLogDefinition& simple) const {
  return GetMultiSession(simple.SessionIndex, simple.SourceCopy);
}

std::string TMultiSampler::GetEventText(int32_t sessionIndex, int32_t event) {
  const char* text = nullptr;
  switch (event) {
    case 1:
    case 2:
      text = "Header changed";
      break;
    case 3:
      text = "Measurement settings changed";
      break;
    case 4:
      text = "Data cleared";
      break;
    case 6:
      text = "Virtual definitions changed";
      break;
    default:
      // An event without a text, such as 5, leaves here with an empty string; going on would
      // append a null pointer to the string below.
      return {};
  }
  return std::string("Source ") + SessionLetter(sessionIndex) + " " + text;
}

// ---- IMultiSamplerDefinitionOwner ------------------------------------------------

double TMultiSampler::GetDefinitionDateTime(const TLogDefinition& definition) {
  std::lock_guard lock(FLock);
  TMultiSamplerSession* session = MainSession(definition);
  // NaN stands for no known time: the definition has no sources, or its main source is not in the
  // session list.
  return session ? session->GetDateTime() : std::numeric_limits<double>::quiet_NaN();
}

// The main source is the first one whose session is a stCounter or stYDW. With the types other,
// stCounter, stCounter the answer is 1. The answer depends on the sessions listed at the moment as
// well as on the definition, so it can change when a session comes or goes while the definition
// stays the same.
int32_t TMultiSampler::MainSimpleIndex(const TLogDefinition& definition) const {
  for (int32_t i = 0; i < definition.GetSimpleCount(); ++i) {
    const TMultiSamplerSession* session = FindSamplerSession(*definition.GetSimple(i));
    if (!session || !session->Session()) continue;
    const int32_t type = session->Session()->GetSessionType();
    if (type == stCounter || type == stYDW) return i;
  }
  // Without such a source the first one is the main source, even if its session is not in the
  // list. Only a definition without sources gives -1.
  return definition.GetSimpleCount() > 0 ? 0 : -1;
}

// Null has two causes: the definition has no sources, or its main source has no session record. A
// record that is found may still have a null Session(), which is why callers test both.
TMultiSamplerSession* TMultiSampler::MainSession(const TLogDefinition& definition) const {
  const TSimpleLogDefinition* main = definition.GetSimple(MainSimpleIndex(definition));
  return main ? FindSamplerSession(*main) : nullptr;
}

void TMultiSampler::ResetProtocolItems(int32_t defIndex, const TLogDefinition& definition) {
  std::lock_guard lock(FLock);
  for (int32_t i = 0; i < definition.GetSimpleCount(); ++i) {
    if (TMultiSamplerSession* session = FindSamplerSession(*definition.GetSimple(i))) {
      session->ResetProtocolItem(defIndex);
    }
  }
}

// True means that there is no offset to wait for. That holds for a source that is not listed and
// for types other than stCounter and stYDW. For those two, the progress record of this definition
// and string class must exist and have its offset marked valid; a missing record counts as not
// known.
bool TMultiSampler::SimpleOffsetKnown(int32_t defIndex, const TSimpleLogDefinition& simple) {
  std::lock_guard lock(FLock);
  TMultiSamplerSession* session = FindSamplerSession(simple);
  if (!session || !session->Session()) return true;
  const int32_t type = session->Session()->GetSessionType();
  if (type != stCounter && type != stYDW) return true;
  const TMultiProtocolItem* item = session->GetProtocolItem(defIndex, simple.StringClass);
  return item && item->OffsetValid;
}

// ---- Definitions -------------------------------------------------------------------

TMultiSamplerDefinition* TMultiSampler::GetDefinition(int32_t index) const {
  if (index < 0 || index >= GetDefinitionCount()) return nullptr;
  return FDefinitions[static_cast<std::size_t>(index)].get();
}

// Gaps are used again before the list grows: with slots A, null, C the answer is 1. A list without
// gaps gives its own length, which BaseAddDefinition takes as the sign to append. Definitions
// never move to another index, which matters because the sessions keep their progress records by
// that index.
int32_t TMultiSampler::GetFreeDefinitionIndex() const {
  for (int32_t i = 0; i < GetDefinitionCount(); ++i) {
    if (!FDefinitions[static_cast<std::size_t>(i)]) return i;
  }
  return GetDefinitionCount();
}

int32_t TMultiSampler::BaseAddDefinition(std::unique_ptr<TLogDefinition> definition) {
  // FLock is taken again further down, for instance by BaseLogDefinitionsChanged and
  // GetMultiSession, so it has to be a mutex that the same thread may lock repeatedly.
  std::lock_guard lock(FLock);
  EndPendingReads();
  // A null definition becomes an empty one, so an occupied slot has a definition to refer to.
  if (!definition) definition = std::make_unique<TLogDefinition>();
  // Copied now because the definition is moved into the slot object on the next line, while the
  // folder is made further down.
  const std::string fileName = definition->FileName;
  auto sampler = CreateSamplerDefinition(FLogId, std::move(definition));
  const int32_t index = GetFreeDefinitionIndex();
  sampler->SetIndex(index);
  if (index == GetDefinitionCount()) {
    FDefinitions.push_back(std::move(sampler));
  } else {
    FDefinitions[static_cast<std::size_t>(index)] = std::move(sampler);
  }
  Debug(".BaseAddDefinition " + std::to_string(index));
  // Fixes where the new stretch begins before anything else is done with the slot: reports already
  // delivered lie before its first line.
  StartAfterNewest(*FDefinitions[static_cast<std::size_t>(index)]);
  PublishFileState();
  // The folder is the part before the last slash: "logs/a.txt" makes "logs". A name without a
  // slash has no folder to make, and in "/a.txt" the slash stands at 0, where the folder is the
  // root.
  const std::size_t slash = fileName.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // A folder that cannot be made shows when the first file is opened.
    std::error_code ec;
    std::filesystem::create_directories(fileName.substr(0, slash), ec);
  }
  // Inside BeginUpdate and EndUpdate the rebuild is only noted, so that many additions cost one
  // rebuild. Outside, PassReportsBeforeStart follows the rebuild, because the rebuild is what
  // gives the sources their progress records for this slot.
  if (FUpdateCounter == 0) {
    BaseLogDefinitionsChanged(true, -1, false);
    PassReportsBeforeStart(*FDefinitions[static_cast<std::size_t>(index)]);
  } else {
    FChangesPending = true;
  }
  return index;
}

void TMultiSampler::BaseChangeDefinition(int32_t index, std::unique_ptr<TLogDefinition> definition) {
  std::lock_guard lock(FLock);
  EndPendingReads();
  Debug(".BaseChangeDefinition " + std::to_string(index));
  TMultiSamplerDefinition* slot = GetDefinition(index);
  if (!slot) return;  // the given definition is freed here
  // Owed lines and queue drops belong to the old definition, with its sources and its file, so
  // both are dealt with before ChangeDef replaces it. StartAfterNewest comes after, since it reads
  // the sources of the new one.
  WriteOwedLines(*slot);
  TellPendingQueueDrops(*slot);
  slot->ChangeDef(std::move(definition));
  StartAfterNewest(*slot);
  BaseLogDefinitionsChanged(true, -1, false);
  PassReportsBeforeStart(*slot);
}

void TMultiSampler::RemoveDefinitionSlot(int32_t index) {
  // The slot is emptied, not erased from the list, so the definitions behind it keep their
  // indexes. The move sets the slot to null before the destructor runs, so a call back into the
  // engine finds no half destroyed definition there.
  if (!GetDefinition(index)) return;
  // Reset first (the slot's destructor reaches back into the engine).
  std::unique_ptr<TMultiSamplerDefinition> gone = std::move(FDefinitions[static_cast<std::size_t>(index)]);
  gone.reset();
}

void TMultiSampler::BaseRemoveDefinition(int32_t index) {
  std::lock_guard lock(FLock);
  EndPendingReads();
  Debug(".BaseRemoveDefinition " + std::to_string(index));
  if (!GetDefinition(index)) return;
  // Switching off first writes the owed lines and tells the queue drops while the definition is
  // still in its slot. The rebuild after the removal then finds the slot empty and takes its
  // progress records from every session.
  BaseSetEnabled(index, false);
  RemoveDefinitionSlot(index);
  BaseLogDefinitionsChanged(true, -1, false);
}

void TMultiSampler::BaseSetEnabled(int32_t index, bool value) {
  std::lock_guard lock(FLock);
  EndPendingReads();
  TMultiSamplerDefinition* slot = GetDefinition(index);
  if (!slot) return;
  Debug(".BaseSetEnabled " + std::to_string(index) + " " + BoolToStr(value));
  // Only a log that is on has lines to finish. Switching off one that is already off skips this
  // but still goes through SetEnabled and the rebuild.
  if (!value && slot->LogDefinition().Enabled) {
    WriteOwedLines(*slot);
    TellPendingQueueDrops(*slot);
  }
  slot->SetEnabled(value, "");
  // Runs also when the log was on already: its stretch then begins anew after the newest reports.
  if (value) StartAfterNewest(*slot);
  BaseLogDefinitionsChanged(true, -1, false);
  if (value) PassReportsBeforeStart(*slot);
}

void TMultiSampler::PassReportsBeforeStart(TMultiSamplerDefinition& slot) {
  // The reports its sources queued before the stretch began serve none of
  // its lines: a full queue need not keep them for it.
  const TLogDefinition& def = slot.LogDefinition();
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    TMultiSamplerSession* session = FindSamplerSession(*def.GetSimple(i));
    if (!session || !session->Session()) continue;
    const int64_t newest = slot.State().NewestAtStartOf(session->Session());
    // The limit is one past the newest report: with the newest at 5000 ms, 5001 is handed over, so
    // the report at 5000 itself counts as passed. A source with nothing known from the start gives
    // -1 and is left alone.
    if (newest >= 0) session->SetLogPassed(slot.Index(), def.GetSimple(i)->StringClass, newest + 1);
  }
}

// Tells the slot's state where each source stands now, so that the first line lies after reports
// already delivered. It must run after the slot has its definition, and PassReportsBeforeStart
// relies on the values stored here.
void TMultiSampler::StartAfterNewest(TMultiSamplerDefinition& slot) {
  const TLogDefinition& def = slot.LogDefinition();
  std::vector<TLogState::TNewestAtStart> newest;
  for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
    const TMultiSamplerSession* session = FindSamplerSession(*def.GetSimple(i));
    // A source that has pushed nothing yet has no newest report and gets no entry, so none of its
    // coming reports is taken for an old one.
    if (!session || !session->Session() || session->NewestPushedMs() < 0) continue;
    // The true time is the anchor of the source's records plus the device ms: an anchor of 1000000
    // and a report at 250 give 1000250. An anchor of NaN carries through as NaN, which the state
    // reads as unknown.
    newest.push_back({session->Session(), session->NewestPushedMs(),
                      session->RecordsAnchorMs() + static_cast<double>(session->NewestPushedMs())});
  }
  const TMultiSamplerSession* main = MainSession(def);
  if (!main || !main->Session()) {
    slot.State().StretchBegins(newest, nullptr, -1);
    return;
  }
  // The main source's value may be -1 when it has pushed nothing; it is handed on as it is.
  slot.State().StretchBegins(newest, main->Session(), main->NewestPushedMs());
}

void TMultiSampler::SetAddHeader(int32_t index, bool value) {
  std::lock_guard lock(FLock);
  if (TMultiSamplerDefinition* slot = GetDefinition(index)) slot->SetAddHeader(value);
}

// The lock covers only the lookup. The pointer leads into the slot, which keeps ownership, so it
// must not be used after that definition is changed or removed.
TLogDefinition* TMultiSampler::GetLogDefinition(int32_t index) {
  std::lock_guard lock(FLock);
  TMultiSamplerDefinition* slot = GetDefinition(index);
  return slot ? &slot->LogDefinition() : nullptr;
}

// Does not wait for the lock. If another thread holds it, for example while writing lines, the
// answer is the value published last; otherwise the state is published afresh and then read.
bool TMultiSampler::IsLoggingActive() {
  std::unique_lock lock(FLock, std::try_to_lock);
  if (!lock.owns_lock()) return FPublishedLoggingActive.load();
  PublishFileState();
  return FPublishedLoggingActive.load();
}

// Goes by the Enabled flag alone: a log that is switched on counts as active even while it has no
// open file. CurrentLogFileDrives looks at open files instead.
bool TMultiSampler::CurrentLoggingActive() const {
  return std::any_of(FDefinitions.begin(), FDefinitions.end(),
                     [](const auto& d) { return d && d->LogDefinition().Enabled; });
}

void TMultiSampler::SetDefinitionTimeSynchro(int32_t index, bool value) {
  if (TMultiSamplerDefinition* slot = GetDefinition(index)) {
    slot->TimeSynchroPending = value;
    // Cleared for both values, so a changed choice never rests on an earlier check of the offsets.
    slot->OffsetsChecked = false;
  }
}

std::vector<std::string> TMultiSampler::GetLogFileDrives() {
  {
    // The report thread holds the lock while it writes lines: the folders
    // it published at the last opening or closing are the current ones.
    std::unique_lock lock(FLock, std::try_to_lock);
    if (lock.owns_lock()) PublishFileState();
  }
  // FLock is released by now. This second lock is held only for copying or swapping the list, so a
  // caller here does not wait for file writing.
  std::lock_guard copy(FPublishLock);
  return FPublishedDrives;
}

std::vector<std::string> TMultiSampler::CurrentLogFileDrives() const {
  std::vector<std::string> folders;
  for (const auto& d : FDefinitions) {
    if (!d || !d->IsOpen()) continue;
    const std::string& name = d->FileName();
    const std::size_t slash = name.rfind('/');
    // The folder keeps its last slash: "/data/logs/a.txt" gives "/data/logs/". A name without a
    // slash falls back to the definition's own folder.
    const std::string folder = slash == std::string::npos ? d->FileDir() : name.substr(0, slash + 1);
    // Folders that differ only in case count as one, and the spelling met first is kept. The
    // sorting below ignores case in the same way.
    const bool known = std::any_of(folders.begin(), folders.end(),
                                   [&](const std::string& f) { return Lower(f) == Lower(folder); });
    if (!known) folders.push_back(folder);
  }
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  return folders;
}

// The caller holds FLock, since the definitions are read here. The list is built before
// FPublishLock is taken, and the old one, swapped into the local variable, is freed only after
// that lock is released. The order is FLock first, then FPublishLock; taking them the other way
// round could deadlock.
void TMultiSampler::PublishFileState() {
  std::vector<std::string> folders = CurrentLogFileDrives();
  FPublishedLoggingActive.store(CurrentLoggingActive());
  std::lock_guard copy(FPublishLock);
  FPublishedDrives.swap(folders);
}

void TMultiSampler::LogFileStateChanged() {
  std::lock_guard lock(FLock);
  PublishFileState();
}

void TMultiSampler::BeginUpdate() {
  std::lock_guard lock(FLock);
  // Updates may be nested. Changes noted meanwhile wait until the outermost EndUpdate brings the
  // counter back to 0.
  ++FUpdateCounter;
  Debug(".BeginUpdate Counter=" + std::to_string(FUpdateCounter));
}

void TMultiSampler::EndUpdate() {
  std::lock_guard lock(FLock);
  // A surplus call is ignored. A negative counter would make BaseAddDefinition postpone its
  // rebuild with no EndUpdate left to carry it out.
  if (FUpdateCounter <= 0) return;
  --FUpdateCounter;
  Debug(".EndUpdate Counter=" + std::to_string(FUpdateCounter));
  if (FUpdateCounter > 0) return;
  Debug(".EndUpdate Changes done -> react");
  // However many definitions were added, one rebuild serves them all; if none was added, there is
  // no rebuild.
  if (FChangesPending) {
    FChangesPending = false;
    BaseLogDefinitionsChanged(true, -1, false);
  }
}

// ---- Settings ------------------------------------------------------------------------

void TMultiSampler::BaseReadSettings(TAppSettings& settings) {
  Debug(".BaseReadSettings");
  BeginUpdate();
  try {
    const int32_t count = settings.ReadCount("Log_DefsCount", "Log_", 1, 0);
    for (int32_t i = 1; i <= count; ++i) {
      // The keys count from 1: the first definition is read from "Log_1_", the second from
      // "Log_2_".
      BaseAddDefinition(TLogDefinition::CreateFromSettings(settings, "Log_" + std::to_string(i) + "_"));
    }
  } catch (...) {
    // The update must be closed on failure too, or later additions would never be rebuilt.
    // Definitions read before the failure stay and are rebuilt here; then the error goes on to the
    // caller.
    EndUpdate();
    throw;
  }
  EndUpdate();
  Debug(".BaseReadSettings END");
}

void TMultiSampler::BaseSaveSettings(TAppSettings& settings) {
  std::lock_guard lock(FLock);
  settings.BeginUpdate();
  try {
    // Old keys go first, since a shorter list would otherwise leave the entries of former
    // definitions behind. This removes the count as well, which is written again at the end.
    settings.DeleteKeysWithPrefix("Log_");
    int32_t n = 0;
    for (const auto& d : FDefinitions) {
      if (!d) continue;
      // Numbered by definitions present, not by slot: slots A, null, C are saved as 1 and 3
      // becomes 2, with a count of 2. A definition may therefore have another index after the next
      // reading.
      ++n;
      d->LogDefinition().SaveSettings(settings, "Log_" + std::to_string(n) + "_");
    }
    settings.WriteInteger("Log_DefsCount", n);
  } catch (...) {
    settings.EndUpdate();
    throw;
  }
  settings.EndUpdate();
}

// ---- Rebuild ------------------------------------------------------------------------

void TMultiSampler::ReadSerialNumbersUnlocked() {
  std::vector<std::shared_ptr<TSessionItem>> sessions;
  {
    std::lock_guard lock(FLock);
    for (const auto& s : FSessionList)
      if (s->SharedSession()) sessions.push_back(s->SharedSession());
  }
  for (const auto& session : sessions) session->GetSerialNumber();
}

void TMultiSampler::BaseLogDefinitionsChanged(bool keepTiming, int32_t sessionIndex, bool sourceCopy) {
  ReadSerialNumbersUnlocked();
  std::lock_guard lock(FLock);
  const bool debug = DebugOn();
  if (debug) {
    Debug(fmt::format(".BaseLogDefinitionsChanged  session={}/{} keepTiming={} ProtocolFileCount={}",
                      sessionIndex, BoolToStr(sourceCopy), BoolToStr(keepTiming), FDefinitions.size()));
  }
  for (auto& s : FSessionList) {
    if (sessionIndex != -1 && !s->Is(sessionIndex, sourceCopy)) continue;
    // Clears what earlier definitions asked for before the loop below collects it again. Log types
    // are added up over the enabled definitions, so without this reset a source would keep types
    // that no log needs any more.
    s->SetProtocolsInvalid();
    if (s->Session()) s->Session()->BaseResetSamplerLogTypes();
  }
  for (int32_t d = 0; d < GetDefinitionCount(); ++d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot || !slot->LogDefinition().Enabled) {
      // Comes before the test of sessionIndex, so the records of an empty or switched off slot go
      // from every session, even when only one source changed.
      for (auto& s : FSessionList) s->RemoveProtocolItems(d);
      continue;
    }
    TLogDefinition& def = slot->LogDefinition();
    if (sessionIndex != -1 && !def.HasSimple(sessionIndex, sourceCopy, -1, -1)) {
      if (debug)
        Debug(fmt::format(".BaseLogDefinitionsChanged skip dIndex={}: no sIndex={}", d, sessionIndex));
      continue;
    }
    // A definition without sources has no main source: nothing to build.
    TMultiSamplerSession* main = MainSession(def);
    if (!main || !main->Session()) continue;
    const int32_t mainInterval = main->Session()->GetIntervalMs();
    // NaN makes the common start unknown. With keepTiming the old value stays, but it is marked as
    // pending in either case.
    if (!keepTiming) slot->CommonStart = std::numeric_limits<double>::quiet_NaN();
    slot->CommonStartPending = true;
    slot->TimeSynchroPending = false;
    for (int32_t i = 0; i < def.GetSimpleCount(); ++i) {
      TSimpleLogDefinition& simple = *def.GetSimple(i);
      TMultiSamplerSession* session = FindSamplerSession(simple);
      if (!session || !session->Session()) continue;
      session->Session()->AddSamplerLogTypes(simple.LogTypes);
      // The factor is the main interval divided by this source's interval: 1000 ms against 250 ms
      // gives 4, meaning four reports of this source for one of the main source; 250 against 1000
      // gives 0.25.
      const int32_t interval = session->Session()->GetIntervalMs();
      // An interval not known yet gives no factor (NaN) instead of a division by zero.
      simple.ReportFactor = interval > 0 && mainInterval > 0
                                ? static_cast<double>(mainInterval) / static_cast<double>(interval)
                                : std::numeric_limits<double>::quiet_NaN();
      if (debug) {
        Debug(fmt::format(
            ".BaseLogDefinitionsChanged dIndex={}, simple={}: {} (mainInterval={}, simpleInterval={})", d, i,
            simple.ToString(), mainInterval, interval));
      }
      session->AddProtocolItem(d, simple);
    }
  }
  // Follows the loop because the count depends on the progress records just removed and added.
  for (auto& s : FSessionList) s->UpdateHasLogCount();
  UpdateTimeSynchro(keepTiming, sessionIndex, sourceCopy);
  PublishFileState();
  if (debug) Debug(".BaseLogDefinitionsChanged END");
}

// ---- Sessions --------------------------------------------------------------------------

TMultiSamplerSession* TMultiSampler::GetMultiSession(int32_t sessionIndex, bool sourceCopy) const {
  // The first entry with both the index and the copy flag wins, so an original and its copy under
  // the same index stay apart. The pointer returned is owned by FSessionList and ends when that
  // entry is erased.
  std::lock_guard lock(FLock);
  try {
    for (const auto& s : FSessionList) {
      if (s->Is(sessionIndex, sourceCopy)) return s.get();
    }
  } catch (const std::exception& e) {
    LogException(FLogId,
                 fmt::format("{}.GetMultiSession[{}/{}] FSessionList.Count={} failed", FName, sessionIndex,
                             BoolToStr(sourceCopy), FSessionList.size()),
                 e);
  }
  return nullptr;
}

TMultiSamplerSession* TMultiSampler::GetSamplerSessionAt(int32_t index) const {
  std::lock_guard lock(FLock);
  if (index < 0 || index >= GetSamplerSessionCount()) return nullptr;
  return FSessionList[static_cast<std::size_t>(index)].get();
}

bool TMultiSampler::AddSessionIfMissing(const std::shared_ptr<TSessionItem>& session) {
  std::lock_guard lock(FLock);
  if (!session) return false;
  // Sessions are compared as objects, not by index: a new object under a known index gets its own
  // entry.
  const bool known = std::any_of(FSessionList.begin(), FSessionList.end(),
                                 [&](const auto& s) { return s->Session() == session.get(); });
  if (known) return false;
  FSessionList.push_back(CreateSamplerSession(FLogId, session));
  return true;
}

// Compares index and copy flag, not the object. When a source is replaced by another object under
// the same index, the definitions therefore keep it, while its old session record is removed.
bool TMultiSampler::SessionInList(const TSessions& sessions, int32_t sessionIndex, bool sourceCopy) const {
  return std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) {
    return s && static_cast<int32_t>(s->GetIndex()) == sessionIndex && s->IsCopy() == sourceCopy;
  });
}

void TMultiSampler::BaseUpdateSessionList(const TSessions& sessions) {
  // A new session's first serial number read updates its store under the
  // store's guard, which the report thread holds when it takes this lock:
  // read before this lock, so the definitions' rebuild below finds it read.
  for (const auto& s : sessions)
    if (s) s->GetSerialNumber();
  std::lock_guard lock(FLock);
  EndPendingReads();
  // A list holding nothing but null pointers counts as empty too.
  const bool empty = std::none_of(sessions.begin(), sessions.end(), [](const auto& s) { return bool(s); });
  if (empty) {
    Debug(".BaseUpdateSessionList no sessions -> delete sessions");
    // The files close before their sources go (closing resets the sources' records).
    Debug(".BaseUpdateSessionList no sessions -> delete definitions");
    for (int32_t d = GetDefinitionCount() - 1; d >= 0; --d) RemoveDefinitionSlot(d);
    FDefinitions.clear();
    FSessionList.clear();
    PublishFileState();
    return;
  }
  Debug(fmt::format(".BaseUpdateSessionList Count: ist={}, soll={}", FSessionList.size(), sessions.size()));
  bool leaving = false;
  for (const auto& s : FSessionList) {
    const TSessionItem* item = s->Session();
    if (std::any_of(sessions.begin(), sessions.end(), [&](const auto& x) { return x.get() == item; }))
      continue;
    // Every leaving source is marked before WriteLinesWithoutLeaving runs, so that it knows all of
    // them at once. It must run while definitions and session list still contain them; the indexes
    // it returns are needed again at the end for StartWithNewMain.
    s->SetLeaving();
    leaving = true;
  }
  const std::vector<int32_t> newMain = leaving ? WriteLinesWithoutLeaving() : std::vector<int32_t>{};
  bool changed = RemoveSimples(".BaseUpdateSessionList", [&](const TSimpleLogDefinition& simple) {
    return !SessionInList(sessions, simple.SessionIndex, simple.SourceCopy);
  });
  // Runs backwards because erasing moves the later entries down by one.
  for (std::size_t i = FSessionList.size(); i-- > 0;) {
    const TSessionItem* item = FSessionList[i]->Session();
    const bool present =
        std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.get() == item; });
    if (present) continue;
    Debug(".BaseUpdateSessionList remove session " + std::to_string(i));
    FSessionList.erase(FSessionList.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (const auto& s : sessions) {
    if (s && AddSessionIfMissing(s)) changed = true;
  }
  // Timing is not kept here, so the common start of the rebuilt logs is found anew. RemoveSession
  // keeps it.
  if (changed) BaseLogDefinitionsChanged(false, -1, false);
  StartWithNewMain(newMain);
}

bool TMultiSampler::RemoveSimples(const char* operation,
                                  const std::function<bool(const TSimpleLogDefinition&)>& drop) {
  bool changed = false;
  for (int32_t d = GetDefinitionCount() - 1; d >= 0; --d) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (!slot) continue;
    TLogDefinition& def = slot->LogDefinition();
    const int32_t mainIndex = MainSimpleIndex(def);
    // Taken before anything is removed, as it is compared with the main source left afterwards.
    // With sources 2 (another type), 0 and 1 (both stCounter) the main source is 0; once 0 is
    // dropped it is 1, and the lost lines and pending comments end. Dropping 2 changes nothing.
    // The sessions must still be listed here, since their types decide.
    const int32_t mainBefore = mainIndex >= 0 ? def.GetSimple(mainIndex)->SessionIndex : -1;
    for (int32_t i = def.GetSimpleCount() - 1; i >= 0; --i) {
      const TSimpleLogDefinition* simple = def.GetSimple(i);
      if (!drop(*simple)) continue;
      // Told before the removal, because the pointer leads into the definition and is not to be
      // used after RemoveSimple.
      Debug(fmt::format("{} remove simple: sIndex={}/{}, types={}", operation, simple->SessionIndex,
                        BoolToStr(simple->SourceCopy), Hex8(simple->LogTypes)));
      def.RemoveSimple(simple);
      changed = true;
    }
    if (def.GetSimpleCount() == 0) {
      Debug(std::string(operation) + " remove definition " + std::to_string(d));
      // A log without sources has nothing left to write, so its whole slot goes. This also runs a
      // rebuild of its own.
      BaseRemoveDefinition(d);
    } else if (def.GetSimple(MainSimpleIndex(def))->SessionIndex != mainBefore) {
      // Another main source: its lines start anew, also those an outage
      // of the file counts; comments that waited for a file go to the end
      // of the last one.
      slot->EndLostLines();
      slot->EndPendingComments();
    }
  }
  return changed;
}

void TMultiSampler::RemoveSession(int32_t sessionIndex) {
  std::lock_guard lock(FLock);
  EndPendingReads();
  Debug(".RemoveSession Index " + std::to_string(sessionIndex));
  bool leaving = false;
  for (const auto& s : FSessionList) {
    // Only the index is compared, so an original and its copy leave together.
    if (s->SessionIndex() != sessionIndex) continue;
    s->SetLeaving();
    leaving = true;
  }
  const std::vector<int32_t> newMain = leaving ? WriteLinesWithoutLeaving() : std::vector<int32_t>{};
  // A log whose main source leaves ends its lines: what its full queue
  // dropped is told now, while the records of that source still exist.
  for (int32_t d : newMain) {
    TMultiSamplerDefinition* slot = GetDefinition(d);
    if (slot && slot->LogDefinition().Enabled) TellPendingQueueDrops(*slot);
  }
  const bool changed = RemoveSimples(".RemoveSession", [&](const TSimpleLogDefinition& simple) {
    return simple.SessionIndex == sessionIndex;
  });
  for (std::size_t i = FSessionList.size(); i-- > 0;) {
    if (FSessionList[i]->SessionIndex() != sessionIndex) continue;
    Debug(".RemoveSession remove session " + FSessionList[i]->Name());
    // What is still held for this source is told while its record exists. Its ended stretches are
    // dropped before the record is erased, because they name it by a bare pointer.
    TellHeldLateOfEndedStretches(*FSessionList[i]);
    std::erase_if(FEndedStretches, [&](const TEndedStretch& e) { return e.Source == FSessionList[i].get(); });
    FSessionList.erase(FSessionList.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The logs that keep other sources go on without it: a new main source
  // needs its factors again.
  if (changed) BaseLogDefinitionsChanged(true, -1, false);
  // Follows the rebuild, so that logs with a new main source start with its factors and records in
  // place.
  StartWithNewMain(newMain);
  // Comes last, when the source is out of the definitions and the list: lines of the remaining
  // logs may be due now that it no longer takes part.
  WriteDueLinesOfEveryLog();
}

}  // namespace zrv
