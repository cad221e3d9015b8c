// The report requests of the source API: who asked for a source's next
// report, and the answer the source's retrieval carries back.
//
// Threads: an item is created and finally taken under the API lock; between
// the two, only the thread that created it (ThreadId) works on it, without
// that lock. State is atomic so that other threads' sweeps of the request
// table see a finished item, and the answer fields are written before State
// becomes kRequestAnswered (release) and read after (acquire).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {

class TSourceItem;

inline constexpr uint8_t kRequestWaiting = 0;
inline constexpr uint8_t kRequestRunning = 1;
inline constexpr uint8_t kRequestAnswered = 2;
inline constexpr uint8_t kRequestTaken = 3;

struct TGetReportItemBase {
  std::thread::id ThreadId;
  TSourceItem* Source = nullptr;  // lives as long as the source API
  int32_t MultiID = -1;
  std::atomic<uint8_t> State{kRequestWaiting};
};

// A request for the next report line.
struct TGetReportItem : TGetReportItemBase {
  std::string Line;
  int64_t DeviceMs = -1;
  double ArrivalUtcMs = std::numeric_limits<double>::quiet_NaN();  // when it was read from the device
  uint8_t Result = Tavro_No_Err;                                   // a Tavro_Result
};

// A request for the next report record.
struct TGetReportItemStruct : TGetReportItemBase {
  TTavro_ReportStruct Report;
};

}  // namespace zrv
