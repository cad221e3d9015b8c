// ESP 8-byte values, simulator values, FPGA phases and VKP values on the line
// path.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "FakeDecoderSource.h"
#include "device/Tavro_ReportDecoders.h"
#include "foundation/Format.h"
#include "foundation/Tavro_Phase.h"

namespace zrv {
namespace {

using testing::Bytes;
using testing::EspPhase;
using testing::FakeDecoderSource;
using testing::LittleEndian;
using testing::Report;

// Builds binary reports by hand, runs them through the line decoders and compares the text line,
// the log and the per-channel state. Small builders make the payload, Report puts the header in
// front of it, and EspLine or DemoLine returns the line for one report, while the FPGA and VKP
// tests call the decoders directly. The fake source keeps wrap counts, last values and the log
// from one report to the next. The order of calls on one source therefore matters, and a test that
// needs a clean start makes its own source.
std::string Double(double v) {
  return LittleEndian(std::bit_cast<uint64_t>(v));
}

// A value wider than the column comes back whole. The size test also keeps the unsigned
// subtraction from wrapping to a huge count.
std::string Pad(const std::string& v, size_t width) {
  return std::string(v.size() < width ? width - v.size() : 0, ' ') + v;
}

std::string EspLine(FakeDecoderSource& src, uint32_t header, const std::string& payload) {
  // ProcessBinReport takes its layout from the peer type, so it must be set before the call.
  src.peerType = kDecoderPeerESP;
  std::string line;
  ProcessBinReport(line, src, Report(header, payload));
  return line;
}

class EspSeparatorTest : public ::testing::TestWithParam<char> {};

TEST_P(EspSeparatorTest, PhaseWithCodeAndItsWrap) {
  const char sep = GetParam();
  const std::string s(1, sep);
  FakeDecoderSource src(sep);
  // 0.75 sent with code 2: top byte 0x0B; 11 decimals, wrap modulus 2^20.
  const std::string v075 = EspPhase(0.75, 2);
  // 0.75 is 0x3FE8000000000000. The code replaces bits 2 to 5 of the top byte 0x3F, so code 2
  // gives 0x03 | (2 << 2) = 0x0B.
  EXPECT_EQ(static_cast<uint8_t>(v075[7]), 0x0B);
  EXPECT_EQ(EspLine(src, 0x0000, v075), "0000; " + Pad("0" + s + "75000000000", 24));
  EXPECT_EQ(src.state.Decimals[0], 11);
  EXPECT_EQ(src.state.LastExponent[0], 2);
  // The phase fell from 0.75 to 0.5, which counts as one wrap: 0.5 + 1048576. This needs the same
  // source as the report before; the mask in the log is the modulus in hexadecimal.
  EXPECT_EQ(EspLine(src, 0x0000, EspPhase(0.5, 2)), "0000; " + Pad("1048576" + s + "50000000000", 24));
  EXPECT_TRUE(src.Logged("ReadESPPhase[1] Overflow old=" + FloatToStrGeneral(0.75) +
                         " new=" + FloatToStrGeneral(0.5) + " Mask=0000100000"));
}

// These doubles are sent unchanged, so their own exponent bits are read as the code: (0x3F >> 2) &
// 0x0F = 15 for 1.5, and 0 for the 0xC0 of -2.25.
TEST_P(EspSeparatorTest, DifferencesAndFrequencies) {
  const char sep = GetParam();
  const std::string s(1, sep);
  FakeDecoderSource src(sep);
  // Top byte 0x3F: code 15, 7 decimals; 0xC0: code 0, 11 decimals.
  EXPECT_EQ(EspLine(src, 0x4000, Double(1.5) + Double(-2.25)),
            "4000;" + Pad("1" + s + "5000000", 26) + ";" + Pad("-2" + s + "25000000000", 26));
  // Header 0x2900 divides by 1000, so 10e6 shows as 10000. Its top byte 0x41 has code 0, hence 11
  // decimals.
  EXPECT_EQ(EspLine(src, 0x2900, Double(10e6)), "2900;" + Pad("10000" + s + "00000000000", 26));
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, EspSeparatorTest, ::testing::Values('.', ','));

TEST(EspTest, NegativePhaseIsLoggedAndKeepsItsSign) {
  FakeDecoderSource src;
  // Code 15: no wrap modulus.
  EXPECT_EQ(EspLine(src, 0x0000, EspPhase(-0.5, 15)), "0000; " + Pad("-0.5000000", 24));
  EXPECT_TRUE(src.Logged("ReadESPPhase[1] Double < 0 =" + FloatToStrGeneral(-0.5)));
  // With whole cycles counted, the negative fraction is taken from them.
  src.state.WrapCount[0] = 1 << 20;
  // A last value below -0.5 makes the new phase a rise, so no further wrap is added and the result
  // is 1048576 - 0.5.
  src.state.LastESPValue[0] = -1;
  EXPECT_EQ(EspLine(src, 0x0000, EspPhase(-0.5, 0)), "0000; " + Pad("1048575.50000000000", 24));
}

TEST(EspTest, FractionRoundingUpCarriesIntoTheWholePart) {
  FakeDecoderSource src;
  // At 11 decimals the twelve nines round up to a full cycle. Rounding the fraction apart from the
  // whole part would lose that carry.
  EXPECT_EQ(EspLine(src, 0x0000, EspPhase(0.999999999999, 2)), "0000; " + Pad("1.00000000000", 24));
}

TEST(EspTest, PhaseThatIsNoNumberBecomesZero) {
  FakeDecoderSource src;
  const std::string line =
      EspLine(src, 0x0000, Double(std::numeric_limits<double>::quiet_NaN()) + EspPhase(0.25, 2));
  // The bad channel shows zero with the 7 decimals of its own code (top byte 0x7F, code 15), and
  // the channel after it is still decoded.
  EXPECT_EQ(line, "0000; " + Pad("0.0000000", 24) + "; " + Pad("0.25000000000", 24));
  EXPECT_TRUE(src.Logged("ReadESPPhase[1] invalid Phase"));
}

TEST(EspTest, WideValuesLoseFractionDigitsOnly) {
  FakeDecoderSource src;
  // 31 digits overrun the 26 columns; the decimals go, the whole part stays.
  EXPECT_EQ(EspLine(src, 0x4000, Double(1e30)), "4000;1000000000000000000000000000000");
  // With 11 decimals this would take 28 characters, so it is cut to 8 decimals and fills 26 with
  // its leading blank.
  EXPECT_EQ(EspLine(src, 0x4000, Double(1e15)), "4000; 1000000000000000.00000000");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Unlike a phase, a difference that is no number is printed as such and not turned into zero.
  EXPECT_EQ(EspLine(src, 0x4000, Double(nan)), "4000;" + Pad(FormatFixed(nan, 0, 7), 26));
}

TEST(EspTest, RawWordsAndTheChannelLimit) {
  FakeDecoderSource src;
  const std::string raw = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(EspLine(src, 0x6000, raw), "7FF0; unsupported mode");
  src.state.AllowMode6 = true;
  // The low three 16-bit words are printed, highest first; bytes 7 and 8 do not appear.
  EXPECT_EQ(EspLine(src, 0x6000, raw), "6000; 0605,0403,0201");
  std::string values;
  for (int k = 0; k < 25; ++k) values += EspPhase(0.25, 2);
  // Four header characters, then 24 channels of "; " and 24 columns each. The 25th value is
  // dropped and logged.
  EXPECT_EQ(EspLine(src, 0x0000, values).size(), 4 + 24 * 26u);
  EXPECT_TRUE(
      src.Logged(".CheckESPHeader Measured data too long, 25 channels reported, truncated to 24 channels"));
}

// ---- Simulator -------------------------------------------------------------------

std::string DemoLine(FakeDecoderSource& src, uint32_t header, const std::string& payload) {
  std::string line;
  ProcessDemoReport(line, src, Report(header, payload));
  return line;
}

TEST(DemoTest, ValuesByHeader) {
  FakeDecoderSource src(',');
  EXPECT_EQ(DemoLine(src, 0x0900, Double(12.5) + Double(-0.25)),
            "0900;" + Pad("12,50000000000", 26) + ";" + Pad("-0,25000000000", 26));
  EXPECT_EQ(src.state.Decimals[0], 11);
  // The simulator's 0x2900 value is not divided by 1000 as the ESP one is, and it has 15 decimals.
  EXPECT_EQ(DemoLine(src, 0x2900, Double(1234.5)), "2900;" + Pad("1234,500000000000000", 26));
  EXPECT_EQ(src.state.Decimals[0], 15);
  // VKP columns are 13 wide. Twelve digits and the separator fill one, so no decimals are left.
  EXPECT_EQ(DemoLine(src, 0x7900, Double(1.5) + Double(123456789012.5)), "7900;         1,50;123456789012,;");
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessDemoReport: FirstDataReceived"));
  // The same header from a binary device does report a received second; the simulator path must
  // not.
  EXPECT_TRUE(src.receivedSecCalls.empty());
}

TEST(DemoTest, WideAndRoundedValuesKeepTheirWholePart) {
  FakeDecoderSource src;
  EXPECT_EQ(DemoLine(src, 0x0900, Double(1e20)), "0900;100000000000000000000.0000");
  EXPECT_EQ(DemoLine(src, 0x0900, Double(1e30)), "0900;1000000000000000000000000000000.");
  EXPECT_EQ(DemoLine(src, 0x0900, Double(0.999999999999) + Double(-0.999999999999)),
            "0900;" + Pad("1.00000000000", 26) + ";" + Pad("-1.00000000000", 26));
}

// ---- FPGA ----------------------------------------------------------------------------

std::string FpgaPhase(int64_t whole, double fraction) {
  return LittleEndian(static_cast<uint64_t>(whole)) + Double(fraction);
}

TEST(FpgaTest, PhasesWithEightDecimals) {
  FakeDecoderSource src(',');
  std::string line;
  ProcessFPGAReport(line, src, Report(0x0901, FpgaPhase(12, 0.5) + FpgaPhase(7, 0.25)));
  EXPECT_EQ(line, "0900;" + Pad("12,50000000", 26) + ";" + Pad("7,25000000", 26));
  // The state keeps the full header 0x0901 although the line shows 0900.
  EXPECT_EQ(src.state.DataHeader, 0x0901u);
  EXPECT_EQ(src.recorded, std::vector<std::string>{line});
  ProcessFPGAReport(line, src, Report(0x7003));
  EXPECT_EQ(line, "7003; Block done");
  ProcessFPGAReport(line, src, Report(0x8900, FpgaPhase(1, 0.0)));
  EXPECT_TRUE(src.Logged(
      "TSourceItem[0].ProcessFPGAReport: Device reports lost data  -> reset data/timestamp checks"));
  EXPECT_EQ(src.overflows, 1);
}

TEST(FpgaTest, UnusablePhasesBecomeZero) {
  std::string line;
  const std::string data =
      Report(0x0000, FpgaPhase(5, std::numeric_limits<double>::infinity()) + FpgaPhase(INT64_MAX, 0.75) +
                         FpgaPhase(INT64_MIN, -0.5) + Bytes({1, 2, 3}));
  ConvertFPGAPhaseReport(line, data, 0x0000, TFormatSettings{});
  // Three 16-byte phases decode and the 3 stray bytes at the end are ignored. The size is asserted
  // first because substr throws past the end.
  ASSERT_EQ(line.size(), 4 + 3 * 27u);
  // An infinite fraction voids the whole phase, so the 5 cycles are dropped too.
  EXPECT_EQ(line.substr(4, 27), ";" + Pad("0.00000000", 26));
  EXPECT_EQ(line.substr(31, 27), ";" + FormatPhase(TTavro_Phase{INT64_MAX, 0.75}, 8, TFormatSettings{}));
  ConvertFPGAPhaseReport(line, Bytes({0x12}), 0x1234, TFormatSettings{});
  EXPECT_EQ(line, "1234");
}

// ---- VKP values (report 0x7900) ---------------------------------------------------------

// A 7-byte item with A, B and C; position 1 is the last item of a report.
std::string VkpItem(int a, int b, int c, int position) {
  // A and B are split into 7-bit halves, low half first, which leaves the top bits of bytes 0 and
  // 1 free as markers. C is 24 bits, low byte first.
  return Bytes({0x80 | (a & 0x7F), ((a >> 7) & 0x7F) | (position > 1 ? 0x80 : 0), b & 0x7F, (b >> 7) & 0x7F,
                c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF});
}

TEST(VkpTest, ItemValidityAndLimits) {
  // The value is ((A - B) / 2000 + C) * 100, here (2 / 2000 + 1) * 100 = 100.1.
  EXPECT_DOUBLE_EQ(DecodeVKPItem(VkpItem(3, 1, 1, 2), 2), (2 / 2000.0 + 1) * 100);
  EXPECT_TRUE(std::isnan(DecodeVKPItem(VkpItem(3, 1, 1, 2), 1)));  // byte 1 >= 0x80 at position 1
  EXPECT_TRUE(std::isnan(DecodeVKPItem(VkpItem(3, 1, 1, 1), 2)));
  EXPECT_DOUBLE_EQ(DecodeVKPItem(VkpItem(0, 5, 9, 1), 1), -9.99);
  // C = 0xFFFFFF would give 1677721500, so the value is capped; rounded to two decimals, the cap
  // still fits 13 columns.
  EXPECT_DOUBLE_EQ(DecodeVKPItem(VkpItem(1, 1, 0xFFFFFF, 1), 1), 999999999.999);
  EXPECT_EQ(FormatFixed(999999999.999, 13, 2), "1000000000.00");
  EXPECT_TRUE(std::isnan(DecodeVKPItem(Bytes({0x81, 0, 1}), 1)));
}

TEST(VkpTest, ItemsReadLastFirst) {
  FakeDecoderSource src(',');
  std::string line;
  ProcessBinReport(line, src, Report(0x7900, VkpItem(3, 1, 1, 2) + VkpItem(1, 1, 5, 1)));
  // The second item, (0 / 2000 + 5) * 100 = 500, comes first in the line.
  EXPECT_EQ(line, "7900;       500,00;       100,10;");
  EXPECT_EQ(src.receivedSecCalls, std::vector<int32_t>{1});
  // A single 6-byte value: A = 10, B = 0, C = 1.
  ProcessBinReport(line, src, Report(0x7900, Bytes({10, 0, 0, 1, 0, 0})));
  EXPECT_EQ(line, "7900;        100,50;");
}

TEST(VkpTest, SyncErrorsAreReportedOnlyAfterReSync) {
  FakeDecoderSource src;
  std::string line;
  // 8 bytes are neither a 6-byte value nor a multiple of 7.
  const std::string badLength = Report(0x7900, std::string(8, '\x81'));
  ProcessBinReport(line, src, badLength);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(
      src.Logged("TSourceItem[0].ProcessBinData: ignore first 7900 SyncError (Length): 8181818181818181"));
  // An invalid last item: the values before it stay.
  const std::string badItem = Report(0x7900, VkpItem(3, 1, 1, 2) + VkpItem(1, 1, 5, 2));
  ProcessBinReport(line, src, badItem);
  EXPECT_EQ(line, "7900;       100.10;");
  // 8380 is the start of the payload: 0x80 | 3, then the marker of a position above 1.
  EXPECT_TRUE(src.Logged("TSourceItem[0].ProcessBinData: ignore first 7900 SyncError 8380"));
  src.state.ReSynced = true;
  ProcessBinReport(line, src, badLength);
  EXPECT_EQ(line, "7F90: Sync Error with VKP data");
  EXPECT_EQ(src.state.HeaderWord, kVKPSyncErrorHeader);
  // After the re-sync the same report loses its good value as well; the error line replaces
  // everything.
  ProcessBinReport(line, src, badItem);
  EXPECT_EQ(line, "7F90: Sync Error with VKP data");
}

TEST(VkpTest, EspItemsAreEightBytes) {
  FakeDecoderSource src;
  src.peerType = kDecoderPeerESP;
  std::string line;
  // Each item is followed by one filler byte that the decoder skips.
  ProcessBinReport(line, src, Report(0x7900, VkpItem(3, 1, 1, 2) + "x" + VkpItem(1, 1, 5, 1) + "y"));
  EXPECT_EQ(line, "7900;       500.00;       100.10;");
  ProcessBinReport(line, src, Report(0x7900, Bytes({10, 0, 0, 1, 0, 0, 7, 7})));
  EXPECT_EQ(line, "7900;        100.50;");
  ProcessBinReport(line, src, Report(0x7900, std::string(12, '\x81')));  // too short for items
  EXPECT_EQ(line, "");
  // The log is never emptied, so this check must come before the 17-byte report, which does log an
  // error.
  EXPECT_FALSE(src.Logged("SyncError"));
  ProcessBinReport(line, src, Report(0x7900, std::string(17, '\x81')));
  EXPECT_EQ(line, "");
  EXPECT_TRUE(src.Logged(".ProcessESPBinData: ignore first 7900 SyncError (Length): "));
}

}  // namespace
}  // namespace zrv
