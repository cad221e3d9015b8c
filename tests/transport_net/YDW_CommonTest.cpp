/*
 * Checks the helpers that turn a YDW configuration, error code or data record into a header word,
 * name, text or verdict. Each test passes literal values and compares the results, and none leaves
 * state behind for another. Record supplies the data records: its byte i holds the value i, so the
 * hex digits expected in a text are also the offsets they were read from.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "transport_net/YDW_Common.h"

namespace zrv {
namespace {

TEST(YDWCommon, HeaderWordFromModeAndLadderIndex) {
  struct Case {
    uint8_t mode;
    uint16_t interval;
    uint16_t word;
  };
  // The mode fills the top four bits and the interval's ladder index the next four: mode 3 with
  // 1000 ms (index 9) gives 0x3900. An interval off the ladder gives 0xFF00 whatever the mode.
  for (const Case& c :
       {Case{3, 1000, 0x3900}, Case{0, 1, 0x0000}, Case{5, 20000, 0x5D00}, Case{2, 100, 0x2600},
        Case{3, 7, 0xFF00}, Case{3, 0, 0xFF00}, Case{0, 50000, 0xFF00}}) {
    TYDWConnectionConfig config = YDWDefaultConfig();
    config.mode = c.mode;
    config.interval_ms = c.interval;
    EXPECT_EQ(YDWHeaderWord(config), c.word) << "mode " << int(c.mode) << " interval " << c.interval;
  }
}

TEST(YDWCommon, DefaultConfigAndItsText) {
  TYDWConnectionConfig config;
  // The fill pattern makes a field that YDWDefaultConfig leaves unwritten show up in the checks
  // below.
  std::memset(&config, 0x5A, sizeof config);
  YDWDefaultConfig(config);
  EXPECT_EQ(config.channel_count, 0);
  EXPECT_EQ(config.mode, 3);
  EXPECT_EQ(config.interval_ms, 0);
  EXPECT_EQ(YDWConfigToText(config), "channel_count=0, mode=3, interval_ms=0, nom_freqs=0;0;0;0;");
  config.channel_count = 2;
  config.interval_ms = 1000;
  config.nom_freqs[0] = 10e6;
  config.nom_freqs[1] = 2.5;
  EXPECT_EQ(YDWConfigToText(config),
            "channel_count=2, mode=3, interval_ms=1000, nom_freqs=10000000;2.5;0;0;");
}

TEST(YDWCommon, ErrorNames) {
  EXPECT_EQ(YDWErrorName(0), "EcNoError");
  EXPECT_EQ(YDWErrorName(1), "EcBufferTooSmall");
  EXPECT_EQ(YDWErrorName(4), "EcLastError");
  EXPECT_EQ(YDWErrorName(7), "EcNotYDWDevice");
  EXPECT_EQ(YDWErrorName(13), "EcDataLoss");
  EXPECT_EQ(YDWErrorName(14), "");
  EXPECT_EQ(YDWErrorName(20), "");
  EXPECT_EQ(YDWErrorName(255), "");
}

TYDWDataRecord Record(int32_t channels, int32_t size) {
  TYDWDataRecord rec{};
  rec.ms = 5;
  rec.sec = 6;
  rec.channel_count = channels;
  rec.bytes_per_channel = size;
  for (int i = 0; i < kYDWRecordDataSize; ++i) rec.data[i] = static_cast<uint8_t>(i);
  return rec;
}

TEST(YDWCommon, DataToTextListsTheChannelBytes) {
  EXPECT_EQ(YDWDataToText(Record(2, 8)), "5, 6, 2, 8 (1): 0001020304050607 (2): 08090A0B0C0D0E0F");
  EXPECT_EQ(YDWDataToText(Record(0, 16)), "5, 6, 0, 16");
  EXPECT_TRUE(YDW_IsPhaseData(Record(1, 16)));
  EXPECT_FALSE(YDW_IsPhaseData(Record(1, 8)));
}

TEST(YDWCommon, DataToTextNeverReadsPastTheRecord) {
  // Claims from a faulty library: only what lies inside the 64 data bytes is shown.
  const std::string huge = YDWDataToText(Record(1000, 16));
  // Sixteen bytes a channel leave room for 64 / 16 = 4 channels, so the fourth label is the last
  // and its bytes run from 0x30 to 0x3F.
  EXPECT_EQ(huge.rfind(" (4): "), huge.find(" (4): "));
  EXPECT_EQ(huge.find(" (5): "), std::string::npos);
  EXPECT_TRUE(huge.ends_with("303132333435363738393A3B3C3D3E3F"));
  EXPECT_EQ(YDWDataToText(Record(-3, 8)), "5, 6, -3, 8");
  EXPECT_EQ(YDWDataToText(Record(2, -8)), "5, 6, 2, -8");
  EXPECT_EQ(YDWDataToText(Record(2, 0)), "5, 6, 2, 0");
  const std::string wide = YDWDataToText(Record(2, 1000));
  EXPECT_EQ(wide, "5, 6, 2, 1000");
}

TEST(YDWCommon, RecordCheck) {
  struct Case {
    int32_t channels;
    int32_t size;
    bool ok;
    size_t dataBytes;
  };
  // With no channels the size does not matter. Otherwise it must be 8 or 16, and the product at
  // most 64: 4 x 16 passes, 5 x 16 = 80 does not. INT_MAX x 8 would wrap to -8 in 32 bits and seem
  // to fit.
  for (const Case& c :
       {Case{0, 0, true, 0}, Case{0, -5, true, 0}, Case{1, 16, true, 16}, Case{4, 16, true, 64},
        Case{8, 8, true, 64}, Case{3, 8, true, 24}, Case{5, 16, false, 0}, Case{9, 8, false, 0},
        Case{-1, 16, false, 0}, Case{INT_MIN, 8, false, 0}, Case{INT_MAX, 8, false, 0}, Case{1, 0, false, 0},
        Case{1, -16, false, 0}, Case{1, 12, false, 0}, Case{1, 64, false, 0}}) {
    // Starts non-empty, so a good record must clear the text.
    std::string why = "old";
    const TYDWDataRecord rec = Record(c.channels, c.size);
    EXPECT_EQ(YDWCheckDataRecord(rec, why), c.ok) << c.channels << " x " << c.size;
    EXPECT_EQ(why.empty(), c.ok) << why;
    EXPECT_EQ(YDWChannelData(rec).size(), c.dataBytes) << c.channels << " x " << c.size;
  }
  std::string why;
  EXPECT_FALSE(YDWCheckDataRecord(Record(-1, 16), why));
  EXPECT_EQ(why, "YDW data record: invalid channel count -1");
  EXPECT_FALSE(YDWCheckDataRecord(Record(1, 12), why));
  EXPECT_EQ(why, "YDW data record: invalid size per channel 12");
  EXPECT_FALSE(YDWCheckDataRecord(Record(5, 16), why));
  EXPECT_EQ(why, "YDW data record: 5 channels of 16 bytes exceed the record");
}

}  // namespace
}  // namespace zrv
