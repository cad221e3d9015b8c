// The two global lists of sessions and the lookups that menus, dialogs,
// windows, the notification rules, the sensor store and the report thread
// use instead of indexing the lists themselves.
//
// - SessionList: owns the sessions; the position of a session is its
//   number, from 0; positions may hold no session (a removed session leaves
//   an empty slot; putting a session at a position replaces the one there).
// - SessionListCopy: every session followed by its copy. The copies live
//   only here (the main window creates and removes them).
//
// Both are created by the main window at start-up (SetSessionList,
// SetSessionListCopy) and dropped at shut-down; until then they are missing,
// which every lookup tolerates. Entries are shared pointers, so a session a
// lookup handed out stays alive while the caller uses it, even when the
// main thread removes it from the list meanwhile. Each list has a lock of its
// own (a leaf lock; no session code runs under it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sessions/App_Sessions.h"

namespace zrv {

class TSessionList {
 public:
  using TItem = std::shared_ptr<TSessionItem>;

  TSessionList() = default;
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  int32_t Count() const;
  // Null outside 0..Count-1 and for an empty slot.
  TItem Get(int32_t index) const;
  // Appends; returns the position.
  int32_t Add(TItem item);
  // Puts item at index (growing the list with empty slots); the session held
  // there is dropped. A negative index is ignored.
  void Put(int32_t index, TItem item);
  // Inserts before index (appends when index >= Count).
  void Insert(int32_t index, TItem item);
  // Removes the position (later entries move up). Out of range: nothing.
  void Delete(int32_t index);
  // Position of session, -1 when absent.
  int32_t IndexOf(const TSessionItem* session) const;
  void Clear();
  // A copy of the entries, for walks that must not hold the lock.
  std::vector<TItem> Items() const;

 private:
  mutable std::mutex lock_;
  std::vector<TItem> items_;
};

// The installed lists (null while missing).
std::shared_ptr<TSessionList> SessionList();
std::shared_ptr<TSessionList> SessionListCopy();
void SetSessionList(std::shared_ptr<TSessionList> list);
void SetSessionListCopy(std::shared_ptr<TSessionList> list);

// The session at index of SessionList; null when the list is missing, the
// index is out of range or the slot is empty.
std::shared_ptr<TSessionItem> GetSessionItem(int32_t index);
// The first copy in SessionListCopy whose number is index; null when none.
std::shared_ptr<TSessionItem> GetSessionCopy(int32_t index);
// Empty without a session at index. Long: "Source " + letter [+ ": " +
// friendly name]; short: "Source " + friendly name, or "Source " + letter
// without one.
std::string GetSessionCaption(int32_t index, bool longCaption);
// GetSessionItem(index) when it is of that class (or derived), else null.
std::shared_ptr<TTavro_SessionItem> GetTavro_SessionItem(int32_t index);
std::shared_ptr<TTavroSessionItem> GetTavroSessionItem(int32_t index);
std::shared_ptr<TSensorSessionItem> GetSensorSessionItem(int32_t index);

}  // namespace zrv
