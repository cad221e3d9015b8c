// Fixed measurement tables shared by the device layer, sessions, data stores
// and windows: the Allan tau ladder, the measurement-interval codes with their
// milliseconds, names and command bytes, the smallest interval a channel count
// allows, and the channel-count commands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrv {

// 1-2-5 steps from 1 to 10^6: as doubles (Allan plot) and as integers (Allan table).
inline constexpr std::array<double, 19> TauLadder = {1,     2,      5,      10,     20,     50,    100,
                                                     200,   500,    1000,   2000,   5000,   10000, 20000,
                                                     50000, 100000, 200000, 500000, 1000000};
inline constexpr std::array<uint32_t, 19> TauLadderInt = {1,     2,      5,      10,     20,     50,    100,
                                                          200,   500,    1000,   2000,   5000,   10000, 20000,
                                                          50000, 100000, 200000, 500000, 1000000};
// Mantissas of the ladder (axis labels of the Allan plot).
inline constexpr std::array<int, 3> TauMantissas = {1, 2, 5};

// Interval codes: the low 4 bits of a measurement type or header.
inline constexpr std::array<uint32_t, 16> IntervalCodeMs = {1,   2,    5,    10,   20,    50,    100, 200,
                                                            500, 1000, 2000, 5000, 10000, 20000, 0,   0};
inline constexpr std::array<std::string_view, 16> IntervalCodeNames = {
    "1ms",   "2ms", "5ms", "10ms", "20ms", "50ms", "100ms", "200ms",
    "500ms", "1s",  "2s",  "5s",   "10s",  "20s",  "",      ""};

// Milliseconds and name of the low 4 bits of code (0 and "" for 14 and 15).
uint32_t IntervalCodeToMs(uint32_t code);
std::string IntervalCodeToName(uint32_t code);

// Smallest interval code a counter accepts for channelCount active channels
// (0 counts as all 25; counts outside 1..25 are taken as 25).
uint8_t MinIntervalCode(int channelCount, bool espCounter);

// The 20 measurement intervals with the one-byte command that selects each.
struct TTavro_IntervalItem {
  uint32_t Ms;
  uint8_t Cmd;
  std::string_view Name;
};
inline constexpr std::array<TTavro_IntervalItem, 20> TavroIntervals = {{
    {1, 0x20, "1ms"},        {2, 0x21, "2ms"},        {5, 0x22, "5ms"},         {10, 0x23, "10ms"},
    {20, 0x24, "20ms"},      {50, 0x25, "50ms"},      {100, 0x26, "100ms"},     {200, 0x27, "200ms"},
    {500, 0x28, "500ms"},    {1000, 0x29, "   1s"},   {2000, 0x2A, "   2s"},    {5000, 0x2B, "   5s"},
    {10000, 0x2C, "  10s"},  {20000, 0x2D, "  20s"},  {50000, 0x31, "  50s"},   {100000, 0x32, " 100s"},
    {200000, 0x33, " 200s"}, {500000, 0x34, " 500s"}, {1000000, 0x35, "1000s"}, {2000000, 0x36, "2000s"},
}};

// Channel-count settings: index n selects channels 1 to n, index 0 all. The
// command is Cmd1 alone when Cmd2 is 0, else Cmd1 and Cmd2.
struct TTavro_ChannelItem {
  uint8_t Cmd1;
  uint8_t Cmd2;
  std::string_view Name;
};
inline constexpr std::array<TTavro_ChannelItem, 24> TavroChannels = {{
    {0x30, 0, "    all"},   {0x31, 0, "#1 only"},   {0x32, 0, "#1 , #2"},   {0x33, 0, "#1...#3"},
    {0x34, 0, "#1...#4"},   {0x35, 0, "#1...#5"},   {0x36, 0, "#1...#6"},   {0x37, 0, "#1...#7"},
    {0x38, 0, "#1...#8"},   {0x39, 0, "#1...#9"},   {0x3A, 0, "#1...#10"},  {0x3B, 0, "#1...#11"},
    {0x3F, 12, "#1...#12"}, {0x3F, 13, "#1...#13"}, {0x3F, 14, "#1...#14"}, {0x3F, 15, "#1...#15"},
    {0x3F, 16, "#1...#16"}, {0x3F, 17, "#1...#17"}, {0x3F, 18, "#1...#18"}, {0x3F, 19, "#1...#19"},
    {0x3F, 20, "#1...#20"}, {0x3F, 21, "#1...#21"}, {0x3F, 22, "#1...#22"}, {0x3F, 23, "#1...#23"},
}};

// The command bytes of channel-count setting index; empty outside 0..23.
std::string ChannelCommand(int index);

}  // namespace zrv
