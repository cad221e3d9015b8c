// The fuzz targets' check: a property of the input's handling that does not
// hold ends the run, so that the fuzzer keeps the input as a finding.
#pragma once

#include <cstdlib>

namespace zrv::fuzzing {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace zrv::fuzzing
