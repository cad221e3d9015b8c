// Helpers of the counter-session tests: a source API that records every call
// the counter session makes (commands as hexadecimal bytes) and scripts the
// answers of opens and queries, and a counter session whose protected state
// a test can set.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Tavro_Convert.h"
#include "sessions/TavroSessionTestSupport.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"

namespace zrv::testing {

// A counter session is run here against a scripted source API, with what it calls and tells
// collected as text in one shared event log. The API logs a call before it answers, so refused and
// throwing calls are seen as well, and the session's message and notify callbacks add to the same
// log, which keeps the order across both. A test scripts the public answer fields, makes a session
// with MakeCounter, acts, and takes the events. Sync items are kept apart, in a list of their own
// that is installed for the lifetime of its recorder.
class RecordingCounterApi : public ScriptedSourceApi {
 public:
  struct OpenAnswer {
    TMultiResultCode result;
    std::string error;
  };

  // The base is built before log_, so it gets a copy of the pointer and the member may then take
  // the original by move.
  explicit RecordingCounterApi(std::shared_ptr<TEventLog> log)
      : ScriptedSourceApi(log), log_(std::move(log)) {}

  // Answers in order; mrOk once they are used up.
  TMultiResultCode Multi_OpenConnection(int32_t, std::string& buffer, bool) override {
    log_->Add("Open " + buffer);
    if (OpenAnswers.empty()) return mrOk;
    // Copied, because pop_front destroys the element that front() refers to.
    const OpenAnswer answer = OpenAnswers.front();
    OpenAnswers.pop_front();
    // The buffer carries the open string in and the error text out, so it is overwritten only on
    // failure and after it has been logged.
    if (answer.result != mrOk) buffer = answer.error;
    return answer.result;
  }
  TMultiResultCode Multi_SendCommand(int32_t, std::string& buffer) override {
    log_->Add("Send " + StrToHex(buffer));
    // Thrown after the entry is made, so a test can still see which command was under way.
    if (SendThrows) throw std::logic_error("queue broken");
    if (SendResult != mrOk) buffer = SendError;
    return SendResult;
  }
  void Multi_SetSimulatorOptions(bool lrt, bool vkp) override {
    log_->Add(std::string("SimulatorOptions ") + BoolToStr(lrt) + " " + BoolToStr(vkp));
  }
  TMultiResultCode Multi_SetServerIPforPeer(int32_t, std::string& buffer) override {
    log_->Add("ServerIPforPeer '" + buffer + "'");
    if (PeerResult != mrOk) buffer = PeerError;
    return PeerResult;
  }
  TMultiResultCode Multi_SetKeep7016Timestamps(int32_t, bool keep) override {
    log_->Add(std::string("Keep7016 ") + BoolToStr(keep));
    return mrOk;
  }
  TMultiResultCode Multi_SetDecimalSeparator(int32_t, char ch) override {
    log_->Add(std::string("DecimalSeparator ") + ch);
    return mrOk;
  }
  uint16_t Multi_GetServerPort(int32_t) override {
    log_->Add("GetServerPort");
    return ServerPort;
  }
  // Answered without a log entry, like the user ID and the hard feature, so these queries do not
  // show up in expected event lists.
  std::string Multi_GetActualDeviceIP(int32_t) override { return DeviceIP; }
  uint8_t Multi_GetUserID(int32_t) override { return UserID; }
  int32_t Multi_GetSerialNumber(int32_t) override {
    log_->Add("GetSerialNumber");
    return SerialNumber;
  }
  int32_t Multi_GetCalibFactor(int32_t) override {
    log_->Add("GetCalibFactor");
    return CalibFactor;
  }
  uint16_t Multi_GetHardFeature(int32_t) override { return HardFeature; }
  TMultiResultCode Multi_SetCalibrationDataString(int32_t, const std::string& text) override {
    log_->Add("Calibration " + text);
    if (CalibrationThrows) throw std::runtime_error("device gone");
    return CalibrationResult;
  }

  std::deque<OpenAnswer> OpenAnswers;
  uint16_t ServerPort = 0;
  std::string DeviceIP;
  uint8_t UserID = 255;
  int32_t SerialNumber = -1;
  int32_t CalibFactor = 0;
  uint16_t HardFeature = 0;
  TMultiResultCode PeerResult = mrOk;
  std::string PeerError;
  TMultiResultCode CalibrationResult = mrOk;
  bool CalibrationThrows = false;

