// What a transport delivered to a device, read back as its report device
// reads it.
#pragma once

#include <cstdint>
#include <string>

#include "device/Tavro_BaseDevice.h"
#include "foundation/CircularBuffer.h"

namespace zrv::testing {

// Everything in a user's receive buffer, taken out as the report device
// does: a cleared-buffer mark is taken first.
inline std::string Received(TTavro_BaseDevice& device) {
  TCircularBuffer& b = device.ReceiveBuffer();
  b.TakeBufferCleared();
  std::string s;
  const uint32_t n = b.GetAmount();
  if (n == 0) return s;
  b.PeekAnsiString(s, n);
  b.Confirm(n);
  return s;
}

}  // namespace zrv::testing
