// Helpers of the tests of the counter session's device events and data
// header: a recording source API that also scripts the firmware version, the
// FHR read, the tool context and one device-information entry, and a
// counter session whose waits and raw settings a test can set.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "sessions/CounterSessionTestSupport.h"

namespace zrv::testing {

class EventCounterApi : public RecordingCounterApi {
 public:
  explicit EventCounterApi(std::shared_ptr<TEventLog> log) : RecordingCounterApi(log), log_(std::move(log)) {}

  TMultiResultCode Multi_ReadFHRData(int32_t) override {
    log_->Add("ReadFHRData");
    return FHRResult;
  }
  bool GetDeviceContextTool(int32_t) override { return ContextTool; }
  TTavro_PeerType Multi_GetPeerType(int32_t) override { return PeerType; }
  // Only the entry of KnownSerial exists.
  bool UpdateDeviceInfo(int32_t serialNumber,
                        const std::function<void(TTavro_DeviceInfo&)>& change) override {
    if (serialNumber != KnownSerial) return false;
    change(Info);
    return true;
  }

  TMultiResultCode FHRResult = mrOk;
  bool ContextTool = false;
  TTavro_PeerType PeerType = TTavro_PeerType::Unknown;
  int32_t KnownSerial = 0x1234;
  TTavro_DeviceInfo Info;

 private:
  std::shared_ptr<TEventLog> log_;
};

class TEventCounterSession : public TTestCounterSession {
 public:
  TEventCounterSession(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                       std::shared_ptr<TTavro_SourceApi> api, std::shared_ptr<TEventLog> events)
      : TTestCounterSession(logId, index, std::move(settings), std::move(api), events), events_(events) {}
  ~TEventCounterSession() override { BaseDestroy(); }

  void SetFirmwareVersionValue(int32_t version) { FFirmwareVersion.store(version); }
  void SetWaitFHRDataValue(bool on) { FWaitFHRData.store(on); }
  void SetWaitBufferClearedValue(bool on) { FWaitBufferCleared.store(on); }
  void SetHardFeatureValue(uint16_t word) { FHardFeature.store(word); }
  void SetRawAvgValue(bool on) { FRawAvg.store(on); }
  void SetRawIntervalIndexValue(int32_t index) { FRawIntervalIndex.store(index); }
  uint32_t GetWaitFHRStart() const { return FWaitFHRStart.load(); }

 protected:
  void PhaseDiffResetDone() override { events_->Add("PhaseDiffResetDone"); }

 private:
  std::shared_ptr<TEventLog> events_;
};

// A message as the recording handler writes it, with the code in decimal.
inline std::string Info(int32_t code, const std::string& text) {
  return MessageText(code, text, 2, true);
}
inline std::string Error(int32_t code, const std::string& text) {
  return MessageText(code, text, 0, true);
}

class CounterEventsTest : public CounterSessionTest {
 protected:
  std::unique_ptr<TEventCounterSession> MakeEventCounter(const std::string& openString = "USB1",
                                                         int32_t connectionType = ctUSB) {
    return MakeCounterOn<TEventCounterSession>(eventApi, openString, connectionType);
  }
  // A session of type Session on api with the usual key prefix and open
  // parameters; the events of its creation dropped.
  template <class Session>
  std::unique_ptr<Session> MakeCounterOn(std::shared_ptr<TTavro_SourceApi> api, const std::string& openString,
                                         int32_t connectionType) {
    auto session = std::make_unique<Session>(logId, 1, settings, std::move(api), events);
    session->SetKeyPrefixValue("Session_1_");
    session->SetOpenParams(openString, connectionType, 0xFFFF00, "");
    events->Take();
    sync.Take();
    return session;
  }

  std::shared_ptr<EventCounterApi> eventApi = std::make_shared<EventCounterApi>(events);
  SyncRecorder sync;
};

}  // namespace zrv::testing
