// Pieces of the tests of the counter store's extraction and chain: report
// records, a multi-sampler and a local server that write what they get into
// one journal, and the process-wide settings and source API a store uses.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/MultiSamplerLink.h"
#include "data/TavroStoreTestSupport.h"
#include "foundation/Tavro_ReportStruct.h"
#include "foundation/ZRV_Settings.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"
#include "source/Tavro_LocalServer.h"

namespace zrv::testing {

// Builds measurement reports and catches what a store sends out, so a test can compare the outputs
// as one ordered list of texts. The two report builders fill a record for ExtractReport. A
// ChainScope replaces the process-wide settings, multi-sampler link and server factory; the
// recording sampler and the server sinks it brings in share one Journal, which makes the order
// across both outputs visible. Since these pieces are global, only one scope may live at a time,
// and it has to exist before the store under test extracts a report.
inline TTavro_ReportStruct PhaseReport(uint16_t header, int64_t ms, const std::vector<TTavro_Phase>& phases,
                                       const std::vector<uint8_t>& decimals = {}) {
  TReportPhases values{};
  TReportDecimals places{};
  for (std::size_t i = 0; i < phases.size(); ++i) {
    values[i] = phases[i];
    // Channels without an entry in decimals get 11 places: two phases with {8} are reported with 8
    // and 11.
    places[i] = i < decimals.size() ? decimals[i] : 11;
  }
  TTavro_ReportStruct r;
  r.SetPhases(header, static_cast<int>(phases.size()), values);
  r.SetDecimals(places);
  r.SetMs(ms);
  return r;
}

// Any number of doubles (up to 62), also more than 24.
inline TTavro_ReportStruct DoubleReport(uint16_t header, int64_t ms, const std::vector<double>& values) {
  std::string bytes(values.size() * sizeof(double), '\0');
  for (std::size_t i = 0; i < values.size(); ++i)
    std::memcpy(bytes.data() + i * sizeof(double), &values[i], 8);
  TTavro_ReportStruct r;
  r.SetDoubleBytes(header, static_cast<int32_t>(bytes.size()), bytes);
  r.SetMs(ms);
  return r;
}

// One journal for everything the chain hands out, in the order it does.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(FLock);
    FEntries.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(FLock);
    return FEntries;
  }
  void Clear() {
    std::lock_guard lock(FLock);
    FEntries.clear();
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FEntries;
};

// The multi-sampler as the stores see it, recording every call. OnCall runs
// inside every call (before it is recorded); Throw makes every call raise.
class RecordingSampler : public IMultiSamplerLink {
 public:
  explicit RecordingSampler(std::shared_ptr<Journal> journal) : FJournal(std::move(journal)) {}

  void BaseAddStrings(int32_t session, bool cls, const TMultiSamplerStrings& strings, int64_t ms) override {
    Enter("BaseAddStrings");
    std::lock_guard lock(FLock);
    // Strings and DeviceMs grow together under FLock, so the same index in both belongs to the
    // same sample. The journal gets only the session and the time, for example "BaseAddStrings
    // 0/main ms=2000"; the texts have to be read from Strings.
    Strings.push_back(strings);
    DeviceMs.push_back(ms);
    Record("BaseAddStrings " + Id(session, cls) + " ms=" + std::to_string(ms));
  }
  void BaseAddStringsVirtual(int32_t session, bool cls, const TMultiSamplerStrings& strings) override {
    Enter("BaseAddStringsVirtual");
    std::lock_guard lock(FLock);
    VirtualStrings.push_back(strings);
    Record("BaseAddStringsVirtual " + Id(session, cls));
  }
  void BaseAddStringsSpecial(int32_t session, bool cls, const TMultiSamplerStrings&) override {
    Enter("BaseAddStringsSpecial");
    std::lock_guard lock(FLock);
    Record("BaseAddStringsSpecial " + Id(session, cls));
  }
  void AddString(int32_t session, bool cls, const std::string& text, int64_t) override {
    Enter("AddString");
    std::lock_guard lock(FLock);
    Record("AddString " + Id(session, cls) + " " + text);
  }
  void BaseAddWarning(int32_t session, bool cls, const std::string& text) override {
    Enter("BaseAddWarning");
    std::lock_guard lock(FLock);
    Record("BaseAddWarning " + Id(session, cls) + " " + text);
  }
  void BaseAddComment(int32_t session, bool cls, const std::string& text) override {
    Enter("BaseAddComment");
    std::lock_guard lock(FLock);
    Record("BaseAddComment " + Id(session, cls) + " " + text);
  }
  void UpdateSession(int32_t session, bool cls, int32_t event, const std::string& text) override {
    Enter("UpdateSession");
    std::lock_guard lock(FLock);
    Record("UpdateSession " + Id(session, cls) + " " + std::to_string(event) + " " + text);
  }
  void SetSessionSyncTime(int32_t session, bool cls, const std::string& syncTime) override {
    Enter("SetSessionSyncTime");
    std::lock_guard lock(FLock);
    SyncTimes.push_back(syncTime);
    Record("SetSessionSyncTime " + Id(session, cls) + " " + syncTime);
  }
  void SetSessionArrival(int32_t session, bool cls, double arrivalUtcMs) override {
    Enter("SetSessionArrival");
    std::lock_guard lock(FLock);
    // Written without decimals, so 3974400002250.0 is journaled as 3974400002250; a NaN gets one
    // fixed spelling to compare with.
    Record("SetSessionArrival " + Id(session, cls) + " " +
           (std::isnan(arrivalUtcMs) ? std::string("NaN") : fmt::format("{:.0f}", arrivalUtcMs)));
  }
  void SetSessionStartUTC(int32_t session, bool cls, int64_t, double) override {
    Enter("SetSessionStartUTC");
    std::lock_guard lock(FLock);
    Record("SetSessionStartUTC " + Id(session, cls));
  }

