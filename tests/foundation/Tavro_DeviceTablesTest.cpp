/*
 * Pins the constant tables and small lookups for intervals, channels and the tau ladder. Some
 * tests recompute an entry from the rule behind it, others compare with a local table of cases at
 * the edges of each range. The tests share no state, and most failure texts carry the index or
 * code that broke.
 */
#include <gtest/gtest.h>

#include "foundation/Tavro_DeviceTables.h"

namespace zrv {
namespace {

TEST(DeviceTablesTest, TauLadderIsOneTwoFive) {
  size_t i = 0;
  // Six decades of three mantissas fill entries 0 to 17, so i must end at 18; the entry for
  // 1000000 starts a further decade and is checked by itself.
  for (uint32_t decade = 1; decade <= 100000; decade *= 10)
    for (int m : TauMantissas) {
      EXPECT_EQ(TauLadderInt[i], m * decade) << i;
      EXPECT_EQ(TauLadder[i], static_cast<double>(m * decade)) << i;
      ++i;
    }
  EXPECT_EQ(i, 18u);
  EXPECT_EQ(TauLadderInt[18], 1000000u);
  EXPECT_EQ(TauLadder[18], 1e6);
}

TEST(DeviceTablesTest, IntervalCodes) {
  struct Case {
    uint32_t code;
    uint32_t ms;
    const char* name;
  };
  // Codes 14 and 15 have no interval and give 0 with an empty name. Higher bits do not disturb the
  // lookup: 0x29 reads as 9, 0x6003 as 3.
  const Case cases[] = {{0, 1, "1ms"},      {2, 5, "5ms"},       {8, 500, "500ms"}, {9, 1000, "1s"},
                        {13, 20000, "20s"}, {14, 0, ""},         {15, 0, ""},       {0x29, 1000, "1s"},
                        {0x0E, 0, ""},      {0x6003, 10, "10ms"}};
  for (const auto& c : cases) {
    EXPECT_EQ(IntervalCodeToMs(c.code), c.ms) << c.code;
    EXPECT_EQ(IntervalCodeToName(c.code), c.name) << c.code;
  }
}

TEST(DeviceTablesTest, SmallestIntervalPerChannelCount) {
  struct Case {
    int channels;
    uint8_t esp;
    uint8_t coldfire;
  };
  // The cases sit on both sides of each step, such as 5 and 6 or 11 and 12. Counts outside 1 to 25
  // get the same codes as 25.
  const Case cases[] = {{1, 0, 2},  {5, 0, 2},  {6, 1, 2},  {7, 1, 3}, {11, 1, 3}, {12, 2, 3},
                        {14, 2, 3}, {15, 2, 4}, {25, 2, 4}, {0, 2, 4}, {26, 2, 4}, {-1, 2, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(MinIntervalCode(c.channels, true), c.esp) << c.channels;
    EXPECT_EQ(MinIntervalCode(c.channels, false), c.coldfire) << c.channels;
  }
}

TEST(DeviceTablesTest, IntervalItems) {
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(TavroIntervals[i].Cmd, 0x20 + i) << i;
    EXPECT_EQ(TavroIntervals[i].Ms, IntervalCodeMs[i]) << i;
  }
  // The command bytes are not continuous: item 13 has 0x2D, item 14 goes on at 0x31.
  for (size_t i = 14; i < 20; ++i) EXPECT_EQ(TavroIntervals[i].Cmd, 0x31 + (i - 14)) << i;
  for (size_t i = 1; i < 20; ++i) EXPECT_GT(TavroIntervals[i].Ms, TavroIntervals[i - 1].Ms) << i;
  EXPECT_EQ(TavroIntervals[9].Name, "   1s");
  EXPECT_EQ(TavroIntervals[19].Ms, 2000000u);
  EXPECT_EQ(TavroIntervals[19].Name, "2000s");
  for (const auto& item : TavroIntervals) {
    if (item.Ms >= 1000) {
      EXPECT_EQ(item.Name.size(), 5u) << item.Ms;
    }
  }
}

TEST(DeviceTablesTest, ChannelCommands) {
  struct Case {
    int index;
    std::string cmd;
    const char* name;
  };
  // Up to index 11 the command is one byte, 0x30 plus the index. From 12 on it is 0x3F followed by
  // the index as a byte, so 23 gives 0x3F 0x17.
  const Case cases[] = {{0, "\x30", "    all"},      {1, "\x31", "#1 only"},   {2, "\x32", "#1 , #2"},
                        {3, "\x33", "#1...#3"},      {11, "\x3B", "#1...#11"}, {12, "\x3F\x0C", "#1...#12"},
                        {23, "\x3F\x17", "#1...#23"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ChannelCommand(c.index), c.cmd) << c.index;
    EXPECT_EQ(TavroChannels[static_cast<size_t>(c.index)].Name, c.name);
  }
  for (int i = 3; i < 24; ++i) EXPECT_EQ(TavroChannels[i].Name, "#1...#" + std::to_string(i));
  EXPECT_EQ(ChannelCommand(24), "");
  EXPECT_EQ(ChannelCommand(-1), "");
}

}  // namespace
}  // namespace zrv
