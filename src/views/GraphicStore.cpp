/*
 * Connects a graph base to the stores and sessions of its source. BindGraphInfo runs the whole
 * path: it takes over the binding, settles the mode, then has the TGraphStore built and
 * DataAvailable worked out, which both depend on that mode. A TGraphStore holds FStore, the one
 * store that answers counts and window positions, and a copy of the binding, from which GetValues
 * and GetLastValues pick a store by the mode they are given. A missing store gives empty results
 * or zeros, not an error.
 */
#include "views/GraphicStore.h"

#include <algorithm>
#include <utility>

#include "data/QMJ_DataManagement.h"
#include "data/Tavro_DataManagement.h"
#include "data/VKP_DataManagement.h"
#include "data/ZRV_SensorDM.h"
#include "sessions/Tavro_Sessions.h"
#include "sessions/YDW_Sessions.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

// The QMJ store's view readers.
int32_t QmjNewCountTimeStamp(TQMJ_DataManagement& s) { return s.GetNewCountTimeStamp(-1); }

int32_t QmjLastDeviceSec(TQMJ_DataManagement& s) { return static_cast<int32_t>(s.GetLastDeviceSec()); }

std::vector<double> QmjPhaseTrim(TQMJ_DataManagement& s, int32_t channel, int32_t from, int32_t x,
                                 int32_t count) {
  return s.GetPhaseTrim(channel, from, static_cast<uint8_t>(x), count);
}

std::vector<double> QmjLastPhaseTrims(TQMJ_DataManagement& s, int32_t span) { return s.GetLastPhaseTrims(span); }

std::vector<double> QmjAverages(TQMJ_DataManagement& s, bool longAvg, bool isVirtual, int32_t channel,
                                int32_t from, int32_t count) {
  return longAvg ? s.GetLongAvgValues(isVirtual, channel, from, count)
                 : s.GetShortAvgValues(isVirtual, channel, from, count);
}

std::vector<double> QmjLastAverages(TQMJ_DataManagement& s, bool longAvg) {
  return longAvg ? s.GetLastLongAvgValues() : s.GetLastShortAvgValues();
}

}  // namespace

// ---- TGraphStore ----

std::shared_ptr<TDataManagement> TGraphStore::StoreOf(const TBaseInfo& b, TGraphicMode mode) {
  if (!b.Session) return nullptr;
  if (mode == gmVKPdiff) return b.VKPData;
  if (mode == gmSensor) return b.DataManagement;
  // The order decides: a source of kind 4 or with a YDWSession takes TavroData even when QMJData
  // is set. Other sources prefer QMJData and fall back to TavroData, which may itself be null.
  if (b.SessionKind == 4 || b.YDWSession) return b.TavroData;
  if (b.QMJData) return b.QMJData;
  return b.TavroData;
}

TGraphStore::TGraphStore(const TBaseInfo& binding, TGraphicMode mode)
    : FBinding(binding), FStore(StoreOf(binding, mode)) {
  // Two null pointers compare equal, so without the first test a base with neither store would
  // count as QMJ. A true FIsQMJ therefore guarantees a QMJData, which GetLastDeviceSec and
  // GetNewCountTimeStamp rely on when they dereference it.
  FIsQMJ = FStore && FStore == std::static_pointer_cast<TDataManagement>(FBinding.QMJData);
}

int32_t TGraphStore::GetChannelCount(bool virtualChannels) {
  if (!FStore) return 0;
  return virtualChannels ? FStore->GetVirtualChannelCount() : FStore->GetChannelCount();
}

int32_t TGraphStore::GetValueIndex(int32_t back, THorizontalScale hs) {
  return FStore ? FStore->GetValueIndex(back, hs) : 0;
}

int32_t TGraphStore::GetWindowStart(int32_t& span, int32_t pos, THorizontalScale hs) {
  if (!FStore) {
    // span is an output as well, so without a store it must not keep the requested width.
    span = 0;
    return 0;
  }
  auto guard = FStore->Guard();
  return FStore->GetWindowStart(span, pos, hs);
}

int32_t TGraphStore::GetLastDeviceSec() {
  if (!FIsQMJ) return 0;
  TQMJ_DataManagement& s = *FBinding.QMJData;
  auto guard = s.Guard();
  return QmjLastDeviceSec(s);
}

