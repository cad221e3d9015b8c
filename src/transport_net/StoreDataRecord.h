// Records of the TCP server's data store and their reader.
//
// A store file (a minute file in the current folder, an hour file in the
// archive folder) is a run of records, little-endian, back to back: start
// time and end time (TDateTime doubles, UTC), the data length n (u32) and n
// data bytes. The data are the stored lines, each a length byte followed by
// that many bytes. An archive block of the data service is one record as it
// stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zrv {

inline constexpr size_t kStoreRecordHeaderSize = 20;
// Longest line a length byte can frame.
inline constexpr size_t kStoreMaxLineLength = 255;
inline constexpr std::string_view kStoreFileExtension = ".dat";

struct TStoreDataRecord {
  double StartTime = 0;
  double EndTime = 0;
  std::string Data;
};

// The 20-byte header and the data.
std::string EncodeStoreRecord(const TStoreDataRecord& record);

// Reads the record at the start of bytes. NeedMore when its header or data
// are not all there (nothing is taken); at the end of a file that means the
// file is cut. Consumed tells the record's size in bytes.
enum class TStoreRecordScan : uint8_t { NeedMore, Record };
TStoreRecordScan ScanStoreRecord(std::string_view bytes, TStoreDataRecord& record, size_t& consumed);

// Appends line framed with its length byte; false (nothing appended) for a
// line longer than 255 bytes.
bool AppendStoreLine(std::string& data, std::string_view line);
// The lines of a record's data, appended to lines. False when a length byte
// runs past the end (the lines before it are kept).
bool SplitStoreLines(std::string_view data, std::vector<std::string>& lines);

// "YYYYMMDD_hhnnss" of a store file name from its first 15 characters (a
// path before the name is ignored). False and 0 for an empty or malformed
// name.
bool DateTimeFromFileName(std::string_view name, double& dateTime);
// Start and end time as default date-time texts joined by "-" (log lines).
std::string TimeRangeText(const TStoreDataRecord& record);

using TStoreErrorCallback = std::function<void(const std::string& text)>;

// Reads store files back. Safe to use from several threads at once: every
// call reads into what its caller passes.
class TStoreDataLoader {
 public:
  explicit TStoreDataLoader(int32_t logId) : logId_(logId) {}

  // Errors go to the callback when one is set, else to the error log line
  // "### StoreDataLoader " + text.
  void SetOnError(TStoreErrorCallback callback) { onError_ = std::move(callback); }

  bool ReadWholeFile(const std::string& fileName, std::string& content) const;
  bool CountRecords(const std::string& fileName, size_t& count) const;
  // Records from the start of the file into records (replacing what it
  // held), until the end of the file or maxIndex + 1 records. False when the
  // file cannot be read or ends inside a record (the whole records before
  // it are kept).
  bool ReadRecords(const std::string& fileName, std::vector<TStoreDataRecord>& records, int maxIndex) const;

 private:
  // text, and the reason on a line of its own when there is one.
  void Error(const std::string& text, const std::string& reason = {}) const;
  // The records of content; false with why at the first cut record.
  bool ParseRecords(const std::string& fileName, std::string_view content,
                    std::vector<TStoreDataRecord>* records, size_t maxCount, size_t& count) const;

  int32_t logId_;
  TStoreErrorCallback onError_;
};

}  // namespace zrv
