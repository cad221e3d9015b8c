/*
 * Decodes 16-bit words through TTavroHeader and compares fields, validity flags and texts with a
 * table. The parameterised test takes each HeaderCase twice, once through the constructor and once
 * through SetHeaderWord on an object that already held another word. The other tests cover the
 * static RateIndexToMs and Names and a header built without a word. No state passes between tests,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include "device/Tavro_Header.h"

namespace zrv {
namespace {

// One word and what it must decode to. With an invalid rate, rateIndex and intervalMs are still
// filled and just the text is empty, so the interval tells nothing about validity.
struct HeaderCase {
  uint16_t word;
  uint16_t kept;
  bool modeValid;
  bool rateValid;
  int mode;
  int rateIndex;
  int32_t intervalMs;
  const char* modeText;
  const char* rateText;
  const char* ppiText;
  const char* scramblerText;
};

class HeaderDecode : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderDecode, Fields) {
  const HeaderCase& c = GetParam();
  TTavroHeader h(c.word);
  EXPECT_EQ(h.HeaderWord(), c.kept);
  EXPECT_EQ(h.ModeValid(), c.modeValid);
  EXPECT_EQ(h.RateValid(), c.rateValid);
  EXPECT_EQ(h.Mode(), c.mode);
  EXPECT_EQ(h.RateIndex(), c.rateIndex);
  EXPECT_EQ(h.IntervalMs(), c.intervalMs);
  EXPECT_EQ(h.GetModeText(), c.modeText);
  EXPECT_EQ(h.GetRateText(), c.rateText);
  EXPECT_EQ(h.GetPPIText(), c.ppiText);
  EXPECT_EQ(h.GetScramblerText(), c.scramblerText);
  EXPECT_EQ(h.IsModeValid(), c.modeValid);

  // Setting the word on another object gives the same result.
  TTavroHeader other(0x0900);
  // The object held 0x0900 before, so a field left over from the earlier word would show here.
  other.SetHeaderWord(c.word);
  EXPECT_EQ(other.HeaderWord(), c.kept);
  EXPECT_EQ(other.RateIndex(), c.rateIndex);
  EXPECT_EQ(other.RateValid(), c.rateValid);
}

// Bit 15 is dropped, bits 12 to 14 are the mode, bits 8 to 11 the rate, and bit 1 adds 13 to the
// rate: 0x2302 is mode 2, rate 3 + 13 = 16, 200 s. Index 13 is valid without bit 1 but not with
// it, so 0x0002 fails although its interval equals that of 0x0D00. Bits 6 and 7 select the PPI
// text, bits 4 and 5 the scrambler text.
INSTANTIATE_TEST_SUITE_P(
    Words, HeaderDecode,
    testing::Values(
        // word, kept, modeValid, rateValid, mode, rate, ms, mode text, rate text, PPI, scrambler
        HeaderCase{0x0900, 0x0900, true, true, 0, 9, 1000, "Phase", "1s", "default", "off"},
        HeaderCase{0x8900, 0x0900, true, true, 0, 9, 1000, "Phase", "1s", "default", "off"},
        HeaderCase{0x2302, 0x2302, true, true, 2, 16, 200000, "Frequency", "200s", "default", "off"},
        HeaderCase{0x0000, 0x0000, true, true, 0, 0, 1, "Phase", "1ms", "default", "off"},
        HeaderCase{0x0D00, 0x0D00, true, true, 0, 13, 20000, "Phase", "20s", "default", "off"},
        HeaderCase{0x0602, 0x0602, true, true, 0, 19, 2000000, "Phase", "2000s", "default", "off"},
        HeaderCase{0x0102, 0x0102, true, true, 0, 14, 50000, "Phase", "50s", "default", "off"},
        HeaderCase{0x0002, 0x0002, true, false, 0, 13, 20000, "Phase", "", "default", "off"},
        HeaderCase{0x0E00, 0x0E00, true, false, 0, 14, 50000, "Phase", "", "default", "off"},
        HeaderCase{0x0702, 0x0702, true, false, 0, 20, 5000000, "Phase", "", "default", "off"},
        HeaderCase{0x7900, 0x7900, false, true, 7, 9, 1000, "", "1s", "default", "off"},
        HeaderCase{0x00F0, 0x00F0, true, true, 0, 0, 1, "Phase", "1ms", "used", "used"},
        HeaderCase{0x6940, 0x6940, true, true, 6, 9, 1000, "Raw Data", "1s", "control PPI", "off"},
        HeaderCase{0x5AA0, 0x5AA0, true, true, 5, 10, 2000, "Phase Avg Diff.", "2s", "----", "Trim"},
        HeaderCase{0x1B10, 0x1B10, true, true, 1, 11, 5000, "Phase Average", "5s", "default", "Auto"},
        HeaderCase{0x3C00, 0x3C00, true, true, 3, 12, 10000, "Frequency Avg.", "10s", "default", "off"},
        HeaderCase{0x4400, 0x4400, true, true, 4, 4, 20, "Phase Difference", "20ms", "default", "off"},
        // 0xFFFF: mode field 7, rate 15 + 13; both invalid.
        HeaderCase{0xFFFF, 0x7FFF, false, false, 7, 28, 2000000000, "", "", "used", "used"}));

TEST(Header, RateSeriesIsOneTwoFive) {
  const int32_t expected[20] = {1,    2,    5,     10,    20,    50,     100,    200,    500,     1000,
                                2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000, 2000000};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(TTavroHeader::RateIndexToMs(i), expected[i]) << i;
  EXPECT_EQ(TTavroHeader::RateIndexToMs(-1), 0);
  // Index 28 gives 2 * 10^9, which still fits int32_t; 29 would be 5 * 10^9, so it yields 0 like a
  // negative index.
  EXPECT_EQ(TTavroHeader::RateIndexToMs(29), 0);
}

// One flat array holds four groups: rates from 0, modes from 20, PPI from 28, scrambler from 32.
// An entry inserted in one group shifts those after it.
TEST(Header, NameTable) {
  EXPECT_STREQ(TTavroHeader::Names[0], "1ms");
  EXPECT_STREQ(TTavroHeader::Names[19], "2000s");
  EXPECT_STREQ(TTavroHeader::Names[20], "Phase");
  EXPECT_STREQ(TTavroHeader::Names[26], "Raw Data");
  EXPECT_STREQ(TTavroHeader::Names[27], "");
  EXPECT_STREQ(TTavroHeader::Names[28], "default");
  EXPECT_STREQ(TTavroHeader::Names[31], "used");
  EXPECT_STREQ(TTavroHeader::Names[32], "off");
  EXPECT_STREQ(TTavroHeader::Names[35], "used");
}

TEST(Header, DefaultIsNoHeader) {
  TTavroHeader h;
  EXPECT_FALSE(h.ModeValid());
  EXPECT_FALSE(h.RateValid());
  EXPECT_EQ(h.GetRateText(), "");
}

}  // namespace
}  // namespace zrv
