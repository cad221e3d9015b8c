// What a transport delivered to a device, read back as its report device
// reads it, and the reports a report device delivers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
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

// Every report the report device delivers now (fifty calls at the most).
inline std::vector<std::string> Reports(TTavro_ReportDevice& rd) {
  std::vector<std::string> reports;
  for (int i = 0; i < 50; ++i) {
    std::string s;
    rd.GetReport(s);
    if (!s.empty()) reports.push_back(s);
  }
  return reports;
}

}  // namespace zrv::testing
