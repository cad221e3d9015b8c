// What the report device reads from a device driven through the maker's
// closed library. That device belongs to a higher layer (the network
// transports), so the report device reaches it through this interface.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Tavro_CommonTypes.h"

namespace zrv {

// One data record of the library, checked: Values holds exactly
// ChannelCount values of 16 bytes (phases: whole periods as int64, then the
// fraction as double) or 8 bytes (doubles), in host order.
struct TYDWReportData {
  uint64_t Ms = 0;  // device time of the data
  int32_t ChannelCount = 0;
  bool Phase = false;
  std::string Values;
};

class IYDWReportSource {
 public:
  virtual ~IYDWReportSource() = default;
  // Fetches one record; answers the device's error code (0: data holds the
  // record, possibly without channels).
  virtual Tavro_Result GetReportData(TYDWReportData& data) = 0;
  // Report id of the values.
  virtual uint16_t GetHeaderWord() const = 0;
};

}  // namespace zrv
