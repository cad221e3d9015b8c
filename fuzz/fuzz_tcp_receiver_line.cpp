// Live lines as the TCP receiver takes them from its data connection: any
// line is passed on unchanged or, when it is a whole hexadecimal text of a
// phase report, turned into its report line, never read past its bytes.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "foundation/Format.h"
#include "transport_net/Tavro_TcpReceiver.h"

using namespace zrv;
using zrv::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool modeSet = (data[0] & 1) != 0;
  const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    static const TFormatSettings fs = DefaultFormatSettings();
    const std::string out = TTavro_TcpReceiver::ConvertLiveLine(line, modeSet, fs);
    if (out != line) {
      // Converted: the header word (bit 0 cleared) and one field per 16 bytes.
      Check(!modeSet && line.size() >= 4 && line.size() % 2 == 0 && line[3] == '1');
      Check(out.size() == 4 || (out.size() > 4 && out[4] == ';'));
    }
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
