// QMJ2 frames of ESP counters: parsing any bytes must stay inside the input
// and inside the record, every text and conversion must work on whatever
// header a failed parse left behind, and the resynchronising reader loop must
// take every byte exactly once and give back each frame byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "foundation/Tavro_TransmitReport.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

void Exercise(const TTavro_TransmitReport& r) {
  Check(r.GetSize() <= TTavro_TransmitReport::MaxSize());
  Check(r.IsEmpty() ? r.ToBytes().empty() : r.ToBytes().size() == static_cast<size_t>(r.GetSize()));
  Check(r.GetPayloadText().size() <= 8 * TTavro_TransmitReport::MaxValues);
  Check(r.MagicValueIndex() >= 0 && r.MagicValueIndex() <= r.GetValueCount());
  Check(r.NextBufferPtr() <= 0x3FFFF && r.NextBufferPtr17() <= 0x1FFFF);
  Check(r.GetUserID() >= 1 && r.GetUserID() <= 16);
  for (bool newFormat : {false, true}) {
    (void)r.ToReportBytes(newFormat);
    (void)r.ToText(newFormat);
    (void)r.GetReportIdWord(newFormat);
  }
  (void)r.ToHexDump();
  (void)r.CheckSumText();
  (void)r.GetIntervalMs();
  (void)r.GetNvsBlockIndex();
}

// The loop of the ESP readers: a frame, garbage up to the next magic, or "need more".
void ReadStream(std::string_view rest) {
  while (rest.size() >= static_cast<size_t>(TTavro_TransmitReport::HeaderSize())) {
    TTavro_TransmitReport r;
    if (!r.ReadFrom(rest, true)) {
      Exercise(r);
      const int next = TTavro_TransmitReport::NextMagicPos(rest);
      Check(next == 0 || next >= 2);
      rest.remove_prefix(next > 0 ? next - 1 : rest.size() - 3);
      continue;
    }
    if (rest.size() < static_cast<size_t>(r.GetSize())) return;
    Check(r.ReadFrom(rest, false));
    Exercise(r);
    // Type 0xFF marks an empty record, which has no bytes of its own.
    Check(r.IsEmpty() || r.ToBytes() == rest.substr(0, r.GetSize()));
    (void)TTavro_TransmitReport::HasSecondMagic(rest);
    rest.remove_prefix(r.GetSize());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadStream(input);

  // The same bytes behind a magic, so that every header field is reached.
  ReadStream("QMJ2" + std::string(input));

  TTavro_TransmitReport built;
  built.SetMessage7F21(input);
  TTavro_TransmitReport back;
  Check(back.ReadFrom(built.ToBytes(), false) && back.IsMessage());
  Check(back.GetPayloadText() == ("7F21: " + std::string(input)).substr(0, 191));
  return 0;
}
