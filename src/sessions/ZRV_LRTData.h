// The record of one digital-input (LRT) card of a counter: which of its 32
// inputs are switched inactive, and their names. The counter session keeps
// one per card; the digital-input window works on copies.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zrv {

struct TLRTData {
  static constexpr int32_t kSignals = 32;
  uint32_t Inactive = 0;                       // bit n-1 set = input n inactive
  std::array<std::string, kSignals> SigNames;  // [n-1] = name of input n; empty = none

  // Name of input 1..32; empty outside.
  const std::string& SigName(int32_t n) const {
    static const std::string none;
    return n >= 1 && n <= kSignals ? SigNames[static_cast<std::size_t>(n - 1)] : none;
  }
};

}  // namespace zrv
