// Helpers of the instrument-session tests: a counter store that keeps only
// what the session asks of it, a source API whose answers the test scripts,
// a recording multi-sampler link, and an instrument session on top of them
// whose messages and notices are recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/App_DataManagement.h"
#include "data/MultiSamplerLink.h"
#include "data/Tavro_CounterStore.h"
#include "foundation/Clock.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/Tavro_Sessions.h"
#include "source/Gathera.h"
#include "source/SourceDeviceRegistry.h"

namespace zrv::testing {

// Things that happened, in order, across the session, its store and its API.
struct TEventLog {
  // Guards Events, since sessions may log from several threads at once.
  std::mutex Lock;
  std::vector<std::string> Events;
  void Add(const std::string& e) {
    std::lock_guard lock(Lock);
    Events.push_back(e);
  }
  // Hands over the events and empties the list under one lock, so an event from another thread
  // lands either in this result or in the next, never in neither. Tests also call it just to drop
  // what earlier steps logged.
  std::vector<std::string> Take() {
    std::lock_guard lock(Lock);
    return std::exchange(Events, {});
  }
};

// Stands in for both the data manager and the counter store of a session. It keeps nominal
// frequencies, decay and scale factors in memory and logs the calls whose order or arguments tests
// look at.
class FakeCounterStore : public TDataManagement, public ITavro_CounterStore {
 public:
  FakeCounterStore(int32_t logId, int32_t index, std::shared_ptr<TEventLog> log)
      : TDataManagement(logId, index, false, "TFakeCounterStore"), log_(std::move(log)) {
    // Scale factors start at 1.0, while nominal frequencies start at 0.0, which here means not
    // set.
    factors_.fill(1.0);
    log_->Add("CreateDatamanager");
  }

  double GetNom_Frequ(int32_t channel) override { return InRange(channel) ? nom_[Slot(channel)] : 0.0; }
  // Ignores a channel outside 1..24 and a value of 0.0, so an entered frequency cannot be cleared
  // this way. An accepted value is also marked as user input.
  void SetNom_Frequ(int32_t channel, double value) override {
    if (!InRange(channel) || value == 0.0) return;
    nom_[Slot(channel)] = value;
    user_[Slot(channel)] = true;
  }
  // Returns the frequency only if it was entered through SetNom_Frequ. After SetMeasuredNominal(3,
  // 1e7) on a new store, GetNom_Frequ(3) gives 1e7 but this gives 0.0.
  double GetUserNom_Frequ(int32_t channel) override {
    return InRange(channel) && user_[Slot(channel)] ? nom_[Slot(channel)] : 0.0;
  }
  int32_t GetAllanDecay() override { return decay_; }
  void SetAllanDecay(int32_t decay) override {
    decay_ = decay;
    log_->Add("SetAllanDecay " + std::to_string(decay));
  }
  TChannelValues GetAllanScaleFactors() override { return factors_; }
  void SetAllanScaleFactors(const TChannelValues& factors) override { factors_ = factors; }
  // Only logged, not kept: the session itself has to know whether its server runs.
  void SetLocalServerRunning(bool running) override {
    log_->Add(std::string("StoreLocalServer ") + BoolToStr(running));
  }
  // Depth changes before it is logged here and in EndUpdate, so a nested pair reads StoreBegin 1,
  // StoreBegin 2, StoreEnd 1, StoreEnd 0. A balanced sequence ends with 0.
  void BeginUpdate() override {
    ++Depth;
    log_->Add("StoreBegin " + std::to_string(Depth));
  }
  void EndUpdate() override {
    --Depth;
    log_->Add("StoreEnd " + std::to_string(Depth));
  }

  void SetDeviceTime(const std::string& text, double) override {
    log_->Add("StoreDeviceTime '" + text + "'");
  }
  // Accepts every report. The id is logged as four hex digits and the time in decimal, so an id of
  // 0x1A with time 5 gives "Extract 001A ms=5".
  bool ExtractReport(const TTavro_ReportStruct& report) override {
    log_->Add("Extract " + Hex4(report.GetReportId()) + " ms=" + std::to_string(report.GetMs()));
    return true;
  }

  // Sets a frequency as if the device had reported it (not user input).
  void SetMeasuredNominal(int32_t channel, double value) { nom_[Slot(channel)] = value; }

  int Depth = 0;

