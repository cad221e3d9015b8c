// Arithmetic of a graphic window with two sources, free of the GUI: the
// first source sets the time axis (one column per value) and every column is
// mapped to a ring index of the second source (the zoom mapping, CalcZoom);
// the common start trims the longer source so that both traces end together;
// ZoomResultArray turns the second source's values read from one ring index
// into one value per column.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/App_DataManagement.h"

namespace zrv {

using TZoomRing = std::array<int32_t, TDataManagement::kRingSize>;

// What the mapping carries from tick to tick (ms remainders of intervals).
struct TZoomState {
  int64_t Rest = 0;  // ZoomRest
  int64_t Acc = 0;   // ZoomAcc
  bool Emit = true;  // ZoomEmit
};

struct TZoomInput {
  int32_t I1 = 0;    // interval of the first source, ms
  int32_t I2 = 0;    // interval of the second source, ms
  int32_t Z = 0;     // FirstZoomIndex
  int32_t D = 0;     // FDataX of base 2
  int32_t New1 = 0;  // new values of each source this tick
  int32_t New2 = 0;
  bool SensorFollows = false;
};

struct TZoomResult {
  int32_t Read2 = 0;                // second-source values consumed
  int32_t Cols = 0;                 // columns written to the ring
  int32_t Span = 0;                 // second-source values the columns refer to
  std::vector<int32_t> ZoomValues;  // the columns' entries, in order
};

// One tick of the mapping. Intervals of 0 or less map nothing (they would
// never end the loops).
TZoomResult CalcZoom(TZoomState& state, const TZoomInput& in, TZoomRing& ring);

// values: read from ring index from on. One entry per zoom value; stops at
// the first index outside values (failedAt gets its position, else -1).
std::vector<double> ZoomResultValues(const std::vector<double>& values, int32_t from,
                                     const std::vector<int32_t>& zoomValues, int32_t& failedAt);

// ---- Common start ----
struct TCommonStartBase {
  bool QMJ = false;  // a QMJ store at hsNone
  int32_t IntervalMs = 0;
  int32_t Count = 0;   // values to draw
  int32_t DataX = -1;  // ring index of the first of them
};
// Trims the longer source from its oldest end so that both spans end
// together (no trimming when both are QMJ stores).
void TrimCommonStart(TCommonStartBase& b1, TCommonStartBase& b2);

}  // namespace zrv
