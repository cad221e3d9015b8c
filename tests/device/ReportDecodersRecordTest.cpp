// Record path: records from Coldfire payloads and text reports, and the
// rework of ESP and YDW records.
#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>

#include "FakeDecoderSource.h"
#include "device/Tavro_ReportDecoders.h"
#include "foundation/Tavro_CommonTypes.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {
namespace {

using testing::Bytes;
using testing::EspPhase;
using testing::FakeDecoderSource;
using testing::LittleEndian;
using testing::Report;
using testing::Seven;

// A binary report through the header check and the record converter, as the
// source's record path runs them.
TTavro_ReportStruct BinRecord(FakeDecoderSource& src, const std::string& data) {
  std::string rest;
  // CheckHeader fills src.state and leaves the payload in rest, so it has to run before the
  // branches below, which pick the converter by IsDataReport and HeaderWord.
  EXPECT_TRUE(CheckHeader(rest, src, data, false));
  TTavro_ReportStruct r;
  if (src.state.IsDataReport)
    ConvertBinMeasurementReport(r, src, rest);
  else if (src.state.HeaderWord == 0x7900)
    ConvertBinVKPReport(r, src, rest);
  else
    ConvertBinMessageReport(r, src, rest);
  return r;
}

// Text counterpart of BinRecord, with an extra branch for 7EFF. Exceptions from the header check
// or a converter pass through, which MalformedNumbersThrow relies on.
TTavro_ReportStruct TextRecord(FakeDecoderSource& src, const std::string& text) {
  std::string rest;
  CheckASCIIHeader(rest, src, text);
  TTavro_ReportStruct r;
  const uint32_t h = static_cast<uint32_t>(src.state.HeaderWord);
  if (src.state.IsDataReport)
    ConvertAsciiQMJMeasurmentReport(r, src, rest);
  else if (h == 0x7900)
    ConvertAsciiVKPMeasurmentReport(r, src, rest);
  else if (h == 0x7EFF)
    ConvertAscii7EFFReport(r, src, rest);
  else
    ConvertAsciiMessageReport(r, src, rest);
  return r;
}

TEST(RecordTest, ColdfirePhasesUnwrapLikeTheLinePath) {
  FakeDecoderSource src;
  // One cycle is 2^19 counts in this payload, so 1 << 19 is phase 1 with fraction 0.
  TTavro_ReportStruct r = BinRecord(src, Report(0x0000, Seven(16, 1 << 19)));
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Phase);
  EXPECT_EQ(r.GetReportId(), 0x0000);
  EXPECT_EQ(r.GetPhases()[0], (TTavro_Phase{1, 0.0}));
  EXPECT_EQ(r.GetDecimals()[0], 7);
  EXPECT_EQ(r.ToReportLine(src.state.FormatSettings), "0000;" + std::string(17, ' ') + "1.0000000");
  // The raw phase falls from 1.0 to 0.5, which is taken as a wrap of the 52-bit count. One wrap is
  // 2^52 / 2^19 = 2^33 cycles, so the result is 2^33 + 0.5. The earlier phase is kept in src, so
  // both reports must go through the same source.
  r = BinRecord(src, Report(0x0000, Seven(16, 1 << 18)));
  EXPECT_EQ(r.GetPhases()[0], (TTavro_Phase{int64_t{1} << 33, 0.5}));

  // The same reports on the line path give the same line.
  FakeDecoderSource lineSrc;
  // At the end line holds just the second report, but the first is still needed: it gives lineSrc
  // the same earlier phase that src had.
  std::string line;
  ProcessBinReport(line, lineSrc, Report(0x0000, Seven(16, 1 << 19)));
  ProcessBinReport(line, lineSrc, Report(0x0000, Seven(16, 1 << 18)));
  EXPECT_EQ(r.ToReportLine(src.state.FormatSettings), line);
}

