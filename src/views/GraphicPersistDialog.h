// The persistence selection dialog as the graphic window uses it: three
// pages of channels (drawn, drawn with persistence, persistence to clear).
// The dialogs layer installs it once at start-up; tests install a fake.
// Without an installed dialog the "Persist..." button changes nothing.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/Tavro_ChannelData.h"

namespace zrv {

class IGraphPersistDialog {
 public:
  virtual ~IGraphPersistDialog() = default;
  virtual void SetCompactLayout(bool compact) = 0;
  virtual void SetMaxChannels(int32_t count) = 0;
  // Loads the on/off, persistence and clear pages from a channel table.
  virtual void SetChannelData(const TTavro_ChannelData& data) = 0;
  virtual void ShowFirstPage() = 0;
  virtual void SetColor(int32_t color) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void AdjustHeight() = 0;
  // kModalOk (GraphicCenter.h) when closed with OK.
  virtual int32_t ShowModal() = 0;
  // After OK, channel 1..24: on the on/off page, on the persistence page,
  // marked on the clear page.
  virtual bool GetChannelEnabled(int32_t channel) = 0;
  virtual bool GetChannelPersist(int32_t channel) = 0;
  virtual bool GetChannelClear(int32_t channel) = 0;
};

// The installed dialog (empty until installed).
std::shared_ptr<IGraphPersistDialog>& GraphPersistDialog();

}  // namespace zrv
