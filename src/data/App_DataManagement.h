// Base of every per-session data store: the store's re-entrant lock, its log
// name, the owning session's index and copy flag, the decoded data header,
// the channel count, the 24 x 24 factor matrix of the virtual channels, the
// positions of three 2048-entry rings (one per horizontal scale; the value
// arrays belong to the subclasses), three horizontal scale factors, the sync
// mark of the sample being built, the multi-sampler log-type mask and the
// five notices through which the store reports to its session.
//
// Threads: writers run on the report thread (extraction, device events) and
// on the main thread (settings changes); views read on the main thread.
// - FLock is re-entrant: extraction holds it while nested operations
//   (AdvanceIndex, the after-extraction chain) take it again. Lock order: a
//   store's lock first, then the multi-sampler's or the source API's.
// - Ring positions, channel count, scale factors, the log-type mask and the
//   virtual-channel count are atomics, so views read them without the lock.
// - The factor matrix, the header, the sync mark and the log name are read
//   and written under the lock (the factors are set on the main thread while
//   the report thread evaluates them).
// - Notices are called on the thread that caused them, after the state
//   change; OnReset after the lock of the reset is left. The handlers are
//   kept behind a leaf lock of their own and copied before the call, so a
//   session can clear them (ClearNotices) while the report thread runs.
//
// Construction leaves the store reset. Each subclass initialises its own
// parts in its constructor; the virtual Reset is not called from there (a
// C++ constructor cannot reach an override).
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>

#include "device/Tavro_Header.h"

namespace zrv {

// The three rings of a store: single values, short averages, long averages.
enum THorizontalScale : uint8_t { hsNone = 0, hsShort = 1, hsLong = 2 };

// "hsNone", "hsShort", "hsLong"; any other value gives "hsNone".
std::string HorizontalScaleName(int32_t kind);

class TDataManagement {
 public:
  static constexpr int32_t kRingSize = 2048;
  static constexpr int32_t kRingMask = kRingSize - 1;
  static constexpr int32_t kMaxChannels = 24;
  static constexpr int32_t kScaleCount = 3;

  // One row of the virtual-channel matrix: Row[c - 1] is the factor of real
  // channel c (1..24).
  using TFactorRow = std::array<double, kMaxChannels>;

  // Notice handlers (nil until the session sets them).
  // OnChannelCount(Code 2, Value = new count).
  using TChannelCountEvent = std::function<void(int32_t code, int32_t value)>;
  // OnError / OnWarning(Code, Param = 0, Text).
  using TMessageEvent = std::function<void(int32_t code, int32_t param, const std::string& text)>;
  // OnReset(Code 3, the store).
  using TResetEvent = std::function<void(int32_t code, TDataManagement* sender)>;
  // OnScaleFactor(Kind, Value).
  using TScaleFactorEvent = std::function<void(int32_t kind, int32_t value)>;

  // className begins the log name: className + "[" + index + "/" +
  // "True"/"False" + "]". Ends with BaseCreate (".BaseCreate", then the
  // reset).
  TDataManagement(int32_t logId, int32_t sessionIndex, bool isCopy,
                  const std::string& className = "TDataManagement");
  virtual ~TDataManagement();
  TDataManagement(const TDataManagement&) = delete;
  TDataManagement& operator=(const TDataManagement&) = delete;

  // ---- Lock ----
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  // RAII form of Lock/Unlock.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> Guard() { return std::unique_lock(FLock); }

  // ---- Virtual operations ----
  // True when count differs from the channel count; then stores it and
  // notifies OnChannelCount(2, count). A count outside 0..24 is refused
  // (error line, false): it would index past the channel arrays.
  virtual bool BaseSetChannelCount(int32_t count);
  // Stores the flag and renames the log name to "...[index/True]".
  virtual void BaseSetSessIsCopy(bool isCopy);
  // Row channel (1..24) := factors; the cached virtual count is dropped.
  // Other rows are ignored.
  virtual void SetVirtualChannelFactors(int32_t channel, const TFactorRow& factors);
  // Ends one entry of ring kind; for hsNone the sync mark returns to its
  // default.
  virtual void AdvanceIndex(THorizontalScale kind);
  // Empties the store; the base is BaseReset. Overrides call BaseReset last.
  virtual void Reset() { BaseReset(); }

  // ---- Header ----
  // Decodes the new word. True (and Reset) when the old masked word was not
  // 0x7FFF and differs from the new masked word: the first header after
  // creation never counts as a change.
  bool BaseSetHeader(uint16_t headerWord);
  TTavroHeader GetHeader() const;
  // The masked word (0x7FFF until the first header).
  uint16_t GetHeaderWord() const;

  // ---- Virtual channels ----
  // Rows 1..24 holding any factor other than 0 (NaN counts); cached.
  int32_t GetVirtualChannelCount();
  // The row of channel 1..24; zeros outside.
  TFactorRow GetVirtualChannelFactors(int32_t channel) const;
  // The factor-matrix rule, lock held: the value of virtual channel v
  // (1..24) is the sum of factor x valueOf(c) over the real channels c whose
  // factor is not 0 (a NaN factor takes part); valueOf returns NaN for an
  // invalid value, and any invalid term makes the result NaN. Channels with
  // factor 0 are never read. NaN for v outside 1..24.
  template <class ValueOf>
  double VirtualSum(int32_t v, ValueOf valueOf) const {
    if (v < 1 || v > kMaxChannels) return std::numeric_limits<double>::quiet_NaN();
    const TFactorRow& row = FVirtualFactors[static_cast<std::size_t>(v - 1)];
    double sum = 0.0;
    for (int32_t c = 1; c <= kMaxChannels; ++c) {
      const double factor = row[static_cast<std::size_t>(c - 1)];
      if (factor == 0.0) continue;
      const double value = valueOf(c);
      if (std::isnan(value)) return std::numeric_limits<double>::quiet_NaN();
      sum += factor * value;
    }
    return sum;
  }

