/*
 * Checks the stored record format from single bytes up to whole files. Records are encoded and
 * scanned back first, then come the length-prefixed lines inside a record's data and the times
 * read from file names. The loader tests write encoded records to a temporary folder and read them
 * back, with error texts collected through a callback. A scan that finds too little data consumes
 * nothing, while the loader keeps the whole records before a cut and still reports failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Format.h"
#include "foundation/SettingsTestSupport.h"
#include "transport_net/StoreDataRecord.h"

namespace zrv {
namespace {

using testing::TempFolder;
using testing::WriteText;

TEST(StoreDataRecord, EncodesLittleEndianHeaderAndData) {
  // 1.0 is 0x3FF0000000000000, 2.5 is 0x4004000000000000.
  const std::string bytes = EncodeStoreRecord({1.0, 2.5,
                                               "\x02"
                                               "ab"});
  // The header takes 20 bytes: two doubles of 8 and a length of 4, here 3. The explicit size of 23
  // is needed because the literal would otherwise end at its first zero byte. "\x02" stands apart
  // from "ab" because a and b would be read as further hex digits.
  EXPECT_EQ(bytes, std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F"
                               "\x00\x00\x00\x00\x00\x00\x04\x40"
                               "\x03\x00\x00\x00"
                               "\x02"
                               "ab",
                               23));
}

TEST(StoreDataRecord, ScanNeedsTheWholeRecordAtEverySplit) {
  // 300 is 0x012C, so the length needs its second byte as well.
  const std::string one = EncodeStoreRecord({45000.25, 45000.5, std::string(300, 'q')});
  const std::string two = one + EncodeStoreRecord({45000.5, 45000.75, ""});
  // Cuts at 0 to 319 bytes, through the header as well as the data. consumed starts at 99 to show
  // that the scan really sets it to 0.
  for (size_t cut = 0; cut < one.size(); ++cut) {
    TStoreDataRecord r;
    size_t consumed = 99;
    ASSERT_EQ(ScanStoreRecord(std::string_view(two).substr(0, cut), r, consumed), TStoreRecordScan::NeedMore)
        << cut;
    EXPECT_EQ(consumed, 0u);
  }
  TStoreDataRecord r;
  size_t consumed = 0;
  ASSERT_EQ(ScanStoreRecord(two, r, consumed), TStoreRecordScan::Record);
  // The scan stops at the end of the first record, and consumed is the offset at which the next
  // one starts.
  EXPECT_EQ(consumed, one.size());
  EXPECT_EQ(r.StartTime, 45000.25);
  EXPECT_EQ(r.EndTime, 45000.5);
  EXPECT_EQ(r.Data, std::string(300, 'q'));
  ASSERT_EQ(ScanStoreRecord(std::string_view(two).substr(consumed), r, consumed), TStoreRecordScan::Record);
  // A record without data is just its 20-byte header.
  EXPECT_EQ(consumed, 20u);
  EXPECT_EQ(r.Data, "");
}

TEST(StoreDataRecord, HugeLengthAsksForMoreInsteadOfReadingPastTheEnd) {
  std::string bytes = EncodeStoreRecord({1, 2, "abc"});
  // The length field is at offsets 16 to 19 and now reads 4294967295. Adding the 20 header bytes
  // in 32 bits would wrap to 19, less than the 23 bytes present, and the record would look
  // complete.
  bytes[16] = '\xFF';
  bytes[17] = '\xFF';
  bytes[18] = '\xFF';
  bytes[19] = '\xFF';
  TStoreDataRecord r;
  size_t consumed = 0;
  EXPECT_EQ(ScanStoreRecord(bytes, r, consumed), TStoreRecordScan::NeedMore);
}

TEST(StoreDataRecord, LinesAreFramedByALengthByte) {
  std::string data;
  EXPECT_TRUE(AppendStoreLine(data, "ab"));
  EXPECT_TRUE(AppendStoreLine(data, ""));
  EXPECT_TRUE(AppendStoreLine(data, std::string(255, 'x')));
  // One length byte reaches up to 255, so a line of 256 is refused. The comparison below shows
  // that data is left unchanged by the refusal.
  EXPECT_FALSE(AppendStoreLine(data, std::string(256, 'y')));
  EXPECT_EQ(data, std::string("\x02"
                              "ab"
                              "\x00"
                              "\xFF",
                              5) +
                      std::string(255, 'x'));
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitStoreLines(data, lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"ab", "", std::string(255, 'x')}));
  lines.clear();
  // The second line claims five bytes but two follow. The split fails, yet the line before it
  // stays in the result.
  EXPECT_FALSE(SplitStoreLines(std::string("\x01"
                                           "a"
                                           "\x05"
                                           "bc",
                                           5),
                               lines));
  EXPECT_EQ(lines, std::vector<std::string>{"a"});
}

TEST(StoreDataRecord, DateTimeFromFileName) {
  const double t = EncodeDateTime({2025, 1, 1, 12, 34, 56, 0});
  struct Case {
    std::string Name;
    bool Ok;
    double Time;
  };
  // Folder and extension don't matter, but the digits, the underscore and the full length do.
  // Month 13 has the right shape and is still refused.
  const std::vector<Case> cases = {
      {"20250101_123456.dat", true, t},  {"/some/folder/20250101_123456.dat", true, t},
      {"20250101_123456", true, t},      {"2025x101_123456.dat", false, 0},
      {"20250101-123456.dat", false, 0}, {"20250101_12345", false, 0},
      {"20251301_123456.dat", false, 0}, {"", false, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that a failed call sets the time to 0 and does not leave it alone.
    double got = -1;
    EXPECT_EQ(DateTimeFromFileName(c.Name, got), c.Ok) << c.Name;
    EXPECT_EQ(got, c.Time) << c.Name;
  }
}

TEST(StoreDataRecord, TimeRangeTextJoinsDefaultDateTimeTexts) {
  const TStoreDataRecord r{EncodeDateTime({2025, 1, 1, 10, 0, 0, 0}),
                           EncodeDateTime({2025, 1, 1, 10, 1, 2, 0}), ""};
  EXPECT_EQ(TimeRangeText(r), FormatDateTime("c", r.StartTime) + "-" + FormatDateTime("c", r.EndTime));
}

class StoreDataLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Error texts land in the list, where a test can check both their number and their wording.
    loader.SetOnError([this](const std::string& text) { errors.push_back(text); });
  }
  TempFolder dir;
  TStoreDataLoader loader{-1};
  std::vector<std::string> errors;
};

TEST_F(StoreDataLoaderTest, CountsAndReadsRecordsUpToMaxIndex) {
  const std::string name = dir.File("20250101_100000.dat");
  WriteText(name, EncodeStoreRecord({1, 2, "a"}) + EncodeStoreRecord({2, 3, "bb"}) +
                      EncodeStoreRecord({3, 4, "ccc"}));
  size_t count = 0;
  ASSERT_TRUE(loader.CountRecords(name, count));
  EXPECT_EQ(count, 3u);
  std::vector<TStoreDataRecord> records;
  // The limit is the last index wanted, not a count: 1 gives the records 0 and 1.
  ASSERT_TRUE(loader.ReadRecords(name, records, 1));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].StartTime, 2);
  EXPECT_EQ(records[1].Data, "bb");
  // A limit past the end is no error. The vector held two records before and holds three now, so
  // the earlier ones are not added to.
  ASSERT_TRUE(loader.ReadRecords(name, records, 10));
  EXPECT_EQ(records.size(), 3u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(StoreDataLoaderTest, CutFileKeepsTheWholeRecordsAndReportsTheRest) {
  const std::string name = dir.File("cut.dat");
  const std::string whole = EncodeStoreRecord({1, 2, "a"});
  // The second record is 24 bytes long; 22 leave its header whole and two of its four data bytes.
  WriteText(name, whole + EncodeStoreRecord({2, 3, "bbbb"}).substr(0, 22));
  std::vector<TStoreDataRecord> records;
  EXPECT_FALSE(loader.ReadRecords(name, records, 10));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Data, "a");
  ASSERT_EQ(errors.size(), 1u);
  // rfind from position 0 tests for a prefix, which leaves the reason after the line break open.
  EXPECT_EQ(errors[0].rfind("Error on reading file: " + name + "\r\n", 0), 0u) << errors[0];
  size_t count = 0;
  EXPECT_FALSE(loader.CountRecords(name, count));
}

TEST_F(StoreDataLoaderTest, MissingFileIsAnError) {
  std::string content = "stale";
  EXPECT_FALSE(loader.ReadWholeFile(dir.File("missing.dat"), content));
  // A failed read empties the caller's string, so old content can't be taken for the file's.
  EXPECT_EQ(content, "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error on reading file: " + dir.File("missing.dat") + "\r\nNo such file or directory");
}

}  // namespace
}  // namespace zrv
