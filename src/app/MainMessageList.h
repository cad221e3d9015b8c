// The main window's message list without a screen: errors, warnings and
// infos of every source, oldest first, with the rules that keep it readable:
// - an error "10MHz Reference Invalid" (0x7FF9) removes the "PLL unlocked"
//   (0x7FFF) and "Data transfer interrupted" errors of its source that came
//   less than 5 s before it;
// - a repeated error (TMessageItem::SameMessage) less than a minute after
//   its twin replaces it and carries the count on, except the data-loss
//   report (0x7F21) and the transmit-buffer overflow (0x7FF24); of the infos
//   only 23 and 0x7FF8 are merged that way;
// - the list keeps the newest Limit entries, and both walks stop at the
//   first entry older than their window, so adding costs the same however
//   long the program has run.
//
// Threads: one lock serialises every access; worker threads add, the main
// thread adds, reads (Read) and clears. Items carry the time they were made
// (the caller reads the clock), so tests drive the rules with plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ZRV_Common.h"
#include "views/MessageRows.h"

namespace zrv {

inline constexpr int32_t kMsgInterruptedAgain = 23;       // "Interrupted connection is running again"
inline constexpr int32_t kMsgConnectFailed = 72;          // "Connect Source Failed"
inline constexpr int32_t kMsgSendCommandFailed = 76;      // "Send Command Failed"
inline constexpr int32_t kMsgLogfileOpened = 91;          // "Logfile opened"
inline constexpr int32_t kMsgLogfileClosed = 92;          // "Logfile closed"
inline constexpr int32_t kMsgDataLoss = 0x7F21;           // data-loss report, never merged
inline constexpr int32_t kMsgRefClockOk = 0x7FF8;         // "10MHz Reference Clock Ok"
inline constexpr int32_t kMsgRefInvalid = 0x7FF9;         // "10MHz Reference Invalid"
inline constexpr int32_t kMsgPllUnlocked = 0x7FFF;        // "PLL unlocked"
inline constexpr int32_t kMsgTransmitOverflow = 0x7FF24;  // "Transmit Buffer Overflow", never merged

// Colour of a message: white without a source, red for a source that has no
// session, else the session's colour.
TColor MessageColour(int32_t source, bool sessionExists, TColor sessionColour);

class TMainMessageList {
 public:
  static constexpr std::size_t kDefaultLimit = 10000;
  static constexpr int64_t kMergeMs = 60000;
  static constexpr int64_t kSupersedeMs = 5000;

  explicit TMainMessageList(std::size_t limit = kDefaultLimit) : FLimit(limit == 0 ? 1 : limit) {}
  TMainMessageList(const TMainMessageList&) = delete;
  TMainMessageList& operator=(const TMainMessageList&) = delete;

  // Each Add sets the item's Kind and RepeatCount and appends it after the
  // removals its rules ask for; debug lines of what was removed are appended
  // to debugLines. The caller has set the other fields (Time included).
  // Returns the item as appended.
  TMessageItem AddError(TMessageItem item, std::vector<std::string>& debugLines);
  TMessageItem AddInfo(TMessageItem item, std::vector<std::string>& debugLines);
  TMessageItem AddWarning(TMessageItem item);

  void Clear();
  int32_t Count() const;
  std::size_t Limit() const { return FLimit; }
  std::vector<TMessageItem> Items() const;
  // The list as the message window reads it, under the lock.
  void Read(const std::function<void(const IMessageList&)>& reader) const;
  // A session's colour changed: its items take it.
  void SetSourceColour(int32_t source, TColor colour);

 private:
  class TView;
  // Both walk newest first; the lock is held.
  void RemoveSuperseded(const TMessageItem& item, std::vector<std::string>& debugLines);
  void MergeDuplicate(TMessageItem& item, bool exemptCodes, const char* debugHead,
                      std::vector<std::string>& debugLines);
  TMessageItem Append(TMessageItem&& item);

  const std::size_t FLimit;
  mutable std::mutex FLock;
  std::deque<TMessageItem> FItems;
};

}  // namespace zrv
