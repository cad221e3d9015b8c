/*
 * Keeps the bookkeeping that a session's data store needs around its values: ring positions,
 * header, channel count, factors and sync mark. Writers change state under the re-entrant store
 * lock or through atomics, then log the change and pass it to the session's handler. A changed
 * header, or the creation of a store, leads through the virtual Reset to BaseReset, which empties
 * the rings and sets the channel count to 0. Readers of ring positions use atomics alone and turn
 * count, start and write index into array indexes.
 */
#include "data/App_DataManagement.h"

#include <cmath>
#include <utility>

#include "data/MultiSamplerLink.h"
#include "foundation/CdcBlockHeader.h"
#include "foundation/Format.h"
#include "foundation/LogUnit.h"

namespace zrv {

namespace {

bool ValidKind(int32_t kind) {
  return kind >= hsNone && kind <= hsLong;
}

// Maps an unknown kind to slot 0, so the ring getters can index the three-element arrays without a
// check of their own. The writers call ValidKind instead and refuse such a kind, since falling
// back would change the hsNone ring.
std::size_t KindSlot(int32_t kind) {
  return ValidKind(kind) ? static_cast<std::size_t>(kind) : std::size_t{hsNone};
}

}  // namespace

std::string HorizontalScaleName(int32_t kind) {
  switch (kind) {
    case hsShort:
      return "hsShort";
    case hsLong:
      return "hsLong";
    default:
      return "hsNone";
  }
}

TDataManagement::TDataManagement(int32_t logId, int32_t sessionIndex, bool isCopy,
                                 const std::string& className)
    : TDataManagement(logId, sessionIndex, isCopy, className, TDeferCreate{}) {
  BaseCreate();
}

TDataManagement::TDataManagement(int32_t logId, int32_t sessionIndex, bool isCopy,
                                 const std::string& className, TDeferCreate)
    : FLogId(logId),
      FSessionIndex(sessionIndex),
      FSessIsCopy(isCopy),
      FHeader(TTavroHeader::NoHeader),
      FSyncMarkDefault("0"),
      FName(className + "[" + std::to_string(sessionIndex) + "/" + BoolToStr(isCopy) + "]") {
  // The atomics start at 0, but a scale factor below 1 is not a valid value, so each is raised to
  // 1 before the store can be read.
  for (auto& factor : FScaleFactor) factor.store(1);
  FSyncMark = FSyncMarkDefault;
}

void TDataManagement::BaseCreate() {
  LogLine(".BaseCreate");
  Reset();
}

TDataManagement::~TDataManagement() {
  LogLine(".BaseDestroy");
}

std::string TDataManagement::GetName() const {
  std::lock_guard lock(FNameLock);
  return FName;
}

// The id is loaded once, so the test and the log call use the same value even if SetLogId runs in
// between. A negative id silences the store.
void TDataManagement::LogLine(const std::string& text) const {
  const int32_t id = FLogId.load();
  if (id < 0) return;
  LogInfo(id, GetName() + text);
}

void TDataManagement::LogErrorLine(const std::string& text) const {
  const int32_t id = FLogId.load();
  if (id < 0) return;
  LogError(id, GetName() + text);
}

// Only the copy is made under FNoticeLock. The caller invokes it after the lock is released, so a
// handler may itself set or clear notices without blocking on this non-recursive mutex.
template <class Handler>
Handler TDataManagement::CopyHandler(const Handler& handler) const {
  std::lock_guard lock(FNoticeLock);
  return handler;
}

// Takes no store lock itself. The return value tells a real change from both a refused and an
// unchanged count, and the handler sees the new count already stored.
bool TDataManagement::BaseSetChannelCount(int32_t count) {
  if (count < 0 || count > kMaxChannels) {
    LogErrorLine(".BaseSetChannelCount " + std::to_string(count) + " refused, valid: 0..24");
    return false;
  }
  if (count == FChannelCount.load()) return false;
  LogLine(".BaseSetChannelCount " + std::to_string(count));
  FChannelCount.store(count);
  if (auto handler = CopyHandler(FOnChannelCount)) handler(2, count);
  return true;
}

void TDataManagement::BaseSetSessIsCopy(bool isCopy) {
  LogLine(std::string(".BaseSetSessIsCopy ") + BoolToStr(isCopy));
  FSessIsCopy.store(isCopy);
  std::lock_guard lock(FNameLock);
  const std::size_t slash = FName.find('/');
  // Keeps everything up to the slash and rewrites the rest: "TDataManagement[3/False]" becomes
  // "TDataManagement[3/True]".
  if (slash != std::string::npos) FName = FName.substr(0, slash + 1) + BoolToStr(isCopy) + "]";
}

void TDataManagement::SetVirtualChannelFactors(int32_t channel, const TFactorRow& factors) {
  if (channel < 1 || channel > kMaxChannels) return;
  auto guard = Guard();
  FVirtualFactors[static_cast<std::size_t>(channel - 1)] = factors;
  // -1 marks the cached count as unknown. It is stored while the lock is held, so
  // GetVirtualChannelCount cannot put back a count taken from the old row.
  FVirtualChannelCount.store(-1);
}

void TDataManagement::AdvanceIndex(THorizontalScale kind) {
  if (!ValidKind(kind)) return;
  const std::size_t k = kind;
  auto guard = Guard();
  const int32_t count = FRingCount[k].load();
  // While the ring fills, the start stays at 0 and the count grows. Once 2048 entries exist, the
  // count stays and the start moves with the write index: the next advance takes both from 0 to 1,
  // dropping the oldest entry.
  if (count < kRingSize) {
    FRingCount[k].store(count + 1);
  } else {
    FRingStart[k].store((FRingStart[k].load() + 1) & kRingMask);
  }
  FWriteIndex[k].store((FWriteIndex[k].load() + 1) & kRingMask);
  if (kind == hsNone) FSyncMark = FSyncMarkDefault;
}

void TDataManagement::BaseReset() {
  LogLine(".BaseReset");
  bool hadEntries = false;
  {
    auto guard = Guard();
    for (std::size_t k = 0; k < kScaleCount; ++k) {
      if (FRingCount[k].load() > 0) hadEntries = true;
      FRingCount[k].store(0);
      FRingStart[k].store(0);
      FWriteIndex[k].store(0);
    }
    FSyncMark = FSyncMarkDefault;
    // This is a virtual call made with the store lock held, so the channel-count handler runs
    // under that lock, unlike the reset handler below.
    BaseSetChannelCount(0);
  }
  // A store whose rings were already empty stays silent, so the reset during creation raises no
  // OnReset.
  if (!hadEntries) return;
  if (auto handler = CopyHandler(FOnReset)) handler(3, this);
}

bool TDataManagement::BaseSetHeader(uint16_t headerWord) {
  uint16_t oldWord = 0;
  uint16_t newWord = 0;
  {
    auto guard = Guard();
    oldWord = FHeader.HeaderWord();
    FHeader.SetHeaderWord(headerWord);
    newWord = FHeader.HeaderWord();
  }
  // Both words are read back from the header object, so bits that it masks out cannot count as a
  // change. The guard has ended by now, so this method does not hold the lock while Reset notifies
  // the session.
  if (oldWord == 0x7FFF || oldWord == newWord) return false;
  LogLine(".Base Header changed: old=" + IntToHexText(oldWord, 4) + ", new=" + IntToHexText(newWord, 4));
  Reset();
  return true;
}

TTavroHeader TDataManagement::GetHeader() const {
  // Guard() is not const, so the const readers lock the mutable FLock directly. The result is
  // copied before the lock is released.
  auto guard = std::unique_lock(FLock);
  return FHeader;
}

uint16_t TDataManagement::GetHeaderWord() const {
  auto guard = std::unique_lock(FLock);
  return FHeader.HeaderWord();
}

int32_t TDataManagement::GetVirtualChannelCount() {
  const int32_t cached = FVirtualChannelCount.load();
  if (cached >= 0) return cached;
  int32_t count = 0;
  {
    auto guard = Guard();
    for (const TFactorRow& row : FVirtualFactors) {
      for (double factor : row) {
        if (factor != 0.0 || std::isnan(factor)) {
          ++count;
          break;
        }
      }
    }
    // Stored before the lock is left: a row set afterwards resets the cache to -1, and this count
    // cannot overwrite that.
    FVirtualChannelCount.store(count);
  }
  LogLine(".Base GetVirtualChannelCount=" + std::to_string(count));
  return count;
}

TDataManagement::TFactorRow TDataManagement::GetVirtualChannelFactors(int32_t channel) const {
  if (channel < 1 || channel > kMaxChannels) return TFactorRow{};
  auto guard = std::unique_lock(FLock);
  return FVirtualFactors[static_cast<std::size_t>(channel - 1)];
}

void TDataManagement::BaseAddError(int32_t code, const std::string& text) {
  LogErrorLine(".BaseAddError: " + text);
  if (auto handler = CopyHandler(FOnError)) handler(code, 0, text);
}

void TDataManagement::BaseAddWarning(int32_t code, const std::string& text) {
  LogLine(".BaseAddWarning: " + text);
  if (auto handler = CopyHandler(FOnWarning)) handler(code, 0, text);
}

int32_t TDataManagement::GetScaleFactor(int32_t kind) const {
  if (!ValidKind(kind)) return 1;
  return FScaleFactor[static_cast<std::size_t>(kind)].load();
}

void TDataManagement::BaseSetScaleFactor(int32_t kind, int32_t value) {
  if (!ValidKind(kind) || value < 1) {
    LogErrorLine(".BaseSetScaleFactor[" + std::to_string(kind) + "]=" + std::to_string(value) + " refused");
    return;
  }
  const std::size_t k = static_cast<std::size_t>(kind);
  // An unchanged factor is neither logged nor notified.
  if (FScaleFactor[k].load() == value) return;
  LogLine(".BaseSetScaleFactor[" + HorizontalScaleName(kind) + "]=" + std::to_string(value));
  FScaleFactor[k].store(value);
  if (auto handler = CopyHandler(FOnScaleFactor)) handler(kind, value);
}

void TDataManagement::SetSyncMarkDefault(const std::string& text) {
  auto guard = Guard();
  // A current mark that still equals the old default follows the new one; a mark set explicitly
  // stays. With default "0" and new default "5", a mark "0" becomes "5" while "7" is kept. The
  // comparison must come before the default is overwritten.
  if (text != FSyncMarkDefault && FSyncMark == FSyncMarkDefault) FSyncMark = text;
  FSyncMarkDefault = text;
}

std::string TDataManagement::GetSyncMark() const {
  auto guard = std::unique_lock(FLock);
  return FSyncMark;
}

std::string TDataManagement::GetSyncMarkDefault() const {
  auto guard = std::unique_lock(FLock);
  return FSyncMarkDefault;
}

void TDataManagement::SetSyncMark(const std::string& text) {
  auto guard = Guard();
  FSyncMark = text;
}

bool TDataManagement::IsSamplerLogType(int32_t n) const {
  const uint32_t mask = FSamplerLogTypes.load();
  // The range test precedes the shift because shifting a 32-bit value by a negative amount or by
  // 32 and more is undefined.
  return mask != 0 && n >= 0 && n < 32 && (mask & (uint32_t{1} << n)) != 0;
}

int32_t TDataManagement::GetRingCount(int32_t kind) const {
  return FRingCount[KindSlot(kind)].load();
}

int32_t TDataManagement::GetRingStart(int32_t kind) const {
  return FRingStart[KindSlot(kind)].load();
}

int32_t TDataManagement::GetWriteIndex(int32_t kind) const {
  return FWriteIndex[KindSlot(kind)].load();
}

int32_t TDataManagement::GetValueIndex(int32_t back, int32_t kind) const {
  const std::size_t k = KindSlot(kind);
  const int32_t count = FRingCount[k].load();
  if (back == -1) return count;
  // Counts back from the slot after the newest entry: the count while filling, the start once
  // full. With 10 entries, back 1 gives 9. In a full ring with start 5, back 1 gives 4, and back 6
  // gives -1, which wraps to 2047.
  int32_t index = count < kRingSize ? count - back : FRingStart[k].load() - back;
  if (index < 0) index += kRingSize;
  return index;
}

int32_t TDataManagement::GetWindowStart(int32_t& span, int32_t pos, int32_t kind) const {
  const int32_t count = FRingCount[KindSlot(kind)].load();
  if (count < span) {
    span = count;
    return 0;
  }
  // A negative start wraps by the count, which is the ring size once the ring is full: pos 10 and
  // span 100 give -90, then 1958.
  int32_t start = pos - span;
  if (start < 0) start += count;
  return start;
}

void TDataManagement::ReadEnded() const {
  // A standard exception from the multi-sampler ends here as an error line, so it does not reach
  // the caller that reported the end of its read.
  try {
    MultiSamplerLink()->SessionReadEnded(FSessionIndex, GetSessIsCopy());
  } catch (const std::exception& e) {
    LogErrorLine(std::string(".ReadEnded: multi-sampler failed: ") + e.what());
  }
}

void TDataManagement::SetOnChannelCount(TChannelCountEvent handler) {
  std::lock_guard lock(FNoticeLock);
  FOnChannelCount = std::move(handler);
}

void TDataManagement::SetOnError(TMessageEvent handler) {
  std::lock_guard lock(FNoticeLock);
  FOnError = std::move(handler);
}

void TDataManagement::SetOnWarning(TMessageEvent handler) {
  std::lock_guard lock(FNoticeLock);
  FOnWarning = std::move(handler);
}

void TDataManagement::SetOnReset(TResetEvent handler) {
  std::lock_guard lock(FNoticeLock);
  FOnReset = std::move(handler);
}

void TDataManagement::SetOnScaleFactor(TScaleFactorEvent handler) {
  std::lock_guard lock(FNoticeLock);
  FOnScaleFactor = std::move(handler);
}

// All five are dropped under one lock, so no handler is copied halfway through. A handler copied
// before this point can still run.
void TDataManagement::ClearNotices() {
  std::lock_guard lock(FNoticeLock);
  FOnChannelCount = nullptr;
  FOnError = nullptr;
  FOnWarning = nullptr;
  FOnReset = nullptr;
  FOnScaleFactor = nullptr;
}

}  // namespace zrv