int32_t TGraphStore::GetNewCountTimeStamp() {
  if (!FIsQMJ) return 0;
  TQMJ_DataManagement& s = *FBinding.QMJData;
  auto guard = s.Guard();
  return QmjNewCountTimeStamp(s);
}

int32_t TGraphStore::GetIntervalMs() {
  return FBinding.Session ? FBinding.Session->GetIntervalMs() : 0;
}

// The store read follows the mode argument, not FStore, and the two can differ: where FStore is
// the QMJ store, gmPhase still reads TavroData. x matters only for gmPhaseTrim, and neither
// gmPhaseTrim nor gmSensor uses hs or isVirtual.
std::vector<double> TGraphStore::GetValues(TGraphicMode mode, THorizontalScale hs, bool isVirtual,
                                           int32_t channel, int32_t from, int32_t x, int32_t count) {
  const TBaseInfo& b = FBinding;
  std::vector<double> values;
  switch (mode) {
    case gmPhase:
    case gmFreqAbs:
    case gmFreqRel:
    case gmPhasePredecessor:
    case gmPhaseTheo: {
      // With a horizontal scale set, gmPhaseTheo comes from the QMJ averages, long for hsLong and
      // short otherwise. With hsNone it runs on to the last return of this block.
      if (mode == gmPhaseTheo && hs != hsNone) {
        if (!b.QMJData) return {};
        auto guard = b.QMJData->Guard();
        return QmjAverages(*b.QMJData, hs == hsLong, isVirtual, channel, from, count);
      }
      if (!b.TavroData) return {};
      TTavro_DataManagement& s = *b.TavroData;
      // Lives to the end of the block, so the returned vector is complete before the lock is
      // released.
      auto guard = s.Guard();
      if (mode == gmPhase) return s.GetPhaseDiffValues(isVirtual, channel, from, count);
      if (mode == gmFreqAbs) return s.GetFreqAbsValues(isVirtual, channel, from, count);
      if (mode == gmFreqRel) return s.GetFreqRelValues(isVirtual, channel, from, count);
      if (mode == gmPhasePredecessor) return s.GetPhaseDiffPrevValues(isVirtual, channel, from, count);
      return s.GetTheoPhaseDiffPs(isVirtual, channel, from, count);
    }
    case gmPhaseTrim: {
      if (!b.QMJData) return {};
      auto guard = b.QMJData->Guard();
      return QmjPhaseTrim(*b.QMJData, channel, from, x, count);
    }
    case gmVKPdiff: {
      if (!b.VKPData) return {};
      TVKP_DataManagement& s = *b.VKPData;
      auto guard = s.Guard();
      if (hs == hsShort) {
        s.GetShortAvgValues(values, isVirtual, channel, from, count);
      } else if (hs == hsLong) {
        s.GetLongAvgValues(values, isVirtual, channel, from, count);
      } else {
        s.GetValues(values, isVirtual, channel, from, count);
      }
      return values;
    }
    case gmSensor: {
      if (!b.SensorData) return {};
      auto guard = b.SensorData->Guard();
      return b.SensorData->GetValues(channel, from, count);
    }
    default:
      return {};
  }
}

// Hints come from TavroData alone, also for gmPhaseTheo, whose values may be QMJ averages.
std::string TGraphStore::GetNoDataHint(TGraphicMode mode, int32_t channel) {
  if (!FBinding.TavroData) return {};
  TTavro_DataManagement& s = *FBinding.TavroData;
  switch (mode) {
    case gmPhase:
    case gmPhasePredecessor:
      return s.GetPhaseDiffHint(channel);
    case gmFreqAbs:
    case gmFreqRel:
      return s.GetFrequencyHint();
    case gmPhaseTheo:
      return s.GetTheoPhaseHint(channel);
    default:
      return {};
  }
}