 private:
  // The mask keeps the low 16 bits, so a negative id cannot grow beyond four digits: -1 prints as
  // FFFF. Four digits and the terminator fit the 8 bytes.
  static std::string Hex4(int32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
  }
  static bool InRange(int32_t channel) { return channel >= 1 && channel <= 24; }
  // Channels count from 1, array slots from 0. Check InRange first: channel 0 would turn into a
  // huge unsigned index.
  static std::size_t Slot(int32_t channel) { return static_cast<std::size_t>(channel - 1); }

  std::shared_ptr<TEventLog> log_;
  TChannelValues nom_{};
  // Marks the channels whose frequency came from SetNom_Frequ, separately from the value, because
  // nom_ also takes measured ones.
  std::array<bool, 24> user_{};
  int32_t decay_ = 0;
  TChannelValues factors_{};
};

// Routines a test scripts; every other routine goes to the real source API.
class ScriptedSourceApi : public TTavro_SourceApi {
 public:
  explicit ScriptedSourceApi(std::shared_ptr<TEventLog> log) : log_(std::move(log)) {}

  // A fixed handle that differs from the session indexes used in the tests, so mixing up the two
  // shows.
  int32_t Multi_CreateSource() override {
    log_->Add("CreateSource");
    return 41;
  }
  int32_t Multi_GetFirmwareVersion(int32_t) override { return FirmwareVersion.load(); }
  // The buffer works both ways: it brings the open string in and carries the error text out. It is
  // therefore logged first, and on success it stays as it was.
  TMultiResultCode Multi_OpenConnection(int32_t, std::string& buffer, bool) override {
    log_->Add("Open " + buffer);
    if (OpenResult != mrOk) buffer = OpenError;
    return OpenResult;
  }
  void Multi_CloseConnection(int32_t) override {
    // Logged before the throw, so that a failed close still counts as an attempt.
    log_->Add("Close");
    if (CloseThrows) throw std::runtime_error("port vanished");
  }
  // Checks in a fixed order: log, throw, then result. With SendThrows set, SendResult and
  // SendError have no effect.
  TMultiResultCode Multi_SendCommand(int32_t, std::string& buffer) override {
    log_->Add("Send " + buffer);
    if (SendThrows) throw std::logic_error("queue broken");
    if (SendResult != mrOk) buffer = SendError;
    return SendResult;
  }
  // The scripted records one after the other, then None.
  void Multi_GetReportStruct(TTavro_ReportStruct& report, int32_t) override {
    // One lock covers the empty check, the copy and the removal, so two readers cannot receive the
    // same record.
    std::lock_guard lock(reportsLock_);
    if (Reports.empty()) {
      report.Clear();
      return;
    }
    // Copied before pop_front, which destroys the element that front() refers to.
    report = Reports.front();
    Reports.pop_front();
  }
  TMultiResultCode Multi_DebugFlags(int32_t, bool report, bool lowLevel) override {
    log_->Add(std::string("DebugFlags ") + BoolToStr(report) + " " + BoolToStr(lowLevel));
    return FlagsResult;
  }
  TMultiResultCode Multi_SetDllLogLimit(int32_t, uint8_t kind, int32_t size) override {
    // to_string promotes the uint8_t to int, so kind 2 is logged as the digit 2 and not as a
    // control character.
    log_->Add("DllLogLimit " + std::to_string(kind) + " " + std::to_string(size));
    return mrOk;
  }
  std::string Multi_SetDllLog(int32_t, bool enable, const std::string& name) override {
    log_->Add(std::string("DllLog ") + BoolToStr(enable) + " " + name);
    // An empty text means success. The full log, the error log and the stream log all answer with
    // this one field, so a test has to clear it before it expects another log switch to work.
    return LogError;
  }
  std::string Multi_SetDllErrorLog(int32_t, bool enable, const std::string& name) override {
    log_->Add(std::string("DllErrorLog ") + BoolToStr(enable) + " " + name);
    return LogError;
  }
  std::string Multi_GetDllLogFileName(int32_t) override { return "Tavro_DLL_LOG_B.txt"; }
  std::string Multi_SetStreamLog(int32_t, bool enable, const std::string& name, bool errorLog) override {
    log_->Add(std::string("StreamLog ") + BoolToStr(enable) + " " + name + " " + BoolToStr(errorLog));
    return LogError;
  }
  std::string Multi_SetOutputPath(int32_t, const std::string& path) override {
    log_->Add("OutputPath " + path);
    return PathError;
  }
  TMultiResultCode Multi_SaveBinaryData(int32_t, const std::string& name) override {
    log_->Add("SaveBinary " + name);
    // Shared with Multi_SaveReportData, so a test refuses or allows both recordings together; the
    // stop calls succeed regardless.
    return SaveResult;
  }
  TMultiResultCode Multi_StopSaveBinaryData(int32_t) override {
    log_->Add("StopBinary");
    return mrOk;
  }
  TMultiResultCode Multi_SaveReportData(int32_t, const std::string& name) override {
    log_->Add("SaveReport " + name);
    return SaveResult;
  }
  TMultiResultCode Multi_StopSaveReportData(int32_t) override {
    log_->Add("StopReport");
    return mrOk;
  }
  TMultiResultCode Multi_StartTcpServer(int32_t, uint16_t& port) override {
    log_->Add("StartServer " + std::to_string(port));
    // Only a successful start with port 0 gets ChosenPort. A given port stays unchanged, and so
    // does the 0 of a failed start. The log line above shows the port as requested.
    if (StartResult == mrOk && port == 0) port = ChosenPort;
    return StartResult;
  }
  TMultiResultCode Multi_StopTcpServer(int32_t) override {
    log_->Add("StopServer");
    return StopResult;
  }
  std::string Multi_GetTcpServerError(int32_t) override { return ServerError; }

