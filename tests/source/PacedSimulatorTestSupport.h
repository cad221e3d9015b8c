// Simulator devices for tests that open "DemoData" sources: each device runs
// under the test's step pacer, so no test waits for real seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"

namespace zrv::testing {

// Builds simulator devices under pacer, with seed's noise when set.
inline TSourceDeviceCreator PacedSimulatorCreator(std::shared_ptr<simtest::TStepPacer> pacer,
                                                  std::optional<uint64_t> seed = std::nullopt) {
  return [pacer = std::move(pacer), seed](const TSourceDeviceParams& p) {
    TSourceDeviceResult r;
    auto device =
        std::make_unique<TTavro_SimulDevice>(p.LogId, p.MultiID, p.ReceiveEvent, p.ResetEventWhenEmpty);
    device->SetPacer(pacer);
    if (seed) device->SetRandomSeed(*seed);
    r.Device = std::move(device);
    return r;
  };
}

// Simulator devices from now on run under pacer, with seed's noise when set;
// undone by registering an empty creator.
inline void RegisterPacedSimulator(std::shared_ptr<simtest::TStepPacer> pacer,
                                   std::optional<uint64_t> seed = std::nullopt) {
  SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator,
                                  PacedSimulatorCreator(std::move(pacer), seed));
}

}  // namespace zrv::testing
