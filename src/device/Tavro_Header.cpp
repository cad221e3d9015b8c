/*
 * Splits a 16-bit measurement header word into mode, rate, PPI and scrambler fields and gives
 * their display texts. Setting a word decodes it at once, so the getters read fields that already
 * match it. The texts come from one shared table, addressed by a group's base index plus the field
 * value.
 */
#include "device/Tavro_Header.h"

namespace zrv {

namespace {

constexpr int kExtendedRateOffset = 13;
constexpr int kMaxBaseRateIndex = 13;
constexpr int kMaxRateIndex = 19;
// Largest index a header word can produce: 15 + 13.
constexpr int kMaxDecodedRateIndex = 15 + kExtendedRateOffset;

}  // namespace

// The order is tied to the base constants in the header; moving an entry changes the text of every
// field value behind it.
const std::array<const char*, 36> TTavroHeader::Names = {
    // 0-19: rates
    "1ms", "2ms", "5ms", "10ms", "20ms", "50ms", "100ms", "200ms", "500ms", "1s",  //
    "2s", "5s", "10s", "20s", "50s", "100s", "200s", "500s", "1000s", "2000s",     //
    // 20-26: modes, 27: unused
    "Phase", "Phase Average", "Frequency", "Frequency Avg.", "Phase Difference", "Phase Avg Diff.",
    "Raw Data", "",
    // 28-31: PPI
    "default", "control PPI", "----", "used",  //
    // 32-35: scrambler
    "off", "Auto", "Trim", "used",  //
};

// A virtual call from a constructor runs this class's own Decode, not an override in a derived
// class.
TTavroHeader::TTavroHeader(uint16_t word) : FHeaderWord(word) {
  Decode();
}

void TTavroHeader::SetHeaderWord(uint16_t word) {
  FHeaderWord = word;
  Decode();
}

// Index 19 gives 2 * 10^6 ms. The upper limit of 28 gives 2 * 10^9, which still fits in int32_t;
// 29 would not.
int32_t TTavroHeader::RateIndexToMs(int32_t rateIndex) {
  if (rateIndex < 0 || rateIndex > kMaxDecodedRateIndex) return 0;
  static constexpr int32_t kSteps[3] = {1, 2, 5};
  int32_t ms = kSteps[rateIndex % 3];
  for (int i = 0; i < rateIndex / 3; ++i) ms *= 10;
  return ms;
}

void TTavroHeader::Decode() {
  FModeValid = true;
  FRateValid = true;
  // Must be tested before bit 15 is dropped, since 0xFFFF then becomes 0x7FFF.
  if (FHeaderWord == NoHeader) {
    FModeValid = false;
    FRateValid = false;
  }
  FHeaderWord &= 0x7FFF;
  FMode = static_cast<uint8_t>((FHeaderWord >> 12) & 0x07);
  FModeValid = FModeValid && FMode < 7;

  const bool extended = (FHeaderWord & 0x0002) != 0;
  FRateIndex = (FHeaderWord >> 8) & 0x0F;
  // Extended rates are valid for base 1 to 6 only: 0x0102 gives 1 + 13 = 14, or 50 s, while base 7
  // gives 20 and is refused below.
  if ((FRateIndex == 0 && extended) || FRateIndex > kMaxBaseRateIndex) FRateValid = false;
  if (extended) {
    FRateIndex += kExtendedRateOffset;
    if (FRateIndex > kMaxRateIndex) FRateValid = false;
  }
  FIntervalMs = RateIndexToMs(FRateIndex);

  FPPI = static_cast<uint8_t>((FHeaderWord >> 6) & 0x03);
  FScrambler = static_cast<uint8_t>((FHeaderWord >> 4) & 0x03);
}

std::string TTavroHeader::GetModeText() const {
  if (FMode >= ModeCount) return {};
  return Names[ModeNameBase + FMode];
}

std::string TTavroHeader::GetRateText() const {
  if (!FRateValid || FRateIndex < 0 || FRateIndex >= RateCount) return {};
  return Names[RateNameBase + FRateIndex];
}

std::string TTavroHeader::GetPPIText() const {
  return Names[PPINameBase + (FPPI & 0x03)];
}

std::string TTavroHeader::GetScramblerText() const {
  return Names[ScramblerNameBase + (FScrambler & 0x03)];
}

bool TTavroHeader::IsModeValid() const {
  return (FHeaderWord & 0x7FFF) < 0x7000;
}

}  // namespace zrv
