// Coldfire 7-byte values on the line path: phases with unwrapping, packed
// reports, the channel limit, frequencies, signed values, raw words, tracking.
#include <gtest/gtest.h>

#include "FakeDecoderSource.h"
#include "device/Tavro_ReportDecoders.h"

namespace zrv {
namespace {

using testing::Bytes;
using testing::FakeDecoderSource;
using testing::Report;
using testing::Seven;

// ";" and a value right-aligned in 26 characters.
std::string Field(const std::string& v) {
  // Each field is thus 27 characters with its semicolon; a value longer than 26 is not cut here.
  return ";" + std::string(v.size() < 26 ? 26 - v.size() : 0, ' ') + v;
}

// The line is new for each call, but src keeps its state, so successive calls unwrap against the
// values decoded before.
std::string Decode(FakeDecoderSource& src, const std::string& data) {
  std::string line;
  ProcessBinReport(line, src, data);
  return line;
}

class ColdfireSeparatorTest : public ::testing::TestWithParam<char> {};

// A value is m * 2^(e-35), here 2^19 * 2^-19 = 1. The mantissa has 52 bits, so the range at
// exponent e is 2^(e+17); a smaller value at the same exponent means the counter ran over, and
// 2^33 is added for e = 16.
TEST_P(ColdfireSeparatorTest, PhaseValueThenWrapGiveGoldenLines) {
  const char sep = GetParam();
  FakeDecoderSource src(sep);
  // e = 16, m = 2^19: the value 1.0 with 7 decimals.
  EXPECT_EQ(Decode(src, Report(0x0000, Bytes({0, 0, 0, 0, 8, 0, 0}))),
            "0000;" + std::string(17, ' ') + "1" + sep + "0000000");
  // 0.5 with the same exponent: one wrap of 2^33 periods.
  EXPECT_EQ(Decode(src, Report(0x0000, Bytes({0, 0, 0, 0, 4, 0, 0}))),
            "0000" + Field(std::string("8589934592") + sep + "5000000"));
  EXPECT_EQ(src.state.WrapCount[0], int64_t{1} << 33);
  EXPECT_EQ(src.state.Decimals[0], 7);
  EXPECT_EQ(src.recorded.size(), 2u);
}

// The averaged frequency carries an extra 2^10 and a further division by the interval, 1024 / 1000
// / 1000. Negative values are two's complement in 52 bits, so 2^52 - 2^19 is -2^19, scaled to -1.
TEST_P(ColdfireSeparatorTest, FrequenciesAndSignedValuesCarryTheSeparator) {
  const char sep = GetParam();
  FakeDecoderSource src(sep);
  // Mode 2 at 1 s: 2^(16-35) * 2^19 / 1000 with 12 decimals.
  EXPECT_EQ(Decode(src, Report(0x2900, Seven(16, 1 << 19))),
            "2900" + Field(std::string("0") + sep + "001000000000"));
  // Mode 3 (average): 2^(16-35+10) * 2^19 / 1000 / 1000.
  EXPECT_EQ(Decode(src, Report(0x3900, Seven(16, 1 << 19))),
            "3900" + Field(std::string("0") + sep + "001024000000"));
  // Mode 4: minus one.
  EXPECT_EQ(Decode(src, Report(0x4900, Seven(16, (uint64_t{1} << 52) - (1 << 19)))),
            "4900" + Field(std::string("-1") + sep + "0000000"));
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, ColdfireSeparatorTest, ::testing::Values('.', ','));

// The last... fields are the state seeded before the report; e and m are the value then received.
struct WrapCase {
  const char* name;
  double lastValue;
  int lastExponent;
  int32_t lastTopBits;
  int e;
  uint64_t m;
  int64_t expectedWrap;
};

class ColdfireWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(ColdfireWrapTest, WrapCountFollowsTheExponentRules) {
  const WrapCase& c = GetParam();
  FakeDecoderSource src;
  // Seeding the state directly reaches transitions that would otherwise need a series of reports.
  src.state.LastValue[0] = c.lastValue;
  src.state.LastExponent[0] = c.lastExponent;
  src.state.LastTopBits[0] = c.lastTopBits;
  Decode(src, Report(0x0000, Seven(c.e, c.m)));
  EXPECT_EQ(src.state.WrapCount[0], c.expectedWrap) << c.name;
  EXPECT_EQ(src.state.LastExponent[0], c.e);
  // The top four of the 52 mantissa bits are kept; a later step down in exponent needs them to
  // tell which quarter of the old range the value was in.
  EXPECT_EQ(src.state.LastTopBits[0], static_cast<int32_t>((c.m >> 48) & 0xF));
}

// Larger and smaller than the values they are compared with, so that the new value surely lies
// below or above the last one.
constexpr double kHuge = 1e12;
constexpr double kTiny = 1e-9;
// The highest mantissa bit, which puts a value in the upper half of its range.
constexpr uint64_t kBit51 = uint64_t{1} << 51;
constexpr int64_t P(int n) {
  return int64_t{1} << n;
}

// Stepping up from e = 4, a smaller value adds the old range 2^21. Stepping down from 6 to 5
// halves the range from 2^23 to 2^22, and the old top bits say where the phase stood. At 12 it was
// in the last quarter: a small new value has passed 2^23, so 2^23 is added, while one with bit 51
// set is still in the upper half and gets 2^22. A change of more than one exponent step gives no
// usable relation and leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColdfireWrapTest,
    ::testing::Values(WrapCase{"first value", 0, 4, 0, 4, 1 << 10, 0},
                      WrapCase{"same exponent, smaller", kHuge, 4, 0, 4, 1 << 10, P(21)},
                      WrapCase{"same exponent, larger", kTiny, 4, 0, 4, 1 << 10, 0},
                      WrapCase{"one up, smaller", kHuge, 4, 0, 5, 1 << 10, P(21)},
                      // x = 3000000 > 2^21 + last: minus 2^21 modulo 2^62.
                      WrapCase{"one up, far above", kTiny, 4, 0, 5, uint64_t{3000000} << 30, P(62) - P(21)},
                      WrapCase{"one down, quarter 0", kHuge, 6, 0, 5, 1 << 10, 0},
                      WrapCase{"one down, quarter 4", kHuge, 6, 4, 5, 1 << 10, P(22)},
                      WrapCase{"one down, quarter 4, top bit 3", kHuge, 6, 4, 5, kBit51, 0},
                      WrapCase{"one down, quarter 8", kHuge, 6, 8, 5, kBit51, P(22)},
                      WrapCase{"one down, quarter 12", kHuge, 6, 12, 5, 1 << 10, P(23)},
                      WrapCase{"one down, quarter 12, top bit 3", kHuge, 6, 12, 5, kBit51, P(22)},
                      WrapCase{"jump", kHuge, 3, 0, 6, 1 << 10, 0}),
    [](const auto& info) {
      // GoogleTest accepts letters, digits and underscores in parameter names, so commas and
      // spaces are replaced. The results must stay distinct.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ColdfireTest, ExponentJumpClearsAnEarlierWrapCount) {
  FakeDecoderSource src;
  Decode(src, Report(0x0000, Seven(3, uint64_t{1} << 40)));  // 256
  Decode(src, Report(0x0000, Seven(3, uint64_t{1} << 39)));  // 128: wrap by 2^20
  EXPECT_EQ(src.state.WrapCount[0], P(20));
  Decode(src, Report(0x0000, Seven(6, uint64_t{1} << 40)));  // exponent 3 -> 6
  EXPECT_EQ(src.state.WrapCount[0], 0);
}

// The smaller value adds 2^33 to 2^62 - 1; taken modulo 2^62 that leaves 2^33 - 1.
TEST(ColdfireTest, WrapCountRunsModulo2Pow62) {
  FakeDecoderSource src;
  src.state.LastValue[0] = kHuge;
  src.state.LastExponent[0] = 16;
  src.state.WrapCount[0] = P(62) - 1;
  Decode(src, Report(0x0000, Seven(16, 1 << 19)));
  EXPECT_EQ(src.state.WrapCount[0], P(33) - 1);
}

// F1 leads a packed report, header 8000 and two slices follow. Bit 15 signals lost data: it counts
// one overflow and one reset and shows in the first line. The next slice uses the header without
// it, so the loss is not handled twice.
TEST(ColdfireTest, PackedReportKeepsReceivedHeaderThenClearsBit15) {
  FakeDecoderSource src;
  const std::string data = Bytes({0xF1, 0x80, 0x00}) + Seven(16, 1 << 19) + Seven(16, 1 << 20);
  EXPECT_EQ(Decode(src, data), "8000" + Field("1.0000000"));
  EXPECT_TRUE(src.state.IsPacked);
  EXPECT_EQ(src.state.PackCount, 1);
  EXPECT_EQ(src.overflows, 1);
  EXPECT_EQ(src.resets, 1);
  EXPECT_TRUE(
      src.Logged("TSourceItem[0].CheckHeader: Device reports lost data -> reset data/timestamp checks"));
  std::string line;
  ProcessPackedReport(line, src);
  EXPECT_EQ(line, "0000" + Field("2.0000000"));
  EXPECT_EQ(src.state.PackCount, 0);
  EXPECT_EQ(src.recorded,
            (std::vector<std::string>{"8000" + Field("1.0000000"), "0000" + Field("2.0000000")}));
  // With PackCount at 0 the call clears the line, so a caller can loop until it is empty.
  ProcessPackedReport(line, src);
  EXPECT_EQ(line, "");
}

TEST(ColdfireTest, TooManyValuesAreCutTo24) {
  FakeDecoderSource src;
  std::string values;
  for (int k = 0; k < 25; ++k) values += Seven(16, 1 << 19);
  const std::string line = Decode(src, Report(0x0000, values));
  // The 4 header digits and 24 fields of 27 characters each.
  EXPECT_EQ(line.size(), 4 + 24 * 27u);
  EXPECT_TRUE(src.Logged(
      "TSourceItem[0].CheckHeader Measured data too long, 25 channels reported, truncated to 24 channels"));
}

// Cutting to 24 values must not shorten the stride between slices, which remains 25 * 7 bytes. If
// the second slice began right after the 24th value, its first field would show the 3.0.
TEST(ColdfireTest, PackedSlicesWithTooManyValuesKeepTheirBoundaries) {
  FakeDecoderSource src;
  std::string first, second;
  for (int k = 0; k < 24; ++k) first += Seven(16, 1 << 19);   // 1.0
  first += Seven(16, 3 << 19);                                // 3.0, the 25th value
  for (int k = 0; k < 25; ++k) second += Seven(16, 1 << 20);  // 2.0
  std::string line = Decode(src, Bytes({0xF1, 0x00, 0x00}) + first + second);
  EXPECT_EQ(line.size(), 4 + 24 * 27u);
  ProcessPackedReport(line, src);
  ASSERT_EQ(line.size(), 4 + 24 * 27u);
  EXPECT_EQ(line.substr(0, 31), "0000" + Field("2.0000000"));
  EXPECT_EQ(line.substr(line.size() - 27), Field("2.0000000"));
}

TEST(ColdfireTest, SignOfLargeDifferencesIsKept) {
  FakeDecoderSource src;
  // -2^32 * 2^(16-35): the low 32 bits of the mantissa are zero.
  EXPECT_EQ(Decode(src, Report(0x4000, Seven(16, (uint64_t{1} << 52) - (uint64_t{1} << 32)))),
            "4000" + Field("-8192.0000000"));
  // The kept top bits are signed in this mode. The two reports that follow show that differences
  // are not unwrapped, although -0.5 comes after 0.5.
  EXPECT_LT(src.state.LastTopBits[0], 0);
  EXPECT_EQ(Decode(src, Report(0x4000, Seven(16, 1 << 18))), "4000" + Field("0.5000000"));
  EXPECT_EQ(Decode(src, Report(0x4000, Seven(16, (uint64_t{1} << 52) - (1 << 18)))),
            "4000" + Field("-0.5000000"));
}

// At 1 s the scale is 1024 / 1000. With several values the first one stays as it is; a value
// standing alone is scaled.
TEST(ColdfireTest, AverageDifferencesScaleAllButTheFirstValue) {
  FakeDecoderSource src;
  EXPECT_EQ(Decode(src, Report(0x5900, Seven(16, 1 << 19) + Seven(16, 1 << 19))),
            "5900" + Field("1.0000000") + Field("1.0240000"));
  // A single value is scaled.
  EXPECT_EQ(Decode(src, Report(0x5900, Seven(16, 1 << 19))), "5900" + Field("1.0240000"));
}

// A missing interval becomes a 7FF0 report line and a log entry, so the reader of the lines learns
// which header was refused.
TEST(ColdfireTest, IntervalWithoutTableEntryIsAnErrorReportWhereTheTableIsNeeded) {
  FakeDecoderSource src;
  // Rate index 15 with bit 1: interval index 29.
  EXPECT_EQ(Decode(src, Report(0x1F02, Seven(16, 1 << 19))), "7FF0; unsupported interval in header 1F02");
  EXPECT_EQ(Decode(src, Report(0x2F02, Seven(16, 1 << 19))), "7FF0; unsupported interval in header 2F02");
  EXPECT_EQ(Decode(src, Report(0x5F02, Seven(16, 1 << 19))), "7FF0; unsupported interval in header 5F02");
  EXPECT_TRUE(src.Logged("ProcessBinData: unsupported interval in header 1F02"));
  // Plain phases and differences need no table.
  EXPECT_EQ(Decode(src, Report(0x0F02, Seven(16, 1 << 19))), "0F02" + Field("1.0000000"));
  EXPECT_EQ(Decode(src, Report(0x4F02, Seven(16, 1 << 19))), "4F02" + Field("1.0000000"));
  // The last table entry (index 20) works.
  EXPECT_EQ(Decode(src, Report(0x2602, Seven(16, 1 << 19))).substr(0, 5), "2602;");
}

// Each group of seven bytes is shown as three 16-bit words, and its seventh byte (07 and 0E here)
// does not appear.
TEST(ColdfireTest, RawWordsOnlyWhenMode6IsAllowed) {
  FakeDecoderSource src;
  const std::string data = Report(0x6000, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(Decode(src, data), "7FF0; unsupported mode");
  src.state.AllowMode6 = true;
  EXPECT_EQ(Decode(src, data), "6000; 0102,0304,0506; 0809,0A0B,0C0D");
}

// An incomplete value at the end is dropped, which may leave the header alone. A report too short
// for its header, under 2 bytes or under 3 when packed, gives an error line, but empty input gives
// an empty line.
TEST(ColdfireTest, ShortPayloadGivesFewerValues) {
  FakeDecoderSource src;
  EXPECT_EQ(Decode(src, Report(0x0000, Seven(16, 1 << 19) + Bytes({1, 2, 3}))), "0000" + Field("1.0000000"));
  EXPECT_EQ(Decode(src, Report(0x0000, Bytes({1, 2, 3}))), "0000");
  EXPECT_EQ(Decode(src, Bytes({0x09})), "7FF0; invalid report length 1");
  EXPECT_EQ(Decode(src, Bytes({0xF3, 0x00})), "7FF0; invalid report length 2");
  EXPECT_EQ(Decode(src, ""), "");
}

// 19 digits and the separator leave room for 5 of the 7 decimals.
TEST(ColdfireTest, WideWholePartDropsFractionDigits) {
  FakeDecoderSource src;
  src.state.WrapCount[0] = P(62) - 2;
  // 1 + 2^62 - 2 has 19 digits: the text is cut to 25 characters.
  EXPECT_EQ(Decode(src, Report(0x0000, Seven(16, 1 << 19))), "0000; 4611686018427387903.00000");
}

// Ignored reports give no line, are not recorded and do not activate the data check. The end
// message comes with the second one, when the counter runs out.
TEST(ColdfireTest, TrackingCountsIgnoresAndLogsDataReports) {
  FakeDecoderSource src;
  src.state.ReportLog = true;
  src.state.IgnoreDataCounter = 2;
  const std::string data = Report(0x0900, Seven(16, 1 << 19));
  EXPECT_EQ(Decode(src, data), "");
  EXPECT_FALSE(src.Logged("END ignore Data"));
  EXPECT_EQ(Decode(src, data), "");
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessBinReport END ignore Data"));
  EXPECT_FALSE(src.state.DataCheckActive);
  EXPECT_TRUE(src.recorded.empty());

  // With a timestamp already seen, the next data report that is not ignored switches the data
  // check on.
  src.state.FirstTimestampReceived = true;
  const std::string line = Decode(src, data);
  EXPECT_EQ(line, "0900" + Field("1.0000000"));
  EXPECT_TRUE(src.state.DataCheckActive);
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessBinReport: FirstDataReceived"));
  EXPECT_TRUE(src.Logged("         " + line));
  EXPECT_EQ(src.state.DataPerSecondCounter, 1u);
  EXPECT_EQ(src.state.LastReportHeader, 0x0900u);
  EXPECT_EQ(src.state.DataHeader, 0x0900u);
  Decode(src, Report(0x8900, Seven(16, 1 << 19)));  // lost data: reset, then counted again
  EXPECT_EQ(src.resets, 1);
  // Bit 15 is gone from the stored header, so 8900 compares equal to the 0900 reports around it.
  EXPECT_EQ(src.state.DataHeader, 0x0900u);
}

}  // namespace
}  // namespace zrv
