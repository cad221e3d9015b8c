// The counter's event report lines as the QMJ store and the FHR settings read
// them: digital-input lines (0x7100), debug reports (0x7EFF) and FHR settings
// (0x7902). Any bytes must be taken or refused without reading outside the
// line, and leave at most 8 cards and at most 12 debug words behind.
//
// Input: byte 0 = kind (bits 0-1: LRT, debug, FHR), PLL error (bit 2); then
// lines separated by LF.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "QmjStoreFuzz.h"
#include "data/QMJ_DataManagement.h"
#include "foundation/Tavro_DeviceInfo.h"

using namespace zrv;
using zrv::fuzzing::Check;
using zrv::fuzzing::ForEachLine;
using zrv::fuzzing::QmjStore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TQMJ_DataManagement& store = QmjStore();
  store.Reset();
  store.SetPLLError((data[0] & 0x04) != 0);
  const int kind = data[0] & 0x03;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  ForEachLine(input, [&](const std::string& line, size_t start) {
    if (kind == 0) {
      (void)store.AddLRT(line);
      Check(store.GetLRTCount() >= 0 && store.GetLRTCount() <= TQMJ_DataManagement::kLRTCards);
    } else if (kind == 1) {
      store.AddDebugReport(line, static_cast<int64_t>(start) - 1);
      Check(store.TakeDebugText().size() <= 9 + 12 * 9);
    } else {
      TFHRSettings settings;
      if (settings.FromText(line)) {
        settings.UpdateFactors();
        (void)settings.ToText();
      }
    }
  });
  return 0;
}
