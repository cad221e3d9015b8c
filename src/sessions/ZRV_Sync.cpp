/*
 * Carries notices of session changes from whichever thread finds them to the main thread. AddSync
 * puts a value item on the installed TSyncList, and DrainSyncList takes the items off again one by
 * one, logging each and handing those with an action to the caller's dispatch. The installed list
 * is a shared pointer behind its own lock; every user works on a copy of it, so replacing the list
 * cannot free it under a running call.
 */
#include "sessions/ZRV_Sync.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

#include "foundation/Format.h"
#include "foundation/ZRV_DebugConf.h"
#include "source/Tavro_SourceDetail.h"

namespace zrv {
namespace {

// In the order of the sync codes, starting with code 1. A new code needs its name at the matching
// place: a missing entry would be a null pointer, which SyncWhatName must not turn into a string.
constexpr std::array<const char*, 21> kSyncNames = {
    "DataReset",
    "DataResetVKP",
    "ChannelCount",
    "VKPChannels",
    "LRTCards",
    "RateIndex",
    "Mode",
    "Scrambler",
    "PhaseDiffReset",
    "ReSync",
    "QMJ only",
    "VKP only",
    "VKP Calibration",
    "Peer",
    "FHR Data",
    "Clock Precedence",
    "PLL State",
    "Operating Mode",
    "VKP MasterClock",
    "PPI",
    "Devices",
};

std::mutex g_listLock;  // guards the installed pointer only
std::shared_ptr<TSyncList> g_list;

constexpr int32_t kInternalExceptionCode = 51;  // "E - Internal Exception Error"

}  // namespace

// Codes start at 1 and the table at 0, so code 15 reads entry 14, "FHR Data"; 0 and 22 give the
// "Unknown what=" text.
std::string SyncWhatName(int32_t what) {
  if (what < 1 || what > static_cast<int32_t>(kSyncNames.size()))
    return "Unknown what=" + std::to_string(what);
  return kSyncNames[static_cast<std::size_t>(what - 1)];
}

bool SyncHasAction(int32_t what) {
  return (what >= CSyncDataReset && what <= CSyncFHRData) || what == CSyncPPI || what == CSyncDevices;
}

std::string TMainSyncData::ToString() const {
  std::string text = "TMainSyncData " + SyncWhatName(what) + " Code=" + std::to_string(Code) +
                     ", aInt=" + std::to_string(aInt) + ", " + Text + ", Sender=";
  // An item without a session is valid. With one, the next line reads the session object, so it
  // must still exist whenever the text is made.
  if (Sender == nullptr) return text + "nil";
  return text + "Session " + std::to_string(Sender->GetIndex()) + "/" + BoolToStr(Sender->IsCopy());
}

// ---- TSyncList ----

void TSyncList::Add(TMainSyncData item) {
  std::lock_guard guard(lock_);
  items_.push_back(std::move(item));
}

std::optional<TMainSyncData> TSyncList::TakeFirst() {
  std::lock_guard guard(lock_);
  if (items_.empty()) return std::nullopt;
  TMainSyncData item = std::move(items_.front());
  items_.pop_front();
  return item;
}

int32_t TSyncList::Count() const {
  std::lock_guard guard(lock_);
  return static_cast<int32_t>(items_.size());
}

int32_t TSyncList::RemoveItemsOf(const TSessionItem* session) {
  // Null means "no session" here, not "items without a sender": those stay in the list.
  if (session == nullptr) return 0;
  std::lock_guard guard(lock_);
  // Compares addresses only and does not look into the session.
  const auto removed =
      std::erase_if(items_, [session](const TMainSyncData& i) { return i.Sender == session; });
  return static_cast<int32_t>(removed);
}

void TSyncList::Clear() {
  std::lock_guard guard(lock_);
  items_.clear();
}

// ---- The installed list ----

std::shared_ptr<TSyncList> SyncList() {
  std::lock_guard guard(g_listLock);
  return g_list;
}

void SetSyncList(std::shared_ptr<TSyncList> list) {
  std::lock_guard guard(g_listLock);
  g_list = std::move(list);
}

void AddSync(TMainSyncData item) {
  // This copy keeps the list alive until the append is done, even if SetSyncList replaces it
  // meanwhile.
  const std::shared_ptr<TSyncList> list = SyncList();
  if (!list) return;
  // The text is made before the append: from then on the drain may take the
  // item at any moment.
  const std::string text = "ZRV_Sync.AddSync " + item.ToString();
  list->Add(std::move(item));
  Debug(dbgSync, text);
}

void AddSync(int32_t what, int32_t code, int32_t aInt, TSessionItem* sender) {
  TMainSyncData item;
  item.what = what;
  item.Code = code;
  item.aInt = aInt;
  item.Sender = sender;
  AddSync(std::move(item));
}

int32_t RemoveSyncItems(const TSessionItem* session) {
  const std::shared_ptr<TSyncList> list = SyncList();
  return list ? list->RemoveItemsOf(session) : 0;
}

// ---- Drain ----

int32_t DrainSyncList(TSyncList& list, const TSyncDispatch& dispatch, const TSessionMessageEvent& onError) {
  // Serves the log line and the early exit only; the loop below runs until the list is empty, so
  // the returned number can be higher.
  const int32_t pending = list.Count();
  if (pending == 0) return 0;
  Debug(dbgSync, "TMainForm.DisplayTimerTimer SyncList.Count=" + std::to_string(pending));
  int32_t taken = 0;
  // TakeFirst has released the list's lock when it returns, so dispatch may itself call AddSync or
  // RemoveSyncItems without blocking.
  while (std::optional<TMainSyncData> item = list.TakeFirst()) {
    ++taken;
    try {
      // Inside the try as well, so a failure while building the text costs this one item and not
      // the rest of the drain.
      Debug(dbgSync, "TMainForm.DisplayTimerTimer " + item->ToString());
      if (dispatch && SyncHasAction(item->what)) dispatch(*item);
    } catch (const std::exception& e) {
      DebugException("TMainForm.DisplayTimerTimer Synchronize failed", e);
      if (onError) {
        onError(0, kInternalExceptionCode, 0,
                "Internal Exception DisplayTimer Synchronize(" + source_detail::ExceptionClassName(e) +
                    "): " + e.what(),
                smkError, false);
      }
    } catch (...) {
      const std::runtime_error e("unknown exception");
      DebugException("TMainForm.DisplayTimerTimer Synchronize failed", e);
      if (onError) {
        onError(0, kInternalExceptionCode, 0,
                "Internal Exception DisplayTimer Synchronize(unknown): ", smkError, false);
      }
    }
  }
  // Includes items that were only logged and items whose dispatch failed.
  return taken;
}

int32_t DrainSyncList(const TSyncDispatch& dispatch, const TSessionMessageEvent& onError) {
  const std::shared_ptr<TSyncList> list = SyncList();
  return list ? DrainSyncList(*list, dispatch, onError) : 0;
}

}  // namespace zrv