TEST(RecordTest, DifferencesKeepTheirSign) {
  FakeDecoderSource src;
  // Differences are signed 52-bit counts. 2^52 - 2^18 stands for -2^18, or -0.5 cycles; 3 << 18 is
  // 1.5 cycles; 2^52 - 2^32 stands for -2^32, or -2^13 = -8192 cycles.
  const TTavro_ReportStruct r =
      BinRecord(src, Report(0x4900, Seven(16, (uint64_t{1} << 52) - (1 << 18)) + Seven(16, 3 << 18) +
                                        Seven(16, (uint64_t{1} << 52) - (uint64_t{1} << 32))));
  ASSERT_EQ(r.GetValueCount(), 3);
  // The split is toward zero and both parts carry the sign. With a whole part of 0, the fraction
  // alone shows it.
  EXPECT_EQ(r.GetPhases()[0], (TTavro_Phase{0, -0.5}));
  EXPECT_EQ(r.GetPhases()[1], (TTavro_Phase{1, 0.5}));
  EXPECT_EQ(r.GetPhases()[2], (TTavro_Phase{-8192, 0.0}));
}

TEST(RecordTest, FrequenciesAreDoublesTimes1000) {
  FakeDecoderSource src;
  const TTavro_ReportStruct r = BinRecord(src, Report(0x2900, Seven(16, 1 << 19)));
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Double);
  EXPECT_EQ(r.GetReportId(), 0x2900);
  // The count 2^19 becomes 1.0. The 12 decimals fit the text form of the same value,
  // 0.001000000000, as it stands before the factor 1000.
  EXPECT_DOUBLE_EQ(r.GetDoubles()[0], 1.0);
  EXPECT_EQ(r.GetDecimals()[0], 12);
}

TEST(RecordTest, UnsupportedIntervalAndRawDataGiveNoValues) {
  FakeDecoderSource src;
  // The header check accepts both headers. It is the converter that turns 2F02 into an error,
  // while 6000 ends as an empty record without one.
  TTavro_ReportStruct r = BinRecord(src, Report(0x2F02, Seven(16, 1 << 19)));
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Error);
  EXPECT_EQ(r.GetErrorCode(), Tavro_Err_BadFormat);
  EXPECT_EQ(r.GetErrorText(), "unsupported interval in header 2F02");
  r = BinRecord(src, Report(0x6000, Seven(16, 1 << 19)));
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
}

// A 7-byte VKP item with A, B and C.
std::string VkpItem(int a, int b, int c, int position) {
  // A takes 14 bits in bytes 0 and 1, B 14 bits in bytes 2 and 3, low seven bits first, and C 24
  // bits in bytes 4 to 6, low byte first. The high bit of byte 0 is set; that of byte 1 is set
  // while position is above 1. VkpItem(1, 1, 5, 1) gives 81 00 01 00 05 00 00.
  return Bytes({0x80 | (a & 0x7F), ((a >> 7) & 0x7F) | (position > 1 ? 0x80 : 0), b & 0x7F, (b >> 7) & 0x7F,
                c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF});
}

