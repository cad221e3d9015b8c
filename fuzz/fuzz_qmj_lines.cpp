// Data lines and raw lines of a QMJ counter as its store reads them: any
// bytes, in any measurement mode, with or without a PLL error, must be taken
// or refused without reading outside the line, and leave the store's channel
// count and ring positions within their bounds.
//
// Input: byte 0 = mode (bits 0-2), PLL error (bit 3), rate index (bits 4-7);
// byte 1 = raw interval - 1 (bits 0-3) and averaging (bit 4); then lines
// separated by LF, each handed to ExtractData (modes 0..5) or ExtractRawData.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "QmjStoreFuzz.h"
#include "data/QMJ_DataManagement.h"

using namespace zrv;
using zrv::fuzzing::Check;
using zrv::fuzzing::ForEachLine;
using zrv::fuzzing::QmjStore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TQMJ_DataManagement& store = QmjStore();
  store.Reset();
  const int mode = data[0] & 0x07;
  const int rate = data[0] >> 4;
  store.SetRawSettings((data[1] & 0x0F) + 1, (data[1] & 0x10) != 0);
  store.SetNewHeader(static_cast<uint16_t>((mode << 12) | (rate << 8)));
  store.SetPLLError((data[0] & 0x08) != 0);
  store.SetAddLogStrings(true);

  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  int64_t ms = 0;
  ForEachLine(input, [&](const std::string& line, size_t) {
    if (mode >= 6) {
      (void)store.ExtractRawData(line, ms);
    } else {
      (void)store.ExtractData(line, ms);
    }
    ++ms;
    const int32_t channels = store.GetChannelCount();
    Check(channels >= 0 && channels <= TDataManagement::kMaxChannels);
    Check(store.GetRingCount(hsNone) >= 0 && store.GetRingCount(hsNone) <= TDataManagement::kRingSize);
    Check(store.GetWriteIndex(hsNone) >= 0 && store.GetWriteIndex(hsNone) < TDataManagement::kRingSize);
    for (int32_t c = 1; c <= channels; ++c) (void)store.GetFrequency(c);
  });
  return 0;
}
