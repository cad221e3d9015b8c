// The main-thread sync list: sessions learn on the report thread (and
// sometimes on the main thread) about changes that menus and windows must
// follow. They never touch a window themselves; they append a sync item with
// AddSync, and the main window's display timer drains the list on the main
// thread (DrainSyncList), so windows follow the changes in one place and in
// the order in which they happened.
//
// Items are values: once appended they are never changed. An item names its
// session by pointer (Sender) and reads it only on the main thread (the
// drain's text and the dispatch). A session must therefore not be freed while
// items for it wait in the list: the main window drops them with
// RemoveSyncItems after it closed the session (the report thread no longer
// polls it then, see TZRV_ReportThread::RemoveSession) and before it frees it.
//
// Threads: AddSync from any thread; the drain, RemoveSyncItems and the
// install of the list on the main thread. The list has a leaf lock of its
// own: held while an item is appended or taken, never while an item is
// carried out or logged.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sessions/App_Sessions.h"

namespace zrv {

// Sync codes (TMainSyncData::what).
enum TSyncWhat : int32_t {
  CSyncDataReset = 1,
  CSyncDataResetVKP = 2,
  CSyncChannelCount = 3,
  CSyncVKPChannels = 4,
  CSyncLRTCards = 5,
  CSyncRateIndex = 6,
  CSyncMode = 7,
  CSyncScrambler = 8,
  CSyncPhaseDiffReset = 9,
  CSyncReSync = 10,
  CSyncQMJOnly = 11,
  CSyncVKPOnly = 12,
  CSyncVKPCalibration = 13,
  CSyncPeer = 14,
  CSyncFHRData = 15,
  CSyncClockPrecedence = 16,  // never sent; no action
  CSyncPLLState = 17,         // never sent; no action
  CSyncOperatingMode = 18,    // never sent; no action
  CSyncVKPMasterClock = 19,   // never sent; no action
  CSyncPPI = 20,
  CSyncDevices = 21,
};

// The name of a sync code for log lines; "Unknown what=" + the number for a
// code outside 1..21.
std::string SyncWhatName(int32_t what);
// True for the codes the main window carries out (1..15, 20, 21).
bool SyncHasAction(int32_t what);

// One sync item.
struct TMainSyncData {
  int32_t what = 0;
  int32_t Code = 0;  // first value, by code; 0 when the code has none
  int32_t aInt = 0;  // second value; 0 when the code has none
  std::string Text;  // free text
  TSessionItem* Sender = nullptr;

  // "TMainSyncData " + name + " Code=" + Code + ", aInt=" + aInt + ", " +
  // Text + ", Sender=" + ("Session " + number + "/" + copy flag, or "nil").
  std::string ToString() const;
};

// The list itself: a queue of items in the order of their appending.
class TSyncList {
 public:
  TSyncList() = default;
  TSyncList(const TSyncList&) = delete;
  TSyncList& operator=(const TSyncList&) = delete;

  void Add(TMainSyncData item);
  // Takes the first item off; empty when there is none.
  std::optional<TMainSyncData> TakeFirst();
  int32_t Count() const;
  // Drops every pending item whose sender is session; returns how many.
  int32_t RemoveItemsOf(const TSessionItem* session);
  void Clear();

 private:
  mutable std::mutex lock_;
  std::deque<TMainSyncData> items_;
};

// The installed list (null while missing: before the main window creates it
// and after it freed it).
std::shared_ptr<TSyncList> SyncList();
void SetSyncList(std::shared_ptr<TSyncList> list);

// Appends item to the installed list, then writes the debug line (area
// "Sync") "ZRV_Sync.AddSync " + the item's text. Without a list the item is
// dropped (there is no window to follow it).
void AddSync(TMainSyncData item);
void AddSync(int32_t what, int32_t code, int32_t aInt, TSessionItem* sender);

// Drops the pending items of session from the installed list (see above).
int32_t RemoveSyncItems(const TSessionItem* session);

// What the main window does with one item of a code that has an action.
using TSyncDispatch = std::function<void(const TMainSyncData& item)>;

// The display timer's step over the sync list, main thread: when items are
// pending, logs "TMainForm.DisplayTimerTimer SyncList.Count=" + count; then,
// until the list is empty, takes the first item, logs
// "TMainForm.DisplayTimerTimer " + its text and hands it to dispatch when its
// code has an action (SyncHasAction; the others are only logged). The item
// is gone from the list whether or not dispatch succeeded. An exception from
// dispatch is logged ("TMainForm.DisplayTimerTimer Synchronize failed") and
// passed to onError as the error "Internal Exception DisplayTimer
// Synchronize(" + class + "): " + message (source 0, code 51), and the drain
// goes on with the next item. Items added meanwhile are carried out in the
// same drain. Returns the number of items taken.
int32_t DrainSyncList(TSyncList& list, const TSyncDispatch& dispatch,
                      const TSessionMessageEvent& onError = {});
// The same on the installed list (0 without one).
int32_t DrainSyncList(const TSyncDispatch& dispatch, const TSessionMessageEvent& onError = {});

}  // namespace zrv
