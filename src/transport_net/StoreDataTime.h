// Minute and hour arithmetic of the data store on TDateTime values (UTC),
// compared as whole milliseconds so that a minute boundary is exact.
#pragma once

#include <cmath>
#include <cstdint>

#include "foundation/Format.h"

namespace zrv {

inline constexpr int64_t kStoreMinuteMs = 60'000;
inline constexpr int64_t kStoreHourMs = 3'600'000;

inline int64_t StoreMs(double dateTime) {
  return std::llround(dateTime * 86'400'000.0);
}

// Date, hour and minute of t; seconds and milliseconds 0.
inline double StoreMinuteStart(double t) {
  TDateTimeParts p = DecodeDateTime(t);
  p.Second = 0;
  p.Millisecond = 0;
  return EncodeDateTime(p);
}

// Date and hour of t; minutes, seconds and milliseconds 0.
inline double StoreHourStart(double t) {
  TDateTimeParts p = DecodeDateTime(t);
  p.Minute = 0;
  p.Second = 0;
  p.Millisecond = 0;
  return EncodeDateTime(p);
}

}  // namespace zrv
