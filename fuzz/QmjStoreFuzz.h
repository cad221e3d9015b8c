// The QMJ store the fuzz targets of its lines feed: one for all inputs of a
// run (its rings are large), reset by each input.
#pragma once

#include <memory>

#include "data/QMJ_DataManagement.h"

namespace zrv::fuzzing {

inline TQMJ_DataManagement& QmjStore() {
  static const auto store = std::make_unique<TQMJ_DataManagement>(-1, 0, false);
  return *store;
}

}  // namespace zrv::fuzzing
