// The source API's simulator for the views' end-to-end tests: opening a
// "DemoData" source creates a simulator device paced step by step by the
// test, so no test waits for real seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "foundation/Clock.h"
#include "sessions/CounterSessionTestSupport.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_ReportThread.h"
#include "source/Gathera.h"
#include "source/PacedSimulatorTestSupport.h"
#include "source/SourceDeviceRegistry.h"
#include "transport_local/SimulatorTestSupport.h"
#include "transport_local/Tavro_Simulator.h"

namespace zrv::testing {

// Base with a "DemoData" source (demo) that the test polls itself, without
// a report thread: the transport devices and the simulator under pacer are
// registered; after the test the source is closed and the simulator gone.
template <class Base>
class PolledDemoTest : public Base {
 protected:
  void SetUp() override {
    (void)GetClock();
    Base::SetUp();
    Gathera_Finalize();
    RegisterTransportDevices(SourceDeviceRegistry());
    RegisterPacedSimulator(pacer);
  }
  void TearDown() override {
    if (demo) demo->CloseDevice(true);
    demo.reset();
    Gathera_Finalize();
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, {});
    Base::TearDown();
  }

  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
  std::shared_ptr<TTestCounterSession> demo;
};

// A "DemoData" counter session on the real source API and the simulator,
// paced step by step and polled by the report thread. A fixture resets its
// views before it calls TearDown.
class SimulatorDemoTest : public CounterSessionTest {
 protected:
  // The simulator with seed's noise.
  void SetUpDemo(uint64_t seed) {
    (void)GetClock();
    CounterSessionTest::SetUp();
    Gathera_Finalize();
    Multi_SetReceiveEvent(&event, false);
    RegisterPacedSimulator(pacer, seed);
  }
  void TearDown() override {
    if (thread) thread->Stop();
    thread.reset();
    SetSessionList(nullptr);
    copy.reset();
    if (session) session->CloseDevice(true);
    session.reset();
    Gathera_Finalize();
    Multi_SetReceiveEvent(nullptr, true);
    SourceDeviceRegistry().Register(TSourceDeviceKind::Simulator, {});
    CounterSessionTest::TearDown();
  }
  // Source A, yellow, on the real source API; not opened yet.
  void MakeDemoSession() {
    session = std::make_shared<TTestCounterSession>(logId, 0, settings, std::make_shared<TTavro_SourceApi>(),
                                                    events);
    session->SetKeyPrefixValue("Session_0_");
    session->SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
  }
  // Opens the session and makes it the only one of the session list; the
  // open's error text, empty when it opened.
  std::string OpenDemoSession() {
    const std::string error = session->OpenDevice();
    if (!error.empty()) return error;
    auto list = std::make_shared<TSessionList>();
    list->Add(session);
    SetSessionList(list);
    return {};
  }
  // Runs one simulated second per try until pred holds; a bound against a
  // hang, not a timing check.
  template <typename Pred>
  bool RunUntil(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pacer->Run(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TTavro_Event event{"ReceiveEvent"};
  std::shared_ptr<simtest::TStepPacer> pacer = std::make_shared<simtest::TStepPacer>();
  std::shared_ptr<TTestCounterSession> session;
  std::shared_ptr<TTavroSessionItem> copy;  // the session's VKP copy, when the test made one
  std::unique_ptr<TZRV_ReportThread> thread;
};

}  // namespace zrv::testing
