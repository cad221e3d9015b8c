/*
 * Keeps messages in a deque under one mutex. Each add stamps kind and repeat count before locking,
 * then makes the removals and the append under a single lock, so no other thread sees a
 * half-finished step. The private helpers take no lock themselves and rely on their caller holding
 * it. Readers get either copies or a short-lived view of the live deque.
 */
#include "app/MainMessageList.h"

#include <cmath>
#include <iterator>

namespace zrv {
namespace {

constexpr double kMsPerDay = 86400000.0;

// How many milliseconds before newer the item at older was made (negative
// when the wall clock was set back in between). Whole milliseconds, so that
// "5 s older" holds for times that are 5 s apart in days.
int64_t MsBefore(const TMessageItem& older, const TMessageItem& newer) {
  return std::llround((newer.Time - older.Time) * kMsPerDay);
}

}  // namespace

TColor MessageColour(int32_t source, bool sessionExists, TColor sessionColour) {
  // The negative source is tested first, so a message without a source is white whatever the other
  // two arguments say.
  if (source < 0) return 0xFFFFFF;
  return sessionExists ? sessionColour : 0x0000FF;
}

class TMainMessageList::TView final : public IMessageList {
 public:
  explicit TView(const std::deque<TMessageItem>& items) : items_(items) {}
  int32_t Count() const override { return static_cast<int32_t>(items_.size()); }
  // The index is not checked: the caller keeps it within 0 to Count() - 1.
  const TMessageItem& Item(int32_t index) const override { return items_[static_cast<std::size_t>(index)]; }

 private:
  const std::deque<TMessageItem>& items_;
};

TMessageItem TMainMessageList::AddError(TMessageItem item, std::vector<std::string>& debugLines) {
  item.Kind = mkError;
  item.RepeatCount = 1;
  std::lock_guard lock(FLock);
  if (item.Code == kMsgRefInvalid) RemoveSuperseded(item, debugLines);
  // A new error starts with count 1, and a twin found here raises it before the item is appended.
  MergeDuplicate(item, true, "TMainForm.AddErrorIntern delete duplicate msg(", debugLines);
  return Append(std::move(item));
}

TMessageItem TMainMessageList::AddInfo(TMessageItem item, std::vector<std::string>& debugLines) {
  item.Kind = mkInfo;
  const bool merged = item.Code == kMsgInterruptedAgain || item.Code == kMsgRefClockOk;
  item.RepeatCount = merged ? 1 : 0;
  std::lock_guard lock(FLock);
  if (merged) MergeDuplicate(item, false, "TMainForm.AddInfoIntern delete duplicate msg ", debugLines);
  return Append(std::move(item));
}

TMessageItem TMainMessageList::AddWarning(TMessageItem item) {
  item.Kind = mkWarning;
  item.RepeatCount = 0;
  std::lock_guard lock(FLock);
  return Append(std::move(item));
}

void TMainMessageList::RemoveSuperseded(const TMessageItem& item, std::vector<std::string>& debugLines) {
  // Walking down by index keeps the walk valid after an erase: only entries already visited move.
  for (std::size_t i = FItems.size(); i-- > 0;) {
    const TMessageItem& old = FItems[i];
    // Every item further back is older still.
    if (MsBefore(old, item) >= kSupersedeMs) break;
    if (old.Source != item.Source) continue;
    if (old.Code == kMsgPllUnlocked) {
      debugLines.emplace_back("TMainForm.AddErrorIntern delete PLL error");
      FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (old.Text.find("Data transfer interrupted") != std::string::npos) {
      debugLines.emplace_back("TMainForm.AddErrorIntern delete Data transfer interrupted error");
      FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void TMainMessageList::MergeDuplicate(TMessageItem& item, bool exemptCodes, const char* debugHead,
                                      std::vector<std::string>& debugLines) {
  if (exemptCodes && (item.Code == kMsgDataLoss || item.Code == kMsgTransmitOverflow)) {
    // Its twins are passed over by the walk; it would find none.
    return;
  }
  for (std::size_t i = FItems.size(); i-- > 0;) {
    const TMessageItem& old = FItems[i];
    // An entry 59,999 ms old can still merge, one of 60,000 ms ends the walk. A negative age,
    // after the clock was set back, does not end it.
    if (MsBefore(old, item) >= kMergeMs) break;
    if (exemptCodes && (old.Code == kMsgDataLoss || old.Code == kMsgTransmitOverflow)) continue;
    if (!old.SameMessage(item)) continue;
    // The twin's count already includes its own predecessors, so one match is enough: a twin with
    // 2 gives the new item 3.
    item.RepeatCount = 1 + old.RepeatCount;
    if (exemptCodes) {
      debugLines.push_back(debugHead + std::to_string(i) + ": " + old.FormatLine(nullptr));
    } else {
      debugLines.push_back(debugHead + old.FormatLine(nullptr));
    }
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

TMessageItem TMainMessageList::Append(TMessageItem&& item) {
  FItems.push_back(std::move(item));
  // Copied while the lock is held, because another thread may remove the entry later. The limit is
  // at least 1, so the trimming below never drops the new item.
  TMessageItem added = FItems.back();
  while (FItems.size() > FLimit) FItems.pop_front();
  return added;
}

void TMainMessageList::Clear() {
  std::lock_guard lock(FLock);
  FItems.clear();
}

int32_t TMainMessageList::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<int32_t>(FItems.size());
}

std::vector<TMessageItem> TMainMessageList::Items() const {
  std::lock_guard lock(FLock);
  return {FItems.begin(), FItems.end()};
}

// The reader runs with the mutex held, and that mutex is not recursive: it must not call this
// list's locking methods, nor keep the view or its references after returning.
void TMainMessageList::Read(const std::function<void(const IMessageList&)>& reader) const {
  std::lock_guard lock(FLock);
  const TView view(FItems);
  reader(view);
}

void TMainMessageList::SetSourceColour(int32_t source, TColor colour) {
  std::lock_guard lock(FLock);
  for (TMessageItem& item : FItems) {
    if (item.Source == source) item.Colour = colour;
  }
}

}  // namespace zrv
