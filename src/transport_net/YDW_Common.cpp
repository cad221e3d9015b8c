/*
 * Turns the configuration and data records of the device library into log text and header words,
 * and decides whether a data record can be read. The counts in a record come from the library, so
 * both readers of its data bytes bound them first. The text form clips the channels to what fits,
 * so even a bad record can be logged, while the byte view takes a record whole or not at all.
 * Nothing here keeps state.
 */
#include "transport_net/YDW_Common.h"

#include <fmt/format.h>

#include "foundation/Format.h"

namespace zrv {

namespace {

// The index is the library's result code, so the order must not change.
constexpr std::array<const char*, 14> kErrorNames = {
    "EcNoError",     "EcBufferTooSmall",    "EcBadFormat",    "EcLibIdNotFound", "EcLastError",
    "EcSystemError", "EcAlreadyConnected",  "EcNotYDWDevice", "EcNotConnected",  "EcError",
    "EcTimedOut",    "EcConnectionRefused", "EcClosed",       "EcDataLoss",
};

// Channels of the record that lie inside its data bytes, whatever it claims.
int ChannelsThatFit(const TYDWDataRecord& rec) {
  if (rec.channel_count <= 0 || rec.bytes_per_channel <= 0) return 0;
  const int fit = kYDWRecordDataSize / rec.bytes_per_channel;
  return rec.channel_count < fit ? rec.channel_count : fit;
}

}  // namespace

uint16_t YDWHeaderWord(const TYDWConnectionConfig& config) {
  for (size_t i = 0; i < kYDWIntervalLadder.size(); ++i) {
    if (kYDWIntervalLadder[i] == config.interval_ms)
      return static_cast<uint16_t>(((config.mode * 16u) + i) * 256u);
  }
  return 0xFF00;
}

std::string YDWConfigToText(const TYDWConnectionConfig& config) {
  std::string text =
      fmt::format("channel_count={}, mode={}, interval_ms={}, nom_freqs=", config.channel_count, config.mode,
                  config.interval_ms);
  for (double f : config.nom_freqs) {
    text += FloatToStrGeneral(f);
    text += ';';
  }
  return text;
}

void YDWDefaultConfig(TYDWConnectionConfig& config) {
  config = TYDWConnectionConfig{};
  config.channel_count = 0;
  config.mode = 3;
  config.interval_ms = 0;
}

TYDWConnectionConfig YDWDefaultConfig() {
  TYDWConnectionConfig config;
  YDWDefaultConfig(config);
  return config;
}

bool YDW_IsPhaseData(const TYDWDataRecord& rec) {
  return rec.bytes_per_channel == kYDWPhaseSize;
}

std::string YDWDataToText(const TYDWDataRecord& rec) {
  std::string text = fmt::format("{}, {}, {}, {}", rec.ms, rec.sec, rec.channel_count, rec.bytes_per_channel);
  const int channels = ChannelsThatFit(rec);
  for (int i = 0; i < channels; ++i) {
    text += fmt::format(" ({}): ", i + 1);
    const int start = i * rec.bytes_per_channel;
    for (int b = 0; b < rec.bytes_per_channel; ++b) text += fmt::format("{:02X}", rec.data[start + b]);
  }
  return text;
}

std::string YDWErrorName(uint8_t code) {
  // Codes past the table, such as YDW_CmdIgnored (20), give an empty name.
  return code < kErrorNames.size() ? kErrorNames[code] : std::string();
}

bool YDWCheckDataRecord(const TYDWDataRecord& rec, std::string& errorText) {
  errorText.clear();
  // An empty record passes whatever its bytes_per_channel says.
  if (rec.channel_count == 0) return true;
  if (rec.channel_count < 0) {
    errorText = fmt::format("YDW data record: invalid channel count {}", rec.channel_count);
    return false;
  }
  if (rec.bytes_per_channel != kYDWPhaseSize && rec.bytes_per_channel != kYDWDoubleSize) {
    errorText = fmt::format("YDW data record: invalid size per channel {}", rec.bytes_per_channel);
    return false;
  }
  // The size check above keeps the divisor from being zero, and dividing avoids the overflow a
  // product of large counts could cause. With 16 bytes 4 channels pass, with 8 bytes 8.
  if (rec.channel_count > kYDWRecordDataSize / rec.bytes_per_channel) {
    errorText = fmt::format("YDW data record: {} channels of {} bytes exceed the record", rec.channel_count,
                            rec.bytes_per_channel);
    return false;
  }
  return true;
}

// The view points into rec and lives no longer than it; a record that is empty or fails the check
// gives an empty view.
std::string_view YDWChannelData(const TYDWDataRecord& rec) {
  std::string unused;
  if (!YDWCheckDataRecord(rec, unused) || rec.channel_count == 0) return {};
  return {reinterpret_cast<const char*>(rec.data),
          static_cast<size_t>(rec.channel_count) * static_cast<size_t>(rec.bytes_per_channel)};
}

}  // namespace zrv
