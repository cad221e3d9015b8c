// Records that cross the boundary of the maker's closed device library
// (libtavrom_cdylib.so) and the helpers that turn them into text. The two
// records are handed to native code of the same process by pointer or by
// value, so they are C layouts of this machine (x86-64, little-endian); the
// static_asserts pin every offset the library relies on.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrv {

static_assert(std::endian::native == std::endian::little, "the closed library's records are little-endian");

// Measurement configuration of one library connection.
struct TYDWConnectionConfig {
  uint8_t channel_count;
  uint8_t mode;  // 0..5
  uint16_t interval_ms;
  uint8_t padding[4];   // not read
  double nom_freqs[4];  // nominal frequencies of channels 1..4 in Hz
};

static_assert(sizeof(TYDWConnectionConfig) == 40);
static_assert(offsetof(TYDWConnectionConfig, channel_count) == 0);
static_assert(offsetof(TYDWConnectionConfig, mode) == 1);
static_assert(offsetof(TYDWConnectionConfig, interval_ms) == 2);
static_assert(offsetof(TYDWConnectionConfig, nom_freqs) == 8);

inline constexpr int kYDWRecordDataSize = 64;
inline constexpr int kYDWPhaseSize = 16;
inline constexpr int kYDWDoubleSize = 8;

// One data record as the library fills it.
struct TYDWDataRecord {
  uint64_t ms;                       // device time of the data in ms
  uint64_t sec;                      // second counter (only logged)
  int32_t channel_count;             // 0 = no data waiting
  int32_t bytes_per_channel;         // 16 = phase values, otherwise one f64 (8 bytes)
  uint8_t data[kYDWRecordDataSize];  // channel i (1-based) at (i - 1) x bytes_per_channel
};

static_assert(sizeof(TYDWDataRecord) == 88);
static_assert(offsetof(TYDWDataRecord, ms) == 0);
static_assert(offsetof(TYDWDataRecord, sec) == 8);
static_assert(offsetof(TYDWDataRecord, channel_count) == 16);
static_assert(offsetof(TYDWDataRecord, bytes_per_channel) == 20);
static_assert(offsetof(TYDWDataRecord, data) == 24);

// Library result codes (u8).
inline constexpr uint8_t YDW_EcNoError = 0;
inline constexpr uint8_t YDW_EcBufferTooSmall = 1;
inline constexpr uint8_t YDW_EcLastError = 4;
inline constexpr uint8_t YDW_EcSystemError = 5;
// Produced by the binding itself for a command it does not translate.
inline constexpr uint8_t YDW_CmdIgnored = 20;

// Interval ladder of the interval field and the header word (index 0..13).
inline constexpr std::array<uint16_t, 14> kYDWIntervalLadder = {1,   2,   5,    10,   20,   50,    100,
                                                                200, 500, 1000, 2000, 5000, 10000, 20000};

// ((mode x 16) + ladder index of interval_ms) x 256; 0xFF00 when the
// interval is not on the ladder.
uint16_t YDWHeaderWord(const TYDWConnectionConfig& config);
// "channel_count=2, mode=3, interval_ms=1000, nom_freqs=10000000;0;0;0;"
std::string YDWConfigToText(const TYDWConnectionConfig& config);
// channel_count 0, mode 3, interval_ms 0, frequencies 0.0.
void YDWDefaultConfig(TYDWConnectionConfig& config);
TYDWConnectionConfig YDWDefaultConfig();
bool YDW_IsPhaseData(const TYDWDataRecord& rec);
// The four header fields joined by ", ", then " (i): " + the hex bytes of
// each channel (only as many channels as the record can hold).
std::string YDWDataToText(const TYDWDataRecord& rec);
// "EcNoError" .. "EcDataLoss"; empty above 13.
std::string YDWErrorName(uint8_t code);

// A record is usable when it holds no channels, or 1.. channels of 16 or 8
// bytes that fit into its 64 data bytes. Otherwise false with a reason:
// the library's counts are never trusted for reading.
bool YDWCheckDataRecord(const TYDWDataRecord& rec, std::string& errorText);
// Bytes of the channels of a checked record (channel_count x bytes_per_channel).
std::string_view YDWChannelData(const TYDWDataRecord& rec);

}  // namespace zrv