 private:
  std::shared_ptr<TEventLog> log_;
};

inline TSessionMessageEvent RecordMessages(std::shared_ptr<TEventLog> events) {
  // The lambda holds its own share of the log, so the log lives as long as the callback. The two
  // unnamed numbers are dropped and do not appear in the recorded text.
  return [events](int32_t, int32_t code, int32_t, const std::string& text, int32_t kind, bool fromThread) {
    events->Add(MessageText(code, text, kind, fromThread));
  };
}

inline TSessionNotifyEvent RecordNotify(std::shared_ptr<TEventLog> events) {
  return [events](TSessionItem* sender) { events->Add(sender ? "Notify self" : "Notify nil"); };
}

class TTestCounterSession : public TTavroSessionItem {
 public:
  TTestCounterSession(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                      std::shared_ptr<TTavro_SourceApi> api, std::shared_ptr<TEventLog> events)
      : TTavroSessionItem(logId, index, std::move(settings), RecordNotify(events), RecordMessages(events),
                          std::move(api)) {}
  // Called here, while the object is still a TTestCounterSession; once this body ends, virtual
  // calls would reach only the base class.
  ~TTestCounterSession() override { BaseDestroy(); }

  void SetUserIDValue(uint8_t id) { FUserID.store(id); }
  void SetTCPDataPortValue(uint16_t port) { FTCPDataPort.store(port); }
  void SetHeaderWord(uint16_t word) {
    // The header is replaced as a whole under the state lock, whereas the other values set here
    // directly are single stores.
    std::lock_guard lock(FStateLock);
    FHeader.emplace(word);
  }
  void SetRateIndexValue(int32_t index) { FRateIndex.store(index); }
  void SetQMJ2Value(bool on) { FQMJ2.store(on); }
  void SetQMJDateTimeValue(double value) { FQMJDateTime.store(value); }
  void SetDemoChannelsValue(int32_t n) { FDemoChannels.store(n); }
  void SetKeyPrefixValue(const std::string& prefix) { SetKeyPrefix(prefix); }
  // As a version report leaves it: the session's own value and the source's.
  void SetFirmwareValue(int32_t version) {
    FFirmwareVersion.store(version);
    // The cast gives null for an API that is not scripted, such as the real one; then just the
    // session's own value is set.
    if (auto* scripted = dynamic_cast<ScriptedSourceApi*>(&Api())) scripted->FirmwareVersion.store(version);
  }
};

// A sync list installed for the test, with its items as text.
struct SyncRecorder {
  // The list member is declared last but is initialized before this body runs, so a valid list is
  // installed.
  SyncRecorder() { SetSyncList(list); }
  // Uninstalls the list, so that a later test does not add to the one of this recorder.
  ~SyncRecorder() { SetSyncList(nullptr); }
  std::vector<std::string> Take() {
    std::vector<std::string> items;
    // Removes the items while reading them, so a second call returns only what came since. An item
    // reads as its what, Code and aInt, separated by blanks.
    while (auto item = list->TakeFirst()) {
      items.push_back(std::to_string(item->what) + " " + std::to_string(item->Code) + " " +
                      std::to_string(item->aInt));
    }
    return items;
  }
  std::shared_ptr<TSyncList> list = std::make_shared<TSyncList>();
};

// Settings, events, the recording API and the recording multi-sampler link.
class CounterSessionTest : public TavroSessionTest {
 protected:
  // The index also forms the key prefix: index 1 reads and writes keys starting with "Session_1_".
  // An empty open string leaves the open parameters unset, for tests that never open. Events of
  // the set-up are dropped, so a test starts with an empty log.
  std::unique_ptr<TTestCounterSession> MakeCounter(const std::string& openString = "",
                                                   int32_t connectionType = ctUSB, uint32_t index = 1) {
    auto session = std::make_unique<TTestCounterSession>(logId, index, settings, counterApi, events);
    session->SetKeyPrefixValue("Session_" + std::to_string(index) + "_");
    if (!openString.empty()) session->SetOpenParams(openString, connectionType, 0xFFFF00, "");
    events->Take();
    return session;
  }

  std::shared_ptr<TZRVSettings> settings = LoadSettings("");
  std::shared_ptr<RecordingCounterApi> counterApi = std::make_shared<RecordingCounterApi>(events);
};

}  // namespace zrv::testing
