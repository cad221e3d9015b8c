#include "data/QMJ_DataManagement.h"

#include <utility>

#include "data/MultiSamplerLink.h"
#include "foundation/CdcBlockHeader.h"

namespace zrv {

TQMJ_DataManagement::TQMJ_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy)
    : TTavro_DataManagement(logId, sessionIndex, isCopy, "TQMJ_DataManagement"),
      FRawData(std::make_unique<TTavro_RawData>(logId)) {
  LogLine(".Create");
  auto guard = Guard();
  for (int32_t c = 1; c <= kMaxChannels; ++c) {
    FFHRFactor[c] = 1.0L;
    FRawData->SetNom_Frequ(c, Nom_Frequ[c]);
    FRawData->SetFHRFactor(c, 1.0L);
  }
}

TQMJ_DataManagement::~TQMJ_DataManagement() {
  LogLine(".Destroy");
}

void TQMJ_DataManagement::DeviceOpened() {
  LogLine(".DeviceOpened");
  {
    auto guard = Guard();
    FLostCount.store(0);
    FFHRReceived.store(false);
    FFHRUniform = true;
    for (int32_t c = 1; c <= kMaxChannels; ++c) {
      FFHRFactor[c] = 1.0L;
      FRawData->SetFHRFactor(c, 1.0L);
    }
    FDeviceMs = -1;
  }
  TTavro_DataManagement::DeviceOpened();
}

void TQMJ_DataManagement::Reset() {
  LogLine(".Reset");
  {
    auto guard = Guard();
    FLRTCount.store(0);
    // The counter store's constructor resets before this class exists.
    if (FRawData) FRawData->Reset();
  }
  TTavro_DataManagement::Reset();
}

void TQMJ_DataManagement::SetRawSettings(int32_t rawMs, bool rawAvg) {
  auto guard = Guard();
  if (FRawData->GetRawMs() != rawMs) FRawData->SetRawMs(rawMs);
  if (FRawData->GetRawAvg() != rawAvg) FRawData->SetRawAvg(rawAvg);
}

int32_t TQMJ_DataManagement::GetRawMs() {
  auto guard = Guard();
  return FRawData->GetRawMs();
}

bool TQMJ_DataManagement::GetRawAvg() {
  auto guard = Guard();
  return FRawData->GetRawAvg();
}

long double TQMJ_DataManagement::GetFHRFactor(int32_t channel) {
  if (!ValidChannel(channel)) return 1.0L;
  auto guard = Guard();
  return FFHRFactor[channel];
}

void TQMJ_DataManagement::SetNewHeader(uint16_t headerWord) {
  LogLine(".SetNewHeader " + IntToHexText(headerWord, 4));
  auto guard = Guard();
  if (!BaseSetHeader(headerWord)) return;
  MultiSamplerLink()->UpdateSession(GetSessionIndex(), GetSessIsCopy(), seMeasurementChanged, "");
  if (FHeader.ModeValid() && FHeader.Mode() <= 1) {
    FIgnoreFirstPhase = true;
    LogLine(".SetNewHeader Umschaltung Phasenmodus -> erste Phase ignorieren");
  }
  FRawData->Reset();
}

void TQMJ_DataManagement::SetOnLRTCount(TLRTCountEvent handler) {
  std::lock_guard lock(FLRTNoticeLock);
  FOnLRTCount = std::move(handler);
}

void TQMJ_DataManagement::NotifyLRTCount(int32_t count) {
  FLRTCount.store(count);
  TLRTCountEvent handler;
  {
    std::lock_guard lock(FLRTNoticeLock);
    handler = FOnLRTCount;
  }
  if (handler) handler(5, count);
}

}  // namespace zrv
