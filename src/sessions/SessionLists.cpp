/*
 * Keeps sessions in position-addressed lists and turns a position into a session, a caption or a
 * session of one class. Two levels of mutex are in play: one guards the two global list pointers,
 * the other, inside each list, guards its entries. A lookup copies the global pointer, lets that
 * mutex go and only then locks the list, so the two are not nested. Methods that drop a session
 * move it out of the list first and release it after unlocking.
 */
#include "sessions/SessionLists.h"

#include <utility>

#include "data/ClockAlarm.h"
#include "data/QMJ_DataManagement.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

// ---- TSessionList ----

int32_t TSessionList::Count() const {
  std::lock_guard lock(lock_);
  return static_cast<int32_t>(items_.size());
}

TSessionList::TItem TSessionList::Get(int32_t index) const {
  std::lock_guard lock(lock_);
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

int32_t TSessionList::Add(TItem item) {
  std::lock_guard lock(lock_);
  items_.push_back(std::move(item));
  // Computed under the same lock as the append, so another thread's Add cannot shift the result.
  return static_cast<int32_t>(items_.size()) - 1;
}

void TSessionList::Put(int32_t index, TItem item) {
  if (index < 0) return;
  TItem old;  // released outside the lock: a session's destructor runs session code
  {
    std::lock_guard lock(lock_);
    const auto i = static_cast<std::size_t>(index);
    // Put at 5 in a list of 3 resizes it to 6 and leaves positions 3 and 4 empty.
    if (i >= items_.size()) items_.resize(i + 1);
    old = std::exchange(items_[i], std::move(item));
  }
}

void TSessionList::Insert(int32_t index, TItem item) {
  std::lock_guard lock(lock_);
  // Unlike in Put, a negative index is not ignored but means the front. An index of 9 in a list of
  // 3 appends at 3 and makes no empty slots.
  if (index < 0) index = 0;
  const auto i = std::min(static_cast<std::size_t>(index), items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), std::move(item));
}

void TSessionList::Delete(int32_t index) {
  TItem old;
  {
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
    // Moved out before the erase, so that a last reference is released by old, which is destroyed
    // after the lock.
    old = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
  }
}

int32_t TSessionList::IndexOf(const TSessionItem* session) const {
  std::lock_guard lock(lock_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // A null session matches the first empty slot.
    if (items_[i].get() == session) return static_cast<int32_t>(i);
  }
  return -1;
}

void TSessionList::Clear() {
  std::vector<TItem> old;
  {
    std::lock_guard lock(lock_);
    old.swap(items_);
  }
}

std::vector<TSessionList::TItem> TSessionList::Items() const {
  std::lock_guard lock(lock_);
  return items_;
}

// ---- The global lists ----

namespace {

std::mutex g_listsMutex;
std::shared_ptr<TSessionList> g_sessionList;
std::shared_ptr<TSessionList> g_sessionListCopy;

}  // namespace

std::shared_ptr<TSessionList> SessionList() {
  std::lock_guard lock(g_listsMutex);
  return g_sessionList;
}

std::shared_ptr<TSessionList> SessionListCopy() {
  std::lock_guard lock(g_listsMutex);
  return g_sessionListCopy;
}

void SetSessionList(std::shared_ptr<TSessionList> list) {
  // The QMJ stores find their counter session's clock-alarm definitions
  // through this list (the data layer cannot see the sessions).
  TQMJ_DataManagement::SetClockAlarmDefsLookup(
      list ? [](int32_t index) -> std::shared_ptr<TClockAlarmDefs> {
        // Captures no list: each call resolves the index through the list installed at that
        // moment, and gives null for a session of another class.
        const auto session = GetTavroSessionItem(index);
        return session ? session->GetClockAlarmDefs() : nullptr;
      }
           : TQMJ_DataManagement::TClockAlarmDefsLookup());
  // Locked only after the lookup is installed, because that lookup takes g_listsMutex itself
  // through SessionList.
  std::lock_guard lock(g_listsMutex);
  g_sessionList.swap(list);
  // The old list (now in the parameter) is released after the lock.
}

void SetSessionListCopy(std::shared_ptr<TSessionList> list) {
  std::lock_guard lock(g_listsMutex);
  g_sessionListCopy.swap(list);
}

// ---- Lookups ----

std::shared_ptr<TSessionItem> GetSessionItem(int32_t index) {
  const auto list = SessionList();
  return list ? list->Get(index) : nullptr;
}

std::shared_ptr<TSessionItem> GetSessionCopy(int32_t index) {
  const auto list = SessionListCopy();
  if (!list) return nullptr;
  for (const auto& item : list->Items()) {
    // The walk runs on the snapshot from Items, so these session calls happen without the list's
    // lock. Comparing as 64-bit signed numbers keeps -1 from matching 4294967295.
    if (item && item->IsCopy() && static_cast<int64_t>(item->GetIndex()) == index) return item;
  }
  return nullptr;
}

std::string GetSessionCaption(int32_t index, bool longCaption) {
  const auto session = GetSessionItem(index);
  if (!session) return {};
  const std::string letter(1, SessionLetter(index));
  const std::string friendly = session->GetFriendlyName();
  if (longCaption) return "Source " + letter + (friendly.empty() ? "" : ": " + friendly);
  return "Source " + (friendly.empty() ? letter : friendly);
}

std::shared_ptr<TTavro_SessionItem> GetTavro_SessionItem(int32_t index) {
  auto session = GetSessionItem(index);
  TTavro_SessionItem* item = session ? session->AsTavro_SessionItem() : nullptr;
  // The aliasing constructor points at the converted object but shares the session's reference
  // count, so the result keeps the whole session alive.
  return item ? std::shared_ptr<TTavro_SessionItem>(session, item) : nullptr;
}

std::shared_ptr<TTavroSessionItem> GetTavroSessionItem(int32_t index) {
  auto session = GetSessionItem(index);
  TTavroSessionItem* item = session ? session->AsTavroSessionItem() : nullptr;
  return item ? std::shared_ptr<TTavroSessionItem>(session, item) : nullptr;
}

std::shared_ptr<TSensorSessionItem> GetSensorSessionItem(int32_t index) {
  auto session = GetSessionItem(index);
  TSensorSessionItem* item = session ? session->AsSensorSessionItem() : nullptr;
  return item ? std::shared_ptr<TSensorSessionItem>(session, item) : nullptr;
}

}  // namespace zrv
