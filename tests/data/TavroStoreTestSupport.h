// A counter store driven sample by sample the way the report extraction
// drives it: header word, BeforeExtractData, one value per channel with its
// value count, channel count, after-extraction chain.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "data/Tavro_DataManagement.h"

namespace zrv::testing {

// Header word of a mode (0..6) and a rate index (9 = 1 s, 6 = 100 ms, 0 = 1 ms).
constexpr uint16_t HeaderWord(int mode, int rateIndex) {
  return static_cast<uint16_t>((mode << 12) | (rateIndex << 8));
}
// A word whose rate is not valid (rate index 15): no interval.
constexpr uint16_t kNoRateHeader = 0x0F00;
constexpr int kRate1s = 9;
constexpr int kRate1ms = 0;

class TTestStore : public TTavro_DataManagement {
 public:
  explicit TTestStore(int32_t logId = -1, int32_t sessionIndex = 0)
      : TTavro_DataManagement(logId, sessionIndex, false) {}

  // One report of phases (channel i + 1 = phases[i]) in a phase mode.
  void PhaseSample(const std::vector<TTavro_Phase>& phases) {
    Sample(phases.size(), [&](int32_t c) { AddPhase(phases[static_cast<std::size_t>(c - 1)], c); });
  }
  // One report of frequencies in a frequency mode.
  void FrequencySample(const std::vector<double>& values) {
    Sample(values.size(), [&](int32_t c) { AddFrequency(c, values[static_cast<std::size_t>(c - 1)]); });
  }
  // One report of device phase differences (modes 4, 5).
  void PhaseDiffSample(const std::vector<TTavro_Phase>& phases) {
    Sample(phases.size(), [&](int32_t c) { AddPhaseDifference(phases[static_cast<std::size_t>(c - 1)], c); });
  }

  // Jumps the value counter ahead, as after that many samples.
  void SetValueCount(int32_t channel, long double count) {
    auto guard = Guard();
    FValueCount[static_cast<std::size_t>(channel)] = count;
  }
  long double ValueCount(int32_t channel) {
    auto guard = Guard();
    return FValueCount[static_cast<std::size_t>(channel)];
  }
  void SetDeviceMs(int64_t ms) {
    auto guard = Guard();
    FDeviceMs = ms;
    FRings->DeviceMsRing[static_cast<std::size_t>(W())] = ms;
  }
  void SetIgnoreFirstPhaseFlag() {
    auto guard = Guard();
    FIgnoreFirstPhase = true;
  }

 private:
  template <class F>
  void Sample(std::size_t n, F add) {
    auto guard = Guard();
    BeforeExtractData("");
    for (int32_t c = 1; c <= static_cast<int32_t>(n); ++c) {
      FValueCount[static_cast<std::size_t>(c)] += 1;
      add(c);
      FReportChannelCount = c;
    }
    BaseSetChannelCount(static_cast<int32_t>(n));
    AfterExtractData();
  }
};

// Whole cycles plus fraction.
inline TTavro_Phase P(int64_t whole, double fraction) {
  return TTavro_Phase{whole, fraction};
}

// Expects actual within tolerance of expected; a NaN expects a NaN.
inline void ExpectValue(double expected, double actual, double tolerance, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
  } else {
    EXPECT_NEAR(expected, actual, tolerance) << what;
  }
}

}  // namespace zrv::testing
