/*
 * Turns interval codes, channel counts and setting indexes into table entries, bringing each input
 * into range before it indexes a table.
 */
#include "foundation/Tavro_DeviceTables.h"

namespace zrv {
namespace {

// Columns: channel counts 1-5, 6, 7-11, 12-14, 15-25.
constexpr std::array<uint8_t, 5> kMinIntervalEsp = {0, 1, 1, 2, 2};
constexpr std::array<uint8_t, 5> kMinIntervalColdfire = {2, 2, 3, 3, 4};

size_t ChannelColumn(int channels) {
  if (channels < 1 || channels > 25) channels = 25;
  if (channels <= 5) return 0;
  if (channels == 6) return 1;
  if (channels <= 11) return 2;
  if (channels <= 14) return 3;
  return 4;
}

}  // namespace

// The mask keeps the index below 16 whatever the higher bits hold: 0x29 reads entry 9, 1000 ms.
uint32_t IntervalCodeToMs(uint32_t code) {
  return IntervalCodeMs[code & 0x0F];
}

std::string IntervalCodeToName(uint32_t code) {
  return std::string(IntervalCodeNames[code & 0x0F]);
}

// Eight channels fall in column 2: code 1 (2ms) for an ESP counter, else 3 (10ms).
uint8_t MinIntervalCode(int channelCount, bool espCounter) {
  const size_t column = ChannelColumn(channelCount);
  return espCounter ? kMinIntervalEsp[column] : kMinIntervalColdfire[column];
}

std::string ChannelCommand(int index) {
  if (index < 0 || index >= static_cast<int>(TavroChannels.size())) return {};
  const TTavro_ChannelItem& item = TavroChannels[static_cast<size_t>(index)];
  std::string cmd(1, static_cast<char>(item.Cmd1));
  // Index 12 gives two bytes, 0x3F 0x0C; index 3 gives 0x33 alone.
  if (item.Cmd2 != 0) cmd += static_cast<char>(item.Cmd2);
  return cmd;
}

}  // namespace zrv