  // ---- Messages to the session ----
  void BaseAddError(int32_t code, const std::string& text);
  void BaseAddWarning(int32_t code, const std::string& text);

  // ---- Scale factors ----
  // Values averaged per entry of a ring (1 after creation); 1 for a kind
  // outside hsNone..hsLong.
  int32_t GetScaleFactor(int32_t kind) const;
  // Stores a changed value and notifies OnScaleFactor. A kind outside
  // hsNone..hsLong or a value below 1 is ignored (error line).
  void BaseSetScaleFactor(int32_t kind, int32_t value);

  // ---- Sync mark ----
  void SetSyncMarkDefault(const std::string& text);
  std::string GetSyncMark() const;
  std::string GetSyncMarkDefault() const;
  void SetSyncMark(const std::string& text);

  // ---- Multi-sampler log types ----
  void SetSamplerLogTypes(uint32_t mask) { FSamplerLogTypes.store(mask); }
  uint32_t GetSamplerLogTypes() const { return FSamplerLogTypes.load(); }
  // True when the mask is not 0, 0 <= n < 32 and bit n is set.
  bool IsSamplerLogType(int32_t n) const;

  // ---- Ring positions (no lock) ----
  // A kind outside hsNone..hsLong reads as hsNone.
  int32_t GetRingCount(int32_t kind) const;
  int32_t GetRingStart(int32_t kind) const;
  int32_t GetWriteIndex(int32_t kind) const;
  // Back = -1: the entry count; else the index of the Back-th newest entry
  // (Back = 1 is the newest).
  int32_t GetValueIndex(int32_t back, int32_t kind) const;
  // Index where a window of span entries ending before pos starts; span is
  // clamped to the count (result 0 then).
  int32_t GetWindowStart(int32_t& span, int32_t pos, int32_t kind) const;
  // (index + delta) mod 2048 on the 11 low bits.
  static int32_t WrapIndex(int32_t index, int32_t delta) { return (index + delta) & kRingMask; }

  // ---- Identity ----
  int32_t GetChannelCount() const { return FChannelCount.load(); }
  int32_t GetSessionIndex() const { return FSessionIndex; }
  bool GetSessIsCopy() const { return FSessIsCopy.load(); }
  std::string GetName() const;
  int32_t GetLogId() const { return FLogId.load(); }
  void SetLogId(int32_t logId) { FLogId.store(logId); }

  // The report thread took every report its source had read so far (the
  // logs decide what waited for the rest of its read).
  void ReadEnded() const;

  // ---- Notices ----
  void SetOnChannelCount(TChannelCountEvent handler);
  void SetOnError(TMessageEvent handler);
  void SetOnWarning(TMessageEvent handler);
  void SetOnReset(TResetEvent handler);
  void SetOnScaleFactor(TScaleFactorEvent handler);
  // Drops all five handlers (the owning session goes away).
  void ClearNotices();

 protected:
  // A subclass passes its own class name and ends its construction with
  // BaseCreate itself: only then does the reset reach its own Reset, and its
  // creation lines come before the base's.
  struct TDeferCreate {};
  TDataManagement(int32_t logId, int32_t sessionIndex, bool isCopy, const std::string& className,
                  TDeferCreate);
  // Logs ".BaseCreate" and runs the virtual Reset.
  void BaseCreate();
  // Under the lock: every ring emptied, the sync mark back to its default,
  // channel count 0 (notified when it was not 0). Afterwards, outside the
  // lock: OnReset(3, this) when any ring held entries.
  void BaseReset();
  // A plain line on the store's logger: log name + text.
  void LogLine(const std::string& text) const;
  void LogErrorLine(const std::string& text) const;

  mutable std::recursive_mutex FLock;
  std::atomic<int32_t> FChannelCount{0};
  std::atomic<int32_t> FLogId;
  const int32_t FSessionIndex;
  std::atomic<bool> FSessIsCopy;
  TTavroHeader FHeader;  // under FLock
  std::atomic<int32_t> FVirtualChannelCount{-1};
  std::array<TFactorRow, kMaxChannels> FVirtualFactors{};  // [v - 1] = row of virtual channel v; under FLock
  std::array<std::atomic<int32_t>, kScaleCount> FRingCount{};
  std::array<std::atomic<int32_t>, kScaleCount> FRingStart{};
  std::array<std::atomic<int32_t>, kScaleCount> FWriteIndex{};
  std::array<std::atomic<int32_t>, kScaleCount> FScaleFactor{};
  std::string FSyncMark;         // under FLock
  std::string FSyncMarkDefault;  // under FLock
  std::atomic<uint32_t> FSamplerLogTypes{0};

 private:
  template <class Handler>
  Handler CopyHandler(const Handler& handler) const;

  mutable std::mutex FNameLock;  // leaf lock
  std::string FName;
  mutable std::mutex FNoticeLock;  // leaf lock
  TChannelCountEvent FOnChannelCount;
  TMessageEvent FOnError;
  TMessageEvent FOnWarning;
  TResetEvent FOnReset;
  TScaleFactorEvent FOnScaleFactor;
};

}  // namespace zrv