TEST(RecordTest, VkpItemsLastFirstAndSyncErrors) {
  FakeDecoderSource src;
  // Positions count down to 1 at the end of the payload. The values keep the payload order, so
  // position 2 becomes index 0.
  TTavro_ReportStruct r = BinRecord(src, Report(0x7900, VkpItem(3, 1, 1, 2) + VkpItem(1, 1, 5, 1)));
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Double);
  EXPECT_EQ(r.GetValueCount(), 2);
  EXPECT_DOUBLE_EQ(r.GetDoubles()[0], 500.0);
  EXPECT_DOUBLE_EQ(r.GetDoubles()[1], 100.1);
  EXPECT_EQ(src.receivedSec, 1);
  EXPECT_EQ(r.ToReportLine(src.state.FormatSettings), "7900;       500.00;       100.10");

  // An item may also have six bytes with no high bit set.
  r = BinRecord(src, Report(0x7900, Bytes({10, 0, 0, 1, 0, 0})));
  EXPECT_DOUBLE_EQ(r.GetDoubles()[0], 100.5);

  // Eight bytes do not divide into 7-byte items. While ReSynced is false such an error is just
  // logged and the record stays empty; once it is true, the same kind of error becomes a 7F90
  // message.
  r = BinRecord(src, Report(0x7900, std::string(8, '\x81')));
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);
  EXPECT_TRUE(src.Logged("TSourceItem[0].ReadVKP: ignore first 7900 SyncError (Length): 8181818181818181"));
  src.state.ReSynced = true;
  // The length of 14 is right here, but the last item still has the high bit of byte 1 set, so the
  // countdown never reaches position 1.
  r = BinRecord(src, Report(0x7900, VkpItem(3, 1, 1, 2) + VkpItem(1, 1, 5, 2)));
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Message);
  EXPECT_EQ(r.GetReportId(), 0x7F90);
  // This path repeats the header inside the text; the ESP path gives the same message without it.
  EXPECT_EQ(r.GetDataString(), "7F90: Sync Error with VKP data");
  // More items than channels.
  std::string items;
  // The 25 items are well formed and count down to 1, so just the limit of 24 values can fail
  // them. They are refused as a whole, not cut to 24.
  for (int p = 25; p >= 1; --p) items += VkpItem(3, 1, 1, p);
  r = BinRecord(src, Report(0x7900, items));
  EXPECT_EQ(r.GetReportId(), 0x7F90);
}

TEST(RecordTest, MessagePayloads) {
  FakeDecoderSource src;
  // Values are 4 bytes, high byte first, in thousandths: 0x3039 = 12345 gives 12.345. FFFFFFFF
  // reads as 0, not as -0.001.
  TTavro_ReportStruct r = BinRecord(src, Report(0x7901, Bytes({0, 0, 0x30, 0x39, 0xFF, 0xFF, 0xFF, 0xFF})));
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Double);
  // The payload carries two values, yet the record spans 24, with decimals set up to the last
  // index.
  EXPECT_EQ(r.GetValueCount(), 24);
  EXPECT_DOUBLE_EQ(r.GetDoubles()[0], 12.345);
  EXPECT_DOUBLE_EQ(r.GetDoubles()[1], 0.0);
  EXPECT_EQ(r.GetDecimals()[23], 3);

  r = BinRecord(src, Report(0x7902, "abc"));
  EXPECT_EQ(r.GetReportId(), 0x7902);
  // The text comes from the source's own 7902 check, which the fake answers from check7902Text,
  // and not from the payload "abc".
  EXPECT_EQ(r.GetDataString(), " 1;2;1");
  src.check7902Text = "";
  r = BinRecord(src, Report(0x7902, "abc"));
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::None);

  // Sixteen bytes make one user entry. One byte less gives an Error record instead of a partial
  // entry.
  r = BinRecord(src, Report(0x7030, std::string(16, '\0')));
  EXPECT_EQ(r.GetDataString(), "Connected users:  1: 16 bytes");
  r = BinRecord(src, Report(0x7030, std::string(15, '\0')));
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Error);

  r = BinRecord(src, Report(0x7123, "abc"));
  EXPECT_EQ(r.GetReportId(), 0x7123);
  EXPECT_EQ(r.GetDataString(), "abc");
  // An overlong message is refused with its length in the text, not shortened.
  r = BinRecord(src, Report(0x7123, std::string(497, 'x')));
  EXPECT_EQ(r.GetErrorText(), "Message too long (497)");
}

