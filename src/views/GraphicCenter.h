// The two centre dialogs of the graphic window, as the window uses them:
// the counter dialog (one centre value per channel) and the sensor dialog
// (one centre value and an offset in divisions). The dialogs layer fills in
// the registry once at start-up; tests install fakes. Without an installed
// dialog a centring that needs one changes nothing. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"

namespace zrv {

class TSessionItem;

constexpr int32_t kModalOk = 1;

class IGraphCenterTavro {
 public:
  virtual ~IGraphCenterTavro() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void InitSession(std::shared_ptr<TSessionItem> session, const TTavro_ChannelData& table) = 0;
  // One row per value; format 1 exponent form, 2 fixed with 2 decimals,
  // other fixed with 11 decimals.
  virtual void SetCenterValues(const std::vector<double>& values, int32_t format) = 0;
  virtual int32_t RowCount() = 0;
  // Row 1..n; 0 outside.
  virtual double GetCenterValue(int32_t row) = 0;
  // kModalOk when closed with OK.
  virtual int32_t ShowModal() = 0;
};

class IGraphCenterSensor {
 public:
  virtual ~IGraphCenterSensor() = default;
  virtual void SetColor(int32_t color) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetCenterValue(double value) = 0;
  virtual void SetOffset(int32_t divisions) = 0;
  virtual double GetCenterValue() = 0;
  virtual int32_t GetOffset() = 0;
  virtual int32_t ShowModal() = 0;
};

struct TGraphCenterDialogs {
  std::shared_ptr<IGraphCenterTavro> Tavro;
  std::shared_ptr<IGraphCenterSensor> Sensor;
};
// The installed dialogs (empty until installed).
TGraphCenterDialogs& GraphCenterDialogs();

}  // namespace zrv
