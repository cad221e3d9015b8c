// The 16-bit measurement header word a counter announces its settings with:
// which quantity it measures, at which interval, and how PPI and scrambler
// are set.
//
//   bit 15      flag, dropped before the word is kept
//   bits 12-14  mode 0..6 (7 = no valid mode)
//   bits 8-11   rate index 0..13
//   bits 6-7    PPI
//   bits 4-5    scrambler
//   bit 1       extended rate: rate index + 13 (20 s and more)
//
// 0xFFFF means "no header yet": neither mode nor interval is valid.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zrv {

class TTavroHeader {
 public:
  // Index layout of Names: 0-19 rates, 20-26 modes, 27 unused, 28-31 PPI,
  // 32-35 scrambler.
  static constexpr int RateNameBase = 0;
  static constexpr int RateCount = 20;
  static constexpr int ModeNameBase = 20;
  static constexpr int ModeCount = 7;
  static constexpr int PPINameBase = 28;
  static constexpr int ScramblerNameBase = 32;
  static const std::array<const char*, 36> Names;

  static constexpr uint16_t NoHeader = 0xFFFF;

  explicit TTavroHeader(uint16_t word = NoHeader);
  virtual ~TTavroHeader() = default;
  TTavroHeader(const TTavroHeader&) = default;
  TTavroHeader& operator=(const TTavroHeader&) = default;

  // Derives every field from the header word.
  virtual void Decode();
  void SetHeaderWord(uint16_t word);

  uint16_t HeaderWord() const { return FHeaderWord; }
  bool ModeValid() const { return FModeValid; }
  bool RateValid() const { return FRateValid; }
  uint8_t Mode() const { return FMode; }
  int32_t RateIndex() const { return FRateIndex; }
  // Interval of RateIndex in ms; computed even when the rate is not valid.
  int32_t IntervalMs() const { return FIntervalMs; }
  uint8_t PPI() const { return FPPI; }
  uint8_t Scrambler() const { return FScrambler; }

  std::string GetModeText() const;  // empty for mode 7
  std::string GetRateText() const;  // empty unless RateValid
  std::string GetPPIText() const;
  std::string GetScramblerText() const;
  // The mode field of the kept word is not 7.
  bool IsModeValid() const;

  // Interval of a rate index: the 1-2-5 series, 0 -> 1 ms, 9 -> 1 s, 19 -> 2000 s.
  static int32_t RateIndexToMs(int32_t rateIndex);

 private:
  uint16_t FHeaderWord;
  bool FModeValid = false;
  bool FRateValid = false;
  uint8_t FMode = 0;
  int32_t FRateIndex = 0;
  int32_t FIntervalMs = 0;
  uint8_t FPPI = 0;
  uint8_t FScrambler = 0;
};

}  // namespace zrv