TEST(RecordTest, ReportShorterThanItsHeaderIsAnErrorRecord) {
  FakeDecoderSource src;
  // The old content shows that a failed header check clears rest instead of leaving stale payload
  // behind.
  std::string rest = "old";
  EXPECT_FALSE(CheckHeader(rest, src, Bytes({0xF2, 0x09}), false));
  EXPECT_EQ(rest, "");
  EXPECT_FALSE(src.state.IsDataReport);
  TTavro_ReportStruct r;
  // With IsDataReport false, a caller that ignores the failed check ends in the message converter,
  // which must report the error itself.
  ConvertBinMessageReport(r, src, rest);
  EXPECT_EQ(r.GetKind(), TTavro_ReportKind::Error);
  EXPECT_EQ(r.GetErrorText(), "invalid report: too short for its header");
  EXPECT_FALSE(CheckESPHeader(rest, src, Bytes({0x09})));
  EXPECT_EQ(src.state.HeaderWord, kDecodeErrorHeader);
}

// The parameter is the decimal separator, used both in the report text and for the source that
// parses it.
class TextRecordTest : public ::testing::TestWithParam<char> {};

TEST_P(TextRecordTest, PhasesAndFrequenciesFromText) {
  const char sep = GetParam();
  const std::string s(1, sep);
  FakeDecoderSource src(sep);
  // The second value is the hard one: its whole part reads as -0, an integer without a sign, so
  // the minus has to move to the fraction.
  TTavro_ReportStruct r = TextRecord(src, "0900;   12" + s + "5000000;  -0" + s + "25;-1" + s + "5");
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Phase);
  EXPECT_EQ(r.GetReportId(), 0x0900);
  EXPECT_EQ(r.GetPhases()[0], (TTavro_Phase{12, 0.5}));
  EXPECT_EQ(r.GetPhases()[1], (TTavro_Phase{0, -0.25}));
  EXPECT_EQ(r.GetPhases()[2], (TTavro_Phase{-1, -0.5}));
  // Decimals are counted per value from the digits in the text: 5000000 gives 7 and 25 gives 2.
  EXPECT_EQ(r.GetDecimals()[0], 7);
  EXPECT_EQ(r.GetDecimals()[1], 2);
  EXPECT_TRUE(src.Logged("ConvertAsciiQMJMeasurmentReport 12" + s + "5000000;  -0" + s + "25;-1" + s + "5"));

  r = TextRecord(src, "2900;  0" + s + "001000000000");
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Double);
  EXPECT_DOUBLE_EQ(r.GetDoubles()[0], 1.0);

  // The closing semicolon does not add a third, empty value.
  r = TextRecord(src, "7900;       500" + s + "00;       100" + s + "10;");
  EXPECT_EQ(r.GetValueCount(), 2);
  EXPECT_DOUBLE_EQ(r.GetDoubles()[1], 100.1);

  r = TextRecord(src, "7901;        12" + s + "345;         0" + s + "000;");
  EXPECT_DOUBLE_EQ(r.GetDoubles()[0], 12.345);
  EXPECT_EQ(r.GetDecimals()[0], 3);
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, TextRecordTest, ::testing::Values('.', ','));

// A plain TEST runs once, with the fake's default separator. The parameterized suite is registered
// under the BothSeparators prefix, so the two names do not clash.
TEST(TextRecordTest, MessagesAnd7EFF) {
  FakeDecoderSource src;
  TTavro_ReportStruct r = TextRecord(src, "7016; 1234");
  EXPECT_EQ(r.GetReportId(), 0x7016);
  EXPECT_EQ(r.GetTimestamp(), 1234);
  r = TextRecord(src, "7020; $0900");
  EXPECT_EQ(r.GetDataString(), Bytes({0x09, 0x00}));
  // The header is the first four characters; no semicolon is needed after it.
  r = TextRecord(src, "7001VERSION QMJ");
  EXPECT_EQ(r.GetDataString(), "VERSION QMJ");
  // Fields are 32-bit hex in two's complement, so FFFFFFFF is -1.
  r = TextRecord(src, "7EFF;0000000A; FFFFFFFF");
  ASSERT_EQ(r.GetKind(), TTavro_ReportKind::Int32);
  EXPECT_EQ(r.GetInt32s()[0], 10);
  EXPECT_EQ(r.GetInt32s()[1], -1);
}