  // Taken from the front, one record per call; once it is empty, each call returns a cleared
  // record.
  std::deque<TTavro_ReportStruct> Reports;
  TMultiResultCode OpenResult = mrOk;
  std::string OpenError;
  bool CloseThrows = false;
  TMultiResultCode SendResult = mrOk;
  std::string SendError;
  bool SendThrows = false;
  TMultiResultCode FlagsResult = mrOk;
  std::string LogError;
  std::string PathError;
  TMultiResultCode SaveResult = mrOk;
  TMultiResultCode StartResult = mrOk;
  TMultiResultCode StopResult = mrOk;
  uint16_t ChosenPort = 50123;
  // Atomic, so a test can change the version while another thread asks for it.
  std::atomic<int32_t> FirmwareVersion{-1};  // as the source answers it
  std::string ServerError;

 private:
  std::shared_ptr<TEventLog> log_;
  std::mutex reportsLock_;
};

// Logs just the two calls below; the rest keeps the behaviour of the null link it derives from.
class RecordingSamplerLink : public TNullMultiSamplerLink {
 public:
  explicit RecordingSamplerLink(std::shared_ptr<TEventLog> log) : log_(std::move(log)) {}
  void UpdateSession(int32_t index, bool stringClass, int32_t event, const std::string& text) override {
    // The quotes keep an empty text visible, as in "UpdateSession 1 False 12 ''".
    log_->Add("UpdateSession " + std::to_string(index) + " " + BoolToStr(stringClass) + " " +
              std::to_string(event) + " '" + text + "'");
  }
  void SetSessionStartUTC(int32_t index, bool isCopy, int64_t deviceMs, double) override {
    log_->Add("StartUTC " + std::to_string(index) + " " + BoolToStr(isCopy) + " " + std::to_string(deviceMs));
  }

