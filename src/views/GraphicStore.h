// The graphic window's view of the sources: the binding rules of a base (the
// mode a source allows, the store the base follows, whether the source
// delivers values of the mode) and TGraphStore, the real IGraphStore over a
// base's stores, which picks the store operation of the mode and holds the
// store's lock for each read. Qt-free; main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "views/ChildWinBase.h"
#include "views/GraphicModel.h"

namespace zrv {

class TGraphStore : public IGraphStore {
 public:
  // The store of mode: the VKP store for gmVKPdiff, the source's own store
  // for gmSensor, the counter store for a YDW source, the QMJ store
  // otherwise (null when the source has none of them).
  TGraphStore(const TBaseInfo& binding, TGraphicMode mode);
  static std::shared_ptr<TDataManagement> StoreOf(const TBaseInfo& binding, TGraphicMode mode);

  int32_t GetChannelCount(bool virtualChannels) override;
  int32_t GetValueIndex(int32_t back, THorizontalScale hs) override;
  int32_t GetWindowStart(int32_t& span, int32_t pos, THorizontalScale hs) override;
  bool IsQMJ() override { return FIsQMJ; }
  int32_t GetLastDeviceSec() override;
  int32_t GetNewCountTimeStamp() override;
  std::vector<double> GetValues(TGraphicMode mode, THorizontalScale hs, bool virtualChannels, int32_t channel,
                                int32_t from, int32_t x, int32_t count) override;
  std::string GetNoDataHint(TGraphicMode mode, int32_t channel) override;
  int32_t GetIntervalMs() override;
  // Newest value of every channel by mode, for the counter centre dialog;
  // format: the dialog's number format (0, 1 or 2). span: the phase trim's.
  std::vector<double> GetLastValues(TGraphicMode mode, THorizontalScale hs, bool virtualChannels,
                                    int32_t span, int32_t& format);

  const std::shared_ptr<TDataManagement>& Store() const { return FStore; }

 private:
  TBaseInfo FBinding;
  std::shared_ptr<TDataManagement> FStore;
  bool FIsQMJ = false;
};

// Binds a base to the window's binding of it and fixes its mode: a session
// copy (the VKP part of a counter) or a VKP-only counter shows gmVKPdiff, a
// sensor gmSensor; a base that showed one of those on another source goes
// back to gmFreqAbs (YDW) or gmPhase. Then the store and DataAvailable.
void BindGraphInfo(TGraphInfo& info, const TBaseInfo& binding);
// The store for the base's mode (a new TGraphStore; null without a source).
void ChooseGraphStore(TGraphInfo& info);
// The source delivers values of the base's mode.
void UpdateDataAvailable(TGraphInfo& info);

}  // namespace zrv
