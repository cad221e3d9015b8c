// Data records of the closed library as any 88 bytes: the check and the text
// of a record never read outside it, and a record that passes the check has
// exactly its channels' bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport_net/YDW_Common.h"

using namespace zrv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TYDWDataRecord rec{};
  if (size > 0) std::memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
  std::string why;
  const bool ok = YDWCheckDataRecord(rec, why);
  const std::string_view values = YDWChannelData(rec);
  if (ok) {
    if (rec.channel_count > 0 &&
        values.size() != static_cast<size_t>(rec.channel_count) * static_cast<size_t>(rec.bytes_per_channel))
      std::abort();
  } else if (why.empty() || !values.empty()) {
    std::abort();
  }
  if (YDWDataToText(rec).empty()) std::abort();
  return 0;
}
