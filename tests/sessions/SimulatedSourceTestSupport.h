// Helpers of the tests that run a "DemoData" source on the real source API:
// the simulator devices the registry builds run on one step pacer with a
// fixed random seed and signal the receive event a report thread waits on;
// the bounded wait for what their threads do comes along.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/WaitTestSupport.h"
#include "source/Gathera.h"
#include "source/PacedSimulatorTestSupport.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"

namespace zrv::testing {

// A fresh source API whose "DemoData" opens build simulators on pacer with
// seed, signalling event.
inline void InstallSimulator(TTavro_Event& event, std::shared_ptr<simtest::TStepPacer> pacer, uint64_t seed) {
  Gathera_Finalize();
  Multi_SetReceiveEvent(&event, false);
  RegisterPacedSimulator(std::move(pacer), seed);
}

// Closes the source API's sources and removes the simulator registration.
inline void RemoveSimulator() {
  Gathera_Finalize();
  Multi_SetReceiveEvent(nullptr, true);
  SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, {});
}

}  // namespace zrv::testing
