// The plain loop that the report path is measured beside, in the same run:
// the same simulator frames ("DemoData", 24 channels, phase mode, 1 ms)
// decoded straight from their bytes and fed to the three Allan deviations of
// a counter store, with nothing in between. Its CPU time per report is what
// the work itself costs on this machine at this moment.
#pragma once

#include <time.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "data/App_VirtAllanData.h"
#include "transport_local/Tavro_Commands.h"
#include "transport_local/Tavro_SimulFrames.h"

namespace zrv::bench {

// CPU microseconds per report of the plain loop over reports frames.
inline double PlainLoopUsPerReport(int reports = 50000) {
  constexpr int kChannels = 24;
  constexpr size_t kHead = 7;  // sync (4), id (2), count (1)
  SetSimulatorOptions(false, false);
  std::vector<std::string> frames;
  TTavro_CommandInterpreter interpreter(-1);
  TTavro_SimulFrames simulator(
      interpreter,
      [&frames](std::string_view, const std::string& frame, bool values) {
        if (values) frames.push_back(frame);
      },
      1);
  simulator.SetChannelCount(kChannels, 0, 0);
  simulator.BuildFrames(0, 0);
  for (int i = 0; i < reports; ++i) simulator.GenerateData(0, 0, 1);

  TVirtAllanData freq(-1, 18, TMeasureType::Freq);
  TVirtAllanData phaseRes(-1, 18, TMeasureType::PhaseRes);
  TVirtAllanData phaseDiff(-1, 18, TMeasureType::PhaseDiff);
  phaseRes.SetIntervalMs(1);
  phaseDiff.SetIntervalMs(1);
  double previous[kChannels] = {};
  double phase[kChannels], frequency[kChannels];

  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  for (const std::string& f : frames) {
    const int count = static_cast<uint8_t>(f[6]);
    for (int k = 0; k < count && k < kChannels; ++k) {
      uint64_t bits = 0;
      std::memcpy(&bits, f.data() + kHead + static_cast<size_t>(k) * 8, 8);
      phase[k] = std::bit_cast<double>(bits);
      frequency[k] = (phase[k] - previous[k]) * 1000.0;
      previous[k] = phase[k];
    }
    freq.AddData(std::span<const double>(frequency, static_cast<size_t>(count)));
    phaseRes.AddData(std::span<const double>(phase, static_cast<size_t>(count)));
    phaseDiff.AddData(std::span<const double>(phase, static_cast<size_t>(count)));
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  const double us =
      static_cast<double>(b.tv_sec - a.tv_sec) * 1e6 + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e3;
  return frames.empty() ? 0.0 : us / static_cast<double>(frames.size());
}

}  // namespace zrv::bench
