// Source API: report polling through the request tables, commands and tools
// data.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "source/Gathera.h"
#include "source/GatheraState.h"
#include "source/Tavro_SourceDetail.h"

namespace zrv {

using gathera_detail::CutToBuffer;
using gathera_detail::State;
using gathera_detail::TApiLock;
using gathera_detail::TGatheraState;
using gathera_detail::TRequestTable;
using gathera_detail::TSourceEntry;
using gathera_detail::WithSource;

namespace {

// ---- The source's side of a request ----
// The source's request runners fill the answer and mark the item answered.

void RunReportRequest(TSourceItem& source, TGetReportItem& item) {
  source.GetReport(item);
}

void RunReportStructRequest(TSourceItem& source, TGetReportItemStruct& item) {
  source.GetReportStruct(item);
}

// The source is being opened, closed or commanded on another thread: answer
// "nothing yet" now rather than wait behind it.
void AnswerBusy(TGetReportItem& item) {
  item.Line.clear();
  item.Result = Tavro_No_Err;
  item.State.store(kRequestAnswered, std::memory_order_release);
}

void AnswerBusy(TGetReportItemStruct& item) {
  item.Report.Clear();
  item.State.store(kRequestAnswered, std::memory_order_release);
}

// ---- The request tables ----

template <typename TItem>
void Sweep(TRequestTable<TItem>& table) {
  for (size_t i = 0; i < table.Used; ++i) {
    auto& slot = table.Slots[i];
    if (slot && slot->State.load(std::memory_order_acquire) == kRequestTaken) {
      slot.reset();
      --table.Count;
    }
  }
  while (table.Used > 0 && !table.Slots[table.Used - 1]) --table.Used;
}

template <typename TItem>
bool HasRequestFor(const TRequestTable<TItem>& table, int32_t multiID) {
  for (size_t i = 0; i < table.Used; ++i) {
    const auto& slot = table.Slots[i];
    if (slot && slot->MultiID == multiID) return true;
  }
  return false;
}

template <typename TItem>
void AddRequest(TRequestTable<TItem>& table, TSourceEntry& entry, int32_t multiID) {
  auto item = std::make_shared<TItem>();
  item->ThreadId = std::this_thread::get_id();
  item->Source = entry.Source.get();
  item->MultiID = multiID;
  for (size_t i = 0; i < table.Slots.size(); ++i) {
    auto& slot = table.Slots[i];
    if (!slot) {
      slot = std::move(item);
      ++table.Count;
      table.Used = std::max(table.Used, i + 1);
      return;
    }
  }
}

// Texts of one kind of polling.
struct TPollTexts {
  const char* FullTable;
  const char* Running;
  const char* FailedAt;
  const char* IgnoredAfterClose;
  const char* HandBackFailed;
};

constexpr TPollTexts kLineTexts{"GetReportEx OrderCount = CmaxOrder ", "GetReportEx is running yet",
                                "Multi_GetReportEx Exception bei GetReport",
                                "Multi_GetReportEx ignore exception(connection closed): ",
                                "Multi_GetReport Exception bei Ergebnis-Rückgabe"};
constexpr TPollTexts kStructTexts{
    "Multi_GetReportStruct OrderCount=CmaxOrder=", "Multi_GetReportStruct is running yet",
    "Multi_GetReportStruct Exception bei GetReportStruct",
    "Multi_GetReportStruct ignore exception(connection closed): ",
    "Multi_GetReportStruct Exception bei Ergebnis-Rückgabe"};

// Under the API lock: sweeps, then queues a request for the source. False
// when the table is full or the source has a request outstanding (logged).
template <typename TItem>
bool QueueRequest(TRequestTable<TItem>& table, TSourceEntry& entry, int32_t multiID,
                  const TPollTexts& texts) {
  Sweep(table);
  const int32_t logId = entry.Source->LogId();
  if (table.Count >= kMaxReportRequests) {
    LogError(logId, fmt::format("{}{}", texts.FullTable, table.Count));
    return false;
  }
  if (HasRequestFor(table, multiID)) {
    LogError(logId, texts.Running);
    return false;
  }
  AddRequest(table, entry, multiID);
  return true;
}

// This thread's waiting requests, collected under the API lock. Only the
// thread that created a request works on it, so the list holds what a later
// look would find: the caller collects in the section that queued its own.
template <typename TItem>
struct TOwnRequests {
  std::vector<std::pair<size_t, std::shared_ptr<TItem>>> Items;
  int Count = 0;  // the table's count at that moment, for the log
};

template <typename TItem>
TOwnRequests<TItem> CollectOwnRequests(const TRequestTable<TItem>& table) {
  TOwnRequests<TItem> own;
  const std::thread::id me = std::this_thread::get_id();
  for (size_t i = 0; i < table.Used; ++i) {
    const auto& slot = table.Slots[i];
    if (slot && slot->ThreadId == me && slot->State.load() == kRequestWaiting)
      own.Items.emplace_back(i, slot);
  }
  own.Count = table.Count;
  return own;
}

// Without the API lock: runs this thread's waiting requests, each under its
// source's guard. An exception marks the request taken; it reaches the caller
// unless the source's connection was closed meanwhile.
template <typename TItem, typename TRun>
void RunOwnRequests(TGatheraState& s, TOwnRequests<TItem>& own, const TPollTexts& texts, TRun run) {
  const int count = own.Count;
  for (auto& [index, item] : own.Items) {
    TSourceEntry* entry = s.Find(item->MultiID);
    std::unique_lock<std::recursive_mutex> guard(entry->Guard, std::try_to_lock);
    if (!guard.owns_lock()) {
      AnswerBusy(*item);
      continue;
    }
    TSourceItem& source = *entry->Source;
    try {
      run(source, *item);
    } catch (const std::exception& e) {
      item->State.store(kRequestTaken);
      if (source.GetActualDevice() != nullptr) {
        LogException(source.LogId(), fmt::format("{}: i={}, count={}", texts.FailedAt, index + 1, count), e);
        throw;
      }
      LogError(source.LogId(),
               std::string(texts.IgnoredAfterClose) + source_detail::ExceptionClassName(e) + " " + e.what());
    } catch (...) {
      item->State.store(kRequestTaken);
      throw;
    }
  }
}

// Under the API lock: the answered request of the source, now taken.
template <typename TItem>
std::shared_ptr<TItem> TakeAnswer(TRequestTable<TItem>& table, int32_t multiID) {
  for (size_t i = 0; i < table.Used; ++i) {
    const auto& slot = table.Slots[i];
    if (slot && slot->MultiID == multiID && slot->State.load(std::memory_order_acquire) == kRequestAnswered) {
      slot->State.store(kRequestTaken);
      return slot;
    }
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Report polling

TMultiResultCode Multi_GetReportEx(int32_t multiID, std::string& text, int64_t& deviceMs) {
  double arrivalUtcMs = 0;
  return Multi_GetReportEx(multiID, text, deviceMs, arrivalUtcMs);
}

TMultiResultCode Multi_GetReportEx(int32_t multiID, std::string& text, int64_t& deviceMs,
                                   double& arrivalUtcMs) {
  TGatheraState& s = State();
  arrivalUtcMs = std::numeric_limits<double>::quiet_NaN();
  text.clear();
  TOwnRequests<TGetReportItem> own;
  {
    std::lock_guard<TApiLock> api(s.ApiLock);
    Sweep(s.ReportRequests);
    TSourceEntry* entry = s.Find(multiID);
    if (entry == nullptr) {
      text = SourceNotFoundText(multiID);
      return mrSourceNotFound;
    }
    if (!QueueRequest(s.ReportRequests, *entry, multiID, kLineTexts)) return mrOk;
    own = CollectOwnRequests(s.ReportRequests);
  }
  RunOwnRequests(s, own, kLineTexts, RunReportRequest);

  TMultiResultCode result = mrOk;
  {
    std::lock_guard<TApiLock> api(s.ApiLock);
    if (const auto item = TakeAnswer(s.ReportRequests, multiID)) {
      try {
        result = TavroResultToMultiCode(item->Result);
        // The request is taken: nothing reads its line again.
        text = std::move(item->Line);
        deviceMs = item->DeviceMs;
        arrivalUtcMs = item->ArrivalUtcMs;
      } catch (const std::exception& e) {
        LogException(s.Find(multiID)->Source->LogId(), kLineTexts.HandBackFailed, e);
        throw;
      }
    }
  }
  if (CutToBuffer(text) && result == mrOk) result = mrBufferTooSmall;
  return result;
}

void Multi_GetReportStruct(TTavro_ReportStruct& report, int32_t multiID) {
  TGatheraState& s = State();
  report.Clear();
  TSourceEntry* entry = s.Find(multiID);
  if (entry == nullptr) {
    report.SetError(Tavro_Err_SourceNotFound, SourceNotFoundText(multiID));
    return;
  }
  TOwnRequests<TGetReportItemStruct> own;
  {
    std::lock_guard<TApiLock> api(s.ApiLock);
    if (!QueueRequest(s.ReportStructRequests, *entry, multiID, kStructTexts)) return;
    own = CollectOwnRequests(s.ReportStructRequests);
  }
  RunOwnRequests(s, own, kStructTexts, RunReportStructRequest);

  std::lock_guard<TApiLock> api(s.ApiLock);
  if (const auto item = TakeAnswer(s.ReportStructRequests, multiID)) {
    try {
      report = item->Report;
    } catch (const std::exception& e) {
      LogException(entry->Source->LogId(), kStructTexts.HandBackFailed, e);
      throw;
    }
  }
}

// ---------------------------------------------------------------------------
// Commands and tools data

TMultiResultCode Multi_SendCommand(int32_t multiID, std::string& buffer) {
  const size_t len = buffer.size();
  if (len == 0 || len >= 128) {
    buffer = fmt::format("Invalid command length = {}, valid: 1..127", len);
    return mrIgnored;
  }
  std::string cmd = buffer;
  bool found = false;
  const TMultiResultCode result = WithSource(multiID, mrSourceNotFound, [&](TSourceItem& source) {
    found = true;
    return TavroResultToMultiCode(source.SendCommand(cmd));
  });
  if (!found) cmd = SourceNotFoundText(multiID);
  if (result != mrOk) {
    buffer = std::move(cmd);
    CutToBuffer(buffer);
  }
  return result;
}

TMultiResultCode Multi_GetToolsData(int32_t multiID, std::string& data) {
  data.clear();
  TMultiResultCode result = WithSource(multiID, mrSourceNotFound, [&data](TSourceItem& source) {
    return TavroResultToMultiCode(source.GetToolsData(data));
  });
  if (result == mrSourceNotFound) data = SourceNotFoundText(multiID);
  if (CutToBuffer(data) && result == mrOk) result = mrBufferTooSmall;
  return result;
}

int32_t Multi_ReadToolsData(int32_t multiID, uint8_t maxLen, std::string& data) {
  data.clear();
  bool found = false;
  const int32_t result = WithSource(multiID, -int32_t{mrSourceNotFound}, [&](TSourceItem& source) {
    found = true;
    const Tavro_Result code = source.ReadToolsData(maxLen, data);
    return code == Tavro_No_Err ? static_cast<int32_t>(data.size()) : -int32_t{TavroResultToMultiCode(code)};
  });
  if (!found) data = SourceNotFoundText(multiID);
  return result;
}

}  // namespace zrv
