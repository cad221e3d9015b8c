// The sensor value window: the newest value of every shown channel of an
// environment-sensor source as text, one row per channel with the channel
// number, the value with two decimals (decimal separators lined up) and its
// unit. The units are written when the rows are built and when the
// temperature unit changes (option bit 4). The "+" corner shows and hides
// the channel selector strip (saved as "BottomVis"); a click on a channel
// number disables the channel. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "views/TextGridChild.h"
#include "views/TextGridRules.h"

namespace zrv {

class TZRV_SensorDM;

class TTextSensorChild : public TTextGridChild {
 public:
  TTextSensorChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);

  // ---- Overrides ----
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  // Throws what it threw, after the debug line (the display timer reports it).
  void UpdateDisplay() override;
  void UpdateOptions(int32_t flags) override;
  void UpdateSession(int32_t base) override;
  void FormCreate() override;
  void FormClose() override;
  void DataGridHeaderClick(bool isColumn, int32_t index) override;

  void SetChannelEnabled(int32_t channel, bool enabled);
  void SetChannelCount(int32_t n);
  void DoSizeChanged();
  const TValueColumnWidths& Widths() const { return FWidths; }

 protected:
  void BindStores() override;

 private:
  std::string ChannelUnit(int32_t channel) const;
  void WriteUnits();

  std::shared_ptr<TZRV_SensorDM> FSensorStore;
  TValueColumnWidths FWidths;
};

}  // namespace zrv