 private:
  std::shared_ptr<TEventLog> log_;
};

// One message of OnMessage, as "I71:Connected to: x" (E, W, I by kind), with
// "!" appended when FromThread was false.
inline std::string MessageText(int32_t code, const std::string& text, int32_t kind, bool fromThread) {
  const char* kinds = "EWI";
  // The range check comes before the lookup, so an unknown kind gives "?" and does not read
  // outside the letters. For example, kind 2 with code 71 and text "Disconnect" gives
  // "I71:Disconnect".
  return std::string(1, kind >= 0 && kind <= 2 ? kinds[kind] : '?') + std::to_string(code) + ":" + text +
         (fromThread ? "" : "!");
}

class TTestTavroSession : public TTavro_SessionItem {
 public:
  TTestTavroSession(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                    std::shared_ptr<TTavro_SourceApi> api, std::shared_ptr<TEventLog> log,
                    const std::string& channelPrefix = "")
      : log_(std::move(log)) {
    // Must come before TavroCreate, so that the prefix is in place while the session sets itself
    // up. An empty one is skipped to keep the default.
    if (!channelPrefix.empty()) SetChannelPrefix(channelPrefix);
    // The callbacks capture this copy of the shared pointer instead of the object, so the log
    // stays valid for as long as either callback exists.
    auto events = log_;
    // Runs in the body of this constructor, when log_ is set and virtual calls already reach this
    // class. During construction of the base, CreateDatamanager would not yet resolve to the
    // override below.
    TavroCreate(
        logId, index, std::move(settings),
        [events](TSessionItem* sender) { events->Add(sender ? "Notify self" : "Notify nil"); },
        [events](int32_t, int32_t code, int32_t, const std::string& text, int32_t kind, bool fromThread) {
          events->Add(MessageText(code, text, kind, fromThread));
        },
        std::move(api));
  }
  // Cleans up while the object is still of this type: the overrides still apply and log_ still
  // exists, which would no longer hold in the destructor of the base.
  ~TTestTavroSession() override { BaseDestroy(); }

  std::shared_ptr<TDataManagement> CreateDatamanager() override {
    return std::make_shared<FakeCounterStore>(GetLogId(), static_cast<int32_t>(GetIndex()), log_);
  }
  uint32_t GetSerialNumber() override { return Serial; }

  // A cast to a reference: if the data manager were of another type, this throws std::bad_cast
  // instead of returning null.
  FakeCounterStore& Store() { return dynamic_cast<FakeCounterStore&>(*GetDataManagement()); }
  void SetHeaderWord(uint16_t word) {
    // The header is replaced under the state lock of the session, since emplace is not atomic for
    // a thread reading it at the same time.
    std::lock_guard lock(FStateLock);
    FHeader.emplace(word);
  }
  void SetQMJDateTimeStartValue(double value) { FQMJDateTimeStart.store(value); }
  void SetFirmware(int32_t version) { FFirmwareVersion.store(version); }
  void SetDeviceMsValue(int64_t ms) { FDeviceMs.store(ms); }
  void SetReferenceClock(bool error) { FReferenceClockError.store(error); }

  uint32_t Serial = 0xFFFFFFFFu;

 private:
  std::shared_ptr<TEventLog> log_;
};

// Settings on a temporary file, an event log, a scripted API and the
// recording multi-sampler link (removed again at the end).
class TavroSessionTest : public SessionSettingsTest {
 protected:
  void SetUp() override {
    SessionSettingsTest::SetUp();
    // Comes after the base setup and before a test body makes its first session, so every session
    // event for the link reaches the log.
    SetMultiSamplerLink(std::make_shared<RecordingSamplerLink>(events));
  }
  void TearDown() override {
    // Takes the link out of its global place first, so that a later test does not write into the
    // log of this one.
    SetMultiSamplerLink(nullptr);
    SessionSettingsTest::TearDown();
  }

  // Sessions made here share one API and one log, so a test that makes several must take the
  // events of each before the next.
  std::unique_ptr<TTestTavroSession> MakeSession(std::shared_ptr<TZRVSettings> settings, uint32_t index = 1,
                                                 const std::string& prefix = "") {
    return std::make_unique<TTestTavroSession>(logId, index, std::move(settings), api, events, prefix);
  }

  // Must stay declared before api: members are initialised in order of declaration, and api is
  // built from this pointer.
  std::shared_ptr<TEventLog> events = std::make_shared<TEventLog>();
  std::shared_ptr<ScriptedSourceApi> api = std::make_shared<ScriptedSourceApi>(events);
};

// A session (held by a SessionPtr) on a fresh source API of the program with
// its transport devices; the session goes before the API closes.
template <class SessionPtr>
class RealSourceApiTest : public TavroSessionTest {
 protected:
  void SetUp() override {
    // Loggers write a last line through the clock at process end.
    (void)GetClock();
    TavroSessionTest::SetUp();
    // Closes whatever an earlier test left in the real API, so that each test starts without old
    // sources; the devices are then registered anew.
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
  }
  void TearDown() override {
    // The destructor of the session still stops its server and closes its device through the API.
    // Left to the fixture's own destruction, it would run after Gathera_Finalize.
    session.reset();
    Gathera_Finalize();
    TavroSessionTest::TearDown();
  }

  SessionPtr session;
};

}  // namespace zrv::testing
