// The source API's process-wide state, shared by the files of the unit
// Gathera only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "source/Gathera.h"
#include "source/GatheraRequests.h"
#include "source/Tavro_Source.h"

namespace zrv::gathera_detail {

// Recursive, and able to give itself up whole while a source waits for its
// device, whatever depth the waiting thread holds it at.
class TApiLock {
 public:
  void lock();
  void unlock();
  bool HeldByMe() const { return FOwner.load() == std::this_thread::get_id(); }
  // Runs wait with every level this thread holds released, then takes them
  // again (also when wait raises). Without the lock it just runs wait.
  void RunUnlocked(const std::function<void()>& wait);

 private:
  std::recursive_mutex FMutex;
  std::atomic<std::thread::id> FOwner{};
  int FDepth = 0;  // changed only by the holder
};

struct TSourceEntry {
  std::recursive_mutex Guard;  // held across every call into the source
  std::unique_ptr<TSourceItem> Source;
};

// A device of the last enumeration and the name callers open it by.
struct TEnumEntry {
  std::unique_ptr<TTavro_BaseDevice> Device;
  std::string Name;
};

template <typename TItem>
struct TRequestTable {
  std::array<std::shared_ptr<TItem>, kMaxReportRequests> Slots;
  int Count = 0;
  // Every slot from Used on is empty: the scans stop there instead of
  // walking the whole table for the one or two requests it usually holds.
  size_t Used = 0;
};

class TGatheraState final : public ITavro_SourceHost {
 public:
  TGatheraState();
  ~TGatheraState() override;

  // The entry of that number, or null. Entries are never removed while the
  // state lives, so the pointer stays valid.
  TSourceEntry* Find(int32_t multiID) const;
  int32_t Count() const;
  int32_t CreateSource();
  int32_t Source0LogId() const { return FSource0LogId; }

  // ---- ITavro_SourceHost ----
  std::string LibraryVersion() override { return kLibraryVersion; }
  const TSourceDeviceRegistry& DeviceRegistry() override;
  TTavro_BaseDevice* FindEnumeratedDevice(const std::string& name, std::string& errorText) override;
  void RemoveVanishedDevice(const TTavro_BaseDevice* device) override;
  void RunOutsideApiLock(const std::function<void()>& wait) override { ApiLock.RunUnlocked(wait); }

  // ---- Enumeration (GatheraEnum.cpp), under the API lock ----
  uint8_t EnumerateDevices(std::string& list, uint8_t kinds);
  void AddEnumerationError(const std::string& text);

  TApiLock ApiLock;
  // Options handed to sources created later.
  std::atomic<TTavro_Event*> ReceiveEvent{nullptr};
  std::atomic<bool> ResetEventWhenEmpty{true};
  std::atomic<bool> ExpertMode{false};
  std::atomic<bool> Opt7019{false};

  // Under the API lock.
  std::optional<std::vector<TEnumEntry>> DeviceList;  // absent until the first enumeration
  std::vector<std::unique_ptr<TTavro_BaseDevice>> VanishedDevices;
  std::string EnumerationError;
  TRequestTable<TGetReportItem> ReportRequests;
  TRequestTable<TGetReportItemStruct> ReportStructRequests;

 private:
  mutable std::mutex FListLock;  // a leaf: guards the growth of FEntries
  std::vector<std::unique_ptr<TSourceEntry>> FEntries;
  int32_t FSource0LogId = -1;
};

// The unit's state, started on first use.
TGatheraState& State();
// The unit's state, or null when it is not started (before first use or
// after the unit ended); never starts it.
TGatheraState* StateIfStarted();

// Runs fn(source) holding the source's guard and the API lock; invalid for
// an invalid number. Exceptions pass with both released.
template <typename R, typename Fn>
R WithSource(int32_t multiID, R invalid, Fn&& fn) {
  TGatheraState& s = State();
  TSourceEntry* entry = s.Find(multiID);
  if (entry == nullptr) return invalid;
  std::lock_guard<std::recursive_mutex> guard(entry->Guard);
  std::lock_guard<TApiLock> api(s.ApiLock);
  return fn(*entry->Source);
}

// Cuts text to kMaxBufferText characters; true when it was cut.
bool CutToBuffer(std::string& text);

}  // namespace zrv::gathera_detail