TEST(TextRecordTest, MalformedNumbersThrow) {
  FakeDecoderSource src;
  EXPECT_THROW(TextRecord(src, "0900; abc"), std::invalid_argument);
  EXPECT_THROW(TextRecord(src, "0900; 1.5x"), std::invalid_argument);
  // The whole part is beyond the int64_t range of about 9.22e18. Overflow is reported with the
  // same exception type as bad syntax, so callers need one handler.
  EXPECT_THROW(TextRecord(src, "0900; 99999999999999999999.5"), std::invalid_argument);
  EXPECT_THROW(TextRecord(src, "2900; 1,5,5"), std::invalid_argument);
  EXPECT_THROW(TextRecord(src, "7015; five"), std::invalid_argument);
  EXPECT_THROW(TextRecord(src, "7EFF;XYZ"), std::invalid_argument);
  EXPECT_THROW(TextRecord(src, "zz"), std::invalid_argument);
  EXPECT_THROW(TextRecord(src, "G900; 1.5"), std::invalid_argument);
}

TTavro_ReportStruct DoubleRecord(uint16_t id, const std::string& raw) {
  TTavro_ReportStruct r;
  // The count passed is the number of raw bytes, not of values.
  r.SetDoubleBytes(id, static_cast<int32_t>(raw.size()), raw);
  // An arbitrary time, there to show that the rework copies it to the output record.
  r.SetMs(777);
  return r;
}

TEST(EspRecordTest, PhasesAreRestoredAndUnwrapped) {
  FakeDecoderSource src;
  src.peerType = kDecoderPeerESP;
  TTavro_ReportStruct out;
  ProcessESPreport(out, src, DoubleRecord(0x0000, EspPhase(0.75, 2)));
  ASSERT_EQ(out.GetKind(), TTavro_ReportKind::Phase);
  EXPECT_EQ(out.GetPhases()[0], (TTavro_Phase{0, 0.75}));
  EXPECT_EQ(out.GetDecimals()[0], 11);
  EXPECT_EQ(out.GetMs(), 777);
  // The phase falls from 0.75 to 0.5, so a wrap is added. On this path it is 2^20 cycles, not the
  // 2^33 of the binary payload.
  ProcessESPreport(out, src, DoubleRecord(0x0000, EspPhase(0.5, 2)));
  EXPECT_EQ(out.GetPhases()[0], (TTavro_Phase{1 << 20, 0.5}));
  EXPECT_FALSE(src.Logged("Overflow"));
  // A negative value is logged and taken as 0.
  ProcessESPreport(out, src, DoubleRecord(0x0000, EspPhase(-0.5, 15)));
  // The 0 that replaces the negative value adds no second wrap; the whole part stays at 2^20.
  EXPECT_EQ(out.GetPhases()[0], (TTavro_Phase{1 << 20, 0.0}));
  EXPECT_TRUE(src.Logged("ProcessESPreport Phase[1] Double < 0 ="));
}

TEST(EspRecordTest, FrequenciesDifferencesAndOtherRecords) {
  FakeDecoderSource src;
  TTavro_ReportStruct out;
  // ESP frequencies are taken as they are, without the factor 1000 of the other paths.
  ProcessESPreport(out, src, DoubleRecord(0x2900, LittleEndian(std::bit_cast<uint64_t>(10e6))));
  ASSERT_EQ(out.GetKind(), TTavro_ReportKind::Double);
  EXPECT_DOUBLE_EQ(out.GetDoubles()[0], 10e6);
  EXPECT_EQ(out.GetDecimals()[0], 11);
  ProcessESPreport(out, src, DoubleRecord(0x4900, LittleEndian(std::bit_cast<uint64_t>(-2.25))));
  EXPECT_EQ(out.GetPhases()[0], (TTavro_Phase{-2, -0.25}));
  TTavro_ReportStruct message;
  message.SetMessage(0x7001, "VERSION");
  ProcessESPreport(out, src, message);
  EXPECT_EQ(out.GetDataString(), "VERSION");
  ProcessESPreport(out, src, DoubleRecord(0x7901, std::string(8, '\0')));
  EXPECT_EQ(out.GetReportId(), 0x7901);
  EXPECT_EQ(out.GetKind(), TTavro_ReportKind::Double);
}