std::vector<double> TGraphStore::GetLastValues(TGraphicMode mode, THorizontalScale hs, bool isVirtual,
                                               int32_t span, int32_t& format) {
  const TBaseInfo& b = FBinding;
  // Reset first; 1 for gmFreqRel and 2 for gmVKPdiff are set only after the store was found, so a
  // missing store leaves 0. gmSensor has no case here and gives an empty list.
  format = 0;
  std::vector<double> values;
  switch (mode) {
    case gmPhase:
    case gmFreqAbs:
    case gmFreqRel:
    case gmPhasePredecessor:
      if (!b.TavroData) return {};
      if (mode == gmFreqRel) format = 1;
      if (mode == gmPhase) return b.TavroData->GetLastPhaseDiff(isVirtual);
      if (mode == gmFreqAbs) return b.TavroData->GetLastFreqAbs(isVirtual);
      if (mode == gmFreqRel) return b.TavroData->GetLastFreqRel(isVirtual);
      return b.TavroData->GetLastPhaseDiffPrev(isVirtual);
    case gmPhaseTrim:
      if (!b.QMJData) return {};
      return QmjLastPhaseTrims(*b.QMJData, span);
    case gmVKPdiff:
      if (!b.VKPData) return {};
      format = 2;
      if (hs == hsShort) {
        b.VKPData->GetLastShortAvgValues(values, isVirtual);
      } else if (hs == hsLong) {
        b.VKPData->GetLastLongAvgValues(values, isVirtual);
      } else {
        b.VKPData->GetLastValues(values, isVirtual);
      }
      return values;
    case gmPhaseTheo:
      // The QMJ averages are fetched without isVirtual, so the flag has an effect only with
      // hsNone.
      if (hs != hsNone) return b.QMJData ? QmjLastAverages(*b.QMJData, hs == hsLong) : values;
      return b.TavroData ? b.TavroData->GetLastTheoPhaseDiff(isVirtual) : values;
    default:
      return {};
  }
}

// ---- Binding rules ----

void ChooseGraphStore(TGraphInfo& info) {
  if (!info.Binding.Session) {
    info.Store.reset();
    return;
  }
  // The constructor picks the store once and copies the binding, so a later change of Mode or
  // Binding takes effect only after another call of this function.
  info.Store = std::make_shared<TGraphStore>(info.Binding, info.Mode);
  // The cast holds because the line above has just stored a TGraphStore. One that found no store
  // is dropped, leaving info.Store null.
  if (!static_cast<TGraphStore&>(*info.Store).Store()) info.Store.reset();
}

// Asks the sessions what they can deliver; only gmSensor goes by the presence of its store.
// gmPhaseTrim depends on the TavroSession's phase difference, although GetValues reads it from
// QMJData. Without a session the result is false.
void UpdateDataAvailable(TGraphInfo& info) {
  const TBaseInfo& b = info.Binding;
  bool available = false;
  if (b.Session) {
    switch (info.Mode) {
      case gmFreqAbs:
      case gmFreqRel:
        available = b.TavroSession && b.TavroSession->HasFrequency();
        break;
      case gmSensor:
        available = b.SensorData != nullptr;
        break;
      case gmVKPdiff:
        available = b.CounterSession && b.CounterSession->HasMultipleVKPChannels();
        break;
      case gmPhaseTheo:
        available = b.TavroSession && b.TavroSession->HasPhaseResidual();
        break;
      case gmPhase:
      case gmPhaseTrim:
      case gmPhasePredecessor:
        available = b.TavroSession && b.TavroSession->HasPhaseDifference();
        break;
      default:
        break;
    }
  }
  info.DataAvailable = available;
}

void BindGraphInfo(TGraphInfo& info, const TBaseInfo& binding) {
  info.Binding = binding;
  const TBaseInfo& b = info.Binding;
  if (b.Session) {
    // Tested before SensorSession, so a copy shows gmVKPdiff even if it has one. Without a session
    // the old mode is kept.
    if (b.Session->IsCopy() || (b.CounterSession && b.CounterSession->IsVKPOnly())) {
      info.Mode = gmVKPdiff;
    } else if (b.SensorSession) {
      info.Mode = gmSensor;
    } else if (info.Mode == gmSensor || info.Mode == gmVKPdiff) {
      // Only the two special modes are replaced: a base in gmSensor goes to gmFreqAbs on kind 4,
      // while one in gmPhaseTrim stays there.
      info.Mode = b.SessionKind == 4 ? gmFreqAbs : gmPhase;
    }
  }
  ChooseGraphStore(info);
  UpdateDataAvailable(info);
}

}  // namespace zrv