  std::function<void(const std::string& call)> OnCall;
  bool Throw = false;
  // Read after the calls (single thread) or under Lock().
  std::vector<TMultiSamplerStrings> Strings;
  std::vector<TMultiSamplerStrings> VirtualStrings;
  std::vector<int64_t> DeviceMs;
  std::vector<std::string> SyncTimes;
  // The caller keeps FLock as long as the returned object lives. FLock is not recursive, so the
  // holding thread must not call a recording method meanwhile.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(FLock); }

 private:
  static std::string Id(int32_t session, bool cls) {
    return std::to_string(session) + "/" + (cls ? "copy" : "main");
  }
  // Runs before the recording method takes FLock, so OnCall may block or take other locks without
  // holding up the recorder. When Throw is set, the exception leaves before anything is stored:
  // neither the vectors nor the journal get an entry for that call.
  void Enter(const std::string& call) {
    if (OnCall) OnCall(call);
    if (Throw) throw std::runtime_error("sampler broke in " + call);
  }
  void Record(std::string entry) { FJournal->Add(std::move(entry)); }

  std::shared_ptr<Journal> FJournal;
  std::mutex FLock;
};

// The source's local server: records the log lines into the journal.
class ServerSink : public ITavro_LocalServer {
 public:
  explicit ServerSink(std::shared_ptr<Journal> journal, std::function<void()> onLine = {})
      : FJournal(std::move(journal)), FOnLine(std::move(onLine)) {}
  void SetStorageEnabled(bool) override {}
  bool StartServer(uint16_t port) override {
    FPort = port == 0 ? 40000 : port;
    return true;
  }
  bool StopServer() override { return true; }
  std::string ErrorText() const override { return {}; }
  uint16_t Port() const override { return FPort; }
  void SetLowLevelLog(bool) override {}
  void TakeLogData(const std::string& text, int32_t logType, double time) override {
    // The hook runs outside FLock, on the thread that delivers the line. std::to_string prints the
    // time with six decimals, so a line starts like "server 1 t=46000.500000".
    if (FOnLine) FOnLine();
    std::lock_guard lock(FLock);
    FJournal->Add("server " + std::to_string(logType) + " t=" + std::to_string(time) + " " + text);
  }
  void TakeDllData(const std::string&) override {}
  void SetOnAppData(TTavro_AppDataHandler, void*) override {}
  std::string GetAppData() override { return {}; }

 private:
  std::shared_ptr<Journal> FJournal;
  std::function<void()> FOnLine;
  std::mutex FLock;
  uint16_t FPort = 0;
};

// The process-wide pieces a store uses, installed for one test: number
// formats (log and display separators), the multi-sampler and source 0 of
// the source API with a running local server.
class ChainScope {
 public:
  ChainScope(char logSep = '.', char winSep = '.', std::function<void()> onServerLine = {})
      : journal(std::make_shared<Journal>()), sampler(std::make_shared<RecordingSampler>(journal)) {
    auto settings = std::make_shared<TZRVSettings>("");
    settings->SetDecSepLog(logSep);
    settings->SetDecSepWin(winSep);
    SetZRVSettings(settings);
    SetMultiSamplerLink(sampler);
    Gathera_Finalize();
    // The factory and the sinks it makes hold their own references to the journal, which therefore
    // stays alive as long as a server does. What onServerLine captures by reference must outlive
    // the server too.
    SourceDeviceRegistry().SetLocalServerFactory(
        [j = journal, onServerLine](int32_t) { return std::make_unique<ServerSink>(j, onServerLine); });
    uint16_t port = 0;
    // EXPECT and not ASSERT: a fatal assertion returns from the function in a way a constructor
    // does not allow.
    EXPECT_EQ(Multi_StartTcpServer(0, port), mrOk);
  }
  // The source API is finalized while the factory is still in place; then the factory, link and
  // settings are emptied, so the next test does not start with this one's objects.
  ~ChainScope() {
    Gathera_Finalize();
    SourceDeviceRegistry().SetLocalServerFactory({});
    SetMultiSamplerLink(nullptr);
    SetZRVSettings(nullptr);
  }
  // A copy would clear the global pieces in its destructor while the first scope still relies on
  // them.
  ChainScope(const ChainScope&) = delete;
  ChainScope& operator=(const ChainScope&) = delete;

  // Journal entries that begin with prefix.
  std::vector<std::string> Entries(const std::string& prefix = "") const {
    std::vector<std::string> out;
    for (const std::string& e : journal->Entries()) {
      // Compares at position 0 only; an empty prefix matches every entry. The match is by text,
      // not by word: "BaseAddStrings" also finds "BaseAddStringsVirtual", and "server 1" would
      // also find a line of type 10.
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
  }

  // Must be declared before sampler: members are built in this order, and the sampler's
  // initializer reads journal.
  std::shared_ptr<Journal> journal;
  std::shared_ptr<RecordingSampler> sampler;
};

}  // namespace zrv::testing