TEST(EspRecordTest, VkpItemsAndSyncErrors) {
  FakeDecoderSource src;
  TTavro_ReportStruct out;
  // ESP items have eight bytes: the seven of VkpItem and one more, which does not affect the
  // values expected here.
  ProcessESP_VKPreport(out, src, DoubleRecord(0x7900, VkpItem(3, 1, 1, 2) + "x" + VkpItem(1, 1, 5, 1) + "y"));
  ASSERT_EQ(out.GetKind(), TTavro_ReportKind::Double);
  EXPECT_DOUBLE_EQ(out.GetDoubles()[0], 500.0);
  EXPECT_DOUBLE_EQ(out.GetDoubles()[1], 100.1);
  EXPECT_EQ(out.GetDecimals()[1], 2);
  // The seconds are passed to the source once for the record, not once per item.
  EXPECT_EQ(src.receivedSecCalls, std::vector<int32_t>{1});

  const TTavro_ReportStruct bad =
      DoubleRecord(0x7900, VkpItem(3, 1, 1, 2) + "x");  // position 1 with byte 1 >= 0x80
  ProcessESP_VKPreport(out, src, bad);
  EXPECT_EQ(out.GetKind(), TTavro_ReportKind::None);
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessESP_VKPreport: ignore first 7900 SyncError (Length): " +
                         bad.ToDebugText()));
  src.state.ReSynced = true;
  ProcessESP_VKPreport(out, src, bad);
  EXPECT_EQ(out.GetReportId(), 0x7F90);
  EXPECT_EQ(out.GetDataString(), "Sync Error with VKP data");
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessESP_VKPreport: VKP[1] Sync error"));

  // Records of other kinds are handed through unchanged.
  TTavro_ReportStruct other;
  other.SetTimestampReport(5);
  ProcessESP_VKPreport(out, src, other);
  EXPECT_EQ(out.GetTimestamp(), 5);
}

TEST(EspRecordTest, UsersReport) {
  FakeDecoderSource src;
  TTavro_ReportStruct in, out;
  in.SetMessage(0x7030, std::string(16, '\0'));
  ProcessESPUsersReport(out, src, in);
  EXPECT_EQ(out.GetDataString(), "Connected users:  1: 16 bytes");
  in.SetMessage(0x7030, "abc");
  ProcessESPUsersReport(out, src, in);
  EXPECT_EQ(out.GetKind(), TTavro_ReportKind::Error);
}

TEST(YdwRecordTest, ValuesGet15Decimals) {
  FakeDecoderSource src;
  TReportPhases phases{};
  phases[0] = {5, 0.25};
  phases[1] = {-1, -0.5};
  TTavro_ReportStruct in, out;
  in.SetPhases(0x0900, 2, phases);
  ProcessYDWReport(out, src, in);
  EXPECT_EQ(out.GetValueCount(), 2);
  EXPECT_EQ(out.GetPhases()[1], (TTavro_Phase{-1, -0.5}));
  EXPECT_EQ(out.GetDecimals()[0], 15);
  // Decimals are set for the whole array of 24, although the record has just two values.
  EXPECT_EQ(out.GetDecimals()[23], 15);
  in.SetMessage(0x7001, "V");
  ProcessYDWReport(out, src, in);
  EXPECT_EQ(out.GetDataString(), "V");
}

}  // namespace
}  // namespace zrv
