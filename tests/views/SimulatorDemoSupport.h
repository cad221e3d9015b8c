// The source API's simulator for the views' end-to-end tests: opening a
// "DemoData" source creates a simulator device paced step by step by the
// test, so no test waits for real seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"

namespace zrv::testing {

// Simulator devices from now on run under pacer, with seed's noise when set;
// undone by registering an empty creator.
inline void RegisterPacedSimulator(std::shared_ptr<simtest::TStepPacer> pacer,
                                   std::optional<uint64_t> seed = std::nullopt) {
  SourceDeviceRegistry().Register(
      TSourceDeviceKind::Simulator, [pacer = std::move(pacer), seed](const TSourceDeviceParams& p) {
        TSourceDeviceResult r;
        auto device =
            std::make_unique<TTavro_SimulDevice>(p.LogId, p.MultiID, p.ReceiveEvent, p.ResetEventWhenEmpty);
        device->SetPacer(pacer);
        if (seed) device->SetRandomSeed(*seed);
        r.Device = std::move(device);
        return r;
      });
}

}  // namespace zrv::testing
