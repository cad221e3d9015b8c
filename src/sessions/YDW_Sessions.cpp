/*
 * Carries a YDW device's nominal frequencies between the device and the session's own data store.
 * CreateDatamanager builds that store, wires its events back to the session and keeps it in
 * FYDWData for the later calls. OpenDevice then copies the device's frequencies into the store,
 * while SetNominalFrequencies passes new values to the store first and the device second. If no
 * YDW device is found or it throws, both settle for a log line.
 */
#include "sessions/YDW_Sessions.h"

#include <cmath>
#include <exception>
#include <utility>

#include "device/Tavro_Report.h"
#include "foundation/Format.h"
#include "transport_net/Tavro_YDW_Device.h"

namespace zrv {

TYDW_SessionItem::TYDW_SessionItem(int32_t logId, uint32_t index, std::shared_ptr<TZRVSettings> settings,
                                   TSessionNotifyEvent onNotify, TSessionMessageEvent onMessage,
                                   std::shared_ptr<TTavro_SourceApi> api) {
  SetSessionType(stYDW);
  if (GetLogName().empty()) {
    SetLogName("TYDW_SessionItem[" + std::to_string(index) + "/" + BoolToStr(FIsCopy) + "]");
  }
  FLogId.store(logId);
  Log(".Create");
  if (GetChannelPrefix().empty()) SetChannelPrefix("YDW_");
  // Called from this body, not from a base constructor, so virtual calls made in it reach this
  // class's overrides.
  TavroCreate(logId, index, std::move(settings), std::move(onNotify), std::move(onMessage), std::move(api));
  Log(".Created: MultiID=" + std::to_string(GetMultiID()));
}

TYDW_SessionItem::~TYDW_SessionItem() {
  // Closes the device while this class's parts still exist.
  BaseDestroy();
  FYDWData.reset();
}

std::shared_ptr<TDataManagement> TYDW_SessionItem::CreateDatamanager() {
  Log(".CreateDatamanager");
  auto store = std::make_shared<TYDW_DataManagement>(GetLogId(), static_cast<int32_t>(GetIndex()), IsCopy());
  // The local-server feed addresses the source by this number.
  store->SetSourceId(GetMultiID());
  store->SetSyncMarkDefault("0");
  store->SetOnError(
      [this](int32_t code, int32_t param, const std::string& text) { AddError(code, param, text); });
  store->SetOnWarning(
      [this](int32_t code, int32_t param, const std::string& text) { AddWarning(code, param, text); });
  store->SetOnReset([this](int32_t code, TDataManagement*) { NotifyDataReset(code); });
  store->SetOnChannelCount([this](int32_t code, int32_t value) { ChannelCountChanged(code, value); });
  // Keeps the same object under its concrete type; a second call would put a new store in its
  // place.
  FYDWData = store;
  return store;
}

std::shared_ptr<TDataManagement> TYDW_SessionItem::GetDataManagement() const {
  return FYDWData;
}

std::string TYDW_SessionItem::OpenDevice() {
  Log(".OpenDevice");
  const std::string error = TTavro_SessionItem::OpenDevice();
  // The open state decides here, not the error text, which goes back to the caller unchanged on
  // every path.
  if (!IsOpened() || !FYDWData) return error;
  FYDWData->SetAddLogStrings(true);
  try {
    TChannelValues freqs{};
    if (!ReadDeviceNominalFreqs(freqs)) {
      LogErr(".OpenDevice: no YDW device behind the source, nominal frequencies unchanged");
      return error;
    }
    Log(".OpenDevice SetYDW_NominalFreqs " + ChannelValuesToText(freqs, kChannels));
    FYDWData->SetYDW_NominalFreqs(freqs);
  } catch (const std::exception& e) {
    // The device is open and delivers; only the exchange is lost.
    LogExc(".OpenDevice: nominal frequencies of the device failed", e);
  }
  return error;
}

void TYDW_SessionItem::SetNominalFrequencies(const TChannelValues& frequencies) {
  TTavro_SessionItem::SetNominalFrequencies(frequencies);
  // What the store refused as no number must not reach the device either:
  // the store's value goes in its place. Read before the source's guard is
  // taken (the store's lock comes first).
  TChannelValues toDevice = frequencies;
  // Channels count from 1, the array from 0: a NaN in toDevice[1] is replaced by GetNom_Frequ(2),
  // and by 0.0 without a store.
  for (int32_t n = 1; n <= kChannels; ++n) {
    double& value = toDevice[static_cast<std::size_t>(n - 1)];
    if (!std::isfinite(value)) value = FYDWData ? FYDWData->GetNom_Frequ(n) : 0.0;
  }
  try {
    // The guard lasts to the end of the try block, so it covers the device call; an exception
    // releases it before the handler logs.
    const TActualDeviceAccess access = Api().Multi_GetActualDevice(GetMultiID());
    auto* device = access ? dynamic_cast<TTavro_YDWDevice*>(access->GetDevice()) : nullptr;
    if (device == nullptr) {
      Log(".SetNominalFrequencies: no YDW device, store and settings only");
      return;
    }
    device->SetNominalFreqs(toDevice);
  } catch (const std::exception& e) {
    LogExc(".SetNominalFrequencies: device failed", e);
  }
}

// Clears freqs first, so a false result leaves no old values. The guard ends with this method,
// before OpenDevice writes to the store.
bool TYDW_SessionItem::ReadDeviceNominalFreqs(TChannelValues& freqs) {
  ClearChannelValues(freqs);
  const TActualDeviceAccess access = Api().Multi_GetActualDevice(GetMultiID());
  auto* device = access ? dynamic_cast<TTavro_YDWDevice*>(access->GetDevice()) : nullptr;
  if (device == nullptr) return false;
  device->GetNominalFreqs(freqs);
  return true;
}

}  // namespace zrv
