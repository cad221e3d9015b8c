// 32-byte block headers of Coldfire counters from USB and the network: a
// header from the wire must never make a reader read outside its data, wait
// for more than the largest block, or stop moving on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "foundation/CdcBlockHeader.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

void Exercise(const TCdcBlockHeader& h) {
  uint32_t value = 0;
  (void)h.Get7021Value(value);
  Check(h.GetUserId() >= 1 && h.GetUserId() <= 4);
  Check(h.GetDeviceBufferAmount() <= 0x7FFFF);
  Check(h.ToHex().size() == 78);
  (void)h.ToText();
  (void)h.ReadPtrMatchesBlock();
  if (h.IsValid()) {
    Check(h.Size >= 1 && h.Size <= CdcMaxBlockSize);
    Check(static_cast<uint64_t>(h.GetOffset()) + h.GetByteCount() <= h.Size);
  }
}

// The reader loop of the network device: a block, garbage up to the next
// magic, or "need more".
void ReadStream(std::string data) {
  while (!data.empty()) {
    TCdcBlockHeader h;
    const int parsed = ParseCdcHeader(data, h);
    Exercise(h);
    const int checked = CheckCdcBlock(data);
    Check(parsed != 0 || checked != -1);
    if (checked == 1) {
      Check(parsed == 1 || data.size() < CdcHeaderSize + static_cast<size_t>(h.Size));
      Check(data.size() < CdcHeaderSize + CdcMaxBlockSize);
      std::string copy = data;
      Check(ExtractCdcBlock(copy).empty() && copy == data);
      return;
    }
    if (checked == -1) {
      const size_t skip = CdcResyncSkip(data);
      Check(skip >= 1 && skip <= data.size());
      data.erase(0, skip);
      continue;
    }
    const size_t before = data.size();
    const std::string payload = ExtractCdcBlock(data);
    Check(payload.size() == h.ByteCount);
    Check(before - data.size() == CdcHeaderSize + static_cast<size_t>(h.Size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ReadStream(input);
  // Behind a magic, so that the size fields are reached more often.
  ReadStream(std::string(CdcBlockMagic) + input);
  (void)ExpectsToolsData(input);
  return 0;
}
