// The counter session's side of the data header, on the report thread: after
// the instrument session has decoded the word, the simulated device keeps
// its mode and rate, the raw-data modes get the session's own interval
// (the device runs at 1 ms, the program averages), PPI and scrambler states
// become texts and sync items, a pending phase-difference reset is carried
// out when the device confirms it (0x7020), and the QMJ store learns the
// header it has to extract with.
//
// In raw mode the header handed to the QMJ store is the "application
// header" 0x6000 + 256 x interval index: the device's own word says 1 ms.
#include <fmt/format.h>

#include <algorithm>

#include "data/MultiSamplerLink.h"
#include "foundation/Format.h"
#include "sessions/ZRV_Sessions.h"
#include "sessions/ZRV_Sync.h"

namespace zrv {

namespace {

constexpr uint8_t kFirstRawMode = 6;
constexpr uint8_t kRawMode = 6;
constexpr uint8_t kRawAvgMode = 7;
constexpr uint16_t kRawHeader = 0x6000;
constexpr int32_t kNoIntervalIndex = -1;
constexpr int32_t kLastIntervalIndex = 13;
constexpr const char* kDemoData = "DemoData";

// Message codes of header changes.
constexpr int32_t kInfoSettingChanged = 13;
constexpr int32_t kInfoScrambler = 14;
constexpr int32_t kInfoPPI = 15;
constexpr int32_t kInfoPhaseDiffReset = 16;

bool OnLadder(int32_t index) {
  return index >= 0 && index <= kLastIntervalIndex;
}

std::string Hex4(uint32_t value) {
  return fmt::format("{:04X}", value & 0xFFFFu);
}

}  // namespace

int32_t TTavroSessionItem::ClampRawIntervalIndex(int32_t index) {
  return std::clamp(index, kNoIntervalIndex, kLastIntervalIndex);
}

std::string TTavroSessionItem::GetPPIText() const {
  std::lock_guard lock(FCounterLock);
  return FPPIText;
}

std::string TTavroSessionItem::GetScramblerText() const {
  std::lock_guard lock(FCounterLock);
  return FScramblerText;
}

// ---- Data header ----

void TTavroSessionItem::SetDataHeader(uint16_t word, bool notify, bool fromHeaderReport) {
  TTavro_SessionItem::SetDataHeader(word, notify, fromHeaderReport);
  TTavroHeader header;
  {
    std::lock_guard lock(FStateLock);
    if (!FHeader) return;
    header = *FHeader;
  }
  uint16_t appHeader = word;

  if (GetOpenString().rfind(kDemoData, 0) == 0) {
    // The simulator starts with them at the next open; only what it can be
    // told again (a valid mode, an interval command 0..13) is kept.
    if (header.ModeValid() && header.Mode() != FDemoMode.load()) {
      FDemoMode.store(header.Mode());
      if (CanWriteSettings()) FSettings->WriteInteger(Key("DemoMode"), header.Mode());
    }
    if (header.RateValid() && OnLadder(header.RateIndex()) && header.RateIndex() != FDemoRate.load()) {
      FDemoRate.store(header.RateIndex());
      if (CanWriteSettings()) FSettings->WriteInteger(Key("DemoRate"), header.RateIndex());
    }
  }

  // A mode field of 7 is no mode at all (the base reports it): it must not
  // choose or persist a raw interval.
  bool rawChanged = false;
  if (header.ModeValid() && header.Mode() >= kFirstRawMode) {
    rawChanged = SetRawDataHeader(header, word, notify, fromHeaderReport, appHeader);
  }

  SetPPIAndScrambler(header, notify);

  if (fromHeaderReport && FPhaseDiffResetPending.load()) {
    if (FQMJData) FQMJData->IgnoreFirstPhase();
    FPhaseDiffResetPending.store(false);
    if (notify) {
      AddInfo(kInfoPhaseDiffReset, 0, "Phase difference resetted");
    } else {
      Log(" Phase difference resetted");
    }
    AddSync(CSyncPhaseDiffReset, 0, 0, this);
    PhaseDiffResetDone();
  }

  const auto storeHeader = static_cast<uint16_t>(appHeader & 0x7FFF);
  if (header.RateValid() && header.ModeValid() && FQMJData && storeHeader != FQMJData->GetHeaderWord()) {
    FQMJData->SetNewHeader(storeHeader);
  } else if (rawChanged) {
    Log(".SetDataHeader RawMode changed -> re-open logfiles");
    ResetQMJDateTime();
    MultiSamplerLink()->UpdateSession(static_cast<int32_t>(GetIndex()), IsCopy(), seMeasurementChanged, "");
  }
}

bool TTavroSessionItem::SetRawDataHeader(const TTavroHeader& header, uint16_t word, bool notify,
                                         bool fromHeaderReport, uint16_t& appHeader) {
  bool rawChanged = false;
  {
    const uint8_t mode = FRawAvg.load() ? kRawAvgMode : kRawMode;
    if (FMode.exchange(mode) != mode) {
      rawChanged = true;
      if (FQMJData) FQMJData->SetRawSettings(GetIntervalMs(), FRawAvg.load());
      // The menus follow the mode as they do for a replayed file.
      AddSync(CSyncMode, mode, 0, this);
      if (notify) {
        AddInfo(kInfoSettingChanged, 0,
                "Mode setting changed to " +
                    (mode == kRawAvgMode ? std::string("Raw Data Avg.") : header.GetModeText()));
      }
    }
  }
  if (!header.RateValid()) return rawChanged;

  int32_t index = FRateIndex.load();
  if (index != kNoIntervalIndex && !OnLadder(index)) {
    // A measurement at 50 s or more has no raw interval: choose anew.
    Log(".SetDataHeader RawMode FIntervalIndex=" + std::to_string(index) + " has no raw interval");
    index = kNoIntervalIndex;
  }
  if (index == kNoIntervalIndex) {
    const int32_t stored = ClampRawIntervalIndex(FRawIntervalIndex.load());
    index = stored != kNoIntervalIndex ? stored : header.RateIndex();
    if (!OnLadder(index)) {
      LogErr(".SetDataHeader RawMode no raw interval for rate index " + std::to_string(index));
      return rawChanged;
    }
    FRateIndex.store(index);
    appHeader = static_cast<uint16_t>(index * 256 + kRawHeader);
    SetIntervalMs(kIntervalMs[index]);
    Log(".SetDataHeader RawMode set FIntervalIndex=" + std::to_string(index) +
        ", FIntervalMs=" + std::to_string(GetIntervalMs()));
    if (FQMJData) FQMJData->SetRawSettings(GetIntervalMs(), FRawAvg.load());
    AddSync(CSyncRateIndex, index, GetIntervalMs(), this);
    if (index != FRawIntervalIndex.load()) {
      FRawIntervalIndex.store(index);
      if (CanWriteSettings()) FSettings->WriteInteger(Key("RawIntervalIndex"), index);
    }
  } else if (header.RateIndex() == 0) {
    // The device runs at 1 ms in raw mode; the session keeps its interval.
    appHeader = static_cast<uint16_t>(index * 256 + kRawHeader);
    if (kIntervalMs[index] != GetIntervalMs()) {
      SetIntervalMs(kIntervalMs[index]);
      Log(".SetDataHeader RawMode set FIntervalMs=" + std::to_string(GetIntervalMs()) +
          " Header=" + Hex4(appHeader) + " FIntervalIndex=" + std::to_string(index));
      if (FQMJData) FQMJData->SetRawSettings(GetIntervalMs(), FRawAvg.load());
      AddSync(CSyncRateIndex, index, GetIntervalMs(), this);
    }
  } else if (fromHeaderReport) {
    Log(".SetDataHeader RawMode 7020 FIntervalMs=" + std::to_string(GetIntervalMs()));
    if (FQMJData) FQMJData->SetRawSettings(GetIntervalMs(), FRawAvg.load());
  }
  Log(".SetDataHeader RawMode Header" + std::string(" Device=") + Hex4(word) + " App=" + Hex4(appHeader));
  return rawChanged;
}

void TTavroSessionItem::SetPPIAndScrambler(const TTavroHeader& header, bool notify) {
  const uint8_t ppi = header.PPI();
  const uint8_t oldPPI = FPPIState.exchange(ppi);
  const std::string ppiText = header.GetPPIText();
  const uint8_t scrambler = header.Scrambler();
  const uint8_t oldScrambler = FScramblerState.exchange(scrambler);
  const std::string scramblerText = scrambler <= 3 ? header.GetScramblerText() : std::to_string(scrambler);
  {
    std::lock_guard lock(FCounterLock);
    FPPIText = ppiText;
    FScramblerText = scramblerText;
  }
  Log(" SetPPI: " + ppiText);
  AddSync(CSyncPPI, ppi, 0, this);
  if (notify && ppi != oldPPI) AddInfo(kInfoPPI, 0, "PPI setting changed to " + ppiText);
  Log(" SetScrambler: " + scramblerText);
  AddSync(CSyncScrambler, scrambler, 0, this);
  if (notify && scrambler != oldScrambler) {
    AddInfo(kInfoScrambler, 0, "Scrambler setting changed to " + scramblerText);
  }
}

}  // namespace zrv
