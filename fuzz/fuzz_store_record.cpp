// Records of the TCP server's data store as the loader and the archive
// blocks meet them: any bytes must be split into whole records and lines
// without reading past the end, and what is read must encode back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "transport_net/StoreDataRecord.h"

using namespace zrv;
using zrv::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    size_t offset = 0;
    std::string reencoded;
    while (offset < input.size()) {
      TStoreDataRecord record;
      size_t consumed = 0;
      if (ScanStoreRecord(input.substr(offset), record, consumed) == TStoreRecordScan::NeedMore) {
        Check(consumed == 0);
        break;
      }
      Check(consumed >= kStoreRecordHeaderSize && consumed <= input.size() - offset);
      Check(consumed == kStoreRecordHeaderSize + record.Data.size());
      reencoded += EncodeStoreRecord(record);
      std::vector<std::string> lines;
      const bool whole = SplitStoreLines(record.Data, lines);
      std::string framed;
      for (const std::string& line : lines) Check(AppendStoreLine(framed, line));
      Check(whole ? framed == record.Data : framed.size() < record.Data.size());
      (void)TimeRangeText(record);
      offset += consumed;
    }
    Check(reencoded == input.substr(0, offset));
    double t = 0;
    if (!DateTimeFromFileName(input, t)) Check(t == 0);
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
