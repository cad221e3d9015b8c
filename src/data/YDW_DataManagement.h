// Data store of a YDW session (a device driven through the maker's closed
// library). Such a device delivers the same reports as a counter, so this is
// the counter store unchanged; it only adds the way in for the nominal
// frequencies the library reports.
//
// Two owners hold a YDW channel's nominal frequency: the library and the
// user. SetYDW_NominalFreqs takes the library's values without marking the
// channels as entered by the user, so a later save of the settings does not
// turn them into user values.
//
// Threads: as the counter store. SetYDW_NominalFreqs runs on the thread that
// opens the session (the main thread, or the report thread when it reopens
// a lost device) and holds the store's lock for the whole exchange.
#pragma once

#include <cstdint>
#include <string>

#include "data/Tavro_DataManagement.h"
#include "foundation/Tavro_DeviceInfo.h"

namespace zrv {

class TYDW_DataManagement : public TTavro_DataManagement {
 public:
  // Log name "TYDW_DataManagement[" + index + "/" + "True"/"False" + "]".
  TYDW_DataManagement(int32_t logId, int32_t sessionIndex, bool isCopy);
  ~TYDW_DataManagement() override;

  // Channel n = freqs[n - 1] where that value is taken (a 0 or a value that
  // is no finite number leaves the channel as it was), inside one update
  // bracket; the channels' user-input marks are afterwards exactly as before.
  void SetYDW_NominalFreqs(const TChannelValues& freqs);
};

}  // namespace zrv
