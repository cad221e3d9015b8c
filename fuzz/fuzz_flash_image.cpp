// The configuration flash image a counter answers: any bytes decode without
// reading outside the input, and a decoded image encodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "sessions/Tavro_FlashVariables.h"

using namespace zrv;
using zrv::fuzzing::Check;

// Decodes the input, encodes the result and decodes that again; the two decoded objects must be
// equal, so the round trip is judged by fields rather than by the whole image's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    TTavro_FlashVariables v;
    const bool ok = v.FromImage(input);
    // Too short an input must be refused by returning false, not by throwing; a longer one is
    // accepted.
    Check(ok == (size >= TTavro_FlashVariables::kImageSize));
    Check(v.Valid == ok);
    if (!ok) return 0;
    Check(v.Name.size() <= TTavro_FlashVariables::kNameSize);
    Check(v.PageSize == 1024);
    Check(v.HardFeature == 0xFFFF || (v.HardFeature >= 1 && v.HardFeature <= 255));
    (void)v.GetDeviceTypeText();
    (void)v.GetOptionsText();
    const std::string image = v.ToImage();
    const std::string_view head = input.substr(0, image.size());
    Check(image.size() == (size >= TTavro_FlashVariables::kImageSizeExtra ? 80u : 76u));
    TTavro_FlashVariables again;
    Check(again.FromImage(image));
    Check(again.IsEqual(v));
    // Bytes 40 to 47 are the only ones compared directly with the input.
    Check(image.substr(40, 8) == head.substr(40, 8));
  } catch (const std::exception&) {
    // Aborting turns an exception into a crash, which the fuzzer records as a finding.
    std::abort();
  }
  return 0;
}
