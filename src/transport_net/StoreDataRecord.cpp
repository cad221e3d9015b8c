/*
 * Encodes and decodes the store's binary records and the length-framed lines inside them, and
 * reads whole files of such records. EncodeStoreRecord and ScanStoreRecord mirror each other, as
 * do AppendStoreLine and SplitStoreLines, so a change to one side needs the same change on the
 * other. The loader reads a file into memory, and ParseRecords then calls ScanStoreRecord
 * repeatedly, moving on by the size it reports.
 */
#include "transport_net/StoreDataRecord.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "foundation/Format.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"

namespace zrv {

namespace {

void AppendLE64(std::string& out, uint64_t v) {
  // Shifting byte by byte gives the same file on hosts of either byte order.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AppendLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t DoubleBits(double d) {
  uint64_t bits = 0;
  // Copying the bits keeps the exact value and avoids the undefined behaviour of reading a double
  // through an integer pointer.
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

double BitsToDouble(uint64_t bits) {
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

std::string EncodeStoreRecord(const TStoreDataRecord& record) {
  std::string out;
  // 300 data bytes make a 320-byte record whose length field reads 2C 01 00 00.
  out.reserve(kStoreRecordHeaderSize + record.Data.size());
  AppendLE64(out, DoubleBits(record.StartTime));
  AppendLE64(out, DoubleBits(record.EndTime));
  AppendLE32(out, static_cast<uint32_t>(record.Data.size()));
  out += record.Data;
  return out;
}

TStoreRecordScan ScanStoreRecord(std::string_view bytes, TStoreDataRecord& record, size_t& consumed) {
  consumed = 0;
  if (bytes.size() < kStoreRecordHeaderSize) return TStoreRecordScan::NeedMore;
  const uint32_t length = ReadLE32(bytes, 16);
  // The size test above keeps this subtraction from going below zero, and no sum with a huge
  // length can wrap. The record is not changed until both tests pass.
  if (bytes.size() - kStoreRecordHeaderSize < length) return TStoreRecordScan::NeedMore;
  record.StartTime = BitsToDouble(ReadLE64(bytes, 0));
  record.EndTime = BitsToDouble(ReadLE64(bytes, 8));
  record.Data.assign(bytes.substr(kStoreRecordHeaderSize, length));
  // At least 20 even for empty data, so a caller stepping by it always moves forward.
  consumed = kStoreRecordHeaderSize + length;
  return TStoreRecordScan::Record;
}

bool AppendStoreLine(std::string& data, std::string_view line) {
  if (line.size() > kStoreMaxLineLength) return false;
  // "abc" becomes 03 followed by its three bytes; an empty line becomes a single zero byte.
  data.push_back(static_cast<char>(line.size()));
  data.append(line);
  return true;
}

bool SplitStoreLines(std::string_view data, std::vector<std::string>& lines) {
  while (!data.empty()) {
    // The cast matters for lengths from 128 up, which a signed char would turn negative.
    const size_t n = static_cast<uint8_t>(data[0]);
    // For 05 'a' 'b', 2 bytes follow but 5 are announced, so the split stops here.
    if (data.size() - 1 < n) return false;
    lines.emplace_back(data.substr(1, n));
    data.remove_prefix(1 + n);
  }
  return true;
}

bool DateTimeFromFileName(std::string_view name, double& dateTime) {
  dateTime = 0;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // 15 is the length of the time text; the extension after it is not checked.
  if (name.size() < 15) return false;
  try {
    dateTime = ArchiveTimeStrToDateTime(name.substr(0, 15));
    return true;
  } catch (const std::invalid_argument&) {
    dateTime = 0;
    return false;
  }
}

std::string TimeRangeText(const TStoreDataRecord& record) {
  return FormatDateTime("c", record.StartTime) + "-" + FormatDateTime("c", record.EndTime);
}

// ---- TStoreDataLoader ------------------------------------------------------------

void TStoreDataLoader::Error(const std::string& text, const std::string& reason) const {
  if (onError_) {
    onError_(reason.empty() ? text : text + "\r\n" + reason);
  } else if (reason.empty()) {
    LogError(logId_, "### StoreDataLoader " + text);
  } else {
    LogErrorLines(logId_, {"### StoreDataLoader " + text, reason});  // the reason on a line of its own
  }
}

bool TStoreDataLoader::ReadWholeFile(const std::string& fileName, std::string& content) const {
  content.clear();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    Error("Error on reading file: " + fileName, std::strerror(errno));
    return false;
  }
  // A short read keeps what was read.
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) content.append(buf, static_cast<size_t>(in.gcount()));
  // Reaching the end sets the fail and eof flags too, so bad alone marks a real read error. A file
  // of 70000 bytes arrives as 65536, then 4464, and a third read of 0 bytes ends the loop.
  if (in.bad()) {
    Error("Error on reading file: " + fileName, "read failed");
    return false;
  }
  return true;
}

bool TStoreDataLoader::ParseRecords(const std::string& fileName, std::string_view content,
                                    std::vector<TStoreDataRecord>* records, size_t maxCount,
                                    size_t& count) const {
  count = 0;
  size_t offset = 0;
  TStoreDataRecord record;
  while (offset < content.size() && count < maxCount) {
    size_t consumed = 0;
    if (ScanStoreRecord(content.substr(offset), record, consumed) == TStoreRecordScan::NeedMore) {
      // The length field is read only when the header is complete. With 12 bytes left the text
      // says "12 of at least 20"; with 100 left and a length of 300 it says "100 of at least 320".
      Error(
          "Error on reading file: " + fileName,
          fmt::format("record at offset {} is cut: {} of at least {} bytes", offset, content.size() - offset,
                      content.size() - offset < kStoreRecordHeaderSize
                          ? kStoreRecordHeaderSize
                          : kStoreRecordHeaderSize + ReadLE32(content, offset + 16)));
      return false;
    }
    // Without a vector the records are just counted. Moving is fine because the next scan sets all
    // three fields again.
    if (records) records->push_back(std::move(record));
    offset += consumed;
    ++count;
  }
  return true;
}

bool TStoreDataLoader::CountRecords(const std::string& fileName, size_t& count) const {
  count = 0;
  std::string content;
  if (!ReadWholeFile(fileName, content)) return false;
  // If the file is cut, count still holds the number of whole records before the cut.
  return ParseRecords(fileName, content, nullptr, SIZE_MAX, count);
}

bool TStoreDataLoader::ReadRecords(const std::string& fileName, std::vector<TStoreDataRecord>& records,
                                   int maxIndex) const {
  records.clear();
  // A negative index asks for nothing and succeeds without opening the file.
  if (maxIndex < 0) return true;
  std::string content;
  if (!ReadWholeFile(fileName, content)) return false;
  size_t count = 0;
  // The index is zero-based, so 0 reads one record. The cast precedes the addition, so the largest
  // int does not overflow. A cut beyond the limit goes unnoticed.
  return ParseRecords(fileName, content, &records, static_cast<size_t>(maxIndex) + 1, count);
}

}  // namespace zrv
